/*
 * Allocates, shares and frees the heap's buffers and maps each handle back to an address. NewBuf
 * takes a small buffer from its class's free list or carves a new one from the last block through
 * Carve, and a large one gets its own entry in FLarge. AddRef and DisposeBuf count references in
 * the reference word, and the last DisposeBuf either pushes a small buffer onto its class list or
 * frees a large one. Every call that reads a header goes through Header, which rejects a handle
 * that names no live block or entry.
 */
#include "engines/virttable/VtHeap.h"

#include <cstring>

#include "platform/rtl/Exceptions.h"

namespace vt {

namespace {
[[noreturn]] void Fail(const char16_t* Text) { throw Exception(String(Text)); }

// Headers sit at offsets such as 4 and 4 + capacity + 6, so they are not aligned; memcpy reads
// them without an aligned access.
std::int32_t LoadInt(const Byte* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void StoreInt(Byte* p, std::int32_t v) { std::memcpy(p, &v, 4); }
Word LoadWord(const Byte* p) {
  Word v;
  std::memcpy(&v, p, 2);
  return v;
}
void StoreWord(Byte* p, Word v) { std::memcpy(p, &v, 2); }
}  // namespace

Byte* TStringHeap::Header(std::uint32_t Handle) {
  if (Handle & kLargeFlag) {
    const std::uint32_t n = (Handle & ~kLargeFlag) + 1;
    if (!FLarge.Contains(n) || FLarge.IsFree(n)) Fail(u"Assertion failure");
    return FLarge[n];
  }
  // Handle 16394 is 1 << 14 | 10: the first block, data at byte 10, header at byte 4.
  const std::uint32_t block = (Handle >> 14) - 1;
  const std::uint32_t offset = Handle & 0x3FFF;
  // The lowest data offset is 10, behind the 4-byte link word and a 6-byte header.
  if (block >= FBlocks.End() || offset < kChunkHeaderSize + 4 || offset >= kHeapBlockSize) Fail(u"Assertion failure");
  return FBlocks.At(block) + offset - kChunkHeaderSize;
}

Byte* TStringHeap::Data(std::uint32_t Handle) { return Handle ? Header(Handle) + kChunkHeaderSize : nullptr; }

int TStringHeap::Capacity(std::uint32_t Handle) const {
  return LoadInt(const_cast<TStringHeap*>(this)->Header(Handle));
}

Word TStringHeap::RefWord(std::uint32_t Handle) const {
  return LoadWord(const_cast<TStringHeap*>(this)->Header(Handle) + 4);
}

void TStringHeap::NewBlock() {
  // Capping the count at 2^17 - 1 keeps (block + 1) << 14 below kLargeFlag, so a small handle
  // never looks like a large one.
  if (FBlocks.End() >= (1u << 17) - 1) throw EOutOfMemory(String(msg::SOutOfMemory));
  // The first 4 bytes are the block's link word in the classic layout, kept so offsets match it (zero,
  // as the pool hands its slots out).
  FBlocks.Alloc();
  FFree = kHeapDataSize;
}

std::uint32_t TStringHeap::Carve(int Capacity) {
  if (FBlocks.End() == 0) NewBlock();
  if (FFree < Capacity + kChunkHeaderSize) {
    // The rest of the block becomes a free buffer when it can hold one of the smallest class; a
    // remainder under 14 bytes would make a buffer of capacity 0, which no class can take back.
    if (FFree >= kChunkHeaderSize + 8) {
      // With 30 bytes left, cap = 24 / 8 * 8 = 24, and the nested Carve then uses exactly those 30
      // bytes.
      const int cap = (FFree - kChunkHeaderSize) / 8 * 8;
      const std::uint32_t h = Carve(cap);
      Byte* hdr = Header(h);
      StoreWord(hdr + 4, 100);
      StoreInt(hdr + kChunkHeaderSize, static_cast<std::int32_t>(FSmallTab[cap / 8]));
      FSmallTab[cap / 8] = h;
    }
    NewBlock();
  }
  // The header's offset in the block: the link word plus the bytes already carved.
  const int start = 4 + (kHeapDataSize - FFree);
  Byte* hdr = FBlocks.At(FBlocks.End() - 1) + start;
  int cap = Capacity;
  FFree -= cap + kChunkHeaderSize;
  // A tail too small for a buffer of its own joins this one. With 105 bytes free, carving 88
  // leaves 11, so cap becomes 96. The tail is dropped instead when that would push cap past
  // kMaxSmallSize.
  if (FFree < kChunkHeaderSize + 8) {
    const int extra = FFree / 8 * 8;
    if (cap + extra <= kMaxSmallSize) cap += extra;
    FFree = 0;
  }
  StoreInt(hdr, cap);
  StoreWord(hdr + 4, 101);
  const std::uint32_t block = FBlocks.End();
  return (block << 14) | static_cast<std::uint32_t>(start + kChunkHeaderSize);
}

std::uint32_t TStringHeap::NewBuf(int Size) {
  if (Size <= 0) return 0;
  FEmpty = false;
  // A size of 13 gives class 2, which is capacity 16.
  const int cls = (Size + 7) / 8;
  if (cls <= kSmallClasses) {
    if (const std::uint32_t h = FSmallTab[cls]) {
      Byte* hdr = Header(h);
      // A free buffer keeps the next handle of its class list in its first 4 data bytes.
      FSmallTab[cls] = static_cast<std::uint32_t>(LoadInt(hdr + kChunkHeaderSize));
      StoreWord(hdr + 4, 101);
      return h;
    }
    return Carve(cls * 8);
  }
  // Numbers stay below kLargeFlag, so that a handle never loses its flag.
  if (FLarge.LiveCount() == FLarge.Count() && FLarge.Count() >= kLargeFlag) throw EOutOfMemory(String(msg::SOutOfMemory));
  auto buf = std::make_unique<Byte[]>(static_cast<std::size_t>(Size) + kChunkHeaderSize);
  StoreInt(buf.get(), Size);
  StoreWord(buf.get() + 4, 101);
  const std::uint32_t n = FLarge.Add();
  FLarge[n] = buf.release();
  FSysGetMem = true;
  return kLargeFlag | (n - 1);
}

std::uint32_t TStringHeap::AllocStr(const char* Str, bool Trim, int Len) {
  if (!Str) return 0;
  if (Len < 0) Len = static_cast<int>(std::strlen(Str));
  if (Trim)
    while (Len > 0 && Str[Len - 1] == ' ') --Len;
  const std::uint32_t h = NewBuf(Len + 1);
  Byte* d = Data(h);
  std::memcpy(d, Str, static_cast<std::size_t>(Len));
  d[Len] = 0;
  return h;
}

std::uint32_t TStringHeap::AllocWideStr(const char16_t* Str, bool Trim, int Len) {
  if (!Str) return 0;
  if (Len < 0) {
    Len = 0;
    while (Str[Len]) ++Len;
  }
  if (Trim)
    while (Len > 0 && Str[Len - 1] == u' ') --Len;
  const std::uint32_t h = NewBuf(2 * Len + 2);
  Byte* d = Data(h);
  std::memcpy(d, Str, 2 * static_cast<std::size_t>(Len));
  d[2 * Len] = 0;
  d[2 * Len + 1] = 0;
  return h;
}

void TStringHeap::AddRef(std::uint32_t Handle) {
  if (!Handle) return;
  Byte* hdr = Header(Handle);
  const Word w = LoadWord(hdr + 4);
  if (w <= 100) Fail(u"AddRefStr failed");
  StoreWord(hdr + 4, static_cast<Word>(w + 1));
}

void TStringHeap::DisposeBuf(std::uint32_t Handle) {
  if (!Handle) return;
  Byte* hdr = Header(Handle);
  const Word w = LoadWord(hdr + 4);
  if (w <= 100) Fail(u"DisposeBuf failed");
  if (w > 101) {
    StoreWord(hdr + 4, static_cast<Word>(w - 1));
    return;
  }
  StoreWord(hdr + 4, 100);
  if (Handle & kLargeFlag) {
    const std::uint32_t n = (Handle & ~kLargeFlag) + 1;
    delete[] FLarge[n];
    FLarge.Free(n);
    return;
  }
  // The capacity is a multiple of 8 and at most kMaxSmallSize, even after taking a tail, so this
  // is its own class.
  const int cls = (LoadInt(hdr) + 7) / 8;
  if (cls < 1 || cls > kSmallClasses) Fail(u"SmallTab in DisposeBuf failed");
  StoreInt(hdr + kChunkHeaderSize, static_cast<std::int32_t>(FSmallTab[cls]));
  FSmallTab[cls] = Handle;
}

void TStringHeap::Clear() {
  // A heap with no buffer since the last Clear has nothing to drop.
  if (FEmpty) return;
  FBlocks.Clear();
  FreeLarge();
  FSmallTab.fill(0);
  FFree = kHeapDataSize;
  FEmpty = true;
  FSysGetMem = false;
}

void TStringHeap::FreeLarge() {
  for (std::uint32_t n = 1; n <= FLarge.Count(); ++n)
    if (!FLarge.IsFree(n)) delete[] FLarge[n];
  FLarge.Clear();
}

}  // namespace vt
