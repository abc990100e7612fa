#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/runtime/tests/MdbTestSupport.h"
#include "platform/rtl/FormatSettings.h"

namespace {

using MdbConvertTest = MdbRuntimeTest;

TEST_F(MdbConvertTest, CommonTypes) {
  struct Case {
    TMdbBaseFieldType A, B, Expected;
  };
  const Case Cases[] = {
      {bftSignedInt8, bftUnsignedInt16, bftSignedInt32},   {bftUnsignedInt16, bftSignedInt8, bftSignedInt32},
      {bftSignedInt16, bftUnsignedInt16, bftSignedInt32},  {bftSignedInt16, bftUnsignedInt32, bftSignedInt64},
      {bftSignedInt8, bftUnsignedInt32, bftSignedInt64},   {bftSignedInt32, bftUnsignedInt32, bftSignedInt64},
      {bftSignedInt32, bftCurrency, bftCurrency},          {bftCurrency, bftSignedInt32, bftCurrency},
      {bftDate, bftTime, bftDateTime},                     {bftDateTime, bftDate, bftDate},
      {bftTime, bftDateTime, bftTime},                     {bftVarchar, bftClob, bftVarchar},
      {bftWideVarchar, bftClob, bftWideVarchar},           {bftVarchar, bftWideClob, bftWideVarchar},
      {bftChar, bftWideClob, bftWideChar},                 {bftWideClob, bftClob, bftWideClob},
      {bftClob, bftVarchar, bftVarchar},                   {bftWideClob, bftVarchar, bftWideVarchar},
      {bftWideClob, bftChar, bftWideChar},                 {bftClob, bftWideClob, bftWideClob},
      {bftBlob, bftBlob, bftUnknown},                      {bftBytes, bftBytes, bftUnknown},
      {bftVarchar, bftWideChar, bftWideChar},              {bftVarchar, bftDate, bftDate},
      {bftSignedInt32, bftVarchar, bftVarchar},            {bftDate, bftLogical, bftUnknown},
      {bftLogical, bftCurrency, bftUnknown},               {bftLogical, bftSingle, bftSingle},
      {bftDouble, bftSingle, bftDouble},                   {bftUnsignedInt32, bftSignedInt8, bftSignedInt64},
      {bftCurrency, bftDouble, bftDouble},                 {bftDouble, bftCurrency, bftDouble},
      {bftClob, bftSignedInt32, bftUnknown},               {bftDate, bftDouble, bftDate},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(CommonBaseFieldType(C.A, C.B), C.Expected) << int(C.A) << " " << int(C.B);
  EXPECT_EQ(CommonAdvancedFieldType(aftAutoInc, aftSmallint), aftAutoInc);
  EXPECT_EQ(CommonAdvancedFieldType(aftShortint, aftWord), aftInteger);
  EXPECT_EQ(CommonAdvancedFieldType(aftWord, aftShortint), aftInteger);
  EXPECT_EQ(CommonAdvancedFieldType(aftBlob, aftBlob), aftUnknown);
}

TEST_F(MdbConvertTest, CastTable) {
  struct Case {
    const char* Text;
    TMdbBaseFieldType To;
    int Code;  // -1: converts
  };
  const Case Cases[] = {
      {"12", bftSignedInt8, -1},     {"300", bftSignedInt8, 30051}, {"abc", bftSignedInt8, 30051},
      {"-1", bftUnsignedInt32, 30051}, {"2147483647", bftUnsignedInt32, -1}, {"1.5", bftDouble, -1},
      {"9223372036854775807", bftSignedInt64, -1}, {"x", bftBytes, 30052}, {"x", bftBFile, 30052},
  };
  for (const auto& C : Cases) {
    TMdbVariant V;
    V.SetAsString(C.Text);
    EXPECT_EQ(NativeCodeOf([&] { V.Cast(C.To); }), C.Code) << C.Text;
    EXPECT_EQ(V.DataType(), C.Code == -1 ? C.To : bftVarchar) << C.Text;
  }
  TMdbVariant V;
  V.SetAsString("9223372036854775807");
  V.Cast(bftSignedInt64);
  EXPECT_EQ(V.AsInt64(), INT64_MAX);
}

TEST_F(MdbConvertTest, NumbersAndFlags) {
  TMdbVariant V;
  V.SetAsString("true");
  V.Cast(bftLogical);
  EXPECT_TRUE(V.AsBoolean());
  V.Clear(bftUnknown);
  V.SetAsString("yes");
  V.Cast(bftLogical);
  EXPECT_FALSE(V.AsBoolean());

  struct Case {
    double X;
    std::int32_t Expected;
  };
  for (const Case& C : {Case{2.99, 2}, Case{-2.99, -2}}) {
    TMdbVariant D;
    D.SetAsDouble(C.X);
    D.Cast(bftSignedInt32);
    EXPECT_EQ(D.AsInteger(), C.Expected);
  }
  // A signed number the destination cannot hold is refused as an unsigned one is: its low bytes
  // alone would be another number.
  struct Narrowing {
    Int64 Value;
    TMdbBaseFieldType Type;
  };
  for (const Narrowing& C : {Narrowing{300, bftUnsignedInt8}, Narrowing{-1, bftUnsignedInt16},
                             Narrowing{-1, bftUnsignedInt32}, Narrowing{4000000000, bftSignedInt32},
                             Narrowing{-129, bftSignedInt8}, Narrowing{40000, bftSignedInt16}}) {
    TMdbVariant I;
    I.SetAsInt64(C.Value);
    EXPECT_EQ(NativeCodeOf([&] { I.Cast(C.Type); }), 30051) << C.Value;
    EXPECT_EQ(I.AsInt64(), C.Value);
  }
  TMdbVariant Fits;
  Fits.SetAsInt64(-32768);
  Fits.Cast(bftSignedInt16);
  EXPECT_EQ(Fits.AsSmallint(), -32768);
  TMdbVariant W;
  W.SetAsWord(300);
  EXPECT_EQ(NativeCodeOf([&] { W.Cast(bftUnsignedInt8); }), 30051);
  EXPECT_EQ(W.AsWord(), 300);
  TMdbVariant U;
  U.SetAsCardinal(3000000000u);
  EXPECT_EQ(NativeCodeOf([&] { U.Cast(bftSignedInt32); }), 30051);
  U.Cast(bftVarchar);
  EXPECT_EQ(U.AsString(), "3000000000");
  TMdbVariant B;
  B.SetAsInteger(1);
  EXPECT_EQ(NativeCodeOf([&] { B.Cast(bftClob); }), 30052);
}

TEST_F(MdbConvertTest, DecimalSeparator) {
  TFormatSettings Saved = FormatSettings();
  FormatSettings().DecimalSeparator = u',';
  TMdbVariant V;
  V.SetAsString("1.5");
  V.Cast(bftDouble);
  EXPECT_EQ(V.AsDouble(), 1.5);
  V.Cast(bftVarchar);
  EXPECT_EQ(V.AsString(), "1,5");
  FormatSettings() = Saved;
}

TEST_F(MdbConvertTest, DatesAndTimes) {
  for (TMdbBaseFieldType T : {bftDouble, bftExtended}) {
    TMdbVariant V;
    V.SetAsMdbDateTime({738000, 43200000});
    V.Cast(T);
    EXPECT_DOUBLE_EQ(T == bftDouble ? V.AsDouble() : V.AsExtended(), 738000.5);
  }
  // A date's time of day is midnight, and a time alone lies on 1899-12-30; a date-time gives its date
  // or its time.
  TMdbVariant D;
  D.SetAsMdbDate(738960);
  D.Cast(bftTime);
  EXPECT_EQ(D.AsMdbTime(), 0);
  TMdbVariant T;
  T.SetAsMdbTime(1234);
  T.Cast(bftDate);
  EXPECT_EQ(T.AsMdbDate(), kMdbDateDelta);
  TMdbVariant TD;
  TD.SetAsMdbTime(49510000);
  TD.Cast(bftDateTime);
  EXPECT_EQ(TD.AsMdbDateTime().Date, kMdbDateDelta);
  EXPECT_EQ(TD.AsMdbDateTime().Time, 49510000);
  for (std::int32_t Time : {0, 49510000}) {
    TMdbVariant DT;
    DT.SetAsMdbDateTime({738960, Time});
    DT.Cast(bftTime);
    EXPECT_EQ(DT.AsMdbTime(), Time);
  }
  // Into a date-time, a date and a number of days become the whole moment, midnight written out:
  // values that meet hold one moment one way.
  TMdbVariant DD;
  DD.SetAsMdbDate(738960);
  TMdbVariant Days;
  Days.SetAsInteger(738960);
  for (TMdbVariant* V : {&DD, &Days}) {
    V->Cast(bftDateTime);
    const TMdbDateTime M = V->AsMdbDateTime();
    const std::int32_t Date = M.Date, Time = M.Time;
    EXPECT_EQ(Date, 738960);
    EXPECT_EQ(Time, 0);
  }
  TMdbVariant N;
  N.SetAsMdbDate(kMdbNoDate);
  EXPECT_EQ(NativeCodeOf([&] { N.Cast(bftVarchar); }), 30052);
  TMdbVariant F;
  F.SetAsDouble(10.25);
  F.Cast(bftDateTime);
  EXPECT_EQ(F.AsMdbDateTime().Date, 10);
  EXPECT_EQ(F.AsMdbDateTime().Time, 21600000);
  // A number becomes a day number or milliseconds (a count, as date arithmetic takes it); one that no
  // calendar holds is refused where a value is kept (CheckCalendarValue), whatever the number's type,
  // and one past the Int32 is refused by the cast, not taken by its low bytes.
  struct TCase {
    TMdbBaseFieldType Dest;
    double Number;
    bool Integer;
    std::int32_t Expected;  // -2: refused
  };
  const TCase Cases[] = {
      {bftDate, 1, true, 1},
      {bftDate, 3652059, true, 3652059},
      {bftDate, 0, true, -2},
      {bftDate, -1, true, -2},
      {bftDate, 3652060, true, -2},
      {bftDate, 2147483647, true, -2},
      {bftDate, 0x100000005LL, true, -2},
      {bftDate, 738960.75, false, 738960},
      {bftDate, 0.5, false, -2},
      {bftTime, 0, true, 0},
      {bftTime, 86399999, true, 86399999},
      {bftTime, -7, true, -2},
      {bftTime, 86400000, true, -2},
      {bftTime, -7, false, -2},
      {bftDateTime, 738960, true, 738960},
      {bftDateTime, 0, true, -2},
      {bftDateTime, -2.75, false, -2},
  };
  for (const TCase& C : Cases) {
    TMdbVariant V;
    if (C.Integer) V.SetAsInt64(static_cast<Int64>(C.Number));
    else V.SetAsDouble(C.Number);
    SCOPED_TRACE(std::to_string(C.Number) + " into " + std::to_string(static_cast<int>(C.Dest)));
    const TMdbBaseFieldType From = V.DataType();
    const int Code = NativeCodeOf([&] {
      V.Cast(C.Dest);
      CheckCalendarValue(V, From);
    });
    if (C.Expected == -2) {
      EXPECT_EQ(Code, 30051);
      continue;
    }
    EXPECT_EQ(Code, -1);
    EXPECT_EQ(C.Dest == bftDate ? V.AsMdbDate() : C.Dest == bftTime ? V.AsMdbTime() : V.AsMdbDateTime().Date, C.Expected);
  }
  // A Boolean or a MONEY amount has no date.
  for (TMdbBaseFieldType Dest : {bftDate, bftTime, bftDateTime}) {
    TMdbVariant B;
    B.SetAsBoolean(true);
    EXPECT_EQ(NativeCodeOf([&] { B.Cast(Dest); }), 30052);
    TMdbVariant M;
    M.SetAsCurrency(693594);
    EXPECT_EQ(NativeCodeOf([&] { M.Cast(Dest); }), 30052);
  }
}

// A TDateTime handed as a date, a time or a date-time: its day and time of day, or 30051 naming the type
// it came as and the kind it was to be, never the range error, whether its day is a day past the
// calendar or past every Int32 day number. A time keeps no day and takes the time of any moment of a
// number.
TEST_F(MdbConvertTest, AMomentEntersAsADateOrTimeOnlyWhereTheCalendarHoldsIt) {
  const double NaN = std::numeric_limits<double>::quiet_NaN(), Inf = std::numeric_limits<double>::infinity();
  struct TCase {
    TDateTime Moment;
    TMdbBaseFieldType Kind;
    std::int32_t Date, Time;  // Date -2: refused
  };
  const TCase Cases[] = {
      {45366.75, bftDateTime, 738960, 64800000},
      {45366.75, bftDate, 738960, 64800000},
      {-693593, bftDate, 1, 0},
      {2958465.5, bftDateTime, 3652059, 43200000},
      {2958466, bftDate, -2, 0},
      {-693594, bftDateTime, -2, 0},
      {1e10, bftDate, -2, 0},
      {-1e10, bftDateTime, -2, 0},
      {2147483647.0, bftDateTime, -2, 0},
      {1e300, bftDate, -2, 0},
      {Inf, bftDateTime, -2, 0},
      {NaN, bftDate, -2, 0},
      {2958466.25, bftTime, kMdbNoDate, 21600000},
      {1e10 + 0.5, bftTime, kMdbNoDate, 43200000},
      {-3e9 - 0.25, bftTime, kMdbNoDate, 21600000},
      {1e300, bftTime, kMdbNoDate, 0},
      {Inf, bftTime, -2, 0},
      {NaN, bftTime, -2, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Moment) + " as " + BaseFieldTypeName(C.Kind));
    TMdbDateTime V{};
    String Message;
    try {
      V = CalendarMoment(C.Moment, C.Kind, bftSignedInt64);
    } catch (const EMdbException& E) {
      Message = E.Message();
    }
    if (C.Date == -2) {
      EXPECT_EQ(Message, u"Cannot cast from 'SIGNEDINT64' to '" + BaseFieldTypeNameW(C.Kind) + u"' - Native error: 30051");
      continue;
    }
    EXPECT_EQ(Message, u"");
    if (C.Kind != bftTime) {
      EXPECT_EQ(V.Date, C.Date);
    }
    EXPECT_EQ(V.Time, C.Time);
    EXPECT_EQ(DateTimeToMdbTime(C.Moment), C.Time) << "the time of day alone";
  }
}

TEST_F(MdbConvertTest, TextAndBlobs) {
  TMdbVariant V;
  V.SetAsString("xyz");
  V.Cast(bftClob);
  EXPECT_EQ(V.DataType(), bftClob);
  EXPECT_TRUE(V.IsBlob());
  ASSERT_EQ(V.DataSize(), 4);
  EXPECT_EQ(std::memcmp(V.PData(), "xyz", 4), 0);
  TMdbVariant Bytes;
  const Byte Raw[2] = {1, 2};
  Bytes.SetData(Raw, 2, bftBytes, true, false);
  for (TMdbBaseFieldType T : {bftVarchar, bftSignedInt32, bftBlob})
    EXPECT_EQ(NativeCodeOf([&] { Bytes.Cast(T); }), 30052);
  // A char / varchar switch keeps the bytes.
  TMdbVariant C;
  C.SetAsString("ab");
  Byte* Before = C.PData();
  C.Cast(bftChar);
  EXPECT_EQ(C.PData(), Before);
  // A BLOB without a terminator is read no further than its size.
  TMdbVariant Blob;
  Blob.SetData("abc", 3, bftBlob, true, false);
  Blob.Cast(bftVarchar);
  EXPECT_EQ(Blob.AsString(), "abc");
}

}  // namespace
