// A stored routine is the database's: whoever made it, and whether the session that made it is still
// open or has closed, each call runs in the session that calls it, inside that session's statement,
// whole change and transaction, under that session's locks. Every kind of statement that calls one
// (in its values, its conditions, a view or a derived table it reads, an assignment, an IF, a block,
// EXECUTE) is refused after its routines changed rows, or goes through: refused, it keeps nothing;
// through, it changes what it changes when the calling session made the routine; inside the caller's
// transaction, its rollback takes the routines' changes back. After each case no table is locked or
// held by a transaction, and no session but the caller's is in one.
#include <cstdio>
#include <string>
#include <vector>

#include "MdbQueryTestSupport.h"
#include "MdbTestClient.h"
#include "MdbThreadsTestSupport.h"

namespace {

using TClient = TMdbTestClient;

const char* const kTables[] = {
    "CREATE TABLE Xa (id INTEGER PRIMARY KEY, v INTEGER)",
    "CREATE TABLE Xb (id INTEGER PRIMARY KEY, v INTEGER)",
    "CREATE TABLE Xl (x INTEGER)",
    "CREATE TABLE Xd (Id INTEGER PRIMARY KEY, w INTEGER)",
    "CREATE TABLE Xe (Id INTEGER PRIMARY KEY, w INTEGER)",
};
const char16_t* const kTableNames[] = {u"Xa", u"Xb", u"Xl", u"Xd", u"Xe"};

// Xa, Xb and Xd hold the rows 1..8 with 0, Xl and Xe none.
void FillTables(TClient& C) {
  if (C.Number("SELECT COUNT(*) FROM Xa") == 0)
    for (int i = 1; i <= 8; ++i)
      for (const char* T : {"Xa", "Xb"}) C.Exec(std::string("INSERT INTO ") + T + " VALUES (" + std::to_string(i) + ", 0)");
  if (C.Number("SELECT COUNT(*) FROM Xd") != 8) {
    C.Exec("DELETE FROM Xd");
    for (int i = 1; i <= 8; ++i) C.Exec("INSERT INTO Xd VALUES (" + std::to_string(i) + ", 0)");
  }
  for (const char* Reset : {"UPDATE Xa SET v = 0 WHERE v <> 0", "UPDATE Xb SET v = 0 WHERE v <> 0",
                            "UPDATE Xd SET w = 0 WHERE w <> 0", "DELETE FROM Xl", "DELETE FROM Xe"})
    C.Exec(Reset);
}

// What the cases compare: each table's rows and sums.
std::string State(TClient& C) {
  return C.Row("SELECT (SELECT SUM(v) FROM Xa), (SELECT SUM(v) FROM Xb), (SELECT COUNT(*) FROM Xl), "
               "(SELECT COUNT(*) FROM Xd), (SELECT SUM(w) FROM Xd), (SELECT COUNT(*) FROM Xe) FROM Xa WHERE id = 1");
}

// {M}(x, d) adds d to Xa's row x, takes d from Xb's, adds a row to Xl and returns x (read through a
// sub-query of its own). {P}(k) calls it twice and then divides by 4 - k. The view {V} reads {M}'s
// rows. Each session's routines and view are named by its letter: sm, sp, sv for the caller's.
std::string Named(std::string Text, char Maker) {
  for (const char* Name : {"{M}", "{P}", "{V}"})
    for (std::size_t At; (At = Text.find(Name)) != std::string::npos;)
      Text.replace(At, 3, std::string(1, Maker) + static_cast<char>(Name[1] - 'A' + 'a'));
  return Text;
}

void DefineRoutines(TClient& C, char Maker) {
  C.Exec(Named("CREATE FUNCTION {M}(x: INTEGER, d: INTEGER): INTEGER;\nBEGIN UPDATE Xa SET v = v + d WHERE id = x; "
               "UPDATE Xb SET v = v - d WHERE id = x; INSERT INTO Xl VALUES (x); "
               "RESULT := x + (SELECT COUNT(*) FROM Xl WHERE x < 0); END;",
               Maker));
  C.Exec(Named("CREATE PROCEDURE {P}(k: INTEGER);\nVAR w: INTEGER;\nBEGIN w := {M}(1, 1000); w := {M}(2, 1000); "
               "w := 100 / (4 - k); END;",
               Maker));
  // Made while the tables are empty: making a view runs its query.
  C.Exec(Named("CREATE VIEW {V} AS SELECT Id, {M}(Id, 1000) AS R FROM Xd WHERE Id <= 6", Maker));
}

// FAIL(e) divides by zero for e = 4 when the case is refused, and is 0 when it goes through: K stands
// for 4 or for -1000.
struct TStatement {
  const char* Name;
  const char* Text;
};
const TStatement kStatements[] = {
    {"SELECT, WHERE", "SELECT COUNT(*) FROM Xd WHERE Id <= 6 AND {M}(Id, 1000) <> 0 AND FAIL(Id) > -1000"},
    {"SELECT, select list", "SELECT Id, {M}(Id, 1000), FAIL(Id) FROM Xd WHERE Id <= 6"},
    {"SELECT, sub-query", "SELECT (SELECT COUNT(*) FROM Xd WHERE Id <= 6 AND {M}(Id, 1000) > 0 AND FAIL(Id) > -1000) FROM Xa"
                          " WHERE id = 1"},
    {"UPDATE, SET value", "UPDATE Xd SET w = {M}(Id, 1000) + FAIL(Id) WHERE Id <= 6"},
    {"UPDATE, WHERE", "UPDATE Xd SET w = w + 1 WHERE Id <= 6 AND {M}(Id, 1000) <> 0 AND FAIL(Id) > -1000"},
    {"DELETE", "DELETE FROM Xd WHERE Id <= 6 AND {M}(Id, 1000) <> 0 AND FAIL(Id) > -1000"},
    {"INSERT ... SELECT", "INSERT INTO Xe SELECT Id + 100, {M}(Id, 1000) + FAIL(Id) FROM Xd WHERE Id <= 6"},
    {"INSERT VALUES", "INSERT INTO Xe VALUES (300, {M}(1, 1000) + {M}(2, 1000) + FAIL(4))"},
    {"assignment", "@w := {M}(1, 1000) + {M}(2, 1000) + FAIL(4)"},
    {"IF", "IF {M}(1, 1000) + {M}(2, 1000) + FAIL(4) > 0 THEN @w := 1"},
    {"BEGIN ... END", "BEGIN @w := {M}(1, 1000); @w := {M}(2, 1000); @w := FAIL(4); END"},
    {"EXECUTE", "EXECUTE PROCEDURE {P}(K)"},
    {"a view", "SELECT COUNT(*) FROM {V} WHERE FAIL(Id) > -1000"},
    {"a view in a sub-query", "UPDATE Xd SET w = (SELECT SUM(R + FAIL(Id)) FROM {V}) WHERE Id = 8"},
    {"a derived table", "SELECT COUNT(*) FROM (SELECT Id, {M}(Id, 1000) AS R FROM Xd WHERE Id <= 6) d WHERE FAIL(d.Id) > -1000"},
    {"a join with a view", "SELECT COUNT(*) FROM Xd JOIN {V} ON Xd.Id = {V}.Id WHERE FAIL(Xd.Id) > -1000"},
};

std::string Text(const TStatement& S, char Maker, bool Refused) {
  std::string T = Named(S.Text, Maker);
  const std::string K = Refused ? "4" : "-1000";
  for (std::size_t At; (At = T.find("FAIL(")) != std::string::npos;) {
    const std::size_t Close = T.find(')', At);
    T.replace(At, Close + 1 - At, "100 / (" + T.substr(At + 5, Close - At - 5) + " - " + K + ")");
  }
  for (std::size_t At; (At = T.find("(K)")) != std::string::npos;) T.replace(At, 3, "(" + K + ")");
  return T;
}

// Runs SQL; an empty text when it was refused by the division by zero, or went through, as Refused
// asks; what happened otherwise.
std::string Outcome(TClient& C, const std::string& SQL, bool Refused) {
  try {
    if (SQL.rfind("SELECT", 0) == 0) C.Select(SQL);
    else C.Exec(SQL);
  } catch (const EMdbException& E) {
    const std::string M = StringToUTF8(E.Message());
    if (Refused && (E.NativeError == 30128 || M.find("Native error: 30128") != std::string::npos)) return "";
    return "refused: " + M;
  }
  return Refused ? "went through" : "";
}

// What stands in the way of another session: the tables still locked or held by a transaction.
std::string Held(TClient& C) {
  std::string S;
  for (const char16_t* T : kTableNames) {
    TMdbAdvancedTableData* D = C.TableData(T);
    if (D->LockCount() != 0 || D->HeldByTransaction())
      S += " " + StringToUTF8(T) + ":" + std::to_string(D->LockCount()) + (D->HeldByTransaction() ? " held" : "");
  }
  return S;
}

class MdbSQLRoutineCaller : public MdbSqlTest {};

TEST_F(MdbSQLRoutineCaller, EveryCallRunsInTheCallingSessionWhoeverMadeTheRoutine) {
  TStages Stages;
  std::atomic<bool> CasesDone{false};
  std::vector<std::string> Faults;
  // Thread 1 makes o's routines in a session that stays open until the cases are done, and c's in one
  // it closes at once; thread 0 makes s's and runs every case.
  MdbRunThreads(2, [&](int Me) {
    if (Me == 1) {
      Stages.WaitFor(1);
      {
      TClient Open("openmaker");
      {
        TClient Closed("closedmaker");
        DefineRoutines(Closed, 'c');
      }
      DefineRoutines(Open, 'o');
      Stages.Reach(2);
      testwaits::Until([&] { return CasesDone.load(); }, std::chrono::seconds(120));
      // Whatever the cases did, the maker's session is in no transaction and can change every table.
      if (Open.InTransaction()) Faults.push_back("the open maker is in a transaction");
      for (const char* T : {"Xa", "Xb", "Xd"}) Open.Exec(std::string("UPDATE ") + T + " SET " + (T[1] == 'd' ? "w" : "v") + " = 0");
      Open.Exec("INSERT INTO Xl VALUES (0)");
      }
      Stages.Reach(3);
      return;
    }
    const testwaits::TOnExit Done([&] { CasesDone = true; });
    TClient C("caller");
    for (const char* T : kTables) C.Exec(T);
    DefineRoutines(C, 's');
    Stages.Reach(1);
    Stages.WaitFor(2);
    FillTables(C);
    const std::string Initial = State(C);
    C.Exec("INSERT INTO Xe VALUES (500, 5)");
    const std::string WithEarlierWork = State(C);
    for (const TStatement& S : kStatements) {
      std::string Through;  // what the statement changes when the caller made its routines
      for (const char Maker : {'s', 'o', 'c'})
        for (const bool Refused : {true, false})
          for (const bool InTransaction : {false, true}) {
            const std::string Name = std::string(S.Name) + " x " +
                                     (Maker == 's' ? "made by the caller" : Maker == 'o' ? "made by an open session"
                                                                                         : "made by a closed session") +
                                     (Refused ? " x refused" : " x through") + (InTransaction ? ", inside a transaction" : "");
            FillTables(C);
            if (InTransaction) {
              C.Exec("START TRANSACTION");
              C.Exec("INSERT INTO Xe VALUES (500, 5)");
            }
            if (const std::string R = Outcome(C, Text(S, Maker, Refused), Refused); !R.empty())
              Faults.push_back(Name + ": " + R);
            const std::string Now = State(C);
            if (Refused && Now != (InTransaction ? WithEarlierWork : Initial)) Faults.push_back(Name + ": kept " + Now);
            if (!Refused && !InTransaction) {
              if (Maker == 's') Through = Now;
              else if (Now != Through) Faults.push_back(Name + ": changed " + Now + ", not " + Through);
            }
            if (InTransaction) {
              C.Exec("ROLLBACK");
              if (const std::string Back = State(C); Back != Initial) Faults.push_back(Name + ": rolled back to " + Back);
            }
            if (C.InTransaction()) Faults.push_back(Name + ": the caller is left in a transaction");
            if (const std::string H = Held(C); !H.empty()) Faults.push_back(Name + ": left held" + H);
          }
    }
    CasesDone = true;
    Stages.WaitFor(3);
    EXPECT_EQ(State(C), "0 0 1 8 0 0");
    for (const char* V : {"sv", "ov", "cv"}) C.Exec(std::string("DROP VIEW ") + V);
    for (const char* R : {"s", "o", "c"})
      for (const char* Kind : {"FUNCTION %sm", "PROCEDURE %sp"}) {
        char Buf[32];
        std::snprintf(Buf, sizeof Buf, Kind, R);
        C.Exec(std::string("DROP ") + Buf);
      }
    for (const char* T : {"Xa", "Xb", "Xl", "Xd", "Xe"}) C.Exec(std::string("DROP TABLE ") + T);
  });
  std::string All;
  for (const std::string& F : Faults) All += F + "\n";
  EXPECT_EQ(Faults.size(), 0u) << All;
}

}  // namespace

namespace {

// A statement whose functions change nothing reads as a statement without them does: beside another
// session's transaction that read the table (and holds it so until it ends), it reads at once,
// whoever made the functions; a function that changes a row is refused there after the lock wait,
// and the statement keeps nothing of it.
TEST_F(MdbSQLRoutineCaller, ReadsThroughFunctionsThatChangeNothingStayReads) {
  TStages Stages;
  std::vector<std::string> Faults;
  MdbRunThreads(2, [&](int Me) {
    TClient C(Me == 0 ? "reader" : "holder");
    if (Me == 1) {
      Stages.WaitFor(1);
      C.Exec("CREATE FUNCTION idb(x: INTEGER): INTEGER;\nBEGIN RESULT := x + (SELECT COUNT(*) FROM Yu WHERE k < 0); END;");
      C.Exec("START TRANSACTION");
      C.Number("SELECT COUNT(*) FROM Yt");
      Stages.Reach(2);
      Stages.WaitFor(3);
      C.Exec("ROLLBACK");
      Stages.Reach(4);
      return;
    }
    for (const char* S : {"CREATE TABLE Yt (a INTEGER PRIMARY KEY)", "CREATE TABLE Yu (k INTEGER PRIMARY KEY)",
                          "INSERT INTO Yt VALUES (1)", "INSERT INTO Yt VALUES (2)", "INSERT INTO Yu VALUES (1)",
                          "CREATE FUNCTION ida(x: INTEGER): INTEGER;\nBEGIN RESULT := x; END;",
                          "CREATE FUNCTION wr(x: INTEGER): INTEGER;\nBEGIN UPDATE Yu SET k = k + 0 WHERE k = x; "
                          "UPDATE Yt SET a = a WHERE a = x; RESULT := x; END;"})
      C.Exec(S);
    C.TableData(u"Yt")->LockManager()->SetMaxWaitLockTime(50);
    Stages.Reach(1);
    Stages.WaitFor(2);
    for (const char* Q : {"SELECT a FROM Yt ORDER BY a", "SELECT ida(a) FROM Yt ORDER BY 1", "SELECT idb(a) FROM Yt ORDER BY 1",
                          "SELECT a FROM Yt WHERE ida(a) > 0 AND idb(a) > 0 ORDER BY a",
                          "SELECT (SELECT MAX(ida(a)) FROM Yt) FROM Yu", "SELECT a FROM (SELECT idb(a) AS a FROM Yt) d ORDER BY a"}) {
      try {
        const std::vector<std::string> Rows = C.Select(Q);
        std::string All;
        for (const std::string& R : Rows) All += " " + R;
        if (All != " 1 2" && All != " 2") Faults.push_back(std::string(Q) + ": read" + All);
      } catch (const EMdbException& E) {
        Faults.push_back(std::string(Q) + ": refused: " + StringToUTF8(E.Message()));
      }
    }
    // A function that changes a row of the held table is refused after the lock wait; its change of
    // the other table goes back with it.
    try {
      C.Select("SELECT wr(a) FROM Yt");
      Faults.push_back("a changing function went through beside the transaction");
    } catch (const EMdbException&) {
    }
    if (C.Row("SELECT COUNT(*), SUM(k) FROM Yu") != "1 1") Faults.push_back("Yu changed");
    Stages.Reach(3);
    Stages.WaitFor(4);
    for (const char* S : {"DROP FUNCTION ida", "DROP FUNCTION idb", "DROP FUNCTION wr", "DROP TABLE Yt", "DROP TABLE Yu"})
      C.Exec(S);
  });
  std::string All;
  for (const std::string& F : Faults) All += F + "\n";
  EXPECT_EQ(Faults.size(), 0u) << All;
}

}  // namespace
