// The x87 80-bit extended format in software: conversions between double and the 10-byte little-endian
// layout the platform stores (Extended fields, streams of 32-bit builds).
//
// | bytes | meaning                                                                   |
// |-------|---------------------------------------------------------------------------|
// | 0..7  | significand, 64 bits, bit 63 the explicit integer bit                     |
// | 8..9  | bits 0-14 the exponent (bias 16383), bit 15 the sign                       |
//
// DoubleToExtended is exact for every double (denormals become normal extended numbers, infinities,
// NaNs keep their sign and payload, -0 stays -0), and ExtendedToDouble gives that double back bit for
// bit. Other extended values round to nearest, ties to even, overflowing to ±infinity and underflowing
// through the double denormals to ±0; a NaN's payload keeps its top 52 bits. Unnormals and
// pseudo-denormals (integer bit clear) read as their numeric value; pseudo-NaN/infinity read as NaN.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

using TExtended80Rec = std::array<std::uint8_t, 10>;

// The full conversions, for every value.
void DoubleToExtendedGeneral(double Value, std::uint8_t* Bytes);
double ExtendedToDoubleGeneral(const std::uint8_t* Bytes);

// Stores and loads run through these once per value, so the common case (a normal double, or an
// extended value that holds one exactly: what a double was saved as) only moves bits, inline; the
// rest goes to the full conversion.
inline void DoubleToExtended(double Value, std::uint8_t* Bytes) {
  const auto bits = std::bit_cast<std::uint64_t>(Value);
  const auto exponent = static_cast<unsigned>((bits >> 52) & 0x7FF);
  if (exponent == 0 || exponent == 0x7FF) return DoubleToExtendedGeneral(Value, Bytes);
  // The significand with its integer bit, the exponent rebiased from 1023 to 16383.
  const std::uint64_t significand = (std::uint64_t{1} << 63) | ((bits & ((std::uint64_t{1} << 52) - 1)) << 11);
  const auto signExponent = static_cast<std::uint16_t>(((bits >> 48) & 0x8000) | (exponent - 1023 + 16383));
  std::memcpy(Bytes, &significand, 8);
  std::memcpy(Bytes + 8, &signExponent, 2);
}

inline double ExtendedToDouble(const std::uint8_t* Bytes) {  // 10 bytes
  std::uint64_t significand;
  std::uint16_t signExponent;
  std::memcpy(&significand, Bytes, 8);
  std::memcpy(&signExponent, Bytes + 8, 2);
  const unsigned exponent = signExponent & 0x7FFFu;
  // Integer bit set, the 11 bits a double cannot keep clear, and an exponent of a normal double
  // (15361..17406): the value is that double exactly.
  if ((significand & 0x80000000000007FFu) != 0x8000000000000000u || exponent - 15361u > 17406u - 15361u)
    return ExtendedToDoubleGeneral(Bytes);
  const std::uint64_t bits = std::uint64_t{signExponent} >> 15 << 63 | std::uint64_t{exponent - 15360u} << 52 |
                             (significand >> 11 & ((std::uint64_t{1} << 52) - 1));
  return std::bit_cast<double>(bits);
}

TExtended80Rec DoubleToExtended(double Value);
double ExtendedToDouble(const TExtended80Rec& Value);

// Exact integer and currency forms. Every Int64 fits the 64-bit significand, so Int64ToExtended is
// exact; a currency value (Scaled / 10,000) is rounded once to the nearest extended (ties to even),
// which is close enough that TryExtendedToCurrency gives the same Scaled back for every currency.
// The readers round to the nearest integer (ties to even) and return false for NaN, infinities and
// values outside the target's range. Nothing here goes through double.
struct Currency;
TExtended80Rec Int64ToExtended(std::int64_t Value);
bool TryExtendedToInt64(const TExtended80Rec& Value, std::int64_t& Result);
TExtended80Rec CurrencyToExtended(const Currency& Value);
bool TryExtendedToCurrency(const TExtended80Rec& Value, Currency& Result);
