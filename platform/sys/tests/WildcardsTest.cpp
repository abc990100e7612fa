#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sys/Utf.h"
#include "platform/sys/Wildcards.h"

namespace {

using namespace sys;

// The rule sets the engines use, by the differences that matter to the walk.
TWildcardRules Sql(char16_t Escape = 0) {
  TWildcardRules R;
  R.Escape = Escape;
  return R;
}
TWildcardRules SqlRunNeedsText(char16_t Escape = 0) {
  TWildcardRules R = Sql(Escape);
  R.RunNeedsTextLeft = true;
  R.CodeUnits = true;
  return R;
}
TWildcardRules Backslash(bool StarLiteralAtEnd) {
  TWildcardRules R;
  R.AnyRunAlt = u'*';
  R.Escape = u'\\';
  R.AltRunLiteralAtEnd = StarLiteralAtEnd;
  return R;
}
TWildcardRules Mask() {
  TWildcardRules R;
  R.AnyRun = u'*';
  R.AnyOne = u'?';
  R.Sets = true;
  R.Case = TWildcardCase::Ascii;
  return R;
}
TWildcardRules Cased(TWildcardRules R, TWildcardCase Case) {
  R.Case = Case;
  return R;
}

std::string Show(std::u16string_view S) { return Utf16ToUtf8(S); }

TEST(Wildcards, RuleTable) {
  struct Case {
    const char* Name;
    TWildcardRules Rules;
    std::u16string Text;
    std::u16string Pattern;
    bool Match;
  };
  const Case Cases[] = {
      // plain SQL wildcards, every placement of a run tried
      {"sql", Sql(), u"", u"", true},
      {"sql", Sql(), u"", u"%", true},
      {"sql", Sql(), u"", u"%%", true},
      {"sql", Sql(), u"a", u"", false},
      {"sql", Sql(), u"", u"_", false},
      {"sql", Sql(), u"abc", u"a%c", true},
      {"sql", Sql(), u"abc", u"a_c", true},
      {"sql", Sql(), u"ac", u"a_c", false},
      {"sql", Sql(), u"aXbXc", u"%b%", true},
      {"sql", Sql(), u"abcabd", u"%abd", true},
      {"sql", Sql(), u"abc", u"%%%", true},
      {"sql", Sql(), u"aaab", u"%aab", true},
      {"sql", Sql(), u"abxbxb", u"a%b%b", true},
      {"sql", Sql(), u"abcabd", u"%a_c", false},
      {"sql", Sql(), u"a%xc", u"a%c", true},
      {"sql", Sql(), u"a[b]", u"a[b]", true},  // no sets in this syntax
      {"sql", Sql(), u"abc", u"abc%", true},
      {"sql", Sql(), u"abc", u"abc%%", true},
      // an escape character
      {"escape", Sql(u'!'), u"100%", u"100!%", true},
      {"escape", Sql(u'!'), u"1000", u"100!%", false},
      {"escape", Sql(u'!'), u"a_c", u"a!_c", true},
      {"escape", Sql(u'!'), u"abc", u"a!_c", false},
      {"escape", Sql(u'!'), u"a!c", u"a!!c", true},
      {"escape", Sql(u'!'), u"a!", u"a!", true},  // a trailing escape stands for itself
      {"escape", Sql(u'!'), u"50% off", u"%!%%", true},
      {"escape", Sql(), u"a!c", u"a!_", true},  // without one, "!" is ordinary
      // a run that is not last needs text left
      {"run needs text", SqlRunNeedsText(), u"abc", u"abc%", true},
      {"run needs text", SqlRunNeedsText(), u"abc", u"abc%%", false},
      {"run needs text", SqlRunNeedsText(), u"", u"%", true},
      {"run needs text", SqlRunNeedsText(), u"", u"%%", false},
      {"run needs text", SqlRunNeedsText(), u"abc", u"%%", true},
      {"run needs text", SqlRunNeedsText(), u"abc", u"%%c", true},
      {"run needs text", SqlRunNeedsText(), u"abcabc", u"%bc%bc", true},
      {"run needs text", SqlRunNeedsText(u'!'), u"ab%", u"ab!%", true},
      {"run needs text", SqlRunNeedsText(u'!'), u"ab", u"ab!%", false},
      // a second run character, a backslash escape and a trailing "*" that may be literal
      {"backslash", Backslash(false), u"abc", u"a*c", true},
      {"backslash", Backslash(false), u"ab", u"a*", true},
      {"backslash", Backslash(true), u"ab", u"a*", false},
      {"backslash", Backslash(true), u"a*", u"a*", true},
      {"backslash", Backslash(true), u"ab", u"a%", true},
      {"backslash", Backslash(true), u"abc", u"*c", true},
      {"backslash", Backslash(false), u"A%", u"A\\%", true},
      {"backslash", Backslash(false), u"AB", u"A\\%", false},
      {"backslash", Backslash(false), u"x\\", u"x\\", true},
      {"backslash", Backslash(false), u"mississippi", u"%iss%ppi", true},
      {"backslash", Backslash(false), u"mississippi", u"%iss%ppx", false},
      // masks with sets, ASCII letters in any case
      {"mask", Mask(), u"b", u"[a-c]", true},
      {"mask", Mask(), u"d", u"[a-c]", false},
      {"mask", Mask(), u"D", u"[!a-c]", true},
      {"mask", Mask(), u"B", u"[xb]", true},
      {"mask", Mask(), u"[", u"[", true},  // no closing bracket: an ordinary character
      {"mask", Mask(), u"a", u"[]", false},
      {"mask", Mask(), u"a", u"[!]", true},
      {"mask", Mask(), u"-", u"[a-]", true},
      {"mask", Mask(), u"JOHN", u"j*n", true},
      {"mask", Mask(), u"Jon", u"?O*", true},
      {"mask", Mask(), u"é", u"É", false},  // only ASCII folds
      {"mask", Mask(), u"%", u"%", true},
      // case folding
      {"exact", Sql(), u"ABC", u"a%", false},
      {"upper", Cased(Sql(), TWildcardCase::Upper), u"ABC", u"a%c", true},
      {"upper", Cased(Sql(), TWildcardCase::Upper), u"ÄBC", u"ä_c", true},
      {"upper", Cased(Sql(), TWildcardCase::Upper), u"\U00010400", u"\U00010428", true},  // Deseret, a pair
      {"collation", Cased(Sql(), TWildcardCase::Collation), u"ÄBC", u"ä_c", true},
      {"collation", Cased(Sql(), TWildcardCase::Collation), u"ABC", u"ab_", true},
      {"collation", Cased(Sql(), TWildcardCase::Collation), u"ABC", u"ab", false},
      // "_" and a character outside the BMP
      {"code points", Sql(), u"a\U0001F600c", u"a_c", true},
      {"code points", Sql(), u"a\U0001F600c", u"a__c", false},
      {"code points", Mask(), u"a\U0001F600c", u"a?c", true},
      {"code points", Sql(), u"x\U0001F600y\U0001F600z", u"%\U0001F600z", true},
      {"code points", Sql(), u"x\U0001F600y", u"%\U0001F600z", false},
      {"code units", SqlRunNeedsText(), u"a\U0001F600c", u"a__c", true},
      {"code units", SqlRunNeedsText(), u"a\U0001F600c", u"a_c", false},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(MatchWildcards(C.Text, C.Pattern, C.Rules), C.Match)
        << C.Name << ": " << Show(C.Text) << " against " << Show(C.Pattern);
}

// The 8-bit form reads characters of the system code page (936 here): 81 61 and 81 41 are two
// different characters whose trail bytes read as "a" and "A"; A3 C1 and A3 E1 are the full-width A and
// a; a lead byte at the end stands alone.
TEST(Wildcards, CodePageCharactersAreWhole) {
  TWildcardRules Exact = SqlRunNeedsText();
  const TWildcardRules AnyCase = Cased(Exact, TWildcardCase::Collation);
  EXPECT_FALSE(MatchWildcardsAnsi("\x81\x61", "\x81\x41", AnyCase));  // a trail byte is never folded alone
  EXPECT_FALSE(MatchWildcardsAnsi("\x81\x61", "%A", AnyCase));
  EXPECT_TRUE(MatchWildcardsAnsi("\x81\x61", "_", Exact));  // "_" takes the character whole
  EXPECT_FALSE(MatchWildcardsAnsi("x\x81\x61y", "x__y", Exact));
  EXPECT_TRUE(MatchWildcardsAnsi("\xA3\xC1", "\xA3\xE1", AnyCase));
  EXPECT_FALSE(MatchWildcardsAnsi("\xA3\xC1", "\xA3\xE1", Exact));
  EXPECT_TRUE(MatchWildcardsAnsi("\xA3\xC1", "\xA3\xE1", Cased(Exact, TWildcardCase::Upper)));
  EXPECT_FALSE(MatchWildcardsAnsi("ab\x81", "AB\x82", AnyCase));  // two cut lead bytes are not "equal"
  EXPECT_TRUE(MatchWildcardsAnsi("ab\x81", "AB\x81", AnyCase));
  // A wildcard byte inside a double-byte character is no wildcard: 0x81 0x5F is one character.
  EXPECT_FALSE(MatchWildcardsAnsi("\x81\x60", "\x81\x5F", Sql()));
  EXPECT_TRUE(MatchWildcardsAnsi("a\x81\x60", "a_", Sql()));
}

// The plain recursive definition of both end rules, to check the greedy walk against every short
// pattern over a small alphabet.
bool Reference(std::u16string_view T, std::u16string_view P, char16_t Escape, bool RunNeedsText) {
  if (P.empty()) return T.empty();
  if (P[0] == u'%') {
    if (RunNeedsText && P.size() == 1) return true;
    if (RunNeedsText && T.empty()) return false;
    const std::size_t Last = RunNeedsText ? T.size() : T.size() + 1;
    for (std::size_t k = 0; k < Last; ++k)
      if (Reference(T.substr(k), P.substr(1), Escape, RunNeedsText)) return true;
    return false;
  }
  if (T.empty()) return false;
  std::size_t Skip = 0;
  if (Escape != 0 && P[0] == Escape && P.size() > 1) Skip = 1;
  else if (P[0] == u'_') return Reference(T.substr(1), P.substr(1), Escape, RunNeedsText);
  return P[Skip] == T[0] && Reference(T.substr(1), P.substr(Skip + 1), Escape, RunNeedsText);
}

TEST(Wildcards, AgreesWithTheRecursiveDefinition) {
  const std::u16string Texts[] = {u"", u"a", u"ab", u"aab", u"abab", u"bba", u"abcab", u"a%b", u"!_"};
  const char16_t Alphabet[] = {u'a', u'b', u'%', u'_', u'!'};
  for (const bool RunNeedsText : {false, true})
    for (int Len = 0; Len <= 5; ++Len) {
      int Total = 1;
      for (int i = 0; i < Len; ++i) Total *= 5;
      for (int Code = 0; Code < Total; ++Code) {
        std::u16string P;
        for (int i = 0, c = Code; i < Len; ++i, c /= 5) P.push_back(Alphabet[c % 5]);
        TWildcardRules R = Sql(u'!');
        R.RunNeedsTextLeft = RunNeedsText;
        for (const std::u16string& T : Texts)
          ASSERT_EQ(MatchWildcards(T, P, R), Reference(T, P, u'!', RunNeedsText))
              << Show(T) << " against " << Show(P) << (RunNeedsText ? " (run needs text)" : "");
      }
    }
}

// Many runs over a long text: one backtrack point keeps it to pattern x text steps at most.
TEST(Wildcards, ManyRunsStayPolynomial) {
  const std::u16string Text(1 << 16, u'a');
  EXPECT_FALSE(MatchWildcards(Text, std::u16string(40, u'%') + u"b", Sql()));
  std::u16string P;
  for (int i = 0; i < 40; ++i) P += u"%a";
  EXPECT_TRUE(MatchWildcards(Text, P, Sql()));
  EXPECT_TRUE(MatchWildcards(Text, P, SqlRunNeedsText()));
}

}  // namespace
