/*
 * Binds a session to a database data object kept in a process-wide registry, which is always
 * reached under the registry's ranked mutex. FDatabaseData and FRegistered make up the session's
 * state: a connected session has both, while a bound-only session (bound by BindForQuery,
 * TableExists or CreateDatabase) has only the pointer. Connect, disconnect, database creation,
 * transactions and whole-database queries run here. Stored functions, comments, table-name holds
 * and view storage are passed to the bound database. Views are created by planning their SELECT
 * and opened as a live query result that carries the view's filter and column names.
 */
#include "engines/mdb/storage/MdbLocalSession.h"

#include <filesystem>
#include <mutex>
#include <utility>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/storage/MdbDatabaseData.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbMemoryDatabaseData.h"
#include "engines/mdb/storage/MdbMetaDefs.h"
#include "engines/mdb/storage/MdbQueryServices.h"
#include "engines/mdb/storage/MdbTableData.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

namespace {


// Each registry use in this file comes through here, so before the registry exists every one of
// them raises EMdbNotStarted instead of using a null pointer.
TMdbDatabaseDataRegistry& Registry() {
  TMdbDatabaseDataRegistry* R = DatabaseDataRegistry();
  if (R == nullptr) throw EMdbException(EMdbNotStarted);
  return *R;
}

using TRegistryLock = std::unique_lock<TMdbRankedMutex>;
// The registry's holder is recorded at the caller's place.
TRegistryLock LockRegistry(TMdbLockSite Where = TMdbLockSite::current()) {
  // The mutex is locked with the caller's site, then handed to the guard with adopt_lock, which
  // unlocks it at scope end; the guard's own locking constructor would call lock() with no site.
  TMdbRankedMutex& M = Registry().Mutex();
  M.lock(Where);
  return TRegistryLock(M, std::adopt_lock);
}

// Gives the database's ANSI name as a String, for error messages.
String DatabaseNameOf(const TMdbDatabaseData* D) { return AnsiToString(D->FDatabaseName); }

}  // namespace

TMdbLocalSession::TMdbLocalSession() {
  FLockParams.RetryCount = 1;
  FSessionVariables = std::make_unique<TMdbSQLParams>();
}

// The transaction goes first, so it has ended before the disconnect takes the registry, the same
// order SetConnected keeps.
TMdbLocalSession::~TMdbLocalSession() {
  FTransaction.reset();
  // A database never keeps a freed session in its list.
  DisconnectQuietly();
}

// Always raises; Code tells which caller found the session unbound.
void TMdbLocalSession::RaiseNotBound(int Code) const { throw EMdbException(Code, SMdbNilPointer); }

// ---- registry ----------------------------------------------------------------------------------------

TMdbDatabaseData* TMdbLocalSession::InternalFindDatabaseData() {
  // Temporary is tested first, so a session that is both temporary and in memory finds the shared
  // "TEMP" database. A memory database is looked up by FDatabaseName, and a file database by both
  // its ANSI and Unicode file names.
  TRegistryLock G = LockRegistry();
  if (Temporary) return FindDatabaseData(false, true, "TEMP", String());
  if (InMemory) return FindDatabaseData(true, false, FDatabaseName, String());
  return FindDatabaseData(false, false, FDatabaseFileName, FDatabaseFileNameUnicode);
}

// Only a memory database that is not temporary is made here; file and temporary sessions get null,
// which callers report as failure. The unique_ptr frees the new object if Add raises; once Add
// succeeds, the pointer is released and no longer freed here.
TMdbDatabaseData* TMdbLocalSession::InternalCreateDatabaseData() {
  TRegistryLock G = LockRegistry();
  if (!InMemory || Temporary) return nullptr;
  auto D = std::make_unique<TMdbMemoryDatabaseData>();
  D->FDatabaseName = FDatabaseFileName;
  Registry().Add(D.get());
  return D.release();
}

// Find and create run under one hold of the registry, so no other caller of these functions can
// add the same database between the two steps.
TMdbDatabaseData* TMdbLocalSession::InternalFindOrCreateDatabaseData() {
  TRegistryLock G = LockRegistry();
  if (TMdbDatabaseData* D = InternalFindDatabaseData()) return D;
  return InternalCreateDatabaseData();
}

// Binds without connecting: FRegistered stays false, so GetConnected stays false and no session is
// listed on the database.
TMdbDatabaseData* TMdbLocalSession::BindForQuery() {
  if (FDatabaseData == nullptr) FDatabaseData = InternalFindOrCreateDatabaseData();
  return FDatabaseData;
}

// Answers from the bound database when there is one. Otherwise it uses a database found in the
// registry, leaving it unbound and not freed. Failing that, it makes a new memory database only
// for this question; Owned is declared before Ask runs, so that object is freed whether Ask
// returns or raises. With neither, Default is returned, for example true from IsCryptoParamsValid
// for a file database nobody has open.
template <class R>
R TMdbLocalSession::AskTemporarilyBound(const std::function<R(TMdbDatabaseData*)>& Ask, R Default) {
  TRegistryLock G = LockRegistry();
  if (FDatabaseData) return Ask(FDatabaseData);
  bool Created = false;
  TMdbDatabaseData* D = InternalFindDatabaseData();
  if (D == nullptr) {
    D = InternalCreateDatabaseData();
    Created = D != nullptr;
  }
  if (D == nullptr) return Default;
  std::unique_ptr<TMdbDatabaseData> Owned(Created ? D : nullptr);
  return Ask(D);
}

// ---- connection --------------------------------------------------------------------------------------

bool TMdbLocalSession::GetConnected() { return FDatabaseData != nullptr && FRegistered; }

// When the state already matches, only a bound-only session has anything to undo: its pointer.
void TMdbLocalSession::SetConnected(bool Value) {
  if (Value == GetConnected()) {
    // A bound-only session lets go of its database on a disconnect; there is nothing to detach.
    if (!Value) FDatabaseData = nullptr;
    return;
  }
  // An open transaction ends with the connection (rolled back when freed), before the registry is
  // taken: its end takes table holds, which come after the registry in the lock order.
  FTransaction.reset();
  TRegistryLock G = LockRegistry();
  if (Value) {
    FDatabaseData = InternalFindOrCreateDatabaseData();
    // The message names the memory or temporary database by FDatabaseName and a file database by
    // its file name.
    if (FDatabaseData == nullptr) {
      throw EMdbException(EMdbCannotConnect,
                          {AnsiToString(InMemory || Temporary ? FDatabaseName : FDatabaseFileName)});
    }
    try {
      FDatabaseData->ConnectSession(this);
    } catch (...) {
      // A refused connect gives back the database this call may have just created; it is freed
      // only when no session is connected to it.
      FDatabaseData->FreeIfNoSessionsConnected();
      FDatabaseData = nullptr;
      throw;
    }
    FRegistered = true;
    return;
  }
  // The fields are cleared before DisconnectSession and the free, so even if either raises, the
  // session counts as disconnected and keeps no pointer to an object that may have been freed.
  TMdbDatabaseData* D = FDatabaseData;
  FDatabaseData = nullptr;
  FRegistered = false;
  D->DisconnectSession(this);
  D->FreeIfNoSessionsConnected();
}

// A database already in the registry is refused; for a file session InternalCreateDatabaseData
// gives null, which raises EMdbCannotConnect.
void TMdbLocalSession::CreateDatabase() {
  TRegistryLock G = LockRegistry();
  if (InternalFindDatabaseData() != nullptr) throw EMdbException(EMdbDatabaseAlreadyOpen);
  TMdbDatabaseData* D = InternalCreateDatabaseData();
  if (D == nullptr) throw EMdbException(EMdbCannotConnect, {AnsiToString(FDatabaseFileName)});
  TMdbDatabaseData* Saved = FDatabaseData;
  FDatabaseData = D;
  // Runs on both paths: it offers D to FreeIfNoSessionsConnected and restores the binding the
  // session had before the call.
  auto Finish = [&] {
    D->FreeIfNoSessionsConnected();
    FDatabaseData = Saved;
  };
  try {
    D->CreateDatabase(this);
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
}

// ---- database queries --------------------------------------------------------------------------------

void TMdbLocalSession::FlushFileBuffers() {
  if (!FDatabaseData) RaiseNotBound(11235);
  FDatabaseData->FlushFileBuffers();
}

// Binds lazily under the registry lock; with no database found or made, the answer is 0.0. The
// page counts below do the same and return 0.
double TMdbLocalSession::GetFormatVersion() {
  TRegistryLock G = LockRegistry();
  TMdbDatabaseData* D = BindForQuery();
  return D ? D->GetFormatVersion(this) : 0.0;
}

std::int32_t TMdbLocalSession::GetTotalPageCount() {
  TRegistryLock G = LockRegistry();
  TMdbDatabaseData* D = BindForQuery();
  return D ? D->GetTotalPageCount(this) : 0;
}

std::int32_t TMdbLocalSession::GetFreePageCount() {
  TRegistryLock G = LockRegistry();
  TMdbDatabaseData* D = BindForQuery();
  return D ? D->GetFreePageCount(this) : 0;
}

bool TMdbLocalSession::IsDatabaseEncrypted() {
  return AskTemporarilyBound<bool>([this](TMdbDatabaseData* D) { return D->IsDatabaseEncrypted(this); }, false);
}

bool TMdbLocalSession::IsDatabaseEncryptedByPassword() {
  return AskTemporarilyBound<bool>([this](TMdbDatabaseData* D) { return D->IsDatabaseEncryptedByPassword(this); },
                                   false);
}

// Unlike the encryption questions, which default to false, this one defaults to true when no
// database can be reached.
bool TMdbLocalSession::IsCryptoParamsValid() {
  return AskTemporarilyBound<bool>([this](TMdbDatabaseData* D) { return D->IsCryptoParamsValid(this); }, true);
}

void TMdbLocalSession::MakeExeDatabase(const String& ExeFileName, const String& ExeDatabaseFileName) {
  // The lambda returns true only to fit AskTemporarilyBound's result type. With no database data
  // at all, the call does nothing and raises nothing; RemoveDatabaseFromExe below behaves the
  // same.
  AskTemporarilyBound<bool>(
      [&](TMdbDatabaseData* D) {
        D->MakeExeDatabase(this, ExeFileName, ExeDatabaseFileName);
        return true;
      },
      false);
}

void TMdbLocalSession::RemoveDatabaseFromExe() {
  AskTemporarilyBound<bool>(
      [this](TMdbDatabaseData* D) {
        D->RemoveDatabaseFromExe(this);
        return true;
      },
      false);
}

bool TMdbLocalSession::IsMdbTableDatabaseFile() {
  return AskTemporarilyBound<bool>([this](TMdbDatabaseData* D) { return D->IsMdbTableDatabaseFile(this); }, false);
}

// A memory database exists only as a registry entry. A file database is checked on disk, using the
// Unicode name when it is not empty. The error_code overload turns a file system error into false
// rather than an exception.
bool TMdbLocalSession::GetDatabaseExists() {
  if (InMemory) return InternalFindDatabaseData() != nullptr;
  std::error_code E;
  if (!FDatabaseFileNameUnicode.empty()) return std::filesystem::exists(StringToUTF8(FDatabaseFileNameUnicode), E);
  return std::filesystem::exists(StringToUTF8(AnsiToString(FDatabaseFileName)), E);
}

void TMdbLocalSession::GetTablesList(TMdbWideStringList* List) {
  // An unbound session leaves List as it is; the two queries below return empty values.
  if (FDatabaseData) FDatabaseData->GetTablesList(this, List);
}

TMdbTableInfoArray TMdbLocalSession::GetTablesInfo(bool SortByTableName) {
  return FDatabaseData ? FDatabaseData->GetTablesInfo(SortByTableName) : TMdbTableInfoArray();
}

TMdbTableState TMdbLocalSession::GetTableState(const String& TableName) {
  return FDatabaseData ? FDatabaseData->GetTableState(TableName) : TMdbTableState{};
}

// A session that is not connected stays bound to D afterwards, as BindForQuery would leave it. A
// connected session asks its own database.
bool TMdbLocalSession::TableExists(const String& TableName) {
  TMdbDatabaseData* D = InternalFindOrCreateDatabaseData();
  if (D == nullptr) return false;
  if (!GetConnected()) FDatabaseData = D;
  return FDatabaseData->TableExists(this, TableName);
}

void TMdbLocalSession::LoadDatabaseFromStream(TStream* Stream) {
  // Binds lazily as the queries do; with no database to bind to, the load or save (below) raises
  // instead of doing nothing.
  if (!BindForQuery()) throw EMdbException(EMdbCannotConnect, {AnsiToString(FDatabaseFileName)});
  FDatabaseData->LoadDatabaseFromStream(this, Stream);
}

void TMdbLocalSession::SaveDatabaseToStream(TStream* Stream, TMdbCompressionAlgorithm CompressionAlgorithm,
                                            Byte CompressionMode, std::int32_t BlockSize) {
  if (!BindForQuery()) throw EMdbException(EMdbCannotConnect, {AnsiToString(FDatabaseFileName)});
  FDatabaseData->SaveDatabaseToStream(this, Stream, CompressionAlgorithm, CompressionMode, BlockSize);
}

// ---- transactions ------------------------------------------------------------------------------------

void TMdbLocalSession::StartTransaction() {
  // Binding and duplicate checks come before the registry is locked; the "TEMP" check and the
  // creation of the transaction run under it.
  if (!FDatabaseData) RaiseNotBound(10813);
  if (FTransaction) throw EMdbException(EMdbTransactionAlreadyStarted, {DatabaseNameOf(FDatabaseData)});
  TRegistryLock G = LockRegistry();
  // Temporary sessions share the database registered under "TEMP" (see InternalFindDatabaseData);
  // transactions are refused there.
  if (FDatabaseData->FDatabaseName == "TEMP") throw EMdbException(EMdbTempTransaction);
  FTransaction = std::make_unique<TMdbTransaction>(this, FDatabaseData);
}

void TMdbLocalSession::Commit(bool FlushFileBuffers) {
  if (!FDatabaseData) RaiseNotBound(10815);
  if (!FTransaction) throw EMdbException(EMdbTransactionNotStarted10816, {DatabaseNameOf(FDatabaseData)});
  // A failed commit has rolled back: the transaction is over either way.
  std::unique_ptr<TMdbTransaction> T = std::move(FTransaction);
  T->Commit(FlushFileBuffers);
}

void TMdbLocalSession::Rollback() {
  if (!FDatabaseData) RaiseNotBound(10817);
  if (!FTransaction) throw EMdbException(EMdbTransactionNotStarted10818, {DatabaseNameOf(FDatabaseData)});
  // Moved out first, as in Commit: the session has no transaction after this call even when
  // Rollback raises.
  std::unique_ptr<TMdbTransaction> T = std::move(FTransaction);
  T->Rollback();
}

// ---- forwarding --------------------------------------------------------------------------------------

void TMdbLocalSession::RemoveAllLocks() {
  // Only a connected session's locks are removed; for a bound-only or unbound session the call
  // does nothing.
  if (FDatabaseData && GetConnected()) FDatabaseData->RemoveAllLocks(SessionID);
}

void TMdbLocalSession::HoldTableName(const String& Name, bool Private) {
  if (FDatabaseData) FDatabaseData->HoldTableName(SessionID, Name, Private);
}

std::vector<String> TMdbLocalSession::HoldTableNames(const std::vector<String>& Names, bool WithKeyPartners) {
  if (!FDatabaseData) return {};
  // Without a binding no names are held, and the empty list says so.
  return FDatabaseData->HoldTableNames(SessionID, Names, false, WithKeyPartners);
}

void TMdbLocalSession::ReleaseTableName(const String& Name) noexcept {
  if (FDatabaseData) FDatabaseData->ReleaseTableName(SessionID, Name);
}

void TMdbLocalSession::ClearCache() {
  if (FDatabaseData) FDatabaseData->ClearCache();
}

String TMdbLocalSession::GetTableComment(const String& TableName) {
  return FDatabaseData ? FDatabaseData->GetTableComment(TableName) : String();
}

void TMdbLocalSession::SetTableComment(const String& TableName, const String& Comment) {
  if (!FDatabaseData) RaiseNotBound(11969);
  FDatabaseData->SetTableComment(TableName, Comment);
}

void TMdbLocalSession::CreateStoredFunction(const String& SQLScript) {
  // Every stored-function call below needs a bound database, and each raises with its own code
  // when there is none.
  if (!FDatabaseData) RaiseNotBound(12000);
  FDatabaseData->CreateStoredFunction(this, SQLScript);
}

void TMdbLocalSession::CreateStoredFunction(TMdbStoredFunction* StoredFunction, const String& SQLScript) {
  if (!FDatabaseData) RaiseNotBound(12104);
  FDatabaseData->CreateStoredFunction(StoredFunction, SQLScript);
}

void TMdbLocalSession::ParseStoredFunction(TMdbLexer* Lexer, TToken* Token, TMdbStoredFunction*& StoredFunction, String& SQLScript) {
  // The outputs are cleared before the binding check, so a caller sees empty values even when the
  // call raises.
  SQLScript.clear();
  StoredFunction = nullptr;
  if (!FDatabaseData) RaiseNotBound(12108);
  FDatabaseData->ParseStoredFunction(this, Lexer, Token, StoredFunction, SQLScript);
}

void TMdbLocalSession::DropStoredFunction(const String& FunctionName) {
  if (!FDatabaseData) RaiseNotBound(12001);
  FDatabaseData->DropStoredFunction(this, FunctionName);
}

void TMdbLocalSession::AlterStoredFunction(const String& FunctionName, const String& NewSQLScript) {
  if (!FDatabaseData) RaiseNotBound(12209);
  FDatabaseData->AlterStoredFunction(this, FunctionName, NewSQLScript);
}

void TMdbLocalSession::AlterStoredFunctionRename(const String& FunctionName, const String& NewFunctionName) {
  if (!FDatabaseData) RaiseNotBound(12223);
  FDatabaseData->AlterStoredFunctionRename(this, FunctionName, NewFunctionName);
}

bool TMdbLocalSession::ExecuteStoredFunction(const String& FunctionName, TMdbVariant* ResultValue,
                                             TMdbSQLParams* Params) {
  if (!FDatabaseData) RaiseNotBound(12002);
  return FDatabaseData->ExecuteStoredFunction(this, FunctionName, ResultValue, Params);
}

String TMdbLocalSession::FindStoredFunction(const String& FunctionName) {
  if (!FDatabaseData) RaiseNotBound(12003);
  return FDatabaseData->FindStoredFunction(FunctionName);
}

TMdbStoredFunction* TMdbLocalSession::GetStoredFunctionByName(const String& FunctionName) {
  if (!FDatabaseData) RaiseNotBound(12475);
  return FDatabaseData->GetStoredFunctionByName(FunctionName, this);
}

TMdbStoredFunction* TMdbLocalSession::ParseStoredFunctionParams(TMdbLexer* Lexer, TMdbStoredFunction* ParentFunction, TToken* Token,
                                                     TMdbExpressions*& Params) {
  Params = nullptr;
  if (!FDatabaseData) RaiseNotBound(12090);
  return FDatabaseData->ParseStoredFunctionParams(this, Lexer, ParentFunction, Token, Params);
}

void TMdbLocalSession::GetStoredFunctions(TStrings* FunctionNames, TStrings* FunctionSQLScripts,
                                          bool SortNamesByAlphabet) {
  if (!FDatabaseData) RaiseNotBound(12004);
  FDatabaseData->GetStoredFunctions(FunctionNames, FunctionSQLScripts, SortNamesByAlphabet);
}

void TMdbLocalSession::GetStoredFunctions(TMdbWideStringList* FunctionNames, TMdbWideStringList* FunctionSQLScripts,
                                          bool SortNamesByAlphabet) {
  if (!FDatabaseData) RaiseNotBound(12005);
  FDatabaseData->GetStoredFunctions(FunctionNames, FunctionSQLScripts, SortNamesByAlphabet);
}

void TMdbLocalSession::ExportStoredFunctionsToSQL(String& SQL) {
  if (!FDatabaseData) RaiseNotBound(12139);
  FDatabaseData->ExportStoredFunctionsToSQL(SQL);
}

// ---- views -------------------------------------------------------------------------------------------

void TMdbLocalSession::CreateView(const String& ViewName, const String& SelectStatement, TMdbWideStringList* Columns,
                                  bool bWithCheckOption, const String& Comment) {
  if (!FDatabaseData) RaiseNotBound(12565);
  // The query is planned to learn the tables it reads and the columns it gives (PlanOnly: its result
  // holds no row); its result cursor goes with the processor.
  TMdbObjectNameArray Tables, ColumnNames;
  {
    const TMdbPlanOnlyScope PlanOnly(*this);
    TMdbWideStringList TableNames;
    std::unique_ptr<TMdbInstalledSQLProcessor> P = InternalCreateSQLProcessor(SelectStatement);
    TMdbCursor* Result = P->OpenQuery(&TableNames);
    // A view must read at least one table; a query that names none is refused before anything is
    // stored.
    if (TableNames.Count() == 0) throw EMdbException(EMdbNoTablesReturned, {ViewName, SelectStatement});
    const std::int32_t Wanted = Columns ? Columns->Count() : 0;
    const std::int32_t Visible = Result ? Result->VisibleFieldDefs().Count() : 0;
    // More result columns than names is allowed, fewer is not. Example: names (A, B) over a result
    // of 3 visible fields passes, and ColumnNames holds A and B; 3 names over 2 fields raises
    // EMdbInvalidColumnsCount.
    if (Columns && Visible < Wanted)
      throw EMdbException(EMdbInvalidColumnsCount, {ViewName, Wanted, Visible, SelectStatement});
    for (std::int32_t i = 0; i < TableNames.Count(); ++i) Tables.Add(TableNames.Strings(i));
    for (std::int32_t i = 0; i < Wanted; ++i) ColumnNames.Add(Columns->Strings(i));
  }
  // Runs after the block, so the planning processor and its result cursor are gone before the view
  // is stored.
  FDatabaseData->CreateView(
      this, ViewName,
      std::make_unique<TMdbViewDef>(ViewName, SelectStatement, &Tables, &ColumnNames, bWithCheckOption, Comment));
}

void TMdbLocalSession::DropView(const String& ViewName, bool bCascade) {
  if (!FDatabaseData) RaiseNotBound(12566);
  FDatabaseData->DropView(this, ViewName, bCascade);
}

std::unique_ptr<TMdbViewDef> TMdbLocalSession::FindView(const String& ViewName) {
  return FDatabaseData ? FDatabaseData->FindView(this, ViewName) : nullptr;
}

std::unique_ptr<TMdbInstalledSQLProcessor> TMdbLocalSession::InternalCreateSQLProcessor(const String& SQLStatement) {
  // An empty statement is refused before a processor is made.
  if (SQLStatement.empty()) throw ERangeError(msg::SRangeError);
  std::unique_ptr<TMdbInstalledSQLProcessor> P = MdbCreateLocalSQLProcessor(nullptr, CaseInsensitive);
  SetDatabaseParams(P->FDefaultDatabaseParams);
  // A live result is requested; CreateCursor relies on it to show the table itself through the
  // view's WHERE.
  P->FRequestLive = true;
  P->FInMemory = InMemory;
  P->PrepareStatement(SQLStatement);
  return P;
}

// The cursor is named and tied to the session but not opened.
std::unique_ptr<TMdbLocalCursor> TMdbLocalSession::CreateLocalCursor(const String& TableName) {
  auto C = std::make_unique<TMdbLocalCursor>();
  C->FTableName = TableName;
  C->SetSession(this);
  return C;
}

namespace {

// Makes C tell the view it stands for: its name, column names, SELECT text, check option and comment.
void DescribeView(TMdbCursor& C, const TMdbViewDef& View) {
  C.SetComment(View.Comment);
  std::vector<String> Columns;
  // A view without column names gives an empty list.
  const std::int32_t n = View.ColumnNames ? View.ColumnNames->Count() : 0;
  Columns.reserve(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) Columns.push_back(View.ColumnNames->GetString(i));
  C.SetView(View.Name(), std::move(Columns), View.SelectStatement, View.WithCheckOption);
}

}  // namespace

std::unique_ptr<TMdbCursor> TMdbLocalSession::CreateViewDefinitionCursor(const String& Name, const TMdbViewDef& View) {
  std::unique_ptr<TMdbCursor> C = CreateLocalCursor(Name);
  DescribeView(*C, View);
  return C;
}

std::unique_ptr<TMdbCursor> TMdbLocalSession::CreateCursor(const String& TableName, bool bOpenView) {
  std::unique_ptr<TMdbViewDef> View = bOpenView ? FindView(TableName) : nullptr;
  // With bOpenView false, or no view of that name, the name is opened as a plain table cursor.
  if (!View) return CreateLocalCursor(TableName);
  std::unique_ptr<TMdbInstalledSQLProcessor> P = InternalCreateSQLProcessor(View->SelectStatement);
  TMdbCursor* Result = P->OpenQuery(nullptr);
  if (Result == nullptr) throw EMdbException(EMdbNoCursorReturned, {View->Name(), View->SelectStatement});
  // The processor lets go of its result cursor, which is ours from here on.
  P->ResetRootAOCursorInResultDataset();
  std::unique_ptr<TMdbCursor> C(Result);
  // A live result is the table seen through the view's WHERE: the condition stays with the cursor
  // whatever filter a query over the view sets on it.
  C->AddViewFilterFromSQLFilter();
  DescribeView(*C, *View);
  const std::vector<String>& Columns = C->ViewColumnNames();
  // Visible fields are renamed by position. Example: view columns (A, B) over result fields (X, Y,
  // Z) give A, B, Z.
  for (std::size_t i = 0; i < Columns.size(); ++i) C->SetVisibleFieldName(static_cast<std::int32_t>(i), Columns[i]);
  // The cursor answers to the name it was asked for, not to the name of the table under the view.
  C->FTableName = TableName;
  // A live result is listed by its table already, where other sessions' closes read its session.
  auto* Live = dynamic_cast<TMdbLocalCursor*>(C.get());
  if (Live != nullptr && Live->TableData() != nullptr) Live->TableData()->SetCursorSession(Live, this);
  else C->SetSession(this);
  return C;
}
