// The statements that change table rows: INSERT, UPDATE and DELETE.
//
//   INSERT INTO [MEMORY] [db.]table [(column, ...)] { VALUES (value, ...) | DEFAULT VALUES | query }
//   UPDATE [MEMORY] [db.]table [[AS] alias] SET column = value [, column = value ...] [WHERE condition]
//   DELETE FROM [MEMORY] [db.]table [[AS] alias] [WHERE condition]
//
// INSERT writes through a table component it opens for one execution (a statement with parameters
// keeps it open between its runs). UPDATE and DELETE never touch the table directly: they rewrite
// their own tokens into «select * from table [WHERE ...]», run that as a live query holding its tables
// for writing, and change or delete the rows of its result, which is the table itself seen through
// the WHERE condition. Anything but WHERE after the table (a join,
// GROUP BY, ORDER BY, TOP, LIMIT) is refused: the result would be a copy, or a part of the rows the
// statement does not name.
//
// Contract:
// - A statement is whole when parsed: its values are separated by commas and nothing follows its last
//   clause. A column list and a VALUES list have the same length; without a column list the values
//   fill the first fields and may not outnumber them. A column list or SET list names each column
//   once, and every column it names exists (INSERT ... SELECT included).
// - UPDATE evaluates every value of a row on the row as it was before the statement changed it (and a
//   correlated sub-query in a value reads the other rows as they were too), and changes each row it
//   selected exactly once: the rows are chosen (their ids taken) before the first
//   change, so a change that moves a row within the index answering WHERE, or into or out of WHERE,
//   neither visits it again nor skips another row.
// - When the database has no row events for updates and every value is a constant or reads only the
//   row it changes (its columns, operators and built-in functions; no sub-query, stored function or
//   BLOB), UPDATE changes all rows in one storage step under one table lock (UpdateVisibleRecords, the
//   values computed from each row before it changes); DELETE likewise (DeleteVisibleRecords) when no
//   delete events are assigned. Otherwise they go row by row through the dataset, which fires the
//   events. Both paths check the same constraints, run the same foreign-key actions and count the
//   same rows.
// - A statement that fails changes nothing, whichever path it took: INSERT ... SELECT, UPDATE and
//   DELETE (and an INSERT whose values call a stored function) run as one whole change
//   (TMdbWholeChange), in a transaction of their own or, inside the session's, back to where they
//   started; the transaction's earlier work stays. INSERT ... SELECT stops at the first row or value
//   the table refuses and says so (11350): the row of the query, the column a value did not fit, and
//   the refusal's own text with its code.
// - A statement with parameters keeps its parsed state and plan; running it again after UpdateParams
//   uses the new values.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/mdb/query/MdbSQLSelect.h"
#include "engines/mdb/query/MdbSQLUnion.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbTransaction.h"

class TField;
class TList;
class TMdbRowWriter;
class TMdbTable;

namespace mdbsql {

// The base of the three: the value expressions and their parameter nodes.
class TMdbSQLDataChange : public TMdbSQLCommand {
 public:
  using TMdbSQLCommand::TMdbSQLCommand;
  ~TMdbSQLDataChange() override;

  void UpdateExpressionParams() override;
  void ListParsedSites(TMdbParameterSites& Sites) override;
  TChanges MayChange(TMdbBaseSession* /*Session*/) override { return TChanges::Rows; }
  // What planning the values' sub-queries may change (they are planned before the change begins).
  TChanges PlanMayChange(TMdbBaseSession* Session) override;
  // The target, and what the values may write.
  void NoteWrites(TMdbBaseSession* Session, TMdbWrittenTables& Written) override;

  TMdbWideStringList FieldNames{0, 10, 100};
  TMdbExpressions FieldValues;

 protected:
  // Parses one value expression from the current token into FieldValues; the cursor stops after it.
  // An empty expression raises EmptyCode.
  TMdbExpression* ParseValue(int EmptyCode);
  void CopyValues(const TMdbSQLDataChange& Source);
  // 30361 when FieldNames names a column twice (letter case ignored): one of its values would be
  // dropped unseen.
  void CheckEachNameOnce(const char16_t* Statement) const;
  // The value expressions' parameter constants and sub-queries, for UpdateParams and re-runs; also
  // settles ValuesCallStoredFunctions.
  void CollectValueNodes();
  // Plans the values' sub-queries not planned yet and collects the value nodes again, so that the
  // nodes list their plans' nodes too: a run of the statement then takes the tables they read with
  // its own, before its first row (TMdbPlanRun), instead of under the hold of a row being changed.
  void PlanValueSubQueries();
  // The values' sub-queries at the end of a run (TMdbSQLCommand::ParkTables): their plans go, with
  // what they opened, and the next run plans them again (PlanValueSubQueries, or their first use).
  void UnprepareValueSubQueries();
  // Gives the values and Query (the statement's own query, may be nil) this statement's stored
  // function, settings and parameters (after a copy).
  void RebindWith(TMdbSQLCursorCommand* Query);
  // The statement runs its change whole (RunInWholeChange), its values' routine calls inside it.
  bool RunsWholeItself() const override { return true; }
  // Whether Rows is a view whose rows are a copy (its query joins, groups or orders), which takes no
  // change.
  static bool IsCopiedView(TMdbDataSet* Rows);
  // Whether a value calls a stored function, which may change rows of any table (settled with the
  // value nodes, not walked again at every run of a prepared statement).
  bool ValuesCallStoredFunctions() const { return FValuesCallFunctions; }
  bool ValuesHaveSubQueries() const { return FValuesHaveSubQueries; }

 private:
  bool FValuesCallFunctions = false;
  // Some value holds a sub-query.
  bool FValuesHaveSubQueries = false;
};

class TMdbSQLInsert : public TMdbSQLDataChange {
 public:
  TMdbSQLInsert(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  ~TMdbSQLInsert() override;
  const char* ClassName() const override { return "TMdbSQLInsert"; }

  void Parse() override;
  // The values', the query's and the target's (a view opens its query): see TMdbSQLCommand::PlanMayChange.
  TChanges PlanMayChange(TMdbBaseSession* Session) override;
  void NoteWrites(TMdbBaseSession* Session, TMdbWrittenTables& Written) override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  bool UpdateParams(TMdbSQLParams* SQLParams) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
  void Assign(const TMdbSQLCommand* Source) override;
  void UpdateExpressionParams() override;
  void ParkTables(bool ResultRead) override;
  bool UnparkTables() override;

  // INSERT ... SELECT; nil for VALUES and DEFAULT VALUES.
  std::unique_ptr<TMdbSQLUnion> InternalSelecter;
  // Open during an execution; a statement with parameters keeps it open, parked, until the next.
  std::unique_ptr<TMdbTable> FTable;
  // The fields the values go to, found once per opening of FTable.
  std::vector<TField*> FValueFields;

 private:
  void InsertValues();
  void InsertSelected(std::optional<TMdbPlanRun>& Run, bool IsRoot, bool& ReadOnly);
  // What the types of the values (of the query's columns) refuse in the columns they go to, before the
  // first row (the type pass's CheckAssignable).
  void CheckValueTypes();
  void CheckSelectedTypes();

  // The row path of VALUES: the values are written straight into a record buffer of the table's
  // layout through the table's row writer, and the cursor posts it, without the dataset's insert
  // state, field objects and events. It is taken only where nobody could tell the difference: the
  // table component allows a direct insert (TMdbDataSet::AllowsDirect), every value goes to a column
  // whose field stores it as the column casts it (DirectFieldRule), and the row passes its field
  // checks (range, required). Anything else, or a value that would fail there, takes Insert / Post,
  // which raises what it always raised.
  enum class TRowPath : Byte { Unknown, Usable, Unusable };

  // Settles FRowPath once per opening of FTable.
  void PrepareRowPath();
  // Posts the row of FRowValues; false, having changed nothing, when a value needs the dataset path.
  bool InsertRow();
  TRowPath FRowPath = TRowPath::Unknown;
  // The values go to the columns FieldNames lists, not to the first fields (settled with FValueFields).
  bool FValuesByName = false;
  std::vector<TField*> FRequiredFields;
  // Each value's column in the table's own definitions, settled with the row path.
  std::vector<std::int32_t> FValueColumns;
  std::vector<TMdbVariant*> FRowValues;
  TMdbRecordBuffer FRow;
  // Writes into FRow (declared after it: it goes first).
  std::unique_ptr<TMdbRowWriter> FWriter;
  // The component's buffers still show the row before those the row path posted.
  bool FResyncPending = false;
  // The lists the holds of VALUES that call routines are taken by, kept between runs.
  TMdbRunHoldLists FValueHoldLists;
};

// UPDATE and DELETE: the live SELECT they rewrite themselves into.
class TMdbSQLRowChange : public TMdbSQLDataChange {
 public:
  using TMdbSQLDataChange::TMdbSQLDataChange;
  ~TMdbSQLRowChange() override;

  bool UpdateParams(TMdbSQLParams* SQLParams) override;
  void UpdateExpressionParams() override;
  // The rows the statement went through are no result of the caller's.
  void ParkTables(bool ResultRead) override;
  bool UnparkTables() override { return !InternalSelecter || InternalSelecter->UnparkTables(); }

  // The values' and the query's, whose FROM is the target: see TMdbSQLCommand::PlanMayChange.
  TChanges PlanMayChange(TMdbBaseSession* Session) override;
  void NoteWrites(TMdbBaseSession* Session, TMdbWrittenTables& Written) override;

  std::unique_ptr<TMdbSQLSelect> InternalSelecter;

 protected:
  // Replaces the tokens before From with «select * from [MEMORY] [db .] table [alias]» (From: the
  // WHERE keyword or the end) and parses the SELECT they make.
  void BuildSelecter(std::int32_t From, const TToken& Where);
  // The SELECT parser takes joins, grouping and ordering; none of them leaves a statement that changes
  // the one table's rows the WHERE condition names.
  void CheckSelecterShape(const char16_t* Statement) const;
  // Plans the internal query, before the statement's whole change begins (TMdbSQLCursorCommand::
  // PlanAhead).
  void PlanRows();
  // Runs the internal query live, holding its table for writing; 12431 when the result is no live
  // view of the table. Plan takes the query's locks and holds and keeps them while the statement
  // reads and changes the rows: the rows are chosen (its sub-queries run) and changed then, after the
  // query's own run.
  TMdbDataSet* OpenRows(TMdbPlanRun& Plan, bool& ReadOnly, const char16_t* Statement);
  void CopySelecter(const TMdbSQLRowChange& Source);
};

class TMdbSQLUpdate : public TMdbSQLRowChange {
 public:
  TMdbSQLUpdate(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  ~TMdbSQLUpdate() override;
  const char* ClassName() const override { return "TMdbSQLUpdate"; }

  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
  void Assign(const TMdbSQLCommand* Source) override;
  void Clear();

 private:
  bool CanUpdateInBulk(TMdbDataSet* Rows);
  void UpdateInBulk(TMdbDataSet* Rows);
  // Set by CanUpdateInBulk: some value reads the row, and is computed for each one.
  bool FPerRowValues = false;
  void UpdateRowByRow(TMdbDataSet* Rows);
};

class TMdbSQLDelete : public TMdbSQLRowChange {
 public:
  TMdbSQLDelete(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  ~TMdbSQLDelete() override;
  const char* ClassName() const override { return "TMdbSQLDelete"; }

  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
  void Assign(const TMdbSQLCommand* Source) override;

 private:
  void DeleteRows(std::optional<TMdbPlanRun>& Run, bool& ReadOnly);
};

// Writes Value into Field of a dataset in insert or edit state as every write path writes a value
// into a column (TMdbDataSet::StoreFieldValue); a field of another kind of dataset takes the value's
// Variant. Value may be cast in place. 30359 for a nil Value.
void AssignVariantToField(TMdbVariant* Value, TField* Field);

// Frees the statements (TMdbSQLCommand) List holds, in order, and leaves nil in their places, so a
// second call, or the list's owner, frees nothing twice; an error freeing one does not stop the rest.
void FreeCommandList(TList* List);

}  // namespace mdbsql
