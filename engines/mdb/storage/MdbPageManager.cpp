/*
 * Implements the page stores declared in the header. The base class forwards cache calls and
 * batches page adds and removes. The memory store keeps one heap buffer per page number, and the
 * temporary store splits numbers between an inner memory store and a spill stream. A page gets its
 * number from DirectAddPage or InternalAddPage and its buffer from InitPage, and is then read and
 * written by number; the memory store lends pages its own buffers, so changes to those pages are
 * the stored bytes. Each store tracks live numbers in a bitmap plus a live count that every add
 * and remove keeps in step, and loading checks the whole block into staged storage before
 * replacing live state.
 */
#include "engines/mdb/storage/MdbPageManager.h"

#include <algorithm>
#include <cstring>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/storage/MdbCache.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Bytes from the current position to the end, never negative; loaders compare claimed counts
// against it before allocating anything.
Int64 BytesLeft(TStream* Stream) { return std::max<Int64>(Stream->Size() - Stream->Position(), 0); }

// Raises the invalid-block error with the failing field's read code and a text naming the bad
// value; it never returns, so a failed check needs no code after it.
[[noreturn]] void BadBlock(int Code, const String& What) {
  throw EMdbException(Code, SMdbInvalidPageManagerBlock, {What});
}

// Page buffers read from a stream before they replace a manager's own; freed unless released.
struct TStagedBuffers {
  // After a successful load this holds the manager's old vector, which FreeBuffers already
  // emptied, so nothing is freed twice.
  std::vector<Byte*> Items;
  ~TStagedBuffers() {
    for (Byte*& p : Items)
      if (p) {
        // Errors from freeing are swallowed: this destructor runs while a failed load unwinds,
        // where a second exception would terminate.
        try {
          MdbMemoryManager->FreeAndNilMem(p);
        } catch (...) {
        }
      }
  }
};

// Index of the first clear bit, or -1; whole bytes of set bits are skipped at once.
// The first clear bit at From or after it; -1 when there is none.
std::int32_t FirstClearBit(const TMdbBitsArray& Map, std::int32_t From) {
  const Byte* Bits = Map.Bits();
  const std::int32_t N = Map.Size();
  // The scan starts at the whole byte holding From, so From=10 also tests bits 8 and 9; callers
  // keep every number below From allocated, so those bits are set.
  for (std::int32_t Byte_ = std::max(From, 0) / 8; Byte_ * 8 < N; ++Byte_) {
    if (Bits[Byte_] == 0xFF) continue;
    for (std::int32_t b = 0; b < 8; ++b) {
      const std::int32_t n = Byte_ * 8 + b;
      // The last byte may reach past Size: with N=20, bits 16 to 19 of byte 2 are tested and the
      // scan stops at 20.
      if (n >= N) return -1;
      if (((Bits[Byte_] >> b) & 1) == 0) return n;
    }
  }
  return -1;
}

String CorruptedPageText(const TMdbPageManager* M) {
  // The low 32 bits of the manager's address as 8 hex digits, so messages from different managers
  // can be told apart.
  return IntToHex(static_cast<Int64>(reinterpret_cast<std::uintptr_t>(M) & 0xFFFFFFFFu), 8);
}

}  // namespace

// ---- TMdbPageManager ---------------------------------------------------------------------------------

TMdbPageManager::TMdbPageManager() : FCache(std::make_unique<TMdbDatabaseCache>(this)) {}
TMdbPageManager::~TMdbPageManager() = default;

void TMdbPageManager::ApplyChanges(std::uint32_t State1, TMdbDBStateType StateType2, std::uint32_t State2) {
  FCache->ApplyChanges(State1, StateType2, State2);
}
void TMdbPageManager::ClearCache() { FCache->ClearAllSharedPages(); }

void TMdbPageManager::DirectAddPages(TMdbPageArray* Pages, std::int32_t Count) {
  // One scratch page serves every add; setting the number to -1 clears the number left by the
  // previous iteration.
  TMdbPage Scratch(this, nullptr);
  for (std::int32_t i = 0; i < Count; ++i) {
    Scratch.SetPageNo(-1);
    InternalAddPage(&Scratch);
    Pages->Insert(Scratch.PageNo(), false);
  }
  Scratch.FreeAndNilPageBuffer();
}

void TMdbPageManager::DirectRemovePages(TMdbPageArray* Pages, std::int32_t Count) {
  const std::int32_t N = Pages->Count();
  // Releases the last Count numbers of the array, walking from the end; Count <= 0 or Count >= N
  // releases all. With N=5 and Count=2, Stop is 3 and items 4 and 3 go. The numbers stay in the
  // array.
  const std::int32_t Stop = Count <= 0 ? 0 : std::max(N - Count, 0);
  for (std::int32_t i = N - 1; i >= Stop; --i) InternalRemovePage(Pages->GetItem(i));
}

void TMdbPageManager::DirectReadPage(TMdbPage* aPage) {
  // The checks sit here so that each Internal read or write can assume a page with a buffer.
  if (aPage == nullptr) throw EMdbException(EMdbNilPointer11868);
  if (aPage->PageBuffer() == nullptr) throw EMdbException(EMdbNilPointer11869);
  InternalReadPage(aPage);
}

void TMdbPageManager::DirectWritePage(TMdbPage* aPage) {
  if (aPage == nullptr) throw EMdbException(EMdbNilPointer11870);
  if (aPage->PageBuffer() == nullptr) throw EMdbException(EMdbNilPointer11871);
  InternalWritePage(aPage);
}

// ---- TMdbMemoryPageManager -----------------------------------------------------------------------------

TMdbMemoryPageManager::TMdbMemoryPageManager()
    : FThreadSync(std::make_unique<TMdbQueuedReadWriteThreadSync>(this, "TMdbMemoryPageManager")) {
  // Memory pages have no header, so all 4,096 bytes are data.
  FPageSize = static_cast<std::uint16_t>(kMemoryPageSize);
  FPageHeaderSize = 0;
  FPageDataSize = FPageSize;
}

TMdbMemoryPageManager::~TMdbMemoryPageManager() {
  FCache.reset();
  // Buffers are freed before the live-count check, so a manager with live pages still releases its
  // memory and only reports the count.
  FreeBuffers();
  if (FPageCount > 0) MdbStorageDiagnostic(String(SMdbIndexPagesNotReleased) + u" (20023)");
}

void TMdbMemoryPageManager::FreeBuffers() noexcept {
  // An error freeing one buffer is reported and the loop goes on, which keeps the method noexcept
  // for destructors and Discard.
  for (Byte*& p : FDataPtrs)
    if (p) {
      try {
        MdbMemoryManager->FreeAndNilMem(p);
      } catch (const Exception& E) {
        MdbStorageDiagnostic(E.Message());
      }
    }
  FDataPtrs.clear();
}

void TMdbMemoryPageManager::CheckAllPagesReleased() const {
  if (FPageCount > 0) throw EMdbException(EMdbIndexPagesNotReleased20023);
}

Byte* TMdbMemoryPageManager::StoredPage(std::int32_t PageNo) const {
  // The bound is the buffer vector, not the bitmap, so a free slot still has bytes and is
  // returned.
  if (PageNo < 0 || static_cast<std::size_t>(PageNo) >= FDataPtrs.size())
    throw ERangeError(Format(u"Page number %d outside the %d stored pages", {PageNo, Int64(FDataPtrs.size())}));
  return FDataPtrs[static_cast<std::size_t>(PageNo)];
}

std::int32_t TMdbMemoryPageManager::DirectAddPage() {
  TMdbLockGuard G(*FThreadSync, true);
  std::int32_t n = FirstClearBit(FAllocatedPageMap, FFreeSearchFrom);
  if (n < 0) {
    // When the map has no free bit, the number after the highest one is used: with 50 slots all
    // live and last 49, n is 50 and the map grows by FAllocateBy to 100 slots.
    n = FAllocatedPageCount > 0 ? FLastAllocatedPageNo + 1 : 0;
    if (n >= FAllocatedPageCount) {
      FAllocatedPageMap.SetSize(FAllocatedPageCount + FAllocateBy);
      FAllocatedPageCount += FAllocateBy;
    }
  }
  if (n < FPageCount && FAllocatedPageMap.GetBit(n)) throw EMdbException(EMdbNotReleasedPageAllocated20037);
  // Buffers first: a failed allocation leaves the counts as they were.
  if (static_cast<std::size_t>(n) >= FDataPtrs.size()) {
    // The new length covers one growth step and number n: 50 buffers and n=50 give 100 buffers,
    // each one an FPageSize allocation.
    const std::size_t NewLen = std::max(FDataPtrs.size() + static_cast<std::size_t>(FAllocateBy), static_cast<std::size_t>(n) + 1);
    // The room grows by halves: growing it by the slots just added would copy every slot's pointer
    // again each time, more the larger the store.
    if (FDataPtrs.capacity() < NewLen) FDataPtrs.reserve(std::max(NewLen, FDataPtrs.capacity() + FDataPtrs.capacity() / 2));
    while (FDataPtrs.size() < NewLen) FDataPtrs.push_back(static_cast<Byte*>(MdbMemoryManager->AllocMem(FPageSize)));
  }
  ++FPageCount;
  FAllocatedPageMap.SetBit(n, true);
  FLastAllocatedPageNo = std::max(FLastAllocatedPageNo, n);
  // Numbers are taken lowest first: everything below n was allocated already.
  FFreeSearchFrom = n + 1;
  return n;
}

void TMdbMemoryPageManager::InitPage(TMdbPage* aPage) {
  // A read lock is enough, since this only looks up an existing buffer.
  TMdbLockGuard G(*FThreadSync, false);
  Byte* Stored = StoredPage(aPage->PageNo());
  // The page borrows the store's buffer and is marked as not owning it, so its changes are the
  // stored bytes without any write.
  aPage->SetOwnBuffer(false);
  aPage->SetPageBuffer(Stored);
}

void TMdbMemoryPageManager::InternalAddPage(TMdbPage* aPage) {
  aPage->SetPageNo(DirectAddPage());
  // Whatever buffer the page held is dropped before the page is pointed at its slot.
  aPage->FreeAndNilPageBuffer();
  InitPage(aPage);
}

void TMdbMemoryPageManager::InternalRemovePage(std::int32_t PageNo) {
  TMdbLockGuard G(*FThreadSync, true);
  // A number that is not allocated changes nothing: counting it would make the live count lie.
  if (PageNo < 0 || PageNo >= FAllocatedPageMap.Size() || !FAllocatedPageMap.GetBit(PageNo)) return;
  // The slot's buffer stays in FDataPtrs for reuse; only the bit and the count change, and
  // lowering the search start lets the lowest free number be found again.
  --FPageCount;
  FAllocatedPageMap.SetBit(PageNo, false);
  FFreeSearchFrom = std::min(FFreeSearchFrom, PageNo);
}

void TMdbMemoryPageManager::InternalReadPage(TMdbPage* aPage) {
  const std::int32_t n = aPage->PageNo();
  if (n < 0 || n >= FAllocatedPageMap.Size() || !FAllocatedPageMap.GetBit(n))
    throw EMdbException(EMdbNotReleasedPageAllocated10392);
  // Nothing is copied: the page is pointed at the stored bytes again and any buffer it held is
  // dropped.
  aPage->FreeAndNilPageBuffer();
  InitPage(aPage);
}

void TMdbMemoryPageManager::CheckPageWritable(const TMdbPage* aPage) const {
  if (aPage == nullptr) throw EMdbException(EMdbNilPointer12294);
  // Checks run in order (nil, corrupted header, then allocation), each with its own code.
  if (aPage->IsHeaderCorrupted())
    throw EMdbException(EMdbCannotWriteCorruptedPage12295,
                        {aPage->PageNo(), static_cast<int>(aPage->FStateType), ClassName(), CorruptedPageText(this)});
  const std::int32_t n = aPage->PageNo();
  if (n < 0 || n >= FAllocatedPageMap.Size() || !FAllocatedPageMap.GetBit(n))
    throw EMdbException(EMdbNotReleasedPageAllocated10393);
}

void TMdbMemoryPageManager::InternalWritePage(TMdbPage* aPage) {
  CheckPageWritable(aPage);
  const std::int32_t n = aPage->PageNo();
  TMdbLockGuard G(*FThreadSync, false);
  Byte* Stored = StoredPage(n);
  // A page set up by InitPage already holds the stored buffer, so only a page with a buffer of its
  // own is copied in.
  if (aPage->OwnBuffer() && aPage->PageBuffer() != Stored)
    std::memcpy(Stored, aPage->PageBuffer(), static_cast<std::size_t>(FPageSize));
}

void TMdbMemoryPageManager::SaveToStream(TStream* Stream) {
  TMdbLockGuard G(*FThreadSync, false);
  // The field order must match what LoadFromStream reads.
  WriteValueToStream(FAllocatedPageCount, Stream, 10362);
  WriteValueToStream(FLastAllocatedPageNo, Stream, 10363);
  WriteValueToStream(FAllocateBy, Stream, 10364);
  WriteValueToStream(FPageSize, Stream, 10365);
  WriteValueToStream(FPageHeaderSize, Stream, 10366);
  WriteValueToStream(FPageCount, Stream, 10367);
  FAllocatedPageMap.SaveToStream(Stream);
  // Every slot up to the slot count is written, free ones included, so each number keeps its place
  // on load.
  for (std::int32_t i = 0; i < FAllocatedPageCount; ++i) WriteBufferToStream(StoredPage(i), FPageSize, Stream, 10368);
}

void TMdbMemoryPageManager::LoadFromStream(TStream* Stream) {
  const auto Slots = ReadValueFromStream<std::int32_t>(Stream, 10369);
  // For example, 3 slots need 12,288 page bytes left before the later fields are trusted.
  if (Slots < 0 || Int64(Slots) * FPageSize > BytesLeft(Stream)) BadBlock(10369, Format(u"slot count %d", {Slots}));
  const auto Last = ReadValueFromStream<std::int32_t>(Stream, 10370);
  // An empty store must record 0 as its last number; otherwise the last number must be an existing
  // slot.
  if (Last < 0 || (Slots == 0 ? Last != 0 : Last >= Slots)) BadBlock(10370, Format(u"last page number %d", {Last}));
  const auto AllocateBy = ReadValueFromStream<std::int32_t>(Stream, 10371);
  if (AllocateBy <= 0 || AllocateBy > 1 << 20) BadBlock(10371, Format(u"growth step %d", {AllocateBy}));
  const auto PageSize = ReadValueFromStream<std::uint16_t>(Stream, 10372);
  // The page size must equal this manager's, because every stored buffer is allocated at
  // FPageSize.
  if (PageSize != FPageSize) BadBlock(10372, Format(u"page size %d", {int(PageSize)}));
  const auto HeaderSize = ReadValueFromStream<std::uint16_t>(Stream, 10373);
  if (HeaderSize != 0) BadBlock(10373, Format(u"page header size %d", {int(HeaderSize)}));
  const auto Count = ReadValueFromStream<std::int32_t>(Stream, 10374);
  if (Count < 0 || Count > Slots) BadBlock(10374, Format(u"page count %d of %d slots", {Count, Slots}));
  TMdbBitsArray Map;
  Map.LoadFromStream(Stream);
  if (Map.Size() != Slots) BadBlock(10401, Format(u"%d bits for %d slots", {Map.Size(), Slots}));
  if (Map.NonZeroBitCount() != Count) BadBlock(10426, Format(u"%d set bits for %d pages", {Map.NonZeroBitCount(), Count}));
  // The next number after a full map is the highest one plus one: it must not be a live page.
  for (std::int32_t n = Slots - 1; n > Last; --n)
    if (Map.GetBit(n)) BadBlock(10370, Format(u"page %d above the last page number %d", {n, Last}));
  if (Int64(Slots) * FPageSize > BytesLeft(Stream)) BadBlock(10375, Format(u"%d pages beyond the stream's end", {Slots}));
  // Pages go into staged buffers first; if a read throws, the staged destructor frees them and the
  // manager is untouched.
  TStagedBuffers Staged;
  Staged.Items.reserve(static_cast<std::size_t>(Slots));
  for (std::int32_t i = 0; i < Slots; ++i) {
    Staged.Items.push_back(static_cast<Byte*>(MdbMemoryManager->GetMem(FPageSize)));
    ReadBufferFromStream(Staged.Items.back(), FPageSize, Stream, 10375);
  }
  // The write lock covers only the replacement, after all reading is done.
  TMdbLockGuard G(*FThreadSync, true);
  FreeBuffers();
  FDataPtrs.swap(Staged.Items);
  // TMdbBitsArray has no public swap: rebuild ours from the staged one.
  FAllocatedPageMap.SetSize(0);
  FAllocatedPageMap.SetSize(Slots);
  for (std::int32_t n = 0; n < Slots; ++n)
    if (Map.GetBit(n)) FAllocatedPageMap.SetBit(n, true);
  // The loaded map may have holes anywhere, so the search for a free number restarts at 0.
  FFreeSearchFrom = 0;
  FAllocatedPageCount = Slots;
  FLastAllocatedPageNo = Last;
  FAllocateBy = AllocateBy;
  FPageCount = Count;
}

// ---- TMdbTemporaryPageManager ----------------------------------------------------------------------------

TMdbTemporaryPageManager::TMdbTemporaryPageManager(std::int32_t MaxMemoryPageCount)
    : FMaxMemoryPageCount(MaxMemoryPageCount < 0 ? TempMemoryPageLimit : MaxMemoryPageCount),
      FMemoryPageManager(std::make_unique<TMdbMemoryPageManager>()) {
  FPageSize = static_cast<std::uint16_t>(kTemporaryPageSize);
  FPageHeaderSize = 0;
  FPageDataSize = FPageSize;
}

TMdbTemporaryPageManager::~TMdbTemporaryPageManager() {
  FCache.reset();
  // The inner memory store is destroyed after this body and makes its own report if its pages are
  // live.
  if (FPageCount > 0) MdbStorageDiagnostic(String(SMdbIndexPagesNotReleased) + u" (20036)");
}

void TMdbTemporaryPageManager::CheckAllPagesReleased() const {
  if (FPageCount > 0) throw EMdbException(EMdbIndexPagesNotReleased20036);
}

void TMdbTemporaryPageManager::EnsureSpillStream() {
  // The stream is created on the first spilled page only, so a store that stays under its limit
  // never makes one.
  if (!FTempPageFile) FTempPageFile = std::make_unique<TMdbTemporaryStream>();
}

std::int32_t TMdbTemporaryPageManager::AllocateNumber(TMdbPage* aPage) {
  std::int32_t n;
  // This test uses the high-water count, which never drops: once it reaches the limit, every new
  // number is spilled even if numbers below the limit were freed.
  if (FAllocatedPageCount < FMaxMemoryPageCount) {
    if (aPage) {
      FMemoryPageManager->InternalAddPage(aPage);
      n = aPage->PageNo();
    } else {
      n = FMemoryPageManager->DirectAddPage();
    }
    // The outer map grows to cover the inner store's number; a reused lower number leaves its size
    // alone.
    if (n >= FAllocatedPageCount) {
      FAllocatedPageMap.SetSize(n + 1);
      FAllocatedPageCount = n + 1;
    }
  } else {
    EnsureSpillStream();
    // A spilled number is always the next one after the highest: with a limit of 2 and numbers 0
    // and 1 taken, n is 2, at spill offset (2-2) x 4096 = 0.
    n = FAllocatedPageCount;
    FAllocatedPageMap.SetSize(n + 1);
    FAllocatedPageCount = n + 1;
    if (aPage) {
      aPage->SetPageNo(n);
      // A spilled page needs a buffer of its own, because there is no stored buffer to borrow.
      if (!aPage->OwnBuffer() || aPage->PageBuffer() == nullptr) {
        aPage->FreeAndNilPageBuffer();
        aPage->AllocPageBuffer();
      }
    }
  }
  FAllocatedPageMap.SetBit(n, true);
  ++FPageCount;
  return n;
}

std::int32_t TMdbTemporaryPageManager::DirectAddPage() { return AllocateNumber(nullptr); }
void TMdbTemporaryPageManager::InternalAddPage(TMdbPage* aPage) { AllocateNumber(aPage); }

void TMdbTemporaryPageManager::InitPage(TMdbPage* aPage) {
  // Numbers below the limit borrow inner buffers; others get a fresh buffer of their own, which
  // InternalReadPage fills.
  if (aPage->PageNo() < FMaxMemoryPageCount) {
    FMemoryPageManager->InitPage(aPage);
    return;
  }
  aPage->FreeAndNilPageBuffer();
  aPage->AllocPageBuffer();
}

void TMdbTemporaryPageManager::InternalRemovePage(std::int32_t PageNo) {
  if (PageNo < 0 || PageNo >= FAllocatedPageMap.Size() || !FAllocatedPageMap.GetBit(PageNo)) return;
  --FPageCount;
  FAllocatedPageMap.SetBit(PageNo, false);
  // Spilled bytes stay in the stream; only numbers below the limit are also released in the inner
  // store.
  if (PageNo < FMaxMemoryPageCount) FMemoryPageManager->InternalRemovePage(PageNo);
}

void TMdbTemporaryPageManager::InternalReadPage(TMdbPage* aPage) {
  const std::int32_t n = aPage->PageNo();
  if (n < 0 || n >= FAllocatedPageMap.Size() || !FAllocatedPageMap.GetBit(n))
    throw EMdbException(EMdbNotReleasedPageAllocated10396);
  if (n < FMaxMemoryPageCount) {
    FMemoryPageManager->InternalReadPage(aPage);
    return;
  }
  if (!aPage->OwnBuffer() || aPage->PageBuffer() == nullptr) {
    aPage->FreeAndNilPageBuffer();
    aPage->AllocPageBuffer();
  }
  // With no stream nothing was ever spilled, so the number can hold no data; it raises the same
  // code.
  if (!FTempPageFile) throw EMdbException(EMdbNotReleasedPageAllocated10396);
  // Spilled page n sits at (n - limit) x page size: with limit 100 and n 103 the offset is 12,288.
  FTempPageFile->SetPosition(SpillPosition(n));
  ReadBufferFromStream(aPage->PageBuffer(), FPageSize, FTempPageFile.get(), 10396);
}

void TMdbTemporaryPageManager::CheckPageWritable(const TMdbPage* aPage) const {
  if (aPage == nullptr) throw EMdbException(EMdbNilPointer12292);
  if (aPage->IsHeaderCorrupted())
    throw EMdbException(EMdbCannotWriteCorruptedPage12293,
                        {aPage->PageNo(), static_cast<int>(aPage->FStateType), ClassName(), CorruptedPageText(this)});
  const std::int32_t n = aPage->PageNo();
  if (n < 0 || n >= FAllocatedPageMap.Size() || !FAllocatedPageMap.GetBit(n))
    throw EMdbException(EMdbNotReleasedPageAllocated10397);
  // Memory numbers are also checked by the inner store, so its rules apply before a commit writes
  // anything.
  if (n < FMaxMemoryPageCount) FMemoryPageManager->CheckPageWritable(aPage);
}

void TMdbTemporaryPageManager::InternalWritePage(TMdbPage* aPage) {
  CheckPageWritable(aPage);
  const std::int32_t n = aPage->PageNo();
  if (n < FMaxMemoryPageCount) {
    FMemoryPageManager->InternalWritePage(aPage);
    return;
  }
  EnsureSpillStream();
  FTempPageFile->SetPosition(SpillPosition(n));
  WriteBufferToStream(aPage->PageBuffer(), FPageSize, FTempPageFile.get(), 10397);
}

void TMdbTemporaryPageManager::SaveToStream(TStream* Stream) {
  FMemoryPageManager->SaveToStream(Stream);
  FAllocatedPageMap.SaveToStream(Stream);
  WriteValueToStream(FAllocatedPageCount, Stream, 11196);
  WriteValueToStream(FMaxMemoryPageCount, Stream, 11197);
  WriteValueToStream(FPageSize, Stream, 11198);
  WriteValueToStream(FPageHeaderSize, Stream, 11199);
  WriteValueToStream(FPageCount, Stream, 11200);
  // Without a stream, size 0 is written and no spill bytes follow.
  const Int64 S = FTempPageFile ? FTempPageFile->Size() : 0;
  WriteValueToStream(S, Stream, 11201);
  if (S > 0) {
    TMdbMemBlock Buf(kTemporaryPageSize);
    FTempPageFile->SetPosition(0);
    // The spill is copied through one page-sized buffer; the last chunk may be shorter.
    for (Int64 Done = 0; Done < S;) {
      const Int64 Chunk = std::min<Int64>(kTemporaryPageSize, S - Done);
      ReadBufferFromStream(Buf.Get(), Chunk, FTempPageFile.get(), 11201);
      WriteBufferToStream(Buf.Get(), Chunk, Stream, 11201);
      Done += Chunk;
    }
  }
}

void TMdbTemporaryPageManager::LoadFromStream(TStream* Stream) {
  // The block is loaded into a fresh inner store, so the current one stays untouched until every
  // check passes.
  auto Inner = std::make_unique<TMdbMemoryPageManager>();
  // Whatever inner manager is left here at the end holds pages nobody uses: a load that failed after
  // the inner pages were read, or the manager they replaced.
  struct TDiscard {
    std::unique_ptr<TMdbMemoryPageManager>& M;
    ~TDiscard() {
      // On failure this holds the new inner store; after the swap it holds the replaced one.
      // Either way its pages are dropped without a not-released report.
      if (M) M->Discard();
    }
  } DiscardLeft{Inner};
  Inner->LoadFromStream(Stream);
  TMdbBitsArray Map;
  Map.LoadFromStream(Stream);
  const auto Allocated = ReadValueFromStream<std::int32_t>(Stream, 11202);
  if (Allocated != Map.Size()) BadBlock(11202, Format(u"allocated count %d for %d bits", {Allocated, Map.Size()}));
  const auto Limit = ReadValueFromStream<std::int32_t>(Stream, 11203);
  if (Limit < 0) BadBlock(11203, Format(u"memory limit %d", {Limit}));
  const auto PageSize = ReadValueFromStream<std::uint16_t>(Stream, 11204);
  if (PageSize != FPageSize) BadBlock(11204, Format(u"page size %d", {int(PageSize)}));
  const auto HeaderSize = ReadValueFromStream<std::uint16_t>(Stream, 11205);
  if (HeaderSize != 0) BadBlock(11205, Format(u"page header size %d", {int(HeaderSize)}));
  const auto Count = ReadValueFromStream<std::int32_t>(Stream, 11206);
  if (Count != Map.NonZeroBitCount()) BadBlock(11206, Format(u"page count %d for %d set bits", {Count, Map.NonZeroBitCount()}));
  // Numbers below the limit are the inner manager's: both maps must agree on them.
  std::int32_t InnerLive = 0;
  // Only numbers below both the limit and the allocated count belong to the inner store; the live
  // count of the inner store must match the set bits found here.
  for (std::int32_t n = 0; n < std::min(Limit, Allocated); ++n) {
    const bool Outer = Map.GetBit(n);
    const bool InnerBit = n < Inner->AllocatedPageMap().Size() && Inner->AllocatedPageMap().GetBit(n);
    if (Outer != InnerBit) BadBlock(11206, Format(u"page %d allocated in one map only", {n}));
    InnerLive += Outer ? 1 : 0;
  }
  if (InnerLive != Inner->PageCount()) BadBlock(11206, Format(u"%d memory pages for %d", {Inner->PageCount(), InnerLive}));
  const auto S = ReadValueFromStream<Int64>(Stream, 11207);
  // The spill can hold at most the pages above the limit: with 105 allocated and limit 100, that
  // is 5 pages, or 20,480 bytes.
  const Int64 MaxSpill = Int64(std::max(Allocated - Limit, 0)) * FPageSize;
  if (S < 0 || S > MaxSpill || S > BytesLeft(Stream)) BadBlock(11207, Format(u"spill size %d", {S}));
  std::unique_ptr<TMdbTemporaryStream> Spill;
  if (S > 0) {
    Spill = std::make_unique<TMdbTemporaryStream>();
    TMdbMemBlock Buf(kTemporaryPageSize);
    for (Int64 Done = 0; Done < S;) {
      const Int64 Chunk = std::min<Int64>(kTemporaryPageSize, S - Done);
      ReadBufferFromStream(Buf.Get(), Chunk, Stream, 11207);
      WriteBufferToStream(Buf.Get(), Chunk, Spill.get(), 11207);
      Done += Chunk;
    }
  }
  // Everything was good: take it over.
  FMemoryPageManager.swap(Inner);
  FAllocatedPageMap.SetSize(0);
  FAllocatedPageMap.SetSize(Allocated);
  for (std::int32_t n = 0; n < Allocated; ++n)
    if (Map.GetBit(n)) FAllocatedPageMap.SetBit(n, true);
  FAllocatedPageCount = Allocated;
  FMaxMemoryPageCount = Limit;
  FPageCount = Count;
  // With no spill bytes in the block, the current spill stream is kept.
  if (Spill) FTempPageFile.swap(Spill);
}
