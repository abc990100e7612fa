// What the vlx binary stream's save and load share: the names of the field kinds and raw values at
// any address.
#pragma once

#include "platform/rtl/String.h"

namespace vlxbinary {

inline const String kKindNames[] = {u"Data", u"Calculated", u"Lookup", u"InternalCalc", u"Aggregate"};

}  // namespace vlxbinary
