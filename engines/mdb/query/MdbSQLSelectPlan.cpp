// SELECT's plan: the parsed clauses made an operator tree (join order, pushed conditions, grouping).
#include "engines/mdb/query/MdbSQLSelect.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>

#include "engines/mdb/query/MdbAOGroupBy.h"
#include "engines/mdb/query/MdbExprSubQuery.h"
#include "engines/mdb/query/MdbExprTypeCheck.h"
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

// Copies of the conjuncts of E, those of nested ANDs opened too, for distribution over the operators;
// E itself is left as it was, so a plan can be built again.
std::vector<TMdbExprNodePtr> SplitConjuncts(const TMdbExpression* E) {
  std::vector<TMdbExprNodePtr> Parts;
  if (E == nullptr) return Parts;
  const auto Split = [&Parts](const auto& Self, const TMdbExprNode* Node) -> void {
    ForEachConjunct(Node, [&](const TMdbExprNode* C) {
      if (IsAndNode(C)) Self(Self, C);
      else Parts.push_back(C->MakeCopy(nullptr));
    });
  };
  Split(Split, E->Root());
  return Parts;
}

// The leaves a condition reads, resolved in Scope. A column no source has is reported as a column
// of the condition (11764), not of the select list.
std::vector<TMdbAOTable*> LeavesOf(TMdbExprNode* Node, const TMdbAO* Scope) {
  std::vector<TMdbAOTable*> Leaves;
  const auto Add = [&](TMdbAOTable* T) {
    if (T != nullptr && std::find(Leaves.begin(), Leaves.end(), T) == Leaves.end()) Leaves.push_back(T);
  };
  ForEachNode(Node, [&](TMdbExprNode* N) {
    if (auto* F = dynamic_cast<TMdbExprNodeField*>(N)) {
      if (Scope->FieldExists(F->FFieldName, F->FTableName).empty()) {
        if (F->FBareCall) return;  // a call
        throw EMdbException(EMdbFieldNotFound11764,
                            {F->FTableName.empty() ? F->FFieldName : F->FTableName + u"." + F->FFieldName});
      }
      const TMdbFieldLink L = Scope->ResolveColumn(F->FFieldName, F->FTableName);
      Add(L.Source);
      for (const TMdbColumnCopy& Copy : L.OtherCopies) Add(Copy.Source);
    }
  });
  return Leaves;
}

// The order the comma-separated FROM items are joined in. Written order pairs an item with the items
// before it only, so a chain of equalities listed out of order made cross joins of every item until
// its link came (10 rows a table, 24 tables: 10^k rows at each step). Instead: start from the most
// selective item (an equality of an indexed column with a value, then an equality with a value, then
// any condition on the item alone, then the fewest rows), then take each next item linked by an
// equality of columns to the items so far, preferring a selective one and one whose linked column an
// index answers; an item with no link to the rest comes only when none linked is left (a cross join).
// Ties keep the written order. Conditions the planner cannot place on one item (unknown columns,
// sub-queries) link nothing here and are left to the plan as they are.
struct TUnitColumn {
  std::size_t Unit;
  TMdbFieldLink Link;
};

// The one item of Units a column belongs to (none when no item or several know the name).
std::optional<TUnitColumn> UnitColumnOf(const std::vector<std::unique_ptr<TMdbAO>>& Units, const TMdbExprNodeField& F) {
  std::optional<TUnitColumn> Found;
  for (std::size_t u = 0; u < Units.size(); ++u) {
    const std::vector<std::int32_t> Links = Units[u]->FieldExists(F.FFieldName, F.FTableName);
    if (Links.empty()) continue;
    if (Found || Links.size() != 1) return std::nullopt;
    Found = TUnitColumn{u, Units[u]->FFieldLinks[static_cast<std::size_t>(Links[0])]};
  }
  return Found;
}

std::vector<std::size_t> ChooseJoinOrder(const std::vector<std::unique_ptr<TMdbAO>>& Units,
                                         const std::vector<TMdbExprNodePtr>& Where) {
  const std::size_t n = Units.size();
  using TColumn = TUnitColumn;
  const auto ColumnOf = [&](const TMdbExprNodeField& F) { return UnitColumnOf(Units, F); };
  const auto Indexed = [&](const TColumn& C) {
    return C.Link.Source != nullptr && C.Link.OtherCopies.empty() && C.Link.Source == Units[C.Unit].get() &&
           C.Link.Source->IndexLeadsWith(C.Link.FieldNo);
  };
  enum : int { KeyEquality, ValueEquality, OwnCondition, NoCondition };
  std::vector<int> Rank(n, NoCondition);
  struct TEdge {
    TColumn A, B;
  };
  std::vector<TEdge> Edges;
  for (const TMdbExprNodePtr& N : Where) {
    if (!N) continue;
    std::vector<std::size_t> Owners;
    bool Placeable = true;
    ForEachNode(N.get(), [&](TMdbExprNode* X) {
      if (dynamic_cast<TMdbExprNodeSubQuery*>(X) != nullptr) Placeable = false;
      auto* F = dynamic_cast<TMdbExprNodeField*>(X);
      if (F == nullptr || !Placeable) return;
      const std::optional<TColumn> C = ColumnOf(*F);
      if (!C) Placeable = F->FBareCall && Placeable;
      else if (std::find(Owners.begin(), Owners.end(), C->Unit) == Owners.end()) Owners.push_back(C->Unit);
    });
    if (!Placeable || Owners.empty() || Owners.size() > 2) continue;
    auto* Cmp = dynamic_cast<TMdbExprNodeComparison*>(N.get());
    const bool Equality = Cmp != nullptr && Cmp->Operator == doEQ && Cmp->GetChildrenCount() == 2;
    auto* F1 = Equality ? dynamic_cast<TMdbExprNodeField*>(Cmp->Child(0)) : nullptr;
    auto* F2 = Equality ? dynamic_cast<TMdbExprNodeField*>(Cmp->Child(1)) : nullptr;
    if (Owners.size() == 2) {
      if (F1 != nullptr && F2 != nullptr) Edges.push_back({*ColumnOf(*F1), *ColumnOf(*F2)});
      continue;
    }
    int R = OwnCondition;
    if (Equality && (F1 == nullptr) != (F2 == nullptr)) {
      // A column against a value: the value side names no column.
      TMdbExprNode* Value = F1 != nullptr ? Cmp->Child(1) : Cmp->Child(0);
      bool Constant = true;
      ForEachNode(Value, [&](TMdbExprNode* X) { Constant = Constant && dynamic_cast<TMdbExprNodeField*>(X) == nullptr; });
      if (Constant) R = Indexed(*ColumnOf(F1 != nullptr ? *F1 : *F2)) ? KeyEquality : ValueEquality;
    }
    Rank[Owners[0]] = std::min(Rank[Owners[0]], R);
  }
  std::vector<Int64> Rows(n, std::numeric_limits<Int64>::max());
  for (std::size_t u = 0; u < n; ++u)
    if (auto* T = dynamic_cast<TMdbAOTable*>(Units[u].get()); T != nullptr)
      if (const Int64 Known = T->KnownRowCount(); Known >= 0) Rows[u] = Known;

  std::vector<bool> Placed(n, false);
  std::vector<std::size_t> Order;
  while (Order.size() < n) {
    // Per candidate: linked to the items so far, and through an index of its own.
    std::vector<int> Linked(n, 0);
    for (const TEdge& E : Edges)
      for (const auto& [Near, Far] : {std::pair{&E.A, &E.B}, std::pair{&E.B, &E.A}})
        if (Placed[Far->Unit] && !Placed[Near->Unit]) Linked[Near->Unit] = std::max(Linked[Near->Unit], Indexed(*Near) ? 2 : 1);
    const bool AnyLinked = std::any_of(Linked.begin(), Linked.end(), [](int L) { return L > 0; });
    std::size_t Best = n;
    const auto Key = [&](std::size_t u) { return std::tuple(Rank[u], -Linked[u], Rows[u], u); };
    for (std::size_t u = 0; u < n; ++u) {
      if (Placed[u] || (AnyLinked && Linked[u] == 0)) continue;
      if (Best == n || Key(u) < Key(Best)) Best = u;
    }
    Placed[Best] = true;
    Order.push_back(Best);
  }
  return Order;
}

// The FROM items of an explicit chain of inner joins, left to right, and the ON condition of each join
// with the items it joins ([First, Last) of Items). NATURAL and USING joins merge columns and an outer
// join pads one side: those stay one item, joined inside as written.
struct TInnerJoinChain {
  struct TOn {
    const TMdbExpression* Condition;
    std::size_t First, Last;
  };
  std::vector<TMdbTableReference*> Items;
  std::vector<TOn> Ons;

  void Add(TMdbTableReference& Item) {
    const bool Inner = Item.TableType == attJoinedTable && (Item.JoinType == ajtInner || Item.JoinType == ajtCross) &&
                       !Item.NaturalJoin && Item.UsingFields == nullptr && Item.LeftTable && Item.RightTable;
    if (!Inner) {
      Items.push_back(&Item);
      return;
    }
    const std::size_t First = Items.size();
    Add(*Item.LeftTable);
    Add(*Item.RightTable);
    if (Item.SearchCondition && Item.SearchCondition->Root() != nullptr)
      Ons.push_back({Item.SearchCondition.get(), First, Items.size()});
  }
};

// Whether the ON conditions of Chain read as conditions of WHERE over Units (Chain's items, built):
// every column they name belongs to exactly one item, one of the items its join joins, and no
// sub-query is among them. Otherwise a name could mean another column across the whole FROM list than
// inside its join, or a condition could read items its join does not have yet.
bool OnsReadAsWhere(const TInnerJoinChain& Chain, const std::vector<std::unique_ptr<TMdbAO>>& Units) {
  for (const TInnerJoinChain::TOn& On : Chain.Ons) {
    bool Fits = true;
    ForEachNode(On.Condition->Root(), [&](TMdbExprNode* X) {
      if (!Fits) return;
      if (dynamic_cast<TMdbExprNodeSubQuery*>(X) != nullptr) Fits = false;
      auto* F = dynamic_cast<TMdbExprNodeField*>(X);
      if (F == nullptr || !Fits) return;
      const std::optional<TUnitColumn> C = UnitColumnOf(Units, *F);
      Fits = C && C->Unit >= On.First && C->Unit < On.Last;
    });
    if (!Fits) return false;
  }
  return true;
}

// Whether every column of Node is known in Scope.
bool ResolvesIn(TMdbExprNode* Node, const TMdbAO* Scope) {
  bool All = true;
  ForEachNode(Node, [&](TMdbExprNode* N) {
    if (auto* F = dynamic_cast<TMdbExprNodeField*>(N); F && All && !F->FBareCall)
      All = !Scope->FieldExists(F->FFieldName, F->FTableName).empty();
  });
  return All;
}

}  // namespace

// ==== TMdbSQLSelect: plan ============================================================================

std::vector<TMdbSelectListItem> TMdbSQLSelect::ResolveGroupBy(const TMdbAO& Source) const {
  std::vector<TMdbSelectListItem> Columns;
  for (std::size_t i = 0; i < GroupByFields.size(); ++i) {
    TMdbSelectListItem& C = Columns.emplace_back();
    C.TableName = GroupByFields[i].TableName;
    C.FieldName = GroupByFields[i].FieldName;
    const std::int32_t Position = GroupByPositions[i];
    if (Position == 0) continue;
    const auto Invalid = [&] {
      throw EMdbException(ESQLInvalidJoinField10343,
                          {String(), C.FieldName, static_cast<std::int32_t>(i), 0});
    };
    if (AllFields) {
      std::int32_t Seen = 0;
      bool Found = false;
      for (const TMdbFieldLink& L : Source.FFieldLinks) {
        if (L.IsHidden || ++Seen != Position) continue;
        C.TableName = L.TableAlias.empty() ? L.TableName : L.TableAlias;
        C.FieldName = L.FieldName;
        Found = true;
        break;
      }
      if (!Found) Invalid();
      continue;
    }
    if (Position > static_cast<std::int32_t>(SelectList.size())) Invalid();
    const TMdbSelectListItem& S = SelectList[static_cast<std::size_t>(Position - 1)];
    if (S.IsExpression || S.AllFields) Invalid();
    C.TableName = S.TableName;
    C.FieldName = S.FieldName;
  }
  return Columns;
}

std::unique_ptr<TMdbAO> TMdbSQLSelect::BuildSource(TMdbTableReference& Item, TMdbBaseSession* Session,
                                                   TMdbSQLParams* Params, std::vector<TMdbExprNodePtr>& WhereConjuncts) {
  const bool CaseIns = FDatabaseParams.CaseInsensitive;
  if (Item.TableType == attJoinedTable) {
    // WHERE applies after an outer join: its conditions may not become keys of a join inside the side
    // that join pads with NULLs (a padded row would survive a condition that drops it).
    std::vector<TMdbExprNodePtr> NoConjuncts;
    const bool LeftPadded = Item.JoinType == ajtRightOuter || Item.JoinType == ajtFullOuter;
    const bool RightPadded = Item.JoinType == ajtLeftOuter || Item.JoinType == ajtFullOuter;
    std::unique_ptr<TMdbAO> L = BuildSource(*Item.LeftTable, Session, Params, LeftPadded ? NoConjuncts : WhereConjuncts);
    std::unique_ptr<TMdbAO> R = BuildSource(*Item.RightTable, Session, Params, RightPadded ? NoConjuncts : WhereConjuncts);
    return JoinSources(std::move(L), std::move(R), Item.JoinType, Item.NaturalJoin, Item.UsingFields.get(),
                       Item.SearchCondition.get(), Item.JoinType == ajtInner ? &WhereConjuncts : nullptr, Session, Params);
  }
  const AnsiString Db = Item.DatabaseName.empty() ? GetDefaultDatabaseName() : Item.DatabaseName;
  const TParams* SubParams = dynamic_cast<const TParams*>(FDatabaseParams.Params);
  return std::make_unique<TMdbAOTable>(Session, Params, Db, GetDefaultSessionName(), Item.TableName, Item.Pseudonym,
                                       Item.SubQuerySQL, SubParams, Item.InMemory, FRequestLive, Item.SystemTable, CaseIns);
}

std::unique_ptr<TMdbAO> TMdbSQLSelect::JoinSources(std::unique_ptr<TMdbAO> Left, std::unique_ptr<TMdbAO> Right,
                                                   TMdbJoinType Type, bool Natural, TMdbWideStringList* Using,
                                                   TMdbExpression* On, std::vector<TMdbExprNodePtr>* WhereConjuncts,
                                                   TMdbBaseSession* Session, TMdbSQLParams* Params) {
  const bool CaseIns = FDatabaseParams.CaseInsensitive;
  // A cross join onto a table is an inner join without keys: conditions of WHERE can still become
  // keys or filters of the table.
  if (Type == ajtCross && dynamic_cast<TMdbAOTable*>(Right.get()) != nullptr) Type = ajtInner;
  if (Type == ajtCross) WhereConjuncts = nullptr;
  auto J = std::make_unique<TMdbAOJoin>(Session, Params, std::move(Left), std::move(Right), Type, CaseIns);
  // The children as the join holds them: a join on the probed side is read through its copy.
  TMdbAO* L = J->LeftAO();
  TMdbAO* R = J->RightAO();
  const std::int32_t LeftCount = L->FieldCount();
  TMdbAOTable* Probe = J->ProbeTable();
  const bool ProbeIsRight = J->ScanSide() == L;

  const auto AddKey = [&](const TMdbFieldLink& A, const TMdbFieldLink& B) {
    // A from the left child, B from the right one.
    const TMdbFieldLink& Scan = ProbeIsRight ? A : B;
    const TMdbFieldLink& ProbeSide = ProbeIsRight ? B : A;
    // The probed column meets the scanned value, as a key compares them.
    CheckComparable(ProbeSide.FieldType, Scan.FieldType);
    std::int32_t ProbeFieldNo = ProbeSide.FieldNo;
    if (!ProbeSide.OtherCopies.empty()) {
      // A column merged by a USING join inside the probed side: the probe reads its merged copy.
      const auto* Copy = dynamic_cast<const TMdbAOMaterializedJoin*>(Probe);
      ProbeFieldNo = Copy != nullptr ? Copy->MergedFieldNo(ProbeSide.UsingGroup) : -1;
      if (ProbeFieldNo < 0) RaiseSQLNotAvailable(u"a join on a merged column of different types");
    }
    J->AddJoinKey(Scan, ProbeFieldNo);
  };

  // NATURAL and USING: pairs of same-named columns, which read as one column unqualified. A side's
  // column may itself be the merged column of a USING join inside it: it pairs as that one column.
  if (Natural || Using != nullptr) {
    std::int32_t Pairs = 0;
    const auto Pair = [&](const String& Name, const std::vector<std::int32_t>& A, const std::vector<std::int32_t>& B) {
      const TMdbFieldLink LeftKey = L->ResolveColumn(Name, String());
      const TMdbFieldLink RightKey = R->ResolveColumn(Name, String());
      J->MarkUsingPair(A[0], LeftCount + B[0]);
      AddKey(LeftKey, RightKey);
      ++Pairs;
    };
    if (Natural) {
      std::vector<String> Paired;
      for (std::int32_t r = 0; r < R->FieldCount(); ++r) {
        const String& Name = R->FFieldLinks[static_cast<std::size_t>(r)].FieldName;
        if (std::any_of(Paired.begin(), Paired.end(), [&](const String& P) { return SameText(P, Name); })) continue;
        const std::vector<std::int32_t> A = L->FieldExists(Name, String());
        const std::vector<std::int32_t> B = R->FieldExists(Name, String());
        if (A.empty() || B.empty()) continue;
        Paired.push_back(Name);
        Pair(Name, A, B);
      }
    } else {
      for (std::int32_t i = 0; i < Using->Count(); ++i) {
        const String Name = Using->Strings(i);
        const std::vector<std::int32_t> A = L->FieldExists(Name, String());
        const std::vector<std::int32_t> B = R->FieldExists(Name, String());
        if (A.empty())
          throw EMdbException(ESQLInvalidJoinField10331,
                              {String(), Name, i, 0});
        if (B.empty())
          throw EMdbException(ESQLInvalidJoinField10332,
                              {String(), Name, i, 0});
        Pair(Name, A, B);
      }
    }
    if (Pairs == 0) throw EMdbException(EMdbEmptyFieldListItemCount10333, {0});
  }

  // Whether a condition is "column of the rows so far = column of the probed table".
  const auto TakeKey = [&](TMdbExprNode* N) -> bool {
    auto* C = dynamic_cast<TMdbExprNodeComparison*>(N);
    if (C == nullptr || C->Operator != doEQ || C->GetChildrenCount() != 2 || Probe == nullptr) return false;
    auto* F1 = dynamic_cast<TMdbExprNodeField*>(C->Child(0));
    auto* F2 = dynamic_cast<TMdbExprNodeField*>(C->Child(1));
    if (F1 == nullptr || F2 == nullptr || !ResolvesIn(N, J.get())) return false;
    // WHERE reaches here before its enclosing queries' columns are taken out.
    if (IsOuterColumn(F1->FFieldName, F1->FTableName, *J) || IsOuterColumn(F2->FFieldName, F2->FTableName, *J)) return false;
    TMdbFieldLink A = J->ResolveColumn(F1->FFieldName, F1->FTableName);
    TMdbFieldLink B = J->ResolveColumn(F2->FFieldName, F2->FTableName);
    const auto ReadsProbe = [&](const TMdbFieldLink& X) {
      return X.Source == Probe || std::any_of(X.OtherCopies.begin(), X.OtherCopies.end(),
                                              [&](const TMdbColumnCopy& C) { return C.Source == Probe; });
    };
    if (A.Source == Probe && A.OtherCopies.empty()) std::swap(A, B);
    if (B.Source != Probe || !B.OtherCopies.empty() || ReadsProbe(A)) return false;
    CheckComparable(B.FieldType, A.FieldType);
    J->AddJoinKey(A, B.FieldNo);
    return true;
  };

  std::vector<TMdbExprNodePtr> Rest;
  std::vector<TMdbExprNodePtr> OnParts = SplitConjuncts(On);
  ResolveAliases(OnParts, J.get());
  for (TMdbExprNodePtr& N : OnParts) PrepareSubQueries(N, *J);
  for (TMdbExprNodePtr& N : OnParts) {
    if (TakeKey(N.get())) continue;
    CheckExpressionTypes(N.get(), *J, TMdbTypeUse::Condition);
    const std::vector<TMdbAOTable*> Leaves = LeavesOf(N.get(), J.get());
    if (Probe != nullptr && Leaves.size() == 1 && Leaves[0] == Probe) {
      // A condition on the probed table alone only decides which of its rows match.
      Probe->PushFilter(std::move(N));
    } else if (Type == ajtInner && Leaves.size() == 1 && !Leaves[0]->FNullable) {
      Leaves[0]->PushFilter(std::move(N));
    } else {
      Rest.push_back(std::move(N));
    }
  }
  if (WhereConjuncts != nullptr) {
    for (TMdbExprNodePtr& N : *WhereConjuncts)
      if (N && TakeKey(N.get())) N.reset();
    WhereConjuncts->erase(std::remove(WhereConjuncts->begin(), WhereConjuncts->end(), nullptr), WhereConjuncts->end());
  }
  if (!Rest.empty()) {
    std::unique_ptr<TMdbExpression> E = MakeConjunction(std::move(Rest), Session, Params, CaseIns);
    J->BindExpression(E.get());
    J->SetJoinCondition(std::move(E));
  }
  return J;
}

void TMdbSQLSelect::ResolveAliases(std::vector<TMdbExprNodePtr>& Parts, const TMdbAO* Scope) const {
  const auto ResolveAlias = [&](TMdbExprNodePtr& Slot) -> bool {
    auto* F = dynamic_cast<TMdbExprNodeField*>(Slot.get());
    if (F == nullptr) return false;
    if (!F->FTableName.empty() || !Scope->FieldExists(F->FFieldName, String()).empty()) return true;
    for (const TMdbSelectListItem& Item : SelectList) {
      if (Item.Pseudonym.empty() || !SameText(Item.Pseudonym, F->FFieldName)) continue;
      if (Item.IsExpression) {
        Slot = Item.ValueExpr->Root()->MakeCopy(F->LParentExpr);
        return true;
      }
      F->FTableName = Item.TableName;
      F->FTableNameCRC = NameCRC32Wide(Item.TableName, true);
      F->FFieldName = Item.FieldName;
      F->FFieldNameCRC = NameCRC32Wide(Item.FieldName, true);
      return true;
    }
    return true;
  };
  for (TMdbExprNodePtr& N : Parts) ForEachSlot(N, ResolveAlias);
}

void TMdbSQLSelect::PrepareSubQueries(TMdbExprNodePtr& Slot, const TMdbAO& Scope) {
  const auto IsAlias = [&](const TMdbExprNodeField& F) {
    if (!F.FTableName.empty()) return false;
    for (const TMdbSelectListItem& Item : SelectList)
      if (!Item.Pseudonym.empty() && SameText(Item.Pseudonym, F.FFieldName)) return true;
    return false;
  };
  ForEachSlot(Slot, [&](TMdbExprNodePtr& S) -> bool {
    if (auto* Q = dynamic_cast<TMdbExprNodeSubQuery*>(S.get())) {
      // Planned now, so that its outer references are among its children before this query binds
      // and places its conditions.
      Q->Prepare(&Scope, LOuterRefs);
      return false;
    }
    auto* F = dynamic_cast<TMdbExprNodeField*>(S.get());
    if (F == nullptr) return false;
    if (!IsOuterColumn(F->FFieldName, F->FTableName, Scope) || IsAlias(*F)) return true;
    TakeOuterReference(S);
    return true;
  });
}

void TMdbSQLSelect::PrepareSubQueries(TMdbExpression* Expr, const TMdbAO& Scope) {
  if (Expr == nullptr || Expr->Root() == nullptr) return;
  WithRootSlot(Expr, [&](TMdbExprNodePtr& Root) { PrepareSubQueries(Root, Scope); });
}

std::unique_ptr<TMdbAO> TMdbSQLSelect::BuildAOTree(TMdbBaseSession* Session, TMdbSQLParams* Params) {
  // A derived table or view parses and builds its own query from here.
  const TMdbNestingLevel Level;
  if (FromTables.empty()) throw EMdbException(EExprTokenExpected30184, {String(u"FROM"), String(), 0, 0});
  FOuterColumns.clear();
  std::vector<TMdbExprNodePtr> Where = SplitConjuncts(SearchCondition.get());
  std::vector<std::unique_ptr<TMdbAO>> Units;
  // Explicit inner joins are ordered with the comma-separated items: their items join the list, their
  // ON conditions the WHERE conditions (for an inner join the two decide the same rows).
  TInnerJoinChain Chain;
  for (const auto& Item : FromTables) Chain.Add(*Item);
  if (!Chain.Ons.empty() || Chain.Items.size() > FromTables.size()) {
    // WHERE stays whole until the chain is taken: an item built here may be dropped again. Its conditions
    // meet the items at the joins below.
    std::vector<TMdbExprNodePtr> NoConjuncts;
    for (TMdbTableReference* Item : Chain.Items) Units.push_back(BuildSource(*Item, Session, Params, NoConjuncts));
    if (OnsReadAsWhere(Chain, Units)) {
      for (const TInnerJoinChain::TOn& On : Chain.Ons)
        for (TMdbExprNodePtr& N : SplitConjuncts(On.Condition)) Where.push_back(std::move(N));
    } else {
      Units.clear();
    }
  }
  if (Units.empty())
    for (const auto& Item : FromTables) Units.push_back(BuildSource(*Item, Session, Params, Where));
  std::vector<std::size_t> Order(Units.size());
  for (std::size_t i = 0; i < Order.size(); ++i) Order[i] = i;
  if (Units.size() > 2 || (Units.size() == 2 && !Where.empty())) Order = ChooseJoinOrder(Units, Where);
  // The columns read in FROM order whatever the join order (SELECT *, and which copy of a name comes
  // first): each item's links, where the join order put them.
  std::vector<std::size_t> LinkCounts, JoinedAt(Units.size());
  for (const auto& U : Units) LinkCounts.push_back(U->VisibleLinks().size());
  std::unique_ptr<TMdbAO> Root = std::move(Units[Order[0]]);
  std::size_t Offset = LinkCounts[Order[0]];
  JoinedAt[Order[0]] = 0;
  for (std::size_t k = 1; k < Order.size(); ++k) {
    JoinedAt[Order[k]] = Offset;
    Offset += LinkCounts[Order[k]];
    Root = JoinSources(std::move(Root), std::move(Units[Order[k]]), ajtCross, false, nullptr, nullptr, &Where, Session, Params);
  }
  if (!std::is_sorted(Order.begin(), Order.end()) && Offset == Root->FFieldLinks.size()) {
    std::vector<TMdbFieldLink> Written;
    Written.reserve(Offset);
    for (std::size_t u = 0; u < Units.size(); ++u)
      for (std::size_t i = 0; i < LinkCounts[u]; ++i) Written.push_back(std::move(Root->FFieldLinks[JoinedAt[u] + i]));
    Root->FFieldLinks = std::move(Written);
  }
  Root->FCaseInsensitive = FDatabaseParams.CaseInsensitive;

  ResolveAliases(Where, Root.get());
  for (TMdbExprNodePtr& N : Where) PrepareSubQueries(N, *Root);
  // What the types refuse is refused here, whatever rows the conditions meet, or none.
  for (TMdbExprNodePtr& N : Where) CheckExpressionTypes(N.get(), *Root, TMdbTypeUse::Condition);

  // Over one table a condition naming no column of it (a constant, a sub-query of its own, a column of
  // an enclosing query) decides the same rows in the table's filter as above it, and there it keeps
  // the result a live view of the table: UPDATE and DELETE can only change rows of a live view.
  auto* OnlyTable = dynamic_cast<TMdbAOTable*>(Root.get());
  std::vector<TMdbExprNodePtr> Rest;
  for (TMdbExprNodePtr& N : Where) {
    const std::vector<TMdbAOTable*> Leaves = LeavesOf(N.get(), Root.get());
    if (Leaves.size() == 1 && !Leaves[0]->FNullable) Leaves[0]->PushFilter(std::move(N));
    else if (Leaves.empty() && OnlyTable != nullptr && !OnlyTable->FNullable) OnlyTable->PushFilter(std::move(N));
    else Rest.push_back(std::move(N));
  }
  if (!Rest.empty()) {
    std::unique_ptr<TMdbExpression> E = MakeConjunction(std::move(Rest), Session, Params, FDatabaseParams.CaseInsensitive);
    Root->BindExpression(E.get());
    Root->SetFilter(std::move(E));
  }

  // The select list is copied, so that the statement can be planned again.
  std::vector<TMdbSelectListItem> Items;
  if (!AllFields) Items = CopySelectList(SelectList);
  for (TMdbSelectListItem& I : Items) {
    // A sub-query's column of an enclosing query is a value the enclosing query gives it.
    if (!I.IsExpression && !I.AllFields && IsOuterColumn(I.FieldName, I.TableName, *Root)) {
      I.ValueExpr = NewExpression();
      I.ValueExpr->SetRoot(std::make_unique<TMdbExprNodeField>(I.ValueExpr.get(), nullptr, I.FieldName, I.TableName));
      I.IsExpression = true;
      if (I.Pseudonym.empty()) I.Pseudonym = I.FieldName;
    }
    if (I.ValueExpr) PrepareSubQueries(I.ValueExpr.get(), *Root);
  }
  bool Grouped = !GroupByFields.empty() || (HavingCondition && HavingCondition->Root() != nullptr);
  for (const TMdbSelectListItem& I : Items) Grouped = Grouped || (I.ValueExpr && IsAggregated(I.ValueExpr->Root()));
  if (Grouped) {
    std::vector<TMdbSelectListItem> Columns = ResolveGroupBy(*Root);
    const std::size_t Written = Columns.size();
    Columns.erase(std::remove_if(Columns.begin(), Columns.end(),
                                 [&](const TMdbSelectListItem& C) { return TakeOuterColumn(C.FieldName, C.TableName, *Root); }),
                  Columns.end());
    const TMdbAO* Source = Root.get();
    auto G = std::make_unique<TMdbAOGroupBy>(Session, Params, std::move(Root), Columns, FDatabaseParams.CaseInsensitive);
    // Grouped only by an enclosing query's columns: the whole input of a run is one group, and a run
    // without rows has no group.
    if (Written > 0 && Columns.empty()) G->SetGroupedByConstants();
    // HAVING is bound before the result columns join the operator's columns, so that a GROUP BY
    // column it names is not met twice.
    if (HavingCondition && HavingCondition->Root() != nullptr) {
      std::unique_ptr<TMdbExpression> H = NewExpression();
      H->Assign(HavingCondition.get(), true);
      // HAVING names the select list's aliases as WHERE does (a column of that name wins).
      std::vector<TMdbExprNodePtr> Having;
      Having.push_back(H->ReleaseRoot());
      ResolveAliases(Having, G.get());
      H->SetRoot(std::move(Having.front()));
      PrepareSubQueries(H.get(), *Source);
      G->SetHaving(std::move(H));
    }
    G->SetResultFields(Items, Distinct);
    Root = std::move(G);
  } else {
    Root->SetResultFields(Items, Distinct);
  }
  if (TopRowCount >= 0) Root->SetTopRowCount(FirstRowNo, TopRowCount);
  ApplyOrderBy(Root.get());
  return Root;
}

}  // namespace mdbsql
