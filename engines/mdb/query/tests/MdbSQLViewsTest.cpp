// CREATE VIEW and DROP VIEW: the code of every malformed statement, what a view keeps (its text, its
// check option, its comment) and what the session refuses.
#include <atomic>
#include <cstdlib>
#include <functional>

#include "MdbQueryTestSupport.h"
#include "MdbTestClient.h"
#include "MdbThreadsTestSupport.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/runtime/MdbLexer.h"
#include "engines/mdb/query/MdbSQLViews.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbMetaDefs.h"
#include "engines/mdb/storage/MdbSession.h"
#include "platform/classes/Streams.h"

namespace {

class MdbSQLViews : public MdbSqlTest {
 protected:
  void SetUp() override {
    MdbSqlTest::SetUp();
    T = MakeTable(u"t", {{u"a", ftInteger}, {u"b", ftString, 10}}, {{"1", "x"}, {"2", "y"}});
  }
  // The stored definition of a view; nil when there is none.
  std::unique_ptr<TMdbViewDef> View(const String& Name) {
    std::unique_ptr<TMdbViewDef> V;
    WithSession(T, [&](TMdbBaseSession* S) { V = S->FindView(Name); });
    return V;
  }
  TMdbTable* T = nullptr;
};

// A statement the parser refuses names its code and leaves no view behind. (A column list cut short
// never reaches the statement: the lexer refuses the unclosed parenthesis first.)
TEST_F(MdbSQLViews, MalformedStatementsRaiseTheirCodes) {
  struct Case {
    const char* SQL;
    int Code;
  };
  const Case Cases[] = {
      {"CREATE VIEW", 12585},
      {"CREATE VIEW IF EXISTS v AS SELECT a FROM t", 12586},
      {"CREATE VIEW IF NOT v AS SELECT a FROM t", 12587},
      {"CREATE VIEW 5 AS SELECT a FROM t", 12599},
      {"CREATE VIEW select AS SELECT a FROM t", 12599},
      {"CREATE VIEW v", 12600},
      {"CREATE VIEW v (x y) AS SELECT a FROM t", 12591},
      {"CREATE VIEW v (x)", 12592},
      {"CREATE VIEW v SELECT a FROM t", 12593},
      {"CREATE VIEW v AS", 12594},
      {"CREATE VIEW v AS DELETE FROM t", 12595},
      {"CREATE VIEW v AS SELECT a FROM t WITH", 12596},
      {"CREATE VIEW v AS SELECT a FROM t WITH CHECK", 12597},
      {"CREATE VIEW v AS SELECT a FROM t WITH CHECK COMMENT 'c'", 12597},
      {"CREATE VIEW v AS SELECT a FROM t COMMENT", 30161},
      {"CREATE VIEW v AS SELECT a FROM t COMMENT ,", 11963},
      {"CREATE VIEW v AS SELECT a FROM t COMMENT 'c' x", 30246},
      {"CREATE VIEW v AS SELECT a FROM t WITH CHECK OPTION x", 30246},
      {"DROP VIEW", 12601},
      {"DROP VIEW IF v", 12602},
      {"DROP VIEW 5", 12604},
      {"DROP VIEW v x", 30246},
      {"DROP VIEW v CASCADE x", 30246},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    EXPECT_EQ(ExecError(C.SQL), C.Code);
    EXPECT_FALSE(View(u"v"));
    ExecError("DROP VIEW IF EXISTS v");
  }
}

// The stored text is the SELECT's tokens joined by single blanks; WITH CHECK OPTION and COMMENT are
// taken out of it.
TEST_F(MdbSQLViews, WhatAViewKeeps) {
  struct Case {
    const char* SQL;
    const char* Text;
    bool Check;
    const char* Comment;
  };
  const Case Cases[] = {
      {"CREATE VIEW v AS SELECT a, b FROM t", "SELECT a , b FROM t", false, ""},
      {"CREATE VIEW v AS SELECT * FROM t WITH CHECK OPTION COMMENT 'c'", "SELECT * FROM t", true, "c"},
      {"CREATE VIEW v AS SELECT * FROM t COMMENT NULL", "SELECT * FROM t", false, ""},
      {"CREATE VIEW v AS SELECT [a] FROM t WHERE b = 'it''s'", "SELECT [a] FROM t WHERE b = \"it's\"", false, ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    ASSERT_EQ(ExecError(C.SQL), -1);
    std::unique_ptr<TMdbViewDef> V = View(u"v");
    ASSERT_TRUE(V);
    EXPECT_EQ(StringToUTF8(V->SelectStatement), C.Text);
    EXPECT_EQ(V->WithCheckOption, C.Check);
    EXPECT_EQ(StringToUTF8(V->Comment), C.Comment);
    Exec("DROP VIEW v");
  }
}

// A copy (a stored routine runs copies of its statements) carries every part the parse collected.
TEST_F(MdbSQLViews, CopiesCarryEveryPart) {
  TMdbLexer Lexer(u"CREATE VIEW IF NOT EXISTS v (x, y) AS SELECT a, b FROM t WITH CHECK OPTION COMMENT 'c'");
  Lexer.GetNextCommand();
  TToken Tok;
  Lexer.GetCurrentToken(Tok);
  Lexer.GetNextToken(Tok);  // CREATE -> VIEW, as the dispatcher leaves it
  mdbsql::TMdbDDLCreateView Parsed(&Lexer, TMdbSQLDatabaseParams{}, nullptr);
  std::unique_ptr<mdbsql::TMdbSQLCommand> Copy = Parsed.MakeCopy(nullptr, nullptr);
  auto* C = dynamic_cast<mdbsql::TMdbDDLCreateView*>(Copy.get());
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(StringToUTF8(C->TableName), "v");
  EXPECT_TRUE(C->FIfNotExists);
  EXPECT_TRUE(C->FWithCheckOption);
  EXPECT_EQ(StringToUTF8(C->FSelectStatement), "SELECT a , b FROM t");
  EXPECT_EQ(StringToUTF8(C->FComment), "c");
  ASSERT_TRUE(C->FColumnNames);
  EXPECT_NE(C->FColumnNames.get(), Parsed.FColumnNames.get());
  ASSERT_EQ(C->FColumnNames->Count(), 2);
  EXPECT_EQ(StringToUTF8(C->FColumnNames->Strings(1)), "y");
}

// The all-tables stream holds the tables of a database that also holds views: its count is that of
// the table streams, and a fresh database loaded from it has the same tables and rows. Views have no
// table stream and are left out, as the database's own stream leaves them out.
TEST_F(MdbSQLViews, TheAllTablesStreamHoldsTheTablesAndLeavesViewsOut) {
  MakeTable(u"u", {{u"c", ftInteger}}, {{"7"}});
  Exec("CREATE VIEW v1 AS SELECT a FROM t WHERE a > 1");
  Exec("CREATE VIEW v2 AS SELECT c FROM u");
  TMemoryStream S;
  ASSERT_NO_THROW(T->SaveAllTablesToStream(&S, caZLIB, 0, 1048576));
  std::int32_t Count = -1;
  S.SetPosition(0);
  S.Read(&Count, 4);
  EXPECT_EQ(Count, 2);

  ASSERT_EQ(ExecError("CREATE DATABASE fresh"), -1);
  TMdbTable Loader(nullptr);
  Loader.SetDatabaseName("fresh");
  S.SetPosition(0);
  Loader.LoadAllTablesFromStream(&S);
  EXPECT_EQ(S.Position(), S.Size());
  TMdbDatabase D(nullptr);
  D.SetInMemory(true);
  D.SetDatabaseName("fresh");
  TMdbWideStringList Names;
  D.GetTablesList(&Names);
  std::vector<std::string> Listed;
  for (std::int32_t i = 0; i < Names.Count(); ++i) Listed.push_back(StringToUTF8(Names.Strings(i)));
  EXPECT_EQ(Sorted(Listed), Lines({"t", "u"}));
  struct Case {
    const char16_t* Table;
    std::vector<std::string> Rows;
  };
  for (const Case& C : {Case{u"t", Lines({"1 x", "2 y"})}, Case{u"u", Lines({"7"})}}) {
    TMdbTable Fresh(nullptr);
    Fresh.SetDatabaseName("fresh");
    Fresh.SetTableName(C.Table);
    Fresh.Open();
    EXPECT_EQ(Sorted(Rows(&Fresh)), C.Rows);
    Fresh.Close();
  }
}

}  // namespace

namespace {

// A view's column names name its columns in every use, whatever its SELECT's shape: each use of the
// view answers as the same statement over the view's SELECT written out with those names as aliases,
// in a derived table. Table p has columns named as the views' columns are, which a use must not read.
class MdbSQLViewColumnNames : public MdbSqlTest {
 protected:
  struct TShape {
    const char* Name;
    const char* Columns;  // the view's column list
    const char* First;    // the names a use reads: a text column, then an integer one
    const char* Second;
    const char* Select;   // the view's SELECT
    const char* Aliased;  // the same with the names as aliases
  };

  void SetUp() override {
    MdbSqlTest::SetUp();
    MakeTable(u"p", {{u"id", ftInteger}, {u"name", ftString, 10}, {u"cid", ftInteger}, {u"pname", ftString, 10}},
              {{"1", "one", "100", "zz1"}, {"2", "two", "200", "zz2"}, {"3", "three", "300", "zz3"},
               {"4", "NULL", "400", "zz4"}});
    MakeTable(u"c", {{u"id", ftInteger}, {u"pid", ftInteger}},
              {{"10", "1"}, {"20", "2"}, {"30", "2"}, {"40", "9"}, {"50", "NULL"}});
    MakeTable(u"w", {{u"id", ftInteger}, {u"pid", ftInteger}}, {});
    MakeTable(u"sink", {{u"s", ftString, 20}, {u"n", ftInteger}}, {});
    Exec("CREATE VIEW inner_v (n, i) AS SELECT p.name, c.id FROM p, c WHERE p.id = c.pid");
  }

  static const std::vector<TShape>& Shapes() {
    static const std::vector<TShape> S = {
        {"one table", "(pname, cid)", "pname", "cid", "SELECT name, id FROM p", "SELECT name AS pname, id AS cid FROM p"},
        {"one table, filtered", "(pname, cid)", "pname", "cid", "SELECT name, id FROM p WHERE id > 1",
         "SELECT name AS pname, id AS cid FROM p WHERE id > 1"},
        {"comma join", "(pname, cid)", "pname", "cid", "SELECT p.name, c.id FROM p, c WHERE p.id = c.pid",
         "SELECT p.name AS pname, c.id AS cid FROM p, c WHERE p.id = c.pid"},
        {"inner join", "(pname, cid)", "pname", "cid", "SELECT p.name, c.id FROM p JOIN c ON c.pid = p.id",
         "SELECT p.name AS pname, c.id AS cid FROM p JOIN c ON c.pid = p.id"},
        {"left join", "(pname, cid)", "pname", "cid", "SELECT p.name, c.id FROM p LEFT JOIN c ON c.pid = p.id",
         "SELECT p.name AS pname, c.id AS cid FROM p LEFT JOIN c ON c.pid = p.id"},
        {"grouping", "(pname, cid)", "pname", "cid", "SELECT p.name, COUNT(*) FROM p JOIN c ON c.pid = p.id GROUP BY p.name",
         "SELECT p.name AS pname, COUNT(*) AS cid FROM p JOIN c ON c.pid = p.id GROUP BY p.name"},
        {"distinct", "(pname, cid)", "pname", "cid", "SELECT DISTINCT p.name, c.pid FROM p, c WHERE p.id = c.pid",
         "SELECT DISTINCT p.name AS pname, c.pid AS cid FROM p, c WHERE p.id = c.pid"},
        {"union", "(pname, cid)", "pname", "cid", "SELECT name, id FROM p UNION SELECT 'c', id FROM c",
         "SELECT name AS pname, id AS cid FROM p UNION SELECT 'c', id FROM c"},
        {"derived table", "(pname, cid)", "pname", "cid", "SELECT d.name, d.id FROM (SELECT name, id FROM p WHERE id < 4) d",
         "SELECT d.name AS pname, d.id AS cid FROM (SELECT name, id FROM p WHERE id < 4) d"},
        {"order and top", "(pname, cid)", "pname", "cid", "SELECT TOP 3 name, id FROM p ORDER BY id DESC",
         "SELECT TOP 3 name AS pname, id AS cid FROM p ORDER BY id DESC"},
        {"expressions", "(pname, cid)", "pname", "cid", "SELECT name || '!', id * 10 FROM p",
         "SELECT name || '!' AS pname, id * 10 AS cid FROM p"},
        {"view over a view", "(pname, cid)", "pname", "cid", "SELECT n, i FROM inner_v",
         "SELECT n AS pname, i AS cid FROM (SELECT p.name AS n, c.id AS i FROM p, c WHERE p.id = c.pid) d"},
        {"fewer names than columns", "(pname)", "pname", "id", "SELECT p.name, c.id FROM p, c WHERE p.id = c.pid",
         "SELECT p.name AS pname, c.id FROM p, c WHERE p.id = c.pid"},
        {"names swapped over a join", "(id, name)", "id", "name", "SELECT p.name, c.id FROM p, c WHERE p.id = c.pid",
         "SELECT p.name AS id, c.id AS name FROM p, c WHERE p.id = c.pid"},
        {"names swapped over one table", "(id, name)", "id", "name", "SELECT name, id FROM p",
         "SELECT name AS id, id AS name FROM p"},
        {"names in brackets", "([p name], [select])", "[p name]", "[select]",
         "SELECT p.name, c.id FROM p, c WHERE p.id = c.pid",
         "SELECT p.name AS [p name], c.id AS [select] FROM p, c WHERE p.id = c.pid"},
    };
    return S;
  }

  // Text with {V} replaced by Source and {1}, {2} by the shape's column names.
  static std::string Fill(std::string Text, const TShape& S, const std::string& Source) {
    const std::pair<std::string, std::string> Parts[] = {{"{V}", Source}, {"{1}", S.First}, {"{2}", S.Second}};
    for (const auto& [From, To] : Parts)
      for (std::size_t At; (At = Text.find(From)) != std::string::npos;) Text.replace(At, From.size(), To);
    return Text;
  }
  static std::string DerivedOf(const TShape& S) { return std::string("(") + S.Aliased + ")"; }

  // The rows of SQL (sorted unless Ordered), or the code it raised.
  std::vector<std::string> Outcome(const std::string& SQL, bool Ordered) {
    try {
      std::vector<std::string> R = Select(SQL);
      return Ordered ? R : Sorted(R);
    } catch (const EMdbException& E) {
      return {"error " + std::to_string(E.NativeError) + ": " + StringToUTF8(E.Message())};
    }
  }

  // Makes view vw of Shape; false (and a failure) when it cannot be made.
  bool MakeView(const TShape& S) {
    const std::string Create = std::string("CREATE VIEW vw ") + S.Columns + " AS " + S.Select;
    const int Code = ExecError(Create);
    EXPECT_EQ(Code, -1) << Create;
    return Code == -1;
  }
};

TEST_F(MdbSQLViewColumnNames, EveryQueryOverTheViewAnswersAsTheAliasedDerivedTable) {
  struct Use {
    const char* SQL;
    bool Ordered;
  };
  const Use Uses[] = {
      {"SELECT * FROM {V}", false},
      {"SELECT {1}, {2} FROM {V} x WHERE {2} > 15", false},
      {"SELECT x.{2}, x.{1} FROM {V} x WHERE x.{1} LIKE 't%'", false},
      {"SELECT x.{1}, c.pid FROM {V} x JOIN c ON c.id = x.{2}", false},
      {"SELECT p.id, x.{2} FROM p JOIN {V} x ON x.{1} = p.name", false},
      {"SELECT c.id, x.{1} FROM c LEFT JOIN {V} x ON x.{2} = c.id", false},
      {"SELECT x.{1}, y.{2} FROM {V} x, {V} y WHERE x.{2} = y.{2} AND y.{1} = x.{1}", false},
      {"SELECT {1}, COUNT(*), SUM({2}) FROM {V} x GROUP BY {1} HAVING SUM({2}) > 0", false},
      {"SELECT {1}, {2} FROM {V} x ORDER BY {2} DESC, {1}", true},
      {"SELECT TOP 2 {1}, {2} FROM {V} x ORDER BY {2}, {1}", true},
      {"SELECT {2} + 1, UPPER({1}) FROM {V} x", false},
      {"SELECT DISTINCT {1} FROM {V} x", false},
      {"SELECT x.* FROM {V} x WHERE x.{2} IN (10, 20, 1, 2)", false},
      {"SELECT COUNT(*) FROM {V} x WHERE {1} = 'two'", false},
      {"SELECT name FROM p WHERE EXISTS (SELECT * FROM {V} x WHERE x.{1} = p.name)", false},
      {"SELECT id FROM c WHERE id IN (SELECT {2} FROM {V} x)", false},
      {"SELECT q, {2} FROM (SELECT {1} AS q, {2} FROM {V} x WHERE {2} IS NOT NULL) d", false},
      {"SELECT {1} FROM {V} x UNION SELECT name FROM p", false},
  };
  int Failed = 0;
  for (const TShape& S : Shapes()) {
    SCOPED_TRACE(S.Name);
    if (!MakeView(S)) {
      Failed += static_cast<int>(std::size(Uses));
      continue;
    }
    for (const Use& U : Uses) {
      const std::string Derived = Fill(U.SQL, S, DerivedOf(S));
      SCOPED_TRACE(Derived);
      const std::vector<std::string> Expected = Outcome(Derived, U.Ordered);
      ASSERT_FALSE(!Expected.empty() && Expected[0].starts_with("error")) << Expected[0];
      const std::vector<std::string> Got = Outcome(Fill(U.SQL, S, "vw"), U.Ordered);
      EXPECT_EQ(Got, Expected);
      Failed += Got != Expected;
    }
    Exec("DROP VIEW vw");
  }
  std::printf("view uses that differ: %d\n", Failed);
}

// The view's names hold where a statement changes a table by what it reads of the view (INSERT ...
// SELECT, UPDATE ... WHERE EXISTS / IN, DELETE ... IN), in a kept statement run again with new values,
// and in the view the database's SQL script makes again: each leaves the tables as the same statement
// over the aliased derived table does.
TEST_F(MdbSQLViewColumnNames, ChangesKeptStatementsAndTheScriptReadTheViewByItsNames) {
  // The rows sink starts each change with: texts and numbers the views give and some they do not.
  const char* const SinkRows[] = {"('one', 10)", "('two', 20)", "('three', 1)", "('zz', 30)", "('one!', 100)",
                                  "('c', 40)", "(NULL, 2)"};
  const auto FillSink = [&] {
    Exec("DELETE FROM sink");
    for (const char* Row : SinkRows) Exec(std::string("INSERT INTO sink (s, n) VALUES ") + Row);
  };
  // Runs Change over the sink as it starts: the rows it leaves, or the code the change raised.
  const auto SinkAfter = [&](const std::string& Change) {
    FillSink();
    const int Code = ExecError(Change);
    if (Code != -1) return std::vector<std::string>{"error " + std::to_string(Code)};
    return Sorted(Select("SELECT s, n FROM sink"));
  };
  const char* const Changes[] = {
      "INSERT INTO sink (s, n) SELECT {1}, {2} FROM {V} x WHERE {2} IS NOT NULL",
      "INSERT INTO sink (s, n) SELECT x.{1}, COUNT(*) FROM {V} x GROUP BY x.{1}",
      "UPDATE sink SET n = n + 1000 WHERE EXISTS (SELECT * FROM {V} x WHERE x.{1} = sink.s)",
      "UPDATE sink SET s = 'hit' WHERE n IN (SELECT {2} FROM {V} x WHERE {1} IS NOT NULL)",
      "UPDATE sink SET n = (SELECT MAX(x.{2}) FROM {V} x WHERE x.{1} = sink.s) WHERE s IS NOT NULL",
      "DELETE FROM sink WHERE s IN (SELECT x.{1} FROM {V} x WHERE x.{2} > 0)",
      "DELETE FROM sink WHERE EXISTS (SELECT * FROM {V} x WHERE x.{2} = sink.n)",
  };
  // Kept statements and the values of their runs, each run compared with a fresh statement over the
  // derived table with the same values.
  const char* const Kept[] = {
      "SELECT {1}, {2} FROM {V} x WHERE {2} > :p",
      "SELECT COUNT(*) FROM {V} x WHERE x.{1} LIKE :s OR x.{2} = :p",
      "SELECT c.id, x.{1} FROM c JOIN {V} x ON x.{2} = c.id + :p",
  };
  const struct {
    int P;
    const char* S;
  } Values[] = {{0, "t%"}, {15, "o%"}, {-10, "%"}, {1000, "x"}};
  TMdbTable P(Owner.get());
  P.SetTableName(u"p");
  int Failed = 0;
  for (const TShape& S : Shapes()) {
    SCOPED_TRACE(S.Name);
    if (!MakeView(S)) {
      Failed += static_cast<int>(std::size(Changes) + std::size(Kept) + 1);
      continue;
    }
    for (const char* Change : Changes) {
      const std::string Derived = Fill(Change, S, DerivedOf(S));
      SCOPED_TRACE(Derived);
      const std::vector<std::string> Expected = SinkAfter(Derived);
      ASSERT_FALSE(Expected[0].starts_with("error")) << Expected[0];
      const std::vector<std::string> Got = SinkAfter(Fill(Change, S, "vw"));
      EXPECT_EQ(Got, Expected);
      Failed += Got != Expected;
    }
    for (const char* Text : Kept) {
      SCOPED_TRACE(Fill(Text, S, "vw"));
      std::unique_ptr<TMdbQuery> Query(NewQuery(Fill(Text, S, "vw")));
      bool Differs = false;
      try {
        Query->Prepare();
      } catch (const EMdbException& E) {
        ADD_FAILURE() << "error " << E.NativeError << ": " << StringToUTF8(E.Message());
        ++Failed;
        continue;
      }
      for (const auto& V : Values) {
        SCOPED_TRACE(std::to_string(V.P) + ", " + V.S);
        std::unique_ptr<TMdbQuery> Fresh(NewQuery(Fill(Text, S, DerivedOf(S))));
        for (TMdbQuery* Q : {Query.get(), Fresh.get()}) {
          if (TParam* Param = Q->Params().FindParam(u"p")) Param->SetAsInteger(V.P);
          if (TParam* Param = Q->Params().FindParam(u"s")) Param->SetAsString(UTF8ToString(V.S));
        }
        const auto RowsOf = [&](TMdbQuery& Q) {
          try {
            Q.Open();
            std::vector<std::string> R = Sorted(Rows(&Q));
            Q.Close();
            return R;
          } catch (const EMdbException& E) {
            Q.Close();
            return std::vector<std::string>{"error " + std::to_string(E.NativeError)};
          }
        };
        const std::vector<std::string> Expected = RowsOf(*Fresh);
        const std::vector<std::string> Got = RowsOf(*Query);
        EXPECT_EQ(Got, Expected);
        Differs |= Got != Expected;
      }
      Failed += Differs;
    }
    {
      // The database's script, its DROP statements first and its names in brackets, run over the
      // database it was taken from: the view made again answers by its names.
      String Script;
      WithSession(&P, [&](TMdbBaseSession* Session) {
        Script = Session->ExportDatabaseToSQL(true, true, true, true, true, true, true, true, false, true);
      });
      SCOPED_TRACE(StringToUTF8(Script));
      const std::string Use = "SELECT x.{2}, {1} FROM {V} x WHERE x.{1} IS NOT NULL";
      const std::vector<std::string> Expected = Outcome(Fill(Use, S, DerivedOf(S)), false);
      const int Code = ExecError(StringToUTF8(Script));
      EXPECT_EQ(Code, -1);
      const std::vector<std::string> Got = Outcome(Fill(Use, S, "vw"), false);
      EXPECT_EQ(Got, Expected);
      Failed += Code != -1 || Got != Expected;
    }
    Exec("DROP VIEW vw");
  }
  std::printf("view changes, kept runs and scripts that differ: %d\n", Failed);
}

}  // namespace

namespace {

// Making a view reads no row and calls no routine: it changes nothing, and whether it is made does not
// hang on the values the rows hold. t holds a zero that dv divides by; lg (the log lg1 writes a row
// into for each call) starts empty. A view made so answers as its SELECT run directly: the same rows,
// or the same refusal, and the same log rows.
class MdbSQLViewMaking : public MdbSqlTest {
 protected:
  void SetUp() override {
    MdbSqlTest::SetUp();
    Exec("CREATE TABLE t (a INTEGER, b VARCHAR(10))");
    Exec("INSERT INTO t VALUES (1, 'x'); INSERT INTO t VALUES (0, 'y'); INSERT INTO t VALUES (2, 'z')");
    Exec("CREATE TABLE u (c INTEGER)");
    Exec("INSERT INTO u VALUES (1); INSERT INTO u VALUES (2)");
    Exec("CREATE TABLE lg (n INTEGER)");
    Exec("CREATE FUNCTION lg1(x: INTEGER): INTEGER;\nBEGIN INSERT INTO lg VALUES (x); RESULT := x; END;");
    Exec("CREATE FUNCTION dv(x: INTEGER): INTEGER;\nBEGIN RESULT := 10 / x; END;");
  }
  // What can be seen of the tables: each one's rows, sorted.
  std::string State() {
    std::string S;
    for (const char* T : {"t", "u", "lg"}) {
      S += std::string(T) + ":";
      for (const std::string& R : Sorted(Select(std::string("SELECT * FROM ") + T))) S += " " + R;
      S += "\n";
    }
    return S;
  }
  // The sorted rows of SQL, or the code it raised; then the rows of lg it left, and lg emptied again.
  std::string Outcome(const std::string& SQL) {
    std::string R;
    try {
      for (const std::string& Row : Sorted(Select(SQL))) R += Row + "; ";
    } catch (const EMdbException& E) {
      // A view's refusal comes wrapped in the refusal to open it (10303), which names the code.
      const std::string M = StringToUTF8(E.Message());
      const std::size_t At = M.find("Native error: ");
      R = "error " + (E.NativeError == 10303 && At != std::string::npos ? std::to_string(std::atoi(M.c_str() + At + 14))
                                                                         : std::to_string(E.NativeError));
    }
    R += " log:";
    for (const std::string& Row : Sorted(Select("SELECT n FROM lg"))) R += " " + Row;
    Exec("DELETE FROM lg");
    return R;
  }
  // The database script with everything in it (drops when asked, indexes, rows, BLOBs, keys, routines,
  // views).
  String Export(bool Drops) {
    String Script;
    TMdbTable T(Owner.get());
    T.SetTableName(u"u");
    WithSession(&T, [&](TMdbBaseSession* S) {
      Script = S->ExportDatabaseToSQL(true, Drops, true, Drops, true, true, false, true, true, true);
    });
    return Script;
  }
  // The names the stored view reads, sorted and joined by blanks.
  std::string Reads(const String& Name) {
    std::unique_ptr<TMdbViewDef> V;
    TMdbTable T(Owner.get());
    T.SetTableName(u"t");
    WithSession(&T, [&](TMdbBaseSession* S) { V = S->FindView(Name); });
    if (!V) return "no view";
    std::vector<std::string> Names;
    for (std::int32_t i = 0; V->ChildrenNames && i < V->ChildrenNames->Count(); ++i)
      Names.push_back(StringToUTF8(V->ChildrenNames->GetString(i)));
    std::string R;
    for (const std::string& N : Sorted(Names)) R += (R.empty() ? "" : " ") + N;
    return R;
  }
};

TEST_F(MdbSQLViewMaking, AViewIsMadeWithoutReadingItsRows) {
  // vb (lg1 over every row of t) and vd (dv over every row) are the views the views over views read.
  struct Case {
    const char* Name;
    const char* Select;
    const char* Reads;  // the tables and views it reads, sorted
  };
  const Case Cases[] = {
      {"a routine that changes rows, in the select list", "SELECT a, lg1(a) AS f FROM t", "t"},
      {"a routine that changes rows, in WHERE", "SELECT a, b FROM t WHERE lg1(a) >= 0", "t"},
      {"a routine that fails on a row, in the select list", "SELECT a, dv(a) AS f FROM t", "t"},
      {"a routine that fails on a row, in WHERE", "SELECT a FROM t WHERE dv(a) > 0", "t"},
      {"a division by a row's value", "SELECT a, 10 / a AS f FROM t", "t"},
      {"a join", "SELECT t.a, u.c, lg1(t.a + u.c) AS f FROM t JOIN u ON u.c = t.a", "t u"},
      {"a join that fails", "SELECT t.a, u.c FROM t, u WHERE dv(t.a) + u.c > 0", "t u"},
      {"a left join", "SELECT u.c, t.b FROM u LEFT JOIN t ON dv(t.a) = u.c", "t u"},
      {"a derived table", "SELECT d.f FROM (SELECT lg1(a) AS f FROM t) d", "t"},
      {"a derived table that fails", "SELECT d.f + 1 AS g FROM (SELECT dv(a) AS f FROM t) d", "t"},
      {"a sub-query in WHERE", "SELECT a FROM t WHERE a IN (SELECT lg1(c) FROM u)", "t u"},
      {"a sub-query that fails", "SELECT c, (SELECT SUM(dv(a)) FROM t) AS s FROM u", "t u"},
      {"grouping", "SELECT b, SUM(dv(a)) AS s FROM t GROUP BY b", "t"},
      {"grouping with HAVING", "SELECT b FROM t GROUP BY b HAVING SUM(lg1(a)) >= 0", "t"},
      {"a union", "SELECT lg1(a) AS f FROM t UNION SELECT c FROM u", "t u"},
      {"a union that fails", "SELECT c FROM u UNION ALL SELECT dv(a) FROM t", "t u"},
      {"distinct, order and top", "SELECT DISTINCT TOP 5 dv(a) AS f FROM t ORDER BY f", "t"},
      {"a view", "SELECT f FROM vb", "vb"},
      {"a view that fails", "SELECT a, f FROM vd", "vd"},
      {"a routine over a view", "SELECT a FROM vb WHERE dv(a) > 0", "vb"},
      {"a view in a sub-query", "SELECT c FROM u WHERE c IN (SELECT f FROM vd)", "u vd"},
      {"a view and a derived table", "SELECT x.f, d.c FROM vb x, (SELECT c FROM u WHERE lg1(c) > 0) d", "u vb"},
  };
  // Made while t is empty, so that they can be made on the old terms too.
  Exec("DELETE FROM t");
  Exec("CREATE VIEW vb AS SELECT a, lg1(a) AS f FROM t");
  Exec("CREATE VIEW vd AS SELECT a, dv(a) AS f FROM t");
  Exec("INSERT INTO t VALUES (1, 'x'); INSERT INTO t VALUES (0, 'y'); INSERT INTO t VALUES (2, 'z')");
  Exec("DELETE FROM lg");
  int Failed = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Name) + ": " + C.Select);
    const std::string Before = State();
    const int Code = ExecError(std::string("CREATE VIEW v AS ") + C.Select);
    const std::string After = State();
    EXPECT_EQ(Code, -1);
    EXPECT_EQ(After, Before);
    const std::string Direct = Outcome(C.Select);
    const std::string Through = Code == -1 ? Outcome("SELECT * FROM v") : "no view";
    EXPECT_EQ(Through, Direct);
    const std::string Names = Reads(u"v");
    EXPECT_EQ(Names, C.Reads);
    Failed += Code != -1 || After != Before || Through != Direct || Names != C.Reads;
    ExecError("DROP VIEW IF EXISTS v");
  }
  std::printf("views made by reading their rows: %d\n", Failed);
  // What the views over vb and vd read keeps them: neither goes without CASCADE while v reads it.
  Exec("CREATE VIEW v AS SELECT f FROM vb");
  EXPECT_EQ(ExecError("DROP VIEW vb RESTRICT"), 12625);
}

// What is refused when a view is made is still refused then, rows or no rows, and leaves no view.
TEST_F(MdbSQLViewMaking, RefusalsComeWhenTheViewIsMade) {
  struct Case {
    const char* SQL;
    int Code;
  };
  const Case Cases[] = {
      {"CREATE VIEW v AS SELECT a FROM nosuch", 11505},
      {"CREATE VIEW v AS SELECT nosuch FROM t", 10305},
      {"CREATE VIEW v AS SELECT a FROM t WHERE nosuch > 0", 11764},
      {"CREATE VIEW v AS SELECT a FROM t WHERE a IN (SELECT nosuch FROM u)", 11764},
      {"CREATE VIEW v AS SELECT d.a FROM (SELECT nosuch AS a FROM t) d", 10303},
      {"CREATE VIEW v AS SELECT a FROM vnosuch x, t", 11505},
      {"CREATE VIEW v AS SELECT nosuchfunction(a) FROM t", 12527},
      {"CREATE VIEW v AS SELECT EXP(b) - 1 FROM t", 30125},
      {"CREATE VIEW v (x, y, z) AS SELECT a, b FROM t", 12577},
      {"CREATE VIEW v AS SELECT 1", 30184},
      {"CREATE VIEW t AS SELECT c FROM u", 12623},
  };
  for (const bool Empty : {false, true}) {
    if (Empty) Exec("DELETE FROM t; DELETE FROM u");
    for (const Case& C : Cases) {
      SCOPED_TRACE(std::string(C.SQL) + (Empty ? ", empty tables" : ""));
      EXPECT_EQ(ExecError(C.SQL), C.Code);
      EXPECT_EQ(Reads(u"v"), "no view");
      EXPECT_EQ(Select("SELECT n FROM lg").size(), 0u);
      ExecError("DROP VIEW IF EXISTS v");
    }
  }
}

// A routine another session made reads as one of this session's: the view over it is made without
// calling it, and its use calls it.
TEST_F(MdbSQLViewMaking, AViewOverAnotherSessionsRoutine) {
  {
    TMdbTestClient Other("other");
    Other.Exec("CREATE FUNCTION lg2(x: INTEGER): INTEGER;\nBEGIN INSERT INTO lg VALUES (x + 100); RESULT := 10 / x; END;");
  }
  const std::string Before = State();
  ASSERT_EQ(ExecError("CREATE VIEW v AS SELECT a, lg2(a) AS f FROM t WHERE a > 0"), -1);
  EXPECT_EQ(State(), Before);
  EXPECT_EQ(Outcome("SELECT * FROM v"), "1 10; 2 5;  log: 101 102");
  EXPECT_EQ(ExecError("CREATE VIEW w AS SELECT a, lg2(a) AS f FROM t"), -1);
  EXPECT_EQ(State(), Before);
  EXPECT_EQ(Outcome("SELECT * FROM w"), Outcome("SELECT a, lg2(a) AS f FROM t"));
}

// The cursor a session gives for a view is its own once the statement that opened it is gone: reading
// its rows (a copy, or the table's own) calls back into nothing that went with the statement.
TEST_F(MdbSQLViewMaking, ASessionsViewCursorOutlivesItsStatement) {
  Exec("CREATE VIEW vc AS SELECT a, b FROM t ORDER BY a");
  Exec("CREATE VIEW vl AS SELECT a, b FROM t WHERE a >= 0");
  for (const char16_t* Name : {u"vc", u"vl"}) {
    SCOPED_TRACE(StringToUTF8(Name));
    std::vector<std::string> Read;
    TMdbTable Any(Owner.get());
    Any.SetTableName(u"t");
    WithSession(&Any, [&](TMdbBaseSession* S) {
      const std::unique_ptr<TMdbCursor> C = S->CreateCursor(Name, true);
      ASSERT_TRUE(C->IsView());
      C->UseOwnRecordBuffer();
      C->InternalFirst();
      TMdbVariant V;
      while (C->GetRecordBuffer(grmNext) == grrOK) {
        C->GetFieldValue(&V, 0, false, false);
        Read.push_back(V.AsString());
      }
    });
    EXPECT_EQ(Sorted(Read), Lines({"0", "1", "2"}));
  }
}

// A table component's definitions of a view: each field's name, type, size and whether it is required,
// then the indexes by name.
std::string Definitions(TMdbTable& T) {
  std::string S;
  for (int i = 0; i < T.FieldDefs().Count(); ++i) {
    const TFieldDef* F = T.FieldDefs().Items(i);
    S += StringToUTF8(F->Name()) + " " + std::to_string(int(F->DataType())) + " " + std::to_string(F->Size()) +
         (F->Required() ? " required" : "") + "; ";
  }
  S += "indexes:";
  for (int i = 0; i < T.IndexDefs().Count(); ++i) S += " " + StringToUTF8(T.IndexDefs().Items(i)->Name());
  return S;
}

// What needs a view's definitions and not its rows reads none of them: a table component's field and
// index definitions and key fields, and every table operation a view refuses (of indexes, keys,
// columns, streams, creation), through the component and through SQL. No routine of the view's query
// is called and nothing changes, whatever the rows hold; each refusal is the one every view gets, rows
// or no rows; the definitions are the ones the view shows open; and the view answers as before.
TEST_F(MdbSQLViewMaking, WhatNeedsAViewsDefinitionsReadsNoRow) {
  Exec("CREATE INDEX ti ON t (a)");
  Exec("CREATE VIEW vd AS SELECT a, dv(a) AS f FROM t");
  // Each view shows the column Column (the one the operations name) and reads t's a.
  struct Kind {
    const char* Name;
    const char* Create;
    const char* Column;
  };
  const Kind Kinds[] = {
      {"a routine that changes rows", "CREATE VIEW v AS SELECT a, lg1(a) AS f FROM t", "a"},
      {"a routine that fails on a row", "CREATE VIEW v AS SELECT a, dv(a) AS f FROM t", "a"},
      {"a routine that fails on a row, in WHERE", "CREATE VIEW v AS SELECT a, b FROM t WHERE dv(a) > 0", "a"},
      {"grouping over a routine that fails", "CREATE VIEW v AS SELECT b, SUM(dv(a)) AS s FROM t GROUP BY b", "b"},
      {"a join", "CREATE VIEW v AS SELECT t.a, u.c, lg1(t.a) AS f FROM t JOIN u ON u.c = t.a", "a"},
      {"a view that fails", "CREATE VIEW v AS SELECT a, f FROM vd", "a"},
      {"column names", "CREATE VIEW v (x, y) AS SELECT a, lg1(a) FROM t", "x"},
      {"the table's own rows", "CREATE VIEW v AS SELECT a, b FROM t WHERE a >= 0", "a"},
      {"the table's own rows under column names", "CREATE VIEW v (y, x) AS SELECT b, a FROM t", "x"},
  };
  const auto Component = [&](auto&& Body) {
    return [this, Body](const String& Column) {
      TMdbTable T(Owner.get());
      T.SetTableName(u"v");
      return MdbErrorOf([&] { Body(T, Column); });
    };
  };
  // A statement, "@" in it standing for the column.
  const auto Sql = [&](const char* Text) {
    return [this, Text](const String& Column) {
      std::string Statement = Text;
      if (const std::size_t At = Statement.find('@'); At != std::string::npos) Statement.replace(At, 1, StringToUTF8(Column));
      return ExecError(Statement);
    };
  };
  struct Operation {
    const char* Name;
    std::function<int(const String& Column)> Run;
    int Code;
  };
  const Operation Operations[] = {
      {"field definitions", Component([](TMdbTable& T, const String&) { T.FieldDefs().Update(); }), -1},
      {"index definitions", Component([](TMdbTable& T, const String&) { T.IndexDefs().Update(); }), -1},
      {"key fields", Component([](TMdbTable& T, const String&) { T.PSGetKeyFields(); }), -1},
      {"AddIndex", Component([](TMdbTable& T, const String& Column) { T.AddIndex(u"vx", Column, {}); }), 12141},
      {"DeleteIndex", Component([](TMdbTable& T, const String&) { T.DeleteIndex(u"ti"); }), 12142},
      {"RenameField", Component([](TMdbTable& T, const String& Column) { T.RenameField(Column, u"a2"); }), 11166},
      {"CreateTable", Component([](TMdbTable& T, const String&) {
         T.FieldDefs().Add(u"q", ftInteger);
         T.CreateTable();
       }), 12623},
      {"SaveTableToStream", Component([](TMdbTable& T, const String&) {
         TMemoryStream S;
         T.SaveTableToStream(&S, caNone, 0, 0);
       }), 10154},
      {"AddForeignKey", Component([](TMdbTable& T, const String& Column) {
         TMdbForeignKeyDef K;
         K.Name = u"vk";
         K.ReferencedTableName = u"u";
         K.Columns = Column;
         T.AddForeignKey(&K);
       }), 11582},
      {"DeleteConstraint", Component([](TMdbTable& T, const String&) { T.DeleteConstraint(u"vk", false); }), 11484},
      {"CREATE INDEX", Sql("CREATE INDEX vx ON v (@)"), 12434},
      {"DROP INDEX", Sql("DROP INDEX v.ti"), 12434},
      {"ALTER TABLE ADD", Sql("ALTER TABLE v ADD (q INTEGER)"), 30265},
      {"ALTER TABLE DROP", Sql("ALTER TABLE v DROP @"), 30265},
      {"ALTER TABLE RENAME", Sql("ALTER TABLE v RENAME TO z"), 30265},
  };
  const auto TableIndexes = [&] {
    TMdbTable T(Owner.get());
    T.SetTableName(u"t");
    T.IndexDefs().Update();
    std::string S;
    for (int i = 0; i < T.IndexDefs().Count(); ++i) S += " " + StringToUTF8(T.IndexDefs().Items(i)->Name());
    return S;
  };
  const std::string Indexes = TableIndexes();
  int Failed = 0;
  for (const Kind& K : Kinds) {
    SCOPED_TRACE(std::string(K.Name) + ": " + K.Create);
    Exec(K.Create);
    const std::string Before = State();
    const std::string Answer = Outcome("SELECT * FROM v");
    for (const Operation& O : Operations) {
      SCOPED_TRACE(O.Name);
      const int Code = O.Run(UTF8ToString(K.Column));
      const std::string After = State();
      EXPECT_EQ(Code, O.Code);
      EXPECT_EQ(After, Before);
      EXPECT_EQ(TableIndexes(), Indexes);
      Failed += Code != O.Code || After != Before;
      if (After != Before) Exec("DELETE FROM lg");
    }
    EXPECT_EQ(Outcome("SELECT * FROM v"), Answer);
    // The definitions read without a row are the ones the view shows open, its failing row taken out.
    TMdbTable Closed(Owner.get());
    Closed.SetTableName(u"v");
    Closed.FieldDefs().Update();
    Closed.IndexDefs().Update();
    Exec("DELETE FROM t WHERE a = 0");
    TMdbTable Open(Owner.get());
    Open.SetTableName(u"v");
    Open.Open();
    EXPECT_EQ(Definitions(Closed), Definitions(Open));
    Open.Close();
    Exec("INSERT INTO t VALUES (0, 'y'); DELETE FROM lg");
    Exec("DROP VIEW v");
  }
  std::printf("view operations that read rows or answered otherwise: %d\n", Failed);
}

// The database script writes a view from its definition: the export reads no row through a view and
// calls no routine, so it changes nothing and is written whatever the rows hold. Run back, over its
// database and into an emptied one, the script makes views that answer as their queries do.
TEST_F(MdbSQLViewMaking, TheScriptOfViewsThatCallRoutinesReadsNoRowAndRunsBack) {
  struct Case {
    const char* Name;
    const char* Create;
  };
  // vb (lg1 over every row of t) is the view the views over a view read.
  const Case Cases[] = {
      {"a routine that changes rows, in the select list", "CREATE VIEW v AS SELECT a, lg1(a) AS f FROM t"},
      {"a routine that changes rows, in WHERE", "CREATE VIEW v AS SELECT a, b FROM t WHERE lg1(a) >= 0"},
      {"a routine that fails on a row", "CREATE VIEW v AS SELECT a, dv(a) AS f FROM t"},
      {"a routine that fails on a row, in WHERE", "CREATE VIEW v AS SELECT a FROM t WHERE dv(a) > 0"},
      {"a division by a row's value", "CREATE VIEW v AS SELECT a, 10 / a AS f FROM t"},
      {"grouping", "CREATE VIEW v AS SELECT b, SUM(dv(a)) AS s FROM t GROUP BY b"},
      {"a join", "CREATE VIEW v AS SELECT t.a, u.c, lg1(t.a + u.c) AS f FROM t JOIN u ON u.c = t.a"},
      {"a sub-query", "CREATE VIEW v AS SELECT c, (SELECT SUM(dv(a)) FROM t) AS s FROM u"},
      {"a union", "CREATE VIEW v AS SELECT lg1(a) AS f FROM t UNION SELECT dv(c) FROM u"},
      {"column names", "CREATE VIEW v (x, y) AS SELECT a, dv(a) FROM t"},
      {"a view", "CREATE VIEW v AS SELECT f FROM vb"},
      {"the table's own rows", "CREATE VIEW v AS SELECT a, b FROM t WHERE a >= 0"},
  };
  Exec("CREATE VIEW vb AS SELECT a, lg1(a) AS f FROM t");
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Name) + ": " + C.Create);
    Exec(C.Create);
    const std::string Before = State();
    const std::string Answer = Outcome("SELECT * FROM v");
    for (const bool Drops : {true, false}) {
      SCOPED_TRACE(Drops ? "over its database" : "into an emptied database");
      String Script;
      EXPECT_EQ(MdbErrorOf([&] { Script = Export(Drops); }), -1);
      EXPECT_EQ(State(), Before);
      EXPECT_NE(StringToUTF8(Script).find("CREATE VIEW v "), std::string::npos) << StringToUTF8(Script);
      if (!Drops)
        for (const char* S : {"DROP VIEW v", "DROP VIEW vb", "DROP FUNCTION lg1", "DROP FUNCTION dv", "DROP TABLE t",
                              "DROP TABLE u", "DROP TABLE lg"})
          Exec(S);
      EXPECT_EQ(ExecError(StringToUTF8(Script)), -1) << StringToUTF8(Script);
      EXPECT_EQ(State(), Before) << StringToUTF8(Script);
      EXPECT_EQ(Outcome("SELECT * FROM v"), Answer);
    }
    Exec("DROP VIEW v");
  }
}

// Views whose routines read, or change, a table another session holds in its transaction: the export
// neither calls the routines nor waits for the table, and is written; run back once the holder is
// gone, it gives the rows and views as they were.
TEST_F(MdbSQLViewMaking, TheScriptOfViewsOverATableAnotherSessionHoldsWaitsForNothing) {
  TStages Stages;
  std::atomic<bool> Done{false};
  MdbRunThreads(2, [&](int Me) {
    TMdbTestClient C(Me == 0 ? "exporter" : "holder");
    if (Me == 1) {
      Stages.WaitFor(1);
      C.Exec("START TRANSACTION");
      C.Exec("UPDATE h SET v = v WHERE id = 1");
      Stages.Reach(2);
      testwaits::Until([&] { return Done.load(); }, kMdbThreadsBound);
      C.Exec("ROLLBACK");
      Stages.Reach(3);
      return;
    }
    const testwaits::TOnExit End([&] { Done = true; });
    C.Exec("CREATE TABLE h (id INTEGER, v INTEGER)");
    C.Exec("INSERT INTO h VALUES (1, 0)");
    C.Exec("CREATE FUNCTION rd(x: INTEGER): INTEGER;\nBEGIN RESULT := x + (SELECT SUM(v) FROM h); END;");
    C.Exec("CREATE FUNCTION wh(x: INTEGER): INTEGER;\nBEGIN UPDATE h SET v = v WHERE id = 1; RESULT := x; END;");
    C.Exec("CREATE VIEW vr AS SELECT a, rd(a) AS r FROM t");
    C.Exec("CREATE VIEW vw AS SELECT a, wh(a) AS w FROM t");
    // Short: a wait for the holder would end in a refusal at once.
    C.TableData(u"h")->LockManager()->SetMaxWaitLockTime(20);
    Stages.Reach(1);
    Stages.WaitFor(2);
    String Script;
    const int Code = MdbErrorOf([&] {
      Script = C.Database().Handle()->ExportDatabaseToSQL(true, true, true, true, true, true, false, true, true, true);
    });
    EXPECT_EQ(Code, -1);
    EXPECT_NE(StringToUTF8(Script).find("CREATE VIEW vw AS\r\nSELECT a , wh ( a ) AS w FROM t\r\n"), std::string::npos)
        << StringToUTF8(Script);
    Done = true;
    Stages.WaitFor(3);
    EXPECT_EQ(C.Select("SELECT id, v FROM h"), Lines({"1 0"}));
    // Over the database again, the holder gone.
    EXPECT_EQ(MdbErrorOf([&] { C.Exec(StringToUTF8(Script)); }), -1);
    EXPECT_EQ(C.Select("SELECT id, v FROM h"), Lines({"1 0"}));
    EXPECT_EQ(Sorted(C.Select("SELECT * FROM vr")), Lines({"0 0", "1 1", "2 2"}));
  });
}

}  // namespace
