// TMdbVariant: the one typed, nullable value of the Mdb database. Field values read from records,
// constants and intermediate results of SQL expressions, parameters, defaults and the operands of
// every comparison, operator and SQL function are instances of it. Its bytes live in one buffer of the
// engine's memory manager, in the storage form of its TMdbBaseFieldType, which is also the form a
// record buffer holds the field in:
//
//   bftChar, bftVarchar            8-bit characters (system code page), then one zero byte
//   bftWideChar, bftWideVarchar    UTF-16 units, then one zero unit
//   integers                       1, 2, 4 or 8 bytes little-endian
//   bftSingle / bftDouble          IEEE 754, 4 / 8 bytes
//   bftExtended                    10 bytes, the x87 80-bit layout (platform/rtl Extended.h)
//   bftDate, bftTime               Int32 day number (0001-01-01 = 1) / milliseconds since midnight
//   bftDateTime                    TMdbDateTime {Date, Time}
//   bftBlob, bftClob, bftWideClob  the bytes, then one terminator (a zero byte; a zero unit for
//                                  bftWideClob) that a column written with the value does not store
//   bftLogical                     16-bit Boolean, True written as 0xFFFF
//   bftCurrency                    the amount as a double
//   bftBytes, bftVarBytes          raw bytes
//
// Stream form (SaveToStream / LoadFromStream), part of the table stream through defaults and CHECK
// bounds:
//
//   offset  size      field
//   0       1         DataType ordinal
//   1       1         null flag: 0 present, 0xFF null (any non-zero byte reads as null)
//   2       4         DataSize, Int32 (present values only)
//   6       DataSize  the storage bytes (present values only)
//
// A value is null, present and owning its buffer, or present and linked to a buffer it does not own
// (another value's, a record buffer). A linked value must not outlive what it points at.
//
// The value's operations are split by concern: MdbVariant.cpp (model, stream form, accessors,
// assignment), MdbConvert.cpp (result types, conversion matrix, Cast), MdbCompare.cpp (comparison and
// hashing), MdbOperators.cpp (arithmetic, bitwise and Boolean operators).
#pragma once

#include <cstdint>

#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbTypes.h"
#include "platform/classes/Classes.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/Variant.h"

class TStream;

inline constexpr std::uint32_t kMdbNullHash = 0x73B58EAF;
inline constexpr std::uint32_t kMdbHashSeed = 0xDE3C6A08;
inline constexpr std::int32_t kMdbHashByteSumLimit = 10;
// Stream form: type byte, null byte, Int32 size.
inline constexpr std::int32_t kMdbValueHeaderSize = 6;
inline constexpr Byte kMdbNullByte = 0xFF;
// The whole numbers MONEY holds: its range is -922337203685477.5808 to 922337203685477.5807 (an Int64 of
// ten-thousandths).
inline constexpr Int64 kMdbMoneyMaxUnits = INT64_MAX / 10000;
inline constexpr Int64 kMdbMoneyMinUnits = -kMdbMoneyMaxUnits;
// The double an exact MONEY amount (an operator's result, a sum, a parsed text) is kept as: the nearest
// that reads back as a MONEY amount, but never on or beyond a whole number the amount does not reach.
// Past 2^53 ten-thousandths a double is coarser than the amount's last digits, and its nearest may be
// the next whole number (0.0001 - 922337203685477 is -922337203685476.9999, whose nearest double is
// -922337203685477): so kept, every conversion to an integer (truncation toward zero) and every
// comparison with a whole number answers as the exact amount does.
double MdbMoneyDouble(Currency Amount);

// ---- result types and the conversion matrix --------------------------------------------------------
TMdbBaseFieldType CommonBaseFieldType(TMdbBaseFieldType TypeA, TMdbBaseFieldType TypeB);
TMdbAdvancedFieldType CommonAdvancedFieldType(TMdbAdvancedFieldType TypeA, TMdbAdvancedFieldType TypeB);
// True when the matrix has the pair.
bool CanConvertData(TMdbBaseFieldType SourceType, TMdbBaseFieldType DestType);
// Converts SourceSize storage bytes of SourceType into a new engine buffer in DestType's storage form;
// the caller owns the result. Text sources are read up to their terminator but never past
// SourceSize. 30052 for a pair outside the matrix or an empty result, 30051 for any failure inside.
void* ConvertData(const void* Source, std::int32_t SourceSize, TMdbBaseFieldType SourceType, TMdbBaseFieldType DestType,
                  std::int32_t& DestSize);
void* ConvertDataBuffer(const void* Source, std::int32_t SourceSize, TMdbBaseFieldType SourceType,
                        TMdbBaseFieldType DestType);
// A date, time or date-time Value (converted from type From) must hold what a calendar holds: a day
// from 0001-01-01 to 9999-12-31, a time of day. Any other day number or millisecond count (one a
// number converts to, one date arithmetic reaches) would fail every read of a row or a CAST's result;
// 30051 for it. Other types pass.
class TMdbVariant;
void CheckCalendarValue(const TMdbVariant& Value, TMdbBaseFieldType From);
// The same check of a value in its storage form, as a record's slot holds it: Data is a value of type
// Type (bftDate: an Int32 day number, bftTime: Int32 milliseconds, bftDateTime: a TMdbDateTime whose
// time may be the no-time mark). Every write into a date column ends in it, whatever form the value
// came in. Other types pass without Data being read.
void CheckCalendarData(TMdbBaseFieldType Type, const void* Data, TMdbBaseFieldType From);
// The platform's Moment (a TDateTime handed as a value of type From: a TDateTime's own is bftDateTime,
// a number's its own) in the engine's form for a value of Kind (bftDate, bftTime or bftDateTime): a
// date keeps its day, a date-time its day and time of day, rounded as DateTimeToMdbDateTime rounds
// them, a time its time of day alone, which every finite moment has. A moment whose day no calendar
// holds (before 0001-01-01, after 9999-12-31, past every Int32 day number) for a date kind, or one of
// no number, is refused here with 30051 naming From and Kind, never with the conversion's range
// error: every door where a TDateTime enters the engine as a date or time (a field's setter, a query's
// parameter) takes it through this, so that one moment meets one refusal at all of them.
TMdbDateTime CalendarMoment(TDateTime Moment, TMdbBaseFieldType Kind, TMdbBaseFieldType From);
// Casts Value into the type of a result it becomes (CAST, CASE, COALESCE, ISNULL, a set operation's
// column, a function's result), and refuses (30051) a date, time or date-time there that no calendar
// holds: a number is any count of days or milliseconds as an operand of date arithmetic, but shown
// as a date it must be one.
void CastAsResult(TMdbVariant& Value, TMdbBaseFieldType NewType);
// True when A - B of values of these types is the number of days between two dates (an INTEGER), not a
// day of the calendar: both are dates, date-times or texts read as dates, and they meet in DATE. A
// number on either side is a count of days, and the difference a date.
bool IsDayDifference(TMdbBaseFieldType A, TMdbBaseFieldType B);
// Whether a value of type From reads as type As: its own type, text of the same width, or a pair of
// the conversion matrix. Every read of a value in another type (an accessor, a cast, an operator's
// common type, a function's argument, a column's writer) converts through the matrix, so a pair this
// refuses fails whatever the value: with RefuseReading's 30052, as ConvertData raises it.
bool CanReadAs(TMdbBaseFieldType From, TMdbBaseFieldType As);
[[noreturn]] void RefuseReading(TMdbBaseFieldType From, TMdbBaseFieldType As);
// The operations of values whose result type and refusal the types of their operands decide.
// RoundPlaces and TruncatePlaces are ROUND and TRUNCATE with a number of places, RandomBelow RANDOM
// with a range (its one operand); RunningSum and RunningProduct CUMSUM's and CUMPROD's totals; Join the
// text two values make where "+" meets a text (the text both are read in, wide where either is).
enum class TMdbValueOp {
  Add, Sub, Mul, Div, And, Or, Xor, Shl, Shr, Not, Negate, Abs, Sign, Sqr, Ceiling, Floor, Mod, Power,
  Round, RoundPlaces, Truncate, TruncatePlaces, Random, RandomBelow, Hex,
  Exp, Log, Log10, Cos, Sin, Acos, Asin, Atan, Atan2, Cot, Tan, Sqrt, Degrees, Radians, DateAdd,
  RunningSum, RunningProduct, Join
};
// The type of the value Op leaves over a present value of type A (and a present second operand of
// type B where Op takes one; bftUnknown where it has none or a NULL literal stands there), or Op's
// refusal of them, raised as the operation raises it whatever the values are: an operand of a type it
// takes no value of, one it reads in a type the conversion matrix does not reach. bftUnknown where Op
// leaves nothing but NULL for them (MOD of a text), and where A is unknown. The operations raise their
// refusals through this, so the type pass, which asks it before any row, and the rows cannot
// disagree. Two operands with no common type are the cast's refusal (30052), which the type pass
// names first.
TMdbBaseFieldType ValueOperationType(TMdbValueOp Op, TMdbBaseFieldType A, TMdbBaseFieldType B = bftUnknown);
// True when both are 8-bit character types (CLOB included) or both wide ones.
bool IsSameStringWidth(TMdbBaseFieldType TypeA, TMdbBaseFieldType TypeB);

// Owns one block of the memory manager until Release; frees it on scope exit.
class TMdbBufferOwner {
 public:
  TMdbBufferOwner() = default;
  explicit TMdbBufferOwner(void* Buffer) : FPtr(Buffer) {}
  ~TMdbBufferOwner() { Reset(); }
  TMdbBufferOwner(const TMdbBufferOwner&) = delete;
  TMdbBufferOwner& operator=(const TMdbBufferOwner&) = delete;
  Byte* Get() const { return static_cast<Byte*>(FPtr); }
  void* Release() {
    void* P = FPtr;
    FPtr = nullptr;
    return P;
  }
  void Reset(void* Buffer = nullptr) noexcept;

 private:
  void* FPtr = nullptr;
};

class TMdbVariant : public TObject {
  VELLUM_CLASS(TMdbVariant)
 public:
  explicit TMdbVariant(TMdbBaseFieldType DataType = bftUnknown);
  ~TMdbVariant() override;

  // ---- state ---------------------------------------------------------------------------------------
  TMdbBaseFieldType DataType() const { return FDataType; }
  // A null value is retyped (cleared when it holds a buffer); a present one is cast, and cleared to
  // the new type when the cast fails.
  void SetDataType(TMdbBaseFieldType NewType);
  TMdbAdvancedFieldType AdvDataType() const { return BaseToAdvancedFieldType(FDataType); }
  std::int32_t DataSize() const { return FDataSize; }
  Byte* PData() const { return FPData; }
  bool IsDataLinked() const { return FIsDataLinked; }
  bool IsBlob() const { return FIsBLOB; }
  bool IsNull() const { return FIsNull || FPData == nullptr; }
  std::int32_t MaxStrLen() const { return FMaxStrLen; }
  void SetMaxStrLen(std::int32_t Value) { FMaxStrLen = Value; }

  void Clear(TMdbBaseFieldType DataType);
  void SetNull(TMdbBaseFieldType DataType = bftUnknown);
  void SetDataSize(std::int32_t NewSize);
  void InternalSetBuffer(void* Buffer, std::int32_t BufferSize);
  void SetData(const void* Buffer, std::int32_t Size, TMdbBaseFieldType DataType, bool CopyDataFlag, bool NotLinkedBuffer);
  bool CopyDataToAddress(void* Buffer, std::int32_t MaxSize) const;

  bool IsNumericDataType() const { return IsNumericBaseType(FDataType); }
  bool IsIntegerDataType() const { return IsIntegerBaseType(FDataType); }
  bool IsStringDataType() const { return IsStringBaseType(FDataType); }
  bool IsWideStringDataType() const { return IsWideStringBaseType(FDataType); }
  bool IsDateTimeDataType() const { return IsDateTimeBaseType(FDataType); }
  std::int32_t StrLen() const;
  void ConvertWideStringToAnsiStringIfNotUnicode();

  // ---- stream form and assignment ------------------------------------------------------------------
  virtual void LoadFromStream(TStream* Stream);
  virtual void SaveToStream(TStream* Stream) const;
  virtual void Assign(const TMdbVariant* Source, bool CopyDataFlag, bool AssignName);

  // ---- typed accessors -----------------------------------------------------------------------------
  std::int8_t AsShortint() const;
  void SetAsShortint(std::int8_t V);
  std::int16_t AsSmallint() const;
  void SetAsSmallint(std::int16_t V);
  std::int32_t AsInteger() const;
  void SetAsInteger(std::int32_t V);
  Int64 AsInt64() const;
  void SetAsInt64(Int64 V);
  Byte AsByte() const;
  void SetAsByte(Byte V);
  Word AsWord() const;
  void SetAsWord(Word V);
  Cardinal AsCardinal() const;
  void SetAsCardinal(Cardinal V);
  Cardinal AsLongWord() const { return AsCardinal(); }
  void SetAsLongWord(Cardinal V) { SetAsCardinal(V); }
  float AsSingle() const;
  void SetAsSingle(float V);
  double AsDouble() const;
  void SetAsDouble(double V);
  // The 10-byte value read through the platform's software extended (nearest double).
  double AsExtended() const;
  void SetAsExtended(double V);
  AnsiString AsString() const;
  void SetAsString(std::string_view V);
  // Writes Text (up to its first NUL) over this value's own block when the value holds a one-byte text
  // of that very length (a kept statement's values keep their lengths from run to run, and a new block
  // costs the memory manager's lock twice); false, changing nothing, otherwise: NULL, empty, another
  // length or type, a BLOB, a block linked from elsewhere, or a length limit that could cut it.
  bool OverwriteText(std::string_view Text);
  String AsWideString() const;
  void SetAsWideString(std::u16string_view V);
  std::int32_t AsMdbDate() const;
  void SetAsMdbDate(std::int32_t V);
  std::int32_t AsMdbTime() const;
  void SetAsMdbTime(std::int32_t V);
  TMdbDateTime AsMdbDateTime() const;
  void SetAsMdbDateTime(const TMdbDateTime& V);
  TDateTime AsTDate() const { return MdbDateToDateTime(AsMdbDate()); }
  void SetAsTDate(TDateTime V) { SetAsMdbDate(DateTimeToMdbDate(V)); }
  TDateTime AsTTime() const { return MdbTimeToDateTime(AsMdbTime()); }
  void SetAsTTime(TDateTime V) { SetAsMdbTime(DateTimeToMdbTime(V)); }
  TDateTime AsTDateTime() const { return MdbDateTimeToDateTime(AsMdbDateTime()); }
  void SetAsTDateTime(TDateTime V) { SetAsMdbDateTime(DateTimeToMdbDateTime(V)); }
  bool AsBoolean() const;
  void SetAsBoolean(bool V);
  bool AsLogical() const { return AsBoolean(); }
  void SetAsLogical(bool V) { SetAsBoolean(V); }
  double AsCurrency() const;
  void SetAsCurrency(double V);
  Variant AsVariant() const;
  void SetAsVariant(const Variant& V);
  // A binary value (bftBytes, as a byte array Variant gives it) made the engine's BLOB value: its
  // bytes and the one terminator every BLOB value carries, so that it converts as a BLOB column's
  // value does (into a text column, its text). Any other value is left as it is.
  void BytesToBlob();

  // ---- conversion ----------------------------------------------------------------------------------
  // Converts in place; on failure the value is unchanged.
  void Cast(TMdbBaseFieldType NewDataType);

  // ---- comparison and hashing ----------------------------------------------------------------------
  TMdbCompareResult Compare(const TMdbVariant* Value, bool TrueFalseNullLogic, bool CaseInsensitive, bool PartialKey) const;
  TMdbCompareResult CompareMemoAndAnsiString(bool ReverseResult, const TMdbVariant* Str, bool TrueFalseNullLogic,
                                             bool CaseInsensitive, bool PartialKey) const;
  std::uint32_t GetBinaryHash() const;

  // ---- operators (the left operand is overwritten) -------------------------------------------------
  void InvertValue();
  void Add(const TMdbVariant* Value);
  void Sub(const TMdbVariant* Value);
  void Mul(const TMdbVariant* Value);
  void Division(const TMdbVariant* Value);
  void ModData(TMdbVariant* Value);
  void AndData(const TMdbVariant* Value);
  void OrData(const TMdbVariant* Value);
  void NotData();
  void ShlData(const TMdbVariant* Value);
  void ShrData(const TMdbVariant* Value);
  void XorData(const TMdbVariant* Value);

  // ---- SQL functions (the result replaces the value) -----------------------------------------------
  void AbsData();
  void CeilingData();
  void FloorData();
  void SignData();
  void PowerData(TMdbVariant* Value);
  void RandomData(TMdbVariant* Value);
  void RoundData(TMdbVariant* Value);
  void TruncateData(TMdbVariant* Value);
  void HexData(TMdbHexStringFormat Format);
  // Neither raises: a failure leaves a null value of type bftUnknown.
  void DateAdd(TMdbDatePart DatePart, std::int32_t Number);
  void DateDiff(TMdbDatePart DatePart, TMdbVariant* StartDate, TMdbVariant* EndDate);
  void ExpData();
  void LogData(const TMdbVariant* Base);
  void Log10Data();
  void CosData();
  void SinData();
  void AcosData();
  void AsinData();
  void AtanData();
  void Atan2Data(const TMdbVariant* YCoord);
  void CotData();
  void TanData();
  void SqrtData();
  void DegreesData();
  void RadiansData();
  void SqrData();
  void PiData();

 protected:
  friend class TMdbOperatorFrame;
  friend class TMdbFunctionFrame;
  // The shared typed getter and setter: Bytes / Size hold the accessor's value in SourceType's form.
  void InternalSetValue(TMdbBaseFieldType SourceType, const void* Bytes, std::int32_t Size);
  void InternalGetValue(TMdbBaseFieldType RequestedType, void* Result, std::int32_t ResultSize) const;
  void DropBuffer();
  void TakeBuffer(void* Buffer, std::int32_t Size);
  // Storage bytes as text of the value's width: bounded by FDataSize, ended at the first terminator.
  std::int32_t TextUnits() const;

  TMdbBaseFieldType FDataType = bftUnknown;
  bool FIsNull = true;
  std::int32_t FDataSize = 0;
  Byte* FPData = nullptr;
  bool FIsDataLinked = false;
  std::int32_t FMaxStrLen = 0;
  bool FIsBLOB = false;
};
