// SELECT's grammar: the clauses parsed into the statement's fields.
#include "engines/mdb/query/MdbSQLSelect.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>

#include "engines/mdb/query/MdbAOGroupBy.h"
#include "engines/mdb/query/MdbExprSubQuery.h"
#include "engines/mdb/query/MdbParseNesting.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/storage/MdbQueryServices.h"
#include "platform/db/FieldDefs.h"
#include "platform/rtl/SysUtils.h"

namespace mdbsql {

namespace {

// Marked noreturn, so callers can use it as the whole body of an if. The exception carries the
// expected word, the found token's text, and the token's line and column.
[[noreturn]] void RaiseExpectedWord(int Code, const char16_t* Word, const TToken& T) {
  throw EMdbException(Code, SExprTokenExpected, {String(Word), T.Text, T.LineNum, T.ColumnNum});
}

// Counts the cumulative operators (doCUMSUM, doCUMPROD) and doSTDDEV as aggregates, alongside the
// usual SUM, AVG, MIN, MAX, COUNT and GROUP_CONCAT.
bool IsAggregateOperator(TMdbDataOperator Op) {
  switch (Op) {
    case doSUM: case doAVG: case doMIN: case doMAX: case doCOUNT: case doCOUNTALL: case doGROUP_CONCAT:
    case doSTDDEV: case doCUMSUM: case doCUMPROD:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Visits every node of the tree through ForEachNode, which takes a non-const node, hence the
// const_cast; the visitor only reads Operator. Once one aggregate is seen, the || skips the test
// for the remaining nodes.
bool IsAggregated(const TMdbExprNode* Node) {
  bool Any = false;
  ForEachNode(const_cast<TMdbExprNode*>(Node), [&](TMdbExprNode* N) { Any = Any || IsAggregateOperator(N->Operator); });
  return Any;
}

// ==== TMdbTableReference =============================================================================

TMdbTableReference::~TMdbTableReference() = default;

// Repeated calls nest joins to the left. For "a JOIN b JOIN c", the first call makes this (a JOIN
// b), and the second moves that into a new left item, giving ((a JOIN b) JOIN c). DatabaseName and
// InMemory stay on this item as they were.
void TMdbTableReference::MakeJoin(std::unique_ptr<TMdbTableReference> RightNode, TMdbJoinType JType, bool IsNatural,
                                  std::unique_ptr<TMdbWideStringList> Fields, std::unique_ptr<TMdbExpression> OnCondition) {
  auto Left = std::make_unique<TMdbTableReference>();
  Left->TableType = TableType;
  Left->DatabaseName = DatabaseName;
  Left->TableName = TableName;
  Left->SubQuerySQL = SubQuerySQL;
  Left->Pseudonym = Pseudonym;
  Left->InMemory = InMemory;
  Left->NaturalJoin = NaturalJoin;
  Left->JoinType = JoinType;
  // The owned children move into Left before LeftTable is reassigned below. Reassigning first
  // would destroy the old subtree.
  Left->LeftTable = std::move(LeftTable);
  Left->RightTable = std::move(RightTable);
  Left->UsingFields = std::move(UsingFields);
  Left->SearchCondition = std::move(SearchCondition);
  Left->SystemTable = SystemTable;
  TableType = attJoinedTable;
  LeftTable = std::move(Left);
  RightTable = std::move(RightNode);
  JoinType = JType;
  NaturalJoin = IsNatural;
  UsingFields = std::move(Fields);
  SearchCondition = std::move(OnCondition);
  // A joined item names no table of its own; its sides carry the names and aliases.
  TableName.clear();
  SubQuerySQL.clear();
  Pseudonym.clear();
  SystemTable = false;
}

// Copies recursively: each child is a fresh TMdbTableReference filled by Assign. The class-name
// check therefore also applies to every child.
void TMdbTableReference::Assign(const TMdbTableReference* Source) {
  if (Source == nullptr) throw EMdbException(EMdbNilPointer12189);
  // Compares class names as text, so a source whose ClassName differs, such as a subclass, is
  // refused with 12190.
  if (std::string_view(Source->ClassName()) != ClassName())
    throw EMdbException(EMdbAssignInvalidSource12190, {AnsiToString(ClassName()), AnsiToString(Source->ClassName())});
  TableType = Source->TableType;
  DatabaseName = Source->DatabaseName;
  TableName = Source->TableName;
  SubQuerySQL = Source->SubQuerySQL;
  Pseudonym = Source->Pseudonym;
  InMemory = Source->InMemory;
  NaturalJoin = Source->NaturalJoin;
  JoinType = Source->JoinType;
  SystemTable = Source->SystemTable;
  const auto CopyChild = [](const std::unique_ptr<TMdbTableReference>& From) -> std::unique_ptr<TMdbTableReference> {
    if (!From) return nullptr;
    auto C = std::make_unique<TMdbTableReference>();
    C->Assign(From.get());
    return C;
  };
  LeftTable = CopyChild(Source->LeftTable);
  RightTable = CopyChild(Source->RightTable);
  UsingFields.reset();
  if (Source->UsingFields) {
    // The names are copied one by one, in order, into a new list, so the copy shares no list with
    // Source.
    UsingFields = std::make_unique<TMdbWideStringList>(0, 10, 100);
    for (std::int32_t i = 0; i < Source->UsingFields->Count(); ++i) UsingFields->Add(Source->UsingFields->Strings(i), false);
  }
  SearchCondition.reset();
  if (Source->SearchCondition) {
    // The copied condition is bound to the source condition's session and params, not to this
    // command's.
    SearchCondition = std::make_unique<TMdbExpression>(Source->SearchCondition->LSession, Source->SearchCondition->LParams);
    SearchCondition->Assign(Source->SearchCondition.get(), true);
  }
}

// ==== TMdbSQLSelect: grammar =========================================================================

TMdbSQLSelect::TMdbSQLSelect(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& aDatabaseParams, TMdbLocalNames* aStoredFunction,
                             bool DoNotParseOrderBy, bool aSubQuery, bool aInQueryExpression)
    : TMdbSQLCursorCommand(Lexer, aDatabaseParams, aStoredFunction),
      FDoNotParseOrderBy(DoNotParseOrderBy || aSubQuery),
      FInQueryExpression(aInQueryExpression) {
  // FDoNotParseOrderBy is already forced true for a sub-query, so a sub-query never reads ORDER BY
  // itself.
  FSubQuery = aSubQuery;
  // Parsing happens only when a lexer is given. CreateCopy passes nullptr, so a copy starts empty
  // and is filled by Assign.
  if (LLex != nullptr) Parse();
}

TMdbSQLSelect::~TMdbSQLSelect() = default;

// The copy keeps the database params and stored function but none of the clauses; the flags take
// their defaults until Assign sets them.
std::unique_ptr<TMdbSQLCommand> TMdbSQLSelect::CreateCopy() const {
  return std::make_unique<TMdbSQLSelect>(nullptr, FDatabaseParams, LStoredFunction);
}

// A nil source gives nil. Otherwise the copy is bound to this command's session, params, case rule
// and stored function through NewExpression.
std::unique_ptr<TMdbExpression> TMdbSQLSelect::CopyExpression(const TMdbExpression* Source) const {
  if (Source == nullptr) return nullptr;
  std::unique_ptr<TMdbExpression> E = NewExpression();
  E->Assign(Source, true);
  return E;
}

// Each ValueExpr is deep-copied, so BuildAOTree can rewrite its copy and the parsed list stays
// intact for another plan.
std::vector<TMdbSelectListItem> TMdbSQLSelect::CopySelectList(const std::vector<TMdbSelectListItem>& From) const {
  std::vector<TMdbSelectListItem> Items;
  Items.reserve(From.size());
  for (const TMdbSelectListItem& S : From) {
    TMdbSelectListItem& I = Items.emplace_back();
    I.TableName = S.TableName;
    I.AllFields = S.AllFields;
    I.FieldName = S.FieldName;
    I.IsExpression = S.IsExpression;
    I.Pseudonym = S.Pseudonym;
    I.ValueExpr = CopyExpression(S.ValueExpr.get());
  }
  return Items;
}

void TMdbSQLSelect::Assign(const TMdbSQLCommand* Source) {
  if (Source == nullptr) return;
  TMdbSQLCursorCommand::Assign(Source);
  // Static cast: Source must really be a TMdbSQLSelect. A nil Source has already returned and
  // leaves this command unchanged.
  const auto* S = static_cast<const TMdbSQLSelect*>(Source);
  Distinct = S->Distinct;
  TopRowCount = S->TopRowCount;
  FirstRowNo = S->FirstRowNo;
  AllFields = S->AllFields;
  SelectList = CopySelectList(S->SelectList);
  FromTables.clear();
  for (const auto& From : S->FromTables) {
    auto Item = std::make_unique<TMdbTableReference>();
    Item->Assign(From.get());
    FromTables.push_back(std::move(Item));
  }
  SearchCondition = CopyExpression(S->SearchCondition.get());
  GroupByFields.clear();
  // Only the table and field names of GROUP BY items are copied; the positions follow in the
  // parallel GroupByPositions.
  for (const TMdbSelectListItem& G : S->GroupByFields) {
    TMdbSelectListItem& C = GroupByFields.emplace_back();
    C.TableName = G.TableName;
    C.FieldName = G.FieldName;
  }
  GroupByPositions = S->GroupByPositions;
  HavingCondition = CopyExpression(S->HavingCondition.get());
  FDoNotParseOrderBy = S->FDoNotParseOrderBy;
  FInQueryExpression = S->FInQueryExpression;
}

// Rebinds each clause expression (select list, ON, WHERE, HAVING) to the current database params
// and LParams.
void TMdbSQLSelect::UpdateExpressionParams() {
  ForEachExpression([&](TMdbExpression* E) { RebindExpression(E, FDatabaseParams, LParams); });
}

void TMdbSQLSelect::ListParsedSites(TMdbParameterSites& Sites) {
  ForEachExpression([&](TMdbExpression* E) { CollectParameterSites(E, Sites); });
}

// An INTO table answers Structure at once. Otherwise the plan's answer is combined through
// MostChanges with each clause expression's answer.
TMdbSQLCommand::TChanges TMdbSQLSelect::MayChange(TMdbBaseSession* Session) {
  if (!IntoTable.empty()) return TChanges::Structure;
  TChanges Most = PlanMayChange(Session);
  ForEachExpression([&](TMdbExpression* E) { Most = MostChanges(Most, ExpressionMayChange(E, Session)); });
  return Most;
}

void TMdbSQLSelect::NoteWrites(TMdbBaseSession* Session, TMdbWrittenTables& Written) {
  // A table made by INTO, and the routines a view or derived table calls as it is planned, are not
  // told by name.
  if (!IntoTable.empty() || PlanMayChange(Session) != TChanges::Nothing) {
    // These writes cannot be listed by table, so the caller is only told that something may be
    // written, and no expression is visited.
    Written.Any = true;
    return;
  }
  ForEachExpression([&](TMdbExpression* E) { ExpressionNoteWrites(E, Session, Written); });
}

TMdbSQLCommand::TChanges TMdbSQLSelect::PlanMayChange(TMdbBaseSession* Session) {
  // The lambda takes itself as Self because a generic lambda cannot name itself for recursion.
  // Joined items combine both sides. A derived table is judged by its query text, and a system
  // table reads nothing that can change.
  const auto Reads = [&](const TMdbTableReference& T, const auto& Self) -> TChanges {
    if (T.TableType == attJoinedTable)
      return MostChanges(T.LeftTable ? Self(*T.LeftTable, Self) : TChanges::Nothing,
                         T.RightTable ? Self(*T.RightTable, Self) : TChanges::Nothing);
    if (T.TableType == attSubQuery) return QueryTextMayChange(T.SubQuerySQL, Session);
    if (T.SystemTable) return TChanges::Nothing;
    return ReadMayChange(Session, T.DatabaseName, T.InMemory, T.TableName);
  };
  TChanges Most = TChanges::Nothing;
  for (const auto& T : FromTables) Most = MostChanges(Most, Reads(*T, Reads));
  ForEachExpression([&](TMdbExpression* E) { Most = MostChanges(Most, ExpressionPlanMayChange(E, Session)); });
  return Most;
}

// Every clause expression shares the session, params, case-insensitivity and stored function of
// this command.
std::unique_ptr<TMdbExpression> TMdbSQLSelect::NewExpression() const {
  auto E = std::make_unique<TMdbExpression>(FDatabaseParams.Session, LParams);
  E->FCaseInsensitive = FDatabaseParams.CaseInsensitive;
  E->LStoredFunction = LStoredFunction;
  return E;
}

void TMdbSQLSelect::Parse() {
  // GET TABLES is one system item named TABLES with all fields, ordered by column 1 unless an
  // integer follows. "GET TABLES 2" orders by column 2, and anything after that is an error.
  if (!ReadCurrentToken()) throw EMdbException(EExprBlankCommand30155);
  if (IsReservedWord(Token, rwGET)) {
    if (!ReadNextToken()) RaiseUnexpectedEnd();
    if (!IsReservedWord(Token, rwTABLES)) RaiseExpectedWord(11978, u"TABLES", Token);
    auto Item = std::make_unique<TMdbTableReference>();
    Item->TableName = u"TABLES";
    Item->SystemTable = true;
    Item->InMemory = GetDefaultInMemory();
    Item->DatabaseName = GetDefaultDatabaseName();
    FromTables.push_back(std::move(Item));
    AllFields = true;
    TMdbSortSpecification S;
    S.ColumnNumber = 1;
    if (ReadNextToken() && Token.TokenType == tktInt) {
      S.ColumnNumber = CountOfToken(Token);
      ReadNextToken();
    }
    OrderBySpecs.push_back(S);
    if (!FAtEnd) RaiseTokenError(30192, SSQLUnexpectedToken, Token);
    return;
  }
  if (!IsReservedWord(Token, rwSELECT)) RaiseTokenError(30156, SSQLTokenExpected, Token);
  if (!ReadNextToken()) RaiseUnexpectedEnd();
  // ALL is only consumed; Distinct stays false.
  if (IsWord(rwALL) || IsWord(rwDISTINCT)) {
    Distinct = IsWord(rwDISTINCT);
    if (!ReadNextToken()) RaiseUnexpectedEnd();
  }
  // "TOP 10, 5" gives TopRowCount 10 and FirstRowNo 5. Both default to -1, and the plan applies
  // TOP only when TopRowCount is 0 or more.
  if (IsWord(rwTOP)) {
    ExpectNextToken(TokenMask(tktInt), 30158, SSQLIntegerExpected);
    TopRowCount = CountOfToken(Token);
    if (!ReadNextToken()) RaiseUnexpectedEnd();
    if (Token.TokenType == tktComma) {
      ExpectNextToken(TokenMask(tktInt), 30159, SSQLIntegerExpected);
      FirstRowNo = CountOfToken(Token);
      if (!ReadNextToken()) RaiseUnexpectedEnd();
    }
  }
  ParseSelectList();
  if (IsWord(rwINTO)) {
    // TableName and DatabaseName are the fields ParseTableName leaves its result in. They are
    // emptied before the call, copied to IntoTable and IntoDatabase after it, and emptied again.
    TableName.clear();
    DatabaseName.clear();
    IntoMemory = false;
    ExpectNextToken(kNameOrReservedTokens, 30165, SSQLTableNameExpected);
    ParseTableName();
    IntoTable = TableName;
    IntoDatabase = DatabaseName;
    TableName.clear();
    DatabaseName.clear();
    TableAlias.clear();
  }
  if (!IsWord(rwFROM)) RaiseExpectedWord(30184, u"FROM", Token);
  // The first FROM item and the later ones raise different codes when a name is missing. The loop
  // ends at the end of text or at any token other than a comma.
  for (bool FirstItem = true;; FirstItem = false) {
    if (!ReadNextToken()) RaiseUnexpectedEnd();
    if (!(IsInMask(Token, kNameOrReservedTokens) || Token.TokenType == tktLeftParenthesis))
      RaiseTokenError(FirstItem ? 30180 : 30181, SSQLTableNameExpected, Token);
    auto Item = std::make_unique<TMdbTableReference>();
    ParseTableReference(*Item, FirstItem ? 30183 : 30182);
    FromTables.push_back(std::move(Item));
    if (FAtEnd || Token.TokenType != tktComma) break;
  }
  // INTO is accepted only between the select list and FROM. It is checked after the FROM list and
  // after each later clause.
  const auto NoIntoHere = [&] {
    if (IsWord(rwINTO))
      throw EMdbException(EMdbIntoAfterFrom, {Token.LineNum, Token.ColumnNum});
  };
  NoIntoHere();
  if (IsWord(rwWHERE)) {
    if (!ReadNextToken()) RaiseUnexpectedEnd();
    SearchCondition = NewExpression();
    SearchCondition->ParseForBooleanExpression(LLex);
    // The expression parser advanced the lexer, so Token is read again before the next keyword
    // test.
    ReadCurrentToken();
    // An aggregate has no group to be computed over in WHERE.
    if (SearchCondition->Root() && IsAggregated(SearchCondition->Root()))
      throw EMdbException(EMdbSearchConditionIsNotApplicable30144);
    NoIntoHere();
  }
  if (IsWord(rwGROUP)) {
    if (!ReadNextToken() || !IsReservedWord(Token, rwBY)) RaiseExpectedWord(30185, u"BY", Token);
    if (!ReadNextToken()) RaiseUnexpectedEnd();
    ParseGroupBy();
    NoIntoHere();
  }
  if (IsWord(rwHAVING)) {
    if (!ReadNextToken()) RaiseUnexpectedEnd();
    HavingCondition = NewExpression();
    HavingCondition->ParseForBooleanExpression(LLex);
    ReadCurrentToken();
    NoIntoHere();
  }
  // ORDER BY is left unparsed for a sub-query or when the caller reads it after a query
  // expression.
  if (!FDoNotParseOrderBy) ParseOrderBy();
  if (FInQueryExpression && !FAtEnd &&
      (IsWord(rwUNION) || IsWord(rwEXCEPT) || IsWord(rwINTERSECT) || IsWord(rwMINUS) || IsWord(rwORDER) ||
       Token.TokenType == tktRightParenthesis))
    return;
  // Whatever is left was not understood: running the statement without it would answer another
  // question than the one asked.
  if (!FAtEnd) RaiseTokenError(30192, SSQLUnexpectedToken, Token);
}

void TMdbSQLSelect::ParseAlias(String& Alias, int Code) {
  // After AS, a name token is required (Code on failure). Without AS, only a plain name token is
  // taken as an alias, so a following reserved word such as WHERE or JOIN is never swallowed.
  if (IsWord(rwAS)) {
    ExpectNextToken(kNameTokens, Code, SSQLPseudonymExpected);
    Alias = Token.Text;
    ReadNextToken();
  } else if (!FAtEnd && IsInMask(Token, kNameTokens)) {
    Alias = Token.Text;
    ReadNextToken();
  }
}

void TMdbSQLSelect::ParseSelectList() {
  // A "*" comes as a tktString token with text "*". A lone star sets AllFields. "SELECT *, a"
  // instead goes through the item loop, giving a star item and then a.
  if (!FAtEnd && Token.TokenType == tktString && Token.Text == u"*") {
    TToken Look;
    if (!LLex->LookNextToken(Look) || Look.TokenType != tktComma) {
      AllFields = true;
      ReadNextToken();
      return;
    }
  }
  for (;;) {
    if (FAtEnd) RaiseUnexpectedEnd();
    TMdbSelectListItem Item;
    // The star item inside a list keeps FieldName "*" so the plan can expand it.
    if (Token.TokenType == tktString && Token.Text == u"*") {
      Item.AllFields = true;
      Item.FieldName = u"*";
      ReadNextToken();
    } else {
      auto E = NewExpression();
      E->ParseForValueExpression(LLex);
      ReadCurrentToken();
      if (E->Root() == nullptr) RaiseAtToken(30160, SExprExpressionExpected);
      // After AS, a reserved word may also serve as the alias.
      if (IsWord(rwAS)) {
        ExpectNextToken(kNameOrReservedTokens, 30162, SSQLPseudonymExpected);
        Item.Pseudonym = Token.Text;
        ReadNextToken();
      } else if (!FAtEnd && (IsInMask(Token, kNameTokens) ||
                             (Token.TokenType == tktReservedWord && !IsWord(rwFROM) && !IsWord(rwINTO)))) {
        Item.Pseudonym = Token.Text;
        ReadNextToken();
      }
      auto* F = dynamic_cast<TMdbExprNodeField*>(E->Root());
      // A word that may call a function stays an expression until the sources say which it is; it
      // keeps the word as its column's name either way.
      if (F != nullptr && F->FBareCall && Item.Pseudonym.empty()) Item.Pseudonym = F->FFieldName;
      // A plain column reference becomes a column item; "t.*" gives an item with AllFields. A bare
      // call or any other expression keeps its parsed expression.
      if (F != nullptr && !F->FBareCall) {
        Item.TableName = F->FTableName;
        Item.FieldName = F->FFieldName;
        Item.AllFields = F->FFieldName == u"*";
      } else {
        Item.IsExpression = true;
        Item.ValueExpr = std::move(E);
      }
    }
    SelectList.push_back(std::move(Item));
    if (FAtEnd || Token.TokenType != tktComma) return;
    if (!ReadNextToken()) RaiseUnexpectedEnd();
  }
}

void TMdbSQLSelect::ParseGroupBy() {
  // Columns or select-list positions only: grouping by an expression is not part of the dialect.
  for (;;) {
    if (FAtEnd) RaiseUnexpectedEnd();
    // GroupByFields and GroupByPositions grow together, so index i of one matches index i of the
    // other.
    TMdbSelectListItem& Item = GroupByFields.emplace_back();
    std::int32_t Position = 0;
    // "GROUP BY 2, name" gives positions [2, 0]. A position keeps its digits as FieldName so error
    // messages can show them, and a position below 1 is refused.
    if (Token.TokenType == tktInt) {
      Position = CountOfToken(Token);
      if (Position < 1) RaiseTokenError(30187, SSQLFieldNameExpected, Token);
      Item.FieldName = Token.Text;
      ReadNextToken();
    } else {
      if (!IsInMask(Token, kNameOrReservedTokens)) RaiseTokenError(30187, SSQLFieldNameExpected, Token);
      // Read as an expression, so that one that is no plain column (CASE, arithmetic, a call) is
      // named as such rather than stopping the parse at its second token.
      ParseColumnReference(Item);
    }
    GroupByPositions.push_back(Position);
    if (FAtEnd || Token.TokenType != tktComma) return;
    if (!ReadNextToken()) RaiseUnexpectedEnd();
  }
}

// Called with Token on SELECT. Depth starts at 1 for the "(" already read. In "(SELECT a FROM
// (SELECT b FROM t) x) y", the inner "(" raises Depth to 2, its ")" drops it to 1, and the last
// ")" reaches 0 and ends the loop without being added.
void TMdbSQLSelect::ParseSubQuery(TMdbTableReference& Item) {
  // The text is rebuilt from the tokens up to the ")" that closes the "(" before SELECT.
  Item.TableType = attSubQuery;
  Item.DatabaseName = GetDefaultDatabaseName();
  Item.InMemory = GetDefaultInMemory();
  String SQL = Token.Text;
  // A sub-query with nothing after SELECT is refused with its text.
  if (!ReadNextToken()) throw EMdbException(EMdbParsingSubQueryInvalidSQL, {Token.Text});
  std::int32_t Depth = 1;
  for (;;) {
    if (Token.TokenType == tktLeftParenthesis) ++Depth;
    if (Token.TokenType == tktRightParenthesis && --Depth == 0) break;
    // Each token as a view's stored text writes it: quoted text and names read back as they were.
    SQL += u' ';
    AppendTokenText(SQL, Token);
    if (!ReadNextToken()) throw EMdbException(EMissingRightParenthesis11657, {Token.LineNum, Token.ColumnNum});
  }
  Item.SubQuerySQL = SQL;
  // Moves past the closing ")", so an alias, with or without AS, can follow.
  ReadNextToken();
  ParseAlias(Item.Pseudonym, 11659);
}

void TMdbSQLSelect::ParseTablePrimary(TMdbTableReference& Item, int MissingTableCode) {
  if (FAtEnd) RaiseUnexpectedEnd();
  if (Token.TokenType == tktLeftParenthesis) {
    // Level stays alive for the whole parenthesized parse, including the recursive
    // ParseTableReference call.
    const TMdbNestingLevel Level;
    if (!ReadNextToken()) RaiseUnexpectedEnd();
    // "(SELECT" is a derived table; any other parenthesized content is a nested table reference
    // that must close with ")".
    if (IsReservedWord(Token, rwSELECT)) return ParseSubQuery(Item);
    if (!(IsInMask(Token, kNameOrReservedTokens) || Token.TokenType == tktLeftParenthesis))
      RaiseTokenError(30179, SSQLFieldNameExpected, Token);
    ParseTableReference(Item, MissingTableCode);
    if (FAtEnd || Token.TokenType != tktRightParenthesis)
      throw EMdbException(EMissingRightParenthesis11657, {Token.LineNum, Token.ColumnNum});
    ReadNextToken();
    return;
  }
  if (!IsInMask(Token, kNameOrReservedTokens)) RaiseTokenError(MissingTableCode, SSQLTableNameExpected, Token);
  Item.TableType = attTable;
  // MEMORY before a name selects the in-memory database, and the table name is the following
  // token.
  if (IsReservedWord(Token, rwMEMORY)) {
    Item.InMemory = true;
    Item.DatabaseName = "MEMORY";
    ExpectNextToken(kNameOrReservedTokens, MissingTableCode, SSQLTableNameExpected);
  } else {
    Item.InMemory = GetDefaultInMemory();
    Item.DatabaseName = GetDefaultDatabaseName();
  }
  Item.TableName = Token.Text;
  // "sales.orders" gives DatabaseName "sales" and TableName "orders"; the first name is converted
  // to the database name's ANSI form.
  if (ReadNextToken() && Token.TokenType == tktDot) {
    ExpectNextToken(kNameOrReservedTokens, MissingTableCode, SSQLTableNameExpected);
    Item.DatabaseName = StringToAnsi(Item.TableName);
    Item.TableName = Token.Text;
    ReadNextToken();
  }
  ParseAlias(Item.Pseudonym, 30177);
}

void TMdbSQLSelect::ParseTableReference(TMdbTableReference& Item, int MissingTableCode) {
  // The right side of each JOIN is read by ParseTablePrimary, so it cannot itself hold joins
  // unless parenthesized. The loop folds each join into Item with MakeJoin. "a JOIN b ON c LEFT
  // JOIN d USING (k)" gives ((a JOIN b) LEFT JOIN d).
  ParseTablePrimary(Item, MissingTableCode);
  // Each join keyword must be followed by another word; its own code tells which keyword was left
  // without one.
  const auto NextWord = [&](int Code) { ExpectNextToken(TokenMask(tktReservedWord), Code, SSQLUnexpectedToken); };
  for (;;) {
    if (FAtEnd) return;
    TMdbJoinType Type = ajtInner;
    bool Natural = false;
    // CROSS must be followed directly by JOIN and takes no ON or USING.
    if (IsWord(rwCROSS)) {
      NextWord(30168);
      Type = ajtCross;
    } else {
      // NATURAL may come before INNER, LEFT, RIGHT or FULL, or directly before JOIN.
      if (IsWord(rwNATURAL)) {
        Natural = true;
        NextWord(30169);
      }
      if (IsWord(rwINNER)) {
        NextWord(30170);
      } else if (IsWord(rwLEFT) || IsWord(rwRIGHT) || IsWord(rwFULL)) {
        Type = IsWord(rwLEFT) ? ajtLeftOuter : IsWord(rwRIGHT) ? ajtRightOuter : ajtFullOuter;
        NextWord(Type == ajtLeftOuter ? 30171 : Type == ajtRightOuter ? 30172 : 30173);
        if (IsWord(rwOUTER)) NextWord(30174);
      } else if (!Natural && !IsWord(rwJOIN)) {
        return;
      }
    }
    if (!IsWord(rwJOIN)) RaiseExpectedWord(30175, u"JOIN", Token);
    if (!ReadNextToken()) RaiseUnexpectedEnd();
    if (!(IsInMask(Token, kNameOrReservedTokens) || Token.TokenType == tktLeftParenthesis))
      RaiseTokenError(30176, SSQLTableNameExpected, Token);
    auto Right = std::make_unique<TMdbTableReference>();
    ParseTablePrimary(*Right, 30176);
    std::unique_ptr<TMdbWideStringList> Using;
    std::unique_ptr<TMdbExpression> On;
    // NATURAL and CROSS joins take their pairing from the columns or from nothing, so no ON or
    // USING is read for them.
    if (Type != ajtCross && !Natural) {
      if (IsWord(rwON)) {
        if (!ReadNextToken()) RaiseUnexpectedEnd();
        On = NewExpression();
        On->ParseForBooleanExpression(LLex);
        ReadCurrentToken();
        // As in WHERE, an aggregate has no group here: the join could never apply it to a row pair.
        if (On->Root() && IsAggregated(On->Root())) throw EMdbException(EMdbSearchConditionIsNotApplicable12230);
      } else if (IsWord(rwUSING)) {
        if (!ReadNextToken()) RaiseUnexpectedEnd();
        if (Token.TokenType != tktLeftParenthesis) RaiseExpectedWord(30167, u"(", Token);
        if (!ReadNextToken()) RaiseUnexpectedEnd();
        ParseFieldNameList(Using);
        if (FAtEnd || Token.TokenType != tktRightParenthesis)
          throw EMdbException(EMissingRightParenthesis11657, {Token.LineNum, Token.ColumnNum});
        ReadNextToken();
      } else if (Type != ajtInner) {
        if (FAtEnd) RaiseUnexpectedEnd();
        RaiseExpectedWord(30183, u"ON", Token);
      } else {
        // JOIN without a condition pairs every row with every row.
        Type = ajtCross;
      }
    }
    // The finished join becomes Item itself, so the next loop pass joins onto everything parsed so
    // far.
    Item.MakeJoin(std::move(Right), Type, Natural, std::move(Using), std::move(On));
  }
}
}  // namespace mdbsql
