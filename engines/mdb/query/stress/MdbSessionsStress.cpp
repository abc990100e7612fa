// A stress run of Mdb sessions on threads of their own, outside CI's tests: six readers of grouped
// joins and ORDER BY (their results live in the temporary database), two writers whose statements are
// sometimes refused part-way, a saver of tables and of the whole database, a view dropped and made
// again beside a kept statement over it, sessions that connect, run a statement and leave, and stored
// functions made again and again by sessions that leave at once, called beside them by readers (a
// function that changes nothing) and by statements refused part-way after their function changed
// rows (which keep none of them), all at once. Every wait of the engine ends within a lock wait (a second for these tables); the backstop
// behind them, the longest wait of the engine's reader/writer locks, is lowered to a few seconds
// here, so that a wait that would have reached it fails the run at once (12362, 12363, or 11245 of a
// database that could not be opened because of it), and the builds with hold checks print what every
// thread then holds and waits for.
//
//   MDB_STRESS_SECONDS   how long one run lasts (10 unless set)
//   MDB_STRESS_BACKSTOP  the lowered backstop in ms (3000 unless set)
//
// Run it many times on a busy machine, for instance on two cores:
//   taskset -c 0,1 build/test/engines/mdb/query/vellum_mdb_sessions_stress --gtest_repeat=50
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/MdbQueryTestSupport.h"
#include "../tests/MdbTestClient.h"
#include "../tests/MdbThreadsTestSupport.h"
#include "engines/mdb/runtime/MdbCriticalSection.h"
#include "engines/mdb/storage/MdbSession.h"
#include "platform/classes/Classes.h"

namespace {

std::uint32_t Setting(const char* Name, std::uint32_t Default) {
  const char* V = std::getenv(Name);
  return V != nullptr && *V != '\0' ? static_cast<std::uint32_t>(std::strtoul(V, nullptr, 10)) : Default;
}

// The native codes a message names, the exception's own first.
std::vector<int> NativeCodes(const EMdbException& E) {
  std::vector<int> Codes{E.NativeError};
  const std::string M = StringToUTF8(E.Message());
  for (std::size_t At = M.find("Native error: "); At != std::string::npos; At = M.find("Native error: ", At + 1))
    Codes.push_back(std::atoi(M.c_str() + At + 14));
  return Codes;
}

// A wait that reached the backstop, or a lock taken against the order: what the run is for.
bool IsStall(const std::vector<int>& Codes) {
  return std::any_of(Codes.begin(), Codes.end(),
                     [](int C) { return C == 12362 || C == 12363 || C == 12360 || C == 12361 || C == 11245; });
}

using TClient = TMdbTestClient;

class MdbSessionsStress : public MdbSqlTest {
 protected:
  void SetUp() override {
    MdbSqlTest::SetUp();
    SetMdbLockMaxWait(Setting("MDB_STRESS_BACKSTOP", 3000));
    MdbThreadHolds::SetStallReport(Setting("MDB_STRESS_BACKSTOP", 3000) / 2, {});
  }
  void TearDown() override {
    SetMdbLockMaxWait(kMdbLockMaxWait);
    MdbThreadHolds::SetStallReport(5000, {});
    MdbSqlTest::TearDown();
  }
  void Exec(const std::string& SQL) {
    std::unique_ptr<TMdbQuery> Q(NewQuery(SQL));
    Q->ExecSQL();
  }
  // G1 and G2: forty rows each in four groups (ID 0..39, G = ID % 4), V and W = ID; the view V1 over G1.
  void MakeTables() {
    for (const char* T : {"G1", "G2"}) {
      Exec(std::string("CREATE TABLE ") + T + " (ID INTEGER PRIMARY KEY, G INTEGER, " + (T[1] == '1' ? "V" : "W") +
           " INTEGER)");
      for (int i = 0; i < 40; ++i)
        Exec(std::string("INSERT INTO ") + T + " VALUES (" + std::to_string(i) + ", " + std::to_string(i % 4) + ", " +
             std::to_string(i) + ")");
    }
    Exec(kView);
    Exec(kReadingRoutine);
    Exec(kChangingRoutine);
  }
  static constexpr const char* kView = "CREATE VIEW V1 AS SELECT G, COUNT(*) AS N, SUM(V) AS S FROM G1 GROUP BY G";
  static constexpr const char* kViewRead = "SELECT G, N, S FROM V1 ORDER BY G";
  // rg changes nothing; rw adds 100000 to a row of G2, which no statement that calls it keeps.
  static constexpr const char* kReadingRoutine =
      "CREATE FUNCTION rg(x: INTEGER): INTEGER;\nBEGIN RESULT := x + (SELECT COUNT(*) FROM G2 WHERE ID < 0); END;";
  static constexpr const char* kChangingRoutine =
      "CREATE FUNCTION rw(x: INTEGER): INTEGER;\nBEGIN UPDATE G2 SET W = W + 100000 WHERE ID = x; RESULT := x; END;";
};

}  // namespace

TEST_F(MdbSessionsStress, SessionsBesideEachOtherNeverReachTheBackstop) {
  MakeTables();
  const auto RunFor = std::chrono::seconds(Setting("MDB_STRESS_SECONDS", 10));
  // Far above a few lock waits; a step that takes longer waits for something that is not a lock wait.
  const auto SlowestStep = std::chrono::seconds(30);
  const char* GroupedJoin =
      "SELECT a.G, COUNT(*), SUM(a.V), MAX(b.W) FROM G1 a JOIN G2 b ON a.G = b.G GROUP BY a.G ORDER BY a.G";
  struct TPart {
    const char* What;
    std::function<void(TClient&, int)> Step;
  };
  // Kept statements, one a part that keeps one, made on the part's own thread. One refused (the view
  // it reads dropped under it) is made again, so that the part keeps running a kept statement beside
  // the view's changes instead of being refused at once ever after.
  const auto Kept = [](TClient& C, std::unique_ptr<TMdbQuery>& Q, const char* SQL) {
    if (!Q) Q = C.Prepared(SQL);
    try {
      Q->Open();
      for (Q->First(); !Q->Eof(); Q->Next()) {
      }
      Q->Close();
    } catch (...) {
      Q.reset();
      throw;
    }
  };
  std::atomic<bool> Stalled{false};
  const auto Until = std::chrono::steady_clock::now() + RunFor;
  // The view's changes and the kept statement over it take turns. The view is changed only once the
  // kept statement has run since it was last made, and a run refused because the view was gone waits
  // for the view to be made again before it runs once more. Without the turns a run refused while the
  // view was being changed (a CREATE waits for the writers' locks) counted as a run and had the view
  // dropped again the moment it was made: the kept statement, refused at once, ran thousands of times
  // a second and never met the view.
  std::atomic<int> KeptViewRuns{0};
  std::mutex TurnLock;
  std::condition_variable ViewMadeAgain;
  int ViewMade = 0;  // how often the view was made again; guarded by TurnLock
  const auto ViewMadeCount = [&] {
    std::lock_guard G(TurnLock);
    return ViewMade;
  };
  const std::vector<TPart> Parts = {
      {"grouped join 1", [&](TClient& C, int) { C.Select(GroupedJoin); }},
      {"grouped join 2", [&](TClient& C, int) { C.Select(GroupedJoin); }},
      {"order by", [](TClient& C, int) { C.Select("SELECT ID, W FROM G2 ORDER BY W DESC, ID"); }},
      {"distinct and group", [](TClient& C, int) { C.Select("SELECT DISTINCT G FROM G1 ORDER BY G"); }},
      {"kept grouped join",
       [&, Q = std::make_shared<std::unique_ptr<TMdbQuery>>()](TClient& C, int) { Kept(C, *Q, GroupedJoin); }},
      {"kept statement over the view",
       [&, Q = std::make_shared<std::unique_ptr<TMdbQuery>>(), GoneAt = std::make_shared<int>(-1)](TClient& C,
                                                                                                   int) {
         if (*GoneAt >= 0) {
           // Bounded well within a step's limit, so that a change that never ends is blamed on the
           // part that makes it, not on this one.
           const auto Bound = std::min(Until, std::chrono::steady_clock::now() + SlowestStep / 2);
           std::unique_lock G(TurnLock);
           ViewMadeAgain.wait_until(G, Bound, [&] { return ViewMade != *GoneAt || Stalled; });
         }
         const int MadeBefore = ViewMadeCount();
         *GoneAt = -1;
         try {
           Kept(C, *Q, kViewRead);
         } catch (const EMdbException& E) {
           ++KeptViewRuns;
           const std::vector<int> Codes = NativeCodes(E);
           if (std::find(Codes.begin(), Codes.end(), 11505) != Codes.end()) *GoneAt = MadeBefore;
           throw;
         } catch (...) {
           ++KeptViewRuns;
           throw;
         }
         ++KeptViewRuns;
       }},
      {"writer refused part-way",
       [](TClient& C, int Step) {
         C.Exec("UPDATE G1 SET V = V + 1 WHERE G = " + std::to_string(Step % 4));
         C.Exec("DELETE FROM G2 WHERE ID >= 1000");
         C.Exec("INSERT INTO G2 VALUES (1000, 9, 0)");
         // IDs 0..3 move onto 997..1000, and the last meets the row just made: refused part-way.
         C.Exec("UPDATE G2 SET ID = ID + 997 WHERE ID IN (SELECT ID FROM G1 WHERE ID < 4)");
       }},
      {"transactions over both",
       [](TClient& C, int Step) {
         C.Exec("START TRANSACTION");
         C.Exec("UPDATE G2 SET W = W + 1 WHERE ID = " + std::to_string(Step % 40));
         C.Exec("UPDATE G1 SET V = V + 1 WHERE ID = " + std::to_string((Step * 7) % 40));
         C.Exec(Step % 3 == 0 ? "ROLLBACK" : "COMMIT");
       }},
      {"saver",
       [](TClient& C, int Step) {
         TMemoryStream S;
         if (Step % 3 == 2) C.Database().Handle()->SaveDatabaseToStream(&S, acaNone, 0, 0);
         else C.Table(Step % 2 ? u"G1" : u"G2")->SaveTableToStream(&S, caNone, 0, 0);
       }},
      // Changed once for each run of the kept statement over it, so that each run meets the view made
      // again since the last one, and the view is there most of the time rather than gone at every
      // other moment; between changes it is read by a fresh statement. A change refused part-way is
      // finished in the next step, whatever the kept statement did meanwhile.
      // Each step a session of its own makes one of the functions again (in place: the calls beside
      // it always find one) and leaves: the calls beside it run a function made by a session since
      // closed.
      {"functions made again",
       [&](TClient&, int Step) {
         TClient Maker("Maker" + std::to_string(Step));
         const bool Reading = Step % 2 == 0;
         Maker.Exec(std::string("ALTER FUNCTION ") + (Reading ? "rg" : "rw") + " MODIFY '" +
                    (Reading ? kReadingRoutine : kChangingRoutine) + "'");
       }},
      {"reads through a function", [](TClient& C, int) { C.Select("SELECT G, SUM(rg(V)) FROM G1 GROUP BY G ORDER BY G"); }},
      {"refused after a function's changes",
       [](TClient& C, int) { C.Select("SELECT COUNT(*) FROM G1 WHERE rw(ID) >= 0 AND 100 / (ID - 20) > -1000"); }},
      {"view dropped and made again",
       [&, MadeAt = std::make_shared<int>(-1)](TClient& C, int) {
         if (*MadeAt >= 0 && KeptViewRuns.load() == *MadeAt) {
           C.Select(kViewRead);
           return;
         }
         *MadeAt = -1;
         try {
           C.Exec("DROP VIEW V1");
         } catch (const EMdbException& E) {
           // A CREATE refused before left it dropped: made again below all the same.
           const std::vector<int> Codes = NativeCodes(E);
           if (std::find(Codes.begin(), Codes.end(), 12624) == Codes.end()) throw;
         }
         C.Exec(kView);
         *MadeAt = KeptViewRuns.load();
         {
           std::lock_guard G(TurnLock);
           ++ViewMade;
         }
         ViewMadeAgain.notify_all();
       }},
  };
  // Sessions that connect, run one statement whose result lives in the temporary database, and leave.
  constexpr int kConnecting = 4;
  const int Count = static_cast<int>(Parts.size()) + kConnecting;
  std::mutex Lock;
  // Each kind of refusal, how often, and the first one's message; guarded by Lock.
  std::map<std::string, std::pair<int, std::string>> Refusals;
  std::vector<int> Steps(static_cast<std::size_t>(Count));
  std::vector<long long> Slowest(static_cast<std::size_t>(Count));
  MdbRunThreads(Count, [&](int Me) {
    const bool Connecting = Me >= static_cast<int>(Parts.size());
    const std::string What = Connecting ? "connecting " + std::to_string(Me) : Parts[static_cast<std::size_t>(Me)].What;
    std::unique_ptr<TClient> C;
    if (!Connecting) C = std::make_unique<TClient>("Client" + std::to_string(Me));
    for (int Step = 0; std::chrono::steady_clock::now() < Until && !Stalled; ++Step) {
      const auto Start = std::chrono::steady_clock::now();
      try {
        if (Connecting) {
          TClient Brief("Brief" + std::to_string(Me) + "_" + std::to_string(Step));
          Brief.Select("SELECT G, SUM(W) FROM G2 GROUP BY G ORDER BY 2 DESC");
        } else {
          Parts[static_cast<std::size_t>(Me)].Step(*C, Step);
        }
      } catch (const EMdbException& E) {
        const std::vector<int> Codes = NativeCodes(E);
        if (IsStall(Codes)) {
          Stalled = true;
          ViewMadeAgain.notify_all();
          throw std::runtime_error(What + ": " + StringToUTF8(E.Message()));
        }
        std::lock_guard G(Lock);
        auto& [N, First] = Refusals[What + ": " + std::to_string(Codes.back())];
        if (N++ == 0) First = StringToUTF8(E.Message());
      } catch (const Exception& E) {
        std::lock_guard G(Lock);
        auto& [N, First] = Refusals[What + ": " + StringToUTF8(E.Message())];
        if (N++ == 0) First = StringToUTF8(E.Message());
      }
      if (!Connecting && C->InTransaction()) C->Exec("ROLLBACK");
      const auto Took = std::chrono::steady_clock::now() - Start;
      Slowest[static_cast<std::size_t>(Me)] =
          std::max<long long>(Slowest[static_cast<std::size_t>(Me)],
                              std::chrono::duration_cast<std::chrono::milliseconds>(Took).count());
      if (Took > SlowestStep) {
        Stalled = true;
        ViewMadeAgain.notify_all();
        throw std::runtime_error(What + " stayed " + std::to_string(Slowest[static_cast<std::size_t>(Me)]) +
                                 " ms in step " + std::to_string(Step));
      }
      ++Steps[static_cast<std::size_t>(Me)];
    }
  });
  for (int i = 0; i < Count; ++i)
    std::printf("%-30s %5d steps, slowest %6lld ms\n",
                i < static_cast<int>(Parts.size()) ? Parts[static_cast<std::size_t>(i)].What : "connecting",
                Steps[static_cast<std::size_t>(i)], Slowest[static_cast<std::size_t>(i)]);
  for (const auto& [Key, Seen] : Refusals)
    std::printf("refused %5d x %s (first: %.300s)\n", Seen.first, Key.c_str(), Seen.second.c_str());
  // The tables keep their rows whatever was refused.
  EXPECT_EQ(Select("SELECT COUNT(*) FROM G1"), std::vector<std::string>({"40"}));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM G2 WHERE ID < 1000"), std::vector<std::string>({"40"}));
  // No refused statement kept a change its function made.
  EXPECT_EQ(Select("SELECT COUNT(*) FROM G2 WHERE W >= 100000"), std::vector<std::string>({"0"}));
}
