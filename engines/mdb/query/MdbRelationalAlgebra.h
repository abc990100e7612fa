// The relational operators a SELECT runs as. A tree of TMdbAO is a row stream: the leaves
// (TMdbAOTable) read one source each (a base table through a table component, a sub-query in FROM
// through a query component, or the system table TABLES) through the source's engine cursor; joins
// (TMdbAOJoin) pair the rows of their children as index-assisted nested loops. Nothing below the root
// is copied: the root either stays live on a single table (the caller reads the table itself,
// filtered and projected) or copies the rows it produces into its result table, a temporary table
// component whose ORDER BY order comes from an index on it.
//
// Field links: every operator lists its output fields. A leaf has one link per source field; a join
// has its left child's links, then its right child's. A link reads its value from a leaf's current
// record (Source, FieldNo) or from an expression bound to the leaves' records.
//
// Contract:
// - Conditions reach a leaf only as the SQL filter of its cursor (the cursor owns it); only
//   conditions on that leaf alone go there, and never into a leaf an outer join may pad with NULLs,
//   except the null-supplying side's own ON conditions, which only decide what matches.
// - Join keys compare three-valued: a NULL key matches nothing. Each probe row must satisfy the rest
//   of ON as well; a preserved row without a match is produced once, padded with NULLs.
// - An operator tree can be executed again (new parameter values): each execution makes a fresh
//   result; the pushed filters and their parameter nodes stay.
// - Per scanned row nothing is allocated: values pass through the operator's scratch variant without
//   copying their buffers, and the probe side restarts its cursor scan with new key constants.
// - The probed side of a join is always a leaf: a join there is copied, once per execution, into a
//   temporary table (TMdbAOMaterializedJoin) that is probed instead. A probed leaf whose keys no index
//   answers is probed through a hash of its key columns, built once per execution, so that a join
//   never rereads its probed table for every scanned row.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engines/mdb/query/MdbExprTypeCheck.h"
#include "engines/mdb/query/MdbExpression.h"
#include "engines/mdb/query/MdbValueKey.h"
#include "engines/mdb/runtime/MdbTypes.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbFieldDefs.h"
#include "engines/mdb/storage/MdbSession.h"
#include "platform/rtl/SysUtils.h"

struct TMdbRowProducer;

class TDataSet;
class TMdbDataSet;
class TMdbTable;
class TMdbAdvFieldDef;
class TParams;
class TMdbRowWriter;
class TMdbTableData;
class TMdbAdvancedTableData;

namespace mdbsql {

// The name of a working table's numbered column ("F3"), built by appending: GCC's overlap check
// misfires on a literal added to a temporary string in optimised builds.
inline String NumberedName(char16_t Prefix, std::int32_t Number) {
  String Name(1, Prefix);
  Name += IntToStr(Number);
  return Name;
}

// One select-list entry (or one column of a column list).
struct TMdbSelectListItem {
  String TableName;
  bool AllFields = false;
  String FieldName;
  bool IsExpression = false;
  std::unique_ptr<TMdbExpression> ValueExpr;
  String Pseudonym;
};

enum TMdbJoinType : Byte { ajtCross, ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter };
enum TMdbDistinctAlgorithm : Byte { adaNone, adaBySourceIndex, adaByDestIndex, adaByRecordHash };

class TMdbAO;
class TMdbAOTable;

struct TMdbColumnCopy {
  TMdbAOTable* Source = nullptr;
  std::int32_t FieldNo = -1;
  bool operator==(const TMdbColumnCopy&) const = default;
};

struct TMdbFieldLink {
  String FieldName;
  String DisplayName;
  String OriginalFieldName;
  String TableName;
  String TableAlias;
  TMdbAdvancedFieldType FieldType = aftUnknown;
  std::int32_t FieldSize = 0;
  // How a BLOB column stores its bytes; a result column keeps its source's settings.
  TMdbCompressionAlgorithm BLOBCompressionAlgorithm = acaNone;
  Byte BLOBCompressionMode = 0;
  std::int32_t BLOBBlockSize = kDefaultBLOBBlockSize;
  // The leaf whose current record holds the value, and the field's number in its cursor's FieldDefs.
  TMdbAOTable* Source = nullptr;
  std::int32_t FieldNo = -1;
  // A column named in USING or matched by NATURAL, read without qualification: the other copies, in
  // link order, each read when every earlier one is NULL (the column is COALESCE of all its copies;
  // USING joins nested in USING joins merge more than two).
  std::vector<TMdbColumnCopy> OtherCopies;
  // The USING/NATURAL pair this copy belongs to (-1: none), and the join's type.
  std::int32_t UsingGroup = -1;
  TMdbJoinType UsingJoinType = ajtInner;
  bool IsHidden = false;
  bool IsExpression = false;
  // An expression with a parameter: its type and size are those of each run's value.
  bool FollowsParameters = false;
  TMdbExpression* Expr = nullptr;  // owned by the operator's FExpressions

  // The name a qualified reference to this column uses: the table's alias, or its name without one.
  const String& ExposedName() const { return TableAlias.empty() ? TableName : TableAlias; }
};

class TMdbAO {
 public:
  TMdbAO(TMdbBaseSession* aSession, TMdbSQLParams* aParams);
  virtual ~TMdbAO();
  TMdbAO(const TMdbAO&) = delete;
  TMdbAO& operator=(const TMdbAO&) = delete;

  // ---- the row stream -------------------------------------------------------------------------------
  // Positions the stream on its first (next) row; False at the end.
  virtual bool First() = 0;
  virtual bool Next() = 0;
  virtual void CollectLeaves(std::vector<TMdbAOTable*>& Leaves) = 0;
  // Every leaf: opened sources, their records bound, their filters installed.
  virtual void PrepareExecution() = 0;
  virtual void CollectParamNodes(std::vector<TMdbExprNode*>& Nodes);
  virtual void GetTableNames(TMdbBaseSession* Session, TMdbWideStringList* TableNames);

  // ---- field lookup and values ----------------------------------------------------------------------
  // The numbers of the links named FieldName (case-insensitive; "*" matches every link), restricted to
  // the table TableName when it is not empty: the table exposing that name (alias, or name without
  // one) when there is one, else an aliased table of that name; hidden links only when Unhide.
  std::vector<std::int32_t> FieldExists(const String& FieldName, const String& TableName, bool Unhide = false) const;
  // Whether a table of this operator's sources is known by TableName (its alias, or its name when it
  // has no alias).
  bool ExposesTable(const String& TableName) const;
  // The one link an unqualified or qualified column reference means: 10305 when none; an unqualified
  // name found in several tables is ambiguous (10311) unless those are the copies of one USING or
  // NATURAL column, which read as COALESCE of the two.
  TMdbFieldLink ResolveColumn(const String& FieldName, const String& TableName) const;
  // The one column the links Found (copies of one USING/NATURAL column) make: the first, reading the
  // others where it is NULL.
  TMdbFieldLink MergedLink(const std::vector<std::int32_t>& Found) const;
  virtual void GetFieldValue(TMdbVariant* Value, const TMdbFieldLink& Link);
  std::int32_t FieldCount() const { return static_cast<std::int32_t>(FFieldLinks.size()); }
  // The columns of the result, in order (set by SetResultFields).
  std::int32_t ResultFieldCount() const { return FResultFieldCount; }
  const TMdbFieldLink& ResultFieldLink(std::int32_t Position) const {
    return FFieldLinks.at(static_cast<std::size_t>(FResultFieldsOrder.at(static_cast<std::size_t>(Position))));
  }
  // Binds every field node of Expr to the leaf record it reads (through ResolveColumn); a name of a
  // computed column of this operator reads this operator's row. An unqualified USING column of a FULL
  // join becomes COALESCE of its two copies: either side may be the padded one. EarlierColumns: the
  // result columns a select list made before Expr (they join the links after the sources), whose
  // computed ones an unqualified name no source has may read. Use: how the operator reads its value (a
  // filter's, HAVING's and a join's condition as a truth value).
  void BindExpression(TMdbExpression* Expr, const std::vector<TMdbFieldLink>* EarlierColumns = nullptr,
                      TMdbTypeUse Use = TMdbTypeUse::Value);
  // Binds the field nodes of the subtree in Slot that name a column of this operator, as
  // BindExpression does, and pins them (a later binding of the whole expression leaves them be);
  // other names are left unbound.
  void BindKnownColumns(TMdbExprNodePtr& Slot);

  // ---- the planner's operations on the root ---------------------------------------------------------
  void SetFilter(std::unique_ptr<TMdbExpression> FilterExpr);
  // The links a parent join takes over: every link not hidden.
  std::vector<const TMdbFieldLink*> VisibleLinks() const;
  virtual void SetResultFields(std::vector<TMdbSelectListItem>& FieldRefs, bool bDistinct);
  virtual void SetOrderBy(const std::vector<TMdbSortSpecification>& OrderBySpecs, const String& OrderByIndex);
  void SetTopRowCount(std::int32_t FirstRowNo, std::int32_t TopRowCount);
  void SetResultTable(bool InMemory, const String& TableName, const AnsiString& DatabaseName);
  // Runs the tree and makes its result (live or copied).
  // ReplaceNamedResult: the named result table of this operator's last run is dropped and made again.
  void Execute(bool IsRootAO, bool RequestLive, bool ReplaceNamedResult = false);
  // Lets the result dataset let go of its cursor (the caller then owns it).
  void ResetRootAOCursorInResultDataset();

  // Takes a copied result's rows as they are made instead of from the result table: given the result
  // dataset (empty, open) and a producer of its rows (each built in the record buffer it is handed,
  // in the result's layout), it answers whether it took them; when it did not, the rows are copied
  // into the result table as always. Asked only of a root whose copy is plain (no ORDER BY, TOP or
  // named result); the result table stays empty when the rows were taken.
  using TResultSink = std::function<bool(TMdbAO& Root, TDataSet* Shape, const TMdbRowProducer& Produce)>;
  void SetResultSink(const TResultSink* Sink) { FResultSink = Sink; }
  // Whether every row of this tree comes from scans of base tables none of which is Data's table (no
  // view, sub-query, system table or copied join among the leaves): rows inserted into Data while
  // the tree is read are then never read back.
  bool ReadsOnlyTablesOtherThan(const TMdbTableData* Data);

  TDataSet* ResultDataset() const;
  TMdbCursor* ResultCursor() const;
  bool IsLive() const { return FLiveSource != nullptr; }
  // The number of the result table the last copied result went into, unique in the process (0:
  // none): a kept statement run again that finds the same number wrote into the same table, whose
  // columns have not changed.
  std::uint64_t ResultTableNo() const { return FResultTable ? FResultTableNo : 0; }
  Int64 CopiedRecords() const { return FCopied; }

  // Whether the current row passes this operator's own filter (the rest of WHERE, or HAVING).
  bool MatchesFilter();

  // A parent that reads every row of this operator once, in order, may take them as they are made
  // instead of from a copy: when the copy would be plain (no DISTINCT, ORDER BY, TOP or named
  // result) and every result column is a column of a source table as it stands, so that a row read
  // here holds the very values its copy would. StartRows readies a run (what Execute does before it
  // copies); then First/Next with MatchesFilter give the rows, and GetFieldValue of ResultFieldLink
  // their values.
  bool CanHandRowsOn() const;
  void StartRows();

  std::vector<TMdbFieldLink> FFieldLinks;
  TMdbBaseSession* LSession;
  TMdbSQLParams* LParams;
  bool FCaseInsensitive = false;
  bool FIsRootAO = false;

 protected:
  virtual bool CanStayLive(bool /*RequestLive*/) const { return false; }
  // BindExpression over the subtree in Root; with KnownOnly, BindKnownColumns.
  void BindSlots(TMdbExprNodePtr& Root, const std::vector<TMdbFieldLink>* EarlierColumns, bool KnownOnly);
  // The one computed column of EarlierColumns named FieldName (-1: none; 10311 when several).
  std::int32_t FindEarlierComputedColumn(const String& FieldName, const std::vector<TMdbFieldLink>& EarlierColumns) const;
  void CreateResultTable();
  bool CanReuseResultTable() const;
  // Gives the columns made from parameters the type and size of this run's values; false when one
  // changed, so the last run's result table no longer fits.
  bool RetypeParameterColumns();
  // Readies the DISTINCT check for a copy of the result; the result's links in column order (kept
  // in FCopyLinks, whose memory serves every execution of a kept statement).
  const std::vector<const TMdbFieldLink*>& StartCopy();
  void CopyRecordsToResult();
  // CopyRecordsToResult's rows when they are neither ranked for TOP nor sorted first: each one written
  // as it comes through Writer, the kept result writer.
  void CopyRowsAsTheyCome(const std::vector<const TMdbFieldLink*>& Links, TMdbRowWriter& Writer);
  // The others: TOP with ORDER BY keeps the rows that rank (TMdbTopFill), or every row is sorted in
  // memory first (FSortBeforeWrite), into the result table RC.
  void CopyRankedOrSortedRows(const std::vector<const TMdbFieldLink*>& Links, TMdbCursor* RC);
  // The writer of the plain result table RC, with the columns it copies straight from their leaves
  // planned (FDirectColumn, FDirectCount); a kept statement's run finds the one of its last run.
  TMdbRowWriter& ResultWriter(const std::vector<const TMdbFieldLink*>& Links, TMdbCursor& RC);
  // Hands the rows to the result sink instead of the result table; false when it did not take them.
  bool CopyRecordsToSink();
  bool IsRecordDistinct();
  // Whether the rows kept by hash hold the current row, its values read into FRowValues (unless Read:
  // they are there already); Hash: the row's.
  template <bool IgnoreCase>
  bool IsRowKept(std::uint64_t& Hash, bool Read);
  // Whether a result column may hold text, where a session that ignores case compares through its
  // case rule.
  virtual bool MayCompareText() const;
  // Sets the columns of the row Writer builds from the current row (Links: StartCopy's).
  void SetRowValues(const std::vector<const TMdbFieldLink*>& Links, TMdbRowWriter& Writer);
  // Whether a result column may be read as its leaf's record holds it: a union reads its sides its own
  // way, and a duplicate test has read the values already.
  bool ReadsColumnsFromLeaves() const;
  // The leaf cursor whose current record holds column L as the result takes it (a plain column of a
  // leaf, where ReadsColumnsFromLeaves); nil for any other.
  const TMdbCursor* DirectSource(const TMdbFieldLink& L) const;
  // Plans on Writer the copy of each column that goes across as its leaf's record holds it, without a
  // value object in between; Direct says which, and Skip names columns read elsewhere (counted as
  // direct, not planned). The number of direct columns.
  std::size_t PlanDirectColumns(const std::vector<const TMdbFieldLink*>& Links, TMdbRowWriter& Writer,
                                std::vector<bool>& Direct, const std::vector<bool>& Skip);
  // SetRowValues with the columns PlanDirectColumns planned copied (DirectCount: its count; 0 plans none).
  void WriteRowValues(const std::vector<const TMdbFieldLink*>& Links, TMdbRowWriter& Writer,
                      const std::vector<bool>& Direct, std::size_t DirectCount);
  void ApplyTopByCopy();
  void FinishMaterialization();
  String ResultColumnName(std::int32_t Position) const;

  std::unique_ptr<TMdbExpression> FFilterExpr;
  std::vector<std::unique_ptr<TMdbExpression>> FExpressions;
  std::vector<std::int32_t> FResultFieldsOrder;
  std::int32_t FResultFieldCount = 0;
  // The links of the sources; the ones after them are the result's (-1: no result defined yet).
  std::int32_t FSourceLinkCount = -1;
  std::vector<String> FResultColumnNames;
  bool FDistinctApplied = false;
  TMdbDistinctAlgorithm FDistinctAlgorithm = adaNone;
  Int64 FTopRowCount = -1;
  Int64 FFirstRowNo = -1;
  // ORDER BY: positions in FResultFieldsOrder, descending and case-insensitive flags.
  struct TOrderColumn {
    std::int32_t Position;
    bool Descending;
    bool CaseInsensitive;
  };
  std::vector<TOrderColumn> FOrderColumns;
  String FResultIndexName;  // ORDER BY INDEX name
  bool FResultInMemory = false;
  String FResultTableName;
  AnsiString FResultDatabaseName;
  std::unique_ptr<TMdbTable> FResultTable;
  TMdbTable* FLiveSource = nullptr;
  std::uint64_t FResultTableNo = 0;
  const TResultSink* FResultSink = nullptr;
  TMdbVariant FFieldValue;
  Int64 FCopied = 0;
  // A copy's links in column order, which of them TOP's ranking reads first and which are copied
  // straight from their leaf's record: an execution of a kept statement reuses their memory.
  std::vector<const TMdbFieldLink*> FCopyLinks;
  std::vector<bool> FSortColumn;
  std::vector<bool> FDirectColumn;
  // ResultWriter's writer, the result table it writes, and each direct column's leaf cursor and field
  // as planned: kept while all of them stand.
  std::unique_ptr<TMdbRowWriter> FResultWriter;
  const TMdbTable* FResultWriterTable = nullptr;
  std::vector<std::pair<const TMdbCursor*, std::int32_t>> FDirectFrom;
  std::size_t FDirectCount = 0;
  bool FDirectPlannedDistinct = false;

  // DISTINCT: the values of every row written so far, and the rows by value hash; values compare in
  // their common type, so the hash of a number is that of its Double value.
  TMdbValueStore FDistinctValues;
  TMdbRowIndex FDistinctRows;
  std::deque<TMdbVariant> FRowValues;
  // One integer column: its values as bits while they fit (FDistinctByBits), then by hash.
  TMdbIntegerBitSet FDistinctIntegers;
  bool FDistinctByBits = false;
  bool FDistinctIgnoresCase = false;  // the session's case rule applies: it ignores case, and text may come
  void DistinctBitsToHash();
  // ORDER BY over columns too wide for an index key: the rows' values, row after row, sorted in
  // memory and written in order (the result then needs no index).
  bool FSortBeforeWrite = false;
  std::deque<TMdbVariant> FSortValues;
  void WriteSortedRows(const std::vector<const TMdbFieldLink*>& Links);
  // The one table whose current record holds every sort column (SortColumn[p]) as a plain column;
  // nil when an expression, another table or a merged column is among them.
  const TMdbAOTable* SortColumnsSource(const std::vector<const TMdbFieldLink*>& Links,
                                       const std::vector<bool>& SortColumn) const;
};

class TMdbAOTable : public TMdbAO {
 public:
  TMdbAOTable(TMdbBaseSession* aSession, TMdbSQLParams* aParams, const AnsiString& DatabaseName,
              const AnsiString& SessionName, const String& TableName, const String& TableAlias,
              const String& SubQuerySQL, const TParams* Params, bool bInMemory, bool bRequestLive, bool bSystemTable,
              bool CaseInsensitive);
  // A leaf over a table the planner made itself, already open (the grouping operator's sorted copy of
  // its input); the leaf owns it.
  TMdbAOTable(TMdbBaseSession* aSession, TMdbSQLParams* aParams, std::unique_ptr<TMdbDataSet> Dataset,
              bool CaseInsensitive);
  ~TMdbAOTable() override;

  bool First() override;
  // The row before the current one (False at the start).
  bool Prior();
  // The rows this leaf delivers: the table's count when nothing filters them, else counted.
  Int64 CountRows();
  bool Next() override;
  void CollectLeaves(std::vector<TMdbAOTable*>& Leaves) override { Leaves.push_back(this); }
  void PrepareExecution() override;
  void CollectParamNodes(std::vector<TMdbExprNode*>& Nodes) override;
  // The join whose rows this leaf holds (TMdbAOMaterializedJoin); nil for a leaf of a table.
  virtual TMdbAO* MaterializedJoin() const { return nullptr; }
  // The cursor whose table a run of the plan locks and holds (TMdbPlanRun): nil for a system or a
  // temporary table (a derived table or a view whose rows are a copy, made as the plan opened it). A
  // derived table whose rows are the table's own, seen through its WHERE, is read during the run like
  // any table: its statement ended as the plan opened it, so the run takes its table with its own.
  TMdbCursor* HeldCursor() const {
    return FSystemTable || FCursor->FTemporary || (FSubQuery && FCursor->SharedTableData() == nullptr) ? nullptr
                                                                                                       : FCursor;
  }
  // The rows are a copy made as the plan opened the leaf (a derived table or a view whose rows are a
  // copy: a join, a grouping); their query ran then, under locks of its own.
  bool CopiedWhenPlanned() const { return (FSubQuery || FCursor->IsView()) && FCursor->FTemporary; }
  // The leaf reads its source as the plan opened it: a view's or a derived table's statement, which
  // ran then (whether its rows are a copy or the table's own through its WHERE), or TABLES, filled
  // then. A plan with such a leaf is made again for each run, so that each reads the view's definition,
  // its rows and the run's values as they are then.
  bool ReadsSourceAsOpened() const { return FSubQuery || FSystemTable || FCursor->IsView(); }
  void GetTableNames(TMdbBaseSession* Session, TMdbWideStringList* TableNames) override;
  // TABLES is made for this query alone: it is read through an index of its own in the wanted order
  // (names compare case-insensitively) instead of being sorted in a copy.
  void SetOrderBy(const std::vector<TMdbSortSpecification>& OrderBySpecs, const String& OrderByIndex) override;

  // A condition on this table alone, evaluated by the cursor (with its indexes where it can).
  void PushFilter(TMdbExprNodePtr Condition);
  // An equality of the field with a constant the join sets for every probe; the constant node.
  TMdbExprNodeConst* AddJoinKey(std::int32_t FieldNo);
  // Whether an index of the table answers an equality of the key fields with values of the scan
  // links' types (an index on the first key field is enough).
  bool HasJoinIndex(const std::vector<TMdbFieldLink>& ScanLinks) const;
  // Whether an index of the table starts with field FieldNo and finds its keys as an equality
  // compares them (case-sensitively for text).
  bool IndexLeadsWith(std::int32_t FieldNo) const;
  // Probes through a hash of the key fields' values, built at the first probe of each execution,
  // instead of the cursor's search; only where every key pair hashes alike when it compares equal
  // (numbers with numbers, text with text, a date with a date). False when it cannot.
  bool UseKeyHash(const std::vector<TMdbFieldLink>& ScanLinks);
  // Probes through the cursor's search (an index answers it) until the probes of an execution cost
  // more than building the key hash would, and through the hash from then on; ExpectProbes tells
  // the leaf how many probes are coming when the scanned side knows. Only where the search delivers
  // a key's rows in record order, which is the hash's. False when it cannot.
  bool UseKeyHashLater(const std::vector<TMdbFieldLink>& ScanLinks);
  void ExpectProbes(Int64 Probes);
  // The rows this leaf delivers when known without reading them (-1 otherwise).
  Int64 KnownRowCount() const;
  // Every field of the current record reads as NULL (a padded outer-join row).
  void SetNullRow();
  TMdbCursor* Cursor() const { return FCursor; }
  TMdbDataSet* SourceDataset() const { return FSourceDataset.get(); }
  TMdbTable* SourceTable() const;
  // A kept statement parks the leaf's table between its runs (TMdbTable::Park), and the leaf keeps
  // the cursor's conditions meanwhile: they may hold sub-queries, whose plans a cursor giving way to
  // another session would otherwise free with them, on that session's thread. ReturnFilter gives them
  // back to the cursor once the table is the statement's again.
  void KeepFilterWhileParked() { FParkedFilter = FCursor->TakeSQLFilter(); }
  void ReturnFilter() {
    if (FParkedFilter) FCursor->GiveBackSQLFilter(std::move(FParkedFilter));
  }
  // Runs a full scan of the source without its filter (the unmatched rest of a FULL join).
  bool FirstUnfiltered();
  bool NextUnfiltered();
  void EndUnfiltered();
  bool FNullable = false;  // an outer join may pad this table's rows with NULLs
  // A scan delivers the rows that were there when the statement began: the statement calls stored
  // functions, which may add rows to the table while it is read, or remove some (those are passed
  // over where the statement comes to them).
  bool FStartRowsOnly = false;
  // With FStartRowsOnly: the leaf's rows are the ones an UPDATE or DELETE changes where they stand,
  // through a cursor that stays live on the table.
  bool FChangesRows = false;
  // With FStartRowsOnly: the cursor takes the rows the table holds now (TMdbCursor::TakeStartRows),
  // which a scanned leaf then walks itself, and to which the cursor's own searches keep (a probed
  // join side, the rows an UPDATE or DELETE changes); called as each execution begins, before any
  // function runs.
  void LimitToStartRows();
  const String& TableName() const { return FTableName; }
  const String& TableAlias() const { return FTableAlias; }

 protected:
  bool CanStayLive(bool RequestLive) const override;

 protected:
  // The pushed conditions name this leaf's links, not its cursor's columns: they are bound through
  // the links and checked here.
  bool FBindByLinks = false;

 private:
  friend class TMdbAO;
  void FillSystemTable();
  void InstallFilter();
  void LinkSourceFields();
  // Names each column of this leaf that the conditions in Root read as the cursor knows it.
  void NameCursorColumns(TMdbExprNode* Root) const;
  bool KeyHashFits(const std::vector<TMdbFieldLink>& ScanLinks) const;
  void SwitchToKeyHash();
  void BuildKeyHash();
  bool NextKeyed(bool FirstProbe);
  bool NextStartRow();
  // The unique-key seek (MdbAOTableSeek.cpp): PlanKeySeek, once the filter is installed, looks for a
  // filter that is one equality of a column with a constant or parameter and a unique index on that
  // column alone. SeekKey then answers First with one descent of that index instead of a scan, as
  // long as the execution's constant is one the index compares as the equality does; otherwise
  // (False) First scans as it would without the plan.
  void PlanKeySeek();
  bool SeekKey(bool& Found);
  // A scanned leaf (no join keys) of a statement that calls stored functions: it walks the ids its
  // cursor took before any condition ran, and checks its conditions itself on those rows. A probed
  // leaf searches the table as it stands at each probe, among those rows.
  bool ReadsStartRows() const {
    return FStartRowsOnly && !FChangesRows && FKeyFieldNos.empty() && !FSubQuery && !FSystemTable;
  }

  String FTableName;
  String FTableAlias;
  AnsiString FDatabaseName;
  AnsiString FSessionName;
  bool FInMemory = false;
  bool FSubQuery = false;
  bool FSystemTable = false;
  std::unique_ptr<TMdbDataSet> FSourceDataset;
  // FSourceDataset as a table component (nil for a sub-query), found once: it never changes.
  TMdbTable* FSourceTable = nullptr;
  TMdbCursor* FCursor = nullptr;
  std::vector<TMdbExprNodePtr> FPendingConditions;
  std::vector<TMdbExprNodeConst*> FKeyConstants;
  bool FFilterInstalled = false;
  // The cursor's SQL filter while FULL join's unmatched rest reads every row (FirstUnfiltered).
  std::unique_ptr<TMdbBaseExpression> FDetachedFilter;
  // A sub-query's cursor keeps the filter of its own query: conditions on its rows are checked here.
  std::unique_ptr<TMdbExpression> FLocalFilter;
  // The cursor's conditions while the table is parked (KeepFilterWhileParked).
  std::unique_ptr<TMdbBaseExpression> FParkedFilter;
  bool FUnfiltered = false;
  bool NextVisible();
  // The key hash: the key fields, and (row hash, record) of every row without a NULL key, sorted;
  // the candidates of the current probe are [FKeyHashNext, FKeyHashEnd).
  bool FKeyHash = false;
  bool FKeyHashBuilt = false;
  std::vector<std::int32_t> FKeyFieldNos;
  std::vector<std::pair<std::uint64_t, TMdbRecordID>> FKeyHashRows;
  std::size_t FKeyHashNext = 0;
  std::size_t FKeyHashEnd = 0;
  TMdbVariant FKeyValue;
  // The unique-key seek: the index (-1: no seek plan), the key record the constant is written into
  // at each execution, and whether First took the one row (Next ends there).
  std::int32_t FSeekIndexID = -1;
  TMdbRecordBuffer FSeekKey;
  // The table data the cursor read at the last execution and the table it is: looked up again only
  // when the cursor reads other table data.
  TMdbTableData* FSeekData = nullptr;
  TMdbAdvancedTableData* FSeekTable = nullptr;
  // The planned index's definition as last found for FSeekField (nil: none, or not unique on it alone),
  // and the definitions' stamp it was found at (0 is never a stamp).
  const TMdbIndexDef* FSeekDef = nullptr;
  std::uint64_t FSeekDefsStamp = 0;
  const TMdbExprNodeField* FSeekField = nullptr;
  bool FSeekDone = false;
  // The filter's equality and its operands as the last execution found them: the plan's filter moves
  // between the cursor and the leaf but keeps its nodes, so an execution checks them by address.
  struct TSeekOperands {
    const TMdbBaseExpression* Filter = nullptr;
    TMdbExpression* Expression = nullptr;
    TMdbExprNodeComparison* Equality = nullptr;
    TMdbExprNodeField* Field = nullptr;
    TMdbExprNodeConst* Value = nullptr;
  } FSeekOperands;
  TMdbExprNodeComparison* SeekEquality(TMdbExprNodeField*& Field, TMdbExprNodeConst*& Value);
  // Probing through the index while the probes of this execution stay under FKeyHashAfter.
  bool FKeyHashLater = false;
  Int64 FProbes = 0;
  Int64 FKeyHashAfter = 0;
};

// A join on the probed side of another join, read as a leaf: its rows are copied into a temporary
// table at every execution (the table stays and is emptied for the next one), whose columns carry
// the join's links (names, tables, USING pairs), so that the parent probes, pads and scans it as it
// does any table.
class TMdbAOMaterializedJoin : public TMdbAOTable {
 public:
  TMdbAOMaterializedJoin(TMdbBaseSession* aSession, TMdbSQLParams* aParams, std::unique_ptr<TMdbAO> Join,
                         bool CaseInsensitive);
  ~TMdbAOMaterializedJoin() override;

  void PrepareExecution() override;
  void CollectParamNodes(std::vector<TMdbExprNode*>& Nodes) override;
  void GetTableNames(TMdbBaseSession* Session, TMdbWideStringList* TableNames) override;
  TMdbAO* MaterializedJoin() const override { return FJoin.get(); }
  // The hidden column holding the merged value of the join's USING/NATURAL column Group (-1: none):
  // a parent joining on that column probes it, since either copy may be the padded one.
  std::int32_t MergedFieldNo(std::int32_t Group) const;

 private:
  std::unique_ptr<TMdbAO> FJoin;
  // The merged USING/NATURAL columns of the join, copied after its own links.
  std::vector<TMdbFieldLink> FMergedLinks;
};

class TMdbAOJoin : public TMdbAO {
 public:
  TMdbAOJoin(TMdbBaseSession* aSession, TMdbSQLParams* aParams, std::unique_ptr<TMdbAO> LeftChild,
             std::unique_ptr<TMdbAO> RightChild, TMdbJoinType JoinType, bool CaseInsensitive);
  ~TMdbAOJoin() override;

  bool First() override;
  bool Next() override;
  void CollectLeaves(std::vector<TMdbAOTable*>& Leaves) override;
  void PrepareExecution() override;
  void CollectParamNodes(std::vector<TMdbExprNode*>& Nodes) override;
  void GetTableNames(TMdbBaseSession* Session, TMdbWideStringList* TableNames) override;

  // A key pair: a link of the scanned side and a field of the probed table (10333 without pairs for
  // NATURAL and USING joins).
  void AddJoinKey(const TMdbFieldLink& ScanLink, std::int32_t ProbeFieldNo);
  // The part of ON that is neither a key nor a condition on the probed table alone; bound already.
  void SetJoinCondition(std::unique_ptr<TMdbExpression> Condition);
  // The side scanned row by row and the table probed for each scanned row.
  TMdbAO* ScanSide() const { return FProbeLeft ? FRightAO.get() : FLeftAO.get(); }
  TMdbAOTable* ProbeTable() const { return FProbe; }
  TMdbAO* LeftAO() const { return FLeftAO.get(); }
  TMdbAO* RightAO() const { return FRightAO.get(); }
  TMdbJoinType JoinType() const { return FJoinType; }
  // Marks the links of one USING/NATURAL pair.
  void MarkUsingPair(std::int32_t LeftLinkNo, std::int32_t RightLinkNo);

 private:
  bool Produce();
  bool StartProbe();
  bool NextMatch(bool FirstProbe);
  bool StartRest();
  bool NextRest(bool FirstRow);

  std::unique_ptr<TMdbAO> FLeftAO;
  std::unique_ptr<TMdbAO> FRightAO;
  TMdbJoinType FJoinType;
  TMdbAOTable* FProbe = nullptr;
  bool FProbeLeft = false;
  std::vector<TMdbFieldLink> FScanLinks;
  std::vector<TMdbExprNodeConst*> FKeyConstants;
  std::unique_ptr<TMdbExpression> FJoinCondition;
  std::unordered_set<std::uint64_t> FScannedRecords;
  TMdbVariant FKeyValue;
  bool FScanOk = false;
  bool FProbing = false;
  bool FMatched = false;
  bool FScanningRest = false;
  bool FAdvancePending = false;
  bool FProbeMethodChosen = false;
};

// Adds the column a copy of link L gets to T (the plain form of its type, a text or bytes at least one
// wide, a BLOB with its source's storage settings) and returns it.
TMdbAdvFieldDef* AddCopyColumn(TMdbTable* T, const TMdbFieldLink& L, const String& Name);

// Whether an index over the columns Names of T (not yet created) can hold its keys: a key holds each
// column whole, and a page must take two of them. A column no key holds (IsKeyableType: a large text,
// whose characters are not in the record a key is made from, or a byte string) never fits.
bool IndexKeyFits(TMdbTable* T, const std::vector<String>& Names);

// Refuses (30370, naming the column and its type) a sort or grouping key (ORDER BY, GROUP BY) whose
// values have no order: a BLOB, GRAPHIC, BYTES or VARBYTES column. Large texts order by their
// characters.
void CheckOrderable(const TMdbFieldLink& L);

// The refusals an expression's types decide (MdbExprTypeCheck.h), its columns not bound yet typed as
// Scope would bind them.
void CheckExpressionTypes(TMdbExprNode* Root, const TMdbAO& Scope, TMdbTypeUse Use = TMdbTypeUse::Value);

// Inserts the current row of From through To, column p from Links[p]; raises when the row is refused.
void WriteLinkedRow(TMdbAO* From, const std::vector<const TMdbFieldLink*>& Links, TMdbRowWriter& To,
                    TMdbVariant& Scratch);

// The type a copied column gets: the plain form of the source's type (an autoincrement copies as an
// integer), an integer where the type is not known.
TMdbAdvancedFieldType PlainType(TMdbAdvancedFieldType T);

// An expression of Parts, ANDed when there are several (nil for none); it owns them.
std::unique_ptr<TMdbExpression> MakeConjunction(std::vector<TMdbExprNodePtr> Parts, TMdbBaseSession* Session,
                                                TMdbSQLParams* Params, bool CaseInsensitive);

// Walks the nodes of a tree (pre-order).
template <class F>
void ForEachNode(TMdbExprNode* Node, F&& Visit) {
  if (Node == nullptr) return;
  Visit(Node);
  for (auto& C : Node->Children) ForEachNode(C.get(), Visit);
}

// Appends the parameter constants and the sub-query nodes of a tree (with those of the sub-queries'
// plans): what a new execution of the statement refreshes; and the calls of stored functions, which
// tell that the statement may change the tables it reads.
void CollectStatementNodes(TMdbExprNode* Root, std::vector<TMdbExprNode*>& Nodes);

// Runs Visit over the slot of Expr's root (which Visit may replace); the root goes back into Expr
// even when Visit throws.
template <class F>
void WithRootSlot(TMdbExpression* Expr, F&& Visit) {
  TMdbExprNodePtr Root = Expr->ReleaseRoot();
  try {
    Visit(Root);
  } catch (...) {
    Expr->SetRoot(std::move(Root));
    throw;
  }
  Expr->SetRoot(std::move(Root));
}

// Walks the slots of a tree (pre-order) so that Visit may replace the node in a slot; when Visit
// returns True it dealt with the slot and the children are not visited. A comparison whose operand
// was replaced finds its operands again.
template <class F>
void ForEachSlot(TMdbExprNodePtr& Slot, F&& Visit) {
  if (!Slot || Visit(Slot)) return;
  for (auto& C : Slot->Children) ForEachSlot(C, Visit);
  if (auto* Cmp = dynamic_cast<TMdbExprNodeComparison*>(Slot.get())) Cmp->SetRoles();
}

}  // namespace mdbsql
