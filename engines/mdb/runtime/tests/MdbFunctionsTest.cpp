/*
 * Tests the MDB variant's numeric, hex, date and math functions, each of which rewrites the
 * variant it is called on in place and often changes its data type. The fixture saves the global
 * format settings and forces a '.' decimal separator, so results rendered as text, such as
 * RoundData with places, compare against fixed strings. TearDown puts the saved settings back.
 * Small factory helpers build a fresh heap variant of one type per call, so each check starts from
 * its own value. Errors are checked either as thrown exceptions or as the native code a call
 * raises, read through NativeCodeOf.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/runtime/tests/MdbTestSupport.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"

namespace {

class MdbFunctionsTest : public MdbRuntimeTest {
 protected:
  void SetUp() override {
    MdbRuntimeTest::SetUp();
    // The copy is taken before the separator is changed; taken afterwards, TearDown would restore
    // the '.' instead of the settings the run started with.
    FSaved = FormatSettings();
    FormatSettings().DecimalSeparator = u'.';
  }
  void TearDown() override {
    // Restores before the base TearDown, which undoes the steps in the reverse of SetUp's order.
    FormatSettings() = FSaved;
    MdbRuntimeTest::TearDown();
  }
  TFormatSettings FSaved;
};

std::unique_ptr<TMdbVariant> Int(std::int32_t V) {
  auto P = std::make_unique<TMdbVariant>();
  P->SetAsInteger(V);
  return P;
}
std::unique_ptr<TMdbVariant> Dbl(double V) {
  auto P = std::make_unique<TMdbVariant>();
  P->SetAsDouble(V);
  return P;
}
std::unique_ptr<TMdbVariant> Txt(const char* V) {
  auto P = std::make_unique<TMdbVariant>();
  P->SetAsString(V);
  return P;
}
// Seconds and milliseconds are always zero, so cases compared with EncodeDate or EncodeDateTime
// can demand exact equality.
std::unique_ptr<TMdbVariant> At(int Y, int M, int D, int H = 0, int Mi = 0) {
  auto P = std::make_unique<TMdbVariant>();
  P->SetAsTDateTime(EncodeDateTime(Y, M, D, H, Mi, 0, 0));
  return P;
}

TEST_F(MdbFunctionsTest, AbsSignCeilingFloor) {
  auto A = Int(-5);
  A->AbsData();
  EXPECT_EQ(A->AsInteger(), 5);
  // ABS and SIGN reject text with a native code, while CEILING on text further down yields NULL
  // instead of raising.
  EXPECT_EQ(NativeCodeOf([] { Txt("x")->AbsData(); }), 11651);
  EXPECT_EQ(NativeCodeOf([] { Txt("x")->SignData(); }), 11652);
  // A variant constructed with only a type is a NULL of that type, and ABS leaves it NULL.
  auto N = std::make_unique<TMdbVariant>(bftSignedInt32);
  N->AbsData();
  EXPECT_TRUE(N->IsNull());
  // CEILING and FLOOR turn a double into a 32-bit integer: 2.1 goes up to 3, and -2.1 goes down to
  // -3 rather than toward zero.
  auto C = Dbl(2.1);
  C->CeilingData();
  EXPECT_EQ(C->DataType(), bftSignedInt32);
  EXPECT_EQ(C->AsInteger(), 3);
  auto F = Dbl(-2.1);
  F->FloorData();
  EXPECT_EQ(F->AsInteger(), -3);
  auto T = Txt("2.5");
  T->CeilingData();
  EXPECT_TRUE(T->IsNull());
  // SIGN keeps the double type, so -0.5 gives -1.0 and not an integer.
  auto S = Dbl(-0.5);
  S->SignData();
  EXPECT_EQ(S->AsDouble(), -1.0);
}

TEST_F(MdbFunctionsTest, PowerRoundTruncate) {
  // Two integers raised as 2 to the 10th widen to a 64-bit integer (1024), while a fractional
  // exponent gives an extended result.
  auto P = Int(2);
  P->PowerData(Int(10).get());
  EXPECT_EQ(P->DataType(), bftSignedInt64);
  EXPECT_EQ(P->AsInt64(), 1024);
  auto Q = Dbl(2.0);
  Q->PowerData(Dbl(0.5).get());
  EXPECT_EQ(Q->DataType(), bftExtended);
  EXPECT_NEAR(Q->AsExtended(), 1.41421356, 1e-8);
  struct Case {
    double X;
    Int64 Round;
    Int64 Trunc;
  };
  // Without places, rounding gives a 64-bit integer and ties go to the even neighbour: 2.5 becomes
  // 2 and 3.5 becomes 4. -2.7 rounds to -3 and truncates toward zero to -2.
  for (const Case& C : {Case{2.5, 2, 2}, Case{3.5, 4, 3}, Case{-2.7, -3, -2}}) {
    auto R = Dbl(C.X);
    R->RoundData(nullptr);
    EXPECT_EQ(R->DataType(), bftSignedInt64);
    EXPECT_EQ(R->AsInt64(), C.Round);
    auto T = Dbl(C.X);
    T->TruncateData(nullptr);
    EXPECT_EQ(T->AsInt64(), C.Trunc);
  }
  struct Places {
    double X;
    bool Round;
    const char* Text;
  };
  // With places the result becomes varchar text holding exactly that many decimals. 3.14159 gives
  // 3.14 both ways, 2.0 is padded to 2.00, and 2.675 gives 2.68 even though its nearest double
  // lies slightly below 2.675.
  for (const Places& C : {Places{3.14159, true, "3.14"}, Places{3.14159, false, "3.14"}, Places{2.0, true, "2.00"},
                          Places{-2.345, true, "-2.35"}, Places{2.675, true, "2.68"}}) {
    auto R = Dbl(C.X);
    if (C.Round)
      R->RoundData(Int(2).get());
    else
      R->TruncateData(Int(2).get());
    EXPECT_EQ(R->DataType(), bftVarchar);
    EXPECT_EQ(R->AsString(), C.Text) << C.X;
  }
  // A NULL still takes the result's type, so truncating it with places turns it into a varchar
  // NULL.
  auto Null = std::make_unique<TMdbVariant>(bftDouble);
  Null->TruncateData(Int(2).get());
  EXPECT_TRUE(Null->IsNull());
  EXPECT_EQ(Null->DataType(), bftVarchar);
}

TEST_F(MdbFunctionsTest, Hex) {
  auto T = Txt("AB");
  // The hex output is wide text. Text is encoded byte by byte, so 'A' and 'B' give 41 and 42.
  T->HexData(ahexfDefault);
  EXPECT_EQ(T->DataType(), bftWideChar);
  EXPECT_EQ(T->AsWideString(), u"4142");
  auto C = Int(255);
  // Integers print as eight hex digits: lower case with a 0x prefix for ahexfCPP, and upper case
  // with a $ prefix for ahexfVellum.
  C->HexData(ahexfCPP);
  EXPECT_EQ(C->AsWideString(), u"0x000000ff");
  auto V = Int(255);
  V->HexData(ahexfVellum);
  EXPECT_EQ(V->AsWideString(), u"$000000FF");
  // A shortint -1 prints as eight F digits, so the value is sign-extended to 32 bits before it is
  // printed.
  auto Neg = std::make_unique<TMdbVariant>();
  Neg->SetAsShortint(-1);
  Neg->HexData(ahexfDefault);
  EXPECT_EQ(Neg->AsWideString(), u"FFFFFFFF");
  // A double has no hex form, and the result is a NULL of type bftChar.
  auto D = Dbl(1);
  D->HexData(ahexfDefault);
  EXPECT_TRUE(D->IsNull());
  EXPECT_EQ(D->DataType(), bftChar);
}

TEST_F(MdbFunctionsTest, DateAdd) {
  struct Case {
    std::unique_ptr<TMdbVariant> From;
    TMdbDatePart Part;
    int Number;
    TDateTime Expected;
  };
  // Month and year steps clamp to the last day of the target month: 31 January plus one month is
  // 28 February 2021, and 29 February 2020 plus one year is 28 February 2021. A billion
  // milliseconds is 11 days, 13 h, 46 min and 40 s, so that case lands on 12 January at 13:46:40.
  Case Cases[] = {
      {At(2021, 1, 31), dpMONTH, 1, EncodeDate(2021, 2, 28)},
      {At(2020, 2, 29), dpYEAR, 1, EncodeDate(2021, 2, 28)},
      {At(2021, 12, 31, 23), dpDAY, 1, EncodeDateTime(2022, 1, 1, 23, 0, 0, 0)},
      {At(2021, 3, 1, 0, 30), dpHOUR, -1, EncodeDateTime(2021, 2, 28, 23, 30, 0, 0)},
      {At(2021, 1, 1), dpQUARTER, -1, EncodeDate(2020, 10, 1)},
      {At(2021, 1, 1), dpWEEK, 2, EncodeDate(2021, 1, 15)},
      {At(2021, 1, 1), dpMILLISECOND, 1000000000, EncodeDateTime(2021, 1, 12, 13, 46, 40, 0)},
  };
  for (auto& C : Cases) {
    C.From->DateAdd(C.Part, C.Number);
    EXPECT_DOUBLE_EQ(C.From->AsTDateTime(), C.Expected) << int(C.Part);
  }
  // A date-only value stays bftDate through DateAdd, with the same clamping as a date-time.
  auto D = std::make_unique<TMdbVariant>();
  D->SetAsTDate(EncodeDate(2021, 1, 31));
  D->DateAdd(dpMONTH, 1);
  EXPECT_EQ(D->DataType(), bftDate);
  EXPECT_DOUBLE_EQ(D->AsTDate(), EncodeDate(2021, 2, 28));
  auto Bad = Txt("no date");
  Bad->DateAdd(dpDAY, 1);
  // A NULL of the type the result has: a text's is a date-time, a date's a date.
  EXPECT_TRUE(Bad->IsNull());
  EXPECT_EQ(Bad->DataType(), bftDateTime);
  // A result past the last representable date, here 9999-12-01 plus one month, becomes a NULL that
  // keeps the original type.
  auto Far = At(9999, 12, 1);
  const TMdbBaseFieldType FarType = Far->DataType();
  Far->DateAdd(dpMONTH, 1);
  EXPECT_TRUE(Far->IsNull());
  EXPECT_EQ(Far->DataType(), FarType);
}

TEST_F(MdbFunctionsTest, DateDiff) {
  struct Case {
    std::unique_ptr<TMdbVariant> A, B;
    TMdbDatePart Part;
    std::int32_t Expected;
  };
  // DateDiff counts the boundaries crossed, not the elapsed time. One day across New Year counts
  // as one year, and one minute across the hour counts as one hour. Weeks count Sunday starts, so
  // Saturday to Sunday is 1 and Sunday to the following Saturday is 0.
  Case Cases[] = {
      {At(2020, 12, 31), At(2021, 1, 1), dpYEAR, 1},
      {At(2021, 1, 2), At(2021, 1, 1), dpDAY, -1},
      {At(2021, 1, 2), At(2021, 1, 3), dpWEEK, 1},  // Saturday to Sunday
      {At(2021, 1, 3), At(2021, 1, 9), dpWEEK, 0},  // Sunday to Saturday
      {At(2021, 3, 31), At(2021, 4, 1), dpQUARTER, 1},
      {At(2021, 1, 31), At(2021, 2, 1), dpMONTH, 1},
      {At(2021, 1, 1, 10, 59), At(2021, 1, 1, 11, 0), dpHOUR, 1},
  };
  for (auto& C : Cases) {
    TMdbVariant R;
    R.DateDiff(C.Part, C.A.get(), C.B.get());
    EXPECT_EQ(R.DataType(), bftSignedInt32);
    EXPECT_EQ(R.AsInteger(), C.Expected) << int(C.Part);
  }
  TMdbVariant R;
  // An argument that is not a date yields a NULL whose type stays bftUnknown, unlike DateAdd's
  // typed NULL.
  R.DateDiff(dpDAY, Txt("no date").get(), At(2021, 1, 1).get());
  EXPECT_TRUE(R.IsNull());
  EXPECT_EQ(R.DataType(), bftUnknown);
  TMdbVariant Big;
  // Milliseconds across nearly ten thousand years exceed a 32-bit count, so the result is NULL
  // rather than a wrapped number.
  Big.DateDiff(dpMILLISECOND, At(1, 1, 1).get(), At(9999, 1, 1).get());
  EXPECT_TRUE(Big.IsNull());
}

TEST_F(MdbFunctionsTest, Transcendental) {
  // The second argument is the base, so log base 2 of 8 is 3. Without it the natural log is taken
  // and the result keeps the input's integer type.
  auto L = Dbl(8);
  L->LogData(Dbl(2).get());
  EXPECT_NEAR(L->AsDouble(), 3.0, 1e-12);
  auto I = Int(10);
  I->LogData(nullptr);
  EXPECT_EQ(I->AsInteger(), 2);  // ln 10 = 2.30 rounded into the integer type
  auto S = Dbl(16);
  S->SqrtData();
  EXPECT_EQ(S->AsDouble(), 4.0);
  // The square root of a negative number raises EInvalidOp instead of yielding NULL.
  EXPECT_THROW(Dbl(-1)->SqrtData(), EInvalidOp);
  auto Deg = Dbl(3.141592653589793);
  Deg->DegreesData();
  EXPECT_NEAR(Deg->AsDouble(), 180.0, 1e-9);
  // Text that reads as a number is computed on, and the result is written back as text: cos of '0'
  // is '1'.
  auto T = Txt("0");
  T->CosData();
  EXPECT_EQ(T->AsString(), "1");
  auto Blob = std::make_unique<TMdbVariant>();
  Blob->SetData("x", 1, bftBytes, true, false);
  // A bytes value is rejected with a native code rather than turned into NULL.
  EXPECT_EQ(NativeCodeOf([&] { Blob->ExpData(); }), 12488);
  auto N = std::make_unique<TMdbVariant>(bftDouble);
  N->SinData();
  EXPECT_TRUE(N->IsNull());
  // A square its integer type cannot hold overflows; the largest that fits is exact.
  EXPECT_THROW(Int(46341)->SqrData(), EIntOverflow);
  // 46340 squared is 2147395600, which fits under 2147483647; 46341 squared is 2147488281, which
  // does not.
  auto Sq = Int(46340);
  Sq->SqrData();
  EXPECT_EQ(Sq->AsInteger(), 46340 * 46340);
  auto Card = std::make_unique<TMdbVariant>();
  // A cardinal of 65536 squares to 2^32, one past the largest 32-bit unsigned value.
  Card->SetAsCardinal(65536);
  EXPECT_THROW(Card->SqrData(), EIntOverflow);
  auto Big = std::make_unique<TMdbVariant>();
  // Half of INT64_MAX, when squared, lies far beyond the 64-bit range.
  Big->SetAsInt64(INT64_MAX / 2);
  EXPECT_THROW(Big->SqrData(), EIntOverflow);
  TMdbVariant Pi;
  // PI takes no input and replaces the value with an extended.
  Pi.PiData();
  EXPECT_EQ(Pi.DataType(), bftExtended);
  EXPECT_NEAR(Pi.AsExtended(), 3.14159265358979, 1e-14);
}

}  // namespace
