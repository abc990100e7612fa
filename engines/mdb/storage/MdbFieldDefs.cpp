#include "engines/mdb/storage/MdbFieldDefs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/storage/MdbRecordManager.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "platform/db/DataSet.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/CodePage.h"

namespace {


[[noreturn]] void BadDefinition(int Code, const String& What) { throw EMdbException(Code, SMdbInvalidDefinition, {What}); }

Int64 BytesLeft(TStream* Stream) { return std::max<Int64>(Stream->Size() - Stream->Position(), 0); }

bool IsStringColumn(TMdbAdvancedFieldType T) { return T == aftChar || T == aftString || T == aftWideChar || T == aftWideString; }
bool IsWideColumn(TMdbAdvancedFieldType T) { return T == aftWideChar || T == aftWideString; }

}  // namespace

std::uint32_t UpperNameCRC(std::u16string_view Name) { return NameCRC32Wide(Name, true); }

void RaiseDuplicateName(const String& Name) { throw EMdbException(EMdbDuplicateFieldName, {Name}); }

// ---- TMdbMetaObjectDef ---------------------------------------------------------------------------------

void TMdbMetaObjectDef::SetName(const String& Value) {
  FName = Value;
  FNameCRC = UpperNameCRC(Value);
}

void TMdbMetaObjectDef::Assign(const TMdbMetaObjectDef* Source) {
  SetName(Source->FName);
  FObjectID = Source->FObjectID;
}

void TMdbMetaObjectDef::SaveToStream(TStream* Stream) const {
  WriteWideStringToStream(FName, Stream, 10164);
  WriteValueToStream(FObjectID, Stream, 10168);
}

void TMdbMetaObjectDef::LoadFromStream(TStream* Stream) {
  String Name;
  ReadWideStringFromStream(Name, Stream, 10166);
  const auto Id = ReadValueFromStream<std::int32_t>(Stream, 10169);
  SetName(Name);
  FObjectID = Id;
}

// ---- TMdbSequenceDef -------------------------------------------------------------------------------------

Int64 TMdbSequenceDef::GetNextVal() {
  Int64 Next;
  if (__builtin_add_overflow(FLastValue, FIncrement, &Next)) throw EIntOverflow(msg::SIntOverflow);
  FLastValue = Next;
  if (FLastValue > FMaxValue) {
    if (!FCycled) throw EMdbException(EMdbSequenceOverflow, {FName});
    FLastValue = FMinValue;
  }
  return FLastValue;
}

Int64 TMdbSequenceDef::GetNextValWithin(Int64 Lo, Int64 Hi) {
  Int64 Next;
  const bool Beyond64 = __builtin_add_overflow(FLastValue, FIncrement, &Next);
  if (!Beyond64 && Next >= Lo && Next <= Hi) return GetNextVal();
  if (!FCycled) {
    if (!Beyond64) FLastValue = Next;
    throw EMdbException(EMdbSequenceOverflow, {FName});
  }
  FLastValue = FMinValue;
  return FLastValue;
}

void TMdbSequenceDef::Assign(const TMdbMetaObjectDef* Source) {
  TMdbMetaObjectDef::Assign(Source);
  if (const auto* S = dynamic_cast<const TMdbSequenceDef*>(Source)) {
    FDataType = S->FDataType;
    FMinValue = S->FMinValue;
    FMaxValue = S->FMaxValue;
    FLastValue = S->FLastValue;
    FIncrement = S->FIncrement;
    FCycled = S->FCycled;
  }
}

void TMdbSequenceDef::SaveToStream(TStream* Stream) const {
  TMdbMetaObjectDef::SaveToStream(Stream);
  WriteValueToStream(static_cast<Byte>(FDataType), Stream, 10206);
  WriteValueToStream(FMinValue, Stream, 10207);
  WriteValueToStream(FMaxValue, Stream, 10208);
  WriteValueToStream(FLastValue, Stream, 10209);
  WriteValueToStream(FIncrement, Stream, 10210);
  WriteValueToStream(static_cast<Byte>(FCycled ? 1 : 0), Stream, 10211);
}

void TMdbSequenceDef::LoadFromStream(TStream* Stream) {
  TMdbSequenceDef S;
  S.TMdbMetaObjectDef::LoadFromStream(Stream);
  const auto Type = ReadValueFromStream<Byte>(Stream, 10212);
  if (Type > bftBFile) BadDefinition(10212, Format(u"sequence type %d", {int(Type)}));
  S.FDataType = static_cast<TMdbBaseFieldType>(Type);
  S.FMinValue = ReadValueFromStream<Int64>(Stream, 10213);
  S.FMaxValue = ReadValueFromStream<Int64>(Stream, 10214);
  S.FLastValue = ReadValueFromStream<Int64>(Stream, 10215);
  S.FIncrement = ReadValueFromStream<Int64>(Stream, 10216);
  S.FCycled = ReadValueFromStream<Byte>(Stream, 10217) != 0;
  Assign(&S);
}

// ---- TMdbFieldDef ----------------------------------------------------------------------------------------

TMdbFieldDef::TMdbFieldDef() : FDefaultValue(std::make_unique<TMdbVariant>(bftUnknown)) {}

bool TMdbFieldDef::IsBlob() const { return IsBLOBBaseType(FBaseFieldType); }
bool TMdbFieldDef::IsAutoInc() const { return IsAutoIncAdvancedType(FAdvancedFieldType); }

void TMdbFieldDef::SetFieldDefDataType(TMdbAdvancedFieldType AdvancedFieldType, std::int32_t FieldSize) {
  const TMdbBaseFieldType Base = AdvancedToBaseFieldType(AdvancedFieldType);
  if (Base == bftUnknown) {
    const AnsiString N = AdvancedFieldTypeName(AdvancedFieldType);
    throw EMdbException(EMdbUnsupportedDataType, {String(N.begin(), N.end())});
  }
  FAdvancedFieldType = AdvancedFieldType;
  FBaseFieldType = Base;
  FFieldSize = FieldSize;
  CalcDataSizes();
}

void TMdbFieldDef::CalcDataSizes() {
  FSlotForm = IsWideColumn(FAdvancedFieldType)      ? TSlotForm::WideText
              : IsStringColumn(FAdvancedFieldType)  ? TSlotForm::NarrowText
              : FBaseFieldType == bftLogical        ? TSlotForm::Logical
                                                    : TSlotForm::Bytes;
  FMemoryDataSize = FDiskDataSize = GetBaseTypeDataSize(FBaseFieldType, FFieldSize);
  if (IsBLOBBaseType(FBaseFieldType) || IsVarcharBaseType(FBaseFieldType)) FDiskDataSize = 6;
}

void TMdbFieldDef::Assign(const TMdbMetaObjectDef* Source) {
  TMdbMetaObjectDef::Assign(Source);
  const auto* S = dynamic_cast<const TMdbFieldDef*>(Source);
  if (S == nullptr) return;
  FBaseFieldType = S->FBaseFieldType;
  FAdvancedFieldType = S->FAdvancedFieldType;
  FFieldSize = S->FFieldSize;
  FSlotForm = S->FSlotForm;
  FDiskDataSize = S->FDiskDataSize;
  FMemoryDataSize = S->FMemoryDataSize;
  FDiskOffset = S->FDiskOffset;
  FMemoryOffset = S->FMemoryOffset;
  FSequenceDefObjectId = S->FSequenceDefObjectId;
  FDefaultValue->Assign(S->FDefaultValue.get(), true, false);
  FBLOBCompressionAlgorithm = S->FBLOBCompressionAlgorithm;
  FBLOBCompressionMode = S->FBLOBCompressionMode;
  FBLOBBlockSize = S->FBLOBBlockSize;
  FAutoincIncrement = S->FAutoincIncrement;
  FAutoincInitialValue = S->FAutoincInitialValue;
  FAutoincMinValue = S->FAutoincMinValue;
  FAutoincMaxValue = S->FAutoincMaxValue;
  FAutoincCycled = S->FAutoincCycled;
}

void TMdbFieldDef::SaveToStream(TStream* Stream) const {
  TMdbMetaObjectDef::SaveToStream(Stream);
  WriteValueToStream(static_cast<Byte>(FBaseFieldType), Stream, 10170);
  WriteValueToStream(static_cast<Byte>(FAdvancedFieldType), Stream, 10171);
  WriteValueToStream(FFieldSize, Stream, 10172);
  if (IsBLOBBaseType(FBaseFieldType)) {
    WriteValueToStream(static_cast<Byte>(FBLOBCompressionAlgorithm), Stream, 10175);
    WriteValueToStream(FBLOBCompressionMode, Stream, 10176);
    WriteValueToStream(FBLOBBlockSize, Stream, 10177);
  }
  if (IsAutoIncAdvancedType(FAdvancedFieldType)) {
    WriteValueToStream(FSequenceDefObjectId, Stream, 10178);
    WriteValueToStream(FAutoincIncrement, Stream, 10685);
    WriteValueToStream(FAutoincInitialValue, Stream, 10686);
    WriteValueToStream(FAutoincMinValue, Stream, 10687);
    WriteValueToStream(FAutoincMaxValue, Stream, 10688);
    WriteValueToStream(FAutoincCycled, Stream, 10689);
  } else {
    FDefaultValue->SaveToStream(Stream);
  }
}

void TMdbFieldDef::LoadFromStream(TStream* Stream) {
  // Read into a fresh definition: a bad stream leaves this one as it was.
  TMdbFieldDef F;
  F.TMdbMetaObjectDef::LoadFromStream(Stream);
  const auto Base = ReadValueFromStream<Byte>(Stream, 10187);
  if (Base > bftBFile || Base == bftUnknown) BadDefinition(10187, Format(u"base type %d", {int(Base)}));
  const auto Adv = ReadValueFromStream<Byte>(Stream, 10188);
  if (Adv > aftWideMemo || AdvancedToBaseFieldType(static_cast<TMdbAdvancedFieldType>(Adv)) != Base)
    BadDefinition(10188, Format(u"column type %d over base type %d", {int(Adv), int(Base)}));
  F.FBaseFieldType = static_cast<TMdbBaseFieldType>(Base);
  F.FAdvancedFieldType = static_cast<TMdbAdvancedFieldType>(Adv);
  F.FFieldSize = ReadValueFromStream<std::int32_t>(Stream, 10189);
  if (F.FFieldSize < 0 || F.FFieldSize > kMaxFieldSize) BadDefinition(10189, Format(u"field size %d", {F.FFieldSize}));
  if (IsBLOBBaseType(F.FBaseFieldType)) {
    const auto Algorithm = ReadValueFromStream<Byte>(Stream, 10192);
    if (Algorithm > acaPPM) BadDefinition(10192, Format(u"compression %d", {int(Algorithm)}));
    F.FBLOBCompressionAlgorithm = static_cast<TMdbCompressionAlgorithm>(Algorithm);
    F.FBLOBCompressionMode = ReadValueFromStream<Byte>(Stream, 10193);
    F.FBLOBBlockSize = ReadValueFromStream<std::int32_t>(Stream, 10194);
    if (F.FBLOBBlockSize <= 0) BadDefinition(10194, Format(u"BLOB block size %d", {F.FBLOBBlockSize}));
  }
  if (IsAutoIncAdvancedType(F.FAdvancedFieldType)) {
    F.FSequenceDefObjectId = ReadValueFromStream<std::int32_t>(Stream, 10195);
    F.FAutoincIncrement = ReadValueFromStream<Int64>(Stream, 10690);
    F.FAutoincInitialValue = ReadValueFromStream<Int64>(Stream, 10691);
    F.FAutoincMinValue = ReadValueFromStream<Int64>(Stream, 10692);
    F.FAutoincMaxValue = ReadValueFromStream<Int64>(Stream, 10693);
    F.FAutoincCycled = ReadValueFromStream<Byte>(Stream, 10694);
  } else {
    F.FDefaultValue->LoadFromStream(Stream);
  }
  F.CalcDataSizes();
  // A default is copied into records unconverted: it must be of the column's type and fit its slot
  // (a BLOB column's default goes into a block of its own, whatever its length).
  if (!F.FDefaultValue->IsNull() && (F.FDefaultValue->DataType() != F.FBaseFieldType ||
                                     (!F.IsBlob() && F.FDefaultValue->DataSize() > F.FMemoryDataSize)))
    BadDefinition(10187, Format(u"default of type %d and %d bytes", {int(F.FDefaultValue->DataType()), F.FDefaultValue->DataSize()}));
  Assign(&F);
}

// ---- TMdbFieldDefs ---------------------------------------------------------------------------------------

void TMdbFieldDefs::RecalcFieldOffsets() {
  const std::int32_t Bitmap = (Count() + 7) / 8;
  std::int32_t Memory = Bitmap, Disk = Bitmap;
  VarcharOrBLOBFieldsExists = AutoIncFieldsExists = DefaultValuesExists = false;
  for (const auto& F : FItems) {
    F->FMemoryOffset = Memory;
    F->FDiskOffset = Disk;
    // Columns that each fit may still add up past what an offset holds: refused, not wrapped.
    if (F->FMemoryDataSize < 0 || F->FDiskDataSize < 0 || F->FMemoryDataSize > INT32_MAX - Memory ||
        F->FDiskDataSize > INT32_MAX - Disk)
      throw EMdbException(EMdbInvalidRecordSize10011, {Int64(Memory) + F->FMemoryDataSize});
    Memory += F->FMemoryDataSize;
    Disk += F->FDiskDataSize;
    VarcharOrBLOBFieldsExists |= IsBLOBBaseType(F->FBaseFieldType) || IsVarcharBaseType(F->FBaseFieldType);
    AutoIncFieldsExists |= F->IsAutoInc();
    DefaultValuesExists |= !F->FDefaultValue->IsNull();
  }
}

std::int32_t TMdbFieldDefs::RecordSize() const {
  if (FItems.empty()) return 0;
  return FItems.back()->FMemoryOffset + FItems.back()->FMemoryDataSize;
}

void TMdbFieldDefs::ApplyDefaultValuesToRecordBuffer(Byte* RecordBuffer) const {
  if (!DefaultValuesExists) return;
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    const auto& F = *FItems[i];
    if (F.FDefaultValue->IsNull() || F.IsBlob()) continue;
    // Never beyond the column's slot, whatever the default holds.
    if (F.FDefaultValue->CopyDataToAddress(RecordBuffer + F.FMemoryOffset, F.FMemoryDataSize))
      SetRecordFieldNull(RecordBuffer, static_cast<std::int32_t>(i), false);
  }
}

void TMdbFieldDefs::SaveToStream(TStream* Stream) const {
  WriteValueToStream(Count(), Stream, 10158);
  for (const auto& F : FItems) {
    F->FEngineVersion = EngineVersion;
    F->SaveToStream(Stream);
  }
}

void TMdbFieldDefs::LoadFromStream(TStream* Stream) {
  const auto N = ReadValueFromStream<std::int32_t>(Stream, 10159);
  // The smallest definition: empty name, id, two type bytes, size and a NULL default (two bytes).
  constexpr Int64 kMinDefinitionSize = 4 + 4 + 2 + 4 + 2;
  if (N < 0 || Int64(N) * kMinDefinitionSize > BytesLeft(Stream)) BadDefinition(10159, Format(u"column count %d", {N}));
  std::vector<std::unique_ptr<TMdbFieldDef>> Loaded;
  Loaded.reserve(static_cast<std::size_t>(N));
  for (std::int32_t i = 0; i < N; ++i) {
    auto F = std::make_unique<TMdbFieldDef>();
    F->FEngineVersion = EngineVersion;
    F->LoadFromStream(Stream);
    Loaded.push_back(std::move(F));
  }
  FItems.swap(Loaded);
  LoadedItemCount = N;
}

// ---- record field routines -------------------------------------------------------------------------------

void RaiseRecordFieldNumber(std::int32_t FieldNo, const TMdbFieldDefs& FieldDefs) {
  throw EMdbException(EMdbInvalidFieldNumber10000, {FieldNo, FieldDefs.Count()});
}

// Text is copied with its terminator and no further, by the slot form its writer laid it in.
void ReadRecordText(const TMdbFieldDef& F, void* Dest, const Byte* Slot) {
  const auto Size = static_cast<std::size_t>(std::max(F.FMemoryDataSize, 0));
  std::size_t Len = Size;
  if (F.FSlotForm == TMdbFieldDef::TSlotForm::NarrowText) {
    if (const void* End = std::memchr(Slot, 0, Size)) Len = static_cast<std::size_t>(static_cast<const Byte*>(End) - Slot) + 1;
  } else {
    Len = std::min(static_cast<std::size_t>(StrDataByteLength(Slot, F.FAdvancedFieldType, F.FMemoryDataSize)) + 2, Size);
  }
  std::memcpy(Dest, Slot, Len);
}

namespace {

using TSlotForm = TMdbFieldDef::TSlotForm;

// Lays the n bytes of text at Source (n counted before any terminator) in text column F's slot of
// Record, whose null bit the caller has cleared: empty text is NULL, longer text keeps the whole
// characters that leave the slot's terminator, and the rest of the slot is cleared.
void LayRecordText(const TMdbFieldDef& F, std::int32_t FieldNo, const void* Source, std::size_t n, Byte* Record) {
  Byte* Slot = Record + F.FMemoryOffset;
  const auto Size = static_cast<std::size_t>(std::max(F.FMemoryDataSize, 0));
  if (n == 0) {
    SetRecordFieldNull(Record, FieldNo, true);
    std::memset(Slot, 0, Size);
    return;
  }
  const bool Wide = F.FSlotForm == TSlotForm::WideText;
  const std::size_t Room = Size - (Wide ? 2 : 1);
  if (n > Room) {
    n = Wide ? Room - Room % 2 : sys::CutLength(std::string_view(static_cast<const char*>(Source), n), Room);
  }
  std::memcpy(Slot, Source, n);
  std::memset(Slot + n, 0, Size - n);
}

// A Boolean's slot holds 0 for False and 0xFFFF for True, whoever wrote it (a dataset's Boolean field
// hands 1): any non-zero value reads as True, but the bytes of one value are the same on every path.
void LayLogical(Byte* Slot) {
  Word W;
  std::memcpy(&W, Slot, sizeof W);
  if (W != 0) W = 0xFFFF;
  std::memcpy(Slot, &W, sizeof W);
}

}  // namespace

void LayRecordBytes(const TMdbFieldDef& F, std::int32_t FieldNo, const void* Data, std::int32_t Size, Byte* Record) {
  SetRecordFieldNull(Record, FieldNo, false);
  Byte* Slot = Record + F.FMemoryOffset;
  const auto SlotSize = static_cast<std::size_t>(std::max(F.FMemoryDataSize, 0));
  switch (F.FSlotForm) {
    case TSlotForm::NarrowText: {
      std::size_t n = 0;
      if (Size < 0) {
        n = std::strlen(static_cast<const char*>(Data));
      } else {
        const void* End = std::memchr(Data, 0, static_cast<std::size_t>(Size));
        n = End != nullptr ? static_cast<std::size_t>(static_cast<const Byte*>(End) - static_cast<const Byte*>(Data))
                           : static_cast<std::size_t>(Size);
      }
      // Text that fits its slot, the common case, without the cut's measures.
      if (LayNarrowTextInSlot(Slot, Data, n, SlotSize)) return;
      return LayRecordText(F, FieldNo, Data, n, Record);
    }
    case TSlotForm::WideText:
      return LayRecordText(F, FieldNo, Data,
                           static_cast<std::size_t>(StrDataByteLength(Data, F.FAdvancedFieldType, Size)), Record);
    case TSlotForm::Bytes:
    case TSlotForm::Logical: {
      const std::size_t Bytes = Size < 0 ? SlotSize : std::min(static_cast<std::size_t>(Size), SlotSize);
      std::memcpy(Slot, Data, Bytes);
      if (Bytes < SlotSize) std::memset(Slot + Bytes, 0, SlotSize - Bytes);
      if (F.FSlotForm == TSlotForm::Logical) LayLogical(Slot);
      return;
    }
  }
}

namespace {

template <class T>
void LaySized(Byte* Record, const TMdbFieldDef& F, std::int32_t FieldNo, T Value) {
  SetRecordFieldNull(Record, FieldNo, false);
  std::memcpy(Record + F.FMemoryOffset, &Value, sizeof(T));
}

template <class T>
Int64 ReadSized(const Byte* Record, const TMdbFieldDef& F) {
  T Value;
  std::memcpy(&Value, Record + F.FMemoryOffset, sizeof(T));
  return static_cast<Int64>(Value);
}

}  // namespace

void LayRecordInteger(const TMdbFieldDef& F, std::int32_t FieldNo, Int64 I, Byte* Record) {
  switch (F.FBaseFieldType) {
    case bftSignedInt8: return LaySized(Record, F, FieldNo, static_cast<std::int8_t>(I));
    case bftSignedInt16: return LaySized(Record, F, FieldNo, static_cast<std::int16_t>(I));
    case bftSignedInt32: return LaySized(Record, F, FieldNo, static_cast<std::int32_t>(I));
    case bftUnsignedInt8: return LaySized(Record, F, FieldNo, static_cast<std::uint8_t>(I));
    case bftUnsignedInt16: return LaySized(Record, F, FieldNo, static_cast<std::uint16_t>(I));
    case bftUnsignedInt32: return LaySized(Record, F, FieldNo, static_cast<std::uint32_t>(I));
    default: return LaySized(Record, F, FieldNo, I);
  }
}

Int64 ReadRecordInteger(const TMdbFieldDef& F, const Byte* Record) {
  switch (F.FBaseFieldType) {
    case bftSignedInt8: return ReadSized<std::int8_t>(Record, F);
    case bftSignedInt16: return ReadSized<std::int16_t>(Record, F);
    case bftSignedInt32: return ReadSized<std::int32_t>(Record, F);
    case bftUnsignedInt8: return ReadSized<std::uint8_t>(Record, F);
    case bftUnsignedInt16: return ReadSized<std::uint16_t>(Record, F);
    case bftUnsignedInt32: return ReadSized<std::uint32_t>(Record, F);
    default: return ReadSized<Int64>(Record, F);
  }
}

namespace {

bool IsFloatOrCurrency(TMdbBaseFieldType T) { return IsFloatBaseType(T) || T == bftCurrency; }

}  // namespace

void WriteRecordField(std::int32_t FieldNo, const TMdbFieldDefs& FieldDefs, const void* Source, Byte* Record) {
  if (FieldNo < 0 || FieldNo >= FieldDefs.Count())
    throw EMdbException(EMdbInvalidFieldNumber10004, {FieldNo, FieldDefs.Count()});
  if (Source == nullptr) {
    SetRecordFieldNull(Record, FieldNo, true);
    return;
  }
  LayRecordBytes(*FieldDefs.GetDef(FieldNo), FieldNo, Source, -1, Record);
}

namespace {

// Text for a number or a Boolean column read as the number it spells, its blanks around it ignored;
// text that spells none fails as a cast of it fails (30051), naming the text and the column, on every
// path that writes it (SQL, a parameter, a field's setter, a row copy).
void ParseColumnText(const TMdbFieldDef& F, TMdbVariant& Value) {
  const TMdbBaseFieldType As = IsIntegerBaseType(F.FBaseFieldType) ? bftSignedInt64
                               : IsFloatBaseType(F.FBaseFieldType) ? bftDouble
                                                                   : F.FBaseFieldType;
  try {
    Value.Cast(As);
  } catch (const EMdbException&) {
    // (Text into a Boolean never fails.)
    throw EMdbException(As == bftSignedInt64 ? EMdbTextNoInteger : EMdbTextNoFloat, {Value.AsWideString(), F.Name()});
  }
}

// A MONEY amount is kept to four decimals wherever it is stored, so what is stored is what compares.
void RoundCurrency(TMdbVariant& Value) {
  const double D = Value.AsDouble();
  const double R = RoundToCurrencyPlaces(D);
  if (R != D) Value.SetAsCurrency(R);
}

}  // namespace

namespace {

// Text and binary values go into a BLOB or BYTES column as their bytes; any other value has no bytes
// a binary column could take (its storage bytes are no value a reader could know), and goes into a
// MEMO as its text, as it would into a VARCHAR.
bool TakenAsBytes(TMdbBaseFieldType Type) {
  return IsStringBaseType(Type) || IsBLOBBaseType(Type) || Type == bftBytes || Type == bftVarBytes;
}

bool IsBinaryColumn(TMdbBaseFieldType Column) {
  return Column == bftBlob || Column == bftBytes || Column == bftVarBytes;
}

void RefuseForBinaryColumn(TMdbBaseFieldType Column, TMdbBaseFieldType Type) {
  if (IsBinaryColumn(Column) && !ColumnTakesType(Column, Type)) RefuseReading(Type, Column);
}

// A date-time column holds both parts: a date alone is at midnight, a time alone on the platform's day
// zero, as every reader of the column takes them (the one moment of MdbMoment). A number From converted
// is a day number whatever its value: the smallest Int32 is no time alone but no day at all, and stays
// for the calendar's check.
void FillDateTimeParts(TMdbVariant& Value, TMdbBaseFieldType From) {
  if (IsNumericBaseType(From)) return;
  const TMdbDateTime V = Value.AsMdbDateTime();
  const TMdbDateTime M = MdbMoment(V);
  if (M.Date != V.Date || M.Time != V.Time) Value.SetAsMdbDateTime(M);
}

}  // namespace

bool ColumnTakesType(TMdbBaseFieldType Column, TMdbBaseFieldType Type) {
  if (IsBinaryColumn(Column)) return TakenAsBytes(Type);
  // A large text takes any other value as its text.
  if (IsBLOBBaseType(Column)) return TakenAsBytes(Type) || CanReadAs(Type, bftWideVarchar);
  return CanReadAs(Type, Column);
}

void CastForColumn(const TMdbFieldDef& F, TMdbVariant& Value, bool Refuse) {
  if (Value.IsNull()) return;
  const TMdbBaseFieldType Column = F.FBaseFieldType;
  if (F.IsBlob() || IsBinaryColumn(Column)) {
    RefuseForBinaryColumn(Column, Value.DataType());
    if (!TakenAsBytes(Value.DataType())) Value.Cast(Column == bftWideClob ? bftWideVarchar : bftVarchar);
    // Wide text is a BYTES column's system code page bytes, as TBlobColumnBytes gives them to a BLOB.
    if (!F.IsBlob() && IsWideStringBaseType(Value.DataType())) {
      const TBlobColumnBytes Narrow(bftBlob, Value);  // (holds the bytes itself)
      Value.Clear(bftVarchar);
      const auto* Bytes = static_cast<const char*>(Narrow.Data());
      Value.SetAsString(std::string_view(Bytes, static_cast<std::size_t>(Narrow.Size())));
    }
    // A fixed BYTES column refuses bytes it would have to cut, as a text column refuses text.
    if (Refuse && !F.IsBlob()) {
      const TBlobColumnBytes Bytes(bftBlob, Value);
      CheckTextFits(F.Name(), static_cast<std::size_t>(Bytes.Size()), F.FMemoryDataSize, false);
    }
    return;
  }
  if (Refuse && IsStringBaseType(Value.DataType()) && !IsStringBaseType(Column) && !F.IsBlob()) {
    // Empty text is NULL in every column, as in a text column.
    if (Value.StrLen() <= 0) {
      Value.Clear(Column);
      return;
    }
    if (IsNumericBaseType(Column) || Column == bftCurrency || Column == bftLogical) ParseColumnText(F, Value);
  }
  const TMdbBaseFieldType Type = Value.DataType();
  if (IsIntegerBaseType(Column)) {
    if (Type == Column) return;
    Int64 Low = 0, High = 0;
    IntegerBaseTypeRange(Column, Low, High);
    Int64 I = 0;
    if (ReadExactInt64(Value, I)) {
      if (Refuse) CheckIntegerFits(F.Name(), I, Low, High);
    } else if (Refuse && IsFloatOrCurrency(Type)) {
      Value.SetAsInt64(IntegerForColumn(F.Name(), Value.AsDouble(), Low, High));
    }
    Value.Cast(Column);
    return;
  }
  if (Column == bftCurrency) {
    if (Refuse && (Type == bftCurrency || Value.IsNumericDataType())) CheckCurrencyFits(F.Name(), Value.AsDouble());
    Value.Cast(Column);
    if (Refuse) RoundCurrency(Value);
    return;
  }
  Value.Cast(Column);
  if (Column == bftDateTime) FillDateTimeParts(Value, Type);
  // (A key to search by keeps any value: it finds no row, where a refusal would change the answer.)
  if (Refuse) CheckCalendarValue(Value, Type);
  if (Refuse && IsCharBaseType(Column)) CheckTextFitsColumn(F, Value);
}

void StoreRecordValue(const TMdbFieldDef& F, std::int32_t FieldNo, TMdbVariant& Value, Byte* Record, bool Refuse) {
  if (Value.IsNull()) {
    SetRecordFieldNull(Record, FieldNo, true);
    return;
  }
  const TMdbBaseFieldType Type = Value.DataType();
  const TMdbBaseFieldType Column = F.FBaseFieldType;
  // The common pairs go straight into the slot, as CastForColumn would give them: a value of the
  // column's own plain type, an integer within the column's range, a date-time's date.
  if (Type == Column && Column != bftCurrency && !IsDateTimeBaseType(Column) && F.FSlotForm == TSlotForm::Bytes &&
      Value.DataSize() == F.FMemoryDataSize) {
    SetRecordFieldNull(Record, FieldNo, false);
    std::memcpy(Record + F.FMemoryOffset, Value.PData(), static_cast<std::size_t>(F.FMemoryDataSize));
    return;
  }
  if (Int64 I = 0; IsIntegerBaseType(Column) && ReadExactInt64(Value, I)) {
    Int64 Low = 0, High = 0;
    IntegerBaseTypeRange(Column, Low, High);
    if (I >= Low && I <= High) return LayRecordInteger(F, FieldNo, I, Record);
  }
  if (const TMdbDateTime D = Type == bftDateTime && Column == bftDate ? Value.AsMdbDateTime() : TMdbDateTime{};
      IsMdbDay(D.Date))
    return LaySized(Record, F, FieldNo, D.Date);
  CastForColumn(F, Value, Refuse);
  if (Value.IsNull()) {
    SetRecordFieldNull(Record, FieldNo, true);
    return;
  }
  LayRecordBytes(F, FieldNo, Value.PData(), Value.DataSize(), Record);
}

void CastDefaultToColumn(const TMdbFieldDef& F, TMdbVariant& V) {
  if (F.IsAutoInc() || V.IsNull()) return;
  if (V.DataType() == F.FBaseFieldType) {
    if (!F.IsBlob()) CheckTextFitsColumn(F, V);
    return;
  }
  if (F.IsBlob()) {
    HoldAsBlobColumnValue(F.FBaseFieldType, V);
    return;
  }
  CastForColumn(F, V, true);
  if (!V.IsNull() && V.DataType() != F.FBaseFieldType) V.Cast(F.FBaseFieldType);
}

void HoldAsBlobColumnValue(TMdbBaseFieldType Column, TMdbVariant& Value) {
  if (Value.IsNull()) {
    Value.Clear(Column);
    return;
  }
  std::string Held;
  {
    const TBlobColumnBytes Bytes(Column, Value);
    Held.assign(static_cast<const char*>(Bytes.Data()), static_cast<std::size_t>(Bytes.Size()));
  }
  if (Held.empty()) {
    Value.Clear(Column);
    return;
  }
  if (Column == bftClob && Held.find('\0') != std::string::npos)
    throw EMdbException(EMdbCannotCast30052, {BaseFieldTypeNameW(Value.DataType()), BaseFieldTypeNameW(Column)});
  Held.append(Column == bftWideClob ? 2 : 1, '\0');
  Value.SetData(Held.data(), static_cast<std::int32_t>(Held.size()), Column, true, true);
}

TBlobColumnBytes::TBlobColumnBytes(TMdbBaseFieldType Column, const TMdbVariant& Value) {
  const auto* Data = static_cast<const Byte*>(Value.PData());
  const auto Size = static_cast<std::size_t>(std::max(Value.DataSize(), 0));
  const TMdbBaseFieldType Type = Value.DataType();
  FData = Data;
  RefuseForBinaryColumn(Column, Type);
  if (!TakenAsBytes(Type)) {
    // Into a MEMO as its text, in the column's width.
    const String Text = Value.AsWideString();
    if (Column == bftWideClob) {
      FWide = Text;
      FData = FWide.data();
      FSize = static_cast<std::int64_t>(2 * FWide.size());
    } else {
      FNarrow = sys::Utf16ToAnsi(Text);
      FData = FNarrow.data();
      FSize = static_cast<std::int64_t>(FNarrow.size());
    }
    return;
  }
  if (Type == bftBlob ? Column != bftWideClob : !IsStringBaseType(Type)) {
    FSize = static_cast<std::int64_t>(Type == bftBlob && Size > 0 ? Size - 1 : Size);
    return;
  }
  if (Type == bftBlob) {
    // Into a wide MEMO a binary value is read as 8-bit text, as it converts to any wide text.
    const void* End = std::memchr(Data, 0, Size);
    const std::size_t n = End != nullptr ? static_cast<std::size_t>(static_cast<const Byte*>(End) - Data) : Size;
    FWide = sys::AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(Data), n));
    FData = FWide.data();
    FSize = static_cast<std::int64_t>(2 * FWide.size());
    return;
  }
  if (IsWideStringBaseType(Type)) {
    std::size_t n = 0;
    while (2 * n + 1 < Size && (Data[2 * n] != 0 || Data[2 * n + 1] != 0)) ++n;
    // Text into a MEMO or a binary BLOB is narrowed through the system code page: the one narrowing of
    // text into bytes, a table component's field and a text parameter make it too.
    if (Column != bftWideClob) {
      // Copied out first: a value may lie at any offset of a record buffer.
      FWide.resize(n);
      std::memcpy(FWide.data(), Data, 2 * n);
      FNarrow = sys::Utf16ToAnsi(FWide);
      FData = FNarrow.data();
      FSize = static_cast<std::int64_t>(FNarrow.size());
    } else {
      FSize = static_cast<std::int64_t>(2 * n);
    }
    return;
  }
  const void* End = std::memchr(Data, 0, Size);
  const std::size_t n = End != nullptr ? static_cast<std::size_t>(static_cast<const Byte*>(End) - Data) : Size;
  if (Column == bftWideClob) {
    FWide = sys::AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(Data), n));
    FData = FWide.data();
    FSize = static_cast<std::int64_t>(2 * FWide.size());
  } else {
    FSize = static_cast<std::int64_t>(n);
  }
}

bool CanCopyRecordField(const TMdbFieldDef& From, const TMdbFieldDef& To) {
  return From.FBaseFieldType == To.FBaseFieldType && From.FMemoryDataSize == To.FMemoryDataSize && !From.IsBlob() &&
         !To.IsBlob();
}

void CopyRecordFieldLaid(const TMdbFieldDef& S, std::int32_t FromNo, const Byte* From, const TMdbFieldDef& D,
                         std::int32_t ToNo, Byte* To) {
  if (IsRecordFieldNull(From, FromNo)) {
    SetRecordFieldNull(To, ToNo, true);
    return;
  }
  // Both slots of one form and size (CanCopyRecordField); a plain slot's bytes are the value. Text is
  // measured within the source's slot, as ReadRecordField hands over at most the slot.
  LayRecordBytes(D, ToNo, From + S.FMemoryOffset, S.FMemoryDataSize, To);
}

void CopyRecordField(std::int32_t FromNo, const TMdbFieldDefs& FromDefs, const Byte* From, std::int32_t ToNo,
                     const TMdbFieldDefs& ToDefs, Byte* To, bool Refuse) {
  if (FromNo < 0 || FromNo >= FromDefs.Count()) RaiseRecordFieldNumber(FromNo, FromDefs);
  if (ToNo < 0 || ToNo >= ToDefs.Count()) throw EMdbException(EMdbInvalidFieldNumber10004, {ToNo, ToDefs.Count()});
  const TMdbFieldDef& D = *ToDefs.GetDef(ToNo);
  CopyRecordField(*FromDefs.GetDef(FromNo), FromNo, From, D, ToNo, To, ChecksCopiedCalendar(D, Refuse));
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

// ---- what a column holds ---------------------------------------------------------------------------

namespace {

// A value past a column's range, in the dataset's words, with the native code of a value past the
// column's bounds (30029 below, 30030 above), whatever path and whatever kind of number brings it.
[[noreturn]] void RaiseOutOfRange(bool Below, const String& Value, std::u16string_view FieldName, const String& Low,
                                  const String& High) {
  throw EMdbException((Below ? EMdbLowerThan : EMdbGreaterThan).Code, msg::SFieldRangeError,
                      {Value, String(FieldName), Low, High});
}

}  // namespace

void CheckIntegerFits(std::u16string_view FieldName, Int64 Value, Int64 Low, Int64 High) {
  if (Value >= Low && Value <= High) return;
  RaiseOutOfRange(Value < Low, IntToStr(Value), FieldName, IntToStr(Low), IntToStr(High));
}

Int64 IntegerForColumn(std::u16string_view FieldName, double Value, Int64 Low, Int64 High) {
  const double X = std::trunc(Value);
  // 2^63, the first double past the 64-bit range (INT64_MAX as a double rounds up to it).
  constexpr double kBeyond = 9223372036854775808.0;
  if (X >= static_cast<double>(Low) && X <= static_cast<double>(High) && X < kBeyond) {
    const auto I = static_cast<Int64>(X);
    CheckIntegerFits(FieldName, I, Low, High);
    return I;
  }
  // A value beyond the 64-bit range has no integer to name.
  const String Text = std::fabs(X) < kBeyond ? IntToStr(static_cast<Int64>(X)) : FloatToStr(X);
  RaiseOutOfRange(X < static_cast<double>(Low), Text, FieldName, IntToStr(Low), IntToStr(High));
}

void CheckCurrencyFits(std::u16string_view FieldName, double Value) {
  Currency C;
  if (Currency::TryFromDouble(Value, C)) return;
  RaiseOutOfRange(Value < 0, FloatToStr(Value), FieldName, CurrToStr(Currency::FromScaled(INT64_MIN)),
                  CurrToStr(Currency::FromScaled(INT64_MAX)));
}

void CheckTextFits(std::u16string_view FieldName, std::size_t Length, std::int32_t Size, bool Wide) {
  if (Length <= static_cast<std::size_t>(std::max(Size, 0))) return;
  throw EMdbException(EMdbValueTooLong, {static_cast<Int64>(Length), String(Wide ? u"characters" : u"bytes"),
                                         String(FieldName), Size});
}

void CheckTextFitsColumn(const TMdbFieldDef& F, const TMdbVariant& Value) {
  // Fewer bytes than the slot less one terminator's worth fit whatever the type.
  if (Value.DataSize() < F.FMemoryDataSize - 1) return;
  if (Value.IsNull() || !IsStringBaseType(F.FBaseFieldType) || F.IsBlob()) return;
  const bool Wide = IsWideStringBaseType(F.FBaseFieldType);
  const std::size_t Width = Wide ? 2 : 1;
  // The slot keeps one character for its terminator.
  const std::size_t Room = static_cast<std::size_t>(std::max(F.FMemoryDataSize, 0)) / Width - 1;
  const auto* Data = static_cast<const Byte*>(Value.PData());
  const std::size_t Bytes = static_cast<std::size_t>(std::max(Value.DataSize(), 0));
  if (Data == nullptr || Bytes <= Room * Width) return;
  // Longer than the slot only when no terminator comes within it.
  std::size_t Units = 0;
  const std::size_t Total = Bytes / Width;
  if (Wide) {
    while (Units < Total && (Data[2 * Units] != 0 || Data[2 * Units + 1] != 0)) ++Units;
  } else {
    const void* End = std::memchr(Data, 0, Bytes);
    Units = End != nullptr ? static_cast<std::size_t>(static_cast<const Byte*>(End) - Data) : Bytes;
  }
  CheckTextFits(F.Name(), Units, static_cast<std::int32_t>(Room), Wide);
}
