/*
 * Checks how TDateFormater splits a mask into tokens, parses text with ToDate and writes moments
 * with TOString, then checks the week and day helpers and MdbDateParts against the test calendar's
 * own arithmetic. ExpectTokens builds a formater from a mask and compares its token list, in
 * order, by type and by the text kept. The last test walks day numbers from the calendar's first
 * day to its last, each with several times of day. It reaches each part both through the engine's
 * day-and-time moment and through the TDateTime that MdbDateTimeToDateTime makes of it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engines/mdb/runtime/MdbDateFormat.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/tests/MdbCalendar.h"
#include "engines/mdb/runtime/tests/MdbTestSupport.h"
#include "platform/rtl/DateTime.h"

namespace {

using MdbDateFormatTest = MdbRuntimeTest;

// One expected token: its type and the text the tokenizer keeps for it, with quotes already
// removed for literal text.
struct Tok {
  TDateFormatType Type;
  const char16_t* Text;
};

void ExpectTokens(const char16_t* Mask, std::vector<Tok> Expected) {
  TDateFormater F(Mask);
  // The size is asserted first so that the loop below never indexes past the end of Tokens().
  ASSERT_EQ(F.Tokens().size(), Expected.size()) << StringToUTF8(Mask);
  for (std::size_t i = 0; i < Expected.size(); ++i) {
    EXPECT_EQ(F.Tokens()[i].TokenType, Expected[i].Type) << StringToUTF8(Mask) << " #" << i;
    EXPECT_EQ(F.Tokens()[i].Text, Expected[i].Text) << StringToUTF8(Mask) << " #" << i;
  }
}

TEST_F(MdbDateFormatTest, TokenSplits) {
  ExpectTokens(u"YYYY-MM-DD", {{dfYYYY, u"YYYY"}, {dfText, u"-"}, {dfMM, u"MM"}, {dfText, u"-"}, {dfDD, u"DD"}});
  ExpectTokens(u"yyyymmdd", {{dfYYYY, u"yyyy"}, {dfMM, u"mm"}, {dfDD, u"dd"}});
  ExpectTokens(u"MONTH", {{dfMONTH, u"MONTH"}});
  ExpectTokens(u"MON", {{dfMON, u"MON"}});
  ExpectTokens(u"MI", {{dfM, u"M"}, {dfText, u"I"}});
  ExpectTokens(u"HH24MISS", {{dfHH24, u"HH24"}, {dfM, u"M"}, {dfText, u"I"}, {dfSS, u"SS"}});
  ExpectTokens(u"DAY", {{dfDAY, u"DAY"}});
  // The longest token wins: DDDD is read as DDD, the day of the year, followed by a single D.
  ExpectTokens(u"DDDD", {{dfDDD, u"DDD"}, {dfD, u"D"}});
  ExpectTokens(u"'Year: 'YYYY", {{dfText, u"Year: "}, {dfYYYY, u"YYYY"}});
  ExpectTokens(u"\"YYYY\"", {{dfText, u"YYYY"}});
  // Quoted text keeps its quote marks out of the token; a doubled quote inside ends one text token
  // and starts the next.
  ExpectTokens(u"'It''s'", {{dfText, u"It"}, {dfText, u"s"}});
  ExpectTokens(u"'a\"b'", {{dfText, u"a\"b"}});
  // A quote that is never closed takes the rest of the mask as text.
  ExpectTokens(u"DD 'open", {{dfDD, u"DD"}, {dfText, u" "}, {dfText, u"open"}});
}

TEST_F(MdbDateFormatTest, ToDate) {
  struct Case {
    const char16_t* Mask;
    const char16_t* Text;
    TDateTime Expected;
  };
  // Two-digit years pivot between 29 and 30: "29" reads as 2029 and "30" as 1930. A quarter digit
  // reads as its first month, so quarter 2 gives April, and "00 pm" under HH12 gives noon.
  const Case Cases[] = {
      {u"DD.MM.YY", u"05.11.29", EncodeDate(2029, 11, 5)},
      {u"DD.MM.YY", u"05.11.30", EncodeDate(1930, 11, 5)},
      {u"HH:NN", u"13:45", EncodeTime(13, 45, 0, 0)},
      {u"HH12 AMPM", u"07 PM", EncodeTime(19, 0, 0, 0)},
      {u"HH12 AMPM", u"00 pm", EncodeTime(12, 0, 0, 0)},
      {u"YYYY-RM-DD", u"2016-IV-03", EncodeDate(2016, 4, 3)},
      {u"YYYY-RM-DD", u"2016-IX-03", EncodeDate(2016, 9, 3)},
      {u"YYYY-Q-DD", u"2016-2-01", EncodeDate(2016, 4, 1)},
      {u"YYYY-Q-DD", u"2016-1-01", EncodeDate(2016, 1, 1)},
      {u"YYYY-Q", u"2016-2", 0},
      {u"D/M/YYYY H:N:S.Z", u"3/4/2016 5:6:7.8", EncodeDateTime(2016, 4, 3, 5, 6, 7, 8)},
      {u"MONTH DD YYYY", u"XXXXX 02 2020", 0},  // the month name is skipped: no month read
  };
  for (const auto& C : Cases) EXPECT_DOUBLE_EQ(TDateFormater(C.Mask).ToDate(C.Text), C.Expected) << StringToUTF8(C.Text);
  try {
    TDateFormater(u"HH12 AMPM").ToDate(u"07 XX");
    FAIL();
  } catch (const EMdbException& E) {
    EXPECT_EQ(E.NativeError, 30129);
    // rfind with position 0 only matches at the start, so this checks that the message begins with
    // this text.
    EXPECT_EQ(E.Message().rfind(u"AM/PM word expected, but 'XX' found", 0), 0u);
  }
  // A month past 12, a letter in a digit field and text shorter than the mask each throw.
  EXPECT_THROW(TDateFormater(u"YYYY-MM-DD").ToDate(u"2016-13-01"), Exception);
  EXPECT_THROW(TDateFormater(u"YYYY-MM-DD").ToDate(u"2016-a1-01"), Exception);
  EXPECT_THROW(TDateFormater(u"YYYY-MM-DD").ToDate(u"20"), Exception);
}

TEST_F(MdbDateFormatTest, ToStringAndBack) {
  const TDateFormater F(u"HH12 AMPM");
  // In HH12 the hour 12 is written as 00, so 12:30 prints as "00 PM" and "00 PM" parses back as
  // noon.
  EXPECT_EQ(F.TOString(EncodeTime(12, 30, 0, 0)), u"00 PM");
  EXPECT_EQ(F.TOString(EncodeTime(0, 30, 0, 0)), u"00 AM");
  EXPECT_DOUBLE_EQ(F.ToDate(u"00 PM"), EncodeTime(12, 0, 0, 0));
  EXPECT_DOUBLE_EQ(F.ToDate(u"00 AM"), 0.0);
  const TDateTime Dt = EncodeDateTime(2016, 9, 3, 14, 5, 9, 7);
  EXPECT_EQ(TDateFormater(u"YYYY-MM-DD HH24:NN:SS.ZZZ").TOString(Dt), u"2016-09-03 14:05:09.007");
  // 2016-09-03 14:05 gives RM IX, quarter 3, day of year 247 (244 days through August, plus 3),
  // ISO weekday 6 (a Saturday) and H 2, the 12-hour clock.
  EXPECT_EQ(TDateFormater(u"RM Q DDD DW D/M H").TOString(Dt), u"IX 3 247 6 3/9 2");
  EXPECT_EQ(TDateFormater(u"'Q'Q").TOString(Dt), u"Q3");
  const TDateFormater Round(u"YYYY-RM-DD HH24:NN");
  EXPECT_DOUBLE_EQ(Round.ToDate(Round.TOString(EncodeDateTime(2001, 12, 24, 8, 15, 0, 0))), EncodeDateTime(2001, 12, 24, 8, 15, 0, 0));
}

TEST_F(MdbDateFormatTest, MaxSizesAndAssign) {
  // Ten characters: four for the year, two each for month and day, and two separators.
  EXPECT_EQ(TDateFormater(u"YYYY-MM-DD").GetStringMaxSize(), 10);
  EXPECT_EQ(TDateFormater(u"DAY, DD MONTH YYYY").GetStringMaxSize(), 31);
  TDateFormater A(u"YYYY");
  const TDateFormater B(u"DD.MM");
  A.Assign(&B);
  // Assign copies the source's tokens, and "DD.MM" holds three: DD, the dot and MM.
  EXPECT_EQ(A.Tokens().size(), 3u);
  EXPECT_EQ(NativeCodeOf([&] { A.Assign(nullptr); }), 12200);
  TObject Other;
  EXPECT_EQ(NativeCodeOf([&] { A.Assign(&Other); }), 12201);
}

TEST_F(MdbDateFormatTest, WeeksAndDays) {
  struct Case {
    TDateTime Date;
    Word Year, Week, Dow;
  };
  const Case Cases[] = {
      {EncodeDate(2016, 1, 1), 2015, 53, 5},
      {EncodeDate(2018, 12, 31), 2019, 1, 1},
      {EncodeDate(2016, 1, 4), 2016, 1, 1},
      {EncodeDate(2020, 12, 31), 2020, 53, 4},
      {EncodeDate(2021, 1, 3), 2020, 53, 7},
      {EncodeDate(2008, 12, 29), 2009, 1, 1},
  };
  for (const auto& C : Cases) {
    Word Y = 0, W = 0, D = 0;
    IsoWeekAndYear(Y, W, D, C.Date);
    EXPECT_EQ(Y, C.Year) << C.Date;
    EXPECT_EQ(W, C.Week) << C.Date;
    EXPECT_EQ(D, C.Dow) << C.Date;
  }
  // Weeks counted from January 1 start on Mondays: 2016-01-03, a Sunday, is still week 1, and
  // Monday the 4th opens week 2.
  EXPECT_EQ(WeekOfYearFromJanuaryFirst(EncodeDate(2016, 1, 4)), 2);
  EXPECT_EQ(WeekOfYearFromJanuaryFirst(EncodeDate(2016, 1, 3)), 1);
  EXPECT_EQ(IsoDayOfWeek(EncodeDate(1, 1, 1)), 1);
  EXPECT_EQ(SundayFirstDayOfWeek(EncodeDate(2021, 1, 3)), 1);
  EXPECT_EQ(DayNumberInYear(EncodeDate(2016, 12, 31)), 366);
  EXPECT_EQ(IsoWeekNumber(EncodeDate(2016, 1, 1)), 53);
}

// The parts of a moment before 1899-12-30 with a time of day, at the calendar's ends and across day
// zero: each from the day itself, as a calendar counts them (the civil date of a day number, the
// weekday of day 1 a Monday, an ISO week the week of its Thursday), through the engine's moment and
// through the TDateTime the one conversion pair makes of it.
TEST_F(MdbDateFormatTest, PartsOfAMomentComeFromItsDay) {
  using mdbcalendar::CivilOf;
  using mdbcalendar::DayOf;
  // Ties the test calendar to the engine: its day number for 1899-12-30 must equal kMdbDateDelta,
  // the day that TDateTime 0 stands for.
  ASSERT_EQ(DayOf(1899, 12, 30), kMdbDateDelta);
  // The days cover the calendar's first week, the first year boundary, the days around 1899-12-30,
  // and the last week up to the last day, 3652059.
  const std::int32_t Days[] = {1,      2,      6,      7,      8,      365,    366,     367,     577726, 657072,
                               657077, 693589, 693590, 693591, 693592, 693593, 693594,  693595,  693596, 738960,
                               738886, 3652053, 3652054, 3652055, 3652056, 3652057, 3652058, 3652059};
  // Midnight, one millisecond past it, 6:00, noon, 18:00 and the last millisecond of the day.
  const std::int32_t Times[] = {0, 1, 21600000, 43200000, 64800000, 86399999};
  for (const std::int32_t Day : Days)
    for (const std::int32_t Time : Times) {
      SCOPED_TRACE(std::to_string(Day) + " " + std::to_string(Time));
      int Y, M, D;
      CivilOf(Day, Y, M, D);
      const std::int64_t DayOfYear = Day - DayOf(Y, 1, 1) + 1;
      // Day 1 is a Monday, so (Day - 1) % 7 + 1 gives 1 for Monday through 7 for Sunday. Day is
      // never below 1, so the remainder is never negative.
      const int IsoDow = static_cast<int>((Day - 1) % 7) + 1;
      // The Thursday of the same Monday-to-Sunday week; its civil year is the ISO year, and the
      // ISO week counts whole weeks from January 1 of that year to it.
      const std::int64_t Thursday = Day - IsoDow + 4;
      int TY, TM, TD;
      CivilOf(Thursday, TY, TM, TD);
      const std::int64_t IsoWeek = (Thursday - DayOf(TY, 1, 1)) / 7 + 1;
      const int JanuaryFirstDow = static_cast<int>((DayOf(Y, 1, 1) - 1) % 7) + 1;
      // Shifting by January 1's weekday makes each Monday start a new week. For 2016-01-04: (3 +
      // 4) / 7 + 1 = 2.
      const std::int64_t Week = (DayOfYear - 1 + JanuaryFirstDow - 1) / 7 + 1;
      const TMdbDateParts P = MdbDateParts({Day, Time});
      EXPECT_EQ(P.Year, Y);
      EXPECT_EQ(P.Month, M);
      EXPECT_EQ(P.Day, D);
      EXPECT_EQ(P.Hour * 3600000 + P.Minute * 60000 + P.Second * 1000 + P.MSecond, Time);
      EXPECT_EQ(P.DayOfYear, DayOfYear);
      EXPECT_EQ(P.IsoDayOfWeek, IsoDow);
      // Sunday-first numbering maps ISO 7 (Sunday) to 1 and Monday to 2.
      EXPECT_EQ(P.SundayFirstDayOfWeek, IsoDow % 7 + 1);
      EXPECT_EQ(P.IsoYear, TY);
      EXPECT_EQ(P.IsoWeek, IsoWeek);
      EXPECT_EQ(P.WeekFromJanuaryFirst, Week);
      const TDateTime T = MdbDateTimeToDateTime({Day, Time});
      EXPECT_EQ(DayNumberInYear(T), DayOfYear);
      EXPECT_EQ(IsoDayOfWeek(T), IsoDow);
      EXPECT_EQ(SundayFirstDayOfWeek(T), IsoDow % 7 + 1);
      EXPECT_EQ(IsoWeekNumber(T), IsoWeek);
      EXPECT_EQ(WeekOfYearFromJanuaryFirst(T), Week);
      Word IY = 0, IW = 0, ID = 0;
      IsoWeekAndYear(IY, IW, ID, T);
      EXPECT_EQ(IY, TY);
      // The year's first day as a TDateTime is its engine day number less kMdbDateDelta.
      EXPECT_EQ(StartOfYearDate(T), static_cast<double>(DayOf(Y, 1, 1) - kMdbDateDelta));
    }
  // What the days before 1899-12-30 gave: the day before or a week too few, or no answer at all.
  EXPECT_EQ(DayNumberInYear(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0)), 363);
  EXPECT_EQ(DayNumberInYear(EncodeDateTime(1582, 10, 5, 12, 0, 0, 0)), 278);
  // 1800-01-06 is the Monday after the first ISO week of 1800, so it is week 2.
  EXPECT_EQ(IsoWeekNumber(EncodeDateTime(1800, 1, 6, 18, 0, 0, 0)), 2);
  EXPECT_EQ(IsoWeekNumber(EncodeDateTime(1, 1, 1, 0, 0, 0, 1)), 1);
  // A moment no calendar holds has no parts.
  for (const TMdbDateTime Off : {TMdbDateTime{0, 0}, TMdbDateTime{kMdbLastDay + 1, 0}, TMdbDateTime{738960, -1},
                                 TMdbDateTime{738960, 86400000}})
    EXPECT_EQ(NativeCodeOf([&] { MdbDateParts(Off); }), 30051);
}

}  // namespace
