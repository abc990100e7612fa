// What ROLLBACK and a failed statement leave: every order of deletes, updates and inserts inside one
// transaction, rolled back or committed, over a table without an index and with a plain, a unique and
// a primary key; and the first rows of a table with a key taken back, after which the table still
// takes rows, empties, changes its columns and goes.
#include <map>
#include <string>
#include <vector>

#include "MdbQueryTestSupport.h"

namespace {

class MdbSQLRollback : public MdbSqlTest {
 protected:
  // What can be seen of r (k, v), as text: its rows, its keys in order, the rows each key finds, the
  // count.
  static constexpr int kProbedKeys[] = {1, 2, 3, 4, 5, 13, 100};
  static std::string Join(const std::vector<std::string>& Parts) {
    std::string S;
    for (const std::string& P : Parts) S += P + ",";
    return S;
  }

  std::string Read() {
    std::string S = "rows " + Join(Sorted(Select("SELECT k, v FROM r"))) + " order " +
                    Join(Select("SELECT k FROM r ORDER BY k"));
    for (const int k : kProbedKeys)
      S += " k=" + std::to_string(k) + ": " + Join(Sorted(Select("SELECT v FROM r WHERE k = " + std::to_string(k))));
    return S + " count " + Join(Select("SELECT COUNT(*) FROM r"));
  }
  // What a table holding Rows ("k v", one key per row) shows.
  static std::string StateOf(const std::vector<std::string>& Rows) {
    std::multimap<int, std::string> ByKey;
    for (const std::string& R : Rows) {
      const std::size_t Blank = R.find(' ');
      ByKey.emplace(std::stoi(R.substr(0, Blank)), R.substr(Blank + 1));
    }
    std::vector<std::string> Order;
    for (const auto& [k, v] : ByKey) Order.push_back(std::to_string(k));
    std::string S = "rows " + Join(Sorted(Rows)) + " order " + Join(Order);
    for (const int k : kProbedKeys) {
      std::vector<std::string> Found;
      for (auto [At, End] = ByKey.equal_range(k); At != End; ++At) Found.push_back(At->second);
      S += " k=" + std::to_string(k) + ": " + Join(Sorted(Found));
    }
    return S + " count " + std::to_string(Rows.size()) + ",";
  }
};

TEST_F(MdbSQLRollback, ATransactionsChangesGoBackInEveryOrder) {
  struct TKind {
    const char* Name;
    const char* Create;
  };
  const TKind Kinds[] = {
      {"no index", "CREATE TABLE r (k INTEGER, v INTEGER)"},
      {"plain indexes", "CREATE TABLE r (k INTEGER, v INTEGER); CREATE INDEX r_k ON r (k); CREATE INDEX r_v ON r (v DESC)"},
      {"unique index", "CREATE TABLE r (k INTEGER, v INTEGER); CREATE UNIQUE INDEX r_k ON r (k)"},
      {"primary key", "CREATE TABLE r (k INTEGER NOT NULL, v INTEGER, PRIMARY KEY (k))"},
  };
  struct Case {
    const char* Name;
    std::vector<const char*> Statements;  // "!": the statement fails part-way and changes nothing
    std::vector<std::string> Committed;   // the rows after COMMIT
  };
  // The copy from src puts in its first row and fails on its second, a division by zero.
  Exec("CREATE TABLE src (k INTEGER); INSERT INTO src VALUES (7); INSERT INTO src VALUES (2)");
  const char* const FailingCopy = "!INSERT INTO r SELECT k, 100 / (k - 2) FROM src";
  const Case Cases[] = {
      {"the last row, then the first", {"DELETE FROM r WHERE k = 3", "DELETE FROM r WHERE k = 1"}, {"2 20"}},
      {"every row from the last",
       {"DELETE FROM r WHERE k = 3", "DELETE FROM r WHERE k = 2", "DELETE FROM r WHERE k = 1"},
       {}},
      {"every row from the first",
       {"DELETE FROM r WHERE k = 1", "DELETE FROM r WHERE k = 2", "DELETE FROM r WHERE k = 3"},
       {}},
      {"the first row, then the last", {"DELETE FROM r WHERE k = 1", "DELETE FROM r WHERE k = 3"}, {"2 20"}},
      {"the last rows at once, then the first", {"DELETE FROM r WHERE k >= 2", "DELETE FROM r WHERE k = 1"}, {}},
      {"the last row, then the rest at once", {"DELETE FROM r WHERE k = 3", "DELETE FROM r"}, {}},
      {"every row at once", {"DELETE FROM r"}, {}},
      {"a row updated, then deleted",
       {"UPDATE r SET v = 99 WHERE k = 3", "DELETE FROM r WHERE k = 3"},
       {"1 10", "2 20"}},
      {"a key updated, then its row and the first deleted",
       {"UPDATE r SET k = 13 WHERE k = 3", "DELETE FROM r WHERE k = 13", "DELETE FROM r WHERE k = 1"},
       {"2 20"}},
      {"a row inserted, then deleted", {"INSERT INTO r VALUES (4, 40)", "DELETE FROM r WHERE k = 4"}, {"1 10", "2 20", "3 30"}},
      {"a row inserted, then every row deleted", {"INSERT INTO r VALUES (4, 40)", "DELETE FROM r"}, {}},
      {"the last row, a row in its place, then that row and the first",
       {"DELETE FROM r WHERE k = 3", "INSERT INTO r VALUES (5, 50)", "DELETE FROM r WHERE k = 5",
        "DELETE FROM r WHERE k = 1"},
       {"2 20"}},
      {"every row from the last, then a key again",
       {"DELETE FROM r WHERE k = 3", "DELETE FROM r WHERE k = 2", "DELETE FROM r WHERE k = 1",
        "INSERT INTO r VALUES (1, 11)"},
       {"1 11"}},
      {"every row updated, then the last two from the last",
       {"UPDATE r SET v = v + 1", "DELETE FROM r WHERE k = 3", "DELETE FROM r WHERE k = 2"},
       {"1 11"}},
      {"the last row, then the rest updated", {"DELETE FROM r WHERE k = 3", "UPDATE r SET v = v * 2"}, {"1 20", "2 40"}},
      {"a row inserted and updated, then the others from the last",
       {"INSERT INTO r VALUES (4, 40)", "UPDATE r SET v = 41 WHERE k = 4", "DELETE FROM r WHERE k = 3",
        "DELETE FROM r WHERE k = 2", "DELETE FROM r WHERE k = 1"},
       {"4 41"}},
      {"every row from the last, then a copy that fails",
       {"DELETE FROM r WHERE k = 3", "DELETE FROM r WHERE k = 2", "DELETE FROM r WHERE k = 1", FailingCopy},
       {}},
      {"a copy that fails, then the last row and the first",
       {FailingCopy, "DELETE FROM r WHERE k = 3", "DELETE FROM r WHERE k = 1"},
       {"2 20"}},
  };
  const std::vector<std::string> Initial = {"1 10", "2 20", "3 30"};
  for (const TKind& K : Kinds)
    for (const Case& C : Cases)
      for (const bool Commit : {false, true}) {
        SCOPED_TRACE(std::string(K.Name) + ": " + C.Name + (Commit ? ", committed" : ", rolled back"));
        Exec(K.Create);
        Exec("INSERT INTO r VALUES (1, 10); INSERT INTO r VALUES (2, 20); INSERT INTO r VALUES (3, 30)");
        ASSERT_EQ(Read(), StateOf(Initial));
        Exec("START TRANSACTION");
        for (const char* S : C.Statements) {
          if (*S == '!') EXPECT_THROW(Exec(S + 1), Exception) << S;
          else Exec(S);
        }
        Exec(Commit ? "COMMIT" : "ROLLBACK");
        std::vector<std::string> Expected = Commit ? C.Committed : Initial;
        EXPECT_EQ(Read(), StateOf(Expected));
        // The table still takes rows, and its keys find them.
        EXPECT_EQ(ExecError("INSERT INTO r VALUES (100, 1000)"), -1);
        Expected.push_back("100 1000");
        EXPECT_EQ(Read(), StateOf(Expected));
        EXPECT_EQ(ExecError("DROP TABLE r"), -1);
      }
}

// The first rows of a table with a key, taken back by a ROLLBACK or by the undo of a statement that
// failed part-way, take the key's first page with them: the table goes on as if they had never come.
TEST_F(MdbSQLRollback, AKeysFirstPageGoesBackWithTheFirstRows) {
  struct TKey {
    const char* Name;
    const char* Create;
    const char* Duplicate;  // what a key met twice raises
  };
  const TKey Keys[] = {
      {"primary key", "CREATE TABLE k1 (id INTEGER NOT NULL, s VARCHAR(3), PRIMARY KEY (id))",
       "Native error: 30319"},
      {"autoincrement key", "CREATE TABLE k1 (id AUTOINC, s VARCHAR(3), PRIMARY KEY (id))", "Native error: 30319"},
      {"two-column key", "CREATE TABLE k1 (id INTEGER NOT NULL, s VARCHAR(3) NOT NULL, PRIMARY KEY (id, s))",
       "Native error: 30319"},
      {"unique index",
       "CREATE TABLE k1 (id INTEGER NOT NULL, s VARCHAR(3)); CREATE UNIQUE INDEX k1_id ON k1 (id)", "Native error: 30320"},
  };
  struct TWay {
    const char* Name;
    std::vector<const char*> Statements;
    int Code;  // what the last statement raises (-1: nothing)
  };
  // src's second row does not fit k1 (twice the same key; text longer than s): the first goes back.
  const TWay Ways[] = {
      {"rolled back", {"START TRANSACTION", "INSERT INTO k1 VALUES (1, 'a')", "ROLLBACK"}, -1},
      {"two rows rolled back",
       {"START TRANSACTION", "INSERT INTO k1 VALUES (1, 'a')", "INSERT INTO k1 VALUES (7, 'g')", "ROLLBACK"},
       -1},
      {"a copy that meets its key twice", {"INSERT INTO k1 SELECT id, s FROM dup"}, 11350},
      {"a copy whose text does not fit", {"INSERT INTO k1 SELECT id, s FROM wide"}, 11350},
      {"a failed copy in a transaction rolled back",
       {"START TRANSACTION", "INSERT INTO k1 SELECT id, s FROM dup", "ROLLBACK"},
       -1},
      {"a failed copy in a transaction committed",
       {"START TRANSACTION", "INSERT INTO k1 SELECT id, s FROM dup", "COMMIT"},
       -1},
  };
  Exec("CREATE TABLE dup (id INTEGER, s VARCHAR(10)); INSERT INTO dup VALUES (5, 'e'); INSERT INTO dup VALUES (5, 'e')");
  Exec("CREATE TABLE wide (id INTEGER, s VARCHAR(10)); INSERT INTO wide VALUES (5, 'e'); "
       "INSERT INTO wide VALUES (6, 'toolong')");
  const std::vector<std::string> TablesBefore = Sorted(Select("SELECT [Table Name] FROM tables"));
  for (const TKey& K : Keys)
    for (const TWay& W : Ways) {
      SCOPED_TRACE(std::string(K.Name) + ", " + W.Name);
      Exec(K.Create);
      for (std::size_t i = 0; i + 1 < W.Statements.size(); ++i) ExecError(W.Statements[i]);
      EXPECT_EQ(ExecError(W.Statements.back()), W.Code);
      EXPECT_EQ(Select("SELECT COUNT(*) FROM k1"), Lines({"0"}));
      EXPECT_EQ(ExecError("INSERT INTO k1 VALUES (2, 'b')"), -1);
      EXPECT_EQ(Select("SELECT id, s FROM k1 WHERE id = 2"), Lines({"2 b"}));
      EXPECT_NE(MessageOf([&] { Exec("INSERT INTO k1 VALUES (2, 'b')"); }).find(K.Duplicate), std::string::npos)
          << "the key refuses its value twice";
      EXPECT_EQ(ExecError("INSERT INTO k1 VALUES (3, 'c')"), -1);
      EXPECT_EQ(Select("SELECT id FROM k1 ORDER BY id"), Lines({"2", "3"}));
      EXPECT_EQ(ExecError("EMPTY TABLE k1"), -1);
      EXPECT_EQ(ExecError("INSERT INTO k1 VALUES (4, 'd')"), -1);
      EXPECT_EQ(ExecError("ALTER TABLE k1 ADD (n INTEGER)"), -1);
      EXPECT_EQ(Select("SELECT id, s, n FROM k1 WHERE id = 4"), Lines({"4 d NULL"}));
      EXPECT_EQ(ExecError("DROP TABLE k1"), -1);
      // Nothing is left beside the tables there were: no half-made copy of k1 either.
      EXPECT_EQ(Sorted(Select("SELECT [Table Name] FROM tables")), TablesBefore);
    }
}

}  // namespace
