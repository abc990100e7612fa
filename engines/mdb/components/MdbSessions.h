// The session list, the sessions and the module's start-up. A session (TMdbSession) owns the database
// components opened under it; every dataset component names its session by SessionName (empty: the
// default session, the first one ever added, created at start-up as "Default") and its database by
// DatabaseName. Datasets reach their database only through OpenDatabaseByName / CloseDatabase here.
//
// Contract:
// - One process-wide re-entrant critical section (the session lock) guards every session's database
//   list, the component list of a session (the default session gets a database component from every
//   thread that opens a temporary table) and the connection of database components; the session list
//   has a lock of its own, taken after the session lock when both are held. Session names are written
//   and read under the list lock.
// - The session lock has its place in the engine's lock order (TMdbLockRank::Session): after table
//   holds, before the registry and a database's lock. A statement that holds its tables takes it to
//   open the temporary database of its results; so whoever holds it waits for no table (neither a
//   hold, a table lock nor a handle; builds with hold checks refuse that, 12360) and ends no
//   transaction under it: it is held for a few steps (a look-up, a list change, connecting a session
//   to a database) and a wait for it ends when they are done.
// - A session is created stopped; LockSession and reading Handle start it, and starting any session
//   starts the default one first. The engine counts as initialised exactly while the default session
//   is started: GetCurrentSessionHandle raises 20007 otherwise.
// - OpenDatabaseByName never raises: a database that cannot be opened gives nil (the dataset then
//   reports 11245), and a database component made for the call is freed again.
// - Start-up (MdbComponentsStartup) starts the storage engine (the registry, "MEMORY", "TEMP"), then
//   makes the session list and the stopped "Default" session; shut-down frees them in reverse.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "engines/mdb/components/MdbNameKey.h"
#include "engines/mdb/runtime/MdbCriticalSection.h"
#include "platform/classes/Classes.h"
#include "platform/rtl/String.h"

class TMdbDatabase;
class TMdbBaseSession;
class TMdbSessionComponentManager;
class TUnitList;

enum TMdbDatabaseEvent { dbOpen, dbClose, dbAdd, dbRemove };
using TMdbDatabaseNotifyEvent = std::function<void(TMdbDatabaseEvent DBEvent, TMdbDatabase* Param)>;
using TMdbSessionNotifyEvent = std::function<void(TObject* Sender)>;

class TMdbSession : public TComponent {
  VELLUM_CLASS(TMdbSession)
 public:
  explicit TMdbSession(TComponent* AOwner);
  ~TMdbSession() override;

  bool Active() const { return FHandle != nullptr; }
  void SetActive(bool Value);
  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool Value);
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool Value) { FKeepConnections = Value; }
  const AnsiString& SessionName() const { return FSessionName; }
  void SetSessionName(const AnsiString& Value);
  void SetName(const String& NewName) override;
  void Loaded() override;
  bool IsDefault() const { return FDefault; }
  // Starts a stopped session, otherwise makes it the current one.
  TMdbSessionComponentManager* Handle();
  std::int32_t DatabaseCount();
  TMdbDatabase* Databases(std::int32_t Index) const { return FDatabases.at(static_cast<std::size_t>(Index)); }

  // WriteMode is accepted and not used.
  void LockSession(bool WriteMode);
  void UnlockSession();
  void AddDatabase(TMdbDatabase* Database);
  void RemoveDatabase(TMdbDatabase* Database);
  // Takes Database out of this session's list and its owner's components, then frees it.
  void FreeDatabase(TMdbDatabase* Database);
  void DBNotify(TMdbDatabaseEvent DBEvent, TMdbDatabase* Param);
  TMdbDatabase* FindDatabase(const AnsiString& DatabaseName, bool InMemory, bool Temporary, TComponent* Owner);
  TMdbDatabase* OpenDatabaseByName(const AnsiString& DatabaseName, bool InMemory, bool Temporary, TComponent* Owner);
  TMdbBaseSession* FindSharedDatabaseHandle(const AnsiString& DatabaseName, bool InMemory, bool Temporary);
  // Releases one reference; see the comment of the definition.
  void CloseDatabase(TMdbDatabase* Database);
  // "Cannot perform this operation on an active session" when started.
  void CheckInactive();
  // The database (one of this session's) whose transaction SQL's START TRANSACTION started stays
  // connected until SQL's COMMIT or ROLLBACK ends it: the engine rolls back a transaction whose session
  // disconnects, and the query that started it gives its database back when the statement ends. Only
  // a transaction SQL started is released so, and only once; a transaction begun through the
  // components' own calls keeps its count of references.
  void HoldForTransaction(TMdbDatabase* Database);
  void ReleaseTransactionHold(TMdbDatabase* Database);

  TMdbSessionNotifyEvent OnStartup;
  TMdbDatabaseNotifyEvent OnDBNotify;

 private:
  friend class TMdbSessionList;
  void SetSessionActive(bool Value);
  void MakeCurrent();
  void MakeAutoSessionName();
  void PropagateSessionName();

  TMdbSessionComponentManager* FHandle = nullptr;
  std::vector<TMdbDatabase*> FDatabases;  // owned through the component tree or elsewhere
  std::vector<TMdbDatabase*> FTransactionHolds;  // a subset of FDatabases
  bool FStreamedActive = false;
  bool FKeepConnections = true;
  bool FDefault = false;
  bool FAutoSessionName = false;
  bool FUpdatingAutoSessionName = false;
  AnsiString FSessionName;
  TMdbNameKey FSessionNameKey;  // of FSessionName, written with it under the session list's lock
  std::int32_t FSessionNumber = -1;
  std::int32_t FLockCount = 0;
};

class TMdbSessionList {
 public:
  TMdbSessionList() = default;
  ~TMdbSessionList();
  TMdbSessionList(const TMdbSessionList&) = delete;
  TMdbSessionList& operator=(const TMdbSessionList&) = delete;

  std::int32_t Count();
  TMdbSession* Sessions(std::int32_t Index);
  TMdbSession* CurrentSession();
  void SetCurrentSession(TMdbSession* Value);
  void AddSession(TMdbSession* Session);
  void RemoveSession(TMdbSession* Session);
  void FreeAllSessions();
  // Empty name: the default session; otherwise by name, letter case ignored; nil when none. The list
  // lock is held for a few steps: names are compared by keys made outside it (TMdbNameKey).
  TMdbSession* FindSession(const AnsiString& SessionName);
  // 20002 "Invalid session name '%s'" when FindSession gives nil.
  TMdbSession* GetSessionByName(const AnsiString& SessionName);
  // The database component, of any session, whose engine session is Handle; nil when none.
  TMdbDatabase* FindDatabaseOfHandle(TMdbBaseSession* Handle);

 private:
  friend class TMdbSession;
  // "Duplicate session name '%s'" when another session has the name; the check and the new name are
  // one step under the list lock, which FindSession reads the names under.
  void RenameSession(TMdbSession* Session, const AnsiString& Value);
  std::int32_t TakeSessionNumber();
  void ReleaseSessionNumber(std::int32_t Number);

  std::recursive_mutex FLock;
  std::vector<TMdbSession*> FSessions;
  std::vector<bool> FSessionNumbers;
};

// The process-wide session list and the default session; nil outside start-up .. shut-down.
TMdbSessionList* Sessions();
TMdbSession* GetDefaultSession();
// The process-wide session lock (re-entrant).
// A session's lock (LockSession) for a scope.
class TMdbSessionLock {
 public:
  explicit TMdbSessionLock(TMdbSession& Session) : FSession(Session) { FSession.LockSession(true); }
  ~TMdbSessionLock() { FSession.UnlockSession(); }
  TMdbSessionLock(const TMdbSessionLock&) = delete;
  TMdbSessionLock& operator=(const TMdbSessionLock&) = delete;

 private:
  TMdbSession& FSession;
};

TMdbRankedMutex& SessionCriticalSection();

void InitializeEngine();
void FinalizeEngine();
// 20007 "Database Engine is not initialized" while the default session is stopped.
TMdbSessionComponentManager* GetCurrentSessionHandle();
void SetCurrentSessionHandle(TMdbSessionComponentManager* Handle);
TMdbSessionComponentManager* CreateSessionHandle();
void FreeSessionHandle(TMdbSessionComponentManager* Handle);

// Start-up and shut-down of the components (and, below them, of the storage engine); nested calls
// count, only the outermost pair works.
void MdbComponentsStartup();
void MdbComponentsShutdown();
// The unit the window and the test-all driver run.
void RegisterMdbComponentsUnit(TUnitList& Units);

class TMdbComponentsScope {
 public:
  TMdbComponentsScope() { MdbComponentsStartup(); }
  ~TMdbComponentsScope() { MdbComponentsShutdown(); }
  TMdbComponentsScope(const TMdbComponentsScope&) = delete;
  TMdbComponentsScope& operator=(const TMdbComponentsScope&) = delete;
};
