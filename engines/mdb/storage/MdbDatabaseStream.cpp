// The database stream of a memory database: the table count, the table streams, the stored functions
// (layout in MdbMemoryDatabaseData.h).
#include <algorithm>
#include <memory>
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
#include "engines/mdb/storage/MdbTablesLoad.h"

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
  RequireStoredFunctionsManager(11759)->Save(Stream);
}

void TMdbMemoryDatabaseData::LoadDatabaseFromStream(TMdbBaseSession* Session, TStream* Stream) {
  if (Session == nullptr || Stream == nullptr) throw EMdbException(EMdbNilPointer11760);
  const std::int32_t N = TMdbTablesLoad::ReadTableCount(Stream, EMdbBadTableCount.Code);
  // The tables load as the database component's all-tables stream loads them, by the same rule; the
  // stored functions that follow them are read first too, and go in with the tables, in one step.
  TMdbTablesLoad Load(*this, *Session);
  for (std::int32_t i = 0; i < N; ++i) Load.ReadTable(Stream);
  std::unique_ptr<TMdbStoredFunctionsManager> Functions;
  if (Stream->Position() < Stream->Size()) {
    Functions = MdbCreateStoredFunctionManager(this);
    Functions->Load(Stream, false);
  }
  Load.Apply([&] { InstallStoredFunctions(std::move(Functions)); });
}
