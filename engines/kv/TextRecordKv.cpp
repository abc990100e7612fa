#include "engines/kv/TextRecordKv.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/classes/ObjectText.h"
#include "platform/rtl/Extended.h"

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }
// Space, tab, line feed, vertical tab, form feed and carriage return, by one test of a bit.
bool Blank(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b <= ' ' && ((std::uint64_t{1} << b) & 0x100003E00u) != 0;
}
// A value ends where a blank or the record's ")" follows (the text held ending there is not an end).
bool Ended(const char* P, const char* End) {
  if (P == End) return false;
  const char c = *P;
  return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == ')';
}
bool IdentStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool IdentPart(char c) { return IdentStart(c) || Digit(c) || c == '.'; }
bool SameWord(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// 10^0 to 10^27, each exact in the 64-bit extended format.
constexpr auto kExtendedPowers = [] {
  std::array<long double, 28> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

// N / 10^K (N below 2^63, K <= 22) correctly rounded to double, for N beyond a double's 53 bits (a
// date of 17 digits): both are exact in the 64-bit extended format, so its one division rounds the
// quotient correctly to 64 bits; rounding that to 53 bits gives the correctly rounded double unless it
// stands exactly halfway between two doubles (its 11 bits below a double's all but the top one clear),
// where the first rounding may have decided the second. False there, and where long double is not
// that format.
bool ExtendedQuotient(std::uint64_t N, int K, double& Out) {
  if constexpr (LDBL_MANT_DIG != 64 || LDBL_MAX_EXP != 16384) {
    return false;
  } else {
    if (N >> 63 != 0) return false;
    const auto n = static_cast<long double>(static_cast<std::int64_t>(N));
    const long double q = n / kExtendedPowers[static_cast<std::size_t>(K)];
    std::uint64_t mantissa;
    std::memcpy(&mantissa, &q, 8);
    if ((mantissa & 0x7FF) == 0x400) return false;
    Out = static_cast<double>(q);
    return true;
  }
}

// The number of decimal digits at P (8 readable bytes there), up to 8. A byte b is not a digit when
// b + 0x46 or b - 0x30 has its top bit set; digits carry nothing into the next byte, so the lowest byte
// flagged is the first that is not one.
inline int LeadingDigits(const char* P) {
  std::uint64_t w;
  std::memcpy(&w, P, 8);
  const std::uint64_t other = ((w + 0x4646464646464646u) | (w - 0x3030303030303030u)) & 0x8080808080808080u;
  return other == 0 ? 8 : std::countr_zero(other) >> 3;
}

// The value of the Count (1..8) digits at P (8 readable bytes there): moved to the top of the word, as
// the last digits of an eight-digit number with zeros in front, then combined pairwise in three steps.
inline std::uint32_t DigitsValue(const char* P, int Count) {
  std::uint64_t w;
  std::memcpy(&w, P, 8);
  w = (w & 0x0F0F0F0F0F0F0F0Fu) << (8 * (8 - Count));
  w = (w * 2561) >> 8;
  w = ((w & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
  return static_cast<std::uint32_t>(((w & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32);
}

// The digits from P on: how many there are, eight at a time while eight bytes are held.
inline int CountDigits(const char* P, const char* End) {
  const char* const start = P;
  while (End - P >= 8) {
    const int k = LeadingDigits(P);
    P += k;
    if (k < 8) return static_cast<int>(P - start);
  }
  while (P != End && Digit(*P)) ++P;
  return static_cast<int>(P - start);
}

// The value of the Count (1..19) digits at P, eight at a time while 24 bytes are held (any 19 digits
// then are), one at a time near the end of the text.
inline std::uint64_t DigitsRun(const char* P, int Count, const char* End) {
  static constexpr std::uint32_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  std::uint64_t n = 0;
  if (End - P >= 24) {
    for (; Count > 8; P += 8, Count -= 8) n = n * 100000000 + DigitsValue(P, 8);
    return n * kPowers[Count] + DigitsValue(P, Count);
  }
  for (; Count > 0; --Count) n = n * 10 + static_cast<unsigned>(*P++ - '0');
  return n;
}

// "[-]digits[.digits]" as one integer of its first 19 digits, and where its point stood.
struct TDecimalKv {
  std::uint64_t N = 0;  // the first 19 digits (every digit when there are no more), leading zeros too
  int Digits = 0;       // every digit
  int Dropped = 0;      // the digits past those in N
  int Places = 0;       // the digits after the point, dropped ones included
  bool Point = false;
  bool Negative = false;
};

// The decimal from P on, read up to the first byte that is none of these: that byte's position, or null
// when the text there does not start so.
[[gnu::always_inline]] inline const char* ScanDigits(const char* P, const char* End, TDecimalKv& D) {
  constexpr int kHeld = 19;  // digits that always fit 64 bits
  D.Negative = P != End && *P == '-';
  if (D.Negative) ++P;
  const int whole = CountDigits(P, End);
  if (whole == 0) return nullptr;
  const char* const wholeAt = P;
  P += whole;
  int places = 0;
  const char* placesAt = P;
  D.Point = P != End && *P == '.';
  if (D.Point) {
    placesAt = ++P;
    places = CountDigits(P, End);
    P += places;
  }
  const int first = std::min(whole, kHeld);
  const int second = std::min(places, kHeld - first);
  std::uint64_t n = DigitsRun(wholeAt, first, End);
  if (second > 0) {
    static constexpr auto kPowers = [] {
      std::array<std::uint64_t, kHeld> p{};
      p[0] = 1;
      for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
      return p;
    }();
    n = n * kPowers[static_cast<std::size_t>(second)] + DigitsRun(placesAt, second, End);
  }
  D.N = n;
  D.Digits = whole + places;
  D.Dropped = D.Digits - first - second;
  D.Places = places;
  return P;
}

// The decimal "[-]digits[.digits]" from P on, read up to the first byte that is none of these: that
// byte's position, and the value as ShortDecimal below gives it; null when the text there does not
// start so, or its value is not had this way.
const char* ScanDecimal(const char* P, const char* End, double& Out) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  TDecimalKv d;
  P = ScanDigits(P, End, d);
  // Past 19 digits the value is too long for this.
  if (!P || d.Dropped != 0 || d.Places > 22) return nullptr;
  double v;
  if (d.N <= (std::uint64_t{1} << 53)) {
    v = static_cast<double>(d.N) / kPowers[d.Places];
  } else if (!ExtendedQuotient(d.N, d.Places, v)) {
    return nullptr;
  }
  Out = d.Negative ? -v : v;
  return P;
}

// A float field's value of the decimal D (nonzero, at most 27 digits, 26 after the point): the extended
// value nearest to it (ties to even), rounded to double, as the conversion's extended value is read. N
// and 10^K (K <= 27) are exact in the 64-bit extended format, so its one division is the extended value
// nearest N / 10^K. With digits dropped, the value lies between N and N + 1 over the power, and both
// roundings keep the order: when the two ends give the same double, so does the value; false where
// they do not (about one of the benchmark's salaries in a thousand), and where long double is not that
// format.
bool FloatOfDecimal(const TDecimalKv& D, double& Out) {
  if constexpr (LDBL_MANT_DIG != 64 || LDBL_MAX_EXP != 16384) {
    return false;
  } else {
    if (D.Dropped > D.Places) return false;
    const long double power = kExtendedPowers[static_cast<std::size_t>(D.Places - D.Dropped)];
    const double v = static_cast<double>(static_cast<long double>(D.N) / power);
    if (D.Dropped != 0 && static_cast<double>(static_cast<long double>(D.N + 1) / power) != v) return false;
    Out = D.Negative ? -v : v;
    return true;
  }
}

// "[-]digits[.digits]" of at most 19 digits (an integer N) with K <= 22 of them after the point, as the
// double nearest N / 10^K, the same one a full decimal reader gives. Up to 2^53 both are exact doubles,
// so one division is the correctly rounded value; a date's text is often this short (a day number and a
// fraction of 15 or 16 digits in all). Longer ones (17 digits) go through ExtendedQuotient. False for
// anything else.
bool ShortDecimal(std::string_view Token, double& Out) {
  const char* const end = Token.data() + Token.size();
  return ScanDecimal(Token.data(), end, Out) == end;
}

// True when P holds exactly five digits (a code of every CJK character, the common case), with their
// value in Code; false for anything else, which the digit-by-digit reading then decides. One test of a
// word: a byte b is not a digit when b + 0x46 or b - 0x30 has its top bit set, and digits carry nothing
// into the next byte, so bytes 0-4 unflagged and byte 5 flagged mean five digits and no sixth.
bool FiveDigitCode(const char* P, const char* End, unsigned& Code) {
  if (End - P < 8) return false;
  std::uint64_t w;
  std::memcpy(&w, P, 8);
  const std::uint64_t other = ((w + 0x4646464646464646u) | (w - 0x3030303030303030u)) & 0x8080808080808080u;
  if ((other & 0x0000808080808080u) != 0x0000800000000000u) return false;
  // The five digits moved to the top of the word, as an eight-digit number with zeros in front, then
  // combined pairwise in three steps.
  w = (w & 0x0F0F0F0F0Fu) << 24;
  w = (w * 2561) >> 8;
  w = ((w & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
  Code = static_cast<unsigned>(((w & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32);
  return true;
}

const char* SkipBlanks(const char* P, const char* End) {
  // The save puts every value on a line of its own, indented by eight spaces: that layout is checked
  // in one step and passed over by a constant, so what follows does not wait for the bytes.
  constexpr std::uint64_t kSpaces = 0x2020202020202020u;
  if (End - P > 10) {
    std::uint16_t lineBreak;
    std::uint64_t w;
    std::memcpy(&lineBreak, P, 2);
    std::memcpy(&w, P + 2, 8);
    if (lineBreak == ('\r' | '\n' << 8) && w == kSpaces && !Blank(P[10])) return P + 10;
  }
  // Otherwise eight spaces at a time, and one byte at a time between.
  for (;;) {
    while (End - P >= 8) {
      std::uint64_t w;
      std::memcpy(&w, P, 8);
      if (w != kSpaces) break;
      P += 8;
    }
    if (P == End || !Blank(*P)) return P;
    ++P;
  }
}

}  // namespace

TTextRecordReaderKv::TTextRecordReaderKv(std::vector<TTextFieldKindKv> Kinds, bool AsciiKeepsBytes)
    : FKinds(std::move(Kinds)), FAsciiKeepsBytes(AsciiKeepsBytes), FValues(FKinds.size()) {}

char16_t* TTextRecordReaderKv::Room(std::size_t Count) { return Grow(FChars.get() + FCharCount, Count); }

char16_t* TTextRecordReaderKv::Grow(char16_t* At, std::size_t Count) {
  const auto used = static_cast<std::size_t>(At - FChars.get());
  if (FCharCapacity - used < Count) {
    const std::size_t capacity = std::max(used + Count, std::max<std::size_t>(256, FCharCapacity * 2));
    auto grown = std::make_unique_for_overwrite<char16_t[]>(capacity);
    if (used) std::memcpy(grown.get(), FChars.get(), used * sizeof(char16_t));
    FChars = std::move(grown);
    FCharCapacity = capacity;
  }
  return FChars.get() + used;
}

bool TTextRecordReaderKv::Read(std::string_view Text, std::size_t& Pos) {
  const char* const end = Text.data() + Text.size();
  const char* p = Text.data() + Pos;
  if (p == end || *p != '(') return false;
  ++p;
  FCharCount = 0;
  std::size_t n = 0;
  for (;;) {
    p = SkipBlanks(p, end);
    if (p == end) return false;
    if (*p == ')') {
      ++p;
      break;
    }
    if (n == FKinds.size()) return false;
    p = Value(FKinds[n], p, end, FValues[n]);
    if (!p) return false;
    ++n;
  }
  if (n != FKinds.size()) return false;
  Pos = static_cast<std::size_t>(p - Text.data());
  return true;
}

// Inlined into Read, its one caller: the call per value cost more than the test of the kind.
[[gnu::always_inline]] inline const char* TTextRecordReaderKv::Value(TTextFieldKindKv Kind, const char* P,
                                                                   const char* End, TTextValueKv& Out) {
  if (Kind == TTextFieldKindKv::Bytes) return nullptr;
  const char c = *P;
  if (Digit(c) || ((c == '-' || c == '+') && End - P >= 2 && (Digit(P[1]) || P[1] == '.')))
    return Number(Kind, P, End, Out);
  if (c == '\'' || c == '#') return Text(Kind, P, End, Out);
  if (!IdentStart(c)) return nullptr;
  const char* start = P;
  while (P != End && IdentPart(*P)) ++P;
  if (!Ended(P, End)) return nullptr;
  const std::string_view word(start, static_cast<std::size_t>(P - start));
  if (SameWord(word, "nil")) {
    Out.Kind = TTextValueKv::Null;
    return P;
  }
  if (Kind != TTextFieldKindKv::Boolean) return nullptr;
  const bool t = SameWord(word, "True");
  if (!t && !SameWord(word, "False")) return nullptr;
  Out.Kind = TTextValueKv::Boolean;
  Out.Int = 0;
  Out.Bool = t;
  return P;
}

const char* TTextRecordReaderKv::Number(TTextFieldKindKv Kind, const char* P, const char* End, TTextValueKv& Out) {
  // A date or an integer as the save writes it is read in the one pass that finds its end; anything
  // else about it (an exponent, another suffix, too many digits) takes the general way below.
  if (Kind == TTextFieldKindKv::Date) {
    double v;
    const char* e = ScanDecimal(P, End, v);
    if (e && e != End && *e == 'd' && Ended(e + 1, End)) {
      Out.Kind = TTextValueKv::Date;
      Out.Dbl = v;
      return e + 1;
    }
  } else if (Kind == TTextFieldKindKv::Float) {
    // Only a token with a point is a float's in the general way below; a zero takes that way too.
    TDecimalKv d;
    const char* e = ScanDigits(P, End, d);
    if (e && d.Point && d.N != 0 && d.Digits <= 27 && d.Places <= 26 && Ended(e, End) &&
        FloatOfDecimal(d, Out.Dbl)) {
      Out.Kind = TTextValueKv::Float;
      return e;
    }
  } else if (Kind == TTextFieldKindKv::Integer) {
    const char* p = P + (*P == '-' ? 1 : 0);
    std::int64_t v = 0;
    int digits = 0;
    // Up to 18 digits cannot overflow; a longer run leaves a digit where the end should be.
    for (; p != End && Digit(*p) && digits < 18; ++p, ++digits) v = v * 10 + (*p - '0');
    if (*P == '-') v = -v;
    if (digits != 0 && Ended(p, End) && v >= INT32_MIN && v <= INT32_MAX) {
      Out.Kind = TTextValueKv::Integer;
      Out.Int = static_cast<std::int32_t>(v);
      return p;
    }
  }
  // The token runs as the conversion reads it: digits, points and exponents, then one suffix letter.
  const char* start = P++;
  bool isFloat = false;
  while (P != End) {
    const char d = *P;
    if (Digit(d)) {
      ++P;
    } else if (d == '.' || d == 'e' || d == 'E') {
      isFloat = true;
      ++P;
      if ((d == 'e' || d == 'E') && P != End && (*P == '-' || *P == '+')) ++P;
    } else {
      break;
    }
  }
  char suffix = 0;
  if (P != End && (*P == 's' || *P == 'c' || *P == 'd' || *P == 'r')) suffix = *P++;
  if (!Ended(P, End) || *start == '+') return nullptr;
  const std::string_view token(start, static_cast<std::size_t>(P - start - (suffix ? 1 : 0)));
  if (suffix == 0 && !isFloat) {
    if (Kind != TTextFieldKindKv::Integer) return nullptr;
    // Up to 18 digits cannot overflow; longer ones (leading zeros) take the general way.
    const bool negative = token[0] == '-';
    const std::size_t digits = token.size() - (negative ? 1 : 0);
    if (digits == 0 || digits > 18) return nullptr;
    std::int64_t v = 0;
    for (std::size_t i = negative ? 1 : 0; i < token.size(); ++i) v = v * 10 + (token[i] - '0');
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return nullptr;
    Out.Kind = TTextValueKv::Integer;
    Out.Int = static_cast<std::int32_t>(v);
    return P;
  }
  if (suffix == 0) {
    if (Kind != TTextFieldKindKv::Float) return nullptr;
    Byte bytes[10];
    if (!objtext::DecimalToExtended(token, bytes)) return nullptr;
    Out.Kind = TTextValueKv::Float;
    Out.Dbl = ExtendedToDouble(bytes);
    return P;
  }
  if (suffix != 'd' || Kind != TTextFieldKindKv::Date) return nullptr;
  double v;
  if (ShortDecimal(token, v)) {
    Out.Kind = TTextValueKv::Date;
    Out.Dbl = v;
    return P;
  }
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end != token.data() + token.size()) return nullptr;
  Out.Kind = TTextValueKv::Date;
  Out.Dbl = v;
  return P;
}

const char* TTextRecordReaderKv::Text(TTextFieldKindKv Kind, const char* P, const char* End, TTextValueKv& Out) {
  if (Kind != TTextFieldKindKv::WideText && Kind != TTextFieldKindKv::AnsiText) return nullptr;
  // The units go straight into the record's buffer, grown when a unit or run would not fit.
  char16_t* o = FCharCapacity - FCharCount >= 16 ? FChars.get() + FCharCount : Room(16);
  char16_t* limit = FChars.get() + FCharCapacity;
  bool wide = false, surrogate = false;
  const auto put = [&](unsigned code) {
    wide |= code >= 0x80;
    surrogate |= code - 0xD800 < 0x800;
    if (o == limit) {
      o = Grow(o, 1);
      limit = FChars.get() + FCharCapacity;
    }
    *o++ = static_cast<char16_t>(code);
  };
  while (P != End && (*P == '\'' || *P == '#')) {
    if (*P == '#') {
      ++P;
      unsigned code = 0;
      if (FiveDigitCode(P, End, code)) {
        // A run of five-digit codes (a text of CJK characters) is taken code after code, the position
        // moving on by a constant so that what follows does not wait for the digits.
        for (;;) {
          if (code > 0xFFFF) return nullptr;
          put(code);
          P += 5;
          if (P == End || *P != '#' || !FiveDigitCode(P + 1, End, code)) break;
          ++P;
        }
        continue;
      }
      const char* digits = P;
      while (P != End && Digit(*P)) {
        code = code * 10 + static_cast<unsigned>(*P++ - '0');
        if (code > 0xFFFF) return nullptr;
      }
      if (P == digits) return nullptr;
      put(code);
      continue;
    }
    ++P;
    for (;;) {
#ifdef __SSE2__
      // Sixteen bytes at a time while that many are held, widened to units as they are tested: the
      // units stored past the run's end are scratch, written over by what follows.
      while (End - P >= 16) {
        if (limit - o < 16) {
          o = Grow(o, 16);
          limit = FChars.get() + FCharCapacity;
        }
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
        const __m128i stops = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\'')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
            _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
        // A byte from 0x80 on has its top bit set, as a stop's test does.
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(stops, v)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
        if (mask != 0) {
          const auto k = static_cast<unsigned>(std::countr_zero(mask));
          P += k;
          o += k;
          break;
        }
        P += 16;
        o += 16;
      }
#endif
      // The plain run up to the next quote; a doubled quote stands for one.
      const char* run = P;
      while (P != End) {
        const char c = *P;
        if (c == '\'' || c == '\n' || c == '\r' || static_cast<unsigned char>(c) >= 0x80) break;
        ++P;
      }
      const auto length = static_cast<std::size_t>(P - run);
      if (static_cast<std::size_t>(limit - o) < length + 1) {
        o = Grow(o, length + 1);
        limit = FChars.get() + FCharCapacity;
      }
      for (std::size_t i = 0; i < length; ++i) o[i] = static_cast<unsigned char>(run[i]);
      o += length;
      if (P == End || *P != '\'') return nullptr;
      if (End - P < 2 || P[1] != '\'') break;
      P += 2;
      *o++ = u'\'';
    }
    ++P;
  }
  const auto length = static_cast<std::size_t>(o - (FChars.get() + FCharCount));
  if (surrogate || !Ended(P, End) || FCharCount + length > INT32_MAX) return nullptr;
  // A "+" after the blanks would join another piece of text: that takes the general way.
  const char* next = SkipBlanks(P, End);
  if (next == End || *next == '+') return nullptr;
  if (Kind == TTextFieldKindKv::AnsiText && !wide && !FAsciiKeepsBytes) return nullptr;
  Out.Kind = TTextValueKv::Text;
  Out.Ascii = !wide;
  Out.At = static_cast<std::uint32_t>(FCharCount);
  Out.Length = static_cast<std::uint32_t>(length);
  FCharCount += length;
  return next;
}
