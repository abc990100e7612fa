/*
 * Implements the database component that stands between datasets and one engine session. Open
 * builds a TMdbLocalSession from the component's properties, connects it and counts one reference
 * per call. Close notifies the default session, closes the datasets in FDataSets and drops the
 * handle whatever the count. The component registers with a TMdbSession chosen by owner, by
 * default or by SessionName, and the name checks ask that session whether another component holds
 * the same database open. Table queries run through WithConnection, which connects only for the
 * call, and the all-tables stream is written through TMdbTable and read through TMdbTablesLoad.
 */
#include "engines/mdb/components/MdbComponentsConst.h"
#include "engines/mdb/components/MdbDatabase.h"

#include <algorithm>

#include "engines/mdb/components/MdbDataSet.h"
#include "engines/mdb/components/MdbSessions.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/storage/MdbAdvancedTableData.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbDatabaseData.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbMemoryTableData.h"
#include "engines/mdb/storage/MdbTableData.h"
#include "engines/mdb/storage/MdbTablesLoad.h"
#include "platform/classes/Streams.h"
#include "platform/db/DataSet.h"
#include "platform/rtl/SysUtils.h"

namespace {
// Base text of the open-database errors; each check appends its own digit (2, 3 or 4), so the
// raising site can be told apart from the message.
constexpr char16_t SOpenDatabase[] = u"Cannot perform this operation on an open database";
}  // namespace

AnsiString BuildVersionString() { return "9.00 "; }

// An owner that is a TMdbSession becomes the session; any other owner, or none, puts the component
// on the default session, and if that is null too, the session name stays empty and nothing is
// registered.
TMdbDatabase::TMdbDatabase(TComponent* AOwner) : TComponent(AOwner) {
  auto* OwnerSession = dynamic_cast<TMdbSession*>(AOwner);
  FSession = OwnerSession != nullptr ? OwnerSession : GetDefaultSession();
  if (FSession != nullptr) {
    FSessionName = FSession->SessionName();
    FSession->AddDatabase(this);
  }
}

// Close can throw from a dataset close or an engine disconnect; the error is reported through
// HandleCurrentException instead of leaving the destructor, then the datasets are forgotten
// without being touched and the component unregisters.
TMdbDatabase::~TMdbDatabase() {
  try {
    Close();
  } catch (...) {
    HandleCurrentException(this);
  }
  FDataSets.clear();
  if (FSession != nullptr) FSession->RemoveDatabase(this);
}

// Read under the mutex that Open, Close and SetKeepConnection write the count under.
std::int32_t TMdbDatabase::RefCount() {
  std::lock_guard Guard(FThreadSyncRefCount);
  return FRefCount;
}

// ---- session binding and names ---------------------------------------------------------------------------

void TMdbDatabase::BindSession(bool Start) {
  // With Start, GetSessionByName is used, which raises for an unknown name; without it,
  // FindSession may return null, and the binding then stays as it is.
  TMdbSessionList* List = Sessions();
  if (List == nullptr) return;
  TMdbSession* S = Start ? List->GetSessionByName(FSessionName) : List->FindSession(FSessionName);
  // Rebinding moves the registration to the new session before the name is checked there; on a
  // clash the name and its key are both cleared and the error passes on, leaving the component
  // bound to the new session with no name.
  if (S != nullptr && S != FSession) {
    if (FSession != nullptr) FSession->RemoveDatabase(this);
    FSession = S;
    S->AddDatabase(this);
    try {
      ValidateName(FDatabaseName);
    } catch (...) {
      FDatabaseName.clear();
      FDatabaseNameKey = TMdbNameKey(FDatabaseName);
      throw;
    }
  }
  // Only a starting bind activates the session; the load-time bind from Loaded leaves it as it
  // was.
  if (Start && FSession != nullptr) FSession->SetActive(true);
}

void TMdbDatabase::CheckDatabaseName() {
  // A temporary database may go without a name; any other needs one before it is opened, created
  // or deleted.
  if (FDatabaseName.empty() && !FTemporary) DatabaseError(u"Database name missing");
}

// CheckInactive and CheckClosed test the same thing; only the digit in the message differs, 4 from
// the property setters and 2 from create and delete.
void TMdbDatabase::CheckInactive() {
  if (Connected()) DatabaseError(String(SOpenDatabase) + u" 4");
}

void TMdbDatabase::CheckClosed() {
  if (Connected()) DatabaseError(String(SOpenDatabase) + u" 2");
}

void TMdbDatabase::ValidateName(const AnsiString& Name) {
  // No check while checks are switched off, for an empty name or with no session to ask; the
  // lookup is given the in-memory and temporary flags along with the name.
  if (FSkipDatabaseNameCheck || Name.empty() || FSession == nullptr) return;
  TMdbDatabase* Other = FSession->FindDatabase(Name, FInMemory, FTemporary, nullptr);
  if (Other == nullptr || Other == this) return;
  // Another component with the same name is a clash only while it holds references; one whose
  // RefCount is 0 is let through.
  const std::int32_t Count = Other->RefCount();
  if (Count <= 0) return;
  // Both component addresses are masked to their low 32 bits and shown as 8 hex digits, e.g.
  // 0x7FF612345678 shows as 12345678.
  DatabaseError(String(SOpenDatabase) + u" 3\r\nTemporary = " + (Other->FTemporary ? u"True" : u"False") +
                u"\r\nRefCount = " + IntToStr(Count) + u"\r\nName = " + AnsiToString(Name) + u"\r\nDatabase = " +
                IntToHex(static_cast<Int64>(reinterpret_cast<std::uintptr_t>(Other) & 0xFFFFFFFFu), 8) +
                u"\r\nSelf = " + IntToHex(static_cast<Int64>(reinterpret_cast<std::uintptr_t>(this) & 0xFFFFFFFFu), 8));
}

void TMdbDatabase::SetDatabaseName(const AnsiString& Value) {
  // With SkipDatabaseNameCheck set, the name changes even on an open database, without closing it
  // or checking for clashes; while loading from a stream, the component is closed but not checked.
  if (Value == FDatabaseName) return;
  if (!FSkipDatabaseNameCheck) {
    if (Connected()) Close();
    if (!HasState(csLoading)) {
      CheckInactive();
      ValidateName(Value);
    }
  }
  // The key is built before either field changes, so a throwing key constructor leaves the name
  // and the key still matching.
  TMdbNameKey Key(Value);
  FDatabaseName = Value;
  FDatabaseNameKey = std::move(Key);
}

// Unlike SetDatabaseName, the checks run only if the database was connected; switching a closed
// component between memory and file is not checked for clashes.
void TMdbDatabase::SetInMemory(bool Value) {
  if (Value == FInMemory) return;
  if (Connected()) {
    Close();
    if (!HasState(csLoading)) {
      CheckInactive();
      ValidateName(FDatabaseName);
    }
  }
  FInMemory = Value;
}

// The count is read under its lock, but Close runs outside it, because Close takes the same mutex
// to reset the count and std::mutex is not recursive.
void TMdbDatabase::SetKeepConnection(bool Value) {
  if (Value == FKeepConnection) return;
  FKeepConnection = Value;
  bool CloseNow;
  {
    std::lock_guard Guard(FThreadSyncRefCount);
    CloseNow = !Value && FRefCount == 0;
  }
  if (CloseNow) Close();
}

// Stored for the next handle CreateDatabaseHandle builds, and pushed to the live handle and every
// registered dataset so that they switch together.
void TMdbDatabase::SetCaseInsensitive(bool Value) {
  FCaseInsensitive = Value;
  if (FHandle != nullptr) FHandle->SetCaseInsensitive(Value);
  for (TMdbDataSet* D : FDataSets) D->SetCaseInsensitive(Value);
}

void TMdbDatabase::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // Only the loss of a non-default session detaches the component: it closes and forgets both the
  // session and its name. The default session going away is ignored here.
  if (Operation == TOperation::opRemove && AComponent == FSession && FSession != GetDefaultSession()) {
    Close();
    FSession = nullptr;
    FSessionName.clear();
  }
}

void TMdbDatabase::Loaded() {
  TComponent::Loaded();
  // A Connected value set while streaming was only remembered by SetConnected and takes effect now
  // that all properties are in; otherwise the stored SessionName is bound without starting the
  // session.
  if (FStreamedConnected) Open();
  else BindSession(false);
}

// ---- connecting ----------------------------------------------------------------------------------------

std::unique_ptr<TMdbBaseSession> TMdbDatabase::CreateDatabaseHandle() {
  // The temporary flag counts only for a database that is not in memory, so a component that is
  // both gets an in-memory handle. Memory and temporary handles take the database name as their
  // file name; only a file database gets FDatabaseFileName.
  auto H = std::make_unique<TMdbLocalSession>();
  H->InMemory = FInMemory;
  H->FDatabaseName = FDatabaseName;
  H->FSessionName = FSessionName;
  H->Temporary = FTemporary && !FInMemory;
  if (H->Temporary) H->InMemory = false;
  H->FDatabaseFileName = (FInMemory || H->Temporary) ? FDatabaseName : FDatabaseFileName;
  H->FDatabaseFileNameUnicode = FDatabaseFileNameUnicode;
  H->CaseInsensitive = FCaseInsensitive;
  // The handle is tied to the session's engine handle only while that session is active; an
  // inactive session gives it none.
  if (FSession != nullptr) H->SetSessionComponentManager(FSession->Active() ? FSession->Handle() : nullptr);
  // Every handle built here is owned by the component, so Close frees it rather than just taking
  // it back.
  FAcquiredHandle = false;
  return H;
}

void TMdbDatabase::FreeDatabaseHandle() noexcept {
  // The handle leaves the component under the session lock, which the walks over every session's
  // databases hold; it disconnects outside it.
  std::unique_ptr<TMdbBaseSession> H(TakeHandle());
  if (!H) return;
  // The disconnect and the delete each swallow exceptions, because an exception leaving this
  // noexcept function would call std::terminate.
  try {
    if (H->GetConnected()) H->SetConnected(false);
  } catch (...) {
  }
  try {
    H.reset();
  } catch (...) {
  }
}

TMdbBaseSession* TMdbDatabase::TakeHandle() noexcept {
  TMdbRankedLock Guard(SessionCriticalSection());
  TMdbBaseSession* H = FHandle;
  FHandle = nullptr;
  return H;
}

void TMdbDatabase::Open() {
  // Only the first Open connects: it checks the name, binds and starts the session, then builds
  // and connects the handle under the session lock.
  if (!Connected()) {
    CheckDatabaseName();
    BindSession(true);
    TMdbSessionLock Lock(*FSession);
    std::unique_ptr<TMdbBaseSession> H;
    // Only an Exception thrown while building is caught; it becomes a single "Database open error"
    // carrying its message, with H left null.
    String Message;
    try {
      H = CreateDatabaseHandle();
    } catch (const Exception& E) {
      Message = E.Message();
    }
    if (!H) DatabaseError(u"Database open error\r\n" + Message);
    // ReadOnly and Exclusive go in before connecting; afterwards FReadOnly takes the handle's
    // value, so the property shows what the connection got.
    H->ReadOnly = FReadOnly;
    H->Exclusive = FExclusive;
    // FHandle must hold the handle before SetConnected, because a failed connect is undone through
    // FreeDatabaseHandle, which takes the handle from FHandle.
    FHandle = H.release();
    try {
      FHandle->SetConnected(true);
      FReadOnly = FHandle->ReadOnly;
    } catch (...) {
      FreeDatabaseHandle();
      throw;
    }
    // Only a fresh connection is announced; later calls only count.
    FSession->DBNotify(dbOpen, this);
  }
  // Every call, first or not, adds one reference, e.g. three dataset opens give RefCount 3.
  std::lock_guard Guard(FThreadSyncRefCount);
  ++FRefCount;
}

void TMdbDatabase::Close() {
  if (!Connected()) return;
  // The default session hears of the close even when the component belongs to another session, and
  // it hears before the datasets are closed.
  if (TMdbSession* Default = GetDefaultSession()) Default->DBNotify(dbClose, this);
  CloseDataSets();
  // A handle handed in through SetHandle is not owned, so it is only taken out of FHandle; an
  // owned handle is disconnected and deleted.
  if (FAcquiredHandle) {
    FAcquiredHandle = false;
    TakeHandle();
  } else {
    FreeDatabaseHandle();
  }
  std::lock_guard Guard(FThreadSyncRefCount);
  // Outstanding references are ignored: the count goes to 0 whatever it was.
  FRefCount = 0;
}

void TMdbDatabase::SetConnected(bool Value) {
  // While streaming, the value is only remembered; Loaded opens the database when it is true.
  if (HasState(csLoading)) {
    FStreamedConnected = Value;
    return;
  }
  // Setting Connected to true on an open database does not call Open, so it adds no reference.
  if (Value == Connected()) return;
  if (Value) Open();
  else Close();
}

void TMdbDatabase::SetHandle(TMdbBaseSession* Value) {
  // Any current connection, owned or not, is dropped first; a null value just leaves the component
  // closed.
  if (Connected()) Close();
  if (Value == nullptr) return;
  CheckDatabaseName();
  BindSession(true);
  // The handed-in engine session must have been made under this component's session's engine
  // handle.
  if (Value->SessionComponentManager() != FSession->Handle())
    DatabaseError(u"Database handle owned by a different session");
  {
    TMdbRankedLock Guard(SessionCriticalSection());
    FHandle = Value;
  }
  if (TMdbSession* Default = GetDefaultSession()) Default->DBNotify(dbOpen, this);
  // The acquired flag makes Close take the handle back instead of freeing it; unlike Open, no
  // reference is counted.
  FAcquiredHandle = true;
}

// Duplicates are not checked; a dataset added twice takes two RemoveDataset calls, each erasing
// the first match.
void TMdbDatabase::AddDataset(TMdbDataSet* DataSet) { FDataSets.push_back(DataSet); }

void TMdbDatabase::RemoveDataset(TMdbDataSet* DataSet) {
  auto It = std::find(FDataSets.begin(), FDataSets.end(), DataSet);
  if (It != FDataSets.end()) FDataSets.erase(It);
}

void TMdbDatabase::CloseDataSets() {
  // Each dataset is closed once. Closing normally releases its database flags and so takes it off the
  // list; one that still holds a flag (a whole-table operation in progress) would stay and be closed
  // again forever, so it is detached instead.
  const std::vector<TMdbDataSet*> Snapshot(FDataSets.rbegin(), FDataSets.rend());
  // The loop walks a reversed copy, so closing datasets can leave FDataSets without disturbing it,
  // and the last added closes first; e.g. with A, B, C, C closes first, and if that takes B off
  // the list, B is skipped.
  for (TMdbDataSet* D : Snapshot) {
    if (std::find(FDataSets.begin(), FDataSets.end(), D) == FDataSets.end()) continue;
    D->CloseForDatabase();
    if (std::find(FDataSets.begin(), FDataSets.end(), D) != FDataSets.end()) {
      RemoveDataset(D);
      D->DetachDatabase(this);
    }
  }
}

// ---- databases -----------------------------------------------------------------------------------------

bool TMdbDatabase::Exists() {
  // Loaded databases are found without connecting: memory ones by name, temporary ones by name,
  // file ones by both file names. A memory database that is not loaded does not exist; the other
  // two kinds ask the engine through a fresh, unconnected handle, which is freed when the call
  // returns.
  if (Connected()) return true;
  if (FInMemory) return FindDatabaseData(true, false, FDatabaseName, String()) != nullptr;
  if (FTemporary) {
    if (FindDatabaseData(false, true, FDatabaseName, String()) != nullptr) return true;
  } else if (FindDatabaseData(false, false, FDatabaseFileName, FDatabaseFileNameUnicode) != nullptr) {
    return true;
  }
  return CreateDatabaseHandle()->GetDatabaseExists();
}

void TMdbDatabase::CreateDatabase() {
  // The handle is local and never stored in FHandle, so creating leaves the component closed; it
  // is disconnected if CreateDatabase left it connected, and freed at scope end.
  CheckDatabaseName();
  BindSession(true);
  CheckClosed();
  TMdbSessionLock Lock(*FSession);
  std::unique_ptr<TMdbBaseSession> H = CreateDatabaseHandle();
  if (!H) DatabaseError(u"Cannot create database");
  H->CreateDatabase();
  if (H->GetConnected()) H->SetConnected(false);
}

void TMdbDatabase::DeleteDatabase() {
  // With SkipDatabaseNameCheck set, the name, session and closed checks are skipped, and so is the
  // in-use check below.
  if (!FSkipDatabaseNameCheck) {
    CheckDatabaseName();
    BindSession(true);
    CheckClosed();
  }
  // A memory database is deleted by deleting its engine data object; a name that is not loaded is
  // no error, and any session count above 0 refuses the delete.
  if (FInMemory) {
    TMdbDatabaseData* D = FindDatabaseData(true, false, FDatabaseName, String());
    if (D == nullptr) return;
    const std::int32_t Count = D->GetSessionsCount();
    if (!FSkipDatabaseNameCheck && Count > 0)
      throw EMdbException(EMdbDatabaseUsedByOthers,
                          {AnsiToString(FDatabaseName), Count});
    delete D;
    return;
  }
  // A temporary database cannot be deleted; nor can a database file, whose name no property of this
  // component sets: deleting "no file" must not reach the file system at all.
  throw EMdbException(EMdbNotSupported12167);
}

// ---- table queries -------------------------------------------------------------------------------------

template <class F>
decltype(auto) TMdbDatabase::WithConnection(F&& Body) {
  // The connection goes through SetConnected, so Open counts one reference, which the matching
  // SetConnected(false), a Close, takes back to 0.
  const bool Was = Connected();
  if (!Was) SetConnected(true);
  return RunThenRestoreConnection(Was, std::forward<F>(Body));
}

template <class F>
decltype(auto) TMdbDatabase::RunThenRestoreConnection(bool Was, F&& Body) {
  try {
    // Void and value-returning bodies need separate branches, because the disconnect must come
    // after Body but before the result is returned.
    if constexpr (std::is_void_v<decltype(Body())>) {
      Body();
      if (!Was) SetConnected(false);
    } else {
      auto Result = Body();
      if (!Was) SetConnected(false);
      return Result;
    }
  } catch (...) {
    // On failure, a connection made for the call is dropped; any error from that is swallowed, so
    // the body's own exception is the one that propagates.
    if (!Was) {
      try {
        SetConnected(false);
      } catch (...) {
      }
    }
    throw;
  }
}

void TMdbDatabase::GetTablesList(TMdbWideStringList* List) {
  // A null list is refused before connecting, so no connection is made for nothing.
  if (List == nullptr) throw EMdbException(EMdbNilPointer10877);
  WithConnection([&] { FHandle->GetTablesList(List); });
}

TMdbTableInfoArray TMdbDatabase::GetTablesInfo(bool SortByTableName) {
  return WithConnection([&] { return FHandle->GetTablesInfo(SortByTableName); });
}

bool TMdbDatabase::TableExists(const String& TableName) {
  // An empty name, or a database that cannot be connected, answers false rather than raising.
  if (TableName.empty()) return false;
  const bool Was = Connected();
  try {
    if (!Was) SetConnected(true);
  } catch (...) {
    return false;
  }
  // The connection made for the question goes again whatever the answer, also when the engine fails.
  return RunThenRestoreConnection(Was, [&] { return FHandle->TableExists(TableName); });
}

void TMdbDatabase::SetTableComment(const String& TableName, const String& Comment) {
  if (!Connected()) DatabaseError(u"Database is not opened");
  FHandle->SetTableComment(TableName, Comment);
}

// ---- row events ----------------------------------------------------------------------------------------

void TMdbDatabase::DoBeforeInsertRecord(TMdbDataSet* DataSet, const String& TableName,
                                        const std::vector<TMdbVariant*>& Values, bool& Abort) {
  // Abort starts false on each event, so a handler that leaves it alone lets the operation go on,
  // and with no handler nothing is aborted.
  Abort = false;
  if (BeforeInsertRecord) BeforeInsertRecord(DataSet, TableName, Values, Abort);
}
void TMdbDatabase::DoBeforeUpdateRecord(TMdbDataSet* DataSet, const String& TableName,
                                        const std::vector<TMdbVariant*>& OldValues,
                                        const std::vector<TMdbVariant*>& NewValues, bool& Abort) {
  Abort = false;
  if (BeforeUpdateRecord) BeforeUpdateRecord(DataSet, TableName, OldValues, NewValues, Abort);
}
void TMdbDatabase::DoBeforeDeleteRecord(TMdbDataSet* DataSet, const String& TableName,
                                        const std::vector<TMdbVariant*>& Values, bool& Abort) {
  Abort = false;
  if (BeforeDeleteRecord) BeforeDeleteRecord(DataSet, TableName, Values, Abort);
}
void TMdbDatabase::DoAfterInsertRecord(TMdbDataSet* DataSet, const String& TableName,
                                       const std::vector<TMdbVariant*>& Values) {
  // The after-events carry no Abort and cannot stop the change.
  if (AfterInsertRecord) AfterInsertRecord(DataSet, TableName, Values);
}
void TMdbDatabase::DoAfterUpdateRecord(TMdbDataSet* DataSet, const String& TableName,
                                       const std::vector<TMdbVariant*>& OldValues,
                                       const std::vector<TMdbVariant*>& NewValues) {
  if (AfterUpdateRecord) AfterUpdateRecord(DataSet, TableName, OldValues, NewValues);
}
void TMdbDatabase::DoAfterDeleteRecord(TMdbDataSet* DataSet, const String& TableName,
                                       const std::vector<TMdbVariant*>& Values) {
  if (AfterDeleteRecord) AfterDeleteRecord(DataSet, TableName, Values);
}

void TMdbDatabase::DoBeforeExecuteSQL(TMdbQuery* Query, bool& Abort) {
  Abort = false;
  if (BeforeExecuteSQL) BeforeExecuteSQL(Query, Abort);
}
void TMdbDatabase::DoAfterExecuteSQL(TMdbQuery* Query) {
  if (AfterExecuteSQL) AfterExecuteSQL(Query);
}

// ---- the all-tables stream -----------------------------------------------------------------------------

void TMdbDatabase::SaveAllTablesToStream(TStream* Stream, TCompressionAlgorithm CompressionAlgorithm,
                                         Byte CompressionMode, std::int32_t BlockSize) {
  // The engine lists a memory database's views with its tables, but a view has no table stream: the
  // count written is that of the table streams that follow, as in the engine's own database stream.
  TMdbWideStringList List;
  for (const TMdbTableInfo& Info : GetTablesInfo(false))
    if (Info.TableState.LastTableOperation != ltoCreateView) List.Add(Info.TableName, false);
  SaveTablesToStream(&List, Stream, CompressionAlgorithm, CompressionMode, BlockSize);
}

void TMdbDatabase::SaveTablesToStream(TMdbWideStringList* TableList, TStream* Stream,
                                      TCompressionAlgorithm CompressionAlgorithm, Byte CompressionMode,
                                      std::int32_t BlockSize) {
  if (TableList == nullptr) throw EMdbException(EMdbNilPointer11609);
  const std::int32_t N = TableList->Count();
  // A memory stream saved into at its end gets the tables' streams in one write: they are written
  // first into a block the database keeps for it, so the stream grows once, to its final size (an
  // emptied stream then takes back the block it gave back), instead of step by step into fresh pages
  // on every save. A save that fails leaves the stream as it was.
  auto* Memory = dynamic_cast<TMemoryStream*>(Stream);
  // Staging applies only to a plain memory stream positioned at its end, with at least one table;
  // a pooled stream is excluded, which also keeps the recursive call below from staging again.
  if (Memory != nullptr && N > 0 && dynamic_cast<TMdbPooledMemoryStream*>(Stream) == nullptr &&
      Memory->Position() == Memory->Size()) {
    std::shared_ptr<TMdbTablePages> Pages;
    // The page pool comes only from a local engine session with loaded database data; otherwise
    // Pages stays empty and the tables are written to the stream directly.
    WithConnection([&] {
      if (auto* Session = dynamic_cast<TMdbLocalSession*>(FHandle))
        if (TMdbDatabaseData* Data = Session->DatabaseData()) Pages = Data->TablePages();
    });
    if (Pages) {
      TMdbPooledMemoryStream Staged(Pages->Streams);
      // The recursive call writes the count and every table into Staged; only then is the whole
      // buffer copied to the caller's stream in one write.
      SaveTablesToStream(TableList, &Staged, CompressionAlgorithm, CompressionMode, BlockSize);
      WriteBufferToStream(Staged.Memory(), Staged.Size(), Stream, 11339);
      return;
    }
  }
  // The count takes kAllTablesCountSize bytes, and a count of 0 still writes them.
  WriteBufferToStream(&N, kAllTablesCountSize, Stream, 11339);
  if (N <= 0) return;
  // One TMdbTable is reused for every table; the database name and InMemory are set again on each
  // pass before the table name changes.
  TMdbTable Working(this);
  // Through this database's own session: the default session belongs to whichever thread made it.
  if (FSession != nullptr) Working.SetSessionName(FSession->SessionName());
  for (std::int32_t i = 0; i < N; ++i) {
    Working.SetDatabaseName(FDatabaseName);
    Working.SetInMemory(FInMemory);
    Working.SetTableName(TableList->Strings(i));
    Working.SaveTableToStream(Stream, CompressionAlgorithm, CompressionMode, BlockSize);
  }
}

void TMdbDatabase::LoadAllTablesFromStream(TStream* Stream) {
  // ReadTableCount refuses a negative or oversized count with kAllTablesCountCode before anything
  // changes; a count of 0 returns without connecting.
  const std::int32_t N = TMdbTablesLoad::ReadTableCount(Stream, kAllTablesCountCode);
  if (N == 0) return;
  WithConnection([&] {
    TMdbDatabaseData* Data = static_cast<TMdbLocalSession*>(FHandle)->DatabaseData();
    if (Data == nullptr) throw EMdbException(EMdbNilPointer11341);
    // Every table is read before Apply makes the changes in one step, so a stream that fails
    // midway leaves the database as it was.
    TMdbTablesLoad Load(*Data, *FHandle);
    for (std::int32_t i = 0; i < N; ++i) Load.ReadTable(Stream);
    Load.Apply();
  });
}
