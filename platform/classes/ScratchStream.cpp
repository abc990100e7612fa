#include "platform/classes/ScratchStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The memory goes back here, while this class's Realloc still answers: the base class's destructor
// would free the scratch.
TScratchMemoryStream::~TScratchMemoryStream() { Clear(); }

void* TScratchMemoryStream::Realloc(Int64& NewCapacity) {
  if (!FUsesScratch && FScratch != nullptr && !FScratch->InUse && NewCapacity > 0 && NewCapacity <= kMaxScratch &&
      Memory() == nullptr) {
    FUsesScratch = true;
    FScratch->InUse = true;
  }
  if (!FUsesScratch) return TMemoryStream::Realloc(NewCapacity);
  std::vector<Byte>& scratch = FScratch->Bytes;
  if (NewCapacity == 0) {
    FUsesScratch = false;
    FScratch->InUse = false;
    return nullptr;
  }
  if (NewCapacity > kMaxScratch) {
    // Too large to keep around: the bytes move to memory of the stream's own, which the base class
    // grows and frees from then on.
    void* own = std::malloc(static_cast<std::size_t>(NewCapacity));
    if (own == nullptr) throw EOutOfMemory(msg::SOutOfMemory);
    if (Size() > 0) std::memcpy(own, scratch.data(), static_cast<std::size_t>(Size()));
    FUsesScratch = false;
    FScratch->InUse = false;
    return own;
  }
  if (scratch.size() < static_cast<std::size_t>(NewCapacity))
    scratch.resize(std::max<std::size_t>(static_cast<std::size_t>(NewCapacity), std::max<std::size_t>(scratch.size() * 2, 256)));
  NewCapacity = static_cast<Int64>(scratch.size());
  return scratch.data();
}
