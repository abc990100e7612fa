/*
 * Implements the record store that one or more attached memory tables share, and the handle-based
 * block table that holds its variable-length values. Stored records live in an arena, and each is
 * chained to its older versions through PrevRecordVersion. Record buffers are heap allocations
 * tracked in FHeapBuffers. A var-length slot is a flag byte followed by a four-byte block handle;
 * a zero handle with a nonzero flag borrows the stored record's block. LayoutFields has to run
 * before any record is allocated, because it fixes where the fixed, calculated, bookmark and
 * var-length areas sit. Many store-wide steps take the store lock and then visit every attached
 * table.
 */
#include "engines/vlx/vlxCommon.h"

#include <algorithm>
#include <limits>

#include "engines/vlx/vlxIndex.h"
#include "engines/vlx/vlxMemTable.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Random.h"
#include "platform/sys/Pages.h"

// Takes the fast path only when the arena's live allocations are exactly the stored records plus
// the live blocks. In that case the handles are dropped with their pages kept, and the arena is
// reset in one step. Otherwise it returns false and touches nothing.
bool TvlxBlockTable::ReleaseAllIfOnly(std::size_t Records, std::size_t Blocks) {
  if (FArena.Live() != Records + Blocks || LiveCount() != Blocks) return false;
  FHandles.ClearKeepingPages();
  FBytes = 0;
  FArena.Reset();
  return true;
}

// Exchanges arena, handles and byte total together, so each table's handles still index its own
// arena.
void TvlxBlockTable::Swap(TvlxBlockTable& o) noexcept {
  FArena.Swap(o.FArena);
  FHandles.Swap(o.FHandles);
  std::swap(FBytes, o.FBytes);
}

// ---- block table ----------------------------------------------------------------------------------------

void TvlxBlockTable::RaiseNoHandle() {
  // Must be called from inside a catch handler, because the bare throw rethrows the exception
  // being handled. A length_error from the handle table becomes a fatal error. Any other exception
  // passes through unchanged.
  try {
    throw;
  } catch (const std::length_error&) {
    throw EMemTableFatalError(String(vlxmsg::SBlockTableFull));
  }
}

// Each block is N plus 4 bytes: a length prefix that Free reads back, then N bytes zeroed here. N
// of 0 still gets a handle.
std::uint32_t TvlxBlockTable::Alloc(std::uint32_t N) {
  const std::uint32_t h = Adopt(FArena.Alloc(std::size_t{N} + 4), N);
  if (N) std::memset(Bytes(h), 0, N);
  return h;
}

std::uint32_t TvlxBlockTable::AllocCopy(const void* Source, std::uint32_t N) {
  // Same layout as Alloc, but the N payload bytes are copied from Source instead of zeroed.
  const std::uint32_t h = Adopt(FArena.Alloc(std::size_t{N} + 4), N);
  CopyValueBytes(Bytes(h), static_cast<const Byte*>(Source), N);
  return h;
}

void TvlxBlockTable::Free(std::uint32_t Handle) {
  // Handles that Valid rejects are ignored, so freeing twice or freeing a cleared slot does
  // nothing.
  if (!Valid(Handle)) return;
  Byte* block = FHandles[Handle];
  // The length comes from the block's own prefix, so the caller does not pass a size and the arena
  // is freed with the size it was allocated with.
  const std::uint32_t n = LoadU32(block);
  FHandles.Free(Handle);
  FBytes -= n;
  FArena.Free(block, std::size_t{n} + 4);
  // An emptied table starts over, so handles stay small.
  if (FHandles.LiveCount() == 0) {
    FHandles.ClearKeepingPages();
    FBytes = 0;
  }
}

// ---- construction ---------------------------------------------------------------------------------------

TvlxCommon::TvlxCommon(TvlxCustomMemTable* AOwner)
    : FOwner(AOwner), FPages(std::make_unique<sys::TPageReserve>(sys::kPageReserveLimit)) {
  // The owner's own block table draws its pages from this store's reserve, which is capped at
  // kPageReserveLimit.
  FOwnBlocks.SetReserve(FPages.get());
  MakeDataID();
}

// A standalone store uses a block table owned elsewhere and has no owning table, so the
// destructor's attached-table loop skips every entry.
TvlxCommon::TvlxCommon(TvlxBlockTable& Blocks, TvlxPerformance Performance, int AttachMaxCount)
    : FStandalone(true), FPerformance(Performance), FAttachMaxCount(AttachMaxCount), FOwner(nullptr),
      FBlocks(&Blocks) {}

TvlxCommon::~TvlxCommon() {
  // Closes and detaches every attached table except the owner, so none keeps pointing at this
  // store. A Close that throws is handled per table and does not stop the others.
  for (TvlxCustomMemTable* t : FAttachedTables) {
    if (t == nullptr || t == FOwner || FOwner == nullptr) continue;
    try {
      t->Close();
    } catch (...) {
      HandleCurrentException(t);
    }
    t->DetachedFromStore();
  }
  // The owner empties the store before it goes; whatever is left is freed here so nothing leaks.
  for (PvlxRecord r : FRecords) _InternalFreeRecord(r, true, true);
  FRecords.clear();
}

// ---- records --------------------------------------------------------------------------------------------

PvlxRecord TvlxCommon::_InternalAllocRecord(bool InArena) {
  // Records live in the arena; a table's record buffers come from the heap (AllocSize 0), so that the
  // arena holds nothing but stored records and blocks and an emptying can drop it whole.
  Byte* raw;
  if (InArena) {
    // AllocSize records how the memory was obtained. ReleaseRecordMemory uses it to choose between
    // the arena and the heap.
    raw = FBlocks->AllocRecordMemory(static_cast<std::size_t>(FTotalRecordSize));
  } else {
    // Room first, so that registering the buffer cannot fail once it is made.
    if (FHeapBuffers.size() == FHeapBuffers.capacity()) FHeapBuffers.reserve(2 * FHeapBuffers.size() + 8);
    // If operator new throws, the buffer is not yet registered, so nothing is left behind. The
    // reserve above means push_back cannot throw after the allocation succeeds.
    raw = static_cast<Byte*>(::operator new(static_cast<std::size_t>(FTotalRecordSize)));
    FHeapBuffers.push_back(reinterpret_cast<PvlxRecord>(raw));
  }
  auto* r = reinterpret_cast<PvlxRecord>(raw);
  r->AllocSize = InArena ? static_cast<std::uint32_t>(FTotalRecordSize) : 0;
  // Clears the header and zeroes the whole data area, so every var-length slot starts empty with a
  // zero handle.
  ResetRecord(r);
  return r;
}

PvlxRecord TvlxCommon::AllocRecordToOverwrite() {
  // Only the header is reset; the data area keeps whatever bytes the arena gives back. Callers
  // must write every byte before reading the record.
  Byte* raw = FBlocks->AllocRecordMemory(static_cast<std::size_t>(FTotalRecordSize));
  auto* r = reinterpret_cast<PvlxRecord>(raw);
  r->AllocSize = static_cast<std::uint32_t>(FTotalRecordSize);
  ResetRecordHeader(r);
  return r;
}

void TvlxCommon::ResetRecord(PvlxRecord ARecord) const {
  ResetRecordHeader(ARecord);
  std::memset(ARecord->Data(), 0, static_cast<std::size_t>(FDataRecordSize));
}

void TvlxCommon::_InternalFreeRecord(PvlxRecord ARecord, bool FreeVarLengths, bool FreeVersions) {
  if (ARecord == nullptr) return;
  if (FreeVarLengths) ReleaseVarLengthValues(ARecord);
  // Bit 1 of Flag marks the record that sits in a store slot. Only that record owns a version
  // chain, so freeing an older version never walks further.
  if ((ARecord->Flag & 1) != 0 && FreeVersions) {
    PvlxRecord v = ARecord->PrevRecordVersion;
    while (v != nullptr) {
      PvlxRecord older = v->PrevRecordVersion;
      // Each older version is unlinked and its flag cleared before it is freed. This way the
      // recursive call frees just that one version.
      v->PrevRecordVersion = nullptr;
      v->Flag = 0;
      _InternalFreeRecord(v, FreeVarLengths, false);
      v = older;
    }
  }
  ARecord->PrevRecordVersion = nullptr;
  ReleaseRecordMemory(ARecord);
}

void TvlxCommon::ReleaseRecordMemory(PvlxRecord ARecord) {
  // AllocSize 0 means a heap buffer. It is removed from FHeapBuffers by moving the last entry into
  // its place, so the list's order does not hold.
  if (ARecord->AllocSize == 0) {
    // Newest first: buffers are mostly freed in the reverse order of their making.
    for (auto it = FHeapBuffers.rbegin(); it != FHeapBuffers.rend(); ++it)
      if (*it == ARecord) {
        *it = FHeapBuffers.back();
        FHeapBuffers.pop_back();
        break;
      }
    ::operator delete(static_cast<void*>(ARecord));
  } else FBlocks->FreeRecordMemory(reinterpret_cast<Byte*>(ARecord), ARecord->AllocSize);
}

void TvlxCommon::ReleaseVarLengthValues(PvlxRecord ARecord) {
  // The var-length slots are the end of the data area, one after another.
  Byte* slot = ARecord->Data() + FStartVarLength;
  // Each slot is a flag byte at offset 0 and a handle at offset 1. Both are zeroed after the block
  // is freed, so a second call frees nothing.
  for (int k = 0; k < FVarLengthCount; ++k, slot += kvlxVarSlotSize) {
    const std::uint32_t h = LoadU32(slot + 1);
    if (h) FBlocks->Free(h);
    StoreU32(slot + 1, 0);
    slot[0] = 0;
  }
}

void TvlxCommon::CopyRecordFixedArea(const TvlxRecord* Source, PvlxRecord Dest) const {
  // PrevRecordVersion is copied as a pointer, so Dest shares Source's version chain and does not
  // own a copy.
  Dest->RecordNo = Source->RecordNo;
  Dest->RecordID = Source->RecordID;
  Dest->UniqueRecordID = Source->UniqueRecordID;
  Dest->UpdateStatus = Source->UpdateStatus;
  Dest->PrevRecordVersion = Source->PrevRecordVersion;
  Dest->TransactionLevel = Source->TransactionLevel;
  Dest->Tag = Source->Tag;
  // After LayoutFields, FFixedRecordSize equals FStartVarLength. This copy therefore covers the
  // fixed, calculated and bookmark areas in one go.
  std::memcpy(Dest->Data(), Source->Data(), static_cast<std::size_t>(FFixedRecordSize));
  // The var-length slots follow one another at the end of the data area.
  const Byte* s = Source->Data() + FStartVarLength;
  Byte* d = Dest->Data() + FStartVarLength;
  // Only the flag bytes are copied, not the handles, so Dest never shares a block by handle.
  // Dest's own handle bytes are left as they were.
  for (int k = 0; k < FVarLengthCount; ++k, s += kvlxVarSlotSize, d += kvlxVarSlotSize) d[0] = s[0];
}

PvlxRecord TvlxCommon::CloneRecord(const TvlxRecord* Source, bool WithVarLengths) {
  PvlxRecord r = _InternalAllocRecord();
  CopyRecordFixedArea(Source, r);
  if (WithVarLengths) {
    // If a copy fails halfway, the blocks already copied and the record memory are released before
    // rethrowing, so nothing is left half-cloned.
    try {
      CloneVarLengthValues(Source, r);
    } catch (...) {
      ReleaseVarLengthValues(r);
      ReleaseRecordMemory(r);
      throw;
    }
  } else {
    // Without var-length values the handles are zeroed while the copied flag bytes stay set.
    // ResolveBlock then borrows from the stored record for each such slot.
    for (int i = 0; i < FFieldCount; ++i)
      if (IsVarLength(i)) StoreU32(r->Data() + FieldOffset(i) + 1, 0);
  }
  return r;
}

void TvlxCommon::CloneVarLengthValue(const TvlxRecord* Source, PvlxRecord Dest, int FieldIndex) {
  const int ofs = FieldOffset(FieldIndex);
  Byte* dslot = Dest->Data() + ofs;
  const std::uint32_t old = LoadU32(dslot + 1);
  // The slot is cleared before the old block is freed, so no path leaves the slot holding a freed
  // handle.
  StoreU32(dslot + 1, 0);
  dslot[0] = 0;
  if (old) FBlocks->Free(old);
  const Byte* sslot = Source->Data() + ofs;
  std::uint32_t h = LoadU32(sslot + 1);
  // A buffer slot that was never written shares the stored record's block: the clone owns a copy.
  if (h == 0 && sslot[0] != 0) h = ResolveBlock(Source, ofs);
  if (h == 0) return;
  // The copy has the source block's length. Dest's slot is then marked with flag value 2 and owns
  // the new handle.
  const std::uint32_t copy = FBlocks->AllocCopy(FBlocks->Bytes(h), FBlocks->Length(h));
  StoreU32(dslot + 1, copy);
  dslot[0] = 2;
}

void TvlxCommon::CloneVarLengthValues(const TvlxRecord* Source, PvlxRecord Dest) {
  for (int i = 0; i < FFieldCount; ++i)
    if (IsVarLength(i)) CloneVarLengthValue(Source, Dest, i);
}

void TvlxCommon::MoveRecordContents(PvlxRecord Source, PvlxRecord Dest) {
  for (int i = 0; i < FFieldCount; ++i) {
    if (!IsVarLength(i)) continue;
    Byte* s = Source->Data() + FieldOffset(i);
    Byte* d = Dest->Data() + FieldOffset(i);
    const std::uint32_t sh = LoadU32(s + 1);
    const std::uint32_t dh = LoadU32(d + 1);
    // When Source owns a block, Dest takes it, any different block Dest held is freed, and
    // Source's handle is zeroed so the block has one owner. When Source's flag is 0, meaning no
    // value, Dest's block is freed. When Source borrows (flag set, handle 0), Dest keeps its own
    // handle.
    if (sh != 0) {
      if (dh != 0 && dh != sh) FBlocks->Free(dh);
      StoreU32(d + 1, sh);
      StoreU32(s + 1, 0);
    } else if (s[0] == 0) {
      if (dh != 0) FBlocks->Free(dh);
      StoreU32(d + 1, 0);
    }
  }
  CopyRecordFixedArea(Source, Dest);
}

Byte* TvlxCommon::GetFieldPointer(const TvlxRecord* ARecord, const TField* Field) const {
  if (ARecord == nullptr || ARecord->Data() == nullptr) return nullptr;
  return ARecord->Data() + GetFieldDataOffset(Field);
}

int TvlxCommon::GetFieldDataOffset(const TField* Field) const {
  // FieldNo below 1 means a calculated field. Its offset is relative to the calculated area, not
  // to the field table.
  if (Field->FieldNo() < 1) return FStartCalculated + Field->Offset();
  return FieldOffset(Field->FieldNo() - 1);
}

std::uint32_t TvlxCommon::ResolveBlock(const TvlxRecord* ARecord, int SlotOffset) const {
  const Byte* slot = ARecord->Data() + SlotOffset;
  // Flag 0 means no value, so the result is 0. An own nonzero handle is returned as it is. Only a
  // zero handle with a set flag leads to the stored record.
  if (slot[0] == 0) return 0;
  const std::uint32_t h = LoadU32(slot + 1);
  if (h != 0) return h;
  const TvlxRecord* stored = StoredRecord(ARecord->RecordID);
  // Only the very record the buffer was fetched from may lend its block: a reused slot holds another.
  if (stored == nullptr || stored == ARecord || stored->UniqueRecordID != ARecord->UniqueRecordID)
    throw EMemTableInvalidRecord(String(vlxmsg::SInvalidRecord));
  return LoadU32(stored->Data() + SlotOffset + 1);
}

// Cuts Size to the used part of the value, including its terminator. For example, a 20-byte
// ftString buffer holding "abc" followed by a zero gives n of 3 and Size 4. A wide buffer holding
// "ab" and a zero unit gives n of 2 and Size 6. With no terminator, Size stays as it was.
void TvlxCommon::CompressFieldBuffer(const TField* Field, const Byte* Buffer, int& Size) const {
  switch (Field->DataType()) {
    case ftString:
    case ftFixedChar: {
      int n = 0;
      while (n < Size && Buffer[n] != 0) ++n;
      Size = std::min(Size, n + 1);
      break;
    }
    case ftWideString:
    case ftFixedWideChar: {
      int n = 0;
      while (2 * n + 1 < Size && (Buffer[2 * n] != 0 || Buffer[2 * n + 1] != 0)) ++n;
      Size = std::min(Size, 2 * n + 2);
      break;
    }
    default:
      break;
  }
}

// ---- record list ----------------------------------------------------------------------------------------

void TvlxCommon::RaiseBookmarkCounter() { throw EMemTableFatalError(String(vlxmsg::SBookmarkCounter)); }

bool TvlxCommon::AppendRecordLocked(PvlxRecord ARecord) {
  // Checked on both paths, fresh slot and reused slot, so the counter cannot wrap.
  if (FUniqueRecordID >= 0x7FFFFFFF) RaiseBookmarkCounter();
  // The most recently freed slot is reused first. In that case RecordID repeats an old one, but
  // UniqueRecordID is always new, which lets ResolveBlock tell the two records apart.
  if (FDeletedRecords.empty()) {
    ARecord->RecordID = FRecordID++;
    ARecord->UniqueRecordID = FUniqueRecordID++;
    ARecord->Flag |= 1;
    FRecords.push_back(ARecord);
  } else {
    const std::int32_t id = FDeletedRecords.back();
    FDeletedRecords.pop_back();
    ARecord->RecordID = id;
    ARecord->UniqueRecordID = FUniqueRecordID++;
    FRecords[static_cast<std::size_t>(id)] = ARecord;
    ARecord->Flag |= 1;
  }
  // With versioning enabled, a new record counts as inserted, so Rollback frees it and the status
  // filters see it as usInserted.
  if (FEnableVersioning) ARecord->UpdateStatus = usInserted;
  // Returns true once the counter has reached its limit, so the caller knows that the next append
  // will raise.
  return FUniqueRecordID >= 0x7FFFFFFF;
}

void TvlxCommon::AdoptNumberedRecords(std::vector<PvlxRecord>& Records) {
  TLockGuard guard(*this);
  const auto n = static_cast<std::int32_t>(Records.size());
  if (FRecords.empty()) {
    // Both lists keep their room: the next load stages into this store's old one.
    FRecords.swap(Records);
  } else {
    FRecords.insert(FRecords.end(), Records.begin(), Records.end());
  }
  Records.clear();
  // Both counters move on by the adopted count, so the next append numbers after the adopted
  // records.
  FRecordID += n;
  FUniqueRecordID += n;
}

void TvlxCommon::DeleteRecord(PvlxRecord ARecord) {
  TLockGuard guard(*this);
  const std::int32_t id = ARecord->RecordID;
  // Ignores a record that no longer sits in its slot, so deleting twice never puts one slot on the
  // free list twice.
  if (StoredRecord(id) != ARecord) return;
  FDeletedRecords.push_back(id);
  // The slot is left null and reused by a later append. RecordIDs of the other records stay
  // unchanged.
  FRecords[static_cast<std::size_t>(id)] = nullptr;
}

bool TvlxCommon::HeapBuffersHoldBlocks() const {
  for (const TvlxRecord* b : FHeapBuffers) {
    const Byte* slot = b->Data() + FStartVarLength;
    for (int k = 0; k < FVarLengthCount; ++k, slot += kvlxVarSlotSize)
      if (LoadU32(slot + 1) != 0) return true;
  }
  return false;
}

void TvlxCommon::ReleaseAllRecords() {
  TLockGuard guard(*this);
  // Stored records live in the arena and record buffers on the heap. When the arena holds exactly the
  // stored records and the live blocks, and no buffer holds a block, every block belongs to a stored
  // record (or to nothing): the arena and the block table are dropped whole, without touching a record.
  // Older versions, staged records or a master key in the arena, or a buffer's block, mean each record
  // is freed on its own. Nothing here reads the records, so emptying does not grow with them.
  const std::size_t stored = FRecords.size() - FDeletedRecords.size();
  // If the fast path is refused, every stored record is freed with its var-length values and older
  // versions. If the fast path is taken, the arena is already reset and the records are not
  // touched.
  if (HeapBuffersHoldBlocks() || !FBlocks->ReleaseAllIfOnly(stored, FBlocks->LiveCount())) {
    for (PvlxRecord& r : FRecords) {
      _InternalFreeRecord(r, true, true);
      r = nullptr;
    }
  }
  FRecords.clear();
  FDeletedRecords.clear();
  FRecordID = 0;
  FUniqueRecordID = 0;
  FDeletedCount = 0;
  // The store gets a new data ID after being emptied, different from the one before.
  MakeDataID();
}

void TvlxCommon::MakeDataID() {
  std::int32_t id;
  do {
    // Draws again until the value differs from the current one, so each emptying or new layout
    // changes the ID.
    id = static_cast<std::int32_t>(RandomRange(0, 0x40000001));
  } while (id == FDataID);
  FDataID = id;
}

// ---- layout ---------------------------------------------------------------------------------------------

bool TvlxCommon::IsSupportedType(TFieldType Type) {
  switch (Type) {
    case ftString: case ftSmallint: case ftInteger: case ftWord: case ftBoolean: case ftFloat:
    case ftCurrency: case ftBCD: case ftDate: case ftTime: case ftDateTime: case ftBytes: case ftVarBytes:
    case ftAutoInc: case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle:
    case ftDBaseOle: case ftTypedBinary: case ftFixedChar: case ftWideString: case ftLargeint: case ftADT:
    case ftArray: case ftOraBlob: case ftOraClob: case ftGuid: case ftTimeStamp: case ftFMTBcd:
    case ftFixedWideChar: case ftWideMemo: case ftOraTimeStamp: case ftOraInterval: case ftLongWord:
    case ftShortint: case ftByte: case ftExtended: case ftSingle:
      return true;
    default:
      return false;
  }
}

bool TvlxCommon::IsAlwaysVarLength(TFieldType Type) {
  switch (Type) {
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
    case ftTypedBinary: case ftOraBlob: case ftOraClob: case ftWideMemo:
      return true;
    default:
      return false;
  }
}

// Returns the value bytes without the leading flag byte. For example, ftString of size 20 gives
// 21, and ftWideString of size 10 gives 24. ADT, arrays and always-var types give 0. Anything else
// gives -1.
int TvlxCommon::ValueBytes(TFieldType Type, int Size) {
  switch (Type) {
    case ftString: case ftFixedChar: return Size + 1;
    case ftWideString: case ftFixedWideChar: return 2 * Size + 4;
    case ftBytes: return Size;
    case ftVarBytes: return Size + 2;
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: case ftLongWord: case ftShortint: case ftByte:
    case ftSingle:
      return 4;
    case ftFloat: case ftCurrency: case ftDateTime: case ftLargeint: return 8;
    case ftExtended: return 10;
    case ftTimeStamp: case ftOraTimeStamp: return 16;
    case ftOraInterval: return 21;
    case ftBCD: case ftFMTBcd: return 34;
    case ftGuid: return 39;
    case ftADT: case ftArray: return 0;
    default:
      return IsAlwaysVarLength(Type) ? 0 : -1;
  }
}

void TvlxCommon::GrowFieldArrays(int N) {
  // The arrays grow in steps of 20 spare entries once index N reaches their size, so a deep layout
  // does not resize on every field.
  if (static_cast<std::size_t>(N) >= FFieldOfs.size()) {
    FFieldOfs.resize(static_cast<std::size_t>(N) + 20, 0);
    FFieldFlags.resize(static_cast<std::size_t>(N) + 20, 0);
    FModifiedMarks.resize(static_cast<std::size_t>(N) + 20, 0);
    FLayoutFields.resize(static_cast<std::size_t>(N) + 20);
  }
}

void TvlxCommon::LayoutFixedFields(const TFieldDefs& Defs, int& I, int Count) {
  for (int d = 0; d < Defs.Count() && I < Count; ++d) {
    TFieldDef* def = Defs[d];
    GrowFieldArrays(I);
    const TFieldType type = def->DataType();
    if (!IsSupportedType(type))
      throw EMemTableError(u"Fielddef " + def->Name() + u" (" + def->DisplayName() + u")" +
                           Format(vlxmsg::SDatatypeNotSupported, {static_cast<int>(type)}));
    const std::size_t i = static_cast<std::size_t>(I);
    // The clamp to 0 keeps the -1 that unsupported types return out of the stored value size.
    FLayoutFields[i] = {type, def->Size(), std::max(ValueBytes(type, def->Size()), 0)};
    Byte flags = 0;
    bool var = IsAlwaysVarLength(type);
    // When performance is not mtpfFast, strings and byte fields longer than 12 become var-length.
    // For example, ftString size 20 becomes a slot, while size 10 stays fixed.
    if (!var && FPerformance != mtpfFast &&
        (type == ftString || type == ftBytes || type == ftVarBytes || type == ftFixedChar || type == ftWideString))
      var = def->Size() > 12;
    if (var) flags |= kvlxVarLength;
    // OnSetupField may change the flags of fields that are not always var-length, before the flags
    // are stored and the offset is chosen.
    if (FOwner != nullptr && !IsAlwaysVarLength(type) && FOwner->OnSetupField) {
      TField* field = FOwner->FindField(def->Name());
      FOwner->OnSetupField(*FOwner, field, flags);
    }
    FFieldFlags[i] = flags;
    if (flags & kvlxVarLength) {
      FFieldOfs[i] = -1;
      ++I;
      continue;
    }
    FFieldOfs[i] = FFixedRecordSize;
    // Each fixed field takes a flag byte plus its value bytes. For example, an ftInteger at 0
    // takes 5 bytes, and a fixed ftString of size 10 then starts at 5 and takes 12.
    FFixedRecordSize += 1 + ValueBytes(type, def->Size());
    ++I;
    if (def->HasChildDefs()) {
      const int repeats = type == ftArray ? std::max(def->Size(), 0) : 1;
      for (int k = 0; k < repeats; ++k) LayoutFixedFields(def->ChildDefs(), I, Count);
    }
  }
}

void TvlxCommon::LayoutVarLengthFields(const TFieldDefs& Defs, int& I, int Count) {
  for (int d = 0; d < Defs.Count() && I < Count; ++d) {
    TFieldDef* def = Defs[d];
    const std::size_t i = static_cast<std::size_t>(I);
    if (FFieldFlags[i] & kvlxVarLength) {
      // mtpfSmall marks every var-length field as compressed.
      if (FPerformance == mtpfSmall) FFieldFlags[i] |= kvlxCompressed;
      FFieldOfs[i] = FStartVarLength + kvlxVarSlotSize * FVarLengthCount;
      ++FVarLengthCount;
      ++I;
      continue;
    }
    ++I;
    if (def->HasChildDefs()) {
      const int repeats = def->DataType() == ftArray ? std::max(def->Size(), 0) : 1;
      for (int k = 0; k < repeats; ++k) LayoutVarLengthFields(def->ChildDefs(), I, Count);
    }
  }
}

void TvlxCommon::LayoutRecord(int AFieldCount) {
  // Needs an owner, because the field definitions and the calculated area size come from it.
  LayoutFields(FOwner->FieldDefs(), FOwner->CalcFieldsSize(), AFieldCount);
}

bool TvlxCommon::SameLayout(const TvlxCommon& O) const {
  // Two stores match when their sizes, area starts, per-field offsets and var-length and
  // compressed flags agree. Other flag bits are not compared.
  if (FFieldCount != O.FFieldCount || FDataRecordSize != O.FDataRecordSize || FFixedRecordSize != O.FFixedRecordSize ||
      FStartBookmarks != O.FStartBookmarks || FStartVarLength != O.FStartVarLength)
    return false;
  for (int i = 0; i < FFieldCount; ++i) {
    const auto u = static_cast<std::size_t>(i);
    if (FFieldOfs[u] != O.FFieldOfs[u] || ((FFieldFlags[u] ^ O.FFieldFlags[u]) & (kvlxVarLength | kvlxCompressed)))
      return false;
  }
  return true;
}

void TvlxCommon::LayoutFields(const TFieldDefs& defs, int CalcSize, int AFieldCount) {
  TLockGuard guard(*this);
  if (defs.Count() == 0) throw EMemTableError(String(vlxmsg::SNoFields));
  // Records laid out the old way cannot be read under the new layout.
  if (!FRecords.empty()) ReleaseAllRecords();
  // Every record reserves one bookmark entry for each possible attached table, so FAttachMaxCount
  // fixes the size of the bookmark area.
  FBookmarkArraySize = FAttachMaxCount * kvlxBookmarkEntrySize;
  FFixedRecordSize = 0;
  FFieldCount = AFieldCount;
  FVarLengthCount = 0;
  std::fill(FFieldFlags.begin(), FFieldFlags.end(), 0);
  int i = 0;
  LayoutFixedFields(defs, i, AFieldCount);
  // The recursion can stop early, so the real count of laid-out fields replaces the requested one.
  FFieldCount = i;
  FStartCalculated = FFixedRecordSize;
  FCalcRecordSize = CalcSize;
  FStartBookmarks = FStartCalculated + FCalcRecordSize;
  FStartVarLength = FStartBookmarks + FBookmarkArraySize;
  i = 0;
  LayoutVarLengthFields(defs, i, AFieldCount);
  FVarLengthRecordSize = kvlxVarSlotSize * FVarLengthCount;
  // From here on, FFixedRecordSize covers everything before the var-length slots.
  // CopyRecordFixedArea relies on this.
  FFixedRecordSize = FStartVarLength;
  FDataRecordSize = FStartVarLength + FVarLengthRecordSize;
  FTotalRecordSize = FDataRecordSize + kvlxRecordHeaderSize;
  FIsDataModified = false;
  ClearModifiedFlags();
}

void TvlxCommon::ResetModifiedMarks() {
  for (int i = 0; i < static_cast<int>(FModifiedMarks.size()); ++i) Mark(i).store(0, std::memory_order_relaxed);
  // All marks are cleared and the generation restarts at 1.
  MarkGeneration().store(1, std::memory_order_relaxed);
}

// ---- settings -------------------------------------------------------------------------------------------

void TvlxCommon::SetStandalone(bool Value) {
  if (Value == FStandalone) return;
  // With a second table attached, the store would need its lock, so the change is refused.
  if (FAttachedTables.size() > 1) throw EMemTableError(String(vlxmsg::SChildrenAttached));
  // A standalone store takes no lock at all: only one table uses it, on one thread.
  FStandalone = Value;
}

void TvlxCommon::SetLocaleID(int Value) {
  FLocaleID = Value;
  // Unpacks the locale into its parts: the sort ID from bits 16 to 19, the language from the low 8
  // bits, and the sublanguage from bits 10 to 15. For example, 0x30809 gives sort 3, language 0x09
  // and sublanguage 2.
  FSortID = (Value >> 16) & 0xF;
  FLanguageID = Value & 0xFF;
  FSubLanguageID = (Value >> 10) & 0x3F;
}

void TvlxCommon::RecomposeLocaleID() {
  // Packs the parts back the same way, so 3, 2 and 0x09 give 0x30809 again. Bits outside those
  // fields, such as bits 8 and 9, are not restored.
  FLocaleID = (FSortID << 16) | ((FSubLanguageID << 10) & 0xFFFF) | (FLanguageID & 0xFFFF);
}

void TvlxCommon::SetAutoIncMin(int Value) {
  FAutoIncMin = Value;
  // Keeps the range from becoming inverted. For example, a minimum of 10 with a maximum of 5 moves
  // the maximum to 9.
  if (FAutoIncMax < Value) FAutoIncMax = Value - 1;
}

// ---- transactions ---------------------------------------------------------------------------------------

void TvlxCommon::Commit() {
  TLockGuard guard(*this);
  // Records changed at the current level move down one level. FTransactionLevel itself is not
  // changed here.
  for (PvlxRecord r : FRecords)
    if (r != nullptr && r->TransactionLevel == FTransactionLevel) r->TransactionLevel = FTransactionLevel - 1;
}

void TvlxCommon::Rollback() {
  TLockGuard guard(*this);
  FIsDataModified = false;
  for (std::size_t slot = 0; slot < FRecords.size(); ++slot) {
    PvlxRecord r = FRecords[slot];
    // Walks each slot's chain only while the version belongs to the current level. For example, a
    // record inserted at level 0 and edited at level 1 drops its usModified version, and the loop
    // stops at the usInserted version at level 0.
    while (r != nullptr && r->TransactionLevel == FTransactionLevel) {
      if (r->UpdateStatus == usUnmodified) break;
      if (r->UpdateStatus == usModified || r->UpdateStatus == usDeleted) {
        PvlxRecord prev = r->PrevRecordVersion;
        // A changed version without its older one cannot be undone: it stays as it is.
        if (prev == nullptr) break;
        // A restored deleted record no longer counts as deleted: tables stop testing every record.
        if (r->UpdateStatus == usDeleted && FDeletedCount > 0) --FDeletedCount;
        // The older version takes over the slot with the same IDs and the stored-record flag.
        // Bookmarks and ResolveBlock therefore still find it.
        prev->Flag |= 1;
        prev->RecordID = r->RecordID;
        prev->UniqueRecordID = r->UniqueRecordID;
        FRecords[slot] = prev;
        r->Flag = 0;
        r->PrevRecordVersion = nullptr;
        _InternalFreeRecord(r, true, false);
        r = prev;
        continue;
      }
      // usInserted
      _InternalFreeRecord(r, true, true);
      FDeletedRecords.push_back(static_cast<std::int32_t>(slot));
      FRecords[slot] = nullptr;
      r = nullptr;
    }
    // The modified state is worked out again from the stored records that remain.
    if (r != nullptr && r->UpdateStatus != usUnmodified) FIsDataModified = true;
  }
}

// ---- attached tables ------------------------------------------------------------------------------------

void TvlxCommon::SetThreadProtected(bool Value) {
  FThreadProtected = Value;
  // Each attached table is told whether the store is held by a lock.
  for (TvlxCustomMemTable* t : FAttachedTables)
    if (t != nullptr) t->SetHeldByLock(Value);
}

int TvlxCommon::AttachTable(TvlxCustomMemTable* ATable) {
  TLockGuard guard(*this);
  // Filling a free slot needs no change of layout, so it is allowed while tables are open. The
  // returned index is the table's slot and its bookmark entry.
  for (std::size_t i = 0; i < FAttachedTables.size(); ++i)
    if (FAttachedTables[i] == nullptr) {
      FAttachedTables[i] = ATable;
      ATable->SetHeldByLock(FThreadProtected);
      return static_cast<int>(i);
    }
  // A new slot can raise FAttachMaxCount and so change the bookmark area of every record, so all
  // tables must be closed first.
  if (IsAnyTableActive()) throw EMemTableError(String(vlxmsg::STableMustBeClosed));
  FAttachedTables.push_back(ATable);
  FAttachMaxCount = std::max(FAttachMaxCount, static_cast<int>(FAttachedTables.size()));
  ATable->SetHeldByLock(FThreadProtected);
  return static_cast<int>(FAttachedTables.size()) - 1;
}

void TvlxCommon::DeAttachTable(TvlxCustomMemTable* ATable) {
  TLockGuard guard(*this);
  for (auto& t : FAttachedTables)
    if (t == ATable) {
      // The slot becomes null instead of being removed, so the indexes of the other tables stay
      // valid.
      t = nullptr;
      // A table that leaves a held store no longer holds its events.
      ATable->SetHeldByLock(false);
    }
}

int TvlxCommon::AttachCount() const {
  return static_cast<int>(std::count_if(FAttachedTables.begin(), FAttachedTables.end(),
                                        [](const TvlxCustomMemTable* t) { return t != nullptr; }));
}

void TvlxCommon::SetAttachMaxCount(int Value) {
  if (Value == FAttachMaxCount) return;
  if (Value <= 0) throw ERangeError(String(vlxmsg::SInvalidArgument));
  if (IsAnyTableActive()) throw EMemTableError(String(vlxmsg::STableMustBeClosed));
  int highest = -1;
  for (std::size_t i = 0; i < FAttachedTables.size(); ++i)
    if (FAttachedTables[i] != nullptr) highest = static_cast<int>(i);
  // Cutting an occupied slot would leave a table with a bookmark area outside every record.
  if (Value < highest + 1) throw EMemTableError(Format(vlxmsg::SAttachMaxCountInUse, {highest + 1}));
  TLockGuard guard(*this);
  FAttachedTables.resize(static_cast<std::size_t>(Value), nullptr);
  FAttachMaxCount = Value;
}

bool TvlxCommon::IsAnyTableActive() const {
  return std::any_of(FAttachedTables.begin(), FAttachedTables.end(),
                     [](const TvlxCustomMemTable* t) { return t != nullptr && t->Active(); });
}

void TvlxCommon::CloseTables(TvlxCustomMemTable* Caller) {
  TLockGuard guard(*this);
  // Closes from the last slot to the first and leaves the caller open, so the caller can finish
  // its own closing.
  for (auto it = FAttachedTables.rbegin(); it != FAttachedTables.rend(); ++it)
    if (*it != nullptr && *it != Caller) (*it)->Close();
}

void TvlxCommon::RefreshTables(TvlxCustomMemTable* Caller) {
  TLockGuard guard(*this);
  for (TvlxCustomMemTable* t : FAttachedTables)
    if (t != nullptr && t != Caller && t->Active() && t->State() == dsBrowse) t->Refresh();
}

void TvlxCommon::EmptyTables() {
  TLockGuard guard(*this);
  // Each open table first drops its own hold on the records, and only then are the records
  // released.
  for (TvlxCustomMemTable* t : FAttachedTables)
    if (t != nullptr && t->Active()) t->EmptyTableStep();
  ReleaseAllRecords();
}

void TvlxCommon::MarkIndexesDirty() {
  TLockGuard guard(*this);
  for (TvlxCustomMemTable* t : FAttachedTables)
    if (t != nullptr && t->Active()) t->Indexes().MarkAllDirty();
}

void TvlxCommon::RebuildIndexes() {
  TLockGuard guard(*this);
  for (TvlxCustomMemTable* t : FAttachedTables)
    if (t != nullptr && t->Active()) t->Indexes().ReBuildAll();
}

void TvlxCommon::ReflectToIndexes(TvlxCustomMemTable* Caller, TvlxIndexUpdateHow How, PvlxRecord OldRecord,
                                  PvlxRecord NewRecord, int RecordPos, bool DontVersion) {
  for (TvlxCustomMemTable* t : FAttachedTables)
    if (t != nullptr && t->Active())
      t->Indexes().ReflectToIndexes(How, OldRecord, NewRecord, t == Caller ? RecordPos : -1, DontVersion);
}

void CopyFieldDefs(const TFieldDefs& Source, TFieldDefs& Dest) {
  Dest.Clear();
  for (int i = 0; i < Source.Count(); ++i) {
    TFieldDef* d = Source[i];
    // Only name, type, size and required flag are copied; child definitions are not.
    Dest.Add(d->Name(), d->DataType(), d->Size(), d->Required());
  }
  Dest.SetUpdated(true);
}
