#include "engines/mdb/query/MdbExprTypeCheck.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engines/mdb/query/MdbExprSubQuery.h"
#include "engines/mdb/query/MdbExpression.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "platform/rtl/SysUtils.h"

namespace mdbsql {

namespace {

// What the pass knows of a node.
struct TStaticType {
  // The node's type (GetDataType) follows from the statement and its tables alone: nothing beneath it
  // takes its type from a run (a parameter, a variable, a stored function's call, a column not known
  // here). Only such a node is asked for its type.
  bool Settled = false;
  // The type of every value but NULL the node yields, as a comparison meets it; aftUnknown where no
  // one type is known (a NULL literal, a value whose type its row decides).
  TMdbAdvancedFieldType Value = aftUnknown;
};

TStaticType Settled(TMdbAdvancedFieldType Value) { return {true, Value}; }

TMdbBaseFieldType Base(TMdbAdvancedFieldType T) { return AdvancedToBaseFieldType(T); }
bool IsByteString(TMdbAdvancedFieldType T) { return IsByteStringBaseType(Base(T)); }
bool IsText(TMdbAdvancedFieldType T) { return IsStringBaseType(Base(T)); }

// A value type reported by a function of its operand: a byte string there is no value it passes on as
// it is (CEILING or DATEADD of a BLOB is a NULL, ABS of it fails), nothing the pass may refuse by.
TMdbAdvancedFieldType Computed(TMdbAdvancedFieldType T) { return IsByteString(T) ? aftUnknown : T; }

// LIKE finds text in the common type of its value and its pattern, or nowhere (30120).
void CheckLikeOperands(TMdbAdvancedFieldType Text, TMdbAdvancedFieldType Pattern) {
  if (Text == aftUnknown || Pattern == aftUnknown) return;
  if (!IsStringBaseType(CommonBaseFieldType(Base(Text), Base(Pattern))))
    throw EMdbException(EExprNotStringArgument, {String(u"LIKE")});
}

// MIN, MAX and GROUP_CONCAT order their argument's values, which a byte string does not have: over one
// row or none they would answer, over two they would fail as the values met.
void CheckOrderableArgument(const TMdbExprNodeAggregated& Aggregate, TMdbAdvancedFieldType Argument) {
  if (Aggregate.Operator != doMIN && Aggregate.Operator != doMAX && Aggregate.Operator != doGROUP_CONCAT) return;
  if (!IsByteString(Argument) || Aggregate.Children.empty()) return;
  // A column by its name, any other argument as the aggregate over it.
  const auto* F = dynamic_cast<const TMdbExprNodeField*>(Aggregate.Children[0].get());
  const String Name = F != nullptr ? F->FFieldName : AnsiToString(OperatorToText(Aggregate.Operator)) + u"(...)";
  throw EMdbException(EMdbColumnHasNoOrder, {Name, AnsiToString(AdvancedFieldTypeName(Argument))});
}

class TTypePass {
 public:
  explicit TTypePass(const TMdbColumnTypes& Columns) : FColumns(Columns) {}
  ~TTypePass() {
    for (auto It = FLent.rbegin(); It != FLent.rend(); ++It) {
      It->Field->FFieldType = It->Type;
      It->Field->FBaseFieldType = It->Base;
      It->Field->FFieldSize = It->Size;
    }
  }
  TTypePass(const TTypePass&) = delete;
  TTypePass& operator=(const TTypePass&) = delete;

  TStaticType Visit(TMdbExprNode* N);

 private:
  TStaticType Field(TMdbExprNodeField& F);
  static TStaticType Aggregate(TMdbExprNodeAggregated& A, const std::vector<TStaticType>& C, bool AllSettled);
  static TStaticType Arithmetic(TMdbExprNodeArithmetic& A, const std::vector<TStaticType>& C, bool AllSettled);

  static void Compare(const TStaticType& Left, const TStaticType& Right) { CheckComparable(Left.Value, Right.Value); }

  const TMdbColumnTypes& FColumns;
  struct TLent {
    TMdbExprNodeField* Field;
    TMdbAdvancedFieldType Type;
    TMdbBaseFieldType Base;
    std::int32_t Size;
  };
  std::vector<TLent> FLent;
};

TStaticType TTypePass::Field(TMdbExprNodeField& F) {
  if (F.FFieldNo >= 0) {
    // A column its operator computes holds its expression's values, whatever type the column was given
    // (ISNULL's column is of the common type, its values of the first operand's).
    if (F.LComputed != nullptr) return {true, Visit(F.LComputed->Root()).Value};
    return Settled(F.FFieldType);
  }
  // A word that may also call a stored function is a column only once bound.
  if (F.FBareCall || !FColumns) return {};
  const TMdbColumnType C = FColumns(F);
  if (C.Type == aftUnknown) return {};
  FLent.push_back({&F, F.FFieldType, F.FBaseFieldType, F.FFieldSize});
  F.FFieldType = C.Type;
  F.FBaseFieldType = AdvancedToBaseFieldType(C.Type);
  F.FFieldSize = C.Size;
  return Settled(C.Type);
}

TStaticType TTypePass::Aggregate(TMdbExprNodeAggregated& A, const std::vector<TStaticType>& C, bool AllSettled) {
  const TStaticType Argument = C.empty() ? TStaticType{} : C[0];
  // By the type the argument reports, as the result column takes it.
  if (Argument.Settled) CheckOrderableArgument(A, A.Children[0]->GetDataType());
  // SUM and AVG add numbers: values of another type (a text, a BOOLEAN, a date) take no part in any row.
  if ((A.Operator == doSUM || A.Operator == doAVG) && Argument.Value != aftUnknown && !IsNumericBaseType(Base(Argument.Value)))
    throw EMdbException(A.Operator == doSUM ? EExprNotNumericArgument30132 : EExprNotNumericArgument30133,
                        {String(A.Operator == doSUM ? u"SUM" : u"AVG")});
  switch (A.Operator) {
    case doCOUNT:
    case doCOUNTALL: return Settled(aftInteger);
    case doAVG:
    case doSTDDEV: break;
    // The smallest or largest value itself.
    case doMIN:
    case doMAX: return Argument;
    case doSUM:
      // Numbers add up in the type reported.
      if (!AllSettled) return {};
      return {true, IsNumericBaseType(Base(Argument.Value)) ? A.GetDataType() : aftUnknown};
    default: return AllSettled ? Settled(A.GetDataType()) : TStaticType{};
  }
  // AVG and STDDEV.
  return Settled(aftDouble);
}

// The value operation an arithmetic node runs, where its operands' types can decide a refusal.
std::optional<TMdbValueOp> ValueOpOf(TMdbDataOperator Operator, std::size_t Operands) {
  switch (Operator) {
    case doADD: return TMdbValueOp::Add;
    case doSUB: return Operands == 1 ? TMdbValueOp::Negate : TMdbValueOp::Sub;
    case doMUL: return TMdbValueOp::Mul;
    case doDIV: return TMdbValueOp::Div;
    case doBitwiseAND: return TMdbValueOp::And;
    case doBitwiseOR: return TMdbValueOp::Or;
    case doXOR: return TMdbValueOp::Xor;
    case doSHL: return TMdbValueOp::Shl;
    case doSHR: return TMdbValueOp::Shr;
    case doBitwiseNOT: return TMdbValueOp::Not;
    case doABS: return TMdbValueOp::Abs;
    case doSIGN: return TMdbValueOp::Sign;
    case doEXP: return TMdbValueOp::Exp;
    case doLOG: return TMdbValueOp::Log;
    case doLOG10: return TMdbValueOp::Log10;
    case doCOS: return TMdbValueOp::Cos;
    case doSIN: return TMdbValueOp::Sin;
    case doACOS: return TMdbValueOp::Acos;
    case doASIN: return TMdbValueOp::Asin;
    case doATAN: return TMdbValueOp::Atan;
    case doATAN2: return TMdbValueOp::Atan2;
    case doCOT: return TMdbValueOp::Cot;
    case doTAN: return TMdbValueOp::Tan;
    case doSQRT: return TMdbValueOp::Sqrt;
    case doDEGREES: return TMdbValueOp::Degrees;
    case doRADIANS: return TMdbValueOp::Radians;
    default: return std::nullopt;
  }
}

bool IsOperator(TMdbValueOp Op) { return Op <= TMdbValueOp::Shr; }

TStaticType TTypePass::Arithmetic(TMdbExprNodeArithmetic& A, const std::vector<TStaticType>& C, bool AllSettled) {
  // What the values' own operation refuses whatever the values are, it refuses by the types here: two
  // operands with no common type to compute in (a DATE and a MONEY), naming them, a type its operation
  // takes no value of (text subtracted, a date negated, the ABS of a BOOLEAN) as the value would.
  const std::optional<TMdbValueOp> Op = ValueOpOf(A.Operator, C.size());
  if (Op && !C.empty() && C[0].Value != aftUnknown) {
    if (!IsOperator(*Op) || C.size() == 1) {
      RefuseOperandTypes(*Op, Base(C[0].Value));
    } else {
      TMdbAdvancedFieldType Left = C[0].Value;
      for (std::size_t i = 1; i < C.size() && C[i].Value != aftUnknown; ++i) {
        const auto NoCommonType = [&] {
          return EMdbException(EExprNoCommonType, {AdvancedFieldTypeName(Left), AdvancedFieldTypeName(C[i].Value),
                                                   AnsiToString(OperatorToText(A.Operator))});
        };
        // "+" over text joins its operands as texts into the left one's type, as their values decide;
        // an operand no value of which reads as text (a BYTES) joins none.
        if (*Op == TMdbValueOp::Add && (IsText(Left) || IsText(C[i].Value))) {
          if (!CanConvertData(Base(Left), bftVarchar) || !CanConvertData(Base(C[i].Value), bftVarchar)) throw NoCommonType();
          break;
        }
        const bool Shift = *Op == TMdbValueOp::Shl || *Op == TMdbValueOp::Shr;
        if (!Shift && CommonBaseFieldType(Base(Left), Base(C[i].Value)) == bftUnknown) throw NoCommonType();
        RefuseOperandTypes(*Op, Base(Left), Base(C[i].Value));
        Left = CommonAdvancedFieldType(Left, C[i].Value);
      }
    }
  }
  // "+", "-", "*" and "/" compute in their operands' common type, and a day difference in an integer,
  // as reported. "+" over text joins it into the left operand's type, and the other functions write
  // their results into their operand's value: there the row decides.
  bool Plain = A.Operator == doADD || A.Operator == doSUB || A.Operator == doMUL || A.Operator == doDIV;
  for (const TStaticType& X : C) Plain = Plain && X.Value != aftUnknown && !IsText(X.Value);
  if (!AllSettled) return {};
  return {true, Plain ? Computed(A.GetDataType()) : aftUnknown};
}

TStaticType TTypePass::Visit(TMdbExprNode* N) {
  if (N == nullptr) return {};
  if (auto* F = dynamic_cast<TMdbExprNodeField*>(N)) return Field(*F);
  if (auto* O = dynamic_cast<TMdbExprNodeOuterValue*>(N)) {
    const TMdbAdvancedFieldType T = O->GetDataType();
    return T == aftUnknown ? TStaticType{} : Settled(T);
  }
  if (auto* K = dynamic_cast<TMdbExprNodeConst*>(N)) {
    // A parameter's type is its bound value's (a NULL has none): a kept statement meets the pass again
    // at a run whose parameters are of other types (TMdbLocalSQLProcessor::UpdateParams).
    if (K->FIsParameter) {
      const TMdbAdvancedFieldType T = K->Value.IsNull() ? aftUnknown : BaseToAdvancedFieldType(K->Value.DataType());
      return T == aftUnknown ? TStaticType{} : Settled(T);
    }
    return Settled(BaseToAdvancedFieldType(K->Value.DataType()));
  }

  // The operands first: their refusals come first, as their values are read first.
  std::vector<TStaticType> C;
  C.reserve(N->Children.size());
  for (auto& Child : N->Children) C.push_back(Visit(Child.get()));
  const auto Of = [&](const TMdbExprNode* Child) -> TStaticType {
    for (std::size_t i = 0; i < N->Children.size(); ++i)
      if (N->Children[i].get() == Child) return C[i];
    return {};
  };
  // A type is asked of a node only where every operand it reads has a settled one.
  const bool AllSettled = std::all_of(C.begin(), C.end(), [](const TStaticType& T) { return T.Settled; });

  // The comparisons, each naming its two sides in the order its refusal does when the values meet.
  if (auto* Cmp = dynamic_cast<TMdbExprNodeComparison*>(N)) {
    if (Cmp->Operator != doISNULL && Cmp->Operator != doISNOTNULL && Cmp->FNode1 != nullptr && Cmp->FNode2 != nullptr)
      Compare(Of(Cmp->FNode1), Of(Cmp->FNode2));
    return Settled(aftBoolean);
  }
  if (auto* B = dynamic_cast<TMdbExprNodeBoolean*>(N)) {
    switch (B->Operator) {
      case doIN:
      case doNOTIN:
        for (std::size_t i = 1; i < C.size(); ++i) Compare(C[i], C[0]);
        break;
      case doBETWEEN:
      case doNOTBETWEEN:
        for (std::size_t i = 1; i < C.size(); ++i) Compare(C[0], C[i]);
        break;
      case doLIKE:
      case doNOTLIKE:
        if (C.size() >= 2) CheckLikeOperands(C[0].Value, C[1].Value);
        break;
      default: break;
    }
    // "||" reads as a concatenation once an operand is text.
    if (B->Operator != doOR) return Settled(aftBoolean);
    return AllSettled ? Settled(B->GetDataType()) : TStaticType{};
  }
  if (auto* Q = dynamic_cast<TMdbExprNodeSubQuery*>(N)) {
    // Unplanned, its columns are not known (and asking would plan it outside its enclosing query).
    if (!Q->Prepared()) return {};
    if (Q->Operator == doSubQuery) return AllSettled ? Settled(Q->GetDataType()) : TStaticType{};
    if (Q->SourceNode() != nullptr && Q->Operator != doSubQueryEXISTS) Compare(Of(Q->SourceNode()), Settled(Q->ComparedType()));
    return Settled(aftBoolean);
  }
  if (auto* Case = dynamic_cast<TMdbExprNodeCase*>(N); Case != nullptr && Case->FSimpleForm)
    for (std::size_t i = 1; i < C.size() && i < 2 * static_cast<std::size_t>(std::max(Case->FNumWhen, 0)); i += 2)
      Compare(C[0], C[i]);
  if (auto* R = dynamic_cast<TMdbExprNodeVarcharResultFunction*>(N)) {
    // Its type is that of its results alone (a CASE's conditions take no part); working it out refuses
    // results of two types with no common type. Every value is cast to it.
    for (std::size_t i = 0; i < C.size(); ++i)
      if (!R->IsNonResultChild(static_cast<std::int32_t>(i)) && !C[i].Settled) return {};
    return Settled(R->GetDataType());
  }
  if (dynamic_cast<TMdbExprNodeNullIfFunction*>(N) != nullptr) {
    if (C.size() == 2) Compare(C[0], C[1]);
    return C.empty() ? TStaticType{} : C[0];
  }
  if (dynamic_cast<TMdbExprNodeIsNullFunction*>(N) != nullptr) {
    if (C.size() != 2) return Settled(aftBoolean);
    if (!AllSettled) return {};
    // Refuses two types with no common type.
    static_cast<void>(N->GetDataType());
    // x, or y cast to x's type: values of x's type where x's values are, y's own after a NULL literal.
    const TMdbAdvancedFieldType First = N->Child(0)->GetDataType();
    if (First == aftUnknown) return C[1];
    return {true, C[0].Value == First ? First : aftUnknown};
  }
  if (auto* A = dynamic_cast<TMdbExprNodeAggregated*>(N)) return Aggregate(*A, C, AllSettled);
  if (auto* A = dynamic_cast<TMdbExprNodeArithmetic*>(N)) return Arithmetic(*A, C, AllSettled);
  if (auto* Cast = dynamic_cast<TMdbExprNodeCast*>(N)) return Settled(Cast->FCastType);
  if (dynamic_cast<TMdbExprNodeBLOBFunction*>(N) != nullptr) return Settled(aftBlob);
  if (auto* S = dynamic_cast<TMdbExprNodeStringFunction*>(N)) {
    if (S->Operator == doLENGTH || S->Operator == doPOS || S->Operator == doASCII) return Settled(aftInteger);
    // Text, of the width its operands decide.
    return AllSettled ? Settled(S->GetDataType()) : TStaticType{false, aftString};
  }
  if (auto* D = dynamic_cast<TMdbExprNodeDateFunction*>(N)) {
    // CURRENT_DATE and CURRENT_TIME hold a date or a time alone, reported as date-times.
    if (D->Operator == doCURRENT_DATE) return Settled(aftDate);
    if (D->Operator == doCURRENT_TIME) return Settled(aftTime);
    return Settled(D->GetDataType());
  }
  if (auto* D = dynamic_cast<TMdbExprNodeDateArithmetic*>(N)) {
    if (D->FDiff) return Settled(aftLargeint);
    // DATEADD keeps its date operand's type.
    if (C.size() != 2) return {};
    return {C[1].Settled, Computed(C[1].Value)};
  }
  if (auto* S = dynamic_cast<TMdbExprNodeSystem*>(N)) return Settled(S->GetDataType());
  // Variables (their type is their value's, run by run), stored functions' calls and anything else.
  return {};
}

}  // namespace

void CheckComparable(TMdbAdvancedFieldType Left, TMdbAdvancedFieldType Right) {
  if (Left == aftUnknown || Right == aftUnknown) return;
  // As the values' comparison decides: no common type (a byte string has none, even with its own kind).
  if (CommonBaseFieldType(Base(Left), Base(Right)) != bftUnknown) return;
  throw EMdbException(EMdbIncompatibleCompare, {BaseFieldTypeNameW(Base(Left)), BaseFieldTypeNameW(Base(Right))});
}

void CheckExpressionTypes(TMdbExprNode* Root, const TMdbColumnTypes& Columns) {
  if (Root == nullptr) return;
  TTypePass Pass(Columns);
  Pass.Visit(Root);
}

}  // namespace mdbsql
