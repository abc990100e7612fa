// Sub-query nodes on their own, outside a SELECT: what they refuse, and a correlated one read before
// anything gave it an outer row.
#include "MdbQueryTestSupport.h"
#include "engines/mdb/query/MdbExprSubQuery.h"
#include "engines/mdb/query/MdbSQLUnion.h"

namespace {

using namespace mdbsql;

class MdbSQLSubQuery : public MdbSqlTest {
 protected:
  // The native code evaluating Text raises (-1: none), and its value as text otherwise.
  std::pair<int, std::string> Evaluate(const char16_t* Text) {
    try {
      TMdbLexer L(Text);
      if (!L.GetNextCommand()) return {-2, ""};
      mdbsql::TMdbExpression E(nullptr, nullptr);
      E.ParseForValueExpression(&L);
      TMdbVariant* V = E.GetValue(true);
      return {-1, V->IsNull() ? "NULL" : StringToUTF8(V->AsWideString())};
    } catch (const EMdbException& X) {
      return {X.NativeError, ""};
    }
  }
};

TEST_F(MdbSQLSubQuery, InAnyAndAllNeedTheirLeftOperand) {
  struct Case {
    TMdbDataOperator Op;
    int Code;
  };
  const Case Cases[] = {{doSubQueryIN, 10850}, {doSubQueryANY, 10850}, {doSubQueryALL, 10850},
                        {doSubQuery, -1},      {doSubQueryEXISTS, -1}};
  for (const Case& C : Cases) {
    int Code = -1;
    try {
      TMdbExprNodeSubQuery N(nullptr, C.Op, nullptr, false, nullptr, doEQ, false, false);
    } catch (const EMdbException& X) {
      Code = X.NativeError;
    }
    EXPECT_EQ(Code, C.Code) << static_cast<int>(C.Op);
  }
}

TEST_F(MdbSQLSubQuery, StandAloneSubQueries) {
  MakeTable(u"t", {{u"id", ftInteger}}, {{"1"}, {"2"}, {"NULL"}});
  struct Case {
    const char16_t* Text;
    int Code;
    const char* Value;
  };
  const Case Cases[] = {
      {u"(SELECT COUNT(*) FROM t) + 1", -1, "4"},
      {u"EXISTS (SELECT * FROM t WHERE id > 1)", -1, "True"},
      {u"2 IN (SELECT id FROM t)", -1, "True"},
      {u"3 IN (SELECT id FROM t)", -1, "NULL"},
      {u"3 > ALL (SELECT id FROM t WHERE id IS NOT NULL)", -1, "True"},
      // A column the sub-query's table lacks reads the enclosing row, and there is none here.
      {u"EXISTS (SELECT * FROM t WHERE id = outer_col)", 12426, ""},
      {u"(SELECT id FROM nosuch)", 11505, ""},
  };
  for (const Case& C : Cases) {
    const auto [Code, Value] = Evaluate(C.Text);
    EXPECT_EQ(Code, C.Code) << StringToUTF8(C.Text);
    if (C.Code == -1) {
      EXPECT_EQ(Value, C.Value) << StringToUTF8(C.Text);
    }
  }
}

TEST_F(MdbSQLSubQuery, OuterColumnsReadTheEnclosingRowEverywhereInTheSubQuery) {
  MakeTable(u"t", {{u"g", ftInteger}, {u"n", ftInteger}, {u"name", ftString, 6}},
            {{"1", "1", "abcdef"}, {"1", "2", "b"}, {"2", "3", "c"}, {"3", "4", "d"}});
  MakeTable(u"t2", {{u"k", ftInteger}, {u"v", ftInteger}}, {{"1", "10"}, {"1", "15"}, {"2", "20"}});
  struct Case {
    const char* SQL;
    int Code;                        // -1: runs
    std::vector<std::string> Rows;  // sorted
  };
  const Case Cases[] = {
      // GROUP BY and ORDER BY an outer column: one value for the whole run.
      {"SELECT g, (SELECT SUM(v) FROM t2 WHERE k <= t.g GROUP BY t.g) FROM t", -1, {"1 25", "1 25", "2 45", "3 45"}},
      {"SELECT g, (SELECT COUNT(*) FROM t2 WHERE k <= t.g GROUP BY t.g, k ORDER BY 1 DESC) FROM t", -1,
       {"1 2", "1 2", "2 2", "3 2"}},
      // Grouped by outer columns alone, a run without rows has no group.
      {"SELECT g, (SELECT t.g FROM t2 WHERE k = t.g GROUP BY t.g) FROM t", -1, {"1 1", "1 1", "2 2", "3 NULL"}},
      {"SELECT g FROM t WHERE EXISTS (SELECT t.g FROM t2 WHERE k = t.g GROUP BY t.g HAVING COUNT(*) = 0)", -1, {}},
      {"SELECT g, (SELECT v FROM t2 ORDER BY t.n, v DESC) FROM t", -1, {"1 20", "1 20", "2 20", "3 20"}},
      {"SELECT g, (SELECT v FROM t2 ORDER BY t.nosuch) FROM t", 10305, {}},
      {"SELECT g, (SELECT COUNT(*) FROM t2 GROUP BY nosuch) FROM t", 10305, {}},
      // Expressions over an outer text column are text.
      {"SELECT (SELECT t.name + v FROM t2 WHERE k = t.g AND v <= 20) FROM t", -1,
       {"NULL", "abcdef10", "b10", "c20"}},
      {"SELECT (SELECT MAX(t.name) FROM t2 WHERE k = t.g) FROM t", -1, {"NULL", "abcdef", "b", "c"}},
      {"SELECT (SELECT UPPER(t.name) || '!' FROM t2 WHERE k = t.g AND v <= 20) FROM t", -1,
       {"ABCDEF!", "B!", "C!", "NULL"}},
      {"SELECT name FROM t WHERE (SELECT t.name + 'x' FROM t2 WHERE k = t.g AND v <= 20) > 'b'", -1, {"b", "c"}},
  };
  for (const Case& C : Cases) {
    const int Code = ErrorOf(C.SQL);
    EXPECT_EQ(Code, C.Code) << C.SQL;
    if (C.Code == -1 && Code == -1) {
      EXPECT_EQ(Sorted(Select(C.SQL)), C.Rows) << C.SQL;
    }
  }
}

TEST_F(MdbSQLSubQuery, IntoWritesTheRunsResultIntoTheNamedTable) {
  MakeTable(u"t", {{u"g", ftInteger}}, {{"1"}, {"1"}, {"2"}});
  MakeTable(u"t2", {{u"k", ftInteger}, {u"v", ftInteger}}, {{"1", "10"}, {"2", "20"}});
  struct Case {
    const char* SQL;
    int Code;                           // -1: runs
    const char* Check;                  // read afterwards
    std::vector<std::string> Rows;      // sorted
  };
  const Case Cases[] = {
      {"SELECT (SELECT COUNT(*) INTO counted FROM t2) FROM t", -1, "SELECT * FROM counted", {"2"}},
      {"SELECT g FROM t WHERE EXISTS (SELECT k INTO found FROM t2 WHERE k = 2)", -1, "SELECT * FROM found", {"2"}},
      {"SELECT g FROM t WHERE g IN (SELECT k INTO listed FROM t2 WHERE v > 10)", -1, "SELECT * FROM listed", {"2"}},
      // A correlated sub-query runs once per row: the table holds the last run's result.
      {"SELECT g, (SELECT v INTO last FROM t2 WHERE k = t.g) FROM t ORDER BY g", -1, "SELECT * FROM last", {"20"}},
      // A table that exists before the statement is never replaced.
      {"SELECT g, (SELECT v INTO t2 FROM t2) FROM t", 30247, "SELECT k FROM t2", {"1", "2"}},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(ErrorOf(C.SQL), C.Code) << C.SQL;
    EXPECT_EQ(Sorted(Select(C.Check)), C.Rows) << C.SQL;
  }
}

}  // namespace
