// The join operators: TMdbAOJoin over two operators, and TMdbAOMaterializedJoin, a join read as a
// leaf through a temporary copy of its rows.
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

std::atomic<std::int32_t> GNextUsingGroup{0};

}  // namespace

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
  for (const TMdbFieldLink* L : Join.VisibleLinks()) AddCopyColumn(T.get(), *L, NumberedName(u'C', ++n));
  for (const TMdbFieldLink& M : MergedUsingLinks(Join)) AddCopyColumn(T.get(), M, NumberedName(u'M', ++n));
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
  TMdbRefill Refill(C);
  std::vector<const TMdbFieldLink*> Links = FJoin->VisibleLinks();
  for (const TMdbFieldLink& M : FMergedLinks) Links.push_back(&M);
  TMdbRowWriter Writer(*C);
  for (bool Row = FJoin->First(); Row; Row = FJoin->Next())
    if (FJoin->MatchesFilter()) WriteLinkedRow(FJoin.get(), Links, Writer, FFieldValue);
  Refill.End();
  C->DisableRecordBitmap();
  C->InternalFirst();
}

void TMdbAOMaterializedJoin::CollectParamNodes(std::vector<TMdbExprNode*>& Nodes) {
  TMdbAOTable::CollectParamNodes(Nodes);
  FJoin->CollectParamNodes(Nodes);
}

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
        const TMdbRecordID& Id = FProbe->Cursor()->CurrentRecordID();
        FScannedRecords.insert((static_cast<std::uint64_t>(static_cast<std::uint32_t>(Id.PageNo)) << 16) | Id.PageItemNo);
      }
      return true;
    }
  }
  return false;
}

bool TMdbAOJoin::NextRest(bool FirstRow) {
  for (bool Row = FirstRow ? FProbe->FirstUnfiltered() : FProbe->NextUnfiltered(); Row; Row = FProbe->NextUnfiltered()) {
    const TMdbRecordID& Id = FProbe->Cursor()->CurrentRecordID();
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
