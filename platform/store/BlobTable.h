// TBlobTable: immutable byte values shared by reference count under 32-bit handles. A row and the
// record buffers copied from it hold the same handle; the value goes when the last holder releases it.
// Handle 0 stands for a null or empty value and is never a live one.
//
// Small values are carved from 64 KB chunks of whole pages from a page reserve (a chunk goes
// back to it when its last value dies, so a table emptied or dropped and filled again, here or
// in another table, reuses pages the process already holds instead of faulting in fresh ones); larger
// values get an allocation of their own. Neither adding a value nor growing the table moves anything.
// Clear drops every value at once, in time proportional to the chunks and the large values, not to the
// values: the owner calls it when it knows no handle survives anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "platform/rtl/String.h"
#include "platform/store/HandleTable.h"
#include "platform/sys/Pages.h"

class TBlobTable {
 public:
  using Handle = std::uint32_t;

  // Chunks and entry pages come from Reserve (the process reserve when null), which must outlive the
  // table: a table's own reserve keeps what its dropped values gave back for its next fill.
  explicit TBlobTable(sys::TPageReserve* Reserve = nullptr) : FEntries(Reserve), FReserve(Reserve) {}
  TBlobTable(const TBlobTable&) = delete;
  TBlobTable& operator=(const TBlobTable&) = delete;
  ~TBlobTable();

  // A new value with count 1; 0 for an empty value. Raises EDatabaseError for a value over 2 GB and
  // EOutOfMemory when no handle is left.
  Handle Add(const Byte* Data, std::size_t Length) {
    // A load or a post adds values by the hundred thousand, nearly all small ones into the chunk being
    // filled: that case is inline, everything else (a new chunk, a large value, the last handles) not.
    if (Byte* room = Room(Length)) {
      std::memcpy(room, Data, Length);
      return Commit(Length);
    }
    return AddAside(Data, Length);
  }
  // A value written in place: Room gives Max bytes (1 or more) to write it into, Commit(Length) then
  // takes the first Length of them (at most Max; 0 takes nothing and answers 0) as a new value with
  // count 1. A loader decodes a text straight into the table so, instead of into a buffer and copying.
  // Room answers nullptr when the value would not go into the chunk being filled: Add then. Nothing
  // else may change the table between the two calls.
  Byte* Room(std::size_t Max) {
    if (Max - 1 < kSmallValue && FCurrentChunk != 0 && FEntries.Count() < kLastHandles) {
      TChunk& c = FChunks[FCurrentChunk - 1];
      if (c.Used + Max <= kChunkSize) return c.Memory.get() + c.Used;
    }
    return nullptr;
  }
  [[gnu::always_inline]] Handle Commit(std::size_t Length) {
    if (Length == 0) return 0;
    const Handle h = FEntries.Add();
    TChunk& c = FChunks[FCurrentChunk - 1];
    TEntry& e = FEntries[h];
    e.Data = c.Memory.get() + c.Used;
    c.Used += Length;
    ++c.Live;
    e.Chunk = FCurrentChunk;
    e.Length = static_cast<std::uint32_t>(Length);
    e.RefCount = 1;
    return h;
  }
  void AddRef(Handle H) {
    if (H != 0) ++FEntries[H].RefCount;
  }
  void Release(Handle H);  // frees at count 0; 0 is ignored
  // The bytes of a live value; empty for 0 or a handle never handed out. Inline: a save asks for every
  // text of every row.
  std::span<const Byte> Bytes(Handle H) const {
    if (!FEntries.Contains(H)) return {};
    const TEntry& e = FEntries[H];
    return {e.Data, e.Length};
  }
  std::uint32_t RefCount(Handle H) const;
  std::size_t LiveCount() const { return FEntries.LiveCount(); }
  // Every value goes, whatever its count; the chunks go back to the page reserve. A handle held
  // anywhere afterwards is stale: the caller must know none is (a later Release of one would drop
  // another value).
  void Clear() noexcept;

 private:
  static constexpr std::size_t kChunkSize = 64 * 1024;
  static constexpr std::size_t kSmallValue = 4096;

  struct TEntry {
    Byte* Data = nullptr;
    std::uint32_t Length = 0;
    std::uint32_t RefCount = 0;
    // Small values: chunk index + 1. A value over kSmallValue has its own allocation and this is its
    // place in FLarge.
    std::uint32_t Chunk = 0;
  };
  static bool IsLarge(const TEntry& E) { return E.Length > kSmallValue; }
  // Handles from here on may run out: Add takes them out of line, where that is reported.
  static constexpr std::size_t kLastHandles = std::size_t{0xFFFFFFFF} - 2;
  Handle AddAside(const Byte* Data, std::size_t Length);
  struct TChunkPages {
    bool Gathered;  // as the reserve handed the pages out (sys::TPages::Gathered)
    sys::TPageReserve* Reserve;  // where they go back: the process reserve when null
    void operator()(Byte* Memory) const noexcept;
  };
  struct TChunk {
    TChunk() : Memory(nullptr, TChunkPages{false, nullptr}) {}
    std::unique_ptr<Byte, TChunkPages> Memory;
    std::size_t Used = 0;
    std::uint32_t Live = 0;
  };
  std::unique_ptr<Byte, TChunkPages> NewChunk();
  Byte* Carve(std::size_t Length, std::uint32_t& ChunkNumber);
  void FreeLarge(TEntry& E) noexcept;

  THandleTable<TEntry> FEntries;
  sys::TPageReserve* FReserve = nullptr;
  std::vector<TChunk> FChunks;
  std::vector<std::uint32_t> FFreeChunks;
  std::vector<Handle> FLarge;  // the live values with an allocation of their own
  std::uint32_t FCurrentChunk = 0;  // chunk index + 1, 0 for none
};
