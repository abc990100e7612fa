#include "engines/mdb/query/MdbExprTypeCheck.h"

#include <algorithm>
#include <vector>

#include "engines/mdb/query/MdbExprSubQuery.h"
#include "engines/mdb/query/MdbExpression.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbFieldDefs.h"
#include "platform/rtl/SysUtils.h"

namespace mdbsql {

namespace {

// What the pass knows of a node.
struct TStaticType {
  // The node's type (GetDataType) follows from the statement and its tables alone: nothing beneath it
  // takes its type from a run (a variable, a stored function's call, a column not known here). Only
  // such a node is asked for its type.
  bool Settled = false;
  // The type of every value but NULL the node yields, as an operator, a function, a comparison or a
  // column's writer meets it; aftUnknown where no one type is known (a NULL, a value whose type its
  // row decides).
  TMdbAdvancedFieldType Value = aftUnknown;
};

TStaticType Settled(TMdbAdvancedFieldType Value) { return {true, Value}; }

TMdbBaseFieldType Base(TMdbAdvancedFieldType T) { return AdvancedToBaseFieldType(T); }
TMdbBaseFieldType Base(const TStaticType& T) { return Base(T.Value); }

bool IsByteString(TMdbAdvancedFieldType T) { return IsByteStringBaseType(Base(T)); }


// An operand its node reads in type As (an accessor, a cast): refused as the read refuses it (30052)
// where no value of its type converts.
void Reads(const TStaticType& Operand, TMdbBaseFieldType As) {
  const TMdbBaseFieldType T = Base(Operand);
  if (T != bftUnknown && !CanReadAs(T, As)) RefuseReading(T, As);
}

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
  static TStaticType StringFunction(TMdbExprNodeStringFunction& S, const std::vector<TStaticType>& C, bool AllSettled);
  static TStaticType DateFunction(TMdbExprNodeDateFunction& D, const std::vector<TStaticType>& C);
  static TStaticType DateArithmetic(TMdbExprNodeDateArithmetic& D, const std::vector<TStaticType>& C);
  static TStaticType Boolean(TMdbExprNodeBoolean& B, const std::vector<TStaticType>& C, bool AllSettled);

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
  if ((A.Operator == doSUM || A.Operator == doAVG) && Argument.Value != aftUnknown && !IsNumericBaseType(Base(Argument)))
    throw EMdbException(A.Operator == doSUM ? EExprNotNumericArgument30132 : EExprNotNumericArgument30133,
                        {String(A.Operator == doSUM ? u"SUM" : u"AVG")});
  switch (A.Operator) {
    case doCOUNT:
    case doCOUNTALL: return Settled(aftInteger);
    // Its values are read as numbers, its separator as text.
    case doSTDDEV: Reads(Argument, bftDouble); break;
    case doGROUP_CONCAT:
      if (C.size() > 1) Reads(C[1], bftWideVarchar);
      return AllSettled ? Settled(A.GetDataType()) : TStaticType{};
    case doAVG: break;
    // The smallest or largest value itself.
    case doMIN:
    case doMAX: return Argument;
    case doSUM:
      // Numbers add up in the type reported.
      if (!AllSettled) return {};
      return {true, IsNumericBaseType(Base(Argument)) ? A.GetDataType() : aftUnknown};
    default: return AllSettled ? Settled(A.GetDataType()) : TStaticType{};
  }
  // AVG and STDDEV.
  return Settled(aftDouble);
}

TStaticType TTypePass::Arithmetic(TMdbExprNodeArithmetic& A, const std::vector<TStaticType>& C, bool AllSettled) {
  // The node's own answer over the operands' types, with the refusals the value operations raise for
  // them (two types with no common type, a text that joins no text, a text subtracted, a running
  // total of no number, ...).
  std::vector<TMdbAdvancedFieldType> Operands;
  Operands.reserve(C.size());
  for (const TStaticType& X : C) Operands.push_back(X.Value);
  return {AllSettled, ArithmeticResultType(A.Operator, Operands.data(), Operands.size())};
}

TStaticType TTypePass::StringFunction(TMdbExprNodeStringFunction& S, const std::vector<TStaticType>& C,
                                      bool AllSettled) {
  // Text of the width its operands decide: wide where one of them is.
  bool Wide = false;
  if (AllSettled)
    for (const auto& Child : S.Children) Wide = Wide || (Child && IsWideStringAdvancedType(Child->GetDataType()));
  const auto Text = [&](std::size_t i) {
    if (i < C.size()) Reads(C[i], bftWideVarchar);
  };
  const auto Number = [&](std::size_t i) {
    if (i < C.size()) Reads(C[i], bftSignedInt64);
  };
  switch (S.Operator) {
    case doCONCAT:
    case doPOS:
    case doREPLACE:
    case doLENGTH:
      for (std::size_t i = 0; i < C.size(); ++i) Text(i);
      break;
    // The characters first, then the text they are trimmed from.
    case doTRIM:
    case doLTRIM:
    case doRTRIM:
      if (C.size() > 1) Text(0);
      Text(C.size() > 1 ? 1 : 0);
      break;
    case doSUBString:
      Text(0);
      Number(1);
      Number(2);
      break;
    case doREPEAT:
      Text(0);
      Number(1);
      break;
    // 8-bit text is read as such.
    case doUPPER:
    case doLOWER:
      if (!C.empty()) Reads(C[0], Wide ? bftWideVarchar : bftVarchar);
      break;
    case doASCII:
      if (!C.empty()) Reads(C[0], bftVarchar);
      break;
    case doCHR: Number(0); break;
    default: break;
  }
  if (S.Operator == doLENGTH || S.Operator == doPOS || S.Operator == doASCII) return Settled(aftInteger);
  if (S.Operator == doCHR) return Settled(aftString);
  return AllSettled ? Settled(S.GetDataType()) : TStaticType{false, aftString};
}

TStaticType TTypePass::DateFunction(TMdbExprNodeDateFunction& D, const std::vector<TStaticType>& C) {
  switch (D.Operator) {
    // CURRENT_DATE and CURRENT_TIME hold a date or a time alone, reported as date-times.
    case doCURRENT_DATE: return Settled(aftDate);
    case doCURRENT_TIME: return Settled(aftTime);
    case doSYSDATE: return Settled(aftDateTime);
    // The text is read by the mask.
    case doTODATE:
      if (!C.empty()) Reads(C[0], bftWideVarchar);
      return Settled(aftDateTime);
    default: break;
  }
  // A value of another type than a date's is read as a date-time, as CAST reads it.
  if (!C.empty() && !IsDateTimeBaseType(Base(C[0]))) Reads(C[0], bftDateTime);
  switch (D.Operator) {
    case doTOString:
    case doDAYNAME:
    case doMONTHNAME: return Settled(aftString);
    default: return Settled(aftWord);
  }
}

TStaticType TTypePass::DateArithmetic(TMdbExprNodeDateArithmetic& D, const std::vector<TStaticType>& C) {
  if (C.size() != 2) return {};
  // A date the operation cannot read as one gives NULL, never a refusal.
  if (D.FDiff) return Settled(D.GetDataType());
  // The number of units is read as an integer.
  Reads(C[0], bftSignedInt64);
  return {C[1].Settled, C[1].Settled ? D.GetDataType() : aftUnknown};
}

TStaticType TTypePass::Boolean(TMdbExprNodeBoolean& B, const std::vector<TStaticType>& C, bool AllSettled) {
  switch (B.Operator) {
    case doIN:
    case doNOTIN:
      for (std::size_t i = 1; i < C.size(); ++i) Compare(C[i], C[0]);
      return Settled(aftBoolean);
    case doBETWEEN:
    case doNOTBETWEEN:
      for (std::size_t i = 1; i < C.size(); ++i) Compare(C[0], C[i]);
      return Settled(aftBoolean);
    case doLIKE:
    case doNOTLIKE:
      if (C.size() >= 2) CheckLikeOperands(C[0].Value, C[1].Value);
      // The escape is read as text.
      if (C.size() >= 3) Reads(C[2], bftWideVarchar);
      return Settled(aftBoolean);
    case doISNULL:
    case doISNOTNULL: return Settled(aftBoolean);
    case doOR:
      // "||" reads as a concatenation once an operand is text, its operands read as texts.
      if (!AllSettled) return {};
      if (B.GetDataType() != aftBoolean) {
        for (const TStaticType& X : C) Reads(X, bftWideVarchar);
        return Settled(B.GetDataType());
      }
      break;
    default: break;
  }
  // NOT, AND and OR take each operand as a condition: its value read as a truth value.
  for (const TStaticType& X : C) Reads(X, bftLogical);
  return Settled(aftBoolean);
}

TStaticType TTypePass::Visit(TMdbExprNode* N) {
  if (N == nullptr) return {};
  if (auto* F = dynamic_cast<TMdbExprNodeField*>(N)) return Field(*F);
  if (auto* O = dynamic_cast<TMdbExprNodeOuterValue*>(N)) {
    const TMdbAdvancedFieldType T = O->GetDataType();
    return T == aftUnknown ? TStaticType{} : Settled(T);
  }
  if (auto* K = dynamic_cast<TMdbExprNodeConst*>(N)) {
    // A parameter meets the pass as a literal of its bound value's type, a NULL one as a NULL literal:
    // a kept statement meets the pass again at a run whose parameters are of other types
    // (TMdbLocalSQLProcessor::UpdateParams).
    if (K->Value.IsNull()) return Settled(aftUnknown);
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
  if (auto* B = dynamic_cast<TMdbExprNodeBoolean*>(N)) return Boolean(*B, C, AllSettled);
  if (auto* Q = dynamic_cast<TMdbExprNodeSubQuery*>(N)) {
    // Unplanned, its columns are not known (and asking would plan it outside its enclosing query).
    if (!Q->Prepared()) return {};
    if (Q->Operator == doSubQuery) return AllSettled ? Settled(Q->GetDataType()) : TStaticType{};
    if (Q->SourceNode() != nullptr && Q->Operator != doSubQueryEXISTS) Compare(Of(Q->SourceNode()), Settled(Q->ComparedType()));
    return Settled(aftBoolean);
  }
  if (auto* Case = dynamic_cast<TMdbExprNodeCase*>(N)) {
    if (Case->FSimpleForm) {
      for (std::size_t i = 1; i < C.size() && i < 2 * static_cast<std::size_t>(std::max(Case->FNumWhen, 0)); i += 2)
        Compare(C[0], C[i]);
    } else {
      // The searched form's conditions are read as truth values.
      for (std::size_t i = 0; i < C.size(); ++i)
        if (Case->IsNonResultChild(static_cast<std::int32_t>(i))) Reads(C[i], bftLogical);
    }
  }
  if (auto* R = dynamic_cast<TMdbExprNodeVarcharResultFunction*>(N)) {
    // Its type is that of its results alone (a CASE's conditions take no part); working it out refuses
    // results of two types with no common type. Every value is cast to it.
    for (std::size_t i = 0; i < C.size(); ++i)
      if (!R->IsNonResultChild(static_cast<std::int32_t>(i)) && !C[i].Settled) return {};
    const TMdbAdvancedFieldType T = R->GetDataType();
    if (T != aftUnknown)
      for (std::size_t i = 0; i < C.size(); ++i)
        if (!R->IsNonResultChild(static_cast<std::int32_t>(i))) Reads(C[i], Base(T));
    // Results of NULLs alone are a NULL, whatever column they make.
    return Settled(R->IsNullTyped() ? aftUnknown : T);
  }
  if (dynamic_cast<TMdbExprNodeNullIfFunction*>(N) != nullptr) {
    if (C.size() == 2) Compare(C[0], C[1]);
    return C.empty() ? TStaticType{} : C[0];
  }
  if (dynamic_cast<TMdbExprNodeIsNullFunction*>(N) != nullptr) {
    if (C.size() != 2) return Settled(aftBoolean);
    if (!AllSettled) return {};
    // x, or y cast to x's type (y's own after a NULL); two types with no common type refused.
    const TMdbAdvancedFieldType T = ValueTypeOf(*N);
    if (C[0].Value != aftUnknown) Reads(C[1], Base(T));
    return Settled(T);
  }
  if (auto* A = dynamic_cast<TMdbExprNodeAggregated*>(N)) return Aggregate(*A, C, AllSettled);
  if (auto* A = dynamic_cast<TMdbExprNodeArithmetic*>(N)) return Arithmetic(*A, C, AllSettled);
  if (auto* Cast = dynamic_cast<TMdbExprNodeCast*>(N)) {
    // The value is read in the type, the size as an integer.
    if (!C.empty()) Reads(C[0], Base(Cast->FCastType));
    if (C.size() > 1) Reads(C[1], bftSignedInt64);
    return Settled(Cast->FCastType);
  }
  if (dynamic_cast<TMdbExprNodeBLOBFunction*>(N) != nullptr) return Settled(aftBlob);
  if (auto* S = dynamic_cast<TMdbExprNodeStringFunction*>(N)) return StringFunction(*S, C, AllSettled);
  if (auto* D = dynamic_cast<TMdbExprNodeDateFunction*>(N)) return DateFunction(*D, C);
  if (auto* D = dynamic_cast<TMdbExprNodeDateArithmetic*>(N)) return DateArithmetic(*D, C);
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

void CheckAssignable(TMdbAdvancedFieldType Value, TMdbBaseFieldType Column) {
  const TMdbBaseFieldType T = Base(Value);
  if (T == bftUnknown || Column == bftUnknown || ColumnTakesType(Column, T)) return;
  RefuseReading(T, Column);
}

TMdbAdvancedFieldType CheckExpressionTypes(TMdbExprNode* Root, const TMdbColumnTypes& Columns, TMdbTypeUse Use) {
  if (Root == nullptr) return aftUnknown;
  TTypePass Pass(Columns);
  const TStaticType T = Pass.Visit(Root);
  // A condition's value is read as a truth value.
  if (Use == TMdbTypeUse::Condition) Reads(T, bftLogical);
  return T.Value;
}

}  // namespace mdbsql
