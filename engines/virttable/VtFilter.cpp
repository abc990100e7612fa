/*
 * Parses a filter text into a tree of expression nodes owned by TFilterExpression, evaluates that
 * tree against record buffers, and lets TMemData cache each row's result. TFilterParser is a
 * recursive-descent parser with OR below AND below single conditions. It rewrites BETWEEN into
 * pairs of comparisons and keeps IN lists as variant arrays. The constructor gives every
 * comparison node a plan slot. Eval evaluates each comparison one of two ways. A comparison whose
 * plan MakePlans could build for the current options reads the field bytes straight from the
 * record (EvalPlanned). Any other comparison goes through dynamic values (EvalGeneral).
 * FComputedDone, FComputedData and FText are scratch state shared by one Eval call.
 */
#include "engines/virttable/VtFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engines/virttable/VtParser.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/Collation.h"
#include "platform/sys/Wildcards.h"

namespace vt {

namespace {

// Every parse error ends here, so no parse function ever returns a partial tree.
[[noreturn]] void Illegal() { throw Exception(u"Illegal filter expression"); }

// Fields of these codes get a text constant on the other side converted by AsDate.
bool IsDateCode(Word t) { return t == dtDate || t == dtTime || t == dtDateTime; }

// A text against a date field is read as a date-time.
void AsDate(Variant& v) {
  // Numbers and nulls are left as they are; only a text is converted.
  if (!VarIsStr(v)) return;
  TDateTime d;
  // A text the date parser rejects falls back to the variant's own conversion to varDate.
  v = TryStrToDateTime(VarToStr(v), d) ? VarFromDateTime(d) : VarAsType(v, varDate);
}

// Case folding of an operand: every text upper-cased under CaseInsensitive (IN list elements too),
// then LOWER( ) / UPPER( ) of the operand node.
void Fold(Variant& v, const TExpressionNode* n, bool CaseInsensitive) {
  // An IN list only gets case-insensitive folding; the parser never puts LOWER( ) / UPPER( )
  // around a list.
  if (VarIsArray(v)) {
    if (!CaseInsensitive) return;
    std::vector<Variant> items;
    for (int i = 0, c = VarArrayLength(v); i < c; ++i) {
      // Elements are read from the array's low bound on, so a list that does not start at zero is
      // read whole.
      Variant e = VarArrayGet(v, VarArrayLowBound(v, 1) + i);
      items.push_back(VarIsStr(e) ? Variant(AnsiUpperCase(VarToStr(e))) : e);
    }
    v = VarArrayOf(items);
    return;
  }
  if (CaseInsensitive && VarIsStr(v)) v = Variant(AnsiUpperCase(VarToStr(v)));
  // On a value or field node, LeftOperand holds only the ntLower / ntUpper marker set by the
  // parser. It is applied after the case-insensitive upper-casing, so LOWER wins. For example,
  // 'abc' under CaseInsensitive becomes 'ABC' and then 'abc' again.
  if (n->LeftOperand && !VarIsNull(v)) {
    if (n->LeftOperand->NodeType == ntLower) v = Variant(AnsiLowerCase(VarToStr(v)));
    else if (n->LeftOperand->NodeType == ntUpper) v = Variant(AnsiUpperCase(VarToStr(v)));
  }
}

// The ordering of two texts that dynamic values use.
int CompareTexts(std::u16string_view a, std::u16string_view b) {
  // Locale results above CSTR_EQUAL count as greater and results below it as less, so subtracting
  // gives the sign. A 0 result (failure) falls back to ordinal code-unit order.
  const int r = sys::CompareStringW(sys::LOCALE_USER_DEFAULT, 0, a, b);
  if (r == 0) return a.compare(b);
  return r - sys::CSTR_EQUAL;
}

// The comparison result of two numbers as dynamic values give it: -1, 0, 1, or 2 when unordered (NaN).
int CompareNumbers(double a, double b) {
  // Callers test for 2 before any ordering, so NaN makes every ordering false and never equal.
  if (std::isnan(a) || std::isnan(b)) return 2;
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Where a constant falls among the values of a BCD field (an Int64 scaled by 10,000), as dynamic
// values compare them (a currency against the constant by decimals): the first scaled value that is
// not below the constant (Below) and the first that is above it (Above). The comparison is monotone in
// the scaled value, so a search near the constant's own scaled value finds both; false when they
// cannot be bracketed (the constant is then compared the general way).
bool ScaledBounds(const Variant& Constant, __int128& Below, __int128& Above) {
  // Maps a scaled value to its relation with the constant. Values beyond Int64 cannot occur in a
  // field, so they count as below or above, and the bracket can then cross the Int64 ends.
  auto order = [&](__int128 k) {
    if (k < std::numeric_limits<Int64>::min()) return -1;
    if (k > std::numeric_limits<Int64>::max()) return 1;
    const TVariantRelationship r = VarCompareValue(Variant(Currency::FromScaled(static_cast<Int64>(k))), Constant);
    // vrNotEqual means the two values are unordered. This throw is caught below, so the constant
    // is then left to the general way.
    if (r == vrNotEqual) throw Exception(u"unordered");
    return r == vrLessThan ? -1 : (r == vrEqual ? 0 : 1);
  };
  // Starting guess: the constant as a double times 10,000, e.g. 1.5 gives 15000.
  const long double guess = static_cast<long double>(VarAsType(Constant, varDouble).VDouble()) * 10000.0L;
  if (!std::isfinite(guess)) return false;
  const long double limit = 1e19L;
  // The clamp keeps the cast to __int128 defined. 1e19 lies just past Int64's range (about
  // 9.22e18), so a guess at either end still brackets the extreme field values.
  const __int128 g = static_cast<__int128>(std::clamp(guess, -limit, limit));
  // The first k in [lo, hi] with order(k) >= Level; the bracket is widened until it holds.
  auto first = [&](int Level) -> __int128 {
    // The bracket starts at ±4 around the guess and grows sixteenfold per try.
    __int128 span = 4;
    __int128 lo = g - span, hi = g + span;
    // Invariant sought: order(lo) < Level and order(hi) >= Level; only then can bisection find the
    // boundary.
    while (order(lo) >= Level || order(hi) < Level) {
      // Past 2^66 the bracket already spans the whole Int64 range. A bracket that still fails
      // there means the order is not monotone, and the search gives up.
      if (span > (__int128{1} << 66)) throw Exception(u"unbracketed");
      span *= 16;
      lo = g - span;
      hi = g + span;
    }
    // Bisection keeps the invariant, so it ends with hi the first k at or above Level. For the
    // constant 1.5: first(0) stops at 15000, since order(14999) = -1 and order(15000) = 0.
    // first(1) stops at 15001.
    while (hi - lo > 1) {
      const __int128 mid = lo + (hi - lo) / 2;
      (order(mid) >= Level ? hi : lo) = mid;
    }
    return hi;
  };
  try {
    // Below is the first scaled value not below the constant, and Above is the first above it.
    // With Below 15000 and Above 15001, only 15000 equals 1.5.
    Below = first(0);
    Above = first(1);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

// Comparison nodes are the ones that get a plan. The range tests rely on ntEqual..ntNoEqual and
// ntLike..ntNotIn being declared contiguously.
bool IsComparison(TExpressionType t) {
  return (t >= ntEqual && t <= ntNoEqual) || (t >= ntLike && t <= ntNotIn);
}

}  // namespace

// ---- plans ----

// How a planned comparison reads the field (by its code).
enum TPlanField : Byte { pfInteger, pfFloat, pfScaled, pfDate, pfBoolean, pfText };

// One constant a field is compared with, converted for the field.
struct TFilterExpression::TCandidate {
  // ctNull matches only a null field. ctInteger and ctFloat are numbers. ctScaled uses the BCD
  // bounds. ctLike is a wildcard pattern, and ctText is an ordered text compared with
  // CompareTexts.
  enum TTest : Byte { ctNull, ctInteger, ctFloat, ctScaled, ctBoolean, ctLike, ctText };
  TTest Test = ctNull;
  // An integer constant keeps its exact value here and also its double in D, so float and date
  // fields can compare against it.
  Int64 I = 0;
  // ctScaled (a BCD field's Int64 scaled by 10,000): values below Below order before the constant,
  // values from Above on after it, the ones between equal it.
  __int128 Below = 0, Above = 0;
  double D = 0;
  bool B = false;
  std::u16string Text;
};

// One plan per comparison node. MakePlans rebuilds all of them whenever the option pair changes.
struct TFilterExpression::TPlan {
  bool General = true;  // through dynamic values
  bool Computed = false;  // the field's value comes from the computed-field source
  const TFieldDesc* Desc = nullptr;
  TPlanField Field = pfInteger;
  TExpressionType Case = ntValue;  // ntLower / ntUpper on the field, else ntValue
  bool CaseInsensitive = false;
  // Holds one constant for a plain comparison and one per element for an IN list. It is empty when
  // General is set.
  std::vector<TCandidate> Candidates;
};

// ---- LIKE ----

bool MatchLikePattern(std::u16string_view Text, std::u16string_view Pattern, bool NoPartialCompare) {
  // Both evaluation paths call this, so planned and general LIKE use the same wildcard rules and
  // the same NoPartialCompare setting.
  sys::TWildcardRules R;
  R.AnyRunAlt = u'*';
  R.Escape = u'\\';
  R.AltRunLiteralAtEnd = NoPartialCompare;
  return sys::MatchWildcards(Text, Pattern, R);
}

// ---- parsing ----

class TFilterParser {
 public:
  // Nodes are created through the owner, which keeps them. The parser holds only references, the
  // lexer and the current token.
  TFilterParser(TFilterExpression& Owner, const TData& Data, std::u16string_view Text)
      : FOwner(Owner), FData(Data), FParser(Text) {}

  // The first token is read before descending. Anything left after a full expression is rejected,
  // e.g. "a = 1 b".
  TExpressionNode* Parse() {
    Next();
    TExpressionNode* root = Expression();
    if (FCode != lxEnd) Illegal();
    return root;
  }

 private:
  // FCode always holds the current token. Returning it lets callers test the next token inline.
  int Next() { return FCode = FParser.GetNextToken(); }

  // OR has the lowest precedence and is left-associative: a OR b OR c parses as Or(Or(a, b), c).
  TExpressionNode* Expression() {
    TExpressionNode* left = Term();
    while (FCode == bpOr) {
      Next();
      left = FOwner.NewNode(ntOr, left, Term());
    }
    return left;
  }

  // AND binds tighter than OR: a OR b AND c parses as Or(a, And(b, c)).
  TExpressionNode* Term() {
    TExpressionNode* left = Condition();
    while (FCode == bpAnd) {
      Next();
      left = FOwner.NewNode(ntAnd, left, Condition());
    }
    return left;
  }

  // A condition that does not start with a bracket, NOT, TRUE or FALSE must start with one of
  // these tokens.
  bool StartsOperand() const {
    return FCode == bpMinus || FCode == bpPlus || FCode == bpLeftSqBracket || FCode == bpRightSqBracket ||
           FCode == bpLower || FCode == bpUpper || FCode == bpBetween || FCode == lxString || FCode == lxNumber ||
           FCode == lxIdent;
  }

  // A bracketed expression, NOT, TRUE and FALSE form whole conditions. Anything else is an operand
  // followed by a relation.
  TExpressionNode* Condition() {
    switch (FCode) {
      case bpLeftBracket: {
        Next();
        TExpressionNode* e = Expression();
        if (FCode != bpRightBracket) Illegal();
        Next();
        return e;
      }
      // NOT takes only the next condition: NOT a = 1 AND b = 2 parses as And(Not(a = 1), b = 2).
      case bpNot: Next(); return FOwner.NewNode(ntNot, Condition());
      case bpTrue: Next(); return FOwner.NewNode(ntTrue);
      case bpFalse: Next(); return FOwner.NewNode(ntFalse);
      default: break;
    }
    if (!StartsOperand()) Illegal();
    TExpressionNode* left = Operand();
    return Relation(left);
  }

  TExpressionNode* Relation(TExpressionNode* Left) {
    TExpressionType type;
    switch (FCode) {
      case bpEqual: type = ntEqual; Next(); break;
      case bpMore: type = ntMore; Next(); break;
      case bpLess: type = ntLess; Next(); break;
      case bpMoreEqual: type = ntMoreEqual; Next(); break;
      case bpLessEqual: type = ntLessEqual; Next(); break;
      case bpNoEqual: type = ntNoEqual; Next(); break;
      case bpLike: type = ntLike; Next(); break;
      // The '(' stays current so that Operand reads the IN list.
      case bpIn:
        type = ntIn;
        if (Next() != bpLeftBracket) Illegal();
        break;
      case bpBetween: type = ntBetween; Next(); break;
      // IS NULL and IS NOT NULL become = and <> against a null value; the NULL token is left for
      // Operand.
      case bpIs:
        type = ntEqual;
        if (Next() == bpNot) {
          type = ntNoEqual;
          Next();
        }
        if (FCode != bpNull) Illegal();
        break;
      case bpNot:
        switch (Next()) {
          case bpLike: type = ntNotLike; Next(); break;
          case bpIn:
            type = ntNotIn;
            if (Next() != bpLeftBracket) Illegal();
            break;
          case bpBetween:
            type = ntNotBetween;
            Next();
            // After NOT BETWEEN, the lower bound must be a plain string or number literal; BETWEEN
            // itself has no such check.
            if (FCode != lxString && FCode != lxNumber) Illegal();
            break;
          default: Illegal();
        }
        break;
      default: Illegal();
    }
    // x BETWEEN 1 AND 5 becomes (x >= 1) AND (x <= 5), and NOT BETWEEN becomes x < 1 OR x > 5.
    // Both comparisons share the left node, and each gets its own plan.
    if (type == ntBetween || type == ntNotBetween) {
      TExpressionNode* low = Operand();
      // This AND is consumed as the bound separator, so Term never sees it as a logical AND.
      if (FCode != bpAnd) Illegal();
      Next();
      if (FCode != lxString && FCode != lxNumber && FCode != bpMinus && FCode != bpPlus) Illegal();
      TExpressionNode* high = Operand();
      if (type == ntBetween)
        return FOwner.NewNode(ntAnd, FOwner.NewNode(ntMoreEqual, Left, low), FOwner.NewNode(ntLessEqual, Left, high));
      return FOwner.NewNode(ntOr, FOwner.NewNode(ntLess, Left, low), FOwner.NewNode(ntMore, Left, high));
    }
    return FOwner.NewNode(type, Left, Operand());
  }

  // A number text becomes an Int64 when it fits and a double otherwise: "12" gives 12, "1.5" gives
  // 1.5, and an integer text too large for Int64 gives a double.
  static Variant NumberValue(const String& Text) {
    Int64 i;
    if (TryStrToInt64(Text, i)) return Variant(i);
    double d;
    if (!TryStrToFloat(Text, d)) Illegal();
    return Variant(d);
  }

  // Record fields are searched first, then computed fields. A hit among computed fields sets
  // FUseCalculatedFields. The name is kept in Value.
  TExpressionNode* FieldNode(const String& Name) {
    TFieldDesc* desc = FData.FindField(Name);
    if (!desc && FOwner.FComputed) {
      desc = FOwner.FComputed->FindComputedField(Name);
      if (desc) FOwner.FUseCalculatedFields = true;
    }
    if (!desc) throw Exception(u"Field " + Name + u" not found");
    TExpressionNode* n = FOwner.NewNode(ntField);
    n->FieldDesc = desc;
    n->Value = Variant(Name);
    return n;
  }

  String StringText() const {
    // Quotes doubled inside the string stand for one.
    String s = FParser.Lexem();
    // The character just before the lexem is its opening quote. Doubled quotes collapse only in
    // quoted text. Tracing 'a''''b': the pair at 1 is cut, the search resumes at 2 and cuts again,
    // so the result is a''b.
    const char16_t q = FParser.CharAt(FParser.LexemPos() - 1);
    if (q == u'\'' || q == u'"') {
      const char16_t pair[2] = {q, q};
      for (std::size_t p = 0; (p = s.find(std::u16string_view(pair, 2), p)) != String::npos; ++p) s.erase(p, 1);
    }
    return s;
  }

  TExpressionNode* Operand() {
    switch (FCode) {
      case lxString: {
        TExpressionNode* n = FOwner.NewNode(ntValue);
        n->Value = Variant(StringText());
        Next();
        return n;
      }
      case lxNumber: {
        TExpressionNode* n = FOwner.NewNode(ntValue);
        n->Value = NumberValue(FParser.Lexem());
        Next();
        return n;
      }
      // A signed number is always a double: -5 gives -5.0, unlike an unsigned 5 or a signed
      // element of an IN list.
      case bpMinus:
      case bpPlus: {
        const bool minus = FCode == bpMinus;
        if (Next() != lxNumber) Illegal();
        double d;
        if (!TryStrToFloat(FParser.Lexem(), d)) Illegal();
        TExpressionNode* n = FOwner.NewNode(ntValue);
        n->Value = Variant(minus ? -d : d);
        Next();
        return n;
      }
      case bpNull: {
        TExpressionNode* n = FOwner.NewNode(ntValue);
        n->Value = Null();
        Next();
        return n;
      }
      case bpTrue:
      case bpFalse: {
        TExpressionNode* n = FOwner.NewNode(ntValue);
        n->Value = Variant(FCode == bpTrue);
        Next();
        return n;
      }
      // Dotted identifiers form one name: a.b.c looks up the field "a.b.c".
      case lxIdent: {
        String name = FParser.Lexem();
        while (Next() == lxSymbol && FParser.Lexem() == u".") {
          if (Next() != lxIdent) Illegal();
          name += u".";
          name += FParser.Lexem();
        }
        return FieldNode(name);
      }
      // Blanks are kept while reading a bracketed name, so [Order Date] names "Order Date". Blank
      // skipping is switched back on before the next token is read.
      case bpLeftSqBracket: {
        String name;
        FParser.FOmitBlank = false;
        for (Next(); FCode != bpRightSqBracket; Next()) {
          if (FCode == lxEnd) Illegal();
          name += FParser.Lexem();
        }
        FParser.FOmitBlank = true;
        Next();
        return FieldNode(name);
      }
      // Each element is a number or a string, optionally signed. A '-' before a number keeps it an
      // integer when it fits, a '+' before a number is dropped, and a sign before a string is
      // joined to the text: -'x' gives "-x".
      case bpLeftBracket: {  // an IN list
        std::vector<Variant> items;
        Next();
        for (;;) {
          String sign;
          if (FCode == bpMinus || FCode == bpPlus) {
            sign = FParser.Lexem();
            Next();
          }
          if (FCode == lxNumber) {
            items.push_back(NumberValue(sign == u"-" ? u"-" + FParser.Lexem() : FParser.Lexem()));
          } else if (FCode == lxString) {
            items.push_back(Variant(sign + StringText()));
          } else {
            Illegal();
          }
          Next();
          if (FCode == lxSymbol && FParser.Lexem() == u",") {
            Next();
            continue;
          }
          if (FCode != bpRightBracket) Illegal();
          Next();
          break;
        }
        TExpressionNode* n = FOwner.NewNode(ntValue);
        n->Value = VarArrayOf(items);
        return n;
      }
      // No node wraps the inner operand. Instead, a flag node is hung on its LeftOperand, which
      // Fold and MakePlans read. The inner operand may be a quoted text or a field.
      case bpLower:
      case bpUpper: {
        const TExpressionType flag = FCode == bpLower ? ntLower : ntUpper;
        if (Next() != bpLeftBracket) Illegal();
        Next();
        if (FCode != lxString && FCode != lxIdent && FCode != bpLeftSqBracket) Illegal();
        TExpressionNode* n = Operand();
        if (FCode != bpRightBracket) Illegal();
        Next();
        n->LeftOperand = FOwner.NewNode(flag);
        return n;
      }
      default: Illegal();
    }
  }

  TFilterExpression& FOwner;
  const TData& FData;
  TBoolParser FParser;
  // The code of the current token, set by Next.
  int FCode = lxEnd;
};

// After parsing, each comparison node in FNodes gets the next plan index in creation order. The
// plans themselves stay empty until MakePlans runs.
TFilterExpression::TFilterExpression(const TData& Data, std::u16string_view Text, TComputedFieldSource* Computed)
    : FData(Data), FComputed(Computed) {
  TFilterParser parser(*this, Data, Text);
  FRoot = parser.Parse();
  int plans = 0;
  for (const auto& n : FNodes)
    if (IsComparison(n->NodeType)) n->Plan = plans++;
  FPlans.resize(static_cast<std::size_t>(plans));
}

TFilterExpression::~TFilterExpression() = default;

// FNodes owns every node; the tree links are raw pointers into it and live as long as the
// expression.
TExpressionNode* TFilterExpression::NewNode(TExpressionType Type, TExpressionNode* Left, TExpressionNode* Right) {
  FNodes.push_back(std::make_unique<TExpressionNode>());
  TExpressionNode* n = FNodes.back().get();
  n->NodeType = Type;
  n->LeftOperand = Left;
  n->RightOperand = Right;
  return n;
}

// ---- evaluation ----

Variant TFilterExpression::OperandValue(const TExpressionNode* Node, const Byte* RecBuf) const {
  // A non-field node yields its parsed constant (text, number, null, Boolean or IN array).
  if (Node->NodeType != ntField) return Node->Value;
  const TFieldDesc& f = *Node->FieldDesc;
  // ComputeFields runs at most once per record, because Eval clears FComputedDone first and later
  // nodes reuse the values.
  if (f.FieldDescKind == fdkCalculated && FComputed) {
    if (!FComputedDone) {
      FComputed->ComputeFields(RecBuf);
      FComputedDone = true;
    }
    return FComputed->ComputedValue(f);
  }
  // A calculated field with no computed-field source is read from the record like any other field.
  return FData.GetFieldAsVariant(f, RecBuf);
}

bool TFilterExpression::Eval(const Byte* RecBuf, bool CaseInsensitive, bool NoPartialCompare) const {
  // Cleared for each record so that computed fields are recomputed for the new buffer.
  FComputedDone = false;
  if (FPlanned) {
    // Bit 1 is CaseInsensitive and bit 2 is NoPartialCompare; EvalPlanned reads bit 2 back from
    // FPlansFor.
    const int options = (CaseInsensitive ? 1 : 0) | (NoPartialCompare ? 2 : 0);
    if (FPlansFor != options) {
      // -1 while building, so a MakePlans that throws leaves the plans unused, because Eval(Node)
      // requires FPlansFor >= 0.
      FPlansFor = -1;
      MakePlans(CaseInsensitive, NoPartialCompare);
      FPlansFor = options;
    }
  }
  return Eval(FRoot, RecBuf, CaseInsensitive, NoPartialCompare);
}

bool TFilterExpression::Eval(const TExpressionNode* Node, const Byte* RecBuf, bool CaseInsensitive,
                             bool NoPartialCompare) const {
  switch (Node->NodeType) {
    case ntAnd:
      // Short-circuit evaluation: when the left side decides, the right side's fields are never
      // read.
      return Eval(Node->LeftOperand, RecBuf, CaseInsensitive, NoPartialCompare) &&
             Eval(Node->RightOperand, RecBuf, CaseInsensitive, NoPartialCompare);
    case ntOr:
      return Eval(Node->LeftOperand, RecBuf, CaseInsensitive, NoPartialCompare) ||
             Eval(Node->RightOperand, RecBuf, CaseInsensitive, NoPartialCompare);
    case ntNot: return !Eval(Node->LeftOperand, RecBuf, CaseInsensitive, NoPartialCompare);
    case ntTrue: return true;
    case ntFalse: return false;
    // After a successful parse, operand nodes only appear under comparisons, never where a
    // condition is evaluated.
    case ntField: case ntValue: case ntLower: case ntUpper: throw Exception(u"Assertion failure");
    default: break;
  }
  // The planned path is taken only when the plans match the current options and this node's plan
  // is not general.
  if (FPlansFor >= 0 && Node->Plan >= 0) {
    const TPlan& plan = FPlans[static_cast<std::size_t>(Node->Plan)];
    if (!plan.General) return EvalPlanned(plan, Node, RecBuf);
  }
  return EvalGeneral(Node, RecBuf, CaseInsensitive, NoPartialCompare);
}

bool TFilterExpression::EvalGeneral(const TExpressionNode* Node, const Byte* RecBuf, bool CaseInsensitive,
                                    bool NoPartialCompare) const {
  const TExpressionNode* ln = Node->LeftOperand;
  const TExpressionNode* rn = Node->RightOperand;
  Variant left = OperandValue(ln, RecBuf);
  Variant right = OperandValue(rn, RecBuf);
  const TFieldDesc* lf = ln->NodeType == ntField ? ln->FieldDesc : nullptr;
  const TFieldDesc* rf = rn->NodeType == ntField ? rn->FieldDesc : nullptr;

  // A date field on one side turns a text on the other side into a date-time before any
  // comparison.
  if (lf && IsDateCode(lf->DataType())) AsDate(right);
  if (rf && IsDateCode(rf->DataType())) AsDate(left);
  // Folding comes after the date conversion, so it only touches values that are still texts.
  Fold(left, ln, CaseInsensitive);
  Fold(right, rn, CaseInsensitive);

  const TExpressionType type = Node->NodeType;
  // Relies on ntMore..ntLessEqual being contiguous. Any null makes an ordering false in both
  // directions.
  if (type >= ntMore && type <= ntLessEqual) {
    if (VarIsNull(left) || VarIsNull(right)) return false;
    const TVariantRelationship r = VarCompareValue(left, right);
    switch (type) {
      case ntMore: return r == vrGreaterThan;
      case ntLess: return r == vrLessThan;
      case ntMoreEqual: return r == vrGreaterThan || r == vrEqual;
      default: return r == vrLessThan || r == vrEqual;
    }
  }

  const bool isLike = type == ntLike || type == ntNotLike;
  const bool isBool = (lf && lf->DataType() == dtBoolean) || (rf && rf->DataType() == dtBoolean);
  auto matches = [&](const Variant& cand) {
    // A null only ever equals a null (an empty text is not null).
    if (VarIsNull(left) || VarIsNull(cand)) return VarIsNull(left) && VarIsNull(cand);
    // Texts match as wildcard patterns unless NoPartialCompare is on without LIKE. A text constant
    // against a non-text field uses patterns too, except under '='. For example, Name = 'Sm*'
    // matches "Smith" when NoPartialCompare is off.
    if ((!NoPartialCompare || isLike) && (VarIsStr(left) || (VarIsStr(cand) && type != ntEqual)))
      return MatchLikePattern(VarToStr(left), VarToStr(cand), NoPartialCompare);
    // Against a Boolean field, both sides are converted to Boolean before comparing.
    if (isBool) return VarAsType(left, varBoolean).VBoolean() == VarAsType(cand, varBoolean).VBoolean();
    return VarCompareValue(left, cand) == vrEqual;
  };
  bool hit = false;
  // An IN list hits on its first matching element; the rest are not tried.
  if (VarIsArray(right)) {
    const int low = VarArrayLowBound(right, 1);
    for (int i = 0, c = VarArrayLength(right); i < c && !hit; ++i) hit = matches(VarArrayGet(right, low + i));
  } else {
    hit = matches(right);
  }
  // Negation comes after matching, so x <> NULL is true for every non-null x.
  const bool negate = type == ntNoEqual || type == ntNotLike || type == ntNotIn;
  return negate ? !hit : hit;
}

// True only when plans are current and every comparison has a planned form; with no comparisons at
// all, current plans are enough.
bool TFilterExpression::AllPlanned() const {
  if (FPlansFor < 0) return false;
  for (const TPlan& plan : FPlans)
    if (plan.General) return false;
  return true;
}

// Each `continue` before `plan.General = false` leaves that comparison on the general way. Only a
// field compared with constants, of a type handled below, gets a plan.
void TFilterExpression::MakePlans(bool CaseInsensitive, bool NoPartialCompare) const {
  for (const auto& node : FNodes) {
    if (node->Plan < 0) continue;
    TPlan& plan = FPlans[static_cast<std::size_t>(node->Plan)];
    // The reset keeps candidates made for the previous option pair from surviving.
    plan = TPlan{};
    const TExpressionNode* ln = node->LeftOperand;
    const TExpressionNode* rn = node->RightOperand;
    // A field of a plain kind on the left, constants on the right.
    if (ln->NodeType != ntField || rn->NodeType != ntValue) continue;
    const TFieldDesc& f = *ln->FieldDesc;
    plan.Desc = &f;
    plan.Computed = f.FieldDescKind == fdkCalculated;
    if (plan.Computed && !FComputed) continue;
    switch (f.DataType()) {
      case dtInt8: case dtInt16: case dtInt32: case dtInt64: case dtUInt8: case dtUInt16: case dtUInt32:
        plan.Field = pfInteger;
        break;
      // A computed currency field's value is a currency, which orders by decimals, not as a float.
      case dtCurrency: if (plan.Computed) continue; [[fallthrough]];
      case dtSingle: case dtFloat: plan.Field = pfFloat; break;
      // A computed BCD value stays general, and a stored one is read as its scaled Int64.
      case dtBCD: if (plan.Computed) continue; plan.Field = pfScaled; break;
      case dtDate: case dtTime: case dtDateTime: plan.Field = pfDate; break;
      case dtBoolean: plan.Field = pfBoolean; break;
      case dtString: case dtWideString: plan.Field = pfText; break;
      // Extended strings and memos of a computed field stay general.
      case dtExtString: case dtExtWideString: case dtMemo: case dtWideMemo:
        if (plan.Computed) continue;
        plan.Field = pfText;
        break;
      default: continue;
    }
    // Only a text field can be planned under LOWER( ) / UPPER( ); its case is applied when the
    // text is read.
    if (ln->LeftOperand) {
      // LOWER( ) / UPPER( ) make any other value a text: through dynamic values.
      if (plan.Field != pfText) continue;
      plan.Case = ln->LeftOperand->NodeType;
    }
    plan.CaseInsensitive = CaseInsensitive;
    const TExpressionType type = node->NodeType;
    const bool ordering = type >= ntMore && type <= ntLessEqual;
    const bool isLike = type == ntLike || type == ntNotLike;
    // The conversions the general way makes for every record, made once; a value they fail on is
    // left to the general way, which fails as it always did (and only when the node is reached).
    try {
      // The node's constant is copied so that the conversions never change the parsed tree.
      Variant right = rn->Value;
      if (plan.Field == pfDate) AsDate(right);
      Fold(right, rn, CaseInsensitive);
      std::vector<Variant> values;
      if (VarIsArray(right)) {
        // An ordering against an IN list stays general.
        if (ordering) continue;
        const int low = VarArrayLowBound(right, 1);
        for (int i = 0, c = VarArrayLength(right); i < c; ++i) values.push_back(VarArrayGet(right, low + i));
      } else {
        values.push_back(right);
      }
      bool general = false;
      for (const Variant& v : values) {
        TCandidate c;
        // An empty variant stays general.
        if (VarIsEmpty(v)) {
          general = true;
          break;
        }
        // A null constant becomes a ctNull candidate, which matches only a null field.
        if (VarIsNull(v)) {
          plan.Candidates.push_back(std::move(c));
          continue;
        }
        const bool isStr = VarIsStr(v);
        auto number = [&] {
          switch (VarType(v)) {
            case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
            case varInt64:
              c.Test = TCandidate::ctInteger;
              c.I = VarAsType(v, varInt64).VInt64();
              c.D = static_cast<double>(c.I);
              return true;
            case varSingle: case varDouble: case varDate:
              c.Test = TCandidate::ctFloat;
              c.D = VarAsType(v, varDouble).VDouble();
              return true;
            default: return false;
          }
        };
        switch (plan.Field) {
          case pfText:
            // A text is tested as a pattern exactly where the general way would call
            // MatchLikePattern. Otherwise it is an ordered text, and a non-text constant then
            // stays general. The text is already folded.
            if (!ordering && (!NoPartialCompare || isLike)) {
              c.Test = TCandidate::ctLike;
            } else {
              if (!isStr) general = true;
              c.Test = TCandidate::ctText;
            }
            c.Text = VarToStr(v);
            break;
          case pfBoolean:
            // Orderings, and text constants the general way would match as patterns, stay general
            // for a Boolean field.
            if (ordering || (isStr && type != ntEqual && (!NoPartialCompare || isLike))) general = true;
            else {
              c.Test = TCandidate::ctBoolean;
              c.B = VarAsType(v, varBoolean).VBoolean();
            }
            break;
          case pfScaled:
            // A BCD field needs a numeric constant that ScaledBounds can bracket.
            if (isStr || !number() || !ScaledBounds(v, c.Below, c.Above)) general = true;
            else c.Test = TCandidate::ctScaled;
            break;
          default:
            // Integer, float and date fields need a numeric constant. A date text has already
            // become a date by now, which counts as a ctFloat.
            if (isStr || !number()) general = true;
            break;
        }
        if (general) break;
        plan.Candidates.push_back(std::move(c));
      }
      // A single unplannable element keeps the whole node general.
      if (general) {
        plan.Candidates.clear();
        continue;
      }
    } catch (const Exception&) {
      plan.Candidates.clear();
      continue;
    }
    // Reached only when every candidate was converted.
    plan.General = false;
  }
}

// Fills FText. A false result means no value could be read, and the caller treats it as null.
bool TFilterExpression::ReadText(const TPlan& Plan, const Byte* Slot) const {
  // As the field's dynamic value reads it: up to the terminator or the field's length, trimmed when
  // the record set trims, 8-bit texts decoded by the system code page; a memo whole.
  const TFieldDesc& f = *Plan.Desc;
  const Byte* slot = Slot;
  // Only stored fields are trimmed, by the fixed or variable setting that matches the field.
  const bool trim = !Plan.Computed && (f.Fixed ? FData.TrimFixedChar : FData.TrimVarChar);
  if (Plan.Computed) {
    // The native value: zero-terminated in a buffer of the field's size.
    const std::size_t room = FComputedData.size();
    if (f.DataType() == dtString) {
      const char* s = reinterpret_cast<const char*>(slot);
      // One byte is left for the terminator; an empty buffer gives an empty text.
      sys::AnsiToUtf16(std::string_view(s, ::strnlen(s, room ? room - 1 : 0)), FText);
    } else {
      FText.clear();
      // Little-endian UTF-16 pairs are read up to a zero character or the end of the buffer.
      for (std::size_t k = 0; 2 * k + 1 < room; ++k) {
        const char16_t c = static_cast<char16_t>(slot[2 * k] | (slot[2 * k + 1] << 8));
        if (!c) break;
        FText.push_back(c);
      }
    }
  } else if (f.IsBlob()) {
    if (!ReadMemoText(f, slot)) return false;
  } else if (f.DataType() == dtString || f.DataType() == dtExtString) {
    const char* s = f.DataType() == dtString ? reinterpret_cast<const char*>(slot)
                                             : reinterpret_cast<const char*>(FData.StringHeap().Data(LoadSlot<std::uint32_t>(slot)));
    // dtString is bounded by Size and extended strings by Length.
    std::size_t n = s ? ::strnlen(s, f.DataType() == dtString ? static_cast<std::size_t>(f.Size) : f.Length) : 0;
    if (trim)
      while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= 32) --n;
    sys::AnsiToUtf16(std::string_view(s ? s : "", n), FText);
  } else {
    FText.clear();
    const Byte* p = f.DataType() == dtWideString ? slot : FData.StringHeap().Data(LoadSlot<std::uint32_t>(slot));
    if (p)
      for (std::size_t k = 0;; ++k) {
        const char16_t c = static_cast<char16_t>(p[2 * k] | (p[2 * k + 1] << 8));
        // dtWideString stops after Length characters; an extended wide string stops only at its
        // terminator.
        if (!c || (f.DataType() == dtWideString && k >= f.Length)) break;
        FText.push_back(c);
      }
    if (trim)
      while (!FText.empty() && FText.back() <= 32) FText.pop_back();
  }
  // Upper-casing comes first and LOWER / UPPER second, in the same order as Fold.
  if (Plan.CaseInsensitive) sys::UpperCaseInPlace(FText.data(), FText.size());
  if (Plan.Case == ntLower) sys::LowerCaseInPlace(FText.data(), FText.size());
  else if (Plan.Case == ntUpper) sys::UpperCaseInPlace(FText.data(), FText.size());
  return true;
}

bool TFilterExpression::ReadMemoText(const TFieldDesc& Field, const Byte* Slot) const {
  // A memo reads as its whole content: 8-bit bytes decoded by the system code page, or UTF-16LE. Small
  // content is read from its packed bytes (asking for the object would make one for every row); a
  // plain object from its pieces; anything else (compressed, or held in the other text form) as the
  // object gives it.
  const std::uint32_t h = LoadSlot<std::uint32_t>(Slot);
  // A zero handle means no content, which reads as null.
  if (!h) return false;
  const TSharedObjectTable& objects = FData.Objects();
  const bool wide = Field.DataType() == dtWideMemo;
  auto decode = [&](const Byte* p, std::size_t n) {
    if (wide) {
      FText.clear();
      // An odd trailing byte is ignored.
      for (std::size_t k = 0; 2 * k + 1 < n; ++k) FText.push_back(static_cast<char16_t>(p[2 * k] | (p[2 * k + 1] << 8)));
    } else {
      sys::AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(p), n), FText);
    }
  };
  // Packed bytes are used only when their encoding matches the field's.
  if (objects.IsPacked(h) && objects.PackedUnicode(h) == wide) {
    decode(objects.PackedData(h), objects.PackedSize(h));
    return true;
  }
  auto* blob = static_cast<TBlob*>(objects.Get(h));
  if (!blob) return false;
  const auto& pieces = blob->Data().Pieces();
  // One uncompressed piece in the field's encoding is decoded directly; every other case converts
  // through the blob.
  if (blob->IsUnicode() == wide && !static_cast<const TCompressedBlob*>(blob)->Compressed() && pieces.size() == 1) {
    decode(pieces.front().data(), pieces.front().size());
    return true;
  }
  if (wide) FText = blob->AsWideString();
  else sys::AnsiToUtf16(blob->AsAnsiString(), FText);
  return true;
}

bool TFilterExpression::EvalPlanned(const TPlan& Plan, const TExpressionNode* Node, const Byte* RecBuf) const {
  const TFieldDesc& f = *Node->LeftOperand->FieldDesc;
  const TExpressionType type = Node->NodeType;
  bool leftNull;
  const Byte* slot;
  if (Plan.Computed) {
    if (!FComputedDone) {
      FComputed->ComputeFields(RecBuf);
      FComputedDone = true;
    }
    // A false result from ComputedData means the computed value is null; a true one leaves its
    // bytes in FComputedData.
    leftNull = !FComputed->ComputedData(f, FComputedData);
    slot = FComputedData.data();
  } else {
    leftNull = FData.GetNull(f, RecBuf);
    // A stored field's bytes start at its offset inside the record buffer.
    slot = RecBuf + f.Offset;
  }
  // The field's value: a number (integers exactly), a Boolean, or a text read into FText once.
  Int64 i = 0;
  double d = 0;
  bool b = false;
  if (!leftNull) {
    switch (Plan.Field) {
      case pfInteger:
        // Integers of every width and sign are widened to Int64, with a double copy for float
        // candidates.
        i = IntegerSlotValue(f.DataType(), slot);
        d = static_cast<double>(i);
        break;
      case pfFloat: d = f.DataType() == dtSingle ? static_cast<double>(LoadSlot<float>(slot)) : LoadSlot<double>(slot); break;
      case pfScaled: i = LoadSlot<Int64>(slot); break;
      case pfDate: d = LoadSlot<double>(slot); break;
      // A Boolean is stored as a Word; any nonzero value is true.
      case pfBoolean: b = LoadSlot<Word>(slot) != 0; break;
      // An unreadable text counts as null.
      case pfText: leftNull = !ReadText(Plan, slot); break;
    }
  }
  auto compare = [&](const TCandidate& c) {
    if (Plan.Field == pfText) return CompareTexts(FText, c.Text);
    // ctScaled with Below 15000 and Above 15001: 14999 gives -1, 15000 gives 0 and 15001 gives 1.
    if (c.Test == TCandidate::ctScaled) return i < c.Below ? -1 : (i < c.Above ? 0 : 1);
    // An integer field against an integer constant compares exactly, with no rounding through
    // double; all other pairs compare as doubles.
    if (Plan.Field == pfInteger && c.Test == TCandidate::ctInteger) return i < c.I ? -1 : (i > c.I ? 1 : 0);
    return CompareNumbers(d, c.D);
  };
  if (type >= ntMore && type <= ntLessEqual) {
    // An ordering has exactly one candidate, since MakePlans keeps IN lists out of orderings.
    const TCandidate& c = Plan.Candidates.front();
    // A null on either side makes every ordering false, as in the general way.
    if (leftNull || c.Test == TCandidate::ctNull) return false;
    const int r = compare(c);
    // 2 means NaN on one side, and every ordering is then false.
    if (r == 2) return false;
    switch (type) {
      case ntMore: return r > 0;
      case ntLess: return r < 0;
      case ntMoreEqual: return r >= 0;
      default: return r <= 0;
    }
  }
  bool hit = false;
  for (const TCandidate& c : Plan.Candidates) {
    // A null matches only a null, on either side.
    if (leftNull || c.Test == TCandidate::ctNull) hit = leftNull && c.Test == TCandidate::ctNull;
    else if (c.Test == TCandidate::ctLike) hit = MatchLikePattern(FText, c.Text, (FPlansFor & 2) != 0);
    else if (c.Test == TCandidate::ctBoolean) hit = b == c.B;
    else hit = compare(c) == 0;
    if (hit) break;
  }
  const bool negate = type == ntNoEqual || type == ntNotLike || type == ntNotIn;
  return negate ? !hit : hit;
}

// ---- the record set's filter ----

void TMemData::SetFilterText(const String& Value) {
  // Handing the same blank text again (every open does) costs no walk over the rows.
  if (Value == FFilterText && !FFilter && Trim(Value).empty()) return;
  // If the parse below throws, FFilterText already holds the new text and FFilter stays empty, so
  // every row passes.
  FFilterText = Value;
  FFilter.reset();
  // The cached results are reset before the new expression exists, so no row keeps a result from
  // the old filter.
  FilterUpdated();
  // A blank text means no filter at all.
  if (Trim(Value).empty()) return;
  FFilter = std::make_shared<TFilterExpression>(*this, Value, ComputedFields);
}

bool TMemData::ItemPassesFilter(TItemHeader* Item) {
  if (!FFilter) return true;
  // Each row's result is computed once and cached on the item until FilterUpdated clears it.
  if (Item->FilterResult == fsNotChecked)
    Item->FilterResult = FFilter->Eval(Item->Record(), FilterCaseInsensitive, FilterNoPartialCompare) ? fsNotOmitted
                                                                                                      : fsOmitted;
  return Item->FilterResult == fsNotOmitted;
}

void TMemData::FilterUpdated() {
  // Marks every row unchecked, so the next ItemPassesFilter evaluates it again.
  for (TItemHeader* it = FFirst; it; it = it->Next) it->FilterResult = fsNotChecked;
}

}  // namespace vt
