// The table definition statements: CREATE, DROP, EMPTY, ALTER and RENAME TABLE, and the clauses they
// share with every statement that defines a table or a view (column definitions, table PRIMARY KEY
// and FOREIGN KEY constraints, IF [NOT] EXISTS, COMMENT, the end check; the view statements of
// MdbSQLViews.h derive from the same base). The clauses only collect definitions; the statements hand them to a table
// component (TMdbTable), which is the only way they reach storage. None returns rows.
//
// Contract:
// - A statement parses itself in its constructor (as every statement does) and checks that nothing
//   follows its last clause: a stray token raises 30246 naming it, so a misspelt option never passes
//   unnoticed. Every column option the parser does not know raises, column-level REFERENCES included.
// - DEFAULT is evaluated when the statement is parsed, and it and MINVALUE / MAXVALUE are held in the
//   column's own type, so a bound compares with the values it guards.
//   A DEFAULT its column's bounds exclude is refused as its INSERT is (30029 / 30030), not wrapped in
//   the statement's own error.
// - DROP TABLE of a missing table raises unless IF EXISTS is written; EMPTY TABLE likewise.
// - ALTER TABLE ADD / DROP / MODIFY / ADD PRIMARY KEY rebuild the table through the component's
//   RestructureTable; a failure leaves the table as it was (the restructure never loses a table).
#pragma once

#include <memory>
#include <vector>

#include "engines/mdb/query/MdbIndexField.h"
#include "engines/mdb/query/MdbSQLCommand.h"
#include "engines/mdb/runtime/MdbTypes.h"
#include "engines/mdb/runtime/MdbVariant.h"

class TMdbAdvFieldDef;
class TMdbForeignKeyDefs;
class TMdbTable;
class TMdbWideStringList;

namespace mdbsql {

// One parsed column definition. Each attribute carries a "new" flag telling whether the statement
// wrote it, so that ALTER TABLE MODIFY changes only what was written.
class TSQLFieldDef {
 public:
  TSQLFieldDef();
  // 12187 for nil; copies every field, the values too.
  void Assign(const TSQLFieldDef* Source);

  String FieldName;
  bool newFieldType = false;
  TMdbAdvancedFieldType FieldType = aftUnknown;
  bool newLength = false;
  std::int32_t Length = 0;
  bool newRequired = false;
  bool Required = false;
  bool newAutoincIncrement = false;
  Int64 AutoincIncrement = 0;
  bool newAutoincLastValue = false;
  Int64 AutoincLastValue = 0;
  bool newAutoincMinValue = false;
  Int64 AutoincMinValue = 0;
  bool newAutoincMaxValue = false;
  Int64 AutoincMaxValue = 0;
  bool newAutoincCycled = false;
  bool AutoincCycled = false;
  bool newBlobBlockSize = false;
  std::int32_t BlobBlockSize = 0;
  bool newBlobCompressionAlgorithm = false;
  Byte BlobCompressionAlgorithm = 0;
  bool newBlobCompressionMode = false;
  Byte BlobCompressionMode = 0;
  bool newDefaultValue = false;
  std::unique_ptr<TMdbVariant> DefaultValue;
  bool newMinValue = false;
  std::unique_ptr<TMdbVariant> MinValue;
  bool newMaxValue = false;
  std::unique_ptr<TMdbVariant> MaxValue;
  bool newPrimaryKey = false;
  bool PrimaryKey = false;
  bool newUnique = false;
  bool Unique = false;
};

class TSQLFieldDefs {
 public:
  TSQLFieldDef* GetDef(std::int32_t Index) const { return FItems.at(static_cast<std::size_t>(Index)).get(); }
  TSQLFieldDef* AddCreated();
  std::int32_t GetCount() const { return static_cast<std::int32_t>(FItems.size()); }
  void Clear() { FItems.clear(); }
  void Assign(const TSQLFieldDefs& Source);

 private:
  std::vector<std::unique_ptr<TSQLFieldDef>> FItems;
};

// The base of every statement that defines a table or a view; it holds the column and table-constraint
// clauses and the small clauses every definition statement reads the same way.
class TMdbDDLTableManipulation : public TMdbSQLCommand {
 public:
  TMdbDDLTableManipulation(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  ~TMdbDDLTableManipulation() override;
  const char* ClassName() const override { return "TMdbDDLTableManipulation"; }

  // The end check: a token left after the statement's last clause raises 30246 naming it.
  void Parse() override;
  void Assign(const TMdbSQLCommand* Source) override;

  // "(" column definitions and table constraints ")"; the cursor stops after ")".
  void ParseFieldDefinitions();
  // COMMENT text; False (nothing read) when the current token is not COMMENT.
  bool ParseTableComment();
  // IF EXISTS (IF NOT EXISTS when NotCode is given) on the current token: True when read, the cursor
  // then on the token after it. A wrong word raises NotCode or ExistsCode naming what was expected;
  // the end of the command where a word is wanted raises 30161.
  bool ParseIfExists(int NotCode, int ExistsCode);
  // A view's name: one name token on the current token (a keyword is no name: Code with Message)
  // into TableName. The cursor stays on the name.
  void ParseViewName(int Code, const char16_t* Message);
  // One table-level constraint when the current token starts one; False (the cursor where it was)
  // otherwise.
  bool ParsePrimaryKeyConstraint();
  bool ParseForeignKeyConstraint();

  // A table component for TableName loaded with the parsed column definitions (the caller owns it).
  std::unique_ptr<TMdbTable> CreateTableComponent() const;
  static void ApplyFieldDef(TMdbAdvFieldDef& Target, const TSQLFieldDef& Source);
  // Index definitions for the collected PRIMARY KEY and UNIQUE columns. CREATE TABLE gives them to
  // the table it creates and to the working copies; ALTER TABLE (RestructureOnly) only to the working
  // copies: the component's own definitions open the table as it is now, which lacks added columns.
  void AddPrimaryKeyIndex(TMdbTable& Table, bool RestructureOnly = false) const;
  void AddUniqueIndexes(TMdbTable& Table, bool RestructureOnly = false) const;

  std::unique_ptr<TMdbForeignKeyDefs> FForeignKeyDefs;
  TSQLFieldDefs SQLFieldDefs;
  String PrimaryIndexName;
  std::vector<TMdbIndexField> PrimaryKeyFields;
  std::unique_ptr<TMdbWideStringList> UniqueFields;
  bool bLeftParethesis = false;
  String FComment;

 protected:
  // Raises the end of the command where a token is required.
  void NextOrEnd() { ExpectNextToken(0, 30161, nullptr); }
  bool AtSymbol(TTokenType T) const { return !FAtEnd && Token.TokenType == T; }
  // Token 'Expected' expected, but ... found (the current token; at the end 30161).
  [[noreturn]] void RaiseExpected(int Code, const char16_t* Expected) const;
  // The current token must be a name or keyword, else Code with Message: a new name taken from any
  // token would name a table or column "," or "5".
  void RequireName(int Code, const char16_t* Message) const {
    if (!IsInMask(Token, kNameOrReservedTokens)) RaiseTokenError(Code, Message, Token);
  }
  // The cursor back on the token numbered TokenNo of the command.
  void ReturnTo(std::int32_t TokenNo);

 private:
  void ParseColumnType(TSQLFieldDef& Def);
  void ParseAutoincOptions(TSQLFieldDef& Def);
  void ParseNullability(TSQLFieldDef& Def);
  void ParseDefault(TSQLFieldDef& Def);
  void ParseBound(TSQLFieldDef& Def, bool IsMax);
  void ParseColumnPrimaryKey(TSQLFieldDef& Def);
  // ASC, DESC, CASE and NOCASE after a key column, the last of each pair winning; Expect reads each
  // with the end of the command an error.
  void ParseKeyOrder(TMdbIndexField& Field, bool Expect);
  // The next token as an integer literal; Signed: a "-" or "+" may stand before it (a counter's
  // options, which may be negative; a size may not).
  Int64 ParseInteger(bool Signed = false);
};

class TMdbDDLCreateTable : public TMdbDDLTableManipulation {
 public:
  TMdbDDLCreateTable(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  const char* ClassName() const override { return "TMdbDDLCreateTable"; }
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  void Assign(const TMdbSQLCommand* Source) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;

  bool FIfNotExists = false;
};

class TMdbDDLDropTable : public TMdbDDLTableManipulation {
 public:
  TMdbDDLDropTable(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  const char* ClassName() const override { return "TMdbDDLDropTable"; }
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  void Assign(const TMdbSQLCommand* Source) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;

  bool FCascade = false;
  bool FIfExists = false;
};

class TMdbDDLEmptyTable : public TMdbDDLTableManipulation {
 public:
  TMdbDDLEmptyTable(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  const char* ClassName() const override { return "TMdbDDLEmptyTable"; }
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  void Assign(const TMdbSQLCommand* Source) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;

  bool FIfExists = false;
};

class TMdbDDLAlterTable : public TMdbDDLTableManipulation {
 public:
  TMdbDDLAlterTable(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  ~TMdbDDLAlterTable() override;
  const char* ClassName() const override { return "TMdbDDLAlterTable"; }
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  void Assign(const TMdbSQLCommand* Source) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;

  TAlterType AlterType = atAdd;
  std::unique_ptr<TMdbWideStringList> DropColumnNamesList;
  std::unique_ptr<TMdbWideStringList> RenameColumnOldNamesList;
  std::unique_ptr<TMdbWideStringList> RenameColumnNewNamesList;
  String NewTableName;
  String DropConstraintName;
  bool DropConstraintCascade = false;
  bool FModifyComment = false;

 protected:
  // For RENAME, which parses itself.
  struct TNoParse {};
  TMdbDDLAlterTable(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction, TNoParse);

 private:
  void ParseAlter();
  void Alter(TMdbTable& Table);
};

class TMdbDDLRenameTable : public TMdbDDLAlterTable {
 public:
  TMdbDDLRenameTable(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  const char* ClassName() const override { return "TMdbDDLRenameTable"; }
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
};

}  // namespace mdbsql
