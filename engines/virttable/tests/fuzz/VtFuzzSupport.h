// What both virtual-table harnesses need: a table's saved bytes, to tell whether a load changed it, and
// the input as a stream that is not a memory stream, so the reader takes its piecewise path as with a
// file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engines/virttable/VirtTable.h"

inline TBytes Saved(TVirtTable& t) {
  TBytesStream s;
  t.SaveToStream(&s);
  return s.Bytes();
}

// Gives at most Step bytes a read, so that a reader's refills fall inside values, names and characters.
class TTrickleStream : public TStream {
 public:
  TTrickleStream(const std::uint8_t* Data, std::size_t Size, Int64 Step = std::numeric_limits<Int64>::max())
      : FData(Data), FSize(static_cast<Int64>(Size)), FStep(Step) {}
  Int64 Read(void* Buffer, Int64 Count) override {
    const Int64 n = std::max<Int64>(0, std::min({Count, FStep, FSize - FPos}));
    if (n) std::memcpy(Buffer, FData + FPos, static_cast<std::size_t>(n));
    FPos += n;
    return n;
  }
  Int64 Write(const void*, Int64) override { return 0; }
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override {
    FPos = Origin == TSeekOrigin::soBeginning ? Offset : Origin == TSeekOrigin::soCurrent ? FPos + Offset : FSize + Offset;
    return FPos;
  }
  Int64 Size() override { return FSize; }

 private:
  const std::uint8_t* FData;
  Int64 FSize;
  Int64 FStep;
  Int64 FPos = 0;
};
