/*
 * Runs a B-tree index over pages kept by the table's page cache: changing keys, walking entries in
 * key order, range scans, record numbers, and checking trees read from storage. Every key change
 * runs between BeginKeyChange and EndKeyChange. Inside that bracket JournalPage saves a page's
 * bytes before its first change, AddBTreePage records new pages and RemoveBTreePage holds back
 * removals, so UndoKeyChange can restore the tree as it was. A walk keeps a TMdbIndexPlace holding
 * a key path, the entry's key and record id and the tree's Mark(). While the mark is unchanged the
 * path is stepped directly; otherwise SeekEntry finds the entry again from the kept key and id.
 * Walks without a place of their own use one place per session in FKeyPathCache, copied out and
 * back under its lock.
 */
#include "engines/mdb/storage/MdbBTreeIndex.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbNameArray.h"
#include "engines/mdb/storage/MdbCache.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbPageManager.h"
#include "engines/mdb/storage/MdbRecordCaches.h"
#include "engines/mdb/storage/MdbRecordManager.h"
#include "engines/mdb/storage/MdbSession.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "engines/mdb/storage/MdbTableData.h"

namespace {


// The reference bytes are copied out with memcpy, so the record id is read without relying on
// where the entry falls in the page buffer.
TMdbRecordID ReferenceAt(const TMdbBTreePage& Page, std::int32_t Position) {
  TMdbRecordID R;
  std::memcpy(&R, Page.GetPReference(Position), sizeof(R));
  return R;
}

// A call without a cursor, or from a cursor without a session, works under session -1.
std::int32_t SessionOf(const TMdbCursor* Cursor) {
  return Cursor && Cursor->Session() ? Cursor->Session()->SessionID : -1;
}

// A key made for one call of a search: the index's scratch keys belong to the page algorithms, which
// only a writer runs, while several readers may search the index at once. Short keys (most) stay on
// the stack.
class TSearchKey {
 public:
  // Keys up to 64 bytes use the inline array. A larger Size allocates the vector, and a Size of
  // zero or less still leaves a usable inline buffer.
  explicit TSearchKey(std::int32_t Size) {
    if (Size > static_cast<std::int32_t>(sizeof(FInline))) FLong.resize(static_cast<std::size_t>(Size));
  }
  // The vector is filled only when the key did not fit inline, so an empty vector means the inline
  // bytes are the key.
  Byte* Get() { return FLong.empty() ? FInline : FLong.data(); }

 private:
  Byte FInline[64];
  std::vector<Byte> FLong;
};

}  // namespace

// ---- places ------------------------------------------------------------------------------------------------

void TMdbIndexPlace::Assign(const TMdbIndexPlace& Source) {
  // Everything that places a walk is copied: index serial, record id, path, mark and key bytes.
  FIndexSerial = Source.FIndexSerial;
  FRecordID = Source.FRecordID;
  FPath.Assign(Source.FPath);
  FMark = Source.FMark;
  std::memcpy(KeyBuffer(Source.FKeySize), Source.Key(), static_cast<std::size_t>(Source.FKeySize));
  // The shown row's bytes are not copied, so the flag is cleared rather than left describing a row
  // this place does not hold.
  FHasShown = false;
}

// ---- key path cache ------------------------------------------------------------------------------------

TMdbKeyPathCache::TItem* TMdbKeyPathCache::Find(std::int32_t SessionID) {
  // A linear search, since the cache holds one item per session that has walked this index.
  for (TItem& I : FItems)
    if (I.SessionID == SessionID) return &I;
  return nullptr;
}

// Drops the items of sessions named through Clear(SessionID). It runs under FItemsLock, which
// GetKeyPath holds when it calls this.
void TMdbKeyPathCache::EraseGone() {
  std::vector<std::int32_t> Gone;
  {
    std::lock_guard<std::mutex> G(FGoneLock);
    // Swapping takes the whole queue in one step, so FGoneLock is held only for the swap and not
    // while items are erased.
    Gone.swap(FGone);
    // The flag is cleared while the gone lock is still held, so a session queued after the swap
    // sets it again and is not missed.
    FHasGone.store(false, std::memory_order_relaxed);
  }
  std::erase_if(FItems, [&Gone](const TItem& I) { return std::find(Gone.begin(), Gone.end(), I.SessionID) != Gone.end(); });
}

// Returns true, with the cached place copied into Result, only when the session has a place that
// knows RecordID and Clear is false. Otherwise Result is left forgotten and the walk has to find
// its own way.
bool TMdbKeyPathCache::GetKeyPath(std::int32_t SessionID, const TMdbRecordID& RecordID, bool Clear,
                                  TMdbIndexPlace& Result) {
  Result.Forget();
  const std::lock_guard<std::mutex> G(FItemsLock);
  if (FHasGone.load(std::memory_order_acquire)) EraseGone();
  TItem* I = Find(SessionID);
  if (I == nullptr) {
    // The first call for a session adds an empty place, so the SetKeyPath that follows a
    // successful step finds an item to fill.
    FItems.push_back({SessionID, std::make_unique<TMdbIndexPlace>()});
    return false;
  }
  // Clear is set for a step from the first or last position, where an old path is worth nothing. A
  // place that knows another record is forgotten as well.
  if (Clear || !I->Place->Knows(RecordID)) {
    I->Place->Forget();
    return false;
  }
  Result.Assign(*I->Place);
  return true;
}

// Expects GetKeyPath to have run for this session first, since that call creates the item. Without
// it the call throws EMdbCannotFindKeyPath.
void TMdbKeyPathCache::SetKeyPath(std::int32_t SessionID, const TMdbRecordID& RecordID, const TMdbIndexPlace& Place) {
  const std::lock_guard<std::mutex> G(FItemsLock);
  TItem* I = Find(SessionID);
  if (I == nullptr)
    throw EMdbException(EMdbCannotFindKeyPath,
                        {SessionID, RecordID.PageNo, int(RecordID.PageItemNo), static_cast<int>(FItems.size())});
  I->Place->Assign(Place);
  // Set after Assign so the cached place answers Knows for the record the step ended on, whatever
  // id the copied place carried.
  I->Place->FRecordID = RecordID;
}

// Session -1 empties the cache at once under the items lock, which a rebuild or a drop uses
// because every cached path may now name pages that are gone. A single session is only queued
// under FGoneLock and erased on the next GetKeyPath.
void TMdbKeyPathCache::Clear(std::int32_t SessionID) {
  if (SessionID == -1) {
    const std::lock_guard<std::mutex> G(FItemsLock);
    FItems.clear();
    return;
  }
  std::lock_guard<std::mutex> G(FGoneLock);
  FGone.push_back(SessionID);
  // The release store pairs with the acquire load in GetKeyPath, so a reader that sees the flag
  // also sees the queued id.
  FHasGone.store(true, std::memory_order_release);
}

// ---- construction and page access --------------------------------------------------------------------------

namespace {
// Each index object takes the next serial. A place records the serial of the index it walked, and
// StepWithPlace trusts its path only when the serial matches.
std::atomic<std::uint64_t> NextIndexSerial{1};

// A step that found nothing beyond where it stood: the end it walked towards.
void SetEndOfWalk(TMdbNavigationInfo& N, bool Forward) {
  // Forward ends at EOF with LastPosition set; backward ends at BOF with FirstPosition set.
  // StepWithPlace treats either flag as a start from that end of the index.
  N.GetRecordResult = Forward ? grrEOF : grrBOF;
  N.LastPosition = Forward;
  N.FirstPosition = !Forward;
}
}  // namespace

// Relaxed ordering is enough, because only distinct values are needed, not an order among threads.
TMdbBTreeIndex::TMdbBTreeIndex(TMdbBaseIndexManager* aIndexManager)
    : TMdbIndex(aIndexManager), FSerial(NextIndexSerial.fetch_add(1, std::memory_order_relaxed)) {}

TMdbBTreeIndex::~TMdbBTreeIndex() = default;

// Builds the full key layout, with references of the leaf entry size. Scratch blocks get at least
// one byte, so a key size of zero still yields a real buffer.
void TMdbBTreeIndex::PrepareKeyLayout() {
  FKeyRef.Assign(FIndexDef, LTableData);
  FKeyRef.SetReferenceSize(kBTreeLeafReferenceSize);
  for (auto& B : FScratch) B = std::make_unique<TMdbMemBlock>(std::max(FKeyRef.KeySize(), 1), true);
  // A search over the first parts of the key compares through a layout of its own: readers search
  // the index side by side, so no search changes the layout another one compares with.
  FPrefixKeyRefs.clear();
  // One extra layout for each proper prefix of the key. Example: a 3-part key gets layouts
  // comparing 1 and 2 parts, stored at FPrefixKeyRefs[0] and [1].
  for (std::int32_t n = 1; n < FKeyRef.PartCount(); ++n) {
    auto& K = FPrefixKeyRefs.emplace_back(std::make_unique<TMdbBTreeKeyRef>());
    K->Assign(FIndexDef, LTableData);
    K->SetReferenceSize(kBTreeLeafReferenceSize);
    K->SetCompareFieldCount(n);
  }
}

// A field count of zero or less, or one covering every part, compares with the full layout.
// Otherwise the prefix layout at FieldCount - 1 is used. Example: FieldCount 2 of 3 parts gives
// FPrefixKeyRefs[1].
const TMdbBTreeKeyRef& TMdbBTreeIndex::KeyRefComparing(std::int32_t FieldCount) const {
  return FieldCount <= 0 || FieldCount >= FKeyRef.PartCount() ? FKeyRef
                                                              : *FPrefixKeyRefs[static_cast<std::size_t>(FieldCount - 1)];
}

// Every public entry that reads or writes pages calls this first, because every page call here
// passes FState.
void TMdbBTreeIndex::LoadState() { FState.store(LTableData->TableStateNo(), std::memory_order_relaxed); }

// A place records this triple when it settles. If any of the three has changed since, its path is
// found again rather than stepped.
TMdbTreeMark TMdbBTreeIndex::Mark() const {
  return {FChangeCount, LTableData->PageCache().ChangeSetEnds(), FState.load(std::memory_order_relaxed)};
}

// Outside a key change the page is simply added. Inside one, its number is recorded so
// UndoKeyChange can remove it and JournalPage never saves its bytes.
TMdbPage* TMdbBTreeIndex::AddBTreePage(std::int32_t SessionID) {
  NoteTreeChange();
  if (FJournalDepth == 0) return LTableData->AddPage(SessionID, dbstIndex, FState, false);
  // Room is found before the page is taken; a bulk build takes many, so the room grows by halves.
  if (FJournalAdded.size() == FJournalAdded.capacity()) FJournalAdded.reserve(FJournalAdded.size() * 2 + 1);
  TMdbPage* P = LTableData->AddPage(SessionID, dbstIndex, FState, false);
  // The reserve above ensures this push_back cannot fail once the page exists, so no added page
  // goes unrecorded.
  FJournalAdded.push_back(P->PageNo());
  return P;
}
TMdbPage* TMdbBTreeIndex::GetBTreePage(std::int32_t SessionID, std::int32_t PageNo) {
  return LTableData->GetPage(SessionID, PageNo, dbstIndex, FState, true, false, false);
}
// Counted as a tree change before the page is fetched, like every writing path here, so marks
// taken earlier no longer match.
TMdbPage* TMdbBTreeIndex::GetBTreePageForUpdate(std::int32_t SessionID, std::int32_t PageNo) {
  NoteTreeChange();
  return LTableData->GetPage(SessionID, PageNo, dbstIndex, FState, true, true, false);
}
// noexcept, so a release can run during unwinding without stopping the program.
void TMdbBTreeIndex::PutBTreePage(TMdbPage* Page) noexcept {
  try {
    LTableData->PutPage(Page);
  } catch (...) {
    // A page that cannot go back stays with its cache, which frees it.
  }
}
// Inside a key change the removal waits until EndKeyChange. The page then still exists if
// UndoKeyChange needs to put back the state it belongs to, and Undo just drops the pending list.
void TMdbBTreeIndex::RemoveBTreePage(std::int32_t SessionID, std::int32_t PageNo) {
  NoteTreeChange();
  if (FJournalDepth == 0) {
    LTableData->RemovePage(SessionID, PageNo, dbstIndex, FState);
    return;
  }
  FJournalRemoved.push_back(PageNo);
}

// ---- key change journal ------------------------------------------------------------------------------------

void TMdbBTreeIndex::JournalPage(const TMdbBTreePage& Page) {
  // Every change of a page begins here, also of a page the session changes already in place.
  NoteTreeChange();
  if (FJournalDepth == 0) return;
  const std::int32_t No = Page.PageNo();
  // Only the first save of a page within a change is kept, because that is the image from before
  // the change.
  for (const TJournalPage& J : FJournalPages)
    if (J.PageNo == No) return;
  // A page added in this change is not saved: undoing removes it whole.
  if (std::find(FJournalAdded.begin(), FJournalAdded.end(), No) != FJournalAdded.end()) return;
  // The header and the entries; the bytes behind them mean nothing.
  const auto Size = static_cast<std::size_t>(
      std::clamp(Page.EntriesOffset() + Page.EntryCount() * Page.EntrySize(), kBTreeNodeHeaderSize, Page.PageSize()));
  // Reserved first, so the record of the page cannot fail to be added once its bytes are appended.
  FJournalPages.reserve(FJournalPages.size() + 1);
  const std::size_t At = FJournalBytes.size();
  FJournalBytes.insert(FJournalBytes.end(), Page.PageBuffer(), Page.PageBuffer() + Size);
  FJournalPages.push_back({No, At, Size});
}

// Key changes nest, as in UpdateRecord around DeleteKey and InsertKey. Only the outermost call
// starts a new journal, and inner Begin/End or Undo pairs only move the depth.
void TMdbBTreeIndex::BeginKeyChange() {
  NoteTreeChange();
  if (FJournalDepth++ > 0) return;
  FJournalPages.clear();
  FJournalBytes.clear();
  FJournalAdded.clear();
  FJournalRemoved.clear();
  // Restored by UndoKeyChange, which puts back the root page number alongside the page bytes.
  FJournalRootPageNo = FIndexDef.FRootPageNo;
  // Room for a removal never has to be found once pages were unlinked.
  FJournalRemoved.reserve(2 * kMaxKeyPathLevels);
}

// Held-back page removals are carried out only when the outermost change ends.
void TMdbBTreeIndex::EndKeyChange(std::int32_t SessionID) {
  NoteTreeChange();
  // An inner end only lowers the depth. Example: in UpdateRecord the depth goes 1→2 at InsertKey's
  // begin and back to 1 at its end, and nothing is removed until UpdateRecord's own end.
  if (--FJournalDepth > 0) return;
  for (const std::int32_t No : FJournalRemoved) LTableData->RemovePage(SessionID, No, dbstIndex, FState);
  FJournalRemoved.clear();
}

// The outermost undo writes each saved image back over its page, then removes the pages the change
// added. An inner undo only lowers the depth and leaves the restoring to the outer one.
void TMdbBTreeIndex::UndoKeyChange(std::int32_t SessionID) noexcept {
  NoteTreeChange();
  if (--FJournalDepth > 0) return;
  try {
    for (const TJournalPage& J : FJournalPages) {
      // Opened for update so the restored bytes go through the same change path as any other page
      // write.
      TMdbBTreePage P(this, GetBTreePageForUpdate(SessionID, J.PageNo));
      std::memcpy(P.PageBuffer(), FJournalBytes.data() + J.Offset, J.Size);
      P.Update(SessionID);
    }
    // Removed after the restores, so no restored page still points to an added one while it is
    // being undone.
    for (const std::int32_t No : FJournalAdded) LTableData->RemovePage(SessionID, No, dbstIndex, FState);
  } catch (...) {
    // The change set is as far back as it could be put; the caller sees the first failure.
  }
  // Runs even when a restore above failed, so the definition names the root from before the
  // change.
  FIndexDef.FRootPageNo = FJournalRootPageNo;
  FJournalRemoved.clear();
}
void TMdbBTreeIndex::UpdateBTreePage(std::int32_t SessionID, TMdbPage* Page) {
  NoteTreeChange();
  LTableData->UpdatePage(SessionID, Page, dbstIndex, FState, false);
}

// A newly added page, initialised as a root, becomes the index's root. Inside a key change it is
// journaled as added, so an undo removes it.
void TMdbBTreeIndex::NewRoot(std::int32_t SessionID) {
  TMdbBTreePage R(this, AddBTreePage(SessionID));
  R.InitAsRoot();
  R.Update(SessionID);
  FIndexDef.FRootPageNo = R.PageNo();
}

// ---- definition ------------------------------------------------------------------------------------------

void TMdbBTreeIndex::ClearIndexCache(std::int32_t SessionID) { FKeyPathCache.Clear(SessionID); }

// A new index over existing rows: a fresh empty root, then BuildKeys loads every record's key.
void TMdbBTreeIndex::CreateIndex(TMdbCursor* Cursor, TMdbIndexDef* aIndexDef) {
  TMdbIndex::CreateIndex(Cursor, aIndexDef);
  PrepareKeyLayout();
  const std::int32_t S = SessionOf(Cursor);
  LoadState();
  NewRoot(S);
  aIndexDef->FRootPageNo = FIndexDef.FRootPageNo;
  // Only during the build do unique and primary indexes refuse equal keys. The flag is cleared on
  // both paths below.
  FRefuseDuplicateKeys = FIndexDef.FUnique || FIndexDef.FPrimary;
  try {
    BuildKeys(S);
    FRefuseDuplicateKeys = false;
  } catch (...) {
    FRefuseDuplicateKeys = false;
    // A build that stops part way gives its pages back: no index owns them.
    try {
      // With EmptyIndex false every page goes, root included. A failure while dropping is
      // swallowed so the caller sees the build's error.
      DropIndex(S, false);
    } catch (...) {
    }
    throw;
  }
}

// Takes PageNo as the root of an empty index; no records are read.
void TMdbBTreeIndex::CreateIndex(std::int32_t SessionID, std::int32_t PageNo, TMdbIndexDef* aIndexDef) {
  TMdbIndex::CreateIndex(SessionID, PageNo, aIndexDef);
  PrepareKeyLayout();
  LoadState();
  TMdbBTreePage R(this, GetBTreePageForUpdate(SessionID, PageNo));
  R.InitAsRoot();
  R.Update(SessionID);
  FIndexDef.FRootPageNo = PageNo;
  aIndexDef->FRootPageNo = PageNo;
}

// Does nothing when there is no tree.
void TMdbBTreeIndex::DropIndex(std::int32_t SessionID, bool EmptyIndex) {
  if (!HasTree()) return;
  LoadState();
  // Cached paths would name pages about to be freed, so every session's place is dropped.
  FKeyPathCache.Clear(-1);
  const std::int32_t RootNo = FIndexDef.FRootPageNo;
  TMdbBTreePage Root(this, GetBTreePage(SessionID, RootNo));
  if (!EmptyIndex) {
    // -1 keeps no page, so the root is freed with the rest.
    Root.FreeAllPages(SessionID, -1);
    return;
  }
  // The root's own number is kept, so the root page stays and is set back to an empty root.
  Root.FreeAllPages(SessionID, RootNo);
  Root.BeginChange(SessionID);
  Root.InitAsRoot();
  Root.Update(SessionID);
}

void TMdbBTreeIndex::OpenIndex(const TMdbIndexDef* aIndexDef) {
  TMdbIndex::OpenIndex(aIndexDef);
  PrepareKeyLayout();
}

// ---- key maintenance ---------------------------------------------------------------------------------------

void TMdbBTreeIndex::InsertKey(std::int32_t SessionID, const Byte* RecordBuffer, const TMdbRecordID& RecordID) {
  LoadState();
  BeginKeyChange();
  try {
    if (!HasTree()) NewRoot(SessionID);
    // Scratch key 0 belongs to the writer. Readers build their keys in a TSearchKey instead.
    Byte* Key = ScratchKey(0);
    FKeyRef.MakeKeyFromRecordBuffer(RecordBuffer, Key);
    // A local copy, whose bytes serve as the leaf entry's reference.
    const TMdbRecordID Ref = RecordID;
    TMdbKeyPath Path;
    TMdbBTreePage Root(this, GetBTreePage(SessionID, FIndexDef.FRootPageNo));
    Root.InsertLeafEntry(SessionID, Key, reinterpret_cast<const Byte*>(&Ref), Path);
  } catch (...) {
    UndoKeyChange(SessionID);
    throw;
  }
  EndKeyChange(SessionID);
}

void TMdbBTreeIndex::DeleteKey(std::int32_t SessionID, const Byte* RecordBuffer, const TMdbRecordID& RecordID) {
  // Deleting from an index without a tree is reported as a missing entry.
  if (!HasTree()) throw EMdbException(EMdbEntryNotFound);
  LoadState();
  Byte* Key = ScratchKey(0);
  FKeyRef.MakeKeyFromRecordBuffer(RecordBuffer, Key);
  DeleteEntry(SessionID, Key, RecordID);
}

void TMdbBTreeIndex::DeleteEntry(std::int32_t SessionID, const Byte* Key, const TMdbRecordID& RecordID) {
  BeginKeyChange();
  try {
    const TMdbRecordID Ref = RecordID;
    TMdbKeyPath Path;
    TMdbBTreePage Root(this, GetBTreePage(SessionID, FIndexDef.FRootPageNo));
    // A false result means no entry with this key and record id exists. The throw runs the undo
    // below.
    if (!Root.DeleteLeafEntry(SessionID, Key, reinterpret_cast<const Byte*>(&Ref), Path))
      throw EMdbException(EMdbEntryNotFound);
  } catch (...) {
    UndoKeyChange(SessionID);
    throw;
  }
  EndKeyChange(SessionID);
}

// Returns false, before changing anything, when the keys cannot be made from these bytes or the
// count is too large. It returns true once every entry is gone.
bool TMdbBTreeIndex::DeleteRecords(std::int32_t SessionID, const Byte* Records, std::size_t RecordSize,
                                   const TMdbRecordID* Ids, std::size_t Count) {
  // The keys are made from the stored bytes themselves: every part has to lie within them.
  for (const TMdbKeyPart& P : FKeyRef.Parts)
    if (P.OffsetInRecordBuffer < 0 ||
        static_cast<std::size_t>(P.OffsetInRecordBuffer) + static_cast<std::size_t>(P.Size - 1) > RecordSize)
      return false;
  if (Count == 0) return true;
  if (!HasTree()) throw EMdbException(EMdbEntryNotFound);
  // Above this the positions would not fit the 32-bit order entries.
  if (Count > UINT32_MAX) return false;
  LoadState();
  const auto KeySize = static_cast<std::size_t>(FKeyRef.KeySize());
  std::vector<Byte> Keys(Count * KeySize);
  for (std::size_t k = 0; k < Count; ++k) FKeyRef.MakeKeyFromRecordBuffer(Records + k * RecordSize, Keys.data() + k * KeySize);
  std::vector<std::uint32_t> Order(Count);
  for (std::size_t k = 0; k < Count; ++k) Order[k] = static_cast<std::uint32_t>(k);
  // Zero makes the comparisons below use every part of the key.
  FKeyRef.SetCompareFieldCount(0);
  // The same order the tree keeps: key first, then record id. The removals therefore move forward
  // through the leaves.
  const auto Less = [&](std::uint32_t A, std::uint32_t B) {
    const std::int32_t c = FKeyRef.CompareKeys(Keys.data() + A * KeySize, Keys.data() + B * KeySize);
    if (c != 0) return c < 0;
    return CompareRecordReferences(reinterpret_cast<const Byte*>(&Ids[A]), reinterpret_cast<const Byte*>(&Ids[B])) < 0;
  };
  // Records in id order come in key order for a key that grows with the id: nothing to sort then.
  if (!std::is_sorted(Order.begin(), Order.end(), Less)) std::sort(Order.begin(), Order.end(), Less);
  // Each removal is one key change: the entry named and the run of those after it in its leaf.
  TMdbBTreeDeleteRun Run{Keys.data(), KeySize, Order.data(), Ids, 0, Count};
  std::size_t Done = 0;
  try {
    FDeleteRun = &Run;
    while (Run.Next < Count) {
      const std::uint32_t k = Order[Run.Next++];
      DeleteEntry(SessionID, Keys.data() + k * KeySize, Ids[k]);
      // Read from Run.Next, not counted here, so entries the page code removed along with this one
      // count as done.
      Done = Run.Next;
    }
    FDeleteRun = nullptr;
  } catch (...) {
    // Cleared on both paths, so no later deletion sees a run that has ended.
    FDeleteRun = nullptr;
    // Each removal failed or stood whole: the ones that stood are undone, newest first.
    while (Done-- > 0) {
      try {
        InsertKey(SessionID, Records + Order[Done] * RecordSize, Ids[Order[Done]]);
      } catch (...) {
      }
    }
    throw;
  }
  return true;
}

void TMdbBTreeIndex::InsertRecord(TMdbCursor* Cursor) {
  InsertKey(SessionOf(Cursor), Cursor->CurrentRecordBuffer(), Cursor->CurrentRecordID());
}

void TMdbBTreeIndex::DeleteRecord(TMdbCursor* Cursor) {
  DeleteKey(SessionOf(Cursor), Cursor->CurrentRecordBuffer(), Cursor->CurrentRecordID());
}

// The edit buffer holds the values from before the edit and the current buffer the new ones, so
// Old and New are built in that order.
void TMdbBTreeIndex::UpdateRecord(TMdbCursor* Cursor) {
  if (Cursor->EditRecordBuffer() == nullptr || Cursor->CurrentRecordBuffer() == nullptr)
    throw EMdbException(EMdbPointerIsNil20077);
  Byte* Old = ScratchKey(1);
  Byte* New = ScratchKey(0);
  FKeyRef.MakeKeyFromRecordBuffer(Cursor->EditRecordBuffer(), Old);
  FKeyRef.MakeKeyFromRecordBuffer(Cursor->CurrentRecordBuffer(), New);
  // A key that has not changed keeps its entry as it is.
  if (FKeyRef.CompareKeys(Old, New) == 0) return;
  const std::int32_t S = SessionOf(Cursor);
  // One change: a new key that cannot go in leaves the old one in place.
  BeginKeyChange();
  try {
    DeleteKey(S, Cursor->EditRecordBuffer(), Cursor->CurrentRecordID());
    InsertKey(S, Cursor->CurrentRecordBuffer(), Cursor->CurrentRecordID());
  } catch (...) {
    UndoKeyChange(S);
    throw;
  }
  EndKeyChange(S);
}

// Only unique and primary indexes can refuse a record. The lookup asks for an equal key and
// ignores record ids.
bool TMdbBTreeIndex::CanInsertRecord(std::int32_t SessionID, const Byte* RecordBuffer) {
  if (!HasTree() || !(FIndexDef.FUnique || FIndexDef.FPrimary)) return true;
  LoadState();
  Byte* Key = ScratchKey(0);
  FKeyRef.MakeKeyFromRecordBuffer(RecordBuffer, Key);
  TMdbKeyPath Path;
  TMdbBTreePage Root(this, GetBTreePage(SessionID, FIndexDef.FRootPageNo));
  return !Root.FindByCondition(SessionID, true, Key, scEqual, Path);
}

bool TMdbBTreeIndex::CanUpdateRecord(std::int32_t SessionID, const Byte* OldRecordBuffer, const Byte* NewRecordBuffer) {
  Byte* Old = ScratchKey(1);
  Byte* New = ScratchKey(0);
  FKeyRef.MakeKeyFromRecordBuffer(OldRecordBuffer, Old);
  FKeyRef.MakeKeyFromRecordBuffer(NewRecordBuffer, New);
  // An unchanged key is always allowed, since its own entry is the only equal one it would meet.
  if (FKeyRef.CompareKeys(Old, New) == 0) return true;
  return CanInsertRecord(SessionID, NewRecordBuffer);
}

// Makes Buffer2's key in a local buffer and compares Buffer1's record fields with it through the
// layout for IndexFieldCount parts. Several readers can do this at once.
std::int32_t TMdbBTreeIndex::CompareRecordBuffersByIndex(const Byte* Buffer1, const Byte* Buffer2,
                                                         std::int32_t IndexFieldCount) {
  TSearchKey B(FKeyRef.KeySize());
  FKeyRef.MakeKeyFromRecordBuffer(Buffer2, B.Get());
  return KeyRefComparing(IndexFieldCount).CompareRecordToKey(Buffer1, B.Get());
}

// Looks only at the first condition. Lower bounds give -1 and upper bounds 1, so
// GetApproxRangeRecordCount swaps the pair when the first is not a lower bound. Example: (<=, >=)
// gives 1, and the >= becomes the lower bound.
std::int32_t TMdbBTreeIndex::CompareConditions(const TMdbScanSearchCondition* Condition1, const TMdbScanSearchCondition*) {
  switch (Condition1->Condition) {
    case scGreater:
    case scGreaterEqual: return -1;
    case scLower:
    case scLowerEqual: return 1;
    default: return 0;
  }
}

// ---- positions ---------------------------------------------------------------------------------------------

void* TMdbBTreeIndex::CreateIndexPosition() { return new TMdbKeyPath(); }

// Takes the pointer by reference and sets it to null, so a second free deletes nothing.
void TMdbBTreeIndex::FreeIndexPosition(void*& IndexPosition) {
  delete static_cast<TMdbKeyPath*>(IndexPosition);
  IndexPosition = nullptr;
}

// Finds the entry for RecordID. With no record buffer, FindEntry is given a null key. Returns
// false when there is no tree or the entry is not found.
bool TMdbBTreeIndex::GetIndexPosition(std::int32_t SessionID, const TMdbRecordID& RecordID, const Byte* RecordBuffer,
                                      void* IndexPosition) {
  auto* P = static_cast<TMdbKeyPath*>(IndexPosition);
  if (P == nullptr) throw EMdbException(EMdbNilPointer10384);
  if (!HasTree()) return false;
  P->Clear();
  LoadState();
  TSearchKey Made(RecordBuffer != nullptr ? FKeyRef.KeySize() : 0);
  Byte* Key = nullptr;
  if (RecordBuffer) {
    Key = Made.Get();
    FKeyRef.MakeKeyFromRecordBuffer(RecordBuffer, Key);
  }
  const TMdbRecordID Ref = RecordID;
  TMdbBTreePage Root(this, GetBTreePage(SessionID, FIndexDef.FRootPageNo));
  return Root.FindEntry(SessionID, Key, reinterpret_cast<const Byte*>(&Ref), *P);
}

// Unlike GetIndexPosition, this succeeds without an exact match: the path rests on the first entry
// not below (key, record id).
bool TMdbBTreeIndex::GetNearestIndexPosition(std::int32_t SessionID, const TMdbRecordID& RecordID,
                                             const Byte* RecordBuffer, void* IndexPosition) {
  auto* P = static_cast<TMdbKeyPath*>(IndexPosition);
  if (P == nullptr) throw EMdbException(EMdbNilPointer10384);
  if (!HasTree() || RecordBuffer == nullptr) return false;
  LoadState();
  TSearchKey Made(FKeyRef.KeySize());
  FKeyRef.MakeKeyFromRecordBuffer(RecordBuffer, Made.Get());
  bool Exact = false;
  return SeekEntry(SessionID, Made.Get(), RecordID, *P, Exact);
}

std::int32_t TMdbBTreeIndex::CompareRecordPositionsInIndex(const void* RecordPosition1, const void* RecordPosition2) {
  if (RecordPosition1 == nullptr) throw EMdbException(EMdbNilPointer10384);
  if (RecordPosition2 == nullptr) throw EMdbException(EMdbNilPointer10385);
  return static_cast<const TMdbKeyPath*>(RecordPosition1)->Compare(*static_cast<const TMdbKeyPath*>(RecordPosition2));
}

// With no hold, the page is opened into the caller's Scratch, which lives as long as the reference
// is used. A hold is reused only for the same page, index and session, an unchanged mark and a
// page not deleted.
const TMdbBTreePage& TMdbBTreeIndex::WalkPage(std::int32_t SessionID, std::int32_t PageNo, TMdbHeldLeaf* Held,
                                              std::optional<TMdbBTreePage>& Scratch) {
  if (Held == nullptr) return Scratch.emplace(this, GetBTreePage(SessionID, PageNo));
  std::optional<TMdbBTreePage>& V = Held->FView;
  const TMdbTreeMark Now = Mark();
  if (V && V->PageNo() == PageNo && Held->FIndex == this && Held->FSessionID == SessionID && Held->FMark == Now &&
      !V->Page()->FDeleted)
    return *V;
  // The old hold goes back before the next page is taken: a walk keeps one page at a time.
  V.reset();
  // The hold records who took the page and when, so the next call can tell whether the view still
  // stands.
  V.emplace(this, GetBTreePage(SessionID, PageNo));
  Held->FIndex = this;
  Held->FSessionID = SessionID;
  Held->FMark = Now;
  return *V;
}

void TMdbBTreeIndex::GetReferenceAtPosition(std::int32_t SessionID, const TMdbKeyPath& Path, TMdbRecordID& RecordID,
                                            TMdbHeldLeaf* Held) {
  // An empty path, a non-leaf page or an entry number outside the leaf are all reported as an
  // invalid position.
  if (Path.Count == 0) throw EMdbException(EMdbInvalidPosition20068);
  std::optional<TMdbBTreePage> Scratch;
  const TMdbBTreePage& L = WalkPage(SessionID, Path.Last().PageNo, Held, Scratch);
  if (!L.IsLeaf() || Path.Last().EntryNo < 0 || Path.Last().EntryNo >= L.EntryCount())
    throw EMdbException(EMdbInvalidPosition20068);
  RecordID = ReferenceAt(L, Path.Last().EntryNo);
}

bool TMdbBTreeIndex::GetFirstIndexPosition(std::int32_t SessionID, TMdbKeyPath& Path) {
  if (!HasTree()) return false;
  Path.Clear();
  TMdbBTreePage Root(this, GetBTreePage(SessionID, FIndexDef.FRootPageNo));
  return Root.GetFirstPosition(SessionID, Path);
}

bool TMdbBTreeIndex::GetLastIndexPosition(std::int32_t SessionID, TMdbKeyPath& Path) {
  if (!HasTree()) return false;
  Path.Clear();
  TMdbBTreePage Root(this, GetBTreePage(SessionID, FIndexDef.FRootPageNo));
  return Root.GetLastPosition(SessionID, Path);
}

// Climbs to the deepest level that is not on its last entry and steps it. Each level below then
// moves to its right sibling's first entry. Example: leaf on entry 9 of 10 and parent on entry 2
// of 5 → parent entry 3, leaf on entry 0 of the next leaf.
bool TMdbBTreeIndex::MoveNext(std::int32_t SessionID, TMdbKeyPath& Path, TMdbHeldLeaf* Held) {
  if (Path.Count == 0) throw EMdbException(EMdbInvalidPosition20069);
  std::int32_t Level = Path.Count - 1;
  while (Level >= 0 && Path.Items[Level].EntryNo >= Path.Items[Level].EntryCount - 1) --Level;
  // Every level is on its last entry: the walk is at the end of the index.
  if (Level < 0) return false;
  ++Path.Items[Level].EntryNo;
  for (std::int32_t l = Level + 1; l < Path.Count; ++l) {
    // Only the leaf level goes through the hold: the walk stays on the leaf it moves to.
    TMdbHeldLeaf* H = l == Path.Count - 1 ? Held : nullptr;
    std::int32_t Right;
    {
      std::optional<TMdbBTreePage> Scratch;
      // The block ends the scratch view before the sibling is opened, so only one page is held at
      // a time.
      Right = WalkPage(SessionID, Path.Items[l].PageNo, H, Scratch).RightPageNo();
    }
    // A parent with an entry to the right means a right sibling must exist. Its absence is
    // reported as a broken page link.
    if (Right == -1) throw EMdbException(EMdbInvalidPageNumber20070);
    std::optional<TMdbBTreePage> Scratch;
    Path.Items[l] = {Right, 0, WalkPage(SessionID, Right, H, Scratch).EntryCount()};
  }
  return true;
}

// Mirrors MoveNext with the left links. Each lower level lands on the last entry of its left
// sibling, and the count is read from that page.
bool TMdbBTreeIndex::MovePrior(std::int32_t SessionID, TMdbKeyPath& Path, TMdbHeldLeaf* Held) {
  if (Path.Count == 0) throw EMdbException(EMdbInvalidPosition20069);
  std::int32_t Level = Path.Count - 1;
  while (Level >= 0 && Path.Items[Level].EntryNo <= 0) --Level;
  if (Level < 0) return false;
  --Path.Items[Level].EntryNo;
  for (std::int32_t l = Level + 1; l < Path.Count; ++l) {
    TMdbHeldLeaf* H = l == Path.Count - 1 ? Held : nullptr;
    std::int32_t Left;
    {
      std::optional<TMdbBTreePage> Scratch;
      Left = WalkPage(SessionID, Path.Items[l].PageNo, H, Scratch).LeftPageNo();
    }
    if (Left == -1) throw EMdbException(EMdbInvalidPageNumber20071);
    std::optional<TMdbBTreePage> Scratch;
    const std::int32_t Count = WalkPage(SessionID, Left, H, Scratch).EntryCount();
    Path.Items[l] = {Left, Count - 1, Count};
  }
  return true;
}

// Starting gives the first or last position and reports whether the index has one; otherwise it is
// one step either way.
bool TMdbBTreeIndex::StepPosition(std::int32_t SessionID, bool Starting, TMdbKeyPath& Path, bool Forward) {
  if (Starting) return Forward ? GetFirstIndexPosition(SessionID, Path) : GetLastIndexPosition(SessionID, Path);
  return Forward ? MoveNext(SessionID, Path) : MovePrior(SessionID, Path);
}

// ---- navigation --------------------------------------------------------------------------------------------

bool TMdbBTreeIndex::SeekEntry(std::int32_t SessionID, const Byte* Key, const TMdbRecordID& Reference,
                               TMdbKeyPath& Path, bool& Exact) {
  // Descends from the root. Node pages choose a child by key and reference together. The leaf is
  // then searched by key, with ties broken by record id.
  Path.Clear();
  Exact = false;
  const auto* Ref = reinterpret_cast<const Byte*>(&Reference);
  std::int32_t No = FIndexDef.FRootPageNo;
  for (std::int32_t Level = 0; Level < kMaxKeyPathLevels; ++Level) {
    TMdbBTreePage P(this, GetBTreePage(SessionID, No));
    const std::int32_t Count = P.EntryCount();
    if (!P.IsLeaf()) {
      // An empty node page is the only case that returns false.
      if (Count == 0) return false;
      const std::int32_t Child = P.NodeController().ChildForEntry(SessionID, Key, Ref);
      Path.AddItem(No, Child, Count);
      std::memcpy(&No, P.GetPReference(Child), sizeof(No));
      continue;
    }
    // The first entry not below (Key, Reference).
    std::int32_t lo = 0, hi = Count;
    while (lo < hi) {
      const std::int32_t mid = lo + (hi - lo) / 2;
      std::int32_t c = FKeyRef.CompareKeys(P.GetPKey(mid), Key);
      if (c == 0) c = CompareRecordReferences(P.GetPReference(mid), Ref);
      if (c < 0) lo = mid + 1;
      else hi = mid;
    }
    Path.AddItem(No, lo, Count);
    // Exact only when the key compares equal and the stored id is exactly Reference.
    if (lo < Count && FKeyRef.CompareKeys(P.GetPKey(lo), Key) == 0 && ReferenceAt(P, lo) == Reference) {
      Exact = true;
      return true;
    }
    // A tree built before equal keys took the record ids' order keeps them as they came: the entry
    // may stand elsewhere among its equals.
    const bool EqualBeside = (lo < Count && FKeyRef.CompareKeys(P.GetPKey(lo), Key) == 0) ||
                             (lo > 0 && FKeyRef.CompareKeys(P.GetPKey(lo - 1), Key) == 0);
    // The leaf's neighbours hold equal keys, so a full FindEntry from the root searches among
    // them. If it also fails, the path stays at the insertion point and Exact stays false.
    if (EqualBeside) {
      TMdbKeyPath Found;
      TMdbBTreePage Root(this, GetBTreePage(SessionID, FIndexDef.FRootPageNo));
      if (Root.FindEntry(SessionID, Key, Ref, Found)) {
        Path.Assign(Found);
        Exact = true;
      }
    }
    // True without an exact match: the path stands where the pair would go, possibly one past the
    // leaf's last entry.
    return true;
  }
  // A descent deeper than kMaxKeyPathLevels pages is reported as an invalid position.
  throw EMdbException(EMdbInvalidPosition20068);
}

bool TMdbBTreeIndex::FindPlace(std::int32_t SessionID, const Byte* Key, const TMdbRecordID& Reference, bool Forward,
                               TMdbKeyPath& Path, bool& Landed) {
  bool Exact = false;
  // Landed means the path already rests on the entry the step has to reach, so no further move is
  // needed.
  Landed = true;
  if (!SeekEntry(SessionID, Key, Reference, Path, Exact)) return false;
  if (Exact) {
    Landed = false;
    return true;
  }
  // The entry is gone: the first one beyond where it stood is where the walk lands.
  TMdbKeyPathItem& Leaf = Path.Last();
  // Forward: an insertion point inside the leaf is already the next entry. At lo == Count,
  // MoveNext climbs and lands on the next leaf's first entry.
  if (Forward) return Leaf.EntryNo < Leaf.EntryCount || MoveNext(SessionID, Path);
  // Backward: the entry before the insertion point is the one that came before the missing entry.
  if (Leaf.EntryNo > 0) {
    --Leaf.EntryNo;
    return true;
  }
  return MovePrior(SessionID, Path);
}

bool TMdbBTreeIndex::StepFrom(std::int32_t SessionID, TMdbIndexPlace& Place, const Byte* Key,
                              const TMdbRecordID& RecordID, bool Forward) {
  TMdbKeyPath& Path = Place.FPath;
  bool Landed = false;
  if (!FindPlace(SessionID, Key, RecordID, Forward, Path, Landed)) return false;
  // If the entry was still there, the path is on it and one step moves past it.
  return Landed || (Forward ? MoveNext(SessionID, Path) : MovePrior(SessionID, Path));
}

TMdbRecordID TMdbBTreeIndex::ReadEntry(std::int32_t SessionID, TMdbIndexPlace& Place, TMdbHeldLeaf* Held) {
  const TMdbKeyPath& Path = Place.FPath;
  if (Path.Count == 0) throw EMdbException(EMdbInvalidPosition20068);
  const TMdbKeyPathItem& At = Path.Last();
  // The leaf's key is copied into the place, so a later refind can search from the key and record
  // id alone.
  const auto Read = [&](const TMdbBTreePage& L) {
    if (!L.IsLeaf() || At.EntryNo < 0 || At.EntryNo >= L.EntryCount()) throw EMdbException(EMdbInvalidPosition20068);
    const std::int32_t Size = FKeyRef.KeySize();
    std::memcpy(Place.KeyBuffer(Size), L.GetPKey(At.EntryNo), static_cast<std::size_t>(Size));
    return ReferenceAt(L, At.EntryNo);
  };
  // A step without a hold (a cursor's) takes its leaf straight from the cache.
  if (Held == nullptr) return Read(TMdbBTreePage(this, GetBTreePage(SessionID, At.PageNo)));
  std::optional<TMdbBTreePage> Unused;
  return Read(WalkPage(SessionID, At.PageNo, Held, Unused));
}

// Records the current mark: while it holds, the next step moves the path directly.
void TMdbBTreeIndex::SettlePlace(TMdbIndexPlace& Place, const TMdbRecordID& RecordID) const {
  Place.FIndexSerial = FSerial;
  Place.FRecordID = RecordID;
  Place.FMark = Mark();
  Place.FHasShown = false;
}

void TMdbBTreeIndex::GetRecordBuffer(std::int32_t SessionID, TMdbNavigationInfo& N, TMdbIndexPlace* Place) {
  // This index only steps; it does not re-read the current record.
  if (N.GetRecordMode == grmCurrent) throw EMdbException(EMdbInvalidGetRecordMode);
  if (!HasTree()) {
    N.GetRecordResult = grrEOF;
    return;
  }
  // With no place of its own, the walk uses the session's cached place.
  if (Place == nullptr) {
    GetRecordBufferByCache(SessionID, N);
    return;
  }
  try {
    StepWithPlace(SessionID, N, *Place);
  } catch (...) {
    // A step cut short leaves no path behind that the next one could trust.
    Place->Forget();
    throw;
  }
}

void TMdbBTreeIndex::StepWithPlace(std::int32_t SessionID, TMdbNavigationInfo& N, TMdbIndexPlace& Place) {
  LoadState();
  // Any mode other than grmNext walks backward.
  const bool Forward = N.GetRecordMode == grmNext;
  TMdbKeyPath& Path = Place.FPath;
  bool Moved;
  // A start from either end descends afresh, whatever the place holds.
  if (N.FirstPosition || N.LastPosition) {
    Moved = N.FirstPosition ? GetFirstIndexPosition(SessionID, Path) : GetLastIndexPosition(SessionID, Path);
  } else if (Place.FIndexSerial == FSerial && Place.FRecordID == N.RecordID) {
    // While the tree's mark holds, nothing moved an entry since the last step and the path stands;
    // otherwise the entry is found again by its key and record id.
    Moved = Place.FMark == Mark() ? (Forward ? MoveNext(SessionID, Path) : MovePrior(SessionID, Path))
                                  : StepFrom(SessionID, Place, Place.Key(), N.RecordID, Forward);
  } else {
    // The walk came to its record another way: onto a row its client shows, whose values say where
    // it stands; by id alone, the record as stored says it.
    Byte* Key = Place.KeyBuffer(FKeyRef.KeySize());
    // The client supplied the row it shows for this id, so the key comes from those values without
    // reading the table.
    if (Place.FHasShown && Place.FShownID == N.RecordID) {
      FKeyRef.MakeKeyFromRecordBuffer(Place.FShown.data(), Key);
    } else {
      // A copy of N, so its record buffer pointer is N's own. The read below therefore fills
      // N.RecordBuffer, from which the key is made.
      TMdbNavigationInfo Read = N;
      Read.GetRecordMode = grmCurrent;
      Read.FirstPosition = Read.LastPosition = false;
      LTableData->RecordManager()->GetRecordBuffer(Read);
      // The record cannot be read, so there is no key to find its place by. The step reports an
      // error.
      if (Read.GetRecordResult != grrOK) {
        N.GetRecordResult = grrError;
        return;
      }
      FKeyRef.MakeKeyFromRecordBuffer(N.RecordBuffer, Key);
    }
    Moved = StepFrom(SessionID, Place, Key, N.RecordID, Forward);
  }
  // An entry whose record this session cannot read (another session removed it and keeps the index's
  // change pending) is passed over: each pass moves on, so the walk ends.
  while (Moved) {
    // The leaf is read once, for the record and the key the place keeps.
    const TMdbRecordID Id = ReadEntry(SessionID, Place, nullptr);
    TMdbNavigationInfo Read = N;
    Read.GetRecordMode = grmCurrent;
    Read.FirstPosition = Read.LastPosition = false;
    // The entry's record is read into the buffer shared with N, so the caller receives its data
    // when the read succeeds.
    Read.RecordID = Id;
    LTableData->RecordManager()->GetRecordBuffer(Read);
    if (Read.GetRecordResult == grrOK) {
      N.GetRecordResult = grrOK;
      N.FirstPosition = N.LastPosition = false;
      N.RecordID = Id;
      SettlePlace(Place, Id);
      return;
    }
    Moved = Forward ? MoveNext(SessionID, Path) : MovePrior(SessionID, Path);
  }
  // No readable entry remains: the place holds no path and N reports the end walked towards.
  Place.Forget();
  SetEndOfWalk(N, Forward);
}

void TMdbBTreeIndex::GetRecordBufferByCache(std::int32_t SessionID, TMdbNavigationInfo& N) {
  // The session's place is taken by copy: readers of the table step side by side, each with its own.
  TMdbIndexPlace Place;
  // A start from either end clears the session's cached place, since the new walk begins from
  // scratch.
  FKeyPathCache.GetKeyPath(SessionID, N.RecordID, N.FirstPosition || N.LastPosition, Place);
  StepWithPlace(SessionID, N, Place);
  // Saved back only after a successful step. At an end or on an error, nothing is written back.
  if (N.GetRecordResult == grrOK) FKeyPathCache.SetKeyPath(SessionID, N.RecordID, Place);
}

// Returns the entry's 1-based rank in key order by counting it, the entries before it in its leaf,
// and every leaf to its left. With an active bitmap, only visible records count. Example: entry 3
// with leaves of 8 and 10 to the left → 4 + 8 + 10 = 22. Returns -1 when the entry is not found.
Int64 TMdbBTreeIndex::GetRecNoByRecordID(std::int32_t SessionID, const TMdbRecordID& RecordID, const Byte* RecordBuffer,
                                         TMdbRecordBitmap* Bitmap) {
  TMdbKeyPath P;
  if (!GetIndexPosition(SessionID, RecordID, RecordBuffer, &P)) return -1;
  const bool Visible = Bitmap && Bitmap->Active();
  Int64 n = 0;
  std::int32_t Left;
  {
    TMdbBTreePage L(this, GetBTreePage(SessionID, P.Last().PageNo));
    if (Visible) {
      for (std::int32_t i = 0; i <= P.Last().EntryNo; ++i)
        if (Bitmap->IsRecordVisible(ReferenceAt(L, i))) ++n;
    } else {
      n += P.Last().EntryNo + 1;
    }
    Left = L.LeftPageNo();
  }
  while (Left != -1) {
    TMdbBTreePage L(this, GetBTreePage(SessionID, Left));
    if (Visible) {
      for (std::int32_t i = 0; i < L.EntryCount(); ++i)
        if (Bitmap->IsRecordVisible(ReferenceAt(L, i))) ++n;
    } else {
      n += L.EntryCount();
    }
    Left = L.LeftPageNo();
  }
  return n;
}

// Walks right from the first leaf, adding entry counts until the running total reaches RecNo.
// Example: leaves of 10 and RecNo 25 → after two leaves Running = 20, and entry 4 of the third
// leaf is returned.
TMdbRecordID TMdbBTreeIndex::GetRecordIDByRecNo(std::int32_t SessionID, Int64 RecNo, TMdbRecordBitmap* Bitmap) {
  LoadState();
  TMdbKeyPath P;
  if (!GetFirstIndexPosition(SessionID, P)) throw EMdbException(EMdbEmptyIndex);
  const bool Visible = Bitmap && Bitmap->Active();
  Int64 Running = 0;
  std::int32_t No = P.Last().PageNo;
  while (No != -1) {
    TMdbBTreePage L(this, GetBTreePage(SessionID, No));
    const std::int32_t Count = L.EntryCount();
    if (Visible) {
      for (std::int32_t i = 0; i < Count; ++i) {
        const TMdbRecordID R = ReferenceAt(L, i);
        // With a bitmap, entries are counted one by one, since hidden records do not take a
        // number.
        if (Bitmap->IsRecordVisible(R) && ++Running == RecNo) return R;
      }
    } else {
      if (Running + Count >= RecNo) return ReferenceAt(L, static_cast<std::int32_t>(RecNo - 1 - Running));
      Running += Count;
    }
    No = L.RightPageNo();
  }
  // Every leaf was passed without reaching RecNo.
  throw EMdbException(EMdbRecNoTooLarge);
}

// ---- range scans -------------------------------------------------------------------------------------------

void* TMdbBTreeIndex::CreateSearchInfo() { return new TMdbBTreeSearchInfo(); }

void TMdbBTreeIndex::FreeSearchInfo(void* SearchInfo) { delete static_cast<TMdbBTreeSearchInfo*>(SearchInfo); }

// With no key buffer in the condition, the key stays null and the condition becomes scNone.
bool TMdbBTreeIndex::FindConditionPosition(std::int32_t SessionID, bool First, const TMdbScanSearchCondition* Condition,
                                           std::int32_t FieldCount, TMdbKeyPath& Path) {
  Path.Clear();
  if (!HasTree()) return false;
  TSearchKey Made(Condition->KeyRecordBuffer ? FKeyRef.KeySize() : 0);
  const Byte* Key = nullptr;
  if (Condition->KeyRecordBuffer) {
    FKeyRef.MakeKeyFromRecordBuffer(static_cast<const Byte*>(Condition->KeyRecordBuffer), Made.Get());
    Key = Made.Get();
  }
  // The descent compares through the page views, each handing its layout on to the next.
  TMdbBTreePage Root(this, GetBTreePage(SessionID, FIndexDef.FRootPageNo), KeyRefComparing(FieldCount));
  return Root.FindByCondition(SessionID, First, Key, Key ? Condition->Condition : scNone, Path);
}

// Sets Info's path for the first step. Restart goes to the condition's start or the index's end.
// Continuing from RecordID keeps its own position unless that lies before the start in the walk's
// direction.
bool TMdbBTreeIndex::PositionAtStart(std::int32_t SessionID, bool Restart, bool GoForward, TMdbScanSearchCondition* Start,
                                     Byte* RecordBuffer, const TMdbRecordID& RecordID, TMdbBTreeSearchInfo& Info,
                                     bool& Landed) {
  TMdbKeyPath& P = Info.Place.FPath;
  if (Start) {
    TMdbKeyPath StartPos;
    if (!FindConditionPosition(SessionID, GoForward, Start, Start->KeyFieldCount, StartPos)) return false;
    if (Restart) {
      P.Assign(StartPos);
      return true;
    }
    TMdbKeyPath Current;
    if (!GetIndexPosition(SessionID, RecordID, RecordBuffer, &Current)) return false;
    const std::int32_t c = Current.Compare(StartPos);
    if (GoForward ? c < 0 : c > 0) {
      // A scan continued from a record before its start begins at the start itself, in either
      // direction, and never yields what lies before it.
      P.Assign(StartPos);
      Landed = true;
    } else {
      P.Assign(Current);
    }
    return true;
  }
  // No start condition: restart from the end the walk begins at, or continue from the record's own
  // entry.
  if (Restart) return GoForward ? GetFirstIndexPosition(SessionID, P) : GetLastIndexPosition(SessionID, P);
  return GetIndexPosition(SessionID, RecordID, RecordBuffer, &P);
}

// True when the held leaf's entry matches the condition on its key parts. The full key is then
// kept in the place and the record id returned. A path that no longer fits the leaf gives false.
bool TMdbBTreeIndex::KeyAtPositionEquals(std::int32_t SessionID, TMdbIndexPlace& Place,
                                         const TMdbScanSearchCondition& Condition, TMdbRecordID& RecordID,
                                         TMdbHeldLeaf& Held) {
  const TMdbKeyPath& Path = Place.FPath;
  if (Path.Count == 0) return false;
  std::optional<TMdbBTreePage> Scratch;
  const TMdbBTreePage& L = WalkPage(SessionID, Path.Last().PageNo, &Held, Scratch);
  const std::int32_t EntryNo = Path.Last().EntryNo;
  if (!L.IsLeaf() || EntryNo < 0 || EntryNo >= L.EntryCount()) return false;
  if (KeyRefComparing(Condition.KeyFieldCount)
          .CompareRecordToKey(static_cast<const Byte*>(Condition.KeyRecordBuffer), L.GetPKey(EntryNo)) != 0)
    return false;
  std::memcpy(Place.KeyBuffer(FKeyRef.KeySize()), L.GetPKey(EntryNo), static_cast<std::size_t>(FKeyRef.KeySize()));
  RecordID = ReferenceAt(L, EntryNo);
  return true;
}

// The first call sets up the scan's end. An equality start with no end is checked entry by entry;
// otherwise an end path is found from the opposite side. Later calls step from the settled place.
bool TMdbBTreeIndex::FindRecordStep(std::int32_t SessionID, bool Restart, bool GoForward, TMdbScanSearchCondition* Start,
                                    TMdbScanSearchCondition* End, Byte* RecordBuffer, TMdbRecordID& RecordID,
                                    TMdbBTreeSearchInfo& Info) {
  bool Landed = false;
  if (Restart || !Info.Started) {
    if (!PositionAtStart(SessionID, Restart, GoForward, Start, RecordBuffer, RecordID, Info, Landed)) return false;
    if (!Info.Started && Start) {
      if (End == nullptr && Start->Condition == scEqual && Start->KeyRecordBuffer != nullptr) {
        Info.EqualityRange = true;
      } else {
        const TMdbScanSearchCondition* E = End ? End : Start;
        auto EndPos = std::make_unique<TMdbKeyPath>();
        // The end boundary comes from the end condition, or the start condition when there is
        // none, searched in the other direction.
        if (!FindConditionPosition(SessionID, !GoForward, E, E->KeyFieldCount, *EndPos)) return false;
        Info.EndPosition = std::move(EndPos);
      }
    }
  }
  TMdbHeldLeaf* Held = &Info.Leaf;
  TMdbKeyPath& Position = Info.Place.FPath;
  // A changed mark means the tree moved since the last step: the place is found again from its key
  // and record id, and the end path is found again with it.
  if (!Restart && Info.Started && !(Info.Place.FMark == Mark()) &&
      !RefindWalkPosition(SessionID, GoForward, Start, End, Info, Landed))
    return false;
  // A restart, or a refind that already landed beyond the old entry, keeps its position; every
  // other step moves one entry.
  if (!Restart && !Landed &&
      !(GoForward ? MoveNext(SessionID, Position, Held) : MovePrior(SessionID, Position, Held)))
    return false;
  if (Info.EndPosition) {
    const std::int32_t c = Position.Compare(*Info.EndPosition);
    // Past the end path in the walk's direction, so the scan is over.
    if (GoForward ? c > 0 : c < 0) return false;
    RecordID = ReadEntry(SessionID, Info.Place, Held);
  } else if (Info.EqualityRange && !(Restart && Start != nullptr)) {
    // A step onto the next entry: the leaf is read once, for the comparison and the record.
    if (Start == nullptr || !KeyAtPositionEquals(SessionID, Info.Place, *Start, RecordID, *Held)) return false;
  } else {
    // A fresh descent for an equality stops only on an equal key (the leaf's search finds it or
    // fails): comparing it again would read the leaf once more for nothing.
    RecordID = ReadEntry(SessionID, Info.Place, Held);
  }
  if (!Info.Started) {
    // The direction of the first step is recorded once for the scan.
    Info.GoForward = GoForward;
    Info.Started = true;
  }
  // Settled after every step, so the next one can tell whether the tree changed.
  SettlePlace(Info.Place, RecordID);
  return true;
}

bool TMdbBTreeIndex::RefindWalkPosition(std::int32_t SessionID, bool GoForward, TMdbScanSearchCondition* Start,
                                        TMdbScanSearchCondition* End, TMdbBTreeSearchInfo& Info, bool& Landed) {
  // The held leaf is released first, since the refind descends from the root.
  Info.Leaf.Release();
  TMdbIndexPlace& Place = Info.Place;
  // Landed tells FindRecordStep whether the refound path is already the next entry.
  if (!FindPlace(SessionID, Place.Key(), Place.FRecordID, GoForward, Place.FPath, Landed)) return false;
  // The end path may name pages that changed as well, so it is found again from its condition.
  if (Info.EndPosition) {
    const TMdbScanSearchCondition* E = End ? End : Start;
    if (E == nullptr || !FindConditionPosition(SessionID, !GoForward, E, E->KeyFieldCount, *Info.EndPosition))
      return false;
  }
  return true;
}

bool TMdbBTreeIndex::FindRecord(std::int32_t SessionID, bool Restart, bool GoForward,
                                TMdbScanSearchCondition* StartScanCondition, TMdbScanSearchCondition* EndScanCondition,
                                Byte* RecordBuffer, TMdbRecordID& RecordID, void* SearchInfo) {
  if (SearchInfo == nullptr) throw EMdbException(EMdbPointerIsNil20077);
  auto& Info = *static_cast<TMdbBTreeSearchInfo*>(SearchInfo);
  // A search already under way cannot be restarted with the same search info.
  if (Restart && Info.Started) throw EMdbException(EMdbInvalidParams);
  if (!HasTree()) return false;
  LoadState();
  return FindRecordStep(SessionID, Restart, GoForward, StartScanCondition, EndScanCondition, RecordBuffer, RecordID, Info);
}

// Found gives the record id of an equal key found in a leaf. Absent means the leaf proves there is
// none. Undecided leaves the answer to a full search: an empty node, a separator equal to the key,
// or a tree deeper than kMaxKeyPathLevels.
TMdbBTreeIndex::TKeySeek TMdbBTreeIndex::SeekFirstEqual(std::int32_t SessionID, const Byte* KeyRecordBuffer,
                                                        TMdbRecordID& RecordID) {
  if (!HasTree()) return TKeySeek::Absent;
  LoadState();
  TSearchKey Made(FKeyRef.KeySize());
  Byte* Key = Made.Get();
  FKeyRef.MakeKeyFromRecordBuffer(KeyRecordBuffer, Key);
  std::int32_t PageNo = FIndexDef.FRootPageNo;
  // The descent keeps no page: one hold of the cache's locks for all of its reads.
  TMdbCache::TReadRun Run(LTableData->PageCache(), SessionID);
  // The view has no page of its own: each level's page from the run is set into it.
  TMdbBTreePage P(this, TMdbBTreePage::TRunView{});
  for (std::int32_t Level = 0; Level < kMaxKeyPathLevels; ++Level) {
    P.SetPage(Run.Page(PageNo, dbstIndex, FState));
    const std::int32_t Count = P.EntryCount();
    std::int32_t Pos = 0;
    if (P.IsLeaf()) {
      // No equal key in the leaf the separators led to.
      if (Count == 0 || P.Controller().FindKeyPosition(Key, 0, 0, Pos) != kppOnKey)
        return TKeySeek::Absent;
      RecordID = ReferenceAt(P, Pos);
      return TKeySeek::Found;
    }
    if (Count == 0) return TKeySeek::Undecided;
    // Separators below the key route past their children; the first one not below it ends the search.
    if (P.Controller().FindKeyPosition(Key, 1, 0, Pos) == kppOnKey) return TKeySeek::Undecided;
    // The child before the first separator not below the key. Example: separators [10, 20, 30] and
    // key 25 → Pos 2, child of the entry holding 20.
    std::memcpy(&PageNo, P.GetPReference(Pos - 1), sizeof(PageNo));
  }
  return TKeySeek::Undecided;
}

// Estimates a range's size from where its bounds fall in the index. Each bound's path gives an
// approximate fraction of the way through the index. Example: fractions 0.25 and 0.75 of 1000
// records → 500.
Int64 TMdbBTreeIndex::GetApproxRangeRecordCount(std::int32_t SessionID, Int64 TableRecordCount,
                                                const TMdbScanSearchCondition* RangeCondition1,
                                                const TMdbScanSearchCondition* RangeCondition2) {
  if (!HasTree()) return 0;
  LoadState();
  const TMdbScanSearchCondition* Lower = RangeCondition1;
  const TMdbScanSearchCondition* Upper = RangeCondition2;
  if (Lower && Upper && CompareConditions(RangeCondition1, RangeCondition2) >= 0) std::swap(Lower, Upper);
  // A missing lower bound counts from the start (0) and a missing upper bound to the end (1).
  double A = 0.0, B = 1.0;
  // Both bounds compare as many key parts as the lower one, or the upper one when there is no
  // lower.
  std::int32_t FieldCount = Lower ? Lower->KeyFieldCount : (Upper ? Upper->KeyFieldCount : 0);
  TMdbKeyPath P;
  if (Lower) {
    // A bound with no position in the index gives an estimate of zero.
    if (!FindConditionPosition(SessionID, true, Lower, FieldCount, P)) return 0;
    A = P.GetApproxRecNoInPercents();
  }
  if (Upper) {
    if (!FindConditionPosition(SessionID, false, Upper, FieldCount, P)) return 0;
    B = P.GetApproxRecNoInPercents();
  }
  const auto R = static_cast<Int64>(std::llround((B - A) * double(TableRecordCount)));
  // Kept between zero and the table's size, even when the fractions come out reversed.
  return std::clamp<Int64>(R, 0, TableRecordCount);
}

// ---- diagnostics -------------------------------------------------------------------------------------------

void TMdbBTreeIndex::CheckIntegrity(std::int32_t SessionID) {
  if (!HasTree()) return;
  LoadState();
  TMdbKeyPath Path;
  TMdbBTreePage Root(this, GetBTreePage(SessionID, FIndexDef.FRootPageNo));
  Root.CheckIntegrity(SessionID, Path);
}

// ---- registration and loaded pages -------------------------------------------------------------------------

void RegisterMdbBTreeIndex() {
  // Every index the engine creates after this call is a B-tree index over its manager.
  SetMdbIndexFactory([](TMdbBaseIndexManager* M) { return std::make_unique<TMdbBTreeIndex>(M); });
}

namespace {

// Header fields are read with memcpy, without relying on alignment within the page buffer.
std::int32_t HeaderInt32(const Byte* P, std::int32_t Offset) {
  std::int32_t V;
  std::memcpy(&V, P + Offset, 4);
  return V;
}
std::int32_t HeaderUInt16(const Byte* P, std::int32_t Offset) {
  std::uint16_t V;
  std::memcpy(&V, P + Offset, 2);
  return V;
}

}  // namespace

namespace {

// Walks the tree a loaded definition names from its root, each page read into Scratch: every page
// allocated and reached once (Seen), its entry count within its capacity, its key size KeySize (the
// root's when KeySize is -1), the tree no deeper than 32 levels and all its leaves on one level. A bad
// page raises 20028. Visit(PageNo) is called for every page.
template <class F>
void WalkLoadedTree(TMdbPageManager* PageManager, TMdbPage& Scratch, std::int32_t RootPageNo, std::int32_t KeySize,
                    std::vector<bool>& Seen, F&& Visit) {
  // Every defect found raises the same error, naming the page and, for an entry count that does
  // not fit, the count.
  auto Bad = [](std::int32_t PageNo, std::int32_t EntryNo) { throw EMdbException(EMdbIntegrity20028, {PageNo, EntryNo}); };
  struct TItem {
    std::int32_t PageNo, Depth;
  };
  // An explicit stack walks the tree depth first, so a loaded tree cannot run the walk's own stack
  // out through recursion.
  std::vector<TItem> Stack(1, {RootPageNo, 0});
  std::vector<std::int32_t> Children;
  std::int32_t LeafDepth = -1;
  while (!Stack.empty()) {
    const TItem It = Stack.back();
    Stack.pop_back();
    // A path longer than the key path can hold is rejected before its page is read.
    if (It.Depth >= kMaxKeyPathLevels) Bad(It.PageNo, 0);
    if (It.PageNo < 0) Bad(It.PageNo, 0);
    Scratch.SetPageNo(It.PageNo);
    try {
      // A page that cannot be read makes the tree bad, not the load.
      PageManager->DirectReadPage(&Scratch);
    } catch (const EMdbException&) {
      Bad(It.PageNo, 0);
    }
    // Marked only once read: a number no page has never becomes memory.
    if (static_cast<std::size_t>(It.PageNo) >= Seen.size()) Seen.resize(static_cast<std::size_t>(It.PageNo) + 1);
    // A page reached twice is bad. Seen is shared by every tree walked with it, so a page claimed
    // by two trees fails as well.
    if (Seen[static_cast<std::size_t>(It.PageNo)]) Bad(It.PageNo, 0);
    Seen[static_cast<std::size_t>(It.PageNo)] = true;
    const Byte* B = Scratch.PageBuffer();
    // Byte 1 marks a leaf, byte 0 a root, and offsets 12 and 14 hold the key size and entry count.
    const bool Leaf = B[1] != 0;
    const bool Root = B[0] != 0;
    const std::int32_t PageKeySize = HeaderUInt16(B, 12);
    const std::int32_t Count = HeaderUInt16(B, 14);
    // With -1, the root's key size becomes the size every page of this tree must have.
    if (KeySize < 0) KeySize = PageKeySize;
    // Exactly the page at depth 0 must carry the root flag, and byte 11 and the field at 16 must
    // be zero.
    if (Root != (It.Depth == 0) || B[11] != 0 || HeaderUInt16(B, 16) != 0 || PageKeySize != KeySize) Bad(It.PageNo, 0);
    const std::int32_t EntrySize = KeySize + (Leaf ? kBTreeLeafReferenceSize : kBTreeNodeReferenceSize);
    // More entries than a page of this entry size can hold means the header is corrupt.
    if (Count > (Scratch.PageSize() - kBTreeNodeHeaderSize) / EntrySize) Bad(It.PageNo, Count);
    Visit(It.PageNo);
    if (Leaf) {
      if (LeafDepth == -1) LeafDepth = It.Depth;
      // Every leaf must sit at the depth of the first leaf reached.
      if (LeafDepth != It.Depth) Bad(It.PageNo, 0);
      continue;
    }
    // A node with no entries has no children to reach its leaves.
    if (Count == 0) Bad(It.PageNo, 0);
    Children.clear();
    for (std::int32_t i = 0; i < Count; ++i) Children.push_back(HeaderInt32(B, kBTreeNodeHeaderSize + i * EntrySize + KeySize));
    // Pushed in reverse so the children are visited left to right.
    for (auto c = Children.rbegin(); c != Children.rend(); ++c) Stack.push_back({*c, It.Depth + 1});
  }
}

}  // namespace

// Walks every index tree of a loaded table before use. A single page buffer serves all reads, and
// the shared Seen list also rejects pages claimed by two trees. Definitions without a root page
// are skipped.
void CheckLoadedIndexPages(TMdbTableData* TableData, TMdbPageManager* PageManager, const TMdbIndexDefs& IndexDefs) {
  if (PageManager == nullptr) return;
  TMdbPage Scratch(PageManager, nullptr);
  Scratch.AllocPageBuffer();
  std::vector<bool> Seen;
  for (std::int32_t d = 0; d < IndexDefs.Count(); ++d) {
    const TMdbIndexDef& Def = *IndexDefs.GetDef(d);
    if (Def.FRootPageNo < 0) continue;
    TMdbBTreeKeyRef K;
    K.Assign(Def, TableData);
    // The key size expected of every page comes from the definition's layout, not from the pages.
    WalkLoadedTree(PageManager, Scratch, Def.FRootPageNo, K.KeySize(), Seen, [](std::int32_t) {});
  }
}

// Removes from the definitions every index with a column that cannot be keyed and frees its pages,
// returning the removed indexes' object ids. A tree is only walked when it has a root and there is
// a page manager.
std::vector<std::int32_t> DropUnkeyableLoadedIndexes(const TMdbFieldDefs& Fields, TMdbPageManager* PageManager,
                                                     TMdbIndexDefs& IndexDefs) {
  std::vector<std::int32_t> Dropped, Positions, Pages;
  std::vector<bool> Seen;
  std::optional<TMdbPage> Scratch;
  for (std::int32_t d = 0; d < IndexDefs.Count(); ++d) {
    const TMdbIndexDef& Def = *IndexDefs.GetDef(d);
    if (!HasUnkeyableColumn(Def, Fields)) continue;
    Dropped.push_back(Def.ObjectID());
    Positions.push_back(d);
    if (Def.FRootPageNo < 0 || PageManager == nullptr) continue;
    if (!Scratch) {
      Scratch.emplace(PageManager, nullptr);
      Scratch->AllocPageBuffer();
    }
    // Key size -1: the walk takes it from each tree's root, since these definitions cannot build a
    // key layout.
    WalkLoadedTree(PageManager, *Scratch, Def.FRootPageNo, -1, Seen, [&](std::int32_t PageNo) { Pages.push_back(PageNo); });
  }
  // Only once every tree to drop was walked whole: a stream that fails here changes nothing.
  for (std::int32_t PageNo : Pages) PageManager->DirectRemovePage(PageNo);
  // Deleted from the highest position down, so the positions not yet deleted keep their places in
  // the list.
  for (auto d = Positions.rbegin(); d != Positions.rend(); ++d) IndexDefs.Delete(*d);
  return Dropped;
}
