// Stored functions and procedures: the definition parser, calls from expressions and EXECUTE, the
// CREATE / DROP / ALTER statements, the call depth limit, and parsed definitions across a database
// reload.
#include <string>

#include "engines/mdb/query/MdbStoredFunction.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/tests/MdbStorageTestSupport.h"
#include "MdbQueryTestSupport.h"
#include "platform/classes/Streams.h"

namespace {

// The code of the innermost error a message carries (the first " - Native error: " in it), -1 when
// none.
int InnerCode(const String& Message) {
  const String Mark = u" - Native error: ";
  const std::size_t At = Message.find(Mark);
  if (At == String::npos) return -1;
  int Code = 0;
  for (std::size_t i = At + Mark.size(); i < Message.size() && Message[i] >= u'0' && Message[i] <= u'9'; ++i)
    Code = Code * 10 + (Message[i] - u'0');
  return Code;
}

class MdbStoredFunctionTest : public MdbSqlTest {
 protected:
  // The session a query of this test runs in (the memory database's).
  TMdbBaseSession* Session() {
    if (!Holder) {
      Holder.reset(NewQuery("SELECT id FROM one"));
      Holder->Open();
    }
    return Holder->GetBaseSession();
  }
  mdbsql::TMdbStoredFunctionManager* Manager() { return mdbsql::StoredFunctionManagerOf(Session()).get(); }
  void SetUp() override {
    MdbSqlTest::SetUp();
    MakeTable(u"one", {{u"id", ftInteger}}, {{"1"}});
  }
  void TearDown() override {
    Holder.reset();
    MdbSqlTest::TearDown();
  }
  std::unique_ptr<TMdbQuery> Holder;
};

}  // namespace

// Definition texts: what a good one declares, and the code of the error each bad one stops at.
TEST_F(MdbStoredFunctionTest, DefinitionTextsDeclareParametersVariablesAndResult) {
  String Error;
  auto F = mdbsql::ParseDefinitionText(Session(), u"CREATE FUNCTION f(a: INTEGER, b: INTEGER = 5): INTEGER;\n"
                                                  u"VAR s: VARCHAR(10) = 'xyz'; t: STRING;\nBEGIN END;", Error);
  ASSERT_TRUE(F) << StringToUTF8(Error);
  EXPECT_EQ(F->FFunctionName, u"f");
  EXPECT_EQ(F->FParamCount, 2);
  ASSERT_EQ(F->FParams->Count(), 5);
  const TMdbBaseFieldType Int = SQLTypeNameToBaseFieldType("INTEGER");
  EXPECT_TRUE(F->FParams->GetValue(0)->IsNull());
  EXPECT_EQ(F->FParams->GetValue(0)->DataType(), bftUnknown);
  EXPECT_EQ(F->FParams->GetValue(1)->DataType(), Int);
  EXPECT_EQ(F->FParams->GetValue(1)->AsWideString(), u"5");
  EXPECT_EQ(F->FParams->GetValue(2)->DataType(), bftWideChar);
  EXPECT_EQ(F->FParams->GetValue(2)->AsWideString(), u"xyz");
  EXPECT_EQ(F->FParams->GetValue(2)->MaxStrLen(), 10);
  EXPECT_EQ(F->FParams->GetValue(3)->Name(), u"t");
  EXPECT_EQ(F->FParams->GetValue(4)->Name(), u"RESULT");
  EXPECT_EQ(F->FParams->GetValue(4)->DataType(), Int);
  EXPECT_TRUE(F->FCommands.empty());

  struct Case {
    const char16_t* Text;
    TMdbBaseFieldType Result;
    int Size;
    int Params;
  } Good[] = {
      {u"CREATE FUNCTION f: VARCHAR; BEGIN END;", bftUnknown, 1024, 1},
      {u"CREATE FUNCTION f: GUID; BEGIN END;", bftChar, 38, 1},
      {u"CREATE FUNCTION f: INTEGER; BEGIN END;", Int, 0, 1},
      {u"CREATE PROCEDURE p; BEGIN END;", bftUnknown, 0, 0},
      {u"CREATE PROCEDURE p(a: INTEGER); VAR x; BEGIN END;", bftUnknown, 0, 1},
      {u"CREATE PROCEDURE p(a: INTEGER); BEGIN SELECT id FROM one; END;", bftUnknown, 0, 1},
  };
  for (const Case& C : Good) {
    auto G = mdbsql::ParseDefinitionText(Session(), C.Text, Error);
    ASSERT_TRUE(G) << StringToUTF8(C.Text) << ": " << StringToUTF8(Error);
    if (C.Result != bftUnknown) {
      EXPECT_EQ(G->FResultType, C.Result) << StringToUTF8(C.Text);
    }
    if (C.Size == 1024) {
      EXPECT_TRUE(IsStringBaseType(G->FResultType));
    }
    EXPECT_EQ(G->FResultTypeSize, C.Size) << StringToUTF8(C.Text);
    EXPECT_EQ(G->FParams ? G->FParams->Count() : 0, C.Params) << StringToUTF8(C.Text);
  }

  struct Bad {
    const char16_t* Text;
    int Code;
  } Bads[] = {
      {u"", 12021},
      {u"CREATE TABLE t (a INTEGER)", 12025},
      {u"SELECT 1", 12023},
      {u"CREATE FUNCTION", 12026},
      {u"CREATE FUNCTION 12", 12027},
      {u"CREATE FUNCTION f(a INTEGER); BEGIN END;", 12030},
      {u"CREATE FUNCTION f(a: INTEGER) RETURNS INTEGER; BEGIN END;", 12061},
      {u"CREATE FUNCTION f(a: INTEGER = 'x'); BEGIN END;", -2},
      {u"CREATE FUNCTION f(a: INTEGER, a: INTEGER); BEGIN END;", 12054},
      {u"CREATE FUNCTION f(a: INTEGER); VAR a: INTEGER; BEGIN END;", 12054},
      {u"CREATE FUNCTION f(a: VARCHAR(x)); BEGIN END;", 12034},
      {u"CREATE FUNCTION f(a: INTEGER = ); BEGIN END;", 12039},
      {u"CREATE FUNCTION f: NOSUCHTYPE; BEGIN END;", 12041},
      {u"CREATE PROCEDURE p; BEGIN; END;", 12049},
      {u"CREATE PROCEDURE p", 12062},
      {u"CREATE PROCEDURE p; VAR x: INTEGER; BEGIN END;", 12048},
      {u"CREATE PROCEDURE p(a: INTEGER); BEGIN SELECT id FROM one;", 12052},
      {u"CREATE PROCEDURE p(a: INTEGER); BEGIN CREATE PROCEDURE q; BEGIN END; END;", 12113},
      {u"CREATE", 12024},
      {u"CREATE FUNCTION f x; BEGIN END;", 12028},
      {u"CREATE FUNCTION f(a: VARCHAR(10 20)); BEGIN END;", 12036},
      {u"CREATE FUNCTION f(a: INTEGER); VAR x: INTEGER =", 12038},
      {u"CREATE FUNCTION f: VARCHAR(x); BEGIN END;", 12042},
      {u"CREATE FUNCTION f: VARCHAR(10) x; BEGIN END;", 12043},
      {u"CREATE FUNCTION f(a: INTEGER); x: INTEGER; BEGIN END;", 12044},
      {u"CREATE FUNCTION f(a: INTEGER)", 12063},
      {u"CREATE FUNCTION f: VARCHAR x; BEGIN END;", 12064},
      {u"CREATE FUNCTION f: VARCHAR(10 x); BEGIN END;", 12065},
  };
  for (const Bad& B : Bads) {
    EXPECT_FALSE(mdbsql::ParseDefinitionText(Session(), B.Text, Error)) << StringToUTF8(B.Text);
    if (B.Code > 0) {
      EXPECT_EQ(InnerCode(Error), B.Code) << StringToUTF8(B.Text) << ": " << StringToUTF8(Error);
    } else {
      EXPECT_FALSE(Error.empty());
    }
  }
}

// CREATE, calls with and without arguments, the argument checks, EXECUTE, ALTER and DROP through SQL.
TEST_F(MdbStoredFunctionTest, StatementsCreateCallAlterAndDropFunctions) {
  Exec("CREATE FUNCTION f(a: INTEGER, b: INTEGER = 5): INTEGER;\nBEGIN END;");
  EXPECT_EQ(Manager()->Count(), 1);
  EXPECT_EQ(Select("SELECT f(1) FROM one"), Lines({"NULL"}));
  struct Case {
    const char* SQL;
    int Code;
  } Errors[] = {
      {"SELECT f() FROM one", 12097},
      {"SELECT f(1, 2, 3) FROM one", 12119},
      {"SELECT f(1 2) FROM one", 12098},
      {"CREATE FUNCTION F: INTEGER; BEGIN END;", 12175},
      {"CREATE FUNCTION g(a INTEGER): INTEGER; BEGIN END;", 12103},
      {"DROP FUNCTION nothing", 12085},
      {"DROP FUNCTION 12", 12162},
      {"DROP FUNCTION", 12165},
      {"DROP FUNCTION IF", 12165},
      {"DROP FUNCTION IF f", 12165},
      {"DROP FUNCTION IF EXISTS", 12165},
      {"DROP FUNCTION IF EXISTS 12", 12162},
      {"DROP FUNCTION IF EXISTS f g", 12116},
      {"ALTER FUNCTION f DROP", 12214},
      {"ALTER FUNCTION f RENAME g", 12213},
      {"ALTER FUNCTION nothing RENAME TO g", 12222},
      {"ALTER FUNCTION f MODIFY 'CREATE FUNCTION f(a INTEGER): INTEGER; BEGIN END;'", 12207},
      {"EXECUTE FUNCTION f(1)", 12118},
      {"EXECUTE PROCEDURE nothing", 12180},
      {"EXECUTE PROCEDURE", 12178},
      {"EXECUTE PROCEDURE 12", 12179},
      {"ALTER FUNCTION", 12210},
      {"ALTER FUNCTION 12 RENAME TO g", 12211},
      {"ALTER FUNCTION f", 12212},
      {"ALTER FUNCTION f g", 12215},
      {"ALTER FUNCTION f RENAME TO 12", 12216},
      {"ALTER FUNCTION f RENAME TO g h", 12116},
      {"ALTER FUNCTION f 'CREATE FUNCTION f: INTEGER; BEGIN END;' g", 12226},
      {"ALTER FUNCTION f MODIFY", 12227},
      {"ALTER FUNCTION f MODIFY g", 12228},
      {"ALTER FUNCTION f MODIFY 'CREATE FUNCTION f: INTEGER; BEGIN END;' 'x'", 12116},
      {"ALTER FUNCTION f 'CREATE FUNCTION f: INTEGER; BEGIN END;' 'x' 'y'", 12116},
      {"@v :=", 12060},
      {"IF", 12233},
      {"IF 1 = 1 @v := 1", 12234},
      {"IF 1 = 1 THEN", 12242},
      {"IF 1 = 1 THEN @v := 1 ELSE", 12235},
      {"BEGIN @v := 1;", 12245},
  };
  for (const Case& C : Errors) EXPECT_EQ(ExecError(C.SQL), C.Code) << C.SQL;
  EXPECT_EQ(Manager()->Count(), 1);

  // A procedure runs its body: here it makes a table.
  Exec("CREATE PROCEDURE p(a: INTEGER = 1);\nBEGIN SELECT id INTO made FROM one; END;");
  Exec("EXECUTE PROCEDURE p(2)");
  EXPECT_EQ(Select("SELECT id FROM made"), Lines({"1"}));
  // A procedure called in an expression gives NULL.
  EXPECT_EQ(ExecError("EXECUTE PROCEDURE p"), 30247);  // its table exists now: the body's error stops it
  EXPECT_EQ(Select("SELECT f(1) IS NULL FROM one"), Lines({"1"}));

  // ALTER MODIFY replaces the definition; RENAME moves the name and rewrites it in the stored text.
  Exec("ALTER FUNCTION f MODIFY 'CREATE FUNCTION f(a: INTEGER): INTEGER; BEGIN END;'");
  EXPECT_EQ(ExecError("SELECT f(1, 2) FROM one"), 12119);
  Exec("ALTER FUNCTION f RENAME TO g");
  EXPECT_EQ(Session()->FindStoredFunction(u"f"), String());
  EXPECT_EQ(Session()->FindStoredFunction(u"g"), u"CREATE FUNCTION g(a: INTEGER): INTEGER; BEGIN END;");
  EXPECT_EQ(Select("SELECT g(1) FROM one"), Lines({"NULL"}));
  EXPECT_EQ(ExecError("ALTER FUNCTION g RENAME TO P"), 12175);
  // A rename to a name that needs brackets (a keyword, a "]") is written into the text in them, as
  // the text then reads back with that name.
  const struct {
    const char* Statement;
    const char16_t* Name;
    const char16_t* Text;
  } Renames[] = {
      {"ALTER FUNCTION g RENAME TO [select]", u"select", u"CREATE FUNCTION [select](a: INTEGER): INTEGER; BEGIN END;"},
      {"ALTER FUNCTION [select] RENAME TO [a]] b]", u"a] b", u"CREATE FUNCTION [a]] b](a: INTEGER): INTEGER; BEGIN END;"},
      {"ALTER FUNCTION [a]] b] RENAME TO g", u"g", u"CREATE FUNCTION g(a: INTEGER): INTEGER; BEGIN END;"},
  };
  for (const auto& R : Renames) {
    Exec(R.Statement);
    EXPECT_EQ(Session()->FindStoredFunction(R.Name), R.Text) << R.Statement;
  }
  EXPECT_EQ(Session()->FindStoredFunction(u"select"), String());
  // IF EXISTS drops a routine that is there and passes over one that is not.
  Exec("DROP FUNCTION IF EXISTS g");
  Exec("DROP FUNCTION IF EXISTS g");
  EXPECT_EQ(ExecError("DROP FUNCTION f"), 12085);
  EXPECT_EQ(ExecError("SELECT g(1) FROM one"), 12527);
}

// A function's name never shadows a column: without parentheses the word is the column.
TEST_F(MdbStoredFunctionTest, AColumnWinsOverAFunctionOfItsName) {
  MakeTable(u"t", {{u"total", ftInteger}}, {{"7"}, {"8"}});
  Exec("CREATE FUNCTION total: INTEGER; BEGIN END;");
  EXPECT_EQ(Select("SELECT total FROM t ORDER BY 1"), Lines({"7", "8"}));
  EXPECT_EQ(Select("SELECT total + 1 FROM t WHERE total > 7"), Lines({"9"}));
  EXPECT_EQ(Select("SELECT total() IS NULL FROM t"), Lines({"1", "1"}));
}

// A function that calls itself stops at the depth limit with an error instead of exhausting the
// stack; the error reaches the caller and the registry stays usable.
TEST_F(MdbStoredFunctionTest, ASelfCallingFunctionStopsAtTheDepthLimit) {
  Exec("CREATE FUNCTION down: INTEGER; BEGIN SELECT down() FROM one; END;");
  EXPECT_EQ(ExecError("SELECT down() FROM one"), 12115);
  Exec("DROP FUNCTION down");
  EXPECT_EQ(Manager()->Count(), 0);
}

// A run that drops its own function goes on to its end: the definition is freed when the run ends.
TEST_F(MdbStoredFunctionTest, ADropDuringARunLetsTheRunFinish) {
  Exec("CREATE PROCEDURE p; BEGIN DROP PROCEDURE p; SELECT id INTO after_drop FROM one; END;");
  std::weak_ptr<TMdbStoredFunction> Watch = Manager()->FindParsedFunction(u"p", Session());
  Exec("EXECUTE PROCEDURE p");
  EXPECT_TRUE(Watch.expired());
  EXPECT_EQ(Select("SELECT id FROM after_drop"), Lines({"1"}));
  EXPECT_EQ(Session()->FindStoredFunction(u"p"), String());
}

// A kept script run again runs its CREATE again: it registers a fresh definition parsed from the
// statement's text, never the object it handed over the first time.
TEST_F(MdbStoredFunctionTest, AKeptCreateRunAgainRegistersAFreshDefinition) {
  std::unique_ptr<TMdbQuery> Q(NewQuery("CREATE FUNCTION k: INTEGER; BEGIN END; SELECT id FROM one WHERE id = :p"));
  Q->Params().ParamByName(u"p")->SetAsInteger(1);
  Q->Open();
  Q->Close();
  TMdbStoredFunction* First = Session()->GetStoredFunctionByName(u"k");
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(ExecError("SELECT k() FROM one"), -1);
  Exec("DROP FUNCTION k");
  Q->Open();
  Q->Close();
  EXPECT_EQ(Manager()->Count(), 1);
  EXPECT_EQ(Select("SELECT k() IS NULL FROM one"), Lines({"1"}));
  // With the function there, the kept CREATE refuses the name.
  try {
    Q->Open();
    ADD_FAILURE() << "a second CREATE of k was accepted";
  } catch (const EMdbException& E) {
    EXPECT_EQ(E.NativeError, 12175);
  }
}

// Loading the saved block again keeps the parsed definitions whose name and text are unchanged.
TEST_F(MdbStoredFunctionTest, AReloadKeepsUnchangedParsedDefinitions) {
  Exec("CREATE FUNCTION same: INTEGER; BEGIN END;");
  Exec("CREATE FUNCTION other: INTEGER; BEGIN END;");
  TMemoryStream S;
  Manager()->Save(&S);
  TMdbStoredFunction* Same = Session()->GetStoredFunctionByName(u"same");
  Exec("ALTER FUNCTION other MODIFY 'CREATE FUNCTION other: VARCHAR; BEGIN END;'");
  // What a database load does with the block: read it into a staged manager, then hand it over.
  S.SetPosition(0);
  mdbsql::TMdbStoredFunctionManager Staged(nullptr);
  Staged.Load(&S, false);
  Manager()->TakeOver(Staged);
  EXPECT_EQ(Session()->GetStoredFunctionByName(u"same"), Same);
  EXPECT_FALSE(Manager()->IsParsed(u"other"));
  EXPECT_EQ(Session()->GetStoredFunctionByName(u"other")->FResultType, SQLTypeNameToBaseFieldType("INTEGER"));
  EXPECT_EQ(Select("SELECT same() IS NULL FROM one"), Lines({"1"}));
}

// Bodies assign RESULT and read their parameters and variables; arguments pass by value, and a
// caller's variable passed as an argument keeps the callee's parameter its own name (passing the
// caller's RESULT once made the callee answer that value instead of its own result).
TEST_F(MdbStoredFunctionTest, BodiesComputeResultsFromTheirArguments) {
  Exec("CREATE FUNCTION twice(a: INTEGER): INTEGER; BEGIN RESULT := a * 2; END;");
  Exec("CREATE FUNCTION via_result(a: INTEGER): INTEGER;\nVAR k: INTEGER = 1;\nBEGIN RESULT := a + k;\n"
       "RESULT := twice(RESULT); END;");
  Exec("CREATE FUNCTION label(s: VARCHAR(3)): VARCHAR(5);\nVAR x: VARCHAR(2);\nBEGIN x := s; RESULT := x || '!'; END;");
  EXPECT_EQ(Select("SELECT twice(id) FROM one"), Lines({"2"}));
  EXPECT_EQ(Select("SELECT via_result(3) FROM one"), Lines({"8"}));
  EXPECT_EQ(Select("SELECT label('abcd') FROM one"), Lines({"ab!"}));
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT twice(id) FROM one"));
  Q->Open();
  EXPECT_EQ(Rows(Q.get()), Lines({"2"}));
  Q->Close();
  Exec("ALTER FUNCTION twice MODIFY 'CREATE FUNCTION twice(a: INTEGER): INTEGER; BEGIN RESULT := a * 3; END;'");
  Q->Open();
  EXPECT_EQ(Rows(Q.get()), Lines({"3"}));
}

// A word no source has as a column calls the function of that name when every parameter of it has a
// default; a column of that name still wins, and a function that needs arguments is no bare call.
TEST_F(MdbStoredFunctionTest, ABareNameCallsAFunctionWhenNoColumnHasIt) {
  MakeTable(u"t", {{u"total", ftInteger}, {u"answer", ftInteger}}, {{"7", "1"}});
  Exec("CREATE FUNCTION answer: INTEGER; BEGIN RESULT := 42; END;");
  Exec("CREATE FUNCTION step(n: INTEGER = 3): INTEGER; BEGIN RESULT := n; END;");
  Exec("CREATE FUNCTION need(a: INTEGER): INTEGER; BEGIN RESULT := a; END;");
  Exec("CREATE FUNCTION twice_answer: INTEGER; BEGIN RESULT := answer * 2; END;");
  struct Case {
    const char* SQL;
    std::vector<std::string> Rows;
  } Cases[] = {
      {"SELECT answer FROM one", {"42"}},
      {"SELECT answer FROM t", {"1"}},  // the column wins
      {"SELECT answer + id, step FROM one", {"43 3"}},
      {"SELECT id FROM one WHERE answer = 42", {"1"}},
      {"SELECT total FROM t WHERE answer = 1 AND step = 3", {"7"}},
      {"SELECT one.id FROM one JOIN t ON t.total = step + 4", {"1"}},
      {"SELECT twice_answer FROM one", {"84"}},
      // An enclosing query's column wins over the function as well.
      {"SELECT (SELECT COUNT(*) FROM one WHERE id = answer) FROM t", {"1"}},
      {"SELECT (SELECT COUNT(*) FROM t WHERE total < answer) FROM one", {"0"}},  // t.answer is 1
      {"SELECT (SELECT COUNT(*) FROM one WHERE id < answer) FROM one", {"1"}},
      {"SELECT answer, COUNT(*) FROM one GROUP BY id", {"42 1"}},
  };
  for (const Case& C : Cases) EXPECT_EQ(Select(C.SQL), C.Rows) << C.SQL;
  // Where no statement has sources, the word is always the call.
  EXPECT_EQ(Select("@v := answer + step; SELECT @v FROM one"), Lines({"45"}));
  EXPECT_EQ(Select("IF answer = 42 THEN @w := 1 ELSE @w := 2; SELECT @w FROM one"), Lines({"1"}));
  // Data changes: a value, a new value and a condition.
  Exec("INSERT INTO t (total, answer) VALUES (step, 5)");
  Exec("UPDATE t SET total = total + answer + step WHERE total < step + 1");
  Exec("DELETE FROM t WHERE total > answer + 10");
  EXPECT_EQ(Sorted(Select("SELECT total, answer FROM t")), Lines({"11 5", "7 1"}));
  EXPECT_EQ(ErrorOf("SELECT need FROM one"), 10305);
  EXPECT_EQ(ErrorOf("SELECT nothing FROM one"), 10305);
}

// A sub-query in a body reads the routine's parameters and variables of the run it belongs to,
// also when the function runs once per row with new arguments.
TEST_F(MdbStoredFunctionTest, SubQueriesInABodyReadTheRunsLocals) {
  MakeTable(u"t", {{u"a", ftInteger}}, {{"1"}, {"1"}, {"2"}});
  Exec("CREATE FUNCTION cnt(x: INTEGER): INTEGER; BEGIN RESULT := (SELECT COUNT(*) FROM t WHERE a = x); END;");
  Exec("CREATE FUNCTION above(x: INTEGER): INTEGER;\nVAR lim: INTEGER;\n"
       "BEGIN lim := x; IF EXISTS (SELECT a FROM t WHERE a > lim) THEN RESULT := 1 ELSE RESULT := 0; END;");
  EXPECT_EQ(Select("SELECT cnt(1), cnt(2), cnt(3) FROM one"), Lines({"2 1 0"}));
  EXPECT_EQ(Select("SELECT a, cnt(a), above(a) FROM t ORDER BY a"), Lines({"1 2 1", "1 2 1", "2 1 0"}));
}

// INSERT, UPDATE and DELETE in a body read the run's parameters and variables, also as the body's
// first statement (its command then starts with BEGIN), and each run with its own arguments.
TEST_F(MdbStoredFunctionTest, DataChangesInABodyReadTheRunsLocals) {
  MakeTable(u"t", {{u"a", ftInteger}, {u"b", ftInteger}}, {{"1", "10"}, {"2", "20"}, {"3", "30"}});
  Exec("CREATE PROCEDURE bump(n: INTEGER); BEGIN UPDATE t SET b = b + n; END;");
  Exec("CREATE PROCEDURE drop_a(n: INTEGER); BEGIN DELETE FROM t WHERE a = n; END;");
  Exec("CREATE PROCEDURE add_a(n: INTEGER); BEGIN INSERT INTO t VALUES (n, n * 10); END;");
  Exec("CREATE PROCEDURE set_b(n: INTEGER);\nVAR k: INTEGER;\nBEGIN k := n + 1; UPDATE t SET b = k WHERE a = n; END;");
  Exec("EXECUTE PROCEDURE bump(5)");
  Exec("EXECUTE PROCEDURE drop_a(1)");
  Exec("EXECUTE PROCEDURE drop_a(3)");
  Exec("EXECUTE PROCEDURE add_a(7)");
  Exec("EXECUTE PROCEDURE add_a(8)");
  Exec("EXECUTE PROCEDURE set_b(7)");
  EXPECT_EQ(Select("SELECT a, b FROM t ORDER BY a"), Lines({"2 25", "7 8", "8 80"}));
}

// A saved database of tables and parsed stored functions, loaded back cut at every byte and with a
// seeded set of damaged bytes: each load raises an EMdbException or loads. A refused load leaves every
// table, every definition and every parsed object as they were; a damaged stream that loads gives a
// database whose tables read and whose functions parse or raise a clear error.
TEST_F(MdbStoredFunctionTest, DamagedDatabaseStreamsKeepTablesAndFunctions) {
  MakeTable(u"t", {{u"a", ftInteger}, {u"s", ftString, 8}}, {{"1", "x"}, {"1", "y"}, {"2", "NULL"}});
  Exec("CREATE FUNCTION twice(a: INTEGER): INTEGER; BEGIN RESULT := a * 2; END;");
  Exec("CREATE FUNCTION cnt(x: INTEGER = 1): INTEGER; BEGIN RESULT := (SELECT COUNT(*) FROM t WHERE a = x); END;");
  Exec("CREATE PROCEDURE p(n: VARCHAR(4) = 'abc'); BEGIN @seen := n; END;");
  TMdbDatabase* D = GetDefaultSession()->OpenDatabaseByName("MEMORY", true, false, nullptr);
  ASSERT_NE(D, nullptr);
  TMdbBaseSession* S = D->Handle();
  const auto Save = [&] {
    TMdbMemoryStream M;
    S->SaveDatabaseToStream(&M, acaNone, 0, 0);
    return StreamBytes(M);
  };
  const std::vector<Byte> Good = Save();
  // The database a load meets: other rows, another table, one function gone and one added, all parsed.
  Exec("INSERT INTO t (a, s) VALUES (3, 'z')");
  Exec("CREATE TABLE extra (k INTEGER)");
  Exec("DROP PROCEDURE p");
  Exec("CREATE FUNCTION old: INTEGER; BEGIN RESULT := cnt(2) + twice(10); END;");
  ASSERT_EQ(Select("SELECT old, cnt FROM one"), Lines({"21 2"}));
  const std::vector<Byte> Previous = Save();

  // Tables with their rows, then every definition with its text and, when asked, its parsed object.
  const auto State = [&](bool WithObjects = true) {
    std::string Out;
    TMdbWideStringList Tables;
    D->GetTablesList(&Tables);
    Tables.Sort();
    for (std::int32_t i = 0; i < Tables.Count(); ++i) {
      TMdbTable T(nullptr);
      T.SetTableName(Tables.Strings(i));
      T.Open();
      Out += StringToUTF8(Tables.Strings(i)) + ":" + std::to_string(T.RecordCount()) + " ";
      T.Close();
    }
    TMdbWideStringList Names, Texts;
    S->GetStoredFunctions(&Names, &Texts, true);
    for (std::int32_t i = 0; i < Names.Count(); ++i) {
      Out += StringToUTF8(Names.Strings(i)) + "=" + StringToUTF8(Texts.Strings(i)) + " ";
      if (WithObjects)
        Out += std::to_string(reinterpret_cast<std::uintptr_t>(S->GetStoredFunctionByName(Names.Strings(i)))) + " ";
    }
    return Out;
  };
  const std::string Before = State(false);
  // A damaged stream that loaded: every table reads to its end, every definition parses or says why.
  const auto CheckLoaded = [&](const std::string& What) {
    TMdbWideStringList Tables;
    D->GetTablesList(&Tables);
    for (std::int32_t i = 0; i < Tables.Count(); ++i) {
      TMdbTable T(nullptr);
      T.SetTableName(Tables.Strings(i));
      try {
        T.Open();
        for (T.First(); !T.Eof(); T.Next())
          for (int f = 0; f < T.Fields().Count(); ++f) (void)T.Fields()[f]->AsString();
        T.Close();
      } catch (const Exception& E) {
        // A damaged column the engine accepts may still be refused when the table opens (a size
        // its type does not take): it says so.
        EXPECT_FALSE(E.Message().empty()) << What;
      }
    }
    TMdbWideStringList Names;
    S->GetStoredFunctions(&Names, nullptr, false);
    for (std::int32_t i = 0; i < Names.Count(); ++i) {
      const int Code = MdbErrorOf([&] { S->GetStoredFunctionByName(Names.Strings(i)); });
      EXPECT_TRUE(Code == -1 || Code == 12086) << What << ": " << Code;
    }
  };
  // Back to the previous database: its stream brings the tables and functions back, and the tables a
  // damaged name made go.
  const auto Restore = [&] {
    TByteViewStream V(Previous, static_cast<Int64>(Previous.size()));
    S->LoadDatabaseFromStream(&V);
    TMdbWideStringList Tables;
    D->GetTablesList(&Tables);
    for (std::int32_t i = 0; i < Tables.Count(); ++i) {
      const String Name = Tables.Strings(i);
      if (Name == u"one" || Name == u"t" || Name == u"extra") continue;
      TMdbTable Drop(nullptr);
      Drop.SetTableName(Name);
      Drop.DeleteTable();
    }
  };
  // One load: refused with the state untouched, or loaded and then undone.
  const auto Attempt = [&](const std::vector<Byte>& Bytes, std::size_t Count, const std::string& What) {
    SCOPED_TRACE(What);
    const std::string Was = State();
    TByteViewStream V(Bytes, static_cast<Int64>(Count));
    bool Loaded = false;
    try {
      S->LoadDatabaseFromStream(&V);
      Loaded = true;
    } catch (const EMdbException&) {
    }
    if (!Loaded) {
      EXPECT_EQ(State(), Was) << What;
      return;
    }
    CheckLoaded(What);
    Restore();
  };
  for (std::size_t Cut = 0; Cut < Good.size(); ++Cut) {
    Attempt(Good, Cut, "cut at " + std::to_string(Cut));
    if (HasFailure()) break;
  }
  std::uint32_t Seed = 20261213;
  const auto Next = [&](std::uint32_t Bound) {
    Seed = Seed * 1664525u + 1013904223u;
    return (Seed >> 8) % Bound;
  };
  for (int Round = 0; Round < 600 && !HasFailure(); ++Round) {
    std::vector<Byte> Bad = Good;
    const std::size_t At = Next(static_cast<std::uint32_t>(Bad.size()));
    Bad[At] ^= static_cast<Byte>(1 + Next(255));
    Attempt(Bad, Bad.size(), "byte " + std::to_string(At));
  }
  EXPECT_EQ(State(false), Before);
  GetDefaultSession()->CloseDatabase(D);
  // The functions the database held still run on its tables.
  EXPECT_EQ(Select("SELECT old, cnt(3), twice(4) FROM one"), Lines({"21 1 8"}));
  // The good stream loads whole.
  D = GetDefaultSession()->OpenDatabaseByName("MEMORY", true, false, nullptr);
  TByteViewStream V(Good, static_cast<Int64>(Good.size()));
  D->Handle()->LoadDatabaseFromStream(&V);
  GetDefaultSession()->CloseDatabase(D);
  EXPECT_EQ(Select("SELECT cnt, twice(cnt(2)) FROM one"), Lines({"2 2"}));
  EXPECT_EQ(Select("EXECUTE PROCEDURE p; SELECT @seen FROM one"), Lines({"abc"}));
}


// Kept statements look their function up each time they run: an altered function runs in its new
// form, a dropped one raises; arguments pass by value, so a callee that changes its parameter leaves
// the caller's variable as it was.
TEST_F(MdbStoredFunctionTest, KeptCallsFindTheFunctionAsItIsWhenTheyRun) {
  Exec("CREATE FUNCTION bump(a: INTEGER): INTEGER; BEGIN a := a + 100; RESULT := a; END;");
  Exec("CREATE FUNCTION keep(x: INTEGER): INTEGER; BEGIN RESULT := bump(x) + x; END;");
  EXPECT_EQ(Select("SELECT keep(1) FROM one"), Lines({"102"}));
  Exec("CREATE PROCEDURE note(v: INTEGER = 0); BEGIN @noted := v; END;");
  std::unique_ptr<TMdbQuery> Call(NewQuery("SELECT bump(id + :k) FROM one"));
  std::unique_ptr<TMdbQuery> Run(NewQuery("EXECUTE PROCEDURE note(:k); SELECT @noted FROM one"));
  const auto Open = [&](TMdbQuery* Q, int K) {
    Q->Params().ParamByName(u"k")->SetAsInteger(K);
    Q->Open();
    std::vector<std::string> R = Rows(Q);
    Q->Close();
    return R;
  };
  EXPECT_EQ(Open(Call.get(), 1), Lines({"102"}));
  EXPECT_EQ(Open(Run.get(), 5), Lines({"5"}));
  Exec("ALTER FUNCTION bump MODIFY 'CREATE FUNCTION bump(a: INTEGER): INTEGER; BEGIN RESULT := -a; END;'");
  Exec("ALTER PROCEDURE note MODIFY 'CREATE PROCEDURE note(v: INTEGER = 0); BEGIN @noted := v * 2; END;'");
  EXPECT_EQ(Open(Call.get(), 2), Lines({"-3"}));
  EXPECT_EQ(Open(Run.get(), 5), Lines({"10"}));
  // A database stream brings its forms back over whatever the registry held meanwhile.
  TMdbDatabase* D = GetDefaultSession()->OpenDatabaseByName("MEMORY", true, false, nullptr);
  ASSERT_NE(D, nullptr);
  TMdbMemoryStream Saved;
  D->Handle()->SaveDatabaseToStream(&Saved, acaNone, 0, 0);
  const std::vector<Byte> Bytes = StreamBytes(Saved);
  Exec("ALTER FUNCTION bump MODIFY 'CREATE FUNCTION bump(a: INTEGER): INTEGER; BEGIN RESULT := a * 10; END;'");
  EXPECT_EQ(Open(Call.get(), 2), Lines({"30"}));
  // Loaded twice: the second load brings the same texts and keeps their parsed objects.
  for (int Load = 0; Load < 2; ++Load) {
    TByteViewStream V(Bytes, static_cast<Int64>(Bytes.size()));
    D->Handle()->LoadDatabaseFromStream(&V);
    EXPECT_EQ(Open(Call.get(), 2), Lines({"-3"})) << Load;
  }
  GetDefaultSession()->CloseDatabase(D);
  Exec("DROP FUNCTION bump");
  Exec("DROP PROCEDURE note");
  // Refused when the statement is parsed again (no such function to call) or when a kept one runs.
  const int CallCode = MdbErrorOf([&] { Open(Call.get(), 3); });
  EXPECT_TRUE(CallCode == 12527 || CallCode == 12472 || CallCode == 12473) << CallCode;
  const int RunCode = MdbErrorOf([&] { Open(Run.get(), 5); });
  EXPECT_TRUE(RunCode == 12180 || RunCode == 12182) << RunCode;
}
