/*
 * Keeps a temporary table: its rows go to an append-only temporary record manager, its index pages
 * to a temporary page manager, and its BLOB values are appended to a temporary stream as a header
 * plus the compressed bytes, with the record holding the value's file offset. Three helpers drive
 * bulk loading through a sole cursor that sees every row. TMdbBulkFill defers index keys and state
 * changes while an empty table is filled, then builds the keys at Finish or drops the rows.
 * TMdbRefill empties the table and defers its state, and TMdbTopFill keeps the best Limit rows in
 * a heap ordered by the first index. A table is saved as field defs, indexes, the record block and
 * the BLOB file; loading it back puts the old content back when the stream is bad.
 */
#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "engines/mdb/runtime/MdbBlobStream.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbBTreeIndex.h"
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
#include "engines/mdb/storage/MdbTempEngine.h"
#include "platform/rtl/DateTime.h"

namespace {


// Copies Count bytes from Source's position to Target's; a short transfer raises Code.
void CopyBytes(TStream* Source, TStream* Target, Int64 Count, int ReadCode, int WriteCode) {
  if (Count <= 0) return;
  // The buffer is at most 1 MiB and no larger than Count. For example, a Count of 3 MiB takes
  // three rounds of 1 MiB, and a Count of 100 takes one round of 100 bytes; each error carries the
  // position, the stream size, the bytes asked for and the bytes got.
  const Int64 ChunkSize = std::min<Int64>(Count, 1 << 20);
  TMdbMemBlock Chunk(ChunkSize);
  for (Int64 Done = 0; Done < Count;) {
    const Int64 n = std::min(ChunkSize, Count - Done);
    const Int64 From = Source->Position();
    const Int64 Got = Source->Read(Chunk.Get(), n);
    if (Got != n) throw EMdbException(ReadCode, SMdbCannotReadStream, {From, Source->Size(), n, Got});
    const Int64 To = Target->Position();
    const Int64 Put = Target->Write(Chunk.Get(), n);
    if (Put != n) throw EMdbException(WriteCode, SMdbCannotWriteStream, {To, Target->Size(), n, Put});
    Done += n;
  }
}

}  // namespace

String MdbGenerateTemporaryTableName() {
  // The engine is seeded once per thread. The mask keeps n non-negative, and the thread id is
  // added to the name; LoadTableFromStream draws again while a table of that name exists.
  thread_local std::mt19937 Random{std::random_device{}()};
  std::uniform_int_distribution<std::int32_t> D(0, INT32_MAX - 1);
  const auto Tick = static_cast<std::int32_t>(CurrentTickCount());
  const std::int32_t n = (D(Random) ^ Tick ^ D(Random) ^ Tick) & INT32_MAX;
  return Format(u"TEMPORARY_TABLE_%d_%d", {n, CurrentThreadID()});
}

// ---- construction ----------------------------------------------------------------------------------------

TMdbTemporaryTableData::TMdbTemporaryTableData(TMdbDatabaseData* aDatabaseData, std::int32_t RecordsPerPage,
                                               std::int32_t AllocRecordsBy)
    : TMdbTableData(aDatabaseData), FRecordsPerPage(RecordsPerPage), FAllocRecordsBy(AllocRecordsBy) {
  // The table starts with an empty page store and cache; a record manager comes only with
  // CreateTable, LoadFromStream or a save that finds none.
  NewPageStore();
  FInMemory = false;
  FTemporary = true;
}

TMdbTemporaryTableData::~TMdbTemporaryTableData() {
  // Cursors still open let go of the table (the database let go of it first: their asking it to free
  // the table finds nothing).
  const std::vector<TMdbCursor*> Open = FCursorList;
  // The loop runs over a copy of the list because it erases from FCursorList as it goes; a cursor
  // that fails to close is still taken off the list.
  for (TMdbCursor* C : Open) {
    try {
      C->CloseTable();
    } catch (...) {
    }
    std::erase(FCursorList, C);
  }
  // Index pages go back to the page manager before it goes (a table freed with its database).
  ReleaseIndexPages();
  FRecordBufferCache.reset();
  FFindRecordCache.reset();
  // Open indexes and the cache hold pages of the page manager: they go first.
  FIndexManager.reset();
  FCache.reset();
  FPageManager.reset();
  FRecordManager.reset();
  FBLOBFile.reset();
}

// Drops every index with session 0 and applies the state, but only when index defs exist; it
// swallows every error so the destructor and the content swap in LoadTableFromStream cannot throw
// here.
void TMdbTemporaryTableData::ReleaseIndexPages() noexcept {
  try {
    if (FIndexManager && FIndexManager->IndexDefs().Count() > 0) {
      FIndexManager->DropAllIndexes(0);
      ApplyChanges(FTableState.TableState, dbstNone, 0);
    }
  } catch (...) {
  }
}

void TMdbTemporaryTableData::NewPageStore() {
  // The index manager and cache hold pages of the old page manager, so they go before it is
  // replaced; the old one is freed when FPageManager is assigned.
  FIndexManager.reset();
  FCache.reset();
  FPageManager = std::make_unique<TMdbTemporaryPageManager>();
  FCache = std::make_unique<TMdbTableCache>(FPageManager.get(), nullptr, -1);
}

void TMdbTemporaryTableData::NewBLOBFile() {
  // The old file and every value in it go before a new, empty one is made.
  FBLOBFile.reset();
  FBLOBFile = std::make_unique<TMdbTemporaryStream>();
}

TMdbPageManager* TMdbTemporaryTableData::GetPageManager() { return FPageManager.get(); }

TMdbTemporaryRecordManager* TMdbTemporaryTableData::TemporaryRecordManager() const {
  // CreateRecordManager is the only place here that makes FRecordManager, and it always makes a
  // temporary record manager.
  return static_cast<TMdbTemporaryRecordManager*>(FRecordManager.get());
}

void TMdbTemporaryTableData::CreateRecordManager() {
  FRecordManager.reset();
  FRecordManager = std::make_unique<TMdbTemporaryRecordManager>(CalcRecordSize(), FRecordsPerPage, FAllocRecordsBy);
}

std::int32_t TMdbTemporaryTableData::CompareRecordID(const TMdbRecordID& RecordID1, const TMdbRecordID& RecordID2) {
  // Records are ordered by their 48-bit number, which is their arrival order. For example, PageNo
  // -1 with PageItemNo 0 is record 4294967295 and comes before PageNo 0 with PageItemNo 1, record
  // 4294967296, although a signed PageNo compare would put it after.
  const Int64 a = TMdbTemporaryRecordManager::RecordNo(RecordID1);
  const Int64 b = TMdbTemporaryRecordManager::RecordNo(RecordID2);
  return a == b ? 0 : (a > b ? 1 : -1);
}

// ---- table operations ------------------------------------------------------------------------------------

void TMdbTemporaryTableData::CreateTable(TMdbCursor* Cursor, TMdbFieldDefs& FieldDefs, TMdbIndexDefs& IndexDefs,
                                         TMdbConstraintDefs& ConstraintDefs) {
  if (FieldDefs.Count() == 0) throw EMdbException(EMdbNoFieldsSpecified10132);
  if (Cursor) SetTableName(Cursor->FTableName);
  CheckFieldDefs(FieldDefs);
  CheckIndexDefs(IndexDefs, FieldDefs);
  CheckConstraintDefs(ConstraintDefs, FieldDefs);
  // Refused before anything is built: the table stays as it was.
  for (std::int32_t i = 0; i < ConstraintDefs.Count(); ++i)
    if (ConstraintDefs.GetDef(i)->ConstraintType() == ctFK) throw EMdbException(EMdbNoForeignKeys);
  // The field manager comes before the record manager because CalcRecordSize reads the fields, and
  // the fresh page store comes before the index manager so that new indexes take its pages.
  CreateSequenceManager();
  CreateFieldManager(FieldDefs);
  NewPageStore();
  CreateIndexManager(IndexDefs);
  CreateConstraintManager(ConstraintDefs);
  CreateRecordManager();
  if (Cursor) InitCursorRecordLayout(Cursor);
  if (FBLOBFieldsPresent) NewBLOBFile();
  else FBLOBFile.reset();
  FCreationDate = Now();
}

void TMdbTemporaryTableData::DeleteTable(TMdbBaseSession* Session, bool Cascade, bool DesignMode) {
  try {
    // Only dropping indexes needs a session: a nil session raises only when indexes exist, and
    // without indexes the records are emptied with session 0.
    TMdbTableData::DeleteTable(Session, Cascade, DesignMode);
    const bool Indexes = FIndexManager && FIndexManager->IndexDefs().Count() > 0;
    std::int32_t Sid = 0;
    if (Indexes) {
      if (Session == nullptr) throw EMdbException(EMdbNilPointer11886);
      Sid = Session->SessionID;
      FIndexManager->DropAllIndexes(Sid);
    }
    if (FRecordManager) FRecordManager->Empty(Sid);
    FBLOBFile.reset();
    ApplyChanges(FTableState.TableState, dbstNone, 0);
  } catch (...) {
    // Any failure, including the base's, gives back the pending changes before it is passed on.
    CancelChangesAfterFailure();
    throw;
  }
}

template <class F>
void TMdbTemporaryTableData::DropRowsAfter(F&& EmptyKeys) {
  // EmptyKeys runs first and may refuse, in which case nothing else is touched. Only after it
  // succeeds are the BLOB file dropped, the records emptied with session -1 and a fresh BLOB file
  // made when the table has BLOB fields.
  try {
    EmptyKeys();
    FBLOBFile.reset();
    if (FRecordManager) FRecordManager->Empty(-1);
    if (FBLOBFieldsPresent) NewBLOBFile();
    // While the state is deferred the empty is only remembered, and EndDeferredState replays it.
    if (FStateDeferred) FDeferredOperation = ltoEmpty;
    else ChangeTableState(ltoEmpty);
    ApplyChanges(FTableState.TableState, dbstNone, 0);
  } catch (...) {
    // A failure part way gives back what was done before it is passed on.
    CancelChangesAfterFailure();
    throw;
  }
}

void TMdbTemporaryTableData::EmptyTable(TMdbCursor* Cursor, bool SkipFKCheck) {
  // The base refuses while cursors have the table open: the BLOB file goes only once it agreed,
  // so a refused empty keeps every value.
  DropRowsAfter([&] { TMdbTableData::EmptyTable(Cursor, SkipFKCheck); });
}


void TMdbTemporaryTableData::DiscardAllRows(TMdbCursor* Cursor) {
  // The indexes are emptied in place of the base's EmptyTable, which is why only a cursor that is
  // alone and sees every row may do this; the cursor then moves to the new first row.
  if (Cursor == nullptr) throw EMdbException(EMdbNilPointer11887);
  if (!IsSoleFullView(Cursor)) throw EMdbException(EMdbNotSupported11301);
  DropRowsAfter([&] { EmptyAllIndexes(SessionIDOf(Cursor)); });
  Cursor->InternalFirst();
}

bool TMdbTemporaryTableData::IsSoleFullView(TMdbCursor* Cursor) const {
  if (Cursor == nullptr) return false;
  // A nil cursor, a second open cursor, an active record bitmap or a restricted view each make
  // this false.
  const bool Sole = FCursorList.size() == 1 && FCursorList.front() == Cursor;
  return Sole && !(Cursor->RecordBitmap() && Cursor->RecordBitmap()->Active()) && !Cursor->IsViewRestricted();
}

bool TMdbTemporaryTableData::DeferKeys(TMdbCursor* Cursor) {
  // Keys are deferred only for an empty table with indexes opened by a sole full view. Once set,
  // the flag stays set until BuildDeferredKeys or CancelDeferredKeys clears it; when another
  // cursor is open, the current flag is returned unchanged.
  if (!IsSoleFullView(Cursor)) return FKeysDeferred;
  const bool Empty = !FRecordManager || FRecordManager->GetRecordCount() == 0;
  FKeysDeferred = FKeysDeferred || (Empty && HasIndexes());
  return FKeysDeferred;
}

bool TMdbTemporaryTableData::DeferState(TMdbCursor* Cursor) {
  // The B-tree pages and key paths carry the state they were read in: an index that takes keys as the
  // rows come needs the state of each insert.
  if (FStateDeferred || !IsSoleFullView(Cursor) || (HasIndexes() && !FKeysDeferred)) return FStateDeferred;
  FStateDeferred = true;
  FDeferredOperation.reset();
  return true;
}

void TMdbTemporaryTableData::EndDeferredState() noexcept {
  if (!FStateDeferred) return;
  // The flag is cleared first, so the replay happens at most once. Only the last operation
  // remembered is replayed, because InsertRecord and DropRowsAfter overwrite it: 1000 inserts give
  // a single ChangeTableState(ltoInsert).
  FStateDeferred = false;
  const std::optional<TMdbLastTableOperation> Operation = std::exchange(FDeferredOperation, std::nullopt);
  if (!Operation) return;
  try {
    ChangeTableState(*Operation);
  } catch (...) {
    // Only the shared state's lock can fail here; the rows stand either way.
  }
}

void TMdbTemporaryTableData::BuildDeferredKeys(TMdbCursor* Cursor) {
  if (!FKeysDeferred) return;
  // The flag is cleared before the build, so a failed build is never retried. On failure every row
  // is dropped, so no row is left without keys.
  FKeysDeferred = false;
  try {
    if (FIndexManager) FIndexManager->BuildAllIndexes(SessionIDOf(Cursor));
    ApplyChanges(FTableState.TableState, dbstNone, 0);
  } catch (...) {
    CancelChangesAfterFailure();
    DropRowsAfter([&] { EmptyAllIndexes(SessionIDOf(Cursor)); });
    throw;
  }
  Cursor->InternalFirst();
}

void TMdbTemporaryTableData::CancelDeferredKeys(TMdbCursor* Cursor) noexcept {
  if (!FKeysDeferred) return;
  // Clearing the flag first makes a second cancel, or one after a build, do nothing.
  FKeysDeferred = false;
  try {
    DropRowsAfter([&] { EmptyAllIndexes(SessionIDOf(Cursor)); });
    Cursor->InternalFirst();
  } catch (...) {
    // The rows stay without keys; the table is a failed query's scratch and goes with it.
  }
}

TMdbBulkFill::TMdbBulkFill(TMdbCursor* Cursor) : FCursor(Cursor) {
  auto* L = dynamic_cast<TMdbLocalCursor*>(Cursor);
  // Only a local cursor on a temporary table is handled; any other cursor leaves FTable nil, and
  // then Finish and the destructor do nothing.
  auto* T = L != nullptr ? dynamic_cast<TMdbTemporaryTableData*>(L->TableData()) : nullptr;
  if (T == nullptr) return;
  // DeferKeys must run before DeferState, because with indexes DeferState tests FKeysDeferred.
  const bool Keys = T->DeferKeys(Cursor);
  if (T->DeferState(Cursor) || Keys) FTable = T;
}

// Reached without Finish, so the fill did not end: the state is replayed first, then the rows are
// dropped.
TMdbBulkFill::~TMdbBulkFill() {
  if (FTable == nullptr) return;
  // The rows the fill left are the state's change before the keys' cancel drops them.
  FTable->EndDeferredState();
  FTable->CancelDeferredKeys(FCursor);
}

void TMdbBulkFill::Finish() {
  if (FTable == nullptr) return;
  TMdbTemporaryTableData* T = FTable;
  // FTable is cleared before any work, so the destructor does nothing afterwards, even when
  // BuildDeferredKeys throws.
  FTable = nullptr;
  // The keys are built in the state the rows left.
  T->EndDeferredState();
  T->BuildDeferredKeys(FCursor);
}

TMdbRefill::TMdbRefill(TMdbCursor* Cursor) {
  // The bitmap is disabled before DeferState and DiscardAllRows, which both test the cursor's
  // record bitmap. The casts below expect a local cursor on a temporary table.
  Cursor->DisableRecordBitmap();
  auto* T = static_cast<TMdbTemporaryTableData*>(static_cast<TMdbLocalCursor*>(Cursor)->TableData());
  if (T->DeferState(Cursor)) FTable = T;
  try {
    T->DiscardAllRows(Cursor);
  } catch (...) {
    // A constructor that throws runs no destructor, so the deferred state is ended here.
    if (FTable != nullptr) FTable->EndDeferredState();
    throw;
  }
}

TMdbRefill::~TMdbRefill() { End(); }

void TMdbRefill::End() noexcept {
  // The exchange ends the state at most once, whether from End or from the destructor.
  if (FTable != nullptr) std::exchange(FTable, nullptr)->EndDeferredState();
}

TMdbTopFill::TMdbTopFill(TMdbCursor* Cursor, Int64 Limit) {
  auto* L = dynamic_cast<TMdbLocalCursor*>(Cursor);
  TMdbTableData* T = L != nullptr ? L->TableData() : nullptr;
  FIndexes = T != nullptr ? T->IndexManager() : nullptr;
  // Rows are ranked by the table's first index. An index this object opens is closed again by the
  // destructor, and a negative Limit counts as 0.
  if (FIndexes == nullptr || FIndexes->IndexDefs().Count() == 0) throw EMdbException(EMdbNilPointer11497);
  const TMdbIndexDef* D = FIndexes->IndexDefs().GetIndexDef(0);
  FIndexID = D->ObjectID();
  FColumns = D->ColumnCount();
  FLimit = static_cast<std::size_t>(std::max<Int64>(Limit, 0));
  FIndex = FIndexes->FindOpenIndex(FIndexID);
  if (FIndex == nullptr) {
    FIndex = FIndexes->OpenIndex(FIndexID);
    FOpenedIndex = true;
  }
  // The index's key covers its columns alone: the text columns are copied once a row into a key
  // instead of twice a comparison.
  TMdbBTreeIndex* Tree = FIndex->BTree();
  if (Tree != nullptr && Tree->KeyRef().PartCount() == FColumns) FKeys = &Tree->KeyRef();
  // An image is the index key when the key's parts match the index columns one to one, otherwise
  // the whole record buffer; a key size below 1 counts as 1.
  FImageSize = static_cast<std::size_t>(FKeys != nullptr ? std::max(FKeys->KeySize(), 1) : Cursor->Layout().RecordBufferSize);
  FIncoming.resize(FImageSize);
}

TMdbTopFill::~TMdbTopFill() {
  if (FOpenedIndex) FIndexes->CloseIndex(FIndexID);
}

void TMdbTopFill::MakeImage(const Byte* Buffer, Byte* Image) const {
  if (FKeys != nullptr) FKeys->MakeKeyFromRecordBuffer(Buffer, Image);
  else std::memcpy(Image, Buffer, FImageSize);
}

std::int32_t TMdbTopFill::CompareImages(const Byte* A, const Byte* B) {
  // Keys are compared by the key itself, and record buffers by the index's first FColumns columns.
  return FKeys != nullptr ? FKeys->CompareKeys(A, B) : FIndex->CompareRecordBuffersByIndex(A, B, FColumns);
}

std::int32_t TMdbTopFill::CompareRecordToImage(const Byte* Buffer, const Byte* Image) {
  return FKeys != nullptr ? FKeys->CompareRecordToKey(Buffer, Image) : CompareImages(Buffer, Image);
}

bool TMdbTopFill::Before(std::size_t A, std::size_t B) {
  // Equal images are broken by arrival, so the earlier row ranks first. Under this order the heap
  // front is the worst kept row, the one evicted next.
  const std::int32_t c = CompareImages(Image(A), Image(B));
  return c != 0 ? c < 0 : FArrival[A] < FArrival[B];
}

bool TMdbTopFill::Admit(const Byte* Buffer) {
  if (FLimit == 0) return false;
  const auto Later = [this](std::size_t A, std::size_t B) { return Before(A, B); };
  // Most rows of a long input are turned away here, judged from the record itself: only a row that
  // enters is made into an image.
  // A row equal to the last of the best comes after it (it came later): only a better one enters.
  if (FHeap.size() >= FLimit && CompareRecordToImage(Buffer, Image(FHeap.front())) >= 0) return false;
  MakeImage(Buffer, FIncoming.data());
  std::size_t Slot;
  // Slots are added until the limit is reached and reused after that, so FRows never grows past
  // FLimit x FImageSize bytes.
  if (FHeap.size() < FLimit) {
    Slot = FHeap.size();
    FRows.resize((Slot + 1) * FImageSize);
    FArrival.push_back(0);
  } else {
    // pop_heap moves the worst kept row to the back, and its slot takes the new image.
    std::pop_heap(FHeap.begin(), FHeap.end(), Later);
    Slot = FHeap.back();
    FHeap.pop_back();
  }
  std::memcpy(Image(Slot), FIncoming.data(), FImageSize);
  FArrival[Slot] = FArrived++;
  FHeap.push_back(Slot);
  std::push_heap(FHeap.begin(), FHeap.end(), Later);
  return true;
}

bool TMdbTopFill::JudgeFrom(const TMdbFieldDefs& Defs, const std::vector<std::int32_t>& Fields) {
  // Maps each key part onto a source record through Fields, from key field number to source field.
  // For example, if a part reads field 2 and Fields[2] is 5, it reads field 5 at its memory
  // offset. A BLOB field, another base type, or a memory size that is not the part size minus one
  // makes this return false and leaves FSourceParts empty.
  FSourceParts.clear();
  if (FKeys == nullptr) return false;
  std::vector<TMdbKeyPart> Parts = FKeys->Parts;
  for (TMdbKeyPart& P : Parts) {
    const std::int32_t n = P.FieldNo >= 0 && static_cast<std::size_t>(P.FieldNo) < Fields.size() ? Fields[static_cast<std::size_t>(P.FieldNo)] : -1;
    if (n < 0 || n >= Defs.Count()) return false;
    const TMdbFieldDef& F = *Defs.GetDef(n);
    if (F.IsBlob() || F.FBaseFieldType != P.DataType || F.FMemoryDataSize != P.Size - 1) return false;
    P.FieldNo = n;
    P.OffsetInRecordBuffer = F.FMemoryOffset;
  }
  FSourceParts = std::move(Parts);
  return true;
}

bool TMdbTopFill::Rejects(const Byte* Record) {
  // With limit 0 every row is refused. Without source parts nothing is refused here and Admit
  // judges the row; with them, a row is refused only when the heap is full and the row is not
  // better than the worst kept one.
  if (FLimit == 0) return true;
  return !FSourceParts.empty() && FHeap.size() >= FLimit &&
         FKeys->CompareRecordToKey(Record, Image(FHeap.front()), FSourceParts) >= 0;
}

void TMdbTemporaryTableData::OpenTable(TMdbCursor* Cursor) {
  // The table takes the name the cursor opened it by.
  if (Cursor->FTableName != FTableName) SetTableName(Cursor->FTableName);
  TMdbTableData::OpenTable(Cursor);
}


void TMdbTemporaryTableData::AddIndex(TMdbIndexDef* IndexDef, TMdbCursor* Cursor) {
  TMdbTableData::AddIndex(IndexDef, Cursor);
  ApplyChanges(FTableState.TableState, dbstNone, 0);
}

void TMdbTemporaryTableData::DeleteVisibleRecords(TMdbCursor*) { throw EMdbException(EMdbNotSupported11301); }

void TMdbTemporaryTableData::InternalSetRecNo(TMdbCursor* Cursor, Int64 RecNo) {
  if (!FRecordManager) throw EMdbException(EMdbNilPointer10136);
  // Converts the 1-based RecNo to a 0-based record number: RecNo 5 is record 4, and RecNo 0 or -3
  // is record 0; InternalGetRecNo adds the 1 back.
  Cursor->SetCurrentRecordID(TMdbTemporaryRecordManager::RecordIDOf(RecNo <= 1 ? 0 : RecNo - 1));
}

Int64 TMdbTemporaryTableData::InternalGetRecNo(TMdbCursor* Cursor) {
  if (!FRecordManager) throw EMdbException(EMdbNilPointer10137);
  return TMdbTemporaryRecordManager::RecordNo(Cursor->CurrentRecordID()) + 1;
}

// ---- records ---------------------------------------------------------------------------------------------

bool TMdbTemporaryTableData::InsertRecord(TMdbCursor*& Cursor) {
  if (!FRecordManager) throw EMdbException(EMdbNilPointer10134);
  if (Cursor->CurrentRecordBuffer() == nullptr) throw EMdbException(EMdbNilPointer10135);
  // Where the cursor stood, kept in place: every row copied into a result comes here, and only a
  // failed index insert or a cursor showing a subset of the rows needs it again.
  const TMdbCursorPosition Before = Cursor->Position();
  TMdbRecordID NewId;
  bool Added = false;
  try {
    // A refused add and an exception from it both return false, and the cursor is left untouched.
    Added = FRecordManager->AddRecord(Cursor->CurrentRecordBuffer(), NewId, -1);
  } catch (...) {
    Added = false;
  }
  if (!Added) return false;
  Cursor->SetCurrentRecordID(NewId);
  // With keys deferred, the row goes in without keys, and BuildDeferredKeys adds them later.
  if (!FKeysDeferred && FIndexManager && FIndexManager->IndexDefs().Count() > 0) {
    try {
      FIndexManager->InsertRecord(Cursor);
    } catch (...) {
      // A record the indexes do not know would show in physical order only: it goes again.
      CancelChangesAfterFailure();
      TemporaryRecordManager()->DropLastRecord();
      Cursor->SetPosition(Before);
      throw;
    }
  }
  // A deferred state only remembers the insert, and EndDeferredState replays it once.
  if (FStateDeferred) FDeferredOperation = ltoInsert;
  else ChangeTableState(ltoInsert);
  ApplyChanges(FTableState.TableState, dbstNone, 0);
  Cursor->GoToRecord(Cursor->CurrentRecordID());
  // The bitmap update uses the position from before the insert.
  if (Cursor->RecordBitmap() && Cursor->RecordBitmap()->Active()) UpdateRecordBitmapAfterInsert(Cursor, Before);
  return true;
}

// ---- BLOB values -----------------------------------------------------------------------------------------

TMdbStream* TMdbTemporaryTableData::InternalCreateBlobStream(TMdbCursor* Cursor, bool ToInsert, std::int32_t FieldNo,
                                                             TMdbBLOBOpenMode OpenMode) {
  if (!FBLOBFile) throw EMdbException(EMdbNilPointer10140);
  return TMdbTableData::InternalCreateBlobStream(Cursor, ToInsert, FieldNo, OpenMode);
}

void TMdbTemporaryTableData::OpenBlobStream(TMdbCursor* Cursor, std::int32_t FieldNo, TMdbBLOBOpenMode OpenMode,
                                            TMdbLocalBLOBStream& Stream) {
  if (!FBLOBFile) throw EMdbException(EMdbNilPointer10140);
  TMdbBLOBDescriptor D;
  // The record field holds the 8-byte file offset where the value's header starts.
  if (OpenEmptyBlobStream(Cursor, FieldNo, OpenMode, Stream, D)) return;
  const TMdbFieldDef& F = *FieldDefs().GetDef(FieldNo);
  const Byte* Record = Cursor->CurrentRecordBuffer();
  Int64 P;
  std::memcpy(&P, Record + F.FMemoryOffset, 8);
  const Int64 FileSize = FBLOBFile->Size();
  const Int64 Before = FBLOBFile->Position();
  FBLOBFile->SetPosition(P);
  // A stream that cannot reach P is left at another position, which is why the position is checked
  // after the seek.
  if (P < 0 || FBLOBFile->Position() != P) throw EMdbException(EMdbCannotSetPosition10141, {P, Before, FileSize});
  Byte Header[kMdbTemporaryBLOBHeaderSize];
  const Int64 Got = FBLOBFile->Read(Header, kMdbTemporaryBLOBHeaderSize);
  if (Got != kMdbTemporaryBLOBHeaderSize)
    throw EMdbException(EMdbCannotReadStream10142, {P, FileSize, Int64(kMdbTemporaryBLOBHeaderSize), Got});
  std::int32_t NumBlocks;
  Int64 Uncompressed, L;
  // Header layout: an Int32 block count at byte 0, an Int64 uncompressed size at byte 4 and an
  // Int64 stored length at byte 12.
  std::memcpy(&NumBlocks, Header, 4);
  std::memcpy(&Uncompressed, Header + 4, 8);
  std::memcpy(&L, Header + 12, 8);
  const Int64 Left = FileSize - P - kMdbTemporaryBLOBHeaderSize;
  // The stored length is checked against the bytes left before anything is allocated. For example,
  // a 1000-byte file with the value at 900 and a 20-byte header leaves 80 bytes, so a length of
  // 100 raises.
  if (NumBlocks < 0 || Uncompressed < 0 || L < 0 || L > Left)
    throw EMdbException(EMdbInvalidBLOBFile10142, {Format(u"value of %d bytes at %d, %d bytes left", {L, P, Left})});
  D.NumBlocks = NumBlocks;
  D.UncompressedSize = Uncompressed;
  if (L == 0) {
    // An empty stored value opens with no bytes.
    Stream.Open(OpenMode, FieldNo, D, Header, 0);
    return;
  }
  TMdbMemBlock Bytes(L);
  const Int64 Read = FBLOBFile->Read(Bytes.Get(), L);
  if (Read != L) throw EMdbException(EMdbCannotReadStream10142, {P + kMdbTemporaryBLOBHeaderSize, FileSize, L, Read});
  Stream.Open(OpenMode, FieldNo, D, Bytes.Get(), L);
}

void TMdbTemporaryTableData::WriteBLOBFieldToRecordBuffer(TMdbCursor* Cursor, std::int32_t FieldNo,
                                                          TMdbLocalBLOBStream* BLOBStream) {
  if (!FBLOBFile) throw EMdbException(EMdbNilPointer10144);
  // An unchanged value leaves the record as it is, and an empty value only marks the field null,
  // with nothing written.
  if (!BLOBStream->Modified()) return;
  const TMdbFieldDef& F = *FieldDefs().GetDef(FieldNo);
  Byte* Record = Cursor->CurrentRecordBuffer();
  TMdbCompressedBLOBStream* C = BLOBStream->TemporaryStream();
  if (C->Size() == 0) {
    SetRecordFieldNull(Record, FieldNo, true);
    return;
  }
  // Values are only appended at the file's end, so earlier offsets held by records keep pointing
  // at their values.
  const Int64 End = FBLOBFile->Size();
  const Int64 Before = FBLOBFile->Position();
  FBLOBFile->SetPosition(End);
  if (FBLOBFile->Position() != End) throw EMdbException(EMdbCannotSetPosition10422, {End, Before, End});
  const Int64 P = End;
  TStream* Data = C->CompressedStream();
  const Int64 L = Data->Size();
  const Int64 Blocks = C->BLOBDescriptor().NumBlocks;
  // The block count must fit the header's Int32 field.
  if (Blocks < 0 || Blocks > INT32_MAX)
    throw EMdbException(EMdbInvalidBLOBFile10145, {Format(u"%d compressed blocks", {Blocks})});
  Byte Header[kMdbTemporaryBLOBHeaderSize];
  const auto NumBlocks = static_cast<std::int32_t>(Blocks);
  const Int64 Uncompressed = C->Size();
  std::memcpy(Header, &NumBlocks, 4);
  std::memcpy(Header + 4, &Uncompressed, 8);
  std::memcpy(Header + 12, &L, 8);
  try {
    const Int64 Put = FBLOBFile->Write(Header, kMdbTemporaryBLOBHeaderSize);
    if (Put != kMdbTemporaryBLOBHeaderSize)
      throw EMdbException(EMdbCannotWriteStream10145, {P, FBLOBFile->Size(), Int64(kMdbTemporaryBLOBHeaderSize), Put});
    // The source's position is put back only after a full copy.
    const Int64 Keep = Data->Position();
    Data->SetPosition(0);
    CopyBytes(Data, FBLOBFile.get(), L, 10145, 10145);
    Data->SetPosition(Keep);
  } catch (...) {
    // A value written in part is cut off again: the file ends with whole values only.
    try {
      FBLOBFile->SetSize(P);
    } catch (...) {
    }
    throw;
  }
  // The offset goes into the record only after the whole value is written.
  std::memcpy(Record + F.FMemoryOffset, &P, 8);
  SetRecordFieldNull(Record, FieldNo, false);
}

// ---- the temporary table stream --------------------------------------------------------------------------

void TMdbTemporaryTableData::SaveTableToStream(TStream* Stream, TMdbCompressionAlgorithm, Byte, std::int32_t, bool) {
  if (Stream == nullptr) throw EMdbException(EMdbNilPointer11194);
  if (!FFieldManager) throw EMdbException(EMdbNoFieldsSpecified10131);
  // The write order (fields, indexes, records, then the BLOB length and bytes) is the order
  // LoadFromStream reads. Without an index manager, empty index defs and the page manager are
  // written in its place.
  FFieldManager->SaveToStream(Stream);
  if (FIndexManager) {
    FIndexManager->SaveToStream(Stream);
  } else {
    TMdbIndexDefs().SaveToStream(Stream);
    FPageManager->SaveToStream(Stream);
  }
  // A missing record manager is made here, so the record block is always written; an empty one
  // writes a count of 0.
  if (!FRecordManager) CreateRecordManager();
  FRecordManager->SaveToStream(Stream);
  const Int64 S = FBLOBFile ? FBLOBFile->Size() : 0;
  WriteValueToStream(S, Stream, 11194);
  if (S > 0) {
    FBLOBFile->SetPosition(0);
    CopyBytes(FBLOBFile.get(), Stream, S, 11194, 11194);
  }
  // The stream is left at its end for what is written after the table.
  Stream->Seek(0, TSeekOrigin::soEnd);
}

void TMdbTemporaryTableData::LoadFromStream(TStream* Stream) {
  FFieldManager = std::make_unique<TMdbBaseFieldManager>(this, FSequenceManager.get());
  FFieldManager->LoadFromStream(Stream);
  TMdbFieldDefs& Fields = FFieldManager->FieldDefs();
  // Field offsets are computed anew before the record manager is made, since its record size comes
  // from them.
  Fields.RecalcFieldOffsets();
  FBLOBFieldsPresent = false;
  for (std::int32_t i = 0; i < Fields.Count(); ++i) {
    const TMdbFieldDef& F = *Fields.GetDef(i);
    if (!F.IsBlob()) continue;
    FBLOBFieldsPresent = true;
    if (F.FBLOBBlockSize <= 0) throw EMdbException(EMdbBlobBlockSizeZero11333, {F.Name()});
  }
  // Constraints are not in the stream and start empty. The fresh page store must exist before the
  // index manager loads its pages into it.
  FConstraintManager = std::make_unique<TMdbBaseConstraintManager>(this);
  NewPageStore();
  FIndexManager = std::make_unique<TMdbBaseIndexManager>(this);
  FIndexManager->LoadFromStream(Stream);
  CreateRecordManager();
  FRecordManager->LoadFromStream(Stream);
  const Int64 S = ReadValueFromStream<Int64>(Stream, 11195);
  const Int64 Left = std::max<Int64>(Stream->Size() - Stream->Position(), 0);
  // The announced BLOB length is checked against the bytes left before anything is copied.
  if (S < 0 || S > Left)
    throw EMdbException(EMdbInvalidBLOBFile11195, {Format(u"%d bytes announced, %d left", {S, Left})});
  FBLOBFile.reset();
  if (FBLOBFieldsPresent) {
    NewBLOBFile();
    CopyBytes(Stream, FBLOBFile.get(), S, 11195, 11195);
  } else if (S > 0) {
    // Values without a BLOB field to name them: nothing can read them.
    SetStreamPosition(Stream, 11195, Stream->Position() + S);
  }
}

void TMdbTemporaryTableData::LoadTableFromStream(TMdbCursor* Cursor, TStream* Stream) {
  TMdbTableData::LoadTableFromStream(Cursor, Stream);
  if (Stream == nullptr) throw EMdbException(EMdbNilPointer11195);
  String Name;
  do {
    // Draws names until one is free in the database, so the loaded content never takes an existing
    // table's name.
    Name = MdbGenerateTemporaryTableName();
  } while (FDatabaseData && FDatabaseData->TableExists(Cursor ? Cursor->Session() : nullptr, Name));
  // What the table holds is set aside and comes back when the stream is bad.
  TContentManagers Saved;
  Saved.TakeFrom(*this, FPageManager);
  std::unique_ptr<TMdbTemporaryStream> SavedBLOBFile = std::move(FBLOBFile);
  const String SavedName = FTableName;
  const bool SavedBLOBFieldsPresent = FBLOBFieldsPresent;
  try {
    SetTableName(Name);
    CreateSequenceManager();
    LoadFromStream(Stream);
  } catch (...) {
    // The half-read pages go with their store, which was never in use.
    Saved.RestoreTo(*this, FPageManager, [](TMdbPageManager* Pages) {
      // The content set aside comes back, and the store filled by the failed load is discarded.
      if (auto* P = dynamic_cast<TMdbTemporaryPageManager*>(Pages)) P->Discard();
    });
    FBLOBFile = std::move(SavedBLOBFile);
    SetTableName(SavedName);
    FBLOBFieldsPresent = SavedBLOBFieldsPresent;
    throw;
  }
  // The old content's index pages go back to its own page manager before that goes: the loaded
  // content steps aside while they are dropped.
  if (Saved.Indexes) {
    TContentManagers Loaded;
    Loaded.TakeFrom(*this, FPageManager);
    Saved.RestoreTo(*this, FPageManager);
    ReleaseIndexPages();
    Loaded.RestoreTo(*this, FPageManager);
  }
  FCreationDate = Now();
}
