// The table-level lock manager of one table with locking: which locks each session holds on the table
// and on one of its records, whether a request can be granted, the queue of waiting requests ordered
// by how long they have waited, and the locks kept for a session's transaction until it ends.
//
// Contract:
// - Sessions are identified by their session id. A refused lock is a result: every lock operation
//   returns False after its wait, and the caller raises its own error. Nothing here raises except
//   construction without an owner (11944).
// - A request waits at most MaxWaitLockTime ms (1,000 for in-memory databases; settable so that tests
//   and callers with other limits need not wait the full second), polling with short sleeps; it is
//   refused at once when its wait closes a circle of sessions waiting for each other (MdbLockCycles.h).
// - Locks taken inside a transaction (IS, S, IRW, RW) are remembered per session: asking again is
//   granted at once, and FinishTransaction releases them in the order RW, IRW, S, IS.
// - A session record lives while the session holds any lock or waits for one. (Freeing it while it
//   still held S, IRW, RW or U would leave those marked in the table's lock state for good.)
// - Unlocking and finishing a transaction swallow failures so that locks are always released as far
//   as possible.
//
// Concurrency: FThreadSync guards the session records, both session lists and the table lock state;
// FThreadSyncTransactions guards the transaction records. The two are never held at the same time,
// and a waiting request holds neither while it sleeps. Both come last in the lock order: a thread may
// hold the database lock and table holds when it asks, never the other way round.
//
// Turns: requests that must wait queue in the order they came, and a later request that would keep an
// earlier waiter waiting queues behind it even when the holders would grant it now (a reader behind a
// waiting writer), so a steady stream of compatible newcomers cannot starve an older conflicting
// request: once the holders ahead of it are gone it is granted, within its wait. Ahead of the queue
// go only the session's own further locks: a lock it holds already, and a request of a session that
// holds S (or a transaction's IRW) beside a waiter that holds none, which would otherwise wait for
// itself. An exclusive request (X) waits for the cursors open on the table (IS) to close, so a session
// that opens its first cursor on the table waits behind it too, else a steady stream of readers would
// keep it out for ever.
//
// The lease: a session that gives back RW, or its last S, outside a transaction while nobody waits keeps
// it in the lock state, marked idle in FLease, and takes it again with one atomic exchange (a run of
// posts, of a kept statement's reads). It is the lease of that session and that type alone: every other
// operation under FThreadSync first gives an idle lease back (RevokeLease), so what it finds is the state
// as the release would have left it; a lease in use is marked revoked instead, and its holder's release
// then goes the common way. A lease is never given while a request waits, so a waiting writer, reader or
// claim is served as before. One table keeps one lease at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engines/mdb/runtime/MdbCriticalSection.h"
#include "engines/mdb/runtime/MdbTypes.h"

class TMdbTableData;
class TMdbLockWait;
class TMdbLockWaitsTogether;

#pragma pack(push, 1)
struct TMdbTransactionLockInfo {
  std::int32_t SessionID = 0;
  bool IS = false;
  bool S = false;
  bool IRW = false;
  bool RW = false;
};
#pragma pack(pop)
static_assert(sizeof(TMdbTransactionLockInfo) == 8);
static_assert(sizeof(TMdbSessionLockInfo) == 31);

inline constexpr std::uint32_t kMdbMemoryLockWaitTime = 1000;

// While one stands on a thread, that thread's lock waits (its session's table locks and its table
// holds alike) end after Ms at most: a thread that holds what the one it waits for may need gives up
// soon, to go again holding nothing.
class TMdbBriefLockWaits {
 public:
  explicit TMdbBriefLockWaits(std::uint32_t Ms) : FPrevious(gLimit) { gLimit = Ms; }
  ~TMdbBriefLockWaits() { gLimit = FPrevious; }
  TMdbBriefLockWaits(const TMdbBriefLockWaits&) = delete;
  TMdbBriefLockWaits& operator=(const TMdbBriefLockWaits&) = delete;
  // Wait, or the calling thread's shorter bound: a brief one, or what is left of the time its waits
  // together may take (TMdbLockWaitsTogether; none once that is spent: one try). Asked as a wait
  // begins, with the lock wait of what it waits for, which widens the bound of the waits together to
  // the longest lock wait they met.
  static std::uint32_t Bound(std::uint32_t Wait);
  // Whether one stands on the calling thread.
  static bool Active() { return gLimit != 0; }

 private:
  friend class TMdbLockWaitsTogether;
  friend class TMdbLockWait;
  static inline thread_local std::uint32_t gLimit = 0;
  // The calling thread's waits together: their bound, and the time their waits took so far.
  static inline thread_local std::uint32_t gTogether = 0;
  static inline thread_local TMdbLockWaitsTogether* gTogetherScope = nullptr;  // the outermost one
  static inline thread_local std::uint32_t gTogetherSpent = 0;
  // A wait of the thread is under way (TMdbLockWait): since gWaitStart, bounded by gWaitLimit. A wait
  // made inside it ends within what is left of it.
  static inline thread_local bool gWaiting = false;
  static inline thread_local std::uint32_t gWaitStart = 0;
  static inline thread_local std::uint32_t gWaitLimit = 0;
  std::uint32_t FPrevious;
};

// Turns between sessions across tables. A transaction that ends while other sessions wait for its
// tables (a commit or a rollback) hands its tables to them, but its session would otherwise be free to
// take them back at once with its next transaction: a reader that waited for the first table of its
// statement is served there, and meets the next transaction on the second, which then waits for the
// first; one of the two is refused at its lock wait, the one that waited first. So the session that
// ended the transaction waits, before its next lock request, until each session that waited for one of
// its tables at that moment is done with what it waited in: the transaction it waited in (its client's
// or a statement's own), else the statement (its waits together, TMdbLockWaitsTogether), else the wait
// itself. That wait is bounded by the lock wait of the request, counted with it (TMdbLockWait); past it
// the request goes on in turn.
//
// Each session has its own (TMdbBaseSession::LockTurns), shared with the sessions that yield to it, so
// two sessions of one thread (one lock owner by their id) never take each other's turn. The lock
// manager notes a waiter's as its request joins a table's queue, under that table's lock, so that an
// ending transaction finds every waiter it yields to busy already. A session that yields to nobody
// pays one look at its own list before a lock request; nothing here takes a lock of the process or
// allocates, but for the yield itself.
class TMdbLockTurns : public std::enable_shared_from_this<TMdbLockTurns> {
 public:
  // The session's transaction (its client's, or one a change runs in) begins or ends. A waiter that
  // waited inside it is done once it ends.
  void TransactionBegins() noexcept { FInTransaction.store(true, std::memory_order_relaxed); }
  void TransactionEnds() noexcept {
    FInTransaction.store(false, std::memory_order_relaxed);
    FWaitedInTransaction.store(false, std::memory_order_release);
  }
  // Called by the lock manager under the table's lock as the session's request joins the queue, and
  // as the wait ends. A refused wait leaves no turn behind: the session took nothing for its
  // transaction there, and nobody yields to it for that transaction any longer.
  void WaitBegins() noexcept;
  void WaitEnds(bool Granted) noexcept;
  // The session's transaction ended while Waiter waited for one of its tables (std::bad_alloc when
  // there is no room to say so: the turn is given up, never the end of the transaction).
  void YieldTo(TMdbLockTurns& Waiter);
  // Before a lock request of the session: whether it yields to anybody (the session's own list, read
  // by its own thread), and the wait until each of them is done, or Wait is over. Either way the turn
  // is then given up: the request goes on in turn.
  bool Yields() const noexcept { return !FYieldTo.empty(); }
  void AwaitTurn(const TMdbLockWait& Wait);
  // The session waited for a table and is not yet done with what it waited in.
  bool Busy() const noexcept {
    return FBusy.load(std::memory_order_acquire) > 0 || FWaitedInTransaction.load(std::memory_order_acquire);
  }

 private:
  friend class TMdbLockWaitsTogether;
  void Done() noexcept { FBusy.fetch_sub(1, std::memory_order_release); }

  // Waits under way, and the waits together (statements) that waited.
  std::atomic<std::int32_t> FBusy{0};
  std::atomic<bool> FInTransaction{false};
  // Waited inside the transaction under way.
  std::atomic<bool> FWaitedInTransaction{false};
  // The sessions this one lets go first: only the session's own thread reads or changes it.
  std::vector<std::shared_ptr<TMdbLockTurns>> FYieldTo;
};

// While one stands on a thread, that thread's lock waits together end within the longest lock wait of
// what they wait for, Ms or more: each wait gets what the ones before it left, in the time they
// waited. Work that takes the locks of many tables one after another (a statement's run, a save), or
// meets a table, a table's handle and other sessions' records in turn (a statement, from its plan to
// its last row), is refused once one lock wait has been spent waiting, however its waits fall, not
// after a wait of its own for each. The time it works between two waits is not spent: a statement
// that copies a view for a while still has what its first wait left. A scope inside another keeps
// the outer one's account (and widens its bound to Ms). A session that waits for a table lock outside
// a transaction is busy for the turns (TMdbLockTurns) until the outermost scope ends.
class TMdbLockWaitsTogether {
 public:
  explicit TMdbLockWaitsTogether(std::uint32_t Ms = 0) : FOuter(TMdbBriefLockWaits::gTogetherScope != nullptr) {
    if (FOuter) {
      if (Ms > TMdbBriefLockWaits::gTogether) TMdbBriefLockWaits::gTogether = Ms;
      return;
    }
    TMdbBriefLockWaits::gTogether = Ms;
    TMdbBriefLockWaits::gTogetherSpent = 0;
    TMdbBriefLockWaits::gTogetherScope = this;
  }
  ~TMdbLockWaitsTogether() {
    if (FOuter) return;
    TMdbBriefLockWaits::gTogetherScope = nullptr;
    if (FWaiter) FWaiter->Done();
  }
  TMdbLockWaitsTogether(const TMdbLockWaitsTogether&) = delete;
  TMdbLockWaitsTogether& operator=(const TMdbLockWaitsTogether&) = delete;

 private:
  friend class TMdbLockTurns;
  // The calling thread's outermost scope, if any.
  static TMdbLockWaitsTogether* Outermost() { return TMdbBriefLockWaits::gTogetherScope; }
  bool FOuter;
  // The session that waited for a table lock in the scope: busy until it ends.
  std::shared_ptr<TMdbLockTurns> FWaiter;
};

// One wait of the calling thread, from its first look that finds what it needs taken to its end: its
// bound, asked as it begins (TMdbBriefLockWaits::Bound with the lock wait of what it waits for), and,
// as it ends, the time it took, spent from the thread's waits together. Every wait for a table lock, a
// table hold, a table's handle or claim, a record another session edits and a commit's locks goes
// through one. A wait inside another (a save's round, which waits in the tables' queues in turn)
// counts with the outer one and ends within what is left of it.
class TMdbLockWait {
 public:
  explicit TMdbLockWait(std::uint32_t Wait);
  ~TMdbLockWait();
  TMdbLockWait(const TMdbLockWait&) = delete;
  TMdbLockWait& operator=(const TMdbLockWait&) = delete;
  std::uint32_t Limit() const { return FLimit; }
  // The bound has passed.
  bool Over() const;

 private:
  std::uint32_t FLimit;
  std::uint32_t FStart;
  bool FOutermost = false;
};

class TMdbTableLockManager : public TObject {
  VELLUM_CLASS(TMdbTableLockManager)
 public:
  // Consulted only in file-server mode, which no table of this engine uses.
  using TLockHook = std::function<bool(TMdbSessionLockInfo&)>;
  using TUnlockHook = std::function<void(TMdbSessionLockInfo&)>;

  // aTableData nullptr raises 11944.
  TMdbTableLockManager(TMdbTableData* aTableData, bool aFileServer);
  ~TMdbTableLockManager() override;
  TMdbTableLockManager(const TMdbTableLockManager&) = delete;
  TMdbTableLockManager& operator=(const TMdbTableLockManager&) = delete;

  // PRecordID is the record of a U request, nullptr otherwise. Turns: the asking session's
  // (TMdbLockTurns), nullptr for a request that takes no part in the turns.
  bool LockTable(std::int32_t SessionID, TMdbLockType LockType, const TMdbRecordID* PRecordID, bool bInTransaction,
                 TMdbLockTurns* Turns = nullptr) {
    return Lock(SessionID, LockType, PRecordID, bInTransaction, false, Turns);
  }
  // A save's S (outside a transaction), given back as any S: granted, in turn, only while no other
  // session's transaction writes the table (the owner's writer, SetTransactionSessionIDSource). A save
  // must not see a transaction's records without their keys, so it waits for the transaction's end
  // in the queue: the requests that come after it (a next transaction's first access, a write) wait
  // behind it, and readers go on beside it.
  // While a save holds it, no other session's transaction joins the table (IRW waits), so none becomes
  // its writer under the save. The save gives it back through UnlockTableToSave.
  bool LockTableToSave(std::int32_t SessionID, TMdbLockTurns* Turns = nullptr) {
    return Lock(SessionID, ltS, nullptr, false, true, Turns);
  }
  void UnlockTableToSave(std::int32_t SessionID);
  void UnlockTable(std::int32_t SessionID, TMdbLockType LockType);
  // Releases every lock of the session; always False.
  bool UnlockSessionAll(std::int32_t SessionID);
  // Waits, as a lock request does, until no other session holds a U lock on a record Affected names;
  // False after the wait (TMdbLockWait: with the other waits of the thread's statement), with Held the
  // record another session still holds. A set change asks this under its write lock, which keeps
  // further edits out while it waits.
  using TRecordTest = std::function<bool(const TMdbRecordID&)>;
  bool WaitForRecordLocks(std::int32_t SessionID, const TRecordTest& Affected, TMdbRecordID& Held);
  // The sessions SessionID's waiting request waits for (MdbLockCycles.h): those holding a lock it
  // conflicts with, and the earlier waiters it stands behind; none when it does not wait.
  void WaitsFor(std::int32_t SessionID, std::vector<std::int32_t>& Sessions);
  // One attempt to take RW for the session's transaction before its commit.
  bool TryToLockRWForCommit(std::int32_t SessionID);
  // Turns: the ending session's, which yields to the sessions waiting for the table now.
  void FinishTransaction(std::int32_t SessionID, TMdbLockTurns* Turns = nullptr);

  bool FileServer() const { return FFileServer; }
  // The database the table belongs to: sessions are told apart by it and their id (MdbLockCycles.h).
  const void* Domain() const;
  std::uint32_t MaxWaitLockTime() const { return FMaxWaitLockTime; }
  void SetMaxWaitLockTime(std::uint32_t Ms) { FMaxWaitLockTime = Ms; }
  // Where the owner keeps the session id of its transaction writer (-1 none); nullptr = none.
  void SetTransactionSessionIDSource(const std::atomic<std::int32_t>* Source) { FTransactionSessionID = Source; }

  TLockHook LockTableInFileServer;
  TUnlockHook UnlockTableInFileServer;
  TUnlockHook ClearWaitLevelInFileServer;

  // Snapshots for diagnostics and tests.
  TMdbTableLockInfo TableLockInfo() const;
  std::size_t SessionLockCount() const;
  std::size_t WaitingCount() const;
  // How many set changes wait for records other sessions hold (WaitForRecordLocks).
  std::size_t RecordWaitingCount() const { return FRecordWaiters.load(std::memory_order_relaxed); }
  bool HasTransactionLocks(std::int32_t SessionID) const;
  // Does a session other than SessionID hold locks for its open transaction (the transaction lists
  // the table)?
  bool OtherTransactionLocks(std::int32_t SessionID) const;

 private:
  struct TRecord : TMdbSessionLockInfo {
    // The current request is a save's S (LockTableToSave).
    bool ToSave = false;
    // Of the session's S locks, those its saves hold.
    std::uint32_t NumSaveLocks = 0;
    // The turns of the session whose request waits (TMdbLockTurns), while it waits.
    TMdbLockTurns* Turns = nullptr;
  };

  TRecord* FindRecord(std::int32_t SessionID) const;
  bool IsLockHeld(const TRecord& R, TMdbLockType LockType) const;
  bool IsLockCompatible(const TRecord& R, TMdbLockType LockType, const TMdbRecordID& RecordID) const;
  static bool IsWaitCompatible(const TRecord& R, const TRecord& W);
  static bool HasWaitPrecedence(const TRecord& R, const TRecord& W);
  bool HasPriorWaiter(const TRecord& R) const;
  Byte WaitLevel(const TRecord& R) const;
  std::uint32_t GetRetryDelay(Byte Level) const;
  void GrantLock(TRecord& R, TMdbLockType LockType);
  void ReleaseLock(TRecord& R, TMdbLockType LockType, bool All);
  bool Lock(std::int32_t SessionID, TMdbLockType LockType, const TMdbRecordID* PRecordID, bool bInTransaction,
            bool ToSave, TMdbLockTurns* Turns);
  // One attempt under FThreadSync; R is found or created. Wait state is set as for a waiter; a refusal
  // with Turns begins the session's wait there (TMdbLockTurns::WaitBegins).
  bool TryLock(std::int32_t SessionID, TMdbLockType LockType, TRecord*& R, const TMdbRecordID& RecordID,
               bool ToSave = false, TMdbLockTurns* Turns = nullptr);
  // Another session than R's is the owner's transaction writer.
  bool WrittenByAnother(const TRecord& R) const;
  // Caller holds FThreadSync. Ends the record's wait (its session's for the turns too: granted, or
  // given up).
  void RemoveWaiting(TRecord* R, bool Granted = true);
  // A request's wait refused (or broken off by an error): out of the queue, the record freed when it
  // holds nothing.
  void GiveUpWait(std::int32_t SessionID) noexcept;
  void FreeRecord(TRecord* R);
  static bool HoldsAnything(const TRecord& R);
  // Caller holds FThreadSync; Trans is a copy of the session's transaction record when it has one.
  void InternalUnlock(TRecord* R, bool All, TMdbLockType LockType, const TMdbTransactionLockInfo* Trans,
                      TMdbTransactionLockInfo* TransFlagsToSet);
  TMdbTransactionLockInfo* FindTransaction(std::int32_t SessionID) const;
  void SetTransactionFlags(std::int32_t SessionID, const TMdbTransactionLockInfo& Flags);
  // Caller holds FThreadSync. An idle lease is given back (its lock released, as UnlockTable would have);
  // one in use is marked revoked.
  void RevokeLease();

  // The last locks in the lock order (MdbCriticalSection.h): nothing is taken under them.
  TMdbReadWriteThreadSyncBySingleCriticalSection FThreadSync{TMdbLockRank::LockManager};
  TMdbReadWriteThreadSyncBySingleCriticalSection FThreadSyncTransactions{TMdbLockRank::LockManager};
  bool FFileServer;
  std::uint32_t FMaxWaitLockTime = kMdbMemoryLockWaitTime;
  std::uint32_t FNormalDelay = 1;
  std::uint32_t FShortDelay = 0;
  std::uint32_t FMinDelay = 0;
  TMdbTableData* LTableData;
  const std::atomic<std::int32_t>* FTransactionSessionID = nullptr;
  TMdbTableLockInfo FTableLockInfo;  // changed under FThreadSync
  std::uint32_t FNumSaveLocks = 0;  // the sessions' NumSaveLocks together; guarded by FThreadSync
  std::vector<std::unique_ptr<TRecord>> FSessionLocks;  // guarded by FThreadSync
  std::vector<TRecord*> FWaitingSessionLocks;  // guarded by FThreadSync
  std::vector<std::unique_ptr<TMdbTransactionLockInfo>> FTransactionLocks;  // guarded by FThreadSyncTransactions
  // 0: no lease; else the session id in the high half, the lock type (ltS or ltRW) in the second byte and
  // kLeaseIdle, kLeaseInUse or kLeaseRevoked in the first.
  std::atomic<std::uint64_t> FLease{0};
  std::atomic<std::uint32_t> FRecordWaiters{0};
};
