// Two sessions of one memory database, connected on two threads (so with two lock owners), sharing a
// table: a lock one holds makes the other wait until it is released, or refuses it after the table's
// wait limit; a transaction's commit waits for the other session's read lock the same way. Every thread
// is joined; a waiter is known to wait when the lock manager lists it, never after a sleep.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/storage/MdbAdvancedTableData.h"
#include "engines/mdb/storage/MdbEngine.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbMemoryTableData.h"
#include "engines/mdb/storage/MdbTableLockManager.h"
#include "MdbStorageTestSupport.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/testing/TestWaits.h"

namespace {

// Long enough that a healthy run never reaches it: the waiter must be let in by the release.
constexpr std::uint32_t kNoLimit = 60000;
constexpr std::uint32_t kShortLimit = 30;

struct TSide {
  std::unique_ptr<TMdbLocalSession> Session;
  std::unique_ptr<TMdbLocalCursor> Cursor;
};

class MdbSessionLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MdbEngineStartup();
    TMdbFieldDef* F = Fields.AddCreated();
    F->SetName(u"ID");
    F->SetFieldDefDataType(aftInteger, 0);
    Open(A);
    // B connects on a thread of its own: its session id (the lock owner) is that thread's.
    std::thread([&] { Open(B); }).join();
    ASSERT_NE(A.Session->SessionID, B.Session->SessionID);
    Table = dynamic_cast<TMdbMemoryTableData*>(A.Cursor->TableData());
    ASSERT_NE(Table, nullptr);
    ASSERT_EQ(B.Cursor->TableData(), Table);
    for (std::int32_t Id : {1, 2, 3}) Insert(A, Id);
  }
  void TearDown() override {
    for (TSide* S : {&B, &A}) {
      S->Cursor->CloseTable();
      S->Cursor.reset();
      S->Session->SetConnected(false);
      S->Session.reset();
    }
    Fields.Clear();
    MdbEngineShutdown();
  }

  void Open(TSide& S) {
    S.Session = std::make_unique<TMdbLocalSession>();
    S.Session->InMemory = true;
    S.Session->FDatabaseName = S.Session->FDatabaseFileName = "MEMORY";
    S.Session->SetConnected(true);
    S.Cursor = S.Session->CreateLocalCursor(u"Shared");
    S.Cursor->FInMemory = true;
    S.Cursor->OpenTableByFieldDefs(&Fields, nullptr, nullptr);
    S.Cursor->UseOwnRecordBuffer();
  }
  static void Prepare(TSide& S, std::int32_t Id) {
    Byte* R = S.Cursor->CurrentRecordBuffer();
    S.Cursor->InternalInitRecord(R, true);
    S.Cursor->SetFieldData(0, &Id, R);
  }
  static void Insert(TSide& S, std::int32_t Id) {
    Prepare(S, Id);
    S.Cursor->InternalPost(true);
  }
  static void OnFirstRecord(TSide& S) {
    S.Cursor->InternalFirst();
    ASSERT_EQ(S.Cursor->GetRecordBuffer(grmNext), grrOK);
  }
  // Until the lock manager lists a waiter, or the other thread is done without having waited.
  void WaitUntilSomeoneWaits(const std::atomic<bool>& Done) const {
    testwaits::UntilOrEnd([&] { return Table->LockManager()->WaitingCount() != 0 || Done; }, "a waiter");
  }

  TMdbFieldDefs Fields;
  TSide A, B;
  TMdbMemoryTableData* Table = nullptr;
};

TEST_F(MdbSessionLockTest, RecordLockIsRefusedAfterTheLimitAndGrantedOnRelease) {
  OnFirstRecord(A);
  A.Cursor->InternalEdit();  // A holds the record's U lock until it posts or cancels
  OnFirstRecord(B);

  Table->SetMaxWaitLockTime(kShortLimit);
  int Code = 0;
  std::thread([&] { Code = NativeCodeOf([&] { B.Cursor->InternalEdit(); }); }).join();
  EXPECT_EQ(Code, 10583);
  EXPECT_EQ(Table->LockManager()->WaitingCount(), 0u);

  Table->SetMaxWaitLockTime(kNoLimit);
  std::atomic<int> Result{-1};
  std::atomic<bool> Done{false};
  std::thread Waiter([&] {
    Result = NativeCodeOf([&] { B.Cursor->InternalEdit(); });
    Done = true;
  });
  WaitUntilSomeoneWaits(Done);
  EXPECT_FALSE(Done);
  A.Cursor->InternalCancel(false);
  Waiter.join();
  EXPECT_EQ(Result, -1);  // granted: no error
  // Now A is the one refused.
  Table->SetMaxWaitLockTime(kShortLimit);
  EXPECT_EQ(NativeCodeOf([&] { A.Cursor->InternalEdit(); }), 10583);
  B.Cursor->InternalCancel(false);
  A.Cursor->InternalEdit();
  A.Cursor->InternalCancel(false);
}

TEST_F(MdbSessionLockTest, CommitWaitsForTheOtherSessionsReadLock) {
  const std::int32_t Bid = B.Session->SessionID;
  A.Session->StartTransaction();
  Insert(A, 100);
  ASSERT_TRUE(Table->TryToLockTableS(Bid, false));  // B in the middle of a read

  // Refused after the limit: everything the transaction did is rolled back.
  Table->SetMaxWaitLockTime(kShortLimit);
  EXPECT_EQ(NativeCodeOf([&] { A.Session->Commit(false); }), 10826);
  EXPECT_FALSE(A.Session->GetInTransaction());
  EXPECT_EQ(A.Cursor->GetRecordCount(), 3);
  EXPECT_EQ(Table->TransactionSessionID(), -1);

  // Granted once B's read ends, on the committing thread.
  A.Session->StartTransaction();
  Insert(A, 101);
  Table->SetMaxWaitLockTime(kNoLimit);
  std::atomic<int> Result{0};
  std::atomic<bool> Done{false};
  std::thread Committer([&] {
    Result = NativeCodeOf([&] { A.Session->Commit(false); });
    Done = true;
  });
  WaitUntilSomeoneWaits(Done);
  EXPECT_FALSE(Done);
  Table->TryToUnlockTableS(Bid);
  Committer.join();
  EXPECT_EQ(Result, -1);
  EXPECT_FALSE(A.Session->GetInTransaction());
  EXPECT_EQ(B.Cursor->GetRecordCount(), 4);
}

// The commit's wait for the other session's read lock sleeps between its tries: the session holding
// the lock has the processor to finish its read. Only a small part of the wait is spent working (the
// tries themselves); a commit that retried without pause spent the whole wait on a core.
TEST_F(MdbSessionLockTest, CommitWaitingForAReadLockLeavesTheProcessorToOthers) {
  const auto ThreadTime = [] {
    timespec T{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
    return std::chrono::seconds(T.tv_sec) + std::chrono::nanoseconds(T.tv_nsec);
  };
  A.Session->StartTransaction();
  Insert(A, 100);
  ASSERT_TRUE(Table->TryToLockTableS(B.Session->SessionID, false));
  Table->SetMaxWaitLockTime(400);
  const auto Worked = ThreadTime();
  const auto Waited = std::chrono::steady_clock::now();
  EXPECT_EQ(NativeCodeOf([&] { A.Session->Commit(false); }), 10826);
  const auto Wall = std::chrono::steady_clock::now() - Waited;
  const auto Processor = ThreadTime() - Worked;
  EXPECT_GE(Wall, std::chrono::milliseconds(400));
  EXPECT_LT(Processor * 4, Wall) << "worked " << std::chrono::duration_cast<std::chrono::milliseconds>(Processor).count()
                                 << " ms of " << std::chrono::duration_cast<std::chrono::milliseconds>(Wall).count();
  Table->TryToUnlockTableS(B.Session->SessionID);
  EXPECT_EQ(A.Cursor->GetRecordCount(), 3);
}

TEST_F(MdbSessionLockTest, SecondTransactionWaitsForTheWriterAndMayNotWriteBesideIt) {
  A.Session->StartTransaction();
  Insert(A, 100);
  ASSERT_EQ(Table->TransactionSessionID(), A.Session->SessionID);

  // B's own transaction cannot join the table while A's writes it: refused after the limit.
  B.Session->StartTransaction();
  Table->SetMaxWaitLockTime(kShortLimit);
  int Code = 0;
  std::thread([&] {
    Prepare(B, 200);
    TMdbCursor* C = B.Cursor.get();
    Code = NativeCodeOf([&] { Table->InsertRecord(C); });
  }).join();
  EXPECT_EQ(Code, 11897);

  // It waits for A's commit and then writes.
  Table->SetMaxWaitLockTime(kNoLimit);
  std::atomic<int> Result{0};
  std::atomic<bool> Done{false};
  std::thread Writer([&] {
    Prepare(B, 201);
    TMdbCursor* C = B.Cursor.get();
    Result = NativeCodeOf([&] { Table->InsertRecord(C); });
    Done = true;
  });
  WaitUntilSomeoneWaits(Done);
  EXPECT_FALSE(Done);  // a refused join left behind would let B skip the lock and fail at once
  A.Session->Commit(false);
  Writer.join();
  EXPECT_EQ(Result, -1);
  EXPECT_EQ(Table->TransactionSessionID(), B.Session->SessionID);
  B.Session->Commit(false);
  EXPECT_EQ(A.Cursor->GetRecordCount(), 5);

  // A writer whose locks were dropped (RemoveAllLocks) still owns the table's writing: a second
  // transaction that now gets in may read but not write.
  A.Session->StartTransaction();
  Insert(A, 102);
  A.Session->RemoveAllLocks();
  B.Session->StartTransaction();
  Prepare(B, 202);
  TMdbCursor* C = B.Cursor.get();
  try {
    Table->InsertRecord(C);
    ADD_FAILURE() << "a second writer was let in";
  } catch (const EMdbException& E) {
    EXPECT_EQ(E.NativeError, 11943);
    EXPECT_NE(E.Message().find(u"another transaction already started table writing. FTransactionID = " +
                               IntToStr(A.Session->SessionID) + u", SessionID = " + IntToStr(B.Session->SessionID)),
              String::npos);
  }
  B.Session->Rollback();
  A.Session->Rollback();
  EXPECT_EQ(A.Cursor->GetRecordCount(), 5);
}

// Two sessions post on two threads while a third takes the read lock again and again: while it holds
// it no post may land, and every post lands once it lets go. A writer keeps its RW between posts only
// until the reader asks. The read lock is taken before the posters start, so the first hold meets
// them whatever the threads' timing; each later hold begins once a post has landed since the last,
// and lasts until the lock manager lists a waiter.
TEST_F(MdbSessionLockTest, PostsOfTwoSessionsWaitForAThirdSessionsReadLock) {
  TSide C;
  std::thread([&] { Open(C); }).join();
  const std::int32_t Cid = C.Session->SessionID;
  ASSERT_NE(Cid, A.Session->SessionID);
  ASSERT_NE(Cid, B.Session->SessionID);
  // Long enough for a loaded machine, short enough that a lock never let go fails the test quickly.
  Table->SetMaxWaitLockTime(2000);
  constexpr int kPosts = 150;
  std::atomic<int> Refused{0}, Running{2}, Posted{0};
  std::atomic<bool> Done{false};
  const auto Poster = [&](TSide& S, std::int32_t First) {
    // A refusal ends the run: each one has waited the whole limit.
    for (int i = 0; i < kPosts; ++i) {
      if (NativeCodeOf([&] { Insert(S, First + i); }) != -1) {
        ++Refused;
        break;
      }
      ++Posted;
    }
    if (--Running == 0) Done = true;
  };
  ASSERT_TRUE(Table->TryToLockTableS(Cid, false));
  std::thread TA(Poster, std::ref(A), 1000), TB(Poster, std::ref(B), 2000);
  int Holds = 1, Waited = 0, Moved = 0;
  for (;;) {
    const Int64 Before = C.Cursor->GetRecordCount();
    const int PostedBefore = Posted.load();
    WaitUntilSomeoneWaits(Done);
    if (!Done) ++Waited;
    if (C.Cursor->GetRecordCount() != Before) ++Moved;
    Table->TryToUnlockTableS(Cid);
    // A post lands before the next hold (or the posters are through).
    testwaits::UntilOrEnd([&] { return Posted.load() != PostedBefore || Done; }, "a post");
    if (Done) break;
    if (!Table->TryToLockTableS(Cid, false)) {
      ++Refused;
      break;
    }
    ++Holds;
  }
  TA.join();
  TB.join();
  EXPECT_EQ(Moved, 0) << Holds;
  EXPECT_EQ(Refused.load(), 0);
  EXPECT_GT(Waited, 0) << Holds;
  if (Refused.load() == 0) {
    EXPECT_EQ(C.Cursor->GetRecordCount(), 3 + 2 * kPosts);
  }
  EXPECT_EQ(Table->LockManager()->TableLockInfo().LockRWSessionID, -1);
  C.Cursor->CloseTable();
  C.Cursor.reset();
  C.Session->SetConnected(false);
  C.Session.reset();
}

// A save waits for the transaction that writes the table to end, in the table's queue: a transaction
// of another session that comes after it to write the table too waits behind it, and the save is
// granted as the writer commits, before the later transaction begins. A save used to take its read
// lock, find the writer, give the lock back and try again: the later transaction, waiting in the
// queue, took the table first, and the save was refused at the end of its wait while transaction
// followed transaction. Each step begins once the lock manager lists the one before it as waiting.
TEST_F(MdbSessionLockTest, ASaveWaitsInTurnForTheTransactionThatWritesTheTable) {
  TSide C;
  std::thread([&] { Open(C); }).join();
  // Long enough for a loaded machine; the old way ran out of it.
  Table->SetMaxWaitLockTime(2000);
  A.Session->StartTransaction();
  Insert(A, 100);
  ASSERT_EQ(Table->TransactionSessionID(), A.Session->SessionID);
  std::atomic<int> Order{0}, SavedAt{0}, WrittenAt{0}, SaveCode{0}, WriteCode{0};
  std::atomic<bool> SaveDone{false}, WriteDone{false};
  // Bounded for the old way too, which never queued: each step goes on after a second at most.
  const auto WaitForWaiters = [&](std::size_t N, const std::atomic<bool>& Done) {
    testwaits::Until([&] { return Table->LockManager()->WaitingCount() >= N || Done; }, std::chrono::seconds(1));
  };
  std::thread Saver([&] {
    SaveCode = NativeCodeOf([&] {
      TMdbTableSaveLock Lock(*Table, B.Session.get(), EMdbCannotLockTable11892);
      SavedAt = ++Order;
      // The later transaction's write does not land while the save holds the table.
      if (WrittenAt != 0) ADD_FAILURE() << "written under the save";
    });
    SaveDone = true;
  });
  WaitForWaiters(1, SaveDone);
  std::thread Writer([&] {
    C.Session->StartTransaction();
    WriteCode = NativeCodeOf([&] { Insert(C, 300); });
    WrittenAt = ++Order;
    // The transaction stays open until the save is through.
    testwaits::UntilOrEnd([&] { return SaveDone.load(); }, "the save's end");
    if (C.Session->GetInTransaction()) C.Session->Commit(false);
    WriteDone = true;
  });
  WaitForWaiters(2, WriteDone);
  A.Session->Commit(false);
  Saver.join();
  Writer.join();
  EXPECT_EQ(SaveCode.load(), -1);
  EXPECT_EQ(WriteCode.load(), -1);
  EXPECT_EQ(SavedAt.load(), 1);
  EXPECT_EQ(WrittenAt.load(), 2);
  EXPECT_EQ(A.Cursor->GetRecordCount(), 5);
  EXPECT_EQ(Table->LockManager()->WaitingCount(), 0u);
  C.Cursor->CloseTable();
  C.Cursor.reset();
  C.Session->SetConnected(false);
  C.Session.reset();
}

}  // namespace
