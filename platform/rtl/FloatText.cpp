// Number ⇄ text: the decimal engine of FloatDecimal.h and the float and currency functions of
// SysUtils.h.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FloatDecimal.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/ParseOr.h"
#include "platform/rtl/SysUtils.h"

namespace rtl_detail {

namespace {

// Brings a TDecimal to its normal form, value = 0.Digits × 10^Exponent with no leading or trailing
// zeros in Digits. Each leading zero removed lowers Exponent by one ("0012", 4 becomes "12", 2:
// both 12). All zeros give the empty Digits that stand for zero, with Exponent 0 and no sign, so a
// zero never shows as negative.
void Strip(TDecimal& d) {
  size_t first = d.Digits.find_first_not_of('0');
  if (first == std::string::npos) {
    d.Digits.clear();
    d.Exponent = 0;
    d.Negative = false;
    return;
  }
  if (first) {
    d.Digits.erase(0, first);
    d.Exponent -= static_cast<int>(first);
  }
  d.Digits.erase(d.Digits.find_last_not_of('0') + 1);
}

// Widens each byte to one UTF-16 unit; the callers pass only ASCII digits, signs and letters.
String Ascii(std::string_view s) { return String(s.begin(), s.end()); }

// Integer digits with thousand separators every three digits from the right.
void AppendGrouped(String& out, std::string_view digits, char16_t separator) {
  // rest counts the digits still to come; a separator follows a digit when that count is a
  // positive multiple of three, so "1234567" becomes "1,234,567". A zero separator adds none.
  for (size_t i = 0; i < digits.size(); ++i) {
    out += static_cast<char16_t>(digits[i]);
    const size_t rest = digits.size() - 1 - i;
    if (separator && rest > 0 && rest % 3 == 0) out += separator;
  }
}

// "d.ddd" + E + sign + exponent; Precision significant digits (trailing zeros kept).
String ExponentText(const TDecimal& d, int precision, int expDigits, bool plusSign, bool keepZeros,
                    const TFormatSettings& s) {
  // Digits "12345", Exponent 3, precision 5, expDigits 2 and plusSign give "1.2345E+02"; with
  // keepZeros and precision 7 it is "1.234500E+02". A zero prints its single digit "0" with
  // exponent 0.
  String out;
  if (d.Negative) out += u'-';
  std::string digits = d.Digits.empty() ? std::string("0") : d.Digits;
  if (keepZeros && static_cast<int>(digits.size()) < precision) digits.append(precision - digits.size(), '0');
  out += static_cast<char16_t>(digits[0]);
  if (digits.size() > 1) {
    out += s.DecimalSeparator;
    for (size_t i = 1; i < digits.size(); ++i) out += static_cast<char16_t>(digits[i]);
  }
  // One digit stands before the point, so the exponent is one less than Exponent.
  const int e = d.Digits.empty() ? 0 : d.Exponent - 1;
  out += u'E';
  if (e < 0) out += u'-';
  else if (plusSign) out += u'+';
  std::string exp = std::to_string(std::abs(e));
  // expDigits is a minimum; a longer exponent is never cut.
  if (static_cast<int>(exp.size()) < expDigits) exp.insert(0, expDigits - exp.size(), '0');
  out += Ascii(exp);
  return out;
}

// Integer and fraction digit strings of a rounded decimal with at least `decimals` fraction digits.
void SplitFixed(const TDecimal& d, int decimals, std::string& intPart, std::string& fracPart) {
  // No rounding here: digits past `decimals` are dropped, so callers round first. Integer places
  // past the end of Digits and fraction places before its start are zeros; Digits "125" with
  // Exponent -1 (0.0125) and 4 decimals give "0" and "0125".
  intPart.clear();
  fracPart.clear();
  const int n = static_cast<int>(d.Digits.size());
  if (d.Exponent > 0) {
    for (int i = 0; i < d.Exponent; ++i) intPart += i < n ? d.Digits[i] : '0';
  } else {
    intPart += '0';  // not an assignment from a literal: GCC 12 warns falsely (-Wrestrict) on that
  }
  for (int i = 0; i < decimals; ++i) {
    const int k = d.Exponent + i;
    fracPart += (k >= 0 && k < n) ? d.Digits[k] : '0';
  }
}

String CurrencyText(const String& number, bool negative, const TFormatSettings& s) {
  // number comes without a sign. CurrencyFormat picks one of four placements of the currency
  // string for positive values, NegCurrFormat one of sixteen sign layouts for negative ones; other
  // values fall to the default branch. CurrencyFormat 3 gives "1.50 $", NegCurrFormat 8 gives
  // "-1.50 $".
  const String& c = s.CurrencyString;
  if (!negative) {
    switch (s.CurrencyFormat) {
      case 1: return number + c;
      case 2: return c + u' ' + number;
      case 3: return number + u' ' + c;
      default: return c + number;
    }
  }
  switch (s.NegCurrFormat) {
    case 1: return u'-' + c + number;
    case 2: return c + u'-' + number;
    case 3: return c + number + u'-';
    case 4: return u'(' + number + c + u')';
    case 5: return u'-' + number + c;
    case 6: return number + u'-' + c;
    case 7: return number + c + u'-';
    case 8: return u'-' + number + u' ' + c;
    case 9: return u'-' + c + u' ' + number;
    case 10: return number + u' ' + c + u'-';
    case 11: return c + u' ' + number + u'-';
    case 12: return c + u' ' + u'-' + number;
    case 13: return number + u'-' + u' ' + c;
    case 14: return u'(' + c + u' ' + number + u')';
    case 15: return u'(' + number + u' ' + c + u')';
    default: return u'(' + c + number + u')';
  }
}

}  // namespace

TDecimal DecimalFromDouble(double value) {
  TDecimal d;
  // NaN and infinities get flags and no digits; both zeros become the unsigned zero.
  if (std::isnan(value)) {
    d.Nan = true;
    return d;
  }
  d.Negative = std::signbit(value);
  if (std::isinf(value)) {
    d.Infinite = true;
    return d;
  }
  if (value == 0) {
    d.Negative = false;
    return d;
  }
  char buf[64];
  // Scientific with 17 places after the point gives 18 significant digits, more than a double
  // needs to come back exactly.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 17);
  (void)ec;
  // "d.ddddddddddddddddde±xx"
  const char* p = buf;
  // Collects the digits around the point; the x of d.ddd × 10^x becomes Exponent x + 1 for the
  // 0.ddd form, and the '+' that from_chars refuses is skipped. 1.5 gives "150000000000000000",
  // Exponent 1, stripped to "15", 1.
  d.Digits += *p++;
  if (*p == '.') ++p;
  while (p < end && *p != 'e') d.Digits += *p++;
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exp);
  d.Exponent = exp + 1;
  Strip(d);
  d.Negative = std::signbit(value);
  return d;
}

// The magnitude's digits with Exponent set so that `scale` of them fall after the point: Scaled
// 12345, scale 4 gives "12345", Exponent 1, i.e. 1.2345. Unsigned negation keeps INT64_MIN's
// magnitude.
TDecimal DecimalFromScaled(Int64 scaled, int scale) {
  TDecimal d;
  d.Negative = scaled < 0;
  const UInt64 magnitude = scaled < 0 ? 0 - static_cast<UInt64>(scaled) : static_cast<UInt64>(scaled);
  d.Digits = std::to_string(magnitude);
  d.Exponent = static_cast<int>(d.Digits.size()) - scale;
  Strip(d);
  return d;
}

void RoundDecimal(TDecimal& d, int precision, int decimals) {
  if (d.Nan || d.Infinite || d.Digits.empty()) return;
  // Keeps whichever is fewer, precision significant digits or `decimals` digits after the point;
  // callers pass 9999 decimals to limit by precision alone. Only the first dropped digit decides,
  // and 5 or more rounds the magnitude up, so ties go away from zero.
  const int keep = std::min(precision, d.Exponent + decimals);
  const int n = static_cast<int>(d.Digits.size());
  if (keep >= n) return;
  // The rounding place lies left of the first digit, so the value is under half a unit of it:
  // zero.
  if (keep < 0) {
    d.Digits.clear();
    Strip(d);
    return;
  }
  // A carry through nines may add a new leading 1: 1.995 to 2 decimals keeps "199", the dropped
  // '5' carries it to "200", stripped to "2". With keep 0, 0.96 to 0 decimals becomes "1",
  // Exponent 1.
  const bool up = d.Digits[keep] >= '5';
  d.Digits.resize(keep);
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.Digits[i] == '9') d.Digits[i--] = '0';
    if (i >= 0) {
      ++d.Digits[i];
    } else {
      d.Digits.insert(d.Digits.begin(), '1');
      ++d.Exponent;
    }
  }
  // Strip removes the zeros a carry leaves, and a value rounded to nothing loses its sign.
  Strip(d);
}

// d is taken by value because every format rounds it in place.
String DecimalToText(TDecimal d, TFloatFormat format, int precision, int digits, const TFormatSettings& s) {
  if (d.Nan) return u"NAN";
  if (d.Infinite) return d.Negative ? u"-INF" : u"INF";
  precision = std::clamp(precision, 1, 19);  // 19: every digit of a Currency
  switch (format) {
    case TFloatFormat::ffGeneral: {
      // Precision significant digits, then exponent form when the integer part needs more than
      // precision digits or the value is below 0.0001, fixed form without trailing zeros
      // otherwise. With precision 15: 1234.5 gives "1234.5", 1e20 gives "1E20", 0.00001 gives
      // "1E-5".
      RoundDecimal(d, precision, 9999);
      if (d.Digits.empty()) return u"0";
      if (d.Exponent > precision || d.Exponent < -3)
        return ExponentText(d, precision, std::clamp(digits, 0, 4), false, false, s);
      std::string intPart, fracPart;
      const int fracDigits = std::max(0, static_cast<int>(d.Digits.size()) - d.Exponent);
      SplitFixed(d, fracDigits, intPart, fracPart);
      String out;
      if (d.Negative) out += u'-';
      out += Ascii(intPart);
      if (!fracPart.empty()) {
        out += s.DecimalSeparator;
        out += Ascii(fracPart);
      }
      return out;
    }
    case TFloatFormat::ffExponent:
      // Always precision digits, trailing zeros kept, and a signed exponent of at least `digits`
      // digits: 1.5 with precision 4, digits 2 gives "1.500E+00".
      RoundDecimal(d, precision, 9999);
      return ExponentText(d, precision, std::clamp(digits, 0, 4), true, true, s);
    case TFloatFormat::ffFixed:
    case TFloatFormat::ffNumber:
    case TFloatFormat::ffCurrency: {
      digits = std::clamp(digits, 0, 18);
      // An integer part longer than precision switches to exponent form, where digits serves as
      // the minimum exponent length.
      if (d.Exponent > precision) {
        RoundDecimal(d, precision, 9999);
        return ExponentText(d, precision, digits, true, true, s);
      }
      // Rounded to both limits; SplitFixed then pads the fraction to exactly digits places. Number
      // and Currency group the integer digits, Fixed leaves them plain.
      RoundDecimal(d, precision, digits);
      std::string intPart, fracPart;
      SplitFixed(d, digits, intPart, fracPart);
      String number;
      if (format == TFloatFormat::ffFixed) number = Ascii(intPart);
      else AppendGrouped(number, intPart, s.ThousandSeparator);
      if (digits > 0) {
        number += s.DecimalSeparator;
        number += Ascii(fracPart);
      }
      // A value rounded to zero has lost its sign, so "-0.00" never appears.
      if (format == TFloatFormat::ffCurrency) return CurrencyText(number, d.Negative, s);
      return d.Negative ? u'-' + number : number;
    }
  }
  // Reached only for a format value outside the enumerators.
  return String();
}

// ---- FormatFloat ------------------------------------------------------------------------------------

namespace {

// One ';'-separated part of a FormatFloat pattern, with the counts Analyse takes from it and
// Render lays the digits out by.
struct Section {
  std::u16string_view text;
  int intPlaces = 0;      // '0'/'#' before the point (or before the exponent)
  int intZeros = 0;       // places from the first '0' before the point to the point
  int fracPlaces = 0;     // '0'/'#' after the point
  int fracZeros = 0;      // places up to the last '0' after the point
  bool thousands = false;
  bool scientific = false;
  int expDigits = 0;
  bool hasPoint = false;
};

bool IsQuote(char16_t c) { return c == u'"' || c == u'\''; }

// Splits on ';' outside single or double quotes; the result always has at least one entry,
// possibly empty: "0.00;(0.00);zero" gives three.
std::vector<std::u16string_view> SplitSections(std::u16string_view f) {
  std::vector<std::u16string_view> out;
  size_t start = 0;
  char16_t quote = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    const char16_t c = f[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (IsQuote(c)) {
      quote = c;
    } else if (c == u';') {
      out.push_back(f.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(f.substr(start));
  return out;
}

Section Analyse(std::u16string_view text) {
  // Quoted text is skipped, and after an exponent marker nothing more is counted, so the
  // exponent's zeros count only as expDigits. "#,##0.0#" gives intPlaces 4, intZeros 1, fracPlaces
  // 2, fracZeros 1 and thousands.
  Section s;
  s.text = text;
  char16_t quote = 0;
  bool firstZeroSeen = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (IsQuote(c)) {
      quote = c;
      continue;
    }
    if (s.scientific) continue;
    if (c == u'0' || c == u'#') {
      if (!s.hasPoint) {
        ++s.intPlaces;
        if (c == u'0' && !firstZeroSeen) firstZeroSeen = true;
        // From the first '0' on, every integer placeholder, '#' included, counts as a forced
        // digit.
        if (firstZeroSeen) ++s.intZeros;
      } else {
        ++s.fracPlaces;
        if (c == u'0') s.fracZeros = s.fracPlaces;
      }
    } else if (c == u'.') {
      s.hasPoint = true;
    } else if (c == u',') {
      s.thousands = true;
    } else if ((c == u'E' || c == u'e') && i + 1 < text.size() && (text[i + 1] == u'+' || text[i + 1] == u'-')) {
      s.scientific = true;
      size_t k = i + 2;
      while (k < text.size() && text[k] == u'0') ++k, ++s.expDigits;
    }
  }
  return s;
}

String Render(const Section& sec, const TDecimal& value, const TFormatSettings& settings) {
  // Rounds for the section, splits into integer and fraction digits, then walks the pattern again
  // copying literals and filling placeholders.
  TDecimal d = value;
  int exponent10 = 0;  // scientific: the value is shown as mantissa × 10^exponent10
  std::string intPart, fracPart;
  if (sec.scientific) {
    // intDigits + fracPlaces significant digits; the integer part is fixed at intDigits and the
    // rest of the magnitude goes to exponent10. 12345 under "0.00E+00" rounds to "123", Exponent
    // 5, giving exponent10 4 and "1.23E+04".
    const int intDigits = std::max(1, sec.intPlaces);
    RoundDecimal(d, intDigits + sec.fracPlaces, 9999);
    if (!d.Digits.empty()) {
      exponent10 = d.Exponent - intDigits;
      d.Exponent = intDigits;
    }
  } else {
    RoundDecimal(d, 18, sec.fracPlaces);
  }
  SplitFixed(d, sec.fracPlaces, intPart, fracPart);
  // A zero integer part shows only where '0' placeholders force it; intZeros pads on the left.
  if (intPart == "0") intPart.clear();
  if (static_cast<int>(intPart.size()) < sec.intZeros) intPart.insert(0, sec.intZeros - intPart.size(), '0');
  // Trailing fraction zeros under '#' go, those under '0' stay: "0.0#" on 1.5 keeps fraction "5"
  // and gives "1.5".
  while (static_cast<int>(fracPart.size()) > sec.fracZeros && !fracPart.empty() && fracPart.back() == '0')
    fracPart.pop_back();

  String out;
  // The sign is shown only if the rounded value is nonzero; a negative section receives the
  // magnitude.
  if (value.Negative && !d.Digits.empty()) out += u'-';
  const int places = sec.intPlaces;
  const int len = static_cast<int>(intPart.size());
  int placeIndex = 0, fracIndex = 0;
  bool pointDone = false;
  // Separators are placed by a digit's distance from the end of intPart, not where the pattern's
  // commas stand.
  auto emitInt = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      out += static_cast<char16_t>(intPart[i]);
      const int rest = len - 1 - i;
      if (sec.thousands && rest > 0 && rest % 3 == 0) out += settings.ThousandSeparator;
    }
  };
  // Runs once, at the point or the exponent marker. Without integer placeholders the integer
  // digits go here, and the separator appears only if fraction digits remain, so "0.##" on 2 gives
  // "2".
  auto emitPoint = [&]() {
    if (pointDone) return;
    pointDone = true;
    if (places == 0) emitInt(0, len);
    if (!fracPart.empty()) out += settings.DecimalSeparator;
  };
  char16_t quote = 0;
  const std::u16string_view t = sec.text;
  for (size_t i = 0; i < t.size(); ++i) {
    const char16_t c = t[i];
    if (quote) {
      if (c == quote) quote = 0;
      else out += c;
      continue;
    }
    if (IsQuote(c)) {
      quote = c;
      continue;
    }
    if ((c == u'0' || c == u'#') && !pointDone) {
      const int k = placeIndex++;
      // Digits are right-aligned on the placeholders: the first one also writes every digit the
      // placeholders cannot hold, and placeholders left of the digits write nothing. "#,##0" gives
      // "1,234,567" for 1234567 and "12" for 12.
      if (k == 0 && len > places) emitInt(0, len - places);  // digits beyond the placeholders
      const int index = len - places + k;
      if (index >= 0) emitInt(index, index + 1);
    } else if ((c == u'0' || c == u'#') && pointDone) {
      // Fraction placeholders past the end of fracPart write nothing.
      if (fracIndex < static_cast<int>(fracPart.size())) out += static_cast<char16_t>(fracPart[fracIndex]);
      ++fracIndex;
    } else if (c == u'.') {
      emitPoint();
    } else if (c == u',') {
      // thousands: placed with the digits
    } else if ((c == u'E' || c == u'e') && i + 1 < t.size() && (t[i + 1] == u'+' || t[i + 1] == u'-')) {
      // The point is closed first so integer digits come before the exponent; '-' marks a negative
      // exponent, '+' only where the pattern has it.
      emitPoint();
      out += c;
      if (exponent10 < 0) out += u'-';
      else if (t[i + 1] == u'+') out += u'+';
      std::string e = std::to_string(std::abs(exponent10));
      if (static_cast<int>(e.size()) < sec.expDigits) e.insert(0, sec.expDigits - e.size(), '0');
      out += Ascii(e);
      // Skips the sign and the exponent's zeros counted by Analyse.
      i += 1 + sec.expDigits;
    } else {
      out += c;
    }
  }
  // A section with neither placeholders nor point still gets its integer digits, at the end.
  if (!pointDone && places == 0 && len > 0) emitInt(0, len);
  return out;
}

}  // namespace

String DecimalToTextFmt(const TDecimal& value, std::u16string_view format, const TFormatSettings& settings) {
  // NaN, infinities and an empty pattern fall back to general format with 15 digits.
  if (value.Nan || value.Infinite || format.empty())
    return DecimalToText(value, TFloatFormat::ffGeneral, 15, 0, settings);
  const auto sections = SplitSections(format);
  // Pick the section by the sign of the value as rounded by the first section.
  Section first = Analyse(sections[0]);
  TDecimal probe = value;
  if (first.scientific) RoundDecimal(probe, std::max(1, first.intPlaces) + first.fracPlaces, 9999);
  else RoundDecimal(probe, 18, first.fracPlaces);
  // A value rounding to zero under the first section uses a nonempty third section, given a plain
  // zero so no minus shows: "0.00;(0.00);zero" turns -0.001 into "zero".
  if (probe.Digits.empty()) {
    if (sections.size() >= 3 && !sections[2].empty()) return Render(Analyse(sections[2]), TDecimal{}, settings);
    return Render(first, TDecimal{}, settings);
  }
  // A negative value goes through a nonempty second section as its magnitude; that section's text
  // supplies any sign.
  if (value.Negative && sections.size() >= 2 && !sections[1].empty()) {
    TDecimal positive = value;
    positive.Negative = false;
    return Render(Analyse(sections[1]), positive, settings);
  }
  // Values of 10^18 or more under a non-scientific section use general format.
  if (value.Exponent > 18 && !first.scientific) return DecimalToText(value, TFloatFormat::ffGeneral, 15, 0, settings);
  return Render(first, value, settings);
}

// Reads a sign, digits with a '.' and an optional exponent, as NormaliseNumber writes them, giving
// value × 10^scale as Int64.
bool ScaledFromAscii(std::string_view ascii, int scale, Int64& result) {
  // Exact decimal arithmetic: the text's digits shifted to `scale` places, the rest rounded half to even.
  if (ascii.empty()) return false;
  bool negative = false;
  size_t i = 0;
  if (ascii[0] == '-' || ascii[0] == '+') {
    negative = ascii[0] == '-';
    ++i;
  }
  std::string digits;
  int pointPos = -1;
  for (; i < ascii.size() && ascii[i] != 'e' && ascii[i] != 'E'; ++i) {
    if (ascii[i] == '.') pointPos = static_cast<int>(digits.size());
    else if (ascii[i] >= '0' && ascii[i] <= '9') digits += ascii[i];
    else return false;
  }
  if (digits.empty()) return false;
  int exp = 0;
  if (i < ascii.size()) {
    const char* first = ascii.data() + i + 1;
    const char* last = ascii.data() + ascii.size();
    if (first < last && *first == '+') ++first;
    auto [end, ec] = std::from_chars(first, last, exp);
    if (ec != std::errc() || end != last) return false;
  }
  if (pointPos < 0) pointPos = static_cast<int>(digits.size());
  const size_t firstNonZero = digits.find_first_not_of('0');
  // All-zero digits are zero whatever the exponent.
  if (firstNonZero == std::string::npos) {
    result = 0;
    return true;
  }
  // Past ±400 the value is far under one scaled unit (0) or far above Int64 (false); the bound
  // also keeps shift and the loops small.
  if (exp > 400 || exp < -400) return exp < 0 ? (result = 0, true) : false;
  // value = digits × 10^(pointPos + exp - len); scaled = digits × 10^shift
  const int shift = pointPos + exp - static_cast<int>(digits.size()) + scale;
  // With scale 4, "12.34567" has digits "1234567" and point 2, so shift is 2 - 7 + 4 = -1: 123456
  // kept, the dropped 7 rounds up to 123457.
  digits.erase(0, firstNonZero);
  size_t keep = digits.size();
  int roundDigit = -1;
  bool sticky = false;
  if (shift < 0) {
    const size_t drop = static_cast<size_t>(-shift);
    // Every digit lies below the rounding place: under half a unit, so 0.
    if (drop > digits.size()) {
      keep = 0;
      roundDigit = 0;
    } else {
      keep = digits.size() - drop;
      roundDigit = digits[keep] - '0';
      // A nonzero digit after the rounding digit makes a 5 more than half.
      sticky = digits.find_first_not_of('0', keep + 1) != std::string::npos;
    }
  }
  // 21 or more digits are at least 10^20, beyond Int64; 20 or fewer fit the 128-bit accumulator.
  if (static_cast<long long>(keep) + (shift > 0 ? shift : 0) > 20) return false;
  unsigned __int128 acc = 0;
  for (size_t k = 0; k < keep; ++k) acc = acc * 10 + static_cast<unsigned>(digits[k] - '0');
  for (int k = 0; k < shift; ++k) acc *= 10;
  // Half to even: "0.00015" keeps 1 with a bare 5 after it, and 1 is odd, so 2 (0.0002); "0.00005"
  // stays 0.
  if (roundDigit > 5 || (roundDigit == 5 && (sticky || (acc & 1)))) ++acc;
  // One more for a negative result admits INT64_MIN.
  const unsigned __int128 limit =
      static_cast<unsigned __int128>(std::numeric_limits<Int64>::max()) + (negative ? 1 : 0);
  if (acc > limit) return false;
  result = negative ? static_cast<Int64>(0 - static_cast<UInt64>(acc)) : static_cast<Int64>(acc);
  return true;
}

}  // namespace rtl_detail

using rtl_detail::DecimalFromDouble;
using rtl_detail::DecimalFromScaled;
using rtl_detail::DecimalToText;

// ---- floats ---------------------------------------------------------------------------------------------

String FloatToStr(double Value) { return FloatToStr(Value, FormatSettings()); }
String FloatToStr(double Value, const TFormatSettings& Settings) {
  // 15 significant digits round away the noise in the last of the 18 digits, so 0.1 prints as
  // "0.1".
  return DecimalToText(DecimalFromDouble(Value), TFloatFormat::ffGeneral, 15, 0, Settings);
}

String FloatToStrF(double Value, TFloatFormat Format, int Precision, int Digits) {
  return FloatToStrF(Value, Format, Precision, Digits, FormatSettings());
}
String FloatToStrF(double Value, TFloatFormat Format, int Precision, int Digits, const TFormatSettings& Settings) {
  return DecimalToText(DecimalFromDouble(Value), Format, Precision, Digits, Settings);
}

String FormatFloat(std::u16string_view Format, double Value) { return FormatFloat(Format, Value, FormatSettings()); }
String FormatFloat(std::u16string_view Format, double Value, const TFormatSettings& Settings) {
  return rtl_detail::DecimalToTextFmt(DecimalFromDouble(Value), Format, Settings);
}

namespace {

// The number as ASCII for from_chars: blanks around, sign, digits, the settings' decimal separator,
// exponent. False for anything else.
bool NormaliseNumber(std::u16string_view s, char16_t decimalSeparator, std::string& out, bool allowExponent) {
  // Characters up to the space, control characters included, are trimmed from both ends. '+' is
  // dropped, at most one separator becomes '.', and a digit is required: "1,5" with ',' becomes
  // "1.5". Anything left over, thousand separators included, or an exponent without digits fails.
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  s = s.substr(b, e - b);
  out.clear();
  size_t i = 0;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    if (s[i] == u'-') out += '-';
    ++i;
  }
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= u'0' && c <= u'9') {
      out += static_cast<char>(c);
      digits = true;
    } else if (c == decimalSeparator && !point) {
      out += '.';
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  if (i < s.size() && allowExponent && (s[i] == u'e' || s[i] == u'E')) {
    out += 'e';
    ++i;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) out += static_cast<char>(s[i++]);
    bool expDigits = false;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
      out += static_cast<char>(s[i]);
      expDigits = true;
    }
    if (!expDigits) return false;
  }
  return i == s.size();
}

// Accepts NAN, INF, +INF and -INF in any letter case after trimming, the words DecimalToText
// writes.
bool SpecialFloat(std::u16string_view s, double& value) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  const String t = UpperCase(s.substr(b, e - b));
  if (t == u"NAN") value = std::numeric_limits<double>::quiet_NaN();
  else if (t == u"INF" || t == u"+INF") value = std::numeric_limits<double>::infinity();
  else if (t == u"-INF") value = -std::numeric_limits<double>::infinity();
  else return false;
  return true;
}

}  // namespace

bool TryStrToFloat(std::u16string_view S, double& Value) { return TryStrToFloat(S, Value, FormatSettings()); }
bool TryStrToFloat(std::u16string_view S, double& Value, const TFormatSettings& Settings) {
  std::string ascii;
  // The words are tried only once the plain number shape fails.
  if (!NormaliseNumber(S, Settings.DecimalSeparator, ascii, true)) return SpecialFloat(S, Value);
  double v;
  const char* first = ascii.data();
  const char* last = ascii.data() + ascii.size();
  auto [end, ec] = std::from_chars(first, last, v);
  // from_chars reports out-of-range magnitudes as errors, so those fail; Value is written only on
  // success.
  if (ec != std::errc() || end != last) return false;
  Value = v;
  return true;
}

double StrToFloat(std::u16string_view S) { return StrToFloat(S, FormatSettings()); }
double StrToFloat(std::u16string_view S, const TFormatSettings& Settings) {
  return rtl_detail::ParseOrRaise(TryStrToFloat, msg::SInvalidFloat, S, Settings);
}

double StrToFloatDef(std::u16string_view S, double Default) { return StrToFloatDef(S, Default, FormatSettings()); }
double StrToFloatDef(std::u16string_view S, double Default, const TFormatSettings& Settings) {
  return rtl_detail::ParseOrDefault(TryStrToFloat, S, Default, Settings);
}

// ---- currency -----------------------------------------------------------------------------------------

String CurrToStr(Currency Value) { return CurrToStr(Value, FormatSettings()); }
String CurrToStr(Currency Value, const TFormatSettings& Settings) {
  // 19 significant digits cover every Int64 Scaled, and trailing zeros of the four decimals go:
  // Scaled 15000 prints as "1.5".
  return DecimalToText(DecimalFromScaled(Value.Scaled, 4), TFloatFormat::ffGeneral, 19, 0, Settings);
}

String CurrToStrF(Currency Value, TFloatFormat Format, int Digits) {
  return CurrToStrF(Value, Format, Digits, FormatSettings());
}
String CurrToStrF(Currency Value, TFloatFormat Format, int Digits, const TFormatSettings& Settings) {
  return DecimalToText(DecimalFromScaled(Value.Scaled, 4), Format, 19, Digits, Settings);
}

bool TryStrToCurr(std::u16string_view S, Currency& Value) { return TryStrToCurr(S, Value, FormatSettings()); }
bool TryStrToCurr(std::u16string_view S, Currency& Value, const TFormatSettings& Settings) {
  std::string ascii;
  // No NaN or infinity words, and the text goes to exact decimal arithmetic, never through double,
  // so "0.1" gives Scaled exactly 1000.
  if (!NormaliseNumber(S, Settings.DecimalSeparator, ascii, true)) return false;
  Int64 scaled;
  if (!rtl_detail::ScaledFromAscii(ascii, 4, scaled)) return false;
  Value.Scaled = scaled;
  return true;
}

Currency StrToCurr(std::u16string_view S) { return StrToCurr(S, FormatSettings()); }
Currency StrToCurr(std::u16string_view S, const TFormatSettings& Settings) {
  // Failure reports the SInvalidFloat text, as StrToFloat does.
  return rtl_detail::ParseOrRaise(TryStrToCurr, msg::SInvalidFloat, S, Settings);
}

Currency StrToCurrDef(std::u16string_view S, Currency Default) { return StrToCurrDef(S, Default, FormatSettings()); }
Currency StrToCurrDef(std::u16string_view S, Currency Default, const TFormatSettings& Settings) {
  return rtl_detail::ParseOrDefault(TryStrToCurr, S, Default, Settings);
}
