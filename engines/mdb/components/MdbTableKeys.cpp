// The table component's current index, index maintenance, key buffers, ranges, master/detail links
// and foreign keys.
#include <functional>
#include <cstring>

#include "engines/mdb/components/MdbComponentsConst.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Marked noreturn so that callers can use it as a guard on a null cursor handle, each with its own
// error code.
[[noreturn]] void NilPointer(int Code) { throw EMdbException(Code, SMdbNilPointer); }

// The key state behind a key buffer's record image.
constexpr std::int32_t kKeyModified = 0;
// The key state sits at the layout's KeyOffset in every key buffer: the modified flag at byte 0,
// the exclusive flag at byte 1, and a 4-byte field count from byte 2.
constexpr std::int32_t kKeyExclusive = 1;
constexpr std::int32_t kKeyFieldCount = 2;

// The count starts at KeyOffset + 2, which need not be aligned for an int32, so it is read with
// memcpy instead of a cast; a stored 0 is taken by callers to mean every index field.
std::int32_t ReadKeyFieldCount(const Byte* Buffer, std::int32_t KeyOffset) {
  std::int32_t N;
  std::memcpy(&N, Buffer + KeyOffset + kKeyFieldCount, sizeof N);
  return N;
}

}  // namespace

// ---- the current index ---------------------------------------------------------------------------------

String TMdbTable::ResolveIndexName(const String& Text, bool IsFieldList) {
  // An empty text resolves to an empty name without touching the index definitions.
  if (Text.empty()) return String();
  // Clearing the updated flag makes Update reread the definitions instead of trusting a stale
  // list.
  IndexDefs().SetUpdated(false);
  IndexDefs().Update();
  String Result = IsFieldList ? IndexDefs().FindIndexForFields(Text)->Name() : Text;
  return AnsiToString(StringToAnsi(Result));
}

void TMdbTable::SetIndex(const String& Text, bool IsFieldList) {
  if (Active()) CheckBrowseMode();
  // The same text of the same kind returns early, so no switch, range or resync happens.
  if (Text == FIndexName && IsFieldList == FFieldsIndex) return;
  if (Active()) {
    const String N = ResolveIndexName(Text, IsFieldList);
    // The master range is applied again after the switch because range keys are built on the
    // current index's fields.
    SwitchIndex(N);
    ApplyMasterRange();
  }
  // The text is stored as given, not the resolved name, along with whether it is a field list.
  FIndexName = Text;
  FFieldsIndex = IsFieldList;
  if (Active()) Resync(0);
}

String TMdbTable::FindIndex(TMdbWideStringList* FieldNamesList, TMdbWideStringList* AscDescList,
                            TMdbWideStringList* CaseSensitivityList) {
  if (FHandle == nullptr) NilPointer(11382);
  return FHandle->FindIndex(FieldNamesList, AscDescList, CaseSensitivityList);
}

// Index must lie in [0, FIndexFieldCount); FIndexFieldMap holds 1-based field numbers, as the
// Items(No - 1) lookup shows.
TField* TMdbTable::GetIndexField(std::int32_t Index) {
  if (Index < 0 || Index >= FIndexFieldCount) DatabaseError(msg::SFieldIndexError, this);
  const int No = FIndexFieldMap[static_cast<std::size_t>(Index)];
  if (TField* F = FieldByNumber(No)) return F;
  DatabaseError(Format(u"Cannot access index field '%s'", {FieldDefs().Items(No - 1)->Name()}), this);
}

void TMdbTable::SetIndexField(std::int32_t Index, TField* Value) { GetIndexField(Index)->Assign(Value); }

// An index change runs on the open cursor (which must be exclusive unless the table lives in memory) or, on
// a closed table, on a cursor opened exclusively for it; either way the flag and exclusivity come back.
void TMdbTable::RunOnIndexCursor(std::int32_t NotExclusiveCode, const std::function<void(TMdbCursor&)>& Operation) {
  FieldDefs().Update();
  SetDatabaseFlag(5, true);
  // Saved because the closed-table path forces FExclusive on to open its own cursor exclusively.
  const bool WasExclusive = FExclusive;
  std::unique_ptr<TMdbCursor> Owned;
  try {
    TMdbCursor* C;
    if (Active()) {
      CheckBrowseMode();
      CursorPosChanged();
      C = FHandle;
      // An in-memory or temporary table may change its indexes on a shared cursor; any other open
      // table needs an exclusive one.
      if (!FInMemory && !FTemporary && !C->FExclusive)
        throw EMdbException(NotExclusiveCode, SMdbNotExclusive, {FTableName});
    } else {
      FExclusive = true;
      Owned = OpenTableCursor(false);
      C = Owned.get();
    }
    Operation(*C);
  } catch (...) {
    // The failure path repeats the success path's cleanup in the same order: the owned cursor
    // closes before the flag clears and exclusivity returns.
    Owned.reset();
    SetDatabaseFlag(5, false);
    FExclusive = WasExclusive;
    throw;
  }
  Owned.reset();
  SetDatabaseFlag(5, false);
  FExclusive = WasExclusive;
}

void TMdbTable::AddIndex(const String& Name, const String& Fields, TIndexOptions Options, const String& DescFields,
                         const String& CaseInsFields) {
  RunOnIndexCursor(11617, [&](TMdbCursor& C) {
    // These checks run inside the operation, so they raise only after the cursor is prepared, and
    // the cleanup still runs.
    if (Name.empty()) throw EMdbException(EMdbInvalidIndexName20046, {String()});
    if (Fields.empty()) throw EMdbException(EMdbCannotFindIndexField20047, {String()});
    TMdbIndexDef Def;
    BuildEngineIndexDef(Def, Name, Fields, Options, DescFields, CaseInsFields, FieldDefs(), FAdvFieldDefs);
    C.AddIndex(&Def);
  });
}

void TMdbTable::DeleteIndex(const String& Name) {
  RunOnIndexCursor(11618, [&](TMdbCursor& C) { C.DeleteIndex(Name); });
}

// ---- keys and ranges -----------------------------------------------------------------------------------

void TMdbTable::SetKeyBuffer(int Index, bool Clear) {
  // Buffer 5 receives a copy of the selected buffer as it was before any clearing.
  if (FHandle == nullptr) NilPointer(10286);
  CheckBrowseMode();
  FKeyBuffer = FKeyBuffers[static_cast<std::size_t>(Index)].get();
  FKeyBuffersBlank = false;
  std::memcpy(FKeyBuffers[5].get(), FKeyBuffer, static_cast<std::size_t>(FHandle->Layout().KeyBufferSize));
  if (Clear) InitKeyBuffer(FKeyBuffer);
  SetState(dsSetKey);
  // The modified flag comes from the buffer, so reopening a key edited earlier shows it as
  // modified.
  SetModified(FKeyBuffer[FHandle->Layout().KeyOffset + kKeyModified] != 0);
  TDataSet::DispatchDataEvent(deDataSetChange, 0);
}

void TMdbTable::PostKeyBuffer() {
  if (FHandle == nullptr) NilPointer(10288);
  // Data-aware controls are told to write pending edits into the fields before the modified flag
  // is stored in the buffer.
  TDataSet::DispatchDataEvent(deCheckBrowseMode, 0);
  FKeyBuffer[FHandle->Layout().KeyOffset + kKeyModified] = Modified() ? 1 : 0;
  SetState(dsBrowse);
  TDataSet::DispatchDataEvent(deDataSetChange, 0);
}

void TMdbTable::Post() {
  // While a key is being edited, Post stores the key instead of posting a record.
  if (State() == dsSetKey) {
    PostKeyBuffer();
    return;
  }
  TDataSet::Post();
}

bool TMdbTable::KeyExclusive() {
  if (FHandle == nullptr) NilPointer(10282);
  if (State() != dsSetKey) DatabaseError(msg::SNotEditing, this);
  return FKeyBuffer[FHandle->Layout().KeyOffset + kKeyExclusive] != 0;
}

void TMdbTable::SetKeyExclusive(bool Value) {
  if (FHandle == nullptr) NilPointer(10283);
  if (State() != dsSetKey) DatabaseError(msg::SNotEditing, this);
  FKeyBuffer[FHandle->Layout().KeyOffset + kKeyExclusive] = Value ? 1 : 0;
}

std::int32_t TMdbTable::KeyFieldCount() {
  if (FHandle == nullptr) NilPointer(10284);
  if (State() != dsSetKey) DatabaseError(msg::SNotEditing, this);
  return ReadKeyFieldCount(FKeyBuffer, FHandle->Layout().KeyOffset);
}

void TMdbTable::SetKeyFieldCount(std::int32_t Value) {
  if (FHandle == nullptr) NilPointer(10285);
  if (State() != dsSetKey) DatabaseError(msg::SNotEditing, this);
  std::memcpy(FKeyBuffer + FHandle->Layout().KeyOffset + kKeyFieldCount, &Value, sizeof Value);
}

bool TMdbTable::GotoKey() {
  if (FHandle == nullptr) NilPointer(10290);
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  // Buffer 0 is always used, whichever buffer SetKeyBuffer last selected.
  Byte* Key = FKeyBuffers[0].get();
  FHandle->SetKeyBuffer(Key);
  const std::int32_t N = ReadKeyFieldCount(Key, FHandle->Layout().KeyOffset);
  // A stored count of 0 falls back to the index's field count: on a 3-field index, 0 matches on
  // all 3 fields, while 1 matches on the first only.
  FHandle->SetKeyFieldCount(N != 0 ? N : FIndexFieldCount);
  const bool Found = FHandle->FindKey(scEqual);
  // DoBeforeScroll has already fired, but DoAfterScroll fires only when the key was found.
  if (Found) {
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }
  return Found;
}

bool TMdbTable::SetCursorRange() {
  if (FHandle == nullptr) NilPointer(10296);
  const auto Size = static_cast<std::size_t>(FHandle->Layout().KeyBufferSize);
  // Buffers 3 and 4 hold the start and end last applied; if both are unchanged, nothing is sent to
  // the cursor and false is returned.
  if (std::memcmp(FKeyBuffers[1].get(), FKeyBuffers[3].get(), Size) == 0 && std::memcmp(FKeyBuffers[2].get(), FKeyBuffers[4].get(), Size) == 0)
    return false;
  const std::int32_t Off = FHandle->Layout().KeyOffset;
  std::int32_t StartCount = ReadKeyFieldCount(FKeyBuffers[1].get(), Off);
  if (StartCount == 0) StartCount = FIndexFieldCount;
  std::int32_t EndCount = ReadKeyFieldCount(FKeyBuffers[2].get(), Off);
  if (EndCount == 0) EndCount = FIndexFieldCount;
  // Each end carries its own field count, with 0 taken as every index field, and its own exclusive
  // byte.
  FHandle->ApplyRange(FKeyBuffers[1].get(), FKeyBuffers[2].get(), StartCount, EndCount, FKeyBuffers[1].get()[Off + kKeyExclusive] != 0,
                      FKeyBuffers[2].get()[Off + kKeyExclusive] != 0);
  // The applied keys are recorded so that the next call can detect an unchanged range.
  std::memcpy(FKeyBuffers[3].get(), FKeyBuffers[1].get(), Size);
  std::memcpy(FKeyBuffers[4].get(), FKeyBuffers[2].get(), Size);
  return true;
}

void TMdbTable::ApplyRange() {
  CheckBrowseMode();
  // The cursor moves to First only when the range really changed.
  if (SetCursorRange()) First();
}

void TMdbTable::CancelRange() {
  CheckBrowseMode();
  UpdateCursorPos();
  // A resync happens only when ResetRangeKeys reports that it reset something.
  if (ResetRangeKeys()) Resync(0);
}

// ---- master / detail -----------------------------------------------------------------------------------

TDataSource* TMdbTable::MasterSource() const { return FMasterLink->DataSource(); }

void TMdbTable::SetMasterSource(TDataSource* Value) {
  // A source already linked to this table would make a circular link; nullptr detaches without the
  // check.
  if (Value != nullptr && IsLinkedTo(Value)) DatabaseError(msg::SCircularDataLink, this);
  FMasterLink->SetDataSource(Value);
}

String TMdbTable::MasterFields() const { return FMasterLink->FieldNames(); }
void TMdbTable::SetMasterFields(const String& Value) { FMasterLink->SetFieldNames(Value); }
TDataSource* TMdbTable::GetDataSource() const { return FMasterLink->DataSource(); }

void TMdbTable::SetLinkRanges(const std::vector<TField*>& MasterFields) {
  if (FHandle == nullptr) NilPointer(10299);
  // The temporary dsSetKey state makes writes to the index fields land in the key buffer instead
  // of the record.
  const TDataSetState Saved = SetTempState(dsSetKey);
  try {
    FKeyBuffer = FKeyBuffers[1].get();
    FKeyBuffersBlank = false;
    InitKeyBuffer(FKeyBuffer);
    FKeyBuffer[FHandle->Layout().KeyOffset + kKeyModified] = 1;
    // Master fields map by position onto the index fields; more master fields than index fields
    // raise in GetIndexField.
    for (std::size_t i = 0; i < MasterFields.size(); ++i) {
      TField* M = MasterFields[i];
      TField* I = GetIndexField(static_cast<std::int32_t>(i));
      // Large integers are copied by value, with a null master clearing the key field, instead of
      // using Assign.
      if (M->DataType() == ftLargeint) {
        if (M->IsNull()) I->Clear();
        else I->SetAsLargeInt(M->AsLargeInt());
      } else {
        I->Assign(M);
      }
    }
    const auto N = static_cast<std::int32_t>(MasterFields.size());
    // The count is the number of master fields, so 2 master fields on a 3-field index give a range
    // on the first 2 fields.
    std::memcpy(FKeyBuffer + FHandle->Layout().KeyOffset + kKeyFieldCount, &N, sizeof N);
    // The end key copies the start, so the range covers only rows equal to the master values.
    std::memcpy(FKeyBuffers[2].get(), FKeyBuffers[1].get(), static_cast<std::size_t>(FHandle->Layout().KeyBufferSize));
  } catch (...) {
    // The previous state comes back on both the failure and the success path.
    RestoreState(Saved);
    throw;
  }
  RestoreState(Saved);
}

void TMdbTable::ApplyMasterRange() {
  if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
    SetLinkRanges(FMasterLink->Fields());
    // Unlike ApplyRange, this does not move to the first record.
    SetCursorRange();
  }
}

void TMdbTable::ApplyMasterLink() { ApplyMasterRange(); }

void TMdbTable::MasterChanged(TObject*) {
  CheckBrowseMode();
  SetLinkRanges(FMasterLink->Fields());
  // ApplyRange moves to First only if the new master values changed the range.
  ApplyRange();
}

void TMdbTable::MasterDisabled(TObject*) { CancelRange(); }

void TMdbTable::FillNewRecord() {
  if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
    const auto& M = FMasterLink->Fields();
    // A new detail record starts with the master's values in its leading index fields.
    for (std::size_t i = 0; i < M.size(); ++i) SetIndexField(static_cast<std::int32_t>(i), M[i]);
  }
}

// ---- constraints ---------------------------------------------------------------------------------------

void TMdbTable::AddForeignKey(TMdbForeignKeyDef* ForeignKeyDef) {
  // The table must be closed; the change runs on a separate cursor, and flag 3 stays set only
  // while it runs.
  RequireInactive();
  SetDatabaseFlag(3, true);
  try {
    if (!Exists()) DatabaseError(Format(SMdbTableDoesNotExist, {FTableName}), this);
    // The cursor is owned here and closes when it goes out of scope, before the flag is cleared on
    // either path.
    std::unique_ptr<TMdbCursor> C = CreateTableCursor(true);
    if (!C) throw EMdbException(EMdbCannotCreateCursor11580);
    TMdbConstraintDefForeignKey Constraint;
    ConstraintFromForeignKeyDef(*ForeignKeyDef, Constraint);
    PrepareCursor(C.get());
    // The table is opened and its field definitions loaded before the key is added to the cursor.
    C->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    C->InternalInitFieldDefs();
    C->AddForeignKey(&Constraint);
  } catch (...) {
    SetDatabaseFlag(3, false);
    throw;
  }
  SetDatabaseFlag(3, false);
}

void TMdbTable::DeleteConstraint(const String& Name, bool Cascade) {
  RequireInactive();
  SetDatabaseFlag(3, true);
  try {
    if (!Exists()) DatabaseError(Format(SMdbTableDoesNotExist, {FTableName}), this);
    std::unique_ptr<TMdbCursor> C = CreateTableCursor(true);
    if (!C) throw EMdbException(EMdbCannotCreateCursor11579);
    PrepareCursor(C.get());
    C->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    // Cascade is passed through to the cursor, with the third argument fixed at false.
    C->DeleteConstraint(Name, Cascade, false);
  } catch (...) {
    SetDatabaseFlag(3, false);
    throw;
  }
  SetDatabaseFlag(3, false);
}
