// Bytes in and out of the engines' stream formats.
//
// TByteReader<TFail> is a bounds-checked cursor over bytes in memory: every Take, Get and length prefix
// is checked against what remains before anything is read, and a shortfall calls TFail::Fail(What),
// which must raise (each format raises its own error). What names the part being read ("a row", ...).
//
// TStreamByteReader<TFail> makes the same checked reads from a stream that is read in blocks of
// kBlockSize bytes: a file is read through one block's memory, not into a buffer of its whole size. The
// bytes Take hands out stay good until the next read. What remains is counted from the stream's size
// when the reader is made; a stream that ends before that is a shortfall too.
//
// TStreamWindow holds a window of a stream for a reader that wants the bytes in memory and sizes what
// it reads itself (a value codec that can tell whether a value is whole): before it reads, the reader
// asks whether the bytes it needs are in the window, and when they are not it reads on, keeping the
// bytes from the first one it still needs. Refills are asked for, never raised: a window at the
// stream's end simply has nothing more to give.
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

template <class TFail>
class TStreamByteReader : public TTypedByteReads<TStreamByteReader<TFail>, TFail> {
 public:
  static constexpr std::size_t kBlockSize = 1 << 20;

  // Reads from From (a position of the stream) to the stream's end.
  TStreamByteReader(TStream& Stream, Int64 From) : FStream(Stream) {
    const Int64 size = Stream.Size();
    FOffset = From < 0 ? 0 : std::min(From, size);
    FLeft = static_cast<std::size_t>(size - FOffset);
    Stream.SetPosition(FOffset);
  }
  TStreamByteReader(const TStreamByteReader&) = delete;
  TStreamByteReader& operator=(const TStreamByteReader&) = delete;

  std::size_t Remaining() const { return Buffered() + FLeft; }
  std::size_t Position() const { return static_cast<std::size_t>(FOffset) + static_cast<std::size_t>(FCur - FBase); }
  bool AtEnd() const { return FCur == FEnd && FLeft == 0; }

  const Byte* Take(std::size_t Count, const char* What = "the data") {
    if (Count > Buffered()) Fill(Count, What);
    const Byte* p = FCur;
    FCur += Count;
    return p;
  }

 private:
  std::size_t Buffered() const { return static_cast<std::size_t>(FEnd - FCur); }
  // Makes Count bytes contiguous at FCur: the unread tail moves to the block's front and the block is
  // filled up from the stream (grown first when Count is more than a block).
  void Fill(std::size_t Count, const char* What) {
    if (Count > Remaining()) TFail::Fail(What);
    const std::size_t kept = Buffered();
    const std::size_t consumed = static_cast<std::size_t>(FCur - FBase);
    if (FBlock.size() < std::max(Count, kBlockSize)) {
      std::vector<Byte> bigger(std::max(Count, kBlockSize));
      if (kept != 0) std::memcpy(bigger.data(), FCur, kept);
      FBlock.swap(bigger);
    } else if (kept != 0) {
      std::memmove(FBlock.data(), FCur, kept);
    }
    FOffset += static_cast<Int64>(consumed);
    FBase = FCur = FBlock.data();
    const std::size_t want = std::min(FBlock.size() - kept, FLeft);
    std::size_t got = 0;
    while (got < want) {
      const Int64 n = FStream.Read(FBlock.data() + kept + got, static_cast<Int64>(want - got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    FEnd = FCur + kept + got;
    // A stream that ends early has nothing more to give, whatever its size said.
    FLeft = got < want ? 0 : FLeft - want;
    if (Count > Buffered()) TFail::Fail(What);
  }

  TStream& FStream;
  static constexpr Byte kNothing[1] = {};
  std::vector<Byte> FBlock;
  const Byte* FBase = kNothing;  // FBlock's bytes once read into
  const Byte* FCur = kNothing;
  const Byte* FEnd = kNothing;
  Int64 FOffset = 0;       // stream position of FBlock's first byte
  std::size_t FLeft = 0;   // bytes of the stream not read into the block yet
};

class TStreamWindow {
 public:
  // Reads from the stream's position on, Piece bytes at a time, into pages of the process reserve (a
  // load after another reads through pages the process holds instead of faulting fresh ones in).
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
