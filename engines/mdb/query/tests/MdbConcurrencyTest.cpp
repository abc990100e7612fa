// Several clients on several threads at once, each with a session, a database held open and queries of
// its own, on one in-memory database: money moved between accounts is never created or lost, increments
// are never lost, a reader inside a transaction never sees half of another's, statements that build
// temporary result tables (grouping, sorting, joins) run side by side, and sessions come and go while
// others run SQL. Each case runs a few threads for a bounded number of steps; the sanitizers turn a
// memory fault into a failure, and the checks at the end catch lost or invented changes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MdbQueryTestSupport.h"
#include "MdbTestClient.h"
#include "MdbThreadsTestSupport.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/components/MdbDataSet.h"
#include "engines/mdb/storage/MdbAdvancedTableData.h"
#include "engines/mdb/storage/MdbCache.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbSession.h"
#include "platform/classes/Classes.h"
#include "platform/sys/testing/TestWaits.h"

namespace {

constexpr int kThreads = 4;

// A refused lock (a table, a record, a commit that could not lock what it wrote) is a result a client
// retries; any other error is a fault. A read whose lock was refused while a query opened its table
// reaches the client as a record that could not be read (10026): under a slow build (ThreadSanitizer)
// the other clients' transactions can outlast the wait limit there too.
bool IsLockRefusal(const Exception& E) {
  const std::string M = StringToUTF8(E.Message());
  return M.find("lock") != std::string::npos || M.find("Native error: 10026") != std::string::npos;
}

using TClient = TMdbTestClient;

// Runs Body as one transaction of C until it commits: a refused lock rolls back (when the transaction
// is still open) and runs it again, up to a bound. Body returns false to roll back on purpose. The
// number of tries is returned; a refusal other than a lock's is raised.
int Transaction(TClient& C, const std::function<bool()>& Body, int MaxTries = 500) {
  for (int Try = 1;; ++Try) {
    try {
      C.Exec("START TRANSACTION");
      if (Body()) C.Exec("COMMIT");
      else C.Exec("ROLLBACK");
      return Try;
    } catch (const Exception& E) {
      if (C.InTransaction()) C.Exec("ROLLBACK");
      if (!IsLockRefusal(E) || Try >= MaxTries) throw;
    }
  }
}

class MdbConcurrencyTest : public MdbSqlTest {
 protected:
  // Runs Body(i) on Count threads at once; an exception on a thread fails the test with its message.
  static void RunThreads(int Count, const std::function<void(int)>& Body) { MdbRunThreads(Count, Body); }
  // Shortens the wait for Table's locks: a refusal, a result the cases allow, then costs little time.
  static void ShortenLockWait(const char16_t* Table, std::uint32_t Ms) { MdbShortenLockWait(Table, Ms); }
  // Two empty tables s1 and s2, named in the order a save of both takes them (that of their shared
  // data): the earlier, then the later.
  std::pair<std::string, std::string> MakeTablesInSaveOrder() {
    Exec("CREATE TABLE s1 (id INTEGER PRIMARY KEY)");
    Exec("CREATE TABLE s2 (id INTEGER PRIMARY KEY)");
    const bool FirstIsEarlier = std::less<const void*>()(MdbSharedTableData(u"s1"), MdbSharedTableData(u"s2"));
    if (FirstIsEarlier) return {"s1", "s2"};
    return {"s2", "s1"};
  }
  // A client's transaction writes the later table, a database save comes, and the transaction goes
  // on to the earlier table once GoOn returns: both go through, the transaction's two rows in the
  // tables.
  void ExpectSaveAndTransactionGoThrough(const std::string& Earlier, const std::string& Later,
                                         const std::function<void()>& GoOn) {
    std::atomic<int> Step{0};
    std::string Transaction;
    TMemoryStream Saved;
    RunClients(2, [&](TClient& C, int Me) {
      if (Me == 0) {
        C.Exec("START TRANSACTION");
        C.Exec("INSERT INTO " + Later + " VALUES (1)");
        Step = 1;
        GoOn();
        Transaction = C.Outcome("INSERT INTO " + Earlier + " VALUES (1)");
        if (Transaction == "through") Transaction = C.Outcome("COMMIT");
        if (C.InTransaction()) C.Exec("ROLLBACK");
        return;
      }
      testwaits::UntilOrEnd([&] { return Step != 0; }, "the transaction's first insert");
      C.Database().Handle()->SaveDatabaseToStream(&Saved, acaNone, 0, 0);
    });
    EXPECT_EQ(Transaction, "through");
    EXPECT_EQ(Select("SELECT COUNT(*) FROM " + Earlier), Lines({"1"}));
    EXPECT_EQ(Select("SELECT COUNT(*) FROM " + Later), Lines({"1"}));
    EXPECT_GT(Saved.Size(), 0);
  }
  // Forty rows in four groups (g, id = v = 0..39, grp = id % 4) and a name for each group (h).
  void MakeGroups() {
    Exec("CREATE TABLE g (id INTEGER PRIMARY KEY, grp INTEGER, v INTEGER)");
    Exec("CREATE TABLE h (grp INTEGER, name VARCHAR(10))");
    for (int i = 0; i < 40; ++i)
      Exec("INSERT INTO g VALUES (" + std::to_string(i) + ", " + std::to_string(i % 4) + ", " + std::to_string(i) + ")");
    for (int k = 0; k < 4; ++k) Exec("INSERT INTO h VALUES (" + std::to_string(k) + ", 'n" + std::to_string(k) + "')");
  }
  struct TQuery {
    const char* SQL;
    std::vector<std::string> Rows;
  };
  // Clients run Statements queries each, in turn from Queries, each client starting at its own: every
  // one finds its rows, and none takes longer than a few seconds (a stall fails the run, naming it).
  static void RunQueries(const std::vector<TQuery>& Queries, int Statements) {
    constexpr auto kSlowest = std::chrono::seconds(5);
    RunClients(kThreads, [&](TClient& C, int Me) {
      for (int Step = 0; Step < Statements; ++Step) {
        const TQuery& Q = Queries[static_cast<std::size_t>(Me + Step) % Queries.size()];
        const auto Start = std::chrono::steady_clock::now();
        const std::vector<std::string> Got = C.Select(Q.SQL);
        if (std::chrono::steady_clock::now() - Start > kSlowest)
          throw std::runtime_error(std::string("stalled on ") + Q.SQL + " at statement " + std::to_string(Step));
        if (Got != Q.Rows) throw std::runtime_error(std::string("wrong rows from ") + Q.SQL);
      }
    });
  }
  // The same, each thread with a client of its own made on it.
  static void RunClients(int Count, const std::function<void(TClient&, int)>& Body) {
    RunThreads(Count, [&](int i) {
      TClient C("Client" + std::to_string(i));
      Body(C, i);
    });
  }
};

// Transfers between accounts, committed, rolled back on purpose, or refused by the balance's lower
// bound: the total stays, and every balance is found again through the index on it.
TEST_F(MdbConcurrencyTest, TransfersKeepTheTotal) {
  constexpr int kAccounts = 8;
  constexpr int kStart = 100;
  Exec("CREATE TABLE acc (id INTEGER PRIMARY KEY, bal INTEGER MINVALUE 0)");
  Exec("CREATE INDEX acc_bal ON acc (bal)");
  for (int i = 0; i < kAccounts; ++i) Exec("INSERT INTO acc VALUES (" + std::to_string(i) + ", " + std::to_string(kStart) + ")");
  std::atomic<int> Refused{0};
  RunClients(kThreads, [&](TClient& C, int Me) {
    for (int Step = 0; Step < 15; ++Step) {
      const int From = (Me + Step) % kAccounts;
      const int To = (Me * 3 + Step * 5 + 1) % kAccounts;
      if (From == To) continue;
      // Every fourth amount is more than any account holds: the lower bound refuses it.
      const int Amount = Step % 4 == 3 ? kStart * kAccounts + 1 : 7 + Step;
      try {
        Transaction(C, [&] {
          C.Exec("UPDATE acc SET bal = bal + " + std::to_string(Amount) + " WHERE id = " + std::to_string(To));
          C.Exec("UPDATE acc SET bal = bal - " + std::to_string(Amount) + " WHERE id = " + std::to_string(From));
          return Step % 5 != 4;
        });
      } catch (const EMdbException& E) {
        if (E.NativeError != 30029) throw;
        if (C.InTransaction()) C.Exec("ROLLBACK");
        ++Refused;
      }
    }
  });
  EXPECT_GT(Refused.load(), 0);
  EXPECT_EQ(Select("SELECT SUM(bal), COUNT(*) FROM acc"), Lines({"800 8"}));
  for (const std::string& Row : Select("SELECT id, bal FROM acc")) {
    const std::string Id = Row.substr(0, Row.find(' '));
    const std::string Bal = Row.substr(Row.find(' ') + 1);
    EXPECT_EQ(Select("SELECT id FROM acc WHERE bal = " + Bal + " AND id = " + Id), Lines({Id.c_str()})) << Row;
    EXPECT_EQ(Select("SELECT bal FROM acc WHERE id = " + Id), Lines({Bal.c_str()})) << Row;
  }
}

// Read-modify-write increments, each in a transaction of its own: none is lost.
TEST_F(MdbConcurrencyTest, IncrementsAreNotLost) {
  constexpr int kSteps = 15;
  Exec("CREATE TABLE counter (id INTEGER PRIMARY KEY, v INTEGER)");
  Exec("INSERT INTO counter VALUES (1, 0)");
  RunClients(kThreads, [&](TClient& C, int) {
    for (int Step = 0; Step < kSteps; ++Step)
      Transaction(C, [&] {
        const long long V = C.Number("SELECT v FROM counter WHERE id = 1");
        C.Exec("UPDATE counter SET v = " + std::to_string(V + 1) + " WHERE id = 1");
        return true;
      });
  });
  EXPECT_EQ(Select("SELECT v FROM counter"), Lines({std::to_string(kThreads * kSteps).c_str()}));
}

// Writers move amounts between two rows in transactions, some rolled back; readers read both rows in
// transactions of their own and always find the sum the writers keep.
TEST_F(MdbConcurrencyTest, ReadersInTransactionsSeeNoHalfTransaction) {
  Exec("CREATE TABLE pair (id INTEGER PRIMARY KEY, v INTEGER)");
  Exec("INSERT INTO pair VALUES (1, 500); INSERT INTO pair VALUES (2, 500)");
  std::atomic<int> Reads{0};
  RunClients(kThreads, [&](TClient& C, int Me) {
    for (int Step = 0; Step < 12; ++Step) {
      if (Me % 2 == 0) {
        Transaction(C, [&] {
          C.Exec("UPDATE pair SET v = v - " + std::to_string(Step + 1) + " WHERE id = 1");
          C.Exec("UPDATE pair SET v = v + " + std::to_string(Step + 1) + " WHERE id = 2");
          return Step % 3 != 2;
        });
      } else {
        long long Sum = -1;
        Transaction(C, [&] {
          Sum = C.Number("SELECT v FROM pair WHERE id = 1") + C.Number("SELECT v FROM pair WHERE id = 2");
          return true;
        });
        if (Sum != 1000) throw std::runtime_error("a reader saw the sum " + std::to_string(Sum));
        ++Reads;
      }
    }
  });
  EXPECT_GT(Reads.load(), 0);
  EXPECT_EQ(Select("SELECT SUM(v) FROM pair"), Lines({"1000"}));
}

// Statements that build a temporary result table (grouping, sorting, a join the plan materialises,
// DISTINCT) run at once in separate sessions on separate threads, each finding what it finds alone.
TEST_F(MdbConcurrencyTest, TemporaryResultTablesInSeparateSessions) {
  MakeGroups();
  RunQueries(
      {
          {"SELECT grp, COUNT(*), SUM(v) FROM g GROUP BY grp ORDER BY grp", {"0 10 180", "1 10 190", "2 10 200", "3 10 210"}},
          {"SELECT TOP 3 v FROM g ORDER BY v DESC", {"39", "38", "37"}},
          {"SELECT DISTINCT grp FROM g ORDER BY grp", {"0", "1", "2", "3"}},
          {"SELECT h.name, COUNT(*) FROM g JOIN h ON g.grp = h.grp GROUP BY h.name ORDER BY h.name",
           {"n0 10", "n1 10", "n2 10", "n3 10"}},
          {"SELECT h.name, g.v FROM g JOIN h ON g.grp = h.grp WHERE g.v < 3 ORDER BY g.v", {"n0 0", "n1 1", "n2 2"}},
      },
      10);
}

// Clients come and go (a session, its database and its queries made and freed) while others run
// statements that build temporary result tables through the default session.
TEST_F(MdbConcurrencyTest, SessionsComeAndGoWhileOthersRunSQL) {
  Exec("CREATE TABLE g (id INTEGER PRIMARY KEY, grp INTEGER)");
  for (int i = 0; i < 20; ++i) Exec("INSERT INTO g VALUES (" + std::to_string(i) + ", " + std::to_string(i % 2) + ")");
  std::atomic<int> Made{0};
  RunThreads(kThreads, [&](int t) {
    if (t % 2 == 0) {
      TClient C("Steady" + std::to_string(t));
      for (int Step = 0; Step < 12; ++Step)
        if (C.Select("SELECT grp, COUNT(*) FROM g GROUP BY grp ORDER BY grp") != Lines({"0 10", "1 10"}))
          throw std::runtime_error("wrong groups");
      return;
    }
    for (int Step = 0; Step < 6; ++Step) {
      TClient C("Passing" + std::to_string(t) + "_" + std::to_string(Step));
      if (C.Select("SELECT grp FROM g WHERE id < 4 ORDER BY id DESC") != Lines({"1", "0", "1", "0"}))
        throw std::runtime_error("wrong order");
      ++Made;
    }
  });
  EXPECT_EQ(Made.load(), kThreads / 2 * 6);
  EXPECT_EQ(Sessions()->Count(), 1);
}

// Clients add one to V of one row, some through a table component (Locate, Edit, read V, write V + 1,
// Post), some through SQL (UPDATE ... SET v = v + 1), none inside a transaction. A refused lock is a
// result the client may meet (the edit is cancelled, the statement changes nothing); every increment
// that succeeded is in the row at the end. An edit that waited for another session's record lock used
// to post the copy it had read before it held the lock: up to 85 of 90 increments were lost, silently.
TEST_F(MdbConcurrencyTest, EditsBesideEditsAndStatementsLoseNoIncrement) {
  constexpr int kSteps = 12;
  const struct {
    int Editors;
    int Statements;
  } Mixes[] = {{2, 0}, {1, 2}, {2, 2}};
  for (const auto& Mix : Mixes) {
    SCOPED_TRACE(std::to_string(Mix.Editors) + " editors, " + std::to_string(Mix.Statements) + " statements");
    Exec("CREATE TABLE counter (id INTEGER PRIMARY KEY, v INTEGER)");
    Exec("INSERT INTO counter VALUES (0, 0); INSERT INTO counter VALUES (1, 0); INSERT INTO counter VALUES (2, 0)");
    ShortenLockWait(u"counter", 200);
    std::atomic<int> Done{0}, Refused{0};
    RunClients(Mix.Editors + Mix.Statements, [&](TClient& C, int Me) {
      if (Me >= Mix.Editors) {
        for (int Step = 0; Step < kSteps; ++Step) {
          try {
            Done += C.Exec("UPDATE counter SET v = v + 1 WHERE id = 1");
          } catch (const Exception& E) {
            if (!IsLockRefusal(E)) throw;
            ++Refused;
          }
        }
        return;
      }
      // Opening reads under the table's hold as well: beside statements that keep it past the lock
      // wait the open is refused too, and tried again.
      std::unique_ptr<TMdbTable> T;
      for (int Try = 0; !T; ++Try) {
        try {
          T = C.OpenTable(u"counter");
        } catch (const Exception& E) {
          if (!IsLockRefusal(E) || Try == kSteps) throw;
          ++Refused;
        }
      }
      for (int Step = 0; Step < kSteps; ++Step) {
        try {
          // The Locate reads under the table's hold too: beside a statement that keeps the table past
          // the lock wait it is refused like the edit, and changes nothing.
          if (!T->Locate(u"id", Variant(1), {})) throw std::runtime_error("row 1 not found");
          T->Edit();
          T->FieldByName(u"v")->SetAsInteger(T->FieldByName(u"v")->AsInteger() + 1);
          // Held a moment, as a user's edit is: the others meet the record in edit.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          T->Post();
          ++Done;
        } catch (const Exception& E) {
          if (T->State() == dsEdit) T->Cancel();
          if (!IsLockRefusal(E)) throw;
          ++Refused;
        }
      }
      T->Close();
    });
    EXPECT_GT(Done.load(), 0);
    EXPECT_EQ(Select("SELECT v FROM counter WHERE id = 1"), Lines({std::to_string(Done.load()).c_str()}))
        << Refused.load() << " refused";
    EXPECT_EQ(Select("SELECT SUM(v) FROM counter WHERE id <> 1"), Lines({"0"}));
    Exec("DROP TABLE counter");
  }
}

// Aggregate SELECTs (grouped, with DISTINCT, over a join, plain totals) run at once in separate
// sessions, readers only, many times over, while the caches' cleaning thread sweeps without pause and
// lets every idle page go: each statement finds its answer and none stalls. One thread in about 85
// runs used to stop for the lock wait limit (41 s) and fail with 12363; a statement slower than a few
// seconds fails the run here.
TEST_F(MdbConcurrencyTest, AggregateReadersNeverStall) {
  struct TSweepingAlways {
    TMdbCacheSettings Before = MdbCacheSettings();
    TSweepingAlways() {
      TMdbCacheSettings S = Before;
      S.SweepPeriod = 0;
      S.ThreadSleep = 1;
      S.IdleTime = 0;
      SetMdbCacheSettings(S);
    }
    ~TSweepingAlways() { SetMdbCacheSettings(Before); }
  } Sweeping;
  MakeGroups();
  Exec("CREATE INDEX g_grp ON g (grp)");
  RunQueries(
      {
          {"SELECT COUNT(*), SUM(v), MIN(v), MAX(v) FROM g", {"40 780 0 39"}},
          {"SELECT grp, COUNT(*), SUM(v) FROM g GROUP BY grp ORDER BY grp", {"0 10 180", "1 10 190", "2 10 200", "3 10 210"}},
          {"SELECT COUNT(DISTINCT grp) FROM g WHERE v > 3", {"4"}},
          {"SELECT h.name, SUM(g.v) FROM g JOIN h ON g.grp = h.grp WHERE g.grp < 2 GROUP BY h.name ORDER BY h.name",
           {"n0 180", "n1 190"}},
          {"SELECT MAX(v) FROM g WHERE grp = 3", {"39"}},
      },
      60);
}

// Clients change a parent and its child table beside each other: child rows inserted against a
// parent (the key looked up in the parent while the child is written), parents deleted with their
// children (the cascade reaches the child while the parent is written), indexed reads of the child,
// and the table list read while other clients create, fill and drop tables of their own. Refusals of
// a lock or of a key whose parent just went are results; no child is left without its parent, and
// nothing waits for good on two tables taken in opposite orders.
TEST_F(MdbConcurrencyTest, ParentsChildrenAndTheTableListBesideEachOther) {
  Exec("CREATE TABLE p (id INTEGER PRIMARY KEY)");
  Exec("CREATE TABLE c (id INTEGER PRIMARY KEY, pid INTEGER)");
  Exec("CREATE INDEX c_pid ON c (pid)");
  Exec("ALTER TABLE c ADD CONSTRAINT c_p FOREIGN KEY (pid) REFERENCES p ON DELETE CASCADE");
  ShortenLockWait(u"p", 200);
  ShortenLockWait(u"c", 200);
  constexpr int kSteps = 25;
  const auto Tolerated = [](const Exception& E) {
    const std::string M = StringToUTF8(E.Message());
    return IsLockRefusal(E) || M.find("Constraint foreign key 'c_p' violated") != std::string::npos;
  };
  std::atomic<int> Listed{0};
  RunClients(kThreads, [&](TClient& C, int Me) {
    for (int Step = 0; Step < kSteps; ++Step) {
      const std::string K = std::to_string(Me * 1000 + Step);
      try {
        switch (Me) {
          case 0:
            C.Exec("INSERT INTO p VALUES (" + K + ")");
            C.Exec("INSERT INTO c VALUES (" + K + ", " + K + ")");
            // A parent the other client deletes, sooner or later.
            C.Exec("INSERT INTO c VALUES (" + std::to_string(100000 + Step) + ", " + std::to_string(500 + Step / 2) + ")");
            break;
          case 1:
            C.Exec("INSERT INTO p VALUES (" + std::to_string(500 + Step) + ")");
            C.Exec("INSERT INTO c VALUES (" + std::to_string(600 + Step) + ", " + std::to_string(500 + Step) + ")");
            C.Exec("DELETE FROM p WHERE id = " + std::to_string(500 + Step / 2));
            break;
          case 2:
            if (!C.Database().GetTablesInfo(true).empty()) ++Listed;
            C.Select("SELECT COUNT(*) FROM c WHERE pid < 600");
            break;
          default:
            C.Exec("CREATE TABLE own" + K + " (id INTEGER PRIMARY KEY, v INTEGER)");
            C.Exec("INSERT INTO own" + K + " VALUES (1, 1)");
            C.Exec("CREATE INDEX own" + K + "_v ON own" + K + " (v)");
            C.Select("SELECT v FROM own" + K + " WHERE v = 1");
            C.Exec("DROP TABLE own" + K);
        }
      } catch (const Exception& E) {
        if (!Tolerated(E)) throw;
      }
    }
  });
  EXPECT_EQ(Listed.load(), kSteps);
  // Found apart: a sub-query in the filter would read p under the hold of c's row.
  const std::vector<std::string> Parents = Select("SELECT id FROM p");
  for (const std::string& Pid : Select("SELECT DISTINCT pid FROM c"))
    EXPECT_NE(std::find(Parents.begin(), Parents.end(), Pid), Parents.end()) << "a child of " << Pid << " is left";
}

// A statement of a transaction fails after it has written rows (an INSERT ... SELECT whose last row
// meets a key that stands): its rows and keys go back, the transaction's earlier work stays, while
// other clients read the table through its key and by a scan. The rows go back under the table's
// thread hold, as every write does: the readers never meet a record or a key page being put back
// (ThreadSanitizer used to report the undo racing with the readers).
TEST_F(MdbConcurrencyTest, AFailedStatementOfATransactionGoesBackBesideReaders) {
  Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)");
  Exec("CREATE TABLE s (id INTEGER PRIMARY KEY, v INTEGER)");
  for (int i = 0; i < 40; ++i) {
    Exec("INSERT INTO t VALUES (" + std::to_string(i) + ", 1)");
    Exec("INSERT INTO s VALUES (" + std::to_string(i) + ", 2)");
  }
  ShortenLockWait(u"t", 200);
  constexpr int kSteps = 30;
  RunClients(3, [&](TClient& C, int Me) {
    for (int Step = 0; Step < kSteps; ++Step) {
      try {
        if (Me == 0) {
          C.Exec("START TRANSACTION");
          C.Exec("UPDATE t SET v = 3 WHERE id = 0");
          try {
            // Ids 78 down to 39: the last one stands.
            C.Exec("INSERT INTO t SELECT 78 - id, v FROM s");
            throw std::runtime_error("an INSERT ... SELECT meeting a key that stands was not refused");
          } catch (const Exception& E) {
            if (StringToUTF8(E.Message()).find("lock") != std::string::npos) throw;
          }
          // The update stays with the transaction, the inserted rows are gone.
          if (C.Select("SELECT COUNT(*), SUM(v) FROM t") != std::vector<std::string>{"40 42"})
            throw std::runtime_error("the failed statement left rows or took the update");
          C.Exec("ROLLBACK");
        } else {
          const long long Scanned = C.Number(Me == 1 ? "SELECT COUNT(*) FROM t WHERE v > 0" : "SELECT COUNT(*) FROM t WHERE id >= 0");
          if (Scanned < 40 || Scanned > 79) throw std::runtime_error("a reader counted " + std::to_string(Scanned));
        }
      } catch (const Exception& E) {
        if (!IsLockRefusal(E)) throw;
        if (C.InTransaction()) C.Exec("ROLLBACK");
      }
    }
  });
  EXPECT_EQ(Select("SELECT COUNT(*), SUM(v), MAX(id) FROM t"), Lines({"40 40 39"}));
}

// Statements whose sub-queries or foreign-key actions reach a second table, on threads that reach the
// two tables in opposite orders: each statement takes every table it will touch when it starts, in
// one order, so none waits for ever. Two readers are never refused; a writer may meet a reader's
// table lock and a reader a writer's (a refusal the client retries), never a wait without end. Two such readers used to stop each other for
// good within seconds: each held its outer table for the scan and waited for the other's.
class MdbLockOrderTest : public MdbConcurrencyTest {
 protected:
  // G1 and G2: forty rows each (id 0..39, g = id % 4, w = id).
  void MakeTwoTables() {
    for (const char* T : {"g1", "g2"}) {
      Exec(std::string("CREATE TABLE ") + T + " (id INTEGER PRIMARY KEY, g INTEGER, w INTEGER)");
      for (int i = 0; i < 40; ++i)
        Exec(std::string("INSERT INTO ") + T + " VALUES (" + std::to_string(i) + ", " + std::to_string(i % 4) + ", " +
             std::to_string(i) + ")");
    }
    ShortenLockWait(u"g1", 200);
    ShortenLockWait(u"g2", 200);
  }
  // One thread's part: Step runs Steps times; a lock refusal fails the test unless the part may be
  // refused, any other error fails it.
  struct TPart {
    std::function<void(TClient&, int)> Step;
    bool MayBeRefused;
  };
  static void RunParts(const std::vector<TPart>& Parts, int Steps) {
    RunClients(static_cast<int>(Parts.size()), [&](TClient& C, int Me) {
      const TPart& P = Parts[static_cast<std::size_t>(Me)];
      for (int Step = 0; Step < Steps; ++Step) {
        try {
          P.Step(C, Step);
        } catch (const Exception& E) {
          if (!P.MayBeRefused || !IsLockRefusal(E)) throw;
        }
      }
    });
  }
  static std::function<void(TClient&, int)> Expect(const std::string& SQL, const std::string& Row) {
    return [SQL, Row](TClient& C, int) {
      const std::vector<std::string> Got = C.Select(SQL);
      if (Got != std::vector<std::string>{Row})
        throw std::runtime_error(SQL + " gave " + (Got.empty() ? std::string("no row") : Got.front()));
    };
  }
};

constexpr const char* kInSubQuery = "SELECT COUNT(*) FROM g1 WHERE g IN (SELECT g FROM g2 WHERE w >= 0)";
constexpr const char* kExistsSubQuery =
    "SELECT COUNT(*) FROM g2 WHERE EXISTS (SELECT id FROM g1 WHERE g1.g = g2.g AND g1.id <= 8)";

TEST_F(MdbLockOrderTest, SubQueriesReachingTheOtherTableNeverWaitForEver) {
  const auto Update = [](TClient& C, int) {
    const int Changed = C.Exec("UPDATE g1 SET w = w + 1 WHERE g IN (SELECT g FROM g2 WHERE w >= 0)");
    if (Changed != 40) throw std::runtime_error("the update changed " + std::to_string(Changed) + " rows");
  };
  // A row of its own (w = -1, outside the final count), and every such row left by a refused step,
  // removed by a delete whose sub-query chooses them.
  const auto Delete = [](TClient& C, int Step) {
    const long long Left = C.Number("SELECT COUNT(*) FROM g1 WHERE id >= 100");
    C.Exec("INSERT INTO g1 VALUES (" + std::to_string(100 + Step) + ", 0, -1)");
    const int Deleted = C.Exec("DELETE FROM g1 WHERE id >= 100 AND g IN (SELECT g FROM g2 WHERE w >= 0)");
    if (Deleted != Left + 1)
      throw std::runtime_error("the delete removed " + std::to_string(Deleted) + " of " + std::to_string(Left + 1) + " rows");
  };
  const struct {
    const char* Name;
    std::vector<TPart> Parts;
  } Cases[] = {
      {"two readers", {{Expect(kInSubQuery, "40"), false}, {Expect(kExistsSubQuery, "40"), false}}},
      {"two readers each way",
       {{Expect(kInSubQuery, "40"), false},
        {Expect(kExistsSubQuery, "40"), false},
        {Expect(kExistsSubQuery, "40"), false},
        {Expect(kInSubQuery, "40"), false}}},
      {"an update beside a reader the other way", {{Update, true}, {Expect(kExistsSubQuery, "40"), true}}},
      {"a delete beside a reader the other way", {{Delete, true}, {Expect(kExistsSubQuery, "40"), true}}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    MakeTwoTables();
    RunParts(Case.Parts, 100);
    EXPECT_EQ(Select("SELECT COUNT(*) FROM g1 WHERE w >= 0"), Lines({"40"}));
    Exec("DROP TABLE g1");
    Exec("DROP TABLE g2");
  }
}

// Two tables whose foreign keys point at each other, both ON DELETE CASCADE: one client deletes rows
// of A whose children are rows of B, the other rows of B whose children are rows of A, so that the
// cascades cross the two tables in opposite orders, while two readers cross them through sub-queries
// both ways. A refused delete changes nothing, no child is left without its parent, and the readers
// find the rows that stay. A cascade beside the reader the other way used to stop both for good.
TEST_F(MdbLockOrderTest, CascadesBothWaysThroughAForeignKeyCycle) {
  Exec("CREATE TABLE a (id INTEGER PRIMARY KEY, b INTEGER)");
  Exec("CREATE TABLE b (id INTEGER PRIMARY KEY, a INTEGER)");
  Exec("ALTER TABLE a ADD CONSTRAINT a_b FOREIGN KEY (b) REFERENCES b ON DELETE CASCADE");
  Exec("ALTER TABLE b ADD CONSTRAINT b_a FOREIGN KEY (a) REFERENCES a ON DELETE CASCADE");
  for (int i = 1; i <= 10; ++i)
    Exec("INSERT INTO a VALUES (" + std::to_string(i) + ", NULL); INSERT INTO b VALUES (" + std::to_string(i) + ", NULL)");
  ShortenLockWait(u"a", 200);
  ShortenLockWait(u"b", 200);
  const auto Family = [](const char* Parent, const char* Child, int Base) {
    return [=](TClient& C, int Step) {
      const std::string P = std::to_string(Base + Step), K = std::to_string(Base + 500 + Step);
      C.Exec(std::string("INSERT INTO ") + Parent + " VALUES (" + P + ", NULL)");
      C.Exec(std::string("INSERT INTO ") + Child + " VALUES (" + K + ", " + P + ")");
      C.Exec(std::string("DELETE FROM ") + Parent + " WHERE id = " + P);
    };
  };
  RunParts({{Family("a", "b", 1000), true},
            {Family("b", "a", 3000), true},
            {Expect("SELECT COUNT(*) FROM a WHERE id < 100 AND id IN (SELECT id FROM b WHERE id >= 0)", "10"), true},
            {Expect("SELECT COUNT(*) FROM b WHERE id < 100 AND EXISTS (SELECT id FROM a WHERE a.id = b.id)", "10"), true}},
           60);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM b WHERE a IS NOT NULL AND NOT EXISTS (SELECT id FROM a WHERE a.id = b.a)"),
            Lines({"0"}));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM a WHERE b IS NOT NULL AND NOT EXISTS (SELECT id FROM b WHERE b.id = a.b)"),
            Lines({"0"}));
}

// A transaction ends (commits, or rolls back) while its thread holds a table that comes after the one
// the transaction wrote, in the order of holds, as a statement a stored function runs ends while the
// calling statement holds its own table. Another thread holds the written table and waits for the
// held one, in order. The end takes the written table's hold in that order too, giving back meanwhile
// what its thread holds; the commit keeps every change and the rollback none. Both used to wait for
// the written table for ever while the other thread waited for theirs.
TEST_F(MdbLockOrderTest, ATransactionEndsUnderTheHoldOfALaterTable) {
  MakeTwoTables();
  TMdbAdvancedTableData* G1 = MdbSharedTableData(u"g1");
  TMdbAdvancedTableData* G2 = MdbSharedTableData(u"g2");
  const bool G1First = std::less<const void*>()(G1, G2);
  TMdbAdvancedTableData* First = G1First ? G1 : G2;
  TMdbAdvancedTableData* Second = G1First ? G2 : G1;
  const std::string Written = G1First ? "g1" : "g2";
  const struct {
    const char* End;
    const char* Sum;  // of the written table's w after the end
  } Cases[] = {{"COMMIT", "820"}, {"ROLLBACK", "820"}, {"COMMIT", "860"}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.End);
    std::atomic<bool> SecondHeld{false}, FirstHeld{false};
    RunClients(2, [&](TClient& C, int Me) {
      if (Me == 0) {
        C.Exec("START TRANSACTION");
        C.Exec("UPDATE " + Written + " SET w = w + 1");
        Second->TakeThreadHold(11892, true, 0);
        struct TGiveBack {
          TMdbAdvancedTableData* Table;
          ~TGiveBack() { Table->GiveThreadHold(); }
        } GiveBack{Second};
        SecondHeld = true;
        testwaits::UntilOrEnd([&] { return FirstHeld.load(); }, "the other hold of the earlier table");
        C.Exec(Case.End);
      } else {
        testwaits::UntilOrEnd([&] { return SecondHeld.load(); }, "the transaction's hold of the later table");
        First->TakeThreadHold(11892, true, 0);
        FirstHeld = true;
        // In order and in turn: served once the end gives the table back.
        Second->TakeThreadHold(11892, true, 0);
        Second->GiveThreadHold();
        First->GiveThreadHold();
      }
    });
    EXPECT_EQ(Select("SELECT SUM(w) FROM " + Written), Lines({Case.Sum}));
  }
}

// Six readers with sub-queries both ways, two writers (an update with a sub-query, inserts and
// deletes) and a client saving the database, all at once: every reader that is not refused finds its
// answer, and nothing waits for ever.
TEST_F(MdbLockOrderTest, ReadersWritersAndASaverTogether) {
  MakeTwoTables();
  // A delete refused after its insert leaves a row behind: the next step takes it away.
  const auto Insert = [](TClient& C, int Step) {
    C.Exec("DELETE FROM g2 WHERE id >= 1000");
    const std::string K = std::to_string(1000 + Step);
    // A group no row of g1 has: neither reader's count moves.
    C.Exec("INSERT INTO g2 VALUES (" + K + ", 9, " + std::to_string(Step) + ")");
    C.Exec("DELETE FROM g2 WHERE id = " + K);
  };
  const auto Save = [](TClient& C, int) {
    TMemoryStream S;
    C.Database().Handle()->SaveDatabaseToStream(&S, acaNone, 0, 0);
    if (S.Size() == 0) throw std::runtime_error("an empty save");
  };
  std::vector<TPart> Parts;
  for (int i = 0; i < 6; ++i) Parts.push_back({Expect(i % 2 ? kExistsSubQuery : kInSubQuery, "40"), true});
  Parts.push_back({[](TClient& C, int) { C.Exec("UPDATE g1 SET w = w + 1 WHERE g IN (SELECT g FROM g2 WHERE w >= 0)"); }, true});
  Parts.push_back({Insert, true});
  Parts.push_back({Save, true});
  RunParts(Parts, 40);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM g2 WHERE id < 1000"), Lines({"40"}));
  EXPECT_EQ(Select(kExistsSubQuery), Lines({"40"}));
}

// An UPDATE whose SET values read other tables (a scalar sub-query, an aggregate, a view, CASE WHEN
// EXISTS, a sub-query on the changed row) takes those tables with its own before its first row, as
// it does the tables its WHERE reads: beside other sessions that only read them it is never refused,
// and every row gets its value. The values' tables used to be taken only under the hold of the row
// being changed, out of the one order, and were refused while a reader held them.
TEST_F(MdbLockOrderTest, SetValuesReadingOtherTablesAreTakenWithTheStatement) {
  Exec("CREATE TABLE bz (id INTEGER PRIMARY KEY, b2 INTEGER)");
  Exec("CREATE TABLE t1 (id INTEGER PRIMARY KEY, b INTEGER)");
  Exec("CREATE TABLE t2 (id INTEGER PRIMARY KEY, n INTEGER)");
  Exec("CREATE VIEW v1 AS SELECT id, b FROM t1 WHERE id <= 3");
  for (int i = 1; i <= 5; ++i) {
    const std::string I = std::to_string(i);
    Exec("INSERT INTO bz VALUES (" + I + ", 0); INSERT INTO t1 VALUES (" + I + ", " + I + "0); INSERT INTO t2 VALUES (" +
         I + ", " + I + ")");
  }
  for (const char16_t* T : {u"bz", u"t1", u"t2"}) ShortenLockWait(T, 200);
  const struct {
    const char* Update;
    const char* Check;  // the changed rows' sum of b2
    const char* Sum;
  } Cases[] = {
      {"UPDATE bz SET b2 = (SELECT b FROM t1 WHERE id = 1) WHERE id = 2", "SELECT SUM(b2) FROM bz WHERE id = 2", "10"},
      {"UPDATE bz SET b2 = (SELECT COUNT(*) FROM t2) WHERE id = 2", "SELECT SUM(b2) FROM bz WHERE id = 2", "5"},
      {"UPDATE bz SET b2 = (SELECT MAX(b) FROM v1) WHERE id = 2", "SELECT SUM(b2) FROM bz WHERE id = 2", "30"},
      {"UPDATE bz SET b2 = CASE WHEN EXISTS (SELECT id FROM t2 WHERE n = 4) THEN 7 ELSE 8 END WHERE id = 2",
       "SELECT SUM(b2) FROM bz WHERE id = 2", "7"},
      {"UPDATE bz SET b2 = (SELECT b FROM t1 WHERE t1.id = bz.id)", "SELECT SUM(b2) FROM bz", "150"},
      {"UPDATE bz SET b2 = (SELECT COUNT(*) FROM t2 WHERE n IN (SELECT id FROM t1 WHERE b >= 20))", "SELECT SUM(b2) FROM bz",
       "20"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Update);
    Exec("UPDATE bz SET b2 = 0");
    const std::string Update = Case.Update;
    RunParts({{[Update](TClient& C, int) { C.Exec(Update); }, false},
              {Expect("SELECT COUNT(*) FROM t1 WHERE b >= 0", "5"), false},
              {Expect("SELECT COUNT(*) FROM t2 WHERE n >= 0", "5"), false},
              {Expect("SELECT COUNT(*) FROM t1 WHERE id >= 0", "5"), false}},
             40);
    EXPECT_EQ(Select(Case.Check), Lines({Case.Sum}));
  }
}

// A writer moves keys in a transaction it rolls back (a hundred rows out of the readers' ranges, thirty
// rows added), round after round, while readers select through the index on that key and through a
// unique one: every row a reader gets satisfies its WHERE as the row reads. Until the writer commits
// the indexes hold the committed keys and the rows its pending values: the walks used to return every
// row the committed keys put in the range, the moved ones with keys far outside it.
TEST_F(MdbConcurrencyTest, IndexWalksBesidePendingKeysReturnOnlyRowsTheirWhereTakes) {
  Exec("CREATE TABLE pi (id INTEGER PRIMARY KEY, k INTEGER, u INTEGER)");
  Exec("CREATE INDEX pi_k ON pi (k)");
  Exec("CREATE UNIQUE INDEX pi_u ON pi (u)");
  for (int i = 1; i <= 300; ++i)
    Exec("INSERT INTO pi VALUES (" + std::to_string(i) + ", " + std::to_string(2 * i) + ", " + std::to_string(i) + ")");
  ShortenLockWait(u"pi", 200);
  struct TCase {
    const char* Where;
    std::function<bool(long long Id, long long K, long long U)> Holds;
  };
  const std::vector<TCase> Cases = {
      {"k <= 600", [](long long, long long K, long long) { return K <= 600; }},
      {"k > 100 AND k < 300", [](long long, long long K, long long) { return K > 100 && K < 300; }},
      {"k = 50", [](long long, long long K, long long) { return K == 50; }},
      {"k BETWEEN 10 AND 250 AND id <= 120", [](long long Id, long long K, long long) { return K >= 10 && K <= 250 && Id <= 120; }},
      {"k >= 150", [](long long, long long K, long long) { return K >= 150; }},
      {"u = 40", [](long long, long long, long long U) { return U == 40; }},
      {"u < 90", [](long long, long long, long long U) { return U < 90; }},
  };
  std::atomic<int> Reads{0};
  RunClients(3, [&](TClient& C, int Me) {
    if (Me == 0) {
      for (int Round = 0; Round < 30; ++Round) {
        try {
          C.Exec("START TRANSACTION");
          C.Exec("UPDATE pi SET k = k + 100000, u = u + 100000 WHERE id <= 100");
          for (int j = 0; j < 30; ++j)
            C.Exec("INSERT INTO pi VALUES (" + std::to_string(1000 + j) + ", " + std::to_string(3 * j) + ", " +
                   std::to_string(1000 + j) + ")");
          C.Exec("ROLLBACK");
        } catch (const Exception& E) {
          if (!IsLockRefusal(E)) throw;
          if (C.InTransaction()) C.Exec("ROLLBACK");
        }
      }
      return;
    }
    for (int Step = 0; Step < 60; ++Step) {
      const TCase& Case = Cases[static_cast<std::size_t>(Me * 3 + Step) % Cases.size()];
      std::vector<std::string> Rows;
      try {
        Rows = C.Select(std::string("SELECT id, k, u FROM pi WHERE ") + Case.Where);
      } catch (const Exception& E) {
        if (!IsLockRefusal(E)) throw;
        continue;
      }
      ++Reads;
      for (const std::string& Row : Rows) {
        long long Id = 0, K = 0, U = 0;
        if (std::sscanf(Row.c_str(), "%lld %lld %lld", &Id, &K, &U) != 3 || !Case.Holds(Id, K, U))
          throw std::runtime_error(std::string("WHERE ") + Case.Where + " gave the row " + Row);
      }
    }
  });
  EXPECT_GT(Reads.load(), 0);
  EXPECT_EQ(Select("SELECT COUNT(*), SUM(k), SUM(u) FROM pi WHERE k <= 600"), Lines({"300 90300 45150"}));
}

// Statements that only read a table share it: six sessions run aggregate SELECTs over g1 (plain,
// grouped, as a sub-query's table and as the outer one) while a seventh session's SELECT of g1 waits
// inside its run, at its first row, for them all to finish, far past the tables' lock wait. None is
// refused and each finds its answer. A table's hold used to admit one statement at a time: the
// readers waited behind the one waiting inside and were refused once the lock wait had passed.
TEST_F(MdbLockOrderTest, ReadersOfATableGoOnBesideAReaderThatWaitsInside) {
  MakeTwoTables();
  constexpr int kReaders = 6;
  constexpr int kStatements = 10;
  TMdbAdvancedTableData* G1 = MdbSharedTableData(u"g1");
  std::atomic<bool> SlowIn{false};
  std::atomic<int> Done{0};
  std::atomic<std::thread::id> Slow{};
  G1->SetRowReadHook([&](std::int32_t) {
    if (std::this_thread::get_id() != Slow.load() || SlowIn.exchange(true)) return;
    // Twenty lock waits at most: the readers are done long before unless they wait for this one.
    testwaits::Until([&] { return Done >= kReaders * kStatements; }, std::chrono::seconds(4));
  });
  const struct {
    const char* SQL;
    const char* Row;
  } Reads[] = {
      {"SELECT COUNT(*), SUM(w) FROM g1 WHERE g < 2", "20 370"},
      {"SELECT MAX(w) FROM g1 WHERE g = 3", "39"},
      {kInSubQuery, "40"},
      {kExistsSubQuery, "40"},
      {"SELECT COUNT(*) FROM g1 WHERE id IN (SELECT id FROM g1 WHERE w < 10)", "10"},
  };
  RunClients(kReaders + 1, [&](TClient& C, int Me) {
    if (Me == kReaders) {
      Slow = std::this_thread::get_id();
      Expect("SELECT COUNT(*), SUM(w) FROM g1", "40 780")(C, 0);
      return;
    }
    testwaits::Until([&] { return SlowIn.load(); }, std::chrono::seconds(10));
    for (int Step = 0; Step < kStatements; ++Step) {
      const auto& R = Reads[static_cast<std::size_t>(Me + Step) % std::size(Reads)];
      Expect(R.SQL, R.Row)(C, Step);
      ++Done;
    }
  });
  G1->SetRowReadHook({});
  EXPECT_TRUE(SlowIn);
  EXPECT_EQ(Done.load(), kReaders * kStatements);
}

// A wait for a table's hold ends within the table's lock wait even in the order of holds: another
// session's statement may hold the table for all its run, itself waiting meanwhile. The waiter is
// refused with the lock's text and holds nothing after; once the holder is done the hold is free. A
// thread that held nothing used to wait for as long as the holder held the table.
TEST_F(MdbLockOrderTest, AWaitForAHoldInOrderEndsWithinTheLockWait) {
  MakeTwoTables();
  TMdbAdvancedTableData* G1 = MdbSharedTableData(u"g1");
  std::atomic<bool> Held{false}, Done{false};
  std::string Refusal;
  MdbRunThreads(2, [&](int Me) {
    if (Me == 0) {
      G1->TakeThreadHold(11892, true, 0);
      Held = true;
      // Kept until the other is done, or far past its lock wait.
      testwaits::Until([&] { return Done.load(); }, std::chrono::seconds(5));
      G1->GiveThreadHold();
      return;
    }
    testwaits::UntilOrEnd([&] { return Held.load(); }, "the holder's hold");
    try {
      G1->TakeThreadHold(11892, true, 7);
      G1->GiveThreadHold();
    } catch (const Exception& E) {
      Refusal = StringToUTF8(E.Message());
      EXPECT_FALSE(G1->ThreadHoldHeld());
    }
    Done = true;
  });
  EXPECT_NE(Refusal.find("cannot lock table"), std::string::npos) << Refusal;
  EXPECT_EQ(Exec("UPDATE g1 SET w = w WHERE id = 1"), 1);
}

// A transaction reads seventy tables between two updates and commits, over and over, while another
// session reads the same seventy outside a transaction: both go on, each statement done or refused,
// and the committed updates all stand. A thread's list of its holds had room for 64 tables: past it
// every hold counted as out of order and the reader stopped for good.
TEST_F(MdbLockOrderTest, SeventyTablesInOneTransactionBesideAReader) {
  constexpr int kTables = 70;
  std::string Union;
  for (int i = 0; i < kTables; ++i) {
    const std::string T = "s" + std::to_string(i);
    Exec("CREATE TABLE " + T + " (id INTEGER PRIMARY KEY, v INTEGER)");
    Exec("INSERT INTO " + T + " VALUES (" + std::to_string(i) + ", 0)");
    ShortenLockWait(UTF8ToString(T).c_str(), 200);
    Union += (i ? " UNION ALL SELECT id FROM " : "SELECT id FROM ") + T;
  }
  constexpr int kSteps = 8;
  std::atomic<int> Committed{0};
  RunClients(2, [&](TClient& C, int Me) {
    for (int Step = 0; Step < kSteps; ++Step) {
      try {
        if (Me == 0) {
          C.Exec("START TRANSACTION");
          C.Exec("UPDATE s0 SET v = v + 1");
          if (C.Select(Union).size() != kTables) throw std::runtime_error("the transaction's union lost rows");
          C.Exec("UPDATE s69 SET v = v + 1");
          C.Exec("COMMIT");
          ++Committed;
        } else if (C.Select(Union).size() != kTables) {
          throw std::runtime_error("the reader's union lost rows");
        }
      } catch (const Exception& E) {
        if (!IsLockRefusal(E)) throw;
        if (C.InTransaction()) C.Exec("ROLLBACK");
      }
    }
  });
  const std::string N = std::to_string(Committed.load());
  EXPECT_EQ(Select("SELECT v FROM s0"), std::vector<std::string>{N});
  EXPECT_EQ(Select("SELECT v FROM s69"), std::vector<std::string>{N});
}

// Clients come and go beside writers: each passing client changes rows inside a transaction and
// leaves with it open (its end rolls back), or commits, while steady writers update and read through
// sub-queries. Every committed change stands and none rolled back does. A session that left with its
// transaction open ended it under the database registry's lock, the other way round to a statement
// that looks the registry up under its table holds.
TEST_F(MdbLockOrderTest, SessionsComeAndGoBesideWriters) {
  MakeTwoTables();
  constexpr int kPassing = 6;
  std::atomic<int> Kept{0};
  RunThreads(4, [&](int t) {
    if (t < 2) {
      TClient C("Writer" + std::to_string(t));
      for (int Step = 0; Step < 20; ++Step) {
        try {
          C.Exec("UPDATE g1 SET w = w + 0 WHERE g IN (SELECT g FROM g2 WHERE w >= 0)");
          if (C.Number(kInSubQuery) != 40) throw std::runtime_error("a writer's count moved");
        } catch (const Exception& E) {
          if (!IsLockRefusal(E)) throw;
        }
      }
      return;
    }
    for (int Step = 0; Step < kPassing; ++Step) {
      auto C = std::make_unique<TClient>("Passing" + std::to_string(t) + "_" + std::to_string(Step));
      try {
        C->Exec("START TRANSACTION");
        C->Exec("UPDATE g2 SET w = w + 1000 WHERE id = " + std::to_string(t));
        if (Step % 2 == 0) {
          C->Exec("COMMIT");
          ++Kept;
        } else {
          // Left open: the client's session ends it as it goes.
          C->LeaveTransactionOpen();
        }
      } catch (const Exception& E) {
        if (!IsLockRefusal(E)) throw;
      }
      C.reset();
    }
  });
  EXPECT_EQ(Select("SELECT SUM(w) FROM g2"), std::vector<std::string>{std::to_string(780 + 1000 * Kept.load())});
  EXPECT_EQ(Sessions()->Count(), 1);
}


// Table components walking a table in index order, record order and ranges while one session adds
// rows between the walked keys and takes them away again (INSERT ... SELECT, DELETE) and another flips
// the sign of an indexed value on a part of the rows. Between two steps of a walk the table changes
// under it: the walk finds its place again by the key and record id it stood on, so the rows nobody
// changes come each once and in their order, and every walk ends. Locate (by another index than the
// walked one) and GotoKey find the rows nobody changes.
TEST_F(MdbConcurrencyTest, TableWalksBesideInsertsDeletesAndFlipsKeepTheirPlace) {
  // Stable rows: id 1..300, k = 10 id (never changed), v = 10 id + 5; the flipper changes v of ids
  // 151..300 only, so ids 1..150 keep their place in v's order too. The rows coming and going
  // (ids above 10000) have odd k and v, between those of the stable rows.
  constexpr int kStable = 300;
  constexpr int kStableV = 150;
  constexpr int kComing = 600;
  Exec("CREATE TABLE cp (id INTEGER PRIMARY KEY, k INTEGER, v INTEGER)");
  Exec("CREATE INDEX cp_k ON cp (k)");
  Exec("CREATE INDEX cp_v ON cp (v)");
  Exec("CREATE TABLE cpsrc (id INTEGER, k INTEGER, v INTEGER)");
  for (int i = 1; i <= kStable; ++i)
    Exec("INSERT INTO cp VALUES (" + std::to_string(i) + ", " + std::to_string(10 * i) + ", " + std::to_string(10 * i + 5) + ")");
  for (int j = 0; j < kComing; ++j) {
    const int Gap = 10 * (j % kStable + 1) + 1 + 2 * (j / kStable);
    Exec("INSERT INTO cpsrc VALUES (" + std::to_string(10001 + j) + ", " + std::to_string(Gap) + ", " +
         std::to_string(Gap + 2) + ")");
  }
  struct TWalkCase {
    const char16_t* Fields;  // the index's fields; empty: record order
    bool Forward;
    int Low, High;           // the stable ids the walk must meet, in order
    bool Range;              // a range of the index over those ids' keys
    int StableMax;           // ids at or below it hold their place in this order
  };
  const std::vector<TWalkCase> Cases = {
      {u"k", true, 1, kStable, false, kStable},   {u"k", false, 1, kStable, false, kStable},
      {u"v", true, 1, kStableV, false, kStableV}, {u"v", false, 1, kStableV, false, kStableV},
      {u"id", true, 1, kStable, false, kStable},  {u"id", false, 1, kStable, false, kStable},
      {u"", true, 1, kStable, false, kStable},    {u"", false, 1, kStable, false, kStable},
      {u"k", true, 37, 251, true, kStable},       {u"k", false, 37, 251, true, kStable},
      {u"v", true, 12, 140, true, kStableV},      {u"v", false, 12, 140, true, kStableV},
  };
  std::atomic<int> WalkersLeft{2};
  std::atomic<int> Rounds{0}, Flips{0};
  RunClients(4, [&](TClient& C, int Me) {
    if (Me == 0) {
      for (int Round = 0; Round < 100 && WalkersLeft.load() > 0; ++Round) {
        C.Exec("INSERT INTO cp SELECT id, k, v FROM cpsrc");
        C.Exec("DELETE FROM cp WHERE id > 10000");
        ++Rounds;
      }
      return;
    }
    if (Me == 1) {
      for (int Round = 0; Round < 2000 && WalkersLeft.load() > 0; ++Round) {
        const int From = kStableV + 1 + (Round * 37) % (kStable - kStableV - 50);
        C.Exec("UPDATE cp SET v = -v WHERE id BETWEEN " + std::to_string(From) + " AND " + std::to_string(From + 50));
        ++Flips;
      }
      return;
    }
    // The writers stop once both walkers are done, also when one of them fails.
    const testwaits::TOnExit Done([&] { --WalkersLeft; });
    std::unique_ptr<TMdbTable> T = C.OpenTable(u"cp");
    // Walks go on until the writers went some rounds among them, within a bound.
    for (int Pass = 0; Pass < 12 && (Pass < 1 || Rounds.load() < 3 || Flips.load() < 10); ++Pass) {
      for (std::size_t c = 0; c < Cases.size(); ++c) {
        const TWalkCase& W = Cases[(c + static_cast<std::size_t>(Me) * 5) % Cases.size()];
        const String F(W.Fields);
        const std::string Name = StringToUTF8(F) + (W.Forward ? " forward" : " backward") + (W.Range ? " range" : "");
        T->CancelRange();
        T->SetIndexFieldNames(F);
        if (W.Range) {
          const int Offset = F == u"k" ? 0 : 5;
          T->SetRangeStart();
          T->FieldByName(F)->SetAsInteger(10 * W.Low + Offset);
          T->SetRangeEnd();
          T->FieldByName(F)->SetAsInteger(10 * W.High + Offset);
          T->ApplyRange();
        }
        std::vector<int> Seen;
        int Steps = 0;
        // A walk meets each row once, but the rows are not always the same ones: every round of the
        // inserter brings new rows (the ones before them went), and every flip may move its 51 rows
        // from behind the walk to ahead of it. A walk that goes past all of that does not end.
        const int RoundsAtStart = Rounds.load(), FlipsAtStart = Flips.load();
        const auto Note = [&] {
          const int MaxSteps = kStable + kComing * (Rounds.load() - RoundsAtStart + 1) +
                               51 * (Flips.load() - FlipsAtStart + 1) + 10;
          if (++Steps > MaxSteps) throw std::runtime_error(Name + " walk did not end");
          const int Id = T->FieldByName(u"id")->AsInteger();
          if (Id <= W.StableMax) Seen.push_back(Id);
        };
        if (W.Forward) {
          for (T->First(); !T->Eof(); T->Next()) Note();
        } else {
          for (T->Last(); !T->Bof(); T->Prior()) Note();
        }
        std::vector<int> Expected;
        for (int Id = W.Low; Id <= W.High; ++Id) Expected.push_back(Id);
        if (!W.Forward) std::reverse(Expected.begin(), Expected.end());
        if (Seen != Expected) {
          std::string Got;
          for (std::size_t i = 1; i < Seen.size(); ++i)
            if (W.Forward ? Seen[i] <= Seen[i - 1] : Seen[i] >= Seen[i - 1])
              Got += " [" + std::to_string(Seen[i - 1]) + " then " + std::to_string(Seen[i]) + "]";
          throw std::runtime_error(Name + ": " + std::to_string(Seen.size()) + " stable rows of " +
                                   std::to_string(Expected.size()) + Got);
        }
        T->CancelRange();
        const int X = 1 + (Pass * 97 + static_cast<int>(c) * 31) % kStable;
        if (!T->Locate(u"k", Variant(10 * X), {}) || T->FieldByName(u"id")->AsInteger() != X)
          throw std::runtime_error(Name + ": Locate of k = " + std::to_string(10 * X));
        T->SetIndexFieldNames(u"k");
        T->SetKey();
        T->FieldByName(u"k")->SetAsInteger(10 * X);
        if (!T->GotoKey() || T->FieldByName(u"id")->AsInteger() != X)
          throw std::runtime_error(Name + ": GotoKey of k = " + std::to_string(10 * X));
      }
    }
  });
  EXPECT_GT(Rounds.load(), 0);
  EXPECT_GT(Flips.load(), 0);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM cp"), Lines({"300"}));
}

// Writers changing their tables beside sessions that share them: savers of one table, savers of the
// whole database and readers, whose read locks come one after another without pause. The writers
// refill their tables row by row (each INSERT or post takes the table's write lock and gives it back)
// or change every row, with one statement after another (each in a transaction of its own) or in
// transactions of their own that follow one another. Every request is served in turn, and every table
// ends whole. A request is refused only by its own lock wait: on a machine so loaded that the turns
// ahead of it (a save's, which waits in turn for a writer's transaction) take longer than that, a
// writer's statement or a database save may be; it then changes nothing and its session tries again.
// A writer is never refused more often than it is served, and a database save once the writers are
// done goes through. A database save, which needs every table at one moment, used to give back what
// it held and try again whenever a transaction was writing one of them, and was refused while
// transaction followed transaction.
TEST_F(MdbConcurrencyTest, WritersReadersAndSavesAreServedInTurn) {
  constexpr int kRows = 200;
  constexpr int kRounds = 2;
  constexpr int kUpdates = 60;
  enum class TWrites { Inserts, Posts, SetUpdates, Transactions };
  struct TCase {
    const char* Name;
    TWrites Writes;
    int TableSavers;
    int Readers;
    int DatabaseSavers;
  };
  const std::vector<TCase> Cases = {
      {"savers of the table beside its writer's INSERTs", TWrites::Inserts, 2, 0, 0},
      {"readers beside the writers' posts and a saver", TWrites::Posts, 1, 3, 0},
      {"database saves beside the writers' set updates", TWrites::SetUpdates, 0, 0, 2},
      {"database saves beside the writers' transactions", TWrites::Transactions, 0, 0, 2},
  };
  const std::vector<std::string> Tables = {"f1", "f2"};
  // The lock wait's refusals: a table lock or hold ("cannot lock", 11892, 11897), a one-row operation's
  // lock (11896), a commit whose tables others kept past the wait (10826).
  const auto LockWaitRefusal = [](const EMdbException& E) {
    const std::string M = StringToUTF8(E.Message());
    for (const int Code : {11892, 11896, 10826})
      if (E.NativeError == Code || M.find(std::to_string(Code)) != std::string::npos) return true;
    return M.find("annot lock") != std::string::npos;
  };
  // Forty rows to make the tables' two hundred from.
  MakeGroups();
  for (const TCase& K : Cases) {
    SCOPED_TRACE(K.Name);
    for (const std::string& T : Tables) {
      Exec("DROP TABLE IF EXISTS " + T);
      Exec("CREATE TABLE " + T + " (id INTEGER PRIMARY KEY, v INTEGER)");
      Exec("INSERT INTO " + T + " SELECT id, 0 FROM " +
           "(SELECT a.id * 20 + b.id AS id FROM g AS a, g AS b WHERE a.id < 10 AND b.id < 20) AS s");
    }
    std::atomic<int> Writing{static_cast<int>(Tables.size())};
    std::atomic<int> Saves{0}, Reads{0};
    const int Writers = static_cast<int>(Tables.size());
    const int Others = K.TableSavers + K.Readers + K.DatabaseSavers;
    // The others, connected and about to begin: the writers wait for them, so that they run beside
    // the writes and not after them.
    std::atomic<int> Ready{0};
    RunClients(Writers + Others, [&](TClient& C, int Me) {
      if (Me < Writers) {
        // Whatever ends the writer, the others stop with it.
        const testwaits::TOnExit Done([&] { --Writing; });
        testwaits::UntilOrEnd([&] { return Ready.load() == Others; }, "the readers' and savers' connections");
        const std::string& T = Tables[static_cast<std::size_t>(Me)];
        // Each statement or post until it is served; a refused one is undone and asked again, in all
        // no more often than the writer has steps.
        const bool Updates = K.Writes == TWrites::SetUpdates || K.Writes == TWrites::Transactions;
        const int Steps = Updates ? kUpdates : kRounds * (kRows + 2);
        int Refused = 0;
        const auto Served = [&](const std::function<void()>& Step, const std::function<void()>& Undo) {
          for (;;) {
            try {
              return Step();
            } catch (const EMdbException& E) {
              if (!LockWaitRefusal(E) || ++Refused > Steps) throw;
              Undo();
            }
          }
        };
        const auto Rollback = [&] {
          if (C.InTransaction()) C.Exec("ROLLBACK");
        };
        if (Updates) {
          const std::unique_ptr<TMdbQuery> Update = C.Prepared("UPDATE " + T + " SET v = v + 1");
          for (int i = 0; i < kUpdates; ++i)
            Served(
                [&] {
                  if (K.Writes == TWrites::Transactions) C.Exec("START TRANSACTION");
                  Update->ExecSQL();
                  if (K.Writes != TWrites::Transactions) return;
                  // The transaction reads what it wrote before it ends: it writes the table most of
                  // the time. Every update before it is there, and nothing of a refused one.
                  if (C.Number("SELECT COUNT(*) FROM " + T + " WHERE v = " + std::to_string(i + 1)) != kRows)
                    throw std::runtime_error("a transaction's own change unseen");
                  C.Exec("COMMIT");
                },
                Rollback);
          return;
        }
        const std::unique_ptr<TMdbQuery> Empty = C.Prepared("DELETE FROM " + T);
        if (K.Writes == TWrites::Posts) {
          const std::unique_ptr<TMdbTable> Table = C.OpenTable(UTF8ToString(T).c_str());
          for (int Round = 0; Round < kRounds; ++Round) {
            Served([&] { Empty->ExecSQL(); }, Rollback);
            Served([&] { Table->Refresh(); }, Rollback);
            for (int i = 0; i < kRows; ++i)
              Served(
                  [&] {
                    Table->Append();
                    Table->FieldByName(u"id")->SetAsInteger(i);
                    Table->FieldByName(u"v")->SetAsInteger(Round);
                    Table->Post();
                  },
                  [&] { Table->Cancel(); });
          }
          return;
        }
        const std::unique_ptr<TMdbQuery> Insert = C.Prepared("INSERT INTO " + T + " VALUES (:id, :v)");
        for (int Round = 0; Round < kRounds; ++Round) {
          Served([&] { Empty->ExecSQL(); }, Rollback);
          for (int i = 0; i < kRows; ++i)
            Served(
                [&] {
                  Insert->Params().ParamByName(u"id")->SetAsInteger(i);
                  Insert->Params().ParamByName(u"v")->SetAsInteger(Round);
                  Insert->ExecSQL();
                },
                Rollback);
        }
        return;
      }
      int Role = Me - Writers;
      const std::string& T = Tables[static_cast<std::size_t>(Role) % Tables.size()];
      if (Role < K.TableSavers) {
        // A table component that is not open saves the table as a stream writer does.
        const std::unique_ptr<TMdbTable> Table = C.OpenTable(UTF8ToString(T).c_str());
        Table->Close();
        ++Ready;
        while (Writing > 0) {
          TMemoryStream S;
          try {
            Table->SaveTableToStream(&S, caNone, 0, 0);
            ++Saves;
          } catch (const EMdbException& E) {
            // The writer's statement had the table open as the save came (it waits for the save's
            // read lock): a refusal of another kind than a lock's, the save's lock was taken.
            if (E.NativeError != 10153 && !LockWaitRefusal(E)) throw;
          }
        }
        return;
      }
      Role -= K.TableSavers;
      if (Role < K.Readers) {
        ++Ready;
        while (Writing > 0) {
          try {
            if (C.Number("SELECT COUNT(*) FROM " + T) > kRows) throw std::runtime_error("more rows than a round adds");
            ++Reads;
          } catch (const EMdbException& E) {
            if (!LockWaitRefusal(E)) throw;
          }
        }
        return;
      }
      ++Ready;
      while (Writing > 0) {
        TMemoryStream S;
        try {
          C.Database().Handle()->SaveDatabaseToStream(&S, acaNone, 0, 0);
          ++Saves;
        } catch (const EMdbException& E) {
          if (!LockWaitRefusal(E)) throw;
        }
      }
      // Beside no writer, at once.
      TMemoryStream S;
      C.Database().Handle()->SaveDatabaseToStream(&S, acaNone, 0, 0);
      ++Saves;
    });
    const bool Updates = K.Writes == TWrites::SetUpdates || K.Writes == TWrites::Transactions;
    const std::string Sum = std::to_string(Updates ? kRows * kUpdates : kRows * (kRounds - 1));
    for (const std::string& T : Tables)
      EXPECT_EQ(Select("SELECT COUNT(*), SUM(v) FROM " + T), std::vector<std::string>{"200 " + Sum}) << T;
    EXPECT_GT(Saves.load() + Reads.load(), 0);
  }
}

}  // namespace

namespace {

// A client's transaction writes the later of two tables (in the save's order), a database save comes
// and waits for it, and the transaction goes on to the earlier table, which the save would hold while
// it waits: neither may wait out the other. The save lets the earlier table go while it waits for the
// later one, the transaction ends, and the save then holds both, with the transaction in it whole.
TEST_F(MdbConcurrencyTest, ASaveWaitingForATransactionLetsItGoOnToATableTheSaveHolds) {
  const auto [Earlier, Later] = MakeTablesInSaveOrder();
  // The save has come and waits for this transaction by then.
  ExpectSaveAndTransactionGoThrough(Earlier, Later, [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
}

// As above, with the transaction going on to the earlier table while the save still holds it, in its
// brief wait for the later one. The transaction waits for the save and the save for it, but the save's
// wait is brief: it gives the earlier table up soon. So that is no circle of waits to refuse a side of
// at once: the transaction's wait ends when the save lets go, and both go through.
TEST_F(MdbConcurrencyTest, ATransactionGoingOnToATableASaveHoldsInItsBriefWaitWaitsForIt) {
  const auto [Earlier, Later] = MakeTablesInSaveOrder();
  // A brief wait of a twentieth: long beside the transaction's next insert.
  MdbShortenLockWait(u"s1", 10000);
  MdbShortenLockWait(u"s2", 10000);
  TMdbAdvancedTableData* LaterData = MdbSharedTableData(UTF8ToString(Later).c_str());
  ASSERT_NE(LaterData, nullptr);
  // The save holds the earlier table and waits, briefly, in the later one's queue.
  ExpectSaveAndTransactionGoThrough(Earlier, Later, [&] {
    testwaits::UntilOrEnd([&] { return LaterData->LockManager()->WaitingCount() > 0; }, "the save's wait");
  });
}

}  // namespace
