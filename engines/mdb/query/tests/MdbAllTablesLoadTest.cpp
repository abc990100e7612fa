// The database component's load of several tables from one all-tables stream replaces them together
// or not at all. A load that fails, wherever it fails, leaves the database as it was: every table with
// its rows, every view (those on the replaced tables too), both halves of every key (those the
// replaced tables share with tables the stream does not hold too) and the stored functions. A load
// that goes through replaces the tables named in the stream and nothing else.
#include <set>
#include <string>
#include <vector>

#include "MdbQueryTestSupport.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbSession.h"
#include "platform/classes/Streams.h"

namespace {

using TLoadStep = TMdbDatabase::TLoadStep;

// What a test injects into a step of the load.
struct TInjected {};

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

  // Loads the saved stream; the native code it raised (0: loaded, -2: the failure injected).
  int Load() {
    Saved.SetPosition(0);
    try {
      Database->LoadAllTablesFromStream(&Saved);
      return 0;
    } catch (const TInjected&) {
      return -2;
    } catch (const EMdbException& E) {
      return E.NativeError;
    }
  }

  TMdbDatabase* Database = nullptr;
  TMemoryStream Saved;
};

// A failure injected at every step of the load in turn, the replacement of each table included: each
// refused load leaves everything as it was. The load used to replace the tables one after another,
// each with its views and its keys' halves in other tables, so that a failure after the first left
// the first replaced, its view dropped and its partners' keys gone.
TEST_F(MdbAllTablesLoad, AFailureAtAnyStepChangesNothing) {
  MakeDatabase();
  const std::vector<std::string> Before = State();
  std::multiset<TLoadStep> Met;
  int Steps = 0;
  for (int Fail = 0;; ++Fail) {
    SCOPED_TRACE("failure at step " + std::to_string(Fail));
    ASSERT_LT(Fail, 100) << "the load never ends";
    int Step = 0;
    Database->OnLoadStep = [&](TLoadStep Which) {
      if (Step++ == Fail) {
        Met.insert(Which);
        throw TInjected();
      }
    };
    const int Code = Load();
    Database->OnLoadStep = nullptr;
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
  EXPECT_GE(Steps, 6);
  // The load that went through replaced t1 and t2: t1 as saved, v1 and v2 gone with them, t3's key on the
  // replaced t2 gone too (a replaced table takes its keys' other halves along), t2's own key on t1
  // standing again.
  const std::vector<std::string> After = State();
  EXPECT_EQ(After[0], "names t1 t2 t3 v3 ");
  EXPECT_EQ(After[1], "t1: 1; 2; ");
  EXPECT_EQ(After[2], "t2: 7 1; ");
  EXPECT_EQ(After[3], "t3: 9 7; ");
  EXPECT_EQ(After[4], "v1: none");
  EXPECT_EQ(After[5], "v2: none");
  EXPECT_EQ(After[6], "v3: 9 7; ");
  EXPECT_NE(After[7], "t2 orphan -1");
  EXPECT_EQ(After[8], "t3 orphan -1");
  EXPECT_EQ(After[10], "function 12");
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
      Database->OnLoadStep = [&](TLoadStep Which) {
        if (Which == TLoadStep::ReplaceTable && ++Replaced == 2) throw TInjected();
      };
      EXPECT_EQ(Load(), -2);
      Database->OnLoadStep = nullptr;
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

}  // namespace
