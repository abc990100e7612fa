// The engine's locks behind one abstract class: a reader/writer lock (many readers or one writer,
// re-entrant for the writing thread, its waiters served in turn, with a timeout;
// TMdbQueuedReadWriteThreadSync, below) and a plain exclusive lock over one critical section.
//
// Builds with hold checks also know, for every reader/writer lock and every ranked lock, which thread
// holds it, read or write, and where in the code it was taken (each lock call names its caller's
// place, TMdbLockSite), and which thread waits for which. A wait that lasts a few seconds (5,000 ms
// unless set, MdbThreadHolds::SetStallReport) prints all of it once, and so does a wait refused after
// the longest wait: who holds what the waiters wait for is read off the report, not guessed. Other
// builds keep nothing of it and pass nothing for the place.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/classes/Classes.h"

// Builds with hold checks: debug builds and builds under a sanitizer, where the tests run. Every file
// sees the same answer (the locks' layout and inline steps follow it), so it is read off the compiler
// here rather than set for one file.
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELLUM_MDB_HOLD_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELLUM_MDB_HOLD_CHECKS 1
#endif
#endif
#ifndef VELLUM_MDB_HOLD_CHECKS
#define VELLUM_MDB_HOLD_CHECKS 0
#endif

// Where a lock was asked for: the caller's file, line and function in builds with hold checks (a
// default argument of every lock call, so callers name nothing), an empty value elsewhere. Made of the
// compiler's location builtins rather than std::source_location, which some standard libraries offer
// only to the compilers that have the one builtin they build it from: the checked builds compile under
// every compiler the build takes, the fuzzing build's clang among them.
#if VELLUM_MDB_HOLD_CHECKS
class TMdbLockSite {
 public:
  // The builtins in default arguments take the place of the outermost call that leaves them out: a
  // lock call's caller, when current() is itself a lock call's default argument.
  static constexpr TMdbLockSite current(const char* File = __builtin_FILE(),
                                        std::uint_least32_t Line = __builtin_LINE(),
                                        const char* Function = __builtin_FUNCTION()) noexcept {
    TMdbLockSite Site;
    Site.FFile = File;
    Site.FLine = Line;
    Site.FFunction = Function;
    return Site;
  }
  constexpr const char* file_name() const noexcept { return FFile; }
  constexpr std::uint_least32_t line() const noexcept { return FLine; }
  constexpr const char* function_name() const noexcept { return FFunction; }

 private:
  const char* FFile = "";
  std::uint_least32_t FLine = 0;
  const char* FFunction = "";
};
#else
struct TMdbLockSite {
  static constexpr TMdbLockSite current() noexcept { return {}; }
};
#endif

inline constexpr std::uint32_t kMdbLockMaxWait = 40960;

// The longest wait of every reader/writer lock that sets none of its own (SetMaxWait): kMdbLockMaxWait
// unless set. The backstop behind every other wait of the engine, which end well within it; a stress
// run lowers it, so that a wait that would have reached it fails at once, with the report of holders.
void SetMdbLockMaxWait(std::uint32_t Ms);
std::uint32_t MdbLockMaxWait();

// The lock order. A thread that holds a lock of one rank takes a lock of a lower rank never: table
// holds first (among themselves by the tables' addresses, a wait out of that order bounded and
// refused), then the components' session lock, then the database registry, then a database's lock,
// then a table's lock manager. So a statement that holds its tables may open a database for its
// temporary results (the session lock, the registry), open a cursor (the database lock, shared) and
// ask the lock manager; whoever holds the session lock, the registry or a database's lock waits for
// no table: neither for a hold nor for a table lock or a table's handle (WaitingForTable), so each of
// those locks is held for a few steps that wait for nothing a statement can hold, and a wait for it
// ends as soon as they are done. Work that ends a transaction (its end takes table holds) ends it
// before it takes the session lock or the registry to disconnect the session. Locks without a rank (a
// table's own bookkeeping locks, held for a few steps and taking nothing else) stand outside the
// order. Builds with hold checks refuse a lock taken or a table waited for against the order at once
// (12360), naming both ranks, so that a test meets the inversion itself and not only the rare run in
// which two threads close the circle.
enum class TMdbLockRank : Byte { None = 0, TableHold = 1, Session = 2, Registry = 3, Database = 4, LockManager = 5 };

// The calling thread's one list of what it holds, every lock kind together, of no fixed size: a few
// entries in place, more on the heap only while more are held (freed once the thread holds nothing).
// It is plain data, valid to the thread's very end. Table holds are listed in every build (their
// order is judged by it); the other ranked and reader/writer locks only in builds with hold checks.
namespace MdbThreadHolds {
// Before the wait for Lock: in builds with hold checks, raises 12360 when the thread holds a lock of
// a higher rank than Rank and not Lock itself (a re-entry is no new step in the order). Makes room
// for Lock's entry when the thread has none (std::bad_alloc when it cannot), so that the listing
// after the wait cannot fail with the lock taken and nobody to give it back.
void Taking(const void* Lock, TMdbLockRank Rank);
// One more hold of Lock (Write: a write or exclusive hold), taken at Where. A lock not yet held by
// the thread gets its entry.
void Taken(const void* Lock, TMdbLockRank Rank, bool Write, TMdbLockSite Where = TMdbLockSite::current());
// One hold of Lock fewer; its entry goes with the last.
void Released(const void* Lock, TMdbLockRank Rank) noexcept;
// Lock's entry, whatever its count (a table freed while listed).
void Forget(const void* Lock) noexcept;
// A hold of Lock the thread gave back a moment ago listed again, without the order's check (it was
// checked when the hold was first taken) and without allocating: the list has room for the entry the
// hold had, as long as the thread lists no more locks than it did then.
void TakenBack(const void* Lock, TMdbLockRank Rank, bool Write) noexcept;
// How many holds of Lock the thread has (its entry's count; 0 when it has no entry).
std::int32_t Depth(const void* Lock);
// The one order of table holds, and of everything taken in their order (a statement's table locks, a
// save's): by the table data objects' addresses. A comes before B.
inline bool Before(const void* A, const void* B) { return std::less<const void*>()(A, B); }
// Before a wait for a table that is no hold of it (a table lock, a table's handle): in builds with hold
// checks, raises 12360 when the thread holds a lock of a rank after the table holds' (the session lock,
// the registry, a database's lock, a lock manager's), as taking a table hold would. Whoever waits for
// one of those may hold tables: the wait must not be made under them.
void WaitingForTable();
// Lock comes after every lock of Rank the thread holds (by address): waiting for it cannot close a
// circle among them.
bool AfterEvery(const void* Lock, TMdbLockRank Rank);
// Lock is the only lock of Rank the thread holds.
bool OnlyOne(const void* Lock, TMdbLockRank Rank);
// How many locks of Rank the thread holds, and the I-th of them (in no particular order).
std::size_t Count(TMdbLockRank Rank);
const void* Nth(TMdbLockRank Rank, std::size_t I);
// Whether this build keeps the checks (see the lock order).
bool Checks();
// For tests: while set, the calling thread's list refuses to grow past the room it has (Taken raises
// std::bad_alloc as a failed allocation would), so that a test meets a hold whose listing fails.
void FailGrowthForTests(bool Fail);
// In builds with hold checks: raises 12361 naming What when the calling thread does not hold Lock (a
// routine that relies on its caller's hold says so with this). Nothing in other builds.
void AssertHeld(const void* Lock, const char* What);
// In builds with hold checks: every thread that has taken an engine lock and not yet ended, with what
// it waits for now (the lock, read or write, for how long, asked where, and the threads that hold
// that lock) and every hold it has (the lock, read or write, taken where; a table hold is listed from
// the start of its wait, and said so). One line says so in other builds.
std::string Report();
// In builds with hold checks: a wait for a reader/writer lock or a ranked lock that lasts AfterMs
// (5,000 unless set) passes a line naming it, and Report(), to Sink (standard error unless set), once
// a wait; a wait refused after its longest wait passes them too, if it had not yet. An empty Sink
// restores standard error.
void SetStallReport(std::uint32_t AfterMs, std::function<void(const std::string&)> Sink);
}  // namespace MdbThreadHolds

// Calls Try until it returns true or Ms milliseconds have passed since the first call (0: one call),
// sleeping a millisecond between calls: a wait for what another thread gives back when it is done
// leaves the core to that thread. True when Try succeeded.
template <class F>
bool MdbPollFor(std::uint32_t Ms, F&& Try) {
  const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (!Try()) {
    if (std::chrono::steady_clock::now() >= Until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class TMdbReadWriteThreadSync : public TObject {
  VELLUM_CLASS(TMdbReadWriteThreadSync)
 public:
  // Where names the caller's place for the holder record of builds with hold checks.
  virtual void WaitAndLockForRead(TMdbLockSite Where = TMdbLockSite::current()) = 0;
  virtual void WaitAndLockForWrite(TMdbLockSite Where = TMdbLockSite::current()) = 0;
  virtual void Unlock() = 0;
  void Lock(bool Exclusive, TMdbLockSite Where = TMdbLockSite::current()) {
    Exclusive ? WaitAndLockForWrite(Where) : WaitAndLockForRead(Where);
  }
  // For a routine whose caller holds the lock: raises in builds with hold checks when the calling
  // thread does not (only locks with a rank, and the reader/writer locks, know their holders).
  void AssertHeld(const char* What) const { MdbThreadHolds::AssertHeld(this, What); }

  TObject* FOwner = nullptr;
  AnsiString FOwnerName;
};

// The mutex of the exclusive locks below: timed in builds with hold checks, so that a long wait can
// be reported while it lasts.
#if VELLUM_MDB_HOLD_CHECKS
using TMdbMutex = std::recursive_timed_mutex;
#else
using TMdbMutex = std::recursive_mutex;
#endif

namespace MdbThreadHolds {
#if VELLUM_MDB_HOLD_CHECKS
// Takes Mutex, which is the lock Lock of Rank (not None): checked against the order, listed with its
// place, its wait recorded and reported.
void LockListed(TMdbMutex& Mutex, const void* Lock, TMdbLockRank Rank, TMdbLockSite Where);
#endif
}  // namespace MdbThreadHolds

// A re-entrant mutex with a place in the lock order, for std::lock_guard and std::unique_lock (and
// TMdbRankedLock, which names its caller's place), and the one critical section behind
// TMdbReadWriteThreadSyncBySingleCriticalSection. In builds with hold checks a mutex with a rank is
// listed with its holder and checked against the order, and its waits are reported as the reader/
// writer lock's are; one without a rank is a plain re-entrant mutex.
class TMdbRankedMutex {
 public:
  explicit TMdbRankedMutex(TMdbLockRank Rank) : FRank(Rank) {}
  void lock([[maybe_unused]] TMdbLockSite Where = TMdbLockSite::current()) {
#if VELLUM_MDB_HOLD_CHECKS
    if (FRank != TMdbLockRank::None) return MdbThreadHolds::LockListed(FSect, ListedAs(), FRank, Where);
#endif
    FSect.lock();
  }
  void unlock() {
#if VELLUM_MDB_HOLD_CHECKS
    if (FRank != TMdbLockRank::None) MdbThreadHolds::Released(ListedAs(), FRank);
#endif
    FSect.unlock();
  }
  void AssertHeld(const char* What) const { MdbThreadHolds::AssertHeld(ListedAs(), What); }

 private:
  friend class TMdbReadWriteThreadSyncBySingleCriticalSection;
  // The lock a thread's list of holds names for it: the mutex itself, or the object it is the
  // critical section of (whose own AssertHeld then finds it).
  TMdbRankedMutex(TMdbLockRank Rank, [[maybe_unused]] const void* ListedAs) : FRank(Rank) {
#if VELLUM_MDB_HOLD_CHECKS
    FListedAs = ListedAs;
#endif
  }
  const void* ListedAs() const {
#if VELLUM_MDB_HOLD_CHECKS
    if (FListedAs != nullptr) return FListedAs;
#endif
    return this;
  }
  TMdbMutex FSect;
  TMdbLockRank FRank;
#if VELLUM_MDB_HOLD_CHECKS
  const void* FListedAs = nullptr;
#endif
};

// Holds a ranked mutex for a scope, naming the caller's place.
class TMdbRankedLock {
 public:
  explicit TMdbRankedLock(TMdbRankedMutex& Mutex, TMdbLockSite Where = TMdbLockSite::current()) : FMutex(Mutex) {
    FMutex.lock(Where);
  }
  ~TMdbRankedLock() { FMutex.unlock(); }
  TMdbRankedLock(const TMdbRankedLock&) = delete;
  TMdbRankedLock& operator=(const TMdbRankedLock&) = delete;

 private:
  TMdbRankedMutex& FMutex;
};

// Exclusive for every caller, re-entrant for the holding thread, waits without limit: the reader/writer
// door over one ranked mutex, listed as this lock. With a rank it takes its place in the lock order
// (checked, and its holder known, in builds with hold checks).
class TMdbReadWriteThreadSyncBySingleCriticalSection : public TMdbReadWriteThreadSync {
  VELLUM_CLASS(TMdbReadWriteThreadSyncBySingleCriticalSection)
 public:
  TMdbReadWriteThreadSyncBySingleCriticalSection() : FSect(TMdbLockRank::None, this) {}
  explicit TMdbReadWriteThreadSyncBySingleCriticalSection(TMdbLockRank Rank) : FSect(Rank, this) {}
  void WaitAndLockForRead(TMdbLockSite Where = TMdbLockSite::current()) override { FSect.lock(Where); }
  void WaitAndLockForWrite(TMdbLockSite Where = TMdbLockSite::current()) override { FSect.lock(Where); }
  void Unlock() override { FSect.unlock(); }

 private:
  TMdbRankedMutex FSect;
};

// The engine's reader/writer lock, one mechanism for every door: the database's own bookkeeping (the
// database lock, a table's own locks, the page manager's, the caches', the stored-function manager's,
// the locked string list's) and the table holds. Shared holds go together, an exclusive hold
// (re-entrant for its holder, who can ask how many holds it has) alone. Its waiters are served in
// turn: a newcomer that finds the lock compatible and nobody waiting gets in at once; otherwise it
// queues, and whoever gives the lock back last hands it to the head of the queue (a writer alone, or
// the run of readers before the next writer), so no newcomer overtakes a waiter however often the
// lock comes free, and a reader that comes after a waiting writer waits behind it: a stream of readers
// cannot keep a writer out, nor a stream of writers a reader. Uncontended, a hold of either kind costs
// one atomic step to take and one to give back; the queue's own mutex is met only when somebody waits.
// Every wait is timed by the engine's clock (CurrentTickCount), so that a test that stops the clock
// stops every bound with it.
//
// Two doors, one lock:
// - The bookkeeping door (WaitAndLockForRead, WaitAndLockForWrite, Unlock): every hold is listed in the
//   calling thread's list of holds, in every build. A thread's further holds go past the queue at
//   once: the exclusive holder's (read or write, nested in its hold), and a reader's further read
//   holds (the queue would otherwise keep it waiting behind a writer that waits for its first). A
//   thread that holds the lock shared and asks for the write hold is refused at once (12363, naming
//   the lock): it would wait for its own read hold. A wait ends after MaxWait ms (40,960 unless set):
//   a reader then raises 12362, a writer 12363, holding nothing. With a rank the lock takes its place in
//   the lock order (checked in builds with hold checks), and in those builds a long wait, or one that
//   is refused, prints the holder record.
// - The user-listed door (Take, TakeShared, TryTakeFor, TryTakeSharedFor, TryUpgradeFor, Give): the
//   table hold (MdbAdvancedTableData.h) lists its own holds and counts them; a thread that holds the
//   lock shared does not ask for it again, and asks for the exclusive hold on top of its shared one
//   through TryUpgradeFor. A wait may have a bound (the Try forms): a waiter not granted the lock within
//   that long from the start of its wait leaves the queue, holding nothing, however often the lock
//   changed hands before it (a queue that keeps moving would otherwise keep a waiter far behind it
//   waiting without end). A shared hold asked for by the exclusive holder nests in its hold.
// A lock is used through one door.
class TMdbQueuedReadWriteThreadSync : public TMdbReadWriteThreadSync {
  VELLUM_CLASS(TMdbQueuedReadWriteThreadSync)
 public:
  TMdbQueuedReadWriteThreadSync() = default;
  TMdbQueuedReadWriteThreadSync(TObject* pOwner, const AnsiString& OwnerDesc) {
    FOwner = pOwner;
    FOwnerName = OwnerDesc;
  }

  // ---- the bookkeeping door --------------------------------------------------------------------------
  void WaitAndLockForRead(TMdbLockSite Where = TMdbLockSite::current()) override;
  void WaitAndLockForWrite(TMdbLockSite Where = TMdbLockSite::current()) override;
  // Gives back one hold of the calling thread: its exclusive hold's innermost when it is the exclusive
  // holder, else a shared one.
  void Unlock() override;
  // The longest wait in ms before a waiter gives up; MdbLockMaxWait() unless set (tests shorten it).
  void SetMaxWait(std::uint32_t Ms) { FMaxWait = Ms; }
  std::uint32_t MaxWait() const { return FMaxWait != kOwnMaxWaitUnset ? FMaxWait : MdbLockMaxWait(); }
  // Whether this build keeps the hold checks (see the lock order).
  static bool HoldChecks();
  // The lock's place in the lock order (none unless set).
  void SetRank(TMdbLockRank Rank) { FRank = Rank; }

  // ---- the user-listed door --------------------------------------------------------------------------
  // The exclusive hold in turn, without a bound.
  void Take() {
    if (Reenter()) return;
    if (TryFree()) return Own();
    Queue(true, 0, false);
  }
  // A shared hold in turn, without a bound.
  void TakeShared() {
    if (Reenter()) return;
    if (TryFreeShared()) return;
    Queue(false, 0, false);
  }
  // The exclusive hold in turn, unless Ms milliseconds pass before this thread's turn (0: only when it
  // is free now and nobody waits); true when taken.
  bool TryTakeFor(std::uint32_t Ms) {
    if (Reenter()) return true;
    if (TryFree()) return Own(), true;
    if (Ms == 0) return false;
    return Queue(true, Ms, true);
  }
  // A shared hold in turn, with the same bound.
  bool TryTakeSharedFor(std::uint32_t Ms) {
    if (Reenter()) return true;
    if (TryFreeShared()) return true;
    if (Ms == 0) return false;
    return Queue(false, Ms, true);
  }
  // For a thread that holds one shared hold: that hold becomes the exclusive one once the other
  // holders have given theirs back, ahead of every waiter (they wait for this thread's hold anyway),
  // unless Ms milliseconds pass first. False (the shared hold kept) then, and at once when another
  // thread is upgrading: each would wait for the other's shared hold.
  bool TryUpgradeFor(std::uint32_t Ms);
  // Gives back one hold: of the exclusive holder when the calling thread is it, else a shared one.
  void Give() {
    if (FHolder.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
      if (--FDepth > 0) return;
      FHolder.store(std::thread::id(), std::memory_order_relaxed);
      std::uint32_t Held = kWriter;
      if (!FWord.compare_exchange_strong(Held, 0, std::memory_order_release, std::memory_order_relaxed)) {
        FWord.fetch_and(~kWriter, std::memory_order_release);
        HandOver();
      }
      return;
    }
    const std::uint32_t Before = FWord.fetch_sub(kReader, std::memory_order_release);
    // A waiter (or an upgrade waiting for the other shared holds) may be served now.
    if ((Before & kQueued) != 0) HandOver();
  }

  // ---- snapshots, for tests and diagnostics ------------------------------------------------------------
  // The calling thread's exclusive holds: 0 when it holds none (shared holds are not counted here).
  std::int32_t HeldByCallingThread() const {
    return FHolder.load(std::memory_order_relaxed) == std::this_thread::get_id() ? FDepth : 0;
  }
  // Some thread holds the lock exclusive.
  bool HeldExclusive() const { return (FWord.load(std::memory_order_relaxed) & kWriter) != 0; }
  // How many threads wait in the queue now, and how many shared holds there are.
  std::size_t Waiting() const;
  std::uint32_t SharedHolds() const { return FWord.load(std::memory_order_relaxed) / kReader; }

 private:
  static constexpr std::uint32_t kWriter = 1;
  static constexpr std::uint32_t kQueued = 2;
  static constexpr std::uint32_t kReader = 4;
  static constexpr std::uint32_t kOwnMaxWaitUnset = 0xFFFFFFFF;
  struct TWaiter {
    TWaiter* Next = nullptr;
    std::condition_variable Woken;
    bool Write = true;
    bool Granted = false;
  };
  // What a wait of the bookkeeping door does once it has lasted AfterMs: Report (builds with hold
  // checks report the wait and the holders), once.
  struct TLongWait {
    std::uint32_t AfterMs = UINT32_MAX;
    std::function<void(std::uint32_t Elapsed)> Report;
  };
  bool TryFree() {
    std::uint32_t Free = 0;
    return FWord.compare_exchange_strong(Free, kWriter, std::memory_order_acquire, std::memory_order_relaxed);
  }
  bool TryFreeShared() {
    std::uint32_t Now = FWord.load(std::memory_order_relaxed);
    while ((Now & (kWriter | kQueued)) == 0)
      if (FWord.compare_exchange_weak(Now, Now + kReader, std::memory_order_acquire, std::memory_order_relaxed))
        return true;
    return false;
  }
  // Waits in the queue until the lock is handed over (true) or, when Bounded, Ms milliseconds have
  // passed since the wait began (false). Long, when given, hears of a wait that lasts.
  bool Queue(bool Write, std::uint32_t Ms, bool Bounded, TLongWait* Long = nullptr);
  // Under FQueueSync (L): waits until W is granted (true) or, when Bounded, Ms milliseconds have passed
  // since the wait began (false, W still where it waited).
  bool AwaitGrant(std::unique_lock<std::mutex>& L, TWaiter& W, std::uint32_t Ms, bool Bounded, TLongWait* Long);
  // The bookkeeping door's wait, bounded by MaxWait: raises 12362 (a reader) or 12363 (a writer) after it.
  void WaitInTurn(bool Write, TMdbLockSite Where);
  // Under FQueueSync: grants the lock to the upgrading thread, else to the head of the queue, as far
  // as the holders now allow; the queue mark goes once nobody waits.
  void Grant();
  // Somebody gave the lock back while the queue was marked: the waiters get what is free.
  void HandOver();
  // The exclusive holder's further holds (shared or exclusive) are counted here, not in the word.
  bool Reenter() {
    if (FHolder.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
    ++FDepth;
    return true;
  }
  void Own() {
    FDepth = 1;
    FHolder.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  const char* Name() const { return FOwnerName.empty() ? nullptr : FOwnerName.c_str(); }
  // kWriter while a thread holds it exclusive, kQueued while somebody waits (the queue or an
  // upgrade), and the count of shared holds above them (in kReader steps).
  std::atomic<std::uint32_t> FWord{0};
  mutable std::mutex FQueueSync;
  TWaiter* FFirst = nullptr;     // guarded by FQueueSync
  TWaiter* FLast = nullptr;      // guarded by FQueueSync
  TWaiter* FUpgrade = nullptr;   // guarded by FQueueSync
  std::atomic<std::thread::id> FHolder{};
  std::int32_t FDepth = 0;  // only the exclusive holder reads or writes it
  std::uint32_t FMaxWait = kOwnMaxWaitUnset;
  TMdbLockRank FRank = TMdbLockRank::None;
};

// Holds a lock for a scope: the write (exclusive) hold when Exclusive, else a read hold.
class TMdbLockGuard {
 public:
  TMdbLockGuard(TMdbReadWriteThreadSync& Sync, bool Exclusive, TMdbLockSite Where = TMdbLockSite::current())
      : FSync(Sync) {
    FSync.Lock(Exclusive, Where);
  }
  ~TMdbLockGuard() { FSync.Unlock(); }
  TMdbLockGuard(const TMdbLockGuard&) = delete;
  TMdbLockGuard& operator=(const TMdbLockGuard&) = delete;

 private:
  TMdbReadWriteThreadSync& FSync;
};
