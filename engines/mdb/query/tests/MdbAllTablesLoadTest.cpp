// A load of several tables, by either door (the database component's all-tables stream, the engine
// session's database stream), replaces them together or not at all, by one rule. A load that fails,
// wherever it fails, leaves the database as it was: every table with its rows, every view (those on
// the replaced tables too), both halves of every key (those the replaced tables share with tables the
// stream does not hold too) and the stored functions. A load that goes through replaces the tables
// named in the stream and nothing else, as a drop with cascade and a create would. A statement that
// calls stored functions while another session's load replaces them runs with what it found.
#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MdbQueryTestSupport.h"
#include "MdbTestClient.h"
#include "MdbThreadsTestSupport.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/query/MdbStoredFunction.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbMemoryDatabaseData.h"
#include "engines/mdb/storage/MdbQueryServices.h"
#include "engines/mdb/storage/MdbSession.h"
#include "engines/mdb/storage/MdbTablesLoad.h"
#include "platform/classes/Streams.h"

namespace {

using TLoadStep = TMdbTablesLoadStep;

// What a test injects into a step of the load.
struct TInjected {};

// The two doors of a load of several tables. The stream of the tests serves both: an all-tables
// stream is a database stream that ends after its tables (the database's functions then stay).
enum class TDoor { AllTables, DatabaseStream };

const char* DoorName(TDoor D) { return D == TDoor::AllTables ? "AllTables" : "DatabaseStream"; }

class MdbAllTablesLoad : public MdbSqlTest {
 protected:
  void SetUp() override {
    MdbSqlTest::SetUp();
    Database = new TMdbDatabase(Owner.get());
    Database->SetDatabaseName("MEMORY");
    Database->Open();
  }

  // t1 <- t2 <- t3 by keys, a view on each, and a stored function. The stream
  // holds t1 and t2 as they were before t1 got its third row: t3 stays out of it, its key on t2 is
  // what a replaced table's key partner outside the stream meets.
  void MakeDatabase() {
    Exec("CREATE TABLE t1 (id INTEGER PRIMARY KEY)");
    Exec("CREATE TABLE t2 (id INTEGER PRIMARY KEY, p INTEGER)");
    Exec("CREATE TABLE t3 (id INTEGER PRIMARY KEY, q INTEGER)");
    Exec("ALTER TABLE t2 ADD CONSTRAINT t2_fk FOREIGN KEY (p) REFERENCES t1");
    Exec("ALTER TABLE t3 ADD CONSTRAINT t3_fk FOREIGN KEY (q) REFERENCES t2");
    Exec("INSERT INTO t1 VALUES (1)");
    Exec("INSERT INTO t1 VALUES (2)");
    Exec("INSERT INTO t2 VALUES (7, 1)");
    Exec("INSERT INTO t3 VALUES (9, 7)");
    Exec("CREATE VIEW v1 AS SELECT id FROM t1 WHERE id > 1");
    Exec("CREATE VIEW v2 AS SELECT p FROM t2");
    Exec("CREATE VIEW v3 AS SELECT id, q FROM t3");
    Exec("CREATE FUNCTION ones(x: INTEGER): INTEGER; BEGIN RESULT := x + 2; END");
    Saved.Clear();
    TMdbWideStringList Names;
    Names.Add(u"t1", false);
    Names.Add(u"t2", false);
    Database->SaveTablesToStream(&Names, &Saved, caNone, 0, 0);
    Exec("INSERT INTO t1 VALUES (3)");
  }

  // The native code of the orphan a child's key refuses (-1: taken, and taken back again).
  int OrphanRefused(const std::string& Table, const std::string& Row) {
    const int Code = ExecError("INSERT INTO " + Table + " VALUES " + Row);
    if (Code == -1) Exec("DELETE FROM " + Table + " WHERE id = 99");
    return Code;
  }

  // The database as a user sees it: tables and views, rows, what each key enforces, the function.
  std::vector<std::string> State() {
    std::vector<std::string> S;
    std::string Names;
    for (const TMdbTableInfo& I : Database->GetTablesInfo(true)) Names += StringToUTF8(I.TableName) + " ";
    S.push_back("names " + Names);
    for (const char* T : {"t1", "t2", "t3", "v1", "v2", "v3"}) {
      std::string Rows;
      if (ErrorOf(std::string("SELECT * FROM ") + T) != -1) Rows = "none";
      else
        for (const std::string& R : Select(std::string("SELECT * FROM ") + T)) Rows += R + "; ";
      S.push_back(std::string(T) + ": " + Rows);
    }
    S.push_back("t2 orphan " + std::to_string(OrphanRefused("t2", "(99, 42)")));
    S.push_back("t3 orphan " + std::to_string(OrphanRefused("t3", "(99, 42)")));
    S.push_back("t1 referenced row deleted " + std::to_string(ExecError("DELETE FROM t1 WHERE id = 1")));
    S.push_back("function " + (ErrorOf("SELECT ones(10) FROM t1 WHERE id = 1") != -1
                                   ? std::string("none")
                                   : Select("SELECT ones(10) FROM t1 WHERE id = 1")[0]));
    return S;
  }

  TMdbMemoryDatabaseData* Data() {
    return dynamic_cast<TMdbMemoryDatabaseData*>(static_cast<TMdbLocalSession*>(Database->Handle())->DatabaseData());
  }

  // Loads the saved stream through Door; the native code it raised (0: loaded, -2: the failure
  // injected).
  int Load(TDoor Door = TDoor::AllTables) {
    Saved.SetPosition(0);
    try {
      if (Door == TDoor::AllTables)
        Database->LoadAllTablesFromStream(&Saved);
      else
        Database->Handle()->LoadDatabaseFromStream(&Saved);
      return 0;
    } catch (const TInjected&) {
      return -2;
    } catch (const EMdbException& E) {
      return E.NativeError;
    }
  }
  // Calls Hook before each step of the loads this thread runs that can fail, through either door (nil:
  // no more).
  void OnLoadStep(TDoor, std::function<void(TLoadStep)> Hook) {
    Steps.reset();
    if (Hook) Steps.emplace(std::move(Hook));
  }
  std::optional<TMdbTablesLoad::TStepsForTests> Steps;

  // The database after the stream of MakeDatabase loaded: t1 as saved, v1 and v2 gone with t1 and
  // t2, t3's key on the replaced t2 gone too (a replaced table takes its keys' other halves along),
  // t2's own key on t1 standing again, the function as it was.
  void ExpectLoaded(const std::vector<std::string>& After) {
    ASSERT_EQ(After.size(), 11u);
    EXPECT_EQ(After[0], "names t1 t2 t3 v3 ");
    EXPECT_EQ(After[1], "t1: 1; 2; ");
    EXPECT_EQ(After[2], "t2: 7 1; ");
    EXPECT_EQ(After[3], "t3: 9 7; ");
    EXPECT_EQ(After[4], "v1: none");
    EXPECT_EQ(After[5], "v2: none");
    EXPECT_EQ(After[6], "v3: 9 7; ");
    EXPECT_NE(After[7], "t2 orphan -1");
    EXPECT_EQ(After[8], "t3 orphan -1");
    EXPECT_NE(After[9], "t1 referenced row deleted -1");
    EXPECT_EQ(After[10], "function 12");
  }

  TMdbDatabase* Database = nullptr;
  TMemoryStream Saved;
};

class MdbLoadByEitherDoor : public MdbAllTablesLoad, public ::testing::WithParamInterface<TDoor> {};

std::string DoorParamName(const ::testing::TestParamInfo<TDoor>& Info) { return DoorName(Info.param); }

// A failure injected at every step of the load in turn, the replacement of each table and the last
// step included, through either door: each refused load leaves everything as it was. The component's
// load used to replace the tables one after another, each with its views and its keys' halves in other
// tables, so that a failure after the first left the first replaced, its view dropped and its partners'
// keys gone; the database stream's load kept the views over what it replaced and the keys' halves of
// the old tables in the others.
TEST_P(MdbLoadByEitherDoor, AFailureAtAnyStepChangesNothing) {
  const TDoor Door = GetParam();
  MakeDatabase();
  const std::vector<std::string> Before = State();
  std::multiset<TLoadStep> Met;
  int Steps = 0;
  for (int Fail = 0;; ++Fail) {
    SCOPED_TRACE("failure at step " + std::to_string(Fail));
    ASSERT_LT(Fail, 100) << "the load never ends";
    int Step = 0;
    OnLoadStep(Door, [&](TLoadStep Which) {
      if (Step++ == Fail) {
        Met.insert(Which);
        throw TInjected();
      }
    });
    const int Code = Load(Door);
    OnLoadStep(Door, nullptr);
    if (Code == 0) {
      Steps = Fail;
      break;
    }
    EXPECT_EQ(Code, -2);
    EXPECT_EQ(State(), Before);
  }
  // Every kind of step was met, each table's replacement among them.
  EXPECT_EQ(Met.count(TLoadStep::ReadTable), 2u);
  EXPECT_EQ(Met.count(TLoadStep::ReplaceTable), 2u);
  EXPECT_EQ(Met.count(TLoadStep::Finish), 1u);
  EXPECT_GE(Steps, 7);
  ExpectLoaded(State());
}

// Another session lists the database as it was until the load is done, each table once, and as it
// is after: the tables read for the load are not listed beside those they replace, however far the
// load has come. The component's load listed each replaced table twice while it ran.
TEST_P(MdbLoadByEitherDoor, OtherSessionsListTheDatabaseBeforeOrAfter) {
  const TDoor Door = GetParam();
  MakeDatabase();
  TMdbBaseSession Other;
  Other.SessionID = Database->Handle()->SessionID + 1;
  const auto Listed = [&] {
    TMdbWideStringList Names;
    Data()->GetTablesList(&Other, &Names);
    std::vector<std::string> R;
    for (std::int32_t i = 0; i < Names.Count(); ++i) R.push_back(StringToUTF8(Names.Strings(i)));
    std::string Infos;
    for (const TMdbTableInfo& I : Data()->GetTablesInfo(true)) Infos += StringToUTF8(I.TableName) + " ";
    R.push_back(Infos);
    return Sorted(R);
  };
  const std::vector<std::string> Before = Listed();
  std::vector<std::vector<std::string>> Seen;
  // The steps a session on another thread may come between; the later ones run under the database
  // lock, which keeps it out.
  OnLoadStep(Door, [&](TLoadStep Which) {
    if (Which == TLoadStep::ReadTable || Which == TLoadStep::ClaimTables || Which == TLoadStep::ClaimPartners)
      Seen.push_back(Listed());
  });
  ASSERT_EQ(Load(Door), 0);
  OnLoadStep(Door, nullptr);
  ASSERT_FALSE(Seen.empty());
  for (const std::vector<std::string>& L : Seen) EXPECT_EQ(L, Before);
  EXPECT_EQ(Listed(), Sorted({"t1", "t2", "t3", "v3", "t1 t2 t3 v3 "}));
}

// What refuses a load and what it waits for, the same through either door, and the database a refused
// load leaves as it was. Another session here is a session of another id on this thread: its handle
// (a save's, a table operation's) or its hold of a name (a change of structure) stands while the load
// runs, unless the case gives it up while the load waits.
enum class TInTheWay {
  Nothing,
  OpenCursor,          // a replaced table open in a cursor: refused at once
  OpenTransaction,     // a replaced table an open transaction lists: refused at once
  HandleHeld,          // another session holds a replaced table past the load's wait
  PartnerHeld,         // another session holds a table a replaced table's key reaches, as long
  NameHeld,            // another session's change of structure holds a replaced table's name, as long
  HandleLetGo,         // another session holds a replaced table and lets go while the load waits
};

struct TRuleCase {
  TInTheWay InTheWay;
  const char* Name;
  int Code;  // 0: loaded
};

const TRuleCase kRuleCases[] = {
    {TInTheWay::Nothing, "Nothing", 0},
    {TInTheWay::OpenCursor, "OpenCursor", 10152},
    {TInTheWay::OpenTransaction, "OpenTransaction", 10838},
    {TInTheWay::HandleHeld, "HandleHeld", 11893},
    {TInTheWay::PartnerHeld, "PartnerHeld", 11893},
    {TInTheWay::NameHeld, "NameHeld", 11913},
    {TInTheWay::HandleLetGo, "HandleLetGo", 0},
};

class MdbLoadRule : public MdbAllTablesLoad, public ::testing::WithParamInterface<std::tuple<TDoor, TRuleCase>> {
 protected:
  // A handle on Table for the other session.
  TMdbTableHandle HeldByOther(const char16_t* Table) {
    TMdbCursor C;
    C.FTableName = Table;
    C.SetSession(&Other);
    return Data()->AcquireTableData(&C);
  }
  TMdbBaseSession Other;
};

TEST_P(MdbLoadRule, OneRuleThroughEitherDoor) {
  const auto [Door, Case] = GetParam();
  MakeDatabase();
  Other.SessionID = Database->Handle()->SessionID + 1;
  const std::vector<std::string> Before = State();
  // A refusal after a wait comes after a short one.
  const TMdbLockParams Wait = Data()->FLockParams;
  Data()->FLockParams = {50, 1};
  int Code = -1;
  switch (Case.InTheWay) {
    case TInTheWay::Nothing:
      Code = Load(Door);
      break;
    case TInTheWay::OpenCursor: {
      TMdbTable Open(Owner.get());
      Open.SetTableName(u"t2");
      Open.Open();
      Code = Load(Door);
      Open.Close();
      break;
    }
    case TInTheWay::OpenTransaction:
      Exec("START TRANSACTION");
      Exec("INSERT INTO t1 VALUES (5)");
      Code = Load(Door);
      Exec("ROLLBACK");
      break;
    case TInTheWay::HandleHeld: {
      TMdbTableHandle H = HeldByOther(u"t2");
      ASSERT_TRUE(H);
      Code = Load(Door);
      break;
    }
    case TInTheWay::PartnerHeld: {
      TMdbTableHandle H = HeldByOther(u"t3");
      ASSERT_TRUE(H);
      Code = Load(Door);
      break;
    }
    case TInTheWay::NameHeld:
      Data()->HoldTableName(Other.SessionID, u"t1", false);
      Code = Load(Door);
      Data()->ReleaseTableName(Other.SessionID, u"t1");
      break;
    case TInTheWay::HandleLetGo: {
      Data()->FLockParams = Wait;
      TMdbTableHandle H = HeldByOther(u"t2");
      ASSERT_TRUE(H);
      TStages Stage;
      // Let go once the load claims the tables it replaces: the claim waits for it, within its wait.
      OnLoadStep(Door, [&](TLoadStep Which) {
        if (Which == TLoadStep::ClaimTables) Stage.Reach(1);
      });
      std::thread LetGo([&] {
        try {
          Stage.WaitFor(1);
        } catch (const std::exception&) {
          ADD_FAILURE() << "the load did not come to its claims";
        }
        H.Reset();
      });
      Code = Load(Door);
      LetGo.join();
      OnLoadStep(Door, nullptr);
      break;
    }
  }
  Data()->FLockParams = Wait;
  EXPECT_EQ(Code, Case.Code);
  if (Case.Code == 0)
    ExpectLoaded(State());
  else
    EXPECT_EQ(State(), Before);
}

INSTANTIATE_TEST_SUITE_P(Cases, MdbLoadRule, ::testing::Combine(::testing::Values(TDoor::AllTables, TDoor::DatabaseStream),
                                                                ::testing::ValuesIn(kRuleCases)),
                         [](const ::testing::TestParamInfo<std::tuple<TDoor, TRuleCase>>& Info) {
                           return std::string(DoorName(std::get<0>(Info.param))) + "_" + std::get<1>(Info.param).Name;
                         });

// A stream that holds a table more than once loads the last of them, as loading the streams one by one
// would, through either door: the earlier ones are freed unseen, the name is listed once, and what
// goes with the replaced table goes once.
TEST_P(MdbLoadByEitherDoor, ALaterStreamOfANameReplacesTheEarlierOne) {
  const TDoor Door = GetParam();
  MakeDatabase();
  // t1 as it is now (1, 2, 3), t2, t1 now again, then the saved t1 (1, 2) and t2: five table streams
  // naming two tables, each repeated, the saved ones last.
  const auto SaveTable = [&](const char16_t* Name, TMemoryStream& To) {
    TMdbWideStringList Names;
    Names.Add(Name, false);
    Database->SaveTablesToStream(&Names, &To, caNone, 0, 0);
  };
  const auto Append = [&](TMemoryStream& From) {
    Saved.Write(static_cast<const Byte*>(From.Memory()) + kAllTablesCountSize, From.Size() - kAllTablesCountSize);
  };
  TMemoryStream T1, T2, Last;
  SaveTable(u"t1", T1);
  SaveTable(u"t2", T2);
  Last.CopyFrom(&Saved, 0);
  Saved.Clear();
  const std::int32_t Count = 5;
  Saved.Write(&Count, sizeof Count);
  Append(T1);
  Append(T2);
  Append(T1);
  Append(Last);
  ASSERT_EQ(Load(Door), 0);
  ExpectLoaded(State());
}

// A replaced table whose key names a half its partner lacks: both tables are in the stream, so the
// load has nothing to take from the partner, and replaces both. The load used to look for the half in
// the partner after the first table went, was refused with 11482 half-way and left both tables twice
// in the database, the loaded ones beside the old.
TEST_F(MdbAllTablesLoad, AKeyHalfMissingInAReplacedPartnerIsNoRefusal) {
  MakeDatabase();
  {
    // t2 lets go of its own half of t2_fk alone: t1 still names it.
    std::unique_ptr<TMdbCursor> C = Database->Handle()->CreateCursor(u"t2", false);
    auto* L = dynamic_cast<TMdbLocalCursor*>(C.get());
    ASSERT_NE(L, nullptr);
    L->FExclusive = true;
    L->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    L->DeleteConstraint(u"t2_fk", false, true);
    L->CloseTable();
  }
  EXPECT_EQ(Load(), 0);
  const std::vector<std::string> After = State();
  EXPECT_EQ(After[0], "names t1 t2 t3 v3 ");
  EXPECT_EQ(After[1], "t1: 1; 2; ");
  EXPECT_EQ(After[2], "t2: 7 1; ");
}

// How the table t1 (or the view v1 over it) goes: by an accepted all-tables load that replaces it, by
// DROP TABLE ... CASCADE, by DROP VIEW ... CASCADE; a load refused at its last step takes nothing.
enum class TWayOut { Load, RefusedLoad, DropTable, DropView };

std::string WayName(const ::testing::TestParamInfo<TWayOut>& Info) {
  static const char* const Names[] = {"Load", "RefusedLoad", "DropTable", "DropView"};
  return Names[static_cast<int>(Info.param)];
}

class MdbViewsOverWhatGoes : public MdbAllTablesLoad, public ::testing::WithParamInterface<TWayOut> {};

// Views over what goes, at any depth and however they read it (a view over a view over it, three
// levels, one joined with a table that stays, one reading it in a sub-query of its WHERE, one through a
// derived table), go with it: every view left reads again, and those over what stays are all left.
// The cascade used to drop only the views reading t1 (or v1) themselves: a view over one of them stayed
// in the catalog, and every read of it failed (11505, "Table 'w2' does not exist"); a view reading v1 in
// a sub-query was not even known to read it.
TEST_P(MdbViewsOverWhatGoes, NoViewIsLeftOverWhatWent) {
  MakeDatabase();
  Exec("CREATE VIEW w2 AS SELECT id FROM v1");
  Exec("CREATE VIEW w3 AS SELECT id FROM w2 WHERE id > 0");
  Exec("CREATE VIEW wj AS SELECT x.id, t3.q FROM t3 JOIN w2 x ON x.id + 5 = t3.q");
  Exec("CREATE VIEW ws AS SELECT id FROM t3 WHERE q IN (SELECT id + 5 FROM v1)");
  Exec("CREATE VIEW wd AS SELECT d.id FROM (SELECT id FROM w2) d");
  Exec("CREATE VIEW k3 AS SELECT id FROM v3");
  std::vector<std::string> Left;
  switch (GetParam()) {
    case TWayOut::Load:
      ASSERT_EQ(Load(), 0);
      Left = {"v3", "k3"};
      break;
    case TWayOut::RefusedLoad: {
      int Replaced = 0;
      OnLoadStep(TDoor::AllTables, [&](TLoadStep Which) {
        if (Which == TLoadStep::ReplaceTable && ++Replaced == 2) throw TInjected();
      });
      EXPECT_EQ(Load(), -2);
      OnLoadStep(TDoor::AllTables, nullptr);
      Left = {"v1", "v2", "v3", "w2", "w3", "wj", "ws", "wd", "k3"};
      break;
    }
    case TWayOut::DropTable:
      Exec("DROP TABLE t1 CASCADE");
      Left = {"v2", "v3", "k3"};
      break;
    case TWayOut::DropView:
      Exec("DROP VIEW v1 CASCADE");
      Left = {"v2", "v3", "k3"};
      break;
  }
  std::vector<std::string> Views;
  for (const TMdbTableInfo& I : Database->GetTablesInfo(false))
    if (I.TableState.LastTableOperation == ltoCreateView) Views.push_back(StringToUTF8(I.TableName));
  EXPECT_EQ(Sorted(Views), Sorted(Left));
  for (const std::string& V : Views) EXPECT_EQ(ErrorOf("SELECT * FROM " + V), -1) << V;
  if (GetParam() == TWayOut::RefusedLoad) {
    EXPECT_EQ(Select("SELECT * FROM wj"), Lines({"2 7"}));
    EXPECT_EQ(Select("SELECT * FROM ws"), Lines({"9"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, MdbViewsOverWhatGoes,
                         ::testing::Values(TWayOut::Load, TWayOut::RefusedLoad, TWayOut::DropTable, TWayOut::DropView),
                         WayName);

INSTANTIATE_TEST_SUITE_P(Doors, MdbLoadByEitherDoor, ::testing::Values(TDoor::AllTables, TDoor::DatabaseStream),
                         DoorParamName);


// ---- stored functions replaced by a load while a statement calls them ----------------------------------

// A manager of the query module's kind that a test can stop on its way: where it parses a function's
// text, and where it reads a database stream's functions (Hook, on the thread that does it).
class THookedFunctions : public mdbsql::TMdbStoredFunctionManager {
 public:
  using mdbsql::TMdbStoredFunctionManager::TMdbStoredFunctionManager;
  static inline std::function<void(const char* Where)> Hook;  // set while no other thread runs
  void Load(TStream* Stream, bool SkipSFMHeader) override {
    if (Hook) Hook("load");
    mdbsql::TMdbStoredFunctionManager::Load(Stream, SkipSFMHeader);
  }

 protected:
  TFunctionPtr ParseDefinitionText(TMdbBaseSession* Session, const String& SQLScript, String& ErrorText) override {
    if (Hook) Hook("parse");
    return mdbsql::TMdbStoredFunctionManager::ParseDefinitionText(Session, SQLScript, ErrorText);
  }
};
// Another kind: the factory made the held manager of the first and a loaded one of this, as when it
// changed since the database was made; the load then puts its own manager in the held one's place.
class TOtherHookedFunctions : public THookedFunctions {
 public:
  using THookedFunctions::THookedFunctions;
};

enum class TFirst { Statement, Load };

class MdbFunctionsReplacedByALoad : public MdbSqlTest, public ::testing::WithParamInterface<TFirst> {
 protected:
  void SetUp() override {
    MdbSqlTest::SetUp();
    // The memory database takes a manager of the first kind now; loads make theirs by the flag.
    SetMdbStoredFunctionManagerFactory([this](TMdbDatabaseData* Db) -> std::unique_ptr<TMdbStoredFunctionsManager> {
      if (LoadsOtherKind) return std::make_unique<TOtherHookedFunctions>(Db);
      return std::make_unique<THookedFunctions>(Db);
    });
  }
  void TearDown() override {
    THookedFunctions::Hook = nullptr;
    MdbSqlTest::TearDown();
  }
  TMdbDatabaseData* Data() {
    TMdbTestClient C("Data");
    return static_cast<TMdbLocalSession*>(C.Database().Handle())->DatabaseData();
  }
  std::atomic<bool> LoadsOtherKind{false};
};

// One session's statement calls f while another session's load of a database stream replaces f, and
// the stored-function manager with it, in either order, each meeting the other at a handshake. The
// statement stopped in its parse of f (the first use of f since the load that brought it) goes on in
// the manager it parsed in, and its run, begun after the load, finds the loaded f; a statement run
// while the load reads its functions runs with the f that stands then. The load used to free the
// manager the stopped statement went on in (AddressSanitizer saw it read after it was freed).
TEST_P(MdbFunctionsReplacedByALoad, AStatementRunsWithTheFunctionsItFound) {
  const TFirst First = GetParam();
  Exec("CREATE TABLE t (id INTEGER PRIMARY KEY)");
  Exec("INSERT INTO t VALUES (1)");
  Exec("CREATE FUNCTION f(x: INTEGER): INTEGER; BEGIN RESULT := x + 1; END;");
  TMemoryStream Before, After;
  const auto SaveTo = [](TMemoryStream& S) {
    TMdbTestClient C("Saver");
    C.Database().Handle()->SaveDatabaseToStream(&S, acaNone, 0, 0);
  };
  SaveTo(Before);
  Exec("ALTER FUNCTION f MODIFY 'CREATE FUNCTION f(x: INTEGER): INTEGER; BEGIN RESULT := x + 2; END;'");
  SaveTo(After);
  // f as it was, not parsed yet: its first use parses it.
  {
    TMdbTestClient C("Loader");
    Before.SetPosition(0);
    C.Database().Handle()->LoadDatabaseFromStream(&Before);
  }
  Exec("CREATE TABLE one (id INTEGER)");
  Exec("INSERT INTO one VALUES (1)");
  LoadsOtherKind = true;

  TStages Stage;
  std::atomic<bool> Armed{true};
  const char* const StopAt = First == TFirst::Statement ? "parse" : "load";
  THookedFunctions::Hook = [&](const char* Where) {
    if (std::string(Where) != StopAt || !Armed.exchange(false)) return;
    Stage.Reach(1);
    Stage.WaitFor(2);
  };
  std::string Result;
  MdbRunThreads(2, [&](int Me) {
    if ((Me == 0) == (First == TFirst::Statement)) {
      TMdbTestClient C("Statement");
      if (First == TFirst::Load) Stage.WaitFor(1);
      Result = C.Row("SELECT f(1) FROM one");
      if (First == TFirst::Load) Stage.Reach(2);
      return;
    }
    TMdbTestClient C("Load");
    if (First == TFirst::Statement) Stage.WaitFor(1);
    After.SetPosition(0);
    C.Database().Handle()->LoadDatabaseFromStream(&After);
    if (First == TFirst::Statement) Stage.Reach(2);
  });
  EXPECT_EQ(Result, First == TFirst::Statement ? "3" : "2");
  EXPECT_NE(dynamic_cast<TOtherHookedFunctions*>(Data()->StoredFunctionsManager().get()), nullptr);
  EXPECT_EQ(Select("SELECT f(1) FROM one"), Lines({"3"}));
}

INSTANTIATE_TEST_SUITE_P(Orders, MdbFunctionsReplacedByALoad, ::testing::Values(TFirst::Statement, TFirst::Load),
                         [](const ::testing::TestParamInfo<TFirst>& Info) {
                           return std::string(Info.param == TFirst::Statement ? "StatementFirst" : "LoadFirst");
                         });

}  // namespace
