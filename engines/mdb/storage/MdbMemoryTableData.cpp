#include "engines/mdb/storage/MdbMemoryTableData.h"

#include "engines/mdb/storage/MdbMemoryDatabaseData.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/mdb/runtime/MdbBlobStream.h"
#include "engines/mdb/runtime/MdbCompression.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbCache.h"
#include "engines/mdb/storage/MdbConstraints.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbDatabaseData.h"
#include "engines/mdb/storage/MdbManagers.h"
#include "engines/mdb/storage/MdbMemoryDatabaseData.h"
#include "engines/mdb/storage/MdbPageManager.h"
#include "engines/mdb/storage/MdbRecordCaches.h"
#include "engines/mdb/storage/MdbRecordManager.h"
#include "engines/mdb/storage/MdbSession.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"

namespace {


#pragma pack(push, 1)
struct THeader {
  char Signature[4];
  double Version;
  Int64 RecordCount;
  Int64 UncompressedSize;
  Int64 Reserved;
  std::int32_t BlockSize;
  Byte Algorithm;
  Byte Mode;
};
#pragma pack(pop)
static_assert(sizeof(THeader) == kMdbTableStreamHeaderSize);

constexpr std::int32_t kBlobItemSize = 20;  // the block's 12-byte header and Int64 data length

std::vector<TMdbBlobFieldSlot> BlobSlotsOf(TMdbFieldDefs& Fields) {
  std::vector<TMdbBlobFieldSlot> Slots;
  for (std::int32_t i = 0; i < Fields.Count(); ++i)
    if (Fields.GetDef(i)->IsBlob()) Slots.push_back({i, Fields.GetDef(i)->FMemoryOffset});
  return Slots;
}

// Gathers small writes into large ones; Position() is the target's position of the next byte.
class TChunkWriter {
 public:
  explicit TChunkWriter(TStream* S) : FStream(S), FBase(S->Position()) { FBuf.reserve(kChunk); }
  Int64 Position() const { return FBase + static_cast<Int64>(FBuf.size()); }
  void Put(const void* P, std::size_t n, int Code) {
    if (FBuf.size() + n > kChunk) Flush(Code);
    if (n >= kChunk) {
      WriteBufferToStream(P, static_cast<Int64>(n), FStream, Code);
      FBase += static_cast<Int64>(n);
      return;
    }
    const auto* b = static_cast<const Byte*>(P);
    FBuf.insert(FBuf.end(), b, b + n);
  }
  void Flush(int Code) {
    if (FBuf.empty()) return;
    WriteBufferToStream(FBuf.data(), static_cast<Int64>(FBuf.size()), FStream, Code);
    FBase += static_cast<Int64>(FBuf.size());
    FBuf.clear();
  }

 private:
  static constexpr std::size_t kChunk = 1 << 16;
  TStream* FStream;
  Int64 FBase;
  std::vector<Byte> FBuf;
};

// Set by tests only, to make a save meet a failing compressor; read once per save, by saves that may
// run on several threads at once.
std::atomic<TMdbTableBodyCompressor> TestBodyCompressor{nullptr};

// A read-only stream over a decompressed body (a runtime-heap buffer it frees).
class TBodyStream : public TStream {
 public:
  TBodyStream(void* Buffer, Int64 Size) : FBuffer(Buffer), FSize(Size) {}
  ~TBodyStream() override { FreeRuntimeBuffer(FBuffer); }
  Int64 Read(void* Buffer, Int64 Count) override {
    const Int64 n = std::clamp<Int64>(FSize - FPos, 0, std::max<Int64>(Count, 0));
    if (n > 0 && FPos >= 0) std::memcpy(Buffer, static_cast<const Byte*>(FBuffer) + FPos, static_cast<std::size_t>(n));
    else if (FPos < 0) return 0;
    FPos += n;
    return n;
  }
  Int64 Write(const void*, Int64) override { return 0; }
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override {
    if (Origin == TSeekOrigin::soBeginning) FPos = Offset;
    else if (Origin == TSeekOrigin::soCurrent) FPos += Offset;
    else FPos = FSize + Offset;
    return FPos;
  }
  Int64 Size() override { return FSize; }
  const Byte* Data() const { return static_cast<const Byte*>(FBuffer); }

 private:
  void* FBuffer;
  Int64 FSize;
  Int64 FPos = 0;
};

// A body inflated as it is read, through a window of its own: neither the whole compressed block of a
// file nor the whole uncompressed body is ever held, so a load touches no memory beyond the table's own
// and the window, which stays in the cache. Positions count in the uncompressed body; Size() is the
// size the header claims, which Finish() holds the stream to.
class TZLibBodyReader : public TStream {
 public:
  TZLibBodyReader(TStream* Source, Int64 Packed, const Byte* InPlace, Int64 Claimed, const String& TableName)
      : FClaimed(Claimed), FTableName(TableName) {
    if (InPlace != nullptr) {
      FReader.emplace(InPlace, Packed, Claimed);
      return;
    }
    FReader.emplace(
        [Source, Left = Packed](void* P, std::int32_t n) mutable -> std::int32_t {
          const auto Piece = static_cast<std::int32_t>(std::min<Int64>(n, Left));
          if (Piece > 0) ReadBufferFromStream(P, Piece, Source, 10160);
          Left -= Piece;
          return Piece;
        },
        Claimed);
  }
  // n bytes at the position, where they stand in the window (valid until the next call), and the position
  // past them; nil when n is larger than the window (Read them instead). Short data raises Code.
  const Byte* Next(Int64 n, int Code) {
    if (n > kWindow) return nullptr;
    if (FEnd - FAt < n) Refill(n, Code);
    const Byte* P = FWindow.get() + FAt;
    FAt += n;
    FPos += n;
    return P;
  }
  Int64 Read(void* Buffer, Int64 Count) override {
    if (Count <= 0) return 0;
    auto* Out = static_cast<Byte*>(Buffer);
    const Int64 FromWindow = std::min(Count, FEnd - FAt);
    if (FromWindow > 0) std::memcpy(Out, FWindow.get() + FAt, static_cast<std::size_t>(FromWindow));
    FAt += FromWindow;
    Int64 Done = FromWindow;
    // A large rest goes straight to its place; a small one through the window.
    if (Done < Count && Count - Done >= kWindow) Done += Inflate(Out + Done, Count - Done);
    if (Done < Count) {
      Refill(std::min(Count - Done, kWindow), 0);
      const Int64 More = std::min(Count - Done, FEnd - FAt);
      if (More > 0) std::memcpy(Out + Done, FWindow.get() + FAt, static_cast<std::size_t>(More));
      FAt += More;
      Done += More;
    }
    FPos += Done;
    return Done;
  }
  // n bytes read whole into memory that grows only as they come; fewer raise Code.
  std::vector<Byte> ReadBorneOut(Int64 n, int Code) {
    std::vector<Byte> Out;
    while (static_cast<Int64>(Out.size()) < n) {
      const Int64 At = static_cast<Int64>(Out.size());
      const Int64 Piece = std::min(n - At, kWindow);
      Out.resize(static_cast<std::size_t>(At + Piece));
      if (Read(Out.data() + At, Piece) != Piece) throw EMdbException(Code, SMdbCannotReadStream, {FPos, FPos, n, At});
    }
    return Out;
  }
  Int64 Write(const void*, Int64) override { return 0; }
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override {
    // Only asked for the position: the body is read front to back.
    if (Offset == 0 && Origin == TSeekOrigin::soCurrent) return FPos;
    throw EMdbException(EMdbCannotSetPosition10155, {Offset, FPos, FPos});
  }
  Int64 Size() override { return FClaimed; }
  static constexpr Int64 kWindow = 1 << 18;
  // The rest of the body is read (and dropped): the stream must end where the header says.
  void Finish() {
    Byte Rest[4096];
    while (!FReader->Finished() && Inflate(Rest, sizeof Rest) > 0) {
    }
    if (!FReader->Finished() || FReader->TotalOut() != FClaimed)
      throw EMdbException(EMdbTableDecompressFailed,
                          {FTableName, int(acaZLIB), Format(u"%d bytes, header says %d", {FReader->TotalOut(), FClaimed})},
                          TFailureKind::fkDamaged);
  }

 private:
  // Damaged data is the load's decompression failure, whatever piece of the body meets it.
  Int64 Inflate(Byte* Into, Int64 n) {
    try {
      return FReader->Read(Into, n);
    } catch (const ECompressionError& E) {
      throw EMdbException(EMdbTableDecompressFailed, {FTableName, int(acaZLIB), E.Message()}, TFailureKind::fkDamaged);
    }
  }
  // At least n bytes (n <= kWindow) from the position on in the window; fewer raise Code (unless 0).
  void Refill(Int64 n, int Code) {
    if (!FWindow) FWindow = std::make_unique_for_overwrite<Byte[]>(static_cast<std::size_t>(kWindow));
    const Int64 Kept = FEnd - FAt;
    if (Kept > 0 && FAt > 0) std::memmove(FWindow.get(), FWindow.get() + FAt, static_cast<std::size_t>(Kept));
    FAt = 0;
    FEnd = Kept;
    FEnd += Inflate(FWindow.get() + FEnd, kWindow - FEnd);
    // The packed bytes were all there (the header's size was checked against the stream): a body that
    // inflates short is damaged.
    if (Code != 0 && FEnd < n)
      throw EMdbException(Code, SMdbCannotReadStream, {FPos, FPos + FEnd, n, FEnd}, TFailureKind::fkDamaged);
  }

  std::optional<TMdbZLibStreamReader> FReader;
  std::unique_ptr<Byte[]> FWindow;
  Int64 FAt = 0, FEnd = 0;  // the window's unread bytes
  Int64 FPos = 0;
  Int64 FClaimed;
  const String& FTableName;
};

// A body compressed with zlib as it is written, straight into the target stream: no copy of the whole
// body is made. Positions count in the uncompressed body.
class TZLibBodyWriter : public TStream {
 public:
  TZLibBodyWriter(TStream* Target, int Level, const String& TableName)
      : FWriter(Level, [Target](const void* P, std::int32_t n) { WriteBufferToStream(P, n, Target, 10156); }),
        FLevel(Level),
        FTableName(TableName) {}
  Int64 Read(void*, Int64) override { return 0; }
  Int64 Write(const void* Buffer, Int64 Count) override {
    if (Count <= 0) return 0;
    if (FWriter.TotalIn() + Count > kMdbMaxTableStreamBody)
      throw EMdbException(EMdbTableCompressFailed, {FTableName, int(acaZLIB), FLevel, FWriter.TotalIn() + Count});
    FWriter.Write(Buffer, Count);
    return Count;
  }
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override {
    // Only asked for the position: the body is written front to back.
    if (Offset == 0 && Origin != TSeekOrigin::soBeginning) return FWriter.TotalIn();
    throw EMdbException(EMdbCannotSetPosition10155, {Offset, FWriter.TotalIn(), FWriter.TotalIn()});
  }
  Int64 Size() override { return FWriter.TotalIn(); }
  void Finish() { FWriter.Finish(); }
  Int64 TotalOut() const { return FWriter.TotalOut(); }

 private:
  TMdbZLibStreamWriter FWriter;
  int FLevel;
  const String& FTableName;
};

// The runtime buffer of a compressor, released on every way out.
struct TRuntimeBuffer {
  void* P = nullptr;
  ~TRuntimeBuffer() { FreeRuntimeBuffer(P); }
};

// A body written in memory before it is compressed: sized once from the table's estimate and grown
// geometrically past it, so that a save copies its bytes no more than once or twice.
class TBodyBuffer : public TStream {
 public:
  explicit TBodyBuffer(Int64 Capacity) { Reserve(Capacity); }
  const Byte* Data() const { return FData.get(); }
  Int64 Read(void*, Int64) override { return 0; }
  Int64 Write(const void* Buffer, Int64 Count) override {
    if (Count <= 0) return 0;
    if (FSize + Count > FCapacity) Reserve(std::max(FCapacity * 2, FSize + Count));
    std::memcpy(FData.get() + FSize, Buffer, static_cast<std::size_t>(Count));
    FSize += Count;
    return Count;
  }
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override {
    // Only asked for the position: the body is written front to back.
    if (Origin == TSeekOrigin::soCurrent && Offset == 0) return FSize;
    if (Origin == TSeekOrigin::soEnd && Offset == 0) return FSize;
    throw EMdbException(EMdbCannotSetPosition10155, {Offset, FSize, FSize});
  }
  Int64 Size() override { return FSize; }

 private:
  void Reserve(Int64 Capacity) {
    Capacity = std::max<Int64>(Capacity, 4096);
    auto Bigger = std::make_unique_for_overwrite<Byte[]>(static_cast<std::size_t>(Capacity));
    if (FSize > 0) std::memcpy(Bigger.get(), FData.get(), static_cast<std::size_t>(FSize));
    FData = std::move(Bigger);
    FCapacity = Capacity;
  }
  std::unique_ptr<Byte[]> FData;
  Int64 FCapacity = 0;
  Int64 FSize = 0;
};

// The bytes of a stream that keeps them in one block, nil for other streams.
const Byte* ContiguousBytes(TStream* Stream) {
  if (auto* B = dynamic_cast<TBodyStream*>(Stream)) return B->Data();
  if (auto* M = dynamic_cast<TMdbMemoryStream*>(Stream)) return static_cast<const Byte*>(M->Buffer());
  if (auto* P = dynamic_cast<TCustomMemoryStream*>(Stream)) return static_cast<const Byte*>(P->Memory());
  return nullptr;
}

// A header the format cannot hold: damaged, unless its sizes run past the end of the stream.
[[noreturn]] void BadHeader(const String& What, TFailureKind Kind = TFailureKind::fkDamaged) {
  throw EMdbException(EMdbInvalidHeader, {What}, Kind);
}

// The header and the table name at the stream's position, for the load and the name peek alike: the
// signature (10161) and the version window (10162, 10443, 10454, 10455) are checked before the name
// is read (10163); a short header is 10160.
void ReadHeaderAndName(TStream* Stream, THeader& H, String& Name) {
  ReadBufferFromStream(&H, kMdbTableStreamHeaderSize, Stream, 10160);
  if (std::memcmp(H.Signature, kMdbTableStreamSignature, 4) != 0) {
    String Sig;
    for (char c : H.Signature) Sig.push_back(static_cast<char16_t>(static_cast<Byte>(c)));
    throw EMdbException(EMdbInvalidSignature, {Sig, String(u"ACS5")}, TFailureKind::fkDamaged);
  }
  const double V = H.Version;
  auto BadVersion = [&](int Code) {
    throw EMdbException(Code, SMdbInvalidVersion, {V, kMdbTableStreamVersion}, TFailureKind::fkDamaged);
  };
  if (!(V <= 9.0001)) BadVersion(10162);  // NaN included
  if (V < 1.0001) BadVersion(10443);
  if (V < 1.010001) BadVersion(10454);
  if (V < 1.020001) BadVersion(10455);
  ReadWideStringFromStream(Name, Stream, 10163);
}

}  // namespace

// ---- construction ----------------------------------------------------------------------------------------

TMdbMemoryTableData::TMdbMemoryTableData(TMdbDatabaseData* aDatabaseData, std::int32_t AllocRecordsBy)
    : TMdbAdvancedTableData(aDatabaseData), FAllocRecordsBy(AllocRecordsBy) {
  NewPageStore();
  FInMemory = true;
  FTemporary = false;
  FLockManager = std::make_unique<TMdbTableLockManager>(this, false);
  FLockManager->SetTransactionSessionIDSource(&FTransactionSessionID);
}

TMdbMemoryTableData::~TMdbMemoryTableData() {
  if (FIsTableOpened) {
    const std::vector<TMdbCursor*> Open = FCursorList;
    for (TMdbCursor* C : Open) {
      try {
        C->CloseTable();
      } catch (...) {
      }
      if (std::find(FCursorList.begin(), FCursorList.end(), C) != FCursorList.end()) {
        try {
          TMdbMemoryTableData::CloseTable(C);
        } catch (...) {
        }
        std::erase(FCursorList, C);
      }
    }
  }
  // The object goes with its database or after its table was deleted: the partner halves of its
  // foreign keys are no longer this object's to remove (their tables may be gone already).
  if (FConstraintManager) {
    FConstraintManager->ConstraintDefs().ForeignKeysExists = false;
    FConstraintManager->ConstraintDefs().ForeignKeysActionsExists = false;
  }
  // A private session of this thread drops what the table holds; the database's views stay (a table
  // freed here is replaced by a load or goes with its database).
  FDestroying = true;
  TMdbBaseSession Private;
  Private.SessionID = CurrentThreadID();
  Private.InMemory = true;
  try {
    TMdbMemoryTableData::DeleteTable(&Private, true, false);
  } catch (...) {
  }
  // Open indexes and the cache hold pages of the page manager: they go first.
  FRecordBufferCache.reset();
  FFindRecordCache.reset();
  FIndexManager.reset();
  FCache.reset();
  FPageManager.reset();
}

void TMdbMemoryTableData::NewPageStore() {
  FIndexManager.reset();
  FCache.reset();
  FPageManager = std::make_unique<TMdbMemoryPageManager>();
  FCache = std::make_unique<TMdbTableCache>(FPageManager.get(), nullptr, -1);
}

TMdbPageManager* TMdbMemoryTableData::GetPageManager() { return FPageManager.get(); }

TMdbMemoryRecordManager* TMdbMemoryTableData::MemoryRecordManager() const {
  return static_cast<TMdbMemoryRecordManager*>(FRecordManager.get());
}

void TMdbMemoryTableData::CreateRecordManager() {
  FRecordManager.reset();
  auto M = std::make_unique<TMdbMemoryRecordManager>(this, CalcRecordSize(), FAllocRecordsBy);
  M->SetBlobFields(BlobSlotsOf(FieldDefs()), &FBlobs);
  FRecordManager = std::move(M);
}

// ---- records ---------------------------------------------------------------------------------------------

TMdbRecordID TMdbMemoryTableData::Int64ToRecordID(Int64 Value) {
  if (Value < INT32_MIN || Value > INT32_MAX) throw ERangeError(msg::SRangeError);
  TMdbRecordID Id;
  Id.PageNo = static_cast<std::int32_t>(Value);
  Id.PageItemNo = 0;
  return Id;
}

std::int32_t TMdbMemoryTableData::CompareRecordID(const TMdbRecordID& RecordID1, const TMdbRecordID& RecordID2) {
  return RecordID1.PageNo == RecordID2.PageNo ? 0 : (RecordID1.PageNo > RecordID2.PageNo ? 1 : -1);
}

void TMdbMemoryTableData::InternalSetRecNo(TMdbCursor* Cursor, Int64 RecNo) {
  if (!FRecordManager) throw EMdbException(EMdbNilPointer10074);
  const Int64 Slot = MemoryRecordManager()->GetRecordIDByRecNo(RecNo - 1);
  if (Slot == -1) return;
  Cursor->SetCurrentRecordID({static_cast<std::int32_t>(Slot), 0});
}

Int64 TMdbMemoryTableData::InternalGetRecNo(TMdbCursor* Cursor) {
  if (!FRecordManager) throw EMdbException(EMdbNilPointer10033);
  return MemoryRecordManager()->GetRecNoByRecordID(Cursor->CurrentRecordID().PageNo);
}

std::size_t TMdbMemoryTableData::NamedBlobCount(const TMdbMemoryRecordManager* Records, TMdbFieldDefs& Fields) {
  if (Records == nullptr || Records->GetRecordCount() == 0) return 0;
  const auto Slots = BlobSlotsOf(Fields);
  std::size_t n = 0;
  for (std::int32_t s = Records->FirstRecordID(); s <= Records->LastRecordID(); ++s) {
    if (Records->IsSlotDeleted(s)) continue;
    const Byte* R = Records->SlotBuffer(s);
    for (const auto& F : Slots) n += !IsRecordFieldNull(R, F.FieldNo);
  }
  return n;
}

void TMdbMemoryTableData::FreeRecordBLOBs(TMdbMemoryRecordManager* Records, TMdbFieldDefs& Fields) {
  if (Records == nullptr || Records->GetRecordCount() == 0) return;
  const auto Slots = BlobSlotsOf(Fields);
  if (Slots.empty()) return;
  for (std::int32_t s = Records->FirstRecordID(); s <= Records->LastRecordID(); ++s) {
    if (Records->IsSlotDeleted(s)) continue;
    Byte* R = Records->SlotBuffer(s);
    for (const auto& F : Slots)
      if (!IsRecordFieldNull(R, F.FieldNo)) {
        FBlobs.Free(GetBlobHandle(R, F.MemoryOffset));
        SetRecordFieldNull(R, F.FieldNo, true);
      }
  }
}

void TMdbMemoryTableData::ClearAllRecords(std::int32_t SessionID) {
  if (!FRecordManager) return;
  if (FBLOBFieldsPresent) {
    // When the records name every block the table holds (none is kept for a rollback or a cursor's
    // edit), the blocks go at once, their slabs and handle entries back to the pools, instead of one by
    // one, each handle noted for reuse: counting reads the records, freeing wrote to each of them.
    TMdbMemoryRecordManager* M = MemoryRecordManager();
    // An edit may carve a block of its own meanwhile, under no hold of the table: the count and the
    // clear are one step of the block table.
    if (M == nullptr || FBlobs.DeferFrees() || FBlobs.DeferredCount() != 0 ||
        !FBlobs.ClearIfAllNamed(NamedBlobCount(M, FieldDefs())))
      FreeRecordBLOBs(M, FieldDefs());
  }
  FRecordManager->Empty(SessionID);
}

void TMdbMemoryTableData::ResetStoredBLOBMarkers(TMdbCursor* Cursor, const TMdbRecordID& RecordID) {
  TMdbMemoryRecordManager* M = MemoryRecordManager();
  Byte* Stored = M->SlotBuffer(RecordID.PageNo);
  Byte* Own = Cursor->CurrentRecordBuffer();
  for (const auto& F : M->BlobFields()) {
    if (!IsRecordFieldNull(Stored, F.FieldNo)) SetBlobMarker(Stored, F.MemoryOffset, kBlobNotModified);
    if (!IsRecordFieldNull(Own, F.FieldNo)) SetBlobMarker(Own, F.MemoryOffset, kBlobNotModified);
  }
}

void TMdbMemoryTableData::RestoreDeletedRecord(const TMdbRecordID& RecordID, const Byte* RecordBuffer) {
  MemoryRecordManager()->RestoreRecord(RecordID.PageNo, RecordBuffer);
}

// ---- a transaction's record changes ----------------------------------------------------------------------

void TMdbMemoryTableData::NoteRecordChange(TRecordChange Change, const TMdbRecordID& RecordID, const Byte* Old) {
  TUndo U{Change, RecordID.PageNo, {}};
  if (Old) U.Old.assign(Old, Old + CalcRecordSize());
  FUndo.push_back(std::move(U));
}

void TMdbMemoryTableData::ForgetRecordChanges() {
  FUndo.clear();
  FBlobs.SetDeferFrees(false);
  for (std::uint32_t h : FBlobs.TakeDeferred()) FBlobs.Free(h);
}

namespace {

// Frees the BLOB blocks a change gave a record (Now, the record as it stands) that the record it had
// (Old, empty for an insert) does not name.
void FreeBlobsTheChangeGave(TMdbBlobHandleTable& Blobs, const std::vector<TMdbBlobFieldSlot>& Slots, const Byte* Now,
                            bool WasUpdate, const std::vector<Byte>& Old) {
  for (const auto& F : Slots) {
    if (IsRecordFieldNull(Now, F.FieldNo)) continue;
    const std::uint32_t h = GetBlobHandle(Now, F.MemoryOffset);
    const bool OldHasIt =
        WasUpdate && !IsRecordFieldNull(Old.data(), F.FieldNo) && GetBlobHandle(Old.data(), F.MemoryOffset) == h;
    if (!OldHasIt) Blobs.Free(h);
  }
}

// The BLOB handles the records put back by undoing [First, Last) name again, sorted.
template <class It>
std::vector<std::uint32_t> BlobsNamedByRestored(TMdbMemoryRecordManager& M, It First, It Last) {
  std::vector<std::uint32_t> Named;
  for (; First != Last; ++First) {
    if (First->Old.empty() || !M.IsRecordExists({First->Slot, 0}, -1)) continue;
    const Byte* R = M.SlotBuffer(First->Slot);
    for (const auto& F : M.BlobFields())
      if (!IsRecordFieldNull(R, F.FieldNo)) Named.push_back(GetBlobHandle(R, F.MemoryOffset));
  }
  std::sort(Named.begin(), Named.end());
  return Named;
}

}  // namespace

void TMdbMemoryTableData::UndoRecordChanges() {
  FBlobs.SetDeferFrees(false);
  const std::vector<std::uint32_t> Deferred = FBlobs.TakeDeferred();
  TMdbMemoryRecordManager* M = MemoryRecordManager();
  std::vector<std::uint32_t> Kept;
  if (M) {
    // Values go back into records in place below.
    M->NoteChange();
    const auto& Slots = M->BlobFields();
    for (auto U = FUndo.rbegin(); U != FUndo.rend(); ++U) {
      TMdbRecordID Id{U->Slot, 0};
      const bool Live = M->IsRecordExists(Id, -1);
      if (U->Change == TRecordChange::Delete) {
        if (!Live) M->RestoreRecord(U->Slot, U->Old.data());
        continue;
      }
      if (!Live) continue;
      Byte* R = M->SlotBuffer(U->Slot);
      // The blocks the transaction gave the record go; those of the record it had stay.
      FreeBlobsTheChangeGave(FBlobs, Slots, R, U->Change == TRecordChange::Update, U->Old);
      if (U->Change == TRecordChange::Insert) M->DeleteRecord(Id, -1);
      else std::memcpy(R, U->Old.data(), U->Old.size());
    }
    // What the restored records name again stays; the rest the transaction let go of goes now.
    Kept = BlobsNamedByRestored(*M, FUndo.begin(), FUndo.end());
  }
  for (std::uint32_t h : Deferred)
    if (!std::binary_search(Kept.begin(), Kept.end(), h)) FBlobs.Free(h);
  FUndo.clear();
}

void TMdbMemoryTableData::UndoNotedChangesSince(const TNotedChangesMark& Mark, TMdbBaseSession* Session) noexcept {
  TMdbMemoryRecordManager* M = MemoryRecordManager();
  if (M == nullptr || Mark.Changes >= FUndo.size()) return;
  // Values go back into records in place below.
  M->NoteChange();
  // The keys change through a cursor of the session: its index page changes stay pending with the
  // transaction, as those of the changes being undone did.
  TMdbCursor Keys;
  Keys.SetSession(Session);
  const bool Indexed = HasIndexes();
  const auto& Slots = M->BlobFields();
  const auto Size = static_cast<std::size_t>(CalcRecordSize());
  std::vector<Byte> Now;
  try {
    Now.resize(Size);
  } catch (...) {
    return;
  }
  for (std::size_t k = FUndo.size(); k-- > Mark.Changes;) {
    TUndo& U = FUndo[k];
    TMdbRecordID Id{U.Slot, 0};
    Keys.SetCurrentRecordID(Id);
    try {
      const bool Live = M->IsRecordExists(Id, -1);
      if (U.Change == TRecordChange::Delete) {
        // A set change that failed may have put the record back already, keys and all.
        if (Live) continue;
        M->RestoreRecord(U.Slot, U.Old.data());
        Keys.SetCurrentRecordBuffer(U.Old.data());
        if (Indexed) InsertKeys(&Keys);
        continue;
      }
      if (!Live) continue;
      Byte* R = M->SlotBuffer(U.Slot);
      std::memcpy(Now.data(), R, Size);
      if (U.Change == TRecordChange::Insert) {
        Keys.SetCurrentRecordBuffer(Now.data());
        if (Indexed) DeleteKeys(&Keys);
        M->DeleteRecord(Id, -1);
      } else {
        // The keys move from the values the record has now back to those it had.
        Keys.SetCurrentRecordBuffer(U.Old.data());
        Keys.SetEditRecordBuffer(Now.data());
        if (Indexed) UpdateKeys(&Keys);
        std::memcpy(R, U.Old.data(), U.Old.size());
      }
      // The blocks the change gave the record go (with the transaction, as the deferral says); those
      // of the record it had stay.
      FreeBlobsTheChangeGave(FBlobs, Slots, Now.data(), U.Change == TRecordChange::Update, U.Old);
    } catch (...) {
      // What cannot be put back stays as it is; the rest still goes back.
    }
  }
  Keys.SetCurrentRecordBuffer(nullptr);
  Keys.SetEditRecordBuffer(nullptr);
  // The blocks the change let go of that the records put back name again are theirs once more.
  try {
    FBlobs.KeepDeferredNamed(Mark.DeferredFrees,
                             BlobsNamedByRestored(*M, FUndo.begin() + static_cast<std::ptrdiff_t>(Mark.Changes), FUndo.end()));
  } catch (...) {
  }
  FUndo.erase(FUndo.begin() + static_cast<std::ptrdiff_t>(Mark.Changes), FUndo.end());
}

// ---- table operations ------------------------------------------------------------------------------------

void TMdbMemoryTableData::CreateTable(TMdbCursor* Cursor, TMdbFieldDefs& FieldDefs, TMdbIndexDefs& IndexDefs,
                                      TMdbConstraintDefs& ConstraintDefs) {
  if (Cursor == nullptr) throw EMdbException(EMdbNilPointer12401);
  if (FieldDefs.Count() == 0) throw EMdbException(EMdbNoFieldsSpecified11989);
  SetTableName(Cursor->FTableName);
  CheckFieldDefs(FieldDefs);
  CheckIndexDefs(IndexDefs, FieldDefs);
  CheckConstraintDefs(ConstraintDefs, FieldDefs);
  CreateSequenceManager();
  CreateFieldManager(FieldDefs);
  CreateIndexManager(IndexDefs);
  CreateConstraintManager(ConstraintDefs);
  CreateAutoincSequences();
  if (FConstraintManager->ConstraintDefs().ForeignKeysExists) LinkForeignKeys(Cursor);
  CreateRecordManager();
  InitCursorRecordLayout(Cursor);
  SetDescription(Cursor->Comment(), Now());
}

void TMdbMemoryTableData::DeleteTable(TMdbBaseSession* Session, bool Cascade, bool DesignMode) {
  // Views reading the table refuse the delete without Cascade (12626); with it they go, but only once
  // the table is gone, so that a refused delete keeps them.
  auto* Db = FDestroying ? nullptr : dynamic_cast<TMdbMemoryDatabaseData*>(FDatabaseData);
  if (Db != nullptr && !Cascade && Db->CheckDeleteTableOrView(FTableName, false)) return;
  if (Session == nullptr) throw EMdbException(EMdbNilPointer11885);
  const std::int32_t Sid = Session->SessionID;
  if (!TryToLockTableX(Sid, Session->LockTurns())) throw EMdbException(EMdbNotExclusive11893, {FTableName});
  TMdbTakenTableLock X(*FLockManager, Sid, ltX);
  try {
    TMdbTableData::DeleteTable(Session, Cascade, DesignMode);
    if (FIndexManager && FIndexManager->IndexDefs().Count() > 0) FIndexManager->DropAllIndexes(Sid);
    ClearAllRecords(Sid);
    TMdbAdvancedTableData::ApplyChanges(FTableState.TableState, dbstNone, 0);
  } catch (...) {
    CancelChangesAfterFailure();
    throw;
  }
  X.Release();
  if (Db != nullptr && Cascade) Db->CheckDeleteTableOrView(FTableName, true);
}

void TMdbMemoryTableData::PrepareForRows(Int64 Rows, Int64 BlobBytes) {
  constexpr std::size_t kCopies = 2;
  if (Rows <= 0) return;
  TMdbTableDataLock Hold(*this, true);
  TMdbMemoryRecordManager* M = MemoryRecordManager();
  if (M == nullptr) return;
  M->PrepareForRows(Rows, kCopies);
  const auto Values = static_cast<std::size_t>(Rows) * M->BlobFields().size();
  const Int64 Blob = kBlobBlockHeaderSize + std::max<Int64>(BlobBytes, 0);
  if (Values != 0) FBlobs.PrepareFor(Values, Blob, kCopies);
  // The block a save into a memory stream is staged in (TMdbDatabase::SaveTablesToStream): room for the
  // body uncompressed, which a compressed one stays below.
  if (FPages) {
    const Int64 Body = 64 * 1024 + Rows * (CalcRecordSize() + 1) + Int64(Values) * (kBlobItemSize + Blob - kBlobBlockHeaderSize);
    FPages->Streams.Prepare(static_cast<std::size_t>(Body), 1, false);
  }
}

void TMdbMemoryTableData::EmptyTable(TMdbCursor* Cursor, bool SkipFKCheck) {
  if (!SkipFKCheck && FConstraintManager && FConstraintManager->ConstraintDefs().ForeignKeysActionsExists)
    throw EMdbException(EMdbEmptyWithDeleteActions, {FTableName});
  try {
    TMdbTableData::EmptyTable(Cursor, SkipFKCheck);
    ClearAllRecords(SessionIDOf(Cursor));
    ChangeTableState(ltoEmpty);
    TMdbAdvancedTableData::ApplyChanges(FTableState.TableState, dbstNone, 0);
  } catch (...) {
    CancelChangesAfterFailure();
    throw;
  }
}

void TMdbMemoryTableData::RenameTable(TMdbCursor* Cursor, const String& NewTableName) {
  // Views share the tables' names. A table of that name another session makes or renames meanwhile is
  // met where the rename claims the name (TMdbDatabaseData::RenameTableData).
  if (FDatabaseData && FDatabaseData->TableExists(Cursor ? Cursor->Session() : nullptr, NewTableName))
    throw EMdbException(EMdbRenameExists, {FTableName, NewTableName});
  // A view keeps the names of the tables it reads: renamed away, the table would leave it reading
  // nothing (or another table given the old name), so a rename waits until the views are dropped.
  auto* Db = dynamic_cast<TMdbMemoryDatabaseData*>(FDatabaseData);
  if (Db != nullptr && (Cursor == nullptr || !Cursor->KeepsViews()) && Db->ViewReads(FTableName))
    throw EMdbException(EMdbRenameUnderView, {FTableName});
  TMdbTableData::RenameTable(Cursor, NewTableName);
}

void TMdbMemoryTableData::OpenTable(TMdbCursor* Cursor) {
  const std::int32_t Sid = SessionIDOf(Cursor);
  if (Cursor->FTableName != FTableName) {
    if (FDatabaseData != nullptr) FDatabaseData->RespellTableName(this, Cursor->FTableName, Sid);
    else SetTableName(Cursor->FTableName);
  }
  const bool X = Cursor->FExclusive;
  TMdbLockTurns* const Turns = LockTurnsOf(Cursor->Session());
  if (X ? !TryToLockTableX(Sid, Turns) : !TryToLockTableIS(Sid, Turns))
    throw EMdbException(X ? 11912 : 11913, SMdbCannotLockTableInSession, {String(X ? u"X" : u"IS"), FTableName, Sid});
  TMdbTakenTableLock Taken(*FLockManager, Sid, X ? ltX : ltIS);
  LockCursorList(true);
  try {
    TMdbTableData::OpenTable(Cursor);
    FIsTableOpened = true;
  } catch (...) {
    std::erase(FCursorList, Cursor);
    UnlockCursorList();
    throw;
  }
  UnlockCursorList();
  // Held while the cursor is open: CloseTable gives it back.
  Taken.Keep();
}

void TMdbMemoryTableData::CloseTable(TMdbCursor* Cursor) {
  const std::int32_t Sid = SessionIDOf(Cursor);
  if (Cursor->FExclusive) TryToUnlockTableX(Sid);
  else TryToUnlockTableIS(Sid);
  LockCursorList(true);
  try {
    TMdbTableData::CloseTable(Cursor);
  } catch (...) {
    if (FCursorList.empty()) FIsTableOpened = false;
    UnlockCursorList();
    throw;
  }
  if (FCursorList.empty()) FIsTableOpened = false;
  UnlockCursorList();
  if (FCache) FCache->ClearSharedCache();
}

void TMdbMemoryTableData::EmptyIndex(std::int32_t IndexID, std::int32_t SessionID) {
  Guarded(false, [&] { TMdbTableData::EmptyIndex(IndexID, SessionID); });
}

void TMdbMemoryTableData::EmptyAllIndexes(std::int32_t SessionID) {
  Guarded(false, [&] { TMdbTableData::EmptyAllIndexes(SessionID); });
}

// ---- the table stream: save ------------------------------------------------------------------------------

namespace {

void WriteHeaderAndItems(TStream* Stream, const THeader& H, const String& Name, double Created,
                         const TMdbTableState& State, const String& Comment, Int64 ObjectId) {
  WriteBufferToStream(&H, kMdbTableStreamHeaderSize, Stream, 10156);
  WriteWideStringToStream(Name, Stream, 10157);
  WriteValueToStream(Created, Stream, 11982);
  WriteBufferToStream(&State, sizeof(TMdbTableState), Stream, 11983);
  WriteWideStringToStream(Comment, Stream, 11962);
  WriteValueToStream(ObjectId, Stream, 10416);
}

}  // namespace

Int64 TMdbMemoryTableData::BodySizeEstimate() {
  // The definitions and index pages are small beside the records; a guess covers them.
  Int64 n = 64 * 1024 + (FPageManager ? FPageManager->GetPageCount() * Int64(FPageManager->PageSize()) : 0);
  TMdbMemoryRecordManager* M = MemoryRecordManager();
  if (M == nullptr || M->GetRecordCount() == 0) return n;
  n += M->GetRecordCount() * CalcRecordSize() + (Int64(M->LastRecordID()) + 1) / 8 + 64;
  const auto& Slots = M->BlobFields();
  if (Slots.empty()) return n;
  for (std::int32_t s = M->FirstRecordID(); s <= M->LastRecordID(); ++s) {
    if (M->IsSlotDeleted(s)) continue;
    const Byte* R = M->SlotBuffer(s);
    for (const auto& F : Slots)
      if (!IsRecordFieldNull(R, F.FieldNo)) n += kBlobItemSize + FBlobs.Size(GetBlobHandle(R, F.MemoryOffset));
  }
  return n;
}

void TMdbMemoryTableData::WriteBody(TStream* Body) {
  SaveAutoincSequencesToStream(Body);
  FFieldManager->SaveToStream(Body);
  if (FConstraintManager) FConstraintManager->SaveToStream(Body);
  else TMdbConstraintDefs().SaveToStream(Body);
  if (FIndexManager) {
    FIndexManager->SaveToStream(Body);
  } else {
    TMdbIndexDefs().SaveToStream(Body);
    FPageManager->SaveToStream(Body);
  }
  TMdbMemoryRecordManager* M = MemoryRecordManager();
  if (M == nullptr || M->GetRecordCount() == 0) return;
  M->SaveToStream(Body);
  const std::int32_t RecSize = CalcRecordSize();
  const auto Slots = M->BlobFields();
  if (Slots.empty() && M->NoRecordsDeleted()) {
    // The live records are the slots 0 .. last, one block.
    WriteBufferToStream(M->SlotBuffer(0), Int64(M->LastRecordID() + 1) * RecSize, Body, 10200);
    return;
  }
  TChunkWriter W(Body);
  TMdbMemBlock Scratch(RecSize, true);
  for (std::int32_t s = M->FirstRecordID(); s <= M->LastRecordID(); ++s) {
    if (M->IsSlotDeleted(s)) continue;
    const Byte* R = M->SlotBuffer(s);
    if (Slots.empty()) {
      W.Put(R, static_cast<std::size_t>(RecSize), 10200);
      continue;
    }
    Byte* Out = Scratch.Get();
    std::memcpy(Out, R, static_cast<std::size_t>(RecSize));
    // Each item follows its record (and the items before it).
    Int64 ItemPos = W.Position() + RecSize;
    for (const auto& F : Slots) {
      if (IsRecordFieldNull(R, F.FieldNo)) continue;
      const std::uint32_t Handle = GetBlobHandle(R, F.MemoryOffset);
      if (FBlobs.Get(Handle) == nullptr) throw EMdbException(EMdbNilPointer10197);
      std::memcpy(Out + F.MemoryOffset, &ItemPos, 8);
      ItemPos += kBlobItemSize + FBlobs.Size(Handle) - kBlobBlockHeaderSize;
    }
    W.Put(Out, static_cast<std::size_t>(RecSize), 10197);
    for (const auto& F : Slots) {
      if (IsRecordFieldNull(R, F.FieldNo)) continue;
      const std::uint32_t Handle = GetBlobHandle(R, F.MemoryOffset);
      const auto* Block = static_cast<const Byte*>(FBlobs.Get(Handle));
      const Int64 L = FBlobs.Size(Handle) - kBlobBlockHeaderSize;
      Byte Item[kBlobItemSize];
      std::memcpy(Item, Block, kBlobBlockHeaderSize);
      std::memcpy(Item + kBlobBlockHeaderSize, &L, 8);
      W.Put(Item, kBlobItemSize, 10198);
      if (L > 0) W.Put(Block + kBlobBlockHeaderSize, static_cast<std::size_t>(L), 10199);
    }
  }
  W.Flush(10197);
}

void SetMdbTableBodyCompressorForTesting(TMdbTableBodyCompressor Compressor) { TestBodyCompressor.store(Compressor); }

void TMdbMemoryTableData::SaveTableToStream(TStream* Stream, TMdbCompressionAlgorithm CompressionAlgorithm,
                                            Byte CompressionMode, std::int32_t BlockSize, bool SkipCheckIsTableOpened) {
  TMdbTableDataLock Hold(*this, true);
  TMdbTableData::SaveTableToStream(Stream, CompressionAlgorithm, CompressionMode, BlockSize, SkipCheckIsTableOpened);
  if (Stream == nullptr) throw EMdbException(EMdbNilPointer10156);
  if (!FFieldManager) throw EMdbException(EMdbNoFieldsSpecified10131);
  const Int64 HeaderPos = Stream->Position();
  THeader H{};
  std::memcpy(H.Signature, kMdbTableStreamSignature, 4);
  H.Version = kMdbTableStreamVersion;
  H.RecordCount = InternalGetRecordCount();
  H.BlockSize = BlockSize;
  H.Algorithm = static_cast<Byte>(CompressionAlgorithm);
  H.Mode = CompressionMode == 0 ? 1 : CompressionMode;
  const Int64 ObjectId = FDatabaseData ? FDatabaseData->LastObjectId() : 0;
  const TMdbTableState State = GetTableState();
  WriteHeaderAndItems(Stream, H, FTableName, FCreationDate, State, FComment, ObjectId);
  std::exception_ptr Failure;
  try {
    if (CompressionAlgorithm == acaNone) {
      WriteBody(Stream);
    } else if (CompressionAlgorithm == acaZLIB && H.Mode <= 9) {
      TZLibBodyWriter Body(Stream, H.Mode, FTableName);
      WriteBody(&Body);
      Body.Finish();
      if (Body.TotalOut() > INT32_MAX) throw EMdbException(EMdbTableCompressFailed, {FTableName, int(H.Algorithm), int(H.Mode), Body.Size()});
      H.BlockSize = static_cast<std::int32_t>(Body.TotalOut());
      H.UncompressedSize = Body.Size();
    } else {
      auto Body = std::make_unique<TBodyBuffer>(BodySizeEstimate());
      WriteBody(Body.get());
      const Int64 n = Body->Size();
      if (n > kMdbMaxTableStreamBody) throw EMdbException(EMdbTableCompressFailed, {FTableName, int(H.Algorithm), int(H.Mode), n});
      TRuntimeBuffer Out;
      std::int32_t OutSize = 0;
      const TMdbTableBodyCompressor Test = TestBodyCompressor.load();
      const TMdbTableBodyCompressor Compress = Test ? Test : &CompressBuffer;
      if (!Compress(CompressionAlgorithm, H.Mode, Body->Data(), static_cast<std::int32_t>(n), Out.P, OutSize))
        throw EMdbException(EMdbTableCompressFailed, {FTableName, int(H.Algorithm), int(H.Mode), n});
      Body.reset();
      WriteBufferToStream(Out.P, OutSize, Stream, 10156);
      H.BlockSize = OutSize;
      H.UncompressedSize = n;
    }
  } catch (...) {
    Failure = std::current_exception();
  }
  // The header goes again at its place, with the final sizes, also after a failure.
  const Int64 EndPos = Stream->Position();
  Stream->SetPosition(HeaderPos);
  const Int64 Back = Stream->Position();
  if (Back != HeaderPos) throw EMdbException(EMdbCannotSetPosition10155, {HeaderPos, EndPos, Back});
  WriteHeaderAndItems(Stream, H, FTableName, FCreationDate, State, FComment, ObjectId);
  Stream->SetPosition(EndPos);
  if (Failure) std::rethrow_exception(Failure);
}

// ---- the table stream: load ------------------------------------------------------------------------------

struct TMdbMemoryTableData::TSavedContent {
  TContentManagers Managers;
  String Name;
  String Comment;
  double CreationDate = 0;
  TMdbTableState State;
  bool BLOBFieldsPresent = false;
  std::int32_t LoadedRecordCount = 0;
};

void TMdbMemoryTableData::ReadBody(TStream* Body, double Version) {
  CreateSequenceManager();
  LoadAutoincSequencesFromStream(Body);
  FFieldManager = std::make_unique<TMdbBaseFieldManager>(this, FSequenceManager.get());
  FFieldManager->EngineVersion = Version;
  FFieldManager->LoadFromStream(Body);
  TMdbFieldDefs& Fields = FFieldManager->FieldDefs();
  Fields.RecalcFieldOffsets();
  const std::int32_t RecSize = CalcRecordSize();
  for (std::int32_t i = 0; i < Fields.Count(); ++i) {
    const TMdbFieldDef& F = *Fields.GetDef(i);
    if (F.IsAutoInc() && !FSequenceManager->SequenceDefs().GetDefByObjectId(F.FSequenceDefObjectId))
      throw EMdbException(EMdbInvalidBody10218, {Format(u"no sequence for field %s", {F.Name()})}, TFailureKind::fkDamaged);
    if (F.IsBlob() && F.FBLOBBlockSize <= 0)
      throw EMdbException(EMdbInvalidBody10218, {Format(u"BLOB block size of field %s", {F.Name()})}, TFailureKind::fkDamaged);
  }
  if (!FTemporary) PrepareBLOBDefaults(*FFieldManager);
  FConstraintManager = std::make_unique<TMdbBaseConstraintManager>(this);
  FConstraintManager->LoadFromStream(Body);
  NewPageStore();
  FIndexManager = std::make_unique<TMdbBaseIndexManager>(this);
  FIndexManager->LoadFromStream(Body);
  const auto Slots = BlobSlotsOf(Fields);
  FBLOBFieldsPresent = !Slots.empty();
  CreateRecordManager();
  if (FLoadedRecordCount == 0) return;

  TMdbMemoryRecordManager* M = MemoryRecordManager();
  M->LoadFromStream(Body);
  // The record block must hold exactly the records the header announces, none of them below the
  // first live slot.
  if (M->AllocatedRecordCount() == 0)
    throw EMdbException(EMdbInvalidBody10201, {Format(u"%d records, no record slots", {FLoadedRecordCount})}, TFailureKind::fkDamaged);
  Int64 Live = 0;
  for (std::int32_t s = 0; s <= M->LastRecordID(); ++s) {
    if (M->IsSlotDeleted(s)) continue;
    if (s < M->FirstRecordID()) throw EMdbException(EMdbInvalidBody10201, {Format(u"live slot %d before the first", {s})}, TFailureKind::fkDamaged);
    ++Live;
  }
  if (Live != FLoadedRecordCount)
    throw EMdbException(EMdbInvalidBody10201, {Format(u"%d records announced, %d in the record block", {FLoadedRecordCount, Live})}, TFailureKind::fkDamaged);

  Int64 Pos = Body->Position();
  const Int64 End = Body->Size();
  // Bytes held in one block are taken where they stand; other streams are read piece by piece.
  const Byte* Bytes = ContiguousBytes(Body);
  auto* Inflating = dynamic_cast<TZLibBodyReader*>(Body);
  auto Take = [&](Int64 n, int Code, Byte* Into) -> const Byte* {
    if (Inflating != nullptr) {
      if (const Byte* At = Inflating->Next(n, Code)) {
        Pos += n;
        return At;
      }
    }
    if (Bytes == nullptr) {
      ReadBufferFromStream(Into, n, Body, Code);
      Pos += n;
      return Into;
    }
    if (n > End - Pos) throw EMdbException(Code, SMdbCannotReadStream, {Pos, End, n, std::max<Int64>(End - Pos, 0)});
    const Byte* At = Bytes + Pos;
    Pos += n;
    return At;
  };
  if (!Slots.empty()) FBlobs.Reserve(static_cast<std::size_t>(FLoadedRecordCount) * Slots.size());
  // What each BLOB field's stored chains must follow to be read at all.
  std::vector<TMdbBLOBDescriptor> Chains(Slots.size());
  for (std::size_t s = 0; s < Slots.size(); ++s) {
    const TMdbFieldDef& F = *Fields.GetDef(Slots[s].FieldNo);
    Chains[s].BlockSize = F.FBLOBBlockSize;
    Chains[s].CompressionAlgorithm = F.FBLOBCompressionAlgorithm;
    Chains[s].CompressionMode = F.FBLOBCompressionMode;
  }
  TMdbMemBlock Scratch(RecSize, true);
  Byte* R = Scratch.Get();
  std::int32_t RecordPos = -1;
  // The blocks of the record being read, until the manager holds it. A load that fails frees them and
  // those of the records read before (the handle table owns each block from the start); the records
  // themselves name them, so no list of every new handle is kept.
  std::vector<std::uint32_t> Pending;
  Pending.reserve(Slots.size());
  try {
    for (std::int32_t k = 0; k < FLoadedRecordCount; ++k) {
      const Byte* Read = Take(RecSize, 10201, R);
      if (Slots.empty()) {
        M->AddLoadedRecord(Read, RecordPos);
        continue;
      }
      if (Read != R) std::memcpy(R, Read, static_cast<std::size_t>(RecSize));
      for (std::size_t s = 0; s < Slots.size(); ++s) {
        const auto& F = Slots[s];
        if (IsRecordFieldNull(R, F.FieldNo)) continue;
        Int64 Stored;
        std::memcpy(&Stored, R + F.MemoryOffset, 8);
        // Items are read where they stand; the stored position must say the same.
        if (Stored != Pos)
          throw EMdbException(EMdbInvalidBody10202, {Format(u"BLOB position %d, item at %d", {Stored, Pos})}, TFailureKind::fkDamaged);
        Byte ItemBuffer[kBlobItemSize];
        const Byte* Item = Take(kBlobItemSize, 10203, ItemBuffer);
        Int64 L;
        std::memcpy(&L, Item + kBlobBlockHeaderSize, 8);
        std::int32_t NumBlocks;
        Int64 Uncompressed;
        std::memcpy(&NumBlocks, Item, 4);
        std::memcpy(&Uncompressed, Item + 4, 8);
        if (L < 0 || L > End - Pos || NumBlocks < 0 || Uncompressed < 0 ||
            L + kBlobBlockHeaderSize > TMdbMemoryManager::kMaxBlockSize)
          throw EMdbException(EMdbInvalidBody10203, {Format(u"BLOB item of %d bytes, %d left", {L, End - Pos})}, TFailureKind::fkDamaged);
        std::uint32_t Handle = 0;
        // Through an inflating stream the length is only a claim until the bytes came: a value larger
        // than the window is read before its block is taken.
        std::vector<Byte> Large;
        Byte Header[kBlobBlockHeaderSize];
        std::memcpy(Header, Item, kBlobBlockHeaderSize);
        if (Inflating != nullptr && L > TZLibBodyReader::kWindow) {
          Large = Inflating->ReadBorneOut(L, 10204);
          Pos += L;
        }
        // Each value takes the block table's lock for its own carve only: an edit beside the load
        // carves between two of them instead of waiting out the load's stream reads.
        auto* Block = static_cast<Byte*>(FBlobs.Carve(L + kBlobBlockHeaderSize, Handle));
        Pending.push_back(Handle);  // within the room reserved: cannot fail
        std::memcpy(Block, Header, kBlobBlockHeaderSize);
        if (!Large.empty()) {
          std::memcpy(Block + kBlobBlockHeaderSize, Large.data(), Large.size());
        } else if (L > 0) {
          const Byte* Data = Take(L, 10204, Block + kBlobBlockHeaderSize);
          if (Data != Block + kBlobBlockHeaderSize) std::memcpy(Block + kBlobBlockHeaderSize, Data, static_cast<std::size_t>(L));
        }
        // A value whose chain could never be read is refused here, not when a reader meets it: its
        // sizes are claims that nothing has allocated yet.
        Chains[s].NumBlocks = NumBlocks;
        Chains[s].UncompressedSize = Uncompressed;
        try {
          TMdbCompressedBLOBStream::CheckChain(Block + kBlobBlockHeaderSize, L, Chains[s]);
        } catch (const EMdbException& E) {
          throw EMdbException(EMdbInvalidBody10204, {Format(u"BLOB value of field %d: %s", {F.FieldNo, E.Message()})}, TFailureKind::fkDamaged);
        }
        SetBlobHandle(R, F.MemoryOffset, Handle);
        SetBlobMarker(R, F.MemoryOffset, kBlobNotModified);
      }
      M->AddLoadedRecord(R, RecordPos);
      Pending.clear();
    }
  } catch (...) {
    for (std::uint32_t h : Pending) FBlobs.Free(h);
    // The slots up to the last one read hold the records read whole; the manager then holds none.
    for (std::int32_t s = 0; s <= RecordPos; ++s) {
      if (M->IsSlotDeleted(s)) continue;
      const Byte* Read = M->SlotBuffer(s);
      for (const auto& F : Slots)
        if (!IsRecordFieldNull(Read, F.FieldNo)) FBlobs.Free(GetBlobHandle(Read, F.MemoryOffset));
    }
    M->Empty(0);
    throw;
  }
  // The stream stands after what was taken from its block.
  if (Bytes != nullptr) SetStreamPosition(Body, 10201, Pos);
}

void TMdbMemoryTableData::LoadTableFromStream(TMdbCursor* Cursor, TStream* Stream) {
  TMdbTableDataLock Hold(*this, true);
  if (Cursor == nullptr) throw EMdbException(EMdbNilPointer11607);
  TMdbTableData::LoadTableFromStream(Cursor, Stream);
  if (Stream == nullptr) throw EMdbException(EMdbNilPointer10160);

  THeader H;
  String Name, Comment;
  ReadHeaderAndName(Stream, H, Name);
  const double V = H.Version;
  double Created = 0;
  TMdbTableState State;
  State.LastModificationDate = Now();
  if (V >= 5.0) {
    Created = ReadValueFromStream<double>(Stream, 11980);
    ReadBufferFromStream(&State, sizeof(TMdbTableState), Stream, 11981);
    ReadWideStringFromStream(Comment, Stream, 11963);
  }
  const Int64 ObjectId = ReadValueFromStream<Int64>(Stream, 10417);
  if (H.RecordCount < 0 || H.RecordCount > INT32_MAX) BadHeader(Format(u"record count %d", {H.RecordCount}));
  if (H.Algorithm > acaPPM) BadHeader(Format(u"compression algorithm %d", {int(H.Algorithm)}));
  // Object ids are Int32: a larger last id would leave the database unable to give out another.
  if (ObjectId < 0 || ObjectId > INT32_MAX) BadHeader(Format(u"object id %d", {ObjectId}));

  std::unique_ptr<TStream> Decompressed;
  std::unique_ptr<TZLibBodyReader> ZLibBody;
  TStream* Body = Stream;
  Int64 PackedEnd = -1;  // where the stream stands after a body inflated as it is read
  if (H.Algorithm != acaNone) {
    const Int64 Left = std::max<Int64>(Stream->Size() - Stream->Position(), 0);
    if (H.BlockSize <= 0 || H.BlockSize > Left)
      BadHeader(Format(u"compressed size %d with %d bytes left", {H.BlockSize, Left}),
                H.BlockSize > Left ? TFailureKind::fkCutShort : TFailureKind::fkDamaged);
    // Deflate never expands more than about 1,032 to 1: a larger claim is a damaged header.
    const Int64 Limit = H.Algorithm == acaZLIB ? std::min<Int64>(kMdbMaxTableStreamBody, Int64(H.BlockSize) * 1040 + 1024)
                                               : kMdbMaxTableStreamBody;
    if (H.UncompressedSize <= 0 || H.UncompressedSize > Limit)
      BadHeader(Format(u"body size %d for %d compressed bytes", {H.UncompressedSize, H.BlockSize}));
    // A memory stream's bytes are decompressed where they stand. A zlib body is inflated as the load
    // reads it (from a file piece by piece); other algorithms' bodies are read into a block first and
    // decompressed whole.
    const Byte* Packed = nullptr;
    std::optional<TMdbMemBlock> In;
    const Int64 At = Stream->Position();
    if (auto* M = dynamic_cast<TMdbMemoryStream*>(Stream)) {
      Packed = static_cast<const Byte*>(M->Buffer()) + At;
    } else if (auto* P = dynamic_cast<TCustomMemoryStream*>(Stream)) {
      Packed = static_cast<const Byte*>(P->Memory()) + At;
    }
    if (H.Algorithm == acaZLIB) {
      ZLibBody = std::make_unique<TZLibBodyReader>(Stream, Int64{H.BlockSize}, Packed, Int64{H.UncompressedSize}, Name);
      Body = ZLibBody.get();
      PackedEnd = At + H.BlockSize;
    } else {
      if (Packed != nullptr) {
        SetStreamPosition(Stream, 10160, At + H.BlockSize);
      } else {
        In.emplace(H.BlockSize);
        ReadBufferFromStream(In->Get(), H.BlockSize, Stream, 10160);
        Packed = In->Get();
      }
      void* Out = nullptr;
      std::int32_t OutSize = static_cast<std::int32_t>(H.UncompressedSize);
      if (!DecompressBuffer(static_cast<TMdbCompressionAlgorithm>(H.Algorithm), Packed, H.BlockSize, Out, OutSize))
        throw EMdbException(EMdbTableDecompressFailed, {Name, int(H.Algorithm), String(u"damaged data")},
                            TFailureKind::fkDamaged);
      auto S = std::make_unique<TBodyStream>(Out, OutSize);
      if (OutSize != H.UncompressedSize)
        throw EMdbException(EMdbTableDecompressFailed,
                            {Name, int(H.Algorithm), Format(u"%d bytes, header says %d", {OutSize, H.UncompressedSize})},
                            TFailureKind::fkDamaged);
      Decompressed = std::move(S);
      Body = Decompressed.get();
    }
  }

  // What the table holds is set aside and comes back untouched unless the whole body reads.
  TSavedContent Saved;
  Saved.Managers.TakeFrom(*this, FPageManager);
  Saved.Name = FTableName;
  Saved.Comment = FComment;
  Saved.CreationDate = FCreationDate;
  Saved.State = GetTableState();
  Saved.BLOBFieldsPresent = FBLOBFieldsPresent;
  Saved.LoadedRecordCount = FLoadedRecordCount;
  try {
    SetTableName(Name);
    SetDescription(Comment, Created, &State);
    FLoadedRecordCount = static_cast<std::int32_t>(H.RecordCount);
    ReadBody(Body, V);
    if (ZLibBody) {
      ZLibBody->Finish();
      SetStreamPosition(Stream, 10160, PackedEnd);
    }
  } catch (...) {
    // The blocks of a body read whole that failed only after it (ReadBody frees those of one it could
    // not finish).
    if (FFieldManager) FreeRecordBLOBs(MemoryRecordManager(), FFieldManager->FieldDefs());
    // The half-read pages go with their store, which was never in use.
    Saved.Managers.RestoreTo(*this, FPageManager, [](TMdbPageManager* Pages) {
      if (auto* M = dynamic_cast<TMdbMemoryPageManager*>(Pages)) M->Discard();
    });
    SetTableName(Saved.Name);
    SetDescription(Saved.Comment, Saved.CreationDate, &Saved.State);
    FBLOBFieldsPresent = Saved.BLOBFieldsPresent;
    FLoadedRecordCount = Saved.LoadedRecordCount;
    throw;
  }
  // The old records' BLOB blocks go with them.
  if (Saved.Managers.Records && Saved.Managers.Fields)
    FreeRecordBLOBs(static_cast<TMdbMemoryRecordManager*>(Saved.Managers.Records.get()),
                    Saved.Managers.Fields->FieldDefs());
  Saved.Managers.Free();
  if (FDatabaseData) FDatabaseData->RaiseLastObjectId(ObjectId);
  FMUDLoaded = false;
  Cursor->SetComment(FComment);
}

// ---- name peek -------------------------------------------------------------------------------------------

String PeekTableNameFromStream(TStream* Stream) {
  if (Stream == nullptr) return String();
  Int64 Start = 0;
  try {
    Start = Stream->Position();
  } catch (...) {
    return String();
  }
  String Name;
  try {
    THeader H;
    ReadHeaderAndName(Stream, H, Name);
  } catch (...) {
    Name.clear();
  }
  try {
    Stream->SetPosition(Start);
  } catch (...) {
  }
  return Name;
}

// ---- structure changes under the table's own lock ------------------------------------------------------

template <class F>
void TMdbMemoryTableData::Guarded(bool CursorList, F&& Body) {
  TMdbTableDataLock Hold(*this, true);
  std::optional<TMdbLockGuard> List;
  if (CursorList) List.emplace(*FCursorListThreadSync, true);
  try {
    Body();
    TMdbAdvancedTableData::ApplyChanges(FTableState.TableState, dbstNone, 0);
  } catch (...) {
    CancelChangesAfterFailure();
    throw;
  }
}

template <class F>
void TMdbMemoryTableData::ChangeStructure(TMdbCursor* Cursor, bool CursorList, F&& Body) {
  // Another session's cursor reads the table's definitions (fields, indexes, constraints) between its
  // steps and a walk stands in an index object; a change rewrites the one and frees the other, and
  // tells every open cursor of the table. So it has the table to its session alone, as a drop does:
  // no other session has it open. A cursor that holds X (an exclusive one) changes under it; any other
  // takes X for the change, waiting as an exclusive open waits and refused as it is. Taken before the
  // table data's lock: the wait makes parked cursors close, which takes the cursor list.
  const std::int32_t Sid = SessionIDOf(Cursor);
  const bool Take = Cursor != nullptr && FLockManager->TableLockInfo().LockXSessionID != Sid;
  if (Take && !TryToLockTableX(Sid, LockTurnsOf(Cursor->Session())))
    throw EMdbLockRefused(11912, SMdbCannotLockTableInSession, {String(u"X"), FTableName, Sid});
  struct TRelease {
    TMdbMemoryTableData& Table;
    bool Taken;
    std::int32_t Sid;
    ~TRelease() {
      if (!Taken) return;
      try {
        Table.TryToUnlockTableX(Sid);
      } catch (...) {
      }
    }
  } Release{*this, Take, Sid};
  Guarded(CursorList, std::forward<F>(Body));
}

void TMdbMemoryTableData::AddForeignKey(TMdbCursor* Cursor, TMdbConstraintDefForeignKey* ConstraintDef) {
  ChangeStructure(Cursor, false, [&] { TMdbTableData::AddForeignKey(Cursor, ConstraintDef); });
}

void TMdbMemoryTableData::DeleteConstraint(TMdbCursor* Cursor, const String& Name, bool Cascade, bool FKPartialDelete) {
  ChangeStructure(Cursor, false, [&] { TMdbTableData::DeleteConstraint(Cursor, Name, Cascade, FKPartialDelete); });
}

void TMdbMemoryTableData::RenameField(TMdbCursor* Cursor, const String& FieldName, const String& NewFieldName) {
  ChangeStructure(Cursor, false, [&] { TMdbTableData::RenameField(Cursor, FieldName, NewFieldName); });
}

void TMdbMemoryTableData::RecreateEmptyTable(TMdbCursor* Cursor, TMdbFieldDefs& FieldDefs, TMdbIndexDefs& IndexDefs,
                                             TMdbConstraintDefs& ConstraintDefs, bool& Started) {
  Started = false;
  ChangeStructure(Cursor, true, [&] {
    // Looked at again with the table to this session: a row another session added since the caller
    // looked, or a transaction that lists the table (its rollback needs the table its records came
    // from), keeps the table as it is.
    const TMdbMemoryRecordManager* M = MemoryRecordManager();
    if ((M != nullptr && M->GetRecordCount() > 0) || HeldByTransaction()) return;
    Started = true;
    CreateTable(Cursor, FieldDefs, IndexDefs, ConstraintDefs);
  });
}

void TMdbMemoryTableData::AddIndex(TMdbIndexDef* IndexDef, TMdbCursor* Cursor) {
  ChangeStructure(Cursor, true, [&] { TMdbTableData::AddIndex(IndexDef, Cursor); });
}

void TMdbMemoryTableData::DeleteIndex(std::int32_t IndexID, TMdbCursor* Cursor) {
  ChangeStructure(Cursor, true, [&] { TMdbTableData::DeleteIndex(IndexID, Cursor); });
}

void TMdbMemoryTableData::DeleteAllIndexes(TMdbCursor* Cursor) {
  ChangeStructure(Cursor, false, [&] { TMdbTableData::DeleteAllIndexes(Cursor); });
}
