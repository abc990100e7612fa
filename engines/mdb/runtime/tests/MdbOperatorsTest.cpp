/*
 * Checks the operators of TMdbVariant: arithmetic, division and modulo, negation, bitwise and
 * boolean operations, and comparison. Each operator works in place: its result and result type
 * land in the variant it is called on, and the argument is only read. Operands are built with the
 * setters or with Cast into a chosen type, mostly as table-driven cases run in loops under
 * SCOPED_TRACE. Each case then checks the resulting type and value, the exception type thrown, or
 * the native code and message of an EMdbException.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/runtime/tests/MdbTestSupport.h"

namespace {

using MdbOperatorsTest = MdbRuntimeTest;

// Builds a heap variant holding a 32-bit integer; callers pass .get() into the operators.
std::unique_ptr<TMdbVariant> Int(std::int32_t V) {
  auto P = std::make_unique<TMdbVariant>();
  P->SetAsInteger(V);
  return P;
}
// Constructs a variant of type T and fills it from text, so the value is converted into that type,
// as with the INT8 operands below.
std::unique_ptr<TMdbVariant> Typed(TMdbBaseFieldType T, const char* Text) {
  auto P = std::make_unique<TMdbVariant>(T);
  P->SetAsString(Text);
  return P;
}

TEST_F(MdbOperatorsTest, ArithmeticInTheCommonType) {
  auto A = Int(5);
  auto B = std::make_unique<TMdbVariant>();
  B->SetAsDouble(2.5);
  // INTEGER plus DOUBLE leaves A a DOUBLE: 5 + 2.5 = 7.5.
  A->Add(B.get());
  EXPECT_EQ(A->DataType(), bftDouble);
  EXPECT_EQ(A->AsDouble(), 7.5);

  auto Seven = Int(7);
  // Integer division truncates toward zero: 7 / 2 gives 3, and -7 / 2 gives -3, not -4.
  Seven->Division(Int(2).get());
  EXPECT_EQ(Seven->AsInteger(), 3);
  auto Neg = Int(-7);
  Neg->Division(Int(2).get());
  EXPECT_EQ(Neg->AsInteger(), -3);

  auto I8 = Typed(bftSignedInt8, "100");
  // 100 + 100 exceeds INT8's 127 and is refused with ERangeError rather than wrapped.
  EXPECT_THROW(I8->Add(Typed(bftSignedInt8, "100").get()), ERangeError);

  auto DT = std::make_unique<TMdbVariant>();
  DT->SetAsMdbDateTime({10, 80000000});
  auto DT2 = std::make_unique<TMdbVariant>();
  DT2->SetAsMdbDateTime({0, 10000000});
  // Date and time add part by part with a carry: 80,000,000 + 10,000,000 ms is 90,000,000, past
  // the 86,400,000 of a day, so the date becomes 10 + 0 + 1 = 11 and the time 3,600,000 ms.
  DT->Add(DT2.get());
  EXPECT_EQ(DT->AsMdbDateTime().Date, 11);
  EXPECT_EQ(DT->AsMdbDateTime().Time, 3600000);
}

// A number meeting a date-time counts whole days (a float's fraction a time of day), in either
// direction and across midnight, before 1899-12-30 as after it.
TEST_F(MdbOperatorsTest, NumbersMeetingADateTimeAreDays) {
  struct TCase {
    TMdbDateTime From;
    bool Subtract;
    double Number;
    bool Integer;
    TMdbDateTime Expected;
  };
  // 13 × 3,600,000 + 45 × 60,000 + 10 × 1,000 = 49,510,000 ms.
  constexpr std::int32_t k134510 = 49510000;  // 13:45:10
  // A float splits into days and a time of day. Adding 1.5 adds one day and 12 h, so 13:45:10
  // becomes 01:45:10 two days later. Subtracting 0.75 takes 18 h and crosses back into the
  // previous day at 19:45:10. kMdbNoTime on the left comes out as midnight.
  const TCase Cases[] = {
      {{738960, k134510}, false, 1, true, {738961, k134510}},
      {{738960, k134510}, true, 1, true, {738959, k134510}},
      {{738960, k134510}, false, 30, true, {738990, k134510}},
      {{738960, k134510}, false, -1, true, {738959, k134510}},
      {{738960, 0}, false, 1, true, {738961, 0}},
      {{738960, 0}, true, 1, true, {738959, 0}},
      {{693594, 21600000}, true, 1, true, {693593, 21600000}},
      {{738960, k134510}, false, 1.5, false, {738962, k134510 - 43200000}},
      {{738960, k134510}, true, 0.75, false, {738959, k134510 + 21600000}},
      {{738960, kMdbNoTime}, false, 1, true, {738961, 0}},
  };
  for (const TCase& C : Cases) {
    TMdbVariant A;
    A.SetAsMdbDateTime(C.From);
    TMdbVariant N;
    if (C.Integer) N.SetAsInteger(static_cast<std::int32_t>(C.Number));
    else N.SetAsDouble(C.Number);
    if (C.Subtract) A.Sub(&N);
    else A.Add(&N);
    SCOPED_TRACE(std::to_string(C.From.Date) + (C.Subtract ? " - " : " + ") + std::to_string(C.Number));
    // (Copied out: the engine's date-time is packed.)
    const TMdbDateTime R = A.AsMdbDateTime(), E = C.Expected;
    // EXPECT_EQ binds its arguments by reference, which a packed member cannot provide, hence the
    // plain int32 copies.
    const std::int32_t Date = R.Date, Time = R.Time, ExpectedDate = E.Date, ExpectedTime = E.Time;
    EXPECT_EQ(Date, ExpectedDate);
    EXPECT_EQ(Time, ExpectedTime);
  }
}

// A date, time or date-time an operator computes is a day of the calendar and a time of day, or the
// operator refuses it (30053) where it computes it, naming the operation with its operands' types; the
// difference of two dates is their number of days, an INTEGER, and a date plus a time of day is that
// date at that time. A date-time is worked part by part: a divisor's part it does not have (a whole
// number's time of day, a time's day) is no zero divisor.
TEST_F(MdbOperatorsTest, DateArithmeticStaysInTheCalendar) {
  // One operand of any type in the table; Make below reads only the fields its type uses.
  struct TOperand {
    TMdbBaseFieldType Type;
    std::int32_t Date, Time;  // DATE: Date; TIME: Time; DATETIME: both
    double Number;            // the integer or double types
  };
  const auto D = [](std::int32_t Day) { return TOperand{bftDate, Day, 0, 0}; };
  const auto T = [](std::int32_t Ms) { return TOperand{bftTime, 0, Ms, 0}; };
  const auto DT = [](std::int32_t Day, std::int32_t Ms) { return TOperand{bftDateTime, Day, Ms, 0}; };
  const auto I = [](std::int32_t N) { return TOperand{bftSignedInt32, 0, 0, static_cast<double>(N)}; };
  const auto F = [](double X) { return TOperand{bftDouble, 0, 0, X}; };
  struct TCase {
    TOperand A;
    char Op;  // + - * / and 'n' for a unary minus of A
    TOperand B;
    int Refused;     // the native code, or 0
    TOperand Result;
  };
  constexpr std::int32_t kLastMs = 86399999, k6h = 21600000;
  // DT(738960, 0) - DT(738950, 6 h) is 10 days less 6 h, so DT(9, 64,800,000). D(738960) - T(6 h)
  // goes back to 18:00 on day 738959. DT(738960, 0) - T(1) is worked in TIME, where 0 - 1 ms
  // leaves the day and is refused. With the divisor 2.5, the 2 whole days divide the date and the
  // 0.5 day (43,200,000 ms) the time: 738960 / 2 = 369480, and 36,672,000 / 43,200,000 truncates
  // to 0. A whole divisor leaves the time alone, and 738961 / 2 truncates to 369480.
  const TCase Cases[] = {
      {D(1), '-', I(1), 30053, {}},
      {D(2), '-', I(1), 0, D(1)},
      {D(kMdbLastDay), '+', I(1), 30053, {}},
      {D(kMdbLastDay - 1), '+', I(1), 0, D(kMdbLastDay)},
      {D(738960), '-', I(800000), 30053, {}},
      {D(738960), '*', I(5), 30053, {}},
      {D(738960), '/', I(0), 30128, {}},
      {I(1), '-', D(2), 30053, {}},
      {T(0), '-', I(1), 30053, {}},
      {T(kLastMs), '+', I(1), 30053, {}},
      {T(kLastMs - 1), '+', I(1), 0, T(kLastMs)},
      {T(k6h), '-', T(k6h + 1), 30053, {}},
      {T(k6h + 1), '-', T(k6h), 0, T(1)},
      {DT(kMdbLastDay, kLastMs), '+', I(1), 30053, {}},
      {DT(kMdbLastDay, 0), '+', F(0.5), 0, DT(kMdbLastDay, 43200000)},
      {DT(kMdbLastDay, 43200000), '+', F(0.5), 30053, {}},
      {DT(1, 0), '-', I(1), 30053, {}},
      {DT(1, k6h), '-', F(0.25), 0, DT(1, 0)},
      {DT(1, k6h), '-', F(0.5), 30053, {}},
      {DT(738960, 0), '-', T(1), 30053, {}},  // in TIME, their common type: a time of day
      {DT(738960, k6h), '-', T(1), 0, T(k6h - 1)},
      {DT(738960, 0), '-', DT(738950, k6h), 0, DT(9, 86400000 - k6h)},
      {DT(738950, 0), '-', DT(738960, 0), 30053, {}},
      {D(738960), '+', T(49510000), 0, DT(738960, 49510000)},
      {T(49510000), '+', D(738960), 0, DT(738960, 49510000)},
      {D(738960), '-', T(k6h), 0, DT(738959, 86400000 - k6h)},
      {D(1), '-', T(1), 30053, {}},
      {T(k6h), '-', D(738960), 30053, {}},
      {D(kMdbLastDay), '+', T(kLastMs), 0, DT(kMdbLastDay, kLastMs)},
      {D(738974), '-', D(738960), 0, I(14)},
      {D(738960), '-', D(738974), 0, I(-14)},
      {D(738960), '-', D(738960), 0, I(0)},
      {D(kMdbLastDay), '-', D(1), 0, I(kMdbLastDay - 1)},
      {D(738960), '-', DT(738950, k6h), 0, I(10)},
      {DT(738960, k6h), '-', D(738950), 0, I(10)},
      // A whole number has no time of day and a time no day: a divisor without a part divides nothing of
      // it. A fraction's time of day divides the time.
      {DT(738960, 36672000), '/', I(2), 0, DT(369480, 36672000)},
      {DT(738961, 36672000), '/', I(2), 0, DT(369480, 36672000)},
      {DT(738960, 0), '/', I(3), 0, DT(246320, 0)},
      {DT(738960, 36672000), '/', I(0), 30128, {}},
      {DT(738960, 36672000), '/', F(2.5), 0, DT(369480, 0)},
      {DT(738960, 36672000), '*', I(2), 0, DT(1477920, 0)},
      {D(738960), '/', T(k6h), 0, DT(738960, 0)},
      {D(738960), '/', T(0), 30128, {}},
      {T(k6h), '/', D(738960), 30053, {}},
      {D(738960), 'n', {}, 30053, {}},
      {DT(738960, k6h), 'n', {}, 30053, {}},
      {T(0), 'n', {}, 30053, {}},
      {T(1000), 'n', {}, 0, T(86399000)},
  };
  // Sets the variant from the fields its type uses; any other type is taken as a 32-bit integer
  // from Number, which truncates the double.
  const auto Make = [](const TOperand& O, TMdbVariant& V) {
    switch (O.Type) {
      case bftDate: V.SetAsMdbDate(O.Date); break;
      case bftTime: V.SetAsMdbTime(O.Time); break;
      case bftDateTime: V.SetAsMdbDateTime({O.Date, O.Time}); break;
      case bftDouble: V.SetAsDouble(O.Number); break;
      default: V.SetAsInteger(static_cast<std::int32_t>(O.Number)); break;
    }
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(&C - Cases));
    TMdbVariant A, B;
    Make(C.A, A);
    Make(C.B, B);
    // -1 marks that no EMdbException was thrown; any other exception type escapes and fails the
    // test.
    int Code = -1;
    String Message;
    try {
      switch (C.Op) {
        case '+': A.Add(&B); break;
        case '-': A.Sub(&B); break;
        case '*': A.Mul(&B); break;
        case '/': A.Division(&B); break;
        default: A.InvertValue(); break;
      }
    } catch (const EMdbException& E) {
      Code = E.NativeError;
      Message = E.Message();
    }
    if (C.Refused != 0) {
      EXPECT_EQ(Code, C.Refused);
      if (C.Refused == 30053) {
        // Rebuilds the operation that the message names from the operand type names: "- TYPE" for
        // a unary minus, otherwise "TYPE op TYPE".
        const String Operation = C.Op == 'n' ? u"- " + BaseFieldTypeNameW(C.A.Type)
                                             : BaseFieldTypeNameW(C.A.Type) + u" " + String(1, char16_t(C.Op)) + u" " +
                                                   BaseFieldTypeNameW(C.B.Type);
        // Both sides are converted to UTF-8, so a mismatch prints as readable text.
        EXPECT_EQ(StringToUTF8(Message), StringToUTF8(u"The result of " + Operation + u" lies outside the calendar - Native error: 30053"));
      }
      // A refused case ends here; nothing is checked of A's state after the throw.
      continue;
    }
    // ASSERT stops this case at the first wrong code or type, because the value checks below read
    // A by the expected type.
    ASSERT_EQ(Code, -1);
    ASSERT_EQ(A.DataType(), C.Result.Type);
    switch (C.Result.Type) {
      case bftDate: EXPECT_EQ(A.AsMdbDate(), C.Result.Date); break;
      case bftTime: EXPECT_EQ(A.AsMdbTime(), C.Result.Time); break;
      case bftDateTime: {
        const TMdbDateTime R = A.AsMdbDateTime();
        const std::int32_t Date = R.Date, Time = R.Time;
        EXPECT_EQ(Date, C.Result.Date);
        EXPECT_EQ(Time, C.Result.Time);
        break;
      }
      // Date differences come back as integers and are compared through AsInt64 against Number,
      // such as 738974 - 738960 = 14.
      default: EXPECT_EQ(A.AsInt64(), static_cast<Int64>(C.Result.Number)); break;
    }
  }
}

// MONEY with an integer computes its exact amount; one a double cannot hold (past 2^53 ten-thousandths
// doubles are coarser than the fourth decimal) is kept as a double between the same two whole numbers
// as the amount, and as near it as that allows: converted to an integer it truncates as the exact
// amount does (0.0001 - 922337203685477 is -922337203685476 in a LARGEINT, not -922337203685477), and
// it compares with every whole number as the exact amount does.
TEST_F(MdbOperatorsTest, MoneyWithIntegersTruncatesAsItsExactAmount) {
  using Int128 = __int128;
  // Amounts in ten-thousandths: 1 is 0.0001, 5000 is 0.5 and 123456789 is 12345.6789.
  const Int64 Amounts[] = {1, -1, 9999, -9999, 5000, -5000, 625, 1249, 1251, 10000, 123456789};  // ten-thousandths
  const Int64 Integers[] = {922337203685477, -922337203685477, 922337203685476, 922337203685000, 562949953421311,
                            -562949953421312, 70368744177664, 2, -3};
  // The largest MONEY amount, expressed in ten-thousandths so that Exact is checked against it on
  // the same scale.
  const Int128 Max = Int128(kMdbMoneyMaxUnits) * 10000;
  for (const Int64 Units : Amounts)
    for (const Int64 N : Integers)
      for (const char Op : {'+', '-', 'r', '*'}) {  // 'r': the integer minus the amount
        // The exact result in ten-thousandths, computed in 128 bits because products such as
        // 123456789 × 922337203685477 overflow Int64.
        Int128 Exact = 0;
        switch (Op) {
          case '+': Exact = Int128(Units) + Int128(N) * 10000; break;
          case '-': Exact = Int128(Units) - Int128(N) * 10000; break;
          case 'r': Exact = Int128(N) * 10000 - Units; break;
          default: Exact = Int128(Units) * N; break;
        }
        // Combinations whose exact result lies outside the MONEY range are skipped rather than
        // expected to fail.
        if (Exact > Max || Exact < -Max) continue;
        SCOPED_TRACE(std::to_string(Units) + "e-4 " + Op + " " + std::to_string(N));
        TMdbVariant Money, Whole;
        // The amount enters as the double that Currency produces from the scaled units.
        Money.SetAsCurrency(Currency::FromScaled(Units).ToDouble());
        Whole.SetAsInt64(N);
        // 'r' runs the operation on the integer variant, which then holds the MONEY result.
        TMdbVariant* Result = Op == 'r' ? &Whole : &Money;
        if (Op == '+') Money.Add(&Whole);
        else if (Op == '-') Money.Sub(&Whole);
        else if (Op == 'r') Whole.Sub(&Money);
        else Money.Mul(&Whole);
        ASSERT_EQ(Result->DataType(), bftCurrency);
        const double D = Result->AsCurrency();
        Currency Back;
        // Every result must convert back into a Currency value.
        EXPECT_TRUE(Currency::TryFromDouble(D, Back));
        // As near the amount as a double between its whole numbers can be: within one step of it.
        EXPECT_LE(std::fabs(static_cast<long double>(D) - static_cast<long double>(Exact) / 10000),
                  std::nextafter(std::fabs(D), INFINITY) - std::fabs(D));
        TMdbVariant Large;
        // A copy is cast, so Result stays MONEY for the comparisons below.
        Large.Assign(Result, true, false);
        Large.Cast(bftSignedInt64);
        // Int128 division truncates toward zero, as the integer conversion must: Units 1 with '+'
        // and N -3 gives -29999 ten-thousandths, which truncates to -2, not -3.
        const Int64 Truncated = static_cast<Int64>(Exact / 10000);
        EXPECT_EQ(Large.AsInt64(), Truncated);
        // Comparing with the truncated whole number and its two neighbours, each scaled by 10000,
        // checks that the result falls on the right side of each: -29999 is greater than -30000
        // and lower than -20000.
        for (const Int64 W : {Truncated - 1, Truncated, Truncated + 1}) {
          TMdbVariant Other;
          Other.SetAsInt64(W);
          const Int128 Scaled = Int128(W) * 10000;
          const TMdbCompareResult Want = Exact == Scaled ? cmprEqual : Exact < Scaled ? cmprLower : cmprGreater;
          EXPECT_EQ(Result->Compare(&Other, false, false, false), Want) << W;
        }
      }
}

// An integer result outside its type is an error, never the wrapped number: 8- and 16-bit types raise
// the range error, 32- and 64-bit ones the overflow error. Results at the type's edge are exact.
TEST_F(MdbOperatorsTest, IntegerResultsThatLeaveTheirTypeRaise) {
  enum class TOutcome { Exact, Overflow, Range };
  struct Case {
    TMdbBaseFieldType Type;
    Int64 A;
    char Op;
    Int64 B;
    TOutcome Outcome;
    Int64 Result;
  };
  // -65536 × 32768 = -2,147,483,648 lands exactly on INT32_MIN, INT64_MAX - INT64_MAX is 0, and
  // INT64_MIN × -1 has no INT64 result; for CARDINAL, 1 - 2 falls below zero and raises the
  // overflow error.
  const Case Cases[] = {
      {bftSignedInt32, INT32_MAX, '+', 1, TOutcome::Overflow, 0},
      {bftSignedInt32, 2000000000, '+', 2000000000, TOutcome::Overflow, 0},
      {bftSignedInt32, INT32_MIN, '-', 1, TOutcome::Overflow, 0},
      {bftSignedInt32, 65536, '*', 65536, TOutcome::Overflow, 0},
      {bftSignedInt32, INT32_MAX, '-', -1, TOutcome::Overflow, 0},
      {bftSignedInt32, INT32_MAX - 1, '+', 1, TOutcome::Exact, INT32_MAX},
      {bftSignedInt32, -65536, '*', 32768, TOutcome::Exact, INT32_MIN},
      {bftSignedInt64, INT64_MAX, '+', 1, TOutcome::Overflow, 0},
      {bftSignedInt64, 9000000000000000000, '+', 9000000000000000000, TOutcome::Overflow, 0},
      {bftSignedInt64, INT64_MIN, '-', 1, TOutcome::Overflow, 0},
      {bftSignedInt64, 4294967296, '*', 4294967296, TOutcome::Overflow, 0},
      {bftSignedInt64, INT64_MIN, '*', -1, TOutcome::Overflow, 0},
      {bftSignedInt64, INT64_MAX, '-', INT64_MAX, TOutcome::Exact, 0},
      {bftUnsignedInt32, 4000000000, '+', 4000000000, TOutcome::Overflow, 0},
      {bftUnsignedInt32, 1, '-', 2, TOutcome::Overflow, 0},
      {bftUnsignedInt32, 65536, '*', 65536, TOutcome::Overflow, 0},
      {bftUnsignedInt32, 4294967294, '+', 1, TOutcome::Exact, 4294967295},
      {bftSignedInt16, 30000, '+', 30000, TOutcome::Range, 0},
      {bftUnsignedInt16, 60000, '+', 60000, TOutcome::Range, 0},
      {bftSignedInt8, 100, '+', 100, TOutcome::Range, 0},
      {bftUnsignedInt8, 1, '-', 2, TOutcome::Range, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::to_string(C.A) + " " + C.Op + " " + std::to_string(C.B) + " in type " + std::to_string(C.Type));
    // Both operands are cast into the case's type, so the operation runs within that type alone.
    const auto Make = [&](Int64 V) {
      auto P = std::make_unique<TMdbVariant>();
      P->SetAsInt64(V);
      P->Cast(C.Type);
      return P;
    };
    auto A = Make(C.A);
    auto B = Make(C.B);
    const auto Run = [&] {
      if (C.Op == '+') A->Add(B.get());
      else if (C.Op == '-') A->Sub(B.get());
      else A->Mul(B.get());
    };
    switch (C.Outcome) {
      case TOutcome::Overflow: EXPECT_THROW(Run(), EIntOverflow); break;
      case TOutcome::Range: EXPECT_THROW(Run(), ERangeError); break;
      case TOutcome::Exact:
        Run();
        EXPECT_EQ(A->DataType(), C.Type);
        EXPECT_EQ(A->AsInt64(), C.Result);
        break;
    }
  }
}

// A signed and an unsigned integer meet in a type that holds both (SMALLINT with WORD in INTEGER,
// INTEGER with CARDINAL in LARGEINT): at every pair of the two types' bounds, comparison is exact, and
// a sum, difference or product is the true number, or raises where that leaves the common type. A
// negative value read as unsigned would wrap (-5 as 65531) or fail the cast.
TEST_F(MdbOperatorsTest, SignedWithUnsignedAtTheBounds) {
  const TMdbBaseFieldType Signed[] = {bftSignedInt8, bftSignedInt16, bftSignedInt32, bftSignedInt64};
  const TMdbBaseFieldType Unsigned[] = {bftUnsignedInt8, bftUnsignedInt16, bftUnsignedInt32};
  // Values tried per type: both bounds, their inner neighbours, 0 and 1, and -1 for signed types;
  // for unsigned types Lo is 0, so 0 and 1 appear twice.
  const auto Bounds = [](TMdbBaseFieldType T) {
    Int64 Lo = 0, Hi = 0;
    IntegerBaseTypeRange(T, Lo, Hi);
    std::vector<Int64> V{Lo, Lo + 1, Hi - 1, Hi, 0, 1};
    if (Lo < 0) V.push_back(-1);
    return V;
  };
  const auto Make = [](TMdbBaseFieldType T, Int64 V) {
    auto P = std::make_unique<TMdbVariant>();
    P->SetAsInt64(V);
    P->Cast(T);
    return P;
  };
  for (const TMdbBaseFieldType S : Signed) {
    for (const TMdbBaseFieldType U : Unsigned) {
      // Each pair runs in both orders, since the left operand receives the result.
      for (const auto& [A, B] : {std::pair{S, U}, std::pair{U, S}}) {
        const TMdbBaseFieldType Common = CommonBaseFieldType(A, B);
        Int64 Lo = 0, Hi = 0, ALo = 0, AHi = 0, BLo = 0, BHi = 0;
        IntegerBaseTypeRange(Common, Lo, Hi);
        IntegerBaseTypeRange(A, ALo, AHi);
        IntegerBaseTypeRange(B, BLo, BHi);
        ASSERT_TRUE(IsIntegerBaseType(Common)) << BaseFieldTypeName(A) << " " << BaseFieldTypeName(B);
        // The common type must hold both ranges: SMALLINT with WORD needs -32768 to 65535, which
        // INTEGER holds.
        EXPECT_TRUE(Lo <= std::min(ALo, BLo) && Hi >= std::max(AHi, BHi))
            << BaseFieldTypeName(A) << " " << BaseFieldTypeName(B) << " meet in " << BaseFieldTypeName(Common);
        for (const Int64 a : Bounds(A)) {
          for (const Int64 b : Bounds(B)) {
            SCOPED_TRACE(std::string(BaseFieldTypeName(A)) + " " + std::to_string(a) + " with " +
                         BaseFieldTypeName(B) + " " + std::to_string(b));
            const TMdbCompareResult Order = a < b ? cmprLower : (a > b ? cmprGreater : cmprEqual);
            EXPECT_EQ(Make(A, a)->Compare(Make(B, b).get(), false, false, false), Order);
            for (const char Op : {'+', '-', '*'}) {
              // The true result in 128 bits, so even an INT64 bound times a CARDINAL bound is
              // exact.
              const __int128 True = Op == '+'   ? __int128(a) + b
                                    : Op == '-' ? __int128(a) - b
                                                : __int128(a) * b;
              auto L = Make(A, a);
              const auto R = Make(B, b);
              const auto Run = [&] {
                if (Op == '+') L->Add(R.get());
                else if (Op == '-') L->Sub(R.get());
                else L->Mul(R.get());
              };
              // Outside the common type any exception passes, such as LARGEINT's lowest value
              // minus 1.
              if (True < Lo || True > Hi) {
                EXPECT_ANY_THROW(Run()) << Op;
                continue;
              }
              EXPECT_NO_THROW(Run()) << Op;
              EXPECT_EQ(L->DataType(), Common) << Op;
              EXPECT_EQ(L->AsInt64(), static_cast<Int64>(True)) << Op;
            }
          }
        }
      }
    }
  }
}

TEST_F(MdbOperatorsTest, DivisionFaultsBecome30128) {
  struct Case {
    std::int32_t A, B;
  };
  // INT32_MIN / -1 has no INTEGER result and reports the same code and message prefix as division
  // by zero.
  for (const Case& C : {Case{7, 0}, Case{INT32_MIN, -1}}) {
    auto A = Int(C.A);
    try {
      A->Division(Int(C.B).get());
      FAIL() << C.A << " / " << C.B;
    } catch (const EMdbException& E) {
      EXPECT_EQ(E.NativeError, 30128);
      // rfind from position 0 tests that the message starts with the prefix.
      EXPECT_EQ(E.Message().rfind(u"Division error: ", 0), 0u);
    }
  }
  auto L = std::make_unique<TMdbVariant>();
  L->SetAsInt64(INT64_MIN);
  auto M1 = std::make_unique<TMdbVariant>();
  M1->SetAsInt64(-1);
  // The same code holds for INT64_MIN / -1 and for DOUBLE 1 / 0, which is refused rather than
  // giving infinity; a VARCHAR dividend gets 30127 instead.
  EXPECT_EQ(NativeCodeOf([&] { L->Division(M1.get()); }), 30128);
  auto D = std::make_unique<TMdbVariant>();
  D->SetAsDouble(1);
  auto Z = std::make_unique<TMdbVariant>();
  Z->SetAsDouble(0);
  EXPECT_EQ(NativeCodeOf([&] { D->Division(Z.get()); }), 30128);
  auto S = Typed(bftVarchar, "a");
  EXPECT_EQ(NativeCodeOf([&] { S->Division(Int(1).get()); }), 30127);
}

TEST_F(MdbOperatorsTest, Modulo) {
  auto A = Int(7);
  // Integer modulo by zero throws EDivByZero, unlike division's 30128.
  EXPECT_THROW(A->ModData(Int(0).get()), EDivByZero);
  auto F = std::make_unique<TMdbVariant>();
  F->SetAsDouble(7.9);
  // The expected 1 means the double is truncated first: 7.9 becomes 7 and 7 mod 2 = 1, held as
  // LARGEINT; rounding would have given 8 and 0.
  F->ModData(Int(2).get());
  EXPECT_EQ(F->DataType(), bftSignedInt64);
  EXPECT_EQ(F->AsInt64(), 1);
  auto Min = std::make_unique<TMdbVariant>();
  Min->SetAsInt64(INT64_MIN);
  // INT64_MIN mod -1 is expected to yield 0.
  Min->ModData(Int(-1).get());
  EXPECT_EQ(Min->AsInt64(), 0);
  auto T = Typed(bftVarchar, "7");
  T->ModData(Int(2).get());
  // Text does not take part in modulo: the result is null.
  EXPECT_TRUE(T->IsNull());
}

TEST_F(MdbOperatorsTest, NullsAndText) {
  auto N = std::make_unique<TMdbVariant>(bftSignedInt32);
  // A null INTEGER plus 5 gives 5, while 5 plus null and null minus 5 below both give null.
  N->Add(Int(5).get());
  EXPECT_EQ(N->AsInteger(), 5);
  auto F = Int(5);
  F->Add(std::make_unique<TMdbVariant>(bftSignedInt32).get());
  EXPECT_TRUE(F->IsNull());
  auto S = std::make_unique<TMdbVariant>(bftSignedInt32);
  S->Sub(Int(5).get());
  EXPECT_TRUE(S->IsNull());

  auto Ab = Typed(bftVarchar, "ab");
  // Text with a number concatenates and stays VARCHAR: "ab" + 12 is "ab12".
  Ab->Add(Int(12).get());
  EXPECT_EQ(Ab->DataType(), bftVarchar);
  EXPECT_EQ(Ab->AsString(), "ab12");
  auto Twelve = Int(12);
  // With the number on the left, the text is appended to its digits and read back into INTEGER: 12
  // and "3" give 123.
  Twelve->Add(Typed(bftVarchar, "3").get());
  EXPECT_EQ(Twelve->DataType(), bftSignedInt32);
  EXPECT_EQ(Twelve->AsInteger(), 123);
  auto W = Typed(bftVarchar, "x");
  auto Wide = std::make_unique<TMdbVariant>();
  Wide->SetAsWideString(u"中");
  // A narrow string joined with a wide one yields wide text that keeps the wide character.
  W->Add(Wide.get());
  EXPECT_EQ(W->AsWideString(), u"x中");
}

TEST_F(MdbOperatorsTest, InvertValue) {
  auto T = std::make_unique<TMdbVariant>();
  T->SetAsMdbTime(1000);
  T->InvertValue();
  // A time of day negates within the day: 86,400,000 - 1,000 = 86,399,000 ms.
  EXPECT_EQ(T->AsMdbTime(), 86399000);
  // A negated unsigned value is signed, one size up: every negation fits there.
  struct Unsigned {
    TMdbBaseFieldType Type;
    Int64 Value;
    TMdbBaseFieldType Negated;
  };
  for (const Unsigned& C : {Unsigned{bftUnsignedInt8, 5, bftSignedInt16}, Unsigned{bftUnsignedInt8, 255, bftSignedInt16},
                            Unsigned{bftUnsignedInt16, 65535, bftSignedInt32},
                            Unsigned{bftUnsignedInt32, 4294967295, bftSignedInt64}}) {
    auto U = std::make_unique<TMdbVariant>();
    U->SetAsInt64(C.Value);
    U->Cast(C.Type);
    U->InvertValue();
    EXPECT_EQ(U->DataType(), C.Negated);
    // 255 becomes SMALLINT -255, and 4294967295 becomes LARGEINT -4294967295.
    EXPECT_EQ(U->AsInt64(), -C.Value);
  }
  auto Min = Int(INT32_MIN);
  // INT32_MIN has no positive INTEGER and overflows; a VARCHAR negation reports 30123.
  EXPECT_THROW(Min->InvertValue(), EIntOverflow);
  auto S = Typed(bftVarchar, "a");
  EXPECT_EQ(NativeCodeOf([&] { S->InvertValue(); }), 30123);
}

TEST_F(MdbOperatorsTest, BitwiseAndBoolean) {
  auto Tr = std::make_unique<TMdbVariant>();
  Tr->SetAsBoolean(true);
  auto Fa = std::make_unique<TMdbVariant>();
  Fa->SetAsBoolean(false);
  Tr->AndData(Fa.get());
  EXPECT_FALSE(Tr->AsBoolean());
  auto Twelve = Int(12);
  Twelve->AndData(Int(10).get());
  // 12 and 10 are 1100 and 1010 in binary: AND gives 1000 = 8, and XOR gives 0110 = 6.
  EXPECT_EQ(Twelve->AsInteger(), 8);
  auto X = Int(12);
  X->XorData(Int(10).get());
  EXPECT_EQ(X->AsInteger(), 6);
  auto S = Typed(bftVarchar, "a");
  EXPECT_EQ(NativeCodeOf([&] { S->AndData(Int(1).get()); }), 11645);
  auto One = Int(1);
  One->ShlData(Int(33).get());
  // For an INTEGER the shift count is taken modulo 32: 33 acts as 1, so 1 becomes 2.
  EXPECT_EQ(One->AsInteger(), 2);
  auto Neg = Int(-8);
  Neg->ShrData(Int(1).get());
  // The right shift is logical: -8 is 0xFFFFFFF8, which shifts to 0x7FFFFFFC.
  EXPECT_EQ(Neg->AsInteger(), 0x7FFFFFFC);
  auto I8 = Typed(bftSignedInt8, "64");
  // 64 shifted left is 128, past INT8's 127, so ERangeError; -2 shifted right is refused the same
  // way.
  EXPECT_THROW(I8->ShlData(Typed(bftSignedInt8, "1").get()), ERangeError);
  auto N8 = Typed(bftSignedInt8, "-2");
  EXPECT_THROW(N8->ShrData(Typed(bftSignedInt8, "1").get()), ERangeError);
  auto Nt = Int(0);
  Nt->NotData();
  // NOT of 0 sets every bit, which reads as -1 in INTEGER.
  EXPECT_EQ(Nt->AsInteger(), -1);
  auto D = std::make_unique<TMdbVariant>();
  D->SetAsDouble(1);
  EXPECT_EQ(NativeCodeOf([&] { D->ShlData(Int(1).get()); }), 11648);
  // DOUBLE takes no bitwise operation: shifting reports 11648 and NOT 11647, where the VARCHAR AND
  // above reported 11645.
  EXPECT_EQ(NativeCodeOf([&] { D->NotData(); }), 11647);
  auto Null = Int(3);
  Null->OrData(std::make_unique<TMdbVariant>(bftSignedInt32).get());
  EXPECT_TRUE(Null->IsNull());
  // OR with a null operand gives null but keeps the INTEGER type.
  EXPECT_EQ(Null->DataType(), bftSignedInt32);
}

}  // namespace
