// The table operator: one FROM table (or sub-query, or TABLES) read through its cursor, with pushed
// filters and the key hash joins probe.
#include "engines/mdb/query/MdbQueryConst.h"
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
#include "engines/mdb/query/MdbValueKey.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/storage/MdbBTree.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbQueryServices.h"
#include "engines/mdb/storage/MdbRowWriter.h"
#include "engines/mdb/storage/MdbTempEngine.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "platform/rtl/SysUtils.h"

namespace mdbsql {

namespace {

String BoolText(bool B) { return B ? u"True" : u"False"; }

}  // namespace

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
      // A derived table compares text as the statement around it does.
      Q->SetCaseInsensitive(CaseInsensitive);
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
        throw EMdbException(EDDLTableDoesNotExist11505, {TableName});
      }
    }
    if (!FSourceDataset->Active()) FSourceDataset->Open();
  } catch (const EMdbLockRefused&) {
    // Which lock, mode and session stood in the way is what the client needs to know.
    throw;
  } catch (const EMdbException& E) {
    if (E.NativeError == 11505 && !FSubQuery) throw;
    // Too deep a nesting concerns the whole statement: wrapped at every level, the message would
    // repeat each level's sub-query text and grow with the square of the depth.
    if (E.NativeError == TMdbNestingLevel::kNestedTooDeep) throw;
    throw EMdbException(EMdbCannotOpenTableOrSubQuery,
                        {TableName, AnsiToString(DatabaseName), AnsiToString(SessionName), BoolText(bInMemory),
                         SubQuerySQL, E.Message()});
  } catch (const Exception& E) {
    throw EMdbException(EMdbCannotOpenTableOrSubQuery,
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
  FSourceTable = dynamic_cast<TMdbTable*>(FSourceDataset.get());
  FCursor = FSourceDataset->Handle();
  if (FCursor == nullptr) throw EMdbException(EMdbNilPointer10303);
  FCursor->UseOwnRecordBuffer();
  // The columns are the ones the cursor shows, under the names it shows them by: a projection (a live
  // sub-query result) shows some of its table's, a view's column list renames its query's, whether
  // that query's rows are the table's own or a copy.
  const TMdbFieldDefs& Defs = FCursor->VisibleFieldDefs();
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
    L.FieldNo = D->FFieldNoReference;
    FFieldLinks.push_back(std::move(L));
  }
}

TMdbAOTable::~TMdbAOTable() {
  try {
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

TMdbTable* TMdbAOTable::SourceTable() const { return FSourceTable; }

void TMdbAOTable::FillSystemTable() {
  auto* T = static_cast<TMdbTable*>(FSourceDataset.get());
  TMdbDatabase* Db = T->OpenDatabase();
  TMdbTableInfoArray Info;
  try {
    if (Db == nullptr) throw EMdbException(EMdbNilPointer10303);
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
  C->UseOwnRecordBuffer();
  TMdbRowWriter W(*C);
  for (const TMdbTableInfo& I : Info) {
    W.Begin();
    std::int32_t Column = 0;
    // A fresh value per column: a value keeps its type, and a text would be cast into a date column.
    const auto Put = [&](auto&& Set) {
      TMdbVariant V;
      Set(V);
      W.Set(Column++, &V);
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
    W.Post();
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
        throw EMdbException(EMdbInvalidOrderByFieldNumber,
                            {S.ColumnNumber, FResultFieldCount});
      L = &FFieldLinks[static_cast<std::size_t>(FResultFieldsOrder[static_cast<std::size_t>(S.ColumnNumber - 1)])];
    } else {
      for (std::int32_t p = 0; p < FResultFieldCount && L == nullptr && S.TableName.empty(); ++p) {
        const TMdbFieldLink& R = FFieldLinks[static_cast<std::size_t>(FResultFieldsOrder[static_cast<std::size_t>(p)])];
        if (SameText(R.DisplayName, S.ColumnName)) L = &R;
      }
      if (L == nullptr) {
        if (FieldExists(S.ColumnName, S.TableName).empty())
          throw EMdbException(EMdbOrderByColumnNotFound, {S.ColumnName});
        Resolved = ResolveColumn(S.ColumnName, S.TableName);
        L = &Resolved;
      }
    }
    // An expression of the select list is sorted as any result is.
    if (L->IsExpression || L->Source != this) return TMdbAO::SetOrderBy(OrderBySpecs, OrderByIndex);
    const String Name = FCursor->FieldDefs().GetDef(L->FieldNo)->Name();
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
  if (FFilterInstalled) throw EMdbException(EMdbSearchConditionIsNotApplicable12230);
  FPendingConditions.push_back(std::move(Condition));
}

TMdbExprNodeConst* TMdbAOTable::AddJoinKey(std::int32_t FieldNo) {
  // The node's expression is set when the filter is built; the comparison is three-valued and
  // case-sensitive, so a NULL or a differently cased key matches nothing.
  auto Field = std::make_unique<TMdbExprNodeField>(nullptr, nullptr, FCursor->FieldDefs().GetDef(FieldNo)->Name(), String());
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
  if (!FBindByLinks) NameCursorColumns(E->Root());
  // A sub-query's cursor keeps its own query's filter, and a leaf probed through its key hash reads
  // records by their ids: both check the conditions themselves.
  if (FSubQuery || FBindByLinks || FKeyHash || ReadsStartRows()) {
    if (FBindByLinks) BindExpression(E.get());
    else E->AssignCursor(FCursor);
    FLocalFilter = std::move(E);
    return;
  }
  // The cursor owns its SQL filter from here on and frees it with itself.
  FCursor->SetSQLFilter(std::move(E));
  PlanKeySeek();
}

void TMdbAOTable::NameCursorColumns(TMdbExprNode* Root) const {
  // The cursor binds a condition by its own column names, and a column of a view or of a derived table
  // shows under a name its table may give another column (a view (id, name) over SELECT name, id): a
  // name the query resolved to one of this leaf's columns is given that column's name in the cursor.
  ForEachNode(Root, [&](TMdbExprNode* N) {
    auto* F = dynamic_cast<TMdbExprNodeField*>(N);
    if (F == nullptr || F->FDoNotReassign) return;
    const std::vector<std::int32_t> Found = FieldExists(F->FFieldName, F->FTableName, true);
    if (Found.size() != 1) return;
    const TMdbFieldLink& L = FFieldLinks[static_cast<std::size_t>(Found[0])];
    if (L.Source != this || L.IsExpression || L.FieldNo < 0 || L.FieldNo >= FCursor->FieldDefs().Count()) return;
    F->SetFieldName(FCursor->FieldDefs().GetDef(L.FieldNo)->Name());
  });
}

void TMdbAOTable::PrepareExecution() {
  InstallFilter();
  if (FKeyHashLater) {
    // Every execution starts with the index again: the search takes the conditions back.
    if (FKeyHash) FCursor->SetSQLFilter(std::move(FLocalFilter));
    FKeyHash = false;
    FProbes = 0;
    // A seek costs about log2(rows) record reads, the hash one read per row: past this many probes
    // the seeks have cost what the hash does.
    // (All the rows: counted through the conditions, they would be searched for.)
    Int64 Rows = 0;
    {
      const TMdbSQLFilterAside Aside(*FCursor);
      FCursor->DisableRecordBitmap();
      Rows = FCursor->GetRecordCount();
    }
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
    const TMdbFieldDef* F = FCursor->FieldDefs().GetDef(FKeyFieldNos[k]);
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
  if (Defs == nullptr || FSystemTable || FieldNo < 0 || FieldNo >= FCursor->FieldDefs().Count()) return false;
  const TMdbFieldDef* F = FCursor->FieldDefs().GetDef(FieldNo);
  for (std::int32_t i = 0; i < Defs->Count(); ++i) {
    const TMdbIndexDef* D = Defs->GetIndexDef(i);
    if (D->ColumnCount() == 0 || !SameText(D->GetIndexColumn(0).FieldName, F->Name())) continue;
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
    const TMdbBaseFieldType T = FCursor->FieldDefs().GetDef(FKeyFieldNos[k])->FBaseFieldType;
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
  if (FBindByLinks || FCursor->IsIndexApplied() || FCursor->RandomOrder() || !KeyHashFits(ScanLinks)) return false;
  FKeyHashLater = true;
  return true;
}

void TMdbAOTable::ExpectProbes(Int64 Probes) {
  if (FKeyHashLater && !FKeyHash && Probes > FKeyHashAfter) SwitchToKeyHash();
}

void TMdbAOTable::SwitchToKeyHash() {
  // The conditions leave the cursor (its search would otherwise run at every read by record id) and
  // are checked on the hash's candidates; the next execution gives them back.
  auto* E = dynamic_cast<TMdbExpression*>(FCursor->SQLFilter());
  if (E == nullptr || FDetachedFilter != nullptr || FUnfiltered) return;
  FLocalFilter.reset(static_cast<TMdbExpression*>(FCursor->TakeSQLFilter().release()));
  FLocalFilter->AssignCursor(FCursor);
  // The search left the fields reading its own scratch record.
  FLocalFilter->AssignCursorBuffer(FCursor->CurrentRecordBuffer());
  FCursor->DisableRecordBitmap();
  FKeyHash = true;
  FKeyHashBuilt = false;
}

Int64 TMdbAOTable::KnownRowCount() const {
  if (FSubQuery || FSystemTable || FKeyHash || FLocalFilter != nullptr || FCursor->SQLFilter() != nullptr ||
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
    if (!FCursor->IsRowInLimit(FCursor->CurrentRecordID())) continue;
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
    if (!Null) FKeyHashRows.emplace_back(H, FCursor->CurrentRecordID());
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
    const TMdbRecordID& Id = FKeyHashRows[FKeyHashNext++].second;
    // A start row a function the statement calls removed since the hash was built is passed over.
    if (FCursor->HasStartRows() && FCursor->IsStartRowGone(Id)) continue;
    FCursor->GoToRecord(Id);
    if (!FCursor->StepRecord(grmCurrent)) throw EMdbException(EMdbNilPointer10303);
    // The conditions, the key equalities among them, confirm the hash.
    if (!FLocalFilter || FLocalFilter->Root()->GetBooleanValue()) return true;
  }
  return false;
}

void TMdbAOTable::CollectParamNodes(std::vector<TMdbExprNode*>& Nodes) {
  TMdbAO::CollectParamNodes(Nodes);
  for (auto& N : FPendingConditions) CollectStatementNodes(N.get(), Nodes);
  if (FLocalFilter) CollectStatementNodes(FLocalFilter->Root(), Nodes);
  else if (auto* E = dynamic_cast<TMdbExpression*>(FParkedFilter ? FParkedFilter.get() : FCursor->SQLFilter()))
    CollectStatementNodes(E->Root(), Nodes);
}

bool TMdbAOTable::NextVisible() {
  while (FCursor->StepRecord(grmNext)) {
    // Without its conditions (FULL join's rest) the cursor walks every row, its limit aside.
    if (!FCursor->IsRowInLimit(FCursor->CurrentRecordID())) continue;
    if (FUnfiltered || !FLocalFilter || FLocalFilter->Root()->GetBooleanValue()) return true;
  }
  return false;
}

void TMdbAOTable::LimitToStartRows() {
  if (!FStartRowsOnly || FSubQuery || FSystemTable) return;
  FCursor->TakeStartRows();
}

bool TMdbAOTable::First() {
  if (FKeyHashLater && !FKeyHash && !FUnfiltered && FDetachedFilter == nullptr && ++FProbes > FKeyHashAfter)
    SwitchToKeyHash();
  FSeekDone = false;
  if (FKeyHash && !FUnfiltered) return NextKeyed(true);
  if (bool Found = false; SeekKey(Found)) return Found;
  // Without join keys a probe's conditions are the same at every probe of one execution: the set of
  // rows the first probe's search built stays, so a costly condition (a correlated sub-query on this
  // leaf's row) runs once per row, not once per row and outer row. Keys, a scan that reads every row
  // or one that takes its rows first need the search to run again.
  const bool SameRowsAsLastProbe =
      FKeyConstants.empty() && !FStartRowsOnly && FDetachedFilter == nullptr && !FUnfiltered;
  if (!SameRowsAsLastProbe) FCursor->DisableRecordBitmap();
  FCursor->InternalFirst();
  if (!ReadsStartRows() || !FCursor->HasStartRows()) return NextVisible();
  // Every probe of an execution walks the rows the statement began with, taken before the conditions
  // ran on the first one (and the functions they or the statement call).
  FCursor->RewindStartRows();
  return NextStartRow();
}

bool TMdbAOTable::NextStartRow() {
  while (FCursor->NextStartRow())
    if (FUnfiltered || !FLocalFilter || FLocalFilter->Root()->GetBooleanValue()) return true;
  return false;
}

bool TMdbAOTable::Next() {
  if (FSeekDone) return false;
  if (ReadsStartRows() && FCursor->HasStartRows()) return NextStartRow();
  return FKeyHash && !FUnfiltered ? NextKeyed(false) : NextVisible();
}

bool TMdbAOTable::Prior() {
  if (FSeekDone) return false;
  while (FCursor->StepRecord(grmPrior)) {
    if (!FCursor->IsRowInLimit(FCursor->CurrentRecordID())) continue;
    if (FUnfiltered || !FLocalFilter || FLocalFilter->Root()->GetBooleanValue()) return true;
  }
  return false;
}

Int64 TMdbAOTable::CountRows() {
  if (!FSubQuery && FLocalFilter == nullptr && FCursor->SQLFilter() == nullptr && FFilterExpr == nullptr)
    return FCursor->GetRecordCount();
  Int64 n = 0;
  for (bool Row = First(); Row; Row = Next())
    if (MatchesFilter()) ++n;
  return n;
}

void TMdbAOTable::SetNullRow() {
  const std::int32_t n = FCursor->FieldDefs().Count();
  std::memset(FCursor->CurrentRecordBuffer(), 0xFF, static_cast<std::size_t>((n + 7) / 8));
}

bool TMdbAOTable::FirstUnfiltered() {
  // The unmatched rest of a FULL join reads every row: the key filter is set aside (the cursor keeps
  // owning nothing meanwhile) and given back by EndUnfiltered.
  if (FLocalFilter) FUnfiltered = true;
  else if (FDetachedFilter == nullptr) {
    FDetachedFilter = FCursor->TakeSQLFilter();
  }
  return First();
}

bool TMdbAOTable::NextUnfiltered() { return Next(); }

void TMdbAOTable::EndUnfiltered() {
  FUnfiltered = false;
  if (FDetachedFilter == nullptr) return;
  FCursor->GiveBackSQLFilter(std::move(FDetachedFilter));
  FCursor->DisableRecordBitmap();
}

void TMdbAOTable::GetTableNames(TMdbBaseSession* Session, TMdbWideStringList* TableNames) {
  if (TableNames == nullptr || FSystemTable) return;
  if (!FSubQuery) {
    TableNames->Add(FTableName, true);
    return;
  }
  // A sub-query reads the tables of its own statement (a view over it depends on them).
  if (auto* Q = dynamic_cast<TMdbQuery*>(FSourceDataset.get())) Q->GetTableNames(Session, TableNames);
}

}  // namespace mdbsql
