// Set operations compare rows by value: a shared row hash only picks a bucket.
#include <bit>
#include <cmath>
#include <cstdio>

#include "MdbQueryTestSupport.h"
#include "engines/mdb/query/MdbValueKey.h"

namespace {

class MdbSQLSetOperations : public MdbSqlTest {};

std::string Text(double D) {
  char B[40];
  std::snprintf(B, sizeof B, "%.17g", D);
  return B;
}

std::uint64_t HashOf(double D) {
  TMdbVariant V;
  V.SetAsDouble(D);
  return mdbsql::ValueHash(V);
}

TEST_F(MdbSQLSetOperations, RowsSharingAHashStayTwoRows) {
  // (1, 2) and a second row (a, b) with the same row hash: for each a, the b that completes the hash is
  // tried; the first that is an ordinary number and really collides is taken.
  const double A1 = 1, B1 = 2;
  const std::uint64_t Target = mdbsql::MixRowHash(mdbsql::MixRowHash(0, HashOf(A1)), HashOf(B1));
  double A2 = 0, B2 = 0;
  bool Found = false;
  for (int i = 3; i < 10000 && !Found; ++i) {
    A2 = i;
    const std::uint64_t Head = mdbsql::MixRowHash(0, HashOf(A2));
    B2 = std::bit_cast<double>(Target ^ mdbsql::MixRowHash(Head, 0));
    Found = std::isnormal(B2) && B2 != B1 && mdbsql::MixRowHash(Head, HashOf(B2)) == Target;
  }
  ASSERT_TRUE(Found);
  MakeTable(u"x", {{u"a", ftFloat}, {u"b", ftFloat}}, {{Text(A1), Text(B1)}});
  MakeTable(u"y", {{u"a", ftFloat}, {u"b", ftFloat}}, {{Text(A2), Text(B2)}});
  struct Case {
    const char* SQL;
    std::size_t Rows;
  };
  const Case Cases[] = {
      {"SELECT a, b FROM x UNION SELECT a, b FROM y", 2},
      {"SELECT a, b FROM x EXCEPT SELECT a, b FROM y", 1},
      {"SELECT a, b FROM y EXCEPT ALL SELECT a, b FROM x", 1},
      {"SELECT a, b FROM x INTERSECT SELECT a, b FROM y", 0},
      {"SELECT DISTINCT * FROM (SELECT a, b FROM x UNION ALL SELECT a, b FROM y) u", 2},
  };
  for (const Case& C : Cases) EXPECT_EQ(Select(C.SQL).size(), C.Rows) << C.SQL;
}

// Texts are one value when their characters are, whichever width their columns store them in: an
// 8-bit and a wide copy of one text (ASCII or not) are one row; case, trailing blanks and accents in
// another form make another row.
TEST_F(MdbSQLSetOperations, TextsAreOneValueAcrossWidths) {
  struct Case {
    const char* Narrow;
    const char* Wide;
    std::size_t Rows;
  };
  const Case Cases[] = {{"abc", "abc", 1}, {"阿爸", "阿爸", 1}, {"", "", 1},       {"abc", "abc ", 2},
                        {"abc", "ABC", 2}, {"\u00e9", "e\u0301", 2}, {"阿", "爸", 2}, {"x阿", "x阿", 1}};
  int n = 0;
  for (const Case& C : Cases) {
    const std::string N = "tn" + std::to_string(n), W = "tw" + std::to_string(n);
    ++n;
    MakeTable(UTF8ToString(N), {{u"s", ftString, 10}}, {{C.Narrow}});
    MakeTable(UTF8ToString(W), {{u"s", ftWideString, 10}}, {{C.Wide}});
    SCOPED_TRACE(std::string(C.Narrow) + " / " + C.Wide);
    EXPECT_EQ(Select("SELECT s FROM " + N + " UNION SELECT s FROM " + W).size(), C.Rows);
    EXPECT_EQ(Select("SELECT s FROM " + W + " UNION SELECT s FROM " + N).size(), C.Rows);
    EXPECT_EQ(Select("SELECT DISTINCT s FROM (SELECT s FROM " + N + " UNION ALL SELECT s FROM " + W + ") u").size(), C.Rows);
    EXPECT_EQ(Select("SELECT s FROM " + N + " INTERSECT SELECT s FROM " + W).size(), 2 - C.Rows);
  }
}

// UNION keeps one row of each value and UNION ALL every row: NULLs are one value, duplicates within
// one side collapse as well as across the sides, and texts longer than the hash's four-character steps,
// an 8-bit and a wide column together, and numbers of two types (1 and 1.0) follow the same rule.
TEST_F(MdbSQLSetOperations, UnionKeepsOneRowOfEachValue) {
  MakeTable(u"ua", {{u"x", ftInteger}, {u"s", ftString, 12}},
            {{"1", "a"}, {"1", "a"}, {"NULL", "a"}, {"NULL", "a"}, {"2", "NULL"}, {"2", "NULL"}, {"3", "abcdefghij"},
             {"3", "abcdefghi"}, {"NULL", "NULL"}});
  MakeTable(u"ub", {{u"x", ftFloat}, {u"s", ftWideString, 12}},
            {{"1", "a"}, {"NULL", "NULL"}, {"NULL", "NULL"}, {"3", "abcdefghij"}, {"4", "abcd"}, {"4", "abcd "}});
  struct Case {
    const char* SQL;
    std::vector<std::string> Expected;
  };
  const Case Cases[] = {
      {"SELECT x, s FROM ua UNION SELECT x, s FROM ub",
       Lines({"1.000 a", "2.000 NULL", "3.000 abcdefghi", "3.000 abcdefghij", "4.000 abcd", "4.000 abcd ", "NULL NULL",
              "NULL a"})},
      {"SELECT x, s FROM ua UNION SELECT x, s FROM ua",
       Lines({"1 a", "2 NULL", "3 abcdefghi", "3 abcdefghij", "NULL NULL", "NULL a"})},
      {"SELECT x, s FROM ub UNION ALL SELECT x, s FROM ua WHERE x = 1",
       Lines({"1.000 a", "1.000 a", "1.000 a", "3.000 abcdefghij", "4.000 abcd", "4.000 abcd ", "NULL NULL", "NULL NULL"})},
      {"SELECT s FROM ua UNION SELECT s FROM ub",
       Lines({"NULL", "a", "abcd", "abcd ", "abcdefghi", "abcdefghij"})},
  };
  for (const Case& C : Cases) {
    const std::vector<std::string> Got = Sorted(Select(C.SQL));
    std::vector<std::string> Expected = C.Expected;
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Got, Expected) << C.SQL;
  }
}

}  // namespace
