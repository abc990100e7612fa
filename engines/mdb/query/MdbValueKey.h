// Value identity for duplicate and membership tests (DISTINCT rows, DISTINCT aggregates, set
// operations, grouping): two values are one when they compare equal in their common type (1 and 1.0
// alike), text exactly (case and trailing spaces count), BLOBs by their bytes, and NULLs equal each
// other. The hash agrees with that equality and only picks a bucket; equal hashes are always
// confirmed by SameValue.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "engines/mdb/runtime/MdbVariant.h"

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

// Folds one more column's hash into a row hash.
inline std::uint64_t MixRowHash(std::uint64_t Row, std::uint64_t Column) { return Row * 0x100000001B3ull ^ Column; }

}  // namespace mdbsql
