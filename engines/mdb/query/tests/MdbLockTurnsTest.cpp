// Turns between sessions across tables: a session that ends a transaction while another waits for its
// tables lets that one go first before it takes any table again. The cases stand each thread where it
// must be by handshakes (a session seen waiting in a table's queue), not by times.
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "MdbQueryTestSupport.h"
#include "MdbTestClient.h"
#include "MdbThreadsTestSupport.h"
#include "engines/mdb/runtime/MdbCriticalSection.h"
#include "engines/mdb/storage/MdbTableLockManager.h"

namespace {

using TClient = TMdbTestClient;

class MdbLockTurns : public MdbSqlTest {
 protected:
  void Exec(const std::string& SQL) {
    std::unique_ptr<TMdbQuery> Q(NewQuery(SQL));
    Q->ExecSQL();
  }
};

std::string Outcome(const std::function<std::string()>& Run) {
  try {
    return Run();
  } catch (const EMdbException& E) {
    return "refused: " + StringToUTF8(E.Message());
  }
}

}  // namespace

// A reader's statement over two tables waits for the first (in the order tables are locked) while a
// writer's transaction holds both. The writer commits and at once runs its next transaction over the
// same tables, the second first. The reader, queued before the commit, is served first: its statement
// reads both tables as the commit left them, and the writer's next transaction waits for it (for its
// transaction's end, when it reads in one). The writer used to take the second table back before the
// reader reached it, and then wait for the first, which the reader held: one of the two was refused
// after its lock wait, the reader mostly, and a writer running transactions back to back kept a reader
// in a transaction out again and again.
TEST_F(MdbLockTurns, AWaiterQueuedBeforeACommitIsServedBeforeTheCommittersNextTransaction) {
  for (const char* T : {"TA", "TB"}) {
    Exec(std::string("CREATE TABLE ") + T + " (Id INTEGER PRIMARY KEY, V INTEGER)");
    Exec(std::string("INSERT INTO ") + T + " VALUES (1, 0)");
    // Long enough that no wait here ends in a refusal unless two sessions wait for each other.
    MdbShortenLockWait(UTF8ToString(T).c_str(), 5000);
  }
  TMdbAdvancedTableData* A = MdbSharedTableData(u"TA");
  TMdbAdvancedTableData* B = MdbSharedTableData(u"TB");
  ASSERT_NE(A, nullptr);
  ASSERT_NE(B, nullptr);
  // The reader locks its tables in the one order: First before Second.
  const bool AFirst = MdbThreadHolds::Before(A, B);
  const std::string First = AFirst ? "TA" : "TB", Second = AFirst ? "TB" : "TA";
  {
    // A read outside a transaction goes on beside a client's transaction: only one inside waits.
    const bool ReaderInTransaction = true;
    Exec("UPDATE TA SET V = 0");
    Exec("UPDATE TB SET V = 0");
    TStages Stages;
    std::string Read, Writer;
    MdbRunThreads(2, [&](int Me) {
      if (Me == 0) {
        TClient W("Writer");
        W.Exec("START TRANSACTION");
        W.Exec("UPDATE " + First + " SET V = V + 1");
        W.Exec("UPDATE " + Second + " SET V = V + 1");
        Stages.Reach(1);
        // The reader waits in a table's queue (the first it locks; either is asked, so that the test does
        // not stand on which one that is).
        if (!testwaits::Until([&] { return A->LockManager()->WaitingCount() + B->LockManager()->WaitingCount() > 0; }))
          throw std::runtime_error("the reader did not wait");
        W.Exec("COMMIT");
        Writer = Outcome([&] {
          W.Exec("START TRANSACTION");
          W.Exec("UPDATE " + Second + " SET V = V + 10");
          W.Exec("UPDATE " + First + " SET V = V + 10");
          W.Exec("COMMIT");
          return std::string("committed");
        });
        if (W.InTransaction()) W.Exec("ROLLBACK");
        return;
      }
      TClient R("Reader");
      Stages.WaitFor(1);
      Read = Outcome([&] {
        if (ReaderInTransaction) R.Exec("START TRANSACTION");
        const std::string Sum = R.Row("SELECT SUM(a.V), SUM(b.V) FROM TA a JOIN TB b ON a.Id = b.Id");
        if (ReaderInTransaction) R.Exec("COMMIT");
        return Sum;
      });
      if (R.InTransaction()) R.Exec("ROLLBACK");
    });
    // The reader saw the first transaction whole and the second not at all; both went through.
    EXPECT_EQ(Read, "1 1");
    EXPECT_EQ(Writer, "committed");
    EXPECT_EQ(Select("SELECT V FROM TA"), Lines({"11"}));
    EXPECT_EQ(Select("SELECT V FROM TB"), Lines({"11"}));
  }
}
