#include "engines/mdb/storage/MdbRecordManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include <sys/mman.h>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "engines/mdb/storage/MdbTableData.h"

namespace {

Int64 BytesLeft(TStream* Stream) { return std::max<Int64>(Stream->Size() - Stream->Position(), 0); }
Int64 BitmapBytes(Int64 Slots) { return (Slots + 7) / 8; }

[[noreturn]] void BadRecordBlock(int Code, const String& What) {
  throw EMdbException(Code, SMdbInvalidRecordBlock, {What});
}

// A memory-manager buffer freed unless released.
struct TStagedBuffer {
  Byte* Ptr = nullptr;
  ~TStagedBuffer() {
    if (Ptr) {
      try {
        MdbMemoryManager->FreeAndNilMem(Ptr);
      } catch (...) {
      }
    }
  }
  Byte* Release() { return std::exchange(Ptr, nullptr); }
};

void GrowBuffer(Byte*& Buffer, Int64 NewSize) {
  if (Buffer == nullptr) {
    Buffer = static_cast<Byte*>(MdbMemoryManager->AllocMem(NewSize));
    return;
  }
  void* p = Buffer;
  MdbMemoryManager->ReallocMemAndClearTail(p, NewSize);
  Buffer = static_cast<Byte*>(p);
}

// Asks for huge pages over a whole range of a table store, as it stands (advising only part of a
// mapping would split it, and a split mapping can no longer grow in place). A store fills its pages bit
// by bit: a fault per 4 KB page, tens of microseconds on a virtual machine, is what made the first fill
// of a young process cost several times a later one; a huge page takes one fault per 2 MB. A hint only.
void AdviseHuge(const sys::TPages& Pages) noexcept {
#ifdef MADV_HUGEPAGE
  if (Pages.Memory != nullptr) madvise(Pages.Memory, Pages.Size, MADV_HUGEPAGE);
#else
  (void)Pages;
#endif
}

// A table's slabs from this index on are a huge page each, so that a fresh one costs one fault, not 512;
// the first ones stay at kSlabSize, so that a small table's few values do not zero a whole huge page.
constexpr std::size_t kLargeSlabsFrom = 8;
constexpr Int64 kLargeSlabSize = 2 * 1024 * 1024;

// Pages the process hands out for a table store; fresh ones are advised huge.
sys::TPages TakeStorePages(std::size_t Size) {
  const sys::TPages Pages = sys::TakePages(Size);
  if (!Pages.Dirty) AdviseHuge(Pages);
  return Pages;
}

// The slot count the fixed growth steps give a record array of Allocated slots (of Size bytes, growing
// by AllocBy at first, 0: slot by slot) that is to take Slot.
Int64 NextAllocated(std::int32_t AllocBy, Int64 Size, Int64 Allocated, Int64 Slot) {
  Int64 NewCount;
  if (AllocBy > 0 && Allocated > 0) {
    const Int64 Needed = (Slot - Allocated + 1) * Size;
    const Int64 Step = CalcReallocDelta((Slot + 1) * Size);
    NewCount = Allocated + std::max(Step, Needed) / Size;
  } else if (AllocBy > 0) {
    NewCount = AllocBy;
  } else {
    NewCount = Slot + 1;
  }
  return std::max<Int64>(NewCount, Slot + 1);
}

void GiveBack(TMdbPagePool* Pool, const sys::TPages& Pages) noexcept {
  if (Pool) Pool->Return(Pages);
  else sys::ReturnPages(Pages);
}

}  // namespace

// ---- page pools -------------------------------------------------------------------------------------

sys::TPages TMdbPagePool::TakeAt(std::size_t Index) {
  const sys::TPages P = FRanges[Index];
  FRanges.erase(FRanges.begin() + static_cast<std::ptrdiff_t>(Index));
  FBytes -= P.Size;
  return P;
}

sys::TPages TMdbPagePool::TakeLargest(std::size_t Size) {
  {
    const std::lock_guard<std::mutex> Guard(FLock);
    std::size_t Best = FRanges.size();
    for (std::size_t i = FRanges.size(); i-- > 0;)
      if (FRanges[i].Size >= Size && (Best == FRanges.size() || FRanges[i].Size > FRanges[Best].Size)) Best = i;
    if (Best != FRanges.size()) return TakeAt(Best);
  }
  return TakeStorePages(Size);
}

sys::TPages TMdbPagePool::TakeExact(std::size_t Size) {
  const std::size_t Whole = sys::WholePages(Size);
  {
    const std::lock_guard<std::mutex> Guard(FLock);
    for (std::size_t i = FRanges.size(); i-- > 0;)
      if (FRanges[i].Size == Whole) return TakeAt(i);
  }
  return TakeStorePages(Whole);
}

void TMdbPagePool::Return(const sys::TPages& Pages) noexcept {
  if (Pages.Memory == nullptr) return;
  std::vector<sys::TPages> Evicted;
  bool Kept = false;
  if (Pages.Size <= FLimit) {
    const std::lock_guard<std::mutex> Guard(FLock);
    try {
      std::size_t Drop = 0;
      std::size_t Bytes = FBytes + Pages.Size;
      while (Bytes > FLimit) Bytes -= FRanges[Drop++].Size;
      Evicted.assign(FRanges.begin(), FRanges.begin() + static_cast<std::ptrdiff_t>(Drop));
      FRanges.push_back(Pages);
      FRanges.erase(FRanges.begin(), FRanges.begin() + static_cast<std::ptrdiff_t>(Drop));
      FBytes = Bytes;
      Kept = true;
    } catch (...) {
      Evicted.clear();
    }
  }
  for (const sys::TPages& E : Evicted) sys::ReturnPages(E);
  if (!Kept) sys::ReturnPages(Pages);
}

void TMdbPagePool::Prepare(std::size_t Size, std::size_t Count, bool Exact) {
  const std::size_t Whole = sys::WholePages(Size);
  if (Whole == 0 || Whole > FLimit) return;
  // More than the pool keeps would only push out what was just prepared.
  Count = std::min(Count, FLimit / Whole);
  std::size_t Kept = 0;
  {
    const std::lock_guard<std::mutex> Guard(FLock);
    for (const sys::TPages& P : FRanges) Kept += Exact ? P.Size == Whole : P.Size >= Whole;
  }
  for (; Kept < Count; ++Kept) {
    const sys::TPages Pages = TakeStorePages(Whole);
    if (Pages.Memory == nullptr) return;  // a hint only: the store faults its pages in as it fills
    sys::PopulatePages(Pages.Memory, Pages.Size);
    Return(Pages);
  }
}

std::size_t TMdbPagePool::Bytes() const {
  const std::lock_guard<std::mutex> Guard(FLock);
  return FBytes;
}

void TMdbPagePool::Release() noexcept {
  std::vector<sys::TPages> All;
  {
    const std::lock_guard<std::mutex> Guard(FLock);
    All.swap(FRanges);
    FBytes = 0;
  }
  for (const sys::TPages& P : All) sys::ReturnPages(P);
}

sys::TPages GrowPages(TMdbPagePool* Pool, const sys::TPages& Pages, std::size_t Size, std::size_t Keep) {
  if (Pages.Memory != nullptr && !Pages.Gathered) {
    const sys::TPages Grown = sys::ResizePages(Pages, Size);
    if (Grown.Memory != nullptr) {
      // The pages past the old end are fresh.
      AdviseHuge(Grown);
      return Grown;
    }
  }
  const sys::TPages Fresh = Pool ? Pool->TakeLargest(Size) : TakeStorePages(Size);
  if (Fresh.Memory == nullptr) return Fresh;
  if (Keep != 0) std::memcpy(Fresh.Memory, Pages.Memory, Keep);
  GiveBack(Pool, Pages);
  return Fresh;
}

TMdbPooledMemoryStream::~TMdbPooledMemoryStream() {
  FPool.Return(std::exchange(FPages, sys::TPages{}));
  SetPointer(nullptr, 0);  // the block went back to the pool: nothing is left for the base to free
}

void* TMdbPooledMemoryStream::Realloc(Int64& NewCapacity) {
  if (NewCapacity < 0) throw EMdbException(EMdbReallocMemError, {String(u"stream")});
  if (NewCapacity == 0) {
    FPool.Return(std::exchange(FPages, sys::TPages{}));
    return nullptr;
  }
  const auto Want = static_cast<std::size_t>(NewCapacity);
  if (Want > FPages.Size) {
    const sys::TPages Pages = FPages.Memory == nullptr ? FPool.TakeLargest(Want)
                                                       : GrowPages(&FPool, FPages, Want, static_cast<std::size_t>(Size()));
    if (Pages.Memory == nullptr) throw EMdbException(EMdbReallocMemError, {String(u"stream")});
    FPages = Pages;
  }
  NewCapacity = static_cast<Int64>(FPages.Size);
  return FPages.Memory;
}

// ---- BLOB blocks -------------------------------------------------------------------------------------

TMdbBlobHandleTable::~TMdbBlobHandleTable() { ClearLocked(); }

void TMdbBlobHandleTable::TEntries::AddSegment(std::size_t Count) {
  if (FSegmentCount == kMaxSegments) throw EMdbException(EMdbReallocMemError, {String(u"BLOB handle table")});
  if (FSegmentCount == 0) {
    // A table that starts empty takes the largest entry array its database was given back.
    const std::size_t Bytes = BytesFor(std::max<std::size_t>(Count, 1));
    const sys::TPages Pages = FPool ? FPool->TakeLargest(Bytes) : TakeStorePages(Bytes);
    if (Pages.Memory == nullptr) throw EMdbException(EMdbReallocMemError, {String(u"BLOB handle table")});
    FPages[0] = Pages;
    FFirst = Pages.Size / sizeof(TEntry);
    FShift = static_cast<unsigned>(std::bit_width(FFirst) - 1);
    FCapacity = FFirst;
    FSegments[0].store(static_cast<TEntry*>(Pages.Memory), std::memory_order_release);
    FSegmentCount = 1;
    return;
  }
  const std::size_t Entries = std::size_t{1} << (FShift + FSegmentCount - 1);
  // Exactly the segment's size: the largest ranges the pool keeps are for the first segments of refills.
  const std::size_t Bytes = Entries * sizeof(TEntry);
  const sys::TPages Pages = FPool ? FPool->TakeExact(Bytes) : TakeStorePages(Bytes);
  if (Pages.Memory == nullptr) throw EMdbException(EMdbReallocMemError, {String(u"BLOB handle table")});
  FPages[FSegmentCount] = Pages;
  FSegments[FSegmentCount].store(static_cast<TEntry*>(Pages.Memory), std::memory_order_release);
  ++FSegmentCount;
  FCapacity += Entries;
}

void TMdbBlobHandleTable::TEntries::reserve(std::size_t Count) {
  while (FCapacity < Count) AddSegment(Count - FCapacity);
}

std::size_t TMdbBlobHandleTable::TEntries::BytesFor(std::size_t Count) {
  // An empty table takes the largest range kept whole (AddSegment()), so this is all Count entries need.
  return sys::WholePages(Count * sizeof(TEntry));
}

void TMdbBlobHandleTable::TEntries::push_back(const TEntry& E) {
  const std::size_t n = FCount.load(std::memory_order_relaxed);
  if (n == FCapacity) reserve(n + 1);
  // Pages from the reserve hold what their last user left: every entry is written whole, then counted.
  *At(n) = E;
  FCount.store(n + 1, std::memory_order_release);
}

void TMdbBlobHandleTable::TEntries::clear() noexcept {
  for (std::size_t s = 0; s < FSegmentCount; ++s) {
    GiveBack(FPool, std::exchange(FPages[s], sys::TPages{}));
    FSegments[s].store(nullptr, std::memory_order_relaxed);
  }
  FSegmentCount = 0;
  FFirst = 0;
  FShift = 0;
  FCapacity = 0;
  FCount.store(0, std::memory_order_release);
}

std::uint32_t TMdbBlobHandleTable::NewHandle(const TEntry& Entry) {
  if (!FFreeHandles.empty()) {
    const std::uint32_t h = FFreeHandles.back();
    FFreeHandles.pop_back();
    FBlocks[h - 1] = Entry;
    ++FLive;
    return h;
  }
  if (FBlocks.size() >= UINT32_MAX - 1) throw EMdbException(EMdbInvalidRecordBlock30286, {String(u"no BLOB handle left")});
  FBlocks.push_back(Entry);
  ++FLive;
  return static_cast<std::uint32_t>(FBlocks.size());
}

std::uint32_t TMdbBlobHandleTable::Add(void* Block) {
  const std::lock_guard<std::mutex> Guard(FLock);
  return AddLocked(Block);
}

std::uint32_t TMdbBlobHandleTable::AddLocked(void* Block) {
  try {
    return NewHandle({Block, kOwnBuffer, 0});
  } catch (...) {
    void* p = Block;
    try {
      MdbMemoryManager->FreeAndNilMem(p);
    } catch (...) {
    }
    throw;
  }
}

void* TMdbBlobHandleTable::Carve(Int64 Size, std::uint32_t& Handle) {
  if (Size <= 0 || Size > kMaxCarvedBlock) {
    // The buffer is had before the lock: edits beside it wait only for the handle.
    void* Block = MdbMemoryManager->GetMem(Size);
    Handle = Add(Block);
    return Block;
  }
  const std::lock_guard<std::mutex> Guard(FLock);
  // Carved blocks keep the memory manager's 16-byte alignment: values are read straight out of them.
  const Int64 Step = (Size + 15) & ~Int64(15);
  if (FCurrentSlab == 0 ||
      FSlabs[FCurrentSlab - 1].Used + Step > static_cast<Int64>(FSlabs[FCurrentSlab - 1].Pages.Size)) {
    // The slab carved from so far stays while blocks of it live; a new one takes over.
    if (FCurrentSlab != 0 && FSlabs[FCurrentSlab - 1].Live == 0) ReleaseSlab(FSlabs[FCurrentSlab - 1]);
    FCurrentSlab = 0;
    std::size_t Free = 0;
    while (Free < FSlabs.size() && FSlabs[Free].Memory != nullptr) ++Free;
    if (Free == FSlabs.size()) FSlabs.emplace_back();
    TSlab& S = FSlabs[Free];
    const auto Bytes = static_cast<std::size_t>(Free >= kLargeSlabsFrom ? kLargeSlabSize : kSlabSize);
    S.Pages = FPages ? FPages->Slabs.TakeExact(Bytes) : TakeStorePages(Bytes);
    if (S.Pages.Memory == nullptr) throw EMdbException(EMdbReallocMemError, {String(u"BLOB slab")});
    S.Memory = static_cast<Byte*>(S.Pages.Memory);
    S.Used = 0;
    S.Live = 0;
    FCurrentSlab = static_cast<std::uint32_t>(Free + 1);
  }
  TSlab& S = FSlabs[FCurrentSlab - 1];
  Byte* Block = S.Memory + S.Used;
  Handle = NewHandle({Block, FCurrentSlab, static_cast<std::uint32_t>(Size)});
  S.Used += Step;
  ++S.Live;
  return Block;
}

void* TMdbBlobHandleTable::Get(std::uint32_t Handle) const {
  return Handle == 0 || Handle > FBlocks.size() ? nullptr : FBlocks[Handle - 1].Block;
}

Int64 TMdbBlobHandleTable::Size(std::uint32_t Handle) const {
  if (Handle == 0 || Handle > FBlocks.size()) return 0;
  const TEntry& E = FBlocks[Handle - 1];
  if (E.Block == nullptr) return 0;
  return E.Slab == kOwnBuffer ? MdbMemoryManager->GetMemoryBufferSize(E.Block) : Int64(E.Size);
}

std::size_t TMdbBlobHandleTable::LiveCount() const {
  const std::lock_guard<std::mutex> Guard(FLock);
  return FLive;
}

std::size_t TMdbBlobHandleTable::SlabCount() const {
  const std::lock_guard<std::mutex> Guard(FLock);
  return static_cast<std::size_t>(std::count_if(FSlabs.begin(), FSlabs.end(), [](const TSlab& S) { return S.Memory != nullptr; }));
}

void TMdbBlobHandleTable::SetDeferFrees(bool Value) {
  const std::lock_guard<std::mutex> Guard(FLock);
  FDeferFrees = Value;
}

bool TMdbBlobHandleTable::DeferFrees() const {
  const std::lock_guard<std::mutex> Guard(FLock);
  return FDeferFrees;
}

std::vector<std::uint32_t> TMdbBlobHandleTable::TakeDeferred() {
  const std::lock_guard<std::mutex> Guard(FLock);
  return std::exchange(FDeferred, {});
}

std::size_t TMdbBlobHandleTable::DeferredCount() const {
  const std::lock_guard<std::mutex> Guard(FLock);
  return FDeferred.size();
}

void TMdbBlobHandleTable::KeepDeferredFrom(std::size_t Mark) noexcept {
  const std::lock_guard<std::mutex> Guard(FLock);
  if (Mark < FDeferred.size()) FDeferred.resize(Mark);
}

void TMdbBlobHandleTable::ReleaseSlab(TSlab& Slab) noexcept {
  Slab.Memory = nullptr;
  Slab.Used = 0;
  Slab.Live = 0;
  GiveBack(FPages ? &FPages->Slabs : nullptr, std::exchange(Slab.Pages, sys::TPages{}));
}

void TMdbBlobHandleTable::FreeDeferredFrom(std::size_t Mark) noexcept {
  const std::lock_guard<std::mutex> Guard(FLock);
  const bool Defer = std::exchange(FDeferFrees, false);
  while (FDeferred.size() > Mark) {
    const std::uint32_t Handle = FDeferred.back();
    FDeferred.pop_back();
    FreeLocked(Handle);
  }
  FDeferFrees = Defer;
}

void TMdbBlobHandleTable::KeepDeferredNamed(std::size_t Mark, const std::vector<std::uint32_t>& Named) noexcept {
  const std::lock_guard<std::mutex> Guard(FLock);
  if (Mark >= FDeferred.size() || Named.empty()) return;
  const auto First = FDeferred.begin() + static_cast<std::ptrdiff_t>(Mark);
  FDeferred.erase(std::remove_if(First, FDeferred.end(),
                                 [&](std::uint32_t h) { return std::binary_search(Named.begin(), Named.end(), h); }),
                  FDeferred.end());
}

void TMdbBlobHandleTable::Free(std::uint32_t Handle) noexcept {
  const std::lock_guard<std::mutex> Guard(FLock);
  FreeLocked(Handle);
}

void TMdbBlobHandleTable::FreeLocked(std::uint32_t Handle) noexcept {
  if (Handle == 0 || Handle > FBlocks.size() || FBlocks[Handle - 1].Block == nullptr) return;
  if (FDeferFrees) {
    try {
      FDeferred.push_back(Handle);
      return;
    } catch (...) {
      // Without room to note it the block goes now, as it would without a transaction.
    }
  }
  const TEntry E = std::exchange(FBlocks[Handle - 1], TEntry{});
  if (E.Slab == kOwnBuffer) {
    void* p = E.Block;
    try {
      MdbMemoryManager->FreeAndNilMem(p);
    } catch (const Exception& Ex) {
      MdbStorageDiagnostic(Ex.Message());
    }
  } else {
    TSlab& S = FSlabs[E.Slab - 1];
    if (--S.Live == 0) {
      if (E.Slab != FCurrentSlab) ReleaseSlab(S);
      else S.Used = 0;  // the slab still carved from starts over
    }
  }
  try {
    FFreeHandles.push_back(Handle);
  } catch (...) {
    // The handle is simply not reused.
  }
  --FLive;
}

void TMdbBlobHandleTable::PrepareFor(std::size_t Values, Int64 Bytes, std::size_t Copies) {
  if (FPages == nullptr || Values == 0 || Copies == 0) return;
  const std::size_t Entries = TEntries::BytesFor(Values);
  std::size_t HeldEntries = 0;
  std::size_t HeldSmall = 0;
  std::size_t HeldLarge = 0;
  {
    const std::lock_guard<std::mutex> Guard(FLock);
    HeldEntries = FBlocks.HeldBytes();
    for (const TSlab& S : FSlabs) {
      HeldSmall += S.Memory != nullptr && S.Pages.Size == static_cast<std::size_t>(kSlabSize);
      HeldLarge += S.Memory != nullptr && S.Pages.Size == static_cast<std::size_t>(kLargeSlabSize);
    }
  }
  // The pools are prepared outside the lock: faulting pages in takes long, and edits carve meanwhile.
  FPages->Handles.Prepare(Entries, Copies - (HeldEntries >= Entries ? 1 : 0), false);
  if (Bytes <= 0 || Bytes > kMaxCarvedBlock) return;
  // Carve's slabs: kSlabSize ones first, then huge pages; blocks are carved at 16-byte steps and a slab
  // ends where the next block no longer fits.
  const auto Step = static_cast<std::size_t>((Bytes + 15) & ~Int64(15));
  std::size_t Small = 0;
  std::size_t Large = 0;
  for (std::size_t Left = Values; Left > 0;) {
    const bool IsLarge = Small >= kLargeSlabsFrom;
    const std::size_t PerSlab = static_cast<std::size_t>(IsLarge ? kLargeSlabSize : kSlabSize) / Step;
    Left -= std::min(Left, PerSlab);
    ++(IsLarge ? Large : Small);
  }
  const auto Missing = [&](std::size_t Need, std::size_t Held) { return Need * Copies - std::min(Need, Held); };
  FPages->Slabs.Prepare(static_cast<std::size_t>(kSlabSize), Missing(Small, HeldSmall), true);
  FPages->Slabs.Prepare(static_cast<std::size_t>(kLargeSlabSize), Missing(Large, HeldLarge), true);
}

void TMdbBlobHandleTable::Reserve(std::size_t Count) {
  const std::lock_guard<std::mutex> Guard(FLock);
  FBlocks.reserve(FBlocks.size() + Count);
}

void TMdbBlobHandleTable::Clear() noexcept {
  const std::lock_guard<std::mutex> Guard(FLock);
  ClearLocked();
}

bool TMdbBlobHandleTable::ClearIfAllNamed(std::size_t Named) noexcept {
  const std::lock_guard<std::mutex> Guard(FLock);
  if (FDeferFrees || !FDeferred.empty() || FLive != Named) return false;
  ClearLocked();
  return true;
}

void TMdbBlobHandleTable::ClearLocked() noexcept {
  // Every handle goes: the blocks are freed without noting their handles for reuse.
  FBlocks.ForEach([](TEntry& E) {
    if (E.Block == nullptr || E.Slab != kOwnBuffer) return;
    void* p = std::exchange(E.Block, nullptr);
    try {
      MdbMemoryManager->FreeAndNilMem(p);
    } catch (const Exception& Ex) {
      MdbStorageDiagnostic(Ex.Message());
    }
  });
  for (TSlab& S : FSlabs)
    if (S.Memory != nullptr) ReleaseSlab(S);
  FBlocks.clear();
  FFreeHandles.clear();
  FSlabs.clear();
  FCurrentSlab = 0;
  FLive = 0;
  FDeferred.clear();
}

std::uint32_t GetBlobHandle(const Byte* Record, std::int32_t MemoryOffset) {
  std::uint32_t h;
  std::memcpy(&h, Record + MemoryOffset, 4);
  return h;
}
void SetBlobHandle(Byte* Record, std::int32_t MemoryOffset, std::uint32_t Handle) {
  std::memcpy(Record + MemoryOffset, &Handle, 4);
  Record[MemoryOffset + 4] = 0;
  Record[MemoryOffset + 5] = 0;
}
std::uint16_t GetBlobMarker(const Byte* Record, std::int32_t MemoryOffset) {
  std::uint16_t m;
  std::memcpy(&m, Record + MemoryOffset + kBlobMarkerOffset, 2);
  return m;
}
void SetBlobMarker(Byte* Record, std::int32_t MemoryOffset, std::uint16_t Marker) {
  std::memcpy(Record + MemoryOffset + kBlobMarkerOffset, &Marker, 2);
}

void ClearBlobFieldInRecordBuffer(Byte* Record, const TMdbBlobFieldSlot& Field, TMdbBlobHandleTable& Blobs) {
  if (!IsRecordFieldNull(Record, Field.FieldNo)) Blobs.Free(GetBlobHandle(Record, Field.MemoryOffset));
  std::memset(Record + Field.MemoryOffset, 0, kBlobSlotSize);
  SetRecordFieldNull(Record, Field.FieldNo, true);
}

// ---- TMdbMemoryRecordManager ------------------------------------------------------------------------------

TMdbMemoryRecordManager::TMdbMemoryRecordManager(TMdbTableData* aTableData, std::int32_t aRecordBufferSize,
                                                 std::int32_t AllocRecordsBy)
    : TMdbBaseRecordManager(aRecordBufferSize),
      FPool(aTableData && aTableData->TablePages() ? &aTableData->TablePages()->Records : nullptr),
      FAllocRecordsBy(AllocRecordsBy) {
  if (aRecordBufferSize <= 0) throw EMdbException(EMdbInvalidRecordSize10011, {aRecordBufferSize});
  for (int b = 0; b < 256; ++b) {
    int Zeros = 0;
    for (int i = 0; i < 8; ++i) Zeros += ((b >> i) & 1) == 0;
    FBitsTable[b] = static_cast<Byte>(Zeros);
  }
}

TMdbMemoryRecordManager::~TMdbMemoryRecordManager() { FreeArrays(); }

void TMdbMemoryRecordManager::SetBlobFields(std::vector<TMdbBlobFieldSlot> Fields, TMdbBlobHandleTable* Blobs) {
  FBlobFields = std::move(Fields);
  LBlobs = Blobs;
}

void TMdbMemoryRecordManager::FreeArrays() noexcept {
  GiveBack(FPool, std::exchange(FRecordPages, sys::TPages{}));
  FRecordBuffer = nullptr;
  for (Byte** p : {&FDeleteFlagBuffer}) {
    if (*p == nullptr) continue;
    void* q = *p;
    *p = nullptr;
    try {
      MdbMemoryManager->FreeAndNilMem(q);
    } catch (const Exception& E) {
      MdbStorageDiagnostic(E.Message());
    }
  }
}

void TMdbMemoryRecordManager::PrepareForRows(Int64 Rows, std::size_t Copies) {
  if (FPool == nullptr || Rows <= 0 || Copies == 0) return;
  const Int64 Limit = std::min<Int64>(INT32_MAX, TMdbMemoryManager::kMaxBlockSize / RecordBufferSize);
  // The room a load asks for the slots a fill counts in fixed steps up to its last row (the slot count
  // it saves), which also holds that fill.
  Int64 Allocated = 0;
  while (Allocated < std::min(Rows, Limit)) Allocated = NextAllocated(FAllocRecordsBy, RecordBufferSize, Allocated, Allocated);
  const Int64 Slots = std::min(GrownReserve(Allocated), Limit);
  const std::size_t Bytes = sys::WholePages(static_cast<std::size_t>(Slots * RecordBufferSize));
  FPool->Prepare(Bytes, Copies - (FRecordPages.Size >= Bytes ? 1 : 0), false);
}

void TMdbMemoryRecordManager::Empty(std::int32_t) {
  NoteChange();
  FreeArrays();
  FAllocatedRecordCount = 0;
  FReservedRecordCount = 0;
  FRecordCount = 0;
  FFirstRecordID = 0;
  FLastRecordID = 0;
}

void TMdbMemoryRecordManager::SetDeleted(std::int32_t Slot, bool Deleted) {
  const Byte Mask = static_cast<Byte>(1u << (Slot & 7));
  Byte& b = FDeleteFlagBuffer[Slot >> 3];
  b = Deleted ? static_cast<Byte>(b | Mask) : static_cast<Byte>(b & ~Mask);
}

Int64 TMdbMemoryRecordManager::NextReserve(Int64 Reserved, Int64 Needed) const {
  const Int64 Size = RecordBufferSize;
  const Int64 Limit = std::min<Int64>(INT32_MAX, TMdbMemoryManager::kMaxBlockSize / Size);
  const Int64 Reserve = std::min(std::max(Needed, Reserved * 2), Limit);
  // The rest of the last page holds slots too.
  return std::min(Limit, static_cast<Int64>(sys::WholePages(static_cast<std::size_t>(Reserve * Size))) / Size);
}

Int64 TMdbMemoryRecordManager::GrownReserve(Int64 Slots) const {
  if (FAllocRecordsBy <= 0) return NextReserve(0, Slots);
  Int64 Reserve = NextReserve(0, FAllocRecordsBy);
  while (Reserve < Slots) {
    const Int64 Next = NextReserve(Reserve, Reserve + 1);
    if (Next <= Reserve) break;
    Reserve = Next;
  }
  return std::max(Reserve, Slots);
}

void TMdbMemoryRecordManager::Grow(std::int32_t Slot) {
  const Int64 Size = RecordBufferSize;
  const Int64 NewCount = NextAllocated(FAllocRecordsBy, Size, FAllocatedRecordCount, Slot);
  if (NewCount > INT32_MAX || NewCount * Size > TMdbMemoryManager::kMaxBlockSize)
    throw EMdbException(EMdbInvalidRecordBlock30015, {String(u"record array too large")});
  // The slot count follows the fixed growth steps (it is what the record block writes), but the
  // storage under it doubles at a time: with fixed steps alone every step would copy
  // the whole array, and appending n records would cost O(n^2 / step).
  if (NewCount > FReservedRecordCount) {
    Int64 Reserve = NextReserve(FReservedRecordCount, NewCount);
    // An empty table starts in the largest array its database was given back, whose pages are in
    // already; a full one grows in place, its pages moved rather than copied.
    const std::size_t Bytes = static_cast<std::size_t>(Reserve * Size);
    const sys::TPages Pages =
        FRecordBuffer == nullptr
            ? (FPool ? FPool->TakeLargest(Bytes) : TakeStorePages(Bytes))
            : GrowPages(FPool, FRecordPages, Bytes, static_cast<std::size_t>(Int64(FAllocatedRecordCount) * Size));
    if (Pages.Memory == nullptr) throw EMdbException(EMdbReallocMemError, {String(u"record array")});
    FRecordPages = Pages;
    FRecordBuffer = static_cast<Byte*>(Pages.Memory);
    Reserve = std::min<Int64>(Int64(Pages.Size) / Size, std::min<Int64>(INT32_MAX, TMdbMemoryManager::kMaxBlockSize / Size));
    FReservedRecordCount = static_cast<std::int32_t>(Reserve);
    // Bitmap bytes past the old reserve come zero-filled: every slot the count later takes in is free.
    GrowBuffer(FDeleteFlagBuffer, BitmapBytes(Reserve));
  }
  FAllocatedRecordCount = static_cast<std::int32_t>(NewCount);
}

bool TMdbMemoryRecordManager::AddRecord(const Byte* RecordBuffer, TMdbRecordID& RecordID, std::int32_t) {
  std::int32_t Slot;
  try {
    if (FRecordCount > 0 && FLastRecordID == INT32_MAX) return false;
    Slot = FRecordCount > 0 ? FLastRecordID + 1 : 0;
    if (Slot >= FAllocatedRecordCount) Grow(Slot);
    std::memcpy(SlotBuffer(Slot), RecordBuffer, static_cast<std::size_t>(RecordBufferSize));
  } catch (...) {
    return false;
  }
  RecordID.PageNo = Slot;
  RecordID.PageItemNo = 0;
  NoteChange();
  SetDeleted(Slot, false);
  if (FRecordCount == 0) {
    FFirstRecordID = FLastRecordID = Slot;
  } else {
    FFirstRecordID = std::min(FFirstRecordID, Slot);
    FLastRecordID = std::max(FLastRecordID, Slot);
  }
  ++FRecordCount;
  return true;
}

void TMdbMemoryRecordManager::RestoreRecord(std::int32_t Slot, const Byte* RecordBuffer) {
  if (Slot < 0 || (Slot < FAllocatedRecordCount && FRecordCount > 0 && Slot >= FFirstRecordID &&
                   Slot <= FLastRecordID && !IsSlotDeleted(Slot)))
    throw EMdbException(EMdbInvalidRecordNo10847, {Slot});
  if (Slot >= FAllocatedRecordCount) Grow(Slot);
  NoteChange();
  std::memcpy(SlotBuffer(Slot), RecordBuffer, static_cast<std::size_t>(RecordBufferSize));
  auto MarkFree = [&](std::int32_t From, std::int32_t To) {
    for (std::int32_t s = From; s < To; ++s) SetDeleted(s, true);
    if (From < To) FNoRecordsDeleted = false;
  };
  if (FRecordCount == 0) {
    MarkFree(0, Slot);
    FFirstRecordID = FLastRecordID = Slot;
  } else {
    if (Slot > FLastRecordID) {
      MarkFree(FLastRecordID + 1, Slot);
      FLastRecordID = Slot;
    }
    if (Slot < FFirstRecordID) {
      MarkFree(Slot + 1, FFirstRecordID);
      FFirstRecordID = Slot;
    }
  }
  SetDeleted(Slot, false);
  ++FRecordCount;
}

bool TMdbMemoryRecordManager::UpdateRecord(Byte* RecordBuffer, const TMdbRecordID& RecordID, std::int32_t) {
  const std::int32_t p = RecordID.PageNo;
  // A deleted slot is no record: rewriting its BLOBs would free handles that are no longer its own.
  if (FRecordCount == 0 || p < FFirstRecordID || p > FLastRecordID || IsSlotDeleted(p)) return false;
  NoteChange();
  try {
    RewriteBLOBValues(RecordBuffer, SlotBuffer(p));
    std::memcpy(SlotBuffer(p), RecordBuffer, static_cast<std::size_t>(RecordBufferSize));
  } catch (...) {
    return false;
  }
  return true;
}

bool TMdbMemoryRecordManager::DeleteRecord(TMdbRecordID& RecordID, std::int32_t SessionID) {
  RecordID.PageItemNo = 0;
  const std::int32_t p = RecordID.PageNo;
  if (FRecordCount == 0 || p < FFirstRecordID || p > FLastRecordID || IsSlotDeleted(p)) return false;
  NoteChange();
  --FRecordCount;
  if (FRecordCount > 0) {
    SetDeleted(p, true);
    if (p == FFirstRecordID) {
      std::int32_t q = p;
      if (NavigateFromRecord(grmNext, q) == grrOK) FFirstRecordID = q;
    }
    if (p == FLastRecordID) {
      std::int32_t q = p;
      if (NavigateFromRecord(grmPrior, q) == grrOK) FLastRecordID = q;
      RecordID.PageNo = FLastRecordID;
    }
  } else {
    Empty(SessionID);
  }
  FNoRecordsDeleted = false;
  return true;
}

bool TMdbMemoryRecordManager::IsRecordExists(const TMdbRecordID& RecordID, std::int32_t) const {
  const std::int32_t p = RecordID.PageNo;
  // Slots past the last record read as taken in the flags (a table emptied and grown again has them
  // zeroed): only those between the first and the last record can hold one.
  return FRecordCount > 0 && p >= FFirstRecordID && p <= FLastRecordID && !IsSlotDeleted(p);
}

TMdbGetRecordResult TMdbMemoryRecordManager::NavigateFromFirst(TMdbGetRecordMode Mode, std::int32_t& p) const {
  switch (Mode) {
    case grmNext:
      p = FFirstRecordID;
      return grrOK;
    case grmPrior:
      return grrBOF;
    default:
      return grrError;
  }
}

TMdbGetRecordResult TMdbMemoryRecordManager::NavigateFromLast(TMdbGetRecordMode Mode, std::int32_t& p) const {
  switch (Mode) {
    case grmNext:
      return grrEOF;
    case grmPrior:
      p = FLastRecordID;
      return grrOK;
    default:
      return grrError;
  }
}

TMdbGetRecordResult TMdbMemoryRecordManager::NavigateFromRecord(TMdbGetRecordMode Mode, std::int32_t& p) const {
  switch (Mode) {
    case grmCurrent:
      return p < FFirstRecordID || p > FLastRecordID || IsSlotDeleted(p) ? grrError : grrOK;
    case grmNext:
      if (p >= FAllocatedRecordCount - 1) return grrEOF;
      if (p < FFirstRecordID - 1) p = FFirstRecordID - 1;  // below the first record: its next is the first
      for (;;) {
        ++p;
        if (p > FLastRecordID || p >= FAllocatedRecordCount) return grrEOF;
        if (IsLive(p)) return grrOK;
      }
    case grmPrior:
      if (p < 1) return grrBOF;
      if (p > FLastRecordID + 1) p = FLastRecordID + 1;  // above the last record: its prior is the last
      for (;;) {
        --p;
        if (p < FFirstRecordID) return grrBOF;
        if (IsLive(p)) return grrOK;
      }
  }
  return grrError;
}

void TMdbMemoryRecordManager::GetRecordBuffer(TMdbNavigationInfo& Info) {
  if (FRecordCount == 0) {
    Info.GetRecordResult = grrEOF;
    return;
  }
  std::int32_t p = Info.RecordID.PageNo;
  if (Info.FirstPosition) {
    Info.GetRecordResult = NavigateFromFirst(Info.GetRecordMode, p);
    if (Info.GetRecordResult == grrOK) Info.FirstPosition = false;
  } else if (Info.LastPosition) {
    Info.GetRecordResult = NavigateFromLast(Info.GetRecordMode, p);
    if (Info.GetRecordResult == grrOK) Info.LastPosition = false;
  } else {
    Info.GetRecordResult = NavigateFromRecord(Info.GetRecordMode, p);
  }
  Info.RecordID.PageNo = p;
  Info.RecordID.PageItemNo = 0;
  if (Info.GetRecordResult == grrOK) {
    if (Info.RecordBuffer == nullptr) throw EMdbException(EMdbErrorRetrievingRecord);
    std::memcpy(Info.RecordBuffer, SlotBuffer(p), static_cast<std::size_t>(RecordBufferSize));
  }
}

Int64 TMdbMemoryRecordManager::GetApproximateRecNo(const TMdbRecordID& RecordID, std::int32_t) const {
  const std::int32_t p = RecordID.PageNo;
  if (FRecordCount == 0 || p < FFirstRecordID || p > FLastRecordID) return -1;
  if (FRecordCount == 1) return 1;
  const double v = double(p - FFirstRecordID) / double(FRecordCount) * double(FLastRecordID - FFirstRecordID);
  return static_cast<Int64>(std::nearbyint(v)) + 1;
}

void TMdbMemoryRecordManager::RewriteBLOBValues(Byte* Source, Byte* Dest) {
  if (FBlobFields.empty()) return;
  for (const auto& F : FBlobFields) {
    if (IsRecordFieldNull(Dest, F.FieldNo)) {
      SetBlobMarker(Source, F.MemoryOffset, kBlobNotModified);
    } else if (IsRecordFieldNull(Source, F.FieldNo) || GetBlobMarker(Source, F.MemoryOffset) == kBlobModified) {
      if (LBlobs) ClearBlobFieldInRecordBuffer(Dest, F, *LBlobs);
      SetBlobMarker(Source, F.MemoryOffset, kBlobNotModified);
    }
  }
}

Int64 TMdbMemoryRecordManager::GetRecordIDByRecNo(Int64 n) const {
  if (n < 0 || n >= FRecordCount) return -1;
  if (FNoRecordsDeleted) return n;
  Int64 k = 0;
  const Int64 Bytes = BitmapBytes(FAllocatedRecordCount);
  Int64 m = 0;
  while (m < Bytes && k + FBitsTable[FDeleteFlagBuffer[m]] <= n) {
    k += FBitsTable[FDeleteFlagBuffer[m]];
    ++m;
  }
  if (m * 8 >= FAllocatedRecordCount)
    throw EMdbException(EMdbInvalidBitNo10457, {m * 8, FAllocatedRecordCount});
  const int Bits = (m == Bytes - 1 && FAllocatedRecordCount % 8 != 0) ? FAllocatedRecordCount % 8 : 8;
  for (int b = 0; b < Bits; ++b) {
    if (((FDeleteFlagBuffer[m] >> b) & 1) == 0 && ++k > n) return m * 8 + b;
  }
  throw EMdbException(EMdbInvalidBitNo10457, {m * 8 + Bits, FAllocatedRecordCount});
}

Int64 TMdbMemoryRecordManager::GetRecNoByRecordID(Int64 p) const {
  if (p < 0 || p >= FAllocatedRecordCount) return -1;
  if (FNoRecordsDeleted) return p + 1;
  Int64 k = 0;
  const Int64 Whole = p / 8;
  for (Int64 m = 0; m < Whole; ++m) k += FBitsTable[FDeleteFlagBuffer[m]];
  for (int b = 0; b <= p % 8; ++b) k += ((FDeleteFlagBuffer[Whole] >> b) & 1) == 0;
  return k;
}

void TMdbMemoryRecordManager::SaveToStream(TStream* Stream) {
  WriteValueToStream(FAllocatedRecordCount, Stream, 10444);
  WriteBooleanToStream(FNoRecordsDeleted, Stream, 10445);
  WriteValueToStream(FFirstRecordID, Stream, 10446);
  WriteValueToStream(FLastRecordID, Stream, 10447);
  if (FAllocatedRecordCount > 0) WriteBufferToStream(FDeleteFlagBuffer, BitmapBytes(FAllocatedRecordCount), Stream, 10448);
}

void TMdbMemoryRecordManager::LoadFromStream(TStream* Stream) {
  NoteChange();
  const auto Slots = ReadValueFromStream<std::int32_t>(Stream, 10449);
  if (Slots < 0 || BitmapBytes(Slots) > BytesLeft(Stream) ||
      Int64(Slots) * RecordBufferSize > TMdbMemoryManager::kMaxBlockSize)
    BadRecordBlock(10449, Format(u"slot count %d", {Slots}));
  bool NoneDeleted = false;
  ReadBooleanFromStream(NoneDeleted, Stream, 10450);
  const auto First = ReadValueFromStream<std::int32_t>(Stream, 10451);
  const auto Last = ReadValueFromStream<std::int32_t>(Stream, 10452);
  if (Slots == 0 ? First != 0 : (First < 0 || First >= Slots)) BadRecordBlock(10451, Format(u"first slot %d", {First}));
  if (Slots == 0 ? Last != 0 : (Last < First || Last >= Slots)) BadRecordBlock(10452, Format(u"last slot %d", {Last}));
  TStagedBuffer Bitmap;
  sys::TPages Records;
  Int64 Reserve = 0;
  if (Slots > 0) {
    // The arrays get the room a table growing row by row to this many slots would have: a table
    // emptied and loaded again, or loaded beside the one it replaces, then takes back from the page
    // reserve the very ranges the other held, where a range cut to the slot count would split the
    // larger one the next filled table needs (and that table would fault its pages in afresh).
    // Pages past the slots are not touched until rows come. The bitmap's room past the stored bytes
    // is zero: every slot taken in later is free.
    Reserve = GrownReserve(Slots);
    // Read before the reserve's room is taken: a stream inflated as it is read only claims its size.
    std::vector<Byte> Stored;
    for (Int64 At = 0, n = BitmapBytes(Slots); At < n;) {
      const Int64 Piece = std::min<Int64>(n - At, Int64(1) << 20);
      Stored.resize(static_cast<std::size_t>(At + Piece));
      ReadBufferFromStream(Stored.data() + At, Piece, Stream, 10453);
      At += Piece;
    }
    Bitmap.Ptr = static_cast<Byte*>(MdbMemoryManager->AllocMem(BitmapBytes(Reserve)));
    std::memcpy(Bitmap.Ptr, Stored.data(), Stored.size());
    // A stored manager with slots holds records: its first and last slots are live, and without
    // deletions every slot up to the last is.
    auto Deleted = [&](std::int32_t s) { return (Bitmap.Ptr[s >> 3] >> (s & 7)) & 1; };
    if (Deleted(First) || Deleted(Last)) BadRecordBlock(10453, Format(u"first %d or last %d slot deleted", {First, Last}));
    if (NoneDeleted) {
      if (First != 0) BadRecordBlock(10450, Format(u"first slot %d without deletions", {First}));
      for (std::int32_t s = 0; s <= Last; ++s)
        if (Deleted(s)) BadRecordBlock(10450, Format(u"slot %d deleted without deletions", {s}));
    }
    const std::size_t Bytes = static_cast<std::size_t>(Reserve * RecordBufferSize);
    Records = FPool ? FPool->TakeLargest(Bytes) : TakeStorePages(Bytes);
    if (Records.Memory == nullptr) throw EMdbException(EMdbReallocMemError, {String(u"record array")});
    Reserve = std::min<Int64>(Int64(Records.Size) / RecordBufferSize,
                              std::min<Int64>(INT32_MAX, TMdbMemoryManager::kMaxBlockSize / RecordBufferSize));
    // The bitmap covers the whole room: slots past the stored ones are free.
    GrowBuffer(Bitmap.Ptr, BitmapBytes(Reserve));
  }
  FreeArrays();
  FRecordPages = Records;
  FRecordBuffer = static_cast<Byte*>(Records.Memory);
  FDeleteFlagBuffer = Bitmap.Release();
  FAllocatedRecordCount = Slots;
  FReservedRecordCount = static_cast<std::int32_t>(Reserve);
  FNoRecordsDeleted = NoneDeleted;
  FFirstRecordID = First;
  FLastRecordID = Last;
  FRecordCount = 0;
  FLoadingRecordInfo = {};
}

void TMdbMemoryRecordManager::AdvanceLoadingSlot(std::int32_t& RecordPos) {
  ++RecordPos;
  if (!FNoRecordsDeleted) {
    if (++FLoadingRecordInfo.BitNo > 7) {
      FLoadingRecordInfo.BitNo = 0;
      ++FLoadingRecordInfo.ByteNo;
      if (FLoadingRecordInfo.ByteNo > FAllocatedRecordCount / 8)
        throw EMdbException(EMdbInvalidRecordNo10454, {FLoadingRecordInfo.ByteNo});
    }
  }
  // Records beyond the last live slot would be invisible to navigation: the block is lying.
  if (RecordPos >= FAllocatedRecordCount || RecordPos > FLastRecordID)
    throw EMdbException(EMdbInvalidRecordNo10847, {FAllocatedRecordCount});
}

void TMdbMemoryRecordManager::AddLoadedRecord(const Byte* RecordBuffer, std::int32_t& RecordPos) {
  std::int32_t Pos = RecordPos;
  if (Pos == -1) {
    Pos = 0;
    FLoadingRecordInfo = {};
    if (FAllocatedRecordCount == 0) throw EMdbException(EMdbInvalidRecordNo10847, {FAllocatedRecordCount});
  } else {
    AdvanceLoadingSlot(Pos);
  }
  if (!FNoRecordsDeleted)
    while (IsSlotDeleted(Pos)) AdvanceLoadingSlot(Pos);
  NoteChange();
  std::memcpy(SlotBuffer(Pos), RecordBuffer, static_cast<std::size_t>(RecordBufferSize));
  RecordPos = Pos;
  ++FRecordCount;
}
