// CREATE VIEW and DROP VIEW: the code of every malformed statement, what a view keeps (its text, its
// check option, its comment) and what the session refuses.
#include "MdbQueryTestSupport.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/runtime/MdbLexer.h"
#include "engines/mdb/query/MdbSQLViews.h"
#include "engines/mdb/runtime/MdbContainers.h"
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
