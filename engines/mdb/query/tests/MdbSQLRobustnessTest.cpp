// Scripts the SQL fuzzer found faults with, minimised, run against the harness's own fixture database:
// each must end in a clean result or the engine's error, never a crash, a sanitizer report, an
// overflow or a hang.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/mdb/query/tests/fuzz/MdbSQLFuzzScript.h"

namespace {

using mdbsqlfuzz::TFuzzDatabase;
using mdbsqlfuzz::TOutcome;

std::string Repeat(const std::string& Part, int Times) {
  std::string S;
  for (int i = 0; i < Times; ++i) S += Part;
  return S;
}

// Every text but the last must succeed (they set the case up); the last must end with Code (-1:
// succeed).
struct TScriptCase {
  std::string Script;
  int Code;
};

void RunCases(const std::vector<TScriptCase>& Cases) {
  for (const TScriptCase& C : Cases) {
    SCOPED_TRACE(C.Script.substr(0, 200));
    TFuzzDatabase Db;
    const std::vector<TOutcome> Outcomes = Db.RunScript(C.Script);
    ASSERT_FALSE(Outcomes.empty());
    for (std::size_t i = 0; i + 1 < Outcomes.size(); ++i) EXPECT_TRUE(Outcomes[i].Ok()) << Outcomes[i].Message;
    EXPECT_EQ(Outcomes.back().Code, C.Code) << Outcomes.back().Message;
    for (const TOutcome& Out : Outcomes) EXPECT_EQ(Out.Broken, "");
  }
}

// The fixture itself: every table, the view, the function and the procedure answer.
TEST(MdbSQLRobustness, FixtureAnswers) {
  RunCases({
      {"SELECT * FROM staff", -1},
      {"SELECT twice(id), name, wname, note, photo, hired, seen FROM emp", -1},
      {"EXECUTE PROCEDURE touch(3)\n\nSELECT budget FROM dept WHERE id = 1", -1},
      {"DELETE FROM dept WHERE id = 1", -1},
      {"SELECT n.id, n.tag, m.id FROM node n LEFT JOIN node m ON m.up = n.id WHERE n.up <= 3", -1},
      // a row referencing itself was its own child: each cascade step ran the next inside itself
      {"DELETE FROM node WHERE id = 1\n\nUPDATE node SET id = 5 WHERE id = 3\n\nDELETE FROM node", -1},
  });
}

// The first rows of a keyed table taken back, by a ROLLBACK or a copy that fails part-way: every
// table still takes a row afterwards.
TEST(MdbSQLRobustness, TablesTakeRowsAfterTheirFirstRowsWentBack) {
  RunCases({
      {"CREATE TABLE k1 (id INTEGER NOT NULL, PRIMARY KEY (id))\n\nSTART TRANSACTION\n\n"
       "INSERT INTO k1 VALUES (1)\n\nROLLBACK",
       -1},
      {"CREATE TABLE k1 (id AUTOINC, s VARCHAR(3), PRIMARY KEY (id))\n\nINSERT INTO k1 (s) SELECT CASE WHEN id = 3 THEN 'toolong' ELSE 'a' END FROM dept",
       11350},
      {"CREATE TABLE k1 (id INTEGER NOT NULL, PRIMARY KEY (id))\n\nINSERT INTO k1 SELECT 1 FROM dept", 11350},
  });
}

// Sizes and counts near and past the integer limits: an error or the right answer, never a wrap.
TEST(MdbSQLRobustness, HugeNumbers) {
  RunCases({
      // length x count overflowed Int64 before the size was judged
      {"SELECT REPEAT('ab', 4611686018427387904) FROM dept", 30123},
      {"SELECT REPEAT('ab', 9223372036854775807) FROM dept", 30123},
      {"SELECT REPEAT('', 9223372036854775807) FROM dept", -1},
      // a fixed column past what storage keeps overflowed the record offsets
      {"CREATE TABLE big (a BYTES(2147483647))", 30235},
      {"CREATE TABLE big (a VARCHAR(1048577))", 30235},
      {"CREATE TABLE big (a VARCHAR(1048576))\n\nINSERT INTO big VALUES ('x')\n\nSELECT a FROM big", -1},
      // a precision past Int64 was read as 0: the narrowest integer column
      {"CREATE TABLE big (a DECIMAL(99999999999999999999))", 12517},
      {"CREATE TABLE big (a DECIMAL(10, 99999999999999999999))", 12519},
  });
}

// TOP and column numbers past the 32-bit range are "more than there are", not their truncation.
TEST(MdbSQLRobustness, RowCountsPastInt32) {
  const std::vector<std::pair<std::string, int>> Counts = {
      {"SELECT TOP 4294967296 id FROM dept", 3},
      {"SELECT TOP 4294967297 id FROM dept", 3},
      {"SELECT TOP 99999999999999999999999 id FROM dept", 3},
      {"SELECT TOP 2, 4294967297 id FROM dept ORDER BY id", 0},
  };
  for (const auto& [SQL, Rows] : Counts) {
    SCOPED_TRACE(SQL);
    TFuzzDatabase Db;
    TMdbQuery Q(nullptr);
    Q.SQL().SetText(UTF8ToString(SQL));
    Q.Open();
    EXPECT_EQ(Q.RecordCount(), Rows);
  }
  // was read as ORDER BY 1
  RunCases({{"SELECT id FROM dept ORDER BY 4294967297", 11666}});
}

// Nesting is bounded with a clear error before the stack is; moderate nesting still runs.
TEST(MdbSQLRobustness, DeepNesting) {
  RunCases({
      {"SELECT " + Repeat("(", 100) + "1" + Repeat(")", 100) + " FROM dept", -1},
      {"SELECT " + Repeat("(", 3000) + "1" + Repeat(")", 3000) + " FROM dept", 30199},
      {"SELECT " + Repeat("NOT ", 3000) + "TRUE FROM dept", 30199},
      {"SELECT " + Repeat("- ", 3000) + "1 FROM dept", 30199},
      {"SELECT " + Repeat("~", 3000) + "1 FROM dept", 30199},
      {"SELECT id FROM dept WHERE id IN " + Repeat("(SELECT id FROM dept WHERE id IN ", 300) + "(1)" + Repeat(")", 300), 30199},
      {"SELECT id FROM " + Repeat("(SELECT id FROM ", 300) + "dept" + Repeat(")", 300), 30199},
      {"SELECT d.id FROM " + Repeat("(", 300) + "dept d" + Repeat(")", 300), 30199},
      {Repeat("(", 300) + "SELECT id FROM dept" + Repeat(")", 300), 30199},
      {Repeat("IF 1 = 1 THEN ", 300) + "SELECT id FROM dept", 30199},
      // a long chain of set operators is no nesting
      {"SELECT id FROM dept" + Repeat(" UNION SELECT id FROM dept", 300), -1},
  });
}

}  // namespace
