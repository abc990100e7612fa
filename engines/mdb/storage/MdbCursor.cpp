/*
 * Gives the base engine cursor its bodies. Operations a concrete cursor must provide raise through
 * NotOverridden, while the base keeps the field definitions, the record layout and buffers, the
 * position, the start rows and the parking state. Field access turns a visible field number into a
 * table field through VisibleToTableField, then reads or writes the record buffer at that field's
 * offset. Parking pairs an atomic state on each cursor with one process-wide list under a
 * recursive lock: the owner parks and unparks, and YieldParked, run by another session, marks
 * parked cursors Yielded and closes them. TMdbTableLockScope saves the cursor's held-lock mark and
 * restores it as it releases.
 */
#include "engines/mdb/storage/MdbCursor.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbBTreeIndex.h"
#include "engines/mdb/storage/MdbRecordCaches.h"
#include "engines/mdb/storage/MdbRecordManager.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "platform/rtl/Exceptions.h"

namespace {


#pragma pack(push, 1)
// The packed 8-byte block SavePosition hands out and RestorePosition reads back; First and Last
// hold 0 or 1.
struct TSavedPosition {
  Byte First;
  Byte Last;
  std::int32_t PageNo;
  std::uint16_t PageItemNo;
};
#pragma pack(pop)
// With pack(1) there is no padding: 1 + 1 + 4 + 2 = 8 bytes. Without it PageNo would be aligned to
// offset 4 and the block would grow.
static_assert(sizeof(TSavedPosition) == 8);

// The parked cursors of every session. Recursive: a cursor closed as it gives way ends its parking
// through its own close.
std::recursive_mutex& ParkingLock() {
  // A function-local static, built on first use, so no cursor depends on the order in which
  // globals are initialised.
  static std::recursive_mutex M;
  return M;
}
// Every read and change of this list in this file happens under ParkingLock.
std::vector<TMdbCursor*>& ParkedCursors() {
  static std::vector<TMdbCursor*> Cursors;
  return Cursors;
}

}  // namespace

TMdbCursor::TMdbCursor() = default;

TMdbCursor::~TMdbCursor() = default;

TMdbIndexPlace* TMdbCursor::IndexPlace() {
  // Made on the first call; later calls return the same object, which lives as long as the cursor.
  if (!FIndexPlace) FIndexPlace = std::make_unique<TMdbIndexPlace>();
  return FIndexPlace.get();
}

// Forget clears what the place knows but keeps the object; nothing happens when none was ever
// made.
void TMdbCursor::ForgetIndexPlace() noexcept {
  if (FIndexPlace) FIndexPlace->Forget();
}

bool TMdbCursor::KnowsIndexPlaceOf(const TMdbRecordID& Id) const {
  // FIndexID of -1 means physical order, where no index place is needed, so the answer is true at
  // once.
  if (FIndexID == -1 || (FIndexPlace && FIndexPlace->Knows(Id))) return true;
  // A range or filter steps from a record its list holds through the list, also once it is gone.
  return IsViewRestricted() && FRecordBitmap && FRecordBitmap->Active() && FRecordBitmap->Lists(Id);
}

void TMdbCursor::GoToShownRecord(const Byte* RecordBuffer) {
  // The id comes from the bookmark bytes, so the row must carry a bookmark this cursor wrote
  // (GetCalcFieldsAndBookMarkData).
  const TMdbRecordID Id = RecordIDOfBookmark(RecordBuffer + FLayout.BookmarkOffset);
  GoToRecord(Id);
  // This must follow GoToRecord, which forgets the index place; set earlier, the shown record
  // would be wiped. A RecordSize of 0 means no layout is set yet, so there is nothing to copy.
  if (FIndexID != -1 && FLayout.RecordSize > 0)
    IndexPlace()->SetShownRecord(Id, RecordBuffer, static_cast<std::size_t>(FLayout.RecordSize));
}

// Declared [[noreturn]], which lets the non-void slots below end without a return statement.
void TMdbCursor::NotOverridden(const char16_t* Method) const {
  throw EMdbException(EMdbNotOverridden, {String(Method), ClassName()});
}

// ---- kept open between a client's uses ------------------------------------------------------------------

void TMdbCursor::ParkOn(const TMdbTableData* Table) {
  // Parked again on the table it is listed for: a yield looks only at parked cursors, so the owner's
  // exchange is all it takes.
  TParking Listed = TParking::Listed;
  // Fast path: a cursor Listed on this same table becomes Parked with one compare-and-swap. If a
  // yield changes the state first, the exchange fails and the locked path below decides.
  if (FParking.load(std::memory_order_relaxed) == Listed && FParkedOn == Table &&
      FParking.compare_exchange_strong(Listed, TParking::Parked, std::memory_order_release, std::memory_order_relaxed))
    return;
  const std::lock_guard L(ParkingLock());
  const TParking Was = FParking.load(std::memory_order_relaxed);
  // A cursor in the None or Yielded state is not in the list, so it is added. One already Listed
  // or Parked is left in place so it is never listed twice.
  if (Was != TParking::Listed && Was != TParking::Parked) ParkedCursors().push_back(this);
  FParkedOn = Table;
  FParking.store(TParking::Parked, std::memory_order_release);
}

bool TMdbCursor::Unpark() {
  // A cursor never parked (a statement's result, a dataset's own) passes without the global lock: no
  // other thread moves a cursor out of None or Listed.
  TParking Was = FParking.load(std::memory_order_acquire);
  // None and Listed both mean the cursor is in the owner's hands, so there is nothing to take
  // back.
  if (Was == TParking::None || Was == TParking::Listed) return true;
  // Taken back before any yield: it stays listed, in its owner's use, for the next parking.
  if (Was == TParking::Parked &&
      FParking.compare_exchange_strong(Was, TParking::Listed, std::memory_order_acquire, std::memory_order_acquire))
    return true;
  // Yielded: the lock waits for the close the yield is making.
  const std::lock_guard L(ParkingLock());
  // Under the lock a yield has either finished closing the cursor or never touched it. For
  // example, Yielded gives false, telling the client to reopen, while a cursor still Parked or
  // Listed is removed from the list and gives true.
  Was = FParking.exchange(TParking::None);
  FParkedOn = nullptr;
  if (Was == TParking::Parked || Was == TParking::Listed) std::erase(ParkedCursors(), this);
  return Was != TParking::Yielded;
}

// Called as the owner closes its cursor; it leaves the cursor out of the list and back in None.
void TMdbCursor::LeaveParking() noexcept {
  // Only the owner's thread lists the cursor: unlisted, it has nothing to leave. A yielded one waits
  // for the lock, under which the yield closes it.
  if (FParking.load(std::memory_order_acquire) == TParking::None) return;
  const std::lock_guard L(ParkingLock());
  const TParking Now = FParking.load(std::memory_order_acquire);
  // Yielded: YieldParked has already taken the cursor off the list, and the state is kept so that
  // Unpark reports the close.
  if (Now != TParking::Parked && Now != TParking::Listed) return;
  std::erase(ParkedCursors(), this);
  FParking = TParking::None;
  FParkedOn = nullptr;
}

// The lock is held through both the list pass and the closes, so an owner's Unpark or LeaveParking
// waits until its cursor is closed. CloseTable can take the same lock again on this thread through
// LeaveParking.
bool TMdbCursor::YieldParked(const TMdbTableData* Table) {
  const std::lock_guard L(ParkingLock());
  std::vector<TMdbCursor*>& P = ParkedCursors();
  if (P.empty()) return false;
  std::vector<TMdbCursor*> Yielding;
  // A listed cursor in its owner's use is met in use, as one never parked would be.
  std::erase_if(P, [&](TMdbCursor* C) {
    TParking Parked = TParking::Parked;
    if (C->FParkedOn != Table ||
        !C->FParking.compare_exchange_strong(Parked, TParking::Yielded, std::memory_order_acq_rel))
      return false;
    Yielding.push_back(C);
    return true;
  });
  // The closes run after erase_if has finished, so no close runs while the list is being
  // rewritten.
  for (TMdbCursor* C : Yielding) {
    // Cleared under the lock, as every write of FParkedOn is.
    C->FParkedOn = nullptr;
    try {
      C->CloseTable();
    } catch (...) {
      // A cursor that cannot close stays open: whoever needed the table meets it in use, as it would
      // have had the cursor not been parked.
    }
  }
  // True when at least one cursor on Table was yielded, whether or not its close succeeded.
  return !Yielding.empty();
}

// ---- slots without a base body ---------------------------------------------------------------------------

void TMdbCursor::CreateTable(TMdbFieldDefs*, TMdbIndexDefs*, TMdbConstraintDefs*) { NotOverridden(u"CreateTable"); }
void TMdbCursor::DeleteTable(bool) { NotOverridden(u"DeleteTable"); }
void TMdbCursor::EmptyTable() { NotOverridden(u"EmptyTable"); }
// This hint is the one slot here with an empty base body: a cursor that cannot use it does nothing
// instead of raising.
void TMdbCursor::PrepareForRows(Int64, Int64) {}
void TMdbCursor::RenameTable(const String&) { NotOverridden(u"RenameTable"); }
bool TMdbCursor::RepairTable(AnsiString&, TMdbBaseSession*, TMdbConstraintDefs*) { NotOverridden(u"RepairTable"); }
void TMdbCursor::AddForeignKey(TMdbConstraintDefForeignKey*) { NotOverridden(u"AddForeignKey"); }
void TMdbCursor::DeleteConstraint(const String&, bool, bool) { NotOverridden(u"DeleteConstraint"); }
void TMdbCursor::LoadTableFromStream(TStream*) { NotOverridden(u"LoadTableFromStream"); }
void TMdbCursor::SaveTableToStream(TStream*, TMdbCompressionAlgorithm, Byte, std::int32_t, bool, bool) {
  NotOverridden(u"SaveTableToStream");
}
void TMdbCursor::InternalInitFieldDefs() { NotOverridden(u"InternalInitFieldDefs"); }
void TMdbCursor::OpenTableByFieldDefs(TMdbFieldDefs*, TMdbIndexDefs*, TMdbConstraintDefs*) {
  NotOverridden(u"OpenTableByFieldDefs");
}
void TMdbCursor::CloseTable() { NotOverridden(u"CloseTable"); }
void TMdbCursor::AddIndex(TMdbIndexDef*) { NotOverridden(u"AddIndex"); }
void TMdbCursor::DeleteIndex(const String&) { NotOverridden(u"DeleteIndex"); }
void TMdbCursor::DeleteAllIndexes() { NotOverridden(u"DeleteAllIndexes"); }
String TMdbCursor::FindIndex(TMdbWideStringList*, TMdbWideStringList*, TMdbWideStringList*) { NotOverridden(u"FindIndex"); }
bool TMdbCursor::IsTemporaryTable() { NotOverridden(u"IsTemporaryTable"); }
bool TMdbCursor::IsMemoryTable() { NotOverridden(u"IsMemoryTable"); }
bool TMdbCursor::IsRecordExists() { NotOverridden(u"IsRecordExists"); }
Int64 TMdbCursor::GetRecordCount() { NotOverridden(u"GetRecordCount"); }
TMdbGetRecordResult TMdbCursor::GetRecordBuffer(TMdbGetRecordMode) { NotOverridden(u"GetRecordBuffer"); }

// std::exchange clears the stored error before it is rethrown, so each caught error is raised once
// only.
void TMdbCursor::RaiseNavigationError() {
  if (!FNavigationError) return;
  std::exception_ptr E = std::exchange(FNavigationError, nullptr);
  std::rethrow_exception(E);
}

// grrOK gives true. grrError raises what the step caught, or gives false when it caught nothing.
// Any other result, such as an end of the rows, gives false.
bool TMdbCursor::StepRecord(TMdbGetRecordMode GetRecordMode) {
  const TMdbGetRecordResult R = GetRecordBuffer(GetRecordMode);
  if (R == grrOK) return true;
  if (R == grrError) RaiseNavigationError();
  return false;
}
void TMdbCursor::SetRecNo(Int64) { NotOverridden(u"SetRecNo"); }
Int64 TMdbCursor::GetRecNo() { NotOverridden(u"GetRecNo"); }
void TMdbCursor::InternalEdit() { NotOverridden(u"InternalEdit"); }
void TMdbCursor::InternalCancel(bool) { NotOverridden(u"InternalCancel"); }
void TMdbCursor::InternalPost(bool) { NotOverridden(u"InternalPost"); }
void TMdbCursor::InternalDelete() { NotOverridden(u"InternalDelete"); }
void TMdbCursor::DeleteVisibleRecords() { NotOverridden(u"DeleteVisibleRecords"); }
void TMdbCursor::UpdateVisibleRecords(TMdbWideStringList*, const std::vector<TMdbVariant*>&, bool, const TMdbRowValues&) {
  NotOverridden(u"UpdateVisibleRecords");
}
void TMdbCursor::DisableRecordBitmap() { NotOverridden(u"DisableRecordBitmap"); }
void TMdbCursor::ActivateFilters(const String&, bool, bool) { NotOverridden(u"ActivateFilters"); }
void TMdbCursor::DeactivateFilters() { NotOverridden(u"DeactivateFilters"); }
bool TMdbCursor::Locate(const String&, const Variant&, bool, bool) { NotOverridden(u"Locate"); }
bool TMdbCursor::FindKey(TMdbSearchCondition) { NotOverridden(u"FindKey"); }
void TMdbCursor::ResetRange() { NotOverridden(u"ResetRange"); }
void TMdbCursor::ApplyRange(Byte*, Byte*, std::int32_t, std::int32_t, bool, bool) { NotOverridden(u"ApplyRange"); }
void TMdbCursor::SetSQLFilter(std::unique_ptr<TMdbBaseExpression>) { NotOverridden(u"SetSQLFilter"); }

// Leaves the cursor with no SQL filter until one is set or given back.
std::unique_ptr<TMdbBaseExpression> TMdbCursor::TakeSQLFilter() { return std::move(FSQLFilterExpression); }

namespace {

// Orders by page, then by item in the page: (3, 9) comes before (4, 1), and (4, 1) before (4, 2).
// Equal ids are not "before" each other, as binary_search needs.
bool RecordIDBefore(const TMdbRecordID& A, const TMdbRecordID& B) {
  return A.PageNo != B.PageNo ? A.PageNo < B.PageNo : A.PageItemNo < B.PageItemNo;
}

}  // namespace

// ForgetStartRows comes first so that no earlier limit narrows the walk that takes the new rows.
void TMdbCursor::TakeStartRows() {
  ForgetStartRows();
  {
    // The ids alone: no condition runs on the rows while they are taken.
    const TMdbSQLFilterAside Aside(*this);
    // The bitmap was listed under the conditions now set aside, so it is dropped to be listed
    // again without them.
    DisableRecordBitmap();
    // Reserving ahead avoids regrowth during the walk; a negative count is clamped to zero.
    FStartRows.reserve(static_cast<std::size_t>(std::max<Int64>(GetRecordCount(), 0)));
    InternalFirst();
    while (StepRecord(grmNext)) FStartRows.push_back(CurrentRecordID());
  }
  // A walk in physical order takes them sorted already.
  if (!std::is_sorted(FStartRows.begin(), FStartRows.end(), RecordIDBefore)) {
    FStartRowsSorted = FStartRows;
    std::sort(FStartRowsSorted.begin(), FStartRowsSorted.end(), RecordIDBefore);
  }
  // The Aside scope has ended, so the SQL filter is back. The bitmap is dropped again so it is
  // listed anew under the limit and the filter, and the walk starts from the first record.
  FRowLimited = true;
  DisableRecordBitmap();
  InternalFirst();
}

void TMdbCursor::ForgetStartRows() {
  // The walk is rewound even when no limit is set; the bitmap is dropped only when a limit is
  // actually lifted.
  FStartRowNext = 0;
  if (!FRowLimited) return;
  FRowLimited = false;
  FStartRows.clear();
  FStartRowsSorted.clear();
  DisableRecordBitmap();
}

bool TMdbCursor::NextStartRow() {
  // The index moves on before the read, so a row found gone is not tried again on the next call.
  while (FStartRowNext < FStartRows.size()) {
    GoToRecord(FStartRows[FStartRowNext++]);
    // A row is accepted only when reading it gives grrOK; any other result moves on to the next
    // noted row.
    if (GetRecordBuffer(grmCurrent) == grrOK) return true;
    // A row a function removed since.
    ForgetNavigationError();
  }
  return false;
}

// Without a limit every id passes. With one, the search runs over the sorted ids: for example,
// with start rows (2,5) and (7,1), id (7,1) passes and (7,2) does not.
bool TMdbCursor::IsRowInLimit(const TMdbRecordID& Id) const {
  if (!FRowLimited) return true;
  const std::vector<TMdbRecordID>& Sorted = FStartRowsSorted.empty() ? FStartRows : FStartRowsSorted;
  return std::binary_search(Sorted.begin(), Sorted.end(), Id, RecordIDBefore);
}

// The cursor is left on Id either way; callers that need their place keep it themselves.
bool TMdbCursor::IsStartRowGone(const TMdbRecordID& Id) {
  GoToRecord(Id);
  return !IsRecordExists();
}

// Nothing happens without start rows, or when no active bitmap was listed.
void TMdbCursor::HideRemovedStartRows() {
  if (!FRowLimited) return;
  // Listed first: the conditions have run, each on the row it chose.
  GetRecordCount();
  if (!FRecordBitmap || !FRecordBitmap->Active()) return;
  FRecordBitmap->HideRecords([&](const TMdbRecordID& Id) { return IsStartRowGone(Id); });
  // Hiding walks the rows by id and leaves the cursor on the last one checked, so it goes back
  // before the first record.
  InternalFirst();
}

// Move-assignment frees any conditions set since they were taken out.
void TMdbCursor::GiveBackSQLFilter(std::unique_ptr<TMdbBaseExpression> FilterExpr) {
  FSQLFilterExpression = std::move(FilterExpr);
}

// Columns are joined with commas for ViewColumns: {"A", "B"} gives "A,B", and an empty list gives
// an empty text. Then the list itself is moved in.
void TMdbCursor::SetView(const String& Name, std::vector<String> Columns, const String& Select, bool WithCheckOption) {
  FIsView = true;
  FIsViewWithCheckOption = WithCheckOption;
  FViewName = Name;
  FViewColumns.clear();
  for (std::size_t i = 0; i < Columns.size(); ++i) {
    if (i > 0) FViewColumns += u',';
    FViewColumns += Columns[i];
  }
  FViewColumnNames = std::move(Columns);
  FViewSelect = Select;
}

// The SQL filter moves into the view filters and the slot is left empty, ready for the next view's
// conditions. Nothing happens when there is no SQL filter.
void TMdbCursor::AddViewFilterFromSQLFilter() {
  if (FSQLFilterExpression) FViewFilters.push_back(std::move(FSQLFilterExpression));
}
TMdbStream* TMdbCursor::InternalCreateBlobStream(bool, std::int32_t, TMdbBLOBOpenMode) {
  NotOverridden(u"InternalCreateBlobStream");
}
void TMdbCursor::InternalCloseBLOB(std::int32_t) { NotOverridden(u"InternalCloseBLOB"); }
// A linear search returns the first visible field whose reference is TableFieldNo. The error
// reports the table's field count.
std::int32_t TMdbCursor::VisibleFieldShowing(std::int32_t TableFieldNo) const {
  for (std::int32_t i = 0; i < FVisibleFieldDefs.Count(); ++i)
    if (FVisibleFieldDefs.GetDef(i)->FFieldNoReference == TableFieldNo) return i;
  throw EMdbException(EMdbInvalidFieldNumber10317, {TableFieldNo, FFieldDefs.Count()});
}
// This base reaches a table column only when some visible field shows it; otherwise
// VisibleFieldShowing raises 10317.
TMdbStream* TMdbCursor::InternalCreateBlobStreamAt(bool ToInsert, std::int32_t TableFieldNo, TMdbBLOBOpenMode OpenMode) {
  return InternalCreateBlobStream(ToInsert, VisibleFieldShowing(TableFieldNo), OpenMode);
}
void TMdbCursor::InternalCloseBLOBAt(std::int32_t TableFieldNo) { InternalCloseBLOB(VisibleFieldShowing(TableFieldNo)); }
// The base writes nothing and answers false, so the caller always takes the stream path.
bool TMdbCursor::WriteBLOBValue(std::int32_t, const void*, Int64) { return false; }
void TMdbCursor::ClearBLOBStreams(bool) { NotOverridden(u"ClearBLOBStreams"); }
Int64 TMdbCursor::LastAutoincValue(std::int32_t) { NotOverridden(u"LastAutoincValue"); }
void TMdbCursor::SetLastAutoincValue(Int64, std::int32_t) { NotOverridden(u"SetLastAutoincValue"); }
Int64 TMdbCursor::AutoincCounter(std::int32_t) { NotOverridden(u"AutoincCounter"); }
TMdbTableState TMdbCursor::GetTableState() { NotOverridden(u"GetTableState"); }
void TMdbCursor::LockTable(bool) { NotOverridden(u"LockTable"); }
void TMdbCursor::UnlockTable(bool) { NotOverridden(u"UnlockTable"); }

// ---- base bodies -----------------------------------------------------------------------------------------

void TMdbCursor::DropFieldDefs() {
  // The new process stamp marks as stale anything planned on the definitions just dropped.
  FFieldDefs.Clear();
  FFieldDefsStamp = NewProcessStamp();
}

// Steps run in order: drop the old definitions, copy the new ones, lay out their offsets, then
// check that E plus the 7-byte bookmark fits in Int32 before SetRecordLayout adds it. For example,
// E = INT32_MAX - 6 is refused. While reopening for a projection, the visible fields are left
// untouched.
void TMdbCursor::TakeTableFieldDefs(const TMdbFieldDefs& Defs) {
  DropFieldDefs();
  if (!FSettingProjection) FVisibleFieldDefs.Clear();
  FFieldDefs.Assign(Defs);
  FFieldDefs.RecalcFieldOffsets();
  const std::int32_t E = FFieldDefs.RecordSize();
  if (E < 0 || E > INT32_MAX - kMdbBookmarkSize) throw EIntOverflow(msg::SIntOverflow);
  // This resets RecordBufferSize to RecordSize, so the owner's calculated fields must be reserved
  // after this call.
  SetRecordLayout();
  if (FSettingProjection) return;
  FVisibleFieldDefs.Assign(Defs);
  // Without a projection each visible field reads its own table column: visible i refers to table
  // field i.
  for (std::int32_t i = 0; i < FVisibleFieldDefs.Count(); ++i) FVisibleFieldDefs.GetDef(i)->FFieldNoReference = i;
}

void TMdbCursor::TakeTableConstraintDefs(const TMdbConstraintDefs* Defs) {
  FConstraintDefs.Clear();
  if (Defs) FConstraintDefs.Assign(*Defs);
}

void TMdbCursor::SetVisibleFieldName(std::int32_t FieldNo, const String& Name) {
  // An out-of-range FieldNo is ignored, not raised.
  if (FieldNo >= 0 && FieldNo < FVisibleFieldDefs.Count()) FVisibleFieldDefs.GetDef(FieldNo)->SetName(Name);
}

void TMdbCursor::ApplyProjection(TMdbWideStringList* FieldNamesList, TMdbWideStringList* AliasList) {
  const std::int32_t n1 = FieldNamesList ? FieldNamesList->Count() : 0;
  const std::int32_t n2 = AliasList ? AliasList->Count() : 0;
  // Equal counts also ensure AliasList is non-null wherever FieldNamesList has entries.
  if (n1 != n2) throw EMdbException(EMdbDifferentListsLength10321, {n1, n2});
  if (n1 == 0) throw EMdbException(EMdbNoProjectionFields);
  // Built aside: a name that is not found leaves the visible fields as they were.
  TMdbFieldDefs Visible;
  for (std::int32_t i = 0; i < n1; ++i) {
    const String Name = FieldNamesList->Strings(i);
    const std::int32_t n = FFieldDefs.GetDefNumberByName(Name);
    if (n < 0) throw EMdbException(EMdbCannotFindFieldByName10323, {Name});
    TMdbFieldDef* D = Visible.Add(std::make_unique<TMdbFieldDef>());
    D->Assign(FFieldDefs.GetDef(n));
    D->FFieldNoReference = n;
    const String Alias = AliasList->Strings(i);
    // An empty alias keeps the table column's name.
    if (!Alias.empty()) D->SetName(Alias);
  }
  // The visible fields change only here, after every name has been found.
  FVisibleFieldDefs.Clear();
  for (std::int32_t i = 0; i < Visible.Count(); ++i) {
    TMdbFieldDef* D = FVisibleFieldDefs.Add(std::make_unique<TMdbFieldDef>());
    D->Assign(Visible.GetDef(i));
    // The reference is copied explicitly with each field.
    D->FFieldNoReference = Visible.GetDef(i)->FFieldNoReference;
  }
  FIsProjectionSet = true;
}

void TMdbCursor::RenameField(const String& FieldName, const String& NewFieldName) {
  TMdbFieldDef* F = FFieldDefs.GetFieldDefByName(FieldName);
  if (F == nullptr) throw EMdbException(EMdbFieldNotFound30345, {FieldName});
  // Renaming a field to its own current name finds that same field and is refused as well.
  if (FFieldDefs.GetFieldDefByName(NewFieldName) != nullptr)
    throw EMdbException(EMdbCannotRenameField30346, {FieldName, NewFieldName});
  F->SetName(NewFieldName);
}

void TMdbCursor::InternalInitRecord(Byte* RecordBuffer, bool InsertMode) {
  // Every column starts out NULL; defaults are written only for an insert into a table that is not
  // temporary.
  SetRecordFieldsNull(RecordBuffer, FFieldDefs.Count());
  if (InsertMode && !FTemporary) FFieldDefs.ApplyDefaultValuesToRecordBuffer(RecordBuffer);
}

void TMdbCursor::InternalRefresh() {
  // Filters are rebuilt through the owner, so they are dropped here and compiled again from the
  // owner's filter text.
  if (IsFilterApplied()) {
    DeactivateFilters();
    if (Dataset) Dataset->ActivateFilters();
  }
  // Tries the current record, then the next, then the prior, stopping at the first that reads.
  // With no buffer, or none readable, the cursor goes before the first record.
  if (FCurrentRecordBuffer == nullptr || (GetRecordBuffer(grmCurrent) != grrOK && GetRecordBuffer(grmNext) != grrOK &&
                                          GetRecordBuffer(grmPrior) != grrOK))
    InternalFirst();
}

// ---- fields and values -----------------------------------------------------------------------------------

void TMdbCursor::SetOpenParams(const TMdbCursorParams& Params) {
  FTableName = Params.TableName;
  FInMemory = Params.InMemory;
  FTemporary = Params.Temporary;
  FExclusive = Params.Exclusive;
  FReadOnly = Params.ReadOnly;
  // This goes through the virtual setter, so a concrete cursor sees the change.
  SetCaseInsensitive(Params.CaseInsensitive);
  FMemoryTableAllocBy = Params.MemoryTableAllocBy;
  // The name is looked up in whatever index definitions the cursor holds now; a table not yet open
  // resolves it to -1.
  SetIndexName(Params.IndexName);
}

TMdbCursorParams TMdbCursor::OpenParams() const {
  TMdbCursorParams P;
  P.TableName = FTableName;
  P.IndexName = FIndexName;
  P.InMemory = FInMemory;
  P.Temporary = FTemporary;
  P.Exclusive = FExclusive;
  P.ReadOnly = FReadOnly;
  P.CaseInsensitive = FCaseInsensitive;
  P.MemoryTableAllocBy = FMemoryTableAllocBy;
  return P;
}

// A name with no index definition, an empty one included, selects physical order (-1).
void TMdbCursor::SetIndexName(const String& Value) {
  FIndexName = Value;
  const TMdbIndexDef* D = FIndexDefs.GetIndexDefByName(Value);
  const std::int32_t Was = FIndexID;
  FIndexID = D ? D->ObjectID() : -1;
  // A place in another index says nothing of where the cursor stands in this one.
  if (FIndexID != Was) ForgetIndexPlace();
}

// Both the visible number and the table field it refers to are range-checked. For example, with 3
// visible fields, FieldNo 3 raises with {3, 3}.
const TMdbFieldDef& TMdbCursor::VisibleToTableField(std::int32_t FieldNo, int Code, std::int32_t& TableFieldNo) const {
  // Negative numbers are refused with the same code: they would index before the lists.
  if (FieldNo < 0 || FieldNo >= FVisibleFieldDefs.Count())
    throw EMdbException(Code, SMdbInvalidFieldNumber, {FieldNo, FVisibleFieldDefs.Count()});
  TableFieldNo = FVisibleFieldDefs.GetDef(FieldNo)->FFieldNoReference;
  if (TableFieldNo < 0 || TableFieldNo >= FFieldDefs.Count())
    throw EMdbException(Code, SMdbInvalidFieldNumber, {TableFieldNo, FFieldDefs.Count()});
  return *FFieldDefs.GetDef(TableFieldNo);
}

bool TMdbCursor::GetFieldData(std::int32_t FieldNo, void* Buffer, const Byte* RecordBuffer) const {
  std::int32_t n;
  VisibleToTableField(FieldNo, 10005, n);
  // n is the table field the visible field refers to; the read uses FFieldDefs' offsets, not the
  // visible ones.
  return ReadRecordField(n, FFieldDefs, Buffer, RecordBuffer);
}

void TMdbCursor::SetFieldData(std::int32_t FieldNo, const void* Buffer, Byte* RecordBuffer) const {
  std::int32_t n;
  VisibleToTableField(FieldNo, 10006, n);
  WriteRecordField(n, FFieldDefs, Buffer, RecordBuffer);
}

void TMdbCursor::GetFieldValue(TMdbVariant* Value, std::int32_t FieldNo, bool DirectAccess, bool CopyFlag) {
  std::int32_t n = FieldNo;
  if (DirectAccess) {
    // Direct access skips the visible list entirely and checks only against the table's fields.
    if (FieldNo < 0 || FieldNo >= FFieldDefs.Count())
      throw EMdbException(EMdbInvalidFieldNumber10317, {FieldNo, FFieldDefs.Count()});
  } else {
    VisibleToTableField(FieldNo, 10737, n);
  }
  const TMdbFieldDef& F = *FFieldDefs.GetDef(n);
  // The NULL test reads the current record buffer, not a buffer the caller passes in.
  if (IsRecordFieldNull(FCurrentRecordBuffer, n)) {
    Value->SetNull(F.FBaseFieldType);
    return;
  }
  // A BLOB value is not stored in the record buffer, so it is read whole through a stream.
  if (F.IsBlob()) {
    ReadBLOBValue(Value, F, n);
    return;
  }
  Value->SetData(FCurrentRecordBuffer + F.FMemoryOffset, F.FMemoryDataSize, F.FBaseFieldType, CopyFlag, false);
}

void TMdbCursor::GetBLOBValue(TMdbVariant* V, std::int32_t aFieldNo) {
  std::int32_t n;
  // The number goes through the visible list to pick the column, while the read itself uses the
  // table field number.
  const TMdbFieldDef& F = VisibleToTableField(aFieldNo, 10737, n);
  ReadBLOBValue(V, F, n);
}

void ReadWholeBLOBValue(TMdbStream& S, TMdbBaseFieldType Type, TMdbVariant& V) {
  V.SetNull(Type);
  const Int64 Size = S.Size();
  if (Size <= 0) return;
  // A wide CLOB ends with a 2-byte terminator and every other type with 1. For example, a 10-byte
  // wide value gives a 12-byte block, of which 10 bytes are read and 12 are handed to the variant.
  const std::int32_t Terminator = Type == bftWideClob ? 2 : 1;
  // Size plus the terminator must fit in the Int32 length SetData takes.
  if (Size > INT32_MAX - Terminator) throw EMdbException(EMdbInvalidRecordBlock10117, {String(u"BLOB too large")});
  TMdbMemBlock Block(Size + Terminator, true);
  S.SetPosition(0);
  ReadBufferFromStream(Block.Get(), Size, &S, 10117);
  V.SetData(Block.Get(), static_cast<std::int32_t>(Size + Terminator), Type, true, false);
}

void TMdbCursor::ReadBLOBValue(TMdbVariant* V, const TMdbFieldDef& F, std::int32_t TableFieldNo) {
  // The value is set to NULL before the stream opens, so it stays NULL if opening raises.
  V->SetNull(F.FBaseFieldType);
  TMdbStream* S = InternalCreateBlobStreamAt(false, TableFieldNo, bomRead);
  try {
    ReadWholeBLOBValue(*S, F.FBaseFieldType, *V);
  } catch (...) {
    // The stream is closed on both paths; when opening the stream raised, there is nothing to
    // close.
    InternalCloseBLOBAt(TableFieldNo);
    throw;
  }
  InternalCloseBLOBAt(TableFieldNo);
}

void TMdbCursor::SetFieldValue(TMdbVariant* Value, std::int32_t FieldNo, bool DirectAccess, Byte* RecordBuffer) {
  // A query's own result table takes its columns' widths from the expressions and keeps what fits of
  // a longer text; the tables of a database refuse it.
  StoreFieldValue(Value, FieldNo, DirectAccess, RecordBuffer, !IsTemporaryTable());
}

void TMdbCursor::SetKeyFieldValue(TMdbVariant* Value, std::int32_t FieldNo, Byte* KeyBuffer) {
  // Always direct, and Refuse is false, so text too long for the column is cut instead of refused.
  StoreFieldValue(Value, FieldNo, true, KeyBuffer, false);
}

bool TMdbCursor::IsLongerThanKeyField(const TMdbVariant& Value, std::int32_t FieldNo) const {
  // Out-of-range numbers and NULL values answer false, never raise.
  if (FieldNo < 0 || FieldNo >= FFieldDefs.Count() || Value.IsNull()) return false;
  const TMdbFieldDef& F = *FFieldDefs.GetDef(FieldNo);
  if (!IsCharBaseType(F.FBaseFieldType) || !IsSameStringWidth(Value.DataType(), F.FBaseFieldType)) return false;
  // FMemoryDataSize counts bytes; the divisor turns it into characters. For example, a wide slot
  // of 22 bytes holds 11 characters less one for the terminator, which is 10, so a text of 11
  // characters counts as longer.
  const std::int32_t Width = IsWideStringBaseType(F.FBaseFieldType) ? 2 : 1;
  // The slot keeps one character for its terminator.
  return Value.StrLen() > F.FMemoryDataSize / Width - 1;
}

void TMdbCursor::StoreFieldValue(TMdbVariant* Value, std::int32_t FieldNo, bool DirectAccess, Byte* RecordBuffer,
                                 bool Refuse) {
  // A null RecordBuffer selects the current record buffer.
  if (RecordBuffer == nullptr) RecordBuffer = FCurrentRecordBuffer;
  std::int32_t n = FieldNo;
  if (DirectAccess) {
    if (FieldNo < 0 || FieldNo >= FFieldDefs.Count())
      throw EMdbException(EMdbInvalidFieldNumber10318, {FieldNo, FFieldDefs.Count()});
  } else {
    VisibleToTableField(FieldNo, 10738, n);
  }
  const TMdbFieldDef& F = *FFieldDefs.GetDef(n);
  // Only NULL may be stored into a BLOB column here; the code raised depends on how FieldNo was
  // counted.
  if (F.IsBlob() && !Value->IsNull())
    throw EMdbException(DirectAccess ? 11589 : 11591, SMdbSettingBlobNotAllowed, {FieldNo, FTableName});
  StoreRecordValue(F, n, *Value, RecordBuffer, Refuse);
}

// ---- buffers and positions -------------------------------------------------------------------------------

void TMdbCursor::SetRecordLayout(std::int32_t CalcFieldsSize) {
  // For example, with E = 20: the bookmark and key state sit at 20, calculated fields at 27,
  // RecordSize is 27, the key buffer 26 bytes, and the record buffer 27 plus CalcFieldsSize.
  // FieldValuesOffset is the first column's offset, just past the null bitmap, or 0 with no
  // columns.
  const std::int32_t E = FFieldDefs.RecordSize();
  FLayout.FieldValuesOffset = FFieldDefs.Count() > 0 ? FFieldDefs.GetDef(0)->FMemoryOffset : 0;
  FLayout.BookmarkOffset = FLayout.KeyOffset = E;
  FLayout.CalculatedFieldsOffset = E + kMdbBookmarkSize;
  FLayout.RecordSize = E + kMdbBookmarkSize;
  FLayout.KeyBufferSize = E + kMdbKeyStateSize;
  FLayout.RecordBufferSize = FLayout.RecordSize + CalcFieldsSize;
}

TMdbRecordBuffer::TMdbRecordBuffer(std::int32_t Size) : FData(static_cast<Byte*>(MdbMemoryManager->AllocMem(Size))) {}

void TMdbRecordBuffer::reset() noexcept {
  // A second reset, or one after release, finds null and does nothing.
  if (FData == nullptr) return;
  void* p = FData;
  // The member is cleared before the free, so even a free that raises leaves no pointer to the
  // lost block.
  FData = nullptr;
  try {
    MdbMemoryManager->FreeAndNilMem(p);
  } catch (const Exception& E) {
    // A guard found overwritten: the block is lost either way, and an owner's destructor must not throw.
    MdbStorageDiagnostic(E.Message());
  }
}

TMdbRecordBuffer TMdbCursor::AllocateRecordBuffer() {
  // The scratch buffer is made only once, at the record size of that moment.
  TMdbRecordBuffer B(FLayout.RecordBufferSize);
  if (!FTempRecordBuffer) FTempRecordBuffer = TMdbRecordBuffer(FLayout.RecordBufferSize);
  return B;
}

Byte* TMdbCursor::UseOwnRecordBuffer() {
  // A kept statement's result cursor comes back to its own buffer at every run: cleared, not made anew
  // (unless the table was closed since, which let the post's scratch buffer go).
  if (FOwnRecordBuffer && FOwnRecordBufferSize == FLayout.RecordBufferSize && FTempRecordBuffer) {
    std::memset(FOwnRecordBuffer.get(), 0, static_cast<std::size_t>(FOwnRecordBufferSize));
  } else {
    FOwnRecordBuffer = AllocateRecordBuffer();
    FOwnRecordBufferSize = FLayout.RecordBufferSize;
  }
  FCurrentRecordBuffer = FOwnRecordBuffer.get();
  return FCurrentRecordBuffer;
}

Byte* TMdbCursor::UseOwnEditRecordBuffer() {
  // A fresh buffer on every call. The move-assignment frees the previous edit buffer after
  // FEditRecordBuffer points at the new one.
  TMdbRecordBuffer B = AllocateRecordBuffer();
  FEditRecordBuffer = B.get();
  FOwnEditRecordBuffer = std::move(B);
  return FEditRecordBuffer;
}

// Key buffers are sized E + 6 and carry no calculated fields.
TMdbRecordBuffer TMdbCursor::AllocateKeyRecordBuffer() { return TMdbRecordBuffer(FLayout.KeyBufferSize); }

void TMdbCursor::InternalInitKeyBuffer(Byte* RecordBuffer) {
  // The whole key buffer, key state included, is zeroed before the columns are set to NULL.
  std::memset(RecordBuffer, 0, static_cast<std::size_t>(FLayout.KeyBufferSize));
  InternalInitRecord(RecordBuffer, false);
}

// The caller owns the block and gives it back through FreePosition.
void* TMdbCursor::SavePosition() const {
  auto* P = static_cast<TSavedPosition*>(MdbMemoryManager->AllocMem(sizeof(TSavedPosition)));
  P->First = FFirstPosition;
  P->Last = FLastPosition;
  P->PageNo = FCurrentRecordID.PageNo;
  P->PageItemNo = FCurrentRecordID.PageItemNo;
  return P;
}

void TMdbCursor::RestorePosition(const void* Pos) {
  const auto* P = static_cast<const TSavedPosition*>(Pos);
  // Any nonzero byte counts as true for First and Last.
  SetPosition(TMdbRecordID{P->PageNo, P->PageItemNo}, P->First != 0, P->Last != 0);
}

void TMdbCursor::FreePosition(void*& Pos) const {
  // A null Pos is left alone.
  if (Pos) MdbMemoryManager->FreeAndNilMem(Pos);
}

void TMdbCursor::GetCalcFieldsAndBookMarkData(bool bInsert) {
  Byte* B = FCurrentRecordBuffer + FLayout.BookmarkOffset;
  // The byte layout matches RecordIDOfBookmark: 4 bytes of PageNo, then 2 bytes of PageItemNo,
  // then the flag byte at offset 6.
  std::memcpy(B, &FCurrentRecordID.PageNo, 4);
  std::memcpy(B + 4, &FCurrentRecordID.PageItemNo, 2);
  B[6] = bInsert ? kMdbBookmarkInsertFlag : 0;
  // The bookmark is written first, so the owner's calculated fields can read which record this is.
  if (Dataset) Dataset->ClearAndGetCalcFields(FCurrentRecordBuffer);
}

void TMdbCursor::UpdateIndexDefinitions() {
  if (Dataset) Dataset->UpdateIndexDefinitions(this);
}

// ---- TMdbTableLockScope ----------------------------------------------------------------------------------

void TMdbTableLockScope::Take(TMdbCursor& Cursor, bool Write) {
  // LockTable runs before any member is set, so when it raises the scope stays empty and the mark
  // unchanged.
  Cursor.LockTable(Write);
  FCursor = &Cursor;
  FWrite = Write;
  FBefore = Cursor.FHeldLock;
  // A write scope marks Write. A read scope marks Read only over None, so a read inside a write
  // hold keeps Write, and FBefore brings Write back when the read scope ends.
  if (Write) Cursor.FHeldLock = TMdbCursor::THeldLock::Write;
  else if (FBefore == TMdbCursor::THeldLock::None) Cursor.FHeldLock = TMdbCursor::THeldLock::Read;
}

TMdbTableLockScope::TMdbTableLockScope(TMdbTableLockScope&& Other) noexcept
    : FCursor(std::exchange(Other.FCursor, nullptr)), FWrite(Other.FWrite), FBefore(Other.FBefore) {}

TMdbTableLockScope& TMdbTableLockScope::operator=(TMdbTableLockScope&& Other) noexcept {
  if (this != &Other) {
    // The lock this scope already holds is given back before the other scope's is taken over.
    Release();
    FCursor = std::exchange(Other.FCursor, nullptr);
    FWrite = Other.FWrite;
    FBefore = Other.FBefore;
  }
  return *this;
}

void TMdbTableLockScope::ReleaseHeld() noexcept {
  // The scope is emptied first, so a later Release or destructor does nothing.
  TMdbCursor* C = std::exchange(FCursor, nullptr);
  // The mark is restored before the unlock, so no row counts on a lock that is already being given
  // back.
  C->FHeldLock = FBefore;
  try {
    C->UnlockTable(FWrite);
  } catch (...) {
    // The lock this scope took is given back as far as it goes; a scope ends without a report.
  }
}
