// engines/vlx: the vlx memory table. A record store (this header) shared by one owning table and the
// tables attached to it; field lists and value comparison (vlxFieldList.h); indexes, the table's views
// of the store (vlxIndex.h); the dataset TvlxMemTable (vlxMemTable.h) with its blob stream and delta
// handler; pluggable stream formats (vlxStreamFormat.h) and the binary format
// (vlxMemBinaryStreamFormat.h). It calls platform/db, platform/store (its records' memory, block handles
// and row lists), platform/classes, platform/rtl and platform/sys only; the benchmark application
// creates a table, fills it through the framework and times its saves, loads and emptying through a
// TvlxBinaryStreamFormat.
//
// ==== The record store ===================================================================================
//
// A record is one allocation: a TvlxRecord header followed by its data area. The data area, laid out by
// LayoutRecord from the owner's field definitions:
//
// | part                | size                      | content                                          |
// |---------------------|---------------------------|--------------------------------------------------|
// | fixed area          | per fixed field 1 + value | null byte (0 null, 2 written), then the value     |
// | calculated area     | owner's CalcFieldsSize    | the framework's calculated-field layout           |
// | bookmark array      | AttachMaxCount × 12       | per attached table: RecordID, flag, pad, UniqueID |
// | var-length slots    | 5 per var-length field    | flag byte (0 null), uint32 block handle (0 none)  |
//
// A var-length value lives in a block of the store's block table: {uint32 length, bytes}. A slot with a
// non-zero flag and handle 0 (a fetched record buffer) reads the block of the stored record with the same
// RecordID: fetches do not copy blocks. Handles are 32-bit numbers into the store's table, never
// addresses, so the data area has the same size on every build; slots are read and written unaligned.
//
// RecordID is the slot in the record list; freed slots are reused last in, first out. UniqueRecordID is
// given once per store generation; DataID changes whenever the store is emptied, so bookmarks taken
// before an emptying are recognised as stale.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/classes/SyncObjs.h"
#include "platform/db/DB.h"
#include "platform/store/HandleTable.h"
#include "platform/store/SlabArena.h"
#include "platform/sys/Pages.h"

class TvlxCustomMemTable;
class TvlxFieldList;

// ---- errors -------------------------------------------------------------------------------------------
VELLUM_DECLARE_EXCEPTION(EMemTableError, EDatabaseError)
VELLUM_DECLARE_EXCEPTION(EMemTableFatalError, EMemTableError)
VELLUM_DECLARE_EXCEPTION(EMemTableInvalidRecord, EMemTableFatalError)
VELLUM_DECLARE_EXCEPTION(EMemTableDupKey, EMemTableError)
VELLUM_DECLARE_EXCEPTION(EMemTableFilterError, EMemTableError)
VELLUM_DECLARE_EXCEPTION(EMemTableLocaleError, EMemTableError)
VELLUM_DECLARE_EXCEPTION(EMemTableInvalidLocale, EMemTableLocaleError)

namespace vlxmsg {
inline constexpr char16_t SNoFields[] = u"There must be at least one field";
inline constexpr char16_t SDatatypeNotSupported[] = u" Datatype %d not supported.";
inline constexpr char16_t SBookmarkCounter[] = u"Bookmark counter is out of range. Please close and reopen table.";
inline constexpr char16_t STableMustBeClosed[] = u"Table must be closed for this operation.";
inline constexpr char16_t SInvalidArgument[] = u"Invalid argument.";
inline constexpr char16_t SChildrenAttached[] = u"Children are attached to this table.";
inline constexpr char16_t SInvalidRecord[] = u"Invalid record ";
inline constexpr char16_t SInvalidLocale[] = u"Invalid locale.";
inline constexpr char16_t SAttachMaxCountInUse[] = u"Attach slots in use: AttachMaxCount must be at least %d.";
inline constexpr char16_t SBlockTableFull[] = u"Var-length block table is full.";
}  // namespace vlxmsg

enum TvlxPerformance { mtpfFast, mtpfBalanced, mtpfSmall };
enum TvlxVersioningMode { mtvm1SinceCheckPoint, mtvmAllSinceCheckPoint };
enum TvlxIndexUpdateHow { mtiuhInsert, mtiuhEdit, mtiuhDelete, mtiuhAppend };

// Field flag bits (FFieldFlags).
inline constexpr Byte kvlxVarLength = 1;
inline constexpr Byte kvlxCompressed = 2;

inline constexpr int kvlxBookmarkEntrySize = 12;  // per attach slot in the data area, and BookmarkSize
inline constexpr int kvlxVarSlotSize = 5;         // flag byte + uint32 block handle

struct TvlxRecord {
  std::int32_t RecordNo;
  std::int32_t RecordID;
  std::int32_t UniqueRecordID;
  std::int32_t TransactionLevel;
  std::uint32_t Tag;
  std::uint32_t AllocSize;  // bytes taken from the store's arena, header included
  Byte Flag;  // bit 0: stored in the record list, owns its chain of older versions
  Byte UpdateStatus;
  TvlxRecord* PrevRecordVersion;
  // The data area follows the header in the same allocation: found from the header, not held in it,
  // since every byte of a record is memory a load writes and a save reads. Like the pointer it
  // replaces, it does not pass the record's constness on to the data.
  Byte* Data() const;
};
using PvlxRecord = TvlxRecord*;
inline constexpr int kvlxRecordHeaderSize = static_cast<int>((sizeof(TvlxRecord) + 7) / 8 * 8);
inline Byte* TvlxRecord::Data() const {
  return const_cast<Byte*>(reinterpret_cast<const Byte*>(this)) + kvlxRecordHeaderSize;
}

inline std::int32_t LoadI32(const Byte* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline std::uint32_t LoadU32(const Byte* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StoreI32(Byte* p, std::int32_t v) { std::memcpy(p, &v, 4); }
// Copies N bytes; a short value (the usual field value) inline, in at most four overlapping moves,
// rather than through a library call.
inline void CopyValueBytes(Byte* Dest, const Byte* Source, std::size_t N) {
  auto move = [](Byte* d, const Byte* s, auto chunk) {
    decltype(chunk) v;
    std::memcpy(&v, s, sizeof v);
    std::memcpy(d, &v, sizeof v);
  };
  struct T16 {
    std::uint64_t a, b;
  };
  if (N >= 16) {
    if (N > 32) {
      std::memcpy(Dest, Source, N);
      return;
    }
    T16 head, tail;
    std::memcpy(&head, Source, 16);
    std::memcpy(&tail, Source + N - 16, 16);
    std::memcpy(Dest, &head, 16);
    std::memcpy(Dest + N - 16, &tail, 16);
  } else if (N >= 8) {
    move(Dest, Source, std::uint64_t{});
    move(Dest + N - 8, Source + N - 8, std::uint64_t{});
  } else if (N >= 4) {
    move(Dest, Source, std::uint32_t{});
    move(Dest + N - 4, Source + N - 4, std::uint32_t{});
  } else if (N >= 2) {
    move(Dest, Source, std::uint16_t{});
    move(Dest + N - 2, Source + N - 2, std::uint16_t{});
  } else if (N == 1) {
    Dest[0] = Source[0];
  }
}
// Zeroes N bytes, a short run inline.
inline void ZeroValueBytes(Byte* Dest, std::size_t N) {
  static constexpr Byte kZero[32] = {};
  if (N <= 32) CopyValueBytes(Dest, kZero, N);
  else std::memset(Dest, 0, N);
}
inline void StoreU32(Byte* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// The store's var-length values. A block is {uint32 length, bytes}; a handle names it until freed, and
// freed handles are reused, the latest first. The handles are the kit's handle table, its pages from the
// store's page reserve, so a load's staging table fills the pages the previous one gave back. The table
// also hands out record memory from the same arena, so a staging store that shares the table makes
// records the owning store can adopt and free.
class TvlxBlockTable {
 public:
  // A new block of N zero bytes; raises EMemTableFatalError when no handle is left.
  std::uint32_t Alloc(std::uint32_t N);
  // A new block holding a copy of N bytes at Source.
  std::uint32_t AllocCopy(const void* Source, std::uint32_t N);
  // AllocCopy with its usual case inline (the block carved by AllocInline, a handle the handle table
  // hands out inline): the same handle and block AllocCopy gives.
  [[gnu::always_inline]] std::uint32_t AllocCopyInline(const void* Source, std::uint32_t N) {
    Byte* block = FArena.AllocInline(std::size_t{N} + 4);
    const std::uint32_t h = Adopt(block, N);
    CopyValueBytes(block + 4, static_cast<const Byte*>(Source), N);
    return h;
  }
  void Free(std::uint32_t Handle);
  bool Valid(std::uint32_t Handle) const { return FHandles.Contains(Handle) && !FHandles.IsFree(Handle); }
  std::uint32_t Length(std::uint32_t Handle) const { return LoadU32(FHandles[Handle]); }
  Byte* Bytes(std::uint32_t Handle) const { return FHandles[Handle] + 4; }
  std::size_t LiveCount() const { return FHandles.LiveCount(); }
  // The value bytes of every live block (their length words left out).
  std::size_t LiveBytes() const { return FBytes; }
  // Record memory: N bytes, uninitialised.
  Byte* AllocRecordMemory(std::size_t N) { return FArena.Alloc(N); }
  [[gnu::always_inline]] Byte* AllocRecordMemoryInline(std::size_t N) { return FArena.AllocInline(N); }
  void FreeRecordMemory(Byte* P, std::size_t N) { FArena.Free(P, N); }
  // Drops every block and all arena memory when the arena holds exactly Records records and Blocks
  // blocks and the table exactly Blocks blocks (so they are all the caller's); false, changing
  // nothing, otherwise.
  bool ReleaseAllIfOnly(std::size_t Records, std::size_t Blocks);
  // Holds no block and no arena object.
  bool Empty() const { return FArena.Live() == 0 && LiveCount() == 0; }
  // Exchanges every block, handle and arena chunk with Other (each keeps its page reserve).
  void Swap(TvlxBlockTable& Other) noexcept;
  void SetReserve(sys::TPageReserve* Reserve) {
    FArena.SetReserve(Reserve);
    FHandles.SetReserve(Reserve);
  }

 private:
  // A handle for Block, which holds N value bytes: the block goes back to the arena when no handle is left.
  [[gnu::always_inline]] std::uint32_t Adopt(Byte* Block, std::uint32_t N) {
    StoreU32(Block, N);
    std::uint32_t h;
    try {
      h = FHandles.Add();
    } catch (...) {
      FArena.Free(Block, std::size_t{N} + 4);
      RaiseNoHandle();
    }
    FHandles[h] = Block;
    FBytes += N;
    return h;
  }
  // Rethrows the handle table's exception, "too many handles" as the store's own.
  [[noreturn]] static void RaiseNoHandle();

  // Blocks are 16-aligned, so a freed handle's link lives in its entry.
  THandleTable<Byte*, true> FHandles;
  TSlabArena FArena;
  std::size_t FBytes = 0;
};

// One field of a record layout.
struct TvlxLayoutField {
  TFieldType DataType = ftUnknown;
  int Size = 0;
  int Bytes = 0;  // ValueBytes(DataType, Size), worked out once at layout rather than on every write
};

// The store's lock: recursive, because a record operation of one table calls into others of the same
// store (a post updates every attached table's indexes) and a caller may hold the store through Lock
// across many operations. Each operation on the store's records takes it once (a post, a delete, a
// fetch, a scan, storing a blob's value); the field writes and reads of a row being filled take it not
// at all, since they touch only the table's own buffer. A store is nearly always used from one thread
// only, so the mutex is nearly always free.
class TvlxStoreLock {
 public:
  void Enter() {
    FMutex.lock();
    FDepth.store(FDepth.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  void Leave() {
    FDepth.store(FDepth.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    FMutex.unlock();
  }
  bool HeldForTest() const { return FDepth.load(std::memory_order_relaxed) > 0; }

 private:
  std::recursive_mutex FMutex;
  // Written only by the holder; read by tests from any thread.
  std::atomic<int> FDepth{0};
};

class TvlxCommon : public TObject {
  VELLUM_CLASS(TvlxCommon)
 public:
  explicit TvlxCommon(TvlxCustomMemTable* AOwner);
  // A staging store: lays out definitions of its own and keeps its records and blocks in Blocks (the
  // owning store's table, or one the stager hands over whole when it commits).
  TvlxCommon(TvlxBlockTable& Blocks, TvlxPerformance Performance, int AttachMaxCount);
  ~TvlxCommon() override;
  TvlxCommon(const TvlxCommon&) = delete;
  TvlxCommon& operator=(const TvlxCommon&) = delete;

  // ---- locking ----------------------------------------------------------------------------------------
  // No-ops on a standalone store. Each Unlock undoes the latest Lock, whichever kind it was: the store
  // may turn standalone, or stop being so, while a caller holds it.
  void Lock() {
    if (FStandalone) [[unlikely]] ++FFreeDepth;
    else FLock.Enter();
  }
  void Unlock() {
    if (FFreeDepth > 0) [[unlikely]] --FFreeDepth;
    else FLock.Leave();
  }
  // Test hook: some thread holds the store lock itself (not a standalone store's no-op hold).
  bool LockHeldForTest() const { return FLock.HeldForTest(); }
  class TLockGuard {
   public:
    explicit TLockGuard(TvlxCommon& C) : FC(C) { FC.Lock(); }
    ~TLockGuard() { FC.Unlock(); }
    TLockGuard(const TLockGuard&) = delete;
    TLockGuard& operator=(const TLockGuard&) = delete;

   private:
    TvlxCommon& FC;
  };

  // ---- records ----------------------------------------------------------------------------------------
  PvlxRecord _InternalAllocRecord(bool InArena = true);
  // _InternalAllocRecord() inline, for a loop that makes many records (a load's staging).
  [[gnu::always_inline]] PvlxRecord AllocRecordInline() {
    Byte* raw = FBlocks->AllocRecordMemoryInline(static_cast<std::size_t>(FTotalRecordSize));
    auto* r = reinterpret_cast<PvlxRecord>(raw);
    r->AllocSize = static_cast<std::uint32_t>(FTotalRecordSize);
    ResetRecordHeader(r);
    std::memset(r->Data(), 0, static_cast<std::size_t>(FDataRecordSize));
    return r;
  }
  // A stored record whose every data byte the caller writes before anything reads it: the header is
  // set, the data area left as the arena gave it.
  PvlxRecord AllocRecordToOverwrite();
  void ReleaseRecordMemory(PvlxRecord ARecord);
  void ResetRecord(PvlxRecord ARecord) const;
  [[gnu::always_inline]] static void ResetRecordHeader(PvlxRecord ARecord) {
    ARecord->RecordNo = -1;
    ARecord->RecordID = -1;
    ARecord->UniqueRecordID = -1;
    ARecord->Tag = 0;
    ARecord->PrevRecordVersion = nullptr;
    ARecord->TransactionLevel = -1;
    ARecord->UpdateStatus = usUnmodified;
    ARecord->Flag = 0;
  }
  void _InternalFreeRecord(PvlxRecord ARecord, bool FreeVarLengths, bool FreeVersions);
  void ReleaseVarLengthValues(PvlxRecord ARecord);
  void CopyRecordFixedArea(const TvlxRecord* Source, PvlxRecord Dest) const;
  PvlxRecord CloneRecord(const TvlxRecord* Source, bool WithVarLengths);
  void CloneVarLengthValue(const TvlxRecord* Source, PvlxRecord Dest, int FieldIndex);
  void CloneVarLengthValues(const TvlxRecord* Source, PvlxRecord Dest);
  void MoveRecordContents(PvlxRecord Source, PvlxRecord Dest);
  std::uint32_t AllocVarLengthBlock(std::uint32_t N) { return FBlocks->Alloc(N); }
  TvlxBlockTable& Blocks() { return *FBlocks; }
  // A staging store whose block table was handed to another store follows it there.
  void RetargetBlocks(TvlxBlockTable& Blocks) { FBlocks = &Blocks; }
  const TvlxBlockTable& Blocks() const { return *FBlocks; }
  // The owning store's page reserve (null for a staging store), for a block table staged beside it.
  sys::TPageReserve* PageReserve() const { return FPages.get(); }

  // The value slot of a field (data fields by number, calculated and lookup fields in the calculated
  // area); nullptr for no record.
  Byte* GetFieldPointer(const TvlxRecord* ARecord, const TField* Field) const;
  int GetFieldDataOffset(const TField* Field) const;
  // Per field index (FieldNo - 1).
  bool IsVarLength(int FieldIndex) const { return (FFieldFlags[static_cast<std::size_t>(FieldIndex)] & kvlxVarLength) != 0; }
  bool IsCompressed(int FieldIndex) const { return (FFieldFlags[static_cast<std::size_t>(FieldIndex)] & kvlxCompressed) != 0; }
  int FieldOffset(int FieldIndex) const { return FFieldOfs[static_cast<std::size_t>(FieldIndex)]; }
  const TvlxLayoutField& LayoutField(int FieldIndex) const { return FLayoutFields[static_cast<std::size_t>(FieldIndex)]; }
  // The var-length block a record's slot refers to, following an unwritten buffer slot to the stored
  // record with its RecordID; 0 when null. Raises "Invalid record " when a buffer slot has no block and
  // no stored record to read it from.
  std::uint32_t ResolveBlock(const TvlxRecord* ARecord, int SlotOffset) const;
  // The stored record with RecordID, or nullptr when the id is outside the list or the slot is free.
  PvlxRecord StoredRecord(std::int32_t RecordID) const {
    return RecordID >= 0 && static_cast<std::size_t>(RecordID) < FRecords.size()
               ? FRecords[static_cast<std::size_t>(RecordID)]
               : nullptr;
  }

  void CompressFieldBuffer(const TField* Field, const Byte* Buffer, int& Size) const;

  // ---- record list ------------------------------------------------------------------------------------
  // Stores ARecord in a freed slot (newest first) or a new one, with the next unique number. Raises
  // EMemTableFatalError, storing nothing, when no unique number is left; returns true when the number
  // just given was the last one (the caller finishes its step, then reports it).
  bool AppendRecord(PvlxRecord ARecord) {
    TLockGuard guard(*this);
    return AppendRecordLocked(ARecord);
  }
  // AppendRecord for a caller that holds the store lock.
  bool AppendRecordLocked(PvlxRecord ARecord);
  [[noreturn]] static void RaiseBookmarkCounter();
  // Stores Records whole, in order; each already holds the RecordID and UniqueRecordID AppendRecord
  // would give it (no freed slot to reuse, no number running out: the caller made sure). Records is
  // left empty; an empty store takes its list whole and hands its own (emptied) list's room back in it.
  void AdoptNumberedRecords(std::vector<PvlxRecord>& Records);
  void DeleteRecord(PvlxRecord ARecord);
  int RecordCount() const { return static_cast<int>(FRecords.size()); }
  int DeletedRecordCount() const { return static_cast<int>(FDeletedRecords.size()); }
  const std::vector<PvlxRecord>& Records() const { return FRecords; }
  int Capacity() const { return static_cast<int>(FRecords.capacity()); }
  void ReserveRecords(std::size_t N) { FRecords.reserve(N); }
  void ReleaseAllRecords();
  void MakeDataID();
  std::int32_t DataID() const { return FDataID; }
  std::int32_t NextUniqueRecordID() const { return FUniqueRecordID; }
  std::int32_t NextRecordID() const { return FRecordID; }
  // Test hook: where the unique-number counter stands.
  void SetNextUniqueRecordIDForTest(std::int32_t Value) { FUniqueRecordID = Value; }
  // Test hook: where the modified marks' generation stands.
  void SetMarkGenerationForTest(std::uint32_t Value) { MarkGeneration().store(Value, std::memory_order_relaxed); }

  // ---- layout -----------------------------------------------------------------------------------------
  // Lays out the owner's field definitions (the first AFieldCount, counted depth first).
  void LayoutRecord(int AFieldCount);
  // Lays out Defs with a calculated area of CalcSize bytes.
  void LayoutFields(const TFieldDefs& Defs, int CalcSize, int AFieldCount);
  // Same offsets, flags and sizes: records of one store fit the other.
  bool SameLayout(const TvlxCommon& Other) const;
  // Every post clears the marks: a new generation, the fields untouched (a wrap clears them for real).
  // A table's field write sets its mark without the store lock (the write touches nothing else of the
  // store), so a mark and the generation are each read and written as one atomic word; which table's
  // write or post comes first is as unordered as it was under the lock.
  void ClearModifiedFlags() {
    const std::uint32_t next = MarkGeneration().load(std::memory_order_relaxed) + 1;
    MarkGeneration().store(next, std::memory_order_relaxed);
    if (next == 0) ResetModifiedMarks();
  }
  void SetFieldModified(int FieldIndex) {
    Mark(FieldIndex).store(MarkGeneration().load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  bool FieldModified(int FieldIndex) const {
    return Mark(FieldIndex).load(std::memory_order_relaxed) == MarkGeneration().load(std::memory_order_relaxed);
  }
  int FieldCount() const { return FFieldCount; }
  int DataRecordSize() const { return FDataRecordSize; }
  int TotalRecordSize() const { return FTotalRecordSize; }
  int FixedRecordSize() const { return FFixedRecordSize; }
  int StartCalculated() const { return FStartCalculated; }
  int StartBookmarks() const { return FStartBookmarks; }
  int StartVarLength() const { return FStartVarLength; }
  int VarLengthCount() const { return FVarLengthCount; }
  // The value bytes a field of Type and Size takes in the fixed area; -1 for an unsupported type.
  static int ValueBytes(TFieldType Type, int Size);
  static bool IsSupportedType(TFieldType Type);
  static bool IsAlwaysVarLength(TFieldType Type);

  // ---- settings ---------------------------------------------------------------------------------------
  bool Standalone() const { return FStandalone; }
  // Raises "Children are attached to this table." with more than one attach slot.
  void SetStandalone(bool Value);
  TvlxPerformance Performance() const { return FPerformance; }
  void SetPerformance(TvlxPerformance Value) { FPerformance = Value; }
  int LocaleID() const { return FLocaleID; }
  void SetLocaleID(int Value);
  int LanguageID() const { return FLanguageID; }
  int SortID() const { return FSortID; }
  int SubLanguageID() const { return FSubLanguageID; }
  void SetLanguageID(int Value) { FLanguageID = Value; RecomposeLocaleID(); }
  void SetSortID(int Value) { FSortID = Value; RecomposeLocaleID(); }
  void SetSubLanguageID(int Value) { FSubLanguageID = Value; RecomposeLocaleID(); }
  int AutoIncMin() const { return FAutoIncMin; }
  void SetAutoIncMin(int Value);
  int AutoIncMax() const { return FAutoIncMax; }
  void SetAutoIncMax(int Value) { FAutoIncMax = Value; }
  bool EnableVersioning() const { return FEnableVersioning; }
  void SetEnableVersioning(bool Value) { FEnableVersioning = Value; }
  TvlxVersioningMode VersioningMode() const { return FVersioningMode; }
  void SetVersioningMode(TvlxVersioningMode Value) { FVersioningMode = Value; }
  bool IsDataModified() const { return FIsDataModified; }
  void SetIsDataModified(bool Value) { FIsDataModified = Value; }
  int DeletedCount() const { return FDeletedCount; }
  void SetDeletedCount(int Value) { FDeletedCount = Value; }
  bool ThreadProtected() const { return FThreadProtected; }
  // Every table of the store holds its data events while the store is thread-protected.
  void SetThreadProtected(bool Value);
  TvlxCustomMemTable* Owner() const { return FOwner; }

  // ---- transactions -----------------------------------------------------------------------------------
  void IncTransactionLevel() { ++FTransactionLevel; }
  void DecTransactionLevel() {
    if (FTransactionLevel > 0) --FTransactionLevel;
  }
  int TransactionLevel() const { return FTransactionLevel; }
  void Commit();
  void Rollback();

  // ---- attached tables --------------------------------------------------------------------------------
  int AttachTable(TvlxCustomMemTable* ATable);
  void DeAttachTable(TvlxCustomMemTable* ATable);
  int AttachCount() const;
  int AttachMaxCount() const { return FAttachMaxCount; }
  // Raises ERangeError "Invalid argument." for 0 or less, "Table must be closed for this operation."
  // while a table is active, and refuses a count below the highest occupied slot + 1.
  void SetAttachMaxCount(int Value);
  bool IsAnyTableActive() const;
  const std::vector<TvlxCustomMemTable*>& AttachedTables() const { return FAttachedTables; }
  void CloseTables(TvlxCustomMemTable* Caller);
  void RefreshTables(TvlxCustomMemTable* Caller);
  void EmptyTables();
  void MarkIndexesDirty();
  void RebuildIndexes();
  // The caller holds the store lock.
  void ReflectToIndexes(TvlxCustomMemTable* Caller, TvlxIndexUpdateHow How, PvlxRecord OldRecord,
                        PvlxRecord NewRecord, int RecordPos, bool DontVersion);

 private:
  void RecomposeLocaleID();
  void GrowFieldArrays(int N);
  void LayoutFixedFields(const TFieldDefs& Defs, int& I, int Count);
  void LayoutVarLengthFields(const TFieldDefs& Defs, int& I, int Count);

  bool FStandalone = false;
  int FFreeDepth = 0;  // Lock calls made while standalone and not yet undone
  std::vector<PvlxRecord> FRecords;
  int FFieldCount = 0;
  std::vector<int> FFieldOfs;
  std::vector<Byte> FFieldFlags;
  // The modified mark of a field: set when the entry holds the current generation (kept apart from
  // FFieldFlags so that a post clears every mark by one increment).
  std::vector<std::uint32_t> FModifiedMarks;
  alignas(std::atomic_ref<std::uint32_t>::required_alignment) std::uint32_t FMarkGeneration = 1;
  void ResetModifiedMarks();
  std::atomic_ref<std::uint32_t> Mark(int FieldIndex) const {
    return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(FModifiedMarks[static_cast<std::size_t>(FieldIndex)]));
  }
  std::atomic_ref<std::uint32_t> MarkGeneration() const {
    return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(FMarkGeneration));
  }
  std::vector<TvlxLayoutField> FLayoutFields;
  int FLanguageID = 0;
  int FSubLanguageID = 1;
  int FSortID = 0;
  int FLocaleID = 1024;
  std::int32_t FDataID = -1;
  int FBookmarkArraySize = 0;
  int FFixedRecordSize = 0;
  int FTotalRecordSize = 0;
  int FDataRecordSize = 0;
  int FCalcRecordSize = 0;
  int FVarLengthRecordSize = 0;
  int FStartCalculated = 0;
  int FStartBookmarks = 0;
  int FStartVarLength = 0;
  int FVarLengthCount = 0;
  bool FIsDataModified = false;
  int FAutoIncMin = 0;
  int FAutoIncMax = 0;
  int FDeletedCount = 0;
  TvlxPerformance FPerformance = mtpfFast;
  int FAttachMaxCount = 1;
  std::vector<std::int32_t> FDeletedRecords;
  // The record buffers handed out from the heap and not yet freed: an emptying asks only them whether
  // anything but the stored records holds a block.
  std::vector<PvlxRecord> FHeapBuffers;
  bool HeapBuffersHoldBlocks() const;
  TvlxVersioningMode FVersioningMode = mtvm1SinceCheckPoint;
  bool FEnableVersioning = false;
  int FTransactionLevel = 0;
  bool FThreadProtected = false;
  std::vector<TvlxCustomMemTable*> FAttachedTables;
  TvlxCustomMemTable* FOwner;
  TvlxStoreLock FLock;
  std::int32_t FUniqueRecordID = 0;
  std::int32_t FRecordID = 0;
  // The pages the store's records and blocks give back are kept for its next fill or load, whatever
  // other stores of the process take meanwhile. Made before the blocks, gone after them.
  std::unique_ptr<sys::TPageReserve> FPages;
  TvlxBlockTable FOwnBlocks;
  TvlxBlockTable* FBlocks = &FOwnBlocks;
};

// Helpers of the table module.
void CopyFieldDefs(const TFieldDefs& Source, TFieldDefs& Dest);
