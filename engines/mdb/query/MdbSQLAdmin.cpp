/*
 * Parses and runs the administrative statements: CREATE and DROP INDEX, START TRANSACTION, COMMIT,
 * ROLLBACK, and CREATE and DROP DATABASE. Each constructor parses its statement from the lexer
 * when it is given one. Built with a null lexer, as CreateCopy does, a command stays unparsed
 * until Assign copies the parsed fields from a source command. ExecSQL then acts on the result.
 * Index statements work through a table component opened exclusively. Transaction statements use
 * the session in the database params and take or give back a hold on that session's database
 * component. Database statements use a private database component.
 */
#include "engines/mdb/query/MdbSQLAdmin.h"

#include <algorithm>

#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/components/MdbSessions.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "platform/rtl/SysUtils.h"

namespace mdbsql {

namespace {

// Mask that admits only reserved words, used where the next token must be a keyword such as INDEX,
// NOT, EXISTS or ON.
constexpr std::uint16_t kKeywordToken = TokenMask(tktReservedWord);

// Reports the position of T, the last token read, so the error points to where the input ran out.
[[noreturn]] void RaiseEndAt(int Code, const TToken& T) {
  throw EMdbException(Code, SExprUnexpectedEnd, {T.LineNum, T.ColumnNum});
}

// Code of a token left after a transaction or database statement: what follows would otherwise be
// dropped unread («ROLLBACK TO SAVEPOINT s» rolling everything back, «CREATE DATABASE a, b» making a).
constexpr int kTokenAfterStatement = 30192;

// Joins, in order and separated by ';', the names of the fields Take accepts; fields a, b DESC, c
// DESC with the desc filter give "b;c", and an empty string when none are accepted.
String JoinNames(const std::vector<TMdbIndexField>& Fields, bool (*Take)(const TMdbIndexField&)) {
  String Out;
  for (const TMdbIndexField& F : Fields) {
    if (!Take(F)) continue;
    if (!Out.empty()) Out += u';';
    Out += F.FieldName;
  }
  return Out;
}

// An open table component for one index change; the table is held exclusively while it lasts.
std::unique_ptr<TMdbTable> OpenExclusive(const TMdbSQLCommand& Command) {
  // The view is refused and exclusivity is set before Open, and the index definitions are
  // refreshed after it, so the IndexOf checks in the callers see the table's indexes.
  auto T = std::make_unique<TMdbTable>(nullptr);
  Command.SetupTableComponent(T.get());
  TMdbSQLCommand::RefuseView(*T);
  T->SetExclusive(true);
  T->Open();
  T->IndexDefs().Update();
  return T;
}

// The database component whose engine session Session is; nil when none (a session of a statement made
// without components).
TMdbDatabase* DatabaseOfSession(TMdbBaseSession* Session) {
  // Both a missing session list and a session with no matching database give nullptr.
  TMdbSessionList* List = Sessions();
  return List != nullptr ? List->FindDatabaseOfHandle(Session) : nullptr;
}

// Gives back the hold START TRANSACTION took on the database component of Session (nothing when none).
void ReleaseTransactionHold(TMdbBaseSession* Session) {
  // Nothing happens when the session has no database component or that component has no Session.
  if (TMdbDatabase* D = DatabaseOfSession(Session); D != nullptr && D->Session() != nullptr)
    D->Session()->ReleaseTransactionHold(D);
}

// Transaction statements need a session; without one they raise 30277 instead of dereferencing
// null.
TMdbBaseSession* RequireSession(const TMdbSQLDatabaseParams& Params) {
  if (Params.Session == nullptr) throw EMdbException(EMdbNilPointer30277);
  return Params.Session;
}

// Ends the session's transaction with End; the hold START TRANSACTION took goes once the transaction is
// over, also when ending it failed (a failed commit has rolled back).
template <class F>
void EndTransaction(TMdbBaseSession* Session, F&& End) {
  // Read before End runs, so a failure can tell apart a transaction that ended (hold released)
  // from one still open (hold kept, because the transaction goes on); when none was open, a
  // failure releases nothing.
  const bool WasInTransaction = Session->GetInTransaction();
  try {
    End();
  } catch (...) {
    if (WasInTransaction && !Session->GetInTransaction())
      ReleaseTransactionHold(Session);
    throw;
  }
  ReleaseTransactionHold(Session);
}

}  // namespace

// ==== CREATE INDEX ==================================================================================

TMdbDDLCreateIndex::TMdbDDLCreateIndex(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams,
                                       TMdbLocalNames* aStoredFunction)
    : TMdbSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
  // With no lexer the command is left empty, to be filled by Assign.
  if (Lexer != nullptr) ParseCommand();
}

void TMdbDDLCreateIndex::ParseCommand() {
  // Accepted form: [UNIQUE] INDEX [IF NOT EXISTS] name ON [MEMORY] table ( field
  // [ASC|DESC|CASE|NOCASE]... , ... ).
  if (!ReadCurrentToken()) throw EMdbException(EExprBlankCommand30266);
  if (IsWord(rwUNIQUE)) {
    Unique = true;
    ExpectNextToken(kKeywordToken, 30267, SSQLIndexKeywordExpected);
  }
  if (!IsWord(rwINDEX)) RaiseAtToken(30268, SSQLIndexKeywordExpected);
  // A name token that is the word IF is taken as the start of IF NOT EXISTS, so an index cannot be
  // named IF here.
  ExpectNextToken(kNameOrReservedTokens, 30269, SSQLIndexNameExpected);
  if (IsWord(rwIF)) {
    ExpectNextToken(kKeywordToken, 11236, SSQLNotKeywordExpected);
    if (!IsWord(rwNOT)) RaiseAtToken(11237, SSQLNotKeywordExpected);
    ExpectNextToken(kKeywordToken, 11238, SSQLExistsKeywordExpected);
    if (!IsWord(rwEXISTS)) RaiseAtToken(11239, SSQLExistsKeywordExpected);
    IfNotExists = true;
    ExpectNextToken(kNameOrReservedTokens, 30269, SSQLIndexNameExpected);
  }
  IndexName = Token.Text;
  ExpectNextToken(kKeywordToken, 30270, SSQLOnKeywordExpected);
  if (!IsWord(rwON)) RaiseAtToken(30271, SSQLOnKeywordExpected);
  ExpectNextToken(kNameOrReservedTokens, 30272, SSQLTableNameExpected);
  IntoMemory = false;
  // In the same way, MEMORY marks an in-memory table, and the table name is the token after it.
  if (IsWord(rwMEMORY)) {
    IntoMemory = true;
    ExpectNextToken(kNameOrReservedTokens, 11301, SSQLTableNameExpected);
  }
  TableName = Token.Text;
  ExpectNextToken(TokenMask(tktLeftParenthesis), 30273, SDmlLeftParenthesisExpected);
  for (;;) {
    ExpectNextToken(kNameOrReservedTokens, 30274, SSQLFieldNameExpected);
    // The field is added before its options are read; options may repeat and the last one wins, so
    // "a DESC ASC" leaves desc false.
    TMdbIndexField& F = MdbIndexFields.emplace_back();
    F.FieldName = Token.Text;
    for (;;) {
      // Running out of input inside the field list raises unexpected end.
      if (!ReadNextToken()) RaiseUnexpectedEnd();
      if (Token.TokenType == tktRightParenthesis || Token.TokenType == tktComma) break;
      if (IsWord(rwASC)) F.desc = false;
      else if (IsWord(rwDESC)) F.desc = true;
      else if (IsWord(rwCASE)) F.nocase = false;
      else if (IsWord(rwNOCASE)) F.nocase = true;
      // A misspelt option would otherwise build an index other than the one asked for.
      else RaiseAtToken(30276, SSQLUnexpectedToken);
    }
    // A comma loops back to require another field name, so "(a,)" fails with 30274.
    if (Token.TokenType == tktRightParenthesis) break;
  }
  // Nothing may follow the closing parenthesis.
  if (ReadNextToken()) RaiseAtToken(30275, SSQLUnexpectedToken);
}

void TMdbDDLCreateIndex::ExecSQL(bool, bool, bool&) {
  RefuseInsideTransaction(10838);
  // Three ';' lists go to AddIndex: all fields, the descending ones and the case-insensitive ones;
  // (a DESC, b NOCASE, c) gives "a;b;c", "a" and "b".
  const String Fields = JoinNames(MdbIndexFields, [](const TMdbIndexField&) { return true; });
  const String Descending = JoinNames(MdbIndexFields, [](const TMdbIndexField& F) { return F.desc; });
  const String CaseInsensitive = JoinNames(MdbIndexFields, [](const TMdbIndexField& F) { return F.nocase; });
  std::unique_ptr<TMdbTable> T = OpenExclusive(*this);
  // With IF NOT EXISTS an index already named IndexName ends the statement without changes.
  if (IfNotExists && T->IndexDefs().IndexOf(IndexName) >= 0) return;
  T->AddIndex(IndexName, Fields, Unique ? TIndexOptions(ixUnique) : TIndexOptions(0), Descending, CaseInsensitive);
  T->Close();
}

std::unique_ptr<TMdbSQLCommand> TMdbDDLCreateIndex::CreateCopy() const {
  // The copy is built with no lexer, so nothing is parsed; its fields come only from Assign.
  return std::make_unique<TMdbDDLCreateIndex>(nullptr, FDatabaseParams, LStoredFunction);
}

void TMdbDDLCreateIndex::Assign(const TMdbSQLCommand* Source) {
  TMdbSQLCommand::Assign(Source);
  // Source must be a TMdbDDLCreateIndex: the cast is not checked.
  const auto* S = static_cast<const TMdbDDLCreateIndex*>(Source);
  Unique = S->Unique;
  IfNotExists = S->IfNotExists;
  IndexName = S->IndexName;
  MdbIndexFields = S->MdbIndexFields;
  IntoMemory = S->IntoMemory;
}

// ==== DROP INDEX ====================================================================================

TMdbDDLDropIndex::TMdbDDLDropIndex(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams,
                                   TMdbLocalNames* aStoredFunction)
    : TMdbSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
  if (Lexer != nullptr) ParseCommand();
}

void TMdbDDLDropIndex::ParseCommand() {
  if (!ReadCurrentToken()) throw EMdbException(EExprBlankCommand30266);
  // Accepted form: [IF EXISTS] [MEMORY] table.index; the token read here is IF, MEMORY or the
  // table name.
  if (!ReadNextToken()) RaiseEndAt(30278, Token);
  if (IsWord(rwIF)) {
    ExpectNextToken(kKeywordToken, 11241, SSQLExistsKeywordExpected);
    if (!IsWord(rwEXISTS)) RaiseAtToken(11242, SSQLExistsKeywordExpected);
    IfExists = true;
    // IF EXISTS with nothing after it raises 11243.
    if (!ReadNextToken()) RaiseEndAt(11243, Token);
  }
  IntoMemory = false;
  if (IsWord(rwMEMORY)) {
    IntoMemory = true;
    ExpectNextToken(kNameOrReservedTokens, 11302, SSQLTableNameExpected);
  }
  // Without MEMORY the table name token is not checked against a mask; its text is taken as it is.
  TableName = Token.Text;
  if (!ReadNextToken()) RaiseEndAt(30279, Token);
  // Table and index must be joined by a dot, as in "DROP INDEX t.ix"; otherwise 30280 reports '.'
  // as expected, along with the token found.
  if (Token.TokenType != tktDot) throw EMdbException(EExprTokenExpected30280, {u".", Token.Text, Token.LineNum, Token.ColumnNum});
  if (!ReadNextToken()) RaiseEndAt(30281, Token);
  // The index name token is taken without a mask check; anything after it is rejected.
  IndexName = Token.Text;
  if (ReadNextToken()) RaiseAtToken(30275, SSQLUnexpectedToken);
}

void TMdbDDLDropIndex::ExecSQL(bool, bool, bool&) {
  RefuseInsideTransaction(10838);
  std::unique_ptr<TMdbTable> T = OpenExclusive(*this);
  // With IF EXISTS a missing index ends the statement without changes.
  if (IfExists && T->IndexDefs().IndexOf(IndexName) < 0) return;
  T->DeleteIndex(IndexName);
  T->Close();
}

std::unique_ptr<TMdbSQLCommand> TMdbDDLDropIndex::CreateCopy() const {
  return std::make_unique<TMdbDDLDropIndex>(nullptr, FDatabaseParams, LStoredFunction);
}

void TMdbDDLDropIndex::Assign(const TMdbSQLCommand* Source) {
  TMdbSQLCommand::Assign(Source);
  const auto* S = static_cast<const TMdbDDLDropIndex*>(Source);
  IfExists = S->IfExists;
  IndexName = S->IndexName;
  IntoMemory = S->IntoMemory;
}

// ==== transactions ==================================================================================

TMdbStartTransaction::TMdbStartTransaction(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams,
                                           TMdbLocalNames* aStoredFunction)
    : TMdbSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
  // Accepts exactly START TRANSACTION: any other second word or any third token is refused.
  if (Lexer == nullptr) return;
  ReadCurrentToken();
  if (!ReadNextToken()) RaiseEndAt(10845, Token);
  if (!IsWord(rwTRANSACTION)) RaiseAtToken(10846, SSQLTokenExpected);
  if (ReadNextToken()) RaiseAtToken(kTokenAfterStatement, SSQLUnexpectedToken);
}

void TMdbStartTransaction::ExecSQL(bool, bool, bool&) {
  // The transaction is started first; if the hold on the database component cannot be taken, it is
  // rolled back, so a failed START leaves no transaction open.
  TMdbBaseSession* Session = RequireSession(FDatabaseParams);
  Session->StartTransaction();
  TMdbDatabase* D = DatabaseOfSession(Session);
  // A session with no database component starts its transaction without any hold.
  if (D == nullptr) return;
  try {
    if (D->Session() == nullptr) throw EMdbException(EMdbNilPointer30277);
    D->Session()->HoldForTransaction(D);
  } catch (...) {
    Session->Rollback();
    throw;
  }
}

std::unique_ptr<TMdbSQLCommand> TMdbStartTransaction::CreateCopy() const {
  return std::make_unique<TMdbStartTransaction>(nullptr, FDatabaseParams, LStoredFunction);
}

TMdbCommit::TMdbCommit(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction)
    : TMdbSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
  if (Lexer == nullptr) return;
  ReadCurrentToken();
  // COMMIT WORK and the like: the word is read and only FLUSH means something.
  if (ReadNextToken()) Flush = IsWord(rwFLUSH);
  // A third token is refused, as in "COMMIT FLUSH x".
  if (!FAtEnd && ReadNextToken()) RaiseAtToken(kTokenAfterStatement, SSQLUnexpectedToken);
}

void TMdbCommit::ExecSQL(bool, bool, bool&) {
  TMdbBaseSession* Session = RequireSession(FDatabaseParams);
  // The hold goes once the commit returns; on failure it goes only when the commit ended the
  // transaction.
  EndTransaction(Session, [&] { Session->Commit(Flush); });
}

std::unique_ptr<TMdbSQLCommand> TMdbCommit::CreateCopy() const {
  return std::make_unique<TMdbCommit>(nullptr, FDatabaseParams, LStoredFunction);
}

void TMdbCommit::Assign(const TMdbSQLCommand* Source) {
  TMdbSQLCommand::Assign(Source);
  // Source must be a TMdbCommit: the cast is not checked.
  Flush = static_cast<const TMdbCommit*>(Source)->Flush;
}

TMdbRollback::TMdbRollback(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction)
    : TMdbSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
  if (Lexer == nullptr) return;
  ReadCurrentToken();
  // ROLLBACK WORK and the like, as COMMIT takes them; a longer tail (TO SAVEPOINT s) asks for less
  // than the whole transaction and is refused.
  if (ReadNextToken() && ReadNextToken()) RaiseAtToken(kTokenAfterStatement, SSQLUnexpectedToken);
}

void TMdbRollback::ExecSQL(bool, bool, bool&) {
  TMdbBaseSession* Session = RequireSession(FDatabaseParams);
  // The hold goes after the rollback, and also when a failed rollback has still ended the
  // transaction.
  EndTransaction(Session, [&] { Session->Rollback(); });
}

std::unique_ptr<TMdbSQLCommand> TMdbRollback::CreateCopy() const {
  return std::make_unique<TMdbRollback>(nullptr, FDatabaseParams, LStoredFunction);
}

// ==== databases =====================================================================================

void TMdbDatabaseManagement::Assign(const TMdbSQLCommand* Source) {
  TMdbSQLCommand::Assign(Source);
  // Source must be a TMdbDatabaseManagement: the cast is not checked.
  const auto* S = static_cast<const TMdbDatabaseManagement*>(Source);
  FInMemory = S->FInMemory;
  FDatabaseName = S->FDatabaseName;
}

namespace {

// A database component of the statement's own for one create or delete; the name check is skipped so
// that a component of the same name elsewhere does not stand in the way.
std::unique_ptr<TMdbDatabase> DatabaseComponent(bool InMemory, const AnsiString& Name) {
  // Owned by the returned unique_ptr, so the component is freed when the caller drops it.
  auto D = std::make_unique<TMdbDatabase>(nullptr);
  D->SetSkipDatabaseNameCheck(true);
  D->SetInMemory(InMemory);
  D->SetDatabaseName(Name);
  return D;
}

}  // namespace

TMdbCreateDatabase::TMdbCreateDatabase(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams,
                                       TMdbLocalNames* aStoredFunction)
    : TMdbDatabaseManagement(Lexer, aDatabaseParams, aStoredFunction) {
  if (Lexer == nullptr) return;
  ReadCurrentToken();
  // Accepted forms: FILE name [PAGESIZE n | MAXSESSIONSCOUNT n ...], MEMORY name, or a bare name.
  if (!ReadNextToken()) throw EMdbException(EExprBlankCommand11748);
  if (!IsInMask(Token, kNameOrReservedTokens)) RaiseAtToken(11749, SSQLDatabaseNameExpected);
  // Only the FILE form sets FInMemory; the other forms leave it as it was.
  if (IsWord(rwFILE)) {
    FInMemory = false;
    ExpectNextToken(kNameOrReservedTokens, 11755, SSQLDatabaseNameExpected);
    FDatabaseName = StringToAnsi(Token.Text);
    // The file options are read for their syntax only: a database file is not made here.
    while (ReadNextToken() && Token.TokenType == tktReservedWord)
      if (IsWord(rwPAGESIZE) || IsWord(rwMAXSESSIONSCOUNT)) ExpectNextToken(TokenMask(tktInt), 11756, SSQLIntegerExpected);
    return;
  }
  // Without MEMORY the first token is itself the database name.
  if (IsWord(rwMEMORY)) ExpectNextToken(kNameOrReservedTokens, 11750, SSQLDatabaseNameExpected);
  FDatabaseName = StringToAnsi(Token.Text);
  if (ReadNextToken()) RaiseAtToken(kTokenAfterStatement, SSQLUnexpectedToken);
}

// The component is a temporary, freed as soon as CreateDatabase returns.
void TMdbCreateDatabase::ExecSQL(bool, bool, bool&) { DatabaseComponent(FInMemory, FDatabaseName)->CreateDatabase(); }

std::unique_ptr<TMdbSQLCommand> TMdbCreateDatabase::CreateCopy() const {
  return std::make_unique<TMdbCreateDatabase>(nullptr, FDatabaseParams, LStoredFunction);
}

TMdbDropDatabase::TMdbDropDatabase(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams,
                                   TMdbLocalNames* aStoredFunction)
    : TMdbDatabaseManagement(Lexer, aDatabaseParams, aStoredFunction) {
  if (Lexer == nullptr) return;
  ReadCurrentToken();
  if (!ReadNextToken()) throw EMdbException(EExprBlankCommand11752);
  if (!IsInMask(Token, kNameOrReservedTokens)) RaiseAtToken(11753, SSQLDatabaseNameExpected);
  // Same name forms as CREATE DATABASE, with no file options.
  if (IsWord(rwFILE)) {
    FInMemory = false;
    ExpectNextToken(kNameOrReservedTokens, 11758, SSQLDatabaseNameExpected);
  } else if (IsWord(rwMEMORY)) {
    ExpectNextToken(kNameOrReservedTokens, 11754, SSQLDatabaseNameExpected);
  }
  FDatabaseName = StringToAnsi(Token.Text);
  // Any token after the name is refused.
  if (ReadNextToken()) RaiseAtToken(kTokenAfterStatement, SSQLUnexpectedToken);
}

void TMdbDropDatabase::ExecSQL(bool, bool, bool&) {
  std::unique_ptr<TMdbDatabase> D = DatabaseComponent(FInMemory, FDatabaseName);
  // With the check skipped the component frees the database even while other sessions are connected
  // to it, leaving them on freed memory: the delete itself runs with the check, which refuses (11945).
  D->SetSkipDatabaseNameCheck(false);
  D->DeleteDatabase();
}

std::unique_ptr<TMdbSQLCommand> TMdbDropDatabase::CreateCopy() const {
  return std::make_unique<TMdbDropDatabase>(nullptr, FDatabaseParams, LStoredFunction);
}

}  // namespace mdbsql
