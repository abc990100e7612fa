// UNION, EXCEPT (MINUS) and INTERSECT of two query results.
//
// A child whose copy would hold its rows just as it reads them (plain columns of its tables) hands
// them on as it makes them; any other child is materialised first and read from its result table.
// Either way each side is read once, to its end, before the other. Columns pair
// by position, by equal name within the first n columns (CORRESPONDING), or by a list of names
// (CORRESPONDING BY); a column without a partner is left out, and each output column takes the common
// type of its pair (a pair without one is an error naming both columns).
//
// Rows compare by value, as DISTINCT does: numbers in their common type (1 and 1.0 are one row), text
// exactly (case aside where the session ignores case), NULLs equal to each other. A row kept for a
// value shows the spelling of the first row of that value the operation met: the left side's before
// the right side's. The right side's rows are kept in a hash table, so EXCEPT and
// INTERSECT read each side once. Multiplicities follow the bag rules: UNION ALL m + n copies,
// INTERSECT ALL min(m, n), EXCEPT ALL max(m - n, 0). Without ALL one row of each remains: a UNION's
// copy drops the duplicates, EXCEPT and INTERSECT keep the rows they passed in their search set.
#pragma once

#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engines/mdb/query/MdbRelationalAlgebra.h"
#include "engines/mdb/query/MdbValueKey.h"

namespace mdbsql {

enum TMdbUnionType : Byte { autUnion, autIntersect, autExcept };

class TMdbAOUnion : public TMdbAO {
 public:
  // FieldList: the CORRESPONDING BY names (nil without BY).
  TMdbAOUnion(TMdbBaseSession* aSession, TMdbSQLParams* aParams, std::unique_ptr<TMdbAO> LeftChild,
              std::unique_ptr<TMdbAO> RightChild, TMdbUnionType UnionType, bool IsCorresponding, bool bDistinct,
              const TMdbWideStringList* FieldList, bool CaseInsensitive);
  ~TMdbAOUnion() override;

  bool First() override;
  bool Next() override;
  void CollectLeaves(std::vector<TMdbAOTable*>& Leaves) override;
  void PrepareExecution() override;
  void CollectParamNodes(std::vector<TMdbExprNode*>& Nodes) override;
  void GetTableNames(TMdbBaseSession* Session, TMdbWideStringList* TableNames) override;
  void GetFieldValue(TMdbVariant* Value, const TMdbFieldLink& Link) override;

 private:
  void MatchUnionColumns(bool IsCorresponding, const TMdbWideStringList* FieldList);
  void AddUnionColumn(std::int32_t Left, std::int32_t Right);
  TMdbCursor* SideCursor(bool Left) const;
  // The first and the next row of one side; false past its last.
  bool SideFirst(bool Left);
  bool SideNext(bool Left);
  // Output column Column of the current row of one side, in the column's common type.
  void SideValue(bool Left, std::size_t Column, TMdbVariant* Value);
  bool StepSide();
  bool MayCompareText() const override;
  // The current row of one side: its values into Row and their hash.
  template <bool IgnoreCase>
  std::uint64_t ReadRow(bool Left, std::deque<TMdbVariant>& Row);
  template <bool IgnoreCase>
  void BuildSearchSet();
  // FRow (whose hash is Hash) as a new search row.
  void AddSearchRow(std::uint64_t Hash, Int64 Remaining);
  struct TSearchRow;
  // The search row equal to FRow (whose hash is Hash); nil for none.
  template <bool IgnoreCase>
  TSearchRow* FindSearchRow(std::uint64_t Hash);
  template <bool IgnoreCase>
  bool Accepted();
  template <bool IgnoreCase>
  bool SkipRejected();

  std::unique_ptr<TMdbAO> FLeftAO;
  std::unique_ptr<TMdbAO> FRightAO;
  TMdbUnionType FUnionType;
  bool FAll;
  std::vector<std::int32_t> FFields1;  // per output column: the left result column
  std::vector<std::int32_t> FFields2;  // and the right one
  std::vector<TMdbBaseFieldType> FColumnTypes;  // per output column: the common type of its two sides
  bool FShowLeft = true;
  // Per side (left, right): whether its rows come straight from the child, and then per output column
  // the child's link to read.
  bool FHandedOn[2] = {false, false};
  std::vector<const TMdbFieldLink*> FSideLinks[2];
  // EXCEPT and INTERSECT: the right side's distinct rows (values, row after row) with how many times
  // each occurs (EXCEPT without ALL adds the left rows it keeps), found by hash.
  struct TSearchRow {
    std::size_t First;
    Int64 Remaining;
  };
  TMdbValueStore FSearchValues;
  std::vector<TSearchRow> FSearchRows;
  TMdbRowIndex FSearchIndex;
  std::deque<TMdbVariant> FRow;
  bool FSearchIgnoresCase = false;  // chosen at First: the case rule applies to the search
};

}  // namespace mdbsql
