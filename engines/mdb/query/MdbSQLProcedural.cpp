/*
 * Parses and runs the procedural statements: an assignment with ":=" to a session variable or to a
 * parameter of the enclosing routine, a BEGIN ... END block, and IF ... THEN ... ELSE. Parsing
 * shares one lexer: ParseCommandList walks statements across nested BEGIN/END and across command
 * boundaries, and ParseBranch cuts the current command's token list down to one IF branch while
 * that branch is parsed. Every expression is built by NewStatementExpression from its statement's
 * database settings, and its parameter nodes are gathered into LParamExprNodes. The block and IF
 * statements hand execution, change estimates, written tables, parameter updates, parking and
 * copying down to their child statements.
 */
#include "engines/mdb/query/MdbSQLProcedural.h"

#include "engines/mdb/query/MdbExprTypeCheck.h"
#include "engines/mdb/query/MdbExprVariable.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/query/MdbRelationalAlgebra.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbSQLParams.h"

namespace mdbsql {

namespace {

// Reports the position of the last token that was read, because at the end of input there is no
// current token to point at.
[[noreturn]] void RaiseEnd(int Code, const TToken& Last) {
  throw EMdbException(Code, SExprUnexpectedEnd, {Last.LineNum, Last.ColumnNum});
}

[[noreturn]] void RaiseWordExpected(int Code, std::u16string_view Word, const TToken& Found, bool AtEnd) {
  // At the end of input the found text is left empty, so the message shows no stale token, though
  // the position still comes from Found.
  throw EMdbException(Code, SExprTokenExpected,
                      {String(Word), AtEnd ? String() : Found.Text, Found.LineNum, Found.ColumnNum});
}

// An expression of the statement, parsed from the lexer's current token: it resolves the routine's
// local names and reads the session's variables.
std::unique_ptr<TMdbExpression> NewStatementExpression(const TMdbSQLCommand& S) {
  auto E = std::make_unique<TMdbExpression>(S.FDatabaseParams.Session, S.LParams);
  E->LStoredFunction = S.LStoredFunction;
  E->FCaseInsensitive = S.FDatabaseParams.CaseInsensitive;
  E->FInMemory = S.FDatabaseParams.InMemory;
  E->FDatabaseName = S.FDatabaseParams.DatabaseName;
  E->FSessionName = S.FDatabaseParams.SessionName;
  return E;
}

void CollectParameterNodes(TMdbExpression* E, std::vector<TMdbExprNode*>& Nodes) {
  ForEachNode(E->Root(), [&](TMdbExprNode* N) {
    // Only nodes flagged as parameters are appended, and Nodes is not cleared, so one list can
    // gather nodes from several expressions.
    if (N->FIsParameter) Nodes.push_back(N);
  });
}

// A copy of an expression with its tree, bound like its statement.
std::unique_ptr<TMdbExpression> CopyExpression(const TMdbExpression* Source, const TMdbSQLCommand& Owner) {
  auto E = NewStatementExpression(Owner);
  E->Assign(Source, true);
  // Set again after Assign, so the copy ends up bound to the owner's routine.
  E->LStoredFunction = Owner.LStoredFunction;
  return E;
}

std::unique_ptr<TMdbSQLCommand> CopyStatement(const TMdbSQLCommand* Source, const TMdbSQLCommand& Owner) {
  // A missing branch, such as an absent ELSE, stays missing in the copy.
  if (Source == nullptr) return nullptr;
  return Source->MakeCopy(Owner.FDatabaseParams.Session, Owner.LParams);
}

// Where an ordinary statement standing as an IF's branch at token Start ends: at the first ELSE of
// the command that no CASE inside the statement owns; the command's end when there is none.
std::int32_t BranchEnd(const TSQLCommand& Command, std::int32_t Start) {
  // Example: in "SET a = CASE WHEN x THEN 1 ELSE 2 END ELSE ...", CASE raises the depth to 1, so
  // its ELSE is passed over. END brings the depth back to 0, and the next ELSE is returned. An END
  // at depth 0 is ignored, so the depth never goes negative.
  int CaseDepth = 0;
  for (std::int32_t i = Start; i < Command.NumTokens; ++i) {
    const TToken& T = Command.Tokens[static_cast<std::size_t>(i)];
    if (IsReservedWord(T, rwCASE)) ++CaseDepth;
    else if (IsReservedWord(T, rwEND) && CaseDepth > 0) --CaseDepth;
    else if (IsReservedWord(T, rwELSE) && CaseDepth == 0) return i;
  }
  return Command.NumTokens;
}

// One branch of an IF. A block or another IF finds its own end (and so keeps an ELSE that follows an
// inner IF for that IF). Any other statement is parsed from its command cut to the branch, so that it
// reads as if it stood alone: its own end check holds at the ELSE that ends it, and statements that
// rewrite their command (UPDATE, DELETE) see only themselves. The IF's command then goes on at that
// ELSE, unless the branch went on to commands of its own (a CREATE FUNCTION's body).
std::unique_ptr<TMdbSQLCommand> ParseBranch(const TMdbSQLDatabaseParams& Settings, TMdbLocalNames* StoredFunction, TMdbLexer* Lexer,
                                            TToken& Token) {
  // Both branches may be followed by an ELSE: the THEN branch by this statement's, the ELSE branch
  // (when this IF is itself a THEN branch) by the enclosing one's; which one takes it is decided by
  // the IF and by the caller's own end check.
  const auto Parse = [&] { return ParseStatement(Lexer, Token, Settings, StoredFunction, true); };
  // These statements need the full token list, because they find their own end.
  if (IsReservedWord(Token, rwBEGIN) || IsReservedWord(Token, rwIF)) return Parse();
  const TSQLCommand& Command = Lexer->CurrentCommand();
  const std::int32_t CommandNo = Lexer->CurrentCommandNo();
  const std::int32_t Start = Command.CurrentTokenNo;
  const std::int32_t End = BranchEnd(Command, Start);
  // The whole list is saved so that the command can be put back once the branch has been parsed.
  std::vector<TToken> Whole(Command.Tokens.begin(), Command.Tokens.begin() + Command.NumTokens);
  // For example, with Start=3 and End=9 the lexer sees only those 6 tokens, so the branch's own
  // end check finds the command's end where the ELSE stands.
  Lexer->ReplaceCurrentCommandTokens(std::vector<TToken>(Whole.begin() + Start, Whole.begin() + End));
  const auto Restore = [&] {
    // If the branch moved on to commands of its own, the lexer is no longer on this command and is
    // left where the branch stopped.
    if (Lexer->CurrentCommandNo() != CommandNo) return;
    Lexer->ReplaceCurrentCommandTokens(std::move(Whole));
    // Puts the lexer on the ELSE, or on the command's end, so the IF reads it next.
    Lexer->SetCurrentTokenNo(End, Token);
  };
  std::unique_ptr<TMdbSQLCommand> Branch;
  try {
    Lexer->GetCurrentToken(Token);
    Branch = Parse();
  } catch (...) {
    Restore();
    throw;
  }
  Restore();
  return Branch;
}

}  // namespace

void ExpectCommandEnd(TMdbLexer* Lexer, bool ElseMayFollow) {
  TToken T;
  // A command with nothing left over passes.
  if (!Lexer->GetCurrentToken(T)) return;
  // An ELSE is let through only when the caller says one may end this statement.
  if (ElseMayFollow && IsReservedWord(T, rwELSE)) return;
  RaiseTokenError(30192, SSQLUnexpectedToken, T);
}

void ParseCommandList(const TMdbSQLDatabaseParams& Settings, TMdbLocalNames* StoredFunction, TMdbLexer* Lexer, TToken& Token,
                      TMdbSQLCommandList& List) {
  // Counts BEGINs minus ENDs. A statement that does not open with BEGIN is parsed once, and the
  // loop stops at depth 0.
  int Depth = 0;
  do {
    if (IsReservedWord(Token, rwBEGIN)) {
      ++Depth;
    } else if (IsReservedWord(Token, rwEND)) {
      --Depth;
    } else {
      std::unique_ptr<TMdbSQLCommand> S = ParseStatement(Lexer, Token, Settings, StoredFunction);
      if (!S) RaiseTokenError(12239, SQryCannotParseCommand, Token);
      // Whatever the statement left of its command would otherwise be skipped unread.
      ExpectCommandEnd(Lexer);
      List.push_back(std::move(S));
    }
    const TToken Last = Token;
    // Inside a block, a command that runs out continues into the next command. If input ends
    // before the matching END, the error points at the last token that was read.
    if (!Lexer->GetNextToken(Token) && Depth > 0) {
      if (!Lexer->GetNextCommand() || !Lexer->GetCurrentToken(Token)) RaiseEnd(12245, Last);
    }
  } while (Depth > 0);
}

// ==== assignment ======================================================================================

TMdbSQLAssign::TMdbSQLAssign(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction)
    : TMdbSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
  if (Lexer != nullptr) Parse();
}

TMdbSQLAssign::~TMdbSQLAssign() = default;

void TMdbSQLAssign::Parse() {
  // The name must be a string token or RESULT.
  if (!ReadCurrentToken()) RaiseEnd(12056, Token);
  if (Token.TokenType != tktString && !IsReservedWord(Token, rwRESULT))
    RaiseTokenError(12057, SQryVariableNameExpected, Token);
  FExpression = NewStatementExpression(*this);
  // A session variable's name wins over a routine parameter of the same name. A session variable
  // is bound with no name list and index -1.
  if (IsSessionVariableName(Token.Text)) {
    FVariable = std::make_unique<TMdbExprNodeVariable>(FExpression.get(), Token.Text, nullptr, -1);
  } else if (TMdbLocalNames* Names = LStoredFunction) {
    const std::int32_t i = Names->GetParamIndex(Token.Text);
    if (i >= 0) FVariable = std::make_unique<TMdbExprNodeVariable>(FExpression.get(), Token.Text, LStoredFunction, i);
  }
  // A name that is neither a session variable nor a parameter of the routine is refused at parse
  // time.
  if (!FVariable) throw EMdbException(EQryVariableNotDefined, {Token.Text});
  TToken Last = Token;
  if (!ReadNextToken()) RaiseEnd(12058, Last);
  if (Token.TokenType != tktAssign)
    throw EMdbException(EExprTokenExpected12059, {String(u":="), Token.Text, Token.LineNum, Token.ColumnNum});
  Last = Token;
  if (!ReadNextToken()) RaiseEnd(12060, Last);
  FExpression->ParseForValueExpression(LLex);
  if (FExpression->Root() == nullptr) {
    // Refreshes Token and FAtEnd so that the error can give the position. At the end of input the
    // text is left empty.
    ReadCurrentToken();
    throw EMdbException(EExprExpressionExpected12527, {FAtEnd ? String() : Token.Text, Token.LineNum, Token.ColumnNum});
  }
  // Types are checked when the statement is parsed, so a mismatch fails before any run.
  CheckExpressionTypes(FExpression->Root());
  // Listed so that parameter updates and site listings reach the nodes of this expression.
  CollectParameterNodes(FExpression.get(), LParamExprNodes);
}

void TMdbSQLAssign::ExecSQL(bool, bool, bool&) {
  // Bound again on every run, because a copied or rerun statement may have a different session or
  // parameter list.
  FExpression->LSession = FDatabaseParams.Session;
  FExpression->LParams = LParams;
  TMdbSQLParam* Target = FVariable->Target();
  TMdbVariant* Value = FExpression->GetValue(true);
  // «x := x» hands back the entry itself: assigning it to itself would clear it first.
  if (Value == Target) return;
  // A session variable has no declared size: it holds each value whole, not cut to an earlier one's.
  if (FVariable->FIsSessionVar) Target->SetMaxStrLen(0);
  Target->Assign(Value, true, false);
}

void TMdbSQLAssign::UpdateExpressionParams() {
  if (!FExpression) return;
  FExpression->LStoredFunction = LStoredFunction;
  RebindExpression(FExpression.get(), FDatabaseParams, LParams);
}

// The expression's parameter nodes are among LParamExprNodes.
void TMdbSQLAssign::ListParsedSites(TMdbParameterSites& Sites) { CollectParameterSites(FExpression.get(), Sites, true); }

// The expression's sub-queries are its only prepared state.
void TMdbSQLAssign::ParkTables(bool /*ResultRead*/) { UnprepareSubQueries(FExpression.get()); }

std::unique_ptr<TMdbSQLCommand> TMdbSQLAssign::CreateCopy() const {
  // Built with a null lexer, so nothing is parsed and the statement stays empty until Assign fills
  // it.
  return std::make_unique<TMdbSQLAssign>(nullptr, FDatabaseParams, LStoredFunction);
}

void TMdbSQLAssign::Assign(const TMdbSQLCommand* Source) {
  TMdbSQLCommand::Assign(Source);
  const auto* S = static_cast<const TMdbSQLAssign*>(Source);
  FVariable.reset();
  FExpression.reset();
  LParamExprNodes.clear();
  // FExpression is never null after Assign: a source without one gets a fresh, empty expression.
  FExpression = S->FExpression ? CopyExpression(S->FExpression.get(), *this) : NewStatementExpression(*this);
  if (S->FVariable) {
    // The variable node is built on this statement's own expression before it takes the source's
    // binding.
    FVariable = std::make_unique<TMdbExprNodeVariable>(FExpression.get(), String(), nullptr, -1);
    FVariable->Assign(S->FVariable.get());
  }
  // Collected from the copy, so LParamExprNodes points into this statement's own tree and not into
  // the source's.
  CollectParameterNodes(FExpression.get(), LParamExprNodes);
}

// ==== BEGIN ... END ===================================================================================

TMdbRSQLBeginEndCommandsBlock::TMdbRSQLBeginEndCommandsBlock(TMdbLexer* Lexer,
                                                             const TMdbSQLDatabaseParams& aDatabaseParams,
                                                             TMdbLocalNames* aStoredFunction)
    : TMdbSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
  if (Lexer != nullptr) Parse();
}

TMdbRSQLBeginEndCommandsBlock::~TMdbRSQLBeginEndCommandsBlock() = default;

void TMdbRSQLBeginEndCommandsBlock::Parse() {
  if (!ReadCurrentToken() || !IsReservedWord(Token, rwBEGIN)) RaiseWordExpected(12240, u"BEGIN", Token, FAtEnd);
  // Consumes everything through the matching END.
  ParseCommandList(FDatabaseParams, LStoredFunction, LLex, Token, FCommands);
  // Refreshes Token and FAtEnd for the caller's end check.
  ReadCurrentToken();
}

void TMdbRSQLBeginEndCommandsBlock::ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) {
  RowsAffected = 0;
  // Rows are summed: an UPDATE of 3 rows followed by an INSERT of 1 gives 4.
  for (auto& S : FCommands) {
    // A missing statement fails the run, whereas the other walks below skip it.
    if (!S) throw EMdbException(EMdbNilPointer12241);
    S->ExecSQL(IsRoot, RequestLive, ReadOnly);
    RowsAffected += S->RowsAffected;
  }
}

TMdbSQLCommand::TChanges TMdbRSQLBeginEndCommandsBlock::MayChange(TMdbBaseSession* Session) {
  // An empty block may change nothing.
  TChanges Most = TChanges::Nothing;
  for (auto& S : FCommands)
    if (S) Most = MostChanges(Most, S->MayChange(Session));
  return Most;
}

void TMdbRSQLBeginEndCommandsBlock::NoteWrites(TMdbBaseSession* Session, TMdbWrittenTables& Written) {
  for (auto& S : FCommands)
    if (S) S->NoteWrites(Session, Written);
}

bool TMdbRSQLBeginEndCommandsBlock::UpdateParams(TMdbSQLParams* SQLParams) {
  bool Stands = TMdbSQLCommand::UpdateParams(SQLParams);
  for (auto& S : FCommands)
    if (S) Stands = S->UpdateParams(SQLParams) && Stands;
  return Stands;
}

void TMdbRSQLBeginEndCommandsBlock::UpdateExpressionParams() {
  for (auto& S : FCommands)
    if (S) S->UpdateExpressionParams();
}

void TMdbRSQLBeginEndCommandsBlock::ParkTables(bool ResultRead) {
  for (auto& S : FCommands)
    if (S) S->ParkTables(ResultRead);
}

bool TMdbRSQLBeginEndCommandsBlock::UnparkTables() {
  bool Open = true;
  // As with UpdateParams, every child is unparked even when an earlier one failed.
  for (auto& S : FCommands)
    if (S) Open = S->UnparkTables() && Open;
  return Open;
}

std::unique_ptr<TMdbSQLCommand> TMdbRSQLBeginEndCommandsBlock::CreateCopy() const {
  return std::make_unique<TMdbRSQLBeginEndCommandsBlock>(nullptr, FDatabaseParams, LStoredFunction);
}

void TMdbRSQLBeginEndCommandsBlock::Assign(const TMdbSQLCommand* Source) {
  TMdbSQLCommand::Assign(Source);
  const auto* S = static_cast<const TMdbRSQLBeginEndCommandsBlock*>(Source);
  // Copies are built in a separate list, so an exception part-way leaves FCommands untouched.
  TMdbSQLCommandList Copies;
  Copies.reserve(S->FCommands.size());
  for (const auto& C : S->FCommands) Copies.push_back(CopyStatement(C.get(), *this));
  FCommands = std::move(Copies);
}

// ==== IF ... THEN ... ELSE ============================================================================

TMdbSQLIfThenElse::TMdbSQLIfThenElse(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams,
                                     TMdbLocalNames* aStoredFunction)
    : TMdbSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
  if (Lexer != nullptr) Parse();
}

TMdbSQLIfThenElse::~TMdbSQLIfThenElse() = default;

void TMdbSQLIfThenElse::Parse() {
  if (!ReadCurrentToken()) RaiseEnd(12231, Token);
  if (!IsReservedWord(Token, rwIF)) RaiseWordExpected(12232, u"IF", Token, false);
  TToken Last = Token;
  if (!ReadNextToken()) RaiseEnd(12233, Last);
  FIfCondition = NewStatementExpression(*this);
  // The condition is parsed as a boolean expression and checked as a condition, so a non-boolean
  // condition fails at parse time.
  FIfCondition->ParseForBooleanExpression(LLex);
  CheckExpressionTypes(FIfCondition->Root(), nullptr, TMdbTypeUse::Condition);
  CollectParameterNodes(FIfCondition.get(), LParamExprNodes);
  if (!ReadCurrentToken() || !IsReservedWord(Token, rwTHEN)) RaiseWordExpected(12234, u"THEN", Token, FAtEnd);
  Last = Token;
  if (!ReadNextToken()) RaiseEnd(12242, Last);
  // Example: in "IF a THEN IF b THEN x ELSE y", the inner IF parses x, then sees the ELSE and
  // takes y itself, so an ELSE binds to the nearest IF.
  FThenCommand = ParseBranch(FDatabaseParams, LStoredFunction, LLex, Token);
  if (!FThenCommand) RaiseTokenError(12239, SQryCannotParseCommand, Token);
  if (ReadCurrentToken() && IsReservedWord(Token, rwELSE)) {
    Last = Token;
    if (!ReadNextToken()) RaiseEnd(12235, Last);
    FElseCommand = ParseBranch(FDatabaseParams, LStoredFunction, LLex, Token);
    if (!FElseCommand) RaiseTokenError(12239, SQryCannotParseCommand, Token);
    // Refreshes Token and FAtEnd after the ELSE branch for the caller's end check.
    ReadCurrentToken();
  }
}

void TMdbSQLIfThenElse::ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) {
  if (!FIfCondition) throw EMdbException(EMdbNilPointer12243);
  RowsAffected = 0;
  FIfCondition->LSession = FDatabaseParams.Session;
  FIfCondition->LParams = LParams;
  TMdbSQLCommand* Branch = nullptr;
  // Bound just above, on every run, before the condition is evaluated.
  if (FIfCondition->GetResult()) {
    if (!FThenCommand) throw EMdbException(EMdbNilPointer12244);
    Branch = FThenCommand.get();
  } else {
    Branch = FElseCommand.get();
  }
  // A false condition with no ELSE runs nothing and leaves RowsAffected at 0.
  if (Branch == nullptr) return;
  Branch->ExecSQL(IsRoot, RequestLive, ReadOnly);
  RowsAffected = Branch->RowsAffected;
}

TMdbSQLCommand::TChanges TMdbSQLIfThenElse::MayChange(TMdbBaseSession* Session) {
  // Both branches are counted, because which one will run is not known before the condition is
  // evaluated.
  TChanges Most = ExpressionMayChange(FIfCondition.get(), Session);
  if (FThenCommand) Most = MostChanges(Most, FThenCommand->MayChange(Session));
  if (FElseCommand) Most = MostChanges(Most, FElseCommand->MayChange(Session));
  return Most;
}

void TMdbSQLIfThenElse::NoteWrites(TMdbBaseSession* Session, TMdbWrittenTables& Written) {
  ExpressionNoteWrites(FIfCondition.get(), Session, Written);
  if (FThenCommand) FThenCommand->NoteWrites(Session, Written);
  if (FElseCommand) FElseCommand->NoteWrites(Session, Written);
}

bool TMdbSQLIfThenElse::UpdateParams(TMdbSQLParams* SQLParams) {
  bool Stands = TMdbSQLCommand::UpdateParams(SQLParams);
  // Both branches are updated whatever the condition will give, and neither call is skipped after
  // a false result.
  if (FThenCommand) Stands = FThenCommand->UpdateParams(SQLParams) && Stands;
  if (FElseCommand) Stands = FElseCommand->UpdateParams(SQLParams) && Stands;
  return Stands;
}

void TMdbSQLIfThenElse::UpdateExpressionParams() {
  if (FIfCondition) {
    FIfCondition->LStoredFunction = LStoredFunction;
    RebindExpression(FIfCondition.get(), FDatabaseParams, LParams);
  }
  if (FThenCommand) FThenCommand->UpdateExpressionParams();
  if (FElseCommand) FElseCommand->UpdateExpressionParams();
}

// The condition's parameter nodes are among LParamExprNodes.
void TMdbSQLIfThenElse::ListParsedSites(TMdbParameterSites& Sites) { CollectParameterSites(FIfCondition.get(), Sites, true); }

void TMdbSQLIfThenElse::ParkTables(bool ResultRead) {
  // The condition's sub-queries are unprepared, and both branches are parked whichever one ran.
  UnprepareSubQueries(FIfCondition.get());
  if (FThenCommand) FThenCommand->ParkTables(ResultRead);
  if (FElseCommand) FElseCommand->ParkTables(ResultRead);
}

bool TMdbSQLIfThenElse::UnparkTables() {
  // Both branches are unparked even when the THEN branch fails.
  const bool Open = !FThenCommand || FThenCommand->UnparkTables();
  return (!FElseCommand || FElseCommand->UnparkTables()) && Open;
}

std::unique_ptr<TMdbSQLCommand> TMdbSQLIfThenElse::CreateCopy() const {
  return std::make_unique<TMdbSQLIfThenElse>(nullptr, FDatabaseParams, LStoredFunction);
}

void TMdbSQLIfThenElse::Assign(const TMdbSQLCommand* Source) {
  TMdbSQLCommand::Assign(Source);
  const auto* S = static_cast<const TMdbSQLIfThenElse*>(Source);
  LParamExprNodes.clear();
  // The condition's parameter nodes are gathered again from the copied tree.
  FIfCondition = S->FIfCondition ? CopyExpression(S->FIfCondition.get(), *this) : nullptr;
  if (FIfCondition) CollectParameterNodes(FIfCondition.get(), LParamExprNodes);
  // Each branch is deep-copied, and a missing branch stays null.
  FThenCommand = CopyStatement(S->FThenCommand.get(), *this);
  FElseCommand = CopyStatement(S->FElseCommand.get(), *this);
}

}  // namespace mdbsql
