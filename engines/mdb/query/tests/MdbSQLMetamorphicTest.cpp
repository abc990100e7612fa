// Metamorphic checks over random small tables with NULLs and duplicates: a condition splits any
// result into the rows where it is TRUE, FALSE and UNKNOWN; an inner join gives the same rows with a
// condition in ON or in WHERE; a LEFT join keeps every left row. Aggregates over the three parts
// combine to the aggregate of the whole; DISTINCT and GROUP BY over every column give the same rows;
// UNION, INTERSECT and EXCEPT agree with the multiset arithmetic of the two sides; x IN (sub-query)
// agrees with EXISTS over the same rows; a transaction of any changes rolled back leaves every table
// and index as it was. Every check runs over tables without indexes and over the same rows indexed on
// every column, and a condition gives the same rows either way.
#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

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

  // Tables l<n> and r<n> with random rows, and li<n> and ri<n> holding the same rows with an index on
  // each of their columns (ascending for even n, descending for odd), so that every check runs over
  // table scans and over index scans alike.
  void MakeTables(int n) {
    std::vector<TTestRow> L, R;
    for (int i = 0; i < 12; ++i) L.push_back({std::to_string(i), Value(4), Value(4)});
    for (int i = 0; i < 10; ++i) R.push_back({Value(4), Value(4)});
    const std::string Direction = n % 2 ? " DESC" : "";
    for (const std::string Kind : {"", "i"}) {
      const std::string Ln = "l" + Kind + std::to_string(n), Rn = "r" + Kind + std::to_string(n);
      MakeTable(UTF8ToString(Ln), {{u"id", ftInteger}, {u"a", ftInteger}, {u"b", ftInteger}}, L);
      MakeTable(UTF8ToString(Rn), {{u"a", ftInteger}, {u"c", ftInteger}}, R);
      if (Kind.empty()) continue;
      for (const char* Column : {"id", "a", "b"})
        Exec("CREATE INDEX " + Ln + "_" + Column + " ON " + Ln + " (" + Column + Direction + ")");
      for (const char* Column : {"a", "c"})
        Exec("CREATE INDEX " + Rn + "_" + Column + " ON " + Rn + " (" + Column + Direction + ")");
    }
  }

  // The sources "l<n> l" and "r<n> r", without indexes and with them.
  static std::vector<std::pair<std::string, std::string>> Sources(int n) {
    const std::string N = std::to_string(n);
    return {{"l" + N + " l", "r" + N + " r"}, {"li" + N + " l", "ri" + N + " r"}};
  }
};

TEST_F(MdbSQLMetamorphic, ConditionsSplitResultsAndJoinsAgree) {
  for (int n = 0; n < 8; ++n) {
    MakeTables(n);
    for (int k = 0; k < 6; ++k) {
      for (int s = 0; s < 3; ++s) {
        const std::string P = Condition(s > 0, 2);
        std::vector<std::string> Scanned;
        for (const auto& [Lt, Rt] : Sources(n)) {
          const std::string Queries[] = {"SELECT l.id FROM " + Lt,
                                         "SELECT l.id, r.c FROM " + Lt + " JOIN " + Rt + " ON l.a = r.a",
                                         "SELECT l.id, r.c FROM " + Lt + " LEFT JOIN " + Rt + " ON l.a = r.a"};
          const std::string Q = Queries[s];
          SCOPED_TRACE(Q + " / " + P);
          const std::size_t All = Select(Q).size();
          const std::vector<std::string> True = Sorted(Select(Q + " WHERE " + P));
          const std::size_t False = Select(Q + " WHERE NOT (" + P + ")").size();
          const std::size_t Unknown = Select(Q + " WHERE (" + P + ") IS UNKNOWN").size();
          EXPECT_EQ(All, True.size() + False + Unknown);
          // An index scan gives the rows a table scan gives.
          if (Scanned.empty()) Scanned = True;
          else EXPECT_EQ(True, Scanned);
        }
      }
      const std::string P = Condition(true, 1);
      for (const auto& [Lt, Rt] : Sources(n)) {
        SCOPED_TRACE(Lt + " / " + P);
        EXPECT_EQ(Sorted(Select("SELECT l.id, r.c FROM " + Lt + " JOIN " + Rt + " ON l.a = r.a AND " + P)),
                  Sorted(Select("SELECT l.id, r.c FROM " + Lt + " JOIN " + Rt + " ON l.a = r.a WHERE " + P)));
        std::set<std::string> Kept;
        for (const std::string& Row : Select("SELECT l.id FROM " + Lt + " LEFT JOIN " + Rt + " ON " + P)) Kept.insert(Row);
        EXPECT_EQ(Kept.size(), 12u);
      }
    }
  }
}

// The four aggregates of one part of a split: COUNT(*), COUNT(x), SUM(x) and MIN/MAX(x), NULL as nullopt.
struct TParts {
  long long Rows = 0, Present = 0;
  std::optional<long long> Sum, Min, Max;
};

TParts ReadParts(const std::string& Row) {
  std::istringstream In(Row);
  std::string Word[5];
  for (std::string& W : Word) In >> W;
  const auto Opt = [](const std::string& W) -> std::optional<long long> {
    if (W == "NULL") return std::nullopt;
    return std::stoll(W);
  };
  return {std::stoll(Word[0]), std::stoll(Word[1]), Opt(Word[2]), Opt(Word[3]), Opt(Word[4])};
}

TEST_F(MdbSQLMetamorphic, AggregatesOfASplitCombineToTheWhole) {
  for (int n = 0; n < 6; ++n) {
    MakeTables(n);
    const std::string Args[] = {"l.b", "r.c"};
    for (int k = 0; k < 6; ++k) {
      for (int s = 0; s < 2; ++s) {
        const std::string P = Condition(s > 0, 2);
        const std::string X = Args[s];
        for (const auto& [Lt, Rt] : Sources(n)) {
          const std::string From[] = {" FROM " + Lt, " FROM " + Lt + " LEFT JOIN " + Rt + " ON l.a = r.a"};
          const std::string Q =
              "SELECT COUNT(*), COUNT(" + X + "), SUM(" + X + "), MIN(" + X + "), MAX(" + X + ")" + From[s];
          SCOPED_TRACE(Q + " / " + P);
          const TParts Whole = ReadParts(Select(Q).at(0));
          TParts Sum;
          for (const std::string& W : {" WHERE " + P, " WHERE NOT (" + P + ")", " WHERE (" + P + ") IS UNKNOWN"}) {
            const TParts Part = ReadParts(Select(Q + W).at(0));
            Sum.Rows += Part.Rows;
            Sum.Present += Part.Present;
            if (Part.Sum) Sum.Sum = Sum.Sum.value_or(0) + *Part.Sum;
            if (Part.Min) Sum.Min = std::min(Sum.Min.value_or(*Part.Min), *Part.Min);
            if (Part.Max) Sum.Max = std::max(Sum.Max.value_or(*Part.Max), *Part.Max);
          }
          EXPECT_EQ(Whole.Rows, Sum.Rows);
          EXPECT_EQ(Whole.Present, Sum.Present);
          EXPECT_EQ(Whole.Sum, Sum.Sum);
          EXPECT_EQ(Whole.Min, Sum.Min);
          EXPECT_EQ(Whole.Max, Sum.Max);
          }
      }
    }
    for (const auto& [Lt, Rt] : Sources(n)) {
      EXPECT_EQ(Sorted(Select("SELECT DISTINCT a, b FROM " + Lt)),
                Sorted(Select("SELECT a, b FROM " + Lt + " GROUP BY a, b")));
      EXPECT_EQ(Sorted(Select("SELECT DISTINCT l.a, r.c FROM " + Lt + " LEFT JOIN " + Rt + " ON l.a = r.a")),
                Sorted(Select("SELECT l.a, r.c FROM " + Lt + " LEFT JOIN " + Rt + " ON l.a = r.a GROUP BY l.a, r.c")));
    }
  }
}

// x IN (S) agrees with EXISTS (S WHERE column = x) where neither side holds a NULL, whether S reads
// the outer row or not; with NULLs on both sides, IN still splits the rows into TRUE, FALSE and
// UNKNOWN.
TEST_F(MdbSQLMetamorphic, InAgreesWithExists) {
  for (int n = 0; n < 6; ++n) {
    MakeTables(n);
    for (int k = 0; k < 5; ++k) {
      const std::string P = Condition(true, 1);
      for (const auto& [Lt, Rt] : Sources(n)) {
        const std::string Q = "SELECT l.id FROM " + Lt;
        const std::string S = "SELECT r.c FROM " + Rt + " WHERE r.c IS NOT NULL AND " + P;
        SCOPED_TRACE(S);
        EXPECT_EQ(Sorted(Select(Q + " WHERE l.a IS NOT NULL AND l.a IN (" + S + ")")),
                  Sorted(Select(Q + " WHERE l.a IS NOT NULL AND EXISTS (" + S + " AND r.c = l.a)")));
        const std::string In = "l.a IN (SELECT r.c FROM " + Rt + " WHERE " + P + ")";
        const std::size_t True = Select(Q + " WHERE " + In).size();
        const std::size_t False = Select(Q + " WHERE NOT (" + In + ")").size();
        const std::size_t Unknown = Select(Q + " WHERE (" + In + ") IS UNKNOWN").size();
        EXPECT_EQ(True + False + Unknown, 12u);
      }
    }
  }
}

// Text constants shorter than the column, at its width, one past it and longer find the same rows, and
// make UPDATE and DELETE change as many, on a table without an index and on its twins indexed on the
// column every way (plain, unique, primary key, descending, first of two columns ascending and
// descending): an index holds a key only as wide as its column, and must not stand a cut constant for
// the whole one. Keys taken from a wider column of an enclosing query are compared whole too.
TEST_F(MdbSQLMetamorphic, TextKeysOfEveryLengthFindTheSameRowsWithEveryIndex) {
  struct TKind {
    const char* Key;    // the table's key clause
    const char* Index;  // the index made after it, $ for the table
  };
  const TKind Kinds[] = {{"", ""},
                         {"", "CREATE INDEX $_s ON $ (s)"},
                         {"", "CREATE UNIQUE INDEX $_s ON $ (s)"},
                         {", PRIMARY KEY (s)", ""},
                         {"", "CREATE INDEX $_s ON $ (s DESC)"},
                         {"", "CREATE INDEX $_s ON $ (s, id)"},
                         {"", "CREATE INDEX $_s ON $ (s DESC, id DESC)"}};
  const char* const Types[] = {"VARCHAR(3)", "CHAR(3)", "WIDESTRING(3)"};
  const char* const Stored[] = {"abc", "ab", "abd", "abb", "a", "b", "aba", "zz", "ABC", "abz"};
  const char* const Constants[] = {"ab", "abc", "abz", "abca", "abcd", "abb~", "abcdef", "aaaaaa", "ABCD"};
  // The conditions, and those a data change also runs with (each finds its rows its own way).
  std::vector<std::string> Conditions, Changes;
  for (const std::string C : Constants) {
    const std::string K = "'" + C + "'";
    for (const char* Op : {"=", "<>", "<", "<=", ">", ">="}) Conditions.push_back("s " + std::string(Op) + " " + K);
    Conditions.push_back(K + " > s");
    Conditions.push_back(K + " <= s");
    Conditions.push_back("s BETWEEN " + K + " AND 'zzzzz'");
    Conditions.push_back("s BETWEEN 'a' AND " + K);
    Conditions.push_back("s IN (" + K + ", 'b')");
    Conditions.push_back("s LIKE '" + C + "%'");
    Conditions.push_back("s > 'a' AND s < " + K);
    Conditions.push_back("s >= " + K + " AND s <= 'zz'");
    for (const char* Op : {"=", "<", ">="}) Changes.push_back("s " + std::string(Op) + " " + K);
  }
  int n = 0;
  for (const char* Type : Types) {
    // A constant is wide text only with a character past Latin-1: the wide column's texts put 'Ω' for
    // 'a', so that their constants are keys of its index.
    const bool IsWide = std::string(Type).find("WIDE") == 0;
    const auto Text = [&](std::string S) {
      for (std::size_t At; IsWide && (At = S.find('a')) != std::string::npos;) S.replace(At, 1, "\u03A9");
      return S;
    };
    const std::string Outer = "w" + std::to_string(n);
    Exec("CREATE TABLE " + Outer + " (k " + (IsWide ? "WIDESTRING(10)" : "VARCHAR(10)") + ")");
    for (const char* C : Constants) Exec("INSERT INTO " + Outer + " VALUES ('" + Text(C) + "')");
    std::vector<std::string> Tables;
    for (const TKind& Kind : Kinds) {
      const std::string T = "x" + std::to_string(n++);
      Exec("CREATE TABLE " + T + " (id INTEGER, s " + Type + " NOT NULL" + Kind.Key + ")");
      if (*Kind.Index != '\0') {
        std::string Index = Kind.Index;
        for (std::size_t At; (At = Index.find('$')) != std::string::npos;) Index.replace(At, 1, T);
        Exec(Index);
      }
      for (std::size_t i = 0; i < std::size(Stored); ++i)
        Exec("INSERT INTO " + T + " VALUES (" + std::to_string(i) + ", '" + Text(Stored[i]) + "')");
      Tables.push_back(T);
    }
    // What the table without an index answers, then each twin.
    const auto Same = [&](const std::string& What, const auto& Answer) {
      const auto Expected = Answer(Tables.front());
      for (std::size_t t = 1; t < Tables.size(); ++t) {
        SCOPED_TRACE(std::string(Type) + " index " + std::to_string(t) + ": " + What);
        EXPECT_EQ(Answer(Tables[t]), Expected);
      }
    };
    for (const std::string& Condition : Conditions) {
      const std::string P = Text(Condition);
      Same(P, [&](const std::string& T) { return Sorted(Select("SELECT id FROM " + T + " WHERE " + P)); });
    }
    for (const std::string& Condition : Changes) {
      const std::string P = Text(Condition);
      Same("UPDATE " + P, [&](const std::string& T) { return Exec("UPDATE " + T + " SET id = id WHERE " + P); });
      Same("DELETE " + P, [&](const std::string& T) {
        Exec("START TRANSACTION");
        const int Deleted = Exec("DELETE FROM " + T + " WHERE " + P);
        Exec("ROLLBACK");
        return Deleted;
      });
    }
    for (const char* Op : {"=", "<", "<=", ">", ">="}) {
      const std::string On = "t.s " + std::string(Op) + " " + Outer + ".k";
      Same(On, [&](const std::string& T) {
        return Sorted(Select("SELECT k, (SELECT COUNT(*) FROM " + T + " t WHERE " + On + ") FROM " + Outer));
      });
      Same("EXISTS " + On, [&](const std::string& T) {
        return Sorted(Select("SELECT k FROM " + Outer + " WHERE EXISTS (SELECT 1 FROM " + T + " t WHERE " + On + ")"));
      });
    }
  }
}

// UNION ALL, INTERSECT ALL and EXCEPT ALL count each row m + n, min(m, n) and max(m - n, 0) times; the
// forms without ALL keep each row of those once.
TEST_F(MdbSQLMetamorphic, SetOperationsFollowTheRowCounts) {
  for (int n = 0; n < 6; ++n) {
    MakeTables(n);
    for (const auto& [Lt, Rt] : Sources(n)) {
      const std::string L = "SELECT a, b FROM " + Lt;
      const std::string R = "SELECT a, c FROM " + Rt;
      std::map<std::string, long long> Left, Right;
      for (const std::string& Row : Select(L)) ++Left[Row];
      for (const std::string& Row : Select(R)) ++Right[Row];
      std::set<std::string> Keys;
      for (const auto& [K, _] : Left) Keys.insert(K);
      for (const auto& [K, _] : Right) Keys.insert(K);
      std::vector<std::string> UnionAll, IntersectAll, ExceptAll, Union, Intersect, Except;
      for (const std::string& K : Keys) {
        const long long m = Left.count(K) ? Left[K] : 0, r = Right.count(K) ? Right[K] : 0;
        for (long long i = 0; i < m + r; ++i) UnionAll.push_back(K);
        for (long long i = 0; i < std::min(m, r); ++i) IntersectAll.push_back(K);
        for (long long i = 0; i < m - r; ++i) ExceptAll.push_back(K);
        Union.push_back(K);
        if (m > 0 && r > 0) Intersect.push_back(K);
        if (m > 0 && r == 0) Except.push_back(K);
      }
      EXPECT_EQ(Sorted(Select(L + " UNION ALL " + R)), Sorted(UnionAll));
      EXPECT_EQ(Sorted(Select(L + " INTERSECT ALL " + R)), Sorted(IntersectAll));
      EXPECT_EQ(Sorted(Select(L + " EXCEPT ALL " + R)), Sorted(ExceptAll));
      EXPECT_EQ(Sorted(Select(L + " UNION " + R)), Sorted(Union));
      EXPECT_EQ(Sorted(Select(L + " INTERSECT " + R)), Sorted(Intersect));
      EXPECT_EQ(Sorted(Select(L + " EXCEPT " + R)), Sorted(Except));
    }
  }
}

// Any run of changes inside a transaction followed by ROLLBACK leaves every table as it was: its rows,
// the order and the lookups of each of its indexes; and every table still takes new rows, which its
// indexes find as a scan does. The changes run alike on a table without indexes, on its indexed twin,
// on a copy keyed on id and on a keyed table that was empty, so the last two also meet refusals.
TEST_F(MdbSQLMetamorphic, RollbackLeavesEveryTableAsItWas) {
  for (int n = 0; n < 4; ++n) {
    MakeTables(n);
    const std::string N = std::to_string(n);
    Exec("CREATE TABLE p" + N + " (id INTEGER NOT NULL, a INTEGER, b INTEGER, PRIMARY KEY (id)); INSERT INTO p" + N +
         " SELECT * FROM l" + N);
    Exec("CREATE TABLE e" + N + " (id INTEGER NOT NULL, a INTEGER, b INTEGER, PRIMARY KEY (id)); CREATE INDEX e" + N +
         "_a ON e" + N + " (a)");
    struct TGroup {
      std::vector<std::string> Tables;
      std::vector<std::string> Columns;
    };
    const TGroup Groups[] = {{{"l" + N, "li" + N, "p" + N, "e" + N}, {"id", "a", "b"}},
                             {{"r" + N, "ri" + N}, {"a", "c"}}};
    const auto Snapshot = [&] {
      std::vector<std::vector<std::string>> S;
      for (const TGroup& G : Groups)
        for (const std::string& T : G.Tables) {
          S.push_back(Sorted(Select("SELECT * FROM " + T)));
          for (const std::string& C : G.Columns) {
            S.push_back(Select("SELECT " + C + " FROM " + T + " ORDER BY " + C));
            for (const char* V : {"1", "3", "11"})
              S.push_back(Sorted(Select("SELECT * FROM " + T + " WHERE " + C + " = " + V)));
          }
        }
      return S;
    };
    // A change with $ for the table it runs on.
    const auto Change = [&](const TGroup& G) {
      const auto Column = [&] { return G.Columns[Random() % G.Columns.size()]; };
      const auto Where = [&] {
        static const char* const Ops[] = {"=", "<>", "<", ">="};
        const std::string C = Column();
        switch (Random() % 4) {
          case 0: return " WHERE " + C + " IS NULL";
          case 1: return std::string();
          default:
            return " WHERE " + C + " " + Ops[Random() % 4] + " " + std::to_string(static_cast<int>(Random() % 13));
        }
      };
      const auto Row = [&] {
        std::string R;
        for (std::size_t i = 0; i < G.Columns.size(); ++i)
          R += (i ? ", " : "") + (i == 0 && G.Columns[0] == "id" ? std::to_string(static_cast<int>(Random() % 30))
                                                                    : Value(4));
        return R;
      };
      switch (Random() % 5) {
        case 0:
        case 1: return "DELETE FROM $" + Where();
        case 2: return "UPDATE $ SET " + Column() + " = " + Value(13) + Where();
        case 3: return "INSERT INTO $ VALUES (" + Row() + ")";
        default:
          return "INSERT INTO $ SELECT " + std::string(G.Columns[0] == "id" ? "id + 12, a, b" : "c, a") + " FROM " +
                 G.Tables.front() + Where();
      }
    };
    for (int Round = 0; Round < 5; ++Round) {
      const auto Before = Snapshot();
      std::vector<std::string> Run;
      Exec("START TRANSACTION");
      for (int k = 1 + static_cast<int>(Random() % 6); k > 0; --k) {
        const TGroup& G = Groups[Random() % 2];
        const std::string C = Change(G);
        Run.push_back(C);
        for (const std::string& T : G.Tables) {
          std::string S = C;
          S.replace(S.find('$'), 1, T);
          // A key met twice refuses the change in the keyed tables.
          try {
            Exec(S);
          } catch (const Exception&) {
          }
        }
      }
      Exec("ROLLBACK");
      std::string Trace;
      for (const std::string& C : Run) Trace += C + "; ";
      SCOPED_TRACE(Trace);
      EXPECT_EQ(Snapshot(), Before);
      // A new row in every table, found by its indexes as by a scan.
      for (const TGroup& G : Groups)
        for (const std::string& T : G.Tables) {
          SCOPED_TRACE(T);
          const std::size_t Rows = Select("SELECT * FROM " + T).size();
          const std::string Id = std::to_string(100 + Round);
          EXPECT_EQ(ExecError("INSERT INTO " + T + " VALUES (" + Id + (G.Columns.size() == 3 ? ", 2, 3)" : ", 2)")), -1);
          EXPECT_EQ(Select("SELECT * FROM " + T).size(), Rows + 1);
          for (const std::string& C : G.Columns)
            for (const std::string& V : {std::string("2"), Id})
              EXPECT_EQ(Sorted(Select("SELECT * FROM " + T + " WHERE " + C + " = " + V)),
                        Sorted(Select("SELECT * FROM " + T + " WHERE " + C + " + 0 = " + V)));
        }
    }
  }
}

}  // namespace
