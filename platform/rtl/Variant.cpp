/*
 * A tagged value type: FType names the kind, and a union holds small values in place. Texts, SQL
 * timestamps and BCD values sit in reference-counted boxes shared by copies, while each array is
 * one ArrayData owned by a single Variant and deep-copied with it. The free functions reach the
 * representation through VariantAccess. Most As accessors and VarAsType first turn away sources
 * that cannot become a scalar, then go through one helper per target kind (IntegerOf, NumberOf,
 * CurrencyOf and the rest), which raises a cast or overflow error. Comparison and arithmetic map
 * each operand to a NumClass and compute in the higher class of the two; arrays have one dimension
 * and a lock count.
 */
#include "platform/rtl/Variant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/rtl/Format.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/VariantText.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/Collation.h"

namespace variant_detail {
// One dimension. Byte arrays keep their bytes contiguous so VarArrayLock can hand them out as a buffer;
// every other element type is held as Variants already cast to the element type.
struct ArrayData {
  // Index of the first element; an index becomes a slot as index - Low, so a 1-based array of
  // three answers to 1, 2 and 3.
  int Low = 0;
  TVarType ElemType = varVariant;
  // Raised by VarArrayLock and lowered by VarArrayUnlock; VarArrayRedim refuses while it is above
  // zero, and a copied array starts again from zero.
  int LockCount = 0;
  // Only one of the two vectors is in use, chosen by ElemType: Bytes for varByte, Items for every
  // other element type; Count reads whichever is live.
  std::vector<Byte> Bytes;
  std::vector<Variant> Items;

  int Count() const { return static_cast<int>(ElemType == varByte ? Bytes.size() : Items.size()); }
};
}  // namespace variant_detail

using variant_detail::ArrayData;
using variant_detail::Box;
using variant_detail::BoxBase;

// The private door to a Variant's representation for the free functions of this file.
class VariantAccess {
 public:
  // Wraps value in a new heap box held by the Variant; Release deletes the box when the last
  // Variant sharing it lets go.
  template <typename T>
  static Variant MakeBox(TVarType type, T value) {
    Variant v;
    v.FBox = new Box<T>(std::move(value));
    v.FType = type;
    return v;
  }
  // Reads a box with no check of FType. The caller must already know the Variant holds a Box<T>,
  // as the VType switches and Expect calls before each use ensure.
  template <typename T>
  static const T& Boxed(const Variant& v) {
    return static_cast<const Box<T>*>(v.FBox)->Value;
  }
  // Takes ownership from the unique_ptr and sets the type code to varArray combined with the
  // element type, so a byte array reports varArray | varByte, the code VarIsByteArray and
  // VarToBytes test.
  static Variant MakeArray(std::unique_ptr<ArrayData> data) {
    Variant v;
    v.FArray = data.release();
    v.FType = static_cast<TVarType>(varArray | v.FArray->ElemType);
    return v;
  }
  static const ArrayData& Array(const Variant& v) { return *v.FArray; }
  static ArrayData& MutableArray(Variant& v) { return *v.FArray; }
  // The Raw readers return a union member as it lies, whatever FType says; every caller chooses
  // the reader from a switch or test on VType.
  static Int64 RawInt(const Variant& v) { return v.FInt64; }
  static UInt64 RawUInt(const Variant& v) { return v.FUInt64; }
  static double RawDouble(const Variant& v) { return v.FDouble; }
  static float RawSingle(const Variant& v) { return v.FSingle; }
  static bool RawBool(const Variant& v) { return v.FBoolean; }
  // The 64 bits go into FInt64 unchanged; Null and error codes are made this way, an error code
  // sign-extended from 32 bits.
  static Variant MakeRaw(TVarType type, Int64 bits) {
    Variant v;
    v.FType = type;
    v.FInt64 = bits;
    return v;
  }
  static Variant MakeDouble(TVarType type, double d) {
    Variant v;
    v.FType = type;
    v.FDouble = d;
    return v;
  }
  static Variant MakePointer(TVarType type, void* p) {
    Variant v;
    v.FType = type;
    v.FPointer = p;
    return v;
  }
};

using VA = VariantAccess;

namespace {

// ---- kinds ------------------------------------------------------------------------------------------

bool IsText(TVarType t) { return t == varOleStr || t == varUString || t == varString; }
// varString holds 8-bit text in an AnsiString box, so only these two codes can be read as String
// through WideOf.
bool IsWideText(TVarType t) { return t == varOleStr || t == varUString; }
bool IsIntegerKind(TVarType t) {
  switch (t) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64: case varUInt64:
      return true;
    default:
      return false;
  }
}
// The element types an array may hold.
bool IsArrayElementType(TVarType t) {
  // Empty, Null, Dispatch, Unknown, the SQL timestamps and FMTBcd are not among them, so
  // VarArrayCreate and the array casts of VarAsType reject them.
  return IsIntegerKind(t) || t == varSingle || t == varDouble || t == varCurrency || t == varDate ||
         t == varBoolean || t == varVariant || t == varError || IsWideText(t) || t == varString;
}

// nullptr marks a code this runtime does not know; CastError, VarTypeAsText, VarAsType and
// IsPlaceholderOrArray all test for it.
const char* BaseTypeName(TVarType t) {
  switch (t) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varDispatch: return "Dispatch";
    case varError: return "Error";
    case varBoolean: return "Boolean";
    case varVariant: return "Variant";
    case varUnknown: return "Unknown";
    case varShortInt: return "ShortInt";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "LongWord";
    case varInt64: return "Int64";
    case varUInt64: return "UInt64";
    case varString: return "String";
    case varUString: return "UnicodeString";
    case varSQLTimeStamp: return "SQLTimeStamp";
    case varSQLTimeStampOffset: return "SQLTimeStampOffset";
    case varFMTBcd: return "FMTBcd";
    default: return nullptr;
  }
}

// The message naming both types is used only when both base codes are known and the source is not
// by reference; otherwise the bare invalid-cast message is raised.
[[noreturn]] void CastError(TVarType from, TVarType to) {
  if (BaseTypeName(from & varTypeMask) == nullptr || BaseTypeName(to & varTypeMask) == nullptr ||
      (from & varByRef) != 0)
    throw EVariantTypeCastError(String(msg::SInvalidVarCast));
  throw EVariantTypeCastError(Format(msg::SVarTypeCouldNotConvert, {VarTypeAsText(from), VarTypeAsText(to)}));
}

[[noreturn]] void OverflowError(TVarType from, TVarType to) {
  throw EVariantOverflowError(Format(msg::SVarTypeConvertOverflow, {VarTypeAsText(from), VarTypeAsText(to)}));
}

[[noreturn]] void InvalidOp() { throw EVariantInvalidOpError(String(msg::SInvalidVarOp)); }
[[noreturn]] void BadIndex() { throw EVariantBadIndexError(String(msg::SVarArrayBounds)); }
[[noreturn]] void NotAnArray() { throw EVariantNotAnArrayError(String(msg::SVarNotArray)); }

const String& WideOf(const Variant& v) { return VA::Boxed<String>(v); }
const AnsiString& AnsiOf(const Variant& v) { return VA::Boxed<AnsiString>(v); }

// The UTF-16 form of a text variant (8-bit text decoded from the system code page).
String TextOf(const Variant& v) {
  if (v.VType() == varString) return sys::AnsiToUtf16(AnsiOf(v));
  return WideOf(v);
}

// A text variant's characters: UTF-16 texts by reference, 8-bit texts decoded into `buffer`.
std::u16string_view TextView(const Variant& v, String& buffer) {
  // For 8-bit text the view points into buffer, so buffer must live as long as the view is used,
  // as the two locals in VarCompareValue do.
  if (v.VType() == varString) {
    sys::AnsiToUtf16(AnsiOf(v), buffer);
    return buffer;
  }
  return WideOf(v);
}

// Texts order as the platform's variant comparison orders them: the user's locale, case-sensitive.
int CompareTexts(std::u16string_view a, std::u16string_view b) {
  const int r = sys::CompareStringW(sys::LOCALE_USER_DEFAULT, 0, a, b);
  // A result of 0 means the collation call failed, and the texts are then ordered by raw code
  // units; otherwise subtracting CSTR_EQUAL leaves a negative, zero or positive order.
  if (r == 0) return a.compare(b);
  return r - sys::CSTR_EQUAL;
}

// ---- integer and float helpers ----------------------------------------------------------------------

// Float → integer as the platform's casts round: to nearest, ties to even.
bool RoundToInt64(double d, Int64& out) {
  if (!std::isfinite(d)) return false;
  // nearbyint rounds in the current rounding mode, to nearest with ties to even by default: 2.5
  // gives 2, 3.5 gives 4, -2.5 gives -2.
  const double r = std::nearbyint(d);
  // -2^63 is the smallest Int64 and is allowed; 2^63 is one past the largest, so the upper test is
  // >=. Both bounds are exact doubles.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
  out = static_cast<Int64>(r);
  return true;
}

// Rounds n / d to nearest, ties to even (d > 0 or < 0, not 0).
__int128 DivRoundEven(__int128 n, __int128 d) {
  // C++ division truncates toward zero and the remainder keeps the sign of n. The quotient then
  // moves one step away from zero when the remainder is more than half of d, or exactly half with
  // an odd quotient. 25 / 10: q 2, twice r equals 10, q even, result 2. 35 / 10: q 3 odd, result
  // 4. -35 / 10: q -3, result -4.
  __int128 q = n / d;
  __int128 r = n % d;
  if (r == 0) return q;
  const __int128 twiceR = (r < 0 ? -r : r) * 2;
  const __int128 absD = d < 0 ? -d : d;
  const bool negative = (n < 0) != (d < 0);
  if (twiceR > absD || (twiceR == absD && (q & 1) != 0)) q += negative ? -1 : 1;
  return q;
}

}  // namespace

// ---- Variant members --------------------------------------------------------------------------------

Variant::Variant(const Variant& other) : FType(other.FType), FInt64(other.FInt64) {
  // Copying FInt64 copies the whole union. An array gets its own ArrayData, unlocked whatever the
  // source's lock count, while a box is shared by raising its count; relaxed order suffices for
  // the increment because other keeps the box alive meanwhile.
  if (!HasPayload()) return;
  if (FType & varArray) {
    FArray = new ArrayData(*other.FArray);
    FArray->LockCount = 0;
  } else {
    FBox->Refs.fetch_add(1, std::memory_order_relaxed);
  }
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    // Copy first, then swap: if copying throws, *this is unchanged, and the old contents leave
    // with copy when it is destroyed.
    Variant copy(other);
    Swap(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    Variant taken(std::move(other));
    Swap(taken);
  }
  return *this;
}

// Drops this Variant's hold on its payload and leaves it Empty. The acq_rel decrement lets the
// last owner see every write made through other owners before it deletes the box, and the delete
// goes through the Box<T> type that FType names.
void Variant::Release() noexcept {
  if (FType & varArray) {
    delete FArray;
  } else if (FBox->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    switch (FType) {
      case varOleStr: case varUString: delete static_cast<const Box<String>*>(FBox); break;
      case varString: delete static_cast<const Box<AnsiString>*>(FBox); break;
      case varSQLTimeStamp: delete static_cast<const Box<TSQLTimeStamp>*>(FBox); break;
      case varSQLTimeStampOffset: delete static_cast<const Box<TSQLTimeStampOffset>*>(FBox); break;
      case varFMTBcd: delete static_cast<const Box<TBcd>*>(FBox); break;
      default: break;
    }
  }
  FType = varEmpty;
  FInt64 = 0;
}

// A Variant with no payload skips Release and is just reset to Empty with zero bits.
void Variant::Clear() noexcept {
  if (HasPayload()) Release();
  FType = varEmpty;
  FInt64 = 0;
}

// A String makes a varUString; VarFromOleStr is the way to a varOleStr with the same box type.
Variant::Variant(String v) : Variant(VA::MakeBox<String>(varUString, std::move(v))) {}
Variant::Variant(const TSQLTimeStamp& v) : Variant(VA::MakeBox<TSQLTimeStamp>(varSQLTimeStamp, v)) {}
Variant::Variant(const TSQLTimeStampOffset& v)
    : Variant(VA::MakeBox<TSQLTimeStampOffset>(varSQLTimeStampOffset, v)) {}
Variant::Variant(const TBcd& v) : Variant(VA::MakeBox<TBcd>(varFMTBcd, v)) {}

void Variant::ThrowCast(TVarType to) const { CastError(FType, to); }

// Both wide kinds are accepted here, unlike the other V accessors, which Expect one exact code.
const String& Variant::VUString() const {
  if (!IsWideText(FType)) ThrowCast(varUString);
  return WideOf(*this);
}
const AnsiString& Variant::VAnsiString() const {
  Expect(varString);
  return AnsiOf(*this);
}
const TSQLTimeStamp& Variant::VSQLTimeStamp() const {
  Expect(varSQLTimeStamp);
  return VA::Boxed<TSQLTimeStamp>(*this);
}
const TSQLTimeStampOffset& Variant::VSQLTimeStampOffset() const {
  Expect(varSQLTimeStampOffset);
  return VA::Boxed<TSQLTimeStampOffset>(*this);
}
const TBcd& Variant::VBcd() const {
  Expect(varFMTBcd);
  return VA::Boxed<TBcd>(*this);
}

Variant Variant::MakeError(std::int32_t code) noexcept { return VA::MakeRaw(varError, code); }
Variant Variant::MakeDispatch(void* ptr) noexcept { return VA::MakePointer(varDispatch, ptr); }
Variant Variant::MakeUnknown(void* ptr) noexcept { return VA::MakePointer(varUnknown, ptr); }

// ---- makers and tests -------------------------------------------------------------------------------

Variant Null() noexcept { return VA::MakeRaw(varNull, 0); }
Variant VarFromDateTime(TDateTime value) noexcept { return VA::MakeDouble(varDate, value); }
Variant VarFromAnsi(AnsiString bytes) { return VA::MakeBox<AnsiString>(varString, std::move(bytes)); }
Variant VarFromOleStr(String text) { return VA::MakeBox<String>(varOleStr, std::move(text)); }
Variant VarSQLTimeStampCreate(const TSQLTimeStamp& value) { return Variant(value); }
Variant VarSQLTimeStampOffsetCreate(const TSQLTimeStampOffset& value) { return Variant(value); }
Variant VarFMTBcdCreate(const TBcd& value) { return Variant(value); }

// A Dispatch or Unknown holding a null pointer counts as clear, as Empty does; Null does not.
bool VarIsClear(const Variant& v) noexcept {
  const TVarType t = v.VType();
  return t == varEmpty || ((t == varDispatch || t == varUnknown) && v.VPointer() == nullptr);
}
bool VarIsStr(const Variant& v) noexcept { return IsText(v.VType()); }
bool VarIsOrdinal(const Variant& v) noexcept { return v.VType() == varBoolean || IsIntegerKind(v.VType()); }
bool VarIsFloat(const Variant& v) noexcept {
  const TVarType t = v.VType();
  return t == varSingle || t == varDouble || t == varCurrency;
}
bool VarIsNumeric(const Variant& v) noexcept { return VarIsOrdinal(v) || VarIsFloat(v); }
bool VarIsArray(const Variant& v) noexcept { return v.IsArray(); }
// A byte array whose lower bound is not 0 fails this test, even though VarToBytes still takes it.
bool VarIsByteArray(const Variant& v) noexcept {
  return v.VType() == (varArray | varByte) && VA::Array(v).Low == 0;
}
bool VarIsSQLTimeStamp(const Variant& v) noexcept { return v.VType() == varSQLTimeStamp; }
bool VarIsSQLTimeStampOffset(const Variant& v) noexcept { return v.VType() == varSQLTimeStampOffset; }
bool VarIsFMTBcd(const Variant& v) noexcept { return v.VType() == varFMTBcd; }

// Flags come first as words, so an array of Integer reads "Array Integer". An unknown base code is
// written as $ and four hex digits of the low 16 bits of the whole code, flags included.
String VarTypeAsText(TVarType type) {
  String result;
  if (type & varArray) result += u"Array ";
  if (type & varByRef) result += u"ByRef ";
  const char* name = BaseTypeName(type & varTypeMask);
  if (name != nullptr) return result + Str(name);
  static const char kHex[] = "0123456789ABCDEF";
  String hex = u"$";
  for (int shift = 12; shift >= 0; shift -= 4) hex += static_cast<char16_t>(kHex[(type >> shift) & 0xF]);
  return result + hex;
}

// ---- conversions ------------------------------------------------------------------------------------

namespace {

// A text read as a number, with the format settings; raises the cast error for the target kind.
double TextToDouble(const Variant& v, TVarType to) {
  double d = 0;
  // A text that does not read as a number raises the cast error for the target, not an overflow.
  if (!TryStrToFloat(TextOf(v), d)) CastError(v.VType(), to);
  return d;
}

// The value as a double for arithmetic and the float casts; Empty reads 0.
double NumberOf(const Variant& v, TVarType to) {
  // Boolean true reads -1, an error value its code, and Currency its scaled integer over kScale;
  // Null, arrays, placeholders and unknown codes reach CastError, which never returns.
  switch (v.VType()) {
    case varEmpty: return 0;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64:
    case varError:
      return static_cast<double>(VA::RawInt(v));
    case varUInt64: return static_cast<double>(VA::RawUInt(v));
    case varSingle: return VA::RawSingle(v);
    case varDouble: case varDate: return VA::RawDouble(v);
    case varCurrency: return static_cast<double>(VA::RawInt(v)) / Currency::kScale;
    case varBoolean: return VA::RawBool(v) ? -1.0 : 0.0;
    case varOleStr: case varUString: case varString: return TextToDouble(v, to);
    case varSQLTimeStamp: {
      TDateTime d = 0;
      if (!variant_text::TryTimeStampToDateTime(v.VSQLTimeStamp(), d)) CastError(v.VType(), to);
      return d;
    }
    case varSQLTimeStampOffset: {
      TDateTime d = 0;
      if (!variant_text::TryTimeStampOffsetToDateTime(v.VSQLTimeStampOffset(), d)) CastError(v.VType(), to);
      return d;
    }
    case varFMTBcd: {
      variant_text::Decimal dec;
      if (!variant_text::DecimalFromBcd(v.VBcd(), dec)) CastError(v.VType(), to);
      return variant_text::DecimalToDouble(dec);
    }
    default: CastError(v.VType(), to);
  }
}

// The value as an Int64 for the integer casts; floats round to nearest even.
Int64 IntegerOf(const Variant& v, TVarType to) {
  switch (v.VType()) {
    case varEmpty: return 0;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64:
      return VA::RawInt(v);
    case varUInt64:
      // UInt64 values above the Int64 maximum cannot be returned and overflow rather than wrap.
      if (VA::RawUInt(v) > static_cast<UInt64>(std::numeric_limits<Int64>::max())) OverflowError(v.VType(), to);
      return static_cast<Int64>(VA::RawUInt(v));
    case varBoolean: return VA::RawBool(v) ? -1 : 0;
    // The scaled value divided by kScale, ties to even, so a Currency halfway between two integers
    // goes to the even one.
    case varCurrency: return static_cast<Int64>(DivRoundEven(VA::RawInt(v), Currency::kScale));
    case varOleStr: case varUString: case varString: {
      Int64 i = 0;
      const String text = TextOf(v);
      // The text is first tried as an exact integer, so "9007199254740993" keeps the last digit a
      // double would lose, and "$FF" reads 255. Only then is it read as a float and rounded, "2.5"
      // giving 2 and "1e3" giving 1000.
      if (TryStrToInt64(Trim(text), i)) return i;
      double d = 0;
      if (!TryStrToFloat(text, d)) CastError(v.VType(), to);
      if (!RoundToInt64(d, i)) OverflowError(v.VType(), to);
      return i;
    }
    default: {
      Int64 i = 0;
      // Floats, dates, timestamps and BCD values read as a double first, then round; infinities
      // and NaN overflow.
      if (!RoundToInt64(NumberOf(v, to), i)) OverflowError(v.VType(), to);
      return i;
    }
  }
}

Currency CurrencyOf(const Variant& v, TVarType to) {
  // Integers are scaled exactly with an overflow check, texts and BCD values go through exact
  // decimals, and everything else (floats, dates, timestamps) goes through a double multiplied by
  // kScale and rounded to nearest even.
  switch (v.VType()) {
    case varCurrency: return Currency::FromScaled(VA::RawInt(v));
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64: case varUInt64: case varBoolean: case varEmpty: {
      const Int64 i = IntegerOf(v, to);
      Int64 scaled = 0;
      if (__builtin_mul_overflow(i, Currency::kScale, &scaled)) OverflowError(v.VType(), to);
      return Currency::FromScaled(scaled);
    }
    case varOleStr: case varUString: case varString: case varFMTBcd: {
      // Exact decimal reading: a text or BCD of four decimals must not pass through a double.
      variant_text::Decimal dec;
      bool ok = v.VType() == varFMTBcd ? variant_text::DecimalFromBcd(v.VBcd(), dec)
                                       : variant_text::ParseDecimal(TextOf(v), dec, true);
      if (!ok) CastError(v.VType(), to);
      Int64 scaled = 0;
      // A value that DecimalToScaled cannot fit in an Int64 at four decimals raises overflow,
      // while a malformed text or BCD has already raised the cast error above.
      if (!variant_text::DecimalToScaled(dec, 4, scaled)) OverflowError(v.VType(), to);
      return Currency::FromScaled(scaled);
    }
    default: {
      const double d = NumberOf(v, to) * Currency::kScale;
      Int64 scaled = 0;
      if (!RoundToInt64(d, scaled)) OverflowError(v.VType(), to);
      return Currency::FromScaled(scaled);
    }
  }
}

bool BooleanOf(const Variant& v, TVarType to) {
  switch (v.VType()) {
    case varEmpty: return false;
    case varBoolean: return VA::RawBool(v);
    case varOleStr: case varUString: case varString: {
      // A text is trimmed and matched case-insensitively against True and False, then read as a
      // number in which any nonzero value is true; a text that is neither raises the cast error.
      const String text = Trim(TextOf(v));
      if (SameText(text, u"True")) return true;
      if (SameText(text, u"False")) return false;
      double d = 0;
      if (!TryStrToFloat(text, d)) CastError(v.VType(), to);
      return d != 0;
    }
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64: case varCurrency:
      // Currency's scaled integer is zero exactly when its value is, so the raw bits suffice.
      return VA::RawInt(v) != 0;
    case varUInt64: return VA::RawUInt(v) != 0;
    default: return NumberOf(v, to) != 0;
  }
}

TDateTime DateValueOf(const Variant& v, TVarType to) {
  // A text is read only as a date-time text, not as a bare number of days; DateOperand in the
  // arithmetic also tries the number.
  if (IsText(v.VType())) {
    TDateTime d = 0;
    if (!variant_text::TryTextToDateTime(TextOf(v), d)) CastError(v.VType(), to);
    return d;
  }
  if (v.VType() == varCurrency) return static_cast<double>(VA::RawInt(v)) / Currency::kScale;
  return NumberOf(v, to);
}

TSQLTimeStamp TimeStampOf(const Variant& v, TVarType to) {
  switch (v.VType()) {
    case varSQLTimeStamp: return v.VSQLTimeStamp();
    // The offset variant keeps its local fields and drops the offset, without shifting to UTC.
    case varSQLTimeStampOffset: {
      const TSQLTimeStampOffset& o = v.VSQLTimeStampOffset();
      return TSQLTimeStamp{o.Year, o.Month, o.Day, o.Hour, o.Minute, o.Second, o.Fractions};
    }
    default: {
      TSQLTimeStamp ts;
      // Any other kind becomes a date value first; one that TryDateTimeToTimeStamp cannot express
      // raises overflow.
      if (!variant_text::TryDateTimeToTimeStamp(DateValueOf(v, to), ts)) OverflowError(v.VType(), to);
      return ts;
    }
  }
}

TSQLTimeStampOffset TimeStampOffsetOf(const Variant& v, TVarType to) {
  if (v.VType() == varSQLTimeStampOffset) return v.VSQLTimeStampOffset();
  if (IsText(v.VType())) {
    TSQLTimeStampOffset o;
    if (!variant_text::TryTextToTimeStampOffset(TextOf(v), o)) CastError(v.VType(), to);
    return o;
  }
  const TSQLTimeStamp ts = TimeStampOf(v, to);
  // A source without an offset gets zero in both offset fields.
  return TSQLTimeStampOffset{ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fractions, 0, 0};
}

variant_text::Decimal DecimalOf(const Variant& v, TVarType to) {
  variant_text::Decimal dec;
  // Integers, Booleans and Empty become exact decimals with no decimal places, Currency with four.
  // Floats and dates go through DecimalFromDouble, and an infinity or NaN has no decimal form and
  // overflows.
  switch (v.VType()) {
    case varFMTBcd:
      if (!variant_text::DecimalFromBcd(v.VBcd(), dec)) CastError(v.VType(), to);
      return dec;
    case varOleStr: case varUString: case varString:
      if (!variant_text::ParseDecimal(TextOf(v), dec, true)) CastError(v.VType(), to);
      return dec;
    case varCurrency: return variant_text::DecimalFromScaled(VA::RawInt(v), 4);
    case varUInt64: return variant_text::DecimalFromUInt64(VA::RawUInt(v));
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64: case varBoolean: case varEmpty:
      return variant_text::DecimalFromScaled(IntegerOf(v, to), 0);
    default: {
      const double d = NumberOf(v, to);
      if (!std::isfinite(d)) OverflowError(v.VType(), to);
      return variant_text::DecimalFromDouble(d);
    }
  }
}

TBcd BcdOf(const Variant& v, TVarType to) {
  if (v.VType() == varFMTBcd) return v.VBcd();
  TBcd b;
  if (!variant_text::DecimalToBcd(DecimalOf(v, to), b)) OverflowError(v.VType(), to);
  return b;
}

// Null raises, as the platform's casts do; arrays and placeholders never convert to a scalar.
void CheckScalarSource(const Variant& v, TVarType to) {
  const TVarType t = v.VType();
  // Empty passes, and the helpers read it as zero or False; Null, arrays, pointer kinds and
  // by-reference codes raise.
  if (t == varNull || (t & varArray) || t == varDispatch || t == varUnknown || (t & varByRef)) CastError(t, to);
}

// Narrows an Int64 to T or raises overflow: 300 as int8_t and -1 as uint8_t both overflow, while
// 255 as uint8_t passes.
template <typename T>
T CheckedRange(Int64 i, const Variant& v, TVarType to) {
  if (i < static_cast<Int64>(std::numeric_limits<T>::min()) || i > static_cast<Int64>(std::numeric_limits<T>::max()))
    OverflowError(v.VType(), to);
  return static_cast<T>(i);
}

}  // namespace

int Variant::AsInteger() const {
  CheckScalarSource(*this, varInteger);
  // A varInteger already sits in FInt64 and needs no range check.
  if (FType == varInteger) return static_cast<int>(FInt64);
  return CheckedRange<std::int32_t>(IntegerOf(*this, varInteger), *this, varInteger);
}

Int64 Variant::AsInt64() const {
  CheckScalarSource(*this, varInt64);
  return IntegerOf(*this, varInt64);
}

UInt64 Variant::AsUInt64() const {
  CheckScalarSource(*this, varUInt64);
  // A UInt64 is returned directly because IntegerOf turns away values above the Int64 maximum.
  if (FType == varUInt64) return FUInt64;
  const Int64 i = IntegerOf(*this, varUInt64);
  // A negative value of any signed source overflows rather than wraps: Integer -1 raises.
  if (i < 0) OverflowError(FType, varUInt64);
  return static_cast<UInt64>(i);
}

double Variant::AsDouble() const {
  CheckScalarSource(*this, varDouble);
  if (FType == varDouble) return FDouble;
  return NumberOf(*this, varDouble);
}

bool Variant::AsBoolean() const {
  CheckScalarSource(*this, varBoolean);
  return BooleanOf(*this, varBoolean);
}

Currency Variant::AsCurrency() const {
  CheckScalarSource(*this, varCurrency);
  return CurrencyOf(*this, varCurrency);
}

TDateTime Variant::AsDateTime() const {
  CheckScalarSource(*this, varDate);
  return DateValueOf(*this, varDate);
}

// No scalar check: Null becomes an empty string through VarToStr instead of raising.
String Variant::AsString() const { return VarToStr(*this); }

AnsiString Variant::AsAnsiString() const {
  // 8-bit text is handed back byte for byte; anything else goes through its UTF-16 text and is
  // encoded in the system code page.
  if (FType == varString) return AnsiOf(*this);
  return sys::Utf16ToAnsi(VarToStr(*this));
}

TSQLTimeStamp Variant::AsSQLTimeStamp() const {
  CheckScalarSource(*this, varSQLTimeStamp);
  return TimeStampOf(*this, varSQLTimeStamp);
}

TSQLTimeStampOffset Variant::AsSQLTimeStampOffset() const {
  CheckScalarSource(*this, varSQLTimeStampOffset);
  return TimeStampOffsetOf(*this, varSQLTimeStampOffset);
}

TBcd Variant::AsBcd() const {
  CheckScalarSource(*this, varFMTBcd);
  return BcdOf(*this, varFMTBcd);
}

String VarToStr(const Variant& v) {
  const TVarType t = v.VType();
  // Empty and Null give an empty string, Single is written with 7 significant digits, and Boolean
  // as True or False. Timestamps or BCD values the text helpers cannot render raise the cast error
  // to UString.
  switch (t) {
    case varEmpty: case varNull: return String();
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64:
      return IntToStr(VA::RawInt(v));
    case varUInt64: {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, VA::RawUInt(v));
      return Str(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
    }
    case varSingle: return FloatToStrF(VA::RawSingle(v), TFloatFormat::ffGeneral, 7, 0);
    case varDouble: return FloatToStr(VA::RawDouble(v));
    case varCurrency: return CurrToStr(Currency::FromScaled(VA::RawInt(v)));
    case varDate: return variant_text::DateTimeToText(VA::RawDouble(v));
    case varBoolean: return VA::RawBool(v) ? String(u"True") : String(u"False");
    case varOleStr: case varUString: return WideOf(v);
    case varString: return sys::AnsiToUtf16(AnsiOf(v));
    case varSQLTimeStamp: {
      String s;
      if (!variant_text::TryTimeStampToText(v.VSQLTimeStamp(), s)) CastError(t, varUString);
      return s;
    }
    case varSQLTimeStampOffset: {
      String s;
      if (!variant_text::TryTimeStampOffsetToText(v.VSQLTimeStampOffset(), s)) CastError(t, varUString);
      return s;
    }
    case varFMTBcd: {
      variant_text::Decimal dec;
      if (!variant_text::DecimalFromBcd(v.VBcd(), dec)) CastError(t, varUString);
      return variant_text::DecimalToText(dec);
    }
    default: CastError(t, varUString);
  }
}

String VarToStrDef(const Variant& v, const String& Default) {
  // Only Null takes the default; Empty still yields the empty string.
  if (v.VType() == varNull) return Default;
  return VarToStr(v);
}

Variant VarAsType(const Variant& v, TVarType type) {
  const TVarType from = v.VType();
  // The same type, or the varVariant target, returns an unchanged copy.
  if (type == from || type == varVariant) return v;
  // An array cast keeps Low and converts element by element through VarAsType; the first element
  // that fails raises, and the half-built array is freed by its unique_ptr.
  if (type & varArray) {
    if (!(from & varArray)) CastError(from, type);
    const ArrayData& src = VA::Array(v);
    auto data = std::make_unique<ArrayData>();
    data->Low = src.Low;
    data->ElemType = static_cast<TVarType>(type & varTypeMask);
    if (!IsArrayElementType(data->ElemType)) CastError(from, type);
    const int n = src.Count();
    for (int i = 0; i < n; ++i) {
      // Byte elements are lifted into Byte Variants, so every element goes through the same
      // conversion path.
      Variant e = src.ElemType == varByte ? Variant(src.Bytes[static_cast<std::size_t>(i)]) : src.Items[static_cast<std::size_t>(i)];
      if (data->ElemType == varByte) data->Bytes.push_back(static_cast<Byte>(VarAsType(e, varByte).VByte()));
      else if (data->ElemType == varVariant) data->Items.push_back(std::move(e));
      else data->Items.push_back(VarAsType(e, data->ElemType));
    }
    return VA::MakeArray(std::move(data));
  }
  // Empty as target clears any source. Null comes only from Empty, and any other source falls to
  // CastError, which never returns.
  switch (type) {
    case varEmpty: return Variant();
    case varNull:
      if (from == varEmpty) return Null();
      CastError(from, type);
    default: break;
  }
  // Unknown codes and the two pointer kinds are not targets; they raise the bad-type error, not a
  // cast error.
  if (BaseTypeName(type) == nullptr || type == varDispatch || type == varUnknown)
    throw EVariantBadVarTypeError(String(msg::SVarBadType));
  if (IsText(type)) {
    // Text targets take Empty as an empty text but refuse Null, arrays, pointer kinds and error
    // values.
    if (from == varNull || (from & varArray) || from == varDispatch || from == varUnknown || from == varError)
      CastError(from, type);
    // An 8-bit target goes through AsAnsiString, so an 8-bit source keeps its bytes.
    if (type == varString) return VarFromAnsi(v.AsAnsiString());
    String s = VarToStr(v);
    return type == varOleStr ? VarFromOleStr(std::move(s)) : Variant(std::move(s));
  }
  CheckScalarSource(v, type);
  switch (type) {
    case varSmallint: return Variant(CheckedRange<std::int16_t>(IntegerOf(v, type), v, type));
    case varInteger: return Variant(CheckedRange<std::int32_t>(IntegerOf(v, type), v, type));
    case varShortInt: return Variant(CheckedRange<std::int8_t>(IntegerOf(v, type), v, type));
    case varByte: return Variant(CheckedRange<std::uint8_t>(IntegerOf(v, type), v, type));
    case varWord: return Variant(CheckedRange<std::uint16_t>(IntegerOf(v, type), v, type));
    case varLongWord: return Variant(CheckedRange<std::uint32_t>(IntegerOf(v, type), v, type));
    // Int64 is IntegerOf's own range, so no check is needed.
    case varInt64: return Variant(static_cast<long long>(IntegerOf(v, type)));
    // Through AsUInt64, so UInt64 values above the Int64 maximum convert and negative sources
    // overflow.
    case varUInt64: return Variant(static_cast<unsigned long long>(v.AsUInt64()));
    case varError: return Variant::MakeError(CheckedRange<std::int32_t>(IntegerOf(v, type), v, type));
    case varSingle: {
      const double d = NumberOf(v, type);
      // Only a finite value beyond the float range overflows; NaN and infinities pass into the
      // float as they are.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) OverflowError(from, type);
      return Variant(static_cast<float>(d));
    }
    case varDouble: return Variant(NumberOf(v, type));
    case varDate: return VarFromDateTime(DateValueOf(v, type));
    case varCurrency: return Variant(CurrencyOf(v, type));
    case varBoolean: return Variant(BooleanOf(v, type));
    case varSQLTimeStamp: return Variant(TimeStampOf(v, type));
    case varSQLTimeStampOffset: return Variant(TimeStampOffsetOf(v, type));
    case varFMTBcd: return Variant(BcdOf(v, type));
    default: CastError(from, type);
  }
}

// ---- comparison -------------------------------------------------------------------------------------

namespace {

// The computing class of an operand under the one promotion rule (ordered by rank).
enum class NumClass { Int32, Int64, Currency, Double, Bcd, Date };

// The enumerators are ordered by rank, and std::max picks the class a mixed operation computes in,
// so a date beside anything makes date arithmetic. Empty, Boolean and the narrow integers compute
// in 32 bits, and LongWord in 64 because its range exceeds int32. A UInt64 counts as Int64 only
// while it fits, else as Double, like floats and texts.
NumClass ClassOf(const Variant& v) {
  switch (v.VType()) {
    case varEmpty: case varBoolean: case varSmallint: case varInteger: case varShortInt: case varByte:
    case varWord:
      return NumClass::Int32;
    case varLongWord: case varInt64: return NumClass::Int64;
    case varUInt64:
      return VA::RawUInt(v) <= static_cast<UInt64>(std::numeric_limits<Int64>::max()) ? NumClass::Int64
                                                                                      : NumClass::Double;
    case varCurrency: return NumClass::Currency;
    case varDate: case varSQLTimeStamp: case varSQLTimeStampOffset: return NumClass::Date;
    case varFMTBcd: return NumClass::Bcd;
    default: return NumClass::Double;  // floats and texts
  }
}

// Error values and unknown codes join arrays, by-reference and pointer kinds here: comparing or
// computing with any of them raises the invalid-operation error.
bool IsPlaceholderOrArray(TVarType t) {
  return (t & varArray) || (t & varByRef) || t == varDispatch || t == varUnknown || t == varError ||
         BaseTypeName(t) == nullptr;
}

TVariantRelationship FromOrder(int c) { return c < 0 ? vrLessThan : (c > 0 ? vrGreaterThan : vrEqual); }

TVariantRelationship CompareDoubles(double a, double b) {
  // A NaN is neither before nor after anything, so it yields NotEqual, which callers testing for
  // LessThan or Equal read as false.
  if (std::isnan(a) || std::isnan(b)) return vrNotEqual;
  return a < b ? vrLessThan : (a > b ? vrGreaterThan : vrEqual);
}

template <typename T>
int Order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareTimeStamps(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  // Fields are compared from year down to fractions, and the first difference decides; all seven
  // orders are computed before the loop reads them.
  for (int c : {Order<int>(a.Year, b.Year), Order<int>(a.Month, b.Month), Order<int>(a.Day, b.Day),
                Order<int>(a.Hour, b.Hour), Order<int>(a.Minute, b.Minute), Order<int>(a.Second, b.Second),
                Order<UInt64>(a.Fractions, b.Fractions)})
    if (c != 0) return c;
  return 0;
}

}  // namespace

// The order of tests matters. Pairs of one common kind go first; Empty and Null are handled before
// the placeholder check, so they never raise; other same-kind pairs follow. A text then meets
// another kind as that kind, two integers compare exactly, Currency and BCD pairs as decimals, and
// everything else as doubles.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  const TVarType ta = a.VType();
  const TVarType tb = b.VType();
  // Sorting and index lookups compare two values of one column: the common kinds go straight through.
  if (ta == tb) {
    switch (ta) {
      // Currency values share one scale, so their scaled integers order as the values do.
      case varInteger: case varInt64: case varCurrency: return FromOrder(Order(VA::RawInt(a), VA::RawInt(b)));
      case varDouble: case varDate: return CompareDoubles(VA::RawDouble(a), VA::RawDouble(b));
      // Only identical wide kinds take this path; OleStr against UString, and 8-bit text, come to
      // the general text case below.
      case varOleStr: case varUString: return FromOrder(CompareTexts(WideOf(a), WideOf(b)));
      default: break;
    }
  }
  // Empty and Null equal only themselves and are never ordered against a value, so Empty against 0
  // is NotEqual.
  if (ta == varEmpty) return tb == varEmpty ? vrEqual : vrNotEqual;
  if (ta == varNull) return tb == varNull ? vrEqual : vrNotEqual;
  if (tb == varEmpty || tb == varNull) return vrNotEqual;
  if (IsPlaceholderOrArray(ta) || IsPlaceholderOrArray(tb)) InvalidOp();

  if (IsText(ta) && IsText(tb)) {
    String bufferA, bufferB;
    return FromOrder(CompareTexts(TextView(a, bufferA), TextView(b, bufferB)));
  }
  if (ta == varBoolean && tb == varBoolean) return FromOrder(Order<int>(VA::RawBool(a), VA::RawBool(b)));
  if (ta == varSQLTimeStamp && tb == varSQLTimeStamp) return FromOrder(CompareTimeStamps(a.VSQLTimeStamp(), b.VSQLTimeStamp()));
  if (ta == varSQLTimeStampOffset && tb == varSQLTimeStampOffset) {
    Int64 ma = 0, mb = 0;
    // Offset timestamps compare as UTC milliseconds, so one instant written with two different
    // offsets is equal.
    if (!variant_text::TimeStampOffsetToUtcMs(a.VSQLTimeStampOffset(), ma)) CastError(ta, varDate);
    if (!variant_text::TimeStampOffsetToUtcMs(b.VSQLTimeStampOffset(), mb)) CastError(tb, varDate);
    return FromOrder(Order(ma, mb));
  }

  // A text against another kind is read as that kind.
  if (IsText(ta) || IsText(tb)) {
    const Variant& other = IsText(ta) ? b : a;
    const TVarType ot = other.VType();
    // Against a Boolean the text is read as a Boolean and the pair compared again: "True" equals
    // true, and "0" equals false.
    if (ot == varBoolean) return VarCompareValue(IsText(ta) ? Variant(a.AsBoolean()) : a, IsText(tb) ? Variant(b.AsBoolean()) : b);
    if (ClassOf(other) == NumClass::Date) {
      // Against a date or timestamp both sides become date values, the text parsed as date-time
      // text.
      const double da = DateValueOf(a, varDate), db = DateValueOf(b, varDate);
      return CompareDoubles(da, db);
    }
    if (ClassOf(other) == NumClass::Bcd || ClassOf(other) == NumClass::Currency) {
      // Against Currency or BCD both sides become exact decimals, so "0.1" equals Currency 0.1
      // without double rounding.
      return FromOrder(variant_text::CompareDecimals(DecimalOf(a, varFMTBcd), DecimalOf(b, varFMTBcd)));
    }
    return CompareDoubles(NumberOf(a, varDouble), NumberOf(b, varDouble));
  }

  const NumClass ca = ClassOf(a);
  const NumClass cb = ClassOf(b);
  if (ca <= NumClass::Int64 && cb <= NumClass::Int64) {
    // Here a UInt64 always fits an Int64, since ClassOf sends larger ones to Double; 128 bits hold
    // both ranges, so Int64 -1 against UInt64 5 orders as -1 < 5 with no wrap.
    const __int128 ia = ta == varUInt64 ? static_cast<__int128>(VA::RawUInt(a)) : static_cast<__int128>(IntegerOf(a, varInt64));
    const __int128 ib = tb == varUInt64 ? static_cast<__int128>(VA::RawUInt(b)) : static_cast<__int128>(IntegerOf(b, varInt64));
    return FromOrder(Order(ia, ib));
  }
  const NumClass top = std::max(ca, cb);
  // A finite double meets a BCD value as its shortest decimal, as the arithmetic takes it; a NaN or an
  // infinity has no decimal and is compared as a double.
  const auto finite = [](const Variant& v) { return ClassOf(v) != NumClass::Double || std::isfinite(NumberOf(v, varDouble)); };
  // A Currency against an integer compares as decimals, and so does a BCD against an integer, a
  // Currency or a finite double; a Currency against a double ranks as Double and falls to the
  // double comparison.
  if (top == NumClass::Currency || (top == NumClass::Bcd && finite(a) && finite(b))) {
    return FromOrder(variant_text::CompareDecimals(DecimalOf(a, varFMTBcd), DecimalOf(b, varFMTBcd)));
  }
  return CompareDoubles(NumberOf(a, varDouble), NumberOf(b, varDouble));
}

bool VarSameValue(const Variant& a, const Variant& b) {
  // Empty and Null match only their own kind here and never raise.
  if (a.VType() == varEmpty || a.VType() == varNull || b.VType() == varEmpty || b.VType() == varNull)
    return a.VType() == b.VType();
  return VarCompareValue(a, b) == vrEqual;
}

bool operator==(const Variant& a, const Variant& b) { return VarSameValue(a, b); }

bool operator<(const Variant& a, const Variant& b) {
  // Empty, then Null, before every value: one total order for sorting and MIN/MAX.
  const auto rank = [](TVarType t) { return t == varEmpty ? 0 : (t == varNull ? 1 : 2); };
  const int ra = rank(a.VType());
  const int rb = rank(b.VType());
  // With either side Empty or Null the rank alone decides: Empty < Null and Null < 0 hold, while 0
  // < Null is false.
  if (ra != 2 || rb != 2) return ra < rb;
  // NotEqual, from a NaN, counts as not less, so a NaN is below nothing.
  return VarCompareValue(a, b) == vrLessThan;
}

// ---- arithmetic and logic ---------------------------------------------------------------------------

namespace {

enum class Op { Add, Sub, Mul, Div, IntDiv, Mod, And, Or, Xor };

// An integer result: Integer when both operands compute in 32 bits and the result fits, else Int64.
Variant IntegerResult(Int64 r, bool narrow) {
  if (narrow && r >= std::numeric_limits<std::int32_t>::min() && r <= std::numeric_limits<std::int32_t>::max())
    return Variant(static_cast<int>(r));
  return Variant(static_cast<long long>(r));
}

Variant DoubleResult(double r, double a, double b) {
  // An infinity made from finite operands raises overflow, as 1e308 * 10 does; an infinite operand
  // passes its infinity through.
  if (std::isinf(r) && std::isfinite(a) && std::isfinite(b)) throw EOverflow(String(msg::SOverflow));
  return Variant(r);
}

double DivideDoubles(double a, double b) {
  // 0 / 0 and NaN / 0 raise invalid operation, and any other x / 0 raises zero division; a NaN or
  // infinite divisor divides normally.
  if (b == 0) {
    if (a == 0 || std::isnan(a)) throw EInvalidOp(String(msg::SInvalidOp));
    throw EZeroDivide(String(msg::SZeroDivide));
  }
  return a / b;
}

Variant CurrencyResult(__int128 scaled) {
  // The 128-bit sum, difference or quotient is checked against the Int64 range before narrowing.
  if (scaled < std::numeric_limits<Int64>::min() || scaled > std::numeric_limits<Int64>::max())
    throw EOverflow(String(msg::SOverflow));
  return Variant(Currency::FromScaled(static_cast<Int64>(scaled)));
}

Variant ConcatTexts(const Variant& a, const Variant& b) {
  // Two 8-bit texts, or an 8-bit text and Empty, stay 8-bit; any wide text makes the result
  // UTF-16.
  if ((a.VType() == varString || a.VType() == varEmpty) && (b.VType() == varString || b.VType() == varEmpty))
    return VarFromAnsi(a.AsAnsiString() + b.AsAnsiString());
  return Variant(VarToStr(a) + VarToStr(b));
}

// An operand of date arithmetic: a text reads as a date, or failing that as a number of days.
double DateOperand(const Variant& v) {
  // Unlike DateValueOf, a text that is not a date text may still read as a plain number of days.
  if (!IsText(v.VType())) return DateValueOf(v, varDate);
  const String text = TextOf(v);
  double d = 0;
  if (!variant_text::TryTextToDateTime(text, d) && !TryStrToFloat(text, d)) CastError(v.VType(), varDate);
  return d;
}

Variant BinaryOp(const Variant& a, const Variant& b, Op op) {
  const TVarType ta = a.VType();
  const TVarType tb = b.VType();
  // The placeholder test precedes the Null test, so Null with an array raises instead of giving
  // Null.
  if (IsPlaceholderOrArray(ta) || IsPlaceholderOrArray(tb)) InvalidOp();
  if (ta == varNull || tb == varNull) return Null();

  if (op == Op::And || op == Op::Or || op == Op::Xor) {
    // If either side is Boolean the operation is logical and yields a Boolean. Otherwise both
    // sides become integers and are combined bitwise, and the result narrows only for two 32-bit,
    // non-text operands.
    if (ta == varBoolean || tb == varBoolean) {
      const bool x = BooleanOf(a, varBoolean);
      const bool y = BooleanOf(b, varBoolean);
      return Variant(op == Op::And ? (x && y) : op == Op::Or ? (x || y) : (x != y));
    }
    const Int64 x = IntegerOf(a, varInt64);
    const Int64 y = IntegerOf(b, varInt64);
    const Int64 r = op == Op::And ? (x & y) : op == Op::Or ? (x | y) : (x ^ y);
    return IntegerResult(r, ClassOf(a) == NumClass::Int32 && ClassOf(b) == NumClass::Int32 && !IsText(ta) && !IsText(tb));
  }

  if (op == Op::IntDiv || op == Op::Mod) {
    // Integer division and remainder round float operands to integers first, so 7.6 div 2 reads 8
    // div 2 and gives 4.
    const Int64 x = IntegerOf(a, varInt64);
    const Int64 y = IntegerOf(b, varInt64);
    if (y == 0) throw EDivByZero(String(msg::SDivByZero));
    const bool narrow = ClassOf(a) == NumClass::Int32 && ClassOf(b) == NumClass::Int32 && !IsText(ta) && !IsText(tb);
    // Int64's minimum divided by -1 has no Int64 result and is undefined in C++, so -1 is handled
    // apart: the minimum comes back as itself, and any remainder by -1 is 0.
    if (y == -1) return IntegerResult(op == Op::Mod ? 0 : (x == std::numeric_limits<Int64>::min() ? x : -x), narrow);
    // Truncation toward zero: -7 div 2 is -3, and -7 mod 2 is -1.
    return IntegerResult(op == Op::Mod ? x % y : x / y, narrow);
  }

  // Concatenation needs at least one text and no operand other than text or Empty: "1" + 2 adds as
  // numbers and gives the Double 3.
  if (op == Op::Add && (IsText(ta) || IsText(tb)) && (IsText(ta) || ta == varEmpty) && (IsText(tb) || tb == varEmpty))
    return ConcatTexts(a, b);

  const NumClass ca = IsText(ta) ? NumClass::Double : ClassOf(a);
  const NumClass cb = IsText(tb) ? NumClass::Double : ClassOf(b);
  const NumClass top = std::max(ca, cb);

  // Only Add, Sub, Mul and Div reach here. Adding gives a date; subtracting two dates gives a
  // Double count of days, while a date minus a number gives a date; Mul and Div give plain
  // numbers.
  if (top == NumClass::Date) {
    const double x = DateOperand(a);
    const double y = DateOperand(b);
    switch (op) {
      case Op::Add: return VarFromDateTime(DoubleResult(x + y, x, y).VDouble());
      case Op::Sub:
        // Two dates 45000.5 and 45000.0 subtract to the Double 0.5.
        if (ca == NumClass::Date && cb == NumClass::Date) return DoubleResult(x - y, x, y);
        return VarFromDateTime(DoubleResult(x - y, x, y).VDouble());
      case Op::Mul: return DoubleResult(x * y, x, y);
      default: return Variant(DivideDoubles(x, y));
    }
  }

  if (top == NumClass::Bcd) {
    // A double joins a BCD sum, difference or product as DoubleToBcd makes it, through its shortest
    // decimal (0.2 is 0.2): the result is what the two BCD values would give. Division has no exact
    // decimal form and goes through doubles.
    if (op == Op::Div) {
      // For division the switch below always takes its default. The quotient becomes a BCD value
      // through its shortest decimal, and an infinite or unrepresentable result raises overflow.
      const double x = NumberOf(a, varDouble);
      const double y = NumberOf(b, varDouble);
      double r = 0;
      switch (op) {
        case Op::Add: r = x + y; break;
        case Op::Sub: r = x - y; break;
        case Op::Mul: r = x * y; break;
        default: r = DivideDoubles(x, y); break;
      }
      if (!std::isfinite(r)) throw EOverflow(String(msg::SOverflow));
      TBcd bcd;
      if (!variant_text::DecimalToBcd(variant_text::DecimalFromDouble(r), bcd)) throw EOverflow(String(msg::SOverflow));
      return Variant(bcd);
    }
    // DecimalOf raises overflow for an infinite or NaN operand before any arithmetic.
    const variant_text::Decimal x = DecimalOf(a, varFMTBcd);
    const variant_text::Decimal y = DecimalOf(b, varFMTBcd);
    const variant_text::Decimal r = op == Op::Add   ? variant_text::AddDecimals(x, y)
                                    : op == Op::Sub ? variant_text::SubDecimals(x, y)
                                                    : variant_text::MulDecimals(x, y);
    TBcd bcd;
    if (!variant_text::DecimalToBcd(r, bcd)) throw EOverflow(String(msg::SOverflow));
    return Variant(bcd);
  }

  if (top == NumClass::Double) {
    const double x = NumberOf(a, varDouble);
    const double y = NumberOf(b, varDouble);
    switch (op) {
      case Op::Add: return DoubleResult(x + y, x, y);
      case Op::Sub: return DoubleResult(x - y, x, y);
      case Op::Mul: return DoubleResult(x * y, x, y);
      default: return DoubleResult(DivideDoubles(x, y), x, y);
    }
  }

  if (top == NumClass::Currency) {
    // Both operands become scaled integers widened to 128 bits, so a product, or a dividend times
    // kScale, cannot overflow before CurrencyResult checks the final value.
    const __int128 x = CurrencyOf(a, varCurrency).Scaled;
    const __int128 y = CurrencyOf(b, varCurrency).Scaled;
    switch (op) {
      case Op::Add: return CurrencyResult(x + y);
      case Op::Sub: return CurrencyResult(x - y);
      // The product of two scaled values carries the scale twice; dividing once by kScale, ties to
      // even, restores it.
      case Op::Mul: return CurrencyResult(DivRoundEven(x * y, Currency::kScale));
      default:
        if (y == 0) {
          if (x == 0) throw EInvalidOp(String(msg::SInvalidOp));
          throw EZeroDivide(String(msg::SZeroDivide));
        }
        // The dividend is scaled up first so that the quotient keeps the Currency scale.
        return CurrencyResult(DivRoundEven(x * Currency::kScale, y));
    }
  }

  // Integers.
  const Int64 x = IntegerOf(a, varInt64);
  const Int64 y = IntegerOf(b, varInt64);
  const bool narrow = top == NumClass::Int32;
  Int64 r = 0;
  switch (op) {
    case Op::Add:
      // Integer overflow gives a Double result instead of raising: Int64's maximum + 1 gives about
      // 9.223372036854776e18.
      if (__builtin_add_overflow(x, y, &r)) return Variant(static_cast<double>(x) + static_cast<double>(y));
      return IntegerResult(r, narrow);
    case Op::Sub:
      if (__builtin_sub_overflow(x, y, &r)) return Variant(static_cast<double>(x) - static_cast<double>(y));
      return IntegerResult(r, narrow);
    case Op::Mul:
      if (__builtin_mul_overflow(x, y, &r)) return Variant(static_cast<double>(x) * static_cast<double>(y));
      return IntegerResult(r, narrow);
    default:
      // Division of integers always gives a Double: 7 / 2 is 3.5, and 1 / 0 raises zero division.
      return Variant(DivideDoubles(static_cast<double>(x), static_cast<double>(y)));
  }
}

}  // namespace

Variant operator+(const Variant& a, const Variant& b) { return BinaryOp(a, b, Op::Add); }
Variant operator-(const Variant& a, const Variant& b) { return BinaryOp(a, b, Op::Sub); }
Variant operator*(const Variant& a, const Variant& b) { return BinaryOp(a, b, Op::Mul); }
Variant operator/(const Variant& a, const Variant& b) { return BinaryOp(a, b, Op::Div); }
Variant operator&(const Variant& a, const Variant& b) { return BinaryOp(a, b, Op::And); }
Variant operator|(const Variant& a, const Variant& b) { return BinaryOp(a, b, Op::Or); }
Variant operator^(const Variant& a, const Variant& b) { return BinaryOp(a, b, Op::Xor); }
Variant operator%(const Variant& a, const Variant& b) { return BinaryOp(a, b, Op::Mod); }
Variant VarAnd(const Variant& a, const Variant& b) { return BinaryOp(a, b, Op::And); }
Variant VarOr(const Variant& a, const Variant& b) { return BinaryOp(a, b, Op::Or); }
Variant VarXor(const Variant& a, const Variant& b) { return BinaryOp(a, b, Op::Xor); }
Variant VarIntDiv(const Variant& a, const Variant& b) { return BinaryOp(a, b, Op::IntDiv); }
Variant VarMod(const Variant& a, const Variant& b) { return BinaryOp(a, b, Op::Mod); }

Variant& operator+=(Variant& a, const Variant& b) {
  // The sum is built in a new Variant before assigning, so a += a reads a before it changes.
  a = a + b;
  return a;
}

Variant operator-(const Variant& a) {
  const TVarType t = a.VType();
  if (IsPlaceholderOrArray(t)) InvalidOp();
  // Empty negates to Integer 0, a text to a Double, a BCD value through 0 - a, and a timestamp to
  // a negated date value.
  switch (t) {
    case varNull: return Null();
    case varEmpty: return Variant(0);
    case varSingle: return Variant(-VA::RawSingle(a));
    case varDouble: return Variant(-VA::RawDouble(a));
    case varDate: return VarFromDateTime(-VA::RawDouble(a));
    case varCurrency:
      // The smallest scaled Currency has no positive counterpart in 64 bits.
      if (VA::RawInt(a) == std::numeric_limits<Int64>::min()) throw EOverflow(String(msg::SOverflow));
      return Variant(Currency::FromScaled(-VA::RawInt(a)));
    case varOleStr: case varUString: case varString: return Variant(-TextToDouble(a, varDouble));
    case varFMTBcd: return BinaryOp(Variant(0), a, Op::Sub);
    case varSQLTimeStamp: case varSQLTimeStampOffset: return VarFromDateTime(-NumberOf(a, varDate));
    case varUInt64:
      // A UInt64 above the Int64 maximum negates as a Double, a smaller one as an Int64.
      if (ClassOf(a) == NumClass::Double) return Variant(-static_cast<double>(VA::RawUInt(a)));
      return Variant(static_cast<long long>(-static_cast<Int64>(VA::RawUInt(a))));
    default: {
      const Int64 x = IntegerOf(a, varInt64);
      // Int64's minimum cannot be negated in 64 bits, so it becomes the Double
      // 9.223372036854775808e18.
      if (x == std::numeric_limits<Int64>::min()) return Variant(-static_cast<double>(x));
      return IntegerResult(-x, ClassOf(a) == NumClass::Int32);
    }
  }
}

Variant VarNot(const Variant& a) {
  const TVarType t = a.VType();
  if (IsPlaceholderOrArray(t)) InvalidOp();
  if (t == varNull) return Null();
  // A Boolean negates logically; every integer and float kind goes bitwise after IntegerOf: not
  // Integer 0 is Integer -1, and not Double 2.4 is ~2, the Int64 -3.
  if (t == varBoolean) return Variant(!VA::RawBool(a));
  if (IsText(t)) {
    // A text that reads as True/False negates logically; a number text bitwise.
    const String s = Trim(TextOf(a));
    if (SameText(s, u"True") || SameText(s, u"False")) return Variant(!BooleanOf(a, varBoolean));
    // A number text always gives an Int64, never a narrowed Integer.
    return Variant(static_cast<long long>(~IntegerOf(a, varInt64)));
  }
  return IntegerResult(~IntegerOf(a, varInt64), ClassOf(a) == NumClass::Int32);
}

Variant operator!(const Variant& a) { return VarNot(a); }

// ---- arrays -----------------------------------------------------------------------------------------

namespace {

const ArrayData& ArrayOf(const Variant& v) {
  if (!v.IsArray()) NotAnArray();
  return VA::Array(v);
}

ArrayData& MutableArrayOf(Variant& v) {
  if (!v.IsArray()) NotAnArray();
  return VA::MutableArray(v);
}

std::size_t SlotOf(const ArrayData& a, int index) {
  // Computed in 64 bits so that index - Low cannot overflow int: with Low 1, index 1 is slot 0 and
  // index 0 raises the bounds error.
  const Int64 slot = static_cast<Int64>(index) - a.Low;
  if (slot < 0 || slot >= a.Count()) BadIndex();
  return static_cast<std::size_t>(slot);
}

Variant DefaultElement(TVarType t) {
  // Variant elements start Empty and texts empty of their own kind; every other type starts as
  // Integer 0 cast to the element type, giving False, date 0 or Currency 0.
  if (t == varVariant) return Variant();
  if (IsText(t)) return t == varString ? VarFromAnsi(AnsiString()) : (t == varOleStr ? VarFromOleStr(String()) : Variant(String()));
  return VarAsType(Variant(0), t);
}

void CheckDim(const Variant& v, int dim) {
  // Called for its not-an-array check; only dimension 1 exists.
  ArrayOf(v);
  if (dim != 1) throw EVariantInvalidArgError(String(msg::SVarInvalid));
}

}  // namespace

// A byte element comes back as a new Byte Variant; any other element is copied, sharing its box.
Variant Variant::GetElement(int index) const {
  const ArrayData& a = ArrayOf(*this);
  const std::size_t slot = SlotOf(a, index);
  if (a.ElemType == varByte) return Variant(a.Bytes[slot]);
  return a.Items[slot];
}

void Variant::SetElement(int index, const Variant& value) {
  ArrayData& a = MutableArrayOf(*this);
  const std::size_t slot = SlotOf(a, index);
  if (a.ElemType == varByte) {
    // The value is converted before the slot is written, so a failed conversion leaves the element
    // as it was.
    a.Bytes[slot] = VarAsType(value, varByte).VByte();
  } else if (a.ElemType == varVariant) {
    a.Items[slot] = value;
  } else {
    a.Items[slot] = VarAsType(value, a.ElemType);
  }
}

Variant VarArrayCreate(std::initializer_list<int> bounds, TVarType elementType) {
  // bounds must be exactly {low, high}, and the count is taken in 64 bits: {1, 3} gives three
  // elements, {1, 0} an empty array, and {1, -1} the create error.
  if (bounds.size() != 2 || !IsArrayElementType(elementType))
    throw EVariantArrayCreateError(String(msg::SVarArrayCreate));
  const Int64 low = bounds.begin()[0];
  const Int64 high = bounds.begin()[1];
  const Int64 count = high - low + 1;
  if (count < 0) throw EVariantArrayCreateError(String(msg::SVarArrayCreate));
  auto data = std::make_unique<ArrayData>();
  data->Low = static_cast<int>(low);
  data->ElemType = elementType;
  if (elementType == varByte) {
    data->Bytes.assign(static_cast<std::size_t>(count), 0);
  } else {
    data->Items.assign(static_cast<std::size_t>(count), DefaultElement(elementType));
  }
  return VA::MakeArray(std::move(data));
}

// The values are copied into a 0-based array of Variants.
Variant VarArrayOf(const std::vector<Variant>& values) {
  auto data = std::make_unique<ArrayData>();
  data->ElemType = varVariant;
  data->Items = values;
  return VA::MakeArray(std::move(data));
}

Variant VarArrayOf(std::initializer_list<Variant> values) {
  auto data = std::make_unique<ArrayData>();
  data->ElemType = varVariant;
  data->Items.assign(values.begin(), values.end());
  return VA::MakeArray(std::move(data));
}

// Arrays here have one dimension.
int VarArrayDimCount(const Variant& v) noexcept { return v.IsArray() ? 1 : 0; }

int VarArrayLowBound(const Variant& v, int dim) {
  CheckDim(v, dim);
  return VA::Array(v).Low;
}

int VarArrayHighBound(const Variant& v, int dim) {
  CheckDim(v, dim);
  const ArrayData& a = VA::Array(v);
  // Low 1 with three elements gives 3; an empty array gives Low - 1.
  return a.Low + a.Count() - 1;
}

int VarArrayLength(const Variant& v) noexcept { return v.IsArray() ? VA::Array(v).Count() : 0; }

Variant VarArrayGet(const Variant& v, int index) { return v.GetElement(index); }
void VarArrayPut(Variant& v, const Variant& value, int index) { v.SetElement(index, value); }

void VarArrayRedim(Variant& v, int highBound) {
  ArrayData& a = MutableArrayOf(v);
  // Resizing may move the vectors' storage, which would leave pointers from VarArrayLock dangling,
  // so a locked array refuses.
  if (a.LockCount > 0) throw EVariantArrayLockedError(String(msg::SVarArrayLocked));
  const Int64 count = static_cast<Int64>(highBound) - a.Low + 1;
  if (count < 0) throw EVariantArrayCreateError(String(msg::SVarArrayCreate));
  // Low stays; growing fills with default elements, and shrinking drops the tail.
  if (a.ElemType == varByte) a.Bytes.resize(static_cast<std::size_t>(count), 0);
  else a.Items.resize(static_cast<std::size_t>(count), DefaultElement(a.ElemType));
}

// Returns the first element's address: raw bytes for a byte array, Variant objects for the others.
// Each lock needs a matching VarArrayUnlock before the array can be redimensioned.
void* VarArrayLock(Variant& v) {
  ArrayData& a = MutableArrayOf(v);
  ++a.LockCount;
  if (a.ElemType == varByte) return a.Bytes.data();
  return a.Items.data();
}

void VarArrayUnlock(Variant& v) {
  ArrayData& a = MutableArrayOf(v);
  // Unlocking an array that is not locked raises the invalid-operation error.
  if (a.LockCount == 0) InvalidOp();
  --a.LockCount;
}

Variant VarFromBytes(const void* data, std::size_t count) {
  // count is limited to the int range because Count and the bounds are ints; data is read only
  // when count is above zero, so an empty call may pass a null pointer.
  if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw EVariantArrayCreateError(String(msg::SVarArrayCreate));
  auto a = std::make_unique<ArrayData>();
  a->ElemType = varByte;
  const auto* p = static_cast<const Byte*>(data);
  if (count > 0) a->Bytes.assign(p, p + count);
  return VA::MakeArray(std::move(a));
}

Variant VarFromBytes(const std::vector<Byte>& bytes) { return VarFromBytes(bytes.data(), bytes.size()); }

std::vector<Byte> VarToBytes(const Variant& v) {
  const TVarType t = v.VType();
  // A byte array is taken whatever its lower bound, and 8-bit text gives its bytes. Wide text is
  // encoded in the system code page, and anything else raises the cast error.
  if (t == (varArray | varByte)) return VA::Array(v).Bytes;
  if (t == varString) {
    const AnsiString& s = AnsiOf(v);
    return std::vector<Byte>(s.begin(), s.end());
  }
  if (IsWideText(t)) {
    const AnsiString s = sys::Utf16ToAnsi(WideOf(v));
    return std::vector<Byte>(s.begin(), s.end());
  }
  CastError(t, varArray | varByte);
}
