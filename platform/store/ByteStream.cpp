#include "platform/store/ByteStream.h"

#include <mutex>
#include <new>
#include <typeinfo>
#include <utility>


namespace {

// Pages of at least Size bytes from the process reserve, Keep bytes at From copied to their start.
sys::TPages TakeBufferPages(std::size_t Size, const Byte* From, std::size_t Keep) {
  const sys::TPages pages = sys::TakePages(Size);
  if (pages.Memory == nullptr) throw std::bad_alloc();
  if (!pages.Dirty) sys::PopulatePages(pages.Memory, pages.Size);
  if (Keep != 0) std::memcpy(pages.Memory, From, Keep);
  return pages;
}

// The memory of the last window closed, kept for the next. Cut from the process reserve load after
// load, a window would split the large ranges kept there for row slabs and stream memory (which then
// come fresh, faulted in page by page) or be moved into a stream's memory by a gathering, and the
// next window cut from another range again. A window that grew past kSpareLimit for a long value
// goes back to the reserve: the spare stays a few pages.
class TSpareWindow {
 public:
  static constexpr std::size_t kSpareLimit = std::size_t{4} << 20;

  // Pages of at least Size bytes: the spare when it is large enough.
  sys::TPages Take(std::size_t Size) {
    {
      const std::lock_guard<std::mutex> guard(FLock);
      if (FPages.Memory != nullptr && FPages.Size >= Size) return std::exchange(FPages, sys::TPages{});
    }
    return TakeBufferPages(Size, nullptr, 0);
  }
  // Keeps the larger of Pages and the spare held (within kSpareLimit); the other goes to the reserve.
  void Give(sys::TPages Pages) {
    if (Pages.Size <= kSpareLimit) {
      const std::lock_guard<std::mutex> guard(FLock);
      if (FPages.Memory == nullptr || FPages.Size < Pages.Size) std::swap(FPages, Pages);
    }
    if (Pages.Memory != nullptr) sys::ReturnPages(Pages);
  }

 private:
  std::mutex FLock;
  sys::TPages FPages;
};

// Never destroyed: a window may close while the process ends.
TSpareWindow& SpareWindow() {
  static TSpareWindow* const spare = new TSpareWindow;
  return *spare;
}

}  // namespace

TStreamWindow::TStreamWindow(TStream& Stream, std::size_t Piece)
    : FStream(Stream), FPages(SpareWindow().Take(std::max<std::size_t>(Piece, 1))),
      FData(static_cast<Byte*>(FPages.Memory)), FSize(std::max<std::size_t>(Piece, 1)) {
  try {
    Fill();
  } catch (...) {
    SpareWindow().Give(FPages);  // no destructor runs for a window never made
    throw;
  }
}

TStreamWindow::~TStreamWindow() { SpareWindow().Give(FPages); }

const Byte* TStreamWindow::ReadOn(const Byte* Keep) {
  const auto drop = static_cast<std::size_t>(Keep - FData);
  if (drop == 0 && FLength == FSize) {
    FSize *= 2;
    if (FSize > FPages.Size) {
      const sys::TPages bigger = TakeBufferPages(FSize, FData, FLength);
      SpareWindow().Give(FPages);
      FPages = bigger;
      FData = static_cast<Byte*>(FPages.Memory);
    }
  } else if (drop > 0) {
    if (FLength > drop) std::memmove(FData, Keep, FLength - drop);
    FLength -= drop;
    FOffset += static_cast<Int64>(drop);
  }
  Fill();
  return FData;
}

void TStreamWindow::Fill() {
  while (!FAtEnd && FLength < FSize) {
    const Int64 got = FStream.Read(FData + FLength, static_cast<Int64>(FSize - FLength));
    if (got <= 0) FAtEnd = true;
    else FLength += static_cast<std::size_t>(got);
  }
}

TByteWriter::TByteWriter(TStream& Stream) : FStream(Stream) {
  if (typeid(Stream) == typeid(TMemoryStream) && Stream.Position() <= Stream.Size()) {
    FDirect = static_cast<TMemoryStream*>(&Stream);
    FStart = static_cast<std::size_t>(Stream.Position());
    Attach();
    return;
  }
  // Where the blocks fall is only a matter of speed: a stream that cannot tell its position (a pipe, a
  // write-only stream) is written as if it started on a boundary.
  Int64 at = 0;
  try {
    at = Stream.Position();
  } catch (const Exception&) {
  }
  FToBoundary = kBlockSize - static_cast<std::size_t>(at > 0 ? at : 0) % kBlockSize;
  TakeBuffer(kBlockSize + kSlack);
}

TByteWriter::~TByteWriter() {
  if (FPages.Memory != nullptr) sys::ReturnPages(FPages);
}

void TByteWriter::Flush() {
  if (FDirect == nullptr) {
    WriteBlocks();
    if (FUsed != 0) FStream.WriteBuffer(FBuf, static_cast<Int64>(FUsed));
    FToBoundary = (FToBoundary + kBlockSize - FUsed % kBlockSize) % kBlockSize;
    if (FToBoundary == 0) FToBoundary = kBlockSize;
    FUsed = 0;
    return;
  }
  if (FUsed == 0) return;
  // The last byte goes in through the stream itself: that sets its size and position without the
  // resize SetSize would do (which hands the spare capacity back, only for the next save to fault it
  // in again).
  const Int64 end = static_cast<Int64>(FStart + FUsed);
  const Byte last = FBuf[FUsed - 1];
  FDirect->SetPosition(end - 1);
  FDirect->WriteBuffer(&last, 1);
  FStart += FUsed;
  FUsed = 0;
  Attach();
}

void TByteWriter::Reserve(std::size_t Count) {
  if (FDirect == nullptr || FCap - FUsed >= Count) return;
  FDirect->SetCapacity(static_cast<Int64>(FStart + FUsed + Count));
  Attach();
}

void TByteWriter::Attach() {
  FBuf = static_cast<Byte*>(FDirect->Memory()) + FStart;
  FCap = static_cast<std::size_t>(FDirect->Capacity()) - FStart;
}

void TByteWriter::Grow(std::size_t Count) {
  // The bytes past the stream's size are kept by the resize: they are part of its capacity.
  const std::size_t want = std::max(FUsed + Count, FCap + FCap / 2 + 4096);
  FDirect->SetCapacity(static_cast<Int64>(FStart + want));
  Attach();
}

void TByteWriter::MakeRoom(std::size_t Count) {
  if (FDirect != nullptr) {
    Grow(Count);
    return;
  }
  WriteBlocks();
  if (FCap - FUsed < Count) TakeBuffer(FUsed + Count + kSlack);
}

// Writes every whole block held (up to the last boundary reached), a block a write, and moves the
// rest to the front.
void TByteWriter::WriteBlocks() {
  if (FUsed < FToBoundary) return;
  const std::size_t out = FToBoundary + (FUsed - FToBoundary) / kBlockSize * kBlockSize;
  for (std::size_t at = 0, n = FToBoundary; at < out; at += n, n = kBlockSize)
    FStream.WriteBuffer(FBuf + at, static_cast<Int64>(n));
  FUsed -= out;
  if (FUsed != 0) std::memmove(FBuf, FBuf + out, FUsed);
  FToBoundary = kBlockSize;
}

// More bytes than the buffer has room for: the block they start is filled and written, whole blocks
// go straight from Data, and the rest stays buffered.
void TByteWriter::PutThrough(const Byte* Data, std::size_t Size) {
  if (FDirect != nullptr) {
    Grow(Size);
  } else {
    WriteBlocks();
    if (FCap - FUsed < Size) {
      // FUsed < FToBoundary <= kBlockSize < FCap - Size here: the block's rest comes from Data.
      const std::size_t top = FToBoundary - FUsed;
      std::memcpy(FBuf + FUsed, Data, top);
      FStream.WriteBuffer(FBuf, static_cast<Int64>(FToBoundary));
      Data += top;
      Size -= top;
      FUsed = 0;
      FToBoundary = kBlockSize;
      const std::size_t whole = Size / kBlockSize * kBlockSize;
      if (whole != 0) FStream.WriteBuffer(Data, static_cast<Int64>(whole));
      Data += whole;
      Size -= whole;
    }
  }
  if (Size != 0) std::memcpy(FBuf + FUsed, Data, Size);
  FUsed += Size;
}

// What is buffered moves along.
void TByteWriter::TakeBuffer(std::size_t Size) {
  const sys::TPages pages = TakeBufferPages(Size, FBuf, FUsed);
  if (FPages.Memory != nullptr) sys::ReturnPages(FPages);
  FPages = pages;
  FBuf = static_cast<Byte*>(pages.Memory);
  FCap = pages.Size;
}

std::span<const Byte> WholeStreamBytes(TStream& Stream, Int64 From, std::vector<Byte>& Holder) {
  const Int64 size = Stream.Size();
  if (From < 0 || size <= From) return {};
  Stream.SetPosition(From);
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&Stream))
    return {static_cast<const Byte*>(memory->Memory()) + From, static_cast<std::size_t>(size - From)};
  Holder.resize(static_cast<std::size_t>(size - From));
  Holder.resize(static_cast<std::size_t>(Stream.Read(Holder.data(), static_cast<Int64>(Holder.size()))));
  return {Holder.data(), Holder.size()};
}
