/*
 * Holds the out-of-line parts of the in-memory value reader: decoding a text value by its tag,
 * converting floats and integers to currency with range checks, and the variant reader, which
 * looks at the next tag and hands off to the cursor's typed readers.
 */
#include "platform/classes/ValueCodec.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "platform/sys/CodePage.h"

void DecodeTextValue(Byte Tag, const Byte* Bytes, std::size_t Count, String& Out) {
  // For vaWString, Count is UTF-16 units, not bytes, so the narrow view is left empty there.
  const std::string_view bytes(reinterpret_cast<const char*>(Bytes), Tag == vaWString ? 0 : Count);
  switch (Tag) {
    case vaWString:
      Out.resize(Count);
      if (Count) std::memcpy(Out.data(), Bytes, 2 * Count);
      return;
    case vaUTF8String: {
      // Room for as many units as bytes: no well-formed UTF-8 takes more.
      Out.resize(Count);
      // The quick converter returns kNotQuick for text it does not handle, and the full converter
      // then redoes the whole value.
      const std::size_t units = sys::Utf8ToUtf16Quick(Bytes, Count, reinterpret_cast<unsigned char*>(Out.data()), Count);
      if (units == sys::kNotQuick) sys::Utf8ToUtf16(bytes, Out);
      else Out.resize(units);
      return;
    }
    default:
      // ASCII is the same text in every code page the system may use.
      if (std::all_of(Bytes, Bytes + Count, [](Byte b) { return b < 0x80; })) Out.assign(Bytes, Bytes + Count);
      else sys::AnsiToUtf16(bytes, Out, sys::CP_ACP);
      return;
  }
}

Currency CurrencyOfFloat(double Value) {
  const double scaled = Value * Currency::kScale;
  // Also refuses NaN, which compares false.
  if (!(std::fabs(scaled) < 9.2e18)) TValueCursor::Bad();
  return Currency::FromScaled(static_cast<Int64>(std::llround(scaled)));
}

Currency CurrencyOfInteger(Int64 Value) {
  Int64 scaled;
  // An integer whose scaled value overflows Int64 is outside the currency's range.
  if (__builtin_mul_overflow(Value, Currency::kScale, &scaled)) TValueCursor::Bad();
  return Currency::FromScaled(scaled);
}

Variant TValueCursor::VariantValue() {
  // Only vaNil and vaNull have their tag taken here; each typed reader takes its own tag, and any
  // other tag is a wrong value.
  switch (Next()) {
    case vaNil: ++P; return Variant();
    case vaNull: ++P; return Null();
    case vaInt8: case vaInt16: case vaInt32: return Variant(Integer());
    case vaInt64: return Variant(static_cast<long long>(Int64Value()));
    case vaExtended: case vaDouble: return Variant(Float());
    case vaSingle: return Variant(Single());
    case vaCurrency: return Variant(CurrencyValue());
    case vaDate: return VarFromDateTime(DateValue());
    case vaString: case vaLString: case vaWString: case vaUTF8String: {
      String text;
      Text(text);
      return Variant(std::move(text));
    }
    case vaFalse: case vaTrue: return Variant(Boolean());
    case vaBinary: {
      const std::span<const Byte> bytes = Binary();
      return VarFromBytes(bytes.data(), bytes.size());
    }
    default: Bad();
  }
}
