// Turns between sessions across tables: a session that ends a transaction while another waits for its
// tables lets that one go first before it takes any table again, and every statement and commit takes
// its tables in the one order of tables, whatever order it names them in. The cases stand each thread
// where it must be by handshakes (a session seen waiting in a table's queue), not by times.
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MdbQueryTestSupport.h"
#include "MdbTestClient.h"
#include "MdbThreadsTestSupport.h"
#include "engines/mdb/runtime/MdbCriticalSection.h"
#include "engines/mdb/storage/MdbTableLockManager.h"

namespace {

using TClient = TMdbTestClient;

class MdbLockTurns : public MdbSqlTest {
 protected:
  void Exec(const std::string& SQL) {
    std::unique_ptr<TMdbQuery> Q(NewQuery(SQL));
    Q->ExecSQL();
  }
  // TA and TB, a row each, named as the one order of tables takes them: First, then Second.
  struct TTwoTables {
    std::string First, Second;
    TMdbAdvancedTableData* FirstData;
    TMdbAdvancedTableData* SecondData;
  };
  TTwoTables MakeTwoTables() {
    for (const char* T : {"TA", "TB"}) {
      Exec(std::string("CREATE TABLE ") + T + " (Id INTEGER PRIMARY KEY, V INTEGER)");
      Exec(std::string("INSERT INTO ") + T + " VALUES (1, 0)");
      // Long enough that no wait here ends in a refusal unless two sessions wait for each other.
      MdbShortenLockWait(UTF8ToString(T).c_str(), 5000);
    }
    TMdbAdvancedTableData* A = MdbSharedTableData(u"TA");
    TMdbAdvancedTableData* B = MdbSharedTableData(u"TB");
    if (A == nullptr || B == nullptr) throw std::runtime_error("TA and TB not made");
    return MdbThreadHolds::Before(A, B) ? TTwoTables{"TA", "TB", A, B} : TTwoTables{"TB", "TA", B, A};
  }
};

std::string Outcome(const std::function<std::string()>& Run) {
  try {
    return Run();
  } catch (const EMdbException& E) {
    return "refused: " + StringToUTF8(E.Message());
  }
}

// A writer's transaction: one more in each table, committed once another session (which begins at
// stage 1) waits in First's queue.
void CommitOnceWaitedFor(TClient& Writer, const std::string& First, const std::string& Second,
                         TMdbTableLockManager& FirstLocks, TStages& Stages) {
  Writer.Exec("START TRANSACTION");
  Writer.Exec("UPDATE " + First + " SET V = V + 1");
  Writer.Exec("UPDATE " + Second + " SET V = V + 1");
  Stages.Reach(1);
  if (!testwaits::Until([&] { return FirstLocks.WaitingCount() > 0; })) throw std::runtime_error("nobody waited");
  Writer.Exec("COMMIT");
}

// A writer's next transaction, begun at once after its last: ten more in Second, then in First (the
// reverse of the one order); "committed", or the refusal.
std::string NextTransactionSecondFirst(TClient& Writer, const std::string& First, const std::string& Second) {
  return Outcome([&] {
    Writer.Exec("START TRANSACTION");
    Writer.Exec("UPDATE " + Second + " SET V = V + 10");
    Writer.Exec("UPDATE " + First + " SET V = V + 10");
    Writer.Exec("COMMIT");
    return std::string("committed");
  });
}

}  // namespace

// A reader's statement over two tables waits for the first (in the order tables are locked) while a
// writer's transaction holds both. The writer commits and at once runs its next transaction over the
// same tables, the second first. The reader, queued before the commit, is served first: its statement
// reads both tables as the commit left them, and the writer's next transaction waits for it (for its
// transaction's end, when it reads in one). The writer used to take the second table back before the
// reader reached it, and then wait for the first, which the reader held: one of the two was refused
// after its lock wait, the reader mostly, and a writer running transactions back to back kept a reader
// in a transaction out again and again.
TEST_F(MdbLockTurns, AWaiterQueuedBeforeACommitIsServedBeforeTheCommittersNextTransaction) {
  // The reader locks its tables in the one order: First before Second.
  const TTwoTables Tables = MakeTwoTables();
  const std::string First = Tables.First, Second = Tables.Second;
  TMdbTableLockManager* FirstLocks = Tables.FirstData->LockManager();
  {
    // A read outside a transaction goes on beside a client's transaction: only one inside waits.
    const bool ReaderInTransaction = true;
    Exec("UPDATE TA SET V = 0");
    Exec("UPDATE TB SET V = 0");
    TStages Stages;
    std::string Read, Writer;
    MdbRunThreads(2, [&](int Me) {
      if (Me == 0) {
        TClient W("Writer");
        // The reader waits in the first table's queue, whichever of the two its statement names first:
        // its plan only looks at the tables, and its run takes them in their one order.
        CommitOnceWaitedFor(W, First, Second, *FirstLocks, Stages);
        Writer = NextTransactionSecondFirst(W, First, Second);
        if (W.InTransaction()) W.Exec("ROLLBACK");
        return;
      }
      TClient R("Reader");
      Stages.WaitFor(1);
      Read = Outcome([&] {
        if (ReaderInTransaction) R.Exec("START TRANSACTION");
        const std::string Sum = R.Row("SELECT SUM(a.V), SUM(b.V) FROM TA a JOIN TB b ON a.Id = b.Id");
        if (ReaderInTransaction) R.Exec("COMMIT");
        return Sum;
      });
      if (R.InTransaction()) R.Exec("ROLLBACK");
    });
    // The reader saw the first transaction whole and the second not at all; both went through.
    EXPECT_EQ(Read, "1 1");
    EXPECT_EQ(Writer, "committed");
    EXPECT_EQ(Select("SELECT V FROM TA"), Lines({"11"}));
    EXPECT_EQ(Select("SELECT V FROM TB"), Lines({"11"}));
  }
}

// A waiter inside its own transaction keeps its turn however it waited: for a table's look while its
// plan is made (a read that does not join the transaction yet), or for the table's join. The holder
// keeps the first table with a statement of its own outside a transaction (its write lock until the
// statement ends) or with a transaction it then commits; either way it starts its next transaction at
// once, over the second table first. The waiter, queued before, is served first: its statement sees
// the holder's first change and not the next, and the holder's next transaction waits for the
// waiter's to end. A waiter that had waited only for a look was taken as done once the look was
// granted: the holder took the second table back, the waiter's run waited for it holding the first,
// and one of the two was refused after its lock wait.
TEST_F(MdbLockTurns, AWaiterInItsTransactionIsServedBeforeTheHoldersNextTransactionHoweverItWaited) {
  const TTwoTables Tables = MakeTwoTables();
  const std::string First = Tables.First, Second = Tables.Second;
  TMdbTableLockManager* FirstLocks = Tables.FirstData->LockManager();
  struct TCase {
    bool HolderInTransaction;
    std::string Waiter;  // over both tables; @ the first, # the second
    std::string Seen;    // the waiter's row ("" for a change)
    const char* SecondAfter;
  };
  const std::vector<TCase> Cases = {
      {false, "SELECT SUM(a.V), SUM(b.V) FROM @ a JOIN # b ON a.Id = b.Id", "1 0", "10"},
      {false, "UPDATE # SET V = V + (SELECT MAX(V) FROM @)", "", "11"},
      {true, "SELECT SUM(a.V), SUM(b.V) FROM @ a JOIN # b ON a.Id = b.Id", "1 0", "10"},
      {true, "UPDATE # SET V = V + (SELECT MAX(V) FROM @)", "", "11"},
  };
  const auto Named = [&](const std::string& Shape) {
    std::string S;
    for (char C : Shape) S += C == '@' ? First : C == '#' ? Second : std::string(1, C);
    return S;
  };
  // Each case a few rounds: a holder that did not wait for its turn still lost the race for the
  // second table now and then.
  std::vector<TCase> Rounds;
  for (int Round = 0; Round < 3; ++Round) Rounds.insert(Rounds.end(), Cases.begin(), Cases.end());
  for (const TCase& Case : Rounds) {
    SCOPED_TRACE(std::string(Case.HolderInTransaction ? "a transaction" : "a statement") + " holds, " + Case.Waiter);
    Exec("UPDATE TA SET V = 0");
    Exec("UPDATE TB SET V = 0");
    const std::string Waiter = Named(Case.Waiter);
    TStages Stages;
    std::atomic<std::thread::id> HolderThread{};
    std::atomic<bool> Paused{false};
    // The holder's statement stops at its row, its write lock held, until the waiter waits behind it.
    Tables.FirstData->SetRowReadHook([&](std::int32_t) {
      if (std::this_thread::get_id() != HolderThread.load() || Paused.exchange(true)) return;
      Stages.Reach(1);
      testwaits::Until([&] { return FirstLocks->WaitingCount() > 0; }, std::chrono::seconds(20));
    });
    std::string Seen, Next;
    MdbRunThreads(2, [&](int Me) {
      if (Me == 0) {
        TClient H("Holder");
        if (Case.HolderInTransaction) {
          H.Exec("START TRANSACTION");
          H.Exec("UPDATE " + First + " SET V = V + 1");
          Stages.Reach(1);
          if (!testwaits::Until([&] { return FirstLocks->WaitingCount() > 0; }))
            throw std::runtime_error("the waiter did not wait");
          H.Exec("COMMIT");
        } else {
          HolderThread = std::this_thread::get_id();
          H.Exec("UPDATE " + First + " SET V = V + 1");
        }
        Next = NextTransactionSecondFirst(H, First, Second);
        return;
      }
      TClient W("Waiter");
      Stages.WaitFor(1);
      Seen = Outcome([&] {
        W.Exec("START TRANSACTION");
        const std::string Row = Case.Seen.empty() ? (W.Exec(Waiter), std::string()) : W.Row(Waiter);
        W.Exec("COMMIT");
        return Row;
      });
    });
    Tables.FirstData->SetRowReadHook({});
    EXPECT_EQ(Seen, Case.Seen);
    EXPECT_EQ(Next, "committed");
    EXPECT_EQ(Select("SELECT V FROM " + First), Lines({"11"}));
    EXPECT_EQ(Select("SELECT V FROM " + Second), Lines({Case.SecondAfter}));
  }
}

// Two sessions on one thread are one lock owner, but each has its own turn. The writer commits while
// a reader waits for its table inside a transaction; another session of the writer's thread then reads
// a table of its own at once, without waiting for the reader's transaction, and the writer's next
// transaction still lets the reader finish first. The turn was the thread's: the neighbour waited for
// the reader's transaction (which here waited for it) until its lock wait ran out, and took the
// writer's turn with it.
TEST_F(MdbLockTurns, ASessionOnTheWritersThreadNeitherWaitsForNorTakesTheWritersTurn) {
  const TTwoTables Tables = MakeTwoTables();
  const std::string First = Tables.First, Second = Tables.Second;
  TMdbTableLockManager* FirstLocks = Tables.FirstData->LockManager();
  Exec("CREATE TABLE TN (Id INTEGER PRIMARY KEY)");
  // Long beside the reader's bound for the neighbour: a neighbour that waits for the reader is seen so.
  MdbShortenLockWait(u"TN", 30000);
  TStages Stages;
  std::atomic<bool> NeighbourDone{false}, NextBegins{false};
  std::string Neighbour, Read, Next;
  MdbRunThreads(2, [&](int Me) {
    if (Me == 0) {
      TClient A("Writer");
      TClient C("Neighbour");
      CommitOnceWaitedFor(A, First, Second, *FirstLocks, Stages);
      Neighbour = Outcome([&] { return C.Row("SELECT COUNT(*) FROM TN"); });
      NeighbourDone = true;
      NextBegins = true;
      Next = NextTransactionSecondFirst(A, First, Second);
      return;
    }
    TClient R("Reader");
    Stages.WaitFor(1);
    Read = Outcome([&] {
      R.Exec("START TRANSACTION");
      R.Exec("UPDATE " + First + " SET V = V * 2");
      // Its transaction open, the reader waits for the neighbour's read, then for the writer's next
      // transaction to begin.
      if (!testwaits::Until([&] { return NeighbourDone.load(); }, std::chrono::seconds(10)))
        return std::string("the neighbour waited for the reader's transaction");
      if (!testwaits::Until([&] { return NextBegins.load(); }))
        return std::string("the writer's next transaction did not begin");
      R.Exec("UPDATE " + Second + " SET V = V * 2");
      R.Exec("COMMIT");
      return std::string("committed");
    });
  });
  EXPECT_EQ(Neighbour, "0");
  EXPECT_EQ(Read, "committed");
  EXPECT_EQ(Next, "committed");
  EXPECT_EQ(Select("SELECT V FROM " + First), Lines({"12"}));
  EXPECT_EQ(Select("SELECT V FROM " + Second), Lines({"12"}));
}

// Two sessions' statements over the same two tables, each inside a transaction, both waiting for a third
// session's transaction that reads the table of the two that comes first in the one order. Whatever a
// statement's shape (which table it names first, in a join, a sub-query, an UPDATE's value, an INSERT's
// source or a derived table), it takes its tables for its transaction in that one order, after its
// plan is made: each waits holding nothing of the other's, and when the third session commits the two
// go through one after the other. A statement that took a table the first time its plan read it (in the
// order it names them) held the second table while it waited for the first, and the other held the
// first while it waited for the second: one of the two was refused after its lock wait.
TEST_F(MdbLockTurns, StatementsOfEveryShapeTakeTheirTablesInTheOneOrder) {
  const TTwoTables Tables = MakeTwoTables();
  const std::string First = Tables.First, Second = Tables.Second;
  TMdbTableLockManager* FirstLocks = Tables.FirstData->LockManager();
  // @ is the table a statement names first, # the other.
  const std::vector<std::string> Shapes = {
      "SELECT COUNT(*) FROM @ x JOIN # y ON x.Id = y.Id",
      "SELECT COUNT(*) FROM @ WHERE Id IN (SELECT Id FROM #)",
      "UPDATE @ SET V = V + (SELECT MAX(V) FROM #)",
      "DELETE FROM @ WHERE Id > (SELECT MAX(Id) FROM #) + 1000",
      "INSERT INTO @ SELECT Id + 100, V FROM # WHERE Id < 100",
      "SELECT COUNT(*) FROM @ x JOIN (SELECT Id FROM #) d ON x.Id = d.Id",
  };
  const auto Statement = [&](const std::string& Shape, bool NamesFirstFirst) {
    const std::string& X = NamesFirstFirst ? First : Second;
    const std::string& Y = NamesFirstFirst ? Second : First;
    std::string S;
    for (char C : Shape) S += C == '@' ? X : C == '#' ? Y : std::string(1, C);
    return S;
  };
  struct TCase {
    std::string Lead, Next;
    std::string LeadOutcome, NextOutcome;
    // Both statements were seen waiting for the first table before its holder committed.
    bool BothWaited = false;
  };
  std::vector<TCase> Cases;
  for (const bool LeadNamesFirstFirst : {true, false})
    for (const std::string& LeadShape : Shapes)
      for (const std::string& NextShape : Shapes)
        Cases.push_back({Statement(LeadShape, LeadNamesFirstFirst), Statement(NextShape, !LeadNamesFirstFirst), "", "", false});
  // The three sessions live through all the cases (a session costs more than a case); they go through
  // them in step: a case's holder begins once both statements of the one before are done.
  std::atomic<int> Step{0}, Done{0};
  const auto Await = [](const std::function<bool()>& Reached, const char* What) {
    if (!testwaits::Until(Reached)) throw std::runtime_error(What);
  };
  MdbRunThreads(3, [&](int Me) {
    if (Me == 0) {
      TClient Holder("Holder");
      for (std::size_t k = 0; k < Cases.size(); ++k) {
        const int Base = static_cast<int>(k) * 2;
        Await([&] { return Done.load() == Base; }, "the case before did not end");
        for (const char* T : {"TA", "TB"}) Holder.Exec(std::string("DELETE FROM ") + T + " WHERE Id > 1");
        Holder.Exec("START TRANSACTION");
        Holder.Row("SELECT COUNT(*) FROM " + First);
        // A statement that is not seen waiting is noted, and the case goes on to its end.
        Step = Base + 1;
        const bool LeadWaits = testwaits::Until([&] { return FirstLocks->WaitingCount() >= 1; }, std::chrono::seconds(10));
        Step = Base + 2;
        const bool NextWaits = testwaits::Until([&] { return FirstLocks->WaitingCount() >= 2; }, std::chrono::seconds(10));
        Cases[k].BothWaited = LeadWaits && NextWaits;
        Holder.Exec("COMMIT");
      }
      return;
    }
    TClient C(Me == 1 ? "Lead" : "Next");
    for (std::size_t k = 0; k < Cases.size(); ++k) {
      const int Base = static_cast<int>(k) * 2;
      Await([&] { return Step.load() >= Base + Me; }, "the case did not begin");
      TCase& Case = Cases[k];
      (Me == 1 ? Case.LeadOutcome : Case.NextOutcome) = Outcome([&] {
        C.Exec("START TRANSACTION");
        C.Exec(Me == 1 ? Case.Lead : Case.Next);
        C.Exec("COMMIT");
        return std::string("through");
      });
      if (C.InTransaction()) C.Exec("ROLLBACK");
      ++Done;
    }
  });
  for (const TCase& Case : Cases) {
    EXPECT_TRUE(Case.BothWaited) << Case.Lead << " before " << Case.Next;
    EXPECT_EQ(Case.LeadOutcome, "through") << Case.Lead << " before " << Case.Next;
    EXPECT_EQ(Case.NextOutcome, "through") << Case.Next << " after " << Case.Lead;
  }
}

// A commit takes its tables' write locks in the one order too, each once those before it are: while it
// waits for a reader of the first table (outside a transaction), it holds nothing of the second. A
// reader's statement over both tables holds the first as it waits for the second: a commit that held
// the second then (taken in the order the transaction met its tables, or each as it came free) waited
// for that reader, and the reader for it, until one of the two was refused, the commit going back.
TEST_F(MdbLockTurns, ACommitWaitsForATableHoldingNoneAfterIt) {
  const TTwoTables Tables = MakeTwoTables();
  const std::string First = Tables.First, Second = Tables.Second;
  TMdbAdvancedTableData* FirstData = Tables.FirstData;
  TMdbAdvancedTableData* SecondData = Tables.SecondData;
  TStages Stages;
  std::atomic<std::thread::id> Reader{};
  std::atomic<bool> Paused{false}, Go{false};
  FirstData->SetRowReadHook([&](std::int32_t) {
    if (std::this_thread::get_id() != Reader.load() || Paused.exchange(true)) return;
    Stages.Reach(2);
    testwaits::Until([&] { return Go.load(); }, std::chrono::seconds(20));
  });
  std::string Commit;
  std::int32_t SecondRWWhileWaiting = -2;
  MdbRunThreads(3, [&](int Me) {
    if (Me == 0) {
      TClient W("Writer");
      // The transaction meets the second table first.
      W.Exec("START TRANSACTION");
      W.Exec("UPDATE " + Second + " SET V = V + 1");
      W.Exec("UPDATE " + First + " SET V = V + 1");
      Stages.Reach(1);
      Stages.WaitFor(2);
      Commit = Outcome([&] {
        W.Exec("COMMIT");
        return std::string("committed");
      });
      return;
    }
    if (Me == 1) {
      TClient R("Reader");
      Stages.WaitFor(1);
      Reader = std::this_thread::get_id();
      R.Select("SELECT V FROM " + First);
      return;
    }
    Stages.WaitFor(2);
    // The commit waits for the reader's lock of the first table.
    const bool Waits = testwaits::Until([&] { return FirstData->LockManager()->WaitingCount() > 0; });
    SecondRWWhileWaiting = SecondData->LockManager()->TableLockInfo().LockRWSessionID;
    Go = true;
    if (!Waits) throw std::runtime_error("the commit did not wait");
  });
  FirstData->SetRowReadHook({});
  EXPECT_EQ(SecondRWWhileWaiting, -1);
  EXPECT_EQ(Commit, "committed");
  EXPECT_EQ(Select("SELECT V FROM " + First), Lines({"1"}));
  EXPECT_EQ(Select("SELECT V FROM " + Second), Lines({"1"}));
}
