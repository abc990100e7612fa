/*
 * Stores typed field values in fixed-width row blocks and converts them between types on read.
 * Each TIdField owns a slot at a fixed offset in a row: a blob slot is a 4-byte handle into the
 * store's TBlobTable, with handle 0 meaning null; any other slot is one has-value byte followed by
 * FieldDataSize bytes. TIdRecordStore accepts fields only while it holds no rows, lays them out in
 * the order added, and rebuilds its row pool on each addition. Rows come from that pool, are kept
 * in order in FRecords, and carry a 32-bit bookmark in their header. The getters read raw bytes
 * through BlockBytes and return zero, empty or Null when a conversion fails instead of raising.
 */
#include "engines/fieldlist/IdRecordStore.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "engines/fieldlist/IdConvert.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/Collation.h"
#include "platform/sys/Unaligned.h"

using sys::LoadUnaligned;

// ---- field types ----------------------------------------------------------------------------------------

bool IsSupportedFieldType(int DataType) {
  // Codes from String to TypedBinary are accepted as one range; every later code must be listed by
  // name to be accepted.
  return (DataType >= idft::String && DataType <= idft::TypedBinary) || DataType == idft::WideString ||
         DataType == idft::Largeint || DataType == idft::Guid || DataType == idft::TimeStamp ||
         DataType == idft::FMTBcd || DataType == idft::WideMemo || DataType == idft::Shortint ||
         DataType == idft::Byte || DataType == idft::Extended;
}

bool IsBlobType(int DataType) {
  // Fields of these types hold a 4-byte handle in the row, and the value bytes live in the blob
  // table.
  return (DataType >= idft::Blob && DataType <= idft::TypedBinary) || DataType == idft::WideMemo;
}

bool IsWideType(int DataType) { return DataType == idft::WideString || DataType == idft::WideMemo; }

bool IsTextType(int DataType) {
  return DataType == idft::String || DataType == idft::WideString || DataType == idft::Guid;
}

// Returns the value bytes after the has-value byte; 0 means the slot holds no inline value, as for
// blobs and unknown types.
int FieldDataSize(int DataType, int Size) {
  switch (DataType) {
    case idft::String:
    // Size characters plus one terminator byte, so a String of Size 10 takes 11 bytes; a
    // WideString of Size 10 takes (10 + 1) * 2 = 22.
    case idft::Guid: return Size + 1;
    case idft::WideString: return (Size + 1) * 2;
    case idft::Smallint:
    case idft::Word:
    case idft::Boolean: return 2;
    case idft::Integer:
    case idft::Date:
    case idft::Time:
    case idft::AutoInc: return 4;
    case idft::Float:
    case idft::Currency:
    case idft::DateTime:
    case idft::Largeint: return 8;
    case idft::BCD:
    case idft::FMTBcd: return static_cast<int>(sizeof(TBcd));
    case idft::Bytes: return Size;
    case idft::VarBytes: return Size + 2;
    case idft::TimeStamp: return static_cast<int>(sizeof(TSQLTimeStamp));
    case idft::Shortint:
    case idft::Byte: return 1;
    case idft::Extended: return 10;
    default: return 0;
  }
}

// ---- text and date helpers ------------------------------------------------------------------------------

String BytesToText(int DataType, std::span<const Byte> Bytes) {
  // Wide bytes are copied as whole UTF-16 units, so an odd last byte is dropped (5 bytes give 2
  // units), and the text stops at the first zero unit.
  if (Bytes.empty()) return {};
  if (IsWideType(DataType)) {
    const std::size_t units = Bytes.size() / 2;
    String s(units, u'\0');
    std::memcpy(s.data(), Bytes.data(), units * 2);
    const std::size_t zero = s.find(u'\0');
    if (zero != String::npos) s.resize(zero);
    return s;
  }
  // Narrow bytes are cut at the first zero byte and then converted from the ANSI code page.
  std::string_view bytes(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
  const std::size_t zero = bytes.find('\0');
  if (zero != std::string_view::npos) bytes = bytes.substr(0, zero);
  return sys::AnsiToUtf16(bytes);
}

// Appends no terminator; wide text is the raw UTF-16 units at 2 bytes each.
TBytes TextToBytes(int DataType, std::u16string_view Text) {
  if (IsWideType(DataType)) {
    TBytes b(Text.size() * 2);
    if (!Text.empty()) std::memcpy(b.data(), Text.data(), b.size());
    return b;
  }
  const std::string s = sys::Utf16ToAnsi(Text);
  return TBytes(s.begin(), s.end());
}

TDateTime BytesToDateTime(int DataType, std::span<const Byte> Bytes) {
  if (Bytes.empty()) return 0;
  Byte b[8] = {};
  // Copies into a zeroed 8-byte buffer, so an input shorter than the type needs reads as
  // zero-padded. Date reads an int32 day number, Time reads int32 milliseconds, and any other type
  // reads a double. Any failed conversion gives 0.
  std::memcpy(b, Bytes.data(), std::min<std::size_t>(8, Bytes.size()));
  TDateTime result = 0;
  if (DataType == idft::Date) {
    std::int32_t day;
    std::memcpy(&day, b, 4);
    if (!idconv::TryNativeDateToDateTime(day, result)) return 0;
  } else if (DataType == idft::Time) {
    std::int32_t ms;
    std::memcpy(&ms, b, 4);
    if (!idconv::TryNativeTimeToDateTime(ms, result)) return 0;
  } else {
    double msecs;
    std::memcpy(&msecs, b, 8);
    if (!idconv::TryNativeDateTimeToDateTime(msecs, result)) return 0;
  }
  return result;
}

// ---- TIdField -------------------------------------------------------------------------------------------

namespace {

bool IsIntegerType(int t) {
  return t == idft::Smallint || t == idft::Integer || t == idft::Word || t == idft::AutoInc ||
         t == idft::Shortint || t == idft::Byte;
}
bool IsDateType(int t) {
  return t == idft::Date || t == idft::Time || t == idft::DateTime || t == idft::TimeStamp;
}
bool IsBcdType(int t) { return t == idft::BCD || t == idft::FMTBcd; }

// The first four value bytes as std::int32_t, zero bytes added when the value is shorter; the signed small
// types keep their sign.
std::int32_t IntegerOf(int type, const Byte* value, int dataSize) {
  // Word takes the default branch and is zero-extended, so the bytes FF FF read as 65535 for Word
  // but as -1 for Smallint.
  switch (type) {
    case idft::Smallint: return LoadUnaligned<std::int16_t>(value);
    case idft::Shortint: return static_cast<std::int8_t>(value[0]);
    default: {
      Byte b[4] = {};
      std::memcpy(b, value, std::min(4, dataSize));
      return LoadUnaligned<std::int32_t>(b);
    }
  }
}

TSQLTimeStamp ZeroStamp() { return TSQLTimeStamp{}; }

// A NaN difference gives 0, so a NaN compares equal to anything.
int Sign(double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }
// Uses only operator<, so NaN values compare equal; strings compare by code unit.
template <class T>
int Compare3(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// OffSet counts from the start of the block, so it already includes the row header.
TIdField::TIdField(TIdRecordStore* Store, int DataType, int Size, int OffSet, bool IsVirtual)
    : FStore(Store),
      FDataType(DataType),
      FSize(Size),
      FDataSize(FieldDataSize(DataType, Size)),
      FOffSet(OffSet),
      FIsBlob(IsBlobType(DataType)),
      FIsVirtual(IsVirtual) {}

// A missing row (nullptr) counts as null, and so does a zero blob handle or a zero has-value byte.
bool TIdField::BlockIsNull(const Byte* Block) const {
  if (Block == nullptr) return true;
  if (FIsBlob) return LoadUnaligned<std::uint32_t>(Block + FOffSet) == 0;
  return Block[FOffSet] == 0;
}

// A fixed value returns the whole FDataSize span, terminator and padding included, which is why
// the text readers cut at the first zero.
std::span<const Byte> TIdField::BlockBytes(const Byte* Block) const {
  if (BlockIsNull(Block)) return {};
  if (FIsBlob) return FStore->Blobs().Bytes(LoadUnaligned<std::uint32_t>(Block + FOffSet));
  return {Block + FOffSet + 1, static_cast<std::size_t>(FDataSize)};
}

// A blob field gives its 4-byte handle, not its contents, and Bytes is resized to hold it. A fixed
// value is copied only when Bytes is already long enough, and Bytes keeps its size.
bool TIdField::GetRecordData(const Byte* Block, TBytes& Bytes) const {
  if (BlockIsNull(Block)) return false;
  if (FIsBlob) {
    Bytes.assign(Block + FOffSet, Block + FOffSet + kBlobSlotSize);
    return true;
  }
  // A destination too short for the value cannot hold it: saying "copied" would hand back garbage.
  if (Bytes.size() < static_cast<std::size_t>(FDataSize)) return false;
  std::memcpy(Bytes.data(), Block + FOffSet + 1, FDataSize);
  return true;
}

bool TIdField::GetRecordData(const Byte* Block, void* Dest, std::size_t DestSize) const {
  if (BlockIsNull(Block)) return false;
  // A null Dest only asks whether a value is present.
  if (Dest == nullptr) return true;
  const std::size_t need = FIsBlob ? kBlobSlotSize : static_cast<std::size_t>(FDataSize);
  if (DestSize < need) return false;
  std::memcpy(Dest, Block + FOffSet + (FIsBlob ? 0 : 1), need);
  return true;
}

void TIdField::SetRecordData(Byte* Block, const Byte* Data, std::size_t Length) const {
  if (Block == nullptr) return;
  Byte* slot = Block + FOffSet;
  if (FIsBlob) {
    TBlobTable& blobs = FStore->Blobs();
    const auto old = LoadUnaligned<std::uint32_t>(slot);
    // The new handle is added before the old one is released, so Data may point into the old
    // blob's bytes. A Length of 0 stores handle 0, which is null.
    const std::uint32_t h = Length == 0 ? 0 : blobs.Add(Data, Length);
    std::memcpy(slot, &h, 4);
    blobs.Release(old);
    return;
  }
  if (Length == 0) {
    slot[0] = 0;  // the old value bytes stay; only the has-value byte says null
    return;
  }
  slot[0] = 1;
  // Longer input is truncated to FDataSize and shorter input is zero-filled. A String of Size 5 (6
  // bytes) given 3 bytes keeps those 3 and zeroes the other 3.
  const std::size_t n = std::min<std::size_t>(Length, FDataSize);
  std::memcpy(slot + 1, Data, n);
  if (n < static_cast<std::size_t>(FDataSize)) std::memset(slot + 1 + n, 0, FDataSize - n);
}

// An index outside 0..Count()-1 gives nullptr, which every getter treats as null.
const Byte* TIdField::Row(int AIndex) const {
  return (AIndex < 0 || AIndex >= FStore->Count()) ? nullptr : FStore->Row(AIndex);
}

const Byte* TIdField::GetDataPointer(int AIndex) const {
  const std::span<const Byte> b = BlockBytes(Row(AIndex));
  return b.empty() ? nullptr : b.data();
}

bool TIdField::GetIsNull(int AIndex) const { return BlockIsNull(Row(AIndex)); }

// Out must hold N bytes. At most FDataSize bytes are copied, so a 3-byte Bytes value read into 8
// bytes fills only the first 3.
void TIdField::PaddedValue(const Byte* Value, Byte* Out, int N) const {
  std::memset(Out, 0, N);
  std::memcpy(Out, Value, std::min(N, FDataSize));
}

TBytes TIdField::GetAsBytes(int AIndex) const {
  const std::span<const Byte> b = BlockBytes(Row(AIndex));
  if (b.empty()) return {};
  // Text makes a round trip through a String, so the result stops at the terminator. For example,
  // "ab" in a 6-byte slot gives 2 bytes.
  if (IsTextType(FDataType)) return TextToBytes(FDataType, BytesToText(FDataType, b));
  return TBytes(b.begin(), b.end());
}

String TIdField::GetAsString(int AIndex) const {
  const std::span<const Byte> b = BlockBytes(Row(AIndex));
  if (b.empty()) return {};
  const int t = FDataType;
  // Memo and WideMemo are blobs, and their bytes are decoded as text the same way as inline
  // strings.
  if (IsTextType(t) || t == idft::Memo || t == idft::WideMemo) return BytesToText(t, b);
  if (IsIntegerType(t) || t == idft::Boolean) return IntToStr(GetAsInteger(AIndex));
  if (t == idft::Float || t == idft::Currency || t == idft::Extended) return idconv::FloatToText(GetAsFloat(AIndex));
  if (IsBcdType(t)) return idconv::CurrencyToText(GetAsCurrency(AIndex));
  if (t == idft::Largeint) return IntToStr(LoadUnaligned<Int64>(b.data()));
  String text;
  switch (t) {
    case idft::Date: return idconv::TryFormatDate(GetAsDateTime(AIndex), text) ? text : String();
    case idft::Time: return idconv::TryFormatTime(GetAsDateTime(AIndex), text) ? text : String();
    case idft::DateTime:
    case idft::TimeStamp: return idconv::TryFormatDateTime(GetAsDateTime(AIndex), text) ? text : String();
    case idft::Bytes:
    case idft::VarBytes: {
      // Every byte of the slot is shown as uppercase hex, so {0x1F, 0xA0} gives "0x1FA0". A
      // VarBytes value includes its two extra bytes.
      static constexpr char16_t kHex[] = u"0123456789ABCDEF";
      text = u"0x";
      for (Byte v : b) {
        text.push_back(kHex[v >> 4]);
        text.push_back(kHex[v & 15]);
      }
      return text;
    }
    default: return {};
  }
}

int TIdField::GetAsInteger(int AIndex) const {
  const std::span<const Byte> b = BlockBytes(Row(AIndex));
  if (b.empty()) return 0;
  const int t = FDataType;
  if (IsTextType(t)) {
    int v;
    return TryStrToInt(BytesToText(t, b), v) ? v : 0;
  }
  // Time gives its raw milliseconds since midnight, and Bytes or VarBytes give their first four
  // bytes.
  if (IsIntegerType(t) || t == idft::Time || t == idft::Bytes || t == idft::VarBytes)
    return IntegerOf(t, b.data(), FDataSize);
  if (t == idft::Boolean) return LoadUnaligned<std::uint16_t>(b.data()) != 0 ? 1 : 0;
  if (t == idft::Float || t == idft::Currency || t == idft::Extended || IsBcdType(t)) {
    Currency c;
    if (IsBcdType(t)) {
      if (!idconv::TryBcdToCurrency(LoadUnaligned<TBcd>(b.data()), c)) return 0;
    } else if (!idconv::TryDoubleToCurrency(GetAsFloat(AIndex), c)) {
      return 0;
    }
    // Integer division truncates toward zero, so -2.7 gives -2; a whole part outside the int range
    // gives 0.
    const Int64 whole = c.Scaled / Currency::kScale;
    return (whole < std::numeric_limits<int>::min() || whole > std::numeric_limits<int>::max()) ? 0
                                                                                               : static_cast<int>(whole);
  }
  if (t == idft::Date || t == idft::DateTime || t == idft::TimeStamp) {
    // A date gives its whole day number, and a value out of int range gives 0.
    const double d = std::trunc(GetAsDateTime(AIndex));
    return (d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) ? 0 : static_cast<int>(d);
  }
  // Keeps only the low 32 bits: 0x100000005 gives 5 and 0xFFFFFFFF gives -1.
  if (t == idft::Largeint) return static_cast<int>(static_cast<std::uint32_t>(LoadUnaligned<Int64>(b.data())));
  return 0;
}

Int64 TIdField::GetAsLargeInt(int AIndex) const {
  const std::span<const Byte> b = BlockBytes(Row(AIndex));
  if (b.empty()) return 0;
  const int t = FDataType;
  if (IsTextType(t)) {
    Int64 v;
    return TryStrToInt64(BytesToText(t, b), v) ? v : 0;
  }
  // Date gives its truncated day number and Time its milliseconds, both through GetAsInteger.
  if (IsIntegerType(t) || t == idft::Boolean || t == idft::Date || t == idft::Time) return GetAsInteger(AIndex);
  if (t == idft::Float || t == idft::Currency || t == idft::Extended || IsBcdType(t)) {
    const double d = std::trunc(GetAsFloat(AIndex));
    // The bound sits just under 2^63, so the cast below cannot overflow; NaN and infinities give
    // 0.
    if (!std::isfinite(d) || d < -9.2233720368547e18 || d > 9.2233720368547e18) return 0;
    return static_cast<Int64>(d);
  }
  // Gives the bit pattern of the double, not a count of days or milliseconds.
  if (t == idft::DateTime || t == idft::TimeStamp) return std::bit_cast<Int64>(GetAsDateTime(AIndex));
  // Reads the first 8 bytes, zero-padded when the field is shorter.
  if (t == idft::Bytes || t == idft::VarBytes || t == idft::Largeint) {
    Byte v[8];
    PaddedValue(b.data(), v, 8);
    return LoadUnaligned<Int64>(v);
  }
  return 0;
}

double TIdField::GetAsFloat(int AIndex) const {
  const std::span<const Byte> b = BlockBytes(Row(AIndex));
  if (b.empty()) return 0;
  const int t = FDataType;
  if (IsTextType(t)) {
    double v;
    return idconv::TryTextToFloat(BytesToText(t, b), v) ? v : 0;
  }
  if (IsIntegerType(t) || t == idft::Boolean) return GetAsInteger(AIndex);
  // Currency fields hold a double here, 8 bytes per FieldDataSize; Bytes and VarBytes have their
  // first 8 bytes taken as a double's bits.
  if (t == idft::Float || t == idft::Currency || t == idft::Bytes || t == idft::VarBytes) {
    Byte v[8];
    PaddedValue(b.data(), v, 8);
    const double d = LoadUnaligned<double>(v);
    return std::isfinite(d) ? d : 0;
  }
  if (IsBcdType(t)) return GetAsCurrency(AIndex).ToDouble();
  if (IsDateType(t)) return GetAsDateTime(AIndex);
  if (t == idft::Largeint) return static_cast<double>(LoadUnaligned<Int64>(b.data()));
  // The 10-byte value is narrowed to a double; a result that is not finite gives 0.
  if (t == idft::Extended) {
    const double d = idconv::ExtendedToDouble(b.data());
    return std::isfinite(d) ? d : 0;
  }
  return 0;
}

// Only Bytes, VarBytes and Extended are read as a 10-byte extended value; every other type falls
// back to GetAsFloat and its double precision.
double TIdField::GetAsExtended(int AIndex) const {
  const int t = FDataType;
  if (t == idft::Bytes || t == idft::VarBytes || t == idft::Extended) {
    const std::span<const Byte> b = BlockBytes(Row(AIndex));
    if (b.empty()) return 0;
    Byte v[10];
    PaddedValue(b.data(), v, 10);
    const double d = idconv::ExtendedToDouble(v);
    return std::isfinite(d) ? d : 0;
  }
  return GetAsFloat(AIndex);
}

// A default Currency is returned for null and for every failed conversion.
Currency TIdField::GetAsCurrency(int AIndex) const {
  const std::span<const Byte> b = BlockBytes(Row(AIndex));
  Currency c;
  if (b.empty()) return c;
  const int t = FDataType;
  if (IsTextType(t)) return idconv::TryTextToCurrency(BytesToText(t, b), c) ? c : Currency();
  if (IsIntegerType(t) || t == idft::Boolean) return Currency::FromScaled(Int64(GetAsInteger(AIndex)) * Currency::kScale);
  if (IsBcdType(t)) return idconv::TryBcdToCurrency(LoadUnaligned<TBcd>(b.data()), c) ? c : Currency();
  if (t == idft::Largeint) {
    const Int64 v = LoadUnaligned<Int64>(b.data());
    // The limit keeps v * kScale from overflowing; any Largeint beyond it gives a zero Currency.
    const Int64 limit = std::numeric_limits<Int64>::max() / Currency::kScale;
    return (v > limit || v < -limit) ? Currency() : Currency::FromScaled(v * Currency::kScale);
  }
  // The remaining types (Float, Currency, dates, Bytes, VarBytes and Extended) go through a
  // double.
  const double d = t == idft::Extended ? GetAsExtended(AIndex) : GetAsFloat(AIndex);
  return idconv::TryDoubleToCurrency(d, c) ? c : Currency();
}

bool TIdField::GetAsBoolean(int AIndex) const {
  const std::span<const Byte> b = BlockBytes(Row(AIndex));
  if (b.empty()) return false;
  const int t = FDataType;
  if (IsTextType(t)) {
    const String s = BytesToText(t, b);
    // Empty or all-space text is false.
    if (std::all_of(s.begin(), s.end(), [](char16_t c) { return c == u' '; })) return false;
    // Only "0", "F" and "False" (case ignored) are false; any other text, "no" included, is true.
    return !(s == u"0" || SameText(s, u"F") || SameText(s, u"False"));
  }
  if (IsIntegerType(t)) return GetAsInteger(AIndex) != 0;
  if (t == idft::Boolean) return LoadUnaligned<std::uint16_t>(b.data()) != 0;
  if (IsBcdType(t)) return GetAsCurrency(AIndex).Scaled != 0;
  if (t == idft::Largeint) return LoadUnaligned<Int64>(b.data()) != 0;
  if (t == idft::Extended) return GetAsExtended(AIndex) != 0;
  // A date or time is true whenever its numeric value is nonzero.
  if (t == idft::Float || t == idft::Currency || IsDateType(t) || t == idft::Bytes || t == idft::VarBytes)
    return GetAsFloat(AIndex) != 0;
  return false;
}

TDateTime TIdField::GetAsDateTime(int AIndex) const {
  const std::span<const Byte> b = BlockBytes(Row(AIndex));
  if (b.empty()) return 0;
  const int t = FDataType;
  if (IsTextType(t)) {
    const String s = BytesToText(t, b);
    TDateTime d;
    return idconv::TryTextToDateTime(s, d) ? d : 0;
  }
  switch (t) {
    case idft::Smallint:
    case idft::Integer:
    case idft::Word:
    case idft::AutoInc:
    case idft::Largeint: return static_cast<double>(GetAsInteger(AIndex) & 0xFFFF);
    case idft::Float:
    case idft::Currency:
    case idft::BCD:
    case idft::FMTBcd:
    case idft::Bytes:
    case idft::VarBytes:
    case idft::Extended: return GetAsFloat(AIndex);
    case idft::Date:
    case idft::Time:
    case idft::DateTime: return BytesToDateTime(t, b);
    // The stamp is decoded by GetAsSQLTimeStamp and then converted; a stamp that fails to convert
    // gives 0.
    case idft::TimeStamp: {
      TDateTime d;
      return TrySQLTimeStampToDateTime(GetAsSQLTimeStamp(AIndex), d) ? d : 0;
    }
    default: return 0;
  }
}

TSQLTimeStamp TIdField::GetAsSQLTimeStamp(int AIndex) const {
  const std::span<const Byte> b = BlockBytes(Row(AIndex));
  if (b.empty()) return ZeroStamp();
  const int t = FDataType;
  TSQLTimeStamp stamp;
  // These types are copied raw into a zeroed 16-byte buffer, with no check that the stamp is
  // valid.
  if (t == idft::Bytes || t == idft::VarBytes || t == idft::TimeStamp) {
    Byte v[16];
    PaddedValue(b.data(), v, 16);
    return LoadUnaligned<TSQLTimeStamp>(v);
  }
  if (IsTextType(t)) {
    const String s = BytesToText(t, b);
    TDateTime d;
    if (!idconv::TryTextToDateTime(s, d)) return ZeroStamp();
    return idconv::TryDateTimeToSQLTimeStamp(d, stamp) ? stamp : ZeroStamp();
  }
  return idconv::TryDateTimeToSQLTimeStamp(GetAsDateTime(AIndex), stamp) ? stamp : ZeroStamp();
}

// Null is tested first, so every branch below has a non-empty span to read.
Variant TIdField::GetAsVariant(int AIndex) const {
  const TIdField& F = *this;
  if (F.GetIsNull(AIndex)) return Null();
  const std::span<const Byte> b = F.BlockBytes(Row(AIndex));
  // Copies sizeof(v) bytes from the value's start, which fixes the width each case reads.
  auto load = [&b](auto v) {
    std::memcpy(&v, b.data(), sizeof v);
    return v;
  };
  // Any Exception raised by a conversion becomes Null rather than reaching the caller.
  try {
    if (F.IsBlob()) return VarFromBytes(b.data(), b.size());
    switch (F.DataType()) {
      case idft::String:
      case idft::WideString:
      case idft::Guid: return Variant(F.GetAsString(AIndex));
      case idft::Smallint: return Variant(load(std::int16_t{}));
      case idft::Integer:
      case idft::AutoInc: return Variant(load(std::int32_t{}));
      case idft::Word: return Variant(load(std::uint16_t{}));
      case idft::Boolean: return Variant(load(std::uint16_t{}) != 0);
      case idft::Float:
      case idft::Currency: return Variant(load(double{}));
      case idft::BCD:
      case idft::FMTBcd: return Variant(F.GetAsCurrency(AIndex));
      case idft::Date:
      case idft::Time:
      case idft::DateTime:
      case idft::TimeStamp: return VarFromDateTime(F.GetAsDateTime(AIndex));
      case idft::Bytes:
      case idft::VarBytes: return VarFromBytes(b.data(), b.size());
      case idft::Largeint: return Variant(static_cast<long long>(load(Int64{})));
      case idft::Shortint: return Variant(load(static_cast<signed char>(0)));
      case idft::Byte: return Variant(load(static_cast<unsigned char>(0)));
      case idft::Extended: return Variant(F.GetAsExtended(AIndex));
      default: return Null();
    }
  } catch (const Exception&) {
    return Null();
  }
}

int TIdField::CompareData(std::span<const Byte> A, std::span<const Byte> B, bool CaseInsensitive) const {
  // An empty span (null) sorts before any value, and two nulls are equal.
  if (A.empty() || B.empty()) return A.empty() ? (B.empty() ? 0 : -1) : 1;
  const int t = FDataType;
  if (IsTextType(t)) {
    String a = BytesToText(t, A);
    String b = BytesToText(t, B);
    if (CaseInsensitive) {
      sys::LowerCaseInPlace(a.data(), a.size());
      sys::LowerCaseInPlace(b.data(), b.size());
    }
    // Results 1, 2 and 3 become -1, 0 and 1; a result of 0 falls back to code-unit order.
    const int r = sys::CompareStringW(sys::LOCALE_USER_DEFAULT, 0, a, b);
    return r == 0 ? Compare3(a, b) : r - 2;
  }
  // Zeroed 16-byte copies let short spans read as zero-padded for the fixed-width loads below.
  Byte a[16] = {}, b[16] = {};
  std::memcpy(a, A.data(), std::min<std::size_t>(A.size(), 16));
  std::memcpy(b, B.data(), std::min<std::size_t>(B.size(), 16));
  switch (t) {
    case idft::Smallint:
    case idft::Integer:
    case idft::Word:
    case idft::AutoInc:
    case idft::Shortint:
    case idft::Byte: return Compare3(IntegerOf(t, a, FDataSize), IntegerOf(t, b, FDataSize));
    // Only the first byte of the Boolean value is compared.
    case idft::Boolean: return Compare3(a[0] != 0, b[0] != 0);
    case idft::Float:
    // Compared through the sign of the difference, so a NaN on either side compares equal.
    case idft::Currency: return Sign(LoadUnaligned<double>(a) - LoadUnaligned<double>(b));
    case idft::BCD:
    case idft::FMTBcd: {
      Currency ca, cb;
      TBcd ba{}, bb{};
      std::memcpy(&ba, A.data(), std::min(A.size(), sizeof(TBcd)));
      std::memcpy(&bb, B.data(), std::min(B.size(), sizeof(TBcd)));
      // A BCD value that cannot be converted compares as zero.
      if (!idconv::TryBcdToCurrency(ba, ca)) ca = Currency();
      if (!idconv::TryBcdToCurrency(bb, cb)) cb = Currency();
      return Compare3(ca.Scaled, cb.Scaled);
    }
    case idft::Date:
    case idft::Time:
    case idft::DateTime: return Compare3(BytesToDateTime(t, A), BytesToDateTime(t, B));
    case idft::TimeStamp: {
      TDateTime da = 0, db = 0;
      if (!TrySQLTimeStampToDateTime(LoadUnaligned<TSQLTimeStamp>(a), da)) da = 0;
      if (!TrySQLTimeStampToDateTime(LoadUnaligned<TSQLTimeStamp>(b), db)) db = 0;
      return Compare3(da, db);
    }
    case idft::Bytes:
    case idft::VarBytes: {
      // Unsigned byte order over FDataSize bytes; a shorter span counts as zero-padded.
      for (int k = 0; k < FDataSize; ++k) {
        const int x = k < static_cast<int>(A.size()) ? A[k] : 0;
        const int y = k < static_cast<int>(B.size()) ? B[k] : 0;
        if (x != y) return x < y ? -1 : 1;
      }
      return 0;
    }
    case idft::Largeint: return Compare3(LoadUnaligned<Int64>(a), LoadUnaligned<Int64>(b));
    case idft::Extended: return Compare3(idconv::ExtendedToDouble(a), idconv::ExtendedToDouble(b));
    default: return 0;
  }
}

// ---- TIdRecordStore -------------------------------------------------------------------------------------

namespace {
// Rows per slab: slabs of about 2 MB, so a load of a million rows maps a few hundred of them; a small
// table touches only the pages its rows use.
constexpr std::uint32_t kMaxRowsPerSlab = 1u << 16;
constexpr std::size_t kSlabBytes = std::size_t{2} << 20;
// Every pool row is BlockSize bytes, header included.
std::unique_ptr<TRowPool> NewPool(int BlockSize, sys::TPageReserve* Reserve) {
  return std::make_unique<TRowPool>(static_cast<std::size_t>(BlockSize), kMaxRowsPerSlab, kSlabBytes, Reserve);
}
}  // namespace

// The first pool holds headers only; each AddField replaces it.
TIdRecordStore::TIdRecordStore(TBlobTable& Blobs, sys::TPageReserve* Reserve)
    : FBlobs(Blobs), FReserve(Reserve), FPool(NewPool(kRowHeaderSize, Reserve)) {}

// Releases the blob handles of the held rows before the pool goes away.
TIdRecordStore::~TIdRecordStore() { ClearRecords(); }

TIdField* TIdRecordStore::AddField(int DataType, int Size, bool IsVirtual) {
  if (!IsSupportedFieldType(DataType))
    throw EDatabaseError(Format(u"Unsupported field type: %d", {DataType}));
  // The pool is rebuilt below for the new row width, which would discard every row it holds.
  if (Count() > 0) throw EDatabaseError(std::string_view("Cannot change the layout of a store that holds rows"));
  // A blob takes kBlobSlotSize bytes; any other field takes 1 + FieldDataSize, so a String of Size
  // 20 takes 22.
  const int slot = IsBlobType(DataType) ? kBlobSlotSize : 1 + FieldDataSize(DataType, Size);
  // Checked before any member changes, so a refused field leaves the layout as it was.
  if (Size < 0 || FieldDataSize(DataType, Size) < 0 || FRecordSize + slot > kMaxRecordSize)
    throw EDatabaseError(Format(u"Record size exceeds %d bytes", {kMaxRecordSize}));
  // Fields are placed one after another, following the header, in the order they are added.
  auto f = std::make_unique<TIdField>(this, DataType, Size, kRowHeaderSize + FRecordSize, IsVirtual);
  FRecordSize += slot;
  TIdField* raw = f.get();
  FIdFields.push_back(std::move(f));
  if (raw->IsBlob()) FBlobFields.push_back(raw);
  // Virtual autoinc fields are filled with each row's bookmark in NewStoredRecord and
  // CopyRecordDataKeepAutoInc.
  if (IsVirtual && DataType == idft::AutoInc) FVirtualAutoIncFields.push_back(raw);
  // Dropping the old pool loses nothing, because Count() was checked to be zero.
  FPool = NewPool(BlockSize(), FReserve);
  return raw;
}

// Two stores with equal record sizes still differ if any field's type, size, offset or virtual
// flag differs at the same position.
bool TIdRecordStore::SameLayout(const TIdRecordStore& Other) const {
  if (FRecordSize != Other.FRecordSize || FIdFields.size() != Other.FIdFields.size()) return false;
  for (std::size_t i = 0; i < FIdFields.size(); ++i) {
    const TIdField& a = *FIdFields[i];
    const TIdField& b = *Other.FIdFields[i];
    if (a.DataType() != b.DataType() || a.DataSize() != b.DataSize() || a.OffSet() != b.OffSet() ||
        a.IsVirtual() != b.IsVirtual())
      return false;
  }
  return true;
}

// The block lives outside the pool and starts zeroed, with every field null and bookmark 0. It
// must be given back through FreeRecordBlock so its blob handles are released.
Byte* TIdRecordStore::AllocRecordBlock() const {
  return static_cast<Byte*>(std::calloc(static_cast<std::size_t>(BlockSize()), 1));
}

void TIdRecordStore::ReleaseBlobs(Byte* Block) const {
  for (const TIdField* f : FBlobFields) {
    std::uint32_t h;
    std::memcpy(&h, Block + f->OffSet(), 4);
    // The handle is zeroed before Release, so a second call on the same block releases nothing.
    if (h != 0) {
      const std::uint32_t zero = 0;
      std::memcpy(Block + f->OffSet(), &zero, 4);
      FBlobs.Release(h);
    }
  }
}

// Takes the pointer by reference and sets it to nullptr, so freeing twice is harmless.
void TIdRecordStore::FreeRecordBlock(Byte*& Block) const {
  if (Block == nullptr) return;
  ReleaseBlobs(Block);
  std::free(Block);
  Block = nullptr;
}

void TIdRecordStore::CopyRecordData(const Byte* Source, Byte* Dest) const {
  if (Source == nullptr || Dest == nullptr || Source == Dest) return;
  // The header is not copied, so Dest keeps its own bookmark.
  if (FBlobFields.empty()) {
    std::memcpy(Dest + kRowHeaderSize, Source + kRowHeaderSize, FRecordSize);
    return;
  }
  // Blob slots: take the source's handle (one more holder) before letting go of ours, so a shared
  // blob is never freed in between.
  for (const TIdField* f : FBlobFields) {
    std::uint32_t src, dst;
    std::memcpy(&src, Source + f->OffSet(), 4);
    std::memcpy(&dst, Dest + f->OffSet(), 4);
    // A shared handle already counts this row as a holder, so its count is left alone.
    if (src == dst) continue;
    FBlobs.AddRef(src);
    FBlobs.Release(dst);
  }
  // This overwrites Dest's handles with the source's, for which AddRef was called above.
  std::memcpy(Dest + kRowHeaderSize, Source + kRowHeaderSize, FRecordSize);
}

// Copies the values, then gives each virtual autoinc slot Dest's own bookmark instead of the
// source's number.
void TIdRecordStore::CopyRecordDataKeepAutoInc(const Byte* Source, Byte* Dest) const {
  CopyRecordData(Source, Dest);
  if (Dest == nullptr) return;
  const std::int32_t bookmark = BookmarkOf(Dest);
  for (const TIdField* f : FVirtualAutoIncFields) {
    Byte* slot = Dest + f->OffSet();
    slot[0] = 1;
    std::memcpy(slot + 1, &bookmark, 4);
  }
}

// The header is kept; blob handles are released before the memset zeroes them and sets every field
// to null.
void TIdRecordStore::InitRecord(Byte* Block) const {
  if (Block == nullptr) return;
  ReleaseBlobs(Block);
  std::memset(Block + kRowHeaderSize, 0, FRecordSize);
}

// The bookmark is the first 4 bytes of the block.
std::int32_t TIdRecordStore::BookmarkOf(const Byte* Block) { return LoadUnaligned<std::int32_t>(Block); }
void TIdRecordStore::SetBookmarkOf(Byte* Block, std::int32_t Bookmark) { std::memcpy(Block, &Bookmark, 4); }

// An Index that is negative or at least Count() appends the row, so -1 always appends.
Byte* TIdRecordStore::NewStoredRecord(int Index) {
  const TRowPool::Id id = FPool->Alloc();
  Byte* row = FPool->At(id);
  const int count = Count();
  try {
    // If the insert throws, the slot goes back to the pool before the exception passes on.
    FRecords.Insert(static_cast<std::size_t>(Index < 0 || Index >= count ? count : Index), id);
  } catch (...) {
    FPool->Free(id);
    throw;
  }
  // Bookmarks count up from 1 and are not reused until a clear resets the counter.
  SetBookmarkOf(row, ++FLastBookmark);
  for (const TIdField* f : FVirtualAutoIncFields) {
    Byte* slot = row + f->OffSet();
    slot[0] = 1;
    std::memcpy(slot + 1, &FLastBookmark, 4);
  }
  return row;
}

// The id leaves the order list first; then its blobs are released and its slot returns to the
// pool.
void TIdRecordStore::DeleteRow(int Index) {
  const TRowPool::Id id = FRecords.Remove(static_cast<std::size_t>(Index));
  ReleaseBlobs(FPool->At(id));
  FPool->Free(id);
}

// Blob handles are released row by row, and only when blob fields exist.
void TIdRecordStore::ClearRecords() {
  if (!FBlobFields.empty()) {
    for (int i = 0, n = Count(); i < n; ++i) ReleaseBlobs(Row(i));
  }
  FRecords.Clear();
  FPool->Clear();
  FLastBookmark = 0;
}

// Empties the blob table in one call instead of releasing each row's handles.
void TIdRecordStore::ClearRecordsAndBlobTable() {
  FBlobs.Clear();
  FRecords.Clear();
  FPool->Clear();
  FLastBookmark = 0;
}

// A negative Near is treated as 0; a bookmark that is not found gives -1.
int TIdRecordStore::FindBookmark(std::int32_t Bookmark, int Near) const {
  const std::size_t found = FindNear(FRecords.Count(), static_cast<std::size_t>(std::max(Near, 0)),
                                     [&](std::size_t I) { return BookmarkOf(FPool->At(FRecords[I])) == Bookmark; });
  return found == kNotFound ? -1 : static_cast<int>(found);
}

// Handles in the adopted rows only have meaning in the same blob table, so both stores must share
// it and have the same layout.
void TIdRecordStore::AdoptRows(TIdRecordStore& Other) {
  if (&Other.FBlobs != &FBlobs || !SameLayout(Other))
    throw EDatabaseError(std::string_view("Cannot adopt rows of another layout"));
  // This store's rows are cleared first, so the swap hands Other an empty order list and pool.
  ClearRecords();
  std::swap(FRecords, Other.FRecords);
  std::swap(FPool, Other.FPool);
  // The counter is carried over so that new rows do not repeat the bookmarks of adopted ones.
  FLastBookmark = Other.FLastBookmark;
  Other.FLastBookmark = 0;
}
