// Value identity for duplicate and membership tests (DISTINCT rows, DISTINCT aggregates, set
// operations, grouping): two values are one when they compare equal in their common type (1 and 1.0
// alike), text exactly (case and trailing spaces count), BLOBs by their bytes, and NULLs equal each
// other. The hash agrees with that equality and only picks a bucket; equal hashes are always
// confirmed by SameValue.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "engines/mdb/runtime/MdbVariant.h"
#include "platform/sys/Collation.h"

namespace mdbsql {

inline std::uint64_t ValueHash(const TMdbVariant& V) {
  if (V.IsNull()) return 0x9E3779B97F4A7C15ull;
  if (V.IsNumericDataType()) {
    double D = V.AsDouble();
    if (D == 0) D = 0;  // -0.0 and 0.0 are one value
    return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(D));
  }
  if (V.IsStringDataType() || V.IsWideStringDataType()) return std::hash<std::u16string>{}(V.AsWideString());
  return V.GetBinaryHash();
}

inline bool IsLargeObject(const TMdbVariant& V) {
  return V.DataType() == bftBlob || V.DataType() == bftClob || V.DataType() == bftWideClob;
}

inline bool SameValue(const TMdbVariant& A, const TMdbVariant& B) {
  if (A.IsNull() || B.IsNull()) return A.IsNull() && B.IsNull();
  // BLOBs have no order: they are one value when their bytes are.
  if (IsLargeObject(A) || IsLargeObject(B))
    return A.DataType() == B.DataType() && A.DataSize() == B.DataSize() &&
           std::memcmp(A.PData(), B.PData(), static_cast<std::size_t>(A.DataSize())) == 0;
  const bool TextA = A.IsStringDataType() || A.IsWideStringDataType();
  const bool TextB = B.IsStringDataType() || B.IsWideStringDataType();
  if (TextA || TextB) return TextA && TextB && A.AsWideString() == B.AsWideString();
  const TMdbCompareResult R = A.Compare(&B, false, false, false);
  return R == cmprEqual || R == cmprBothNull;
}

// The hash of an ordering key: agrees with TMdbVariant::Compare (two-valued, whole keys), so a hash
// table finds what an ordered search would. Values of one type that compare equal hash equal, texts
// equal under the collation too (a precomposed and a decomposed accent, case when CaseInsensitive),
// which ValueHash, being exact, keeps apart.
inline std::uint64_t CompareHash(const TMdbVariant& V, bool CaseInsensitive) {
  if (V.IsNull() || V.PData() == nullptr) return 0x9E3779B97F4A7C15ull;
  // The flags Compare passes to the collation.
  const std::uint32_t Flags = sys::SORT_STRINGSORT | (CaseInsensitive ? sys::NORM_IGNORECASE : 0);
  const Byte* P = V.PData();
  const std::size_t Size = static_cast<std::size_t>(V.DataSize());
  switch (V.DataType()) {
    case bftChar:
    case bftVarchar:
    case bftClob: {
      const void* End = std::memchr(P, 0, Size);
      const std::size_t Length = End ? static_cast<std::size_t>(static_cast<const Byte*>(End) - P) : Size;
      return sys::CollationHashA(sys::LOCALE_USER_DEFAULT, Flags, std::string_view(reinterpret_cast<const char*>(P), Length));
    }
    case bftWideChar:
    case bftWideVarchar:
    case bftWideClob: {
      std::size_t Units = 0;
      while (Units < Size / 2 && (P[2 * Units] != 0 || P[2 * Units + 1] != 0)) ++Units;
      if (reinterpret_cast<std::uintptr_t>(P) % 2 == 0)
        return sys::CollationHashW(sys::LOCALE_USER_DEFAULT, Flags, std::u16string_view(reinterpret_cast<const char16_t*>(P), Units));
      std::u16string Aligned(Units, u'\0');
      std::memcpy(Aligned.data(), P, Units * 2);
      return sys::CollationHashW(sys::LOCALE_USER_DEFAULT, Flags, Aligned);
    }
    case bftLogical: {
      Word W = 0;
      std::memcpy(&W, P, std::min(sizeof(W), Size));
      return W != 0 ? 0x51ED270B27E4A7C1ull : 0x2545F4914F6CDD1Dull;
    }
    default:
      break;
  }
  if (V.IsNumericDataType()) {
    // Numbers that compare equal read as one double: -0.0 is 0.0, and every NaN is one NaN.
    double D = V.AsDouble();
    if (D == 0) D = 0;
    if (D != D) D = std::numeric_limits<double>::quiet_NaN();
    std::uint64_t H = std::bit_cast<std::uint64_t>(D);
    H ^= H >> 33;
    H *= 0xFF51AFD7ED558CCDull;
    return H ^ (H >> 33);
  }
  // Dates, times and time stamps compare as their stored integers.
  return V.GetBinaryHash();
}

// Folds one more column's hash into a row hash.
inline std::uint64_t MixRowHash(std::uint64_t Row, std::uint64_t Column) { return Row * 0x100000001B3ull ^ Column; }

}  // namespace mdbsql
