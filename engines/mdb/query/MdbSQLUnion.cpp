#include "engines/mdb/query/MdbSQLUnion.h"

#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/runtime/MdbExcept.h"

namespace mdbsql {

TMdbSQLSelect* TMdbQueryExprNode::FindIntoSelect() const {
  if (NodeType == qetSelect) return SelectCommand && !SelectCommand->IntoTable.empty() ? SelectCommand.get() : nullptr;
  if (TMdbSQLSelect* S = Left ? Left->FindIntoSelect() : nullptr) return S;
  return Right ? Right->FindIntoSelect() : nullptr;
}

TMdbSQLUnion::TMdbSQLUnion(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TObject* aStoredFunction,
                           bool aSubQuery)
    : TMdbSQLCursorCommand(Lexer, aDatabaseParams, aStoredFunction) {
  FSubQuery = aSubQuery;
  if (LLex != nullptr) Parse();
}

TMdbSQLUnion::~TMdbSQLUnion() = default;

void TMdbSQLUnion::Parse() {
  if (!ReadCurrentToken()) throw EMdbException(30155, SExprBlankCommand);
  FRootNode = ParseQueryExpression();
  if (FUnion && !FSubQuery) ParseOrderBy();
  if (!FAtEnd) RaiseTokenError(30192, SSQLUnexpectedToken, Token);
  // The result table a SELECT names with INTO: that of a plain SELECT or of one under a UNION.
  const TMdbSQLSelect* Into = nullptr;
  if (FRootNode->NodeType == qetSelect || FRootNode->NodeType == qetUnion) Into = FRootNode->FindIntoSelect();
  if (Into != nullptr) {
    IntoTable = Into->IntoTable;
    IntoDatabase = Into->IntoDatabase;
    IntoMemory = Into->IntoMemory;
  }
}

void TMdbSQLUnion::ParseOperatorOptions(TMdbQueryExprNode& Node) {
  if (!ReadNextToken()) RaiseUnexpectedEnd();
  if (IsWord(rwALL)) {
    Node.All = true;
    if (!ReadNextToken()) RaiseUnexpectedEnd();
  }
  if (!IsWord(rwCORRESPONDING)) return;
  Node.Corresponding = true;
  if (!ReadNextToken()) RaiseUnexpectedEnd();
  if (!IsWord(rwBY)) return;
  if (!ReadNextToken()) RaiseUnexpectedEnd();
  if (Token.TokenType != tktLeftParenthesis)
    throw EMdbException(30193, SExprTokenExpected, {String(u"("), Token.Text, Token.LineNum, Token.ColumnNum});
  if (!ReadNextToken()) RaiseUnexpectedEnd();
  ParseFieldNameList(Node.CorrespondingFields);
  if (!FAtEnd && Token.TokenType == tktRightParenthesis) ReadNextToken();
  if (FAtEnd) RaiseUnexpectedEnd();
}

std::unique_ptr<TMdbQueryExprNode> TMdbSQLUnion::JoinOperator(std::unique_ptr<TMdbQueryExprNode> Left,
                                                             TMdbQueryExprType Type, bool Term) {
  auto Op = std::make_unique<TMdbQueryExprNode>();
  Op->NodeType = Type;
  FUnion = true;
  ParseOperatorOptions(*Op);
  Op->Left = std::move(Left);
  Op->Right = Term ? ParseTerm() : ParsePrimary();
  return Op;
}

std::unique_ptr<TMdbQueryExprNode> TMdbSQLUnion::ParseQueryExpression() {
  std::unique_ptr<TMdbQueryExprNode> Node = ParseTerm();
  while (IsWord(rwUNION) || IsWord(rwEXCEPT) || IsWord(rwMINUS))
    Node = JoinOperator(std::move(Node), IsWord(rwUNION) ? qetUnion : qetExcept, true);
  return Node;
}

std::unique_ptr<TMdbQueryExprNode> TMdbSQLUnion::ParseTerm() {
  std::unique_ptr<TMdbQueryExprNode> Node = ParsePrimary();
  while (IsWord(rwINTERSECT)) Node = JoinOperator(std::move(Node), qetIntersect, false);
  return Node;
}

std::unique_ptr<TMdbQueryExprNode> TMdbSQLUnion::ParsePrimary() {
  if (FAtEnd) RaiseUnexpectedEnd();
  if (Token.TokenType == tktLeftParenthesis) {
    if (!ReadNextToken()) RaiseUnexpectedEnd();
    std::unique_ptr<TMdbQueryExprNode> Node = ParseQueryExpression();
    if (FAtEnd || Token.TokenType != tktRightParenthesis)
      throw EMdbException(11657, SMissingRightParenthesis, {Token.LineNum, Token.ColumnNum});
    ReadNextToken();
    return Node;
  }
  if (!IsReservedWord(Token, rwSELECT) && !IsReservedWord(Token, rwGET))
    throw EMdbException(30194, SExprTokenExpected, {String(u"SELECT"), Token.Text, Token.LineNum, Token.ColumnNum});
  auto Node = std::make_unique<TMdbQueryExprNode>();
  Node->SelectCommand = std::make_unique<TMdbSQLSelect>(LLex, FDatabaseParams, LStoredFunction, FUnion, FSubQuery, true);
  ReadCurrentToken();
  return Node;
}

std::unique_ptr<TMdbAO> TMdbSQLUnion::BuildNode(TMdbQueryExprNode& Node, TMdbBaseSession* Session, TMdbSQLParams* Params) {
  if (Node.NodeType == qetSelect) {
    TMdbSQLSelect& S = *Node.SelectCommand;
    S.FRequestLive = FRequestLive;
    S.LParams = LParams;
    std::unique_ptr<TMdbAO> AO = S.BuildAOTree(Session, Params);
    CopyOrderBy(&S);
    return AO;
  }
  std::unique_ptr<TMdbAO> Left = BuildNode(*Node.Left, Session, Params);
  std::unique_ptr<TMdbAO> Right = BuildNode(*Node.Right, Session, Params);
  const TMdbUnionType Type = Node.NodeType == qetExcept ? autExcept : Node.NodeType == qetIntersect ? autIntersect : autUnion;
  return std::make_unique<TMdbAOUnion>(Session, Params, std::move(Left), std::move(Right), Type, Node.Corresponding,
                                       !Node.All, Node.CorrespondingFields.get(), FDatabaseParams.CaseInsensitive);
}

std::unique_ptr<TMdbAO> TMdbSQLUnion::BuildAOTree(TMdbBaseSession* Session, TMdbSQLParams* Params) {
  if (!FRootNode) throw EMdbException(12424, SMdbNilPointer);
  // A plain SELECT has applied its own ORDER BY already.
  if (FRootNode->NodeType == qetSelect) {
    TMdbSQLSelect& S = *FRootNode->SelectCommand;
    S.FRequestLive = FRequestLive;
    S.LParams = LParams;
    return S.BuildAOTree(Session, Params);
  }
  std::unique_ptr<TMdbAO> Root = BuildNode(*FRootNode, Session, Params);
  Root->FCaseInsensitive = FDatabaseParams.CaseInsensitive;
  ApplyOrderBy(Root.get());
  return Root;
}

}  // namespace mdbsql
