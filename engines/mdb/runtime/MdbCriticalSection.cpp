#include "engines/mdb/runtime/MdbCriticalSection.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <thread>
#include <type_traits>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbUtils.h"

namespace {

#if defined(VELLUM_LOCK_CHECKS) || !defined(NDEBUG)
constexpr bool kHoldChecks = true;
#else
constexpr bool kHoldChecks = false;
#endif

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
};

constexpr std::size_t kRanks = static_cast<std::size_t>(TMdbLockRank::LockManager) + 1;

struct THeldList {
  static constexpr std::size_t kInPlace = 16;
  THeld InPlace[kInPlace];
  THeld* Heap;           // the entries when more than kInPlace are held at once
  std::size_t Capacity;  // of Heap
  std::size_t Count;
  std::size_t Ranked[kRanks];  // entries of each rank
  THeld* Items() { return Heap != nullptr ? Heap : InPlace; }
};
static_assert(std::is_trivially_destructible_v<THeldList>);

thread_local THeldList HeldByThisThread{};
thread_local bool FailGrowth = false;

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

THeld& AddHeld(const void* Lock, TMdbLockRank Rank) {
  THeldList& L = HeldByThisThread;
  const std::size_t Room = L.Heap != nullptr ? L.Capacity : THeldList::kInPlace;
  if (L.Count == Room) {
    const std::size_t Capacity = Room * 2;
    auto* Grown = FailGrowth ? nullptr : static_cast<THeld*>(std::malloc(Capacity * sizeof(THeld)));
    if (Grown == nullptr) throw std::bad_alloc();
    std::memcpy(Grown, L.Items(), L.Count * sizeof(THeld));
    std::free(L.Heap);
    L.Heap = Grown;
    L.Capacity = Capacity;
  }
  ++L.Ranked[RankIndex(Rank)];
  THeld& H = L.Items()[L.Count++];
  H = THeld{Lock, 0, 0, Rank};
  return H;
}

void RemoveHeld(THeld* H) noexcept {
  THeldList& L = HeldByThisThread;
  --L.Ranked[RankIndex(H->Rank)];
  *H = L.Items()[--L.Count];
  if (L.Count == 0 && L.Heap != nullptr) {
    std::free(L.Heap);
    L.Heap = nullptr;
    L.Capacity = 0;
  }
}

void NoteTaken(const void* Lock, bool AsWriter, TMdbLockRank Rank = TMdbLockRank::None) {
  THeld* H = FindHeld(Lock);
  if (H == nullptr) H = &AddHeld(Lock, Rank);
  ++(AsWriter ? H->Writes : H->Reads);
}

void NoteReleased(const void* Lock) noexcept {
  THeld* H = FindHeld(Lock);
  if (H == nullptr) return;
  if (H->Writes > 0) --H->Writes;
  else if (H->Reads > 0) --H->Reads;
  if (H->Reads == 0 && H->Writes == 0) RemoveHeld(H);
}

}  // namespace

bool TMdbReadWriteThreadSyncByCriticalSections::HoldChecks() { return kHoldChecks; }

// ---- the thread's holds ------------------------------------------------------------------------------

void MdbThreadHolds::Taking(const void* Lock, TMdbLockRank Rank) {
  if constexpr (kHoldChecks)
    if (Rank != TMdbLockRank::None && FindHeld(Lock) == nullptr) CheckOrder(Rank);
}

void MdbThreadHolds::WaitingForTable() {
  if constexpr (kHoldChecks) CheckOrder(TMdbLockRank::TableHold);
}

void MdbThreadHolds::Taken(const void* Lock, TMdbLockRank Rank, bool Write) {
  // Table holds are listed in every build: their order is judged by the list.
  if (kHoldChecks || Rank == TMdbLockRank::TableHold) NoteTaken(Lock, Write, Rank);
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
    ++(Write ? H->Writes : H->Reads);
    return;
  }
  // Room is there: the entry given back freed it, and a list of none is back in place.
  if (L.Count == (L.Heap != nullptr ? L.Capacity : THeldList::kInPlace)) std::terminate();
  ++L.Ranked[RankIndex(Rank)];
  L.Items()[L.Count++] = THeld{Lock, Write ? 0 : 1, Write ? 1 : 0, Rank};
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

// ---- the table hold's lock ---------------------------------------------------------------------------

bool TMdbQueuedReadWriteThreadSync::AwaitGrant(std::unique_lock<std::mutex>& L, TWaiter& W, std::chrono::milliseconds Span,
                                         bool Bounded) {
  // The bound counts from the start of the wait, however often the lock changes hands meanwhile: a
  // waiter behind a queue that keeps moving is still refused once its bound has passed.
  const auto Until = std::chrono::steady_clock::now() + Span;
  while (!W.Granted) {
    if (!Bounded) W.Woken.wait(L);
    else if (W.Woken.wait_until(L, Until) == std::cv_status::timeout && !W.Granted) return false;
  }
  return true;
}

bool TMdbQueuedReadWriteThreadSync::Queue(bool Write, std::chrono::milliseconds Span, bool Bounded) {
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
  if (!AwaitGrant(L, W, Span, Bounded)) {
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
  if (!AwaitGrant(L, W, std::chrono::milliseconds(Ms), true)) {
    FUpgrade = nullptr;
    Grant();
    return false;
  }
  Own();
  return true;
}

void TMdbQueuedReadWriteThreadSync::Grant() {
  // Nobody takes the lock past the queue mark meanwhile; holders may only give theirs back, which
  // the compare-and-swaps below see.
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

TMdbReadWriteThreadSyncByCriticalSections::TMdbReadWriteThreadSyncByCriticalSections(TObject* pOwner,
                                                                                     const AnsiString& OwnerDesc) {
  FOwner = pOwner;
  FOwnerName = OwnerDesc;
}

void TMdbReadWriteThreadSyncByCriticalSections::Publish(std::atomic<Byte>& Published, Byte Level) {
  Byte Seen = Published.load(std::memory_order_relaxed);
  while (Seen < Level && !Published.compare_exchange_weak(Seen, Level, std::memory_order_relaxed)) {
  }
}

bool TMdbReadWriteThreadSyncByCriticalSections::TryAdmitRead(Byte Level, std::int32_t ThreadID) {
  if (Level >= FMaxWaitReadLevel.load(std::memory_order_relaxed)) {
    std::uint64_t S = FState.load(std::memory_order_relaxed);
    for (;;) {
      const std::int32_t Active = ActiveOf(S), Holder = ThreadOf(S);
      std::uint64_t Next;
      if (Active >= 0) Next = Pack(Active + 1, Holder == -1 ? ThreadID : Holder);
      else if (ThreadID == Holder) Next = Pack(Active - 1, Holder);
      else break;
      if (FState.compare_exchange_weak(S, Next, std::memory_order_acquire, std::memory_order_relaxed)) {
        FMaxWaitReadLevel.store(0, std::memory_order_relaxed);
        return true;
      }
    }
  }
  Publish(FMaxWaitReadLevel, Level);
  return false;
}

bool TMdbReadWriteThreadSyncByCriticalSections::TryAdmitWrite(Byte Level, std::int32_t ThreadID) {
  if (Level >= FMaxWaitWriteLevel.load(std::memory_order_relaxed)) {
    std::uint64_t S = FState.load(std::memory_order_relaxed);
    for (;;) {
      const std::int32_t Active = ActiveOf(S), Holder = ThreadOf(S);
      if (!(Active == 0 || (Active < 0 && ThreadID == Holder))) break;
      const std::uint64_t Next = Pack(Active - 1, Holder == -1 ? ThreadID : Holder);
      if (FState.compare_exchange_weak(S, Next, std::memory_order_acquire, std::memory_order_relaxed)) {
        FMaxWaitWriteLevel.store(0, std::memory_order_relaxed);
        return true;
      }
    }
  }
  Publish(FMaxWaitWriteLevel, Level);
  return false;
}

template <class Admit>
void TMdbReadWriteThreadSyncByCriticalSections::WaitFor(Admit&& TryAdmit, int TimeoutCode) {
  // An uncontended lock is taken without reading the clock: a first try has waited no time, so it
  // publishes the lowest level (the highest when waits are not allowed).
  if (TryAdmit(FMaxWait == 0 ? Byte(255) : Byte(0))) return;
  const bool Reader = TimeoutCode == 12362;
  const std::uint32_t Start = CurrentTickCount();
  std::uint32_t LastTick = Start;
  const std::uint32_t Limit = FMaxWait;
  while (!TryAdmit(ProgressFromTicks(Start, Limit))) {
    const std::uint32_t Now = CurrentTickCount();
    if (Now == LastTick) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    LastTick = CurrentTickCount();
    const std::uint32_t Elapsed = TickDifference(LastTick, Start);
    if (Elapsed > Limit) {
      // A waiter that gives up withdraws the level it published: left standing, it would keep every
      // later waiter of its kind out until that one had waited as long, that is, until it timed out
      // too. Waiters still waiting publish theirs again on their next try.
      (Reader ? FMaxWaitReadLevel : FMaxWaitWriteLevel).store(0, std::memory_order_relaxed);
      throw EMdbException(TimeoutCode, SMdbCriticalSectionTimeout, {Int64(Elapsed), Int64(Limit)});
    }
  }
}

void TMdbReadWriteThreadSyncByCriticalSections::WaitAndLockForRead() {
  if constexpr (kHoldChecks) MdbThreadHolds::Taking(this, FRank);
  const std::int32_t Me = CurrentThreadID();
  WaitFor([&](Byte Level) { return TryAdmitRead(Level, Me); }, 12362);
  if constexpr (kHoldChecks) NoteTaken(this, ActiveOf(FState.load(std::memory_order_relaxed)) < 0, FRank);
}

void TMdbReadWriteThreadSyncByCriticalSections::WaitAndLockForWrite() {
  if constexpr (kHoldChecks) {
    MdbThreadHolds::Taking(this, FRank);
    // The thread's own read hold keeps the write hold out until the wait runs out: the lock's user
    // asked for it in the wrong order. Said at once, with the lock's name, instead of after the wait.
    if (const THeld* H = FindHeld(this); H != nullptr && H->Writes == 0 && H->Reads > 0)
      throw EMdbException(12363, SMdbWriteAskedUnderRead, {FOwnerName, Int64(H->Reads)});
  }
  const std::int32_t Me = CurrentThreadID();
  WaitFor([&](Byte Level) { return TryAdmitWrite(Level, Me); }, 12363);
  if constexpr (kHoldChecks) NoteTaken(this, true, FRank);
}

void TMdbReadWriteThreadSyncByCriticalSections::Unlock() {
  if constexpr (kHoldChecks) NoteReleased(this);
  std::uint64_t S = FState.load(std::memory_order_relaxed);
  if (ActiveOf(S) < 0) {
    // A write hold: while it lasts no other thread changes the word (every admission wants it free or
    // held by its own thread), so the holder gives a level back with a store. The compare-and-swap
    // it replaces was a fifth of a page read through the cache.
    const std::int32_t Active = ActiveOf(S) + 1;
    FState.store(Pack(Active, Active == 0 ? -1 : ThreadOf(S)), std::memory_order_release);
    return;
  }
  for (;;) {
    std::int32_t Active = ActiveOf(S);
    if (Active < 0) ++Active;
    else if (Active > 0) --Active;
    const std::uint64_t Next = Pack(Active, Active == 0 ? -1 : ThreadOf(S));
    if (FState.compare_exchange_weak(S, Next, std::memory_order_release, std::memory_order_relaxed)) return;
  }
}

std::int32_t TMdbReadWriteThreadSyncByCriticalSections::Active() const { return ActiveOf(FState.load()); }
std::int32_t TMdbReadWriteThreadSyncByCriticalSections::ActiveThreadID() const { return ThreadOf(FState.load()); }
Byte TMdbReadWriteThreadSyncByCriticalSections::MaxWaitReadLevel() const { return FMaxWaitReadLevel.load(); }
Byte TMdbReadWriteThreadSyncByCriticalSections::MaxWaitWriteLevel() const { return FMaxWaitWriteLevel.load(); }
