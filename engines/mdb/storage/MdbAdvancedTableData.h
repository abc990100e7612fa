// The table data of a table that several sessions share: a table lock around every read and write,
// a record lock (U) from edit or delete to its end, and the bookkeeping that tells other sessions that
// the table changed. The memory table data builds on it.
//
// Contract:
// - A read takes S (outside a transaction) for the one operation, a write RW; a refused lock raises
//   the operation's own code with "Error - cannot lock table in '%s' mode, table name = '%s',
//   FInMemory = %s, SessionID = %d". The lock is always released again, also when the operation fails.
//   A row read through a cursor whose user holds the table lock for a scan (TMdbTableLockScope)
//   takes only the thread hold: the session's lock is already there. So does an insert through a
//   cursor whose user holds the write lock across a run of inserts.
// - Between LockTable and UnlockTable the calling thread holds FSessionsSync (the thread hold), so the
//   sessions of other threads wait for the whole operation (unless DoNotLockThread). The hold is a
//   reader/writer lock: a read takes it shared and runs beside other reads, a change takes it
//   exclusive and runs alone. What a read fills for itself in the table's objects (the record buffer
//   pool, compiled Locate searches, each session's key path, a page read afresh) has a lock of its
//   own or goes into an object of the reader's own; a page another reader holds is never rewritten.
// - One order for thread holds: by the table data's address (MdbThreadHolds::Before); holds come
//   first in the lock order (MdbCriticalSection.h). Every wait for a hold is in turn (waiters are
//   served in the order they came, and a reader that comes after a waiting writer waits behind it;
//   TMdbQueuedReadWriteThreadSync) and bounded by the table lock's wait, counted from the wait's start, and
//   all of a statement's waits (locks, holds, handles, records) together by one lock wait (TMdbLockWait):
//   a holder that keeps the table that long (a statement that itself waits) has the waiter refused (the
//   operation's code, the table lock's text) with nothing changed. In order a wait cannot close a circle; out of
//   order (the thread holds a table after this one) it may be what the holder waits for, and the bound
//   breaks it, alike in every build. The thread's holds are listed in its one list of holds, of no
//   fixed size: a statement may reach any number of tables. Work that cannot be refused half-way (a
//   transaction's commit or rollback, a failed change of a transaction going back) never waits out
//   of order either: when the table is not free it gives back the thread's holds and takes them again
//   with this one, in order (TakeThreadHoldToFinish). A statement's change ends (commits or goes back)
//   while its holds still keep the tables it wrote, and going back takes no hold of a table the
//   transaction did not change: such an end waits for nobody. A statement takes the holds of every
//   table its plan and its sub-queries read, of those the functions it calls may write, and of those
//   its changes reach through foreign keys (HoldReachOfChange for a change outside a statement),
//   together, in that order, before its run (TMdbTableThreadHolds): shared for a table it only reads,
//   exclusive for one it or its functions may change. The session's table locks of the same tables
//   come just before, in the same order (taken through the cursors of the plan and of the change's
//   reach, TMdbReachOfChange, which outlives both), and a change in a transaction of its own keeps the
//   tables it changes until that transaction ends (KeepWriteLockForChange). A parent's change
//   reaches its children (actions, restrict checks) under its hold, while a child's change looks its
//   parents up with its own hold given back when it is its only one (its table lock keeps every other
//   writer out meanwhile).
// - Every data change outside a transaction ends in the commit step: the data state moves on, the
//   failure flag brackets the cache's ApplyChanges.
// - A failed insert, update or delete leaves records and keys exactly as they were: the keys already
//   changed are put back, the record manager's change is undone and the page changes are cancelled.
//   A set update or delete that fails part-way puts back every record it changed, with its keys and
//   BLOB blocks, inside a transaction or not.
//   A refused post (constraints) marks the cursor's refusal kMdbConstraintRefused before the error goes on.
// - BLOB blocks: a posted record's blocks belong to the stored record only once the record is stored
//   (markers reset after AddRecord); a deleted record's blocks are freed only after the record manager
//   let the record go.
//
// - Inside a session's transaction the table joins it on first access (IRW kept until the end); the
//   first write makes the session the table's writer (another writer: 11943). Not the reads of a plan
//   in the making (TMdbPlanLooks): they look at the table for their one operation, as a read outside a
//   transaction does, and the statement joins its tables with its run, in their one order. The
//   writer's changes skip the commit step: index pages stay pending and record changes are noted, so
//   that Commit applies them and Rollback puts records, BLOBs and keys back as they were.
//   Other sessions read the writer's records as they stand, through the committed index pages: an
//   index walk or a key seek beside such a writer re-checks its own range on every record it reads,
//   so that every record a search returns satisfies its conditions (MdbTableSearch.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engines/mdb/runtime/MdbCriticalSection.h"
#include "engines/mdb/storage/MdbTableData.h"
#include "engines/mdb/storage/MdbTableLockManager.h"

class TMdbLocalCursor;
struct TMdbHeldReach;
class TMdbTableLockScope;

class TMdbAdvancedTableData : public TMdbTableData {
  VELLUM_CLASS(TMdbAdvancedTableData)
 public:
  explicit TMdbAdvancedTableData(TMdbDatabaseData* aDatabaseData);
  ~TMdbAdvancedTableData() override;

  TMdbAdvancedTableData* AdvancedTableData() override { return this; }

  // ---- virtual operations added --------------------------------------------------------------------
  virtual void ReloadMUD(std::int32_t SessionID);
  virtual void AfterDataChanged(std::int32_t) {}
  // Drops every record with its BLOB blocks (the descendant's record store).
  virtual void ClearAllRecords(std::int32_t SessionID);

  // ---- lock helpers (one call of the lock manager each) --------------------------------------------
  // Turns: the asking session's (TMdbLockTurns), nil for a request that takes no part in the turns.
  bool TryToLockTableIS(std::int32_t SessionID, TMdbLockTurns* Turns = nullptr);
  bool TryToLockTableX(std::int32_t SessionID, TMdbLockTurns* Turns = nullptr);
  bool TryToLockTableRW(std::int32_t SessionID, TMdbLockTurns* Turns = nullptr);
  bool TryToLockTableS(std::int32_t SessionID, bool bInTransaction, TMdbLockTurns* Turns = nullptr);
  bool TryToLockTableIRW(std::int32_t SessionID, bool bInTransaction, TMdbLockTurns* Turns = nullptr);
  bool TryToLockRecordU(std::int32_t SessionID, const TMdbRecordID& RecordID, TMdbLockTurns* Turns = nullptr);
  // The unlocks do not try: each gives the session's lock of that kind back.
  void TryToUnlockTableIS(std::int32_t SessionID);
  void TryToUnlockTableS(std::int32_t SessionID);
  void TryToUnlockTableIRW(std::int32_t SessionID);
  void TryToUnlockTableRW(std::int32_t SessionID);
  void TryToUnlockTableX(std::int32_t SessionID);
  void TryToUnlockRecordU(std::int32_t SessionID);
  bool RemoveAllSessionLocks(std::int32_t SessionID);
  bool TryToLockRWForCommit(std::int32_t SessionID);
  // Inside a transaction of one change (a statement's own, TMdbWholeChange), a table the statement
  // takes before a write reaches it (one it writes, or reads and the routines it calls may write) joins
  // that transaction with the session's write lock (KeepWriteLockForChange), read-locked for the run
  // as its plan has it: its end gives the lock back, and its commit writes the table only if a write
  // came. Taken with the statement's other table locks, in their one order, before its thread holds.
  // Refused (Code, "RW") after the lock wait, having taken nothing. Nothing for an exclusive table,
  // outside a transaction or inside a client's own (whose readers see its records as they stand until
  // it ends).
  void JoinChangeToWrite(TMdbBaseSession* Session, std::int32_t Code);
  // The table's lock wait (its lock manager's), whatever bounds the calling thread's waits.
  std::uint32_t GetMaxWaitLockTime() const;
  // Makes current the record whose key in the unique index IndexID equals the first column of
  // KeyRecordBuffer (a record buffer of this table, that column not NULL), read into the cursor's
  // record buffer: one descent of the tree, without the general search's conditions and without a
  // record bitmap. The caller has checked that nothing else restricts the cursor (range, filters,
  // views). False when the cursor's session sees no such record; its record buffer then holds none.
  bool SeekUniqueKey(TMdbCursor* Cursor, std::int32_t IndexID, const Byte* KeyRecordBuffer);

  // ---- overridden operations -----------------------------------------------------------------------
  bool LockTable(bool bWriteMode, TMdbBaseSession* Session, std::int32_t& ErrorCode, bool DoNotLockThread) override;
  // Outside a transaction the save's S waits, in turn, for another session's transaction that writes
  // the table to end (TMdbTableLockManager::LockTableToSave); otherwise the read lock.
  bool LockTableToSave(TMdbBaseSession* Session, std::int32_t& ErrorCode) override;
  void UnlockTableToSave(TMdbBaseSession* Session) override;
  void UnlockTable(bool bWriteMode, TMdbBaseSession* Session, bool DoNotLockThread) override;
  bool FindRecord(TMdbCursor* Cursor, TMdbBaseExpression* SearchExpression, TMdbScanSearchCondition* KeyCondition,
                  bool Restart, bool GoForward, TMdbRecordID& ResultRecordID, TMdbRecordBitmap* RecordBitmap,
                  bool InternalCall, bool StopAtFirstFoundRecord) override;
  bool IsRecordExists(TMdbCursor* Cursor) override;
  TMdbGetRecordResult GetRecordBuffer(TMdbCursor* Cursor, TMdbGetRecordMode GetRecordMode) override;
  bool Locate(TMdbCursor* Cursor, TMdbBaseExpression* SearchExpression) override;
  bool InsertRecord(TMdbCursor*& Cursor) override;
  bool DeleteRecord(TMdbCursor* Cursor) override;
  bool UpdateRecord(TMdbCursor* Cursor) override;
  void EditRecord(TMdbCursor* Cursor) override;
  void CancelRecord(TMdbCursor* Cursor, bool ToInsert) override;
  // The lookup in the parent table runs with this child's thread hold given back when it is the
  // thread's only hold; otherwise it nests (see the order of holds above).
  bool IsForeignKeyConstraintFailed(TMdbCursor* Cursor, TMdbConstraintDefForeignKey* ConstraintDef) override;
  void DeleteVisibleRecords(TMdbCursor* Cursor) override;
  void UpdateVisibleRecords(TMdbCursor* Cursor, TMdbWideStringList* FieldNames, const std::vector<TMdbVariant*>& Values,
                            bool SkipFKCheck, const TMdbRowValues& RowValues = {}) override;
  Int64 GetRecordCount(TMdbCursor* Cursor, bool InternalCall) override;
  void SetRecNo(TMdbCursor* Cursor, Int64 RecNo) override;
  Int64 GetRecNo(TMdbCursor* Cursor) override;
  Int64 LastAutoincValue(std::int32_t FieldNo, TMdbBaseSession* Session) override;
  void SetLastAutoincValue(Int64 Value, std::int32_t FieldNo, TMdbCursor* Cursor) override;
  // The state of column FieldNo's counter (TMdbSequenceDef), read under the table's read lock.
  Int64 AutoincCounter(std::int32_t FieldNo, TMdbBaseSession* Session) override;
  void ApplyChanges(std::uint32_t State1, TMdbDBStateType StateType2, std::uint32_t State2) override;

  // The end of a session's transaction for this table. PrepareCommit raises what Commit would fail on
  // and writes nothing; the transaction prepares every table before the first commits.
  // Turns: the ending session's, which yields to the sessions waiting for the table (TMdbLockTurns).
  void PrepareCommit(std::int32_t SessionID);
  void Commit(std::int32_t SessionID, TMdbLockTurns* Turns = nullptr);
  void Rollback(std::int32_t SessionID, TMdbLockTurns* Turns = nullptr);
  // Session is the table's transaction writer and changed it: records noted, BLOB frees deferred or
  // index pages pending.
  bool HasChangesToPutBack(std::int32_t SessionID) const;
  // Where the changes the transaction writer noted (and the BLOB frees it deferred) stand. A change of
  // the transaction that fails part-way goes back to its mark, keeping what came before it: records,
  // keys and BLOB blocks. A table Session does not write has nothing noted: the mark is empty and
  // going back does nothing.
  struct TNotedChangesMark {
    std::size_t Changes = 0;
    std::size_t DeferredFrees = 0;
  };
  TNotedChangesMark NotedChangesMark(std::int32_t SessionID) const {
    return IsTransactionWriter(SessionID) ? CurrentNotedChangesMark() : TNotedChangesMark{};
  }
  void UndoRecordChangesSince(const TNotedChangesMark& Mark, TMdbBaseSession* Session) noexcept;

  // The thread hold (see the contract): shared for a read, exclusive for a Write; re-entrant, in turn,
  // bounded and refused with Code in Write's mode name for SessionID. Every hold taken is given back
  // once. A hold is listed before its wait: one the thread's list has no room for (and cannot grow
  // for) raises with nothing taken, here and in TakeThreadHoldToFinish. A thread that holds the table
  // shared and asks for a Write hold has it once the other readers are gone, within the same bound.
  void TakeThreadHold(std::int32_t Code, bool Write, std::int32_t SessionID);
  // The thread hold for work that cannot be refused half-way (a commit's or a rollback's writes, a
  // hold taken back): never refused (its wait, in turn, lasts as long as the holders ahead of it hold
  // the table), and never waited for out of order. When the thread holds a table
  // after this one and this one is not free, every hold of the thread is given back and taken again
  // with this one, in order: the wait then cannot close a circle, however long it lasts.
  void TakeThreadHoldToFinish();
  void GiveThreadHold() noexcept;
  bool ThreadHoldHeld() const { return ThreadHoldDepth() > 0; }
  // How many holds of the table the calling thread has, shared and exclusive together.
  std::int32_t ThreadHoldDepth() const;
  // The calling thread holds the table exclusive.
  bool ThreadHoldExclusive() const { return FSessionsSync.HeldByCallingThread() > 0; }

  // For tests: called with the reading session's id at every row a cursor reads under its user's
  // table lock (a statement's scan), the thread hold taken: a test makes a statement wait inside its
  // run. Set and cleared while no other thread uses the table.
  void SetRowReadHook(std::function<void(std::int32_t SessionID)> Hook) { FRowReadHook = std::move(Hook); }

  TMdbTableLockManager* LockManager() const { return FLockManager.get(); }
  std::uint32_t LockCount() const { return FLockCount; }
  std::int32_t TransactionSessionID() const { return FTransactionSessionID; }
  // Some session's open transaction lists the table: its rollback still needs the table's records.
  bool HeldByTransaction() const { return FTransactionCount != 0; }
  bool IsTableOpened() const { return FIsTableOpened; }

 protected:
  enum class TRecordChange : Byte { Insert, Update, Delete };
  // The writer's record changes, for its rollback: Old holds the stored bytes before an update or a
  // delete (nil for an insert). The memory table keeps them; the BLOB blocks they name stay alive.
  virtual void NoteRecordChange(TRecordChange, const TMdbRecordID&, const Byte*) {}
  // The table got a transaction writer.
  virtual void WriterStarted() {}
  // Puts the noted records back (newest first) and frees what the transaction added.
  virtual void UndoRecordChanges() {}
  // Keeps the changes: drops the notes and frees the blocks the changes replaced.
  virtual void ForgetRecordChanges() {}
  virtual TNotedChangesMark CurrentNotedChangesMark() const { return {}; }
  // Puts the records noted since Mark back (newest first) with their keys, which change as Session's
  // writes (pending with its transaction); the notes since Mark go.
  virtual void UndoNotedChangesSince(const TNotedChangesMark&, TMdbBaseSession*) noexcept {}
  // Joins Session's transaction; True when the table joined now (11909 for another kind of session).
  bool AddToSessionTransaction(TMdbBaseSession* Session);
  // Makes the session the table's transaction writer, noting where the indexes' roots stand for its
  // rollback.
  void StartWriter(std::int32_t SessionID);

  // The commit step of a data change outside a transaction.
  void CommitStep(TMdbLastTableOperation Operation);
  // Used on every failure of a change: the pending page changes go, unless the session's transaction
  // owns them.
  void CancelChangesOutsideTransaction(std::int32_t SessionID);
  bool IsTransactionWriter(std::int32_t SessionID) const {
    const std::int32_t Writer = FTransactionSessionID;
    return Writer != -1 && Writer == SessionID;
  }
  // Once a record is stored its BLOB blocks belong to it: the markers of the cursor's buffer and of the
  // stored copy read "not modified".
  virtual void ResetStoredBLOBMarkers(TMdbCursor* Cursor, const TMdbRecordID&) { SetBLOBValuesModified(false, Cursor); }
  [[noreturn]] void RaiseLockRefused(std::int32_t Code, const char16_t* Mode, std::int32_t SessionID) const;
  [[noreturn]] void RaiseRecordLockRefused(std::int32_t Code, std::int32_t SessionID, const TMdbRecordID& Id) const;
  void CheckNotOnEnds(TMdbCursor* Cursor, std::int32_t BOFCode, std::int32_t EOFCode) const;
  // A set change is refused (Code, the record lock's text) while another session edits or deletes one
  // of the records the cursor shows, once the lock's wait has passed: writing over a record another
  // session holds would lose that session's change, or have its post fail on a record gone.
  void WaitForRecordsHeldByOthers(TMdbCursor* Cursor, std::int32_t Code);

  // A transaction's writer notes the set-oriented changes too, so that its rollback undoes them.
  void SetRecordChanging(TMdbCursor* Cursor, bool Update, const Byte* Old) override;
  // The change itself; the public operations wrap it in a transaction of its own when foreign-key
  // actions of the table change other records and the session has none open.
  bool PlainDeleteRecord(TMdbCursor* Cursor);
  bool PlainUpdateRecord(TMdbCursor* Cursor);
  void PlainDeleteVisibleRecords(TMdbCursor* Cursor);
  void PlainUpdateVisibleRecords(TMdbCursor* Cursor, TMdbWideStringList* FieldNames,
                                 const std::vector<TMdbVariant*>& Values, bool SkipFKCheck,
                                 const TMdbRowValues& RowValues = {});
  // Some action constraint cascades or sets values on delete (update).
  bool ActionsChangeOtherRecords(bool ToUpdate) const;
  // Before a change of Cursor's record(s) whose foreign-key actions reach other tables: the holds of
  // every table it may touch, in order, into Holds (nothing when the thread holds this table already:
  // whoever took that hold took the change's tables with it).
  void HoldReachOfChange(std::optional<TMdbHeldReach>& Holds, TMdbCursor* Cursor, std::int32_t Code);
  bool LockTableAs(bool bWriteMode, TMdbBaseSession* Session, std::int32_t& ErrorCode, bool DoNotLockThread,
                   bool ToSave);
  void UnlockTableAs(bool bWriteMode, TMdbBaseSession* Session, bool DoNotLockThread, bool ToSave);
  // A read of Session's now would look at the table rather than join its transaction (LockTableAs).
  bool LooksForPlan(TMdbBaseSession* Session) const;
  // TakeThreadHoldToFinish's way when this table is not free and the thread holds one after it: the
  // thread's list names the new exclusive hold already; HeldShared, the thread holds the table shared.
  void TakeInOrderWithEveryHold(bool HeldShared);
  // A hold the thread gave back a moment ago while it held no other table, taken again in its mode
  // (a wait in order, in turn) by steps that cannot fail: for a destructor.
  void TakeThreadHoldBack(bool Exclusive) noexcept;
  // The table's lock count one lower (none stays none), as a lock is given back.
  void DropLockCount() noexcept;
  // The session's write lock of the table, kept by its transaction of one change until that ends: no
  // other session reads the table from before the change's first row until its commit or rollback is
  // done. A read lock would let one in as soon as the statement gives back its thread holds, with the
  // change's records in place and its keys still pending: its scans and its key lookups would
  // disagree, and it would see part of the change. Asked before the table joins the transaction
  // (JoinChangeToWrite, or LockTable for a write that comes otherwise: a row a routine's INSERT posts,
  // a table component's post). Refused (Code, "RW") after the lock wait, having taken nothing.
  void KeepWriteLockForChange(std::int32_t SessionID, TMdbLockTurns* Turns, std::int32_t Code);

  // Guards the noting of the table's state as the first lock comes (FMUD*); the count is stepped
  // without it where nothing is to be noted.
  TMdbReadWriteThreadSyncBySingleCriticalSection FLockSync;
  std::atomic<std::uint32_t> FLockCount{0};
  // Taken and given back only through TakeThreadHold / GiveThreadHold and TakeThreadHoldToFinish,
  // which keep the thread's list of its holds that the order is judged by. A thread holds the lock
  // once, shared or exclusive, whatever its count of holds; the count is its list's.
  TMdbQueuedReadWriteThreadSync FSessionsSync;
  // The state the table was last known in: noted by LockTable under FLockSync alone when the caller
  // takes no thread hold, and by the writers under the hold.
  std::atomic<bool> FMUDLoaded{false};
  std::atomic<std::uint32_t> FMUDState{0};
  std::atomic<bool> FTransactionMUD{false};
  // Set and cleared under the cursor list's lock as cursors come and go; read by a transaction's end.
  std::atomic<bool> FIsTableOpened{false};
  TMdbReadWriteThreadSyncBySingleCriticalSection FTransactionSync;
  std::uint32_t FTransactionCount = 0;  // guarded by FTransactionSync
  // The writer: read by every session's lock protocol without FTransactionSync, written under it.
  std::atomic<std::int32_t> FTransactionSessionID{-1};
  // The roots of the indexes when the writer started: set under FTransactionSync as a session becomes
  // the writer, read only by that writer's rollback.
  std::vector<std::int32_t> FWriterRoots;
  std::unique_ptr<TMdbTableLockManager> FLockManager;
  std::function<void(std::int32_t)> FRowReadHook;
};

// A lock a table's lock manager gave a session (the table's IS, S, RW or X, a record's U), given back
// as the scope ends, also when what ran meanwhile raised; Keep hands it on to whoever gives it back
// later (an edit's U to its post or cancel, an open's IS or X to the close). Release gives it back at
// once and reports a failure to do so, which the end of the scope can only swallow.
// ToSave: a save's S (LockTableToSave), given back as one.
class TMdbTakenTableLock {
 public:
  TMdbTakenTableLock(TMdbTableLockManager& Manager, std::int32_t SessionID, TMdbLockType Type, bool ToSave = false)
      : FManager(Manager), FSessionID(SessionID), FType(Type), FToSave(ToSave) {}
  ~TMdbTakenTableLock() {
    if (FDone) return;
    try {
      GiveBack();
    } catch (...) {
    }
  }
  TMdbTakenTableLock(const TMdbTakenTableLock&) = delete;
  TMdbTakenTableLock& operator=(const TMdbTakenTableLock&) = delete;

  void Keep() { FDone = true; }
  void Release() {
    FDone = true;
    GiveBack();
  }

 private:
  void GiveBack() {
    if (FToSave) FManager.UnlockTableToSave(FSessionID);
    else FManager.UnlockTable(FSessionID, FType);
  }

  TMdbTableLockManager& FManager;
  std::int32_t FSessionID;
  TMdbLockType FType;
  bool FToSave;
  bool FDone = false;
};

// A save's hold of its tables (a table stream's one, or every table of a database stream): the
// session's read lock (TMdbTableReadLock) on each, all at one moment when no other session's
// transaction writes any of them.
//
// Where a save observes a table: only under its read lock, which keeps out writes outside a
// transaction (they hold RW and commit each change before they give it back) and waits for a running
// structure change (the table data's own lock); and only while no transaction writes the table. A
// transaction's writer, a statement's own (INSERT ... SELECT, a set UPDATE or DELETE) as well as a
// client's, leaves its records in place but its index pages pending until it commits: a save then would
// write records the indexes lack, a stream that does not load. So a save sees a table before such a
// transaction's first change or after its end, never in between: its read lock waits in the table's
// queue for the transaction to end (LockTableToSave), bounded by the table's lock wait (then Code, as a
// refused read lock), and a session whose own open transaction writes a table is refused at once
// (10838). Waiting in the queue, it is served in turn: the writes and the next transactions that come
// after it wait behind it, so statements that follow one another cannot keep it out.
//
// Where a save of several tables observes them: the read locks of all of them are held together, from
// the moment the last one is taken until the save ends, and at that moment no transaction writes any
// of them. Every change of a table, a commit's writes included, needs the thread hold exclusive, and
// a read lock keeps it shared; so no table changes while the save reads any, and the save is the state
// every table was in at that one moment: a transaction committed before it is in the save whole, one
// committed after it not at all. The locks are taken in the one order of thread holds (by the table
// data's address), each waiting in turn, as a statement takes its tables; but while the save holds
// some, its wait for the next is short (TMdbBriefLockWaits): that table's transaction may go on to need
// one the save holds. Past the short wait the save gives back what it holds, waits for that table
// alone, and takes the others again beside it. All its waits together end within the longest lock
// wait of its tables, counted from its first (TMdbLockWaitsTogether): it is refused then, whichever
// round it is in.
class TMdbTableSaveLock {
 public:
  TMdbTableSaveLock(TMdbTableData& Table, TMdbBaseSession* Session, const TMdbError& Code);
  TMdbTableSaveLock(std::vector<TMdbTableData*> Tables, TMdbBaseSession* Session, const TMdbError& Code);
  ~TMdbTableSaveLock() { Release(); }
  TMdbTableSaveLock(const TMdbTableSaveLock&) = delete;
  TMdbTableSaveLock& operator=(const TMdbTableSaveLock&) = delete;

 private:
  // Takes Table's read lock, in turn, at a moment no other session's transaction writes it.
  void Take(TMdbTableData& Table, TMdbBaseSession* Session, const TMdbError& Code);
  // Gives back the locks taken, the last first.
  void Release() noexcept {
    while (!FLocks.empty()) FLocks.pop_back();
  }

  std::deque<TMdbTableReadLock> FLocks;
};

// The tables a statement reads while its plan is made, before its run: a view or a derived table whose
// rows are a copy runs its own statement then, under that statement's locks alone. Noted while a plan
// is made (TMdbBaseSession::PlanReads), each through a read cursor of its own (the statements that read
// them free theirs), and locked together in the one order of tables (by the table data's address):
// a plan made again while the locks are held copies every table in the one state its run then reads.
// Only table locks: they keep other sessions' changes out; the run takes its thread holds itself.
class TMdbPlanReads {
 public:
  TMdbPlanReads();
  ~TMdbPlanReads();
  TMdbPlanReads(const TMdbPlanReads&) = delete;
  TMdbPlanReads& operator=(const TMdbPlanReads&) = delete;

  // Notes the table Cursor has open when other sessions share it (exclusive and temporary tables take
  // no lock of a statement), to be changed (Write) or only read.
  void Note(TMdbCursor& Cursor, bool Write);
  void NoteAll(const TMdbPlanReads& Other);
  bool Empty() const { return FReads.empty(); }
  // Every table Other notes is noted here, for writing where Other writes it.
  bool Covers(const TMdbPlanReads& Other) const;
  // Takes the noted tables' locks in the one order, each in its mode; what a refusal raises goes on,
  // with the locks taken given back.
  void Lock();
  // Gives back the locks, then the cursors.
  void Release() noexcept;

 private:
  struct TRead {
    std::unique_ptr<TMdbLocalCursor> Cursor;
    TMdbAdvancedTableData* Table;
    bool Write;
  };
  std::vector<TRead> FReads;
  std::vector<TMdbTableLockScope> FLocks;
};

// While it lasts, the statements Session runs note the tables their runs lock in Reads (the tables of
// a plan in the making); the notes go on to the plan being made around it, if any, as it ends.
class TMdbPlanReadsScope {
 public:
  TMdbPlanReadsScope(TMdbBaseSession* Session, TMdbPlanReads& Reads);
  ~TMdbPlanReadsScope();
  TMdbPlanReadsScope(const TMdbPlanReadsScope&) = delete;
  TMdbPlanReadsScope& operator=(const TMdbPlanReadsScope&) = delete;

 private:
  TMdbBaseSession* FSession;
  TMdbPlanReads& FReads;
  TMdbPlanReads* FEnclosing;
};

// While it lasts, Session makes a plan (or opens the table a statement writes, before its run): its
// reads of tables its transaction has not joined look at them without joining
// (TMdbBaseSession::PlanLooks). Scopes nest.
class TMdbPlanLooks {
 public:
  explicit TMdbPlanLooks(TMdbBaseSession* Session);
  ~TMdbPlanLooks();
  TMdbPlanLooks(const TMdbPlanLooks&) = delete;
  TMdbPlanLooks& operator=(const TMdbPlanLooks&) = delete;

 private:
  TMdbBaseSession* FSession;
};

// The tables a change reaches besides the table it changes: through foreign keys, the parents its keys
// are looked up in (read) and the children its actions and restrict checks read and change, theirs in
// turn (changed); and the tables the routines a statement calls may write (changed). Each is opened
// through a read cursor of the changing session, kept until the reach ends so that none goes while it
// is locked or held, and closed there once: the reach is the one owner of its cursors. Whoever takes a
// table lock or a thread hold through one (a statement's run, TMdbTableThreadHolds) gives it back
// before the reach ends. A table that cannot be opened is left to the write that needs it.
class TMdbReachOfChange {
 public:
  struct TReachedTable {
    TMdbCursor* Cursor;
    bool Write;  // the change may change the table
    bool Named;  // added by its name (AddWritten), not reached through a foreign key
  };
  // Out of line, as the cursors it opens are only declared here.
  TMdbReachOfChange();
  ~TMdbReachOfChange();
  TMdbReachOfChange(const TMdbReachOfChange&) = delete;
  TMdbReachOfChange& operator=(const TMdbReachOfChange&) = delete;

  // Adds the tables a change of Cursor's table reaches through its foreign keys.
  void AddForeignKeys(TMdbCursor& Cursor);
  // Adds the table Name of Session's database (a memory table when InMemory), to be changed, and what
  // a change of it reaches.
  void AddWritten(TMdbBaseSession* Session, bool InMemory, const String& Name);
  const std::vector<TReachedTable>& Tables() const { return FTables; }
  // Closes every cursor opened (nothing once closed).
  void Close() noexcept;

 private:
  // Opens Name through a read cursor of Session's: the cursor when opened now, or when opened to be
  // read before and to be changed now; nil otherwise (opened already, or it cannot be).
  TMdbCursor* Open(TMdbBaseSession* Session, bool InMemory, bool DesignMode, const String& Name, bool Write);
  std::vector<std::unique_ptr<TMdbLocalCursor>> FOpened;
  std::vector<TReachedTable> FTables;
};

// The thread holds of a run over several tables (a statement and its sub-queries, a change whose
// foreign-key actions reach other tables), taken together before the run, in the tables' order, and
// given back in reverse when the run ends: shared for a table the run only reads, exclusive for one it
// changes (a table noted both ways is changed). The table list may be the caller's, kept between runs
// so that a run of a kept statement allocates nothing. Only holds: the cursors the tables are noted
// through belong to others (the plan, a TMdbReachOfChange), which outlive the holds.
class TMdbTableThreadHolds {
 public:
  struct THeldTable {
    TMdbAdvancedTableData* Table;
    bool Write;
  };
  TMdbTableThreadHolds() : FTables(FOwnTables) {}
  explicit TMdbTableThreadHolds(std::vector<THeldTable>& Tables) : FTables(Tables) { FTables.clear(); }
  ~TMdbTableThreadHolds() { GiveBack(); }
  TMdbTableThreadHolds(const TMdbTableThreadHolds&) = delete;
  TMdbTableThreadHolds& operator=(const TMdbTableThreadHolds&) = delete;

  // Notes the table Cursor has open when other sessions share it (exclusive and temporary tables, and
  // cursors of other kinds, take no thread hold), to be changed (Write) or only read.
  void Add(TMdbCursor& Cursor, bool Write);
  // Takes the noted tables' holds in order, each in its mode; a refusal (Code, the refused hold's mode
  // name) gives back those taken, and only those.
  void Take(TMdbBaseSession* Session, std::int32_t Code);
  // Gives back the holds taken (nothing when none are).
  void GiveBack() noexcept {
    while (FTaken > 0) GiveBackLast();
  }

 private:
  void GiveBackLast() noexcept;

  std::vector<THeldTable> FOwnTables;
  std::vector<THeldTable>& FTables;
  std::size_t FTaken = 0;
};

// The holds of a change outside a statement whose foreign-key actions reach other tables
// (TMdbAdvancedTableData::HoldReachOfChange): the holds go first, then the cursors they were taken
// through.
struct TMdbHeldReach {
  TMdbReachOfChange Reach;
  TMdbTableThreadHolds Holds;
};
