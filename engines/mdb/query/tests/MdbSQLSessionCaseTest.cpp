// One case rule for every text comparison of a session: IN lists and sub-queries, grouping, DISTINCT
// (rows and aggregates) and the set operations find two texts the same value exactly where "=" of
// the session does. A group or a distinct value that gathers several spellings shows the first one
// met (the left side's first for a set operation).
#include "MdbQueryTestSupport.h"

namespace {

class MdbSQLSessionCase : public MdbSqlTest {};

TEST_F(MdbSQLSessionCase, EveryConstructFollowsTheSessionsCaseRule) {
  struct Case {
    const char* SQL;
    std::vector<std::string> Sensitive, Insensitive;  // sorted
  };
  const Case Cases[] = {
      // IN lists, against "=" joined by OR.
      {"SELECT COUNT(*) FROM x WHERE s IN ('ab', 'B')", {"2"}, {"4"}},
      {"SELECT COUNT(*) FROM x WHERE s = 'ab' OR s = 'B'", {"2"}, {"4"}},
      {"SELECT COUNT(*) FROM x WHERE s NOT IN ('ab', 'B')", {"2"}, {"0"}},
      {"SELECT COUNT(*) FROM x WHERE w IN ('ab', 'B')", {"2"}, {"4"}},
      {"SELECT id FROM x WHERE 'AB' IN (s, 'zz')", {"4"}, {"3", "4"}},
      {"SELECT COUNT(*) FROM x WHERE s IN (SELECT s FROM y)", {"2"}, {"4"}},
      {"SELECT COUNT(*) FROM x WHERE s NOT IN (SELECT s FROM y)", {"2"}, {"0"}},
      // GROUP BY: one group per value, shown as its first row spells it.
      {"SELECT s, COUNT(*) FROM x GROUP BY s", {"AB 1", "B 1", "ab 1", "b 1"}, {"ab 2", "b 2"}},
      {"SELECT w, SUM(id) FROM x GROUP BY w", {"AB 4", "B 2", "ab 3", "b 1"}, {"ab 7", "b 3"}},
      {"SELECT n, s, COUNT(*) FROM x GROUP BY n, s", {"1 B 1", "1 b 1", "2 AB 1", "2 ab 1"}, {"1 b 2", "2 ab 2"}},
      {"SELECT s FROM x GROUP BY s HAVING COUNT(*) > 1", {}, {"ab", "b"}},
      // DISTINCT rows, with and without an order, over one column and several.
      {"SELECT DISTINCT s FROM x", {"AB", "B", "ab", "b"}, {"ab", "b"}},
      {"SELECT DISTINCT s FROM x ORDER BY s", {"AB", "B", "ab", "b"}, {"ab", "b"}},
      {"SELECT DISTINCT n, s FROM x", {"1 B", "1 b", "2 AB", "2 ab"}, {"1 b", "2 ab"}},
      {"SELECT DISTINCT s, w FROM x WHERE id <> 2", {"AB AB", "ab ab", "b b"}, {"ab ab", "b b"}},
      {"SELECT COUNT(*) FROM (SELECT DISTINCT w FROM x) d", {"4"}, {"2"}},
      {"SELECT COUNT(*) FROM (SELECT s FROM x WHERE s = 'b') d", {"1"}, {"2"}},
      // DISTINCT aggregates.
      {"SELECT COUNT(DISTINCT s), COUNT(DISTINCT w), COUNT(s) FROM x", {"4 4 4"}, {"2 2 4"}},
      {"SELECT n, COUNT(DISTINCT s) FROM x GROUP BY n", {"1 2", "2 2"}, {"1 1", "2 1"}},
      {"SELECT SUM(DISTINCT n) FROM x", {"3"}, {"3"}},
      // The set operations; UNION ALL keeps every row.
      {"SELECT s FROM x UNION SELECT s FROM y", {"AB", "B", "ab", "b", "x"}, {"ab", "b", "x"}},
      {"SELECT s FROM x UNION SELECT w FROM x", {"AB", "B", "ab", "b"}, {"ab", "b"}},
      {"SELECT COUNT(*) FROM (SELECT s FROM x UNION ALL SELECT s FROM y) u", {"7"}, {"7"}},
      {"SELECT s FROM x INTERSECT SELECT s FROM y", {"B", "ab"}, {"ab", "b"}},
      {"SELECT s FROM y INTERSECT SELECT s FROM x", {"B", "ab"}, {"B", "ab"}},
      {"SELECT s FROM x EXCEPT SELECT s FROM y", {"AB", "b"}, {}},
      {"SELECT s FROM y EXCEPT SELECT s FROM x", {"x"}, {"x"}},
      {"SELECT s FROM x EXCEPT ALL SELECT s FROM y", {"AB", "b"}, {"AB", "B"}},
      {"SELECT s FROM x INTERSECT ALL SELECT s FROM y", {"B", "ab"}, {"ab", "b"}},
      // A number column beside a text column: the rule still holds for the text.
      {"SELECT n, s FROM x UNION SELECT n, w FROM x", {"1 B", "1 b", "2 AB", "2 ab"}, {"1 b", "2 ab"}},
      {"SELECT n, s FROM x EXCEPT SELECT n, s FROM x WHERE s = 'b'", {"1 B", "2 AB", "2 ab"}, {"2 ab"}},
      {"SELECT DISTINCT n FROM x", {"1", "2"}, {"1", "2"}},
      {"SELECT n FROM x INTERSECT SELECT id FROM x", {"1", "2"}, {"1", "2"}},
  };
  // Without an index, and with one on each text column: an index never changes an answer.
  for (const char* Index : {"", "s", "w"}) {
    MakeTable(u"x", {{u"id", ftInteger}, {u"s", ftString, 5}, {u"w", ftWideString, 5}, {u"n", ftInteger}},
              {{"1", "b", "b", "1"}, {"2", "B", "B", "1"}, {"3", "ab", "ab", "2"}, {"4", "AB", "AB", "2"}},
              UTF8ToString(Index));
    MakeTable(u"y", {{u"s", ftString, 5}}, {{"B"}, {"ab"}, {"x"}}, UTF8ToString(Index[0] == 's' ? "s" : ""));
    for (const Case& C : Cases)
      for (const bool Insensitive : {false, true})
        EXPECT_EQ(SelectIn(C.SQL, Insensitive), Insensitive ? C.Insensitive : C.Sensitive)
            << C.SQL << " insensitive " << Insensitive << " index '" << Index << "'";
    Exec("DROP TABLE x");
    Exec("DROP TABLE y");
  }
}

}  // namespace

// ORDER BY compares text under the session's case rule too, wherever the order is made: the result's
// index, TOP's ranking, a sort key too long for an index (sorted before the rows are written), a
// grouped or a set operation's result, and a sub-query's TOP. An explicit NOCASE ignores case in
// every session. Ties of one spelling and another fall to the next column.
TEST_F(MdbSQLSessionCase, OrderByFollowsTheSessionsCaseRule) {
  struct Case {
    const char* SQL;
    std::vector<std::string> Sensitive, Insensitive;  // in order
  };
  const Case Cases[] = {
      {"SELECT id FROM o ORDER BY s, id", {"3", "2", "5", "1", "4"}, {"2", "3", "5", "1", "4"}},
      {"SELECT id FROM o ORDER BY s DESC, id", {"4", "1", "2", "5", "3"}, {"1", "4", "2", "3", "5"}},
      {"SELECT id FROM o ORDER BY w, id", {"3", "2", "5", "1", "4"}, {"2", "3", "5", "1", "4"}},
      {"SELECT id FROM o ORDER BY l, id", {"3", "2", "5", "1", "4"}, {"2", "3", "5", "1", "4"}},
      {"SELECT id FROM o ORDER BY l DESC, id", {"4", "1", "2", "5", "3"}, {"1", "4", "2", "3", "5"}},
      {"SELECT TOP 1 id FROM o ORDER BY s DESC, id", {"4"}, {"1"}},
      {"SELECT TOP 2 id FROM o ORDER BY s, id DESC", {"3", "5"}, {"5", "3"}},
      {"SELECT TOP 1 id FROM o ORDER BY w DESC, id", {"4"}, {"1"}},
      {"SELECT TOP 1 id FROM o ORDER BY l DESC, id", {"4"}, {"1"}},
      {"SELECT TOP 1 id, s FROM o WHERE id > 1 ORDER BY s DESC, id", {"4 B"}, {"4 B"}},
      {"SELECT id FROM (SELECT TOP 1 id, s FROM o ORDER BY s DESC, id) d", {"4"}, {"1"}},
      {"SELECT s, id FROM o WHERE id < 3 UNION SELECT s, id FROM o WHERE id >= 3 ORDER BY 1, 2",
       {"a 3", "A 2", "A 5", "b 1", "B 4"}, {"A 2", "a 3", "A 5", "b 1", "B 4"}},
      {"SELECT s, COUNT(*) FROM o GROUP BY s ORDER BY s", {"a 1", "A 2", "b 1", "B 1"}, {"A 3", "b 2"}},
      {"SELECT DISTINCT s FROM o ORDER BY s DESC", {"B", "b", "A", "a"}, {"b", "A"}},
      // An explicit NOCASE in either session.
      {"SELECT id FROM o ORDER BY s NOCASE, id", {"2", "3", "5", "1", "4"}, {"2", "3", "5", "1", "4"}},
      {"SELECT id FROM o ORDER BY l NOCASE, id", {"2", "3", "5", "1", "4"}, {"2", "3", "5", "1", "4"}},
      {"SELECT TOP 1 id FROM o ORDER BY s DESC NOCASE, id", {"1"}, {"1"}},
      {"SELECT TOP 1 id FROM o ORDER BY w DESC NOCASE, id", {"1"}, {"1"}},
  };
  // Without an index, and with one on the text column, ordered by case and ignoring it.
  for (const char* Index : {"", "CREATE INDEX os ON o (s)", "CREATE INDEX os ON o (s NOCASE, id)",
                            "CREATE INDEX os ON o (s DESC); CREATE INDEX ow ON o (w)"}) {
    MakeTable(u"o", {{u"id", ftInteger}, {u"s", ftString, 5}, {u"w", ftWideString, 5}, {u"l", ftString, 3000}},
              {{"1", "b", "b", "b"}, {"2", "A", "A", "A"}, {"3", "a", "a", "a"}, {"4", "B", "B", "B"}, {"5", "A", "A", "A"}});
    if (*Index) Exec(Index);
    for (const Case& C : Cases)
      for (const bool Insensitive : {false, true}) {
        std::unique_ptr<TMdbQuery> Q(NewQuery(C.SQL));
        Q->SetCaseInsensitive(Insensitive);
        Q->Open();
        EXPECT_EQ(Rows(Q.get()), Insensitive ? C.Insensitive : C.Sensitive)
            << C.SQL << " insensitive " << Insensitive << " index '" << Index << "'";
      }
    Exec("DROP TABLE o");
  }
}
