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
#include "engines/mdb/query/MdbParseNesting.h"
#include "engines/mdb/query/MdbSQLCommand.h"
#include "engines/mdb/query/MdbSQLProcessor.h"
#include "engines/mdb/query/MdbStoredFunction.h"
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

namespace {

std::atomic<std::int32_t> GNextUsingGroup{0};

bool SameName(const String& A, const String& B) { return SameText(A, B); }

String BoolText(bool B) { return B ? u"True" : u"False"; }

}  // namespace

TMdbAdvancedFieldType PlainType(TMdbAdvancedFieldType T) {
  if (T == aftUnknown) return aftInteger;
  return BaseToAdvancedFieldType(AdvancedToBaseFieldType(T));
}

std::unique_ptr<TMdbExpression> MakeConjunction(std::vector<TMdbExprNodePtr> Parts, TMdbBaseSession* Session,
                                                TMdbSQLParams* Params, bool CaseInsensitive) {
  if (Parts.empty()) return nullptr;
  auto E = std::make_unique<TMdbExpression>(Session, Params);
  E->FCaseInsensitive = CaseInsensitive;
  TMdbExprNodePtr Root;
  if (Parts.size() == 1) {
    Root = std::move(Parts[0]);
  } else {
    Root = std::make_unique<TMdbExprNodeBoolean>(E.get(), doAND, CaseInsensitive, false);
    for (auto& P : Parts) Root->AddChild(std::move(P));
  }
  ForEachNode(Root.get(), [&](TMdbExprNode* N) { N->LParentExpr = E.get(); });
  E->SetRoot(std::move(Root));
  return E;
}

// ==== TMdbAO =========================================================================================

TMdbAO::TMdbAO(TMdbBaseSession* aSession, TMdbSQLParams* aParams) : LSession(aSession), LParams(aParams) {}

TMdbAO::~TMdbAO() = default;

void CollectStatementNodes(TMdbExprNode* Root, std::vector<TMdbExprNode*>& Nodes) {
  ForEachNode(Root, [&](TMdbExprNode* N) {
    if (N->FIsParameter || dynamic_cast<TMdbExprNodeStoredFunction*>(N) != nullptr) Nodes.push_back(N);
    else if (auto* Q = dynamic_cast<TMdbExprNodeSubQuery*>(N)) Q->CollectStatementNodes(Nodes);
  });
}

void TMdbAO::CollectParamNodes(std::vector<TMdbExprNode*>& Nodes) {
  for (auto& E : FExpressions) CollectStatementNodes(E->Root(), Nodes);
  if (FFilterExpr) CollectStatementNodes(FFilterExpr->Root(), Nodes);
}

void TMdbAO::LockTable(bool) {}
void TMdbAO::UnlockTable() {}
void TMdbAO::GetTableNames(TMdbBaseSession*, TMdbWideStringList*) {}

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
    if (Exposed && !SameName(TableName, L.ExposedName())) continue;
    if (!TableName.empty() && !SameName(TableName, L.TableAlias) && !SameName(TableName, L.TableName)) continue;
    if (All || SameName(FieldName, L.FieldName)) Found.push_back(i);
  }
  return Found;
}

bool TMdbAO::ExposesTable(const String& TableName) const {
  const std::int32_t Count = FSourceLinkCount >= 0 ? FSourceLinkCount : FieldCount();
  for (std::int32_t i = 0; i < Count; ++i)
    if (SameName(TableName, FFieldLinks[static_cast<std::size_t>(i)].ExposedName())) return true;
  return false;
}

TMdbFieldLink TMdbAO::ResolveColumn(const String& FieldName, const String& TableName) const {
  const std::vector<std::int32_t> Found = FieldExists(FieldName, TableName);
  if (Found.empty()) {
    const String Name = TableName.empty() ? FieldName : TableName + u"." + FieldName;
    throw EMdbException(10305, u"Cannot find field %s", {Name});
  }
  const TMdbFieldLink& First = FFieldLinks[static_cast<std::size_t>(Found[0])];
  if (Found.size() == 1) return First;
  // Several columns of that name: only the copies of one USING/NATURAL column make a single column
  // (the copies of two different USING columns of the same name are two columns).
  bool Using = TableName.empty() && First.UsingGroup >= 0;
  for (std::int32_t n : Found)
    if (FFieldLinks[static_cast<std::size_t>(n)].UsingGroup != First.UsingGroup) Using = false;
  if (!Using) throw EMdbException(10311, u"Column name '%s' is ambiguous", {FieldName});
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
  if (Link.Source == nullptr) throw EMdbException(10309, u"Invalid field link: table name = %s, FieldNo = %d", {Link.TableName, Link.FieldNo});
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
    if (!L.IsExpression || !SameName(FieldName, L.FieldName)) continue;
    if (Found >= 0) throw EMdbException(10311, u"Column name '%s' is ambiguous", {FieldName});
    Found = static_cast<std::int32_t>(i);
  }
  return Found;
}

void TMdbAO::BindExpression(TMdbExpression* Expr, const std::vector<TMdbFieldLink>* EarlierColumns) {
  if (Expr == nullptr || Expr->Root() == nullptr) return;
  WithRootSlot(Expr, [&](TMdbExprNodePtr& Root) { BindSlots(Root, EarlierColumns, false); });
  Expr->Root()->AdjustConstantTypes();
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
      if (Found.empty()) throw EMdbException(10305, u"Cannot find field %s", {Item.TableName + u".*"});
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
        throw EMdbException(11666, u"Invalid field number in ORDER BY clause. FieldNo = %d, number of fields = %d",
                            {S.ColumnNumber, FResultFieldCount});
      Position = S.ColumnNumber - 1;
    } else {
      // A result column of that name (or alias) first, then any column of the sources, which is copied
      // as a hidden column for the sort.
      if (S.TableName.empty()) {
        for (std::int32_t p = 0; p < FResultFieldCount && Position < 0; ++p)
          if (SameName(FFieldLinks[static_cast<std::size_t>(FResultFieldsOrder[static_cast<std::size_t>(p)])].DisplayName, S.ColumnName))
            Position = p;
      }
      if (Position < 0) {
        TMdbFieldLink L;
        try {
          L = ResolveColumn(S.ColumnName, S.TableName);
        } catch (const EMdbException& E) {
          if (E.NativeError != 10305) throw;
          throw EMdbException(30195, u"Column '%s' from ORDER BY clause not found", {S.ColumnName});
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
    FOrderColumns.push_back({Position, S.Descending, S.CaseInsensitive});
  }
}

void TMdbAO::SetTopRowCount(std::int32_t FirstRowNo, std::int32_t TopRowCount) {
  FTopRowCount = TopRowCount;
  FFirstRowNo = FirstRowNo < 1 ? 1 : FirstRowNo;
}

void TMdbAO::SetResultTable(bool InMemory, const String& TableName, const AnsiString& DatabaseName) {
  FResultInMemory = InMemory;
  FResultTableName = TableName;
  FResultDatabaseName = DatabaseName;
}

TDataSet* TMdbAO::ResultDataset() const {
  if (FLiveSource != nullptr) return FLiveSource;
  return FResultTable.get();
}

TMdbCursor* TMdbAO::ResultCursor() const {
  if (FLiveSource != nullptr) return FLiveSource->Handle();
  return FResultTable ? FResultTable->Handle() : nullptr;
}

void TMdbAO::ResetRootAOCursorInResultDataset() {
  if (!FIsRootAO) return;
  if (FLiveSource != nullptr) FLiveSource->ResetHandle();
  else if (FResultTable) FResultTable->ResetHandle();
}

String TMdbAO::ResultColumnName(std::int32_t Position) const {
  return FResultColumnNames.at(static_cast<std::size_t>(Position));
}

void TMdbAO::Execute(bool IsRootAO, bool RequestLive, bool ReplaceNamedResult) {
  FIsRootAO = IsRootAO;
  FLiveSource = nullptr;
  if (ReplaceNamedResult && FResultTable && !FResultTableName.empty()) {
    FResultTable->Close();
    FResultTable->DeleteTable();
    FResultTable.reset();
  }
  // A kept statement run again with new parameter values writes into the temporary table of its last
  // run: the columns are the same, and making and opening a table costs far more than a small result.
  const bool ReuseResult = CanReuseResultTable();
  if (!ReuseResult) FResultTable.reset();
  FCopied = 0;
  PrepareExecution();
  if (FResultFieldsOrder.empty()) {
    std::vector<TMdbSelectListItem> All;
    SetResultFields(All, FDistinctApplied);
  }
  if (!FResultIndexName.empty()) {
    // ORDER BY INDEX: the source table is read through that index of its own.
    auto* T = dynamic_cast<TMdbAOTable*>(this);
    TMdbTable* Source = T != nullptr ? T->SourceTable() : nullptr;
    if (Source == nullptr || T->FSystemTable) RaiseSQLNotAvailable(u"ORDER BY INDEX over a join, a sub-query or TABLES");
    bool Found = false;
    for (const auto& D : Source->IndexDefs()) Found = Found || SameName(D->Name(), FResultIndexName);
    if (!Found)
      throw EMdbException(11667, u"Error - index '%s' does not exist in table '%s'", {FResultIndexName, T->TableName()});
    Source->SetIndexName(FResultIndexName);
  }
  if (CanStayLive(RequestLive)) {
    auto* T = static_cast<TMdbAOTable*>(this);
    TMdbWideStringList Names, Displays;
    for (std::int32_t p = 0; p < FResultFieldCount; ++p) {
      const TMdbFieldLink& L = FFieldLinks[static_cast<std::size_t>(FResultFieldsOrder[static_cast<std::size_t>(p)])];
      if (L.DisplayName.empty())
        throw EMdbException(11500, u"Error - empty field display name, table name = %s, field name = %s, field no = %d",
                            {T->TableName(), L.FieldName, L.FieldNo});
      Names.Add(L.FieldName, false);
      Displays.Add(L.DisplayName, false);
    }
    FLiveSource = T->SourceTable();
    TMdbCursor* C = T->Cursor();
    C->ApplyProjection(&Names, &Displays);
    C->DisableRecordBitmap();
    C->InternalFirst();
    return;
  }
  if (ReuseResult) {
    TMdbCursor* C = FResultTable->Handle();
    DiscardTemporaryRows(C);
    // The query component reading the last result lent the cursor its row buffers and freed them.
    C->UseOwnRecordBuffer();
  } else {
    FResultTable.reset();
    CreateResultTable();
  }
  try {
    CopyRecordsToResult();
    FinishMaterialization();
  } catch (...) {
    FDistinctValues.clear();
    FDistinctRows.Clear();
    if (FResultTable) {
      try {
        const bool Named = !FResultTableName.empty();
        FResultTable->Close();
        if (Named) FResultTable->DeleteTable();
      } catch (...) {
      }
      FResultTable.reset();
    }
    throw;
  }
  FDistinctValues.clear();
  FDistinctRows.Clear();
}

bool TMdbAO::CanReuseResultTable() const {
  // Only a plain temporary copy: a named result belongs to the user, and an ordered one is rebuilt by
  // its TOP copy or carries a projection of its sort columns.
  if (!FResultTable || FResultTable->Handle() == nullptr || !FResultTable->Active()) return false;
  if (!FResultTableName.empty() || !FOrderColumns.empty() || !FResultIndexName.empty()) return false;
  auto* C = dynamic_cast<TMdbLocalCursor*>(FResultTable->Handle());
  return C != nullptr && !C->FIsProjectionSet && C->TableData() != nullptr &&
         dynamic_cast<TMdbTemporaryTableData*>(C->TableData()) != nullptr && C->TableData()->CursorList().size() == 1;
}

void TMdbAO::CreateResultTable() {
  auto T = std::make_unique<TMdbTable>(nullptr);
  const bool Named = !FResultTableName.empty();
  const bool CopyAfterwards = Named && (FTopRowCount >= 0 && !FOrderColumns.empty());
  if (!Named || CopyAfterwards) {
    T->SetInMemory(false);
    T->SetTemporary(true);
  } else {
    T->SetInMemory(FResultInMemory);
    if (!FResultDatabaseName.empty()) T->SetDatabaseName(FResultDatabaseName);
    T->SetTemporary(false);
    T->SetTableName(FResultTableName);
    // A query never replaces a table a user made.
    if (T->Exists()) throw EMdbException(30247, u"Cannot create table. Table '%s' already exists", {FResultTableName});
  }
  T->SetCaseInsensitive(FCaseInsensitive);
  T->AdvFieldDefs().Clear();
  FResultColumnNames.clear();
  for (std::size_t p = 0; p < FResultFieldsOrder.size(); ++p) {
    TMdbFieldLink& L = FFieldLinks[static_cast<std::size_t>(FResultFieldsOrder[p])];
    const String Base = L.DisplayName.empty() ? L.FieldName : L.DisplayName;
    String Name = Base;
    const String Prefix = !L.TableAlias.empty() ? L.TableAlias : L.TableName;
    for (std::int32_t n = 0; T->AdvFieldDefs().Find(Name) != nullptr; ++n)
      Name = n == 0 ? Prefix + u"_" + Base : Prefix + u"_" + Base + u"_" + IntToStr(n);
    L.DisplayName = Name;
    FResultColumnNames.push_back(Name);
    AddCopyColumn(T.get(), L, Name);
  }
  // A sort key too long for an index orders the rows before they are written instead.
  std::vector<String> OrderNames;
  for (const TOrderColumn& O : FOrderColumns) OrderNames.push_back(FResultColumnNames[static_cast<std::size_t>(O.Position)]);
  FSortBeforeWrite = !OrderNames.empty() && !IndexKeyFits(T.get(), OrderNames);
  if (!FOrderColumns.empty() && !FSortBeforeWrite) {
    String Fields, Desc, CaseIns;
    for (const TOrderColumn& O : FOrderColumns) {
      const String& N = FResultColumnNames[static_cast<std::size_t>(O.Position)];
      Fields += (Fields.empty() ? u"" : u";") + N;
      if (O.Descending) Desc += (Desc.empty() ? u"" : u";") + N;
      if (O.CaseInsensitive) CaseIns += (CaseIns.empty() ? u"" : u";") + N;
    }
    TIndexDef* D = T->IndexDefs().Add(u"TEMPORARY_TABLE_INDEX_1", Fields, {});
    D->SetDescFields(Desc);
    D->SetCaseInsFields(CaseIns);
  }
  T->CreateTable();
  T->Open();
  T->Handle()->UseOwnRecordBuffer();
  FResultTable = std::move(T);
}

bool IndexKeyFits(TMdbTable* T, const std::vector<String>& Names) {
  // As the index lays a key out: each column's whole memory form after a NULL flag byte.
  constexpr std::int32_t kMaxKeySize = (4096 - kBTreeNodeHeaderSize) / 2 - kBTreeLeafReferenceSize;
  std::int32_t Size = 0;
  for (const String& N : Names) {
    const TMdbAdvFieldDef* D = T->AdvFieldDefs().Find(N);
    if (D == nullptr) continue;
    Size += GetBaseTypeDataSize(AdvancedToBaseFieldType(D->DataType), D->Size) + 1;
  }
  return Size <= kMaxKeySize;
}

void AddCopyColumn(TMdbTable* T, const TMdbFieldLink& L, const String& Name) {
  std::int32_t Size = L.FieldSize;
  if (IsStringAdvancedType(L.FieldType) && Size <= 0) Size = 1;
  TMdbAdvFieldDef* D = T->AdvFieldDefs().Add(Name, PlainType(L.FieldType), IsStringAdvancedType(L.FieldType) ? Size : 0, false);
  if (IsBLOBAdvancedType(L.FieldType)) {
    D->BlobCompressionAlgorithm = UnmapCompressionAlgorithm(L.BLOBCompressionAlgorithm);
    D->BlobCompressionMode = L.BLOBCompressionMode;
    D->BlobBlockSize = L.BLOBBlockSize;
  }
}

void WriteLinkedRow(TMdbAO* From, const std::vector<const TMdbFieldLink*>& Links, TMdbCursor* C, Byte* Buffer,
                    TMdbVariant& Scratch) {
  C->InternalInitRecord(Buffer, true);
  for (std::size_t p = 0; p < Links.size(); ++p) {
    From->GetFieldValue(&Scratch, *Links[p]);
    WriteFieldValue(C, Buffer, static_cast<std::int32_t>(p), &Scratch, !Links[p]->IsExpression);
    Scratch.SetNull();
  }
  C->InternalPost(true);
  if (C->FErrorCode != 0) throw EMdbException(C->FErrorCode, C->FErrorMessage);
}

bool TMdbAO::IsRecordDistinct() {
  std::uint64_t H = 0;
  for (std::int32_t p = 0; p < FResultFieldCount; ++p) {
    GetFieldValue(&FRowValues[static_cast<std::size_t>(p)], FFieldLinks[static_cast<std::size_t>(FResultFieldsOrder[static_cast<std::size_t>(p)])]);
    H = MixRowHash(H, ValueHash(FRowValues[static_cast<std::size_t>(p)]));
  }
  const auto Same = [&](std::size_t Row) {
    for (std::int32_t p = 0; p < FResultFieldCount; ++p)
      if (!SameValue(FDistinctValues[Row + static_cast<std::size_t>(p)], FRowValues[static_cast<std::size_t>(p)])) return false;
    return true;
  };
  if (FDistinctRows.Find(H, Same) != TMdbRowIndex::npos) return false;
  const std::size_t Row = FDistinctValues.size();
  for (std::int32_t p = 0; p < FResultFieldCount; ++p)
    FDistinctValues.emplace_back().Assign(&FRowValues[static_cast<std::size_t>(p)], true, false);
  FDistinctRows.Add(H, Row);
  return true;
}

void TMdbAO::CopyRecordsToResult() {
  TMdbCursor* RC = FResultTable->Handle();
  Byte* Buffer = RC->FCurrentRecordBuffer;
  const bool TopInside = FTopRowCount >= 0 && FOrderColumns.empty();
  FDistinctAlgorithm = FDistinctApplied ? adaByRecordHash : adaNone;
  if (FDistinctApplied) {
    FRowValues.clear();
    for (std::int32_t p = 0; p < FResultFieldCount; ++p) FRowValues.emplace_back();
  }
  std::vector<const TMdbFieldLink*> Links;
  Links.reserve(FResultFieldsOrder.size());
  for (std::int32_t n : FResultFieldsOrder) Links.push_back(&FFieldLinks[static_cast<std::size_t>(n)]);
  Int64 Seen = 0;
  FSortValues.clear();
  // An ordered result gets its index once it is whole: one sort instead of a tree insert per row.
  TMdbBulkFill Fill(RC);
  // TOP with ORDER BY: a row is written only while it ranks among the rows TOP keeps, judged on its
  // sort columns alone; ApplyTopByCopy then takes the first ones through the index. Keys too wide for
  // an index are sorted in memory instead, every row kept.
  std::optional<TMdbTopFill> Best;
  std::vector<bool> SortColumn(Links.size(), false);
  if (FTopRowCount >= 0 && !FOrderColumns.empty() && !FSortBeforeWrite) {
    Best.emplace(RC, FFirstRowNo - 1 + FTopRowCount);
    for (const TOrderColumn& O : FOrderColumns) SortColumn[static_cast<std::size_t>(O.Position)] = true;
  }
  const auto WriteColumn = [&](std::size_t p) {
    GetFieldValue(&FFieldValue, *Links[p]);
    WriteFieldValue(RC, Buffer, static_cast<std::int32_t>(p), &FFieldValue, !Links[p]->IsExpression);
    FFieldValue.SetNull();
  };
  for (bool Row = First(); Row; Row = Next()) {
    if (TopInside && FCopied >= FTopRowCount) break;
    if (!MatchesFilter()) continue;
    if (FDistinctApplied && !IsRecordDistinct()) continue;
    if (TopInside && FFirstRowNo > 1 && ++Seen < FFirstRowNo) continue;
    if (FSortBeforeWrite) {
      for (std::size_t p = 0; p < Links.size(); ++p) {
        GetFieldValue(&FFieldValue, *Links[p]);
        TMdbVariant& V = FSortValues.emplace_back();
        V.Assign(&FFieldValue, true, false);
        FFieldValue.SetNull();
        // Compared as the column holds it.
        const TMdbFieldDef* F = RC->FFieldDefs.GetDef(static_cast<std::int32_t>(p));
        if (!V.IsNull() && !F->IsBlob() && V.DataType() != F->FBaseFieldType) V.Cast(F->FBaseFieldType);
      }
      ++FCopied;
      continue;
    }
    if (!Best) {
      WriteLinkedRow(this, Links, RC, Buffer, FFieldValue);
      ++FCopied;
      continue;
    }
    RC->InternalInitRecord(Buffer, true);
    for (std::size_t p = 0; p < Links.size(); ++p)
      if (SortColumn[p]) WriteColumn(p);
    if (!Best->Admit(Buffer)) continue;
    for (std::size_t p = 0; p < Links.size(); ++p)
      if (!SortColumn[p]) WriteColumn(p);
    RC->InternalPost(true);
    if (RC->FErrorCode != 0) throw EMdbException(RC->FErrorCode, RC->FErrorMessage);
    ++FCopied;
  }
  Best.reset();
  if (FSortBeforeWrite) WriteSortedRows(Links);
  Fill.Finish();
}

void TMdbAO::WriteSortedRows(const std::vector<const TMdbFieldLink*>& Links) {
  const std::size_t Width = Links.size();
  std::vector<std::size_t> Rows(Width == 0 ? 0 : FSortValues.size() / Width);
  for (std::size_t r = 0; r < Rows.size(); ++r) Rows[r] = r;
  // The whole values compare, as the index would compare them: NULL first, then by the collation.
  std::stable_sort(Rows.begin(), Rows.end(), [&](std::size_t a, std::size_t b) {
    for (const TOrderColumn& O : FOrderColumns) {
      const auto p = static_cast<std::size_t>(O.Position);
      const TMdbCompareResult R = FSortValues[a * Width + p].Compare(&FSortValues[b * Width + p], false, O.CaseInsensitive, false);
      if (R == cmprEqual) continue;
      return (R == cmprLower) != O.Descending;
    }
    return false;
  });
  TMdbCursor* C = FResultTable->Handle();
  Byte* Buffer = C->FCurrentRecordBuffer;
  for (std::size_t r : Rows) {
    C->InternalInitRecord(Buffer, true);
    for (std::size_t p = 0; p < Width; ++p)
      WriteFieldValue(C, Buffer, static_cast<std::int32_t>(p), &FSortValues[r * Width + p], !Links[p]->IsExpression);
    C->InternalPost(true);
    if (C->FErrorCode != 0) throw EMdbException(C->FErrorCode, C->FErrorMessage);
  }
  FSortValues.clear();
}

void DiscardTemporaryRows(TMdbCursor* C) {
  C->DisableRecordBitmap();
  static_cast<TMdbTemporaryTableData*>(static_cast<TMdbLocalCursor*>(C)->TableData())->DiscardAllRows(C);
}

void WriteFieldValue(TMdbCursor* C, Byte* Buffer, std::int32_t Position, TMdbVariant* V, bool ReadFromTable) {
  if (V->IsNull()) return;
  const TMdbFieldDef* F = C->FFieldDefs.GetDef(Position);
  if (!F->IsBlob()) {
    C->SetFieldValue(V, Position, true, Buffer);
    return;
  }
  // A BLOB goes through the column's stream. Text ends at its terminator; a binary value read from a
  // table carries one terminator byte after its bytes, which is not part of the value. Text given for
  // a text BLOB is stored in the column's width.
  const Byte* Data = static_cast<const Byte*>(V->PData());
  std::int64_t Size = V->DataSize();
  AnsiString Narrow;
  String Wide;
  if (!IsLargeObject(*V) && F->FBaseFieldType == bftClob) {
    Narrow = StringToAnsi(V->AsWideString());
    Data = reinterpret_cast<const Byte*>(Narrow.data());
    Size = static_cast<std::int64_t>(Narrow.size());
  } else if (!IsLargeObject(*V) && F->FBaseFieldType == bftWideClob) {
    Wide = V->AsWideString();
    Data = reinterpret_cast<const Byte*>(Wide.data());
    Size = static_cast<std::int64_t>(Wide.size() * sizeof(char16_t));
  } else if (V->DataType() == bftClob) {
    const void* End = std::memchr(Data, 0, static_cast<std::size_t>(Size));
    if (End != nullptr) Size = static_cast<const Byte*>(End) - Data;
  } else if (V->DataType() == bftWideClob) {
    std::int64_t n = 0;
    while (n + 1 < Size && (Data[n] != 0 || Data[n + 1] != 0)) n += 2;
    Size = n;
  } else if (ReadFromTable && IsLargeObject(*V) && Size > 0) {
    --Size;
  }
  TMdbStream* W = C->InternalCreateBlobStream(true, Position, bomWrite);
  try {
    W->SetSize(0);
    WriteBufferToStream(Data, Size, W, 11589);
    W->SetModified(true);
  } catch (...) {
    C->InternalCloseBLOB(Position);
    throw;
  }
  C->InternalCloseBLOB(Position);
}

void TMdbAO::FinishMaterialization() {
  if (!FOrderColumns.empty() && !FSortBeforeWrite) {
    // The ORDER BY index is the only index of a result table.
    const std::int32_t Count = FResultTable->IndexDefs().Count();
    if (Count != 1) throw EMdbException(11385, u"Invalid index count = %d", {Count});
    FResultTable->SetIndexName(FResultTable->IndexDefs()[0]->Name());
  }
  if (FTopRowCount >= 0 && !FOrderColumns.empty()) {
    ApplyTopByCopy();
  } else if (FResultFieldCount < static_cast<std::int32_t>(FResultFieldsOrder.size())) {
    // The extra ORDER BY columns were copied for the index only.
    TMdbWideStringList Names;
    for (std::int32_t p = 0; p < FResultFieldCount; ++p) Names.Add(FResultColumnNames[static_cast<std::size_t>(p)], false);
    FResultTable->Handle()->ApplyProjection(&Names, &Names);
  }
  TMdbCursor* C = FResultTable->Handle();
  C->DisableRecordBitmap();
  C->InternalFirst();
}

void TMdbAO::ApplyTopByCopy() {
  auto T = std::make_unique<TMdbTable>(nullptr);
  if (!FResultTableName.empty()) {
    T->SetInMemory(FResultInMemory);
    if (!FResultDatabaseName.empty()) T->SetDatabaseName(FResultDatabaseName);
    T->SetTemporary(false);
    T->SetTableName(FResultTableName);
    if (T->Exists()) throw EMdbException(30247, u"Cannot create table. Table '%s' already exists", {FResultTableName});
  } else {
    T->SetInMemory(false);
    T->SetTemporary(true);
  }
  T->SetCaseInsensitive(FCaseInsensitive);
  for (std::int32_t p = 0; p < FResultFieldCount; ++p) {
    const TMdbAdvFieldDef* D = FResultTable->AdvFieldDefs().Find(FResultColumnNames[static_cast<std::size_t>(p)]);
    TMdbAdvFieldDef* Copy = T->AdvFieldDefs().Add(D->Name, D->DataType, D->Size, false);
    Copy->BlobCompressionAlgorithm = D->BlobCompressionAlgorithm;
    Copy->BlobCompressionMode = D->BlobCompressionMode;
    Copy->BlobBlockSize = D->BlobBlockSize;
  }
  T->CreateTable();
  T->Open();
  TMdbCursor* To = T->Handle();
  Byte* Buffer = To->UseOwnRecordBuffer();
  TMdbCursor* From = FResultTable->Handle();
  From->UseOwnRecordBuffer();
  From->DisableRecordBitmap();
  From->InternalFirst();
  Int64 r = 0, Copied = 0;
  while (From->StepRecord(grmNext)) {
    if (FTopRowCount >= 0 && Copied >= FTopRowCount) break;
    if (++r < FFirstRowNo) continue;
    To->InternalInitRecord(Buffer, true);
    for (std::int32_t p = 0; p < FResultFieldCount; ++p) {
      From->GetFieldValue(&FFieldValue, p, true, false);
      WriteFieldValue(To, Buffer, p, &FFieldValue, true);
      FFieldValue.SetNull();
    }
    To->InternalPost(true);
    if (To->FErrorCode != 0) throw EMdbException(To->FErrorCode, To->FErrorMessage);
    ++Copied;
  }
  FCopied = Copied;
  FResultTable = std::move(T);
}

// ==== TMdbAOTable ====================================================================================

TMdbAOTable::TMdbAOTable(TMdbBaseSession* aSession, TMdbSQLParams* aParams, const AnsiString& DatabaseName,
                         const AnsiString& SessionName, const String& TableName, const String& TableAlias,
                         const String& SubQuerySQL, const TParams* Params, bool bInMemory, bool bRequestLive,
                         bool bSystemTable, bool CaseInsensitive)
    : TMdbAO(aSession, aParams),
      FTableName(TableName),
      FTableAlias(TableAlias),
      FDatabaseName(DatabaseName),
      FSessionName(SessionName),
      FInMemory(bInMemory),
      FSubQuery(!SubQuerySQL.empty()) {
  (void)bRequestLive;
  FCaseInsensitive = CaseInsensitive;
  try {
    if (FSubQuery) {
      auto Q = std::make_unique<TMdbQuery>(nullptr);
      Q->SetInMemory(bInMemory);
      if (!DatabaseName.empty()) Q->SetDatabaseName(DatabaseName);
      Q->SetSessionName(SessionName);
      Q->SetRequestLive(true);
      Q->SQL().SetText(SubQuerySQL);
      if (Params != nullptr && Params->Count() > 0) Q->SetParams(*Params);
      FSourceDataset = std::move(Q);
    } else {
      auto T = std::make_unique<TMdbTable>(nullptr);
      T->SetInMemory(bInMemory);
      if (!DatabaseName.empty()) T->SetDatabaseName(DatabaseName);
      T->SetSessionName(SessionName);
      T->SetTableName(TableName);
      T->SetCaseInsensitive(CaseInsensitive);
      FSystemTable = bSystemTable || T->IsSystemTable();
      FSourceDataset = std::move(T);
      if (FSystemTable) {
        FillSystemTable();
      } else if (bInMemory && !static_cast<TMdbTable*>(FSourceDataset.get())->Exists()) {
        throw EMdbException(11505, u"Table '%s' does not exist", {TableName});
      }
    }
    if (!FSourceDataset->Active()) FSourceDataset->Open();
  } catch (const EMdbException& E) {
    if (E.NativeError == 11505 && !FSubQuery) throw;
    // Too deep a nesting concerns the whole statement: wrapped at every level, the message would
    // repeat each level's sub-query text and grow with the square of the depth.
    if (E.NativeError == TMdbNestingLevel::kNestedTooDeep) throw;
    throw EMdbException(10303,
                        u"Cannot open table or sub-query. \r\nTableName = %s\r\nDatabaseName = %s\r\nSessionName = "
                        u"%s\r\nInMemory = %s\r\nSubQuery SQL: \r\n%s\r\nError: \r\n%s",
                        {TableName, AnsiToString(DatabaseName), AnsiToString(SessionName), BoolText(bInMemory),
                         SubQuerySQL, E.Message()});
  } catch (const Exception& E) {
    throw EMdbException(10303,
                        u"Cannot open table or sub-query. \r\nTableName = %s\r\nDatabaseName = %s\r\nSessionName = "
                        u"%s\r\nInMemory = %s\r\nSubQuery SQL: \r\n%s\r\nError: \r\n%s",
                        {TableName, AnsiToString(DatabaseName), AnsiToString(SessionName), BoolText(bInMemory),
                         SubQuerySQL, E.Message()});
  }
  LinkSourceFields();
}

TMdbAOTable::TMdbAOTable(TMdbBaseSession* aSession, TMdbSQLParams* aParams, std::unique_ptr<TMdbDataSet> Dataset,
                         bool CaseInsensitive)
    : TMdbAO(aSession, aParams), FSourceDataset(std::move(Dataset)) {
  FCaseInsensitive = CaseInsensitive;
  LinkSourceFields();
}

void TMdbAOTable::LinkSourceFields() {
  FCursor = FSourceDataset->Handle();
  if (FCursor == nullptr) throw EMdbException(10303, SMdbNilPointer);
  FCursor->UseOwnRecordBuffer();
  // A projected cursor (a live sub-query result) shows only its visible fields, under their names.
  const bool Projected = FCursor->FIsProjectionSet;
  const TMdbFieldDefs& Defs = Projected ? FCursor->FVisibleFieldDefs : FCursor->FFieldDefs;
  FFieldLinks.reserve(static_cast<std::size_t>(Defs.Count()));
  for (std::int32_t i = 0; i < Defs.Count(); ++i) {
    const TMdbFieldDef* D = Defs.GetDef(i);
    TMdbFieldLink L;
    L.FieldName = D->Name();
    L.OriginalFieldName = L.FieldName;
    L.TableName = FTableName;
    L.TableAlias = FTableAlias;
    L.FieldType = D->FAdvancedFieldType;
    L.FieldSize = D->FFieldSize;
    L.BLOBCompressionAlgorithm = D->FBLOBCompressionAlgorithm;
    L.BLOBCompressionMode = D->FBLOBCompressionMode;
    L.BLOBBlockSize = D->FBLOBBlockSize;
    L.Source = this;
    L.FieldNo = Projected ? D->FFieldNoReference : i;
    FFieldLinks.push_back(std::move(L));
  }
}

TMdbAOTable::~TMdbAOTable() {
  try {
    UnlockTable();
    if (FDetachedFilter != nullptr) EndUnfiltered();
  } catch (...) {
  }
  if (FSourceDataset) {
    try {
      FSourceDataset->Close();
    } catch (...) {
    }
  }
}

TMdbTable* TMdbAOTable::SourceTable() const { return dynamic_cast<TMdbTable*>(FSourceDataset.get()); }

void TMdbAOTable::FillSystemTable() {
  auto* T = static_cast<TMdbTable*>(FSourceDataset.get());
  TMdbDatabase* Db = T->OpenDatabase();
  TMdbTableInfoArray Info;
  try {
    if (Db == nullptr) throw EMdbException(10303, SMdbNilPointer);
    Info = Db->GetTablesInfo(true);
  } catch (...) {
    if (Db != nullptr) T->CloseDatabase(Db);
    throw;
  }
  T->CloseDatabase(Db);
  std::int32_t NameSize = 1, CommentSize = 1;
  for (const TMdbTableInfo& I : Info) {
    NameSize = std::max(NameSize, static_cast<std::int32_t>(I.TableName.size()));
    CommentSize = std::max(CommentSize, static_cast<std::int32_t>(I.Comment.size()));
  }
  T->SetInMemory(false);
  T->SetTemporary(true);
  T->ClearDefinitions();
  T->AdvFieldDefs().Clear();
  T->AdvFieldDefs().Add(u"Table Name", aftWideString, NameSize, false);
  T->AdvFieldDefs().Add(u"Creation Date", aftDateTime, 0, false);
  T->AdvFieldDefs().Add(u"Last Modification Date", aftDateTime, 0, false);
  T->AdvFieldDefs().Add(u"Last Operation", aftWideString, 23, false);
  T->AdvFieldDefs().Add(u"Status", aftString, 4, false);
  T->AdvFieldDefs().Add(u"State", aftString, 8, false);
  T->AdvFieldDefs().Add(u"MetaData State", aftString, 2, false);
  T->AdvFieldDefs().Add(u"Comment", aftWideString, CommentSize, false);
  T->CreateTable();
  T->Open();
  TMdbCursor* C = T->Handle();
  Byte* Buffer = C->UseOwnRecordBuffer();
  for (const TMdbTableInfo& I : Info) {
    C->InternalInitRecord(Buffer, true);
    std::int32_t Column = 0;
    // A fresh value per column: a value keeps its type, and a text would be cast into a date column.
    const auto Put = [&](auto&& Set) {
      TMdbVariant V;
      Set(V);
      C->SetFieldValue(&V, Column++, true, Buffer);
    };
    Put([&](TMdbVariant& V) { V.SetAsWideString(I.TableName); });
    Put([&](TMdbVariant& V) { V.SetAsTDateTime(I.CreationDate); });
    Put([&](TMdbVariant& V) { V.SetAsTDateTime(I.TableState.LastModificationDate); });
    Put([&](TMdbVariant& V) { V.SetAsWideString(TableOperationName(I.TableState.LastTableOperation)); });
    Put([&](TMdbVariant& V) { V.SetAsString(StringToAnsi(IntToHex(static_cast<Int64>(I.TableState.TableFailureFlags), 4))); });
    Put([&](TMdbVariant& V) { V.SetAsString(StringToAnsi(IntToHex(static_cast<Int64>(I.TableState.TableState), 8))); });
    Put([&](TMdbVariant& V) { V.SetAsString(StringToAnsi(IntToHex(static_cast<Int64>(I.TableState.TableMetaDataState), 2))); });
    Put([&](TMdbVariant& V) {
      if (I.Comment.empty()) V.SetNull(bftWideVarchar);
      else V.SetAsWideString(I.Comment);
    });
    C->InternalPost(true);
    if (C->FErrorCode != 0) throw EMdbException(C->FErrorCode, C->FErrorMessage);
  }
}

void TMdbAOTable::SetOrderBy(const std::vector<TMdbSortSpecification>& OrderBySpecs, const String& OrderByIndex) {
  if (!FSystemTable || !OrderByIndex.empty() || OrderBySpecs.empty()) return TMdbAO::SetOrderBy(OrderBySpecs, OrderByIndex);
  String Fields, DescFields;
  for (const TMdbSortSpecification& S : OrderBySpecs) {
    const TMdbFieldLink* L = nullptr;
    TMdbFieldLink Resolved;
    if (S.ColumnNumber >= 1) {
      if (S.ColumnNumber > FResultFieldCount)
        throw EMdbException(11666, u"Invalid field number in ORDER BY clause. FieldNo = %d, number of fields = %d",
                            {S.ColumnNumber, FResultFieldCount});
      L = &FFieldLinks[static_cast<std::size_t>(FResultFieldsOrder[static_cast<std::size_t>(S.ColumnNumber - 1)])];
    } else {
      for (std::int32_t p = 0; p < FResultFieldCount && L == nullptr && S.TableName.empty(); ++p) {
        const TMdbFieldLink& R = FFieldLinks[static_cast<std::size_t>(FResultFieldsOrder[static_cast<std::size_t>(p)])];
        if (SameName(R.DisplayName, S.ColumnName)) L = &R;
      }
      if (L == nullptr) {
        if (FieldExists(S.ColumnName, S.TableName).empty())
          throw EMdbException(30195, u"Column '%s' from ORDER BY clause not found", {S.ColumnName});
        Resolved = ResolveColumn(S.ColumnName, S.TableName);
        L = &Resolved;
      }
    }
    // An expression of the select list is sorted as any result is.
    if (L->IsExpression || L->Source != this) return TMdbAO::SetOrderBy(OrderBySpecs, OrderByIndex);
    const String Name = FCursor->FFieldDefs.GetDef(L->FieldNo)->Name();
    Fields += (Fields.empty() ? u"" : u";") + Name;
    if (S.Descending) DescFields += (DescFields.empty() ? u"" : u";") + Name;
  }
  TMdbTable* T = SourceTable();
  T->AddIndex(u"OrderByIndex", Fields, ixCaseInsensitive, DescFields, Fields);
  T->IndexDefs().Update();
  T->SetIndexName(u"OrderByIndex");
}

bool TMdbAOTable::CanStayLive(bool RequestLive) const {
  if (!FIsRootAO || !RequestLive || FSubQuery || FSystemTable || SourceTable() == nullptr) return false;
  if (FTopRowCount >= 0 || FDistinctApplied || !FResultTableName.empty() || !FOrderColumns.empty()) return false;
  if (FFilterExpr && FFilterExpr->Root() != nullptr) return false;
  // The conditions are checked here, on the rows the scan began with: a live cursor would not.
  if (ReadsStartRows()) return false;
  if (static_cast<std::int32_t>(FResultFieldsOrder.size()) != FResultFieldCount) return false;
  for (std::int32_t n : FResultFieldsOrder) {
    const TMdbFieldLink& L = FFieldLinks[static_cast<std::size_t>(n)];
    if (L.IsExpression || L.Source != this) return false;
  }
  return true;
}

void TMdbAOTable::PushFilter(TMdbExprNodePtr Condition) {
  if (FFilterInstalled) throw EMdbException(12230, u"Search condition is not applicable");
  FPendingConditions.push_back(std::move(Condition));
}

TMdbExprNodeConst* TMdbAOTable::AddJoinKey(std::int32_t FieldNo) {
  // The node's expression is set when the filter is built; the comparison is three-valued and
  // case-sensitive, so a NULL or a differently cased key matches nothing.
  auto Field = std::make_unique<TMdbExprNodeField>(nullptr, nullptr, FCursor->FFieldDefs.GetDef(FieldNo)->Name(), String());
  // Bound to the column by number: a leaf over a copied join names its columns otherwise than its links.
  Field->AssignCursorField(FCursor, FieldNo);
  Field->FDoNotReassign = true;
  FKeyFieldNos.push_back(FieldNo);
  auto Const = std::make_unique<TMdbExprNodeConst>(nullptr);
  TMdbExprNodeConst* C = Const.get();
  FPendingConditions.push_back(
      std::make_unique<TMdbExprNodeComparison>(nullptr, doEQ, std::move(Field), std::move(Const), true, false, false));
  FKeyConstants.push_back(C);
  return C;
}

void TMdbAOTable::InstallFilter() {
  if (FFilterInstalled) return;
  FFilterInstalled = true;
  std::unique_ptr<TMdbExpression> E = MakeConjunction(std::move(FPendingConditions), LSession, LParams, FCaseInsensitive);
  FPendingConditions.clear();
  if (!E) return;
  // A sub-query's cursor keeps its own query's filter, and a leaf probed through its key hash reads
  // records by their ids: both check the conditions themselves.
  if (FSubQuery || FBindByLinks || FKeyHash || ReadsStartRows()) {
    if (FBindByLinks) BindExpression(E.get());
    else E->AssignCursor(FCursor);
    FLocalFilter = std::move(E);
    return;
  }
  // The cursor owns its SQL filter from here on and frees it with itself.
  FCursor->SetSQLFilter(E.release());
}

void TMdbAOTable::PrepareExecution() {
  InstallFilter();
  if (FKeyHashLater) {
    // Every execution starts with the index again: the search takes the conditions back.
    if (FKeyHash) FCursor->SetSQLFilter(FLocalFilter.release());
    FKeyHash = false;
    FProbes = 0;
    // A seek costs about log2(rows) record reads, the hash one read per row: past this many probes
    // the seeks have cost what the hash does.
    // (All the rows: counted through the conditions, they would be searched for.)
    TMdbBaseExpression* Conditions = std::exchange(FCursor->FSQLFilterExpression, nullptr);
    FCursor->DisableRecordBitmap();
    const Int64 Rows = FCursor->GetRecordCount();
    FCursor->FSQLFilterExpression = Conditions;
    FKeyHashAfter = Rows / std::max<Int64>(1, std::bit_width(static_cast<std::uint64_t>(Rows)));
  }
  FCursor->DisableRecordBitmap();
  // The rows may have changed since the last execution.
  FKeyHashBuilt = false;
}

namespace {

// The join key classes whose equality a hash can follow.
enum class TKeyClass { None, Number, Text, Other };

TKeyClass KeyClassOf(TMdbBaseFieldType T) {
  if (IsNumericBaseType(T)) return TKeyClass::Number;
  if (IsCharBaseType(T)) return TKeyClass::Text;
  if (IsDateTimeBaseType(T) || T == bftLogical) return TKeyClass::Other;
  return TKeyClass::None;
}

// A hash on which values that compare equal agree: numbers by their Double value, text with ASCII
// letters folded and trailing blanks dropped (any other character counts only as a character), other
// types by their bytes. Equal hashes are confirmed by the key comparison itself.
std::uint64_t KeyHash(const TMdbVariant& V) {
  if (V.IsNumericDataType()) {
    double D = V.AsDouble();
    if (D == 0) D = 0;
    return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(D));
  }
  if (!IsCharBaseType(V.DataType())) return V.GetBinaryHash();
  const bool Wide = V.IsWideStringDataType();
  const std::size_t Units = static_cast<std::size_t>(std::max(V.DataSize(), 0)) / (Wide ? 2 : 1);
  const Byte* P = V.PData();
  const auto Unit = [&](std::size_t i) -> std::uint32_t {
    if (!Wide) return P[i];
    char16_t C;
    std::memcpy(&C, P + i * 2, 2);
    return C;
  };
  std::size_t n = 0;
  while (n < Units && Unit(n) != 0) ++n;
  while (n > 0 && Unit(n - 1) == u' ') --n;
  std::uint64_t H = 0xCBF29CE484222325ull;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t C = Unit(i);
    if (C >= 0x80) C = 0x80;
    else if (C >= 'A' && C <= 'Z') C += 'a' - 'A';
    H = (H ^ C) * 0x100000001B3ull;
  }
  return H;
}

}  // namespace

bool TMdbAOTable::HasJoinIndex(const std::vector<TMdbFieldLink>& ScanLinks) const {
  for (std::size_t k = 0; k < FKeyFieldNos.size() && k < ScanLinks.size(); ++k) {
    const TMdbFieldDef* F = FCursor->FFieldDefs.GetDef(FKeyFieldNos[k]);
    const TMdbBaseFieldType S = AdvancedToBaseFieldType(PlainType(ScanLinks[k].FieldType));
    const TMdbBaseFieldType T = F->FBaseFieldType;
    // The key constant takes the scanned value's type: the search uses an index only for a constant
    // of the column's own type (or an integer, or text of the same width).
    const bool KeyFits = S == T || (IsIntegerBaseType(S) && IsIntegerBaseType(T)) ||
                         (IsCharBaseType(S) && IsCharBaseType(T) && IsSameStringWidth(S, T));
    if (KeyFits && IndexLeadsWith(FKeyFieldNos[k])) return true;
  }
  return false;
}

bool TMdbAOTable::IndexLeadsWith(std::int32_t FieldNo) const {
  const TMdbIndexDefs* Defs = FCursor->GetIndexDefs();
  if (Defs == nullptr || FSystemTable || FieldNo < 0 || FieldNo >= FCursor->FFieldDefs.Count()) return false;
  const TMdbFieldDef* F = FCursor->FFieldDefs.GetDef(FieldNo);
  for (std::int32_t i = 0; i < Defs->Count(); ++i) {
    const TMdbIndexDef* D = Defs->GetIndexDef(i);
    if (D->ColumnCount() == 0 || !SameName(D->GetIndexColumn(0).FieldName, F->Name())) continue;
    // Keys compare case-sensitively: a case-insensitive index orders text otherwise.
    if (IsCharBaseType(F->FBaseFieldType) && D->GetIndexColumn(0).CaseInsensitive != 0) continue;
    return true;
  }
  return false;
}

bool TMdbAOTable::KeyHashFits(const std::vector<TMdbFieldLink>& ScanLinks) const {
  if (FFilterInstalled || FSubQuery || FSystemTable || FKeyFieldNos.empty() || FKeyFieldNos.size() != ScanLinks.size())
    return false;
  for (std::size_t k = 0; k < FKeyFieldNos.size(); ++k) {
    const TMdbBaseFieldType S = AdvancedToBaseFieldType(ScanLinks[k].FieldType);
    const TMdbBaseFieldType T = FCursor->FFieldDefs.GetDef(FKeyFieldNos[k])->FBaseFieldType;
    if (ScanLinks[k].FieldType == aftUnknown) return false;
    const TKeyClass C = KeyClassOf(T);
    if (C == TKeyClass::None || C != KeyClassOf(S) || (C == TKeyClass::Other && S != T)) return false;
  }
  return true;
}

bool TMdbAOTable::UseKeyHash(const std::vector<TMdbFieldLink>& ScanLinks) {
  if (!KeyHashFits(ScanLinks)) return false;
  FKeyHash = true;
  return true;
}

bool TMdbAOTable::UseKeyHashLater(const std::vector<TMdbFieldLink>& ScanLinks) {
  // The search of a cursor without an order of its own returns a key's rows in record order, as the
  // hash does; an ordered cursor would return them in its index's order.
  if (FBindByLinks || FCursor->FIndexID != -1 || FCursor->FRandomOrder || !KeyHashFits(ScanLinks)) return false;
  FKeyHashLater = true;
  return true;
}

void TMdbAOTable::ExpectProbes(Int64 Probes) {
  if (FKeyHashLater && !FKeyHash && Probes > FKeyHashAfter) SwitchToKeyHash();
}

void TMdbAOTable::SwitchToKeyHash() {
  // The conditions leave the cursor (its search would otherwise run at every read by record id) and
  // are checked on the hash's candidates; the next execution gives them back.
  auto* E = dynamic_cast<TMdbExpression*>(FCursor->FSQLFilterExpression);
  if (E == nullptr || FDetachedFilter != nullptr || FUnfiltered) return;
  FCursor->FSQLFilterExpression = nullptr;
  FLocalFilter.reset(E);
  FLocalFilter->AssignCursor(FCursor);
  // The search left the fields reading its own scratch record.
  FLocalFilter->AssignCursorBuffer(FCursor->FCurrentRecordBuffer);
  FCursor->DisableRecordBitmap();
  FKeyHash = true;
  FKeyHashBuilt = false;
}

Int64 TMdbAOTable::KnownRowCount() const {
  if (FSubQuery || FSystemTable || FKeyHash || FLocalFilter != nullptr || FCursor->FSQLFilterExpression != nullptr ||
      FFilterExpr != nullptr)
    return -1;
  return FCursor->GetRecordCount();
}

void TMdbAOTable::BuildKeyHash() {
  FKeyHashRows.clear();
  FCursor->DisableRecordBitmap();
  // Sized once from the table's count (the hash's conditions are off the cursor now): grown row by row
  // the vector is copied about twenty times and every copy touches fresh pages.
  FKeyHashRows.reserve(static_cast<std::size_t>(std::max<Int64>(FCursor->GetRecordCount(), 0)));
  FCursor->InternalFirst();
  while (FCursor->StepRecord(grmNext)) {
    std::uint64_t H = 0;
    bool Null = false;
    for (std::int32_t FieldNo : FKeyFieldNos) {
      FCursor->GetFieldValue(&FKeyValue, FieldNo, true, false);
      Null = FKeyValue.IsNull();
      if (!Null) H = MixRowHash(H, KeyHash(FKeyValue));
      FKeyValue.SetNull();
      if (Null) break;
    }
    // A NULL key matches nothing.
    if (!Null) FKeyHashRows.emplace_back(H, FCursor->CurrentRecordID);
  }
  std::sort(FKeyHashRows.begin(), FKeyHashRows.end(), [](const auto& A, const auto& B) {
    if (A.first != B.first) return A.first < B.first;
    if (A.second.PageNo != B.second.PageNo) return A.second.PageNo < B.second.PageNo;
    return A.second.PageItemNo < B.second.PageItemNo;
  });
  FKeyHashBuilt = true;
}

bool TMdbAOTable::NextKeyed(bool FirstProbe) {
  if (FirstProbe) {
    if (!FKeyHashBuilt) BuildKeyHash();
    std::uint64_t H = 0;
    for (TMdbExprNodeConst* K : FKeyConstants) H = MixRowHash(H, KeyHash(K->Value));
    const auto Less = [](const auto& Row, std::uint64_t Key) { return Row.first < Key; };
    const auto Lo = std::lower_bound(FKeyHashRows.begin(), FKeyHashRows.end(), H, Less);
    auto Hi = Lo;
    while (Hi != FKeyHashRows.end() && Hi->first == H) ++Hi;
    FKeyHashNext = static_cast<std::size_t>(Lo - FKeyHashRows.begin());
    FKeyHashEnd = static_cast<std::size_t>(Hi - FKeyHashRows.begin());
  }
  while (FKeyHashNext < FKeyHashEnd) {
    FCursor->CurrentRecordID = FKeyHashRows[FKeyHashNext++].second;
    FCursor->FirstPosition = FCursor->LastPosition = false;
    if (!FCursor->StepRecord(grmCurrent)) throw EMdbException(10303, SMdbNilPointer);
    // The conditions, the key equalities among them, confirm the hash.
    if (!FLocalFilter || FLocalFilter->Root()->GetBooleanValue()) return true;
  }
  return false;
}

void TMdbAOTable::CollectParamNodes(std::vector<TMdbExprNode*>& Nodes) {
  TMdbAO::CollectParamNodes(Nodes);
  for (auto& N : FPendingConditions) CollectStatementNodes(N.get(), Nodes);
  if (FLocalFilter) CollectStatementNodes(FLocalFilter->Root(), Nodes);
  else if (auto* E = dynamic_cast<TMdbExpression*>(FCursor->FSQLFilterExpression)) CollectStatementNodes(E->Root(), Nodes);
}

bool TMdbAOTable::NextVisible() {
  while (FCursor->StepRecord(grmNext))
    if (FUnfiltered || !FLocalFilter || FLocalFilter->Root()->GetBooleanValue()) return true;
  return false;
}

bool TMdbAOTable::First() {
  if (FKeyHashLater && !FKeyHash && !FUnfiltered && FDetachedFilter == nullptr && ++FProbes > FKeyHashAfter)
    SwitchToKeyHash();
  FReadingStartRows = false;
  if (FKeyHash && !FUnfiltered) return NextKeyed(true);
  FCursor->DisableRecordBitmap();
  FCursor->InternalFirst();
  if (!ReadsStartRows()) return NextVisible();
  // The rows are taken before the conditions run on the first one (and the functions they or the
  // statement call).
  FStartRows.clear();
  while (FCursor->StepRecord(grmNext)) FStartRows.push_back(FCursor->CurrentRecordID);
  FReadingStartRows = true;
  FStartRowNext = 0;
  return NextStartRow();
}

bool TMdbAOTable::NextStartRow() {
  while (FStartRowNext < FStartRows.size()) {
    FCursor->CurrentRecordID = FStartRows[FStartRowNext++];
    FCursor->FirstPosition = FCursor->LastPosition = false;
    // A row a function deleted meanwhile is gone from the scan too.
    if (FCursor->GetRecordBuffer(grmCurrent) != grrOK) {
      FCursor->FNavigationError = nullptr;
      continue;
    }
    if (FUnfiltered || !FLocalFilter || FLocalFilter->Root()->GetBooleanValue()) return true;
  }
  return false;
}

bool TMdbAOTable::Next() {
  if (FReadingStartRows) return NextStartRow();
  return FKeyHash && !FUnfiltered ? NextKeyed(false) : NextVisible();
}

bool TMdbAOTable::Prior() {
  while (FCursor->StepRecord(grmPrior))
    if (FUnfiltered || !FLocalFilter || FLocalFilter->Root()->GetBooleanValue()) return true;
  return false;
}

Int64 TMdbAOTable::CountRows() {
  if (!FSubQuery && FLocalFilter == nullptr && FCursor->FSQLFilterExpression == nullptr && FFilterExpr == nullptr)
    return FCursor->GetRecordCount();
  Int64 n = 0;
  for (bool Row = First(); Row; Row = Next())
    if (MatchesFilter()) ++n;
  return n;
}

void TMdbAOTable::SetNullRow() {
  const std::int32_t n = FCursor->FFieldDefs.Count();
  std::memset(FCursor->FCurrentRecordBuffer, 0xFF, static_cast<std::size_t>((n + 7) / 8));
}

bool TMdbAOTable::FirstUnfiltered() {
  // The unmatched rest of a FULL join reads every row: the key filter is set aside (the cursor keeps
  // owning nothing meanwhile) and given back by EndUnfiltered.
  if (FLocalFilter) FUnfiltered = true;
  else if (FDetachedFilter == nullptr) {
    FDetachedFilter = FCursor->FSQLFilterExpression;
    FCursor->FSQLFilterExpression = nullptr;
  }
  return First();
}

bool TMdbAOTable::NextUnfiltered() { return Next(); }

void TMdbAOTable::EndUnfiltered() {
  FUnfiltered = false;
  if (FDetachedFilter == nullptr) return;
  FCursor->FSQLFilterExpression = FDetachedFilter;
  FDetachedFilter = nullptr;
  FCursor->DisableRecordBitmap();
}

void TMdbAOTable::LockTable(bool bWriteMode) {
  if (FTableLocked || FSubQuery || FSystemTable || FCursor->FTemporary) return;
  FSourceDataset->LockTable(bWriteMode);
  FTableLocked = true;
  FTableLockedInWriteMode = bWriteMode;
  // Held until the statement ends: the rows of every scan need no table lock of their own.
  FCursor->FTableLockHeld = true;
}

void TMdbAOTable::UnlockTable() {
  if (!FTableLocked) return;
  FTableLocked = false;
  FCursor->FTableLockHeld = false;
  FSourceDataset->UnlockTable(FTableLockedInWriteMode);
}

void TMdbAOTable::GetTableNames(TMdbBaseSession* Session, TMdbWideStringList* TableNames) {
  if (TableNames == nullptr || FSystemTable) return;
  if (!FSubQuery) {
    TableNames->Add(FTableName, true);
    return;
  }
  // A sub-query reads the tables of its own statement (a view over it depends on them).
  auto* Q = dynamic_cast<TMdbQuery*>(FSourceDataset.get());
  auto* P = Q != nullptr ? dynamic_cast<TMdbLocalSQLProcessor*>(Q->StmtHandle()) : nullptr;
  if (P == nullptr) return;
  TMdbSQLCommand* Last = P->FQuery ? P->FQuery.get() : P->FQueryList.empty() ? nullptr : P->FQueryList.back().get();
  if (auto* C = dynamic_cast<TMdbSQLCursorCommand*>(Last); C != nullptr && C->RootAO) C->RootAO->GetTableNames(Session, TableNames);
}

// ==== TMdbAOMaterializedJoin =========================================================================

namespace {

// The merged columns of a join's USING/NATURAL columns: one per group of two or more visible copies,
// typed to hold any copy's value.
std::vector<TMdbFieldLink> MergedUsingLinks(const TMdbAO& Join) {
  std::vector<TMdbFieldLink> Merged;
  for (std::int32_t i = 0; i < Join.FieldCount(); ++i) {
    const TMdbFieldLink& L = Join.FFieldLinks[static_cast<std::size_t>(i)];
    if (L.IsHidden || L.UsingGroup < 0) continue;
    if (std::any_of(Merged.begin(), Merged.end(), [&](const TMdbFieldLink& M) { return M.UsingGroup == L.UsingGroup; }))
      continue;
    std::vector<std::int32_t> Copies;
    for (std::int32_t j = i; j < Join.FieldCount(); ++j) {
      const TMdbFieldLink& C = Join.FFieldLinks[static_cast<std::size_t>(j)];
      if (!C.IsHidden && C.UsingGroup == L.UsingGroup) Copies.push_back(j);
    }
    if (Copies.size() < 2) continue;
    TMdbFieldLink M = Join.MergedLink(Copies);
    for (std::int32_t n : Copies) {
      const TMdbFieldLink& C = Join.FFieldLinks[static_cast<std::size_t>(n)];
      M.FieldType = CommonAdvancedFieldType(M.FieldType, C.FieldType);
      M.FieldSize = std::max(M.FieldSize, C.FieldSize);
    }
    if (M.FieldType == aftUnknown) continue;  // copies that never compare equal: no key to merge
    M.IsHidden = true;
    Merged.push_back(std::move(M));
  }
  return Merged;
}

// The temporary table a join's rows are copied into: one column per link, named by position (two
// links may share a name), then the merged USING/NATURAL columns.
std::unique_ptr<TMdbDataSet> MakeJoinCopyTable(const TMdbAO& Join, bool CaseInsensitive) {
  auto T = std::make_unique<TMdbTable>(nullptr);
  T->SetInMemory(false);
  T->SetTemporary(true);
  T->SetCaseInsensitive(CaseInsensitive);
  T->AdvFieldDefs().Clear();
  std::int32_t n = 0;
  for (const TMdbFieldLink* L : Join.VisibleLinks()) AddCopyColumn(T.get(), *L, u"C" + IntToStr(++n));
  for (const TMdbFieldLink& M : MergedUsingLinks(Join)) AddCopyColumn(T.get(), M, u"M" + IntToStr(++n));
  T->CreateTable();
  T->Open();
  return T;
}

}  // namespace

TMdbAOMaterializedJoin::TMdbAOMaterializedJoin(TMdbBaseSession* aSession, TMdbSQLParams* aParams,
                                               std::unique_ptr<TMdbAO> Join, bool CaseInsensitive)
    : TMdbAOTable(aSession, aParams, MakeJoinCopyTable(*Join, CaseInsensitive), CaseInsensitive), FJoin(std::move(Join)) {
  FBindByLinks = true;
  const std::vector<const TMdbFieldLink*> From = FJoin->VisibleLinks();
  for (std::size_t i = 0; i < From.size(); ++i) {
    TMdbFieldLink& L = FFieldLinks.at(i);
    const TMdbFieldLink& J = *From[i];
    L.FieldName = J.FieldName;
    L.OriginalFieldName = J.OriginalFieldName;
    L.DisplayName = J.DisplayName;
    L.TableName = J.TableName;
    L.TableAlias = J.TableAlias;
    L.UsingGroup = J.UsingGroup;
    L.UsingJoinType = J.UsingJoinType;
  }
  FMergedLinks = MergedUsingLinks(*FJoin);
  for (std::size_t i = 0; i < FMergedLinks.size(); ++i) {
    TMdbFieldLink& L = FFieldLinks.at(From.size() + i);
    L.IsHidden = true;
    L.UsingGroup = FMergedLinks[i].UsingGroup;
  }
}

std::int32_t TMdbAOMaterializedJoin::MergedFieldNo(std::int32_t Group) const {
  const std::size_t Visible = FFieldLinks.size() - FMergedLinks.size();
  for (std::size_t i = 0; i < FMergedLinks.size(); ++i)
    if (FMergedLinks[i].UsingGroup == Group) return FFieldLinks[Visible + i].FieldNo;
  return -1;
}

TMdbAOMaterializedJoin::~TMdbAOMaterializedJoin() = default;

void TMdbAOMaterializedJoin::PrepareExecution() {
  FJoin->PrepareExecution();
  TMdbAOTable::PrepareExecution();
  TMdbCursor* C = Cursor();
  DiscardTemporaryRows(C);
  std::vector<const TMdbFieldLink*> Links = FJoin->VisibleLinks();
  for (const TMdbFieldLink& M : FMergedLinks) Links.push_back(&M);
  Byte* Buffer = C->FCurrentRecordBuffer;
  for (bool Row = FJoin->First(); Row; Row = FJoin->Next())
    if (FJoin->MatchesFilter()) WriteLinkedRow(FJoin.get(), Links, C, Buffer, FFieldValue);
  C->DisableRecordBitmap();
  C->InternalFirst();
}

void TMdbAOMaterializedJoin::CollectParamNodes(std::vector<TMdbExprNode*>& Nodes) {
  TMdbAOTable::CollectParamNodes(Nodes);
  FJoin->CollectParamNodes(Nodes);
}

void TMdbAOMaterializedJoin::LockTable(bool bWriteMode) { FJoin->LockTable(bWriteMode); }

void TMdbAOMaterializedJoin::UnlockTable() { FJoin->UnlockTable(); }

void TMdbAOMaterializedJoin::GetTableNames(TMdbBaseSession* Session, TMdbWideStringList* TableNames) {
  FJoin->GetTableNames(Session, TableNames);
}

// ==== TMdbAOJoin =====================================================================================

TMdbAOJoin::TMdbAOJoin(TMdbBaseSession* aSession, TMdbSQLParams* aParams, std::unique_ptr<TMdbAO> LeftChild,
                       std::unique_ptr<TMdbAO> RightChild, TMdbJoinType JoinType, bool CaseInsensitive)
    : TMdbAO(aSession, aParams), FLeftAO(std::move(LeftChild)), FRightAO(std::move(RightChild)), FJoinType(JoinType) {
  FCaseInsensitive = CaseInsensitive;
  if (FJoinType != ajtCross) {
    // The probed side is the null-supplying one of an outer join; an inner join probes its right
    // side, or its left one when only that is a table (a JOIN (b JOIN c)). A join there is copied
    // into a table first, so that each probe finds its rows by key instead of running the join again.
    const bool RightIsTable = dynamic_cast<TMdbAOTable*>(FRightAO.get()) != nullptr;
    const bool LeftIsTable = dynamic_cast<TMdbAOTable*>(FLeftAO.get()) != nullptr;
    FProbeLeft = FJoinType == ajtRightOuter || (FJoinType == ajtInner && !RightIsTable && LeftIsTable);
    std::unique_ptr<TMdbAO>& ProbeSide = FProbeLeft ? FLeftAO : FRightAO;
    if (dynamic_cast<TMdbAOTable*>(ProbeSide.get()) == nullptr)
      ProbeSide = std::make_unique<TMdbAOMaterializedJoin>(aSession, aParams, std::move(ProbeSide), CaseInsensitive);
    FProbe = static_cast<TMdbAOTable*>(ProbeSide.get());
  }
  for (const TMdbAO* Child : {FLeftAO.get(), FRightAO.get()})
    for (const TMdbFieldLink* L : Child->VisibleLinks()) FFieldLinks.push_back(*L);
  // The null-supplying sides may not take WHERE conditions.
  std::vector<TMdbAOTable*> Leaves;
  if (FJoinType == ajtLeftOuter || FJoinType == ajtFullOuter) FRightAO->CollectLeaves(Leaves);
  if (FJoinType == ajtRightOuter || FJoinType == ajtFullOuter) FLeftAO->CollectLeaves(Leaves);
  for (TMdbAOTable* T : Leaves) T->FNullable = true;
}

TMdbAOJoin::~TMdbAOJoin() = default;

void TMdbAOJoin::MarkUsingPair(std::int32_t LeftLinkNo, std::int32_t RightLinkNo) {
  // A side's column may itself be merged from a nested USING join: all its copies join the new group.
  const std::int32_t Group = GNextUsingGroup++;
  const std::int32_t LeftGroup = FFieldLinks.at(static_cast<std::size_t>(LeftLinkNo)).UsingGroup;
  const std::int32_t RightGroup = FFieldLinks.at(static_cast<std::size_t>(RightLinkNo)).UsingGroup;
  for (std::int32_t n = 0; n < FieldCount(); ++n) {
    TMdbFieldLink& L = FFieldLinks[static_cast<std::size_t>(n)];
    const bool Copy = n == LeftLinkNo || n == RightLinkNo ||
                      (L.UsingGroup >= 0 && (L.UsingGroup == LeftGroup || L.UsingGroup == RightGroup));
    if (!Copy) continue;
    L.UsingGroup = Group;
    L.UsingJoinType = FJoinType;
  }
}

void TMdbAOJoin::AddJoinKey(const TMdbFieldLink& ScanLink, std::int32_t ProbeFieldNo) {
  FScanLinks.push_back(ScanLink);
  FKeyConstants.push_back(FProbe->AddJoinKey(ProbeFieldNo));
}

void TMdbAOJoin::SetJoinCondition(std::unique_ptr<TMdbExpression> Condition) { FJoinCondition = std::move(Condition); }

void TMdbAOJoin::CollectLeaves(std::vector<TMdbAOTable*>& Leaves) {
  FLeftAO->CollectLeaves(Leaves);
  FRightAO->CollectLeaves(Leaves);
}

void TMdbAOJoin::PrepareExecution() {
  // Chosen once, before the probed leaf installs its conditions: a probe no index answers reads
  // through a key hash instead of rereading the whole table for every scanned row.
  if (!FProbeMethodChosen) {
    FProbeMethodChosen = true;
    if (FProbe != nullptr && !FScanLinks.empty()) {
      if (!FProbe->HasJoinIndex(FScanLinks)) FProbe->UseKeyHash(FScanLinks);
      else FProbe->UseKeyHashLater(FScanLinks);
    }
  }
  FLeftAO->PrepareExecution();
  FRightAO->PrepareExecution();
}

void TMdbAOJoin::CollectParamNodes(std::vector<TMdbExprNode*>& Nodes) {
  TMdbAO::CollectParamNodes(Nodes);
  if (FJoinCondition) CollectStatementNodes(FJoinCondition->Root(), Nodes);
  FLeftAO->CollectParamNodes(Nodes);
  FRightAO->CollectParamNodes(Nodes);
}

void TMdbAOJoin::LockTable(bool bWriteMode) {
  FLeftAO->LockTable(bWriteMode);
  FRightAO->LockTable(bWriteMode);
}

void TMdbAOJoin::UnlockTable() {
  FLeftAO->UnlockTable();
  FRightAO->UnlockTable();
}

void TMdbAOJoin::GetTableNames(TMdbBaseSession* Session, TMdbWideStringList* TableNames) {
  FLeftAO->GetTableNames(Session, TableNames);
  FRightAO->GetTableNames(Session, TableNames);
}

// Sets the key constants from the scanned row and starts the probe; False when nothing can match.
bool TMdbAOJoin::StartProbe() {
  for (std::size_t i = 0; i < FScanLinks.size(); ++i) {
    GetFieldValue(&FKeyValue, FScanLinks[i]);
    if (FKeyValue.IsNull()) return false;  // NULL = anything is not TRUE
    FKeyConstants[i]->SetDataValue(&FKeyValue, true);
    FKeyValue.SetNull();
  }
  return true;
}

// Moves the probe to its next row satisfying the rest of ON.
bool TMdbAOJoin::NextMatch(bool FirstProbe) {
  for (bool Row = FirstProbe ? FProbe->First() : FProbe->Next(); Row; Row = FProbe->Next()) {
    if (FJoinCondition == nullptr || FJoinCondition->Root()->GetBooleanValue()) {
      if (FJoinType == ajtFullOuter) {
        const TMdbRecordID& Id = FProbe->Cursor()->CurrentRecordID;
        FScannedRecords.insert((static_cast<std::uint64_t>(static_cast<std::uint32_t>(Id.PageNo)) << 16) | Id.PageItemNo);
      }
      return true;
    }
  }
  return false;
}

bool TMdbAOJoin::NextRest(bool FirstRow) {
  for (bool Row = FirstRow ? FProbe->FirstUnfiltered() : FProbe->NextUnfiltered(); Row; Row = FProbe->NextUnfiltered()) {
    const TMdbRecordID& Id = FProbe->Cursor()->CurrentRecordID;
    if (FScannedRecords.count((static_cast<std::uint64_t>(static_cast<std::uint32_t>(Id.PageNo)) << 16) | Id.PageItemNo) == 0) {
      // The scanned side reads NULL for this row.
      std::vector<TMdbAOTable*> Leaves;
      ScanSide()->CollectLeaves(Leaves);
      for (TMdbAOTable* T : Leaves) T->SetNullRow();
      return true;
    }
  }
  FProbe->EndUnfiltered();
  return false;
}

bool TMdbAOJoin::StartRest() {
  FScanningRest = true;
  return NextRest(true);
}

// Advances until a row is produced: a match, a scanned row padded with NULLs, or a row of the FULL
// join's unmatched rest. A padded row is produced before the scanned side moves on (its values are
// the row's), so the move waits for the next call.
bool TMdbAOJoin::Produce() {
  for (;;) {
    if (FScanningRest) return NextRest(false);
    if (FAdvancePending) {
      FAdvancePending = false;
      FScanOk = ScanSide()->Next();
    } else if (FProbing) {
      if (NextMatch(false)) return true;
      FProbing = false;
      FScanOk = ScanSide()->Next();
    }
    if (!FScanOk) return FJoinType == ajtFullOuter ? StartRest() : false;
    if (StartProbe() && NextMatch(true)) {
      FProbing = true;
      return true;
    }
    if (FJoinType != ajtInner) {
      FProbe->SetNullRow();
      FAdvancePending = true;
      return true;
    }
    FScanOk = ScanSide()->Next();
  }
}

bool TMdbAOJoin::First() {
  FScannedRecords.clear();
  FScanningRest = false;
  FProbing = false;
  FAdvancePending = false;
  if (FJoinType == ajtCross) return FLeftAO->First() && FRightAO->First();
  // A scanned table read whole probes once per row: the probed leaf can choose its way at once.
  if (FProbe != nullptr)
    if (auto* Scanned = dynamic_cast<TMdbAOTable*>(ScanSide()); Scanned != nullptr)
      if (const Int64 Rows = Scanned->KnownRowCount(); Rows >= 0) FProbe->ExpectProbes(Rows);
  FScanOk = ScanSide()->First();
  return Produce();
}

bool TMdbAOJoin::Next() {
  if (FJoinType == ajtCross) {
    if (FRightAO->Next()) return true;
    return FLeftAO->Next() && FRightAO->First();
  }
  return Produce();
}

}  // namespace mdbsql
