/*
 * Converts between double, Int64, Currency and the 10-byte extended layout by integer bit
 * arithmetic alone. The general double converters take every value, including the zeros,
 * denormals, infinities, NaNs and inexact extended values that the header's inline fast paths pass
 * on. The integer and currency writers build a wide magnitude, exact or marked sticky, and leave
 * the single rounding to ComposeExtended. The readers share RoundExtendedTimes, which scales and
 * rounds to an unsigned magnitude, and FitsInt64, which applies the sign and the Int64 range.
 * Store writes the little-endian byte order explicitly.
 */
#include "platform/rtl/Extended.h"

#include <bit>
#include <cstring>

#include "platform/rtl/Currency.h"

namespace {

// Bit 63 of the significand: the explicit integer bit, set in every normal extended number.
constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;
constexpr int kExtBias = 16383;
constexpr int kDoubleBias = 1023;

// Writes the significand as bytes 0..7 and the sign/exponent word as bytes 8..9, lowest byte first
// whatever the host order.
void Store(std::uint8_t* out, std::uint64_t significand, std::uint16_t signExponent) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(significand >> (8 * i));
  out[8] = static_cast<std::uint8_t>(signExponent);
  out[9] = static_cast<std::uint8_t>(signExponent >> 8);
}

}  // namespace

void DoubleToExtendedGeneral(double Value, std::uint8_t* Bytes) {
  const auto bits = std::bit_cast<std::uint64_t>(Value);
  const std::uint16_t sign = (bits >> 63) ? 0x8000 : 0;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  std::uint64_t significand;
  int extExponent;
  if (exponent == 0x7FF) {  // infinity or NaN: the payload moves up, the quiet bit lands on bit 62
    significand = kIntegerBit | (mantissa << 11);
    extExponent = 0x7FFF;
  } else if (exponent == 0) {
    if (mantissa == 0) {
      significand = 0;
      extExponent = 0;
    } else {  // a double denormal is a normal extended number
      // mantissa < 2^52, so shift is at least 12 and moves the top set bit onto bit 63. mantissa ×
      // 2^-1074 equals significand × 2^(-1074 - shift), and solving significand × 2^(E - 16383 -
      // 63) for E gives the line below. For mantissa 1: shift 63, E 15309, i.e. 2^-1074.
      const int shift = std::countl_zero(mantissa);
      significand = mantissa << shift;
      extExponent = 63 - 1074 - shift + kExtBias;
    }
  } else {
    // A normal double: the hidden 1 becomes the explicit integer bit and the 52 fraction bits move
    // to the top of the significand; only the bias changes.
    significand = kIntegerBit | (mantissa << 11);
    extExponent = exponent - kDoubleBias + kExtBias;
  }
  Store(Bytes, significand, static_cast<std::uint16_t>(sign | extExponent));
}

TExtended80Rec DoubleToExtended(double Value) {
  std::uint8_t bytes[10];
  // The inline fast path hands any case it cannot move bit for bit to the general conversion
  // itself.
  DoubleToExtended(Value, bytes);
  TExtended80Rec r;
  std::memcpy(r.data(), bytes, 10);
  return r;
}

double ExtendedToDoubleGeneral(const std::uint8_t* Bytes) {
  std::uint64_t significand = 0;
  // Bytes 0..7 read little-endian: byte 0, read last, lands lowest.
  for (int i = 7; i >= 0; --i) significand = (significand << 8) | Bytes[i];
  const std::uint16_t signExponent = static_cast<std::uint16_t>(Bytes[8] | (Bytes[9] << 8));
  const std::uint64_t sign = static_cast<std::uint64_t>(signExponent >> 15) << 63;
  const int exponent = signExponent & 0x7FFF;
  constexpr std::uint64_t kMantissaMask = (std::uint64_t{1} << 52) - 1;
  constexpr std::uint64_t kInfinity = std::uint64_t{0x7FF} << 52;

  if (exponent == 0x7FFF) {
    const std::uint64_t fraction = significand & ~kIntegerBit;
    // An all-ones exponent with only the integer bit set is an infinity; every other pattern,
    // including one with the integer bit clear, goes on as a NaN.
    if (fraction == 0 && (significand & kIntegerBit)) return std::bit_cast<double>(sign | kInfinity);
    // NaN (pseudo-NaN and pseudo-infinity included): keep the top 52 fraction bits.
    std::uint64_t mantissa = (fraction >> 11) & kMantissaMask;
    // A payload held only in the low 11 bits would vanish and turn the NaN into infinity, so the
    // quiet bit (51) is set instead.
    if (mantissa == 0) mantissa = std::uint64_t{1} << 51;
    return std::bit_cast<double>(sign | kInfinity | mantissa);
  }
  // A zero significand is a zero of the stored sign whatever the exponent.
  if (significand == 0) return std::bit_cast<double>(sign);

  // value = significand × 2^(e - bias - 63), e = 1 for the denormal encodings.
  const int effective = exponent == 0 ? 1 : exponent;
  // Normalizing moves the top set bit to bit 63, which also gives unnormals and pseudo-denormals
  // their numeric value; x is then the unbiased binary exponent.
  const int lz = std::countl_zero(significand);
  significand <<= lz;
  int x = effective - kExtBias - lz;  // value = 1.f × 2^x
  // Past the largest double exponent even before rounding.
  if (x > kDoubleBias) return std::bit_cast<double>(sign | kInfinity);

  if (x >= 1 - kDoubleBias) {  // a normal double: keep 53 bits, round half to even
    std::uint64_t m = significand >> 11;
    const std::uint64_t rest = significand & 0x7FF;
    // rest holds the 11 bits a double cannot keep; 0x400 is exactly half a unit of m's last bit.
    if (rest > 0x400 || (rest == 0x400 && (m & 1))) ++m;
    // Rounding 53 ones up carries to 2^53: the significand becomes 1.0 one exponent higher, which
    // may now overflow. x 1023 with all 64 bits set rounds to infinity this way.
    if (m == (std::uint64_t{1} << 53)) {
      m >>= 1;
      ++x;
      if (x > kDoubleBias) return std::bit_cast<double>(sign | kInfinity);
    }
    return std::bit_cast<double>(sign | (static_cast<std::uint64_t>(x + kDoubleBias) << 52) | (m & kMantissaMask));
  }

  // A double denormal (or zero): units of 2^-1074.
  const int shift = -1011 - x;  // > 11
  // In units of 2^-1074 the value is significand / 2^shift. With shift 65 or more that is under
  // half a unit, since significand < 2^64, so it rounds to a signed zero; shift 64 can still reach
  // half and goes on below.
  if (shift > 64) return std::bit_cast<double>(sign);
  // 128 bits because shift may be 64, which a 64-bit shift cannot take.
  const unsigned __int128 wide = significand;
  std::uint64_t m = static_cast<std::uint64_t>(wide >> shift);
  const unsigned __int128 rest = wide & ((static_cast<unsigned __int128>(1) << shift) - 1);
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
  if (rest > half || (rest == half && (m & 1))) ++m;  // reaching 2^52 gives the smallest normal
  return std::bit_cast<double>(sign | m);
}

double ExtendedToDouble(const TExtended80Rec& Value) { return ExtendedToDouble(Value.data()); }

// ---- exact integer and currency forms ----

namespace {

using u128 = unsigned __int128;

// Builds the extended number Magnitude × 2^Scale (Magnitude < 2^127) rounded to 64 significant bits,
// ties to even.
TExtended80Rec ComposeExtended(bool Negative, u128 Magnitude, int Scale, bool Sticky) {
  TExtended80Rec out{};
  // A zero magnitude gives a zero of the requested sign, so Negative with 0 stores -0.
  if (Magnitude == 0) {
    Store(out.data(), 0, Negative ? 0x8000 : 0);
    return out;
  }
  // top is the index of the highest set bit, taken from whichever 64-bit half holds it.
  const int top = 127 - (Magnitude >> 64 ? std::countl_zero(static_cast<std::uint64_t>(Magnitude >> 64))
                                         : 64 + std::countl_zero(static_cast<std::uint64_t>(Magnitude)));
  std::uint64_t significand;
  // Up to 64 significant bits fit exactly: the top bit moves onto bit 63 with no rounding.
  if (top <= 63) {
    significand = static_cast<std::uint64_t>(Magnitude) << (63 - top);
  } else {
    const int drop = top - 63;
    significand = static_cast<std::uint64_t>(Magnitude >> drop);
    const u128 rest = Magnitude & ((u128{1} << drop) - 1);
    const u128 half = u128{1} << (drop - 1);
    // Half to even on the dropped bits; Sticky says the true magnitude lies a little above
    // Magnitude, so a tie then rounds up. Magnitude 2^64 + 1 gives drop 1, rest 1 (a tie) and
    // significand 2^63 (even): kept unless Sticky.
    const bool roundUp = rest > half || (rest == half && (Sticky || (significand & 1)));
    // Sixty-four ones rounding up wrap to zero: the value is 2^64, written as the integer bit
    // alone one binary place higher.
    if (roundUp && ++significand == 0) {
      significand = kIntegerBit;
      ++Scale;
    }
  }
  // The significand's top bit weighs 2^(top + Scale), and an exponent field E gives bit 63 the
  // weight 2^(E - 16383). Int64 5: top 2, E 16385.
  const int exponent = top + Scale + kExtBias;
  Store(out.data(), significand, static_cast<std::uint16_t>(exponent | (Negative ? 0x8000 : 0)));
  return out;
}

// Rounds |Value| × Multiplier to the nearest integer (ties to even); false for NaN, infinities and
// magnitudes of 2^64 or more.
bool RoundExtendedTimes(const TExtended80Rec& Value, std::uint64_t Multiplier, bool& Negative,
                        std::uint64_t& Magnitude) {
  std::uint64_t significand = 0;
  for (int i = 0; i < 8; ++i) significand |= std::uint64_t{Value[static_cast<std::size_t>(i)]} << (8 * i);
  const int signExponent = Value[8] | (Value[9] << 8);
  Negative = (signExponent & 0x8000) != 0;
  const int exponent = signExponent & 0x7FFF;
  // NaNs and infinities have no integer value.
  if (exponent == 0x7FFF) return false;
  const u128 product = u128{significand} * Multiplier;  // < 2^78
  // Value = significand × 2^(exponent - bias - 63); a zero exponent field is the denormal scale.
  const int shift = (exponent == 0 ? 1 : exponent) - kExtBias - 63;
  // A zero significand is zero whatever the exponent; Negative still holds the stored sign, which
  // FitsInt64 turns into 0.
  if (product == 0) {
    Magnitude = 0;
    return true;
  }
  // An integer scaled up: a nonzero product moved 64 or more places is at least 2^64; otherwise
  // the shift-back check catches bits pushed past 128 and the high-half check catches results of
  // 2^64 or more.
  if (shift >= 0) {
    if (shift >= 64) return false;
    const u128 r = product << shift;
    if ((r >> shift) != product || (r >> 64) != 0) return false;
    Magnitude = static_cast<std::uint64_t>(r);
    return true;
  }
  const int drop = -shift;
  // Dropping more than 100 bits of a product under 2^78 leaves less than 2^-22, far under half, so
  // the result is 0; this also keeps the shifts below inside 128 bits.
  if (drop > 100) {
    Magnitude = 0;
    return true;
  }
  const u128 whole = product >> drop;
  const u128 rest = product & ((u128{1} << drop) - 1);
  const u128 half = u128{1} << (drop - 1);
  // Half to even: 2.5 (product 5, drop 1) gives 2, and 3.5 gives 4.
  u128 r = whole + ((rest > half || (rest == half && (whole & 1))) ? 1 : 0);
  if ((r >> 64) != 0) return false;
  Magnitude = static_cast<std::uint64_t>(r);
  return true;
}

// A magnitude of 2^63 fits only with a minus sign, as INT64_MIN; the negation runs unsigned so it
// cannot overflow.
bool FitsInt64(bool Negative, std::uint64_t Magnitude, std::int64_t& Result) {
  if (Negative) {
    if (Magnitude > (std::uint64_t{1} << 63)) return false;
    Result = static_cast<std::int64_t>(0 - Magnitude);
  } else {
    if (Magnitude >= (std::uint64_t{1} << 63)) return false;
    Result = static_cast<std::int64_t>(Magnitude);
  }
  return true;
}

}  // namespace

TExtended80Rec Int64ToExtended(std::int64_t Value) {
  const bool negative = Value < 0;
  // Unsigned negation gives 2^63 for INT64_MIN without overflow; every magnitude has at most 64
  // bits, so ComposeExtended never rounds.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(Value) : static_cast<std::uint64_t>(Value);
  return ComposeExtended(negative, magnitude, 0, false);
}

bool TryExtendedToInt64(const TExtended80Rec& Value, std::int64_t& Result) {
  bool negative;
  std::uint64_t magnitude;
  // Multiplier 1: the value itself rounded half to even, then checked against the Int64 range.
  return RoundExtendedTimes(Value, 1, negative, magnitude) && FitsInt64(negative, magnitude, Result);
}

TExtended80Rec CurrencyToExtended(const Currency& Value) {
  const bool negative = Value.Scaled < 0;
  std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(Value.Scaled) : static_cast<std::uint64_t>(Value.Scaled);
  // Zero gives +0, since a zero Scaled is never negative.
  if (magnitude == 0) return ComposeExtended(negative, 0, 0, false);
  // The quotient keeps 70 or more significant bits; the remainder only says "more than shown".
  const int lz = std::countl_zero(magnitude);
  // Normalizing puts the numerator's top bit at 126, the most the quotient can keep; Scale -(63 +
  // lz) undoes both shifts, so quotient × 2^Scale = magnitude / kScale.
  const u128 numerator = u128{magnitude << lz} << 63;
  const u128 quotient = numerator / static_cast<u128>(Currency::kScale);
  // A nonzero remainder means the true value lies above the quotient, which ComposeExtended uses
  // to break ties, so the conversion rounds only once.
  const bool sticky = numerator % static_cast<u128>(Currency::kScale) != 0;
  return ComposeExtended(negative, quotient, -(63 + lz), sticky);
}

bool TryExtendedToCurrency(const TExtended80Rec& Value, Currency& Result) {
  bool negative;
  std::uint64_t magnitude;
  std::int64_t scaled;
  // Scaled is the value times kScale rounded half to even, then held to the Int64 range as in
  // TryExtendedToInt64.
  if (!RoundExtendedTimes(Value, static_cast<std::uint64_t>(Currency::kScale), negative, magnitude) ||
      !FitsInt64(negative, magnitude, scaled))
    return false;
  Result = Currency::FromScaled(scaled);
  return true;
}
