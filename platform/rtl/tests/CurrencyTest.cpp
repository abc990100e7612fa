#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/rtl/Currency.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FloatDecimal.h"

namespace {

// The one rounding rule: value × 10,000 in double precision, then half to even.
TEST(Currency, FromDoubleRoundsHalfToEven) {
  struct Case {
    double value;
    Int64 scaled;
  };
  const Case cases[] = {
      {0.00005, 0},       // 0.5 → 0 (even)
      {0.00015, 2},       // 1.5 → 2
      {0.00025, 2},       // 2.5 → 2
      {0.00035, 4},       // 3.5 → 4
      {-0.00005, 0},
      {-0.00015, -2},
      {1.23456, 12346},   // not a tie
      {1.23454, 12345},
      {12345.6789, 123456789},
      {-7.5, -75000},
      {0.0, 0},
      {922337203685477.0, 9223372036854770000},
  };
  // Streaming c.value after the expectation names the failing input in the log.
  for (const auto& c : cases) EXPECT_EQ(Currency::FromDouble(c.value).Scaled, c.scaled) << c.value;
  // 0.00015 is 1.5 ten-thousandths, which ties to 2, so RoundToCurrencyPlaces returns 0.0002 as a
  // double.
  EXPECT_EQ(RoundToCurrencyPlaces(0.00015), 0.0002);
}

TEST(Currency, FromDoubleRejectsWhatDoesNotFit) {
  // 1e15 × 10,000 = 1e19, which is past INT64_MAX (about 9.22e18), so ±1e15 fall just outside the
  // range while 922337203685477 above still fits.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e15, -1e15}) {
    // c is preset to 5 so the next check shows that a failed TryFromDouble leaves its output
    // untouched.
    Currency c = Currency::FromScaled(5);
    EXPECT_FALSE(Currency::TryFromDouble(bad, c)) << bad;
    EXPECT_EQ(c.Scaled, 5);
    EXPECT_THROW(Currency::FromDouble(bad), EInvalidOp);
  }
}

// Past 2^53 ten-thousandths a double cannot hold the count, so rounding it before the division would miss
// the double nearest the amount.
TEST(Currency, ToDoubleGivesTheNearestDouble) {
  struct Case {
    Int64 scaled;
    double value;
  };
  const Case cases[] = {
      {5258986265376043509, 525898626537604.4},
      {-5258986265376043509, -525898626537604.4},
      {591064915700530116, 59106491570053.01},
      {4364700730545789091, 436470073054578.94},
      {125, 0.0125},
      {-75000, -7.5},
  };
  for (const auto& c : cases) EXPECT_EQ(Currency::FromScaled(c.scaled).ToDouble(), c.value) << c.scaled;
}

TEST(Currency, Arithmetic) {
  const Currency a = Currency::FromScaled(15000);  // 1.5
  const Currency b = Currency::FromScaled(2500);   // 0.25
  EXPECT_EQ((a + b).Scaled, 17500);
  EXPECT_EQ((a - b).Scaled, 12500);
  EXPECT_EQ((-a).Scaled, -15000);
  // 1.5 × 0.25 = 0.375, stored as 3750 ten-thousandths.
  EXPECT_EQ((a * b).Scaled, 3750);
  EXPECT_EQ((a / b).Scaled, 60000);
  // 0.0001 × 0.5 = 0.00005 → 0; 0.0003 × 0.5 = 0.00015 → 0.0002
  EXPECT_EQ((Currency::FromScaled(1) * Currency::FromScaled(5000)).Scaled, 0);
  EXPECT_EQ((Currency::FromScaled(3) * Currency::FromScaled(5000)).Scaled, 2);
  // 1 / 3 = 0.33333…, which is 3333.33 ten-thousandths and rounds to 3333.
  EXPECT_EQ((Currency::FromScaled(10000) / Currency::FromScaled(30000)).Scaled, 3333);
  Currency c = a;
  c += b;
  c *= Currency::FromInt(2);
  EXPECT_EQ(c.Scaled, 35000);
  EXPECT_DOUBLE_EQ(a.ToDouble(), 1.5);
  // Currency{} holds zero, so the division throws instead of returning a value.
  EXPECT_THROW(a / Currency{}, EZeroDivide);
  EXPECT_THROW(Currency::FromScaled(INT64_MAX) + Currency::FromScaled(1), EOverflow);
  // INT64_MIN has no positive counterpart in Int64, so negating it overflows.
  EXPECT_THROW(-Currency::FromScaled(INT64_MIN), EOverflow);
  // 1e9 × 1e9 = 1e18 as an amount would need 1e22 ten-thousandths, far past Int64.
  EXPECT_THROW(Currency::FromInt(1000000000) * Currency::FromInt(1000000000), EOverflow);
}

}  // namespace

namespace {

// The double and the text of the same number give the same currency, ties included.
TEST(Currency, FromDoubleAgreesWithTheDecimalText) {
  for (Int64 n = -3000; n <= 3000; n += 7) {
    // Tail "5" makes an exact tie in the fifth decimal, "49" and "51" fall just below and above
    // it, and "50001" lies barely above a tie.
    for (const char* tail : {"5", "49", "51", "50001"}) {
      // Builds the integer part, '.', four zero-padded fractional digits and then the tail; n = -3
      // gives "0." + "000" + "3" + "5" = "0.00035".
      const std::string text = std::to_string(n / 10000) + "." + std::string(4 - std::to_string(std::abs(n % 10000)).size(), '0') +
                               std::to_string(std::abs(n % 10000)) + tail;
      // to_string drops the sign when the integer part is 0, so a "-" is put back for negative n;
      // n = -3 becomes "-0.00035".
      const std::string signedText = (n < 0 && n / 10000 == 0 ? "-" : "") + text;
      const double d = std::stod(signedText);
      Int64 expected;
      // ScaledFromAscii rounds the exact decimal text to 4 places, which is the reference
      // FromDouble must reach from d, the double nearest that text.
      ASSERT_TRUE(rtl_detail::ScaledFromAscii(signedText, 4, expected));
      EXPECT_EQ(Currency::FromDouble(d).Scaled, expected) << signedText;
    }
  }
}

}  // namespace
