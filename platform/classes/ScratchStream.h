// Memory an owner lends to one memory stream at a time, and the stream that borrows it: a dataset's
// blob streams read and write value after value without a buffer of their own each time.
#pragma once

#include <vector>

#include "platform/classes/Streams.h"

struct TStreamScratch {
  std::vector<Byte> Bytes;
  bool InUse = false;
};

// A memory stream whose memory is the scratch's while no other stream holds it and the stream's bytes
// fit kMaxScratch; past that they move to memory of the stream's own. The scratch must outlive the
// stream; the stream hands it back when emptied or destroyed.
class TScratchMemoryStream : public TMemoryStream {
 public:
  static constexpr Int64 kMaxScratch = Int64{1} << 20;

  ~TScratchMemoryStream() override;

 protected:
  TScratchMemoryStream() = default;
  // The scratch to borrow from (nullptr: none), set before the stream first takes memory.
  void SetScratch(TStreamScratch* Scratch) { FScratch = Scratch; }
  void* Realloc(Int64& NewCapacity) override;

 private:
  TStreamScratch* FScratch = nullptr;
  bool FUsesScratch = false;
};
