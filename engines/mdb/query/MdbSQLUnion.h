// A query expression: SELECTs combined by UNION, EXCEPT (MINUS) and INTERSECT, with an ORDER BY for
// the whole. It is the statement the processor makes for SELECT, GET and "(".
//
//   query:   term { (UNION | EXCEPT | MINUS) [ALL] [CORRESPONDING [BY (names)]] term }
//   term:    primary { INTERSECT [ALL] [CORRESPONDING [BY (names)]] primary }
//   primary: ( query ) | SELECT ... | GET TABLES ...
//   [ORDER BY ...]   (once a set operator has been read)
//
// INTERSECT binds tighter than UNION and EXCEPT; chains group to the left. A SELECT before the first
// operator may keep its own ORDER BY; the statement's ORDER BY is the last one given, left to right.
// The INTO target of a plain SELECT, or of a SELECT under a UNION, names the statement's result table.
#pragma once

#include <functional>
#include <memory>

#include "engines/mdb/query/MdbAOUnion.h"
#include "engines/mdb/query/MdbSQLSelect.h"

namespace mdbsql {

enum TMdbQueryExprType : Byte { qetSelect, qetUnion, qetExcept, qetIntersect };

struct TMdbQueryExprNode {
  TMdbQueryExprType NodeType = qetSelect;
  std::unique_ptr<TMdbQueryExprNode> Left;
  std::unique_ptr<TMdbQueryExprNode> Right;
  bool All = false;
  bool Corresponding = false;
  std::unique_ptr<TMdbWideStringList> CorrespondingFields;
  std::unique_ptr<TMdbSQLSelect> SelectCommand;

  // The first SELECT, depth first, with an INTO target; nil for none.
  TMdbSQLSelect* FindIntoSelect() const;
  // Calls Visit with each SELECT of the tree, depth first.
  void ForEachSelect(const std::function<void(TMdbSQLSelect&)>& Visit);
};

class TMdbSQLUnion : public TMdbSQLCursorCommand {
 public:
  TMdbSQLUnion(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction,
               bool aSubQuery = false);
  ~TMdbSQLUnion() override;
  const char* ClassName() const override { return "TMdbSQLUnion"; }

  void Parse() override;
  std::unique_ptr<TMdbAO> BuildAOTree(TMdbBaseSession* Session, TMdbSQLParams* Params) override;
  // A copy without lexer (not a sub-query), and a deep copy of Source's tree into this statement.
  std::unique_ptr<TMdbSQLCommand> CreateCopy() const override;
  void Assign(const TMdbSQLCommand* Source) override;
  // Every SELECT of the tree takes this statement's stored function, settings and parameters.
  void UpdateExpressionParams() override;
  void ListParsedSites(TMdbParameterSites& Sites) override;
  // The most any of its SELECTs may change.
  TChanges MayChange(TMdbBaseSession* Session) override;
  TChanges PlanMayChange(TMdbBaseSession* Session) override;
  void NoteWrites(TMdbBaseSession* Session, TMdbWrittenTables& Written) override;

  const TMdbQueryExprNode* RootNode() const { return FRootNode.get(); }

 private:
  std::unique_ptr<TMdbQueryExprNode> ParseQueryExpression();
  std::unique_ptr<TMdbQueryExprNode> ParseTerm();
  std::unique_ptr<TMdbQueryExprNode> ParsePrimary();
  // The operator on the current token, joining Left and the next term (or primary), left-deep.
  std::unique_ptr<TMdbQueryExprNode> JoinOperator(std::unique_ptr<TMdbQueryExprNode> Left, TMdbQueryExprType Type,
                                                  bool Term);
  // The operator's ALL and CORRESPONDING [BY (...)] into Node.
  void ParseOperatorOptions(TMdbQueryExprNode& Node);
  std::unique_ptr<TMdbQueryExprNode> CopyNode(const TMdbQueryExprNode& Source) const;
  std::unique_ptr<TMdbAO> BuildNode(TMdbQueryExprNode& Node, TMdbBaseSession* Session, TMdbSQLParams* Params);

  std::unique_ptr<TMdbQueryExprNode> FRootNode;
  bool FUnion = false;
};

}  // namespace mdbsql
