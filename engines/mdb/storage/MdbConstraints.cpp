/*
 * Implements a table's constraint manager and the CHECK bound comparisons it relies on. A table
 * data loads the constraint list from a stream, and LinkObjectIds then resolves each definition's
 * column and index names to object ids. CheckConstraints works from those ids, so linking has to
 * come before any row is checked. FillConstraintAutoNames, AddConstraintFromIndex,
 * DeleteConstraintForIndexID and AddForeignKeyAction edit the same list and keep FEmpty in step
 * with it. CompareCheckBound orders a bound against stored bytes in the common type of the two; it
 * is shared by row writes and by CheckDefaultsWithinBounds, so both meet the same test.
 */
#include "engines/mdb/storage/MdbConstraints.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbDatabaseData.h"
#include "engines/mdb/storage/MdbManagers.h"
#include "engines/mdb/storage/MdbRecordManager.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "engines/mdb/storage/MdbTableData.h"
#include "platform/rtl/Extended.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/Collation.h"

namespace {


// Passed as the flags argument of both text comparisons in CompareCheckBound.
constexpr std::uint32_t kStringSortCaseSensitive = 0x1000;

// Each thread seeds its own engine once from random_device, so callers on different threads share
// no state and need no lock. The result lies in 0..65534.
std::int32_t RandomSuffix() {
  thread_local std::minstd_rand Rng(std::random_device{}());
  return static_cast<std::int32_t>(Rng() % 65535);
}

// The values are copied out of the byte buffers instead of read in place, so an unaligned slot is
// fine. The order uses only <, so when a NaN is on either side both tests fail and the answer is
// cmprEqual.
template <class T>
TMdbCompareResult Order(const Byte* A, const Byte* B) {
  T a, b;
  std::memcpy(&a, A, sizeof(T));
  std::memcpy(&b, B, sizeof(T));
  return a < b ? cmprLower : (b < a ? cmprGreater : cmprEqual);
}

// Maps the system comparison's 1, 2 and 3 to lower, equal and greater. Any other answer raises the
// caller's Code, and the answer itself goes into the message.
TMdbCompareResult FromSystemAnswer(int Answer, int Code) {
  switch (Answer) {
    case 1: return cmprLower;
    case 2: return cmprEqual;
    case 3: return cmprGreater;
    default: throw EMdbException(Code, SMdbUnknownReturnCode, {Answer});
  }
}

// The length of a zero-terminated text within Size bytes (code units of Width bytes).
std::size_t TextLength(const Byte* P, std::int32_t Size, int Width) {
  // Stops at the first zero code unit or at Max, so a text that fills its slot needs no
  // terminator. For example, Size 7 and Width 2 give Max 3, and the odd seventh byte is never
  // read; a negative Size gives 0.
  std::size_t n = 0;
  const std::size_t Max = static_cast<std::size_t>(std::max(Size, 0)) / static_cast<std::size_t>(Width);
  while (n < Max && (Width == 1 ? P[n] != 0 : (P[2 * n] | P[2 * n + 1]) != 0)) ++n;
  return n;
}

// A bound as its refusal names it: a text up to its end, as it compares (a large text's value carries
// its terminator in its bytes), a wide text in its own characters.
String AsText(const TMdbVariant& V) {
  // A narrow text is widened first, so both kinds of bound come back as UTF-16.
  String Text = IsWideStringBaseType(V.DataType()) ? V.AsWideString() : sys::AnsiToUtf16(V.AsString());
  // find returns npos when there is no NUL, and min then keeps the whole text; otherwise the text
  // is cut at the first NUL, so "abc\0" becomes "abc".
  Text.resize(std::min(Text.size(), Text.find(u'\0')));
  return Text;
}

// Refuses a value of column F (Size bytes at Value, as a row holds them in its slot, or a large
// column's whole value) that check K's bounds exclude: 30029 below its MINVALUE, 30030 above its
// MAXVALUE, the check named Name. A row's write and a column's default meet the one test.
void CheckWithinBounds(const TMdbConstraintDefCheck& K, const String& Name, const TMdbFieldDef& F, const Byte* Value,
                       std::int32_t Size) {
  // A null bound is skipped. A value equal to a bound passes both tests, so MINVALUE and MAXVALUE
  // are inclusive.
  if (!K.MinValue->IsNull() && CompareCheckBound(*K.MinValue, Value, Size, F.FBaseFieldType) == cmprGreater)
    throw EMdbException(EMdbLowerThan, {Name, F.Name(), AsText(*K.MinValue)});
  // The bound is the left side of the comparison: cmprLower means the value is above MAXVALUE.
  if (!K.MaxValue->IsNull() && CompareCheckBound(*K.MaxValue, Value, Size, F.FBaseFieldType) == cmprLower)
    throw EMdbException(EMdbGreaterThan, {Name, F.Name(), AsText(*K.MaxValue)});
}

// The name a check without one is given (a number follows when the table has a check of that name).
String CheckAutoName(const TMdbConstraintDefCheck& K) { return u"$C_Check$" + K.ColumnName; }

}  // namespace

TMdbCompareResult CompareCheckBound(const TMdbVariant& Bound, const Byte* Column, std::int32_t ColumnSize,
                                    TMdbBaseFieldType ColumnType) {
  const TMdbBaseFieldType BoundType = Bound.DataType();
  TMdbBaseFieldType Type = BoundType;
  // A null bound leaves Left nil; it is skipped by conversion and refused at the null test below.
  const Byte* Left = Bound.IsNull() ? nullptr : Bound.PData();
  std::int32_t LeftSize = Bound.DataSize();
  const Byte* Right = Column;
  std::int32_t RightSize = ColumnSize;
  TMdbBufferOwner LeftCopy, RightCopy;
  // A byte string meets no value, not even a bound of its own kind (a table made with one before such a
  // bound was refused where it is defined).
  if (IsByteStringBaseType(BoundType) || IsByteStringBaseType(ColumnType))
    throw EMdbException(EMdbIncompatibleCompare, {BaseFieldTypeNameW(BoundType), BaseFieldTypeNameW(ColumnType)});
  // For matching types no conversion happens and Type stays the bound's type.
  if (BoundType != ColumnType) {
    Type = CommonBaseFieldType(BoundType, ColumnType);
    if (Type == bftUnknown)
      throw EMdbException(EMdbIncompatibleCompare, {BaseFieldTypeNameW(BoundType), BaseFieldTypeNameW(ColumnType)});
    // Strings of the same width share a byte layout, so only a real conversion makes a copy.
    // LeftCopy and RightCopy own the converted buffers until the function returns.
    if (Left && BoundType != Type && !IsSameStringWidth(BoundType, Type)) {
      std::int32_t n = 0;
      LeftCopy.Reset(ConvertData(Left, LeftSize, BoundType, Type, n));
      Left = LeftCopy.Get();
      LeftSize = n;
    }
    if (Right && ColumnType != Type && !IsSameStringWidth(ColumnType, Type)) {
      std::int32_t n = 0;
      RightCopy.Reset(ConvertData(Right, RightSize, ColumnType, Type, n));
      Right = RightCopy.Get();
      RightSize = n;
    }
  }
  // Comes after conversion, so a missing column value is refused here as well as a null bound.
  if (Left == nullptr || Right == nullptr) throw EMdbException(EMdbValueIsNull30140);
  switch (Type) {
    case bftChar:
    case bftVarchar:
    case bftClob: {
      const auto* a = reinterpret_cast<const char*>(Left);
      const auto* b = reinterpret_cast<const char*>(Right);
      // Each side is compared only up to its terminator or its byte size, whichever comes first.
      return FromSystemAnswer(sys::CompareStringA(sys::LOCALE_USER_DEFAULT, kStringSortCaseSensitive,
                                                  std::string_view(a, TextLength(Left, LeftSize, 1)),
                                                  std::string_view(b, TextLength(Right, RightSize, 1))),
                              30045);
    }
    case bftWideChar:
    case bftWideVarchar:
    case bftWideClob: {
      // The wide characters are copied into String objects sized to their text lengths, which
      // gives the system call aligned buffers of exact length.
      String a(TextLength(Left, LeftSize, 2), u'\0'), b(TextLength(Right, RightSize, 2), u'\0');
      std::memcpy(a.data(), Left, a.size() * 2);
      std::memcpy(b.data(), Right, b.size() * 2);
      return FromSystemAnswer(sys::CompareStringW(sys::LOCALE_USER_DEFAULT, kStringSortCaseSensitive, a, b), 30046);
    }
    case bftSignedInt8: return Order<std::int8_t>(Left, Right);
    case bftSignedInt16: return Order<std::int16_t>(Left, Right);
    case bftSignedInt32:
    // Dates and times are ordered as plain 32-bit integers.
    case bftDate:
    case bftTime: return Order<std::int32_t>(Left, Right);
    case bftSignedInt64: return Order<std::int64_t>(Left, Right);
    case bftUnsignedInt8: return Order<std::uint8_t>(Left, Right);
    case bftUnsignedInt16: return Order<std::uint16_t>(Left, Right);
    case bftUnsignedInt32: return Order<std::uint32_t>(Left, Right);
    case bftSingle: return Order<float>(Left, Right);
    case bftDouble:
    // Currency is stored as a double, so it is ordered as one.
    case bftCurrency: return Order<double>(Left, Right);
    case bftExtended: {
      // Extended values are narrowed to double before comparing, so two values that differ only
      // beyond double precision compare equal.
      const double a = ExtendedToDouble(Left), b = ExtendedToDouble(Right);
      return a < b ? cmprLower : (b < a ? cmprGreater : cmprEqual);
    }
    case bftDateTime: {
      const TMdbCompareResult D = Order<std::int32_t>(Left, Right);
      // The first four bytes decide; the next four break a tie. For example, with the first words
      // equal at 7, second words of 10 and 20 give cmprLower.
      return D != cmprEqual ? D : Order<std::int32_t>(Left + 4, Right + 4);
    }
    case bftLogical: {
      std::uint16_t a, b;
      std::memcpy(&a, Left, 2);
      std::memcpy(&b, Right, 2);
      // Any non-zero 16-bit word counts as true, so false orders below true.
      const Byte x = a != 0, y = b != 0;
      return Order<Byte>(&x, &y);
    }
    default: break;
  }
  // Reached only by types the switch does not order.
  throw EMdbException(EMdbUnknownDataTypeQuoted30047, {BaseFieldTypeNameW(Type)});
}

// Only check constraints on a known column are tested, and only when that column has a non-null
// default and is not auto-increment.
void CheckDefaultsWithinBounds(const TMdbFieldDefs& Fields, const TMdbConstraintDefs& Constraints) {
  std::vector<Byte> Slot;
  for (std::int32_t i = 0; i < Constraints.Count(); ++i) {
    const TMdbConstraintDef* D = Constraints.GetDef(i);
    if (D->ConstraintType() != ctCheck) continue;
    const auto& K = static_cast<const TMdbConstraintDefCheck&>(*D);
    const TMdbFieldDef* F = Fields.GetFieldDefByName(K.ColumnName);
    if (F == nullptr || F->IsAutoInc() || F->FDefaultValue->IsNull()) continue;
    TMdbVariant V;
    // The default is copied and then cast to the column's type, so the test sees the value a new
    // row would get.
    V.Assign(F->FDefaultValue.get(), true, false);
    CastDefaultToColumn(*F, V);
    // An unnamed check is reported under its generated base name, without the numeric suffix
    // FillConstraintAutoNames may add.
    const String Name = K.Name().empty() ? CheckAutoName(K) : K.Name();
    // A large column's default is the whole value a new row's block takes.
    if (F->IsBlob()) {
      if (!V.IsNull()) CheckWithinBounds(K, Name, *F, V.PData(), V.DataSize());
      continue;
    }
    // The default goes into a zeroed slot the size of the column in memory, so it is compared
    // exactly as a stored row's slot is, zero padding included.
    Slot.assign(static_cast<std::size_t>(std::max(F->FMemoryDataSize, 0)), 0);
    // A default that cannot be copied into the slot is not checked.
    if (!V.CopyDataToAddress(Slot.data(), F->FMemoryDataSize)) continue;
    CheckWithinBounds(K, Name, *F, Slot.data(), F->FMemoryDataSize);
  }
}

// An empty stream leaves FEmpty as it was. Object ids are not linked here.
void TMdbBaseConstraintManager::LoadFromStream(TStream* Stream) {
  FConstraintDefs.LoadFromStream(Stream);
  if (FConstraintDefs.Count() > 0) FEmpty = false;
}

void TMdbBaseConstraintManager::CheckConstraints(TMdbCursor* Cursor, std::int32_t SessionID,
                                                 const Byte* NewRecordBuffer, const Byte* OldRecordBuffer,
                                                 bool ToInsert, const TMdbRecordID& CurrentRecordID,
                                                 bool SkipFKCheck, std::span<const std::int32_t> KeptKeys) {
  TMdbFieldDefs& Fields = FTableData->FieldDefs();
  // On an update, an index in KeptKeys has an unchanged key and is not searched; an insert always
  // searches.
  const auto UniqueFailed = [&](std::int32_t IndexObjectID) {
    if (!ToInsert && std::find(KeptKeys.begin(), KeptKeys.end(), IndexObjectID) != KeptKeys.end()) return false;
    return FTableData->IsUniqueConstraintFailed(SessionID, IndexObjectID, NewRecordBuffer, OldRecordBuffer, ToInsert,
                                                CurrentRecordID);
  };
  // The column of an object id and its position, or the site's code.
  auto Column = [&](std::int32_t ObjectID, int Code) -> std::int32_t {
    const std::int32_t n = Fields.GetDefNumberByObjectId(ObjectID);
    if (n < 0) throw EMdbException(Code, SMdbFieldNoNotFound, {ObjectID});
    return n;
  };
  for (std::int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    TMdbConstraintDef* D = FConstraintDefs.GetDef(i);
    switch (D->ConstraintType()) {
      // Every key column must be non-null before the uniqueness search runs, so a null key raises
      // 30330 rather than a duplicate error.
      case ctPK: {
        const auto& P = static_cast<const TMdbConstraintDefUnique&>(*D);
        for (const auto& C : P.Columns) {
          const std::int32_t n = Column(C.ColumnObjectID, 30329);
          if (IsRecordFieldNull(NewRecordBuffer, n))
            throw EMdbException(EMdbCannotBeNull30330, {D->Name(), Fields.GetDef(n)->Name()});
        }
        if (UniqueFailed(P.IndexObjectID)) throw EMdbException(EMdbPKDuplicate, {D->Name()});
        break;
      }
      case ctFK:
        if (!SkipFKCheck &&
            FTableData->IsForeignKeyConstraintFailed(Cursor, static_cast<TMdbConstraintDefForeignKey*>(D)))
          throw EMdbException(EMdbFKViolated11420, {D->Name(), FTableData->TableName()});
        break;
      case ctUnique: {
        const auto& U = static_cast<const TMdbConstraintDefUnique&>(*D);
        if (UniqueFailed(U.IndexObjectID)) throw EMdbException(EMdbUniqueDuplicate, {D->Name()});
        break;
      }
      case ctNotNull: {
        const auto& N = static_cast<const TMdbConstraintDefNotNull&>(*D);
        const std::int32_t n = Column(N.ColumnObjectID, 30024);
        if (IsRecordFieldNull(NewRecordBuffer, n))
          throw EMdbException(EMdbCannotBeNull30026, {D->Name(), Fields.GetDef(n)->Name()});
        break;
      }
      case ctCheck: {
        const auto& K = static_cast<const TMdbConstraintDefCheck&>(*D);
        const std::int32_t n = Column(K.ColumnObjectID, 30028);
        // A null value passes a check, whatever its bounds.
        if (IsRecordFieldNull(NewRecordBuffer, n)) break;
        const TMdbFieldDef& F = *Fields.GetDef(n);
        // A fixed-size column's bytes are compared in place, at the field's offset in the record.
        if (!F.IsBlob()) {
          CheckWithinBounds(K, D->Name(), F, NewRecordBuffer + F.FMemoryOffset, F.FMemoryDataSize);
          break;
        }
        // A large column's slot holds the handle of its block: the bounds meet the value the block
        // holds, read whole (only a row of a table with such a bound pays for it).
        TMdbVariant Whole;
        // Reads the block's whole value through the cursor.
        FTableData->ReadBLOBValue(Cursor, NewRecordBuffer, n, Whole);
        if (!Whole.IsNull()) CheckWithinBounds(K, D->Name(), F, Whole.PData(), Whole.DataSize());
        break;
      }
      // A mirror entry is not checked when this table's rows are written.
      case ctFKAction: break;
      default: throw EMdbException(EMdbNotImplementedYet30036);
    }
  }
}

// Fills in object ids from names. An index or column that cannot be found raises a code that
// depends on the kind of constraint.
void TMdbBaseConstraintManager::LinkObjectId(TMdbConstraintDef* ConstraintDef) {
  TMdbFieldDefs& Fields = FTableData->FieldDefs();
  auto FieldId = [&](const String& Name, int Code) {
    const TMdbFieldDef* F = Fields.GetFieldDefByName(Name);
    if (F == nullptr) throw EMdbException(Code, SMdbFieldNotFound, {Name});
    return F->ObjectID();
  };
  switch (ConstraintDef->ConstraintType()) {
    case ctPK:
    case ctUnique: {
      auto& U = static_cast<TMdbConstraintDefUnique&>(*ConstraintDef);
      const bool PK = U.ConstraintType() == ctPK;
      // A table without an index manager has no index, so a unique or primary key raises 30325 or
      // 30326.
      const TMdbIndexDef* I = FTableData->IndexManager() ? FTableData->IndexManager()->IndexDefs().GetIndexDefByName(U.IndexName)
                                                         : nullptr;
      if (I == nullptr) throw EMdbException(PK ? 30325 : 30326, SMdbIndexNameNotFound, {U.IndexName});
      U.IndexObjectID = I->ObjectID();
      for (auto& C : U.Columns) C.ColumnObjectID = FieldId(C.ColumnName, PK ? 30331 : 30332);
      break;
    }
    case ctFK:
      for (auto& C : static_cast<TMdbConstraintDefForeignKey&>(*ConstraintDef).Columns)
        C.ColumnObjectID = FieldId(C.ColumnName, 11419);
      break;
    case ctNotNull: {
      auto& N = static_cast<TMdbConstraintDefNotNull&>(*ConstraintDef);
      N.ColumnObjectID = FieldId(N.ColumnName, 30027);
      break;
    }
    case ctCheck: {
      auto& K = static_cast<TMdbConstraintDefCheck&>(*ConstraintDef);
      K.ColumnObjectID = FieldId(K.ColumnName, 30027);
      break;
    }
    case ctFKAction: break;
    default: throw EMdbException(EMdbNotImplementedYet30037);
  }
}

// FEmpty is recomputed from the list here, unlike in LoadFromStream.
void TMdbBaseConstraintManager::LinkObjectIds() {
  for (std::int32_t i = 0; i < FConstraintDefs.Count(); ++i) LinkObjectId(FConstraintDefs.GetDef(i));
  FEmpty = FConstraintDefs.Count() == 0;
}

// Names only unnamed entries. An unnamed primary key or unique constraint raises 30038.
void TMdbBaseConstraintManager::FillConstraintAutoNames() {
  for (std::int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    TMdbConstraintDef* D = FConstraintDefs.GetDef(i);
    if (!D->Name().empty()) continue;
    String Base;
    switch (D->ConstraintType()) {
      case ctFK:
      case ctFKAction: Base = sys::AnsiToUtf16(MakeUniqueName("FOREIGN_KEY_")); break;
      case ctNotNull: Base = u"$C_NotNull$" + static_cast<TMdbConstraintDefNotNull*>(D)->ColumnName; break;
      case ctCheck: Base = CheckAutoName(*static_cast<TMdbConstraintDefCheck*>(D)); break;
      default: throw EMdbException(EMdbNotImplementedYet30038);
    }
    String Name = Base;
    while (FConstraintDefs.GetDefNumberByName(Name) >= 0) Name = Base + Format(u"%d", {RandomSuffix()});
    D->SetName(Name);
  }
}

// Returns nil, leaving FEmpty alone, when the index implies no constraint. Otherwise the new entry
// gets a fresh object id from the database and is linked at once.
TMdbConstraintDefUnique* TMdbBaseConstraintManager::AddConstraintFromIndex(const TMdbIndexDef* IndexDef) {
  TMdbConstraintDefUnique* C = ConstraintFromIndexDef(IndexDef, &FConstraintDefs);
  if (C == nullptr) return nullptr;
  FEmpty = false;
  C->SetObjectID(FTableData->DatabaseData()->GetNewObjectId());
  LinkObjectId(C);
  return C;
}

// Only the first matching key constraint is deleted.
void TMdbBaseConstraintManager::DeleteConstraintForIndexID(std::int32_t IndexObjectID) {
  for (std::int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    const TMdbConstraintDef* D = FConstraintDefs.GetDef(i);
    if ((D->ConstraintType() == ctPK || D->ConstraintType() == ctUnique) &&
        static_cast<const TMdbConstraintDefUnique*>(D)->IndexObjectID == IndexObjectID) {
      FConstraintDefs.Delete(i);
      break;
    }
  }
  FEmpty = FConstraintDefs.Count() == 0;
}

TMdbConstraintDefForeignKeyAction* TMdbBaseConstraintManager::AddForeignKeyAction(
    const TMdbConstraintDefForeignKey* ConstraintDef, const String& ReferencedTableName,
    std::int32_t ReferencedTableObjectID) {
  // Built as 8-bit text: the name keeps only what the system code page holds.
  const AnsiString FKName = sys::Utf16ToAnsi(ConstraintDef->Name());
  AnsiString Name = FKName + "_Action";
  while (FConstraintDefs.GetDefNumberByName(sys::AnsiToUtf16(Name)) >= 0) Name = MakeUniqueName(FKName + "_Action_");
  TMdbConstraintDefForeignKeyAction* A = FConstraintDefs.AddFKAction();
  A->SetName(sys::AnsiToUtf16(Name));
  A->SetObjectID(FTableData->DatabaseData()->GetNewObjectId());
  A->ReferencedTableName = ReferencedTableName;
  A->ReferencedTableObjectID = ReferencedTableObjectID;
  A->ReferencedFKName = ConstraintDef->Name();
  A->ReferencedFKObjectID = ConstraintDef->ObjectID();
  // The mirror copies the key's columns and rules as they stand; later changes to the key are not
  // carried over.
  A->Columns = ConstraintDef->Columns;
  A->DeleteAction = ConstraintDef->DeleteAction;
  A->UpdateAction = ConstraintDef->UpdateAction;
  A->MatchType = ConstraintDef->MatchType;
  FEmpty = false;
  return A;
}
