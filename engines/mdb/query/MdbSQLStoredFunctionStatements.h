// The statements that manage and run stored functions: CREATE, DROP, ALTER (MODIFY 'text', RENAME TO
// name) and EXECUTE FUNCTION|PROCEDURE (the two keywords are interchangeable). Each reaches the
// database's registry through the statement's session.
//
// Contract:
// - CREATE parses its definition when the statement is parsed and registers it when it runs; a kept
//   statement run again (or a copy) registers a fresh parse of the same text, never a shared object.
// - EXECUTE checks its arguments against the definition when parsed and looks the function up by name
//   each time it runs, so a function altered or dropped in between is seen as it is then.
#pragma once

#include <memory>

#include "engines/mdb/query/MdbSQLCommand.h"
#include "engines/mdb/query/MdbStoredFunction.h"

namespace mdbsql {

class TMdbCreateStoredFunction : public TMdbSQLCommand {
 public:
  TMdbCreateStoredFunction(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  ~TMdbCreateStoredFunction() override;
  const char* ClassName() const override { return "TMdbCreateStoredFunction"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
  void Assign(const TMdbSQLCommand* Source) override;

  std::unique_ptr<TMdbStoredFunction> LCreateStoredFunction;
  String FSQLScript;
};

class TMdbDropStoredFunction : public TMdbSQLCommand {
 public:
  TMdbDropStoredFunction(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  const char* ClassName() const override { return "TMdbDropStoredFunction"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
  void Assign(const TMdbSQLCommand* Source) override;

  String FFunctionName;
  bool FIfExists = false;
};

class TMdbAlterStoredFunction : public TMdbSQLCommand {
 public:
  TMdbAlterStoredFunction(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  ~TMdbAlterStoredFunction() override;
  const char* ClassName() const override { return "TMdbAlterStoredFunction"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
  void Assign(const TMdbSQLCommand* Source) override;

  String FFunctionName;
  String FNewScript;
  String FNewFunctionName;
  TAlterType FAlterType = atAdd;  // until parsed
  std::int32_t FErrLine = 0;
  std::int32_t FErrColumn = 0;
};

class TMdbExecuteStoredFunction : public TMdbSQLCommand {
 public:
  TMdbExecuteStoredFunction(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  ~TMdbExecuteStoredFunction() override;
  const char* ClassName() const override { return "TMdbExecuteStoredFunction"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  // A run changes rows through its routine, which runs whole with its arguments (RunStoredFunction);
  // what the routine's body may change beyond rows is asked as it runs.
  TChanges MayChange(TMdbBaseSession* /*Session*/) override { return TChanges::Rows; }
  // What the routine and its arguments may write.
  void NoteWrites(TMdbBaseSession* Session, TMdbWrittenTables& Written) override;
  void UpdateExpressionParams() override;
  // The arguments' sub-queries as an assignment's value's (MdbSQLProcedural.h).
  void ListParsedSites(TMdbParameterSites& Sites) override;
  void ParkTables(bool ResultRead) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
  void Assign(const TMdbSQLCommand* Source) override;

  String FFunctionName;
  std::unique_ptr<TMdbExpressions> FParams;

 protected:
  bool RunsWholeItself() const override { return true; }

 private:
  // The arguments' parameter nodes into LParamExprNodes, for UpdateParams.
  void CollectArgumentNodes();
};

}  // namespace mdbsql
