#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engines/mdb/storage/MdbDatabaseData.h"
#include "MdbStorageTestSupport.h"
#include "engines/mdb/storage/MdbTableData.h"
#include "engines/mdb/storage/MdbTableLockManager.h"
#include "platform/sys/testing/TestWaits.h"

namespace {

class MdbTableLockManagerTest : public MdbStorageTest {
 protected:
  void SetUp() override {
    MdbStorageTest::SetUp();
    Table = std::make_unique<TMdbTableData>(&Db);
    Locks = std::make_unique<TMdbTableLockManager>(Table.get(), false);
    // Refusals end after one short wait instead of the in-memory second.
    Locks->SetMaxWaitLockTime(5);
  }
  void TearDown() override {
    Locks.reset();
    Table.reset();
    MdbStorageTest::TearDown();
  }

  TMdbDatabaseData Db;
  std::unique_ptr<TMdbTableData> Table;
  std::unique_ptr<TMdbTableLockManager> Locks;
};

constexpr std::int32_t A = 1, B = 2, C = 3;

struct TStep {
  std::int32_t Session;
  TMdbLockType Type;
  std::optional<TMdbRecordID> Record;
  bool Expected;
};

struct TNextRequests {
  const char* Name;
  std::vector<TStep> Steps;
};

// Each case on a fresh manager of Table: session A takes and gives back Type three times (a run its
// lease may stand for), then the case's steps ask in turn.
void ExpectAfterARun(TMdbTableData* Table, TMdbLockType Type, const std::vector<TNextRequests>& Cases) {
  for (const TNextRequests& N : Cases) {
    SCOPED_TRACE(N.Name);
    TMdbTableLockManager M(Table, false);
    M.SetMaxWaitLockTime(5);
    ASSERT_TRUE(M.LockTable(A, ltIS, nullptr, false));
    for (int Run = 0; Run < 3; ++Run) {
      EXPECT_TRUE(M.LockTable(A, Type, nullptr, false));
      M.UnlockTable(A, Type);
    }
    for (std::size_t i = 0; i < N.Steps.size(); ++i) {
      SCOPED_TRACE(i);
      const TStep& St = N.Steps[i];
      EXPECT_EQ(M.LockTable(St.Session, St.Type, St.Record ? &*St.Record : nullptr, false), St.Expected);
    }
  }
}

struct TScenario {
  const char* Name;
  std::vector<TStep> Steps;
};

TEST_F(MdbTableLockManagerTest, GrantsAndRefusesByKindAndHolder) {
  const TMdbRecordID R5{5, 0}, R6{6, 0};
  const std::vector<TScenario> Scenarios = {
      {"two openers, a third asks X", {{A, ltIS, {}, true}, {B, ltIS, {}, true}, {C, ltX, {}, false}}},
      {"the only opener takes X", {{A, ltIS, {}, true}, {A, ltX, {}, true}, {B, ltIS, {}, false}}},
      {"X holds everything", {{A, ltIS, {}, true}, {A, ltX, {}, true}, {A, ltRW, {}, true}, {A, ltU, R5, true}}},
      {"RW holder asks again", {{A, ltIS, {}, true}, {A, ltRW, {}, true}, {A, ltS, {}, true}, {A, ltIRW, {}, true}, {A, ltRW, {}, true}}},
      {"RW blocks others", {{A, ltIS, {}, true}, {A, ltRW, {}, true}, {B, ltIS, {}, true}, {B, ltS, {}, false}, {B, ltIRW, {}, false}, {B, ltRW, {}, false}}},
      {"RW refused while another holds S", {{A, ltIS, {}, true}, {A, ltS, {}, true}, {B, ltIS, {}, true}, {B, ltS, {}, true}, {B, ltRW, {}, false}}},
      {"RW granted when only the requester holds S", {{A, ltIS, {}, true}, {A, ltS, {}, true}, {A, ltRW, {}, true}}},
      {"IRW is one writer's, S still shares", {{A, ltIS, {}, true}, {A, ltIRW, {}, true}, {B, ltIS, {}, true}, {B, ltIRW, {}, false}, {B, ltS, {}, true}, {B, ltRW, {}, false}, {A, ltRW, {}, false}}},
      {"U per record", {{A, ltU, R5, true}, {B, ltU, R5, false}, {B, ltU, R6, true}, {A, ltU, R5, true}, {C, ltU, R6, false}}},
  };
  for (const TScenario& S : Scenarios) {
    SCOPED_TRACE(S.Name);
    TMdbTableLockManager M(Table.get(), false);
    M.SetMaxWaitLockTime(5);
    for (std::size_t i = 0; i < S.Steps.size(); ++i) {
      const TStep& St = S.Steps[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(M.LockTable(St.Session, St.Type, St.Record ? &*St.Record : nullptr, false), St.Expected);
    }
    EXPECT_EQ(M.WaitingCount(), 0u);
  }
}

TEST_F(MdbTableLockManagerTest, ReleasesRestoreTheTableState) {
  const TMdbRecordID R5{5, 0};
  ASSERT_TRUE(Locks->LockTable(A, ltIS, nullptr, false));
  ASSERT_TRUE(Locks->LockTable(A, ltS, nullptr, false));
  ASSERT_TRUE(Locks->LockTable(A, ltRW, nullptr, false));
  ASSERT_TRUE(Locks->LockTable(A, ltU, &R5, false));
  ASSERT_TRUE(Locks->LockTable(A, ltU, &R5, false));
  // A refused request of a session that holds nothing leaves no record behind.
  EXPECT_FALSE(Locks->LockTable(B, ltU, &R5, false));
  EXPECT_EQ(Locks->SessionLockCount(), 1u);

  Locks->UnlockTable(A, ltU);
  Locks->UnlockTable(A, ltRW);
  Locks->UnlockTable(A, ltS);
  Locks->UnlockTable(B, ltX);  // nothing held: nothing happens
  TMdbTableLockInfo I = Locks->TableLockInfo();
  EXPECT_EQ(I.NumLockU, 0u);
  EXPECT_EQ(I.NumLockS, 0u);
  EXPECT_EQ(I.LockRWSessionID, -1);
  EXPECT_EQ(I.NumLockIS, 1u);

  // Closing the table while still writing keeps the session's RW recorded until it is released.
  ASSERT_TRUE(Locks->LockTable(A, ltRW, nullptr, false));
  Locks->UnlockTable(A, ltIS);
  EXPECT_EQ(Locks->TableLockInfo().LockRWSessionID, A);
  EXPECT_FALSE(Locks->UnlockSessionAll(A));
  I = Locks->TableLockInfo();
  EXPECT_EQ(I.LockRWSessionID, -1);
  EXPECT_EQ(I.NumLockIS, 0u);
  EXPECT_EQ(Locks->SessionLockCount(), 0u);
  EXPECT_TRUE(Locks->LockTable(B, ltX, nullptr, false));
}

TEST_F(MdbTableLockManagerTest, TransactionKeepsItsLocksUntilItEnds) {
  for (TMdbLockType T : {ltIS, ltS, ltIRW}) ASSERT_TRUE(Locks->LockTable(A, T, nullptr, true));
  EXPECT_TRUE(Locks->HasTransactionLocks(A));
  // Asked again inside the transaction: granted without counting again.
  EXPECT_TRUE(Locks->LockTable(A, ltS, nullptr, true));
  EXPECT_EQ(Locks->TableLockInfo().NumLockS, 1u);

  ASSERT_TRUE(Locks->LockTable(B, ltIS, nullptr, false));
  EXPECT_FALSE(Locks->TryToLockRWForCommit(B));  // no transaction, table not exclusive
  EXPECT_FALSE(Locks->LockTable(B, ltIRW, nullptr, false));
  Locks->UnlockTable(B, ltIS);
  EXPECT_TRUE(Locks->TryToLockRWForCommit(A));
  EXPECT_EQ(Locks->TableLockInfo().LockRWSessionID, A);

  // The last cursor of the session closes inside the transaction: the table stays open for it.
  Locks->UnlockTable(A, ltIS);
  EXPECT_EQ(Locks->TableLockInfo().NumLockIS, 1u);
  EXPECT_FALSE(Locks->LockTable(B, ltX, nullptr, false));

  Locks->FinishTransaction(A);
  const TMdbTableLockInfo I = Locks->TableLockInfo();
  EXPECT_EQ(I.LockRWSessionID, -1);
  EXPECT_EQ(I.LockIRWSessionID, -1);
  EXPECT_EQ(I.NumLockS, 0u);
  EXPECT_EQ(I.NumLockIS, 0u);
  EXPECT_FALSE(Locks->HasTransactionLocks(A));
  EXPECT_EQ(Locks->SessionLockCount(), 0u);
  EXPECT_TRUE(Locks->LockTable(B, ltX, nullptr, false));
}

TEST_F(MdbTableLockManagerTest, ExclusiveReleasedInsideTransactionLeavesWeakerLocks) {
  std::atomic<std::int32_t> Writer{A};
  Locks->SetTransactionSessionIDSource(&Writer);
  ASSERT_TRUE(Locks->LockTable(A, ltIS, nullptr, true));
  ASSERT_TRUE(Locks->LockTable(A, ltX, nullptr, true));
  Locks->UnlockTable(A, ltX);
  TMdbTableLockInfo I = Locks->TableLockInfo();
  EXPECT_EQ(I.LockXSessionID, -1);
  EXPECT_EQ(I.LockIRWSessionID, A);
  EXPECT_FALSE(Locks->LockTable(B, ltIRW, nullptr, false));
  Locks->FinishTransaction(A);
  I = Locks->TableLockInfo();
  EXPECT_EQ(I.LockIRWSessionID, -1);
  EXPECT_EQ(I.NumLockIS, 0u);
  EXPECT_EQ(Locks->SessionLockCount(), 0u);
}

TEST_F(MdbTableLockManagerTest, NilOwnerRaises) {
  try {
    TMdbTableLockManager M(nullptr, false);
    FAIL();
  } catch (const EMdbException& E) {
    EXPECT_EQ(E.NativeError, 11944);
  }
  EXPECT_EQ(TMdbTableLockManager(Table.get(), false).MaxWaitLockTime(), 1000u);
}

TEST_F(MdbTableLockManagerTest, WaiterIsGrantedOnceTheHolderLetsGo) {
  // A limit no healthy run reaches: the waiter must be woken by the release, not by the limit.
  Locks->SetMaxWaitLockTime(10000);
  ASSERT_TRUE(Locks->LockTable(A, ltIS, nullptr, false));
  ASSERT_TRUE(Locks->LockTable(A, ltX, nullptr, false));
  std::atomic<int> Result{-1};
  std::thread Waiter([&] { Result = Locks->LockTable(B, ltIS, nullptr, false) ? 1 : 0; });
  testwaits::UntilOrEnd([&] { return Locks->WaitingCount() != 0; }, "the waiter");
  EXPECT_EQ(Result.load(), -1);
  Locks->UnlockTable(A, ltX);
  Waiter.join();
  EXPECT_EQ(Result.load(), 1);
  EXPECT_EQ(Locks->TableLockInfo().NumLockIS, 2u);
  EXPECT_EQ(Locks->WaitingCount(), 0u);

  // Never released: the waiter gives up at the limit and leaves nothing behind.
  Locks->SetMaxWaitLockTime(20);
  std::thread Refused([&] { Result = Locks->LockTable(C, ltX, nullptr, false) ? 1 : 0; });
  Refused.join();
  EXPECT_EQ(Result.load(), 0);
  EXPECT_EQ(Locks->SessionLockCount(), 2u);
}

// A session's run of writes keeps its RW between them while nobody else asks; whoever asks next must
// find the table as the release left it, and a holder in the middle of a write must still be waited for.
TEST_F(MdbTableLockManagerTest, ARunOfWritesGivesWayToTheNextRequest) {
  // One post's lock, taken and given back.
  const auto Write = [](TMdbTableLockManager& M, std::int32_t Session) {
    EXPECT_TRUE(M.LockTable(Session, ltRW, nullptr, false));
    M.UnlockTable(Session, ltRW);
  };
  const std::vector<TNextRequests> Cases = {
      {"another session reads", {{B, ltIS, {}, true}, {B, ltS, {}, true}, {A, ltRW, {}, false}}},
      {"another session writes", {{B, ltIS, {}, true}, {B, ltRW, {}, true}, {A, ltRW, {}, false}, {A, ltS, {}, false}}},
      {"another session starts a transaction", {{B, ltIS, {}, true}, {B, ltIRW, {}, true}, {A, ltRW, {}, false}}},
      {"the writer starts a transaction", {{A, ltIRW, {}, true}, {B, ltIS, {}, true}, {B, ltS, {}, true}}},
      {"the writer takes the table", {{A, ltX, {}, true}, {B, ltIS, {}, false}}},
  };
  ExpectAfterARun(Table.get(), ltRW, Cases);

  // Between two writes the table shows no writer, and a session that lets go of everything holds nothing.
  ASSERT_TRUE(Locks->LockTable(A, ltIS, nullptr, false));
  Write(*Locks, A);
  EXPECT_EQ(Locks->TableLockInfo().LockRWSessionID, -1);
  Write(*Locks, A);
  Locks->UnlockSessionAll(A);
  EXPECT_EQ(Locks->SessionLockCount(), 0u);
  EXPECT_TRUE(Locks->LockTable(B, ltX, nullptr, false));
  Locks->UnlockTable(B, ltX);

  // In the middle of a write the writer holds the table: a request is refused, and granted after it.
  ASSERT_TRUE(Locks->LockTable(A, ltIS, nullptr, false));
  Write(*Locks, A);
  ASSERT_TRUE(Locks->LockTable(A, ltRW, nullptr, false));
  EXPECT_EQ(Locks->TableLockInfo().LockRWSessionID, A);
  EXPECT_FALSE(Locks->LockTable(C, ltS, nullptr, false));
  Locks->UnlockTable(A, ltRW);
  EXPECT_TRUE(Locks->LockTable(C, ltS, nullptr, false));
  EXPECT_FALSE(Locks->LockTable(A, ltRW, nullptr, false));
  Locks->UnlockTable(C, ltS);
  Write(*Locks, A);
}

// A session's run of reads (a kept statement run again) keeps its S between them while nobody else asks;
// whoever asks next must find the table as the release left it, and a reader in the middle of a read
// must still be waited for.
TEST_F(MdbTableLockManagerTest, ARunOfReadsGivesWayToTheNextRequest) {
  const auto Read = [](TMdbTableLockManager& M, std::int32_t Session) {
    EXPECT_TRUE(M.LockTable(Session, ltS, nullptr, false));
    M.UnlockTable(Session, ltS);
  };
  const std::vector<TNextRequests> Cases = {
      {"another session writes", {{B, ltIS, {}, true}, {B, ltRW, {}, true}, {A, ltS, {}, false}}},
      {"another session reads, then writes", {{B, ltIS, {}, true}, {B, ltS, {}, true}, {B, ltRW, {}, true}}},
      {"another session starts a transaction", {{B, ltIS, {}, true}, {B, ltIRW, {}, true}, {B, ltRW, {}, true}}},
      {"the reader writes", {{A, ltRW, {}, true}, {B, ltIS, {}, true}, {B, ltS, {}, false}}},
      {"the reader takes the table", {{A, ltX, {}, true}, {B, ltIS, {}, false}}},
  };
  ExpectAfterARun(Table.get(), ltS, Cases);

  // Between two reads the table shows no reader; two readers taking turns leave no count behind, and a
  // session that lets go of everything holds nothing.
  ASSERT_TRUE(Locks->LockTable(A, ltIS, nullptr, false));
  ASSERT_TRUE(Locks->LockTable(B, ltIS, nullptr, false));
  Read(*Locks, A);
  EXPECT_EQ(Locks->TableLockInfo().NumLockS, 0u);
  for (int Run = 0; Run < 3; ++Run) {
    Read(*Locks, A);
    Read(*Locks, B);
  }
  EXPECT_EQ(Locks->TableLockInfo().NumLockS, 0u);
  // A second S of the session beside the one it keeps between reads: both are given back.
  Read(*Locks, A);
  ASSERT_TRUE(Locks->LockTable(A, ltS, nullptr, false));
  ASSERT_TRUE(Locks->LockTable(A, ltS, nullptr, false));
  Locks->UnlockTable(A, ltS);
  Locks->UnlockTable(A, ltS);
  EXPECT_EQ(Locks->TableLockInfo().NumLockS, 0u);
  Read(*Locks, A);
  Locks->UnlockSessionAll(A);
  Locks->UnlockSessionAll(B);
  EXPECT_EQ(Locks->SessionLockCount(), 0u);
  EXPECT_TRUE(Locks->LockTable(C, ltX, nullptr, false));
  Locks->UnlockTable(C, ltX);

  // In the middle of a read the reader holds the table against writers: a write is refused, and
  // granted after it.
  ASSERT_TRUE(Locks->LockTable(A, ltIS, nullptr, false));
  Read(*Locks, A);
  ASSERT_TRUE(Locks->LockTable(A, ltS, nullptr, false));
  EXPECT_EQ(Locks->TableLockInfo().NumLockS, 1u);
  EXPECT_FALSE(Locks->LockTable(C, ltRW, nullptr, false));
  Locks->UnlockTable(A, ltS);
  EXPECT_TRUE(Locks->LockTable(C, ltRW, nullptr, false));
  EXPECT_FALSE(Locks->LockTable(A, ltS, nullptr, false));
  Locks->UnlockTable(C, ltRW);
  Read(*Locks, A);
}

// Writers and readers on three threads: no writer may ever be inside beside anyone else. Bounded: each
// request waits one second at most, and a refusal only skips a turn.
TEST_F(MdbTableLockManagerTest, WritersAndReadersOnThreadsNeverOverlap) {
  // Retries every millisecond, so that the waiting list is often empty and runs of writes are kept.
  Locks->SetMaxWaitLockTime(200);
  constexpr int kTurns = 500;
  std::atomic<int> Writers{0}, Readers{0}, Overlaps{0}, Granted{0}, Ready{0};
  // All three start together, so that their turns interleave.
  const auto Start = [&] {
    ++Ready;
    testwaits::UntilOrEnd([&] { return Ready.load() >= 3; }, "the other sessions");
  };
  // A session's turns with Type: Inside counts the sessions inside with that type, Opposite those of
  // the other; RW shares with nobody, S with S.
  const auto Turns = [&](std::int32_t Session, TMdbLockType Type, int Count, std::atomic<int>& Inside,
                         std::atomic<int>& Opposite) {
    const bool Open = Locks->LockTable(Session, ltIS, nullptr, false);
    Start();
    if (!Open) return;
    const bool Alone = Type == ltRW;
    for (int i = 0; i < Count; ++i) {
      if (!Locks->LockTable(Session, Type, nullptr, false)) continue;
      ++Granted;
      if ((Inside.fetch_add(1) != 0 && Alone) || Opposite.load() != 0) ++Overlaps;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      if (Opposite.load() != 0) ++Overlaps;
      --Inside;
      Locks->UnlockTable(Session, Type);
      // A pause between two turns: the other sessions' requests come while the lock is given back.
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    Locks->UnlockTable(Session, ltIS);
  };
  const auto Run = [&](std::int32_t Session, TMdbLockType Type, int Count) {
    if (Type == ltRW) Turns(Session, Type, Count, Writers, Readers);
    else Turns(Session, Type, Count, Readers, Writers);
  };
  // Two writers and a reader, then a writer and two readers (runs of reads kept between turns).
  for (const bool TwoWriters : {true, false}) {
    SCOPED_TRACE(TwoWriters ? "two writers" : "two readers");
    Ready = 0;
    Granted = 0;
    std::thread TA(Run, A, ltRW, kTurns);
    std::thread TB(Run, B, TwoWriters ? ltRW : ltS, TwoWriters ? kTurns : kTurns / 4);
    std::thread TC(Run, C, ltS, kTurns / 4);
    TA.join();
    TB.join();
    TC.join();
    EXPECT_EQ(Overlaps.load(), 0) << Granted.load();
    EXPECT_GT(Granted.load(), TwoWriters ? kTurns : kTurns / 2);
    EXPECT_EQ(Locks->SessionLockCount(), 0u);
    const TMdbTableLockInfo I = Locks->TableLockInfo();
    EXPECT_EQ(I.LockRWSessionID, -1);
    EXPECT_EQ(I.NumLockS, 0u);
  }
}

// Readers open and close cursors on the table (IS) without pause, their opens overlapping, while a
// session asks for the table to itself (X, as a structure change does): the readers that come after
// it wait for their turn, so it is granted within its wait, and the readers go on after it. The
// readers used to keep at least one cursor open at every moment and the request starved.
TEST_F(MdbTableLockManagerTest, AnExclusiveRequestIsServedBesideSteadyReaders) {
  Locks->SetMaxWaitLockTime(2000);
  constexpr int kReaders = 3;
  std::atomic<bool> Stop{false};
  std::atomic<int> Opened{0};
  std::vector<std::thread> Readers;
  for (int r = 0; r < kReaders; ++r)
    Readers.emplace_back([&, r] {
      while (!Stop) {
        if (!Locks->LockTable(10 + r, ltIS, nullptr, false)) continue;
        ++Opened;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Locks->UnlockTable(10 + r, ltIS);
      }
    });
  testwaits::UntilOrEnd([&] { return Opened >= 3 * kReaders; }, "the readers' opens");
  const bool Granted = Locks->LockTable(A, ltX, nullptr, false);
  if (Granted) Locks->UnlockTable(A, ltX);
  const int Before = Opened;
  if (Granted) testwaits::UntilOrEnd([&] { return Opened >= Before + kReaders; }, "the readers' opens after it");
  Stop = true;
  for (std::thread& T : Readers) T.join();
  EXPECT_TRUE(Granted);
  EXPECT_EQ(Locks->SessionLockCount(), 0u);
}

// A request that conflicts with a waiting one is served after it, however soon after it came: one by
// one, a holder of S, a waiting RW (it waits for that S), and a session asking for S. The S comes
// after the RW and would keep it waiting, so it waits behind it, and is granted once the RW has been
// given back. Requests used to be ordered by how long they had waited in steps of a few milliseconds,
// and one that came within the same step as the waiter went ahead of it.
TEST_F(MdbTableLockManagerTest, ARequestThatComesAfterAConflictingWaiterIsServedAfterIt) {
  struct TCase {
    const char* Name;
    TMdbLockType Waiter;  // asked by B while A holds S
    TMdbLockType Later;   // asked by C just after
  };
  const std::vector<TCase> Cases = {
      {"a reader after a waiting write", ltRW, ltS},
      {"a transaction's first access after a waiting write", ltRW, ltIRW},
      {"a write after a waiting write", ltRW, ltRW},
  };
  for (const TCase& K : Cases) {
    SCOPED_TRACE(K.Name);
    TMdbTableLockManager M(Table.get(), false);
    // Long enough that a healthy run never reaches it: the waiters must be let in by the releases.
    M.SetMaxWaitLockTime(10000);
    for (std::int32_t S : {A, B, C}) ASSERT_TRUE(M.LockTable(S, ltIS, nullptr, false));
    ASSERT_TRUE(M.LockTable(A, ltS, nullptr, false));
    std::atomic<int> Order{0}, WaiterAt{0}, LaterAt{0};
    std::thread Waiter([&] {
      if (M.LockTable(B, K.Waiter, nullptr, false)) {
        WaiterAt = ++Order;
        M.UnlockTable(B, K.Waiter);
      }
    });
    testwaits::UntilOrEnd([&] { return M.WaitingCount() != 0; }, "the waiter");
    std::thread Later([&] {
      if (M.LockTable(C, K.Later, nullptr, false)) {
        LaterAt = ++Order;
        M.UnlockTable(C, K.Later);
      }
    });
    // The later request either waits (behind the waiter) or, wrongly, is granted beside the holder.
    testwaits::UntilOrEnd([&] { return M.WaitingCount() >= 2 || LaterAt != 0; }, "the later request");
    M.UnlockTable(A, ltS);
    Waiter.join();
    Later.join();
    EXPECT_EQ(WaiterAt.load(), 1);
    EXPECT_EQ(LaterAt.load(), 2);
    EXPECT_EQ(M.WaitingCount(), 0u);
  }
}

// Turns across tables: a transaction's end yields to the sessions waiting for the table then, and the
// ender's next request waits until each is done with what it waited in: its transaction, whichever
// lock it waited for (one it keeps, or a look that does not join), else the statement (its waits
// together), else the wait itself; a refused wait leaves no turn. A waiter is busy from the moment it
// stands in the queue, and the turn is the ending session's own: another session of the same id goes
// at once.
TEST_F(MdbTableLockManagerTest, AnEndingTransactionsNextRequestWaitsUntilEachWaiterIsDone) {
  enum class TIn { Transaction, Statement, Nothing };
  struct TCase {
    const char* Name;
    TIn In;
    TMdbLockType Type;
    bool Kept;     // asked for the transaction (kept until it ends) rather than looked at
    bool Refused;  // the waiter gives up before the holder ends
    bool BusyAfter;  // still busy once its wait is over
  };
  const std::vector<TCase> Cases = {
      {"a join inside a transaction", TIn::Transaction, ltIRW, true, false, true},
      {"a look inside a transaction", TIn::Transaction, ltS, false, false, true},
      {"a read in a statement", TIn::Statement, ltS, false, false, true},
      {"a read on its own", TIn::Nothing, ltS, false, false, false},
      {"a refused join inside a transaction", TIn::Transaction, ltIRW, true, true, false},
  };
  for (const TCase& K : Cases) {
    SCOPED_TRACE(K.Name);
    TMdbTableLockManager M(Table.get(), false);
    M.SetMaxWaitLockTime(K.Refused ? 50 : 30000);
    const auto TurnsA = std::make_shared<TMdbLockTurns>();
    const auto TurnsB = std::make_shared<TMdbLockTurns>();
    // A's transaction has written the table.
    TurnsA->TransactionBegins();
    ASSERT_TRUE(M.LockTable(A, ltIRW, nullptr, true, TurnsA.get()));
    ASSERT_TRUE(M.LockTable(A, ltRW, nullptr, true, TurnsA.get()));
    std::atomic<int> Step{0}, Order{0}, WaiterEndedAt{0};
    std::atomic<bool> EndWaiter{false};
    std::string Granted;
    std::thread Waiter([&] {
      std::optional<TMdbLockWaitsTogether> Statement;
      if (K.In == TIn::Transaction) TurnsB->TransactionBegins();
      if (K.In == TIn::Statement) Statement.emplace(30000);
      Granted = M.LockTable(B, K.Type, nullptr, K.Kept, TurnsB.get()) ? "granted" : "refused";
      Step = 1;
      testwaits::Until([&] { return EndWaiter.load(); });
      if (Granted == "granted" && !K.Kept) M.UnlockTable(B, K.Type);
      if (K.In == TIn::Transaction) {
        if (K.Kept) M.FinishTransaction(B, TurnsB.get());
        TurnsB->TransactionEnds();
      }
      Statement.reset();
      WaiterEndedAt = ++Order;
    });
    testwaits::UntilOrEnd([&] { return M.WaitingCount() != 0; }, "the waiter");
    // Busy as soon as it stands in the queue: an end that comes now finds it so. (A waiter to be
    // refused may be gone already.)
    if (K.Refused) testwaits::UntilOrEnd([&] { return Step.load() == 1; }, "the refusal");
    else EXPECT_TRUE(TurnsB->Busy());
    M.FinishTransaction(A, TurnsA.get());
    TurnsA->TransactionEnds();
    EXPECT_EQ(TurnsA->Yields(), !K.Refused);
    testwaits::UntilOrEnd([&] { return Step.load() == 1; }, "the waiter's grant");
    EXPECT_EQ(Granted, K.Refused ? "refused" : "granted");
    EXPECT_EQ(TurnsB->Busy(), K.BusyAfter);
    // Another session of A's id has no turn to wait for.
    const auto TurnsNeighbour = std::make_shared<TMdbLockTurns>();
    EXPECT_TRUE(M.LockTable(A, ltIS, nullptr, false, TurnsNeighbour.get()));
    M.UnlockTable(A, ltIS);
    // A's next request: once the waiter is done, whenever that is.
    std::atomic<int> NextAt{0};
    std::thread Next([&] {
      if (M.LockTable(A, ltIS, nullptr, false, TurnsA.get())) NextAt = ++Order;
    });
    EndWaiter = true;
    Waiter.join();
    Next.join();
    EXPECT_FALSE(TurnsB->Busy());
    EXPECT_FALSE(TurnsA->Yields());
    EXPECT_NE(NextAt.load(), 0);
    if (K.BusyAfter) {
      EXPECT_LT(WaiterEndedAt.load(), NextAt.load());
    }
    M.UnlockTable(A, ltIS);
    M.UnlockSessionAll(B);
  }
}

}  // namespace
