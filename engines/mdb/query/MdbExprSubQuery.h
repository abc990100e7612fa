// The expression node of a SELECT written inside an expression: a scalar sub-query used as a value
// (its first row's first column, NULL without rows), [NOT] EXISTS, x [NOT] IN (...) and
// x op [NOT] ANY | SOME | ALL (...).
//
// Contract:
// - The node owns its statement (a query expression parsed as a sub-query) and plans it once, on
//   first use: the enclosing SELECT does so while it plans itself, so that the columns of the
//   enclosing query the sub-query names are known before the conditions are placed.
// - Outer references: a column the sub-query's own tables do not have is taken out of its plan and
//   a constant stands in its place; the column itself becomes a child of this node, in the
//   enclosing expression, where the enclosing query binds it like any of its columns (and, one
//   level further out, takes it out again in the same way). Before a run the children's values are
//   copied into the stand-ins.
// - A result is materialised once per run and kept: an uncorrelated sub-query runs once per
//   execution of its statement (the statement calls Invalidate when it starts again), a correlated
//   one again whenever the values of its outer references change. IN, ANY and ALL keep the first
//   column's non-NULL values sorted, so each test is a binary search or a look at the ends.
// - Three-valued logic: x IN (S) is TRUE when a value of S equals x, UNKNOWN when none does and x
//   is NULL or S holds a NULL, FALSE otherwise (always FALSE over an empty S); ANY and ALL likewise,
//   ALL over an empty S being TRUE. NOT keeps UNKNOWN. x IN (S) means x = ANY (S): IN, ANY and ALL
//   compare as "=" does in the same statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "engines/mdb/query/MdbExprNodes.h"
#include "engines/mdb/query/MdbValueKey.h"

class TMdbLexer;

namespace mdbsql {

class TMdbAO;
class TMdbSQLUnion;
struct TMdbOuterReferences;

// What a sub-query node is made of besides its statement.
struct TMdbSubQueryForm {
  TMdbDataOperator Op;
  bool Negated;
  TMdbExprNodePtr Source;
  TMdbDataOperator Comparison;
  bool CaseInsensitive;
};

// The expression parser's way to a sub-query node: the statements stand above the parser, so this is
// defined with the node's running (MdbExprSubQuery.cpp), where they are known. Parses the SELECT at
// Lexer's current token as a query expression in Expr's settings, calls Close (the parser reads past
// the ")" that ends it), then makes the node over the statement.
TMdbExprNodePtr MakeMdbSubQuery(TMdbExpression& Expr, TMdbLexer& Lexer, TMdbSubQueryForm Form,
                                const std::function<void()>& Close);

class TMdbExprNodeSubQuery : public TMdbExprNode {
 public:
  // 10850 when IN, ANY or ALL come without their left operand.
  TMdbExprNodeSubQuery(TMdbExpression* aParentExpr, TMdbDataOperator Op, std::unique_ptr<TMdbSQLUnion> aQuery, bool bNot,
                       TMdbExprNodePtr SourceNode, TMdbDataOperator ComparisonOperator, bool CaseInsensitive,
                       bool PartialKey);
  ~TMdbExprNodeSubQuery() override;
  const char* ClassName() const override { return "TMdbExprNodeSubQuery"; }

  TMdbVariant* GetDataValue() override;
  TMdbTruth GetTruth() override;
  void AssignCursor(TMdbCursor* Cursor) override;
  void AssignCursorBuffer(const Byte* Buffer) override;
  TMdbAdvancedFieldType GetDataType() override;
  std::int32_t GetDataSize() override;
  // A value's type is its column's, which an enclosing query's column may still have to give.
  bool IsTypeOpen() override;
  TMdbExprNodePtr CreateEmptyNode(TMdbExpression* aParentExpr) const override;
  // A copy is unprepared: it plans its own copy of the statement when first used.
  void Assign(const TMdbExprNode* Source) override;

  // Plans the statement (once); afterwards the outer references are this node's last children.
  // EnclosingScope: the rows of the query the node stands in, and EnclosingRefs that query's own
  // outer references when it is a sub-query too (both nil when unknown): they type the outer values.
  void Prepare(const TMdbAO* EnclosingScope = nullptr, const TMdbOuterReferences* EnclosingRefs = nullptr);
  bool Correlated();
  bool Prepared() const { return FPrepared; }
  // The plan goes, with what it opened and its result: the next use plans the statement again (a
  // kept statement's value whose plan reads a view as it stood when it was made). The outer
  // references go with it; the enclosing expression binds the new ones.
  void Unprepare();
  // The statement starts a new execution: the kept result is stale.
  void Invalidate() {
    FHaveResult = false;
    FRuns = 0;
  }
  // This node and, once prepared, the parameter constants and sub-query nodes of its plan.
  void CollectStatementNodes(std::vector<TMdbExprNode*>& Nodes);
  TMdbSQLUnion* Query() const { return FQuery.get(); }
  TMdbExprNode* SourceNode() const { return FSourceNode; }
  // IN, ANY and ALL: the type of the column their operand is compared with, once prepared (aftUnknown
  // when it is not known then).
  TMdbAdvancedFieldType ComparedType() const { return FColumnType; }

 private:
  // Brings the kept result up to date with the outer values (runs the statement when needed).
  void Refresh();
  void Run();
  TMdbTruth Evaluate();
  // Whether some value of Order equals X (not NULL); Hashed: Order is FSorted, which FHashed indexes.
  bool Contains(const TMdbVariant& X, const std::vector<const TMdbVariant*>& Order, bool Hashed) const;
  // Orders the values of a run (and hashes them) once a first probe X has met them.
  void OrderValues(const TMdbVariant& X);
  TMdbCompareResult CompareWith(const TMdbVariant& X, const TMdbVariant& Y) const;
  // The values ordered as X compares with them: FSorted, or where X meets them in a type that orders
  // them otherwise than their own, FMetSorted; Probe is then X in that type.
  const std::vector<const TMdbVariant*>& OrderFor(const TMdbVariant& X, const TMdbVariant*& Probe);

  std::unique_ptr<TMdbSQLUnion> FQuery;
  bool FNot;
  TMdbExprNode* FSourceNode = nullptr;  // Children[0] when given
  TMdbDataOperator FComparisonOperator;
  bool FPrepared = false;
  TMdbAdvancedFieldType FDataType = aftUnknown;
  TMdbAdvancedFieldType FColumnType = aftUnknown;
  TMdbBaseFieldType FBaseType = bftUnknown;
  std::int32_t FDataSize = 0;
  bool FCorrelated = false;
  // Stand-ins in the plan for the outer references, index-aligned with the children from
  // FOuterStart on.
  std::vector<TMdbExprNodeConst*> FPlaceholders;
  std::size_t FOuterStart = 0;
  // Scalar: the outer reference whose value is the first result column (-1: none); its type is
  // known only once the enclosing query has bound it.
  std::ptrdiff_t FOuterResult = -1;
  bool FOuterTypesSet = false;

  // The kept result, and the runs of this execution of the statement.
  bool FHaveResult = false;
  std::size_t FRuns = 0;
  bool FHasRows = false;
  bool FHasNull = false;
  TMdbVariant FFirst{bftUnknown};         // scalar: the first row's first column
  std::deque<TMdbVariant> FValues;        // IN, ANY, ALL: the non-NULL values (the slots are reused)
  std::vector<const TMdbVariant*> FSorted;  // ... ordered, once FOrdered
  bool FOrdered = false;
  // ... and by the hash of their comparison key, when every value is of one hash family (numbers,
  // 8-bit text, wide text: 0 for none): a probe of that family then costs one hash instead of a
  // binary search of comparisons; any other probe takes the binary search.
  int FHashFamily = 0;
  TMdbRowIndex FHashed;
  // A value of another type compares with the values in the type both meet in, which may order them
  // otherwise (a TIME beside date-times compares times of day, a text beside numbers texts): the
  // values converted into that type once per result, and ordered there.
  TMdbBaseFieldType FMetType = bftUnknown;
  std::deque<TMdbVariant> FMetValues;
  std::vector<const TMdbVariant*> FMetSorted;
  TMdbVariant FProbe{bftUnknown};
  TMdbVariant FRead{bftUnknown};
};

}  // namespace mdbsql
