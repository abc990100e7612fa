#include "engines/mdb/runtime/MdbCriticalSection.h"

#include <algorithm>
#include <chrono>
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
// the writer nests in its write hold and counts there. A handful of locks at a time, so a short list
// in place. It is plain data on purpose: a thread-local with a destructor ends before the thread is
// done (for the main thread, before the atexit handlers and the static destructors, which may still
// free sessions and databases and take their locks); this one stays valid to the thread's very end.
struct THeld {
  const void* Lock;
  std::int32_t Reads;
  std::int32_t Writes;
};

struct THeldList {
  static constexpr std::size_t kSlots = 32;
  THeld Items[kSlots];
  std::size_t Count;
};
static_assert(std::is_trivially_destructible_v<THeldList>);

thread_local THeldList HeldByThisThread{};

THeld* FindHeld(const void* Lock) {
  THeldList& L = HeldByThisThread;
  for (std::size_t i = 0; i < L.Count; ++i)
    if (L.Items[i].Lock == Lock) return &L.Items[i];
  return nullptr;
}

void NoteTaken(const void* Lock, bool AsWriter) {
  THeld* H = FindHeld(Lock);
  if (H == nullptr) {
    THeldList& L = HeldByThisThread;
    // More locks at once than the list holds: the newest goes uncounted, so that its check is skipped
    // rather than a hold refused that the thread does not have.
    if (L.Count == THeldList::kSlots) return;
    H = &L.Items[L.Count++];
    *H = THeld{Lock, 0, 0};
  }
  ++(AsWriter ? H->Writes : H->Reads);
}

void NoteReleased(const void* Lock) {
  THeld* H = FindHeld(Lock);
  if (H == nullptr) return;
  if (H->Writes > 0) --H->Writes;
  else if (H->Reads > 0) --H->Reads;
  if (H->Reads == 0 && H->Writes == 0) {
    THeldList& L = HeldByThisThread;
    *H = L.Items[--L.Count];
  }
}

}  // namespace

bool TMdbReadWriteThreadSyncByCriticalSections::HoldChecks() { return kHoldChecks; }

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
  const std::int32_t Me = CurrentThreadID();
  WaitFor([&](Byte Level) { return TryAdmitRead(Level, Me); }, 12362);
  if constexpr (kHoldChecks) NoteTaken(this, ActiveOf(FState.load(std::memory_order_relaxed)) < 0);
}

void TMdbReadWriteThreadSyncByCriticalSections::WaitAndLockForWrite() {
  if constexpr (kHoldChecks) {
    // The thread's own read hold keeps the write hold out until the wait runs out: the lock's user
    // asked for it in the wrong order. Said at once, with the lock's name, instead of after the wait.
    if (const THeld* H = FindHeld(this); H != nullptr && H->Writes == 0 && H->Reads > 0)
      throw EMdbException(12363, SMdbWriteAskedUnderRead, {FOwnerName, Int64(H->Reads)});
  }
  const std::int32_t Me = CurrentThreadID();
  WaitFor([&](Byte Level) { return TryAdmitWrite(Level, Me); }, 12363);
  if constexpr (kHoldChecks) NoteTaken(this, true);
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
