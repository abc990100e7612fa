#include "engines/mdb/query/MdbExprSubQuery.h"

#include <algorithm>

#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/query/MdbRelationalAlgebra.h"
#include "engines/mdb/query/MdbSQLUnion.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/query/MdbValueKey.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "platform/rtl/SysUtils.h"

namespace mdbsql {

namespace {

TMdbTruth Negate(TMdbTruth T) {
  return T == TMdbTruth::Unknown ? T : (T == TMdbTruth::True ? TMdbTruth::False : TMdbTruth::True);
}

TMdbTruth TruthOf(bool B) { return B ? TMdbTruth::True : TMdbTruth::False; }

// The values whose comparison keys hash alike when they compare equal, across their types: numbers
// that compare as integers or doubles (all read as one double by the hash), and texts of one width
// (the collation hash of that width). 0: none; such a value is found by comparisons alone.
int HashFamily(const TMdbVariant& V) {
  const TMdbBaseFieldType T = V.DataType();
  if (V.PData() == nullptr || V.DataSize() <= 0) return 0;
  if (IsIntegerBaseType(T) || T == bftSingle || T == bftDouble) return 1;
  switch (T) {
    case bftChar:
    case bftVarchar: return 2;
    case bftWideChar:
    case bftWideVarchar: return 3;
    default: return 0;
  }
}

}  // namespace

TMdbExprNodePtr MakeMdbSubQuery(TMdbExpression& Expr, TMdbLexer& Lexer, TMdbSubQueryForm Form,
                                const std::function<void()>& Close) {
  TMdbSQLDatabaseParams P;
  if (Expr.LSession != nullptr) Expr.LSession->SetDatabaseParams(P);
  P.CaseInsensitive = Expr.FCaseInsensitive;
  // A sub-query's rows are always a private copy.
  P.RequestLive = false;
  auto Q = Parsed(std::make_unique<TMdbSQLUnion>(&Lexer, P, Expr.LStoredFunction, true));
  Q->LParams = Expr.LParams;
  Close();
  return std::make_unique<TMdbExprNodeSubQuery>(&Expr, Form.Op, std::move(Q), Form.Negated, std::move(Form.Source),
                                                Form.Comparison, Form.CaseInsensitive, false);
}

TMdbExprNodeSubQuery::TMdbExprNodeSubQuery(TMdbExpression* aParentExpr, TMdbDataOperator Op,
                                           std::unique_ptr<TMdbSQLUnion> aQuery, bool bNot, TMdbExprNodePtr SourceNode,
                                           TMdbDataOperator ComparisonOperator, bool CaseInsensitive, bool PartialKey)
    : TMdbExprNode(aParentExpr, Op, CaseInsensitive, PartialKey),
      FQuery(std::move(aQuery)),
      FNot(bNot),
      FComparisonOperator(ComparisonOperator) {
  if (!SourceNode && Op != doSubQuery && Op != doSubQueryEXISTS)
    throw EMdbException(EMdbSubQueryWithoutArgument);
  if (SourceNode) {
    FSourceNode = SourceNode.get();
    AddChild(std::move(SourceNode));
  }
  FOuterStart = Children.size();
}

TMdbExprNodeSubQuery::~TMdbExprNodeSubQuery() = default;

TMdbExprNodePtr TMdbExprNodeSubQuery::CreateEmptyNode(TMdbExpression* aParentExpr) const {
  return std::make_unique<TMdbExprNodeSubQuery>(aParentExpr, doSubQuery, nullptr, false, nullptr, doEQ, FCaseInsensitive,
                                                FPartialKey);
}

void TMdbExprNodeSubQuery::Assign(const TMdbExprNode* Source) {
  TMdbExprNode::Assign(Source);
  const auto* S = static_cast<const TMdbExprNodeSubQuery*>(Source);
  // The outer references of a prepared source belong to its own plan: the copy finds its own.
  Children.resize(S->FSourceNode != nullptr ? 1 : 0);
  FSourceNode = S->FSourceNode != nullptr ? Children[0].get() : nullptr;
  FOuterStart = Children.size();
  FNot = S->FNot;
  FComparisonOperator = S->FComparisonOperator;
  FPrepared = false;
  FDataType = aftUnknown;
  FColumnType = aftUnknown;
  FBaseType = bftUnknown;
  FDataSize = 0;
  FCorrelated = false;
  FPlaceholders.clear();
  FOuterResult = -1;
  FOuterTypesSet = false;
  FHaveResult = false;
  FRuns = 0;
  FQuery.reset();
  if (S->FQuery) {
    std::unique_ptr<TMdbSQLCommand> Copy = S->FQuery->MakeCopy(nullptr, S->FQuery->LParams);
    FQuery.reset(static_cast<TMdbSQLUnion*>(Copy.release()));
    FQuery->FSubQuery = true;
  }
}

void TMdbExprNodeSubQuery::Prepare(const TMdbAO* EnclosingScope, const TMdbOuterReferences* EnclosingRefs) {
  if (FPrepared) return;
  if (!FQuery) throw EMdbException(EMdbNilPointer12422);
  TMdbOuterReferences Outer;
  Outer.Scope = EnclosingScope;
  Outer.Enclosing = EnclosingRefs;
  FCorrelated = FQuery->PrepareSubQuery(Outer);
  Children.resize(FOuterStart);
  for (TMdbExprNodePtr& F : Outer.Fields) {
    ForEachNode(F.get(), [&](TMdbExprNode* N) { N->LParentExpr = LParentExpr; });
    Children.push_back(std::move(F));
  }
  FPlaceholders = std::move(Outer.Placeholders);
  if (Operator == doSubQuery) {
    TMdbAO* Root = FQuery->RootAO.get();
    if (Root == nullptr) throw EMdbException(EMdbNilPointer12422);
    if (Root->ResultFieldCount() > 0) {
      const TMdbFieldLink& First = Root->ResultFieldLink(0);
      FDataType = First.FieldType;
      FDataSize = First.FieldSize;
      if (First.IsExpression && First.Expr != nullptr) {
        const auto It = std::find(FPlaceholders.begin(), FPlaceholders.end(), First.Expr->Root());
        if (It != FPlaceholders.end()) FOuterResult = It - FPlaceholders.begin();
      }
    }
  } else {
    FDataType = aftBoolean;
    FDataSize = 0;
    if (const TMdbAO* Root = FQuery->RootAO.get(); Root != nullptr && Root->ResultFieldCount() > 0)
      FColumnType = Root->ResultFieldLink(0).FieldType;
  }
  FBaseType = AdvancedToBaseFieldType(FDataType);
  Value.SetNull(FBaseType);
  FHaveResult = false;
  FPrepared = true;
}

void TMdbExprNodeSubQuery::Unprepare() {
  if (!FPrepared) return;
  FPrepared = false;
  FHaveResult = false;
  FRuns = 0;
  FPlaceholders.clear();
  FOuterResult = -1;
  FOuterTypesSet = false;
  Children.resize(FOuterStart);
  if (FQuery) FQuery->DropPlan();
}

bool TMdbExprNodeSubQuery::Correlated() {
  Prepare();
  return FCorrelated;
}

void TMdbExprNodeSubQuery::CollectStatementNodes(std::vector<TMdbExprNode*>& Nodes) {
  Nodes.push_back(this);
  if (FPrepared && FQuery && FQuery->RootAO) FQuery->RootAO->CollectParamNodes(Nodes);
}

void TMdbExprNodeSubQuery::AssignCursor(TMdbCursor* Cursor) {
  Prepare();
  TMdbExprNode::AssignCursor(Cursor);
}

void TMdbExprNodeSubQuery::AssignCursorBuffer(const Byte* Buffer) {
  Prepare();
  TMdbExprNode::AssignCursorBuffer(Buffer);
}

TMdbAdvancedFieldType TMdbExprNodeSubQuery::GetDataType() {
  if (Operator != doSubQuery) return aftBoolean;
  Prepare();
  if (FOuterResult >= 0) return Children[FOuterStart + static_cast<std::size_t>(FOuterResult)]->GetDataType();
  return FDataType;
}

bool TMdbExprNodeSubQuery::IsTypeOpen() {
  if (Operator != doSubQuery) return false;
  Prepare();
  return FOuterResult >= 0 && Children[FOuterStart + static_cast<std::size_t>(FOuterResult)]->IsTypeOpen();
}

std::int32_t TMdbExprNodeSubQuery::GetDataSize() {
  if (Operator != doSubQuery) return 0;
  Prepare();
  if (FOuterResult >= 0) return Children[FOuterStart + static_cast<std::size_t>(FOuterResult)]->GetDataSize();
  return FDataSize;
}

void TMdbExprNodeSubQuery::Refresh() {
  Prepare();
  if (FCorrelated && !FQuery->RootAO) throw EMdbException(EMdbNilPointer12423);
  if (!FOuterTypesSet) {
    // An outer column has its type only once the enclosing query has bound it: a result column
    // that is one takes that type before the first run makes the result table.
    for (TMdbFieldLink& L : FQuery->RootAO->FFieldLinks) {
      if (!L.IsExpression || L.Expr == nullptr || L.FieldType != aftUnknown) continue;
      const auto It = std::find(FPlaceholders.begin(), FPlaceholders.end(), L.Expr->Root());
      if (It == FPlaceholders.end()) continue;
      TMdbExprNode* Outer = Children[FOuterStart + static_cast<std::size_t>(It - FPlaceholders.begin())].get();
      L.FieldType = Outer->GetDataType();
      L.FieldSize = Outer->GetDataSize();
    }
    FOuterTypesSet = true;
  }
  bool Changed = !FHaveResult;
  for (std::size_t i = 0; i < FPlaceholders.size(); ++i) {
    TMdbExprNode* Outer = Children[FOuterStart + i].get();
    // An outer column no enclosing operator bound has no row to read from.
    if (auto* F = dynamic_cast<TMdbExprNodeField*>(Outer); F && !F->CallsFunction() && (F->LCursor == nullptr || F->FFieldNo < 0))
      throw EMdbException(EMdbNilPointer12426);
    TMdbVariant* V = Outer->GetDataValue();
    TMdbExprNodeConst* P = FPlaceholders[i];
    // Equal outer values give the same result: only a change runs the sub-query again.
    if (FHaveResult && SameValue(*V, P->Value) && V->DataType() == P->Value.DataType()) continue;
    P->SetDataValue(V, true);
    Changed = true;
  }
  if (Changed) Run();
}

void TMdbExprNodeSubQuery::Run() {
  FHaveResult = false;
  FQuery->ExecuteSubQuery(FRuns++ > 0);
  TMdbCursor* C = FQuery->RootAO->ResultCursor();
  C->DisableRecordBitmap();
  C->InternalFirst();
  FHasRows = false;
  FHasNull = false;
  FFirst.SetNull(FBaseType);
  FSorted.clear();
  FMetType = bftUnknown;
  FMetSorted.clear();
  std::size_t Count = 0;
  const bool WholeColumn = Operator == doSubQueryIN || Operator == doSubQueryANY || Operator == doSubQueryALL;
  while (C->StepRecord(grmNext)) {
    FHasRows = true;
    if (!WholeColumn) {
      // A scalar sub-query of several rows gives its first row; EXISTS needs only one.
      if (Operator == doSubQuery) {
        C->GetFieldValue(&FRead, 0, true, false);
        FFirst.Assign(&FRead, true, false);
        FRead.SetNull();
      }
      break;
    }
    C->GetFieldValue(&FRead, 0, true, false);
    if (FRead.IsNull()) {
      FHasNull = true;
    } else {
      if (Count == FValues.size()) FValues.emplace_back(bftUnknown);
      FValues[Count++].Assign(&FRead, true, false);
    }
    FRead.SetNull();
  }
  for (std::size_t i = 0; i < Count; ++i) FSorted.push_back(&FValues[i]);
  FHashed.Clear();
  FHashFamily = 0;
  FOrdered = false;
  FHaveResult = true;
}

void TMdbExprNodeSubQuery::OrderValues(const TMdbVariant& X) {
  if (FOrdered || FSorted.empty()) return;
  // The probe meets the values first: a value it cannot be compared with is refused as the comparison
  // refuses it (30044 for a pair of types that do not meet), before ordering the values among
  // themselves could refuse them otherwise.
  CompareWith(X, *FSorted.front());
  const std::size_t Count = FSorted.size();
  FHashFamily = HashFamily(FValues[0]);
  for (std::size_t i = 1; i < Count && FHashFamily != 0; ++i)
    if (HashFamily(FValues[i]) != FHashFamily) FHashFamily = 0;
  for (std::size_t i = 0; i < Count && FHashFamily != 0; ++i) FHashed.Add(CompareHash(FValues[i], FCaseInsensitive), i);
  std::sort(FSorted.begin(), FSorted.end(),
            [&](const TMdbVariant* A, const TMdbVariant* B) { return CompareWith(*A, *B) == cmprLower; });
  FOrdered = true;
}

TMdbCompareResult TMdbExprNodeSubQuery::CompareWith(const TMdbVariant& X, const TMdbVariant& Y) const {
  return X.Compare(&Y, false, FCaseInsensitive, false);
}

bool TMdbExprNodeSubQuery::Contains(const TMdbVariant& X, const std::vector<const TMdbVariant*>& Order,
                                    bool Hashed) const {
  if (Hashed && FHashFamily != 0 && HashFamily(X) == FHashFamily)
    return FHashed.Find(CompareHash(X, FCaseInsensitive), [&](std::size_t i) {
             return CompareWith(X, FValues[i]) == cmprEqual;
           }) != TMdbRowIndex::npos;
  const auto It = std::lower_bound(Order.begin(), Order.end(), &X, [&](const TMdbVariant* A, const TMdbVariant* B) {
    return CompareWith(*A, *B) == cmprLower;
  });
  return It != Order.end() && CompareWith(X, **It) == cmprEqual;
}

const std::vector<const TMdbVariant*>& TMdbExprNodeSubQuery::OrderFor(const TMdbVariant& X, const TMdbVariant*& Probe) {
  Probe = &X;
  if (FSorted.empty()) return FSorted;
  const TMdbBaseFieldType Own = FSorted.front()->DataType(), Type = X.DataType();
  // Numbers compare by their exact values whatever their types, and a type the values are of already
  // orders them as they are sorted.
  if (Type == Own || IsSameStringWidth(Type, Own) || (IsNumericBaseType(Type) && IsNumericBaseType(Own))) return FSorted;
  const TMdbBaseFieldType Met = CommonBaseFieldType(Type, Own);
  if (Met == Own || Met == bftUnknown) return FSorted;
  if (FMetType != Met) {
    FMetSorted.clear();
    std::size_t Count = 0;
    for (const TMdbVariant* V : FSorted) {
      if (Count == FMetValues.size()) FMetValues.emplace_back(bftUnknown);
      TMdbVariant& M = FMetValues[Count++];
      M.Assign(V, true, false);
      // In the type they meet the probe in, as a comparison converts them: a number no calendar holds
      // is no date there (30051).
      CastAsResult(M, Met);
      FMetSorted.push_back(&M);
    }
    std::sort(FMetSorted.begin(), FMetSorted.end(),
              [&](const TMdbVariant* A, const TMdbVariant* B) { return CompareWith(*A, *B) == cmprLower; });
    FMetType = Met;
  }
  FProbe.Assign(&X, true, false);
  CastAsResult(FProbe, Met);
  Probe = &FProbe;
  return FMetSorted;
}

TMdbTruth TMdbExprNodeSubQuery::Evaluate() {
  Refresh();
  if (Operator == doSubQueryEXISTS) return TruthOf(FHasRows != FNot);
  if (Operator == doSubQuery) {
    if (FFirst.IsNull()) return TMdbTruth::Unknown;
    return TruthOf(FFirst.AsBoolean());
  }
  const bool All = Operator == doSubQueryALL;
  TMdbTruth R;
  if (!FHasRows) {
    // Over no rows nothing is compared: no value matches, and every value (of none) does.
    R = TruthOf(All);
  } else {
    const TMdbVariant* X = FSourceNode->GetDataValue();
    if (X->IsNull() || FSorted.empty()) {
      R = TMdbTruth::Unknown;
    } else {
      OrderValues(*X);
      const std::vector<const TMdbVariant*>& Order = OrderFor(*X, X);
      const bool Hashed = &Order == &FSorted;
      const TMdbVariant& Min = *Order.front();
      const TMdbVariant& Max = *Order.back();
      const auto Is = [&](const TMdbVariant& Y, TMdbCompareResult Want) { return CompareWith(*X, Y) == Want; };
      const TMdbDataOperator Op = Operator == doSubQueryIN ? doEQ : FComparisonOperator;
      // Holds for some value (ANY) or for every value (ALL) of the non-NULL ones.
      bool Holds = false;
      switch (Op) {
        case doEQ: Holds = All ? Is(Min, cmprEqual) && Is(Max, cmprEqual) : Contains(*X, Order, Hashed); break;
        case doNE: Holds = All ? !Contains(*X, Order, Hashed) : !Is(Min, cmprEqual) || !Is(Max, cmprEqual); break;
        case doGT: Holds = Is(All ? Max : Min, cmprGreater); break;
        case doGE: Holds = !Is(All ? Max : Min, cmprLower); break;
        case doLT: Holds = Is(All ? Min : Max, cmprLower); break;
        case doLE: Holds = !Is(All ? Min : Max, cmprGreater); break;
        default:
          throw EMdbException(EMdbInvalidSubQueryComparison, {AnsiToString(OperatorToText(Op))});
      }
      // A NULL of the result might have decided what the other values left open.
      if (All) R = !Holds ? TMdbTruth::False : (FHasNull ? TMdbTruth::Unknown : TMdbTruth::True);
      else R = Holds ? TMdbTruth::True : (FHasNull ? TMdbTruth::Unknown : TMdbTruth::False);
    }
  }
  return FNot ? Negate(R) : R;
}

TMdbTruth TMdbExprNodeSubQuery::GetTruth() { return Evaluate(); }

TMdbVariant* TMdbExprNodeSubQuery::GetDataValue() {
  if (Operator == doSubQuery) {
    Refresh();
    Value.Assign(&FFirst, false, false);
    return &Value;
  }
  const TMdbTruth T = Evaluate();
  if (T == TMdbTruth::Unknown) Value.SetNull(bftLogical);
  else Value.SetAsBoolean(T == TMdbTruth::True);
  return &Value;
}

}  // namespace mdbsql
