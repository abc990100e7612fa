// Lookups by a unique key ("WHERE key = :k" on a column a unique or primary index covers alone) read
// their one row through the index. A kept statement answers, run after run and whatever the type of
// the value handed to it, what a scan of the same rows answers; keys that are not unique give every
// row; changes of the rows and of the table's structure between runs are seen by the next run.
#include <functional>

#include "MdbQueryTestSupport.h"

namespace {

class MdbSQLPointLookup : public MdbSqlTest {
 protected:
  void SetUp() override {
    MdbSqlTest::SetUp();
    // k has a unique index on each of id and code; p holds the same rows without any index.
    for (const char* T : {"k", "p"}) {
      const std::string Name(T);
      Exec("CREATE TABLE " + Name + " (id INTEGER, code VARCHAR(4), name VARCHAR(10))");
      Exec("INSERT INTO " + Name + " VALUES (1, 'ab', 'one')");
      Exec("INSERT INTO " + Name + " VALUES (2, 'AB', 'two')");
      Exec("INSERT INTO " + Name + " VALUES (3, 'cd', 'three')");
      Exec("INSERT INTO " + Name + " VALUES (NULL, 'ef', 'none')");
    }
    Exec("CREATE UNIQUE INDEX k_id ON k (id)");
    Exec("CREATE UNIQUE INDEX k_code ON k (code)");
  }

  // Runs a prepared query again with the value Set gives its parameter k.
  template <class F>
  static std::vector<std::string> RunWith(TMdbQuery& Q, F&& Set) {
    Set(*Q.Params().ParamByName(u"k"));
    Q.Open();
    std::vector<std::string> R = Sorted(Rows(&Q));
    Q.Close();
    return R;
  }

  // Opens a second session of the database; the runner it gives executes a statement there.
  std::function<void(const std::string&)> SecondSession() {
    auto* Second = new TMdbSession(Owner.get());
    Second->SetSessionName("Second");
    Second->SetActive(true);
    return [this](const std::string& SQL) {
      std::unique_ptr<TMdbQuery> Q(NewQuery(SQL));
      Q->SetSessionName("Second");
      Q->ExecSQL();
    };
  }

  // Statements to run, then the key a kept lookup is run with and the rows it must find.
  struct TStep {
    std::vector<const char*> Statements;
    int Key;
    std::vector<std::string> Rows;
  };
  // One kept lookup (SQL, its key the parameter k) run after each step's statements went through Run.
  void RunSteps(const std::string& SQL, const std::vector<TStep>& Steps,
                const std::function<void(const std::string&)>& Run) {
    std::unique_ptr<TMdbQuery> Q(NewQuery(SQL));
    Q->Prepare();
    for (const TStep& S : Steps) {
      SCOPED_TRACE(S.Statements.empty() ? std::string("nothing") : std::string(S.Statements.back()));
      for (const char* Statement : S.Statements) ASSERT_NO_THROW(Run(Statement)) << Statement;
      EXPECT_EQ(RunWith(*Q, [&](TParam& P) { P.SetAsInteger(S.Key); }), S.Rows);
    }
  }
};

TEST_F(MdbSQLPointLookup, KeptLookupsAnswerWhatAScanAnswers) {
  const struct {
    const char* Column;
    const char* What;
    std::function<void(TParam&)> Set;
    std::vector<std::string> Rows;
  } Cases[] = {
      {"id", "a key", [](TParam& P) { P.SetAsInteger(2); }, {"2 AB two"}},
      {"id", "a missing key", [](TParam& P) { P.SetAsInteger(9); }, {}},
      {"id", "NULL", [](TParam& P) { P.Clear(); }, {}},
      {"id", "another key after NULL", [](TParam& P) { P.SetAsInteger(1); }, {"1 ab one"}},
      {"id", "text that reads as the key", [](TParam& P) { P.SetAsString(u"3"); }, {"3 cd three"}},
      {"id", "a whole Double", [](TParam& P) { P.SetAsFloat(2.0); }, {"2 AB two"}},
      {"id", "a fraction", [](TParam& P) { P.SetAsFloat(2.5); }, {}},
      {"id", "beyond the column's range", [](TParam& P) { P.SetAsLargeInt(4294967298LL); }, {}},
      {"id", "a 64-bit integer in range", [](TParam& P) { P.SetAsLargeInt(3); }, {"3 cd three"}},
      {"code", "text in its case", [](TParam& P) { P.SetAsString(u"AB"); }, {"2 AB two"}},
      {"code", "text in the other case", [](TParam& P) { P.SetAsString(u"ab"); }, {"1 ab one"}},
      {"code", "text longer than the column", [](TParam& P) { P.SetAsString(u"abcde"); }, {}},
      {"code", "wide text",
       [](TParam& P) {
         P.SetAsString(u"cd");
         P.SetDataType(ftWideString);
       },
       {"3 cd three"}},
      {"code", "a number", [](TParam& P) { P.SetAsInteger(7); }, {}},
      {"code", "NULL", [](TParam& P) { P.Clear(); }, {}},
      {"code", "the row whose id is NULL", [](TParam& P) { P.SetAsString(u"ef"); }, {"NULL ef none"}},
  };
  // One kept statement per column runs through all its cases in turn: each run follows one with a
  // value of another type.
  std::unique_ptr<TMdbQuery> ById(NewQuery("SELECT id, code, name FROM k WHERE id = :k"));
  std::unique_ptr<TMdbQuery> ByCode(NewQuery("SELECT id, code, name FROM k WHERE code = :k"));
  ById->Prepare();
  ByCode->Prepare();
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Column) + ": " + C.What);
    const std::string Column(C.Column);
    TMdbQuery& Kept = Column == "id" ? *ById : *ByCode;
    EXPECT_EQ(RunWith(Kept, C.Set), C.Rows);
    std::unique_ptr<TMdbQuery> Scan(NewQuery("SELECT id, code, name FROM p WHERE " + Column + " = :k"));
    EXPECT_EQ(RunWith(*Scan, C.Set), C.Rows);
    // The key the other way round, and a constant instead of a parameter, the same.
    std::unique_ptr<TMdbQuery> Reversed(NewQuery("SELECT id, code, name FROM k WHERE :k = " + Column));
    EXPECT_EQ(RunWith(*Reversed, C.Set), C.Rows);
  }
  // The result of a lookup has the columns a scan's has.
  ById->Params().ParamByName(u"k")->SetAsInteger(2);
  ById->Open();
  ASSERT_EQ(ById->Fields().Count(), 3);
  EXPECT_EQ(StringToUTF8(ById->Fields()[2]->FieldName()), "name");
  EXPECT_EQ(ById->RecordCount(), 1);
  ById->Close();
}

TEST_F(MdbSQLPointLookup, KeysThatAreNotUniqueGiveEveryRow) {
  Exec("CREATE TABLE d (id INTEGER, name VARCHAR(10))");
  for (const char* Row : {"(1, 'one')", "(1, 'uno')", "(2, 'two')"}) Exec(std::string("INSERT INTO d VALUES ") + Row);
  const struct {
    const char* Index;
    const char* Drop;
  } Indexes[] = {
      {"CREATE INDEX d_id ON d (id)", "DROP INDEX d.d_id"},
      {"CREATE UNIQUE INDEX d_id_name ON d (id, name)", "DROP INDEX d.d_id_name"},
  };
  for (const auto& I : Indexes) {
    SCOPED_TRACE(I.Index);
    Exec(I.Index);
    std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT name FROM d WHERE id = :k"));
    Q->Prepare();
    EXPECT_EQ(RunWith(*Q, [](TParam& P) { P.SetAsInteger(1); }), Lines({"one", "uno"}));
    EXPECT_EQ(RunWith(*Q, [](TParam& P) { P.SetAsInteger(2); }), Lines({"two"}));
    Q.reset();
    Exec(I.Drop);
  }
}

// The index of a primary key spread over pages on several levels: every key is found, whether it is
// the first or last of its leaf or a separator of the pages above, and keys beyond either end, between
// the rows kept or deleted since are not; so again after a third of the rows went (pages merged).
TEST_F(MdbSQLPointLookup, EveryKeyOfAManyPageIndexIsFound) {
  Exec("CREATE TABLE m (id INTEGER NOT NULL, name VARCHAR(10), PRIMARY KEY (id))");
  constexpr int kRows = 3000;
  std::unique_ptr<TMdbQuery> Insert(NewQuery("INSERT INTO m VALUES (:id, :name)"));
  Insert->Prepare();
  Exec("START TRANSACTION");
  for (int i = 0; i < kRows; ++i) {
    Insert->Params()[0]->SetAsInteger(2 * i);
    Insert->Params()[1]->SetAsString(UTF8ToString("n" + std::to_string(2 * i)));
    Insert->ExecSQL();
  }
  Exec("COMMIT");
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT name FROM m WHERE id = :k"));
  Q->Prepare();
  const auto Check = [&](const std::function<bool(int)>& Kept) {
    for (int k = -1; k <= 2 * kRows; ++k) {
      const bool Present = k >= 0 && k % 2 == 0 && k < 2 * kRows && Kept(k / 2);
      const std::vector<std::string> Want =
          Present ? std::vector<std::string>{"n" + std::to_string(k)} : std::vector<std::string>{};
      ASSERT_EQ(RunWith(*Q, [&](TParam& P) { P.SetAsInteger(k); }), Want) << "key " << k;
    }
  };
  Check([](int) { return true; });
  std::unique_ptr<TMdbQuery> Delete(NewQuery("DELETE FROM m WHERE id = :id"));
  Delete->Prepare();
  Exec("START TRANSACTION");
  for (int i = 1; i < kRows; i += 3) {
    Delete->Params()[0]->SetAsInteger(2 * i);
    Delete->ExecSQL();
  }
  Exec("COMMIT");
  Check([](int i) { return i % 3 != 1; });
}

// A kept lookup runs after each step; the rows it finds are those of the table as the step left it.
TEST_F(MdbSQLPointLookup, KeptLookupsFollowChangesOfRowsAndStructure) {
  const std::vector<TStep> Steps = {
      {{}, 2, {"two"}},
      {{"INSERT INTO k VALUES (5, 'gh', 'five')"}, 5, {"five"}},
      {{"UPDATE k SET id = 6 WHERE id = 5"}, 5, {}},
      {{}, 6, {"five"}},
      {{"DELETE FROM k WHERE id = 6"}, 6, {}},
      // Without its unique index the key may repeat.
      {{"DROP INDEX k.k_id", "INSERT INTO k VALUES (2, 'ij', 'deux')"}, 2, {"deux", "two"}},
      {{"DELETE FROM k WHERE name = 'deux'", "CREATE UNIQUE INDEX k_id ON k (id)"}, 2, {"two"}},
      {{"ALTER TABLE k ADD (n INTEGER)"}, 3, {"three"}},
      {{"START TRANSACTION", "INSERT INTO k VALUES (8, 'kl', 'eight', NULL)"}, 8, {"eight"}},
      {{"ROLLBACK"}, 8, {}},
      {{"DROP TABLE k", "CREATE TABLE k (x INTEGER, name VARCHAR(10), id INTEGER PRIMARY KEY)",
        "INSERT INTO k VALUES (0, 'seven', 7)"},
       7,
       {"seven"}},
      {{}, 2, {}},
      {{"EMPTY TABLE k"}, 7, {}},
  };
  RunSteps("SELECT name FROM k WHERE id = :k", Steps, [&](const std::string& Statement) { Exec(Statement); });
}

// A kept lookup of columns of several kinds runs after each step: values set where the last run read
// NULL and NULL where it read values, another row, an uncommitted change and its rollback, a column
// added before them, the table made again with the columns elsewhere in the row and then with other
// types. Each run shows the row as the table holds it then.
TEST_F(MdbSQLPointLookup, KeptLookupsOfSeveralColumnsFollowTheirValuesAndPlaces) {
  Exec("CREATE TABLE v (id INTEGER NOT NULL, k INTEGER, s VARCHAR(12), f DOUBLE, d DATE, PRIMARY KEY (id))");
  Exec("INSERT INTO v VALUES (1, 10, 'ten', 1.5, CAST('2020/01/02' AS DATE))");
  const std::vector<TStep> Steps = {
      {{}, 1, {"1 10 ten 1.500 2020/1/2"}},
      {{"UPDATE v SET k = NULL, s = NULL, f = NULL, d = NULL WHERE id = 1"}, 1, {"1 NULL NULL NULL NULL"}},
      {{"INSERT INTO v VALUES (2, 20, 'twenty', 2.5, NULL)"}, 2, {"2 20 twenty 2.500 NULL"}},
      {{"UPDATE v SET s = 'one', f = -1 WHERE id = 1"}, 1, {"1 NULL one -1.000 NULL"}},
      {{}, 3, {}},
      {{"START TRANSACTION", "UPDATE v SET s = 'tx', k = 21 WHERE id = 2"}, 2, {"2 21 tx 2.500 NULL"}},
      {{"ROLLBACK"}, 2, {"2 20 twenty 2.500 NULL"}},
      {{"ALTER TABLE v ADD (n INTEGER)"}, 2, {"2 20 twenty 2.500 NULL"}},
      {{"DROP TABLE v",
        "CREATE TABLE v (d DATE, f DOUBLE, pad VARCHAR(40), s VARCHAR(12), k INTEGER, id INTEGER NOT NULL, "
        "PRIMARY KEY (id))",
        "INSERT INTO v (id, k, s, f, d, pad) VALUES (2, 22, 'again', 0.25, NULL, 'xxxxxxxx')"},
       2,
       {"2 22 again 0.250 NULL"}},
      {{"DROP TABLE v",
        "CREATE TABLE v (id INTEGER NOT NULL, k VARCHAR(5), s INTEGER, f INTEGER, d DOUBLE, PRIMARY KEY (id))",
        "INSERT INTO v VALUES (2, 'kk', 7, 8, 9.5)"},
       2,
       {"2 kk 7 8 9.500"}},
      {{"UPDATE v SET k = NULL WHERE id = 2"}, 2, {"2 NULL 7 8 9.500"}},
  };
  RunSteps("SELECT id, k, s, f, d FROM v WHERE id = :k", Steps, [&](const std::string& Statement) { Exec(Statement); });
}

// Another session commits between the runs of a kept lookup (on its own or in a transaction); each run
// finds the rows as the last commit left them, through index pages that commit replaced.
TEST_F(MdbSQLPointLookup, KeptLookupsSeeWhatAnotherSessionCommitted) {
  const auto Elsewhere = SecondSession();
  // Enough rows that the index spreads over several pages.
  for (int i = 10; i < 2010; ++i) {
    const std::string N = std::to_string(i);
    Exec("INSERT INTO k VALUES (" + N + ", '" + N + "', 'n')");
  }
  // The statements are run by the second session.
  const std::vector<TStep> Steps = {
      {{}, 2, {"two"}},
      {{"INSERT INTO k VALUES (5000, 'x1', 'late')"}, 5000, {"late"}},
      {{"UPDATE k SET name = 'changed' WHERE id = 2"}, 2, {"changed"}},
      {{"UPDATE k SET id = 5001 WHERE id = 5000"}, 5000, {}},
      {{}, 5001, {"late"}},
      {{"DELETE FROM k WHERE id = 5001"}, 5001, {}},
      {{"START TRANSACTION", "INSERT INTO k VALUES (6000, 'x2', 'tx')", "DELETE FROM k WHERE id = 1000", "COMMIT"},
       6000,
       {"tx"}},
      {{}, 1000, {}},
      {{"START TRANSACTION", "INSERT INTO k VALUES (7000, 'x3', 'gone')", "ROLLBACK"}, 7000, {}},
      {{"DELETE FROM k WHERE id >= 10 AND id < 1500"}, 1499, {}},
      {{}, 1500, {"n"}},
  };
  RunSteps("SELECT name FROM k WHERE id = :k", Steps, Elsewhere);
}

// Another session changes the indexes of the table between the runs of a kept lookup: drops the unique
// index (the key may then repeat), makes it again, puts an index that is not unique in its place,
// restructures the table, makes the table anew without an index and then with one. Each run finds
// the rows the table holds then, whichever index the last run chose.
TEST_F(MdbSQLPointLookup, KeptLookupsFollowIndexesAnotherSessionChanges) {
  const auto Elsewhere = SecondSession();
  const std::vector<TStep> Steps = {
      {{}, 2, {"two"}},
      {{"DROP INDEX k.k_id", "INSERT INTO k VALUES (2, 'ij', 'deux')"}, 2, {"deux", "two"}},
      {{"DELETE FROM k WHERE name = 'deux'", "CREATE UNIQUE INDEX k_id ON k (id)"}, 2, {"two"}},
      {{"DROP INDEX k.k_id", "CREATE INDEX k_id_any ON k (id)", "INSERT INTO k VALUES (3, 'mn', 'trois')"},
       3,
       {"three", "trois"}},
      {{"DELETE FROM k WHERE name = 'trois'", "DROP INDEX k.k_id_any", "CREATE UNIQUE INDEX k_id ON k (id)"},
       3,
       {"three"}},
      {{"ALTER TABLE k ADD (n INTEGER)"}, 1, {"one"}},
      {{"DROP TABLE k", "CREATE TABLE k (id INTEGER, name VARCHAR(10))", "INSERT INTO k VALUES (4, 'a')",
        "INSERT INTO k VALUES (4, 'b')"},
       4,
       {"a", "b"}},
      {{"DELETE FROM k WHERE name = 'b'", "CREATE UNIQUE INDEX k_id ON k (id)"}, 4, {"a"}},
      {{}, 1, {}},
  };
  RunSteps("SELECT name FROM k WHERE id = :k", Steps, Elsewhere);
}

// What a client sees of a kept lookup's result, run after run with values of changing kinds, is what a
// freshly prepared query shows for the same value: the fields (names, types, sizes, whether required),
// the values and NULLs, the row count, Bof and Eof, a bookmark that finds its row, and a result that
// refuses an edit. The table declares its key as PRIMARY KEY and has a unique index on another
// column; a parameter in the select list gives its column each run's type.
TEST_F(MdbSQLPointLookup, KeptLookupsShowWhatAFreshQueryShows) {
  Exec("CREATE TABLE tk (id INTEGER NOT NULL, code VARCHAR(6), f DOUBLE, PRIMARY KEY (id))");
  Exec("CREATE UNIQUE INDEX tk_code ON tk (code)");
  Exec("INSERT INTO tk VALUES (1, 't1', 1.5)");
  Exec("INSERT INTO tk VALUES (2, 't2', NULL)");
  Exec("INSERT INTO tk VALUES (3, NULL, 3.25)");
  // What a dataset shows, as one text per aspect.
  const auto Shown = [](TMdbQuery& Q) {
    std::vector<std::string> Out;
    for (int i = 0; i < Q.FieldDefs().Count(); ++i) {
      const TFieldDef* D = Q.FieldDefs().Items(i);
      Out.push_back(StringToUTF8(D->Name()) + " type " + std::to_string(D->DataType()) + " size " +
                    std::to_string(D->Size()) + (D->Required() ? " required" : ""));
    }
    Out.push_back("count " + std::to_string(Q.RecordCount()) + (Q.Bof() ? " bof" : "") + (Q.Eof() ? " eof" : ""));
    for (const std::string& R : Rows(&Q)) Out.push_back(R);
    Q.First();
    if (!Q.Eof()) {
      const TBookmark B = Q.GetBookmark();
      Q.Next();
      Out.push_back(std::string("bookmark ") + (Q.BookmarkValid(B) ? "valid" : "invalid"));
      Q.GotoBookmark(B);
      Out.push_back("back at " + MdbFieldText(Q.Fields()[0]));
    }
    Out.push_back(std::string(Q.CanModify() ? "modifiable" : "read-only"));
    bool Refused = false;
    try {
      Q.Edit();
      Q.Cancel();
    } catch (const Exception&) {
      Refused = true;
    }
    Out.push_back(Refused ? "edit refused" : "edit taken");
    return Out;
  };
  const struct {
    const char* What;
    std::function<void(TParam&)> SetKey;
    std::function<void(TParam&)> SetTag;
  } Cases[] = {
      {"a key", [](TParam& P) { P.SetAsInteger(2); }, [](TParam& P) { P.SetAsInteger(7); }},
      {"the same kinds again", [](TParam& P) { P.SetAsInteger(1); }, [](TParam& P) { P.SetAsInteger(8); }},
      {"a text tag", [](TParam& P) { P.SetAsInteger(3); }, [](TParam& P) { P.SetAsString(u"tag"); }},
      {"an integer tag again", [](TParam& P) { P.SetAsInteger(3); }, [](TParam& P) { P.SetAsInteger(9); }},
      {"a missing key", [](TParam& P) { P.SetAsInteger(5); }, [](TParam& P) { P.SetAsInteger(9); }},
      {"a NULL key", [](TParam& P) { P.Clear(); }, [](TParam& P) { P.SetAsInteger(9); }},
      {"a text key", [](TParam& P) { P.SetAsString(u"1"); }, [](TParam& P) { P.SetAsInteger(9); }},
      {"a Double key", [](TParam& P) { P.SetAsFloat(2.0); }, [](TParam& P) { P.SetAsFloat(0.5); }},
      {"a key after the Double", [](TParam& P) { P.SetAsInteger(2); }, [](TParam& P) { P.SetAsInteger(9); }},
  };
  for (const char* Where : {"id = :k", "code = :k"}) {
    const std::string SQL = std::string("SELECT id, code, f, :t AS tag FROM tk WHERE ") + Where;
    std::unique_ptr<TMdbQuery> Kept(NewQuery(SQL));
    Kept->Prepare();
    for (const auto& C : Cases) {
      SCOPED_TRACE(std::string(Where) + ": " + C.What);
      // The unique column is looked up by the key's text form.
      const auto SetKey = [&](TParam& P) {
        C.SetKey(P);
        if (std::string(Where) == "code = :k" && !P.IsNull()) P.SetAsString(u"t" + P.AsString());
      };
      // Each parameter starts from no type, as in a fresh query: a value set keeps the type the
      // parameter had.
      const auto Run = [&](TMdbQuery& Q) {
        for (const char16_t* Name : {u"k", u"t"}) {
          Q.Params().ParamByName(Name)->Clear();
          Q.Params().ParamByName(Name)->SetDataType(ftUnknown);
        }
        SetKey(*Q.Params().ParamByName(u"k"));
        C.SetTag(*Q.Params().ParamByName(u"t"));
        Q.Open();
        const std::vector<std::string> Out = Shown(Q);
        Q.Close();
        return Out;
      };
      std::unique_ptr<TMdbQuery> Fresh(NewQuery(SQL));
      const std::vector<std::string> Expected = Run(*Fresh);
      EXPECT_EQ(Run(*Kept), Expected);
      // Opened twice with the same values: the second open keeps what the first read.
      EXPECT_EQ(Run(*Kept), Expected);
    }
  }
}

}  // namespace
