#include "engines/mdb/query/MdbSQLProcessor.h"

#include "engines/mdb/components/MdbQuery.h"
#include "engines/mdb/query/MdbParseNesting.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/query/MdbSQLAdmin.h"
#include "engines/mdb/query/MdbSQLDataChange.h"
#include "engines/mdb/query/MdbSQLDDLTable.h"
#include "engines/mdb/query/MdbSQLProcedural.h"
#include "engines/mdb/query/MdbSQLStoredFunctionStatements.h"
#include "engines/mdb/query/MdbSQLUnion.h"
#include "engines/mdb/query/MdbSQLViews.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbUtils.h"

namespace mdbsql {

namespace {

}  // namespace

TMdbLocalSQLProcessor::TMdbLocalSQLProcessor(TObject* Query, bool CaseIns) : ::TMdbLocalSQLProcessor(Query) {
  FCaseInsensitive = CaseIns;
  RefreshDatabaseParams();
}

TMdbLocalSQLProcessor::TMdbLocalSQLProcessor(const TMdbSQLDatabaseParams& Settings, TObject* StoredFunction)
    : ::TMdbLocalSQLProcessor(nullptr), LStoredFunction(StoredFunction) {
  FDefaultDatabaseParams = Settings;
  FCaseInsensitive = Settings.CaseInsensitive;
}

TMdbLocalSQLProcessor::~TMdbLocalSQLProcessor() {
  ClearQueries();
  WipeAnsiString(FDefaultDatabaseParams.DatabaseName, false);
  WipeAnsiString(FDefaultDatabaseParams.SessionName, false);
}

void TMdbLocalSQLProcessor::RefreshDatabaseParams() {
  auto* Q = dynamic_cast<TMdbQuery*>(FMdbQuery);
  if (Q == nullptr) return;
  // The query's engine session exists only while it holds its database; the statements read it at
  // each run.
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

void TMdbLocalSQLProcessor::ClearQueries() {
  FQuery.reset();
  FQueryList.clear();
}

std::unique_ptr<TMdbSQLCommand> TMdbLocalSQLProcessor::ParseSQLCommand(TMdbLexer* Lexer, TToken& Token) {
  // An IF's branch is parsed from here again.
  const TMdbNestingLevel Level;
  FDefaultDatabaseParams.CaseInsensitive = FCaseInsensitive || FDefaultDatabaseParams.CaseInsensitive;
  const TMdbSQLDatabaseParams& P = FDefaultDatabaseParams;
  // A procedural statement checks that it used up its command (an IF's branch may end at ELSE).
  const auto Procedural = [&](std::unique_ptr<TMdbSQLCommand> S) {
    ExpectCommandEnd(Lexer, FElseMayFollow);
    return S;
  };
  if (Token.TokenType != tktReservedWord || Token.ReservedWord == rwRESULT) {
    TToken Look;
    if (Lexer->LookNextToken(Look) && Look.TokenType == tktAssign)
      return Procedural(std::make_unique<TMdbSQLAssign>(Lexer, P, LStoredFunction));
    if (Token.TokenType == tktLeftParenthesis) return std::make_unique<TMdbSQLUnion>(Lexer, P, LStoredFunction);
    RaiseTokenError(30154, SSQLTokenExpected, Token);
  }
  // The words that need a second word: the codes for a wrong one and for none.
  const auto Second = [&](int WrongCode, int EndCode, std::initializer_list<TReservedWord> Words) -> TReservedWord {
    TToken Last = Token;
    if (!Lexer->GetNextToken(Token)) throw EMdbException(EndCode, SExprUnexpectedEnd, {Last.LineNum, Last.ColumnNum});
    for (TReservedWord W : Words)
      if (IsReservedWord(Token, W)) return W;
    RaiseTokenError(WrongCode, SSQLObjectTypeExpected, Token);
  };
  switch (Token.ReservedWord) {
    case rwSELECT:
    case rwGET:
      return std::make_unique<TMdbSQLUnion>(Lexer, P, LStoredFunction);
    case rwINSERT:
      return std::make_unique<TMdbSQLInsert>(Lexer, P, LStoredFunction);
    case rwUPDATE:
      return std::make_unique<TMdbSQLUpdate>(Lexer, P, LStoredFunction);
    case rwDELETE:
      return std::make_unique<TMdbSQLDelete>(Lexer, P, LStoredFunction);
    case rwBEGIN: return Procedural(std::make_unique<TMdbRSQLBeginEndCommandsBlock>(Lexer, P, LStoredFunction));
    case rwIF: return Procedural(std::make_unique<TMdbSQLIfThenElse>(Lexer, P, LStoredFunction));
    case rwSTART: return std::make_unique<TMdbStartTransaction>(Lexer, P, LStoredFunction);
    case rwCOMMIT: return std::make_unique<TMdbCommit>(Lexer, P, LStoredFunction);
    case rwROLLBACK: return std::make_unique<TMdbRollback>(Lexer, P, LStoredFunction);
    case rwCREATE: {
      const TReservedWord W =
          Second(30147, 30148, {rwFUNCTION, rwPROCEDURE, rwTABLE, rwUNIQUE, rwINDEX, rwVIEW, rwDATABASE});
      if (W == rwTABLE) return std::make_unique<TMdbDDLCreateTable>(Lexer, P, LStoredFunction);
      if (W == rwUNIQUE || W == rwINDEX) return std::make_unique<TMdbDDLCreateIndex>(Lexer, P, LStoredFunction);
      if (W == rwDATABASE) return std::make_unique<TMdbCreateDatabase>(Lexer, P, LStoredFunction);
      if (W == rwVIEW) return std::make_unique<TMdbDDLCreateView>(Lexer, P, LStoredFunction);
      if (W == rwFUNCTION || W == rwPROCEDURE) return std::make_unique<TMdbCreateStoredFunction>(Lexer, P, LStoredFunction);
      RaiseSQLNotAvailable(u"CREATE " + Token.Text);
    }
    case rwDROP: {
      const TReservedWord W = Second(30149, 30150, {rwFUNCTION, rwPROCEDURE, rwTABLE, rwVIEW, rwINDEX, rwDATABASE});
      if (W == rwTABLE) return std::make_unique<TMdbDDLDropTable>(Lexer, P, LStoredFunction);
      if (W == rwINDEX) return std::make_unique<TMdbDDLDropIndex>(Lexer, P, LStoredFunction);
      if (W == rwDATABASE) return std::make_unique<TMdbDropDatabase>(Lexer, P, LStoredFunction);
      if (W == rwVIEW) return std::make_unique<TMdbDDLDropView>(Lexer, P, LStoredFunction);
      if (W == rwFUNCTION || W == rwPROCEDURE) return std::make_unique<TMdbDropStoredFunction>(Lexer, P, LStoredFunction);
      RaiseSQLNotAvailable(u"DROP " + Token.Text);
    }
    case rwALTER: {
      const TReservedWord W = Second(30151, 30152, {rwFUNCTION, rwPROCEDURE, rwTABLE});
      if (W == rwFUNCTION || W == rwPROCEDURE) return std::make_unique<TMdbAlterStoredFunction>(Lexer, P, LStoredFunction);
      if (W == rwTABLE) return std::make_unique<TMdbDDLAlterTable>(Lexer, P, LStoredFunction);
      RaiseSQLNotAvailable(u"ALTER " + Token.Text);
    }
    case rwEXECUTE:
      Second(12176, 12177, {rwFUNCTION, rwPROCEDURE});
      return std::make_unique<TMdbExecuteStoredFunction>(Lexer, P, LStoredFunction);
    case rwEMPTY:
      Second(12459, 12460, {rwTABLE});
      return std::make_unique<TMdbDDLEmptyTable>(Lexer, P, LStoredFunction);
    case rwRENAME: {
      TToken Last = Token;
      if (!Lexer->LookNextToken(Token)) throw EMdbException(30353, SExprUnexpectedEnd, {Last.LineNum, Last.ColumnNum});
      // TABLE is optional; the statement starts reading after it.
      if (IsReservedWord(Token, rwTABLE)) Lexer->GetNextToken(Token);
      return std::make_unique<TMdbDDLRenameTable>(Lexer, P, LStoredFunction);
    }
    default:
      RaiseTokenError(30153, SSQLTokenExpected, Token);
  }
}

void TMdbLocalSQLProcessor::TakeResult(TMdbSQLCommand* Command, TMdbWideStringList* TableNames) {
  FRowsAffected += Command->RowsAffected;
  FCursor = Command->GetResultCursor();
  if (FCursor != nullptr) FCursor->InternalFirst();
  if (TableNames != nullptr)
    if (auto* C = dynamic_cast<TMdbSQLCursorCommand*>(Command); C && C->RootAO)
      C->RootAO->GetTableNames(FDefaultDatabaseParams.Session, TableNames);
}

TMdbCursor* TMdbLocalSQLProcessor::OpenQuery(TMdbWideStringList* TableNames) {
  // Kept statements left their tables parked; when DDL closed one since, the script is made again
  // from its text, before new values could reach plans over tables that are gone.
  bool Stale = false;
  for (auto& Q : FQueryList) Stale = !Q->UnparkTables() || Stale;
  if (Stale) {
    ClearQueries();
    FNeverOpened = true;
  }
  ::TMdbLocalSQLProcessor::OpenQuery(TableNames);
  FCursor = nullptr;
  RefreshDatabaseParams();
  const bool HasParams = FSQLParams && FSQLParams->Count() > 0;
  try {
    if (FNeverOpened || !HasParams) {
      // Without parameters nothing is kept: a second opening runs the script from its text again.
      ClearQueries();
      TMdbLexer Lexer(FSQLText, FSQLParams.get());
      Lexer.StartSaveScript();
      while (Lexer.GetNextCommand()) {
        FQuery.reset();
        TToken Token;
        if (!Lexer.GetCurrentToken(Token)) throw EMdbException(30146, SExprBlankCommand);
        FQuery = ParseSQLCommand(&Lexer, Token);
        Lexer.StopSaveScript(false);
        Lexer.StartSaveScript();
        FQuery->ExecSQL(true, FRequestLive, FReadOnly);
        TakeResult(FQuery.get(), TableNames);
        if (HasParams) FQueryList.push_back(std::move(FQuery));
      }
      FNeverOpened = false;
    } else {
      FRowsAffected = 0;
      for (auto& Q : FQueryList) {
        Q->ReExecSQL(FRequestLive, FReadOnly);
        TakeResult(Q.get(), TableNames);
      }
    }
  } catch (...) {
    FCursor = nullptr;
    ClearQueries();
    FNeverOpened = true;
    throw;
  }
  for (auto& Q : FQueryList) Q->ParkTables();
  return FCursor;
}

void TMdbLocalSQLProcessor::UpdateParams() {
  for (auto& Q : FQueryList) Q->UpdateParams(FSQLParams.get());
  ::TMdbLocalSQLProcessor::UpdateParams();
}

TMdbAO* TMdbLocalSQLProcessor::ResultAO() const {
  TMdbSQLCommand* Q = FQuery ? FQuery.get() : FQueryList.empty() ? nullptr : FQueryList.back().get();
  auto* C = dynamic_cast<TMdbSQLCursorCommand*>(Q);
  return C != nullptr ? C->RootAO.get() : nullptr;
}

void TMdbLocalSQLProcessor::ResetRootAOCursorInResultDataset() {
  if (TMdbAO* AO = ResultAO()) AO->ResetRootAOCursorInResultDataset();
}

void TMdbLocalSQLProcessor::GetTableNames(TMdbBaseSession* Session, TMdbWideStringList* TableNames) {
  if (TMdbAO* AO = ResultAO()) AO->GetTableNames(Session, TableNames);
}

}  // namespace mdbsql

void MdbInstallSQLProcessor() {
  SetMdbSQLProcessorFactory([](TObject* Query, bool CaseIns) -> std::unique_ptr<::TMdbLocalSQLProcessor> {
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
