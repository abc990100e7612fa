/*
 * Keeps the records of an in-memory table and the values in their cells. A record is one pool
 * slot: a header followed by its cells. A cell holds a scalar inline, text as a handle into the
 * list's blob table, or any other variant boxed on the heap. The list keeps the records' order in
 * FTree and a serial table that maps a record's hash code to the record. While updates are cached
 * it also keeps a delta list of changed records. Edit, Post and Cancel move one record through its
 * edit states. Notify passes each change to the indexes first, then to the table data, and stays
 * silent while an update is open.
 */
#include "engines/kv/RecordsListKv.h"

#include <cstring>
#include <new>

#include "engines/kv/DataStructKv.h"
#include "engines/kv/IndexesKv.h"
#include "engines/kv/MemTableDataKv.h"
#include "platform/rtl/Format.h"

namespace {
// Raises EListError with the bad index; used both for field numbers and for list positions.
[[noreturn]] void IndexError(int Index) {
  throw EListError(Format(u"List index out of bounds (%d)", {Index}));
}
}  // namespace

// ---- cells ---------------------------------------------------------------------------------------------

Variant TKvCellAccess::ToVariant(const TKvCell& Cell, const TBlobTable& Texts) {
  // Text cells read their bytes from the list's blob table through the cell's handle; every other
  // type is rebuilt from the inline fields.
  if (IsText(Cell.Type)) return TextVariant(Cell.Type, Texts.Bytes(Cell.Text));
  return ScalarVariant(Cell);
}

// Each case reads the union member that Assign wrote for that type. Every integer width is kept in
// Int and narrowed back here, and currency is kept scaled. A boxed cell returns a copy of its
// variant; an unknown type reads as empty.
Variant TKvCellAccess::ScalarVariant(const TKvCell& Cell) {
  switch (Cell.Type) {
    case varEmpty: return Variant();
    case varNull: return Null();
    case varSmallint: return Variant(static_cast<short>(Cell.Int));
    case varInteger: return Variant(static_cast<int>(Cell.Int));
    case varSingle: return Variant(Cell.Sgl);
    case varDouble: return Variant(Cell.Dbl);
    case varCurrency: return Variant(Currency::FromScaled(Cell.Int));
    case varDate: return VarFromDateTime(Cell.Dbl);
    case varBoolean: return Variant(Cell.Bool);
    case varShortInt: return Variant(static_cast<signed char>(Cell.Int));
    case varByte: return Variant(static_cast<unsigned char>(Cell.Int));
    case varWord: return Variant(static_cast<unsigned short>(Cell.Int));
    case varLongWord: return Variant(static_cast<unsigned>(Cell.Int));
    case varInt64: return Variant(static_cast<long long>(Cell.Int));
    case varUInt64: return Variant(static_cast<unsigned long long>(Cell.Int));
    case TKvCell::kBoxed: return *Cell.Boxed;
    default: return Variant();
  }
}

// varString bytes are ANSI, one byte per character. The other text types are UTF-16, two bytes per
// unit, so 6 bytes give a 3-unit string and an odd last byte is dropped.
Variant TKvCellAccess::TextVariant(TVarType Type, std::span<const Byte> Bytes) {
  if (Type == varString) return VarFromAnsi(AnsiString(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
  String text(Bytes.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), Bytes.data(), text.size() * 2);
  return Type == varOleStr ? VarFromOleStr(std::move(text)) : Variant(std::move(text));
}

// Frees the text handle and the boxed variant, then zeroes the cell back to varEmpty. A second
// Release on the same cell therefore frees nothing again.
void TKvCellAccess::Release(TKvCell& Cell, TBlobTable& Texts) noexcept {
  if (Cell.Text != 0) Texts.Release(Cell.Text);
  if (Cell.Type == TKvCell::kBoxed) delete Cell.Boxed;
  Cell.Text = 0;
  Cell.Int = 0;
  Cell.Type = varEmpty;
}

// Text goes to SetText with its length in bytes: the ANSI size, or the UTF-16 size times two. Any
// other value is first built in a separate cell. The old content is released only after that, so a
// failed allocation for a boxed value leaves Cell as it was.
void TKvCellAccess::Assign(TKvCell& Cell, const Variant& Value, TRecordsListKv& List) {
  TBlobTable& texts = List.Texts();
  const TVarType t = Value.VType();
  switch (t) {
    case varString: {
      const AnsiString& a = Value.VAnsiString();
      SetText(Cell, varString, a.data(), a.size(), texts);
      return;
    }
    case varUString:
    case varOleStr: {
      const String& u = Value.VUString();
      SetText(Cell, t, u.data(), u.size() * 2, texts);
      return;
    }
    default: break;
  }
  TKvCell next;
  next.Type = t;
  switch (t) {
    case varEmpty: case varNull: break;
    case varSmallint: next.Int = Value.VSmallint(); break;
    case varInteger: next.Int = Value.VInteger(); break;
    case varSingle: next.Sgl = Value.VSingle(); break;
    case varDouble: next.Dbl = Value.VDouble(); break;
    case varCurrency: next.Int = Value.VCurrency().Scaled; break;
    case varDate: next.Dbl = Value.VDate(); break;
    case varBoolean: next.Bool = Value.VBoolean(); break;
    case varShortInt: next.Int = Value.VShortInt(); break;
    case varByte: next.Int = Value.VByte(); break;
    case varWord: next.Int = Value.VWord(); break;
    case varLongWord: next.Int = Value.VLongWord(); break;
    case varInt64: next.Int = Value.VInt64(); break;
    case varUInt64: next.Int = static_cast<Int64>(Value.VUInt64()); break;
    default:
      next.Type = TKvCell::kBoxed;
      next.Boxed = new Variant(Value);
      // A boxed variant lives outside the pools, so the list is told that its records now own such
      // parts; Clear frees them by hand only when this has been noted.
      List.NoteOwnedParts();
      break;
  }
  Release(Cell, texts);
  Cell = next;
}

// ---- TMemoryRecordKv -----------------------------------------------------------------------------------

TMemoryRecordKv::TMemoryRecordKv(TRecordsListKv* List, int Count, int HashCode)
    : FHashCode(HashCode), FRecordsList(List), FCount(Count) {
  // Every field of a new record reads Null, not empty, until it is assigned.
  TKvCell* cells = MutableCells();
  for (int i = 0; i < Count; ++i) cells[i].Type = varNull;
}

// The position comes from the list's lookup; a record without a list answers -1.
int TMemoryRecordKv::Index() const { return FRecordsList ? FRecordsList->IndexOf(this) : -1; }

void TMemoryRecordKv::CheckIndex(int FieldIndex) const {
  if (FieldIndex < 0 || FieldIndex >= FCount) IndexError(FieldIndex);
}

// Picks the array a value version reads, where nullptr means the live cells. The edit version only
// checks that an edit backup exists and reads the live cells. The current version reads the backup
// during an edit. The oldest version prefers the cached old data, then the backup. Only the old
// version raises when its array is missing.
Variant* TMemoryRecordKv::Array(TDataValueVersionKv Version) const {
  switch (Version) {
    case dvvValueKv: return nullptr;
    case dvvEditValueKv:
      if (!FTmpOldRecValue) throw Exception(u"TMemoryRecordKv.GetDataValues: Edit values is not accessible.");
      return nullptr;
    case dvvOldValueKv:
      if (!FOldData) throw Exception(u"TMemoryRecordKv.GetDataValues: Old values is not accessible.");
      return FOldData.get();
    case dvvCurValueKv: return FTmpOldRecValue ? FTmpOldRecValue.get() : nullptr;
    case dvvOldestValue:
      return FOldData ? FOldData.get() : (FTmpOldRecValue ? FTmpOldRecValue.get() : nullptr);
    case dvvRefreshValue: return FOldData ? FOldData.get() : nullptr;
  }
  return nullptr;
}

Variant TMemoryRecordKv::Value(int FieldIndex) const {
  return TKvCellAccess::ToVariant(Cells()[FieldIndex], FRecordsList->Texts());
}

void TMemoryRecordKv::StoreValue(int FieldIndex, const Variant& Value) {
  TKvCellAccess::Assign(MutableCells()[FieldIndex], Value, *FRecordsList);
}

// The field number is checked against the record's cell count before either source is read.
Variant TMemoryRecordKv::GetDataValue(int FieldIndex, TDataValueVersionKv Version) const {
  CheckIndex(FieldIndex);
  if (const Variant* arr = Array(Version)) return arr[FieldIndex];
  return Value(FieldIndex);
}

// Null and empty values are stored as they are. Any other value is brought to the field's declared
// type unless that type is varVariant or already matches. For example, an integer 5 written to a
// varDouble field is stored as 5.0, and a value that cannot convert raises in VarAsType.
void TMemoryRecordKv::SetDataValue(int FieldIndex, TDataValueVersionKv Version, const Variant& Value) {
  CheckIndex(FieldIndex);
  Variant* arr = Array(Version);
  auto store = [&](const Variant& v) {
    if (arr) arr[FieldIndex] = v;
    else StoreValue(FieldIndex, v);
  };
  if (Value.IsNull() || Value.IsEmpty()) {
    store(Value);
    return;
  }
  const TVarType t = FRecordsList->DataStruct()->DataFields(FieldIndex)->VarDataType();
  if (t == varVariant || Value.VType() == t) {
    store(Value);
  } else if (t == varString && VarIsByteArray(Value)) {
    // The element count is the array's high bound plus one, with elements read from index 0.
    const int n = VarArrayHighBound(Value, 1) + 1;
    AnsiString bytes(static_cast<size_t>(n), '\0');
    for (int i = 0; i < n; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(Value.GetElement(i).AsInteger());
    store(VarFromAnsi(std::move(bytes)));
  } else {
    store(VarAsType(Value, t));
  }
}

// Only a browsing record starts an edit; a second Edit changes nothing. The backup copies every
// cell as a Variant: Cancel restores from it, and Post may keep it as the old data.
void TMemoryRecordKv::Edit() {
  if (FEditState != resBrowseKv) return;
  FEditState = resEditKv;
  FEditChanged = false;
  FTmpOldRecValue = std::make_unique<Variant[]>(static_cast<size_t>(FCount));
  for (int i = 0; i < FCount; ++i) FTmpOldRecValue[i] = Value(i);
  // The backup array is heap-owned, so Clear must free it when it walks the records.
  FRecordsList->NoteOwnedParts();
}

// Raises only for a record being edited or inserted; from any other state it enters the refresh
// edit without taking a backup.
void TMemoryRecordKv::EditForRefresh() {
  if (FEditState == resEditKv || FEditState == resInsertKv)
    throw Exception(u"procedure TMemoryRecordKv.EditForRefresh: The MemoryRecord is in resEditKv state.");
  FEditState = resEditForRefresh;
  FEditChanged = false;
}

// A pending insert is placed through AddRecord, and Attach sets it to browse. An edit takes the
// record's position before the notifications so both of them carry the same index, and calculated
// fields are recomputed before the changing notification.
void TMemoryRecordKv::Post() {
  switch (FEditState) {
    case resInsertKv: FRecordsList->AddRecord(this); return;
    case resEditKv: {
      const int index = Index();
      if (TMemTableDataKv* data = FRecordsList->MemTableData()) data->CalculateFields(this);
      FRecordsList->Notify(this, index, rlnRecChangingKv);
      if (FRecordsList->HandsOverChanges()) FRecordsList->MemTableData()->HandOverChange(this, hokModifyKv, FTmpOldRecValue.get());
      if (FRecordsList->CachedUpdates()) {
        if (FUpdateStatus == usUnmodified) FUpdateStatus = usModified;
        if (FUpdateIndex < 0) FRecordsList->AddToDelta(this);
        // FOldData is set only once. Later edits keep the values from before the first unmerged
        // change, and an inserted record, still marked inserted, never gets old data.
        if (FUpdateStatus == usModified && !FOldData) FOldData = std::move(FTmpOldRecValue);
      }
      FTmpOldRecValue.reset();
      FEditState = resBrowseKv;
      FRecordsList->Notify(this, index, rlnRecChangedKv);
      return;
    }
    case resEditForRefresh:
      FEditState = resBrowseKv;
      if (TMemTableDataKv* data = FRecordsList->MemTableData()) data->CalculateFields(this);
      FRecordsList->Notify(this, Index(), rlnRecChangedKv);
      return;
    default: DatabaseError(msg::SNotEditing);
  }
}

// A pending insert was never attached, so FreeRecord destroys it. An edit writes every cell back
// from the backup.
void TMemoryRecordKv::Cancel() {
  switch (FEditState) {
    case resInsertKv: FRecordsList->FreeRecord(this); return;
    case resEditKv:
      if (FTmpOldRecValue)
        for (int i = 0; i < FCount; ++i) StoreValue(i, FTmpOldRecValue[i]);
      FTmpOldRecValue.reset();
      FEditState = resBrowseKv;
      return;
    case resEditForRefresh:
      // No backup was taken: the record goes back to browsing with the values it has.
      FEditState = resBrowseKv;
      return;
    default: DatabaseError(msg::SNotEditing);
  }
}

// ---- TRecordsListKv ------------------------------------------------------------------------------------

TRecordsListKv::TRecordsListKv(TComponent* AOwner) : TComponent(AOwner) {
  // The owner must be null or a memory table data object; any other owner raises with its class
  // name.
  if (AOwner && !AOwner->InheritsFrom<TMemTableDataKv>()) throw Exception(AOwner->ClassName());
  FMemTableData = static_cast<TMemTableDataKv*>(AOwner);
  FIndexes = std::make_unique<TMTIndexesKv>(this);
  FTexts = std::make_unique<TBlobTable>();
}

TRecordsListKv::~TRecordsListKv() {
  FDeltaList.clear();
  BeginUpdate();  // nobody listens while the list goes
  Clear();
}

TMTDataStructKv* TRecordsListKv::DataStruct() const { return FMemTableData ? FMemTableData->DataStruct() : nullptr; }

int TRecordsListKv::RecValCount() const {
  const TMTDataStructKv* s = DataStruct();
  return s ? s->Count() : 0;
}

// Positions run from 0 to Count()-1; anything else raises before the tree is asked.
TMemoryRecordKv* TRecordsListKv::GetRec(int Index) const {
  if (Index < 0 || Index >= Count()) IndexError(Index);
  return FTree.At(Index);
}

// Serials are consecutive from FSerialBase, so a serial's slot is its distance from the base. With
// base 100, serial 103 reads slot 3. The subtraction is done in 64 bits so it cannot overflow, and
// freed or cleared serials answer nullptr.
TMemoryRecordKv* TRecordsListKv::RecordBySerial(int HashCode) const {
  const long long i = static_cast<long long>(HashCode) - FSerialBase;
  if (i < 0 || i >= static_cast<long long>(FBySerial.size())) return nullptr;
  return FBySerial[static_cast<size_t>(i)];
}

// The delta list can hold null holes left by DropFromDelta; only a non-null entry counts as a
// change.
bool TRecordsListKv::HasCachedChanges() const {
  for (const TMemoryRecordKv* r : FDeltaList)
    if (r) return true;
  return false;
}

// Counts records marked deleted that are still in the list, waiting for a merge.
int TRecordsListKv::PendingDeleteCount() const {
  int n = 0;
  for (const TMemoryRecordKv* r : FDeltaList)
    if (r && r->FUpdateStatus == usDeleted && r->FAttached) ++n;
  return n;
}

// Records with the same cell count share one pool, whose slot size is the header plus that many
// cells; the pools are searched one by one.
TRowPool& TRecordsListKv::PoolFor(int Count) {
  const size_t slot = sizeof(TMemoryRecordKv) + sizeof(TKvCell) * static_cast<size_t>(Count);
  for (auto& p : FPools)
    if (p->SlotSize() == slot) return *p;
  FPools.push_back(std::make_unique<TRowPool>(slot, 1u << 16, kRecordSlabBytes, FPageReserve.get()));
  return *FPools.back();
}

TMemoryRecordKv* TRecordsListKv::MakeRecord(int Count, int HashCode) { return MakeRecordIn(PoolFor(Count), Count, HashCode); }

// The record is constructed in place in its pool slot. The slot id and pool are kept so
// DestroyRecord can give the slot back, and the static_assert keeps the cells after the header
// aligned.
TMemoryRecordKv* TRecordsListKv::MakeRecordIn(TRowPool& pool, int Count, int HashCode) {
  static_assert(sizeof(TMemoryRecordKv) % alignof(TKvCell) == 0);
  const TRowPool::Id id = pool.Alloc();
  auto* rec = new (pool.At(id)) TMemoryRecordKv(this, Count, HashCode);
  rec->FSlot = id;
  rec->FPool = &pool;
  return rec;
}

// Releases every cell's text and boxed value, runs the destructor and frees the slot. The serial
// table and the delta list are left to the caller.
void TRecordsListKv::DestroyRecord(TMemoryRecordKv* Rec) noexcept {
  if (!Rec) return;
  TKvCell* cells = Rec->MutableCells();
  for (int i = 0; i < Rec->FCount; ++i) TKvCellAccess::Release(cells[i], *FTexts);
  TRowPool* pool = Rec->FPool;
  const TRowPool::Id id = Rec->FSlot;
  Rec->~TMemoryRecordKv();
  pool->Free(id);
}

void TRecordsListKv::SetPageReserve(std::shared_ptr<sys::TPageReserve> Reserve) {
  // Pools, tree pages and texts already taken keep the reserve they came from; a list with none can
  // change it.
  if (FPools.empty() && !FTree.HoldsPages() && FTexts->LiveCount() == 0) {
    // The text table made from the previous reserve gives its pages back to it before it goes.
    const std::shared_ptr<sys::TPageReserve> previous = std::move(FPageReserve);
    FPageReserve = std::move(Reserve);
    FTree.SetPageReserve(FPageReserve.get());
    FTexts = std::make_unique<TBlobTable>(FPageReserve.get());
  }
}

TMemoryRecordKv* TRecordsListKv::NewRecord() {
  const int count = RecValCount();
  return NewRecordIn(PoolFor(count), count);
}

// The serial table grows by doubling, from at least 1024 entries. Each record takes the next
// serial at the table's end, so its slot stays serial minus FSerialBase. The record is not
// attached yet.
TMemoryRecordKv* TRecordsListKv::NewRecordIn(TRowPool& Pool, int Count) {
  if (FBySerial.size() == FBySerial.capacity()) FBySerial.reserve(std::max<size_t>(1024, FBySerial.size() * 2));
  TMemoryRecordKv* rec = MakeRecordIn(Pool, Count, FNewHashCode);
  FBySerial.push_back(rec);
  ++FNewHashCode;
  return rec;
}

// The slot is nulled but never reused; the table does not shrink, so later serials keep their
// slots.
void TRecordsListKv::ReleaseSerial(TMemoryRecordKv* Rec) {
  const long long i = static_cast<long long>(Rec->FHashCode) - FSerialBase;
  if (i >= 0 && i < static_cast<long long>(FBySerial.size())) FBySerial[static_cast<size_t>(i)] = nullptr;
}

// Only a record outside the list is freed here; an attached one is ignored.
void TRecordsListKv::FreeRecord(TMemoryRecordKv* Rec) {
  if (!Rec || Rec->FAttached) return;
  DropFromDelta(Rec);
  ReleaseSerial(Rec);
  DestroyRecord(Rec);
}

void TRecordsListKv::AddToDelta(TMemoryRecordKv* Rec) {
  Rec->FUpdateIndex = static_cast<int>(FDeltaList.size());
  FDeltaList.push_back(Rec);
}

// A hole is left instead of closing the gap, so the FUpdateIndex of every other logged record
// stays valid. The entry is cleared only if it still points at this record.
void TRecordsListKv::DropFromDelta(TMemoryRecordKv* Rec) {
  if (Rec->FUpdateIndex >= 0 && Rec->FUpdateIndex < static_cast<int>(FDeltaList.size()) &&
      FDeltaList[static_cast<size_t>(Rec->FUpdateIndex)] == Rec)
    FDeltaList[static_cast<size_t>(Rec->FUpdateIndex)] = nullptr;
  Rec->FUpdateIndex = -1;
}

// The steps run in a fixed order: checks, tree room, generated and calculated values, the adding
// notification, hand-over, placement and status. Index may equal Count() to insert at the end;
// Append ignores it. Fetched records are loads: they get no generated values, are not handed over,
// and start unmodified.
int TRecordsListKv::Attach(TMemoryRecordKv* Rec, int Index, bool Fetching, bool Append) {
  if (Rec->FRecordsList != this) throw Exception(u"Record.RecordsList is not the same.");
  if (Rec->FAttached) throw Exception(u"The record is already attached to RecordsList.");
  const int count = Count();
  if (!Append && (Index < 0 || Index > count)) IndexError(Index);
  const int pos = Append ? count : Index;
  // The tree's room first: once anyone has heard of the record, placing it cannot fail.
  if (!FTree.InsertNeedsNoNode(pos)) FTree.ReserveInsert();
  // Generated values are in place before anyone hears of the new record (the adding notification too).
  if (!Fetching && FMemTableData) FMemTableData->AssignAutoIncValues(Rec);
  if (FMemTableData) FMemTableData->CalculateFields(Rec);
  Notify(Rec, pos, rlnRecAddingKv);
  if (!Fetching && HandsOverChanges()) FMemTableData->HandOverChange(Rec, hokInsertKv, nullptr);
  FTree.InsertAt(pos, Rec);
  Rec->FAttached = true;
  if (FCachedUpdates && !Fetching) {
    Rec->FUpdateStatus = usInserted;
    if (Rec->FUpdateIndex < 0) AddToDelta(Rec);
  } else {
    Rec->FUpdateStatus = usUnmodified;
  }
  Rec->FEditState = resBrowseKv;
  Notify(Rec, pos, rlnRecAddedKv);
  return pos;
}

// Changes are handed over one by one only when updates are not cached and the table data has a
// listener.
bool TRecordsListKv::HandsOverChanges() const {
  return !FCachedUpdates && FMemTableData && FMemTableData->HasApplyUpdatesListener();
}

int TRecordsListKv::AddRecord(TMemoryRecordKv* Rec) { return Attach(Rec, -1, false, true); }
int TRecordsListKv::InsertRecord(int Index, TMemoryRecordKv* Rec) { return Attach(Rec, Index, false, false); }
int TRecordsListKv::FetchRecord(TMemoryRecordKv* Rec) { return Attach(Rec, -1, true, true); }

// Takes the record out of the positions only; it stays alive, with its serial and delta entry.
void TRecordsListKv::Detach(TMemoryRecordKv* Rec) {
  FTree.Remove(Rec);
  Rec->FAttached = false;
}

// With cached updates, a record that was not inserted in the log is only marked deleted and stays
// in the list. Marking one twice raises. An inserted or uncached record is removed for good.
void TRecordsListKv::DeleteRecord(int Index) {
  TMemoryRecordKv* rec = GetRec(Index);
  if (FCachedUpdates && rec->FUpdateStatus != usInserted) {
    if (rec->FUpdateStatus == usDeleted) throw Exception(u"Can't MarkDel the Deleted record");
    // A modified record keeps its values from before the change log, so CancelUpdates can bring them
    // back after the delete.
    Notify(rec, Index, rlnRecMarkingForDelKv);
    rec->FUpdateStatus = usDeleted;
    if (rec->FUpdateIndex < 0) AddToDelta(rec);
    Notify(rec, Index, rlnRecMarkedForDelKv);
    return;
  }
  if (FCachedUpdates) DropFromDelta(rec);
  PersistDeleteRecord(Index);
}

// Listeners hear of the delete both before the record leaves the tree and after, at its old index.
// The record is then destroyed and its serial freed.
void TRecordsListKv::PersistDeleteRecord(int Index) {
  TMemoryRecordKv* rec = GetRec(Index);
  Notify(rec, Index, rlnRecDeletingKv);
  if (HandsOverChanges()) FMemTableData->HandOverChange(rec, hokDeleteKv, nullptr);
  Detach(rec);
  DropFromDelta(rec);
  Notify(rec, Index, rlnRecDeletedKv);
  ReleaseSerial(rec);
  DestroyRecord(rec);
}

// NewIndex must be an existing position. The record leaves first, so with 5 records moving 0 to 4
// inserts at 4 among the remaining 4, which is the end.
void TRecordsListKv::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  TMemoryRecordKv* rec = GetRec(CurIndex);
  if (NewIndex < 0 || NewIndex >= Count()) IndexError(NewIndex);
  // The record must not be left out of the tree: its new place is made sure of before it leaves the old.
  FTree.ReserveInsert();
  FTree.Remove(rec);
  FTree.InsertAt(NewIndex, rec);
  // During an update, indexes and data are not told of the move; the list-changed notification
  // from EndUpdate covers it.
  if (FUpdateCount > 0) return;
  FIndexes->RecordMoved(rec, CurIndex, NewIndex);
  if (FMemTableData) FMemTableData->RecordMoved(rec, CurIndex, NewIndex);
}

// Serials issued so far fall below the new base. With base 0 and 50 issued, the base becomes 50
// and serial 10 then reads nothing.
void TRecordsListKv::Clear() {
  FDeltaList.clear();
  if (FRecordsOwnParts) {
    // The pools and the text table go whole below; only what a record owns besides is freed here. The
    // serial table holds every live record, those of the list, those made but never attached, and
    // those a load that failed had read but not yet placed.
    for (TMemoryRecordKv* r : FBySerial) {
      if (!r) continue;
      r->FOldData.reset();
      r->FTmpOldRecValue.reset();
      TKvCell* cells = r->MutableCells();
      for (int i = 0; i < r->FCount; ++i)
        if (cells[i].Type == TKvCell::kBoxed) delete cells[i].Boxed;
    }
  }
  FTree.Reset();
  // Nothing else any record holds lives outside the pools and the text table: both go whole. Records
  // made but not attached (a pending insert) go with them.
  DropStorage();
  // Every record is gone: serials issued so far resolve to nothing from now on.
  FBySerial.clear();
  FSerialBase = FNewHashCode;
  Notify(nullptr, -1, rlnListChangedKv);
}

// The new text table draws from the same page reserve. Owned parts are forgotten because no record
// is left to own any.
void TRecordsListKv::DropStorage() noexcept {
  FPools.clear();
  FTexts = std::make_unique<TBlobTable>(FPageReserve.get());
  FRecordsOwnParts = false;
}

// The stable sort keeps equal records in their current order. The count is unchanged, so Refill
// writes the records back into the same leaves without reshaping the tree.
void TRecordsListKv::SortData(const TRecordCompareKv& Compare) {
  const int n = Count();
  if (n == 0) return;
  std::vector<TMemoryRecordKv*> all;
  all.reserve(static_cast<size_t>(n));
  for (TMemoryRecordKv* r = FTree.First(); r; r = TRecordTreeKv::Next(r)) all.push_back(r);
  std::stable_sort(all.begin(), all.end(), [&](TMemoryRecordKv* a, TMemoryRecordKv* b) { return Compare(a, b) < 0; });
  FTree.Refill(all);
  Notify(nullptr, -1, rlnListChangedKv);
}

// Rows must match the record count one to one, and each new record takes as many cells as its row.
// All new records are built before anything changes, so a failure destroys them and leaves the
// list as it was.
void TRecordsListKv::ReplaceAllValues(std::vector<std::vector<Variant>>& Rows) {
  const int n = Count();
  if (static_cast<int>(Rows.size()) != n) throw Exception(u"Record count mismatch");
  std::vector<TMemoryRecordKv*> old;
  old.reserve(static_cast<size_t>(n));
  for (TMemoryRecordKv* r = FTree.First(); r; r = TRecordTreeKv::Next(r)) old.push_back(r);
  std::vector<TMemoryRecordKv*> made;
  made.reserve(static_cast<size_t>(n));
  try {
    for (int i = 0; i < n; ++i) {
      std::vector<Variant>& row = Rows[static_cast<size_t>(i)];
      TMemoryRecordKv* rec = MakeRecord(static_cast<int>(row.size()), old[static_cast<size_t>(i)]->FHashCode);
      made.push_back(rec);
      for (size_t j = 0; j < row.size(); ++j) rec->StoreValue(static_cast<int>(j), row[j]);
    }
  } catch (...) {
    for (TMemoryRecordKv* r : made) DestroyRecord(r);
    throw;
  }
  FTree.Refill(made);
  // Each new record takes over its predecessor's serial slot and update status, as an attached,
  // browsing record; then the old one is destroyed. Listeners hear nothing of the exchange.
  for (int i = 0; i < n; ++i) {
    TMemoryRecordKv* was = old[static_cast<size_t>(i)];
    TMemoryRecordKv* rec = made[static_cast<size_t>(i)];
    rec->FUpdateStatus = was->FUpdateStatus;
    rec->FEditState = resBrowseKv;
    rec->FAttached = true;
    const long long slot = static_cast<long long>(rec->FHashCode) - FSerialBase;
    if (slot >= 0 && slot < static_cast<long long>(FBySerial.size())) FBySerial[static_cast<size_t>(slot)] = rec;
    DestroyRecord(was);
  }
}

// The log is taken out whole and walked from the newest entry back. Modified and deleted records
// get back their values from before the first change. Inserted ones leave the list and are
// destroyed without their own notifications; one list-changed notification follows.
void TRecordsListKv::CancelUpdates() {
  std::vector<TMemoryRecordKv*> delta;
  delta.swap(FDeltaList);
  for (auto it = delta.rbegin(); it != delta.rend(); ++it) {
    TMemoryRecordKv* rec = *it;
    if (!rec) continue;
    switch (rec->FUpdateStatus) {
      case usModified:
      case usDeleted:
        if (rec->FOldData)
          for (int i = 0; i < rec->FCount; ++i) rec->StoreValue(i, rec->FOldData[i]);
        rec->FOldData.reset();
        rec->FUpdateStatus = usUnmodified;
        rec->FUpdateIndex = -1;
        break;
      case usInserted:
        rec->FUpdateIndex = -1;
        if (rec->FAttached) Detach(rec);
        ReleaseSerial(rec);
        DestroyRecord(rec);
        break;
      default: rec->FUpdateIndex = -1; break;
    }
  }
  Notify(nullptr, -1, rlnListChangedKv);
}

// Accepts every logged change. Deleted records still in the list leave it now, and every other
// record becomes unmodified with its old data dropped. Notify is silent until the update count
// falls back to zero, so EndUpdate sends a single list-changed notification.
void TRecordsListKv::MergeChangeLog() {
  if (FDeltaList.empty()) return;
  std::vector<TMemoryRecordKv*> delta;
  delta.swap(FDeltaList);
  BeginUpdate();
  for (TMemoryRecordKv* rec : delta) {
    if (!rec) continue;
    rec->FUpdateIndex = -1;
    rec->FOldData.reset();
    if (rec->FUpdateStatus == usDeleted && rec->FAttached) {
      Detach(rec);
      ReleaseSerial(rec);
      DestroyRecord(rec);
      continue;
    }
    rec->FUpdateStatus = usUnmodified;
  }
  EndUpdate();
}

// Accepts one record's change. A pending delete goes through PersistDeleteRecord, with its own
// notifications and hand-over.
void TRecordsListKv::MergeRecordChange(TMemoryRecordKv* Rec) {
  if (!Rec) return;
  DropFromDelta(Rec);
  Rec->FUpdateIndex = -1;
  Rec->FOldData.reset();
  if (Rec->FUpdateStatus == usDeleted && Rec->FAttached) {
    PersistDeleteRecord(IndexOf(Rec));
    return;
  }
  Rec->FUpdateStatus = usUnmodified;
}

// Closes the holes and renumbers each record's FUpdateIndex, so DropFromDelta keeps finding its
// entries.
void TRecordsListKv::PackDelta() {
  size_t to = 0;
  for (TMemoryRecordKv* rec : FDeltaList) {
    if (!rec) continue;
    rec->FUpdateIndex = static_cast<int>(to);
    FDeltaList[to++] = rec;
  }
  FDeltaList.resize(to);
}

// An EndUpdate without a matching open update is ignored; the last one to close announces the
// whole list as changed.
void TRecordsListKv::EndUpdate() {
  if (FUpdateCount == 0) return;
  if (--FUpdateCount == 0) Notify(nullptr, -1, rlnListChangedKv);
}

// The indexes are told first, and only when there are any; the table data hears after them.
void TRecordsListKv::Notify(TMemoryRecordKv* Rec, int Index, TRecordsListNotification Event) {
  if (FUpdateCount > 0) return;
  if (FIndexes->Count() > 0) FIndexes->RecordsListChanged(Rec, Index, Event);
  if (FMemTableData) FMemTableData->DataEvent(Rec, Index, Event);
}
