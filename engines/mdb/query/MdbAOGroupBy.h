// GROUP BY, HAVING and aggregates of one SELECT: the operator above the FROM/WHERE tree.
//
// With GROUP BY columns the child's rows (those that pass the child's own filter) are copied once per
// execution into a temporary table indexed on the GROUP BY columns (ascending, case-sensitive), and
// that table is read once in index order, group by group: a group is a run of rows with equal keys
// (two NULL keys are equal). Without GROUP BY the whole input is one group, read straight from the
// child. The aggregate nodes of the select list and of HAVING are initialised before each group and
// fed every row of it; the copy loop then reads the group's row, whose plain columns are the GROUP BY
// columns, and checks HAVING.
//
// Contract:
// - Outside aggregates, the select list and HAVING may read only GROUP BY columns (10342); without
//   GROUP BY they may read none.
// - Without GROUP BY there is exactly one output row, also over no input; with GROUP BY one row per
//   group, and over no input one row (aggregates over no rows, other columns NULL) when the select
//   list holds an aggregate, else none.
// - When every aggregate is COUNT(*) and there is no GROUP BY, the rows are counted, not read.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "engines/mdb/query/MdbRelationalAlgebra.h"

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
  void LockTable(bool bWriteMode) override { FChild->LockTable(bWriteMode); }
  void UnlockTable() override { FChild->UnlockTable(); }
  void GetTableNames(TMdbBaseSession* Session, TMdbWideStringList* TableNames) override {
    FChild->GetTableNames(Session, TableNames);
  }
  void SetResultFields(std::vector<TMdbSelectListItem>& FieldRefs, bool bDistinct) override;
  // HAVING: bound to this operator's columns and evaluated once per group.
  void SetHaving(std::unique_ptr<TMdbExpression> Having);

 private:
  void CheckGroupByField(const String& FieldName, const String& TableName) const;
  // Every column Node reads outside an aggregate must be a GROUP BY column.
  void CheckOutsideAggregates(TMdbExprNode* Node) const;
  void CollectAggregates();
  void InitAggregates();
  void AccumulateAggregates(std::int32_t Increment);
  bool KeyChanged();
  void StoreKey();
  void ReadGroup();
  void FillSortedInput();

  std::unique_ptr<TMdbAO> FChild;
  // With GROUP BY: the child's rows, indexed on the GROUP BY columns; this operator's links read it.
  std::unique_ptr<TMdbAOTable> FSorted;
  std::vector<std::int32_t> FChildLinks;  // the child's link copied into each column of FSorted
  std::vector<std::int32_t> FFields;      // the GROUP BY columns as link numbers
  std::deque<TMdbVariant> FValues;        // the key of the group being read
  TMdbVariant FScratch;
  std::vector<TMdbExprNode*> FAggregates;
  bool FAllFields = true;
  bool FRecordCountOnly = false;
  bool FSelectListAggregates = false;  // an aggregate stands in the select list, not only in HAVING
  bool FEof = false;
  bool FSortedEnded = false;
};

}  // namespace mdbsql
