// The record store of the Kv memory table: TMemoryRecordKv is one row (one cell per field descriptor
// of the structure, in structure order, plus the editing and cached-update bookkeeping);
// TRecordsListKv keeps the rows in list order, the change log of cached updates, and tells every change
// to its table data (MemTableDataKv.h), which tells the listeners.
//
// Positions. A record's Index is its position in the list. The list is a counted B+ tree: leaves of up
// to 32 records in list order, chained, under inner nodes that keep the record count of each child, and
// each record links to its leaf. Inserting or removing at any position, and finding a record's position,
// cost O(log n): no renumbering pass ever runs, and a record carries no stored number that could go
// stale. An append goes straight to the last leaf, and a row touches a few dense nodes instead of a path
// of records spread through memory.
//
// Storage. A record and its cells share one slot of a row pool (platform/store/RowPool.h) owned by the
// list; numbers, dates and Booleans sit in the cell, texts (8-bit and UTF-16) are bytes in the list's
// text table (platform/store/BlobTable.h) under a 32-bit handle, and only the rare other kinds (arrays,
// time stamps, BCD, interfaces) get a Variant of their own. Making a record allocates nothing per row
// beyond its texts' bytes, and emptying the list hands back whole slabs and chunks instead of freeing
// rows one by one. Values come out as Variants (GetDataValue, Value) made on demand.
//
// Records are made by NewRecord, serial numbers (HashCode) 1, 2, 3, ... never reused; RecordBySerial
// resolves a serial to the live record or nullptr once it was freed. Bookmarks use the serial, never an
// address.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "platform/classes/Classes.h"
#include "platform/classes/ComponentStreaming.h"
#include "platform/db/DB.h"
#include "platform/rtl/Variant.h"
#include "platform/store/BlobTable.h"
#include "platform/store/RowPool.h"
#include "platform/sys/Pages.h"

class TRecordsListKv;
class TRecordLoaderKv;
struct TTreeLeafKv;
class TMTDataStructKv;
class TMTDataFieldKv;
class TMTIndexesKv;
class TMemTableDataKv;

enum TRecordEditStateKv { resBrowseKv, resEditKv, resInsertKv, resEditForRefresh };
enum TDataValueVersionKv { dvvOldValueKv, dvvCurValueKv, dvvEditValueKv, dvvValueKv, dvvOldestValue, dvvRefreshValue };
enum TRecordsListNotification {
  rlnRecAddingKv, rlnRecAddedKv, rlnRecChangingKv, rlnRecChangedKv, rlnRecDeletingKv, rlnRecDeletedKv,
  rlnListChangingKv, rlnListChangedKv, rlnRecMarkingForDelKv, rlnRecMarkedForDelKv
};

// One stored value (see the file head). Type is the value's variant kind; kBoxed: Boxed holds it.
struct TKvCell {
  static constexpr TVarType kBoxed = 0xFFFF;
  TVarType Type = varEmpty;
  std::uint32_t Text = 0;  // text kinds: the handle in the list's text table (0: the empty text)
  union {
    Int64 Int = 0;
    double Dbl;
    float Sgl;
    bool Bool;
    Variant* Boxed;
  };
};
static_assert(sizeof(TKvCell) == 16);

class TMemoryRecordKv {
 public:
  TMemoryRecordKv(const TMemoryRecordKv&) = delete;
  TMemoryRecordKv& operator=(const TMemoryRecordKv&) = delete;

  int ValueCount() const { return FCount; }
  // Position in the list; -1 while not attached. O(log n).
  int Index() const;
  bool Attached() const { return FAttached; }
  int HashCode() const { return FHashCode; }
  TRecordsListKv* RecordsList() const { return FRecordsList; }
  TRecordEditStateKv EditState() const { return FEditState; }
  TUpdateStatus UpdateStatus() const { return FUpdateStatus; }
  void SetUpdateStatus(TUpdateStatus Value) { FUpdateStatus = Value; }
  int UpdateIndex() const { return FUpdateIndex; }
  bool HasOldData() const { return FOldData != nullptr; }

  // Raises "List index out of bounds (%d)" and the old/edit-values messages.
  Variant GetDataValue(int FieldIndex, TDataValueVersionKv Version = dvvValueKv) const;
  // Stores by the field's cached kind: Null and Empty as they are, varVariant as given, bytes into an
  // 8-bit text field as text, anything else cast (a failing cast raises).
  void SetDataValue(int FieldIndex, TDataValueVersionKv Version, const Variant& Value);
  // The current value of a field (no range check).
  Variant Value(int FieldIndex) const;
  bool IsNullValue(int FieldIndex) const {
    const TVarType t = Cells()[FieldIndex].Type;
    return t == varNull || t == varEmpty;
  }
  // Stores a value already of the field's kind (the dataset's copy path): no cast.
  void StoreValue(int FieldIndex, const Variant& Value);
  const TKvCell* Cells() const { return reinterpret_cast<const TKvCell*>(this + 1); }

  void Edit();
  void EditForRefresh();
  void Post();
  // An inserted (unattached) record is freed by Cancel: the caller must drop it.
  void Cancel();

 private:
  friend class TRecordsListKv;
  friend class TRecordTreeKv;
  friend struct TKvCellAccess;
  friend class TRecordLoaderKv;
  TMemoryRecordKv(TRecordsListKv* List, int Count, int HashCode);
  ~TMemoryRecordKv() = default;
  TKvCell* MutableCells() { return reinterpret_cast<TKvCell*>(this + 1); }
  // The Variant array of an old version; nullptr for the current values (the cells).
  Variant* Array(TDataValueVersionKv Version) const;
  void CheckIndex(int FieldIndex) const;

  TTreeLeafKv* FLeaf = nullptr;  // the leaf of the positions tree holding the record while attached
  bool FAttached = false;

  bool FEditChanged = false;
  TRecordEditStateKv FEditState = resInsertKv;
  int FHashCode;
  int FUpdateIndex = -1;
  TUpdateStatus FUpdateStatus = usUnmodified;
  TRecordsListKv* FRecordsList;
  std::unique_ptr<Variant[]> FOldData;        // values before the first cached change
  std::unique_ptr<Variant[]> FTmpOldRecValue; // backup taken when an edit begins
  int FCount;
  TRowPool::Id FSlot = 0;  // the slot of FPool the record and its cells occupy
  TRowPool* FPool = nullptr;
  // the cells follow the object in its slot
};

// The nodes of the positions tree (see the file head).
struct TTreeInnerKv;
struct TTreeNodeKv {
  TTreeInnerKv* Parent = nullptr;
  int Count = 0;  // children or records held
  bool Leaf = false;
};
struct TTreeLeafKv : TTreeNodeKv {
  static constexpr int kCap = 32;
  TTreeLeafKv() { Leaf = true; }
  void Clear() {
    Parent = nullptr;
    Count = 0;
    Prev = Next = nullptr;
    Hint = 0;
  }
  TTreeLeafKv* Prev = nullptr;
  TTreeLeafKv* Next = nullptr;
  // The place last looked up or walked to: walks and repeated lookups of one record skip the scan.
  mutable int Hint = 0;
  TMemoryRecordKv* Recs[kCap];
};
struct TTreeInnerKv : TTreeNodeKv {
  static constexpr int kCap = 32;
  void Clear() {
    Parent = nullptr;
    Count = 0;
  }
  TTreeNodeKv* Kids[kCap] = {};
  int Sizes[kCap] = {};  // records under each child
};

// Nodes of one kind, in blocks of whole pages from a page reserve: a tree emptied and filled again, or a
// table's next load, builds in pages given back before instead of faulting fresh memory in. A node given
// back is reused; giving one back never allocates.
template <class TNode>
class TTreeNodePoolKv {
 public:
  TTreeNodePoolKv() = default;
  ~TTreeNodePoolKv() { GiveAll(); }
  TTreeNodePoolKv(const TTreeNodePoolKv&) = delete;
  TTreeNodePoolKv& operator=(const TTreeNodePoolKv&) = delete;
  // Blocks come from and go back to Value (the process reserve while null), which must outlive the pool;
  // set before the pool holds a block.
  void SetReserve(sys::TPageReserve* Value) {
    if (FBlocks.empty()) FReserve = Value;
  }
  TNode* Take() {
    Ensure(1);
    TNode* n;
    if (!FFree.empty()) {
      n = FFree.back();
      FFree.pop_back();
    } else {
      n = ::new (static_cast<Byte*>(FBlocks[FBlock].Memory) + FUsed * sizeof(TNode)) TNode();
      if (++FUsed == kPerBlock) {
        ++FBlock;
        FUsed = 0;
      }
    }
    n->Clear();
    return n;
  }
  void Give(TNode* Node) noexcept { FFree.push_back(Node); }
  // Every node given back, and every block to the reserve.
  void GiveAll() noexcept {
    for (const sys::TPages& b : FBlocks) Reserve().Return(b);
    FBlocks.clear();
    FFree.clear();
    FBlock = 0;
    FUsed = 0;
  }
  bool HoldsPages() const { return !FBlocks.empty(); }
  // At least Count nodes can be taken without allocating. Asked before every insert: the check is inline,
  // taking blocks is not.
  void Ensure(std::size_t Count) {
    const std::size_t unused = (FBlocks.size() - FBlock) * kPerBlock - FUsed;
    if (FFree.size() + unused < Count) TakeBlocks(Count, unused);
  }

 private:
  [[gnu::noinline]] void TakeBlocks(std::size_t Count, std::size_t Unused) {
    const std::size_t blocks = (Count - FFree.size() - Unused + kPerBlock - 1) / kPerBlock;
    Grow(FFree, (FBlocks.size() + blocks) * kPerBlock);
    Grow(FBlocks, FBlocks.size() + blocks);
    for (std::size_t k = 0; k < blocks; ++k) {
      const sys::TPages pages = Reserve().Take(kBlockBytes);
      if (pages.Memory == nullptr) throw std::bad_alloc();
      FBlocks.push_back(pages);
    }
  }
  static constexpr std::size_t kBlockBytes = std::size_t{64} << 10;
  static constexpr std::size_t kPerBlock = kBlockBytes / sizeof(TNode);
  static_assert(sizeof(TNode) % alignof(TNode) == 0 && alignof(TNode) <= 64);
  template <class TVector>
  static void Grow(TVector& V, std::size_t Need) {
    if (V.capacity() < Need) V.reserve(std::max(Need, 2 * V.capacity()));
  }
  sys::TPageReserve& Reserve() const { return FReserve ? *FReserve : sys::ProcessPageReserve(); }

  sys::TPageReserve* FReserve = nullptr;
  std::vector<sys::TPages> FBlocks;
  std::size_t FBlock = 0;  // the block new nodes are cut from, FUsed of them so far
  std::size_t FUsed = 0;
  std::vector<TNode*> FFree;
};

// The positions of the records list (see the file head; RecordTreeKv.cpp).
class TRecordTreeKv {
 public:
  TRecordTreeKv() = default;
  ~TRecordTreeKv();
  TRecordTreeKv(const TRecordTreeKv&) = delete;
  TRecordTreeKv& operator=(const TRecordTreeKv&) = delete;
  int Count() const { return FCount; }
  TMemoryRecordKv* At(int Pos) const;
  int RankOf(const TMemoryRecordKv* Rec) const;
  void InsertAt(int Pos, TMemoryRecordKv* Rec);
  // Every node one InsertAt could need is at hand: an insert after this cannot fail, so a caller that
  // has to change other things first (a move takes its record out) does this before any of them.
  void ReserveInsert();
  // An insert at Pos needs no node: it goes to the end, into a last leaf with room (most appends).
  bool InsertNeedsNoNode(int Pos) const { return Pos >= FCount && FLast && FLast->Count < TTreeLeafKv::kCap; }
  void Remove(TMemoryRecordKv* Rec) noexcept;
  TMemoryRecordKv* First() const { return FFirst ? FFirst->Recs[0] : nullptr; }
  static TMemoryRecordKv* Next(const TMemoryRecordKv* Rec);
  // Forgets every record (the caller frees them); the node pages go back to the reserve.
  void Reset();
  // Node pages come from Reserve (the process reserve while null), which must outlive the tree; set
  // before the tree holds a record.
  void SetPageReserve(sys::TPageReserve* Reserve) {
    FLeaves.SetReserve(Reserve);
    FInners.SetReserve(Reserve);
  }
  bool HoldsPages() const { return FLeaves.HoldsPages() || FInners.HoldsPages(); }
  // An empty tree takes Recs in their order, in full leaves, in one pass, or raises having changed
  // nothing (a tree holding records appends them).
  void Build(std::span<TMemoryRecordKv* const> Recs);
  // The records the tree holds, in a new order or replaced one for one: Recs holds Count() records,
  // which take the places in order. The nodes stay as they are, so nothing is allocated.
  void Refill(std::span<TMemoryRecordKv* const> Recs) noexcept;

 private:
  // Kid, holding KidSize records that were Left's, goes right after Left in Left's parent (made when
  // Left was the root), splitting full parents on the way up.
  void InsertKid(TTreeNodeKv* Left, TTreeNodeKv* Kid, int KidSize);
  // Unlinks an emptied node, and every ancestor it leaves empty; a root with one child gives way to it.
  void DropNode(TTreeNodeKv* Node) noexcept;

  TTreeNodeKv* FRoot = nullptr;
  TTreeLeafKv* FFirst = nullptr;
  TTreeLeafKv* FLast = nullptr;
  int FCount = 0;
  TTreeNodePoolKv<TTreeLeafKv> FLeaves;
  TTreeNodePoolKv<TTreeInnerKv> FInners;
  // The last record placed, found or ranked, and its position, while no record came or went since. A
  // posted row is ranked and fetched again right after its insert, and inserts at the cursor find the
  // same position: those lookups skip the walk through the tree.
  mutable const TMemoryRecordKv* FHintRec = nullptr;
  mutable int FHintPos = -1;
};

// Cells and Variants (RecordsListKv.cpp); the save format reads and writes cells directly.
struct TKvCellAccess {
  static Variant ToVariant(const TKvCell& Cell, const TBlobTable& Texts);
  // Replaces what Cell holds (its old text or box released) by Value, of whatever kind.
  static void Assign(TKvCell& Cell, const Variant& Value, TRecordsListKv& List);
  static void Release(TKvCell& Cell, TBlobTable& Texts) noexcept;
  static TKvCell* Cells(TMemoryRecordKv* Rec) { return Rec->MutableCells(); }
  static bool IsText(TVarType Type) { return Type == varString || Type == varUString || Type == varOleStr; }
  // The Variant of a text cell of kind Type over its bytes (8-bit text, or UTF-16LE).
  static Variant TextVariant(TVarType Type, std::span<const Byte> Bytes);
  // The Variant of any other cell.
  static Variant ScalarVariant(const TKvCell& Cell);
  // Replaces what Cell holds by Value, a cell of a text kind (its bytes: Bytes, Length) or of a number,
  // date or Boolean; never a boxed one.
  static void Put(TKvCell& Cell, const TKvCell& Value, const void* Bytes, std::size_t Length, TBlobTable& Texts) {
    if (IsText(Value.Type)) {
      SetText(Cell, Value.Type, Bytes, Length, Texts);
      return;
    }
    if (HoldsParts(Cell)) Release(Cell, Texts);
    Cell = Value;
    Cell.Text = 0;
  }
  // A text cell over bytes (8-bit text: varString; UTF-16LE: varUString), added to the text table.
  static void SetText(TKvCell& Cell, TVarType Type, const void* Bytes, std::size_t Length, TBlobTable& Texts) {
    const TBlobTable::Handle h = Texts.Add(static_cast<const Byte*>(Bytes), Length);
    if (HoldsParts(Cell)) Release(Cell, Texts);
    Cell.Int = 0;
    Cell.Type = Type;
    Cell.Text = h;
  }
  // A text or a box of its own to release before the cell takes another value (a new record's cells
  // hold neither).
  static bool HoldsParts(const TKvCell& Cell) { return Cell.Text != 0 || Cell.Type == TKvCell::kBoxed; }
};

// Text read from a stream a piece at a time (the text load): the bytes held are Text(); More reads on,
// first dropping the bytes before Drop (positions into Text() then move back by Drop). A file of any size
// is read through a buffer of about one piece plus the longest record.
class TTextSourceKv {
 public:
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
  explicit TTextSourceKv(TStream* Stream) : FStream(Stream) {}
  ~TTextSourceKv();
  TTextSourceKv(const TTextSourceKv&) = delete;
  TTextSourceKv& operator=(const TTextSourceKv&) = delete;
  std::string_view Text() const { return {static_cast<const char*>(FPages.Memory), FSize}; }
  // Every byte of the stream was read.
  bool AtEnd() const { return FEnd; }
  // Drops the bytes before Drop, then reads at least a piece, and at least as much as is kept, so a
  // record longer than a piece costs reads of doubling size. False when nothing more was read.
  bool More(std::size_t Drop = 0);

 private:
  char* Buffer() const { return static_cast<char*>(FPages.Memory); }

  TStream* FStream;
  // Whole pages from the process reserve, given back at the end: a load after a load (or after a save
  // that gave pages back) reads into pages the process holds instead of faulting fresh ones in.
  sys::TPages FPages;
  std::size_t FSize = 0;
  bool FEnd = false;
};

using TRecordCompareKv = std::function<int(TMemoryRecordKv* Rec1, TMemoryRecordKv* Rec2)>;

// Blocks of 64 KB and more come from the process page reserve and go back to it. The serial table is
// such a block: a load builds a new list beside the one it replaces, and a freshly mapped table would
// cost a page fault per 4 KB on every load, where the reserve hands back the pages the last one gave.
// Fresh pages are not committed up front: a list's room past its records may never be written.
template <class T>
using TReservePagesAllocatorKv = sys::TReservePagesAllocator<T, false>;

class TRecordsListKv : public TComponent {
  VELLUM_CLASS(TRecordsListKv)
 public:
  explicit TRecordsListKv(TComponent* AOwner);
  ~TRecordsListKv() override;

  int Count() const { return FTree.Count(); }
  TMemoryRecordKv* Rec(int Index) const { return GetRec(Index); }
  // Raises "List index out of bounds (%d)".
  TMemoryRecordKv* GetRec(int Index) const;
  int IndexOf(const TMemoryRecordKv* Rec) const { return Rec && Rec->FAttached ? FTree.RankOf(Rec) : -1; }
  TMemoryRecordKv* First() const { return FTree.First(); }
  static TMemoryRecordKv* Next(const TMemoryRecordKv* Rec) { return TRecordTreeKv::Next(Rec); }
  TMemoryRecordKv* RecordBySerial(int HashCode) const;
  bool CachedUpdates() const { return FCachedUpdates; }
  void SetCachedUpdates(bool Value) { FCachedUpdates = Value; }
  // Without cached updates, changes go to the table data's apply-updates listeners as they are made
  // (TMemTableDataKv::HandOverChange) when it has any.
  bool HandsOverChanges() const;
  TMemTableDataKv* MemTableData() const { return FMemTableData; }
  // The key indexes, told of every change before the listeners (IndexesKv.h).
  TMTIndexesKv* Indexes() const { return FIndexes.get(); }
  TMTDataStructKv* DataStruct() const;
  int RecValCount() const;
  int DeltaCount() const { return static_cast<int>(FDeltaList.size()); }
  // The change log of cached updates, in order of first change; freed records leave nil slots.
  const std::vector<TMemoryRecordKv*>& DeltaList() const { return FDeltaList; }
  // Non-nil entries of the change log.
  bool HasCachedChanges() const;
  // Records deleted under cached updates and not yet merged: still held (CancelUpdates brings them back),
  // but no longer rows of the table, so a save leaves them out. O(change log).
  int PendingDeleteCount() const;
  // The records a save writes.
  int SavedCount() const { return Count() - PendingDeleteCount(); }

  TMemoryRecordKv* NewRecord();
  // Record slabs, tree nodes and the texts' chunks come from Reserve and go back to it (the process
  // reserve while none is set), so that a table's replaced rows are what its next load is written into.
  // Set before the list holds a record.
  void SetPageReserve(std::shared_ptr<sys::TPageReserve> Reserve);
  // The bytes of the texts the records hold.
  TBlobTable& Texts() const { return *FTexts; }
  // Frees a record that is not attached (a record that failed to attach).
  void FreeRecord(TMemoryRecordKv* Rec);
  int AddRecord(TMemoryRecordKv* Rec);
  int InsertRecord(int Index, TMemoryRecordKv* Rec);
  int FetchRecord(TMemoryRecordKv* Rec);
  void DeleteRecord(int Index);
  void PersistDeleteRecord(int Index);
  void Move(int CurIndex, int NewIndex);
  void Clear();
  void SortData(const TRecordCompareKv& Compare);
  // Gives every record, in list order, the values of Rows (one row per record, any value count): each
  // record is remade with its serial, status and position. All or nothing: the records change only
  // when every new one was made. No notification (the caller tells of the structure change).
  void ReplaceAllValues(std::vector<std::vector<Variant>>& Rows);
  void CancelUpdates();
  void MergeChangeLog();
  // The change log's entry at Index (nullptr for an emptied slot).
  TMemoryRecordKv* DeltaItem(int Index) const { return FDeltaList.at(static_cast<size_t>(Index)); }
  // One pending change made permanent: the record leaves the change log (a deleted one is freed).
  void MergeRecordChange(TMemoryRecordKv* Rec);
  // Drops the emptied slots of the change log.
  void PackDelta();

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  void Notify(TMemoryRecordKv* Rec, int Index, TRecordsListNotification Event);

  void DefineProperties(TFiler* Filer) override;
  void ReadData(TReader* Reader);
  void WriteData(TWriter* Writer) const;
  // Room in a memory stream for the values WriteData is about to write.
  void ReserveForData(TStream& Stream, const std::vector<const TMTDataFieldKv*>& Fields) const;
  // "Data" in the object text form, the same bytes converting WriteData's binary gives (Indent: the
  // value's nesting level), written to Stream in pieces.
  void WriteDataText(TStream* Stream, int Indent) const;
  // The other way, for text in that form from Pos in Source's text on: the records read as converting the
  // text to binary and reading that would read them, Pos moved past the values (in the text Source then
  // holds). False when the text is not in the form WriteDataText gives (the list is then to be dropped);
  // raises what reading the binary raises.
  bool ReadDataText(TTextSourceKv& Source, size_t& Pos);
  // Only the two closing "end"s follow Pos.
  static bool IsDataTextEnd(std::string_view Text, size_t Pos);
  // While false, component streaming leaves "Data" out (a text save writes it by WriteDataText).
  void SetDataInStream(bool Value) { FDataInStream = Value; }

 private:
  friend class TMemoryRecordKv;
  friend class TMemTableDataKv;
  friend struct TKvCellAccess;
  friend class TRecordLoaderKv;
  int Attach(TMemoryRecordKv* Rec, int Index, bool Fetching, bool Append);
  void Detach(TMemoryRecordKv* Rec);
  void AddToDelta(TMemoryRecordKv* Rec);
  void DropFromDelta(TMemoryRecordKv* Rec);
  void ReleaseSerial(TMemoryRecordKv* Rec);
  static constexpr std::size_t kRecordSlabBytes = std::size_t{1} << 20;
  TRowPool& PoolFor(int Count);
  TMemoryRecordKv* MakeRecord(int Count, int HashCode);
  TMemoryRecordKv* MakeRecordIn(TRowPool& Pool, int Count, int HashCode);
  // NewRecord for a caller that made many records of Count values: the pool looked up once.
  TMemoryRecordKv* NewRecordIn(TRowPool& Pool, int Count);
  // Every pool and the text table dropped whole (the records in them are gone).
  void DropStorage() noexcept;
  // Releases what the record's cells hold and gives its slot back.
  void DestroyRecord(TMemoryRecordKv* Rec) noexcept;
  // Notes that some record holds something of its own (a boxed cell, saved old values), which Clear
  // must free record by record; without it, Clear drops the pools and the text table whole.
  void NoteOwnedParts() { FRecordsOwnParts = true; }

  bool FCachedUpdates = false;
  std::unique_ptr<TMTIndexesKv> FIndexes;
  std::vector<TMemoryRecordKv*> FDeltaList;  // nil slots skipped everywhere
  TMemTableDataKv* FMemTableData = nullptr;
  int FNewHashCode = 1;
  int FUpdateCount = 0;
  // Serial → record for serials from FSerialBase on; a freed record's slot is nullptr.
  std::vector<TMemoryRecordKv*, TReservePagesAllocatorKv<TMemoryRecordKv*>> FBySerial;
  int FSerialBase = 1;
  std::shared_ptr<sys::TPageReserve> FPageReserve;  // outlives FTree and FPools, which take from it
  TRecordTreeKv FTree;
  std::vector<std::unique_ptr<TRowPool>> FPools;  // one per record width in use
  std::unique_ptr<TBlobTable> FTexts;
  bool FRecordsOwnParts = false;
  bool FDataInStream = true;
};
