// An operator's name binding (a column name to a field link) and the shape of its result: the select
// list, ORDER BY, TOP.
#include "engines/mdb/query/MdbRelationalAlgebra.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/components/MdbDefinitions.h"
#include "engines/mdb/components/MdbQuery.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/query/MdbExprSubQuery.h"
#include "engines/mdb/query/MdbExprTypeCheck.h"
#include "engines/mdb/query/MdbParseNesting.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/query/MdbValueKey.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/storage/MdbBTree.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbQueryServices.h"
#include "engines/mdb/storage/MdbTempEngine.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "platform/rtl/SysUtils.h"

namespace mdbsql {

// ---- expressions bound to an operator's row -------------------------------------------------------

void TMdbExpression::AssignAO(TMdbAO* AO) {
  if (AO == nullptr) throw EMdbException(EMdbNilPointer12384);
  FCaseInsensitive = AO->FCaseInsensitive;
  LSession = AO->LSession;
  LParams = AO->LParams;
  if (!FRootExprNode) return;
  FRootExprNode->AssignAO(AO);
  FRootExprNode->AdjustConstantTypes();
}

void TMdbExprNodeField::AssignAO(TMdbAO* AO) {
  if (FDoNotReassign) return;
  LCursor = nullptr;
  LRecordBuffer = nullptr;
  LAO = AO;
  LComputed = nullptr;
  if (AO == nullptr) return;
  const std::vector<std::int32_t> Found = AO->FieldExists(FFieldName, FTableName, true);
  if (Found.empty() && FBareCall) {
    FFieldNo = -1;
    return;
  }
  if (Found.size() != 1) throw EMdbException(EMdbFieldNotFound30197, {FTableName + u"." + FFieldName});
  AssignAOColumn(AO, Found[0], AO->FFieldLinks[static_cast<std::size_t>(Found[0])]);
}

void TMdbExprNodeField::AssignAOColumn(TMdbAO* AO, std::int32_t LinkNo, const TMdbFieldLink& L) {
  if (FDoNotReassign) return;
  LCursor = nullptr;
  LRecordBuffer = nullptr;
  LAO = AO;
  LComputed = L.IsExpression ? L.Expr : nullptr;
  FFieldNo = LinkNo;
  FFieldOffsetInBuffer = 0;
  FFieldType = L.FieldType;
  FBaseFieldType = AdvancedToBaseFieldType(FFieldType);
  FIsBlob = FBaseFieldType == bftBlob || FBaseFieldType == bftClob || FBaseFieldType == bftWideClob;
  FFieldSize = L.FieldSize;
  FFieldPrecision = 0;  // the operator's links keep no precision
}

bool ReadOperatorField(TMdbAO* AO, std::int32_t LinkNo, TMdbVariant* Value) {
  if (LinkNo >= AO->FieldCount()) return false;
  AO->GetFieldValue(Value, AO->FFieldLinks[static_cast<std::size_t>(LinkNo)]);
  return true;
}

// ---- the operator's names -------------------------------------------------------------------------

std::vector<std::int32_t> TMdbAO::FieldExists(const String& FieldName, const String& TableName, bool Unhide) const {
  std::vector<std::int32_t> Found;
  const bool All = FieldName == u"*";
  // A qualifier names the table it exposes (its alias, or its name when it has none); the own name
  // of an aliased table answers only where no table exposes that name.
  const bool Exposed = !TableName.empty() && ExposesTable(TableName);
  // The result's own links are copies of source links: a name means the source column once.
  const std::int32_t Count = FSourceLinkCount >= 0 ? FSourceLinkCount : FieldCount();
  for (std::int32_t i = 0; i < Count; ++i) {
    const TMdbFieldLink& L = FFieldLinks[static_cast<std::size_t>(i)];
    if (L.IsHidden && !Unhide) continue;
    if (Exposed && !SameText(TableName, L.ExposedName())) continue;
    if (!TableName.empty() && !SameText(TableName, L.TableAlias) && !SameText(TableName, L.TableName)) continue;
    if (All || SameText(FieldName, L.FieldName)) Found.push_back(i);
  }
  return Found;
}

bool TMdbAO::ExposesTable(const String& TableName) const {
  const std::int32_t Count = FSourceLinkCount >= 0 ? FSourceLinkCount : FieldCount();
  for (std::int32_t i = 0; i < Count; ++i)
    if (SameText(TableName, FFieldLinks[static_cast<std::size_t>(i)].ExposedName())) return true;
  return false;
}

TMdbFieldLink TMdbAO::ResolveColumn(const String& FieldName, const String& TableName) const {
  const std::vector<std::int32_t> Found = FieldExists(FieldName, TableName);
  if (Found.empty()) {
    const String Name = TableName.empty() ? FieldName : TableName + u"." + FieldName;
    throw EMdbException(EMdbCannotFindFieldByName10305, {Name});
  }
  const TMdbFieldLink& First = FFieldLinks[static_cast<std::size_t>(Found[0])];
  if (Found.size() == 1) return First;
  // Several columns of that name: only the copies of one USING/NATURAL column make a single column
  // (the copies of two different USING columns of the same name are two columns).
  bool Using = TableName.empty() && First.UsingGroup >= 0;
  for (std::int32_t n : Found)
    if (FFieldLinks[static_cast<std::size_t>(n)].UsingGroup != First.UsingGroup) Using = false;
  if (!Using) throw EMdbException(EMdbColumnNameIsAmbiguous, {FieldName});
  return MergedLink(Found);
}

TMdbFieldLink TMdbAO::MergedLink(const std::vector<std::int32_t>& Found) const {
  TMdbFieldLink L = FFieldLinks.at(static_cast<std::size_t>(Found.at(0)));
  for (std::size_t i = 1; i < Found.size(); ++i) {
    const TMdbFieldLink& Copy = FFieldLinks.at(static_cast<std::size_t>(Found[i]));
    L.OtherCopies.push_back({Copy.Source, Copy.FieldNo});
  }
  L.TableName.clear();
  L.TableAlias.clear();
  return L;
}

void TMdbAO::GetFieldValue(TMdbVariant* Value, const TMdbFieldLink& Link) {
  if (Link.IsExpression) {
    Value->Assign(Link.Expr->GetValue(true), false, false);
    return;
  }
  if (Link.Source == nullptr) throw EMdbException(EMdbInvalidFieldLink, {Link.TableName, Link.FieldNo});
  Link.Source->Cursor()->GetFieldValue(Value, Link.FieldNo, true, false);
  for (const TMdbColumnCopy& Copy : Link.OtherCopies) {
    if (!Value->IsNull()) break;
    Copy.Source->Cursor()->GetFieldValue(Value, Copy.FieldNo, true, false);
  }
}

std::int32_t TMdbAO::FindEarlierComputedColumn(const String& FieldName, const std::vector<TMdbFieldLink>& EarlierColumns) const {
  std::int32_t Found = -1;
  for (std::size_t i = 0; i < EarlierColumns.size(); ++i) {
    const TMdbFieldLink& L = EarlierColumns[i];
    if (!L.IsExpression || !SameText(FieldName, L.FieldName)) continue;
    if (Found >= 0) throw EMdbException(EMdbColumnNameIsAmbiguous, {FieldName});
    Found = static_cast<std::int32_t>(i);
  }
  return Found;
}

void TMdbAO::BindExpression(TMdbExpression* Expr, const std::vector<TMdbFieldLink>* EarlierColumns, TMdbTypeUse Use) {
  if (Expr == nullptr || Expr->Root() == nullptr) return;
  WithRootSlot(Expr, [&](TMdbExprNodePtr& Root) { BindSlots(Root, EarlierColumns, false); });
  Expr->Root()->AdjustConstantTypes();
  CheckExpressionTypes(Expr->Root(), nullptr, Use);
}

void CheckExpressionTypes(TMdbExprNode* Root, const TMdbAO& Scope, TMdbTypeUse Use) {
  CheckExpressionTypes(Root, [&Scope](const TMdbExprNodeField& F) -> TMdbColumnType {
    const std::vector<std::int32_t> Found = Scope.FieldExists(F.FFieldName, F.FTableName);
    if (Found.size() != 1) return {};
    const TMdbFieldLink& L = Scope.FFieldLinks[static_cast<std::size_t>(Found[0])];
    // A column merged over a USING join reads the copy its binding picks, which may be of another type.
    if (!L.OtherCopies.empty()) return {};
    return {L.FieldType, L.FieldSize};
  }, Use);
}

void TMdbAO::BindKnownColumns(TMdbExprNodePtr& Slot) { BindSlots(Slot, nullptr, true); }

void TMdbAO::BindSlots(TMdbExprNodePtr& Root, const std::vector<TMdbFieldLink>* EarlierColumns, bool KnownOnly) {
  std::vector<const TMdbExprNodeField*> Unknown;
  const auto Bind = [&](TMdbExprNodePtr& Slot) -> bool {
    auto* F = dynamic_cast<TMdbExprNodeField*>(Slot.get());
    if (F == nullptr) return false;
    if (F->FDoNotReassign) return true;
    if (KnownOnly && FieldExists(F->FFieldName, F->FTableName).empty()) {
      Unknown.push_back(F);
      return true;
    }
    // A name no source has may be a computed column listed before this expression: it reads the
    // value this operator's row computed, at the link number the column takes after the sources.
    if (EarlierColumns != nullptr && F->FTableName.empty() && FieldExists(F->FFieldName, String()).empty()) {
      const std::int32_t n = FindEarlierComputedColumn(F->FFieldName, *EarlierColumns);
      if (n >= 0) {
        F->AssignAOColumn(this, FSourceLinkCount + n, (*EarlierColumns)[static_cast<std::size_t>(n)]);
        return true;
      }
    }
    if (F->FBareCall && FieldExists(F->FFieldName, F->FTableName).empty()) {
      Slot = F->NewBareCall(F->LParentExpr);
      return true;
    }
    TMdbFieldLink L = ResolveColumn(F->FFieldName, F->FTableName);
    if (L.Source == nullptr && L.IsExpression) {
      F->AssignAO(this);
      return true;
    }
    if (L.Source == nullptr) RaiseSQLNotAvailable(u"a select-list alias that names an expression");
    if (L.OtherCopies.empty()) {
      F->AssignCursorField(L.Source->Cursor(), L.FieldNo);
      return true;
    }
    // A USING column of one join: the copy that exists for every row this join produces, the left
    // one for inner and LEFT joins, the right one for RIGHT joins. A FULL join pads either side, and
    // a column merged over nested USING joins may be held by any of its copies, so those read as
    // COALESCE of every copy.
    if (L.OtherCopies.size() == 1 && L.UsingJoinType == ajtRightOuter) {
      F->AssignCursorField(L.OtherCopies[0].Source->Cursor(), L.OtherCopies[0].FieldNo);
      return true;
    }
    if (L.OtherCopies.size() == 1 && L.UsingJoinType != ajtFullOuter) {
      F->AssignCursorField(L.Source->Cursor(), L.FieldNo);
      return true;
    }
    std::vector<TMdbExprNodePtr> Others;
    for (const TMdbColumnCopy& Copy : L.OtherCopies) {
      Others.push_back(F->MakeCopy(F->LParentExpr));
      static_cast<TMdbExprNodeField*>(Others.back().get())->AssignCursorField(Copy.Source->Cursor(), Copy.FieldNo);
    }
    F->AssignCursorField(L.Source->Cursor(), L.FieldNo);
    auto Co = std::make_unique<TMdbExprNodeCoalesceFunction>(F->LParentExpr);
    Co->AddChild(std::move(Slot));
    for (TMdbExprNodePtr& Other : Others) Co->AddChild(std::move(Other));
    Slot = std::move(Co);
    return true;
  };
  ForEachSlot(Root, Bind);
  if (!KnownOnly) return;
  // Pinned once bound: binding the node again must not make it read another operator's row.
  ForEachNode(Root.get(), [&](TMdbExprNode* N) {
    auto* F = dynamic_cast<TMdbExprNodeField*>(N);
    if (F != nullptr && std::find(Unknown.begin(), Unknown.end(), F) == Unknown.end()) F->FDoNotReassign = true;
  });
}

void TMdbAO::SetFilter(std::unique_ptr<TMdbExpression> FilterExpr) {
  if (FilterExpr) FilterExpr->FCaseInsensitive = FCaseInsensitive;
  FFilterExpr = std::move(FilterExpr);
}

std::vector<const TMdbFieldLink*> TMdbAO::VisibleLinks() const {
  std::vector<const TMdbFieldLink*> Links;
  for (const TMdbFieldLink& L : FFieldLinks)
    if (!L.IsHidden) Links.push_back(&L);
  return Links;
}

bool TMdbAO::MatchesFilter() { return FFilterExpr == nullptr || FFilterExpr->Root() == nullptr || FFilterExpr->Root()->GetBooleanValue(); }

void TMdbAO::SetResultFields(std::vector<TMdbSelectListItem>& FieldRefs, bool bDistinct) {
  FResultFieldsOrder.clear();
  if (FSourceLinkCount < 0) FSourceLinkCount = FieldCount();
  FFieldLinks.resize(static_cast<std::size_t>(FSourceLinkCount));
  // The result columns join the links only after the whole list is bound: a column named twice (a,
  // a + 1) would otherwise be met twice by the later items.
  std::vector<TMdbFieldLink> Added;
  const auto AddLink = [&](TMdbFieldLink L, const String& DisplayName) {
    L.DisplayName = DisplayName.empty() ? L.FieldName : DisplayName;
    L.IsHidden = false;
    Added.push_back(std::move(L));
  };
  const std::int32_t SourceLinks = FSourceLinkCount;
  if (FieldRefs.empty()) {
    for (std::int32_t i = 0; i < SourceLinks; ++i) AddLink(FFieldLinks[static_cast<std::size_t>(i)], String());
  }
  std::int32_t ExprNo = 0;
  for (TMdbSelectListItem& Item : FieldRefs) {
    if (Item.IsExpression && Item.ValueExpr) {
      TMdbExpression* E = Item.ValueExpr.get();
      BindExpression(E, &Added);
      TMdbFieldLink L;
      L.FieldName = !Item.Pseudonym.empty() ? Item.Pseudonym : u"Expr" + IntToStr(++ExprNo);
      L.OriginalFieldName = L.FieldName;
      L.IsExpression = true;
      ForEachNode(E->Root(), [&](const TMdbExprNode* N) { L.FollowsParameters = L.FollowsParameters || N->FIsParameter; });
      L.Expr = E;
      L.FieldType = E->Root()->GetDataType();
      L.FieldSize = E->Root()->GetDataSize();
      FExpressions.push_back(std::move(Item.ValueExpr));
      AddLink(std::move(L), L.FieldName);
      continue;
    }
    if (Item.AllFields) {
      std::vector<std::int32_t> Found;
      for (std::int32_t n : FieldExists(u"*", Item.TableName))
        if (n < SourceLinks) Found.push_back(n);
      if (Found.empty()) throw EMdbException(EMdbCannotFindFieldByName10305, {Item.TableName + u".*"});
      for (std::int32_t n : Found) AddLink(FFieldLinks[static_cast<std::size_t>(n)], String());
      continue;
    }
    AddLink(ResolveColumn(Item.FieldName, Item.TableName), Item.Pseudonym.empty() ? Item.FieldName : Item.Pseudonym);
  }
  for (TMdbFieldLink& L : Added) {
    FFieldLinks.push_back(std::move(L));
    FResultFieldsOrder.push_back(FieldCount() - 1);
  }
  FResultFieldCount = static_cast<std::int32_t>(FResultFieldsOrder.size());
  FDistinctApplied = bDistinct;
}

void TMdbAO::SetOrderBy(const std::vector<TMdbSortSpecification>& OrderBySpecs, const String& OrderByIndex) {
  if (!OrderByIndex.empty()) {
    FResultIndexName = OrderByIndex;
    return;
  }
  FOrderColumns.clear();
  for (const TMdbSortSpecification& S : OrderBySpecs) {
    std::int32_t Position = -1;
    if (S.ColumnNumber >= 1) {
      if (S.ColumnNumber > FResultFieldCount)
        throw EMdbException(EMdbInvalidOrderByFieldNumber,
                            {S.ColumnNumber, FResultFieldCount});
      Position = S.ColumnNumber - 1;
    } else {
      // A result column of that name (or alias) first, then any column of the sources, which is copied
      // as a hidden column for the sort.
      if (S.TableName.empty()) {
        for (std::int32_t p = 0; p < FResultFieldCount && Position < 0; ++p)
          if (SameText(FFieldLinks[static_cast<std::size_t>(FResultFieldsOrder[static_cast<std::size_t>(p)])].DisplayName, S.ColumnName))
            Position = p;
      }
      if (Position < 0) {
        TMdbFieldLink L;
        try {
          L = ResolveColumn(S.ColumnName, S.TableName);
        } catch (const EMdbException& E) {
          if (E.NativeError != 10305) throw;
          throw EMdbException(EMdbOrderByColumnNotFound, {S.ColumnName});
        }
        for (std::int32_t p = 0; p < static_cast<std::int32_t>(FResultFieldsOrder.size()) && Position < 0; ++p) {
          const TMdbFieldLink& R = FFieldLinks[static_cast<std::size_t>(FResultFieldsOrder[static_cast<std::size_t>(p)])];
          if (!R.IsExpression && R.Source == L.Source && R.FieldNo == L.FieldNo && R.OtherCopies == L.OtherCopies) Position = p;
        }
        if (Position < 0) {
          L.IsHidden = false;
          L.DisplayName = L.FieldName;
          FFieldLinks.push_back(L);
          FResultFieldsOrder.push_back(FieldCount() - 1);
          Position = static_cast<std::int32_t>(FResultFieldsOrder.size()) - 1;
        }
      }
    }
    CheckOrderable(FFieldLinks[static_cast<std::size_t>(FResultFieldsOrder[static_cast<std::size_t>(Position)])]);
    // Text orders under the session's case rule, as it compares; NOCASE ignores case in any session.
    FOrderColumns.push_back({Position, S.Descending, S.CaseInsensitive || FCaseInsensitive});
  }
}

void CheckOrderable(const TMdbFieldLink& L) {
  switch (AdvancedToBaseFieldType(L.FieldType)) {
    case bftBlob:
    case bftBytes:
    case bftVarBytes:
      throw EMdbException(EMdbColumnHasNoOrder, {L.DisplayName.empty() ? L.FieldName : L.DisplayName,
                                                 AnsiToString(AdvancedFieldTypeName(L.FieldType))});
    default:
      return;
  }
}

void TMdbAO::SetTopRowCount(std::int32_t FirstRowNo, std::int32_t TopRowCount) {
  FTopRowCount = TopRowCount;
  FFirstRowNo = FirstRowNo < 1 ? 1 : FirstRowNo;
}

}  // namespace mdbsql
