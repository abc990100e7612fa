// The statement base every SQL statement object derives from, and the base of the statements that
// return rows. A statement is made on a lexer standing on its command's first token and parses itself
// in its constructor; the processor (MdbSQLProcessor.h) then runs it, possibly several times with new
// parameter values (ReExecSQL after UpdateParams), and frees it.
//
// Token helpers: every parser of a statement reads through ReadCurrentToken / ReadNextToken /
// ExpectNextToken into Token, and reports a bad token with its text, line and column. Token type sets
// are 16-bit masks, bit n standing for TTokenType n.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engines/mdb/query/MdbExpression.h"
#include "engines/mdb/query/MdbRelationalAlgebra.h"
#include "engines/mdb/runtime/MdbLexer.h"
#include "engines/mdb/runtime/MdbTypes.h"
#include "engines/mdb/storage/MdbAdvancedTableData.h"
#include "engines/mdb/storage/MdbSession.h"
#include "engines/mdb/storage/MdbTransaction.h"

class TDataSet;
class TMdbDataSet;
class TMdbTable;
class TMdbWideStringList;

namespace mdbsql {

constexpr std::uint16_t TokenMask(TTokenType T) { return static_cast<std::uint16_t>(1u << T); }
// tktString, tktQuotedString, tktBracketedString, tktBackQuotedString.
inline constexpr std::uint16_t kNameTokens = 0x100E;
inline constexpr std::uint16_t kNameOrReservedTokens = 0x104E;
inline constexpr std::uint16_t kDotToken = 0x0800;

inline bool IsInMask(const TToken& T, std::uint16_t Mask) { return (Mask & TokenMask(T.TokenType)) != 0; }

class TMdbAO;
class TMdbPlanRun;
struct TMdbSelectListItem;

// A table a statement's run takes (TMdbStatementHolds): the cursor its table lock is taken through, in
// write mode or not, and whether the table joins the run's whole change to be written
// (TMdbAdvancedTableData::JoinChangeToWrite): a table it writes, or its functions may write.
struct TMdbRunTable {
  TMdbCursor* Cursor;
  bool Write;
  bool JoinsChange;
};

// The tables a run may write (TMdbSQLCommand::NoteWrites), named as its statements name them; Any: a
// run may write tables it does not name (a view's base table, what a change of structure reaches), or
// the statement cannot tell.
struct TMdbWrittenTables {
  bool Any = false;
  std::vector<String> Names;
  void Add(const String& Name);
  void AddAll(const TMdbWrittenTables& Other);
  // Whether Table (a table's name, letter case ignored) may be written.
  bool MayWrite(const String& Table) const;
  bool Empty() const { return !Any && Names.empty(); }
};

// What a statement keeps from run to run so that a run of a kept statement takes its holds without
// allocating (TMdbStatementHolds): the tables whose table locks and thread holds it takes, and what
// the routines it calls may write.
struct TMdbRunHoldLists {
  std::vector<TMdbRunTable> RunTables;
  std::vector<TMdbAOTable*> SubQueryLeaves;
  std::vector<TMdbTableThreadHolds::THeldTable> HoldTables;
  TMdbWrittenTables RoutineWrites;
};

// The outer references taken out of a sub-query's plan: each column of an enclosing query it names,
// and the constant standing in for that column in the plan (index-aligned).
struct TMdbOuterReferences {
  std::vector<TMdbExprNodePtr> Fields;
  std::vector<TMdbExprNodeConst*> Placeholders;
  // The rows of the enclosing query the sub-query is planned in, and that query's own outer
  // references when it is a sub-query too: where a stand-in finds its column's type.
  const TMdbAO* Scope = nullptr;
  const TMdbOuterReferences* Enclosing = nullptr;
};

// What new parameter values reach in an expression as parsed: its parameter nodes, and the statements
// of its sub-queries (whose own expressions they reach in turn, TMdbSQLCommand::RefreshParsedValues).
// Listed once (CollectParameterSites, the one walk of an expression for its parameters) and kept, so a
// run with new values walks no tree.
class TMdbSQLUnion;
struct TMdbParameterSites {
  std::vector<TMdbExprNode*> Nodes;
  std::vector<TMdbSQLUnion*> SubQueries;
};

class TMdbSQLCommand {
 public:
  TMdbSQLCommand(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  virtual ~TMdbSQLCommand();
  TMdbSQLCommand(const TMdbSQLCommand&) = delete;
  TMdbSQLCommand& operator=(const TMdbSQLCommand&) = delete;

  virtual const char* ClassName() const { return "TMdbSQLCommand"; }

  // What a run of the statement may change. A whole change takes rows back (Rows); it cannot take back
  // a table, an index, a view, a routine or a database made, changed or dropped, nor the session's
  // transaction begun or ended (Structure), which also stands for what a statement does not tell.
  enum class TChanges : Byte { Nothing, Rows, Structure };

  // Runs the statement as a command of its script (again, with the state its last run built, when
  // Again). A statement that fails changes nothing: one that may change rows (a SELECT, an assignment
  // or an IF that calls a stored routine, a block) runs as one whole change, unless it changes
  // rows only through its own whole change (INSERT, UPDATE, DELETE, EXECUTE) or may change what no
  // whole change takes back; the routines it calls run inside that change, and a refusal anywhere in
  // it puts back every row it changed, in every table.
  void ExecCommand(bool Again, bool RequestLive, bool& ReadOnly);

  // ---- virtual operations ---------------------------------------------------------------------------
  // What a run may change: its own steps, the routines it calls (in its values, its conditions and
  // their sub-queries), the statements it holds, and what planning it may change (PlanMayChange). Read
  // from the statement as parsed, without writing anything: a routine's parsed body is asked by the
  // sessions that run it, side by side. Session: the session the run is in, which is asked whether a
  // name the statement reads is a view (nil: nothing is asked, and only Structure is told apart).
  virtual TChanges MayChange(TMdbBaseSession* /*Session*/) { return TChanges::Structure; }
  // What planning a run may change before the run itself: the query of a view or of a derived table
  // runs as the statement that reads it (in FROM, in a sub-query, as the target of its change) is
  // planned, and a routine it calls may change rows. Session as for MayChange.
  virtual TChanges PlanMayChange(TMdbBaseSession* /*Session*/) { return TChanges::Nothing; }
  // Adds to Written the tables a run may write: the target of its change, and what the routines it
  // calls (in its values, its conditions and their sub-queries) and the statements it holds may write.
  // Read from the statement as parsed, as MayChange; a statement that does not tell, and one whose
  // planning may change rows, may write any (its default: any, unless it changes nothing).
  virtual void NoteWrites(TMdbBaseSession* Session, TMdbWrittenTables& Written) {
    if (MayChange(Session) != TChanges::Nothing) Written.Any = true;
  }
  // Runs the statement again with the state its first run built.
  virtual void ReExecSQL(bool RequestLive, bool& ReadOnly);
  // Hands new parameter values to the statement's parameter nodes: those its plans and values hold,
  // and those of what it parsed (RefreshParsedValues). False when the statement no longer stands for
  // them: a value is of another width than one its parse or plan sized something by (SetParameterValue).
  virtual bool UpdateParams(TMdbSQLParams* SQLParams);
  // Gives the parameter nodes of the statement's expressions as parsed (and of the sub-queries in
  // them) the values SQLParams holds for them: a plan made for a later run (one that reads a view, a
  // derived table or TABLES is made for each) and a sub-query planned anew copy them from there. The
  // sites are listed at the first call (ListParsedSites) and kept. False as for UpdateParams.
  bool RefreshParsedValues(TMdbSQLParams* SQLParams);
  // Adds the sites of the statement's expressions as parsed that its LParamExprNodes do not hold.
  virtual void ListParsedSites(TMdbParameterSites& /*Sites*/) {}
  virtual void Parse() {}
  virtual void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) = 0;
  virtual TMdbCursor* GetResultCursor() { return nullptr; }
  virtual TDataSet* GetResultDataset() { return nullptr; }
  // The root of the statement's plan (a statement that produces rows, once planned); nil otherwise.
  virtual TMdbAO* PlanRoot() const { return nullptr; }
  // Gives the statement's expressions its session and parameters (after a copy).
  virtual void UpdateExpressionParams() {}
  // A kept statement's tables between its runs: parked after a run (TMdbTable::Park), so that DDL on
  // them closes them instead of meeting them in use; UnparkTables before the next run is False when
  // something closed one meanwhile: the plan no longer stands and the statement is made again. A plan
  // made for each run (one that reads a view, a derived table or TABLES) is let go instead, with
  // everything it opened. ResultRead: the caller is done with the statement's result too (a live
  // result is the table's own cursor, and a plan made for each run holds the result it copied).
  // Between two runs a kept statement so holds nothing open in the way of a change of the tables.
  virtual void ParkTables(bool /*ResultRead*/) {}
  virtual bool UnparkTables() { return true; }
  virtual std::unique_ptr<TMdbSQLCommand> CreateCopy() const { return nullptr; }
  // 12184 for nil, 12185 for a statement of another class; copies the table and INTO names.
  virtual void Assign(const TMdbSQLCommand* Source);
  std::unique_ptr<TMdbSQLCommand> MakeCopy(TMdbBaseSession* aSession, TMdbSQLParams* LocalParams) const;

  // ---- token helpers --------------------------------------------------------------------------------
  bool ReadCurrentToken();
  bool ReadNextToken();
  // Reads the next token. At the end of the command: 30161, or False when NativeErrorCode is -1. An
  // empty mask accepts any token; a token outside the mask raises NativeErrorCode with Message (token
  // text, line, column), or gives False when NativeErrorCode is -1.
  bool ExpectNextToken(std::uint16_t TokenTypes, int NativeErrorCode, const char16_t* Message);
  // Raises Code with Message formatted with the current token's text, line and column (at the end of
  // the command: 30161 at the last token).
  [[noreturn]] void RaiseAtToken(int Code, const char16_t* Message) const;
  [[noreturn]] void RaiseUnexpectedEnd() const;
  bool AtEnd() const { return FAtEnd; }
  // Parses a value expression at the lexer into E, with the statement's case rule and default
  // database, and reads the token after it.
  void ParseValueExpression(TMdbExpression& E);
  bool IsWord(TReservedWord rw) const { return !FAtEnd && IsReservedWord(Token, rw); }

  bool GetDefaultInMemory() const;
  AnsiString GetDefaultDatabaseName() const;
  AnsiString GetDefaultSessionName() const;

  // ---- common clauses -------------------------------------------------------------------------------
  // [MEMORY] [database "."] table [[AS] alias] on the current token, into DatabaseName, TableName and
  // TableAlias.
  void ParseTableName();
  // name [, name ...] on the current token; the cursor stops after the list.
  void ParseFieldNameList(std::unique_ptr<TMdbWideStringList>& List);
  // One column reference, parsed as a value expression that must be a plain column (10409 at its
  // first token when it is anything else).
  void ParseColumnReference(TMdbSelectListItem& Item);
  // column [, column ...] on the current token, each a plain (possibly qualified) column, appended to
  // Fields as column items; the cursor stops after the list.
  void ParseFieldList(std::vector<TMdbSelectListItem>& Fields);
  void SetupTableComponent(TMdbDataSet* Table) const;
  // Raises 12434 "Table '%s' does not exist" when Table (set up, closed) names a view of its database:
  // a statement that changes a table's structure refuses a view before it opens it, as the open would
  // run the view's query over the rows of its tables.
  static void RefuseView(TMdbTable& Table);
  // What reading the name (of the database given, empty for the statement's own) may change as the
  // statement is planned: a view's query, parsed from its text as Session's database now holds it
  // (QueryTextMayChange); nothing for a table, or when Session is nil. A name of another database than
  // the statement's counts as Rows: it is not asked there.
  TChanges ReadMayChange(TMdbBaseSession* Session, const AnsiString& Database, bool InMemory, const String& Name) const;
  // What a run of the query Text (a view's, a derived table's) may change, parsed with the
  // statement's settings.
  TChanges QueryTextMayChange(const String& Text, TMdbBaseSession* Session) const;
  // Adds the table the statement changes (TableName in DatabaseName) to Written: any, when the name
  // is a view's or another database's.
  void NoteTargetWrites(TMdbBaseSession* Session, TMdbWrittenTables& Written) const;
  // A structure change is refused inside the session's transaction, before it touches anything: the
  // transaction's commit or rollback could not take it in (a rebuilt or dropped table leaves the
  // rollback without the records it puts back), nor undo it.
  void RefuseInsideTransaction(std::int32_t Code) const;

  // The lexer the statement parses from, while it parses (see Parsed); null afterwards and in copies.
  TMdbLexer* LLex;
  TToken Token;
  std::int32_t RowsAffected = 0;
  bool FReopen = false;
  // Parameter constants of the statement's expressions, refreshed by UpdateParams, its sub-query
  // nodes, whose results a new execution makes stale, and its routine calls, whose writes its run
  // holds (TMdbStatementHolds); the nodes belong to the expressions.
  std::vector<TMdbExprNode*> LParamExprNodes;
  TMdbLocalNames* LStoredFunction;
  TMdbSQLParams* LParams = nullptr;
  bool IntoMemory = true;
  AnsiString IntoDatabase;
  String IntoTable;
  AnsiString DatabaseName;
  String TableName;
  String TableAlias;
  TMdbSQLDatabaseParams FDatabaseParams;

 protected:
  // Runs Change as one whole change in the statement's session (TMdbWholeChange): when it fails, every
  // row it changed, and every row the stored routines it called changed, is put back; inside the
  // session's transaction, back to where it began, the transaction's earlier work staying. Change
  // opens the run of a plan, if it needs one, in the optional it is given, which outlives the change's
  // end: the run's thread holds keep the tables the change wrote while it commits or goes back, so its
  // end waits for no other session (a reader of those tables may itself wait for what this one holds).
  template <class F>
  void RunInWholeChange(bool Needed, F&& Change);
  // The run of ExecCommand inside its whole change; a statement that plans keeps its plan's run in Run.
  virtual void ExecInWhole(std::optional<TMdbPlanRun>& Run, bool Again, bool RequestLive, bool& ReadOnly);
  // The statement's own run is one whole change already, whatever it calls (RunInWholeChange).
  virtual bool RunsWholeItself() const { return false; }

  bool FAtEnd = false;

 private:
  // Settled at the first ExecCommand, and again after a change of the routines: the statement as
  // parsed, and what the routines it calls may change, decide it.
  enum class TWholeCommand : Byte { Unknown, Yes, No };
  TWholeCommand FWholeCommand = TWholeCommand::Unknown;
  // The routines' generation FWholeCommand was settled in (RoutinesGeneration).
  std::uint64_t FWholeGeneration = 0;
  // RefreshParsedValues' sites, once listed (a copy lists its own: Assign starts over).
  TMdbParameterSites FParsedSites;
  bool FParsedSitesListed = false;
};

// The larger of two answers of TMdbSQLCommand::MayChange.
inline TMdbSQLCommand::TChanges MostChanges(TMdbSQLCommand::TChanges A, TMdbSQLCommand::TChanges B) {
  return A < B ? B : A;
}
// What evaluating Expr may change: rows when it calls a stored routine, and what the statements of its
// sub-queries may change (nothing for nil).
TMdbSQLCommand::TChanges ExpressionMayChange(TMdbExpression* Expr, TMdbBaseSession* Session);
// What planning the sub-queries of Expr may change (TMdbSQLCommand::PlanMayChange; nothing for nil).
TMdbSQLCommand::TChanges ExpressionPlanMayChange(TMdbExpression* Expr, TMdbBaseSession* Session);
// Adds to Written what evaluating Expr may write: what the routines it calls and the statements of its
// sub-queries may write (TMdbSQLCommand::NoteWrites; nothing for nil).
void ExpressionNoteWrites(TMdbExpression* Expr, TMdbBaseSession* Session, TMdbWrittenTables& Written);

// A statement made on a lexer, once it has parsed itself. The lexer is only borrowed for the parse
// (it is often on the parser's stack), while the statement may be kept, run again and copied long
// after: it must not keep pointing at it. Every statement the parsers make from a lexer comes through
// here.
template <class TStatement>
std::unique_ptr<TStatement> Parsed(std::unique_ptr<TStatement> Statement) {
  Statement->LLex = nullptr;
  return Statement;
}

// The statements that produce rows: ORDER BY, the operator tree and its execution into a result
// dataset whose cursor the processor hands to its caller.
class TMdbSQLCursorCommand : public TMdbSQLCommand {
 public:
  TMdbSQLCursorCommand(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction);
  ~TMdbSQLCursorCommand() override;
  const char* ClassName() const override { return "TMdbSQLCursorCommand"; }

  bool UpdateParams(TMdbSQLParams* SQLParams) override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  // Plans the next run (ExecSQL) now, unless that run reuses a kept plan: a data change plans its
  // query before its whole change begins. The tables a plan opens (an open reads the table's first
  // row) would otherwise join the change's transaction one by one as the planner meets them, each
  // kept until the change ends, out of the one order in which the run takes its tables
  // (TMdbPlanRun::Lock): two such statements could each keep a table the other then waits for.
  // A plan that copies rows as it is made (a derived table or a view whose rows are a copy) is made
  // again by the run, inside the change: the tables the copies read join the change then and stay
  // with it, so that no other session's change comes between the copy and the rows written from it.
  void PlanAhead(bool RequestLive);
  // The next runs hand their copied rows to Sink (TMdbAO::SetResultSink); nil: they stay in the result.
  void SetResultSink(const TMdbAO::TResultSink* Sink) { FResultSink = Sink; }
  TMdbCursor* GetResultCursor() override;
  TDataSet* GetResultDataset() override;
  TMdbAO* PlanRoot() const override { return RootAO.get(); }
  void Assign(const TMdbSQLCommand* Source) override;
  // The plan's tables, its sub-queries' included; the result is the caller's to read and stays as it
  // is, unless ResultRead (the caller is done with it, or the rows a data change went through).
  void ParkTables(bool ResultRead) override { ParkPlanTables(ResultRead); }
  bool UnparkTables() override;
  void ParkPlanTables(bool ResultRead);
  // The plan, with the tables and the result it holds, goes: the next run makes its own.
  void DropPlan();
  virtual std::unique_ptr<TMdbAO> BuildAOTree(TMdbBaseSession* Session, TMdbSQLParams* Params) = 0;

  // ORDER BY on the current token; False when the token is not ORDER.
  bool ParseOrderBy();
  // The INTO target, when there is one, becomes the root's result table.
  void ApplyInto();
  // A plan that calls stored functions has its scans deliver the rows there were when each began
  // (a function may add rows to a table the statement reads).
  void ReadStartRowsWhenCallingFunctions();
  // The plan calls stored functions: each execution starts its leaves on the rows there are then.
  bool FCallsRoutines = false;
  void ApplyOrderBy(TMdbAO* Root);
  void CopyOrderBy(const TMdbSQLCursorCommand* Source);

  // A sub-query of an expression: PrepareSubQuery plans it, the columns of enclosing queries it
  // names going into Outer (True when there are any: the sub-query is correlated); ExecuteSubQuery
  // runs the plan into its result, the stand-ins holding the outer values already.
  // A sub-query with INTO writes each run into the table it names. ReplaceOwnResult: an earlier run
  // of the same execution made that table, and this run's result replaces it (a table that exists
  // before the statement's execution is never replaced: 30247).
  bool PrepareSubQuery(TMdbOuterReferences& Outer);
  void ExecuteSubQuery(bool ReplaceOwnResult = false);
  // Planning a sub-query: the column in Slot names an enclosing query's column. It goes into
  // LOuterRefs, where the enclosing query binds it, and a constant the runs fill stands in its place.
  void TakeOuterReference(TMdbExprNodePtr& Slot);
  // Planning a sub-query: whether the column named where only a column may stand (GROUP BY, ORDER BY)
  // is one Scope lacks, so an enclosing query's (taken out as TakeOuterReference does). Such a column
  // holds one value for a whole run: grouping or ordering by it changes nothing.
  bool TakeOuterColumn(const String& FieldName, const String& TableName, const TMdbAO& Scope);
  // Planning a sub-query: whether the column names an enclosing query's column rather than one of
  // Scope. A qualifier is looked up by the names the tables expose (aliases, and names of tables
  // without one) from this query outward; only where no query exposes it may an aliased table's own
  // name match, in this query first. A name nothing knows is an outer one (reported where bound).
  bool IsOuterColumn(const String& FieldName, const String& TableName, const TMdbAO& Scope, bool Unhide = false) const;

  bool FLockTablesInWriteMode = false;
  bool FTablesParked = false;
  // The plan's leaves as parking lists them (memory kept from run to run).
  std::vector<TMdbAOTable*> FParkLeaves;
  bool FSubQuery = false;
  bool FCorrelated = false;
  std::unique_ptr<TMdbAO> RootAO;
  // The leaves a run of the plan locks (TMdbPlanRun), kept so a run of a kept statement does not
  // allocate them; and the lists its holds are taken by, for the same reason.
  std::vector<TMdbAOTable*> FLockLeaves;
  TMdbRunHoldLists FRunHoldLists;
  // A table the run writes besides its plan's (INSERT ... SELECT's target, filled while the query
  // runs): locked for writing and held with the plan's tables. Set by the writer around its run.
  TMdbCursor* FWriteTarget = nullptr;
  // The run a statement keeps past ExecSQL, which then locks through it instead of a run of its own
  // (TMdbKeptPlanRun): UPDATE and DELETE read and change the live rows after the query's run.
  TMdbPlanRun* FKeptRun = nullptr;
  // Where a plan being made for a sub-query puts the outer references it takes out; nil otherwise.
  TMdbOuterReferences* LOuterRefs = nullptr;
  // The stand-ins TakeOuterColumn made, kept as long as the plan that fills them.
  std::vector<std::unique_ptr<TMdbExpression>> FOuterColumns;
  bool FRequestLive = false;
  const TMdbAO::TResultSink* FResultSink = nullptr;
  std::vector<TMdbSortSpecification> OrderBySpecs;
  String OrderByIndex;

 protected:
  // The run of the plan is made here, before ExecSQL, and kept past the change (see RunInWholeChange).
  void ExecInWhole(std::optional<TMdbPlanRun>& Run, bool Again, bool RequestLive, bool& ReadOnly) override;

 private:
  // A new plan for the next run, in place of the last one.
  void BuildPlan();
  // Notes what the leaves of the new plan and of its sub-queries' plans read: rows copied as the plan
  // was made (TMdbAOTable::CopiedWhenPlanned), a source as it was opened then (ReadsSourceAsOpened).
  void NotePlanLeaves();
  // PlanAhead made the plan the next run uses.
  bool FPlannedAhead = false;
  // As of the last BuildPlan (NotePlanLeaves): the plan holds rows copied as it was made; it reads a
  // source as it was opened, so it serves one run (a view, a derived table, TABLES, in the plan or in
  // its sub-queries).
  bool FPlanCopies = false;
  bool FPlanForOneRun = false;
  // A plan made with Locked holding the locks of every table it reads, its copies' included (those it
  // lacks are added and the plan made again); Locked keeps them until the caller's run ends.
  void PlanUnderLocks(TMdbPlanReads& Locked);
  // Adds the table leaves of the plan, then those of its sub-queries; the count of the plan's own.
  std::size_t CollectPlanLeaves(std::vector<TMdbAOTable*>& Leaves);
  // Notes the tables a run of the plan locks: its leaves', its sub-queries', its write target.
  void NotePlanTables(TMdbPlanReads& Reads);
};

// The one place a statement takes its tables before its run, and gives them back after it: the table
// locks, then the thread holds, of every table the run reads and changes, of those the routines it
// calls may write, and of those their changes reach through foreign keys, all in one order (that of
// the tables' thread holds). Shared and read-locked for a table the run only reads, exclusive for one
// it changes or its routines may change, whose write lock the run's whole change keeps until it ends
// (TMdbAdvancedTableData::JoinChangeToWrite). So two statements never each hold a table the other
// waits for: of two that contend, one gets through and the other waits for it, or is refused after
// the lock wait, never both; two statements whose routines write each other's tables take turns. The
// cursors of the tables opened for the run (TMdbReachOfChange) are the scope's own, and outlive the
// locks and holds taken through them.
class TMdbStatementHolds {
 public:
  explicit TMdbStatementHolds(TMdbRunHoldLists& Lists) : FLists(Lists), FHolds(Lists.HoldTables) {}
  ~TMdbStatementHolds() { Release(); }
  TMdbStatementHolds(const TMdbStatementHolds&) = delete;
  TMdbStatementHolds& operator=(const TMdbStatementHolds&) = delete;

  // Lists.RunTables holds the run's own tables on entry, each through a cursor open on it (Write: the
  // run changes it; JoinsChange is decided here). Nodes and MoreNodes (either nil) are the nodes of
  // the expressions the run evaluates (LParamExprNodes): the tables their sub-queries' plans read are
  // the run's too, and what their routine calls (theirs and their sub-queries') may write; InMemory is
  // the statement's default for the tables those name. What a refusal raises goes on, with everything
  // taken given back.
  void Take(TMdbBaseSession* Session, bool InMemory, const std::vector<TMdbExprNode*>* Nodes,
            const std::vector<TMdbExprNode*>* MoreNodes);
  // The thread holds, then the table locks, then the cursors opened for the run.
  void Release() noexcept;

 private:
  TMdbRunHoldLists& FLists;
  TMdbReachOfChange FReach;
  // Most runs lock one table: its lock is held without a list.
  TMdbTableLockScope FFirstLock;
  std::vector<TMdbTableLockScope> FLocks;
  TMdbTableThreadHolds FHolds;
};

// One run of a query's plan. Lock takes (TMdbStatementHolds) the tables the plan's leaves read (a
// materialised join's own leaves included), its sub-queries read, its change writes (the plan's own
// table, INSERT ... SELECT's target), its routines may write, and what those changes reach through
// foreign keys; the scope gives them back as it ends, on every way out. The plan
// itself goes with the scope when the run will not come again: its locks were refused and the caller
// asked the plan to go then (DropPlanWhenRefused: a statement's next run plans afresh), or Owner (the
// statement the query serves) asked for it and neither Owner's values nor the plan hold a parameter;
// the tables and the result a plan holds would otherwise stay until the script ends.
class TMdbPlanRun {
 public:
  explicit TMdbPlanRun(TMdbSQLCursorCommand& Query, const TMdbSQLCommand* Owner = nullptr)
      : FQuery(Query), FOwner(Owner), FHolds(Query.FRunHoldLists) {}
  ~TMdbPlanRun();
  TMdbPlanRun(const TMdbPlanRun&) = delete;
  TMdbPlanRun& operator=(const TMdbPlanRun&) = delete;

  void Lock(bool Write, bool DropPlanWhenRefused = false);

 private:
  TMdbSQLCursorCommand& FQuery;
  const TMdbSQLCommand* FOwner;
  bool FRefused = false;
  TMdbStatementHolds FHolds;
};

// Query's runs lock through Run while the scope lasts.
class TMdbKeptPlanRun {
 public:
  TMdbKeptPlanRun(TMdbSQLCursorCommand& Query, TMdbPlanRun& Run) : FQuery(Query) { FQuery.FKeptRun = &Run; }
  ~TMdbKeptPlanRun() { FQuery.FKeptRun = nullptr; }
  TMdbKeptPlanRun(const TMdbKeptPlanRun&) = delete;
  TMdbKeptPlanRun& operator=(const TMdbKeptPlanRun&) = delete;

 private:
  TMdbSQLCursorCommand& FQuery;
};

template <class F>
void TMdbSQLCommand::RunInWholeChange(bool Needed, F&& Change) {
  std::optional<TMdbPlanRun> Run;
  TMdbWholeChange Whole(FDatabaseParams.Session, Needed);
  Change(Run);
  Whole.Commit();
}

// The statement the command at Token (its first token) starts, parsed in Settings and the names of
// StoredFunction (the routine being parsed, or nil); ElseMayFollow: an IF's branch, which may end at an
// ELSE. The processor parses its script so, and the statement blocks the statements inside them.
std::unique_ptr<TMdbSQLCommand> ParseStatement(TMdbLexer* Lexer, TToken& Token, const TMdbSQLDatabaseParams& Settings,
                                               TMdbLocalNames* StoredFunction, bool ElseMayFollow = false);

// Appends Expr's sites to Sites; SubQueriesOnly: its parameter nodes are listed elsewhere already (the
// statement evaluates Expr itself and keeps them among LParamExprNodes).
void CollectParameterSites(TMdbExpression* Expr, TMdbParameterSites& Sites, bool SubQueriesOnly = false);
// Gives the sites the values Params holds (SetParameterValue; the sub-queries' statements through
// RefreshParsedValues). False as for SetParameterValue.
bool BindParameterValues(const TMdbParameterSites& Sites, TMdbSQLParams* Params);
// Gives Expr the session of Owner (the settings of the statement it belongs to) and Params, and its
// sites the values Params holds (a copied statement runs with the session and parameters of its new
// owner): the sub-queries' statements take them as theirs too (UpdateExpressionParams).
void RebindExpression(TMdbExpression* Expr, const TMdbSQLDatabaseParams& Owner, TMdbSQLParams* Params);
// Settings take Owner's session and the names its tables, views and derived tables are found by, so
// that a statement runs in the session of the statement it belongs to (a routine's body, a sub-query,
// in the session that calls the routine, whoever parsed it and whether that session is still open).
// Nothing when Owner has no session. Owner's session is not asked for its names: a copy is bound on
// its way from a parsed routine, whose parsing session may have gone.
void BindToSession(TMdbSQLDatabaseParams& Settings, const TMdbSQLDatabaseParams& Owner);

// Gives the parameter node N the value Params holds under its name, when it holds one. False when N's
// width was read (TMdbExprNodeConst::FWidthRead) and the new value is of another width: what was sized by
// it (a result column, a COALESCE) no longer holds, and the statement must be made again for the value.
bool SetParameterValue(TMdbExprNode* N, TMdbSQLParams* Params);

// Lets the plans of the sub-queries of Expr go, with what they opened and their results
// (TMdbExprNodeSubQuery::Unprepare); True when one had a plan. A kept statement that evaluates Expr
// itself (a value, an assignment, a condition) does so at the end of each run: the next plans them
// again from the statement as parsed, as the tables, the views and the values then are.
bool UnprepareSubQueries(TMdbExpression* Expr);

// Formats an EMdbException message with the token's text, line and column.
[[noreturn]] void RaiseTokenError(int Code, const char16_t* Message, const TToken& T);

// The value of an integer token that counts rows or numbers a column (TOP n, m; ORDER BY 2): a number
// past the 32-bit range, even past Int64's, stands for "more than there can be" and gives INT32_MAX,
// never its truncation (TOP 4294967296 is no TOP 0).
std::int32_t CountOfToken(const TToken& T);

}  // namespace mdbsql
