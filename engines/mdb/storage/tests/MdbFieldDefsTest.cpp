/*
 * Tests the column definitions of an mdb table against fixed expectations: byte offsets and record
 * size worked out by RecalcFieldOffsets, the stream layout of single definitions, sequences and
 * whole lists, name and object-ID lookup, and reading, writing and defaulting the slots of a
 * record buffer. Each test builds a TMdbFieldDefs with AddField, calls RecalcFieldOffsets before
 * touching a record, and then works on a plain byte vector sized by RecordSize. Raised errors are
 * checked through the native code that NativeCodeOf reports, where -1 means the call raised
 * nothing.
 */
#include "engines/mdb/storage/MdbFieldDefs.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbRecordManager.h"
#include "engines/mdb/storage/tests/MdbStorageTestSupport.h"

using MdbFieldDefsTest = MdbStorageTest;

namespace {
// The benchmark table: integer, string(10), date-time, Boolean, currency, wide string(20), memo.
void BenchmarkRow(TMdbFieldDefs& Defs) {
  // Column order sets the layout, so moving or retyping any of these lines changes every offset
  // that BenchmarkRowLayout expects.
  AddField(Defs, u"ID", aftInteger);
  AddField(Defs, u"Name", aftString, 10);
  AddField(Defs, u"Birth", aftDateTime);
  AddField(Defs, u"Active", aftBoolean);
  AddField(Defs, u"Salary", aftCurrency);
  AddField(Defs, u"Address", aftWideString, 20);
  AddField(Defs, u"Comment", aftMemo);
  Defs.RecalcFieldOffsets();
}
}  // namespace

TEST_F(MdbFieldDefsTest, BenchmarkRowLayout) {
  TMdbFieldDefs Defs;
  BenchmarkRow(Defs);
  std::vector<std::int32_t> Offsets;
  for (int i = 0; i < Defs.Count(); ++i) Offsets.push_back(Defs.GetDef(i)->FMemoryOffset);
  // The gaps between offsets are the slot sizes: 4 for the integer, 11 for string(10), 8 for the
  // date-time, 2 for the Boolean, 8 for currency, 42 for wide string(20) and 8 for the memo, so
  // the record ends at 76 + 8 = 84.
  EXPECT_EQ(Offsets, (std::vector<std::int32_t>{1, 5, 16, 24, 26, 34, 76}));
  EXPECT_EQ(Defs.RecordSize(), 84);
  EXPECT_TRUE(Defs.VarcharOrBLOBFieldsExists);
  EXPECT_EQ(Defs.GetDef(6)->FDiskDataSize, 6);

  // Nine columns push the first offset from 1 to 2, so the space ahead of the first slot grows
  // once there are more than eight columns.
  TMdbFieldDefs Nine;
  for (int i = 0; i < 9; ++i) AddField(Nine, String(1, char16_t(u'A' + i)).c_str(), aftSmallint);
  Nine.RecalcFieldOffsets();
  EXPECT_EQ(Nine.GetDef(0)->FMemoryOffset, 2);
}

TEST_F(MdbFieldDefsTest, NewFieldDefinitionBytesAndAutoincWithoutDefault) {
  TMdbFieldDef F;
  TMdbMemoryStream S;
  F.SaveToStream(&S);
  // A definition that was never set up still writes a fixed header, and these bytes pin its exact
  // layout.
  EXPECT_EQ(StreamBytes(S), HexBytesOf("00000000 FFFFFFFF 00 00 00000000 00 FF"));

  TMdbFieldDef A;
  A.SetName(u"N");
  A.SetFieldDefDataType(aftAutoInc, 0);
  A.FDefaultValue->SetAsInteger(5);  // never written for an autoincrement column
  TMdbMemoryStream S2;
  A.SaveToStream(&S2);
  // The stream holds no bytes for the default, so its size is the fixed 53 bytes of the header
  // fields.
  EXPECT_EQ(S2.Size(), 4 + 2 + 4 + 1 + 1 + 4 + 4 + 8 * 4 + 1);
  S2.SetPosition(0);
  TMdbFieldDef L;
  L.LoadFromStream(&S2);
  EXPECT_TRUE(L.FDefaultValue->IsNull());
  EXPECT_EQ(L.FAdvancedFieldType, aftAutoInc);
  // The loaded column gets the widest possible upper bound for its autoincrement values.
  EXPECT_EQ(L.FAutoincMaxValue, INT64_MAX);
}

TEST_F(MdbFieldDefsTest, SequencesCycleOrOverflow) {
  for (bool Cycled : {true, false}) {
    TMdbSequenceDef S;
    S.SetName(u"SEQ");
    S.FMaxValue = 3;
    S.FMinValue = 0;
    S.FCycled = Cycled;
    // The first value is one above FMinValue, and the sequence stops at FMaxValue.
    EXPECT_EQ(S.GetNextVal(), 1);
    EXPECT_EQ(S.GetNextVal(), 2);
    EXPECT_EQ(S.GetNextVal(), 3);
    if (Cycled) {
      // A cycled sequence wraps back to FMinValue once it passes FMaxValue.
      EXPECT_EQ(S.GetNextVal(), 0);
    } else {
      // Without cycling, the step past FMaxValue raises instead of returning a value.
      EXPECT_EQ(NativeCodeOf([&] { S.GetNextVal(); }), 30009);
    }
  }
  TMdbSequenceDef S;
  S.SetName(u"Q");
  // FLastValue goes through the stream, so the loaded copy carries on from 41 and hands out 42.
  S.FLastValue = 41;
  TMdbMemoryStream M;
  S.SaveToStream(&M);
  M.SetPosition(0);
  TMdbSequenceDef L;
  L.LoadFromStream(&M);
  EXPECT_EQ(L.GetNextVal(), 42);
  EXPECT_EQ(L.Name(), u"Q");
}

TEST_F(MdbFieldDefsTest, NamesMatchByUpperCaseCrcAndAssignRefusesDuplicates) {
  TMdbFieldDefs Defs;
  AddField(Defs, u"ABC", aftInteger);
  AddField(Defs, u"Other", aftInteger)->SetObjectID(17);
  // Lookup ignores case, so "abc" finds the column named "ABC", while an unknown name gives -1.
  EXPECT_EQ(Defs.GetDefNumberByName(u"abc"), 0);
  EXPECT_EQ(Defs.GetDefNumberByName(u"abd"), -1);
  EXPECT_EQ(Defs.GetDefNumberByObjectId(17), 1);
  EXPECT_EQ(Defs.GetDefByObjectId(18), nullptr);
  // This name differs from "ABC" only in case, so Assign treats it as a duplicate.
  AddField(Defs, u"abc", aftSmallint);
  TMdbFieldDefs Copy;
  EXPECT_EQ(NativeCodeOf([&] { Copy.Assign(Defs); }), 10424);
  // Assign copies the definitions ahead of the duplicate and then raises, so Copy keeps two
  // entries.
  EXPECT_EQ(Copy.Count(), 2);
  EXPECT_EQ(Copy.GetDef(1)->ObjectID(), 17);
}

TEST_F(MdbFieldDefsTest, FieldWriteAndReadTable) {
  TMdbFieldDefs Defs;
  AddField(Defs, u"C", aftString, 5);
  AddField(Defs, u"W", aftWideString, 5);
  AddField(Defs, u"I", aftInteger);
  AddField(Defs, u"B", aftBlob);
  Defs.RecalcFieldOffsets();
  std::vector<Byte> Rec(static_cast<std::size_t>(Defs.RecordSize()), 0xAB);
  // Byte 0 is cleared so that the columns start out not NULL, while every slot is filled with 0xAB
  // to show which bytes a write touches.
  Rec[0] = 0;

  // The slot holds only five characters, so the ten-character input is cut to "01234".
  WriteRecordField(0, Defs, "0123456789", Rec.data());
  char Out[16];
  std::memset(Out, 'x', sizeof Out);
  EXPECT_TRUE(ReadRecordField(0, Defs, Out, Rec.data()));
  EXPECT_STREQ(Out, "01234");
  WriteRecordField(0, Defs, "ab", Rec.data());
  // Six bytes are compared because a string(5) slot takes five characters plus a terminator.
  EXPECT_EQ(std::memcmp(Rec.data() + 1, "ab\0\0\0\0", 6), 0);  // the rest of the slot is cleared
  // Wide strings are cut to their size in characters in the same way, here from eight to five.
  WriteRecordField(1, Defs, u"abcdefgh", Rec.data());
  char16_t WOut[8] = {};
  EXPECT_TRUE(ReadRecordField(1, Defs, WOut, Rec.data()));
  EXPECT_EQ(String(WOut), u"abcde");
  // An empty string is NULL; a NULL read copies nothing; a nil destination tests for NULL.
  WriteRecordField(0, Defs, "", Rec.data());
  std::memset(Out, 'x', sizeof Out);
  EXPECT_FALSE(ReadRecordField(0, Defs, Out, Rec.data()));
  EXPECT_EQ(Out[0], 'x');
  const std::int32_t V = 77;
  WriteRecordField(2, Defs, &V, Rec.data());
  // With a null destination the read copies nothing and only reports whether the column holds a
  // value.
  EXPECT_TRUE(ReadRecordField(2, Defs, nullptr, Rec.data()));
  std::int32_t Got = 0;
  EXPECT_TRUE(ReadRecordField(2, Defs, &Got, Rec.data()));
  EXPECT_EQ(Got, 77);
  WriteRecordField(2, Defs, nullptr, Rec.data());
  EXPECT_FALSE(ReadRecordField(2, Defs, nullptr, Rec.data()));
  // An index of -1, the column count or anything larger raises, and reads and writes report
  // different codes.
  for (int Bad : {-1, 4, 1000}) {
    EXPECT_EQ(NativeCodeOf([&] { ReadRecordField(Bad, Defs, &Got, Rec.data()); }), 10000) << Bad;
    EXPECT_EQ(NativeCodeOf([&] { WriteRecordField(Bad, Defs, &V, Rec.data()); }), 10004) << Bad;
  }
}

TEST_F(MdbFieldDefsTest, DefaultsFillTheirColumnsOnly) {
  TMdbFieldDefs Defs;
  AddField(Defs, u"I", aftInteger)->FDefaultValue->SetAsInteger(0x01020304);
  // The string default is longer than its three-character slot, and the checks below show it stays
  // inside that slot.
  AddField(Defs, u"S", aftString, 3)->FDefaultValue->SetAsString("toolong");
  AddField(Defs, u"After", aftSmallint);
  Defs.RecalcFieldOffsets();
  EXPECT_TRUE(Defs.DefaultValuesExists);
  std::vector<Byte> Rec(static_cast<std::size_t>(Defs.RecordSize()), 0);
  // All null flags start set, so a column without a default stays NULL after the defaults are
  // applied.
  Rec[0] = 0xFF;
  Defs.ApplyDefaultValuesToRecordBuffer(Rec.data());
  std::int32_t I = 0;
  EXPECT_TRUE(ReadRecordField(0, Defs, &I, Rec.data()));
  EXPECT_EQ(I, 0x01020304);
  EXPECT_EQ(Rec[Defs.GetDef(2)->FMemoryOffset], 0);  // nothing spilled into the next column
  EXPECT_EQ(Rec[Defs.GetDef(2)->FMemoryOffset + 1], 0);
  EXPECT_TRUE(IsRecordFieldNull(Rec.data(), 2));
}

// A BLOB column's slot holds the handle of a block, never a default's bytes: the record's defaults
// leave it NULL (its default takes a block of the table's), and a default of any length goes through
// the definition stream whole.
TEST_F(MdbFieldDefsTest, ABLOBColumnsDefaultIsNoSlotValueAndLoadsWhole) {
  // Each BLOB-like column type is paired with the base type its default is cast to before saving.
  const std::pair<TMdbAdvancedFieldType, TMdbBaseFieldType> Kinds[] = {
      {aftMemo, bftClob}, {aftWideMemo, bftWideClob}, {aftBlob, bftBlob}, {aftGraphic, bftBlob}};
  for (const auto& [Type, Base] : Kinds) {
    SCOPED_TRACE(int(Type));
    TMdbFieldDefs Defs;
    AddField(Defs, u"ID", aftInteger)->FDefaultValue->SetAsInteger(7);
    TMdbVariant* Default = AddField(Defs, u"C", Type)->FDefaultValue.get();
    Default->SetAsString("a default longer than a slot");
    Default->Cast(Base);
    ASSERT_EQ(Default->DataType(), Base);
    Defs.RecalcFieldOffsets();
    std::vector<Byte> Rec(static_cast<std::size_t>(Defs.RecordSize()), 0xAB);
    // The record starts with every column NULL so the test can see which columns the defaults
    // fill.
    SetRecordFieldsNull(Rec.data(), Defs.Count());
    Defs.ApplyDefaultValuesToRecordBuffer(Rec.data());
    EXPECT_FALSE(IsRecordFieldNull(Rec.data(), 0));
    EXPECT_TRUE(IsRecordFieldNull(Rec.data(), 1));
    const Byte* Slot = Rec.data() + Defs.GetDef(1)->FMemoryOffset;
    // The slot keeps its fill bytes, so ApplyDefaultValuesToRecordBuffer never writes the BLOB
    // default into the record.
    EXPECT_TRUE(std::all_of(Slot, Slot + kBlobSlotSize, [](Byte b) { return b == 0xAB; }));

    TMdbMemoryStream S;
    Defs.SaveToStream(&S);
    S.SetPosition(0);
    TMdbFieldDefs L;
    // The load must raise nothing, even with a default longer than a slot.
    ASSERT_EQ(NativeCodeOf([&] { L.LoadFromStream(&S); }), -1);
    const TMdbVariant& Loaded = *L.GetDef(1)->FDefaultValue;
    ASSERT_EQ(Loaded.DataType(), Base);
    ASSERT_EQ(Loaded.DataSize(), Default->DataSize());
    EXPECT_EQ(std::memcmp(Loaded.PData(), Default->PData(), static_cast<std::size_t>(Default->DataSize())), 0);
  }
}

TEST_F(MdbFieldDefsTest, ListRoundTripAndDamagedListsRaise) {
  TMdbFieldDefs Defs;
  BenchmarkRow(Defs);
  Defs.GetDef(0)->SetObjectID(3);
  Defs.GetDef(1)->FDefaultValue->SetAsString("abc");
  // Compression and block size are set on the memo only, so the round trip shows these fields stay
  // with their own column.
  Defs.GetDef(6)->FBLOBCompressionAlgorithm = acaZLIB;
  Defs.GetDef(6)->FBLOBBlockSize = 4096;
  TMdbMemoryStream S;
  Defs.SaveToStream(&S);
  const auto Good = StreamBytes(S);
  S.SetPosition(0);
  TMdbFieldDefs L;
  L.LoadFromStream(&S);
  // Offsets are not part of the stream, so they have to be worked out again before FMemoryOffset
  // can match.
  L.RecalcFieldOffsets();
  ASSERT_EQ(L.Count(), 7);
  for (int i = 0; i < 7; ++i) {
    const auto &A = *Defs.GetDef(i), &B = *L.GetDef(i);
    EXPECT_EQ(A.Name(), B.Name());
    EXPECT_EQ(A.NameCRC(), B.NameCRC());
    EXPECT_EQ(A.ObjectID(), B.ObjectID());
    EXPECT_EQ(A.FBaseFieldType, B.FBaseFieldType);
    EXPECT_EQ(A.FAdvancedFieldType, B.FAdvancedFieldType);
    EXPECT_EQ(A.FFieldSize, B.FFieldSize);
    EXPECT_EQ(A.FMemoryOffset, B.FMemoryOffset);
    EXPECT_EQ(A.FDiskDataSize, B.FDiskDataSize);
    EXPECT_EQ(A.FBLOBCompressionAlgorithm, B.FBLOBCompressionAlgorithm);
    EXPECT_EQ(A.FBLOBBlockSize, B.FBLOBBlockSize);
    EXPECT_EQ(A.FDefaultValue->IsNull(), B.FDefaultValue->IsNull());
  }
  EXPECT_EQ(L.GetDef(1)->FDefaultValue->DataSize(), Defs.GetDef(1)->FDefaultValue->DataSize());

  // Each shorter prefix of a valid stream, down to the empty one, has to raise.
  for (std::size_t Cut = 0; Cut < Good.size(); ++Cut) {
    TByteViewStream V(Good, static_cast<Int64>(Cut));
    ASSERT_NE(NativeCodeOf([&] { L.LoadFromStream(&V); }), -1) << Cut;
    // L still holds the seven columns of the earlier load, so a failed load leaves the list it
    // already had.
    ASSERT_EQ(L.Count(), 7);
  }
  // The fixed seed keeps the 500 corrupted streams the same on every run.
  std::mt19937 Rng(116);
  for (int i = 0; i < 500; ++i) {
    auto Bad = Good;
    // XOR with a value from 1 to 255 always changes the chosen byte, so every stream differs from
    // the good one.
    Bad[Rng() % Bad.size()] ^= static_cast<Byte>(1 + Rng() % 255);
    TByteViewStream V(Bad, static_cast<Int64>(Bad.size()));
    TMdbFieldDefs F;
    try {
      F.LoadFromStream(&V);
      F.RecalcFieldOffsets();
    } catch (const EMdbException&) {
      // An engine error during loading leaves the list empty, while other exceptions and loads
      // that succeed are accepted without further checks.
      ASSERT_EQ(F.Count(), 0);
    } catch (const Exception&) {
    }
  }
}
