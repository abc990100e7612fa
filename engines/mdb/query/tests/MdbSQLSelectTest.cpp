// SELECT through the query component: the grammar, single-table results live or copied, ORDER BY,
// TOP and DISTINCT. The texts it refuses, with their codes, are in sql/select-errors.test.
#include <array>
#include <optional>

#include "MdbQueryTestSupport.h"
#include "platform/sys/Collation.h"

namespace {

class MdbSQLSelect : public MdbSqlTest {
 protected:
  void SetUp() override {
    MdbSqlTest::SetUp();
    MakeTable(u"t", {{u"id", ftInteger}, {u"name", ftString, 10}, {u"price", ftFloat}},
              {{"3", "pear", "2.5"}, {"1", "apple", "1"}, {"2", "Fig", "NULL"}, {"4", "apple", "3"}});
  }
};

TEST_F(MdbSQLSelect, SelectsRowsColumnsAndExpressions) {
  struct Case {
    const char* SQL;
    std::vector<std::string> Expected;
  };
  const Case Cases[] = {
      {"SELECT * FROM t", Lines({"3 pear 2.500", "1 apple 1.000", "2 Fig NULL", "4 apple 3.000"})},
      {"SELECT name, id FROM t WHERE id > 2", Lines({"pear 3", "apple 4"})},
      {"SELECT id * 10 AS x FROM t WHERE name = 'apple'", Lines({"10", "40"})},
      {"SELECT x.id FROM t x WHERE x.price IS NULL", Lines({"2"})},
      {"SELECT id FROM t ORDER BY name, id DESC", Lines({"4", "1", "2", "3"})},
      {"SELECT id FROM t ORDER BY name NOCASE, id", Lines({"1", "4", "2", "3"})},
      {"SELECT id, name FROM t ORDER BY 2 DESC, 1", Lines({"3 pear", "2 Fig", "1 apple", "4 apple"})},
      {"SELECT TOP 2 id FROM t", Lines({"3", "1"})},
      {"SELECT TOP 2 id FROM t ORDER BY id DESC", Lines({"4", "3"})},
      {"SELECT TOP 2, 2 id FROM t ORDER BY id", Lines({"2", "3"})},
      {"SELECT TOP 5, 0 id FROM t ORDER BY id", Lines({"1", "2", "3", "4"})},
      {"SELECT TOP 0 id FROM t", {}},
      {"SELECT DISTINCT name FROM t ORDER BY name", Lines({"apple", "Fig", "pear"})},
      {"SELECT id FROM t WHERE price > 1 ORDER BY price", Lines({"3", "4"})},
      // A selected column named again, qualified, in ORDER BY is that one column.
      {"SELECT x.id FROM t x ORDER BY x.id DESC", Lines({"4", "3", "2", "1"})},
      {"SELECT t.name, id FROM t WHERE id < 3 ORDER BY t.name, t.id", Lines({"apple 1", "Fig 2"})},
      {"SELECT id, id * 2 FROM t WHERE id < 3", Lines({"1 2", "2 4"})},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    EXPECT_EQ(Select(C.SQL), C.Expected);
  }
}

// A column named again after the select list already holds it (in a later expression, qualified, or
// in ORDER BY) is still the one source column, not ambiguous with its own result copy.
TEST_F(MdbSQLSelect, AColumnSelectedTwiceIsNotAmbiguous) {
  struct Case {
    const char* SQL;
    std::vector<std::string> Expected;
  };
  const Case Cases[] = {
      {"SELECT id, id * 10 AS x FROM t WHERE id < 3", Lines({"1 10", "2 20"})},
      {"SELECT id, t.id AS y FROM t WHERE id = 4", Lines({"4 4"})},
      {"SELECT name, id - 1 AS z FROM t WHERE name = 'pear'", Lines({"pear 2"})},
      {"SELECT id FROM t ORDER BY t.id DESC", Lines({"4", "3", "2", "1"})},
      {"SELECT a.id, b.id + a.id AS s FROM t a JOIN t b ON b.id = a.id WHERE a.id > 2", Lines({"3 6", "4 8"})},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    EXPECT_EQ(Sorted(Select(C.SQL)), Sorted(C.Expected));
  }
}

// A select-list expression may name a computed column listed before it: its field node reads the
// operator's row (the computed value), not a table's record.
TEST_F(MdbSQLSelect, AnExpressionReadsAComputedColumnBeforeIt) {
  struct Case {
    const char* SQL;
    std::vector<std::string> Expected;
  };
  const Case Cases[] = {
      {"SELECT id * 10 AS x, x + 1 AS y FROM t ORDER BY id", Lines({"10 11", "20 21", "30 31", "40 41"})},
      {"SELECT UPPER(name) AS u, u || '!' AS v FROM t WHERE id < 3 ORDER BY id", Lines({"APPLE APPLE!", "FIG FIG!"})},
      {"SELECT price * 2 AS d, d IS NULL AS n FROM t ORDER BY id", Lines({"2.000 0", "NULL 1", "5.000 0", "6.000 0"})},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    EXPECT_EQ(Select(C.SQL), C.Expected);
  }
}

TEST_F(MdbSQLSelect, SortsByANameNotInTheSelectList) {
  EXPECT_EQ(Select("SELECT name FROM t ORDER BY price DESC"), Lines({"apple", "pear", "apple", "Fig"}));
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT name FROM t ORDER BY id"));
  Q->Open();
  EXPECT_EQ(Q->Fields().Count(), 1);
}

// TOP of a sorted result keeps only the rows it can still return while the result is made: what it
// returns is the slice of the whole sort, ties in the order the rows came, over many equal keys,
// NULLs, descending keys, text differing in case, a second key, DISTINCT and windows past the end.
TEST_F(MdbSQLSelect, TopOfASortIsTheSlicesOfTheWholeSort) {
  const std::vector<std::string> Texts = {"b", "B", "a", "NULL", "ab", "A", "b "};
  std::vector<TTestRow> Data;
  for (int i = 0; i < 150; ++i)
    Data.push_back({std::to_string(i), i % 17 == 3 ? "NULL" : std::to_string(i * 7 % 13),
                    Texts[static_cast<std::size_t>(i * 5) % Texts.size()], i % 11 == 0 ? "NULL" : std::to_string((i % 9) * 0.5)});
  MakeTable(u"many", {{u"n", ftInteger}, {u"k", ftInteger}, {u"s", ftString, 4}, {u"f", ftFloat}}, Data);
  // Rows freed and taken again: the order rows come in is not the order of n.
  Exec("DELETE FROM many WHERE n > 20 AND n < 40");
  Exec("INSERT INTO many SELECT n + 1000, k, s, f FROM many WHERE n < 30");
  for (const char* Order : {"k", "k DESC", "s", "s DESC", "k, s", "s, k DESC", "f DESC, s", "n DESC", "k, f, s"}) {
    for (const char* Select1 : {"n, k, s, f", "DISTINCT k, s"}) {
      const std::string Tail = std::string(" ") + Select1 + " FROM many ORDER BY " + Order;
      const std::vector<std::string> Whole = Select("SELECT" + Tail);
      for (const auto& [Count, Start] : std::vector<std::pair<int, int>>{{1, 1}, {10, 1}, {10, 4}, {0, 1}, {500, 1}, {7, 150}, {3, 400}}) {
        SCOPED_TRACE("TOP " + std::to_string(Count) + ", " + std::to_string(Start) + Tail);
        const std::size_t From = std::min(Whole.size(), static_cast<std::size_t>(Start - 1));
        const std::size_t To = std::min(Whole.size(), From + static_cast<std::size_t>(Count));
        const std::vector<std::string> Expected(Whole.begin() + static_cast<std::ptrdiff_t>(From),
                                                Whole.begin() + static_cast<std::ptrdiff_t>(To));
        const std::string Head = std::string(Select1).rfind("DISTINCT", 0) == 0 ? "SELECT DISTINCT TOP " : "SELECT TOP ";
        const std::string List = std::string(Select1).rfind("DISTINCT", 0) == 0 ? std::string(Select1).substr(9) : Select1;
        EXPECT_EQ(Select(Head + std::to_string(Count) + ", " + std::to_string(Start) + " " + List + " FROM many ORDER BY " + Order),
                  Expected);
      }
    }
  }
}

// TOP of a sort whose keys are read straight from a table's record matches the whole sort too when
// the row comes out of a join or a filter: keys of one side of a join (NULL on a LEFT JOIN's missing
// side), keys from both sides, keys mixed with an expression or with a column merged by USING, a
// wide text key, and rows a WHERE turns away before they are judged.
TEST_F(MdbSQLSelect, TopOfASortOverJoinsAndFiltersIsTheSliceOfTheWholeSort) {
  const std::vector<std::string> Texts = {"b", "B", "a", "NULL", "ab", "A", "b ", "", "zz"};
  std::vector<TTestRow> Left, Right;
  for (int i = 0; i < 120; ++i)
    Left.push_back({std::to_string(i), std::to_string(i % 9), Texts[static_cast<std::size_t>(i * 5) % Texts.size()],
                    Texts[static_cast<std::size_t>(i * 7) % Texts.size()]});
  for (int i = 0; i < 7; ++i) Right.push_back({std::to_string(i), Texts[static_cast<std::size_t>(i * 2) % Texts.size()]});
  MakeTable(u"lt", {{u"n", ftInteger}, {u"g", ftInteger}, {u"s", ftString, 4}, {u"w", ftWideString, 4}}, Left);
  MakeTable(u"rt", {{u"g", ftInteger}, {u"label", ftString, 4}}, Right);
  const char* const Queries[] = {
      "lt.n, lt.s, rt.label FROM lt JOIN rt ON rt.g = lt.g ORDER BY lt.s, lt.n DESC",
      "lt.n, lt.s, rt.label FROM lt LEFT JOIN rt ON rt.g = lt.g ORDER BY rt.label, lt.n",
      "lt.n, rt.label FROM lt LEFT JOIN rt ON rt.g = lt.g ORDER BY rt.label DESC, lt.s",
      "lt.n, rt.label FROM lt JOIN rt ON rt.g = lt.g ORDER BY rt.label, lt.w DESC, lt.n",
      "n, s + 'x' AS sx FROM lt ORDER BY sx, n",
      "n, w, n * 2 AS m FROM lt ORDER BY w, m DESC",
      "n, g FROM lt JOIN rt USING (g) ORDER BY g, n DESC",
      "n, s FROM lt WHERE g <> 3 AND s <> 'a' ORDER BY s DESC, n",
      "n, w FROM lt WHERE n > 50 ORDER BY w NOCASE, n DESC",
  };
  for (const char* Tail : Queries) {
    const std::vector<std::string> Whole = Select(std::string("SELECT ") + Tail);
    ASSERT_FALSE(Whole.empty()) << Tail;
    for (const auto& [Count, Start] : std::vector<std::pair<int, int>>{{1, 1}, {10, 1}, {10, 5}, {200, 1}, {3, 500}}) {
      const std::string SQL = "SELECT TOP " + std::to_string(Count) + ", " + std::to_string(Start) + " " + Tail;
      const std::size_t From = std::min(Whole.size(), static_cast<std::size_t>(Start - 1));
      const std::size_t To = std::min(Whole.size(), From + static_cast<std::size_t>(Count));
      EXPECT_EQ(Select(SQL), std::vector<std::string>(Whole.begin() + static_cast<std::ptrdiff_t>(From),
                                                      Whole.begin() + static_cast<std::ptrdiff_t>(To)))
          << SQL;
    }
  }
}

// TOP of a text sort keeps the rows the collation puts first, ties in the order the rows came: texts
// that differ only in case, accents, punctuation, blanks, digits and length, some beyond ASCII, in an
// 8-bit column (the session's code page) and a wide one, with and without case, ascending and
// descending. The expected order comes from the collator's sort keys, not from another sort here.
TEST_F(MdbSQLSelect, TopOfATextSortKeepsTheCollationsFirstRows) {
  const std::vector<std::string> Texts = {
      "abc",   "Abc",   "ABC",   "aBc",  "abc1",  "abc10",  "abc2",   "abc-1", "abc 1", "abc.",  "abc,",  "ab",
      "abcd",  "abcD",  "àbc",   "ábc",  "abç",   "Àbc",    "a-bc",   "a'bc",  "n9",    "n10",   "N10",   "n09",
      "n100",  "n1000", "n999",  "",     " abc",  "abc ",   "阿bc",   "abc阿", "b",     "B",     "zz",    "Zz",
      "a\tbc", "abc\t", "ABCD",  "abce", "ab-c",  "ab_c",   "NULL",   "a",     "A",     "à",     "9",     "10"};
  std::vector<TTestRow> Data;
  for (int i = 0; i < 3 * static_cast<int>(Texts.size()); ++i) {
    const std::string& T = Texts[static_cast<std::size_t>(i * 7) % Texts.size()];
    Data.push_back({std::to_string(i), T, T});
  }
  MakeTable(u"words", {{u"n", ftInteger}, {u"s", ftString, 12}, {u"w", ftWideString, 12}}, Data);
  // The values as the columns hold them (the 8-bit column keeps what its code page can).
  std::vector<std::pair<int, std::array<std::optional<String>, 2>>> Stored;
  {
    std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT n, s, w FROM words"));
    Q->Open();
    for (Q->First(); !Q->Eof(); Q->Next()) {
      auto& [n, Values] = Stored.emplace_back();
      n = Q->Fields()[0]->AsInteger();
      for (int c = 0; c < 2; ++c)
        if (!Q->Fields()[c + 1]->IsNull()) Values[static_cast<std::size_t>(c)] = Q->Fields()[c + 1]->AsString();
    }
  }
  ASSERT_EQ(Stored.size(), Data.size());
  for (const char* Column : {"s", "w"}) {
    const std::size_t c = *Column == 's' ? 0 : 1;
    for (const bool NoCase : {false, true}) {
      for (const bool Descending : {false, true}) {
        // The oracle: the collator's sort keys, NULL first (last descending), ties by arrival.
        const std::uint32_t Flags = sys::SORT_STRINGSORT | (NoCase ? sys::NORM_IGNORECASE : 0);
        std::vector<std::pair<std::vector<std::uint8_t>, int>> Keys;
        std::vector<int> Nulls;
        for (const auto& [n, Values] : Stored) {
          if (!Values[c]) {
            Nulls.push_back(n);
            continue;
          }
          std::vector<std::uint8_t> K;
          ASSERT_TRUE(sys::AppendSortKeyW(sys::LOCALE_USER_DEFAULT, Flags, *Values[c], K));
          Keys.emplace_back(std::move(K), n);
        }
        std::stable_sort(Keys.begin(), Keys.end(), [Descending](const auto& A, const auto& B) {
          return Descending ? B.first < A.first : A.first < B.first;
        });
        std::vector<std::string> Expected;
        if (!Descending)
          for (int n : Nulls) Expected.push_back(std::to_string(n));
        for (const auto& K : Keys) Expected.push_back(std::to_string(K.second));
        if (Descending)
          for (int n : Nulls) Expected.push_back(std::to_string(n));
        const std::string Order = std::string(Column) + (Descending ? " DESC" : "") + (NoCase ? " NOCASE" : "");
        EXPECT_EQ(Select(std::string("SELECT n FROM words ORDER BY ") + Order), Expected) << Order;
        for (const auto& [Count, Start] : std::vector<std::pair<int, int>>{{1, 1}, {10, 1}, {25, 1}, {10, 40}, {200, 1}}) {
          const std::size_t From = std::min(Expected.size(), static_cast<std::size_t>(Start - 1));
          const std::size_t To = std::min(Expected.size(), From + static_cast<std::size_t>(Count));
          const std::string SQL = "SELECT TOP " + std::to_string(Count) + ", " + std::to_string(Start) +
                                  " n FROM words ORDER BY " + Order;
          EXPECT_EQ(Select(SQL), std::vector<std::string>(Expected.begin() + static_cast<std::ptrdiff_t>(From),
                                                          Expected.begin() + static_cast<std::ptrdiff_t>(To)))
              << SQL;
        }
      }
    }
  }
}

// A sort or an index built from all rows at once orders texts as an index fed row by row does: tricky
// texts (case, accents, CJK, trailing blanks, empty, NULL, ignorable units, a text as long as the
// column), in 8-bit and wide columns, case-sensitive and not, ties in the order the rows came.
TEST_F(MdbSQLSelect, TextsSortAsAnIndexFedRowByRowOrdersThem) {
  const std::vector<std::string> Texts = {"b",  "B", "a",     "NULL", "ab", "A",  "b ",  "",    "\u00e9", "e\u0301", "e",
                                          "阿", "爸", "阿a",  "Zhang", "zhang", "a b", "a-b", "ab ", "E",  std::string(40, 'x'),
                                          std::string(39, 'x') + "X", "b", "a"};
  std::vector<TTestRow> Data;
  for (std::size_t i = 0; i < Texts.size(); ++i) Data.push_back({std::to_string(i), Texts[i], Texts[i]});
  for (const char* Options : {"", "case"}) {
    const bool CaseIns = *Options != 0;
    const String Name = CaseIns ? u"tci" : u"tcs";
    TMdbTable* T = MakeTable(Name, {{u"n", ftInteger}, {u"s", ftString, 40}, {u"w", ftWideString, 40}}, {});
    T->AddIndex(Name + u"_s", u"s", CaseIns ? TIndexOptions(ixCaseInsensitive) : TIndexOptions(0), u"");
    T->AddIndex(Name + u"_w", u"w", CaseIns ? TIndexOptions(ixCaseInsensitive) : TIndexOptions(0), u"");
    FillRows(T, Data);
    const std::string N = StringToUTF8(Name);
    for (const char* Column : {"s", "w"}) {
      SCOPED_TRACE(N + "." + Column);
      const std::vector<std::string> RowByRow = Select("SELECT n FROM " + N + " ORDER BY INDEX " + N + "_" + Column);
      ASSERT_EQ(RowByRow.size(), Data.size());
      const std::string Sort = std::string(Column) + (CaseIns ? " NOCASE" : "");
      EXPECT_EQ(Select("SELECT n FROM " + N + " ORDER BY " + Column + (CaseIns ? " NOCASE" : "")), RowByRow) << Sort;
      Exec("CREATE INDEX built ON " + N + " (" + Column + (CaseIns ? " NOCASE" : "") + ")");
      EXPECT_EQ(Select("SELECT n FROM " + N + " ORDER BY INDEX built"), RowByRow);
      Exec("DROP INDEX " + N + ".built");
    }
  }
}

TEST_F(MdbSQLSelect, OrderByIndexReadsThroughTheTablesIndex) {
  MakeTable(u"byname", {{u"id", ftInteger}, {u"name", ftString, 10}}, {{"1", "pear"}, {"2", "apple"}, {"3", "fig"}},
            u"name");
  for (bool Live : {false, true}) {
    SCOPED_TRACE(Live);
    EXPECT_EQ(Select("SELECT id FROM byname ORDER BY INDEX byname_index", Live), Lines({"2", "3", "1"}));
    EXPECT_EQ(Select("SELECT TOP 2 id FROM byname WHERE id > 1 ORDER BY INDEX byname_index", Live), Lines({"2", "3"}));
  }
  EXPECT_EQ(ErrorOf("SELECT id FROM byname ORDER BY INDEX nope"), 11667);
}

TEST_F(MdbSQLSelect, ResultColumnsAreNamedOnce) {
  // A name already in the result takes the table's alias (or name) in front, then a number.
  struct Case {
    const char* SQL;
    const char* Names;
  };
  const Case Cases[] = {
      {"SELECT id, name FROM t", "id name"},
      {"SELECT id, id FROM t", "id t_id"},
      {"SELECT id, id, id, id FROM t", "id t_id t_id_1 t_id_2"},
      {"SELECT x.id, x.id FROM t x", "id x_id"},
      {"SELECT id AS name, name FROM t", "name t_name"},
      {"SELECT id + 1, id + 2, id + 1 AS Expr1 FROM t", "Expr1 Expr2 _Expr1"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    std::unique_ptr<TMdbQuery> Q(NewQuery(C.SQL));
    Q->Open();
    std::string Names;
    for (int i = 0; i < Q->Fields().Count(); ++i) Names += (i ? " " : "") + StringToUTF8(Q->Fields()[i]->FieldName());
    EXPECT_EQ(Names, C.Names);
  }
}

TEST_F(MdbSQLSelect, CopiedResultsKeepBlobColumns) {
  MakeTable(u"docs", {{u"id", ftInteger}, {u"note", ftMemo}, {u"data", ftBlob}},
            {{"1", "first note", "AB"}, {"2", "NULL", "NULL"}, {"3", "third", "xyz"}, {"4", "first note", "AB"}});
  struct Case {
    const char* SQL;
    std::vector<std::string> Expected;
  };
  const Case Cases[] = {
      {"SELECT id, note, data FROM docs ORDER BY id DESC",
       Lines({"4 first note AB", "3 third xyz", "2 NULL NULL", "1 first note AB"})},
      {"SELECT TOP 2, 2 note, data FROM docs ORDER BY id", Lines({"NULL NULL", "third xyz"})},
      {"SELECT DISTINCT note, data FROM docs WHERE id <> 2", Lines({"first note AB", "third xyz"})},
      {"SELECT d.note FROM (SELECT id, note FROM docs WHERE id = 1) d", Lines({"first note"})},
      {"SELECT note FROM docs WHERE id = 1 ORDER BY id", Lines({"first note"})},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    for (bool Live : {false, true}) EXPECT_EQ(Select(C.SQL, Live), C.Expected);
  }
  // The copy keeps the column's type.
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT note, data FROM docs ORDER BY id"));
  Q->Open();
  EXPECT_EQ(Q->Fields()[0]->DataType(), ftMemo);
  EXPECT_EQ(Q->Fields()[1]->DataType(), ftBlob);
}

TEST_F(MdbSQLSelect, LiveResultsAreTheTableItselfAndEditable) {
  std::unique_ptr<TMdbQuery> Live(NewQuery("SELECT id, name FROM t WHERE id >= 3", true));
  Live->Open();
  EXPECT_EQ(Rows(Live.get()), Lines({"3 pear", "4 apple"}));
  EXPECT_TRUE(Live->CanModify());
  Live->First();
  Live->Edit();
  Live->FieldByName(u"name")->SetAsString(u"plum");
  Live->Post();
  Live->Close();
  EXPECT_EQ(Select("SELECT name FROM t WHERE id = 3"), Lines({"plum"}));

  std::unique_ptr<TMdbQuery> Copied(NewQuery("SELECT id, name FROM t ORDER BY name", true));
  Copied->Open();
  EXPECT_FALSE(Copied->CanModify());
}

}  // namespace
