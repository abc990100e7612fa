// CREATE VIEW and DROP VIEW. The statements only collect the view's parts and hand them to the
// session, which plans the SELECT (reading no row and calling no routine) to learn the tables it reads
// and the columns it gives, and keeps the definition; a query that names the view parses that stored
// text again.
//
// Stored text: the SELECT is written token by token (AppendTokenText, MdbLexer.h), so strings, quoted
// and bracketed names and parameters read back as they were written.
#pragma once

#include <memory>

#include "engines/mdb/query/MdbSQLDDLTable.h"

class TMdbWideStringList;

namespace mdbsql {

// CREATE VIEW [IF NOT EXISTS] name [(column, ...)] AS SELECT ... [WITH CHECK OPTION] [COMMENT text]
// The view's name is the base's TableName, its comment the base's FComment.
class TMdbDDLCreateView : public TMdbDDLTableManipulation {
 public:
  TMdbDDLCreateView(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  ~TMdbDDLCreateView() override;
  const char* ClassName() const override { return "TMdbDDLCreateView"; }
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
  void Assign(const TMdbSQLCommand* Source) override;

  bool FIfNotExists = false;
  bool FWithCheckOption = false;
  std::unique_ptr<TMdbWideStringList> FColumnNames;  // nil: the SELECT's own names
  String FSelectStatement;

 private:
  // The lexer stands on VIEW; ends with the base's end check.
  void ParseView();
  void ParseColumnNames();
  void ParseSelectText();
};

// DROP VIEW [IF EXISTS] name [CASCADE | RESTRICT]: a missing view raises unless IF EXISTS is given.
class TMdbDDLDropView : public TMdbDDLTableManipulation {
 public:
  TMdbDDLDropView(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  const char* ClassName() const override { return "TMdbDDLDropView"; }
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
  void Assign(const TMdbSQLCommand* Source) override;

  bool FIfExists = false;
  bool FCascade = false;

 private:
  // The lexer stands on VIEW; ends with the base's end check.
  void ParseView();
};

}  // namespace mdbsql
