// The engine's locks behind one abstract class: a reader/writer lock (many readers or one writer,
// re-entrant for the writing thread, fair by waiting time, with a timeout) and a plain exclusive lock
// over one critical section.
//
// Reader/writer rules: a waiter polls (retries at once while the tick count stands still, sleeps 1 ms
// each time it moved). Its wait level grows with its waiting time (ProgressFromTicks against the
// longest wait); a waiter publishes its level and a newcomer of the same kind whose level is lower
// stays out, so the longest waiter of a kind goes first. Readers get in while readers hold the lock,
// also while a writer waits. The writing thread may take further read and write holds. A thread that
// holds a read lock and asks for the write lock waits for its own read hold and ends in the timeout.
// After the longest wait (40,960 ms unless set otherwise) a reader raises 12362, a writer 12363; a
// timed-out caller holds nothing and withdraws the wait level it published. Builds with hold checks
// (debug, sanitized and ThreadSanitizer builds) count each thread's holds and refuse a write request
// made under the thread's own read hold at once (12363), instead of after the wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/classes/Classes.h"

inline constexpr std::uint32_t kMdbLockMaxWait = 40960;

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
  virtual void WaitAndLockForRead() = 0;
  virtual void WaitAndLockForWrite() = 0;
  virtual void Unlock() = 0;
  void Lock(bool Exclusive) { Exclusive ? WaitAndLockForWrite() : WaitAndLockForRead(); }

  TObject* FOwner = nullptr;
  AnsiString FOwnerName;
};

class TMdbReadWriteThreadSyncByCriticalSections : public TMdbReadWriteThreadSync {
  VELLUM_CLASS(TMdbReadWriteThreadSyncByCriticalSections)
 public:
  TMdbReadWriteThreadSyncByCriticalSections(TObject* pOwner, const AnsiString& OwnerDesc);
  void WaitAndLockForRead() override;
  void WaitAndLockForWrite() override;
  void Unlock() override;

  // The longest wait in ms before a waiter gives up; kMdbLockMaxWait unless set (tests shorten it).
  void SetMaxWait(std::uint32_t Ms) { FMaxWait = Ms; }
  std::uint32_t MaxWait() const { return FMaxWait; }
  // Whether this build counts each thread's holds (see above).
  static bool HoldChecks();
  // Snapshots for tests and diagnostics.
  std::int32_t Active() const;
  std::int32_t ActiveThreadID() const;
  Byte MaxWaitReadLevel() const;
  Byte MaxWaitWriteLevel() const;

 protected:
  // One admission attempt at wait level Level; true when the hold was taken.
  bool TryAdmitRead(Byte Level, std::int32_t ThreadID);
  bool TryAdmitWrite(Byte Level, std::int32_t ThreadID);

  // The holders and the writing (or first reading) thread in one word, changed by compare-and-swap:
  // low half FActive (< 0 the writer's nesting depth, > 0 the readers), high half FActiveThreadID. An
  // uncontended hold costs one atomic step to take and one to give back.
  static std::uint64_t Pack(std::int32_t Active, std::int32_t ThreadID) {
    return std::uint64_t(std::uint32_t(Active)) | (std::uint64_t(std::uint32_t(ThreadID)) << 32);
  }
  static std::int32_t ActiveOf(std::uint64_t State) { return std::int32_t(std::uint32_t(State)); }
  static std::int32_t ThreadOf(std::uint64_t State) { return std::int32_t(std::uint32_t(State >> 32)); }
  // Raises a published wait level to Level when it is higher.
  static void Publish(std::atomic<Byte>& Published, Byte Level);

  std::atomic<std::uint64_t> FState{Pack(0, -1)};
  std::atomic<Byte> FMaxWaitReadLevel{0};
  std::atomic<Byte> FMaxWaitWriteLevel{0};

 private:
  template <class Admit>
  void WaitFor(Admit&& TryAdmit, int TimeoutCode);
  std::uint32_t FMaxWait = kMdbLockMaxWait;
};

// Exclusive for every caller, re-entrant for the holding thread, waits without limit.
class TMdbReadWriteThreadSyncBySingleCriticalSection : public TMdbReadWriteThreadSync {
  VELLUM_CLASS(TMdbReadWriteThreadSyncBySingleCriticalSection)
 public:
  TMdbReadWriteThreadSyncBySingleCriticalSection() = default;
  void WaitAndLockForRead() override { FSect.lock(); }
  void WaitAndLockForWrite() override { FSect.lock(); }
  void Unlock() override { FSect.unlock(); }

 private:
  std::recursive_mutex FSect;
};

// Exclusive and re-entrant as the single critical section, and it knows its holder: the holding thread
// can ask how many holds it has, to give a single one back for a while. A hold can also be asked for
// with a bound on the wait (TryTakeFor).
class TMdbReentrantThreadSync : public TMdbReadWriteThreadSync {
  VELLUM_CLASS(TMdbReentrantThreadSync)
 public:
  TMdbReentrantThreadSync() = default;
  void WaitAndLockForRead() override { Take(); }
  void WaitAndLockForWrite() override { Take(); }
  void Unlock() override {
    if (--FDepth > 0) return;
    FHolder.store(std::thread::id(), std::memory_order_relaxed);
    FSect.unlock();
  }
  // The calling thread's holds: 0 when another thread holds it, or none does.
  std::int32_t HeldByCallingThread() const {
    return FHolder.load(std::memory_order_relaxed) == std::this_thread::get_id() ? FDepth : 0;
  }
  // A hold, unless another thread keeps the lock longer than Ms milliseconds (0: only when it is free
  // now); true when taken. The wait polls, as the reader/writer lock's does: a timed lock of the
  // mutex goes through a call ThreadSanitizer does not see, which would hide every hold taken so.
  bool TryTakeFor(std::uint32_t Ms) {
    if (Reenter()) return true;
    if (!MdbPollFor(Ms, [this] { return FSect.try_lock(); })) return false;
    Own();
    return true;
  }

 private:
  void Take() {
    if (Reenter()) return;
    FSect.lock();
    Own();
  }
  // The holder's further holds are counted here, not in the mutex: a plain mutex's hold and release
  // cost less than a re-entrant one's.
  bool Reenter() {
    if (FHolder.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
    ++FDepth;
    return true;
  }
  void Own() {
    FDepth = 1;
    FHolder.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  std::mutex FSect;
  std::atomic<std::thread::id> FHolder{};
  std::int32_t FDepth = 0;  // only the holder reads or writes it
};

// Holds a lock for a scope: the write (exclusive) hold when Exclusive, else a read hold.
class TMdbLockGuard {
 public:
  TMdbLockGuard(TMdbReadWriteThreadSync& Sync, bool Exclusive) : FSync(Sync) { FSync.Lock(Exclusive); }
  ~TMdbLockGuard() { FSync.Unlock(); }
  TMdbLockGuard(const TMdbLockGuard&) = delete;
  TMdbLockGuard& operator=(const TMdbLockGuard&) = delete;

 private:
  TMdbReadWriteThreadSync& FSync;
};
