// The SQL processor: runs the script of a query component (or of a view) command by command. Each
// command's first words pick its statement class, which parses itself; the processor runs it, adds
// up the rows it changed and hands back the cursor of the last command. A script with parameters
// keeps its parsed statements: later openings give them the new values and run them again without
// parsing, and between two openings (once the caller is done with the result, CloseResult) they hold
// nothing open. A kept run answers as the same script parsed afresh with its values: values of another
// type than those the statements were parsed with, a NULL where a value was or a value where a NULL
// was, are a new question to the type pass (MdbExprTypeCheck.h), and a text of another width than one
// the statements sized something by (a result column, COALESCE's or CASE's result) no longer fits
// what was made for it; for such values the script is parsed and planned again. Values that differ in
// nothing else only reach the statements' parameter nodes. A script without parameters is parsed
// again at each opening.
//
// Statements that begin with a word the engine knows but the processor does not run yet (CREATE ...,
// DROP ..., ...) raise 30900 naming the statement.
#pragma once

#include <memory>
#include <vector>

#include "engines/mdb/query/MdbSQLCommand.h"
#include "engines/mdb/storage/MdbQueryServices.h"

class TMdbQuery;

namespace mdbsql {

// The engine's one SQL processor: it parses, plans and runs every statement of a query or a session.
class TMdbLocalSQLProcessor : public TMdbInstalledSQLProcessor {
  VELLUM_CLASS(TMdbLocalSQLProcessor)
 public:
  TMdbLocalSQLProcessor(TObject* Query, bool CaseIns);
  // A processor that only parses the statements nested in another (a block's, an IF's branches, a
  // routine's body): they take the enclosing statement's settings and routine.
  TMdbLocalSQLProcessor(const TMdbSQLDatabaseParams& Settings, TMdbLocalNames* StoredFunction);
  ~TMdbLocalSQLProcessor() override;

  TMdbCursor* OpenQuery(TMdbWideStringList* TableNames) override;
  // Hands the new values to the kept statements and notes whether they still stand for them.
  void UpdateParams() override;
  void CloseResult() override;
  void ResetRootAOCursorInResultDataset() override;
  void GetTableNames(TMdbBaseSession* Session, TMdbWideStringList* TableNames) override;

  // Token is the command's first token; the statement parses itself from there.
  std::unique_ptr<TMdbSQLCommand> ParseSQLCommand(TMdbLexer* Lexer, TToken& Token);

  TMdbLocalNames* LStoredFunction = nullptr;
  // Set while an IF parses its branches: a procedural statement may then end at an ELSE.
  bool FElseMayFollow = false;
  std::unique_ptr<TMdbSQLCommand> FQuery;
  std::vector<std::unique_ptr<TMdbSQLCommand>> FQueryList;

 private:
  // Frees the statements; the next opening parses the script again.
  void DropStatements();
  // The root operator of the current (else the last) statement, when it has one.
  TMdbAO* ResultAO() const;
  void TakeResult(TMdbSQLCommand* Command, TMdbWideStringList* TableNames);
  void RefreshDatabaseParams();
  // The type of parameter i's value; bftUnknown for NULL, which has none.
  TMdbBaseFieldType ValueType(std::int32_t i) const;
  // Whether every parameter's value is of the type FNotedTypes holds for it (NULL for NULL).
  bool ValuesOfNotedTypes() const;
  // Notes the parameters' types as the statements are parsed with them.
  void NoteValueTypes();
  // The type each parameter's value had when the statements were parsed (ValueType).
  std::vector<TMdbBaseFieldType> FNotedTypes;
  // The kept statements stand for the values this opening runs them with (UpdateParams).
  bool FStatementsStand = true;
  // FMdbQuery as a query component, cast once for the object it was cast from.
  TObject* FCastFrom = nullptr;
  TMdbQuery* FCastQuery = nullptr;
};

}  // namespace mdbsql

// Installs (removes) the processor factory of the storage layer; part of the module's start-up.
void MdbInstallSQLProcessor();
void MdbRemoveSQLProcessor();
