// The null bitmap at the head of a record buffer (bit i mod 8 of byte i div 8 set = field i is NULL):
// read and set inline wherever a value is laid, without the record managers' other declarations.
#pragma once

#include <cstdint>
#include <cstring>

#include "engines/mdb/runtime/MdbTypes.h"

inline bool IsRecordFieldNull(const Byte* Record, std::int32_t FieldNo) {
  return (Record[FieldNo >> 3] >> (FieldNo & 7)) & 1;
}
inline void SetRecordFieldNull(Byte* Record, std::int32_t FieldNo, bool Null) {
  const Byte Mask = static_cast<Byte>(1u << (FieldNo & 7));
  Record[FieldNo >> 3] = Null ? static_cast<Byte>(Record[FieldNo >> 3] | Mask) : static_cast<Byte>(Record[FieldNo >> 3] & ~Mask);
}
// Marks fields 0 .. Count - 1 of Record null at once; the bits after them keep their values.
inline void SetRecordFieldsNull(Byte* Record, std::int32_t Count) {
  if (Count <= 0) return;
  // Most tables have fewer than eight columns: no whole byte, and no call for none.
  if (Count >= 8) std::memset(Record, 0xFF, static_cast<std::size_t>(Count >> 3));
  if ((Count & 7) != 0) Record[Count >> 3] = static_cast<Byte>(Record[Count >> 3] | ((1u << (Count & 7)) - 1));
}
