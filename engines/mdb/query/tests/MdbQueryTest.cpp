// The query component: its text and parameters, Prepare and UnPrepare, Open and ExecSQL, RowsAffected,
// statements kept for parameters, DISTINCT over values that share a hash, master/detail, the statement
// events and ParamData.
#include <functional>
#include <unordered_map>

#include "MdbQueryTestSupport.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/runtime/MdbSQLParams.h"
#include "engines/mdb/storage/MdbMemoryTableData.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbSession.h"
#include "platform/classes/ComponentStreaming.h"

namespace {

class MdbQueryComponent : public MdbSqlTest {
 protected:
  // Each column as name:type:size, from the field definitions and the fields alike.
  static std::vector<std::string> Shape(TDataSet* D) {
    std::vector<std::string> R;
    for (int i = 0; i < D->FieldDefs().Count(); ++i) {
      const TFieldDef* F = D->FieldDefs().Items(i);
      R.push_back(StringToUTF8(F->Name()) + ":" + std::to_string(int(F->DataType())) + ":" + std::to_string(F->Size()));
    }
    std::string Fields = "fields";
    for (int i = 0; i < D->Fields().Count(); ++i) Fields += " " + StringToUTF8(D->Fields()[i]->FieldName());
    R.push_back(Fields);
    return R;
  }
  // What a run of Q gives: the rows and columns of its result or, run for its effect (Read given),
  // what Read reads after it; or its refusal.
  std::vector<std::string> Answer(TMdbQuery& Q, const std::function<std::vector<std::string>()>& Read = nullptr) {
    std::vector<std::string> R;
    try {
      if (Read) {
        Q.ExecSQL();
        R = Read();
      } else {
        Q.Open();
        R = Rows(&Q);
        for (const std::string& Column : Shape(&Q)) R.push_back(Column);
        Q.Close();
      }
    } catch (const EMdbException& E) {
      R = {"error " + std::to_string(E.NativeError)};
    } catch (const Exception& E) {
      // A refusal without a native code (an integer result out of its range) is an answer to compare too.
      R = {"refused: " + StringToUTF8(E.Message())};
    }
    return R;
  }
  void SetUp() override {
    MdbSqlTest::SetUp();
    MakeTable(u"t", {{u"id", ftInteger}, {u"name", ftString, 10}}, {{"1", "one"}, {"2", "two"}, {"3", "three"}}, u"id");
  }
  // A prepared INSERT and a prepared SELECT from a key on, over t made again with the rows 1 to 3.
  struct TKept {
    std::unique_ptr<TMdbQuery> Insert, Read;
    void Add(int Id, const char* Name) {
      Insert->Params().ParamByName(u"id")->SetAsInteger(Id);
      Insert->Params().ParamByName(u"name")->SetAsString(UTF8ToString(Name));
      Insert->ExecSQL();
      EXPECT_EQ(Insert->RowsAffected(), 1);
    }
    std::vector<std::string> ReadFrom(int Key) {
      Read->Params().ParamByName(u"k")->SetAsInteger(Key);
      Read->Open();
      std::vector<std::string> R = Rows(Read.get());
      Read->Close();
      return R;
    }
  };
  TKept KeptOverFreshTable() {
    Exec("DROP TABLE IF EXISTS t");
    MakeTable(u"t", {{u"id", ftInteger}, {u"name", ftString, 10}}, {{"1", "one"}, {"2", "two"}, {"3", "three"}}, u"id");
    TKept K{std::unique_ptr<TMdbQuery>(NewQuery("INSERT INTO t (id, name) VALUES (:id, :name)")),
            std::unique_ptr<TMdbQuery>(NewQuery("SELECT id, name FROM t WHERE id >= :k ORDER BY id"))};
    K.Insert->Prepare();
    K.Read->Prepare();
    return K;
  }
};

TEST_F(MdbQueryComponent, PositionalMarkersBecomeNamedParameters) {
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT name FROM t WHERE id = ? OR name = '?' OR id = ?"));
  EXPECT_EQ(StringToUTF8(Q->Text()), "SELECT name FROM t WHERE id = :Mdb_MS_Param0 OR name = '?' OR id = :Mdb_MS_Param1\r\n");
  ASSERT_EQ(Q->ParamCount(), 2);
  EXPECT_EQ(StringToUTF8(Q->Params()[0]->Name()), "Mdb_MS_Param0");
  EXPECT_EQ(StringToUTF8(Q->Params()[1]->Name()), "Mdb_MS_Param1");
  Q->Params()[0]->SetAsInteger(1);
  Q->Params()[1]->SetAsInteger(3);
  Q->Open();
  EXPECT_EQ(Sorted(Rows(Q.get())), Lines({"one", "three"}));
}

TEST_F(MdbQueryComponent, ParametersRunAgainWithNewValues) {
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT name FROM t WHERE id = :k"));
  ASSERT_EQ(Q->ParamCount(), 1);
  // Prepared, the query keeps its statement between runs and only hands it the new values.
  Q->Prepare();
  for (const auto& [Key, Name] : std::vector<std::pair<int, const char*>>{{2, "two"}, {2, "two"}, {3, "three"}, {1, "one"}}) {
    SCOPED_TRACE(Key);
    Q->Params().ParamByName(u"k")->SetAsInteger(Key);
    Q->Open();
    EXPECT_EQ(Rows(Q.get()), Lines({Name}));
    Q->Close();
  }
  EXPECT_TRUE(Q->Prepared());
  // A parameter keeps its value when the text changes but still names it.
  Q->SQL().SetText(u"SELECT id FROM t WHERE id >= :k");
  EXPECT_EQ(Q->Params().ParamByName(u"k")->AsInteger(), 1);
  Q->Open();
  EXPECT_EQ(Rows(Q.get()), Lines({"1", "2", "3"}));
}

// Each run hands the statement its values in their own types: a value of another type than the last
// run's is not converted to that type (2.5 is no 2, 4294967298 no 2 in 32 bits, text no number).
// Every run of a kept query gives what a fresh query gives for the same value.
TEST_F(MdbQueryComponent, KeptStatementsTakeEachValueInItsOwnType) {
  const struct {
    const char* What;
    std::function<void(TParam&)> Set;
  } Values[] = {
      {"an integer", [](TParam& P) { P.SetAsInteger(2); }},
      {"a fraction", [](TParam& P) { P.SetAsFloat(2.5); }},
      {"a whole Double", [](TParam& P) { P.SetAsFloat(3.0); }},
      {"a 64-bit integer", [](TParam& P) { P.SetAsLargeInt(4294967298LL); }},
      {"text", [](TParam& P) { P.SetAsString(u"1"); }},
      {"a date", [](TParam& P) { P.SetAsDateTime(2.0); }},
      {"an integer again", [](TParam& P) { P.SetAsInteger(3); }},
  };
  // A parameter in the select list gives the result column its run's type too: the result the kept
  // query reuses has the shape a fresh one has (2.5 no 2, a date no number).
  for (const char* Text : {"SELECT name FROM t WHERE id = :k", "SELECT name FROM t WHERE id = :k OR name = :k",
                           "SELECT :k AS v FROM t WHERE id = 1", "SELECT id, :k + 1 AS v FROM t WHERE id = 1"}) {
    SCOPED_TRACE(Text);
    std::unique_ptr<TMdbQuery> Kept(NewQuery(Text));
    Kept->Prepare();
    for (const auto& V : Values) {
      SCOPED_TRACE(V.What);
      std::unique_ptr<TMdbQuery> Fresh(NewQuery(Text));
      V.Set(*Fresh->Params().ParamByName(u"k"));
      std::vector<std::string> Expected;
      try {
        Fresh->Open();
        Expected = Rows(Fresh.get());
        for (const std::string& Column : Shape(Fresh.get())) Expected.push_back(Column);
      } catch (const EMdbException& E) {
        Expected = {"error " + std::to_string(E.NativeError)};
      }
      V.Set(*Kept->Params().ParamByName(u"k"));
      std::vector<std::string> Got;
      try {
        Kept->Open();
        Got = Rows(Kept.get());
        for (const std::string& Column : Shape(Kept.get())) Got.push_back(Column);
        Kept->Close();
      } catch (const EMdbException& E) {
        Got = {"error " + std::to_string(E.NativeError)};
      }
      EXPECT_EQ(Got, Expected);
    }
  }
}

// The fingerprint of the values is only a quick check: two different value lists may share it, and a
// kept query then still runs with the new values. Pairs run one after the other: the same bytes in
// two types, and two integers whose fingerprints coincide (found by a birthday search).
TEST_F(MdbQueryComponent, KeptStatementsTakeNewValuesWhoseFingerprintIsTheOld) {
  std::unordered_map<std::uint32_t, int> Seen;
  Seen.reserve(1 << 18);
  std::pair<int, int> Twins{0, 0};
  TMdbSQLParams Search;
  TMdbSQLParam* Value = Search.AddCreated();
  for (int v = 10; Twins.first == 0; ++v) {
    Value->SetAsInteger(v);
    const auto [It, New] = Seen.emplace(Search.GetHashValue(), v);
    if (!New) Twins = {It->second, v};
  }
  Exec("INSERT INTO t (id, name) VALUES (" + std::to_string(Twins.first) + ", 'twin a')");
  Exec("INSERT INTO t (id, name) VALUES (" + std::to_string(Twins.second) + ", 'twin b')");
  const struct {
    const char* What;
    std::function<void(TParam&)> First, Then;
  } Pairs[] = {
      {"a 64-bit integer, then the Double of its bits", [](TParam& P) { P.SetAsLargeInt(4607182418800017408LL); },
       [](TParam& P) { P.SetAsFloat(1.0); }},
      {"a Double, then the 64-bit integer of its bits", [](TParam& P) { P.SetAsFloat(1.0); },
       [](TParam& P) { P.SetAsLargeInt(4607182418800017408LL); }},
      {"two integers of one fingerprint", [&](TParam& P) { P.SetAsInteger(Twins.first); },
       [&](TParam& P) { P.SetAsInteger(Twins.second); }},
  };
  for (const auto& Pair : Pairs) {
    SCOPED_TRACE(Pair.What);
    const char* Text = "SELECT name FROM t WHERE id = :k";
    std::unique_ptr<TMdbQuery> Fresh(NewQuery(Text));
    Pair.Then(*Fresh->Params().ParamByName(u"k"));
    Fresh->Open();
    const std::vector<std::string> Expected = Rows(Fresh.get());
    std::unique_ptr<TMdbQuery> Kept(NewQuery(Text));
    Kept->Prepare();
    Pair.First(*Kept->Params().ParamByName(u"k"));
    Kept->Open();
    Kept->Close();
    Pair.Then(*Kept->Params().ParamByName(u"k"));
    Kept->Open();
    EXPECT_EQ(Rows(Kept.get()), Expected);
  }
}

// The fingerprint mixes at most 256 values; a statement of more parameters runs all the same, opened
// and executed, first and kept.
TEST_F(MdbQueryComponent, StatementsOfManyParametersRun) {
  constexpr int kCount = 300;
  std::string In;
  for (int i = 0; i < kCount; ++i) In += (i > 0 ? ", :p" : ":p") + std::to_string(i);
  std::unique_ptr<TMdbQuery> Read(NewQuery("SELECT name FROM t WHERE id IN (" + In + ") ORDER BY id"));
  std::unique_ptr<TMdbQuery> Change(NewQuery("UPDATE t SET name = name WHERE id IN (" + In + ")"));
  ASSERT_EQ(Read->ParamCount(), kCount);
  const struct {
    int Key;  // the value every parameter but the last gets; the last is 3
    std::vector<std::string> Rows;
  } Runs[] = {{1, {"one", "three"}}, {2, {"two", "three"}}, {9, {"three"}}};
  for (const bool Kept : {false, true}) {
    if (Kept) {
      Read->Prepare();
      Change->Prepare();
    }
    for (const auto& R : Runs) {
      SCOPED_TRACE(std::to_string(R.Key) + (Kept ? " kept" : " fresh"));
      for (TMdbQuery* Q : {Read.get(), Change.get()})
        for (int i = 0; i < kCount; ++i) Q->Params()[i]->SetAsInteger(i + 1 < kCount ? R.Key : 3);
      ASSERT_NO_THROW(Read->Open());
      EXPECT_EQ(Rows(Read.get()), R.Rows);
      Read->Close();
      ASSERT_NO_THROW(Change->ExecSQL());
      EXPECT_EQ(Change->RowsAffected(), static_cast<int>(R.Rows.size()));
    }
  }
}

// With ParamCheck off the text's markers create no parameters and the caller's own list is left as
// it is: the caller supplies the parameters the text needs.
TEST_F(MdbQueryComponent, ParamCheckOffLeavesTheParametersToTheCaller) {
  std::unique_ptr<TMdbQuery> Q(NewQuery(""));
  Q->SetParamCheck(false);
  Q->SQL().SetText(u"SELECT name FROM t WHERE id = :k");
  EXPECT_EQ(Q->ParamCount(), 0);
  Q->Params().CreateParam(ftInteger, u"k", ptInput)->SetAsInteger(2);
  Q->SQL().SetText(u"SELECT name FROM t WHERE id = :k OR id = :j");
  ASSERT_EQ(Q->ParamCount(), 1);
  EXPECT_EQ(Q->Params().ParamByName(u"k")->AsInteger(), 2);
  Q->SQL().SetText(u"SELECT name FROM t WHERE id = :k");
  Q->Open();
  EXPECT_EQ(Rows(Q.get()), Lines({"two"}));
}

// A kept statement fills its result again for each run (the copy is made in place): every form
// gives, run after run, what a fresh query of the same text gives for the same value, whether the
// previous run had more rows, fewer or none.
TEST_F(MdbQueryComponent, KeptStatementsGiveWhatAFreshQueryGives) {
  const char* const Texts[] = {
      "SELECT name FROM t WHERE id >= :k",
      "SELECT id * 10 AS n, name FROM t WHERE id < :k",
      "SELECT DISTINCT id - id AS z FROM t WHERE id >= :k",
      "SELECT TOP 2 id FROM t WHERE id >= :k",
      "SELECT id FROM t WHERE id >= :k ORDER BY name DESC",
      "SELECT a.id, b.name FROM t a JOIN t b ON b.id = a.id + 1 WHERE a.id >= :k",
      "SELECT name, COUNT(*) FROM t WHERE id >= :k GROUP BY name",
      // A sub-query runs again for each execution of its statement, with the new values.
      "SELECT name FROM t WHERE id IN (SELECT id FROM t WHERE id >= :k)",
      "SELECT name, (SELECT COUNT(*) FROM t WHERE id >= :k) FROM t",
      "SELECT id FROM t WHERE EXISTS (SELECT * FROM t WHERE id = :k)",
      "SELECT id FROM t WHERE id > ALL (SELECT id FROM t WHERE id < :k)",
      "SELECT a.id FROM t a WHERE EXISTS (SELECT * FROM t b WHERE b.id = a.id + 1 AND b.id >= :k)",
  };
  for (const char* Text : Texts) {
    SCOPED_TRACE(Text);
    std::unique_ptr<TMdbQuery> Kept(NewQuery(Text));
    Kept->Prepare();
    for (int Key : {1, 3, 9, 2, 0, 2}) {
      SCOPED_TRACE(Key);
      std::unique_ptr<TMdbQuery> Fresh(NewQuery(Text));
      Fresh->Params().ParamByName(u"k")->SetAsInteger(Key);
      Fresh->Open();
      Kept->Params().ParamByName(u"k")->SetAsInteger(Key);
      Kept->Open();
      EXPECT_EQ(Rows(Kept.get()), Rows(Fresh.get()));
      EXPECT_EQ(Shape(Kept.get()), Shape(Fresh.get()));
      Kept->Close();
    }
  }
}

// Every run of a kept statement answers as the same text run fresh with that run's values: a text as
// wide as it is (short after long, long after short), a value of another type, and a NULL, which meets
// the statement as a NULL literal would, whatever the run before had bound. Each select-list and value
// shape, over a table, a view, a derived table and a sub-query, through SELECT, INSERT, UPDATE, a block,
// an IF and an assignment, run kept through the whole sequence and compared at every step with a fresh
// query of the same text and values: its rows and columns, or what it stored, or its error.
TEST_F(MdbQueryComponent, KeptStatementsAnswerAsAFreshRunOfEachValue) {
  Exec("CREATE TABLE k (id INTEGER, name VARCHAR(4), tm TIME, mk MONEY)");
  Exec("INSERT INTO k VALUES (1, 'ab', CAST('13:45:10' AS TIME), CAST(7.25 AS MONEY))");
  Exec("CREATE VIEW kv AS SELECT id, name FROM k WHERE id > 0");
  Exec("CREATE TABLE d (id INTEGER, v VARCHAR(20))");
  using TBind = std::function<void(TParam&)>;
  // A text is handed as 8-bit text whatever the parameter held before.
  const auto Text = [](const char16_t* Value) -> TBind {
    return [Value](TParam& P) {
      P.SetDataType(ftString);
      P.SetAsString(Value);
    };
  };
  const TBind Short = Text(u"ab"), Long = Text(u"abcdef"), NumberText = Text(u"100"), Abc = Text(u"abc");
  // An empty text is a NULL text: of a type, where a NULL has none.
  const TBind Empty = Text(u"");
  const TBind Null = [](TParam& P) { P.Clear(); };
  const TBind Number = [](TParam& P) { P.SetAsInteger(100); };
  const TBind Moment = [](TParam& P) { P.SetAsDateTime(45366.5); };
  // One value per parameter and step.
  struct TStep {
    const char* What;
    std::vector<TBind> Values;
  };
  const std::vector<TStep> OneValue = {
      {"short", {Short}},        {"long", {Long}},   {"short again", {Short}}, {"NULL", {Null}},
      {"long after NULL", {Long}}, {"NULL again", {Null}}, {"a number", {Number}}, {"NULL after a number", {Null}},
      {"a number's text", {NumberText}}, {"a moment", {Moment}}, {"NULL after a moment", {Null}}, {"short at last", {Short}},
      {"empty", {Empty}}, {"NULL after empty", {Null}}, {"empty after NULL", {Empty}}, {"a number after empty", {Number}},
      {"empty after a number", {Empty}}, {"a date's text", {Text(u"2024/3/15")}}, {"empty at last", {Empty}},
  };
  const std::vector<TStep> TwoValues = {
      {"a moment, text", {Moment, Abc}}, {"NULL, text", {Null, Abc}},   {"text, text", {Long, Abc}},
      {"NULL, short", {Null, Short}},    {"NULL, long", {Null, Long}}, {"a moment, NULL", {Moment, Null}},
      {"NULL, NULL", {Null, Null}},      {"short, NULL", {Short, Null}},
      {"empty, NULL", {Empty, Null}},    {"NULL, empty", {Null, Empty}}, {"empty, a number", {Empty, Number}},
  };
  const struct {
    const char* Text;
    // Run for its effect: what d holds afterwards is compared (d holds (1, 'old') before each run).
    bool Changes;
    bool Pair;
  } Statements[] = {
      {"SELECT COALESCE(NULL, :p) AS v FROM k", false, false},
      {"SELECT CASE WHEN id = 1 THEN :p ELSE 'x' END AS v FROM k", false, false},
      {"SELECT CASE id WHEN 1 THEN :p END AS v FROM k", false, false},
      {"SELECT ISNULL(:p, 'z') AS v FROM k", false, false},
      {"SELECT NULLIF(:p, 'q') AS v FROM k", false, false},
      {"SELECT tm + :p AS v FROM k", false, false},
      {"SELECT mk + :p AS v FROM k", false, false},
      {"SELECT name + :p AS v FROM k", false, false},
      {"SELECT :p + name AS v FROM k", false, false},
      {"SELECT COUNT(*) FROM k WHERE name = :p", false, false},
      {"SELECT COUNT(*) FROM k WHERE COALESCE(NULL, :p) = 'abcdef'", false, false},
      {"SELECT v FROM (SELECT COALESCE(NULL, :p) AS v FROM k) x", false, false},
      {"SELECT name + :p AS v FROM kv", false, false},
      {"SELECT (SELECT COALESCE(NULL, :p) FROM k) AS v FROM k", false, false},
      {"SELECT COALESCE(NULL, :p) AS v FROM k UNION ALL SELECT 'z' FROM k", false, false},
      {"@r := COALESCE(NULL, :p); SELECT @r AS v FROM k", false, false},
      {"SELECT COALESCE(:p1, :p2) AS v FROM k", false, true},
      {"SELECT CASE WHEN id = 1 THEN :p1 ELSE :p2 END AS v FROM k", false, true},
      {"INSERT INTO d (id, v) SELECT 2, COALESCE(NULL, :p) FROM k", true, false},
      {"INSERT INTO d (id, v) VALUES (2, COALESCE(NULL, :p))", true, false},
      {"INSERT INTO d (id, v) SELECT 2, mk + :p FROM k", true, false},
      {"INSERT INTO d (id, v) SELECT 2, tm + :p FROM k", true, false},
      {"INSERT INTO d (id, v) SELECT 2, v FROM (SELECT CASE WHEN id = 1 THEN :p END AS v FROM k) x", true, false},
      {"UPDATE d SET v = COALESCE(NULL, :p)", true, false},
      {"UPDATE d SET v = v + :p", true, false},
      {"BEGIN INSERT INTO d (id, v) SELECT 2, COALESCE(NULL, :p) FROM k; END", true, false},
      {"IF 1 = 1 THEN INSERT INTO d (id, v) SELECT 2, ISNULL(:p, 'z') FROM k ELSE DELETE FROM d", true, false},
      {"INSERT INTO d (id, v) SELECT 2, COALESCE(:p1, :p2) FROM k", true, true},
      {"SELECT SUM(id + :p) AS v FROM k", false, false},
      {"SELECT :p AS v FROM k UNION ALL SELECT name FROM k", false, false},
      {"SELECT name AS v FROM k UNION ALL SELECT :p FROM k", false, false},
      {"SELECT DATEADD(DAY, 1, :p) AS v FROM k", false, false},
      {"SELECT ISNULL(EXP(:p), NULL) AS v FROM k", false, false},
      {"SELECT COALESCE(MOD(:p, 3), NULL) + id AS v FROM k", false, false},
      {"SELECT :p1 AS v FROM k UNION ALL SELECT :p2 FROM k", false, true},
      {"SELECT ISNULL(:p1, :p2) AS v FROM k", false, true},
      {"UPDATE d SET v = (SELECT tm + :p FROM k)", true, false},
      {"INSERT INTO d (id, v) VALUES (2, :p)", true, false},
      {"INSERT INTO d (id, v) VALUES (2, DATEADD(DAY, 1, :p))", true, false},
  };
  // What a run gives: the rows and columns of its result, or what d holds after it; or its error.
  const auto Run = [&](TMdbQuery& Q, bool Changes) {
    if (!Changes) return Answer(Q);
    Exec("DELETE FROM d");
    Exec("INSERT INTO d VALUES (1, 'old')");
    return Answer(Q, [&] {
      std::vector<std::string> R = Select("SELECT id, v FROM d ORDER BY id");
      R.push_back("rows " + std::to_string(Q.RowsAffected()));
      return R;
    });
  };
  const auto Bind = [](TMdbQuery& Q, const TStep& Step, bool Pair) {
    if (!Pair) return Step.Values[0](*Q.Params().ParamByName(u"p"));
    Step.Values[0](*Q.Params().ParamByName(u"p1"));
    Step.Values[1](*Q.Params().ParamByName(u"p2"));
  };
  for (const auto& S : Statements) {
    SCOPED_TRACE(S.Text);
    const std::vector<TStep>& Steps = S.Pair ? TwoValues : OneValue;
    // Forwards and backwards: each change of width, type and NULL-ness both ways.
    for (const bool Backwards : {false, true}) {
      std::unique_ptr<TMdbQuery> Kept(NewQuery(S.Text));
      Kept->Prepare();
      for (std::size_t i = 0; i < Steps.size(); ++i) {
        const TStep& Step = Steps[Backwards ? Steps.size() - 1 - i : i];
        SCOPED_TRACE(std::string(Step.What) + (Backwards ? " (backwards)" : ""));
        std::unique_ptr<TMdbQuery> Fresh(NewQuery(S.Text));
        Bind(*Fresh, Step, S.Pair);
        const std::vector<std::string> Expected = Run(*Fresh, S.Changes);
        Bind(*Kept, Step, S.Pair);
        EXPECT_EQ(Run(*Kept, S.Changes), Expected);
      }
    }
  }
}

// A kept statement reads its views and derived tables afresh on each run, whichever way their rows come
// (a copy made for a join, a grouping or a union, or the table's own rows through a WHERE), also where

// A parameter's kind is the one its last value states unless the program declared one: text written
// with AsString is 8-bit text in the system code page ('Äöü' is '??ü' in code page 936), whatever the
// parameter held before (a number, '', NULL, a wide value), and a wide value is wide text whatever it
// held before. Every ordered pair of bindings, the second run kept, answers as that binding run fresh:
// the rows, the columns' kinds, or what was stored in an 8-bit and a wide column.
TEST_F(MdbQueryComponent, KeptStatementsReadEachRebindingAsAFreshRunDoes) {
  Exec("CREATE TABLE k (id INTEGER, s VARCHAR(4))");
  Exec("INSERT INTO k VALUES (1, 'ab')");
  Exec("CREATE TABLE d (v VARCHAR(40), w WIDESTRING(40))");
  const struct {
    const char* What;
    std::function<void(TParam&)> Bind;
  } Bindings[] = {
      {"a number", [](TParam& P) { P.SetAsInteger(100); }},
      {"a fraction", [](TParam& P) { P.SetAsFloat(2.5); }},
      {"a moment", [](TParam& P) { P.SetAsDateTime(45366.5); }},
      {"a Boolean", [](TParam& P) { P.SetAsBoolean(true); }},
      {"a number as a value", [](TParam& P) { P.SetValue(Variant(7)); }},
      {"''", [](TParam& P) { P.SetAsString(u""); }},
      {"NULL", [](TParam& P) { P.Clear(); }},
      {"NULL as a value", [](TParam& P) { P.SetValue(Null()); }},
      {"ASCII", [](TParam& P) { P.SetAsString(u"xyz"); }},
      {"non-ASCII", [](TParam& P) { P.SetAsString(u"\u00C4\u00F6\u00FC"); }},
      {"longer, partly in the code page", [](TParam& P) { P.SetAsString(u"\u00C4rger \u00FCber \u00D6l \u4E2D\u6587"); }},
      {"a wide value", [](TParam& P) { P.SetValue(Variant(String(u"\u00C4\u00F6\u00FC"))); }},
      {"a wide ''", [](TParam& P) { P.SetValue(Variant(String())); }},
  };
  const struct {
    const char* Text;
    bool Changes;  // run for its effect: what d holds afterwards is compared
  } Statements[] = {
      {"SELECT s || :p AS v FROM k", false},
      {"SELECT :p AS v FROM k", false},
      {"SELECT COUNT(*) FROM k WHERE s || :p = 'ab??\u00FC'", false},
      {"INSERT INTO d (v, w) VALUES (:p, :p)", true},
  };
  const auto Run = [&](TMdbQuery& Q, bool Changes) {
    if (!Changes) return Answer(Q);
    Exec("DELETE FROM d");
    return Answer(Q, [&] { return Select("SELECT v, w FROM d"); });
  };
  // The order of the kept runs: each binding follows each other one (and itself) at least once.
  std::vector<std::size_t> Walk;
  for (std::size_t a = 0; a < std::size(Bindings); ++a) {
    Walk.insert(Walk.end(), {a, a});
    for (std::size_t b = a + 1; b < std::size(Bindings); ++b) Walk.insert(Walk.end(), {b, a});
  }
  for (const auto& S : Statements) {
    SCOPED_TRACE(S.Text);
    std::vector<std::vector<std::string>> Fresh;
    for (const auto& B : Bindings) {
      std::unique_ptr<TMdbQuery> Q(NewQuery(S.Text));
      B.Bind(*Q->Params().ParamByName(u"p"));
      Fresh.push_back(Run(*Q, S.Changes));
    }
    std::unique_ptr<TMdbQuery> Kept(NewQuery(S.Text));
    Kept->Prepare();
    for (std::size_t i = 0; i < Walk.size(); ++i) {
      SCOPED_TRACE(std::string(i > 0 ? Bindings[Walk[i - 1]].What : "nothing") + ", then " + Bindings[Walk[i]].What);
      Bindings[Walk[i]].Bind(*Kept->Params().ParamByName(u"p"));
      EXPECT_EQ(Run(*Kept, S.Changes), Fresh[Walk[i]]);
    }
  }
}
// the rows changed between two runs and the parameter did not.
TEST_F(MdbQueryComponent, KeptStatementsReadTheirViewsAndDerivedTablesAfresh) {
  Exec("CREATE VIEW joined AS SELECT a.id, b.name FROM t a JOIN t b ON b.id = a.id");
  Exec("CREATE VIEW grouped AS SELECT name, COUNT(*) AS n FROM t GROUP BY name");
  Exec("CREATE VIEW over AS SELECT id FROM joined WHERE id > 0");
  Exec("CREATE VIEW live AS SELECT * FROM t WHERE id > 0");
  const char* const Texts[] = {
      "SELECT COUNT(*) FROM joined WHERE id >= :k",
      "SELECT SUM(n) FROM grouped WHERE n >= :k",
      "SELECT COUNT(*) FROM over WHERE id >= :k",
      "SELECT COUNT(*) FROM live WHERE id >= :k",
      "SELECT COUNT(*) FROM (SELECT a.id FROM t a JOIN t b ON b.id = a.id) d WHERE id >= :k",
      "SELECT COUNT(*) FROM (SELECT id FROM t UNION SELECT id + 100 FROM t) u WHERE id >= :k",
      "SELECT COUNT(*) FROM (SELECT name FROM t GROUP BY name HAVING COUNT(*) >= :k) d",
      "SELECT name FROM t WHERE id IN (SELECT id FROM joined WHERE id >= :k) ORDER BY id",
  };
  int Next = 10;
  for (const char* Text : Texts) {
    SCOPED_TRACE(Text);
    std::unique_ptr<TMdbQuery> Kept(NewQuery(Text));
    Kept->Prepare();
    for (const char* Change : {"", "INSERT INTO t VALUES (#, 'n#')", "DELETE FROM t WHERE id = 2",
                               "UPDATE t SET id = id + 1000 WHERE id = 1", "INSERT INTO t VALUES (2, 'two')"}) {
      std::string Step = Change;
      for (std::size_t At; (At = Step.find('#')) != std::string::npos;) Step.replace(At, 1, std::to_string(Next));
      ++Next;
      SCOPED_TRACE(Step);
      if (!Step.empty()) Exec(Step);
      std::unique_ptr<TMdbQuery> Fresh(NewQuery(Text));
      Fresh->Params().ParamByName(u"k")->SetAsInteger(1);
      Fresh->Open();
      Kept->Params().ParamByName(u"k")->SetAsInteger(1);
      Kept->Open();
      EXPECT_EQ(Rows(Kept.get()), Rows(Fresh.get()));
      Kept->Close();
    }
  }
}

// A kept statement that is not running holds nothing open, whatever reads a table: its scan, a live
// result, a sub-query of its WHERE, its select list or its values, an assignment or a condition. DDL
// of the same session on the table goes through between two runs, the table whose conditions hold a
// sub-query among them, and the next run reads the tables as they then stand (a SELECT gives what a
// fresh one gives; a table dropped is missing for both).
TEST_F(MdbQueryComponent, AKeptStatementHoldsNothingOpenBetweenRuns) {
  const struct {
    const char* Text;
    bool Live;
  } Statements[] = {
      {"SELECT id FROM u WHERE id > :k", false},
      {"SELECT * FROM u WHERE id > :k", true},
      {"SELECT id FROM w WHERE id IN (SELECT id FROM u WHERE id > :k)", false},
      {"SELECT * FROM w WHERE id IN (SELECT id FROM u WHERE id > :k)", true},
      {"SELECT id, (SELECT COUNT(*) FROM u WHERE id > :k) FROM w", false},
      {"SELECT a.id FROM u a JOIN u b ON b.id = a.id WHERE a.id > :k", true},
      {"SELECT * FROM (SELECT * FROM u WHERE id > 0) d WHERE id > :k", true},
      {"SELECT * FROM w WHERE EXISTS (SELECT * FROM (SELECT id FROM u UNION SELECT 0 FROM u) d WHERE id > :k)", false},
      {"@r := (SELECT COUNT(*) FROM u WHERE id > :k); SELECT @r FROM w WHERE id = 1", false},
      {"IF (SELECT COUNT(*) FROM u WHERE id > :k) > 0 THEN @r := 'some' ELSE @r := 'none'; SELECT @r FROM w WHERE id = 1",
       false},
      {"UPDATE w SET name = 'x' WHERE id IN (SELECT id FROM u WHERE id > :k)", false},
      {"UPDATE w SET id = (SELECT MAX(id) FROM u) + :k WHERE id > 100", false},
      {"INSERT INTO w (id, name) VALUES ((SELECT COUNT(*) FROM u) + :k + 10, 'a')", false},
      {"INSERT INTO w (id, name) SELECT id + 100 + :k, 'b' FROM u", false},
      {"DELETE FROM w WHERE id > :k + 1000 AND id IN (SELECT id FROM u)", false},
  };
  const char* const Changes[] = {"ALTER TABLE u ADD (z INTEGER)", "EMPTY TABLE u", "DROP TABLE u",
                                 "ALTER TABLE w ADD (z INTEGER)", "DROP TABLE w"};
  // Its rows or the rows it changed; or its error.
  const auto Outcome = [&](TMdbQuery& Q, int K) {
    Q.Params().ParamByName(u"k")->SetAsInteger(K);
    try {
      if (StringToUTF8(Q.SQL().Text()).find("SELECT @r") != std::string::npos ||
          StringToUTF8(Q.SQL().Text()).rfind("SELECT", 0) == 0) {
        Q.Open();
        std::vector<std::string> R = Rows(&Q);
        Q.Close();
        return R;
      }
      Q.ExecSQL();
      return std::vector<std::string>{"changed"};
    } catch (const EMdbException& E) {
      return std::vector<std::string>{"error " + std::to_string(E.NativeError)};
    }
  };
  for (const auto& S : Statements) {
    for (const char* Change : Changes) {
      SCOPED_TRACE(std::string(S.Text) + (S.Live ? " (live), " : ", ") + Change);
      MakeTable(u"u", {{u"id", ftInteger}}, {{"1"}, {"2"}});
      MakeTable(u"w", {{u"id", ftInteger}, {u"name", ftString, 10}}, {{"1", "one"}, {"2", "two"}, {"3", "three"}});
      std::unique_ptr<TMdbQuery> Kept(NewQuery(S.Text, S.Live));
      Kept->Prepare();
      const std::vector<std::string> First = Outcome(*Kept, 0);
      EXPECT_TRUE(First.empty() || First.front().rfind("error", 0) != 0) << First.front();
      EXPECT_EQ(ExecError(Change), -1);
      std::unique_ptr<TMdbQuery> Fresh(NewQuery(S.Text, S.Live));
      const std::vector<std::string> Got = Outcome(*Kept, 1);
      if (Got == std::vector<std::string>{"changed"}) {
        EXPECT_EQ(std::string(Change).rfind("DROP", 0), std::string::npos);
      } else {
        EXPECT_EQ(Got, Outcome(*Fresh, 1));
      }
      Kept.reset();
      ExecError("DROP TABLE u");
      ExecError("DROP TABLE w");
    }
  }
}

// Two worlds alike, each a table t<w> and views over it: in one a statement is kept and run again, in
// the other the same text runs fresh each time, with the same values and after the same changes. A
// kept statement over a view or a derived table, whichever way its rows come (the table's own rows
// through a WHERE, a copy for a join, a grouping or a union), reads it as it stands at each run, with
// that run's values, and holds nothing open between runs: a change of the tables beneath goes through.
class MdbKeptOverViews : public MdbQueryComponent {
 protected:
  using TChange = std::function<void(const std::string& W)>;
  // The text with every {w} replaced by the world's name.
  static std::string In(std::string Text, const std::string& W) {
    for (std::size_t At; (At = Text.find("{w}")) != std::string::npos;) Text.replace(At, 3, W);
    return Text;
  }
  // A change of statements that must all go through.
  TChange Sql(std::vector<std::string> Statements) {
    return [this, Statements](const std::string& W) {
      for (const std::string& S : Statements) EXPECT_EQ(ExecError(In(S, W)), -1) << In(S, W);
    };
  }
  // The views of a world; Bound is the value a row's V must pass to be among their rows. Each gives
  // the columns K, V and G.
  void MakeViews(const std::string& W, int Bound) {
    const std::string B = std::to_string(Bound);
    Sql({"CREATE VIEW vp{w} AS SELECT * FROM t{w} WHERE V > " + B,
         "CREATE VIEW vj{w} AS SELECT a.K, a.V, a.G FROM t{w} a JOIN t{w} b ON b.K = a.K WHERE a.V > " + B,
         "CREATE VIEW vg{w} AS SELECT MAX(K) AS K, COUNT(*) AS V, G FROM t{w} WHERE V > " + B + " GROUP BY G",
         "CREATE VIEW vu{w} AS SELECT K, V, G FROM t{w} WHERE G = 0 AND V > " + B +
             " UNION SELECT K, V, G FROM t{w} WHERE G <> 0 AND V > " + B,
         "CREATE VIEW vv{w} AS SELECT K, V, G FROM vg{w} WHERE V > 0"})(W);
  }
  // Those of the views that stand.
  void DropViews(const std::string& W) {
    for (const char* V : {"vv", "vp", "vj", "vg", "vu"}) ExecError(In("DROP VIEW " + std::string(V) + "{w}", W));
  }
  void MakeWorld(const std::string& W) {
    Sql({"CREATE TABLE t{w} (K INTEGER, V INTEGER, G INTEGER)"})(W);
    FillWorld(W);
    MakeViews(W, 0);
  }
  // The world's table holds its first rows again.
  void FillWorld(const std::string& W) {
    Sql({"DELETE FROM t{w}", "INSERT INTO t{w} (K, V, G) VALUES (1, 1, 0)", "INSERT INTO t{w} (K, V, G) VALUES (2, 5, 1)",
         "INSERT INTO t{w} (K, V, G) VALUES (3, 7, 1)"})(W);
  }
  void DropWorld(const std::string& W) {
    DropViews(W);
    ExecError(In("DROP TABLE t{w} CASCADE", W));
  }
  // What a run with the values P and Q gives: its rows (a SELECT) or the rows it changed, then the
  // world's table; or its error.
  std::vector<std::string> Run(TMdbQuery& Query, const std::string& W, int P, int Q) {
    if (TParam* Param = Query.Params().FindParam(u"p")) Param->SetAsInteger(P);
    if (TParam* Param = Query.Params().FindParam(u"q")) Param->SetAsInteger(Q);
    std::vector<std::string> R;
    try {
      if (StringToUTF8(Query.SQL().Text()).rfind("SELECT", 0) == 0) {
        Query.Open();
        R = Rows(&Query);
        Query.Close();
      } else {
        Query.ExecSQL();
        R = {"changed " + std::to_string(Query.RowsAffected())};
      }
    } catch (const EMdbException& E) {
      return {"error " + std::to_string(E.NativeError)};
    }
    for (const std::string& Row : Sorted(Select(In("SELECT K, V, G FROM t{w}", W)))) R.push_back("t: " + Row);
    return R;
  }
};

TEST_F(MdbKeptOverViews, EveryRunReadsTheViewsAsTheyStandWithItsValues) {
  // Each shape is a FROM item of the columns K, V and G.
  const char* const Shapes[] = {
      "vp{w}", "vj{w}", "vg{w}", "vu{w}", "vv{w}",
      "(SELECT * FROM t{w} WHERE V > 0)",
      "(SELECT a.K, a.V, a.G FROM t{w} a JOIN t{w} b ON b.K = a.K)",
      "(SELECT MAX(K) AS K, COUNT(*) AS V, G FROM t{w} GROUP BY G)",
      "(SELECT K, V, G FROM t{w} WHERE G = 0 UNION SELECT K, V, G FROM t{w} WHERE G <> 0)",
      "(SELECT K, V, G FROM vg{w})",
  };
  // {s} is the shape. The rows INSERT adds are none the next runs read again.
  const char* const Statements[] = {
      "SELECT COUNT(*) FROM {s} s WHERE s.V > :p",
      "SELECT x.K, s.K FROM t{w} x JOIN {s} s ON s.G = x.G WHERE s.V > :p ORDER BY x.K, s.K",
      "SELECT K FROM t{w} WHERE K IN (SELECT s.K FROM {s} s WHERE s.V > :p) ORDER BY K",
      "SELECT K, (SELECT COUNT(*) FROM {s} s WHERE s.V > :p) FROM t{w} ORDER BY K",
      "INSERT INTO t{w} (K, V, G) SELECT s.K + :p + 100, s.V, 2 FROM {s} s WHERE s.V > :q AND s.K < 100",
      "UPDATE t{w} SET V = (SELECT MAX(s.V) FROM {s} s) + :p WHERE G = :q",
      "UPDATE t{w} SET V = V + :p WHERE K IN (SELECT s.K FROM {s} s WHERE s.G = :q)",
      "DELETE FROM t{w} WHERE K IN (SELECT s.K FROM {s} s WHERE s.G = :q AND s.V > :p)",
  };
  // Before each run, a change made in both worlds (nil: none); the run's values.
  const struct {
    const char* What;
    TChange Change;
    int P, Q;
  } Steps[] = {
      {"the first run", nullptr, 0, 0},
      {"new values", nullptr, 1000, 1},
      {"a row added", Sql({"INSERT INTO t{w} (K, V, G) VALUES (4, 9, 0)"}), 2, 0},
      {"the views made again otherwise", [&](const std::string& W) {
         DropViews(W);
         MakeViews(W, 4);
       }, 0, 1},
      {"the view over a view dropped", Sql({"DROP VIEW vv{w}"}), 0, 0},
      {"every view dropped", [&](const std::string& W) { DropViews(W); }, 0, 1},
      {"the views made again", [&](const std::string& W) { MakeViews(W, 0); }, 3, 1},
      {"a column added", Sql({"ALTER TABLE t{w} ADD (Z INTEGER)"}), 1, 0},
      {"the table emptied", Sql({"EMPTY TABLE t{w}"}), 0, 0},
      {"a row added", Sql({"INSERT INTO t{w} (K, V, G) VALUES (5, 6, 1)"}), 1, 1},
      {"the table dropped with its views", Sql({"DROP TABLE t{w} CASCADE"}), 0, 1},
      {"the table and its views made again", [&](const std::string& W) { MakeWorld(W); }, 2, 0},
  };
  // The steps end on the worlds as they began, but for their rows.
  MakeWorld("a");
  MakeWorld("b");
  for (const char* Shape : Shapes) {
    for (const char* Statement : Statements) {
      std::string Text = Statement;
      Text.replace(Text.find("{s}"), 3, Shape);
      SCOPED_TRACE(Text);
      FillWorld("a");
      FillWorld("b");
      std::unique_ptr<TMdbQuery> Kept(NewQuery(In(Text, "a")));
      Kept->Prepare();
      for (const auto& Step : Steps) {
        SCOPED_TRACE(std::string(Step.What) + ", p " + std::to_string(Step.P) + ", q " + std::to_string(Step.Q));
        if (Step.Change) {
          // A change the kept statement stood in the way of would be refused in its world alone.
          Step.Change("a");
          Step.Change("b");
        }
        std::unique_ptr<TMdbQuery> Fresh(NewQuery(In(Text, "b")));
        const std::vector<std::string> Expected = Run(*Fresh, "b", Step.P, Step.Q);
        EXPECT_EQ(Run(*Kept, "a", Step.P, Step.Q), Expected);
      }
    }
  }
  DropWorld("a");
  DropWorld("b");
}

// What a kept statement over a grouping or a join view gives run after run, in numbers: a view's copy
// is made again for each run, the run's values meet it, and a value's sub-query reads it as the table
// stands then. A view dropped and made again is read by its new definition, and a dropped one is
// missing as for a fresh statement; TABLES lists the tables there are at each run.
TEST_F(MdbKeptOverViews, EachRunMeetsTheViewWithItsOwnValues) {
  struct TRun {
    const char* Before;  // a statement run first (empty: none)
    int P, Q;
    std::vector<std::string> Rows;  // of Check, else of the statement; or its error
  };
  const struct {
    const char* Text;
    const char* Check;
    std::vector<TRun> Runs;
  } Cases[] = {
      {"SELECT COUNT(*) FROM vgx WHERE V > :p", nullptr, {{"", 0, 0, {"2"}}, {"", 1, 0, {"1"}}, {"", 0, 0, {"2"}}}},
      {"SELECT COUNT(*) FROM vjx WHERE V > :p", nullptr, {{"", 0, 0, {"3"}}, {"", 5, 0, {"1"}}}},
      {"SELECT COUNT(*) FROM (SELECT G FROM tx GROUP BY G HAVING COUNT(*) > :p) d", nullptr,
       {{"", 0, 0, {"2"}}, {"", 1, 0, {"1"}}}},
      {"INSERT INTO tx (K, V, G) SELECT K + :p, 0, 9 FROM vgx WHERE G = 0", "SELECT K FROM tx WHERE G = 9 ORDER BY K",
       {{"", 100, 0, {"101"}}, {"", 1000, 0, {"101", "1001"}}}},
      {"UPDATE tx SET V = (SELECT MAX(V) FROM vjx) + :p WHERE G = :q", "SELECT K, V FROM tx ORDER BY K",
       {{"", 100, 0, {"1 107", "2 5", "3 7"}}, {"", 1000, 1, {"1 107", "2 1107", "3 1107"}}}},
      {"UPDATE tx SET V = (SELECT COUNT(*) FROM vjx WHERE V > :p) WHERE G = :q", "SELECT K, V FROM tx ORDER BY K",
       {{"", 0, 0, {"1 3", "2 5", "3 7"}}, {"", 2, 1, {"1 3", "2 3", "3 3"}}}},
      {"DELETE FROM tx WHERE K IN (SELECT K FROM vgx WHERE G = :q)", "SELECT K FROM tx ORDER BY K",
       {{"", 0, 0, {"2", "3"}}, {"", 0, 1, {"2"}}}},
      {"SELECT COUNT(*) FROM vpx WHERE V > :p", nullptr,
       {{"", 0, 0, {"3"}},
        {"DROP VIEW vpx", 0, 0, {"error 11505"}},
        {"CREATE VIEW vpx AS SELECT * FROM tx WHERE V > 5", 0, 0, {"1"}},
        {"", 6, 0, {"1"}}}},
      {"SELECT COUNT(*) FROM TABLES WHERE [Table Name] LIKE 'tx%' AND :p = 0", nullptr,
       {{"", 0, 0, {"1"}},
        {"CREATE TABLE txnew (a INTEGER)", 0, 0, {"2"}},
        {"", 1, 0, {"0"}},
        {"DROP TABLE txnew", 0, 0, {"1"}}}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    MakeWorld("x");
    std::unique_ptr<TMdbQuery> Kept(NewQuery(Case.Text));
    Kept->Prepare();
    for (const TRun& R : Case.Runs) {
      SCOPED_TRACE(std::string(R.Before) + ", p " + std::to_string(R.P) + ", q " + std::to_string(R.Q));
      if (*R.Before != 0) {
        EXPECT_EQ(ExecError(R.Before), -1);
      }
      std::vector<std::string> Got = Run(*Kept, "x", R.P, R.Q);
      if (Case.Check != nullptr && Got.front().rfind("error", 0) != 0) Got = Select(Case.Check);
      else Got.erase(std::remove_if(Got.begin(), Got.end(), [](const std::string& L) { return L.rfind("t: ", 0) == 0; }),
                     Got.end());
      EXPECT_EQ(Got, R.Rows);
    }
    Kept.reset();
    DropWorld("x");
  }
}

// A kept query given another text reads the new statement's columns, not the ones it kept.
TEST_F(MdbQueryComponent, AnotherTextGivesItsOwnColumns) {
  const struct {
    const char* Text;
    std::vector<std::string> Shape;
    std::vector<std::string> Rows;
  } Steps[] = {
      {"SELECT id, name FROM t WHERE id = :k", {"id:3:0", "name:1:10", "fields id name"}, {"2 two"}},
      {"SELECT id, name FROM t WHERE id = :k", {"id:3:0", "name:1:10", "fields id name"}, {"2 two"}},
      {"SELECT name, id FROM t WHERE id = :k", {"name:1:10", "id:3:0", "fields name id"}, {"two 2"}},
      {"SELECT name AS id, id AS name FROM t WHERE id = :k", {"id:1:10", "name:3:0", "fields id name"}, {"two 2"}},
      {"SELECT id FROM t WHERE id = :k", {"id:3:0", "fields id"}, {"2"}},
  };
  std::unique_ptr<TMdbQuery> Q(NewQuery(Steps[0].Text));
  for (const auto& Step : Steps) {
    SCOPED_TRACE(Step.Text);
    Q->SQL().SetText(UTF8ToString(Step.Text));
    Q->Params().ParamByName(u"k")->SetAsInteger(2);
    Q->Prepare();
    for (int Run = 0; Run < 2; ++Run) {
      Q->Open();
      EXPECT_EQ(Shape(Q.get()), Step.Shape);
      EXPECT_EQ(Rows(Q.get()), Step.Rows);
      Q->Close();
    }
  }
}

// A kept statement opens again on the fields it made at its last open (a closed query shows none);
// a statement prepared anew, or another text, makes its own. A query freed while closed frees the
// fields it kept.
TEST_F(MdbQueryComponent, AKeptStatementOpensAgainOnItsFields) {
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT id, name FROM t WHERE id = :k"));
  Q->Prepare();
  Q->Params().ParamByName(u"k")->SetAsInteger(1);
  Q->Open();
  const TField* const Id = Q->FieldByName(u"id");
  const TField* const Name = Q->FieldByName(u"name");
  Q->Close();
  EXPECT_EQ(Q->Fields().Count(), 0);
  EXPECT_EQ(Q->FindField(u"id"), nullptr);
  for (const auto& [Key, Text] : std::vector<std::pair<int, const char*>>{{3, "3 three"}, {2, "2 two"}, {9, ""}}) {
    SCOPED_TRACE(Key);
    Q->Params().ParamByName(u"k")->SetAsInteger(Key);
    Q->Open();
    ASSERT_EQ(Q->Fields().Count(), 2);
    EXPECT_EQ(Q->Fields()[0], Id);
    EXPECT_EQ(Q->Fields()[1], Name);
    EXPECT_EQ(Id->DataSet(), Q.get());
    EXPECT_EQ(Rows(Q.get()), Key == 9 ? Lines({}) : Lines({Text}));
    Q->Close();
  }
  Q->UnPrepare();
  Q->Params().ParamByName(u"k")->SetAsInteger(2);
  Q->Open();
  EXPECT_EQ(Shape(Q.get()), Lines({"id:3:0", "name:1:10", "fields id name"}));
  EXPECT_EQ(Rows(Q.get()), Lines({"2 two"}));
  Q->Close();
  Q->SQL().SetText(u"SELECT name AS id FROM t WHERE id = :k");
  Q->Params().ParamByName(u"k")->SetAsInteger(3);
  Q->Prepare();
  for (int Run = 0; Run < 2; ++Run) {
    Q->Open();
    EXPECT_EQ(Shape(Q.get()), Lines({"id:1:10", "fields id"}));
    EXPECT_EQ(Rows(Q.get()), Lines({"three"}));
    Q->Close();
  }
}

// What an open read describes the cursor it came from, so a kept statement's next open takes the
// definitions as they are instead of reading them again: a field's empty default holder is no default,
// and where each visible field reads in the result table is kept with the definitions read.
class TDefinitionsProbe : public TMdbQuery {
 public:
  using TMdbQuery::TMdbQuery;
  bool DefinitionsDescribeCursor() const { return FHandle != nullptr && DefinitionsDescribe(FHandle); }
};

TEST_F(MdbQueryComponent, ReadDefinitionsDescribeTheirCursor) {
  for (const char* Text : {"SELECT id FROM t WHERE id = :k", "SELECT id, name FROM t WHERE id = :k",
                           "SELECT name, id * 2 AS d FROM t WHERE id >= :k ORDER BY name"}) {
    SCOPED_TRACE(Text);
    TDefinitionsProbe Q(Owner.get());
    Q.SQL().SetText(UTF8ToString(Text));
    Q.Params().ParamByName(u"k")->SetAsInteger(2);
    Q.Prepare();
    for (int Run = 0; Run < 2; ++Run) {
      Q.Open();
      EXPECT_TRUE(Q.DefinitionsDescribeCursor());
      Q.Close();
    }
  }
}

TEST_F(MdbQueryComponent, PrepareOpenAndCloseInAnyOrder) {
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT id FROM t WHERE id < 3"));
  EXPECT_EQ(Q->RowsAffected(), -1);
  Q->Prepare();
  EXPECT_TRUE(Q->Prepared());
  Q->Open();
  EXPECT_EQ(MdbErrorOf([&] { Q->Prepare(); }), 30141);
  Q->Close();
  // Closing freed the statement of a query without parameters; opening again makes a new one.
  Q->Open();
  EXPECT_EQ(Rows(Q.get()), Lines({"1", "2"}));
  Q->Close();
  Q->ExecSQL();
  EXPECT_EQ(Q->RowsAffected(), 0);
  Q->UnPrepare();
  EXPECT_FALSE(Q->Prepared());

  std::unique_ptr<TMdbQuery> Empty(NewQuery("  "));
  EXPECT_EQ(MdbErrorOf([&] { Empty->Prepare(); }), 30142);
  std::unique_ptr<TMdbQuery> None(NewQuery(""));
  EXPECT_EQ(MdbErrorOf([&] { None->ExecSQL(); }), 20034);
  // Emptied after it was prepared and run: the statement it had goes with its text.
  std::unique_ptr<TMdbQuery> Emptied(NewQuery("SELECT id FROM t WHERE id < :k"));
  Emptied->Params()[0]->SetAsInteger(3);
  Emptied->Prepare();
  Emptied->Open();
  Emptied->Close();
  Emptied->SQL().Clear();
  EXPECT_EQ(MdbErrorOf([&] { Emptied->Open(); }), 20034);
  EXPECT_EQ(MdbErrorOf([&] { Emptied->ExecSQL(); }), 20034);
}

// A statement holds its tables' locks only while it runs: the rows of a live result read after it
// take the table lock again, so another session's write lock refuses them.
TEST_F(MdbQueryComponent, ALiveResultLocksItsRowsAgainAfterTheStatement) {
  for (const char* Text : {"SELECT id FROM t", "SELECT id FROM t WHERE id >= 2"}) {
    SCOPED_TRACE(Text);
    std::unique_ptr<TMdbQuery> Q(NewQuery(Text, true));
    Q->Open();
    auto* C = dynamic_cast<TMdbLocalCursor*>(Q->Handle());
    ASSERT_NE(C, nullptr);
    auto* T = dynamic_cast<TMdbMemoryTableData*>(C->TableData());
    ASSERT_NE(T, nullptr);
    const std::uint32_t Wait = T->GetMaxWaitLockTime();
    T->SetMaxWaitLockTime(1);
    const std::int32_t Other = C->Session()->SessionID + 1000;
    ASSERT_TRUE(T->TryToLockTableRW(Other));
    EXPECT_NE(MdbErrorOf([&] { Q->Last(); }), -1);  // refused, not read
    T->TryToUnlockTableRW(Other);
    T->SetMaxWaitLockTime(Wait);
    Q->Last();
    EXPECT_TRUE(Q->Eof() || Q->Fields()[0]->AsInteger() == 3);
  }
}

// Prepared statements with parameters keep their tables open between runs, yet never stand in the
// way of what is done to those tables meanwhile, and each next run sees the table as it is then: an
// INSERT run three times with new values, and a SELECT opened again after the rows changed, across
// each change.
TEST_F(MdbQueryComponent, KeptStatementsCrossChangesOfTheirTable) {
  const struct {
    const char* Name;
    std::vector<const char*> Statements;  // "reconnect": the database closes and opens again
    std::vector<std::string> Rows;        // t's rows after the last insert
    std::vector<std::string> Columns;     // what SELECT * shows then
  } Crossings[] = {
      {"nothing", {}, {"1 one", "2 two", "3 three", "4 four", "5 five", "6 six"}, {"id", "name"}},
      {"ALTER TABLE", {"ALTER TABLE t ADD (n INTEGER)"}, {"1 one", "2 two", "3 three", "4 four", "5 five", "6 six"},
       {"id", "name", "n"}},
      {"DROP and CREATE",
       {"DROP TABLE t", "CREATE TABLE t (x INTEGER, id INTEGER, name VARCHAR(10))", "INSERT INTO t VALUES (0, 7, 'seven')"},
       {"5 five", "6 six", "7 seven"}, {"x", "id", "name"}},
      {"DROP INDEX", {"DROP INDEX t.t_index"}, {"1 one", "2 two", "3 three", "4 four", "5 five", "6 six"}, {"id", "name"}},
      {"CREATE INDEX", {"CREATE INDEX t_name ON t (name)"}, {"1 one", "2 two", "3 three", "4 four", "5 five", "6 six"},
       {"id", "name"}},
      {"EMPTY TABLE", {"EMPTY TABLE t"}, {"5 five", "6 six"}, {"id", "name"}},
      {"rollback", {"START TRANSACTION", "INSERT INTO t VALUES (9, 'nine')", "ROLLBACK"},
       {"1 one", "2 two", "3 three", "4 four", "5 five", "6 six"}, {"id", "name"}},
      {"reconnect", {"reconnect"}, {"1 one", "2 two", "3 three", "4 four", "5 five", "6 six"}, {"id", "name"}},
  };
  for (const auto& C : Crossings) {
    SCOPED_TRACE(C.Name);
    TKept K = KeptOverFreshTable();
    std::unique_ptr<TMdbQuery> All(NewQuery("SELECT * FROM t WHERE id > :k"));
    All->Prepare();
    const auto Add = [&](int Id, const char* Name) { K.Add(Id, Name); };
    const auto ReadFrom = [&](int Key) { return K.ReadFrom(Key); };
    All->Params().ParamByName(u"k")->SetAsInteger(100);
    All->Open();
    All->Close();
    Add(4, "four");
    EXPECT_EQ(ReadFrom(3), Lines({"3 three", "4 four"}));
    EXPECT_EQ(ReadFrom(4), Lines({"4 four"}));
    for (const char* S : C.Statements) {
      if (std::string(S) == "reconnect") {
        TMdbDatabase* D = GetDefaultSession()->OpenDatabaseByName("MEMORY", true, false, nullptr);
        ASSERT_NE(D, nullptr);
        D->Close();
        D->Open();
        GetDefaultSession()->CloseDatabase(D);
        continue;
      }
      EXPECT_NO_THROW(Exec(S)) << S;
    }
    Add(5, "five");
    Add(6, "six");
    EXPECT_EQ(ReadFrom(0), C.Rows);
    std::vector<std::string> FromFive;
    for (const std::string& R : C.Rows)
      if (std::stoi(R) >= 5) FromFive.push_back(R);
    EXPECT_EQ(ReadFrom(5), FromFive);
    All->Open();
    std::vector<std::string> Columns;
    for (int i = 0; i < All->Fields().Count(); ++i) Columns.push_back(StringToUTF8(All->Fields()[i]->FieldName()));
    All->Close();
    EXPECT_EQ(Columns, C.Columns);
  }
}

// A kept statement's tables give way to any session that needs them to itself, whichever way it
// asks: another session's components, or an engine session of its own reaching the table through its
// cursors. The statements then run on the table as it is.
TEST_F(MdbQueryComponent, KeptStatementsGiveWayToOtherSessions) {
  auto* Second = new TMdbSession(Owner.get());
  Second->SetSessionName("Second");
  Second->SetActive(true);
  const auto OtherQuery = [&](const char* SQL) {
    std::unique_ptr<TMdbQuery> Q(NewQuery(SQL));
    Q->SetSessionName("Second");
    Q->ExecSQL();
  };
  // An engine session of its own, and a cursor of it on Table, open unless only Named.
  TMdbLocalSession Engine;
  Engine.FDatabaseName = "MEMORY";
  Engine.FDatabaseFileName = "MEMORY";
  Engine.InMemory = true;
  Engine.SetConnected(true);
  const auto EngineCursor = [&](const char16_t* Table, bool Exclusive, bool Named = false) {
    std::unique_ptr<TMdbCursor> C = Engine.CreateCursor(Table, false);
    TMdbCursorParams P{Table};
    P.Exclusive = Exclusive;
    C->SetOpenParams(P);
    if (!Named) {
      C->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
      C->UseOwnRecordBuffer();
    }
    return C;
  };
  const struct {
    const char* Name;
    std::function<void()> Elsewhere;
    std::vector<std::string> Rows;  // t's rows after the next insert
  } Cases[] = {
      {"exclusive table component",
       [&] {
         TMdbTable T(nullptr);
         T.SetSessionName("Second");
         T.SetTableName(u"t");
         T.SetExclusive(true);
         T.Open();
         EXPECT_EQ(T.RecordCount(), 4);
       },
       {"1 one", "2 two", "3 three", "4 four", "5 five"}},
      {"DROP and CREATE through SQL",
       [&] {
         OtherQuery("DROP TABLE t");
         OtherQuery("CREATE TABLE t (id INTEGER, name VARCHAR(10))");
         OtherQuery("INSERT INTO t VALUES (7, 'seven')");
       },
       {"5 five", "7 seven"}},
      {"exclusive engine cursor",
       [&] {
         EXPECT_EQ(EngineCursor(u"t", true)->GetRecordCount(), 4);
       },
       {"1 one", "2 two", "3 three", "4 four", "5 five"}},
      {"engine cursor empties the table",
       [&] {
         EngineCursor(u"t", true)->EmptyTable();
       },
       {"5 five"}},
      {"engine cursor renames the table away and back",
       [&] {
         EngineCursor(u"t", false, true)->RenameTable(u"t2");
         EngineCursor(u"t2", false, true)->RenameTable(u"t");
       },
       {"1 one", "2 two", "3 three", "4 four", "5 five"}},
      {"all tables loaded in another session",
       [&] {
         auto* D = new TMdbDatabase(Owner.get());
         D->SetSessionName("Second");
         D->SetDatabaseName("MEMORY");
         D->Open();
         TMemoryStream S;
         TMdbWideStringList List;
         List.Add(u"t", false);
         D->SaveTablesToStream(&List, &S, caZLIB, 0, 1048576);
         S.SetPosition(0);
         D->LoadAllTablesFromStream(&S);
         D->Close();
       },
       {"1 one", "2 two", "3 three", "4 four", "5 five"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TKept K = KeptOverFreshTable();
    K.Add(4, "four");
    EXPECT_EQ(K.ReadFrom(3), Lines({"3 three", "4 four"}));
    EXPECT_NO_THROW(C.Elsewhere());
    EXPECT_NO_THROW(K.Add(5, "five"));
    EXPECT_EQ(K.ReadFrom(0), C.Rows);
  }
}

// A kept statement's tables stay registered for other sessions between its runs; a statement that
// goes, whichever way, takes them out, and the table is then another session's to take whole, any
// number of runs later.
TEST_F(MdbQueryComponent, AKeptStatementThatGoesLeavesItsTablesToOthers) {
  auto* Second = new TMdbSession(Owner.get());
  Second->SetSessionName("Second");
  Second->SetActive(true);
  const struct {
    const char* Name;
    std::function<void(TKept&)> Go;
  } Cases[] = {
      {"freed", [](TKept& K) { K.Read.reset(); }},
      {"unprepared", [](TKept& K) { K.Read->UnPrepare(); }},
      {"given new text", [](TKept& K) { K.Read->SQL().SetText(u"SELECT name FROM t"); }},
      {"kept", [](TKept&) {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TKept K = KeptOverFreshTable();
    for (int Run = 0; Run < 3; ++Run) EXPECT_EQ(K.ReadFrom(3), Lines({"3 three"}));
    C.Go(K);
    // Taken whole by the other session: a kept statement gives way, one gone leaves nothing.
    for (int Take = 0; Take < 2; ++Take) {
      TMdbTable T(nullptr);
      T.SetSessionName("Second");
      T.SetTableName(u"t");
      T.SetExclusive(true);
      EXPECT_NO_THROW(T.Open());
      EXPECT_EQ(T.RecordCount(), 3);
    }
    EXPECT_NO_THROW(Exec("DROP TABLE t"));
  }
}

// First straight after an open reads the rows again wherever they may differ from what the open
// read: a live result shows a change made since, the scroll events run, a data link hears of the
// move, and a dataset moved since comes back to its first row.
TEST_F(MdbQueryComponent, FirstAfterAnOpenShowsTheRowsAsTheyAreNow) {
  struct TCountingLink : TDataLink {
    int Changes = 0;
    void DataSetChanged() override { ++Changes; }
  };
  for (const bool Live : {false, true}) {
    SCOPED_TRACE(Live ? "live" : "copied");
    Exec("UPDATE t SET name = 'one' WHERE id = 1");
    std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT id, name FROM t WHERE id >= :k", Live));
    Q->Params().ParamByName(u"k")->SetAsInteger(1);
    Q->Prepare();
    for (int Run = 0; Run < 2; ++Run) {
      Q->Open();
      Exec(Run == 0 ? "UPDATE t SET name = 'uno' WHERE id = 1" : "UPDATE t SET name = 'one' WHERE id = 1");
      Q->First();
      // A copied result keeps the rows the statement copied; a live one reads the table.
      const char* const Now = Run == 0 ? "uno" : "one";
      EXPECT_EQ(StringToUTF8(Q->FieldByName(u"name")->AsString()), Live ? Now : (Run == 0 ? "one" : "uno"));
      Q->Close();
    }
  }
  Exec("UPDATE t SET name = 'one' WHERE id = 1");
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT id, name FROM t WHERE id >= :k"));
  Q->Params().ParamByName(u"k")->SetAsInteger(1);
  Q->Prepare();
  int Before = 0, After = 0;
  Q->BeforeScroll = [&](TDataSet&) { ++Before; };
  Q->AfterScroll = [&](TDataSet&) { ++After; };
  TDataSource Source(nullptr);
  Source.SetDataSet(Q.get());
  TCountingLink Link;
  Link.SetBufferCount(2);
  Link.SetDataSource(&Source);
  for (int Run = 0; Run < 3; ++Run) {
    SCOPED_TRACE(Run);
    Q->Open();
    const int Changes = Link.Changes, WentBefore = Before, WentAfter = After;
    Q->First();
    EXPECT_EQ(Link.Changes, Changes + 1);
    EXPECT_EQ(Before, WentBefore + 1);
    EXPECT_EQ(After, WentAfter + 1);
    EXPECT_EQ(Q->FieldByName(u"id")->AsInteger(), 1);
    EXPECT_TRUE(Q->Bof());
    EXPECT_FALSE(Q->Eof());
    Q->Next();
    Q->Next();
    EXPECT_EQ(Q->FieldByName(u"id")->AsInteger(), 3);
    EXPECT_EQ(Rows(Q.get()), Lines({"1 one", "2 two", "3 three"}));
    Q->Close();
    // Moved since the open: First goes back.
    Q->Open();
    Q->Next();
    Q->First();
    EXPECT_EQ(Q->FieldByName(u"id")->AsInteger(), 1);
    Q->Last();
    Q->First();
    EXPECT_EQ(Q->FieldByName(u"id")->AsInteger(), 1);
    EXPECT_EQ(Rows(Q.get()), Lines({"1 one", "2 two", "3 three"}));
    Q->Close();
  }
  Link.SetDataSource(nullptr);
}

// A kept statement's next open may take the last open's record buffers: each change of the field list
// or of the window between runs must still give every row its whole record and calculated area.
TEST_F(MdbQueryComponent, AKeptStatementFollowsItsClientsFieldsAndWindow) {
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT id, name FROM t WHERE id >= :k"));
  Q->Params().ParamByName(u"k")->SetAsInteger(1);
  Q->Prepare();
  Q->OnCalcFields = [](TDataSet& D) {
    if (TField* L = D.FindField(u"label")) L->SetAsString(D.FieldByName(u"name")->AsString() + u"-label-wider-than-any-row");
  };
  TDataSource Source(nullptr);
  Source.SetDataSet(Q.get());
  TDataLink Link;
  Link.SetDataSource(&Source);
  TField* Label = nullptr;
  struct TStep {
    const char* Change;
    std::function<void()> Make;
    std::vector<std::string> Rows;
  };
  const std::vector<TStep> Steps = {
      {"automatic fields", [] {}, {"1 one", "2 two", "3 three"}},
      {"persistent fields and a calculated one",
       [&] {
         auto* Id = new TIntegerField(Q.get());
         Id->SetFieldName(u"id");
         Id->SetDataSet(Q.get());
         auto* Name = new TStringField(Q.get());
         Name->SetFieldName(u"name");
         Name->SetSize(10);
         Name->SetDataSet(Q.get());
         Label = new TStringField(Q.get());
         Label->SetFieldName(u"label");
         Label->SetSize(60);
         Label->SetFieldKind(fkCalculated);
         Label->SetDataSet(Q.get());
       },
       {"1 one one-label-wider-than-any-row", "2 two two-label-wider-than-any-row", "3 three three-label-wider-than-any-row"}},
      {"a wider window", [&] { Link.SetBufferCount(4); }, {"1 one one-label-wider-than-any-row", "2 two two-label-wider-than-any-row", "3 three three-label-wider-than-any-row"}},
      {"the calculated field gone", [&] { delete Label; }, {"1 one", "2 two", "3 three"}},
      {"a narrower window", [&] { Link.SetBufferCount(1); }, {"1 one", "2 two", "3 three"}},
      {"automatic fields again", [&] { Q->Fields().Clear(); }, {"1 one", "2 two", "3 three"}},
  };
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(Step.Change);
    Step.Make();
    for (int Run = 0; Run < 2; ++Run) {
      Q->Open();
      EXPECT_EQ(Rows(Q.get()), Step.Rows);
      Q->Close();
    }
  }
  Link.SetDataSource(nullptr);
}

TEST_F(MdbQueryComponent, TheSameTextKeepsAnOpenQueryOpen) {
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT id FROM t"));
  Q->Open();
  Q->SetSQL(u"SELECT id FROM t");
  EXPECT_TRUE(Q->Active());
  Q->SetSQL(u"SELECT name FROM t");
  EXPECT_FALSE(Q->Active());
}

TEST_F(MdbQueryComponent, AFailedRunLeavesTheQueryUsable) {
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT id FROM t; SELECT nope FROM t"));
  EXPECT_EQ(MdbErrorOf([&] { Q->Open(); }), 10305);
  EXPECT_FALSE(Q->Active());
  Q->SQL().SetText(u"SELECT id FROM t WHERE id = 2");
  Q->Open();
  EXPECT_EQ(Rows(Q.get()), Lines({"2"}));
}

TEST_F(MdbQueryComponent, SelectIntoNeverReplacesATable) {
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT id INTO t FROM t WHERE id = 1"));
  EXPECT_EQ(MdbErrorOf([&] { Q->ExecSQL(); }), 30247);
  EXPECT_EQ(Select("SELECT id FROM t"), Lines({"1", "2", "3"}));
  std::unique_ptr<TMdbQuery> Into(NewQuery("SELECT id, name INTO u FROM t WHERE id > 1"));
  Into->ExecSQL();
  EXPECT_EQ(Into->RowsAffected(), 2);
  EXPECT_EQ(Select("SELECT name FROM u ORDER BY id"), Lines({"two", "three"}));
}

// Two different values whose 32-bit value hashes are equal are still two rows under DISTINCT.
TEST_F(MdbQueryComponent, DistinctComparesValuesNotHashes) {
  std::unordered_map<std::uint32_t, std::int32_t> Seen;
  Seen.reserve(1 << 20);
  std::int32_t A = -1, B = -1;
  TMdbVariant V;
  for (std::int32_t i = 0; i < 2000000 && A < 0; ++i) {
    V.SetAsInteger(i);
    const auto [It, New] = Seen.emplace(V.GetBinaryHash(), i);
    if (!New) {
      A = It->second;
      B = i;
    }
  }
  ASSERT_GE(A, 0) << "no two integers share a hash";
  MakeTable(u"h", {{u"v", ftInteger}},
            {{std::to_string(A)}, {std::to_string(B)}, {std::to_string(A)}, {"NULL"}, {"NULL"}});
  EXPECT_EQ(Select("SELECT DISTINCT v FROM h ORDER BY v"), Lines({"NULL", std::to_string(A).c_str(), std::to_string(B).c_str()}));
}

// A detail query takes its parameters from the master's current record and runs again as the
// master moves; parameters bound by the caller stay theirs.
TEST_F(MdbQueryComponent, DetailQueryFollowsItsMaster) {
  MakeTable(u"lines", {{u"id", ftInteger}, {u"tid", ftInteger}}, {{"10", "1"}, {"11", "1"}, {"30", "3"}});
  auto* Master = new TMdbTable(Owner.get());
  Master->SetTableName(u"t");
  Master->SetIndexName(u"t_index");
  Master->Open();
  TDataSource Source(nullptr);
  Source.SetDataSet(Master);
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT id FROM lines WHERE tid = :id"));
  Q->SetDataSource(&Source);
  EXPECT_EQ(Q->DataSource(), &Source);
  Q->Open();
  EXPECT_EQ(Sorted(Rows(Q.get())), Lines({"10", "11"}));
  struct Step {
    int Master;
    std::vector<std::string> Detail;
  };
  for (const Step& S : {Step{2, {}}, Step{3, {"30"}}, Step{1, {"10", "11"}}}) {
    SCOPED_TRACE(S.Master);
    if (S.Master == 1) Master->First();
    else Master->Next();
    EXPECT_EQ(Master->FieldByName(u"id")->AsInteger(), S.Master);
    EXPECT_TRUE(Q->Active());
    EXPECT_EQ(Sorted(Rows(Q.get())), S.Detail);
  }
  std::vector<TField*> MasterFields, DetailFields;
  Q->GetDetailLinkFields(MasterFields, DetailFields);
  ASSERT_EQ(MasterFields.size(), 1u);
  EXPECT_EQ(MasterFields[0], Master->FieldByName(u"id"));
  EXPECT_EQ(DetailFields.size(), 1u);

  // A value the caller bound wins over the master's.
  Q->Close();
  Q->Params().ParamByName(u"id")->SetAsInteger(3);
  Q->Open();
  EXPECT_EQ(Rows(Q.get()), Lines({"30"}));

  // A parameter the master has no field for is an error, not a silent NULL.
  std::unique_ptr<TMdbQuery> Stray(NewQuery("SELECT id FROM lines WHERE tid = :nope"));
  Stray->SetDataSource(&Source);
  EXPECT_THROW(Stray->Open(), EDatabaseError);
  EXPECT_FALSE(Stray->Active());

  // A master fed by the query itself would loop.
  TDataSource Back(nullptr);
  Back.SetDataSet(Q.get());
  EXPECT_THROW(Q->SetDataSource(&Back), EDatabaseError);
  Q->Close();
  Q->SetDataSource(nullptr);
}

TEST_F(MdbQueryComponent, StatementEventsOfTheDatabase) {
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT id FROM t"));
  // Prepared, the query holds its database component: the one whose events every query here meets.
  Q->Prepare();
  TMdbDatabase* D = Q->Database();
  ASSERT_NE(D, nullptr);
  std::vector<std::string> Seen;
  bool Block = false;
  D->BeforeExecuteSQL = [&](TMdbQuery* Sender, bool& Abort) {
    EXPECT_FALSE(Abort);
    Seen.push_back("before " + StringToUTF8(Sender->Text().substr(0, 6)));
    Abort = Block;
  };
  D->AfterExecuteSQL = [&](TMdbQuery* Sender) { Seen.push_back("after " + StringToUTF8(Sender->Text().substr(0, 6))); };
  Q->Open();
  Q->Close();
  std::unique_ptr<TMdbQuery> Into(NewQuery("SELECT id INTO v FROM t"));
  Into->ExecSQL();
  EXPECT_EQ(Seen, Lines({"before SELECT", "after SELECT", "before SELECT", "after SELECT"}));
  Block = true;
  Seen.clear();
  EXPECT_THROW(Q->Open(), EDatabaseError);
  std::unique_ptr<TMdbQuery> Blocked(NewQuery("SELECT id INTO w FROM t"));
  EXPECT_THROW(Blocked->ExecSQL(), EDatabaseError);
  EXPECT_EQ(Seen, Lines({"before SELECT", "before SELECT"}));
  EXPECT_FALSE(Q->Active());
  Block = false;
  EXPECT_EQ(Select("SELECT id FROM t"), Lines({"1", "2", "3"}));
  EXPECT_EQ(ErrorOf("SELECT id FROM w"), ErrorOf("SELECT id FROM nowhere"));
  D->BeforeExecuteSQL = nullptr;
  D->AfterExecuteSQL = nullptr;
}

// ParamData keeps every parameter's name, type and value through a component stream.
TEST_F(MdbQueryComponent, ParamDataRoundTrip) {
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT name FROM t WHERE id = :k OR name = :n OR id = :z"));
  Q->Params().ParamByName(u"k")->SetAsInteger(2);
  Q->Params().ParamByName(u"n")->SetAsString(u"three");
  Q->Params().ParamByName(u"z")->SetDataType(ftLargeint);
  TMemoryStream Stream;
  {
    TWriter W(&Stream);
    W.WriteProperties(Q.get());
    W.WriteListEnd();
  }
  std::unique_ptr<TMdbQuery> Copy(NewQuery("SELECT name FROM t WHERE id = :k OR name = :n OR id = :z"));
  Stream.SetPosition(0);
  {
    TReader R(&Stream);
    R.ReadProperties(Copy.get());
  }
  ASSERT_EQ(Copy->ParamCount(), 3);
  EXPECT_EQ(Copy->Params()[0]->AsInteger(), 2);
  EXPECT_EQ(Copy->Params()[1]->AsString(), u"three");
  EXPECT_TRUE(Copy->Params()[2]->IsNull());
  EXPECT_EQ(Copy->Params()[2]->DataType(), ftLargeint);
  Copy->Open();
  EXPECT_EQ(Sorted(Rows(Copy.get())), Lines({"three", "two"}));

  // A cut stream leaves the parameters as they were.
  const Int64 Whole = Stream.Size();
  for (Int64 Cut = 1; Cut < Whole; Cut += 7) {
    TMemoryStream Part;
    Part.Write(Stream.Memory(), Cut);
    Part.SetPosition(0);
    Copy->Close();
    TReader R(&Part);
    EXPECT_ANY_THROW(R.ReadProperties(Copy.get()));
    EXPECT_EQ(Copy->Params()[0]->AsInteger(), 2);
  }
}

}  // namespace
