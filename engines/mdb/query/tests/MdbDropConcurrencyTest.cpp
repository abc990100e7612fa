// A table dropped by one session while other sessions, on threads of their own, use it: save it to a
// stream, save every table of the database, hold it open in a dataset, run a statement over it or edit
// one of its records. The drop waits for them or is refused with the engine's lock error; it never
// frees what another session still reads, and the other session's work goes on as if no drop had been
// tried. Each case runs a bounded number of rounds; AddressSanitizer turns a table freed under a reader
// into a failure, and a drop that waits past its bound is refused instead of hanging.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "MdbQueryTestSupport.h"
#include "MdbTestClient.h"
#include "MdbThreadsTestSupport.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/storage/MdbMemoryTableData.h"
#include "platform/classes/Classes.h"
#include "platform/sys/testing/TestWaits.h"

namespace {

constexpr int kRounds = 20;

// The native code of E, or of the engine's error a statement wrapped in its own (DROP TABLE's 30250
// quotes the table component's message, "... - Native error: N", before its own code).
int InnerCode(const EMdbException& E) {
  const std::string M = StringToUTF8(E.Message());
  const std::size_t At = M.find("Native error: ");
  return At == std::string::npos ? E.NativeError : std::atoi(M.c_str() + At + 14);
}

// What a drop or a save beside another session's use may meet instead of success: the table gone for
// the moment (dropped, not created again yet) or locked by the other side. Anything else is a fault.
bool IsExpectedRefusal(const EMdbException& E) {
  // A table lock another session held past the wait (a writer meeting a save's read lock).
  if (StringToUTF8(E.Message()).find("annot lock table") != std::string::npos) return true;
  switch (InnerCode(E)) {
    case 10027:  // DROP: no such table
    case 10154:  // save: no such table
    case 12434:  // open: no such table
    case 10153:  // save: the table is open in another session
    case 10072:  // empty: the table is open
    case 10152:  // load over: the table is open
    case 11893:  // drop: the table is not to be had exclusively
    case 11912:  // exclusive open refused
    case 11913:  // shared open refused
      return true;
    default:
      return false;
  }
}

using TClient = TMdbTestClient;

// Runs Step; an expected refusal counts as a refusal, any other error goes on.
bool Refused(const std::function<void()>& Step) {
  try {
    Step();
    return false;
  } catch (const EMdbException& E) {
    if (!IsExpectedRefusal(E)) throw;
    return true;
  }
}

class MdbDropConcurrencyTest : public MdbSqlTest {
 protected:
  // The table the rounds drop and create again: rows with a text and a BLOB, so that a save reads the
  // record store, the BLOB blocks and the index pages.
  static void CreateFilled(TClient& C) {
    C.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20), note BLOB)");
    for (int i = 0; i < 40; ++i)
      C.Exec("INSERT INTO t VALUES (" + std::to_string(i) + ", 'row" + std::to_string(i) + "', 'blob " +
             std::string(static_cast<std::size_t>(20 + i), 'x') + "')");
  }

  // Thread 0 drops t and creates it again, round after round; the other threads run Save until the
  // dropper is done. Each save either writes a whole stream or is refused.
  void DropCreateBeside(int Savers, const std::function<void(TClient&)>& Save) {
    {
      TClient Setup("Setup");
      CreateFilled(Setup);
    }
    ChangeBeside(Savers, Save, [](TClient& C) {
      // A refused drop leaves the table: the next round drops it.
      if (Refused([&] { C.Exec("DROP TABLE t"); })) return false;
      Refused([&] { CreateFilled(C); });
      return true;
    });
  }

  // The same on a table t that stands, with Change (true: it went through) in place of the drop and
  // create.
  void ChangeBeside(int Savers, const std::function<void(TClient&)>& Save, const std::function<bool(TClient&)>& Change) {
    std::atomic<bool> Done{false};
    std::atomic<int> Saved{0};
    std::atomic<int> Drops{0};
    std::atomic<int> Ready{0};
    MdbRunThreads(Savers + 1, [&](int Me) {
      TClient C("Client" + std::to_string(Me));
      if (Me == 0) {
        const testwaits::TOnExit Finish([&] { Done = true; });
        // The rounds run beside saves: a saver still connecting when they end would see none of them.
        testwaits::UntilOrEnd([&] { return Ready.load() == Savers; }, "the savers' connections");
        for (int Round = 0; Round < kRounds; ++Round)
          if (Change(C)) ++Drops;
        return;
      }
      ++Ready;
      while (!Done)
        if (!Refused([&] { Save(C); })) ++Saved;
    });
    EXPECT_GT(Drops.load(), 0);
    EXPECT_GT(Saved.load(), 0);
  }
};

TEST_F(MdbDropConcurrencyTest, DropCreateBesideSavesOfThatTable) {
  DropCreateBeside(2, [](TClient& C) {
    std::unique_ptr<TMdbTable> T = C.Table(u"t");
    TMemoryStream S;
    T->SaveTableToStream(&S, caNone, 0, 0);
    if (S.Size() < kMdbTableStreamHeaderSize) throw std::runtime_error("a short table stream");
  });
}

TEST_F(MdbDropConcurrencyTest, DropCreateBesideSavesOfAllTables) {
  DropCreateBeside(2, [](TClient& C) {
    TMemoryStream S;
    C.Database().SaveAllTablesToStream(&S, caNone, 0, 0);
    // Through the table component too, which binds the database for the call.
    std::unique_ptr<TMdbTable> T = C.Table(u"t");
    TMemoryStream S2;
    T->SaveAllTablesToStream(&S2, caNone, 0, 0);
  });
}

// The other operations that free what a save reads: EMPTY (the records go) and a load over the table
// (the table is replaced), beside saves of it.
TEST_F(MdbDropConcurrencyTest, EmptyAndLoadOverBesideSaves) {
  TMemoryStream Saved;
  {
    TClient Setup("Setup");
    CreateFilled(Setup);
    Setup.Table(u"t")->SaveTableToStream(&Saved, caNone, 0, 0);
  }
  int Round = 0;
  ChangeBeside(
      2,
      [](TClient& C) {
        TMemoryStream S;
        C.Table(u"t")->SaveTableToStream(&S, caNone, 0, 0);
      },
      [&](TClient& C) {
        std::unique_ptr<TMdbTable> T = C.Table(u"t");
        if (++Round % 2 == 0) return !Refused([&] { T->EmptyTable(); });
        Saved.SetPosition(0);
        return !Refused([&] { T->LoadTableFromStream(&Saved); });
      });
  // Whole after every round: emptied, or loaded back with every row.
  const std::vector<std::string> Count = Select("SELECT COUNT(*) FROM t");
  EXPECT_TRUE(Count == Lines({"0"}) || Count == Lines({"40"})) << Count.front();
}

// A row's BLOB value is stored into the table's block table while the row is still being edited, before
// its post takes the table: two sessions inserting rows with MEMO values beside each other, a session
// saving the table and one deleting and emptying it now and then. Enough rows that the block table
// grows many times under the saves. Every row that stands holds the value its inserter gave it, and
// the last save loads back whole.
TEST_F(MdbDropConcurrencyTest, BlobInsertsBesideEachOtherSavesAndEmpties) {
  constexpr int kInserters = 2;
  constexpr int kRows = 1500;
  const auto Value = [](int Id) {
    return "v" + std::to_string(Id) + std::string(static_cast<std::size_t>(10 + Id % 190), static_cast<char>('a' + Id % 26));
  };
  {
    TClient Setup("Setup");
    Setup.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, note MEMO)");
  }
  std::atomic<int> Inserting{kInserters};
  std::atomic<int> Inserted{0};
  std::atomic<int> Saved{0};
  MdbRunThreads(kInserters + 2, [&](int Me) {
    TClient C("Client" + std::to_string(Me));
    if (Me < kInserters) {
      const testwaits::TOnExit Finish([&] { --Inserting; });
      for (int i = 0; i < kRows; ++i) {
        const int Id = Me * 100000 + i;
        if (!Refused([&] { C.Exec("INSERT INTO t VALUES (" + std::to_string(Id) + ", '" + Value(Id) + "')"); }))
          ++Inserted;
      }
      return;
    }
    for (int Round = 0; Inserting > 0; ++Round) {
      if (Me == kInserters) {
        TMemoryStream S;
        if (!Refused([&] { C.Table(u"t")->SaveTableToStream(&S, caNone, 0, 0); })) ++Saved;
      } else if (Round % 50 == 49) {
        Refused([&] { C.Table(u"t")->EmptyTable(); });
      } else if (Round % 10 == 9) {
        Refused([&] { C.Exec("DELETE FROM t WHERE id % 7 = 0"); });
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  EXPECT_GT(Inserted.load(), 0);
  EXPECT_GT(Saved.load(), 0);
  const std::vector<std::string> Rows = Select("SELECT id, note FROM t");
  for (const std::string& R : Rows) {
    const int Id = std::atoi(R.c_str());
    EXPECT_EQ(R, std::to_string(Id) + " " + Value(Id));
  }
  TClient Check("Check");
  std::unique_ptr<TMdbTable> T = Check.Table(u"t");
  TMemoryStream S;
  T->SaveTableToStream(&S, caNone, 0, 0);
  T->EmptyTable();
  S.SetPosition(0);
  T->LoadTableFromStream(&S);
  EXPECT_EQ(Select("SELECT id, note FROM t"), Rows);
}

// Another session holds the table in use: a dataset open on it, a statement's result being read, a
// record in edit. DROP TABLE is refused with the lock error (after its bounded wait) and the holder goes
// on: reads its rows, posts its edit. Once the holder lets go, the drop goes through.
TEST_F(MdbDropConcurrencyTest, DropBesideATableInUseIsRefusedAndTheUserGoesOn) {
  enum class THold { OpenDataSet, RunningStatement, Edit };
  for (THold Hold : {THold::OpenDataSet, THold::RunningStatement, THold::Edit}) {
    SCOPED_TRACE(static_cast<int>(Hold));
    {
      TClient Setup("Setup");
      CreateFilled(Setup);
    }
    TStages Stage;
    std::atomic<int> DropError{-1};
    std::string DropMessage;
    MdbRunThreads(2, [&](int Me) {
      TClient C("Client" + std::to_string(Me));
      if (Me == 1) {
        Stage.WaitFor(1);
        try {
          C.Exec("DROP TABLE t");
          DropError = 0;
        } catch (const EMdbException& E) {
          DropError = InnerCode(E);
          DropMessage = StringToUTF8(E.Message());
        }
        Stage.Reach(2);
        return;
      }
      std::unique_ptr<TMdbTable> T;
      std::unique_ptr<TMdbQuery> Q;
      TDataSet* D = nullptr;
      if (Hold == THold::RunningStatement) {
        Q = C.Query("SELECT id, name FROM t WHERE id >= 0 ORDER BY id");
        Q->Open();
        D = Q.get();
      } else {
        T = C.Table(u"t");
        T->Open();
        D = T.get();
      }
      D->First();
      if (Hold == THold::Edit) {
        D->Edit();
        D->FieldByName(u"name")->SetAsString(u"edited");
      }
      Stage.Reach(1);
      Stage.WaitFor(2);
      int Seen = 0;
      if (Hold == THold::Edit) {
        D->Post();
      } else {
        for (D->First(); !D->Eof(); D->Next()) ++Seen;
        if (Seen != 40) throw std::runtime_error("the holder read " + std::to_string(Seen) + " rows");
      }
      D->Close();
    });
    EXPECT_EQ(DropError.load(), 11893) << DropMessage;
    TClient After("After");
    if (Hold == THold::Edit) {
      EXPECT_EQ(Select("SELECT name FROM t WHERE id = 0"), Lines({"edited"}));
    }
    EXPECT_EQ(Select("SELECT COUNT(*) FROM t"), Lines({"40"}));
    After.Exec("DROP TABLE t");
  }
}

// DROP TABLE ... CASCADE of a table a view copies, beside a reader of the view (a statement run once, or
// kept and run again). Reader first: the reader stands in its copy of the view (it holds the table)
// when the drop comes and claims the table; the drop waits for the reader, and the reader, going on,
// opens the table again for its plan. It goes on at once and reads the view, and the drop goes through
// after it: the reader used to wait for the claim while the claim waited for it, each a lock wait, and
// the drop was refused (under load both sides met such waits again and again, for 12 to 17 s). Drop
// first: the drop's claim stands (waiting for a third session's dataset) when the reader comes; the
// reader waits for it and then finds the view gone, and the drop goes through.
TEST_F(MdbDropConcurrencyTest, ACascadingDropAndAReaderOfItsViewOneGoesThrough) {
  enum class TFirst { Reader, Drop };
  for (const TFirst First : {TFirst::Reader, TFirst::Drop})
    for (const bool Kept : {false, true}) {
      SCOPED_TRACE(std::string(First == TFirst::Reader ? "reader first" : "drop first") +
                   (Kept ? ", a kept statement" : ", a statement"));
      {
        TClient Setup("Setup");
        CreateFilled(Setup);
        // A copy, made as the reader's plan is.
        Setup.Exec("CREATE VIEW tv AS SELECT name, COUNT(*) AS n FROM t GROUP BY name");
      }
      TMdbAdvancedTableData* Data = MdbSharedTableData(u"t");
      ASSERT_NE(Data, nullptr);
      TMdbDatabaseData* Db = FindDatabaseData(true, false, "MEMORY", u"");
      ASSERT_NE(Db, nullptr);
      const auto Claimed = [&] { return testwaits::Until([&] { return Db->ClaimCount() > 0; }, std::chrono::seconds(20)); };
      TStages Stage;
      std::atomic<std::thread::id> Reader{};
      std::atomic<bool> Paused{false}, Reading{false};
      std::string Read, Dropped;
      Data->SetRowReadHook([&](std::int32_t) {
        // The reader's first row of its run beside the drop: held until the drop claims the table.
        if (std::this_thread::get_id() != Reader.load() || Paused.exchange(true)) return;
        Stage.Reach(2);
        if (!Claimed()) throw std::runtime_error("no claim");
      });
      MdbRunThreads(3, [&](int Me) {
        TClient C("Client" + std::to_string(Me));
        if (Me == 0) {
          std::unique_ptr<TMdbQuery> Q = C.Query("SELECT COUNT(*), SUM(n) FROM tv");
          if (Kept) {
            Q->Prepare();
            if (TClient::Row(*Q) != "40 40") throw std::runtime_error("the first run read otherwise");
          }
          if (First == TFirst::Drop) {
            Stage.Reach(1);
            Stage.WaitFor(3);
          } else {
            Reader = std::this_thread::get_id();
          }
          Reading = true;
          try {
            Read = TClient::Row(*Q);
          } catch (const EMdbException& E) {
            Read = StringToUTF8(E.Message());
          }
          return;
        }
        if (Me == 1) {
          Stage.WaitFor(2);
          try {
            C.Exec("DROP TABLE t CASCADE");
            Dropped = "done";
          } catch (const EMdbException& E) {
            Dropped = StringToUTF8(E.Message());
          }
          return;
        }
        if (First != TFirst::Drop) return;
        // Drop first: a third session's dataset keeps the drop's claim waiting until the reader comes.
        Stage.WaitFor(1);
        std::unique_ptr<TMdbTable> T = C.OpenTable(u"t");
        Stage.Reach(2);
        if (!Claimed()) throw std::runtime_error("no claim");
        Stage.Reach(3);
        if (!testwaits::Until([&] { return Reading.load(); }, std::chrono::seconds(20)))
          throw std::runtime_error("no reader");
        T->Close();
      });
      if (First == TFirst::Reader) {
        EXPECT_EQ(Read, "40 40");
      } else {
        EXPECT_NE(Read.find("does not exist"), std::string::npos) << Read;
      }
      EXPECT_EQ(Dropped, "done");
      if (Db->TableDataCount() != 0) {
        // Left by a drop refused: gone before the next case makes it again.
        Data->SetRowReadHook({});
        TClient After("After");
        After.Exec("DROP TABLE t CASCADE");
      }
    }
}

}  // namespace
