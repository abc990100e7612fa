#include "engines/mdb/query/MdbSQLCommand.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <utility>

#include "engines/mdb/components/MdbDataSet.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/query/MdbExprSubQuery.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/query/MdbRelationalAlgebra.h"
#include "engines/mdb/query/MdbSQLUnion.h"
#include "engines/mdb/query/MdbStoredFunction.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbAdvancedTableData.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbMetaDefs.h"
#include "engines/mdb/storage/MdbQueryServices.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "engines/mdb/storage/MdbTransaction.h"
#include "platform/rtl/SysUtils.h"

void RaiseSQLNotAvailable(const String& What) {
  throw EMdbException(kMdbQueryNotAvailableCode, u"Error - %s is not available: the SQL processor does not run it yet",
                      {What});
}

namespace mdbsql {

void RaiseTokenError(int Code, const char16_t* Message, const TToken& T) {
  throw EMdbException(Code, Message, {T.Text, T.LineNum, T.ColumnNum});
}

std::int32_t CountOfToken(const TToken& T) {
  Int64 V = 0;
  if (!TryStrToInt64(T.Text, V) || V > INT32_MAX) return INT32_MAX;
  return static_cast<std::int32_t>(V < 0 ? 0 : V);
}

// ==== TMdbSQLCommand =================================================================================

TMdbSQLCommand::TMdbSQLCommand(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction)
    : LLex(Lexer), LStoredFunction(aStoredFunction), FDatabaseParams(aDatabaseParams) {}

TMdbSQLCommand::~TMdbSQLCommand() {
  WipeAnsiString(FDatabaseParams.DatabaseName, false);
  WipeAnsiString(FDatabaseParams.SessionName, false);
}

void TMdbSQLCommand::ExecCommand(bool Again, bool RequestLive, bool& ReadOnly) {
  // A statement whose own run is whole still plans outside it: it runs whole here too when its
  // planning may change rows (the views and derived tables it reads), its own change inside this one.
  // Asked again when the routines changed since: a routine that changed nothing may now.
  TMdbBaseSession* S = FDatabaseParams.Session;
  if (const std::uint64_t Generation = RoutinesGeneration(S);
      FWholeCommand == TWholeCommand::Unknown || Generation != FWholeGeneration) {
    const TChanges May = RunsWholeItself() ? PlanMayChange(S) : MayChange(S);
    FWholeCommand = May == TChanges::Rows ? TWholeCommand::Yes : TWholeCommand::No;
    FWholeGeneration = Generation;
  }
  if (FWholeCommand == TWholeCommand::No) {
    if (Again) ReExecSQL(RequestLive, ReadOnly);
    else ExecSQL(true, RequestLive, ReadOnly);
    return;
  }
  RunInWholeChange(true, [&](std::optional<TMdbPlanRun>& Run) { ExecInWhole(Run, Again, RequestLive, ReadOnly); });
}

void TMdbSQLCommand::ExecInWhole(std::optional<TMdbPlanRun>& /*Run*/, bool Again, bool RequestLive, bool& ReadOnly) {
  if (Again) ReExecSQL(RequestLive, ReadOnly);
  else ExecSQL(true, RequestLive, ReadOnly);
}

TMdbSQLCommand::TChanges ExpressionMayChange(TMdbExpression* Expr, TMdbBaseSession* Session) {
  TMdbSQLCommand::TChanges Most = TMdbSQLCommand::TChanges::Nothing;
  if (Expr == nullptr) return Most;
  ForEachNode(Expr->Root(), [&](TMdbExprNode* N) {
    // A call's change of structure does not make its statement run statement by statement: the call
    // runs inside the statement's whole change, which refuses the change of structure and puts back
    // the rows the call changed before it.
    if (N->IsRoutineCall())
      Most = MostChanges(Most, std::min(RoutineMayChange(static_cast<const TMdbExprNodeStoredFunction*>(N)->FStoredFunctionName, Session),
                                        TMdbSQLCommand::TChanges::Rows));
    else if (auto* Q = dynamic_cast<TMdbExprNodeSubQuery*>(N); Q != nullptr && Q->Query() != nullptr)
      Most = MostChanges(Most, Q->Query()->MayChange(Session));
  });
  return Most;
}

TMdbSQLCommand::TChanges TMdbSQLCommand::ReadMayChange(TMdbBaseSession* Session, const AnsiString& Database,
                                                     bool InMemory, const String& Name) const {
  if (Session == nullptr) return TChanges::Nothing;
  // Names differing in more than the letter case of their ASCII letters name another (or may).
  const auto Other = [](const AnsiString& Named, const AnsiString& Own) {
    return !Named.empty() && !std::equal(Named.begin(), Named.end(), Own.begin(), Own.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  };
  if (Other(Database, GetDefaultDatabaseName()) || (InMemory && !GetDefaultInMemory()))
    return TChanges::Rows;
  const std::unique_ptr<TMdbViewDef> View = Session->FindView(Name);
  return View ? QueryTextMayChange(View->SelectStatement, Session) : TChanges::Nothing;
}

TMdbSQLCommand::TChanges TMdbSQLCommand::QueryTextMayChange(const String& Text, TMdbBaseSession* Session) const {
  try {
    TMdbLexer Lexer(Text);
    TToken Token;
    if (!Lexer.GetNextCommand() || !Lexer.GetCurrentToken(Token)) return TChanges::Nothing;
    // Parsed in the session asking, as its run would be: a routine's parsed body may be asked by a
    // session other than the one that parsed it, which may have gone.
    TMdbSQLDatabaseParams Settings = FDatabaseParams;
    if (Session != nullptr) {
      Settings.Session = Session;
      Settings.SessionName = Session->FSessionName;
      Settings.DatabaseName = Session->FDatabaseName;
    }
    const std::unique_ptr<TMdbSQLCommand> Query = ParseStatement(&Lexer, Token, Settings, nullptr);
    return Query ? Query->MayChange(Session) : TChanges::Nothing;
  } catch (const EMdbException&) {
    // A text that does not parse alone (its parameters are the statement's) is read as one that may.
    return TChanges::Rows;
  }
}

TMdbSQLCommand::TChanges ExpressionPlanMayChange(TMdbExpression* Expr, TMdbBaseSession* Session) {
  TMdbSQLCommand::TChanges Most = TMdbSQLCommand::TChanges::Nothing;
  if (Expr == nullptr) return Most;
  ForEachNode(Expr->Root(), [&](TMdbExprNode* N) {
    if (auto* Q = dynamic_cast<TMdbExprNodeSubQuery*>(N); Q != nullptr && Q->Query() != nullptr)
      Most = MostChanges(Most, Q->Query()->PlanMayChange(Session));
  });
  return Most;
}

void TMdbWrittenTables::Add(const String& Name) {
  if (Name.empty()) {
    Any = true;
    return;
  }
  if (!MayWrite(Name)) Names.push_back(Name);
}

void TMdbWrittenTables::AddAll(const TMdbWrittenTables& Other) {
  Any = Any || Other.Any;
  for (const String& N : Other.Names) Add(N);
}

bool TMdbWrittenTables::MayWrite(const String& Table) const {
  return std::any_of(Names.begin(), Names.end(), [&](const String& N) { return AnsiSameText(N, Table); });
}

void ExpressionNoteWrites(TMdbExpression* Expr, TMdbBaseSession* Session, TMdbWrittenTables& Written) {
  if (Expr == nullptr) return;
  ForEachNode(Expr->Root(), [&](TMdbExprNode* N) {
    if (N->IsRoutineCall())
      RoutineNoteWrites(static_cast<const TMdbExprNodeStoredFunction*>(N)->FStoredFunctionName, Session, Written);
    else if (auto* Q = dynamic_cast<TMdbExprNodeSubQuery*>(N); Q != nullptr && Q->Query() != nullptr)
      Q->Query()->NoteWrites(Session, Written);
  });
}

void TMdbSQLCommand::NoteTargetWrites(TMdbBaseSession* Session, TMdbWrittenTables& Written) const {
  // A view's rows are written to its tables, which its name does not tell; so are another database's.
  if (ReadMayChange(Session, DatabaseName, false, TableName) != TChanges::Nothing ||
      (Session != nullptr && Session->FindView(TableName) != nullptr))
    Written.Any = true;
  else
    Written.Add(TableName);
}

void TMdbSQLCommand::ReExecSQL(bool RequestLive, bool& ReadOnly) {
  FReopen = true;
  try {
    ExecSQL(true, RequestLive, ReadOnly);
  } catch (...) {
    FReopen = false;
    throw;
  }
  FReopen = false;
}

namespace {

// A fixed-size value of the type To holds already, or a one-byte text as long as To's, written into
// To's own block: a kept statement's values change from run to run and their types (and often their
// lengths) do not, and a new block per value and run costs the memory manager's lock twice. False for
// anything else.
bool AssignInPlace(TMdbVariant& To, const TMdbVariant& From) {
  if (From.IsNull() || To.IsNull() || To.DataType() != From.DataType()) return false;
  switch (From.DataType()) {
    case bftSignedInt32:
    case bftSignedInt64:
    case bftDouble:
    case bftDateTime:
      // The block is the value: of one type, one size.
      if (To.IsBlob() || To.IsDataLinked() || From.IsBlob() || To.DataSize() != From.DataSize()) return false;
      std::memcpy(To.PData(), From.PData(), static_cast<std::size_t>(From.DataSize()));
      return true;
    case bftChar:
    case bftVarchar:
      return !From.IsBlob() && From.DataSize() > 0 &&
             To.OverwriteText({reinterpret_cast<const char*>(From.PData()), static_cast<std::size_t>(From.DataSize())});
    default: return false;
  }
}

}  // namespace

bool SetParameterValue(TMdbExprNode* N, TMdbSQLParams* Params) {
  auto* C = static_cast<TMdbExprNodeConst*>(N);
  // Where the value was found the last time, unless the list changed since.
  std::int32_t i = C->FParamAt;
  if (i < 0 || i >= Params->Count() || Params->GetValue(i)->NameCRC() != N->FParamCRC)
    i = C->FParamAt = Params->FindByNameCRC(N->FParamCRC);
  if (i < 0) return true;
  const std::int32_t Width = C->FWidthRead ? C->ValueWidth() : 0;
  const TMdbSQLParam* P = Params->GetValue(i);
  if (!AssignInPlace(C->Value, *P)) {
    C->SetDataValue(P, true);
    if (C->Value.IsStringDataType()) C->Value.ConvertWideStringToAnsiStringIfNotUnicode();
  }
  return !C->FWidthRead || C->ValueWidth() == Width;
}

namespace {

// The one walk of an expression for what parameter values reach: OnNode with each parameter node,
// OnSubQuery with the statement of each sub-query.
template <class FNode, class FSubQuery>
void ForEachParameterSite(TMdbExpression* Expr, FNode&& OnNode, FSubQuery&& OnSubQuery) {
  if (Expr == nullptr) return;
  ForEachNode(Expr->Root(), [&](TMdbExprNode* N) {
    if (N->FIsParameter) return OnNode(N);
    if (auto* Sub = dynamic_cast<TMdbExprNodeSubQuery*>(N); Sub != nullptr && Sub->Query() != nullptr)
      OnSubQuery(Sub->Query());
  });
}

}  // namespace

void CollectParameterSites(TMdbExpression* Expr, TMdbParameterSites& Sites, bool SubQueriesOnly) {
  ForEachParameterSite(
      Expr, [&](TMdbExprNode* N) { if (!SubQueriesOnly) Sites.Nodes.push_back(N); },
      [&](TMdbSQLUnion* Q) { Sites.SubQueries.push_back(Q); });
}

bool BindParameterValues(const TMdbParameterSites& Sites, TMdbSQLParams* Params) {
  if (Params == nullptr) return true;
  bool Stands = true;
  for (TMdbExprNode* N : Sites.Nodes) Stands = SetParameterValue(N, Params) && Stands;
  for (TMdbSQLUnion* Q : Sites.SubQueries) Stands = Q->RefreshParsedValues(Params) && Stands;
  return Stands;
}

void BindToSession(TMdbSQLDatabaseParams& Settings, const TMdbSQLDatabaseParams& Owner) {
  if (Owner.Session == nullptr || &Settings == &Owner) return;
  Settings.Session = Owner.Session;
  Settings.SessionName = Owner.SessionName;
  Settings.DatabaseName = Owner.DatabaseName;
}

void RebindExpression(TMdbExpression* Expr, const TMdbSQLDatabaseParams& Owner, TMdbSQLParams* Params) {
  if (Expr == nullptr) return;
  TMdbBaseSession* Session = Owner.Session;
  Expr->LSession = Session;
  Expr->LParams = Params;
  if (Session != nullptr) {
    Expr->FSessionName = Owner.SessionName;
    Expr->FDatabaseName = Owner.DatabaseName;
  }
  if (Params == nullptr && Session == nullptr) return;
  ForEachParameterSite(
      Expr, [&](TMdbExprNode* N) { if (Params != nullptr) SetParameterValue(N, Params); },
      [&](TMdbSQLUnion* Q) {
        // A sub-query is a statement of its own: it reads the same run list (a routine's locals) and
        // runs in the same session as the expression around it, under that session's names, not
        // those of the statement it was copied from (whose session may have closed since).
        if (Params != nullptr) Q->LParams = Params;
        BindToSession(Q->FDatabaseParams, Owner);
        Q->UpdateExpressionParams();
      });
}

bool UnprepareSubQueries(TMdbExpression* Expr) {
  bool Any = false;
  if (Expr == nullptr) return Any;
  ForEachNode(Expr->Root(), [&](TMdbExprNode* N) {
    if (auto* Q = dynamic_cast<TMdbExprNodeSubQuery*>(N); Q != nullptr && Q->Prepared()) {
      Q->Unprepare();
      Any = true;
    }
  });
  return Any;
}

bool TMdbSQLCommand::UpdateParams(TMdbSQLParams* SQLParams) {
  if (SQLParams == nullptr) return true;
  bool Stands = true;
  for (TMdbExprNode* N : LParamExprNodes)
    if (N->FIsParameter) Stands = SetParameterValue(N, SQLParams) && Stands;
  return RefreshParsedValues(SQLParams) && Stands;
}

bool TMdbSQLCommand::RefreshParsedValues(TMdbSQLParams* SQLParams) {
  if (!FParsedSitesListed) {
    FParsedSites = {};
    ListParsedSites(FParsedSites);
    FParsedSitesListed = true;
  }
  return BindParameterValues(FParsedSites, SQLParams);
}

void TMdbSQLCommand::Assign(const TMdbSQLCommand* Source) {
  if (Source == nullptr) throw EMdbException(EMdbNilPointer12184);
  if (std::string_view(Source->ClassName()) != ClassName())
    throw EMdbException(EMdbAssignInvalidSource12185,
                        {AnsiToString(ClassName()), AnsiToString(Source->ClassName())});
  FParsedSitesListed = false;
  IntoMemory = Source->IntoMemory;
  IntoDatabase = Source->IntoDatabase;
  IntoTable = Source->IntoTable;
  DatabaseName = Source->DatabaseName;
  TableName = Source->TableName;
}

std::unique_ptr<TMdbSQLCommand> TMdbSQLCommand::MakeCopy(TMdbBaseSession* aSession, TMdbSQLParams* LocalParams) const {
  std::unique_ptr<TMdbSQLCommand> Copy = CreateCopy();
  if (!Copy) return nullptr;
  Copy->LParams = LocalParams;
  if (aSession != nullptr) aSession->SetDatabaseParams(Copy->FDatabaseParams);
  else Copy->FDatabaseParams = FDatabaseParams;
  Copy->Assign(this);
  Copy->UpdateExpressionParams();
  return Copy;
}

bool TMdbSQLCommand::ReadCurrentToken() {
  FAtEnd = LLex == nullptr || !LLex->GetCurrentToken(Token);
  return !FAtEnd;
}

bool TMdbSQLCommand::ReadNextToken() {
  // The last token read stays in Token at the end, for the position of an end-of-command error.
  TToken T;
  FAtEnd = LLex == nullptr || !LLex->GetNextToken(T);
  if (!FAtEnd) Token = T;
  return !FAtEnd;
}

void TMdbSQLCommand::RaiseUnexpectedEnd() const {
  throw EMdbException(EExprUnexpectedEnd30161, {Token.LineNum, Token.ColumnNum});
}

void TMdbSQLCommand::RaiseAtToken(int Code, const char16_t* Message) const {
  if (FAtEnd) RaiseUnexpectedEnd();
  RaiseTokenError(Code, Message, Token);
}

bool TMdbSQLCommand::ExpectNextToken(std::uint16_t TokenTypes, int NativeErrorCode, const char16_t* Message) {
  if (!ReadNextToken()) {
    if (NativeErrorCode == -1) return false;
    RaiseUnexpectedEnd();
  }
  if (TokenTypes == 0 || IsInMask(Token, TokenTypes)) return true;
  if (NativeErrorCode == -1) return false;
  RaiseTokenError(NativeErrorCode, Message, Token);
}

bool TMdbSQLCommand::GetDefaultInMemory() const { return FDatabaseParams.ParamsSet ? FDatabaseParams.InMemory : true; }

AnsiString TMdbSQLCommand::GetDefaultDatabaseName() const {
  if (!FDatabaseParams.ParamsSet || !DatabaseName.empty()) return DatabaseName;
  return FDatabaseParams.DatabaseName;
}

void TMdbSQLCommand::RefuseInsideTransaction(std::int32_t Code) const {
  if (FDatabaseParams.Session != nullptr && FDatabaseParams.Session->GetInTransaction())
    throw EMdbException(Code, SMdbInsideTransaction);
}

AnsiString TMdbSQLCommand::GetDefaultSessionName() const {
  return FDatabaseParams.ParamsSet ? FDatabaseParams.SessionName : AnsiString();
}

void TMdbSQLCommand::ParseTableName() {
  if (FAtEnd) RaiseUnexpectedEnd();
  if (!IsInMask(Token, kNameOrReservedTokens)) RaiseTokenError(30230, SSQLTableNameExpected, Token);
  if (IsReservedWord(Token, rwMEMORY)) {
    IntoMemory = true;
    ExpectNextToken(kNameTokens, 30231, SSQLTableNameExpected);
  }
  TableName = Token.Text;
  TToken Look;
  if (LLex->LookNextToken(Look) && Look.TokenType == tktDot) {
    ReadNextToken();
    if (ExpectNextToken(kNameTokens, -1, SSQLTableNameExpected)) {
      DatabaseName = StringToAnsi(TableName);
      TableName = Token.Text;
      ReadNextToken();
    }
  } else {
    ReadNextToken();
  }
  if (IsWord(rwAS)) {
    ExpectNextToken(kNameTokens, 12430, SSQLPseudonymExpected);
    TableAlias = Token.Text;
    ReadNextToken();
  } else if (!FAtEnd && IsInMask(Token, kNameTokens)) {
    TableAlias = Token.Text;
    ReadNextToken();
  }
  if (!IntoMemory && GetDefaultInMemory()) IntoMemory = true;
  if (GetDefaultInMemory() == IntoMemory && DatabaseName.empty()) DatabaseName = GetDefaultDatabaseName();
}

void TMdbSQLCommand::ParseFieldNameList(std::unique_ptr<TMdbWideStringList>& List) {
  if (FAtEnd || !IsInMask(Token, kNameTokens))
    RaiseAtToken(10408, SSQLFieldNameExpected);
  if (!List) List = std::make_unique<TMdbWideStringList>(0, 10, 100);
  for (;;) {
    List->Add(Token.Text, false);
    if (!ReadNextToken() || Token.TokenType != tktComma) return;
    ExpectNextToken(kNameTokens, 10406, SSQLUnexpectedToken);
  }
}

void TMdbSQLCommand::ParseValueExpression(TMdbExpression& E) {
  E.FCaseInsensitive = FDatabaseParams.CaseInsensitive;
  E.FInMemory = GetDefaultInMemory();
  E.FDatabaseName = GetDefaultDatabaseName();
  E.FSessionName = GetDefaultSessionName();
  E.ParseForValueExpression(LLex);
  ReadCurrentToken();
}

void TMdbSQLCommand::ParseColumnReference(TMdbSelectListItem& Item) {
  const TToken Start = Token;
  TMdbExpression E(FDatabaseParams.Session, LParams);
  ParseValueExpression(E);
  auto* F = dynamic_cast<TMdbExprNodeField*>(E.Root());
  if (F == nullptr) RaiseTokenError(10409, SSQLFieldNameExpected, Start);
  Item.TableName = F->FTableName;
  Item.FieldName = F->FFieldName;
}

void TMdbSQLCommand::ParseFieldList(std::vector<TMdbSelectListItem>& Fields) {
  for (;;) {
    if (FAtEnd) RaiseUnexpectedEnd();
    ParseColumnReference(Fields.emplace_back());
    if (FAtEnd || Token.TokenType != tktComma) return;
    ExpectNextToken(kNameOrReservedTokens, 10410, SSQLUnexpectedToken);
  }
}

void TMdbSQLCommand::SetupTableComponent(TMdbDataSet* Table) const {
  Table->SetInMemory(GetDefaultInMemory() || IntoMemory);
  if (!DatabaseName.empty()) Table->SetDatabaseName(DatabaseName);
  else if (!IntoMemory && !GetDefaultDatabaseName().empty()) Table->SetDatabaseName(GetDefaultDatabaseName());
  if (auto* T = dynamic_cast<TMdbTable*>(Table)) T->SetTableName(TableName);
  Table->SetSessionName(GetDefaultSessionName());
}

void TMdbSQLCommand::RefuseView(TMdbTable& Table) {
  TMdbDatabase* D = Table.OpenDatabase();
  if (D == nullptr) return;
  bool View = false;
  try {
    View = D->Handle() != nullptr && D->Handle()->FindView(Table.TableName()) != nullptr;
  } catch (...) {
    Table.CloseDatabase(D);
    throw;
  }
  Table.CloseDatabase(D);
  if (View) throw EMdbException(EMdbTableDoesNotExist12434, {Table.TableName()});
}

// ==== TMdbSQLCursorCommand ===========================================================================

TMdbSQLCursorCommand::TMdbSQLCursorCommand(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams,
                                           TMdbLocalNames* aStoredFunction)
    : TMdbSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
  FRequestLive = aDatabaseParams.RequestLive;
}

TMdbSQLCursorCommand::~TMdbSQLCursorCommand() {
  // The parameter nodes belong to the operator tree.
  LParamExprNodes.clear();
  RootAO.reset();
}

bool TMdbSQLCursorCommand::UpdateParams(TMdbSQLParams* SQLParams) {
  if (LParamExprNodes.empty() && RootAO) RootAO->CollectParamNodes(LParamExprNodes);
  return TMdbSQLCommand::UpdateParams(SQLParams);
}

TMdbCursor* TMdbSQLCursorCommand::GetResultCursor() {
  if (!RootAO) throw EMdbException(EMdbNilPointer12424);
  return RootAO->ResultCursor();
}

TDataSet* TMdbSQLCursorCommand::GetResultDataset() {
  if (!RootAO) throw EMdbException(EMdbNilPointer12424);
  return RootAO->ResultDataset();
}

void TMdbSQLCursorCommand::Assign(const TMdbSQLCommand* Source) {
  if (Source == nullptr) return;
  TMdbSQLCommand::Assign(Source);
  LParamExprNodes.clear();
  RootAO.reset();
  const auto* S = static_cast<const TMdbSQLCursorCommand*>(Source);
  FRequestLive = S->FRequestLive;
  CopyOrderBy(S);
}

bool TMdbSQLCursorCommand::ParseOrderBy() {
  if (!IsWord(rwORDER)) return false;
  if (!ReadNextToken()) RaiseUnexpectedEnd();
  if (!IsReservedWord(Token, rwBY))
    throw EMdbException(EExprTokenExpected30188,
                        {String(u"BY"), Token.Text, Token.LineNum, Token.ColumnNum});
  if (!ReadNextToken()) RaiseUnexpectedEnd();
  if (IsReservedWord(Token, rwINDEX)) {
    ExpectNextToken(kNameTokens, 11244, SSQLUnexpectedToken);
    OrderByIndex = Token.Text;
    ReadNextToken();
    return true;
  }
  const auto IsSpecStart = [&] { return !FAtEnd && (IsInMask(Token, kNameOrReservedTokens) || Token.TokenType == tktInt); };
  if (!IsSpecStart()) RaiseAtToken(30191, SSQLSortSpecExpected);
  for (;;) {
    if (!IsSpecStart()) RaiseAtToken(30187, SSQLFieldNameExpected);
    TMdbSortSpecification S;
    if (Token.TokenType == tktInt) {
      S.ColumnNumber = CountOfToken(Token);
    } else {
      S.ColumnNumber = -1;
      S.ColumnName = Token.Text;
    }
    ReadNextToken();
    if (!FAtEnd && Token.TokenType == tktDot) {
      S.TableName = S.ColumnName;
      ExpectNextToken(kNameOrReservedTokens, 30186, SSQLUnexpectedToken);
      S.ColumnName = Token.Text;
      S.ColumnNumber = -1;
      ReadNextToken();
    }
    if (IsWord(rwASC) || IsWord(rwDESC)) {
      S.Descending = IsWord(rwDESC);
      ReadNextToken();
    }
    if (IsWord(rwNOCASE)) {
      S.CaseInsensitive = true;
      ReadNextToken();
    }
    OrderBySpecs.push_back(std::move(S));
    if (FAtEnd || Token.TokenType != tktComma) return true;
    if (!ReadNextToken()) RaiseUnexpectedEnd();
    if (!(IsInMask(Token, kNameOrReservedTokens) || Token.TokenType == tktInt))
      RaiseTokenError(30189, SSQLUnexpectedToken, Token);
  }
}

void TMdbSQLCursorCommand::ApplyOrderBy(TMdbAO* Root) {
  if (OrderBySpecs.empty() && OrderByIndex.empty()) return;
  if (LOuterRefs == nullptr || !OrderByIndex.empty()) return Root->SetOrderBy(OrderBySpecs, OrderByIndex);
  // A sub-query ordered by an enclosing query's column: that column is one value for the run.
  std::vector<TMdbSortSpecification> Specs;
  for (const TMdbSortSpecification& S : OrderBySpecs) {
    bool Result = S.ColumnNumber >= 1;
    for (std::int32_t p = 0; p < Root->ResultFieldCount() && !Result && S.TableName.empty(); ++p)
      Result = SameText(Root->ResultFieldLink(p).DisplayName, S.ColumnName);
    if (Result || !TakeOuterColumn(S.ColumnName, S.TableName, *Root)) Specs.push_back(S);
  }
  if (!Specs.empty()) Root->SetOrderBy(Specs, OrderByIndex);
}

bool TMdbSQLCursorCommand::IsOuterColumn(const String& FieldName, const String& TableName, const TMdbAO& Scope,
                                         bool Unhide) const {
  if (LOuterRefs == nullptr) return false;
  if (Scope.FieldExists(FieldName, TableName, Unhide).empty()) return true;
  if (TableName.empty() || Scope.ExposesTable(TableName)) return false;
  for (const TMdbOuterReferences* R = LOuterRefs; R != nullptr; R = R->Enclosing)
    if (R->Scope != nullptr && R->Scope->ExposesTable(TableName)) return true;
  return false;
}

void TMdbSQLCursorCommand::TakeOuterReference(TMdbExprNodePtr& Slot) {
  TMdbAdvancedFieldType Type = aftUnknown;
  std::int32_t Size = 0;
  if (const auto* F = dynamic_cast<const TMdbExprNodeField*>(Slot.get())) {
    // The nearest enclosing query that has the column gives it its type (an unknown column is
    // reported when that query binds it); a qualifier goes first to the query exposing it.
    const auto Take = [&](bool ExposedOnly) {
      for (const TMdbOuterReferences* R = LOuterRefs; R != nullptr && Type == aftUnknown; R = R->Enclosing) {
        if (R->Scope == nullptr || (ExposedOnly && !R->Scope->ExposesTable(F->FTableName))) continue;
        const std::vector<std::int32_t> Found = R->Scope->FieldExists(F->FFieldName, F->FTableName, true);
        if (Found.empty()) continue;
        const TMdbFieldLink& L = R->Scope->FFieldLinks[static_cast<std::size_t>(Found[0])];
        Type = L.FieldType;
        Size = L.FieldSize;
      }
    };
    if (!F->FTableName.empty()) Take(true);
    Take(false);
  }
  auto Placeholder = std::make_unique<TMdbExprNodeOuterValue>(Slot->LParentExpr, Type, Size);
  LOuterRefs->Placeholders.push_back(Placeholder.get());
  LOuterRefs->Fields.push_back(std::move(Slot));
  Slot = std::move(Placeholder);
}

bool TMdbSQLCursorCommand::TakeOuterColumn(const String& FieldName, const String& TableName, const TMdbAO& Scope) {
  if (!IsOuterColumn(FieldName, TableName, Scope, true)) return false;
  auto E = std::make_unique<TMdbExpression>(FDatabaseParams.Session, LParams);
  E->SetRoot(std::make_unique<TMdbExprNodeField>(E.get(), nullptr, FieldName, TableName));
  WithRootSlot(E.get(), [&](TMdbExprNodePtr& Root) { TakeOuterReference(Root); });
  FOuterColumns.push_back(std::move(E));
  return true;
}

void TMdbSQLCursorCommand::CopyOrderBy(const TMdbSQLCursorCommand* Source) {
  if (Source == nullptr || (Source->OrderBySpecs.empty() && Source->OrderByIndex.empty())) return;
  OrderBySpecs = Source->OrderBySpecs;
  OrderByIndex = Source->OrderByIndex;
}

namespace {

void CollectTableLeaves(TMdbAO& Node, std::vector<TMdbAOTable*>& Tables);

// Adds the table leaves of the plans of the sub-queries among Nodes (a statement's nodes, which list
// the nested sub-queries too).
void CollectSubQueryLeaves(const std::vector<TMdbExprNode*>& Nodes, std::vector<TMdbAOTable*>& Tables) {
  for (TMdbExprNode* N : Nodes)
    if (auto* Q = N->FIsParameter ? nullptr : dynamic_cast<TMdbExprNodeSubQuery*>(N);
        Q != nullptr && Q->Query() != nullptr && Q->Query()->RootAO)
      CollectTableLeaves(*Q->Query()->RootAO, Tables);
}

}  // namespace

void TMdbSQLCursorCommand::BuildPlan() {
  DropPlan();
  // The plan reads its tables in the order the statement names them: it looks at them, and its run
  // takes them in their one order.
  const TMdbPlanLooks Looks(FDatabaseParams.Session);
  RootAO = BuildAOTree(FDatabaseParams.Session, LParams);
  RootAO->CollectParamNodes(LParamExprNodes);
  ReadStartRowsWhenCallingFunctions();
  NotePlanLeaves();
}

void TMdbSQLCursorCommand::DropPlan() {
  LParamExprNodes.clear();
  RootAO.reset();
  FOuterColumns.clear();
  FTablesParked = false;
  FPlannedAhead = false;
}

void TMdbSQLCursorCommand::PlanAhead(bool RequestLive) {
  FRequestLive = RequestLive;
  FPlannedAhead = false;
  if (FReopen && RootAO && !FPlanForOneRun) return;
  // A plan that copies is made again under the locks of all it reads (PlanUnderLocks): what the
  // routines its views and derived tables call changed as this one was made goes back with it.
  TMdbWholeChange Trial(FDatabaseParams.Session, TMdbWholeChange::UnderWay(FDatabaseParams.Session));
  BuildPlan();
  FPlannedAhead = !FPlanCopies;
  if (FPlannedAhead) Trial.Commit();
}

std::size_t TMdbSQLCursorCommand::CollectPlanLeaves(std::vector<TMdbAOTable*>& Leaves) {
  CollectTableLeaves(*RootAO, Leaves);
  const std::size_t Own = Leaves.size();
  CollectSubQueryLeaves(LParamExprNodes, Leaves);
  return Own;
}

void TMdbSQLCursorCommand::NotePlanTables(TMdbPlanReads& Reads) {
  std::vector<TMdbAOTable*> Leaves;
  const std::size_t Own = CollectPlanLeaves(Leaves);
  for (std::size_t i = 0; i < Leaves.size(); ++i)
    if (TMdbCursor* C = Leaves[i]->HeldCursor()) Reads.Note(*C, FLockTablesInWriteMode && i < Own);
  if (FWriteTarget != nullptr && FWriteTarget->IsOpen()) Reads.Note(*FWriteTarget, true);
}

void TMdbSQLCursorCommand::PlanUnderLocks(TMdbPlanReads& Locked) {
  // Made for an enclosing plan (a view's or a derived table's statement): that plan takes these tables
  // with its own, and is made again under them.
  if (FDatabaseParams.Session != nullptr && FDatabaseParams.Session->PlanReads != nullptr) return BuildPlan();
  // A plan that read a table outside the locks held (the first, or one whose views changed meanwhile)
  // is made again under the locks of all it read. Bounded: a plan whose tables keep changing runs with
  // those of its last making.
  for (int Plans = 0;; ++Plans) {
    TMdbPlanReads Read;
    {
      // A plan made again goes with what the routines its views and derived tables call changed as
      // it was made: inside a whole change (which takes the rest back should the statement fail),
      // they change rows for the plan that runs only.
      TMdbWholeChange Trial(FDatabaseParams.Session, TMdbWholeChange::UnderWay(FDatabaseParams.Session));
      {
        TMdbPlanReadsScope Noting(FDatabaseParams.Session, Read);
        BuildPlan();
      }
      if (!FPlanCopies) return Trial.Commit();
      NotePlanTables(Read);
      if (Locked.Covers(Read) || Plans >= 4) return Trial.Commit();
      DropPlan();
    }
    // Given back before the wider set is taken, in the one order again.
    Locked.Release();
    Locked.NoteAll(Read);
    Locked.Lock();
  }
}

void TMdbSQLCursorCommand::NotePlanLeaves() {
  std::vector<TMdbAOTable*> Leaves;
  CollectPlanLeaves(Leaves);
  FPlanCopies = std::any_of(Leaves.begin(), Leaves.end(), [](const TMdbAOTable* L) { return L->CopiedWhenPlanned(); });
  FPlanForOneRun =
      std::any_of(Leaves.begin(), Leaves.end(), [](const TMdbAOTable* L) { return L->ReadsSourceAsOpened(); });
}

void TMdbSQLCursorCommand::ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) {
  RowsAffected = 0;
  FRequestLive = RequestLive;
  // What the plan copies as it is made (views, derived tables) is made under the locks of every table
  // the statement reads, held until its run ends: it sees each table in one state. A kept plan that
  // reads a view, a derived table or TABLES is made again for each run, so that each reads them afresh.
  TMdbPlanReads Locked;
  if (!std::exchange(FPlannedAhead, false) && (!FReopen || !RootAO || FPlanForOneRun)) PlanUnderLocks(Locked);
  std::optional<TMdbPlanRun> OwnRun;
  TMdbPlanRun& Run = FKeptRun != nullptr ? *FKeptRun : OwnRun.emplace(*this);
  Run.Lock(FLockTablesInWriteMode, true);
  // A kept plan runs again: the sub-queries' results of the last run (and the parameter values they
  // were made with) are stale.
  for (TMdbExprNode* N : LParamExprNodes)
    if (!N->FIsParameter)
      if (auto* Q = dynamic_cast<TMdbExprNodeSubQuery*>(N)) Q->Invalidate();
  if (FCallsRoutines) {
    std::vector<TMdbAOTable*> Leaves;
    RootAO->CollectLeaves(Leaves);
    for (TMdbAOTable* L : Leaves) L->LimitToStartRows();
  }
  ApplyInto();
  RootAO->SetResultSink(FResultSink);
  RootAO->Execute(IsRoot, FRequestLive);
  // The rows written into the table INTO names are the rows the statement changed.
  if (!IntoTable.empty()) RowsAffected = static_cast<std::int32_t>(RootAO->CopiedRecords());
  if (IsRoot) {
    ReadOnly = !FRequestLive || !RootAO->IsLive();
    if (TMdbCursor* C = RootAO->ResultCursor()) C->FReadOnly = ReadOnly;
  }
}

void TMdbSQLCursorCommand::ExecInWhole(std::optional<TMdbPlanRun>& Run, bool Again, bool RequestLive, bool& ReadOnly) {
  const TMdbKeptPlanRun Kept(*this, Run.emplace(*this));
  TMdbSQLCommand::ExecInWhole(Run, Again, RequestLive, ReadOnly);
}

void TMdbSQLCursorCommand::ReadStartRowsWhenCallingFunctions() {
  FCallsRoutines =
      std::any_of(LParamExprNodes.begin(), LParamExprNodes.end(), [](TMdbExprNode* N) { return N->IsRoutineCall(); });
  if (!FCallsRoutines) return;
  std::vector<TMdbAOTable*> Leaves;
  RootAO->CollectLeaves(Leaves);
  // UPDATE and DELETE change their rows through the live cursor: it is limited to the start rows
  // instead of handing on a copy.
  for (TMdbAOTable* L : Leaves) {
    L->FStartRowsOnly = true;
    L->FChangesRows = FLockTablesInWriteMode;
  }
}

void TMdbSQLCursorCommand::ParkPlanTables(bool ResultRead) {
  if (!RootAO || FTablesParked) return;
  // A plan made for each run holds its views' and derived tables' statements open, which cannot give
  // way: once its result is read it goes whole.
  if (FPlanForOneRun) {
    if (ResultRead) DropPlan();
    return;
  }
  // A live result is the table's own cursor.
  if (RootAO->IsLive() && !ResultRead) return;
  std::vector<TMdbAOTable*>& Leaves = FParkLeaves;
  Leaves.clear();
  CollectPlanLeaves(Leaves);
  for (TMdbAOTable* L : Leaves)
    if (TMdbTable* T = L->SourceTable(); T != nullptr && T->Active()) {
      // Taken before the table is parked: from then on another session may close the cursor.
      L->KeepFilterWhileParked();
      if (!T->Park()) L->ReturnFilter();
    }
  FTablesParked = true;
}

bool TMdbSQLCursorCommand::UnparkTables() {
  if (!std::exchange(FTablesParked, false) || !RootAO) return true;
  bool Open = true;
  for (TMdbAOTable* L : FParkLeaves)
    if (TMdbTable* T = L->SourceTable()) {
      if (T->Unpark()) L->ReturnFilter();
      else Open = false;
    }
  return Open;
}

void TMdbSQLCursorCommand::ApplyInto() {
  if (IntoTable.empty()) return;
  if (IntoDatabase.empty()) IntoDatabase = IntoMemory ? AnsiString("MEMORY") : GetDefaultDatabaseName();
  RootAO->SetResultTable(IntoMemory, IntoTable, IntoDatabase);
}

bool TMdbSQLCursorCommand::PrepareSubQuery(TMdbOuterReferences& Outer) {
  DropPlan();
  LOuterRefs = &Outer;
  try {
    const TMdbPlanLooks Looks(FDatabaseParams.Session);
    RootAO = BuildAOTree(FDatabaseParams.Session, LParams);
  } catch (...) {
    LOuterRefs = nullptr;
    throw;
  }
  LOuterRefs = nullptr;
  if (!RootAO) throw EMdbException(EMdbNilPointer12424);
  // Its routine calls among them: its runs hold what those may write (TMdbStatementHolds).
  RootAO->CollectParamNodes(LParamExprNodes);
  // A sub-query's INTO writes each run's result into that table, as a statement's does.
  ApplyInto();
  return !Outer.Fields.empty();
}

void TMdbSQLCursorCommand::ExecuteSubQuery(bool ReplaceOwnResult) {
  if (!RootAO) throw EMdbException(EMdbNilPointer12426);
  TMdbPlanRun Run(*this);
  Run.Lock(false);
  RootAO->Execute(false, false, ReplaceOwnResult);
  if (RootAO->ResultCursor() == nullptr) throw EMdbException(EMdbNilPointer12427);
}

// ==== TMdbPlanRun ====================================================================================

namespace {

bool HoldsParameters(const std::vector<TMdbExprNode*>& Nodes) {
  return std::any_of(Nodes.begin(), Nodes.end(), [](const TMdbExprNode* N) { return N->FIsParameter; });
}

// The leaves whose tables a run locks: a materialised join's leaf is a table of its own making, the
// tables are those its join reads.
void CollectTableLeaves(TMdbAO& Node, std::vector<TMdbAOTable*>& Tables) {
  const std::size_t First = Tables.size();
  Node.CollectLeaves(Tables);
  // Collected in place, as a run of a kept statement takes its locks without allocating.
  for (std::size_t i = First; i < Tables.size();) {
    TMdbAO* Join = Tables[i]->MaterializedJoin();
    if (Join == nullptr) {
      ++i;
      continue;
    }
    std::vector<TMdbAOTable*> Inner;
    CollectTableLeaves(*Join, Inner);
    Tables.erase(Tables.begin() + static_cast<std::ptrdiff_t>(i));
    Tables.insert(Tables.begin() + static_cast<std::ptrdiff_t>(i), Inner.begin(), Inner.end());
    i += Inner.size();
  }
}

}  // namespace

void TMdbPlanRun::Lock(bool Write, bool DropPlanWhenRefused) {
  if (!FQuery.RootAO) throw EMdbException(EMdbNilPointer12424);
  std::vector<TMdbAOTable*>& Tables = FQuery.FLockLeaves;
  Tables.clear();
  CollectTableLeaves(*FQuery.RootAO, Tables);
  std::vector<TMdbRunTable>& Run = FQuery.FRunHoldLists.RunTables;
  Run.clear();
  try {
    for (TMdbAOTable* T : Tables)
      if (TMdbCursor* C = T->HeldCursor()) Run.push_back({C, Write, false});
    if (TMdbCursor* Target = FQuery.FWriteTarget; Target != nullptr && Target->IsOpen()) Run.push_back({Target, true, false});
    // The values of the statement the query serves (UPDATE's SET) are evaluated in its run: their
    // sub-queries were planned before it (TMdbSQLDataChange::PlanValueSubQueries).
    FHolds.Take(FQuery.FDatabaseParams.Session, FQuery.GetDefaultInMemory(), &FQuery.LParamExprNodes,
                FOwner != nullptr ? &FOwner->LParamExprNodes : nullptr);
  } catch (...) {
    FRefused = DropPlanWhenRefused;
    throw;
  }
}

TMdbPlanRun::~TMdbPlanRun() {
  FHolds.Release();
  // Kept, the plan outlives the run.
  const bool Done = FOwner != nullptr && !HoldsParameters(FOwner->LParamExprNodes) && !HoldsParameters(FQuery.LParamExprNodes);
  if (!FRefused && !Done) return;
  FQuery.DropPlan();
}

// ==== TMdbStatementHolds =============================================================================

void TMdbStatementHolds::Take(TMdbBaseSession* Session, bool InMemory, const std::vector<TMdbExprNode*>* Nodes,
                              const std::vector<TMdbExprNode*>* MoreNodes) {
  // A statement that calls stored functions that may change rows may change tables through them. Such
  // a table is held as a written one from the start, in the one order with the rest: a function's
  // change of a table its statement holds shared would have to wait for the other readers of that
  // table, and one its statement does not hold would be waited for in the middle of the run, out of
  // that order, while other statements may wait for what this one holds (two sessions would each wait
  // for the other). These are the tables the functions' statements may write (NoteWrites) and those a
  // foreign-key action of such a write reaches; a table the statement only reads stays shared and
  // read-locked, readers of it running beside, inside a client's transaction too (where each table
  // taken joins the transaction, as any read or write there does). Functions that change nothing
  // leave the tables it only reads shared.
  const auto* Local = dynamic_cast<TMdbLocalSession*>(Session);
  const TMdbTransaction* Open = Local != nullptr ? Local->Transaction() : nullptr;
  const bool OwnChange = Open == nullptr || Open->OfOneChange();
  bool CallsRoutines = false;
  TMdbWrittenTables& Written = FLists.RoutineWrites;
  Written.Any = false;
  Written.Names.clear();
  const auto NoteCall = [&](const TMdbExprNode* N) {
    if (!CallMayChange(N, Session)) return;
    CallsRoutines = true;
    if (!Written.Any) RoutineNoteWrites(static_cast<const TMdbExprNodeStoredFunction*>(N)->FStoredFunctionName, Session, Written);
  };
  const auto NoteRoutines = [&](const std::vector<TMdbExprNode*>* Nodes) {
    if (Nodes == nullptr) return;
    for (const TMdbExprNode* N : *Nodes) {
      NoteCall(N);
      auto* Q = N->FIsParameter ? nullptr : dynamic_cast<const TMdbExprNodeSubQuery*>(N);
      if (Q != nullptr && Q->Query() != nullptr)
        for (const TMdbExprNode* M : Q->Query()->LParamExprNodes) NoteCall(M);
    }
  };
  NoteRoutines(Nodes);
  NoteRoutines(MoreNodes);
  std::vector<TMdbRunTable>& Run = FLists.RunTables;
  // The tables the sub-queries read are the statement's too: taken with its own, before the run, a
  // sub-query's table is never waited for while a row of the outer table is held (the sub-query's run
  // finds its lock held and takes none). Their nested sub-queries are among the nodes as well.
  std::vector<TMdbAOTable*>& Leaves = FLists.SubQueryLeaves;
  Leaves.clear();
  if (Nodes != nullptr) CollectSubQueryLeaves(*Nodes, Leaves);
  if (MoreNodes != nullptr) CollectSubQueryLeaves(*MoreNodes, Leaves);
  for (TMdbAOTable* T : Leaves)
    if (TMdbCursor* C = T->HeldCursor()) Run.push_back({C, false, false});
  const std::size_t Named = Run.size();
  // The tables the functions may write: one the run has open is held through its cursor, any other
  // opened for the run; with what a change of each reaches through foreign keys.
  if (CallsRoutines && !Written.Any)
    for (const String& Name : Written.Names) {
      const auto Same = [&](const TMdbRunTable& T) { return AnsiSameText(T.Cursor->FTableName, Name); };
      if (const auto It = std::find_if(Run.begin(), Run.begin() + static_cast<std::ptrdiff_t>(Named), Same);
          It != Run.begin() + static_cast<std::ptrdiff_t>(Named))
        FReach.AddForeignKeys(*It->Cursor);
      else
        FReach.AddWritten(Session, InMemory, Name);
    }
  const auto MayBeWritten = [&](const TMdbCursor& C) {
    if (Written.Any || Written.MayWrite(C.FTableName)) return true;
    const TMdbAdvancedTableData* D = C.SharedTableData();
    const std::vector<TMdbReachOfChange::TReachedTable>& Reached = FReach.Tables();
    return std::any_of(Reached.begin(), Reached.end(), [&](const TMdbReachOfChange::TReachedTable& R) {
      return R.Write && R.Cursor->SharedTableData() == D;
    });
  };
  for (std::size_t i = 0; i < Named; ++i) {
    TMdbRunTable& T = Run[i];
    T.JoinsChange = T.Write || (CallsRoutines && MayBeWritten(*T.Cursor));
    // Shared for a table the statement only reads: readers of a table run side by side.
    FHolds.Add(*T.Cursor, T.JoinsChange);
    // What the change of a written table reaches (its parents' lookups, its foreign-key actions) is
    // held with the statement, not taken under its rows' holds.
    if (T.Write) FReach.AddForeignKeys(*T.Cursor);
  }
  for (const TMdbReachOfChange::TReachedTable& R : FReach.Tables()) {
    FHolds.Add(*R.Cursor, R.Write);
    // The tables the change reaches join the statement (its transaction) now, with its own, rather
    // than when a write first meets them under the holds of the rows being changed. Inside a client's
    // transaction, only those its functions name: a table joins it for as long as it lasts, and one
    // its statements' foreign-key actions never touch would stay locked to other transactions until
    // then.
    if (OwnChange || R.Named) Run.push_back({R.Cursor, false, R.Write});
  }
  try {
    // Run for a plan being made (a view's or a derived table's copy): that plan's statement takes these
    // tables with its own.
    if (Session != nullptr && Session->PlanReads != nullptr)
      for (const TMdbRunTable& T : Run) Session->PlanReads->Note(*T.Cursor, T.Write);
    // Every wait for the run's locks and holds ends, with the statement's other waits, within the
    // longest lock wait of its tables: a statement that waits for several tables in turn is refused
    // after one lock wait, not after one for each.
    std::uint32_t Wait = 0;
    for (const TMdbRunTable& T : Run)
      if (const TMdbAdvancedTableData* D = T.Cursor->SharedTableData()) Wait = std::max(Wait, D->GetMaxWaitLockTime());
    const TMdbLockWaitsTogether Together(Wait);
    // The table locks in the order of the thread holds: a statement waits for a table lock only while
    // holding those of tables before it, as for a thread hold.
    if (Run.size() > 1)
      std::sort(Run.begin(), Run.end(), [](const TMdbRunTable& A, const TMdbRunTable& B) {
        return MdbThreadHolds::Before(A.Cursor->SharedTableData(), B.Cursor->SharedTableData());
      });
    for (const TMdbRunTable& T : Run) {
      // Held until the run ends (unless the cursor's user holds it already): the rows of every scan
      // need no table lock of their own. Read-locked when only its functions may write it: its write
      // lock is kept for the change.
      if (!T.Cursor->TableLockHeld()) (FFirstLock ? FLocks.emplace_back() : FFirstLock).Take(*T.Cursor, T.Write);
      if (T.JoinsChange)
        if (TMdbAdvancedTableData* D = T.Cursor->SharedTableData()) D->JoinChangeToWrite(Session, 11892);
    }
    // The thread holds after every table lock (the lock manager's waits are bounded; a wait for a
    // thread hold under a table lock another session needs would not be), in the tables' one order.
    FHolds.Take(Session, 11892);
  } catch (...) {
    Release();
    throw;
  }
}

void TMdbStatementHolds::Release() noexcept {
  // The thread holds go first, then the table locks (each held through a cursor of the run's tables,
  // or of those opened for it), then the cursors opened for it.
  FHolds.GiveBack();
  FLocks.clear();
  FFirstLock.Release();
  FReach.Close();
}

}  // namespace mdbsql
