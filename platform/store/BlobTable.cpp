/*
 * Keeps reference-counted byte values under handles. Values up to kSmallValue bytes are carved in
 * sequence from the chunk being filled; larger ones get their own new[] allocation, listed in
 * FLarge. Each chunk counts its live values, and Release hands the chunk's pages back once that
 * count reaches zero. Freed chunk numbers wait in FFreeChunks for Carve to reuse, so an entry's
 * Chunk field stays a stable index.
 */
#include "platform/store/BlobTable.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/rtl/Exceptions.h"
#include "platform/sys/Pages.h"

TBlobTable::~TBlobTable() { Clear(); }

void TBlobTable::Clear() noexcept {
  // Only large values hold heap memory of their own; small ones go when FChunks is cleared,
  // through each chunk's TChunkPages deleter.
  for (const Handle h : FLarge) delete[] FEntries[h].Data;
  FLarge.clear();
  FChunks.clear();  // each chunk's pages go back to the reserve
  FFreeChunks.clear();
  FCurrentChunk = 0;
  FEntries.Clear();
}

// Swap-removes E from FLarge: with FLarge {7,9,4}, freeing 9 at slot 1 gives {7,4}, and entry 4's
// Chunk becomes 1. Freeing the last entry just rewrites its own slot before the pop.
void TBlobTable::FreeLarge(TEntry& E) noexcept {
  delete[] E.Data;
  const Handle moved = FLarge.back();
  FLarge[E.Chunk] = moved;
  FEntries[moved].Chunk = E.Chunk;
  FLarge.pop_back();
}

void TBlobTable::TChunkPages::operator()(Byte* Memory) const noexcept {
  const sys::TPages pages{Memory, kChunkSize, true, Gathered};
  if (Reserve) Reserve->Return(pages);
  else sys::ReturnPages(pages);
}

std::unique_ptr<Byte, TBlobTable::TChunkPages> TBlobTable::NewChunk() {
  const sys::TPages pages = FReserve ? FReserve->Take(kChunkSize) : sys::TakePages(kChunkSize);
  if (pages.Memory == nullptr) throw EOutOfMemory(String(msg::SOutOfMemory));
  // Fresh pages are committed in one call rather than one fault each as values are copied in.
  if (!pages.Dirty) sys::PopulatePages(pages.Memory, pages.Size);
  return std::unique_ptr<Byte, TChunkPages>(static_cast<Byte*>(pages.Memory),
                                            TChunkPages{pages.Gathered, FReserve});
}

Byte* TBlobTable::Carve(std::size_t Length, std::uint32_t& ChunkNumber) {
  // FCurrentChunk is index + 1, so 0 means no chunk. With Used 65000, a 1000-byte value (66000 >
  // 65536) opens another chunk.
  if (FCurrentChunk == 0 || FChunks[FCurrentChunk - 1].Used + Length > kChunkSize) {
    // The chunk being filled stops taking values; it goes when its last value dies.
    if (FCurrentChunk != 0 && FChunks[FCurrentChunk - 1].Live == 0) {
      FChunks[FCurrentChunk - 1].Memory.reset();
      FFreeChunks.push_back(FCurrentChunk);
    }
    std::uint32_t number;
    if (!FFreeChunks.empty()) {
      number = FFreeChunks.back();
      FFreeChunks.pop_back();
    } else {
      FChunks.emplace_back();
      number = static_cast<std::uint32_t>(FChunks.size());
    }
    TChunk& c = FChunks[number - 1];
    try {
      c.Memory = NewChunk();
    } catch (...) {
      FFreeChunks.push_back(number);
      FCurrentChunk = 0;
      throw;
    }
    c.Used = 0;
    c.Live = 0;
    FCurrentChunk = number;
  }
  TChunk& c = FChunks[FCurrentChunk - 1];
  Byte* p = c.Memory.get() + c.Used;
  c.Used += Length;
  ++c.Live;
  ChunkNumber = FCurrentChunk;
  return p;
}

TBlobTable::Handle TBlobTable::AddAside(const Byte* Data, std::size_t Length) {
  if (Length == 0) return 0;
  if (Length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw EDatabaseError(std::string_view("Blob value too large"));
  Handle h;
  try {
    h = FEntries.Add();
  } catch (const std::length_error&) {
    throw EOutOfMemory(String(msg::SOutOfMemory));
  }
  TEntry& e = FEntries[h];
  try {
    if (Length <= kSmallValue) {
      e.Data = Carve(Length, e.Chunk);
    } else {
      // This reserve comes before new so that push_back cannot throw and leave the allocation
      // unowned.
      FLarge.reserve(FLarge.size() + 1);
      e.Data = new Byte[Length];
      e.Chunk = static_cast<std::uint32_t>(FLarge.size());
      FLarge.push_back(h);
    }
  } catch (...) {
    FEntries.Free(h);
    throw;
  }
  std::memcpy(e.Data, Data, Length);
  e.Length = static_cast<std::uint32_t>(Length);
  e.RefCount = 1;
  return h;
}

void TBlobTable::Release(Handle H) {
  if (H == 0) return;
  TEntry& e = FEntries[H];
  if (--e.RefCount != 0) return;
  if (IsLarge(e)) {
    FreeLarge(e);
  } else {
    TChunk& c = FChunks[e.Chunk - 1];
    if (--c.Live == 0) {
      // The current chunk keeps its pages, since Carve and Room still write into it.
      if (e.Chunk == FCurrentChunk) {
        c.Used = 0;  // the chunk being filled starts over
      } else {
        c.Memory.reset();
        FFreeChunks.push_back(e.Chunk);
      }
    }
  }
  e = TEntry{};
  FEntries.Free(H);
}

// A handle FEntries does not contain answers 0.
std::uint32_t TBlobTable::RefCount(Handle H) const { return FEntries.Contains(H) ? FEntries[H].RefCount : 0; }
