// A statement outside a transaction whose functions write keeps the tables it only reads as reads:
// beside another session's transaction that read them, and beside another session's long read of
// them, it goes through; the tables its functions write are locked as the writes reach them, so two
// sessions writing through the same function take turns; a function's write that is refused leaves
// the statement keeping nothing. A table its functions write that the statement reads itself is held
// for the change from the start, alone or beside readers and other writers. The cases stand each
// thread where it must be by handshakes (a row read held, a session seen in a table's queue).
#include <atomic>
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

const char16_t* const kTableNames[] = {u"Wt", u"Wo", u"Wl", u"Wh"};

// Wt and Wo hold the rows 1..3 with 0, Wh the row 1, Wl none. lg(x) logs x in Wl; lp(x) and lq() do
// the same as procedures (lq logs every row of Wt); sw(x) adds 1 to Wt's row x; wh(x) logs x, then
// adds 1 to Wh's row x.
void MakeTables(TClient& C) {
  for (const char* S : {"CREATE TABLE Wt (a INTEGER PRIMARY KEY, v INTEGER)", "CREATE TABLE Wo (a INTEGER PRIMARY KEY, v INTEGER)",
                        "CREATE TABLE Wl (x INTEGER)", "CREATE TABLE Wh (a INTEGER PRIMARY KEY, v INTEGER)",
                        "INSERT INTO Wh VALUES (1, 0)",
                        "CREATE FUNCTION lg(x: INTEGER): INTEGER;\nBEGIN INSERT INTO Wl VALUES (x); RESULT := x; END;",
                        "CREATE PROCEDURE lp(x: INTEGER);\nBEGIN INSERT INTO Wl VALUES (x); END;",
                        "CREATE PROCEDURE lq;\nBEGIN INSERT INTO Wl SELECT a FROM Wt; END;",
                        "CREATE FUNCTION sw(x: INTEGER): INTEGER;\nBEGIN UPDATE Wt SET v = v + 1 WHERE a = x; RESULT := x; END;",
                        "CREATE FUNCTION wh(x: INTEGER): INTEGER;\nBEGIN INSERT INTO Wl VALUES (x); "
                        "UPDATE Wh SET v = v + 1 WHERE a = x; RESULT := x; END;"})
    C.Exec(S);
  for (int i = 1; i <= 3; ++i)
    for (const char* T : {"Wt", "Wo"}) C.Exec(std::string("INSERT INTO ") + T + " VALUES (" + std::to_string(i) + ", 0)");
}

// Each statement reads Wt and logs through lg (or lp, lq) as many rows as Logs.
struct TKind {
  const char* Name;
  const char* Text;
  int Logs;
};
const TKind kKinds[] = {
    {"SELECT, select list", "SELECT lg(a) FROM Wt", 3},
    {"SELECT, WHERE", "SELECT a FROM Wt WHERE lg(a) > 0", 3},
    {"SELECT, sub-query", "SELECT (SELECT SUM(lg(a)) FROM Wt) FROM Wo WHERE a = 1", 3},
    {"UPDATE of another table, SET value", "UPDATE Wo SET v = lg(a) - a WHERE a IN (SELECT a FROM Wt)", 3},
    {"UPDATE of another table, sub-query value", "UPDATE Wo SET v = (SELECT MAX(lg(a)) FROM Wt) - 3 WHERE a = 1", 3},
    {"INSERT ... SELECT", "INSERT INTO Wo SELECT a + 10, lg(a) FROM Wt", 3},
    {"assignment", "@w := lg((SELECT MAX(a) FROM Wt))", 1},
    {"IF", "IF lg((SELECT MIN(a) FROM Wt)) > 0 THEN @w := 1", 1},
    {"BEGIN ... END", "BEGIN @w := lg((SELECT MIN(a) FROM Wt)); @w := lg((SELECT MAX(a) FROM Wt)); END", 2},
    {"EXECUTE, argument", "EXECUTE PROCEDURE lp((SELECT MAX(a) FROM Wt))", 1},
    {"EXECUTE, body", "EXECUTE PROCEDURE lq", 3},
};

// The tables locked or held by a transaction, but Skip.
std::string Held(TClient& C, const char16_t* Skip = nullptr) {
  std::string S;
  for (const char16_t* T : kTableNames) {
    if (Skip != nullptr && std::u16string_view(T) == Skip) continue;
    TMdbAdvancedTableData* D = C.TableData(T);
    if (D->LockCount() != 0 || D->HeldByTransaction())
      S += " " + StringToUTF8(T) + ":" + std::to_string(D->LockCount()) + (D->HeldByTransaction() ? " held" : "");
  }
  return S;
}

// Runs every kind in C; what went otherwise than through, with Logs rows more in Wl and Wo as it was,
// goes to Faults.
void RunKinds(TClient& C, const char16_t* Skip, const std::string& Beside, std::vector<std::string>& Faults) {
  for (const TKind& K : kKinds) {
    const long long Before = C.Number("SELECT COUNT(*) FROM Wl");
    const std::string Got = C.Outcome(K.Text);
    const long long Logged = C.Number("SELECT COUNT(*) FROM Wl") - Before;
    const std::string Where = Beside + ", " + K.Name + ": ";
    if (Got != "through") Faults.push_back(Where + Got);
    else if (Logged != K.Logs) Faults.push_back(Where + "logged " + std::to_string(Logged));
    if (const std::string H = Held(C, Skip); !H.empty()) Faults.push_back(Where + "held" + H);
    C.Exec("DELETE FROM Wo WHERE a > 3");
    C.Exec("UPDATE Wo SET v = 0 WHERE v <> 0");
  }
}

std::string Lines(const std::vector<std::string>& Faults) {
  std::string All;
  for (const std::string& F : Faults) All += F + "\n";
  return All;
}

// The hook of a table's row reads: the thread Holder names waits at its Row-th read of the table (its
// functions' reads counted too) until Go says so, after noting it waits.
struct THeldRead {
  std::atomic<std::thread::id> Holder{};
  std::atomic<int> Rows{0};
  int Row = 1;
  std::atomic<bool> Waiting{false}, Released{false};
  std::function<bool()> Go;
  void Install(TMdbAdvancedTableData* Table) {
    Table->SetRowReadHook([this](std::int32_t) {
      if (std::this_thread::get_id() != Holder.load() || ++Rows != Row) return;
      Waiting = true;
      Released = MdbPollFor(60000, [&] { return Go(); });
    });
  }
};

class MdbSQLRoutineWrites : public MdbSqlTest {};

// Beside another session's transaction that read Wt (and holds it so until it ends), and beside
// another session's read of Wt held at its first row, every kind of statement reads Wt and logs.
TEST_F(MdbSQLRoutineWrites, StatementsWhoseFunctionsWriteReadBesideOtherReaders) {
  std::vector<std::string> Faults;
  {
    TClient Maker("maker");
    MakeTables(Maker);
  }
  TMdbAdvancedTableData* Wt = MdbSharedTableData(u"Wt");
  ASSERT_NE(Wt, nullptr);
  MdbShortenLockWait(u"Wt", 2000);
  MdbShortenLockWait(u"Wl", 5000);
  {
    TStages Stages;
    MdbRunThreads(2, [&](int Me) {
      TClient C(Me == 0 ? "caller" : "holder");
      if (Me == 1) {
        C.Exec("START TRANSACTION");
        C.Number("SELECT COUNT(*) FROM Wt");
        Stages.Reach(1);
        Stages.WaitFor(2);
        C.Exec("ROLLBACK");
        return;
      }
      Stages.WaitFor(1);
      RunKinds(C, u"Wt", "beside a transaction", Faults);
      Stages.Reach(2);
    });
  }
  {
    THeldRead Read;
    std::atomic<bool> Done{false};
    Read.Go = [&] { return Done.load(); };
    Read.Install(Wt);
    std::string Sum;
    MdbRunThreads(2, [&](int Me) {
      TClient C(Me == 0 ? "caller" : "reader");
      if (Me == 1) {
        Read.Holder = std::this_thread::get_id();
        Sum = C.Row("SELECT SUM(v), COUNT(*) FROM Wt WHERE v >= 0");
        return;
      }
      const bool Reading = MdbPollFor(20000, [&] { return Read.Waiting.load(); });
      if (Reading) RunKinds(C, u"Wt", "beside a long read", Faults);
      else Faults.push_back("the reader did not read");
      Done = true;
    });
    Wt->SetRowReadHook({});
    EXPECT_TRUE(Read.Released);
    EXPECT_EQ(Sum, "0 3");
  }
  TClient C("after");
  EXPECT_EQ(Held(C), "");
  EXPECT_EQ(Faults.size(), 0u) << Lines(Faults);
}

// A function's write to a table another session's transaction holds is refused within that table's
// lock wait; the statement keeps nothing of what its functions wrote before, and holds nothing after.
TEST_F(MdbSQLRoutineWrites, AFunctionsRefusedWriteLeavesTheStatementKeepingNothing) {
  std::vector<std::string> Faults;
  {
    TClient Maker("maker");
    MakeTables(Maker);
  }
  MdbShortenLockWait(u"Wh", 50);
  TStages Stages;
  MdbRunThreads(2, [&](int Me) {
    TClient C(Me == 0 ? "caller" : "holder");
    if (Me == 1) {
      C.Exec("START TRANSACTION");
      C.Exec("UPDATE Wh SET v = v + 10 WHERE a = 1");
      Stages.Reach(1);
      Stages.WaitFor(2);
      C.Exec("ROLLBACK");
      return;
    }
    Stages.WaitFor(1);
    for (const char* S : {"SELECT wh(a) FROM Wt", "UPDATE Wo SET v = wh(a) WHERE a IN (SELECT a FROM Wt)",
                          "@w := lg(1) + wh(1)", "BEGIN @w := lg(2); @w := wh(1); END"}) {
      const std::string Got = C.Outcome(S);
      if (Got.find("refused") == std::string::npos) Faults.push_back(std::string(S) + ": " + Got);
      if (const std::string Kept = C.Row("SELECT (SELECT COUNT(*) FROM Wl), (SELECT SUM(v) FROM Wo) FROM Wt WHERE a = 1");
          Kept != "0 0")
        Faults.push_back(std::string(S) + ": kept " + Kept);
      if (const std::string H = Held(C, u"Wh"); !H.empty()) Faults.push_back(std::string(S) + ": held" + H);
    }
    Stages.Reach(2);
  });
  TClient C("after");
  EXPECT_EQ(Held(C), "");
  EXPECT_EQ(C.Row("SELECT SUM(v) FROM Wh"), "0");
  EXPECT_EQ(Faults.size(), 0u) << Lines(Faults);
}

// Two sessions write through the same function side by side: the second waits for the first's write
// lock of the log (held while the first's statement reads on) and both go through, in turn. So do two
// sessions whose function writes the table their statement reads (in its own statements, through a
// foreign-key action of a write to another table, or since the function was altered to), and one
// such session beside another session's read, which it waits for; alone, it changes what it reads.
TEST_F(MdbSQLRoutineWrites, SessionsWritingThroughFunctionsTakeTurns) {
  {
    TClient Maker("maker");
    MakeTables(Maker);
  }
  // dp(x) deletes Wp's row x, and so the rows of Wc that refer to it.
  for (const char* S : {"CREATE TABLE Wp (id INTEGER PRIMARY KEY)", "CREATE TABLE Wc (id INTEGER PRIMARY KEY, pid INTEGER)",
                        "ALTER TABLE Wc ADD CONSTRAINT Wc_p FOREIGN KEY (pid) REFERENCES Wp ON DELETE CASCADE",
                        "INSERT INTO Wp VALUES (1)", "INSERT INTO Wp VALUES (2)", "INSERT INTO Wp VALUES (3)",
                        "INSERT INTO Wc VALUES (1, 1)", "INSERT INTO Wc VALUES (2, 2)", "INSERT INTO Wc VALUES (3, 3)",
                        "CREATE FUNCTION dp(x: INTEGER): INTEGER;\nBEGIN DELETE FROM Wp WHERE id = x; RESULT := x; END;",
                        "CREATE FUNCTION al(x: INTEGER): INTEGER;\nBEGIN INSERT INTO Wl VALUES (x); RESULT := x; END;"})
    Exec(S);
  TMdbAdvancedTableData* Wt = MdbSharedTableData(u"Wt");
  TMdbAdvancedTableData* Wl = MdbSharedTableData(u"Wl");
  TMdbAdvancedTableData* Wc = MdbSharedTableData(u"Wc");
  ASSERT_NE(Wt, nullptr);
  ASSERT_NE(Wl, nullptr);
  ASSERT_NE(Wc, nullptr);
  for (const char16_t* T : {u"Wt", u"Wl", u"Wc", u"Wp"}) MdbShortenLockWait(T, 5000);
  {
    TClient C("alone");
    EXPECT_EQ(C.Outcome("SELECT sw(a) FROM Wt"), "through");
    EXPECT_EQ(C.Row("SELECT SUM(v) FROM Wt"), "3");
    // Asked once what al writes (the log), and altered then to write what its statement reads.
    EXPECT_EQ(C.Outcome("SELECT al(a) FROM Wt"), "through");
    C.Exec("DELETE FROM Wl");
    C.Exec("ALTER FUNCTION al MODIFY 'CREATE FUNCTION al(x: INTEGER): INTEGER; BEGIN UPDATE Wt SET v = v + 10 WHERE a = x; "
           "RESULT := x; END;'");
    EXPECT_EQ(Held(C), "");
  }
  const struct {
    const char* What;
    TMdbAdvancedTableData* Hooked;
    const char* First;  // held at its Row-th row read of Hooked
    int Row;
    const char* Second;  // run once First is held
    TMdbAdvancedTableData* Queue;  // where Second waits for First
    const char* After;
  } Cases[] = {
      // The first reads Wt after its first log, in the sub-query of its first row of Wo.
      {"two loggers", Wt, "SELECT lg(a) + (SELECT COUNT(*) FROM Wt WHERE Wt.a >= Wo.a) FROM Wo", 1, "SELECT lg(a) FROM Wt",
       Wl, "SELECT COUNT(*), SUM(x) FROM Wl"},
      {"two writers of what they read", Wt, "SELECT sw(a) FROM Wt", 2, "SELECT sw(a) FROM Wt", Wt, "SELECT SUM(v) FROM Wt"},
      {"a writer of what it reads beside a reader", Wt, "SELECT SUM(v), COUNT(*) FROM Wt WHERE v >= 0", 2,
       "SELECT sw(a) FROM Wt", Wt, "SELECT SUM(v) FROM Wt"},
      {"two writers of what they read since their function was altered", Wt, "SELECT al(a) FROM Wt", 2,
       "SELECT al(a) FROM Wt", Wt, "SELECT SUM(v) FROM Wt"},
      {"a writer through a foreign-key action beside a reader", Wc, "SELECT COUNT(*), SUM(pid) FROM Wc WHERE id >= 0", 2,
       "SELECT dp(pid) FROM Wc WHERE id = 1", Wc, "SELECT COUNT(*) FROM Wc"},
      {"two writers through a foreign-key action", Wc, "SELECT dp(pid) FROM Wc WHERE id = 2", 1,
       "SELECT dp(pid) FROM Wc WHERE id = 3", Wc, "SELECT (SELECT COUNT(*) FROM Wc), COUNT(*) FROM Wp"},
  };
  const char* const Expected[] = {"6 12", "9", "12", "72", "2", "0 0"};
  for (std::size_t i = 0; i < std::size(Cases); ++i) {
    const auto& Case = Cases[i];
    SCOPED_TRACE(Case.What);
    THeldRead Read;
    Read.Row = Case.Row;
    std::atomic<bool> SecondDone{false}, Queued{false};
    Read.Go = [&] {
      if (Case.Queue->LockManager()->WaitingCount() > 0) Queued = true;
      return Queued.load() || SecondDone.load();
    };
    Read.Install(Case.Hooked);
    std::string First, Second;
    MdbRunThreads(2, [&](int Me) {
      TClient C(Me == 0 ? "first" : "second");
      if (Me == 0) {
        Read.Holder = std::this_thread::get_id();
        First = C.Outcome(Case.First);
        return;
      }
      if (!MdbPollFor(20000, [&] { return Read.Waiting.load(); })) {
        SecondDone = true;
        throw std::runtime_error("the first statement did not read");
      }
      Second = C.Outcome(Case.Second);
      SecondDone = true;
    });
    Case.Hooked->SetRowReadHook({});
    EXPECT_EQ(First, "through");
    EXPECT_EQ(Second, "through");
    // The second came while the first held what it needs: it waited in turn.
    EXPECT_TRUE(Queued);
    TClient C("after");
    EXPECT_EQ(C.Row(Case.After), Expected[i]);
    EXPECT_EQ(Held(C), "");
  }
}

}  // namespace
