// An operator's materialisation: its rows written into a result table (DISTINCT, ORDER BY, TOP).
#include "engines/mdb/query/MdbRelationalAlgebra.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <optional>
#include <typeinfo>
#include <utility>

#include "engines/mdb/components/MdbCopyRecords.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/components/MdbDefinitions.h"
#include "engines/mdb/components/MdbQuery.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/query/MdbAOUnion.h"
#include "engines/mdb/query/MdbExprSubQuery.h"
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
#include "engines/mdb/storage/MdbRowWriter.h"
#include "engines/mdb/storage/MdbTempEngine.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "platform/rtl/SysUtils.h"

namespace mdbsql {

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
  // A column whose parameter now has another type or size needs a new table.
  const bool ReuseResult = RetypeParameterColumns() && CanReuseResultTable();
  if (!ReuseResult) {
    FResultWriter.reset();
    FResultTable.reset();
  }
  FCopied = 0;
  const bool PlanOnly = LSession != nullptr && LSession->PlanOnly;
  // Readying a run reads rows already (a join's copy, a set operation's sides).
  if (!PlanOnly) PrepareExecution();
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
    for (const auto& D : Source->IndexDefs()) Found = Found || SameText(D->Name(), FResultIndexName);
    if (!Found)
      throw EMdbException(EMdbIndexNotInTable, {FResultIndexName, T->TableName()});
    Source->SetIndexName(FResultIndexName);
  }
  if (PlanOnly) {
    // A result that stays live is the table's own cursor, set before its first row: readying it reads
    // no row, and it shows what the run shows (the table's kinds, keys and indexes).
    if (CanStayLive(RequestLive)) {
      PrepareExecution();
    } else {
      // The result's columns in a temporary table without a row: not the table INTO names, nor the
      // table's own cursor, which would read its rows through the plan's conditions.
      FResultTable.reset();
      const String Named = std::exchange(FResultTableName, String());
      try {
        CreateResultTable();
        FinishMaterialization();
      } catch (...) {
        FResultTableName = Named;
        throw;
      }
      FResultTableName = Named;
      return;
    }
  }
  if (CanStayLive(RequestLive)) {
    auto* T = static_cast<TMdbAOTable*>(this);
    TMdbWideStringList Names, Displays;
    for (std::int32_t p = 0; p < FResultFieldCount; ++p) {
      const TMdbFieldLink& L = FFieldLinks[static_cast<std::size_t>(FResultFieldsOrder[static_cast<std::size_t>(p)])];
      if (L.DisplayName.empty())
        throw EMdbException(EMdbEmptyFieldDisplayName,
                            {T->TableName(), L.FieldName, L.FieldNo});
      // The projection takes the table's own column, which a view or a derived table may show under
      // the name the table gives another.
      Names.Add(T->Cursor()->FieldDefs().GetDef(L.FieldNo)->Name(), false);
      Displays.Add(L.DisplayName, false);
    }
    FLiveSource = T->SourceTable();
    TMdbCursor* C = T->Cursor();
    C->ApplyProjection(&Names, &Displays);
    C->DisableRecordBitmap();
    C->InternalFirst();
    return;
  }
  if (!ReuseResult) {
    FResultTable.reset();
    CreateResultTable();
  }
  try {
    // The last run's rows go, and the table's state moves on once for them and the new rows.
    std::optional<TMdbRefill> Refill;
    if (ReuseResult) {
      TMdbCursor* C = FResultTable->Handle();
      Refill.emplace(C);
      // The query component reading the last result lent the cursor its row buffers and freed them.
      C->UseOwnRecordBuffer();
    }
    if (!CopyRecordsToSink()) CopyRecordsToResult();
    if (Refill) Refill->End();
    FinishMaterialization();
  } catch (...) {
    FDistinctValues.Clear();
    FDistinctRows.Clear();
    FResultWriter.reset();
    FDistinctIntegers.Clear();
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
  FDistinctValues.Clear();
  FDistinctRows.Clear();
  FDistinctIntegers.Clear();
}

bool TMdbAO::CanHandRowsOn() const {
  if (FTopRowCount >= 0 || FDistinctApplied || !FOrderColumns.empty() || !FResultIndexName.empty() ||
      !FResultTableName.empty() || FResultFieldsOrder.empty() ||
      FResultFieldCount != static_cast<std::int32_t>(FResultFieldsOrder.size()))
    return false;
  for (std::int32_t n : FResultFieldsOrder) {
    const TMdbFieldLink& L = FFieldLinks[static_cast<std::size_t>(n)];
    if (L.IsExpression || L.Source == nullptr || !L.OtherCopies.empty() || L.FollowsParameters) return false;
  }
  return true;
}

void TMdbAO::StartRows() {
  FIsRootAO = false;
  FLiveSource = nullptr;
  FResultTable.reset();
  FCopied = 0;
  PrepareExecution();
}

bool TMdbAO::CanReuseResultTable() const {
  // Only a plain temporary copy: a named result belongs to the user, and an ordered one is rebuilt by
  // its TOP copy or carries a projection of its sort columns.
  if (!FResultTable || FResultTable->Handle() == nullptr || !FResultTable->Active()) return false;
  if (!FResultTableName.empty() || !FOrderColumns.empty() || !FResultIndexName.empty()) return false;
  // Exact types, not casts: this runs at every execution of a kept statement, and a class derived from
  // either would only cost a fresh table.
  TMdbCursor* H = FResultTable->Handle();
  if (typeid(*H) != typeid(TMdbLocalCursor)) return false;
  auto* C = static_cast<TMdbLocalCursor*>(H);
  TMdbTableData* D = C->TableData();
  return !C->IsProjected() && D != nullptr && typeid(*D) == typeid(TMdbTemporaryTableData) && D->CursorList().size() == 1;
}

bool TMdbAO::RetypeParameterColumns() {
  bool Same = true;
  for (TMdbFieldLink& L : FFieldLinks) {
    if (!L.FollowsParameters || L.Expr == nullptr || L.Expr->Root() == nullptr) continue;
    const TMdbAdvancedFieldType Type = L.Expr->Root()->GetDataType();
    const std::int32_t Size = L.Expr->Root()->GetDataSize();
    if (Type == L.FieldType && Size == L.FieldSize) continue;
    L.FieldType = Type;
    L.FieldSize = Size;
    Same = false;
  }
  return Same;
}

namespace {
// Numbers every result table made in the process: a number never comes back, as an address may.
std::atomic<std::uint64_t> ResultTablesMade{0};
}  // namespace

void TMdbAO::CreateResultTable() {
  FResultTableNo = 0;
  auto T = std::make_unique<TMdbTable>(nullptr);
  const bool Named = !FResultTableName.empty();
  // An ordered result is sorted in a temporary table of its own, with its sort columns and index, and
  // copied into the named table afterwards: the named table holds just the selected columns.
  const bool CopyAfterwards = Named && !FOrderColumns.empty();
  if (!Named || CopyAfterwards) {
    T->SetInMemory(false);
    T->SetTemporary(true);
  } else {
    T->SetInMemory(FResultInMemory);
    if (!FResultDatabaseName.empty()) T->SetDatabaseName(FResultDatabaseName);
    T->SetTemporary(false);
    T->SetTableName(FResultTableName);
    // A query never replaces a table a user made.
    if (T->Exists()) throw EMdbException(EDDLCannotCreateTable, {FResultTableName});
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
  // A query never replaces a table, not even one another session makes at the same moment.
  if (Named && !CopyAfterwards) {
    if (!T->CreateNewTable()) throw EMdbException(EDDLCannotCreateTable, {FResultTableName});
  } else {
    T->CreateTable();
  }
  T->Open();
  T->Handle()->UseOwnRecordBuffer();
  FResultTable = std::move(T);
  FResultTableNo = ++ResultTablesMade;
}

bool IndexKeyFits(TMdbTable* T, const std::vector<String>& Names) {
  // As the index lays a key out: each column's whole memory form after a NULL flag byte.
  constexpr std::int32_t kMaxKeySize = (4096 - kBTreeNodeHeaderSize) / 2 - kBTreeLeafReferenceSize;
  std::int32_t Size = 0;
  for (const String& N : Names) {
    const TMdbAdvFieldDef* D = T->AdvFieldDefs().Find(N);
    if (D == nullptr) continue;
    if (!IsKeyableType(AdvancedToBaseFieldType(D->DataType))) return false;
    Size += GetBaseTypeDataSize(AdvancedToBaseFieldType(D->DataType), D->Size) + 1;
  }
  return Size <= kMaxKeySize;
}

TMdbAdvFieldDef* AddCopyColumn(TMdbTable* T, const TMdbFieldLink& L, const String& Name) {
  // Texts and bytes keep their size: a column of BYTES(4) made without one holds no byte of a value.
  const bool Sized = IsSizedAdvancedType(L.FieldType);
  const std::int32_t Size = Sized ? std::max(L.FieldSize, 1) : 0;
  TMdbAdvFieldDef* D = T->AdvFieldDefs().Add(Name, PlainType(L.FieldType), Size, false);
  if (IsBLOBAdvancedType(L.FieldType)) {
    D->BlobCompressionAlgorithm = UnmapCompressionAlgorithm(L.BLOBCompressionAlgorithm);
    D->BlobCompressionMode = L.BLOBCompressionMode;
    D->BlobBlockSize = L.BLOBBlockSize;
  }
  return D;
}

void WriteLinkedRow(TMdbAO* From, const std::vector<const TMdbFieldLink*>& Links, TMdbRowWriter& To,
                    TMdbVariant& Scratch) {
  To.Begin();
  for (std::size_t p = 0; p < Links.size(); ++p) {
    From->GetFieldValue(&Scratch, *Links[p]);
    To.Set(static_cast<std::int32_t>(p), &Scratch);
    Scratch.SetNull();
  }
  To.Post();
}

const std::vector<const TMdbFieldLink*>& TMdbAO::StartCopy() {
  FDistinctAlgorithm = FDistinctApplied ? adaByRecordHash : adaNone;
  if (FDistinctApplied) {
    FRowValues.clear();
    for (std::int32_t p = 0; p < FResultFieldCount; ++p) FRowValues.emplace_back();
    FDistinctIntegers.Clear();
    FDistinctByBits = FResultFieldCount == 1;
    FDistinctIgnoresCase = FCaseInsensitive && MayCompareText();
  }
  // Laid over the last run's links: a kept statement's run neither grows nor checks room per link.
  FCopyLinks.resize(FResultFieldsOrder.size());
  for (std::size_t p = 0; p < FCopyLinks.size(); ++p)
    FCopyLinks[p] = &FFieldLinks[static_cast<std::size_t>(FResultFieldsOrder[p])];
  return FCopyLinks;
}

bool TMdbAO::MayCompareText() const {
  for (std::int32_t p = 0; p < FResultFieldCount; ++p)
    if (MayHoldText(FFieldLinks[static_cast<std::size_t>(FResultFieldsOrder[static_cast<std::size_t>(p)])].FieldType))
      return true;
  return false;
}

// Flattened: the per-row test keeps its value comparisons inline (out of line they cost Distinct
// about 1% more instructions).
[[gnu::flatten]] bool TMdbAO::IsRecordDistinct() {
  bool Read = false;
  if (FDistinctByBits) {
    // A NULL is never an integer's duplicate: it takes the hash search beside the bits. Any other
    // value that is not an integer may equal one (2.0 and 2), so the bits move to the hash first.
    GetFieldValue(&FRowValues[0], FFieldLinks[static_cast<std::size_t>(FResultFieldsOrder[0])]);
    Read = true;
    Int64 N = 0;
    if (IntegerValue(FRowValues[0], N)) {
      const TMdbIntegerBitSet::TTake Take = FDistinctIntegers.Take(N);
      if (Take != TMdbIntegerBitSet::tkUnfit) return Take == TMdbIntegerBitSet::tkAdded;
      DistinctBitsToHash();
    } else if (!FRowValues[0].IsNull()) {
      DistinctBitsToHash();
    }
  }
  std::uint64_t H = 0;
  if (FDistinctIgnoresCase ? IsRowKept<true>(H, Read) : IsRowKept<false>(H, Read)) return false;
  const std::size_t Row = FDistinctValues.Count();
  for (std::int32_t p = 0; p < FResultFieldCount; ++p) FDistinctValues.Append(FRowValues[static_cast<std::size_t>(p)]);
  FDistinctRows.Add(H, Row);
  return true;
}

// Both rules inline in IsRecordDistinct, which runs once per row: out of line, the call and the
// values read again from memory cost as much as the case test the choice saves.
template <bool IgnoreCase>
[[gnu::always_inline]] inline bool TMdbAO::IsRowKept(std::uint64_t& Hash, bool Read) {
  std::uint64_t H = 0;
  for (std::int32_t p = 0; p < FResultFieldCount; ++p) {
    TMdbVariant& V = FRowValues[static_cast<std::size_t>(p)];
    if (!Read) GetFieldValue(&V, FFieldLinks[static_cast<std::size_t>(FResultFieldsOrder[static_cast<std::size_t>(p)])]);
    H = MixRowHash(H, IdentityHash<IgnoreCase>(V));
  }
  Hash = H;
  const auto Same = [&](std::size_t Row) {
    for (std::int32_t p = 0; p < FResultFieldCount; ++p)
      if (!FDistinctValues.Same<IgnoreCase>(Row + static_cast<std::size_t>(p), FRowValues[static_cast<std::size_t>(p)]))
        return false;
    return true;
  };
  return FDistinctRows.Find(H, Same) != TMdbRowIndex::npos;
}

[[gnu::noinline]] void TMdbAO::DistinctBitsToHash() {
  // Numbers: their identity has no case, and a row of one column hashes as its value.
  TMdbVariant V;
  FDistinctIntegers.ForEach([&](Int64 N) {
    V.SetAsInt64(N);
    const std::size_t Row = FDistinctValues.Count();
    FDistinctValues.Append(V);
    FDistinctRows.Add(MixRowHash(0, ValueHash(V)), Row);
  });
  FDistinctIntegers.Clear();
  FDistinctByBits = false;
}

void TMdbAO::SetRowValues(const std::vector<const TMdbFieldLink*>& Links, TMdbRowWriter& Writer) {
  // The duplicate test has read the result columns already: each is read (and an expression
  // evaluated) once per row, so the row written is the row tested.
  const std::size_t Tested = FDistinctApplied ? static_cast<std::size_t>(FResultFieldCount) : 0;
  for (std::size_t p = 0; p < Links.size(); ++p) {
    if (p < Tested) {
      Writer.Set(static_cast<std::int32_t>(p), &FRowValues[p]);
      continue;
    }
    GetFieldValue(&FFieldValue, *Links[p]);
    Writer.Set(static_cast<std::int32_t>(p), &FFieldValue);
    FFieldValue.SetNull();
  }
}

bool TMdbAO::ReadsOnlyTablesOtherThan(const TMdbTableData* Data) {
  std::vector<TMdbAOTable*> Leaves;
  CollectLeaves(Leaves);
  for (TMdbAOTable* L : Leaves) {
    if (L->FSubQuery || L->FSystemTable || dynamic_cast<TMdbAOMaterializedJoin*>(L) != nullptr) return false;
    TMdbTable* T = L->SourceTable();
    auto* C = T != nullptr ? dynamic_cast<TMdbLocalCursor*>(T->Handle()) : nullptr;
    if (C == nullptr || C->IsView() || C->TableData() == nullptr || C->TableData() == Data) return false;
  }
  return true;
}

bool TMdbAO::ReadsColumnsFromLeaves() const {
  return !FDistinctApplied && dynamic_cast<const TMdbAOUnion*>(this) == nullptr;
}

const TMdbCursor* TMdbAO::DirectSource(const TMdbFieldLink& L) const {
  if (L.IsExpression || L.Source == nullptr || !L.OtherCopies.empty()) return nullptr;
  return L.Source->Cursor();
}

std::size_t TMdbAO::PlanDirectColumns(const std::vector<const TMdbFieldLink*>& Links, TMdbRowWriter& Writer,
                                      std::vector<bool>& Direct, const std::vector<bool>& Skip) {
  Direct.assign(Links.size(), false);
  std::size_t Count = 0;
  if (!ReadsColumnsFromLeaves()) return 0;
  for (std::size_t p = 0; p < Links.size(); ++p) {
    const TMdbCursor* From = DirectSource(*Links[p]);
    if (From == nullptr) continue;
    Direct[p] = (p < Skip.size() && Skip[p]) || Writer.AddColumnCopy(static_cast<std::int32_t>(p), *From, Links[p]->FieldNo);
    Count += Direct[p] ? 1 : 0;
  }
  return Count;
}

void TMdbAO::WriteRowValues(const std::vector<const TMdbFieldLink*>& Links, TMdbRowWriter& Writer,
                            const std::vector<bool>& Direct, std::size_t DirectCount) {
  if (DirectCount == 0) return SetRowValues(Links, Writer);
  Writer.CopyColumns();
  // Every column copied: no value is read.
  if (DirectCount == Links.size()) return;
  for (std::size_t p = 0; p < Links.size(); ++p) {
    if (Direct[p]) continue;
    GetFieldValue(&FFieldValue, *Links[p]);
    Writer.Set(static_cast<std::int32_t>(p), &FFieldValue);
    FFieldValue.SetNull();
  }
}

bool TMdbAO::CopyRecordsToSink() {
  if (FResultSink == nullptr || !*FResultSink) return false;
  if (!FResultTableName.empty() || !FOrderColumns.empty() || FTopRowCount >= 0 || !FResultIndexName.empty() ||
      FSortBeforeWrite || FResultFieldCount != static_cast<std::int32_t>(FResultFieldsOrder.size()))
    return false;
  TMdbCursor* RC = FResultTable->Handle();
  const std::vector<const TMdbFieldLink*>& Links = StartCopy();
  std::optional<TMdbRowWriter> Writer;
  bool Started = false;
  std::vector<bool> Direct;
  // The columns the sink reads from their leaves' records itself.
  std::vector<bool> Taken(Links.size(), false);
  std::size_t DirectCount = 0;
  // Every column is read from its leaf: the row is neither cleared nor filled.
  bool AllTaken = false;
  TMdbRowProducer Produce;
  Produce.Origin = [&](std::int32_t Column, std::int32_t& FromNo) -> const TMdbCursor* {
    if (Column < 0 || static_cast<std::size_t>(Column) >= Links.size() || Column >= RC->FieldDefs().Count())
      return nullptr;
    const TMdbFieldLink& L = *Links[static_cast<std::size_t>(Column)];
    const TMdbCursor* From = ReadsColumnsFromLeaves() ? DirectSource(L) : nullptr;
    // Only where the row would hold the record's own bytes.
    if (From == nullptr || L.FieldNo < 0 || L.FieldNo >= From->FieldDefs().Count() ||
        !CanCopyRecordField(*From->FieldDefs().GetDef(L.FieldNo), *RC->FieldDefs().GetDef(Column)))
      return nullptr;
    FromNo = L.FieldNo;
    return From;
  };
  Produce.Take = [&](std::int32_t Column) {
    if (Column >= 0 && static_cast<std::size_t>(Column) < Taken.size()) Taken[static_cast<std::size_t>(Column)] = true;
  };
  Produce.Next = [&](Byte* Row) {
    if (!Writer || Writer->Row() != Row) {
      Writer.emplace(*RC, Row);
      DirectCount = PlanDirectColumns(Links, *Writer, Direct, Taken);
      AllTaken = !Taken.empty() && std::all_of(Taken.begin(), Taken.end(), [](bool t) { return t; });
    }
    for (bool Have = std::exchange(Started, true) ? Next() : First(); Have; Have = Next()) {
      if (!MatchesFilter()) continue;
      if (FDistinctApplied && !IsRecordDistinct()) continue;
      ++FCopied;
      if (AllTaken) return true;
      Writer->Begin();
      WriteRowValues(Links, *Writer, Direct, DirectCount);
      return true;
    }
    return false;
  };
  return (*FResultSink)(*this, FResultTable.get(), Produce);
}

TMdbRowWriter& TMdbAO::ResultWriter(const std::vector<const TMdbFieldLink*>& Links, TMdbCursor& RC) {
  bool Holds = FResultWriter && FResultWriterTable == FResultTable.get() && &FResultWriter->Cursor() == &RC &&
               FResultWriter->Row() == RC.CurrentRecordBuffer() && FDirectFrom.size() == Links.size() &&
               FDirectPlannedDistinct == FDistinctApplied;
  for (std::size_t p = 0; Holds && p < Links.size(); ++p)
    Holds = FDirectFrom[p].first == nullptr ||
            (DirectSource(*Links[p]) == FDirectFrom[p].first && Links[p]->FieldNo == FDirectFrom[p].second);
  if (Holds && FResultWriter->CopiesHold()) return *FResultWriter;
  FResultWriter.reset();
  auto Writer = std::make_unique<TMdbRowWriter>(RC);
  FDirectCount = PlanDirectColumns(Links, *Writer, FDirectColumn, {});
  FDirectPlannedDistinct = FDistinctApplied;
  FDirectFrom.assign(Links.size(), {nullptr, -1});
  for (std::size_t p = 0; p < Links.size(); ++p)
    if (FDirectColumn[p]) FDirectFrom[p] = {DirectSource(*Links[p]), Links[p]->FieldNo};
  FResultWriter = std::move(Writer);
  FResultWriterTable = FResultTable.get();
  return *FResultWriter;
}

void TMdbAO::CopyRowsAsTheyCome(const std::vector<const TMdbFieldLink*>& Links, TMdbRowWriter& Writer) {
  const bool Top = FTopRowCount >= 0;
  Int64 Seen = 0;
  for (bool Row = First(); Row; Row = Next()) {
    if (Top && FCopied >= FTopRowCount) break;
    if (!MatchesFilter()) continue;
    if (FDistinctApplied && !IsRecordDistinct()) continue;
    if (Top && FFirstRowNo > 1 && ++Seen < FFirstRowNo) continue;
    Writer.Begin();
    WriteRowValues(Links, Writer, FDirectColumn, FDirectCount);
    Writer.Post();
    ++FCopied;
  }
}

void TMdbAO::CopyRecordsToResult() {
  TMdbCursor* RC = FResultTable->Handle();
  const std::vector<const TMdbFieldLink*>& Links = StartCopy();
  // An ordered result gets its index once it is whole: one sort instead of a tree insert per row. Only
  // an ordered result's table has an index.
  std::optional<TMdbBulkFill> Fill;
  if (!FOrderColumns.empty()) Fill.emplace(RC);
  // Neither ranked for TOP nor sorted first, the rows are written as they come: a column copied
  // straight from its leaf's record costs less than its value read and set even for a single row (a
  // lookup by key), and the plan serves every run of a kept statement.
  if (!(FTopRowCount >= 0 && !FOrderColumns.empty()) && !FSortBeforeWrite)
    CopyRowsAsTheyCome(Links, ResultWriter(Links, *RC));
  else
    CopyRankedOrSortedRows(Links, RC);
  if (Fill) Fill->Finish();
}

void TMdbAO::CopyRankedOrSortedRows(const std::vector<const TMdbFieldLink*>& Links, TMdbCursor* RC) {
  // TOP without ORDER BY (here only beside a sort done first) counts the rows as they come.
  const bool TopInside = FTopRowCount >= 0 && FOrderColumns.empty();
  TMdbRowWriter Writer(*RC);
  Int64 Seen = 0;
  FSortValues.clear();
  // TOP with ORDER BY: a row is written only while it ranks among the rows TOP keeps, judged on its
  // sort columns alone; ApplyTopByCopy then takes the first ones through the index. Keys too wide for
  // an index are sorted in memory instead, every row kept.
  std::optional<TMdbTopFill> Best;
  // Read only with Best.
  std::vector<bool>& SortColumn = FSortColumn;
  // When every sort column is a plain column of one source table, most rows are turned away from
  // that table's record before anything is read out of it.
  const TMdbAOTable* JudgedSource = nullptr;
  if (FTopRowCount >= 0 && !FOrderColumns.empty() && !FSortBeforeWrite) {
    Best.emplace(RC, FFirstRowNo - 1 + FTopRowCount);
    SortColumn.assign(Links.size(), false);
    for (const TOrderColumn& O : FOrderColumns) SortColumn[static_cast<std::size_t>(O.Position)] = true;
    JudgedSource = SortColumnsSource(Links, SortColumn);
    if (JudgedSource != nullptr) {
      std::vector<std::int32_t> Fields(Links.size(), -1);
      for (std::size_t p = 0; p < Links.size(); ++p)
        if (SortColumn[p]) Fields[p] = Links[p]->FieldNo;
      if (RC->FieldDefs().Count() != static_cast<std::int32_t>(Links.size()) ||
          !Best->JudgeFrom(JudgedSource->Cursor()->FieldDefs(), Fields))
        JudgedSource = nullptr;
    }
  }
  // A column the duplicate test read already is not read (or evaluated) again.
  const std::size_t Tested = FDistinctApplied ? static_cast<std::size_t>(FResultFieldCount) : 0;
  const auto ColumnValue = [&](std::size_t p) -> TMdbVariant* {
    if (p < Tested) return &FRowValues[p];
    GetFieldValue(&FFieldValue, *Links[p]);
    return &FFieldValue;
  };
  const auto WriteColumn = [&](std::size_t p) {
    Writer.Set(static_cast<std::int32_t>(p), ColumnValue(p));
    FFieldValue.SetNull();
  };
  for (bool Row = First(); Row; Row = Next()) {
    if (TopInside && FCopied >= FTopRowCount) break;
    if (!MatchesFilter()) continue;
    if (FDistinctApplied && !IsRecordDistinct()) continue;
    if (TopInside && FFirstRowNo > 1 && ++Seen < FFirstRowNo) continue;
    if (FSortBeforeWrite) {
      for (std::size_t p = 0; p < Links.size(); ++p) {
        TMdbVariant& V = FSortValues.emplace_back();
        V.Assign(ColumnValue(p), true, false);
        FFieldValue.SetNull();
        // Compared as the column holds it.
        const TMdbFieldDef* F = RC->FieldDefs().GetDef(static_cast<std::int32_t>(p));
        if (!V.IsNull() && !F->IsBlob() && V.DataType() != F->FBaseFieldType) V.Cast(F->FBaseFieldType);
      }
      ++FCopied;
      continue;
    }
    if (JudgedSource != nullptr && Best->Rejects(JudgedSource->Cursor()->CurrentRecordBuffer())) continue;
    Writer.Begin();
    for (std::size_t p = 0; p < Links.size(); ++p)
      if (SortColumn[p]) WriteColumn(p);
    if (!Best->Admit(Writer.Row())) continue;
    for (std::size_t p = 0; p < Links.size(); ++p)
      if (!SortColumn[p]) WriteColumn(p);
    Writer.Post();
    ++FCopied;
  }
  Best.reset();
  if (FSortBeforeWrite) WriteSortedRows(Links);
}

const TMdbAOTable* TMdbAO::SortColumnsSource(const std::vector<const TMdbFieldLink*>& Links,
                                              const std::vector<bool>& SortColumn) const {
  const TMdbAOTable* Source = nullptr;
  for (std::size_t p = 0; p < Links.size(); ++p) {
    if (!SortColumn[p]) continue;
    const TMdbFieldLink& L = *Links[p];
    if (L.IsExpression || L.Source == nullptr || !L.OtherCopies.empty() || L.FieldNo < 0) return nullptr;
    if (Source != nullptr && Source != L.Source) return nullptr;
    Source = L.Source;
  }
  return Source != nullptr && Source->Cursor() != nullptr ? Source : nullptr;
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
  TMdbRowWriter Writer(*FResultTable->Handle());
  for (std::size_t r : Rows) {
    Writer.Begin();
    for (std::size_t p = 0; p < Width; ++p)
      Writer.Set(static_cast<std::int32_t>(p), &FSortValues[r * Width + p]);
    Writer.Post();
  }
  FSortValues.clear();
}

void TMdbAO::FinishMaterialization() {
  if (!FOrderColumns.empty() && !FSortBeforeWrite) {
    // The ORDER BY index is the only index of a result table.
    const std::int32_t Count = FResultTable->IndexDefs().Count();
    if (Count != 1) throw EMdbException(EMdbInvalidIndexCount, {Count});
    FResultTable->SetIndexName(FResultTable->IndexDefs()[0]->Name());
  }
  if (!FOrderColumns.empty() && (FTopRowCount >= 0 || !FResultTableName.empty())) {
    ApplyTopByCopy();
  } else if (FResultFieldCount < static_cast<std::int32_t>(FResultFieldsOrder.size())) {
    // The extra ORDER BY columns were copied for the index only. The dataset is projected, not just
    // its cursor: INSERT ... SELECT copies the result through the dataset's fields.
    TMdbWideStringList Names;
    for (std::int32_t p = 0; p < FResultFieldCount; ++p) Names.Add(FResultColumnNames[static_cast<std::size_t>(p)], false);
    FResultTable->ApplyProjection(&Names, &Names);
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
    if (T->Exists()) throw EMdbException(EDDLCannotCreateTable, {FResultTableName});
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
  if (FResultTableName.empty()) T->CreateTable();
  else if (!T->CreateNewTable()) throw EMdbException(EDDLCannotCreateTable, {FResultTableName});
  T->Open();
  TMdbCursor* To = T->Handle();
  To->UseOwnRecordBuffer();
  TMdbRowWriter Writer(*To);
  TMdbCursor* From = FResultTable->Handle();
  From->UseOwnRecordBuffer();
  From->DisableRecordBitmap();
  From->InternalFirst();
  Int64 r = 0, Copied = 0;
  while (From->StepRecord(grmNext)) {
    if (FTopRowCount >= 0 && Copied >= FTopRowCount) break;
    if (++r < FFirstRowNo) continue;
    Writer.Begin();
    for (std::int32_t p = 0; p < FResultFieldCount; ++p) {
      From->GetFieldValue(&FFieldValue, p, true, false);
      Writer.Set(p, &FFieldValue);
      FFieldValue.SetNull();
    }
    Writer.Post();
    ++Copied;
  }
  FCopied = Copied;
  FResultTable = std::move(T);
  FResultTableNo = ++ResultTablesMade;
}

}  // namespace mdbsql
