// TSlabArena: objects of any size, addressed by pointer, carved from 2 MB chunks in size classes of 16
// bytes (objects over 2 KB get an allocation of their own). A chunk is one huge page where the kernel
// allows, so filling a large store faults a page per 2 MB rather than per 4 KB. A freed object goes to
// its class's free list and is the next one handed out of that class, so a store that is emptied and
// filled again, or a record edited in place, reuses memory instead of going back to the heap; the chunks
// are kept while anything lives and rewound when the last object goes. Chunks are whole pages from a
// page reserve (platform/sys/Pages.h) and go back there, so a load that stages its records beside the
// ones it replaces gets the pages the previous load gave back instead of faulting new ones in. Under
// AddressSanitizer freed objects are poisoned, so a stale object is still reported.
//
// TRowPool (RowPool.h) is the kit's other slab store: one slot size, slots named by 32-bit ids. This one
// serves stores that hold addresses and values of many sizes side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/rtl/String.h"
#include "platform/sys/Pages.h"

// Under AddressSanitizer the arena poisons the objects it holds free; the inline allocation step below
// unpoisons what it hands out as the out-of-line ones do.
#if defined(__SANITIZE_ADDRESS__)
#define VELLUM_STORE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELLUM_STORE_ASAN 1
#endif
#endif
#ifdef VELLUM_STORE_ASAN
#include <sanitizer/asan_interface.h>
#define STORE_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define STORE_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define STORE_POISON(p, n) ((void)(p), (void)(n))
#define STORE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

class TSlabArena {
 public:
  TSlabArena() = default;
  // Chunks come from Reserve (the process reserve when null) and go back to it.
  void SetReserve(sys::TPageReserve* Reserve) { FReserve = Reserve; }
  TSlabArena(const TSlabArena&) = delete;
  TSlabArena& operator=(const TSlabArena&) = delete;
  ~TSlabArena();
  // N uninitialised bytes, 16-aligned.
  Byte* Alloc(std::size_t N);
  // Alloc with its most common case inline: nothing freed of the size class and room left in the chunk
  // being carved. The same object Alloc would give; a loop that makes many objects of a fresh store
  // (a load's staging) takes them without a call each.
  [[gnu::always_inline]] Byte* AllocInline(std::size_t N) {
    const std::size_t bytes = (N + kGrain - 1) / kGrain * kGrain;
    if (N <= kSmallMax && FFree[bytes / kGrain].empty() && FOpened != 0 && FUsed + bytes <= kChunkSize) {
      Byte* p = FChunks[FOpened - 1] + FUsed;
      FUsed += bytes;
      STORE_UNPOISON(p, bytes);
      ++FLive;
      return p;
    }
    return Alloc(N);
  }
  // P came from Alloc(N) with the same N.
  void Free(Byte* P, std::size_t N);
  std::size_t Live() const { return FLive; }
  // Forgets every object at once; the caller knows none of them is used any more.
  void Reset();
  void Swap(TSlabArena& Other) noexcept;

 private:
  static constexpr std::size_t kGrain = 16;
  static constexpr std::size_t kSmallMax = 2048;
  static constexpr std::size_t kChunkSize = sys::kHugePageSize;
  static constexpr std::size_t kKeptChunks = 16;  // rewinding without a reserve keeps at most 32 MB
  void Rewind();
  [[gnu::noinline]] Byte* AllocSlow(std::size_t N);
  struct TLarge;
  void FreeLarge();

  void ReturnChunk(Byte* Chunk);
  sys::TPageReserve* FReserve = nullptr;
  std::vector<Byte*> FChunks;
  TLarge* FLarge = nullptr;
  std::size_t FOpened = 0;  // chunks carved so far; the last of them is being carved
  std::size_t FUsed = 0;
  std::vector<Byte*> FFree[kSmallMax / kGrain + 1];
  std::size_t FLive = 0;
};
