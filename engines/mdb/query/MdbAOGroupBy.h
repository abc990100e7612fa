// GROUP BY, HAVING and aggregates of one SELECT: the operator above the FROM/WHERE tree.
//
// With GROUP BY columns the child is read once per execution (the rows that pass its own filter) and
// each row is hashed on its GROUP BY values into its group (two NULL keys are equal; values are equal
// as the grouping order compares them: under the collation and the session's case rule, so that a
// session ignoring case makes one group of 'ab' and 'AB', shown as its first row spells it). A
// group's aggregates stay open while its rows come interleaved with other groups' (each aggregate
// node keeps one state per group), and the group's first row is copied, with the group's number,
// into a temporary table indexed on the GROUP BY columns (ascending, under the session's case rule):
// reading that table in index order
// gives the groups in the order of their keys, one row each, whose plain columns are the GROUP BY
// columns. Without GROUP BY the whole input is one group, read straight from the child. The copy loop
// reads each group's row and checks HAVING.
//
// Contract:
// - Outside aggregates, the select list and HAVING may read only GROUP BY columns (10342); without
//   GROUP BY they may read none.
// - Without GROUP BY there is exactly one output row, also over no input; with GROUP BY one row per
//   group, and over no input one row (aggregates over no rows, other columns NULL) when the select
//   list holds an aggregate, else none.
// - When every aggregate is COUNT(*) and there is no GROUP BY, the rows are counted, not read.
// - The work is one pass over the input with a hash lookup per row, then an index over the groups
//   only; memory grows with the groups, not the rows.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engines/mdb/query/MdbRelationalAlgebra.h"
#include "engines/mdb/storage/MdbRowWriter.h"

namespace mdbsql {

class TMdbAOGroupBy : public TMdbAO {
 public:
  // GroupByFields: the GROUP BY columns (FieldName and TableName); empty for none.
  TMdbAOGroupBy(TMdbBaseSession* aSession, TMdbSQLParams* aParams, std::unique_ptr<TMdbAO> Child,
                const std::vector<TMdbSelectListItem>& GroupByFields, bool CaseInsensitive);
  ~TMdbAOGroupBy() override;

  bool First() override;
  bool Next() override;
  void CollectLeaves(std::vector<TMdbAOTable*>& Leaves) override { FChild->CollectLeaves(Leaves); }
  void PrepareExecution() override;
  void CollectParamNodes(std::vector<TMdbExprNode*>& Nodes) override;
  void GetTableNames(TMdbBaseSession* Session, TMdbWideStringList* TableNames) override {
    FChild->GetTableNames(Session, TableNames);
  }
  void SetResultFields(std::vector<TMdbSelectListItem>& FieldRefs, bool bDistinct) override;
  // HAVING: bound to this operator's columns and evaluated once per group.
  void SetHaving(std::unique_ptr<TMdbExpression> Having);
  // The GROUP BY columns hold one value for the whole input (an enclosing query's, in a sub-query):
  // one group as without GROUP BY, but none over no input.
  void SetGroupedByConstants() { FGroupedByConstants = true; }

 private:
  void CheckGroupByField(const String& FieldName, const String& TableName) const;
  // Every column Node reads outside an aggregate must be a GROUP BY column, or the alias of one of the
  // first EarlierCount computed columns of EarlierItems.
  void CheckOutsideAggregates(TMdbExprNode* Node, const std::vector<TMdbSelectListItem>* EarlierItems = nullptr,
                              std::size_t EarlierCount = 0) const;
  void CollectAggregates();
  // Binds the arguments of Expr's aggregates to the child's row: they are fed while the child is
  // read, before any group row exists. A name of a computed column listed before Expr (the first
  // EarlierCount entries of EarlierItems) is replaced by a copy of that column's expression, so that
  // it too reads the child's row and not a group row that is not filled yet.
  void BindAggregateArguments(TMdbExpression* Expr, const std::vector<TMdbSelectListItem>* EarlierItems = nullptr,
                              std::size_t EarlierCount = 0);
  void InlineEarlierColumns(TMdbExprNodePtr& Slot, const std::vector<TMdbSelectListItem>& EarlierItems,
                            std::size_t EarlierCount);
  void InitAggregates();
  void AccumulateAggregates(std::int32_t Increment);
  void SelectGroup(std::size_t Group);
  // The group of the child's current row, opened (its row copied, its aggregates initialised) when
  // the row is the first of its group.
  std::size_t FindOrOpenGroup();
  void GatherGroups();
  // Posts the row of FSorted for Group: column i of FChildLinks from ChildValue(i) (left NULL after).
  void WriteGroupRow(std::size_t Group, const std::function<TMdbVariant*(std::size_t)>& ChildValue);
  void WriteGroupRowsInOrder();
  // Points the aggregates at the group of the sorted table's current row.
  void SelectSortedGroup();
  // Whether the one group of an input of Rows rows makes a row (FEof set when not).
  bool HasGroup(Int64 Rows);

  std::unique_ptr<TMdbAO> FChild;
  // With GROUP BY: each group's first row and number, indexed on the GROUP BY columns; this
  // operator's links read it.
  std::unique_ptr<TMdbAOTable> FSorted;
  // Writes FSorted's rows; made for each gathering, on the buffer FSorted's cursor has then.
  std::optional<TMdbRowWriter> FGroupWriter;
  std::vector<std::int32_t> FChildLinks;  // the child's link copied into each column of FSorted
  std::int32_t FGroupColumn = -1;         // the column of FSorted holding the group's number
  std::vector<std::int32_t> FFields;      // the GROUP BY columns as link numbers
  std::vector<TMdbFieldLink> FKeyLinks;   // the GROUP BY columns as the child reads them
  std::vector<std::int32_t> FKeyColumns;  // the column of FSorted each GROUP BY column orders by
  // The groups of this execution: their keys (group-major) and their numbers by key hash.
  std::deque<TMdbVariant> FGroupKeys;
  std::unordered_multimap<std::uint64_t, std::size_t> FGroupsByHash;
  std::size_t FGroupCount = 0;
  std::deque<TMdbVariant> FRowKey;  // the current child row's key
  // GROUP BY columns too wide for an index key: FSorted has no index, and each group's first row
  // (group-major, one value per column of FChildLinks) waits here until the groups are in order.
  bool FOrderBeforeWrite = false;
  std::deque<TMdbVariant> FGroupRows;
  TMdbVariant FScratch;
  std::vector<TMdbExprNodeAggregated*> FAggregates;
  bool FAllFields = true;
  bool FRecordCountOnly = false;
  bool FEof = false;
  bool FGroupedByConstants = false;
};

}  // namespace mdbsql
