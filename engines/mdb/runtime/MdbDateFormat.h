// Date format masks (the SQL layer's TO_DATE / TOSTRING style conversions) and the date-part routines
// of the SQL date functions. A TDateFormater parses its mask once into tokens; the longest token text
// wins at each position (tried from five characters down, case-insensitive), quoted text ('...' or
// "...") is literal, and anything that is not a token is literal too, so parsing never fails.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbTypes.h"
#include "platform/classes/Classes.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/String.h"

enum TDateFormatType : Byte {
  dfYYYY, dfYY, dfYEAR, dfQ, dfMONTH, dfMON, dfMM, dfM, dfRM, dfDDD, dfDD, dfDAY, dfDY, dfDW, dfD, dfHH12, dfHH24,
  dfHH, dfH12, dfH24, dfH, dfNN, dfN, dfSS, dfS, dfZZZ, dfZ, dfAMPM, dfText
};

extern const char16_t* const DateFormatTokenTexts[dfText];
inline constexpr int kMaxDateFormatTokenLength = 5;
extern const char16_t* const EnglishDayNames[7];     // Sunday first
extern const char16_t* const EnglishMonthNames[12];

struct TDateFormatToken {
  TDateFormatType TokenType = dfText;
  String Text;  // as written in the mask; a literal without its quotes
};

class TDateFormater : public TObject {
  VELLUM_CLASS(TDateFormater)
 public:
  explicit TDateFormater(std::u16string_view DateFormat) { ParseDateFormat(DateFormat); }

  // Platform conversion errors pass through; a bad AM/PM word raises 30129.
  TDateTime ToDate(std::u16string_view Str) const;
  String TOString(TDateTime Dt) const;
  std::int32_t GetStringMaxSize() const;
  // 12200 for nil, 12201 for a source of another class.
  void Assign(const TObject* Source);
  const std::vector<TDateFormatToken>& Tokens() const { return FDateFormat; }

  // Number readers of ToDate; Start is 1-based and moves past what was read.
  static void ConvertStrToWord(std::int32_t MaxSigns, std::u16string_view Str, std::int32_t& Start, Word& W);
  static void ConvertRMToWord(std::u16string_view Str, std::int32_t& Start, Word& W);

 private:
  void ParseDateFormat(std::u16string_view Mask);
  static TDateFormatType FindDateFormatToken(std::u16string_view Text);
  std::vector<TDateFormatToken> FDateFormat;
};

// The calendar parts of one moment of the engine: its day number (0001-01-01 = 1) and the milliseconds
// of its day, both within the calendar (else 30051). The date-part functions read them here, from the
// day itself: a TDateTime before 1899-12-30 is negative while its time of day counts forward, so
// arithmetic on it crosses into the wrong day.
struct TMdbDateParts {
  Word Year = 0, Month = 0, Day = 0;
  Word Hour = 0, Minute = 0, Second = 0, MSecond = 0;
  Word DayOfYear = 0;
  Word IsoDayOfWeek = 0;          // 1 = Monday .. 7 = Sunday
  Word SundayFirstDayOfWeek = 0;  // 1 = Sunday .. 7 = Saturday
  Word IsoYear = 0, IsoWeek = 0;  // the ISO 8601 week and the year it belongs to
  Word WeekFromJanuaryFirst = 0;  // 1 January starts week 1, every Monday after it the next
};
TMdbDateParts MdbDateParts(const TMdbDateTime& Moment);

// The same parts of a TDateTime, read into the engine's moment through the one conversion pair
// (DateTimeToMdbDateTime) first.
TDateTime StartOfYearDate(TDateTime Date);
Word DayNumberInYear(TDateTime Date);
inline Word DayOfYearNumber(TDateTime Date) { return DayNumberInYear(Date); }
Word IsoDayOfWeek(TDateTime Date);        // 1 = Monday .. 7 = Sunday
Word SundayFirstDayOfWeek(TDateTime Date);  // 1 = Sunday .. 7 = Saturday
void IsoWeekAndYear(Word& Year, Word& Week, Word& DayOfWeek, TDateTime Date);
Word IsoWeekNumber(TDateTime Date);
Word WeekOfYearFromJanuaryFirst(TDateTime Date);
