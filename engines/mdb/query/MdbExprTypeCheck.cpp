#include "engines/mdb/query/MdbExprTypeCheck.h"

#include <algorithm>
#include <vector>

#include "engines/mdb/query/MdbExprSubQuery.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"

namespace mdbsql {

namespace {

// What the pass knows of a node's values. Known with Type aftUnknown is a NULL literal: no type, and
// nothing to refuse.
struct TStaticType {
  bool Known = false;
  TMdbAdvancedFieldType Type = aftUnknown;
};

TStaticType Typed(TMdbAdvancedFieldType T) { return {T != aftUnknown, T}; }

bool IsByteString(TMdbAdvancedFieldType T) { return IsByteStringBaseType(AdvancedToBaseFieldType(T)); }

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

  // A computed type; a byte string reported by a function of its operand is no value it passes on
  // as it is (CEILING of a BLOB is a NULL, ABS of it fails): nothing the pass may refuse by.
  static TStaticType Computed(TMdbAdvancedFieldType T) { return IsByteString(T) ? TStaticType{} : Typed(T); }

  static void Compare(const TStaticType& Left, const TStaticType& Right) {
    if (Left.Known && Right.Known) CheckComparable(Left.Type, Right.Type);
  }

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
  if (F.FFieldNo >= 0) return Typed(F.FFieldType);
  // A word that may also call a stored function is a column only once bound.
  if (F.FBareCall || !FColumns) return {};
  const TMdbColumnType C = FColumns(F);
  if (C.Type == aftUnknown) return {};
  FLent.push_back({&F, F.FFieldType, F.FBaseFieldType, F.FFieldSize});
  F.FFieldType = C.Type;
  F.FBaseFieldType = AdvancedToBaseFieldType(C.Type);
  F.FFieldSize = C.Size;
  return Typed(C.Type);
}

TStaticType TTypePass::Visit(TMdbExprNode* N) {
  if (N == nullptr) return {};
  if (auto* F = dynamic_cast<TMdbExprNodeField*>(N)) return Field(*F);
  if (auto* O = dynamic_cast<TMdbExprNodeOuterValue*>(N)) return Typed(O->GetDataType());
  if (auto* K = dynamic_cast<TMdbExprNodeConst*>(N)) {
    // A parameter's type is its value's, which the next run may change.
    if (K->FIsParameter) return {};
    return {true, BaseToAdvancedFieldType(K->Value.DataType())};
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
  // A type is asked of a node only where every operand it reads has one.
  bool AllKnown = true;
  for (const TStaticType& T : C) AllKnown = AllKnown && T.Known;

  // The comparisons, each naming its two sides in the order its refusal does when the values meet.
  if (auto* Cmp = dynamic_cast<TMdbExprNodeComparison*>(N)) {
    if (Cmp->Operator != doISNULL && Cmp->Operator != doISNOTNULL && Cmp->FNode1 != nullptr && Cmp->FNode2 != nullptr)
      Compare(Of(Cmp->FNode1), Of(Cmp->FNode2));
    return Typed(aftBoolean);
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
        // A byte string is no text to match, nor a pattern to match with.
        if (C.size() >= 2 && C[0].Known && C[1].Known && C[0].Type != aftUnknown && C[1].Type != aftUnknown &&
            (IsByteString(C[0].Type) || IsByteString(C[1].Type)))
          throw EMdbException(EExprNotStringArgument, {String(u"LIKE")});
        break;
      default: break;
    }
    // "||" reads as a concatenation once an operand is text.
    if (B->Operator != doOR) return Typed(aftBoolean);
    return AllKnown ? Computed(B->GetDataType()) : TStaticType{};
  }
  if (auto* Q = dynamic_cast<TMdbExprNodeSubQuery*>(N)) {
    // Unplanned, its columns are not known (and asking would plan it outside its enclosing query).
    if (!Q->Prepared()) return {};
    if (Q->Operator == doSubQuery) return AllKnown ? Typed(Q->GetDataType()) : TStaticType{};
    if (Q->SourceNode() != nullptr && Q->Operator != doSubQueryEXISTS) Compare(Of(Q->SourceNode()), Typed(Q->ComparedType()));
    return Typed(aftBoolean);
  }
  if (auto* Case = dynamic_cast<TMdbExprNodeCase*>(N); Case != nullptr && Case->FSimpleForm)
    for (std::size_t i = 1; i < C.size() && i < 2 * static_cast<std::size_t>(std::max(Case->FNumWhen, 0)); i += 2)
      Compare(C[0], C[i]);
  if (auto* R = dynamic_cast<TMdbExprNodeVarcharResultFunction*>(N)) {
    // Its type is that of its results alone (a CASE's conditions take no part); working it out refuses
    // results of two types with no common type.
    for (std::size_t i = 0; i < C.size(); ++i)
      if (!R->IsNonResultChild(static_cast<std::int32_t>(i)) && !C[i].Known) return {};
    return Typed(R->GetDataType());
  }
  if (dynamic_cast<TMdbExprNodeNullIfFunction*>(N) != nullptr) {
    if (C.size() == 2) Compare(C[0], C[1]);
    return C.empty() ? TStaticType{} : C[0];
  }
  if (dynamic_cast<TMdbExprNodeIsNullFunction*>(N) != nullptr || dynamic_cast<TMdbExprNodeAggregated*>(N) != nullptr)
    return AllKnown ? Typed(N->GetDataType()) : TStaticType{};
  if (auto* Cast = dynamic_cast<TMdbExprNodeCast*>(N)) return AllKnown ? Typed(Cast->FCastType) : TStaticType{};
  if (dynamic_cast<TMdbExprNodeBLOBFunction*>(N) != nullptr) return Typed(aftBlob);
  if (dynamic_cast<TMdbExprNodeArithmetic*>(N) != nullptr || dynamic_cast<TMdbExprNodeStringFunction*>(N) != nullptr ||
      dynamic_cast<TMdbExprNodeDateFunction*>(N) != nullptr || dynamic_cast<TMdbExprNodeDateArithmetic*>(N) != nullptr ||
      dynamic_cast<TMdbExprNodeSystem*>(N) != nullptr)
    return AllKnown ? Computed(N->GetDataType()) : TStaticType{};
  // Variables (their type is their value's, run by run), stored functions' calls and anything else.
  return {};
}

}  // namespace

void CheckComparable(TMdbAdvancedFieldType Left, TMdbAdvancedFieldType Right) {
  if (Left == aftUnknown || Right == aftUnknown) return;
  if (!IsByteString(Left) && !IsByteString(Right)) return;
  throw EMdbException(EMdbIncompatibleCompare, {BaseFieldTypeNameW(AdvancedToBaseFieldType(Left)),
                                                BaseFieldTypeNameW(AdvancedToBaseFieldType(Right))});
}

void CheckExpressionTypes(TMdbExprNode* Root, const TMdbColumnTypes& Columns) {
  if (Root == nullptr) return;
  TTypePass Pass(Columns);
  Pass.Visit(Root);
}

}  // namespace mdbsql
