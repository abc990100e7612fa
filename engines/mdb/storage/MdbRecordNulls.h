// The null bitmap at the head of a record buffer (bit i mod 8 of byte i div 8 set = field i is NULL):
// read and set inline wherever a value is laid, without the record managers' other declarations.
#pragma once

#include <cstdint>

#include "engines/mdb/runtime/MdbTypes.h"

inline bool IsRecordFieldNull(const Byte* Record, std::int32_t FieldNo) {
  return (Record[FieldNo >> 3] >> (FieldNo & 7)) & 1;
}
inline void SetRecordFieldNull(Byte* Record, std::int32_t FieldNo, bool Null) {
  const Byte Mask = static_cast<Byte>(1u << (FieldNo & 7));
  Record[FieldNo >> 3] = Null ? static_cast<Byte>(Record[FieldNo >> 3] | Mask) : static_cast<Byte>(Record[FieldNo >> 3] & ~Mask);
}
