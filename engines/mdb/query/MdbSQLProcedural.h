// The procedural statements: the assignment «name := expression», the block BEGIN ... END and
// IF ... THEN ... [ELSE]. They run at the top level of a script and inside routine bodies, where each
// run copies them (MakeCopy) and binds the copies to its own list of parameters and variables.
//
// Names: an assignment target or a variable in an expression is a session variable ("@name", kept by
// the session, MdbExprVariable.h) or a name the enclosing routine knows (TMdbLocalNames, looked up
// through the statement's LStoredFunction); anything else is 12055. RESULT is such a local name.
//
// Commands: the lexer ends a command at every ";" outside parentheses, also between BEGIN and END, so
// a block reads the following commands itself. A statement must use up its command: tokens left after
// it raise 30192, except an ELSE that an enclosing IF is waiting for. An IF's branch that is no block
// or IF (a SELECT, UPDATE, ...) is parsed from its command cut at the ELSE that ends it (one of a
// CASE inside it excepted), so it reads as if it stood alone.
//
// Contract: a block or IF owns its inner statements; UpdateParams reaches every statement inside, so
// a kept script run again with new parameter values runs them all with those values, and ParkTables
// and UnparkTables reach them too. A sub-query in an assignment's value or an IF's condition is planned
// for each run of a kept script and let go at its end. At the top of a script each is one whole change
// when it may change rows (an assignment or a condition that calls a routine, a block or IF holding
// a statement that changes rows; TMdbSQLCommand::ExecCommand): a failure anywhere in it, in the
// routines it calls or in its last statement, puts back every row it changed; one that holds a change
// of structure runs statement by statement, each whole by itself, as what that change makes cannot go
// back with the rows.
#pragma once

#include <memory>
#include <vector>

#include "engines/mdb/query/MdbSQLCommand.h"

namespace mdbsql {

class TMdbExprNodeVariable;

using TMdbSQLCommandList = std::vector<std::unique_ptr<TMdbSQLCommand>>;

// The statements of a block from the BEGIN at Token up to the END that balances it; inner BEGIN ...
// END pairs are only counted, their statements join List. The token after that END in the same
// command (an enclosing IF's ELSE) is current afterwards; none when the command ends there.
void ParseCommandList(const TMdbSQLDatabaseParams& Settings, TMdbLocalNames* StoredFunction, TMdbLexer* Lexer, TToken& Token,
                      TMdbSQLCommandList& List);

// 30192 naming the token when the lexer's command holds one after the statement just parsed; with
// ElseMayFollow, an ELSE (of an enclosing IF) may stand there.
void ExpectCommandEnd(TMdbLexer* Lexer, bool ElseMayFollow = false);

class TMdbSQLAssign : public TMdbSQLCommand {
 public:
  TMdbSQLAssign(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  ~TMdbSQLAssign() override;
  const char* ClassName() const override { return "TMdbSQLAssign"; }

  void Parse() override;
  // The target is fetched before the value is computed; it takes the value's type, null flag and data.
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  // Rows when the value calls a stored routine.
  TChanges MayChange(TMdbBaseSession* Session) override { return ExpressionMayChange(FExpression.get(), Session); }
  void NoteWrites(TMdbBaseSession* Session, TMdbWrittenTables& Written) override {
    ExpressionNoteWrites(FExpression.get(), Session, Written);
  }
  void UpdateExpressionParams() override;
  void ListParsedSites(TMdbParameterSites& Sites) override;
  void ParkTables(bool ResultRead) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
  void Assign(const TMdbSQLCommand* Source) override;

  // The node's parent expression is FExpression: it reads the session and run list from there.
  std::unique_ptr<TMdbExpression> FExpression;
  std::unique_ptr<TMdbExprNodeVariable> FVariable;
};

class TMdbRSQLBeginEndCommandsBlock : public TMdbSQLCommand {
 public:
  TMdbRSQLBeginEndCommandsBlock(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams,
                                TMdbLocalNames* aStoredFunction);
  ~TMdbRSQLBeginEndCommandsBlock() override;
  const char* ClassName() const override { return "TMdbRSQLBeginEndCommandsBlock"; }

  bool UpdateParams(TMdbSQLParams* SQLParams) override;
  void Parse() override;
  // The statements in order; the first error stops the block. RowsAffected adds up theirs.
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  // The most any of its statements may change.
  TChanges MayChange(TMdbBaseSession* Session) override;
  void NoteWrites(TMdbBaseSession* Session, TMdbWrittenTables& Written) override;
  void UpdateExpressionParams() override;
  void ParkTables(bool ResultRead) override;
  bool UnparkTables() override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
  void Assign(const TMdbSQLCommand* Source) override;

  TMdbSQLCommandList FCommands;
};

class TMdbSQLIfThenElse : public TMdbSQLCommand {
 public:
  TMdbSQLIfThenElse(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  ~TMdbSQLIfThenElse() override;
  const char* ClassName() const override { return "TMdbSQLIfThenElse"; }

  // The condition's parameters and those of both branches.
  bool UpdateParams(TMdbSQLParams* SQLParams) override;
  void Parse() override;
  // THEN when the condition is TRUE; ELSE (when there is one) when it is FALSE or UNKNOWN.
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  // The most the condition or either branch may change.
  TChanges MayChange(TMdbBaseSession* Session) override;
  void NoteWrites(TMdbBaseSession* Session, TMdbWrittenTables& Written) override;
  void UpdateExpressionParams() override;
  void ListParsedSites(TMdbParameterSites& Sites) override;
  void ParkTables(bool ResultRead) override;
  bool UnparkTables() override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
  void Assign(const TMdbSQLCommand* Source) override;

  std::unique_ptr<TMdbExpression> FIfCondition;
  std::unique_ptr<TMdbSQLCommand> FThenCommand;
  std::unique_ptr<TMdbSQLCommand> FElseCommand;
};

}  // namespace mdbsql
