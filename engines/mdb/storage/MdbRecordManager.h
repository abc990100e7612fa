// The record managers: the abstract record manager a table data object stores its rows through, and
// the memory record manager behind in-memory tables. The memory record manager keeps one flat array
// of fixed-size record slots plus a delete bitmap (bit i set = slot i holds no record); the slot
// number is the record's identity (TMdbRecordID.PageNo, PageItemNo 0) and survives a save and load.
//
// Record buffer (one row, stored byte for byte): a null bitmap of ceil(field count / 8) bytes (bit
// i mod 8 of byte i div 8 set = field i is NULL), then the field values at their memory offsets.
// A BLOB field's 8-byte slot holds a 32-bit handle into the table's BLOB block table at bytes 0..3,
// zeros at 4..5 and the modified marker at 6..7 (kBlobModified 0x0F0F: written through this buffer
// and owned by it; anything else, normally kBlobNotModified 0xF0F0: the stored record's block).
// No address is ever kept in a record, so a record block can be saved as it is.
//
// Manager block (little-endian; write / read codes):
//   0  4  Int32  slot count S                               10444 / 10449
//   4  1  Byte   no record ever deleted (0xFF / 0)          10445 / 10450
//   5  4  Int32  lowest live slot                           10446 / 10451
//   9  4  Int32  highest live slot                          10447 / 10452
//  13  ceil(S/8) delete bitmap, only when S > 0             10448 / 10453
// The record count is not stored: AddLoadedRecord rebuilds it while the records are read back.
//
// The slot array lives in whole pages from the table's pages (its database's, TMdbTablePages): it
// starts in the largest array an emptied, replaced or dropped table of the database gave back and
// doubles in place, its pages moved rather than copied. Such pages are not zeroed: only live slots are
// ever read, and each is written whole first.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engines/mdb/runtime/MdbTypes.h"
#include "engines/mdb/storage/MdbRecordNulls.h"
#include "platform/classes/Classes.h"
#include "platform/classes/Streams.h"
#include "platform/sys/Pages.h"

class TStream;
class TMdbTableData;

inline constexpr std::uint16_t kBlobModified = 0x0F0F;
inline constexpr std::uint16_t kBlobNotModified = 0xF0F0;
inline constexpr std::int32_t kBlobSlotSize = 8;
inline constexpr std::int32_t kBlobMarkerOffset = 6;
inline constexpr std::int32_t kBlobBlockHeaderSize = 12;

// Page ranges of one kind that tables gave back, kept for the next table of the same database. Unlike
// the process reserve it never cuts a range: what one kind of store holds is only ever taken back
// whole, by the same kind, so a save stream or a BLOB slab cannot split the array the next fill needs
// (and that fill fault its pages in afresh). What it cannot keep goes to the process reserve.
class TMdbPagePool {
 public:
  explicit TMdbPagePool(std::size_t Limit) : FLimit(Limit) {}
  ~TMdbPagePool() { Release(); }
  TMdbPagePool(const TMdbPagePool&) = delete;
  TMdbPagePool& operator=(const TMdbPagePool&) = delete;

  // The largest kept range when it holds Size bytes, whole; else Size bytes of the process reserve.
  sys::TPages TakeLargest(std::size_t Size);
  // A kept range of exactly Size bytes (whole pages); else from the process reserve.
  sys::TPages TakeExact(std::size_t Size);
  void Return(const sys::TPages& Pages) noexcept;
  // Keeps Count ranges of Size bytes (whole pages; with Exact, of exactly that size, as TakeExact takes
  // them; else of at least that size) with their pages in: what a store of known size will take, taken
  // in one call per range instead of a fault per page while it fills. Ranges already kept count.
  void Prepare(std::size_t Size, std::size_t Count, bool Exact);
  std::size_t Bytes() const;
  // Everything kept goes to the process reserve.
  void Release() noexcept;

 private:
  sys::TPages TakeAt(std::size_t Index);
  std::size_t FLimit;
  mutable std::mutex FLock;
  std::vector<sys::TPages> FRanges;  // oldest first
  std::size_t FBytes = 0;
};

// The pools of one database's tables: record arrays, BLOB handle entries, BLOB slabs, and the blocks
// streams are written into before they go where they are bound.
struct TMdbTablePages {
  static constexpr std::size_t kLimit = std::size_t{2} << 30;
  TMdbPagePool Records{kLimit};
  TMdbPagePool Handles{kLimit};
  TMdbPagePool Slabs{kLimit};
  TMdbPagePool Streams{kLimit};
};

// A memory stream whose block comes from Pool (the largest range it keeps, grown in place) and goes
// back to it: a stream of the same size written again takes back pages that are in already.
class TMdbPooledMemoryStream : public TMemoryStream {
 public:
  explicit TMdbPooledMemoryStream(TMdbPagePool& Pool) : FPool(Pool) {}
  ~TMdbPooledMemoryStream() override;

 protected:
  void* Realloc(Int64& NewCapacity) override;

 private:
  TMdbPagePool& FPool;
  sys::TPages FPages;
};

// Grows Pages to Size bytes, keeping the first Keep bytes: the pages move where the kernel lets them,
// else a larger range of Pool (or the process reserve) takes a copy and the old range goes back.
// A null Memory when no memory is left; Pages is then unchanged.
sys::TPages GrowPages(TMdbPagePool* Pool, const sys::TPages& Pages, std::size_t Size, std::size_t Keep);

// BLOB blocks of one table, by 32-bit handle (0 = none). A block is a 12-byte header {Int32 compressed
// block count, Int64 uncompressed size} and the compressed block sequence. A block is either a
// memory-manager buffer of its own (Add) or carved from one of the table's slabs (Carve, what a load
// uses: one allocation per slab instead of one per value). A slab is given back once its last
// block is freed; Clear gives back every slab at once.
//
// Threads: an edit carves its row's blocks into the record buffer before the row is posted, and frees
// them when the edit is cancelled, without any hold of the table (a hold there would wait on the very
// statement that waits for the edit's record). So every change of the table (Add, Carve, Free, the
// deferral, Reserve) takes a lock of its own, short and never held across a wait; a change
// stays out of the blocks that posted records name. Get and Size take no lock: their callers hold the
// table or the block is their edit's own, the entries never move (they stand in segments that are
// only ever added), and the count of entries is published after the entry it counts. Clear and
// SetPages are for a table nobody else uses at the time (its owner, under the exclusive hold).
class TMdbBlobHandleTable {
 public:
  // Blocks up to this size are carved from slabs; larger ones get a buffer of their own.
  static constexpr Int64 kMaxCarvedBlock = 64 * 1024;
  static constexpr Int64 kSlabSize = 1024 * 1024;

  TMdbBlobHandleTable() = default;
  ~TMdbBlobHandleTable();
  TMdbBlobHandleTable(const TMdbBlobHandleTable&) = delete;
  TMdbBlobHandleTable& operator=(const TMdbBlobHandleTable&) = delete;

  // Takes ownership of Block (a memory-manager buffer) and returns its handle.
  std::uint32_t Add(void* Block);
  // A new block of Size bytes (uninitialised) and its handle: carved from a slab when small enough.
  void* Carve(Int64 Size, std::uint32_t& Handle);
  // The block of Handle; nil for 0 or a handle not in use.
  void* Get(std::uint32_t Handle) const;
  // The size of the block of Handle (header included); 0 for 0 or a handle not in use.
  Int64 Size(std::uint32_t Handle) const;
  // Frees the block of Handle; 0 and unknown handles are ignored.
  void Free(std::uint32_t Handle) noexcept;
  std::size_t LiveCount() const;
  std::size_t SlabCount() const;
  // While set, Free keeps the block and notes its handle instead (a transaction may bring the record
  // back that named it); TakeDeferred hands the noted handles over and forgets them.
  void SetDeferFrees(bool Value);
  bool DeferFrees() const;
  std::vector<std::uint32_t> TakeDeferred();
  std::size_t DeferredCount() const;
  // Forgets the handles noted since Mark, keeping their blocks: the records that name them are back.
  void KeepDeferredFrom(std::size_t Mark) noexcept;
  // Frees the blocks noted since Mark now, whatever the deferral says.
  void FreeDeferredFrom(std::size_t Mark) noexcept;
  // Forgets the handles noted since Mark that Named (sorted) holds, keeping their blocks: records
  // that were put back name them again.
  void KeepDeferredNamed(std::size_t Mark, const std::vector<std::uint32_t>& Named) noexcept;
  // Has the table's pages keep, with their pages in, what Copies tables of Values blocks of Bytes each
  // (header included) take: the handle entries and the slabs. What this table holds now counts as one
  // copy as far as it goes.
  void PrepareFor(std::size_t Values, Int64 Bytes, std::size_t Copies);
  // Room for Count more handles, so that many blocks come without regrowing the table.
  void Reserve(std::size_t Count);
  void Clear() noexcept;
  // Clears the table when it holds exactly Named live blocks and nothing deferred: the check and the
  // clear are one step, so a block an edit carves meanwhile is never taken with the rest.
  bool ClearIfAllNamed(std::size_t Named) noexcept;
  // Where the handle entries and the slabs take their pages from and give them back to (nil: the
  // process reserve). Set while the table holds none.
  void SetPages(TMdbTablePages* Pages) {
    FPages = Pages;
    FBlocks.SetPool(Pages ? &Pages->Handles : nullptr);
  }

 private:
  static constexpr std::uint32_t kOwnBuffer = 0;  // TEntry::Slab of a memory-manager buffer
  struct TEntry {
    void* Block = nullptr;
    std::uint32_t Slab = kOwnBuffer;  // slab index + 1 for carved blocks
    std::uint32_t Size = 0;           // carved blocks only
  };
  struct TSlab {
    // kSlabSize bytes (a huge page for a table's later slabs) of pages from the database's pool or the
    // process reserve (a table filled again after an empty or a load reuses the pages an earlier fill
    // faulted in); nil once given back.
    Byte* Memory = nullptr;
    sys::TPages Pages;
    Int64 Used = 0;
    std::uint32_t Live = 0;
  };
  // The entries, in pages from the database's pool (or the process reserve) for the same reason. They
  // never move once written: the first segment takes the largest range the pool keeps (a table that
  // starts empty takes the array an earlier one gave back, and a load reserves all it needs there),
  // later segments double the room, segment k >= 1 holding Base << (k - 1) entries (Base the power
  // of two at or below the first segment's room), found by a bit scan. Segment pointers and the count
  // are published with release stores: a reader that sees a count sees every entry below it.
  class TEntries {
   public:
    TEntries() = default;
    ~TEntries() { clear(); }
    TEntries(const TEntries&) = delete;
    TEntries& operator=(const TEntries&) = delete;
    std::size_t size() const { return FCount.load(std::memory_order_acquire); }
    TEntry& operator[](std::size_t i) { return *At(i); }
    const TEntry& operator[](std::size_t i) const { return *At(i); }
    // Calls Body on every entry (writers only).
    template <class F>
    void ForEach(F&& Body) {
      const std::size_t n = FCount.load(std::memory_order_relaxed);
      for (std::size_t i = 0; i < n; ++i) Body(*At(i));
    }
    void push_back(const TEntry& E);
    void reserve(std::size_t Count);
    void clear() noexcept;
    void SetPool(TMdbPagePool* Pool) { FPool = Pool; }
    // The bytes of the range the first segment is in (0 for none: what a refill takes back whole) and
    // of a range that holds Count entries.
    std::size_t HeldBytes() const { return FPages[0].Size; }
    static std::size_t BytesFor(std::size_t Count);

   private:
    static constexpr std::size_t kMaxSegments = 48;
    TEntry* At(std::size_t i) const {
      if (i < FFirst) return FSegments[0].load(std::memory_order_relaxed) + i;
      const std::size_t j = i - FFirst;
      const auto k = static_cast<std::size_t>(std::bit_width((j >> FShift) + 1) - 1);
      return FSegments[k + 1].load(std::memory_order_relaxed) + (j - (((std::size_t{1} << k) - 1) << FShift));
    }
    void AddSegment(std::size_t Count);
    TMdbPagePool* FPool = nullptr;
    std::array<sys::TPages, kMaxSegments> FPages{};
    std::array<std::atomic<TEntry*>, kMaxSegments> FSegments{};
    std::size_t FSegmentCount = 0;
    std::size_t FFirst = 0;  // the entries of the first segment
    unsigned FShift = 0;     // Base = 1 << FShift
    std::atomic<std::size_t> FCount{0};
    std::size_t FCapacity = 0;
  };
  std::uint32_t NewHandle(const TEntry& Entry);
  std::uint32_t AddLocked(void* Block);
  void FreeLocked(std::uint32_t Handle) noexcept;
  void ClearLocked() noexcept;
  void ReleaseSlab(TSlab& Slab) noexcept;

  mutable std::mutex FLock;  // every change; see the head comment
  TMdbTablePages* FPages = nullptr;
  TEntries FBlocks;  // index = handle - 1
  std::vector<std::uint32_t> FFreeHandles;
  std::vector<TSlab> FSlabs;
  std::uint32_t FCurrentSlab = 0;  // the slab carved from (index + 1), 0 = none
  std::size_t FLive = 0;
  bool FDeferFrees = false;
  std::vector<std::uint32_t> FDeferred;
};

// Where a BLOB field sits in a record buffer: its null bit and its slot.
struct TMdbBlobFieldSlot {
  std::int32_t FieldNo = 0;
  std::int32_t MemoryOffset = 0;
};

// BLOB-slot access on a record buffer (the null bits: MdbRecordNulls.h).
std::uint32_t GetBlobHandle(const Byte* Record, std::int32_t MemoryOffset);
void SetBlobHandle(Byte* Record, std::int32_t MemoryOffset, std::uint32_t Handle);
std::uint16_t GetBlobMarker(const Byte* Record, std::int32_t MemoryOffset);
void SetBlobMarker(Byte* Record, std::int32_t MemoryOffset, std::uint16_t Marker);
// Frees the field's block (if any), clears the slot and sets the null bit.
void ClearBlobFieldInRecordBuffer(Byte* Record, const TMdbBlobFieldSlot& Field, TMdbBlobHandleTable& Blobs);

class TMdbBaseRecordManager : public TObject {
  VELLUM_CLASS(TMdbBaseRecordManager)
 public:
  explicit TMdbBaseRecordManager(std::int32_t aRecordBufferSize) : RecordBufferSize(aRecordBufferSize) {}
  virtual Int64 GetRecordCount() const { return FRecordCount; }
  virtual void Empty(std::int32_t SessionID) = 0;
  virtual bool AddRecord(const Byte* RecordBuffer, TMdbRecordID& RecordID, std::int32_t SessionID) = 0;
  virtual bool UpdateRecord(Byte*, const TMdbRecordID&, std::int32_t) { return false; }
  virtual bool DeleteRecord(TMdbRecordID&, std::int32_t) { return false; }
  virtual bool IsRecordExists(const TMdbRecordID& RecordID, std::int32_t SessionID) const = 0;
  virtual void GetRecordBuffer(TMdbNavigationInfo& NavigationInfo) = 0;
  virtual Int64 GetApproximateRecNo(const TMdbRecordID& RecordID, std::int32_t SessionID) const = 0;
  virtual void LoadFromStream(TStream*) {}
  virtual void SaveToStream(TStream*) {}
  virtual void AddLoadedRecord(const Byte*, std::int32_t&) {}

  Int64 RecordCount() const { return GetRecordCount(); }
  const std::int32_t RecordBufferSize;
  // Moves on with every change of the stored records (one added, changed, removed or put back, all
  // emptied or loaded): what a cursor noted of them (the records its filter or range shows) still
  // holds while it stays.
  std::uint64_t ChangeCount() const { return FChangeCount.load(std::memory_order_relaxed); }
  // For a caller that writes a stored record in place (a rollback putting values back). Records change
  // one writer at a time (under the table's write hold): a plain store, no read-modify-write, on the
  // per-row path.
  void NoteChange() {
    FChangeCount.store(FChangeCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

 protected:
  Int64 FRecordCount = 0;

 private:
  std::atomic<std::uint64_t> FChangeCount{0};
};

class TMdbMemoryRecordManager : public TMdbBaseRecordManager {
  VELLUM_CLASS(TMdbMemoryRecordManager)
 public:
  static constexpr std::int32_t kDefaultAllocRecordsBy = 1000;

  // 10011 for a record size of 0 or less.
  TMdbMemoryRecordManager(TMdbTableData* aTableData, std::int32_t aRecordBufferSize, std::int32_t AllocRecordsBy);
  ~TMdbMemoryRecordManager() override;

  // The table's BLOB fields and block table; without them records carry no BLOBs.
  void SetBlobFields(std::vector<TMdbBlobFieldSlot> Fields, TMdbBlobHandleTable* Blobs);

  void Empty(std::int32_t SessionID) override;
  bool AddRecord(const Byte* RecordBuffer, TMdbRecordID& RecordID, std::int32_t SessionID) override;
  bool UpdateRecord(Byte* RecordBuffer, const TMdbRecordID& RecordID, std::int32_t SessionID) override;
  bool DeleteRecord(TMdbRecordID& RecordID, std::int32_t SessionID) override;
  bool IsRecordExists(const TMdbRecordID& RecordID, std::int32_t SessionID) const override;
  void GetRecordBuffer(TMdbNavigationInfo& NavigationInfo) override;
  Int64 GetApproximateRecNo(const TMdbRecordID& RecordID, std::int32_t SessionID) const override;
  void LoadFromStream(TStream* Stream) override;
  void SaveToStream(TStream* Stream) override;
  void AddLoadedRecord(const Byte* RecordBuffer, std::int32_t& RecordPos) override;
  // Puts a record back into Slot, a slot no live record holds (a rolled-back deletion): the slots it
  // passes on the way stay free.
  void RestoreRecord(std::int32_t Slot, const Byte* RecordBuffer);
  // Hands the blocks of Source's changed BLOB fields to the stored record Dest, freeing Dest's old ones.
  void RewriteBLOBValues(Byte* Source, Byte* Dest);

  // Record number (1-based) <-> slot; -1 when there is no such record.
  Int64 GetRecordIDByRecNo(Int64 RecNoLessOne) const;
  Int64 GetRecNoByRecordID(Int64 PageNo) const;

  // The stored bytes of a live or deleted slot (the table stream writes them as they are).
  Byte* SlotBuffer(std::int32_t Slot) const { return FRecordBuffer + Int64(Slot) * RecordBufferSize; }
  bool IsSlotDeleted(std::int32_t Slot) const { return (FDeleteFlagBuffer[Slot >> 3] >> (Slot & 7)) & 1; }
  std::int32_t AllocatedRecordCount() const { return FAllocatedRecordCount; }
  std::int32_t FirstRecordID() const { return FFirstRecordID; }
  std::int32_t LastRecordID() const { return FLastRecordID; }
  bool NoRecordsDeleted() const { return FNoRecordsDeleted; }
  bool HasBlobFields() const { return !FBlobFields.empty(); }
  const std::vector<TMdbBlobFieldSlot>& BlobFields() const { return FBlobFields; }
  // Has the table's pages keep, with their pages in, Copies record arrays as large as a table growing to
  // Rows rows reaches (the array this manager holds counts as one when it is as large).
  void PrepareForRows(Int64 Rows, std::size_t Copies);

 private:
  struct TMdbLoadingRecordsInfo {
    std::int32_t BitNo = 0;
    std::int32_t ByteNo = 0;
  };
  void Grow(std::int32_t Slot);
  // The room the arrays take when they grow from Reserved slots to hold at least Needed: double at a
  // time, up to the limit, and whatever the last page still holds.
  Int64 NextReserve(Int64 Reserved, Int64 Needed) const;
  // The room a table growing row by row reaches on its way to Slots slots.
  Int64 GrownReserve(Int64 Slots) const;
  void FreeArrays() noexcept;
  void SetDeleted(std::int32_t Slot, bool Deleted);
  TMdbGetRecordResult NavigateFromFirst(TMdbGetRecordMode Mode, std::int32_t& p) const;
  TMdbGetRecordResult NavigateFromLast(TMdbGetRecordMode Mode, std::int32_t& p) const;
  TMdbGetRecordResult NavigateFromRecord(TMdbGetRecordMode Mode, std::int32_t& p) const;
  bool IsLive(std::int32_t Slot) const { return !IsSlotDeleted(Slot); }
  void AdvanceLoadingSlot(std::int32_t& RecordPos);

  TMdbPagePool* FPool = nullptr;  // the table's record arrays; nil: the process reserve
  sys::TPages FRecordPages;  // under FRecordBuffer
  Byte* FRecordBuffer = nullptr;
  Byte* FDeleteFlagBuffer = nullptr;
  std::int32_t FAllocatedRecordCount = 0;
  std::int32_t FReservedRecordCount = 0;  // slots the arrays have room for (>= FAllocatedRecordCount)
  std::int32_t FAllocRecordsBy;
  std::int32_t FFirstRecordID = 0;
  std::int32_t FLastRecordID = 0;
  std::array<Byte, 256> FBitsTable{};
  bool FNoRecordsDeleted = true;
  TMdbLoadingRecordsInfo FLoadingRecordInfo;
  std::vector<TMdbBlobFieldSlot> FBlobFields;
  TMdbBlobHandleTable* LBlobs = nullptr;
};
