// TMdbExpression: the SQL expression parser and the services built on it. The storage layer reaches
// it through its abstract class of the same name (MdbQueryServices.h) and the factory MdbQueryStartup
// installs: filter texts (ParseForFilter), Locate (ParseForLocate), foreign-key checks and actions,
// binding to a cursor or a record buffer, evaluation (GetResult) and index-scan extraction.
//
// Grammar, loosest first (operators of one level associate to the left):
//   OR, "||" between conditions        (OR and "||" concatenate when an operand is character text)
//   AND, "&&"
//   NOT, "!"
//   comparisons = == <> != < > <= >=, IS [NOT] NULL|UNKNOWN|TRUE|FALSE, [NOT] IN (...),
//     [NOT] IN (SELECT ...), op [NOT] ANY|SOME|ALL (SELECT ...),
//     [NOT] BETWEEN a AND b, [NOT] LIKE p [ESCAPE c]; each applies to the whole additive expression
//     before it; "= NULL" and "= ''" mean IS NULL, "<> NULL" and "<> ''" IS NOT NULL
//   + - | ^ XOR, and "||" concatenation after character text
//   * / DIV % MOD & << SHL >> SHR
//   unary - + ~
//   literals, parameters, variables (session "@name", a routine's local names: MdbExprVariable.h),
//     field references, built-in functions, ( ... ), EXISTS (SELECT ...) and (SELECT ...) as a value
//     (sub-queries: MdbExprSubQuery.h)
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "engines/mdb/query/MdbExprNodes.h"
#include "engines/mdb/runtime/MdbLexer.h"
#include "engines/mdb/storage/MdbQueryServices.h"

class TMdbBaseSession;
class TUnitList;

namespace mdbsql {

// What a routine offers the statements of its body (MdbExprVariable.h).
class TMdbLocalNames;

class TMdbExpression : public ::TMdbExpression {
 public:
  TMdbExpression(TMdbBaseSession* aSession, TMdbSQLParams* aParams);
  TMdbExpression(TMdbBaseSession* aSession, TMdbSQLParams* aParams, TMdbExprNodePtr RootNode);
  TMdbExpression(const TMdbExpression&) = delete;
  TMdbExpression& operator=(const TMdbExpression&) = delete;
  ~TMdbExpression() override;

  // ---- parsing -------------------------------------------------------------------------------------
  // Parses one condition from the lexer's current token; the lexer is left on the first token after it.
  void ParseForBooleanExpression(TMdbLexer* Lexer);
  void ParseForValueExpression(TMdbLexer* Lexer);

  // ---- the storage layer's services ----------------------------------------------------------------
  void ParseForFilter(TMdbCursor* Cursor, const String& Filter, bool CaseInsensitive, bool PartialKey) override;
  void ParseForLocate(TMdbCursor* Cursor, const String& FieldNames, const Variant& KeyValues, bool CaseInsensitive,
                      bool PartialKey) override;
  void AssignCursor(TMdbCursor* Cursor) override;
  void AssignCursorBuffer(const Byte* Buffer) override;
  // Binds the tree to a relational operator's current row; the operator's case rule, session and
  // parameters become the expression's.
  void AssignAO(TMdbAO* AO);
  bool GetResult() override;
  bool IsEmpty() override { return FRootExprNode == nullptr; }
  bool IsIncompatible() override;
  void PrepareForeignKeyCheck(TMdbCursor* ReferencedCursor, TMdbCursor* Cursor, TMdbIndexDef* PrimaryIndex,
                              TMdbConstraintDef* ConstraintDef) override;
  void PrepareForeignKeyActionFilter(TMdbCursor* ReferencedCursor, TMdbCursor* Cursor, TMdbIndexDef* PrimaryIndex,
                                     TMdbConstraintDef* ConstraintDef) override;
  void ExtractIndexScanConditions(TMdbIndexDefs* IndexDefs, TMdbScanSearchConditionArray* ScanConditions,
                                  TList* ExtractedConditionsInfo) override;
  void AddNode(TMdbExpressionNode* Node) override;

  // ---- values and tree surgery ---------------------------------------------------------------------
  // The root's value; nullptr without a root. A NULL read as a condition becomes False when
  // TrueFalseNullLogic is off.
  TMdbVariant* GetValue(bool TrueFalseNullLogic);
  void MoveAndNodesToRoot();
  void AddNode(TMdbExprNodePtr Node);
  void Assign(const TMdbExpression* Source, bool CopyRootExprNode);

  // Moves the conditions AO (or the operators below it) can evaluate into their filters; True when a
  // condition AO cannot evaluate alone was given to it (a correlated sub-query's root operator).
  bool ApplyFilterParts(TMdbConditionTarget* AO, bool bHaving, bool bJoinOn, bool bSubQuery, bool bRootAO);
  // Takes out the equalities joining AO1 and AO2; their columns are appended to the two lists.
  std::int32_t ExtractJoinConditions(TMdbConditionTarget* AO1, TMdbConditionTarget* AO2,
                                     std::vector<TMdbJoinField>& FieldList1, std::vector<TMdbJoinField>& FieldList2);
  // Takes out the conditions a table operator's source cursor can test on its own rows, as a new
  // expression bound to that cursor; nullptr when there are none.
  std::unique_ptr<TMdbExpression> ExtractFilterConditionsAssignedToSourceDataset(TMdbConditionTarget* AO);
  TMdbExprNode* Root() const { return FRootExprNode.get(); }
  void SetRoot(TMdbExprNodePtr Root) { FRootExprNode = std::move(Root); }
  TMdbExprNodePtr ReleaseRoot() { return std::move(FRootExprNode); }

  TMdbCursor* LCursor = nullptr;
  // The routine whose body holds the expression (its local names become variables), or nil.
  TMdbLocalNames* LStoredFunction = nullptr;
  TMdbBaseSession* LSession;
  TMdbSQLParams* LParams;
  bool FCaseInsensitive = false;
  bool FPartialKey = false;
  bool F3ValueLogic = true;
  // The defaults LASTAUTOINC takes its table from.
  bool FInMemory = false;
  AnsiString FDatabaseName;
  AnsiString FSessionName;

 private:
  friend class TMdbExpressionParser;
  // Sets the locate key values into the tree the last ParseForLocate built when it asked for the same
  // fields with the same options on the same cursor; False when the tree must be built anew.
  bool ReuseLocateTree(TMdbCursor* Cursor, const String& FieldNames, const Variant& KeyValues, bool CaseInsensitive,
                       bool PartialKey);
  TMdbExprNodePtr FRootExprNode;
  // What the last ParseForLocate was asked for, and its key constants in field order. A cursor keeps
  // one expression for its Locate calls: a repeated Locate on the same fields only changes the values
  // (index-scan extraction may regroup the tree, the constants stay the same nodes).
  TMdbCursor* FLocateCursor = nullptr;
  String FLocateFieldNames;
  bool FLocatePartialKey = false;
  std::vector<TMdbExprNodeConst*> FLocateKeys;
};

// Stored-function calls in an expression, made where the stored functions are (the parser stands below
// them). Whether Name is a stored function of Expr's session that can be called without arguments
// (every parameter has a default): such a word is a column when a source has one of that name and a
// call of the function otherwise, which is known only once the statement's sources are.
bool NamesBareRoutineCall(const TMdbExpression& Expr, const String& Name);
// The call at T (a word, "(" next) of a stored function of Expr's session; T then holds the token
// after it. nullptr, nothing read, when no stored function has that name.
TMdbExprNodePtr ParseRoutineCall(TMdbExpression& Expr, TMdbLexer& Lexer, TToken& T);

// An owned list of expressions.
class TMdbExpressions {
 public:
  TMdbExpression* AddCreated(TMdbBaseSession* aSession, TMdbSQLParams* aParams);
  std::int32_t GetCount() const { return static_cast<std::int32_t>(FExprList.size()); }
  TMdbExpression* GetValue(std::int32_t Index) const { return FExprList.at(static_cast<std::size_t>(Index)).get(); }
  void Clear() { FExprList.clear(); }
  void Assign(const TMdbExpressions* Source);

 private:
  std::vector<std::unique_ptr<TMdbExpression>> FExprList;
};

}  // namespace mdbsql

// Installs the expression factory of the storage layer (after the engine's start-up); Shutdown
// removes it. Calls nest.
void MdbQueryStartup();
void MdbQueryShutdown();
// Adds the unit "MdbQuery" (Startup / Shutdown) to the start-up list, after the engine's units.
void RegisterMdbQueryUnit(TUnitList& Units);

class TMdbQueryScope {
 public:
  TMdbQueryScope() { MdbQueryStartup(); }
  ~TMdbQueryScope() { MdbQueryShutdown(); }
  TMdbQueryScope(const TMdbQueryScope&) = delete;
  TMdbQueryScope& operator=(const TMdbQueryScope&) = delete;
};
