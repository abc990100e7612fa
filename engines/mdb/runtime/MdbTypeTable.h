// The engine's type tables: one table of 59 rows ties the SQL type names of the language, the column
// types (TMdbAdvancedFieldType), the storage types (TMdbBaseFieldType) and the platform's field types
// (TFieldType) together. Several rows share a type or even a name; every lookup scans from the first
// row and takes the first match, so the row order is part of the behaviour and must not be changed.
//
// The same unit holds the type predicates, the conversions between the engine's date and time
// encodings (day number with 0001-01-01 as day 1, milliseconds since midnight) and the platform's
// TDateTime, the storage size of a base type and the copy of a value into a new engine buffer.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbTypes.h"
#include "platform/db/FieldTypes.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/String.h"

// Its message texts are in MdbConst.h with the runtime's others.

struct TSQLFieldType {
  const char* SqlName;
  TMdbAdvancedFieldType AdvancedFieldType;
  TMdbBaseFieldType BaseFieldType;
  TFieldType FieldType;
};

inline constexpr int kSQLFieldTypeCount = 59;
// Row i of the table is SQLFieldTypes[i - 1].
extern const std::array<TSQLFieldType, kSQLFieldTypeCount> SQLFieldTypes;
// NameCRC32Ansi(SqlName, True) of each row; the names are upper-case ASCII, so the hashes are fixed
// at compile time and need no start-up step.
extern const std::array<std::uint32_t, kSQLFieldTypeCount> SQLTypeNameCRCs;

TMdbBaseFieldType AdvancedToBaseFieldType(TMdbAdvancedFieldType T);
TMdbAdvancedFieldType BaseToAdvancedFieldType(TMdbBaseFieldType T);
// Raises EMdbException 30289 "Unknown DataType: '%s'" (the ordinal) for a platform type without a row.
TMdbAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType T);
TFieldType AdvancedFieldTypeToFieldType(TMdbAdvancedFieldType T);
AnsiString AdvancedFieldTypeName(TMdbAdvancedFieldType T);
AnsiString BaseFieldTypeName(TMdbBaseFieldType T);
// The same name as UTF-16, for messages.
String BaseFieldTypeNameW(TMdbBaseFieldType T);
TMdbBaseFieldType SQLTypeNameToBaseFieldType(const AnsiString& Name);
// The SQL name of the first row with that column type; empty when none.
AnsiString TypesToTypeName(TMdbAdvancedFieldType AdvancedFieldType);

// ---- predicates ------------------------------------------------------------------------------------
bool IsBLOBBaseType(TMdbBaseFieldType T);
// Inline: every record field read asks it.
inline bool IsBLOBAdvancedType(TMdbAdvancedFieldType T) {
  return T == aftBlob || T == aftGraphic || T == aftMemo || T == aftFormattedMemo || T == aftWideMemo;
}
bool IsVarcharBaseType(TMdbBaseFieldType T);
bool IsVarcharAdvancedType(TMdbAdvancedFieldType T);
// Inline: every operator and every text join asks it of its operands, row by row. The four character
// types stand side by side.
static_assert(bftWideChar == bftChar + 1 && bftVarchar == bftChar + 2 && bftWideVarchar == bftChar + 3);
inline bool IsStringBaseType(TMdbBaseFieldType T) {
  return (T >= bftChar && T <= bftWideVarchar) || T == bftClob || T == bftWideClob;
}
bool IsStringAdvancedType(TMdbAdvancedFieldType T);
bool IsWideStringBaseType(TMdbBaseFieldType T);
bool IsWideStringAdvancedType(TMdbAdvancedFieldType T);
bool IsBytesAdvancedType(TMdbAdvancedFieldType T);
// The byte strings (BLOB and GRAPHIC, BYTES, VARBYTES, and the file reference): values without an
// order, which no value meets, not even one of their own kind.
bool IsByteStringBaseType(TMdbBaseFieldType T);
// The types whose columns are declared with a size (the four character types, BYTES and VARBYTES):
// the size is part of the type. Every other type takes none.
bool IsSizedAdvancedType(TMdbAdvancedFieldType T);
bool IsAutoIncAdvancedType(TMdbAdvancedFieldType T);
bool IsNumericBaseType(TMdbBaseFieldType T);
bool IsIntegerBaseType(TMdbBaseFieldType T);
bool IsDateTimeBaseType(TMdbBaseFieldType T);
bool IsScalarAdvancedType(TMdbAdvancedFieldType T);
// bftChar, bftWideChar, bftVarchar, bftWideVarchar (no CLOB).
bool IsCharBaseType(TMdbBaseFieldType T);
bool IsFloatBaseType(TMdbBaseFieldType T);
bool IsSignedIntegerBaseType(TMdbBaseFieldType T);
// The values an integer type holds; any other type gives the whole 64-bit range.
void IntegerBaseTypeRange(TMdbBaseFieldType T, Int64& Lo, Int64& Hi);
// The type of an unsigned integer's negation: the next wider signed type, which holds every negated
// value (Byte: Smallint, Word: Integer, Cardinal: 64-bit). Any other type is its own.
TMdbBaseFieldType NegatedBaseType(TMdbBaseFieldType T);
TMdbAdvancedFieldType NegatedAdvancedType(TMdbAdvancedFieldType T);

// ---- dates and times -------------------------------------------------------------------------------
inline constexpr std::int32_t kMdbMSecsPerDay = 86400000;
// The one pair of conversions between the engine's {day number, milliseconds} and the platform's
// TDateTime (days since 1899-12-30, the fraction the time of day; before 1899-12-30 the value is
// negative and its fraction still counts forward from the day's start). The others below are parts
// of these two.
TDateTime MdbDateTimeToDateTime(const TMdbDateTime& Value);
// The time of day rounded to the millisecond (ties to even); a time that rounds to the day's end is
// the next day's start. Raises ERangeError for a value that is not finite or whose day number does
// not fit an Int32; the Try form answers false for it instead.
TMdbDateTime DateTimeToMdbDateTime(TDateTime Value);
bool TryDateTimeToMdbDateTime(TDateTime Value, TMdbDateTime& Result);
// DateTimeToMdbDateTime of a moment that may lie past every Int32 day number: such a day is held as
// the last day number on its side (the no-date mark excepted), beyond the calendar still and in its
// place in the order of days, so that it meets what any day no calendar holds meets (a key finds no
// row, a range bound lies past every row, a date column refuses it) instead of the range error. A
// value of no number (NaN) still raises it.
TMdbDateTime DateTimeToMdbDateTimeOrBeyond(TDateTime Value);
TDateTime MdbDateToDateTime(std::int32_t Date);
std::int32_t DateTimeToMdbDate(TDateTime Value);
TDateTime MdbTimeToDateTime(std::int32_t Time);
// The time of day of any finite moment, as DateTimeToMdbDateTime rounds it; ERangeError for a value
// that is not finite.
std::int32_t DateTimeToMdbTime(TDateTime Value);
// The day numbers a calendar holds (0001-01-01 to 9999-12-31) and the milliseconds of a day.
inline constexpr std::int32_t kMdbFirstDay = 1;
inline constexpr std::int32_t kMdbLastDay = 3652059;
inline bool IsMdbDay(Int64 Day) { return Day >= kMdbFirstDay && Day <= kMdbLastDay; }
inline bool IsMdbTimeOfDay(Int64 Time) { return Time >= 0 && Time < kMdbMSecsPerDay; }
// The moment a date-time stands for: a date without its time is at its midnight, a time without its
// date lies on the platform's day zero (1899-12-30), as TDateTime reads both. A DATE, a TIME and a
// DATETIME that meet are compared, hashed and converted as their moments, so that a half left empty
// never reads as the number its marker is (the no-time -1 sorted a date before its own midnight).
inline TMdbDateTime MdbMoment(TMdbDateTime Value) {
  if (Value.Date == kMdbNoDate) Value.Date = kMdbDateDelta;
  if (Value.Time == kMdbNoTime) Value.Time = 0;
  return Value;
}

// Bytes before the terminator of a zero-terminated value; wide column types count 16-bit units (and
// return twice their number). Reads at most MaxBytes bytes when MaxBytes >= 0, so a buffer that holds
// no terminator is never overrun. A nil buffer gives 0.
std::int32_t StrDataByteLength(const void* Buffer, TMdbAdvancedFieldType AdvancedType, std::int32_t MaxBytes = -1);

// ---- storage sizes and copies ----------------------------------------------------------------------
// Raises 30050 "Unknown DataType: '%s'" for types without a storage form; EIntOverflow when the size
// for a length does not fit an Int32.
std::int32_t GetBaseTypeDataSize(TMdbBaseFieldType DataType, std::int32_t Size);
// Copies the value at Data into a new memory-manager block. For the character types Data is a
// zero-terminated text of the type's width and an empty text gives no block (Buffer nil, size 0).
// Fixed types copy their storage size. A failure after the block was taken raises 30054; a type
// without a size (or of size 0) leaves Buffer nil without raising, so callers check Buffer.
void CopyValueToNewMemory(TMdbBaseFieldType DataType, const void* Data, void*& Buffer, std::int32_t& BufferSize);
