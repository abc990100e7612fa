#include "platform/store/SlabArena.h"

#include <algorithm>
#include <new>

TSlabArena::~TSlabArena() {
  FreeLarge();
  for (Byte* c : FChunks) ReturnChunk(c);
}

void TSlabArena::ReturnChunk(Byte* Chunk) {
  // Whoever takes the pages next sees them unpoisoned.
  STORE_UNPOISON(Chunk, kChunkSize);
  if (FReserve != nullptr) FReserve->Return({Chunk, kChunkSize, true});
  else sys::ReturnPages({Chunk, kChunkSize, true});
}

// A large object has a heap allocation of its own behind a link of the arena's list of them, so that a
// reset frees them too.
struct TSlabArena::TLarge {
  TLarge* Prev;
  TLarge* Next;
};

void TSlabArena::FreeLarge() {
  while (FLarge != nullptr) {
    TLarge* next = FLarge->Next;
    ::operator delete(static_cast<void*>(FLarge));
    FLarge = next;
  }
}

Byte* TSlabArena::Alloc(std::size_t N) {
  // A freed object of the size class, or room left in the chunk being carved: a few loads and stores,
  // with nothing to save around them. The rest (a new chunk, a large object) out of line.
  if (N <= kSmallMax) {
    const std::size_t cls = (N + kGrain - 1) / kGrain;
    std::vector<Byte*>& free = FFree[cls];
    Byte* p;
    if (!free.empty()) {
      p = free.back();
      free.pop_back();
    } else if (FOpened != 0 && FUsed + cls * kGrain <= kChunkSize) {
      p = FChunks[FOpened - 1] + FUsed;
      FUsed += cls * kGrain;
    } else {
      return AllocSlow(N);
    }
    STORE_UNPOISON(p, cls * kGrain);
    ++FLive;
    return p;
  }
  return AllocSlow(N);
}

Byte* TSlabArena::AllocSlow(std::size_t N) {
  if (N > kSmallMax) {
    auto* l = static_cast<TLarge*>(::operator new(sizeof(TLarge) + N));
    l->Prev = nullptr;
    l->Next = FLarge;
    if (FLarge != nullptr) FLarge->Prev = l;
    FLarge = l;
    ++FLive;
    return reinterpret_cast<Byte*>(l + 1);
  }
  // A small object comes here only when its size class has nothing freed and the chunk being carved
  // has no room left: the next chunk is opened (one kept from before, else new pages).
  const std::size_t bytes = ((N + kGrain - 1) / kGrain) * kGrain;
  if (FOpened == FChunks.size()) {
    FChunks.reserve(FChunks.size() + 1);
    const sys::TPages pages = FReserve != nullptr ? FReserve->Take(kChunkSize) : sys::TakePages(kChunkSize);
    if (pages.Memory == nullptr) throw std::bad_alloc();
    // Past the first chunk (a small table never commits more than it writes), fresh pages are
    // committed in one call rather than one fault each as records are written.
    if (!pages.Dirty && !FChunks.empty()) sys::PopulatePages(pages.Memory, pages.Size);
    FChunks.push_back(static_cast<Byte*>(pages.Memory));
    STORE_POISON(FChunks.back(), kChunkSize);
  }
  ++FOpened;
  Byte* p = FChunks[FOpened - 1];
  FUsed = bytes;
  STORE_UNPOISON(p, bytes);
  ++FLive;
  return p;
}

void TSlabArena::Free(Byte* P, std::size_t N) {
  if (P == nullptr) return;
  --FLive;
  if (N > kSmallMax) {
    TLarge* l = reinterpret_cast<TLarge*>(P) - 1;
    if (l->Prev != nullptr) l->Prev->Next = l->Next;
    else FLarge = l->Next;
    if (l->Next != nullptr) l->Next->Prev = l->Prev;
    ::operator delete(static_cast<void*>(l));
  } else {
    const std::size_t cls = (N + kGrain - 1) / kGrain;
    STORE_POISON(P, cls * kGrain);
    FFree[cls].push_back(P);
  }
  if (FLive == 0) Rewind();
}

void TSlabArena::Swap(TSlabArena& o) noexcept {
  std::swap(FChunks, o.FChunks);
  std::swap(FOpened, o.FOpened);
  std::swap(FUsed, o.FUsed);
  std::swap(FFree, o.FFree);
  std::swap(FLive, o.FLive);
  std::swap(FLarge, o.FLarge);
}

void TSlabArena::Reset() {
  FreeLarge();
  FLive = 0;
  Rewind();
}

void TSlabArena::Rewind() {
  for (auto& f : FFree) {
    f.clear();
    // A free list keeps its room for the next fill, up to a limit.
    if (f.capacity() > (std::size_t{1} << 20)) f.shrink_to_fit();
  }
  // A store's own reserve takes every chunk: whichever arena of the store fills next (its own, or a
  // load staging beside it) gets them, not only this one.
  const std::size_t keep = FReserve != nullptr ? 0 : std::min(FChunks.size(), kKeptChunks);
  for (std::size_t i = keep; i < FChunks.size(); ++i) ReturnChunk(FChunks[i]);
  FChunks.resize(keep);
  for (Byte* c : FChunks) STORE_POISON(c, kChunkSize);
  FOpened = 0;
  FUsed = 0;
}

