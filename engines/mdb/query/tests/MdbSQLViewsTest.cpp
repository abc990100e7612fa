// CREATE VIEW and DROP VIEW: the code of every malformed statement, what a view keeps (its text, its
// check option, its comment) and what the session refuses.
#include "MdbQueryTestSupport.h"
#include "engines/mdb/query/MdbLexer.h"
#include "engines/mdb/query/MdbSQLViews.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/storage/MdbMetaDefs.h"
#include "engines/mdb/storage/MdbSession.h"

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

}  // namespace
