// A read-only stream over bytes held in memory that gives at most Step bytes a read and may claim a size
// other than what it holds: the short reads and untrue sizes a stream reader must survive, for the
// stream tests of the store kit and the engines (header only: no test framework, no library).
#pragma once

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/classes/Streams.h"

namespace classestesting {

class TPiecewiseStream : public TStream {
 public:
  static constexpr Int64 kWhole = std::numeric_limits<Int64>::max();

  // Claimed < 0 claims the size held.
  explicit TPiecewiseStream(std::vector<Byte> Bytes, Int64 Step = kWhole, Int64 Claimed = -1)
      : FBytes(std::move(Bytes)), FStep(Step), FClaimed(Claimed < 0 ? static_cast<Int64>(FBytes.size()) : Claimed) {}

  Int64 Read(void* Buffer, Int64 Count) override {
    const Int64 n = std::max<Int64>(0, std::min({Count, FStep, static_cast<Int64>(FBytes.size()) - FPos}));
    if (n > 0) std::memcpy(Buffer, FBytes.data() + FPos, static_cast<std::size_t>(n));
    FPos += n;
    return n;
  }
  Int64 Write(const void*, Int64) override { return 0; }
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override {
    FPos = Origin == TSeekOrigin::soBeginning ? Offset : Origin == TSeekOrigin::soCurrent ? FPos + Offset : FClaimed + Offset;
    return FPos;
  }
  Int64 Size() override { return FClaimed; }

 private:
  std::vector<Byte> FBytes;
  Int64 FStep;
  Int64 FClaimed;
  Int64 FPos = 0;
};

}  // namespace classestesting
