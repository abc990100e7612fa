// Tables made, filled and indexed by one session while other sessions, on threads of their own, save
// the database, make a table of the same name or walk the table in index order. A save writes each
// table as it really stood, never inside an open transaction that writes it (it waits for the
// transaction, or is refused after the wait): every stream loads back, each table whole, its index
// agreeing with its rows. Of two CREATEs of one name one makes the table and the other is told it
// exists, and so is the later of a rename and a CREATE (or two renames) giving a table one name. A
// table's definitions (indexes, field names, a design-time re-creation) change only while no other
// session has the table open, so none is freed or rewritten under a walk. Each case runs a bounded
// number of rounds and ends the run with a message when it stalls.
#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "MdbQueryTestSupport.h"
#include "MdbTestClient.h"
#include "MdbThreadsTestSupport.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/storage/MdbSession.h"
#include "platform/sys/testing/TestWaits.h"

namespace {

// Runs Body; when it has not returned after Limit, the process ends with a message naming What: a
// wait that never ends would otherwise stall the whole test run.
void WithinLimit(std::chrono::seconds Limit, const char* What, const std::function<void()>& Body) {
  std::mutex M;
  std::condition_variable Ended;
  bool Done = false;
  std::thread Watch([&] {
    std::unique_lock L(M);
    if (!Ended.wait_for(L, Limit, [&] { return Done; }))
      testwaits::EndHung(std::string(What) + " did not end within " + std::to_string(Limit.count()) + " s");
  });
  struct TEnd {
    std::mutex& M;
    std::condition_variable& Ended;
    bool& Done;
    std::thread& Watch;
    ~TEnd() {
      {
        std::lock_guard L(M);
        Done = true;
      }
      Ended.notify_all();
      Watch.join();
    }
  } End{M, Ended, Done, Watch};
  Body();
}

constexpr auto kLimit = std::chrono::seconds(120);

// Text with each # replaced by N: one statement of a table of cases for each round or client.
std::string WithNumber(std::string Text, int N) {
  for (std::size_t At; (At = Text.find('#')) != std::string::npos;) Text.replace(At, 1, std::to_string(N));
  return Text;
}

// Counts a running part down as it ends, however it ends: the parts beside it run while any is left.
struct TCountDown {
  std::atomic<int>& Count;
  ~TCountDown() { --Count; }
};

// Lowers Flag as it goes: whatever ends one side of a case, the other side sees it end.
struct TFlagDown {
  std::atomic<bool>& Flag;
  ~TFlagDown() { Flag = false; }
};

// What the sessions of a case were refused, from any of their threads, each under what it was doing;
// the case fails with each once its threads are done.
class TRefusalLedger {
 public:
  // Runs Body; a refusal is noted under What and answered with false.
  bool Try(const std::string& What, const std::function<void()>& Body) {
    try {
      Body();
      return true;
    } catch (const Exception& E) {
      const std::lock_guard L(FLock);
      FNoted.push_back(What + ": " + StringToUTF8(E.Message()));
      return false;
    }
  }
  void Report() const {
    for (const std::string& R : FNoted) ADD_FAILURE() << R;
  }

 private:
  std::mutex FLock;
  std::vector<std::string> FNoted;
};

// A table lock another session held past the wait: a result a client may meet, which changes nothing.
bool IsLockRefusal(const Exception& E) { return StringToUTF8(E.Message()).find("annot lock table") != std::string::npos; }

using TClient = TMdbTestClient;

// Runs SQL until it is not refused a table lock (a result a client retries: a rebuild beside it may
// hold the table past the wait on a loaded machine), at most a few times; anything else goes on.
void RetriedExec(TClient& C, const std::string& SQL) {
  constexpr int kTries = 10;
  for (int Try = 1;; ++Try) {
    try {
      C.Exec(SQL);
      return;
    } catch (const Exception& E) {
      if (!IsLockRefusal(E) || Try == kTries) throw;
    }
  }
}

// Runs Body(C, i) on Count threads at once (MdbRunThreads), each with a client C of its own made on its
// thread; the bodies start together once every client stands, so that what they race meets.
void RunClientsTogether(int Count, const std::function<void(TClient&, int)>& Body) {
  std::barrier Ready(Count);
  MdbRunThreads(Count, [&](int i) {
    std::optional<TClient> C;
    try {
      C.emplace("Client" + std::to_string(i));
    } catch (...) {
      Ready.arrive_and_drop();
      throw;
    }
    Ready.arrive_and_wait();
    Body(*C, i);
  });
}

// The holder's side of a case beside a table another session holds open: opens Table through a table
// component of C (in the order of Index, when given) and stands on its first row, reaches stage 1,
// waits for stage 2, runs Then on the open table, closes it and reaches stage 3.
void HoldOpen(TClient& C, TStages& Stage, const String& Table, const String& Index,
              const std::function<void(TMdbTable&)>& Then = {}) {
  std::unique_ptr<TMdbTable> T = C.Table(Table);
  if (!Index.empty()) T->SetIndexName(Index);
  T->Open();
  T->First();
  Stage.Reach(1);
  Stage.WaitFor(2);
  if (Then) Then(*T);
  T->Close();
  Stage.Reach(3);
}

class MdbStructureConcurrencyTest : public MdbSqlTest {
 protected:
  // The native code E carries, or the innermost one a wrapping message quotes ("... - Native error: N",
  // each wrapping adding its own after the one it quotes).
  static int InnerCode(const EMdbException& E) {
    const std::string M = StringToUTF8(E.Message());
    const std::size_t At = M.find("Native error: ");
    return At == std::string::npos ? E.NativeError : std::atoi(M.c_str() + At + 14);
  }
  // The native code Step raised; 0 when it went through.
  static int CodeOf(const std::function<void()>& Step) {
    try {
      Step();
      return 0;
    } catch (const EMdbException& E) {
      return InnerCode(E);
    }
  }
};

// Two sessions make tables round after round, each with a primary key, and fill each from a query
// (INSERT ... SELECT, one statement); a third saves the whole database meanwhile, through the engine's
// database stream and through the database component's stream of all tables. Every stream loads back
// into a database of its own, and each table in it is empty or holds every row, found alike through a
// scan and through its key. A save used to meet a table half filled: its records stored, its key pages
// still pending with the statement, and a stream that does not load ("Index integrity violated").
TEST_F(MdbStructureConcurrencyTest, SavesBesideTablesFilledFromAQueryLoadBack) {
  constexpr int kFillers = 2;
  constexpr int kRounds = 12;
  constexpr int kMaxSaves = 48;
  constexpr long long kRows = 1024;
  {
    TClient Setup("Setup");
    Setup.Exec("CREATE TABLE src (id INTEGER PRIMARY KEY, name VARCHAR(20), v INTEGER)");
    Setup.Exec("INSERT INTO src VALUES (0, 'row', 0)");
    for (long long n = 1; n < kRows; n *= 2)
      Setup.Exec("INSERT INTO src SELECT id + " + std::to_string(n) + ", name, v + 1 FROM src");
    ASSERT_EQ(Setup.Number("SELECT COUNT(*) FROM src"), kRows);
  }
  struct TSaved {
    bool Database;  // the engine's database stream, else the component's all-tables stream
    std::unique_ptr<TMemoryStream> Bytes;
  };
  std::vector<TSaved> Saves;
  std::atomic<int> Filling{kFillers};
  std::atomic<int> Filled{0};
  WithinLimit(kLimit, "the saves beside the fills", [&] {
    RunClientsTogether(kFillers + 1, [&](TClient& C, int Me) {
      if (Me < kFillers) {
        const TCountDown Done{Filling};
        for (int Round = 0; Round < kRounds; ++Round) {
          const std::string T = "f" + std::to_string(Me) + "_" + std::to_string(Round);
          C.Exec("CREATE TABLE " + T + " (id INTEGER PRIMARY KEY, name VARCHAR(20), v INTEGER)");
          try {
            if (C.Exec("INSERT INTO " + T + " SELECT id, name, v FROM src") == kRows) ++Filled;
          } catch (const Exception& E) {
            if (!IsLockRefusal(E)) throw;
          }
        }
        return;
      }
      for (int Try = 0; Filling > 0 && static_cast<int>(Saves.size()) < kMaxSaves; ++Try) {
        TSaved S{Try % 2 == 0, std::make_unique<TMemoryStream>()};
        try {
          if (S.Database) C.Database().Handle()->SaveDatabaseToStream(S.Bytes.get(), acaNone, 0, 0);
          else C.Database().SaveAllTablesToStream(S.Bytes.get(), caNone, 0, 0);
        } catch (const Exception& E) {
          // The stream of all tables is refused while another session has one of them open (the
          // query reading src, a table being filled).
          if (!IsLockRefusal(E) && (S.Database || StringToUTF8(E.Message()).find("open by another") == std::string::npos))
            throw;
          continue;
        }
        Saves.push_back(std::move(S));
      }
    });
  });
  EXPECT_GT(Filled.load(), 0);
  ASSERT_GT(Saves.size(), 2u);
  TClient Check("Check", "CHECK");
  for (std::size_t k = 0; k < Saves.size(); ++k) {
    SCOPED_TRACE("save " + std::to_string(k));
    TMemoryStream& S = *Saves[k].Bytes;
    S.SetPosition(0);
    try {
      if (Saves[k].Database) Check.Database().Handle()->LoadDatabaseFromStream(&S);
      else Check.Database().LoadAllTablesFromStream(&S);
    } catch (const Exception& E) {
      ADD_FAILURE() << "the saved stream does not load: " << StringToUTF8(E.Message());
      continue;
    }
    for (const std::string& T : Check.TableNames()) {
      const long long All = Check.Number("SELECT COUNT(*) FROM " + T);
      const long long ByKey = Check.Number("SELECT COUNT(*) FROM " + T + " WHERE id >= 0");
      EXPECT_TRUE(All == 0 || All == kRows) << T << " holds " << All << " rows";
      EXPECT_EQ(ByKey, All) << T << ": its key finds another number of rows";
      if (All == kRows) {
        EXPECT_EQ(Check.Number("SELECT v FROM " + T + " WHERE id = " + std::to_string(kRows - 1)), 10) << T;
      }
      Check.Exec("DROP TABLE " + T);
    }
  }
}

// Several sessions run CREATE TABLE of one new name at the same moment, round after round, then each
// inserts a row of its own. Without IF NOT EXISTS one CREATE makes the table and every other is told
// it exists (30247); with it none fails. Either way the table holds every session's row, the table list
// names it once, and after DROP TABLE it is gone. Two CREATEs used to both succeed now and then: the
// later replaced the earlier's table (losing the rows written to it), and both stayed in the list.
TEST_F(MdbStructureConcurrencyTest, CreatesOfOneNameMakeOneTable) {
  constexpr int kCreators = 3;
  constexpr int kRounds = 40;
  for (const bool IfNotExists : {false, true}) {
    SCOPED_TRACE(IfNotExists ? "IF NOT EXISTS" : "plain");
    std::vector<std::atomic<int>> Made(kRounds), Told(kRounds);
    std::barrier Start(kCreators);
    WithinLimit(kLimit, "the CREATEs of one name", [&] {
      RunClientsTogether(kCreators, [&](TClient& C, int Me) {
        // A thread that fails leaves the rounds to the others instead of holding them up.
        struct TLeave {
          std::barrier<>& B;
          ~TLeave() { B.arrive_and_drop(); }
        } Leave{Start};
        for (int Round = 0; Round < kRounds; ++Round) {
          const std::string Name = "n" + std::to_string(Round);
          Start.arrive_and_wait();
          try {
            C.Exec(std::string("CREATE TABLE ") + (IfNotExists ? "IF NOT EXISTS " : "") + Name +
                   " (id INTEGER PRIMARY KEY, who VARCHAR(10))");
            ++Made[static_cast<std::size_t>(Round)];
          } catch (const EMdbException& E) {
            if (E.NativeError != 30247) throw;
            ++Told[static_cast<std::size_t>(Round)];
          }
          C.Exec("INSERT INTO " + Name + " VALUES (" + std::to_string(Me) + ", 'c" + std::to_string(Me) + "')");
        }
      });
    });
    TClient After("After");
    for (int Round = 0; Round < kRounds; ++Round) {
      SCOPED_TRACE("round " + std::to_string(Round));
      const std::string Name = "n" + std::to_string(Round);
      const std::size_t r = static_cast<std::size_t>(Round);
      EXPECT_EQ(Made[r].load(), IfNotExists ? kCreators : 1);
      EXPECT_EQ(Told[r].load(), IfNotExists ? 0 : kCreators - 1);
      EXPECT_EQ(After.Number("SELECT COUNT(*) FROM " + Name), kCreators);
      const std::vector<std::string> Names = After.TableNames();
      EXPECT_EQ(std::count(Names.begin(), Names.end(), Name), 1);
      After.Exec("DROP TABLE " + Name);
      EXPECT_FALSE(After.Database().TableExists(UTF8ToString(Name)));
    }
  }
}

// Two sessions give one name to a table at the same moment, round after round: one renames a table
// to it while the other makes a table of that name or renames another table to it, by RENAME TABLE or
// ALTER TABLE ... RENAME TO. One of the two gets the name and the other is told it is taken (30247 for
// the CREATE, 11491 for a rename) and changes nothing: the list names the table once, it holds the
// winner's rows, the loser's table keeps its name and rows, and the key a child table holds on each
// renamed table still finds its parent's rows. Both used to go through now and then, leaving two
// tables of one name.
TEST_F(MdbStructureConcurrencyTest, RenamesBesideCreatesAndRenamesOfOneNameGiveItOnce) {
  constexpr int kRounds = 30;
  struct TCase {
    const char* Name;
    bool OtherCreates;  // the other session makes the table, else it renames b<round>
  };
  const TCase Cases[] = {{"a rename beside a CREATE", true}, {"two renames", false}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // a<r> holds 3 rows and b<r> 5; a table the CREATE makes gets 1. Each of a and b has a child.
    const auto Setup = [&](int Round) {
      const std::string R = std::to_string(Round);
      for (const auto& [Parent, Rows] : {std::pair{"a", 3}, std::pair{"b", 5}}) {
        const std::string P = Parent + R;
        Exec("CREATE TABLE " + P + " (id INTEGER PRIMARY KEY, v INTEGER)");
        for (int i = 1; i <= Rows; ++i) Exec("INSERT INTO " + P + " VALUES (" + std::to_string(i) + ", 0)");
        Exec("CREATE TABLE k" + P + " (id INTEGER PRIMARY KEY, pid INTEGER, FOREIGN KEY (pid) REFERENCES " + P + ")");
      }
    };
    for (int Round = 0; Round < kRounds; ++Round) Setup(Round);
    std::vector<std::array<int, 2>> Codes(kRounds);
    std::barrier Start(2);
    WithinLimit(kLimit, "the renames and CREATEs of one name", [&] {
      RunClientsTogether(2, [&](TClient& C, int Me) {
        struct TLeave {
          std::barrier<>& B;
          ~TLeave() { B.arrive_and_drop(); }
        } Leave{Start};
        for (int Round = 0; Round < kRounds; ++Round) {
          const std::string R = std::to_string(Round);
          Start.arrive_and_wait();
          int& Code = Codes[static_cast<std::size_t>(Round)][static_cast<std::size_t>(Me)];
          if (Me == 0) {
            Code = CodeOf([&] { C.Exec("RENAME TABLE a" + R + " TO t" + R); });
          } else if (Case.OtherCreates) {
            Code = CodeOf([&] { C.Exec("CREATE TABLE t" + R + " (id INTEGER PRIMARY KEY, v INTEGER)"); });
            if (Code == 0) C.Exec("INSERT INTO t" + R + " VALUES (1, 1)");
          } else {
            Code = CodeOf([&] { C.Exec("ALTER TABLE b" + R + " RENAME TO t" + R); });
          }
        }
      });
    });
    TClient After("After");
    const std::vector<std::string> Names = After.TableNames();
    for (int Round = 0; Round < kRounds; ++Round) {
      SCOPED_TRACE("round " + std::to_string(Round));
      const std::string R = std::to_string(Round);
      const auto [RenameCode, OtherCode] = Codes[static_cast<std::size_t>(Round)];
      const int LoserCode = Case.OtherCreates ? 30247 : 11491;
      ASSERT_TRUE((RenameCode == 0 && OtherCode == LoserCode) || (RenameCode == 11491 && OtherCode == 0))
          << "the rename: " << RenameCode << ", the other: " << OtherCode;
      const bool ARenamed = RenameCode == 0;
      const bool BRenamed = !Case.OtherCreates && OtherCode == 0;
      EXPECT_EQ(std::count(Names.begin(), Names.end(), "t" + R), 1);
      EXPECT_EQ(After.Number("SELECT COUNT(*) FROM t" + R), ARenamed ? 3 : BRenamed ? 5 : 1);
      for (const auto& [Parent, Renamed, Rows] : {std::tuple{"a", ARenamed, 3}, std::tuple{"b", BRenamed, 5}}) {
        const std::string P = Renamed ? "t" + R : Parent + R;
        if (!Renamed) {
          EXPECT_EQ(After.Number("SELECT COUNT(*) FROM " + P), Rows) << P;
        }
        // The child's key names its parent as it is called now: a parent's row is found, a missing one
        // refused.
        const std::string Child = std::string("k") + Parent + R;
        EXPECT_EQ(CodeOf([&] { After.Exec("INSERT INTO " + Child + " VALUES (1, " + std::to_string(Rows) + ")"); }), 0) << Child;
        EXPECT_NE(CodeOf([&] { After.Exec("INSERT INTO " + Child + " VALUES (2, 99)"); }), 0) << Child;
        Exec("DROP TABLE " + Child + " CASCADE");
        if (!Renamed) Exec("DROP TABLE " + P);
      }
      Exec("DROP TABLE t" + R);
      EXPECT_FALSE(After.Database().TableExists(UTF8ToString("t" + R)));
    }
  }
}

// Each round one session makes a view of a new name while another, until the view's statement ends,
// makes a table of that name and drops it again (or renames a table to it and back) over and over.
// Views and tables share one name space: the name is never a view's and a table's at once. A CREATE
// or rename that meets the view is refused (30247, 11491), the view only while the table stands
// (12623), and at the end the name is the view's when its statement went through, else nobody's. The
// view was checked against the tables apart from a table's claim on its name: a CREATE that had
// looked before the view came went through after it, a table and a view of one name.
TEST_F(MdbStructureConcurrencyTest, ViewsBesideTablesOfOneNameGiveItOnce) {
  constexpr int kRounds = 30;
  constexpr long long kGroups = 5;
  struct TCase {
    const char* Name;
    const char* Give;  // the other session's statements; # stands for the round
    const char* TakeBack;
    int Refused;
  };
  const TCase Cases[] = {
      {"a view beside a CREATE TABLE", "CREATE TABLE v# (id INTEGER PRIMARY KEY)", "DROP TABLE v#", 30247},
      {"a view beside a rename", "RENAME TABLE b# TO v#", "RENAME TABLE v# TO b#", 11491},
  };
  Exec("CREATE TABLE src (id INTEGER PRIMARY KEY, g INTEGER)");
  for (int i = 0; i < 50; ++i) Exec("INSERT INTO src VALUES (" + std::to_string(i) + ", " + std::to_string(i % kGroups) + ")");
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    for (int Round = 0; Round < kRounds; ++Round) Exec(WithNumber("CREATE TABLE b# (id INTEGER PRIMARY KEY)", Round));
    std::vector<int> ViewCodes(kRounds, -1);
    std::vector<std::string> Unexpected;
    std::atomic<int> Finished{-1};  // the last round whose view statement ended
    std::barrier Start(2);
    WithinLimit(kLimit, "the views and tables of one name", [&] {
      RunClientsTogether(2, [&](TClient& C, int Me) {
        struct TLeave {
          std::barrier<>& B;
          std::atomic<int>& Finished;
          ~TLeave() {
            Finished = kRounds;
            B.arrive_and_drop();
          }
        } Leave{Start, Finished};
        for (int Round = 0; Round < kRounds; ++Round) {
          Start.arrive_and_wait();
          if (Me == 0) {
            ViewCodes[static_cast<std::size_t>(Round)] =
                CodeOf([&] { C.Exec(WithNumber("CREATE VIEW v# AS SELECT g, COUNT(*) AS n FROM src GROUP BY g", Round)); });
            Finished = Round;
            continue;
          }
          while (Finished < Round) {
            const int Code = CodeOf([&] { C.Exec(WithNumber(Case.Give, Round)); });
            const int Back = Code == 0 ? CodeOf([&] { C.Exec(WithNumber(Case.TakeBack, Round)); }) : 0;
            if ((Code != 0 && Code != Case.Refused) || Back != 0)
              Unexpected.push_back("round " + std::to_string(Round) + ": " + std::to_string(Code) + ", back " + std::to_string(Back));
          }
        }
      });
    });
    EXPECT_TRUE(Unexpected.empty()) << Unexpected.front();
    TClient After("After");
    const std::vector<std::string> Names = After.TableNames();
    for (int Round = 0; Round < kRounds; ++Round) {
      SCOPED_TRACE("round " + std::to_string(Round));
      const int ViewCode = ViewCodes[static_cast<std::size_t>(Round)];
      const std::string Name = WithNumber("v#", Round);
      EXPECT_TRUE(ViewCode == 0 || ViewCode == 12623) << ViewCode;
      EXPECT_EQ(std::count(Names.begin(), Names.end(), Name), ViewCode == 0 ? 1 : 0);
      if (ViewCode == 0) {
        EXPECT_EQ(After.Number("SELECT COUNT(*) FROM " + Name), kGroups);
        Exec("DROP VIEW " + Name);
      }
      Exec(WithNumber("DROP TABLE b#", Round));
    }
  }
}

// A session rebuilds a table under its name round after round, a column more each time (ALTER TABLE
// ... ADD, and every other round the table component's rebuild), while other sessions try over and
// over, until the rebuild ends, to give that name to a new table, to a view or to another table by a
// rename. Every try is refused (30247, 12623, 11491: the name stays the table's all along), every
// rebuild goes through, and afterwards the list names the table once, with its rows and every added
// column, and no other table is left from the rebuilds. The name used to be free for a moment while
// the old table stood aside for the new one: another session's table or view took it, the rebuild
// failed, and the old table stayed under its aside name. The component's rebuilds hold that moment
// open until a racer's try has begun and ended inside it, so every case meets it on any machine.
TEST_F(MdbStructureConcurrencyTest, RebuildsKeepTheirNameFromCreatesViewsAndRenames) {
  using TStep = TMdbTable::TRestructureStep;
  constexpr int kRounds = 24;
  constexpr int kRacers = 2;
  constexpr int kRows = 40;
  struct TCase {
    const char* Name;
    const char* Try;  // a racer's statement; # stands for the racer
    int Refused;
  };
  const TCase Cases[] = {
      {"CREATE TABLE", "CREATE TABLE r (id INTEGER PRIMARY KEY)", 30247},
      {"CREATE VIEW", "CREATE VIEW r AS SELECT id FROM b#", 12623},
      {"RENAME TABLE", "RENAME TABLE b# TO r", 11491},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Exec("CREATE TABLE r (id INTEGER PRIMARY KEY, v INTEGER)");
    for (int i = 0; i < kRows; ++i) Exec("INSERT INTO r VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ")");
    for (int k = 0; k < kRacers; ++k) Exec("CREATE TABLE b" + std::to_string(k) + " (id INTEGER PRIMARY KEY)");
    std::atomic<int> Rebuilding{0};  // the round under way, 0 when none; -1 at the end
    std::atomic<int> Rebuilt{0}, Tried{0}, Taken{0};
    // The component's round whose swap stands open (the old table aside, the new one not yet under the
    // name), 0 when none; and the last such round a racer's try began and ended in.
    std::atomic<int> Swap{0}, MetInSwap{0};
    int Swaps = 0, SwapsMet = 0;
    std::vector<std::string> Failures;
    std::mutex FailuresLock;
    const auto Fail = [&](const std::string& What) {
      std::lock_guard L(FailuresLock);
      Failures.push_back(What);
    };
    // The table component's rebuild adding the round's column; its swap waits, bounded, for a try.
    const auto RebuildByComponent = [&](TClient& C, int Round) {
      std::unique_ptr<TMdbTable> T = C.Table(u"r");
      // Opening takes the table's structure into the working copies.
      T->Open();
      T->Close();
      T->RestructureFieldDefs().Add(UTF8ToString("c" + std::to_string(Round)), aftInteger, 0, false);
      T->OnRestructureStep = [&](TStep Step) {
        if (Step != TStep::TakeName) return;
        ++Swaps;
        Swap = Round;
        if (testwaits::Until([&] { return MetInSwap == Round; }, std::chrono::seconds(20))) ++SwapsMet;
        Swap = 0;
      };
      String Log;
      if (!T->RestructureTable(Log)) throw EMdbException(99999, Log);
    };
    WithinLimit(kLimit, "the rebuilds beside the tries of their name", [&] {
      RunClientsTogether(kRacers + 1, [&](TClient& C, int Me) {
        if (Me == kRacers) {
          struct TEnd {
            std::atomic<int>& Round;
            ~TEnd() { Round = -1; }
          } End{Rebuilding};
          for (int Round = 1; Round <= kRounds; ++Round) {
            Rebuilding = Round;
            const int Code = CodeOf([&] {
              if (Round % 2 == 0) RebuildByComponent(C, Round);
              else C.Exec("ALTER TABLE r ADD (c" + std::to_string(Round) + " INTEGER)");
            });
            Rebuilding = 0;
            if (Code == 0) ++Rebuilt;
            else Fail("rebuild " + std::to_string(Round) + " gave " + std::to_string(Code));
            // The racers see the end of the round before the next starts.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          return;
        }
        const std::string Text = WithNumber(Case.Try, Me);
        while (Rebuilding >= 0) {
          if (Rebuilding == 0) {
            std::this_thread::yield();
            continue;
          }
          const int InSwap = Swap;
          const int Code = CodeOf([&] { C.Exec(Text); });
          ++Tried;
          // The swap cannot have closed and opened again meanwhile: it waits for this very note.
          if (InSwap != 0 && Swap == InSwap) MetInSwap = InSwap;
          if (Code == Case.Refused) continue;
          Fail("a try gave " + std::to_string(Code));
          if (Code == 0) {
            ++Taken;
            return;
          }
        }
      });
    });
    EXPECT_EQ(Taken.load(), 0);
    EXPECT_TRUE(Failures.empty()) << Failures.front();
    EXPECT_GT(Tried.load(), 0);
    EXPECT_EQ(Swaps, kRounds / 2);
    EXPECT_EQ(SwapsMet, Swaps) << "swaps no try came into";
    EXPECT_EQ(Rebuilt.load(), kRounds);
    TClient After("After");
    const std::vector<std::string> Names = After.TableNames();
    EXPECT_EQ(std::count(Names.begin(), Names.end(), "r"), 1);
    for (const std::string& N : Names) {
      if (N == "r" || N.starts_with("b")) continue;
      ADD_FAILURE() << "left from a rebuild: " << N;
      Exec("DROP TABLE " + N);
    }
    EXPECT_EQ(After.Number("SELECT COUNT(*) FROM r WHERE v = id"), kRows);
    EXPECT_EQ(CodeOf([&] { After.Exec("SELECT c" + std::to_string(kRounds) + " FROM r"); }), 0);
    Exec("DROP TABLE r");
    for (int k = 0; k < kRacers; ++k) Exec("DROP TABLE b" + std::to_string(k));
  }
}

// Sessions walk a table in the order of its index on v, each through a table component of its own,
// while another session deletes that index and adds it again (adds and deletes a second one, and
// renames a field and back) through the table component it holds open on the same table, and one more
// saves the table over and over. Each walk meets every row in index order and each save goes through
// or is refused by a lock; a change that cannot have the table to itself meanwhile is refused with the
// lock's error, and a walk that opens while the index is away is refused for the missing index. After
// each walk a walker lets the changer try once before it walks again: walks overlap the changes, and
// yet the changes find the table free now and then instead of being refused every time. The index
// used to be freed under a walk (AddressSanitizer: heap-use-after-free in the walk's next step), and a
// field renamed under a save's read of the definitions (ThreadSanitizer: a data race).
TEST_F(MdbStructureConcurrencyTest, StructureChangesBesideWalksInIndexOrderAndSaves) {
  constexpr int kWalkers = 3;
  constexpr int kRounds = 12;
  constexpr int kRows = 400;
  Exec("CREATE TABLE w (id INTEGER PRIMARY KEY, v INTEGER, n INTEGER)");
  Exec("INSERT INTO w VALUES (0, 0, 0)");
  for (int n = 1; n < kRows; n *= 2) Exec("INSERT INTO w SELECT id + " + std::to_string(n) + ", 0, 0 FROM w");
  Exec("DELETE FROM w WHERE id >= " + std::to_string(kRows));
  // A permutation of 0 .. kRows - 1, so that index order is not the order of the records.
  Exec("UPDATE w SET v = MOD(id * 7, " + std::to_string(kRows) + ")");
  Exec("CREATE INDEX w_v ON w (v)");
  // Long enough for the walks in the way to end under ThreadSanitizer too.
  MdbShortenLockWait(u"w", 1000);
  std::atomic<bool> Changing{true};
  std::atomic<int> Walks{0}, Changes{0}, Refused{0}, Saves{0};
  // The changes tried so far, gone through or refused.
  std::atomic<int> Tries{0};
  WithinLimit(kLimit, "the index changes beside the walks", [&] {
    RunClientsTogether(kWalkers + 2, [&](TClient& C, int Me) {
      if (Me == kWalkers + 1) {
        while (Changing) {
          TMemoryStream S;
          try {
            // The database stream: a table's own stream is refused while a cursor has it open.
            C.Database().Handle()->SaveDatabaseToStream(&S, acaNone, 0, 0);
            ++Saves;
          } catch (const Exception& E) {
            if (!IsLockRefusal(E)) throw;
          }
          std::this_thread::yield();
        }
        return;
      }
      if (Me == 0) {
        const testwaits::TOnExit Done([&] { Changing = false; });
        std::unique_ptr<TMdbTable> T = C.Table(u"w");
        T->Open();
        const auto Change = [&](const std::function<void()>& Step) {
          struct TTried {
            std::atomic<int>& Count;
            ~TTried() { ++Count; }
          } Tried{Tries};
          try {
            Step();
            ++Changes;
            return true;
          } catch (const Exception& E) {
            if (!IsLockRefusal(E)) throw;
            ++Refused;
            return false;
          }
        };
        // What one change took away the next puts back, retried within a bound.
        const auto Undo = [&](const std::function<void()>& Step) {
          for (int Try = 0; !Change(Step); ++Try)
            if (Try == 20) throw std::runtime_error("a change stayed refused");
        };
        // Until the walkers walked a few times too and some changes went through, within a bound.
        const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int Round = 0; Round < kRounds || ((Walks < kWalkers * 2 || Changes < kRounds) && std::chrono::steady_clock::now() < Until);
             ++Round) {
          if (Change([&] { T->DeleteIndex(u"w_v"); })) Undo([&] { T->AddIndex(u"w_v", u"v", {}); });
          if (Change([&] { T->AddIndex(u"w_x", u"v", {}); })) Undo([&] { T->DeleteIndex(u"w_x"); });
          if (Change([&] { C.Table(u"w")->RenameField(u"n", u"n2"); })) Undo([&] { C.Table(u"w")->RenameField(u"n2", u"n"); });
        }
        T->Close();
        return;
      }
      while (Changing) {
        std::unique_ptr<TMdbTable> T = C.Table(u"w");
        T->SetIndexName(u"w_v");
        try {
          T->Open();
        } catch (const Exception& E) {
          const std::string M = StringToUTF8(E.Message());
          if (!IsLockRefusal(E) && M.find("w_v") == std::string::npos) throw;
          // The change that took the index away puts it back once no walk holds the table open.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        int Seen = 0;
        for (T->First(); !T->Eof(); T->Next()) {
          const int V = T->FieldByName(u"v")->AsInteger();
          if (V != Seen) throw std::runtime_error("row " + std::to_string(Seen) + " of the walk has v = " + std::to_string(V));
          ++Seen;
        }
        if (Seen != kRows) throw std::runtime_error("a walk met " + std::to_string(Seen) + " rows");
        T->Close();
        ++Walks;
        // The changer's turn: a change asked for meanwhile waits for the other walks in its way only.
        const int Before = Tries;
        if (!testwaits::Until([&] { return !Changing || Tries != Before; }, std::chrono::seconds(30)))
          throw std::runtime_error("the changer did not try again");
      }
    });
  });
  EXPECT_GT(Walks.load(), 0);
  EXPECT_GT(Saves.load(), 0);
  EXPECT_GT(Changes.load(), 0) << Refused.load() << " refused";
  EXPECT_EQ(Select("SELECT COUNT(*) FROM w WHERE v >= 0"), Lines({std::to_string(kRows).c_str()}));
}

// A save of a table that an open transaction writes: the transaction's own session is refused at once
// (10838); another session's save waits for the transaction and is refused (the read lock's 11892)
// while it stays open past the wait, and once it commits saves the table with its rows, a stream that
// loads back. Both saves used to go through and write the records without their pending keys.
TEST_F(MdbStructureConcurrencyTest, SavesBesideAnOpenTransactionWaitForIt) {
  Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)");
  Exec("INSERT INTO t VALUES (1, 1)");
  MdbShortenLockWait(u"t", 200);
  const auto SaveTable = [](TClient& C) {
    TMemoryStream S;
    C.Table(u"t")->SaveTableToStream(&S, caNone, 0, 0);
  };
  const auto SaveDatabase = [](TClient& C) {
    TMemoryStream S;
    C.Database().Handle()->SaveDatabaseToStream(&S, acaNone, 0, 0);
  };
  {
    TClient Own("Own");
    Own.Exec("START TRANSACTION");
    Own.Exec("INSERT INTO t VALUES (2, 2)");
    EXPECT_EQ(CodeOf([&] { SaveTable(Own); }), 10838);
    EXPECT_EQ(CodeOf([&] { SaveDatabase(Own); }), 10838);
    Own.Exec("COMMIT");
  }
  TStages Stage;
  std::vector<int> Codes;
  TMemoryStream Saved;
  WithinLimit(kLimit, "the saves beside an open transaction", [&] {
    MdbRunThreads(2, [&](int Me) {
      TClient C("Client" + std::to_string(Me));
      if (Me == 1) {
        C.Exec("START TRANSACTION");
        C.Exec("INSERT INTO t SELECT id + 10, v FROM t");
        Stage.Reach(1);
        Stage.WaitFor(2);
        C.Exec("COMMIT");
        Stage.Reach(3);
        return;
      }
      Stage.WaitFor(1);
      Codes = {CodeOf([&] { SaveTable(C); }), CodeOf([&] { SaveDatabase(C); })};
      Stage.Reach(2);
      Stage.WaitFor(3);
      C.Database().Handle()->SaveDatabaseToStream(&Saved, acaNone, 0, 0);
    });
  });
  EXPECT_EQ(Codes, (std::vector<int>{11892, 11892}));
  TClient Check("Check", "CHECK");
  Saved.SetPosition(0);
  Check.Database().Handle()->LoadDatabaseFromStream(&Saved);
  EXPECT_EQ(Check.Number("SELECT COUNT(*) FROM t WHERE id >= 0"), 4);
}

// A session holds a table open and stands on its first row in the order of its index; another session
// adds or deletes an index or renames a field through the table component it has open on the same
// table. The change is refused with the exclusive lock's error (11912) while the table is open
// elsewhere, the holder walks on to the end in order, and once it closes the table the change goes
// through. The change used to go through at once, under the holder's walk.
TEST_F(MdbStructureConcurrencyTest, IndexChangesWaitForAnotherSessionsOpenTable) {
  // Each change is made through the session's open table component T, or (a field's rename) through
  // a shared engine cursor of the session: the component renames through an exclusive one, which waits
  // for the table as an exclusive open does.
  struct TCase {
    const char* Name;
    std::function<void(TClient&, TMdbTable&)> Change;
  };
  const std::vector<TCase> Cases = {
      {"AddIndex", [](TClient&, TMdbTable& T) { T.AddIndex(u"w_x", u"v", {}); }},
      {"DeleteIndex", [](TClient&, TMdbTable& T) { T.DeleteIndex(u"w_v"); }},
      {"RenameField",
       [](TClient& C, TMdbTable&) {
         std::unique_ptr<TMdbCursor> K = C.Database().Handle()->CreateCursor(u"w", false);
         K->FInMemory = true;
         K->RenameField(u"n", u"n2");
       }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Exec("CREATE TABLE w (id INTEGER PRIMARY KEY, v INTEGER, n INTEGER)");
    for (int i = 0; i < 20; ++i) Exec("INSERT INTO w VALUES (" + std::to_string(i) + ", " + std::to_string(19 - i) + ", 0)");
    Exec("CREATE INDEX w_v ON w (v)");
    MdbShortenLockWait(u"w", 200);
    TStages Stage;
    int Refused = -1, Later = -1, Walked = 0;
    WithinLimit(kLimit, "the index change beside an open table", [&] {
      MdbRunThreads(2, [&](int Me) {
        TClient C("Client" + std::to_string(Me));
        if (Me == 1) {
          HoldOpen(C, Stage, u"w", u"w_v", [&](TMdbTable& T) {
            for (; !T.Eof(); T.Next())
              if (T.FieldByName(u"v")->AsInteger() == Walked) ++Walked;
          });
          return;
        }
        std::unique_ptr<TMdbTable> T = C.Table(u"w");
        T->Open();
        Stage.WaitFor(1);
        Refused = CodeOf([&] { Case.Change(C, *T); });
        Stage.Reach(2);
        Stage.WaitFor(3);
        Later = CodeOf([&] { Case.Change(C, *T); });
        T->Close();
      });
    });
    EXPECT_EQ(Refused, 11912);
    EXPECT_EQ(Walked, 20);
    EXPECT_EQ(Later, 0);
    Exec("DROP TABLE w");
  }
}

// A session holds an empty table open; another opens it with other definitions in design mode, which
// makes the empty table again in place. The re-creation is refused with the exclusive lock's error
// (11912) while the table is open elsewhere, and the open with it, leaving the table as it was for the
// holder; once the holder closed the table it goes through. It used to make the table again under the
// holder's open cursor.
TEST_F(MdbStructureConcurrencyTest, DesignTimeRecreationWaitsForAnotherSessionsOpenTable) {
  Exec("CREATE TABLE e (id INTEGER PRIMARY KEY, v INTEGER)");
  MdbShortenLockWait(u"e", 200);
  TStages Stage;
  int Refused = -1, Later = -1, HolderFields = -1;
  WithinLimit(kLimit, "the design-time re-creation beside an open table", [&] {
    MdbRunThreads(2, [&](int Me) {
      TClient C("Client" + std::to_string(Me));
      if (Me == 1) {
        HoldOpen(C, Stage, u"e", String(), [&](TMdbTable& T) {
          T.First();
          if (!T.Eof()) throw std::runtime_error("the empty table holds a row");
          HolderFields = T.FieldCount();
        });
        return;
      }
      TMdbFieldDefs Wider;
      {
        std::unique_ptr<TMdbCursor> Plain = C.Database().Handle()->CreateCursor(u"e", false);
        Plain->FInMemory = true;
        Plain->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        Wider.Assign(Plain->FieldDefs());
        Plain->CloseTable();
      }
      TMdbFieldDef* Extra = Wider.AddCreated();
      Extra->SetName(u"Extra");
      Extra->SetFieldDefDataType(aftInteger, 0);
      // The number of fields a design-time open with the wider definitions finds.
      const auto Design = [&] {
        std::unique_ptr<TMdbCursor> D = C.Database().Handle()->CreateCursor(u"e", false);
        D->FInMemory = true;
        D->SetDesignMode(true);
        D->OpenTableByFieldDefs(&Wider, nullptr, nullptr);
        const int Count = D->FieldDefs().Count();
        D->CloseTable();
        return Count;
      };
      Stage.WaitFor(1);
      Refused = CodeOf([&] { Design(); });
      Stage.Reach(2);
      Stage.WaitFor(3);
      Later = Design();
    });
  });
  EXPECT_EQ(Refused, 11912);
  EXPECT_EQ(HolderFields, 2);
  EXPECT_EQ(Later, 3);
}

// A table is opened by its name spelt in other letter cases. While a session holds it open, other
// sessions' opens by other spellings leave its name as it is: they read it (a save writes it into its
// stream, a message quotes it) without the lock it changes under. Once no other session holds it, an
// open gives it the spelling it was opened by, as the table list then shows. Then two sessions open it
// by two spellings over and over while a third saves the database. The name used to change under the
// holder's and the save's reads (ThreadSanitizer: a data race).
TEST_F(MdbStructureConcurrencyTest, OpensByAnotherSpellingLeaveTheNameOfAHeldTable) {
  Exec("CREATE TABLE Spelt (id INTEGER PRIMARY KEY)");
  Exec("INSERT INTO Spelt VALUES (1)");
  TStages Stage;
  std::vector<std::string> Held, Free;
  WithinLimit(kLimit, "the opens by other spellings beside a holder", [&] {
    MdbRunThreads(2, [&](int Me) {
      TClient C("Client" + std::to_string(Me));
      if (Me == 1) {
        HoldOpen(C, Stage, u"Spelt", String());
        return;
      }
      Stage.WaitFor(1);
      for (const char* Name : {"SPELT", "spelt"}) {
        if (C.Number(std::string("SELECT COUNT(*) FROM ") + Name) != 1) throw std::runtime_error("a row went");
        Held.push_back(C.TableNames().front());
      }
      Stage.Reach(2);
      Stage.WaitFor(3);
      C.Number("SELECT COUNT(*) FROM SPELT");
      Free.push_back(C.TableNames().front());
    });
  });
  EXPECT_EQ(Held, (std::vector<std::string>{"Spelt", "Spelt"}));
  EXPECT_EQ(Free, (std::vector<std::string>{"SPELT"}));

  constexpr int kOpens = 100;
  std::atomic<int> Opening{2}, Saves{0};
  WithinLimit(kLimit, "the opens by other spellings beside saves", [&] {
    RunClientsTogether(3, [&](TClient& C, int Me) {
      if (Me == 2) {
        while (Opening > 0) {
          TMemoryStream S;
          C.Database().Handle()->SaveDatabaseToStream(&S, acaNone, 0, 0);
          ++Saves;
        }
        return;
      }
      const TCountDown Done{Opening};
      const std::string Name = Me == 0 ? "spelt" : "SpElT";
      for (int i = 0; i < kOpens; ++i)
        if (C.Number("SELECT COUNT(*) FROM " + Name) != 1) throw std::runtime_error("a row went");
    });
  });
  EXPECT_GT(Saves.load(), 0);
  const std::vector<std::string> Names = TClient("Check").TableNames();
  ASSERT_EQ(Names.size(), 1u);
  EXPECT_TRUE(Names[0] == "SPELT" || Names[0] == "spelt" || Names[0] == "SpElT") << Names[0];
}

// ALTER TABLE ADD and DROP of a column, round after round, beside other sessions writing the same
// table, each on a thread of its own and keeping a ledger of what it was told is done: an UPDATE, an
// INSERT ... SELECT, a DELETE, a CREATE INDEX and a committing transaction; and one more session
// polling the catalog. Every write reported done is in the rebuilt table at the end, every write
// refused (the rebuild held the table past the lock wait) left nothing, every column an ALTER reported
// is there and no other, and the catalog never shows a table a rebuild makes or sets aside. The
// rebuild used to lose committed writes made between its steps (an increment, the rows of an INSERT
// ... SELECT or of a transaction, a delete undone, an index gone), and other sessions met its
// temporary table or no table at all.
TEST_F(MdbStructureConcurrencyTest, RebuildsBesideWritesKeepEveryCommittedChange) {
  constexpr int kRounds = 10;
  constexpr int kTries = 40;
  constexpr int kIndexes = 6;
  Exec("CREATE TABLE r (id INTEGER NOT NULL, v INTEGER, PRIMARY KEY (id))");
  Exec("CREATE TABLE s (id INTEGER NOT NULL, PRIMARY KEY (id))");
  for (int i = 1; i <= 40; ++i) Exec("INSERT INTO r VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ")");
  for (int i = 0; i < 20; ++i) Exec("INSERT INTO s VALUES (" + std::to_string(i) + ")");
  for (int i = 0; i < kTries; ++i) Exec("INSERT INTO r VALUES (" + std::to_string(5000 + i) + ", 0)");
  enum { kAlter, kUpdate, kInsertSelect, kDelete, kIndex, kTransaction, kPoller, kClients };
  std::atomic<bool> Altering{true};
  std::mutex LedgerLock;
  int Updates = 0;
  std::set<int> Inserted, Deleted, Committed, Indexed;
  std::set<std::string> Columns;
  std::vector<std::string> Unexpected;
  // Done: the write went through. A refusal by a lock is a result the writer may meet; any other
  // failure is noted.
  const auto Done = [&](const std::function<void()>& Write) {
    try {
      Write();
      return true;
    } catch (const Exception& E) {
      const std::string M = StringToUTF8(E.Message());
      if (M.find("annot lock table") == std::string::npos && M.find("exclusive mode") == std::string::npos) {
        std::lock_guard L(LedgerLock);
        Unexpected.push_back(M);
      }
      return false;
    }
  };
  WithinLimit(kLimit, "the rebuilds beside the writes", [&] {
    RunClientsTogether(kClients, [&](TClient& C, int Me) {
      if (Me == kAlter) {
        struct TEnd {
          std::atomic<bool>& Altering;
          ~TEnd() { Altering = false; }
        } End{Altering};
        for (int Round = 1; Round <= kRounds; ++Round) {
          // Odd rounds add a column, even ones drop the one the round before added.
          const std::string Column = "c" + std::to_string(Round % 2 == 1 ? Round : Round - 1);
          const bool Add = Round % 2 == 1;
          bool Stands;
          {
            std::lock_guard L(LedgerLock);
            Stands = Columns.count(Column) == 1;
          }
          // A column whose ADD was refused is not there to drop.
          if (!Add && !Stands) continue;
          if (Done([&] { C.Exec("ALTER TABLE r " + std::string(Add ? "ADD (" + Column + " INTEGER)" : "DROP " + Column)); })) {
            std::lock_guard L(LedgerLock);
            if (Add) Columns.insert(Column);
            else Columns.erase(Column);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return;
      }
      for (int k = 0; k < kTries && Altering; ++k) {
        const std::string K = std::to_string(k);
        switch (Me) {
          case kUpdate:
            if (Done([&] { C.Exec("UPDATE r SET v = v + 1 WHERE id <= 10"); })) {
              std::lock_guard L(LedgerLock);
              ++Updates;
            }
            break;
          case kInsertSelect:
            if (Done([&] { C.Exec("INSERT INTO r (id, v) SELECT id + " + std::to_string(1000 + 100 * k) + ", 0 FROM s"); })) {
              std::lock_guard L(LedgerLock);
              Inserted.insert(k);
            }
            break;
          case kDelete:
            if (Done([&] { C.Exec("DELETE FROM r WHERE id = " + std::to_string(5000 + k)); })) {
              std::lock_guard L(LedgerLock);
              Deleted.insert(k);
            }
            break;
          case kIndex:
            if (k < kIndexes && Done([&] { C.Exec("CREATE INDEX ix" + K + " ON r (v)"); })) {
              std::lock_guard L(LedgerLock);
              Indexed.insert(k);
            }
            break;
          case kTransaction:
            if (Done([&] {
                  C.Exec("START TRANSACTION");
                  try {
                    C.Exec("INSERT INTO r VALUES (" + std::to_string(9000 + k) + ", 1)");
                    C.Exec("UPDATE r SET v = v + 1 WHERE id = " + std::to_string(9000 + k));
                    C.Exec("COMMIT");
                  } catch (...) {
                    C.Exec("ROLLBACK");
                    throw;
                  }
                })) {
              std::lock_guard L(LedgerLock);
              Committed.insert(k);
            }
            break;
          case kPoller:
            for (const std::string& Name : C.TableNames())
              if (Name.starts_with("TEMP_TABLE_") || Name.starts_with("OLD_TABLE_")) {
                std::lock_guard L(LedgerLock);
                Unexpected.push_back("the catalog shows " + Name);
              }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  });
  for (const std::string& U : Unexpected) ADD_FAILURE() << U;
  TClient After("After");
  std::vector<std::string> Names = After.TableNames();
  EXPECT_EQ(Names, (std::vector<std::string>{"r", "s"}));
  EXPECT_EQ(After.Number("SELECT SUM(v) FROM r WHERE id <= 10"), 55 + 10 * Updates);
  for (int k = 0; k < kTries; ++k) {
    SCOPED_TRACE(k);
    const std::string Base = std::to_string(1000 + 100 * k);
    EXPECT_EQ(After.Number("SELECT COUNT(*) FROM r WHERE id >= " + Base + " AND id < " + Base + " + 20"),
              Inserted.count(k) ? 20 : 0);
    EXPECT_EQ(After.Number("SELECT COUNT(*) FROM r WHERE id = " + std::to_string(5000 + k)), Deleted.count(k) ? 0 : 1);
    EXPECT_EQ(After.Number("SELECT COUNT(*) FROM r WHERE id = " + std::to_string(9000 + k) + " AND v = 2"),
              Committed.count(k) ? 1 : 0);
  }
  EXPECT_EQ(After.Number("SELECT COUNT(*) FROM r WHERE id >= 9000"), static_cast<long long>(Committed.size()));
  std::unique_ptr<TMdbTable> R = After.Table(u"r");
  R->Open();
  std::set<std::string> Have;
  for (int i = 0; i < R->Fields().Count(); ++i) Have.insert(StringToUTF8(R->Fields()[i]->FieldName()));
  std::set<std::string> Want = Columns;
  Want.insert({"id", "v"});
  EXPECT_EQ(Have, Want);
  R->IndexDefs().Update();
  for (int k = 0; k < kIndexes; ++k)
    EXPECT_EQ(R->IndexDefs().FindIndexDef(UTF8ToString("ix" + std::to_string(k))) != nullptr, Indexed.count(k) == 1) << k;
  R->Close();
  // The writes met the rebuilds: some went through beside them.
  EXPECT_GT(Updates, 0);
  EXPECT_FALSE(Inserted.empty());
}

// Two clients commit transactions that each insert a row into a and its pair into b, and roll back
// every third; a third client saves the database meanwhile. A ledger notes how each transaction ended.
// Every saved stream, loaded back, holds each pair whole or not at all, every pair committed before
// its save began, and no pair rolled back. A save used to take the tables one after another: it could
// write a before a transaction's commit and b after it.
TEST_F(MdbStructureConcurrencyTest, ASaveHoldsEachCommittedTransactionWholeOrNotAtAll) {
  constexpr int kWriters = 2;
  constexpr int kSteps = 150;
  constexpr std::size_t kMaxSaves = 40;
  {
    TClient Setup("Setup");
    Setup.Exec("CREATE TABLE a (id INTEGER PRIMARY KEY)");
    Setup.Exec("CREATE TABLE b (id INTEGER PRIMARY KEY)");
  }
  enum : int { kOpen, kCommitted, kGone };
  std::vector<std::atomic<int>> Ledger(kWriters * kSteps);
  for (std::atomic<int>& L : Ledger) L = kOpen;
  const auto IdsIn = [&](int State) {
    std::vector<int> Ids;
    for (std::size_t i = 0; i < Ledger.size(); ++i)
      if (Ledger[i] == State) Ids.push_back(static_cast<int>(i));
    return Ids;
  };
  struct TSaved {
    std::unique_ptr<TMemoryStream> Bytes;
    std::vector<int> CommittedBefore;
  };
  std::vector<TSaved> Saves;
  std::atomic<int> Writing{kWriters};
  WithinLimit(kLimit, "the saves beside the pairs", [&] {
    RunClientsTogether(kWriters + 1, [&](TClient& C, int Me) {
      if (Me < kWriters) {
        const TCountDown Done{Writing};
        for (int Step = 0; Step < kSteps; ++Step) {
          const int Id = Me * kSteps + Step;
          const std::string Row = " VALUES (" + std::to_string(Id) + ")";
          try {
            C.Exec("START TRANSACTION");
            C.Exec("INSERT INTO a" + Row);
            C.Exec("INSERT INTO b" + Row);
            const bool Keep = Step % 3 != 2;
            C.Exec(Keep ? "COMMIT" : "ROLLBACK");
            Ledger[static_cast<std::size_t>(Id)] = Keep ? kCommitted : kGone;
          } catch (const Exception& E) {
            // A refused commit rolls back: the pair is gone as well.
            if (!IsLockRefusal(E) && StringToUTF8(E.Message()).find("ommit") == std::string::npos) throw;
            try {
              C.Exec("ROLLBACK");
            } catch (const Exception&) {
            }
            Ledger[static_cast<std::size_t>(Id)] = kGone;
          }
        }
        return;
      }
      while (Writing > 0 && Saves.size() < kMaxSaves) {
        TSaved S{std::make_unique<TMemoryStream>(), IdsIn(kCommitted)};
        try {
          C.Database().Handle()->SaveDatabaseToStream(S.Bytes.get(), acaNone, 0, 0);
        } catch (const Exception& E) {
          if (!IsLockRefusal(E)) throw;
          continue;
        }
        Saves.push_back(std::move(S));
      }
    });
  });
  ASSERT_GT(Saves.size(), 2u);
  const auto List = [](const std::vector<int>& Ids) {
    std::string L;
    for (int Id : Ids) L += (L.empty() ? "" : ", ") + std::to_string(Id);
    return L;
  };
  const std::vector<int> Gone = IdsIn(kGone);
  TClient Check("Check", "CHECK");
  for (std::size_t k = 0; k < Saves.size(); ++k) {
    SCOPED_TRACE("save " + std::to_string(k));
    TMemoryStream& S = *Saves[k].Bytes;
    S.SetPosition(0);
    Check.Database().Handle()->LoadDatabaseFromStream(&S);
    const long long InA = Check.Number("SELECT COUNT(*) FROM a");
    EXPECT_EQ(Check.Number("SELECT COUNT(*) FROM b"), InA);
    EXPECT_EQ(Check.Number("SELECT COUNT(*) FROM a WHERE id NOT IN (SELECT id FROM b)"), 0);
    const std::vector<int>& Before = Saves[k].CommittedBefore;
    if (!Before.empty()) {
      EXPECT_EQ(Check.Number("SELECT COUNT(*) FROM a WHERE id IN (" + List(Before) + ")"), static_cast<long long>(Before.size()));
    }
    if (!Gone.empty()) {
      EXPECT_EQ(Check.Number("SELECT COUNT(*) FROM a WHERE id IN (" + List(Gone) + ")"), 0);
    }
    Check.Exec("DROP TABLE a");
    Check.Exec("DROP TABLE b");
  }
}

// A load of several tables replaces them together or not at all. Here the stream holds t1 and t3;
// t3's key points at t2, which another session holds open, so the old t3 cannot let go of its key
// there and the load is refused. It is refused before anything changed: both tables keep their rows,
// the key stands, and the view on t1 (a replaced table's views go with it) is still there. The load
// used to replace t1 first, dropping its view, and then meet the refusal.
TEST_F(MdbStructureConcurrencyTest, ARefusedLoadOfAllTablesChangesNothing) {
  TClient Setup("Setup");
  Setup.Exec("CREATE TABLE t1 (id INTEGER PRIMARY KEY)");
  Setup.Exec("CREATE TABLE t2 (id INTEGER PRIMARY KEY)");
  Setup.Exec("CREATE TABLE t3 (id INTEGER PRIMARY KEY, p INTEGER)");
  Setup.Exec("ALTER TABLE t3 ADD CONSTRAINT t3_t2 FOREIGN KEY (p) REFERENCES t2");
  Setup.Exec("INSERT INTO t1 VALUES (1); INSERT INTO t1 VALUES (2); INSERT INTO t2 VALUES (5); INSERT INTO t3 VALUES (7, 5)");
  Setup.Exec("CREATE VIEW v1 AS SELECT id FROM t1 WHERE id > 1");
  TMemoryStream Saved;
  TMdbWideStringList Names;
  Names.Add(u"t1", false);
  Names.Add(u"t3", false);
  Setup.Database().SaveTablesToStream(&Names, &Saved, caNone, 0, 0);
  Setup.Exec("INSERT INTO t1 VALUES (3)");
  TStages Stage;
  std::string Refusal;
  RunClientsTogether(2, [&](TClient& C, int Me) {
    if (Me == 0) {
      HoldOpen(C, Stage, u"t2", u"");
      return;
    }
    Stage.WaitFor(1);
    struct TLeave {
      TStages& Stage;
      ~TLeave() { Stage.Reach(2); }
    } Leave{Stage};
    Saved.SetPosition(0);
    try {
      C.Database().LoadAllTablesFromStream(&Saved);
    } catch (const Exception& E) {
      Refusal = StringToUTF8(E.Message());
    }
  });
  EXPECT_NE(Refusal, "");
  EXPECT_EQ(Setup.Number("SELECT COUNT(*) FROM t1"), 3);
  EXPECT_EQ(Setup.Number("SELECT COUNT(*) FROM v1"), 2);
  EXPECT_EQ(Setup.Number("SELECT COUNT(*) FROM t3 WHERE p = 5"), 1);
  EXPECT_NE(CodeOf([&] { Setup.Exec("INSERT INTO t3 VALUES (8, 6)"); }), 0);
}

// The tables of a key, parent and child, in both orders of their names (a hold takes several tables).
struct TKeyTables {
  std::string Parent, Child;
};
const std::vector<TKeyTables>& KeyTableCases() {
  static const std::vector<TKeyTables> Cases{{"p", "ch"}, {"ap", "zc"}};
  return Cases;
}

void MakeKeyTables(TClient& C, const TKeyTables& T) {
  C.Exec("CREATE TABLE " + T.Parent + " (id INTEGER PRIMARY KEY)");
  C.Exec("CREATE TABLE " + T.Child + " (id INTEGER PRIMARY KEY, p INTEGER)");
  C.Exec("ALTER TABLE " + T.Child + " ADD CONSTRAINT " + T.Child + "_fk FOREIGN KEY (p) REFERENCES " + T.Parent);
}

// A session rebuilds the child of a key round after round (ALTER TABLE ADD, then DROP of a column)
// while another commits transactions that each insert a parent row and a child row pointing at it.
// Both get through every time: the rebuild holds the child and its parent in one turn, and while it
// waits for the writer's transaction, which lists the parent, the writer goes on to the child. The
// rebuild used to hold the child and then wait for the parent: the writer waited for the child, and
// one or both were refused after the lock wait (the ALTER through 0 or 1 times in 6, the writer's
// pairs 0 of 6).
TEST_F(MdbStructureConcurrencyTest, AChildsRebuildsBesideAPairWriterBothGetThrough) {
  constexpr int kRounds = 8;
  for (const TKeyTables& T : KeyTableCases()) {
    SCOPED_TRACE("parent " + T.Parent + ", child " + T.Child);
    {
      TClient Setup("Setup");
      MakeKeyTables(Setup, T);
    }
    TRefusalLedger Ledger;
    const auto Try = [&](const std::string& What, const std::function<void()>& Body) { Ledger.Try(What, Body); };
    WithinLimit(kLimit, "the rebuilds beside the pairs", [&] {
      RunClientsTogether(2, [&](TClient& C, int Me) {
        for (int Round = 0; Round < kRounds; ++Round) {
          const std::string K = std::to_string(Round);
          if (Me == 0) {
            Try("ALTER " + K, [&] {
              C.Exec(Round % 2 == 0 ? "ALTER TABLE " + T.Child + " ADD (c" + K + " INTEGER)"
                                    : "ALTER TABLE " + T.Child + " DROP c" + std::to_string(Round - 1));
            });
            continue;
          }
          Try("pair " + K, [&] {
            C.Exec("START TRANSACTION");
            try {
              C.Exec("INSERT INTO " + T.Parent + " VALUES (" + K + ")");
              C.Exec("INSERT INTO " + T.Child + " VALUES (" + K + ", " + K + ")");
              C.Exec("COMMIT");
            } catch (...) {
              C.Exec("ROLLBACK");
              throw;
            }
          });
        }
      });
    });
    Ledger.Report();
    TClient After("After");
    EXPECT_EQ(After.Number("SELECT COUNT(*) FROM " + T.Parent), kRounds);
    EXPECT_EQ(After.Number("SELECT COUNT(*) FROM " + T.Child + " WHERE id = p"), kRounds);
    // The key stands on both sides after the rebuilds.
    EXPECT_NE(CodeOf([&] { After.Exec("INSERT INTO " + T.Child + " VALUES (99, 42)"); }), 0);
    EXPECT_NE(CodeOf([&] { After.Exec("DELETE FROM " + T.Parent + " WHERE id = 0"); }), 0);
    After.Exec("DROP TABLE " + T.Child + " CASCADE");
    After.Exec("DROP TABLE " + T.Parent + " CASCADE");
  }
}

// A session renames the parent of a key back and forth while another rebuilds the child round after
// round, each right after the last. Every rename gets through, in its turn between two rebuilds, and so
// does every rebuild: the child's key follows the parent's name. The rename used to claim the parent and
// then wait for the child the rebuild held, while the rebuild waited for the parent: no rename got
// through (0 of 5).
TEST_F(MdbStructureConcurrencyTest, RenamesOfAParentBesideRebuildsOfItsChildGetThrough) {
  constexpr int kRenames = 5;
  constexpr int kMaxRebuilds = 400;
  for (const TKeyTables& T : KeyTableCases()) {
    SCOPED_TRACE("parent " + T.Parent + ", child " + T.Child);
    const std::string Other = T.Parent + "2";
    {
      TClient Setup("Setup");
      MakeKeyTables(Setup, T);
      Setup.Exec("INSERT INTO " + T.Parent + " VALUES (1)");
      Setup.Exec("INSERT INTO " + T.Child + " VALUES (1, 1)");
    }
    TRefusalLedger Ledger;
    std::atomic<bool> Renaming{true};
    std::atomic<bool> Rebuilding{false};
    std::atomic<int> Rebuilds{0};
    const auto Try = [&](const std::string& What, const std::function<void()>& Body) { return Ledger.Try(What, Body); };
    WithinLimit(kLimit, "the renames beside the rebuilds", [&] {
      RunClientsTogether(2, [&](TClient& C, int Me) {
        if (Me == 0) {
          const TFlagDown End{Renaming};
          // The renames start once the rebuilds have: on a loaded machine the other thread may come late.
          testwaits::UntilOrEnd([&] { return Rebuilding.load(); }, "the first rebuild");
          for (int k = 0; k < kRenames; ++k) {
            const std::string& From = k % 2 == 0 ? T.Parent : Other;
            const std::string& To = k % 2 == 0 ? Other : T.Parent;
            Try("RENAME " + std::to_string(k), [&] { C.Exec("RENAME TABLE " + From + " TO " + To); });
          }
          return;
        }
        Rebuilding = true;
        // Rebuilds go on while the renames run, and until one got through: the renames may all be
        // served before the first rebuild is (a rebuild refused is a failure of its own).
        for (int Round = 0; (Renaming || Rebuilds == 0) && Round < kMaxRebuilds; ++Round) {
          const std::string K = std::to_string(Round);
          if (Try("ALTER " + K, [&] {
                C.Exec(Round % 2 == 0 ? "ALTER TABLE " + T.Child + " ADD (c" + K + " INTEGER)"
                                      : "ALTER TABLE " + T.Child + " DROP c" + std::to_string(Round - 1));
              }))
            ++Rebuilds;
        }
      });
    });
    Ledger.Report();
    EXPECT_GT(Rebuilds.load(), 0);
    // Renamed an odd number of times, the parent ends under the other name, and the key follows it.
    TClient After("After");
    EXPECT_EQ(After.TableNames(), (std::vector<std::string>{T.Parent < T.Child ? Other : T.Child, T.Parent < T.Child ? T.Child : Other}));
    EXPECT_EQ(After.Number("SELECT COUNT(*) FROM " + T.Child + " WHERE p = 1"), 1);
    EXPECT_NE(CodeOf([&] { After.Exec("INSERT INTO " + T.Child + " VALUES (99, 42)"); }), 0);
    EXPECT_NE(CodeOf([&] { After.Exec("DELETE FROM " + Other + " WHERE id = 1"); }), 0);
    After.Exec("DROP TABLE " + T.Child + " CASCADE");
    After.Exec("DROP TABLE " + Other + " CASCADE");
  }
}

// One side of a key dropped and made again by one session, round after round, while another rebuilds
// the other side (ALTER TABLE ADD, then DROP of a column), which holds the tables its keys reach with
// it and moves the keys over to the rebuilt table. A drop that reports success leaves no table of the
// name: what makes the table again right after it gets through every time, and so does every drop and
// every rebuild, each fully before or fully after the other. The rebuild of a parent used to keep the
// name of a child dropped while it waited for its turn: the CREATE right after the drop was refused
// ("already exists") for as long as the rebuild ran.
TEST_F(MdbStructureConcurrencyTest, DropsBesideRebuildsOfAKeyPartnerStayDropped) {
  constexpr int kDrops = 20;
  constexpr int kMaxRebuilds = 400;
  struct TCase {
    bool DropChild;  // else the parent is dropped, and the child rebuilt
  };
  for (const TKeyTables& T : KeyTableCases())
    for (const TCase Case : {TCase{true}, TCase{false}}) {
      const std::string& Dropped = Case.DropChild ? T.Child : T.Parent;
      const std::string& Rebuilt = Case.DropChild ? T.Parent : T.Child;
      SCOPED_TRACE("parent " + T.Parent + ", child " + T.Child + ", " + Dropped + " dropped");
      const std::string Key = "CONSTRAINT " + T.Child + "_fk FOREIGN KEY (p) REFERENCES " + T.Parent;
      // What makes the dropped table again, with its side of the key: round K's.
      const auto Remake = [&](TClient& C, int K) {
        if (Case.DropChild) {
          RetriedExec(C, "CREATE TABLE " + T.Child + " (id INTEGER PRIMARY KEY, p INTEGER, " + Key + ")");
          RetriedExec(C, "INSERT INTO " + T.Child + " VALUES (" + std::to_string(K) + ", 1)");
          return;
        }
        RetriedExec(C, "CREATE TABLE " + T.Parent + " (id INTEGER PRIMARY KEY)");
        RetriedExec(C, "INSERT INTO " + T.Parent + " VALUES (1)");
        RetriedExec(C, "ALTER TABLE " + T.Child + " ADD " + Key);
      };
      {
        TClient Setup("Setup");
        Setup.Exec("CREATE TABLE " + T.Parent + " (id INTEGER PRIMARY KEY)");
        Setup.Exec("INSERT INTO " + T.Parent + " VALUES (1)");
        Setup.Exec("CREATE TABLE " + T.Child + " (id INTEGER PRIMARY KEY, p INTEGER, " + Key + ")");
        Setup.Exec("INSERT INTO " + T.Child + " VALUES (0, 1)");
      }
      TRefusalLedger Ledger;
      std::atomic<bool> Dropping{true};
      std::atomic<bool> Rebuilding{false};
      std::atomic<int> Rebuilds{0};
      const auto Try = [&](const std::string& What, const std::function<void()>& Body) { return Ledger.Try(What, Body); };
      WithinLimit(kLimit, "the drops beside the rebuilds", [&] {
        RunClientsTogether(2, [&](TClient& C, int Me) {
          if (Me == 0) {
            const TFlagDown End{Dropping};
            // The drops start once the rebuilds have: on a loaded machine the other thread may come late.
            testwaits::UntilOrEnd([&] { return Rebuilding.load(); }, "the first rebuild");
            for (int k = 1; k <= kDrops; ++k) {
              const std::string K = std::to_string(k);
              if (!Try("DROP " + K, [&] { RetriedExec(C, "DROP TABLE " + Dropped + " CASCADE"); })) break;
              // Without the table the rounds after would only repeat the failure.
              if (!Try("remade after DROP " + K, [&] { Remake(C, k); })) break;
            }
            return;
          }
          Rebuilding = true;
          for (int Round = 0; (Dropping || Rebuilds == 0) && Round < kMaxRebuilds; ++Round) {
            if (Try("ALTER " + std::to_string(Round), [&] {
                  C.Exec(Round % 2 == 0 ? "ALTER TABLE " + Rebuilt + " ADD (x0 INTEGER)" : "ALTER TABLE " + Rebuilt + " DROP x0");
                }))
              ++Rebuilds;
          }
        });
      });
      Ledger.Report();
      EXPECT_GT(Rebuilds.load(), 0);
      // Both tables stand, the child with one row on the parent's, and the key holds on both sides.
      TClient After("After");
      EXPECT_EQ(After.TableNames(), (std::vector<std::string>{std::min(T.Parent, T.Child), std::max(T.Parent, T.Child)}));
      EXPECT_EQ(After.Number("SELECT COUNT(*) FROM " + T.Child + " WHERE p = 1"), 1);
      EXPECT_NE(CodeOf([&] { After.Exec("INSERT INTO " + T.Child + " VALUES (99, 42)"); }), 0);
      EXPECT_NE(CodeOf([&] { After.Exec("DELETE FROM " + T.Parent + " WHERE id = 1"); }), 0);
      After.Exec("DROP TABLE " + T.Child + " CASCADE");
      After.Exec("DROP TABLE " + T.Parent + " CASCADE");
    }
}

}  // namespace
