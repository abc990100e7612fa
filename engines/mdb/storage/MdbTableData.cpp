#include "engines/mdb/storage/MdbTableData.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include "engines/mdb/runtime/MdbBlobStream.h"
#include "engines/mdb/runtime/MdbCompression.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbBTree.h"
#include "engines/mdb/storage/MdbCache.h"
#include "engines/mdb/storage/MdbConstraints.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbDatabaseData.h"
#include "engines/mdb/storage/MdbLocalBLOBStream.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbManagers.h"
#include "engines/mdb/storage/MdbPageManager.h"
#include "engines/mdb/storage/MdbRecordCaches.h"
#include "engines/mdb/storage/MdbSession.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"

namespace {


constexpr std::int32_t kBlobBlockHeaderBytes = 12;

// The block layout of BLOB column F's values.
TMdbBLOBDescriptor BLOBDescriptorOf(const TMdbFieldDef& F) {
  TMdbBLOBDescriptor D;
  D.BlockSize = F.FBLOBBlockSize;
  D.CompressionAlgorithm = F.FBLOBCompressionAlgorithm;
  D.CompressionMode = F.FBLOBCompressionMode;
  return D;
}

void CastDefaultsToColumns(TMdbFieldDefs& Fields) {
  for (std::int32_t i = 0; i < Fields.Count(); ++i) CastDefaultToColumn(*Fields.GetDef(i), *Fields.GetDef(i)->FDefaultValue);
}

void WriteBLOBBlockHeader(Byte* Block, Int64 NumBlocks, Int64 UncompressedSize) {
  const auto Blocks = static_cast<std::int32_t>(NumBlocks);
  std::memcpy(Block, &Blocks, 4);
  std::memcpy(Block + 4, &UncompressedSize, 8);
}

// The time a state change is stamped with. Reading the wall clock (with the local time zone) costs
// more than a whole post, so it is read at most every 50 ms per thread and advanced in between by the
// coarse monotonic clock.
TDateTime StateChangeTime() {
  thread_local TDateTime Base = 0;
  thread_local std::int64_t BaseNs = INT64_MIN;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  const std::int64_t Ns = std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  if (BaseNs == INT64_MIN || Ns < BaseNs || Ns - BaseNs > 50000000) {
    Base = Now();
    BaseNs = Ns;
    return Base;
  }
  return Base + double(Ns - BaseNs) / 86400e9;
}

// Runs Find, which moves the cursor to what it finds; when it finds nothing the cursor goes back to
// where it stood.
template <class TFind>
bool MoveToFoundOrStay(TMdbCursor* Cursor, TFind&& Find) {
  const TMdbCursorPosition Before = Cursor->Position();
  const bool Found = Find();
  if (!Found) Cursor->SetPosition(Before);
  return Found;
}

// Step changes the keys of each index in turn. When one fails, Undo takes the change back from those
// already changed, newest first, and the first failure goes on: a failure of the way back is passed
// over, as nothing better can be done with it there. The indexes whose object ids Skip lists are
// passed over both ways.
template <class TStep, class TUndo>
void ChangeEveryIndex(TMdbBaseIndexManager& Manager, TStep&& Step, TUndo&& Undo, std::span<const std::int32_t> Skip = {}) {
  TMdbIndexDefs& Defs = Manager.IndexDefs();
  const auto Skipped = [&](std::int32_t j) {
    return std::find(Skip.begin(), Skip.end(), Defs.GetDef(j)->ObjectID()) != Skip.end();
  };
  std::int32_t i = 0;
  try {
    for (; i < Defs.Count(); ++i) {
      if (Skipped(i)) continue;
      TMdbIndexDef* D = Defs.GetDef(i);
      TMdbIndex* I = Manager.OpenIndex(D->ObjectID());
      Step(*D, *I);
      I->ClearIndexCache(-1);
    }
  } catch (...) {
    for (std::int32_t j = i - 1; j >= 0; --j) {
      if (Skipped(j)) continue;
      try {
        TMdbIndex* I = Manager.OpenIndex(Defs.GetDef(j)->ObjectID());
        Undo(*I);
        I->ClearIndexCache(-1);
      } catch (...) {
      }
    }
    throw;
  }
}

}  // namespace

// ---- construction ----------------------------------------------------------------------------------------

TMdbTableData::TMdbTableData(TMdbDatabaseData* aDatabaseData)
    : FPages(aDatabaseData ? aDatabaseData->TablePages() : std::make_shared<TMdbTablePages>()),
      FThreadSync(std::make_unique<TMdbQueuedReadWriteThreadSync>(this, "Main")),
      FDatabaseData(aDatabaseData),
      FCursorListThreadSync(std::make_unique<TMdbQueuedReadWriteThreadSync>(this, "CursorList")) {
  FTableState.LastModificationDate = Now();
  FBlobs.SetPages(FPages.get());
  if (aDatabaseData) {
    FInMemory = aDatabaseData->FInMemory;
    FTemporary = aDatabaseData->FTemporary;
  }
}

TMdbTableData::TContentManagers::TContentManagers() = default;

TMdbTableData::TContentManagers::~TContentManagers() { Free(); }

void TMdbTableData::TContentManagers::Free() noexcept {
  Indexes.reset();
  Cache.reset();
  Pages.reset();
  Records.reset();
  Constraints.reset();
  Fields.reset();
  Sequences.reset();
}

void TMdbTableData::TContentManagers::TakeFrom(TMdbTableData& Table, std::unique_ptr<TMdbPageManager>& TablePages) noexcept {
  Sequences = std::move(Table.FSequenceManager);
  Fields = std::move(Table.FFieldManager);
  Constraints = std::move(Table.FConstraintManager);
  Indexes = std::move(Table.FIndexManager);
  Records = std::move(Table.FRecordManager);
  Cache = std::move(Table.FCache);
  Pages = std::move(TablePages);
}

void TMdbTableData::TContentManagers::RestoreTo(TMdbTableData& Table, std::unique_ptr<TMdbPageManager>& TablePages,
                                                void (*BeforePagesGo)(TMdbPageManager*)) noexcept {
  TContentManagers Current;
  Current.TakeFrom(Table, TablePages);
  Current.Indexes.reset();
  Current.Cache.reset();
  if (BeforePagesGo && Current.Pages) BeforePagesGo(Current.Pages.get());
  Current.Free();
  Table.FSequenceManager = std::move(Sequences);
  Table.FFieldManager = std::move(Fields);
  Table.FConstraintManager = std::move(Constraints);
  Table.FIndexManager = std::move(Indexes);
  Table.FRecordManager = std::move(Records);
  Table.FCache = std::move(Cache);
  TablePages = std::move(Pages);
}

TMdbTableData::~TMdbTableData() {
  {
    std::lock_guard<std::mutex> G(FHoldingCursorsLock);
    for (TMdbLocalCursor* C : FHoldingCursors) C->ForgetTableData(this);
    FHoldingCursors.clear();
  }
  FRecordBufferCache.reset();
  FFindRecordCache.reset();
  FIndexManager.reset();
  FFieldManager.reset();
  FConstraintManager.reset();
  FRecordManager.reset();
  FSequenceManager.reset();
  FCache.reset();
  FBlobs.Clear();
}

void TMdbTableData::AddHoldingCursor(TMdbLocalCursor* Cursor) {
  std::lock_guard<std::mutex> G(FHoldingCursorsLock);
  if (std::find(FHoldingCursors.begin(), FHoldingCursors.end(), Cursor) == FHoldingCursors.end())
    FHoldingCursors.push_back(Cursor);
}

void TMdbTableData::RemoveHoldingCursor(TMdbLocalCursor* Cursor) noexcept {
  std::lock_guard<std::mutex> G(FHoldingCursorsLock);
  std::erase(FHoldingCursors, Cursor);
}

std::int32_t TMdbTableData::HoldingCursorCount() {
  std::lock_guard<std::mutex> G(FHoldingCursorsLock);
  return static_cast<std::int32_t>(FHoldingCursors.size());
}

bool TMdbTableData::IsOpenIn(const TMdbCursor* Cursor) {
  TMdbLockGuard G(*FCursorListThreadSync, false);
  return std::find(FCursorList.begin(), FCursorList.end(), Cursor) != FCursorList.end();
}

TMdbTableDataLock::TMdbTableDataLock(TMdbTableData& Table, bool Write) : FTable(Table) { FTable.LockTableData(Write); }

TMdbTableDataLock::~TMdbTableDataLock() { FTable.UnlockTableData(); }

TMdbTableReadLock::TMdbTableReadLock(TMdbTableData& Table, TMdbBaseSession* Session, const TMdbError& Code, bool ToSave)
    : FTable(Table), FSession(Session), FToSave(ToSave) {
  std::int32_t c = Code.Code;
  if (!(ToSave ? FTable.LockTableToSave(FSession, c) : FTable.LockTable(false, FSession, c, false)))
    throw EMdbException(Code, {FTable.TableName()});
}

TMdbTableReadLock::~TMdbTableReadLock() {
  try {
    if (FToSave) FTable.UnlockTableToSave(FSession);
    else FTable.UnlockTable(false, FSession, false);
  } catch (...) {
  }
}

void TMdbTableData::MarkConstraintRefusal(TMdbCursor* Cursor) { Cursor->FRefusal = kMdbConstraintRefused; }

void TMdbTableData::NotOverridden(const char16_t* Method) const {
  throw EMdbException(EMdbNotOverridden, {String(Method), ClassName()});
}

std::int32_t TMdbTableData::SessionIDOf(const TMdbCursor* Cursor) const {
  return Cursor->FSession ? Cursor->FSession->SessionID : -1;
}

TMdbFieldDefs& TMdbTableData::FieldDefs() const {
  if (!FFieldManager) throw EMdbException(EMdbNilPointer10015);
  return FFieldManager->FieldDefs();
}

// ---- slots a descendant provides ---------------------------------------------------------------------------

TMdbPageManager* TMdbTableData::GetPageManager() { return nullptr; }
void TMdbTableData::CreateRecordManager() { NotOverridden(u"CreateRecordManager"); }
void TMdbTableData::CreateTable(TMdbCursor*, TMdbFieldDefs&, TMdbIndexDefs&, TMdbConstraintDefs&) {
  NotOverridden(u"CreateTable");
}
Int64 TMdbTableData::RecordIDToInt64(const TMdbRecordID&) { NotOverridden(u"RecordIDToInt64"); }
TMdbRecordID TMdbTableData::Int64ToRecordID(Int64) { NotOverridden(u"Int64ToRecordID"); }
std::int32_t TMdbTableData::CompareRecordID(const TMdbRecordID&, const TMdbRecordID&) { NotOverridden(u"CompareRecordID"); }
bool TMdbTableData::InsertRecord(TMdbCursor*&) { NotOverridden(u"InsertRecord"); }
bool TMdbTableData::DeleteRecord(TMdbCursor*) { NotOverridden(u"DeleteRecord"); }
bool TMdbTableData::UpdateRecord(TMdbCursor*) { NotOverridden(u"UpdateRecord"); }
void TMdbTableData::InternalSetRecNo(TMdbCursor*, Int64) { NotOverridden(u"InternalSetRecNo"); }
Int64 TMdbTableData::InternalGetRecNo(TMdbCursor*) { NotOverridden(u"InternalGetRecNo"); }
void TMdbTableData::RestoreDeletedRecord(const TMdbRecordID&, const Byte*) { NotOverridden(u"RestoreDeletedRecord"); }

// ---- state -----------------------------------------------------------------------------------------------

namespace {
TMdbTableState WithApplyingFlag(TMdbTableState State, const std::atomic<bool>& Applying) {
  if (Applying.load(std::memory_order_acquire)) State.TableFailureFlags |= 1;
  return State;
}
}  // namespace

TMdbTableState TMdbTableData::GetTableState() {
  std::lock_guard<std::mutex> G(FStateSync);
  return WithApplyingFlag(FTableState, FApplyingChanges);
}

TMdbTableData::TDescription TMdbTableData::Description() const {
  std::lock_guard<std::mutex> G(FStateSync);
  return {FComment, FCreationDate, WithApplyingFlag(FTableState, FApplyingChanges)};
}

void TMdbTableData::SetComment(const String& Comment) {
  std::lock_guard<std::mutex> G(FStateSync);
  FComment = Comment;
}

void TMdbTableData::SetDescription(const String& Comment, double CreationDate, const TMdbTableState* State) {
  std::lock_guard<std::mutex> G(FStateSync);
  FComment = Comment;
  FCreationDate = CreationDate;
  if (State != nullptr) {
    FTableState = *State;
    FTableState.TableFailureFlags &= static_cast<std::uint16_t>(~1u);
    FApplyingChanges.store((State->TableFailureFlags & 1) != 0, std::memory_order_release);
    FTableStateNo.store(FTableState.TableState, std::memory_order_release);
  }
}

void TMdbTableData::SetLastTableOperation(TMdbLastTableOperation Operation) {
  std::lock_guard<std::mutex> G(FStateSync);
  FTableState.LastTableOperation = Operation;
}

void TMdbTableData::ChangeTableState(TMdbLastTableOperation Operation) {
  std::lock_guard<std::mutex> G(FStateSync);
  FTableState.TableState = FTableState.TableState == UINT32_MAX ? 0 : FTableState.TableState + 1;
  FTableStateNo.store(FTableState.TableState, std::memory_order_release);
  FTableState.LastModificationDate = StateChangeTime();
  FTableState.LastTableOperation = Operation;
}

void TMdbTableData::ChangeTableMetaDataState(TMdbLastTableOperation Operation) {
  std::lock_guard<std::mutex> G(FStateSync);
  FTableState.TableMetaDataState = FTableState.TableMetaDataState == 255 ? 0 : FTableState.TableMetaDataState + 1;
  FTableState.LastModificationDate = StateChangeTime();
  FTableState.LastTableOperation = Operation;
}

void TMdbTableData::LockTableData(bool Write) {
  if (Write) FThreadSync->WaitAndLockForWrite();
  else FThreadSync->WaitAndLockForRead();
}
void TMdbTableData::UnlockTableData() { FThreadSync->Unlock(); }
void TMdbTableData::LockCursorList(bool Write) {
  if (Write) FCursorListThreadSync->WaitAndLockForWrite();
  else FCursorListThreadSync->WaitAndLockForRead();
}
void TMdbTableData::UnlockCursorList() { FCursorListThreadSync->Unlock(); }
void TMdbTableData::SetCursorSession(TMdbCursor* Cursor, TMdbBaseSession* Session) {
  TMdbLockGuard G(*FCursorListThreadSync, true);
  Cursor->SetSession(Session);
}
bool TMdbTableData::HasCursors() {
  TMdbLockGuard G(*FCursorListThreadSync, false);
  return !FCursorList.empty();
}

// ---- building blocks -------------------------------------------------------------------------------------

void TMdbTableData::SetTableName(const String& Name) {
  // A table made again in place keeps its name: the database lock is not asked for, as the table's
  // own lock is held then (a save takes the two the other way round).
  if (Name == FTableName) return;
  const std::uint32_t CRC = UpperNameCRC(Name);
  // Other sessions find a registered table by its name's CRC under the database lock: the name changes
  // under it too.
  if (FDatabaseData == nullptr) {
    FTableName = Name;
    FTableNameCRC = CRC;
    return;
  }
  TMdbLockGuard G(FDatabaseData->DatabaseLock(), true);
  FTableName = Name;
  FTableNameCRC = CRC;
}

void TMdbTableData::AssignNewObjectIDs(TMdbFieldDefs& Defs) {
  for (std::int32_t i = 0; i < Defs.Count(); ++i) Defs.GetDef(i)->SetObjectID(FDatabaseData->GetNewObjectId());
}
void TMdbTableData::AssignNewObjectIDs(TMdbIndexDefs& Defs) {
  for (std::int32_t i = 0; i < Defs.Count(); ++i) Defs.GetDef(i)->SetObjectID(FDatabaseData->GetNewObjectId());
}
void TMdbTableData::AssignNewObjectIDs(TMdbConstraintDefs& Defs) {
  for (std::int32_t i = 0; i < Defs.Count(); ++i) Defs.GetDef(i)->SetObjectID(FDatabaseData->GetNewObjectId());
}

void TMdbTableData::CreateFieldManager(TMdbFieldDefs& FieldDefs) {
  FFieldManager.reset();
  auto M = std::make_unique<TMdbBaseFieldManager>(this, FSequenceManager.get());
  AssignNewObjectIDs(FieldDefs);
  M->FieldDefs().Assign(FieldDefs);
  if (!FTemporary) CastDefaultsToColumns(M->FieldDefs());
  M->FieldDefs().RecalcFieldOffsets();
  FFieldManager = std::move(M);
  FBLOBFieldsPresent = false;
  for (std::int32_t i = 0; i < FFieldManager->FieldDefs().Count(); ++i) {
    const TMdbFieldDef& F = *FFieldManager->FieldDefs().GetDef(i);
    if (!F.IsBlob()) continue;
    FBLOBFieldsPresent = true;
    if (F.FBLOBBlockSize == 0) throw EMdbException(EMdbBlobBlockSizeZero10421, {F.Name()});
  }
  if (!FTemporary) PrepareBLOBDefaults(*FFieldManager);
}

void TMdbTableData::PrepareBLOBDefaults(TMdbBaseFieldManager& Fields) {
  std::vector<TMdbBaseFieldManager::TBLOBDefault> Defaults;
  const TMdbFieldDefs& Defs = Fields.FieldDefs();
  for (std::int32_t i = 0; i < Defs.Count(); ++i) {
    const TMdbFieldDef& F = *Defs.GetDef(i);
    if (!F.IsBlob() || F.FDefaultValue->IsNull()) continue;
    const TBlobColumnBytes Bytes(F.FBaseFieldType, *F.FDefaultValue);
    // No bytes are NULL, as a write of them leaves the column.
    if (Bytes.Size() == 0) continue;
    TMdbTemporaryStream Holder;
    TMdbCompressedBLOBStream Stream(&Holder, BLOBDescriptorOf(F), true, false);
    WriteBufferToStream(Bytes.Data(), Bytes.Size(), &Stream, 11589);
    TStream* Stored = Stream.CompressedStream();
    const Int64 n = Stored->Size();
    TMdbBaseFieldManager::TBLOBDefault D;
    D.FieldNo = i;
    D.Block.resize(static_cast<std::size_t>(kBlobBlockHeaderBytes + n));
    WriteBLOBBlockHeader(D.Block.data(), Stream.BLOBDescriptor().NumBlocks, Stream.Size());
    Stored->SetPosition(0);
    if (const Int64 Read = Stored->Read(D.Block.data() + kBlobBlockHeaderBytes, n); Read != n)
      throw EMdbException(EMdbCannotReadStream10117, {Int64(0), n, n, Read});
    Defaults.push_back(std::move(D));
  }
  Fields.BLOBDefaults = std::move(Defaults);
}

void TMdbTableData::CreateConstraintManager(TMdbConstraintDefs& ConstraintDefs) {
  FConstraintManager.reset();
  AssignNewObjectIDs(ConstraintDefs);
  FConstraintManager = std::make_unique<TMdbBaseConstraintManager>(this);
  FConstraintManager->ConstraintDefs().Assign(ConstraintDefs);
  FConstraintManager->LinkObjectIds();
  FConstraintManager->FillConstraintAutoNames();
}

void TMdbTableData::CreateIndexManager(TMdbIndexDefs& IndexDefs) {
  FIndexManager.reset();
  AssignNewObjectIDs(IndexDefs);
  FIndexManager = std::make_unique<TMdbBaseIndexManager>(this);
  FIndexManager->CreateIndexDefs(IndexDefs);
}

void TMdbTableData::CreateSequenceManager() {
  FSequenceManager.reset();
  FSequenceManager = std::make_unique<TMdbBaseSequenceManager>(FDatabaseData);
}

std::int32_t TMdbTableData::CalcRecordSize() const {
  if (!FFieldManager || FFieldManager->FieldDefs().Count() == 0) throw EMdbException(EMdbNoFieldsSpecified10131);
  return FFieldManager->FieldDefs().RecordSize();
}

void TMdbTableData::InitCursorRecordLayout(TMdbCursor* Cursor) {
  Cursor->FLayout.FieldValuesOffset = FieldDefs().Count() > 0 ? FieldDefs().GetDef(0)->FMemoryOffset : 0;
  Cursor->FLayout.RecordSize = CalcRecordSize();
}

void TMdbTableData::CreateAutoincSequences() {
  TMdbFieldDefs& Fields = FieldDefs();
  for (std::int32_t i = 0; i < Fields.Count(); ++i) {
    TMdbFieldDef& F = *Fields.GetDef(i);
    if (!F.IsAutoInc()) continue;
    const String Name = FSequenceManager->GenerateSequenceName(true, F.Name(), FTableName);
    TMdbSequenceDef* S = FSequenceManager->SequenceDefs().AddCreated();
    S->SetName(Name);
    S->SetObjectID(FDatabaseData->GetNewObjectId());
    S->FDataType = F.FBaseFieldType;
    S->FMinValue = F.FAutoincMinValue;
    S->FMaxValue = F.FAutoincMaxValue;
    S->FLastValue = F.FAutoincInitialValue;
    S->FIncrement = F.FAutoincIncrement;
    S->FCycled = F.FAutoincCycled != 0;
    F.FSequenceDefObjectId = S->ObjectID();
  }
}

void TMdbTableData::SaveAutoincSequencesToStream(TStream* Stream) {
  // One definition per autoincrement field, each sequence once.
  std::vector<const TMdbSequenceDef*> Written;
  TMdbFieldDefs& Fields = FieldDefs();
  for (std::int32_t i = 0; i < Fields.Count(); ++i) {
    const TMdbFieldDef& F = *Fields.GetDef(i);
    if (!F.IsAutoInc()) continue;
    const TMdbSequenceDef* S = FSequenceManager->SequenceDefs().GetDefByObjectId(F.FSequenceDefObjectId);
    if (S && std::find(Written.begin(), Written.end(), S) == Written.end()) Written.push_back(S);
  }
  const auto N = static_cast<std::int32_t>(Written.size());
  WriteBufferToStream(&N, 4, Stream, 10205);
  for (const auto* S : Written) S->SaveToStream(Stream);
}

void TMdbTableData::LoadAutoincSequencesFromStream(TStream* Stream) {
  std::int32_t N = 0;
  ReadBufferFromStream(&N, 4, Stream, 10218);
  // A sequence definition takes at least its head (8 bytes) and 34 bytes of fields.
  if (N < 0 || Int64(N) * 42 > Stream->Size() - Stream->Position())
    throw EMdbException(EMdbInvalidRecordBlock10218, {Format(u"sequence count %d", {N})});
  TMdbSequenceDefs Loaded;
  for (std::int32_t i = 0; i < N; ++i) Loaded.AddCreated()->LoadFromStream(Stream);
  TMdbSequenceDefs& Defs = FSequenceManager->SequenceDefs();
  Defs.Clear();
  for (std::int32_t i = 0; i < Loaded.Count(); ++i) Defs.AddCreated()->Assign(Loaded.GetDef(i));
}

// ---- opening and closing ---------------------------------------------------------------------------------

bool TMdbTableData::InUse() {
  TMdbCursor::YieldParked(this);
  return HasCursors();
}

void TMdbTableData::LoadTableFromStream(TMdbCursor*, TStream*) {
  if (InUse()) throw EMdbException(EMdbTableInUse, {FTableName});
}

void TMdbTableData::SaveTableToStream(TStream*, TMdbCompressionAlgorithm, Byte, std::int32_t,
                                      bool SkipCheckIsTableOpened) {
  if (!SkipCheckIsTableOpened && InUse()) throw EMdbException(EMdbCannotSaveTable, {FTableName});
}

void TMdbTableData::OpenTable(TMdbCursor* Cursor) {
  FCursorList.push_back(Cursor);
  if (!FRecordBufferCache) FRecordBufferCache = std::make_unique<TMdbRecordBufferCache>(CalcRecordSize());
  if (!FFindRecordCache) FFindRecordCache = std::make_unique<TMdbFindRecordCache>(this);
  Cursor->FIsOpen = true;
  Cursor->UpdateTableDefinitions();
  Cursor->FComment = Description().Comment;
}

void TMdbTableData::CloseTable(TMdbCursor* Cursor) {
  std::erase(FCursorList, Cursor);
  if (Cursor->FSession == nullptr) throw EMdbException(EMdbNilPointer11631);
  if (FIndexManager && FIndexManager->IndexDefs().Count() > 0) {
    bool SessionStillOpen = false;
    bool Exclusive = false;
    for (const TMdbCursor* C : FCursorList) {
      if (C->FSession == nullptr) continue;
      if (C->FSession == Cursor->FSession) SessionStillOpen = true;
      else Exclusive |= C->FExclusive;
    }
    FExclusive = Exclusive;
    if (!SessionStillOpen) FIndexManager->ClearIndexCache(Cursor->FSession->SessionID);
  }
  if (FCursorList.empty()) {
    FRecordBufferCache.reset();
    FFindRecordCache.reset();
  }
}

// ---- record access ---------------------------------------------------------------------------------------

Int64 TMdbTableData::InternalGetRecordCount() { return FRecordManager ? FRecordManager->GetRecordCount() : 0; }

void TMdbTableData::InternalGetRecordBuffer(std::int32_t SessionID, TMdbNavigationInfo& NavigationInfo,
                                            TMdbIndexPlace* Place) {
  if (!FRecordManager) throw EMdbException(EMdbNilPointer10015);
  if (!FIndexManager) throw EMdbException(EMdbNilPointer10380);
  if (NavigationInfo.RecordBuffer == nullptr) throw EMdbException(EMdbNilPointer10016);
  NavigationInfo.SessionID = SessionID;
  if (NavigationInfo.IndexID != -1 && NavigationInfo.GetRecordMode != grmCurrent) {
    FIndexManager->GetRecordBuffer(SessionID, NavigationInfo, Place);
  } else {
    FRecordManager->GetRecordBuffer(NavigationInfo);
  }
}

TMdbGetRecordResult TMdbTableData::GetRecordBuffer(TMdbCursor* Cursor, TMdbGetRecordMode GetRecordMode) {
  if (InternalGetRecordCount() == 0) return grrEOF;
  try {
    TMdbNavigationInfo N;
    N.RecordBuffer = Cursor->CurrentRecordBuffer();
    N.RecordID = Cursor->CurrentRecordID();
    N.FirstPosition = Cursor->FirstPosition();
    N.LastPosition = Cursor->LastPosition();
    N.GetRecordMode = GetRecordMode;
    if (Cursor->IsViewRestricted()) {
      // A change of filter or range deactivates the bitmap; the first step after it builds it again.
      if (!ReadsThroughRecordBitmap(Cursor)) return grrEOF;
      StepShownRecords(Cursor, N);
    } else {
      N.IndexID = Cursor->FIndexID;
      InternalGetRecordBuffer(SessionIDOf(Cursor), N,
                              N.IndexID != -1 && GetRecordMode != grmCurrent ? Cursor->IndexPlace() : nullptr);
    }
    Cursor->SetPosition(N.RecordID, N.FirstPosition, N.LastPosition);
    return N.GetRecordResult;
  } catch (const Exception&) {
    Cursor->FNavigationError = std::current_exception();
    return grrError;
  }
}

void TMdbTableData::StepShownRecords(TMdbCursor* Cursor, TMdbNavigationInfo& N) {
  const TMdbGetRecordMode Mode = N.GetRecordMode;
  const bool FromEnd = N.FirstPosition || N.LastPosition;
  // Between two steps of a client other sessions may change the table. A run that holds the table
  // lock (a statement) meets only its own session's changes, which its start rows settle: its set
  // stands as it was made, and its filter (which may call routines) is not run again.
  const bool Current = Cursor->TableLockHeld() || Cursor->FRecordBitmap->IsCurrentAt(FRecordManager->ChangeCount());
  // A walk from either end takes the records as they stand now.
  if (FromEnd && Mode != grmCurrent && !Current) {
    BuildRecordBitmap(Cursor);
    if (!Cursor->FRecordBitmap->Active()) {
      N.GetRecordResult = grrEOF;
      return;
    }
  }
  TMdbRecordBitmap& B = *Cursor->FRecordBitmap;
  if (!FromEnd && !Cursor->TableLockHeld() && !B.Lists(N.RecordID)) {
    if (Mode != grmCurrent) {
      StepBesideShownRecords(Cursor, N);
      return;
    }
    // A search found the record after the set was made (a row another session added since): it is
    // the cursor's own as long as the cursor shows it.
    ReadShownRecord(Cursor, N, false);
    return;
  }
  // Since the set was made other sessions may have removed a record it lists, or changed it so that
  // the cursor no longer shows it: a step passes such a record over (the set keeps its order, so the
  // others still come in it, each once), and the cursor does not stand on it.
  const bool Fresh = Current || B.IsCurrentAt(FRecordManager->ChangeCount());
  for (;;) {
    B.GetRecord(N);
    if (N.GetRecordResult != grrOK) return;
    N.FirstPosition = N.LastPosition = false;
    TMdbNavigationInfo Read = N;
    Read.GetRecordMode = grmCurrent;
    ReadShownRecord(Cursor, Read, Fresh);
    if (Mode == grmCurrent || Read.GetRecordResult == grrOK) {
      N.GetRecordResult = Read.GetRecordResult;
      return;
    }
  }
}

void TMdbTableData::ReadShownRecord(TMdbCursor* Cursor, TMdbNavigationInfo& N, bool Vouched) {
  N.SessionID = SessionIDOf(Cursor);
  FRecordManager->GetRecordBuffer(N);
  if (N.GetRecordResult == grrOK && !Vouched && !(IsRecordVisible(Cursor) && Cursor->IsRowInLimit(N.RecordID)))
    N.GetRecordResult = grrError;
}

void TMdbTableData::StepBesideShownRecords(TMdbCursor* Cursor, TMdbNavigationInfo& N) {
  // The cursor stands on a record its set does not list (a search found it after the set was made):
  // the step goes through the cursor's own order to the next record the cursor shows. Within a range
  // of the cursor's index, the first record past the range's end in the step's direction ends it.
  const bool Forward = N.GetRecordMode == grmNext;
  N.IndexID = Cursor->FIndexID;
  TMdbIndexPlace* Place = N.IndexID != -1 ? Cursor->IndexPlace() : nullptr;
  const TMdbKeyRange& Range = Cursor->Range();
  const Byte* Bound = N.IndexID == -1 ? nullptr : (Forward ? Range.EndBuffer : Range.StartBuffer);
  for (;;) {
    InternalGetRecordBuffer(SessionIDOf(Cursor), N, Place);
    if (N.GetRecordResult != grrOK) return;
    if (IsRecordVisible(Cursor) && Cursor->IsRowInLimit(N.RecordID)) return;
    if (Bound == nullptr) continue;
    const std::int32_t Order = FIndexManager->CompareRecordBuffersByIndex(
        N.IndexID, Cursor->CurrentRecordBuffer(), Bound, Forward ? Range.EndKeyFieldCount : Range.StartKeyFieldCount);
    const bool Past = Forward ? (Order > 0 || (Order == 0 && Range.EndExclusive))
                              : (Order < 0 || (Order == 0 && Range.StartExclusive));
    if (!Past) continue;
    N.GetRecordResult = Forward ? grrEOF : grrBOF;
    N.FirstPosition = !Forward;
    N.LastPosition = Forward;
    return;
  }
}

bool TMdbTableData::IsRecordExists(TMdbCursor* Cursor) {
  return FRecordManager && FRecordManager->IsRecordExists(Cursor->CurrentRecordID(), SessionIDOf(Cursor));
}

bool TMdbTableData::Locate(TMdbCursor* Cursor, TMdbBaseExpression* SearchExpression) {
  if (SearchExpression == nullptr) throw EMdbException(EMdbNilPointer11375);
  return MoveToFoundOrStay(Cursor, [&] {
    TMdbRecordID Result;
    if (!FindRecord(Cursor, SearchExpression, nullptr, true, true, Result, nullptr, true, false)) return false;
    Cursor->GoToRecord(Result);
    TMdbTableData::GetRecordBuffer(Cursor, grmCurrent);
    return true;
  });
}

bool TMdbTableData::FindKey(TMdbCursor* Cursor, TMdbSearchCondition SearchCondition) {
  return MoveToFoundOrStay(Cursor, [&] {
    TMdbScanSearchCondition C;
    C.Condition = SearchCondition;
    C.KeyFieldCount = Cursor->KeyFieldCount();
    C.KeyRecordBuffer = Cursor->FKeyBuffer;
    C.IndexID = Cursor->FIndexID;
    TMdbRecordID Result;
    if (!FindRecord(Cursor, nullptr, &C, true, true, Result, nullptr, false, false)) return false;
    Cursor->GoToRecord(Result);
    return true;
  });
}

Int64 TMdbTableData::GetRecordCount(TMdbCursor* Cursor, bool) {
  if (!Cursor->IsViewRestricted()) return InternalGetRecordCount();
  // Counted (and numbered) as the records stand now, as a walk from either end takes them (a run
  // holding the table lock keeps the set it made, see StepShownRecords).
  if (Cursor->FRecordBitmap && Cursor->FRecordBitmap->Active() && !Cursor->TableLockHeld() &&
      !Cursor->FRecordBitmap->IsCurrentAt(FRecordManager->ChangeCount()))
    BuildRecordBitmap(Cursor);
  return ReadsThroughRecordBitmap(Cursor) ? Cursor->FRecordBitmap->GetRecordCount() : 0;
}

void TMdbTableData::SetRecNo(TMdbCursor* Cursor, Int64 RecNo) {
  const Int64 Count = GetRecordCount(Cursor, true);
  if (Count <= 0) return;
  if (RecNo >= Count) RecNo = Count;
  // Below 1 nothing moves: no record has such a number.
  if (RecNo < 1) return;
  Cursor->GoToRecord(Cursor->CurrentRecordID());
  if (Cursor->IsViewRestricted()) {
    Cursor->SetCurrentRecordID(Cursor->FRecordBitmap->GetRecordIDByRecNo(RecNo));
  } else if (Cursor->FIndexID != -1) {
    Cursor->SetCurrentRecordID(
        FIndexManager->OpenIndex(Cursor->FIndexID)->GetRecordIDByRecNo(SessionIDOf(Cursor), RecNo, Cursor->FRecordBitmap.get()));
  } else {
    InternalSetRecNo(Cursor, RecNo);
  }
}

Int64 TMdbTableData::GetRecNo(TMdbCursor* Cursor) {
  if (Cursor->FirstPosition() || Cursor->LastPosition() || GetRecordCount(Cursor, true) == 0) return -1;
  if (Cursor->IsViewRestricted()) return Cursor->FRecordBitmap->GetRecNoByRecordID(Cursor->CurrentRecordID());
  if (Cursor->FIndexID != -1) {
    TMdbMemBlock Scratch(CalcRecordSize(), true);
    if (!ReadCurrentRecord(Cursor, Scratch.Get())) return -1;
    return FIndexManager->OpenIndex(Cursor->FIndexID)
        ->GetRecNoByRecordID(SessionIDOf(Cursor), Cursor->CurrentRecordID(), Scratch.Get(), Cursor->FRecordBitmap.get());
  }
  return InternalGetRecNo(Cursor);
}

bool TMdbTableData::ReadCurrentRecord(TMdbCursor* Cursor, Byte* Buffer) {
  try {
    TMdbNavigationInfo N;
    N.GetRecordMode = grmCurrent;
    N.RecordID = Cursor->CurrentRecordID();
    N.RecordBuffer = Buffer;
    N.IndexID = -1;
    InternalGetRecordBuffer(SessionIDOf(Cursor), N);
    return N.GetRecordResult == grrOK;
  } catch (const Exception&) {
    return false;
  }
}

// ---- BLOB fields -----------------------------------------------------------------------------------------

bool TMdbTableData::IsBLOBModified(const Byte* RecordBuffer, const TMdbFieldDef& FieldDef) const {
  return GetBlobMarker(RecordBuffer, FieldDef.FMemoryOffset) == kBlobModified;
}

void TMdbTableData::SetBLOBModified(bool Modified, Byte* RecordBuffer, const TMdbFieldDef& FieldDef) {
  SetBlobMarker(RecordBuffer, FieldDef.FMemoryOffset, Modified ? kBlobModified : kBlobNotModified);
}

TMdbStream* TMdbTableData::InternalCreateBlobStream(TMdbCursor* Cursor, bool, std::int32_t FieldNo,
                                                    TMdbBLOBOpenMode OpenMode) {
  auto S = std::make_unique<TMdbLocalBLOBStream>(Cursor);
  OpenBlobStream(Cursor, FieldNo, OpenMode, *S);
  return S.release();
}

void TMdbTableData::OpenBlobStream(TMdbCursor* Cursor, std::int32_t FieldNo, TMdbBLOBOpenMode OpenMode,
                                   TMdbLocalBLOBStream& Stream) {
  TMdbBLOBDescriptor D;
  if (OpenEmptyBlobStream(Cursor, FieldNo, OpenMode, Stream, D)) return;
  const TMdbFieldDef& F = *FieldDefs().GetDef(FieldNo);
  const Byte* Record = Cursor->CurrentRecordBuffer();
  const std::uint32_t Handle = GetBlobHandle(Record, F.FMemoryOffset);
  const auto* Block = static_cast<const Byte*>(FBlobs.Get(Handle));
  if (Block == nullptr) throw EMdbException(EMdbNilPointer10112);
  std::int32_t NumBlocks;
  std::memcpy(&NumBlocks, Block, 4);
  std::memcpy(&D.UncompressedSize, Block + 4, 8);
  D.NumBlocks = NumBlocks;
  const Int64 Length = FBlobs.Size(Handle);
  Stream.Open(OpenMode, FieldNo, D, Block + kBlobBlockHeaderBytes, std::max<Int64>(Length - kBlobBlockHeaderBytes, 0));
}

void TMdbTableData::ReadBLOBValue(TMdbCursor* Cursor, const Byte* Record, std::int32_t FieldNo, TMdbVariant& V) {
  TMdbLocalBLOBStream S(Cursor);
  {
    // The stream copies the stored bytes as it opens: the record need be the current one only for that.
    const TMdbRecordBufferLoan Loan(*Cursor, const_cast<Byte*>(Record));
    OpenBlobStream(Cursor, FieldNo, bomRead, S);
  }
  ReadWholeBLOBValue(S, FieldDefs().GetDef(FieldNo)->FBaseFieldType, V);
}

bool TMdbTableData::OpenEmptyBlobStream(TMdbCursor* Cursor, std::int32_t FieldNo, TMdbBLOBOpenMode OpenMode,
                                        TMdbLocalBLOBStream& Stream, TMdbBLOBDescriptor& D) {
  const TMdbFieldDef& F = *FieldDefs().GetDef(FieldNo);
  if (F.FBLOBBlockSize == 0) throw EMdbException(EMdbZeroBlockSize10420);
  D = BLOBDescriptorOf(F);
  const Byte* Record = Cursor->CurrentRecordBuffer();
  if (OpenMode != bomWrite && Record != nullptr && !IsRecordFieldNull(Record, FieldNo)) return false;
  Stream.Open(OpenMode, FieldNo, D, nullptr, 0);
  return true;
}

void TMdbTableData::WriteBLOBFieldToRecordBuffer(TMdbCursor* Cursor, std::int32_t FieldNo,
                                                 TMdbLocalBLOBStream* BLOBStream) {
  if (!BLOBStream->Modified()) return;
  const TMdbFieldDef& F = *FieldDefs().GetDef(FieldNo);
  Byte* Record = Cursor->CurrentRecordBuffer();
  TMdbCompressedBLOBStream* C = BLOBStream->TemporaryStream();
  if (C->Size() == 0) {
    SetBLOBFieldNullInRecordBuffer(Record, FieldNo, F);
    return;
  }
  TStream* Data = C->CompressedStream();
  const Int64 n = Data->Size();
  std::uint32_t Handle = 0;
  Byte* B = CarveBLOBBlock(n, C->BLOBDescriptor().NumBlocks, C->Size(), Handle);
  Data->SetPosition(0);
  const Int64 Read = Data->Read(B + kBlobBlockHeaderBytes, n);
  if (Read != n) {
    FBlobs.Free(Handle);
    throw EMdbException(EMdbCannotReadStream10117, {Int64(0), n, n, Read});
  }
  PlaceBLOBBlock(Record, FieldNo, F, Handle);
}

bool TMdbTableData::WriteBLOBValueToRecordBuffer(TMdbCursor* Cursor, std::int32_t FieldNo, const void* Data,
                                                 Int64 Count) {
  const TMdbFieldDef& F = *FieldDefs().GetDef(FieldNo);
  // A compressing column's blocks are the compressed stream's to cut; a column without a block size
  // raises where a stream opens.
  if (!F.IsBlob() || F.FBLOBCompressionAlgorithm != acaNone || F.FBLOBBlockSize == 0) return false;
  Byte* Record = Cursor->CurrentRecordBuffer();
  if (Record == nullptr || Count < 0) return false;
  if (Count == 0) {
    SetBLOBFieldNullInRecordBuffer(Record, FieldNo, F);
    return true;
  }
  // The plain stored form is the bytes themselves, under the header a plain stream's close writes
  // (no blocks).
  std::uint32_t Handle = 0;
  Byte* B = CarveBLOBBlock(Count, 0, Count, Handle);
  std::memcpy(B + kBlobBlockHeaderBytes, Data, static_cast<std::size_t>(Count));
  PlaceBLOBBlock(Record, FieldNo, F, Handle);
  return true;
}

void TMdbTableData::PlaceBLOBDefaults(Byte* Record) {
  if (!FFieldManager) return;
  for (const TMdbBaseFieldManager::TBLOBDefault& D : FFieldManager->BLOBDefaults) {
    std::uint32_t Handle = 0;
    auto* B = static_cast<Byte*>(FBlobs.Carve(static_cast<Int64>(D.Block.size()), Handle));
    std::memcpy(B, D.Block.data(), D.Block.size());
    PlaceBLOBBlock(Record, D.FieldNo, *FFieldManager->FieldDefs().GetDef(D.FieldNo), Handle);
  }
}

void TMdbTableData::SetBLOBFieldNullInRecordBuffer(Byte* Record, std::int32_t FieldNo, const TMdbFieldDef& F) {
  // The stored value's block stays with the stored record; only this edit's own block is freed.
  if (IsBLOBModified(Record, F)) ClearBLOBFieldInRecordBuffer(Record, FieldNo);
  SetBlobHandle(Record, F.FMemoryOffset, 0);
  SetRecordFieldNull(Record, FieldNo, true);
}

Byte* TMdbTableData::CarveBLOBBlock(Int64 StoredSize, Int64 NumBlocks, Int64 UncompressedSize,
                                    std::uint32_t& Handle) {
  // Carved from the table's slabs like a loaded value: a posted row costs no allocation of its own.
  auto* B = static_cast<Byte*>(FBlobs.Carve(StoredSize + kBlobBlockHeaderBytes, Handle));
  WriteBLOBBlockHeader(B, NumBlocks, UncompressedSize);
  return B;
}

void TMdbTableData::PlaceBLOBBlock(Byte* Record, std::int32_t FieldNo, const TMdbFieldDef& F, std::uint32_t Handle) {
  // Only now, with the new block complete, the earlier edit's block goes.
  if (IsBLOBModified(Record, F) && !IsRecordFieldNull(Record, FieldNo)) ClearBLOBFieldInRecordBuffer(Record, FieldNo);
  SetBlobHandle(Record, F.FMemoryOffset, Handle);
  SetBLOBModified(true, Record, F);
  SetRecordFieldNull(Record, FieldNo, false);
}

void TMdbTableData::ClearBLOBFieldInRecordBuffer(Byte* RecordBuffer, std::int32_t FieldNo) {
  if (!FBLOBFieldsPresent || IsRecordFieldNull(RecordBuffer, FieldNo)) return;
  const TMdbFieldDef& F = *FieldDefs().GetDef(FieldNo);
  const std::uint32_t Handle = GetBlobHandle(RecordBuffer, F.FMemoryOffset);
  if (FBlobs.Get(Handle) == nullptr) throw EMdbException(EMdbNilPointer10118);
  FBlobs.Free(Handle);
  SetRecordFieldNull(RecordBuffer, FieldNo, true);
}

void TMdbTableData::ClearBLOBFieldsInRecordBuffer(Byte* RecordBuffer) {
  if (!FBLOBFieldsPresent) return;
  TMdbFieldDefs& Fields = FieldDefs();
  for (std::int32_t i = 0; i < Fields.Count(); ++i)
    if (Fields.GetDef(i)->IsBlob()) ClearBLOBFieldInRecordBuffer(RecordBuffer, i);
}

void TMdbTableData::ClearTemporaryBLOBValues(TMdbCursor* Cursor) {
  ClearTemporaryBLOBValues(Cursor->CurrentRecordBuffer());
}

void TMdbTableData::ClearTemporaryBLOBValues(Byte* RecordBuffer) {
  if (!FBLOBFieldsPresent || RecordBuffer == nullptr) return;
  TMdbFieldDefs& Fields = FieldDefs();
  for (std::int32_t i = 0; i < Fields.Count(); ++i) {
    const TMdbFieldDef& F = *Fields.GetDef(i);
    if (F.IsBlob() && IsBLOBModified(RecordBuffer, F)) ClearBLOBFieldInRecordBuffer(RecordBuffer, i);
  }
}

void TMdbTableData::SetBLOBValuesModified(bool Modified, TMdbCursor* Cursor) {
  if (!FBLOBFieldsPresent) return;
  TMdbFieldDefs& Fields = FieldDefs();
  for (std::int32_t i = 0; i < Fields.Count(); ++i) {
    const TMdbFieldDef& F = *Fields.GetDef(i);
    if (F.IsBlob() && !IsRecordFieldNull(Cursor->CurrentRecordBuffer(), i))
      SetBLOBModified(Modified, Cursor->CurrentRecordBuffer(), F);
  }
}

void TMdbTableData::CancelRecord(TMdbCursor* Cursor, bool) { ClearTemporaryBLOBValues(Cursor); }

void TMdbTableData::CheckConstraints(TMdbCursor* Cursor, std::int32_t SessionID, const Byte* NewRecordBuffer,
                                     const Byte* OldRecordBuffer, bool ToInsert, const TMdbRecordID& CurrentRecordID,
                                     bool SkipFKCheck, std::span<const std::int32_t> KeptKeys) {
  if (!FConstraintManager || FConstraintManager->FEmpty) return;
  FConstraintManager->CheckConstraints(Cursor, SessionID, NewRecordBuffer, OldRecordBuffer, ToInsert, CurrentRecordID,
                                       SkipFKCheck, KeptKeys);
}

bool TMdbTableData::IsUniqueConstraintFailed(std::int32_t SessionID, std::int32_t IndexID, const Byte* NewRecordBuffer,
                                             const Byte* OldRecordBuffer, bool ToInsert, const TMdbRecordID&) {
  if (InternalGetRecordCount() == 0) return false;
  TMdbIndex* I = FIndexManager->OpenIndex(IndexID);
  return ToInsert ? !I->CanInsertRecord(SessionID, NewRecordBuffer)
                  : !I->CanUpdateRecord(SessionID, OldRecordBuffer, NewRecordBuffer);
}

// ---- set-oriented changes --------------------------------------------------------------------------------

void TMdbTableData::FillVisibleNavigation(TMdbCursor* Cursor, bool Visible, TMdbNavigationInfo& N) {
  N.IndexID = -1;
  N.RecordBuffer = Cursor->CurrentRecordBuffer();
  N.LastPosition = false;
  N.GetRecordMode = Visible ? grmCurrent : grmNext;
  N.FirstPosition = !Visible;
}

void TMdbTableData::FetchVisibleRecord(TMdbCursor* Cursor, bool Visible, Int64 RecNo, TMdbNavigationInfo& N, int Code) {
  if (Visible) N.RecordID = Cursor->FRecordBitmap->GetRecordIDByRecNo(RecNo);
  InternalGetRecordBuffer(SessionIDOf(Cursor), N);
  Cursor->SetCurrentRecordID(N.RecordID);
  if (N.GetRecordResult != grrOK)
    throw EMdbException(Code, SMdbCannotLoadRecord, {N.RecordID.PageNo, int(N.RecordID.PageItemNo), FTableName});
  // Physical order goes on from this record: the next step is relative to it.
  N.FirstPosition = false;
}

// ---- keys ------------------------------------------------------------------------------------------------

bool TMdbTableData::HasIndexes() const { return FIndexManager && FIndexManager->IndexDefs().Count() > 0; }

void TMdbTableData::InsertKeys(TMdbCursor* Cursor) {
  ChangeEveryIndex(
      *FIndexManager,
      [this, Cursor](TMdbIndexDef& D, TMdbIndex& I) {
        I.InsertRecord(Cursor);
        // The first key of an empty index allocates its root.
        FIndexManager->TakeRoot(D, I);
      },
      [Cursor](TMdbIndex& I) { I.DeleteRecord(Cursor); });
}

void TMdbTableData::DeleteKeys(TMdbCursor* Cursor) {
  ChangeEveryIndex(
      *FIndexManager, [Cursor](TMdbIndexDef&, TMdbIndex& I) { I.DeleteRecord(Cursor); },
      [Cursor](TMdbIndex& I) { I.InsertRecord(Cursor); });
}

void TMdbTableData::UpdateKeys(TMdbCursor* Cursor, std::span<const std::int32_t> Kept) {
  ChangeEveryIndex(
      *FIndexManager, [Cursor](TMdbIndexDef&, TMdbIndex& I) { I.UpdateRecord(Cursor); },
      [Cursor](TMdbIndex& I) {
        // The way back is the same change with old and new swapped.
        const TMdbSwappedRecordBuffers Back(*Cursor);
        I.UpdateRecord(Cursor);
      },
      Kept);
}

std::vector<std::int32_t> TMdbTableData::KeptIndexes(const TMdbCursor* Cursor,
                                                     const std::vector<std::int32_t>& Columns) const {
  std::vector<std::int32_t> Kept;
  if (!HasIndexes()) return Kept;
  // Compared by their names' hashes: two names of one hash count as the same column, so a clash only
  // costs an index its pass.
  std::vector<std::uint32_t> Changed;
  for (const std::int32_t Column : Columns) {
    std::int32_t n = 0;
    Changed.push_back(UpperNameCRC(Cursor->VisibleToTableField(Column, 11448, n).Name()));
  }
  TMdbIndexDefs& Defs = FIndexManager->IndexDefs();
  for (std::int32_t i = 0; i < Defs.Count(); ++i) {
    const TMdbIndexDef& D = *Defs.GetDef(i);
    if (std::none_of(D.FIndexColumns.begin(), D.FIndexColumns.end(), [&](const TMdbIndexColumn& C) {
          return std::find(Changed.begin(), Changed.end(), C.FieldNameCRC()) != Changed.end();
        }))
      Kept.push_back(D.ObjectID());
  }
  return Kept;
}

// What a set delete or update changed so far: each record's id and its stored bytes before the change,
// in the order of the changes. When the operation fails part-way, the records go back newest first,
// with their keys, and the BLOB blocks the changes let go of stay theirs: the blocks are only noted
// while the operation runs, and freed once all of it stood (unless a transaction defers them anyway).
// A transaction's own notes of these changes may stay: they name the bytes the records are back to.
class TMdbTableData::TSetChangeUndo {
 public:
  TSetChangeUndo(TMdbTableData& Table, TMdbCursor* Cursor, bool Deletes)
      : FTable(Table),
        FCursor(Cursor),
        FDeletes(Deletes),
        FRecordSize(Table.CalcRecordSize()),
        FWasDeferring(Table.FBlobs.DeferFrees()),
        FDeferredMark(Table.FBlobs.DeferredCount()) {
    FTable.FBlobs.SetDeferFrees(true);
  }
  ~TSetChangeUndo() {
    if (!FDone) Undo();
  }
  TSetChangeUndo(const TSetChangeUndo&) = delete;
  TSetChangeUndo& operator=(const TSetChangeUndo&) = delete;

  // Room for Count changes, taken once instead of by doubling (each doubling copies every record so far).
  void Reserve(std::size_t Count) {
    FIds.reserve(Count);
    FOld.reserve(Count * static_cast<std::size_t>(FRecordSize));
  }
  // Before the record with Id changes (Old: its stored bytes).
  void Changing(const TMdbRecordID& Id, const Byte* Old) {
    FIds.push_back(Id);
    FOld.insert(FOld.end(), Old, Old + FRecordSize);
  }
  // The deletes noted from now on leave the records' keys in place: DeleteKeys removes them all at
  // once when every record is gone.
  void KeysLater() noexcept { FKeysLater = true; }
  // Removes the keys of every record deleted, index by index, each index in its own order. When one
  // index fails, it has put back what it removed, and the indexes before it get theirs back: the
  // records then go back (Undo) to indexes holding all their keys.
  void DeleteKeys() {
    TMdbBaseIndexManager& M = *FTable.FIndexManager;
    TMdbIndexDefs& Defs = M.IndexDefs();
    const std::int32_t Sid = FTable.SessionIDOf(FCursor);
    std::int32_t i = 0;
    try {
      for (; i < Defs.Count(); ++i) {
        TMdbIndex* I = M.OpenIndex(Defs.GetDef(i)->ObjectID());
        if (!I->DeleteRecords(Sid, FOld.data(), static_cast<std::size_t>(FRecordSize), FIds.data(), FIds.size()))
          DeleteRecordByRecord(*I);
        I->ClearIndexCache(-1);
      }
    } catch (...) {
      for (std::int32_t j = i - 1; j >= 0; --j) {
        try {
          TMdbIndex* I = M.OpenIndex(Defs.GetDef(j)->ObjectID());
          ForEachRecord(FIds.size(), [I](TMdbCursor* C) { I->InsertRecord(C); });
          I->ClearIndexCache(-1);
        } catch (...) {
        }
      }
      throw;
    }
    FKeysGone = true;
  }
  // The change noted last did not happen after all.
  void NotChanged() noexcept {
    FIds.pop_back();
    FOld.resize(FOld.size() - static_cast<std::size_t>(FRecordSize));
  }
  // Every record changed: the blocks the changes let go of go now, or with the transaction.
  void Done() noexcept {
    FDone = true;
    FTable.FBlobs.SetDeferFrees(FWasDeferring);
    if (!FWasDeferring) FTable.FBlobs.FreeDeferredFrom(FDeferredMark);
  }

 private:
  void Undo() noexcept {
    Byte* const OwnCurrent = FCursor->CurrentRecordBuffer();
    Byte* const OwnEdit = FCursor->EditRecordBuffer();
    const TMdbRecordID OwnId = FCursor->CurrentRecordID();
    const std::int32_t Sid = FTable.SessionIDOf(FCursor);
    const std::size_t Size = static_cast<std::size_t>(std::max(FRecordSize, FCursor->Layout().RecordBufferSize));
    std::vector<Byte> Old(Size), Now(Size);
    for (std::size_t k = FIds.size(); k-- > 0;) {
      try {
        std::memcpy(Old.data(), FOld.data() + k * static_cast<std::size_t>(FRecordSize),
                    static_cast<std::size_t>(FRecordSize));
        FCursor->SetCurrentRecordID(FIds[k]);
        FCursor->SetCurrentRecordBuffer(Old.data());
        if (FDeletes) {
          FTable.RestoreDeletedRecord(FIds[k], Old.data());
          if (FTable.HasIndexes() && (!FKeysLater || FKeysGone)) FTable.InsertKeys(FCursor);
          continue;
        }
        // The keys move from the values the record has now back to those it had.
        TMdbNavigationInfo N;
        N.SessionID = Sid;
        N.GetRecordMode = grmCurrent;
        N.RecordID = FIds[k];
        N.RecordBuffer = Now.data();
        FTable.FRecordManager->GetRecordBuffer(N);
        if (N.GetRecordResult != grrOK) continue;
        FCursor->SetEditRecordBuffer(Now.data());
        if (FTable.HasIndexes()) FTable.UpdateKeys(FCursor);
        FTable.FRecordManager->UpdateRecord(Old.data(), FIds[k], Sid);
      } catch (...) {
        // What cannot be put back stays as it is; the rest still goes back.
      }
    }
    FCursor->SetCurrentRecordBuffer(OwnCurrent);
    FCursor->SetEditRecordBuffer(OwnEdit);
    FCursor->SetCurrentRecordID(OwnId);
    FTable.FBlobs.KeepDeferredFrom(FDeferredMark);
    FTable.FBlobs.SetDeferFrees(FWasDeferring);
  }

  // Index I's keys of the records deleted, one by one; on a failure the ones removed go back.
  void DeleteRecordByRecord(TMdbIndex& I) {
    std::size_t Done = 0;
    try {
      ForEachRecord(FIds.size(), [&](TMdbCursor* C) {
        I.DeleteRecord(C);
        ++Done;
      });
    } catch (...) {
      try {
        ForEachRecord(Done, [&](TMdbCursor* C) { I.InsertRecord(C); });
      } catch (...) {
      }
      throw;
    }
  }
  // Step(cursor) for each of the first Count records noted, the cursor on the record's id and old bytes;
  // the cursor's own record comes back after.
  template <class TStep>
  void ForEachRecord(std::size_t Count, TStep&& Step) {
    const TMdbRecordID OwnId = FCursor->CurrentRecordID();
    const std::size_t Size = static_cast<std::size_t>(std::max(FRecordSize, FCursor->Layout().RecordBufferSize));
    std::vector<Byte> Old(Size);
    const TMdbRecordBufferLoan Loan(*FCursor, Old.data());
    try {
      for (std::size_t k = 0; k < Count; ++k) {
        std::memcpy(Old.data(), FOld.data() + k * static_cast<std::size_t>(FRecordSize),
                    static_cast<std::size_t>(FRecordSize));
        FCursor->SetCurrentRecordID(FIds[k]);
        Step(FCursor);
      }
    } catch (...) {
      FCursor->SetCurrentRecordID(OwnId);
      throw;
    }
    FCursor->SetCurrentRecordID(OwnId);
  }

  TMdbTableData& FTable;
  TMdbCursor* FCursor;
  const bool FDeletes;
  const std::int32_t FRecordSize;
  const bool FWasDeferring;
  const std::size_t FDeferredMark;
  bool FDone = false;
  bool FKeysLater = false;
  bool FKeysGone = false;
  std::vector<TMdbRecordID> FIds;
  std::vector<Byte> FOld;
};

void TMdbTableData::DeleteVisibleRecords(TMdbCursor* Cursor) {
  Cursor->GoToRecord(Cursor->CurrentRecordID());
  const bool Visible = ReadsThroughRecordBitmap(Cursor);
  const Int64 N = Visible ? Cursor->FRecordBitmap->GetRecordCount() : InternalGetRecordCount();
  TMdbNavigationInfo Nav;
  FillVisibleNavigation(Cursor, Visible, Nav);
  // Every action half does something now: NO ACTION, like restrict, refuses to leave a child behind.
  const bool Actions = FConstraintManager && FConstraintManager->ConstraintDefs().ForeignKeysActionsExists;
  const std::int32_t Sid = SessionIDOf(Cursor);
  // A cascade this delete sets off may take rows the delete is still to come to (rows referencing one
  // it deleted): their ids are listed before the first goes, and those already gone are passed over.
  const bool Cascading = Actions || ForeignKeyActionsRunning(Cursor->Session());
  std::vector<TMdbRecordID> Listed;
  if (Cascading && !Visible) {
    Listed.reserve(static_cast<std::size_t>(N));
    for (Int64 RecNo = 1; RecNo <= N; ++RecNo) {
      FetchVisibleRecord(Cursor, false, RecNo, Nav, 11466);
      Listed.push_back(Cursor->CurrentRecordID());
    }
  }
  // Without cascades nothing reads the indexes while the records go: their keys go afterwards, each
  // index in its own order, instead of one descent per key in the records' order.
  const bool KeysLater = !Cascading && HasIndexes();
  TSetChangeUndo Undo(*this, Cursor, true);
  if (KeysLater) Undo.KeysLater();
  Undo.Reserve(static_cast<std::size_t>(N));
  for (Int64 RecNo = 1; RecNo <= N; ++RecNo) {
    if (Cascading) {
      Nav.RecordID = Visible ? Cursor->FRecordBitmap->GetRecordIDByRecNo(RecNo)
                             : Listed[static_cast<std::size_t>(RecNo - 1)];
      if (!FRecordManager->IsRecordExists(Nav.RecordID, Sid)) continue;
      Nav.GetRecordMode = grmCurrent;
      InternalGetRecordBuffer(Sid, Nav);
      Cursor->SetCurrentRecordID(Nav.RecordID);
      if (Nav.GetRecordResult != grrOK)
        throw EMdbException(EMdbCannotLoadRecord11466,
                            {Nav.RecordID.PageNo, int(Nav.RecordID.PageItemNo), FTableName});
    } else {
      FetchVisibleRecord(Cursor, Visible, RecNo, Nav, 11466);
    }
    // A child that forbids the delete is noted for the end of the change (found now when the change
    // cannot wait); the other actions run once the row is gone, so a row referencing itself is not
    // its own child.
    if (Actions) RunForeignKeyActions(Cursor, false, TForeignKeyActions::RestrictOnly);
    if (HasIndexes() && !KeysLater) DeleteKeys(Cursor);
    TMdbRecordID Id = Cursor->CurrentRecordID();
    Undo.Changing(Id, Cursor->CurrentRecordBuffer());
    SetRecordChanging(Cursor, false, Cursor->CurrentRecordBuffer());
    if (!FRecordManager->DeleteRecord(Id, Sid)) {
      Undo.NotChanged();
      if (HasIndexes() && !KeysLater) InsertKeys(Cursor);
      throw EMdbException(EMdbCannotLoadRecord11466, {Id.PageNo, int(Id.PageItemNo), FTableName});
    }
    if (Actions) RunForeignKeyActions(Cursor, false, TForeignKeyActions::AllButRestrict);
    // The record goes first; its BLOB blocks only once it is gone, so a refused delete loses nothing.
    ClearBLOBFieldsInRecordBuffer(Cursor->CurrentRecordBuffer());
  }
  if (KeysLater) Undo.DeleteKeys();
  Undo.Done();
}

void TMdbTableData::UpdateVisibleRecords(TMdbCursor* Cursor, TMdbWideStringList* FieldNames,
                                         const std::vector<TMdbVariant*>& Values, bool SkipFKCheck,
                                         const TMdbRowValues& RowValues) {
  const auto nValues = static_cast<std::int32_t>(Values.size());
  const std::int32_t nNames = FieldNames ? FieldNames->Count() : 0;
  if (nValues < 1 || nValues != nNames) throw EMdbException(EMdbInvalidItemNumber11448, {nValues, nNames});
  // The columns are looked up once, before any record changes.
  std::vector<std::int32_t> Columns;
  for (std::int32_t i = 0; i < nNames; ++i) {
    const std::int32_t n = Cursor->VisibleFieldDefs().GetDefNumberByName(FieldNames->Strings(i));
    if (n < 0) throw EMdbException(EMdbCannotFindField, {FieldNames->Strings(i), FTableName});
    Columns.push_back(n);
  }
  Cursor->GoToRecord(Cursor->CurrentRecordID());
  const bool Visible = ReadsThroughRecordBitmap(Cursor);
  const Int64 N = Visible ? Cursor->FRecordBitmap->GetRecordCount() : InternalGetRecordCount();
  TMdbNavigationInfo Nav;
  FillVisibleNavigation(Cursor, Visible, Nav);
  TMdbRecordBuffer EditBuffer(Cursor->Layout().RecordBufferSize);
  Byte* const Edit = EditBuffer.get();
  Cursor->SetEditRecordBuffer(Edit);
  auto Release = [&] {
    Cursor->SetEditRecordBuffer(nullptr);
    EditBuffer.reset();
  };
  const bool Actions = FConstraintManager && FConstraintManager->ConstraintDefs().ForeignKeysActionsExists;
  // An index over none of the columns set keeps every key: its keys are neither made nor compared, nor
  // searched for uniqueness, row after row.
  const std::vector<std::int32_t> Kept = KeptIndexes(Cursor, Columns);
  const bool KeysChange = HasIndexes() && Kept.size() < static_cast<std::size_t>(FIndexManager->IndexDefs().Count());
  try {
    TSetChangeUndo Undo(*this, Cursor, false);
    Undo.Reserve(static_cast<std::size_t>(N));
    for (Int64 RecNo = 1; RecNo <= N; ++RecNo) {
      FetchVisibleRecord(Cursor, Visible, RecNo, Nav, 11449);
      if (RowValues) RowValues(Cursor->CurrentRecordBuffer());
      std::memcpy(Edit, Cursor->CurrentRecordBuffer(), static_cast<std::size_t>(Cursor->Layout().RecordBufferSize));
      for (std::int32_t i = 0; i < nValues; ++i) Cursor->SetFieldValue(Values[i], Columns[i], false);
      CheckConstraints(Cursor, SessionIDOf(Cursor), Cursor->CurrentRecordBuffer(), Edit, false, Cursor->CurrentRecordID(),
                       SkipFKCheck, Kept);
      if (Cursor->IsViewWithCheckOption() && !IsRecordInView(Cursor))
        throw EMdbException(EMdbUpdateViewCheck12608, {FTableName, Cursor->ViewName()});
      // A child that forbids the change is found before it; the other actions run once the row holds
      // its new values, so a row referencing itself follows its own new key.
      if (Actions) RunForeignKeyActions(Cursor, true, TForeignKeyActions::RestrictOnly);
      if (KeysChange) UpdateKeys(Cursor, Kept);
      const TMdbRecordID Id = Cursor->CurrentRecordID();
      Undo.Changing(Id, Edit);
      SetRecordChanging(Cursor, true, Edit);
      if (!FRecordManager->UpdateRecord(Cursor->CurrentRecordBuffer(), Id, SessionIDOf(Cursor))) {
        Undo.NotChanged();
        if (KeysChange) {
          std::swap(Cursor->FCurrentRecordBuffer, Cursor->FEditRecordBuffer);
          try {
            UpdateKeys(Cursor, Kept);
          } catch (...) {
            std::swap(Cursor->FCurrentRecordBuffer, Cursor->FEditRecordBuffer);
            throw;
          }
          std::swap(Cursor->FCurrentRecordBuffer, Cursor->FEditRecordBuffer);
        }
        throw EMdbException(EMdbCannotLoadRecord11449, {Id.PageNo, int(Id.PageItemNo), FTableName});
      }
      if (Actions) RunForeignKeyActions(Cursor, true, TForeignKeyActions::AllButRestrict);
    }
    Undo.Done();
  } catch (...) {
    Release();
    throw;
  }
  Release();
}

// ---- record bitmap upkeep --------------------------------------------------------------------------------

void TMdbTableData::ShowRecord(TMdbCursor* Cursor) {
  const auto Size = static_cast<std::size_t>(CalcRecordSize());
  std::memcpy(Cursor->FTempRecordBuffer.get(), Cursor->CurrentRecordBuffer(), Size);
  const TMdbRecordID Self = Cursor->CurrentRecordID();
  auto Restore = [&] {
    std::memcpy(Cursor->CurrentRecordBuffer(), Cursor->FTempRecordBuffer.get(), Size);
    Cursor->SetCurrentRecordID(Self);
  };
  try {
    TMdbNavigationInfo N;
    N.IndexID = Cursor->FIndexID;
    N.RecordBuffer = Cursor->CurrentRecordBuffer();
    N.RecordID = Self;
    N.GetRecordMode = grmPrior;
    bool Found = false;
    for (;;) {
      InternalGetRecordBuffer(SessionIDOf(Cursor), N);
      if (N.GetRecordResult != grrOK) break;
      Cursor->SetCurrentRecordID(N.RecordID);
      // The nearest record before it that the set lists: another session's record shown now may be
      // one the set never took in.
      if (IsRecordVisible(Cursor) && Cursor->FRecordBitmap->Lists(N.RecordID)) {
        Found = true;
        break;
      }
    }
    if (Found) Cursor->FRecordBitmap->InsertVisibleRecord(Self, N.RecordID, false, false);
    else Cursor->FRecordBitmap->InsertVisibleRecord(Self, Self, true, false);
  } catch (...) {
    Restore();
    throw;
  }
  Restore();
}

void TMdbTableData::UpdateRecordBitmapAfterInsert(TMdbCursor* Cursor, const TMdbCursorPosition& Before) {
  if (!IsRecordVisible(Cursor)) {
    Cursor->SetPosition(Before);
    if (!Cursor->FirstPosition() && !Cursor->LastPosition()) GetRecordBuffer(Cursor, grmCurrent);
  } else if (Cursor->FIndexID != -1) {
    ShowRecord(Cursor);
  } else {
    Cursor->FRecordBitmap->InsertVisibleRecord(Cursor->CurrentRecordID(), Cursor->CurrentRecordID(), false, true);
  }
  Cursor->FRecordBitmap->TookInChange(FRecordManager->ChangeCount());
}

void TMdbTableData::UpdateRecordBitmapAfterUpdate(TMdbCursor* Cursor) {
  TMdbRecordBitmap& B = *Cursor->FRecordBitmap;
  const TMdbRecordID Updated = Cursor->CurrentRecordID();
  // A record found after the set was made (a search, not the set, led the cursor to it) is not in it.
  const bool Listed = B.Lists(Updated);
  if (IsRecordVisible(Cursor)) {
    if (Cursor->FIndexID != -1 && FIndexManager->CompareRecordBuffersByIndex(Cursor->FIndexID, Cursor->CurrentRecordBuffer(),
                                                                             Cursor->EditRecordBuffer(), 0) != 0) {
      if (Listed) B.HideRecord(Updated);
      ShowRecord(Cursor);
    } else if (!Listed) {
      ShowRecord(Cursor);
    }
  } else {
    if (GetRecordBuffer(Cursor, grmNext) != grrOK) GetRecordBuffer(Cursor, grmPrior);
    if (Listed) B.HideRecord(Updated);
  }
  B.TookInChange(FRecordManager->ChangeCount());
}

// ---- page access -----------------------------------------------------------------------------------------

namespace {
TMdbTableCache* RequireCache(const std::unique_ptr<TMdbTableCache>& C) {
  if (!C) throw EMdbException(EMdbNilPointer11868);
  return C.get();
}
}  // namespace

TMdbPage* TMdbTableData::AddPage(std::int32_t SessionID, TMdbDBStateType StateType, std::uint32_t State, bool DoNotUse) {
  return RequireCache(FCache)->AddPage(SessionID, StateType, State, DoNotUse);
}
void TMdbTableData::RemovePage(std::int32_t SessionID, std::int32_t PageNo, TMdbDBStateType StateType,
                               std::uint32_t State) {
  RequireCache(FCache)->RemovePage(SessionID, PageNo, StateType, State);
}
TMdbPage* TMdbTableData::GetPage(std::int32_t SessionID, std::int32_t PageNo, TMdbDBStateType StateType,
                                 std::uint32_t State, bool ReadPage, bool UpdatePage, bool MakeCopy) {
  return RequireCache(FCache)->GetPage(SessionID, PageNo, StateType, State, ReadPage, UpdatePage, MakeCopy);
}
void TMdbTableData::PutPage(TMdbPage* Page) { RequireCache(FCache)->PutPage(Page); }
TMdbTableCache& TMdbTableData::PageCache() { return *RequireCache(FCache); }
void TMdbTableData::UpdatePage(std::int32_t SessionID, TMdbPage* Page, TMdbDBStateType StateType, std::uint32_t State,
                               bool MakeCopy) {
  RequireCache(FCache)->UpdatePage(SessionID, Page, StateType, State, MakeCopy);
}
void TMdbTableData::ApplyChanges(std::uint32_t State1, TMdbDBStateType StateType2, std::uint32_t State2) {
  if (FCache) FCache->ApplyChanges(State1, StateType2, State2);
}
void TMdbTableData::CancelChanges() {
  if (FCache) FCache->CancelChanges();
}

void TMdbTableData::CancelChangesAfterFailure() noexcept {
  try {
    CancelChanges();
  } catch (...) {
  }
}

void TMdbTableData::PrepareApplyChanges() {
  if (FCache) FCache->PrepareApplyChanges();
}

// ---- structure operations shared by the table data kinds ---------------------------------------------

void TMdbTableData::EmptyTable(TMdbCursor* Cursor, bool) {
  if (InUse()) throw EMdbException(EMdbCannotDeleteOpenTable10072, {FTableName});
  if (Cursor == nullptr) throw EMdbException(EMdbNilPointer11887);
  EmptyAllIndexes(SessionIDOf(Cursor));
}

void TMdbTableData::EmptyIndex(std::int32_t IndexID, std::int32_t SessionID) {
  if (FIndexManager) FIndexManager->EmptyIndex(SessionID, IndexID);
  ChangeTableState(ltoEmptyIndex);
}

void TMdbTableData::EmptyAllIndexes(std::int32_t SessionID) {
  if (FIndexManager) FIndexManager->EmptyAllIndexes(SessionID);
}

// ---- create-table checks ---------------------------------------------------------------------------------

void TMdbTableData::CheckFieldDefs(const TMdbFieldDefs& FieldDefs) const {
  if (FieldDefs.Count() == 0) throw EMdbException(EMdbNoFieldsDefined, {FTableName});
  std::unordered_set<std::uint32_t> Seen;
  for (std::int32_t i = 0; i < FieldDefs.Count(); ++i) {
    const TMdbFieldDef& F = *FieldDefs.GetDef(i);
    const String& Name = F.Name();
    if (Name.empty()) throw EMdbException(EMdbUnnamedField, {FTableName});
    if (!Seen.insert(UpperNameCRC(Name)).second)
      throw EMdbException(EMdbDuplicateField, {FTableName, UpperCaseWide(Name)});
    // A mode the algorithm cannot compress with would make a table that refuses every BLOB written to
    // it: refused here, where the definition is made (CREATE, ALTER, a component's field list).
    if (F.IsBlob() && !CompressionModeWorks(F.FBLOBCompressionAlgorithm, F.FBLOBCompressionMode))
      throw EMdbException(EMdbBlobCompressionMode,
                          {FTableName, static_cast<std::int32_t>(F.FBLOBCompressionMode), Name,
                           AnsiToString(CompressionAlgorithmName(F.FBLOBCompressionAlgorithm)),
                           String(F.FBLOBCompressionAlgorithm == acaZLIB ? u"0 to 9" : u"1 to 9")});
  }
}

void TMdbTableData::CheckIndexDefs(const TMdbIndexDefs& IndexDefs, const TMdbFieldDefs& FieldDefs) const {
  std::unordered_set<std::uint32_t> Seen;
  std::int32_t Primary = 0;
  for (std::int32_t i = 0; i < IndexDefs.Count(); ++i) {
    const TMdbIndexDef& D = *IndexDefs.GetDef(i);
    if (D.Name().empty()) throw EMdbException(EMdbUnnamedIndex, {FTableName});
    if (D.ColumnCount() == 0) throw EMdbException(EMdbIndexWithoutFields, {FTableName, D.Name()});
    if (!Seen.insert(UpperNameCRC(D.Name())).second)
      throw EMdbException(EMdbDuplicateIndex, {UpperCaseWide(FTableName), UpperCaseWide(D.Name())});
    // A table whose index could hold no key would take no row, and could not even be dropped.
    CheckIndexKeyLayout(D, FieldDefs);
    if (D.FPrimary) ++Primary;
  }
  if (Primary > 1) throw EMdbException(EMdbMultiplePrimary, {FTableName});
}

void TMdbTableData::CheckConstraintDefs(const TMdbConstraintDefs& ConstraintDefs, const TMdbFieldDefs& FieldDefs) const {
  std::unordered_set<std::uint32_t> Seen;
  for (std::int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    const TMdbConstraintDef* D = ConstraintDefs.GetDef(i);
    if (D->ConstraintType() == ctCheck) {
      const auto& K = static_cast<const TMdbConstraintDefCheck&>(*D);
      const TMdbFieldDef* F = FieldDefs.GetFieldDefByName(K.ColumnName);
      // Named as the check would name them: the bound, then the column.
      for (const TMdbVariant* Bound : {K.MinValue.get(), K.MaxValue.get()})
        if (F != nullptr && Bound != nullptr && !Bound->IsNull() &&
            (IsByteStringBaseType(F->FBaseFieldType) || IsByteStringBaseType(Bound->DataType())))
          throw EMdbException(EMdbIncompatibleCompare,
                              {BaseFieldTypeNameW(Bound->DataType()), BaseFieldTypeNameW(F->FBaseFieldType)});
    }
    const String& Name = D->Name();
    if (Name.empty()) continue;
    if (!Seen.insert(UpperNameCRC(Name)).second) throw EMdbException(EMdbDuplicateConstraint, {FTableName, Name});
  }
  // Temporary tables (results, copies) take no defaults into their rows.
  if (!FTemporary) CheckDefaultsWithinBounds(FieldDefs, ConstraintDefs);
}
