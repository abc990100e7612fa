// The procedural statements inside a routine body: local names resolved through the routine, copies
// bound to a run list per run, and kept scripts whose IF and block statements get new parameter
// values. The top-level forms and session variables are in the corpus (sql/session-variables.test).
#include "MdbQueryTestSupport.h"
#include "engines/mdb/query/MdbExprVariable.h"
#include "engines/mdb/runtime/MdbLexer.h"
#include "engines/mdb/query/MdbSQLProcedural.h"
#include "engines/mdb/query/MdbSQLProcessor.h"
#include "engines/mdb/runtime/MdbSQLParams.h"
#include "engines/mdb/storage/MdbSession.h"
#include "platform/rtl/SysUtils.h"

namespace {

using mdbsql::TMdbSQLCommand;

// A routine as the statements see it: names in declaration order, the last one RESULT.
class TTestRoutine : public TObject, public mdbsql::TMdbLocalNames {
 public:
  struct Entry {
    const char16_t* Name;
    std::int32_t MaxStrLen = 0;
  };
  explicit TTestRoutine(std::initializer_list<Entry> Entries) : FEntries(Entries) {}
  std::int32_t GetParamIndex(std::u16string_view Name) const override {
    for (std::size_t i = 0; i < FEntries.size(); ++i)
      if (UpperCase(Name) == UpperCase(FEntries[i].Name)) return static_cast<std::int32_t>(i);
    return -1;
  }
  // A fresh run list: every entry null.
  std::unique_ptr<TMdbSQLParams> NewRunList() const {
    auto L = std::make_unique<TMdbSQLParams>();
    for (const Entry& E : FEntries) {
      TMdbSQLParam* P = L->AddCreated();
      P->SetName(E.Name);
      P->SetMaxStrLen(E.MaxStrLen);
    }
    return L;
  }

 private:
  std::vector<Entry> FEntries;
};

class MdbSQLProcedural : public MdbSqlTest {
 protected:
  void SetUp() override {
    MdbSqlTest::SetUp();
    T = MakeTable(u"t", {{u"id", ftInteger}, {u"name", ftString, 10}}, {{"1", "one"}, {"2", "two"}, {"3", "three"}});
    T->Open();
    Session = T->GetBaseSession();
    Session->SetDatabaseParams(Settings);
  }
  void TearDown() override {
    T->Close();
    MdbSqlTest::TearDown();
  }

  // The statement of Text's first command, parsed as part of Routine's body.
  std::unique_ptr<TMdbSQLCommand> ParseIn(TTestRoutine* Routine, const std::string& Text) {
    TMdbLexer Lexer(UTF8ToString(Text));
    EXPECT_TRUE(Lexer.GetNextCommand());
    mdbsql::TMdbLocalSQLProcessor P(Settings, Routine);
    TToken Token;
    Lexer.GetCurrentToken(Token);
    return P.ParseSQLCommand(&Lexer, Token);
  }
  // Runs a copy of Statement on RunList, as a routine's run does.
  void RunCopy(const TMdbSQLCommand& Statement, TMdbSQLParams* RunList) {
    std::unique_ptr<TMdbSQLCommand> Copy = Statement.MakeCopy(Session, RunList);
    ASSERT_TRUE(Copy);
    bool ReadOnly = false;
    Copy->ExecSQL(false, false, ReadOnly);
  }
  static std::string Text(TMdbSQLParams* L, int i) {
    TMdbVariant* V = L->GetValue(i);
    return V->IsNull() ? "NULL" : StringToUTF8(V->AsWideString());
  }

  TMdbTable* T = nullptr;
  TMdbBaseSession* Session = nullptr;
  TMdbSQLDatabaseParams Settings;
};

TEST_F(MdbSQLProcedural, BodyStatementsWriteTheRunList) {
  // a: parameter, y: VARCHAR(2) variable, RESULT last.
  TTestRoutine F({{u"a"}, {u"y", 2}, {u"RESULT"}});
  struct Case {
    const char* Body;
    const char* A;  // the parameter's value before the run
    std::vector<std::string> Expected;  // a, y, RESULT after it
  };
  const Case Cases[] = {
      {"RESULT := a + 1", "41", {"41", "NULL", "42"}},
      {"y := 'abc'", "1", {"1", "ab", "NULL"}},
      {"BEGIN y := 'x'; BEGIN RESULT := a * 2; END; a := a + 1; END", "5", {"6", "x", "10"}},
      {"IF a > 1 THEN RESULT := 'big' ELSE RESULT := 'small'", "2", {"2", "NULL", "big"}},
      {"IF a > 1 THEN RESULT := 'big' ELSE RESULT := 'small'", "1", {"1", "NULL", "small"}},
      {"IF a > 1 THEN BEGIN y := 'ok'; RESULT := a; END ELSE y := 'no'", "3", {"3", "ok", "3"}},
      {"IF a > 1 THEN BEGIN y := 'ok'; RESULT := a; END ELSE y := 'no'", "0", {"0", "no", "NULL"}},
      {"@shared := a", "7", {"7", "NULL", "NULL"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Body);
    std::unique_ptr<TMdbSQLCommand> S = ParseIn(&F, C.Body);
    ASSERT_TRUE(S);
    // Two runs of the same parsed statement, each on a list of its own.
    for (int Run = 0; Run < 2; ++Run) {
      std::unique_ptr<TMdbSQLParams> L = F.NewRunList();
      L->GetValue(0)->SetAsWideString(UTF8ToString(C.A));
      L->GetValue(0)->Cast(bftSignedInt32);
      RunCopy(*S, L.get());
      EXPECT_EQ((std::vector<std::string>{Text(L.get(), 0), Text(L.get(), 1), Text(L.get(), 2)}), C.Expected);
    }
  }
  // The session variable written from the body is the session's.
  ASSERT_NE(Session->SessionVariables()->GetParamByName(u"@shared"), nullptr);
  EXPECT_EQ(Session->SessionVariables()->GetParamByName(u"@shared")->AsInteger(), 7);
}

TEST_F(MdbSQLProcedural, BlocksHoldTheirStatementsInOrder) {
  TTestRoutine F({{u"x"}, {u"y"}, {u"z"}});
  std::unique_ptr<TMdbSQLCommand> S = ParseIn(&F, "BEGIN x := 1; BEGIN y := 2; END; z := 3; END");
  auto* B = dynamic_cast<mdbsql::TMdbRSQLBeginEndCommandsBlock*>(S.get());
  ASSERT_NE(B, nullptr);
  EXPECT_EQ(B->FCommands.size(), 3u);
}

TEST_F(MdbSQLProcedural, NamesOutsideTheRoutineAndLeftoverTokensRaise) {
  TTestRoutine F({{u"a"}, {u"RESULT"}});
  struct Case {
    const char* Body;
    int Code;
  };
  const Case Cases[] = {
      {"b := 1", 12055},
      {"BEGIN a := 1; b := 2; END", 12055},
      {"a := 1 a", 30192},
      {"BEGIN a := 1 2; END", 30192},
      {"IF a = 1 THEN a := 2 3", 30192},
      {"IF a = 1 THEN a := 2 ELSE a := 3 4", 30192},
      {"1 := a", 12057},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Body);
    EXPECT_EQ(MdbErrorOf([&] { ParseIn(&F, C.Body); }), C.Code);
  }
  // While the body is parsed no run list exists: a local's type is not known yet.
  mdbsql::TMdbExpression E(Session, nullptr);
  mdbsql::TMdbExprNodeVariable V(&E, u"a", &F, 0);
  EXPECT_EQ(V.GetDataType(), aftUnknown);
  EXPECT_EQ(MdbErrorOf([&] { V.GetDataSize(); }), 12128);
  EXPECT_EQ(MdbErrorOf([&] { V.GetDataValue(); }), 12123);
  TMdbSQLParams Short;
  E.LParams = &Short;
  EXPECT_EQ(MdbErrorOf([&] { V.GetDataValue(); }), 12121);
}

TEST_F(MdbSQLProcedural, KeptScriptsGiveNewValuesToEveryBranch) {
  // The statements of a script with parameters are kept and run again: new values must reach the
  // condition and the statements inside both branches and blocks alike.
  std::unique_ptr<TMdbQuery> Q(NewQuery(
      "IF :k > 1 THEN @r := :k * 10 ELSE BEGIN @r := :k - 100; END; SELECT @r FROM t WHERE id = 1"));
  Q->Prepare();
  struct Step {
    int K;
    const char* Expected;
  };
  for (const Step& S : {Step{2, "20"}, Step{3, "30"}, Step{1, "-99"}, Step{0, "-100"}, Step{5, "50"}}) {
    SCOPED_TRACE(S.K);
    Q->Params().ParamByName(u"k")->SetAsInteger(S.K);
    Q->Open();
    EXPECT_EQ(Rows(Q.get()), Lines({S.Expected}));
    Q->Close();
  }
}

// A sub-query in a kept script's assignment or condition runs again at every run, with the run's
// values and over the tables and views as they then stand: the script gives what it gives fresh.
TEST_F(MdbSQLProcedural, KeptScriptsRunTheirSubQueriesAgain) {
  Exec("CREATE VIEW named AS SELECT name, COUNT(*) AS n FROM t GROUP BY name");
  const char* const Scripts[] = {
      "@r := (SELECT COUNT(*) FROM t WHERE id > :k); SELECT @r FROM t WHERE id = 1",
      "IF (SELECT COUNT(*) FROM t WHERE id > :k) > 2 THEN @r := 'many' ELSE @r := 'few'; SELECT @r FROM t WHERE id = 1",
      "@r := (SELECT COUNT(*) FROM named WHERE n >= :k); SELECT @r FROM t WHERE id = 1",
      "BEGIN @r := (SELECT MAX(id) FROM t WHERE id < :k); END; SELECT @r FROM t WHERE id = 1",
      "IF :k > 0 THEN @r := (SELECT COUNT(*) FROM named WHERE n < :k) ELSE @r := -1; SELECT @r FROM t WHERE id = 1",
  };
  int Next = 10;
  for (const char* Text : Scripts) {
    SCOPED_TRACE(Text);
    std::unique_ptr<TMdbQuery> Kept(NewQuery(Text));
    Kept->Prepare();
    for (int K : {0, 2, 2, 0, 3}) {
      SCOPED_TRACE(K);
      std::unique_ptr<TMdbQuery> Fresh(NewQuery(Text));
      Fresh->Params().ParamByName(u"k")->SetAsInteger(K);
      Fresh->Open();
      Kept->Params().ParamByName(u"k")->SetAsInteger(K);
      Kept->Open();
      EXPECT_EQ(Rows(Kept.get()), Rows(Fresh.get()));
      Kept->Close();
      Exec("INSERT INTO t (id, name) VALUES (" + std::to_string(Next++) + ", 'two')");
    }
  }
}

// A SELECT as the THEN branch ends at ELSE: the ELSE branch belongs to the IF, in a script and in a
// routine's body alike.
TEST_F(MdbSQLProcedural, ASelectBranchIsFollowedByElse) {
  struct Case {
    const char* Script;
    const char* Made;  // the table the branch that ran made
  } Cases[] = {
      {"IF 1 = 1 THEN SELECT id INTO then1 FROM t WHERE id = 1 ELSE SELECT id INTO else1 FROM t", "then1"},
      {"IF 1 = 2 THEN SELECT id INTO then2 FROM t WHERE id > 1 ELSE SELECT id INTO else2 FROM t", "else2"},
      {"IF 1 = 2 THEN SELECT id INTO then3 FROM t ORDER BY id ELSE @made := 1", ""},
      {"IF 1 = 1 THEN SELECT id INTO then4 FROM t ORDER BY id DESC ELSE @made := 2", "then4"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Script);
    Exec(C.Script);
    if (*C.Made != 0) {
      EXPECT_FALSE(Select(std::string("SELECT id FROM ") + C.Made).empty());
    }
  }
  EXPECT_EQ(Select("SELECT id FROM else2 ORDER BY id"), Lines({"1", "2", "3"}));
  EXPECT_EQ(Sorted(Select("SELECT id FROM then4")), Lines({"1", "2", "3"}));
  EXPECT_EQ(Select("SELECT @made FROM t WHERE id = 1"), Lines({"1"}));
  // Statements that rewrite their command into a SELECT read only their own branch.
  Exec("IF 1 = 1 THEN UPDATE t SET name = 'uno' WHERE id = 1 ELSE DELETE FROM t");
  Exec("IF 1 = 2 THEN UPDATE t SET name = 'none' ELSE DELETE FROM t WHERE id = 3");
  Exec("IF 1 = 2 THEN @made := 3 ELSE UPDATE t SET name = CASE WHEN id = 2 THEN 'dos' ELSE name END");
  EXPECT_EQ(Select("SELECT id, name FROM t ORDER BY id"), Lines({"1 uno", "2 dos"}));
  // An ELSE binds to the nearest IF still without one; a SELECT ending an inner IF leaves the next
  // ELSE to the outer.
  EXPECT_EQ(Select("@n := 0; IF 1 = 1 THEN IF 1 = 2 THEN @n := 1 ELSE SELECT id INTO nested FROM t WHERE id = 2 "
                   "ELSE @n := 3; SELECT id, @n FROM nested"),
            Lines({"2 0"}));
  // An ELSE no IF can take is left over.
  EXPECT_EQ(ExecError("IF 1 = 1 THEN SELECT id INTO extra FROM t ELSE @made := 4 ELSE @made := 5"), 30192);

  TTestRoutine F({{u"a"}, {u"RESULT"}});
  std::unique_ptr<TMdbSQLCommand> S =
      ParseIn(&F, "IF a > 1 THEN SELECT id INTO routine_made FROM t WHERE id = a ELSE RESULT := 0");
  ASSERT_TRUE(S);
  std::unique_ptr<TMdbSQLParams> L = F.NewRunList();
  L->GetValue(0)->SetAsInteger(1);
  RunCopy(*S, L.get());
  EXPECT_EQ(Text(L.get(), 1), "0");
  L->GetValue(0)->SetAsInteger(2);
  RunCopy(*S, L.get());
  EXPECT_EQ(Select("SELECT id FROM routine_made"), Lines({"2"}));
}

}  // namespace
