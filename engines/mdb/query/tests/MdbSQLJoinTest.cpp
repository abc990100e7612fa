// Joins through the query component: inner, outer, cross, USING and NATURAL, keys with NULLs and
// case differences, conditions of ON against those of WHERE, and sub-queries in FROM.
#include "MdbQueryTestSupport.h"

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

TEST_F(MdbSQLJoin, ColumnsAndErrors) {
  struct Case {
    const char* SQL;
    int Code;
  };
  const Case Cases[] = {
      // An unqualified name present on both sides is ambiguous, not the first match.
      {"SELECT id FROM a JOIN b ON a.id = b.id", 10311},
      {"SELECT name FROM a JOIN b ON id = b.id", 10311},
      {"SELECT name FROM a NATURAL JOIN q", 10333},
      {"SELECT name FROM a JOIN b USING (nope)", 10331},
      {"SELECT name FROM a JOIN q USING (id)", 10332},
      {"SELECT name FROM a JOIN b ON a.id = b.nope", 10305},
      {"SELECT name FROM a LEFT JOIN b", 30161},
      {"SELECT name FROM a LEFT JOIN b WHERE a.id = 1", 30183},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    EXPECT_EQ(ErrorOf(C.SQL), C.Code);
  }
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT * FROM a JOIN b USING (id)"));
  Q->Open();
  ASSERT_EQ(Q->Fields().Count(), 4);
  // Clashing column names take the table's name.
  EXPECT_EQ(StringToUTF8(Q->Fields()[2]->FieldName()), "b_id");
}

}  // namespace
