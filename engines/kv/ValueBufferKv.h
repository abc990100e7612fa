// Field values cross the framework in its native forms, one value per span of bytes. These read and
// write one native value through a span that may be shorter than the type (a short span keeps what fits)
// and need not be aligned.
#pragma once

#include <algorithm>
#include <cstring>

#include "platform/db/FieldTypes.h"

namespace kvbuf {

template <class T>
void Put(TValueBuffer B, const T& v) {
  std::memcpy(B.data(), &v, std::min(sizeof(T), B.size()));
}

template <class T>
T Get(TConstValueBuffer B) {
  T v{};
  std::memcpy(&v, B.data(), std::min(sizeof(T), B.size()));
  return v;
}

}  // namespace kvbuf
