/*
 * Keeps a temporary table's records in the order they were added, record number n being the n-th
 * added: in memory blocks of FAllocRecordsBy records while blocks can be had, then in a spill file
 * once one cannot. Memory records always come first: once a record spills, every later one spills
 * too, so a number below FCachedRecordCount is read from its block and any other from the file.
 * Spilled records gather in a tail buffer that goes to the file a buffer at a time, and file reads
 * go through a window of the same size. SaveToStream and LoadFromStream write and read the record
 * block; the load builds everything aside and swaps it in only after the whole block was read.
 */
#include "engines/mdb/storage/MdbTemporaryRecordManager.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "platform/classes/Files.h"

namespace {


// What the spill file's tail buffer and read window each hold: one write or read per this many bytes.
constexpr Int64 kSpillBufferBytes = 64 * 1024;

// A fresh spill file; its name is removed again when the file cannot be opened.
std::unique_ptr<TMdbFileStream> NewSpillFile(String& Name) {
  MakeTempFileName(Name);
  try {
    return std::make_unique<TMdbFileStream>(Name, TMdbFileStream::kCreate);
  } catch (...) {
    // The name is cleared so that a later removal finds nothing to delete.
    DeleteFile(Name);
    Name.clear();
    throw;
  }
}

void RemoveSpillFile(std::unique_ptr<TMdbFileStream>& File, String& Name) noexcept {
  // The stream closes before its file is removed; a removal that fails is ignored and the name is
  // cleared either way.
  File.reset();
  if (!Name.empty()) {
    try {
      DeleteFile(Name);
    } catch (...) {
    }
  }
  Name.clear();
}

// Positions Stream at Want; Code with the wanted position, the one before and the size when it fails.
void SeekTo(TStream* Stream, Int64 Want, int Code) {
  const Int64 Before = Stream->Position();
  // The position is read back, so a seek that stops short raises Code rather than going unnoticed.
  Stream->SetPosition(Want);
  if (Stream->Position() != Want) throw EMdbException(Code, SMdbCannotSetPosition, {Want, Before, Stream->Size()});
}

TMdbTemporaryBlockAllocator& BlockAllocator() {
  // Empty until SetMdbTemporaryBlockAllocator installs one; shared by every record manager.
  static TMdbTemporaryBlockAllocator A;
  return A;
}

// A failed allocation is not an error here: the caller spills instead.
void* AllocateBlock(Int64 Size, Int64 RecordCount) {
  try {
    // An installed allocator is told the records counted so far; without one the memory manager
    // supplies the block.
    if (const auto& A = BlockAllocator()) return A(Size, RecordCount);
    return MdbMemoryManager->GetMem(Size);
  } catch (...) {
    return nullptr;
  }
}

void FreeBlock(Byte* P) noexcept {
  void* V = P;
  try {
    // Errors are swallowed: the callers free blocks in noexcept paths.
    MdbMemoryManager->FreeAndNilMem(V);
  } catch (...) {
  }
}

// Writes Count bytes; a short write raises Code with the stream's position and size.
void Put(TStream* Stream, const void* Buffer, Int64 Count, int Code) {
  const Int64 Pos = Stream->Position();
  const Int64 Done = Stream->Write(Buffer, Count);
  if (Done != Count) throw EMdbException(Code, SMdbCannotWriteStream, {Pos, Stream->Size(), Count, Done});
}

void Get(TStream* Stream, void* Buffer, Int64 Count, int Code) {
  const Int64 Pos = Stream->Position();
  const Int64 Done = Stream->Read(Buffer, Count);
  if (Done != Count) throw EMdbException(Code, SMdbCannotReadStream, {Pos, Stream->Size(), Count, Done});
}

}  // namespace

// Replaces the shared allocator; one that tests false sends allocations back to the memory
// manager.
void SetMdbTemporaryBlockAllocator(TMdbTemporaryBlockAllocator Allocator) { BlockAllocator() = std::move(Allocator); }

TMdbTemporaryRecordManager::TMdbTemporaryRecordManager(std::int32_t aRecordBufferSize, std::int32_t RecordsPerPage,
                                                       std::int32_t AllocRecordsBy)
    : TMdbBaseRecordManager(aRecordBufferSize),
      FRecordsPerPage(std::max(RecordsPerPage, 1)),
      FPageSize(0),
      FAllocRecordsBy(std::max(AllocRecordsBy, 1)) {
  // RecordsPerPage and AllocRecordsBy below 1 were raised to 1 above; only the record size is
  // refused.
  if (aRecordBufferSize <= 0) throw EMdbException(EMdbInvalidRecordSize10124, {aRecordBufferSize});
  const Int64 Page = Int64(FRecordsPerPage) * aRecordBufferSize;
  // 10 records of 100 bytes make a 1000-byte page; a product past the Int32 range is held at
  // INT32_MAX.
  FPageSize = static_cast<std::int32_t>(std::min<Int64>(Page, INT32_MAX));
}

TMdbTemporaryRecordManager::~TMdbTemporaryRecordManager() {
  Empty(-1);
  // Empty keeps one block spare, which this call frees.
  FreeBlocks(false);
}

void TMdbTemporaryRecordManager::FreeBlocks(bool Keep) noexcept {
  for (Byte* B : FBufferList) {
    // With Keep, the first block becomes the spare when none is held and the rest are freed: three
    // blocks leave one spare and free two.
    if (Keep && FSpareBlock == nullptr) FSpareBlock = B;
    else FreeBlock(B);
  }
  FBufferList.clear();
  if (!Keep && FSpareBlock != nullptr) {
    FreeBlock(FSpareBlock);
    FSpareBlock = nullptr;
  }
}

void TMdbTemporaryRecordManager::CloseSpillFile() noexcept {
  RemoveSpillFile(FTempPageFile, FTempPageFileName);
  FSpillFileRecordCount = 0;
  // Fresh vectors give back the buffers' memory; the zeroed window makes the next spilled read
  // reload from the file.
  FSpillTail = std::vector<Byte>();
  FWindow = std::vector<Byte>();
  FWindowFirst = FWindowCount = 0;
}

void TMdbTemporaryRecordManager::Empty(std::int32_t) {
  // The argument is not used: every record goes, together with the spill file.
  NoteChange();
  FreeBlocks(true);
  FRecordCount = 0;
  FCachedRecordCount = 0;
  FAllocatedRecordCount = 0;
  FTempPageRecordCount = 0;
  CloseSpillFile();
}

void* TMdbTemporaryRecordManager::NewBlock() {
  // Slots past the Int32 range cannot be counted in memory: such records spill.
  if (Int64(FAllocatedRecordCount) + FAllocRecordsBy > INT32_MAX) return nullptr;
  // The spare came from this manager's own blocks, which always have the current block size, so it
  // can stand in for a new one.
  if (FSpareBlock != nullptr) return std::exchange(FSpareBlock, nullptr);
  return AllocateBlock(Int64(FAllocRecordsBy) * RecordBufferSize, FRecordCount);
}

Int64 TMdbTemporaryRecordManager::SpillBufferRecords() const {
  // 100-byte records give 655 a buffer; a record over 64 KiB still gets one.
  return std::max<Int64>(kSpillBufferBytes / RecordBufferSize, 1);
}

void TMdbTemporaryRecordManager::FlushSpillTail() {
  const Int64 n = FTempPageRecordCount - FSpillFileRecordCount;
  if (n <= 0) return;
  // Tail records go at their own place in the file, so after DropLastRecord lowers the file count
  // they overwrite what was dropped. A failed write leaves the counts as they were, so the tail
  // stays.
  SeekTo(FTempPageFile.get(), FSpillFileRecordCount * RecordBufferSize, 12366);
  Put(FTempPageFile.get(), FSpillTail.data(), n * RecordBufferSize, 12366);
  FSpillFileRecordCount = FTempPageRecordCount;
}

void TMdbTemporaryRecordManager::Spill(const Byte* RecordBuffer) {
  // The file is made on the first spill and kept until Empty or CloseSpillFile.
  if (!FTempPageFile) FTempPageFile = NewSpillFile(FTempPageFileName);
  const Int64 PerBuffer = SpillBufferRecords();
  // A full tail goes to the file first; when that fails the new record is refused and the tail kept.
  if (FTempPageRecordCount - FSpillFileRecordCount >= PerBuffer) FlushSpillTail();
  if (FSpillTail.empty()) FSpillTail.resize(static_cast<std::size_t>(PerBuffer * RecordBufferSize));
  // The tail holds records from FSpillFileRecordCount up, so this is the new record's slot within
  // it.
  const Int64 Slot = FTempPageRecordCount - FSpillFileRecordCount;
  std::memcpy(FSpillTail.data() + Slot * RecordBufferSize, RecordBuffer, static_cast<std::size_t>(RecordBufferSize));
  ++FTempPageRecordCount;
}

// k counts among spilled records only; records not yet flushed are copied from the tail.
void TMdbTemporaryRecordManager::ReadSpilled(Int64 k, Byte* Buffer) {
  const auto Size = static_cast<std::size_t>(RecordBufferSize);
  if (k >= FSpillFileRecordCount) {
    std::memcpy(Buffer, FSpillTail.data() + (k - FSpillFileRecordCount) * RecordBufferSize, Size);
    return;
  }
  if (k < FWindowFirst || k >= FWindowFirst + FWindowCount) {
    const Int64 PerBuffer = SpillBufferRecords();
    // The window starts at a multiple of the buffer size: with 655 records a buffer, k = 1000
    // loads records 655 to 1309, fewer at the file's end.
    const Int64 First = k - k % PerBuffer;
    const Int64 Count = std::min(PerBuffer, FSpillFileRecordCount - First);
    if (FWindow.empty()) FWindow.resize(static_cast<std::size_t>(PerBuffer * RecordBufferSize));
    // Zeroed before the read, so a read that fails leaves no window claiming records it does not
    // hold.
    FWindowCount = 0;
    const Int64 Want = First * RecordBufferSize;
    SeekTo(FTempPageFile.get(), Want, 10129);
    const Int64 Bytes = Count * RecordBufferSize;
    const Int64 Got = FTempPageFile->Read(FWindow.data(), Bytes);
    if (Got != Bytes) throw EMdbException(EMdbCannotReadStream10130, {Want, FTempPageFile->Size(), Bytes, Got});
    FWindowFirst = First;
    FWindowCount = Count;
  }
  std::memcpy(Buffer, FWindow.data() + (k - FWindowFirst) * RecordBufferSize, Size);
}

bool TMdbTemporaryRecordManager::AddRecord(const Byte* RecordBuffer, TMdbRecordID& RecordID, std::int32_t) {
  try {
    // Any failure, the record-number limit included, answers false with nothing counted.
    if (FRecordCount >= kMdbTemporaryMaxRecordNo) return false;
    // In memory only while nothing has spilled and the last block still has room.
    bool InMemory = FTempPageRecordCount == 0 && FCachedRecordCount < FAllocatedRecordCount;
    if (!InMemory && FTempPageRecordCount == 0) {
      // Room first, so that a block once had is never lost to a failed push.
      FBufferList.reserve(FBufferList.size() + 1);
      if (void* B = NewBlock()) {
        FBufferList.push_back(static_cast<Byte*>(B));
        FAllocatedRecordCount += FAllocRecordsBy;
        InMemory = true;
      }
    }
    if (InMemory) {
      // All memory records come first and every block but the last is full, so FRecordCount
      // decides the slot: with 1000 a block, record 2500 goes to slot 500 of the third block.
      const Int64 Slot = FRecordCount % FAllocRecordsBy;
      std::memcpy(FBufferList.back() + Slot * RecordBufferSize, RecordBuffer, static_cast<std::size_t>(RecordBufferSize));
      ++FCachedRecordCount;
    } else {
      Spill(RecordBuffer);
    }
    // A record's ID is its number, the count before it was added.
    RecordID = RecordIDOf(FRecordCount);
    ++FRecordCount;
    NoteChange();
    return true;
  } catch (...) {
    return false;
  }
}

// Takes back the last record added.
void TMdbTemporaryRecordManager::DropLastRecord() noexcept {
  if (FRecordCount == 0) return;
  NoteChange();
  --FRecordCount;
  if (FTempPageRecordCount > 0) {
    --FTempPageRecordCount;
    // A record already in the file is overwritten by the next flush; the window forgets it.
    FSpillFileRecordCount = std::min(FSpillFileRecordCount, FTempPageRecordCount);
    // The window is cut to end where the file's counted records end.
    FWindowCount = std::clamp<Int64>(FSpillFileRecordCount - FWindowFirst, 0, FWindowCount);
    return;
  }
  --FCachedRecordCount;
  // A block left without records goes, so that all blocks but the last stay full.
  if (FCachedRecordCount <= FAllocatedRecordCount - FAllocRecordsBy && !FBufferList.empty()) {
    FreeBlock(FBufferList.back());
    FBufferList.pop_back();
    FAllocatedRecordCount -= FAllocRecordsBy;
  }
}

bool TMdbTemporaryRecordManager::IsRecordExists(const TMdbRecordID& RecordID, std::int32_t) const {
  const Int64 n = RecordNo(RecordID);
  return n >= 0 && n < FRecordCount;
}

Int64 TMdbTemporaryRecordManager::GetApproximateRecNo(const TMdbRecordID& RecordID, std::int32_t) const {
  const Int64 n = RecordNo(RecordID);
  // Record numbers count from 1 here; a number past the end gives -1.
  return n < FRecordCount ? n + 1 : -1;
}

bool TMdbTemporaryRecordManager::ReadRecord(Int64 n, Byte* Buffer) {
  try {
    // Any failure, a failed spilled read included, answers false.
    if (n < 0 || n >= FRecordCount) return false;
    if (n < FCachedRecordCount) {
      const Byte* B = FBufferList[static_cast<std::size_t>(n / FAllocRecordsBy)];
      std::memcpy(Buffer, B + (n % FAllocRecordsBy) * RecordBufferSize, static_cast<std::size_t>(RecordBufferSize));
      return true;
    }
    if (!FTempPageFile) throw EMdbException(EMdbNilPointer12365);
    // n minus the memory records is the record's place among the spilled ones.
    ReadSpilled(n - FCachedRecordCount, Buffer);
    return true;
  } catch (...) {
    return false;
  }
}

void TMdbTemporaryRecordManager::GetRecordBuffer(TMdbNavigationInfo& N) {
  Int64 n = RecordNo(N.RecordID);
  if (FRecordCount == 0) {
    N.GetRecordResult = grrEOF;
    return;
  }
  bool Chosen = false;
  // From before the first record only grmNext moves (to record 0); from after the last only
  // grmPrior moves (to the last record).
  if (N.FirstPosition) {
    if (N.GetRecordMode == grmNext) {
      n = 0;
      N.FirstPosition = false;
      Chosen = true;
    } else {
      N.GetRecordResult = N.GetRecordMode == grmPrior ? grrBOF : grrError;
    }
  } else if (N.LastPosition) {
    if (N.GetRecordMode == grmPrior) {
      n = FRecordCount - 1;
      N.LastPosition = false;
      Chosen = true;
    } else {
      N.GetRecordResult = N.GetRecordMode == grmNext ? grrEOF : grrError;
    }
  } else if (N.GetRecordMode == grmCurrent) {
    // grmCurrent reads the current record only while its number is in range.
    Chosen = n >= 0 && n < FRecordCount;
    if (!Chosen) N.GetRecordResult = grrError;
  } else if (N.GetRecordMode == grmNext) {
    Chosen = n < FRecordCount - 1;
    if (Chosen) ++n;
    else N.GetRecordResult = grrEOF;
  } else {
    // Any mode not handled above steps back one record, giving BOF at record 0.
    Chosen = n > 0;
    if (Chosen) --n;
    else N.GetRecordResult = grrBOF;
  }
  if (Chosen) N.GetRecordResult = ReadRecord(n, N.RecordBuffer) ? grrOK : grrError;
  // The ID is set to n whatever the outcome, so a grmNext at the last record leaves it on that
  // record with EOF.
  N.RecordID = RecordIDOf(n);
}

// ---- record block ------------------------------------------------------------------------------------------

void TMdbTemporaryRecordManager::SaveToStream(TStream* Stream) {
  // Header: record size, record count, records per page, page size, records per block; then every
  // record in number order.
  const std::int32_t Size = RecordBufferSize;
  Put(Stream, &Size, 4, 11215);
  Put(Stream, &FRecordCount, 8, 11216);
  Put(Stream, &FRecordsPerPage, 4, 11208);
  Put(Stream, &FPageSize, 4, 11209);
  Put(Stream, &FAllocRecordsBy, 4, 11213);
  Int64 Left = FCachedRecordCount;
  for (const Byte* B : FBufferList) {
    if (Left <= 0) break;
    // A block followed by more records gets 11211, the last 11210: 2500 records of 1000 a block
    // write 1000, 1000 and 500.
    const bool Full = Left > FAllocRecordsBy;
    const Int64 n = Full ? FAllocRecordsBy : Left;
    Put(Stream, B, n * Size, Full ? 11211 : 11210);
    Left -= n;
  }
  if (FTempPageRecordCount == 0) return;
  // The spill file goes through in pieces, never whole into memory; then the tail not yet in it.
  const Int64 Bytes = FSpillFileRecordCount * Size;
  if (Bytes > 0) {
    const Int64 ChunkSize = std::min<Int64>(Bytes, 1 << 20);
    TMdbMemBlock Chunk(ChunkSize);
    SeekTo(FTempPageFile.get(), 0, 10129);
    for (Int64 Done = 0; Done < Bytes;) {
      const Int64 n = std::min(ChunkSize, Bytes - Done);
      Get(FTempPageFile.get(), Chunk.Get(), n, 10130);
      Put(Stream, Chunk.Get(), n, 11210);
      Done += n;
    }
  }
  const Int64 Tail = FTempPageRecordCount - FSpillFileRecordCount;
  if (Tail > 0) Put(Stream, FSpillTail.data(), Tail * Size, 11210);
}

void TMdbTemporaryRecordManager::LoadFromStream(TStream* Stream) {
  // The change is noted before reading, so even a failed load counts as one.
  NoteChange();
  std::int32_t Size = 0, PerPage = 0, PageSize = 0, PerBlock = 0;
  Int64 N = 0;
  Get(Stream, &Size, 4, 11217);
  Get(Stream, &N, 8, 11218);
  Get(Stream, &PerPage, 4, 11219);
  Get(Stream, &PageSize, 4, 11220);
  Get(Stream, &PerBlock, 4, 11224);
  // Records of another size would be read with the wrong layout; a block of no records never ends.
  if (Size != RecordBufferSize)
    throw EMdbException(EMdbInvalidRecordBlock11217, {Format(u"record size %d, the table's is %d", {Size, RecordBufferSize})});
  if (PerBlock <= 0) throw EMdbException(EMdbInvalidRecordBlock11224, {Format(u"%d records per block", {PerBlock})});
  const Int64 Left = std::max<Int64>(Stream->Size() - Stream->Position(), 0);
  // The count must fit the bytes left: 100 bytes of 30-byte records allow at most 3.
  if (N < 0 || N > kMdbTemporaryMaxRecordNo || N > Left / Size)
    throw EMdbException(EMdbInvalidRecordBlock11218, {Format(u"%d records of %d bytes, %d bytes left", {N, Size, Left})});

  // Built aside, swapped in only when the whole block was read.
  std::vector<Byte*> Blocks;
  std::unique_ptr<TMdbFileStream> SpillFile;
  String SpillFileName;
  // Frees what was built when a read fails. After the swaps below it holds only the emptied lists
  // and the spill file Empty closed, so on success it frees nothing.
  struct TRelease {
    std::vector<Byte*>& B;
    std::unique_ptr<TMdbFileStream>& File;
    String& Name;
    ~TRelease() {
      for (Byte* P : B) FreeBlock(P);
      RemoveSpillFile(File, Name);
    }
  } Release{Blocks, SpillFile, SpillFileName};
  Int64 Cached = 0, Spilled = 0;
  while (Cached < N) {
    const Int64 n = std::min<Int64>(PerBlock, N - Cached);
    // As in NewBlock, blocks stop short of the Int32 slot range; a failed allocation sends the
    // rest of the records to a spill file.
    void* B = Int64(Blocks.size() + 1) * PerBlock > INT32_MAX ? nullptr : AllocateBlock(Int64(PerBlock) * Size, Cached);
    if (B == nullptr) break;
    Blocks.reserve(Blocks.size() + 1);
    Blocks.push_back(static_cast<Byte*>(B));
    // A full block with more records after it reads with 11222, any other with 11221.
    Get(Stream, B, n * Size, n == PerBlock && N - Cached > PerBlock ? 11222 : 11221);
    Cached += n;
  }
  // The rest are copied in pieces of up to 1 MiB, all written to the file, so no tail is left.
  if (Cached < N) {
    Spilled = N - Cached;
    SpillFile = NewSpillFile(SpillFileName);
    const Int64 Bytes = Spilled * Size;
    const Int64 ChunkSize = std::min<Int64>(Bytes, 1 << 20);
    TMdbMemBlock Chunk(ChunkSize);
    for (Int64 Done = 0; Done < Bytes;) {
      const Int64 n = std::min(ChunkSize, Bytes - Done);
      Get(Stream, Chunk.Get(), n, 11221);
      Put(SpillFile.get(), Chunk.Get(), n, 12366);
      Done += n;
    }
  }
  Empty(-1);
  // The loaded records may come in blocks of another size.
  FreeBlocks(false);
  FBufferList.swap(Blocks);
  FTempPageFile.swap(SpillFile);
  FTempPageFileName.swap(SpillFileName);
  FSpillFileRecordCount = Spilled;
  FRecordCount = N;
  FRecordsPerPage = PerPage;
  FPageSize = PageSize;
  FAllocRecordsBy = PerBlock;
  // Both fit in Int32: the check at the allocation kept the blocks' slots within INT32_MAX.
  FCachedRecordCount = static_cast<std::int32_t>(Cached);
  FAllocatedRecordCount = static_cast<std::int32_t>(FBufferList.size()) * PerBlock;
  FTempPageRecordCount = Spilled;
}
