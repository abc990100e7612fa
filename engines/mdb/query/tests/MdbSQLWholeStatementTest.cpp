// A statement that fails changes nothing, whatever its kind and whatever changed the rows: its own
// steps, a stored function it calls (in a condition, a value, an ordering, a grouping, a join, a
// sub-query, a set operation, a view or a derived table the statement reads), a function that function
// calls, the statements of a block or a procedure. Every kind of statement meets every kind of change a function makes (an UPDATE, an
// INSERT, a DELETE, of the statement's own table and of another) and every kind of failure after
// some rows changed (a division by zero in the statement or in a function, a unique key, a lock
// another session keeps past the lock wait), alone and inside a transaction, whose earlier work
// stands. Beside a reader and a saver of the whole database, neither ever sees any of a refused
// statement's changes; and no index page is left behind. A routine run outside any statement is whole
// by itself.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "MdbQueryTestSupport.h"
#include "MdbTestClient.h"
#include "MdbThreadsTestSupport.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "platform/classes/Streams.h"

namespace {

using TClient = TMdbTestClient;

// ua and uc: rows 1..10 (the rows the statements go through) and 21..30 (rows the functions delete),
// v = 0. uk holds the key 0 that a function inserts again; ul the row another session keeps.
const char* const kTables[] = {
    "CREATE TABLE ua (id INTEGER PRIMARY KEY, v INTEGER)",
    "CREATE TABLE uc (id INTEGER PRIMARY KEY, v INTEGER)",
    "CREATE TABLE uk (k INTEGER PRIMARY KEY)",
    "CREATE TABLE ul (id INTEGER PRIMARY KEY, v INTEGER)",
};

// The rows of the tables as they start.
void FillTables(TClient& C) {
  for (const char* T : {"ua", "uc"})
    for (int i : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30})
      C.Exec(std::string("INSERT INTO ") + T + " VALUES (" + std::to_string(i) + ", 0)");
  C.Exec("INSERT INTO uk VALUES (0)");
}

// What can be seen of ua and uc: each one's rows as a walk of its records finds them, and as a walk
// in its key's order does.
std::string State(TClient& C) {
  std::string S;
  for (const char16_t* Name : {u"ua", u"uc"})
    for (const bool ByKey : {false, true}) {
      const std::unique_ptr<TMdbTable> T = C.Table(Name);
      if (ByKey) T->SetIndexFieldNames(u"id");
      T->Open();
      S += ByKey ? " key:" : " records:";
      for (T->First(); !T->Eof(); T->Next())
        S += " " + MdbFieldText(T->Fields()[0]) + "=" + MdbFieldText(T->Fields()[1]);
      S += "\n";
    }
  return S;
}

// The rows of ua and uc, to show what a state differs in.
std::string RowsOf(TClient& C) {
  std::string S;
  for (const std::string T : {"ua", "uc"}) {
    S += T + ":";
    for (const std::string& R : C.Select("SELECT id, v FROM " + T + " ORDER BY id")) S += " " + R;
    S += "\n";
  }
  return S;
}

// The function ch(x) changes a row and returns x.
struct TChange {
  const char* Name;
  const char* Body;
};
const TChange kChanges[] = {
    {"an UPDATE of the statement's table", "UPDATE ua SET v = v + 1 WHERE id = x"},
    {"an UPDATE of another table", "UPDATE uc SET v = v + 1 WHERE id = x"},
    {"an INSERT into the statement's table", "INSERT INTO ua VALUES (x + 100, 1)"},
    {"an INSERT into another table", "INSERT INTO uc VALUES (x + 100, 1)"},
    {"a DELETE from the statement's table", "DELETE FROM ua WHERE id = x + 20"},
    {"a DELETE from another table", "DELETE FROM uc WHERE id = x + 20"},
};

// FAIL(e) fails for e = 7 and is a number otherwise: written into the statement's text, or a call of
// the function fl.
struct TFailure {
  const char* Name;
  const char* Fail;    // what FAIL( becomes
  const char* FlBody;  // fl(x)'s body, when FAIL( becomes a call of it
  // Refused outside a transaction only: inside the client's own, the row goes in beside the other
  // session's changed row.
  bool OutsideOnly;
  bool Refused(const EMdbException& E) const;
};

int NativeCode(const EMdbException& E) {
  const std::string M = StringToUTF8(E.Message());
  const std::size_t At = M.rfind("Native error: ");
  return At == std::string::npos ? E.NativeError : std::atoi(M.c_str() + At + 14);
}

const TFailure kFailures[] = {
    {"a division by zero", "100 / (-7 + ", nullptr, false},
    {"a unique key", "fl(", "IF x = 7 THEN INSERT INTO uk VALUES (0); RESULT := x;", false},
    {"a lock another session keeps", "fl(", "IF x = 7 THEN UPDATE ul SET v = v + 1 WHERE id = 1; RESULT := x;", false},
    // The row a routine inserts takes its table's lock as it is posted, not with the statement's tables.
    {"a lock another session keeps, met by an insert", "fl(", "IF x = 7 THEN INSERT INTO ul VALUES (2, 0); RESULT := x;",
     true},
};

// E is Code, or the refusal to open a view or a derived table (10303) that Code refused.
bool RefusedWith(const EMdbException& E, int Code) {
  const int Native = NativeCode(E);
  return Native == Code || (Native == 10303 && StringToUTF8(E.Message()).find("Native error: " + std::to_string(Code) + " ") !=
                                                   std::string::npos);
}

bool TFailure::Refused(const EMdbException& E) const {
  if (this == &kFailures[0]) return RefusedWith(E, 30128);
  if (this == &kFailures[1]) return RefusedWith(E, 30319);
  return StringToUTF8(E.Message()).find("annot lock") != std::string::npos;
}

// Every statement changes rows through ch before FAIL fails, at its row 7 or in its last step.
struct TStatement {
  const char* Name;
  const char* Text;
};
const TStatement kStatements[] = {
    {"SELECT, WHERE", "SELECT COUNT(*) FROM ua WHERE id <= 10 AND ch(id) > 0 AND FAIL(id) > -1000"},
    {"SELECT, select list", "SELECT id, ch(id), FAIL(id) FROM ua WHERE id <= 10"},
    {"SELECT, ORDER BY", "SELECT id, ch(id) + FAIL(id) AS o FROM ua WHERE id <= 10 ORDER BY o"},
    {"SELECT, GROUP BY", "SELECT v, SUM(ch(id) + FAIL(id)) FROM ua WHERE id <= 10 GROUP BY v"},
    {"SELECT, HAVING", "SELECT v FROM ua WHERE id <= 10 GROUP BY v HAVING SUM(ch(id)) + SUM(FAIL(id)) > 0"},
    {"SELECT, join", "SELECT COUNT(*) FROM ua JOIN uk ON ch(ua.id) + FAIL(ua.id) > uk.k WHERE ua.id <= 10"},
    {"SELECT, sub-query", "SELECT (SELECT COUNT(*) FROM ua WHERE id <= 10 AND ch(id) > 0 AND FAIL(id) > -1000) FROM uk"},
    {"SELECT, UNION", "SELECT id FROM ua WHERE id <= 3 UNION SELECT ch(id) + FAIL(id) FROM ua WHERE id <= 10"},
    {"SELECT, a function calling a function", "SELECT COUNT(*) FROM ua WHERE id <= 10 AND via(id) > -1000"},
    {"SELECT, a view", "SELECT id, FAIL(b) FROM vw"},
    {"SELECT, a view that fails", "SELECT id, b FROM vf"},
    {"SELECT, a view in a sub-query", "SELECT (SELECT SUM(FAIL(b)) FROM vw) FROM uk"},
    {"SELECT, a derived table", "SELECT id, FAIL(b) FROM (SELECT id, ch(id) AS b FROM ua WHERE id <= 10) d"},
    {"SELECT, a derived table that fails", "SELECT COUNT(*) FROM (SELECT id, ch(id) + FAIL(id) AS b FROM ua WHERE id <= 10) d"},
    {"SELECT, a derived table in a sub-query",
     "SELECT (SELECT SUM(FAIL(b)) FROM (SELECT id, ch(id) AS b FROM ua WHERE id <= 10) d) FROM uk"},
    {"UPDATE, SET value", "UPDATE ua SET v = ch(id) + FAIL(id) WHERE id <= 10"},
    {"UPDATE, WHERE", "UPDATE ua SET v = v + 5 WHERE id <= 10 AND ch(id) > 0 AND FAIL(id) > -1000"},
    {"UPDATE, a view in WHERE", "UPDATE ua SET v = v + 5 WHERE id <= 10 AND id IN (SELECT FAIL(b) FROM vw)"},
    {"UPDATE, a view in SET", "UPDATE ua SET v = (SELECT SUM(FAIL(b)) FROM vw) WHERE id <= 10"},
    {"UPDATE, a view that fails in SET", "UPDATE ua SET v = (SELECT SUM(b) FROM vf) WHERE id <= 10"},
    {"UPDATE, a derived table in WHERE",
     "UPDATE ua SET v = v + 5 WHERE id <= 10 AND id IN (SELECT FAIL(b) FROM (SELECT id, ch(id) AS b FROM ua WHERE id <= 10) d)"},
    {"DELETE, WHERE", "DELETE FROM ua WHERE id <= 10 AND ch(id) > 0 AND FAIL(id) > -1000"},
    {"DELETE, a view in WHERE", "DELETE FROM ua WHERE id <= 10 AND id IN (SELECT FAIL(b) FROM vw)"},
    {"DELETE, a view that fails in WHERE", "DELETE FROM ua WHERE id <= 10 AND id IN (SELECT b FROM vf)"},
    {"DELETE, a derived table in WHERE",
     "DELETE FROM ua WHERE id <= 10 AND id IN (SELECT FAIL(b) FROM (SELECT id, ch(id) AS b FROM ua WHERE id <= 10) d)"},
    {"INSERT ... SELECT", "INSERT INTO uc SELECT id + 200, ch(id) + FAIL(id) FROM ua WHERE id <= 10"},
    {"INSERT ... SELECT, a view", "INSERT INTO uc SELECT id + 200, FAIL(b) FROM vw"},
    {"INSERT ... SELECT, a view that fails", "INSERT INTO uc SELECT id + 200, b FROM vf"},
    {"INSERT ... SELECT, a derived table",
     "INSERT INTO uc SELECT id + 200, FAIL(b) FROM (SELECT id, ch(id) AS b FROM ua WHERE id <= 10) d"},
    {"INSERT VALUES", "INSERT INTO uc VALUES (300, ch(1) + ch(2) + FAIL(ch(7)))"},
    {"assignment", "@w := ch(1) + ch(2) + FAIL(ch(7))"},
    {"assignment, a view", "@w := (SELECT SUM(FAIL(b)) FROM vw)"},
    {"assignment, a view that fails", "@w := (SELECT SUM(b) FROM vf)"},
    {"IF", "IF ch(1) + ch(2) + FAIL(ch(7)) > 0 THEN @w := 1"},
    {"BEGIN ... END", "BEGIN INSERT INTO uc VALUES (400, 4); @w := ch(1); @w := ch(2); @w := FAIL(ch(7)); END"},
    {"EXECUTE", "EXECUTE PROCEDURE pr"},
};

// Text with every "FAIL(" replaced as Failure writes it.
std::string Failing(std::string Text, const TFailure& Failure) {
  for (std::size_t At; (At = Text.find("FAIL(")) != std::string::npos;) Text.replace(At, 5, Failure.Fail);
  return Text;
}

// (Re)defines the routines the statements (and the views) call for one change and one failure.
void DefineRoutines(TClient& C, const TChange& Change, const TFailure& Failure, bool First) {
  if (!First)
    for (const char* R : {"FUNCTION ch", "FUNCTION fl", "FUNCTION via", "PROCEDURE pr"}) C.Exec(std::string("DROP ") + R);
  C.Exec(std::string("CREATE FUNCTION ch(x: INTEGER): INTEGER;\nBEGIN ") + Change.Body + "; RESULT := x; END;");
  C.Exec(std::string("CREATE FUNCTION fl(x: INTEGER): INTEGER;\nBEGIN ") +
         (Failure.FlBody != nullptr ? Failure.FlBody : "RESULT := x;") + " END;");
  C.Exec(Failing("CREATE FUNCTION via(x: INTEGER): INTEGER;\nBEGIN RESULT := ch(x) + FAIL(x); END;", Failure));
  C.Exec(Failing("CREATE PROCEDURE pr(a: INTEGER = 0);\nVAR w: INTEGER;\nBEGIN w := ch(1); w := ch(2); w := FAIL(ch(7)); END;",
                 Failure));
}

// vw's rows run ch; vf's run via, which runs ch and FAIL (see DefineRoutines).
const char* const kViews[] = {
    "CREATE VIEW vw AS SELECT id, ch(id) AS b FROM ua WHERE id <= 10",
    "CREATE VIEW vf AS SELECT id, via(id) AS b FROM ua WHERE id <= 10",
};

void MakeTables(TClient& C) {
  for (const char* T : kTables) C.Exec(T);
  DefineRoutines(C, kChanges[0], kFailures[0], true);
  for (const char* V : kViews) C.Exec(V);
  FillTables(C);
  C.Exec("INSERT INTO ul VALUES (1, 0)");
}

void DropTables(TClient& C) {
  // A database loaded from a stream holds no views (a stream holds tables only).
  for (const char* V : {"vw", "vf"}) C.Exec(std::string("DROP VIEW IF EXISTS ") + V);
  for (const char* T : {"ua", "uc", "uk", "ul"}) C.Exec(std::string("DROP TABLE ") + T);
}

// Runs SQL, which must be refused as Failure refuses it; an empty text when it was, what happened
// otherwise.
std::string Refusal(TClient& C, const std::string& SQL, const TFailure& Failure) {
  try {
    if (SQL.rfind("SELECT", 0) == 0) C.Select(SQL);
    else C.Exec(SQL);
  } catch (const EMdbException& E) {
    return Failure.Refused(E) ? std::string() : "refused otherwise: " + StringToUTF8(E.Message());
  }
  return "went through";
}

// Holds the storage's diagnostics (a page manager freed with pages in use says so), of any thread,
// while it lasts.
class TDiagnostics {
 public:
  TDiagnostics() {
    SetMdbStorageDiagnosticSink([this](const String& Text) {
      const std::lock_guard<std::mutex> G(FLock);
      FTexts += StringToUTF8(Text) + "\n";
    });
  }
  ~TDiagnostics() { SetMdbStorageDiagnosticSink(nullptr); }
  TDiagnostics(const TDiagnostics&) = delete;
  TDiagnostics& operator=(const TDiagnostics&) = delete;
  std::string Text() {
    const std::lock_guard<std::mutex> G(FLock);
    return FTexts;
  }

 private:
  std::mutex FLock;
  std::string FTexts;
};

class MdbSQLWholeStatement : public MdbSqlTest {};

// The cases run one after another on one thread: far longer than a run of threads side by side.
constexpr std::chrono::seconds kCasesBound{900};

TEST_F(MdbSQLWholeStatement, ARefusedStatementChangesNothingWhatItsFunctionsChanged) {
  TDiagnostics Diagnostics;
  TStages Stages;
  std::atomic<bool> CasesDone{false};
  std::vector<std::string> Faults;
  std::size_t Cases = 0;
  // Thread 0 runs the cases; thread 1 keeps ul's row changed in a transaction of its own until they
  // are done, so that fl's UPDATE of it (or INSERT into it) waits out ul's (shortened) lock wait and is
  // refused.
  MdbRunThreads(2, [&](int Me) {
    TClient C(Me == 0 ? "cases" : "holder");
    if (Me == 1) {
      Stages.WaitFor(1);
      C.Exec("START TRANSACTION");
      C.Exec("UPDATE ul SET v = v + 1 WHERE id = 1");
      Stages.Reach(2);
      // As long as the cases run (the runner ends a run that takes longer).
      testwaits::Until([&] { return CasesDone.load(); }, kCasesBound);
      C.Exec("ROLLBACK");
      Stages.Reach(3);
      return;
    }
    // The holder lets go of ul however the cases end.
    const testwaits::TOnExit Done([&] { CasesDone = true; });
    MakeTables(C);
    C.TableData(u"ul")->LockManager()->SetMaxWaitLockTime(5);
    Stages.Reach(1);
    Stages.WaitFor(2);
    const std::string Initial = State(C);
    // ul as the holder keeps it: a refused lock of it counts nothing, takes nothing and gives back
    // nothing of the holder's.
    TMdbAdvancedTableData* Held = C.TableData(u"ul");
    const auto HeldAs = [Held] { return std::to_string(Held->LockCount()) + (Held->HeldByTransaction() ? " held" : " free"); };
    const std::string HeldInitially = HeldAs();
    C.Exec("INSERT INTO ua VALUES (500, 5)");
    const std::string WithEarlierWork = State(C);
    C.Exec("DELETE FROM ua WHERE id = 500");
    for (const TFailure& Failure : kFailures)
      for (const TChange& Change : kChanges) {
        DefineRoutines(C, Change, Failure, false);
        for (const TStatement& S : kStatements)
          for (const bool InTransaction : {false, true}) {
            if (InTransaction && Failure.OutsideOnly) continue;
            ++Cases;
            const std::string Name = std::string(S.Name) + " x " + Change.Name + " x " + Failure.Name +
                                     (InTransaction ? ", inside a transaction" : "");
            if (InTransaction) {
              C.Exec("START TRANSACTION");
              C.Exec("INSERT INTO ua VALUES (500, 5)");
            }
            if (std::string R = Refusal(C, Failing(S.Text, Failure), Failure); !R.empty()) Faults.push_back(Name + ": " + R);
            std::string Now = State(C);
            if (InTransaction) {
              // The transaction's earlier work stands, and its commit takes nothing of the refusal.
              if (Now != WithEarlierWork) Faults.push_back(Name + ": inside the transaction\n" + RowsOf(C));
              C.Exec("COMMIT");
              if (Now = State(C); Now != WithEarlierWork) Faults.push_back(Name + ": committed\n" + RowsOf(C));
              C.Exec("DELETE FROM ua WHERE id = 500");
            } else if (Now != Initial) {
              Faults.push_back(Name + ": left\n" + RowsOf(C));
            }
            if (const std::string H = HeldAs(); H != HeldInitially)
              Faults.push_back(Name + ": the kept table counted " + H + ", not " + HeldInitially);
            if (!Faults.empty() && Faults.back().rfind(Name, 0) == 0) {
              // Back to where the next case begins.
              for (const char* T : {"ua", "uc", "uk"}) C.Exec(std::string("DELETE FROM ") + T);
              FillTables(C);
            }
          }
      }
    CasesDone = true;
    Stages.WaitFor(3);
    DropTables(C);
  }, kCasesBound);
  std::size_t Runs = 0;
  for (const TFailure& Failure : kFailures) Runs += Failure.OutsideOnly ? 1 : 2;
  EXPECT_EQ(Cases, std::size(kStatements) * std::size(kChanges) * Runs);
  std::string All;
  for (const std::string& F : Faults) All += F + "\n";
  EXPECT_EQ(Faults.size(), 0u) << All;
  // No index page was left behind as the tables went.
  EXPECT_EQ(Diagnostics.Text(), "");
}

// What a statement reads of ua and uc at one moment: for each, the count and a sum of its rows as a
// scan of the records finds them, and as its key finds them.
std::string Totals(TClient& C) {
  std::string Q = "SELECT ";
  for (const std::string T : {"ua", "uc"})
    Q += std::string(T == "ua" ? "" : ", ") + "(SELECT COUNT(*) FROM " + T + " WHERE v >= 0), (SELECT SUM(id * 100 + v) FROM " +
         T + " WHERE v >= 0), (SELECT COUNT(*) FROM " + T + " WHERE id >= 0), (SELECT SUM(id * 100 + v) FROM " + T +
         " WHERE id >= 0)";
  return C.Row(Q + " FROM uk");
}

bool IsLockRefusal(const EMdbException& E) { return StringToUTF8(E.Message()).find("annot lock") != std::string::npos; }

// Refused statements of one session, each after its functions changed rows, beside a reader of both
// tables and a saver of the whole database (loaded back into a database of its own and read there):
// every answer either gives is the tables as they began. First the writer runs outside a transaction
// and the reader reads outside one too; then the writer refuses inside transactions of its own that
// it rolls back, and the reader reads inside its own transactions (outside one it would see the
// writer's transaction's records as they stand). A refusal of the statement after a lock wait (the
// reader or the saver keeping a table it needs) is a refusal like the others.
TEST_F(MdbSQLWholeStatement, AReaderAndASaverNeverSeeARefusedStatementsChanges) {
  TDiagnostics Diagnostics;
  TStages Stages;
  // The writer's phase (0: outside transactions, 1: inside, 2: done), and how many times the reader
  // and the saver came to the end of one.
  std::atomic<int> Phase{0}, Arrived{0};
  std::string Initial;
  std::atomic<int> Reads{0}, Saves{0}, Refused{0};
  std::vector<std::string> Seen[3];
  MdbRunThreads(3, [&](int Me) {
    TClient C(Me == 0 ? "writer" : Me == 1 ? "reader" : "saver");
    if (Me == 0) {
      // The others stop when the writer does, however it ends.
      struct TEnd {
        std::atomic<int>& Phase;
        ~TEnd() { Phase = 2; }
      } End{Phase};
      MakeTables(C);
      for (const char16_t* T : {u"ua", u"uc"}) C.TableData(T)->LockManager()->SetMaxWaitLockTime(50);
      Initial = Totals(C);
      Stages.Reach(1);
      for (const bool InTransaction : {false, true}) {
        for (const TChange& Change : kChanges) {
          DefineRoutines(C, Change, kFailures[0], false);
          for (const TStatement& S : kStatements) {
            // The transaction's first change may wait for the reader's transaction: it begins again.
            for (int Attempt = 0; InTransaction && !C.InTransaction(); ++Attempt) {
              C.Exec("START TRANSACTION");
              try {
                C.Exec("INSERT INTO ua VALUES (500, 5)");
              } catch (const EMdbException& E) {
                C.Exec("ROLLBACK");
                if (!IsLockRefusal(E) || Attempt == 100) throw;
              }
            }
            try {
              const std::string SQL = Failing(S.Text, kFailures[0]);
              if (SQL.rfind("SELECT", 0) == 0) C.Select(SQL);
              else C.Exec(SQL);
              Seen[0].push_back(std::string(S.Name) + " x " + Change.Name + ": went through");
            } catch (const EMdbException& E) {
              if (!kFailures[0].Refused(E) && !IsLockRefusal(E))
                Seen[0].push_back(std::string(S.Name) + " x " + Change.Name + ": " + StringToUTF8(E.Message()));
              ++Refused;
            }
            if (InTransaction) C.Exec("ROLLBACK");
          }
        }
        // The reader and the saver come over to the next phase before the writer goes on.
        Phase = InTransaction ? 2 : 1;
        if (!testwaits::Until([&] { return Arrived.load() >= (InTransaction ? 4 : 2); }))
          throw std::runtime_error("the reader and the saver did not come");
      }
      if (const std::string Left = Totals(C); Left != Initial) Seen[0].push_back("left " + Left + "\n" + RowsOf(C));
      DropTables(C);
      return;
    }
    Stages.WaitFor(1);
    // The writer waits for no thread that has gone.
    int RoundsLeft = 2;
    struct TGone {
      std::atomic<int>& Arrived;
      int& Left;
      ~TGone() { Arrived += Left; }
    } Gone{Arrived, RoundsLeft};
    std::unique_ptr<TClient> Copy;
    if (Me == 2) Copy = std::make_unique<TClient>("copy", "COPY");
    for (int Round = 0; Round < 2; ++Round) {
      const bool InTransaction = Round == 1;
      for (int n = 0; n < (Me == 1 ? 2000 : 200) && Phase.load() == Round; ++n) {
        try {
          std::string Got;
          if (Me == 1) {
            if (InTransaction) C.Exec("START TRANSACTION");
            Got = Totals(C);
            if (InTransaction) C.Exec("COMMIT");
            ++Reads;
          } else {
            TMemoryStream Saved;
            C.Database().Handle()->SaveDatabaseToStream(&Saved, acaNone, 0, 0);
            Saved.SetPosition(0);
            Copy->Database().Handle()->LoadDatabaseFromStream(&Saved);
            Got = Totals(*Copy);
            ++Saves;
          }
          if (Got != Initial) Seen[Me].push_back(Got);
        } catch (const EMdbException& E) {
          if (!IsLockRefusal(E)) throw;
          if (C.InTransaction()) C.Exec("ROLLBACK");
        }
      }
      // Here until the writer's phase ends.
      if (!testwaits::Until([&] { return Phase.load() != Round; }))
        throw std::runtime_error("the writer did not come");
      --RoundsLeft;
      ++Arrived;
    }
    if (Copy) DropTables(*Copy);
  });
  EXPECT_GT(Refused.load(), 0);
  EXPECT_GT(Reads.load(), 0);
  EXPECT_GT(Saves.load(), 0);
  const char* const Who[] = {"the writer", "the reader", "the saver"};
  for (int i = 0; i < 3; ++i) {
    std::string All;
    for (const std::string& S : Seen[i]) All += S + "\n";
    EXPECT_EQ(All, "") << Who[i] << " (the tables began as " << Initial << ")";
  }
  EXPECT_EQ(Diagnostics.Text(), "");
}

// A statement that reads a view or a derived table through which ch runs goes through: each row's ch
// changed uc once, however often the statement's plan was made to take the locks of all it reads.
TEST_F(MdbSQLWholeStatement, AViewsFunctionsChangeRowsOnceForAStatement) {
  TDiagnostics Diagnostics;
  MdbRunThreads(1, [&](int) {
    TClient C("once");
    MakeTables(C);
    DefineRoutines(C, kChanges[1], kFailures[0], false);
    std::string Expected;
    for (int i = 1; i <= 10; ++i) Expected += " " + std::to_string(i) + "=1";
    for (const TStatement& S : kStatements) {
      std::string Text = S.Text;
      if (Text.find("vw") == std::string::npos && Text.find("FROM (SELECT") == std::string::npos) continue;
      // The statement's own failure goes: FAIL(x) becomes (x).
      for (std::size_t At; (At = Text.find("FAIL(")) != std::string::npos;) Text.replace(At, 5, "(");
      for (const bool InTransaction : {false, true}) {
        SCOPED_TRACE(std::string(S.Name) + (InTransaction ? ", inside a transaction" : ""));
        if (InTransaction) C.Exec("START TRANSACTION");
        if (Text.rfind("SELECT", 0) == 0) C.Select(Text);
        else C.Exec(Text);
        if (InTransaction) C.Exec("COMMIT");
        std::string Changed;
        for (const std::string& R : C.Select("SELECT id, v FROM uc WHERE id <= 10 ORDER BY id"))
          Changed += " " + R.substr(0, R.find(' ')) + "=" + R.substr(R.find(' ') + 1);
        EXPECT_EQ(Changed, Expected);
        for (const char* T : {"ua", "uc", "uk"}) C.Exec(std::string("DELETE FROM ") + T);
        FillTables(C);
      }
    }
    DropTables(C);
  });
  EXPECT_EQ(Diagnostics.Text(), "");
}

// A routine run outside any statement (the engine session's own call) is whole by itself: refused
// after its first changes, it changes nothing.
TEST_F(MdbSQLWholeStatement, ARoutineRunOutsideAStatementIsWholeByItself) {
  TDiagnostics Diagnostics;
  MdbRunThreads(1, [&](int) {
    TClient C("alone");
    MakeTables(C);
    const std::string Initial = State(C);
    for (const TChange& Change : kChanges) {
      DefineRoutines(C, Change, kFailures[0], false);
      SCOPED_TRACE(Change.Name);
      TMdbVariant Result;
      try {
        C.Database().Handle()->ExecuteStoredFunction(u"pr", &Result, nullptr);
        ADD_FAILURE() << "the procedure went through";
      } catch (const EMdbException& E) {
        EXPECT_EQ(NativeCode(E), 30128) << StringToUTF8(E.Message());
      }
      EXPECT_EQ(State(C), Initial);
    }
    DropTables(C);
  });
  EXPECT_EQ(Diagnostics.Text(), "");
}

}  // namespace
