/*
 * Answers type questions from the SQLFieldTypes table: each typed lookup goes through
 * FirstRowWhere and takes the first matching row, while the lookup by SQL name compares hashes
 * against SQLTypeNameCRCs, built once from the same rows. The predicates test enum ordinals or
 * ranges of them, so they depend on the enum order fixed in MdbTypes.h. The date and time
 * functions all rest on TryDateTimeToMdbDateTime and its inverse MdbDateTimeToDateTime; the
 * throwing and OrBeyond forms wrap the Try form. CopyValueToNewMemory takes its block sizes from
 * GetBaseTypeDataSize.
 */
#include "engines/mdb/runtime/MdbTypeTable.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

// Because each lookup keeps the first match, the order decides the reverse answers.
// FieldTypeToAdvancedFieldType(ftWideString) gives aftWideChar, since WIDECHAR comes before
// WIDESTRING. BaseToAdvancedFieldType(bftSignedInt32) gives aftInteger, since INTEGER comes before
// AUTOINC. AdvancedFieldTypeName(aftDouble) gives "FLOAT", not "DOUBLE". The four BLOB rows differ
// only in their platform type, so each of those platform types maps to aftBlob.
const std::array<TSQLFieldType, kSQLFieldTypeCount> SQLFieldTypes = {{
    {"CHAR", aftChar, bftChar, ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, ftFixedChar},
    {"STRING", aftString, bftVarchar, ftString},
    {"VARCHAR", aftString, bftVarchar, ftString},
    {"VARCHAR2", aftString, bftVarchar, ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, ftFixedWideChar},
    {"WIDESTRING", aftWideString, bftWideVarchar, ftWideString},
    {"WIDEVARCHAR", aftWideString, bftWideVarchar, ftWideString},
    {"SIGNEDINT16", aftSmallint, bftSignedInt16, ftSmallint},
    {"SMALLINT", aftSmallint, bftSignedInt16, ftSmallint},
    {"INTEGER", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT32", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"LARGEINT", aftLargeint, bftSignedInt64, ftLargeint},
    {"INT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, ftWord},
    {"WORD", aftWord, bftUnsignedInt16, ftWord},
    {"SIGNEDINT8", aftShortint, bftSignedInt8, ftShortint},
    {"SHORTINT", aftShortint, bftSignedInt8, ftShortint},
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, ftByte},
    {"BYTE", aftByte, bftUnsignedInt8, ftByte},
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, ftLongWord},
    {"CARDINAL", aftCardinal, bftUnsignedInt32, ftLongWord},
    {"AUTOINC", aftAutoInc, bftSignedInt32, ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, ftAutoInc},
    {"FLOAT", aftDouble, bftDouble, ftFloat},
    {"SINGLE", aftSingle, bftSingle, ftFloat},
    {"DOUBLE", aftDouble, bftDouble, ftFloat},
    {"EXTENDED", aftExtended, bftExtended, ftFloat},
    {"LOGICAL", aftBoolean, bftLogical, ftBoolean},
    {"BOOLEAN", aftBoolean, bftLogical, ftBoolean},
    {"BOOL", aftBoolean, bftLogical, ftBoolean},
    {"BIT", aftBoolean, bftLogical, ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, ftCurrency},
    {"DATE", aftDate, bftDate, ftDate},
    {"TIME", aftTime, bftTime, ftTime},
    {"DATETIME", aftDateTime, bftDateTime, ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, ftTimeStamp},
    {"BLOB", aftBlob, bftBlob, ftBlob},
    {"BLOB", aftBlob, bftBlob, ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, ftDBaseOle},
    {"GRAPHIC", aftGraphic, bftBlob, ftGraphic},
    {"MEMO", aftMemo, bftClob, ftMemo},
    {"CLOB", aftMemo, bftClob, ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftClob, ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideClob, ftWideMemo},
    {"WIDECLOB", aftWideMemo, bftWideClob, ftWideMemo},
    {"GUID", aftChar, bftChar, ftGuid},
    {"BYTES", aftBytes, bftBytes, ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, ftVarBytes},
}};

namespace {

// Table-driven CRC over the bytes up to the terminator, starting from 0 with no final inversion.
// SQLTypeNameToBaseFieldType finds a row only if NameCRC32Ansi(Name, true) gives this same value
// for the same text.
constexpr std::uint32_t ConstNameCRC(const char* S) {
  std::uint32_t Crc = 0;
  for (; *S; ++S) Crc = mdbcrc::kTable[(Crc ^ static_cast<Byte>(*S)) & 0xFF] ^ (Crc >> 8);
  return Crc;
}

// SQLFieldTypes is defined above in this unit, so its rows are in place when this fills the hash
// array in row order.
std::array<std::uint32_t, kSQLFieldTypeCount> MakeNameCRCs() {
  std::array<std::uint32_t, kSQLFieldTypeCount> Out{};
  for (int i = 0; i < kSQLFieldTypeCount; ++i) Out[i] = ConstNameCRC(SQLFieldTypes[i].SqlName);
  return Out;
}

}  // namespace

// Entry i is the hash of SQLFieldTypes[i].SqlName, so both arrays share one index.
const std::array<std::uint32_t, kSQLFieldTypeCount> SQLTypeNameCRCs = MakeNameCRCs();

namespace {

// The first row of the table whose Key column holds K; nullptr when none does.
template <class TKey>
const TSQLFieldType* FirstRowWhere(TKey TSQLFieldType::*Key, TKey K) {
  for (const auto& R : SQLFieldTypes)
    if (R.*Key == K) return &R;
  return nullptr;
}

}  // namespace

// Misses give bftUnknown instead of raising. For aftDouble the FLOAT row answers bftDouble.
TMdbBaseFieldType AdvancedToBaseFieldType(TMdbAdvancedFieldType T) {
  const TSQLFieldType* R = FirstRowWhere(&TSQLFieldType::AdvancedFieldType, T);
  return R ? R->BaseFieldType : bftUnknown;
}

TMdbAdvancedFieldType BaseToAdvancedFieldType(TMdbBaseFieldType T) {
  const TSQLFieldType* R = FirstRowWhere(&TSQLFieldType::BaseFieldType, T);
  return R ? R->AdvancedFieldType : aftUnknown;
}

// The only table lookup here that raises on a miss. The message carries the enum ordinal as
// decimal text, for example ftUnknown.
TMdbAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType T) {
  if (const TSQLFieldType* R = FirstRowWhere(&TSQLFieldType::FieldType, T)) return R->AdvancedFieldType;
  throw EMdbException(EMdbUnknownDataTypeQuoted30289, {IntToStr(static_cast<int>(T))});
}

TFieldType AdvancedFieldTypeToFieldType(TMdbAdvancedFieldType T) {
  const TSQLFieldType* R = FirstRowWhere(&TSQLFieldType::AdvancedFieldType, T);
  return R ? R->FieldType : ftUnknown;
}

AnsiString AdvancedFieldTypeName(TMdbAdvancedFieldType T) {
  const TSQLFieldType* R = FirstRowWhere(&TSQLFieldType::AdvancedFieldType, T);
  return R ? R->SqlName : "Unknown";
}

AnsiString BaseFieldTypeName(TMdbBaseFieldType T) {
  const TSQLFieldType* R = FirstRowWhere(&TSQLFieldType::BaseFieldType, T);
  return R ? R->SqlName : "Unknown";
}

String BaseFieldTypeNameW(TMdbBaseFieldType T) { return Str(BaseFieldTypeName(T)); }

// Only the hash is compared, and the first equal entry wins. "BLOB" appears in four rows, all with
// bftBlob. "TIMESTAMP" gives bftDateTime and "GUID" gives bftChar, because those rows store those
// base types.
TMdbBaseFieldType SQLTypeNameToBaseFieldType(const AnsiString& Name) {
  const std::uint32_t Crc = NameCRC32Ansi(Name, true);
  for (int i = 0; i < kSQLFieldTypeCount; ++i)
    if (SQLTypeNameCRCs[i] == Crc) return SQLFieldTypes[i].BaseFieldType;
  return bftUnknown;
}

// The same lookup as AdvancedFieldTypeName, but a miss gives an empty string rather than
// "Unknown".
AnsiString TypesToTypeName(TMdbAdvancedFieldType AdvancedFieldType) {
  const TSQLFieldType* R = FirstRowWhere(&TSQLFieldType::AdvancedFieldType, AdvancedFieldType);
  return R ? AnsiString(R->SqlName) : AnsiString();
}

bool IsBLOBBaseType(TMdbBaseFieldType T) { return T == bftBlob || T == bftClob || T == bftWideClob; }
bool IsVarcharBaseType(TMdbBaseFieldType T) { return T == bftVarchar || T == bftWideVarchar; }
bool IsVarcharAdvancedType(TMdbAdvancedFieldType T) { return T == aftString || T == aftWideString; }
bool IsCharBaseType(TMdbBaseFieldType T) {
  return T == bftChar || T == bftWideChar || T == bftVarchar || T == bftWideVarchar;
}
bool IsStringAdvancedType(TMdbAdvancedFieldType T) {
  return T == aftChar || T == aftString || T == aftWideChar || T == aftWideString;
}
bool IsWideStringBaseType(TMdbBaseFieldType T) { return T == bftWideChar || T == bftWideVarchar || T == bftWideClob; }
bool IsWideStringAdvancedType(TMdbAdvancedFieldType T) {
  return T == aftWideChar || T == aftWideString || T == aftWideMemo;
}
bool IsBytesAdvancedType(TMdbAdvancedFieldType T) { return T == aftBytes || T == aftVarBytes; }
bool IsByteStringBaseType(TMdbBaseFieldType T) {
  // Holds bftBlob but not bftClob or bftWideClob, so large texts are not byte strings.
  return T == bftBlob || T == bftBytes || T == bftVarBytes || T == bftBFile;
}
bool IsSizedAdvancedType(TMdbAdvancedFieldType T) { return IsStringAdvancedType(T) || IsBytesAdvancedType(T); }
// The eight ordinals from aftAutoInc to aftAutoIncCardinal.
bool IsAutoIncAdvancedType(TMdbAdvancedFieldType T) { return T >= aftAutoInc && T <= aftAutoIncCardinal; }
// The range spans the seven integer types and Single, Double and Extended. bftLogical lies outside
// it, so Boolean is not numeric.
bool IsNumericBaseType(TMdbBaseFieldType T) { return (T >= bftSignedInt8 && T <= bftExtended) || T == bftCurrency; }
bool IsIntegerBaseType(TMdbBaseFieldType T) { return T >= bftSignedInt8 && T <= bftUnsignedInt32; }
bool IsSignedIntegerBaseType(TMdbBaseFieldType T) { return T >= bftSignedInt8 && T <= bftSignedInt64; }

// bftSignedInt64 falls to the default, whose 64-bit range is also its own.
void IntegerBaseTypeRange(TMdbBaseFieldType T, Int64& Lo, Int64& Hi) {
  switch (T) {
    case bftSignedInt8: Lo = INT8_MIN; Hi = INT8_MAX; break;
    case bftSignedInt16: Lo = INT16_MIN; Hi = INT16_MAX; break;
    case bftSignedInt32: Lo = INT32_MIN; Hi = INT32_MAX; break;
    case bftUnsignedInt8: Lo = 0; Hi = UINT8_MAX; break;
    case bftUnsignedInt16: Lo = 0; Hi = UINT16_MAX; break;
    case bftUnsignedInt32: Lo = 0; Hi = UINT32_MAX; break;
    default: Lo = INT64_MIN; Hi = INT64_MAX; break;
  }
}
// Byte 255 negates to -255, which fits Int16. Cardinal 4294967295 needs Int64.
TMdbBaseFieldType NegatedBaseType(TMdbBaseFieldType T) {
  switch (T) {
    case bftUnsignedInt8: return bftSignedInt16;
    case bftUnsignedInt16: return bftSignedInt32;
    case bftUnsignedInt32: return bftSignedInt64;
    default: return T;
  }
}
// The auto-increment unsigned types map to plain signed types; the signed auto-increment types
// stay as they are.
TMdbAdvancedFieldType NegatedAdvancedType(TMdbAdvancedFieldType T) {
  switch (T) {
    case aftByte: case aftAutoIncByte: return aftSmallint;
    case aftWord: case aftAutoIncWord: return aftInteger;
    case aftCardinal: case aftAutoIncCardinal: return aftLargeint;
    default: return T;
  }
}
bool IsFloatBaseType(TMdbBaseFieldType T) { return T >= bftSingle && T <= bftExtended; }
bool IsDateTimeBaseType(TMdbBaseFieldType T) { return T == bftDate || T == bftTime || T == bftDateTime; }
// Ordinals aftChar to aftTimeStamp, which leaves out BYTES, VARBYTES and every BLOB type.
bool IsScalarAdvancedType(TMdbAdvancedFieldType T) { return T >= aftChar && T <= aftTimeStamp; }

// Day 693595 gives 1.0 (1899-12-31). The no-date mark gives 0, so a time alone lands on day zero.
TDateTime MdbDateToDateTime(std::int32_t Date) {
  if (Date == kMdbNoDate) return 0;
  return static_cast<double>(Date) - kMdbDateDelta;
}

std::int32_t DateTimeToMdbDate(TDateTime Value) { return DateTimeToMdbDateTime(Value).Date; }

// Whole days in Time are dropped: 90000000 ms gives 1.0417 - 1 = 0.0417. The no-time mark gives 0.
TDateTime MdbTimeToDateTime(std::int32_t Time) {
  if (Time == kMdbNoTime) return 0;
  const double Days = static_cast<double>(Time) / kMdbMSecsPerDay;
  return Days - std::trunc(Days);
}

// A time keeps no day: any finite moment has a time of day, whatever day number it would need.
std::int32_t DateTimeToMdbTime(TDateTime Value) {
  if (!std::isfinite(Value)) throw ERangeError(String(msg::SRangeError));
  // Unlike TryDateTimeToMdbDateTime, a time that rounds to a full day becomes 0 with no day to
  // carry into. For example, 0.99999999999 gives 0. For -1.25 the fraction's magnitude 0.25 gives
  // 21600000 (06:00).
  const double Time = std::nearbyint(std::fabs(Value - std::trunc(Value)) * kMdbMSecsPerDay);
  return Time >= kMdbMSecsPerDay ? 0 : static_cast<std::int32_t>(Time);
}

// A TDateTime before 1899-12-30 is negative, and its fraction still counts the time of day forward
// from the day's start: -1.25 is 1899-12-29 06:00, not 1899-12-29 18:00. Both directions keep that.
TDateTime MdbDateTimeToDateTime(const TMdbDateTime& Value) {
  // Date 693593 gives -1, and Time 21600000 gives 0.25, so the result is -1 - 0.25 = -1.25. The
  // sign of the day decides whether the time is added or subtracted.
  const TDateTime Day = MdbDateToDateTime(Value.Date);
  const TDateTime Time = std::fabs(MdbTimeToDateTime(Value.Time));
  return Day < 0 ? Day - Time : Day + Time;
}

bool TryDateTimeToMdbDateTime(TDateTime Value, TMdbDateTime& Result) {
  if (!std::isfinite(Value)) return false;
  // trunc moves toward zero, so for -1.25 Day is -1 and the fraction's magnitude is 0.25.
  double Day = std::trunc(Value);
  // nearbyint rounds in the default mode, ties to even; a time that rounds to the day's end is the
  // next day's start.
  double Time = std::nearbyint(std::fabs(Value - Day) * kMdbMSecsPerDay);
  if (Time >= kMdbMSecsPerDay) {
    Day += 1;
    Time = 0;
  }
  Day += kMdbDateDelta;
  // Checked after the day shift, because the shift can push a day number past the Int32 range.
  if (!(Day >= INT32_MIN && Day <= INT32_MAX)) return false;
  Result = {static_cast<std::int32_t>(Day), static_cast<std::int32_t>(Time)};
  return true;
}

TMdbDateTime DateTimeToMdbDateTime(TDateTime Value) {
  TMdbDateTime Result;
  if (!TryDateTimeToMdbDateTime(Value, Result)) throw ERangeError(String(msg::SRangeError));
  return Result;
}

TMdbDateTime DateTimeToMdbDateTimeOrBeyond(TDateTime Value) {
  TMdbDateTime Result;
  if (TryDateTimeToMdbDateTime(Value, Result)) return Result;
  if (std::isnan(Value)) throw ERangeError(String(msg::SRangeError));
  // Infinities reach this point because the Try form refused them. INT32_MIN + 1 is used because
  // INT32_MIN is kMdbNoDate. The time is 0.
  return {Value > 0 ? INT32_MAX : INT32_MIN + 1, 0};
}

std::int32_t StrDataByteLength(const void* Buffer, TMdbAdvancedFieldType AdvancedType, std::int32_t MaxBytes) {
  if (!Buffer) return 0;
  const auto* P = static_cast<const Byte*>(Buffer);
  if (!IsWideStringAdvancedType(AdvancedType)) {
    // Every posted text goes through here: the library's scans beat a byte loop.
    if (MaxBytes < 0) return static_cast<std::int32_t>(std::strlen(reinterpret_cast<const char*>(P)));
    // memchr reads no more than MaxBytes bytes; without a zero byte the length is MaxBytes.
    const void* End = std::memchr(P, 0, static_cast<std::size_t>(MaxBytes));
    return End != nullptr ? static_cast<std::int32_t>(static_cast<const Byte*>(End) - P) : MaxBytes;
  }
  std::int32_t N = 0;  // bytes
  while ((MaxBytes < 0 || N + 1 < MaxBytes) && (P[N] != 0 || P[N + 1] != 0)) N += 2;
  return N;
}

std::int32_t GetBaseTypeDataSize(TMdbBaseFieldType DataType, std::int32_t Size) {
  switch (DataType) {
    case bftChar:
    case bftVarchar:
      // Size + 1 leaves room for the terminator, so 10 characters need 11 bytes. INT32_MAX would
      // overflow the addition.
      if (Size == INT32_MAX) throw EIntOverflow(String(msg::SIntOverflow));
      return Size + 1;
    case bftWideChar:
    case bftWideVarchar:
      // (Size + 1) * 2 bytes, so 10 units need 22. The largest size accepted is 1073741822, which
      // gives 2147483646.
      if (Size >= INT32_MAX / 2) throw EIntOverflow(String(msg::SIntOverflow));
      return (Size + 1) * 2;
    case bftSignedInt8:
    case bftUnsignedInt8:
      return 1;
    case bftSignedInt16:
    case bftUnsignedInt16:
    case bftLogical:
      return 2;
    case bftSignedInt32:
    case bftUnsignedInt32:
    case bftSingle:
    case bftDate:
    case bftTime:
      return 4;
    case bftSignedInt64:
    case bftDouble:
    case bftDateTime:
    // Large objects take a fixed 8 bytes in the record, whatever their length.
    case bftBlob:
    case bftClob:
    case bftWideClob:
    case bftCurrency:
      return 8;
    case bftExtended:
      return 10;
    case bftBytes:
    case bftVarBytes:
      // The declared size with no terminator. bftBFile has no case and raises below.
      return Size;
    default:
      throw EMdbException(EMdbUnknownDataTypeQuoted30050, {BaseFieldTypeNameW(DataType)});
  }
}

void CopyValueToNewMemory(TMdbBaseFieldType DataType, const void* Data, void*& Buffer, std::int32_t& BufferSize) {
  // Set before anything can fail, so each path out of the function leaves Buffer either nil or a
  // block of BufferSize bytes.
  Buffer = nullptr;
  try {
    switch (DataType) {
      case bftChar:
      case bftVarchar: {
        const auto N = static_cast<std::int32_t>(std::strlen(static_cast<const char*>(Data)));
        // An empty text takes no block at all, rather than a block holding only the terminator.
        if (N == 0) {
          BufferSize = 0;
          return;
        }
        BufferSize = GetBaseTypeDataSize(DataType, N);
        Buffer = MdbMemoryManager->AllocMem(BufferSize);
        // Copies the N bytes of text into the block of N + 1 bytes sized above.
        std::memcpy(Buffer, Data, static_cast<std::size_t>(N));
        return;
      }
      case bftWideChar:
      case bftWideVarchar: {
        const auto N = static_cast<std::int32_t>(std::char_traits<char16_t>::length(static_cast<const char16_t*>(Data)));
        if (N == 0) {
          BufferSize = 0;
          return;
        }
        BufferSize = GetBaseTypeDataSize(DataType, N);
        Buffer = MdbMemoryManager->AllocMem(BufferSize);
        std::memcpy(Buffer, Data, static_cast<std::size_t>(N) * 2);
        return;
      }
      default:
        // A length of 0 sizes every fixed type. For bftBytes and bftVarBytes it gives 0, so a
        // zero-byte block is requested and zero bytes are copied.
        BufferSize = GetBaseTypeDataSize(DataType, 0);
        Buffer = MdbMemoryManager->GetMem(BufferSize);
        std::memcpy(Buffer, Data, static_cast<std::size_t>(BufferSize));
        return;
    }
  } catch (const Exception&) {
    // When no block was taken yet, nothing is rethrown and the function returns with Buffer nil.
    if (Buffer) {
      MdbMemoryManager->FreeAndNilMem(Buffer);
      throw EMdbException(EMdbCannotCopyData);
    }
    // Before a block exists the failure is not reported: the caller sees a nil Buffer.
  } catch (const std::bad_alloc&) {
    // An allocation failure raises in both cases, and any block already taken is freed first.
    if (Buffer) MdbMemoryManager->FreeAndNilMem(Buffer);
    throw EMdbException(EMdbCannotCopyData);
  }
}
