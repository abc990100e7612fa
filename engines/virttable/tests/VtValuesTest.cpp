// Values in record slots through dynamic values, small blobs kept packed, item memory given back, and
// the dataset service with its number ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "VtTestSupport.h"
#include "engines/virttable/VtData.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

using namespace vt;
using namespace vttest;

namespace {

using OneTable = TDescribedData;

class Values : public CodePage936 {
 protected:
  void SetUp() override {
    CodePage936::SetUp();
    data.Build = [](TMemData& d) {
      AddDesc(d, u"W", dtWideString, 12, 5);
      AddDesc(d, u"F", dtFloat, 8, 0, 2);
      AddDesc(d, u"F0", dtFloat, 8);
      AddDesc(d, u"I64", dtInt64, 8);
      AddDesc(d, u"U64", dtUInt64, 8);
      AddDesc(d, u"DT", dtDateTime, 8);
      AddDesc(d, u"BL", dtBlob, 4);
      AddDesc(d, u"ME", dtMemo, 4);
      AddDesc(d, u"FS", dtString, 6, 5)->Fixed = true;
      AddDesc(d, u"XS", dtExtString, 4, 3);
      AddDesc(d, u"VB", dtVarBytes, 10, 8);
      AddDesc(d, u"XB", dtExtVarBytes, 4, 8);
    };
    data.Open();
    rec.assign(static_cast<std::size_t>(data.RecordSize()), 0);
    data.InitRecord(rec.data());
    data.CreateComplexFields(rec.data(), true);
  }
  void TearDown() override {
    data.FreeComplexFields(rec.data(), true);
    CodePage936::TearDown();
  }
  const TFieldDesc& F(const char16_t* Name) { return *data.FieldByName(Name); }
  OneTable data;
  std::vector<Byte> rec;
};

TEST_F(Values, DynamicValuesGoInAndComeOutAsTheFieldHoldsThem) {
  // Null and Empty both make a field null.
  data.PutFieldAsVariant(F(u"F0"), rec.data(), Variant(1.0));
  data.PutFieldAsVariant(F(u"F0"), rec.data(), Variant());
  EXPECT_TRUE(data.GetNull(F(u"F0"), rec.data()));
  data.PutFieldAsVariant(F(u"F0"), rec.data(), Variant(1.0));
  data.PutFieldAsVariant(F(u"F0"), rec.data(), Null());
  EXPECT_TRUE(data.GetNull(F(u"F0"), rec.data()));

  data.SetEmptyStrToNull = true;
  const Byte none[2] = {0, 0};
  data.PutField(F(u"W"), rec.data(), none, 2);
  EXPECT_TRUE(data.GetNull(F(u"W"), rec.data()));
  data.SetEmptyStrToNull = false;

  // Scale rounds a value from outside, never one from the database, and Scale 0 never rounds.
  data.PutFieldAsVariant(F(u"F"), rec.data(), Variant(3.14159));
  EXPECT_EQ(data.GetFieldAsVariant(F(u"F"), rec.data()).AsDouble(), 3.14);
  data.PutFieldAsVariant(F(u"F"), rec.data(), Variant(3.14159), true);
  EXPECT_EQ(data.GetFieldAsVariant(F(u"F"), rec.data()).AsDouble(), 3.14159);
  data.PutFieldAsVariant(F(u"F0"), rec.data(), Variant(3.14159));
  EXPECT_EQ(data.GetFieldAsVariant(F(u"F0"), rec.data()).AsDouble(), 3.14159);

  EXPECT_THROW(data.PutFieldAsVariant(F(u"I64"), rec.data(), Variant(String(u"4294967296"))), Exception)
      << "text is parsed as a 32-bit integer";
  EXPECT_THROW(data.PutFieldAsVariant(F(u"U64"), rec.data(), Variant(5)), EConvertError);

  Byte half[8];
  std::memcpy(half, "\0\0\0\0\0\0\xe0\x3f", 8);  // 0.5
  std::memcpy(rec.data() + F(u"DT").Offset, half, 8);
  data.SetNull(F(u"DT"), rec.data(), false);
  EXPECT_EQ(data.GetFieldAsVariant(F(u"DT"), rec.data()).AsDateTime(), EncodeDateTime(1899, 12, 30, 12, 0, 0, 0));

  EXPECT_TRUE(data.GetFieldAsVariant(F(u"BL"), rec.data()).IsNull());
  data.GetObject(F(u"ME"), rec.data())->Write(0, 0, "");
  EXPECT_EQ(data.GetFieldAsVariant(F(u"ME"), rec.data()).AsString(), String());

  // A fixed text gives its trailing blanks only when asked to keep them.
  std::memcpy(rec.data() + F(u"FS").Offset, "ab   ", 6);
  data.SetNull(F(u"FS"), rec.data(), false);
  char out[8] = {};
  bool blank = true;
  data.TrimFixedChar = true;
  data.GetField(F(u"FS"), rec.data(), reinterpret_cast<Byte*>(out), blank);
  EXPECT_STREQ(out, "ab");
  data.TrimFixedChar = false;
  data.GetField(F(u"FS"), rec.data(), reinterpret_cast<Byte*>(out), blank);
  EXPECT_STREQ(out, "ab   ");

  // An out-of-record text longer than its field is read up to the field's Length.
  const std::uint32_t h = data.StringHeap().AllocStr("abcdef");
  std::memcpy(rec.data() + F(u"XS").Offset, &h, 4);
  data.SetNull(F(u"XS"), rec.data(), false);
  EXPECT_EQ(data.GetFieldAsVariant(F(u"XS"), rec.data()).AsString(), String(u"abc"));
  std::memset(out, 0, sizeof out);
  data.GetField(F(u"XS"), rec.data(), reinterpret_cast<Byte*>(out), blank);
  EXPECT_STREQ(out, "abc");
}

// An empty byte array is an empty value in a byte slot, in the record or out of it: nothing is copied
// from the storage an empty array does not have.
TEST_F(Values, EmptyByteArraysAreEmptyValues) {
  const Byte two[] = {1, 2};
  for (const char16_t* name : {u"VB", u"XB"}) {
    SCOPED_TRACE(StringToUTF8(name));
    data.PutFieldAsVariant(F(name), rec.data(), VarFromBytes(two, 2));
    EXPECT_EQ(VarToBytes(data.GetFieldAsVariant(F(name), rec.data())), (std::vector<Byte>{1, 2}));
    data.PutFieldAsVariant(F(name), rec.data(), VarArrayCreate({0, -1}, varByte));
    EXPECT_FALSE(data.GetNull(F(name), rec.data()));
    EXPECT_EQ(VarToBytes(data.GetFieldAsVariant(F(name), rec.data())), std::vector<Byte>{});
  }
}

TEST_F(Values, SmallBlobsArePackedAndComeBackAsTheyWere) {
  TSharedObjectTable& objects = data.Objects();
  const TFieldDesc& memo = F(u"ME");
  auto handle = [&](const Byte* r) {
    std::uint32_t h;
    std::memcpy(&h, r + memo.Offset, 4);
    return h;
  };
  // A new record's blob is a packed null: no object until one is asked for.
  EXPECT_TRUE(objects.IsPacked(handle(rec.data())));
  EXPECT_TRUE(data.GetNull(memo, rec.data()));

  // Written and appended, small content is packed again; big (compressed) content keeps its object.
  data.GetObject(memo, rec.data())->Write(0, 5, "small");
  data.SetNull(memo, rec.data(), false);
  data.AppendRecord(rec.data());
  const std::uint32_t small = handle(data.CurrentItem()->Record());
  EXPECT_TRUE(objects.IsPacked(small));
  EXPECT_EQ(objects.BlobSize(small), 5);

  std::vector<Byte> rec2(rec.size());
  data.InitRecord(rec2.data());
  data.CreateComplexFields(rec2.data(), true);
  const std::string thousand(1000, 'x');
  data.GetObject(memo, rec2.data())->Write(0, 1000, thousand.data());
  data.AppendRecord(rec2.data());
  const std::uint32_t big = handle(data.CurrentItem()->Record());
  EXPECT_FALSE(objects.IsPacked(big));
  EXPECT_TRUE(static_cast<TCompressedBlob*>(objects.Get(big))->Compressed());

  // Asked for, the packed blob is an object again: its content, rollback on, nothing to roll back.
  data.SetToBegin();
  data.GetNextRecord(rec2.data());
  TBlob* blob = data.GetObject(memo, rec2.data());
  ASSERT_NE(blob, nullptr);
  EXPECT_FALSE(objects.IsPacked(small));
  EXPECT_EQ(blob->AsAnsiString(), "small");
  EXPECT_TRUE(blob->RollbackEnabled());
  EXPECT_FALSE(blob->CanRollback());
  // An edit of it rolls back to what was packed.
  data.EditRecord(rec2.data());
  blob->Write(0, 5, "EDITS");
  data.CancelRecord(rec2.data());
  EXPECT_EQ(data.GetObject(memo, rec2.data())->AsAnsiString(), "small");
  // Posted, it is packed once more; deleting the rows leaves no object behind.
  data.PostRecord(rec2.data());
  EXPECT_TRUE(objects.IsPacked(small));
  data.DeleteRecord();
  data.DeleteRecord();
  EXPECT_EQ(objects.LiveCount(), 0u);
  // The records handed over held the only references; the test's copies are dropped unreleased.
  std::memset(rec.data() + memo.Offset, 0, 4);
  std::memset(rec.data() + F(u"BL").Offset, 0, 4);
}

// Wide rows, so that a few thousand fill slabs of their own: emptying the table keeps those for the
// next fill, and a load's staging set takes them too.
// Opens T on two columns: N, an integer, then Name of Type (and Size).
void OpenNumbered(TVirtTable& T, const char16_t* Name, TFieldType Type, int Size = 0) {
  T.FieldDefs().Add(u"N", ftInteger);
  T.FieldDefs().Add(Name, Type, Size);
  T.Open();
}

// Appends Rows rows to a table OpenNumbered made: N the row's number i, Name Value(i).
template <class F>
void AppendNumbered(TVirtTable& T, int Rows, const char16_t* Name, F&& Value) {
  for (int i = 0; i < Rows; ++i) {
    T.Append();
    T.FieldByName(u"N")->SetAsInteger(i);
    T.FieldByName(Name)->SetAsString(Value(i));
    T.Post();
  }
}

TEST(VtItems, EmptiedRowsLeaveTheirSlabsForTheNextFill) {
  TVirtTable t(nullptr);
  OpenNumbered(t, u"S", ftString, 1000);
  const int rows = 6000;
  auto fill = [&] {
    AppendNumbered(t, rows, u"S", [](int i) { return String(static_cast<std::size_t>(1 + i % 900), u'a' + i % 26); });
  };
  auto check = [&] {
    ASSERT_EQ(t.RecordCount(), rows);
    t.First();
    for (int i = 0; i < rows; ++i, t.Next()) {
      ASSERT_EQ(t.FieldByName(u"N")->AsInteger(), i);
      ASSERT_EQ(t.FieldByName(u"S")->AsString(), String(static_cast<std::size_t>(1 + i % 900), u'a' + i % 26));
    }
  };
  fill();
  const TBlobPool& pool = *t.Data()->Objects().Pool();
  EXPECT_EQ(pool.SpareSlabBytes(), 0u);
  t.Clear();
  const std::size_t spare = pool.SpareSlabBytes();
  EXPECT_GT(spare, 0u);
  // The refill starts on whole slabs from the spare instead of small heap slabs.
  fill();
  EXPECT_EQ(pool.SpareSlabBytes(), 0u);
  check();
  TMemoryStream s;
  t.SaveToStream(&s);
  t.LoadFromStream(&s);
  EXPECT_GT(pool.SpareSlabBytes(), spare) << "the replaced rows' slabs, all of them whole";
  check();
}

// Enough small memos that their packed bytes outgrow the pool's first (heap) chunks and go on in
// chunks cut from page slabs: every value survives a fill, a load beside the rows it replaces, an
// emptying and a second fill.
TEST(VtItems, PackedMemosPastTheFirstChunksKeepTheirBytes) {
  TVirtTable t(nullptr);
  OpenNumbered(t, u"M", ftMemo);
  const int rows = 25000;
  auto text = [](int i, int round) {
    std::string s = "row " + std::to_string(i) + " round " + std::to_string(round) + " ";
    s.resize(48, static_cast<char>('a' + i % 26));
    return String(s.begin(), s.end());
  };
  auto fill = [&](int round) {
    AppendNumbered(t, rows, u"M", [&](int i) { return text(i, round); });
  };
  auto check = [&](int round) {
    ASSERT_EQ(t.RecordCount(), rows);
    t.First();
    for (int i = 0; i < rows; ++i, t.Next())
      ASSERT_EQ(t.FieldByName(u"M")->AsString(), text(i, round)) << "row " << i;
  };
  fill(1);
  ASSERT_GT(rows * 48, static_cast<int>(TBlobPool::kHeapChunks * TBlobPool::kChunkSize));
  check(1);
  TMemoryStream s;
  t.SaveToStream(&s);
  t.LoadFromStream(&s);
  check(1);
  t.Clear();
  fill(2);
  check(2);
}

TEST(VtItems, DeletingEveryRowGivesEveryBlockBack) {
  OneTable data;
  data.Build = [](TMemData& d) { AddDesc(d, u"N", dtInt32, 4); };
  data.Open();
  std::vector<Byte> rec(static_cast<std::size_t>(data.RecordSize()));
  // Enough rows for several slabs; then delete from the middle outwards, refill, and empty.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3000; ++i) {
      data.InitRecord(rec.data());
      std::memcpy(rec.data(), &i, 4);
      data.SetNull(*data.Fields()[0], rec.data(), false);
      data.AppendRecord(rec.data());
    }
    EXPECT_EQ(data.BlockMan().BlockCount(), 120u);
    while (data.RecordCount() > 0) {
      data.SetRecordNo((data.RecordCount() + 1) / 2);
      data.DeleteRecord();
    }
    EXPECT_EQ(data.BlockMan().BlockCount(), 0u);
  }
}

// Items find their block from their place in it: for record sizes that do and do not fill the items'
// 8-byte alignment and for several block sizes, every item handed out lies in the block it names, its
// record bytes are its own, and a block goes exactly when its last item does, through allocations and
// frees in random order.
TEST(VtItems, EveryItemFindsItsBlockWhateverTheStrideAndBlockSize) {
  struct Case {
    int RecordSize;
    Word ItemsPerBlock;
  };
  const Case cases[] = {{2, 1}, {8, 25}, {13, 25}, {88, 25}, {88, 3}, {1001, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE("record " + std::to_string(c.RecordSize) + ", items per block " + std::to_string(c.ItemsPerBlock));
    TBlockManager blocks;
    blocks.SetRecordSize(c.RecordSize);
    blocks.DefaultItemCount = c.ItemsPerBlock;
    const std::size_t size = static_cast<std::size_t>(c.RecordSize);
    std::map<TItemHeader*, Byte> live;  // item -> the byte its record is filled with
    std::mt19937 rng(7);
    Byte mark = 0;
    auto check = [&] {
      std::map<TBlockHeader*, int> used;
      for (const auto& [item, fill] : live) {
        TBlockHeader* block = blocks.BlockOf(item);
        const Byte* first = reinterpret_cast<const Byte*>(block) + TBlockHeader::kBlockHeaderSize;
        ASSERT_GE(reinterpret_cast<const Byte*>(item), first);
        ASSERT_LT(item->Slot, block->ItemCount);
        ASSERT_EQ(block->ItemCount, c.ItemsPerBlock);
        ++used[block];
        for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(item->Record()[i], fill);
      }
      for (const auto& [block, count] : used) ASSERT_EQ(block->UsedItems, count);
      ASSERT_EQ(blocks.BlockCount(), used.size());
    };
    auto alloc = [&] {
      TItemHeader* item = blocks.AllocItem();
      std::memset(item->Record(), ++mark, size);
      live[item] = mark;
    };
    for (int i = 0; i < 10 * c.ItemsPerBlock + 3; ++i) alloc();
    check();
    for (int round = 0; round < 40; ++round) {
      if (rng() % 2 && !live.empty()) {
        auto it = std::next(live.begin(), static_cast<std::ptrdiff_t>(rng() % live.size()));
        blocks.FreeItem(it->first);
        live.erase(it);
      } else {
        alloc();
      }
      check();
    }
    while (!live.empty()) {
      blocks.FreeItem(live.begin()->first);
      live.erase(live.begin());
    }
    EXPECT_EQ(blocks.BlockCount(), 0u);
  }
}

// Blocks stay with the manager once they emptied, so a table that deletes and appends in turn must write
// its new rows into the blocks its old rows left, wherever they lie among several slabs, and must not
// grow; the rows of the other blocks keep their bytes meanwhile.
TEST(VtItems, EmptiedBlocksAreTheNextOnesFilled) {
  TBlockManager blocks;
  blocks.SetRecordSize(4000);  // only sixteen blocks to a slab
  const std::size_t perBlock = blocks.DefaultItemCount;
  std::vector<TItemHeader*> items;
  for (std::size_t i = 0; i < 100 * perBlock; ++i) {
    items.push_back(blocks.AllocItem());
    std::memset(items.back()->Record(), static_cast<int>(i % 251), 4000);
  }
  ASSERT_EQ(blocks.BlockCount(), 100u);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Empty three blocks, one each near the start, the middle and the end.
    std::vector<TBlockHeader*> emptied;
    for (std::size_t b : {std::size_t{3}, std::size_t{47}, std::size_t{96}}) {
      emptied.push_back(blocks.BlockOf(items[b * perBlock]));
      for (std::size_t i = b * perBlock; i < (b + 1) * perBlock; ++i) blocks.FreeItem(items[i]);
    }
    ASSERT_EQ(blocks.BlockCount(), 97u);
    std::vector<TBlockHeader*> refilled;
    for (std::size_t b : {std::size_t{3}, std::size_t{47}, std::size_t{96}}) {
      for (std::size_t i = b * perBlock; i < (b + 1) * perBlock; ++i) {
        items[i] = blocks.AllocItem();
        std::memset(items[i]->Record(), static_cast<int>(i % 251), 4000);
      }
      refilled.push_back(blocks.BlockOf(items[b * perBlock]));
    }
    EXPECT_EQ(blocks.BlockCount(), 100u);
    std::sort(emptied.begin(), emptied.end());
    std::sort(refilled.begin(), refilled.end());
    EXPECT_EQ(refilled, emptied);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Byte* r = items[i]->Record();
      ASSERT_TRUE(r[0] == i % 251 && std::memcmp(r, r + 1, 3999) == 0) << "item " << i;
    }
  }
  // Emptied as a whole, the manager fills again from scratch, with a new record size too.
  blocks.FreeAllBlocks();
  blocks.SetRecordSize(16);
  for (int i = 0; i < 60; ++i) std::memset(blocks.AllocItem()->Record(), 0xAB, 16);
  EXPECT_EQ(blocks.BlockCount(), 3u);
}

// A memo table whose blobs are in every state at once: packed, made into objects by a read, too big to
// pack, packed again after an edit. Emptying it gives back each object once and only objects; the
// refill and a load see every value.
TEST(VtItems, PackedAndObjectBlobsEmptyAndRefillTogether) {
  TVirtTable t(nullptr);
  OpenNumbered(t, u"M", ftWideMemo);
  const int rows = 200;
  auto text = [](int i, int round) {
    String s = u"row " + IntToStr(i) + u" round " + IntToStr(round);
    if (i % 5 == 4) s.resize(3 * kMaxPackedBlobSize, u'x');  // too big to be packed
    return s;
  };
  auto fill = [&](int round) {
    AppendNumbered(t, rows, u"M", [&](int i) { return text(i, round); });
    // Every third row's blob becomes an object again; every seventh is edited back to small content.
    t.First();
    for (int i = 0; i < rows; ++i, t.Next()) {
      if (i % 3 == 0) {
        ASSERT_EQ(t.FieldByName(u"M")->AsString(), text(i, round));
      }
      if (i % 7 == 0) {
        t.Edit();
        t.FieldByName(u"M")->SetAsString(u"edited " + IntToStr(i));
        t.Post();
      }
    }
  };
  auto check = [&](int round) {
    ASSERT_EQ(t.RecordCount(), rows);
    t.First();
    for (int i = 0; i < rows; ++i, t.Next())
      ASSERT_EQ(t.FieldByName(u"M")->AsString(), i % 7 == 0 ? u"edited " + IntToStr(i) : text(i, round)) << "row " << i;
  };
  const TSharedObjectTable& objects = t.Data()->Objects();
  fill(1);
  check(1);
  t.Clear();
  EXPECT_EQ(objects.LiveCount(), 0u);
  fill(2);
  TMemoryStream s;
  t.SaveToStream(&s);
  s.SetPosition(0);
  t.LoadFromStream(&s);
  check(2);
}

class Service : public CodePage936 {};

TEST_F(Service, NumberRangesComeFromTheDescriptors) {
  TVirtTable t(nullptr);
  t.FieldDefs().Add(u"S", ftSmallint);
  t.FieldDefs()[0]->SetPrecision(4);
  t.FieldDefs().Add(u"F", ftFloat);
  t.FieldDefs()[1]->SetPrecision(5);
  t.FieldDefs().Add(u"I", ftInteger);
  t.FieldDefs().Add(u"L", ftLargeint);
  t.FieldDefs()[3]->SetPrecision(10);
  t.SetNumberRange(true);
  t.Open();
  t.Append();
  t.FieldByName(u"L")->SetAsLargeInt(9999999999);
  t.FieldByName(u"L")->SetAsLargeInt(-9999999999);
  EXPECT_THROW(t.FieldByName(u"L")->SetAsLargeInt(10000000000), EDatabaseError);
  EXPECT_THROW(t.FieldByName(u"L")->SetAsString(u"-10000000000"), EDatabaseError);
  t.FieldByName(u"S")->SetAsInteger(9999);
  t.FieldByName(u"S")->SetAsInteger(-9999);
  EXPECT_THROW(t.FieldByName(u"S")->SetAsInteger(10000), Exception);
  EXPECT_THROW(t.FieldByName(u"F")->SetAsFloat(100000), Exception);
  t.FieldByName(u"F")->SetAsFloat(99999);
  t.FieldByName(u"I")->SetAsInteger(2000000000) ;  // no Precision: no limit
  t.Post();

  TVirtTable plain(nullptr);
  plain.FieldDefs().Add(u"S", ftSmallint);
  plain.FieldDefs()[0]->SetPrecision(4);
  plain.Open();
  plain.Append();
  plain.FieldByName(u"S")->SetAsInteger(10000);  // ranges only when asked for
  plain.Post();
}

TEST_F(Service, ClassesUpdaterAndProperties) {
  TVirtTable t(nullptr);
  TDataSetService* service = t.DataSetService();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->DataSet(), &t);
  EXPECT_TRUE(service->FieldClassForType(ftInteger, dtInt8) == DefaultFieldClass(ftInteger));
  ASSERT_NE(service->Updater(), nullptr);
  EXPECT_TRUE(service->Updater()->ApplyAppend());
  EXPECT_FALSE(service->Updater()->UsesBatch());
  EXPECT_THROW(TDataSetUpdater(&t, nullptr), Exception);
  Variant v;
  EXPECT_THROW(service->GetProp(1, v), Exception);
  EXPECT_THROW(service->SetProp(1, v), Exception);

  // With persistent fields, a descriptor is updateable exactly when a field shows it.
  t.FieldDefs().Add(u"A", ftInteger);
  t.FieldDefs().Add(u"B", ftInteger);
  TField* a = t.FieldDefs()[0]->CreateField(&t);
  (void)a;
  t.Open();
  EXPECT_TRUE(t.Data()->FieldByName(u"A")->Updateable);
  EXPECT_FALSE(t.Data()->FieldByName(u"B")->Updateable);
}

}  // namespace
