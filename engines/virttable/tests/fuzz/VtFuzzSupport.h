// What both virtual-table harnesses need: a table's saved bytes, to tell whether a load changed it. The
// input also goes through a stream that is not a memory stream (classestesting::TPiecewiseStream), so
// the reader takes its piecewise path as with a file.
#pragma once

#include "engines/virttable/VirtTable.h"

inline TBytes Saved(TVirtTable& t) {
  TBytesStream s;
  t.SaveToStream(&s);
  return s.Bytes();
}
