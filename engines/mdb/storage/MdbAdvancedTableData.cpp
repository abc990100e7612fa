#include "engines/mdb/storage/MdbAdvancedTableData.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>
#include <type_traits>
#include <typeinfo>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbBTreeIndex.h"
#include "engines/mdb/storage/MdbCache.h"
#include "engines/mdb/storage/MdbConstraints.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbDatabaseData.h"
#include "engines/mdb/storage/MdbManagers.h"
#include "engines/mdb/storage/MdbRecordCaches.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbSession.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "engines/mdb/storage/MdbTransaction.h"

namespace {


const char16_t* TrueFalse(bool b) { return b ? u"True" : u"False"; }

std::int32_t SessionIdOf(const TMdbBaseSession* S) { return S ? S->SessionID : -1; }

// The table's thread hold for a scope, given back at its end unless kept for the caller (who gives it
// back through UnlockTable). An ordinary hold out of the thread's order waits at most the lock wait and
// is refused (Code); a hold to finish (the end of a transaction, putting changes back) is never refused
// and takes every hold of the thread again in order instead.
class TThreadHold {
 public:
  struct TToFinish {};
  TThreadHold(TMdbAdvancedTableData& Table, std::int32_t Code, bool Write, std::int32_t SessionID) : FTable(Table) {
    FTable.TakeThreadHold(Code, Write, SessionID);
  }
  TThreadHold(TMdbAdvancedTableData& Table, TToFinish) : FTable(Table) { FTable.TakeThreadHoldToFinish(); }
  ~TThreadHold() {
    if (!FKept) FTable.GiveThreadHold();
  }
  TThreadHold(const TThreadHold&) = delete;
  TThreadHold& operator=(const TThreadHold&) = delete;
  void Keep() { FKept = true; }

 private:
  TMdbAdvancedTableData& FTable;
  bool FKept = false;
};

// A table lock for one operation (a read, a record's change, a set change), released on every way
// out; not to be confused with TMdbTableLockScope, a user's hold of the lock across a run of rows.
// ThreadHoldOnly: the cursor's user holds the table lock across a run of row operations (a scan's
// reads, a bulk copy's inserts); the session's lock, its transaction and the table's state are there
// already, so only the thread hold is taken. A read of that kind on a thread that holds the table
// already (a statement's run) takes none: nobody but the thread gives its hold back, and a read nests
// nothing that asks how deep the thread's hold is (a write does: its foreign key lookup).
class TOneOperationLock {
 public:
  TOneOperationLock(TMdbAdvancedTableData* Table, bool Write, TMdbBaseSession* Session, std::int32_t Code,
                    bool ThreadHoldOnly = false)
      : FTable(Table), FWrite(Write), FSession(Session), FThreadHoldOnly(ThreadHoldOnly) {
    if (FThreadHoldOnly) {
      FHolds = Write || !FTable->ThreadHoldHeld();
      if (FHolds) FTable->TakeThreadHold(Code, Write, SessionIdOf(Session));
      return;
    }
    std::int32_t c = Code;
    FTable->LockTable(FWrite, FSession, c, false);
  }
  ~TOneOperationLock() {
    if (FThreadHoldOnly) {
      if (FHolds) FTable->GiveThreadHold();
      return;
    }
    try {
      FTable->UnlockTable(FWrite, FSession, false);
    } catch (...) {
    }
  }
  TOneOperationLock(const TOneOperationLock&) = delete;
  TOneOperationLock& operator=(const TOneOperationLock&) = delete;

 private:
  TMdbAdvancedTableData* FTable;
  bool FWrite;
  TMdbBaseSession* FSession;
  bool FThreadHoldOnly;
  bool FHolds = false;  // the hold-only mode took a thread hold
};

// A table hold's place in the thread's list of holds (MdbThreadHolds): listed once, whatever its depth.
constexpr TMdbLockRank kHold = TMdbLockRank::TableHold;

}  // namespace

TMdbAdvancedTableData::TMdbAdvancedTableData(TMdbDatabaseData* aDatabaseData) : TMdbTableData(aDatabaseData) {}

TMdbAdvancedTableData::~TMdbAdvancedTableData() {
  // Freed while the freeing thread still lists it: the entry goes with it, or every later table at or
  // below its address would count as taken out of order.
  MdbThreadHolds::Forget(this);
  FLockManager.reset();
}

void TMdbAdvancedTableData::ReloadMUD(std::int32_t) {
  FMUDState = GetTableState().TableState;
  FMUDLoaded = true;
}

void TMdbAdvancedTableData::ClearAllRecords(std::int32_t) { NotOverridden(u"ClearAllRecords"); }

// ---- lock helpers ----------------------------------------------------------------------------------------

bool TMdbAdvancedTableData::TryToLockTableIS(std::int32_t SessionID, TMdbLockTurns* Turns) {
  return FLockManager->LockTable(SessionID, ltIS, nullptr, false, Turns);
}
bool TMdbAdvancedTableData::TryToLockTableX(std::int32_t SessionID, TMdbLockTurns* Turns) {
  // Whoever needs the table to itself is not kept waiting by cursors parked between statement runs.
  TMdbCursor::YieldParked(this);
  return FLockManager->LockTable(SessionID, ltX, nullptr, false, Turns);
}
bool TMdbAdvancedTableData::TryToLockTableRW(std::int32_t SessionID, TMdbLockTurns* Turns) {
  return FLockManager->LockTable(SessionID, ltRW, nullptr, false, Turns);
}
bool TMdbAdvancedTableData::TryToLockTableS(std::int32_t SessionID, bool bInTransaction, TMdbLockTurns* Turns) {
  return FLockManager->LockTable(SessionID, ltS, nullptr, bInTransaction, Turns);
}
bool TMdbAdvancedTableData::TryToLockTableIRW(std::int32_t SessionID, bool bInTransaction, TMdbLockTurns* Turns) {
  return FLockManager->LockTable(SessionID, ltIRW, nullptr, bInTransaction, Turns);
}
bool TMdbAdvancedTableData::TryToLockRecordU(std::int32_t SessionID, const TMdbRecordID& RecordID, TMdbLockTurns* Turns) {
  return FLockManager->LockTable(SessionID, ltU, &RecordID, false, Turns);
}
void TMdbAdvancedTableData::TryToUnlockTableIS(std::int32_t SessionID) { FLockManager->UnlockTable(SessionID, ltIS); }
void TMdbAdvancedTableData::TryToUnlockTableS(std::int32_t SessionID) { FLockManager->UnlockTable(SessionID, ltS); }
void TMdbAdvancedTableData::TryToUnlockTableIRW(std::int32_t SessionID) { FLockManager->UnlockTable(SessionID, ltIRW); }
void TMdbAdvancedTableData::TryToUnlockTableRW(std::int32_t SessionID) { FLockManager->UnlockTable(SessionID, ltRW); }
void TMdbAdvancedTableData::TryToUnlockTableX(std::int32_t SessionID) { FLockManager->UnlockTable(SessionID, ltX); }
void TMdbAdvancedTableData::TryToUnlockRecordU(std::int32_t SessionID) { FLockManager->UnlockTable(SessionID, ltU); }
bool TMdbAdvancedTableData::RemoveAllSessionLocks(std::int32_t SessionID) {
  return FLockManager->UnlockSessionAll(SessionID);
}
bool TMdbAdvancedTableData::TryToLockRWForCommit(std::int32_t SessionID) {
  return FLockManager->TryToLockRWForCommit(SessionID);
}
std::uint32_t TMdbAdvancedTableData::GetMaxWaitLockTime() const { return FLockManager->MaxWaitLockTime(); }

void TMdbAdvancedTableData::KeepWriteLockForChange(std::int32_t SessionID, TMdbLockTurns* Turns, std::int32_t Code) {
  // Kept for the transaction: its commit finds it held, and its end (commit or rollback) gives it back.
  if (!FLockManager->LockTable(SessionID, ltRW, nullptr, true, Turns)) RaiseLockRefused(Code, u"RW", SessionID);
}

void TMdbAdvancedTableData::JoinChangeToWrite(TMdbBaseSession* Session, std::int32_t Code) {
  if (FExclusive) return;
  auto* L = dynamic_cast<TMdbLocalSession*>(Session);
  TMdbTransaction* T = L != nullptr ? L->Transaction() : nullptr;
  if (T == nullptr || !T->OfOneChange()) return;
  const std::int32_t Sid = SessionIdOf(Session);
  TMdbLockTurns* const Turns = LockTurnsOf(Session);
  // Asked before the table joins: a refusal leaves nothing taken.
  KeepWriteLockForChange(Sid, Turns, Code);
  if (!T->AddTableData(this)) return;
  // Joined as LockTable joins (its commit takes the write-intent lock of every table that joined),
  // granted at once beside the write lock; the transaction holds the table until it ends (its commit
  // or rollback drops the count); the statement's read lock holds it already, its state noted.
  if (!FLockManager->LockTable(Sid, ltIRW, nullptr, true, Turns)) {
    T->RemoveTableData(this);
    RaiseLockRefused(Code, u"RW", Sid);
  }
  {
    TMdbLockGuard G(FTransactionSync, true);
    ++FTransactionCount;
  }
  TMdbLockGuard G(FLockSync, true);
  ++FLockCount;
}

void TMdbAdvancedTableData::RaiseLockRefused(std::int32_t Code, const char16_t* Mode, std::int32_t SessionID) const {
  throw EMdbLockRefused(Code, SMdbCannotLockTable, {String(Mode), FTableName, String(TrueFalse(FInMemory)), SessionID});
}

void TMdbAdvancedTableData::RaiseRecordLockRefused(std::int32_t Code, std::int32_t SessionID, const TMdbRecordID& Id) const {
  throw EMdbLockRefused(Code, SMdbCannotLockRecord,
                      {String(u"U"), FTableName, String(TrueFalse(FInMemory)), SessionID, Id.PageNo, int(Id.PageItemNo)});
}

void TMdbAdvancedTableData::CheckNotOnEnds(TMdbCursor* Cursor, std::int32_t BOFCode, std::int32_t EOFCode) const {
  if (Cursor->FirstPosition())
    throw EMdbException(BOFCode, SMdbCursorOnBOF, {FTableName, String(TrueFalse(FInMemory)), SessionIDOf(Cursor)});
  if (Cursor->LastPosition())
    throw EMdbException(EOFCode, SMdbCursorOnEOF, {FTableName, String(TrueFalse(FInMemory)), SessionIDOf(Cursor)});
}

void TMdbAdvancedTableData::WaitForRecordsHeldByOthers(TMdbCursor* Cursor, std::int32_t Code) {
  if (FExclusive) return;
  const std::int32_t Sid = SessionIDOf(Cursor);
  TMdbRecordBitmap* Shown = Cursor->RecordBitmap() && Cursor->RecordBitmap()->Active() ? Cursor->RecordBitmap() : nullptr;
  TMdbRecordID Held;
  const auto Affected = [Shown](const TMdbRecordID& Id) { return Shown == nullptr || Shown->IsRecordVisible(Id); };
  if (!FLockManager->WaitForRecordLocks(Sid, Affected, Held)) RaiseRecordLockRefused(Code, Sid, Held);
}

// ---- the table lock protocol -----------------------------------------------------------------------------

namespace {
// Only a local session opens transactions; any other kind of session is never inside one.
const TMdbTransaction* SessionTransaction(TMdbBaseSession* Session) {
  // Asked twice per posted record.
  const TMdbLocalSession* L = AsLocalSession(Session);
  return L != nullptr ? L->Transaction() : nullptr;
}
// A read inside a transaction of one change (a statement's own, TMdbWholeChange) reads as one outside
// a transaction: read-locked for as long as the read lasts, without joining. The statement's writes
// join it and keep the table to themselves until it ends; a read joining with the write-intent lock,
// which one session at a time may hold, would keep out every other such statement and transaction
// that reads the table, for reads alone. Decided alike by the lock and its unlock, whichever comes
// inside the change and whichever after it.
bool ReadInOneChange(const TMdbTransaction* T, bool bWriteMode) { return !bWriteMode && T != nullptr && T->OfOneChange(); }
}  // namespace

bool TMdbAdvancedTableData::AddToSessionTransaction(TMdbBaseSession* Session) {
  auto* L = dynamic_cast<TMdbLocalSession*>(Session);
  if (L == nullptr) throw EMdbException(EMdbNotLocalSession, {String(Session ? Session->ClassName() : u"nil")});
  return L->Transaction() != nullptr && L->Transaction()->AddTableData(this);
}

bool TMdbAdvancedTableData::LockTable(bool bWriteMode, TMdbBaseSession* Session, std::int32_t& ErrorCode,
                                      bool DoNotLockThread) {
  return LockTableAs(bWriteMode, Session, ErrorCode, DoNotLockThread, false);
}

bool TMdbAdvancedTableData::LockTableToSave(TMdbBaseSession* Session, std::int32_t& ErrorCode) {
  return LockTableAs(false, Session, ErrorCode, false, true);
}

bool TMdbAdvancedTableData::LockTableAs(bool bWriteMode, TMdbBaseSession* Session, std::int32_t& ErrorCode,
                                        bool DoNotLockThread, bool ToSave) {
  const std::int32_t Sid = SessionIdOf(Session);
  TMdbLockTurns* const Turns = LockTurnsOf(Session);
  // A read for a plan in the making, of a table the transaction has not joined, looks at it as a read
  // outside the transaction does (TMdbBaseSession::PlanLooks): the statement joins it later, with its
  // other tables, in their one order.
  const bool Look = !bWriteMode && !ToSave && LooksForPlan(Session);
  // Room for its note before anything is taken: the note cannot fail once the lock is.
  if (Look) Session->LookedTables.reserve(Session->LookedTables.size() + 1);
  const TMdbTransaction* Open = Look ? nullptr : SessionTransaction(Session);
  const bool InTransaction = Open != nullptr;
  // An exclusive table has one user: nothing to arbitrate, only the transaction to join.
  if (FExclusive) {
    if (InTransaction) {
      TMdbLockGuard G(FTransactionSync, true);
      if (FTransactionCount == 0) {
        FTransactionCount = 1;
        AddToSessionTransaction(Session);
      }
      if (bWriteMode && FTransactionSessionID == -1) StartWriter(Sid);
    }
    return true;
  }
  std::optional<TMdbTakenTableLock> Taken;
  bool Joined = false;
  const bool AsOutside = ReadInOneChange(Open, bWriteMode);
  if (InTransaction && !AsOutside && !IsTransactionWriter(Sid)) {
    // A change in a transaction of its own keeps the table to itself from its first write to its end,
    // whichever way the write comes (a statement's run takes it before, with its other tables; a row a
    // routine inserts, or a table component's post, here): readers would otherwise meet its records in
    // place beside keys still pending, and part of a change that may yet go back. Asked before the
    // table joins: a refusal leaves nothing taken.
    if (bWriteMode && Open->OfOneChange()) KeepWriteLockForChange(Sid, Turns, ErrorCode);
    Joined = AddToSessionTransaction(Session);
    if (Joined && !FLockManager->LockTable(Sid, ltIRW, nullptr, true, Turns)) {
      // Left listed, the table would count as joined: the next access would skip the lock, and the
      // transaction's rollback would cancel page changes of the session that does hold the table.
      // A statement outside a transaction runs in one of its own to be undone whole: to the client it
      // is a write outside a transaction, refused as one, whichever of its accesses met the lock.
      TMdbTransaction* T = static_cast<TMdbLocalSession*>(Session)->Transaction();
      T->RemoveTableData(this);
      RaiseLockRefused(ErrorCode, T->OfOneChange() ? u"RW" : u"IRW", Sid);
    }
    TMdbLockGuard G(FTransactionSync, true);
    if (FTransactionSessionID == -1) {
      if (bWriteMode) StartWriter(Sid);
    } else if (FTransactionSessionID != Sid && bWriteMode) {
      throw EMdbException(EMdbAnotherWriter, {FTableName, String(TrueFalse(FInMemory)), FTransactionSessionID.load(), Sid});
    }
    if (Joined) ++FTransactionCount;
  } else if (AsOutside || (!InTransaction && !IsTransactionWriter(Sid))) {
    const TMdbLockType Type = bWriteMode ? ltRW : ltS;
    const bool Granted =
        ToSave ? FLockManager->LockTableToSave(Sid, Turns) : FLockManager->LockTable(Sid, Type, nullptr, false, Turns);
    if (!Granted) RaiseLockRefused(ErrorCode, bWriteMode ? u"RW" : u"S", Sid);
    Taken.emplace(*FLockManager, Sid, Type, ToSave);
  }
  const bool Writer = IsTransactionWriter(Sid);
  // With DoNotLockThread the caller takes the thread hold operation by operation: none is taken here.
  // Taken and given back again, it would nest in the hold the caller's thread may have of another
  // table (a sub-query's table locked while a row of the outer table is read under its hold) in no
  // particular order.
  std::optional<TThreadHold> Hold;
  if (!DoNotLockThread) Hold.emplace(*this, ErrorCode, bWriteMode, Sid);
  // The state already noted for the writer as it is (the common case: the table unchanged since its
  // last lock) needs only the count, without FLockSync; what the noting under FLockSync would have
  // done then changes nothing.
  if (Joined || !FMUDLoaded || FTransactionMUD != Writer || TableStateNo() != FMUDState) {
    TMdbLockGuard G(FLockSync, true);
    if (FLockCount == 0) {
      // The state of a memory table is the one in this object: nothing to fetch from a page manager.
      // Its number is read from the atomic its writers leave it in, with the thread hold or without.
      const std::uint32_t Now = TableStateNo();
      if (!FMUDLoaded || Now != FMUDState) ReloadMUD(Sid);
      FTransactionMUD = Writer;
    }
    ++FLockCount;
    // The transaction holds the table until it ends.
    if (Joined) ++FLockCount;
    if (Writer != FTransactionMUD) {
      ReloadMUD(Sid);
      FTransactionMUD = Writer;
    }
  } else {
    ++FLockCount;
  }
  if (Look) Session->LookedTables.push_back(this);
  if (Taken) Taken->Keep();
  if (Hold) Hold->Keep();
  return true;
}

bool TMdbAdvancedTableData::LooksForPlan(TMdbBaseSession* Session) const {
  if (Session == nullptr || Session->PlanLooks == 0 || FExclusive) return false;
  const TMdbTransaction* T = SessionTransaction(Session);
  if (T == nullptr) return false;
  const std::vector<TMdbAdvancedTableData*>& Joined = T->Tables();
  return std::find(Joined.begin(), Joined.end(), this) == Joined.end();
}

void TMdbAdvancedTableData::UnlockTable(bool bWriteMode, TMdbBaseSession* Session, bool DoNotLockThread) {
  UnlockTableAs(bWriteMode, Session, DoNotLockThread, false);
}

void TMdbAdvancedTableData::UnlockTableToSave(TMdbBaseSession* Session) { UnlockTableAs(false, Session, false, true); }

void TMdbAdvancedTableData::UnlockTableAs(bool bWriteMode, TMdbBaseSession* Session, bool DoNotLockThread, bool ToSave) {
  if (FExclusive) return;
  const std::int32_t Sid = SessionIdOf(Session);
  // A look is given back as it was taken, whatever the transaction joined meanwhile.
  bool Looked = false;
  if (Session != nullptr && !bWriteMode && !ToSave && !Session->LookedTables.empty()) {
    std::vector<const void*>& Looks = Session->LookedTables;
    if (auto It = std::find(Looks.rbegin(), Looks.rend(), this); It != Looks.rend()) {
      Looks.erase(std::next(It).base());
      Looked = true;
    }
  }
  // Inside a transaction the locks stay until it ends; a read inside a change's own reads as outside.
  // A look's read lock is given back whatever the session became meanwhile: the table's transaction
  // writer too, when what the plan ran (a view's function) wrote the table it looked at.
  const TMdbTransaction* Open = Looked ? nullptr : SessionTransaction(Session);
  if (Looked || ReadInOneChange(Open, bWriteMode) || (Open == nullptr && !IsTransactionWriter(Sid))) {
    if (ToSave) FLockManager->UnlockTableToSave(Sid);
    else FLockManager->UnlockTable(Sid, bWriteMode ? ltRW : ltS);
  }
  DropLockCount();
  if (!DoNotLockThread) GiveThreadHold();
}

void TMdbAdvancedTableData::DropLockCount() noexcept {
  // One step down, never below none, without FLockSync: a lock's noting under it sees the count
  // before this step or after it, as it would have with the lock taken here.
  std::uint32_t Count = FLockCount.load(std::memory_order_relaxed);
  while (Count > 0 && !FLockCount.compare_exchange_weak(Count, Count - 1, std::memory_order_relaxed)) {
  }
}

// ---- the thread hold -------------------------------------------------------------------------------------

std::int32_t TMdbAdvancedTableData::ThreadHoldDepth() const { return MdbThreadHolds::Depth(this); }

void TMdbAdvancedTableData::TakeThreadHold(std::int32_t Code, bool Write, std::int32_t SessionID) {
  if (MdbThreadHolds::Depth(this) > 0) {
    // A thread that reads the table and now changes it (a function its statement calls writes the
    // table the statement reads) needs the other readers gone; they may wait for a table this thread
    // holds, so the wait is bounded as any other.
    if (Write && FSessionsSync.HeldByCallingThread() == 0) {
      const TMdbLockWait Wait(GetMaxWaitLockTime());
      if (!FSessionsSync.TryUpgradeFor(Wait.Limit())) RaiseLockRefused(Code, u"RW", SessionID);
    }
    MdbThreadHolds::Taken(this, kHold, Write);
    return;
  }
  MdbThreadHolds::Taking(this, kHold);
  // Listed before the wait: a list that cannot grow then fails the hold with nothing taken, where
  // listed after it the lock would stay taken with nobody to give it back.
  MdbThreadHolds::Taken(this, kHold, Write);
  // Every wait is in turn and ends within the table lock's wait, in order or not, in every build: in
  // order it cannot close a circle, but whoever holds the table may hold it for a whole statement that
  // itself waits; out of order it may close one, which the bound breaks.
  bool Got = false;
  try {
    // A free table is taken without a wait: nothing read of the clock, nothing spent of the thread's
    // waits together (TMdbLockWaitsTogether).
    Got = Write ? FSessionsSync.TryTakeFor(0) : FSessionsSync.TryTakeSharedFor(0);
    if (!Got) {
      const TMdbLockWait Wait(GetMaxWaitLockTime());
      Got = Write ? FSessionsSync.TryTakeFor(Wait.Limit()) : FSessionsSync.TryTakeSharedFor(Wait.Limit());
    }
  } catch (...) {
    MdbThreadHolds::Released(this, kHold);
    throw;
  }
  if (!Got) {
    MdbThreadHolds::Released(this, kHold);
    RaiseLockRefused(Code, Write ? u"RW" : u"S", SessionID);
  }
}

void TMdbAdvancedTableData::TakeThreadHoldToFinish() {
  if (MdbThreadHolds::Depth(this) > 0) {
    // The table's entry is there: one hold more never grows the list.
    MdbThreadHolds::Taken(this, kHold, true);
    // Held shared by this thread (a statement reading the table ends a transaction that wrote it):
    // the other readers' holds are waited for in the one order, with every hold of the thread given
    // back meanwhile, as for a table that is not free.
    if (FSessionsSync.HeldByCallingThread() == 0 && !FSessionsSync.TryUpgradeFor(0)) TakeInOrderWithEveryHold(true);
    return;
  }
  MdbThreadHolds::Taking(this, kHold);
  const bool InOrder = MdbThreadHolds::AfterEvery(this, kHold);
  // Listed before the wait, as in TakeThreadHold.
  MdbThreadHolds::Taken(this, kHold, true);
  // The one wait without a bound, and no circle closes through it. It is in the one order: every table
  // the thread holds comes before this one, so a holder of this table waits for none of them but out
  // of order, which is bounded. The thread holds no lock of the database or the registry (they come
  // after table holds; a build with checks refuses that in Taking above): what else it keeps are its
  // session's table locks, and every wait for those is bounded. A statement's change ends under its
  // own holds (TMdbSQLDataChange::RunWhole, HoldReachOfChange) and a rollback takes no hold of a table
  // it did not change, so this wait is a client's COMMIT or ROLLBACK, a session's end, or a change
  // reaching a table its holds did not cover: the holders it waits for are done within their own
  // bounded waits, none of which is for this thread.
  if (InOrder) FSessionsSync.Take();
  else if (!FSessionsSync.TryTakeFor(0)) TakeInOrderWithEveryHold(false);
}

void TMdbAdvancedTableData::TakeInOrderWithEveryHold(bool HeldShared) {
  struct THeld {
    TMdbAdvancedTableData* Table;
    bool Exclusive;
  };
  // A rare way (the end of a transaction meeting a busy table out of order): the list may allocate,
  // before anything is given back. The thread's list names this table's new hold already.
  std::vector<THeld> Held;
  const std::size_t N = MdbThreadHolds::Count(kHold);
  try {
    Held.reserve(N);
  } catch (...) {
    MdbThreadHolds::Released(this, kHold);
    throw;
  }
  for (std::size_t i = 0; i < N; ++i) {
    auto* T = static_cast<TMdbAdvancedTableData*>(const_cast<void*>(MdbThreadHolds::Nth(kHold, i)));
    Held.push_back({T, T == this || T->FSessionsSync.HeldByCallingThread() > 0});
  }
  std::sort(Held.begin(), Held.end(),
            [](const THeld& A, const THeld& B) { return MdbThreadHolds::Before(A.Table, B.Table); });
  // Given back whole and taken again from the first: every wait is then in the one order, for a table
  // after every one the thread holds again, so it cannot close a circle however long it lasts (the
  // argument of TakeThreadHoldToFinish, wait by wait). The thread's work in those tables is between two steps of
  // whatever holds them (an operation ends or a statement's function returns), where another thread
  // may have its turn as it could between any two operations. Each lock is held once whatever the
  // thread's count of holds; the count is the thread's list's, which keeps its entries meanwhile (no
  // step here lists anything anew, so none can fail half-way).
  for (const THeld& H : Held)
    if (H.Table != this || HeldShared) H.Table->FSessionsSync.Give();
  for (const THeld& H : Held) {
    if (H.Exclusive) H.Table->FSessionsSync.Take();
    else H.Table->FSessionsSync.TakeShared();
  }
}

void TMdbAdvancedTableData::GiveThreadHold() noexcept {
  MdbThreadHolds::Released(this, kHold);
  // The lock itself is held once, whatever the thread's count of holds: given back with the last.
  if (MdbThreadHolds::Depth(this) == 0) FSessionsSync.Give();
}

TMdbPlanReads::TMdbPlanReads() = default;

TMdbPlanReads::~TMdbPlanReads() { Release(); }

void TMdbPlanReads::Note(TMdbCursor& Cursor, bool Write) {
  TMdbAdvancedTableData* T = Cursor.SharedTableData();
  if (T == nullptr || T->FExclusive || Cursor.FTemporary) return;
  for (TRead& R : FReads)
    if (R.Table == T) {
      R.Write = R.Write || Write;
      return;
    }
  FReads.push_back({TMdbTableData::OpenTableReadCursor(&Cursor, Cursor.FTableName, false, false), T, Write});
}

void TMdbPlanReads::NoteAll(const TMdbPlanReads& Other) {
  for (const TRead& R : Other.FReads) Note(*R.Cursor, R.Write);
}

bool TMdbPlanReads::Covers(const TMdbPlanReads& Other) const {
  return std::all_of(Other.FReads.begin(), Other.FReads.end(), [&](const TRead& O) {
    return std::any_of(FReads.begin(), FReads.end(),
                       [&](const TRead& R) { return R.Table == O.Table && (R.Write || !O.Write); });
  });
}

void TMdbPlanReads::Lock() {
  std::sort(FReads.begin(), FReads.end(),
            [](const TRead& A, const TRead& B) { return MdbThreadHolds::Before(A.Table, B.Table); });
  FLocks.reserve(FReads.size());
  try {
    for (TRead& R : FReads) FLocks.emplace_back(*R.Cursor, R.Write);
  } catch (...) {
    FLocks.clear();
    throw;
  }
}

void TMdbPlanReads::Release() noexcept {
  while (!FLocks.empty()) FLocks.pop_back();
  for (TRead& R : FReads) TMdbTableData::CloseAndFreeReferencedTableCursor(R.Cursor);
  FReads.clear();
}

TMdbPlanReadsScope::TMdbPlanReadsScope(TMdbBaseSession* Session, TMdbPlanReads& Reads)
    : FSession(Session), FReads(Reads), FEnclosing(Session != nullptr ? Session->PlanReads : nullptr) {
  if (FSession != nullptr) FSession->PlanReads = &Reads;
}

TMdbPlanReadsScope::~TMdbPlanReadsScope() {
  if (FSession == nullptr) return;
  FSession->PlanReads = FEnclosing;
  if (FEnclosing == nullptr) return;
  try {
    FEnclosing->NoteAll(FReads);
  } catch (const Exception&) {
    // A table that cannot be opened now is left to the enclosing plan's own run.
  }
}

TMdbPlanLooks::TMdbPlanLooks(TMdbBaseSession* Session) : FSession(Session) {
  if (FSession != nullptr) ++FSession->PlanLooks;
}

TMdbPlanLooks::~TMdbPlanLooks() {
  if (FSession != nullptr) --FSession->PlanLooks;
}

TMdbReachOfChange::TMdbReachOfChange() = default;

TMdbReachOfChange::~TMdbReachOfChange() { Close(); }

TMdbCursor* TMdbReachOfChange::Open(TMdbBaseSession* Session, bool InMemory, bool DesignMode, const String& Name,
                                    bool Write) {
  const std::uint32_t Crc = UpperNameCRC(Name);
  for (std::size_t i = 0; i < FOpened.size(); ++i)
    if (UpperNameCRC(FOpened[i]->FTableName) == Crc) {
      // Read so far (a parent looked up) and changed now: what its change reaches is added then.
      if (!Write || FTables[i].Write) return nullptr;
      FTables[i].Write = true;
      return FOpened[i].get();
    }
  // Room first: a cursor once open is always listed, so that it is closed.
  FOpened.reserve(FOpened.size() + 1);
  FTables.reserve(FTables.size() + 1);
  std::unique_ptr<TMdbLocalCursor> C;
  try {
    C = TMdbTableData::OpenTableReadCursorForSession(Session, Name, InMemory, false, false, DesignMode);
  } catch (const Exception&) {
    return nullptr;
  }
  FTables.push_back({C.get(), Write, false});
  FOpened.push_back(std::move(C));
  return FOpened.back().get();
}

void TMdbReachOfChange::AddForeignKeys(TMdbCursor& Cursor) {
  const std::uint32_t Own = UpperNameCRC(Cursor.FTableName);
  // The cursors' copies of their tables' constraints name both halves of every foreign key.
  std::vector<TMdbCursor*> Children;
  const auto Names = [&](const TMdbCursor& C, TMdbConstraintType Type) {
    const TMdbConstraintDefs& Defs = C.ConstraintDefs();
    for (std::int32_t i = 0; i < Defs.Count(); ++i) {
      if (Defs.GetDef(i)->ConstraintType() != Type) continue;
      const String& Name = static_cast<const TMdbConstraintDefForeignKeyAction*>(Defs.GetDef(i))->ReferencedTableName;
      if (UpperNameCRC(Name) == Own) continue;
      TMdbCursor* Opened = Open(C.Session(), C.FInMemory, C.DesignMode(), Name, Type == ctFKAction);
      if (Opened != nullptr && Type == ctFKAction) Children.push_back(Opened);
    }
  };
  Names(Cursor, ctFK);
  Names(Cursor, ctFKAction);
  for (std::size_t i = 0; i < Children.size(); ++i) Names(*Children[i], ctFKAction);
}

void TMdbReachOfChange::AddWritten(TMdbBaseSession* Session, bool InMemory, const String& Name) {
  TMdbCursor* Opened = Open(Session, InMemory, false, Name, true);
  if (Opened == nullptr) return;
  for (TReachedTable& T : FTables)
    if (T.Cursor == Opened) T.Named = true;
  AddForeignKeys(*Opened);
}

void TMdbReachOfChange::Close() noexcept {
  FTables.clear();
  for (std::unique_ptr<TMdbLocalCursor>& C : FOpened) TMdbTableData::CloseAndFreeReferencedTableCursor(C);
  FOpened.clear();
}

void TMdbTableThreadHolds::Add(TMdbCursor& Cursor, bool Write) {
  TMdbAdvancedTableData* T = Cursor.SharedTableData();
  if (T != nullptr && !T->FExclusive && !Cursor.FTemporary) FTables.push_back({T, Write});
}

void TMdbTableThreadHolds::Take(TMdbBaseSession* Session, std::int32_t Code) {
  // A run over one table (most are) has its order already.
  if (FTables.size() > 1) {
    const auto Before = [](const THeldTable& A, const THeldTable& B) { return MdbThreadHolds::Before(A.Table, B.Table); };
    std::sort(FTables.begin(), FTables.end(), Before);
    // One hold a table, exclusive when any of its notes changes it.
    std::size_t Kept = 0;
    for (std::size_t i = 0; i < FTables.size(); ++i) {
      if (Kept > 0 && FTables[Kept - 1].Table == FTables[i].Table) {
        FTables[Kept - 1].Write = FTables[Kept - 1].Write || FTables[i].Write;
        continue;
      }
      FTables[Kept++] = FTables[i];
    }
    FTables.resize(Kept);
  }
  const std::int32_t Sid = SessionIdOf(Session);
  try {
    for (const THeldTable& T : FTables) {
      T.Table->TakeThreadHold(Code, T.Write, Sid);
      ++FTaken;
    }
  } catch (...) {
    GiveBack();
    throw;
  }
}

void TMdbTableThreadHolds::GiveBackLast() noexcept { FTables[--FTaken].Table->GiveThreadHold(); }

void TMdbAdvancedTableData::HoldReachOfChange(std::optional<TMdbHeldReach>& Holds, TMdbCursor* Cursor,
                                              std::int32_t Code) {
  if (FExclusive || !FConstraintManager || !FConstraintManager->ConstraintDefs().ForeignKeysActionsExists ||
      ThreadHoldDepth() > 0)
    return;
  Holds.emplace();
  Holds->Holds.Add(*Cursor, true);
  Holds->Reach.AddForeignKeys(*Cursor);
  for (const TMdbReachOfChange::TReachedTable& R : Holds->Reach.Tables()) Holds->Holds.Add(*R.Cursor, R.Write);
  Holds->Holds.Take(Cursor->Session(), Code);
}

// ---- the end of a transaction ----------------------------------------------------------------------------

void TMdbAdvancedTableData::PrepareCommit(std::int32_t SessionID) {
  // The records of a writer are in place already (with their undo notes); only its pending index
  // pages are still to be written.
  if (IsTransactionWriter(SessionID)) PrepareApplyChanges();
}

void TMdbAdvancedTableData::Commit(std::int32_t SessionID, TMdbLockTurns* Turns) {
  if (IsTransactionWriter(SessionID)) {
    // The thread hold, as around any write: other sessions' reads wait while the pages go in.
    const TThreadHold Hold(*this, TThreadHold::TToFinish{});
    if (!FTransactionMUD && FIsTableOpened) ReloadMUD(SessionID);
    SetTableFailureFlag(true);
    ChangeTableState(ltoCommit);
    TableStateChanged();
    ApplyChanges(FTableState.TableState, dbstTableMetaData, FTableState.TableMetaDataState);
    // The keys the transaction wrote count from now on: a set another session's cursor listed beside
    // it walked the keys as last committed, and may lack a record that holds one of them.
    if (FRecordManager) FRecordManager->NoteChange();
    SetTableFailureFlag(false);
    TableStateChanged();
    ForgetRecordChanges();
    FMUDState = FTableState.TableState;
    FMUDLoaded = true;
    FTransactionMUD = false;
  }
  {
    TMdbLockGuard G(FTransactionSync, true);
    FLockManager->FinishTransaction(SessionID, Turns);
    if (FTransactionSessionID == SessionID) FTransactionSessionID = -1;
    if (FTransactionCount > 0) --FTransactionCount;
  }
  DropLockCount();
  if (!HasCursors()) FreeIfNoSessionsConnected();
}

void TMdbAdvancedTableData::StartWriter(std::int32_t SessionID) {
  // Taken before the session becomes the writer: a failure leaves the table without one.
  FWriterRoots = FIndexManager ? FIndexManager->RootPages() : std::vector<std::int32_t>{};
  FTransactionSessionID = SessionID;
  WriterStarted();
}

bool TMdbAdvancedTableData::HasChangesToPutBack(std::int32_t SessionID) const {
  if (!IsTransactionWriter(SessionID)) return false;
  const TNotedChangesMark Noted = CurrentNotedChangesMark();
  return Noted.Changes > 0 || Noted.DeferredFrees > 0 || (FCache && FCache->ActiveSessionID() == SessionID);
}

void TMdbAdvancedTableData::Rollback(std::int32_t SessionID, TMdbLockTurns* Turns) {
  const bool Writer = IsTransactionWriter(SessionID);
  // A table the transaction only read, or was to write and had not yet (its write lock refused), has
  // nothing to put back: every change makes its session the writer first and is noted or left pending
  // in its pages, and a change that failed before has cancelled its pages itself. Such an end takes no
  // thread hold: it waits for no reader of the table, whose statement may itself be waiting for
  // something this session holds.
  if (HasChangesToPutBack(SessionID)) {
    // The records go back under the thread hold, as any write does: other sessions read them.
    const TThreadHold Hold(*this, TThreadHold::TToFinish{});
    try {
      UndoRecordChanges();
    } catch (...) {
    }
    CancelChangesAfterFailure();
    // The first key of an empty index added its root on a page the cancelling just took back.
    if (FIndexManager) FIndexManager->RestoreRootPages(FWriterRoots);
  }
  {
    TMdbLockGuard G(FTransactionSync, true);
    if (Writer) {
      TMdbLockGuard L(FLockSync, true);
      FTransactionSessionID = -1;
      if (FTransactionMUD && FIsTableOpened) {
        ReloadMUD(SessionID);
        FTransactionMUD = false;
      }
    }
    FLockManager->FinishTransaction(SessionID, Turns);
    if (FTransactionCount > 0) --FTransactionCount;
  }
  DropLockCount();
  if (!HasCursors()) FreeIfNoSessionsConnected();
}

void TMdbAdvancedTableData::UndoRecordChangesSince(const TNotedChangesMark& Mark, TMdbBaseSession* Session) noexcept {
  // The notes are the writer's own: read on its thread without the hold.
  if (Session == nullptr || !IsTransactionWriter(Session->SessionID) || CurrentNotedChangesMark().Changes <= Mark.Changes)
    return;
  // The records and keys go back as any write does, under the thread hold: other sessions read them.
  const TThreadHold Hold(*this, TThreadHold::TToFinish{});
  UndoNotedChangesSince(Mark, Session);
}

// ---- the commit step and cancelling ----------------------------------------------------------------------

void TMdbAdvancedTableData::CommitStep(TMdbLastTableOperation Operation) {
  // One state lock a written row: the failure flag is the writer's own (see FApplyingChanges).
  ChangeTableState(Operation);
  SetTableFailureFlag(true);
  TableStateChanged();
  ApplyChanges(TableStateNo(), dbstNone, 0);
  SetTableFailureFlag(false);
  TableStateChanged();
}

void TMdbAdvancedTableData::CancelChangesOutsideTransaction(std::int32_t SessionID) {
  if (IsTransactionWriter(SessionID)) return;
  CancelChangesAfterFailure();
  ReloadMUD(SessionID);
}

void TMdbAdvancedTableData::ApplyChanges(std::uint32_t State1, TMdbDBStateType StateType2, std::uint32_t State2) {
  TMdbTableData::ApplyChanges(State1, StateType2, State2);
  FMUDState = State1;
  FMUDLoaded = true;
  FTransactionMUD = false;
}

// ---- reads -----------------------------------------------------------------------------------------------

bool TMdbAdvancedTableData::FindRecord(TMdbCursor* Cursor, TMdbBaseExpression* SearchExpression,
                                       TMdbScanSearchCondition* KeyCondition, bool Restart, bool GoForward,
                                       TMdbRecordID& ResultRecordID, TMdbRecordBitmap* RecordBitmap, bool InternalCall,
                                       bool StopAtFirstFoundRecord) {
  if (InternalCall)
    return TMdbTableData::FindRecord(Cursor, SearchExpression, KeyCondition, Restart, GoForward, ResultRecordID,
                                     RecordBitmap, InternalCall, StopAtFirstFoundRecord);
  TOneOperationLock L(this, false, Cursor->Session(), 11894);
  return TMdbTableData::FindRecord(Cursor, SearchExpression, KeyCondition, Restart, GoForward, ResultRecordID,
                                   RecordBitmap, InternalCall, StopAtFirstFoundRecord);
}

bool TMdbAdvancedTableData::Locate(TMdbCursor* Cursor, TMdbBaseExpression* SearchExpression) {
  // One read lock for the search and the read of the record found (two operations of one call).
  TOneOperationLock L(this, false, Cursor->Session(), 11894);
  // The base's search and read take no lock of their own (its FindRecord is an internal call).
  return TMdbTableData::Locate(Cursor, SearchExpression);
}

bool TMdbAdvancedTableData::SeekUniqueKey(TMdbCursor* Cursor, std::int32_t IndexID, const Byte* KeyRecordBuffer) {
  // One read lock for the probe and the read of the record found, none of its own when the statement
  // holds the table.
  TOneOperationLock L(this, false, Cursor->Session(), 11894, Cursor->TableLockHeld() && !FExclusive);
  if (InternalGetRecordCount() == 0) return false;
  TMdbIndex* Index = IndexManager() != nullptr ? IndexManager()->OpenIndex(IndexID) : nullptr;
  if (Index == nullptr) throw EMdbException(EMdbPointerIsNil20058);
  const std::int32_t Sid = SessionIDOf(Cursor);
  // Beside another session's transaction that writes the table, a record may hold a pending key its
  // committed index entry does not (as every index walk re-checks, MdbTableSearch.cpp): the record
  // found must hold the key as it stands. Read under the hold every change of that writer needs.
  const std::int32_t Writer = FTransactionSessionID;
  const bool Recheck = Writer != -1 && Writer != Sid;
  const auto ReadsRecord = [&](const TMdbRecordID& Id) {
    TMdbNavigationInfo N;
    N.GetRecordMode = grmCurrent;
    N.IndexID = -1;
    N.RecordID = Id;
    N.RecordBuffer = Cursor->CurrentRecordBuffer();
    InternalGetRecordBuffer(Sid, N);
    return N.GetRecordResult == grrOK &&
           (!Recheck ||
            IndexManager()->CompareRecordBuffersByIndex(IndexID, Cursor->CurrentRecordBuffer(), KeyRecordBuffer, 1) == 0);
  };
  const auto Land = [&](const TMdbRecordID& Id) {
    Cursor->GoToRecord(Id);
    Cursor->GetCalcFieldsAndBookMarkData(false);
    return true;
  };
  TMdbBTreeIndex* Tree = Index->BTree();
  if (Tree != nullptr && Tree->KeyRef().PartCount() == 1) {
    // One descent finds the first equal key; the general search below is for the rest: a key the
    // descent cannot place, or a first record this session does not read.
    TMdbRecordID First;
    switch (Tree->SeekFirstEqual(Sid, KeyRecordBuffer, First)) {
      case TMdbBTreeIndex::TKeySeek::Absent: return false;
      case TMdbBTreeIndex::TKeySeek::Found:
        if (ReadsRecord(First)) return Land(First);
        break;
      case TMdbBTreeIndex::TKeySeek::Undecided: break;
    }
  }
  TMdbScanSearchCondition Key;
  Key.Condition = scEqual;
  Key.KeyRecordBuffer = const_cast<Byte*>(KeyRecordBuffer);
  Key.KeyFieldCount = 1;
  Key.IndexID = IndexID;
  // The B-tree's scan state is a plain value: kept on the stack, a probe allocates nothing.
  TMdbBTreeSearchInfo Local;
  void* Info = Tree != nullptr ? static_cast<void*>(&Local) : Index->CreateSearchInfo();
  TMdbRecordID Id = Cursor->CurrentRecordID();
  bool Found = false;
  try {
    // An equal key may stand for a record another session's change set holds: the first one the
    // cursor's session reads is the one.
    for (bool Restart = true;
         !Found && Index->FindRecord(Sid, Restart, true, &Key, nullptr, Cursor->CurrentRecordBuffer(), Id, Info);
         Restart = false)
      Found = ReadsRecord(Id);
  } catch (...) {
    if (Tree == nullptr) Index->FreeSearchInfo(Info);
    throw;
  }
  if (Tree == nullptr) Index->FreeSearchInfo(Info);
  return Found && Land(Id);
}

bool TMdbAdvancedTableData::IsRecordExists(TMdbCursor* Cursor) {
  TOneOperationLock L(this, false, Cursor->Session(), 11895);
  return TMdbTableData::IsRecordExists(Cursor);
}

TMdbGetRecordResult TMdbAdvancedTableData::GetRecordBuffer(TMdbCursor* Cursor, TMdbGetRecordMode GetRecordMode) {
  // An exclusive table's lock takes no thread hold at all.
  TOneOperationLock L(this, false, Cursor->Session(), 11896, Cursor->TableLockHeld() && !FExclusive);
  if (FRowReadHook && Cursor->TableLockHeld()) FRowReadHook(SessionIDOf(Cursor));
  return TMdbTableData::GetRecordBuffer(Cursor, GetRecordMode);
}

Int64 TMdbAdvancedTableData::GetRecordCount(TMdbCursor* Cursor, bool InternalCall) {
  if (InternalCall) return TMdbTableData::GetRecordCount(Cursor, InternalCall);
  TOneOperationLock L(this, false, Cursor->Session(), 11902);
  return TMdbTableData::GetRecordCount(Cursor, InternalCall);
}

void TMdbAdvancedTableData::SetRecNo(TMdbCursor* Cursor, Int64 RecNo) {
  TOneOperationLock L(this, false, Cursor->Session(), 11903);
  TMdbTableData::SetRecNo(Cursor, RecNo);
}

Int64 TMdbAdvancedTableData::GetRecNo(TMdbCursor* Cursor) {
  TOneOperationLock L(this, false, Cursor->Session(), 11904);
  return TMdbTableData::GetRecNo(Cursor);
}

Int64 TMdbAdvancedTableData::LastAutoincValue(std::int32_t FieldNo, TMdbBaseSession* Session) {
  TOneOperationLock L(this, false, Session, 11905);
  TMdbFieldDefs& Fields = FieldDefs();
  if (FieldNo < 0 || FieldNo >= Fields.Count()) throw EMdbException(EMdbInvalidFieldNumber11905, {FieldNo, Fields.Count()});
  return FSequenceManager->GetLastVal(Session, Fields.GetDef(FieldNo)->FSequenceDefObjectId);
}

Int64 TMdbAdvancedTableData::AutoincCounter(std::int32_t FieldNo, TMdbBaseSession* Session) {
  TOneOperationLock L(this, false, Session, 11905);
  TMdbFieldDefs& Fields = FieldDefs();
  if (FieldNo < 0 || FieldNo >= Fields.Count()) throw EMdbException(EMdbInvalidFieldNumber11905, {FieldNo, Fields.Count()});
  return FSequenceManager->GetSequenceDef(Fields.GetDef(FieldNo)->FSequenceDefObjectId)->FLastValue;
}

void TMdbAdvancedTableData::SetLastAutoincValue(Int64 Value, std::int32_t FieldNo, TMdbCursor* Cursor) {
  const std::int32_t Sid = SessionIDOf(Cursor);
  TOneOperationLock L(this, true, Cursor->Session(), 11906);
  try {
    TMdbFieldDefs& Fields = FieldDefs();
    if (FieldNo < 0 || FieldNo >= Fields.Count()) throw EMdbException(EMdbInvalidFieldNumber11906, {FieldNo, Fields.Count()});
    FSequenceManager->GetSequenceDef(Fields.GetDef(FieldNo)->FSequenceDefObjectId)->FLastValue = Value;
    AfterDataChanged(Sid);
    ChangeTableState(ltoSetAutoInc);
    if (!IsTransactionWriter(Sid)) {
      SetTableFailureFlag(true);
      TableStateChanged();
      ApplyChanges(FTableState.TableState, dbstNone, 0);
      SetTableFailureFlag(false);
      TableStateChanged();
    }
  } catch (...) {
    if (!IsTransactionWriter(Sid)) {
      CancelChangesAfterFailure();
    }
    ReloadMUD(Sid);
    throw;
  }
}

// ---- changes ---------------------------------------------------------------------------------------------

bool TMdbAdvancedTableData::InsertRecord(TMdbCursor*& Cursor) {
  if (!FRecordManager) throw EMdbException(EMdbNilPointer10531);
  if (Cursor->CurrentRecordBuffer() == nullptr) throw EMdbException(EMdbNilPointer10532);
  const std::int32_t Sid = SessionIDOf(Cursor);
  TOneOperationLock L(this, true, Cursor->Session(), 11897,
                    Cursor->TableWriteLockHeld() && !FExclusive);
  const TMdbCursorPosition Before = Cursor->Position();
  FFieldManager->ApplyAutoIncValuesToRecordBuffer(Cursor->Session(), Cursor->CurrentRecordBuffer(),
                                                  Cursor->KeepsAutoIncValues());
  try {
    CheckConstraints(Cursor, Sid, Cursor->CurrentRecordBuffer(), Cursor->EditRecordBuffer(), true, Cursor->CurrentRecordID(),
                     false);
    if (Cursor->IsViewWithCheckOption() && !IsRecordInView(Cursor))
      throw EMdbException(EMdbInsertViewCheck, {FTableName, Cursor->ViewName()});
  } catch (...) {
    CancelChangesOutsideTransaction(Sid);
    MarkConstraintRefusal(Cursor);
    throw;
  }
  TMdbRecordID NewId;
  if (!FRecordManager->AddRecord(Cursor->CurrentRecordBuffer(), NewId, Sid)) {
    CancelChangesOutsideTransaction(Sid);
    return false;
  }
  Cursor->SetCurrentRecordID(NewId);
  try {
    if (HasIndexes()) InsertKeys(Cursor);
  } catch (...) {
    // The record goes again; its BLOB blocks stay with the cursor's buffer, which still owns them.
    TMdbRecordID Id = NewId;
    FRecordManager->DeleteRecord(Id, Sid);
    CancelChangesOutsideTransaction(Sid);
    Cursor->SetPosition(Before);
    throw;
  }
  if (IsTransactionWriter(Sid)) NoteRecordChange(TRecordChange::Insert, NewId, nullptr);
  // Stored now: the blocks belong to the stored record.
  if (FBLOBFieldsPresent && FInMemory) ResetStoredBLOBMarkers(Cursor, NewId);
  try {
    AfterDataChanged(Sid);
    if (!IsTransactionWriter(Sid)) CommitStep(ltoInsert);
    Cursor->GoToRecord(Cursor->CurrentRecordID());
    if (Cursor->RecordBitmap() && Cursor->RecordBitmap()->Active()) {
      // Where the cursor stood before the insert, for a record the cursor does not show.
      UpdateRecordBitmapAfterInsert(Cursor, Before);
    }
  } catch (...) {
    // The record is stored and its keys are in place: the table is consistent, only the bookkeeping
    // after it failed.
    CancelChangesOutsideTransaction(Sid);
    throw;
  }
  return true;
}

bool TMdbAdvancedTableData::PlainDeleteRecord(TMdbCursor* Cursor) {
  CheckNotOnEnds(Cursor, 11921, 11922);
  if (!FRecordManager) throw EMdbException(EMdbNilPointer10560);
  const std::int32_t Sid = SessionIDOf(Cursor);
  const TMdbRecordID Target = Cursor->CurrentRecordID();
  if (!TryToLockRecordU(Sid, Target, LockTurnsOf(Cursor->Session()))) RaiseRecordLockRefused(10562, Sid, Target);
  TMdbTakenTableLock U(*FLockManager, Sid, ltU);
  bool Result = false;
  {
    TOneOperationLock L(this, true, Cursor->Session(), 11898);
    try {
      if (!FRecordManager->IsRecordExists(Target, Sid))
        throw EMdbException(EMdbRecordNotInTable11923,
                            {FTableName, String(TrueFalse(FInMemory)), Target.PageNo, int(Target.PageItemNo), Sid});
      TMdbMemBlock Stored(CalcRecordSize(), true);
      TMdbMemBlock Scratch(Cursor->Layout().RecordBufferSize > 0 ? Cursor->Layout().RecordBufferSize : CalcRecordSize(), true);
      // The neighbour the cursor stands on afterwards: the next record, else the prior one.
      bool HasNeighbour = false;
      TMdbRecordID Neighbour;
      {
        const TMdbSavedPosition Saved(*Cursor);
        const TMdbRecordBufferLoan Loan(*Cursor, Scratch.Get());
        if (TMdbTableData::GetRecordBuffer(Cursor, grmNext) == grrOK) {
          HasNeighbour = true;
          Neighbour = Cursor->CurrentRecordID();
        } else {
          Cursor->SetPosition(Saved.Position());
          if (TMdbTableData::GetRecordBuffer(Cursor, grmPrior) == grrOK) {
            HasNeighbour = true;
            Neighbour = Cursor->CurrentRecordID();
          }
        }
      }
      // The keys come out of the stored record, which a scratch buffer holds while they do.
      TMdbNavigationInfo N;
      N.SessionID = Sid;
      N.GetRecordMode = grmCurrent;
      N.RecordID = Target;
      N.RecordBuffer = Stored.Get();
      FRecordManager->GetRecordBuffer(N);
      if (N.GetRecordResult != grrOK)
        throw EMdbException(EMdbRecordNotInTable11923,
                            {FTableName, String(TrueFalse(FInMemory)), Target.PageNo, int(Target.PageItemNo), Sid});
      bool Deleted = false;
      {
        const TMdbRecordBufferLoan Loan(*Cursor, Stored.Get());
        // A child that forbids the delete is found before anything changes.
        if (FConstraintManager && FConstraintManager->ConstraintDefs().ForeignKeysActionsExists)
          RunForeignKeyActions(Cursor, false, TForeignKeyActions::RestrictOnly);
        if (HasIndexes()) DeleteKeys(Cursor);
        TMdbRecordID Id = Target;
        Deleted = FRecordManager->DeleteRecord(Id, Sid);
        if (!Deleted && HasIndexes()) {
          // Keys back as they were.
          TMdbIndexDefs& Defs = FIndexManager->IndexDefs();
          for (std::int32_t i = 0; i < Defs.Count(); ++i) {
            TMdbIndex* I = FIndexManager->OpenIndex(Defs.GetDef(i)->ObjectID());
            I->InsertRecord(Cursor);
            I->ClearIndexCache(-1);
          }
        }
      }
      if (!Deleted) {
        CancelChangesOutsideTransaction(Sid);
        return false;
      }
      if (IsTransactionWriter(Sid)) NoteRecordChange(TRecordChange::Delete, Target, Stored.Get());
      // Only now that the record is gone do its BLOB blocks go.
      ClearBLOBFieldsInRecordBuffer(Stored.Get());
      Result = true;
      if (FConstraintManager && FConstraintManager->ConstraintDefs().ForeignKeysActionsExists)
        RunForeignKeyActions(Cursor, false, TForeignKeyActions::AllButRestrict);
      AfterDataChanged(Sid);
      if (!IsTransactionWriter(Sid)) CommitStep(ltoDelete);
      if (Cursor->RecordBitmap() && Cursor->RecordBitmap()->Active()) {
        if (Cursor->RecordBitmap()->IsRecordVisible(Target)) Cursor->RecordBitmap()->HideRecord(Target);
        Cursor->RecordBitmap()->TookInChange(FRecordManager->ChangeCount());
      }
      if (FRecordManager->GetRecordCount() == 0 || !HasNeighbour) {
        Cursor->InternalFirst();
      } else {
        Cursor->GoToRecord(Neighbour);
      }
    } catch (...) {
      CancelChangesOutsideTransaction(Sid);
      throw;
    }
  }
  U.Release();
  return Result;
}

bool TMdbAdvancedTableData::PlainUpdateRecord(TMdbCursor* Cursor) {
  CheckNotOnEnds(Cursor, 11917, 11918);
  if (!FRecordManager) throw EMdbException(EMdbNilPointer10560);
  const std::int32_t Sid = SessionIDOf(Cursor);
  TOneOperationLock L(this, true, Cursor->Session(), 11899);
  const TMdbRecordID Target = Cursor->CurrentRecordID();
  if (!FRecordManager->IsRecordExists(Target, Sid))
    throw EMdbException(EMdbRecordNotInTable11916,
                        {FTableName, String(TrueFalse(FInMemory)), Target.PageNo, int(Target.PageItemNo), Sid});
  try {
    CheckConstraints(Cursor, Sid, Cursor->CurrentRecordBuffer(), Cursor->EditRecordBuffer(), false, Target, false);
    if (Cursor->IsViewWithCheckOption() && !IsRecordInView(Cursor))
      throw EMdbException(EMdbUpdateViewCheck12579, {FTableName, Cursor->ViewName()});
  } catch (...) {
    CancelChangesOutsideTransaction(Sid);
    MarkConstraintRefusal(Cursor);
    throw;
  }
  const bool UpdateActions = FConstraintManager && FConstraintManager->ConstraintDefs().ForeignKeysActionsExists;
  try {
    // A child that forbids changing the key is found before anything changes.
    if (UpdateActions) RunForeignKeyActions(Cursor, true, TForeignKeyActions::RestrictOnly);
  } catch (...) {
    CancelChangesOutsideTransaction(Sid);
    throw;
  }
  try {
    // The writer of a transaction keeps the stored bytes for its rollback.
    std::optional<TMdbMemBlock> Undo;
    if (IsTransactionWriter(Sid)) {
      Undo.emplace(CalcRecordSize(), true);
      TMdbNavigationInfo N;
      N.SessionID = Sid;
      N.GetRecordMode = grmCurrent;
      N.RecordID = Target;
      N.RecordBuffer = Undo->Get();
      FRecordManager->GetRecordBuffer(N);
    }
    const bool Keys = HasIndexes();
    if (Keys) {
      // The old keys come from the stored record, whatever the cursor's edit buffer holds.
      TMdbMemBlock Old(Cursor->Layout().RecordBufferSize > 0 ? Cursor->Layout().RecordBufferSize : CalcRecordSize(), true);
      TMdbNavigationInfo N;
      N.SessionID = Sid;
      N.GetRecordMode = grmCurrent;
      N.RecordID = Target;
      N.RecordBuffer = Old.Get();
      FRecordManager->GetRecordBuffer(N);
      bool Stored = false;
      {
        // The keys change from the stored record's: it stands in the cursor's edit buffer meanwhile.
        const TMdbRecordBufferLoan From(*Cursor, Old.Get(), TMdbRecordBufferLoan::TRole::Edit);
        UpdateKeys(Cursor);
        Stored = FRecordManager->UpdateRecord(Cursor->CurrentRecordBuffer(), Target, Sid);
        if (!Stored) {
          // The keys go back to the record as it stood: the two buffers change roles for that.
          const TMdbSwappedRecordBuffers Back(*Cursor);
          try {
            UpdateKeys(Cursor);
          } catch (...) {
          }
        }
      }
      if (!Stored) {
        CancelChangesOutsideTransaction(Sid);
        return false;
      }
    } else if (!FRecordManager->UpdateRecord(Cursor->CurrentRecordBuffer(), Target, Sid)) {
      CancelChangesOutsideTransaction(Sid);
      return false;
    }
    if (Undo) NoteRecordChange(TRecordChange::Update, Target, Undo->Get());
    if (UpdateActions) RunForeignKeyActions(Cursor, true, TForeignKeyActions::AllButRestrict);
    if (FBLOBFieldsPresent && FInMemory) ResetStoredBLOBMarkers(Cursor, Target);
    AfterDataChanged(Sid);
    if (!IsTransactionWriter(Sid)) CommitStep(ltoUpdate);
    if (Cursor->RecordBitmap() && Cursor->RecordBitmap()->Active()) UpdateRecordBitmapAfterUpdate(Cursor);
    TryToUnlockRecordU(Sid);
  } catch (...) {
    CancelChangesOutsideTransaction(Sid);
    throw;
  }
  return true;
}

void TMdbAdvancedTableData::EditRecord(TMdbCursor* Cursor) {
  CheckNotOnEnds(Cursor, 11919, 11920);
  const std::int32_t Sid = SessionIDOf(Cursor);
  if (!IsTransactionWriter(Sid)) {
    // A probe: no other session is writing the table right now.
    if (!TryToLockTableIRW(Sid, false, LockTurnsOf(Cursor->Session()))) throw EMdbLockRefused(EMdbCannotLockTableInSession, {String(u"IRW"), FTableName, Sid});
    TryToUnlockTableIRW(Sid);
  }
  const TMdbRecordID Target = Cursor->CurrentRecordID();
  if (!TryToLockRecordU(Sid, Target, LockTurnsOf(Cursor->Session()))) RaiseRecordLockRefused(10583, Sid, Target);
  TMdbTakenTableLock U(*FLockManager, Sid, ltU);
  // The record as it stands now that no other session can change it: the copy the cursor read before
  // (while another session's edit or statement still held the record) would post that change away.
  TMdbGetRecordResult Read = grrError;
  {
    TOneOperationLock L(this, false, Cursor->Session(), 11896, Cursor->TableLockHeld() && !FExclusive);
    TMdbNavigationInfo N;
    N.SessionID = Sid;
    N.GetRecordMode = grmCurrent;
    N.RecordID = Target;
    N.RecordBuffer = Cursor->CurrentRecordBuffer();
    InternalGetRecordBuffer(Sid, N);
    Read = N.GetRecordResult;
  }
  if (Read != grrOK) {
    U.Release();
    throw EMdbRecordRefused(kMdbRecordDeletedRefused);
  }
  // Held while the edit is pending: its post or cancel gives it back.
  U.Keep();
}

bool TMdbAdvancedTableData::IsForeignKeyConstraintFailed(TMdbCursor* Cursor, TMdbConstraintDefForeignKey* ConstraintDef) {
  // Only a single hold, and the thread's only one, is given back: taken back it cannot close a circle.
  // A thread holding the table twice over, or other tables too, keeps it, and the lookup nests (in the
  // order of holds, or bounded).
  if (ThreadHoldDepth() != 1 || !MdbThreadHolds::OnlyOne(this, kHold))
    return TMdbTableData::IsForeignKeyConstraintFailed(Cursor, ConstraintDef);
  const bool Exclusive = FSessionsSync.HeldByCallingThread() > 0;
  GiveThreadHold();
  // Taken back on every way out by steps that cannot fail: the thread holds no table now, so the wait
  // is in order, and its list has room for the entry it just gave back. A step that could raise would
  // end the process when the lookup's own error is on its way.
  struct TTakeBack {
    TMdbAdvancedTableData& Table;
    bool Exclusive;
    ~TTakeBack() { Table.TakeThreadHoldBack(Exclusive); }
  } TakeBack{*this, Exclusive};
  return TMdbTableData::IsForeignKeyConstraintFailed(Cursor, ConstraintDef);
}

void TMdbAdvancedTableData::TakeThreadHoldBack(bool Exclusive) noexcept {
  // Without a bound, and no circle closes through it: the thread holds no other table (the hold given
  // back was its only one), so the wait is in the one order; what it keeps meanwhile are the record's
  // U lock and the table's write lock (RW, or its transaction's), which keep every other writer of
  // the table out: the holders it waits for are readers, whose waits are bounded.
  if (Exclusive) FSessionsSync.Take();
  else FSessionsSync.TakeShared();
  MdbThreadHolds::TakenBack(this, kHold, Exclusive);
}

void TMdbAdvancedTableData::CancelRecord(TMdbCursor* Cursor, bool ToInsert) {
  TMdbTableData::CancelRecord(Cursor, ToInsert);
  if (!ToInsert) TryToUnlockRecordU(SessionIDOf(Cursor));
}

void TMdbAdvancedTableData::PlainDeleteVisibleRecords(TMdbCursor* Cursor) {
  const std::int32_t Sid = SessionIDOf(Cursor);
  TOneOperationLock L(this, true, Cursor->Session(), 11900);
  WaitForRecordsHeldByOthers(Cursor, 10562);
  try {
    const Int64 Total = InternalGetRecordCount();
    const bool Filtered = ReadsThroughRecordBitmap(Cursor);
    const Int64 Visible = Filtered ? Cursor->RecordBitmap()->GetRecordCount() : Total;
    if (Visible == 0) return;
    if (Total < Visible) throw EMdbException(EMdbInvalidRecordCount, {Visible, Total});
    const bool Actions = FConstraintManager && FConstraintManager->ConstraintDefs().ForeignKeysActionsExists;
    // A transaction's writer deletes record by record: each deletion can be undone.
    if (Visible < Total || Actions || IsTransactionWriter(Sid)) {
      TMdbTableData::DeleteVisibleRecords(Cursor);
    } else {
      // The keys go first: emptying an index is what can fail, and its page changes are then
      // cancelled with every record still there.
      if (FIndexManager) FIndexManager->EmptyAllIndexes(Sid);
      if (FInMemory) ClearAllRecords(Sid);
      else FRecordManager->Empty(Sid);
    }
    AfterDataChanged(Sid);
    if (!IsTransactionWriter(Sid)) CommitStep(ltoDelete);
    Cursor->InternalFirst();
  } catch (...) {
    CancelChangesOutsideTransaction(Sid);
    throw;
  }
}

void TMdbAdvancedTableData::PlainUpdateVisibleRecords(TMdbCursor* Cursor, TMdbWideStringList* FieldNames,
                                                      const std::vector<TMdbVariant*>& Values, bool SkipFKCheck,
                                                      const TMdbRowValues& RowValues) {
  const std::int32_t Sid = SessionIDOf(Cursor);
  TOneOperationLock L(this, true, Cursor->Session(), 11901);
  WaitForRecordsHeldByOthers(Cursor, 10583);
  try {
    TMdbTableData::UpdateVisibleRecords(Cursor, FieldNames, Values, SkipFKCheck, RowValues);
    AfterDataChanged(Sid);
    if (!IsTransactionWriter(Sid)) CommitStep(ltoUpdate);
  } catch (...) {
    CancelChangesOutsideTransaction(Sid);
    throw;
  }
}

// ---- changes that reach other tables -------------------------------------------------------------------

bool TMdbAdvancedTableData::ActionsChangeOtherRecords(bool ToUpdate) const {
  if (!FConstraintManager) return false;
  const TMdbConstraintDefs& Defs = FConstraintManager->ConstraintDefs();
  if (!Defs.ForeignKeysActionsExists) return false;
  for (std::int32_t i = 0; i < Defs.Count(); ++i) {
    if (Defs.GetDef(i)->ConstraintType() != ctFKAction) continue;
    const auto* A = static_cast<const TMdbConstraintDefForeignKeyAction*>(Defs.GetDef(i));
    const TMdbConstraintForeignKeyAction Action = ToUpdate ? A->UpdateAction : A->DeleteAction;
    if (Action != cfkaDefault && Action != cfkaNoAction) return true;
  }
  return false;
}

bool TMdbAdvancedTableData::DeleteRecord(TMdbCursor* Cursor) {
  std::optional<TMdbHeldReach> Holds;
  HoldReachOfChange(Holds, Cursor, 11898);
  TMdbWholeChange T(Cursor->Session(), ActionsChangeOtherRecords(false));
  const bool R = PlainDeleteRecord(Cursor);
  T.Commit();
  return R;
}

bool TMdbAdvancedTableData::UpdateRecord(TMdbCursor* Cursor) {
  std::optional<TMdbHeldReach> Holds;
  HoldReachOfChange(Holds, Cursor, 11899);
  TMdbWholeChange T(Cursor->Session(), ActionsChangeOtherRecords(true));
  const bool R = PlainUpdateRecord(Cursor);
  T.Commit();
  return R;
}

void TMdbAdvancedTableData::DeleteVisibleRecords(TMdbCursor* Cursor) {
  std::optional<TMdbHeldReach> Holds;
  HoldReachOfChange(Holds, Cursor, 11900);
  // Whole as well when a child may refuse: the rows it leaves are judged when it ends.
  TMdbWholeChange T(Cursor->Session(), FConstraintManager && FConstraintManager->ConstraintDefs().ForeignKeysActionsExists);
  PlainDeleteVisibleRecords(Cursor);
  T.Commit();
}

void TMdbAdvancedTableData::UpdateVisibleRecords(TMdbCursor* Cursor, TMdbWideStringList* FieldNames,
                                                 const std::vector<TMdbVariant*>& Values, bool SkipFKCheck,
                                                 const TMdbRowValues& RowValues) {
  std::optional<TMdbHeldReach> Holds;
  HoldReachOfChange(Holds, Cursor, 11901);
  TMdbWholeChange T(Cursor->Session(), FConstraintManager && FConstraintManager->ConstraintDefs().ForeignKeysActionsExists);
  PlainUpdateVisibleRecords(Cursor, FieldNames, Values, SkipFKCheck, RowValues);
  T.Commit();
}

void TMdbAdvancedTableData::SetRecordChanging(TMdbCursor* Cursor, bool Update, const Byte* Old) {
  if (IsTransactionWriter(SessionIDOf(Cursor)))
    NoteRecordChange(Update ? TRecordChange::Update : TRecordChange::Delete, Cursor->CurrentRecordID(), Old);
}

// ---- a save's hold -----------------------------------------------------------------------------------------

TMdbTableSaveLock::TMdbTableSaveLock(TMdbTableData& Table, TMdbBaseSession* Session, const TMdbError& Code)
    : TMdbTableSaveLock(std::vector<TMdbTableData*>{&Table}, Session, Code) {}

TMdbTableSaveLock::TMdbTableSaveLock(std::vector<TMdbTableData*> Tables, TMdbBaseSession* Session,
                                     const TMdbError& Code) {
  std::sort(Tables.begin(), Tables.end(), [](const TMdbTableData* A, const TMdbTableData* B) { return MdbThreadHolds::Before(A, B); });
  std::uint32_t Wait = 0;
  for (const TMdbTableData* T : Tables)
    if (const auto* A = dynamic_cast<const TMdbAdvancedTableData*>(T)) Wait = std::max(Wait, A->GetMaxWaitLockTime());
  // A save that waits for a table while it holds others may hold what the table's holder goes on to
  // need (a client's transaction that writes a later table, then reads or writes an earlier one, and
  // waits behind the save): each would wait out the other's lock wait. So while the save holds tables,
  // a wait for the next one is short; past it the save gives back what it holds, waits for that table
  // alone (in its turn, holding nothing a transaction could need) and takes the others again while it
  // holds it, none of them waited for long. The tables it holds keep new transactions out meanwhile,
  // so it comes to a moment when none writes any of them.
  const std::uint32_t Brief = std::max<std::uint32_t>(Wait / 20, 1);
  // The save's rounds are one wait, within the lock wait: the waits of each round in the tables'
  // queues count with it and end within what is left of it, so a round that begins near its end waits
  // only for that, and the refusal comes then, not after a further full wait.
  const TMdbLockWaitsTogether Together(Wait);
  const TMdbLockWait Rounds(Wait);
  TMdbTableData* First = nullptr;
  try {
    for (;;) {
      if (First != nullptr) Take(*First, Session, Code);
      TMdbTableData* Busy = nullptr;
      for (TMdbTableData* T : Tables) {
        if (T == First) continue;
        if (FLocks.empty()) {
          Take(*T, Session, Code);
          continue;
        }
        try {
          const TMdbBriefLockWaits Short(Brief);
          Take(*T, Session, Code);
        } catch (const EMdbLockRefused&) {
          Busy = T;
          break;
        }
      }
      if (Busy == nullptr) return;
      Release();
      if (Rounds.Over()) throw EMdbLockRefused(Code, {Busy->TableName()});
      First = Busy;
    }
  } catch (...) {
    Release();
    throw;
  }
}

void TMdbTableSaveLock::Take(TMdbTableData& Table, TMdbBaseSession* Session, const TMdbError& Code) {
  const auto* A = dynamic_cast<const TMdbAdvancedTableData*>(&Table);
  const std::int32_t Sid = SessionIdOf(Session);
  // The retries are one wait with the queue's: within what is left of the save's rounds (or a brief
  // wait's bound).
  const TMdbLockWait Wait(A != nullptr ? A->GetMaxWaitLockTime() : 0);
  for (;;) {
    // Waits in the table's queue until no other session's transaction writes the table.
    FLocks.emplace_back(Table, Session, Code, true);
    // Read under the thread hold the read lock keeps. A transaction's writer changes the table only
    // under that hold, and leaves the writer's place only after its commit or rollback has put the
    // table in order under it: none seen here means no change is pending. A session may become the
    // writer meanwhile (its lock is compatible with this read lock), but its first change waits for
    // the hold, so none is made before the save ends.
    const std::int32_t Writer = A != nullptr ? A->TransactionSessionID() : -1;
    if (Writer == -1) return;
    // A transaction became the writer between the grant and the hold: waited for again, in turn.
    FLocks.pop_back();
    if (Writer == Sid) throw EMdbException(EMdbInsideTransaction10838);
    if (Wait.Over()) throw EMdbLockRefused(Code, {Table.TableName()});
    std::this_thread::yield();
  }
}
