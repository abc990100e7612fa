#include "engines/mdb/query/MdbExpression.h"

#include <atomic>

#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "platform/rtl/SysUtils.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbMetaDefs.h"
#include "platform/classes/Lists.h"
#include "platform/rtl/Init.h"

namespace mdbsql {

// ---- the parser ------------------------------------------------------------------------------------

class TMdbExpressionParser {
 public:
  TMdbExpressionParser(TMdbExpression& E, TMdbLexer& L) : E(E), L(L) { L.GetCurrentToken(T); }

  TMdbExprNodePtr ParseOr() {
    TMdbExprNodePtr Left = ParseAnd();
    if (!Left) return nullptr;
    for (;;) {
      if (!(IsReservedWord(T, rwOR) || IsTokenText(T, u"||"))) return Left;
      Next();
      TMdbExprNodePtr Right = Required(ParseAnd());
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
    if (!L.GetNextToken(T)) {
      T.Text.clear();
      T.ReservedWord = rwNone;
    }
  }
  [[noreturn]] void Expected() {
    throw EMdbException(12527, SExprExpressionExpected, {T.TokenType == tktNone ? String() : T.Text, T.LineNum, T.ColumnNum});
  }
  TMdbExprNodePtr Required(TMdbExprNodePtr N) {
    if (!N) Expected();
    return N;
  }
  void Expect(std::u16string_view Symbol, int Code) {
    if (!IsTokenText(T, Symbol))
      throw EMdbException(Code, SExprTokenExpected, {String(Symbol), T.Text, T.LineNum, T.ColumnNum});
    Next();
  }
  void ExpectRightParenthesis(int Code) {
    if (T.TokenType != tktRightParenthesis)
      throw EMdbException(Code, SExprRightParenthesisExpected, {T.Text, T.LineNum, T.ColumnNum});
    Next();
  }
  void ExpectLeftParenthesis(int Code) {
    if (T.TokenType != tktLeftParenthesis)
      throw EMdbException(Code, SExprLeftParenthesisExpected, {T.Text, T.LineNum, T.ColumnNum});
    Next();
  }
  [[noreturn]] void NotAvailable() {
    throw EMdbException(12549, SExprNotAvailable, {T.Text, T.LineNum, T.ColumnNum});
  }

  // Character operands make "+", OR and "||" concatenate.
  static bool IsText(TMdbExprNode* N) {
    const TMdbAdvancedFieldType T = N->GetDataType();
    if (auto* S = dynamic_cast<TMdbExprNodeStringFunction*>(N)) return S->GetDataType() != aftInteger;
    return IsStringAdvancedType(T) || T == aftMemo || T == aftWideMemo || T == aftFormattedMemo;
  }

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
    if (auto* Bn = dynamic_cast<TMdbExprNodeBoolean*>(A.get()); Bn && Bn->Operator == Op) {
      Bn->AddChild(std::move(B));
      return A;
    }
    auto N = std::make_unique<TMdbExprNodeBoolean>(&E, Op, E.FCaseInsensitive, E.FPartialKey);
    N->AddChild(std::move(A));
    N->AddChild(std::move(B));
    return N;
  }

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
    while (IsReservedWord(T, rwAND) || IsTokenText(T, u"&&")) {
      Next();
      Left = Connect(doAND, std::move(Left), Required(ParseNot()));
    }
    return Left;
  }

  TMdbExprNodePtr ParseNot() {
    if (IsReservedWord(T, rwNOT) || IsTokenText(T, u"!")) {
      Next();
      if (T.TokenType == tktNone) throw EMdbException(12520, SExprExpressionExpected, {String(), T.LineNum, T.ColumnNum});
      if (IsReservedWord(T, rwEXISTS)) NotAvailable();
      return Unary(doNOT, Required(ParseNot()));
    }
    return ParsePredicate();
  }

  static TMdbDataOperator ComparisonOf(const TToken& Tk) {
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
        if ((Cmp == doEQ || Cmp == doNE) && (IsReservedWord(T, rwNULL) || IsEmptyQuotedString(T))) {
          Next();
          Left = Unary(Cmp == doEQ ? doISNULL : doISNOTNULL, std::move(Left));
          continue;
        }
        if (IsReservedWord(T, rwANY) || IsReservedWord(T, rwSOME) || IsReservedWord(T, rwALL)) NotAvailable();
        TMdbExprNodePtr Right = ParseAdditive();
        if (!Right)
          throw EMdbException(12528, SExprOperandsNotParsed,
                              {DumpExpressionTree(Left.get()), String(u"nil"), OperatorToText(Cmp), T.Text, T.LineNum, T.ColumnNum});
        Left = std::make_unique<TMdbExprNodeComparison>(&E, Cmp, std::move(Left), std::move(Right), E.F3ValueLogic,
                                                        E.FCaseInsensitive, E.FPartialKey);
        continue;
      }
      if (IsReservedWord(T, rwIS)) {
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
          auto Co = std::make_unique<TMdbExprNodeCoalesceFunction>(&E);
          Co->AddChild(TrueWord ? std::move(Left) : Unary(doNOT, std::move(Left)));
          auto F = std::make_unique<TMdbExprNodeConst>(&E);
          F->Value.SetAsBoolean(false);
          Co->AddChild(std::move(F));
          Left = Negated ? Unary(doNOT, std::move(Co)) : TMdbExprNodePtr(std::move(Co));
        } else {
          TToken Dummy;
          L.SetCurrentTokenNo(At, Dummy);
          L.GetCurrentToken(T);
          Expected();
        }
        continue;
      }
      bool Negated = false;
      const std::int32_t At = L.GetCurrentTokenNo();
      if (IsReservedWord(T, rwNOT)) {
        Next();
        Negated = true;
      }
      if (IsReservedWord(T, rwIN)) {
        Next();
        Left = ParseInList(std::move(Left), Negated ? doNOTIN : doIN);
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

  TMdbExprNodePtr ParseInList(TMdbExprNodePtr Left, TMdbDataOperator Op) {
    if (IsReservedWord(T, rwSELECT)) NotAvailable();
    if (T.TokenType != tktLeftParenthesis)
      throw EMdbException(12538, SExprExpressionExpected, {T.Text, T.LineNum, T.ColumnNum});
    Next();
    if (IsReservedWord(T, rwSELECT)) NotAvailable();
    auto N = std::make_unique<TMdbExprNodeBoolean>(&E, Op, true, false);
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
    TMdbExprNodePtr Low = ParseAdditive();
    if (!Low) throw EMdbException(12539, SExprExpressionExpected, {T.Text, T.LineNum, T.ColumnNum});
    if (!IsReservedWord(T, rwAND) && !IsTokenText(T, u"&&"))
      throw EMdbException(12539, SExprTokenExpected, {String(u"AND"), T.Text, T.LineNum, T.ColumnNum});
    Next();
    TMdbExprNodePtr High = ParseAdditive();
    if (!High) throw EMdbException(12539, SExprExpressionExpected, {T.Text, T.LineNum, T.ColumnNum});
    auto N = std::make_unique<TMdbExprNodeBoolean>(&E, Op, E.FCaseInsensitive, E.FPartialKey);
    N->AddChild(std::move(Left));
    N->AddChild(std::move(Low));
    N->AddChild(std::move(High));
    return N;
  }

  TMdbExprNodePtr ParseLike(TMdbExprNodePtr Left, TMdbDataOperator Op) {
    TMdbExprNodePtr Pattern = ParseAdditive();
    if (!Pattern) throw EMdbException(12540, SExprExpressionExpected, {T.Text, T.LineNum, T.ColumnNum});
    auto N = std::make_unique<TMdbExprNodeBoolean>(&E, Op, E.FCaseInsensitive, E.FPartialKey);
    N->AddChild(std::move(Left));
    N->AddChild(std::move(Pattern));
    if (IsReservedWord(T, rwESCAPE)) {
      const TToken At = T;
      Next();
      TMdbExprNodePtr Esc = ParseUnary();
      if (!Esc) throw EMdbException(12540, SExprExpressionExpected, {T.Text, T.LineNum, T.ColumnNum});
      if (auto* K = dynamic_cast<TMdbExprNodeConst*>(Esc.get())) {
        const String S = K->Value.IsNull() ? String() : K->Value.AsWideString();
        if (S.size() != 1) throw EMdbException(12541, SExprEscapeOneCharacter, {S, At.LineNum, At.ColumnNum});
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
      if (Op == doUNDEFINED) return Left;
      const TToken OpToken = T;
      Next();
      TMdbExprNodePtr Right = ParseMultiplicative();
      if (!Right)
        throw EMdbException(12530, SExprOperandsNotParsed,
                            {DumpExpressionTree(Left.get()), String(u"nil"), OperatorToText(Op), OpToken.Text, OpToken.LineNum,
                             OpToken.ColumnNum});
      if (Op == doCONCAT || (Op == doADD && (IsText(Left.get()) || IsText(Right.get())))) {
        Left = Concat(std::move(Left), std::move(Right));
        continue;
      }
      if (Op == doADD) {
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
      if (T.TokenType == tktNone) throw EMdbException(12523, SExprExpressionExpected, {String(), T.LineNum, T.ColumnNum});
      return Unary(doSUB, Required(ParseUnary()));
    }
    if (IsTokenText(T, u"+")) {
      Next();
      if (T.TokenType == tktNone) throw EMdbException(12522, SExprExpressionExpected, {String(), T.LineNum, T.ColumnNum});
      return Required(ParseUnary());
    }
    if (IsTokenText(T, u"~")) {
      Next();
      if (T.TokenType == tktNone) throw EMdbException(12521, SExprExpressionExpected, {String(), T.LineNum, T.ColumnNum});
      return Unary(doBitwiseNOT, Required(ParseUnary()));
    }
    return ParsePrimary();
  }

  TMdbExprNodePtr Constant() { return std::make_unique<TMdbExprNodeConst>(&E); }

  TMdbExprNodePtr ParsePrimary() {
    switch (T.TokenType) {
      case tktNone:
      case tktRightParenthesis:
      case tktComma:
        return nullptr;
      case tktLeftParenthesis: {
        Next();
        TMdbExprNodePtr Inner = ParseOr();
        if (!Inner) Expected();
        if (T.TokenType != tktRightParenthesis)
          throw EMdbException(12518, SExprRightParenthesisExpected, {T.Text, T.LineNum, T.ColumnNum});
        Next();
        return Inner;
      }
      case tktInt: {
        auto C = Constant();
        if (!T.Text.empty()) {
          C->Value.SetAsWideString(T.Text);
          C->Value.Cast(bftSignedInt64);
        }
        Next();
        return C;
      }
      case tktFloat: {
        auto C = Constant();
        C->Value.SetAsWideString(T.Text);
        C->Value.Cast(bftDouble);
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
      case tktBracketedString:
      case tktBackQuotedString:
        return ParseFieldReference();
      default:
        return nullptr;
    }
  }

  TMdbExprNodePtr ParseFieldReference() {
    if (T.TokenType == tktString) {
      // Operator symbols and words followed by "(" are no field names.
      const char16_t C0 = T.Text.empty() ? u'\0' : T.Text[0];
      if (!(C0 == u'_' || C0 == u'@' || C0 >= 0x80 || (C0 >= u'A' && C0 <= u'Z') || (C0 >= u'a' && C0 <= u'z')))
        return nullptr;
    }
    TToken Look;
    L.LookNextToken(Look);
    String Table, Field = T.Text;
    if (Look.TokenType == tktDot) {
      Table = T.Text;
      Next();
      Next();
      if (!(T.TokenType == tktString || T.TokenType == tktBracketedString || T.TokenType == tktBackQuotedString)) Expected();
      Field = T.Text;
      L.LookNextToken(Look);
    }
    if (Look.TokenType == tktLeftParenthesis) Expected();  // a call of an unknown function
    auto N = std::make_unique<TMdbExprNodeField>(&E, E.LCursor, Field, Table);
    Next();
    return N;
  }

  TMdbExprNodePtr Function(TMdbExprNodePtr N, std::int32_t MinArgs, std::int32_t MaxArgs) {
    ExpectLeftParenthesis(11639);
    std::int32_t n = 0;
    if (T.TokenType != tktRightParenthesis) {
      for (;;) {
        N->AddChild(Required(ParseOr()));
        ++n;
        if (T.TokenType != tktComma) break;
        Next();
      }
    }
    if (n < MinArgs || n > MaxArgs)
      throw EMdbException(11640, SExprExpressionExpected, {T.Text, T.LineNum, T.ColumnNum});
    ExpectRightParenthesis(11644);
    return N;
  }

  TMdbExprNodePtr Arith(TMdbDataOperator Op, std::int32_t Min, std::int32_t Max) {
    Next();
    return Function(std::make_unique<TMdbExprNodeArithmetic>(&E, Op, true, false), Min, Max);
  }
  TMdbExprNodePtr Str(TMdbDataOperator Op, std::int32_t Min, std::int32_t Max) {
    Next();
    return Function(std::make_unique<TMdbExprNodeStringFunction>(&E, Op, E.FCaseInsensitive, E.FPartialKey), Min, Max);
  }

  TMdbExprNodePtr ParseKeyword() {
    switch (T.ReservedWord) {
      case rwNULL: {
        auto C = Constant();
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
      case rwMOD: return Arith(doMOD, 2, 2);
      case rwPOWER: case rwPOW: return Arith(doPOWER, 2, 2);
      case rwATAN2: return Arith(doATAN2, 2, 2);
      case rwROUND: return Arith(doROUND, 1, 2);
      case rwTRUNCATE: case rwTRUNC: return Arith(doTRUNCATE, 1, 2);
      case rwLOG: case rwLN: return Arith(doLOG, 1, 2);
      case rwPI: {
        Next();
        if (T.TokenType == tktLeftParenthesis) {
          Next();
          ExpectRightParenthesis(11644);
        }
        return std::make_unique<TMdbExprNodeArithmetic>(&E, doPI, true, false);
      }
      case rwUPPER: return Str(doUPPER, 1, 1);
      case rwLOWER: return Str(doLOWER, 1, 1);
      case rwLTRIM: return Str(doLTRIM, 1, 1);
      case rwRTRIM: return Str(doRTRIM, 1, 1);
      case rwLENGTH: return Str(doLENGTH, 1, 1);
      case rwCONCAT: return Str(doCONCAT, 2, 2);
      case rwPOS: case rwPOSITION: {
        Next();
        ExpectLeftParenthesis(30078);
        auto N = std::make_unique<TMdbExprNodeStringFunction>(&E, doPOS, E.FCaseInsensitive, E.FPartialKey);
        N->AddChild(Required(ParseAdditive()));
        if (T.TokenType == tktComma || IsReservedWord(T, rwIN)) Next();
        else throw EMdbException(30080, SExprTokenExpected, {String(u",' or 'IN"), T.Text, T.LineNum, T.ColumnNum});
        N->AddChild(Required(ParseOr()));
        ExpectRightParenthesis(30082);
        return N;
      }
      case rwSUBSTRING: {
        Next();
        ExpectLeftParenthesis(30098);
        auto N = std::make_unique<TMdbExprNodeStringFunction>(&E, doSUBString, E.FCaseInsensitive, E.FPartialKey);
        N->AddChild(Required(ParseOr()));
        if (T.TokenType == tktComma || IsReservedWord(T, rwFROM)) Next();
        else throw EMdbException(30100, SExprTokenExpected, {String(u",' or 'from"), T.Text, T.LineNum, T.ColumnNum});
        N->AddChild(Required(ParseOr()));
        if (T.TokenType == tktComma || IsReservedWord(T, rwFOR)) {
          Next();
          N->AddChild(Required(ParseOr()));
        }
        ExpectRightParenthesis(30104);
        return N;
      }
      case rwTRIM: {
        Next();
        ExpectLeftParenthesis(30090);
        TMdbTrimType Kind = attBoth;
        bool Form = false;
        if (IsReservedWord(T, rwLEADING) || IsReservedWord(T, rwTRAILING) || IsReservedWord(T, rwBOTH)) {
          Kind = IsReservedWord(T, rwLEADING) ? attLeading : (IsReservedWord(T, rwTRAILING) ? attTrailing : attBoth);
          Form = true;
          Next();
        }
        auto N = std::make_unique<TMdbExprNodeStringFunction>(&E, doTRIM, E.FCaseInsensitive, E.FPartialKey, Kind);
        N->AddChild(Required(ParseAdditive()));
        if (IsReservedWord(T, rwFROM)) {
          Next();
          N->AddChild(Required(ParseOr()));
        } else if (Form) {
          throw EMdbException(12454, SExprTokenExpected, {String(u"FROM"), T.Text, T.LineNum, T.ColumnNum});
        }
        ExpectRightParenthesis(30091);
        return N;
      }
      case rwISNULL: {
        Next();
        return Function(std::make_unique<TMdbExprNodeIsNullFunction>(&E, doISNULLFUNCTION, true, false), 1, 2);
      }
      case rwNULLIF: {
        Next();
        return Function(std::make_unique<TMdbExprNodeNullIfFunction>(&E, doNULLIFFUNCTION, true, false), 2, 2);
      }
      case rwCOALESCE:
      case rwIFNULL: {
        Next();
        return Function(std::make_unique<TMdbExprNodeCoalesceFunction>(&E), 1, INT32_MAX);
      }
      case rwCASE:
        return ParseCase();
      case rwREPEAT: return Str(doREPEAT, 2, 2);
      case rwREPLACE: return Str(doREPLACE, 3, 3);
      case rwASCII: return Str(doASCII, 1, 1);
      case rwCHR: case rwCHAR: return Str(doCHR, 1, 1);
      case rwCAST: return ParseCast();
      case rwTOBLOB: return ParseToBLOB();
      case rwSYSDATE: case rwNOW: case rwCURRENT_TIMESTAMP: case rwCURRENT_DATE: case rwCURRENT_TIME: {
        const TMdbDataOperator Op = T.ReservedWord == rwCURRENT_DATE ? doCURRENT_DATE
                                    : T.ReservedWord == rwCURRENT_TIME ? doCURRENT_TIME : doSYSDATE;
        Next();
        return std::make_unique<TMdbExprNodeDateFunction>(&E, Op, true, false);
      }
      case rwDATEADD: case rwDATEDIFF: return ParseDateArithmetic(T.ReservedWord == rwDATEDIFF);
      case rwEXTRACT: {
        Next();
        ExpectLeftParenthesis(11601);
        const TMdbDataOperator Op = DatePartFunction(T);
        if (Op == doUNDEFINED) throw EMdbException(11602, SExprUnknownDatePart, {T.Text, T.LineNum, T.ColumnNum});
        Next();
        if (!(IsReservedWord(T, rwFROM) || T.TokenType == tktComma))
          throw EMdbException(11602, u"FROM or ',' expected, but '%s' found at line %d, column %d", {T.Text, T.LineNum, T.ColumnNum});
        Next();
        auto N = std::make_unique<TMdbExprNodeDateFunction>(&E, Op, true, false);
        N->AddChild(Required(ParseOr()));
        ExpectRightParenthesis(11605);
        return N;
      }
      case rwYEAR: case rwQUARTER: case rwMONTH: case rwDAY: case rwWEEKDAY: case rwDAYOFWEEK: case rwDAYOFYEAR:
      case rwHOUR: case rwMINUTE: case rwSECOND: case rwMSECOND: {
        const TMdbDataOperator Op = DatePartFunction(T);
        Next();
        return Function(std::make_unique<TMdbExprNodeDateFunction>(&E, Op, true, false), 1, 1);
      }
      case rwCOUNT: case rwSUM: case rwAVG: case rwMIN: case rwMAX: case rwSTDDEV: case rwSTDEV: case rwGROUP_CONCAT:
      case rwTODATE: case rwTOSTRING: case rwWEEK: case rwISOWEEK: case rwDAYNAME: case rwMONTHNAME:
      case rwLAST_AUTOINC: case rwEXISTS: case rwSELECT: case rwHEX: case rwRANDOM: case rwRAND: case rwCUMSUM:
      case rwCUMPROD:
        // Known forms this module does not evaluate yet (aggregates, dates, casts, sub-queries, ...).
        NotAvailable();
      default:
        return nullptr;  // a keyword that starts no operand
    }
  }

  static TMdbDataOperator DatePartFunction(const TToken& Tk) {
    switch (Tk.TokenType == tktReservedWord ? Tk.ReservedWord : rwNone) {
      case rwYEAR: return doYEAR;
      case rwQUARTER: return doQUARTER;
      case rwMONTH: return doMONTH;
      case rwDAY: return doDAY;
      case rwWEEKDAY: return doWEEKDAY;
      case rwDAYOFWEEK: return doDAYOFWEEK;
      case rwDAYOFYEAR: return doDAYOFYEAR;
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
    Next();
    ExpectLeftParenthesis(Diff ? 12443 : 12439);
    TMdbDatePart Part = dpUNDEFINED;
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
    if (Part == dpUNDEFINED) throw EMdbException(12442, SExprUnknownDatePart, {T.Text, T.LineNum, T.ColumnNum});
    Next();
    Expect(u",", Diff ? 12444 : 12435);
    auto N = std::make_unique<TMdbExprNodeDateArithmetic>(&E, Diff, Part);
    N->AddChild(Required(ParseOr()));
    Expect(u",", Diff ? 12445 : 12437);
    N->AddChild(Required(ParseOr()));
    ExpectRightParenthesis(Diff ? 12447 : 12440);
    return N;
  }

  TMdbExprNodePtr ParseCast() {
    Next();
    ExpectLeftParenthesis(30076);
    TMdbExprNodePtr Operand = Required(ParseOr());
    if (!(T.TokenType == tktComma || IsReservedWord(T, rwAS))) Expected();
    Next();
    const String Name = UpperCaseWide(T.Text);
    TMdbAdvancedFieldType Type = aftUnknown;
    for (const TSQLFieldType& Row : SQLFieldTypes)
      if (UTF8ToString(Row.SqlName) == Name) {
        Type = Row.AdvancedFieldType;
        break;
      }
    if (!IsScalarAdvancedType(Type)) throw EMdbException(30077, SExprCannotCastTo, {AdvancedFieldTypeName(Type)});
    Next();
    auto N = std::make_unique<TMdbExprNodeCast>(&E, Type);
    N->AddChild(std::move(Operand));
    if (T.TokenType == tktLeftParenthesis) {
      Next();
      TMdbExprNodePtr Size = ParseOr();
      if (!Size) throw EMdbException(12466, SExprExpressionExpected, {T.Text, T.LineNum, T.ColumnNum});
      N->AddChild(std::move(Size));
      ExpectRightParenthesis(30076);
    }
    ExpectRightParenthesis(30076);
    return N;
  }

  TMdbExprNodePtr ParseToBLOB() {
    Next();
    ExpectLeftParenthesis(11345);
    if (T.TokenType != tktQuotedString)
      throw EMdbException(11346, u"Const BLOB value as quoted string expected, but '%s' found at line %d, column %d",
                          {T.Text, T.LineNum, T.ColumnNum});
    const AnsiString Text = StringToAnsi(T.Text);
    Next();
    TMdbBLOBValueFormat Format = bvfMIME64;
    if (T.TokenType == tktComma) {
      Next();
      if (IsReservedWord(T, rwHEX)) Format = bvfHEX;
      else if (!IsReservedWord(T, rwMIME64))
        throw EMdbException(11347, u"BLOB value format expected, but '%s' found at line %d, column %d",
                            {T.Text, T.LineNum, T.ColumnNum});
      Next();
    }
    ExpectRightParenthesis(11348);
    auto N = std::make_unique<TMdbExprNodeBLOBFunction>(&E);
    N->SetBLOBValue(Text, Format);
    return N;
  }

  TMdbExprNodePtr ParseCase() {
    const TToken At = T;
    Next();
    if (T.TokenType == tktNone) throw EMdbException(12408, SExprExpressionExpected, {String(u"CASE"), At.LineNum, At.ColumnNum});
    std::vector<TMdbExprNodePtr> Nodes;
    const bool Simple = !IsReservedWord(T, rwWHEN);
    if (Simple) Nodes.push_back(Required(ParseAdditive()));
    std::int32_t NumWhen = 0;
    while (IsReservedWord(T, rwWHEN)) {
      Next();
      Nodes.push_back(Required(ParseOr()));
      if (!IsReservedWord(T, rwTHEN)) throw EMdbException(12418, SExprTokenExpected, {String(u"THEN"), T.Text, T.LineNum, T.ColumnNum});
      Next();
      Nodes.push_back(Required(ParseOr()));
      ++NumWhen;
    }
    if (NumWhen == 0) throw EMdbException(12414, SExprTokenExpected, {String(u"WHEN"), T.Text, T.LineNum, T.ColumnNum});
    if (IsReservedWord(T, rwELSE)) {
      Next();
      Nodes.push_back(Required(ParseOr()));
    }
    if (!IsReservedWord(T, rwEND)) throw EMdbException(12417, SExprTokenExpected, {String(u"END"), T.Text, T.LineNum, T.ColumnNum});
    Next();
    auto N = std::make_unique<TMdbExprNodeCase>(&E, Simple, NumWhen);
    for (auto& C : Nodes) N->AddChild(std::move(C));
    return N;
  }
};

// ---- the expression --------------------------------------------------------------------------------

TMdbExpression::TMdbExpression(TMdbBaseSession* aSession, TMdbSQLParams* aParams) : LSession(aSession), LParams(aParams) {}

TMdbExpression::TMdbExpression(TMdbBaseSession* aSession, TMdbSQLParams* aParams, TMdbExprNodePtr RootNode)
    : LSession(aSession), LParams(aParams), FRootExprNode(std::move(RootNode)) {}

TMdbExpression::~TMdbExpression() = default;

void TMdbExpression::ParseForBooleanExpression(TMdbLexer* Lexer) {
  FRootExprNode.reset();
  TToken T;
  if (!Lexer->GetCurrentToken(T)) throw EMdbException(30118, SExprUnexpectedEnd, {T.LineNum, T.ColumnNum});
  TMdbExpressionParser P(*this, *Lexer);
  TMdbExprNodePtr Root = P.ParseOr();
  if (!Root) {
    const TToken& C = P.Current();
    throw EMdbException(12527, SExprExpressionExpected, {C.Text, C.LineNum, C.ColumnNum});
  }
  FRootExprNode = std::move(Root);
  MoveAndNodesToRoot();
  if (LCursor) FRootExprNode->AdjustConstantTypes();
}

void TMdbExpression::ParseForValueExpression(TMdbLexer* Lexer) {
  TToken T;
  if (!Lexer->GetCurrentToken(T)) throw EMdbException(30136, SExprUnexpectedEnd, {T.LineNum, T.ColumnNum});
  TMdbExpressionParser P(*this, *Lexer);
  TMdbExprNodePtr Root = P.ParseOr();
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
  TMdbLexer Lexer(Filter, nullptr);
  if (!Lexer.GetNextCommand()) throw EMdbException(30119, SExprBlankCommand);
  ParseForBooleanExpression(&Lexer);
  // A filter is one condition: anything after it is an error, not silently dropped.
  TToken T;
  if (Lexer.GetCurrentToken(T) || Lexer.GetNextCommand()) {
    Lexer.GetCurrentToken(T);
    FRootExprNode.reset();
    throw EMdbException(12548, SExprUnexpectedToken, {T.Text, T.LineNum, T.ColumnNum});
  }
}

void TMdbExpression::ParseForLocate(TMdbCursor* Cursor, const String& FieldNames, const Variant& KeyValues,
                                    bool CaseInsensitive, bool PartialKey) {
  FRootExprNode.reset();
  LCursor = Cursor;
  F3ValueLogic = false;
  FCaseInsensitive = CaseInsensitive || (Cursor && Cursor->FCaseInsensitive);
  FPartialKey = PartialKey;
  TMdbWideStringList Names;
  SplitFieldNameList(FieldNames, &Names);
  const bool IsArray = VarIsArray(KeyValues);
  const std::int32_t Low = IsArray ? VarArrayLowBound(KeyValues, 1) : 0;
  const std::int32_t ValueCount = IsArray ? VarArrayHighBound(KeyValues, 1) - Low + 1 : 1;
  if (Names.Count() != ValueCount) throw EMdbException(30112, SExprCountMismatch, {Names.Count(), ValueCount});
  if (Names.Count() == 0) throw EMdbException(12389, SExprEmptyString);
  std::unique_ptr<TMdbExprNodeBoolean> And;
  TMdbExprNodePtr Single;
  for (std::int32_t i = 0; i < Names.Count(); ++i) {
    auto K = std::make_unique<TMdbExprNodeConst>(this);
    const Variant Key = IsArray ? KeyValues.GetElement(Low + i) : KeyValues;
    // An empty or null key looks for NULL.
    if (Key.IsEmpty() || Key.IsNull()) K->Value.SetNull(bftUnknown);
    else K->Value.SetAsVariant(Key);
    if (K->Value.IsStringDataType()) K->Value.ConvertWideStringToAnsiStringIfNotUnicode();
    auto F = std::make_unique<TMdbExprNodeField>(this, Cursor, Names.Strings(i), String());
    auto C = std::make_unique<TMdbExprNodeComparison>(this, doEQ, std::move(F), std::move(K), false, FCaseInsensitive, FPartialKey);
    if (Names.Count() == 1) {
      Single = std::move(C);
    } else {
      if (!And) And = std::make_unique<TMdbExprNodeBoolean>(this, doAND, true, false);
      And->AddChild(std::move(C));
    }
  }
  FRootExprNode = Single ? std::move(Single) : TMdbExprNodePtr(std::move(And));
  FRootExprNode->AdjustConstantTypes();
}

namespace {

// The AND of equalities "referenced field = value" the two foreign-key builders make; a NULL value
// adds none unless Always.
void AddKeyEquality(TMdbExpression& E, TMdbExprNodePtr& Root, TMdbCursor* Over, const String& FieldName, TMdbVariant& V,
                    bool TrueFalseNullLogic, bool CaseInsensitive) {
  auto K = std::make_unique<TMdbExprNodeConst>(&E);
  K->Value.Assign(&V, true, false);
  if (K->Value.IsStringDataType()) K->Value.ConvertWideStringToAnsiStringIfNotUnicode();
  auto F = std::make_unique<TMdbExprNodeField>(&E, Over, FieldName, String());
  TMdbExprNodePtr C = std::make_unique<TMdbExprNodeComparison>(&E, doEQ, std::move(F), std::move(K), TrueFalseNullLogic,
                                                               CaseInsensitive, false);
  if (!Root) {
    Root = std::move(C);
    return;
  }
  if (auto* A = dynamic_cast<TMdbExprNodeBoolean*>(Root.get()); A && A->Operator == doAND) {
    A->AddChild(std::move(C));
    return;
  }
  auto A = std::make_unique<TMdbExprNodeBoolean>(&E, doAND, CaseInsensitive, false);
  A->AddChild(std::move(Root));
  A->AddChild(std::move(C));
  Root = std::move(A);
}

}  // namespace

void TMdbExpression::PrepareForeignKeyCheck(TMdbCursor* ReferencedCursor, TMdbCursor* Cursor, TMdbIndexDef* PrimaryIndex,
                                            TMdbConstraintDef* ConstraintDef) {
  FRootExprNode.reset();
  LCursor = ReferencedCursor;
  F3ValueLogic = false;
  FCaseInsensitive = Cursor->FCaseInsensitive;
  FPartialKey = false;
  auto* Def = dynamic_cast<TMdbConstraintDefForeignKeyAction*>(ConstraintDef);
  if (Def == nullptr) throw EMdbException(12384, SExprNilPointer);
  TMdbVariant V(bftUnknown);
  for (std::size_t i = 0; i < Def->Columns.size(); ++i) {
    const std::int32_t n = Cursor->FFieldDefs.GetDefNumberByObjectId(Def->Columns[i].ColumnObjectID);
    if (n < 0) throw EMdbException(30115, SExprFieldNotFound, {Def->Columns[i].ColumnName});
    Cursor->GetFieldValue(&V, n, true, true);
    if (V.IsNull()) continue;
    AddKeyEquality(*this, FRootExprNode, ReferencedCursor, PrimaryIndex->GetIndexColumn(static_cast<std::int32_t>(i)).FieldName,
                   V, false, FCaseInsensitive);
  }
  if (FRootExprNode) FRootExprNode->AdjustConstantTypes();
}

void TMdbExpression::PrepareForeignKeyActionFilter(TMdbCursor* ReferencedCursor, TMdbCursor* Cursor,
                                                   TMdbIndexDef* PrimaryIndex, TMdbConstraintDef* ConstraintDef) {
  FRootExprNode.reset();
  LCursor = ReferencedCursor;
  auto* Def = dynamic_cast<TMdbConstraintDefForeignKeyAction*>(ConstraintDef);
  if (Def == nullptr) throw EMdbException(12384, SExprNilPointer);
  F3ValueLogic = Def->MatchType == cfkmtPartial;
  FCaseInsensitive = false;
  FPartialKey = false;
  TMdbVariant V(bftUnknown);
  const std::int32_t Count = std::min<std::int32_t>(PrimaryIndex->ColumnCount(), static_cast<std::int32_t>(Def->Columns.size()));
  for (std::int32_t i = 0; i < Count; ++i) {
    const std::int32_t n = Cursor->FFieldDefs.GetDefNumberByName(PrimaryIndex->GetIndexColumn(i).FieldName);
    if (n < 0) throw EMdbException(30115, SExprFieldNotFound, {PrimaryIndex->GetIndexColumn(i).FieldName});
    Cursor->GetFieldValue(&V, n, true, true);
    if (V.IsNull() && !F3ValueLogic) continue;
    AddKeyEquality(*this, FRootExprNode, ReferencedCursor, Def->Columns[static_cast<std::size_t>(i)].ColumnName, V,
                   F3ValueLogic, false);
  }
  if (FRootExprNode) FRootExprNode->AdjustConstantTypes();
}

void TMdbExpression::AssignCursor(TMdbCursor* Cursor) {
  if (Cursor) {
    FCaseInsensitive = Cursor->FCaseInsensitive;
    LSession = Cursor->FSession;
  }
  if (FRootExprNode) {
    FRootExprNode->AssignCursor(Cursor);
    FRootExprNode->AdjustConstantTypes();
  }
}

void TMdbExpression::AssignCursorBuffer(const Byte* Buffer) {
  if (FRootExprNode) FRootExprNode->AssignCursorBuffer(Buffer);
}

bool TMdbExpression::GetResult() {
  if (!FRootExprNode) throw EMdbException(30110, SExprValueIsNull);
  return FRootExprNode->GetBooleanValue();
}

TMdbVariant* TMdbExpression::GetValue(bool TrueFalseNullLogic) {
  if (!FRootExprNode) return nullptr;
  TMdbVariant* V = FRootExprNode->GetDataValue();
  if (V->IsNull() && !TrueFalseNullLogic) V->SetAsBoolean(false);
  return V;
}

bool TMdbExpression::IsIncompatible() {
  TMdbExprNode* R = FRootExprNode.get();
  if (!R) return false;
  if (auto* C = dynamic_cast<TMdbExprNodeComparison*>(R)) return C->IsIncompatible();
  if (auto* A = dynamic_cast<TMdbExprNodeBoolean*>(R); A && A->Operator == doAND)
    for (auto& Ch : A->Children)
      if (auto* C = dynamic_cast<TMdbExprNodeComparison*>(Ch.get()); C && C->IsIncompatible()) return true;
  return false;
}

void TMdbExpression::MoveAndNodesToRoot() {
  auto* R = dynamic_cast<TMdbExprNodeBoolean*>(FRootExprNode.get());
  if (!R || R->Operator != doAND) return;
  for (std::size_t i = 0; i < R->Children.size();) {
    auto* C = dynamic_cast<TMdbExprNodeBoolean*>(R->Children[i].get());
    if (!C || C->Operator != doAND) {
      ++i;
      continue;
    }
    TMdbExprNodePtr Owned = std::move(R->Children[i]);
    R->Children.erase(R->Children.begin() + static_cast<std::ptrdiff_t>(i));
    for (auto& G : Owned->Children) R->Children.push_back(std::move(G));
  }
}

void TMdbExpression::AddNode(TMdbExprNodePtr Node) {
  if (!Node) return;
  if (!FRootExprNode) {
    FRootExprNode = std::move(Node);
    return;
  }
  if (auto* A = dynamic_cast<TMdbExprNodeBoolean*>(FRootExprNode.get()); A && A->Operator == doAND) {
    A->AddChild(std::move(Node));
    return;
  }
  auto A = std::make_unique<TMdbExprNodeBoolean>(this, doAND, FCaseInsensitive, FPartialKey);
  A->AddChild(std::move(FRootExprNode));
  A->AddChild(std::move(Node));
  FRootExprNode = std::move(A);
}

void TMdbExpression::AddNode(TMdbExpressionNode* Node) {
  auto* N = dynamic_cast<TMdbExprNode*>(Node);
  if (N == nullptr) {
    delete Node;
    throw EMdbException(12384, SExprNilPointer);
  }
  AddNode(TMdbExprNodePtr(N));
}

void TMdbExpression::ExtractIndexScanConditions(TMdbIndexDefs* IndexDefs, TMdbScanSearchConditionArray* ScanConditions,
                                                TList* ExtractedConditionsInfo) {
  if (!FRootExprNode || IndexDefs == nullptr) return;
  std::vector<TMdbExprNodeComparison*> Candidates;
  if (auto* C = dynamic_cast<TMdbExprNodeComparison*>(FRootExprNode.get())) {
    Candidates.push_back(C);
  } else if (auto* A = dynamic_cast<TMdbExprNodeBoolean*>(FRootExprNode.get()); A && A->Operator == doAND) {
    for (auto& Ch : A->Children)
      if (auto* C = dynamic_cast<TMdbExprNodeComparison*>(Ch.get())) Candidates.push_back(C);
  }
  for (TMdbExprNodeComparison* C : Candidates) {
    for (std::int32_t i = 0; i < IndexDefs->Count(); ++i) {
      const TMdbIndexDef* D = IndexDefs->GetIndexDef(i);
      if (!C->CanUseIndex(D)) continue;
      C->AddAsIndexScanCondition(ScanConditions, D, ExtractedConditionsInfo, this);
      // The node now belongs to the scan until it is given back through AddNode.
      if (FRootExprNode.get() == C) {
        (void)FRootExprNode.release();
      } else {
        TMdbExprNodePtr Taken = FRootExprNode->DetachChild(C);
        if (!Taken) throw EMdbException(20059, SExprInvalidIndexNo);
        (void)Taken.release();
        if (FRootExprNode->Children.empty()) FRootExprNode.reset();
      }
      break;
    }
  }
}

void TMdbExpression::Assign(const TMdbExpression* Source, bool CopyRootExprNode) {
  LSession = Source->LSession;
  LParams = Source->LParams;
  FCaseInsensitive = Source->FCaseInsensitive;
  FPartialKey = Source->FPartialKey;
  F3ValueLogic = Source->F3ValueLogic;
  FRootExprNode.reset();
  if (CopyRootExprNode && Source->FRootExprNode) FRootExprNode = Source->FRootExprNode->MakeCopy(this);
}

TMdbExpression* TMdbExpressions::AddCreated(TMdbBaseSession* aSession, TMdbSQLParams* aParams) {
  FExprList.push_back(std::make_unique<TMdbExpression>(aSession, aParams));
  return FExprList.back().get();
}

void TMdbExpressions::Assign(const TMdbExpressions* Source) {
  if (Source == nullptr) throw EMdbException(12094, SExprNilPointer);
  Clear();
  for (const auto& S : Source->FExprList) AddCreated(S->LSession, S->LParams)->Assign(S.get(), true);
}

}  // namespace mdbsql

namespace {
std::atomic<int> GQueryStarted{0};
}

void MdbQueryStartup() {
  if (GQueryStarted++ > 0) return;
  SetMdbExpressionFactory([](TMdbBaseSession* Session, TMdbSQLParams* Params) -> std::unique_ptr<::TMdbExpression> {
    return std::make_unique<mdbsql::TMdbExpression>(Session, Params);
  });
}

void MdbQueryShutdown() {
  if (--GQueryStarted > 0) return;
  SetMdbExpressionFactory(nullptr);
}

void RegisterMdbQueryUnit(TUnitList& Units) { Units.Add({"MdbQuery", &MdbQueryStartup, &MdbQueryShutdown}); }
