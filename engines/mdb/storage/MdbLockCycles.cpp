#include "engines/mdb/storage/MdbLockCycles.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "engines/mdb/storage/MdbTableLockManager.h"

namespace {

struct TWaiter {
  TMdbTableLockManager* Manager;
  std::int32_t SessionID;
  std::uint64_t Since;  // the order the waits began in
};
using TKey = std::pair<const void*, std::int32_t>;
struct TWaiters {
  std::mutex Lock;
  std::map<TKey, TWaiter> Sessions;  // guarded by Lock
  std::uint64_t Next = 0;            // guarded by Lock
};
// Made once and never freed: sessions end in any order, static destructors among them.
TWaiters& Waiters() {
  static TWaiters* const W = new TWaiters;
  return *W;
}

// A walk of the waits from one session, under the list's lock: whether they lead back to it through
// sessions whose waits all began before its own (a circle in which its wait began last). Only those
// are walked, so each is walked once.
class TCircleSearch {
 public:
  TCircleSearch(TWaiters& W, const void* Domain, std::int32_t From) : FW(W), FDomain(Domain), FFrom(From) {}

  bool FromClosesOne() {
    const auto It = FW.Sessions.find({FDomain, FFrom});
    if (It == FW.Sessions.end()) return false;
    FSince = It->second.Since;
    return Walk(It->second);
  }

 private:
  bool Walk(const TWaiter& Waiter) {
    std::vector<std::int32_t> Next;
    Waiter.Manager->WaitsFor(Waiter.SessionID, Next);
    for (std::int32_t N : Next) {
      if (N == FFrom) return true;
      if (std::find(FVisited.begin(), FVisited.end(), N) != FVisited.end()) continue;
      FVisited.push_back(N);
      const auto It = FW.Sessions.find({FDomain, N});
      if (It != FW.Sessions.end() && It->second.Since < FSince && Walk(It->second)) return true;
    }
    return false;
  }

  TWaiters& FW;
  const void* FDomain;
  std::int32_t FFrom;
  std::uint64_t FSince = 0;
  std::vector<std::int32_t> FVisited;
};

}  // namespace

TMdbLockCycles::TWaiting::TWaiting(TMdbTableLockManager& Manager, const void* Domain, std::int32_t SessionID)
    : FDomain(Domain), FSessionID(SessionID) {
  TWaiters& W = Waiters();
  const std::lock_guard G(W.Lock);
  try {
    W.Sessions[{FDomain, FSessionID}] = {&Manager, FSessionID, ++W.Next};
    FListed = true;
  } catch (...) {
    // Unlisted for want of room, the wait is no link of a circle: it ends within its bound.
  }
}

TMdbLockCycles::TWaiting::~TWaiting() {
  if (!FListed) return;
  TWaiters& W = Waiters();
  const std::lock_guard G(W.Lock);
  W.Sessions.erase({FDomain, FSessionID});
}

bool TMdbLockCycles::Closes(const void* Domain, std::int32_t SessionID) {
  TWaiters& W = Waiters();
  const std::lock_guard G(W.Lock);
  // Alone in the list, a session waits for nobody who waits.
  if (W.Sessions.size() < 2) return false;
  try {
    return TCircleSearch(W, Domain, SessionID).FromClosesOne();
  } catch (...) {
    // Without room for the walk, the wait goes on within its bound.
    return false;
  }
}

void TMdbTableLockManager::WaitsFor(std::int32_t SessionID, std::vector<std::int32_t>& Sessions) {
  TMdbLockGuard G(FThreadSync, true);
  // An idle lease keeps nobody waiting: the next attempt gives it back.
  RevokeLease();
  const TRecord* R = FindRecord(SessionID);
  if (R == nullptr || !R->IsWaiting || IsLockHeld(*R, R->WaitLockType)) return;
  const TMdbLockType L = R->WaitLockType;
  const std::int32_t Writer = FTransactionSessionID != nullptr ? FTransactionSessionID->load(std::memory_order_acquire) : -1;
  for (const auto& O : FSessionLocks) {
    if (O.get() == R) continue;
    bool Keeps = false;
    switch (L) {
      case ltIS: Keeps = O->LockX; break;
      case ltS:
        Keeps = (R->NumLocksS == 0 && O->LockRW) || (R->ToSave && O->SessionID == Writer);
        break;
      case ltIRW: Keeps = R->NumLocksIRW == 0 && (O->NumLocksIRW > 0 || O->LockRW || O->NumSaveLocks > 0); break;
      case ltRW: Keeps = O->LockRW || O->NumLocksIRW > 0 || O->NumLocksS > 0; break;
      case ltU: Keeps = O->LockU && O->LockedRecordID == R->LockedRecordID; break;
      case ltX: Keeps = O->LockX || O->NumLocksIS > 0; break;
    }
    if (Keeps) Sessions.push_back(O->SessionID);
  }
  // The earlier waiters it stands behind (HasPriorWaiter).
  for (const TRecord* W : FWaitingSessionLocks) {
    if (W == R) break;
    if (!HasWaitPrecedence(*R, *W) && !IsWaitCompatible(*R, *W)) Sessions.push_back(W->SessionID);
  }
}
