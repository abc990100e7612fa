// Every wait a statement meets ends within a few lock waits, whatever runs beside it: two readers of a
// grouped join of two tables (a hash join's probe, a group and an order) beside writers of both
// tables, a transaction over both, saves of each table and of the whole database. Each statement is
// timed against a generous bound (not a speed: a wait that restarts, or a retry loop without a
// deadline, keeps a statement for tens of seconds), and the only refusal a statement may meet is the
// lock wait's own, or a table save's refusal of a table another session has open.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MdbQueryTestSupport.h"
#include "MdbTestClient.h"
#include "MdbThreadsTestSupport.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/runtime/MdbCriticalSection.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbTableLockManager.h"
#include "platform/classes/Classes.h"

namespace {

// Far above a few lock waits of the tables here (200 ms each), far below the stall it catches.
constexpr auto kSlowestStatement = std::chrono::seconds(5);
// How long the parts run together, and at most how many steps each takes.
constexpr auto kRunFor = std::chrono::seconds(3);
constexpr int kMaxSteps = 400;

constexpr const char* kGroupedJoin =
    "SELECT a.G, COUNT(*), SUM(a.V), MAX(b.W) FROM G1 a JOIN G2 b ON a.G = b.G GROUP BY a.G ORDER BY a.G";

int NativeCode(const EMdbException& E) {
  const std::string M = StringToUTF8(E.Message());
  const std::size_t At = M.rfind("Native error: ");
  return At == std::string::npos ? E.NativeError : std::atoi(M.c_str() + At + 14);
}

// The lock wait's refusal: of a table or a record lock ("cannot lock ...", "Cannot lock table ..."),
// or of a commit whose tables other sessions kept past the wait.
bool IsLockWaitRefusal(const EMdbException& E) {
  return StringToUTF8(E.Message()).find("annot lock") != std::string::npos || NativeCode(E) == 10826;
}

using TClient = TMdbTestClient;

class MdbBoundedWaitTest : public MdbSqlTest {
 protected:
  // G1 and G2: forty rows each in four groups (ID 0..39, G = ID % 4), V and W = ID.
  void MakeTables() {
    for (const char* T : {"G1", "G2"}) {
      Exec(std::string("CREATE TABLE ") + T + " (ID INTEGER PRIMARY KEY, G INTEGER, " + (T[1] == '1' ? "V" : "W") +
           " INTEGER)");
      for (int i = 0; i < 40; ++i)
        Exec(std::string("INSERT INTO ") + T + " VALUES (" + std::to_string(i) + ", " + std::to_string(i % 4) + ", " +
             std::to_string(i) + ")");
    }
    MdbShortenLockWait(u"G1", 200);
    MdbShortenLockWait(u"G2", 200);
  }
  void Exec(const std::string& SQL) {
    std::unique_ptr<TMdbQuery> Q(NewQuery(SQL));
    Q->ExecSQL();
  }

  // One thread's part: each step is one or more statements; What names it in a failure.
  struct TPart {
    const char* What;
    std::function<void(TClient&, int)> Step;
  };
  // Runs every part on a thread of its own until kRunFor has passed or kMaxSteps steps are done. A step
  // slower than kSlowestStatement per statement, or refused otherwise than Refusable allows, fails it.
  // How many steps of each part went through is returned.
  static std::vector<int> RunParts(const std::vector<TPart>& Parts,
                                   const std::function<bool(const EMdbException&)>& Refusable) {
    const auto Until = std::chrono::steady_clock::now() + kRunFor;
    std::vector<int> Done(Parts.size());
    MdbRunThreads(static_cast<int>(Parts.size()), [&](int Me) {
      const TPart& P = Parts[static_cast<std::size_t>(Me)];
      TClient C(std::string("Client") + std::to_string(Me));
      for (int Step = 0; Step < kMaxSteps && std::chrono::steady_clock::now() < Until; ++Step) {
        const auto Start = std::chrono::steady_clock::now();
        try {
          P.Step(C, Step);
          ++Done[static_cast<std::size_t>(Me)];
        } catch (const EMdbException& E) {
          if (!Refusable(E)) throw;
          if (C.InTransaction()) C.Exec("ROLLBACK");
        }
        const auto Took = std::chrono::steady_clock::now() - Start;
        if (Took > kSlowestStatement)
          throw std::runtime_error(std::string(P.What) + " stayed " +
                                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Took).count()) +
                                   " ms in step " + std::to_string(Step));
      }
    });
    return Done;
  }
};

}  // namespace

// Two readers of the grouped join beside writers of both tables, a transaction over both, table saves
// and a database save: every statement ends within a few lock waits, a reader finds the groups the
// writers never change (each group joins ten rows to ten), and the tables keep their rows. A reader
// once stayed 70 s in such a statement, while every other session finished within 60 ms.
TEST_F(MdbBoundedWaitTest, AGroupedJoinBesideWritersAndSavesEndsWithinTheLockWaits) {
  MakeTables();
  const auto Reader = [](TClient& C, int) {
    const std::vector<std::string> Got = C.Select(kGroupedJoin);
    if (Got.size() != 4) throw std::runtime_error("the grouped join gave " + std::to_string(Got.size()) + " groups");
    for (std::size_t g = 0; g < Got.size(); ++g)
      if (Got[g].rfind(std::to_string(g) + " 100 ", 0) != 0) throw std::runtime_error("a group read " + Got[g]);
  };
  const std::vector<TPart> Parts = {
      {"reader 1", Reader},
      {"reader 2", Reader},
      {"writer of G1",
       [](TClient& C, int Step) { C.Exec("UPDATE G1 SET V = V + 1 WHERE G = " + std::to_string(Step % 4)); }},
      // A row in a group of its own joins nothing; a refused delete leaves one that the next step takes.
      {"writer of G2",
       [](TClient& C, int Step) {
         C.Exec("DELETE FROM G2 WHERE ID >= 1000");
         C.Exec("INSERT INTO G2 VALUES (" + std::to_string(1000 + Step) + ", 9, 0)");
         C.Exec("DELETE FROM G2 WHERE ID >= 1000");
       }},
      {"transaction over both",
       [](TClient& C, int Step) {
         C.Exec("START TRANSACTION");
         C.Exec("UPDATE G2 SET W = W + 1 WHERE ID = " + std::to_string(Step % 40));
         C.Exec("UPDATE G1 SET V = V + 1 WHERE ID = " + std::to_string((Step * 7) % 40));
         C.Exec(Step % 3 == 0 ? "ROLLBACK" : "COMMIT");
       }},
      {"table saves",
       [](TClient& C, int Step) {
         TMemoryStream S;
         C.Table(Step % 2 ? u"G1" : u"G2")->SaveTableToStream(&S, caNone, 0, 0);
         if (S.Size() == 0) throw std::runtime_error("an empty table save");
       }},
      {"database save",
       [](TClient& C, int) {
         TMemoryStream S;
         C.Database().Handle()->SaveDatabaseToStream(&S, acaNone, 0, 0);
         if (S.Size() == 0) throw std::runtime_error("an empty database save");
       }},
  };
  const std::vector<int> Done = RunParts(Parts, [](const EMdbException& E) {
    // A table save refuses a table another session has open, at once.
    return IsLockWaitRefusal(E) || NativeCode(E) == 10153;
  });
  // A reader is refused only by a writer that kept a table past the wait: its steps go through too.
  EXPECT_GT(Done[0], 0);
  EXPECT_GT(Done[1], 0);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM G1"), Lines({"40"}));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM G2 WHERE ID < 1000"), Lines({"40"}));
  EXPECT_EQ(Select("SELECT a.G, COUNT(*) FROM G1 a JOIN G2 b ON a.G = b.G GROUP BY a.G ORDER BY a.G"),
            Lines({"0 100", "1 100", "2 100", "3 100"}));
}

namespace {

// The engine's clock, moved on by the test at will: a wait the test lets run to just short of its bound
// costs no real time. Installed for the scope; the real clock is back after it.
class TMovedClock {
 public:
  TMovedClock() { SetMdbTickSource(&Ticks); }
  ~TMovedClock() {
    SetMdbTickSource(nullptr);
    gOffset = 0;
  }
  TMovedClock(const TMovedClock&) = delete;
  TMovedClock& operator=(const TMovedClock&) = delete;
  static void MoveOn(std::uint32_t Ms) { gOffset += Ms; }

 private:
  static std::uint32_t Ticks() {
    const auto Now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Now).count()) + gOffset;
  }
  static inline std::atomic<std::uint32_t> gOffset{0};
};

}  // namespace

// A statement that needs three tables, each kept by another session's transaction until the statement
// has waited most of a lock wait for it, is refused once one lock wait has passed since its first wait,
// not after three: its waits together end within the lock wait. It had gone through after three
// nearly full waits (and a statement over seventy such tables waited for 26 s before it was refused).
TEST_F(MdbBoundedWaitTest, AStatementsWaitsForSeveralTablesTogetherEndWithinTheLockWait) {
  constexpr int kHeld = 3;
  constexpr std::uint32_t kWait = 1000;
  // Three quarters of the lock wait each: one wait is within the bound, two together are not.
  constexpr std::uint32_t kStep = kWait * 3 / 4;
  Exec("CREATE TABLE T0 (Id INTEGER PRIMARY KEY, V INTEGER)");
  Exec("INSERT INTO T0 VALUES (1, 0)");
  // INSERT ... SELECT over a join of the three, calling a function that may write them: its run takes
  // the four tables' locks together, the three for the change (a read alone goes on beside another
  // session's transaction).
  std::string Join = "INSERT INTO T0 SELECT T1.Id + 10, tw(T1.V) FROM T1";
  std::string Body;
  for (int k = 1; k <= kHeld; ++k) {
    const std::string T = "T" + std::to_string(k);
    Exec("CREATE TABLE " + T + " (Id INTEGER PRIMARY KEY, V INTEGER)");
    Exec("INSERT INTO " + T + " VALUES (1, 0)");
    if (k > 1) Join += " JOIN " + T + " ON " + T + ".Id = T1.Id";
    Body += "UPDATE " + T + " SET V = V WHERE Id = x; ";
  }
  Exec("CREATE FUNCTION tw(x: INTEGER): INTEGER;\nBEGIN " + Body + "RESULT := x; END;");
  std::vector<TMdbAdvancedTableData*> Held;
  for (int k = 1; k <= kHeld; ++k) Held.push_back(MdbSharedTableData(UTF8ToString("T" + std::to_string(k)).c_str()));
  const TMovedClock Clock;
  std::atomic<int> Ready{0}, Waited{0};
  std::atomic<bool> Done{false};
  std::string Outcome;
  MdbRunThreads(kHeld + 1, [&](int Me) {
    TClient C("Client" + std::to_string(Me));
    if (Me < kHeld) {
      // Keeps its table for its transaction until the statement has waited for it nearly a lock wait.
      C.Exec("START TRANSACTION");
      C.Exec("UPDATE T" + std::to_string(Me + 1) + " SET V = V + 1 WHERE Id = 1");
      ++Ready;
      TMdbTableLockManager* M = Held[static_cast<std::size_t>(Me)]->LockManager();
      if (MdbPollFor(30000, [&] { return Done || M->WaitingCount() > 0; }) && !Done) {
        ++Waited;
        TMovedClock::MoveOn(kStep);
        // A wait past its bound ends at its next look; one within it goes on (a tenth of the lock wait
        // more at most) until the table is given back.
        MdbPollFor(kWait / 10, [&] { return Done || M->WaitingCount() == 0; });
      }
      C.Exec("ROLLBACK");
      return;
    }
    if (!MdbPollFor(30000, [&] { return Ready == kHeld; })) throw std::runtime_error("no transactions");
    try {
      C.Exec(Join);
      Outcome = "done";
    } catch (const EMdbException& E) {
      Outcome = StringToUTF8(E.Message());
    }
    Done = true;
  });
  EXPECT_TRUE(Outcome.find("annot lock") != std::string::npos) << Outcome;
  // Refused at the second table: the third was never waited for.
  EXPECT_EQ(Waited.load(), 2);
  EXPECT_EQ(Select("SELECT Id, V FROM T0"), Lines({"1 0"}));
}

// A database save over two tables, each written by another session's transaction: the first in the
// save's order is kept until the save has waited most of a lock wait for it, the second until the save,
// having given the first back, waits for the second alone and a further half wait has passed. The save
// is refused then, one lock wait after its first wait began, all its rounds together; it used to check
// its bound only after a give-back, and the round after it had a full wait of its own, so it went
// through after nearly two.
TEST_F(MdbBoundedWaitTest, ADatabaseSavesRoundsTogetherEndWithinTheLockWait) {
  constexpr std::uint32_t kWait = 1000;
  for (const char* T : {"S1", "S2"}) {
    Exec(std::string("CREATE TABLE ") + T + " (Id INTEGER PRIMARY KEY, V INTEGER)");
    Exec(std::string("INSERT INTO ") + T + " VALUES (1, 0)");
  }
  TMdbAdvancedTableData* Data[2] = {MdbSharedTableData(u"S1"), MdbSharedTableData(u"S2")};
  ASSERT_NE(Data[0], nullptr);
  ASSERT_NE(Data[1], nullptr);
  // The save takes the tables in the one order: Order[0] first.
  const int Order[2] = {MdbThreadHolds::Before(Data[0], Data[1]) ? 0 : 1, MdbThreadHolds::Before(Data[0], Data[1]) ? 1 : 0};
  TMdbTableLockManager* First = Data[Order[0]]->LockManager();
  TMdbTableLockManager* Second = Data[Order[1]]->LockManager();
  const TMovedClock Clock;
  std::atomic<int> Ready{0};
  std::atomic<bool> Done{false};
  std::string Outcome;
  MdbRunThreads(3, [&](int Me) {
    TClient C("Client" + std::to_string(Me));
    if (Me < 2) {
      const int Table = Order[Me];
      C.Exec("START TRANSACTION");
      C.Exec("UPDATE S" + std::to_string(Table + 1) + " SET V = V + 1 WHERE Id = 1");
      ++Ready;
      if (Me == 0) {
        // The save's first wait, holding nothing: seven tenths of the lock wait, then the table is free.
        if (MdbPollFor(30000, [&] { return Done || First->WaitingCount() > 0; }) && !Done) TMovedClock::MoveOn(kWait * 7 / 10);
      } else if (MdbPollFor(30000, [&] {
                   // Not the short wait of the first round, made while the save holds the first table:
                   // the wait for this table alone, after the save gave the first back.
                   return Done || (Second->WaitingCount() > 0 && First->SessionLockCount() == 0);
                 }) &&
                 !Done) {
        // Half a wait more: past the save's bound, within a wait of its own.
        TMovedClock::MoveOn(kWait / 2);
        // A wait past its bound ends at its next look; one within it would go on until the table is free.
        MdbPollFor(kWait / 5, [&] { return Done || Second->WaitingCount() == 0; });
      }
      C.Exec("ROLLBACK");
      return;
    }
    if (!MdbPollFor(30000, [&] { return Ready == 2; })) throw std::runtime_error("no transactions");
    try {
      TMemoryStream S;
      C.Database().Handle()->SaveDatabaseToStream(&S, acaNone, 0, 0);
      Outcome = "saved";
    } catch (const EMdbException& E) {
      Outcome = StringToUTF8(E.Message());
    }
    Done = true;
  });
  EXPECT_TRUE(Outcome.find("annot lock") != std::string::npos) << Outcome;
  EXPECT_EQ(Select("SELECT SUM(V) FROM S1"), Lines({"0"}));
  EXPECT_EQ(Select("SELECT SUM(V) FROM S2"), Lines({"0"}));
}

// Two readers' statements hold G1 (its table lock and its thread hold) and build their results in the
// temporary database. A writer's statement is refused part-way through its change (at the write lock
// the readers keep out, or at a key after it changed rows) and puts back what it did; then a database
// save, a new session's connection and a table save through a table component opened by name go
// through. The first reader stays in its run until all of that is done; the second goes on, once the
// writer is back, to its result table (the session lock, the temporary database's lock) while the first
// holds G1. The rollback waits for no reader, and whoever holds the session lock or a database's lock
// waits for no table, so every part comes back within the lock wait. The rollback used to wait for the
// thread hold of every table its change had read, as long as the readers held it; readers that waited
// in turn for the database's locks then kept every session waiting.
TEST_F(MdbBoundedWaitTest, AWriterRefusedPartWayPutsBackItsChangeWhileReadersHoldTheTables) {
  MakeTables();
  Exec("INSERT INTO G2 VALUES (1000, 9, 0)");
  TMdbAdvancedTableData* G1 = MdbSharedTableData(u"G1");
  ASSERT_NE(G1, nullptr);
  const struct {
    const char* What;
    const char* SQL;
  } Cases[] = {
      {"refused at its write lock", "UPDATE G1 SET V = V + 1 WHERE ID = 1"},
      // Reads G1 in its sub-query; ID 3 moves onto the key 1000 after IDs 0 to 2 moved.
      {"refused at a key after changing rows", "UPDATE G2 SET ID = ID + 997 WHERE ID IN (SELECT ID FROM G1 WHERE ID < 4)"},
  };
  constexpr int kReaders = 2;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    std::atomic<std::thread::id> Readers[kReaders] = {};
    std::atomic<int> Reading{0};
    std::atomic<bool> Read[kReaders] = {}, WriterBack{false}, Saved{false}, HeldToTheEnd{false}, SecondGoesOn{false};
    std::string Writer, Save, TableSave;
    G1->SetRowReadHook([&](std::int32_t) {
      const std::thread::id Me = std::this_thread::get_id();
      for (int r = 0; r < kReaders; ++r) {
        if (Me != Readers[r].load() || Read[r].exchange(true)) continue;
        ++Reading;
        // Fifty lock waits at most: the writer and the saves are done long before unless they wait
        // for a reader.
        if (r == 0) HeldToTheEnd = MdbPollFor(10000, [&] { return Saved.load(); });
        else SecondGoesOn = MdbPollFor(10000, [&] { return WriterBack.load(); });
      }
    });
    MdbRunThreads(kReaders + 1, [&](int Me) {
      TClient C("Client" + std::to_string(Me));
      if (Me < kReaders) {
        Readers[Me] = std::this_thread::get_id();
        if (C.Select("SELECT G, SUM(V) FROM G1 WHERE V >= 0 GROUP BY G ORDER BY G") !=
            std::vector<std::string>{"0 180", "1 190", "2 200", "3 210"})
          throw std::runtime_error("the reader's sums moved");
        return;
      }
      if (!MdbPollFor(30000, [&] { return Reading == kReaders; })) throw std::runtime_error("no readers");
      try {
        C.Exec(Case.SQL);
        Writer = "done";
      } catch (const EMdbException& E) {
        Writer = StringToUTF8(E.Message());
      }
      WriterBack = true;
      try {
        TMemoryStream S;
        C.Database().Handle()->SaveDatabaseToStream(&S, acaNone, 0, 0);
        Save = S.Size() > 0 ? "saved" : "an empty save";
        TClient Later("Later");
        TMemoryStream T;
        Later.Table(u"G2")->SaveTableToStream(&T, caNone, 0, 0);
        TableSave = T.Size() > 0 ? "saved" : "an empty save";
      } catch (const EMdbException& E) {
        (Save.empty() ? Save : TableSave) = StringToUTF8(E.Message());
      }
      Saved = true;
    });
    G1->SetRowReadHook({});
    EXPECT_TRUE(HeldToTheEnd);
    EXPECT_TRUE(SecondGoesOn);
    EXPECT_NE(Writer, "done");
    EXPECT_EQ(Save, "saved");
    EXPECT_EQ(TableSave, "saved");
    // Nothing of the refused change stays.
    EXPECT_EQ(Select("SELECT SUM(V) FROM G1"), Lines({"780"}));
    EXPECT_EQ(Select("SELECT COUNT(*), SUM(ID) FROM G2"), Lines({"41 1780"}));
  }
}

// A statement meets, one after another, what other sessions keep: a table's lock, as a writer keeps it
// while its change runs (a table its view copies while the plan is made, a table of its run, one a
// sub-query reads), and a record another session edits (met by a set UPDATE or DELETE after its scan).
// Each is given back once the statement has waited Step for it (the clock moved on). Three quarters of
// the lock wait: the statement is refused at the second, all its waits together past one lock wait,
// inside a transaction or not, and has changed nothing. A twentieth: it goes through, having waited for
// each. Inside a transaction a statement's waits for a view's table, for its run's tables and for
// records each had a lock wait of its own: it went through after nearly three; a set change waited a
// whole lock wait for its tables and then another for the records.
TEST_F(MdbBoundedWaitTest, AStatementsWaitsForTablesViewsAndRecordsEndTogetherWithinTheLockWait) {
  // The engine's clock is the real one moved on by the test: what the moves leave of the wait (a
  // quarter of it, kept past it) is the room the real time of a loaded machine has.
  constexpr std::uint32_t kWait = 12000;
  struct TStatement {
    const char* What;
    // # is the case's table prefix.
    const char* SQL;
    // Kept by another session: tables 1 to 3 (their lock), and the record Id = KeptRecord of table 0
    // (0: none).
    std::vector<int> KeptTables;
    int KeptRecord;
    // What it gives when through: its one row, or the rows it changed; then table 0's rows and sum of V.
    const char* Through;
    const char* TableAfter;
  };
  const TStatement Statements[] = {
      {"a join of four tables, a view and IN and EXISTS sub-queries",
       "SELECT COUNT(*) FROM #0 JOIN #1 ON #1.Id = #0.Id JOIN #V ON #V.Id = #0.Id "
       "WHERE #0.Id IN (SELECT Id FROM #3) AND EXISTS (SELECT * FROM #1 x WHERE x.Id = #0.Id)",
       {1, 2, 3}, 0, "4", "4 0"},
      {"a set UPDATE", "UPDATE #0 SET V = V + 1 WHERE Id IN (SELECT Id FROM #1)", {1}, 2, "4", "4 4"},
      {"a set DELETE", "DELETE FROM #0 WHERE Id IN (SELECT Id FROM #1)", {1}, 3, "4", "0 NULL"},
  };
  int Case = 0;
  for (const TStatement& S : Statements)
    for (const bool InTransaction : {false, true})
      for (const bool Within : {false, true}) {
        const std::string Prefix = "K" + std::to_string(Case++) + "_";
        const auto Named = [&](std::string Text) {
          for (std::size_t At = Text.find('#'); At != std::string::npos; At = Text.find('#', At))
            Text.replace(At, 1, Prefix);
          return Text;
        };
        SCOPED_TRACE(std::string(S.What) + (InTransaction ? ", in a transaction" : ", outside one") +
                     (Within ? ", given back within the wait" : ", kept past it"));
        std::vector<TMdbTableLockManager*> Managers;
        for (int k = 0; k <= 3; ++k) {
          const std::string T = Prefix + std::to_string(k);
          Exec("CREATE TABLE " + T + " (Id INTEGER PRIMARY KEY, V INTEGER)");
          for (int Id = 1; Id <= 4; ++Id) Exec("INSERT INTO " + T + " VALUES (" + std::to_string(Id) + ", 0)");
          TMdbAdvancedTableData* Data = MdbSharedTableData(UTF8ToString(T).c_str());
          ASSERT_NE(Data, nullptr);
          Data->LockManager()->SetMaxWaitLockTime(kWait);
          Managers.push_back(Data->LockManager());
        }
        // A copy made as the plan is: its statement runs under the plan's waits.
        Exec(Named("CREATE VIEW #V AS SELECT Id, COUNT(*) AS N FROM #2 GROUP BY Id"));
        const std::uint32_t Step = Within ? kWait / 20 : kWait * 3 / 4;
        const std::size_t Kept = S.KeptTables.size() + (S.KeptRecord != 0 ? 1 : 0);
        const TMovedClock Clock;
        std::atomic<bool> Ready{false}, Done{false};
        int Waited = 0;
        std::string Outcome;
        MdbRunThreads(2, [&](int Me) {
          TClient C("Client" + std::to_string(Me));
          if (Me == 1) {
            const testwaits::TOnExit Finish([&] { Done = true; });
            if (!MdbPollFor(30000, [&] { return Ready.load(); })) throw std::runtime_error("nothing kept");
            if (InTransaction) C.Exec("START TRANSACTION");
            try {
              Outcome = S.SQL[0] == 'S' ? C.Row(Named(S.SQL)) : std::to_string(C.Exec(Named(S.SQL)));
            } catch (const EMdbException& E) {
              Outcome = StringToUTF8(E.Message());
            }
            if (InTransaction) C.Exec(Within ? "COMMIT" : "ROLLBACK");
            return;
          }
          // The keeper: a table's lock held for its session, a record in edit in a table component.
          struct TKeep {
            TMdbTableLockManager* Manager;
            bool Record;
            bool Given;
          };
          std::vector<TKeep> Keeps;
          const std::int32_t Sid = C.Database().Handle()->SessionID;
          for (const int k : S.KeptTables) {
            if (!Managers[static_cast<std::size_t>(k)]->LockTable(Sid, ltRW, nullptr, false))
              throw std::runtime_error("a table not kept");
            Keeps.push_back({Managers[static_cast<std::size_t>(k)], false, false});
          }
          std::unique_ptr<TMdbTable> Edited;
          if (S.KeptRecord != 0) {
            Edited = C.OpenTable(UTF8ToString(Prefix + "0"));
            if (!Edited->Locate(u"Id", Variant(S.KeptRecord), {})) throw std::runtime_error("no record to edit");
            Edited->Edit();
            Keeps.push_back({Managers[0], true, false});
          }
          const auto Waiting = [](const TKeep& K) {
            return K.Record ? K.Manager->RecordWaitingCount() > 0 : K.Manager->WaitingCount() > 0;
          };
          const auto GiveBack = [&](TKeep& K) {
            if (std::exchange(K.Given, true)) return;
            if (K.Record) Edited->Cancel();
            else K.Manager->UnlockTable(Sid, ltRW);
          };
          Ready = true;
          MdbPollFor(60000, [&] {
            for (TKeep& K : Keeps) {
              if (K.Given || !Waiting(K)) continue;
              ++Waited;
              TMovedClock::MoveOn(Step);
              // Past its bound a wait ends at its next look; within it, it goes on until given back.
              if (!Within) MdbPollFor(kWait / 40, [&] { return Done || !Waiting(K); });
              GiveBack(K);
            }
            return Done.load();
          });
          for (TKeep& K : Keeps) GiveBack(K);
        });
        if (Within) {
          EXPECT_EQ(Outcome, S.Through);
          EXPECT_EQ(Waited, static_cast<int>(Kept));
          EXPECT_EQ(Select(Named("SELECT COUNT(*), SUM(V) FROM #0")), Lines({S.TableAfter}));
        } else {
          EXPECT_TRUE(Outcome.find("annot lock") != std::string::npos) << Outcome;
          // Refused at the second: what comes after it was never waited for.
          EXPECT_EQ(Waited, 2);
          EXPECT_EQ(Select(Named("SELECT COUNT(*), SUM(V) FROM #0")), Lines({"4 0"}));
        }
      }
}
