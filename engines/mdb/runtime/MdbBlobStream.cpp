/*
 * Implements TMdbCompressedBLOBStream over a caller's stream. Open checks the descriptor and seeks
 * to the BLOB's start; for a compressed BLOB, LoadHeaders reads and checks every block header into
 * FHeaders, together with the stream position where each one was found. Reads find a block by
 * dividing the position by the block size and decompress that whole block through LoadBlock, which
 * checks its length and CRC. Writes go through AppendCompressed, which writes blocks through
 * RewriteCurrentBlock. FUncompressedSize, FPosition, FHeaders and FBLOBDescriptor are kept in
 * step, and after a failed write or resize SyncSizeWithHeaders rebuilds them from the headers that
 * were actually written.
 */
#include "engines/mdb/runtime/MdbBlobStream.h"

#include <algorithm>
#include <cstring>

#include "engines/mdb/runtime/MdbCompression.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"

namespace {

// Held as Int64 so that sums with stream positions and offsets stay in Int64.
constexpr Int64 kHeaderSize = static_cast<Int64>(kMdbBlockHeaderSize);

// Owns a buffer of the runtime heap (the results of the compression routines).
struct THeapBuffer {
  void* P = nullptr;
  THeapBuffer() = default;
  explicit THeapBuffer(void* p) : P(p) {}
  // Setting P to nullptr before destruction hands the buffer on instead of freeing it, as
  // LoadBlock does on success.
  ~THeapBuffer() { FreeRuntimeBuffer(P); }
  THeapBuffer(const THeapBuffer&) = delete;
  THeapBuffer& operator=(const THeapBuffer&) = delete;
  const Byte* Bytes() const { return static_cast<const Byte*>(P); }
};

// A + B for the numbers an error message reports: a position the stream can never reach is shown as
// the largest Int64 instead of wrapping round to a negative one.
Int64 SaturatedSum(Int64 A, Int64 B) {
  Int64 Sum;
  // When the sum overflows, B's sign picks the side. For example, A = INT64_MAX - 5 and B = 10
  // give INT64_MAX rather than a negative position.
  return __builtin_add_overflow(A, B, &Sum) ? (B < 0 ? INT64_MIN : INT64_MAX) : Sum;
}

// The bytes Count block headers take, for the same messages: a count read from a stream may be any
// Int64, and its product past INT64_MAX is shown as INT64_MAX (a negative count as none).
Int64 HeaderBytes(Int64 Count) {
  Int64 Bytes;
  if (Count <= 0) return 0;
  // For example, Count = 2^62 with the layout's 20-byte header overflows, so INT64_MAX is
  // reported.
  return __builtin_mul_overflow(Count, kHeaderSize, &Bytes) ? INT64_MAX : Bytes;
}

// Seeks Stream to Pos and checks it got there; Code with the position message otherwise.
void SeekExactly(TStream* Stream, Int64 Pos, int Code) {
  Int64 At = -1;
  // Either a thrown seek or a short one ends in the same error, which carries the wanted position,
  // the reached position and the stream size; Code only selects the message number.
  try {
    At = Stream->Seek(Pos, TSeekOrigin::soBeginning);
  } catch (const Exception&) {
    At = Stream->Position();
  }
  if (At != Pos) throw EMdbException(Code, SMdbCannotSetPosition, {Pos, Stream->Position(), Stream->Size()});
}

// The rules every stored block header follows, whichever way the chain is read: its sizes agree, it
// holds at least one byte and at most a block, and no more than its compressed bytes can give; every
// block before it is full.
void CheckHeader(const TMdbCompressedStreamBlockHeader& H, Int64 Index, const TMdbCompressedStreamBlockHeader* Previous,
                 std::int32_t BlockSize, TMdbCompressionAlgorithm Algorithm) {
  // Worked case with block size 100: a last block holding 40 bytes in 15 compressed bytes must
  // give OffsetToNextHeader 35 (20 + 15), with 1 <= 40 <= 100.
  const bool Shape = H.CompressedSize >= 0 && H.OffsetToNextHeader == kHeaderSize + H.CompressedSize &&
                     H.UncompressedSize >= 1 && H.UncompressedSize <= BlockSize &&
                     H.UncompressedSize <= MaxDecompressedSize(Algorithm, H.CompressedSize);
  // Only the last block may be short; Read and Truncate rely on block i starting at i x block
  // size.
  const bool PreviousFull = Previous == nullptr || Previous->UncompressedSize == BlockSize;
  if (!Shape || !PreviousFull)
    throw EMdbException(EMdbInvalidBlockHeader10082, {Index, H.CompressedSize, H.UncompressedSize, H.OffsetToNextHeader});
}

}  // namespace

void TMdbCompressedBLOBStream::CheckChain(const void* Chain, Int64 Size, const TMdbBLOBDescriptor& D) {
  // The descriptor is packed: its fields are read into aligned copies, never bound by reference.
  const auto Algorithm = static_cast<TMdbCompressionAlgorithm>(D.CompressionAlgorithm);
  const std::int32_t BlockSize = D.BlockSize;
  const Int64 NumBlocks = D.NumBlocks;
  const Int64 UncompressedSize = D.UncompressedSize;
  // A negative Size counts as an empty chain.
  Size = std::max<Int64>(Size, 0);
  // The plain format has no headers; the only rule is that UncompressedSize fits in the bytes
  // given.
  if (Algorithm == acaNone) {
    if (UncompressedSize < 0 || UncompressedSize > Size) throw EMdbException(EMdbStreamTooSmall10081, {Size, UncompressedSize});
    return;
  }
  if (BlockSize <= 0) throw EMdbException(EMdbInvalidStreamData10082, {Format(u"block size %d", {BlockSize})});
  // The block count is refused before the loop when even bare headers could not fit. For example,
  // Size 100 allows at most 5 headers, so a count read as 10^15 fails at once.
  if (NumBlocks < 0 || NumBlocks > Size / kHeaderSize)
    throw EMdbException(EMdbStreamTooSmall10082, {Size, HeaderBytes(NumBlocks)});
  const auto* Bytes = static_cast<const Byte*>(Chain);
  Int64 P = 0, Sum = 0;
  TMdbCompressedStreamBlockHeader Previous;
  for (Int64 i = 0; i < NumBlocks; ++i) {
    if (Size - P < kHeaderSize) throw EMdbException(EMdbStreamTooSmall10082, {Size, P + kHeaderSize});
    TMdbCompressedStreamBlockHeader H;
    // Copied out because a header inside the chain may be unaligned.
    std::memcpy(&H, Bytes + P, sizeof H);
    CheckHeader(H, i, i == 0 ? nullptr : &Previous, BlockSize, Algorithm);
    const Int64 Offset = H.OffsetToNextHeader;
    // CheckHeader already ensures Offset is at least a header, so P grows on every step.
    if (Offset > Size - P) throw EMdbException(EMdbStreamTooSmall10082, {Size, P + Offset});
    Sum += H.UncompressedSize;
    P += Offset;
    Previous = H;
  }
  if (Sum != UncompressedSize) throw EMdbException(EMdbInvalidStreamSize10082, {Sum, UncompressedSize});
}

// Mode 0 gives 100 KiB, modes 1 to 3 give 512 KiB, modes 4 to 6 give 1 MiB, and any higher mode
// gives 1.5 MiB; InitHeaders uses it when a new BLOB's descriptor has block size 0.
std::int32_t TMdbCompressedBLOBStream::DefaultBlockSize(Byte Mode) {
  if (Mode == 0) return 102400;
  if (Mode <= 3) return 524288;
  if (Mode <= 6) return 1048576;
  return 1572864;
}

TMdbCompressedBLOBStream::TMdbCompressedBLOBStream(TStream* Stream, const TMdbBLOBDescriptor& BLOBDescriptor, bool ToCreate,
                                                   bool ToRepair) {
  Open(Stream, BLOBDescriptor, ToCreate, ToRepair);
}

void TMdbCompressedBLOBStream::Open(TStream* Stream, const TMdbBLOBDescriptor& BLOBDescriptor, bool ToCreate, bool ToRepair) {
  // Every field is reset here so that a reused object carries nothing over from the BLOB it held
  // before.
  FRepair = ToRepair;
  FCompressedStream = Stream;
  FBLOBDescriptor = BLOBDescriptor;
  FHeaders.SetSize(0);
  FUncompressedSize = FCompressedSize = 0;
  FCurrentHeader = 0;
  FPosition = 0;
  FCompressionRate = 0;
  FModified = false;
  FAbort = false;
  FCompressionAlgorithm = static_cast<TMdbCompressionAlgorithm>(FBLOBDescriptor.CompressionAlgorithm);
  FCompressionMode = FBLOBDescriptor.CompressionMode;
  FStartPosition = FBLOBDescriptor.StartPosition;
  if (FStartPosition < 0)
    throw EMdbException(EMdbCannotSetPosition10103, {FStartPosition, FCompressedStream->Position(), FCompressedStream->Size()});
  // This seek also satisfies LoadHeaders, which requires the stream to stand exactly at
  // FStartPosition.
  SeekExactly(FCompressedStream, FStartPosition, 10103);
  FBlockSize = FBLOBDescriptor.BlockSize;
  if (Compressed()) {
    InitHeaders(ToCreate);
  } else {
    SeekExactly(FCompressedStream, FStartPosition, 10079);
    if (ToCreate) {
      FUncompressedSize = 0;
      FBLOBDescriptor.UncompressedSize = 0;
    } else {
      FUncompressedSize = FBLOBDescriptor.UncompressedSize;
      // A start past the end of the stream leaves no bytes at all: repair keeps nothing there.
      const Int64 Left = std::max<Int64>(FCompressedStream->Size() - FStartPosition, 0);
      // For example, stream size 1000, start 900 and a descriptor size of 200 leave Left = 100.
      // Without repair this throws and reports 1100; with repair, the next line clips the size and
      // the descriptor to 100.
      if (FUncompressedSize < 0 || (!FRepair && Left < FUncompressedSize))
        throw EMdbException(EMdbStreamTooSmall10081,
                            {FCompressedStream->Size(), SaturatedSum(FStartPosition, FUncompressedSize)});
      if (FRepair) FUncompressedSize = FBLOBDescriptor.UncompressedSize = std::min(FUncompressedSize, Left);
    }
  }
  // For the plain format this sets the compressed size equal to the uncompressed size and the rate
  // to 0.
  CalcCompressedSizeAndRate();
}

TMdbCompressedBLOBStream::~TMdbCompressedBLOBStream() = default;

void TMdbCompressedBLOBStream::InitHeaders(bool ToCreate) {
  // A new BLOB starts with no blocks, so LoadHeaders reads nothing; a non-zero block size given by
  // the caller is kept.
  if (ToCreate) {
    if (FBLOBDescriptor.BlockSize == 0) FBLOBDescriptor.BlockSize = DefaultBlockSize(FCompressionMode);
    FBLOBDescriptor.NumBlocks = 0;
    FBLOBDescriptor.UncompressedSize = 0;
  }
  FBlockSize = FBLOBDescriptor.BlockSize;
  // A block size of zero or less would break the divisions by FBlockSize in Read, AppendCompressed
  // and Truncate.
  if (FBlockSize <= 0)
    throw EMdbException(EMdbInvalidStreamData10082, {Format(u"block size %d", {FBlockSize})});
  FUncompressedSize = FCompressedSize = 0;
  LoadHeaders();
  FCurrentHeader = 0;
  FPosition = 0;
}

void TMdbCompressedBLOBStream::LoadHeaders() {
  FUncompressedSize = FCompressedSize = 0;
  if (FCompressedStream->Position() != FStartPosition)
    throw EMdbException(EMdbCannotSetPosition10080, {FStartPosition, FCompressedStream->Position(), FCompressedStream->Size()});
  FHeaders.SetSize(0);
  const Int64 StreamSize = FCompressedStream->Size();
  const Int64 NumBlocks = FBLOBDescriptor.NumBlocks;
  // Repair drops only the upper bound, because the loop below stops early where the bytes run out;
  // a negative count is refused in either mode. For example, 40 bytes after the start allow 2
  // headers.
  if (NumBlocks < 0 || (!FRepair && NumBlocks > (StreamSize - FStartPosition) / kHeaderSize))
    throw EMdbException(EMdbStreamTooSmall10082,
                        {StreamSize, SaturatedSum(FStartPosition, HeaderBytes(NumBlocks))});
  Int64 Sum = 0;
  for (Int64 i = 0; i < NumBlocks; ++i) {
    const Int64 P = FCompressedStream->Position();
    // In repair, the chain ends at the last whole block and the descriptor's NumBlocks shrinks to
    // match; without repair the short chain is an error.
    if (StreamSize - P < kHeaderSize) {
      if (FRepair) {
        FBLOBDescriptor.NumBlocks = i;
        break;
      }
      throw EMdbException(EMdbStreamTooSmall10082, {StreamSize, SaturatedSum(P, kHeaderSize)});
    }
    TMdbCompressedStreamBlockHeader H;
    ReadBufferFromStream(&H, kHeaderSize, FCompressedStream, 10082);
    // Repair does not relax CheckHeader: a malformed header still throws.
    CheckHeader(H, i, i == 0 ? nullptr : &FHeaders.Items[static_cast<std::size_t>(i - 1)], FBlockSize, FCompressionAlgorithm);
    if (H.OffsetToNextHeader > StreamSize - P) {
      if (FRepair) {
        FBLOBDescriptor.NumBlocks = i;
        break;
      }
      throw EMdbException(EMdbStreamTooSmall10082, {StreamSize, SaturatedSum(P, H.OffsetToNextHeader)});
    }
    Sum += H.UncompressedSize;
    FCompressedSize += H.CompressedSize;
    // The header's own position is stored with it so that LoadBlock and RewriteCurrentBlock can
    // return to it without walking the chain.
    FHeaders.AppendItem(H, P);
    // Jumps over the block's data by the header's offset; the data is not read while opening.
    SeekExactly(FCompressedStream, P + H.OffsetToNextHeader, 10083);
  }
  // Repair takes the sum of the kept blocks as the BLOB's size; otherwise the sum must match the
  // descriptor exactly.
  if (FRepair) {
    FBLOBDescriptor.UncompressedSize = Sum;
  } else if (Sum != FBLOBDescriptor.UncompressedSize) {
    throw EMdbException(EMdbInvalidStreamSize10082, {Sum, FBLOBDescriptor.UncompressedSize});
  }
  FUncompressedSize = Sum;
}

void* TMdbCompressedBLOBStream::LoadBlock(Int64 Index) {
  const TMdbCompressedStreamBlockHeader H = FHeaders.Items[static_cast<std::size_t>(Index)];
  const Int64 DataPos = FHeaders.Positions[static_cast<std::size_t>(Index)] + kHeaderSize;
  // Side effect: the loaded block becomes the current one.
  FCurrentHeader = static_cast<std::int32_t>(Index);
  // At least one byte, so that a block with no compressed data still has a buffer to pass.
  TMdbMemBlock Compressed(std::max<Int64>(H.CompressedSize, 1));
  Int64 Got = 0;
  try {
    FCompressedStream->SetPosition(DataPos);
    Got = H.CompressedSize > 0 ? FCompressedStream->Read(Compressed.Get(), H.CompressedSize) : 0;
  } catch (const Exception&) {
    // A throwing read is treated as reading nothing and reported with its position, size, wanted
    // count and got count.
    Got = 0;
  }
  if (Got != H.CompressedSize)
    throw EMdbException(EMdbCannotReadStream10086, {DataPos, FCompressedStream->Size(), H.CompressedSize, Got});
  void* Out = nullptr;
  // Passed in as the expected length and returned as the length actually produced.
  std::int32_t Size = H.UncompressedSize;
  if (!DecompressBuffer(FCompressionAlgorithm, Compressed.Get(), H.CompressedSize, Out, Size))
    throw EMdbException(EMdbDecompressFailed, {int(FCompressionAlgorithm), H.CompressedSize, Size});
  // Takes ownership at once, so that the size and CRC failures below free the output.
  THeapBuffer Result(Out);
  if (Size != H.UncompressedSize) throw EMdbException(EMdbDecompressSizeMismatch, {Size, H.UncompressedSize});
  const std::uint32_t Crc = CalcCRC32(0, Out, Size);
  if (Crc != H.Crc32)
    throw EMdbException(EMdbDecompressCrcMismatch, {static_cast<std::int32_t>(Crc), static_cast<std::int32_t>(H.Crc32)});
  // Released only once every check has passed; from here the caller frees the buffer.
  Result.P = nullptr;
  return Out;
}

void TMdbCompressedBLOBStream::CompressBlock(const void* Data, std::int32_t DataSize, TMdbCompressedStreamBlockHeader& Header,
                                             void*& OutBuf) {
  // Fills UncompressedSize, Crc32 and CompressedSize only; the caller sets OffsetToNextHeader.
  Header.UncompressedSize = DataSize;
  Header.Crc32 = CalcCRC32(0, Data, DataSize);
  std::int32_t CompressedSize = 0;
  if (!CompressBuffer(FCompressionAlgorithm, FCompressionMode, Data, DataSize, OutBuf, CompressedSize)) {
    if (OutBuf) FreeRuntimeBuffer(OutBuf);
    throw EMdbException(EMdbCompressFailed, {int(FCompressionAlgorithm), int(FCompressionMode), DataSize, CompressedSize});
  }
  Header.CompressedSize = CompressedSize;
}

void TMdbCompressedBLOBStream::RewriteCurrentBlock(const void* Data, std::int32_t DataSize) {
  const auto i = static_cast<std::size_t>(FCurrentHeader);
  TMdbCompressedStreamBlockHeader H = FHeaders.Items[i];
  THeapBuffer Out;
  CompressBlock(Data, DataSize, H, Out.P);
  // Rewriting in place with a new compressed size overruns no later block, because every caller
  // points FCurrentHeader at the last block.
  H.OffsetToNextHeader = H.CompressedSize + kHeaderSize;
  const Int64 Pos = FHeaders.Positions[i];
  SeekExactly(FCompressedStream, Pos, 10099);
  const Int64 PutHeader = FCompressedStream->Write(&H, kHeaderSize);
  if (PutHeader != kHeaderSize)
    throw EMdbException(EMdbCannotWriteStream10100, {Pos, FCompressedStream->Size(), kHeaderSize, PutHeader});
  const Int64 PutData = FCompressedStream->Write(Out.P, H.CompressedSize);
  if (PutData != H.CompressedSize)
    throw EMdbException(EMdbCannotWriteStream10101, {Pos + kHeaderSize, FCompressedStream->Size(), Int64(H.CompressedSize), PutData});
  // The in-memory header changes only after both writes have returned their full length.
  FHeaders.Items[i] = H;
}

Int64 TMdbCompressedBLOBStream::Read(void* Buffer, Int64 Count) {
  // A read at or past the end, or from a negative position, returns 0 and leaves the position
  // unchanged.
  if (Count <= 0 || FPosition < 0 || FPosition >= FUncompressedSize) return 0;
  if (!Compressed()) {
    // Bounded by the BLOB: bytes behind it in the stream belong to someone else.
    const Int64 N = std::min(Count, FUncompressedSize - FPosition);
    FCompressedStream->SetPosition(StreamPositionAdd(FStartPosition, FPosition));
    const Int64 Got = FCompressedStream->Read(Buffer, N);
    // The position is taken from where the inner stream really stopped, so a short read leaves it
    // consistent.
    FPosition = FCompressedStream->Position() - FStartPosition;
    return Got;
  }
  Int64 Copied = 0;
  // For example, with block size 100 and position 250, reading starts in block 2 at offset 50.
  Int64 Block = FPosition / FBlockSize;
  while (FPosition < FUncompressedSize && Copied < Count) {
    THeapBuffer Data(LoadBlock(Block));
    const Int64 Offset = FPosition % FBlockSize;
    // The piece is limited by the block's end, the caller's count, the BLOB's end and the block's
    // own length. For example, Count 500 at position 250 with size 280 copies 30 bytes.
    const Int64 N = std::min({Int64(FBlockSize) - Offset, Count - Copied, FUncompressedSize - FPosition,
                              Int64(FHeaders.Items[static_cast<std::size_t>(Block)].UncompressedSize) - Offset});
    // Guards a header claiming fewer bytes than the offset into it.
    if (N <= 0) throw EMdbException(EMdbCannotReadSize, {N});
    // Each pass decompresses a whole block, even for one byte; nothing is cached between calls.
    std::memcpy(static_cast<Byte*>(Buffer) + Copied, Data.Bytes() + Offset, static_cast<std::size_t>(N));
    Copied += N;
    FPosition += N;
    ++Block;
  }
  return Copied;
}

// Rebuilds size, descriptor and block count from FHeaders, which on failure lists only completed
// blocks, and clamps the position to the new end.
void TMdbCompressedBLOBStream::SyncSizeWithHeaders() {
  Int64 Sum = 0;
  for (Int64 i = 0; i < FHeaders.ItemCount; ++i) Sum += FHeaders.Items[static_cast<std::size_t>(i)].UncompressedSize;
  FUncompressedSize = Sum;
  FBLOBDescriptor.NumBlocks = FHeaders.ItemCount;
  FBLOBDescriptor.UncompressedSize = Sum;
  FPosition = std::min(FPosition, Sum);
  CalcCompressedSizeAndRate();
}

Int64 TMdbCompressedBLOBStream::AppendCompressed(const Byte* Buffer, Int64 Count) {
  Int64 Done = 0;
  // Bytes in the partly filled last block. For example, block size 100 and size 250 give T = 50,
  // so a write of 80 bytes puts 50 into block 2 and 30 into a new block 3.
  const Int64 T = FUncompressedSize % FBlockSize;
  if (T > 0) {
    // The last block is partly filled: recompress it with the new bytes behind its old ones.
    const Int64 Last = FHeaders.ItemCount - 1;
    THeapBuffer Old(LoadBlock(Last));
    const Int64 N = std::min(Count, Int64(FBlockSize) - T);
    // Only what the block will hold: a block size is a limit, not a size to take up front.
    TMdbMemBlock Block(T + N);
    std::memcpy(Block.Get(), Old.P, static_cast<std::size_t>(T));
    std::memcpy(Block.Get() + T, Buffer, static_cast<std::size_t>(N));
    FCurrentHeader = static_cast<std::int32_t>(Last);
    RewriteCurrentBlock(Block.Get(), static_cast<std::int32_t>(T + N));
    Done = N;
    FUncompressedSize += N;
    FPosition += N;
  }
  if (Done < Count) {
    // New blocks start right after the last block, or at the BLOB's start if there are none.
    Int64 Next = FStartPosition;
    if (FHeaders.ItemCount > 0) {
      const auto Last = static_cast<std::size_t>(FHeaders.ItemCount - 1);
      Next = FHeaders.Positions[Last] + FHeaders.Items[Last].OffsetToNextHeader;
    }
    SeekExactly(FCompressedStream, Next, 10102);
    while (Done < Count) {
      const Int64 Piece = std::min(Count - Done, Int64(FBlockSize));
      // The header slot and its position are added first because RewriteCurrentBlock writes
      // through them; the catch below removes the slot, so FHeaders holds only blocks written in
      // full.
      FHeaders.AppendItem({}, FCompressedStream->Position());
      FCurrentHeader = static_cast<std::int32_t>(FHeaders.ItemCount - 1);
      try {
        RewriteCurrentBlock(Buffer + Done, static_cast<std::int32_t>(Piece));
      } catch (...) {
        FHeaders.SetSize(FHeaders.ItemCount - 1);
        throw;
      }
      Done += Piece;
      FUncompressedSize += Piece;
      FPosition += Piece;
    }
  }
  FBLOBDescriptor.NumBlocks = FHeaders.ItemCount;
  return Done;
}

Int64 TMdbCompressedBLOBStream::Write(const void* Buffer, Int64 Count) {
  if (Count <= 0) return 0;
  if (!Compressed()) {
    // The plain format writes anywhere, overwriting what is there, and grows the size only past
    // the old end.
    if (FPosition < 0) return 0;
    FCompressedStream->SetPosition(StreamPositionAdd(FStartPosition, FPosition));
    const Int64 Put = FCompressedStream->Write(Buffer, Count);
    FPosition = FCompressedStream->Position() - FStartPosition;
    FUncompressedSize = std::max(FUncompressedSize, FPosition);
    FBLOBDescriptor.UncompressedSize = FUncompressedSize;
    CalcCompressedSizeAndRate();
    return Put;
  }
  // A compressed BLOB only appends: a write below the end changes nothing.
  if (FPosition < FUncompressedSize) return 0;
  try {
    if (FPosition > FUncompressedSize) ExtendToPosition();
    AppendCompressed(static_cast<const Byte*>(Buffer), Count);
  } catch (...) {
    // Whatever blocks were completed before the failure stay, and the size and descriptor are made
    // to describe exactly them.
    SyncSizeWithHeaders();
    throw;
  }
  FBLOBDescriptor.UncompressedSize = FUncompressedSize;
  CalcCompressedSizeAndRate();
  return Count;
}

Int64 TMdbCompressedBLOBStream::Seek(Int64 Offset, TSeekOrigin Origin) {
  Int64 Target = FPosition;
  switch (Origin) {
    case TSeekOrigin::soBeginning: Target = Offset; break;
    case TSeekOrigin::soCurrent: Target = StreamPositionAdd(FPosition, Offset); break;
    case TSeekOrigin::soEnd: Target = StreamPositionAdd(FUncompressedSize, Offset); break;
  }
  if (Compressed()) {
    // A compressed position may go past the end, where the next Write zero-fills the gap; a
    // negative target becomes 0.
    FPosition = std::max<Int64>(Target, 0);
  } else {
    const Int64 Inner = StreamPositionAdd(FStartPosition, Target);
    try {
      // The inner stream decides how far a plain seek can go; its exceptions are ignored and the
      // position it reached is read back.
      FCompressedStream->Seek(Inner, TSeekOrigin::soBeginning);
    } catch (const Exception&) {
    }
    FPosition = FCompressedStream->Position() - FStartPosition;
  }
  return FPosition;
}

void TMdbCompressedBLOBStream::ExtendToPosition() {
  const Int64 P = FPosition;
  // SetSize restores the position it found, so a failed fill leaves FPosition at 0 rather than
  // past the end.
  FPosition = 0;
  SetSize(P);
  Seek(P, TSeekOrigin::soBeginning);
  // Confirms that the zero fill reached exactly the old position.
  if (FPosition != P) throw EMdbException(EMdbCannotSetPosition10091, {P, FPosition, FUncompressedSize});
  if (FUncompressedSize != P) throw EMdbException(EMdbInvalidStreamSize10092, {FUncompressedSize, P});
}

void TMdbCompressedBLOBStream::Extend(Int64 NewSize) {
  // Moving to the end makes every Write below an append rather than a write that returns 0.
  FPosition = FUncompressedSize;
  const Int64 E = NewSize - FUncompressedSize;
  if (E <= 0) throw EMdbException(EMdbInvalidExtensionSize, {NewSize, FUncompressedSize, E});
  // One zero buffer of at most a block is reused for every piece. For example, block size 100,
  // size 250 and a new size of 430 write 100 and then 80 bytes.
  TMdbMemBlock Zeros(std::min(E, Int64(FBlockSize)), true);
  Int64 Left = E;
  while (Left > 0) {
    const Int64 Piece = std::min(Left, Int64(FBlockSize));
    const Int64 WritePos = FPosition;
    const Int64 Put = Write(Zeros.Get(), Piece);
    if (Put != Piece) throw EMdbException(EMdbCannotWriteStream10097, {WritePos, FUncompressedSize, Piece, Put});
    Left -= Piece;
  }
}

void TMdbCompressedBLOBStream::Truncate(Int64 NewSize) {
  // For example, block size 100 and a new size of 250 give L = 2, R = 50 and Keep = 3; a new size
  // of 200 keeps 2 blocks whole.
  const Int64 L = NewSize / FBlockSize;
  const std::int32_t R = static_cast<std::int32_t>(NewSize % FBlockSize);
  const Int64 Keep = L + (R > 0 ? 1 : 0);
  THeapBuffer Compressed;
  TMdbCompressedStreamBlockHeader H;
  if (R > 0) {
    // Read and recompressed before SetSize drops the entries, while block L's header is still in
    // FHeaders.
    THeapBuffer Data(LoadBlock(L));
    H = FHeaders.Items[static_cast<std::size_t>(L)];
    // Only the first R bytes are compressed; CRC and sizes are replaced in the copy of the old
    // header.
    CompressBlock(Data.P, R, H, Compressed.P);
  }
  FHeaders.SetSize(Keep);
  FBLOBDescriptor.NumBlocks = Keep;
  // When R is 0, only the header list shrinks; bytes left in the compressed stream lie behind the
  // chain and are not part of it.
  if (R > 0) {
    const Int64 Pos = FHeaders.Positions[static_cast<std::size_t>(L)];
    // The stream is cut at the kept block's header and the block is written again at the new end.
    FCompressedStream->SetSize(Pos);
    if (FCompressedStream->Size() != Pos) throw EMdbException(EMdbInvalidStreamSize10093, {FCompressedStream->Size(), Pos});
    const Int64 End = FCompressedStream->Seek(0, TSeekOrigin::soEnd);
    if (End != Pos) throw EMdbException(EMdbCannotSetPosition10094, {Pos, End, FCompressedStream->Size()});
    H.OffsetToNextHeader = kHeaderSize + H.CompressedSize;
    FHeaders.Items[static_cast<std::size_t>(L)] = H;
    FHeaders.Positions[static_cast<std::size_t>(L)] = Pos;
    if (FCompressedStream->Write(&H, kHeaderSize) != kHeaderSize) throw EMdbException(EMdbErrorWritingStream10095);
    if (FCompressedStream->Write(Compressed.P, H.CompressedSize) != H.CompressedSize)
      throw EMdbException(EMdbErrorWritingStream10096);
  }
}

void TMdbCompressedBLOBStream::SetSize(Int64 NewSize) {
  // A negative size is treated as 0.
  NewSize = std::max<Int64>(NewSize, 0);
  if (Compressed()) {
    const Int64 Kept = FPosition;
    try {
      if (NewSize > FUncompressedSize) Extend(NewSize);
      else if (NewSize < FUncompressedSize) Truncate(NewSize);
    } catch (...) {
      // Extend and Truncate move the position; it is put back whether they succeed or fail.
      FPosition = Kept;
      SyncSizeWithHeaders();
      throw;
    }
    FPosition = Kept;
  } else {
    // The plain format resizes the inner stream to start + NewSize.
    FCompressedStream->SetSize(StreamPositionAdd(FStartPosition, NewSize));
  }
  FUncompressedSize = NewSize;
  FBLOBDescriptor.UncompressedSize = NewSize;
  CalcCompressedSizeAndRate();
  // A position past the new end is pulled back to it.
  if (FPosition > FUncompressedSize) FPosition = FUncompressedSize;
}

void TMdbCompressedBLOBStream::CalcCompressedSizeAndRate() {
  if (Compressed() && FUncompressedSize > 0) {
    Int64 Sum = 0;
    for (Int64 i = 0; i < FHeaders.ItemCount; ++i) Sum += FHeaders.Items[static_cast<std::size_t>(i)].CompressedSize;
    FCompressedSize = Sum;
    // The percentage saved: for example, 1000 bytes stored in 250 compressed bytes give 75.
    FCompressionRate = (1.0 - double(FCompressedSize) / double(FUncompressedSize)) * 100.0;
  } else {
    // The plain format and an empty BLOB report no compression.
    FCompressedSize = FUncompressedSize;
    FCompressionRate = 0;
  }
}

double TMdbCompressedBLOBStream::CompressionRate() {
  // Recomputed on every call from the current headers.
  CalcCompressedSizeAndRate();
  return FCompressionRate;
}
