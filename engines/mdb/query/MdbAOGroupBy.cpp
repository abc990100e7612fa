#include "engines/mdb/query/MdbAOGroupBy.h"

#include <algorithm>
#include <optional>

#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/query/MdbValueKey.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/storage/MdbTempEngine.h"
#include "platform/rtl/SysUtils.h"

namespace mdbsql {

namespace {

constexpr char16_t kSortedIndexName[] = u"GROUP_BY_INDEX";

// Whether two links name one column: a USING or NATURAL pair reads as one column unqualified.
bool SameColumnPair(const std::vector<TMdbFieldLink>& Links, const std::vector<std::int32_t>& Found) {
  if (Found.size() != 2) return false;
  const std::int32_t G = Links[static_cast<std::size_t>(Found[0])].UsingGroup;
  return G >= 0 && Links[static_cast<std::size_t>(Found[1])].UsingGroup == G;
}

}  // namespace

TMdbAOGroupBy::TMdbAOGroupBy(TMdbBaseSession* aSession, TMdbSQLParams* aParams, std::unique_ptr<TMdbAO> Child,
                             const std::vector<TMdbSelectListItem>& GroupByFields, bool CaseInsensitive)
    : TMdbAO(aSession, aParams), FChild(std::move(Child)), FAllFields(GroupByFields.empty()) {
  FCaseInsensitive = CaseInsensitive;
  if (FAllFields) {
    // One group: the expressions read the child's rows where they are.
    for (const TMdbFieldLink& L : FChild->FFieldLinks)
      if (!L.IsHidden) FFieldLinks.push_back(L);
    return;
  }
  // The child's columns, copied into a table ordered by the GROUP BY columns under the session's case
  // rule: keys that differ in case only are one group where the session ignores case, and the group
  // shows the spelling of its first row. A MEMO or a BLOB is copied only when it is a key: elsewhere
  // a grouped query reads it through an aggregate, from the child's rows.
  std::vector<bool> Keyed(static_cast<std::size_t>(FChild->FieldCount()), false);
  for (const TMdbSelectListItem& G : GroupByFields)
    for (std::int32_t n : FChild->FieldExists(G.FieldName, G.TableName)) Keyed[static_cast<std::size_t>(n)] = true;
  auto T = std::make_unique<TMdbTable>(nullptr);
  T->SetInMemory(false);
  T->SetTemporary(true);
  T->SetCaseInsensitive(false);
  T->AdvFieldDefs().Clear();
  for (std::int32_t i = 0; i < FChild->FieldCount(); ++i) {
    const TMdbFieldLink& L = FChild->FFieldLinks[static_cast<std::size_t>(i)];
    if (L.IsHidden || (IsBLOBAdvancedType(L.FieldType) && !Keyed[static_cast<std::size_t>(i)])) continue;
    const std::int32_t Column = static_cast<std::int32_t>(FChildLinks.size());
    const TMdbAdvFieldDef* D = AddCopyColumn(T.get(), L, NumberedName(u'F', Column));
    FChildLinks.push_back(i);
    TMdbFieldLink Copy = L;
    Copy.FieldType = PlainType(L.FieldType);
    Copy.FieldSize = D->Size;
    Copy.Source = nullptr;  // set below, once the leaf exists
    Copy.FieldNo = Column;
    Copy.OtherCopies.clear();
    FFieldLinks.push_back(std::move(Copy));
  }
  FGroupColumn = static_cast<std::int32_t>(FChildLinks.size());
  T->AdvFieldDefs().Add(NumberedName(u'F', FGroupColumn), aftInteger, 0, false);
  String IndexFields;
  for (std::size_t i = 0; i < GroupByFields.size(); ++i) {
    const TMdbSelectListItem& G = GroupByFields[i];
    const std::vector<std::int32_t> Found = FieldExists(G.FieldName, G.TableName);
    if (Found.size() != 1 && !SameColumnPair(FFieldLinks, Found))
      throw EMdbException(ESQLInvalidJoinField10343,
                          {G.TableName, G.FieldName, static_cast<std::int32_t>(i), static_cast<std::int32_t>(Found.size())});
    FFields.push_back(Found[0]);
    std::vector<std::int32_t> ChildFound;
    for (std::int32_t n : Found)
      ChildFound.push_back(FChildLinks[static_cast<std::size_t>(FFieldLinks[static_cast<std::size_t>(n)].FieldNo)]);
    // Named by the type its source gives it (GRAPHIC, not the BLOB its copy is).
    CheckOrderable(FChild->FFieldLinks[static_cast<std::size_t>(ChildFound[0])]);
    FKeyLinks.push_back(FChild->MergedLink(ChildFound));
    FRowKey.emplace_back();
    std::int32_t Column = FFieldLinks[static_cast<std::size_t>(Found[0])].FieldNo;
    if (Found.size() > 1) {
      // A USING/NATURAL column is one column, either copy of which an outer join may pad with NULL:
      // its groups are those of the merged value, which gets a column of its own to order them by.
      Column = T->AdvFieldDefs().Count();
      const TMdbFieldLink& First = FFieldLinks[static_cast<std::size_t>(Found[0])];
      T->AdvFieldDefs().Add(NumberedName(u'F', Column), First.FieldType, First.FieldSize, false);
    }
    FKeyColumns.push_back(Column);
    if (!IndexFields.empty()) IndexFields += u';';
    IndexFields += NumberedName(u'F', Column);
  }
  std::vector<String> KeyNames;
  for (std::int32_t c : FKeyColumns) KeyNames.push_back(NumberedName(u'F', c));
  // Keys too long for an index: the groups are put in order before their rows are written.
  FOrderBeforeWrite = !IndexKeyFits(T.get(), KeyNames);
  if (!FOrderBeforeWrite) {
    TIndexDef* D = T->IndexDefs().Add(kSortedIndexName, IndexFields, {});
    if (CaseInsensitive) D->SetCaseInsFields(IndexFields);
  }
  T->CreateTable();
  T->Open();
  if (!FOrderBeforeWrite) T->SetIndexName(kSortedIndexName);
  FSorted = std::make_unique<TMdbAOTable>(aSession, aParams, std::move(T), false);
  for (TMdbFieldLink& L : FFieldLinks) L.Source = FSorted.get();
}

TMdbAOGroupBy::~TMdbAOGroupBy() = default;

void TMdbAOGroupBy::PrepareExecution() {
  FChild->PrepareExecution();
  if (FSorted) FSorted->PrepareExecution();
}

void TMdbAOGroupBy::CollectParamNodes(std::vector<TMdbExprNode*>& Nodes) {
  TMdbAO::CollectParamNodes(Nodes);
  FChild->CollectParamNodes(Nodes);
}

void TMdbAOGroupBy::CheckGroupByField(const String& FieldName, const String& TableName) const {
  for (std::int32_t n : FFields) {
    const TMdbFieldLink& L = FFieldLinks[static_cast<std::size_t>(n)];
    if (!TableName.empty() && !SameText(TableName, L.TableName) && !SameText(TableName, L.TableAlias)) continue;
    if (SameText(FieldName, L.FieldName) || SameText(FieldName, L.DisplayName)) return;
  }
  // The column of an inner USING or NATURAL join holds one value on every row, whether it is named
  // plainly or after either table: grouped by one form, the others read the group's value too. (An
  // outer join pads one copy with NULL, so there its forms stay different columns.)
  for (std::int32_t Named : FieldExists(FieldName, TableName)) {
    const TMdbFieldLink& L = FFieldLinks[static_cast<std::size_t>(Named)];
    if (L.UsingGroup < 0 || L.UsingJoinType != ajtInner) continue;
    for (std::int32_t n : FFields)
      if (FFieldLinks[static_cast<std::size_t>(n)].UsingGroup == L.UsingGroup) return;
  }
  throw EMdbException(EMdbFieldNotInGroupBy,
                      {TableName, FieldName});
}

void TMdbAOGroupBy::CheckOutsideAggregates(TMdbExprNode* Node, const std::vector<TMdbSelectListItem>* EarlierItems,
                                           std::size_t EarlierCount) const {
  if (Node == nullptr || dynamic_cast<TMdbExprNodeAggregated*>(Node) != nullptr) return;
  if (auto* F = dynamic_cast<TMdbExprNodeField*>(Node)) {
    // A word no row below has as a column is a call of the function of that name: no column at all.
    if (F->FBareCall && FChild->FieldExists(F->FFieldName, F->FTableName).empty()) return;
    // The alias of a computed column listed before reads that column's value for the group (an
    // aggregate's result, or an expression over GROUP BY columns, checked where it stands); a column
    // of the rows below wins over the alias, as it does when the expression is bound.
    if (EarlierItems != nullptr && F->FTableName.empty() && FieldExists(F->FFieldName, String()).empty())
      for (std::size_t i = 0; i < EarlierCount; ++i) {
        const TMdbSelectListItem& Item = (*EarlierItems)[i];
        if (Item.IsExpression && !Item.Pseudonym.empty() && SameText(Item.Pseudonym, F->FFieldName)) return;
      }
    CheckGroupByField(F->FFieldName, F->FTableName);
  }
  for (auto& C : Node->Children) CheckOutsideAggregates(C.get(), EarlierItems, EarlierCount);
}

void TMdbAOGroupBy::SetResultFields(std::vector<TMdbSelectListItem>& FieldRefs, bool bDistinct) {
  if (FieldRefs.empty()) {
    for (const TMdbFieldLink& L : FFieldLinks) CheckGroupByField(L.FieldName, L.TableAlias.empty() ? L.TableName : L.TableAlias);
  }
  for (std::size_t i = 0; i < FieldRefs.size(); ++i) {
    const TMdbSelectListItem& Item = FieldRefs[i];
    if (Item.IsExpression && Item.ValueExpr) {
      CheckOutsideAggregates(Item.ValueExpr->Root(), &FieldRefs, i);
    } else if (Item.AllFields) {
      for (std::int32_t n : FieldExists(u"*", Item.TableName)) {
        const TMdbFieldLink& L = FFieldLinks[static_cast<std::size_t>(n)];
        CheckGroupByField(L.FieldName, L.TableAlias.empty() ? L.TableName : L.TableAlias);
      }
    } else {
      CheckGroupByField(Item.FieldName, Item.TableName);
    }
  }
  for (std::size_t i = 0; i < FieldRefs.size(); ++i)
    if (FieldRefs[i].IsExpression) BindAggregateArguments(FieldRefs[i].ValueExpr.get(), &FieldRefs, i);
  // DISTINCT removes duplicate group rows in the copy loop, as for any query.
  TMdbAO::SetResultFields(FieldRefs, bDistinct);
  CollectAggregates();
}

void TMdbAOGroupBy::SetHaving(std::unique_ptr<TMdbExpression> Having) {
  if (!Having || Having->Root() == nullptr) return;
  CheckOutsideAggregates(Having->Root());
  BindAggregateArguments(Having.get());
  BindExpression(Having.get(), nullptr, TMdbTypeUse::Condition);
  SetFilter(std::move(Having));
  CollectAggregates();
}

void TMdbAOGroupBy::BindAggregateArguments(TMdbExpression* Expr, const std::vector<TMdbSelectListItem>* EarlierItems,
                                           std::size_t EarlierCount) {
  if (FAllFields || Expr == nullptr || Expr->Root() == nullptr) return;
  std::vector<TMdbExprNode*> Aggregates;
  ForEachNode(Expr->Root(), [&](TMdbExprNode* N) {
    if (dynamic_cast<TMdbExprNodeAggregated*>(N) != nullptr) Aggregates.push_back(N);
  });
  for (TMdbExprNode* A : Aggregates)
    for (TMdbExprNodePtr& Argument : A->Children) {
      if (EarlierItems != nullptr) InlineEarlierColumns(Argument, *EarlierItems, EarlierCount);
      FChild->BindKnownColumns(Argument);
    }
}

void TMdbAOGroupBy::InlineEarlierColumns(TMdbExprNodePtr& Slot, const std::vector<TMdbSelectListItem>& EarlierItems,
                                         std::size_t EarlierCount) {
  ForEachSlot(Slot, [&](TMdbExprNodePtr& S) -> bool {
    auto* F = dynamic_cast<TMdbExprNodeField*>(S.get());
    if (F == nullptr) return false;
    // A column of the rows below wins over a select-list name, as it does outside aggregates.
    if (F->FDoNotReassign || !F->FTableName.empty() || !FChild->FieldExists(F->FFieldName, String()).empty()) return true;
    std::size_t Found = EarlierCount;
    for (std::size_t i = 0; i < EarlierCount; ++i) {
      const TMdbSelectListItem& Item = EarlierItems[i];
      if (!Item.IsExpression || !Item.ValueExpr || Item.ValueExpr->Root() == nullptr || !SameText(Item.Pseudonym, F->FFieldName))
        continue;
      if (Found != EarlierCount) throw EMdbException(EMdbColumnNameIsAmbiguous, {F->FFieldName});
      Found = i;
    }
    if (Found == EarlierCount) return true;
    TMdbExprNode* Named = EarlierItems[Found].ValueExpr->Root();
    // An aggregate of an aggregate has no row to be fed from.
    const TMdbExprNode* Inner = nullptr;
    ForEachNode(Named, [&](TMdbExprNode* N) {
      if (Inner == nullptr && dynamic_cast<TMdbExprNodeAggregated*>(N) != nullptr) Inner = N;
    });
    if (Inner != nullptr) throw EMdbException(EExprAggregateNotAvailable, {OperatorToText(Inner->Operator)});
    S = Named->MakeCopy(F->LParentExpr);
    InlineEarlierColumns(S, EarlierItems, Found);
    return true;
  });
}

void TMdbAOGroupBy::CollectAggregates() {
  FAggregates.clear();
  bool CountOnly = true;
  const auto Visit = [&](TMdbExprNode* N) {
    auto* A = dynamic_cast<TMdbExprNodeAggregated*>(N);
    if (A == nullptr) return;
    FAggregates.push_back(A);
    CountOnly = CountOnly && N->Operator == doCOUNTALL;
  };
  for (auto& E : FExpressions) ForEachNode(E->Root(), Visit);
  if (FFilterExpr) ForEachNode(FFilterExpr->Root(), Visit);
  // The rows need not be read when every aggregate only counts them.
  FRecordCountOnly = FAllFields && CountOnly && !FAggregates.empty();
}

void TMdbAOGroupBy::InitAggregates() {
  for (TMdbExprNodeAggregated* N : FAggregates) N->Init();
}

void TMdbAOGroupBy::AccumulateAggregates(std::int32_t Increment) {
  for (TMdbExprNodeAggregated* N : FAggregates) N->Accumulate(Increment);
}

void TMdbAOGroupBy::SelectGroup(std::size_t Group) {
  for (TMdbExprNodeAggregated* N : FAggregates) N->SelectGroup(Group);
}

std::size_t TMdbAOGroupBy::FindOrOpenGroup() {
  const std::size_t Keys = FKeyLinks.size();
  std::uint64_t Hash = 0;
  for (std::size_t i = 0; i < Keys; ++i) {
    FChild->GetFieldValue(&FRowKey[i], FKeyLinks[i]);
    Hash = MixRowHash(Hash, CompareHash(FRowKey[i], FCaseInsensitive));
  }
  const auto Range = FGroupsByHash.equal_range(Hash);
  for (auto It = Range.first; It != Range.second; ++It) {
    bool Same = true;
    // Two-valued and under the session's case rule, as the index that orders the groups: NULL keys
    // are one group.
    for (std::size_t i = 0; i < Keys && Same; ++i)
      Same = FRowKey[i].Compare(&FGroupKeys[It->second * Keys + i], false, FCaseInsensitive, false) == cmprEqual;
    if (Same) return It->second;
  }
  const std::size_t Group = FGroupCount++;
  for (std::size_t i = 0; i < Keys; ++i) FGroupKeys.emplace_back().Assign(&FRowKey[i], true, false);
  FGroupsByHash.emplace(Hash, Group);
  if (FOrderBeforeWrite) {
    // The group's first row waits for the groups' order: its values are kept until then.
    for (std::size_t i = 0; i < FChildLinks.size(); ++i) {
      FChild->GetFieldValue(&FFieldValue, FChild->FFieldLinks[static_cast<std::size_t>(FChildLinks[i])]);
      FGroupRows.emplace_back().Assign(&FFieldValue, true, false);
      FFieldValue.SetNull();
    }
  } else {
    WriteGroupRow(Group, [&](std::size_t i) {
      FChild->GetFieldValue(&FFieldValue, FChild->FFieldLinks[static_cast<std::size_t>(FChildLinks[i])]);
      return &FFieldValue;
    });
  }
  SelectGroup(Group);
  InitAggregates();
  return Group;
}

void TMdbAOGroupBy::WriteGroupRow(std::size_t Group, const std::function<TMdbVariant*(std::size_t)>& ChildValue) {
  const std::size_t Keys = FKeyLinks.size();
  TMdbRowWriter& W = *FGroupWriter;
  W.Begin();
  for (std::size_t i = 0; i < FChildLinks.size(); ++i) {
    TMdbVariant* V = ChildValue(i);
    W.Set(static_cast<std::int32_t>(i), V);
    V->SetNull();
  }
  for (std::size_t i = 0; i < Keys; ++i) {
    TMdbVariant& K = FGroupKeys[Group * Keys + i];
    if (FKeyColumns[i] > FGroupColumn) W.Set(FKeyColumns[i], &K);
  }
  FScratch.Clear(bftSignedInt32);
  FScratch.SetAsInteger(static_cast<std::int32_t>(Group));
  W.Set(FGroupColumn, &FScratch);
  W.Post();
}

void TMdbAOGroupBy::WriteGroupRowsInOrder() {
  const std::size_t Keys = FKeyLinks.size();
  const std::size_t Width = FChildLinks.size();
  std::vector<std::size_t> Groups(FGroupCount);
  for (std::size_t g = 0; g < FGroupCount; ++g) Groups[g] = g;
  // Ascending under the session's case rule, NULL first, on the whole keys: the order the index gives.
  std::stable_sort(Groups.begin(), Groups.end(), [&](std::size_t a, std::size_t b) {
    for (std::size_t i = 0; i < Keys; ++i) {
      const TMdbCompareResult R = FGroupKeys[a * Keys + i].Compare(&FGroupKeys[b * Keys + i], false, FCaseInsensitive, false);
      if (R != cmprEqual) return R == cmprLower;
    }
    return false;
  });
  for (std::size_t g : Groups) WriteGroupRow(g, [&](std::size_t i) { return &FGroupRows[g * Width + i]; });
  FGroupRows.clear();
}

void TMdbAOGroupBy::GatherGroups() {
  TMdbCursor* C = FSorted->Cursor();
  // A re-execution starts from no groups.
  std::optional<TMdbRefill> Refill;
  if (C->GetRecordCount() > 0) Refill.emplace(C);
  for (TMdbExprNodeAggregated* N : FAggregates) N->ResetGroups();
  FGroupKeys.clear();
  FGroupsByHash.clear();
  FGroupCount = 0;
  FGroupRows.clear();
  FGroupWriter.emplace(*C);
  // The group rows are indexed once they are all there, not one by one.
  TMdbBulkFill Fill(C);
  for (bool Row = FChild->First(); Row; Row = FChild->Next()) {
    if (!FChild->MatchesFilter()) continue;
    SelectGroup(FindOrOpenGroup());
    AccumulateAggregates(1);
  }
  if (FOrderBeforeWrite) WriteGroupRowsInOrder();
  Fill.Finish();
}

void TMdbAOGroupBy::SelectSortedGroup() {
  FSorted->Cursor()->GetFieldValue(&FScratch, FGroupColumn, true, false);
  SelectGroup(static_cast<std::size_t>(FScratch.AsInteger()));
}

bool TMdbAOGroupBy::First() {
  FEof = false;
  if (FRecordCountOnly) {
    Int64 Count = 0;
    if (auto* Leaf = dynamic_cast<TMdbAOTable*>(FChild.get())) {
      Count = Leaf->CountRows();
    } else {
      for (bool Row = FChild->First(); Row; Row = FChild->Next())
        if (FChild->MatchesFilter()) ++Count;
    }
    InitAggregates();
    AccumulateAggregates(static_cast<std::int32_t>(Count));
    return HasGroup(Count);
  }
  if (FAllFields) {
    InitAggregates();
    Int64 Count = 0;
    for (bool Row = FChild->First(); Row; Row = FChild->Next())
      if (FChild->MatchesFilter()) {
        AccumulateAggregates(1);
        ++Count;
      }
    return HasGroup(Count);
  }
  GatherGroups();
  // GROUP BY over no rows makes no group, so no row, aggregates or not.
  if (!FSorted->First()) {
    FEof = true;
    return false;
  }
  SelectSortedGroup();
  return true;
}

bool TMdbAOGroupBy::HasGroup(Int64 Rows) {
  // Without GROUP BY an aggregate query reports on no input too (one row, the aggregates over no
  // rows); grouped, even by constants only, no input is no group.
  if (Rows > 0 || !FGroupedByConstants) return true;
  FEof = true;
  return false;
}

bool TMdbAOGroupBy::Next() {
  if (FEof || FAllFields) {
    FEof = true;
    return false;
  }
  if (!FSorted->Next()) {
    FEof = true;
    return false;
  }
  SelectSortedGroup();
  return true;
}

}  // namespace mdbsql
