// Whole statements of two sessions on threads of their own, side by side. A statement sees each table
// in one state: a row its scan returns is found by its key lookups and the other way round, and
// another session's statement (an INSERT ... SELECT, an UPDATE or DELETE with a sub-query, a delete
// whose foreign keys cascade) is seen whole or not at all. Two statements that need the same tables
// (their plans', their sub-queries', and those their foreign-key actions reach) take them in one order:
// of two that start together one always gets through. Each case runs a bounded number of rounds.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "MdbQueryTestSupport.h"
#include "MdbTestClient.h"
#include "MdbThreadsTestSupport.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/storage/MdbSession.h"

namespace {

// A refused lock (a table's, a record's, or a commit's) is an answer a client may get; anything else
// is a fault.
bool IsLockRefusal(const Exception& E) { return StringToUTF8(E.Message()).find("lock") != std::string::npos; }

using TClient = TMdbTestClient;

// Runs SQL on C for its effect, or for its first row when it is a SELECT, which must then read "0":
// false when a lock was refused.
bool WentThrough(TClient& C, const std::string& SQL) {
  try {
    if (SQL.rfind("SELECT", 0) != 0) {
      C.Exec(SQL);
    } else if (const std::string Got = C.Row(SQL); Got != "0") {
      throw std::runtime_error(SQL + " gave " + Got);
    }
    return true;
  } catch (const Exception& E) {
    if (!IsLockRefusal(E)) throw;
    return false;
  }
}

// The first row of a kept statement Q, run again with :p set to 0.
std::string RowAgain(TMdbQuery& Q) {
  Q.Params().ParamByName(u"p")->SetAsInteger(0);
  return TClient::Row(Q);
}

// Text with each # replaced by N.
std::string WithNumber(std::string Text, int N) {
  for (std::size_t At; (At = Text.find('#')) != std::string::npos;) Text.replace(At, 1, std::to_string(N));
  return Text;
}

// A thread of a run in lockstep that fails (its part raised) leaves the others to go on without it,
// rather than waiting for it at the next round.
struct TLeaveOnFailure {
  std::barrier<>& Start;
  bool Done = false;
  ~TLeaveOnFailure() {
    if (!Done) Start.arrive_and_drop();
  }
};

class MdbStatementIsolationTest : public MdbSqlTest {};

// Forty accounts (id 1..40, v = id) in ten groups, and the groups. A writer adds rows 2001.. through
// INSERT ... SELECT (from the table itself or from a view of it) or one by one, moves their keys with
// an UPDATE whose WHERE has a sub-query, and takes them away with a DELETE, with a sub-query or not.
// Readers ask, in one statement each, what holds in every state: no row of a scan is missing from the
// key lookups of a correlated sub-query on the same table, a count through a join or a derived table
// equals the count of a scan.
TEST_F(MdbStatementIsolationTest, AReaderSeesAnotherSessionsStatementWholeOrNotAtAll) {
  const char* const kReaders[] = {
      "SELECT COUNT(*) FROM acc x WHERE NOT EXISTS (SELECT 1 FROM acc y WHERE y.id = x.id AND y.v = x.v)",
      "SELECT COUNT(*) - (SELECT COUNT(*) FROM acc WHERE g BETWEEN 0 AND 9) FROM acc JOIN grp ON acc.g = grp.g",
      "SELECT COUNT(*) - (SELECT COUNT(*) FROM acc WHERE id >= 0) FROM acc WHERE v >= 0",
      "SELECT COUNT(*) - (SELECT COUNT(*) FROM (SELECT id FROM acc WHERE v >= 0) e) FROM (SELECT id FROM acc WHERE id >= 0) d",
  };
  const struct {
    const char* Name;
    std::vector<const char*> Steps;  // # is the step's number, 0..8
  } kWriters[] = {
      {"INSERT ... SELECT from the table itself, then a DELETE",
       {"INSERT INTO acc SELECT id + 2000, g, 0, 1000, '0', '0' FROM acc WHERE id <= 40 AND id % 9 = #",
        "DELETE FROM acc WHERE id > 2000"}},
      {"INSERT ... SELECT from a view of the table, then a DELETE",
       {"INSERT INTO acc SELECT id + 2000, g, 0, 1000, '0', '0' FROM low WHERE id % 9 = #",
        "DELETE FROM acc WHERE id > 2000"}},
      {"single-row INSERT and DELETE", {"INSERT INTO acc VALUES (200#, 1, 0, 1000, '0', '0')", "DELETE FROM acc WHERE id = 200#"}},
      {"UPDATE and DELETE with sub-queries",
       {"INSERT INTO acc SELECT id + 2000, g, 0, 1000, '0', '0' FROM acc WHERE id <= 40 AND id % 9 = #",
        "UPDATE acc SET id = id + 1000 WHERE id > 2000 AND g IN (SELECT g FROM grp WHERE name <> '')",
        "DELETE FROM acc WHERE id > 2000 AND g IN (SELECT g FROM grp WHERE name <> '')"}},
  };
  constexpr int kClients = 1 + static_cast<int>(std::size(kReaders));
  std::barrier Start(kClients);
  std::atomic<bool> Done{false};
  std::atomic<int> Reads{0};
  std::string Left[std::size(kWriters)];
  // One writer and the readers for every case; the writer makes each case's tables and takes them away
  // after it.
  MdbRunThreads(kClients, [&](int Me) {
    TClient C("c" + std::to_string(Me));
    TLeaveOnFailure Leave{Start};
    for (std::size_t w = 0; w < std::size(kWriters); ++w) {
      if (Me == 0) {
        C.Exec("CREATE TABLE grp (g INTEGER PRIMARY KEY, name VARCHAR(10))");
        C.Exec("CREATE TABLE acc (id INTEGER PRIMARY KEY, g INTEGER, bal INTEGER, v INTEGER, a VARCHAR(10), b VARCHAR(10))");
        C.Exec("CREATE VIEW low AS SELECT * FROM acc WHERE id <= 40");
        for (int k = 0; k < 10; ++k) C.Exec(WithNumber("INSERT INTO grp VALUES (#, 'g#')", k));
        for (int i = 1; i <= 40; ++i)
          C.Exec(WithNumber("INSERT INTO acc VALUES (#, ", i) + std::to_string(i % 10) + WithNumber(", 0, #, 'x', 'y')", i));
        Done = false;
      }
      Start.arrive_and_wait();
      if (Me == 0) {
        for (int Round = 0; Round < 2; ++Round)
          for (int k = 0; k < 9; ++k)
            for (const char* Step : kWriters[w].Steps) WentThrough(C, WithNumber(Step, k));
        Done = true;
      } else {
        // A refused read is no answer (Run lets it go); a read's answer is checked.
        for (int n = 0; n < 400 && !Done; ++n)
          if (WentThrough(C, kReaders[Me - 1])) ++Reads;
      }
      Start.arrive_and_wait();
      if (Me == 0) {
        Left[w] = C.Row("SELECT COUNT(*), SUM(v) FROM acc WHERE id <= 40");
        C.Exec("DROP VIEW low");
        C.Exec("DROP TABLE acc");
        C.Exec("DROP TABLE grp");
      }
    }
    Leave.Done = true;
  });
  EXPECT_GT(Reads.load(), 0);
  for (std::size_t w = 0; w < std::size(kWriters); ++w) EXPECT_EQ(Left[w], "40 820") << kWriters[w].Name;
}

// A parent and a child whose key cascades on delete, and statements of two sessions started
// together, round after round: each shape of one session against each of the other's, the parent's
// table before the child's in the one order of tables and after it. Of two statements that start
// together one always gets through; a refusal changes nothing, and no child is ever without its parent.
// An UPDATE of the child with a sub-query on the parent beside a DELETE of the parent cascading into the
// child used to keep each a table the other needed until both were refused.
TEST_F(MdbStatementIsolationTest, OfTwoStatementsStartedTogetherOneGetsThrough) {
  struct TShape {
    const char* Name;
    const char* Setup;  // run before the round starts (until it is not refused); # is the session's key
    const char* Statement;
  };
  // {p} names the parent, {c} the child; both have the columns id (the key), pid and v.
  const TShape kShapes[] = {
      {"UPDATE of the child, sub-query on the parent", "",
       "UPDATE {c} SET v = v + 1 WHERE pid IN (SELECT id FROM {p} WHERE v >= 0)"},
      {"UPDATE of the parent, sub-query on the child", "",
       "UPDATE {p} SET v = v + 1 WHERE id IN (SELECT pid FROM {c} WHERE v >= 0)"},
      {"DELETE of a parent, cascading", "INSERT INTO {p} VALUES (#, NULL, 0); INSERT INTO {c} VALUES (#, #, 0)",
       "DELETE FROM {p} WHERE id = #"},
      {"DELETE of a parent with a sub-query on the child, cascading",
       "INSERT INTO {p} VALUES (#, NULL, 0); INSERT INTO {c} VALUES (#, #, 0)",
       "DELETE FROM {p} WHERE id = # AND id IN (SELECT pid FROM {c})"},
      {"DELETE of a child, sub-query on the parent", "INSERT INTO {c} VALUES (#, 1, 0)",
       "DELETE FROM {c} WHERE id = # AND pid IN (SELECT id FROM {p} WHERE v >= 0)"},
      {"INSERT ... SELECT into the child from the parent", "DELETE FROM {c} WHERE id >= # AND id < # + 100",
       "INSERT INTO {c} SELECT id + #, id, 0 FROM {p} WHERE id <= 3"},
      {"SELECT with a sub-query and a join",
       "", "SELECT COUNT(*) FROM {c} JOIN {p} ON {c}.pid = {p}.id WHERE NOT EXISTS (SELECT 1 FROM {p} q WHERE q.id = {c}.pid)"},
  };
  constexpr std::size_t kRounds = 5;
  struct TCase {
    const TShape* Pair[2];
    bool ParentFirst;
    std::string Name;
    std::vector<bool> Through[2];
    std::string Orphans;
  };
  std::vector<TCase> Cases;
  for (const bool ParentFirst : {true, false})
    for (std::size_t a = 0; a < std::size(kShapes); ++a)
      for (std::size_t b = a; b < std::size(kShapes); ++b)
        Cases.push_back({{&kShapes[a], &kShapes[b]},
                         ParentFirst,
                         std::string(kShapes[a].Name) + " beside " + kShapes[b].Name +
                             (ParentFirst ? ", the parent first" : ", the child first"),
                         {},
                         {}});
  std::barrier Start(2);
  std::string P, C;
  const auto Named = [&](std::string Text, int Key) {
    for (const auto& [From, To] : {std::pair{"{p}", &P}, std::pair{"{c}", &C}})
      for (std::size_t At; (At = Text.find(From)) != std::string::npos;) Text.replace(At, 3, *To);
    return WithNumber(Text, Key);
  };
  // Two clients for every case; the first makes each case's tables and takes them away after it.
  MdbRunThreads(2, [&](int Me) {
    TClient Client("c" + std::to_string(Me));
    TLeaveOnFailure Leave{Start};
    for (TCase& Case : Cases) {
      if (Me == 0) {
        Client.Exec("CREATE TABLE ta (id INTEGER PRIMARY KEY, pid INTEGER, v INTEGER)");
        Client.Exec("CREATE TABLE tb (id INTEGER PRIMARY KEY, pid INTEGER, v INTEGER)");
        TMdbAdvancedTableData* A = Client.TableData(u"ta");
        TMdbAdvancedTableData* B = Client.TableData(u"tb");
        const bool AFirst = std::less<const void*>()(A, B);
        P = AFirst == Case.ParentFirst ? "ta" : "tb";
        C = P == "ta" ? "tb" : "ta";
        Client.Exec(Named("ALTER TABLE {c} ADD CONSTRAINT c_p FOREIGN KEY (pid) REFERENCES {p} ON DELETE CASCADE", 0));
        for (int i = 1; i <= 10; ++i)
          Client.Exec(Named("INSERT INTO {p} VALUES (#, NULL, 0); INSERT INTO {c} VALUES (#, #, 0)", i));
        A->LockManager()->SetMaxWaitLockTime(300);
        B->LockManager()->SetMaxWaitLockTime(300);
      }
      Start.arrive_and_wait();
      for (std::size_t Round = 0; Round < kRounds; ++Round) {
        const int Key = 1000 * (Me + 1) + 100 * static_cast<int>(Round);
        const TShape& Shape = *Case.Pair[Me];
        bool Ready = *Shape.Setup == 0;
        for (int Try = 0; Try < 50 && !Ready; ++Try) Ready = WentThrough(Client, Named(Shape.Setup, Key));
        Start.arrive_and_wait();
        Case.Through[Me].push_back(Ready && WentThrough(Client, Named(Shape.Statement, Key)));
        Start.arrive_and_wait();
      }
      if (Me == 0) {
        Case.Orphans =
            Client.Row(Named("SELECT COUNT(*) FROM {c} WHERE NOT EXISTS (SELECT 1 FROM {p} WHERE {p}.id = {c}.pid)", 0));
        Client.Exec(Named("ALTER TABLE {c} DROP CONSTRAINT c_p", 0));
        Client.Exec("DROP TABLE ta");
        Client.Exec("DROP TABLE tb");
      }
      Start.arrive_and_wait();
    }
    Leave.Done = true;
  });
  for (const TCase& Case : Cases) {
    for (std::size_t Round = 0; Round < Case.Through[0].size() && Round < Case.Through[1].size(); ++Round)
      EXPECT_TRUE(Case.Through[0][Round] || Case.Through[1][Round]) << Case.Name << ": both refused in round " << Round;
    EXPECT_EQ(Case.Orphans, "0") << Case.Name << ": children without a parent";
  }
}

// Two sessions each add the row after the last through INSERT ... SELECT from a view whose rows are a
// copy (a join, a grouping), or from a derived table that is one, started together round after round:
// each statement's copy is taken in its change, so the later one sees the earlier one's row and adds the
// next. None meets the other's key (a refusal of its lock is an answer; a duplicate key is not).
TEST_F(MdbStatementIsolationTest, InsertsFromACopyOfTheTableSeeEachOther) {
  const char* const kInserts[] = {
      "INSERT INTO seq SELECT MAX(id) + 1, 1 FROM joined",
      "INSERT INTO seq SELECT MAX(id) + 1, 1 FROM grouped",
      "INSERT INTO seq SELECT MAX(n) + 1, 1 FROM (SELECT g, MAX(id) AS n FROM seq GROUP BY g) d",
  };
  constexpr int kRounds = 6;
  Exec("CREATE TABLE seq (id INTEGER PRIMARY KEY, g INTEGER)");
  Exec("CREATE TABLE kind (g INTEGER PRIMARY KEY)");
  Exec("INSERT INTO kind VALUES (1); INSERT INTO seq VALUES (1, 1)");
  Exec("CREATE VIEW joined AS SELECT seq.id, seq.g FROM seq JOIN kind ON seq.g = kind.g");
  Exec("CREATE VIEW grouped AS SELECT g, MAX(id) AS id FROM seq GROUP BY g");
  std::barrier Start(2);
  std::atomic<int> Added{0};
  MdbRunThreads(2, [&](int Me) {
    TClient C("c" + std::to_string(Me));
    TLeaveOnFailure Leave{Start};
    for (const char* Insert : kInserts)
      for (int Round = 0; Round < kRounds; ++Round) {
        Start.arrive_and_wait();
        if (WentThrough(C, Insert)) ++Added;
      }
    Leave.Done = true;
  });
  EXPECT_GT(Added.load(), 0);
  EXPECT_EQ(Select("SELECT COUNT(*), MAX(id) FROM seq"),
            Lines({(std::to_string(1 + Added.load()) + " " + std::to_string(1 + Added.load())).c_str()}));
}

// Every way a statement reads a table (directly, through a view, a view over a view, a derived table,
// a view with a sub-query, a UNION, a grouping, a kept statement run again) beside every way another
// session changes it (INSERT ... SELECT, an UPDATE or DELETE of many rows), with the key table before
// the other one in the one order of tables and after it. Each reader asks one statement what holds in
// every state: two of its reads count alike (the rows below 3000, which the INSERT adds to and the
// UPDATE takes from), or a self-correlated NOT EXISTS finds nothing. One writer and one reader a case,
// a bounded number of rounds each. A view or a derived table whose rows are a copy used to be copied
// before the statement took its tables, and a kept statement read the copies of its first run.
TEST_F(MdbStatementIsolationTest, EveryShapeOfReaderSeesEachTableInOneState) {
  // {a} names the table the writers change (id, the key; g, its group; v, always id), {b} a copy of
  // its rows as they are made, whose groups every row of {a} is in. :p is 0 (the kept reader's
  // parameter).
  const struct {
    const char* Name;
    const char* Select;
  } kReaders[] = {
      {"plain table", "SELECT COUNT(*) - (SELECT COUNT(*) FROM {a} WHERE id < 3000) FROM {a} WHERE v < 3000"},
      {"self-join", "SELECT COUNT(*) - (SELECT COUNT(*) FROM {a} WHERE id < 3000) FROM {a} x JOIN {a} y ON x.id = y.id WHERE y.v < 3000"},
      {"correlated NOT EXISTS",
       "SELECT COUNT(*) FROM {a} x WHERE NOT EXISTS (SELECT 1 FROM {a} y WHERE y.id = x.id AND y.v = x.v)"},
      {"view through a WHERE", "SELECT COUNT(*) - (SELECT COUNT(*) FROM {a} WHERE id < 3000) FROM vlive WHERE id < 3000"},
      {"view of a join", "SELECT COUNT(*) - (SELECT COUNT(*) FROM {a} WHERE id < 3000) FROM vjoin WHERE id < 3000"},
      {"view over a view", "SELECT COUNT(*) - (SELECT COUNT(*) FROM {a} WHERE v < 3000) FROM vover WHERE id < 3000"},
      {"two views", "SELECT COUNT(*) - (SELECT SUM(n) FROM vgrp) FROM vjoin WHERE id < 3000"},
      {"derived table of a join",
       "SELECT COUNT(*) - (SELECT COUNT(*) FROM {a} WHERE id < 3000) FROM (SELECT {a}.id FROM {a} JOIN (SELECT DISTINCT g "
       "FROM {b}) k ON {a}.g = k.g WHERE {a}.id < 3000) d"},
      {"derived table beside a view",
       "SELECT COUNT(*) - (SELECT COUNT(*) FROM vjoin WHERE id < 3000) FROM (SELECT id FROM {a} WHERE v < 3000) d"},
      {"sub-query in a view", "SELECT COUNT(*) FROM vmiss"},
      {"UNION", "SELECT COUNT(*) - (SELECT COUNT(*) FROM {a} WHERE id < 3000) FROM (SELECT id FROM {a} WHERE id < 1000 "
                "UNION ALL SELECT id FROM {a} WHERE id >= 1000 AND id < 3000) u"},
      {"GROUP BY with HAVING",
       "SELECT SUM(n) - (SELECT COUNT(*) FROM {a} WHERE id < 3000) FROM (SELECT g, COUNT(*) AS n FROM {a} WHERE id < 3000 "
       "GROUP BY g HAVING COUNT(*) > 0) d"},
      {"kept statement over a view",
       "SELECT COUNT(*) - (SELECT COUNT(*) FROM {a} WHERE id >= :p AND id < 3000) FROM vjoin WHERE id >= :p AND id < 3000"},
      {"kept statement over a derived table",
       "SELECT COUNT(*) - (SELECT COUNT(*) FROM {a} WHERE id >= :p AND id < 3000) FROM (SELECT id FROM vjoin WHERE v >= :p "
       "AND v < 3000) d"},
  };
  // Each step holds what the readers ask for; the steps of a round bring the rows back as they were.
  const struct {
    const char* Name;
    std::vector<const char*> Steps;  // # is 0, 1 or 2
  } kWriters[] = {
      {"INSERT ... SELECT into the table read",
       {"INSERT INTO {a} SELECT id + 2000, g, v + 2000 FROM {a} WHERE id <= 40 AND id % 3 = #",
        "DELETE FROM {a} WHERE id > 2000"}},
      {"UPDATE of many rows",
       {"UPDATE {a} SET id = id + 5000, v = v + 5000 WHERE id <= 40 AND id % 3 = #",
        "UPDATE {a} SET id = id - 5000, v = v - 5000 WHERE id > 5000"}},
      {"DELETE of many rows",
       // Three statements, each a step of its own: a step is tried again whole after a refusal.
       {"INSERT INTO {a} VALUES (2001, 1, 2001)", "INSERT INTO {a} VALUES (2002, 2, 2002)", "INSERT INTO {a} VALUES (2003, #, 2003)",
        "DELETE FROM {a} WHERE id > 2000 OR id % 3 = #",
        "INSERT INTO {a} SELECT * FROM {b} WHERE id % 3 = #"}},
  };
  constexpr int kReads = 12;
  constexpr int kMaxRounds = 400;
  struct TCase {
    std::size_t Reader, Writer;
    bool KeyTableFirst;
    std::string Wrong;  // the first answer that was not 0
    int Reads = 0;
  };
  std::vector<TCase> Cases;
  for (const bool KeyTableFirst : {true, false})
    for (std::size_t w = 0; w < std::size(kWriters); ++w)
      for (std::size_t r = 0; r < std::size(kReaders); ++r) Cases.push_back({r, w, KeyTableFirst, {}, 0});
  std::string A, B;
  const auto Named = [&](std::string Text, int Round) {
    for (const auto& [From, To] : {std::pair{"{a}", &A}, std::pair{"{b}", &B}})
      for (std::size_t At; (At = Text.find(From)) != std::string::npos;) Text.replace(At, 3, *To);
    return WithNumber(Text, Round);
  };
  std::barrier Start(2);
  std::atomic<bool> Done{false};
  MdbRunThreads(2, [&](int Me) {
    TClient Client("c" + std::to_string(Me));
    TLeaveOnFailure Leave{Start};
    std::optional<bool> Made;  // the order the tables were made for
    for (TCase& Case : Cases) {
      if (Me == 0 && Made != Case.KeyTableFirst) {
        if (Made) {
          for (const char* View : {"vmiss", "vgrp", "vover", "vjoin", "vlive"}) Client.Exec(std::string("DROP VIEW ") + View);
          Client.Exec("DROP TABLE ta");
          Client.Exec("DROP TABLE tb");
        }
        Made = Case.KeyTableFirst;
        // {b} holds the rows of {a} too, where the DELETE writer finds those it puts back.
        Client.Exec("CREATE TABLE ta (id INTEGER PRIMARY KEY, g INTEGER, v INTEGER)");
        Client.Exec("CREATE TABLE tb (id INTEGER PRIMARY KEY, g INTEGER, v INTEGER)");
        const bool AFirst = std::less<const void*>()(Client.TableData(u"ta"), Client.TableData(u"tb"));
        A = AFirst == Case.KeyTableFirst ? "ta" : "tb";
        B = A == "ta" ? "tb" : "ta";
        Client.Exec(Named("CREATE INDEX {b}_g ON {b} (g)", 0));
        for (const char16_t* Table : {u"ta", u"tb"}) Client.TableData(Table)->LockManager()->SetMaxWaitLockTime(300);
        for (int i = 1; i <= 40; ++i) {
          const std::string Group = std::to_string(i % 10);
          for (const char* Table : {"{a}", "{b}"})
            Client.Exec(Named(std::string("INSERT INTO ") + Table + " VALUES (#, " + Group + ", #)", i));
        }
        Client.Exec(Named("CREATE VIEW vlive AS SELECT * FROM {a} WHERE v >= 0", 0));
        Client.Exec(Named("CREATE VIEW vjoin AS SELECT {a}.id, {a}.v FROM {a} JOIN (SELECT DISTINCT g FROM {b}) k ON {a}.g = k.g", 0));
        Client.Exec("CREATE VIEW vover AS SELECT id FROM vjoin WHERE id >= 0");
        Client.Exec(Named("CREATE VIEW vgrp AS SELECT g, COUNT(*) AS n FROM {a} WHERE id < 3000 GROUP BY g", 0));
        Client.Exec(Named("CREATE VIEW vmiss AS SELECT id FROM {a} x WHERE NOT EXISTS (SELECT 1 FROM {a} y WHERE y.id = x.id AND y.v = x.v)", 0));
      }
      if (Me == 0) Done = false;
      Start.arrive_and_wait();
      if (Me == 0) {
        // Whole rounds while the reader reads; # goes round 0, 1, 2.
        for (int Round = 0; Round < kMaxRounds && !Done; ++Round)
          for (const char* Step : kWriters[Case.Writer].Steps)
            for (int Try = 0; Try < 50 && !WentThrough(Client, Named(Step, Round % 3)); ++Try)
              if (Client.InTransaction()) Client.Exec("ROLLBACK");
      } else {
        const std::string Select = Named(kReaders[Case.Reader].Select, 0);
        std::unique_ptr<TMdbQuery> Kept;
        const bool Keep = Select.find(":p") != std::string::npos;
        if (Keep) Kept = Client.Prepared(Select);
        for (int n = 0; n < kReads && Case.Wrong.empty(); ++n) {
          try {
            const std::string Got = Keep ? RowAgain(*Kept) : Client.Row(Select);
            if (Got != "0") Case.Wrong = Got;
            ++Case.Reads;
          } catch (const Exception& E) {
            if (!IsLockRefusal(E)) throw;
          }
        }
        Done = true;
      }
      Start.arrive_and_wait();
      if (Me == 0) {
        const std::string Left = Client.Row(Named("SELECT COUNT(*), SUM(v) FROM {a}", 0));
        if (Left != "40 820" && Case.Wrong.empty()) Case.Wrong = "the writer left " + Left;
      }
    }
    Leave.Done = true;
  });
  int Reads = 0;
  for (const TCase& Case : Cases) {
    Reads += Case.Reads;
    EXPECT_EQ(Case.Wrong, "") << kReaders[Case.Reader].Name << " beside " << kWriters[Case.Writer].Name
                              << (Case.KeyTableFirst ? ", the key table first" : ", the key table second");
  }
  EXPECT_GT(Reads, static_cast<int>(Cases.size()));
}

}  // namespace
