// The table component's whole-table operations, opening, and its file, stream and all-tables saves.
#include "engines/mdb/components/MdbComponentsConst.h"
#include "engines/mdb/components/MdbTable.h"

#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/components/MdbSessions.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbSession.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "platform/classes/Files.h"
#include "platform/rtl/SysUtils.h"

namespace {
constexpr Word kFileOpenRead = 0x20;
}  // namespace

// True only for an open component with a cursor whose own Park agrees; a closed component, or a
// cursor that cannot give way, gives False and leaves everything as it was.
bool TMdbTable::Park() { return Active() && Handle() != nullptr && Handle()->Park(); }

bool TMdbTable::Unpark() {
  if (!Active() || Handle() == nullptr) return false;
  // The cursor's Unpark failing means another session took the table meanwhile, so the component
  // is closed to match and False tells the caller to open it again.
  if (Handle()->Unpark()) return true;
  // The cursor gave way to a session that needed the table: the component follows it.
  Close();
  return false;
}

TMdbTable::TMdbTable(TComponent* AOwner) : TMdbDataSet(AOwner) {
  FIsTable = true;
  FTemporary = false;
  FMasterLink = std::make_unique<TMasterDataLink>(this);
  // Both master-link events capture this; the link lives in FMasterLink and so goes with the
  // component.
  FMasterLink->OnMasterChange = [this](TObject* Sender) { MasterChanged(Sender); };
  FMasterLink->OnMasterDisable = [this](TObject* Sender) { MasterDisabled(Sender); };
  FTableName = AnsiToString(MakeUniqueName("Table"));
}

TMdbTable::~TMdbTable() {
  // Closing in the destructor also ends any parking; an exception is passed to
  // HandleCurrentException, because none may leave a destructor.
  try {
    Close();
  } catch (...) {
    HandleCurrentException(this);
  }
}

// ---- properties ----------------------------------------------------------------------------------------

void TMdbTable::SetTableName(const String& Value) {
  // While loading or designing, the name is stored without the inactive check and without the
  // property-change event.
  if (HasState(csLoading) || HasState(csDesigning)) {
    FTableName = Value;
    return;
  }
  // The same name returns before the inactive check, so setting an open component's name to its
  // current value does not raise.
  if (Value == FTableName) return;
  RequireInactive();
  FTableName = Value;
  // The event reaches DispatchDataEvent below, which marks IndexDefs as not updated.
  DispatchDataEvent(dePropertyChange, 0);
}

void TMdbTable::SetTemporary(bool Value) {
  RequireInactive();
  FTemporary = Value;
  // Turning Temporary on points DatabaseName at a per-thread database, e.g. thread 4120 gives
  // "TEMP_4120"; turning it off leaves DatabaseName unchanged.
  if (Value) FDatabaseName = "TEMP_" + std::to_string(CurrentThreadID());
}

void TMdbTable::CheckTableName() {
  // A temporary table may have no name: CreateTableOnCursor takes the engine's name for it
  // afterwards.
  if (!FTemporary && FTableName.empty()) DatabaseError(u"Missing TableName property", this);
}

bool TMdbTable::Exists() {
  // An open cursor answers True at once; with no name the answer is False.
  if (FHandle != nullptr) return true;
  if (FTableName.empty()) return false;
  if (FDatabase != nullptr) return FDatabase->TableExists(FTableName);
  // With no connected database, one is opened just for the question and released on both paths;
  // nil from OpenDatabase counts as no table.
  TMdbDatabase* D = OpenDatabase();
  if (D == nullptr) return false;
  bool Result = false;
  try {
    Result = D->TableExists(FTableName);
  } catch (...) {
    CloseDatabase(D);
    throw;
  }
  CloseDatabase(D);
  return Result;
}

// True only for a closed component naming "TABLES" (any letter case) when no table of that name
// exists.
bool TMdbTable::IsSystemTable() { return !Active() && !Exists() && UpperCase(FTableName) == u"TABLES"; }

Int64 TMdbTable::LastAutoincValue(std::int32_t FieldIndex) {
  return FHandle != nullptr ? FHandle->LastAutoincValue(FieldIndex) : -1;
}

Int64 TMdbTable::LastAutoincValue(const String& FieldName) {
  return LastAutoincValue(static_cast<std::int32_t>(FieldByName(FieldName)->Index()));
}

void TMdbTable::SetLastAutoincValue(Int64 Value, std::int32_t FieldIndex) {
  // RequireActive is reached only when there is no cursor, to raise its error before the handle is
  // used.
  if (FHandle == nullptr) RequireActive();
  FHandle->SetLastAutoincValue(Value, FieldIndex);
}

// ---- cursors -------------------------------------------------------------------------------------------

std::unique_ptr<TMdbCursor> TMdbTable::CreateTableCursor(bool OpenView, bool ReadsRows) {
  // 10915 when the component has no database or the database has no engine session.
  if (FDatabase == nullptr || FDatabase->Handle() == nullptr) throw EMdbException(EMdbNilPointer10915);
  TMdbBaseSession* S = FDatabase->Handle();
  // Only a view opened without reading rows is planned and not run; the scope ends when this
  // function returns, after the cursor is made.
  const TMdbPlanOnlyScope PlanOnly(*S, OpenView && !ReadsRows);
  std::unique_ptr<TMdbCursor> C(S->CreateCursor(FTableName, OpenView));
  // A nil cursor is returned as it is; each caller raises its own code for it.
  if (C) C->FCaseInsensitive = FCaseInsensitive;
  return C;
}

void TMdbTable::PrepareCursor(TMdbCursor* C) {
  // Whole-table operations always get a writable, exclusive cursor on the database's session,
  // whatever the component's own ReadOnly and Exclusive say.
  C->SetSession(FDatabase->Handle());
  C->FTableName = FTableName;
  C->FTemporary = FTemporary;
  C->FInMemory = FInMemory;
  C->FReadOnly = false;
  C->FExclusive = true;
}

template <class F>
void TMdbTable::TableOperation(bool CheckName, bool CheckReadOnly, bool OpenView, int NoCursorCode, F&& Operation) {
  RequireInactive();
  if (CheckName) CheckTableName();
  // Flag 3 is cleared on both paths and the failure rethrown; TableName is never written here, so
  // callers change it only after this returns.
  SetDatabaseFlag(3, true);
  try {
    // The read-only check sits inside the try so that its error also clears the flag.
    if (CheckReadOnly && FDatabase->ReadOnly()) DatabaseError(SMdbDatabaseReadOnly);
    // C is freed by leaving the try block, normally or by an exception, so the cursor is always
    // gone before the flag is cleared.
    std::unique_ptr<TMdbCursor> C = CreateTableCursor(OpenView);
    // NoCursorCode gives each operation its own code, e.g. 10919 for CreateTable and 10920 for
    // DeleteTable.
    if (!C) throw EMdbException(NoCursorCode, SMdbCannotCreateCursor);
    PrepareCursor(C.get());
    Operation(C.get());
  } catch (...) {
    SetDatabaseFlag(3, false);
    throw;
  }
  SetDatabaseFlag(3, false);
}

std::unique_ptr<TMdbCursor> TMdbTable::OpenEngineCursor(bool DefinitionsOnly) {
  CheckTableName();
  // DefinitionsOnly opens without reading rows; afterwards the index chosen by IndexName or
  // IndexFieldNames is resolved and set on the cursor.
  std::unique_ptr<TMdbCursor> C = OpenTableCursor(!DefinitionsOnly);
  if (C) {
    const String Index = ResolveIndexName(FIndexName, FFieldsIndex);
    if (!Index.empty()) C->SetIndexName(Index);
  }
  return C;
}

namespace {
// Adds a definition for every persistent data field FieldDefs lacks.
void AddMissingFieldDefs(TDataSet& DataSet) {
  for (TField* F : DataSet.Fields()) {
    // Calculated and lookup fields are skipped, and a field already named in FieldDefs keeps its
    // existing definition.
    if (F->FieldKind() != fkData) continue;
    if (FieldDefsContainName(DataSet.FieldDefs(), F->FieldName())) continue;
    DataSet.FieldDefs().Add(F->FieldName(), F->DataType(), F->Size(), F->Required());
  }
}
}  // namespace

std::unique_ptr<TMdbCursor> TMdbTable::OpenTableCursor(bool ReadsRows) {
  // The three engine lists are emptied first so nothing from an earlier open is handed to this
  // one.
  FMdbFieldDefs.Clear();
  FAdvIndexDefs.Clear();
  FMdbConstraintDefs.Clear();
  std::unique_ptr<TMdbCursor> C = CreateTableCursor(true, ReadsRows);
  if (!C) throw EMdbException(EMdbCannotCreateCursor10916);
  // A view's cursor is returned before any of the component's settings are copied onto it.
  if (C->IsView()) {
    // A view whose rows are a copy (a join, a grouping, an ordering) takes no writes: they would land
    // in the copy and be lost with it.
    if (C->FReadOnly) FReadOnly = true;
    return C;
  }
  C->FExclusive = FExclusive;
  C->FReadOnly = FReadOnly;
  C->FInMemory = FInMemory;
  C->FMemoryTableAllocBy = FMemoryTableAllocBy;
  C->FTemporary = FTemporary;
  AddMissingFieldDefs(*this);
  // With no FieldDefs, the just-emptied engine list is what OpenTableByFieldDefs receives.
  if (FieldDefs().Count() > 0) EngineFieldDefsFromFieldDefs(FieldDefs(), FMdbFieldDefs);
  if (IndexDefs().Count() > 0) {
    EngineIndexDefsFromIndexDefs(IndexDefs(), FAdvIndexDefs, FieldDefs(), FAdvFieldDefs);
    IndexDefsAssign(IndexDefs(), *FRestructureIndexDefs);
  }
  C->OpenTableByFieldDefs(&FMdbFieldDefs, &FAdvIndexDefs, &FMdbConstraintDefs);
  // The open's read-only result is copied back, so a table the engine opens read-only makes the
  // component read-only too.
  FReadOnly = C->FReadOnly;
  FComment = C->Comment();
  return C;
}

// ---- whole-table operations ----------------------------------------------------------------------------

void TMdbTable::CreateTable() {
  TableOperation(true, true, true, 10919, [&](TMdbCursor* C) { CreateTableOnCursor(C); });
}

bool TMdbTable::CreateNewTable() {
  bool Made = true;
  TableOperation(true, true, true, 10919, [&](TMdbCursor* C) {
    C->SetCreateNewOnly(true);
    try {
      CreateTableOnCursor(C);
    } catch (const EMdbException& E) {
      // Only the table-exists error becomes False; any other failure propagates through
      // TableOperation with the flag cleared.
      if (E.NativeError != EMdbTableExists.Code) throw;
      Made = false;
    }
  });
  return Made;
}

void TMdbTable::CreateTableOnCursor(TMdbCursor* C) {
  C->SetCreatingTable(true);
  C->SetComment(FComment);
  C->FMemoryTableAllocBy = FMemoryTableAllocBy;
  AddMissingFieldDefs(*this);
  // Advanced definitions win over the platform's, unless the platform's were changed since the two
  // last agreed: then the advanced ones are stale and are built again.
  const String Signature = FieldDefsSignature(FieldDefs());
  // Example: FAdvFieldDefs holds definitions and the stored signature matches FieldDefs (or was
  // never set), so the advanced ones overwrite FieldDefs; after a field is added to FieldDefs the
  // signatures differ and the advanced ones are rebuilt from FieldDefs.
  if (FAdvFieldDefs.Count() > 0 && (FFieldDefsSignature.empty() || FFieldDefsSignature == Signature)) {
    FieldDefsFromAdvFieldDefs(FAdvFieldDefs, FieldDefs());
  } else {
    AdvFieldDefsFromFieldDefs(FieldDefs(), FAdvFieldDefs);
  }
  // Recorded once the two lists agree, for the comparison on the next create.
  FFieldDefsSignature = FieldDefsSignature(FieldDefs());
  if (IndexDefs().Count() > 0) {
    // Advanced index definitions are rebuilt only when IndexDefs has entries; otherwise the
    // earlier ones stay.
    FAdvIndexDefs.Clear();
    EngineIndexDefsFromIndexDefs(IndexDefs(), FAdvIndexDefs, FieldDefs(), FAdvFieldDefs);
  }
  EngineDefsFromAdvFieldDefs(FAdvFieldDefs, FMdbFieldDefs, FAdvIndexDefs, FMdbConstraintDefs, FTemporary);
  ConstraintsFromForeignKeyDefs(FForeignKeyDefs, FMdbConstraintDefs);
  C->CreateTable(&FMdbFieldDefs, &FAdvIndexDefs, &FMdbConstraintDefs);
  // A temporary table takes the name the engine gave it.
  if (C->FTemporary) FTableName = C->FTableName;
}

void TMdbTable::DeleteTable(bool Cascade) {
  TableOperation(true, true, false, 10920, [&](TMdbCursor* C) { C->DeleteTable(Cascade); });
}

void TMdbTable::EmptyTable() {
  TableOperation(false, true, false, 10921, [&](TMdbCursor* C) { C->EmptyTable(); });
}

void TMdbTable::PrepareForRows(Int64 Rows, Int64 BlobBytes) {
  TableOperation(true, false, false, 10925, [&](TMdbCursor* C) { C->PrepareForRows(Rows, BlobBytes); });
}

void TMdbTable::RenameTable(const String& NewTableName, bool KeepViews) {
  // A read-only database raises here, before even the inactive check that TableOperation makes.
  if (FDatabase != nullptr && FDatabase->ReadOnly()) DatabaseError(SMdbDatabaseReadOnly);
  TableOperation(false, true, false, 10922, [&](TMdbCursor* C) {
    C->SetKeepViews(KeepViews);
    C->RenameTable(NewTableName);
  });
  // TableName changes only after the rename succeeded.
  FTableName = NewTableName;
}

void TMdbTable::RenameField(const String& FieldName, const String& NewFieldName) {
  TableOperation(false, false, true, 10959, [&](TMdbCursor* C) { C->RenameField(FieldName, NewFieldName); });
}

// ---- streams and files ---------------------------------------------------------------------------------

void TMdbTable::SaveTableToStream(TStream* Stream, TCompressionAlgorithm CompressionAlgorithm, Byte CompressionMode,
                                  std::int32_t BlockSize) {
  TableOperation(false, false, true, 10924, [&](TMdbCursor* C) {
    C->SaveTableToStream(Stream, MapCompressionAlgorithm(CompressionAlgorithm), CompressionMode, BlockSize, false, false);
  });
}

void TMdbTable::LoadTableFromStream(TStream* Stream) {
  String Loaded;
  TableOperation(false, false, true, 10923, [&](TMdbCursor* C) {
    C->LoadTableFromStream(Stream);
    Loaded = C->FTableName;
  });
  // The stream's table name is carried out of the bracket and stored only when the load succeeded.
  FTableName = Loaded;
}

void TMdbTable::SaveTableToFile(const AnsiString& FileName, TCompressionAlgorithm CompressionAlgorithm,
                                Byte CompressionMode, std::int32_t BlockSize, const String& FileNameUnicode) {
  // The component and the table are checked before any file is touched, and the old file is replaced
  // only by a complete save.
  RequireInactive();
  // 10154 with the table name, raised before any file is made.
  if (!Exists()) throw EMdbException(EMdbTableNotFound10154, {FTableName});
  // The ANSI name wins when it is not empty; otherwise the Unicode one is used.
  const String Target = !FileName.empty() ? AnsiToString(FileName) : FileNameUnicode;
  MdbSaveFileReplacing(Target, [&](TStream& S) { SaveTableToStream(&S, CompressionAlgorithm, CompressionMode, BlockSize); });
}

void TMdbTable::LoadTableFromFile(const AnsiString& FileName, const String& FileNameUnicode) {
  RequireInactive();
  if (!FileName.empty()) {
    // Each stream is freed at the end of its block, after the load or on its failure.
    TMdbFileStream File(FileName, kFileOpenRead);
    LoadTableFromStream(&File);
  } else {
    TMdbFileStream File(FileNameUnicode, kFileOpenRead);
    LoadTableFromStream(&File);
  }
}

void TMdbTable::SaveAllTablesToStream(TStream* Stream, TCompressionAlgorithm CompressionAlgorithm,
                                      Byte CompressionMode, std::int32_t BlockSize) {
  RequireInactive();
  // The database is opened for this call and released on both paths; nil raises 11340 (11341 for
  // the load below).
  TMdbDatabase* D = OpenDatabase();
  if (D == nullptr) throw EMdbException(EMdbNilPointer11340);
  try {
    D->SaveAllTablesToStream(Stream, CompressionAlgorithm, CompressionMode, BlockSize);
  } catch (...) {
    CloseDatabase(D);
    throw;
  }
  CloseDatabase(D);
}

void TMdbTable::LoadAllTablesFromStream(TStream* Stream) {
  RequireInactive();
  TMdbDatabase* D = OpenDatabase();
  if (D == nullptr) throw EMdbException(EMdbNilPointer11341);
  try {
    D->LoadAllTablesFromStream(Stream);
  } catch (...) {
    CloseDatabase(D);
    throw;
  }
  CloseDatabase(D);
}

// ---- definitions ---------------------------------------------------------------------------------------

void TMdbTable::RefreshFieldDefs() {
  // An open component reads definitions from its cursor; a closed one starts a cursor just for
  // them and stops it again, also on failure.
  if (FHandle != nullptr) {
    CursorReadFieldDefs();
    return;
  }
  try {
    StartCursor(true);
  } catch (...) {
    StopCursor();
    throw;
  }
  StopCursor();
}

void TMdbTable::RefreshIndexDefs() {
  // An open component returns without reading anything; otherwise flag 5 is cleared on both paths.
  if (FHandle != nullptr) return;
  SetDatabaseFlag(5, true);
  try {
    std::unique_ptr<TMdbCursor> C = OpenTableCursor(false);
    GetTableDefinitions(C.get());
    C->CloseTable();
  } catch (...) {
    SetDatabaseFlag(5, false);
    throw;
  }
  SetDatabaseFlag(5, false);
}

void TMdbTable::DispatchDataEvent(TDataEvent Event, std::intptr_t Info) {
  // Every property change marks IndexDefs as not updated before the inherited dispatch.
  if (Event == dePropertyChange) IndexDefs().SetUpdated(false);
  TMdbDataSet::DispatchDataEvent(Event, Info);
}

void TMdbTable::DefinitionsChanged(TObject* Sender) {
  // Any change of definitions marks them to be stored.
  FStoreDefs = true;
  TMdbDataSet::DefinitionsChanged(Sender);
}

String TMdbTable::PSGetKeyFields() {
  String Result = TMdbDataSet::PSGetKeyFields();
  // The inherited answer wins; an empty one on an existing table falls back to the first unique
  // index whose fields all have field objects, e.g. a unique index on "ID" gives "ID"; none gives
  // an empty string.
  if (!Result.empty() || !Exists()) return Result;
  IndexDefs().Update();
  for (int i = 0; i < IndexDefs().Count(); ++i) {
    const TIndexDef* I = IndexDefs().Items(i);
    if ((I->Options() & ixUnique) != 0 && IndexFieldsExist(*I)) return I->Fields();
  }
  return String();
}
