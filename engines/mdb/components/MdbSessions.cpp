/*
 * Keeps the module's sessions: one process-wide state holds the engine flag, the current session
 * handle, the default session and the session list, and a counted start-up and shutdown pair
 * builds and frees them. TMdbSessionList guards its sessions with its own lock and hands out the
 * numbers automatic session names use. A TMdbSession gets its handle on activation: the default
 * session takes the shared handle the engine start makes, and the others make their own. It lists
 * its database components, opens them by name and closes or frees them when their reference count
 * drops to zero. Paths that need both locks take the session critical section first and the list
 * lock second.
 */
#include "engines/mdb/components/MdbSessions.h"

#include <algorithm>
#include <atomic>

#include "engines/mdb/components/MdbComponentsConst.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/components/MdbDataSet.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/storage/MdbDatabaseData.h"
#include "engines/mdb/storage/MdbEngine.h"
#include "engines/mdb/storage/MdbSession.h"
#include "platform/db/DataSet.h"
#include "platform/rtl/Init.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/Collation.h"

namespace {

// The module's shared state. DefaultSession is set by AddSession for the first session listed and
// cleared when that session is destroyed or the module shuts down.
struct TModuleState {
  // Read and set by every thread that makes a session current.
  std::atomic<bool> EngineInitialized{false};
  std::atomic<TMdbSessionComponentManager*> CurrentSessionHandle{nullptr};
  TMdbSession* DefaultSession = nullptr;
  std::unique_ptr<TMdbSessionList> SessionList;
  int StartCount = 0;
};

// A function-local static, so the state is built on the first call with the language's thread-safe
// initialization.
TModuleState& State() {
  static TModuleState S;
  return S;
}

// Re-entrant use is relied on: UnlockSession takes it again while the hold from LockSession is
// still on.
TMdbRankedMutex& CriticalSection() {
  static TMdbRankedMutex M(TMdbLockRank::Session);
  return M;
}

// Both names are converted and compared case-insensitively, so "Default" and "default" count as
// the same name.
bool SameSessionName(const AnsiString& A, const AnsiString& B) { return AnsiSameText(AnsiToString(A), AnsiToString(B)); }

}  // namespace

// The collator's key under the flags AnsiSameText compares with: equal keys, equal names.
TMdbNameKey::TMdbNameKey(const AnsiString& Name) {
  sys::AppendSortKeyW(sys::LOCALE_USER_DEFAULT, sys::NORM_IGNORECASE, AnsiToString(Name), FBytes);
}

TMdbRankedMutex& SessionCriticalSection() { return CriticalSection(); }
TMdbSessionList* Sessions() { return State().SessionList.get(); }
TMdbSession* GetDefaultSession() { return State().DefaultSession; }

// Makes the shared handle the default session uses; a second call does nothing while the flag is
// set.
void InitializeEngine() {
  TModuleState& S = State();
  if (S.EngineInitialized) return;
  S.EngineInitialized = true;
  S.CurrentSessionHandle = new TMdbSessionComponentManager();
}

// The exchange clears the stored handle as it is deleted, so no current handle is left pointing at
// freed memory; GetCurrentSessionHandle throws afterwards.
void FinalizeEngine() {
  TModuleState& S = State();
  if (!S.EngineInitialized) return;
  S.EngineInitialized = false;
  delete S.CurrentSessionHandle.exchange(nullptr);
}

// Raises EMdbEngineNotInitialized before InitializeEngine and after FinalizeEngine.
TMdbSessionComponentManager* GetCurrentSessionHandle() {
  if (!State().EngineInitialized) throw EMdbException(EMdbEngineNotInitialized);
  return State().CurrentSessionHandle;
}

// Only stores the pointer; ownership stays with the session that made it or with the engine state.
void SetCurrentSessionHandle(TMdbSessionComponentManager* Handle) { State().CurrentSessionHandle = Handle; }
TMdbSessionComponentManager* CreateSessionHandle() { return new TMdbSessionComponentManager(); }
void FreeSessionHandle(TMdbSessionComponentManager* Handle) { delete Handle; }

// ---- start-up ------------------------------------------------------------------------------------------

void MdbComponentsStartup() {
  // Counted: only the first call starts the engine, makes the list and makes the default session.
  // That session has no owner, and its constructor lists it; as the first one listed it becomes
  // the default, and RenameSession then names it "Default". A second call only raises the count to
  // 2.
  TModuleState& S = State();
  if (S.StartCount++ > 0) return;
  MdbEngineStartup();
  S.SessionList = std::make_unique<TMdbSessionList>();
  auto* Default = new TMdbSession(nullptr);
  Default->SetSessionName("Default");
}

void MdbComponentsShutdown() {
  TModuleState& S = State();
  // A call with a zero count does nothing. Only the call that brings the count to 0 frees the
  // list, whose destructor deletes every session, default included. Example: after two start-ups,
  // the first shutdown only lowers the count from 2 to 1.
  if (S.StartCount == 0 || --S.StartCount > 0) return;
  S.SessionList.reset();
  S.DefaultSession = nullptr;
  MdbEngineShutdown();
}

void RegisterMdbComponentsUnit(TUnitList& Units) {
  Units.Add({"MdbComponents", &MdbComponentsStartup, &MdbComponentsShutdown});
}

// ---- the session list ----------------------------------------------------------------------------------

TMdbSessionList::~TMdbSessionList() { FreeAllSessions(); }

std::int32_t TMdbSessionList::Count() {
  std::lock_guard Guard(FLock);
  return static_cast<std::int32_t>(FSessions.size());
}

TMdbSession* TMdbSessionList::Sessions(std::int32_t Index) {
  std::lock_guard Guard(FLock);
  // at() throws std::out_of_range for an index outside the list.
  return FSessions.at(static_cast<std::size_t>(Index));
}

// The listed session whose handle is the current one. It is null before any session is activated
// or when the current handle belongs to no listed session.
TMdbSession* TMdbSessionList::CurrentSession() {
  std::lock_guard Guard(FLock);
  TMdbSessionComponentManager* H = State().CurrentSessionHandle;
  if (H == nullptr) return nullptr;
  for (TMdbSession* S : FSessions)
    if (S->FHandle == H) return S;
  return nullptr;
}

// Value->Handle() already makes Value current, activating it if needed; the handle is then set
// once more.
void TMdbSessionList::SetCurrentSession(TMdbSession* Value) { SetCurrentSessionHandle(Value->Handle()); }

void TMdbSessionList::AddSession(TMdbSession* Session) {
  std::lock_guard Guard(FLock);
  // The first session listed becomes the default; at start-up this is the one MdbComponentsStartup
  // makes.
  if (FSessions.empty()) {
    Session->FDefault = true;
    State().DefaultSession = Session;
  }
  FSessions.push_back(Session);
}

void TMdbSessionList::RemoveSession(TMdbSession* Session) {
  std::lock_guard Guard(FLock);
  // Removing a session that is not listed does nothing.
  auto It = std::find(FSessions.begin(), FSessions.end(), Session);
  if (It != FSessions.end()) FSessions.erase(It);
}

void TMdbSessionList::FreeAllSessions() {
  for (;;) {
    TMdbSession* S;
    {
      // The list lock is never held while a session goes: stopping it takes the session lock, which
      // other paths hold while they walk this list.
      std::lock_guard Guard(FLock);
      if (FSessions.empty()) return;
      // Sessions go from the back, in reverse order of listing, so the default session is freed
      // last.
      S = FSessions.back();
      FSessions.pop_back();
    }
    // A session owned by another component is freed here all the same: the module goes, and with
    // it every session; its owner no longer lists it.
    if (S->Owner() != nullptr) S->Owner()->RemoveComponent(S);
    delete S;
  }
}

TMdbSession* TMdbSessionList::FindSession(const AnsiString& SessionName) {
  // An empty name gives the default session, which is null once that session has been destroyed.
  if (SessionName.empty()) {
    std::lock_guard Guard(FLock);
    return State().DefaultSession;
  }
  // The collation key is built before the lock is taken, so the collator runs outside it.
  const TMdbNameKey Key(SessionName);
  std::lock_guard Guard(FLock);
  for (TMdbSession* S : FSessions)
    if (S->FSessionNameKey == Key) return S;
  return nullptr;
}

TMdbDatabase* TMdbSessionList::FindDatabaseOfHandle(TMdbBaseSession* Handle) {
  // Searches every session's databases for the one whose storage handle is Handle.
  if (Handle == nullptr) return nullptr;
  // Session lock first, then the list's: the order every path that holds both takes.
  TMdbRankedLock Session(CriticalSection());
  std::lock_guard Guard(FLock);
  for (TMdbSession* S : FSessions)
    for (TMdbDatabase* D : S->FDatabases)
      if (D->FHandle == Handle) return D;
  return nullptr;
}

void TMdbSessionList::RenameSession(TMdbSession* Session, const AnsiString& Value) {
  TMdbNameKey Key(Value);
  {
    std::lock_guard Guard(FLock);
    bool Taken = false;
    // An empty name is never counted as taken, and the session's own current name is skipped.
    // Example: with a session "Default" listed, renaming another one to "default" gives equal keys
    // and raises the duplicate error once the list lock is released.
    if (!Value.empty())
      for (TMdbSession* Other : FSessions)
        if (Other != Session && Other->FSessionNameKey == Key) Taken = true;
    if (!Taken) {
      Session->FSessionName = Value;
      Session->FSessionNameKey = std::move(Key);
      return;
    }
  }
  DatabaseError(Format(u"Duplicate session name '%s'", {AnsiToString(Value)}), Session);
}

TMdbSession* TMdbSessionList::GetSessionByName(const AnsiString& SessionName) {
  TMdbSession* S = FindSession(SessionName);
  if (S == nullptr) throw EMdbException(EMdbInvalidSessionName, {AnsiToString(SessionName)});
  return S;
}

std::int32_t TMdbSessionList::TakeSessionNumber() {
  TMdbRankedLock Guard(CriticalSection());
  // Hands out the lowest free number. Example: flags [true, false, true] give 1; when all are
  // used, a new slot is added and its index returned.
  for (std::size_t i = 0; i < FSessionNumbers.size(); ++i)
    if (!FSessionNumbers[i]) {
      FSessionNumbers[i] = true;
      return static_cast<std::int32_t>(i);
    }
  FSessionNumbers.push_back(true);
  return static_cast<std::int32_t>(FSessionNumbers.size() - 1);
}

void TMdbSessionList::ReleaseSessionNumber(std::int32_t Number) {
  TMdbRankedLock Guard(CriticalSection());
  // Numbers outside the table, such as -1, are ignored.
  if (Number >= 0 && static_cast<std::size_t>(Number) < FSessionNumbers.size())
    FSessionNumbers[static_cast<std::size_t>(Number)] = false;
}

// ---- sessions ------------------------------------------------------------------------------------------

TMdbSession::TMdbSession(TComponent* AOwner) : TComponent(AOwner) {
  // Refused while another session of the same owner has AutoSessionName set, because that name is
  // built for a single session per owner.
  if (AOwner != nullptr)
    for (int i = 0; i < AOwner->ComponentCount(); ++i) {
      auto* Other = dynamic_cast<TMdbSession*>(AOwner->Components(i));
      if (Other != nullptr && Other != this && Other->FAutoSessionName)
        DatabaseError(Format(u"Cannot add a session to the form or data-module while session '%s' has "
                             u"AutoSessionName enabled",
                             {Other->Name()}));
    }
  // Before start-up and after shutdown there is no list, so the session is neither listed nor made
  // the default.
  if (Sessions() != nullptr) Sessions()->AddSession(this);
}

TMdbSession::~TMdbSession() {
  // Errors from deactivation are handed to HandleCurrentException and never leave the destructor.
  try {
    SetSessionActive(false);
  } catch (...) {
    HandleCurrentException(this);
  }
  if (FSessionNumber >= 0 && Sessions() != nullptr) Sessions()->ReleaseSessionNumber(FSessionNumber);
  // The database components registered here go with the session; those it owns are freed by the
  // component tree, the others leave the list as they go.
  Destroying();
  // Owned database components are freed here. The ones that remain lose their back pointer below,
  // so they never call into this freed session.
  DestroyComponents();
  {
    TMdbRankedLock Guard(CriticalSection());
    for (TMdbDatabase* D : FDatabases) D->FSession = nullptr;
    FDatabases.clear();
  }
  if (Sessions() != nullptr) Sessions()->RemoveSession(this);
  if (State().DefaultSession == this) State().DefaultSession = nullptr;
}

void TMdbSession::SetActive(bool Value) {
  // While streaming, the value is kept, and Loaded applies it.
  if (HasState(csLoading)) {
    FStreamedActive = Value;
    return;
  }
  if (Value != Active()) SetSessionActive(Value);
}

void TMdbSession::SetSessionActive(bool Value) {
  // The session's open transactions end before the session lock is taken to close its databases:
  // an end takes table holds, and a statement that holds its tables takes the session lock to open
  // a database for its temporary results. Ended under the lock, the two could wait for each other.
  if (!Value) {
    // The list is copied under the lock so the rollbacks can run outside it. A rollback that fails
    // is swallowed, so the close still goes ahead.
    std::vector<TMdbDatabase*> Open;
    {
      TMdbRankedLock Guard(CriticalSection());
      Open = FDatabases;
    }
    for (TMdbDatabase* D : Open) {
      try {
        TMdbBaseSession* H = D->Handle();
        if (H != nullptr && H->GetConnected() && H->GetInTransaction()) H->Rollback();
      } catch (...) {
      }
    }
  }
  TMdbRankedLock Guard(CriticalSection());
  if (Value) {
    if (FHandle != nullptr) return;
    // OnStartup runs before the name check, so it can still set a missing name.
    if (OnStartup) OnStartup(this);
    if (FSessionName.empty()) DatabaseError(u"Session name missing", this);
    // A non-default session first activates the default one.
    if (!FDefault) {
      TMdbSession* Default = GetDefaultSession();
      if (Default != nullptr) Default->SetActive(true);
    }
    // The default session takes the shared handle made by InitializeEngine; any other session owns
    // a fresh manager.
    if (FDefault) {
      InitializeEngine();
      FHandle = GetCurrentSessionHandle();
    } else {
      FHandle = CreateSessionHandle();
    }
    return;
  }
  if (FHandle == nullptr) return;
  // The handle is made current while the databases close.
  SetCurrentSessionHandle(FHandle);
  for (std::size_t i = FDatabases.size(); i-- > 0;) {
    // The bound is checked on every step because deleting or closing a database can shrink
    // FDatabases.
    if (i >= FDatabases.size()) continue;
    TMdbDatabase* D = FDatabases[i];
    if (D->Temporary()) {
      delete D;
    } else {
      D->Close();
    }
  }
  // The default session ends the engine, which deletes the shared handle. Any other session frees
  // its own handle and makes the default's current again, or none when there is no default.
  if (FDefault) {
    FinalizeEngine();
  } else {
    FreeSessionHandle(FHandle);
    TMdbSession* Default = GetDefaultSession();
    SetCurrentSessionHandle(Default != nullptr ? Default->FHandle : nullptr);
  }
  FHandle = nullptr;
}

void TMdbSession::MakeCurrent() {
  // An inactive session is activated, which sets its handle.
  if (FHandle != nullptr) SetCurrentSessionHandle(FHandle);
  else SetActive(true);
}

TMdbSessionComponentManager* TMdbSession::Handle() {
  MakeCurrent();
  return FHandle;
}

std::int32_t TMdbSession::DatabaseCount() {
  LockSession(false);
  const auto N = static_cast<std::int32_t>(FDatabases.size());
  UnlockSession();
  return N;
}

// Every call takes the (re-entrant) session lock, and the count is kept under it: the default session is
// locked from every thread that opens a temporary table, so a count of other threads' holds must not
// let a caller through without the lock.
void TMdbSession::LockSession(bool) {
  // The lock is taken before the count is read. The first hold makes the session current, and if
  // that throws the lock is given back, so no hold is left behind. Each successful call leaves one
  // recursive hold on the lock.
  CriticalSection().lock();
  if (FLockCount == 0) {
    try {
      MakeCurrent();
    } catch (...) {
      CriticalSection().unlock();
      throw;
    }
  }
  ++FLockCount;
}

void TMdbSession::UnlockSession() {
  // The guard adds a hold, so releasing the caller's hold never frees the lock in between. A call
  // with no hold on record does nothing.
  TMdbRankedLock Guard(CriticalSection());
  if (FLockCount <= 0) return;
  --FLockCount;
  CriticalSection().unlock();
}

void TMdbSession::AddDatabase(TMdbDatabase* Database) {
  {
    TMdbRankedLock Guard(CriticalSection());
    FDatabases.push_back(Database);
  }
  // The notification runs outside the lock.
  DBNotify(dbAdd, Database);
}

void TMdbSession::RemoveDatabase(TMdbDatabase* Database) {
  {
    TMdbRankedLock Guard(CriticalSection());
    auto It = std::find(FDatabases.begin(), FDatabases.end(), Database);
    if (It == FDatabases.end()) return;
    FDatabases.erase(It);
    // Any transaction holds on the database go with it. An unlisted database returns early, and no
    // notification is sent.
    std::erase(FTransactionHolds, Database);
  }
  DBNotify(dbRemove, Database);
}

void TMdbSession::HoldForTransaction(TMdbDatabase* Database) {
  // Opened before it is recorded, so a failed Open leaves no hold. Each call adds one entry, and
  // each release removes one.
  Database->Open();
  TMdbRankedLock Guard(CriticalSection());
  FTransactionHolds.push_back(Database);
}

void TMdbSession::ReleaseTransactionHold(TMdbDatabase* Database) {
  {
    TMdbRankedLock Guard(CriticalSection());
    auto It = std::find(FTransactionHolds.begin(), FTransactionHolds.end(), Database);
    // A database with no hold is not closed. Otherwise CloseDatabase lowers its reference count.
    if (It == FTransactionHolds.end()) return;
    FTransactionHolds.erase(It);
  }
  CloseDatabase(Database);
}

void TMdbSession::FreeDatabase(TMdbDatabase* Database) {
  {
    // Out of every list other threads walk (this session's databases, its owner's components) under
    // the session lock; the closing itself runs outside it.
    TMdbRankedLock Guard(CriticalSection());
    // RemoveDatabase takes the same re-entrant lock again.
    if (Database->FSession != nullptr) Database->FSession->RemoveDatabase(Database);
    Database->FSession = nullptr;
    if (TComponent* O = Database->Owner()) O->RemoveComponent(Database);
  }
  delete Database;
}

void TMdbSession::DBNotify(TMdbDatabaseEvent DBEvent, TMdbDatabase* Param) {
  if (OnDBNotify) OnDBNotify(DBEvent, Param);
}

TMdbDatabase* TMdbSession::FindDatabase(const AnsiString& DatabaseName, bool InMemory, bool Temporary,
                                        TComponent* Owner) {
  const TMdbNameKey Key(DatabaseName);
  TMdbRankedLock Guard(CriticalSection());
  auto Fits = [&](TMdbDatabase* D) {
    return D->DatabaseNameKey() == Key && D->Temporary() == Temporary && D->InMemory() == InMemory;
  };
  // A database of Owner with a shared handle comes first. Otherwise the first one whose name key
  // and temporary and in-memory flags fit is used, whatever its owner.
  if (Owner != nullptr)
    for (TMdbDatabase* D : FDatabases)
      if (D->Owner() == Owner && D->HandleShared() && Fits(D)) return D;
  for (TMdbDatabase* D : FDatabases)
    if (Fits(D)) return D;
  return nullptr;
}

TMdbBaseSession* TMdbSession::FindSharedDatabaseHandle(const AnsiString& DatabaseName, bool InMemory, bool Temporary) {
  const TMdbNameKey Key(DatabaseName);
  TMdbRankedLock Guard(CriticalSection());
  // Only connected databases with a shared handle qualify.
  for (TMdbDatabase* D : FDatabases)
    if (D->Connected() && D->HandleShared() && D->DatabaseNameKey() == Key && D->Temporary() == Temporary &&
        D->InMemory() == InMemory)
      return D->Handle();
  return nullptr;
}

TMdbDatabase* TMdbSession::OpenDatabaseByName(const AnsiString& DatabaseName, bool InMemory, bool Temporary,
                                              TComponent* Owner) {
  TMdbDatabase* D = nullptr;
  bool Created = false;
  // Any failure gives null. A database made here is freed again, while a found one is left as it
  // was.
  try {
    {
      // Found or made and listed in one step: the database list and this session's components are
      // changed by every thread that opens a temporary table through the default session.
      TMdbRankedLock Guard(CriticalSection());
      D = FindDatabase(DatabaseName, InMemory, Temporary, Owner);
      if (D == nullptr) {
        D = new TMdbDatabase(this);
        Created = true;
        D->SetSkipDatabaseNameCheck(true);
        D->SetTemporary(Temporary);
        D->SetInMemory(InMemory);
        D->SetDatabaseName(DatabaseName);
        D->SetSkipDatabaseNameCheck(false);
        // The database is made in-memory when FindDatabaseData finds data for the name, or when
        // the name is "MEMORY".
        if (FindDatabaseData(true, false, DatabaseName, String()) != nullptr || DatabaseName == "MEMORY")
          D->SetInMemory(true);
        // With no kept connection, CloseDatabase closes the database once its count reaches zero.
        D->SetKeepConnection(false);
      }
    }
    // Opening runs outside the lock.
    D->Open();
  } catch (...) {
    if (Created && D != nullptr) FreeDatabase(D);
    return nullptr;
  }
  return D;
}

void TMdbSession::CloseDatabase(TMdbDatabase* Database) {
  std::int32_t Count;
  {
    std::lock_guard Guard(Database->FThreadSyncRefCount);
    // The count never goes below 0. Example: a count of 2 becomes 1 and the database stays open.
    // At 1 it becomes 0, and without KeepConnection a permanent database is closed, while a
    // temporary one is freed unless this session is being destroyed.
    if (Database->FRefCount < 1) Database->FRefCount = 0;
    else --Database->FRefCount;
    Count = Database->FRefCount;
  }
  if (Count != 0 || Database->KeepConnection()) return;
  if (!Database->Temporary()) Database->Close();
  else if (!HasState(csDestroying)) FreeDatabase(Database);
}

void TMdbSession::CheckInactive() {
  if (Active()) DatabaseError(u"Cannot perform this operation on an active session", this);
}

void TMdbSession::SetSessionName(const AnsiString& Value) {
  // Only the automatic naming path may rename a session that has AutoSessionName set.
  if (FAutoSessionName && !FUpdatingAutoSessionName)
    DatabaseError(u"Cannot modify SessionName while AutoSessionName is enabled", this);
  CheckInactive();
  if (Sessions() != nullptr) {
    Sessions()->RenameSession(this, Value);
  } else {
    FSessionName = Value;
    FSessionNameKey = TMdbNameKey(Value);
  }
}

void TMdbSession::SetAutoSessionName(bool Value) {
  if (Value == FAutoSessionName) return;
  if (Value) {
    CheckInactive();
    // Enabling is refused when the owner has any other session.
    if (Owner() != nullptr)
      for (int i = 0; i < Owner()->ComponentCount(); ++i) {
        auto* Other = dynamic_cast<TMdbSession*>(Owner()->Components(i));
        if (Other != nullptr && Other != this)
          DatabaseError(u"Cannot enable AutoSessionName property with more than one session on a form or "
                        u"data-module",
                        this);
      }
    // Reset first, so the number stays -1 if TakeSessionNumber throws.
    FSessionNumber = -1;
    FSessionNumber = Sessions()->TakeSessionNumber();
    FAutoSessionName = true;
    MakeAutoSessionName();
  } else {
    if (FSessionNumber >= 0) Sessions()->ReleaseSessionNumber(FSessionNumber);
    FSessionNumber = -1;
    FAutoSessionName = false;
  }
}

void TMdbSession::MakeAutoSessionName() {
  FUpdatingAutoSessionName = true;
  try {
    // The component name plus the number from 1. Example: "Session1" with number 0 gives
    // "Session1_1". The flag is cleared again on failure.
    SetSessionName(StringToAnsi(Format(u"%s_%d", {Name(), FSessionNumber + 1})));
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
  PropagateSessionName();
}

void TMdbSession::PropagateSessionName() {
  if (Owner() == nullptr) return;
  // The name goes to each dataset and database component of the owner whose session name differs,
  // compared case-insensitively.
  for (int i = 0; i < Owner()->ComponentCount(); ++i) {
    TComponent* C = Owner()->Components(i);
    if (auto* DS = dynamic_cast<TMdbDataSet*>(C)) {
      if (!SameSessionName(DS->SessionName(), FSessionName)) DS->SetSessionName(FSessionName);
    } else if (auto* DB = dynamic_cast<TMdbDatabase*>(C)) {
      if (!SameSessionName(DB->SessionName(), FSessionName)) DB->SetSessionName(FSessionName);
    }
  }
}

void TMdbSession::SetName(const String& NewName) {
  TComponent::SetName(NewName);
  // A renamed component rebuilds its automatic session name.
  if (FAutoSessionName) MakeAutoSessionName();
}

void TMdbSession::Loaded() {
  TComponent::Loaded();
  if (FAutoSessionName) PropagateSessionName();
  // The Active value streamed in is applied only after the rest of the component is loaded.
  if (FStreamedActive) SetActive(true);
}
