// Taking condition trees apart for the relational operators: which operator can evaluate a condition,
// pushing conditions down into operator filters, equi-join conditions taken out as join columns, and
// the conditions a table's own cursor can test. Conditions move between trees by detaching nodes; a
// moved node is re-parented to the expression that owns it afterwards.
#include <algorithm>

#include "engines/mdb/query/MdbExpression.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbMetaDefs.h"

namespace mdbsql {

// ---- node answers ----------------------------------------------------------------------------------

bool TMdbExprNode::CanBeAssigned(TMdbConditionTarget* AO) {
  for (auto& C : Children)
    if (C && !C->CanBeAssigned(AO)) return false;
  return true;
}

bool TMdbExprNode::IsAssignedToSourceDataset(TMdbConditionTarget* AO) {
  for (auto& C : Children)
    if (C && !C->IsAssignedToSourceDataset(AO)) return false;
  return true;
}

bool TMdbExprNodeField::CanBeAssigned(TMdbConditionTarget* AO) {
  return AO != nullptr && AO->CountColumns(FFieldName, FTableName, false) == 1;
}

bool TMdbExprNodeField::IsAssignedToSourceDataset(TMdbConditionTarget* AO) {
  if (AO == nullptr || AO->SourceCursor() == nullptr || !CanBeAssigned(AO)) return false;
  const TMdbFieldDefs& Defs = AO->SourceCursor()->FieldDefs();
  for (std::int32_t i = 0; i < Defs.Count(); ++i)
    if (Defs.GetDef(i)->NameCRC() == FFieldNameCRC) return true;
  return false;
}

// Each column must belong to a different one of the two operators: "a.x = a.y" filters one input, it
// joins nothing.
bool TMdbExprNodeComparison::IsJoinCondition(TMdbConditionTarget* AO1, TMdbConditionTarget* AO2) {
  if (Operator != doEQ || Children.size() != 2 || AO1 == nullptr || AO2 == nullptr) return false;
  auto* F1 = dynamic_cast<TMdbExprNodeField*>(Child(0));
  auto* F2 = dynamic_cast<TMdbExprNodeField*>(Child(1));
  if (!F1 || !F2) return false;
  const auto In = [](TMdbConditionTarget* AO, const TMdbExprNodeField* F) {
    return AO->CountColumns(F->FFieldName, F->FTableName, true) > 0;
  };
  return (In(AO1, F1) && In(AO2, F2)) || (In(AO2, F1) && In(AO1, F2));
}

// ---- moving conditions -----------------------------------------------------------------------------

namespace {

void Reparent(TMdbExprNode* N, TMdbExpression* Owner) {
  N->LParentExpr = Owner;
  for (auto& C : N->Children)
    if (C) Reparent(C.get(), Owner);
}

// ANDs C into Node (flat when Node is already a conjunction).
void AndInto(TMdbExpression* Owner, TMdbExprNodePtr& Node, TMdbExprNodePtr C) {
  if (!Node) {
    Node = std::move(C);
  } else if (IsAndNode(Node.get())) {
    Node->AddChild(std::move(C));
  } else {
    auto A = std::make_unique<TMdbExprNodeBoolean>(Owner, doAND, true, false);
    A->AddChild(std::move(Node));
    A->AddChild(std::move(C));
    Node = std::move(A);
  }
}

}  // namespace

bool TMdbExpression::ApplyFilterParts(TMdbConditionTarget* AO, bool bHaving, bool bJoinOn, bool bSubQuery, bool bRootAO) {
  if (AO == nullptr) return false;
  // WHERE conditions may not pass below the preserved side of an outer join: they would drop the
  // rows the join adds. ON conditions may; HAVING conditions never descend.
  bool ToLeft = true, ToRight = true;
  switch (AO->JoinKind()) {
    case TMdbJoinKind::LeftOuter: ToRight = false; break;
    case TMdbJoinKind::RightOuter: ToLeft = false; break;
    case TMdbJoinKind::FullOuter: ToLeft = ToRight = false; break;
    default: break;
  }
  if (bJoinOn) ToLeft = ToRight = true;
  if (bHaving) ToLeft = ToRight = false;
  if (ToLeft && AO->LeftInput()) ApplyFilterParts(AO->LeftInput(), bHaving, false, bSubQuery, false);
  if (ToRight && AO->RightInput()) ApplyFilterParts(AO->RightInput(), bHaving, false, bSubQuery, false);
  if (!FRootExprNode) return false;

  bool GivenAnyway = false;
  std::vector<TMdbExprNodePtr> Taken = TakeConjuncts(FRootExprNode, [&](TMdbExprNode* C) {
    if (C->CanBeAssigned(AO)) return true;
    if (bSubQuery && bRootAO) {
      GivenAnyway = true;
      return true;
    }
    return false;
  });
  // The operator's previous filter stays, ANDed with the new conditions.
  TMdbExprNodePtr Node;
  if (TMdbExpression* Old = AO->FilterExpression()) Node = std::move(Old->FRootExprNode);
  for (auto& C : Taken) AndInto(this, Node, std::move(C));
  if (Node) {
    auto Filter = std::make_unique<TMdbExpression>(LSession, LParams, std::move(Node));
    Reparent(Filter->FRootExprNode.get(), Filter.get());
    AO->SetFilter(std::move(Filter));
  } else if (AO->FilterExpression()) {
    AO->SetFilter(nullptr);
  }
  return GivenAnyway;
}

std::int32_t TMdbExpression::ExtractJoinConditions(TMdbConditionTarget* AO1, TMdbConditionTarget* AO2,
                                                   std::vector<TMdbJoinField>& FieldList1,
                                                   std::vector<TMdbJoinField>& FieldList2) {
  if (!FRootExprNode) return 0;
  if (!IsAndNode(FRootExprNode.get()) && !dynamic_cast<TMdbExprNodeComparison*>(FRootExprNode.get())) return 0;
  std::vector<TMdbExprNodePtr> Taken =
      TakeConjuncts(FRootExprNode, [&](TMdbExprNode* C) { return C->IsJoinCondition(AO1, AO2); });
  for (const auto& C : Taken) {
    auto* F1 = static_cast<TMdbExprNodeField*>(C->Child(0));
    auto* F2 = static_cast<TMdbExprNodeField*>(C->Child(1));
    // The first list holds AO1's columns, whichever side of "=" they were written on.
    if (AO1->CountColumns(F1->FFieldName, F1->FTableName, true) == 0) std::swap(F1, F2);
    FieldList1.push_back(F1->FillItem());
    FieldList2.push_back(F2->FillItem());
  }
  return static_cast<std::int32_t>(Taken.size());
}

std::unique_ptr<TMdbExpression> TMdbExpression::ExtractFilterConditionsAssignedToSourceDataset(TMdbConditionTarget* AO) {
  if (!FRootExprNode || AO == nullptr) return nullptr;
  std::vector<TMdbExprNodePtr> Taken =
      TakeConjuncts(FRootExprNode, [&](TMdbExprNode* C) { return C->IsAssignedToSourceDataset(AO); });
  if (Taken.empty()) return nullptr;
  auto E = std::make_unique<TMdbExpression>(nullptr, nullptr);
  E->Assign(this, false);
  TMdbExprNodePtr Root;
  if (Taken.size() == 1) {
    Root = std::move(Taken.front());
  } else {
    Root = std::make_unique<TMdbExprNodeBoolean>(E.get(), doAND, true, false);
    for (auto& C : Taken) Root->AddChild(std::move(C));
  }
  Reparent(Root.get(), E.get());
  E->FRootExprNode = std::move(Root);
  if (AO->SourceCursor()) E->AssignCursor(AO->SourceCursor());
  return E;
}

}  // namespace mdbsql
