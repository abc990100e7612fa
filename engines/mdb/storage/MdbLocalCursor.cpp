/*
 * Implements the local cursor by handing each record operation to the shared table data object it
 * holds and adding the per-cursor work around it. OpenTableByFieldDefs finds or creates that
 * object through the session's database data, opens it, and may re-create an empty design-time
 * memory table whose definitions differ. CloseTable undoes this, releasing BLOB streams before the
 * definitions and the table go. Post, edit, cancel and delete turn table data failures into
 * EMdbRecordRefused. BLOB streams opened through the cursor live in FBLOBStreams, and released
 * ones wait in FSpareBLOBStreams for the next open.
 */
#include "engines/mdb/storage/MdbLocalCursor.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/storage/MdbConstraints.h"
#include "engines/mdb/storage/MdbDatabaseData.h"
#include "engines/mdb/storage/MdbLocalBLOBStream.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbManagers.h"
#include "engines/mdb/storage/MdbMemoryTableData.h"
#include "engines/mdb/storage/MdbQueryServices.h"
#include "engines/mdb/storage/MdbRecordCaches.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "engines/mdb/storage/MdbTableData.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

namespace {


// The platform's numeric form of a Boolean.
const char16_t* NumericBool(bool Value) { return Value ? u"-1" : u"0"; }

// The text of a caught exception: the platform Exception's message, the out-of-memory text for
// bad_alloc, otherwise what() converted from ANSI.
String MessageOf(const std::exception& E) {
  if (const auto* X = dynamic_cast<const Exception*>(&E)) return X->Message();
  if (dynamic_cast<const std::bad_alloc*>(&E)) return String(msg::SOutOfMemory);
  return AnsiToString(E.what());
}

// The native code of what a refused change caught; Otherwise for an exception that carries none.
int NativeErrorOf(const std::exception& E, int Otherwise) {
  const auto* M = dynamic_cast<const EMdbException*>(&E);
  return M != nullptr ? M->NativeError : Otherwise;
}

bool IsWriteMode(TMdbBLOBOpenMode Mode) { return Mode == bomWrite || Mode == bomReadWrite; }

}  // namespace

TMdbLocalCursor::~TMdbLocalCursor() {
  // A destructor must not throw, so a failed close is swallowed and the remaining members are
  // still released.
  try {
    CloseTable();
  } catch (...) {
  }
  // A stream a failed close left behind is still ours.
  FBLOBStreams.clear();
  FFilterExpression.reset();
  FSQLFilterExpression.reset();
  FViewFilters.clear();
}

TMdbDatabaseData* TMdbLocalCursor::SessionDatabaseData() const {
  // dynamic_cast gives nil for a null session or one that is not local, so callers get nil and
  // raise their own error.
  const auto* S = dynamic_cast<const TMdbLocalSession*>(FSession);
  return S ? S->DatabaseData() : nullptr;
}

// ---- field definitions -----------------------------------------------------------------------------------

void TMdbLocalCursor::InternalInitFieldDefs() {
  // The field definitions are taken from the table data first, then its constraints (nil when it
  // keeps none).
  TakeTableFieldDefs(FTableData->FieldDefs());
  TakeTableConstraintDefs(TableConstraintDefs());
}

// Compares by position, so the same fields in another order count as different. Names are compared
// by the CRC of their upper-cased form, so a case-only rename is not a difference. Fields must
// match type and size; indexes must match column count, type, primary and unique flags;
// constraints must match type.
bool TMdbLocalCursor::IsDefinitionDifferent(const TMdbFieldDefs& Fields, const TMdbIndexDefs* Indexes,
                                            const TMdbConstraintDefs* Constraints) const {
  if (Fields.Count() != FFieldDefs.Count()) return true;
  for (std::int32_t i = 0; i < Fields.Count(); ++i) {
    const TMdbFieldDef& A = *Fields.GetDef(i);
    const TMdbFieldDef& B = *FFieldDefs.GetDef(i);
    if (UpperNameCRC(A.Name()) != UpperNameCRC(B.Name()) || A.FAdvancedFieldType != B.FAdvancedFieldType ||
        A.FFieldSize != B.FFieldSize)
      return true;
  }
  // A nil index or constraint list is compared as an empty one. For example, nil Indexes against a
  // cursor holding one index definition gives 0 != 1, so the definitions differ.
  const std::int32_t nIndexes = Indexes ? Indexes->Count() : 0;
  if (nIndexes != FIndexDefs.Count()) return true;
  for (std::int32_t i = 0; i < nIndexes; ++i) {
    const TMdbIndexDef& A = *Indexes->GetDef(i);
    const TMdbIndexDef& B = *FIndexDefs.GetDef(i);
    if (UpperNameCRC(A.Name()) != UpperNameCRC(B.Name()) || A.ColumnCount() != B.ColumnCount() ||
        A.FIndexType != B.FIndexType || A.FPrimary != B.FPrimary || A.FUnique != B.FUnique)
      return true;
  }
  const std::int32_t nConstraints = Constraints ? Constraints->Count() : 0;
  if (nConstraints != FConstraintDefs.Count()) return true;
  for (std::int32_t i = 0; i < nConstraints; ++i) {
    const TMdbConstraintDef& A = *Constraints->GetDef(i);
    const TMdbConstraintDef& B = *FConstraintDefs.GetDef(i);
    if (UpperNameCRC(A.Name()) != UpperNameCRC(B.Name()) || A.ConstraintType() != B.ConstraintType()) return true;
  }
  return false;
}

// ---- open and close --------------------------------------------------------------------------------------

void TMdbLocalCursor::OpenTableByFieldDefs(TMdbFieldDefs* FieldDefs, TMdbIndexDefs* IndexDefs,
                                           TMdbConstraintDefs* ConstraintDefs) {
  if (FIsView) return;
  if (FIsOpen) return;
  FDatabaseData = SessionDatabaseData();
  if (FDatabaseData == nullptr) throw EMdbException(EMdbTableDoesNotExist12434, {FTableName});
  // Nil when no table data object exists yet for this table; in that case one is made below.
  FTableData = FDatabaseData->AcquireTableData(this);
  const bool HasFields = FieldDefs != nullptr && FieldDefs->Count() > 0;
  TMdbIndexDefs NoIndexes;
  TMdbConstraintDefs NoConstraints;
  TMdbIndexDefs& Indexes = IndexDefs ? *IndexDefs : NoIndexes;
  TMdbConstraintDefs& Constraints = ConstraintDefs ? *ConstraintDefs : NoConstraints;
  bool Created = false;
  if (!FTableData) {
    // Only an in-memory cursor given fields may create the table here. Any other cursor needs a
    // table the database already has, or it raises 12434.
    const bool AutoCreate = FInMemory && HasFields;
    if (!AutoCreate && !FDatabaseData->TableExists(FSession, FTableName))
      throw EMdbException(EMdbTableDoesNotExist12434, {FTableName});
    std::optional<TMdbTableClaim> New;
    try {
      New.emplace(FDatabaseData->CreateClaimedTableData(this));
    } catch (const EMdbException& E) {
      // Another session made the table since it was looked for: this cursor opens that one.
      if (E.NativeError != EMdbTableExists.Code) throw;
      FTableData = FDatabaseData->AcquireTableData(this);
      if (!FTableData) throw;
    }
    // New is empty when the catch above took another session's table instead; that one is already
    // in FTableData.
    if (New) {
      // A claim that holds no table object means nothing could be made for this name.
      if (!*New) throw EMdbException(EMdbTableDoesNotExist12434, {FTableName});
      if (AutoCreate) {
        try {
          (*New)->CreateTable(this, *FieldDefs, Indexes, Constraints);
        } catch (...) {
          // The just-made table is freed, so a failed create leaves no half-built table behind.
          DiscardTableData(*New);
          throw;
        }
        Created = true;
      }
      // The claim becomes the cursor's counted handle only once creation has succeeded.
      FTableData = New->Keep();
    }
  }
  try {
    FTableData->OpenTable(this);
  } catch (...) {
    // A refused open keeps nothing: another session's drop need not wait for this cursor.
    FTableData.Reset();
    throw;
  }
  // An empty table that an open transaction lists is not re-created either: the records its rollback
  // brings back need the table they came from. The re-creation has the table to this session alone
  // (other sessions' cursors read the definitions it replaces): refused, the open fails and the table
  // stays as it was.
  auto* Memory = dynamic_cast<TMdbMemoryTableData*>(FTableData.get());
  // Example: a design-time memory cursor opened with three fields over an existing, empty
  // two-field table re-creates it with the three. The same table with one record keeps its two
  // fields.
  if (!Created && FInMemory && FIsDesignMode && HasFields && IsDefinitionDifferent(*FieldDefs, IndexDefs, ConstraintDefs) &&
      FTableData->GetRecordCount(this, false) <= 0 && !(Memory && Memory->HeldByTransaction())) {
    // The table is closed for this cursor while it is made again and opened once more afterwards,
    // so the re-creation does not run under this cursor's own open.
    FTableData->CloseTable(this);
    // Tells the handler whether the rebuild in place had begun; only then is the table freed on
    // failure.
    bool Started = false;
    try {
      // A memory table, which sessions share, is made again by the rule of its other structure changes.
      if (Memory != nullptr) {
        Memory->RecreateEmptyTable(this, *FieldDefs, Indexes, Constraints, Started);
      } else {
        Started = true;
        FTableData->CreateTable(this, *FieldDefs, Indexes, Constraints);
      }
      FTableData->OpenTable(this);
    } catch (...) {
      // Made again in place and refused: the table goes, as a failed create's does.
      if (Started) {
        try {
          // Gone takes the handle over and frees the table. Its own failure is swallowed so that
          // the original exception is the one raised.
          TMdbTableClaim Gone(std::move(FTableData));
          Gone.Free();
        } catch (...) {
        }
      }
      FTableData.Reset();
      FIsOpen = false;
      throw;
    }
  }
  // FIsOpen is set last, after the first record, the leftover streams (released without
  // write-back) and a fresh record bitmap are in place.
  InternalFirst();
  ClearBLOBStreams(false);
  FRecordBitmap = std::make_unique<TMdbRecordBitmap>(FTableData.get());
  FIsOpen = true;
}

void TMdbLocalCursor::HoldTableData() {
  // Holding the same object twice does nothing; switching to another object first unregisters from
  // the old one.
  if (FHeldTableData == FTableData.get()) return;
  StopHoldingTableData();
  if (!FTableData) return;
  FTableData->AddHoldingCursor(this);
  FHeldTableData = FTableData.get();
}

void TMdbLocalCursor::StopHoldingTableData() noexcept {
  if (FHeldTableData == nullptr) return;
  FHeldTableData->RemoveHoldingCursor(this);
  FHeldTableData = nullptr;
}

void TMdbLocalCursor::ForgetTableData(const TMdbTableData* TableData) noexcept {
  // Only links to the object that is going are dropped; a cursor that has moved on to another
  // table data keeps that one.
  if (FHeldTableData == TableData) FHeldTableData = nullptr;
  if (FTableData.get() == TableData) FTableData.Forget();
}

bool TMdbLocalCursor::Park() {
  // A view's cursor holds a query, not a table, and a temporary table goes with its last cursor: those
  // are closed by their owners instead.
  if (!FIsOpen || FIsView || !FTableData || FTemporary || FTableData->FTemporary) return false;
  ParkOn(FTableData.get());
  return true;
}

void TMdbLocalCursor::CloseTable() {
  // Parking and holding end first, so the table data no longer lists this cursor while it is being
  // closed.
  LeaveParking();
  StopHoldingTableData();
  FreeRecordBuffer(FTempRecordBuffer);
  // The streams go while the definitions they are numbered by and the table they write to are still
  // here: a component wrapper closes its field through this cursor as it goes.
  ClearBLOBStreams(false);
  // Spare streams are freed here, since the holder buffers they keep belong to this table's
  // values.
  FSpareBLOBStreams.clear();
  if (FTableData) CloseTableData();
  FRecordBitmap.reset();
  FFilterExpression.reset();
  FSQLFilterExpression.reset();
  FViewFilters.clear();
  FLocateExpression.reset();
  DropFieldDefs();
  // While a projection is being set, the visible field list survives the close.
  if (!FSettingProjection) FVisibleFieldDefs.Clear();
  FIndexDefs.Clear();
  FConstraintDefs.Clear();
  FIsOpen = false;
}

// ---- records ---------------------------------------------------------------------------------------------

bool TMdbLocalCursor::IsTemporaryTable() { return FTableData && FTableData->FTemporary; }
bool TMdbLocalCursor::IsMemoryTable() { return FTableData && FTableData->FInMemory; }
TMdbAdvancedTableData* TMdbLocalCursor::SharedTableData() const {
  return FTableData ? FTableData->AdvancedTableData() : nullptr;
}
bool TMdbLocalCursor::IsRecordExists() { return FTableData->IsRecordExists(this); }
Int64 TMdbLocalCursor::GetRecordCount() { return FTableData->GetRecordCount(this, false); }

TMdbGetRecordResult TMdbLocalCursor::GetRecordBuffer(TMdbGetRecordMode GetRecordMode) {
  const TMdbGetRecordResult R = FTableData->GetRecordBuffer(this, GetRecordMode);
  // Calculated fields and bookmark data are filled in only for a record actually fetched.
  if (R == grrOK) GetCalcFieldsAndBookMarkData(false);
  return R;
}

void TMdbLocalCursor::SetRecNo(Int64 Value) { FTableData->SetRecNo(this, Value); }
Int64 TMdbLocalCursor::GetRecNo() { return FTableData->GetRecNo(this); }

void TMdbLocalCursor::InternalEdit() {
  // A temporary table refuses editing before the table data is asked.
  if (FTableData->FTemporary) throw EMdbRecordRefused(kMdbTemporaryEditRefused);
  FTableData->EditRecord(this);
}

void TMdbLocalCursor::InternalInitRecord(Byte* RecordBuffer, bool InsertMode) {
  TMdbCursor::InternalInitRecord(RecordBuffer, InsertMode);
  // BLOB defaults are placed only for an insert, on a non-temporary cursor with table data whose
  // fields declare defaults.
  if (InsertMode && !FTemporary && FTableData && FFieldDefs.DefaultValuesExists)
    FTableData->PlaceBLOBDefaults(RecordBuffer);
}

void TMdbLocalCursor::InternalCancel(bool ToInsert) {
  if (FTableData->FTemporary) throw EMdbRecordRefused(kMdbTemporaryCancelRefused);
  // Write streams are released before the cancel. Only a wrapper's value is written back, into the
  // buffer the cancel then discards.
  ClearBLOBStreams(true);
  FTableData->CancelRecord(this, ToInsert);
}

void TMdbLocalCursor::ClearTemporaryBLOBValues(Byte* RecordBuffer) {
  if (FTableData) FTableData->ClearTemporaryBLOBValues(RecordBuffer);
}

void TMdbLocalCursor::InternalPost(bool ToInsert) {
  // Cleared so that a constraint mark from an earlier post cannot turn this post's failure into a
  // constraint refusal; the table data sets it during this call.
  FRefusal = 0;
  // The write streams are settled first, so values written through component wrappers are in the
  // record buffer the table data posts.
  ClearBLOBStreams(true);
  // The record posted (a new one, or the current one with new values) may stand elsewhere in the
  // index than where the last step left the cursor.
  ForgetIndexPlace();
  if (ToInsert) {
    // Composed only on failure: the per-row path allocates nothing here.
    auto Failed = [this] {
      return Format(SMdbErrorAddingRecord, {FTableName, String(NumericBool(FInMemory)), String(NumericBool(FTemporary))});
    };
    std::int32_t Refusal = 0;
    int Native = 0;
    String Message;
    try {
      TMdbCursor* Self = this;
      // A false return without an exception is a plain insert refusal, with the refusal itself as
      // native code.
      if (!FTableData->InsertRecord(Self)) {
        Refusal = Native = kMdbInsertRefused;
        Message = Failed();
      }
    } catch (const std::exception& E) {
      // Only std::exception is turned into a refusal here; anything else passes through unchanged.
      Refusal = FRefusal == kMdbConstraintRefused ? kMdbConstraintRefused : kMdbInsertRefused;
      Native = NativeErrorOf(E, Refusal);
      Message = Failed() + u"\r\n" + MessageOf(E);
    }
    // Calculated fields and bookmark are refreshed whether or not the insert succeeded, before any
    // refusal is raised.
    GetCalcFieldsAndBookMarkData(true);
    if (Refusal != 0) throw EMdbRecordRefused(Refusal, Native, Message);
    return;
  }
  // The record ID is read from the bookmark in the current buffer, so the table data knows which
  // stored record this update replaces.
  FCurrentRecordID = RecordIDOfBookmark(FCurrentRecordBuffer + FLayout.BookmarkOffset);
  bool Updated = false;
  try {
    Updated = FTableData->UpdateRecord(this);
  } catch (const std::exception& E) {
    const std::int32_t Refusal = FRefusal == kMdbConstraintRefused ? kMdbConstraintRefused : kMdbUpdateRefused;
    throw EMdbRecordRefused(Refusal, NativeErrorOf(E, Refusal), String(SMdbErrorUpdatingRecord) + MessageOf(E));
  }
  // A false return without an exception gives an update refusal with no native cause behind it.
  if (!Updated) throw EMdbRecordRefused(kMdbUpdateRefused, kMdbUpdateRefused, SMdbErrorUpdatingRecord);
}

void TMdbLocalCursor::InternalDelete() {
  if (FTableData->FTemporary) throw EMdbRecordRefused(kMdbTemporaryDeleteRefused);
  // As with an update, the record to delete is named by the bookmark of the current buffer.
  FCurrentRecordID = RecordIDOfBookmark(FCurrentRecordBuffer + FLayout.BookmarkOffset);
  bool Deleted = false;
  try {
    Deleted = FTableData->DeleteRecord(this);
  } catch (const std::exception& E) {
    throw EMdbRecordRefused(kMdbDeleteRefused, NativeErrorOf(E, kMdbDeleteRefused), MessageOf(E));
  }
  // Refused without an exception: the refusal carries an empty message.
  if (!Deleted) throw EMdbRecordRefused(kMdbDeleteRefused, kMdbDeleteRefused, String());
}

void TMdbLocalCursor::DeleteVisibleRecords() { FTableData->DeleteVisibleRecords(this); }

void TMdbLocalCursor::UpdateVisibleRecords(TMdbWideStringList* FieldNames, const std::vector<TMdbVariant*>& Values,
                                           bool SkipFKCheck, const TMdbRowValues& RowValues) {
  FTableData->UpdateVisibleRecords(this, FieldNames, Values, SkipFKCheck, RowValues);
}

void TMdbLocalCursor::DisableRecordBitmap() {
  if (FRecordBitmap) FRecordBitmap->SetActive(false);
}

void TMdbLocalCursor::ActivateFilters(const String& FilterText, bool CaseInsensitive, bool PartialKey) {
  // The old filter goes first, and the new one is kept only once parsed. A parse failure therefore
  // leaves no filter, never a half-built one.
  FFilterExpression.reset();
  std::unique_ptr<TMdbExpression> E = MdbCreateExpression(FSession, nullptr);
  E->ParseForFilter(this, FilterText, CaseInsensitive, PartialKey);
  FFilterExpression = std::move(E);
  // Filtering changes which records are visible, so the bitmap of visible records is switched off.
  DisableRecordBitmap();
}

void TMdbLocalCursor::DeactivateFilters() {
  // While an SQL filter is set, the filter expression is left in place and the bitmap stays as it
  // is.
  if (FSQLFilterExpression) return;
  FFilterExpression.reset();
  DisableRecordBitmap();
}

bool TMdbLocalCursor::Locate(const String& KeyFields, const Variant& KeyValues, bool CaseInsensitive, bool PartialKey) {
  // The table operations (rename a field, a table, ...) leave the cursor closed: it has no table to search.
  if (!FIsOpen || FTableData == nullptr) throw EMdbException(EMdbTableIsNotOpen, {FTableName});
  // Made once and kept, so later searches only parse into the existing tree.
  if (!FLocateExpression) FLocateExpression = MdbCreateExpression(FSession, nullptr);
  try {
    FLocateExpression->ParseForLocate(this, KeyFields, KeyValues, CaseInsensitive, PartialKey);
  } catch (...) {
    // A half-built tree is not kept for the next call.
    FLocateExpression.reset();
    throw;
  }
  return FTableData->Locate(this, FLocateExpression.get());
}

bool TMdbLocalCursor::FindKey(TMdbSearchCondition SearchCondition) { return FTableData->FindKey(this, SearchCondition); }

void TMdbLocalCursor::ResetRange() {
  // A new or cleared range changes the visible records, so the bitmap is switched off as for
  // filters.
  FRange = TMdbKeyRange{};
  DisableRecordBitmap();
}

void TMdbLocalCursor::ApplyRange(Byte* StartBuffer, Byte* EndBuffer, std::int32_t StartKeyFieldCount,
                                 std::int32_t EndKeyFieldCount, bool StartExclusive, bool EndExclusive) {
  FRange = TMdbKeyRange{StartBuffer, EndBuffer, StartKeyFieldCount, EndKeyFieldCount, StartExclusive, EndExclusive};
  DisableRecordBitmap();
}

void TMdbLocalCursor::SetSQLFilter(std::unique_ptr<TMdbBaseExpression> FilterExpr) {
  FSQLFilterExpression = std::move(FilterExpr);
  // Only a TMdbExpression is bound to this cursor; any other expression kind is stored as given.
  if (auto* E = dynamic_cast<TMdbExpression*>(FSQLFilterExpression.get())) E->AssignCursor(this);
}

// ---- BLOB streams ----------------------------------------------------------------------------------------

TMdbStream* TMdbLocalCursor::InternalCreateBlobStream(bool ToInsert, std::int32_t FieldNo, TMdbBLOBOpenMode OpenMode) {
  // FieldNo counts visible (projected) fields. It is mapped through FFieldNoReference to the table
  // field number: for example, visible field 0 may be table field 3.
  if (FieldNo < 0 || FieldNo >= FVisibleFieldDefs.Count())
    throw EMdbException(EMdbInvalidFieldNumber10110, {FieldNo, FVisibleFieldDefs.Count()});
  if (!FIsOpen || FTableData == nullptr) throw EMdbException(EMdbNilPointer10113);
  return InternalCreateBlobStreamAt(ToInsert, FVisibleFieldDefs.GetDef(FieldNo)->FFieldNoReference, OpenMode);
}

TMdbStream* TMdbLocalCursor::InternalCreateBlobStreamAt(bool ToInsert, std::int32_t n, TMdbBLOBOpenMode OpenMode) {
  if (n < 0 || n >= FFieldDefs.Count()) throw EMdbException(EMdbInvalidFieldNumber10110, {n, FFieldDefs.Count()});
  if (!FIsOpen || FTableData == nullptr) throw EMdbException(EMdbNilPointer10113);
  // Only a write open is checked against existing writers, so readers can always open beside a
  // writer.
  if (IsWriteMode(OpenMode)) {
    for (const auto& S : FBLOBStreams) {
      TMdbLocalBLOBStream* L = AsLocalBLOBStream(S.get());
      // Every stream in the list must be local; any other kind raises 10114 here.
      if (L == nullptr) throw EMdbException(EMdbNilPointer10114);
      if (L->FFieldNo == n && IsWriteMode(L->FOpenMode))
        throw EMdbException(EMdbBLOBFieldAlreadyOpened, {n, FFieldDefs.GetDef(n)->Name()});
    }
  }
  // Room is reserved first, so the push_back below cannot throw after a spare has been opened and
  // moved out.
  FBLOBStreams.reserve(FBLOBStreams.size() + 1);
  if (!FSpareBLOBStreams.empty()) {
    // A stream released earlier serves again: a BLOB written per record costs no new objects.
    FTableData->OpenBlobStream(this, n, OpenMode, *FSpareBLOBStreams.back());
    FBLOBStreams.push_back(std::move(FSpareBLOBStreams.back()));
    FSpareBLOBStreams.pop_back();
    return FBLOBStreams.back().get();
  }
  std::unique_ptr<TMdbStream> S(FTableData->InternalCreateBlobStream(this, ToInsert, n, OpenMode));
  // A nil stream from the table data is returned as nil, with nothing recorded.
  if (!S) return nullptr;
  FBLOBStreams.push_back(std::move(S));
  return FBLOBStreams.back().get();
}

void TMdbLocalCursor::RecycleBLOBStream(std::unique_ptr<TMdbStream> S) noexcept {
  TMdbLocalBLOBStream* L = AsLocalBLOBStream(S.get());
  // A stream is kept only when it is local, was made by this cursor, still owns its holder and the
  // spare list has room for it. Otherwise it is freed as S leaves scope.
  if (L && L->FCursor == this && !L->FDoNotFreeCompressedStream && FSpareBLOBStreams.size() < kSpareBLOBStreams) {
    try {
      // Reserving before release means emplace_back cannot fail once S has given up ownership. If
      // Recycle or the reserve throws, S still owns the stream and frees it.
      FSpareBLOBStreams.reserve(kSpareBLOBStreams);
      L->Recycle();
      S.release();
      FSpareBLOBStreams.emplace_back(L);
      return;
    } catch (...) {
    }
  }
}

void TMdbLocalCursor::ReleaseBLOBStream(std::size_t Index, std::int32_t TableFieldNo, bool WriteBack) {
  TMdbLocalBLOBStream* L = AsLocalBLOBStream(FBLOBStreams[Index].get());
  if (L && L->FUserBLOBStream) {
    // The wrapper belongs to whoever asked for it: it is told, never freed here. Its value is written
    // back as its own close would have done.
    WriteBack = true;
    // The link is cleared before the call, so a close the wrapper makes through this cursor finds
    // no wrapper to tell again.
    std::exchange(L->FUserBLOBStream, nullptr)->EngineStreamReleased();
  }
  // Only write-mode streams are written back, and only while a table data object exists.
  if (WriteBack && L && IsWriteMode(L->FOpenMode) && FTableData)
    FTableData->WriteBLOBFieldToRecordBuffer(this, TableFieldNo, L);
  std::unique_ptr<TMdbStream> S = std::move(FBLOBStreams[Index]);
  // The stream leaves the list before recycling, so the list never holds a stream that is already
  // in the spare list.
  FBLOBStreams.erase(FBLOBStreams.begin() + static_cast<std::ptrdiff_t>(Index));
  RecycleBLOBStream(std::move(S));
}

void TMdbLocalCursor::InternalCloseBLOB(std::int32_t FieldNo) {
  if (FieldNo < 0 || FieldNo >= FVisibleFieldDefs.Count())
    throw EMdbException(EMdbInvalidFieldNumber10118, {FieldNo, FVisibleFieldDefs.Count()});
  InternalCloseBLOBAt(FVisibleFieldDefs.GetDef(FieldNo)->FFieldNoReference);
}

void TMdbLocalCursor::InternalCloseBLOBAt(std::int32_t n) {
  // Closes every stream on table field n, readers included; write streams are written back into
  // the record buffer.
  if (n < 0 || n >= FFieldDefs.Count()) throw EMdbException(EMdbInvalidFieldNumber10118, {n, FFieldDefs.Count()});
  // Each round looks from the start again: a wrapper's close may take out more than one entry.
  for (;;) {
    std::size_t i = 0;
    for (; i < FBLOBStreams.size(); ++i) {
      TMdbLocalBLOBStream* L = AsLocalBLOBStream(FBLOBStreams[i].get());
      if (L == nullptr) throw EMdbException(EMdbNilPointer10120);
      if (L->FFieldNo == n) break;
    }
    if (i == FBLOBStreams.size()) return;
    ReleaseBLOBStream(i, n, true);
  }
}

bool TMdbLocalCursor::WriteBLOBValue(std::int32_t FieldNo, const void* Data, Int64 Count) {
  // Refusals give false rather than an exception: a bad field number, a closed cursor, a stream of
  // another kind, or any stream already open on the field. Nothing is written in those cases.
  if (FieldNo < 0 || FieldNo >= FVisibleFieldDefs.Count() || !FIsOpen || !FTableData) return false;
  const std::int32_t n = FVisibleFieldDefs.GetDef(FieldNo)->FFieldNoReference;
  // A stream open on the field, a reader too, is released by a write's close: that stays the stream's.
  for (const auto& S : FBLOBStreams) {
    const TMdbLocalBLOBStream* L = AsLocalBLOBStream(S.get());
    if (L == nullptr || L->FFieldNo == n) return false;
  }
  return FTableData->WriteBLOBValueToRecordBuffer(this, n, Data, Count);
}

void TMdbLocalCursor::ClearBLOBStreams(bool WriteOnly) {
  // WriteOnly true (post, cancel) releases only write-mode streams; false (open, close) releases
  // every stream. The search restarts from index 0 after each release because the list has shrunk.
  for (;;) {
    std::size_t i = 0;
    TMdbLocalBLOBStream* L = nullptr;
    for (; i < FBLOBStreams.size(); ++i) {
      L = AsLocalBLOBStream(FBLOBStreams[i].get());
      if (L == nullptr) throw EMdbException(EMdbNilPointer10121);
      if (!WriteOnly || IsWriteMode(L->FOpenMode)) break;
    }
    if (i == FBLOBStreams.size()) return;
    // Without a wrapper nothing is written back; with one, what it wrote is.
    ReleaseBLOBStream(i, L->FFieldNo, false);
  }
}

// ---- sequences, state and locks --------------------------------------------------------------------------

Int64 TMdbLocalCursor::LastAutoincValue(std::int32_t FieldNo) { return FTableData->LastAutoincValue(FieldNo, FSession); }

void TMdbLocalCursor::SetLastAutoincValue(Int64 Value, std::int32_t FieldNo) {
  FTableData->SetLastAutoincValue(Value, FieldNo, this);
}

Int64 TMdbLocalCursor::AutoincCounter(std::int32_t FieldNo) { return FTableData->AutoincCounter(FieldNo, FSession); }

TMdbTableState TMdbLocalCursor::GetTableState() { return FTableData->GetTableState(); }

void TMdbLocalCursor::LockTable(bool bWriteMode) {
  std::int32_t Code = 11892;
  // A refused lock raises EMdbLockRefused naming the table.
  if (!FTableData->LockTable(bWriteMode, FSession, Code, true)) throw EMdbLockRefused(EMdbCannotLockTableByName, {FTableName});
}

void TMdbLocalCursor::UnlockTable(bool bWriteMode) { FTableData->UnlockTable(bWriteMode, FSession, true); }
