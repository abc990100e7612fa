/*
 * Tests the SQL lexer and the helpers around it. The lexer splits a script into commands at
 * semicolons outside parentheses, and each command into typed tokens with line and column
 * positions. A TMdbLexer is driven by calling GetNextCommand until it returns false; each call
 * makes CurrentCommand the next non-empty command. The token cursor then walks that command's
 * tokens. Lexing errors arrive as EMdbException with a native code and a message naming the line
 * and column. When the lexer is given a parameter list, parameter tokens take their values from it
 * by name. ProviderSQLToSQL, HexToInt64 and SQLNameText are checked on fixed inputs, and
 * SQLNameText's output is also read back through the lexer.
 */
#include "engines/mdb/runtime/MdbLexer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbRuntime.h"
#include "platform/rtl/SysUtils.h"

namespace {

class MdbLexerTest : public ::testing::Test {
 protected:
  // The fixture holds a TMdbRuntimeScope for the whole of each test.
  TMdbRuntimeScope Runtime;
};

struct Tok {
  TTokenType Type;
  const char16_t* Text;
};

// Returns a copy of the first command's tokens and records a failure if the text holds no command
// at all. A lexing error propagates to the caller.
std::vector<TToken> FirstCommand(std::u16string_view Sql, TMdbSQLParams* Params = nullptr) {
  TMdbLexer L(Sql, Params);
  EXPECT_TRUE(L.GetNextCommand());
  return L.CurrentCommand().Tokens;
}

// Runs every command of the text. Returns the native code of the first EMdbException, or 0 when
// the whole text lexes.
int NativeErrorOf(std::u16string_view Sql) {
  try {
    TMdbLexer L(Sql);
    while (L.GetNextCommand()) {
    }
  } catch (const EMdbException& E) {
    return E.NativeError;
  }
  return 0;
}

TEST_F(MdbLexerTest, TokenTable) {
  struct Case {
    const char16_t* Sql;
    std::vector<Tok> Tokens;
  };
  // A '-' between digits is an operator and not a sign, so '1-2' is three tokens while '1e-5' is
  // one float. Hex written with 0x or $ becomes its decimal text, and a doubled quote or ']'
  // stands for one. A colon before a name, a blank or a quoted name makes a parameter, but ':=' is
  // an assignment and ':[x]' stays a bracketed name that keeps its colon. Comments vanish, and
  // keywords keep the case they were written in.
  const Case Cases[] = {
      {u"a.b", {{tktString, u"a"}, {tktDot, u"."}, {tktString, u"b"}}},
      {u"1.5", {{tktFloat, u"1.5"}}},
      {u".5", {{tktFloat, u".5"}}},
      {u"1e-5", {{tktFloat, u"1e-5"}}},
      {u"1-2", {{tktInt, u"1"}, {tktString, u"-"}, {tktInt, u"2"}}},
      {u"0x1F", {{tktInt, u"31"}}},
      {u"$1F", {{tktInt, u"31"}}},
      {u"0x1E", {{tktInt, u"30"}}},
      {u"'It''s'", {{tktQuotedString, u"It's"}}},
      {u"\"say \"\"hi\"\"\"", {{tktQuotedString, u"say \"hi\""}}},
      {u"[a]]b]", {{tktBracketedString, u"a]b"}}},
      {u"`x y`", {{tktBackQuotedString, u"x y"}}},
      {u":name", {{tktParameter, u"name"}}},
      {u": name", {{tktParameter, u"name"}}},
      {u":'my name'", {{tktParameter, u"my name"}}},
      {u":=", {{tktAssign, u":="}}},
      {u"x:=1", {{tktString, u"x"}, {tktAssign, u":="}, {tktInt, u"1"}}},
      {u":[x]", {{tktBracketedString, u":x"}}},
      {u"a != b", {{tktString, u"a"}, {tktString, u"!="}, {tktString, u"b"}}},
      {u"a<=b", {{tktString, u"a"}, {tktString, u"<="}, {tktString, u"b"}}},
      {u"a<>b", {{tktString, u"a"}, {tktString, u"<>"}, {tktString, u"b"}}},
      {u"a==b", {{tktString, u"a"}, {tktString, u"=="}, {tktString, u"b"}}},
      {u"a>=b", {{tktString, u"a"}, {tktString, u">="}, {tktString, u"b"}}},
      {u"a<<2", {{tktString, u"a"}, {tktString, u"<<"}, {tktInt, u"2"}}},
      {u"a || b", {{tktString, u"a"}, {tktString, u"||"}, {tktString, u"b"}}},
      {u"a && b", {{tktString, u"a"}, {tktString, u"&&"}, {tktString, u"b"}}},
      {u"~a", {{tktString, u"~"}, {tktString, u"a"}}},
      {u"f(x, y)",
       {{tktString, u"f"}, {tktLeftParenthesis, u"("}, {tktString, u"x"}, {tktComma, u","}, {tktString, u"y"},
        {tktRightParenthesis, u")"}}},
      {u"a+b*c/d", {{tktString, u"a"}, {tktString, u"+"}, {tktString, u"b"}, {tktString, u"*"}, {tktString, u"c"},
                    {tktString, u"/"}, {tktString, u"d"}}},
      {u"a--x\nb", {{tktString, u"a"}, {tktString, u"b"}}},
      {u"a//x\r\nb", {{tktString, u"a"}, {tktString, u"b"}}},
      {u"a/*x*/b", {{tktString, u"a"}, {tktString, u"b"}}},
      {u"absolute", {{tktReservedWord, u"absolute"}}},
      {u"SeLeCt", {{tktReservedWord, u"SeLeCt"}}},
  };
  for (const Case& C : Cases) {
    // Narrowing each UTF-16 unit to char is enough for the trace, since every text in the table is
    // ASCII.
    SCOPED_TRACE(std::string(std::u16string_view(C.Sql).begin(), std::u16string_view(C.Sql).end()));
    const std::vector<TToken> T = FirstCommand(C.Sql);
    ASSERT_EQ(T.size(), C.Tokens.size());
    for (std::size_t i = 0; i < T.size(); ++i) {
      EXPECT_EQ(T[i].TokenType, C.Tokens[i].Type) << i;
      EXPECT_EQ(T[i].Text, String(C.Tokens[i].Text)) << i;
    }
  }
  EXPECT_EQ(FirstCommand(u"absolute")[0].ReservedWord, rwABSOLUTE);
  EXPECT_EQ(FirstCommand(u"select")[0].ReservedWord, rwSELECT);
  // A name whose hash equals a keyword's stays a name.
  ASSERT_EQ(NameCRC32Wide(u"AD\u8625\u6f19", true), NameCRC32Wide(u"SELECT", true));
  // The hashes are asserted equal first, so this check really covers a collision and not two
  // different hashes.
  EXPECT_EQ(FirstCommand(u"AD\u8625\u6f19")[0].TokenType, tktString);
}

TEST_F(MdbLexerTest, LexicalErrorsNameTheirPosition) {
  struct Case {
    const char16_t* Sql;
    int Code;
    const char16_t* Where;
  };
  const Case Cases[] = {
      {u"(a", 30059, u"line 1, column 1"},
      {u"x\n  (a", 30059, u"line 2, column 3"},
      {u"a)", 30060, u"line 1, column 2"},
      {u"a) (b", 30060, u"line 1, column 2"},  // the later "(" does not hide the stray ")"
      {u"'abc", 30061, u"line 1, column 1"},
      {u"x [abc", 30061, u"line 1, column 3"},
      {u"12g", 30062, u"line 1, column 3"},
      {u"f(a;b", 30059, u"line 1, column 2"},  // the ";" inside does not close the "("
      {u"(a; SELECT 1; SELECT 2", 30059, u"line 1, column 1"},
  };
  for (const Case& C : Cases) {
    try {
      TMdbLexer L(C.Sql);
      while (L.GetNextCommand()) {
      }
      ADD_FAILURE() << "no error";
    } catch (const EMdbException& E) {
      EXPECT_EQ(E.NativeError, C.Code);
      EXPECT_NE(E.Message().find(C.Where), String::npos) << std::string(E.Message().begin(), E.Message().end());
    }
  }
  // A ';' inside quotes, followed by a parenthesised pair that closes, lexes without any error.
  EXPECT_EQ(NativeErrorOf(u"'a;b'; (x)"), 0);
}

// Inside parentheses a ";" ends no command and separates nothing: it is passed over, the token in
// progress goes on after it, and it counts one column. Outside them it ends the command.
TEST_F(MdbLexerTest, ASemicolonInsideParenthesesIsPassedOver) {
  struct Case {
    const char16_t* Sql;
    std::vector<std::vector<std::u16string>> Commands;  // each command's token texts
  };
  const Case Cases[] = {
      {u"f(a;b)", {{u"f", u"(", u"ab", u")"}}},
      {u"f(a; b); g", {{u"f", u"(", u"a", u"b", u")"}, {u"g"}}},
      {u"SELECT (1; + 2); SELECT 3", {{u"SELECT", u"(", u"1", u"+", u"2", u")"}, {u"SELECT", u"3"}}},
      {u"(12;34)", {{u"(", u"1234", u")"}}},
      {u"(a;;b)", {{u"(", u"ab", u")"}}},
      {u"(;)", {{u"(", u")"}}},
      {u"((a);b);c", {{u"(", u"(", u"a", u")", u"b", u")"}, {u"c"}}},
      {u"(a);b", {{u"(", u"a", u")"}, {u"b"}}},
      {u"('x;y';z)", {{u"(", u"x;y", u"z", u")"}}},
      {u"(a -- c;\n;b);c", {{u"(", u"a", u"b", u")"}, {u"c"}}},
      // ": INTEGER" is read as a parameter token, as the declarations' parser takes a type.
      {u"g(a: INTEGER; b: INTEGER): INTEGER; BEGIN",
       {{u"g", u"(", u"a", u"INTEGER", u"b", u"INTEGER", u")", u"INTEGER"}, {u"BEGIN"}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(std::u16string_view(C.Sql).begin(), std::u16string_view(C.Sql).end()));
    TMdbLexer L(C.Sql);
    std::vector<std::vector<std::u16string>> Got;
    while (L.GetNextCommand()) {
      Got.emplace_back();
      for (const TToken& T : L.CurrentCommand().Tokens) Got.back().push_back(T.Text);
    }
    EXPECT_EQ(Got, C.Commands);
  }
  TMdbLexer L(u"f(a;\n b;c)");
  ASSERT_TRUE(L.GetNextCommand());
  using TPositions = std::vector<std::pair<int, int>>;
  TPositions Got;
  for (const auto& T : L.CurrentCommand().Tokens) Got.emplace_back(T.LineNum, T.ColumnNum);
  EXPECT_EQ(Got, (TPositions{{1, 1}, {1, 2}, {1, 3}, {2, 2}, {2, 5}}));
}

TEST_F(MdbLexerTest, PositionsRunOverCommandsAndComments) {
  TMdbLexer L(u"a /* one\r\ntwo */ b;\r\n  c -- note\r\n d");
  // Each command's tokens, (line, column) each.
  using TPositions = std::vector<std::pair<int, int>>;
  const TPositions Commands[] = {{{1, 1}, {2, 8}}, {{3, 3}, {4, 2}}};
  for (const TPositions& Expected : Commands) {
    ASSERT_TRUE(L.GetNextCommand());
    TPositions Got;
    for (const auto& T : L.CurrentCommand().Tokens) Got.emplace_back(T.LineNum, T.ColumnNum);
    EXPECT_EQ(Got, Expected);
  }
  EXPECT_FALSE(L.GetNextCommand());
}

TEST_F(MdbLexerTest, EmptyCommandsAreSkipped) {
  // A run of ';' with only blanks between them produces no command, and a text of nothing but a
  // comment and ';' produces none at all.
  TMdbLexer L(u"SELECT 1;;  ; SELECT 2;");
  ASSERT_TRUE(L.GetNextCommand());
  EXPECT_EQ(L.CurrentCommand().Tokens[1].Text, u"1");
  ASSERT_TRUE(L.GetNextCommand());
  EXPECT_EQ(L.CurrentCommand().Tokens[1].Text, u"2");
  EXPECT_FALSE(L.GetNextCommand());
  TMdbLexer Blank(u" -- only a comment\n ; ");
  EXPECT_FALSE(Blank.GetNextCommand());
}

TEST_F(MdbLexerTest, TokenCursor) {
  TMdbLexer L(u"a b c");
  ASSERT_TRUE(L.GetNextCommand());
  // GetCurrentToken and LookNextToken read without moving the cursor, so the number stays 0.
  // GetNextToken moves it; after the last token it returns false with a tktNone token and leaves
  // the number at 3, one past the end. SetCurrentTokenNo jumps back and fills T.
  TToken T;
  ASSERT_TRUE(L.GetCurrentToken(T));
  EXPECT_EQ(T.Text, u"a");
  ASSERT_TRUE(L.LookNextToken(T));
  EXPECT_EQ(T.Text, u"b");
  EXPECT_EQ(L.GetCurrentTokenNo(), 0);
  ASSERT_TRUE(L.GetNextToken(T));
  EXPECT_EQ(T.Text, u"b");
  ASSERT_TRUE(L.GetNextToken(T));
  EXPECT_EQ(T.Text, u"c");
  EXPECT_FALSE(L.GetNextToken(T));
  EXPECT_EQ(T.TokenType, tktNone);
  EXPECT_EQ(L.GetCurrentTokenNo(), 3);
  ASSERT_TRUE(L.SetCurrentTokenNo(1, T));
  EXPECT_EQ(T.Text, u"b");
}

TEST_F(MdbLexerTest, ParametersTakeTheirValuesByName) {
  TMdbSQLParams P;
  TMdbSQLParam* A = P.AddCreated();
  A->SetName(u"Amount");
  A->SetAsInteger(42);
  TMdbSQLParam* B = P.AddCreated();
  B->SetName(u"my name");
  B->SetAsWideString(u"x");
  // Lookup ignores case, so ':amount' finds 'Amount', and it also works for quoted names. A name
  // missing from the list still gets a value, a NULL, rather than none.
  TMdbLexer L(u":amount + :'my name' + :missing", &P);
  ASSERT_TRUE(L.GetNextCommand());
  const auto& T = L.CurrentCommand().Tokens;
  ASSERT_EQ(T.size(), 5u);
  ASSERT_NE(T[0].ParamValue, nullptr);
  EXPECT_EQ(T[0].TokenType, tktParameter);
  EXPECT_EQ(T[0].ParamValue->AsInteger(), 42);
  ASSERT_NE(T[2].ParamValue, nullptr);
  EXPECT_EQ(T[2].ParamValue->AsWideString(), u"x");
  ASSERT_NE(T[4].ParamValue, nullptr);
  EXPECT_TRUE(T[4].ParamValue->IsNull());
  // A lexer without a list leaves the values unset.
  EXPECT_EQ(FirstCommand(u":amount")[0].ParamValue, nullptr);
}

TEST_F(MdbLexerTest, HexToInt64) {
  // Digits of either case are accepted and an empty text gives 0. Only the low 64 bits are kept,
  // so sixteen F digits give -1 and a longer number wraps the same way.
  EXPECT_EQ(HexToInt64(u"1F"), 31);
  EXPECT_EQ(HexToInt64(u"ff"), 255);
  EXPECT_EQ(HexToInt64(u""), 0);
  EXPECT_EQ(HexToInt64(u"FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(HexToInt64(u"8000000000000000"), INT64_MIN);
  EXPECT_EQ(HexToInt64(u"1FFFFFFFFFFFFFFFF"), -1);  // the low 64 bits of a longer number
}

TEST_F(MdbLexerTest, ProviderSQLToSQL) {
  struct Case {
    const char16_t* In;
    const char16_t* Out;
  };
  // Each command is rewritten on its own: tokens are joined by single blanks and followed by ' ;'
  // and CR LF. Single-quoted text becomes double-quoted, with inner double quotes doubled, and a
  // parameter name is back-quoted after its colon.
  const Case Cases[] = {
      // An identifier a provider quoted with the engine's at signs reads as a bracketed name.
      {u"UPDATE @ Order @ SET a = :a WHERE @ b @ = 'x'", u"UPDATE [Order] SET a = :`a` WHERE [b] = \"x\" ;\r\n"},
      {u"delete from t; select 1", u"delete from t ;\r\nselect 1 ;\r\n"},
      // Back-quoted names stay: without them the statement would name no column at all.
      {u"SELECT `my col`, `a``b` FROM `t`", u"SELECT `my col` , `a``b` FROM `t` ;\r\n"},
      {u"select 'it''s \"q\"', [x]]y] from t", u"select \"it's \"\"q\"\"\" , [x]]y] from t ;\r\n"},
      {u"", u""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(StringToUTF8(C.In));
    EXPECT_EQ(ProviderSQLToSQL(C.In), String(C.Out));
  }
}

TEST_F(MdbLexerTest, SavedScriptIsTheCommandText) {
  TMdbLexer L(u"  SELECT 1;\r\nSELECT 2");
  // Saving starts before GetNextCommand and captures the text that command consumes. The leading
  // blanks are not part of it, but the ';' and the line break after it are.
  L.StartSaveScript();
  ASSERT_TRUE(L.GetNextCommand());
  EXPECT_EQ(L.StopSaveScript(true), u"SELECT 1;\r\n");
  L.StartSaveScript();
  ASSERT_TRUE(L.GetNextCommand());
  EXPECT_EQ(L.StopSaveScript(true), u"SELECT 2");
  // A second StopSaveScript with no save in progress returns empty text.
  EXPECT_EQ(L.StopSaveScript(true), u"");
}

// A name written by SQLNameText reads back as one name token holding it, between the words and marks a
// statement writes around names ("t.name", "(name, ...)", "name DESC"): every character of the basic
// plane's first blocks (and a sample beyond) alone, those of the first block at either end of a word and
// doubled, every keyword, and names the brackets themselves
// make hard. Bare only where asked and possible: a plain word that is no keyword.
TEST_F(MdbLexerTest, NamesWrittenForTheScriptReadBackAsTheSameName) {
  // Hard cases come first: brackets alone or doubled, blanks, an empty name, comment starters, a
  // dot, a leading digit and a character beyond the basic plane.
  std::vector<String> Names = {u"a", u"_x1", u"\u00C4bc", u"\u4E2D", u"\U0001F600", u"1st", u"]", u"]]", u"[", u"[]",
                               u"a]b", u"a]]b", u"c] d", u"end]", u"]start", u" ", u"", u"it's", u"--x", u"/*", u"a.b"};
  // Takes every code unit up to 0x7FF and then every 251st up to 0xFFFF, which keeps the list
  // short while still reaching across the plane.
  for (std::uint32_t c = 1; c <= 0xFFFF; c += c < 0x800 ? 1 : 251) {
    const auto C = static_cast<char16_t>(c);
    Names.push_back(String(1, C));
    if (c < 0x100) {
      Names.push_back(u"a" + String(1, C));
      Names.push_back(String(1, C) + u"a");
      Names.push_back(String(2, C));
    }
  }
  for (const char16_t* Word : ReservedWords) {
    Names.push_back(Word);
    Names.push_back(LowerCase(String(Word)));
  }
  int Failed = 0;
  for (const bool Brackets : {false, true})
    for (const String& Name : Names) {
      const String Written = SQLNameText(Name, Brackets);
      const bool Bare = Written.empty() || Written[0] != u'[';
      std::vector<TToken> Tokens;
      try {
        // With the name as one token, the command has 11 tokens: SELECT, x, '.', name, ',', '(',
        // name, DESC, ')', FROM, name. A lexing error leaves Tokens empty, and that counts as a
        // failure below.
        Tokens = FirstCommand(u"SELECT x." + Written + u", (" + Written + u" DESC) FROM " + Written + u";");
      } catch (const Exception&) {
      }
      // A name is good only if all three copies read back unchanged and its token type matches how
      // it was written. The dot, DESC and ')' around it must be in place, and it may come out bare
      // only when brackets were not asked for.
      const bool Good = Tokens.size() == 11 && Tokens[3].Text == Name && Tokens[6].Text == Name && Tokens[10].Text == Name &&
                        Tokens[3].TokenType == (Bare ? tktString : tktBracketedString) && Tokens[2].TokenType == tktDot &&
                        Tokens[7].TokenType == tktReservedWord && Tokens[8].TokenType == tktRightParenthesis &&
                        (!Bare || !Brackets);
      Failed += !Good;
      // Only the first failures are reported one by one to keep the output short, but the count
      // covers all of them.
      if (!Good && Failed < 20) ADD_FAILURE() << "name " << StringToUTF8(Name) << " written " << StringToUTF8(Written);
    }
  EXPECT_EQ(Failed, 0);
  // Plain words stay bare unless brackets are asked for; keywords never do.
  EXPECT_EQ(SQLNameText(u"Name_1", false), u"Name_1");
  EXPECT_EQ(SQLNameText(u"Gr\u00F6\u00DFe", false), u"Gr\u00F6\u00DFe");
  EXPECT_EQ(SQLNameText(u"Name_1", true), u"[Name_1]");
  EXPECT_EQ(SQLNameText(u"select", false), u"[select]");
  // The ']' inside is doubled, and the blank forces brackets even though none were asked for.
  EXPECT_EQ(SQLNameText(u"c] d", false), u"[c]] d]");
}

}  // namespace
