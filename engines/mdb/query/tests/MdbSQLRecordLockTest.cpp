// Sessions over one in-memory database, each on a thread of its own: an SQL statement that changes or
// deletes a record another session is editing waits for that session's record lock. When the lock
// stays past the wait the statement is refused with the lock's error and changes nothing; when the
// lock is given back meanwhile the statement goes on. Both the set paths of UPDATE and DELETE and
// their row-by-row paths (taken when the database component has record events) are run, over a
// table with and without an index.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MdbQueryTestSupport.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/storage/MdbAdvancedTableData.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "platform/sys/testing/TestWaits.h"

namespace {

// Long enough for the other thread to give its lock back whatever the machine's load; a refusal is
// only ever awaited with the short one.
constexpr std::uint32_t kLongWait = 30000;
constexpr std::uint32_t kShortWait = 200;

// What session B's statement did: the native code it raised (-1: none), its text and the rows it
// reported changed.
struct TOutcome {
  int Code = -1;
  std::string Message;
  int Rows = -1;
};

class MdbSQLRecordLockTest : public MdbSqlTest {
 protected:
  void MakeL(bool Indexed) {
    Exec("CREATE TABLE L (Id INTEGER, V INTEGER)");
    if (Indexed) Exec("CREATE UNIQUE INDEX L_Id ON L (Id)");
    for (int Id = 1; Id <= 4; ++Id) Exec("INSERT INTO L VALUES (" + std::to_string(Id) + ", 0)");
  }

  // Session A's own session and database component (they live as long as the test's owner).
  void ConnectA() {
    auto* S = new TMdbSession(Owner.get());
    S->SetSessionName("A");
    S->SetActive(true);
    auto* D = new TMdbDatabase(Owner.get());
    D->SetSessionName("A");
    D->SetDatabaseName("MEMORY");
    D->SetKeepConnection(true);
    D->Open();
  }

  // Session A's table component standing in Edit on row Id with V set to 1: A holds its record lock.
  std::unique_ptr<TMdbTable> EditInA(int Id, std::uint32_t Wait) {
    auto T = std::make_unique<TMdbTable>(nullptr);
    T->SetSessionName("A");
    T->SetTableName(u"L");
    T->Open();
    auto* C = dynamic_cast<TMdbLocalCursor*>(T->Handle());
    auto* Data = C != nullptr ? dynamic_cast<TMdbAdvancedTableData*>(C->TableData()) : nullptr;
    if (Data == nullptr) ADD_FAILURE() << "no shared table data";
    else Data->LockManager()->SetMaxWaitLockTime(Wait);
    EXPECT_TRUE(T->Locate(u"Id", Variant(Id), {}));
    T->Edit();
    T->FieldByName(u"V")->SetAsInteger(1);
    return T;
  }

  // Runs SQL in session A, on this thread.
  static void ExecInA(const std::string& SQL) {
    TMdbQuery Q(nullptr);
    Q.SetSessionName("A");
    Q.SQL().SetText(UTF8ToString(SQL));
    Q.ExecSQL();
  }

  // Runs SQL in session B, made on a thread of its own with its own database component (record events
  // assigned when Events); Meanwhile runs on this thread once B is about to run the statement.
  static TOutcome RunInB(const std::string& SQL, bool Events, const std::function<void()>& Meanwhile) {
    TOutcome Out;
    std::atomic<bool> Running{false};
    std::thread B([&] {
      try {
        TMdbSession Session(nullptr);
        Session.SetSessionName("B");
        Session.SetActive(true);
        TMdbDatabase Database(nullptr);
        Database.SetSessionName("B");
        Database.SetDatabaseName("MEMORY");
        Database.SetKeepConnection(true);
        if (Events) {
          Database.BeforeUpdateRecord = [](TMdbDataSet*, const String&, const std::vector<TMdbVariant*>&,
                                           const std::vector<TMdbVariant*>&, bool&) {};
          Database.BeforeDeleteRecord = [](TMdbDataSet*, const String&, const std::vector<TMdbVariant*>&, bool&) {};
        }
        Database.Open();
        TMdbQuery Q(nullptr);
        Q.SetSessionName("B");
        Q.SQL().SetText(UTF8ToString(SQL));
        Running = true;
        try {
          Q.ExecSQL();
          Out.Rows = Q.RowsAffected();
        } catch (const EMdbException& E) {
          Out.Code = E.NativeError;
          Out.Message = StringToUTF8(E.Message());
        } catch (const Exception& E) {
          Out.Code = 0;
          Out.Message = StringToUTF8(E.Message());
        }
        Database.Close();
      } catch (const Exception& E) {
        ADD_FAILURE() << "session B: " << StringToUTF8(E.Message());
      }
      Running = true;
    });
    testwaits::UntilOrEnd([&] { return Running.load(); }, "session B's statement");
    Meanwhile();
    B.join();
    return Out;
  }

  std::vector<std::string> RowsOfL() { return Select("SELECT Id, V FROM L ORDER BY Id"); }
};

struct TCase {
  const char* SQL;
  bool Events;      // the row-by-row path
  int LockCode;     // the record lock's code when the statement meets row 3; 0: it leaves row 3 alone
  int Changed;      // the rows B reports changed when it runs
  std::vector<std::string> AfterB;  // L after B alone (A cancelled)
};

const std::vector<TCase>& Cases() {
  static const std::vector<TCase> All = {
      {"UPDATE L SET V = V + 10 WHERE Id = 3", false, 10583, 1, {"1 0", "2 0", "3 10", "4 0"}},
      {"UPDATE L SET V = V + 10 WHERE Id = 3", true, 10583, 1, {"1 0", "2 0", "3 10", "4 0"}},
      {"UPDATE L SET V = 10", false, 10583, 4, {"1 10", "2 10", "3 10", "4 10"}},
      {"UPDATE L SET V = 10", true, 10583, 4, {"1 10", "2 10", "3 10", "4 10"}},
      {"DELETE FROM L WHERE Id = 3", false, 10562, 1, {"1 0", "2 0", "4 0"}},
      {"DELETE FROM L WHERE Id = 3", true, 10562, 1, {"1 0", "2 0", "4 0"}},
      {"DELETE FROM L", false, 10562, 4, {}},
      {"DELETE FROM L", true, 10562, 4, {}},
      {"UPDATE L SET V = 5 WHERE Id <> 3", false, 0, 3, {"1 5", "2 5", "3 0", "4 5"}},
      {"DELETE FROM L WHERE Id < 3", false, 0, 2, {"3 0", "4 0"}},
  };
  return All;
}

std::string CaseName(const TCase& C, bool Indexed) {
  return std::string(C.SQL) + (C.Events ? " row by row" : " as a set") + (Indexed ? ", indexed" : "");
}

}  // namespace

// A holds row 3 past B's wait: B is refused with the record lock's code and text and changes no row
// (A's change is the one that stays). The statements that leave row 3 alone go on at once. The set
// UPDATE used to overwrite A's record and report success, A's post then losing B's change; the set
// DELETE took the row from under A's edit.
TEST_F(MdbSQLRecordLockTest, AStatementMeetingAHeldRecordIsRefusedAndChangesNothing) {
  ConnectA();
  for (const bool Indexed : {false, true}) {
    for (const TCase& C : Cases()) {
      SCOPED_TRACE(CaseName(C, Indexed));
      MakeL(Indexed);
      std::unique_ptr<TMdbTable> A = EditInA(3, kShortWait);
      const TOutcome B = RunInB(C.SQL, C.Events, [] {});
      EXPECT_NO_THROW(A->Post());
      A->Close();
      std::vector<std::string> Expected = {"1 0", "2 0", "3 1", "4 0"};
      if (C.LockCode != 0) {
        EXPECT_EQ(B.Code, C.LockCode) << B.Message;
        EXPECT_NE(B.Message.find("cannot lock record in 'U' mode"), std::string::npos) << B.Message;
      } else {
        EXPECT_EQ(B.Code, -1) << B.Message;
        EXPECT_EQ(B.Rows, C.Changed);
        Expected = C.AfterB;
        for (std::string& Row : Expected)
          if (Row == "3 0") Row = "3 1";
      }
      EXPECT_EQ(RowsOfL(), Expected);
      Exec("DROP TABLE L");
    }
  }
}

// A gives its record back while B waits for it: B goes on and makes its whole change.
TEST_F(MdbSQLRecordLockTest, AStatementGoesOnWhenTheRecordIsGivenBackWithinTheWait) {
  ConnectA();
  for (const bool Indexed : {false, true}) {
    for (const TCase& C : Cases()) {
      SCOPED_TRACE(CaseName(C, Indexed));
      MakeL(Indexed);
      std::unique_ptr<TMdbTable> A = EditInA(3, kLongWait);
      const TOutcome B = RunInB(C.SQL, C.Events, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        A->Cancel();
      });
      A->Close();
      EXPECT_EQ(B.Code, -1) << B.Message;
      EXPECT_EQ(B.Rows, C.Changed);
      EXPECT_EQ(RowsOfL(), C.AfterB);
      Exec("DROP TABLE L");
    }
  }
}

// Another session holds the table's write lock: each statement is refused with the table lock's own
// code and text, which name the lock's mode, the table and the session. They used to reach the client
// as 10303 around 10026 "Cannot retreive record" (a query), or with no native code at all (an
// insert), naming none of them.
TEST_F(MdbSQLRecordLockTest, ARefusedTableLockReachesTheClientAsItself) {
  MakeL(false);
  TMdbTable Holder(nullptr);
  Holder.SetTableName(u"L");
  Holder.Open();
  auto* C = dynamic_cast<TMdbLocalCursor*>(Holder.Handle());
  ASSERT_NE(C, nullptr);
  auto* Data = dynamic_cast<TMdbAdvancedTableData*>(C->TableData());
  ASSERT_NE(Data, nullptr);
  Data->LockManager()->SetMaxWaitLockTime(1);
  const std::int32_t Other = C->Session()->SessionID + 1000;
  ASSERT_TRUE(Data->TryToLockTableRW(Other));
  for (const char* SQL : {"SELECT Id, V FROM L", "SELECT COUNT(*) FROM L WHERE V = 0", "UPDATE L SET V = 1 WHERE Id = 2",
                          "DELETE FROM L WHERE Id = 2", "INSERT INTO L VALUES (9, 9)"}) {
    SCOPED_TRACE(SQL);
    std::string Message;
    int Code = -1;
    try {
      std::unique_ptr<TMdbQuery> Q(NewQuery(SQL));
      if (std::string(SQL).starts_with("SELECT")) Q->Open();
      else Q->ExecSQL();
    } catch (const EMdbException& E) {
      Code = E.NativeError;
      Message = StringToUTF8(E.Message());
    } catch (const Exception& E) {
      Code = 0;
      Message = StringToUTF8(E.Message());
    }
    EXPECT_GE(Code, 11892) << Message;
    EXPECT_LE(Code, 11906) << Message;
    EXPECT_NE(Message.find("cannot lock table in '"), std::string::npos) << Message;
    EXPECT_NE(Message.find("table name = 'L'"), std::string::npos) << Message;
  }
  Data->TryToUnlockTableRW(Other);
  Holder.Close();
  EXPECT_EQ(RowsOfL(), Lines({"1 0", "2 0", "3 0", "4 0"}));
}

// A's transaction writes L: B's changes outside a transaction are writes outside one, whichever path
// they take, and are refused naming the mode such a write asks for, 'RW', as an INSERT's refusal does.
// UPDATE and DELETE named 'IRW', the mode of the transaction a statement runs in to be undone whole.
TEST_F(MdbSQLRecordLockTest, AWriteRefusedByAnotherTransactionNamesTheWriteMode) {
  ConnectA();
  MakeL(false);
  EditInA(1, kShortWait)->Cancel();
  ExecInA("START TRANSACTION");
  ExecInA("UPDATE L SET V = 1 WHERE Id = 1");
  for (const char* SQL : {"UPDATE L SET V = 2 WHERE Id = 2", "DELETE FROM L WHERE Id = 3", "INSERT INTO L VALUES (9, 9)"}) {
    for (const bool Events : {false, true}) {
      SCOPED_TRACE(std::string(SQL) + (Events ? " row by row" : " as a set"));
      const TOutcome B = RunInB(SQL, Events, [] {});
      EXPECT_GT(B.Code, 0) << B.Message;
      EXPECT_NE(B.Message.find("cannot lock table in 'RW' mode"), std::string::npos) << B.Message;
      EXPECT_NE(B.Message.find("table name = 'L'"), std::string::npos) << B.Message;
    }
  }
  ExecInA("ROLLBACK");
  EXPECT_EQ(RowsOfL(), Lines({"1 0", "2 0", "3 0", "4 0"}));
}
