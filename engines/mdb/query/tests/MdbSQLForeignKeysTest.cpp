// Foreign keys under SQL statements: what a DELETE or an UPDATE of parent rows leaves under each
// action, on a parent and a child table and on a table whose rows reference one another, whatever
// order the rows are stored in. Restrict and NO ACTION judge the rows a statement leaves; a refused
// statement leaves every table as it was, alone and inside a transaction.
#include <string>
#include <vector>

#include "MdbQueryTestSupport.h"

namespace {

class MdbSQLForeignKeys : public MdbSqlTest {
 protected:
  // Every row of a table as "id ref|id ref|...", ordered by id.
  std::string Rows(const char* Table, const char* Ref) {
    std::string R;
    for (const std::string& Row : Select(std::string("SELECT id, ") + Ref + " FROM " + Table + " ORDER BY id"))
      R += (R.empty() ? "" : "|") + Row;
    return R;
  }
  // Whether SQL fails (an error of the table's rows, or of the engine).
  bool Refused(const std::string& SQL) {
    try {
      Exec(SQL);
    } catch (const Exception&) {
      return true;
    }
    return false;
  }
};

enum class TShape { ParentChild, SelfReference };

// The clause of each action; the default action has none.
std::string Clause(const char* Action, const char* Event) {
  return *Action ? std::string(" ON ") + Event + " " + Action : std::string();
}

TEST_F(MdbSQLForeignKeys, ParentChangesAreJudgedByTheRowsTheStatementLeaves) {
  // Parent and child: p holds 1, 2, 3; c holds (10, 1), (11, 1), (12, 2).
  // One table: t holds the chain 1 <- 2 <- 3 (each row's up is the row before).
  // Descending order stores the rows last to first, so that a statement meets children first.
  struct TCase {
    TShape Shape;
    const char* Action;  // "" is the default (restrict)
    const char* SQL;
    int Error;             // -1: none
    const char* Parents;   // p, or t, after the statement
    const char* Children;  // c (empty for the one table)
  };
  constexpr int None = -1;
  const TShape PC = TShape::ParentChild, Self = TShape::SelfReference;
  const char* const P0 = "1 NULL|2 NULL|3 NULL";
  const char* const C0 = "10 1|11 1|12 2";
  const char* const T0 = "1 NULL|2 1|3 2";
  const TCase Cases[] = {
      // A referenced parent goes: restrict and NO ACTION refuse, the others act on the children.
      {PC, "", "DELETE FROM p WHERE id = 1", 11455, P0, C0},
      {PC, "NO ACTION", "DELETE FROM p WHERE id = 1", 11455, P0, C0},
      {PC, "CASCADE", "DELETE FROM p WHERE id = 1", None, "2 NULL|3 NULL", "12 2"},
      {PC, "SET NULL", "DELETE FROM p WHERE id = 1", None, "2 NULL|3 NULL", "10 NULL|11 NULL|12 2"},
      // An unreferenced one goes under every action.
      {PC, "", "DELETE FROM p WHERE id = 3", None, "1 NULL|2 NULL", C0},
      {PC, "NO ACTION", "DELETE FROM p WHERE id = 3", None, "1 NULL|2 NULL", C0},
      {PC, "", "DELETE FROM p", 11455, P0, C0},
      {PC, "NO ACTION", "DELETE FROM p", 11455, P0, C0},
      {PC, "CASCADE", "DELETE FROM p", None, "", ""},
      {PC, "SET NULL", "DELETE FROM p", None, "", "10 NULL|11 NULL|12 NULL"},
      // A referenced key changes: set path and row path (a stored function computes the key).
      {PC, "", "UPDATE p SET id = 6 WHERE id = 2", 11454, P0, C0},
      {PC, "NO ACTION", "UPDATE p SET id = 6 WHERE id = 2", 11454, P0, C0},
      {PC, "NO ACTION", "UPDATE p SET id = plus(id, 4) WHERE id = 2", 11454, P0, C0},
      {PC, "CASCADE", "UPDATE p SET id = 6 WHERE id = 2", None, "1 NULL|3 NULL|6 NULL", "10 1|11 1|12 6"},
      {PC, "SET NULL", "UPDATE p SET id = 6 WHERE id = 2", None, "1 NULL|3 NULL|6 NULL", "10 1|11 1|12 NULL"},
      {PC, "NO ACTION", "UPDATE p SET id = 6 WHERE id = 3", None, "1 NULL|2 NULL|6 NULL", C0},
      {PC, "", "UPDATE p SET v = 7", None, "1 7|2 7|3 7", C0},
      // The chain: the rows a statement leaves decide, not the order it meets the rows in.
      {Self, "", "DELETE FROM t WHERE id >= 2", None, "1 NULL", ""},
      {Self, "NO ACTION", "DELETE FROM t WHERE id >= 2", None, "1 NULL", ""},
      {Self, "CASCADE", "DELETE FROM t WHERE id >= 2", None, "1 NULL", ""},
      {Self, "SET NULL", "DELETE FROM t WHERE id >= 2", None, "1 NULL", ""},
      {Self, "", "DELETE FROM t", None, "", ""},
      {Self, "NO ACTION", "DELETE FROM t", None, "", ""},
      {Self, "CASCADE", "DELETE FROM t", None, "", ""},
      {Self, "SET NULL", "DELETE FROM t", None, "", ""},
      {Self, "", "DELETE FROM t WHERE id = 2", 11455, T0, ""},
      {Self, "NO ACTION", "DELETE FROM t WHERE id = 2", 11455, T0, ""},
      {Self, "CASCADE", "DELETE FROM t WHERE id = 2", None, "1 NULL", ""},
      {Self, "SET NULL", "DELETE FROM t WHERE id = 2", None, "1 NULL|3 NULL", ""},
      {Self, "", "DELETE FROM t WHERE id <= 2", 11455, T0, ""},
      {Self, "NO ACTION", "DELETE FROM t WHERE id <= 2", 11455, T0, ""},
      {Self, "CASCADE", "DELETE FROM t WHERE id <= 2", None, "", ""},
      {Self, "SET NULL", "DELETE FROM t WHERE id <= 2", None, "3 NULL", ""},
      {Self, "", "UPDATE t SET id = id + 10 WHERE id = 1", 11454, T0, ""},
      {Self, "NO ACTION", "UPDATE t SET id = id + 10 WHERE id = 1", 11454, T0, ""},
      {Self, "NO ACTION", "UPDATE t SET id = plus(id, 10) WHERE id = 1", 11454, T0, ""},
      {Self, "CASCADE", "UPDATE t SET id = id + 10", None, "11 NULL|12 11|13 12", ""},
      {Self, "SET NULL", "UPDATE t SET id = id + 10", None, "11 NULL|12 NULL|13 NULL", ""},
      {Self, "", "UPDATE t SET id = 4 WHERE id = 3", None, "1 NULL|2 1|4 2", ""},
      {Self, "NO ACTION", "UPDATE t SET id = 4 WHERE id = 3", None, "1 NULL|2 1|4 2", ""},
      {Self, "", "UPDATE t SET id = 5 WHERE id = 2", 11454, T0, ""},
      {Self, "NO ACTION", "UPDATE t SET id = 5 WHERE id = 2", 11454, T0, ""},
      {Self, "CASCADE", "UPDATE t SET id = 5 WHERE id = 2", None, "1 NULL|3 5|5 1", ""},
      {Self, "SET NULL", "UPDATE t SET id = 5 WHERE id = 2", None, "1 NULL|3 NULL|5 1", ""},
  };
  Exec("CREATE FUNCTION plus(x: INTEGER, n: INTEGER): INTEGER; BEGIN RESULT := x + n; END");
  for (const TCase& C : Cases) {
    for (const bool Descending : {false, true}) {
      for (const bool InTransaction : {false, true}) {
        SCOPED_TRACE(std::string(C.SQL) + " under '" + C.Action + "'" + (Descending ? ", rows stored last first" : "") +
                     (InTransaction ? ", in a transaction" : ""));
        const std::string Actions = Clause(C.Action, "DELETE") + Clause(C.Action, "UPDATE");
        const bool Pair = C.Shape == TShape::ParentChild;
        if (Pair) {
          Exec("CREATE TABLE p (id INTEGER PRIMARY KEY, v INTEGER)");
          Exec("CREATE TABLE c (id INTEGER PRIMARY KEY, pid INTEGER, FOREIGN KEY (pid) REFERENCES p" + Actions + ")");
          for (const char* Id : Descending ? std::vector{"3", "2", "1"} : std::vector{"1", "2", "3"})
            Exec(std::string("INSERT INTO p (id) VALUES (") + Id + ")");
          for (const char* Row : Descending ? std::vector{"12, 2", "11, 1", "10, 1"} : std::vector{"10, 1", "11, 1", "12, 2"})
            Exec(std::string("INSERT INTO c VALUES (") + Row + ")");
        } else {
          Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, up INTEGER, FOREIGN KEY (up) REFERENCES t" + Actions + ")");
          if (Descending)
            Exec("INSERT INTO t VALUES (3, NULL); INSERT INTO t VALUES (2, NULL); INSERT INTO t VALUES (1, NULL); "
                 "UPDATE t SET up = 2 WHERE id = 3; UPDATE t SET up = 1 WHERE id = 2");
          else
            Exec("INSERT INTO t VALUES (1, NULL); INSERT INTO t VALUES (2, 1); INSERT INTO t VALUES (3, 2)");
        }
        const auto Parents = [&] { return Pair ? Rows("p", "v") : Rows("t", "up"); };
        const auto Children = [&] { return Pair ? Rows("c", "pid") : std::string(); };
        if (InTransaction) Exec("START TRANSACTION");
        EXPECT_EQ(ExecError(C.SQL), C.Error);
        EXPECT_EQ(Parents(), C.Parents);
        EXPECT_EQ(Children(), C.Children);
        if (InTransaction) {
          Exec("COMMIT");
          EXPECT_EQ(Parents(), C.Parents);
          EXPECT_EQ(Children(), C.Children);
        }
        // The keys are as the rows: parent 1 refuses its key again and takes a child exactly when it is left.
        const bool OneLeft = std::string(C.Parents).starts_with("1 ");
        const char* Table = Pair ? "p" : "t";
        EXPECT_EQ(Refused(Pair ? "INSERT INTO c VALUES (20, 1)" : "INSERT INTO t VALUES (20, 1)"), !OneLeft);
        EXPECT_EQ(Refused(std::string("INSERT INTO ") + Table + " (id) VALUES (1)"), OneLeft);
        if (Pair) {
          Exec("DROP TABLE c CASCADE");
          Exec("DROP TABLE p");
        } else {
          Exec("DROP TABLE t");
        }
      }
    }
  }
}

}  // namespace
