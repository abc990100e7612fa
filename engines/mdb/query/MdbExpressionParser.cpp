// The expression grammar (MdbExpression.h): tokens from the lexer into a tree of expression nodes.
#include "engines/mdb/query/MdbExpression.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engines/mdb/query/MdbExprSubQuery.h"
#include "engines/mdb/query/MdbExprVariable.h"
#include "engines/mdb/query/MdbParseNesting.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "platform/rtl/SysUtils.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbMetaDefs.h"
#include "platform/classes/Lists.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/Init.h"

namespace mdbsql {

// ---- the parser ------------------------------------------------------------------------------------

class TMdbExpressionParser {
 public:
  // The parser starts at the lexer's current token, read into T, not at the next one; T always
  // holds the token being examined.
  TMdbExpressionParser(TMdbExpression& E, TMdbLexer& L) : E(E), L(L) { L.GetCurrentToken(T); }

  TMdbExprNodePtr ParseOr() {
    const TMdbNestingLevel Level;
    TMdbExprNodePtr Left = ParseAnd();
    if (!Left) return nullptr;
    for (;;) {
      // A "||" reaches this level only when ParseAdditive left it, which it does when the left
      // operand is not known as text there.
      if (!(IsReservedWord(T, rwOR) || IsTokenText(T, u"||"))) return Left;
      Next();
      // A missing right operand is an error: "a OR" at the end of the text stops here.
      TMdbExprNodePtr Right = Required(ParseAnd());
      // An operand whose type is still to come leaves the choice to the OR node, which makes it once
      // its operands are bound (a column's type is known only then), by the same rule.
      if (IsText(Left.get()) || IsText(Right.get())) {
        Left = Concat(std::move(Left), std::move(Right));
      } else {
        Left = Connect(doOR, std::move(Left), std::move(Right));
      }
    }
  }

  const TToken& Current() const { return T; }
  bool AtEnd() const { return T.TokenType == tktNone; }

 private:
  TMdbExpression& E;
  TMdbLexer& L;
  TToken T;

  // Past the last token T keeps its position for messages but no text.
  void Next() {
    // Clearing the reserved word keeps a last word such as AND from being matched again by the
    // loops that test T.
    if (!L.GetNextToken(T)) {
      T.Text.clear();
      T.ReservedWord = rwNone;
    }
  }
  [[noreturn]] void Expected() {
    throw EMdbException(EExprExpressionExpected12527, {T.TokenType == tktNone ? String() : T.Text, T.LineNum, T.ColumnNum});
  }
  // Sub-parsers return nil when no operand starts at T; Required turns that into the
  // expression-expected error wherever an operand is obligatory.
  TMdbExprNodePtr Required(TMdbExprNodePtr N) {
    if (!N) Expected();
    return N;
  }
  void ExpectRightParenthesis(int Code) {
    if (T.TokenType != tktRightParenthesis)
      throw EMdbException(Code, SExprRightParenthesisExpected, {T.Text, T.LineNum, T.ColumnNum});
    Next();
  }

  // Character operands make OR and "||" concatenate (OperandMeaning, the rule the OR node follows
  // where an operand's type is still to come).
  static bool IsText(TMdbExprNode* N) { return OperandMeaning(*N) == TMdbJoinMeaning::Text; }

  // Appends to a CONCAT string node already on the left, so "a || b || c" is one node of three
  // children; CONCAT(a, b) from Str2 is such a node too, and "CONCAT(a, b) || c" adds c to it.
  TMdbExprNodePtr Concat(TMdbExprNodePtr A, TMdbExprNodePtr B) {
    if (auto* S = dynamic_cast<TMdbExprNodeStringFunction*>(A.get()); S && S->Operator == doCONCAT) {
      S->AddChild(std::move(B));
      return A;
    }
    auto N = std::make_unique<TMdbExprNodeStringFunction>(&E, doCONCAT, E.FCaseInsensitive, E.FPartialKey);
    N->AddChild(std::move(A));
    N->AddChild(std::move(B));
    return N;
  }

  // AND and OR chains are built flat.
  TMdbExprNodePtr Connect(TMdbDataOperator Op, TMdbExprNodePtr A, TMdbExprNodePtr B) {
    // Only the left side is merged: "(a AND b) AND c" gives AND(a, b, c), the parentheses leaving
    // no node, while "a AND (b AND c)" gives AND(a, AND(b, c)) until MoveAndNodesToRoot lifts it
    // at the root.
    if (auto* Bn = dynamic_cast<TMdbExprNodeBoolean*>(A.get()); Bn && Bn->Operator == Op) {
      Bn->AddChild(std::move(B));
      return A;
    }
    auto N = std::make_unique<TMdbExprNodeBoolean>(&E, Op, E.FCaseInsensitive, E.FPartialKey);
    N->AddChild(std::move(A));
    N->AddChild(std::move(B));
    return N;
  }

  // NOT, IS NULL and IS NOT NULL become boolean nodes; unary minus and "~" become arithmetic ones,
  // each with its one child.
  TMdbExprNodePtr Unary(TMdbDataOperator Op, TMdbExprNodePtr A) {
    if (Op == doNOT || Op == doISNULL || Op == doISNOTNULL) {
      auto N = std::make_unique<TMdbExprNodeBoolean>(&E, Op, E.FCaseInsensitive, E.FPartialKey);
      N->AddChild(std::move(A));
      return N;
    }
    auto N = std::make_unique<TMdbExprNodeArithmetic>(&E, Op, E.FCaseInsensitive, E.FPartialKey);
    N->AddChild(std::move(A));
    return N;
  }

  TMdbExprNodePtr ParseAnd() {
    TMdbExprNodePtr Left = ParseNot();
    if (!Left) return nullptr;
    // Each operand is a ParseNot, so AND binds tighter than OR: "a OR b AND c" gives OR(a, AND(b,
    // c)).
    while (IsReservedWord(T, rwAND) || IsTokenText(T, u"&&")) {
      Next();
      Left = Connect(doAND, std::move(Left), Required(ParseNot()));
    }
    return Left;
  }

  TMdbExprNodePtr ParseNot() {
    if (IsReservedWord(T, rwNOT) || IsTokenText(T, u"!")) {
      Next();
      // A NOT at the end of the text gets its own code before any operand is looked for; "NOT NOT
      // a" nests two NOT nodes.
      if (T.TokenType == tktNone) throw EMdbException(EExprExpressionExpected12520, {String(), T.LineNum, T.ColumnNum});
      const TMdbNestingLevel Level;
      return Unary(doNOT, Required(ParseNot()));
    }
    return ParsePredicate();
  }

  static TMdbDataOperator ComparisonOf(const TToken& Tk) {
    // A quoted, bracketed or back-quoted token whose text is "=" or "<" is a literal or a name,
    // not an operator.
    if (Tk.TokenType == tktQuotedString || Tk.TokenType == tktBracketedString || Tk.TokenType == tktBackQuotedString)
      return doUNDEFINED;
    const String& S = Tk.Text;
    if (S == u"=" || S == u"==") return doEQ;
    if (S == u"<>" || S == u"!=") return doNE;
    if (S == u">") return doGT;
    if (S == u"<") return doLT;
    if (S == u">=") return doGE;
    if (S == u"<=") return doLE;
    return doUNDEFINED;
  }

  // Comparisons and the predicates after an additive operand; each applies to all that stands before it.
  TMdbExprNodePtr ParsePredicate() {
    TMdbExprNodePtr Left = ParseAdditive();
    if (!Left) return nullptr;
    for (;;) {
      const TMdbDataOperator Cmp = ComparisonOf(T);
      if (Cmp != doUNDEFINED) {
        Next();
        // Only = and <> with NULL or '' are rewritten: "a = NULL" becomes IS NULL, while "a <
        // NULL" stays a comparison with a NULL constant.
        if ((Cmp == doEQ || Cmp == doNE) && (IsReservedWord(T, rwNULL) || IsEmptyQuotedString(T))) {
          Next();
          Left = Unary(Cmp == doEQ ? doISNULL : doISNOTNULL, std::move(Left));
          continue;
        }
        // Left is passed by reference and taken only when a quantifier follows; otherwise it is
        // still here for the plain comparison.
        if (TMdbExprNodePtr Q = ParseQuantifier(Cmp, Left)) {
          Left = std::move(Q);
          continue;
        }
        TMdbExprNodePtr Right = ParseAdditive();
        if (!Right)
          throw EMdbException(EExprOperandsNotParsed12528,
                              {DumpExpressionTree(Left.get()), String(u"nil"), OperatorToText(Cmp), T.Text, T.LineNum, T.ColumnNum});
        // The loop goes on with the comparison as Left, so "a = b = c" compares (a = b) with c.
        Left = std::make_unique<TMdbExprNodeComparison>(&E, Cmp, std::move(Left), std::move(Right), E.F3ValueLogic,
                                                        E.FCaseInsensitive, E.FPartialKey);
        continue;
      }
      if (IsReservedWord(T, rwIS)) {
        // The position of IS is kept so that an IS with no valid word after it is reported at IS:
        // "a IS 5" fails there.
        const std::int32_t At = L.GetCurrentTokenNo();
        Next();
        bool Negated = false;
        if (IsReservedWord(T, rwNOT)) {
          Negated = true;
          Next();
        }
        if (IsReservedWord(T, rwNULL) || IsReservedWord(T, rwUNKNOWN)) {
          Next();
          Left = Unary(Negated ? doISNOTNULL : doISNULL, std::move(Left));
        } else if (IsReservedWord(T, rwTRUE) || IsReservedWord(T, rwFALSE)) {
          // IS TRUE holds only for TRUE, IS FALSE only for FALSE: UNKNOWN gives FALSE to both, and so
          // TRUE to their negations.
          const bool TrueWord = IsReservedWord(T, rwTRUE);
          Next();
          // IS TRUE gives COALESCE(x, FALSE), IS FALSE gives COALESCE(NOT x, FALSE), and the
          // negated forms put a NOT over that; for x NULL, COALESCE(NULL, FALSE) is FALSE, so IS
          // NOT TRUE is TRUE.
          auto Co = std::make_unique<TMdbExprNodeCoalesceFunction>(&E);
          Co->AddChild(TrueWord ? std::move(Left) : Unary(doNOT, std::move(Left)));
          auto F = std::make_unique<TMdbExprNodeConst>(&E);
          F->Value.SetAsBoolean(false);
          Co->AddChild(std::move(F));
          Left = Negated ? Unary(doNOT, std::move(Co)) : TMdbExprNodePtr(std::move(Co));
        } else {
          TToken Dummy;
          // SetCurrentTokenNo moves the lexer back to IS, reading into Dummy; GetCurrentToken then
          // loads IS into T, which Expected reports.
          L.SetCurrentTokenNo(At, Dummy);
          L.GetCurrentToken(T);
          Expected();
        }
        continue;
      }
      bool Negated = false;
      const std::int32_t At = L.GetCurrentTokenNo();
      // A NOT here may belong to IN, BETWEEN or LIKE; when none follows, the lexer and T go back
      // to the NOT and the predicate ends, leaving the NOT to the caller.
      if (IsReservedWord(T, rwNOT)) {
        Next();
        Negated = true;
      }
      if (IsReservedWord(T, rwIN)) {
        Next();
        Left = ParseInList(std::move(Left), Negated ? doNOTIN : doIN);
        // After a predicate the loop continues, so "a BETWEEN 1 AND 2 = TRUE" compares the BETWEEN
        // result with TRUE.
        continue;
      }
      if (IsReservedWord(T, rwBETWEEN)) {
        Next();
        Left = ParseBetween(std::move(Left), Negated ? doNOTBETWEEN : doBETWEEN);
        continue;
      }
      if (IsReservedWord(T, rwLIKE)) {
        Next();
        Left = ParseLike(std::move(Left), Negated ? doNOTLIKE : doLIKE);
        continue;
      }
      if (Negated) L.SetCurrentTokenNo(At, T);
      return Left;
    }
  }

  // Whether a sub-query starts here: SELECT, or "(" and SELECT.
  bool AtSubQuery() const {
    if (IsReservedWord(T, rwSELECT)) return true;
    TToken Look;
    // LookNextToken peeks at the token after "(" without moving the lexer, so "(1 + 2)" stays a
    // parenthesised operand.
    return T.TokenType == tktLeftParenthesis && L.LookNextToken(Look) && IsReservedWord(Look, rwSELECT);
  }

  // A SELECT inside the expression, from an optional "(" to the ")" that closes it, parsed from this
  // lexer as a sub-query statement in the expression's settings.
  TMdbExprNodePtr ParseSubQuery(TMdbDataOperator Op, bool Negated, TMdbExprNodePtr Source, TMdbDataOperator Cmp) {
    const bool Parenthesised = T.TokenType == tktLeftParenthesis;
    // The "(" is consumed here; the lambda reloads T from the lexer, which the sub-query statement
    // reads from too, and then requires the ")" that closes it.
    if (Parenthesised) Next();
    if (!IsReservedWord(T, rwSELECT)) Expected();
    // IN, ANY and ALL compare as "=" does in this expression.
    return MakeMdbSubQuery(E, L, {Op, Negated, std::move(Source), Cmp, E.FCaseInsensitive}, [&] {
      if (!L.GetCurrentToken(T)) {
        T.Text.clear();
        T.ReservedWord = rwNone;
      }
      if (Parenthesised) ExpectRightParenthesis(12518);
    });
  }

  // x op [NOT] ANY | SOME | ALL (sub-query); nullptr (the position unchanged) without a quantifier.
  // A quantifier over anything but a sub-query is no operand.
  TMdbExprNodePtr ParseQuantifier(TMdbDataOperator Cmp, TMdbExprNodePtr& Left) {
    const std::int32_t At = L.GetCurrentTokenNo();
    bool Negated = false;
    // NOT may stand between the operator and the quantifier: "a = NOT ANY (SELECT ...)".
    if (IsReservedWord(T, rwNOT)) {
      Negated = true;
      Next();
    }
    // Without ANY, SOME or ALL the lexer and T go back to where the comparison's right operand
    // begins.
    if (!(IsReservedWord(T, rwANY) || IsReservedWord(T, rwSOME) || IsReservedWord(T, rwALL))) {
      L.SetCurrentTokenNo(At, T);
      return nullptr;
    }
    // SOME is ANY. The comparison operator travels with the node: "a > ALL (SELECT b ...)" is
    // doSubQueryALL with Cmp doGT.
    const TMdbDataOperator Op = IsReservedWord(T, rwALL) ? doSubQueryALL : doSubQueryANY;
    Next();
    // "a = ANY (1, 2)" fails here: only a sub-query may follow a quantifier.
    if (!AtSubQuery()) Expected();
    return ParseSubQuery(Op, Negated, std::move(Left), Cmp);
  }

  TMdbExprNodePtr ParseInList(TMdbExprNodePtr Left, TMdbDataOperator Op) {
    // An IN sub-query is built as doSubQueryIN comparing with "=", the NOT carried as Negated.
    if (AtSubQuery()) return ParseSubQuery(doSubQueryIN, Op == doNOTIN, std::move(Left), doEQ);
    if (T.TokenType != tktLeftParenthesis)
      throw EMdbException(EExprExpressionExpected12538, {T.Text, T.LineNum, T.ColumnNum});
    Next();
    // The children are the tested operand first, then the list items in order: "a IN (1, 2)" gives
    // IN(a, 1, 2). Each item is a full ParseOr; an empty list "a IN ()" fails in Required, since
    // ")" starts no operand.
    auto N = std::make_unique<TMdbExprNodeBoolean>(&E, Op, E.FCaseInsensitive, false);
    N->AddChild(std::move(Left));
    for (;;) {
      N->AddChild(Required(ParseOr()));
      if (T.TokenType == tktComma) {
        Next();
        continue;
      }
      ExpectRightParenthesis(12538);
      return N;
    }
  }

  TMdbExprNodePtr ParseBetween(TMdbExprNodePtr Left, TMdbDataOperator Op) {
    // Both bounds are additive expressions so that the AND between them is not read as a boolean
    // AND: "a BETWEEN 1 AND 5 AND b" gives AND(BETWEEN(a, 1, 5), b).
    TMdbExprNodePtr Low = ParseAdditive();
    if (!Low) throw EMdbException(EExprExpressionExpected12539, {T.Text, T.LineNum, T.ColumnNum});
    if (!IsReservedWord(T, rwAND) && !IsTokenText(T, u"&&"))
      throw EMdbException(EExprTokenExpected12539, {String(u"AND"), T.Text, T.LineNum, T.ColumnNum});
    Next();
    TMdbExprNodePtr High = ParseAdditive();
    if (!High) throw EMdbException(EExprExpressionExpected12539, {T.Text, T.LineNum, T.ColumnNum});
    auto N = std::make_unique<TMdbExprNodeBoolean>(&E, Op, E.FCaseInsensitive, E.FPartialKey);
    N->AddChild(std::move(Left));
    N->AddChild(std::move(Low));
    N->AddChild(std::move(High));
    return N;
  }

  TMdbExprNodePtr ParseLike(TMdbExprNodePtr Left, TMdbDataOperator Op) {
    // The pattern is additive, so in "a LIKE 'x%' AND b" the pattern ends before AND.
    TMdbExprNodePtr Pattern = ParseAdditive();
    if (!Pattern) throw EMdbException(EExprExpressionExpected12540, {T.Text, T.LineNum, T.ColumnNum});
    auto N = std::make_unique<TMdbExprNodeBoolean>(&E, Op, E.FCaseInsensitive, E.FPartialKey);
    N->AddChild(std::move(Left));
    N->AddChild(std::move(Pattern));
    if (IsReservedWord(T, rwESCAPE)) {
      // At is copied before Next so that a bad escape is reported at the ESCAPE word.
      const TToken At = T;
      Next();
      // The escape is one primary with its unary signs, not an expression. A constant, literal or
      // parameter alike, must be exactly one character; '' reads as NULL and so as empty text,
      // which fails. Any other node is left for evaluation.
      TMdbExprNodePtr Esc = ParseUnary();
      if (!Esc) throw EMdbException(EExprExpressionExpected12540, {T.Text, T.LineNum, T.ColumnNum});
      if (auto* K = dynamic_cast<TMdbExprNodeConst*>(Esc.get())) {
        const String S = K->Value.IsNull() ? String() : K->Value.AsWideString();
        if (S.size() != 1) throw EMdbException(EExprEscapeOneCharacter, {S, At.LineNum, At.ColumnNum});
      }
      N->AddChild(std::move(Esc));
    }
    return N;
  }

  TMdbExprNodePtr ParseAdditive() {
    TMdbExprNodePtr Left = ParseMultiplicative();
    if (!Left) return nullptr;
    for (;;) {
      TMdbDataOperator Op = doUNDEFINED;
      if (IsTokenText(T, u"+")) Op = doADD;
      else if (IsTokenText(T, u"-")) Op = doSUB;
      else if (IsTokenText(T, u"|")) Op = doBitwiseOR;
      else if (IsTokenText(T, u"^") || IsReservedWord(T, rwXOR)) Op = doXOR;
      else if (IsTokenText(T, u"||") && IsText(Left.get())) Op = doCONCAT;
      // No additive operator ends the loop; "||" counts as one only after a left operand already
      // known as text, otherwise it is left to ParseOr.
      if (Op == doUNDEFINED) return Left;
      const TToken OpToken = T;
      Next();
      TMdbExprNodePtr Right = ParseMultiplicative();
      // The error names the operator token saved before Next, not the token that failed to start
      // an operand.
      if (!Right)
        throw EMdbException(EExprOperandsNotParsed12530,
                            {DumpExpressionTree(Left.get()), String(u"nil"), OperatorToText(Op), OpToken.Text, OpToken.LineNum,
                             OpToken.ColumnNum});
      if (Op == doCONCAT) {
        Left = Concat(std::move(Left), std::move(Right));
        continue;
      }
      // "+" is one node whatever its operands turn out to be: it joins texts or adds, step by step,
      // as their types decide once they are bound.
      if (Op == doADD) {
        // Only "+" is kept flat: "a + b + c" is one ADD of three children, while "a - b + c" gives
        // ADD(SUB(a, b), c), keeping the left-to-right order.
        if (auto* A = dynamic_cast<TMdbExprNodeArithmetic*>(Left.get()); A && A->Operator == doADD) {
          A->AddChild(std::move(Right));
          continue;
        }
      }
      auto N = std::make_unique<TMdbExprNodeArithmetic>(&E, Op, E.FCaseInsensitive, E.FPartialKey);
      N->AddChild(std::move(Left));
      N->AddChild(std::move(Right));
      Left = std::move(N);
    }
  }

  TMdbExprNodePtr ParseMultiplicative() {
    TMdbExprNodePtr Left = ParseUnary();
    if (!Left) return nullptr;
    for (;;) {
      TMdbDataOperator Op = doUNDEFINED;
      if (IsTokenText(T, u"*")) Op = doMUL;
      else if (IsTokenText(T, u"/") || IsReservedWord(T, rwDIV)) Op = doDIV;
      else if (IsTokenText(T, u"%") || IsReservedWord(T, rwMOD)) Op = doMOD;
      else if (IsTokenText(T, u"&")) Op = doBitwiseAND;
      else if (IsTokenText(T, u"<<") || IsReservedWord(T, rwSHL)) Op = doSHL;
      else if (IsTokenText(T, u">>") || IsReservedWord(T, rwSHR)) Op = doSHR;
      else if (IsTokenText(T, u"~")) Expected();  // "~" takes one operand only
      if (Op == doUNDEFINED) return Left;
      const TToken OpToken = T;
      Next();
      TMdbExprNodePtr Right = ParseUnary();
      // "*", "/" and "%" share code 12530 with the additive operators; the bitwise and shift
      // operators report 12546.
      if (!Right)
        throw EMdbException(Op == doMUL || Op == doDIV || Op == doMOD ? 12530 : 12546, SExprOperandsNotParsed,
                            {DumpExpressionTree(Left.get()), String(u"nil"), OperatorToText(Op), OpToken.Text, OpToken.LineNum,
                             OpToken.ColumnNum});
      auto N = std::make_unique<TMdbExprNodeArithmetic>(&E, Op, E.FCaseInsensitive, E.FPartialKey);
      N->AddChild(std::move(Left));
      N->AddChild(std::move(Right));
      Left = std::move(N);
    }
  }

  TMdbExprNodePtr ParseUnary() {
    if (IsTokenText(T, u"-")) {
      Next();
      // "-" at the end of the text has its own code, checked before the bound test reads T.
      if (T.TokenType == tktNone) throw EMdbException(EExprExpressionExpected12523, {String(), T.LineNum, T.ColumnNum});
      // The smallest LARGEINT and MONEY are literals too, though their digits alone lie one past the
      // largest: the sign is read with the number.
      if (IsNegativeBound()) {
        auto C = Constant();
        NumberLiteral(C->Value, u"-" + T.Text);
        Next();
        return C;
      }
      const TMdbNestingLevel Level;
      return Unary(doSUB, Required(ParseUnary()));
    }
    if (IsTokenText(T, u"+")) {
      Next();
      if (T.TokenType == tktNone) throw EMdbException(EExprExpressionExpected12522, {String(), T.LineNum, T.ColumnNum});
      const TMdbNestingLevel Level;
      // A leading "+" makes no node: "+a" is a itself.
      return Required(ParseUnary());
    }
    if (IsTokenText(T, u"~")) {
      Next();
      if (T.TokenType == tktNone) throw EMdbException(EExprExpressionExpected12521, {String(), T.LineNum, T.ColumnNum});
      const TMdbNestingLevel Level;
      return Unary(doBitwiseNOT, Required(ParseUnary()));
    }
    return ParsePrimary();
  }

  TMdbExprNodePtr Constant() { return std::make_unique<TMdbExprNodeConst>(&E); }

  // A number as written: a LARGEINT when it is an integer that type holds, else a DOUBLE. A decimal
  // within MONEY's range stays within it (the double nearest to the largest MONEY lies past it: the
  // bound itself is taken as the largest double within the range). A number no type holds is refused.
  static TFormatSettings PointSettings() {
    TFormatSettings Point = FormatSettings();
    Point.DecimalSeparator = u'.';
    return Point;
  }
  void NumberLiteral(TMdbVariant& Value, const String& Text) {
    // Only integer tokens that fit Int64 become LARGEINT; a longer integer, such as twenty nines,
    // falls through to DOUBLE.
    if (Int64 I = 0; T.TokenType == tktInt && TryStrToInt64(Text, I)) {
      Value.SetAsInt64(I);
      return;
    }
    double D = 0;
    const TFormatSettings Point = PointSettings();
    // The text is read with "." as the decimal separator whatever the locale says; a value that
    // overflows to infinity, as "1e400", is refused.
    if (!TryStrToFloat(Text, D, Point) || !std::isfinite(D))
      throw EMdbException(EExprNumberFitsNoType, {Text, T.LineNum, T.ColumnNum});
    // Only when the text itself is within MONEY's range but its double is not: D steps toward zero
    // one representable double at a time until TryFromDouble accepts it. Values TryStrToCurr
    // rejects keep their double.
    if (Currency C; !Currency::TryFromDouble(D, C) && TryStrToCurr(Text, C, Point))
      while (!Currency::TryFromDouble(D, C)) D = std::nextafter(D, 0.0);
    Value.SetAsDouble(D);
  }
  // The number token T, read with a minus sign before it, is a bound its type holds only negated.
  bool IsNegativeBound() const {
    // True only when the digits fail alone and succeed with the minus sign: as Int64 for integer
    // tokens, as Currency for decimal ones.
    if (T.TokenType == tktInt) {
      Int64 I = 0;
      return !TryStrToInt64(T.Text, I) && TryStrToInt64(u"-" + T.Text, I);
    }
    if (T.TokenType != tktFloat) return false;
    Currency C;
    const TFormatSettings Point = PointSettings();
    return !TryStrToCurr(T.Text, C, Point) && TryStrToCurr(u"-" + T.Text, C, Point);
  }

  TMdbExprNodePtr ParsePrimary() {
    switch (T.TokenType) {
      // Tokens that end an operand give nil, leaving each caller to decide whether an operand was
      // required.
      case tktNone:
      case tktRightParenthesis:
      case tktComma:
        return nullptr;
      case tktLeftParenthesis: {
        if (AtSubQuery()) return ParseSubQuery(doSubQuery, false, nullptr, doEQ);
        // Parentheses leave no node: the inner tree is returned as it is.
        Next();
        TMdbExprNodePtr Inner = ParseOr();
        if (!Inner) Expected();
        if (T.TokenType != tktRightParenthesis)
          throw EMdbException(EExprRightParenthesisExpected, {T.Text, T.LineNum, T.ColumnNum});
        Next();
        return Inner;
      }
      case tktInt:
      case tktFloat: {
        auto C = Constant();
        // A number token without text leaves the constant as constructed.
        if (!T.Text.empty()) NumberLiteral(C->Value, T.Text);
        Next();
        return C;
      }
      case tktQuotedString: {
        auto C = Constant();
        C->Value.SetAsWideString(T.Text);  // '' is NULL
        C->Value.ConvertWideStringToAnsiStringIfNotUnicode();
        Next();
        return C;
      }
      case tktParameter: {
        // A parameter the statement gives no value to cannot be evaluated.
        if (T.ParamValue == nullptr) Expected();
        // At parse time the constant takes the parameter's value and a CRC of its name, and
        // FIsParameter marks it among the constants.
        auto C = Constant();
        C->FIsParameter = true;
        C->FParamCRC = NameCRC32Wide(T.Text, true);
        C->Value.Assign(T.ParamValue, true, true);
        if (C->Value.IsStringDataType()) C->Value.ConvertWideStringToAnsiStringIfNotUnicode();
        Next();
        return C;
      }
      case tktReservedWord:
        return ParseKeyword();
      case tktString:
        // A plain word is tried as a variable first, then as a field; bracketed and back-quoted
        // names are never variables.
        if (TMdbExprNodePtr V = ParseVariable()) return V;
        return ParseFieldReference();
      case tktBracketedString:
      case tktBackQuotedString:
        return ParseFieldReference();
      default:
        return nullptr;
    }
  }

  // A session variable, or a name local to the routine being parsed (which then wins over a column of
  // that name); nullptr leaves the token to the other alternatives.
  TMdbExprNodePtr ParseVariable() {
    // An "@" name is a session variable even inside a routine.
    if (T.TokenType == tktString && IsSessionVariableName(T.Text)) {
      auto N = std::make_unique<TMdbExprNodeVariable>(&E, T.Text, nullptr, -1);
      Next();
      return N;
    }
    TMdbLocalNames* Names = E.LStoredFunction;
    if (Names == nullptr) return nullptr;
    // Looked up among the routine's local names; a negative index means the word is no local, and
    // it goes on to field parsing.
    const std::int32_t i = Names->GetParamIndex(T.Text);
    if (i < 0) return nullptr;
    auto N = std::make_unique<TMdbExprNodeVariable>(&E, T.Text, E.LStoredFunction, i);
    Next();
    return N;
  }

  TMdbExprNodePtr ParseFieldReference() {
    if (T.TokenType == tktString) {
      // Operator symbols and words followed by "(" are no field names.
      const char16_t C0 = T.Text.empty() ? u'\0' : T.Text[0];
      // Letters, "_", "@" and any non-ASCII first character may start a name; any other first
      // character gives nil. Bracketed and back-quoted names skip this test.
      if (!(C0 == u'_' || C0 == u'@' || C0 >= 0x80 || (C0 >= u'A' && C0 <= u'Z') || (C0 >= u'a' && C0 <= u'z')))
        return nullptr;
    }
    TToken Look;
    // Look is the token after the word, read without moving the lexer; with a dot next the word is
    // a table name, so "T.F(" is never tried as a call.
    L.LookNextToken(Look);
    // A routine made with a bracketed or back-quoted name (blanks, a keyword) is called by it so: no
    // column is followed by "(".
    if (Look.TokenType != tktDot)
      if (TMdbExprNodePtr Call = ParseStoredFunctionCall(Look)) return Call;
    String Table, Field = T.Text;
    if (Look.TokenType == tktDot) {
      // Two Next calls step over the table name and the dot; the field may be plain, bracketed or
      // back-quoted, and Look is read again after it for the "(" test.
      Table = T.Text;
      Next();
      Next();
      if (!(T.TokenType == tktString || T.TokenType == tktBracketedString || T.TokenType == tktBackQuotedString)) Expected();
      Field = T.Text;
      L.LookNextToken(Look);
    }
    // "FOO(1)" with no stored function FOO fails here, as does "T.F(1)".
    if (Look.TokenType == tktLeftParenthesis) Expected();  // a call of an unknown function
    auto N = std::make_unique<TMdbExprNodeField>(&E, E.LCursor, Field, Table);
    // Only an unqualified plain word can be a bare call; a bracketed name or one with a table
    // prefix never is.
    N->FBareCall = Table.empty() && T.TokenType == tktString && NamesBareRoutineCall(E, Field);
    Next();
    return N;
  }

  // A word followed by "(" that names a stored function of the session's database is a call of it.
  // Without parentheses the word is parsed as a column that may turn out to be a call
  // (NamesBareRoutineCall).
  TMdbExprNodePtr ParseStoredFunctionCall(const TToken& Look) {
    if (Look.TokenType != tktLeftParenthesis) return nullptr;
    return ParseRoutineCall(E, L, T);
  }

  static String OperatorName(TMdbDataOperator Op) {
    // Widens the operator's text element by element for messages.
    const AnsiString A = OperatorToText(Op);
    return String(A.begin(), A.end());
  }

  // ---- built-in forms ------------------------------------------------------------------------------
  // Each form names its own error codes; the message kinds are the few texts the forms share.
  enum class TMsg { LeftParen, RightParen, Token, StringArg, Arg, Expr, NumericArg, MissingParen, DateFormat };

  [[noreturn]] void Fail(int Code, TMsg M, std::u16string_view Name = {}) {
    // Fail always throws, and Found is empty at the end of the text; TMsg::Expr leaves the switch
    // and takes the generic expression-expected message.
    const String Found = T.TokenType == tktNone ? String() : T.Text;
    switch (M) {
      case TMsg::LeftParen: throw EMdbException(Code, SExprLeftParenthesisExpected, {Found, T.LineNum, T.ColumnNum});
      case TMsg::RightParen: throw EMdbException(Code, SExprRightParenthesisExpected, {Found, T.LineNum, T.ColumnNum});
      case TMsg::Token: throw EMdbException(Code, SExprTokenExpected, {String(Name), Found, T.LineNum, T.ColumnNum});
      case TMsg::StringArg:
        throw EMdbException(Code, SExprStringArgumentExpected, {String(Name), Found, T.LineNum, T.ColumnNum});
      case TMsg::Arg: throw EMdbException(Code, SExprArgumentExpected, {String(Name), T.LineNum, T.ColumnNum});
      case TMsg::NumericArg:
        throw EMdbException(Code, SExprNumericArgumentExpected, {String(Name), Found, T.LineNum, T.ColumnNum});
      case TMsg::MissingParen: throw EMdbException(Code, SMissingRightParenthesis, {T.LineNum, T.ColumnNum});
      case TMsg::DateFormat: throw EMdbException(Code, SExprDateFormatExpected, {Found, T.LineNum, T.ColumnNum});
      case TMsg::Expr: break;
    }
    throw EMdbException(Code, SExprExpressionExpected, {Found, T.LineNum, T.ColumnNum});
  }
  void Open(int Code, TMsg M = TMsg::LeftParen) {
    if (T.TokenType != tktLeftParenthesis) Fail(Code, M, u"(");
    Next();
  }
  void Close(int Code, TMsg M = TMsg::RightParen) {
    if (T.TokenType != tktRightParenthesis) Fail(Code, M, u")");
    Next();
  }
  // "," (or the keyword given) between two arguments.
  void Separator(int Code, TMsg M, std::u16string_view Name, TReservedWord Alternative = rwNone) {
    // The alternative keyword allows the SQL forms: SUBSTRING(s FROM 2 FOR 3), POS(x IN s).
    if (!(T.TokenType == tktComma || (Alternative != rwNone && IsReservedWord(T, Alternative)))) Fail(Code, M, Name);
    Next();
  }
  TMdbExprNodePtr Argument(int Code, TMsg M, std::u16string_view Name = {}) {
    // Arguments are full ParseOr expressions, so a condition may be an argument; nil means no
    // argument was written, as in "ABS()".
    TMdbExprNodePtr N = ParseOr();
    if (!N) Fail(Code, M, Name);
    return N;
  }

  // Mathematical functions: ABS(x), MOD(x, y), ROUND(x [, d]), ...
  TMdbExprNodePtr Arith(TMdbDataOperator Op, std::int32_t Min, std::int32_t Max) {
    // Min and Max are argument counts: (1, 1) one, (2, 2) two with the comma required, (1, 2) an
    // optional second, so ROUND(x) has one child and ROUND(x, 2) two. These nodes are
    // case-insensitive and without partial keys whatever the expression's settings.
    Next();
    auto N = std::make_unique<TMdbExprNodeArithmetic>(&E, Op, true, false);
    Open(11639);
    N->AddChild(Argument(11640, TMsg::Expr));
    if (Min == 2) {
      Separator(11641, TMsg::Token, u",");
      N->AddChild(Argument(11642, TMsg::Expr));
    } else if (Max == 2 && T.TokenType == tktComma) {
      Next();
      N->AddChild(Argument(11643, TMsg::Expr));
    }
    Close(11644);
    return N;
  }
  // PI and RANDOM need no parentheses; with them they take one argument.
  TMdbExprNodePtr ArithOptionalCall(TMdbDataOperator Op) {
    // "PI" alone is a node without children; "PI(x)" has one child, and "PI()" fails since ")"
    // starts no argument.
    Next();
    auto N = std::make_unique<TMdbExprNodeArithmetic>(&E, Op, true, false);
    if (T.TokenType != tktLeftParenthesis) return N;
    Next();
    N->AddChild(Argument(11640, TMsg::Expr));
    Close(11644);
    return N;
  }
  TMdbExprNodePtr StringNode(TMdbDataOperator Op, TMdbTrimType Trim = attBoth) {
    return std::make_unique<TMdbExprNodeStringFunction>(&E, Op, E.FCaseInsensitive, E.FPartialKey, Trim);
  }
  // UPPER, LOWER, LTRIM, RTRIM, ASCII, CHR: one text argument.
  TMdbExprNodePtr Str1(TMdbDataOperator Op) {
    // The word as written names the function in messages.
    const String Name = T.Text;
    Next();
    auto N = StringNode(Op);
    Open(30090, TMsg::Token);
    N->AddChild(Argument(30092, TMsg::StringArg, Name));
    Close(30091, TMsg::Token);
    return N;
  }
  // CONCAT(a, b) and REPEAT(s, n); "FROM" may stand for the comma.
  TMdbExprNodePtr Str2(TMdbDataOperator Op) {
    const String Name = T.Text;
    Next();
    auto N = StringNode(Op);
    Open(30093, TMsg::Token);
    N->AddChild(Argument(30094, TMsg::Arg, Name));
    // The FROM alternative holds for both functions: "REPEAT('a' FROM 3)" is accepted like
    // "REPEAT('a', 3)".
    Separator(30095, TMsg::Token, u",", rwFROM);
    N->AddChild(Argument(12477, TMsg::Arg, Name));
    Close(30097, TMsg::Token);
    return N;
  }
  TMdbExprNodePtr ParseReplace() {
    Next();
    auto N = StringNode(doREPLACE);
    Open(12478, TMsg::Token);
    N->AddChild(Argument(12479, TMsg::Arg, u"REPLACE"));
    Separator(12480, TMsg::Token, u",");
    N->AddChild(Argument(12481, TMsg::Arg, u"REPLACE"));
    Separator(12482, TMsg::Token, u",");
    N->AddChild(Argument(12483, TMsg::Arg, u"REPLACE"));
    Close(12484, TMsg::Token);
    return N;
  }
  TMdbExprNodePtr ParsePos() {
    Next();
    auto N = StringNode(doPOS);
    Open(30078, TMsg::Token);
    // An additive operand, so IN is not taken for the IN predicate: "POS('a' IN s)" reads 'a',
    // then IN as the separator.
    TMdbExprNodePtr Sought = ParseAdditive();  // stops before IN
    if (!Sought) Fail(30079, TMsg::Arg, u"POS");
    N->AddChild(std::move(Sought));
    Separator(30080, TMsg::Token, u",' or 'IN", rwIN);
    N->AddChild(Argument(30081, TMsg::Arg, u"POS"));
    Close(30082, TMsg::Token);
    return N;
  }
  TMdbExprNodePtr ParseLength() {
    Next();
    auto N = StringNode(doLENGTH);
    Open(30083, TMsg::Token);
    N->AddChild(Argument(30085, TMsg::Arg, u"LENGTH"));
    Close(30084, TMsg::Token);
    return N;
  }
  TMdbExprNodePtr ParseSubstring() {
    Next();
    auto N = StringNode(doSUBString);
    Open(30098, TMsg::Token);
    N->AddChild(Argument(30099, TMsg::StringArg, u"SUBSTRING"));
    Separator(30100, TMsg::Token, u",' or 'from", rwFROM);
    N->AddChild(Argument(30101, TMsg::Arg, u"SUBSTRING"));
    // The length is optional, after "," or FOR; anything but ")" after the start is an error. The
    // two separators may be mixed: "SUBSTRING(s, 2 FOR 3)" is accepted.
    if (T.TokenType == tktComma || IsReservedWord(T, rwFOR)) {
      Next();
      N->AddChild(Argument(30101, TMsg::Arg, u"SUBSTRING"));
    } else if (T.TokenType != tktRightParenthesis) {
      Fail(30103, TMsg::Token, u")' or ',' or 'FOR");
    }
    Close(30104, TMsg::Token);
    return N;
  }
  // TRIM(s), TRIM(c FROM s) and TRIM(LEADING | TRAILING | BOTH c FROM s).
  TMdbExprNodePtr ParseTrim() {
    Next();
    Open(30090, TMsg::Token);
    // Children are the characters, then the source when FROM is given: TRIM(LEADING 'x' FROM s) is
    // ['x', s] with attLeading, TRIM(s) is [s] and TRIM('x' FROM s) is ['x', s], both attBoth.
    // With a kind word the characters, FROM and the source are all required.
    if (IsReservedWord(T, rwLEADING) || IsReservedWord(T, rwTRAILING) || IsReservedWord(T, rwBOTH)) {
      const TMdbTrimType Kind = IsReservedWord(T, rwLEADING) ? attLeading : IsReservedWord(T, rwTRAILING) ? attTrailing : attBoth;
      Next();
      auto N = StringNode(doTRIM, Kind);
      // Additive, so that FROM ends the operand.
      TMdbExprNodePtr Chars = ParseAdditive();
      if (!Chars) Fail(12453, TMsg::StringArg, u"TRIM");
      N->AddChild(std::move(Chars));
      if (!IsReservedWord(T, rwFROM)) Fail(12454, TMsg::StringArg, u"FROM");
      Next();
      N->AddChild(Argument(12455, TMsg::StringArg, u"TRIM"));
      Close(12456);
      return N;
    }
    auto N = StringNode(doTRIM);
    TMdbExprNodePtr First = ParseAdditive();
    if (!First) Fail(30092, TMsg::StringArg, u"TRIM");
    N->AddChild(std::move(First));
    if (IsReservedWord(T, rwFROM)) {
      Next();
      N->AddChild(Argument(12455, TMsg::StringArg, u"TRIM"));
    }
    Close(30091, TMsg::Token);
    return N;
  }
  TMdbExprNodePtr ParseIsNullFunction() {
    Next();
    // One argument or two; a missing ")" gets the missing-parenthesis message rather than the
    // token-expected one.
    auto N = std::make_unique<TMdbExprNodeIsNullFunction>(&E, doISNULLFUNCTION, true, false);
    Open(11597);
    N->AddChild(Argument(11598, TMsg::Arg, u"ISNULL"));
    if (T.TokenType == tktComma) {
      Next();
      N->AddChild(Argument(11598, TMsg::Arg, u"ISNULL"));
    }
    Close(11599, TMsg::MissingParen);
    return N;
  }
  TMdbExprNodePtr ParseNullIf() {
    Next();
    // Exactly two arguments; messages name the function by its operator's text.
    auto N = std::make_unique<TMdbExprNodeNullIfFunction>(&E, doNULLIFFUNCTION, E.FCaseInsensitive, false);
    const String Name = OperatorName(doNULLIFFUNCTION);
    Open(12467);
    N->AddChild(Argument(12468, TMsg::Arg, Name));
    Separator(12469, TMsg::Token, u",");
    N->AddChild(Argument(12469, TMsg::Arg, Name));
    Close(12470, TMsg::MissingParen);
    return N;
  }

  // Errors inside the argument list of COALESCE or CASE are reported as that construct's own error,
  // with the inner message after it.
  template <class Body>
  TMdbExprNodePtr Wrapped(int Code, std::u16string_view Message, const TToken& At, Body&& Parse) {
    // Only EMdbException is caught. The new error carries the construct's code, the position of
    // its keyword and the inner message, so a CASE inside a CASE reports both layers.
    try {
      return Parse();
    } catch (const EMdbException& X) {
      throw EMdbException(Code, Message, {At.LineNum, At.ColumnNum, X.Message()});
    }
  }

  TMdbExprNodePtr ParseCoalesce() {
    // At is taken before Next so that errors point at COALESCE, not at its "(".
    const TToken At = T;
    Next();
    Open(12403);
    // "COALESCE(" at the end of the text fails before the wrapper with its own code; "COALESCE()"
    // fails inside it and is reported as 12406 with the inner message.
    if (T.TokenType == tktNone) Fail(12407, TMsg::Arg, u"COALESCE");
    return Wrapped(12406, SExprCoalesceError, At, [&]() -> TMdbExprNodePtr {
      if (T.TokenType == tktRightParenthesis)
        throw EMdbException(EExprCoalesceParametersMissed, {T.LineNum, T.ColumnNum});
      auto N = std::make_unique<TMdbExprNodeCoalesceFunction>(&E);
      // After each argument comes the end of the text (an error), ")" to finish, or a "," that
      // must be followed by another argument; "COALESCE(a,)" fails because ")" starts no operand.
      for (;;) {
        N->AddChild(Argument(12405, TMsg::Expr));
        if (T.TokenType == tktNone) Fail(12404, TMsg::MissingParen);
        if (T.TokenType == tktRightParenthesis) break;
        Separator(12404, TMsg::Token, u",");
        if (T.TokenType == tktNone) Fail(12405, TMsg::Expr);
      }
      Next();
      return N;
    });
  }

  TMdbExprNodePtr ParseCase() {
    const TToken At = T;
    Next();
    if (T.TokenType == tktNone) throw EMdbException(EExprArgumentExpected, {String(u"CASE"), At.LineNum, At.ColumnNum});
    return Wrapped(12409, SExprCaseError, At, [&]() -> TMdbExprNodePtr {
      std::vector<TMdbExprNodePtr> Nodes;
      // A CASE whose next word is not WHEN is the simple form, which begins with an additive
      // operand.
      const bool Simple = !IsReservedWord(T, rwWHEN);
      if (Simple) {
        TMdbExprNodePtr Operand = ParseAdditive();
        if (!Operand) throw EMdbException(EExprCaseParametersMissed, {T.LineNum, T.ColumnNum});
        Nodes.push_back(std::move(Operand));
      }
      std::int32_t NumWhen = 0;
      // Children in order: the operand of the simple form, each WHEN value or condition with its
      // THEN result, then the ELSE result. "CASE x WHEN 1 THEN 'a' ELSE 'b' END" gives [x, 1, 'a',
      // 'b'] with NumWhen 1, so a child beyond Simple + 2 x NumWhen shows an ELSE was given.
      while (IsReservedWord(T, rwWHEN)) {
        Next();
        Nodes.push_back(Argument(12415, TMsg::Expr));
        if (!IsReservedWord(T, rwTHEN)) Fail(12418, TMsg::Token, u"THEN");
        Next();
        Nodes.push_back(Argument(12419, TMsg::Expr));
        ++NumWhen;
      }
      // A CASE with no WHEN, as "CASE x END", fails here.
      if (NumWhen == 0) Fail(12414, TMsg::Token, u"WHEN");
      if (IsReservedWord(T, rwELSE)) {
        Next();
        Nodes.push_back(Argument(12415, TMsg::Expr));
      }
      if (!IsReservedWord(T, rwEND)) Fail(12417, TMsg::Token, u"END");
      Next();
      auto N = std::make_unique<TMdbExprNodeCase>(&E, Simple, NumWhen, E.FCaseInsensitive);
      for (auto& C : Nodes) N->AddChild(std::move(C));
      return N;
    });
  }

  // COUNT(*), and COUNT, SUM, AVG, MIN, MAX, STDDEV, GROUP_CONCAT [DISTINCT] ( [DISTINCT] [ASC] [DESC] x [, y] ).
  TMdbExprNodePtr ParseAggregate(TMdbDataOperator Op) {
    Next();
    bool Distinct = false, Desc = false;
    // DISTINCT may stand before the "(" or inside it; COUNT(*) is recognised only when no DISTINCT
    // came before the "(".
    if (IsReservedWord(T, rwDISTINCT)) {
      Distinct = true;
      Next();
    }
    Open(30074);
    if (Op == doCOUNT && !Distinct && IsTokenText(T, u"*")) {
      Next();
      Close(30073);
      return std::make_unique<TMdbExprNodeAggregated>(&E, doCOUNTALL, E.FCaseInsensitive);
    }
    if (IsReservedWord(T, rwDISTINCT)) {
      Distinct = true;
      Next();
    }
    // ASC is read and dropped; DESC sets the node's descending flag.
    if (IsReservedWord(T, rwASC)) Next();
    if (IsReservedWord(T, rwDESC)) {
      Desc = true;
      Next();
    }
    auto N = std::make_unique<TMdbExprNodeAggregated>(&E, Op, E.FCaseInsensitive, Distinct, Desc);
    N->AddChild(Argument(30102, TMsg::Expr));
    // Only GROUP_CONCAT and STDDEV read a second argument; after any other aggregate a comma makes
    // Close fail.
    if (T.TokenType == tktComma && (Op == doGROUP_CONCAT || Op == doSTDDEV)) {
      Next();
      TMdbExprNodePtr Second = Argument(11769, TMsg::Expr);
      // STDDEV accepts a second argument and ignores it.
      if (Op == doGROUP_CONCAT) N->AddChild(std::move(Second));
    }
    Close(30075);
    return N;
  }

  // LASTAUTOINC([MEMORY] [database] table, column).
  TMdbExprNodePtr ParseLastAutoinc() {
    Next();
    Open(30086);
    // The defaults come from the expression; MEMORY forces the in-memory form and clears the
    // database name.
    bool InMemory = E.FInMemory;
    AnsiString Database = E.FDatabaseName;
    if (IsReservedWord(T, rwMEMORY)) {
      InMemory = true;
      Database.clear();
      Next();
    }
    const auto IsName = [&] {
      return T.TokenType == tktString || T.TokenType == tktQuotedString || T.TokenType == tktBracketedString ||
             T.TokenType == tktBackQuotedString;
    };
    if (!IsName()) Fail(12527, TMsg::Expr);
    String Table = T.Text;
    Next();
    // Two names in a row mean database then table: "LASTAUTOINC(db t, c)". A database written
    // after MEMORY still sets the name.
    if (IsName()) {
      Database = StringToAnsi(Table);
      Table = T.Text;
      Next();
    }
    Separator(30334, TMsg::Token, u",");
    if (!IsName()) Fail(12527, TMsg::Expr);
    const String Column = T.Text;
    Next();
    Close(30089);
    return std::make_unique<TMdbExprNodeSystem>(&E, doLASTAUTOINC, Table, Column, InMemory, E.FSessionName, Database);
  }

  TMdbExprNodePtr ParseToDate() {
    Next();
    Open(30105);
    TMdbExprNodePtr Text = Argument(30107, TMsg::Arg, u"ToDate");
    Separator(30108, TMsg::Token, u",");
    // The format must be a quoted literal, read at parse time into the node, not an expression.
    if (T.TokenType != tktQuotedString) Fail(30109, TMsg::DateFormat);
    auto N = std::make_unique<TMdbExprNodeDateFunction>(&E, doTODATE, true, false, T.Text);
    N->AddChild(std::move(Text));
    Next();
    Close(30106);
    return N;
  }

  TMdbExprNodePtr ParseToString() {
    Next();
    Open(30093, TMsg::Token);
    TMdbExprNodePtr Date = Argument(30094, TMsg::Arg, u"TOSTRING");
    // FROM may replace the comma, as in TOSTRING(d FROM 'fmt').
    Separator(30095, TMsg::Token, u",", rwFROM);
    if (T.TokenType != tktQuotedString) Fail(30096, TMsg::DateFormat);
    auto N = std::make_unique<TMdbExprNodeDateFunction>(&E, doTOString, true, false, T.Text);
    N->AddChild(std::move(Date));
    Next();
    Close(30097, TMsg::Token);
    return N;
  }

  TMdbExprNodePtr ParseKeyword() {
    switch (T.ReservedWord) {
      // Outside a routine, or in one that knows no RESULT name, ParseVariable gives nil and RESULT
      // starts no operand.
      case rwRESULT:  // a variable inside a function's body, else no operand
        return ParseVariable();
      case rwNULL: {
        auto C = Constant();
        // NULL is a constant holding a null typed bftSignedInt32.
        C->Value.SetNull(bftSignedInt32);
        Next();
        return C;
      }
      case rwTRUE:
      case rwFALSE: {
        auto C = Constant();
        C->Value.SetAsBoolean(T.ReservedWord == rwTRUE);
        Next();
        return C;
      }
      case rwABS: return Arith(doABS, 1, 1);
      case rwCEILING: case rwCEIL: return Arith(doCEILING, 1, 1);
      case rwFLOOR: return Arith(doFLOOR, 1, 1);
      case rwSIGN: return Arith(doSIGN, 1, 1);
      case rwEXP: return Arith(doEXP, 1, 1);
      case rwLOG10: return Arith(doLOG10, 1, 1);
      case rwCOS: return Arith(doCOS, 1, 1);
      case rwSIN: return Arith(doSIN, 1, 1);
      case rwACOS: return Arith(doACOS, 1, 1);
      case rwASIN: return Arith(doASIN, 1, 1);
      case rwATAN: return Arith(doATAN, 1, 1);
      case rwCOT: return Arith(doCOT, 1, 1);
      case rwTAN: return Arith(doTAN, 1, 1);
      case rwSQR: case rwSQUARE: return Arith(doSQR, 1, 1);
      case rwSQRT: return Arith(doSQRT, 1, 1);
      case rwDEGREES: return Arith(doDEGREES, 1, 1);
      case rwRADIANS: return Arith(doRADIANS, 1, 1);
      case rwCUMSUM: return Arith(doCUMSUM, 1, 1);
      case rwCUMPROD: return Arith(doCUMPROD, 1, 1);
      case rwMOD: return Arith(doMOD, 2, 2);
      case rwPOWER: case rwPOW: return Arith(doPOWER, 2, 2);
      case rwATAN2: return Arith(doATAN2, 2, 2);
      case rwROUND: return Arith(doROUND, 1, 2);
      case rwTRUNCATE: case rwTRUNC: return Arith(doTRUNCATE, 1, 2);
      case rwHEX: return Arith(doHEX, 1, 2);
      case rwLOG: case rwLN: return Arith(doLOG, 1, 2);
      case rwPI: return ArithOptionalCall(doPI);
      case rwRANDOM: case rwRAND: return ArithOptionalCall(doRANDOM);
      case rwUPPER: return Str1(doUPPER);
      case rwLOWER: return Str1(doLOWER);
      case rwLTRIM: return Str1(doLTRIM);
      case rwRTRIM: return Str1(doRTRIM);
      case rwASCII: return Str1(doASCII);
      case rwCHR: case rwCHAR: return Str1(doCHR);
      case rwTRIM: return ParseTrim();
      case rwLENGTH: return ParseLength();
      case rwCONCAT: return Str2(doCONCAT);
      case rwREPEAT: return Str2(doREPEAT);
      case rwREPLACE: return ParseReplace();
      case rwPOS: case rwPOSITION: return ParsePos();
      case rwSUBSTRING: return ParseSubstring();
      case rwISNULL: return ParseIsNullFunction();
      case rwNULLIF: return ParseNullIf();
      case rwCOALESCE: case rwIFNULL: return ParseCoalesce();
      case rwCASE: return ParseCase();
      case rwCAST: return ParseCast();
      case rwTOBLOB: return ParseToBLOB();
      case rwTODATE: return ParseToDate();
      case rwTOSTRING: return ParseToString();
      case rwLAST_AUTOINC: return ParseLastAutoinc();
      case rwSYSDATE: case rwNOW: case rwCURRENT_TIMESTAMP: case rwCURRENT_DATE: case rwCURRENT_TIME: {
        // SYSDATE, NOW and CURRENT_TIMESTAMP are one operator; no "(" is read after any of these
        // words.
        const TMdbDataOperator Op = T.ReservedWord == rwCURRENT_DATE ? doCURRENT_DATE
                                    : T.ReservedWord == rwCURRENT_TIME ? doCURRENT_TIME : doSYSDATE;
        Next();
        return std::make_unique<TMdbExprNodeDateFunction>(&E, Op, true, false);
      }
      case rwDATEADD: case rwDATEDIFF: return ParseDateArithmetic(T.ReservedWord == rwDATEDIFF);
      case rwEXTRACT: {
        Next();
        Open(11601);
        // EXTRACT(part FROM x) or EXTRACT(part, x); the part is mapped by DatePartFunction, which
        // knows MSECOND but not MILLISECOND.
        const TMdbDataOperator Op = DatePartFunction(T);
        if (Op == doUNDEFINED) throw EMdbException(EExprUnknownDatePart11602, {T.Text, T.LineNum, T.ColumnNum});
        Next();
        if (!(IsReservedWord(T, rwFROM) || T.TokenType == tktComma))
          throw EMdbException(EMdbDatePartFromExpected, {T.Text, T.LineNum, T.ColumnNum});
        Next();
        auto N = std::make_unique<TMdbExprNodeDateFunction>(&E, Op, true, false);
        N->AddChild(Argument(11604, TMsg::Arg, OperatorName(Op)));
        Close(11605);
        return N;
      }
      case rwYEAR: case rwQUARTER: case rwMONTH: case rwDAY: case rwWEEKDAY: case rwDAYOFWEEK: case rwDAYOFYEAR:
      case rwHOUR: case rwMINUTE: case rwSECOND: case rwMSECOND: case rwWEEK: case rwISOWEEK: case rwDAYNAME:
      case rwMONTHNAME: {
        // YEAR(x), MONTH(x) and the like: the same date-part operators as EXTRACT, written as a
        // function of one argument.
        const TMdbDataOperator Op = DatePartFunction(T);
        const String Name = T.Text;
        Next();
        Open(11603);
        auto N = std::make_unique<TMdbExprNodeDateFunction>(&E, Op, true, false);
        N->AddChild(Argument(11604, TMsg::Arg, Name));
        Close(11605);
        return N;
      }
      case rwCOUNT: return ParseAggregate(doCOUNT);
      case rwSUM: return ParseAggregate(doSUM);
      case rwAVG: return ParseAggregate(doAVG);
      case rwMIN: return ParseAggregate(doMIN);
      case rwMAX: return ParseAggregate(doMAX);
      case rwSTDDEV: case rwSTDEV: return ParseAggregate(doSTDDEV);
      case rwGROUP_CONCAT: return ParseAggregate(doGROUP_CONCAT);
      case rwEXISTS:
        Next();
        // EXISTS needs a sub-query after it, with or without parentheses; a bare SELECT is a
        // sub-query used as a value.
        if (!AtSubQuery()) Expected();
        return ParseSubQuery(doSubQueryEXISTS, false, nullptr, doEQ);
      case rwSELECT:
        return ParseSubQuery(doSubQuery, false, nullptr, doEQ);
      default:
        return nullptr;  // a keyword that starts no operand
    }
  }

  static TMdbDataOperator DatePartFunction(const TToken& Tk) {
    // Any token that is not a reserved word maps to doUNDEFINED.
    switch (Tk.TokenType == tktReservedWord ? Tk.ReservedWord : rwNone) {
      case rwYEAR: return doYEAR;
      case rwQUARTER: return doQUARTER;
      case rwMONTH: return doMONTH;
      case rwDAY: return doDAY;
      case rwWEEK: return doWEEK;
      case rwISOWEEK: return doISOWEEK;
      case rwWEEKDAY: return doWEEKDAY;
      case rwDAYOFWEEK: return doDAYOFWEEK;
      case rwDAYOFYEAR: return doDAYOFYEAR;
      case rwDAYNAME: return doDAYNAME;
      case rwMONTHNAME: return doMONTHNAME;
      case rwHOUR: return doHOUR;
      case rwMINUTE: return doMINUTE;
      case rwSECOND: return doSECOND;
      case rwMSECOND: return doMSECOND;
      default: return doUNDEFINED;
    }
  }

  // DATEADD(part, number, date) / DATEDIFF(part, start, end); a part that names no date part is an
  // error here rather than a NULL for every row.
  TMdbExprNodePtr ParseDateArithmetic(bool Diff) {
    const String Name = Diff ? u"DATEDIFF" : u"DATEADD";
    Next();
    Open(Diff ? 12443 : 12439);
    TMdbDatePart Part = dpUNDEFINED;
    // DAY, DAYOFWEEK and WEEKDAY all count days, MILLISECOND and MSECOND milliseconds; ISOWEEK,
    // DAYOFYEAR and the name parts are refused.
    switch (T.TokenType == tktReservedWord ? T.ReservedWord : rwNone) {
      case rwYEAR: Part = dpYEAR; break;
      case rwQUARTER: Part = dpQUARTER; break;
      case rwMONTH: Part = dpMONTH; break;
      case rwDAY: case rwDAYOFWEEK: case rwWEEKDAY: Part = dpDAY; break;
      case rwWEEK: Part = dpWEEK; break;
      case rwHOUR: Part = dpHOUR; break;
      case rwMINUTE: Part = dpMINUTE; break;
      case rwSECOND: Part = dpSECOND; break;
      case rwMILLISECOND: case rwMSECOND: Part = dpMILLISECOND; break;
      default: break;
    }
    if (Part == dpUNDEFINED) throw EMdbException(EExprUnknownDatePart12442, {T.Text, T.LineNum, T.ColumnNum});
    Next();
    Separator(Diff ? 12444 : 12435, TMsg::Token, u",");
    auto N = std::make_unique<TMdbExprNodeDateArithmetic>(&E, Diff, Part);
    // Children: for DATEADD the number then the date, for DATEDIFF the start then the end.
    N->AddChild(Diff ? Argument(12448, TMsg::Arg, Name) : Argument(12436, TMsg::NumericArg, Name));
    Separator(Diff ? 12445 : 12437, TMsg::Token, u",");
    N->AddChild(Argument(Diff ? 12446 : 12441, TMsg::Arg, Name));
    Close(Diff ? 12447 : 12440);
    return N;
  }

  TMdbExprNodePtr ParseCast() {
    Next();
    Open(30076);
    // The operand is a full expression; "AS" or "," separates it from the type.
    TMdbExprNodePtr Operand = Required(ParseOr());
    if (!(T.TokenType == tktComma || IsReservedWord(T, rwAS))) Expected();
    Next();
    const String Name = UpperCaseWide(T.Text);
    // The type word is upper-cased and compared with each SQLFieldTypes name; a word matching none
    // leaves aftUnknown for the scalar check.
    TMdbAdvancedFieldType Type = aftUnknown;
    for (const TSQLFieldType& Row : SQLFieldTypes)
      if (UTF8ToString(Row.SqlName) == Name) {
        Type = Row.AdvancedFieldType;
        break;
      }
    if (!IsScalarAdvancedType(Type)) throw EMdbException(EExprCannotCastTo, {AdvancedFieldTypeName(Type)});
    Next();
    auto N = std::make_unique<TMdbExprNodeCast>(&E, Type);
    N->AddChild(std::move(Operand));
    // An optional size in parentheses becomes a second child, so "CAST(x AS VARCHAR(20))" is [x,
    // 20]; the inner Close ends the size, the outer one the CAST.
    if (T.TokenType == tktLeftParenthesis) {
      Next();
      N->AddChild(Argument(12466, TMsg::NumericArg, u"CAST"));
      Close(30076);
    }
    Close(30076);
    return N;
  }

  TMdbExprNodePtr ParseToBLOB() {
    Next();
    Open(11345);
    if (T.TokenType != tktQuotedString)
      throw EMdbException(EMdbBLOBValueQuotedExpected,
                          {T.Text, T.LineNum, T.ColumnNum});
    const AnsiString Text = StringToAnsi(T.Text);
    Next();
    // MIME64 is the default; only HEX or MIME64 may follow the comma.
    TMdbBLOBValueFormat Format = bvfMIME64;
    if (T.TokenType == tktComma) {
      Next();
      if (IsReservedWord(T, rwHEX)) Format = bvfHEX;
      else if (!IsReservedWord(T, rwMIME64))
        throw EMdbException(EMdbBLOBValueFormatExpected,
                            {T.Text, T.LineNum, T.ColumnNum});
      Next();
    }
    Close(11348);
    auto N = std::make_unique<TMdbExprNodeBLOBFunction>(&E);
    N->SetBLOBValue(Text, Format);
    return N;
  }
};

void TMdbExpression::ParseForBooleanExpression(TMdbLexer* Lexer) {
  // The old tree is dropped first, so a failed parse leaves the expression empty.
  FRootExprNode.reset();
  TToken T;
  if (!Lexer->GetCurrentToken(T)) throw EMdbException(EExprUnexpectedEnd30118, {T.LineNum, T.ColumnNum});
  TMdbExpressionParser P(*this, *Lexer);
  TMdbExprNodePtr Root = P.ParseOr();
  // No operand at the current token is an error reported at that token.
  if (!Root) {
    const TToken& C = P.Current();
    throw EMdbException(EExprExpressionExpected12527, {C.Text, C.LineNum, C.ColumnNum});
  }
  FRootExprNode = std::move(Root);
  // Nested ANDs at the root are flattened: "a AND (b AND c)" ends as AND(a, b, c). Constants are
  // adjusted only when a cursor is bound, since field types are known only then.
  MoveAndNodesToRoot();
  if (LCursor) FRootExprNode->AdjustConstantTypes();
}

void TMdbExpression::ParseForValueExpression(TMdbLexer* Lexer) {
  TToken T;
  if (!Lexer->GetCurrentToken(T)) throw EMdbException(EExprUnexpectedEnd30136, {T.LineNum, T.ColumnNum});
  TMdbExpressionParser P(*this, *Lexer);
  TMdbExprNodePtr Root = P.ParseOr();
  // No operand is no error here: the call returns without touching FRootExprNode, leaving the
  // lexer where the parse stopped.
  if (!Root) return;
  FRootExprNode = std::move(Root);
  MoveAndNodesToRoot();
  if (LCursor) FRootExprNode->AdjustConstantTypes();
}

void TMdbExpression::ParseForFilter(TMdbCursor* Cursor, const String& Filter, bool CaseInsensitive, bool PartialKey) {
  FRootExprNode.reset();
  LCursor = Cursor;
  FCaseInsensitive = CaseInsensitive || (Cursor && Cursor->FCaseInsensitive);
  FPartialKey = PartialKey;
  // The filter gets its own lexer over its text; GetNextCommand must find a first command, else
  // the filter is blank.
  TMdbLexer Lexer(Filter, nullptr);
  if (!Lexer.GetNextCommand()) throw EMdbException(EExprBlankCommand30119);
  ParseForBooleanExpression(&Lexer);
  // A filter is one condition: anything after it is an error, not silently dropped.
  TToken T;
  // A token left in this command, or another command after it, rejects the filter, and the root is
  // dropped so the expression stays empty: "a = 1 b" fails at b.
  if (Lexer.GetCurrentToken(T) || Lexer.GetNextCommand()) {
    // Read again since GetNextCommand may have moved on to the next command, whose first token is
    // then reported.
    Lexer.GetCurrentToken(T);
    FRootExprNode.reset();
    throw EMdbException(EExprUnexpectedToken, {T.Text, T.LineNum, T.ColumnNum});
  }
}

}  // namespace mdbsql
