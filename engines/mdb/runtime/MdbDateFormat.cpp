/*
 * Converts between date-time values and text through a mask split into tokens, and derives
 * calendar parts from an engine moment. ParseDateFormat fills the token vector once; ToDate walks
 * it with a 1-based cursor over the input, TOString emits each token from the decoded value, and
 * GetStringMaxSize sums per-token widths. MdbDateParts reads every part straight from the engine
 * day number, and the TDateTime wrappers reach it through PartsOf.
 */
#include "engines/mdb/runtime/MdbDateFormat.h"

#include <algorithm>
#include <cmath>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbTypes.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

// Entry i is the upper-case text of token i, so this order must follow TDateFormatType and
// FindDateFormatToken's index is the token type.
const char16_t* const DateFormatTokenTexts[dfText] = {
    u"YYYY", u"YY", u"YEAR", u"Q", u"MONTH", u"MON", u"MM", u"M", u"RM", u"DDD", u"DD", u"DAY", u"DY", u"DW",
    u"D", u"HH12", u"HH24", u"HH", u"H12", u"H24", u"H", u"NN", u"N", u"SS", u"S", u"ZZZ", u"Z", u"AMPM"};
const char16_t* const EnglishDayNames[7] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
const char16_t* const EnglishMonthNames[12] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                               u"July",    u"August",   u"September", u"October", u"November", u"December"};

namespace {

// Output widths in TDateFormatType order, read only by GetStringMaxSize; a new token needs an
// entry at the same index.
constexpr std::int32_t kMaxSizes[dfText] = {4, 2, 4, 1, 9, 3, 2, 2, 2, 3, 2, 12, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 2};
// TOString indexes with (Mo + 11) % 12, so month 1 gives "I" and month 12 gives "XII".
constexpr const char16_t* kRoman[12] = {u"I", u"II", u"III", u"IV", u"V", u"VI", u"VII", u"VIII", u"IX", u"X", u"XI", u"XII"};

// Copy semantics: a range past the end gives what is there.
std::u16string_view Part(std::u16string_view S, std::int32_t Start1, std::int32_t Count) {
  // Start1 is 1-based and substr clamps Count, so Part(u"2024", 3, 5) gives u"24".
  if (Start1 < 1 || Count <= 0 || static_cast<std::size_t>(Start1) > S.size()) return {};
  return S.substr(static_cast<std::size_t>(Start1 - 1), static_cast<std::size_t>(Count));
}

// The engine day of Year-01-01.
std::int32_t FirstDayOfYear(int Year) { return static_cast<std::int32_t>(EncodeDate(Year, 1, 1)) + kMdbDateDelta; }

void SplitDay(std::int32_t Day, Word& Year, Word& Month, Word& DayOfMonth) {
  DecodeDate(static_cast<double>(Day - kMdbDateDelta), Year, Month, DayOfMonth);
}

TMdbDateParts PartsOf(TDateTime Date) {
  TMdbDateTime M;
  try {
    M = DateTimeToMdbDateTime(Date);
  } catch (const Exception&) {
    // Any conversion failure becomes the cast error, naming double as the source type and
    // date-time as the target.
    throw EMdbException(EMdbCannotCast30051, {BaseFieldTypeNameW(bftDouble), BaseFieldTypeNameW(bftDateTime)});
  }
  return MdbDateParts(M);
}

}  // namespace

// Exact match on upper-case text; dfText means no token, and the caller then tries a shorter
// length.
TDateFormatType TDateFormater::FindDateFormatToken(std::u16string_view Text) {
  for (int i = 0; i < dfText; ++i)
    if (Text == DateFormatTokenTexts[i]) return static_cast<TDateFormatType>(i);
  return dfText;
}

void TDateFormater::ParseDateFormat(std::u16string_view Mask) {
  FDateFormat.clear();
  const std::size_t L = Mask.size();
  std::size_t S = 0;
  bool InSingle = false, InDouble = false;
  auto Literal = [&](std::size_t From, std::size_t To) {  // [From, To)
    FDateFormat.push_back({dfText, String(Mask.substr(From, To - From))});
  };
  for (std::size_t i = 0; i < L; ++i) {
    const char16_t C = Mask[i];
    // A quote opens a literal run only outside quotes; inside one, only the same quote closes it,
    // so a double quote between single quotes stays literal text.
    if (C == u'\'' || C == u'"') {
      if (!InSingle && !InDouble) {
        if (S != i) Literal(S, i);
        S = i + 1;
        (C == u'\'' ? InSingle : InDouble) = true;
      } else if ((InSingle && C == u'\'') || (InDouble && C == u'"')) {
        Literal(S, i);
        InSingle = InDouble = false;
        S = i + 1;
      }
      continue;
    }
    if (InSingle || InDouble) continue;
    // Tries the longest candidate first, so "MONTH" wins over "MON" and "MM"; a character matching
    // no token leaves S in place and joins the next literal, so "DD.MM" gives DD, ".", MM.
    for (std::size_t k = std::min<std::size_t>(L - i, kMaxDateFormatTokenLength); k >= 1; --k) {
      const TDateFormatType T = FindDateFormatToken(UpperCase(Mask.substr(i, k)));
      if (T == dfText) continue;
      if (S != i) Literal(S, i);
      FDateFormat.push_back({T, String(Mask.substr(i, k))});
      i += k - 1;
      S = i + 1;
      break;
    }
  }
  if (S < L) Literal(S, L);
}

void TDateFormater::ConvertStrToWord(std::int32_t MaxSigns, std::u16string_view Str, std::int32_t& Start, Word& W) {
  std::int32_t N = 1;
  // The first character is always taken, then the run extends while the next one is a digit, up to
  // MaxSigns: "5/3" from Start 1 takes "5" and leaves Start at 2, "12/3" takes "12" and leaves
  // Start at 3.
  while (N < MaxSigns && static_cast<std::size_t>(Start + N) <= Str.size() && Str[static_cast<std::size_t>(Start + N - 1)] >= u'0' &&
         Str[static_cast<std::size_t>(Start + N - 1)] <= u'9')
    ++N;
  const std::u16string_view Taken = Part(Str, Start, N);
  W = static_cast<Word>(StrToInt(Taken));
  Start += static_cast<std::int32_t>(Taken.size());
}

void TDateFormater::ConvertRMToWord(std::u16string_view Str, std::int32_t& Start, Word& W) {
  auto Roman = [](char16_t C) { return C == u'I' ? 1 : C == u'V' ? 5 : C == u'X' ? 10 : 0; };
  // As in ConvertStrToWord, the first character is taken unconditionally and up to three more
  // follow while they are I, V or X, upper case only.
  std::int32_t N = 1;
  while (N < 4 && static_cast<std::size_t>(Start + N) <= Str.size() && Roman(Str[static_cast<std::size_t>(Start + N - 1)]) != 0) ++N;
  const std::u16string_view Taken = Part(Str, Start, N);
  int Value = 0;
  for (std::size_t i = 0; i < Taken.size(); ++i) {
    const int V = Roman(Taken[i]);
    const int Next = i + 1 < Taken.size() ? Roman(Taken[i + 1]) : 0;
    // A numeral smaller than the one after it is subtracted: "IX" gives -1 + 10 = 9, "VIII" gives
    // 8.
    Value += V < Next ? -V : V;
  }
  W = static_cast<Word>(std::max(0, Value));
  Start += static_cast<std::int32_t>(Taken.size());
}

TDateTime TDateFormater::ToDate(std::u16string_view Str) const {
  // Each token advances P, so the input must line up with the mask character for character.
  std::int32_t P = 1;
  Word Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSec = 0;
  for (const auto& T : FDateFormat) {
    switch (T.TokenType) {
      case dfYYYY: case dfYEAR: Year = static_cast<Word>(StrToInt(Part(Str, P, 4))); P += 4; break;
      case dfYY: {
        const int N = StrToInt(Part(Str, P, 2));
        // Two-digit years 00..29 map to 2000..2029, 30..99 to 1930..1999.
        Year = static_cast<Word>(N < 30 ? 2000 + N : 1900 + N);
        P += 2;
        break;
      }
      // The quarter digit sets its first month: "3" gives (3 - 1) * 3 + 1 = 7.
      case dfQ: Month = static_cast<Word>((StrToInt(Part(Str, P, 1)) - 1) * 3 + 1); P += 1; break;
      case dfMM: case dfM: ConvertStrToWord(2, Str, P, Month); break;
      case dfRM: ConvertRMToWord(Str, P, Month); break;
      case dfDD: case dfD: ConvertStrToWord(2, Str, P, Day); break;
      case dfHH12: case dfHH24: case dfHH: case dfH12: case dfH24: case dfH: ConvertStrToWord(2, Str, P, Hour); break;
      case dfNN: case dfN: ConvertStrToWord(2, Str, P, Minute); break;
      case dfSS: case dfS: ConvertStrToWord(2, Str, P, Second); break;
      case dfZZZ: case dfZ: ConvertStrToWord(3, Str, P, MSec); break;
      case dfAMPM: {
        const String Word2 = UpperCase(Part(Str, P, 2));
        // PM adds 12 to the hour an earlier token read, so the hour token must come before AMPM.
        if (Word2 == u"PM")
          Hour = static_cast<Word>(Hour + 12);
        else if (Word2 != u"AM")
          throw EMdbException(EMdbAmPmExpected, {String(Part(Str, P, 2))});
        P += 2;
        break;
      }
      // Literals and tokens not read here (names, DDD, DW) skip as many input characters as their
      // mask text has.
      default: P += static_cast<std::int32_t>(T.Text.size()); break;
    }
  }
  // A missing year, month or day leaves the date part at 0.0, giving a time-of-day value only.
  const TDateTime DatePart = (Year == 0 || Month == 0 || Day == 0) ? 0.0 : EncodeDate(Year, Month, Day);
  // Before 1899-12-30 the time of day still counts forward from the day's start.
  const TDateTime TimePart = EncodeTime(Hour, Minute, Second, MSec);
  return DatePart < 0 ? DatePart - TimePart : DatePart + TimePart;
}

String TDateFormater::TOString(TDateTime Dt) const {
  std::uint16_t Y, Mo, D, H, Mi, S, Ms;
  DecodeDateTime(Dt, Y, Mo, D, H, Mi, S, Ms);
  String Out;
  for (const auto& T : FDateFormat) {
    switch (T.TokenType) {
      case dfYYYY: case dfYEAR: Out += FormatDateTime(u"yyyy", Dt); break;
      case dfYY: Out += FormatDateTime(u"yy", Dt); break;
      case dfQ: Out += Format(u"%d", {(Mo - 1) / 3 + 1}); break;
      case dfMONTH: Out += FormatDateTime(u"mmmm", Dt); break;
      case dfMON: Out += FormatDateTime(u"mmm", Dt); break;
      case dfMM: Out += FormatDateTime(u"mm", Dt); break;
      case dfM: Out += FormatDateTime(u"m", Dt); break;
      case dfRM: Out += kRoman[(Mo + 11) % 12]; break;
      case dfDDD: Out += Format(u"%d", {int(DayNumberInYear(Dt))}); break;
      case dfDD: Out += FormatDateTime(u"dd", Dt); break;
      case dfDAY: Out += FormatDateTime(u"dddd", Dt); break;
      case dfDY: Out += FormatDateTime(u"ddd", Dt); break;
      case dfDW: Out += Format(u"%d", {int(IsoDayOfWeek(Dt))}); break;
      case dfD: Out += FormatDateTime(u"d", Dt); break;
      // H % 12 maps 13 to 1 and 12 to 0, printed as "01" and "00".
      case dfHH12: case dfHH: Out += Format(u"%.2d", {H % 12}); break;
      case dfHH24: Out += FormatDateTime(u"hh", Dt); break;
      case dfH12: case dfH: Out += Format(u"%d", {H % 12}); break;
      case dfH24: Out += FormatDateTime(u"h", Dt); break;
      case dfNN: Out += FormatDateTime(u"nn", Dt); break;
      case dfN: Out += FormatDateTime(u"n", Dt); break;
      case dfSS: Out += FormatDateTime(u"ss", Dt); break;
      case dfS: Out += FormatDateTime(u"s", Dt); break;
      case dfZZZ: Out += FormatDateTime(u"zzz", Dt); break;
      case dfZ: Out += FormatDateTime(u"z", Dt); break;
      case dfAMPM: Out += H >= 12 ? u"PM" : u"AM"; break;
      default: Out += T.Text; break;
    }
  }
  return Out;
}

std::int32_t TDateFormater::GetStringMaxSize() const {
  std::int32_t N = 0;
  // Literals count their own length, tokens their fixed width.
  for (const auto& T : FDateFormat) N += T.TokenType == dfText ? static_cast<std::int32_t>(T.Text.size()) : kMaxSizes[T.TokenType];
  return N;
}

void TDateFormater::Assign(const TObject* Source) {
  if (!Source) throw EMdbException(EMdbNilPointer12200);
  const auto* F = dynamic_cast<const TDateFormater*>(Source);
  // dynamic_cast alone would accept a subclass; the class-name comparison narrows the source to
  // exactly this class.
  if (!F || Source->ClassName() != ClassName())
    throw EMdbException(EMdbAssignInvalidSource12201, {ClassName(), Source->ClassName()});
  FDateFormat = F->FDateFormat;
}

TMdbDateParts MdbDateParts(const TMdbDateTime& Moment) {
  const std::int32_t Day = Moment.Date, Ms = Moment.Time;
  // Both halves are range-checked first, so the divisions below see a valid day and millisecond
  // count.
  if (!IsMdbDay(Day) || !IsMdbTimeOfDay(Ms))
    throw EMdbException(EMdbCannotCast30051, {BaseFieldTypeNameW(bftDateTime), BaseFieldTypeNameW(bftDateTime)});
  TMdbDateParts P;
  SplitDay(Day, P.Year, P.Month, P.Day);
  // Example: Ms = 45296789 gives 12 h, 754 % 60 = 34 min, 45296 % 60 = 56 s and 789 ms.
  P.Hour = static_cast<Word>(Ms / 3600000);
  P.Minute = static_cast<Word>(Ms / 60000 % 60);
  P.Second = static_cast<Word>(Ms / 1000 % 60);
  P.MSecond = static_cast<Word>(Ms % 1000);
  const std::int32_t JanuaryFirst = FirstDayOfYear(P.Year);
  P.DayOfYear = static_cast<Word>(Day - JanuaryFirst + 1);
  // Day 1 (0001-01-01) was a Monday.
  P.IsoDayOfWeek = static_cast<Word>((Day - 1) % 7 + 1);
  P.SundayFirstDayOfWeek = static_cast<Word>(Day % 7 + 1);
  // An ISO week belongs to the year of its Thursday, and counts from that year's first Thursday's
  // week. The calendar's first Monday is its first day and its last Thursday lies before its end, so
  // the Thursday is a day of the calendar too.
  const std::int32_t Thursday = Day - P.IsoDayOfWeek + 4;
  Word Month = 0, DayOfMonth = 0;
  SplitDay(Thursday, P.IsoYear, Month, DayOfMonth);
  // A Thursday 0..6 days after 1 January of its year is in week 1, 7..13 days after in week 2.
  P.IsoWeek = static_cast<Word>((Thursday - FirstDayOfYear(P.IsoYear)) / 7 + 1);
  // (JanuaryFirst - 1) % 7 is 1 January's offset from Monday, so weeks break on Mondays: with 1
  // January a Wednesday (2), 5 January gives (4 + 2) / 7 + 1 = 1 and 6 January gives 2.
  P.WeekFromJanuaryFirst = static_cast<Word>((P.DayOfYear - 1 + (JanuaryFirst - 1) % 7) / 7 + 1);
  return P;
}

TDateTime StartOfYearDate(TDateTime Date) { return EncodeDate(PartsOf(Date).Year, 1, 1); }

Word DayNumberInYear(TDateTime Date) { return PartsOf(Date).DayOfYear; }

Word IsoDayOfWeek(TDateTime Date) { return PartsOf(Date).IsoDayOfWeek; }

Word SundayFirstDayOfWeek(TDateTime Date) { return PartsOf(Date).SundayFirstDayOfWeek; }

void IsoWeekAndYear(Word& Year, Word& Week, Word& DayOfWeek, TDateTime Date) {
  const TMdbDateParts P = PartsOf(Date);
  Year = P.IsoYear;
  Week = P.IsoWeek;
  DayOfWeek = P.IsoDayOfWeek;
}

Word IsoWeekNumber(TDateTime Date) { return PartsOf(Date).IsoWeek; }

Word WeekOfYearFromJanuaryFirst(TDateTime Date) { return PartsOf(Date).WeekFromJanuaryFirst; }
