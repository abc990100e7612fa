/*
 * Implements the engine's streams, the routines that read and write single fields through them,
 * and the temporary-file support they share. A memory stream keeps its bytes in one memory-manager
 * block. A temporary-file stream keeps them in a file, reached through one 32 KiB block cache that
 * also holds at most one partly written block. A temporary stream starts on a memory stream; once
 * a write or size change would pass its limit, it copies everything into a temporary-file stream
 * and uses that from then on. Field routines turn short transfers and failed seeks into
 * EMdbException with the caller's native code.
 */
#include "engines/mdb/runtime/MdbStreams.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "platform/classes/Files.h"
#include "platform/sys/CodePage.h"

namespace {

// The target is not range-checked here, so a negative or past-end target is kept. Example:
// Position 10, Size 100, Offset -5, soEnd gives 95. The last return covers an Origin outside the
// three cases.
Int64 SeekTarget(Int64 Position, Int64 Size, Int64 Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case TSeekOrigin::soBeginning: return Offset;
    case TSeekOrigin::soCurrent: return StreamPositionAdd(Position, Offset);
    case TSeekOrigin::soEnd: return StreamPositionAdd(Size, Offset);
  }
  return Position;
}

}  // namespace

// Example: Position INT64_MAX and Offset 1 raise instead of wrapping to a negative position.
Int64 StreamPositionAdd(Int64 Position, Int64 Offset) {
  Int64 Sum;
  if (__builtin_add_overflow(Position, Offset, &Sum)) throw EStreamError(u"Invalid stream position");
  return Sum;
}

// ---- TMdbStream ------------------------------------------------------------------------------------

TMdbStream::TMdbStream() = default;

TMdbStream::~TMdbStream() = default;

// The handler gets FAbort by reference; setting it stops the copy loops before their next block.
void TMdbStream::DoProgress(double PercentDone) {
  if (FOnProgress) FOnProgress(this, PercentDone, FAbort);
}

// The zero block size is refused before any position changes. The whole stream is copied in
// FBlockSize chunks from its own start. Example: Total 250000 with block 102400 gives chunks
// 102400, 102400 and 45200, with progress 40.96, 81.92 and 100. An empty stream reports 0 and then
// 100.
void TMdbStream::SaveToStream(TStream* Stream) {
  if (FBlockSize == 0) throw EMdbException(EMdbZeroBlockSize10418);
  const Int64 OwnPos = Position();
  const Int64 DestPos = Stream->Position();
  SetPosition(0);
  Int64 Copied = 0;
  FAbort = false;
  DoProgress(0);
  const Int64 Total = Size();
  TMdbMemBlock Buf(FBlockSize);
  try {
    while (!FAbort && Copied < Total) {
      const Int64 Chunk = std::min<Int64>(FBlockSize, Total - Copied);
      const Int64 ReadPos = Position();
      const Int64 Got = Read(Buf.Get(), Chunk);
      if (Got != Chunk) throw EMdbException(EMdbCannotReadStream10146, {ReadPos, Size(), Chunk, Got});
      const Int64 WritePos = Stream->Position();
      const Int64 Put = Stream->Write(Buf.Get(), Chunk);
      if (Put != Chunk) throw EMdbException(EMdbCannotWriteStream10147, {WritePos, Stream->Size(), Chunk, Put});
      Copied += Chunk;
      DoProgress(double(Copied) / double(Total) * 100.0);
    }
  } catch (...) {
    // Both positions come back before the error passes on, so a failed copy leaves neither stream
    // moved.
    SetPosition(OwnPos);
    Stream->SetPosition(DestPos);
    throw;
  }
  SetPosition(OwnPos);
  Stream->SetPosition(DestPos);
  // 100 is reported again after the loop's last report, and not at all after an abort.
  if (!FAbort) DoProgress(100);
}

// Takes the whole source, from offset 0 to its current size.
void TMdbStream::LoadFromStream(TStream* Stream) { LoadFromStreamWithPosition(Stream, 0, Stream->Size()); }

// A negative StreamSize copies nothing. This stream is emptied before copying, so an abort or
// error leaves only the blocks copied so far.
void TMdbStream::LoadFromStreamWithPosition(TStream* Stream, Int64 FromPosition, Int64 StreamSize) {
  if (FBlockSize == 0) throw EMdbException(EMdbZeroBlockSize10419);
  // Checked before either stream is touched.
  const Int64 End = StreamPositionAdd(FromPosition, std::max<Int64>(StreamSize, 0));
  const Int64 OwnPos = Position();
  const Int64 SourcePos = Stream->Position();
  Stream->SetPosition(FromPosition);
  SetSize(0);
  SetPosition(0);
  FAbort = false;
  DoProgress(0);
  TMdbMemBlock Buf(FBlockSize);
  auto Restore = [&] {
    SetPosition(OwnPos);
    Stream->SetPosition(SourcePos);
  };
  try {
    // The loop tests the source's own position, so a source that already ends before End stops
    // with a short-read error rather than looping.
    while (!FAbort && Stream->Position() < End) {
      const Int64 ReadPos = Stream->Position();
      const Int64 Chunk = std::min<Int64>(FBlockSize, End - ReadPos);
      const Int64 Got = Stream->Read(Buf.Get(), Chunk);
      if (Got != Chunk) throw EMdbException(EMdbCannotReadStream10148, {ReadPos, Stream->Size(), Chunk, Got});
      const Int64 WritePos = Position();
      const Int64 Put = Write(Buf.Get(), Chunk);
      if (Put != Chunk) throw EMdbException(EMdbCannotWriteStream10149, {WritePos, Size(), Chunk, Put});
      const Int64 SourceSize = Stream->Size();
      // Progress is the source position over the whole source size, not over the copied range.
      // Example: FromPosition 500, StreamSize 100, source size 1000 ends at 60 before the final
      // 100.
      DoProgress(SourceSize > 0 ? double(Stream->Position()) / double(SourceSize) * 100.0 : 100.0);
    }
  } catch (...) {
    Restore();
    throw;
  }
  Restore();
  if (!FAbort) DoProgress(100);
}

// ---- TMdbMemoryStream ------------------------------------------------------------------------------

TMdbMemoryStream::TMdbMemoryStream(void* Buffer, Int64 BufferSize) {
  // With no buffer the stream starts empty. A given block becomes owned by the stream and is freed
  // through the manager when the stream shrinks to 0 or is destroyed.
  if (Buffer != nullptr) {
    FBuffer = Buffer;
    FBufferSize = BufferSize < 0 ? MdbMemoryManager->GetMemoryBufferSize(Buffer) : BufferSize;
    FSize = FBufferSize;
  }
}

TMdbMemoryStream::~TMdbMemoryStream() {
  try {
    InternalSetSize(0);
  } catch (...) {
    // An overrun of the buffer is reported by the manager after it freed the block; a destructor
    // cannot pass it on.
  }
}

void TMdbMemoryStream::InternalSetSize(Int64 NewSize) {
  // A size of 0 with a buffer still present, as Clear may leave, goes on so that the buffer is
  // freed.
  if (NewSize == FSize && (NewSize > 0 || FBuffer == nullptr)) return;
  if (NewSize <= 0) {
    // The fields are cleared before the block is freed, so the stream is already empty if
    // FreeAndNilMem raises. A negative position is left as it is.
    void* Old = FBuffer;
    FBuffer = nullptr;
    FBufferSize = FSize = 0;
    FFastReallocCount = 0;
    FReallocDelta = 0;
    if (FPosition > 0) FPosition = 0;
    if (Old) MdbMemoryManager->FreeAndNilMem(Old);
    return;
  }
  if (FBuffer == nullptr) {
    // A first buffer is at least 1024 bytes. Example: NewSize 10 takes 1024.
    const Int64 Capacity = std::max<Int64>(NewSize, 1024);
    FBuffer = MdbMemoryManager->GetMem(Capacity);
    FBufferSize = Capacity;
    FFastReallocCount = 0;
  } else {
    const Int64 D = FBufferSize <= 0 ? 4 : FBufferSize == 4 ? 1020 : CalcReallocDelta(FBufferSize);
    if (NewSize < FSize) {
      // A shrink reallocates only when the spare capacity reaches D; otherwise the buffer keeps
      // its size.
      if (FBufferSize - NewSize >= D) {
        MdbMemoryManager->ReallocMem(FBuffer, NewSize, false);
        FBufferSize = NewSize;
        FFastReallocCount = 0;
      }
    } else if (NewSize > FBufferSize) {
      // Growth takes the larger of D and the shortfall, then rounds the capacity up to a multiple
      // of 4 and adds the rounding to the step. Example: capacity 4 (D 1020) and NewSize 1030 give
      // step 1026, capacity 1030, rounded 1032, FReallocDelta 1028.
      Int64 Step = std::max(D, NewSize - FBufferSize);
      const Int64 Capacity = StreamPositionAdd(FBufferSize, Step);
      const Int64 Rounded = StreamPositionAdd(Capacity, 3) & ~Int64(3);
      Step += Rounded - Capacity;
      MdbMemoryManager->ReallocMem(FBuffer, Rounded, false);
      FBufferSize = Rounded;
      FReallocDelta = Step;
      FFastReallocCount = 0;
    } else {
      // Reached only for FSize < NewSize <= FBufferSize: growth within the current buffer, with no
      // reallocation.
      ++FFastReallocCount;
    }
  }
  FSize = NewSize;
  if (FPosition > FSize) FPosition = FSize;
}

void TMdbMemoryStream::Clear(Int64 KeepCapacity) {
  // The buffer is kept when it is no larger than KeepCapacity. The position is reset to 0 even
  // when it was negative, which InternalSetSize alone would not do.
  if (FBuffer != nullptr && FBufferSize <= KeepCapacity) {
    FSize = 0;
    FPosition = 0;
    return;
  }
  InternalSetSize(0);
  FPosition = 0;
}

void TMdbMemoryStream::SetSize(Int64 NewSize) {
  const Int64 OldSize = FSize;
  InternalSetSize(NewSize);
  // InternalSetSize leaves the new bytes as the buffer had them; they are zeroed here so growth
  // reads as zeros.
  if (FSize > OldSize) std::memset(static_cast<Byte*>(FBuffer) + OldSize, 0, static_cast<std::size_t>(FSize - OldSize));
}

Int64 TMdbMemoryStream::Read(void* Buffer, Int64 Count) {
  // Example: FSize 10, position 7, Count 5 copies 3 bytes and moves to 10.
  if (FPosition < 0 || FPosition >= FSize || Count <= 0) return 0;
  const Int64 N = std::min(Count, FSize - FPosition);
  std::memcpy(Buffer, static_cast<const Byte*>(FBuffer) + FPosition, static_cast<std::size_t>(N));
  FPosition += N;
  return N;
}

Int64 TMdbMemoryStream::Write(const void* Buffer, Int64 Count) {
  if (Count <= 0 || FPosition < 0) return 0;
  const Int64 OldSize = FSize;
  const Int64 End = StreamPositionAdd(FPosition, Count);
  if (End > FSize) {
    InternalSetSize(End);
    // A write that starts past the old end zeroes the gap. Example: FSize 10, position 20, Count 5
    // gives size 25 with bytes 10 to 19 zeroed.
    if (FPosition > OldSize)
      std::memset(static_cast<Byte*>(FBuffer) + OldSize, 0, static_cast<std::size_t>(FPosition - OldSize));
  }
  std::memcpy(static_cast<Byte*>(FBuffer) + FPosition, Buffer, static_cast<std::size_t>(Count));
  FPosition += Count;
  return Count;
}

Int64 TMdbMemoryStream::Seek(Int64 Offset, TSeekOrigin Origin) {
  // Any target is accepted; Read and Write decide what a negative or past-end position means.
  FPosition = SeekTarget(FPosition, FSize, Offset, Origin);
  return FPosition;
}

// ---- TMdbFileStream --------------------------------------------------------------------------------

namespace {

// The platform mode for a wide-name open: create read-write; otherwise read-write when the mode asks
// for 2, write for 1, read else; sharing exclusive for 0x10, deny-write for 0x20, else deny none.
Word WideOpenMode(Word Mode) {
  if (Mode == TMdbFileStream::kCreate) return fmCreate;
  // Bit 2 wins over bit 1, so Mode 3 opens read-write. Example: 0x22 opens read-write denying
  // write.
  const Word Access = (Mode & 2) ? fmOpenReadWrite : (Mode & 1) ? fmOpenWrite : fmOpenRead;
  const Word Share = (Mode & 0x10) ? fmShareExclusive : (Mode & 0x20) ? fmShareDenyWrite : fmShareDenyNone;
  return static_cast<Word>(Access | Share);
}

// The engine's error for a file the platform refused, its text followed by the system's reason: the
// platform's message without its own lead ("Cannot create file "name". "), which would name the file
// a second time, or whole when it has another form.
EMdbException FileError(const TMdbError& Error, std::initializer_list<TVarRec> Args, const Exception& Cause,
                        const char16_t* PlatformLead, const String& Name) {
  const String& Reason = Cause.Message();
  // The lead is built the way the platform starts its message for this name, so only the system's
  // reason follows the engine's text. A reason of any other shape is appended whole.
  const String Lead = Format(PlatformLead, {Name}) + u". ";
  String Text = Format(Error.Text, Args);
  Text += u". ";
  Text += Reason.starts_with(Lead) ? Reason.substr(Lead.size()) : Reason;
  EMdbException E(Error.Code, Text);
  // What the platform met goes on; what the engine says of it is its own headline and code.
  TFailureCause Met = Cause.Cause();
  // A cause with kind fkNone is not attached, and the error then carries no cause.
  if (Met.Kind != TFailureKind::fkNone) {
    Met.Summary = MdbErrorHeadline(Error.Code, Error.Text);
    E.SetCause(std::move(Met));
  }
  return E;
}

// Platform failures become engine errors: create mode gives the create error with the name, any
// other mode gives the open error with the name and the mode number.
std::unique_ptr<TFileStream> OpenFile(const String& Name, Word PlatformMode, Word Mode) {
  try {
    return std::make_unique<TFileStream>(Name, PlatformMode);
  } catch (const Exception& E) {
    if (Mode == TMdbFileStream::kCreate) throw FileError(EMdbCannotCreateFile, {Name}, E, msg::SFCreateError, Name);
    throw FileError(EMdbCannotOpenFile, {Name, int(Mode)}, E, msg::SFOpenError, Name);
  }
}

}  // namespace

TMdbFileStream::TMdbFileStream(const AnsiString& FileName, Word Mode) : FFileName(FileName), FMode(Mode) {
  // Unlike the wide-name constructor, Mode goes to the platform unchanged, apart from kCreate
  // becoming fmCreate. Only FFileName is set.
  FFile = OpenFile(sys::AnsiToUtf16(FileName), Mode == kCreate ? fmCreate : Mode, Mode);
}

// Only FUnicodeFileName is set; the mode bits are translated by WideOpenMode.
TMdbFileStream::TMdbFileStream(const String& FileName, Word Mode) : FUnicodeFileName(FileName), FMode(Mode) {
  FFile = OpenFile(FileName, WideOpenMode(Mode), Mode);
}

TMdbFileStream::~TMdbFileStream() = default;

int TMdbFileStream::Handle() const { return FFile->Handle(); }

Int64 TMdbFileStream::Read(void* Buffer, Int64 Count) {
  // A negative file position reads nothing instead of reaching the platform stream.
  if (Count <= 0 || FFile->Position() < 0) return 0;
  return FFile->Read(Buffer, Count);
}

Int64 TMdbFileStream::Write(const void* Buffer, Int64 Count) {
  if (Count <= 0) return 0;
  return FFile->Write(Buffer, Count);
}

Int64 TMdbFileStream::Seek(Int64 Offset, TSeekOrigin Origin) {
  // A position before the start of the file is refused by the system; the stream stays where it was.
  try {
    return FFile->Seek(Offset, Origin);
  } catch (const EStreamError&) {
    return FFile->Position();
  }
}

void TMdbFileStream::SetSize(Int64 NewSize) {
  // The position is kept but clamped to the new size. Example: position 500 after SetSize(100) is
  // 100.
  const Int64 Remembered = FFile->Position();
  FFile->SetSize(NewSize);
  FFile->SetPosition(std::min(Remembered, NewSize));
}

// ---- file saves ------------------------------------------------------------------------------------

void MdbSaveFileReplacing(const String& FileName, const std::function<void(TStream&)>& Write) {
  try {
    // Only the platform's create error is recast; any other exception passes on unchanged.
    SaveFileReplacing(FileName, Write);
  } catch (const EFCreateError& E) {
    throw FileError(EMdbCannotCreateFile, {FileName}, E, msg::SFCreateError, FileName);
  }
}

// ---- TMdbTempFileStream ----------------------------------------------------------------------------

TMdbTempFileStream::TMdbTempFileStream(TMdbStream* /*Source*/) {
  // MakeTempFileName has already created the empty file. If anything after that fails, the file is
  // closed and deleted before the error passes on. Source is not used.
  MakeTempFileName(FTempFileName);
  try {
    FFileStream = std::make_unique<TMdbFileStream>(FTempFileName, TMdbFileStream::kCreate);
    FBlockSize = static_cast<std::int32_t>(kBlockSize);
    FCachedBlock = static_cast<Byte*>(MdbMemoryManager->AllocMem(kBlockSize));
  } catch (...) {
    FFileStream.reset();
    DeleteFile(FTempFileName);
    throw;
  }
}

TMdbTempFileStream::~TMdbTempFileStream() {
  // The file is closed before it is deleted. Freeing the cache is wrapped because a destructor
  // cannot pass the error on.
  FFileStream.reset();
  DeleteFile(FTempFileName);
  if (FCachedBlock) {
    try {
      MdbMemoryManager->FreeAndNilMem(FCachedBlock);
    } catch (...) {
    }
  }
}

// The file itself can be shorter than Size() while a partly written block is still pending in the
// cache.
Int64 TMdbTempFileStream::FileSize() { return FFileStream->Size(); }

void TMdbTempFileStream::ClearCachedBlock() {
  FCachedBlockNo = -1;
  std::memset(FCachedBlock, 0, kBlockSize);
}

void TMdbTempFileStream::LoadBlock(Int64 BlockNo) {
  // A block wholly at or past FSize is not read; it becomes all zeros with no valid bytes, yet it
  // still counts as cached.
  const Int64 Offset = BlockNo * kBlockSize;
  FFileStream->SetPosition(Offset);
  if (Offset >= FSize) {
    ClearCachedBlock();
    FCachedBytes = 0;
  } else {
    // Example: FSize 40000 and block 1 give offset 32768; 7232 bytes are read and the rest is
    // zeroed.
    const Int64 N = std::min(kBlockSize, FSize - Offset);
    const Int64 Got = FFileStream->Read(FCachedBlock, N);
    if (Got != N) {
      // The cache is marked empty before the error, since its contents are now partial.
      FCachedBlockNo = -1;
      throw EMdbException(EMdbCannotReadStream11697, {Offset, FSize, kBlockSize, Got});
    }
    // Bytes behind the valid part read as zeros, as the file would give them once extended.
    std::memset(FCachedBlock + N, 0, static_cast<std::size_t>(kBlockSize - N));
    FCachedBytes = N;
  }
  FCachedBlockNo = BlockNo;
}

void TMdbTempFileStream::WriteBlock(Int64 BlockNo) {
  const Int64 Offset = BlockNo * kBlockSize;
  FFileStream->SetPosition(Offset);
  if (FCachedBytes > 0) {
    // Only the first FCachedBytes bytes go out, so a block never lengthens the file beyond what
    // was written or loaded.
    const Int64 Put = FFileStream->Write(FCachedBlock, FCachedBytes);
    if (Put != FCachedBytes) throw EMdbException(EMdbCannotWriteStream11698, {Offset, FFileStream->Size(), FCachedBytes, Put});
  }
}

void TMdbTempFileStream::FlushWriteCache() {
  // The one cache serves reads and writes, so pending bytes must reach the file before another
  // block can replace them.
  if (FWriteCacheBlockNo >= 0) {
    WriteBlock(FWriteCacheBlockNo);
    FWriteCacheBlockNo = -1;
  }
}

Int64 TMdbTempFileStream::Read(void* Buffer, Int64 Count) {
  FlushWriteCache();
  if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  Int64 Copied = 0;
  Int64 Block = FPosition / kBlockSize;
  Int64 Offset = FPosition % kBlockSize;
  while (Copied < Count && FPosition < FSize) {
    // Each step stays within one block and within FSize. Example: position 30000, Count 5000,
    // FSize 40000 copies 2768 bytes from block 0, then 2232 from block 1.
    const Int64 N = std::min({Count - Copied, kBlockSize - Offset, FSize - FPosition});
    if (Block != FCachedBlockNo) {
      try {
        LoadBlock(Block);
      } catch (const Exception&) {
        return 0;
      }
    }
    std::memcpy(static_cast<Byte*>(Buffer) + Copied, FCachedBlock + Offset, static_cast<std::size_t>(N));
    Copied += N;
    FPosition += N;
    ++Block;
    Offset = 0;
  }
  return Copied;
}

Int64 TMdbTempFileStream::Write(const void* Buffer, Int64 Count) {
  FlushWriteCache();
  if (Count <= 0 || FPosition < 0) return 0;
  const Int64 End = StreamPositionAdd(FPosition, Count);
  const Int64 First = FPosition / kBlockSize;
  Int64 Written = 0;
  for (Int64 Block = First; FPosition < End; ++Block) {
    const Int64 Offset = Block == First ? FPosition % kBlockSize : 0;
    const Int64 N = std::min(End - FPosition, kBlockSize - Offset);
    if (Block != FCachedBlockNo) {
      // The first block and a partly covered block are loaded so the bytes around the write
      // survive. A fully overwritten later block is only marked as cached, with nothing loaded.
      if (Block == First || Offset + N < kBlockSize) {
        try {
          LoadBlock(Block);
        } catch (const Exception&) {
          return 0;
        }
      } else {
        FCachedBlockNo = Block;
        FCachedBytes = 0;
      }
    }
    std::memcpy(FCachedBlock + Offset, static_cast<const Byte*>(Buffer) + Written, static_cast<std::size_t>(N));
    // Bytes from the end of the loaded part up to the written range are already zero from
    // LoadBlock, so they reach the file as zeros.
    FCachedBytes = std::max(FCachedBytes, Offset + N);
    // A filled block is written at once; a partial one stays pending until the next call flushes
    // it. Example: position 30000, Count 40000 writes blocks 0 and 1 and leaves 4464 bytes of
    // block 2 pending.
    if (Offset + N == kBlockSize) {
      try {
        WriteBlock(Block);
      } catch (const Exception&) {
        // The block is no longer trusted. The count covers only the earlier blocks, and FSize is
        // not raised.
        FCachedBlockNo = -1;
        return Written;
      }
    } else {
      FWriteCacheBlockNo = Block;
    }
    Written += N;
    FPosition += N;
  }
  FSize = std::max(FSize, End);
  return Written;
}

Int64 TMdbTempFileStream::Seek(Int64 Offset, TSeekOrigin Origin) {
  FPosition = SeekTarget(FPosition, FSize, Offset, Origin);
  return FPosition;
}

void TMdbTempFileStream::InternalSetSize(Int64 NewSize) {
  FlushWriteCache();
  if (NewSize == FSize) return;
  // Pending bytes were flushed first so they are cut along with the rest. A negative size empties
  // the file, and FSize is then read back from the file.
  FFileStream->SetSize(std::max<Int64>(NewSize, 0));
  FSize = FFileStream->Size();
  // The cache may hold bytes beyond the new end that a later growth must not bring back.
  FCachedBlockNo = -1;
  FCachedBytes = 0;
  if (FPosition > FSize) FPosition = FSize;
}

// ---- TMdbTemporaryStream ---------------------------------------------------------------------------

TMdbTemporaryStream::TMdbTemporaryStream() : FMemoryStream(std::make_unique<TMdbMemoryStream>()) {
  // Copies through SaveToStream and LoadFromStream use 32 KiB blocks here instead of the base
  // default.
  FBlockSize = 32768;
}

TMdbTemporaryStream::~TMdbTemporaryStream() = default;

TStream* TMdbTemporaryStream::Inner() const {
  // Exactly one of the two streams exists at a time: MoveToFile drops the memory stream, and Clear
  // drops the file stream.
  return FInMemory ? static_cast<TStream*>(FMemoryStream.get()) : static_cast<TStream*>(FFileStream.get());
}

void TMdbTemporaryStream::MoveToFile() {
  // The new file is filled and given the old position before any member changes, so a failure
  // leaves the stream in memory as it was.
  auto File = std::make_unique<TMdbTempFileStream>(FMemoryStream.get());
  const Int64 Held = FMemoryStream->Size();
  if (Held > 0) {
    const Int64 Put = File->Write(FMemoryStream->Buffer(), Held);
    if (Put != Held) throw EMdbException(EMdbCannotWriteStream11698, {Int64(0), File->Size(), Held, Put});
  }
  File->SetPosition(FMemoryStream->Position());
  FFileStream = std::move(File);
  FMemoryStream.reset();
  FInMemory = false;
}

void TMdbTemporaryStream::InternalSetSize(Int64 NewSize) {
  // Example: with the limit 1048576, SetSize(2000000) moves the contents to a file first.
  if (FInMemory && NewSize > FMemoryLimit) MoveToFile();
  Inner()->SetSize(NewSize);
  if (Inner()->Position() > Inner()->Size()) Inner()->SetPosition(Inner()->Size());
}

void TMdbTemporaryStream::Clear(Int64 KeepCapacity) {
  if (!FInMemory) {
    // The new memory stream is made before the file is dropped, so a failed allocation leaves the
    // file stream in use. KeepCapacity does not apply here, since there is no buffer to keep.
    auto Memory = std::make_unique<TMdbMemoryStream>();
    FFileStream.reset();
    FMemoryStream = std::move(Memory);
    FInMemory = true;
    return;
  }
  FMemoryStream->Clear(KeepCapacity);
}

Int64 TMdbTemporaryStream::Read(void* Buffer, Int64 Count) { return Inner()->Read(Buffer, Count); }

Int64 TMdbTemporaryStream::Write(const void* Buffer, Int64 Count) {
  // A write that takes the stream past its limit moves it to the file first, as a size change does.
  if (FInMemory && Count > 0 && FMemoryStream->Position() >= 0 &&
      StreamPositionAdd(FMemoryStream->Position(), Count) > FMemoryLimit)
    MoveToFile();
  return Inner()->Write(Buffer, Count);
}

Int64 TMdbTemporaryStream::Seek(Int64 Offset, TSeekOrigin Origin) { return Inner()->Seek(Offset, Origin); }

Int64 TMdbTemporaryStream::Size() { return Inner()->Size(); }

// ---- field routines --------------------------------------------------------------------------------

void WriteBufferToStream(const void* Buffer, Int64 Count, TStream* Stream, int NativeErrorCode) {
  const Int64 Pos = Stream->Position();
  // A zero or negative Count writes nothing and counts as success.
  const Int64 Put = Count > 0 ? Stream->Write(Buffer, Count) : 0;
  if (Put != std::max<Int64>(Count, 0))
    throw EMdbException(NativeErrorCode, SMdbCannotWriteStream, {Pos, Stream->Size(), Count, Put});
}

void ReadBufferFromStream(void* Buffer, Int64 Count, TStream* Stream, int NativeErrorCode) {
  const Int64 Pos = Stream->Position();
  const Int64 Got = Count > 0 ? Stream->Read(Buffer, Count) : 0;
  // fkCutShort marks the failure as data that ended too soon.
  if (Got != std::max<Int64>(Count, 0))
    throw EMdbException(NativeErrorCode, SMdbCannotReadStream, {Pos, Stream->Size(), Count, Got},
                        TFailureKind::fkCutShort);
}

void WriteWideStringToStream(std::u16string_view S, TStream* Stream, int NativeErrorCode) {
  // The prefix is the byte count. Example: "ab" writes 4, then 4 bytes; an empty string writes
  // only the 0.
  const auto Len = static_cast<std::int32_t>(S.size() * 2);
  WriteValueToStream(Len, Stream, NativeErrorCode);
  if (Len > 0) WriteBufferToStream(S.data(), Len, Stream, NativeErrorCode);
}

void ReadWideStringFromStream(String& S, TStream* Stream, int NativeErrorCode) {
  const auto Len = ReadValueFromStream<std::int32_t>(Stream, NativeErrorCode);
  // A zero or negative length gives an empty string.
  if (Len <= 0) {
    S.clear();
    return;
  }
  const Int64 Pos = Stream->Position();
  const Int64 Left = Stream->Size() - Pos;
  if (Len > Left)
    throw EMdbException(NativeErrorCode, SMdbCannotReadStream, {Pos, Stream->Size(), Int64(Len), std::max<Int64>(Left, 0)},
                        TFailureKind::fkCutShort);
  String Text(static_cast<std::size_t>(Len) / 2, u'\0');
  ReadBufferFromStream(Text.data(), Int64(Len / 2) * 2, Stream, NativeErrorCode);
  // An odd length is consumed whole. Example: length 5 gives two characters from 4 bytes, and the
  // fifth byte is read and dropped.
  if (Len % 2 != 0) {
    Byte Dropped;
    ReadBufferFromStream(&Dropped, 1, Stream, NativeErrorCode);
  }
  S = std::move(Text);
}

void WriteBooleanToStream(bool Value, TStream* Stream, int NativeErrorCode) {
  const Byte b = Value ? 0xFF : 0x00;
  WriteBufferToStream(&b, 1, Stream, NativeErrorCode);
}

bool ReadBooleanFromStream(bool& Value, TStream* Stream, int NativeErrorCode) {
  Byte b = 0;
  ReadBufferFromStream(&b, 1, Stream, NativeErrorCode);
  // The value is returned as well as stored, for use in conditions.
  Value = b != 0;
  return Value;
}

void SetStreamPosition(TStream* Stream, int NativeErrorCode, Int64 Position) {
  const Int64 Before = Stream->Position();
  Int64 After = Before;
  try {
    // A refusing Seek is caught and the position read back, so both a refused and a misplaced seek
    // end in the engine error.
    After = Stream->Seek(Position, TSeekOrigin::soBeginning);
  } catch (const Exception&) {
    After = Stream->Position();
  }
  if (After == Position) return;
  // A position past the end of what was read: the bytes end too soon.
  const Int64 Size = Stream->Size();
  throw EMdbException(NativeErrorCode, SMdbCannotSetPosition, {Position, Before, Size},
                      Position > Size ? TFailureKind::fkCutShort : TFailureKind::fkNone);
}

// ---- temporary folder and names ----------------------------------------------------------------------

const String& TempDirectory() {
  // Made once, however many threads make their first temporary file at once.
  static const String Path = [] {
    String P;
    GetTempDirectory(P);
    return P;
  }();
  return Path;
}

void GetTempDirectory(String& Path) {
  std::error_code Error;
  const std::filesystem::path Dir = std::filesystem::temp_directory_path(Error);
  // When the system cannot report a folder, "/tmp/" is used.
  Path = Error ? String(u"/tmp/") : IncludeTrailingPathDelimiter(UTF8ToString(Dir.string()));
}

// Forces the first call, so the folder is found before threads start asking for it.
void InitTempDirectory() { TempDirectory(); }

void MakeTempFileName(String& FileName) {
  std::string Template = StringToUTF8(TempDirectory()) + "ACRXXXXXX.tmp";
  // mkstemps keeps the last 4 characters (".tmp") and replaces the six X's. The file it opens is
  // closed at once; the empty file stays in place under the returned name.
  const int Fd = ::mkstemps(Template.data(), 4);
  if (Fd < 0) throw EMdbException(EMdbCannotCreateFile, {TempDirectory() + u"ACR*.tmp"});
  ::close(Fd);
  FileName = UTF8ToString(Template);
}

bool FileExistsAnsi(const char* FileName) {
  return FileName != nullptr && FileExists(sys::AnsiToUtf16(FileName));
}

bool FileExistsWide(const char16_t* FileName) { return FileName != nullptr && FileExists(String(FileName)); }

bool FileExistsEither(const char* AnsiName, const char16_t* WideName) {
  // The wide name wins when it is given, whatever the 8-bit name holds.
  return WideName != nullptr ? FileExistsWide(WideName) : FileExistsAnsi(AnsiName);
}

bool FileExistsAnsiOrWide(const AnsiString& FileName, const String& UnicodeFileName) {
  // A non-empty wide name wins; when both names are empty the answer is false.
  if (!UnicodeFileName.empty()) return FileExists(UnicodeFileName);
  if (!FileName.empty()) return FileExists(sys::AnsiToUtf16(FileName));
  return false;
}
