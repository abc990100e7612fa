// ALTER TABLE on tables tied by foreign keys, in one session: every form, again and again, on each side
// of each shape of keys (parent and child, a cycle, a table on itself, a chain of three). After each
// ALTER every key still acts (a cascade deletes, a restrict refuses, a child without its parent is
// refused), keeps the name it was declared with (and DROP CONSTRAINT takes it by that name), and the
// database holds the declared tables and nothing beside them. A rebuild made to fail at each of its
// steps leaves everything as it was. The second ALTER used to fail on the names the first had given the
// keys ("constraint ... does not exist"), leaving a table aside in the catalog.
#include <set>

#include "MdbQueryTestSupport.h"
#include "engines/mdb/components/MdbDefinitions.h"

namespace {

// A key of a child's column ref on its parent's primary key.
struct TKey {
  const char* Child;
  const char* Name;
  const char* Parent;
  bool Cascade;  // ON DELETE CASCADE; NO ACTION otherwise
};

struct TShape {
  const char* Name;
  std::vector<std::string> Tables;  // each (id, ref, v) with a primary key on id, unless Keyless
  std::vector<TKey> Keys;
  const char* Keyless = nullptr;  // a table made without a primary key, which an ALTER adds
};

const TShape kShapes[] = {
    {"parent and child", {"pa", "ch"}, {{"ch", "ch_pa", "pa", true}}, "ch"},
    {"cycle", {"pa", "ch"}, {{"ch", "ch_pa", "pa", true}, {"pa", "pa_ch", "ch", false}}},
    {"on itself", {"t"}, {{"t", "t_t", "t", true}}},
    {"chain of three", {"a", "b", "c"}, {{"b", "b_a", "a", true}, {"c", "c_b", "b", false}}, "c"},
};

class MdbAlterTableKeys : public MdbSqlTest {
 protected:
  void Make(const TShape& S) {
    for (const std::string& T : S.Tables) {
      const bool Keyless = S.Keyless != nullptr && T == S.Keyless;
      Exec("CREATE TABLE " + T + " (id INTEGER NOT NULL, ref INTEGER, v INTEGER" +
           (Keyless ? std::string() : ", PRIMARY KEY (id)") + ")");
      for (int i = 1; i <= 3; ++i) Exec("INSERT INTO " + T + " (id, v) VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ")");
    }
    for (const TKey& K : S.Keys)
      Exec(std::string("ALTER TABLE ") + K.Child + " ADD CONSTRAINT " + K.Name + " FOREIGN KEY (ref) REFERENCES " +
           K.Parent + (K.Cascade ? " ON DELETE CASCADE" : ""));
  }

  // The foreign keys of Table as "name>parent", sorted.
  std::set<std::string> KeysOf(const std::string& Table) {
    TMdbTable T(nullptr);
    T.SetTableName(UTF8ToString(Table));
    T.Open();
    std::set<std::string> Keys;
    for (int i = 0; i < T.ForeignKeyDefs().Count(); ++i)
      Keys.insert(StringToUTF8(T.ForeignKeyDefs().GetDef(i)->Name) + ">" +
                  StringToUTF8(T.ForeignKeyDefs().GetDef(i)->ReferencedTableName));
    T.Close();
    return Keys;
  }

  std::size_t Count(const std::string& Table) { return Select("SELECT id FROM " + Table).size(); }

  // Everything the shape promises, after the change named What.
  void Check(const TShape& S, const std::string& What) {
    SCOPED_TRACE(What);
    std::vector<std::string> Names = S.Tables;
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(Sorted(Select("SELECT [Table Name] FROM tables")), Names);
    for (const std::string& T : S.Tables) {
      std::set<std::string> Declared;
      for (const TKey& K : S.Keys)
        if (T == K.Child) Declared.insert(std::string(K.Name) + ">" + K.Parent);
      EXPECT_EQ(KeysOf(T), Declared) << T;
      EXPECT_EQ(Count(T), 3u) << T;
    }
    for (const TKey& K : S.Keys) {
      SCOPED_TRACE(K.Name);
      const std::string P = std::to_string(Next++), C = std::to_string(Next++);
      const std::string Child = K.Child, Parent = K.Parent;
      EXPECT_EQ(ExecError("INSERT INTO " + Parent + " (id) VALUES (" + P + ")"), -1);
      EXPECT_EQ(ExecError("INSERT INTO " + Child + " (id, ref) VALUES (" + C + ", " + P + ")"), -1);
      // A child without its parent is refused.
      EXPECT_NE(ExecError("INSERT INTO " + Child + " (id, ref) VALUES (" + std::to_string(Next++) + ", 999999)"), -1);
      if (K.Cascade) {
        EXPECT_EQ(ExecError("DELETE FROM " + Parent + " WHERE id = " + P), -1);
        EXPECT_TRUE(Select("SELECT id FROM " + Child + " WHERE id = " + C).empty());
      } else {
        EXPECT_NE(ExecError("DELETE FROM " + Parent + " WHERE id = " + P), -1);
        EXPECT_EQ(Select("SELECT id FROM " + Parent + " WHERE id = " + P).size(), 1u);
        Exec("DELETE FROM " + Child + " WHERE id = " + C);
        Exec("DELETE FROM " + Parent + " WHERE id = " + P);
      }
    }
  }

  int Next = 100;
};

TEST_F(MdbAlterTableKeys, EveryFormAgainAndAgainOnEverySideKeepsTheKeys) {
  for (const TShape& S : kShapes) {
    SCOPED_TRACE(S.Name);
    Make(S);
    Check(S, "made");
    if (S.Keyless != nullptr) {
      const std::string Add = std::string("ALTER TABLE ") + S.Keyless + " ADD PRIMARY KEY " + S.Keyless + "_pk (id)";
      EXPECT_EQ(ExecError(Add), -1);
      Check(S, Add);
    }
    for (int Round = 0; Round < 5; ++Round)
      for (const std::string& T : S.Tables) {
        const std::string R = std::to_string(Round);
        for (const std::string& Alter : {"ALTER TABLE " + T + " ADD (x" + R + " INTEGER DEFAULT 7)",
                                         "ALTER TABLE " + T + " MODIFY (x" + R + " INTEGER DEFAULT 8)",
                                         "ALTER TABLE " + T + " RENAME x" + R + " TO y" + R,
                                         "ALTER TABLE " + T + " DROP y" + R}) {
          EXPECT_EQ(ExecError(Alter), -1) << Alter;
          Check(S, Alter);
        }
      }
    // The names are the ones a user drops the keys by.
    for (const TKey& K : S.Keys)
      EXPECT_EQ(ExecError(std::string("ALTER TABLE ") + K.Child + " DROP CONSTRAINT " + K.Name), -1) << K.Name;
    for (const std::string& T : S.Tables) EXPECT_TRUE(KeysOf(T).empty()) << T;
    for (auto T = S.Tables.rbegin(); T != S.Tables.rend(); ++T) Exec("DROP TABLE " + *T);
  }
}

// A rebuild of each side of a cycle made to fail at each of its steps: the table stays as it was (its
// rows, its columns, its keys and theirs acting), nothing is left beside it, and the next rebuild goes
// through. The table being made is not in the catalog while it is made.
TEST_F(MdbAlterTableKeys, ARebuildFailingAtAnyStepPutsEverythingBack) {
  using TStep = TMdbTable::TRestructureStep;
  const TShape& S = kShapes[1];
  Make(S);
  for (const std::string& Name : S.Tables)
    for (int Failing = static_cast<int>(TStep::HoldTable); Failing <= static_cast<int>(TStep::DropOld); ++Failing) {
      SCOPED_TRACE(Name + " failing at step " + std::to_string(Failing));
      TMdbTable T(nullptr);
      T.SetTableName(UTF8ToString(Name));
      T.Open();
      T.Close();
      T.RestructureFieldDefs().DeleteFieldDef(u"v");
      std::vector<std::string> SeenWhileMade;
      T.OnRestructureStep = [&](TStep Step) {
        if (Step == TStep::OpenTemporary) SeenWhileMade = Sorted(Select("SELECT [Table Name] FROM tables"));
        if (static_cast<int>(Step) == Failing) throw EMdbException(99999, u"made to fail");
      };
      String Log;
      EXPECT_FALSE(T.RestructureTable(Log));
      EXPECT_NE(StringToUTF8(Log).find("made to fail"), std::string::npos) << StringToUTF8(Log);
      EXPECT_EQ(StringToUTF8(Log).find("could not be put back"), std::string::npos) << StringToUTF8(Log);
      if (!SeenWhileMade.empty()) {
        EXPECT_EQ(SeenWhileMade, (std::vector<std::string>{"ch", "pa"}));
      }
      EXPECT_EQ(Select("SELECT v FROM " + Name + " WHERE id = 2"), std::vector<std::string>{"2"});
      Check(S, "failed");
    }
  for (const std::string& Name : S.Tables) {
    EXPECT_EQ(ExecError("ALTER TABLE " + Name + " DROP v"), -1);
    EXPECT_NE(ErrorOf("SELECT v FROM " + Name), -1);
    Check(S, "rebuilt after the failures");
  }
}

}  // namespace
