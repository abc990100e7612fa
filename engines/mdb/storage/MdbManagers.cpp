#include "engines/mdb/storage/MdbManagers.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbBTreeIndex.h"
#include "engines/mdb/storage/MdbConstraints.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbDatabaseData.h"
#include "engines/mdb/storage/MdbPageManager.h"
#include "engines/mdb/storage/MdbRecordManager.h"
#include "engines/mdb/storage/MdbSession.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "engines/mdb/storage/MdbTableData.h"

namespace {


TMdbIndexFactory& IndexFactory() {
  static TMdbIndexFactory F;
  return F;
}

// A random number 0..65534 for generated names.
std::int32_t RandomSuffix() {
  thread_local std::minstd_rand Rng(std::random_device{}());
  return static_cast<std::int32_t>(Rng() % 65535);
}

}  // namespace

void SetMdbIndexFactory(TMdbIndexFactory Factory) { IndexFactory() = std::move(Factory); }

// ---- sequence manager ------------------------------------------------------------------------------------

TMdbSequenceDef* TMdbBaseSequenceManager::GetSequenceDef(std::int32_t SequenceID) const {
  TMdbSequenceDef* D = FSequenceDefs.GetDefByObjectId(SequenceID);
  if (D == nullptr) throw EMdbException(EMdbSequenceNotFound30013, {SequenceID});
  return D;
}

Int64 TMdbBaseSequenceManager::GetNextVal(TMdbBaseSession* Session, std::int32_t SequenceID) {
  TMdbSequenceDef* D = FSequenceDefs.GetDefByObjectId(SequenceID);
  if (D == nullptr) throw EMdbException(EMdbSequenceNotFound30010, {SequenceID});
  const Int64 Value = D->GetNextVal();
  Session->SetSequenceValue(D->Name(), Value);
  return Value;
}

Int64 TMdbBaseSequenceManager::GetNextAutoIncVal(TMdbBaseSession* Session, std::int32_t SequenceID,
                                                 TMdbBaseFieldType Type) {
  TMdbSequenceDef* D = FSequenceDefs.GetDefByObjectId(SequenceID);
  if (D == nullptr) throw EMdbException(EMdbSequenceNotFound30010, {SequenceID});
  Int64 Lo, Hi;
  IntegerBaseTypeRange(Type, Lo, Hi);
  const Int64 Value = D->GetNextValWithin(Lo, Hi);
  Session->SetSequenceValue(D->Name(), Value);
  return Value;
}

void TMdbBaseSequenceManager::GetNextVal(TMdbBaseSession* Session, std::int32_t SequenceID, Int64 Value) {
  TMdbSequenceDef* D = FSequenceDefs.GetDefByObjectId(SequenceID);
  if (D == nullptr) throw EMdbException(EMdbSequenceNotFound12296, {SequenceID});
  D->Follow(Value);
  Session->SetSequenceValue(D->Name(), Value);
}

Int64 TMdbBaseSequenceManager::GetLastVal(TMdbBaseSession* Session, std::int32_t SequenceID) const {
  TMdbSequenceDef* D = FSequenceDefs.GetDefByObjectId(SequenceID);
  if (D == nullptr) throw EMdbException(EMdbSequenceNotFound30011, {SequenceID});
  const auto* V = dynamic_cast<const TMdbSessionNamedObjectSequenceValue*>(Session->GetNamedObject(D->Name()));
  if (V == nullptr) throw EMdbException(EMdbNoSequenceLastValue, {D->Name()});
  return V->Value;
}

String TMdbBaseSequenceManager::SequenceNameBase(bool isAutoinc, const String& ColumnName, const String& TableName) {
  return String(u"$") + (isAutoinc ? u"S_Autoinc" : u"S_Linked") + u"$" + TableName + u"$" + ColumnName;
}

String TMdbBaseSequenceManager::GenerateSequenceName(bool isAutoinc, const String& ColumnName,
                                                     const String& TableName) const {
  const String Base = SequenceNameBase(isAutoinc, ColumnName, TableName);
  String Name = Base;
  while (FSequenceDefs.GetDefNumberByName(Name) >= 0) Name = Base + Format(u"%d", {RandomSuffix()});
  return Name;
}

void TMdbBaseSequenceManager::RenameTableSequences(const TMdbFieldDefs& Fields, const String& OldTableName,
                                                   const String& NewTableName) {
  for (std::int32_t i = 0; i < Fields.Count(); ++i) {
    const TMdbFieldDef& F = *Fields.GetDef(i);
    if (!F.IsAutoInc()) continue;
    TMdbSequenceDef* D = FSequenceDefs.GetDefByObjectId(F.FSequenceDefObjectId);
    // A sequence named otherwise (a stream from another engine version) keeps its name.
    if (D == nullptr || !D->Name().starts_with(SequenceNameBase(true, F.Name(), OldTableName))) continue;
    D->SetName(GenerateSequenceName(true, F.Name(), NewTableName));
  }
}

// ---- field manager ---------------------------------------------------------------------------------------

void TMdbBaseFieldManager::LoadFromStream(TStream* Stream) {
  FFieldDefs.EngineVersion = EngineVersion;
  FFieldDefs.LoadFromStream(Stream);
}

void TMdbBaseFieldManager::SaveToStream(TStream* Stream) {
  FFieldDefs.EngineVersion = EngineVersion;
  FFieldDefs.SaveToStream(Stream);
}

void TMdbBaseFieldManager::ApplyAutoIncValuesToRecordBuffer(TMdbBaseSession* Session, Byte* RecordBuffer,
                                                            bool KeepValues) {
  if (!FFieldDefs.AutoIncFieldsExists) return;
  for (std::int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TMdbFieldDef& F = *FFieldDefs.GetDef(i);
    if (!F.IsAutoInc()) continue;
    if (KeepValues) {
      // A row carried over keeps what it holds, NULL too, and the counter follows its value as it
      // follows an INSERT's own; the session's last value stays the one it drew or gave itself.
      if (!IsRecordFieldNull(RecordBuffer, i))
        FSequenceManager->GetSequenceDef(F.FSequenceDefObjectId)->Follow(ReadRecordInteger(F, RecordBuffer));
    } else if (IsRecordFieldNull(RecordBuffer, i)) {
      // The next value lies within the column's range.
      LayRecordInteger(F, i, FSequenceManager->GetNextAutoIncVal(Session, F.FSequenceDefObjectId, F.FBaseFieldType),
                       RecordBuffer);
    } else {
      // The stored value as the column reads it: an explicit -1 in a signed column leaves the counter
      // where it is, rather than telling it 255 and making the next value overflow.
      FSequenceManager->GetNextVal(Session, F.FSequenceDefObjectId, ReadRecordInteger(F, RecordBuffer));
    }
  }
}

// ---- abstract index --------------------------------------------------------------------------------------

TMdbIndex::TMdbIndex(TMdbBaseIndexManager* aIndexManager)
    : LIndexManager(aIndexManager), LTableData(aIndexManager ? aIndexManager->TableData() : nullptr) {
  if (aIndexManager == nullptr) throw EMdbException(EMdbNilPointer11881);
  if (LTableData == nullptr) throw EMdbException(EMdbNilPointer11882);
}

void TMdbIndex::NotOverridden(const char16_t* Method) const {
  throw EMdbException(EMdbNotOverridden, {String(Method), ClassName()});
}

void TMdbIndex::ClearIndexCache(std::int32_t) {}
void TMdbIndex::CreateIndex(TMdbCursor*, TMdbIndexDef* aIndexDef) { FIndexDef.Assign(aIndexDef); }
void TMdbIndex::CreateIndex(std::int32_t, std::int32_t, TMdbIndexDef* aIndexDef) { FIndexDef.Assign(aIndexDef); }
void TMdbIndex::DropIndex(std::int32_t, bool) { NotOverridden(u"DropIndex"); }
void TMdbIndex::BuildKeys(std::int32_t) { NotOverridden(u"BuildKeys"); }
void TMdbIndex::OpenIndex(const TMdbIndexDef* aIndexDef) { FIndexDef.Assign(aIndexDef); }
void TMdbIndex::GetRecordBuffer(std::int32_t, TMdbNavigationInfo&, TMdbIndexPlace*) { NotOverridden(u"GetRecordBuffer"); }
void* TMdbIndex::CreateIndexPosition() { NotOverridden(u"CreateIndexPosition"); }
void TMdbIndex::FreeIndexPosition(void*&) { NotOverridden(u"FreeIndexPosition"); }
bool TMdbIndex::GetIndexPosition(std::int32_t, const TMdbRecordID&, const Byte*, void*) {
  NotOverridden(u"GetIndexPosition");
}
std::int32_t TMdbIndex::CompareRecordPositionsInIndex(const void*, const void*) {
  NotOverridden(u"CompareRecordPositionsInIndex");
}
Int64 TMdbIndex::GetRecNoByRecordID(std::int32_t, const TMdbRecordID&, const Byte*, TMdbRecordBitmap*) {
  NotOverridden(u"GetRecNoByRecordID");
}
TMdbRecordID TMdbIndex::GetRecordIDByRecNo(std::int32_t, Int64, TMdbRecordBitmap*) {
  NotOverridden(u"GetRecordIDByRecNo");
}
void* TMdbIndex::CreateSearchInfo() { NotOverridden(u"CreateSearchInfo"); }
void TMdbIndex::FreeSearchInfo(void*) { NotOverridden(u"FreeSearchInfo"); }
bool TMdbIndex::FindRecord(std::int32_t, bool, bool, TMdbScanSearchCondition*, TMdbScanSearchCondition*, Byte*,
                           TMdbRecordID&, void*) {
  NotOverridden(u"FindRecord");
}
std::int32_t TMdbIndex::CompareRecordBuffersByIndex(const Byte*, const Byte*, std::int32_t) {
  NotOverridden(u"CompareRecordBuffersByIndex");
}
std::int32_t TMdbIndex::CompareConditions(const TMdbScanSearchCondition*, const TMdbScanSearchCondition*) {
  NotOverridden(u"CompareConditions");
}
Int64 TMdbIndex::GetApproxRangeRecordCount(std::int32_t, Int64, const TMdbScanSearchCondition*,
                                           const TMdbScanSearchCondition*) {
  NotOverridden(u"GetApproxRangeRecordCount");
}
bool TMdbIndex::CanInsertRecord(std::int32_t, const Byte*) { NotOverridden(u"CanInsertRecord"); }
bool TMdbIndex::CanUpdateRecord(std::int32_t, const Byte*, const Byte*) { NotOverridden(u"CanUpdateRecord"); }
void TMdbIndex::InsertRecord(TMdbCursor*) { NotOverridden(u"InsertRecord"); }
void TMdbIndex::DeleteRecord(TMdbCursor*) { NotOverridden(u"DeleteRecord"); }
void TMdbIndex::UpdateRecord(TMdbCursor*) { NotOverridden(u"UpdateRecord"); }
bool TMdbIndex::DeleteRecords(std::int32_t, const Byte*, std::size_t, const TMdbRecordID*, std::size_t) { return false; }

// ---- index manager ---------------------------------------------------------------------------------------

namespace {

// The last open indexes this thread found, by id: a walk looks its index up on every step, and the
// list's lock is the one shared write of the step (each reader of the table would take it in turn).
struct TFoundOpenIndex {
  std::uint64_t Epoch = 0;
  std::int32_t IndexID = 0;
  TMdbIndex* Index = nullptr;
};
constexpr std::size_t kFoundOpenIndexes = 4;
thread_local TFoundOpenIndex tFoundOpenIndexes[kFoundOpenIndexes];

}  // namespace

TMdbBaseIndexManager::TMdbBaseIndexManager(TMdbTableData* aTableData)
    : LTableData(aTableData), FIndexDefsStamp(NewProcessStamp()), FOpenIndexEpoch(NewProcessStamp()) {}

void TMdbBaseIndexManager::IndexDefsChanged() {
  FIndexDefsStamp.store(NewProcessStamp(), std::memory_order_release);
}

void TMdbBaseIndexManager::CreateIndexDefs(const TMdbIndexDefs& aIndexDefs) {
  std::lock_guard<std::mutex> G(FIndexDefsLock);
  FIndexDefs.Assign(aIndexDefs);
  IndexDefsChanged();
}

TMdbBaseIndexManager::~TMdbBaseIndexManager() {
  FOpenIndexEpoch.store(NewProcessStamp(), std::memory_order_release);
  // Always the first until none is left, as the open indexes were opened.
  while (!FOpenIndexList.empty()) FOpenIndexList.erase(FOpenIndexList.begin());
}

std::unique_ptr<TMdbIndex> TMdbBaseIndexManager::NewIndex() {
  if (!IndexFactory()) throw EMdbException(EMdbNoIndexClass);
  return IndexFactory()(this);
}

void TMdbBaseIndexManager::LoadFromStream(TStream* Stream) {
  {
    std::lock_guard<std::mutex> G(FIndexDefsLock);
    FIndexDefs.LoadFromStream(Stream);
    IndexDefsChanged();
  }
  TMdbPageManager* P = LTableData->GetPageManager();
  if (P != nullptr) P->LoadFromStream(Stream);
  std::vector<std::int32_t> Dropped;
  {
    std::lock_guard<std::mutex> G(FIndexDefsLock);
    Dropped = DropUnkeyableLoadedIndexes(LTableData->FieldDefs(), P, FIndexDefs);
    if (!Dropped.empty()) IndexDefsChanged();
  }
  // A primary key or unique constraint held by such an index goes with it.
  if (TMdbBaseConstraintManager* C = LTableData->ConstraintManager())
    for (std::int32_t Id : Dropped) C->DeleteConstraintForIndexID(Id);
  // Pages from a stream are checked once here, so that no index walks a broken tree.
  if (P != nullptr) CheckLoadedIndexPages(LTableData, P, FIndexDefs);
}

void TMdbBaseIndexManager::SaveToStream(TStream* Stream) {
  FIndexDefs.SaveToStream(Stream);
  if (TMdbPageManager* P = LTableData->GetPageManager()) P->SaveToStream(Stream);
}

TMdbIndex* TMdbBaseIndexManager::FindOpenIndex(std::int32_t IndexID) const {
  TFoundOpenIndex& Found = tFoundOpenIndexes[static_cast<std::uint32_t>(IndexID) % kFoundOpenIndexes];
  // An index found since the last close is still open, where it was: the entry needs no lock.
  if (Found.IndexID == IndexID && Found.Epoch == FOpenIndexEpoch.load(std::memory_order_acquire)) return Found.Index;
  std::lock_guard<std::mutex> G(FOpenIndexLock);
  for (const auto& I : FOpenIndexList)
    if (I->IndexDef().ObjectID() == IndexID) {
      Found = {FOpenIndexEpoch.load(std::memory_order_relaxed), IndexID, I.get()};
      return I.get();
    }
  return nullptr;
}

std::int32_t TMdbBaseIndexManager::OpenIndexCount() const {
  std::lock_guard<std::mutex> G(FOpenIndexLock);
  return static_cast<std::int32_t>(FOpenIndexList.size());
}

TMdbIndex* TMdbBaseIndexManager::OpenIndex(std::int32_t IndexID) {
  if (TMdbIndex* I = FindOpenIndex(IndexID)) return I;
  const TMdbIndexDef* D = FIndexDefs.GetDefByObjectId(IndexID);
  if (D == nullptr) throw EMdbException(EMdbIndexNotFound);
  // Opened outside the list's lock (opening reads pages); a session that opened it meanwhile wins.
  auto I = NewIndex();
  I->OpenIndex(D);
  std::lock_guard<std::mutex> G(FOpenIndexLock);
  for (const auto& Open : FOpenIndexList)
    if (Open->IndexDef().ObjectID() == IndexID) return Open.get();
  FOpenIndexList.push_back(std::move(I));
  return FOpenIndexList.back().get();
}

void TMdbBaseIndexManager::CloseIndex(std::int32_t IndexID) {
  std::unique_ptr<TMdbIndex> Closed;
  std::lock_guard<std::mutex> G(FOpenIndexLock);
  for (auto it = FOpenIndexList.begin(); it != FOpenIndexList.end(); ++it)
    if ((*it)->IndexDef().ObjectID() == IndexID) {
      FOpenIndexEpoch.store(NewProcessStamp(), std::memory_order_release);
      Closed = std::move(*it);
      FOpenIndexList.erase(it);
      return;
    }
}

void TMdbBaseIndexManager::CopyIndexDefs(TMdbIndexDefs& To) const {
  std::lock_guard<std::mutex> G(FIndexDefsLock);
  To.Assign(FIndexDefs);
}

void TMdbBaseIndexManager::TakeRoot(TMdbIndexDef& D, TMdbIndex& I) {
  const std::int32_t Root = I.IndexDef().FRootPageNo;
  if (Root == D.FRootPageNo) return;
  std::lock_guard<std::mutex> G(FIndexDefsLock);
  D.FRootPageNo = Root;
}

std::int32_t TMdbBaseIndexManager::CreateIndex(TMdbCursor* Cursor, TMdbIndexDef* IndexDef) {
  IndexDef->SetObjectID(LTableData->DatabaseData()->GetNewObjectId());
  TMdbIndexDef* Mine;
  {
    std::lock_guard<std::mutex> G(FIndexDefsLock);
    Mine = FIndexDefs.AddCreated();
    Mine->Assign(IndexDef);
    IndexDefsChanged();
  }
  try {
    auto Builder = NewIndex();
    Builder->CreateIndex(Cursor, IndexDef);
    std::lock_guard<std::mutex> G(FIndexDefsLock);
    Mine->Assign(IndexDef);
    IndexDefsChanged();
  } catch (...) {
    std::lock_guard<std::mutex> G(FIndexDefsLock);
    FIndexDefs.Delete(FIndexDefs.Count() - 1);
    IndexDefsChanged();
    throw;
  }
  return IndexDef->ObjectID();
}

void TMdbBaseIndexManager::DropIndex(std::int32_t SessionID, std::int32_t IndexID) {
  try {
    OpenIndex(IndexID)->DropIndex(SessionID, false);
  } catch (...) {
    CloseIndex(IndexID);
    throw;
  }
  CloseIndex(IndexID);
  std::lock_guard<std::mutex> G(FIndexDefsLock);
  const std::int32_t i = FIndexDefs.GetDefNumberByObjectId(IndexID);
  if (i >= 0) FIndexDefs.Delete(i);
  IndexDefsChanged();
}

void TMdbBaseIndexManager::DropAllIndexes(std::int32_t SessionID) {
  while (FIndexDefs.Count() > 0) DropIndex(SessionID, FIndexDefs.GetDef(0)->ObjectID());
}

void TMdbBaseIndexManager::EmptyIndex(std::int32_t SessionID, std::int32_t IndexID) {
  try {
    OpenIndex(IndexID)->DropIndex(SessionID, true);
  } catch (...) {
    CloseIndex(IndexID);
    throw;
  }
  CloseIndex(IndexID);
}

void TMdbBaseIndexManager::EmptyAllIndexes(std::int32_t SessionID) {
  for (std::int32_t i = 0; i < FIndexDefs.Count(); ++i) EmptyIndex(SessionID, FIndexDefs.GetDef(i)->ObjectID());
}

namespace {

// Adds keys to every index of M, one Step each. The first keys of an empty index allocate its root,
// which the manager's definition then takes.
template <class F>
void ForEachKeyChange(TMdbBaseIndexManager& M, F&& Step) {
  TMdbIndexDefs& Defs = M.IndexDefs();
  for (std::int32_t i = 0; i < Defs.Count(); ++i) {
    TMdbIndexDef* D = Defs.GetDef(i);
    TMdbIndex* I = M.OpenIndex(D->ObjectID());
    Step(*I);
    I->ClearIndexCache(-1);
    M.TakeRoot(*D, *I);
  }
}

}  // namespace

void TMdbBaseIndexManager::BuildAllIndexes(std::int32_t SessionID) {
  ForEachKeyChange(*this, [SessionID](TMdbIndex& I) { I.BuildKeys(SessionID); });
}

void TMdbBaseIndexManager::ClearIndexCache(std::int32_t SessionID) {
  std::lock_guard<std::mutex> G(FOpenIndexLock);
  for (const auto& I : FOpenIndexList) I->ClearIndexCache(SessionID);
}

std::vector<std::int32_t> TMdbBaseIndexManager::RootPages() const {
  std::vector<std::int32_t> Roots;
  Roots.reserve(static_cast<std::size_t>(FIndexDefs.Count()));
  for (std::int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    const TMdbIndexDef* D = FIndexDefs.GetIndexDef(i);
    // An open index carries the root its key changes moved to.
    TMdbIndex* I = FindOpenIndex(D->ObjectID());
    Roots.push_back(I ? I->IndexDef().FRootPageNo : D->FRootPageNo);
  }
  return Roots;
}

void TMdbBaseIndexManager::RestoreRootPages(const std::vector<std::int32_t>& Roots) noexcept {
  const auto n = std::min(Roots.size(), static_cast<std::size_t>(FIndexDefs.Count()));
  for (std::size_t i = 0; i < n; ++i) {
    TMdbIndexDef* D = FIndexDefs.GetIndexDef(static_cast<std::int32_t>(i));
    if (D->FRootPageNo != Roots[i]) {
      // Other sessions copy the definitions while a rollback runs.
      std::lock_guard<std::mutex> G(FIndexDefsLock);
      D->FRootPageNo = Roots[i];
    }
    TMdbIndex* I = FindOpenIndex(D->ObjectID());
    if (I == nullptr || I->IndexDef().FRootPageNo == Roots[i]) continue;
    I->IndexDef().FRootPageNo = Roots[i];
    try {
      I->ClearIndexCache(-1);
    } catch (...) {
    }
  }
}

void TMdbBaseIndexManager::GetRecordBuffer(std::int32_t SessionID, TMdbNavigationInfo& NavigationInfo,
                                           TMdbIndexPlace* Place) {
  // A step with a place goes by the entry the cursor stood on, also when another session deleted its
  // record since: the index reads the record itself when it needs it.
  if (Place == nullptr && !NavigationInfo.FirstPosition && !NavigationInfo.LastPosition) {
    TMdbNavigationInfo Current = NavigationInfo;
    Current.GetRecordMode = grmCurrent;
    LTableData->RecordManager()->GetRecordBuffer(Current);
    if (Current.GetRecordResult == grrError) {
      NavigationInfo.GetRecordResult = grrError;
      return;
    }
  }
  OpenIndex(NavigationInfo.IndexID)->GetRecordBuffer(SessionID, NavigationInfo, Place);
}

void TMdbBaseIndexManager::InsertRecord(TMdbCursor* Cursor) {
  ForEachKeyChange(*this, [Cursor](TMdbIndex& I) { I.InsertRecord(Cursor); });
}

void TMdbBaseIndexManager::UpdateRecord(TMdbCursor* Cursor) {
  for (std::int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    TMdbIndex* I = OpenIndex(FIndexDefs.GetDef(i)->ObjectID());
    I->UpdateRecord(Cursor);
    I->ClearIndexCache(-1);
  }
}

void TMdbBaseIndexManager::DeleteRecord(TMdbCursor* Cursor) {
  // The keys come out of the stored record, read into a scratch buffer that the cursor shows while
  // they do: the cursor's own buffer (an edit in progress, say) is left as it is.
  TMdbMemBlock Stored(LTableData->CalcRecordSize(), true);
  TMdbNavigationInfo N;
  N.SessionID = Cursor->Session() ? Cursor->Session()->SessionID : -1;
  N.GetRecordMode = grmCurrent;
  N.RecordID = Cursor->CurrentRecordID();
  N.RecordBuffer = Stored.Get();
  LTableData->RecordManager()->GetRecordBuffer(N);
  if (N.GetRecordResult == grrError) return;
  const TMdbRecordBufferLoan Loan(*Cursor, Stored.Get());
  for (std::int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    TMdbIndex* I = OpenIndex(FIndexDefs.GetDef(i)->ObjectID());
    I->DeleteRecord(Cursor);
    I->ClearIndexCache(-1);
  }
}

std::int32_t TMdbBaseIndexManager::CompareRecordBuffersByIndex(std::int32_t IndexID, const Byte* Buffer1,
                                                               const Byte* Buffer2, std::int32_t IndexFieldCount) {
  const TMdbIndexDef* D = FIndexDefs.GetDefByObjectId(IndexID);
  if (D == nullptr) throw EMdbException(EMdbCannotFindIndexByID11497, {IndexID});
  if (IndexFieldCount == 0) IndexFieldCount = D->ColumnCount();
  // An index someone already holds open (a scan driven by it, a cursor's navigation) serves as it is.
  // Otherwise one is opened for this comparison alone and never enters the open list: readers share
  // the table, and another reader that found it there would compare with it after it is freed.
  if (TMdbIndex* Open = FindOpenIndex(IndexID))
    return Open->CompareRecordBuffersByIndex(Buffer1, Buffer2, IndexFieldCount);
  const std::unique_ptr<TMdbIndex> Own = NewIndex();
  Own->OpenIndex(D);
  return Own->CompareRecordBuffersByIndex(Buffer1, Buffer2, IndexFieldCount);
}
