#include "engines/mdb/storage/MdbTableLockManager.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbLockCycles.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "engines/mdb/storage/MdbTableData.h"

namespace {

bool KeptForTransaction(TMdbLockType T) { return T == ltIS || T == ltS || T == ltIRW || T == ltRW; }

bool TransactionFlag(const TMdbTransactionLockInfo& I, TMdbLockType T) {
  switch (T) {
    case ltIS: return I.IS;
    case ltS: return I.S;
    case ltIRW: return I.IRW;
    case ltRW: return I.RW;
    default: return false;
  }
}

void SetTransactionFlag(TMdbTransactionLockInfo& I, TMdbLockType T) {
  switch (T) {
    case ltIS: I.IS = true; break;
    case ltS: I.S = true; break;
    case ltIRW: I.IRW = true; break;
    case ltRW: I.RW = true; break;
    default: break;
  }
}

constexpr std::uint64_t kLeaseIdle = 1;
constexpr std::uint64_t kLeaseInUse = 2;
constexpr std::uint64_t kLeaseRevoked = 3;

constexpr std::uint64_t Lease(std::int32_t SessionID, TMdbLockType Type, std::uint64_t State) {
  return (std::uint64_t(std::uint32_t(SessionID)) << 32) | (std::uint64_t(Type) << 8) | State;
}
// The lock types a session keeps as a lease: a run of reads (S) or of writes (RW).
constexpr bool Leased(TMdbLockType Type) { return Type == ltS || Type == ltRW; }

void SleepMs(std::uint32_t Ms) {
  if (Ms == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

}  // namespace

std::uint32_t TMdbBriefLockWaits::Bound(std::uint32_t Wait) {
  const bool Together = gTogetherScope != nullptr;
  if (Together && Wait > gTogether) gTogether = Wait;
  if (gLimit != 0 && gLimit < Wait) Wait = gLimit;
  if (gWaiting) {
    // Inside a wait under way: what is left of it.
    const std::uint32_t Took = TickDifference(CurrentTickCount(), gWaitStart);
    const std::uint32_t Rest = Took < gWaitLimit ? gWaitLimit - Took : 0;
    if (Rest < Wait) Wait = Rest;
  }
  if (!Together) return Wait;
  const std::uint32_t Left = gTogetherSpent < gTogether ? gTogether - gTogetherSpent : 0;
  return Left < Wait ? Left : Wait;
}

TMdbLockWait::TMdbLockWait(std::uint32_t Wait) : FLimit(TMdbBriefLockWaits::Bound(Wait)), FStart(CurrentTickCount()) {
  if (!TMdbBriefLockWaits::gWaiting) {
    FOutermost = true;
    TMdbBriefLockWaits::gWaiting = true;
    TMdbBriefLockWaits::gWaitStart = FStart;
    TMdbBriefLockWaits::gWaitLimit = FLimit;
  }
}

TMdbLockWait::~TMdbLockWait() {
  if (!FOutermost) return;
  TMdbBriefLockWaits::gWaiting = false;
  // The scope it counted for stands still: scopes enclose the waits made in them.
  if (TMdbBriefLockWaits::gTogetherScope == nullptr) return;
  const std::uint32_t Took = TickDifference(CurrentTickCount(), FStart);
  std::uint32_t& Spent = TMdbBriefLockWaits::gTogetherSpent;
  Spent = Took < UINT32_MAX - Spent ? Spent + Took : UINT32_MAX;
}

bool TMdbLockWait::Over() const { return TickDifference(CurrentTickCount(), FStart) > FLimit; }

// ---- turns between sessions ----------------------------------------------------------------------------

void TMdbLockTurns::WaitBegins() noexcept {
  FBusy.fetch_add(1, std::memory_order_release);
  if (FInTransaction.load(std::memory_order_relaxed)) {
    FWaitedInTransaction.store(true, std::memory_order_release);
    return;
  }
  // Outside a transaction the statement it waits in keeps it busy to its end: the tables it has yet
  // to reach are the ones a yielding session would take first.
  TMdbLockWaitsTogether* Scope = TMdbLockWaitsTogether::Outermost();
  if (Scope == nullptr || Scope->FWaiter) return;
  Scope->FWaiter = weak_from_this().lock();
  if (Scope->FWaiter) FBusy.fetch_add(1, std::memory_order_release);
}

void TMdbLockTurns::WaitEnds(bool Granted) noexcept {
  if (!Granted) FWaitedInTransaction.store(false, std::memory_order_release);
  FBusy.fetch_sub(1, std::memory_order_release);
}

void TMdbLockTurns::YieldTo(TMdbLockTurns& Waiter) {
  if (&Waiter == this) return;
  for (const auto& W : FYieldTo)
    if (W.get() == &Waiter) return;
  if (std::shared_ptr<TMdbLockTurns> W = Waiter.weak_from_this().lock()) FYieldTo.push_back(std::move(W));
}

void TMdbLockTurns::AwaitTurn(const TMdbLockWait& Wait) {
  for (;;) {
    std::erase_if(FYieldTo, [](const std::shared_ptr<TMdbLockTurns>& W) { return !W->Busy(); });
    // Served, or waited for as long as the request may wait: the request goes on in turn.
    if (FYieldTo.empty() || Wait.Over()) {
      FYieldTo.clear();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TMdbTableLockManager::TMdbTableLockManager(TMdbTableData* aTableData, bool aFileServer)
    : FFileServer(aFileServer), LTableData(aTableData) {
  if (aTableData == nullptr) throw EMdbException(EMdbNilPointer11944);
  // In-memory databases wait one second at most and retry every millisecond; the fast first retries
  // come from GetRetryDelay.
  FMaxWaitLockTime = kMdbMemoryLockWaitTime;
  FNormalDelay = 1;
  FTableLockInfo.LockXSessionID = -1;
  FTableLockInfo.LockIRWSessionID = -1;
  FTableLockInfo.LockRWSessionID = -1;
}

TMdbTableLockManager::~TMdbTableLockManager() {
  TMdbLockGuard G(FThreadSync, true);
  for (auto& R : FSessionLocks) {
    try {
      InternalUnlock(R.get(), true, ltIS, nullptr, nullptr);
    } catch (...) {
    }
  }
  FWaitingSessionLocks.clear();
  FSessionLocks.clear();
  FTransactionLocks.clear();
}

// ---- lookups -----------------------------------------------------------------------------------------

TMdbTableLockManager::TRecord* TMdbTableLockManager::FindRecord(std::int32_t SessionID) const {
  for (const auto& R : FSessionLocks)
    if (R->SessionID == SessionID) return R.get();
  return nullptr;
}

TMdbTransactionLockInfo* TMdbTableLockManager::FindTransaction(std::int32_t SessionID) const {
  for (const auto& T : FTransactionLocks)
    if (T->SessionID == SessionID) return T.get();
  return nullptr;
}

bool TMdbTableLockManager::HoldsAnything(const TRecord& R) {
  return R.NumLocksIS > 0 || R.NumLocksS > 0 || R.NumLocksIRW > 0 || R.LockRW || R.LockU || R.LockX;
}

// ---- decisions ---------------------------------------------------------------------------------------

bool TMdbTableLockManager::IsLockHeld(const TRecord& R, TMdbLockType LockType) const {
  if (R.LockX) return true;
  switch (LockType) {
    case ltIS: return R.NumLocksIS > 0;
    case ltRW: return R.LockRW;
    case ltIRW: return R.NumLocksIRW > 0 || R.LockRW;
    case ltS: return R.NumLocksS > 0 || R.NumLocksIRW > 0 || R.LockRW;
    default: return false;
  }
}

bool TMdbTableLockManager::IsLockCompatible(const TRecord& R, TMdbLockType LockType, const TMdbRecordID& RecordID) const {
  const TMdbTableLockInfo& T = FTableLockInfo;
  switch (LockType) {
    case ltIS: return R.NumLocksIS > 0 || T.LockXSessionID == -1;
    case ltS:
      if (R.ToSave && WrittenByAnother(R)) return false;
      return R.NumLocksS > 0 || T.LockRWSessionID == -1;
    case ltIRW:
      if (R.NumLocksIRW > 0) return true;
      // A save in progress: a transaction that joined now could become the writer under it.
      if (FNumSaveLocks > R.NumSaveLocks) return false;
      return T.LockIRWSessionID == -1 && T.LockRWSessionID == -1;
    case ltRW: {
      if (T.LockRWSessionID != -1) return false;
      if (T.LockIRWSessionID != -1 && T.LockIRWSessionID != R.SessionID) return false;
      if (T.NumLockS == 0) return true;
      if (R.NumLocksS == 0) return false;
      return std::none_of(FSessionLocks.begin(), FSessionLocks.end(),
                          [&](const auto& O) { return O.get() != &R && O->NumLocksS > 0; });
    }
    case ltU:
      return std::none_of(FSessionLocks.begin(), FSessionLocks.end(), [&](const auto& O) {
        return O.get() != &R && O->LockU && O->LockedRecordID == RecordID;
      });
    case ltX: return T.LockXSessionID == -1 && T.NumLockIS <= R.NumLocksIS;
  }
  return false;
}

bool TMdbTableLockManager::WrittenByAnother(const TRecord& R) const {
  if (FTransactionSessionID == nullptr) return false;
  const std::int32_t Writer = FTransactionSessionID->load(std::memory_order_acquire);
  return Writer != -1 && Writer != R.SessionID;
}

bool TMdbTableLockManager::IsWaitCompatible(const TRecord& R, const TRecord& W) {
  if (&R == &W) return true;
  switch (R.WaitLockType) {
    // A waiting X is waiting for the open cursors to close: a first cursor of another session would
    // keep it waiting. A session with a cursor open already is granted its next at once (IsLockHeld).
    case ltIS: return !W.LockX && W.WaitLockType != ltX;
    // Two reads never keep each other out: a waiting S waits for a writer, which keeps the later S out
    // too, or (a save) for a transaction to end, which a read may run beside.
    case ltS: return W.WaitLockType == ltIS || W.WaitLockType == ltU || W.WaitLockType == ltX || W.WaitLockType == ltS;
    case ltIRW:
    case ltRW: return W.WaitLockType == ltIS || W.WaitLockType == ltU || W.WaitLockType == ltX;
    case ltU: return (W.LockU && !(W.LockedRecordID == R.LockedRecordID)) || (!W.LockU && !W.LockX);
    case ltX: return false;
  }
  return false;
}

bool TMdbTableLockManager::HasWaitPrecedence(const TRecord& R, const TRecord& W) {
  if (R.WaitLockType == ltX && W.WaitLockType == ltIS) return true;
  if (R.WaitLockType == ltU || R.WaitLockType == ltIS) return false;
  return (R.NumLocksS > 0 && W.NumLocksS == 0) || R.NumLocksIRW > 0;
}

Byte TMdbTableLockManager::WaitLevel(const TRecord& R) const { return ProgressFromTicks(R.WaitTime, FMaxWaitLockTime); }

bool TMdbTableLockManager::HasPriorWaiter(const TRecord& R) const {
  // The waiting list is in the order the requests began to wait: each one that came before R and that
  // R would keep waiting is served first. Comparing how long each has waited, in the steps of the wait
  // level, let a request that came within the same step as an older one go ahead of it, and a stream
  // of such requests keep it waiting to the end of its wait.
  for (const TRecord* W : FWaitingSessionLocks) {
    if (W == &R) return false;
    if (!HasWaitPrecedence(R, *W) && !IsWaitCompatible(R, *W)) return true;
  }
  return false;
}

std::uint32_t TMdbTableLockManager::GetRetryDelay(Byte Level) const {
  if (Level < 128) return FMaxWaitLockTime / 256 + 1;
  if (Level > 192) return FMinDelay;
  return FNormalDelay;
}

// ---- grant and release -------------------------------------------------------------------------------

void TMdbTableLockManager::GrantLock(TRecord& R, TMdbLockType LockType) {
  TMdbTableLockInfo& T = FTableLockInfo;
  switch (LockType) {
    case ltIS: ++R.NumLocksIS; ++T.NumLockIS; break;
    case ltS:
      ++R.NumLocksS;
      ++T.NumLockS;
      if (R.ToSave) {
        ++R.NumSaveLocks;
        ++FNumSaveLocks;
      }
      break;
    case ltIRW: ++R.NumLocksIRW; T.LockIRWSessionID = R.SessionID; break;
    case ltRW: R.LockRW = true; T.LockRWSessionID = R.SessionID; break;
    case ltX: R.LockX = true; T.LockXSessionID = R.SessionID; break;
    case ltU:
      // One U lock per session: a repeated grant moves it and must not count it twice, or the
      // table's U count would never return to 0.
      if (!R.LockU) ++T.NumLockU;
      R.LockU = true;
      break;
  }
}

void TMdbTableLockManager::ReleaseLock(TRecord& R, TMdbLockType LockType, bool All) {
  TMdbTableLockInfo& T = FTableLockInfo;
  auto DropCount = [All](std::uint32_t& Own, std::uint32_t& Table) {
    if (All) {
      Table = Own < Table ? Table - Own : 0;
      Own = 0;
    } else {
      if (Own > 0) --Own;
      if (Table > 0) --Table;
    }
  };
  switch (LockType) {
    case ltIS: DropCount(R.NumLocksIS, T.NumLockIS); break;
    case ltS: {
      DropCount(R.NumLocksS, T.NumLockS);
      // The saves' locks are among the session's S: they go with the last of them.
      if (R.NumLocksS < R.NumSaveLocks) {
        FNumSaveLocks -= R.NumSaveLocks - R.NumLocksS;
        R.NumSaveLocks = R.NumLocksS;
      }
      // A revoked lease ends with a release of the type it stood for: the count holds it.
      std::uint64_t Revoked = Lease(R.SessionID, ltS, kLeaseRevoked);
      FLease.compare_exchange_strong(Revoked, 0, std::memory_order_relaxed);
      break;
    }
    case ltIRW:
      if (All)
        R.NumLocksIRW = 0;
      else if (R.NumLocksIRW > 0)
        --R.NumLocksIRW;
      if (R.NumLocksIRW == 0 && T.LockIRWSessionID == R.SessionID) T.LockIRWSessionID = -1;
      break;
    case ltRW: {
      R.LockRW = false;
      if (T.LockRWSessionID == R.SessionID) T.LockRWSessionID = -1;
      // A revoked lease ends with the RW it stood for.
      std::uint64_t Revoked = Lease(R.SessionID, ltRW, kLeaseRevoked);
      FLease.compare_exchange_strong(Revoked, 0, std::memory_order_relaxed);
      break;
    }
    case ltX:
      R.LockX = false;
      if (T.LockXSessionID == R.SessionID) T.LockXSessionID = -1;
      break;
    case ltU:
      R.LockU = false;
      if (T.NumLockU > 0) --T.NumLockU;
      break;
  }
}

void TMdbTableLockManager::RemoveWaiting(TRecord* R, bool Granted) {
  R->IsWaiting = false;
  std::erase(FWaitingSessionLocks, R);
  if (R->Turns != nullptr) {
    R->Turns->WaitEnds(Granted);
    R->Turns = nullptr;
  }
}

void TMdbTableLockManager::FreeRecord(TRecord* R) {
  FNumSaveLocks -= std::min(FNumSaveLocks, R->NumSaveLocks);
  if (R->IsWaiting) RemoveWaiting(R, false);
  std::erase_if(FSessionLocks, [R](const auto& P) { return P.get() == R; });
}

void TMdbTableLockManager::RevokeLease() {
  FThreadSync.AssertHeld("TMdbTableLockManager::RevokeLease");
  std::uint64_t V = FLease.load(std::memory_order_acquire);
  while (V != 0) {
    const std::uint64_t State = V & 0xFF;
    if (State == kLeaseRevoked) return;
    const std::uint64_t To = State == kLeaseIdle ? 0 : (V & ~std::uint64_t(0xFF)) | kLeaseRevoked;
    if (!FLease.compare_exchange_weak(V, To, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
    if (State == kLeaseIdle) {
      // Given back now as the holder's release would have given it back.
      TRecord* R = FindRecord(static_cast<std::int32_t>(V >> 32));
      const auto Type = static_cast<TMdbLockType>((V >> 8) & 0xFF);
      if (R != nullptr && (Type == ltRW ? R->LockRW : R->NumLocksS > 0)) {
        ReleaseLock(*R, Type, false);
        if (!HoldsAnything(*R) && !R->IsWaiting) FreeRecord(R);
      }
    }
    return;
  }
}

bool TMdbTableLockManager::TryLock(std::int32_t SessionID, TMdbLockType LockType, TRecord*& R, const TMdbRecordID& RecordID,
                                   bool ToSave, TMdbLockTurns* Turns) {
  TMdbLockGuard G(FThreadSync, true);
  RevokeLease();
  if (R == nullptr) R = FindRecord(SessionID);
  // A request granted at its first attempt never waited: its start is stamped only when it must wait,
  // which keeps the clock off the common path.
  bool Fresh = false;
  if (R == nullptr) {
    auto New = std::make_unique<TRecord>();
    New->SessionID = SessionID;
    New->IsWaiting = true;
    New->WaitLockType = LockType;
    New->ToSave = ToSave;
    if (LockType == ltU) New->LockedRecordID = RecordID;
    R = New.get();
    FSessionLocks.push_back(std::move(New));
    FWaitingSessionLocks.push_back(R);
    Fresh = true;
  } else if (!R->IsWaiting) {
    R->IsWaiting = true;
    R->WaitLockType = LockType;
    R->ToSave = ToSave;
    if (LockType == ltU) R->LockedRecordID = RecordID;
    FWaitingSessionLocks.push_back(R);
    Fresh = true;
  }
  bool Granted = IsLockHeld(*R, LockType);
  if (!Granted) {
    Granted = IsLockCompatible(*R, LockType, RecordID);
    if (Granted && FWaitingSessionLocks.size() > 1) Granted = !HasPriorWaiter(*R);
    if (Granted && FFileServer && LockTableInFileServer) Granted = LockTableInFileServer(*R);
  }
  if (Granted) {
    RemoveWaiting(R);
    GrantLock(*R, LockType);
  } else if (Fresh) {
    R->WaitTime = CurrentTickCount();
    // Busy from here, under the table's lock: a transaction that ends now finds it among its waiters
    // and busy (FinishTransaction).
    if (Turns != nullptr) {
      R->Turns = Turns;
      Turns->WaitBegins();
    }
  }
  return Granted;
}

// ---- operations --------------------------------------------------------------------------------------

const void* TMdbTableLockManager::Domain() const { return LTableData->DatabaseData(); }

void TMdbTableLockManager::GiveUpWait(std::int32_t SessionID) noexcept {
  try {
    TMdbLockGuard G(FThreadSync, true);
    TRecord* R = FindRecord(SessionID);
    if (R == nullptr) return;
    // Refused, the session takes nothing for its transaction here: nobody yields to it for this wait.
    RemoveWaiting(R, false);
    if (HoldsAnything(*R)) {
      if (FFileServer && ClearWaitLevelInFileServer) ClearWaitLevelInFileServer(*R);
    } else {
      FreeRecord(R);
    }
  } catch (...) {
  }
}

bool TMdbTableLockManager::Lock(std::int32_t SessionID, TMdbLockType LockType, const TMdbRecordID* PRecordID,
                                bool bInTransaction, bool ToSave, TMdbLockTurns* Turns) {
  // The wait is this call's, counted from its first refused attempt (the clock is not read for a lock
  // granted at once), and bounded as it begins: by the lock wait, or less (TMdbLockWait). A session
  // that ended a transaction while others waited for its tables lets them go first, within the same
  // wait (TMdbLockTurns), before it takes back a table it keeps as a lease too.
  std::optional<TMdbLockWait> Wait;
  if (Turns != nullptr && Turns->Yields()) {
    MdbThreadHolds::WaitingForTable();
    Wait.emplace(FMaxWaitLockTime);
    Turns->AwaitTurn(*Wait);
  }
  // A save's S is judged afresh (TryLock gives an idle lease back first): a lease skips the check of
  // the transaction writer.
  if (Leased(LockType) && !bInTransaction && !ToSave) {
    std::uint64_t Idle = Lease(SessionID, LockType, kLeaseIdle);
    if (FLease.compare_exchange_strong(Idle, Lease(SessionID, LockType, kLeaseInUse), std::memory_order_acquire,
                                       std::memory_order_relaxed))
      return true;
  }
  const bool Kept = bInTransaction && KeptForTransaction(LockType);
  if (Kept) {
    TMdbLockGuard G(FThreadSyncTransactions, false);
    const TMdbTransactionLockInfo* T = FindTransaction(SessionID);
    if (T != nullptr && TransactionFlag(*T, LockType)) return true;
  }
  const TMdbRecordID RecordID = PRecordID ? *PRecordID : TMdbRecordID{};
  bool Granted = false;
  bool ShortSleep = false;
  bool Waited = false;
  // Listed while it waits: a wait that would close a circle of waits is refused at once. A brief wait
  // is no link of a circle: it soon gives up, and its thread gives back what it holds (a save of
  // several tables), so a wait for that thread's session ends without a refusal.
  std::optional<TMdbLockCycles::TWaiting> Listed;
  try {
    for (;;) {
      TRecord* R = nullptr;
      if (TryLock(SessionID, LockType, R, RecordID, ToSave, Turns)) {
        Granted = true;
        break;
      }
      if (!Waited) {
        Waited = true;
        // Whoever holds the table may wait for a lock of a later rank: a wait is made under none. (A
        // table's own end takes its X under the database lock: nobody else reaches it, so it never
        // waits.)
        MdbThreadHolds::WaitingForTable();
        if (!Wait) Wait.emplace(FMaxWaitLockTime);
        if (!TMdbBriefLockWaits::Active()) Listed.emplace(*this, Domain(), SessionID);
      }
      Byte Level = 0;
      {
        TMdbLockGuard G(FThreadSync, true);
        Level = WaitLevel(*R);
      }
      if (Wait->Over() || (Listed && TMdbLockCycles::Closes(Domain(), SessionID))) break;
      SleepMs(ShortSleep ? 1 : GetRetryDelay(Level));
      ShortSleep = !ShortSleep;
    }
  } catch (...) {
    // Left in the queue, the request would keep every later one waiting behind it.
    if (Waited) GiveUpWait(SessionID);
    throw;
  }
  if (!Granted) {
    GiveUpWait(SessionID);
    return false;
  }
  if (Kept) {
    TMdbTransactionLockInfo Flags;
    SetTransactionFlag(Flags, LockType);
    SetTransactionFlags(SessionID, Flags);
  }
  return true;
}

bool TMdbTableLockManager::WaitForRecordLocks(std::int32_t SessionID, const TRecordTest& Affected, TMdbRecordID& Held) {
  MdbThreadHolds::WaitingForTable();
  // Counted from the first look that finds a record held, as a lock request's wait.
  std::optional<TMdbLockWait> Wait;
  struct TWaiting {
    std::atomic<std::uint32_t>* Count = nullptr;
    ~TWaiting() {
      if (Count != nullptr) Count->fetch_sub(1, std::memory_order_relaxed);
    }
  } Waiting;
  for (;;) {
    {
      TMdbLockGuard G(FThreadSync, true);
      const auto Holder = std::find_if(FSessionLocks.begin(), FSessionLocks.end(), [&](const auto& O) {
        return O->SessionID != SessionID && O->LockU && Affected(O->LockedRecordID);
      });
      if (Holder == FSessionLocks.end()) return true;
      Held = (*Holder)->LockedRecordID;
    }
    if (!Wait) {
      Wait.emplace(FMaxWaitLockTime);
      FRecordWaiters.fetch_add(1, std::memory_order_relaxed);
      Waiting.Count = &FRecordWaiters;
    }
    if (Wait->Over()) return false;
    SleepMs(FNormalDelay);
  }
}

void TMdbTableLockManager::SetTransactionFlags(std::int32_t SessionID, const TMdbTransactionLockInfo& Flags) {
  TMdbLockGuard G(FThreadSyncTransactions, true);
  TMdbTransactionLockInfo* T = FindTransaction(SessionID);
  if (T == nullptr) {
    auto New = std::make_unique<TMdbTransactionLockInfo>();
    New->SessionID = SessionID;
    T = New.get();
    FTransactionLocks.push_back(std::move(New));
  }
  T->IS = T->IS || Flags.IS;
  T->S = T->S || Flags.S;
  T->IRW = T->IRW || Flags.IRW;
  T->RW = T->RW || Flags.RW;
}

void TMdbTableLockManager::InternalUnlock(TRecord* R, bool All, TMdbLockType LockType, const TMdbTransactionLockInfo* Trans,
                                          TMdbTransactionLockInfo* TransFlagsToSet) {
  FThreadSync.AssertHeld("TMdbTableLockManager::InternalUnlock");
  if (!All && Trans != nullptr && TransFlagsToSet != nullptr) {
    if (LockType == ltX) {
      // The session keeps the table for its transaction: while X is still held these attempts are
      // granted, so the transaction goes on with the weaker locks after X is gone.
      const TMdbRecordID None{};
      if (!Trans->IS && TryLock(R->SessionID, ltIS, R, None)) TransFlagsToSet->IS = true;
      const bool Writer = FTransactionSessionID != nullptr && *FTransactionSessionID == R->SessionID;
      if (Writer && !Trans->IRW) {
        if (TryLock(R->SessionID, ltIRW, R, None)) TransFlagsToSet->IRW = true;
      } else if (!Trans->S) {
        if (TryLock(R->SessionID, ltS, R, None)) TransFlagsToSet->S = true;
      }
      if (R->IsWaiting) RemoveWaiting(R);
    } else if (LockType == ltIS && R->NumLocksIS == 1) {
      // The last cursor of the session closed inside its transaction: the table stays open for the
      // transaction until it ends.
      TransFlagsToSet->IS = true;
      return;
    }
  }
  auto ReleaseIfHeld = [&](TMdbLockType T) {
    bool Held = false;
    switch (T) {
      case ltIS: Held = R->NumLocksIS > 0; break;
      case ltS: Held = R->NumLocksS > 0; break;
      case ltIRW: Held = R->NumLocksIRW > 0; break;
      case ltRW: Held = R->LockRW; break;
      case ltU: Held = R->LockU; break;
      case ltX: Held = R->LockX; break;
    }
    // Releasing a type the session does not hold would clear another session's table lock state.
    if (!Held) return;
    if (FFileServer && UnlockTableInFileServer && T != ltIS) UnlockTableInFileServer(*R);
    ReleaseLock(*R, T, All);
  };
  if (All) {
    for (TMdbLockType T : {ltIS, ltS, ltIRW, ltRW, ltU, ltX}) ReleaseIfHeld(T);
  } else {
    ReleaseIfHeld(LockType);
  }
}

void TMdbTableLockManager::UnlockTable(std::int32_t SessionID, TMdbLockType LockType) {
  if (Leased(LockType)) {
    std::uint64_t InUse = Lease(SessionID, LockType, kLeaseInUse);
    if (FLease.compare_exchange_strong(InUse, Lease(SessionID, LockType, kLeaseIdle), std::memory_order_release,
                                       std::memory_order_relaxed))
      return;
  }
  try {
    std::unique_ptr<TMdbTransactionLockInfo> Trans;
    {
      TMdbLockGuard G(FThreadSyncTransactions, false);
      if (const TMdbTransactionLockInfo* T = FindTransaction(SessionID)) Trans = std::make_unique<TMdbTransactionLockInfo>(*T);
    }
    TMdbTransactionLockInfo NewFlags;
    {
      TMdbLockGuard G(FThreadSync, true);
      RevokeLease();
      TRecord* R = FindRecord(SessionID);
      if (R == nullptr) return;
      // The release that would give the lock up (RW, or the session's last S) while nobody waits: the
      // session keeps it as an idle lease until another request comes.
      const bool Last = LockType == ltRW ? R->LockRW : LockType == ltS && R->NumLocksS == 1;
      if (Last && Trans == nullptr && !FFileServer && FWaitingSessionLocks.empty() &&
          FLease.load(std::memory_order_relaxed) == 0) {
        FLease.store(Lease(SessionID, LockType, kLeaseIdle), std::memory_order_release);
        return;
      }
      InternalUnlock(R, false, LockType, Trans.get(), &NewFlags);
      if (!HoldsAnything(*R) && !R->IsWaiting) FreeRecord(R);
    }
    if (Trans && (NewFlags.IS || NewFlags.S || NewFlags.IRW || NewFlags.RW)) SetTransactionFlags(SessionID, NewFlags);
  } catch (...) {
  }
}

void TMdbTableLockManager::UnlockTableToSave(std::int32_t SessionID) {
  {
    TMdbLockGuard G(FThreadSync, true);
    TRecord* R = FindRecord(SessionID);
    if (R != nullptr && R->NumSaveLocks > 0) {
      --R->NumSaveLocks;
      --FNumSaveLocks;
    }
  }
  UnlockTable(SessionID, ltS);
}

bool TMdbTableLockManager::UnlockSessionAll(std::int32_t SessionID) {
  try {
    TMdbLockGuard G(FThreadSync, true);
    RevokeLease();
    if (TRecord* R = FindRecord(SessionID)) {
      InternalUnlock(R, true, ltIS, nullptr, nullptr);
      FreeRecord(R);
    }
  } catch (...) {
  }
  return false;
}

bool TMdbTableLockManager::TryToLockRWForCommit(std::int32_t SessionID) {
  bool HasIRW = false;
  {
    TMdbLockGuard G(FThreadSyncTransactions, false);
    const TMdbTransactionLockInfo* T = FindTransaction(SessionID);
    if (T == nullptr) return LTableData->FExclusive;
    HasIRW = T->IRW;
  }
  if (!HasIRW) return LTableData->FExclusive;
  bool Granted = false;
  try {
    TRecord* R = nullptr;
    Granted = TryLock(SessionID, ltRW, R, TMdbRecordID{});
  } catch (...) {
    Granted = false;
  }
  if (Granted) {
    TMdbTransactionLockInfo Flags;
    Flags.RW = true;
    SetTransactionFlags(SessionID, Flags);
  }
  return Granted;
}

void TMdbTableLockManager::FinishTransaction(std::int32_t SessionID, TMdbLockTurns* Turns) {
  try {
    {
      TMdbLockGuard G(FThreadSync, true);
      RevokeLease();
      if (TRecord* R = FindRecord(SessionID)) RemoveWaiting(R);
      // The sessions waiting for the table as the transaction ends are served before the session's
      // next request (TMdbLockTurns). Another session of this thread is this one's lock owner.
      if (Turns != nullptr) {
        try {
          for (const TRecord* W : FWaitingSessionLocks)
            if (W->Turns != nullptr && W->SessionID != SessionID) Turns->YieldTo(*W->Turns);
        } catch (const std::bad_alloc&) {
          // Without room to note it the turn is given up, never the end of the transaction.
        }
      }
    }
    std::unique_ptr<TMdbTransactionLockInfo> Trans;
    {
      TMdbLockGuard G(FThreadSyncTransactions, true);
      auto It = std::find_if(FTransactionLocks.begin(), FTransactionLocks.end(),
                             [SessionID](const auto& T) { return T->SessionID == SessionID; });
      if (It != FTransactionLocks.end()) {
        Trans = std::move(*It);
        FTransactionLocks.erase(It);
      }
    }
    if (!Trans) return;
    TMdbLockGuard G(FThreadSync, true);
    RevokeLease();
    TRecord* R = FindRecord(SessionID);
    if (R == nullptr) return;
    if (Trans->RW) InternalUnlock(R, false, ltRW, nullptr, nullptr);
    if (Trans->IRW) InternalUnlock(R, false, ltIRW, nullptr, nullptr);
    if (Trans->S) InternalUnlock(R, false, ltS, nullptr, nullptr);
    if (Trans->IS) InternalUnlock(R, false, ltIS, nullptr, nullptr);
    if (!HoldsAnything(*R)) FreeRecord(R);
  } catch (...) {
  }
}

// ---- snapshots ---------------------------------------------------------------------------------------

TMdbTableLockInfo TMdbTableLockManager::TableLockInfo() const {
  auto& Sync = const_cast<TMdbReadWriteThreadSyncBySingleCriticalSection&>(FThreadSync);
  TMdbLockGuard G(Sync, false);
  // As a release would have left it.
  const_cast<TMdbTableLockManager*>(this)->RevokeLease();
  return FTableLockInfo;
}

std::size_t TMdbTableLockManager::SessionLockCount() const {
  auto& Sync = const_cast<TMdbReadWriteThreadSyncBySingleCriticalSection&>(FThreadSync);
  TMdbLockGuard G(Sync, false);
  // As a release would have left it.
  const_cast<TMdbTableLockManager*>(this)->RevokeLease();
  return FSessionLocks.size();
}

std::size_t TMdbTableLockManager::WaitingCount() const {
  auto& Sync = const_cast<TMdbReadWriteThreadSyncBySingleCriticalSection&>(FThreadSync);
  TMdbLockGuard G(Sync, false);
  // As a release would have left it.
  const_cast<TMdbTableLockManager*>(this)->RevokeLease();
  return FWaitingSessionLocks.size();
}

bool TMdbTableLockManager::HasTransactionLocks(std::int32_t SessionID) const {
  auto& Sync = const_cast<TMdbReadWriteThreadSyncBySingleCriticalSection&>(FThreadSyncTransactions);
  TMdbLockGuard G(Sync, false);
  return FindTransaction(SessionID) != nullptr;
}

bool TMdbTableLockManager::OtherTransactionLocks(std::int32_t SessionID) const {
  auto& Sync = const_cast<TMdbReadWriteThreadSyncBySingleCriticalSection&>(FThreadSyncTransactions);
  TMdbLockGuard G(Sync, false);
  return std::any_of(FTransactionLocks.begin(), FTransactionLocks.end(),
                     [&](const auto& T) { return T && T->SessionID != SessionID; });
}
