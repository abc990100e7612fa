// The reader/writer lock with a shortened limit and the exclusive lock.
#include "engines/mdb/runtime/MdbCriticalSection.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engines/mdb/runtime/MdbUtils.h"
#include "MdbTestSupport.h"
#include "platform/sys/testing/TestWaits.h"

namespace {

using RWLock = TMdbQueuedReadWriteThreadSync;

// The lock is free: nobody holds it, shared or exclusive.
bool Free(const RWLock& L) { return L.SharedHolds() == 0 && !L.HeldExclusive(); }

TEST(MdbLocks, WriterIsReentrant) {
  RWLock L(nullptr, "Test");
  L.WaitAndLockForWrite();
  L.WaitAndLockForRead();
  L.WaitAndLockForWrite();
  EXPECT_EQ(L.HeldByCallingThread(), 3);
  EXPECT_EQ(L.SharedHolds(), 0u);
  L.Unlock();
  L.Unlock();
  L.Unlock();
  EXPECT_TRUE(Free(L));
  L.Unlock();  // an unlock too many leaves a free lock free
  EXPECT_TRUE(Free(L));
}

TEST(MdbLocks, ReadersHoldOffAWriterAndWriterHoldsOffReaders) {
  RWLock L(nullptr, "Test");
  L.WaitAndLockForRead();
  std::atomic<bool> Done{false};
  std::thread Other([&] {
    L.WaitAndLockForRead();  // readers share
    L.Unlock();
    L.WaitAndLockForWrite();
    Done = true;
    L.Unlock();
  });
  testwaits::UntilOrEnd([&] { return L.Waiting() == 1; }, "the writer's wait");
  EXPECT_FALSE(Done);
  L.Unlock();
  Other.join();
  EXPECT_TRUE(Done);

  L.WaitAndLockForWrite();
  std::atomic<bool> Read{false};
  std::thread Reader([&] {
    L.WaitAndLockForRead();
    Read = true;
    L.Unlock();
  });
  testwaits::UntilOrEnd([&] { return L.Waiting() == 1; }, "the reader's wait");
  EXPECT_FALSE(Read);
  L.Unlock();
  Reader.join();
  EXPECT_TRUE(Read);
}

// Writers on several threads, some nesting a read and a second write hold, others reading. Lost
// exclusion shows as a lost increment or a reader seeing a half-made pair.
TEST(MdbLocks, WritersExcludeEachOtherAndReadersAcrossThreads) {
  RWLock L(nullptr, "Test");
  constexpr int kThreads = 4, kRounds = 5000;
  long long Count = 0, Mirror = 0;
  std::atomic<bool> Torn{false};
  std::vector<std::thread> Threads;
  for (int t = 0; t < kThreads; ++t)
    Threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        L.WaitAndLockForWrite();
        if (t % 2 == 1) {
          L.WaitAndLockForRead();
          L.WaitAndLockForWrite();
        }
        ++Count;
        ++Mirror;
        if (t % 2 == 1) {
          L.Unlock();
          L.Unlock();
        }
        L.Unlock();
        L.WaitAndLockForRead();
        if (Count != Mirror) Torn = true;
        L.Unlock();
      }
    });
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(Count, kThreads * kRounds);
  EXPECT_FALSE(Torn);
  EXPECT_TRUE(Free(L));
}

// A wait ends after the lock's longest wait, holding nothing: a reader's with 12362, a writer's with
// 12363.
TEST(MdbLocks, AWaitPastTheLongestWaitIsRefusedHoldingNothing) {
  RWLock L(nullptr, "Test");
  L.SetMaxWait(60);
  L.WaitAndLockForRead();
  std::thread([&] { EXPECT_EQ(NativeCodeOf([&] { L.WaitAndLockForWrite(); }), 12363); }).join();
  EXPECT_EQ(L.SharedHolds(), 1u);
  EXPECT_EQ(L.Waiting(), 0u);
  L.Unlock();
  EXPECT_TRUE(Free(L));

  L.WaitAndLockForWrite();
  std::thread([&] { EXPECT_EQ(NativeCodeOf([&] { L.WaitAndLockForRead(); }), 12362); }).join();
  EXPECT_EQ(L.HeldByCallingThread(), 1);
  EXPECT_EQ(L.Waiting(), 0u);
  L.Unlock();
  EXPECT_TRUE(Free(L));
}

// A write asked for under the thread's own read hold would wait for that hold: it is refused at once,
// naming the lock, in every build; a writer's nested read and another thread's read are not such a hold.
TEST(MdbLocks, WriteUnderOwnReadIsRefusedAtOnce) {
  RWLock L(nullptr, "Probe");  // the full 41 s wait: only the check ends it in time
  L.WaitAndLockForRead();
  std::string Message;
  try {
    L.WaitAndLockForWrite();
    ADD_FAILURE() << "the write hold was granted";
  } catch (const EMdbException& E) {
    EXPECT_EQ(E.NativeError, 12363);
    Message = StringToUTF8(E.Message());
  }
  EXPECT_NE(Message.find("'Probe'"), std::string::npos) << Message;
  EXPECT_EQ(L.SharedHolds(), 1u);
  L.Unlock();

  // Write, nested read, write again: all the writer's.
  L.WaitAndLockForWrite();
  L.WaitAndLockForRead();
  L.WaitAndLockForWrite();
  EXPECT_EQ(L.HeldByCallingThread(), 3);
  L.Unlock();
  L.Unlock();
  L.Unlock();

  // A read on another thread keeps this one's write waiting, not refused.
  std::atomic<bool> Reading{false};
  std::thread Reader([&] {
    L.WaitAndLockForRead();
    Reading = true;
    testwaits::UntilOrEnd([&] { return L.Waiting() == 1; }, "the writer's wait");
    L.Unlock();
  });
  testwaits::UntilOrEnd([&] { return Reading.load(); }, "the reader's hold");
  L.WaitAndLockForWrite();
  EXPECT_EQ(L.HeldByCallingThread(), 1);
  L.Unlock();
  Reader.join();
}

// The lock of the database's own bookkeeping serves its waiters in turn, as the table hold's does: a
// writer that waits behind readers is served before the readers that come after it (they used to pass
// it while any reader held the lock, and a stream of overlapping readers kept it out until its 41 s
// ran out); the readers that came after it go in together once it is done.
TEST(MdbLocks, AWriterWaitingBehindReadersIsServedBeforeLaterReaders) {
  RWLock L(nullptr, "Test");
  L.WaitAndLockForRead();
  std::mutex OrderLock;
  std::vector<std::string> Order;
  const auto Note = [&](const char* What) {
    const std::lock_guard<std::mutex> G(OrderLock);
    Order.push_back(What);
  };
  std::thread Writer([&] {
    L.WaitAndLockForWrite();
    Note("writer");
    L.Unlock();
  });
  testwaits::UntilOrEnd([&] { return L.Waiting() == 1; }, "the writer's wait");
  std::vector<std::thread> Later;
  for (int i = 0; i < 2; ++i) {
    Later.emplace_back([&] {
      L.WaitAndLockForRead();
      Note("reader");
      L.Unlock();
    });
    testwaits::UntilOrEnd([&] { return L.Waiting() == static_cast<std::size_t>(i + 2); }, "the later reader's wait");
  }
  // Only readers hold the lock, and the later readers still wait behind the writer.
  EXPECT_EQ(L.SharedHolds(), 1u);
  L.Unlock();
  Writer.join();
  for (std::thread& T : Later) T.join();
  EXPECT_EQ(Order, (std::vector<std::string>{"writer", "reader", "reader"}));
  EXPECT_TRUE(Free(L));
}

// A waiter queued before the holder gives the lock back is served before the holder's next hold: the
// holder asks again at once and waits behind it (a reader asking beside a reader shares the lock).
TEST(MdbLocks, AWaiterQueuedBeforeAReleaseIsServedBeforeTheHoldersNextHold) {
  for (const bool WaiterWrites : {true, false})
    for (const bool AgainWrite : {true, false}) {
      if (!WaiterWrites && !AgainWrite) continue;
      SCOPED_TRACE(std::string(WaiterWrites ? "a writer" : "a reader") + " waits, the holder asks to " +
                   (AgainWrite ? "write" : "read") + " again");
      RWLock L(nullptr, "Test");
      L.WaitAndLockForWrite();
      std::mutex OrderLock;
      std::vector<std::string> Order;
      const auto Note = [&](const char* What) {
        const std::lock_guard<std::mutex> G(OrderLock);
        Order.push_back(What);
      };
      std::atomic<bool> Leave{false};
      std::thread Waiter([&] {
        L.Lock(WaiterWrites);
        Note("waiter");
        // Kept until the holder waits behind it: the holder was not let in past it meanwhile.
        testwaits::UntilOrEnd([&] { return Leave.load() || L.Waiting() == 1; }, "the holder's next wait");
        L.Unlock();
      });
      testwaits::UntilOrEnd([&] { return L.Waiting() == 1; }, "the waiter's wait");
      L.Unlock();
      L.Lock(AgainWrite);
      Note("holder");
      L.Unlock();
      Leave = true;
      Waiter.join();
      EXPECT_EQ(Order, (std::vector<std::string>{"waiter", "holder"}));
      EXPECT_TRUE(Free(L));
    }
}

// The writing thread takes further holds of its lock at once, and a reader further read holds, whoever
// waits: the waiters wait for that thread, so holding its further hold out would keep them all
// waiting until the longest wait ran out. A writer of the temporary database that named a new table
// under its own hold stayed so for 41 s, and every session with it.
TEST(MdbLocks, AHoldersFurtherHoldsGoPastItsWaiters) {
  struct TCase {
    bool HolderWrites;
    bool WaiterWrites;
    bool AgainWrite;
  };
  for (const TCase C : {TCase{true, false, false}, TCase{true, false, true}, TCase{true, true, false},
                        TCase{true, true, true}, TCase{false, true, false}}) {
    SCOPED_TRACE(std::string(C.HolderWrites ? "a writer" : "a reader") + " holds, " +
                 (C.WaiterWrites ? "a writer" : "a reader") + " waits, the holder asks to " +
                 (C.AgainWrite ? "write" : "read") + " again");
    RWLock L(nullptr, "Test");
    // A waiter refused only after 10 s.
    L.SetMaxWait(10000);
    L.Lock(C.HolderWrites);
    std::atomic<int> WaiterGot{0};
    std::thread Waiter([&] {
      WaiterGot = NativeCodeOf([&] {
        L.Lock(C.WaiterWrites);
        L.Unlock();
      });
    });
    testwaits::UntilOrEnd([&] { return L.Waiting() == 1; }, "the waiter's wait");
    L.Lock(C.AgainWrite);
    // In at once, the waiter still waiting.
    EXPECT_EQ(WaiterGot.load(), 0);
    EXPECT_EQ(L.Waiting(), 1u);
    L.Unlock();
    L.Unlock();
    Waiter.join();
    EXPECT_EQ(WaiterGot.load(), -1) << "the waiter was refused";
    EXPECT_TRUE(Free(L));
  }
}

// Every wait is timed by the engine's clock: moved on past the longest wait, it ends a wait at its
// next look, long before that much real time has passed.
std::atomic<std::uint32_t> Ticks{1000};
std::uint32_t ReadTicks() { return Ticks.load(); }

TEST(MdbLocks, AWaitIsTimedByTheEnginesClock) {
  SetMdbTickSource(&ReadTicks);
  RWLock L(nullptr, "Test");
  L.SetMaxWait(30000);
  L.WaitAndLockForWrite();
  std::atomic<int> Got{0};
  std::thread Waiter([&] { Got = NativeCodeOf([&] { L.WaitAndLockForRead(); }); });
  testwaits::UntilOrEnd([&] { return L.Waiting() == 1; }, "the waiter's wait");
  Ticks += 30001;
  Waiter.join();
  EXPECT_EQ(Got.load(), 12362);
  L.Unlock();
  SetMdbTickSource(nullptr);
}

// The re-entrant hold knows how many holds its holder has, and that another thread has none.
TEST(MdbLocks, ReentrantHoldCountsItsHoldersHolds) {
  TMdbQueuedReadWriteThreadSync L;
  EXPECT_EQ(L.HeldByCallingThread(), 0);
  L.Take();
  L.TakeShared();
  EXPECT_EQ(L.HeldByCallingThread(), 2);
  std::thread Other([&] { EXPECT_EQ(L.HeldByCallingThread(), 0); });
  Other.join();
  L.Give();
  EXPECT_EQ(L.HeldByCallingThread(), 1);
  L.Give();
  EXPECT_EQ(L.HeldByCallingThread(), 0);
}

// A bounded hold asked for by the holder is one more hold at once; another thread's is refused until
// the holder has given back every hold, then granted.
TEST(MdbLocks, ReentrantBoundedHoldNestsForItsHolderAlone) {
  TMdbQueuedReadWriteThreadSync L;
  ASSERT_TRUE(L.TryTakeFor(0));
  ASSERT_TRUE(L.TryTakeFor(0));
  L.Take();
  EXPECT_EQ(L.HeldByCallingThread(), 3);
  const auto OtherTakes = [&] {
    bool Taken = false;
    std::thread([&] {
      Taken = L.TryTakeFor(0);
      if (Taken) L.Give();
    }).join();
    return Taken;
  };
  for (int i = 3; i > 0; --i) {
    EXPECT_FALSE(OtherTakes()) << i << " holds left";
    L.Give();
  }
  EXPECT_EQ(L.HeldByCallingThread(), 0);
  EXPECT_TRUE(OtherTakes());
}

TEST(MdbLocks, SingleCriticalSectionExcludesEveryone) {
  for (bool Exclusive : {true, false}) {
    TMdbReadWriteThreadSyncBySingleCriticalSection L;
    L.Lock(Exclusive);
    L.Lock(Exclusive);  // re-entrant
    std::atomic<bool> In{false};
    std::thread Other([&] {
      L.Lock(false);
      In = true;
      L.Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(In);
    L.Unlock();
    L.Unlock();
    Other.join();
    EXPECT_TRUE(In);
  }
}

// A thread that waits for the table hold's lock is served before the holder takes it again: the
// holder gives it back and asks at once for it again, round after round, and the waiter still gets
// it within its bound. A waiter that polled for a free moment lost nearly every round.
TEST(MdbLocks, ReentrantHoldServesAWaiterBeforeAHolderThatComesBack) {
  TMdbQueuedReadWriteThreadSync L;
  std::atomic<bool> Stop{false}, Started{false};
  std::thread Busy([&] {
    while (!Stop) {
      L.Take();
      Started = true;
      const auto Until = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
      while (std::chrono::steady_clock::now() < Until) {
      }
      L.Give();
    }
  });
  testwaits::UntilOrEnd([&] { return Started.load(); }, "the busy thread's first hold");
  const bool Taken = L.TryTakeFor(2000);
  Stop = true;
  if (Taken) L.Give();
  Busy.join();
  EXPECT_TRUE(Taken);
}

// Waiters are served in the order they came, each once the one before it gives the lock back.
TEST(MdbLocks, ReentrantHoldServesWaitersInTheirOrder) {
  constexpr int kWaiters = 4;
  TMdbQueuedReadWriteThreadSync L;
  L.Take();
  std::mutex OrderLock;
  std::vector<int> Order;
  std::vector<std::thread> Waiters;
  for (int i = 0; i < kWaiters; ++i) {
    Waiters.emplace_back([&, i] {
      ASSERT_TRUE(L.TryTakeFor(5000));
      {
        std::lock_guard G(OrderLock);
        Order.push_back(i);
      }
      L.Give();
    });
    // The next comes once this one waits in the queue.
    testwaits::UntilOrEnd([&] { return L.Waiting() == static_cast<std::size_t>(i + 1); }, "the waiter's place in the queue");
  }
  L.Give();
  for (std::thread& T : Waiters) T.join();
  EXPECT_EQ(Order, (std::vector<int>{0, 1, 2, 3}));
}

// A waiter whose bound passes leaves the queue holding nothing; those behind it are served as before,
// and the lock comes free when the last is done.
TEST(MdbLocks, ReentrantHoldWaiterPastItsBoundLeavesTheQueue) {
  TMdbQueuedReadWriteThreadSync L;
  L.Take();
  std::atomic<bool> Late{false};
  std::thread Short([&] { EXPECT_FALSE(L.TryTakeFor(30)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::thread Long([&] {
    EXPECT_TRUE(L.TryTakeFor(5000));
    Late = true;
    L.Give();
  });
  Short.join();
  EXPECT_FALSE(Late);
  L.Give();
  Long.join();
  EXPECT_TRUE(Late);
  EXPECT_EQ(L.Waiting(), 0u);
  EXPECT_TRUE(L.TryTakeFor(0));
  L.Give();
}

// A bound counts from the start of the wait, not from the lock's last change of hands: behind a queue
// whose waiters each keep the lock a while, for less than the bound, a waiter is refused once its bound
// has passed, exclusive or shared. It used to wait on as long as the queue kept moving, however long
// that was.
TEST(MdbLocks, ReentrantHoldWaiterBehindAMovingQueueIsRefusedAtItsBound) {
  constexpr int kAhead = 5;
  constexpr auto kKeep = std::chrono::milliseconds(80);
  constexpr std::uint32_t kBound = 150;
  for (const bool Write : {true, false}) {
    SCOPED_TRACE(Write ? "exclusive" : "shared");
    TMdbQueuedReadWriteThreadSync L;
    L.Take();
    std::vector<std::thread> Ahead;
    for (int i = 0; i < kAhead; ++i) {
      Ahead.emplace_back([&] {
        L.Take();
        std::this_thread::sleep_for(kKeep);
        L.Give();
      });
      ASSERT_TRUE(testwaits::Until([&] { return L.Waiting() == static_cast<std::size_t>(i + 1); }));
    }
    std::promise<bool> Taken;
    std::thread Last([&] {
      const bool Got = Write ? L.TryTakeFor(kBound) : L.TryTakeSharedFor(kBound);
      if (Got) L.Give();
      Taken.set_value(Got);
    });
    ASSERT_TRUE(testwaits::Until([&] { return L.Waiting() == kAhead + 1; }));
    L.Give();
    // The queue moves every kKeep, well within the bound; the last waiter's turn comes after
    // kAhead * kKeep, well past it.
    EXPECT_FALSE(Taken.get_future().get());
    Last.join();
    for (std::thread& T : Ahead) T.join();
    EXPECT_EQ(L.Waiting(), 0u);
    EXPECT_TRUE(L.TryTakeFor(0));
    L.Give();
  }
}

// Shared holds of the table hold's lock go together: readers that find only readers get in at once,
// however many hold it, and an exclusive hold waits until the last of them gives it back.
TEST(MdbLocks, ReentrantHoldSharedHoldsGoTogether) {
  constexpr int kReaders = 6;
  TMdbQueuedReadWriteThreadSync L;
  std::atomic<int> In{0};
  std::atomic<bool> Leave{false};
  std::vector<std::thread> Readers;
  for (int i = 0; i < kReaders; ++i)
    Readers.emplace_back([&] {
      // Each is let in without a wait while the others hold it.
      ASSERT_TRUE(L.TryTakeSharedFor(0));
      ++In;
      testwaits::UntilOrEnd([&] { return Leave.load(); }, "the leave");
      L.Give();
    });
  EXPECT_TRUE(testwaits::Until([&] { return In == kReaders; }));
  EXPECT_EQ(L.SharedHolds(), std::uint32_t(kReaders));
  EXPECT_FALSE(L.TryTakeFor(0));
  Leave = true;
  for (std::thread& T : Readers) T.join();
  EXPECT_EQ(L.SharedHolds(), 0u);
  ASSERT_TRUE(L.TryTakeFor(0));
  EXPECT_FALSE(std::async(std::launch::async, [&] { return L.TryTakeSharedFor(0); }).get());
  L.Give();
}

// Turns between readers and writers: a writer that waits behind readers is served when the last of
// them is done, and a reader that comes after the waiting writer waits behind it (it would otherwise
// keep the writer out for as long as readers overlap); the readers queued behind a writer go in
// together once it is done.
TEST(MdbLocks, ReentrantHoldReaderAfterAWaitingWriterWaitsBehindIt) {
  TMdbQueuedReadWriteThreadSync L;
  ASSERT_TRUE(L.TryTakeSharedFor(0));
  std::mutex OrderLock;
  std::vector<std::string> Order;
  const auto Note = [&](const char* What) {
    const std::lock_guard<std::mutex> G(OrderLock);
    Order.push_back(What);
  };
  std::atomic<bool> WriterIn{false};
  std::thread Writer([&] {
    ASSERT_TRUE(L.TryTakeFor(5000));
    WriterIn = true;
    Note("writer");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    L.Give();
  });
  ASSERT_TRUE(testwaits::Until([&] { return L.Waiting() == 1; }));
  // Queued, not let in past the writer, although only readers hold the lock.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return L.TryTakeSharedFor(0); }).get());
  std::vector<std::thread> Late;
  for (int i = 0; i < 2; ++i)
    Late.emplace_back([&] {
      ASSERT_TRUE(L.TryTakeSharedFor(5000));
      EXPECT_TRUE(WriterIn);
      Note("reader");
      L.Give();
    });
  ASSERT_TRUE(testwaits::Until([&] { return L.Waiting() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(WriterIn);
  L.Give();
  Writer.join();
  for (std::thread& T : Late) T.join();
  EXPECT_EQ(Order, (std::vector<std::string>{"writer", "reader", "reader"}));
  EXPECT_EQ(L.Waiting(), 0u);
  EXPECT_TRUE(L.TryTakeFor(0));
  L.Give();
}

// A writer whose bound passes behind a reader that keeps the lock leaves the queue holding nothing,
// and the readers that queued behind it go in at once beside the reader still there.
TEST(MdbLocks, ReentrantHoldReadersBehindAWriterPastItsBoundGoIn) {
  TMdbQueuedReadWriteThreadSync L;
  ASSERT_TRUE(L.TryTakeSharedFor(0));
  std::thread Writer([&] { EXPECT_FALSE(L.TryTakeFor(100)); });
  ASSERT_TRUE(testwaits::Until([&] { return L.Waiting() == 1; }));
  std::atomic<bool> ReaderIn{false};
  std::thread Reader([&] {
    // Its own bound is far longer than the writer's: it goes in once the writer left.
    ASSERT_TRUE(L.TryTakeSharedFor(5000));
    ReaderIn = true;
    L.Give();
  });
  Writer.join();
  Reader.join();
  EXPECT_TRUE(ReaderIn);
  EXPECT_EQ(L.SharedHolds(), 1u);
  L.Give();
  EXPECT_EQ(L.Waiting(), 0u);
  EXPECT_TRUE(L.TryTakeFor(0));
  L.Give();
}

// A reader that needs the lock exclusive on top of its shared hold has it at once when it is the only
// holder, and else once the other readers are done, ahead of a writer that waits; a second thread
// upgrading beside it is refused at once (each would wait for the other's shared hold), and one that
// waits past its bound keeps its shared hold.
TEST(MdbLocks, ReentrantHoldUpgradesItsOwnSharedHold) {
  {
    TMdbQueuedReadWriteThreadSync L;
    ASSERT_TRUE(L.TryTakeSharedFor(0));
    ASSERT_TRUE(L.TryUpgradeFor(0));
    EXPECT_EQ(L.HeldByCallingThread(), 1);
    EXPECT_EQ(L.SharedHolds(), 0u);
    L.Give();
    EXPECT_TRUE(L.TryTakeFor(0));
    L.Give();
  }
  {
    TMdbQueuedReadWriteThreadSync L;
    ASSERT_TRUE(L.TryTakeSharedFor(0));
    std::atomic<bool> Leave{false}, OtherIn{false}, WriterIn{false};
    std::thread Other([&] {
      ASSERT_TRUE(L.TryTakeSharedFor(0));
      OtherIn = true;
      testwaits::UntilOrEnd([&] { return Leave.load(); }, "the leave");
      // Its own upgrade meets this thread's: refused at once.
      EXPECT_FALSE(L.TryUpgradeFor(5000));
      L.Give();
    });
    ASSERT_TRUE(testwaits::Until([&] { return OtherIn.load(); }));
    std::thread Writer([&] {
      ASSERT_TRUE(L.TryTakeFor(10000));
      WriterIn = true;
      L.Give();
    });
    ASSERT_TRUE(testwaits::Until([&] { return L.Waiting() == 1; }));
    // Past its bound with the other reader still there: refused, still holding its shared hold.
    EXPECT_FALSE(L.TryUpgradeFor(50));
    EXPECT_EQ(L.SharedHolds(), 2u);
    std::thread Release([&] {
      ASSERT_TRUE(testwaits::Until([&] { return L.Waiting() == 2; }));
      Leave = true;
    });
    ASSERT_TRUE(L.TryUpgradeFor(5000));
    EXPECT_FALSE(WriterIn);
    EXPECT_EQ(L.HeldByCallingThread(), 1);
    L.Give();
    Release.join();
    Other.join();
    Writer.join();
    EXPECT_TRUE(WriterIn);
  }
}

// The lock order: a lock of a lower rank asked for under one of a higher rank is refused at once
// (12360) where holds are counted, before any wait; a re-entry of a lock held is no step in the order,
// and ranks taken in order pass. Elsewhere nothing is checked.
TEST(MdbLocks, LockAgainstTheOrderIsRefusedWhereHoldsAreCounted) {
  if (!MdbThreadHolds::Checks()) GTEST_SKIP() << "holds are not counted in this build";
  TMdbRankedMutex Registry(TMdbLockRank::Registry);
  TMdbQueuedReadWriteThreadSync Database(nullptr, "db");
  Database.SetRank(TMdbLockRank::Database);
  TMdbReadWriteThreadSyncBySingleCriticalSection Manager(TMdbLockRank::LockManager);
  {
    std::lock_guard R(Registry);
    TMdbLockGuard D(Database, false);
    TMdbLockGuard M(Manager, true);
    std::lock_guard Again(Registry);
    Manager.AssertHeld("manager");
  }
  TMdbLockGuard M(Manager, true);
  EXPECT_EQ(NativeCodeOf([&] { Registry.lock(); }), 12360);
  EXPECT_EQ(NativeCodeOf([&] { Database.WaitAndLockForRead(); }), 12360);
  EXPECT_EQ(NativeCodeOf([&] { Database.AssertHeld("the database lock"); }), 12361);
  // Refused before the wait: another thread can take both.
  std::thread([&] {
    std::lock_guard R(Registry);
    TMdbLockGuard D(Database, true);
  }).join();
}

// Whoever holds the components' session lock, the registry, a database's lock or a lock manager waits
// for no table: a wait for a table (a hold, a table lock, a handle) under any of them is refused at once
// (12360) where holds are counted, and the session lock goes before the registry and a database's lock.
TEST(MdbLocks, AWaitForATableUnderALaterRankIsRefusedWhereHoldsAreCounted) {
  if (!MdbThreadHolds::Checks()) GTEST_SKIP() << "holds are not counted in this build";
  EXPECT_EQ(NativeCodeOf([] { MdbThreadHolds::WaitingForTable(); }), -1);
  for (const TMdbLockRank Rank :
       {TMdbLockRank::Session, TMdbLockRank::Registry, TMdbLockRank::Database, TMdbLockRank::LockManager}) {
    SCOPED_TRACE(static_cast<int>(Rank));
    TMdbRankedMutex Lock(Rank);
    {
      std::lock_guard G(Lock);
      EXPECT_EQ(NativeCodeOf([] { MdbThreadHolds::WaitingForTable(); }), 12360);
    }
    EXPECT_EQ(NativeCodeOf([] { MdbThreadHolds::WaitingForTable(); }), -1);
  }
  TMdbRankedMutex Session(TMdbLockRank::Session);
  TMdbRankedMutex Registry(TMdbLockRank::Registry);
  {
    std::lock_guard S(Session);
    std::lock_guard R(Registry);
  }
  std::lock_guard R(Registry);
  EXPECT_EQ(NativeCodeOf([&] { Session.lock(); }), 12360);
}

}  // namespace

namespace {

// The stall report of the builds with hold checks, caught for one test.
class TCaughtReports {
 public:
  explicit TCaughtReports(std::uint32_t AfterMs) {
    MdbThreadHolds::SetStallReport(AfterMs, [this](const std::string& Text) {
      std::lock_guard G(FLock);
      FTexts.push_back(Text);
    });
  }
  ~TCaughtReports() { MdbThreadHolds::SetStallReport(5000, {}); }
  std::vector<std::string> Texts() {
    std::lock_guard G(FLock);
    return FTexts;
  }

 private:
  std::mutex FLock;
  std::vector<std::string> FTexts;
};

}  // namespace

// A lock left held by one thread and waited for by another: the wait, once it has lasted the report's
// time, reports the waiter and the holder, the holder's thread, whether it holds it to read or to write,
// and the line that took it; for the reader/writer lock (either hold), the ranked mutex and the single
// lock with a rank alike.
TEST(MdbLocks, ALongWaitReportsTheHolderAndWhereItTookTheLock) {
  if (!MdbThreadHolds::Checks()) GTEST_SKIP() << "holders are recorded in debug and sanitized builds only";
  enum class TKind { ReadHold, WriteHold, RankedMutex, SingleLock };
  struct TCase {
    const char* Name;
    TKind Kind;
    const char* Expected;  // how the report names the holder's hold
  };
  const TCase Cases[] = {{"read hold", TKind::ReadHold, "(read)"},
                         {"write hold", TKind::WriteHold, "(write)"},
                         {"ranked mutex", TKind::RankedMutex, "database registry"},
                         {"single lock", TKind::SingleLock, "lock manager"}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TMdbQueuedReadWriteThreadSync RW(nullptr, "Probe");
    RW.SetRank(TMdbLockRank::Database);
    RW.SetMaxWait(60000);
    TMdbRankedMutex Registry(TMdbLockRank::Registry);
    TMdbReadWriteThreadSyncBySingleCriticalSection Manager(TMdbLockRank::LockManager);
    TCaughtReports Reports(100);
    std::atomic<int> HolderID{0};
    std::atomic<unsigned> Line{0};
    std::atomic<bool> Reported{false};
    std::thread Holder([&] {
      switch (C.Kind) {
        case TKind::ReadHold: RW.WaitAndLockForRead(); Line = __LINE__; break;
        case TKind::WriteHold: RW.WaitAndLockForWrite(); Line = __LINE__; break;
        case TKind::RankedMutex: Registry.lock(); Line = __LINE__; break;
        case TKind::SingleLock: Manager.Lock(true); Line = __LINE__; break;
      }
      HolderID = CurrentThreadID();
      // Kept until the waiter's report has come: the wait is the report's, not a guess of a time.
      testwaits::UntilOrEnd([&] { return Reported.load(); }, "the report");
      if (C.Kind == TKind::RankedMutex) Registry.unlock();
      else if (C.Kind == TKind::SingleLock) Manager.Unlock();
      else RW.Unlock();
    });
    testwaits::UntilOrEnd([&] { return HolderID.load() != 0; }, "the holder's hold");
    std::thread Watcher([&] {
      Reported = testwaits::Until([&] { return !Reports.Texts().empty(); });
    });
    // Waits until the holder lets go, which is once the report has come.
    switch (C.Kind) {
      case TKind::ReadHold:
      case TKind::WriteHold: RW.WaitAndLockForWrite(); RW.Unlock(); break;
      case TKind::RankedMutex: Registry.lock(); Registry.unlock(); break;
      case TKind::SingleLock: Manager.Lock(true); Manager.Unlock(); break;
    }
    Watcher.join();
    Holder.join();
    const std::vector<std::string> Texts = Reports.Texts();
    ASSERT_EQ(Texts.size(), 1u);
    const std::string& R = Texts[0];
    const std::string Holds = "thread " + std::to_string(HolderID.load()) + " waits for no lock\n  holds ";
    const std::string Taken = "taken at " + std::string(__FILE__) + ":" +
                              std::to_string(Line.load());
    EXPECT_NE(R.find("thread " + std::to_string(CurrentThreadID()) + " waits"), std::string::npos) << R;
    EXPECT_NE(R.find("held by thread " + std::to_string(HolderID.load())), std::string::npos) << R;
    EXPECT_NE(R.find(Holds), std::string::npos) << R;
    EXPECT_NE(R.find(C.Expected), std::string::npos) << R;
    EXPECT_NE(R.find(Taken), std::string::npos) << R;
    if (C.Kind == TKind::ReadHold || C.Kind == TKind::WriteHold) {
      EXPECT_NE(R.find("database lock 'Probe'"), std::string::npos) << R;
    }
  }
}

// The report lists read holds beside write holds, each with its count and place, and a read hold of
// a lock of a later rank keeps a lock of an earlier one out as a write hold does.
TEST(MdbLocks, TheReportListsTheCallingThreadsReadAndWriteHolds) {
  if (!MdbThreadHolds::Checks()) GTEST_SKIP() << "holders are recorded in debug and sanitized builds only";
  TMdbQueuedReadWriteThreadSync A(nullptr, "First"), B(nullptr, "Second");
  A.SetRank(TMdbLockRank::Database);
  TMdbRankedMutex Registry(TMdbLockRank::Registry);
  // Each hold is taken on the line that notes it.
  A.WaitAndLockForRead(); const unsigned LineA = __LINE__;
  A.WaitAndLockForRead();
  B.WaitAndLockForWrite(); const unsigned LineB = __LINE__;
  const std::string R = MdbThreadHolds::Report();
  const std::string File = __FILE__;
  EXPECT_NE(R.find("database lock 'First'"), std::string::npos) << R;
  EXPECT_NE(R.find("(read x2), taken at " + File + ":" + std::to_string(LineA)), std::string::npos) << R;
  EXPECT_NE(R.find("lock 'Second'"), std::string::npos) << R;
  EXPECT_NE(R.find("(write), taken at " + File + ":" + std::to_string(LineB)), std::string::npos) << R;
  EXPECT_EQ(NativeCodeOf([&] { Registry.lock(); }), 12360);
  // Another thread's wait refused by the lock's longest wait, long before the report's time, reports
  // this thread's hold all the same.
  TCaughtReports Reports(60000);
  B.SetMaxWait(5);
  EXPECT_EQ(NativeCodeOf([&] { B.WaitAndLockForRead(); }), -1);
  std::thread([&] { EXPECT_EQ(NativeCodeOf([&] { B.WaitAndLockForRead(); }), 12362); }).join();
  ASSERT_EQ(Reports.Texts().size(), 1u);
  EXPECT_NE(Reports.Texts()[0].find("(write x2), taken at " + File + ":" + std::to_string(LineB)), std::string::npos)
      << Reports.Texts()[0];
  B.Unlock();
  B.Unlock();
  A.Unlock();
  A.Unlock();
  EXPECT_EQ(MdbThreadHolds::Report().find("'First'"), std::string::npos);
}
