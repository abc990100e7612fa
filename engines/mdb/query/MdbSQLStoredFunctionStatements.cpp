/*
 * Implements the CREATE, DROP, ALTER and EXECUTE statements for stored functions. Each statement
 * parses itself in its constructor when it gets a lexer, and carries out its work against the
 * session's routine registry in ExecSQL. A copy is built by CreateCopy without a lexer, so it
 * skips Parse, and is then filled by Assign from the parsed original. CREATE hands its parsed
 * definition over on the first run and keeps only the text after that. EXECUTE keeps the argument
 * expressions and collects their parameter nodes, and it evaluates each argument only when the
 * routine asks for it.
 */
#include "engines/mdb/query/MdbSQLStoredFunctionStatements.h"

#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/query/MdbRelationalAlgebra.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbStorageConst.h"

namespace mdbsql {

namespace {

// The statement's session, which must be a local one: NoneCode without a session, OtherCode for
// another kind.
TMdbLocalSession* LocalSession(const TMdbSQLDatabaseParams& P, int NoneCode, int OtherCode) {
  if (P.Session == nullptr) throw EMdbException(NoneCode, SSFNoSession);
  // The dynamic_cast gives nullptr for a session of any other kind, so that case throws OtherCode
  // and not NoneCode.
  auto* L = dynamic_cast<TMdbLocalSession*>(P.Session);
  if (L == nullptr) throw EMdbException(OtherCode, SSFNoSession);
  return L;
}

// Both single-quoted and back-quoted strings are accepted wherever ALTER expects the text of a new
// definition.
bool IsQuotedToken(const TToken& T) { return T.TokenType == tktQuotedString || T.TokenType == tktBackQuotedString; }

}  // namespace

// ---- CREATE --------------------------------------------------------------------------------------------

TMdbCreateStoredFunction::TMdbCreateStoredFunction(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams,
                                                   TMdbLocalNames* aStoredFunction)
    : TMdbSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
  // Without a lexer, which is how CreateCopy builds a statement, nothing is parsed and the fields
  // wait for Assign.
  if (Lexer != nullptr) Parse();
}

TMdbCreateStoredFunction::~TMdbCreateStoredFunction() { WipeWideString(FSQLScript, true); }

void TMdbCreateStoredFunction::Parse() {
  // The session is checked at parse time with its own pair of codes, and checked again at run time
  // with another pair.
  TMdbLocalSession* S = LocalSession(FDatabaseParams, 12102, 12106);
  ReadCurrentToken();
  // The text is cleared first so that ParseStoredFunction fills FSQLScript from empty, even when a
  // statement is parsed again.
  FSQLScript.clear();
  TMdbStoredFunction* F = nullptr;
  // F is filled through its reference. reset then makes the statement own the definition until
  // ExecSQL releases it to the registry.
  S->ParseStoredFunction(LLex, &Token, F, FSQLScript);
  LCreateStoredFunction.reset(F);
}

void TMdbCreateStoredFunction::ExecSQL(bool, bool, bool&) {
  TMdbLocalSession* S = LocalSession(FDatabaseParams, 12108, 12109);
  // release leaves the pointer empty, so only the first run after Parse can take this branch.
  if (LCreateStoredFunction) {
    // The registry takes the parsed definition over, also when it refuses it.
    S->CreateStoredFunction(LCreateStoredFunction.release(), FSQLScript);
  } else {
    // Run again, or a copy: a fresh definition from the same text.
    S->CreateStoredFunction(FSQLScript);
  }
}

std::unique_ptr<TMdbSQLCommand> TMdbCreateStoredFunction::CreateCopy() const {
  // Built with a null lexer so the copy does not parse; the caller is expected to Assign from this
  // statement.
  return std::make_unique<TMdbCreateStoredFunction>(nullptr, FDatabaseParams, LStoredFunction);
}

void TMdbCreateStoredFunction::Assign(const TMdbSQLCommand* Source) {
  TMdbSQLCommand::Assign(Source);
  // The text only: the copy parses its own definition when it runs.
  LCreateStoredFunction.reset();
  // The static_cast requires Source to really be a TMdbCreateStoredFunction.
  FSQLScript = static_cast<const TMdbCreateStoredFunction*>(Source)->FSQLScript;
}

// ---- DROP ----------------------------------------------------------------------------------------------

TMdbDropStoredFunction::TMdbDropStoredFunction(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams,
                                               TMdbLocalNames* aStoredFunction)
    : TMdbSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
  if (Lexer != nullptr) Parse();
}

void TMdbDropStoredFunction::Parse() {
  ReadCurrentToken();
  // The token after the current one must exist: it is either IF or the function name.
  if (!ReadNextToken()) throw EMdbException(ESFFunctionNameExpected12165, {Token.LineNum, Token.ColumnNum});
  // IF EXISTS, as a table's, view's and index's DROP take it: a script that makes a routine again drops
  // it first whether or not the database holds it.
  FIfExists = IsReservedWord(Token, rwIF);
  if (FIfExists) {
    // IF is kept so that an error for text ending right after it can point at IF's own position.
    const TToken If = Token;
    if (!ReadNextToken()) throw EMdbException(ESFFunctionNameExpected12165, {If.LineNum, If.ColumnNum});
    if (!IsReservedWord(Token, rwEXISTS))
      throw EMdbException(12165, SExprTokenExpected, {String(u"EXISTS"), Token.Text, Token.LineNum, Token.ColumnNum});
    const TToken Exists = Token;
    if (!ReadNextToken()) throw EMdbException(ESFFunctionNameExpected12165, {Exists.LineNum, Exists.ColumnNum});
  }
  // Only token kinds in kNameTokens are accepted as the function name.
  if (!IsInMask(Token, kNameTokens))
    throw EMdbException(ESFInvalidTokenType12162, {TokenTypeNames[Token.TokenType], Token.Text, Token.LineNum, Token.ColumnNum});
  FFunctionName = Token.Text;
  // Any token after the name is an error, so «DROP FUNCTION f g» is refused and not read as a drop
  // of f.
  if (ReadNextToken()) RaiseTokenError(12116, SSQLUnexpectedToken, Token);
}

void TMdbDropStoredFunction::ExecSQL(bool, bool, bool&) {
  TMdbLocalSession* S = LocalSession(FDatabaseParams, 12163, 12164);
  try {
    S->DropStoredFunction(FFunctionName);
  } catch (const EMdbException& E) {
    // Only the refusal of a name the registry does not hold (also when another session dropped it
    // since) is passed over.
    if (!FIfExists || E.NativeError != EMdbCannotFindFunction12085.Code) throw;
  }
}

std::unique_ptr<TMdbSQLCommand> TMdbDropStoredFunction::CreateCopy() const {
  return std::make_unique<TMdbDropStoredFunction>(nullptr, FDatabaseParams, LStoredFunction);
}

void TMdbDropStoredFunction::Assign(const TMdbSQLCommand* Source) {
  TMdbSQLCommand::Assign(Source);
  // Both fields are copied, so the copy drops the same name under the same IF EXISTS rule.
  FFunctionName = static_cast<const TMdbDropStoredFunction*>(Source)->FFunctionName;
  FIfExists = static_cast<const TMdbDropStoredFunction*>(Source)->FIfExists;
}

// ---- ALTER ---------------------------------------------------------------------------------------------

TMdbAlterStoredFunction::TMdbAlterStoredFunction(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams,
                                                 TMdbLocalNames* aStoredFunction)
    : TMdbSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
  if (Lexer != nullptr) Parse();
}

TMdbAlterStoredFunction::~TMdbAlterStoredFunction() {
  WipeWideString(FFunctionName, true);
  WipeWideString(FNewScript, true);
  WipeWideString(FNewFunctionName, true);
}

void TMdbAlterStoredFunction::Parse() {
  ReadCurrentToken();
  // The token after the current one is the function's name; an ALTER that ends before it is
  // refused.
  if (!ReadNextToken()) throw EMdbException(ESFFunctionNameExpected12210, {Token.LineNum, Token.ColumnNum});
  if (!IsInMask(Token, kNameTokens))
    throw EMdbException(ESFInvalidTokenType12211, {TokenTypeNames[Token.TokenType], Token.Text, Token.LineNum, Token.ColumnNum});
  FFunctionName = Token.Text;
  if (!ReadNextToken()) throw EMdbException(ESFAlterTypeExpectedAt, {Token.LineNum, Token.ColumnNum});
  if (IsQuotedToken(Token)) {
    // ALTER FUNCTION f 'text': the text right after the name is the new definition.
    FAlterType = atModifyFunction;
    FNewScript = Token.Text;
    // One more quoted string may follow the first; it then becomes the script in its place, and
    // any other kind of token is refused.
    if (ReadNextToken()) {
      if (!IsQuotedToken(Token)) RaiseTokenError(12226, SSFNewScriptExpected, Token);
      FNewScript = Token.Text;
    }
  } else {
    // Without a quoted text, the keyword must be a reserved word and one of MODIFY or RENAME.
    if (Token.TokenType != tktReservedWord) RaiseTokenError(12215, SSFAlterTypeExpected, Token);
    if (IsReservedWord(Token, rwMODIFY)) {
      FAlterType = atModifyFunction;
      if (!ReadNextToken()) RaiseTokenError(12227, SSFNewScriptExpected, Token);
      if (!IsQuotedToken(Token)) RaiseTokenError(12228, SSFNewScriptExpected, Token);
      FNewScript = Token.Text;
    } else if (IsReservedWord(Token, rwRENAME)) {
      FAlterType = atRenameFunction;
      // RENAME must be followed by TO and then a name token, or the statement is refused at
      // whatever token stands there.
      if (!ReadNextToken() || !IsReservedWord(Token, rwTO)) RaiseTokenError(12213, SSFAlterTypeExpected, Token);
      if (!ReadNextToken() || !IsInMask(Token, kNameTokens)) RaiseTokenError(12216, SSFNewNameExpected, Token);
      FNewFunctionName = Token.Text;
    } else {
      RaiseTokenError(12214, SSFAlterTypeExpected, Token);
    }
  }
  // The last token's position is kept so that ExecSQL, which runs after the lexer has moved on,
  // can still report a place.
  FErrLine = Token.LineNum;
  FErrColumn = Token.ColumnNum;
  // A word left over would be dropped unread: «RENAME TO g h» must not rename f to g.
  if (ReadNextToken()) RaiseTokenError(12116, SSQLUnexpectedToken, Token);
}

void TMdbAlterStoredFunction::ExecSQL(bool, bool, bool&) {
  // Unlike CREATE and DROP, ALTER accepts a session of any kind and calls the base session's own
  // methods.
  if (FDatabaseParams.Session == nullptr) throw EMdbException(EMdbNilPointer12217);
  switch (FAlterType) {
    case atModifyFunction:
      FDatabaseParams.Session->AlterStoredFunction(FFunctionName, FNewScript);
      break;
    case atRenameFunction:
      FDatabaseParams.Session->AlterStoredFunctionRename(FFunctionName, FNewFunctionName);
      break;
    // Reached only while FAlterType still holds its initial atAdd, that is, for a statement
    // neither parsed nor assigned.
    default:
      throw EMdbException(EMdbAlterFunctionType,
                          {FErrLine, FErrColumn});
  }
}

std::unique_ptr<TMdbSQLCommand> TMdbAlterStoredFunction::CreateCopy() const {
  return std::make_unique<TMdbAlterStoredFunction>(nullptr, FDatabaseParams, LStoredFunction);
}

void TMdbAlterStoredFunction::Assign(const TMdbSQLCommand* Source) {
  TMdbSQLCommand::Assign(Source);
  // The static_cast requires Source to be a TMdbAlterStoredFunction; every field, the error
  // position too, is copied.
  const auto* S = static_cast<const TMdbAlterStoredFunction*>(Source);
  FFunctionName = S->FFunctionName;
  FNewScript = S->FNewScript;
  FNewFunctionName = S->FNewFunctionName;
  FAlterType = S->FAlterType;
  FErrLine = S->FErrLine;
  FErrColumn = S->FErrColumn;
}

// ---- EXECUTE -------------------------------------------------------------------------------------------

TMdbExecuteStoredFunction::TMdbExecuteStoredFunction(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams,
                                                     TMdbLocalNames* aStoredFunction)
    : TMdbSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
  if (Lexer != nullptr) Parse();
}

TMdbExecuteStoredFunction::~TMdbExecuteStoredFunction() { WipeWideString(FFunctionName, true); }

void TMdbExecuteStoredFunction::Parse() {
  ReadCurrentToken();
  if (!ReadNextToken()) throw EMdbException(ESFFunctionNameExpected12178, {Token.LineNum, Token.ColumnNum});
  if (!IsInMask(Token, kNameTokens))
    throw EMdbException(ESFInvalidTokenType12179, {TokenTypeNames[Token.TokenType], Token.Text, Token.LineNum, Token.ColumnNum});
  FFunctionName = Token.Text;
  // With no manager behind the session, the statement fails at parse time and points at the name.
  const std::shared_ptr<TMdbStoredFunctionManager> M = StoredFunctionManagerOf(FDatabaseParams.Session);
  if (M == nullptr) RaiseTokenError(12181, SSFNoDefaultSession, Token);
  // The name token is copied because ParseCall moves Token on, and a failed call must still be
  // reported at the name.
  const TToken Name = Token;
  // The dynamic_cast passes the enclosing routine only when LStoredFunction is a
  // TMdbStoredFunction, and nullptr otherwise.
  if (!M->ParseCall(FDatabaseParams.Session, LLex, dynamic_cast<TMdbStoredFunction*>(LStoredFunction), Token, FParams))
    RaiseTokenError(12180, SSFCallNotParsed, Name);
  // A token still standing after the call, for example «EXECUTE FUNCTION f(1) x», is an error.
  if (LLex->GetCurrentToken(Token)) RaiseTokenError(12116, SSQLUnexpectedToken, Token);
  CollectArgumentNodes();
}

void TMdbExecuteStoredFunction::CollectArgumentNodes() {
  // The list is cleared first because both Parse and Assign call this method, and a second call
  // must not add duplicates.
  LParamExprNodes.clear();
  if (FParams)
    for (std::int32_t i = 0; i < FParams->GetCount(); ++i)
      ForEachNode(FParams->GetValue(i)->Root(), [&](TMdbExprNode* N) {
        if (N->FIsParameter) LParamExprNodes.push_back(N);
      });
}

void TMdbExecuteStoredFunction::ExecSQL(bool, bool, bool&) {
  const std::shared_ptr<TMdbStoredFunctionManager> M = StoredFunctionManagerOf(FDatabaseParams.Session);
  if (M == nullptr) throw EMdbException(EMdbNilPointer12182);
  // Looked up now: the function may have been altered or dropped since the statement was parsed.
  TMdbStoredFunctionPtr F = M->FindParsedFunction(FFunctionName, FDatabaseParams.Session);
  // A name that the registry no longer holds at run time fails here and reports the name.
  if (!F) throw EMdbException(EMdbCannotFindFunction12182, {FFunctionName});
  // Args may be null; the count passed is then 0, so the callback below is never called.
  TMdbExpressions* Args = FParams.get();
  RunStoredFunction(F, FDatabaseParams.Session, Args ? Args->GetCount() : 0,
                    [&](std::int32_t i) {
                      TMdbExpression* A = Args->GetValue(i);
                      A->LSession = FDatabaseParams.Session;
                      A->LParams = LParams;
                      return A->GetValue(true);
                    },
                    nullptr);
}

void TMdbExecuteStoredFunction::NoteWrites(TMdbBaseSession* Session, TMdbWrittenTables& Written) {
  // The routine's own writes are noted first, then those of each argument, whose sub-queries may
  // write as well.
  RoutineNoteWrites(FFunctionName, Session, Written);
  if (FParams)
    for (std::int32_t i = 0; i < FParams->GetCount(); ++i) ExpressionNoteWrites(FParams->GetValue(i), Session, Written);
}

void TMdbExecuteStoredFunction::UpdateExpressionParams() {
  if (!FParams) return;
  // Each argument expression is rebound to this statement's current database settings and
  // parameters.
  for (std::int32_t i = 0; i < FParams->GetCount(); ++i) RebindExpression(FParams->GetValue(i), FDatabaseParams, LParams);
}

void TMdbExecuteStoredFunction::ListParsedSites(TMdbParameterSites& Sites) {
  // The arguments' parameter nodes are among LParamExprNodes.
  if (!FParams) return;
  for (std::int32_t i = 0; i < FParams->GetCount(); ++i) CollectParameterSites(FParams->GetValue(i), Sites, true);
}

void TMdbExecuteStoredFunction::ParkTables(bool /*ResultRead*/) {
  if (!FParams) return;
  // Each argument's sub-queries are unprepared in turn; without arguments there is nothing to
  // release.
  for (std::int32_t i = 0; i < FParams->GetCount(); ++i) UnprepareSubQueries(FParams->GetValue(i));
}

std::unique_ptr<TMdbSQLCommand> TMdbExecuteStoredFunction::CreateCopy() const {
  return std::make_unique<TMdbExecuteStoredFunction>(nullptr, FDatabaseParams, LStoredFunction);
}

void TMdbExecuteStoredFunction::Assign(const TMdbSQLCommand* Source) {
  TMdbSQLCommand::Assign(Source);
  const auto* S = static_cast<const TMdbExecuteStoredFunction*>(Source);
  FFunctionName = S->FFunctionName;
  // A new list is made for this statement and filled from Source's, so the two statements do not
  // share one list.
  FParams.reset();
  if (S->FParams) {
    FParams = std::make_unique<TMdbExpressions>();
    FParams->Assign(S->FParams.get());
  }
  // Collected again so that LParamExprNodes points into this statement's own argument nodes and
  // not into Source's.
  CollectArgumentNodes();
}

}  // namespace mdbsql
