#include "engines/mdb/runtime/MdbCriticalSection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbUtils.h"

namespace {

constexpr bool kHoldChecks = VELLUM_MDB_HOLD_CHECKS != 0;

std::atomic<std::uint32_t> LockMaxWait{kMdbLockMaxWait};

// What the calling thread holds of each lock it holds at all: a read hold taken while the thread is
// the writer nests in its write hold and counts there. One list for every kind of lock (see
// MdbThreadHolds in the header): a few entries in place, a block on the heap only while the thread
// holds more. It is plain data on purpose: a thread-local with a destructor ends before the thread
// is done (for the main thread, before the atexit handlers and the static destructors, which may
// still free sessions and databases and take their locks); this one stays valid to the thread's very
// end, and owns no memory once the thread holds nothing.
struct THeld {
  const void* Lock;
  std::int32_t Reads;
  std::int32_t Writes;
  TMdbLockRank Rank;
#if VELLUM_MDB_HOLD_CHECKS
  TMdbLockSite Where;  // of the first of these holds
  const char* Name;    // the lock's own name (a reader/writer lock's owner description), or nil
#endif
};

constexpr std::size_t kRanks = static_cast<std::size_t>(TMdbLockRank::LockManager) + 1;

#if VELLUM_MDB_HOLD_CHECKS
// What a thread waits for now: Lock nil when nothing.
struct TWaitFor {
  const void* Lock;
  const char* Name;
  TMdbLockRank Rank;
  bool Write;
  TMdbLockSite Where;
  std::chrono::steady_clock::time_point Since;
};
#endif

struct THeldList {
  static constexpr std::size_t kInPlace = 16;
  THeld InPlace[kInPlace];
  THeld* Heap;           // the entries when more than kInPlace are held at once
  std::size_t Capacity;  // of Heap
  std::size_t Count;
  std::size_t Ranked[kRanks];  // entries of each rank
#if VELLUM_MDB_HOLD_CHECKS
  // Set while the thread changes its list or its wait, or while a report reads them: other threads
  // read both (Report), so neither changes under them.
  std::atomic<bool> Busy;
  // In the list of threads (TThreads) from the thread's first hold until its thread-locals end.
  bool Listed;
  bool Ended;
  std::int32_t ThreadID;
  THeldList* Prev;
  THeldList* Next;
  TWaitFor Wait;
#endif
  THeld* Items() { return Heap != nullptr ? Heap : InPlace; }
};
static_assert(std::is_trivially_destructible_v<THeldList>);

thread_local THeldList HeldByThisThread{};
thread_local bool FailGrowth = false;

// Keeps the list of a thread that changes it, or that a report reads, to that one.
class TListBusy {
 public:
  explicit TListBusy([[maybe_unused]] THeldList& L) {
#if VELLUM_MDB_HOLD_CHECKS
    FList = &L;
    while (L.Busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
#endif
  }
  ~TListBusy() {
#if VELLUM_MDB_HOLD_CHECKS
    FList->Busy.store(false, std::memory_order_release);
#endif
  }
  TListBusy(const TListBusy&) = delete;
  TListBusy& operator=(const TListBusy&) = delete;

 private:
#if VELLUM_MDB_HOLD_CHECKS
  THeldList* FList;
#endif
};

#if VELLUM_MDB_HOLD_CHECKS
// Every thread's list, for the report. Made once and never freed: threads (and static destructors)
// end in any order.
struct TThreads {
  std::mutex Lock;
  THeldList* First = nullptr;  // guarded by Lock
};
TThreads& Threads() {
  static TThreads* const T = new TThreads;
  return *T;
}

// Takes the thread's list out of TThreads as its thread-locals end; the list itself stays usable.
struct TLeaveThreads {
  ~TLeaveThreads() {
    THeldList& L = HeldByThisThread;
    std::lock_guard G(Threads().Lock);
    if (L.Listed) {
      (L.Prev != nullptr ? L.Prev->Next : Threads().First) = L.Next;
      if (L.Next != nullptr) L.Next->Prev = L.Prev;
      L.Listed = false;
    }
    L.Ended = true;
  }
  bool Armed = false;
};
thread_local TLeaveThreads LeaveThreads;

void JoinThreads(THeldList& L) {
  if (L.Listed || L.Ended) return;
  LeaveThreads.Armed = true;  // made now, so that it ends with the thread
  L.ThreadID = CurrentThreadID();
  std::lock_guard G(Threads().Lock);
  L.Prev = nullptr;
  L.Next = Threads().First;
  if (L.Next != nullptr) L.Next->Prev = &L;
  Threads().First = &L;
  L.Listed = true;
}

// When and where long waits are reported. Made once and never freed, as TThreads.
struct TStallReportSettings {
  std::mutex Lock;
  std::atomic<std::uint32_t> AfterMs{5000};
  std::function<void(const std::string&)> Sink;  // guarded by Lock; empty: standard error
};
TStallReportSettings& StallReport() {
  static TStallReportSettings* const S = new TStallReportSettings;
  return *S;
}
#endif

std::size_t RankIndex(TMdbLockRank Rank) { return static_cast<std::size_t>(Rank); }

THeld* FindHeld(const void* Lock) {
  THeldList& L = HeldByThisThread;
  THeld* Items = L.Items();
  // The newest first: holds are mostly given back in the reverse order of their taking.
  for (std::size_t i = L.Count; i-- > 0;)
    if (Items[i].Lock == Lock) return &Items[i];
  return nullptr;
}

void CheckOrder(TMdbLockRank Rank) {
  if (Rank == TMdbLockRank::None) return;
  const THeldList& L = HeldByThisThread;
  for (std::size_t r = kRanks; r-- > RankIndex(Rank) + 1;)
    if (L.Ranked[r] > 0) throw EMdbException(12360, SMdbLockAgainstOrder, {Int64(RankIndex(Rank)), Int64(r)});
}

// Room for one more entry (std::bad_alloc when there is none to be had).
void MakeRoom() {
  THeldList& L = HeldByThisThread;
  const std::size_t Room = L.Heap != nullptr ? L.Capacity : THeldList::kInPlace;
  if (L.Count < Room) return;
  const std::size_t Capacity = Room * 2;
  auto* Grown = FailGrowth ? nullptr : static_cast<THeld*>(std::malloc(Capacity * sizeof(THeld)));
  if (Grown == nullptr) throw std::bad_alloc();
  std::memcpy(Grown, L.Items(), L.Count * sizeof(THeld));
  TListBusy B(L);
  std::free(L.Heap);
  L.Heap = Grown;
  L.Capacity = Capacity;
}

void RemoveHeld(THeld* H) noexcept {
  THeldList& L = HeldByThisThread;
  THeld* Freed = nullptr;
  {
    TListBusy B(L);
    --L.Ranked[RankIndex(H->Rank)];
    *H = L.Items()[--L.Count];
    if (L.Count == 0 && L.Heap != nullptr) {
      Freed = L.Heap;
      L.Heap = nullptr;
      L.Capacity = 0;
    }
  }
  std::free(Freed);
}

void NoteTaken(const void* Lock, bool AsWriter, TMdbLockRank Rank, [[maybe_unused]] TMdbLockSite Where,
               [[maybe_unused]] const char* Name = nullptr) {
  THeldList& L = HeldByThisThread;
  THeld* H = FindHeld(Lock);
  if (H == nullptr) {
    MakeRoom();
#if VELLUM_MDB_HOLD_CHECKS
    JoinThreads(L);
#endif
  }
  TListBusy B(L);
  if (H == nullptr) {
    ++L.Ranked[RankIndex(Rank)];
    H = &L.Items()[L.Count++];
    *H = THeld{};
    H->Lock = Lock;
    H->Rank = Rank;
#if VELLUM_MDB_HOLD_CHECKS
    H->Where = Where;
    H->Name = Name;
#endif
  }
  ++(AsWriter ? H->Writes : H->Reads);
}

void NoteReleased(const void* Lock) noexcept {
  THeld* H = FindHeld(Lock);
  if (H == nullptr) return;
  {
    TListBusy B(HeldByThisThread);
    if (H->Writes > 0) --H->Writes;
    else if (H->Reads > 0) --H->Reads;
  }
  if (H->Reads == 0 && H->Writes == 0) RemoveHeld(H);
}

#if VELLUM_MDB_HOLD_CHECKS
const char* RankName(TMdbLockRank Rank) {
  switch (Rank) {
    case TMdbLockRank::TableHold: return "table hold";
    case TMdbLockRank::Session: return "session lock";
    case TMdbLockRank::Registry: return "database registry";
    case TMdbLockRank::Database: return "database lock";
    case TMdbLockRank::LockManager: return "lock manager";
    case TMdbLockRank::None: break;
  }
  return "lock";
}

std::string Describe(const void* Lock, TMdbLockRank Rank, const std::string& Name) {
  char Address[32];
  std::snprintf(Address, sizeof Address, "%p", Lock);
  return std::string(RankName(Rank)) + (Name.empty() ? "" : " '" + Name + "'") + " " + Address;
}

std::string Place(const TMdbLockSite& Where) {
  if (Where.line() == 0) return "an unknown place";
  return std::string(Where.file_name()) + ":" + std::to_string(Where.line()) + " (" + Where.function_name() + ")";
}

// The thread's wait, recorded for the report while it lasts; the report itself once the wait has
// lasted long, or when it is refused.
class TWaiting {
 public:
  TWaiting(const void* Lock, TMdbLockRank Rank, bool Write, TMdbLockSite Where, const char* Name) {
    THeldList& L = HeldByThisThread;
    JoinThreads(L);
    TListBusy B(L);
    L.Wait = TWaitFor{Lock, Name, Rank, Write, Where, std::chrono::steady_clock::now()};
  }
  ~TWaiting() {
    THeldList& L = HeldByThisThread;
    TListBusy B(L);
    L.Wait.Lock = nullptr;
  }
  TWaiting(const TWaiting&) = delete;
  TWaiting& operator=(const TWaiting&) = delete;
  // Reports the wait once it has lasted the report's time (Elapsed ms); Refused: at any length, as
  // the wait is refused.
  void ReportIfLong(std::uint32_t Elapsed, bool Refused = false) {
    if (FReported || (!Refused && Elapsed < StallReport().AfterMs.load(std::memory_order_relaxed))) return;
    FReported = true;
    const TWaitFor& W = HeldByThisThread.Wait;
    std::string Text = "Mdb lock wait " + std::string(Refused ? "refused after " : "past ") + std::to_string(Elapsed) +
                       " ms: thread " + std::to_string(CurrentThreadID()) + " waits for the " +
                       (W.Write ? "write" : "read") + " hold of " + Describe(W.Lock, W.Rank, W.Name ? W.Name : "") +
                       ", asked at " + Place(W.Where) + "\n" + MdbThreadHolds::Report();
    std::function<void(const std::string&)> Sink;
    {
      std::lock_guard G(StallReport().Lock);
      Sink = StallReport().Sink;
    }
    if (Sink) {
      Sink(Text);
    } else {
      std::fputs(Text.c_str(), stderr);
      std::fflush(stderr);
    }
  }

 private:
  bool FReported = false;
};
#endif

}  // namespace

void SetMdbLockMaxWait(std::uint32_t Ms) { LockMaxWait.store(Ms, std::memory_order_relaxed); }
std::uint32_t MdbLockMaxWait() { return LockMaxWait.load(std::memory_order_relaxed); }

// ---- the thread's holds ------------------------------------------------------------------------------

void MdbThreadHolds::Taking(const void* Lock, TMdbLockRank Rank) {
  // Table holds are listed in every build: their order is judged by the list.
  if (!(kHoldChecks || Rank == TMdbLockRank::TableHold)) return;
#if VELLUM_MDB_HOLD_CHECKS
  JoinThreads(HeldByThisThread);
  if (Rank != TMdbLockRank::None && FindHeld(Lock) == nullptr) CheckOrder(Rank);
#else
  (void)Lock;
#endif
  // Room for an entry the thread may have already: an idle slot at most.
  MakeRoom();
}

void MdbThreadHolds::WaitingForTable() {
  if constexpr (kHoldChecks) CheckOrder(TMdbLockRank::TableHold);
}

void MdbThreadHolds::Taken(const void* Lock, TMdbLockRank Rank, bool Write, TMdbLockSite Where) {
  if (kHoldChecks || Rank == TMdbLockRank::TableHold) NoteTaken(Lock, Write, Rank, Where);
}

void MdbThreadHolds::Released(const void* Lock, TMdbLockRank Rank) noexcept {
  if (kHoldChecks || Rank == TMdbLockRank::TableHold) NoteReleased(Lock);
}

void MdbThreadHolds::Forget(const void* Lock) noexcept {
  if (THeld* H = FindHeld(Lock)) RemoveHeld(H);
}

void MdbThreadHolds::TakenBack(const void* Lock, TMdbLockRank Rank, bool Write) noexcept {
  if (!(kHoldChecks || Rank == TMdbLockRank::TableHold)) return;
  THeldList& L = HeldByThisThread;
  if (THeld* H = FindHeld(Lock)) {
    TListBusy B(L);
    ++(Write ? H->Writes : H->Reads);
    return;
  }
  // Room is there: the entry given back freed it, and a list of none is back in place.
  if (L.Count == (L.Heap != nullptr ? L.Capacity : THeldList::kInPlace)) std::terminate();
  TListBusy B(L);
  ++L.Ranked[RankIndex(Rank)];
  THeld& H = L.Items()[L.Count++];
  H = THeld{};
  H.Lock = Lock;
  H.Rank = Rank;
  (Write ? H.Writes : H.Reads) = 1;
}

std::int32_t MdbThreadHolds::Depth(const void* Lock) {
  const THeld* H = FindHeld(Lock);
  return H != nullptr ? H->Reads + H->Writes : 0;
}

bool MdbThreadHolds::AfterEvery(const void* Lock, TMdbLockRank Rank) {
  THeldList& L = HeldByThisThread;
  if (L.Ranked[RankIndex(Rank)] == 0) return true;
  const THeld* Items = L.Items();
  for (std::size_t i = 0; i < L.Count; ++i)
    if (Items[i].Rank == Rank && !Before(Items[i].Lock, Lock)) return false;
  return true;
}

bool MdbThreadHolds::OnlyOne(const void* Lock, TMdbLockRank Rank) {
  THeldList& L = HeldByThisThread;
  if (L.Ranked[RankIndex(Rank)] != 1) return false;
  const THeld* H = FindHeld(Lock);
  return H != nullptr && H->Rank == Rank;
}

std::size_t MdbThreadHolds::Count(TMdbLockRank Rank) { return HeldByThisThread.Ranked[RankIndex(Rank)]; }

const void* MdbThreadHolds::Nth(TMdbLockRank Rank, std::size_t I) {
  THeldList& L = HeldByThisThread;
  const THeld* Items = L.Items();
  for (std::size_t i = 0; i < L.Count; ++i)
    if (Items[i].Rank == Rank && I-- == 0) return Items[i].Lock;
  return nullptr;
}

bool MdbThreadHolds::Checks() { return kHoldChecks; }

void MdbThreadHolds::FailGrowthForTests(bool Fail) { FailGrowth = Fail; }

void MdbThreadHolds::AssertHeld(const void* Lock, const char* What) {
  if constexpr (kHoldChecks)
    if (FindHeld(Lock) == nullptr) throw EMdbException(12361, SMdbLockNotHeld, {UTF8ToString(What)});
}

std::string MdbThreadHolds::Report() {
#if VELLUM_MDB_HOLD_CHECKS
  struct THold {
    const void* Lock;
    TMdbLockRank Rank;
    std::int32_t Reads, Writes;
    TMdbLockSite Where;
    std::string Name;
  };
  struct TThread {
    std::int32_t ID;
    bool Waits;
    THold Wait;
    std::int64_t WaitedMs;
    std::vector<THold> Holds;
  };
  // Copied under each list's own guard, names included (a lock may go once its holder lets go of it),
  // and written out after.
  std::vector<TThread> All;
  {
    std::lock_guard G(Threads().Lock);
    const auto Now = std::chrono::steady_clock::now();
    for (THeldList* L = Threads().First; L != nullptr; L = L->Next) {
      TListBusy B(*L);
      TThread T{L->ThreadID, L->Wait.Lock != nullptr, {}, 0, {}};
      if (T.Waits) {
        T.Wait = {L->Wait.Lock, L->Wait.Rank, 0, L->Wait.Write ? 1 : 0, L->Wait.Where, L->Wait.Name ? L->Wait.Name : ""};
        T.WaitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Now - L->Wait.Since).count();
      }
      const THeld* Items = L->Items();
      for (std::size_t i = 0; i < L->Count; ++i)
        T.Holds.push_back({Items[i].Lock, Items[i].Rank, Items[i].Reads, Items[i].Writes, Items[i].Where,
                           Items[i].Name ? Items[i].Name : ""});
      All.push_back(std::move(T));
    }
  }
  const auto Kind = [](const THold& H) {
    std::string K = H.Writes > 0 ? "write" : "read";
    if (H.Reads + H.Writes > 1) K += " x" + std::to_string(H.Reads + H.Writes);
    return K;
  };
  std::string Out = "Mdb locks of " + std::to_string(All.size()) + " threads:\n";
  for (const TThread& T : All) {
    Out += "thread " + std::to_string(T.ID);
    if (T.Waits) {
      Out += " waits " + std::to_string(T.WaitedMs) + " ms for the " + (T.Wait.Writes ? "write" : "read") + " hold of " +
             Describe(T.Wait.Lock, T.Wait.Rank, T.Wait.Name) + ", asked at " + Place(T.Wait.Where);
      // The waiting thread itself among them: it waits for a further hold of its own lock.
      std::string Holders;
      for (const TThread& O : All)
        for (const THold& H : O.Holds)
          if (H.Lock == T.Wait.Lock)
            Holders += (Holders.empty() ? "" : ", ") + std::string("thread ") + std::to_string(O.ID) + " (" + Kind(H) +
                       (&O == &T ? ", the waiting thread itself)" : ")");
      Out += "; held by " + (Holders.empty() ? std::string("no thread listed") : Holders);
    } else {
      Out += " waits for no lock";
    }
    Out += "\n";
    // A table hold is listed as its wait begins (its owner's rule, MdbAdvancedTableData.h).
    for (const THold& H : T.Holds)
      Out += "  holds " + Describe(H.Lock, H.Rank, H.Name) + " (" + Kind(H) +
             (H.Rank == TMdbLockRank::TableHold ? ", or waits for it" : "") + "), taken at " + Place(H.Where) + "\n";
  }
  return Out;
#else
  return "Mdb locks: holders are recorded in builds with hold checks only\n";
#endif
}

void MdbThreadHolds::SetStallReport([[maybe_unused]] std::uint32_t AfterMs,
                                    [[maybe_unused]] std::function<void(const std::string&)> Sink) {
#if VELLUM_MDB_HOLD_CHECKS
  StallReport().AfterMs.store(AfterMs, std::memory_order_relaxed);
  std::lock_guard G(StallReport().Lock);
  StallReport().Sink = std::move(Sink);
#endif
}

#if VELLUM_MDB_HOLD_CHECKS
void MdbThreadHolds::LockListed(TMdbMutex& Mutex, const void* Lock, TMdbLockRank Rank, TMdbLockSite Where) {
  Taking(Lock, Rank);
  if (!Mutex.try_lock()) {
    TWaiting W(Lock, Rank, true, Where, nullptr);
    const std::uint32_t After = StallReport().AfterMs.load(std::memory_order_relaxed);
    // Against the system clock: that wait is the one ThreadSanitizer sees as taking the mutex (the
    // steady clock's is not), and only when the report comes hangs on it.
    if (!Mutex.try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(After))) {
      W.ReportIfLong(After);
      Mutex.lock();
    }
  }
  // The room was made before the wait: listing the hold cannot fail now.
  NoteTaken(Lock, true, Rank, Where);
}
#endif

// ---- the reader/writer lock ------------------------------------------------------------------------------

bool TMdbQueuedReadWriteThreadSync::HoldChecks() { return kHoldChecks; }

bool TMdbQueuedReadWriteThreadSync::AwaitGrant(std::unique_lock<std::mutex>& L, TWaiter& W, std::uint32_t Ms,
                                               bool Bounded, TLongWait* Long) {
  // The bound counts from the start of the wait, however often the lock changes hands meanwhile: a
  // waiter behind a queue that keeps moving is still refused once its bound has passed. It is read off
  // the engine's clock, looked at again at least every kLook ms: a clock a test moves on is seen soon,
  // one it stops stops the bound.
  constexpr std::uint32_t kLook = 50;
  const bool Timed = Bounded || (Long != nullptr && Long->AfterMs != UINT32_MAX);
  if (!Timed) {
    while (!W.Granted) W.Woken.wait(L);
    return true;
  }
  const std::uint32_t Start = CurrentTickCount();
  while (!W.Granted) {
    const std::uint32_t Elapsed = TickDifference(CurrentTickCount(), Start);
    if (Bounded && Elapsed >= Ms) return false;
    if (Long != nullptr && Elapsed >= Long->AfterMs) {
      Long->AfterMs = UINT32_MAX;
      // The report reads every thread's holds: not under the queue's mutex. W stays queued meanwhile.
      L.unlock();
      Long->Report(Elapsed);
      L.lock();
      continue;
    }
    std::uint32_t Next = kLook;
    if (Bounded) Next = std::min(Next, Ms - Elapsed);
    if (Long != nullptr && Long->AfterMs != UINT32_MAX) Next = std::min(Next, Long->AfterMs - Elapsed);
    W.Woken.wait_for(L, std::chrono::milliseconds(std::max<std::uint32_t>(Next, 1)));
  }
  return true;
}

bool TMdbQueuedReadWriteThreadSync::Queue(bool Write, std::uint32_t Ms, bool Bounded, TLongWait* Long) {
  std::unique_lock L(FQueueSync);
  // Marked queued before the look: no newcomer gets past the queue from now on, and whoever gives the
  // lock back hands it over under the queue's mutex.
  FWord.fetch_or(kQueued, std::memory_order_acquire);
  TWaiter W;
  W.Write = Write;
  (FLast != nullptr ? FLast->Next : FFirst) = &W;
  FLast = &W;
  // Freed meanwhile, or compatible with its holders and first in the queue.
  Grant();
  if (!AwaitGrant(L, W, Ms, Bounded, Long)) {
    // Out of the queue, holding nothing. A writer that leaves the head may leave readers behind it
    // that the holders let in.
    TWaiter** P = &FFirst;
    TWaiter* Prev = nullptr;
    while (*P != &W) {
      Prev = *P;
      P = &(*P)->Next;
    }
    *P = W.Next;
    if (FLast == &W) FLast = Prev;
    Grant();
    return false;
  }
  if (Write) Own();
  return true;
}

bool TMdbQueuedReadWriteThreadSync::TryUpgradeFor(std::uint32_t Ms) {
  std::unique_lock L(FQueueSync);
  if (FUpgrade != nullptr) return false;
  FWord.fetch_or(kQueued, std::memory_order_acquire);
  TWaiter W;
  FUpgrade = &W;
  Grant();
  if (!AwaitGrant(L, W, Ms, true, nullptr)) {
    FUpgrade = nullptr;
    Grant();
    return false;
  }
  Own();
  return true;
}

void TMdbQueuedReadWriteThreadSync::Grant() {
  // Nobody takes the lock past the queue mark meanwhile; holders may only give theirs back (and a
  // reader take a further read hold of its own), which the compare-and-swaps below see.
  std::uint32_t Now = FWord.load(std::memory_order_relaxed);
  if (FUpgrade != nullptr) {
    // The upgrading thread's shared hold becomes the exclusive one once it is the only holder.
    while ((Now & kWriter) == 0 && Now / kReader == 1) {
      if (FWord.compare_exchange_weak(Now, (Now - kReader) | kWriter, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
        FUpgrade->Granted = true;
        FUpgrade->Woken.notify_one();
        FUpgrade = nullptr;
        break;
      }
    }
  }
  while (FUpgrade == nullptr && FFirst != nullptr) {
    TWaiter* W = FFirst;
    if (W->Write ? (Now & ~kQueued) != 0 : (Now & kWriter) != 0) break;
    if (!FWord.compare_exchange_weak(Now, W->Write ? Now | kWriter : Now + kReader, std::memory_order_acquire,
                                     std::memory_order_relaxed))
      continue;
    Now = W->Write ? Now | kWriter : Now + kReader;
    FFirst = W->Next;
    if (FFirst == nullptr) FLast = nullptr;
    W->Granted = true;
    W->Woken.notify_one();
  }
  if (FFirst == nullptr && FUpgrade == nullptr) FWord.fetch_and(~kQueued, std::memory_order_relaxed);
}

void TMdbQueuedReadWriteThreadSync::HandOver() {
  std::lock_guard L(FQueueSync);
  Grant();
}

std::size_t TMdbQueuedReadWriteThreadSync::Waiting() const {
  std::lock_guard L(FQueueSync);
  std::size_t N = FUpgrade != nullptr ? 1 : 0;
  for (const TWaiter* W = FFirst; W != nullptr; W = W->Next) ++N;
  return N;
}

void TMdbQueuedReadWriteThreadSync::WaitInTurn(bool Write, [[maybe_unused]] TMdbLockSite Where) {
  const std::uint32_t Limit = MaxWait();
  const std::uint32_t Start = CurrentTickCount();
  TLongWait Long;
#if VELLUM_MDB_HOLD_CHECKS
  TWaiting Waiting(this, FRank, Write, Where, Name());
  Long.AfterMs = StallReport().AfterMs.load(std::memory_order_relaxed);
  Long.Report = [&Waiting](std::uint32_t Elapsed) { Waiting.ReportIfLong(Elapsed); };
#endif
  if (Limit != 0 && Queue(Write, Limit, true, &Long)) return;
  const std::uint32_t Elapsed = TickDifference(CurrentTickCount(), Start);
#if VELLUM_MDB_HOLD_CHECKS
  Waiting.ReportIfLong(Elapsed, true);
#endif
  throw EMdbException(Write ? 12363 : 12362, SMdbCriticalSectionTimeout, {Int64(Elapsed), Int64(Limit)});
}

namespace {
// Before a hold of the bookkeeping door: the order's check (builds with hold checks) and room for the
// lock's entry in the thread's list, so that listing it after the wait cannot fail. The entry the
// thread has already, if any.
THeld* ReadyToList(const void* Lock, TMdbLockRank Rank) {
  THeld* H = FindHeld(Lock);
  if (H != nullptr) return H;
#if VELLUM_MDB_HOLD_CHECKS
  JoinThreads(HeldByThisThread);
  CheckOrder(Rank);
#else
  (void)Rank;
#endif
  MakeRoom();
  return nullptr;
}
}  // namespace

void TMdbQueuedReadWriteThreadSync::WaitAndLockForRead(TMdbLockSite Where) {
  const THeld* H = ReadyToList(this, FRank);
  bool AsWriter = false;
  if (Reenter()) {
    AsWriter = true;
  } else if (H != nullptr && H->Reads > 0) {
    // A further read hold of a reader goes past the queue: a writer queued there waits for its first.
    FWord.fetch_add(kReader, std::memory_order_acquire);
  } else if (!TryFreeShared()) {
    WaitInTurn(false, Where);
  }
  NoteTaken(this, AsWriter, FRank, Where, Name());
}

void TMdbQueuedReadWriteThreadSync::WaitAndLockForWrite(TMdbLockSite Where) {
  const THeld* H = ReadyToList(this, FRank);
  if (!Reenter()) {
    // The thread's own read hold keeps the write hold out for good: the lock's user asked for it in the
    // wrong order. Said at once, with the lock's name, instead of after the wait.
    if (H != nullptr && H->Reads > 0) throw EMdbException(12363, SMdbWriteAskedUnderRead, {FOwnerName, Int64(H->Reads)});
    if (TryFree()) Own();
    else WaitInTurn(true, Where);
  }
  NoteTaken(this, true, FRank, Where, Name());
}

void TMdbQueuedReadWriteThreadSync::Unlock() {
  const THeld* H = FindHeld(this);
  // An unlock too many (the thread holds nothing of it) leaves the lock as it is.
  if (H == nullptr) return;
  NoteReleased(this);
  Give();
}
