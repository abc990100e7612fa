// The B-tree index: the index class of every index definition of a table (it registers itself with
// the index manager's factory when the storage layer starts). It owns the key layout of its
// definition, reaches its B+tree (MdbBTree.h) through the table data's page cache, and offers
// navigation in index order, record numbers, range scans with start and end conditions, range-size
// estimates, uniqueness checks and key maintenance on insert, update and delete.
//
// Whatever walks the index keeps a place (TMdbIndexPlace): the entry it landed on, by key and record
// id, the path to it and the tree's mark then (TMdbTreeMark). A cursor keeps its own; a step without
// one (an internal walk within one operation) keeps its session's in the key path cache; a range scan
// keeps one in its search state. Each goes on from its path while the mark holds, and otherwise finds
// its entry again by key and record id (FindPlace), or the first entry beyond it when other sessions
// removed its record or gave it another key in the meantime: one way to find a place, one mark.
//
// Operations on one index object do not run concurrently (callers hold the table data's locks): the
// key layout's compare count and the scratch key buffers are shared by its operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engines/mdb/runtime/MdbCriticalSection.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/storage/MdbBTree.h"
#include "engines/mdb/storage/MdbManagers.h"

class TMdbPageManager;

// What a B-tree was at one moment (TMdbBTreeIndex::Mark): the page and key changes of its index, the
// change sets of the table's cache that ended (applied or cancelled) and the table's data state. Every
// way an entry can move moves one of them on, so while a path's mark equals the tree's mark now the
// path still leads where it led.
struct TMdbTreeMark {
  std::uint64_t ChangeCount = 0;
  std::uint64_t ChangeSetEnds = 0;
  std::uint32_t State = 0;
  bool operator==(const TMdbTreeMark&) const = default;
};

// Where a walk of an index stands between two of its steps: the entry it landed on last, by key and
// record id, and the path that reached it with the tree's mark then. While the mark holds, nothing can
// have moved an entry and the next step goes on from the path. Once the tree may have changed (another
// session's commit, a page change of the index, a change set applied or cancelled) the step finds the
// entry again by its key and record id from the root; when the entry is gone (its record deleted, or
// its key changed) the first entry beyond it in the step's direction is the step's answer. Entries lie
// in (key, record id) order, so every entry nobody changed keeps its place relative to the one the
// walk stood on: such records come in order and each once, whatever came and went around them.
//
// A cursor keeps one (GetRecordBuffer with a place; TMdbCursor::IndexPlace), and so do a range scan
// (TMdbBTreeSearchInfo) and a session's walk without a cursor of its own (TMdbKeyPathCache). A place
// allocates nothing for a key of up to 64 bytes and nothing per step.
class TMdbIndexPlace {
 public:
  TMdbIndexPlace() = default;
  TMdbIndexPlace(const TMdbIndexPlace&) = delete;
  TMdbIndexPlace& operator=(const TMdbIndexPlace&) = delete;
  // The walk no longer stands where the place says (it was moved by record id, or its record took a
  // new key through it): the next step goes by the record as it is stored.
  void Forget() {
    FIndexSerial = 0;
    FHasShown = false;
  }
  // The walk was moved onto record Id as its client shows it (Record, Size bytes in the cursor's
  // layout, as the cursor read it): the next step goes by the key those values make, so that it finds
  // its place also when the record is gone or took another key since.
  void SetShownRecord(const TMdbRecordID& Id, const Byte* Record, std::size_t Size) {
    Forget();
    if (FShown.size() < Size) FShown.resize(Size);
    std::memcpy(FShown.data(), Record, Size);
    FShownID = Id;
    FHasShown = true;
  }
  // Whether the next step knows where record Id stands in the index without reading it: the place is
  // on its entry, or on the values a client shows of it.
  bool Knows(const TMdbRecordID& Id) const { return (FIndexSerial != 0 && FRecordID == Id) || (FHasShown && FShownID == Id); }
  // Takes Source's entry, path and mark (not a shown record): the key path cache keeps a session's
  // place by copy.
  void Assign(const TMdbIndexPlace& Source);

 private:
  friend class TMdbBTreeIndex;
  friend class TMdbKeyPathCache;
  Byte* KeyBuffer(std::int32_t Size) {
    FKeySize = Size;
    if (Size <= static_cast<std::int32_t>(sizeof(FKeyInline))) return FKeyInline;
    if (FKeyHeap.size() < static_cast<std::size_t>(Size)) FKeyHeap.resize(static_cast<std::size_t>(Size));
    return FKeyHeap.data();
  }
  const Byte* Key() const { return FKeySize <= static_cast<std::int32_t>(sizeof(FKeyInline)) ? FKeyInline : FKeyHeap.data(); }
  std::uint64_t FIndexSerial = 0;  // the index object the place is in (TMdbBTreeIndex::Serial); 0: none
  TMdbRecordID FRecordID;
  TMdbKeyPath FPath;
  TMdbTreeMark FMark;
  // The entry's key: short keys (most) in place, so that a probe of one step allocates nothing.
  std::int32_t FKeySize = 0;
  Byte FKeyInline[64];
  std::vector<Byte> FKeyHeap;
  // SetShownRecord's record and its id; the room is kept.
  std::vector<Byte> FShown;
  TMdbRecordID FShownID;
  bool FHasShown = false;
};

// Each session's place for the walks that keep none of their own (GetRecordBuffer without a place).
class TMdbKeyPathCache : public TObject {
  VELLUM_CLASS(TMdbKeyPathCache)
 public:
  TMdbKeyPathCache() = default;
  // Copies the session's place into Result (true). Result is left knowing nothing (false) when the
  // session had no entry (one is added), when Clear is set or when the entry is for another record.
  bool GetKeyPath(std::int32_t SessionID, const TMdbRecordID& RecordID, bool Clear, TMdbIndexPlace& Result);
  // Keeps Place as the session's, on record RecordID; 11630 when the session has no entry.
  void SetKeyPath(std::int32_t SessionID, const TMdbRecordID& RecordID, const TMdbIndexPlace& Place);
  // -1: every session (a key change, under the table's thread hold). A session's own entry is only
  // noted as gone: its last cursor closes under the cursor list lock, not the hold, and the entry is
  // erased by the next reader, who holds it.
  void Clear(std::int32_t SessionID);

 private:
  struct TItem {
    std::int32_t SessionID = 0;
    std::unique_ptr<TMdbIndexPlace> Place;
  };
  TItem* Find(std::int32_t SessionID);
  void EraseGone();
  // Every session reading the index keeps its entry here. Readers of the table search side by side
  // (each under its shared thread hold) and add their entries as they come: the list has a lock of
  // its own. Only the sessions that closed the table wait on FGoneLock for their entries to go.
  std::mutex FItemsLock;
  std::vector<TItem> FItems;  // guarded by FItemsLock
  std::mutex FGoneLock;
  std::vector<std::int32_t> FGone;
  std::atomic<bool> FHasGone{false};
};

// The leaf a range scan stands on, kept (one use of its cached page) from one step to the next, so
// that a step within the leaf fetches no page from the cache. The hold is trusted only while nothing
// can have changed or replaced the page: the tree's mark is the one it was taken under and the cache
// did not detach the page. Otherwise the leaf is fetched afresh, as a scan without a hold would.
class TMdbHeldLeaf {
 public:
  TMdbHeldLeaf() = default;
  ~TMdbHeldLeaf() { Release(); }
  TMdbHeldLeaf(const TMdbHeldLeaf&) = delete;
  TMdbHeldLeaf& operator=(const TMdbHeldLeaf&) = delete;
  void Release() noexcept { FView.reset(); }

 private:
  friend class TMdbBTreeIndex;
  std::optional<TMdbBTreePage> FView;
  const TMdbBTreeIndex* FIndex = nullptr;
  std::int32_t FSessionID = -1;
  TMdbTreeMark FMark;
};

// The state of one range scan (FindRecord) between calls.
struct TMdbBTreeSearchInfo {
  bool GoForward = true;
  bool Started = false;
  // An equality range ends at the first key that differs from the searched one; the scan compares
  // each key it steps onto instead of finding the far end by a second descent.
  bool EqualityRange = false;
  std::unique_ptr<TMdbKeyPath> EndPosition;
  // The last entry the walk gave, its path the walk's position: when the tree changed since (the
  // walk's own session deleting what it passed, say), the walk finds its place again from that entry
  // instead of trusting a path that may no longer lead there.
  TMdbIndexPlace Place;
  // Declared last: released first, while the rest of the scan state is still whole.
  TMdbHeldLeaf Leaf;
};

class TMdbBTreeIndex : public TMdbIndex {
  VELLUM_CLASS(TMdbBTreeIndex)
 public:
  explicit TMdbBTreeIndex(TMdbBaseIndexManager* aIndexManager);
  ~TMdbBTreeIndex() override;

  TMdbBTreeIndex* BTree() override { return this; }
  void ClearIndexCache(std::int32_t SessionID) override;
  void CreateIndex(TMdbCursor* Cursor, TMdbIndexDef* aIndexDef) override;
  void CreateIndex(std::int32_t SessionID, std::int32_t PageNo, TMdbIndexDef* aIndexDef) override;
  void DropIndex(std::int32_t SessionID, bool EmptyIndex) override;
  // The keys of all records, sorted once (by key, then record id, the order inserts keep) and
  // written into full pages level by level from the leaves up, the root page staying the root.
  // 20020 when the tree holds keys already. A build that fails leaves the tree empty. Building a new
  // unique or primary index over the rows already held refuses two equal keys (30320 / 30319, as an
  // insert would); rebuilding an existing index does not judge the rows it was given.
  void BuildKeys(std::int32_t SessionID) override;
  void OpenIndex(const TMdbIndexDef* aIndexDef) override;
  void GetRecordBuffer(std::int32_t SessionID, TMdbNavigationInfo& NavigationInfo,
                       TMdbIndexPlace* Place = nullptr) override;
  void* CreateIndexPosition() override;
  void FreeIndexPosition(void*& IndexPosition) override;
  bool GetIndexPosition(std::int32_t SessionID, const TMdbRecordID& RecordID, const Byte* RecordBuffer,
                        void* IndexPosition) override;
  std::int32_t CompareRecordPositionsInIndex(const void* RecordPosition1, const void* RecordPosition2) override;
  // Where the entry of RecordID with the key of RecordBuffer stands, or would stand when the index
  // does not hold it (a record another session's transaction gave a key its index change keeps
  // pending): a position that orders among the others as that entry would. False without entries.
  bool GetNearestIndexPosition(std::int32_t SessionID, const TMdbRecordID& RecordID, const Byte* RecordBuffer,
                               void* IndexPosition);
  Int64 GetRecNoByRecordID(std::int32_t SessionID, const TMdbRecordID& RecordID, const Byte* RecordBuffer,
                           TMdbRecordBitmap* Bitmap) override;
  TMdbRecordID GetRecordIDByRecNo(std::int32_t SessionID, Int64 RecNo, TMdbRecordBitmap* Bitmap) override;
  void* CreateSearchInfo() override;
  void FreeSearchInfo(void* SearchInfo) override;
  bool FindRecord(std::int32_t SessionID, bool Restart, bool GoForward, TMdbScanSearchCondition* StartScanCondition,
                  TMdbScanSearchCondition* EndScanCondition, Byte* RecordBuffer, TMdbRecordID& RecordID,
                  void* SearchInfo) override;
  std::int32_t CompareRecordBuffersByIndex(const Byte* Buffer1, const Byte* Buffer2, std::int32_t IndexFieldCount) override;
  // The first entry whose key equals the whole key of KeyRecordBuffer, by one descent from the root to
  // a leaf: one binary search per page and no scan state. Undecided where the descent cannot tell
  // alone: a separator on the way equals the key (equal keys may then lie on both sides of it, for
  // FindRecord's range search to walk).
  enum class TKeySeek { Absent, Found, Undecided };
  TKeySeek SeekFirstEqual(std::int32_t SessionID, const Byte* KeyRecordBuffer, TMdbRecordID& RecordID);
  std::int32_t CompareConditions(const TMdbScanSearchCondition* Condition1,
                                 const TMdbScanSearchCondition* Condition2) override;
  Int64 GetApproxRangeRecordCount(std::int32_t SessionID, Int64 TableRecordCount,
                                  const TMdbScanSearchCondition* RangeCondition1,
                                  const TMdbScanSearchCondition* RangeCondition2) override;
  bool CanInsertRecord(std::int32_t SessionID, const Byte* RecordBuffer) override;
  bool CanUpdateRecord(std::int32_t SessionID, const Byte* OldRecordBuffer, const Byte* NewRecordBuffer) override;
  void InsertRecord(TMdbCursor* Cursor) override;
  void DeleteRecord(TMdbCursor* Cursor) override;
  void UpdateRecord(TMdbCursor* Cursor) override;
  // The keys go in index order (key, then record id): consecutive removals meet the pages the last
  // one left in the cache, where removals in the records' order would visit the leaves at random.
  bool DeleteRecords(std::int32_t SessionID, const Byte* Records, std::size_t RecordSize, const TMdbRecordID* Ids,
                     std::size_t Count) override;

  // Key maintenance by record buffer and id (the cursor operations above and index building).
  void InsertKey(std::int32_t SessionID, const Byte* RecordBuffer, const TMdbRecordID& RecordID);
  void DeleteKey(std::int32_t SessionID, const Byte* RecordBuffer, const TMdbRecordID& RecordID);  // 20027

  // ---- page access of the page algorithms ------------------------------------------------------------
  TMdbPage* AddBTreePage(std::int32_t SessionID);
  TMdbPage* GetBTreePage(std::int32_t SessionID, std::int32_t PageNo);
  TMdbPage* GetBTreePageForUpdate(std::int32_t SessionID, std::int32_t PageNo);
  void PutBTreePage(TMdbPage* Page) noexcept;
  void RemoveBTreePage(std::int32_t SessionID, std::int32_t PageNo);
  void UpdateBTreePage(std::int32_t SessionID, TMdbPage* Page);

  // ---- positions -------------------------------------------------------------------------------------
  // Held: the leaf a scan keeps between its steps (nullptr: the leaf is fetched and returned).
  void GetReferenceAtPosition(std::int32_t SessionID, const TMdbKeyPath& Path, TMdbRecordID& RecordID,
                              TMdbHeldLeaf* Held = nullptr);  // 20068
  bool GetFirstIndexPosition(std::int32_t SessionID, TMdbKeyPath& Path);
  bool GetLastIndexPosition(std::int32_t SessionID, TMdbKeyPath& Path);
  bool MoveNext(std::int32_t SessionID, TMdbKeyPath& Path, TMdbHeldLeaf* Held = nullptr);   // 20069 / 20070
  bool MovePrior(std::int32_t SessionID, TMdbKeyPath& Path, TMdbHeldLeaf* Held = nullptr);  // 20069 / 20071
  bool StepPosition(std::int32_t SessionID, bool Starting, TMdbKeyPath& Path, bool Forward);

  // A key change's page journal: BeginChange records the bytes of every page before the change first
  // writes it (JournalPage); pages added are recorded, pages removed are removed only when the change
  // succeeds. A change that fails part-way puts the tree back as it was, so a session's change set
  // (which may hold a transaction's other changes) never keeps half of a split or a merge.
  void JournalPage(const TMdbBTreePage& Page);

  // Checks the whole tree (20028..20034); a diagnostic.
  void CheckIntegrity(std::int32_t SessionID);

  TMdbBTreeKeyRef& KeyRef() { return FKeyRef; }
  // The key layout comparing the first FieldCount parts (0 or less, or all of them: the index's own).
  const TMdbBTreeKeyRef& KeyRefComparing(std::int32_t FieldCount) const;
  // Scratch key buffers of the page algorithms (merges, separator repairs).
  Byte* ScratchKey(std::int32_t Which) const { return FScratch[Which]->Get(); }
  std::uint32_t State() const { return FState.load(std::memory_order_relaxed); }
  TMdbKeyPathCache& KeyPathCache() { return FKeyPathCache; }
  // No two index objects of the process share one, also once one is freed: a place remembers the
  // index it is in by it.
  std::uint64_t Serial() const { return FSerial; }
  // The run of entries DeleteRecords is removing; nil otherwise.
  TMdbBTreeDeleteRun* DeleteRun() const { return FDeleteRun; }

 private:
  void PrepareKeyLayout();
  void LoadState();
  bool HasTree() const { return FIndexDef.FRootPageNo >= 0; }
  void NewRoot(std::int32_t SessionID);
  // One step of GetRecordBuffer from Place.
  void StepWithPlace(std::int32_t SessionID, TMdbNavigationInfo& N, TMdbIndexPlace& Place);
  // Navigation through the session's key path cache (callers that keep no place of their own).
  void GetRecordBufferByCache(std::int32_t SessionID, TMdbNavigationInfo& N);
  // The tree's mark now: a place's path found under an equal mark still stands.
  TMdbTreeMark Mark() const;
  // Path to the first leaf entry not below (Key, Reference) in the tree's order; its EntryNo is the
  // leaf's entry count when every entry of the leaf lies below. Exact: that entry is (Key, Reference).
  // False for a tree without entries.
  bool SeekEntry(std::int32_t SessionID, const Byte* Key, const TMdbRecordID& Reference, TMdbKeyPath& Path,
                 bool& Exact);
  // Finds a walk's place again from the entry (Key, Reference) it stood on: Path on that entry when the
  // tree still holds it (Landed false: the step moves on from it), else on the first entry beyond where
  // it stood in the walk's direction (Landed true). False when nothing lies that way.
  bool FindPlace(std::int32_t SessionID, const Byte* Key, const TMdbRecordID& Reference, bool Forward,
                 TMdbKeyPath& Path, bool& Landed);
  // Puts Place's path on the entry a step from record RecordID, which stood at Key, lands on: the next
  // (Forward) or prior entry; false when there is none that way.
  bool StepFrom(std::int32_t SessionID, TMdbIndexPlace& Place, const Byte* Key, const TMdbRecordID& RecordID,
                bool Forward);
  // The leaf entry Place's path ends at: its record id is returned and its key kept in Place (the leaf
  // is read once for both). 20068 when the path ends at no entry.
  TMdbRecordID ReadEntry(std::int32_t SessionID, TMdbIndexPlace& Place, TMdbHeldLeaf* Held);
  // Place stands on the entry of RecordID that its path and key name, under the tree's mark now.
  void SettlePlace(TMdbIndexPlace& Place, const TMdbRecordID& RecordID) const;
  bool FindConditionPosition(std::int32_t SessionID, bool First, const TMdbScanSearchCondition* Condition,
                             std::int32_t FieldCount, TMdbKeyPath& Path);
  bool PositionAtStart(std::int32_t SessionID, bool Restart, bool GoForward, TMdbScanSearchCondition* Start,
                       Byte* RecordBuffer, const TMdbRecordID& RecordID, TMdbBTreeSearchInfo& Info, bool& Landed);
  // Whether the key at Place's path equals the condition's key over its key field count; when it
  // does, the entry's record goes to RecordID and its key to Place (the leaf is read once for all).
  bool KeyAtPositionEquals(std::int32_t SessionID, TMdbIndexPlace& Place, const TMdbScanSearchCondition& Condition,
                           TMdbRecordID& RecordID, TMdbHeldLeaf& Held);
  // The page PageNo of a walk: the one Held keeps when that is still good, else fetched (and then
  // held instead). With no hold, Scratch receives the fetched page for the caller's scope.
  const TMdbBTreePage& WalkPage(std::int32_t SessionID, std::int32_t PageNo, TMdbHeldLeaf* Held,
                                std::optional<TMdbBTreePage>& Scratch);
  // Every page change (and every key change) moves it on; a held leaf taken before is not trusted.
  void NoteTreeChange() { ++FChangeCount; }
  // Finds the walk's place again after the tree changed under it (FindPlace from the entry it gave
  // last); the end position is found again too.
  bool RefindWalkPosition(std::int32_t SessionID, bool GoForward, TMdbScanSearchCondition* Start,
                          TMdbScanSearchCondition* End, TMdbBTreeSearchInfo& Info, bool& Landed);
  bool FindRecordStep(std::int32_t SessionID, bool Restart, bool GoForward, TMdbScanSearchCondition* Start,
                      TMdbScanSearchCondition* End, Byte* RecordBuffer, TMdbRecordID& RecordID, TMdbBTreeSearchInfo& Info);

  // One level of a bulk build: Count entries of EntrySize bytes, Entry(i) giving the bytes of entry
  // i, spread evenly over as few pages as hold them, linked left to right; the first key and page
  // number of each page go to FirstKeys and PageNos for the level above.
  template <class FEntry>
  void WriteLevel(std::int32_t SessionID, bool Leaf, std::size_t Count, std::int32_t EntrySize, FEntry&& Entry,
                  std::vector<const Byte*>& FirstKeys, std::vector<std::int32_t>& PageNos);

  // Removes the leaf entry (Key, RecordID) as one key change (20027 when there is none).
  void DeleteEntry(std::int32_t SessionID, const Byte* Key, const TMdbRecordID& RecordID);

  void BeginKeyChange();
  void EndKeyChange(std::int32_t SessionID);
  void UndoKeyChange(std::int32_t SessionID) noexcept;

  struct TJournalPage {
    std::int32_t PageNo;
    std::size_t Offset;
    std::size_t Size;
  };

  const std::uint64_t FSerial;
  TMdbBTreeKeyRef FKeyRef;
  TMdbReadWriteThreadSyncBySingleCriticalSection FThreadSync;
  TMdbKeyPathCache FKeyPathCache;
  // The layouts comparing the first 1 .. PartCount - 1 parts (KeyRefComparing), made with FKeyRef.
  std::vector<std::unique_ptr<TMdbBTreeKeyRef>> FPrefixKeyRefs;
  // Set while CreateIndex builds a new unique or primary index: its build checks the rows' keys.
  bool FRefuseDuplicateKeys = false;
  // 0, 1: record keys; 2, 3: the page algorithms' scratch.
  std::unique_ptr<TMdbMemBlock> FScratch[4];
  // The table's data state as the last search or change of the index read it: readers of the table
  // search side by side, each noting it.
  std::atomic<std::uint32_t> FState{0};
  std::uint64_t FChangeCount = 0;
  // The journal of the key change running (its buffers keep their room between changes).
  TMdbBTreeDeleteRun* FDeleteRun = nullptr;
  std::int32_t FJournalDepth = 0;
  std::int32_t FJournalRootPageNo = -1;
  std::vector<TJournalPage> FJournalPages;
  std::vector<Byte> FJournalBytes;
  std::vector<std::int32_t> FJournalAdded;
  std::vector<std::int32_t> FJournalRemoved;
};

// Makes the B-tree index the index class of every definition (run by the storage layer's start-up).
void RegisterMdbBTreeIndex();

// Checks the index pages a stream brought before any index uses them: every tree's root and child
// pages allocated and reached once, entry counts within the page capacity, key sizes those of the
// definitions, the tree no deeper than 32 levels and all its leaves on one level. A bad page raises
// 20028 "Index integrity violated. PageNo=%d EntryNo=%d".
void CheckLoadedIndexPages(TMdbTableData* TableData, TMdbPageManager* PageManager, const TMdbIndexDefs& IndexDefs);

// A stream of an earlier version may hold an index over a column no key holds (a MEMO or WIDEMEMO,
// keyed by the references its records held, in an order that is not the text's): its tree is checked
// as above (20028), its pages given back to PageManager and its definition removed, so that no search
// walks it. The table keeps every row; the answers come from its records. Returns the ids removed.
std::vector<std::int32_t> DropUnkeyableLoadedIndexes(const TMdbFieldDefs& Fields, TMdbPageManager* PageManager,
                                                     TMdbIndexDefs& IndexDefs);
