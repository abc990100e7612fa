// Grouped queries: which columns a grouped select list may read outside its aggregates, and what
// they read there.
#include "MdbQueryTestSupport.h"

namespace {

class MdbSQLGroupBy : public MdbSqlTest {
 protected:
  void SetUp() override {
    MdbSqlTest::SetUp();
    MakeTable(u"t", {{u"g", ftInteger}, {u"n", ftInteger}}, {{"1", "1"}, {"1", "2"}, {"2", "3"}});
    MakeTable(u"a", {{u"k", ftInteger}, {u"x", ftInteger}}, {{"1", "1"}, {"2", "2"}, {"3", "3"}});
    MakeTable(u"b", {{u"k", ftInteger}, {u"y", ftInteger}}, {{"1", "5"}, {"1", "6"}, {"2", "7"}});
  }

  struct Case {
    const char* SQL;
    int Code;                        // -1: runs
    std::vector<std::string> Rows;  // sorted
  };

  void Check(const std::vector<Case>& Cases) {
    for (const Case& C : Cases) {
      if (C.Code >= 0) {
        EXPECT_EQ(ErrorOf(C.SQL), C.Code) << C.SQL;
        continue;
      }
      const int Code = ErrorOf(C.SQL);
      ASSERT_EQ(Code, -1) << C.SQL;
      EXPECT_EQ(Sorted(Select(C.SQL)), C.Rows) << C.SQL;
    }
  }
};

TEST_F(MdbSQLGroupBy, AnAliasOfAnEarlierColumnReadsThatColumnsGroupValue) {
  Check({
      {"SELECT g, SUM(n*2) AS d, d+1 FROM t GROUP BY g", -1, {"1 6 7", "2 6 7"}},
      {"SELECT g, COUNT(*) AS c, SUM(n) * 10 + c FROM t GROUP BY g", -1, {"1 2 32", "2 1 31"}},
      {"SELECT g*2 AS h, h+1, COUNT(*) FROM t GROUP BY g", -1, {"2 3 2", "4 5 1"}},
      // Without GROUP BY the whole input is the one group.
      {"SELECT SUM(n) AS s, s*2 FROM t", -1, {"6 12"}},
      // Only an earlier computed column: a plain column's alias still names a row's column, and a
      // later alias is not known yet.
      {"SELECT g, n AS m, m + 1 FROM t GROUP BY g", 10342, {}},
      {"SELECT g, s + 1, SUM(n) AS s FROM t GROUP BY g", 10342, {}},
      // A column of the rows wins over an alias of the same name.
      {"SELECT g, SUM(n) AS n, n + 1 FROM t GROUP BY g", 10342, {}},
  });
}

TEST_F(MdbSQLGroupBy, AUsingColumnAndItsQualifiedFormsAreOneColumn) {
  Check({
      {"SELECT a.k, COUNT(*) FROM a JOIN b USING (k) GROUP BY k", -1, {"1 2", "2 1"}},
      {"SELECT b.k, COUNT(*) FROM a JOIN b USING (k) GROUP BY a.k", -1, {"1 2", "2 1"}},
      {"SELECT k, a.k, b.k, COUNT(*) FROM a JOIN b USING (k) GROUP BY b.k", -1, {"1 1 1 2", "2 2 2 1"}},
      {"SELECT a.k, b.k, COUNT(*) FROM a NATURAL JOIN b GROUP BY k", -1, {"1 1 2", "2 2 1"}},
      {"SELECT k, COUNT(y) FROM a LEFT JOIN b USING (k) GROUP BY k", -1, {"1 2", "2 1", "3 0"}},
      // An outer join pads b's copy with NULL where a's has a value: two columns there.
      {"SELECT b.k, COUNT(*) FROM a LEFT JOIN b USING (k) GROUP BY a.k", 10342, {}},
      {"SELECT x, COUNT(*) FROM a JOIN b USING (k) GROUP BY k", 10342, {}},
  });
}

}  // namespace
