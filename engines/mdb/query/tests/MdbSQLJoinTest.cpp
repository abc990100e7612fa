// Joins through the query component: inner, outer, cross, USING and NATURAL, keys with NULLs and
// case differences, conditions of ON against those of WHERE, and sub-queries in FROM.
#include "MdbQueryTestSupport.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <cctype>

#include "engines/mdb/query/MdbRelationalAlgebra.h"
#include "engines/mdb/query/MdbSQLProcessor.h"

namespace {

class MdbSQLJoin : public MdbSqlTest {
 protected:
  void SetUp() override {
    MdbSqlTest::SetUp();
    MakeTable(u"a", {{u"id", ftInteger}, {u"name", ftString, 10}}, {{"1", "x"}, {"2", "y"}, {"NULL", "n"}, {"3", "z"}});
    MakeTable(u"b", {{u"id", ftInteger}, {u"v", ftString, 10}},
              {{"1", "b1"}, {"1", "b1b"}, {"3", "b3"}, {"4", "b4"}, {"NULL", "bn"}});
    // The same rows with an index on the key: the probe reads through it.
    MakeTable(u"bi", {{u"id", ftInteger}, {u"v", ftString, 10}},
              {{"1", "b1"}, {"1", "b1b"}, {"3", "b3"}, {"4", "b4"}, {"NULL", "bn"}}, u"id");
    MakeTable(u"e", {{u"id", ftInteger}, {u"w", ftString, 10}}, {});
    MakeTable(u"q", {{u"k", ftInteger}}, {{"1"}});
    MakeTable(u"s1", {{u"s", ftString, 10}}, {{"Abc"}, {"abc"}});
    MakeTable(u"s2", {{u"s", ftString, 10}, {u"n", ftInteger}}, {{"abc", "1"}});
  }
};

TEST_F(MdbSQLJoin, JoinKindsGiveTheirRows) {
  struct Case {
    const char* SQL;
    std::vector<std::string> Expected;  // sorted
  };
  const std::vector<Case> Cases = {
      {"SELECT name, v FROM a JOIN b ON a.id = b.id", Lines({"x b1", "x b1b", "z b3"})},
      {"SELECT name, v FROM a INNER JOIN bi ON a.id = bi.id", Lines({"x b1", "x b1b", "z b3"})},
      {"SELECT name, v FROM a, b WHERE a.id = b.id", Lines({"x b1", "x b1b", "z b3"})},
      {"SELECT name, v FROM b, a WHERE b.id = a.id AND v <> 'b1'", Lines({"x b1b", "z b3"})},
      {"SELECT name, v FROM a LEFT JOIN b ON a.id = b.id", Lines({"n NULL", "x b1", "x b1b", "y NULL", "z b3"})},
      {"SELECT name, v FROM a LEFT OUTER JOIN bi ON a.id = bi.id", Lines({"n NULL", "x b1", "x b1b", "y NULL", "z b3"})},
      {"SELECT name, v FROM a RIGHT JOIN b ON a.id = b.id", Lines({"NULL b4", "NULL bn", "x b1", "x b1b", "z b3"})},
      {"SELECT name, v FROM a FULL JOIN b ON a.id = b.id",
       Lines({"NULL b4", "NULL bn", "n NULL", "x b1", "x b1b", "y NULL", "z b3"})},
      {"SELECT name, w FROM a LEFT JOIN e ON a.id = e.id", Lines({"n NULL", "x NULL", "y NULL", "z NULL"})},
      {"SELECT name, w FROM a JOIN e ON a.id = e.id", {}},
      {"SELECT name, w FROM e RIGHT JOIN a ON a.id = e.id", Lines({"n NULL", "x NULL", "y NULL", "z NULL"})},
      {"SELECT name, w FROM a FULL JOIN e ON a.id = e.id", Lines({"n NULL", "x NULL", "y NULL", "z NULL"})},
      {"SELECT w, name FROM e FULL JOIN a ON a.id = e.id", Lines({"NULL n", "NULL x", "NULL y", "NULL z"})},
      {"SELECT name FROM a CROSS JOIN e", {}},
      {"SELECT name, k FROM a CROSS JOIN q", Lines({"n 1", "x 1", "y 1", "z 1"})},
      {"SELECT name, k FROM a, q WHERE name > 'x'", Lines({"y 1", "z 1"})},
      // A condition on the padded side inside ON decides the match; in WHERE it drops the row.
      {"SELECT name, v FROM a LEFT JOIN b ON a.id = b.id AND b.v = 'b3'", Lines({"n NULL", "x NULL", "y NULL", "z b3"})},
      {"SELECT name, v FROM a LEFT JOIN b ON a.id = b.id WHERE b.v = 'b3'", Lines({"z b3"})},
      {"SELECT name, v FROM a LEFT JOIN b ON a.id = b.id WHERE b.v IS NULL", Lines({"n NULL", "y NULL"})},
      // A condition on the preserved side inside ON never removes a row of that side.
      {"SELECT name, v FROM a LEFT JOIN b ON a.id = b.id AND a.name = 'x'",
       Lines({"n NULL", "x b1", "x b1b", "y NULL", "z NULL"})},
      {"SELECT name, v FROM a LEFT JOIN b ON a.id = b.id AND a.id + 0 = b.id", Lines({"n NULL", "x b1", "x b1b", "y NULL", "z b3"})},
      {"SELECT name, v FROM a JOIN b ON a.id < b.id AND a.id = 3", Lines({"z b4"})},
      // Keys compare case-sensitively.
      {"SELECT s1.s, n FROM s1 JOIN s2 ON s1.s = s2.s", Lines({"abc 1"})},
      // USING and NATURAL: one column, read from whichever side has the row.
      {"SELECT id, name, v FROM a JOIN b USING (id)", Lines({"1 x b1", "1 x b1b", "3 z b3"})},
      {"SELECT id, name, v FROM a NATURAL JOIN b", Lines({"1 x b1", "1 x b1b", "3 z b3"})},
      {"SELECT id, v FROM a RIGHT JOIN b USING (id)", Lines({"1 b1", "1 b1b", "3 b3", "4 b4", "NULL bn"})},
      {"SELECT id FROM a FULL JOIN b USING (id)", Lines({"1", "1", "2", "3", "4", "NULL", "NULL"})},
      // Inside an expression or a condition the column of a FULL join is that of the side that has
      // the row.
      {"SELECT id * 10, v FROM a FULL JOIN b USING (id)",
       Lines({"10 b1", "10 b1b", "20 NULL", "30 b3", "40 b4", "NULL NULL", "NULL bn"})},
      {"SELECT v FROM a FULL JOIN b USING (id) WHERE id >= 3", Lines({"b3", "b4"})},
      {"SELECT name, v FROM a NATURAL FULL JOIN b WHERE id + 0 = 2 OR id = 4", Lines({"NULL b4", "y NULL"})},
      {"SELECT * FROM a JOIN b USING (id) WHERE v = 'b3'", Lines({"3 z 3 b3"})},
      {"SELECT a.id, b.id FROM a JOIN b USING (id) WHERE id = 3", Lines({"3 3"})},
      // Chains nest to the left; derived tables read a query's rows.
      {"SELECT name, v, k FROM a JOIN b ON a.id = b.id JOIN q ON q.k = a.id", Lines({"x b1 1", "x b1b 1"})},
      // An inner join onto a parenthesised join probes its table side; keys, USING and NULLs as above.
      {"SELECT name, v, k FROM q JOIN (a JOIN b ON a.id = b.id) ON q.k = a.id", Lines({"x b1 1", "x b1b 1"})},
      {"SELECT k, name, v FROM q JOIN (a LEFT JOIN b ON a.id = b.id) ON q.k + 1 = a.id", Lines({"1 y NULL"})},
      {"SELECT name, b.v FROM a JOIN (b JOIN bi USING (id)) ON a.id = b.id AND bi.v = b.v", Lines({"x b1", "x b1b", "z b3"})},
      {"SELECT id, name FROM a NATURAL JOIN (b JOIN q ON q.k = b.id)", Lines({"1 x", "1 x"})},
      {"SELECT d.id FROM (SELECT id FROM b WHERE id > 1) d", Lines({"3", "4"})},
      {"SELECT name, d.v FROM a JOIN (SELECT id, v FROM b) d ON a.id = d.id", Lines({"x b1", "x b1b", "z b3"})},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    EXPECT_EQ(Sorted(Select(C.SQL)), C.Expected);
  }
}

// The columns of a join (the texts a join refuses, with their codes, are in sql/select-errors.test).
TEST_F(MdbSQLJoin, Columns) {
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT * FROM a JOIN b USING (id)"));
  Q->Open();
  ASSERT_EQ(Q->Fields().Count(), 4);
  // Clashing column names take the table's name.
  EXPECT_EQ(StringToUTF8(Q->Fields()[2]->FieldName()), "b_id");
}


// A key probed through a hash (no index answers it) matches exactly the rows the same equality
// matches as a plain condition: across key types, NULLs, numbers of different types, and text that
// differs in case, trailing blanks or width.
TEST_F(MdbSQLJoin, HashedKeysMatchWhatTheEqualityMatches) {
  struct Case {
    TFieldType ScanType;
    int ScanSize;
    std::vector<TTestRow> Scan;
    TFieldType ProbeType;
    int ProbeSize;
    std::vector<TTestRow> Probe;
  };
  const std::vector<TTestRow> Texts = {{"abc", "1"}, {"ABC", "2"}, {"ab", "3"}, {"NULL", "4"}, {"abc ", "5"}, {"", "6"}};
  const std::vector<TTestRow> OtherTexts = {{"abc", "10"}, {"abc ", "11"}, {"Abc", "12"}, {"ab", "13"}, {"abc", "14"}, {"", "15"}};
  const std::vector<Case> Cases = {
      {ftInteger, 0, {{"1", "1"}, {"2", "2"}, {"NULL", "3"}, {"0", "4"}}, ftFloat, 0,
       {{"1", "10"}, {"2.5", "11"}, {"0", "12"}, {"NULL", "13"}, {"1", "14"}}},
      {ftFloat, 0, {{"1", "1"}, {"2.5", "2"}, {"-0", "3"}, {"NULL", "4"}}, ftInteger, 0,
       {{"1", "10"}, {"2", "11"}, {"0", "12"}, {"NULL", "13"}}},
      {ftLargeint, 0, {{"1", "1"}, {"3000000000", "2"}, {"3", "3"}}, ftInteger, 0, {{"1", "10"}, {"3", "11"}, {"3", "12"}}},
      // Every integer width hashes by its value: an unsigned 16-bit 40000 is no -25536.
      {ftSmallint, 0, {{"-5", "1"}, {"7", "2"}, {"NULL", "3"}}, ftLargeint, 0, {{"-5", "10"}, {"7", "11"}, {"8", "12"}}},
      {ftWord, 0, {{"40000", "1"}, {"1", "2"}}, ftInteger, 0, {{"40000", "10"}, {"-25536", "11"}, {"1", "12"}}},
      {ftLargeint, 0, {{"9007199254740993", "1"}, {"-3", "2"}}, ftFloat, 0, {{"9007199254740992", "10"}, {"-3", "11"}}},
      {ftString, 10, Texts, ftString, 10, OtherTexts},
      {ftString, 10, Texts, ftFixedChar, 5, OtherTexts},
      {ftWideString, 10, Texts, ftString, 10, OtherTexts},
      // Keys of unlike kinds are left to the plain comparison.
      {ftInteger, 0, {{"1", "1"}, {"2", "2"}}, ftString, 10, {{"1", "10"}, {"02", "11"}, {"x", "12"}}},
  };
  int n = 0;
  for (const Case& C : Cases) {
    const std::string Scan = "hs" + std::to_string(n), Probe = "hp" + std::to_string(n);
    ++n;
    MakeTable(UTF8ToString(Scan), {{u"k", C.ScanType, C.ScanSize}, {u"n", ftInteger}}, C.Scan);
    MakeTable(UTF8ToString(Probe), {{u"k", C.ProbeType, C.ProbeSize}, {u"n", ftInteger}}, C.Probe);
    const std::string Head = "SELECT s.n, p.n FROM " + Scan + " s JOIN " + Probe + " p ON ";
    SCOPED_TRACE(Head);
    // COALESCE(p.k, p.k) is p.k, but no key: every pair is compared.
    const std::vector<std::string> Expected = Sorted(Select(Head + "s.k = COALESCE(p.k, p.k)"));
    EXPECT_FALSE(Expected.empty());
    EXPECT_EQ(Sorted(Select(Head + "s.k = p.k")), Expected);
    EXPECT_EQ(Sorted(Select(Head + "p.k = s.k AND s.n = s.n")), Expected);
    const std::string Left = "SELECT s.n, p.n FROM " + Scan + " s LEFT JOIN " + Probe + " p ON ";
    EXPECT_EQ(Sorted(Select(Left + "s.k = p.k")), Sorted(Select(Left + "s.k = COALESCE(p.k, p.k)")));
  }
}

// A probe without join keys (CROSS JOIN, ON without an equality) finds the rows its own conditions
// keep once per execution: a condition on the probed table alone is decided once for each of its
// rows, not again for every scanned row. RANDOM shows it: decided once, every scanned row pairs with
// the same probed rows. The rows stay those of the nested loop where conditions depend on both sides,
// the unmatched rest of a FULL join, or an EXISTS on the probed row.
TEST_F(MdbSQLJoin, KeylessProbesDecideTheirOwnConditionsOnce) {
  // z is 0 in every row: ko.z = kp.z pairs every row with every row through a join key.
  std::vector<TTestRow> Outer, Probed;
  for (int i = 0; i < 30; ++i) Outer.push_back({std::to_string(i), std::to_string(i % 4), "0"});
  for (int i = 0; i < 40; ++i) Probed.push_back({std::to_string(i), std::to_string(i % 5), "0"});
  MakeTable(u"ko", {{u"a", ftInteger}, {u"b", ftInteger}, {u"z", ftInteger}}, Outer);
  MakeTable(u"kp", {{u"u", ftInteger}, {u"v", ftInteger}, {u"z", ftInteger}}, Probed);

  std::map<std::string, std::vector<std::string>> PairedWith;
  // A sub-query's condition does not choose the join order: the larger kp is the probed side.
  const char* Random = "SELECT ko.a, kp.u FROM ko CROSS JOIN kp WHERE EXISTS (SELECT * FROM ko x WHERE x.a = kp.u "
                       "AND RANDOM(2) = 0)";
  for (const std::string& Row : Select(Random)) {
    const std::size_t Blank = Row.find(' ');
    PairedWith[Row.substr(0, Blank)].push_back(Row.substr(Blank + 1));
  }
  ASSERT_EQ(PairedWith.size(), 30u);
  for (const auto& [Scanned, Rows] : PairedWith) EXPECT_EQ(Rows, PairedWith.begin()->second) << Scanned;

  struct Case {
    const char* SQL;
    const char* Expected;  // the same rows paired through the join key
  };
  const Case Cases[] = {
      {"SELECT ko.a, kp.u FROM ko CROSS JOIN kp WHERE EXISTS (SELECT * FROM ko x WHERE x.a = kp.u)",
       "SELECT ko.a, kp.u FROM ko JOIN kp ON ko.z = kp.z WHERE kp.u < 30"},
      {"SELECT ko.a, kp.u FROM ko, kp WHERE kp.v = 2 AND ko.b = 1",
       "SELECT ko.a, kp.u FROM ko JOIN kp ON ko.z = kp.z WHERE kp.v = 2 AND ko.b = 1"},
      {"SELECT ko.a, kp.u FROM ko JOIN kp ON ko.a < kp.u AND kp.v = 0 WHERE ko.a > 25",
       "SELECT ko.a, kp.u FROM ko JOIN kp ON ko.z = kp.z AND ko.a < kp.u AND kp.v = 0 WHERE ko.a > 25"},
      {"SELECT ko.a, kp.u FROM ko LEFT JOIN kp ON ko.a + 8 < kp.u AND kp.v = 1 WHERE ko.a > 25",
       "SELECT ko.a, kp.u FROM ko LEFT JOIN kp ON ko.z = kp.z AND ko.a + 8 < kp.u AND kp.v = 1 WHERE ko.a > 25"},
      {"SELECT ko.a, kp.u FROM ko FULL JOIN kp ON ko.a > kp.u + 25 AND kp.v = 0 WHERE ko.a > 27 OR kp.u > 37",
       "SELECT ko.a, kp.u FROM ko FULL JOIN kp ON ko.z = kp.z AND ko.a > kp.u + 25 AND kp.v = 0 "
       "WHERE ko.a > 27 OR kp.u > 37"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    const std::vector<std::string> Expected = Sorted(Select(C.Expected));
    EXPECT_FALSE(Expected.empty());
    EXPECT_EQ(Sorted(Select(C.SQL)), Expected);
  }
}

// A probe an index answers turns to the key hash once an execution has probed enough (at once when
// the scanned table is read whole, midway when a condition thins it): the rows and their order stay
// those of the nested loop, whichever way a probe went. The probed tables hold many rows per key,
// keys differing only in case or trailing blanks, NULLs, and rows whose places were freed and reused.
TEST_F(MdbSQLJoin, IndexedProbesKeepTheNestedLoopRowsAndOrder) {
  const std::vector<std::string> Texts = {"abc", "ABC", "abc ", "Abc", "ab", "", "NULL"};
  const std::vector<std::string> Reals = {"0", "-0", "1.5", "NULL", "2", "1.5"};
  std::vector<TTestRow> Probed, Outer;
  for (int i = 0; i < 64; ++i)
    Probed.push_back({i % 11 == 0 ? "NULL" : std::to_string(i * 5 % 7), Texts[static_cast<std::size_t>(i) % Texts.size()],
                      Reals[static_cast<std::size_t>(i) % Reals.size()], std::to_string(i)});
  for (int i = 0; i < 40; ++i)
    Outer.push_back({i % 13 == 5 ? "NULL" : std::to_string(i % 9), Texts[static_cast<std::size_t>(i * 3) % Texts.size()],
                     Reals[static_cast<std::size_t>(i * 5) % Reals.size()], std::to_string(i)});
  MakeTable(u"o", {{u"k", ftInteger}, {u"s", ftString, 10}, {u"f", ftFloat}, {u"n", ftInteger}}, Outer);
  struct Index {
    const char16_t* Table;
    const char16_t* Fields;
    TIndexOptions Options;
    const char16_t* Descending;
  };
  const std::vector<Index> Indexes = {{u"pk", u"k", 0, u""},
                                      {u"pkd", u"k", ixDescending, u"k"},
                                      {u"pks", u"k;s", 0, u""},
                                      {u"ps", u"s", 0, u""},
                                      {u"psn", u"s", ixCaseInsensitive, u""},
                                      {u"pf", u"f", 0, u""}};
  for (const Index& I : Indexes) {
    TMdbTable* T = MakeTable(I.Table, {{u"k", ftInteger}, {u"s", ftString, 10}, {u"f", ftFloat}, {u"n", ftInteger}}, Probed);
    T->AddIndex(String(I.Table) + u"_key", I.Fields, I.Options, I.Descending);
    // Freed places are taken again: the rows' order is no longer the order they came in.
    for (const char* SQL : {"DELETE FROM %s WHERE n < 12 AND n > 2", "INSERT INTO %s VALUES (3, 'abc', 0, 100)",
                            "INSERT INTO %s VALUES (5, 'ABC', 2, 101)", "INSERT INTO %s VALUES (3, 'Abc', 1.5, 102)"}) {
      std::string Text(SQL);
      Text.replace(Text.find("%s"), 2, StringToUTF8(String(I.Table)));
      std::unique_ptr<TMdbQuery> Q(NewQuery(Text));
      Q->ExecSQL();
    }
  }
  for (const Index& I : Indexes) {
    const std::string P = StringToUTF8(String(I.Table));
    for (const char* Key : {"k", "s", "f"}) {
      for (const char* Where : {"", " WHERE o.n < 4", " WHERE o.n < 30"}) {
        const std::string K = Key;
        const std::vector<std::pair<std::string, std::string>> Queries = {
            {"SELECT o.n, p.n FROM o JOIN " + P + " p ON ", Where},
            {"SELECT o.n, p.n FROM o LEFT JOIN " + P + " p ON ", Where},
            {"SELECT p.n, o.n FROM " + P + " p RIGHT JOIN o ON ", Where},
            {"SELECT o.n, p.n FROM o FULL JOIN " + P + " p ON ", Where},
        };
        for (const auto& [Head, Tail] : Queries) {
          SCOPED_TRACE(Head + K + Tail);
          const std::vector<std::string> Loop = Select(Head + "o." + K + " = COALESCE(p." + K + ", p." + K + ")" + Tail);
          EXPECT_FALSE(Loop.empty());
          EXPECT_EQ(Select(Head + "o." + K + " = p." + K + Tail), Loop);
        }
      }
    }
  }
  // A kept statement chooses again at every run: few probes through the index, many through the hash.
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT o.n, p.n FROM o LEFT JOIN pk p ON o.k = p.k WHERE o.n < :m"));
  Q->Prepare();
  for (int Bound : {3, 40, 2, 25}) {
    SCOPED_TRACE(Bound);
    Q->Params().ParamByName(u"m")->SetAsInteger(Bound);
    Q->Open();
    EXPECT_EQ(Rows(Q.get()),
              Select("SELECT o.n, p.n FROM o LEFT JOIN pk p ON o.k = COALESCE(p.k, p.k) WHERE o.n < " + std::to_string(Bound)));
    Q->Close();
  }
}

// Joins nested on either side of outer joins, checked against a nested-loop evaluation of the same
// joins over the same rows: small tables with NULL and duplicate keys, some with an index on the key.
class MdbSQLNestedJoin : public MdbSqlTest {
 protected:
  using TValue = std::optional<int>;
  using TRow = std::vector<TValue>;
  // Columns named "table.column".
  struct TRel {
    std::vector<std::string> Cols;
    std::vector<TRow> Rows;
    std::size_t Col(const std::string& Name) const {
      return static_cast<std::size_t>(std::find(Cols.begin(), Cols.end(), Name) - Cols.begin());
    }
  };
  using TCondition = std::function<bool(const TRel&, const TRow&)>;

  void SetUp() override {
    MdbSqlTest::SetUp();
    Add("t1", u"v", {{"1", "10"}, {"1", "11"}, {"2", "12"}, {"NULL", "13"}, {"5", "14"}});
    Add("t2", u"w", {{"1", "30"}, {"2", "30"}, {"2", "33"}, {"NULL", "31"}, {"3", "31"}});
    Add("t3", u"x", {{"2", "30"}, {"3", "31"}, {"NULL", "32"}, {"2", "33"}, {"6", "34"}});
    Add("t3i", u"x", {{"2", "30"}, {"3", "31"}, {"NULL", "32"}, {"2", "33"}, {"6", "34"}}, u"k");
    Add("e", u"y", {});
  }

  // A table of an integer key k and one integer column, and its rows for the nested loops.
  void Add(const std::string& Table, const char16_t* Column, const std::vector<TTestRow>& Rows,
           const String& Index = String()) {
    MakeTable(UTF8ToString(Table), {{u"k", ftInteger}, {Column, ftInteger}}, Rows, Index);
    TRel R;
    R.Cols = {Table + ".k", Table + "." + StringToUTF8(String(Column))};
    for (const TTestRow& Row : Rows) {
      TRow V;
      for (const std::string& Text : Row) V.push_back(Text == "NULL" ? TValue() : TValue(std::stoi(Text)));
      R.Rows.push_back(V);
    }
    Tables[Table] = R;
  }

  // The nested-loop join: every pair On holds for, a preserved row without one padded with NULLs.
  static TRel Join(const TRel& L, const TRel& R, char Kind, const TCondition& On) {
    TRel Out;
    Out.Cols = L.Cols;
    Out.Cols.insert(Out.Cols.end(), R.Cols.begin(), R.Cols.end());
    std::vector<bool> RightMatched(R.Rows.size());
    for (const TRow& A : L.Rows) {
      bool Matched = false;
      for (std::size_t j = 0; j < R.Rows.size(); ++j) {
        TRow Pair = A;
        Pair.insert(Pair.end(), R.Rows[j].begin(), R.Rows[j].end());
        if (!On(Out, Pair)) continue;
        Out.Rows.push_back(Pair);
        Matched = true;
        RightMatched[j] = true;
      }
      if (!Matched && (Kind == 'L' || Kind == 'F')) {
        TRow Pair = A;
        Pair.resize(Out.Cols.size());
        Out.Rows.push_back(Pair);
      }
    }
    for (std::size_t j = 0; j < R.Rows.size() && (Kind == 'R' || Kind == 'F'); ++j) {
      if (RightMatched[j]) continue;
      TRow Pair(L.Cols.size());
      Pair.insert(Pair.end(), R.Rows[j].begin(), R.Rows[j].end());
      Out.Rows.push_back(Pair);
    }
    return Out;
  }

  // A = B in three-valued logic: True only for two equal values.
  static TCondition Eq(const std::string& A, const std::string& B) {
    return [A, B](const TRel& R, const TRow& Row) {
      const TValue& X = Row[R.Col(A)];
      const TValue& Y = Row[R.Col(B)];
      return X && Y && *X == *Y;
    };
  }
  static TCondition Both(TCondition A, TCondition B) {
    return [A, B](const TRel& R, const TRow& Row) { return A(R, Row) && B(R, Row); };
  }

  // R with the column Name appended: COALESCE of the columns Copies (a merged USING column).
  static TRel Merge(TRel R, const std::string& Name, const std::vector<std::string>& Copies) {
    R.Cols.push_back(Name);
    for (TRow& Row : R.Rows) {
      TValue V;
      for (const std::string& C : Copies)
        if (!V) V = Row[R.Col(C)];
      Row.push_back(V);
    }
    return R;
  }

  static TRel Where(TRel R, const TCondition& C) {
    std::vector<TRow> Kept;
    for (const TRow& Row : R.Rows)
      if (C(R, Row)) Kept.push_back(Row);
    R.Rows = Kept;
    return R;
  }

  // The rows as the query shows them: the columns of Select, sorted.
  static std::vector<std::string> Show(const TRel& R, const std::vector<std::string>& Select) {
    std::vector<std::string> Lines;
    for (const TRow& Row : R.Rows) {
      std::string Line;
      for (const std::string& C : Select) {
        const TValue& V = Row.at(R.Col(C));
        Line += (Line.empty() ? "" : " ") + (V ? std::to_string(*V) : std::string("NULL"));
      }
      Lines.push_back(Line);
    }
    return Sorted(Lines);
  }

  static std::string SelectList(const std::vector<std::string>& Columns) {
    std::string S;
    for (const std::string& C : Columns) S += (S.empty() ? "" : ", ") + C;
    return S;
  }

  std::map<std::string, TRel> Tables;
};

TEST_F(MdbSQLNestedJoin, OuterJoinsOntoJoinsGiveTheNestedLoopRows) {
  const auto& T1 = Tables["t1"];
  const auto& T2 = Tables["t2"];
  const auto& T3 = Tables["t3"];
  const auto& T3i = Tables["t3i"];
  const auto& E = Tables["e"];
  const auto Always = [](const TRel&, const TRow&) { return true; };
  const auto Less = [](const TRel& R, const TRow& Row) {
    const TValue& A = Row[R.Col("t1.k")];
    const TValue& B = Row[R.Col("t2.k")];
    return A && B && *A < *B;
  };
  const auto XAbove = [](int Bound) {
    return [Bound](const TRel& R, const TRow& Row) {
      const TValue& X = Row[R.Col("t3.x")];
      return X && *X > Bound;
    };
  };
  const std::vector<std::string> All3 = {"t1.v", "t2.w", "t3.x"};
  struct Case {
    std::string From;
    TRel Expected;
    std::vector<std::string> Columns;
  };
  const TRel T2T3 = Join(T2, T3, 'I', Eq("t2.k", "t3.k"));
  const std::vector<Case> Cases = {
      {"t1 LEFT JOIN (t2 JOIN t3 ON t2.k = t3.k) ON t1.k = t2.k", Join(T1, T2T3, 'L', Eq("t1.k", "t2.k")), All3},
      {"t1 LEFT JOIN (t2 JOIN t3i t3 ON t2.k = t3.k) ON t1.k = t3.k", Join(T1, Join(T2, T3i, 'I', Eq("t2.k", "t3i.k")), 'L', Eq("t1.k", "t3i.k")),
       {"t1.v", "t2.w", "t3i.x"}},
      // The key onto a column the inner join pads.
      {"t1 LEFT JOIN (t2 LEFT JOIN t3 ON t2.k = t3.k) ON t1.k = t3.k",
       Join(T1, Join(T2, T3, 'L', Eq("t2.k", "t3.k")), 'L', Eq("t1.k", "t3.k")), All3},
      {"(t2 JOIN t3 ON t2.k = t3.k) RIGHT JOIN t1 ON t2.k = t1.k", Join(T2T3, T1, 'R', Eq("t2.k", "t1.k")), All3},
      {"t1 FULL JOIN (t2 JOIN t3 ON t2.k = t3.k) ON t1.k = t2.k", Join(T1, T2T3, 'F', Eq("t1.k", "t2.k")), All3},
      {"t1 FULL JOIN (t2 FULL JOIN t3 ON t2.k = t3.k) ON t1.k = t3.k",
       Join(T1, Join(T2, T3, 'F', Eq("t2.k", "t3.k")), 'F', Eq("t1.k", "t3.k")), All3},
      {"(t1 LEFT JOIN t2 ON t1.k = t2.k) FULL JOIN (t3 JOIN t3i ON t3.k = t3i.k) ON t2.k = t3.k",
       Join(Join(T1, T2, 'L', Eq("t1.k", "t2.k")), Join(T3, T3i, 'I', Eq("t3.k", "t3i.k")), 'F', Eq("t2.k", "t3.k")),
       {"t1.v", "t2.w", "t3.x", "t3i.x"}},
      {"(t1 JOIN t2 ON t1.k = t2.k) JOIN (t3 LEFT JOIN t3i ON t3.x = t3i.x + 1) ON t2.k = t3.k",
       Join(Join(T1, T2, 'I', Eq("t1.k", "t2.k")),
            Join(T3, T3i, 'L',
                 [](const TRel& R, const TRow& Row) {
                   const TValue& A = Row[R.Col("t3.x")];
                   const TValue& B = Row[R.Col("t3i.x")];
                   return A && B && *A == *B + 1;
                 }),
            'I', Eq("t2.k", "t3.k")),
       {"t1.v", "t2.w", "t3.x", "t3i.x"}},
      // No key: every copied row is tried.
      {"t1 LEFT JOIN (t2 JOIN t3 ON t2.k = t3.k) ON t1.k < t2.k", Join(T1, T2T3, 'L', Less), All3},
      // The rest of ON against the copied join decides the match only.
      {"t1 LEFT JOIN (t2 JOIN t3 ON t2.k = t3.k) ON t1.k = t2.k AND t3.x > 30",
       Join(T1, T2T3, 'L', Both(Eq("t1.k", "t2.k"), XAbove(30))), All3},
      {"t1 FULL JOIN (t2 JOIN t3 ON t2.k = t3.k) ON t1.k = t2.k AND t1.v = 12",
       Join(T1, T2T3, 'F', Both(Eq("t1.k", "t2.k"), [](const TRel& R, const TRow& Row) {
              return Row[R.Col("t1.v")] == TValue(12);
            })),
       All3},
      // Two keys into the copy.
      {"t1 LEFT JOIN (t2 JOIN t3 ON t2.k = t3.k) ON t1.k = t2.k AND t1.v + 20 = t3.x",
       Join(T1, T2T3, 'L',
            Both(Eq("t1.k", "t2.k"),
                 [](const TRel& R, const TRow& Row) {
                   const TValue& A = Row[R.Col("t1.v")];
                   const TValue& B = Row[R.Col("t3.x")];
                   return A && B && *A + 20 == *B;
                 })),
       All3},
      // An empty join copied, and a join onto an empty table.
      {"t1 LEFT JOIN (t2 JOIN e ON t2.k = e.k) ON t1.k = t2.k", Join(T1, Join(T2, E, 'I', Eq("t2.k", "e.k")), 'L', Eq("t1.k", "t2.k")),
       {"t1.v", "t2.w", "e.y"}},
      {"e FULL JOIN (t2 LEFT JOIN t3 ON t2.k = t3.k) ON e.k = t2.k",
       Join(E, Join(T2, T3, 'L', Eq("t2.k", "t3.k")), 'F', Eq("e.k", "t2.k")), {"e.y", "t2.w", "t3.x"}},
      {"t1 CROSS JOIN (t2 JOIN t3 ON t2.k = t3.k)", Join(T1, T2T3, 'I', Always), All3},
      // WHERE applies after the outer join: it drops the padded rows, it does not key the inner join.
      {"t1 LEFT JOIN (t2 JOIN t3 ON t2.k = t3.k) ON t1.k = t2.k WHERE t2.w = t3.x",
       Where(Join(T1, T2T3, 'L', Eq("t1.k", "t2.k")), Eq("t2.w", "t3.x")), All3},
      {"(t2 JOIN t3 ON t2.k = t3.k) FULL JOIN t1 ON t2.k = t1.k WHERE t2.w = t3.x",
       Where(Join(T2T3, T1, 'F', Eq("t2.k", "t1.k")), Eq("t2.w", "t3.x")), All3},
      {"t1 RIGHT JOIN (t2 JOIN t3 ON t2.k = t3.k) ON t1.k = t2.k WHERE t2.w = t3.x",
       Where(Join(T1, T2T3, 'R', Eq("t1.k", "t2.k")), Eq("t2.w", "t3.x")), All3},
  };
  for (const Case& C : Cases) {
    const std::string SQL = "SELECT " + SelectList(C.Columns) + " FROM " + C.From;
    SCOPED_TRACE(SQL);
    EXPECT_EQ(Sorted(Select(SQL)), Show(C.Expected, C.Columns));
  }
}

// USING across a copied join: the unqualified column is the one of the side that has the row.
TEST_F(MdbSQLNestedJoin, UsingColumnsOfACopiedJoin) {
  struct Case {
    const char* SQL;
    std::vector<std::string> Expected;
  };
  const std::vector<Case> Cases = {
      {"SELECT k, v, x FROM t1 LEFT JOIN (t2 JOIN t3 USING (k)) USING (k)",
       Lines({"1 10 NULL", "1 11 NULL", "2 12 30", "2 12 30", "2 12 33", "2 12 33", "5 14 NULL", "NULL 13 NULL"})},
      {"SELECT k, x FROM t1 FULL JOIN (t2 JOIN t3 USING (k)) USING (k) WHERE v IS NULL", Lines({"3 31"})},
      {"SELECT k * 10, w FROM t1 FULL JOIN (t2 JOIN t3 USING (k)) USING (k) WHERE x = 31 OR v = 14",
       Lines({"30 31", "50 NULL"})},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    EXPECT_EQ(Sorted(Select(C.SQL)), C.Expected);
  }
}

// A USING column merged by a FULL join and used again as the key of an enclosing USING join pairs
// by its merged value: a row only the inner right side holds still finds its partner.
TEST_F(MdbSQLNestedJoin, UsingColumnsMergedAcrossNestedJoins) {
  const auto& T1 = Tables["t1"];
  const auto& T2 = Tables["t2"];
  const auto& T3 = Tables["t3"];
  const auto& T3i = Tables["t3i"];
  const TRel F23 = Merge(Join(T2, T3, 'F', Eq("t2.k", "t3.k")), "m23", {"t2.k", "t3.k"});
  const TRel F23i = Merge(Join(T2, T3i, 'F', Eq("t2.k", "t3i.k")), "m23", {"t2.k", "t3i.k"});
  const TRel F12 = Merge(Join(T1, T2, 'F', Eq("t1.k", "t2.k")), "m12", {"t1.k", "t2.k"});
  const TRel F33 = Merge(Join(T3, T3i, 'F', Eq("t3.k", "t3i.k")), "m33", {"t3.k", "t3i.k"});
  const auto Outer = [&](char Kind, const TRel& Inner) {
    return Merge(Join(T1, Inner, Kind, Eq("t1.k", "m23")), "k", {"t1.k", "m23"});
  };
  const std::vector<std::string> All = {"k", "t1.v", "t2.w", "t3.x"};
  struct Case {
    std::string From;
    TRel Expected;
    std::vector<std::string> Columns;
  };
  const std::vector<Case> Cases = {
      {"t2 FULL JOIN t3 USING (k)", Merge(F23, "k", {"m23"}), {"k", "t2.w", "t3.x"}},
      {"t1 FULL JOIN (t2 FULL JOIN t3 USING (k)) USING (k)", Outer('F', F23), All},
      {"t1 LEFT JOIN (t2 FULL JOIN t3 USING (k)) USING (k)", Outer('L', F23), All},
      {"t1 RIGHT JOIN (t2 FULL JOIN t3 USING (k)) USING (k)", Outer('R', F23), All},
      {"t1 JOIN (t2 FULL JOIN t3 USING (k)) USING (k)", Outer('I', F23), All},
      {"t1 NATURAL FULL JOIN (t2 NATURAL FULL JOIN t3)", Outer('F', F23), All},
      {"t1 FULL JOIN (t2 FULL JOIN t3i USING (k)) USING (k)", Outer('F', F23i), {"k", "t1.v", "t2.w", "t3i.x"}},
      // The nested join on the scanned side.
      {"(t2 FULL JOIN t3 USING (k)) FULL JOIN t1 USING (k)",
       Merge(Join(F23, T1, 'F', Eq("m23", "t1.k")), "k", {"m23", "t1.k"}), All},
      {"(t1 FULL JOIN t2 USING (k)) FULL JOIN (t3 FULL JOIN t3i USING (k)) USING (k)",
       Merge(Join(F12, F33, 'F', Eq("m12", "m33")), "k", {"m12", "m33"}), {"k", "t1.v", "t2.w", "t3.x", "t3i.x"}},
  };
  for (const Case& C : Cases) {
    const std::string SQL = "SELECT " + SelectList(C.Columns) + " FROM " + C.From;
    SCOPED_TRACE(SQL);
    EXPECT_EQ(Sorted(Select(SQL)), Show(C.Expected, C.Columns));
  }
}

// A kept statement copies its inner join again at every run: the rows of the last run are gone and
// the new parameter value holds inside the copy.
TEST_F(MdbSQLNestedJoin, KeptStatementCopiesTheJoinAgain) {
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT t1.v, t3.x FROM t1 LEFT JOIN (t2 JOIN t3 ON t2.k = t3.k AND t3.x > :b) ON t1.k = t2.k"));
  Q->Prepare();
  const TRel& T1 = Tables["t1"];
  for (int Bound : {0, 31, 40, 0}) {
    SCOPED_TRACE(Bound);
    const auto Above = [Bound](const TRel& R, const TRow& Row) {
      const TValue& X = Row[R.Col("t3.x")];
      return X && *X > Bound;
    };
    const TRel Inner = Join(Tables["t2"], Tables["t3"], 'I', Both(Eq("t2.k", "t3.k"), Above));
    Q->Params().ParamByName(u"b")->SetAsInteger(Bound);
    Q->Open();
    EXPECT_EQ(Sorted(Rows(Q.get())), Show(Join(T1, Inner, 'L', Eq("t1.k", "t2.k")), {"t1.v", "t3.x"}));
    Q->Close();
  }
}

}  // namespace

// ==== the order comma-separated FROM items are joined in ============================================

namespace {

// Every equality of two qualified columns made into a condition no join can take as a key: the rows
// the written conditions give over the whole cross product, whatever order a plan picks.
std::string WithoutKeys(const std::string& SQL) {
  const auto Column = [](const std::string& Word) {
    return Word.find('.') != std::string::npos &&
           std::all_of(Word.begin(), Word.end(), [](char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_' || C == '.'; });
  };
  std::string Out;
  std::size_t At = 0;
  for (std::size_t Eq = SQL.find(" = "); Eq != std::string::npos; Eq = SQL.find(" = ", Eq + 3)) {
    const std::size_t LeftStart = SQL.find_last_of(" (", Eq - 1) + 1;
    const std::size_t RightStart = Eq + 3;
    const std::size_t RightEnd = std::min(SQL.find_first_of(" )", RightStart), SQL.size());
    const std::string Right = SQL.substr(RightStart, RightEnd - RightStart);
    if (!Column(SQL.substr(LeftStart, Eq - LeftStart)) || !Column(Right)) continue;
    Out += SQL.substr(At, RightStart - At) + "COALESCE(" + Right + ", " + Right + ")";
    At = RightEnd;
  }
  return Out + SQL.substr(At);
}

// The tables of the last statement Q ran, in the order its plan joins them.
std::vector<std::string> JoinedTables(TMdbQuery& Q) {
  auto* P = dynamic_cast<mdbsql::TMdbLocalSQLProcessor*>(Q.StmtHandle());
  if (P == nullptr) return {};
  mdbsql::TMdbSQLCommand* Last = P->FQuery ? P->FQuery.get() : P->FQueryList.empty() ? nullptr : P->FQueryList.back().get();
  auto* C = dynamic_cast<mdbsql::TMdbSQLCursorCommand*>(Last);
  if (C == nullptr || !C->RootAO) return {};
  std::vector<mdbsql::TMdbAOTable*> Leaves;
  C->RootAO->CollectLeaves(Leaves);
  std::vector<std::string> Names;
  for (mdbsql::TMdbAOTable* L : Leaves) Names.push_back(StringToUTF8(L->TableName()));
  return Names;
}

class MdbSQLJoinOrder : public MdbSqlTest {
 protected:
  void SetUp() override {
    MdbSqlTest::SetUp();
    MakeTable(u"c1", {{u"k", ftInteger}, {u"a", ftString, 4}}, {{"1", "a1"}, {"2", "a2"}, {"NULL", "an"}, {"3", "a3"}});
    MakeTable(u"c2", {{u"k", ftInteger}, {u"j", ftInteger}}, {{"1", "10"}, {"1", "11"}, {"3", "NULL"}, {"NULL", "12"}, {"4", "10"}});
    MakeTable(u"c3", {{u"j", ftInteger}, {u"m", ftString, 4}}, {{"10", "x"}, {"11", "y"}, {"12", "x"}, {"NULL", "y"}});
    MakeTable(u"c4", {{u"m", ftString, 4}, {u"z", ftInteger}}, {{"x", "7"}, {"y", "8"}, {"x", "9"}, {"NULL", "6"}});
    MakeTable(u"ci", {{u"k", ftInteger}, {u"b", ftString, 4}}, {{"1", "i1"}, {"2", "i2"}, {"3", "i3"}, {"NULL", "in"}, {"2", "i22"}}, u"k");
    MakeTable(u"one", {{u"w", ftInteger}}, {{"5"}, {"6"}});
  }
};

// Each FROM list in every order gives the rows its conditions give over the cross product: chains,
// outer joins as items, conditions in ON against WHERE, NULL keys, an item linked to nothing, and a
// constant on an indexed key.
TEST_F(MdbSQLJoinOrder, EveryFromOrderGivesTheSameRows) {
  struct Case {
    std::vector<std::string> Items;
    std::string Select;
    std::string Where;
  };
  const std::vector<Case> Cases = {
      {{"c1", "c2", "c3", "c4"}, "c1.a, c2.j, c3.m, c4.z", "c1.k = c2.k AND c2.j = c3.j AND c3.m = c4.m"},
      {{"c1", "c2", "c3", "c4"}, "c1.a, c3.m, c4.z", "c4.m = c3.m AND c3.j = c2.j AND c2.k = c1.k AND c4.z > 6"},
      {{"c1 LEFT JOIN c2 ON c1.k = c2.k", "c3", "c4"}, "c1.a, c2.j, c3.m, c4.z", "c2.j = c3.j AND c3.m = c4.m"},
      {{"c1 LEFT JOIN c2 ON c1.k = c2.k", "c3", "c4"}, "c1.a, c2.j, c4.z", "c2.j IS NULL AND c1.k = c4.z - 6"},
      {{"c3 RIGHT JOIN c2 ON c3.j = c2.j", "c1", "c4"}, "c1.a, c2.k, c3.m, c4.z", "c1.k = c2.k AND c3.m = c4.m"},
      {{"c1 JOIN c2 ON c1.k = c2.k", "c3", "c4"}, "c1.a, c2.j, c3.m, c4.z", "c3.j = c2.j AND c4.m = c3.m"},
      {{"c1", "c2", "c3"}, "c1.a, c2.j, c3.m", "c1.k = c2.k AND c2.j = c3.j AND c1.a <> 'a3'"},
      {{"c1", "one", "c2"}, "c1.a, one.w, c2.j", "c1.k = c2.k"},
      {{"c1", "c2", "ci", "c3"}, "c1.a, ci.b, c3.m", "c2.k = ci.k AND ci.k = 1 AND c1.k = c2.k AND c2.j = c3.j"},
      {{"ci", "c1", "c2"}, "ci.b, c1.a, c2.j", "c1.k = ci.k AND c2.k = c1.k"},
      {{"c1", "c2", "c3"}, "c1.a, c2.j, c3.m", "c1.k = c2.k AND (c2.j = c3.j OR c3.j IS NULL)"},
      {{"(SELECT k, a FROM c1 WHERE k > 1) s", "c2", "c3"}, "s.a, c2.j, c3.m", "s.k = c2.k AND c3.j = c2.j"},
  };
  for (const Case& C : Cases) {
    std::vector<std::string> Items = C.Items;
    const auto Query = [&](const std::vector<std::string>& From) {
      std::string List;
      for (const std::string& I : From) List += (List.empty() ? "" : ", ") + I;
      return "SELECT " + C.Select + " FROM " + List + " WHERE " + C.Where;
    };
    const std::vector<std::string> Expected = Sorted(Select(WithoutKeys(Query(Items))));
    std::sort(Items.begin(), Items.end());
    do {
      SCOPED_TRACE(Query(Items));
      EXPECT_EQ(Sorted(Select(Query(Items))), Expected);
    } while (std::next_permutation(Items.begin(), Items.end()));
  }
}

// A chain written as explicit JOINs, its tables in every order, each JOIN's ON holding the links to the
// tables before it (a JOIN without ON where there are none), gives the rows its conditions give over
// the cross product; a LEFT JOIN among them keeps its operands.
TEST_F(MdbSQLJoinOrder, ExplicitJoinsInEveryOrderGiveTheSameRows) {
  struct TLink {
    std::string A, B, Condition;
  };
  struct Case {
    std::vector<std::string> Items;
    std::vector<TLink> Links;
    std::string Select;
  };
  const std::vector<Case> Cases = {
      {{"c1", "c2", "c3", "c4"},
       {{"c1", "c2", "c1.k = c2.k"}, {"c2", "c3", "c2.j = c3.j"}, {"c3", "c4", "c3.m = c4.m AND c4.z > 6"}},
       "c1.a, c2.j, c3.m, c4.z"},
      {{"c1", "ci", "c2", "one"}, {{"c1", "ci", "ci.k = c1.k"}, {"ci", "c2", "c2.k = ci.k AND ci.k = 1"}}, "c1.a, ci.b, c2.j, one.w"},
      {{"c1 LEFT JOIN c2 ON c1.k = c2.k", "c3", "c4"}, {{"c1 LEFT JOIN c2 ON c1.k = c2.k", "c3", "c2.j = c3.j"}, {"c3", "c4", "c4.m = c3.m"}},
       "c1.a, c2.j, c3.m, c4.z"},
  };
  for (const Case& C : Cases) {
    std::string Where;
    for (const TLink& L : C.Links) Where += (Where.empty() ? "" : " AND ") + L.Condition;
    std::string Comma;
    for (const std::string& I : C.Items) Comma += (Comma.empty() ? "" : ", ") + I;
    const std::vector<std::string> Expected = Sorted(Select(WithoutKeys("SELECT " + C.Select + " FROM " + Comma + " WHERE " + Where)));
    std::vector<std::string> Items = C.Items;
    std::sort(Items.begin(), Items.end());
    do {
      std::string From = Items[0];
      for (std::size_t k = 1; k < Items.size(); ++k) {
        std::string On;
        const auto Listed = Items.begin() + static_cast<std::ptrdiff_t>(k);
        const auto Before = [&](const std::string& T) { return std::find(Items.begin(), Listed, T) != Listed; };
        for (const TLink& L : C.Links)
          if ((L.A == Items[k] && Before(L.B)) || (L.B == Items[k] && Before(L.A)))
            On += (On.empty() ? " ON " : " AND ") + L.Condition;
        From += (Items[k].find(' ') != std::string::npos ? " JOIN (" + Items[k] + ")" : " JOIN " + Items[k]) + On;
      }
      const std::string SQL = "SELECT " + C.Select + " FROM " + From;
      SCOPED_TRACE(SQL);
      EXPECT_EQ(Sorted(Select(SQL)), Expected);
    } while (std::next_permutation(Items.begin(), Items.end()));
  }
}

// An ON condition stays within its join where the whole FROM list would read it otherwise: a name only
// its join's tables make unique, a table joined later.
TEST_F(MdbSQLJoinOrder, OnConditionsKeepTheirJoinsMeaning) {
  // k is c1's inside the first join, and c2's too across the list.
  EXPECT_EQ(Sorted(Select("SELECT c1.a, c2.j FROM c1 JOIN c3 ON k = 1 AND c3.j = 10 JOIN c2 ON c2.k = c1.k")),
            Lines({"a1 10", "a1 11"}));
  EXPECT_NE(ErrorOf("SELECT c1.a FROM c1 JOIN c2 ON c2.j = c3.j JOIN c3 ON c3.m = 'x'"), -1);
}

// Whatever order the plan joins in, SELECT * lists the columns in FROM order.
TEST_F(MdbSQLJoinOrder, StarListsTheColumnsInFromOrder) {
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT * FROM c4, c3, one, ci, c2 WHERE ci.k = 2 AND c2.k = ci.k AND c3.j = c2.j AND c4.m = c3.m"));
  Q->Open();
  EXPECT_EQ(JoinedTables(*Q).front(), "ci");
  std::vector<std::string> Names;
  for (int i = 0; i < Q->Fields().Count(); ++i) Names.push_back(StringToUTF8(Q->Fields()[i]->FieldName()));
  EXPECT_EQ(Names, (std::vector<std::string>{"m", "z", "j", "c3_m", "w", "k", "b", "c2_k", "c2_j"}));
}

// 24 tables linked in a chain by equalities, listed out of order: each table the plan joins is linked
// to one joined before it (a cross join of 10-row tables would take 10^k rows at step k), and the
// query gives each chain's one row.
TEST_F(MdbSQLJoinOrder, AChainListedOutOfOrderJoinsAlongItsLinks) {
  constexpr int kTables = 24;
  const std::vector<int> Listed = {13, 4, 21, 0, 17, 9, 2, 23, 11, 6, 19, 15, 1, 8, 22, 3, 14, 10, 20, 5, 16, 7, 12, 18};
  for (int RowCount : {1, 10}) {
    SCOPED_TRACE(RowCount);
    const std::string Prefix = "ch" + std::to_string(RowCount) + "_";
    const auto Name = [&](int i) { return Prefix + std::to_string(i); };
    for (int i = 0; i < kTables; ++i) {
      std::vector<TTestRow> R;
      for (int r = 0; r < RowCount; ++r) R.push_back({std::to_string(r), std::to_string((r + 1) % RowCount)});
      MakeTable(UTF8ToString(Name(i)), {{u"id", ftInteger}, {u"nx", ftInteger}}, R, i % 3 == 0 ? u"id" : u"");
    }
    std::string From, Where;
    for (int i : Listed) From += (From.empty() ? "" : ", ") + Name(i);
    for (int i : Listed) {
      if (i + 1 == kTables) continue;
      const std::string Link = i % 2 ? Name(i) + ".nx = " + Name(i + 1) + ".id" : Name(i + 1) + ".id = " + Name(i) + ".nx";
      Where += (Where.empty() ? "" : " AND ") + Link;
    }
    std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT " + Name(0) + ".id, " + Name(kTables - 1) + ".id FROM " + From + " WHERE " + Where));
    Q->Open();
    const std::vector<std::string> Order = JoinedTables(*Q);
    ASSERT_EQ(Order.size(), static_cast<std::size_t>(kTables));
    const auto Number = [&](const std::string& Table) { return std::stoi(Table.substr(Prefix.size())); };
    for (std::size_t k = 1; k < Order.size(); ++k) {
      const bool Linked = std::any_of(Order.begin(), Order.begin() + static_cast<std::ptrdiff_t>(k),
                                      [&](const std::string& Before) { return std::abs(Number(Before) - Number(Order[k])) == 1; });
      EXPECT_TRUE(Linked) << Order[k] << " joined before any table it is linked to";
    }
    std::vector<std::string> Expected;
    for (int r = 0; r < RowCount; ++r) Expected.push_back(std::to_string(r) + " " + std::to_string((r + kTables - 1) % RowCount));
    EXPECT_EQ(Sorted(Rows(Q.get())), Sorted(Expected));
    // The same chain as explicit JOINs in the listed order, each ON with the links to the tables before.
    std::string Joins = Name(Listed[0]);
    for (std::size_t k = 1; k < Listed.size(); ++k) {
      std::string On;
      for (std::size_t b = 0; b < k; ++b)
        if (std::abs(Listed[b] - Listed[k]) == 1) {
          const int Low = std::min(Listed[b], Listed[k]);
          On += (On.empty() ? " ON " : " AND ") + Name(Low) + ".nx = " + Name(Low + 1) + ".id";
        }
      Joins += " JOIN " + Name(Listed[k]) + On;
    }
    std::unique_ptr<TMdbQuery> J(NewQuery("SELECT " + Name(0) + ".id, " + Name(kTables - 1) + ".id FROM " + Joins));
    J->Open();
    const std::vector<std::string> JoinOrder = JoinedTables(*J);
    ASSERT_EQ(JoinOrder.size(), static_cast<std::size_t>(kTables));
    for (std::size_t k = 1; k < JoinOrder.size(); ++k) {
      const bool Linked = std::any_of(JoinOrder.begin(), JoinOrder.begin() + static_cast<std::ptrdiff_t>(k),
                                      [&](const std::string& Before) { return std::abs(Number(Before) - Number(JoinOrder[k])) == 1; });
      EXPECT_TRUE(Linked) << JoinOrder[k] << " joined before any table it is linked to (explicit JOINs)";
    }
    EXPECT_EQ(Sorted(Rows(J.get())), Sorted(Expected));
  }
}

}  // namespace
