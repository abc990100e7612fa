// Date and time text: FormatDateTime and the StrToDate/Time family of SysUtils.h.
#include <cmath>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/ParseOr.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Only ASCII a–z are raised; every other character compares as it stands, so format letters and
// AM/PM markers match without regard to case only in ASCII.
char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// Returns false instead of reading past the end when fewer than what.size() characters remain from
// pos.
bool StartsWithNoCase(std::u16string_view s, size_t pos, std::u16string_view what) {
  if (pos + what.size() > s.size()) return false;
  for (size_t i = 0; i < what.size(); ++i)
    if (Upper(s[pos + i]) != Upper(what[i])) return false;
  return true;
}

// Pads with leading zeros but never truncates: 7 with minDigits 2 gives "07", while 2024 with
// minDigits 2 stays "2024".
void AppendNumber(String& out, int value, int minDigits) {
  String digits = IntToStr(value);
  if (static_cast<int>(digits.size()) < minDigits) digits.insert(0, minDigits - digits.size(), u'0');
  out += digits;
}

// Whether an AM/PM specifier follows (outside quotes): the hour is then shown in 12-hour form.
bool TwelveHourFollows(std::u16string_view f, size_t pos) {
  // Only text after pos is scanned, so a marker placed before the hour, as in "am/pm h", leaves
  // the hour in 24-hour form; a marker inside quotes does not count.
  char16_t quote = 0;
  for (size_t i = pos; i < f.size(); ++i) {
    const char16_t c = f[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == u'"' || c == u'\'') {
      quote = c;
    } else if (StartsWithNoCase(f, i, u"AM/PM") || StartsWithNoCase(f, i, u"A/P") || StartsWithNoCase(f, i, u"AMPM")) {
      return true;
    }
  }
  return false;
}

// Filled once by FormatDateTime from DecodeDateFully and DecodeTime; dow runs from 1 (Sunday) to
// 7, and the date fields are all 0 when the value lies outside years 1–9999, which the name
// branches check before indexing.
struct Parts {
  std::uint16_t year, month, day, hour, minute, second, msec, dow;
};

// Walks the format once, left to right. Each specifier is a run of one letter in any case, and the
// run length picks the form; runs of five or more D, and T and C, recurse into the short or long
// formats of s with level + 1.
void Append(String& out, std::u16string_view f, const Parts& p, const TFormatSettings& s, int level) {
  if (level >= 2) return;  // short/long formats expand at most two levels deep
  // The last letter handled, uppercased, kept so that m or mm right after h means minutes; a
  // literal letter outside quotes also sets it.
  char16_t lastLetter = 0;
  size_t i = 0;
  // Runs after i has passed the first letter, so it counts that one plus every following same
  // letter: "yyyy" returns 4 and leaves i after the last y.
  auto count = [&](char16_t letter) {
    size_t n = 1;
    while (i < f.size() && Upper(f[i]) == letter) ++i, ++n;
    return static_cast<int>(n);
  };
  while (i < f.size()) {
    const char16_t raw = f[i];
    const char16_t c = Upper(raw);
    const size_t start = i++;
    switch (c) {
      case u'Y': {
        const int n = count(u'Y');
        // One or two letters give the last two digits, so 2005 prints as "05"; three or more print
        // the whole year with at least four digits.
        if (n <= 2) AppendNumber(out, p.year % 100, 2);
        else AppendNumber(out, p.year, 4);
        break;
      }
      case u'E': {  // era year: the Gregorian year here
        const int n = count(u'E');
        // e prints year % 100 unpadded, ee pads it to two, eee or longer prints the full year: for
        // 2005, "5", "05", "2005".
        AppendNumber(out, n <= 2 ? p.year % 100 : p.year, n == 1 ? 1 : (n == 2 ? 2 : 4));
        break;
      }
      case u'G':  // era name: none
        count(u'G');
        break;
      case u'M': {
        const int n = count(u'M');
        // In "hh:mm" the colon is not a letter, so lastLetter is still H and mm gives minutes.
        if (lastLetter == u'H' && n <= 2) {
          AppendNumber(out, p.minute, n);
        } else if (n <= 2) {
          AppendNumber(out, p.month, n);
        } else if (p.month >= 1 && p.month <= 12) {
          out += n == 3 ? s.ShortMonthNames[p.month - 1] : s.LongMonthNames[p.month - 1];
        }
        break;
      }
      case u'D': {
        const int n = count(u'D');
        if (n <= 2) AppendNumber(out, p.day, n);
        else if (n == 3) out += p.dow ? s.ShortDayNames[p.dow - 1] : String();
        else if (n == 4) out += p.dow ? s.LongDayNames[p.dow - 1] : String();
        else if (n == 5) Append(out, s.ShortDateFormat, p, s, level + 1);
        else Append(out, s.LongDateFormat, p, s, level + 1);
        break;
      }
      case u'H': {
        const int n = count(u'H');
        int hour = p.hour;
        // In 12-hour form hour 0 becomes 12, 13 becomes 1 and 12 stays 12.
        if (TwelveHourFollows(f, i)) {
          hour %= 12;
          if (hour == 0) hour = 12;
        }
        AppendNumber(out, hour, n >= 2 ? 2 : 1);
        break;
      }
      case u'N': {
        const int n = count(u'N');
        AppendNumber(out, p.minute, n >= 2 ? 2 : 1);
        break;
      }
      case u'S': {
        const int n = count(u'S');
        AppendNumber(out, p.second, n >= 2 ? 2 : 1);
        break;
      }
      case u'Z': {
        const int n = count(u'Z');
        // z gives at least one digit, zz or more three: 5 ms prints as "5" or "005".
        AppendNumber(out, p.msec, n >= 2 ? 3 : 1);
        break;
      }
      case u'T': {
        const int n = count(u'T');
        Append(out, n == 1 ? s.ShortTimeFormat : s.LongTimeFormat, p, s, level + 1);
        break;
      }
      case u'C':
        count(u'C');
        Append(out, s.ShortDateFormat, p, s, level + 1);
        // A value at exactly midnight shows only the date.
        if (p.hour || p.minute || p.second || p.msec) {
          out += u' ';
          Append(out, s.LongTimeFormat, p, s, level + 1);
        }
        break;
      case u'A':
        if (StartsWithNoCase(f, start, u"AM/PM")) {
          // The marker's own letters are copied, so their case is kept: "am/pm" gives "am" before
          // noon and "pm" from 12:00 on.
          out += p.hour < 12 ? f.substr(start, 2) : f.substr(start + 3, 2);
          i = start + 5;
        } else if (StartsWithNoCase(f, start, u"A/P")) {
          // For A/P the A or the P exactly as written in the format is output.
          out += p.hour < 12 ? f[start] : f[start + 2];
          i = start + 3;
        } else if (StartsWithNoCase(f, start, u"AMPM")) {
          out += p.hour < 12 ? s.TimeAMString : s.TimePMString;
          i = start + 4;
        } else {
          out += raw;
        }
        break;
      case u'/':
        // A zero separator in the settings prints nothing.
        if (s.DateSeparator) out += s.DateSeparator;
        break;
      case u':':
        if (s.TimeSeparator) out += s.TimeSeparator;
        break;
      case u'"':
      case u'\'': {
        // Copies up to the next quote of the same kind and skips both quotes; an unclosed quote
        // copies the rest of the format literally.
        const size_t close = f.find(raw, i);
        const size_t end = close == std::u16string_view::npos ? f.size() : close;
        out.append(f.substr(i, end - i));
        i = close == std::u16string_view::npos ? f.size() : close + 1;
        break;
      }
      default:
        out += raw;
        break;
    }
    // Tested on the uppercased character, so ':' and quotes leave lastLetter unchanged.
    if (c >= u'A' && c <= u'Z') lastLetter = c;
  }
}

// ---- parsing ------------------------------------------------------------------------------------

struct Scanner {
  // The text being parsed; pos is the index of the next unread character, and in TryStrToDateTime
  // one Scanner carries pos from ScanDate into ScanTime.
  std::u16string_view s;
  size_t pos = 0;

  // Only U+0020 counts as a blank; tabs stop the skip.
  void Blanks() {
    while (pos < s.size() && s[pos] == u' ') ++pos;
  }
  bool AtEnd() {
    Blanks();
    return pos >= s.size();
  }
  // Up to 4 digits... any digits; `digits` receives their count.
  bool Number(int& value, int& digits) {
    Blanks();
    const size_t start = pos;
    long long v = 0;
    while (pos < s.size() && s[pos] >= u'0' && s[pos] <= u'9' && pos - start < 9) v = v * 10 + (s[pos++] - u'0');
    digits = static_cast<int>(pos - start);
    if (!digits) return false;
    value = static_cast<int>(v);
    return true;
  }
  // Blanks before c are skipped even when c does not match, so a failed call still moves pos past
  // them.
  bool Char(char16_t c) {
    Blanks();
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool Text(std::u16string_view t) {
    Blanks();
    // An empty t is refused; an empty AM or PM string in the settings would otherwise match
    // anywhere.
    if (t.empty() || !StartsWithNoCase(s, pos, t)) return false;
    pos += t.size();
    return true;
  }
};

enum class DateOrder { DMY, MDY, YMD };

// The first of D, M or Y in the short date format decides the order: "yyyy/mm/dd" gives YMD,
// "dd.mm.yyyy" DMY; a format with none of them is read as MDY.
DateOrder OrderOf(std::u16string_view f) {
  for (char16_t c : f) {
    switch (Upper(c)) {
      case u'D': return DateOrder::DMY;
      case u'M': return DateOrder::MDY;
      case u'Y': return DateOrder::YMD;
      default: break;
    }
  }
  return DateOrder::MDY;
}

bool ScanDate(Scanner& sc, const TFormatSettings& s, TDateTime& date) {
  int n1, n2, n3 = 0, l1, l2, l3 = 0;
  // At least two numbers joined by the date separator are required; a lone number is never a date.
  if (!sc.Number(n1, l1) || !sc.Char(s.DateSeparator) || !sc.Number(n2, l2)) return false;
  bool three = false;
  const size_t save = sc.pos;
  if (sc.Char(s.DateSeparator)) {
    if (!sc.Number(n3, l3)) return false;
    three = true;
  } else {
    // Undoes the blanks that the failed Char skipped, leaving pos right after the second number.
    sc.pos = save;
  }
  std::uint16_t cy, cm, cd;
  // The current year comes from Now(), so a clock set through SetNowClock also fixes the year of
  // two-part dates and the century window.
  DecodeDate(Now(), cy, cm, cd);
  int y, m, d, yearDigits;
  const DateOrder order = OrderOf(s.ShortDateFormat);
  if (!three) {
    // Two numbers give day and month in the current year; YMD order reads them as month, then day.
    // yearDigits 4 keeps this year out of the century window.
    y = cy;
    yearDigits = 4;
    if (order == DateOrder::DMY) d = n1, m = n2;
    else m = n1, d = n2;
  } else {
    switch (order) {
      case DateOrder::DMY: d = n1, m = n2, y = n3, yearDigits = l3; break;
      case DateOrder::MDY: m = n1, d = n2, y = n3, yearDigits = l3; break;
      default: y = n1, m = n2, d = n3, yearDigits = l1; break;
    }
  }
  if (yearDigits <= 2) {  // the platform's century window: years from CurrentYear - Window on
    // Example with current year 2024 and window 50: base is 1974, so "30" becomes 1930, below the
    // base, and moves on to 2030, while "99" becomes 1999. With window 0, "30" gives 2030. Three
    // or more digits, as in "024", are taken as written.
    const int base = cy - s.TwoDigitYearCenturyWindow;
    y += base / 100 * 100;
    if (s.TwoDigitYearCenturyWindow > 0 && y < base) y += 100;
  }
  // A trailing separator (as in "2024/1/2/") is allowed by the platform; take it.
  sc.Char(s.DateSeparator);
  // TryEncodeDate rejects impossible dates such as 31 February and years outside 1–9999, so the
  // numbers need no earlier range check.
  return TryEncodeDate(y, m, d, date);
}

bool ScanTime(Scanner& sc, const TFormatSettings& s, TDateTime& time) {
  // Settings strings are tried before the plain markers, and "AM" before "A", so the longer plain
  // form is consumed whole.
  auto ampm = [&]() -> int {  // 0 none, 1 AM, 2 PM
    if (sc.Text(s.TimeAMString) || sc.Text(u"AM") || sc.Text(u"A")) return 1;
    if (sc.Text(s.TimePMString) || sc.Text(u"PM") || sc.Text(u"P")) return 2;
    return 0;
  };
  // A marker may come before the hour ("PM 5:30") or after the time ("5:30 PM"); the second check
  // runs only when none came first.
  int half = ampm();
  int h, m = 0, sec = 0, ms = 0, digits;
  if (!sc.Number(h, digits)) return false;
  bool minutes = false;
  if (sc.Char(s.TimeSeparator)) {
    if (!sc.Number(m, digits)) return false;
    minutes = true;
    if (sc.Char(s.TimeSeparator)) {
      if (!sc.Number(sec, digits)) return false;
      if (sc.Char(s.DecimalSeparator)) {
        // Example: ".12345" reads 12345 and drops two digits to 123 ms, while ".5" stays 5 ms, not
        // 500.
        if (!sc.Number(ms, digits)) return false;
        // The platform reads the digits as milliseconds only when there are three or fewer.
        while (digits > 3) ms /= 10, --digits;
      }
    }
  }
  if (half == 0) half = ampm();
  // A bare hour such as "5" is not a time; "5 PM" is, and gives 17:00.
  if (!minutes && half == 0) return false;
  if (half) {
    // With a marker the hour must be 1–12; 12 AM becomes 0, and 1 PM to 11 PM gain 12, so 12 PM
    // stays 12.
    if (h > 12 || h == 0) return false;
    if (half == 1 && h == 12) h = 0;
    else if (half == 2 && h < 12) h += 12;
  }
  // TryEncodeTime rejects minutes or seconds over 59 and hours over 23, except 24:00:00.000.
  return TryEncodeTime(h, m, sec, ms, time);
}

using ScanFn = bool (*)(Scanner&, const TFormatSettings&, TDateTime&);

// A date or a time alone: the scan must use up the whole text, and Value changes only on success.
bool ScanWhole(ScanFn scan, std::u16string_view S, TDateTime& Value, const TFormatSettings& Settings) {
  Scanner sc{S};
  TDateTime v;
  // AtEnd skips trailing blanks first, so trailing spaces are accepted.
  if (!scan(sc, Settings, v) || !sc.AtEnd()) return false;
  Value = v;
  return true;
}


}  // namespace

String FormatDateTime(std::u16string_view Format, TDateTime DateTime) {
  return FormatDateTime(Format, DateTime, FormatSettings());
}

String FormatDateTime(std::u16string_view Format, TDateTime DateTime, const TFormatSettings& Settings) {
  Parts p{};
  DecodeDateFully(DateTime, p.year, p.month, p.day, p.dow);
  DecodeTime(DateTime, p.hour, p.minute, p.second, p.msec);
  String out;
  // An empty format prints as C: the short date, plus the long time unless the time is midnight.
  Append(out, Format.empty() ? std::u16string_view(u"C") : Format, p, Settings, 0);
  return out;
}

// c, ddddd and tt below reach C, ShortDateFormat and LongTimeFormat; the overloads without
// Settings pass FormatSettings().
String DateTimeToStr(TDateTime DateTime) { return FormatDateTime(u"c", DateTime); }
String DateTimeToStr(TDateTime DateTime, const TFormatSettings& Settings) {
  return FormatDateTime(u"c", DateTime, Settings);
}
String DateToStr(TDateTime Date) { return FormatDateTime(u"ddddd", Date); }
String DateToStr(TDateTime Date, const TFormatSettings& Settings) { return FormatDateTime(u"ddddd", Date, Settings); }
String TimeToStr(TDateTime Time) { return FormatDateTime(u"tt", Time); }
String TimeToStr(TDateTime Time, const TFormatSettings& Settings) { return FormatDateTime(u"tt", Time, Settings); }

bool TryStrToDate(std::u16string_view S, TDateTime& Value) { return TryStrToDate(S, Value, FormatSettings()); }
bool TryStrToDate(std::u16string_view S, TDateTime& Value, const TFormatSettings& Settings) {
  return ScanWhole(ScanDate, S, Value, Settings);
}

TDateTime StrToDate(std::u16string_view S) { return StrToDate(S, FormatSettings()); }
TDateTime StrToDate(std::u16string_view S, const TFormatSettings& Settings) {
  return rtl_detail::ParseOrRaise(TryStrToDate, msg::SInvalidDate, S, Settings);
}

TDateTime StrToDateDef(std::u16string_view S, TDateTime Default) {
  return StrToDateDef(S, Default, FormatSettings());
}
TDateTime StrToDateDef(std::u16string_view S, TDateTime Default, const TFormatSettings& Settings) {
  return rtl_detail::ParseOrDefault(TryStrToDate, S, Default, Settings);
}

bool TryStrToTime(std::u16string_view S, TDateTime& Value) { return TryStrToTime(S, Value, FormatSettings()); }
bool TryStrToTime(std::u16string_view S, TDateTime& Value, const TFormatSettings& Settings) {
  return ScanWhole(ScanTime, S, Value, Settings);
}

TDateTime StrToTime(std::u16string_view S) { return StrToTime(S, FormatSettings()); }
TDateTime StrToTime(std::u16string_view S, const TFormatSettings& Settings) {
  return rtl_detail::ParseOrRaise(TryStrToTime, msg::SInvalidTime, S, Settings);
}

TDateTime StrToTimeDef(std::u16string_view S, TDateTime Default) {
  return StrToTimeDef(S, Default, FormatSettings());
}
TDateTime StrToTimeDef(std::u16string_view S, TDateTime Default, const TFormatSettings& Settings) {
  return rtl_detail::ParseOrDefault(TryStrToTime, S, Default, Settings);
}

bool TryStrToDateTime(std::u16string_view S, TDateTime& Value) {
  return TryStrToDateTime(S, Value, FormatSettings());
}
bool TryStrToDateTime(std::u16string_view S, TDateTime& Value, const TFormatSettings& Settings) {
  Scanner sc{S};
  TDateTime d, t = 0;
  // The time must follow the date in the same text; t stays 0 when the date stands alone.
  if (ScanDate(sc, Settings, d) && (sc.AtEnd() || (ScanTime(sc, Settings, t) && sc.AtEnd()))) {
    // A negative date, before 1899-12-30, has the time subtracted so it still counts forward: day
    // -1 at 06:00 gives -1.25.
    Value = d < 0 ? d - t : d + t;
    return true;
  }
  // Any failure of the combined form, including a valid date followed by a bad time, falls back to
  // reading the whole text as a time.
  return TryStrToTime(S, Value, Settings);  // a time alone
}

TDateTime StrToDateTime(std::u16string_view S) { return StrToDateTime(S, FormatSettings()); }
TDateTime StrToDateTime(std::u16string_view S, const TFormatSettings& Settings) {
  return rtl_detail::ParseOrRaise(TryStrToDateTime, msg::SInvalidDateTime, S, Settings);
}

TDateTime StrToDateTimeDef(std::u16string_view S, TDateTime Default) {
  return StrToDateTimeDef(S, Default, FormatSettings());
}
TDateTime StrToDateTimeDef(std::u16string_view S, TDateTime Default, const TFormatSettings& Settings) {
  return rtl_detail::ParseOrDefault(TryStrToDateTime, S, Default, Settings);
}
