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

// A duplicate search of one integer column marks bits while its values lie close together, and moves
// them to its hash search at the first value it cannot mark there (too far off, or not an integer).
// Each pair of sides is run through that search and through the hash search alone (the same rows
// with a constant second column): both give the same rows, and as many as there are distinct values.
TEST_F(MdbSQLSetOperations, OneIntegerColumnFindsWhatTheHashSearchFinds) {
  using TValues = std::vector<std::string>;
  const auto Run = [](long long From, long long To, long long Step) {
    TValues V;
    for (long long x = From; Step > 0 ? x <= To : x >= To; x += Step) V.push_back(std::to_string(x));
    return V;
  };
  const auto Join = [](TValues A, const TValues& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
  };
  struct Case {
    const char* Name;
    TFieldType TypeA, TypeB;
    TValues A, B;
    std::size_t Distinct;  // distinct values of both sides
  };
  const Case Cases[] = {
      {"overlapping runs", ftInteger, ftInteger, Run(0, 1999, 1), Run(1000, 2999, 1), 3000},
      {"one far value midway, then repeats of the marked ones", ftLargeint, ftLargeint,
       Join(Run(0, 1999, 1), {"1000000000005", "7"}), Join(Run(0, 99, 1), {"1000000000005", "-3"}), 2002},
      {"descending and negative", ftInteger, ftSmallint, Run(500, -500, -1), Run(-1000, 0, 1), 1501},
      {"NULLs between integers", ftInteger, ftInteger, {"1", "NULL", "2", "NULL", "70000"}, {"NULL", "2", "3", "65535"}, 6},
      {"an integer side and a float side", ftInteger, ftFloat, Run(1, 100, 1), {"50", "100.5", "2.5", "150", "1"}, 103},
      {"a float side first", ftFloat, ftInteger, {"2", "2.5", "-0"}, Run(-2, 2, 1), 6},
      {"the ends of 64 bits", ftLargeint, ftLargeint,
       {"9223372036854775807", "-9223372036854775808", "0", "1152921504606846975", "1"},
       {"1", "1152921504606846976", "-1152921504606846976", "0", "1"}, 7},
      {"too sparse for bits", ftInteger, ftInteger, Run(0, 2000000, 1000), Run(0, 100000, 500), 2101},
      {"growing down across the first span", ftInteger, ftInteger, Run(70000, 60000, -1), Run(-70000, -60000, 7), 11430},
  };
  int n = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string A = "ia" + std::to_string(n), B = "ib" + std::to_string(n);
    ++n;
    std::vector<TTestRow> RowsA, RowsB;
    for (const std::string& V : C.A) RowsA.push_back({V});
    for (const std::string& V : C.B) RowsB.push_back({V});
    MakeTable(UTF8ToString(A), {{u"x", C.TypeA}}, RowsA);
    MakeTable(UTF8ToString(B), {{u"x", C.TypeB}}, RowsB);
    // B also through a descending index: a range scan hands its rows on in another order.
    Exec("CREATE INDEX " + B + "_x ON " + B + " (x DESC)");
    // Every value of B but a NULL, which A holds too.
    const std::string Range = " WHERE x > -9223372036854775807";
    const struct {
      std::string Bits, Hash;
    } Queries[] = {
        {"SELECT x FROM " + A + " UNION SELECT x FROM " + B, "SELECT x, 0 FROM " + A + " UNION SELECT x, 0 FROM " + B},
        {"SELECT x FROM " + B + Range + " UNION SELECT x FROM " + A,
         "SELECT x, 0 FROM " + B + Range + " UNION SELECT x, 0 FROM " + A},
        {"SELECT DISTINCT x FROM (SELECT x FROM " + A + " UNION ALL SELECT x FROM " + B + ") u",
         "SELECT DISTINCT x, 0 FROM (SELECT x FROM " + A + " UNION ALL SELECT x FROM " + B + ") u"},
    };
    for (const auto& Q : Queries) {
      std::vector<std::string> Hash = Select(Q.Hash);
      for (std::string& Row : Hash) Row.resize(Row.size() - 2);  // the constant column
      const std::vector<std::string> Bits = Select(Q.Bits);
      EXPECT_EQ(Bits.size(), C.Distinct) << Q.Bits;
      EXPECT_EQ(Sorted(Bits), Sorted(Hash)) << Q.Bits;
    }
  }
}

}  // namespace
