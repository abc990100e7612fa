#include "engines/mdb/storage/MdbRowWriter.h"

#include <cstring>

#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbRecordManager.h"
#include "platform/rtl/SysUtils.h"

TMdbRowWriter::TMdbRowWriter(TMdbCursor& Cursor) : TMdbRowWriter(Cursor, Cursor.CurrentRecordBuffer()) {}

TMdbRowWriter::TMdbRowWriter(TMdbCursor& Cursor, Byte* Row) : FCursor(Cursor), FRow(Row) {
  const std::int32_t Count = Cursor.FieldDefs().Count();
  FBlobText.reserve(static_cast<std::size_t>(Count));
  for (std::int32_t i = 0; i < Count; ++i) {
    const TMdbFieldDef* F = Cursor.FieldDefs().GetDef(i);
    if (!F->IsBlob()) FBlobText.push_back(TBlobText::None);
    else if (F->FBaseFieldType == bftClob) FBlobText.push_back(TBlobText::Narrow);
    else if (F->FBaseFieldType == bftWideClob) FBlobText.push_back(TBlobText::Wide);
    else FBlobText.push_back(TBlobText::Binary);
  }
}

void TMdbRowWriter::Begin() { FCursor.InternalInitRecord(FRow, true); }

void TMdbRowWriter::SetFieldRule(std::int32_t Column, const TFieldRule& Rule) {
  if (Column < 0 || Column >= ColumnCount()) return;
  if (FFieldRules.size() < FBlobText.size()) {
    FFieldRules.resize(FBlobText.size());
    FRuledSlots.resize(FBlobText.size());
  }
  FFieldRules[static_cast<std::size_t>(Column)] = Rule;
  const TMdbFieldDef& F = *FCursor.FieldDefs().GetDef(Column);
  TRuledSlot& S = FRuledSlots[static_cast<std::size_t>(Column)];
  S.Base = F.FBaseFieldType;
  S.Offset = F.FMemoryOffset;
  S.Size = F.FMemoryDataSize;
  if (IsIntegerBaseType(S.Base)) IntegerBaseTypeRange(S.Base, S.Low, S.High);
}

namespace {

template <class T>
bool StoreSized(Byte* Slot, std::int32_t Size, T Value) {
  if (Size != static_cast<std::int32_t>(sizeof(T))) return false;
  std::memcpy(Slot, &Value, sizeof(T));
  return true;
}

}  // namespace

bool TMdbRowWriter::StoreRuled(std::int32_t Column, const TFieldRule& Rule, const TMdbVariant& Value, Int64 I) {
  // What SetFieldValue would leave in the slot, without its value object's conversion: an integer in
  // the column's own type, a Double, a date's day number or a date-time as the value holds them.
  const TRuledSlot& S = FRuledSlots[static_cast<std::size_t>(Column)];
  Byte* Slot = FRow + S.Offset;
  bool Stored = false;
  switch (Rule.Values) {
    case TFieldValues::Integers:
    case TFieldValues::Int64s:
      // A value the column's type cannot hold is the cursor's to refuse.
      if (I < S.Low || I > S.High) return false;
      switch (S.Base) {
        case bftSignedInt8: Stored = StoreSized(Slot, S.Size, static_cast<std::int8_t>(I)); break;
        case bftSignedInt16: Stored = StoreSized(Slot, S.Size, static_cast<std::int16_t>(I)); break;
        case bftSignedInt32: Stored = StoreSized(Slot, S.Size, static_cast<std::int32_t>(I)); break;
        case bftSignedInt64: Stored = StoreSized(Slot, S.Size, I); break;
        case bftUnsignedInt8: Stored = StoreSized(Slot, S.Size, static_cast<std::uint8_t>(I)); break;
        case bftUnsignedInt16: Stored = StoreSized(Slot, S.Size, static_cast<std::uint16_t>(I)); break;
        case bftUnsignedInt32: Stored = StoreSized(Slot, S.Size, static_cast<std::uint32_t>(I)); break;
        default: return false;
      }
      break;
    case TFieldValues::Doubles:
      Stored = S.Base == bftDouble && StoreSized(Slot, S.Size, Value.AsDouble());
      break;
    case TFieldValues::Dates:
      Stored = S.Base == bftDate && StoreSized(Slot, S.Size, Value.AsMdbDateTime().Date);
      break;
    case TFieldValues::DateTimes:
      Stored = S.Base == bftDateTime && StoreSized(Slot, S.Size, Value.AsMdbDateTime());
      break;
    default: return false;
  }
  if (Stored) SetRecordFieldNull(FRow, Column, false);
  return Stored;
}

bool ReadExactInt64(const TMdbVariant& V, Int64& Result) {
  switch (V.DataType()) {
    case bftSignedInt8: Result = V.AsShortint(); return true;
    case bftSignedInt16: Result = V.AsSmallint(); return true;
    case bftSignedInt32: Result = V.AsInteger(); return true;
    case bftSignedInt64: Result = V.AsInt64(); return true;
    case bftUnsignedInt8: Result = V.AsByte(); return true;
    case bftUnsignedInt16: Result = V.AsWord(); return true;
    case bftUnsignedInt32: Result = V.AsCardinal(); return true;
    default: return false;
  }
}

bool TMdbRowWriter::SetAsField(std::int32_t Column, TMdbVariant& Value) {
  if (Column < 0 || static_cast<std::size_t>(Column) >= FFieldRules.size()) return false;
  const TFieldRule& Rule = FFieldRules[static_cast<std::size_t>(Column)];
  if (Rule.Values == TFieldValues::None) return false;
  if (Value.IsNull()) {
    SetRecordFieldNull(FRow, Column, true);
    return true;
  }
  const TMdbBaseFieldType Type = Value.DataType();
  Int64 I = 0;
  switch (Rule.Values) {
    case TFieldValues::None: return false;
    case TFieldValues::Integers:
      // Out of range: the field's own check raises its message.
      if (!ReadExactInt64(Value, I) || I < Rule.Low || I > Rule.High) return false;
      break;
    case TFieldValues::Int64s:
      if (!ReadExactInt64(Value, I)) return false;
      break;
    case TFieldValues::Doubles:
      if (Type != bftDouble) return false;
      break;
    case TFieldValues::Dates:
    case TFieldValues::DateTimes:
      if (Type != bftDateTime) return false;
      break;
    case TFieldValues::NarrowText:
      if (Type != bftChar && Type != bftVarchar) return false;
      break;
  }
  if (!StoreRuled(Column, Rule, Value, I)) FCursor.SetFieldValue(&Value, Column, true, FRow);
  return true;
}

void TMdbRowWriter::Set(std::int32_t Column, TMdbVariant* Value, bool ReadFromTable) {
  if (Value->IsNull()) return;
  // A number outside the table is the cursor's to refuse, with its own code.
  if (Column < 0 || Column >= ColumnCount() || FBlobText[static_cast<std::size_t>(Column)] == TBlobText::None) {
    FCursor.SetFieldValue(Value, Column, true, FRow);
    return;
  }
  SetBlob(Column, Value, ReadFromTable);
}

bool TMdbRowWriter::CanCopyColumn(const TMdbFieldDef& From, const TMdbFieldDef& To) {
  return From.FBaseFieldType == To.FBaseFieldType && From.FMemoryDataSize == To.FMemoryDataSize && !From.IsBlob() &&
         !To.IsBlob();
}

bool TMdbRowWriter::AddColumnCopy(std::int32_t Column, const TMdbCursor& From, std::int32_t FromNo) {
  if (Column < 0 || Column >= ColumnCount() || FromNo < 0 || FromNo >= From.FieldDefs().Count()) return false;
  const TMdbFieldDef* S = From.FieldDefs().GetDef(FromNo);
  const TMdbFieldDef* D = FCursor.FieldDefs().GetDef(Column);
  if (!CanCopyColumn(*S, *D)) return false;
  const TCopyForm Form = !IsStringBaseType(D->FBaseFieldType)   ? TCopyForm::Bytes
                         : IsWideStringBaseType(D->FBaseFieldType) ? TCopyForm::Text
                                                                   : TCopyForm::NarrowText;
  if (FCopies.empty()) FCopies.reserve(FBlobText.size());
  FCopies.push_back({&From, FromNo, S->FMemoryOffset, Column, D->FMemoryOffset, D->FMemoryDataSize, Form});
  return true;
}

void TMdbRowWriter::CopyColumns() {
  for (const TColumnCopy& C : FCopies) {
    const Byte* Record = C.From->CurrentRecordBuffer();
    if (C.Form == TCopyForm::Text) {
      FCursor.CopyFieldValue(C.Column, *C.From, C.FromNo, FRow);
      continue;
    }
    if (IsRecordFieldNull(Record, C.FromNo)) continue;
    const Byte* Value = Record + C.FromOffset;
    Byte* Slot = FRow + C.Offset;
    const auto Size = static_cast<std::size_t>(C.Size);
    if (C.Form == TCopyForm::NarrowText) {
      // Text that ends inside its slot is its bytes up to the terminator, the rest cleared, as
      // SetFieldValue leaves it; text that fills its slot is the cursor's to cut.
      const void* End = std::memchr(Value, 0, Size);
      if (End == nullptr) {
        FCursor.CopyFieldValue(C.Column, *C.From, C.FromNo, FRow);
        continue;
      }
      const auto n = static_cast<std::size_t>(static_cast<const Byte*>(End) - Value);
      SetRecordFieldNull(FRow, C.Column, false);
      std::memcpy(Slot, Value, n);
      std::memset(Slot + n, 0, Size - n);
      continue;
    }
    // What SetFieldValue leaves of a value of the column's own type and size: the slot's bytes.
    SetRecordFieldNull(FRow, C.Column, false);
    std::memcpy(Slot, Value, Size);
  }
}

void TMdbRowWriter::SetBlob(std::int32_t Column, TMdbVariant* V, bool ReadFromTable) {
  const TBlobText Text = FBlobText[static_cast<std::size_t>(Column)];
  const Byte* Data = static_cast<const Byte*>(V->PData());
  std::int64_t Size = V->DataSize();
  AnsiString Narrow;
  String Wide;
  const bool LargeObject = IsBLOBBaseType(V->DataType());
  if (!LargeObject && Text == TBlobText::Narrow) {
    Narrow = StringToAnsi(V->AsWideString());
    Data = reinterpret_cast<const Byte*>(Narrow.data());
    Size = static_cast<std::int64_t>(Narrow.size());
  } else if (!LargeObject && Text == TBlobText::Wide) {
    Wide = V->AsWideString();
    Data = reinterpret_cast<const Byte*>(Wide.data());
    Size = static_cast<std::int64_t>(Wide.size() * sizeof(char16_t));
  } else if (V->DataType() == bftClob) {
    const void* End = std::memchr(Data, 0, static_cast<std::size_t>(Size));
    if (End != nullptr) Size = static_cast<const Byte*>(End) - Data;
  } else if (V->DataType() == bftWideClob) {
    std::int64_t n = 0;
    while (n + 1 < Size && (Data[n] != 0 || Data[n + 1] != 0)) n += 2;
    Size = n;
  } else if (ReadFromTable && LargeObject && Size > 0) {
    --Size;
  }
  TMdbStream* W = FCursor.InternalCreateBlobStream(true, Column, bomWrite);
  try {
    W->SetSize(0);
    WriteBufferToStream(Data, Size, W, 11589);
    W->SetModified(true);
  } catch (...) {
    FCursor.InternalCloseBLOB(Column);
    throw;
  }
  FCursor.InternalCloseBLOB(Column);
}

void TMdbRowWriter::Post() { FCursor.InternalPost(true); }
