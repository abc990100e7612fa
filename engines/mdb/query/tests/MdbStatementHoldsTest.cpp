// What a statement holds before its run, and how it gives it back: the tables a change reaches through
// foreign keys (opened for it, one owner closing each once), refused holds that leave nothing behind.
#include <atomic>
#include <string>
#include <thread>

#include "MdbQueryTestSupport.h"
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

}  // namespace
