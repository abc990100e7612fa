#include "platform/classes/ObjectText.h"

#include <locale.h>

#include <algorithm>
#include <array>
#include <bit>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/classes/ComponentStreaming.h"
#include "platform/classes/ObjectTextParser.h"
#include "platform/rtl/Extended.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/Utf.h"

static_assert(LDBL_MANT_DIG >= 64, "extended values are carried through long double");

namespace {

using namespace objtext::parse;
using objtext::kLineBreak;
constexpr size_t kStringLineWidth = 64;
constexpr size_t kBinaryLineBytes = 32;

// Number text is always C-locale: the process locale (set by the GUI) must not change the file form.
class CLocaleScope {
 public:
  CLocaleScope() {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    FOld = uselocale(c_locale);
  }
  ~CLocaleScope() { uselocale(FOld); }

 private:
  locale_t FOld;
};

// ---- 10-byte extended ⇄ long double (exact both ways on a 64-bit-significand or wider long double) ----

long double ExtendedToLongDouble(const Byte in[10]) {
  UInt64 mantissa;
  std::uint16_t se;
  std::memcpy(&mantissa, in, 8);
  std::memcpy(&se, in + 8, 2);
  const bool negative = (se & 0x8000) != 0;
  const int e = se & 0x7FFF;
  long double v;
  if (e == 0x7FFF) {
    v = (mantissa << 1) == 0 ? HUGE_VALL : NAN;
  } else {
    v = std::ldexp(static_cast<long double>(mantissa), (e == 0 ? 1 : e) - 16383 - 63);
  }
  return negative ? -v : v;
}

void LongDoubleToExtended(long double v, Byte out[10]) {
  UInt64 mantissa = 0;
  int e = 0;
  const bool negative = std::signbit(v);
  v = std::fabs(v);
  if (std::isnan(v)) {
    e = 0x7FFF;
    mantissa = UInt64{3} << 62;
  } else if (std::isinf(v)) {
    e = 0x7FFF;
    mantissa = UInt64{1} << 63;
  } else if (v != 0) {
    int exp = 0;
    const long double frac = std::frexp(v, &exp);  // v = frac * 2^exp, frac in [0.5, 1)
    e = exp - 1 + 16383;
    long double scaled = std::ldexp(frac, 64);
    if (e <= 0) {
      scaled = std::ldexp(scaled, e - 1);
      e = 0;
    }
    if (e >= 0x7FFF) {
      e = 0x7FFF;
      mantissa = UInt64{1} << 63;
    } else {
      mantissa = static_cast<UInt64>(scaled);
    }
  }
  std::memcpy(out, &mantissa, 8);
  const std::uint16_t se = static_cast<std::uint16_t>(e | (negative ? 0x8000 : 0));
  std::memcpy(out + 8, &se, 2);
}

// The number of significant digits of the shortest decimal that reads back as V (finite V).
template <class Float>
int ShortestDigits(Float v) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific);
  int digits = 0;
  for (const char* p = text; p != result.ptr && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') ++digits;
  return digits;
}

// ---- exact decimal text without the C library ----------------------------------------------------
// The C library's printing and parsing of long double cost microseconds per value; a table of 50,000
// rows holds 100,000 of them. Values of everyday size (at least 2^-10, below 10^14) are converted here
// with exact integer arithmetic instead, giving the very same text: "%.*g" digits rounded half to even
// on the exact binary value, and the shortest such count (from 15) whose text reads back to the value,
// decided from the rounding error itself rather than by reading the text back. Other values take the
// library route.

// A finite positive value M x 2^-B with M holding Bits significant bits (top bit set).
struct TBinaryValue {
  UInt64 M;
  int B;
  int Bits;
};

// Eight decimal digits of V (< 10^8, zeros in front) as the eight bytes of one word, the first digit
// lowest: the halves, quarters and single digits are split in parallel lanes of the word. The text is
// then stored a word at a time: byte stores read back by wider loads would stall the pipeline.
[[gnu::always_inline]] inline UInt64 DigitWord(std::uint32_t V) {
  const UInt64 halves = (V / 10000) | (UInt64{V % 10000} << 32);
  UInt64 pairs = ((halves * 10486) >> 20) & 0x0000007F0000007FULL;  // / 100 in each half (< 10^4)
  pairs |= (halves - pairs * 100) << 16;
  UInt64 digits = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;  // / 10 in each pair (< 100)
  digits |= (pairs - digits * 10) << 8;
  return digits | 0x3030303030303030ULL;
}

// Exactly Count (1..19) decimal digits of V (V < 10^Count, zeros in front) at Out; up to 24 bytes
// from Out are written, the ones past the digits to be written over. Within eight or sixteen digits no
// branch on the exact count: it varies from value to value (a salary of four or five integer digits),
// and a branch on it would miss; which of the three sizes a number's part takes seldom changes.
[[gnu::always_inline]] inline void PutDigits(UInt64 V, int Count, char* Out) {
  if (Count <= 8) {
    const UInt64 word = DigitWord(static_cast<std::uint32_t>(V)) >> (8 * (8 - Count));
    std::memcpy(Out, &word, 8);
    return;
  }
  if (Count <= 16) {
    const UInt64 top = DigitWord(static_cast<std::uint32_t>(V / 100000000)) >> (8 * (16 - Count));
    const UInt64 low = DigitWord(static_cast<std::uint32_t>(V % 100000000));
    std::memcpy(Out, &top, 8);
    std::memcpy(Out + (Count - 8), &low, 8);
    return;
  }
  const int high = Count > 16 ? Count - 16 : 0;  // digits above the last sixteen
  const UInt64 word = DigitWord(static_cast<std::uint32_t>(V / 10000000000000000ULL));
  const UInt64 top = high != 0 ? word >> (8 * (8 - high)) : 0;
  std::memcpy(Out, &top, 8);  // written over by the rest when there are no such digits
  V %= 10000000000000000ULL;
  const UInt128 both = UInt128{DigitWord(static_cast<std::uint32_t>(V / 100000000))} |
                       UInt128{DigitWord(static_cast<std::uint32_t>(V % 100000000))} << 64;
  const UInt128 last = both >> (8 * (16 - (Count - high)));
  std::memcpy(Out + high, &last, 16);
}

// Room a fast text needs at Out: the writes below run past the text's end.
constexpr size_t kFastTextRoom = 64;

// FastShortestText's common case: an integer part, and the fraction's digits up to MaxDigits in one
// word (V = I + (F + R / 2^B) / 10^K). Each count's test takes T, its rounding and the digits it keeps
// from F by divisions by constants; the chosen count's digits are rounded and trimmed as numbers and
// the text is written once.
template <int MinDigits, int MaxDigits>
size_t CommonShortestText(const TBinaryValue& V, UInt64 integer, int int_digits, bool Negative, bool WholeAsFloat,
                          char* Out) {
  constexpr int kSpan = MaxDigits - MinDigits;
  const int K = MaxDigits - int_digits;
  const UInt128 scaled = UInt128{V.M & ((UInt64{1} << V.B) - 1)} * Pow10u(K);
  const auto fraction = static_cast<UInt64>(scaled >> V.B);
  const UInt128 rest = scaled & ((UInt128{1} << V.B) - 1);
  const UInt128 limit = Pow10u(K);
  const UInt64 near = static_cast<UInt64>(limit >> (V.B + 1)) + 1;
  const bool power_of_two = V.M == (UInt64{1} << (V.Bits - 1));
  const bool even = (V.M & 1) == 0;
  const UInt64 span_tail = fraction % Pow10u(kSpan);
  UInt64 kept = 0;
  int dropped = 0;
  // Counts from MinDigits up: S digits dropped, S from kSpan down to 0 (MaxDigits, taken when no
  // shorter count reads back).
  const auto count = [&]<int S>() {
    constexpr UInt64 p = Pow10u(S);
    const UInt64 tail = span_tail % p;
    // Reading back needs T < near when rounding down, T >= 10^S - near when rounding up.
    if (S != 0 && !(tail < near || tail + near >= p)) return false;
    const UInt128 remainder = (UInt128{tail} << V.B) + rest;
    const UInt128 whole = UInt128{p} << V.B;
    const UInt128 twice = remainder * 2;
    const UInt64 digits = fraction / p;
    const bool round_up = twice > whole || (twice == whole && (digits & 1) != 0);
    const UInt128 error = round_up ? whole - remainder : remainder;
    // Round to nearest, ties to even, on reading back; below a power of two the neighbour is half as
    // far, and a tie there goes to the power.
    const bool fits = (!round_up && power_of_two) ? error * 4 <= limit
                                                  : error * 2 < limit || (error * 2 == limit && even);
    if (S != 0 && !fits) return false;
    kept = digits + (round_up ? 1 : 0);
    dropped = S;
    return true;
  };
  // A count dropping three digits or more passes the bound only when T's last three digits do: a value
  // of many digits seldom does, and one test passes over all of them.
  const UInt64 tail3 = span_tail % 1000;
  if (kSpan < 3 || tail3 < near || tail3 + near >= 1000) {
    [&]<int... C>(std::integer_sequence<int, C...>) {
      (count.template operator()<kSpan - C>() || ...);
    }(std::make_integer_sequence<int, kSpan + 1>{});
  } else {
    [&]<int... C>(std::integer_sequence<int, C...>) {
      (count.template operator()<2 - C>() || ...);
    }(std::make_integer_sequence<int, 3>{});
  }
  int fraction_digits = K - dropped;
  if (kept == Pow10u(fraction_digits)) {
    // Rounded up past the point.
    kept = 0;
    if (++integer == Pow10u(int_digits)) ++int_digits;
  }
  if (kept != 0 && kept % 10 == 0) {
    // Trailing zeros off by halving steps: a short value (a date without a time) has many.
    for (const int step : {16, 8, 4, 2, 1}) {
      if (kept % Pow10u(step) == 0) {
        kept /= Pow10u(step);
        fraction_digits -= step;
      }
    }
  }
  char* p = Out;
  *p = '-';
  p += Negative ? 1 : 0;
  PutDigits(integer, int_digits, p);
  p += int_digits;
  if (kept != 0) {
    *p = '.';
    PutDigits(kept, fraction_digits, p + 1);
    p += 1 + fraction_digits;
  } else if (WholeAsFloat) {
    std::memcpy(p, ".0", 2);
    p += 2;
  }
  return static_cast<size_t>(p - Out);
}

// The shortest "%.*g" text of V from MinDigits to MaxDigits significant digits that reads back to V
// (the MaxDigits text when none does), written at Out (kFastTextRoom bytes), a whole number with ".0"
// after it when WholeAsFloat; the text's length, or 0 when V is outside the fast range.
//
// The text is laid out with MaxDigits significant digits first: the integer's digits (or "0"), the
// point and K fraction digits, made by one multiplication (two for a value below 1) that leaves the
// exact remainder R: V = I + (F + R / 2^B) / 10^K. A count c drops the last s fraction digits (their
// value T); its text rounds half to even on (T + R / 2^B) / 10^s and reads back when the rounding
// error is below half a unit of V's last bit, 10^K / 2^(B+1) in units of the last digit made. That
// half unit bounds T from either end, so most counts are passed over by one comparison of T before the
// exact test. The chosen count is then rounded and trimmed in place.
template <int MinDigits, int MaxDigits>
size_t FastShortestText(const TBinaryValue& V, bool Negative, bool WholeAsFloat, char* Out) {
  if (V.B <= 0 || V.B > 73) return 0;
  const UInt64 integer = V.B >= 64 ? 0 : V.M >> V.B;
  if (integer >= 100000000000000ULL) return 0;
  int int_digits = 0;
  if (integer != 0) {
    const int bits = 64 - __builtin_clzll(integer);
    int_digits = (bits * 1233) >> 12;  // floor(bits * log10(2)): the count or one less
    int_digits += integer >= static_cast<UInt64>(kPow10[static_cast<size_t>(int_digits)]) ? 1 : 0;
  }
  if (int_digits >= MinDigits) return 0;
  if (integer != 0 && MaxDigits - int_digits <= 19)
    return CommonShortestText<MinDigits, MaxDigits>(V, integer, int_digits, Negative, WholeAsFloat, Out);
  char* const start = Out + (Negative ? 1 : 0);
  Out[0] = '-';
  if (integer != 0) PutDigits(integer, int_digits, start);
  else start[0] = '0';
  char* const point = start + std::max(int_digits, 1);
  *point = '.';
  char* const frac = point + 1;
  // Enough fraction digits for MaxDigits significant ones; a value below 1 may start with up to three
  // zeros, as %g's fixed form covers a decimal exponent down to -4.
  const int K = integer != 0 ? MaxDigits - int_digits : MaxDigits + 3;
  UInt128 rest;
  if (V.B <= 64 && K <= 19) {
    // The fraction < 2^64 and 10^19 < 2^64: the product fits.
    const UInt64 low = V.B == 64 ? V.M : V.M & ((UInt64{1} << V.B) - 1);
    const UInt128 scaled = UInt128{low} * static_cast<UInt64>(kPow10[static_cast<size_t>(K)]);
    PutDigits(static_cast<UInt64>(scaled >> V.B), K, frac);
    rest = scaled & ((UInt128{1} << V.B) - 1);
  } else {
    const UInt128 mask = (UInt128{1} << V.B) - 1;
    rest = V.B >= 64 ? UInt128{V.M} : UInt128{V.M & ((UInt64{1} << V.B) - 1)};
    for (int done = 0; done < K;) {
      const int n = std::min(16, K - done);
      // rest < 2^73 and 10^16 < 2^54: the product fits.
      const UInt128 scaled = rest * kPow10[static_cast<size_t>(n)];
      PutDigits(static_cast<UInt64>(scaled >> V.B), n, frac + done);
      rest = scaled & mask;
      done += n;
    }
  }
  int lead = 0;
  if (integer == 0) {
    while (frac[lead] == '0') {
      if (++lead > 3) return 0;
    }
  }
  // Significant digit i stands at frac[i + shift].
  const int shift = integer != 0 ? -int_digits : lead;
  const UInt128 limit = kPow10[static_cast<size_t>(K)];
  const UInt128 half_unit = limit >> (V.B + 1);
  const UInt64 near = half_unit >= (UInt128{1} << 62) ? UInt64{1} << 62 : static_cast<UInt64>(half_unit) + 1;
  const bool power_of_two = V.M == (UInt64{1} << (V.Bits - 1));
  const bool even = (V.M & 1) == 0;
  // T for the first count tried; each next count drops one digit less.
  int s = K - (MinDigits + shift);
  UInt64 tail = 0;
  for (int i = MinDigits + shift; i < K; ++i) tail = tail * 10 + static_cast<UInt64>(frac[i] - '0');
  int kept = MaxDigits + shift;  // fraction digits kept
  bool up = false;
  for (int c = MinDigits;; ++c, --s) {
    const auto p = static_cast<UInt64>(kPow10[static_cast<size_t>(s)]);
    // Reading back needs T < near when rounding down, T >= 10^s - near when rounding up.
    if (c == MaxDigits || tail < near || tail + near >= p) {
      const UInt128 remainder = (UInt128{tail} << V.B) + rest;
      const UInt128 whole = UInt128{p} << V.B;
      const UInt128 twice = remainder * 2;
      const bool round_up = twice > whole || (twice == whole && ((frac[c + shift - 1] - '0') & 1) != 0);
      const UInt128 error = round_up ? whole - remainder : remainder;
      // Round to nearest, ties to even, on reading back; below a power of two the neighbour is half as
      // far, and a tie there goes to the power.
      const bool fits = (!round_up && power_of_two) ? error * 4 <= limit
                                                    : error * 2 < limit || (error * 2 == limit && even);
      if (fits || c == MaxDigits) {
        kept = c + shift;
        up = round_up;
        break;
      }
    }
    tail -= static_cast<UInt64>(frac[c + shift] - '0') * static_cast<UInt64>(kPow10[static_cast<size_t>(s - 1)]);
  }
  if (up) {
    int i = kept - 1;
    while (i >= 0 && frac[i] == '9') frac[i--] = '0';
    if (i >= 0) {
      ++frac[i];
    } else {
      // The carry leaves the fraction: it is all zeros now, and the integer part goes up by one.
      int k = int_digits - 1;
      while (k >= 0 && start[k] == '9') start[k--] = '0';
      if (k >= 0) {
        ++start[k];
      } else {
        // 9..9 (or 0 below 1) became 10..0 (or 1): one more integer place.
        start[0] = '1';
        std::memset(start + 1, '0', static_cast<size_t>(int_digits));
      }
      char* end = start + std::max(int_digits + (k >= 0 ? 0 : 1), 1);
      if (WholeAsFloat) {
        std::memcpy(end, ".0", 2);
        end += 2;
      }
      return static_cast<size_t>(end - Out);
    }
  }
  // The fraction without its trailing zeros, and without the point when nothing is left.
  int last = kept - 1;
  while (last >= 0 && frac[last] == '0') --last;
  char* end = frac + last + 1;
  if (last < 0) {
    end = point;
    if (WholeAsFloat) {
      std::memcpy(end, ".0", 2);
      end += 2;
    }
  }
  return static_cast<size_t>(end - Out);
}

// A finite nonzero normal extended value (its ten bytes) in the fast form.
bool ExtendedBinaryValue(const Byte in[10], TBinaryValue& V, bool& Negative) {
  UInt64 mantissa;
  std::uint16_t se;
  std::memcpy(&mantissa, in, 8);
  std::memcpy(&se, in + 8, 2);
  const int e = se & 0x7FFF;
  if (e == 0 || e == 0x7FFF || (mantissa >> 63) == 0) return false;
  Negative = (se & 0x8000) != 0;
  V = {mantissa, 16383 + 63 - e, 64};
  return true;
}

bool DoubleBinaryValue(double d, TBinaryValue& V, bool& Negative) {
  UInt64 bits;
  std::memcpy(&bits, &d, 8);
  const int e = static_cast<int>((bits >> 52) & 0x7FF);
  if (e == 0 || e == 0x7FF) return false;
  Negative = (bits >> 63) != 0;
  V = {(bits & ((UInt64{1} << 52) - 1)) | (UInt64{1} << 52), 1075 - e, 53};
  return true;
}

// The digits of "digits[.digits]" from P on, at most 27 of them in all, as N and the count after the
// point; false for any other text, which the digit-by-digit reading below then decides. Eight digits
// at a time while eight bytes are left, in 64 bits while they fit.
bool PlainDecimalDigits(const char* P, const char* End, UInt128& N, int& AfterPoint) {
  UInt64 head = 0;
  UInt128 n = 0;
  int count = 0, before = -1;
  const auto add = [&](UInt64 Digits, int Count) {
    if (count + Count <= 19) {
      head = head * Pow10u(Count) + Digits;
    } else {
      if (count <= 19) n = head;
      n = n * Pow10u(Count) + Digits;
    }
    count += Count;
  };
  for (;;) {
    while (End - P >= 8) {
      const int k = LeadingDigits(P);
      if (k == 0) break;
      if (count + k > 27) return false;
      add(DigitsValue(P, k), k);
      P += k;
      if (k < 8) break;
    }
    for (; P != End && *P >= '0' && *P <= '9'; ++P) {
      if (count + 1 > 27) return false;
      add(static_cast<unsigned>(*P - '0'), 1);
    }
    if (P == End) break;
    if (*P != '.' || before >= 0) return false;
    before = count;
    ++P;
  }
  if (count == 0) return false;
  N = count <= 19 ? UInt128{head} : n;
  AfterPoint = before < 0 ? 0 : count - before;
  return true;
}

// N / 10^AfterPoint (N nonzero, AfterPoint <= 26), negated when Negative, as the nearest extended
// value's ten bytes (ties to even). False where that value is not a normal one.
bool ExtendedOfDecimal(UInt128 N, int AfterPoint, bool Negative, Byte Out[10]) {
  if constexpr (kLongDoubleIsExtended) {
    // N within 64 bits is exact as an extended value, and so is every power up to 10^27: the one
    // division is then the nearest value, as the integer route below finds it, in a fraction of the time.
    if (N >> 64 == 0) {
      long double q = static_cast<long double>(static_cast<UInt64>(N)) / kExtendedPowers[static_cast<size_t>(AfterPoint)];
      if (Negative) q = -q;
      std::memcpy(Out, &q, 10);
      return true;
    }
  }
  UInt128 n = N;
  const int after_point = AfterPoint;
  const bool negative = Negative;
  // n / 10^k = (n / 5^k) x 2^-k: the quotient with the numerator shifted to the top carries more than
  // 64 significant bits (5^26 < 2^61), so rounding it to 64 bits is exact.
  static constexpr auto kFives = [] {
    std::array<UInt64, 27> fives{};
    fives[0] = 1;
    for (size_t k = 1; k < fives.size(); ++k) fives[k] = fives[k - 1] * 5;
    return fives;
  }();
  const UInt64 five = kFives[static_cast<size_t>(after_point)];
  const auto high = static_cast<UInt64>(n >> 64);
  const int shift = high != 0 ? __builtin_clzll(high) : 64 + __builtin_clzll(static_cast<UInt64>(n));
  n <<= shift;
  UInt128 q = n / five;
  const bool sticky = q * five != n;
  const auto q_high = static_cast<UInt64>(q >> 64);
  const int len = q_high != 0 ? 128 - __builtin_clzll(q_high) : 64 - __builtin_clzll(static_cast<UInt64>(q));
  const int drop = len - 64;
  UInt64 m = static_cast<UInt64>(q >> drop);
  const UInt128 rest = q & ((UInt128{1} << drop) - 1);
  const UInt128 half = UInt128{1} << (drop - 1);
  int exp2 = drop - shift - after_point;  // value = m x 2^exp2
  if (rest > half || (rest == half && (sticky || (m & 1) != 0))) {
    if (++m == 0) {
      m = UInt64{1} << 63;
      ++exp2;
    }
  }
  const int biased = exp2 + 63 + 16383;
  if (biased <= 0 || biased >= 0x7FFF) return false;
  std::memcpy(Out, &m, 8);
  const std::uint16_t se = static_cast<std::uint16_t>(biased | (negative ? 0x8000 : 0));
  std::memcpy(Out + 8, &se, 2);
  return true;
}

// Plain decimal text "[-]digits[.digits]" of up to 27 significant digits and 26 after the point, as
// the nearest extended value's ten bytes (ties to even). False for any other text or value.
bool FastDecimalToExtended(std::string_view Text, Byte Out[10]) {
  size_t i = 0;
  const bool negative = !Text.empty() && Text[0] == '-';
  if (negative) ++i;
  // The digits gather in 64 bits while they fit (19 of them always do); only longer ones need 128.
  UInt64 head = 0;
  UInt128 n = 0;
  int significant = 0, after_point = 0;
  bool any = false, point = false;
  if (PlainDecimalDigits(Text.data() + i, Text.data() + Text.size(), n, after_point)) {
    any = true;
    i = Text.size();
  }
  for (; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c == '.') {
      if (point) return false;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    any = true;
    // Past 26 places the answer is no: stopping here also keeps the count from overflowing on a
    // hostile run of zeros.
    if (point && ++after_point > 26) return false;
    if (significant == 0 && c == '0') continue;
    ++significant;
    if (significant <= 19) {
      head = head * 10 + static_cast<unsigned>(c - '0');
      continue;
    }
    if (significant > 27) return false;
    if (significant == 20) n = head;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (significant != 0 && significant <= 19) n = head;
  if (!any || n == 0 || after_point > 26) return false;
  return ExtendedOfDecimal(n, after_point, negative, Out);
}

std::string SpecialText(bool negative, bool nan) {
  // Signed, so that the text cannot be taken for an identifier named INF or NAN.
  if (nan) return "+NAN";
  return negative ? "-INF" : "+INF";
}

// The fast texts of an extended value (".0" after a whole number, which must still read back as a
// float) and of a double at Out (kFastTextRoom bytes); 0 when the value takes the library route.
size_t FastExtendedText(const Byte in[10], char* Out) {
  TBinaryValue fast;
  bool negative;
  return ExtendedBinaryValue(in, fast, negative) ? FastShortestText<15, 21>(fast, negative, true, Out) : 0;
}

size_t FastDoubleText(double v, char* Out) {
  TBinaryValue fast;
  bool negative;
  return DoubleBinaryValue(v, fast, negative) ? FastShortestText<15, 17>(fast, negative, false, Out) : 0;
}

std::string ExtendedText(const Byte in[10]) {
  {
    char text[kFastTextRoom];
    if (const size_t len = FastExtendedText(in, text)) return std::string(text, len);
  }
  const long double v = ExtendedToLongDouble(in);
  if (!std::isfinite(v)) return SpecialText(std::signbit(v), std::isnan(v));
  CLocaleScope c;
  // Compared with the value's own encoding, not the stored bytes: an unnormal (integer bit clear) has
  // no text that reads back to it, and would get 21 digits where its value needs fewer -- a text that
  // then converts to a binary giving another text.
  Byte canonical[10];
  LongDoubleToExtended(v, canonical);
  char text[64];
  // No count below the shortest one that reads back can read back, so the search starts there: the
  // same text as a search from 15, without the printing and parsing of the counts that cannot do.
  for (int digits = std::max(15, std::min(21, ShortestDigits(v))); digits <= 21; ++digits) {
    std::snprintf(text, sizeof text, "%.*Lg", digits, v);
    Byte back[10];
    LongDoubleToExtended(std::strtold(text, nullptr), back);
    if (std::memcmp(back, canonical, 10) == 0) break;
  }
  // A whole number must still read back as a float, not as an integer value.
  if (std::strpbrk(text, ".eE") == nullptr) return std::string(text) + ".0";
  return text;
}

std::string DoubleText(double v) {
  {
    char text[kFastTextRoom];
    if (const size_t len = FastDoubleText(v, text)) return std::string(text, len);
  }
  if (!std::isfinite(v)) return SpecialText(std::signbit(v), std::isnan(v));
  CLocaleScope c;
  char text[64];
  for (int digits = std::max(15, std::min(17, ShortestDigits(v))); digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    if (std::strtod(text, nullptr) == v) break;
  }
  return text;
}

// ExtendedText / DoubleText appended to Out: the common value goes straight in, with no text of its own.
void AppendExtendedText(std::string& Out, const Byte in[10]) {
  char text[kFastTextRoom];
  if (const size_t len = FastExtendedText(in, text)) Out.append(text, len);
  else Out += ExtendedText(in);
}

void AppendDoubleText(std::string& Out, double v) {
  char text[kFastTextRoom];
  if (const size_t len = FastDoubleText(v, text)) Out.append(text, len);
  else Out += DoubleText(v);
}

std::string SingleText(float v) {
  if (!std::isfinite(v)) return SpecialText(std::signbit(v), std::isnan(v));
  CLocaleScope c;
  char text[64];
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(v));
    if (std::strtof(text, nullptr) == v) break;
  }
  return text;
}

std::string CurrencyText(Int64 scaled) {
  const bool negative = scaled < 0;
  const UInt64 magnitude = negative ? UInt64{0} - static_cast<UInt64>(scaled) : static_cast<UInt64>(scaled);
  std::string text;
  if (negative) text += '-';
  text += std::to_string(magnitude / 10000);
  UInt64 frac = magnitude % 10000;
  if (frac != 0) {
    std::string digits = std::to_string(frac);
    digits.insert(0, 4 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    text += '.';
    text += digits;
  }
  return text;
}

// The text form of Count UTF-16 units (UnitAt(i) gives unit i) at At, which has TextRoom(Count) bytes:
// runs of printable ASCII quoted, every other unit as #code; a line that holds 64 bytes or more since
// the text began (or since its last break) is continued after " +" on the next, indented one level
// deeper. One pass, straight into the caller's buffer; *Surrogate is set when a unit is a surrogate.
template <class TUnitAt>
char* PutTextUnits(char* At, const TUnitAt& UnitAt, size_t Count, int Indent, bool* Surrogate) {
  if (Count == 0) {
    std::memcpy(At, "''", 2);
    return At + 2;
  }
  const auto printable = [](char16_t c) { return c >= 0x20 && c < 0x7F && c != u'\''; };
  const size_t indent = static_cast<size_t>(std::max(Indent + 1, 0)) * 2;
  char* p = At;
  size_t line = 0;
  bool quoted = false;
  for (size_t i = 0; i < Count; ++i) {
    if (line >= kStringLineWidth && i > 0) {
      if (quoted) *p++ = '\'';
      quoted = false;
      std::memcpy(p, " +\r\n", 4);
      p += 4;
      std::memset(p, ' ', indent);
      p += indent;
      line = 0;
    }
    char* const start = p;
    const char16_t c = UnitAt(i);
    if (printable(c)) {
      if (!quoted) *p++ = '\'';
      quoted = true;
      // The run of such characters that stays on this line goes in one pass.
      const auto used = line + static_cast<size_t>(p - start);
      const size_t k = std::min(used < kStringLineWidth ? kStringLineWidth - used : 1, Count - i);
      size_t m = 0;
      do {
        *p++ = static_cast<char>(UnitAt(i + m));
        ++m;
      } while (m < k && printable(UnitAt(i + m)));
      i += m - 1;
    } else {
      if (quoted) *p++ = '\'';
      quoted = false;
      *p++ = '#';
      // The code's decimal digits, from the last of the eight of a word (codes are below 10^5).
      // Most such units are five-digit codes (the CJK blocks start at 19968): a branch there is taken
      // the same way run after run.
      const int digits = c >= 10000 ? 5 : 1 + (c >= 10) + (c >= 100) + (c >= 1000);
      const UInt64 word = DigitWord(c) >> (8 * (8 - digits));
      std::memcpy(p, &word, 8);
      p += digits;
      if (Surrogate && c >= 0xD800 && c <= 0xDFFF) *Surrogate = true;
    }
    line += static_cast<size_t>(p - start);
  }
  if (quoted) *p++ = '\'';
  return p;
}

}  // namespace

namespace objtext {

void AppendIndent(std::string& Out, int Indent) { Out.append(static_cast<size_t>(Indent) * 2, ' '); }

void AppendInteger(std::string& Out, Int64 Value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, Value).ptr;
  Out.append(digits, static_cast<size_t>(end - digits));
}

void AppendExtended(std::string& Out, const Byte (&Bytes)[10]) { AppendExtendedText(Out, Bytes); }

void AppendDate(std::string& Out, double Value) {
  AppendDoubleText(Out, Value);
  Out += 'd';
}

static_assert(kNumberRoom >= kFastTextRoom + 1);

char* PutInteger(char* At, Int64 Value) { return std::to_chars(At, At + kNumberRoom, Value).ptr; }

char* PutExtended(char* At, const Byte (&Bytes)[10]) {
  if (const size_t len = FastExtendedText(Bytes, At)) return At + len;
  // The library's texts are at most a sign, 21 digits, the point and an exponent "e+4932" (29 bytes).
  const std::string text = ExtendedText(Bytes);
  std::memcpy(At, text.data(), text.size());
  return At + text.size();
}

char* PutDate(char* At, double Value) {
  char* end = At + FastDoubleText(Value, At);
  if (end == At) {
    const std::string text = DoubleText(Value);  // at most 24 bytes, as above
    std::memcpy(At, text.data(), text.size());
    end = At + text.size();
  }
  *end = 'd';
  return end + 1;
}

void AppendSingle(std::string& Out, float Value) {
  Out += SingleText(Value);
  Out += 's';
}

void AppendCurrency(std::string& Out, Int64 Scaled) {
  Out += CurrencyText(Scaled);
  Out += 'c';
}

char* PutText(char* At, std::u16string_view Text, int Indent, bool* Surrogate) {
  return PutTextUnits(At, [Text](size_t i) { return Text[i]; }, Text.size(), Indent, Surrogate);
}

char* PutUtf16Text(char* At, const Byte* Units, size_t Count, int Indent, bool* Surrogate) {
  return PutTextUnits(
      At,
      [Units](size_t i) {
        char16_t unit;
        std::memcpy(&unit, Units + 2 * i, 2);
        return unit;
      },
      Count, Indent, Surrogate);
}

char* PutAsciiText(char* At, const Byte* Text, size_t Count, int Indent) {
  return PutTextUnits(At, [Text](size_t i) { return static_cast<char16_t>(Text[i]); }, Count, Indent, nullptr);
}

void AppendText(std::string& Out, std::u16string_view S, int Indent) {
  const size_t at = Out.size();
  Out.resize(at + TextRoom(S.size(), Indent));
  char* const end = PutText(Out.data() + at, S, Indent, nullptr);
  Out.resize(static_cast<size_t>(end - Out.data()));
}

void AppendBinary(std::string& Out, const Byte* Data, size_t Count, int Indent) {
  static const char kHex[] = "0123456789ABCDEF";
  Out += '{';
  for (size_t i = 0; i < Count; ++i) {
    if (i % kBinaryLineBytes == 0) {
      Out += kLineBreak;
      AppendIndent(Out, Indent + 1);
    }
    Out += kHex[Data[i] >> 4];
    Out += kHex[Data[i] & 15];
  }
  Out += '}';
}

}  // namespace objtext

namespace {

// ---- binary → text -----------------------------------------------------------------------------------

class BinaryToText {
 public:
  BinaryToText(TReader& Reader, std::string& Out) : FReader(Reader), FOut(Out) {}

  void Object(int Indent) {
    Enter();
    TFilerFlags flags = 0;
    int child_pos = 0;
    FReader.ReadPrefix(flags, child_pos);
    const std::string class_name = Ident(FReader.ReadStr(), kMaxObjectNameBytes);
    const String raw_name = FReader.ReadStr();
    const std::string name = raw_name.empty() ? std::string() : Ident(raw_name, kMaxObjectNameBytes);
    Indentation(Indent);
    FOut += (flags & ffInherited) ? "inherited " : (flags & ffInline) ? "inline " : "object ";
    if (!name.empty()) FOut += name + ": ";
    FOut += class_name;
    if (flags & ffChildPos) FOut += " [" + std::to_string(child_pos) + "]";
    FOut += kLineBreak;
    while (!FReader.EndOfList()) Property(Indent + 1);
    FReader.ReadListEnd();
    while (!FReader.EndOfList()) Object(Indent + 1);
    FReader.ReadListEnd();
    Indentation(Indent);
    FOut += "end";
    FOut += kLineBreak;
    Leave();
  }

  bool NeedsPreamble() const { return FNonAsciiIdent; }

 private:
  void Property(int Indent) {
    Indentation(Indent);
    const std::string name = Ident(FReader.ReadStr());
    // The words that open or close an object would be read as such, not as a property's name.
    for (const char* word : {"end", "object", "inherited", "inline"})
      if (SameText(Str(name), Str(word))) NotText(u"property name", Str(name));
    FOut += name;
    FOut += " = ";
    Value(Indent);
    FOut += kLineBreak;
  }

 public:
  void Value(int Indent) {
    const TValueType tag = FReader.NextValue();
    switch (tag) {
      case vaList:
        Enter();
        FReader.ReadValue();
        FOut += '(';
        while (!FReader.EndOfList()) {
          FOut += kLineBreak;
          Indentation(Indent + 1);
          Value(Indent + 1);
        }
        FReader.ReadListEnd();
        FOut += ')';
        Leave();
        return;
      case vaInt8:
      case vaInt16:
      case vaInt32:
      case vaInt64: return objtext::AppendInteger(FOut, FReader.ReadInt64());
      case vaExtended: {
        Byte bytes[10];
        FReader.ReadValue();
        FReader.Read(bytes, 10);
        return objtext::AppendExtended(FOut, bytes);
      }
      case vaSingle: {
        float v;
        FReader.ReadValue();
        FReader.Read(&v, 4);
        return objtext::AppendSingle(FOut, v);
      }
      case vaDouble:
      case vaDate: {
        double v;
        FReader.ReadValue();
        FReader.Read(&v, 8);
        AppendDoubleText(FOut, v);
        FOut += tag == vaDate ? 'd' : 'r';
        return;
      }
      case vaCurrency: {
        Int64 v;
        FReader.ReadValue();
        FReader.Read(&v, 8);
        return objtext::AppendCurrency(FOut, v);
      }
      case vaString:
      case vaLString:
      case vaWString:
      case vaUTF8String:
        ReadText(tag);
        return Text(FText, Indent);
      case vaIdent: {
        const String ident = FReader.ReadIdent();
        // These words read back as their own tags, not as an identifier.
        for (const char16_t* word : {u"False", u"True", u"nil", u"Null"})
          if (SameText(ident, word)) NotText(u"identifier", ident);
        FOut += Ident(ident);
        return;
      }
      case vaFalse:
      case vaTrue:
      case vaNil:
      case vaNull: FOut += Ident(FReader.ReadIdent()); return;
      case vaBinary: return Binary(FReader.ReadBinary(), Indent);
      case vaSet: {
        FReader.ReadValue();
        FOut += '[';
        bool first = true;
        for (String name = FReader.ReadStr(); !name.empty(); name = FReader.ReadStr()) {
          if (!first) FOut += ", ";
          FOut += Ident(name);
          first = false;
        }
        FOut += ']';
        return;
      }
      case vaCollection: {
        Enter();
        FReader.ReadValue();
        FOut += '<';
        while (!FReader.EndOfList()) {
          FOut += kLineBreak;
          Indentation(Indent + 1);
          const TValueType next = FReader.NextValue();
          if (next == vaInt8 || next == vaInt16 || next == vaInt32 || next == vaInt64)
            FOut += '[' + std::to_string(FReader.ReadInt64()) + "] ";
          FReader.ReadListBegin();
          FOut += "item";
          FOut += kLineBreak;
          while (!FReader.EndOfList()) Property(Indent + 2);
          FReader.ReadListEnd();
          Indentation(Indent + 1);
          FOut += "end";
        }
        FReader.ReadListEnd();
        FOut += '>';
        Leave();
        return;
      }
    }
    throw EReadError(msg::SInvalidPropertyValue, TFailureKind::fkDamaged);
  }

 private:
  // The text value of tag Tag into FText, as TReader::ReadString decodes it, into buffers kept between
  // values (a table has a few texts per row).
  void ReadText(TValueType Tag) {
    FReader.ReadValue();
    const Int64 left = FReader.Stream()->Size() - FReader.Position();
    if (Tag == vaWString) {
      std::int32_t count;
      FReader.Read(&count, 4);
      if (count < 0 || static_cast<Int64>(count) * 2 > left - 4) throw EReadError(msg::SReadError, TFailureKind::fkCutShort);
      FText.resize(static_cast<size_t>(count));
      FReader.Read(FText.data(), static_cast<Int64>(count) * 2);
      return;
    }
    Int64 n;
    if (Tag == vaString) {
      n = FReader.ReadByte();
      if (n > left - 1) throw EReadError(msg::SReadError, TFailureKind::fkCutShort);
    } else {
      std::int32_t length;
      FReader.Read(&length, 4);
      if (length < 0 || length > left - 4) throw EReadError(msg::SReadError, TFailureKind::fkCutShort);
      n = length;
    }
    FBytes.resize(static_cast<size_t>(n));
    FReader.Read(FBytes.data(), n);
    if (Tag == vaUTF8String) {
      sys::Utf8ToUtf16(FBytes, FText);
    } else if (std::all_of(FBytes.begin(), FBytes.end(), [](char c) { return static_cast<Byte>(c) < 0x80; })) {
      FText.assign(FBytes.begin(), FBytes.end());
    } else {
      sys::AnsiToUtf16(FBytes, FText, sys::CP_ACP);
    }
  }

  void Text(std::u16string_view S, int Indent) { objtext::AppendText(FOut, S, Indent); }
  void Binary(const std::vector<Byte>& Bytes, int Indent) { objtext::AppendBinary(FOut, Bytes.data(), Bytes.size(), Indent); }

  // Names and identifiers are written bare, so only those the text parser reads back as one
  // identifier can be: a letter or underscore (or any non-ASCII character), then those or digits or dots.
  std::string Ident(const String& S, std::size_t MaxBytes = 255) {
    bool valid = !S.empty() && S[0] != u'.' && !(S[0] >= u'0' && S[0] <= u'9');
    for (char16_t c : S)
      if (!(c >= 0x80 || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
            c == u'_' || c == u'.'))
        valid = false;
    if (!valid) NotText(u"name", S);
    UTF8String utf8 = StringToUTF8(S);
    // The length the text's binary would write: a name read from bytes that were not UTF-8 grows when
    // written back, and past its limit the way back would fail.
    if (utf8.size() > MaxBytes) NotText(u"name", S);
    for (char c : utf8)
      if (static_cast<Byte>(c) >= 0x80) FNonAsciiIdent = true;
    return utf8;
  }

  [[noreturn]] static void NotText(std::u16string_view What, const String& Value) {
    throw EReadError(Format(u"The %s '%s' has no text form", {String(What), Value}), TFailureKind::fkDamaged);
  }

  void Indentation(int Indent) { objtext::AppendIndent(FOut, Indent); }
  void Enter() {
    if (++FDepth > kMaxNestingDepth) throw EReadError(msg::SInvalidImage, TFailureKind::fkDamaged);
  }
  void Leave() { --FDepth; }

  TReader& FReader;
  std::string& FOut;
  std::string FBytes;
  std::u16string FText;
  bool FNonAsciiIdent = false;
  int FDepth = 0;
};

// ---- text → binary -----------------------------------------------------------------------------------

void CheckNumberEnd(const std::string& text, const char* end) {
  if (end == nullptr || *end != '\0' || text.empty()) throw TNumberError{"invalid number"};
}

Int64 ParseCurrency(std::string_view text) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative || (!text.empty() && text[0] == '+')) ++i;
  UInt64 whole = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    whole = whole * 10 + static_cast<UInt64>(text[i] - '0');
    if (whole > static_cast<UInt64>(INT64_MAX) / 10000) throw TNumberError{"currency out of range"};
    digits = true;
  }
  UInt64 frac = 0;
  int places = 0;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (places == 4) throw TNumberError{"currency has more than four decimal places"};
      frac = frac * 10 + static_cast<UInt64>(text[i] - '0');
      ++places;
      digits = true;
    }
  }
  if (!digits || i != text.size()) throw TNumberError{"invalid currency"};
  while (places++ < 4) frac *= 10;
  const UInt64 magnitude = whole * 10000 + frac;
  if (magnitude > static_cast<UInt64>(INT64_MAX) + (negative ? 1 : 0)) throw TNumberError{"currency out of range"};
  return negative ? static_cast<Int64>(UInt64{0} - magnitude) : static_cast<Int64>(magnitude);
}

// A number token ("1.5", "2d", "-3e5s", "7.25c") handed to Sink as the conversion writes it, read from
// its text (the parser takes the common tokens from the digits it gathered). A bad one raises TNumberError
// with the parser's words.
void NumberFromText(std::string_view text, objtext::TObjectTextSink& Sink) {
  char suffix = 0;
  const char last = text.back();
  if (last == 's' || last == 'c' || last == 'd' || last == 'r') {
    suffix = last;
    text.remove_suffix(1);
  }
  if (suffix == 'c') return Sink.Currency(ParseCurrency(text));
  if (suffix == 0) {
    Byte bytes[10];
    if (FastDecimalToExtended(text, bytes)) return Sink.Extended(bytes);
  } else if ((suffix == 'd' || suffix == 'r') && !text.empty() && text[0] != '+') {
    double v;
    // The same correctly rounded value the C library reads, without its cost.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
    if (ec == std::errc() && end == text.data() + text.size()) return suffix == 'd' ? Sink.Date(v) : Sink.Double(v);
  }
  // The library's readers want a terminated text; only the uncommon tokens come this far.
  const std::string whole(text);
  CLocaleScope c;
  char* end = nullptr;
  switch (suffix) {
    case 's': {
      const float v = std::strtof(whole.c_str(), &end);
      CheckNumberEnd(whole, end);
      return Sink.Single(v);
    }
    case 'd':
    case 'r': {
      const double v = std::strtod(whole.c_str(), &end);
      CheckNumberEnd(whole, end);
      return suffix == 'd' ? Sink.Date(v) : Sink.Double(v);
    }
    default: {
      const long double v = std::strtold(whole.c_str(), &end);
      CheckNumberEnd(whole, end);
      Byte bytes[10];
      LongDoubleToExtended(v, bytes);
      Sink.Extended(bytes);
    }
  }
}

constexpr Byte kUtf8Preamble[3] = {0xEF, 0xBB, 0xBF};

}  // namespace

void ObjectBinaryToText(TStream* Input, TStream* Output) {
  // Nothing reaches Output unless the whole object converted; a bad stream leaves Input where it was.
  const Int64 start = Input->Position();
  std::string text;
  // The text of a typical table is two to three times its binary: one allocation, no regrowth copies.
  text.reserve(static_cast<size_t>(std::max<Int64>(Input->Size() - start, 0)) * 3);
  bool preamble = false;
  try {
    TReader reader(Input, kDefaultFilerBufferSize);
    reader.ReadSignature();
    BinaryToText converter(reader, text);
    converter.Object(0);
    preamble = converter.NeedsPreamble();
  } catch (...) {
    Input->SetPosition(start);
    throw;
  }
  if (preamble) Output->WriteBuffer(kUtf8Preamble, 3);
  Output->WriteBuffer(text.data(), static_cast<Int64>(text.size()));
}

void objtext::AppendValue(std::string& Out, TStream* Input, int Indent) {
  TReader reader(Input, kDefaultFilerBufferSize);
  BinaryToText converter(reader, Out);
  converter.Value(Indent);
  reader.FlushBuffer();
}

void objtext::WriteNumber(std::string_view Token, TWriter& Writer) {
  if (Token.empty()) throw EParserError(u"invalid number", TFailureKind::fkDamaged);
  try {
    TWriterValueSink sink(Writer);
    NumberFromText(Token, sink);
  } catch (const TNumberError& e) {
    throw EParserError(Str(e.What), TFailureKind::fkDamaged);
  }
}

size_t objtext::ReadValueText(std::string_view Text, size_t Pos, TWriter& Writer) {
  TTextPieces pieces;
  return ReadValueText(Text, Pos, Writer, pieces);
}

size_t objtext::ReadValueText(std::string_view Text, size_t Pos, TWriter& Writer, TTextPieces& Pieces) {
  TWriterValueSink sink(Writer);
  return ReadValueText(Text, Pos, sink, Pieces);
}

size_t objtext::ReadValueText(std::string_view Text, size_t Pos, TObjectTextSink& Sink, TTextPieces& Pieces) {
  return parse::TTextParser<TObjectTextSink>(Text, nullptr, Sink, Pieces, Pos).OneValue();
}

void objtext::parse::NumberTokenValue(std::string_view Token, TObjectTextSink& Sink) { NumberFromText(Token, Sink); }

namespace objtext {

void TWriterValueSink::Integer(Int64 Value) { FWriter.WriteInteger(Value); }
void TWriterValueSink::Extended(const Byte (&Bytes)[10]) {
  FWriter.WriteValue(vaExtended);
  FWriter.Write(Bytes, 10);
}
void TWriterValueSink::Single(float Value) { FWriter.WriteSingle(Value); }
void TWriterValueSink::Double(double Value) { FWriter.WriteDouble(Value); }
void TWriterValueSink::Date(double Value) { FWriter.WriteDate(Value); }
void TWriterValueSink::Currency(Int64 Scaled) { FWriter.WriteCurrency(::Currency::FromScaled(Scaled)); }
void TWriterValueSink::Text(std::u16string_view Units, TTextTraits) { FWriter.WriteString(Units); }
void TWriterValueSink::Boolean(bool Value) { FWriter.WriteBoolean(Value); }
void TWriterValueSink::Nil() { FWriter.WriteValue(vaNil); }
void TWriterValueSink::Ident(std::u16string_view Name) { FWriter.WriteIdent(Name); }
void TWriterValueSink::Binary(std::span<const Byte> Bytes) {
  FWriter.WriteBinary(Bytes.data(), static_cast<Int64>(Bytes.size()));
}
void TWriterValueSink::ListBegin() { FWriter.WriteListBegin(); }
void TWriterValueSink::ListEnd() { FWriter.WriteListEnd(); }
void TWriterValueSink::SetBegin() { FWriter.WriteValue(vaSet); }
void TWriterValueSink::SetElement(std::u16string_view Name) { FWriter.WriteStr(Name); }
void TWriterValueSink::SetEnd() { FWriter.WriteByte(0); }
void TWriterValueSink::CollectionBegin() { FWriter.WriteValue(vaCollection); }
void TWriterValueSink::ItemBegin(bool HasIndex, Int64 Index) {
  if (HasIndex) FWriter.WriteInteger(Index);
  FWriter.WriteListBegin();
}
void TWriterValueSink::PropertyName(std::u16string_view Name) { FWriter.WriteStr(Name); }
void TWriterValueSink::ItemEnd() { FWriter.WriteListEnd(); }
void TWriterValueSink::CollectionEnd() { FWriter.WriteListEnd(); }
void TWriterValueSink::Decimal(const TDecimal& Value) {
  Byte bytes[10];
  Value.ToExtended(bytes);
  FWriter.WriteValue(vaExtended);
  FWriter.Write(bytes, 10);
}

void TObjectTextSink::Decimal(const TDecimal& Value) {
  Byte bytes[10];
  Value.ToExtended(bytes);
  Extended(bytes);
}

void TDecimal::ToExtended(Byte (&Bytes)[10]) const {
  // Within 27 digits and 26 places a nonzero value is a normal extended one: this cannot fail.
  ExtendedOfDecimal(UInt128{High} << 64 | Low, AfterPoint, Negative, Bytes);
}

double TDecimal::ExtendedAsDouble() const {
  if constexpr (parse::kLongDoubleIsExtended) {
    const long double power = parse::kExtendedPowers[static_cast<size_t>(AfterPoint)];
    if (High == 0) {
      // N and the power are exact extended values: the one division is the extended value itself.
      const double v = static_cast<double>(static_cast<long double>(Low) / power);
      return Negative ? -v : v;
    }
    // N past 64 bits lies within 2^s above M x 2^s, M its top 64 bits, and so N / 10^k within two
    // extended units above Q, the extended value of M x 2^s / 10^k (one division: M and the power are
    // exact, and so is the scaling). N's own extended value is then Q, one unit below it, or up to two
    // above it, and all of these round to Q's double unless Q stands next to a point halfway between two
    // doubles (its eleven bits below a double's near 0x400): there, about one value in five hundred,
    // the extended value is made exactly.
    const int shift = 64 - std::countl_zero(High);
    const UInt64 top = High << (64 - shift) | Low >> shift;
    const long double q = static_cast<long double>(top) / power * static_cast<long double>(UInt64{1} << shift);
    UInt64 mantissa;
    std::memcpy(&mantissa, &q, 8);
    if ((mantissa & 0x7FF) - 0x3FE > 3) {
      const double v = static_cast<double>(q);
      return Negative ? -v : v;
    }
  }
  Byte bytes[10];
  ToExtended(bytes);
  return ExtendedToDouble(bytes);
}

}  // namespace objtext

bool objtext::DecimalToExtended(std::string_view Token, Byte (&Bytes)[10]) {
  return FastDecimalToExtended(Token, Bytes);
}

namespace {
// The conversion's own sink: final, so the parser's calls to it are direct.
class TWriterSink final : public objtext::TWriterValueSink {
 public:
  using TWriterValueSink::TWriterValueSink;
};
}  // namespace

void ObjectTextToBinary(TStream* Input, TStream* Output) {
  const Int64 start = Input->Position();
  const Int64 size = Input->Size() - start;
  std::string text(static_cast<size_t>(std::max<Int64>(size, 0)), '\0');
  TMemoryStream binary;
  // The binary of a table is about half its text: room for it up front, no regrowth copies.
  binary.SetCapacity(std::max<Int64>(size, 0) / 2 + 4096);
  try {
    if (!text.empty()) Input->ReadBuffer(text.data(), static_cast<Int64>(text.size()));
    std::string_view view(text);
    if (view.size() >= 3 && std::memcmp(view.data(), kUtf8Preamble, 3) == 0) view.remove_prefix(3);
    TWriter writer(&binary, kDefaultFilerBufferSize);
    objtext::TTextPieces pieces;
    TWriterSink values(writer);
    objtext::parse::TTextParser<TWriterSink> converter(view, &writer, values, pieces);
    converter.Root();
    writer.FlushBuffer();
  } catch (...) {
    Input->SetPosition(start);
    throw;
  }
  binary.SaveToStream(Output);
}

TStreamOriginalFormat TestStreamFormat(TStream* Stream) {
  const Int64 pos = Stream->Position();
  Byte b[4] = {0, 0, 0, 0};
  Int64 got = 0;
  try {
    got = Stream->Read(b, 4);
  } catch (...) {
    Stream->SetPosition(pos);
    throw;
  }
  Stream->SetPosition(pos);
  (void)got;
  if (b[0] == 0xFF || std::memcmp(b, kSignature, 4) == 0 || (b[0] | b[1] | b[2] | b[3]) == 0)
    return TStreamOriginalFormat::sofBinary;
  switch (b[0]) {
    case 9:
    case 11:
    case 13:
    case ' ':
    case 'i':
    case 'I':
    case 'o':
    case 'O': return TStreamOriginalFormat::sofText;
    default: break;
  }
  if (std::memcmp(b, kUtf8Preamble, 3) == 0) return TStreamOriginalFormat::sofUTF8Text;
  return TStreamOriginalFormat::sofUnknown;
}
