// The database stream of a memory database: the table count, the table streams, the stored functions
// (layout in MdbMemoryDatabaseData.h).
#include <algorithm>
#include <memory>
#include <typeinfo>
#include <vector>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/storage/MdbAdvancedTableData.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbMemoryDatabaseData.h"
#include "engines/mdb/storage/MdbMemoryTableData.h"
#include "engines/mdb/storage/MdbQueryServices.h"
#include "engines/mdb/storage/MdbSession.h"
#include "engines/mdb/storage/MdbStorageConst.h"

namespace {


Int64 BytesLeft(TStream* Stream) { return std::max<Int64>(Stream->Size() - Stream->Position(), 0); }

}  // namespace

void TMdbMemoryDatabaseData::SaveDatabaseToStream(TMdbBaseSession* Session, TStream* Stream,
                                                  TMdbCompressionAlgorithm CompressionAlgorithm, Byte CompressionMode,
                                                  std::int32_t BlockSize) {
  if (Session == nullptr || Stream == nullptr) throw EMdbException(EMdbNilPointer11759);
  // Every table is held for the whole save: another session's drop or replacement of one waits for
  // it. Views have no table stream: the count is that of the table streams that follow.
  const std::vector<TMdbTableHandle> Tables = AcquireAllTableData(Session);
  std::vector<TMdbTableData*> Data;
  Data.reserve(Tables.size());
  for (const TMdbTableHandle& T : Tables) Data.push_back(T.get());
  // The moment the save observes: every table's read lock at once, with no transaction writing any
  // of them, held until the last table is written (see TMdbTableSaveLock). A transaction that writes
  // two tables is in the stream whole or not at all.
  const TMdbTableSaveLock Lock(std::move(Data), Session, EMdbCannotLockTable11892);
  WriteValueToStream(static_cast<std::int32_t>(Tables.size()), Stream, 11759);
  for (const TMdbTableHandle& T : Tables) T->SaveTableToStream(Stream, CompressionAlgorithm, CompressionMode, BlockSize, true);
  StoredFunctionManager()->Save(Stream);
}

void TMdbMemoryDatabaseData::LoadDatabaseFromStream(TMdbBaseSession* Session, TStream* Stream) {
  if (Session == nullptr || Stream == nullptr) throw EMdbException(EMdbNilPointer11760);
  // The stream is read outside the database lock, into objects nobody else knows: only the swap below
  // holds it, so the sessions that open tables meanwhile wait for a few steps, not for the whole read.
  const std::int32_t N = ReadValueFromStream<std::int32_t>(Stream, 11760);
  if (N < 0 || Int64(N) * kMdbTableStreamHeaderSize > BytesLeft(Stream))
    throw EMdbException(EMdbBadTableCount, {N, BytesLeft(Stream)});

  // Every table is read into a table data object of its own, outside the table list; a later stream
  // of the same name replaces an earlier one, as loading them one by one would.
  TMdbCursor Loader;
  Loader.SetSession(Session);
  Loader.FInMemory = true;
  std::vector<std::unique_ptr<TMdbTableData>> Staged;
  for (std::int32_t i = 0; i < N; ++i) {
    auto T = std::make_unique<TMdbMemoryTableData>(this, Loader.FMemoryTableAllocBy);
    T->LoadTableFromStream(&Loader, Stream);
    const std::uint32_t Crc = T->TableNameCRC();
    std::erase_if(Staged, [&](const auto& S) { return S->TableNameCRC() == Crc; });
    Staged.push_back(std::move(T));
  }
  std::unique_ptr<TMdbStoredFunctionsManager> Functions;
  if (Stream->Position() < Stream->Size()) {
    Functions = MdbCreateStoredFunctionManager(this);
    Functions->Load(Stream, false);
  }

  // The replaced tables are freed once the database lock is given back, as a dropped table is: only the
  // swap holds it. Declared before the guard, so that they go after it whatever happens.
  std::vector<std::unique_ptr<TMdbTableData>> Gone;
  Gone.reserve(Staged.size());
  TMdbLockGuard G(FThreadSync, true);
  // The tables to be replaced must be free to go before any of them goes.
  FTableDataList.reserve(FTableDataList.size() + Staged.size());
  std::vector<TMdbTableData*> Old(Staged.size(), nullptr);
  for (std::size_t i = 0; i < Staged.size(); ++i) {
    TMdbTableData* T = FindTableDataByCRC(Staged[i]->TableNameCRC());
    // A name another session holds (a rebuild under way) stays its: the load would take it from under
    // the rebuild, whose old table may stand aside under another name meanwhile.
    if (T == nullptr && NameHeldByOtherSessions(Staged[i]->TableNameCRC(), Session->SessionID))
      throw EMdbException(EMdbTableInUse, {Staged[i]->TableName()});
    if (T == nullptr) continue;
    // Open in a cursor, or held by another session (a save, a table operation): not to be freed.
    if (T->InUse() || HeldByOtherSessions(T, Session->SessionID)) throw EMdbException(EMdbTableInUse, {T->TableName()});
    const auto* A = dynamic_cast<const TMdbAdvancedTableData*>(T);
    if (A != nullptr && A->HeldByTransaction()) throw EMdbException(EMdbInsideTransaction10838);
    Old[i] = T;
  }
  // Nothing below fails: the old tables leave the list and are freed, the new ones take their places.
  for (std::size_t i = 0; i < Staged.size(); ++i) {
    if (Old[i] != nullptr) {
      auto It = std::find_if(FTableDataList.begin(), FTableDataList.end(), [&](const auto& P) { return P.get() == Old[i]; });
      Gone.push_back(std::move(*It));
      *It = std::move(Staged[i]);
      ForgetTableHandles(Gone.back().get());
    } else {
      FTableDataList.push_back(std::move(Staged[i]));
    }
  }
  if (Functions) {
    // A manager takes over the functions of one of its own kind. When the factory changed since this
    // database was made, the loaded manager is of another kind: it replaces the old one (a cast of
    // one into the other would fail here, after the tables were swapped).
    const TMdbStoredFunctionsManager* Held = FStoredFunctionsManager.get();
    const TMdbStoredFunctionsManager& Loaded = *Functions;
    if (Held != nullptr && typeid(*Held) == typeid(Loaded))
      FStoredFunctionsManager->TakeOver(*Functions);
    else
      FStoredFunctionsManager = std::move(Functions);
  }
}
