// Exact numbers for the tests of type pairs: test values of every numeric base type at and past their
// bounds, each with the number it holds in ten-thousandths (a 128-bit integer), the type two numbers
// meet in as a user expects it, and the exact answer of a comparison or of +, -, *, / in that type.
// Shared by the runtime's operator sweep and the SQL sweep over the same pairs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbVariant.h"

namespace mdbexact {

using Int128 = __int128;

inline constexpr Int128 kScale = 10000;

// A test value: made through the accessor of its type, and its exact number: ten-thousandths, or for
// a float beyond every such count, just its sign (Huge).
struct TValue {
  TMdbBaseFieldType Type;
  Int64 Whole = 0;   // integers, BOOLEAN (0 or 1)
  double Real = 0;   // floats and MONEY
  Int128 Scaled = 0;
  bool Huge = false;
  std::string Text;

  std::unique_ptr<TMdbVariant> Make() const {
    auto V = std::make_unique<TMdbVariant>(Type);
    switch (Type) {
      case bftLogical: V->SetAsBoolean(Whole != 0); break;
      case bftSingle: V->SetAsSingle(static_cast<float>(Real)); break;
      case bftDouble: V->SetAsDouble(Real); break;
      case bftExtended: V->SetAsExtended(Real); break;
      case bftCurrency: V->SetAsCurrency(Real); break;
      default: V->SetAsInt64(Whole); V->Cast(Type); break;
    }
    return V;
  }
};

inline std::string ToText(Int128 V) {
  if (V == 0) return "0";
  const bool Negative = V < 0;
  std::string S;
  while (V != 0) {
    const int Digit = static_cast<int>(V % 10);
    S.insert(S.begin(), static_cast<char>('0' + (Digit < 0 ? -Digit : Digit)));
    V /= 10;
  }
  return Negative ? "-" + S : S;
}

inline TValue Integer(TMdbBaseFieldType T, Int64 V) {
  return {T, V, 0, Int128(V) * kScale, false, std::string(BaseFieldTypeName(T)) + " " + ToText(V)};
}

// A float or MONEY value whose decimal the test knows: Units ten-thousandths.
inline TValue Real(TMdbBaseFieldType T, Int128 Units) {
  const double D = std::strtod((ToText(Units) + "e-4").c_str(), nullptr);
  return {T, 0, D, Units, false, std::string(BaseFieldTypeName(T)) + " " + ToText(Units) + "e-4"};
}

inline TValue HugeReal(TMdbBaseFieldType T, double D) {
  return {T, 0, D, D < 0 ? -1 : 1, true, std::string(BaseFieldTypeName(T)) + " " + std::to_string(D)};
}

inline constexpr TMdbBaseFieldType kIntegers[] = {bftSignedInt8,   bftUnsignedInt8,  bftSignedInt16, bftUnsignedInt16,
                                       bftSignedInt32,  bftUnsignedInt32, bftSignedInt64};
inline constexpr TMdbBaseFieldType kFloats[] = {bftSingle, bftDouble, bftExtended};

inline bool IsInteger(TMdbBaseFieldType T) { return IsIntegerBaseType(T); }
inline bool IsFloat(TMdbBaseFieldType T) { return T == bftSingle || T == bftDouble || T == bftExtended; }

inline std::vector<TValue> ValuesOf(TMdbBaseFieldType T) {
  std::vector<TValue> V;
  if (IsInteger(T)) {
    Int64 Lo = 0, Hi = 0;
    IntegerBaseTypeRange(T, Lo, Hi);
    for (const Int64 X : {Lo, Lo + 1, Int64{-1}, Int64{0}, Int64{1}, Int64{2}, Hi - 1, Hi})
      if (X >= Lo && X <= Hi) V.push_back(Integer(T, X));
    return V;
  }
  if (T == bftLogical) return {Integer(T, 0), Integer(T, 1)};
  if (T == bftCurrency) {
    for (const Int128 U : {-Int128(922337203685477) * kScale, Int128(-125000), Int128(-2500), Int128(0), Int128(1),
                           Int128(72500), Int128(922337203685477) * kScale})
      V.push_back(Real(T, U));
    return V;
  }
  // Floats: small binary fractions, 2^24 (the last integer a SINGLE holds one by one), 2^31, 2^32,
  // 2^53 + 1 where a DOUBLE holds it (it does not: it reads 2^53), 2^63, and far past every integer.
  for (const Int128 U : {Int128(-2500), Int128(0), Int128(15000)}) V.push_back(Real(T, U));
  V.push_back(Real(T, Int128(16777216) * kScale));
  V.push_back(Real(T, (Int128(1) << 31) * kScale));
  V.push_back(Real(T, (Int128(1) << 32) * kScale));
  V.push_back(Real(T, (Int128(1) << 63) * kScale));
  if (T != bftSingle) {
    V.push_back(Real(T, ((Int128(1) << 53)) * kScale));
    V.push_back(HugeReal(T, -1e300));
  }
  return V;
}

// The exact number the value holds once made (a SINGLE or a DOUBLE may hold a nearby one).
inline void Settle(TValue& V) {
  if (!IsFloat(V.Type) || V.Huge) return;
  const double D = V.Type == bftSingle ? double(static_cast<float>(V.Real)) : V.Real;
  V.Real = D;
  V.Scaled = static_cast<Int128>(static_cast<long double>(D) * 10000.0L);
}

// The type two numbers meet in, as a user expects: integers in the narrowest type that holds both,
// an integer with MONEY in MONEY, a float with anything numeric in the (wider) float, BOOLEAN in the
// number's type. BOOLEAN and MONEY do not meet.
inline TMdbBaseFieldType Expected(TMdbBaseFieldType A, TMdbBaseFieldType B) {
  if (A == B) return A;
  if ((A == bftLogical && B == bftCurrency) || (A == bftCurrency && B == bftLogical)) return bftUnknown;
  if (A == bftLogical) return B;
  if (B == bftLogical) return A;
  if (IsFloat(A) || IsFloat(B)) {
    const int Rank[] = {IsFloat(A) ? (A == bftSingle ? 1 : A == bftDouble ? 2 : 3) : 0,
                        IsFloat(B) ? (B == bftSingle ? 1 : B == bftDouble ? 2 : 3) : 0};
    return Rank[0] >= Rank[1] ? A : B;
  }
  if (A == bftCurrency || B == bftCurrency) return bftCurrency;
  Int64 ALo = 0, AHi = 0, BLo = 0, BHi = 0;
  IntegerBaseTypeRange(A, ALo, AHi);
  IntegerBaseTypeRange(B, BLo, BHi);
  for (const TMdbBaseFieldType T : kIntegers) {
    Int64 Lo = 0, Hi = 0;
    IntegerBaseTypeRange(T, Lo, Hi);
    if (Lo <= std::min(ALo, BLo) && Hi >= std::max(AHi, BHi)) return T;
  }
  return bftUnknown;
}

inline TMdbCompareResult ExactOrder(const TValue& A, const TValue& B) {
  const Int128 L = A.Huge ? (A.Scaled < 0 ? -(Int128(1) << 120) : Int128(1) << 120) : A.Scaled;
  const Int128 R = B.Huge ? (B.Scaled < 0 ? -(Int128(1) << 120) : Int128(1) << 120) : B.Scaled;
  return L == R ? cmprEqual : (L < R ? cmprLower : cmprGreater);
}

// num / den rounded half to even.
inline Int128 HalfEven(Int128 Num, Int128 Den) {
  Int128 Q = Num / Den;
  const Int128 R = Num % Den;
  const Int128 Twice = (R < 0 ? -R : R) * 2, AbsDen = Den < 0 ? -Den : Den;
  if (R != 0 && (Twice > AbsDen || (Twice == AbsDen && Q % 2 != 0))) Q += ((Num < 0) != (Den < 0)) ? -1 : 1;
  return Q;
}

struct TAnswer {
  bool Refused = false;
  Int128 Scaled = 0;  // integers and MONEY
  double Real = 0;    // floats
};

// What a op b gives in the common type C, computed exactly (floats: by IEEE in C's width, an infinite
// result of finite operands being an overflow).
inline TAnswer ExactResult(char Op, const TValue& A, const TValue& B, TMdbBaseFieldType C) {
  TAnswer R;
  if (C == bftUnknown) return {true};
  if (C == bftLogical) return {false, (A.Whole || B.Whole) ? kScale : 0};
  if (IsFloat(C)) {
    const auto In = [&](const TValue& V) {
      const double D = IsFloat(V.Type) || V.Type == bftCurrency ? V.Real : double(V.Whole);
      return C == bftSingle ? double(static_cast<float>(D)) : D;
    };
    const double X = In(A), Y = In(B);
    if (Op == '/' && Y == 0) return {true};
    double Z = Op == '+' ? X + Y : Op == '-' ? X - Y : Op == '*' ? X * Y : X / Y;
    if (C == bftSingle) Z = static_cast<float>(Z);
    if (!std::isfinite(Z)) return {true};
    R.Real = Z;
    return R;
  }
  const Int128 X = A.Scaled, Y = B.Scaled;
  if (C == bftCurrency) {
    const Int128 Max = Int128(INT64_MAX), Min = Int128(INT64_MIN);
    for (const TValue* V : {&A, &B})
      if (V->Scaled > Max || V->Scaled < Min) return {true};
    Int128 Z = 0;
    if (Op == '+') Z = X + Y;
    else if (Op == '-') Z = X - Y;
    else if (Op == '*') Z = HalfEven(X * Y, kScale);
    else if (Y == 0) return {true};
    else Z = HalfEven(X * kScale, Y);
    if (Z > Max || Z < Min) return {true};
    R.Scaled = Z;
    return R;
  }
  const Int128 x = X / kScale, y = Y / kScale;
  Int128 z = 0;
  if (Op == '+') z = x + y;
  else if (Op == '-') z = x - y;
  else if (Op == '*') z = x * y;
  else if (y == 0) return {true};
  else z = x / y;
  Int64 Lo = 0, Hi = 0;
  IntegerBaseTypeRange(C, Lo, Hi);
  if (z < Lo || z > Hi) return {true};
  R.Scaled = z * kScale;
  return R;
}

inline std::vector<TMdbBaseFieldType> NumericTypes() {
  std::vector<TMdbBaseFieldType> T(std::begin(kIntegers), std::end(kIntegers));
  T.insert(T.end(), std::begin(kFloats), std::end(kFloats));
  T.push_back(bftCurrency);
  T.push_back(bftLogical);
  return T;
}


inline double ScaledToDouble(Int128 Scaled) { return std::strtod((ToText(Scaled) + "e-4").c_str(), nullptr); }

// The double a MONEY answer is kept as: the nearest to the exact amount, save where that is a whole
// number the amount does not reach (amounts past 2^53 ten-thousandths, where doubles are coarser than
// the fourth decimal): then the next double toward the amount, so that it truncates to an integer and
// compares with every whole number as the exact amount does.
inline double MoneyAnswer(Int128 Scaled) {
  const double D = ScaledToDouble(Scaled);
  if (Scaled % kScale == 0 || D != std::trunc(D)) return D;
  return std::nextafter(D, Scaled > static_cast<Int128>(D) * kScale ? INFINITY : -INFINITY);
}

// Empty when the value is the exact answer in C; else what the value holds instead.
inline std::string Mismatch(const TMdbVariant& X, const TAnswer& Want, TMdbBaseFieldType C) {
  if (X.DataType() != C) return std::string("a ") + BaseFieldTypeName(X.DataType());
  if (X.IsNull()) return "NULL";
  char B[64];
  if (IsFloat(C) || C == bftCurrency) {
    const double D = IsFloat(C) ? X.AsDouble() : X.AsCurrency();
    const double W = IsFloat(C) ? Want.Real : MoneyAnswer(Want.Scaled);
    if (D == W) return {};
    std::snprintf(B, sizeof B, "%.17g instead of %.17g", D, W);
    return B;
  }
  if (C == bftLogical) return X.AsBoolean() == (Want.Scaled != 0) ? std::string() : "the other Boolean";
  if (Int128(X.AsInt64()) * kScale == Want.Scaled) return {};
  return ToText(X.AsInt64()) + " instead of " + ToText(Want.Scaled / kScale);
}

}  // namespace mdbexact
