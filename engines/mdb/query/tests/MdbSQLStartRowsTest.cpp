// The rows a statement began with, where the stored functions it calls change the table it works
// through. A row a function removed before the statement came to it is passed over, on every path:
// UPDATE's row-by-row and bulk changes, DELETE, and the SELECT of INSERT ... SELECT. A row a function
// removes while the statement works on it stays removed: UPDATE and DELETE have nothing left to change
// (nor count), while a SELECT keeps the values it read. Rows a function adds are never among the
// statement's own.
#include "MdbQueryTestSupport.h"

namespace {

class MdbSQLStartRows : public MdbSqlTest {};

TEST_F(MdbSQLStartRows, RowsAFunctionRemovesArePassedOverOnEveryPath) {
  struct Function {
    const char* Name;
    const char* Body;
  };
  const Function Functions[] = {
      {"gonext", "DELETE FROM g WHERE a = x + 1"},
      {"goself", "DELETE FROM g WHERE a = x"},
      {"goprev", "DELETE FROM g WHERE a = x - 1"},
      {"addrow", "IF x < 50 THEN INSERT INTO g VALUES (x + 100, 0)"},
  };
  struct Case {
    const char* Function;
    const char* SQL;  // fn stands for the function's name
    int Affected;
    std::vector<std::string> After;  // sorted
  };
  const Case Cases[] = {
      {"gonext", "UPDATE g SET v = fn(a)", 2, {"1 1", "3 3"}},
      {"goself", "UPDATE g SET v = fn(a)", 0, {}},
      {"goprev", "UPDATE g SET v = fn(a)", 3, {"3 3"}},
      {"addrow", "UPDATE g SET v = fn(a)", 3, {"1 1", "101 0", "102 0", "103 0", "2 2", "3 3"}},

      {"gonext", "UPDATE g SET v = 9 WHERE fn(a) > 0", 2, {"1 9", "3 9"}},
      {"goself", "UPDATE g SET v = 9 WHERE fn(a) > 0", 0, {}},
      {"goprev", "UPDATE g SET v = 9 WHERE fn(a) > 0", 1, {"3 9"}},
      {"addrow", "UPDATE g SET v = 9 WHERE fn(a) > 0", 3, {"1 9", "101 0", "102 0", "103 0", "2 9", "3 9"}},

      {"gonext", "UPDATE g SET v = a * 10 WHERE fn(a) > 0", 2, {"1 10", "3 30"}},
      {"goself", "UPDATE g SET v = a * 10 WHERE fn(a) > 0", 0, {}},
      {"goprev", "UPDATE g SET v = a * 10 WHERE fn(a) > 0", 1, {"3 30"}},

      {"gonext", "DELETE FROM g WHERE fn(a) > 0", 2, {}},
      {"goself", "DELETE FROM g WHERE fn(a) > 0", 0, {}},
      {"goprev", "DELETE FROM g WHERE fn(a) > 0", 1, {}},
      {"addrow", "DELETE FROM g WHERE fn(a) > 0", 3, {"101 0", "102 0", "103 0"}},

      {"gonext", "INSERT INTO g SELECT a + 10, fn(a) FROM g", 2, {"1 0", "11 1", "13 3", "3 0"}},
      {"goself", "INSERT INTO g SELECT a + 10, fn(a) FROM g", 3, {"11 1", "12 2", "13 3"}},
      {"goprev", "INSERT INTO g SELECT a + 10, fn(a) FROM g", 3, {"11 1", "12 2", "13 3", "3 0"}},
      {"addrow", "INSERT INTO g SELECT a + 10, fn(a) FROM g", 3,
       {"1 0", "101 0", "102 0", "103 0", "11 1", "12 2", "13 3", "2 0", "3 0"}},

      // A join of the table with itself, whichever side it probes: every start row meets every other.
      {"gonext", "INSERT INTO g SELECT x.a * 10 + y.a, fn(y.a) FROM g x JOIN g y ON y.v = x.v", 4,
       {"1 0", "11 1", "13 3", "3 0", "31 1", "33 3"}},
      {"addrow", "INSERT INTO g SELECT x.a * 10 + y.a, fn(y.a) FROM g x JOIN g y ON y.v = x.v", 9,
       {"1 0", "101 0", "101 0", "101 0", "102 0", "102 0", "102 0", "103 0", "103 0", "103 0", "11 1", "12 2",
        "13 3", "2 0", "21 1", "22 2", "23 3", "3 0", "31 1", "32 2", "33 3"}},
  };
  // Without an index and with one on the column the functions look their rows up by.
  for (const char* Index : {"", "a"}) {
    for (const Case& C : Cases) {
      MakeTable(u"g", {{u"a", ftInteger}, {u"v", ftInteger}}, {{"1", "0"}, {"2", "0"}, {"3", "0"}},
                UTF8ToString(Index));
      for (const Function& F : Functions)
        Exec(std::string("CREATE FUNCTION ") + F.Name + "(x: INTEGER): INTEGER; BEGIN " + F.Body +
             "; RESULT := x; END;");
      std::string SQL = C.SQL;
      for (auto At = SQL.find("fn("); At != std::string::npos; At = SQL.find("fn(")) SQL.replace(At, 2, C.Function);
      int Affected = -1;
      const int Code = MdbErrorOf([&] { Affected = Exec(SQL); });
      EXPECT_EQ(Code, -1) << SQL << " index '" << Index << "'";
      EXPECT_EQ(Affected, C.Affected) << SQL << " index '" << Index << "'";
      EXPECT_EQ(Sorted(Select("SELECT a, v FROM g")), C.After) << SQL << " index '" << Index << "'";
      for (const Function& F : Functions) Exec(std::string("DROP FUNCTION ") + F.Name);
      Exec("DROP TABLE g");
    }
  }
}

// A statement that fails after its functions removed rows takes their removals back with its own
// changes.
TEST_F(MdbSQLStartRows, AFailingStatementKeepsNoRemoval) {
  MakeTable(u"g", {{u"a", ftInteger}, {u"v", ftSmallint}}, {{"1", "0"}, {"2", "0"}, {"3", "0"}, {"4", "0"}});
  Exec("CREATE FUNCTION gonext(x: INTEGER): INTEGER; BEGIN DELETE FROM g WHERE a = x + 1; RESULT := x; END;");
  const char* Statements[] = {
      "UPDATE g SET v = gonext(a) * CASE WHEN a = 3 THEN 100000 ELSE 1 END",
      "UPDATE g SET v = 100000 WHERE gonext(a) > 0",
      "DELETE FROM g WHERE gonext(a) > 2 AND 1 / (a - 3) > 0",
  };
  for (const char* SQL : Statements) {
    bool Refused = false;
    try {
      Exec(SQL);
    } catch (const Exception&) {
      Refused = true;
    }
    EXPECT_TRUE(Refused) << SQL;
    EXPECT_EQ(Sorted(Select("SELECT a, v FROM g")), Lines({"1 0", "2 0", "3 0", "4 0"})) << SQL;
  }
}

}  // namespace
