// What the vlx binary stream's save and load share: the names of the field kinds and raw values at
// any address.
#pragma once

#include <cstring>

#include "platform/rtl/String.h"

namespace vlxbinary {

inline const String kKindNames[] = {u"Data", u"Calculated", u"Lookup", u"InternalCalc", u"Aggregate"};

template <class T>
T Get(const Byte* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <class T>
void Put(Byte* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

}  // namespace vlxbinary
