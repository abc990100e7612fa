// The database data object: the state one database shares with every session connected to it. It
// owns the database's table data objects and its object-id counter (every index, sequence, field and
// constraint definition of a table takes its object id from here), lists the connected sessions, and
// answers the questions about tables that need no table open. The memory and temporary databases
// build on it; the file-only questions (page counts, encryption, executables) answer with fixed values.
//
// Contract:
// - Tables and databases are matched by the CRC-32 of the upper-cased name, never by text: two names
//   with equal CRCs are the same name.
// - The database lock (FThreadSync) guards the session and table lists: readers take it shared,
//   writers exclusive. The registry has its own lock, always taken before a database's; neither is
//   held while a table hold is waited for (the lock order, MdbCriticalSection.h).
// - The database owns every table data object made for it (AddTableData, CreateTableData,
//   FindOrCreateTableData) and frees it in three ways only: a drop or replacement that holds the
//   table's claim (TMdbTableClaim), the last close of a temporary table (CloseTableHandle), and the
//   database's own end. Nothing else frees a table data object, and a table data object never frees
//   itself.
// - A client that works on a table holds a counted handle (TMdbTableHandle) from AcquireTableData or
//   CreateClaimedTableData for as long as it uses the object: an open cursor, a save, a whole-table
//   operation. A claim is granted only while no other session holds a handle on the table (the
//   exclusive rule of the table locks); it waits for them, bounded by the table lock's wait, and is
//   refused with 11893 after it, or at once when another session claims the table already. From the
//   moment it is asked for until it ends, other sessions' first handles on that table wait for it; a
//   session that holds one already takes more (the claim waits for it all the same, and it may need
//   them to come to its end). The handle bookkeeping has a lock of its own, taken inside the database
//   lock. Every wait here is one of the thread's lock waits (TMdbLockWait): within a statement, it
//   ends with the statement's others.
// - A database data object removes itself from the registry when it is destroyed.
// - The base has no views and no stored-function manager: view definitions raise "not supported",
//   stored-function operations raise their own code naming the database.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engines/mdb/runtime/MdbCriticalSection.h"
#include "engines/mdb/runtime/MdbTypes.h"
#include "engines/mdb/storage/MdbFieldDefs.h"

class TMdbTableData;
struct TMdbTablePages;
class TMdbBaseSession;
class TMdbCursor;
class TMdbPageManager;
class TMdbViewDef;
class TMdbWideStringList;
class TMdbStoredFunctionsManager;
class TMdbSQLParams;
class TMdbVariant;
class TStream;
class TStrings;
// Defined by the query module, which stands above storage; storage only passes them through.
class TMdbLexer;
struct TToken;
class TMdbStoredFunction;
class TMdbExpressions;

class TMdbDatabaseData;

// A counted hold of one session on one table data object of a database. While it is held, the object
// stays and another session's drop waits (see the contract above). Moving passes the hold on; Reset
// and the destructor give it back.
class TMdbTableHandle {
 public:
  TMdbTableHandle() noexcept = default;
  TMdbTableHandle(TMdbTableHandle&& Other) noexcept;
  TMdbTableHandle& operator=(TMdbTableHandle&& Other) noexcept;
  ~TMdbTableHandle() { Reset(); }
  TMdbTableHandle(const TMdbTableHandle&) = delete;
  TMdbTableHandle& operator=(const TMdbTableHandle&) = delete;

  TMdbTableData* get() const noexcept { return FTable; }
  TMdbTableData* operator->() const noexcept { return FTable; }
  explicit operator bool() const noexcept { return FTable != nullptr; }
  friend bool operator==(const TMdbTableHandle& H, std::nullptr_t) noexcept { return H.FTable == nullptr; }
  TMdbDatabaseData* Database() const noexcept { return FDatabase; }
  std::int32_t SessionID() const noexcept { return FSessionID; }
  void Reset() noexcept;
  // The object went while this handle held it for the session that freed it (its own drop, or the
  // last close of a temporary table): the handle lets go without giving anything back.
  void Forget() noexcept {
    FDatabase = nullptr;
    FTable = nullptr;
  }

 private:
  friend class TMdbDatabaseData;
  TMdbDatabaseData* FDatabase = nullptr;
  TMdbTableData* FTable = nullptr;
  std::int32_t FSessionID = -1;
};

// One session's claim on a table to itself, made from its handle: what a drop, a replacement, an empty
// or a rename needs, and what a table being made or loaded stands under until it is whole. Free takes
// the table out of the database's list and frees it; Keep ends the claim and goes on holding the table;
// a claim that ends otherwise (the operation was refused on the way, or needed no free) lets other
// sessions use the table again.
class TMdbTableClaim {
 public:
  // 11893 once other sessions' handles stayed past the table lock's wait, or at once when another
  // session claims the table. Cursors parked on the table give way first.
  explicit TMdbTableClaim(TMdbTableHandle Handle);
  TMdbTableClaim(TMdbTableClaim&& Other) noexcept;
  // Ends the claim held so far and takes Other's over.
  TMdbTableClaim& operator=(TMdbTableClaim&& Other) noexcept;
  ~TMdbTableClaim();
  TMdbTableClaim(const TMdbTableClaim&) = delete;
  TMdbTableClaim& operator=(const TMdbTableClaim&) = delete;

  TMdbTableData* Table() const noexcept { return FHandle.get(); }
  TMdbTableData* operator->() const noexcept { return FHandle.get(); }
  explicit operator bool() const noexcept { return FHandle.get() != nullptr; }
  // Raises only when the database lock could not be had (the table then stays listed).
  void Free();
  TMdbTableHandle Keep() noexcept;
  // Takes the table out of the database's list, claimed and held still: its name leads to another
  // table of that name from now on (one the session loaded to replace it). Free then frees it; PutBack,
  // or a claim that ends otherwise, returns it to its place in the list. Raises only when the database
  // lock could not be had (nothing changed then).
  void TakeOut();
  void PutBack() noexcept;
  // A table in the making (CreateClaimedTableData) is listed from now on, its claim standing: other
  // sessions that open it still wait for the claim to end.
  void Reveal() noexcept;

 private:
  friend class TMdbDatabaseData;
  struct TClaimed {};
  TMdbTableClaim(TMdbTableHandle Handle, TClaimed) noexcept;
  void End() noexcept;
  TMdbTableHandle FHandle;
  std::unique_ptr<TMdbTableData> FTakenOut;  // the table while taken out
  std::size_t FTakenFrom = 0;                // its place in the list
};

class TMdbDatabaseData : public TObject {
  VELLUM_CLASS(TMdbDatabaseData)
 public:
  TMdbDatabaseData();
  ~TMdbDatabaseData() override;
  TMdbDatabaseData(const TMdbDatabaseData&) = delete;
  TMdbDatabaseData& operator=(const TMdbDatabaseData&) = delete;

  // ---- virtual operations --------------------------------------------------------------------------
  virtual void InternalGetTablesList(TMdbBaseSession* Session, TMdbWideStringList* List);
  virtual void ConnectSession(TMdbBaseSession* Session) { AddSession(Session); }
  virtual void DisconnectSession(TMdbBaseSession* Session) { RemoveSession(Session); }
  virtual void FreeIfNoSessionsConnected() {}
  virtual void GetTablesList(TMdbBaseSession* Session, TMdbWideStringList* List);
  virtual TMdbTableInfoArray GetTablesInfo(bool SortByTableName);
  // Zero-filled when no table has that name.
  virtual TMdbTableState GetTableState(const String& TableName);
  virtual bool TableExists(TMdbBaseSession* Session, const String& TableName);
  // Database streams belong to the descendants; the base raises 30339.
  virtual void LoadDatabaseFromStream(TMdbBaseSession* Session, TStream* Stream);
  virtual void SaveDatabaseToStream(TMdbBaseSession* Session, TStream* Stream, TMdbCompressionAlgorithm CompressionAlgorithm,
                                    Byte CompressionMode, std::int32_t BlockSize);
  virtual void CreateDatabase(TMdbBaseSession*) {}
  // The descendants make the table data of their kind; the base raises 30339.
  virtual TMdbTableData* CreateTableData(TMdbCursor* Cursor);
  // The table data of the cursor's name, not held: what a client works on it reaches through
  // AcquireTableData instead, as another session may drop the table the moment the lock is let go.
  virtual TMdbTableData* FindTableData(TMdbCursor* Cursor);
  virtual TMdbTableData* FindOrCreateTableData(TMdbCursor* Cursor);
  virtual void FlushFileBuffers() {}
  virtual double GetFormatVersion(TMdbBaseSession*) { return 0.0; }
  virtual std::int32_t GetTotalPageCount(TMdbBaseSession*) { return 0; }
  virtual std::int32_t GetFreePageCount(TMdbBaseSession*) { return 0; }
  virtual bool IsDatabaseEncrypted(TMdbBaseSession*) { return false; }
  virtual bool IsDatabaseEncryptedByPassword(TMdbBaseSession*) { return true; }
  virtual bool IsCryptoParamsValid(TMdbBaseSession*) { return true; }
  virtual void MakeExeDatabase(TMdbBaseSession*, const String& /*ExeFileName*/, const String& /*ExeDatabaseFileName*/) {}
  virtual void RemoveDatabaseFromExe(TMdbBaseSession*) {}
  virtual bool IsMdbTableDatabaseFile(TMdbBaseSession*) { return false; }
  virtual String GetTableComment(const String& /*TableName*/) { return String(); }
  virtual void SetTableComment(const String& /*TableName*/, const String& /*Comment*/) {}
  // 12562 and 12563 "Error - operation is not supported". CreateView takes the definition over (a
  // refused one is freed).
  virtual void CreateView(TMdbBaseSession* Session, const String& ViewName, std::unique_ptr<TMdbViewDef> ViewDef);
  virtual void DropView(TMdbBaseSession* Session, const String& ViewName, bool bCascade);
  // A copy of the view's definition, or nil.
  virtual std::unique_ptr<TMdbViewDef> FindView(TMdbBaseSession* Session, const String& ViewName);
  // The views a delete of the table Name with cascade drops (those reading it, at any depth), taken
  // out of the database with their places: a load that replaces several tables keeps them aside until
  // it is done, and puts them back (PutBackViews, in the order taken) when it fails. The base has none.
  using TTakenViews = std::vector<std::pair<std::int32_t, std::unique_ptr<TMdbViewDef>>>;
  virtual TTakenViews TakeOutViewsReading(const String& Name);
  virtual void PutBackViews(TTakenViews& Taken) noexcept;

  // ---- locks and lists -----------------------------------------------------------------------------
  void Lock(bool Exclusive) { FThreadSync.Lock(Exclusive); }
  TMdbReadWriteThreadSync& DatabaseLock() { return FThreadSync; }
  void Unlock() { FThreadSync.Unlock(); }
  // The database takes ownership.
  void AddTableData(TMdbTableData* TableData);

  // ---- table data handles (see the contract above) -------------------------------------------------
  // The table of the cursor's name held for the cursor's session; empty when there is none. While
  // another session's claim stands on it and the session holds no handle on it yet, waits for the
  // claim to end (bounded by the table lock's wait, then 11913) and looks again.
  TMdbTableHandle AcquireTableData(TMdbCursor* Cursor);
  // A new table data object (CreateTableData), held and claimed for the cursor's session before any
  // other session can find it: others that find it wait until it is made (Keep) or goes (Free), and
  // do not list it meanwhile (nor until Reveal, beside a table of the name it is to replace). The
  // name is claimed with it: while a table of that name stands that the session holds no handle on
  // (another session made it, or is making it), or the name is taken otherwise (NameClaimedLocked), it
  // is refused with 12623 and nothing is added.
  TMdbTableClaim CreateClaimedTableData(TMdbCursor* Cursor);
  // Gives Table (which the caller's session SessionID has claimed) the name NewName. The name is
  // claimed first, under the lock and by the rule of CreateClaimedTableData: while a table of that
  // name stands (Table itself included) or the name is taken otherwise, 11491 is raised and nothing is
  // done. Follow (what the rename changes beside the table: the keys of other tables that name it)
  // runs while the claim stands, before the table takes the name; when it raises, the name is free
  // again.
  void RenameTableData(TMdbTableData* Table, const String& NewName, std::int32_t SessionID,
                       const std::function<void()>& Follow);
  // Keeps Name, and the table of that name, to the session SessionID until the matching
  // ReleaseTableName: the hold of a table rebuilt under its name (and of the tables its foreign keys
  // reach), from its first step to its last. Meanwhile:
  // - another session's new table, view or rename of that name is refused as if a table of it stood
  //   (once granted: while it waits its tables, if they stand, keep their names themselves);
  // - another session's handles on a table of that name (cursors, saves, table operations) wait for
  //   the release, bounded by the table lock's wait, then are refused (11913); with Private the table
  //   is not there for other sessions at all (a table the holder is making or taking apart): they
  //   neither list nor find it;
  // - this session's own operations go through, and it may hold the name more than once.
  // Holds are served in turn: one waits for another session's hold of the name to be released, and
  // for the holds asked for before it that share a name with it, so that the one that asked first is
  // served first. In its turn the hold stands (newcomers wait from then on) and waits out the sessions
  // that reached the table before it: their handles (parked cursors give way) and their transactions
  // that list the table. Those are not kept waiting by it meanwhile: while a hold waits for them they
  // take what they need of its tables (a writer's transaction that lists one of them goes on to the
  // others), else each side would wait for the other. All of it is bounded by the table lock's wait;
  // then the hold is refused with 11893 and nothing is held.
  void HoldTableName(std::int32_t SessionID, const String& Name, bool Private);
  // Names held together, as one hold in one turn: no name of them is kept while another is waited
  // for. With WithKeyPartners the tables their foreign keys reach (as they stand once held: parents,
  // children) are held with them, and the first name is the table that changes, every other its
  // partner: a partner is held for its table only. One whose table is gone by the time the hold is
  // granted (another session dropped it first) is not held at all, so that its name is free for a new
  // table at once. The names held, each to be released with ReleaseTableName.
  std::vector<String> HoldTableNames(std::int32_t SessionID, const std::vector<String>& Names, bool Private,
                                     bool WithKeyPartners);
  void ReleaseTableName(std::int32_t SessionID, const String& Name) noexcept;
  // Gives Table, which the cursor of SessionID opens by the same name spelt otherwise, that spelling,
  // unless another session holds the table: those read the name without the database lock (a save
  // writes it, a message quotes it).
  void RespellTableName(TMdbTableData* Table, const String& Name, std::int32_t SessionID);
  // Every table, held for Session, in list order; a table under another session's claim is waited
  // for like AcquireTableData.
  std::vector<TMdbTableHandle> AcquireAllTableData(TMdbBaseSession* Session);
  // Gives Handle back after its cursor closed the table. A temporary table goes (the last close) when
  // no cursor has it open and only closed cursors keeping it hold it still (they are told), unless
  // KeepTemporary (its creator closing it).
  void CloseTableHandle(TMdbTableHandle& Handle, bool KeepTemporary) noexcept;
  void AddSession(TMdbBaseSession* Session);
  void RemoveSession(TMdbBaseSession* Session);
  // Frees every table data object; a failure while freeing one is ignored and the loop goes on.
  void FreeAllTableData();
  std::int32_t GetSessionsCount();
  std::int32_t TableDataCount();
  // For diagnostics and tests: the claims that stand now, granted or waiting for other sessions.
  std::size_t ClaimCount() const;

  // The next value of the object-id counter; past the Int32 range a range error (ERangeError).
  std::int32_t GetNewObjectId();
  void ClearCache();
  // Releases every table and record lock SessionID holds in this database's tables.
  void RemoveAllLocks(std::int32_t SessionID);

  // ---- stored functions ----------------------------------------------------------------------------
  // Forwarded to the stored-function manager; without one each raises its own code.
  void CreateStoredFunction(TMdbBaseSession* Session, const String& SQLScript);
  void CreateStoredFunction(TMdbStoredFunction* StoredFunction, const String& SQLScript);
  // SQLScript is cleared first, also when it raises.
  void ParseStoredFunction(TMdbBaseSession* Session, TMdbLexer* Lexer, TToken* Token, TMdbStoredFunction*& StoredFunction,
                           String& SQLScript);
  void DropStoredFunction(TMdbBaseSession* Session, const String& FunctionName);
  void AlterStoredFunction(TMdbBaseSession* Session, const String& FunctionName, const String& NewSQLScript);
  void AlterStoredFunctionRename(TMdbBaseSession* Session, const String& FunctionName, const String& NewFunctionName);
  bool ExecuteStoredFunction(TMdbBaseSession* Session, const String& FunctionName, TMdbVariant* ResultValue,
                             TMdbSQLParams* Params);
  String FindStoredFunction(const String& FunctionName);
  TMdbStoredFunction* GetStoredFunctionByName(const String& FunctionName, TMdbBaseSession* Session);
  // nil, not an error, without a manager.
  TMdbStoredFunction* ParseStoredFunctionParams(TMdbBaseSession* Session, TMdbLexer* Lexer, TMdbStoredFunction* ParentFunction, TToken* Token,
                                     TMdbExpressions*& Params);
  void GetStoredFunctions(TStrings* FunctionNames, TStrings* FunctionSQLScripts, bool SortNamesByAlphabet);
  void GetStoredFunctions(TMdbWideStringList* FunctionNames, TMdbWideStringList* FunctionSQLScripts, bool SortNamesByAlphabet);
  void ExportStoredFunctionsToSQL(String& SQL);

  // The object-id counter's last value, read under its lock (other sessions draw ids meanwhile).
  Int64 LastObjectId();
  // Raises the counter to Value when Value is higher (a loaded table's ids stay unique).
  void RaiseLastObjectId(Int64 Value);
  // The stored-function manager, held for the caller; nil without one. Whoever works with it for more
  // than one call (a statement looking a function up, parsing its text, running it) holds it so: a load
  // or a renewal that puts another manager in its place lets this one go only once the last holder
  // has, and a holder goes on with the functions it found there (see InstallStoredFunctions).
  std::shared_ptr<TMdbStoredFunctionsManager> StoredFunctionsManager() const;
  // Puts a manager of the installed factory's kind in place of the held one, holding the same
  // functions, when both keep the registry of MdbQueryServices.h (a database made before the query
  // module started gets the manager that parses and runs its functions). The held one keeps its
  // functions for those who hold it still.
  void RenewStoredFunctionsManager();
  // The generation of the manager in place (TMdbStoredFunctionsManager::Generation), read without
  // holding the manager: a caller that found a function in that generation may keep it for as long as
  // this answers the same. Generations are unique in the process, so no other registry or database
  // ever answers one a caller kept. A call of a routine per row asks here, not the manager: sessions
  // calling routines side by side share no lock and no count.
  std::uint64_t RoutinesGeneration() const { return FRoutinesGeneration.load(std::memory_order_acquire); }
  // Manager's registry is at Generation now: published when Manager is the one in place.
  void RoutinesChanged(const TMdbStoredFunctionsManager* Manager, std::uint64_t Generation) noexcept;
  // The stored functions a database stream brought: a manager of the held one's kind hands them over
  // to it (its holders find them from now on, whole, under its lock); one of another kind (the factory
  // changed since the database was made) takes the held one's place. Raises only before anything
  // changed.
  void InstallStoredFunctions(std::unique_ptr<TMdbStoredFunctionsManager> Loaded);
  // The pages the database's tables keep their record arrays and BLOB blocks in. What one table gives
  // back (emptied, replaced by a load, dropped) stays with the database for the next table to fill,
  // whatever else the process takes from its own reserve meanwhile: a table filled or loaded again
  // touches no fresh memory. Tables hold it too, so it outlives the database object while they live.
  const std::shared_ptr<TMdbTablePages>& TablePages() const { return FTablePages; }

  AnsiString FDatabaseName;
  String FDatabaseNameUnicode;
  TMdbPageManager* FPageManager = nullptr;
  bool FInMemory = true;
  bool FTemporary = false;
  TMdbLockParams FLockParams;

 protected:
  [[noreturn]] void NotOverridden(const char16_t* Method) const;
  [[noreturn]] void NoStoredFunctionsManager(int Code) const;
  // The manager for one forwarded operation; without one, raises Code (NoStoredFunctionsManager).
  std::shared_ptr<TMdbStoredFunctionsManager> RequireStoredFunctionsManager(int Code) const;
  // The manager a database starts with, or one that takes the held one's place.
  void SetStoredFunctionsManager(std::shared_ptr<TMdbStoredFunctionsManager> Manager) noexcept;
  TMdbTableData* FindTableDataByCRC(std::uint32_t NameCRC) const;
  // Can SessionID not give Name to a new view or a renamed table: a table or view has it, or another
  // session claims it (see HoldTableName)? The caller holds the database lock exclusively.
  bool NameTakenLocked(const String& Name, std::int32_t SessionID) const;
  // A view of that name stands; the caller holds the database lock. The base has no views.
  virtual bool ViewNamedLocked(const String&) const { return false; }
  // Does a session other than SessionID hold a handle on Table, or hold its name (HoldTableName)? The
  // caller holds the database lock.
  bool HeldByOtherSessions(const TMdbTableData* Table, std::int32_t SessionID);
  // Does a session other than SessionID hold the name of that key (HoldTableName)?
  bool NameHeldByOtherSessions(std::uint32_t Key, std::int32_t SessionID);
  // Is the table hidden from SessionID: another session holds its name privately, or is making the
  // table (its claim not revealed)? The caller holds the database lock.
  bool HiddenFrom(const TMdbTableData* Table, std::int32_t SessionID);
  // Takes Table out of the list with its handle bookkeeping; the caller holds the database lock
  // exclusively and frees what it gets.
  std::unique_ptr<TMdbTableData> TakeOutTableData(const TMdbTableData* Table);
  // Drops the handle bookkeeping of a table leaving the list (the caller holds the database lock
  // exclusively): the handles still out belong to the caller's session and are told as the table goes.
  void ForgetTableHandles(const TMdbTableData* Table);

  // The database lock (Lock/Unlock): shared to read the lists below, exclusive to change them.
  TMdbQueuedReadWriteThreadSync FThreadSync;
  std::vector<TMdbBaseSession*> FSessionList;  // guarded by FThreadSync
  std::vector<std::unique_ptr<TMdbTableData>> FTableDataList;  // guarded by FThreadSync
  TMdbSequenceDef FObjectIdSequence;  // guarded by FObjectIdLock
  // Tables made by several sessions at once draw ids at once: each id is drawn once.
  std::mutex FObjectIdLock;
  // Read and replaced only for a moment under FFunctionsLock; users hold their own reference.
  mutable std::mutex FFunctionsLock;
  std::shared_ptr<TMdbStoredFunctionsManager> FStoredFunctionsManager;  // guarded by FFunctionsLock
  // Written under FFunctionsLock, with the manager in place's generation.
  std::atomic<std::uint64_t> FRoutinesGeneration{0};
  std::shared_ptr<TMdbTablePages> FTablePages;  // set as the database data is made, then only read

 private:
  friend class TMdbTableHandle;
  friend class TMdbTableClaim;
  // One session's handles on one table.
  struct THandleCount {
    const TMdbTableData* Table;
    std::int32_t SessionID;
    std::int32_t Count;
  };
  // One session's claim on one table.
  struct TClaimEntry {
    const TMdbTableData* Table;
    std::int32_t SessionID;
    bool Making = false;  // a table in the making, not listed for other sessions
  };
  // Counts a handle of SessionID on Table (the caller holds the database lock and FHandleLock); False
  // when another session's claim stands on it and SessionID holds none yet.
  bool CountHandleLocked(TMdbTableData* Table, std::int32_t SessionID);
  // Waits until the handles, claims or holds change from what they were when FHandleChanges read Seen;
  // False once Deadline passed first.
  bool WaitForChange(std::uint64_t Seen, std::chrono::steady_clock::time_point Deadline);
  // Tells the waiters that handles, claims or holds changed; the caller holds FHandleLock.
  void ChangedLocked();
  // One session's hold of a name (HoldTableName).
  struct TTableHold {
    std::uint32_t Key;
    std::int32_t SessionID;
    bool Private;
    bool Granted;  // False while it waits out the sessions that reached its tables before it
  };
  // A hold asked for and not yet standing, waiting its turn; tickets are handed out in the order asked.
  struct THoldRequest {
    std::uint64_t Ticket;
    std::int32_t SessionID;
    std::vector<std::uint32_t> Keys;
  };
  // The hold of Key by a session other than SessionID, or nil; the caller holds FHandleLock.
  const TTableHold* OtherHoldLocked(std::uint32_t Key, std::int32_t SessionID) const;
  // The hold of Key by another session that keeps the name where no table has it (a rebuild's swap, a
  // table in the making): a granted or a private one. A hold still waiting its turn keeps only the
  // tables that stand. The caller holds FHandleLock.
  const TTableHold* NameHoldLocked(std::uint32_t Key, std::int32_t SessionID) const;
  // The hold of Key by another session that keeps SessionID's new handles out: a granted one, or one
  // waiting out the sessions that reached its tables before it when SessionID is none of them. The
  // caller holds the database lock and FHandleLock.
  const TTableHold* BlockingHoldLocked(std::uint32_t Key, std::int32_t SessionID) const;
  // Does SessionID use Table: a handle on it, or a transaction that lists it? The caller holds
  // FHandleLock (and keeps Table alive: the database lock).
  bool UsesTableLocked(const TMdbTableData* Table, std::int32_t SessionID) const;
  // Does a session other than SessionID use Table?
  bool OthersUseTableLocked(const TMdbTableData* Table, std::int32_t SessionID) const;
  // HoldTableNames' steps: the wait for the request's turn, after which its holds stand ungranted;
  // the wait for the sessions that reached their tables before, after which they are granted; and the
  // drop of one hold of each key (a refused or widened request).
  void TakeTurn(std::uint64_t Ticket, std::int32_t SessionID, bool Private, const std::vector<String>& Names,
                std::chrono::steady_clock::time_point Deadline);
  // Keys from FirstPartner on are partners: those whose table is gone at the grant are let go and
  // leave Keys and Names (their keys join Gone).
  void WaitOutUsers(std::int32_t SessionID, std::vector<std::uint32_t>& Keys, std::vector<String>& Names,
                    std::size_t FirstPartner, std::vector<std::uint32_t>& Gone,
                    std::chrono::steady_clock::time_point Deadline);
  void DropHoldsLocked(std::int32_t SessionID, const std::vector<std::uint32_t>& Keys) noexcept;
  TMdbTableHandle MakeHandle(TMdbTableData* Table, std::int32_t SessionID) noexcept;
  void ReleaseHandle(const TMdbTableData* Table, std::int32_t SessionID) noexcept;
  void Claim(const TMdbTableHandle& Handle);
  void EndClaim(const TMdbTableData* Table, std::int32_t SessionID) noexcept;
  void RevealClaimed(const TMdbTableData* Table, std::int32_t SessionID) noexcept;
  // Takes the claimed table out of the list and frees it.
  void FreeClaimed(TMdbTableHandle& Handle);
  // TMdbTableClaim::TakeOut and PutBack: the list alone changes, the handle bookkeeping stays.
  std::unique_ptr<TMdbTableData> TakeOutClaimed(const TMdbTableData* Table, std::size_t& From);
  void PutBackClaimed(std::unique_ptr<TMdbTableData>& Table, std::size_t At) noexcept;
  // Frees a claimed table taken out of the list.
  void FreeTakenOut(TMdbTableHandle& Handle, std::unique_ptr<TMdbTableData>& Table);
  // The longest a claim or a handle waits for the other side (ms), before the thread's waits together
  // shorten it (TMdbLockWait).
  std::uint32_t HandleWait() const;

  // A name a rename is giving Table (RenameTableData), by its key.
  struct TNameClaim {
    std::uint32_t Key;
    const TMdbTableData* Table;
    std::int32_t SessionID;
    bool operator==(const TNameClaim&) const = default;
  };
  // Is Name (of Key) taken for a new table, view or rename of SessionID beside the tables: a view has
  // it, or another session claims or holds it? The rule CREATE TABLE, CREATE VIEW and a rename share;
  // the caller holds the database lock exclusively, and not FHandleLock.
  bool NameClaimedLocked(std::uint32_t Key, const String& Name, std::int32_t SessionID) const;
  // Ends one claim equal to Claim.
  void DropNameClaim(const TNameClaim& Claim) noexcept;

  mutable std::mutex FHandleLock;
  std::condition_variable FClaimsChanged;  // signalled under FHandleLock
  std::vector<THandleCount> FHandles;  // guarded by FHandleLock
  std::vector<TClaimEntry> FClaims;  // guarded by FHandleLock
  std::vector<TTableHold> FTableHolds;  // guarded by FHandleLock
  std::vector<THoldRequest> FHoldRequests;  // guarded by FHandleLock, in the order of their tickets
  std::uint64_t FNextHoldTicket = 0;  // guarded by FHandleLock
  std::uint64_t FHandleChanges = 0;  // guarded by FHandleLock: advanced with every FClaimsChanged signal
  std::vector<TNameClaim> FNameClaims;  // guarded by the database lock (taken exclusively to change it)
};

// The operations of a database's stored functions. A memory database makes its manager through
// MdbCreateStoredFunctionManager (MdbQueryServices.h), so the query module can install the one that
// parses and runs functions; storage's own keeps their texts only.
class TMdbStoredFunctionsManager : public TObject {
  VELLUM_CLASS(TMdbStoredFunctionsManager)
 public:
  // The stored-function block of the database stream (layout in MdbQueryServices.h).
  virtual void Save(TStream* Stream) = 0;
  virtual void Load(TStream* Stream, bool SkipSFMHeader) = 0;
  // Takes the functions of Other (a manager of the same factory) over, under the write lock; Other is
  // left empty. How a database stream's functions replace the old ones once the whole stream was read.
  virtual void TakeOver(TMdbStoredFunctionsManager& Other) = 0;

  virtual void CreateStoredFunction(TMdbBaseSession* Session, const String& SQLScript) = 0;
  virtual void CreateStoredFunction(TMdbStoredFunction* StoredFunction, const String& SQLScript) = 0;
  virtual void ParseStoredFunction(TMdbBaseSession* Session, TMdbLexer* Lexer, TToken* Token, TMdbStoredFunction*& StoredFunction,
                                   String& SQLScript) = 0;
  virtual void DropStoredFunction(TMdbBaseSession* Session, const String& FunctionName) = 0;
  virtual void AlterStoredFunction(TMdbBaseSession* Session, const String& FunctionName, const String& NewSQLScript) = 0;
  virtual void AlterStoredFunctionRename(TMdbBaseSession* Session, const String& FunctionName, const String& NewFunctionName) = 0;
  virtual bool ExecuteStoredFunction(TMdbBaseSession* Session, const String& FunctionName, TMdbVariant* ResultValue,
                                     TMdbSQLParams* Params) = 0;
  virtual String FindStoredFunction(const String& FunctionName) = 0;
  virtual TMdbStoredFunction* GetStoredFunctionByName(const String& FunctionName, TMdbBaseSession* Session) = 0;
  virtual TMdbStoredFunction* ParseStoredFunctionParams(TMdbBaseSession* Session, TMdbLexer* Lexer, TMdbStoredFunction* ParentFunction,
                                             TToken* Token, TMdbExpressions*& Params) = 0;
  virtual void GetStoredFunctions(TStrings* FunctionNames, TStrings* FunctionSQLScripts, bool SortNamesByAlphabet) = 0;
  virtual void GetStoredFunctions(TMdbWideStringList* FunctionNames, TMdbWideStringList* FunctionSQLScripts,
                                  bool SortNamesByAlphabet) = 0;
  virtual void ExportStoredFunctionsToSQL(String& SQL) = 0;
  // Changes with every change of the registry, to a value no other registry of the process has had
  // (TMdbDatabaseData::RoutinesGeneration); 0 for a manager that keeps no registry.
  virtual std::uint64_t Generation() const { return 0; }
};

// The process-wide list of database data objects. Every access takes its lock; the lock is re-entrant
// so that shutdown can free databases (which leave the list themselves) while holding it.
class TMdbDatabaseDataRegistry {
 public:
  void Add(TMdbDatabaseData* Data);
  void Remove(TMdbDatabaseData* Data) noexcept;
  std::int32_t Count();
  TMdbDatabaseData* Get(std::int32_t Index);
  TMdbRankedMutex& Mutex() { return FLock; }

 private:
  friend TMdbDatabaseData* FindDatabaseData(bool, bool, const AnsiString&, const String&);
  // After table holds and before a database's lock in the lock order (MdbCriticalSection.h).
  TMdbRankedMutex FLock{TMdbLockRank::Registry};
  std::vector<TMdbDatabaseData*> FItems;  // guarded by FLock
};

// nullptr before MdbCreateDatabaseDataRegistry and after MdbFreeDatabaseDataRegistry.
TMdbDatabaseDataRegistry* DatabaseDataRegistry();
void MdbCreateDatabaseDataRegistry();
// Frees the database data objects still registered, then the registry.
void MdbFreeDatabaseDataRegistry();

// The registered database of that kind and name; nullptr when none (or when both flags are set).
TMdbDatabaseData* FindDatabaseData(bool InMemory, bool Temporary, const AnsiString& DatabaseName,
                                   const String& DatabaseNameUnicode);
