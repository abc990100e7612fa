/*
 * Parses a query expression by recursive descent into a binary tree, with a SELECT in each leaf.
 * ParseQueryExpression, ParseTerm and ParsePrimary give INTERSECT the tighter binding, and
 * JoinOperator builds each operator node. Parse must run, or Assign must fill FRootNode, before
 * BuildAOTree can be used. Settings, parameters and change queries reach every SELECT through
 * ForEachSelect. BuildAOTree turns each leaf into its SELECT's own algebra tree and each operator
 * node into a TMdbAOUnion, then applies the statement's ORDER BY at the root.
 */
#include "engines/mdb/query/MdbSQLUnion.h"

#include "engines/mdb/query/MdbParseNesting.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/runtime/MdbExcept.h"

namespace mdbsql {

TMdbSQLSelect* TMdbQueryExprNode::FindIntoSelect() const {
  // A leaf counts only when its SELECT names an INTO table. Otherwise the left subtree is searched
  // before the right: in (SELECT a) UNION (SELECT b INTO t), the left leaf gives nullptr and the
  // right leaf is returned.
  if (NodeType == qetSelect) return SelectCommand && !SelectCommand->IntoTable.empty() ? SelectCommand.get() : nullptr;
  if (TMdbSQLSelect* S = Left ? Left->FindIntoSelect() : nullptr) return S;
  return Right ? Right->FindIntoSelect() : nullptr;
}

TMdbSQLUnion::TMdbSQLUnion(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction,
                           bool aSubQuery)
    : TMdbSQLCursorCommand(Lexer, aDatabaseParams, aStoredFunction) {
  // Set before Parse runs, because Parse, ParsePrimary and the SELECTs it creates all read
  // FSubQuery.
  FSubQuery = aSubQuery;
  if (LLex != nullptr) Parse();
}

TMdbSQLUnion::~TMdbSQLUnion() = default;

std::unique_ptr<TMdbSQLCommand> TMdbSQLUnion::CreateCopy() const {
  return std::make_unique<TMdbSQLUnion>(nullptr, FDatabaseParams, LStoredFunction);
}

// The copy is recursive and deep. Each leaf gets a new lexer-less SELECT, made with this
// statement's settings and filled by Assign.
std::unique_ptr<TMdbQueryExprNode> TMdbSQLUnion::CopyNode(const TMdbQueryExprNode& Source) const {
  auto N = std::make_unique<TMdbQueryExprNode>();
  N->NodeType = Source.NodeType;
  N->All = Source.All;
  N->Corresponding = Source.Corresponding;
  if (Source.CorrespondingFields) {
    N->CorrespondingFields = std::make_unique<TMdbWideStringList>(0, 10, 100);
    for (std::int32_t i = 0; i < Source.CorrespondingFields->Count(); ++i)
      N->CorrespondingFields->Add(Source.CorrespondingFields->Strings(i), false);
  }
  if (Source.Left) N->Left = CopyNode(*Source.Left);
  if (Source.Right) N->Right = CopyNode(*Source.Right);
  if (Source.SelectCommand) {
    N->SelectCommand = std::make_unique<TMdbSQLSelect>(nullptr, FDatabaseParams, LStoredFunction);
    N->SelectCommand->Assign(Source.SelectCommand.get());
  }
  return N;
}

void TMdbSQLUnion::Assign(const TMdbSQLCommand* Source) {
  // A null Source leaves this statement untouched.
  if (Source == nullptr) return;
  TMdbSQLCursorCommand::Assign(Source);
  const auto* S = static_cast<const TMdbSQLUnion*>(Source);
  FRootNode = S->FRootNode ? CopyNode(*S->FRootNode) : nullptr;
  // FUnion is copied along with the tree, so a statement rebuilt from a copy keeps the same ORDER
  // BY handling.
  FUnion = S->FUnion;
}

void TMdbQueryExprNode::ForEachSelect(const std::function<void(TMdbSQLSelect&)>& Visit) {
  if (SelectCommand) Visit(*SelectCommand);
  if (Left) Left->ForEachSelect(Visit);
  if (Right) Right->ForEachSelect(Visit);
}

void TMdbSQLUnion::UpdateExpressionParams() {
  if (!FRootNode) return;
  FRootNode->ForEachSelect([&](TMdbSQLSelect& S) {
    // Each SELECT is given these values before its own UpdateExpressionParams runs, so leaves
    // copied from another statement bind to this one's parameters.
    S.LStoredFunction = LStoredFunction;
    S.FDatabaseParams = FDatabaseParams;
    S.LParams = LParams;
    S.UpdateExpressionParams();
  });
}

void TMdbSQLUnion::ListParsedSites(TMdbParameterSites& Sites) {
  if (FRootNode) FRootNode->ForEachSelect([&](TMdbSQLSelect& S) { S.ListParsedSites(Sites); });
}

TMdbSQLCommand::TChanges TMdbSQLUnion::MayChange(TMdbBaseSession* Session) {
  // A result table named by INTO is created, so the whole statement counts as a structure change,
  // whatever its SELECTs do.
  if (!IntoTable.empty()) return TChanges::Structure;
  TChanges Most = TChanges::Nothing;
  // The fold starts at Nothing and takes the larger value at each leaf; a statement without a root
  // reports Nothing.
  if (FRootNode) FRootNode->ForEachSelect([&](TMdbSQLSelect& S) { Most = MostChanges(Most, S.MayChange(Session)); });
  return Most;
}

void TMdbSQLUnion::NoteWrites(TMdbBaseSession* Session, TMdbWrittenTables& Written) {
  if (!IntoTable.empty()) {
    // With INTO, Written.Any is set and no per-table detail is gathered from the SELECTs.
    Written.Any = true;
    return;
  }
  if (FRootNode) FRootNode->ForEachSelect([&](TMdbSQLSelect& S) { S.NoteWrites(Session, Written); });
}

TMdbSQLCommand::TChanges TMdbSQLUnion::PlanMayChange(TMdbBaseSession* Session) {
  TChanges Most = TChanges::Nothing;
  if (FRootNode) FRootNode->ForEachSelect([&](TMdbSQLSelect& S) { Most = MostChanges(Most, S.PlanMayChange(Session)); });
  return Most;
}

void TMdbSQLUnion::Parse() {
  if (!ReadCurrentToken()) throw EMdbException(EExprBlankCommand30155);
  FRootNode = ParseQueryExpression();
  // The statement's own ORDER BY is read only once a set operator has been seen, or inside a
  // sub-query; a plain SELECT has already parsed its own.
  if (FUnion || FSubQuery) ParseOrderBy();
  // The result table a SELECT names with INTO: that of a plain SELECT or of one under a UNION (also
  // in a sub-query, whose runs write into it).
  const TMdbSQLSelect* Into = nullptr;
  // A root EXCEPT or INTERSECT gives the statement no INTO target, even when a SELECT below it
  // names one.
  if (FRootNode->NodeType == qetSelect || FRootNode->NodeType == qetUnion) Into = FRootNode->FindIntoSelect();
  if (Into != nullptr) {
    IntoTable = Into->IntoTable;
    IntoDatabase = Into->IntoDatabase;
    IntoMemory = Into->IntoMemory;
  }
  // A sub-query ends where the expression around it goes on: at its ")" (left for that expression).
  if (FSubQuery && !FAtEnd && Token.TokenType == tktRightParenthesis) return;
  // Outside a sub-query, any token left over is an error.
  if (!FAtEnd) RaiseTokenError(30192, SSQLUnexpectedToken, Token);
}

void TMdbSQLUnion::ParseOperatorOptions(TMdbQueryExprNode& Node) {
  // The operator keyword is passed over first; ALL, if present, comes next.
  if (!ReadNextToken()) RaiseUnexpectedEnd();
  if (IsWord(rwALL)) {
    Node.All = true;
    if (!ReadNextToken()) RaiseUnexpectedEnd();
  }
  if (!IsWord(rwCORRESPONDING)) return;
  Node.Corresponding = true;
  if (!ReadNextToken()) RaiseUnexpectedEnd();
  // CORRESPONDING without BY leaves CorrespondingFields null.
  if (!IsWord(rwBY)) return;
  if (!ReadNextToken()) RaiseUnexpectedEnd();
  if (Token.TokenType != tktLeftParenthesis)
    throw EMdbException(EExprTokenExpected30193, {String(u"("), Token.Text, Token.LineNum, Token.ColumnNum});
  if (!ReadNextToken()) RaiseUnexpectedEnd();
  ParseFieldNameList(Node.CorrespondingFields);
  // The closing parenthesis is consumed when it is present; afterwards an operand must still
  // follow, or the end is unexpected.
  if (!FAtEnd && Token.TokenType == tktRightParenthesis) ReadNextToken();
  if (FAtEnd) RaiseUnexpectedEnd();
}

std::unique_ptr<TMdbQueryExprNode> TMdbSQLUnion::JoinOperator(std::unique_ptr<TMdbQueryExprNode> Left,
                                                             TMdbQueryExprType Type, bool Term) {
  auto Op = std::make_unique<TMdbQueryExprNode>();
  Op->NodeType = Type;
  // FUnion is set when the first operator is seen, so SELECTs parsed after it, and Parse's ORDER
  // BY step, treat the statement as a set operation.
  FUnion = true;
  ParseOperatorOptions(*Op);
  Op->Left = std::move(Left);
  // The right operand of UNION or EXCEPT is a whole term, so A UNION B INTERSECT C becomes
  // UNION(A, INTERSECT(B, C)); INTERSECT takes a single primary.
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
    const TMdbNestingLevel Level;
    if (!ReadNextToken()) RaiseUnexpectedEnd();
    // A parenthesised group is parsed as a full query expression, so a UNION inside it can be the
    // operand of an outer INTERSECT.
    std::unique_ptr<TMdbQueryExprNode> Node = ParseQueryExpression();
    if (FAtEnd || Token.TokenType != tktRightParenthesis)
      throw EMdbException(EMissingRightParenthesis11657, {Token.LineNum, Token.ColumnNum});
    ReadNextToken();
    return Node;
  }
  if (!IsReservedWord(Token, rwSELECT) && !IsReservedWord(Token, rwGET))
    throw EMdbException(EExprTokenExpected30194, {String(u"SELECT"), Token.Text, Token.LineNum, Token.ColumnNum});
  auto Node = std::make_unique<TMdbQueryExprNode>();
  // The SELECT gets the current FUnion, so a SELECT before the first operator is parsed with
  // FUnion still false.
  Node->SelectCommand = Parsed(std::make_unique<TMdbSQLSelect>(LLex, FDatabaseParams, LStoredFunction, FUnion, FSubQuery, true));
  // The SELECT has consumed tokens through the lexer, so Token is read again to match the lexer's
  // position.
  ReadCurrentToken();
  return Node;
}

std::unique_ptr<TMdbAO> TMdbSQLUnion::BuildNode(TMdbQueryExprNode& Node, TMdbBaseSession* Session, TMdbSQLParams* Params) {
  if (Node.NodeType == qetSelect) {
    TMdbSQLSelect& S = *Node.SelectCommand;
    S.FRequestLive = FRequestLive;
    S.LParams = LParams;
    // The outer references are lent only while the leaf's tree is built, and cleared right after.
    S.LOuterRefs = LOuterRefs;
    std::unique_ptr<TMdbAO> AO = S.BuildAOTree(Session, Params);
    S.LOuterRefs = nullptr;
    // Leaves are built left before right, so each leaf's ORDER BY is copied into the statement's
    // in that order.
    CopyOrderBy(&S);
    return AO;
  }
  std::unique_ptr<TMdbAO> Left = BuildNode(*Node.Left, Session, Params);
  std::unique_ptr<TMdbAO> Right = BuildNode(*Node.Right, Session, Params);
  // qetExcept maps to autExcept, qetIntersect to autIntersect, and any other operator node to
  // autUnion; the negation of All is passed on.
  const TMdbUnionType Type = Node.NodeType == qetExcept ? autExcept : Node.NodeType == qetIntersect ? autIntersect : autUnion;
  return std::make_unique<TMdbAOUnion>(Session, Params, std::move(Left), std::move(Right), Type, Node.Corresponding,
                                       !Node.All, Node.CorrespondingFields.get(), FDatabaseParams.CaseInsensitive);
}

std::unique_ptr<TMdbAO> TMdbSQLUnion::BuildAOTree(TMdbBaseSession* Session, TMdbSQLParams* Params) {
  // A missing root means the statement was neither parsed nor assigned.
  if (!FRootNode) throw EMdbException(EMdbNilPointer12424);
  // A plain SELECT has applied its own ORDER BY already.
  if (FRootNode->NodeType == qetSelect) {
    TMdbSQLSelect& S = *FRootNode->SelectCommand;
    S.FRequestLive = FRequestLive;
    S.LParams = LParams;
    S.LOuterRefs = LOuterRefs;
    std::unique_ptr<TMdbAO> Root = S.BuildAOTree(Session, Params);
    S.LOuterRefs = nullptr;
    // A sub-query's ORDER BY is read after its SELECT, as the statement's.
    if (S.OrderBySpecs.empty() && S.OrderByIndex.empty()) ApplyOrderBy(Root.get());
    return Root;
  }
  std::unique_ptr<TMdbAO> Root = BuildNode(*FRootNode, Session, Params);
  // Only the root of a set operation takes the statement's case setting here; a plain SELECT
  // returned above builds with its own settings.
  Root->FCaseInsensitive = FDatabaseParams.CaseInsensitive;
  ApplyOrderBy(Root.get());
  return Root;
}

}  // namespace mdbsql
