// The SQL processor beyond one run of one SELECT: views opened through it, statements kept and run
// again with new parameter values, statement copies, and the column-list parser of the statement base.
#include "MdbQueryTestSupport.h"
#include "engines/mdb/query/MdbSQLDataChange.h"
#include "engines/mdb/query/MdbSQLProcessor.h"
#include "engines/mdb/runtime/MdbLexer.h"
#include "engines/mdb/query/MdbSQLSelect.h"
#include "engines/mdb/query/MdbSQLUnion.h"
#include "engines/mdb/storage/MdbSession.h"

namespace {

using mdbsql::TMdbSQLCommand;
using mdbsql::TMdbSQLCursorCommand;
using mdbsql::TMdbSQLSelect;

class MdbSQLProcessor : public MdbSqlTest {
 protected:
  void SetUp() override {
    MdbSqlTest::SetUp();
    T = MakeTable(u"t", {{u"id", ftInteger}, {u"name", ftString, 10}}, {{"3", "three"}, {"1", "one"}, {"2", "two"}});
    MakeTable(u"u", {{u"id", ftInteger}, {u"tag", ftString, 10}}, {{"1", "odd"}, {"2", "even"}, {"3", "odd"}});
  }
  TMdbTable* T = nullptr;
};

TEST_F(MdbSQLProcessor, ViewsOpenThroughTheProcessor) {
  WithSession(T, [&](TMdbBaseSession* S) {
    S->CreateView(u"v1", u"SELECT id, name FROM t WHERE id > 1", nullptr, false, u"");
    S->CreateView(u"v2", u"SELECT name FROM t ORDER BY id", nullptr, false, u"");
    S->CreateView(u"v3", u"SELECT t.name, tag FROM t JOIN u ON t.id = u.id WHERE tag = 'odd'", nullptr, false, u"");
    // A view over a derived table reads the derived table's tables.
    S->CreateView(u"v4", u"SELECT d.name FROM (SELECT id, name FROM t WHERE id < 3) d", nullptr, false, u"");
    // A view must read a table.
    EXPECT_EQ(MdbErrorOf([&] { S->CreateView(u"v5", u"GET TABLES", nullptr, false, u""); }), 12570);
  });
  struct Case {
    const char* SQL;
    std::vector<std::string> Expected;  // sorted
  };
  const Case Cases[] = {
      {"SELECT * FROM v1", Lines({"2 two", "3 three"})},
      {"SELECT * FROM v2", Lines({"one", "three", "two"})},
      {"SELECT name FROM v1 WHERE id = 3", Lines({"three"})},
      {"SELECT * FROM v3", Lines({"one odd", "three odd"})},
      {"SELECT v1.name, tag FROM v1 JOIN u ON v1.id = u.id", Lines({"three odd", "two even"})},
      {"SELECT * FROM v4", Lines({"one", "two"})},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    for (bool Live : {false, true}) EXPECT_EQ(Sorted(Select(C.SQL, Live)), C.Expected);
  }
  // The view keeps its order when read as a table.
  std::unique_ptr<TMdbTable> V(new TMdbTable(nullptr));
  V->SetTableName(u"v2");
  V->Open();
  EXPECT_EQ(Rows(V.get()), Lines({"one", "two", "three"}));
}

TEST_F(MdbSQLProcessor, KeptStatementsRunAgainWithNewValues) {
  // Each statement is prepared once and opened with every key in turn: the kept operator tree must
  // give the rows of the new values each time, whatever it built on its first run.
  struct Case {
    const char* SQL;
    std::vector<std::vector<std::string>> Expected;  // for k = 1, 3, 2, 1
  };
  const Case Cases[] = {
      {"SELECT name FROM t WHERE id >= :k ORDER BY id DESC",
       {Lines({"three", "two", "one"}), Lines({"three"}), Lines({"three", "two"}), Lines({"three", "two", "one"})}},
      {"SELECT TOP 1 name FROM t WHERE id <> :k ORDER BY name",
       {Lines({"three"}), Lines({"one"}), Lines({"one"}), Lines({"three"})}},
      {"SELECT DISTINCT tag FROM u WHERE id <= :k ORDER BY tag",
       {Lines({"odd"}), Lines({"even", "odd"}), Lines({"even", "odd"}), Lines({"odd"})}},
      {"SELECT name, tag FROM t JOIN u ON t.id = u.id AND u.id = :k",
       {Lines({"one odd"}), Lines({"three odd"}), Lines({"two even"}), Lines({"one odd"})}},
      {"SELECT name, tag FROM t LEFT JOIN u ON t.id = u.id AND u.id = :k ORDER BY name",
       {Lines({"one odd", "three NULL", "two NULL"}), Lines({"one NULL", "three odd", "two NULL"}),
        Lines({"one NULL", "three NULL", "two even"}), Lines({"one odd", "three NULL", "two NULL"})}},
      {"SELECT name, tag FROM t, u WHERE t.id = u.id AND t.id + u.id = :k * 2",
       {Lines({"one odd"}), Lines({"three odd"}), Lines({"two even"}), Lines({"one odd"})}},
      {"SELECT d.name FROM (SELECT id, name FROM t) d WHERE d.id = :k",
       {Lines({"one"}), Lines({"three"}), Lines({"two"}), Lines({"one"})}},
      {"SELECT id * :k AS x FROM t WHERE id = 2", {Lines({"2"}), Lines({"6"}), Lines({"4"}), Lines({"2"})}},
      {"SELECT name, id FROM t WHERE id >= :k",
       {Lines({"three 3", "one 1", "two 2"}), Lines({"three 3"}), Lines({"three 3", "two 2"}),
        Lines({"three 3", "one 1", "two 2"})}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    for (bool Live : {false, true}) {
      SCOPED_TRACE(Live);
      std::unique_ptr<TMdbQuery> Q(NewQuery(C.SQL, Live));
      Q->Prepare();
      const int Keys[] = {1, 3, 2, 1};
      for (std::size_t i = 0; i < 4; ++i) {
        Q->Params().ParamByName(u"k")->SetAsInteger(Keys[i]);
        Q->Open();
        EXPECT_EQ(Rows(Q.get()), C.Expected[i]) << "k = " << Keys[i];
        Q->Close();
      }
    }
  }
}

// Every statement of a kept statement's tree that a parser made from the lexer: its SELECTs under set
// operators and the inner query of a data change.
void CollectStatements(const TMdbSQLCommand* S, std::vector<const TMdbSQLCommand*>& Out) {
  if (S == nullptr) return;
  Out.push_back(S);
  const auto Nodes = [&](const auto& Self, const mdbsql::TMdbQueryExprNode* N) -> void {
    if (N == nullptr) return;
    CollectStatements(N->SelectCommand.get(), Out);
    Self(Self, N->Left.get());
    Self(Self, N->Right.get());
  };
  if (auto* U = dynamic_cast<const mdbsql::TMdbSQLUnion*>(S)) Nodes(Nodes, U->RootNode());
  if (auto* I = dynamic_cast<const mdbsql::TMdbSQLInsert*>(S)) CollectStatements(I->InternalSelecter.get(), Out);
  if (auto* R = dynamic_cast<const mdbsql::TMdbSQLRowChange*>(S)) CollectStatements(R->InternalSelecter.get(), Out);
}

TEST_F(MdbSQLProcessor, KeptStatementsHoldNoLexerAfterTheirParse) {
  // The lexer a script is parsed with lives only while the processor parses; the statements kept for
  // the next opening must not point at it, and run again after it is gone.
  const char* const Scripts[] = {
      "SELECT name FROM t WHERE id = :k",
      "SELECT name FROM t WHERE id = :k UNION SELECT tag FROM u WHERE id = :k",
      "SELECT name FROM t WHERE id IN (SELECT id FROM u WHERE id = :k)",
      "UPDATE u SET tag = 'odd' WHERE id = :k",
      "DELETE FROM u WHERE id = :k + 10",
      "INSERT INTO u SELECT id + 10, name FROM t WHERE id = :k",
  };
  for (const char* SQL : Scripts) {
    SCOPED_TRACE(SQL);
    std::unique_ptr<TMdbQuery> Q(NewQuery(SQL));
    Q->Prepare();
    for (int Key : {1, 2}) {
      Q->Params().ParamByName(u"k")->SetAsInteger(Key);
      const bool Rows = std::string(SQL).starts_with("SELECT");
      if (Rows) Q->Open();
      else Q->ExecSQL();
      auto* P = dynamic_cast<mdbsql::TMdbLocalSQLProcessor*>(Q->StmtHandle());
      ASSERT_NE(P, nullptr);
      ASSERT_EQ(P->FQueryList.size(), 1u) << "the statement is kept";
      std::vector<const TMdbSQLCommand*> All;
      CollectStatements(P->FQueryList.front().get(), All);
      for (const TMdbSQLCommand* S : All) EXPECT_EQ(S->LLex, nullptr) << S->ClassName() << ", run " << Key;
      if (Rows) Q->Close();
    }
  }
}

// A statement of another class, for the copy errors.
class TOtherStatement : public TMdbSQLCursorCommand {
 public:
  TOtherStatement() : TMdbSQLCursorCommand(nullptr, TMdbSQLDatabaseParams(), nullptr) {}
  const char* ClassName() const override { return "TOtherStatement"; }
  std::unique_ptr<mdbsql::TMdbAO> BuildAOTree(TMdbBaseSession*, TMdbSQLParams*) override { return nullptr; }
};

TEST_F(MdbSQLProcessor, CopiedStatementsRunOnTheirOwn) {
  // The copy is made, its original freed, and only then is the copy run: nothing of the original's
  // clauses may be shared.
  struct Case {
    const char* SQL;
    std::vector<std::string> Expected;
  };
  const Case Cases[] = {
      {"SELECT DISTINCT TOP 2 tag AS x FROM u WHERE id > 1 ORDER BY x", Lines({"even", "odd"})},
      {"SELECT id * 2, name FROM t WHERE name LIKE 't%' ORDER BY 1", Lines({"4 two", "6 three"})},
      {"SELECT t.name FROM t JOIN u ON t.id = u.id AND tag = 'odd' ORDER BY t.name", Lines({"one", "three"})},
      {"SELECT * FROM t LEFT JOIN u USING (id) WHERE id = 2", Lines({"2 two 2 even"})},
      {"SELECT TOP 1, 2 d.id FROM (SELECT id FROM t) d ORDER BY d.id", Lines({"2"})},
      {"GET TABLES", Lines({"t", "u"})},
  };
  WithSession(T, [&](TMdbBaseSession* S) {
    TMdbSQLDatabaseParams P;
    S->SetDatabaseParams(P);
    const auto Run = [&](const Case& C, auto Make) {
      SCOPED_TRACE(C.SQL);
      std::unique_ptr<TMdbSQLCommand> Copy;
      {
        TMdbLexer Lexer(UTF8ToString(C.SQL));
        ASSERT_TRUE(Lexer.GetNextCommand());
        auto Original = Make(&Lexer);
        Copy = Original->MakeCopy(S, nullptr);
      }
      ASSERT_TRUE(Copy);
      bool ReadOnly = false;
      Copy->ExecSQL(true, false, ReadOnly);
      std::vector<std::string> Got = Rows(Copy->GetResultDataset());
      // TABLES: the names only.
      if (std::string(C.SQL) == "GET TABLES")
        for (std::string& R : Got) R = R.substr(0, R.find(' '));
      EXPECT_EQ(Got, C.Expected);
    };
    // A query expression copies its whole tree, each SELECT with its grouping and HAVING.
    const Case Expressions[] = {
        {"SELECT tag, COUNT(*) FROM u GROUP BY tag HAVING COUNT(*) > 1", Lines({"odd 2"})},
        {"SELECT id FROM t EXCEPT SELECT id FROM u WHERE tag = 'odd' UNION SELECT 7 FROM u WHERE id = 1 ORDER BY 1",
         Lines({"2", "7"})},
    };
    for (const Case& C : Cases) Run(C, [&](TMdbLexer* L) { return std::make_unique<TMdbSQLSelect>(L, P, nullptr); });
    for (const Case& C : Expressions)
      Run(C, [&](TMdbLexer* L) { return std::make_unique<mdbsql::TMdbSQLUnion>(L, P, nullptr); });
    TMdbLexer Lexer(u"SELECT id FROM t");
    ASSERT_TRUE(Lexer.GetNextCommand());
    TMdbSQLSelect Select(&Lexer, P, nullptr);
    TOtherStatement Other;
    EXPECT_EQ(MdbErrorOf([&] { Select.Assign(&Other); }), 12185);
    EXPECT_EQ(MdbErrorOf([&] { Other.TMdbSQLCommand::Assign(nullptr); }), 12184);
    EXPECT_EQ(MdbErrorOf([&] { mdbsql::TMdbTableReference().Assign(nullptr); }), 12189);
  });
}

// A statement that reads only a column list, as GROUP BY does.
class TColumnListStatement : public TMdbSQLCommand {
 public:
  explicit TColumnListStatement(TMdbLexer* Lexer) : TMdbSQLCommand(Lexer, TMdbSQLDatabaseParams(), nullptr) { Parse(); }
  void Parse() override {
    ReadCurrentToken();
    ParseFieldList(Fields);
  }
  void ExecSQL(bool, bool, bool&) override {}
  std::vector<mdbsql::TMdbSelectListItem> Fields;
};

TEST_F(MdbSQLProcessor, ColumnListsTakePlainColumnsOnly) {
  struct Case {
    const char16_t* Text;
    int Code;                // -1: parsed
    const char* Columns;     // table.column, ... as parsed
    const char16_t* After;   // the token the parser stops on (empty: the end)
  };
  const Case Cases[] = {
      {u"a", -1, ".a", u""},
      {u"a, t.b, [c d]", -1, ".a t.b .c d", u""},
      {u"a HAVING x", -1, ".a", u"HAVING"},
      {u"a ORDER BY a", -1, ".a", u"ORDER"},
      {u"1", 10409, "", nullptr},
      {u"a + b", 10409, "", nullptr},
      {u"UPPER(a)", 10409, "", nullptr},
      {u"a, 1", 10410, "", nullptr},
      {u"a, (b)", 10410, "", nullptr},
      {u"a,", 30161, "", nullptr},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(StringToUTF8(C.Text));
    TMdbLexer Lexer(C.Text);
    ASSERT_TRUE(Lexer.GetNextCommand());
    if (C.Code >= 0) {
      EXPECT_EQ(MdbErrorOf([&] { TColumnListStatement S(&Lexer); }), C.Code);
      continue;
    }
    TColumnListStatement S(&Lexer);
    std::string Got;
    for (const auto& I : S.Fields) {
      EXPECT_FALSE(I.IsExpression);
      EXPECT_FALSE(I.ValueExpr);
      Got += (Got.empty() ? "" : " ") + StringToUTF8(I.TableName) + "." + StringToUTF8(I.FieldName);
    }
    EXPECT_EQ(Got, C.Columns);
    EXPECT_EQ(S.AtEnd() ? String() : S.Token.Text, String(C.After));
  }
}

}  // namespace
