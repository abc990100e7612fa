// Reads and writes of a value at any byte address. Record buffers and stream windows pack fields without
// padding, so a plain pointer cast would be undefined behaviour on a misaligned field; memcpy compiles to
// the one load or store the target allows.
#pragma once

#include <cstring>

namespace sys {

template <class T>
T LoadUnaligned(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <class T>
void StoreUnaligned(void* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

}  // namespace sys
