// The proleptic Gregorian calendar on the engine's day numbers (0001-01-01 = day 1), computed apart from
// the engine by counting eras of 400 years from 0000-03-01, for the tests' expected dates.
#pragma once

#include <cstdint>

namespace mdbcalendar {

// The day number of Y-M-D.
constexpr std::int64_t DayOf(int Y, int M, int D) {
  Y -= M <= 2;
  const std::int64_t Era = Y / 400, Yoe = Y - Era * 400;
  const std::int64_t Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  return Era * 146097 + Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy - 305;
}

// The date of day N.
constexpr void CivilOf(std::int64_t N, int& Y, int& M, int& D) {
  const std::int64_t Z = N + 305;  // days since 0000-03-01
  const std::int64_t Era = Z / 146097, Doe = Z - Era * 146097;
  const std::int64_t Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  const std::int64_t Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100), Mp = (5 * Doy + 2) / 153;
  D = static_cast<int>(Doy - (153 * Mp + 2) / 5 + 1);
  M = static_cast<int>(Mp < 10 ? Mp + 3 : Mp - 9);
  Y = static_cast<int>(Yoe + Era * 400 + (M <= 2));
}

static_assert(DayOf(1, 1, 1) == 1 && DayOf(1899, 12, 30) == 693594 && DayOf(9999, 12, 31) == 3652059);

}  // namespace mdbcalendar
