#include "engines/mdb/query/MdbSQLProcessor.h"

#include <vector>

#include "engines/mdb/components/MdbQuery.h"
#include "engines/mdb/query/MdbExprSubQuery.h"
#include "engines/mdb/query/MdbParseNesting.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/query/MdbSQLUnion.h"
#include "engines/mdb/query/MdbStoredFunction.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbTableLockManager.h"

namespace mdbsql {

namespace {

// An engine error a dataset reported in its own words (a refused post, edit or delete): it reaches
// the client with the engine's native code, as every other statement error does.
class EMdbStatementRefused : public EMdbException {
 public:
  explicit EMdbStatementRefused(const EMdbDataSetError& E) : EMdbException(E.NativeError, E.Message(), TWholeMessage{}) {}
};

// Runs one statement of a script: every wait it makes, from its plan to its last row (for its tables'
// locks and holds, their handles, another session's claim or hold of a table, the records other
// sessions edit, a commit's locks), inside a transaction or not, ends with the others within the
// longest lock wait of what they wait for, however they fall. A statement that waits for what a
// session keeps while that session waits for it is then refused within one lock wait, not after one
// for each table, view or sub-query it meets in turn.
template <class F>
void AsOneStatement(F&& Run) {
  const TMdbLockWaitsTogether Together;
  Run();
}

// The tables and views a plan reads: its leaves' (a derived table's through its own statement), and
// those the sub-queries of its expressions read (the nested ones are among the plan's nodes too). A view
// is dropped with what it reads by these names: one reading a view in a sub-query of its WHERE reads it
// as much as one over it.
void PlanTableNames(TMdbAO& Root, TMdbBaseSession* Session, TMdbWideStringList* TableNames) {
  Root.GetTableNames(Session, TableNames);
  std::vector<TMdbExprNode*> Nodes;
  Root.CollectParamNodes(Nodes);
  for (TMdbExprNode* N : Nodes)
    if (auto* Q = N->FIsParameter ? nullptr : dynamic_cast<TMdbExprNodeSubQuery*>(N);
        Q != nullptr && Q->Query() != nullptr && Q->Query()->RootAO)
      Q->Query()->RootAO->GetTableNames(Session, TableNames);
}

}  // namespace

TMdbLocalSQLProcessor::TMdbLocalSQLProcessor(TObject* Query, bool CaseIns) : TMdbInstalledSQLProcessor(Query) {
  FCaseInsensitive = CaseIns;
  RefreshDatabaseParams();
}

TMdbLocalSQLProcessor::TMdbLocalSQLProcessor(const TMdbSQLDatabaseParams& Settings, TMdbLocalNames* StoredFunction)
    : TMdbInstalledSQLProcessor(nullptr), LStoredFunction(StoredFunction) {
  FDefaultDatabaseParams = Settings;
  FCaseInsensitive = Settings.CaseInsensitive;
}

TMdbLocalSQLProcessor::~TMdbLocalSQLProcessor() {
  DropStatements();
  WipeAnsiString(FDefaultDatabaseParams.DatabaseName, false);
  WipeAnsiString(FDefaultDatabaseParams.SessionName, false);
}

void TMdbLocalSQLProcessor::RefreshDatabaseParams() {
  if (FCastFrom != FMdbQuery) {
    FCastFrom = FMdbQuery;
    FCastQuery = dynamic_cast<TMdbQuery*>(FMdbQuery);
  }
  TMdbQuery* Q = FCastQuery;
  if (Q == nullptr) return;
  // The query's engine session exists only while it holds its database: taken at each parse.
  TMdbSQLDatabaseParams& P = FDefaultDatabaseParams;
  P.Session = Q->Database() != nullptr ? Q->GetBaseSession() : nullptr;
  P.ParamsSet = true;
  P.InMemory = Q->InMemory();
  P.DatabaseName = Q->DatabaseName();
  P.SessionName = Q->SessionName();
  P.Params = &Q->Params();
  P.RequestLive = Q->RequestLive();
  P.CaseInsensitive = Q->CaseInsensitive();
}

void TMdbLocalSQLProcessor::DropStatements() {
  FQuery.reset();
  FQueryList.clear();
}

std::unique_ptr<TMdbSQLCommand> TMdbLocalSQLProcessor::ParseSQLCommand(TMdbLexer* Lexer, TToken& Token) {
  FDefaultDatabaseParams.CaseInsensitive = FCaseInsensitive || FDefaultDatabaseParams.CaseInsensitive;
  return ParseStatement(Lexer, Token, FDefaultDatabaseParams, LStoredFunction, FElseMayFollow);
}

void TMdbLocalSQLProcessor::TakeResult(TMdbSQLCommand* Command, TMdbWideStringList* TableNames) {
  FRowsAffected += Command->RowsAffected;
  FCursor = Command->GetResultCursor();
  if (FCursor != nullptr) FCursor->InternalFirst();
  if (TableNames != nullptr)
    if (TMdbAO* Root = Command->PlanRoot()) PlanTableNames(*Root, FDefaultDatabaseParams.Session, TableNames);
}

TMdbCursor* TMdbLocalSQLProcessor::OpenQuery(TMdbWideStringList* TableNames) {
  // Kept statements left their tables parked; when DDL closed one since, the script is made again
  // from its text, before new values could reach plans over tables that are gone.
  bool Stale = false;
  for (auto& Q : FQueryList) Stale = !Q->UnparkTables() || Stale;
  if (Stale) DropStatements();
  // New values reach the kept statements here (UpdateParams), which then tell whether they still
  // stand for them.
  FStatementsStand = true;
  TMdbInstalledSQLProcessor::OpenQuery(TableNames);
  if (!FStatementsStand) DropStatements();
  FCursor = nullptr;
  const bool HasParams = FSQLParams && FSQLParams->Count() > 0;
  // Without parameters nothing is kept: a second opening runs the script from its text again.
  const bool Parse = !HasParams || FQueryList.empty();
  // Kept statements took the settings when they were parsed and nothing reads them at a re-run.
  if (Parse) RefreshDatabaseParams();
  try {
    if (Parse) {
      DropStatements();
      if (HasParams) NoteValueTypes();
      TMdbLexer Lexer(FSQLText, FSQLParams.get());
      Lexer.StartSaveScript();
      while (Lexer.GetNextCommand()) {
        FQuery.reset();
        TToken Token;
        if (!Lexer.GetCurrentToken(Token)) throw EMdbException(EExprBlankCommand30146);
        FQuery = ParseSQLCommand(&Lexer, Token);
        Lexer.StopSaveScript(false);
        Lexer.StartSaveScript();
        AsOneStatement([&] { FQuery->ExecCommand(false, FRequestLive, FReadOnly); });
        TakeResult(FQuery.get(), TableNames);
        if (HasParams) FQueryList.push_back(std::move(FQuery));
      }
      FNeverOpened = false;
    } else {
      FRowsAffected = 0;
      for (auto& Q : FQueryList) {
        AsOneStatement([&] { Q->ExecCommand(true, FRequestLive, FReadOnly); });
        TakeResult(Q.get(), TableNames);
      }
    }
  } catch (...) {
    FCursor = nullptr;
    // The next opening parses the script again.
    DropStatements();
    try {
      throw;
    } catch (const EMdbDataSetError& E) {
      throw EMdbStatementRefused(E);
    }
  }
  // A kept statement of one command: its copied result's table, by number.
  if (const TMdbAO* Root = FQueryList.size() == 1 ? ResultAO() : nullptr;
      Root != nullptr && !Root->IsLive() && FCursor != nullptr && FCursor == Root->ResultCursor())
    FResultTableNo = Root->ResultTableNo();
  for (auto& Q : FQueryList) Q->ParkTables(false);
  return FCursor;
}

void TMdbLocalSQLProcessor::CloseResult() {
  for (auto& Q : FQueryList) Q->ParkTables(true);
}

void TMdbLocalSQLProcessor::UpdateParams() {
  // The statements were parsed and planned on their values' types, NULLs included (the type pass
  // meets a NULL as it meets a NULL literal), and on the widths of the texts something was sized by:
  // values that differ in any of these make them again (OpenQuery), for the run to answer as the
  // same text run fresh with these values. Values that differ in nothing else are only handed on.
  FStatementsStand = FStatementsStand && ValuesOfNotedTypes();
  for (auto& Q : FQueryList) {
    if (!FStatementsStand) break;
    FStatementsStand = Q->UpdateParams(FSQLParams.get());
  }
  TMdbInstalledSQLProcessor::UpdateParams();
}

TMdbBaseFieldType TMdbLocalSQLProcessor::ValueType(std::int32_t i) const {
  // A NULL's type too: a NULL parameter has none, an empty text is a NULL text, which "+" joins as
  // text and a COALESCE or a set operation takes the type of.
  return FSQLParams->GetValue(i)->DataType();
}

bool TMdbLocalSQLProcessor::ValuesOfNotedTypes() const {
  if (FNotedTypes.size() != static_cast<std::size_t>(FSQLParams->Count())) return false;
  for (std::int32_t i = 0; i < FSQLParams->Count(); ++i)
    if (ValueType(i) != FNotedTypes[static_cast<std::size_t>(i)]) return false;
  return true;
}

void TMdbLocalSQLProcessor::NoteValueTypes() {
  FNotedTypes.resize(static_cast<std::size_t>(FSQLParams->Count()));
  for (std::int32_t i = 0; i < FSQLParams->Count(); ++i) FNotedTypes[static_cast<std::size_t>(i)] = ValueType(i);
}

TMdbAO* TMdbLocalSQLProcessor::ResultAO() const {
  TMdbSQLCommand* Q = FQuery ? FQuery.get() : FQueryList.empty() ? nullptr : FQueryList.back().get();
  return Q != nullptr ? Q->PlanRoot() : nullptr;
}

void TMdbLocalSQLProcessor::ResetRootAOCursorInResultDataset() {
  if (TMdbAO* AO = ResultAO()) AO->ResetRootAOCursorInResultDataset();
}

void TMdbLocalSQLProcessor::GetTableNames(TMdbBaseSession* Session, TMdbWideStringList* TableNames) {
  if (TMdbAO* AO = ResultAO()) PlanTableNames(*AO, Session, TableNames);
}

}  // namespace mdbsql

void MdbInstallSQLProcessor() {
  SetMdbSQLProcessorFactory([](TObject* Query, bool CaseIns) -> std::unique_ptr<TMdbInstalledSQLProcessor> {
    return std::make_unique<mdbsql::TMdbLocalSQLProcessor>(Query, CaseIns);
  });
  // Databases made from now on parse and run their stored functions.
  SetMdbStoredFunctionManagerFactory([](TMdbDatabaseData* Db) -> std::unique_ptr<TMdbStoredFunctionsManager> {
    return std::make_unique<mdbsql::TMdbStoredFunctionManager>(Db);
  });
}

void MdbRemoveSQLProcessor() {
  SetMdbSQLProcessorFactory(nullptr);
  SetMdbStoredFunctionManagerFactory(nullptr);
}
