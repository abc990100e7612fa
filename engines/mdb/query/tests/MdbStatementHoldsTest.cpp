// What a statement holds before its run, and how it gives it back: the tables a change reaches through
// foreign keys (opened for it, one owner closing each once), refused holds that leave nothing behind,
// the tables the functions it calls may write, held in the one order with the rest, so that two
// statements whose functions write each other's tables take turns; a routine changed under it; and
// the one wait no order avoids, which closes a circle of transactions and is refused at once.
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MdbQueryTestSupport.h"
#include "MdbTestClient.h"
#include "MdbThreadsTestSupport.h"
#include "engines/mdb/storage/MdbTableLockManager.h"
#include "platform/sys/testing/TestWaits.h"

namespace {

class MdbStatementHolds : public MdbSqlTest {
 protected:
  std::string Rows(const char* Table) {
    std::string R;
    for (const std::string& Row : Select(std::string("SELECT * FROM ") + Table + " ORDER BY id"))
      R += (R.empty() ? "" : "|") + Row;
    return R;
  }
};

// The cursors a table has open (the cursor list's size) and the locks its lock manager keeps.
struct TTableState {
  std::size_t Cursors;
  std::size_t Sessions;
  std::uint32_t Locks;
  bool operator==(const TTableState&) const = default;
};
TTableState StateOf(TMdbAdvancedTableData* D) {
  return {D->CursorList().size(), D->LockManager()->SessionLockCount(), D->LockCount()};
}
std::string Text(const TTableState& S) {
  return std::to_string(S.Cursors) + " cursors, " + std::to_string(S.Sessions) + " sessions, " +
         std::to_string(S.Locks) + " locks";
}

// Another thread holds one table of a foreign-key pair (its thread hold, shared, as a reading
// statement's run does) while a statement whose change reaches the other table runs: the statement's
// plan reads, its table locks are granted and its holds refused after the lock wait. The statement is refused, nothing else happens: both
// tables keep their rows, the cursors the change's reach opened are closed (once: the run's lock
// scopes, which took the reach's table locks through them, give those back first), no lock stays, and
// the same statement goes through once the other thread lets go.
TEST_F(MdbStatementHolds, ARefusedHoldOverAForeignKeyReachLeavesNothing) {
  struct TCase {
    const char* Statement;
    bool HoldChild;  // the other thread holds the child (else the parent)
    bool InTransaction;
    const char* Parents;   // after the statement goes through
    const char* Children;
  };
  const TCase Cases[] = {
      {"UPDATE p SET id = id + 10 WHERE id <= 2", true, false, "3|11|12", "10 11|11 12|12 3"},
      {"UPDATE p SET id = id + 10 WHERE id <= 2", false, false, "3|11|12", "10 11|11 12|12 3"},
      {"UPDATE p SET id = id + 10 WHERE id <= 2", true, true, "3|11|12", "10 11|11 12|12 3"},
      {"DELETE FROM p WHERE id <= 2", true, false, "3", "12 3"},
      {"DELETE FROM p WHERE id <= 2", false, true, "3", "12 3"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Statement) + (Case.HoldChild ? ", child held" : ", parent held") +
                 (Case.InTransaction ? ", in a transaction" : ""));
    Exec("CREATE TABLE p (id INTEGER PRIMARY KEY)");
    Exec("CREATE TABLE c (id INTEGER PRIMARY KEY, pid INTEGER)");
    Exec("ALTER TABLE c ADD CONSTRAINT c_p FOREIGN KEY (pid) REFERENCES p ON UPDATE CASCADE ON DELETE CASCADE");
    for (const char* S : {"INSERT INTO p VALUES (1)", "INSERT INTO p VALUES (2)", "INSERT INTO p VALUES (3)",
                          "INSERT INTO c VALUES (10, 1)", "INSERT INTO c VALUES (11, 2)", "INSERT INTO c VALUES (12, 3)"})
      Exec(S);
    TMdbAdvancedTableData* P = MdbSharedTableData(u"p");
    TMdbAdvancedTableData* C = MdbSharedTableData(u"c");
    ASSERT_NE(P, nullptr);
    ASSERT_NE(C, nullptr);
    // The cursors of the shared data that outlive a statement (the two lookups above keep none open).
    const TTableState P0 = StateOf(P), C0 = StateOf(C);
    MdbShortenLockWait(u"p", 150);
    MdbShortenLockWait(u"c", 150);
    TMdbAdvancedTableData* Held = Case.HoldChild ? C : P;
    std::atomic<bool> Holding{false}, Done{false};
    std::thread Holder([&] {
      Held->TakeThreadHold(11892, false, 999);
      Holding = true;
      testwaits::UntilOrEnd([&] { return Done.load(); }, "the refused statement");
      Held->GiveThreadHold();
    });
    testwaits::UntilOrEnd([&] { return Holding.load(); }, "the other thread's hold");
    if (Case.InTransaction) Exec("START TRANSACTION");
    const int Code = ExecError(Case.Statement);
    if (Case.InTransaction) Exec("ROLLBACK");
    Done = true;
    Holder.join();
    EXPECT_EQ(Code, 11892);
    EXPECT_EQ(Rows("p"), "1|2|3");
    EXPECT_EQ(Rows("c"), "10 1|11 2|12 3");
    EXPECT_EQ(Text(StateOf(P)), Text(P0));
    EXPECT_EQ(Text(StateOf(C)), Text(C0));
    EXPECT_EQ(ExecError(Case.Statement), -1);
    EXPECT_EQ(Rows("p"), Case.Parents);
    EXPECT_EQ(Rows("c"), Case.Children);
    Exec("DROP TABLE p CASCADE");
    Exec("DROP TABLE c");
  }
}

// Each statement kind reads its own table T and calls the other side's function F once per row of T
// (three rows): F writes a row of the other side's table. {T}, {F}, {L} (a log table of T's side),
// {P} (a procedure of T's side) and {V} (a view of T's side) are put in for the side.
struct TCallingKind {
  const char* Name;
  const char* Text;
};
const TCallingKind kCallingKinds[] = {
    {"SELECT list", "SELECT {F}(a) FROM {T}"},
    {"WHERE", "SELECT a FROM {T} WHERE {F}(a) > 0"},
    {"UPDATE SET", "UPDATE {T} SET w = {F}(a)"},
    {"INSERT ... SELECT", "INSERT INTO {L} SELECT {F}(a) FROM {T}"},
    {"INSERT VALUES", "INSERT INTO {L} VALUES ((SELECT SUM({F}(a)) FROM {T}))"},
    {"IF", "IF (SELECT SUM({F}(a)) FROM {T}) > 0 THEN @x := 1"},
    {"block", "BEGIN @x := (SELECT SUM({F}(a)) FROM {T}); @y := 2; END"},
    {"EXECUTE", "EXECUTE PROCEDURE {P}"},
    {"view", "SELECT * FROM {V}"},
};

// Text with each mark of Names put in for its name.
std::string PutNames(std::string Text, std::initializer_list<std::pair<const char*, const char*>> Names) {
  for (const auto& [Mark, Name] : Names)
    for (std::size_t At = Text.find(Mark); At != std::string::npos; At = Text.find(Mark)) Text.replace(At, std::strlen(Mark), Name);
  return Text;
}

// Side 0 reads At and calls wb (which writes Bt); side 1 reads Bt and calls wa (which writes At).
std::string ForSide(const std::string& Text, int Side) {
  return Side == 0 ? PutNames(Text, {{"{T}", "At"}, {"{F}", "wb"}, {"{L}", "Al"}, {"{P}", "ea"}, {"{V}", "Va"}})
                   : PutNames(Text, {{"{T}", "Bt"}, {"{F}", "wa"}, {"{L}", "Bl"}, {"{P}", "eb"}, {"{V}", "Vb"}});
}

// Two statements, each reading its own table and calling a function that writes the other's, run
// side by side: the first stops at its first row of its table until the second has read its own
// first row or waits for a table. Taken as the write reaches it, each function's table would then be
// held by the other statement, which waits for the first one's: both would wait until one is refused
// after the whole lock wait. Held with the statement's own tables in the one order, the second waits
// for the first and both go through, each function writing its three rows, for every pair of kinds
// and either side first.
TEST_F(MdbStatementHolds, StatementsWhoseFunctionsWriteEachOthersTablesTakeTurns) {
  for (const char* S :
       {"CREATE TABLE At (a INTEGER PRIMARY KEY, v INTEGER, w INTEGER)", "CREATE TABLE Bt (a INTEGER PRIMARY KEY, v INTEGER, w INTEGER)",
        "CREATE TABLE Al (x INTEGER)", "CREATE TABLE Bl (x INTEGER)",
        "CREATE FUNCTION wa(x: INTEGER): INTEGER;\nBEGIN UPDATE At SET v = v + 1 WHERE a = x; RESULT := x; END;",
        "CREATE FUNCTION wb(x: INTEGER): INTEGER;\nBEGIN UPDATE Bt SET v = v + 1 WHERE a = x; RESULT := x; END;",
        "CREATE PROCEDURE ea;\nBEGIN UPDATE At SET w = wb(a); END;", "CREATE PROCEDURE eb;\nBEGIN UPDATE Bt SET w = wa(a); END;",
        "CREATE VIEW Va AS SELECT wb(a) AS x FROM At", "CREATE VIEW Vb AS SELECT wa(a) AS x FROM Bt"})
    Exec(S);
  for (int i = 1; i <= 3; ++i)
    for (const char* T : {"At", "Bt"}) Exec(std::string("INSERT INTO ") + T + " VALUES (" + std::to_string(i) + ", 0, 0)");
  TMdbAdvancedTableData* Data[2] = {MdbSharedTableData(u"At"), MdbSharedTableData(u"Bt")};
  ASSERT_NE(Data[0], nullptr);
  ASSERT_NE(Data[1], nullptr);
  for (const char16_t* T : {u"At", u"Bt", u"Al", u"Bl"}) MdbShortenLockWait(T, 1500);
  // Per pair: the thread of each side, whether it read its first row, and the side that goes first.
  std::atomic<std::thread::id> Reader[2];
  std::atomic<bool> AtFirstRow[2];
  std::atomic<int> First{0};
  std::atomic<bool> Met{true};
  const auto Waits = [&] { return Data[0]->LockManager()->WaitingCount() + Data[1]->LockManager()->WaitingCount() > 0; };
  for (int Side = 0; Side < 2; ++Side)
    Data[Side]->SetRowReadHook([&, Side](std::int32_t) {
      if (std::this_thread::get_id() != Reader[Side].load() || AtFirstRow[Side].exchange(true)) return;
      if (Side != First.load()) return;
      if (!testwaits::Until([&] { return AtFirstRow[1 - Side].load() || Waits(); }, std::chrono::seconds(10))) Met = false;
    });
  std::vector<std::string> Faults;
  long long Written[2] = {0, 0};
  // Every kind beside every kind; which side goes first alternates, so that of two kinds each goes
  // first once (At's with one, Bt's with the other). A run that goes wrong stops after a dozen
  // faults: each pair then waits out its lock wait.
  constexpr std::size_t kKinds = std::size(kCallingKinds), kEnough = 12;
  for (std::size_t i = 0; i < kKinds && Faults.size() < kEnough; ++i)
    for (std::size_t j = 0; j < kKinds && Faults.size() < kEnough; ++j) {
      const TCallingKind& KindA = kCallingKinds[i];
      const TCallingKind& KindB = kCallingKinds[j];
      const int Starts = static_cast<int>((i + j) % 2);
      const std::string Pair = std::string(KindA.Name) + " over At beside " + KindB.Name + " over Bt, " +
                               (Starts == 0 ? "At's first" : "Bt's first") + ": ";
      const std::string Texts[2] = {ForSide(KindA.Text, 0), ForSide(KindB.Text, 1)};
      for (int Side = 0; Side < 2; ++Side) {
        Reader[Side] = std::thread::id();
        AtFirstRow[Side] = false;
      }
      First = Starts;
      Met = true;
      std::string Outcome[2];
      MdbRunThreads(2, [&](int Me) {
        const int Side = Me == 0 ? Starts : 1 - Starts;
        TMdbTestClient C(Side == 0 ? "a-side" : "b-side");
        if (Me == 1) testwaits::UntilOrEnd([&] { return AtFirstRow[Starts].load(); }, "the first statement's first row");
        Reader[Side] = std::this_thread::get_id();
        Outcome[Side] = C.Outcome(Texts[Side]);
        Reader[Side] = std::thread::id();
      });
      for (int Side = 0; Side < 2; ++Side) {
        if (Outcome[Side] != "through") Faults.push_back(Pair + Texts[Side] + " " + Outcome[Side]);
        // Each function's three writes, once.
        const std::string Table = Side == 0 ? "Bt" : "At";
        const long long Sum = std::stoll(Select("SELECT SUM(v) FROM " + Table).at(0));
        if (Sum != Written[Side] + 3) Faults.push_back(Pair + Table + " written " + std::to_string(Sum - Written[Side]) + " times");
        Written[Side] = Sum;
      }
      if (!Met) Faults.push_back(Pair + "the second statement neither read nor waited");
      for (TMdbAdvancedTableData* D : Data)
        if (D->LockCount() != 0 || D->HeldByTransaction()) Faults.push_back(Pair + "a table stays locked");
    }
  for (TMdbAdvancedTableData* D : Data) D->SetRowReadHook(nullptr);
  std::string All;
  for (const std::string& F : Faults) All += F + "\n";
  EXPECT_EQ(All, "");
}

// A view whose function writes a table, read inside a client's transaction: the plan looks at the
// tables it reads (read locks outside the transaction) while the view's rows are made, and the
// function's write makes the session the writer of its table. Every look is given back however the
// session stands at that moment: once the transaction ends, another session changes each table at
// once (a read lock left behind kept its writers out for as long as the session lived).
TEST_F(MdbStatementHolds, ALookIsGivenBackWhenTheViewsFunctionWroteItsTable) {
  for (const char* S : {"CREATE TABLE Ka (id INTEGER PRIMARY KEY, v INTEGER)", "CREATE TABLE Kd (id INTEGER PRIMARY KEY, w INTEGER)",
                        "INSERT INTO Ka VALUES (1, 0)", "INSERT INTO Kd VALUES (1, 0)", "INSERT INTO Kd VALUES (2, 0)",
                        "CREATE FUNCTION wa(x: INTEGER): INTEGER;\nBEGIN UPDATE Ka SET v = v + 1 WHERE id = 1; RESULT := x; END;",
                        "CREATE FUNCTION wd(x: INTEGER): INTEGER;\nBEGIN UPDATE Kd SET w = w + 1 WHERE id = x; RESULT := x; END;",
                        "CREATE VIEW Vother AS SELECT id, wa(id) AS r FROM Kd", "CREATE VIEW Vown AS SELECT id, wd(id) AS r FROM Kd"})
    Exec(S);
  for (const char16_t* T : {u"Ka", u"Kd"}) MdbShortenLockWait(T, 300);
  struct TCase {
    const char* View;
    const char* End;
  };
  const TCase Cases[] = {{"Vother", "ROLLBACK"}, {"Vother", "COMMIT"}, {"Vown", "ROLLBACK"}, {"Vown", "COMMIT"}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::string(Case.View) + ", " + Case.End);
    std::string Reader, Writer;
    TStages Stages;
    MdbRunThreads(2, [&](int Me) {
      TMdbTestClient C(Me == 0 ? "viewer" : "writer");
      if (Me == 0) {
        C.Exec("START TRANSACTION");
        Reader = C.Outcome(std::string("SELECT COUNT(*) FROM ") + Case.View);
        C.Exec(Case.End);
        Stages.Reach(1);
        Stages.WaitFor(2);
        return;
      }
      Stages.WaitFor(1);
      Writer = C.Outcome("UPDATE Ka SET v = 0") + ", " + C.Outcome("UPDATE Kd SET w = 0");
      Stages.Reach(2);
    });
    EXPECT_EQ(Reader, "through");
    EXPECT_EQ(Writer, "through, through");
  }
}

// A statement calls g (or m, which calls g) on each row of Go; g reads Gt. Another session alters
// g, drops it, or drops it and makes it anew, at a step of the caller's run: before it (the statement
// prepared while g stood as it was), at its first row of Go, inside its first call (g's first row of
// Gt) or at its last row of Go. Each call finds g as it was before the change or after it, whole: a
// row's value is the old g's or the new one's, the old ones first; a call after the drop is refused.
// Nothing is written, so while the caller stands at that step (at its first row when the change came
// before it) a third session reads Go and Gt beside it; a statement never holds a table for writing
// because a routine was being changed.
TEST_F(MdbStatementHolds, ARoutineChangedAtEachStepOfItsCallersRun) {
  const std::string Old = "CREATE FUNCTION g(x: INTEGER): INTEGER;\nBEGIN RESULT := x + (SELECT SUM(b) FROM Gt); END;";
  const std::string New = "CREATE FUNCTION g(x: INTEGER): INTEGER;\nBEGIN RESULT := x + 100 + (SELECT SUM(b) FROM Gt); END;";
  for (const std::string& S : {std::string("CREATE TABLE Go (a INTEGER PRIMARY KEY)"), std::string("CREATE TABLE Gt (b INTEGER)"),
                               std::string("INSERT INTO Go VALUES (1)"), std::string("INSERT INTO Go VALUES (2)"),
                               std::string("INSERT INTO Go VALUES (3)"), std::string("INSERT INTO Gt VALUES (1)"),
                               std::string("INSERT INTO Gt VALUES (2)"), Old,
                               std::string("CREATE FUNCTION m(x: INTEGER): INTEGER;\nBEGIN RESULT := g(x) * 10; END;")})
    Exec(S);
  TMdbAdvancedTableData* Go = MdbSharedTableData(u"Go");
  TMdbAdvancedTableData* Gt = MdbSharedTableData(u"Gt");
  ASSERT_NE(Go, nullptr);
  ASSERT_NE(Gt, nullptr);
  MdbShortenLockWait(u"Go", 1000);
  MdbShortenLockWait(u"Gt", 1000);
  struct TCaller {
    const char* Text;
    int Factor;  // the caller's value is g's times this
    bool InTransaction;
  };
  const TCaller Callers[] = {
      {"SELECT a, g(a) FROM Go", 1, false}, {"SELECT a, m(a) FROM Go", 10, false}, {"SELECT a, m(a) FROM Go", 10, true}};
  struct TChange {
    const char* Name;
    std::vector<std::string> Statements;
    bool Drops;  // g is gone after it
  };
  const TChange Changes[] = {
      {"altered", {"ALTER FUNCTION g MODIFY '" + New + "'"}, false},
      {"dropped", {"DROP FUNCTION g"}, true},
      {"made anew", {"DROP FUNCTION g", New}, false},
  };
  // Where the caller stands when the change comes: its Row-th read of Table (nil: before its run; it
  // then stands at its first row of Go while the third session reads).
  struct TStep {
    const char* Name;
    TMdbAdvancedTableData* Table;
    int Row;
  };
  const TStep Steps[] = {{"before the run", nullptr, 1}, {"at the first row", Go, 1}, {"inside the first call", Gt, 1},
                         {"at the last row", Go, 3}};
  // Where the three sessions stand: 1 the caller prepared its statement, 2 a change before the run
  // made, 3 the caller at its step, 4 the change made, 5 the reads beside it done.
  std::atomic<int> Stage{0};
  std::atomic<bool> Done{false};
  std::atomic<std::thread::id> Caller;
  std::atomic<int> Reads[2];
  const TStep* Now = nullptr;
  for (int t = 0; t < 2; ++t)
    (t == 0 ? Go : Gt)->SetRowReadHook([&, t](std::int32_t) {
      if (std::this_thread::get_id() != Caller.load()) return;
      const int Row = ++Reads[t];
      TMdbAdvancedTableData* Table = t == 0 ? Go : Gt;
      if (Now->Table != nullptr ? Now->Table != Table || Now->Row != Row : Table != Go || Row != 1) return;
      Stage = 3;
      testwaits::UntilOrEnd([&] { return Stage.load() >= 5; }, "the change and the reads beside the caller");
    });
  const auto Value = [](int a, int Factor, bool New) { return std::to_string(a) + " " + std::to_string(Factor * (a + 3 + (New ? 100 : 0))); };
  std::vector<std::string> Faults;
  for (const TCaller& Call : Callers)
    for (const TChange& Change : Changes)
      for (const TStep& Step : Steps) {
        const std::string Case = std::string(Call.Text) + (Call.InTransaction ? " in a transaction" : "") + ", g " +
                                 Change.Name + " " + Step.Name + ": ";
        Now = &Step;
        Reads[0] = Reads[1] = 0;
        Stage = 0;
        Done = false;
        std::string Outcome, Beside;
        std::vector<std::string> Rows;
        MdbRunThreads(3, [&](int Me) {
          TMdbTestClient C(Me == 0 ? "caller" : Me == 1 ? "changer" : "reader");
          // A caller refused before its step (its statement no longer parses once g is gone) lets
          // the others go on.
          const auto Await = [&](int S) {
            testwaits::UntilOrEnd([&] { return Stage.load() >= S || Done.load(); }, "the other sessions");
          };
          if (Me == 0) {
            const std::unique_ptr<TMdbQuery> Q = C.Prepared(Call.Text);
            Stage = 1;
            if (Step.Table == nullptr) Await(2);
            Caller = std::this_thread::get_id();
            if (Call.InTransaction) C.Exec("START TRANSACTION");
            try {
              Q->Open();
              for (Q->First(); !Q->Eof(); Q->Next())
                Rows.push_back(MdbFieldText(Q->Fields()[0]) + " " + MdbFieldText(Q->Fields()[1]));
              Outcome = "through";
            } catch (const EMdbException& E) {
              Outcome = "refused " + std::to_string(E.NativeError);
            }
            Caller = std::thread::id();
            if (Call.InTransaction) C.Exec("ROLLBACK");
            Done = true;
          } else if (Me == 1) {
            Await(1);
            if (Step.Table == nullptr) {
              for (const std::string& S : Change.Statements) C.Exec(S);
              Stage = 2;
              Await(3);
            } else {
              Await(3);
              for (const std::string& S : Change.Statements) C.Exec(S);
            }
            Stage = 4;
          } else {
            Await(4);
            for (const char* S : {"SELECT COUNT(*) FROM Go", "SELECT SUM(b) FROM Gt"}) {
              try {
                C.Select(S);
              } catch (const EMdbException& E) {
                Beside += std::string(" ") + S + " refused: " + StringToUTF8(E.Message());
              }
            }
            Stage = 5;
          }
        });
        if (!Beside.empty()) Faults.push_back(Case + "beside it" + Beside);
        if (Change.Drops) {
          // Found gone as it is called (12472), or as the statement is made again for the changed
          // routines and no longer parses (12527).
          if (Outcome != "refused 12472" && Outcome != "refused 12527")
            Faults.push_back(Case + Outcome + ", not refused for the dropped g");
        } else if (Outcome != "through" || Rows.size() != 3) {
          Faults.push_back(Case + Outcome + " with " + std::to_string(Rows.size()) + " rows");
        } else {
          // Each row the old g's or the new one's, the old ones first; all new when the change came
          // before the run, the first call's old when the change came inside it.
          bool Newer = Step.Table == nullptr;
          for (int a = 1; a <= 3; ++a) {
            const std::string& Got = Rows[static_cast<std::size_t>(a - 1)];
            const bool IsNew = Got == Value(a, Call.Factor, true);
            const bool Expected = Got == Value(a, Call.Factor, Newer) || (!Newer && IsNew);
            const bool FirstCallOld = Step.Table == Gt && a == 1 && IsNew;
            if (!Expected || FirstCallOld) Faults.push_back(Case + "row " + Got);
            Newer = Newer || IsNew;
          }
        }
        // Made again as it was for the next case.
        if (!Change.Drops) Exec("DROP FUNCTION g");
        Exec(Old);
      }
  Go->SetRowReadHook(nullptr);
  Gt->SetRowReadHook(nullptr);
  std::string All;
  for (const std::string& F : Faults) All += F + "\n";
  EXPECT_EQ(All, "");
}

// The second statement of a transaction, over the other transaction's table {T}: a change, a read, or a
// function ({F}, which changes a row of {T}) called over the transaction's own table {O}.
struct TSecond {
  const char* Name;
  const char* Text;
  const char* Changed;  // what it leaves in {T}: the sum of v and the count of rows, once through
};
const TSecond kSeconds[] = {
    {"UPDATE", "UPDATE {T} SET v = v + 10 WHERE a = 2", "10 3"},
    {"DELETE", "DELETE FROM {T} WHERE a = 3", "0 2"},
    {"INSERT", "INSERT INTO {T} VALUES (9, 100)", "100 4"},
    {"SELECT", "SELECT COUNT(*) FROM {T}", "0 3"},
    {"function", "SELECT {F}(a) FROM {O} WHERE a = 2", "1 3"},
};

// Side 0 keeps Ct and goes on to Dt; side 1 keeps Dt and goes on to Ct.
std::string ForKeepingSide(const std::string& Text, int Side) {
  return Side == 0 ? PutNames(Text, {{"{T}", "Dt"}, {"{O}", "Ct"}, {"{F}", "fd"}})
                   : PutNames(Text, {{"{T}", "Ct"}, {"{O}", "Dt"}, {"{F}", "fc"}});
}

// Two transactions that each keep a table the other's next statement needs: no order of a
// statement's own tables avoids that circle. Each transaction first changes a row of its own table
// (which it then keeps); the one that goes on first waits for the other's table, and the other's next
// statement, which would wait for the first one's, is refused at once: the first is still waiting
// when it comes back (the lock wait is far longer than the case). The refused statement changed
// nothing, so its transaction commits its first change alone; then the waiting statement goes
// through and commits. Every pair of second statements, either side first.
TEST_F(MdbStatementHolds, TheWaitThatClosesACircleIsRefusedAtOnce) {
  for (const char* S : {"CREATE TABLE Ct (a INTEGER PRIMARY KEY, v INTEGER)", "CREATE TABLE Dt (a INTEGER PRIMARY KEY, v INTEGER)",
                        "CREATE FUNCTION fc(x: INTEGER): INTEGER;\nBEGIN UPDATE Ct SET v = v + 1 WHERE a = x; RESULT := x; END;",
                        "CREATE FUNCTION fd(x: INTEGER): INTEGER;\nBEGIN UPDATE Dt SET v = v + 1 WHERE a = x; RESULT := x; END;"})
    Exec(S);
  TMdbAdvancedTableData* Data[2] = {MdbSharedTableData(u"Ct"), MdbSharedTableData(u"Dt")};
  ASSERT_NE(Data[0], nullptr);
  ASSERT_NE(Data[1], nullptr);
  // Far longer than a case: a wait that ran out would have the first statement refused first.
  MdbShortenLockWait(u"Ct", 20000);
  MdbShortenLockWait(u"Dt", 20000);
  std::vector<std::string> Faults;
  constexpr std::size_t kKinds = std::size(kSeconds);
  for (std::size_t i = 0; i < kKinds && Faults.size() < 6; ++i)
    for (std::size_t j = 0; j < kKinds && Faults.size() < 6; ++j)
      for (int First = 0; First < 2 && Faults.size() < 6; ++First) {
        const TSecond* Second[2] = {&kSeconds[i], &kSeconds[j]};
        const std::string Case = std::string(Second[0]->Name) + " of Ct's transaction beside " + Second[1]->Name +
                                 " of Dt's, " + (First == 0 ? "Ct's" : "Dt's") + " first: ";
        for (const char* T : {"Ct", "Dt"}) {
          Exec(std::string("DELETE FROM ") + T);
          for (int a = 1; a <= 3; ++a) Exec(std::string("INSERT INTO ") + T + " VALUES (" + std::to_string(a) + ", 0)");
        }
        std::atomic<int> Kept{0};
        std::atomic<bool> Waiting{false}, Closed{false}, FirstDone{false};
        std::string Got[2];
        bool FirstStillWaited = false;
        MdbRunThreads(2, [&](int Side) {
          TMdbTestClient C(Side == 0 ? "ct" : "dt");
          C.Exec("START TRANSACTION");
          C.Exec(std::string("UPDATE ") + (Side == 0 ? "Ct" : "Dt") + " SET v = v + 1 WHERE a = 1");
          ++Kept;
          testwaits::UntilOrEnd([&] { return Kept.load() == 2; }, "the other transaction's first change");
          const std::string Text = ForKeepingSide(Second[Side]->Text, Side);
          if (Side == First) {
            Waiting = true;
            Got[Side] = C.Outcome(Text);
            FirstDone = true;
            if (Got[Side] == "through") C.Exec("COMMIT");
            else C.Exec("ROLLBACK");
            return;
          }
          // In the first one's queue, for this side's table.
          testwaits::UntilOrEnd([&] { return Waiting.load() && Data[Side]->LockManager()->WaitingCount() > 0; },
                                "the first transaction's wait");
          Got[Side] = C.Outcome(Text);
          FirstStillWaited = !FirstDone.load();
          Closed = true;
          // The refused statement changed nothing: what its transaction made before it is kept.
          C.Exec("COMMIT");
        });
        const int Other = 1 - First;
        if (Got[Other].rfind("refused: ", 0) != 0 || Got[Other].find("lock") == std::string::npos)
          Faults.push_back(Case + "the closing statement " + Got[Other]);
        else if (!FirstStillWaited)
          Faults.push_back(Case + "the closing statement was refused only after the first one's wait");
        if (Got[First] != "through") Faults.push_back(Case + "the waiting statement " + Got[First]);
        // Both transactions committed: the first its two changes, the other only its first one (the
        // refused statement left the first one's table as it was).
        const std::string FirstTable = First == 0 ? "Ct" : "Dt", OtherTable = First == 0 ? "Dt" : "Ct";
        const std::string Own = Select("SELECT SUM(v), COUNT(*) FROM " + FirstTable).at(0);
        const std::string Reached = Select("SELECT SUM(v), COUNT(*) FROM " + OtherTable).at(0);
        if (Own != "1 3") Faults.push_back(Case + FirstTable + " holds " + Own);
        const std::string Changed = Second[First]->Changed;
        const std::string BothChanged = std::to_string(std::stoi(Changed) + 1) + Changed.substr(Changed.find(' '));
        if (Reached != BothChanged) Faults.push_back(Case + OtherTable + " holds " + Reached);
        for (TMdbAdvancedTableData* D : Data)
          if (D->LockCount() != 0 || D->HeldByTransaction()) Faults.push_back(Case + "a table stays locked");
      }
  std::string All;
  for (const std::string& F : Faults) All += F + "\n";
  EXPECT_EQ(All, "");
}

}  // namespace
