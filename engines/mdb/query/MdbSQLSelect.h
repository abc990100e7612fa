// One SELECT (and GET TABLES): its grammar and its plan.
//
//   GET TABLES [n]
//   SELECT [ALL | DISTINCT] [TOP n [, m]] * | item [[AS] alias], ... [INTO [MEMORY] [db.]table]
//     FROM reference, ... [WHERE condition] [GROUP BY column | position, ...] [HAVING condition]
//     [ORDER BY INDEX name | spec, ...]
//   reference: [MEMORY] [db.]table [[AS] alias] | (SELECT ...) [[AS] alias] | ( reference )
//              | reference CROSS JOIN primary
//              | reference [NATURAL] [INNER | LEFT | RIGHT | FULL [OUTER]] JOIN primary [ON c | USING (names)]
//
// Nothing may follow the last clause but, within a query expression, a set operator, a ")" or the
// statement's ORDER BY. A query with GROUP BY, HAVING or an aggregate in its select list is grouped:
// a grouping operator over the FROM/WHERE plan evaluates the aggregates and HAVING.
//
// Plan: one table operator per FROM table, join operators nesting to the left. The comma-separated
// items of FROM are joined in an order taken from their links, not as written: first the most
// selective item, then each next one linked to the items so far by an equality of columns (a cross
// join only where no item left is linked). Explicit inner and cross JOINs count as such items, their
// ON conditions as WHERE's, where each condition's columns belong to the items its join joins; a
// NATURAL, USING or outer join keeps its own written order relative to its operands. The columns read
// in FROM order whatever the join order. The conditions of
// ON and WHERE are split at their top-level ANDs: an equality between a column of the rows so far and
// a column of the joined table becomes a join key; a condition on one table alone goes to that
// table's cursor where that cannot change the result (never into a side an outer join pads); the
// rest of ON is checked for every candidate pair, the rest of WHERE for every joined row.
#pragma once

#include <memory>
#include <vector>

#include "engines/mdb/query/MdbRelationalAlgebra.h"
#include "engines/mdb/query/MdbSQLCommand.h"

namespace mdbsql {

enum TMdbTableType : Byte { attTable, attJoinedTable, attSubQuery };

// Whether an aggregate appears anywhere in Node (the grammar refuses one in WHERE and ON, the plan
// groups a select list that has one).
bool IsAggregated(const TMdbExprNode* Node);

class TMdbTableReference {
 public:
  TMdbTableReference() = default;
  virtual ~TMdbTableReference();
  TMdbTableReference(const TMdbTableReference&) = delete;
  TMdbTableReference& operator=(const TMdbTableReference&) = delete;

  // Calls Visit with each ON condition below this item.
  template <class F>
  void ForEachOnCondition(F&& Visit) {
    if (LeftTable) LeftTable->ForEachOnCondition(Visit);
    if (RightTable) RightTable->ForEachOnCondition(Visit);
    if (SearchCondition) Visit(SearchCondition.get());
  }
  // A deep copy of Source (12189 for nil, 12190 for another class).
  void Assign(const TMdbTableReference* Source);
  virtual const char* ClassName() const { return "TMdbTableReference"; }
  // Turns this item into the join of itself (moved into a new left item) and RightNode.
  void MakeJoin(std::unique_ptr<TMdbTableReference> RightNode, TMdbJoinType JType, bool IsNatural,
                std::unique_ptr<TMdbWideStringList> Fields, std::unique_ptr<TMdbExpression> OnCondition);

  TMdbTableType TableType = attTable;
  AnsiString DatabaseName;
  String TableName;
  String SubQuerySQL;
  String Pseudonym;
  bool InMemory = false;
  bool NaturalJoin = false;
  TMdbJoinType JoinType = ajtCross;
  std::unique_ptr<TMdbTableReference> LeftTable;
  std::unique_ptr<TMdbTableReference> RightTable;
  std::unique_ptr<TMdbWideStringList> UsingFields;
  std::unique_ptr<TMdbExpression> SearchCondition;
  bool SystemTable = false;
};

class TMdbSQLSelect : public TMdbSQLCursorCommand {
 public:
  TMdbSQLSelect(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction,
                bool DoNotParseOrderBy = false, bool aSubQuery = false, bool aInQueryExpression = false);
  ~TMdbSQLSelect() override;
  const char* ClassName() const override { return "TMdbSQLSelect"; }

  void Parse() override;
  std::unique_ptr<TMdbAO> BuildAOTree(TMdbBaseSession* Session, TMdbSQLParams* Params) override;
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
  // The cursor command's copy, then the clauses, each expression copied.
  void Assign(const TMdbSQLCommand* Source) override;
  void UpdateExpressionParams() override;
  void ListParsedSites(TMdbParameterSites& Sites) override;
  // Rows, when an expression of its clauses (or of their sub-queries) calls a stored routine, or its
  // planning may change rows; a result table INTO makes stays whatever becomes of the rows.
  TChanges MayChange(TMdbBaseSession* Session) override;
  // What the queries of the derived tables and views it reads may change (in FROM or in its clauses'
  // sub-queries: ReadMayChange, QueryTextMayChange).
  TChanges PlanMayChange(TMdbBaseSession* Session) override;
  void NoteWrites(TMdbBaseSession* Session, TMdbWrittenTables& Written) override;

  bool Distinct = false;
  std::int32_t TopRowCount = -1;
  std::int32_t FirstRowNo = -1;
  bool AllFields = false;
  std::vector<TMdbSelectListItem> SelectList;
  std::vector<std::unique_ptr<TMdbTableReference>> FromTables;
  std::unique_ptr<TMdbExpression> SearchCondition;
  // GROUP BY columns; a column given by its position in the select list has GroupByPositions > 0.
  std::vector<TMdbSelectListItem> GroupByFields;
  std::vector<std::int32_t> GroupByPositions;
  std::unique_ptr<TMdbExpression> HavingCondition;
  bool FDoNotParseOrderBy = false;
  // Part of a query expression: the SELECT ends at a set operator, a ")" or the statement's ORDER BY.
  bool FInQueryExpression = false;

 private:
  // Calls Visit with each expression of the clauses as parsed: the select list's, the ON conditions,
  // WHERE and HAVING.
  template <class F>
  void ForEachExpression(F&& Visit) {
    for (TMdbSelectListItem& I : SelectList)
      if (I.ValueExpr) Visit(I.ValueExpr.get());
    for (auto& T : FromTables) T->ForEachOnCondition(Visit);
    if (SearchCondition) Visit(SearchCondition.get());
    if (HavingCondition) Visit(HavingCondition.get());
  }
  std::unique_ptr<TMdbExpression> NewExpression() const;
  std::unique_ptr<TMdbExpression> CopyExpression(const TMdbExpression* Source) const;
  // Each item's expression copied.
  std::vector<TMdbSelectListItem> CopySelectList(const std::vector<TMdbSelectListItem>& From) const;
  void ParseSelectList();
  void ParseGroupBy();
  std::vector<TMdbSelectListItem> ResolveGroupBy(const TMdbAO& Source) const;
  // MissingTableCode is raised when no table follows where the caller needs one: the first FROM
  // item, a later one, or the right side of a JOIN each have their own code.
  void ParseTableReference(TMdbTableReference& Item, int MissingTableCode);
  void ParseTablePrimary(TMdbTableReference& Item, int MissingTableCode);
  void ParseSubQuery(TMdbTableReference& Item);
  void ParseAlias(String& Alias, int Code);
  // A column of a condition that names no column of Scope may name a select-list item by its alias:
  // a plain column is read in its place, an expression is evaluated there.
  void ResolveAliases(std::vector<TMdbExprNodePtr>& Parts, const TMdbAO* Scope) const;
  // Plans the sub-queries of a condition or value (before it is bound or placed). Planning a
  // sub-query, a column Scope does not have is an outer reference: it is taken out into LOuterRefs
  // and a constant stands in its place.
  void PrepareSubQueries(TMdbExprNodePtr& Slot, const TMdbAO& Scope);
  void PrepareSubQueries(TMdbExpression* Expr, const TMdbAO& Scope);
  std::unique_ptr<TMdbAO> BuildSource(TMdbTableReference& Item, TMdbBaseSession* Session, TMdbSQLParams* Params,
                                      std::vector<TMdbExprNodePtr>& WhereConjuncts);
  std::unique_ptr<TMdbAO> JoinSources(std::unique_ptr<TMdbAO> Left, std::unique_ptr<TMdbAO> Right, TMdbJoinType Type,
                                      bool Natural, TMdbWideStringList* Using, TMdbExpression* On,
                                      std::vector<TMdbExprNodePtr>* WhereConjuncts, TMdbBaseSession* Session,
                                      TMdbSQLParams* Params);
};

}  // namespace mdbsql
