// Metamorphic checks over random small tables with NULLs and duplicates: a condition splits any
// result into the rows where it is TRUE, FALSE and UNKNOWN; an inner join gives the same rows with a
// condition in ON or in WHERE; a LEFT join keeps every left row.
#include <random>
#include <set>

#include "MdbQueryTestSupport.h"

namespace {

class MdbSQLMetamorphic : public MdbSqlTest {
 protected:
  std::mt19937 Random{20261212};

  std::string Value(int Range) {
    if (Random() % 5 == 0) return "NULL";
    return std::to_string(static_cast<int>(Random() % static_cast<unsigned>(Range)));
  }

  std::string Operand(bool Join) {
    static const char* const Left[] = {"l.a", "l.b", "l.id"};
    static const char* const Right[] = {"r.a", "r.c"};
    switch (Random() % 3) {
      case 0:
        return std::to_string(static_cast<int>(Random() % 4));
      case 1:
        if (Join) return Right[Random() % 2];
        [[fallthrough]];
      default:
        return Left[Random() % 3];
    }
  }

  std::string Condition(bool Join, int Depth) {
    static const char* const Ops[] = {"=", "<>", "<", ">=", "IS NULL"};
    if (Depth > 0 && Random() % 2 == 0) {
      switch (Random() % 3) {
        case 0: return "(" + Condition(Join, Depth - 1) + " AND " + Condition(Join, Depth - 1) + ")";
        case 1: return "(" + Condition(Join, Depth - 1) + " OR " + Condition(Join, Depth - 1) + ")";
        default: return "NOT (" + Condition(Join, Depth - 1) + ")";
      }
    }
    const char* Op = Ops[Random() % 5];
    if (std::string(Op) == "IS NULL") return Operand(Join) + " IS NULL";
    return Operand(Join) + " " + Op + " " + Operand(Join);
  }

  void MakeTables(int n) {
    std::vector<TTestRow> L, R;
    for (int i = 0; i < 12; ++i) L.push_back({std::to_string(i), Value(4), Value(4)});
    for (int i = 0; i < 10; ++i) R.push_back({Value(4), Value(4)});
    MakeTable(UTF8ToString("l" + std::to_string(n)), {{u"id", ftInteger}, {u"a", ftInteger}, {u"b", ftInteger}}, L);
    MakeTable(UTF8ToString("r" + std::to_string(n)), {{u"a", ftInteger}, {u"c", ftInteger}}, R, n % 2 ? u"a" : u"");
  }
};

TEST_F(MdbSQLMetamorphic, ConditionsSplitResultsAndJoinsAgree) {
  for (int n = 0; n < 8; ++n) {
    MakeTables(n);
    const std::string Lt = "l" + std::to_string(n) + " l", Rt = "r" + std::to_string(n) + " r";
    const std::string Sources[] = {"SELECT l.id FROM " + Lt, "SELECT l.id, r.c FROM " + Lt + " JOIN " + Rt + " ON l.a = r.a",
                                   "SELECT l.id, r.c FROM " + Lt + " LEFT JOIN " + Rt + " ON l.a = r.a"};
    for (int k = 0; k < 6; ++k) {
      for (int s = 0; s < 3; ++s) {
        const std::string P = Condition(s > 0, 2);
        const std::string Q = Sources[s];
        SCOPED_TRACE(Q + " / " + P);
        const std::size_t All = Select(Q).size();
        const std::size_t True = Select(Q + " WHERE " + P).size();
        const std::size_t False = Select(Q + " WHERE NOT (" + P + ")").size();
        const std::size_t Unknown = Select(Q + " WHERE (" + P + ") IS UNKNOWN").size();
        EXPECT_EQ(All, True + False + Unknown);
      }
      const std::string P = Condition(true, 1);
      SCOPED_TRACE(P);
      EXPECT_EQ(Sorted(Select("SELECT l.id, r.c FROM " + Lt + " JOIN " + Rt + " ON l.a = r.a AND " + P)),
                Sorted(Select("SELECT l.id, r.c FROM " + Lt + " JOIN " + Rt + " ON l.a = r.a WHERE " + P)));
      std::set<std::string> Kept;
      for (const std::string& Row : Select("SELECT l.id FROM " + Lt + " LEFT JOIN " + Rt + " ON " + P)) Kept.insert(Row);
      EXPECT_EQ(Kept.size(), 12u);
    }
  }
}

}  // namespace
