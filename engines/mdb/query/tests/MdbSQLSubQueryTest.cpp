// Sub-query nodes on their own, outside a SELECT: what they refuse, and a correlated one read before
// anything gave it an outer row; what INTO writes. How outer columns read inside a SELECT is in
// sql/subquery-outer-columns.test.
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

// IN, ANY and ALL compare as "=" does in the statement's session: case counts unless the session
// ignores it, in either text width.
TEST_F(MdbSQLSubQuery, InFollowsTheSessionsCase) {
  MakeTable(u"v", {{u"id", ftInteger}, {u"s", ftString, 5}, {u"w", ftWideString, 5}},
            {{"1", "abc", "abc"}, {"2", "ABC", "ABC"}, {"3", "ab", "ab"}});
  struct Case {
    const char* SQL;
    std::vector<std::string> Sensitive, Insensitive;  // sorted
  };
  const Case Cases[] = {
      {"SELECT id FROM v WHERE s IN (SELECT s FROM v WHERE id = 1)", {"1"}, {"1", "2"}},
      {"SELECT id FROM v WHERE w IN (SELECT w FROM v WHERE id = 2)", {"2"}, {"1", "2"}},
      {"SELECT id FROM v WHERE s NOT IN (SELECT s FROM v WHERE id = 2)", {"1", "3"}, {"3"}},
      {"SELECT id FROM v WHERE w IN (SELECT w FROM v WHERE id <> 1)", {"2", "3"}, {"1", "2", "3"}},
      {"SELECT id FROM v WHERE w = ANY (SELECT w FROM v WHERE id = 2)", {"2"}, {"1", "2"}},
      {"SELECT id FROM v WHERE s <> ALL (SELECT s FROM v WHERE id = 1)", {"2", "3"}, {"3"}},
      {"SELECT id FROM v WHERE UPPER(s) IN (SELECT s FROM v WHERE id = 1)", {}, {"1", "2"}},
  };
  for (const Case& C : Cases)
    for (const bool Insensitive : {false, true}) {
      std::unique_ptr<TMdbQuery> Q(NewQuery(C.SQL));
      Q->SetCaseInsensitive(Insensitive);
      Q->Open();
      EXPECT_EQ(Sorted(Rows(Q.get())), Insensitive ? C.Insensitive : C.Sensitive) << C.SQL << " " << Insensitive;
    }
}

// A value of another type meets a sub-query's values in the type both meet in, which may order them
// otherwise than their own type (a text beside numbers compares texts, '10' before '9'; a TIME beside
// date-times their times of day): IN, ANY and ALL find what the comparison finds value by value.
TEST_F(MdbSQLSubQuery, AValueOfAnotherTypeMeetsTheValuesInTheirCommonType) {
  struct TColumn {
    const char* Type;
    std::vector<const char*> Values;
  };
  const TColumn Columns[] = {
      {"INTEGER", {"9", "10", "2", "100"}},
      {"DOUBLE", {"CAST(9.5 AS DOUBLE)", "10", "100"}},
      {"VARCHAR(10)", {"'10'", "'9'", "'100'", "'2'"}},
      {"WIDESTRING(10)", {"'10'", "'9'", "'2'"}},
      {"TIME", {"CAST('10:00:00' AS TIME)", "CAST('06:00:00' AS TIME)", "CAST('00:00:00' AS TIME)"}},
      {"DATETIME",
       {"CAST('2024/01/01 10:00:00' AS DATETIME)", "CAST('2024/01/02 06:00:00' AS DATETIME)",
        "CAST('1899/12/30 00:00:00' AS DATETIME)", "CAST('2024/01/03 00:00:00' AS DATETIME)"}},
      {"DATE", {"CAST('1899/12/30' AS DATE)", "CAST('2024/01/02' AS DATE)"}},
  };
  for (std::size_t k = 0; k < std::size(Columns); ++k) {
    Exec("CREATE TABLE c" + std::to_string(k) + " (id INTEGER, v " + Columns[k].Type + ")");
    for (std::size_t i = 0; i < Columns[k].Values.size(); ++i)
      Exec("INSERT INTO c" + std::to_string(k) + " VALUES (" + std::to_string(i) + ", " + Columns[k].Values[i] + ")");
  }
  // The rows of SQL, or the refusal.
  const auto Answer = [&](const std::string& SQL) {
    try {
      return Sorted(Select(SQL));
    } catch (const Exception&) {
      return std::vector<std::string>{"refused"};
    }
  };
  const std::pair<const char*, const char*> Forms[] = {
      {"p.v IN (SELECT v FROM #)", "EXISTS (SELECT * FROM # q WHERE p.v = q.v)"},
      {"p.v NOT IN (SELECT v FROM #)", "NOT EXISTS (SELECT * FROM # q WHERE p.v = q.v)"},
      {"p.v > ALL (SELECT v FROM #)", "NOT EXISTS (SELECT * FROM # q WHERE p.v <= q.v)"},
      {"p.v < ANY (SELECT v FROM #)", "EXISTS (SELECT * FROM # q WHERE p.v < q.v)"},
      {"p.v >= ANY (SELECT v FROM #)", "EXISTS (SELECT * FROM # q WHERE p.v >= q.v)"},
      {"p.v <= ALL (SELECT v FROM #)", "NOT EXISTS (SELECT * FROM # q WHERE p.v > q.v)"},
  };
  for (std::size_t a = 0; a < std::size(Columns); ++a)
    for (std::size_t b = 0; b < std::size(Columns); ++b) {
      const std::string P = "c" + std::to_string(a), Q = "c" + std::to_string(b);
      for (const auto& [Form, Exists] : Forms) {
        std::string F = Form, E = Exists;
        F.replace(F.find('#'), 1, Q);
        E.replace(E.find('#'), 1, Q);
        const std::vector<std::string> Want = Answer("SELECT p.id FROM " + P + " p WHERE " + E);
        if (Want == std::vector<std::string>{"refused"}) continue;  // the two types do not compare
        EXPECT_EQ(Answer("SELECT p.id FROM " + P + " p WHERE " + F), Want)
            << Columns[a].Type << " " << F << " of " << Columns[b].Type;
      }
    }
}

}  // namespace
