// Foreign keys under SQL statements: what a DELETE or an UPDATE of parent rows leaves under each
// action, on a parent and a child table and on a table whose rows reference one another, whatever
// order the rows are stored in. Restrict and NO ACTION judge the rows a statement leaves; a refused
// statement leaves every table as it was, alone and inside a transaction.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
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

// ---- a row reached by several keys ------------------------------------------------------------------------

// What a parent's delete or key change must leave, worked out on a model of the tables: a row whose
// parent goes or changes its key takes the action of every key that reaches it, each meeting the row
// as the others left it, cascades first, then SET NULL, then SET DEFAULT, whichever key was declared
// first. A row one key deletes takes nothing from another; a key set NULL, to its default (unless the
// default is that parent) or to the parent's new key no longer references the parent's old key; a
// cascade that changes a primary key reaches that row's children in turn. Restrict and NO ACTION
// leave the key as it is, and any row then referencing a parent that is not there refuses the whole
// statement.
class TKeyModel {
 public:
  struct TKey {
    std::string Child, Column, Parent, Action;
  };
  using TRow = std::map<std::string, std::optional<int>>;  // by column, "id" the primary key
  std::map<std::string, std::map<int, TRow>> Tables;
  std::vector<TKey> Keys;
  int Default = 0;  // every column a key names defaults to it

  void Delete(const std::string& Table, int Id) {
    std::set<std::pair<std::string, int>> Gone{{Table, Id}};
    for (bool More = true; More;) {
      More = false;
      for (const TKey& K : Keys)
        for (const auto& [ChildId, Row] : Tables[K.Child])
          if (K.Action == "CASCADE" && !Gone.contains({K.Child, ChildId}) && References(Row, K, Gone))
            More = Gone.insert({K.Child, ChildId}).second || More;
    }
    for (const TKey& K : ByAction())
      for (auto& [ChildId, Row] : Tables[K.Child])
        if (!Gone.contains({K.Child, ChildId}) && References(Row, K, Gone)) SetKey(Row, K, std::nullopt);
    for (const auto& [T, I] : Gone) Tables[T].erase(I);
  }
  void ChangeKey(const std::string& Table, int Old, int New) {
    TRow Row = Tables[Table].at(Old);
    Tables[Table].erase(Old);
    Row["id"] = New;
    Tables[Table][New] = Row;
    for (const TKey& K : ByAction()) {
      if (K.Parent != Table) continue;
      for (auto& [ChildId, R] : std::map<int, TRow>(Tables[K.Child])) {
        if (R[K.Column] != Old) continue;
        if (K.Column != "id") SetKey(Tables[K.Child][ChildId], K, New);
        else if (K.Action == "CASCADE") ChangeKey(K.Child, ChildId, New);
      }
    }
  }
  // Does every key reference a row that is there (or nothing)?
  bool Holds() const {
    for (const TKey& K : Keys)
      for (const auto& [Id, Row] : Tables.at(K.Child)) {
        const std::optional<int> V = Row.at(K.Column);
        if (V && !Tables.at(K.Parent).contains(*V)) return false;
      }
    return true;
  }
  // Does a row a key set to its default reference a parent that is not there? Its update refuses it
  // (only a row that referenced the parent holds the default of a SET DEFAULT key afterwards).
  bool DefaultOrphaned() const {
    for (const TKey& K : Keys)
      if (K.Action == "SET DEFAULT" && !Tables.at(K.Parent).contains(Default))
        for (const auto& [Id, Row] : Tables.at(K.Child))
          if (Row.at(K.Column) == Default) return true;
    return false;
  }
  // A table's rows as "id col col|...", ordered by id, its columns in Columns' order.
  std::string Rows(const std::string& Table, const std::vector<std::string>& Columns) const {
    std::string R;
    for (const auto& [Id, Row] : Tables.at(Table)) {
      R += R.empty() ? "" : "|";
      for (std::size_t i = 0; i < Columns.size(); ++i) {
        const std::optional<int> V = Row.at(Columns[i]);
        R += (i ? " " : "") + (V ? std::to_string(*V) : std::string("NULL"));
      }
    }
    return R;
  }

 private:
  static bool References(const TRow& Row, const TKey& K, const std::set<std::pair<std::string, int>>& Gone) {
    const std::optional<int> V = Row.at(K.Column);
    return V && Gone.contains({K.Parent, *V});
  }
  // The keys in the order their actions meet a row.
  std::vector<TKey> ByAction() const {
    const auto Rank = [](const TKey& K) { return K.Action == "CASCADE" ? 0 : K.Action == "SET NULL" ? 1 : 2; };
    std::vector<TKey> R = Keys;
    std::stable_sort(R.begin(), R.end(), [&](const TKey& A, const TKey& B) { return Rank(A) < Rank(B); });
    return R;
  }
  // The action of K on a row whose parent went (New empty) or took the key New.
  void SetKey(TRow& Row, const TKey& K, std::optional<int> New) const {
    if (K.Action == "SET NULL") Row[K.Column] = std::nullopt;
    else if (K.Action == "SET DEFAULT") Row[K.Column] = Default;
    else if (K.Action == "CASCADE" && New) Row[K.Column] = New;
  }
};

// Tables as columns and rows, the keys among them, and the parent table whose row 1 a statement
// deletes or gives the key 5. Every key's default is a row of each parent: row 0, which stays, or
// row 1, the one the statement takes away.
struct TPairShape {
  struct TTable {
    std::string Name;
    std::vector<std::string> Columns;
    std::vector<std::vector<std::optional<int>>> Rows;
  };
  std::vector<TTable> Tables;         // parents first
  std::vector<TKeyModel::TKey> Keys;  // the last two take each pair of actions in turn
  std::string Parent;
  int Default = 0;  // every column a key names defaults to it
};

class MdbSQLForeignKeyPairs : public MdbSQLForeignKeys {
 protected:
  // Under every pair of actions on the last two keys, a delete and a key change of the parent's row 1
  // leave what the model leaves, or are refused and change nothing; inside a transaction the same,
  // and its rollback then puts every row back.
  void ExpectEveryPairOfActions(const TPairShape& S) {
    const char* const Actions[] = {"", "NO ACTION", "CASCADE", "SET NULL", "SET DEFAULT"};
    for (const char* A : Actions)
      for (const char* B : Actions)
        for (const bool Delete : {true, false}) {
          TKeyModel Model;
          Model.Keys = S.Keys;
          Model.Default = S.Default;
          Model.Keys[Model.Keys.size() - 2].Action = A;
          Model.Keys.back().Action = B;
          Create(S, Model);
          const std::string Before = Snapshot(S, &Model);
          TKeyModel After = Model;
          if (Delete) After.Delete(S.Parent, 1);
          else After.ChangeKey(S.Parent, 1, 5);
          const bool Refused = !After.Holds();
          const std::string Expected = Refused ? Before : Snapshot(S, &After);
          const std::string SQL =
              Delete ? "DELETE FROM " + S.Parent + " WHERE id = 1" : "UPDATE " + S.Parent + " SET id = 5 WHERE id = 1";
          const int Error = !Refused ? -1 : After.DefaultOrphaned() ? 11420 : Delete ? 11455 : 11454;
          SCOPED_TRACE(SQL + " under '" + A + "' and '" + B + "'");
          Exec("START TRANSACTION");
          EXPECT_EQ(ExecError(SQL), Error);
          EXPECT_EQ(Snapshot(S), Expected);
          Exec("ROLLBACK");
          EXPECT_EQ(Snapshot(S), Before);
          EXPECT_EQ(ExecError(SQL), Error);
          EXPECT_EQ(Snapshot(S), Expected);
          for (auto T = S.Tables.rbegin(); T != S.Tables.rend(); ++T) Exec("DROP TABLE " + T->Name + " CASCADE");
        }
  }

 private:
  // The tables of S, each key's action as Model has it, holding Model's rows.
  void Create(const TPairShape& S, TKeyModel& Model) {
    std::string Script;
    for (const TPairShape::TTable& T : S.Tables) {
      Script += "CREATE TABLE " + T.Name + " (";
      for (const std::string& C : T.Columns)
        Script += C + " INTEGER" + (C == "id" ? " PRIMARY KEY" : " DEFAULT " + std::to_string(S.Default)) + ", ";
      for (const TKeyModel::TKey& K : Model.Keys)
        if (K.Child == T.Name)
          Script += "FOREIGN KEY (" + K.Column + ") REFERENCES " + K.Parent + Clause(K.Action.c_str(), "DELETE") +
                    Clause(K.Action.c_str(), "UPDATE") + ", ";
      Script.resize(Script.size() - 2);
      Script += "); ";
      Model.Tables[T.Name].clear();
    }
    // The rows go in without their references, which follow once every row is there.
    std::vector<std::string> Keyed;
    for (const TPairShape::TTable& T : S.Tables)
      for (const auto& Values : T.Rows) {
        std::string Plain;
        for (std::size_t i = 0; i < Values.size(); ++i) {
          Model.Tables[T.Name][*Values[0]][T.Columns[i]] = Values[i];
          Plain += i ? ", NULL" : std::to_string(*Values[i]);
          if (i > 0 && Values[i])
            Keyed.push_back("UPDATE " + T.Name + " SET " + T.Columns[i] + " = " + std::to_string(*Values[i]) +
                            " WHERE id = " + std::to_string(*Values[0]));
        }
        Script += "INSERT INTO " + T.Name + " VALUES (" + Plain + "); ";
      }
    for (const std::string& K : Keyed) Script += K + "; ";
    Exec(Script.substr(0, Script.size() - 2));
  }
  // Every table's rows, from the engine or (Model given) from a model.
  std::string Snapshot(const TPairShape& S, const TKeyModel* Model = nullptr) {
    std::string R;
    for (const TPairShape::TTable& T : S.Tables) {
      std::string Rows;
      if (Model != nullptr) {
        Rows = Model->Rows(T.Name, T.Columns);
      } else {
        std::string Columns;
        for (const std::string& C : T.Columns) Columns += (Columns.empty() ? "" : ", ") + C;
        for (const std::string& Row : Select("SELECT " + Columns + " FROM " + T.Name + " ORDER BY id"))
          Rows += (Rows.empty() ? "" : "|") + Row;
      }
      R += T.Name + ": " + Rows + "\n";
    }
    return R;
  }
};

const std::optional<int> Null;

TEST_F(MdbSQLForeignKeyPairs, TwoKeysOntoOneParent) {
  ExpectEveryPairOfActions({{{"pp", {"id"}, {{0}, {1}, {2}}},
                             {"cc", {"id", "a", "b"}, {{1, 1, 1}, {2, 1, 0}, {3, 0, 1}, {4, 2, 2}, {5, Null, 1}}}},
                            {{"cc", "a", "pp", ""}, {"cc", "b", "pp", ""}},
                            "pp"});
}

// Row 6 references row 2, which the delete of row 1 may take with it.
TEST_F(MdbSQLForeignKeyPairs, TwoKeysOfATableOntoItself) {
  ExpectEveryPairOfActions(
      {{{"t", {"id", "a", "b"}, {{0, Null, Null}, {1, Null, Null}, {2, 1, 1}, {3, 1, 0}, {4, 0, 1}, {6, 2, 2}}}},
       {{"t", "a", "t", ""}, {"t", "b", "t", ""}},
       "t"});
}

// cc reaches pp directly and through mm, whose primary key is itself a cascading key onto pp.
TEST_F(MdbSQLForeignKeyPairs, AKeyOntoTheParentAndOneOntoItsCascadingChild) {
  ExpectEveryPairOfActions({{{"pp", {"id"}, {{0}, {1}, {2}}},
                             {"mm", {"id"}, {{0}, {1}, {2}}},
                             {"cc", {"id", "a", "b"}, {{1, 1, 1}, {2, 1, 0}, {3, 0, 1}, {4, 2, 2}}}},
                            {{"mm", "id", "pp", "CASCADE"}, {"cc", "a", "pp", ""}, {"cc", "b", "mm", ""}},
                            "pp"});
}

// Two keys on one column: the cascade, else SET NULL, meets the row first and leaves it referencing
// the parent's old key no more, whichever key was declared first.
TEST_F(MdbSQLForeignKeyPairs, TwoKeysOnOneColumn) {
  for (const int Default : {0, 1})
    ExpectEveryPairOfActions({{{"pp", {"id"}, {{0}, {1}, {2}}}, {"cc", {"id", "a"}, {{1, 1}, {2, 0}, {3, 2}, {4, Null}}}},
                              {{"cc", "a", "pp", ""}, {"cc", "a", "pp", ""}},
                              "pp",
                              Default});
}

// Every key's default is the parent row that goes or changes its key: a row that key sets to its
// default references a parent that is not there, unless another key's cascade takes the row with it,
// whichever of the two keys was declared first.
TEST_F(MdbSQLForeignKeyPairs, KeysWhoseDefaultIsTheParentThatGoes) {
  ExpectEveryPairOfActions({{{"pp", {"id"}, {{0}, {1}, {2}}},
                             {"cc", {"id", "a", "b"}, {{1, 1, 1}, {2, 1, 0}, {3, 0, 1}, {4, 2, 2}}}},
                            {{"cc", "a", "pp", ""}, {"cc", "b", "pp", ""}},
                            "pp",
                            1});
  ExpectEveryPairOfActions({{{"pp", {"id"}, {{0}, {1}, {2}}}, {"cc", {"id", "a", "b"}, {{1, 1, 1}}}},
                            {{"cc", "a", "pp", ""}, {"cc", "b", "pp", ""}},
                            "pp",
                            1});
  ExpectEveryPairOfActions(
      {{{"t", {"id", "a", "b"}, {{0, Null, Null}, {1, Null, Null}, {2, 1, 1}, {3, 1, 0}, {6, 2, 2}}}},
       {{"t", "a", "t", ""}, {"t", "b", "t", ""}},
       "t",
       1});
}

}  // namespace
