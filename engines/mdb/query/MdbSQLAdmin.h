// The statements that manage rather than query: indexes, transactions and databases. None returns rows
// and RowsAffected stays 0.
//
//   CREATE [UNIQUE] INDEX [IF NOT EXISTS] name ON [MEMORY] table ( column [ASC|DESC|CASE|NOCASE]... [, ...] )
//   DROP INDEX [IF EXISTS] [MEMORY] table.index
//   START TRANSACTION | COMMIT [FLUSH | word] | ROLLBACK [word]
//   CREATE DATABASE { name | MEMORY name | FILE name [PAGESIZE n] [MAXSESSIONSCOUNT n] }
//   DROP DATABASE { name | MEMORY name | FILE name }
//
// Contract:
// - CREATE INDEX and DROP INDEX open the table exclusively through a table component for the one
//   change. Nothing may follow a statement (CREATE INDEX's closing parenthesis, the database name, the
//   optional word of COMMIT and ROLLBACK); only CREATE DATABASE FILE's options end at the first token
//   that is no keyword.
// - The transaction statements start, commit and roll back the engine session's transaction (errors
//   pass on unchanged: 10814 started twice, 10816 / 10818 none started, 10826 a commit that could not
//   lock its tables, 10831 in "TEMP"); COMMIT FLUSH also flushes. The engine rolls back a transaction
//   whose session disconnects, so START TRANSACTION holds the database component connected until
//   COMMIT or ROLLBACK ends the transaction it started: statements run in between may release theirs.
// - CREATE and DROP DATABASE work through a database component of their own. Only memory databases
//   exist: FILE fails when the database is reached (30901). DROP refuses a database other sessions use
//   (11945) rather than freeing it under them.
#pragma once

#include <vector>

#include "engines/mdb/query/MdbIndexField.h"
#include "engines/mdb/query/MdbSQLCommand.h"

namespace mdbsql {

class TMdbDDLCreateIndex : public TMdbSQLCommand {
 public:
  TMdbDDLCreateIndex(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  const char* ClassName() const override { return "TMdbDDLCreateIndex"; }
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
  void Assign(const TMdbSQLCommand* Source) override;

  bool Unique = false;
  bool IfNotExists = false;
  String IndexName;
  std::vector<TMdbIndexField> MdbIndexFields;

 private:
  void ParseCommand();
};

class TMdbDDLDropIndex : public TMdbSQLCommand {
 public:
  TMdbDDLDropIndex(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  const char* ClassName() const override { return "TMdbDDLDropIndex"; }
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
  void Assign(const TMdbSQLCommand* Source) override;

  bool IfExists = false;
  String IndexName;

 private:
  void ParseCommand();
};

class TMdbStartTransaction : public TMdbSQLCommand {
 public:
  TMdbStartTransaction(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  const char* ClassName() const override { return "TMdbStartTransaction"; }
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
};

class TMdbCommit : public TMdbSQLCommand {
 public:
  TMdbCommit(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  const char* ClassName() const override { return "TMdbCommit"; }
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
  void Assign(const TMdbSQLCommand* Source) override;

  bool Flush = false;
};

class TMdbRollback : public TMdbSQLCommand {
 public:
  TMdbRollback(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  const char* ClassName() const override { return "TMdbRollback"; }
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
};

class TMdbDatabaseManagement : public TMdbSQLCommand {
 public:
  using TMdbSQLCommand::TMdbSQLCommand;
  const char* ClassName() const override { return "TMdbDatabaseManagement"; }
  void Assign(const TMdbSQLCommand* Source) override;

  bool FInMemory = true;
  AnsiString FDatabaseName;
};

class TMdbCreateDatabase : public TMdbDatabaseManagement {
 public:
  TMdbCreateDatabase(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  const char* ClassName() const override { return "TMdbCreateDatabase"; }
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
};

class TMdbDropDatabase : public TMdbDatabaseManagement {
 public:
  TMdbDropDatabase(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  const char* ClassName() const override { return "TMdbDropDatabase"; }
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
};

}  // namespace mdbsql
