// Bytes in and out of the engines' stream formats.
//
// TByteReader<TFail> is a bounds-checked cursor over bytes in memory: every Take, Get and length prefix
// is checked against what remains before anything is read, and a shortfall calls TFail::Fail(What),
// which must raise (each format raises its own error). What names the part being read ("a row", ...).
//
// TStreamWindow holds a window of a stream for a reader that wants the bytes in memory and sizes what
// it reads itself (a value codec that can tell whether a value is whole): before it reads, the reader
// asks whether the bytes it needs are in the window, and when they are not it reads on, keeping the
// bytes from the first one it still needs. Refills are asked for, never raised: a window at the
// stream's end simply has nothing more to give. A window's memory is the last closed window's, kept
// for the next: loads read through pages the process already holds, and never cut into the ranges
// the page reserve keeps for row slabs and stream memory.
//
// TStreamByteReader<TFail> makes the checked reads of TByteReader through a TStreamWindow of
// kBlockSize bytes: a file is read once, in blocks, not into a buffer of its whole size. The bytes
// Take hands out stay good until the next read. What remains is counted from the stream's size when
// the reader is made; a stream that ends before that is a shortfall too.
//
// TByteWriter writes a format's bytes. A plain memory stream is written in place: the bytes go
// straight into its memory from its position on (grown as its own writes would grow it, or at once by
// Reserve when the size is known ahead) and its size and position are set by Flush, so nothing is
// copied twice. Any other stream gets the bytes through a buffer of pages from the process reserve,
// handed over in whole blocks of kBlockSize that start at multiples of kBlockSize in the stream: a save
// never builds the whole file in memory, and a file written so is held by the page cache in large
// pieces, which a later read copies out markedly faster than the pieces unaligned writes leave. Either
// way a value asks for its room once and is written through a pointer.
//
// WholeStreamBytes gives a stream's bytes from a position to its end: in place for a memory stream,
// else read into a holder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/classes/Streams.h"
#include "platform/rtl/String.h"
#include "platform/sys/Pages.h"

// The typed reads every checked reader offers, over its own Take and Remaining.
template <class TReader, class TFail>
class TTypedByteReads {
 public:
  template <class T>
  T Get(const char* What = "the data") {
    T v;
    std::memcpy(&v, Self().Take(sizeof v, What), sizeof v);
    return v;
  }
  // A signed 32-bit length prefix that must be neither negative nor longer than what remains.
  std::size_t Length32(const char* What = "the data") {
    const auto n = Get<std::int32_t>(What);
    if (n < 0 || static_cast<std::size_t>(n) > Self().Remaining()) TFail::Fail(What);
    return static_cast<std::size_t>(n);
  }

 private:
  TReader& Self() { return static_cast<TReader&>(*this); }
};

template <class TFail>
class TByteReader : public TTypedByteReads<TByteReader<TFail>, TFail> {
 public:
  explicit TByteReader(std::span<const Byte> Data, std::size_t Position = 0)
      : FData(Data), FPos(Position <= Data.size() ? Position : Data.size()) {}

  std::size_t Remaining() const { return FData.size() - FPos; }
  std::size_t Position() const { return FPos; }
  bool AtEnd() const { return FPos >= FData.size(); }

  const Byte* Take(std::size_t Count, const char* What = "the data") {
    if (Count > Remaining()) TFail::Fail(What);
    const Byte* p = FData.data() + FPos;
    FPos += Count;
    return p;
  }

 private:
  std::span<const Byte> FData;
  std::size_t FPos;
};

class TStreamWindow {
 public:
  // Reads from the stream's position on, Piece bytes at a time.
  TStreamWindow(TStream& Stream, std::size_t Piece);
  ~TStreamWindow();
  TStreamWindow(const TStreamWindow&) = delete;
  TStreamWindow& operator=(const TStreamWindow&) = delete;

  const Byte* Begin() const { return FData; }
  const Byte* End() const { return FData + FLength; }
  // Bytes of the stream may follow End.
  bool More() const { return !FAtEnd; }
  // Bytes of the stream before Begin, counted from where the window started.
  Int64 Offset() const { return FOffset; }
  // Drops the bytes before Keep (a place in the window) and reads on; with nothing to drop the window
  // doubles. Returns where Keep's byte now is.
  const Byte* ReadOn(const Byte* Keep);
  // Reads on until Count bytes from At are in the window, or the stream ends; At follows its byte.
  bool Has(const Byte*& At, std::size_t Count) {
    while (static_cast<std::size_t>(End() - At) < Count) {
      if (!More()) return false;
      At = ReadOn(At);
    }
    return true;
  }

 private:
  void Fill();

  TStream& FStream;
  sys::TPages FPages;
  Byte* FData = nullptr;
  std::size_t FSize = 0;    // the window's size (the pages may hold more)
  std::size_t FLength = 0;  // bytes read into it
  Int64 FOffset = 0;
  bool FAtEnd = false;
};

// The checked reads of TByteReader from a stream that is not in memory (a file): the bytes come through
// a TStreamWindow of kBlockSize, so a file is read once, in blocks, never whole into memory. What
// remains is counted from the size the stream gave when the reader was made; a stream that ends before
// it is a shortfall too, and bytes past it are never handed out.
template <class TFail>
class TStreamByteReader : public TTypedByteReads<TStreamByteReader<TFail>, TFail> {
 public:
  static constexpr std::size_t kBlockSize = 1 << 20;

  // Reads from From (a position of the stream) to the stream's end.
  TStreamByteReader(TStream& Stream, Int64 From)
      : FStart(StartAt(Stream, From)), FTotal(static_cast<std::size_t>(std::max(Stream.Size(), FStart) - FStart)),
        FWindow(Stream, kBlockSize), FCur(FWindow.Begin()) {
    Clip();
  }
  TStreamByteReader(const TStreamByteReader&) = delete;
  TStreamByteReader& operator=(const TStreamByteReader&) = delete;

  // Once the stream has given its last byte, what it held counts, not the size it claimed.
  std::size_t Remaining() const {
    const std::size_t claimed = FTotal - Consumed();
    return FWindow.More() ? claimed : std::min(claimed, Buffered());
  }
  std::size_t Position() const { return static_cast<std::size_t>(FStart) + Consumed(); }
  bool AtEnd() const { return FCur == FEnd && Remaining() == 0; }

  const Byte* Take(std::size_t Count, const char* What = "the data") {
    if (Count > Buffered()) [[unlikely]] ReadOn(Count, What);
    const Byte* p = FCur;
    FCur += Count;
    return p;
  }

 private:
  static Int64 StartAt(TStream& Stream, Int64 From) {
    const Int64 at = From < 0 ? 0 : std::min(From, Stream.Size());
    Stream.SetPosition(at);
    return at;
  }
  std::size_t Buffered() const { return static_cast<std::size_t>(FEnd - FCur); }
  std::size_t Consumed() const {
    return static_cast<std::size_t>(FWindow.Offset()) + static_cast<std::size_t>(FCur - FWindow.Begin());
  }
  // The window's bytes up to the size the stream claimed.
  void Clip() {
    const std::size_t claimed = FTotal - static_cast<std::size_t>(FWindow.Offset());
    FEnd = FWindow.Begin() + std::min(claimed, static_cast<std::size_t>(FWindow.End() - FWindow.Begin()));
  }
  // Checked against the claimed size first: a hostile length never makes the window read or grow. The
  // window may have moved also when the stream ended short, so the end is found again either way.
  [[gnu::noinline]] void ReadOn(std::size_t Count, const char* What) {
    if (Count > Remaining()) TFail::Fail(What);
    const bool had = FWindow.Has(FCur, Count);
    Clip();
    if (!had) TFail::Fail(What);
  }

  Int64 FStart;
  std::size_t FTotal;  // bytes from FStart to the end the stream's size gave
  TStreamWindow FWindow;
  const Byte* FCur;
  const Byte* FEnd = nullptr;  // the window's end, or the claimed end where that comes first
};

class TByteWriter {
 public:
  static constexpr std::size_t kBlockSize = 256 * 1024;

  explicit TByteWriter(TStream& Stream);
  ~TByteWriter();
  TByteWriter(const TByteWriter&) = delete;
  TByteWriter& operator=(const TByteWriter&) = delete;

  // Room for Count more bytes at once: a memory stream grows to exactly that in one step (others need
  // none). A save into a stream emptied after a save of the same size then finds its pages in place.
  void Reserve(std::size_t Count);
  // Count contiguous bytes to write into at the end of what is written; Commit(end) then keeps the
  // bytes up to end.
  Byte* Room(std::size_t Count) {
    if (FCap - FUsed < Count) [[unlikely]] MakeRoom(Count);
    return FBuf + FUsed;
  }
  // The same for a caller that keeps its place in a local: Count bytes at At, a place past the last
  // Commit that Room handed out; At itself when they fit.
  Byte* Room(Byte* At, std::size_t Count) {
    if (static_cast<std::size_t>(FBuf + FCap - At) >= Count) return At;
    Commit(At);
    return Room(Count);
  }
  void Commit(const Byte* End) { FUsed = static_cast<std::size_t>(End - FBuf); }
  // Where the next byte goes, and the end of the room in hand: a caller that keeps its place in a local
  // writes up to Limit without asking.
  Byte* Here() const { return FBuf + FUsed; }
  Byte* Limit() const { return FBuf + FCap; }
  void Put(const void* Data, std::size_t Size) {
    if (FCap - FUsed < Size) [[unlikely]] {
      PutThrough(static_cast<const Byte*>(Data), Size);
      return;
    }
    if (Size != 0) std::memcpy(FBuf + FUsed, Data, Size);
    FUsed += Size;
  }
  template <class T>
  void PutValue(T Value) {
    std::memcpy(Room(sizeof Value), &Value, sizeof Value);
    FUsed += sizeof Value;
  }
  // Everything written reaches the stream, which then stands after it; writing may go on. Call at the
  // end: a writer dropped without it loses what it holds.
  void Flush();

 private:
  // The slack past a block holds the end of the value that crossed it, so room for a value never
  // forces a write short of the boundary.
  static constexpr std::size_t kSlack = 64 * 1024;

  void Attach();
  [[gnu::noinline]] void Grow(std::size_t Count);
  [[gnu::noinline]] void MakeRoom(std::size_t Count);
  [[gnu::noinline]] void PutThrough(const Byte* Data, std::size_t Size);
  void WriteBlocks();
  void TakeBuffer(std::size_t Size);

  TStream& FStream;
  TMemoryStream* FDirect = nullptr;
  std::size_t FStart = 0;        // the memory stream's position the buffer starts at
  sys::TPages FPages;            // the buffer of any other stream: pages of the process reserve
  std::size_t FToBoundary = 0;   // bytes from the buffer's start to the stream's next block boundary
  Byte* FBuf = nullptr;
  std::size_t FCap = 0;
  std::size_t FUsed = 0;
};

std::span<const Byte> WholeStreamBytes(TStream& Stream, Int64 From, std::vector<Byte>& Holder);
