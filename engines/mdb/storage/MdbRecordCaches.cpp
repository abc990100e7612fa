/*
 * Implements the id set a cursor navigates by, a pool of equal-sized scratch buffers, and a list
 * of cached search items. The id set is an array that is sorted by id until an out-of-order id
 * arrives. Lookups try the last position found and its neighbours, then a search, and for a large
 * unsorted set a lazily built id-to-position map. The buffer pool tracks lent buffers in a bit
 * array. The pool and the search cache take their write lock on each call.
 */
#include "engines/mdb/storage/MdbRecordCaches.h"

#include <algorithm>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "engines/mdb/storage/MdbTableData.h"

namespace {

// The constructor reads the table's flags right after this check, so a nil table raises 10425 here
// instead of being dereferenced.
TMdbTableData* RequireTableData(TMdbTableData* T) {
  if (T == nullptr) throw EMdbException(EMdbNilPointer10425);
  return T;
}
}  // namespace

// ---- TMdbRecordBitmap ---------------------------------------------------------------------------------

TMdbRecordBitmap::TMdbRecordBitmap(TMdbTableData* aTableData)
    : FVisibleRecords(0, 10, 100), LTableData(RequireTableData(aTableData)) {
  FVisibleRecords.FInMemory = aTableData->FInMemory;
  FVisibleRecords.FTemporary = aTableData->FTemporary;
}

void TMdbRecordBitmap::SetActive(bool Value) {
  FActive = Value;
  FDistinct = false;
  if (!Value) {
    FMadeAt = kNotCounted;
    // An empty set is left as it is (a kept statement turns the bitmap off several times a run, and
    // clearing an empty map still wipes its buckets).
    if (FVisibleRecords.ItemCount != 0 || FVisibleRecords.AllocItemCount != 0) FVisibleRecords.SetSize(0);
    // An empty set counts as sorted, so the next ids appended are checked for order and duplicates
    // again.
    FVisibleRecords.FSorted = true;
    if (!FPositions.empty()) ForgetPositions();
  }
}

void TMdbRecordBitmap::PrepareBitmapForActivation() {
  // Reserves a tenth of the table's records, e.g. 50,000 records reserve 5,000. A zero count, or
  // one beyond the int32 range, reserves 1,000.
  Int64 n = LTableData->InternalGetRecordCount() / 10;
  if (n <= 0 || n > INT32_MAX) n = 1000;
  // The expected set size, so that showing every record does not reallocate step by step.
  FVisibleRecords.Items.reserve(static_cast<std::size_t>(n));
}

std::int32_t TMdbRecordBitmap::IndexOf(const TMdbRecordID& RecordID) const {
  const auto& A = FVisibleRecords;
  // A cursor stepping from position 7 asks for position 8 or 6 next, which is found here without
  // any search.
  for (const std::int32_t i : {FLastIndex, FLastIndex + 1, FLastIndex - 1})
    if (i >= 0 && i < A.ItemCount && A.Items[static_cast<std::size_t>(i)] == RecordID) return FLastIndex = i;
  if (A.FSorted || A.ItemCount <= 16) return FLastIndex = A.FindRecordByID(RecordID);
  // A size mismatch means the map was dropped or is stale, so it is rebuilt over the whole array.
  if (FPositions.size() != static_cast<std::size_t>(A.ItemCount)) {
    FPositions.clear();
    FPositions.reserve(static_cast<std::size_t>(A.ItemCount));
    for (std::int32_t i = 0; i < A.ItemCount; ++i) FPositions.emplace(KeyOf(A.Items[i]), i);
  }
  const auto It = FPositions.find(KeyOf(RecordID));
  // Returns -1 when the id is absent; that index is also remembered as the last lookup.
  return FLastIndex = It == FPositions.end() ? -1 : It->second;
}

TMdbRecordIDArray& TMdbRecordBitmap::ReorderRecords(bool Sorted) {
  // The caller reorders the ids in place, so every stored position becomes invalid.
  ForgetPositions();
  FVisibleRecords.FSorted = Sorted;
  return FVisibleRecords;
}

void TMdbRecordBitmap::ShowRecord(const TMdbRecordID& RecordID) {
  auto& A = FVisibleRecords;
  if (A.ItemCount == 0) {
    A.Append(RecordID);
    A.FMaxRecordID = RecordID;
    return;
  }
  if (A.FSorted) {
    // In a sorted set only the largest id is compared. An equal id raises 11328. A smaller one,
    // e.g. (4,1) after a largest of (5,2), is still appended but ends sortedness.
    const int c = A.CompareRecordID(RecordID, A.FMaxRecordID);
    if (c == 0) throw EMdbException(EMdbDuplicateRecordID, {RecordID.PageNo, int(RecordID.PageItemNo)});
    A.Append(RecordID);
    if (c < 0) A.FSorted = false;
    else A.FMaxRecordID = RecordID;
    return;
  }
  // Ids of a set that is not sorted are not checked for duplicates (a filling scan yields each once);
  // an appended id keeps the position map valid.
  if (!FPositions.empty()) FPositions.emplace(KeyOf(RecordID), A.ItemCount);
  A.Append(RecordID);
}

void TMdbRecordBitmap::HideRecord(const TMdbRecordID& RecordID) {
  const std::int32_t i = IndexOf(RecordID);
  if (i < 0) throw EMdbException(EMdbRecordDoesNotExist11327, {RecordID.PageNo, int(RecordID.PageItemNo)});
  FVisibleRecords.Delete(i);
  // The deletion shifts every later id down one place, so the map is dropped.
  ForgetPositions();
}

void TMdbRecordBitmap::InsertVisibleRecord(const TMdbRecordID& RecordID, const TMdbRecordID& PriorRecordID, bool bFirst,
                                           bool bLast) {
  auto& A = FVisibleRecords;
  std::int32_t At;
  // bLast wins over bFirst; otherwise the id goes right after PriorRecordID.
  if (bLast) {
    At = A.ItemCount;
  } else if (bFirst) {
    At = 0;
  } else {
    const std::int32_t Prior = IndexOf(PriorRecordID);
    if (Prior < 0) throw EMdbException(EMdbRecordDoesNotExist11332, {PriorRecordID.PageNo, int(PriorRecordID.PageItemNo)});
    At = Prior + 1;
  }
  A.FSorted = false;
  ForgetPositions();
  // Append and move into place: the id lands exactly at At whatever the array's size.
  A.Append(RecordID);
  // With five items after the append and At 2, the new id moves from index 4 to 2, and the old
  // items at 2 and 3 shift to 3 and 4.
  std::rotate(A.Items.begin() + At, A.Items.begin() + A.ItemCount - 1, A.Items.begin() + A.ItemCount);
}

bool TMdbRecordBitmap::IsRecordVisible(const TMdbRecordID& RecordID) {
  // A distinct set records every id it is asked about and reports it visible. A repeat in a sorted
  // set raises through ShowRecord.
  if (FDistinct) {
    ShowRecord(RecordID);
    return true;
  }
  return IndexOf(RecordID) >= 0;
}

Int64 TMdbRecordBitmap::GetRecNoByRecordID(const TMdbRecordID& RecordID) const {
  const std::int32_t i = IndexOf(RecordID);
  // Record numbers are 1-based: index 0 is record 1.
  return i < 0 ? -1 : Int64(i) + 1;
}

TMdbRecordID TMdbRecordBitmap::GetRecordIDByRecNo(Int64 RecNo) const {
  if (RecNo < 1 || RecNo > FVisibleRecords.ItemCount)
    throw EMdbException(EMdbInvalidItemNumber11326, {RecNo - 1, FVisibleRecords.ItemCount});
  return FVisibleRecords.Items[static_cast<std::size_t>(RecNo - 1)];
}

void TMdbRecordBitmap::GetRecord(TMdbNavigationInfo& Info) const {
  const auto& A = FVisibleRecords;
  // An inactive set answers every request with an error.
  if (!FActive) {
    Info.GetRecordResult = grrError;
    return;
  }
  if (A.ItemCount == 0) {
    Info.GetRecordResult = grrEOF;
    return;
  }
  const TMdbGetRecordMode Mode = Info.GetRecordMode;
  if (Info.FirstPosition) {
    if (Mode == grmNext) {
      Info.RecordID = A.Items[0];
      Info.GetRecordResult = grrOK;
    } else {
      Info.GetRecordResult = Mode == grmPrior ? grrBOF : grrError;
    }
    return;
  }
  if (Info.LastPosition) {
    if (Mode == grmPrior) {
      Info.RecordID = A.Items[static_cast<std::size_t>(A.ItemCount - 1)];
      Info.GetRecordResult = grrOK;
    } else {
      Info.GetRecordResult = Mode == grmNext ? grrEOF : grrError;
    }
    return;
  }
  const TMdbRecordID Current = Info.RecordID;
  const std::int32_t i = IndexOf(Current);
  if (i < 0) {
    Info.GetRecordResult = grrError;
    return;
  }
  if (Mode == grmCurrent) {
    Info.GetRecordResult = grrOK;
  } else if (Mode == grmNext) {
    if (i + 1 >= A.ItemCount) {
      Info.GetRecordResult = grrEOF;
    } else {
      Info.RecordID = A.Items[static_cast<std::size_t>(i + 1)];
      Info.GetRecordResult = grrOK;
    }
  } else {
    // Any mode other than current or next is handled as prior.
    if (i == 0) {
      Info.GetRecordResult = grrBOF;
    } else {
      Info.RecordID = A.Items[static_cast<std::size_t>(i - 1)];
      Info.GetRecordResult = grrOK;
    }
  }
}

// ---- TMdbRecordBufferCache -----------------------------------------------------------------------------

TMdbRecordBufferCache::~TMdbRecordBufferCache() {
  // Freeing errors are swallowed so that the remaining buffers are still freed and no exception
  // leaves the destructor.
  for (Byte*& p : FBuffers) {
    try {
      MdbMemoryManager->FreeAndNilMem(p);
    } catch (...) {
    }
  }
}

Byte* TMdbRecordBufferCache::GetBuffer() {
  TMdbLockGuard G(FSync, true);
  const auto n = static_cast<std::int32_t>(FBuffers.size());
  // The pool grows only when every buffer is lent: with three buffers all in use, a fourth is
  // allocated and bit 3 is set.
  if (n == 0 || FUsedBuffers.NonZeroBitCount() == n) {
    // Reserving first means push_back cannot fail after the allocation, which would leave the
    // buffer unowned.
    FBuffers.reserve(FBuffers.size() + 1);
    auto* p = static_cast<Byte*>(MdbMemoryManager->AllocMem(FBufferSize));
    FBuffers.push_back(p);
    // If the bit array cannot grow, the new buffer is removed and freed before the error passes
    // on.
    try {
      FUsedBuffers.SetSize(n + 1);
    } catch (...) {
      FBuffers.pop_back();
      MdbMemoryManager->FreeAndNilMem(p);
      throw;
    }
    FUsedBuffers.SetBit(n, true);
    return p;
  }
  std::int32_t Free = -1;
  // Reaching here means some bit should be clear, so not finding one raises 11763.
  if (!FUsedBuffers.Find(false, Free)) throw EMdbException(EMdbNilPointer11763);
  FUsedBuffers.SetBit(Free, true);
  return FBuffers[static_cast<std::size_t>(Free)];
}

void TMdbRecordBufferCache::FreeBuffer(const Byte* Buffer) {
  TMdbLockGuard G(FSync, true);
  const auto It = std::find(FBuffers.begin(), FBuffers.end(), Buffer);
  if (It != FBuffers.end()) FUsedBuffers.SetBit(static_cast<std::int32_t>(It - FBuffers.begin()), false);
}

// ---- TMdbFindRecordCache -------------------------------------------------------------------------------

void TMdbFindRecordCache::Clear(bool bClearAll) {
  TMdbLockGuard G(FSync, true);
  if (bClearAll) {
    FItems.clear();
    return;
  }
  // Only items with a UseCount of zero are erased.
  std::erase_if(FItems, [](const auto& Item) { return Item->UseCount == 0; });
}

TMdbFindRecordCacheItem* TMdbFindRecordCache::Add(std::unique_ptr<TMdbFindRecordCacheItem> Item) {
  TMdbLockGuard G(FSync, true);
  FItems.push_back(std::move(Item));
  // The returned pointer stays owned by the cache and is valid until a Clear removes the item.
  return FItems.back().get();
}

std::int32_t TMdbFindRecordCache::Count() {
  TMdbLockGuard G(FSync, true);
  return static_cast<std::int32_t>(FItems.size());
}
