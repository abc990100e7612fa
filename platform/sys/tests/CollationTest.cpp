/*
 * Checks the collation and casing entry points against each other rather than only against fixed
 * answers. Comparisons return the CSTR_* constants, and a zero result marks a rejected locale,
 * flag set or length. Sort keys compared byte by byte must order texts exactly as the comparison
 * does. Hashes must match exactly when the comparison says equal. The 8-bit forms decode through
 * the system code page and must agree with the wide forms. One test changes the process-wide
 * system code page and sets it back before it ends, so the tests after it decode with the default
 * page.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/sys/CodePage.h"
#include "platform/sys/Collation.h"

namespace {

using namespace sys;

// Each row gives the expected CSTR_* result for one pair under one flag set, covering case,
// accents, symbols, width, kana and pinyin order.
TEST(Collation, OrderingTable) {
  struct Case {
    std::u16string a;
    std::u16string b;
    std::uint32_t flags;
    int result;
  };
  const Case cases[] = {
      {u"A", u"b", 0, CSTR_LESS_THAN},
      {u"b", u"B", 0, CSTR_LESS_THAN},  // lower case first at the third level
      {u"a", u"A", 0, CSTR_LESS_THAN},
      {u"A", u"B", 0, CSTR_LESS_THAN},
      {u"abc", u"ABC", NORM_IGNORECASE, CSTR_EQUAL},
      {u"abc", u"ABD", NORM_IGNORECASE, CSTR_LESS_THAN},
      {u"b", u"A", NORM_IGNORECASE, CSTR_GREATER_THAN},
      {u"résumé", u"resume", NORM_IGNORENONSPACE, CSTR_EQUAL},
      {u"Résumé", u"resume", NORM_IGNORENONSPACE, CSTR_GREATER_THAN},  // case still counts
      {u"Résumé", u"resume", NORM_IGNORENONSPACE | NORM_IGNORECASE, CSTR_EQUAL},
      {u"a-b", u"ab", NORM_IGNORESYMBOLS, CSTR_EQUAL},
      {u"ＡＢＣ", u"ABC", NORM_IGNOREWIDTH, CSTR_EQUAL},
      {u"ＡＢＣ", u"ABC", 0, CSTR_GREATER_THAN},
      {u"カタカナ", u"かたかな", NORM_IGNOREKANATYPE, CSTR_EQUAL},
      {u"ｶﾞ", u"ガ", NORM_IGNOREWIDTH, CSTR_EQUAL},
      {u"", u"", SORT_STRINGSORT, CSTR_EQUAL},
      {u"", u"a", SORT_STRINGSORT, CSTR_LESS_THAN},
      {u"ab", u"a", SORT_STRINGSORT | NORM_IGNORECASE, CSTR_GREATER_THAN},
      {u"阿", u"爸", 0, CSTR_LESS_THAN},  // pinyin a < ba
  };
  // The failure message turns each UTF-16 unit into a char by narrowing, so only ASCII texts print
  // readably.
  for (const auto& c : cases) {
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, c.flags, c.a, c.b), c.result)
        << std::string(c.a.begin(), c.a.end()) << " flags " << c.flags;
  }
}

// Texts that compare equal must hash equal, whatever made them equal (case, accents, symbols, width,
// kana, canonically equivalent forms, ignorable characters); texts that differ hash apart.
TEST(Collation, HashAgreesWithCompare) {
  struct Case {
    std::u16string a;
    std::u16string b;
    std::uint32_t flags;
  };
  const Case cases[] = {
      {u"abc", u"ABC", 0},
      {u"abc", u"ABC", NORM_IGNORECASE},
      {u"résumé", u"resume", NORM_IGNORENONSPACE},
      {u"Résumé", u"resume", NORM_IGNORENONSPACE | NORM_IGNORECASE},
      {u"a-b", u"ab", NORM_IGNORESYMBOLS},
      {u"ＡＢＣ", u"ABC", NORM_IGNOREWIDTH},
      {u"カタカナ", u"かたかな", NORM_IGNOREKANATYPE},
      {u"ｶﾞ", u"ガ", NORM_IGNOREWIDTH},
      {u"\u00e9", u"e\u0301", 0},
      {u"a\u0001b", u"ab", 0},
      {u"a", u"a ", 0},
      {u"", u"", 0},
      {u"阿", u"爸", 0},
  };
  for (const auto& c : cases) {
    // The hash check follows whatever the comparison decides. The flag-0 row with "abc" and "ABC"
    // compares unequal, so it expects two different hashes, while the NORM_IGNORECASE row expects
    // one hash.
    const bool Equal = CompareStringW(LOCALE_USER_DEFAULT, c.flags, c.a, c.b) == CSTR_EQUAL;
    EXPECT_EQ(CollationHashW(LOCALE_USER_DEFAULT, c.flags, c.a) == CollationHashW(LOCALE_USER_DEFAULT, c.flags, c.b), Equal)
        << std::string(c.a.begin(), c.a.end()) << " flags " << c.flags;
  }
  // 8-bit text decodes through the system code page first: 阿 in GBK is the wide 阿.
  EXPECT_EQ(CollationHashA(LOCALE_USER_DEFAULT, 0, "\xB0\xA2"), CollationHashW(LOCALE_USER_DEFAULT, 0, u"阿"));
  // The same rule holds for the 8-bit form: text that compares equal under case folding must hash
  // equal.
  EXPECT_EQ(CollationHashA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, "Zhang"), CollationHashA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, "zhang"));
  // The hash of a locale that is rejected is expected to be zero, the same value the comparison
  // returns for one.
  EXPECT_EQ(CollationHashW(0x7777, 0, u"a"), 0u);
}

TEST(Collation, AccentsCountUnlessIgnored) {
  EXPECT_NE(CompareStringW(LOCALE_USER_DEFAULT, 0, u"résumé", u"resume"), CSTR_EQUAL);
  // The invariant locale goes further than the user default in the line above. It fixes the
  // direction, putting the accented text after the plain one.
  EXPECT_EQ(CompareStringW(LOCALE_INVARIANT, 0, u"résumé", u"resume"), CSTR_GREATER_THAN);
  EXPECT_EQ(CompareStringW(LOCALE_INVARIANT, NORM_IGNORENONSPACE, u"résumé", u"resume"), CSTR_EQUAL);
}

TEST(Collation, SortsAbB) {
  std::vector<std::u16string> items = {u"B", u"b", u"A"};
  // The predicate is a strict "less than", so std::sort gets a strict weak ordering. Texts that
  // compare equal stay unordered against each other.
  std::sort(items.begin(), items.end(), [](const auto& x, const auto& y) {
    return CompareStringW(LOCALE_USER_DEFAULT, SORT_STRINGSORT, x, y) == CSTR_LESS_THAN;
  });
  // Capital A comes first because a differs from b at the first level. Then b comes before B
  // because lower case sorts ahead of upper case at the third level.
  EXPECT_EQ(items, (std::vector<std::u16string>{u"A", u"b", u"B"}));
}

TEST(Collation, DefaultLocalesShareOneCollation) {
  // All four ids are expected to resolve to the same "zh" collation, so each one must also keep
  // pinyin order.
  for (LCID id : {LOCALE_NEUTRAL, LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT, LOCALE_ZH_CN}) {
    EXPECT_EQ(CollationLocaleName(id), "zh") << id;
    EXPECT_EQ(CompareStringW(id, 0, u"阿", u"爸"), CSTR_LESS_THAN) << id;
  }
  EXPECT_EQ(CollationLocaleName(LOCALE_INVARIANT), "root");
  EXPECT_EQ(CollationLocaleName(1033), "en_US");
}

TEST(Collation, InvalidLocaleOrFlagsGiveZero) {
  struct Case {
    LCID locale;
    std::uint32_t flags;
  };
  // Each case is expected to yield zero from both the wide and the 8-bit form, whether the locale
  // or the flags make it invalid.
  const Case cases[] = {{0x7777, 0}, {0x1000, 0}, {LOCALE_USER_DEFAULT, 0x40000000}, {LOCALE_USER_DEFAULT, 0x100}};
  for (const auto& c : cases) {
    EXPECT_EQ(CompareStringW(c.locale, c.flags, u"a", u"b"), 0) << c.locale << " " << c.flags;
    EXPECT_EQ(CompareStringA(c.locale, c.flags, "a", "b"), 0) << c.locale << " " << c.flags;
  }
  EXPECT_FALSE(IsValidLocale(0x7777));
  EXPECT_TRUE(IsValidLocale(2048));
  // A length of -2 is rejected with zero. By contrast, -1 is accepted and means the whole text.
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"a", -2, u"b", 1), 0);
}

// A sort key orders as the comparison does, for every pair of a set of tricky texts (case, accents in
// both forms, ignorable and embedded zero units, trailing blanks, empty, CJK, a text far longer than
// any small buffer), wide and 8-bit (the system code page decoded first), with and without case.
TEST(Collation, SortKeysOrderAsTheComparison) {
  const std::u16string Long(300, u'x');
  // The length constructor keeps the zero unit inside "a\0b". Built from the literal alone, the
  // text would stop at that zero.
  const std::vector<std::u16string> Wide = {u"", u"a", u"A", u"ab", u"aB", u"a ", u"a  ", u"\u00e9", u"e\u0301", u"e",
                                            u"E", u"a\u0001b", std::u16string(u"a\0b", 3), u"阿", u"爸", u"阿a", u"Zhang",
                                            u"zhang", Long, Long + u"y", Long + u"Y", u"-a", u"a-"};
  const auto Sign = [](int x) { return x < 0 ? CSTR_LESS_THAN : x > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL; };
  const auto KeyOrder = [&](const std::vector<std::uint8_t>& A, const std::vector<std::uint8_t>& B) {
    // memcmp runs over the shorter key only. If that shared prefix is equal, the length difference
    // decides. For example, keys {1,2} and {1,2,3} give c = 0 and then 2 - 3 = -1, which is
    // CSTR_LESS_THAN. A key that is a prefix of another therefore sorts first.
    const int c = std::memcmp(A.data(), B.data(), std::min(A.size(), B.size()));
    return Sign(c != 0 ? c : static_cast<int>(A.size()) - static_cast<int>(B.size()));
  };
  for (std::uint32_t Flags : {SORT_STRINGSORT, SORT_STRINGSORT | NORM_IGNORECASE}) {
    for (const std::u16string& A : Wide) {
      for (const std::u16string& B : Wide) {
        std::vector<std::uint8_t> KA, KB;
        // ASSERT stops the test at the first key that cannot be built, since no order could be
        // checked without it.
        ASSERT_TRUE(AppendSortKeyW(LOCALE_USER_DEFAULT, Flags, A, KA));
        ASSERT_TRUE(AppendSortKeyW(LOCALE_USER_DEFAULT, Flags, B, KB));
        EXPECT_EQ(KeyOrder(KA, KB), CompareStringW(LOCALE_USER_DEFAULT, Flags, A, B))
            << std::string(A.begin(), A.end()) << " / " << std::string(B.begin(), B.end()) << " flags " << Flags;
      }
    }
  }
  const std::string LongA(300, 'x');
  // The narrow set mixes ASCII with two-byte sequences from the system code page. It also has an
  // embedded zero, kept by the length constructor, and long texts that differ only in the case of
  // their last byte.
  const std::vector<std::string> Narrow = {"", "a", "A", "a ", "\xB0\xA2", "\xB0\xD6", "\xB0\xA2" "a", "Zhang", "zhang",
                                           std::string("a\0b", 3), LongA, LongA + "Y", LongA + "y"};
  for (const std::string& A : Narrow) {
    for (const std::string& B : Narrow) {
      // Keys appended after others: each starts where the last ended.
      std::vector<std::uint8_t> Both;
      ASSERT_TRUE(AppendSortKeyA(LOCALE_USER_DEFAULT, SORT_STRINGSORT, A, Both));
      // Split records where the first key ended. The second key must be appended after it and not
      // written over it, or KA would no longer hold A's key.
      const std::size_t Split = Both.size();
      ASSERT_TRUE(AppendSortKeyA(LOCALE_USER_DEFAULT, SORT_STRINGSORT, B, Both));
      const std::vector<std::uint8_t> KA(Both.begin(), Both.begin() + static_cast<std::ptrdiff_t>(Split));
      const std::vector<std::uint8_t> KB(Both.begin() + static_cast<std::ptrdiff_t>(Split), Both.end());
      EXPECT_EQ(KeyOrder(KA, KB), CompareStringA(LOCALE_USER_DEFAULT, SORT_STRINGSORT, A, B)) << A << " / " << B;
    }
  }
  std::vector<std::uint8_t> None;
  // A call that fails must leave the output vector untouched, so it stays empty.
  EXPECT_FALSE(AppendSortKeyW(0x7777, 0, u"a", None));
  EXPECT_TRUE(None.empty());
}

TEST(Collation, PointerAndLengthForms) {
  // With -1, the first text is all of "abc". With a length of 2, the second text is only "ab".
  // Since "abc" extends "ab", the result is CSTR_GREATER_THAN.
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"abc", -1, u"abd", 2), CSTR_GREATER_THAN);
  // Both lengths stop before the differing third unit, so "ab" is compared with "ab".
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"abc", 2, u"abd", 2), CSTR_EQUAL);
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, "ABC", -1, "abc", 3), CSTR_EQUAL);
}

TEST(Collation, AnsiFormDecodesTheSystemCodePage) {
  // 阿 and 爸 in GBK.
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, 0, "\xB0\xA2", "\xB0\xD6"), CSTR_LESS_THAN);
  // The system default locale and the combined flags fold "Zhang" and "zhang" together in the
  // 8-bit form.
  EXPECT_EQ(CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, "Zhang", "zhang"), CSTR_EQUAL);
}

// ASCII texts take a shorter road in the 8-bit form than other texts; each pair must still order as
// its decoded wide form does, whatever the flags, and beside a text that is not ASCII.
TEST(Collation, AnsiAsciiOrdersAsItsWideForm) {
  const std::vector<std::string> Texts = {"",       "a",        "A",      "ab",        "Aa",     "aB",  "a b",
                                          "a-b",    "a'b",      "ab ",    "n10",       "n9",     "N9",  "n09",
                                          "\x01" "a", "a\x01",  std::string("a\0b", 3), "~!",     "Zz",  "zZ",
                                          "co-op",  "coop",     "12345678abcdefgh", "12345678abcdefgH", "\xB0\xA2",
                                          "a\xB0\xA2"};
  const std::uint32_t Flags[] = {0, NORM_IGNORECASE, NORM_IGNORENONSPACE, NORM_IGNORESYMBOLS, SORT_STRINGSORT,
                                 SORT_DIGITSASNUMBERS, NORM_IGNORECASE | NORM_IGNORESYMBOLS | SORT_STRINGSORT};
  for (std::uint32_t F : Flags) {
    for (const std::string& A : Texts) {
      for (const std::string& B : Texts) {
        // Each pair is decoded by AnsiToUtf16 and compared in wide form. The 8-bit result must be
        // identical under every flag set, including the two texts that are not ASCII.
        EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, F, A, B),
                  CompareStringW(LOCALE_USER_DEFAULT, F, AnsiToUtf16(A), AnsiToUtf16(B)))
            << "'" << A << "' / '" << B << "' flags " << F;
      }
    }
  }
}

// Texts that differ only in case, accents, punctuation, digits, blanks, control units or length order
// as the collator's own sort keys order them, in every locale and flag set below: among them locales
// whose contractions begin with ASCII letters ("ch", "ll", "aa"), where a letter's weight depends on
// the next one, and numeric collation, where digits weigh as numbers. Wide and 8-bit forms alike.
TEST(Collation, ComparisonsAgreeWithSortKeysAcrossLocales) {
  // The order of this list matters. Wide starts with the decoded copies in the same order, so
  // index i names the same text in both lists.
  const std::vector<std::string> Ascii = {
      "",     "a",     "A",      "b",     "B",     "ab",     "aB",     "Ab",    "abc",    "abd",   "ab ",   "a b",
      "a-b",  "a'b",   "-ab",    "ab-",   "a.b",   "a_b",    "a~",     "a!",    "a0",     "a1",    "a9",    "a10",
      "a09",  "n2",    "n10",    "n100",  "n1000", "N1000",  "n1000 ", "n999",  "c",      "ca",    "ch",    "cha",
      "Ch",   "CH",    "chz",    "ci",    "cz",    "h",      "hz",     "l",     "ll",     "lla",   "Ll",    "lz",
      "aa",   "aA",    "Aa",     "aaa",   "az",    "z",      "Z",      "zz",    "zA",     "\x01",  "a\x01", "\x01" "a",
      "\t",   "a\tb",  " ",      "  ",    " a",    "co-op",  "coop",   "Co-op", "12",     "2",     "1 2",   "x9y",
      "x10y", "~",     "!",      "@a",    "[a]",   "{a}",    std::string("a\0b", 3)};
  std::vector<std::u16string> Wide;
  for (const std::string& T : Ascii) Wide.push_back(AnsiToUtf16(T));
  // These are accented letters in composed and decomposed forms, carons, tildes, a CJK character,
  // a full-width letter and a trailing zero unit. They exist only in wide form.
  for (const char16_t* T : {u"\u00e9", u"e\u0301", u"e", u"E", u"\u00c9", u"a\u0300", u"\u00e0", u"\u00e5", u"c\u030c",
                            u"\u010d", u"ch\u00e9", u"n\u00f1", u"\u00f1", u"\u963f", u"a\u963f", u"\uff21", u"A\u0000"})
    Wide.emplace_back(T);
  const LCID Locales[] = {LOCALE_USER_DEFAULT, LOCALE_INVARIANT, 1033, 1029 /* Czech */, 1030 /* Danish */,
                          0x040A /* traditional Spanish */, 1051 /* Slovak */};
  const std::uint32_t Flags[] = {0,
                                 NORM_IGNORECASE,
                                 NORM_IGNORENONSPACE,
                                 NORM_IGNORENONSPACE | NORM_IGNORECASE,
                                 NORM_IGNORESYMBOLS,
                                 SORT_DIGITSASNUMBERS,
                                 SORT_STRINGSORT | NORM_IGNORECASE | NORM_IGNORESYMBOLS | SORT_DIGITSASNUMBERS};
  const auto KeyOrder = [](const std::vector<std::uint8_t>& A, const std::vector<std::uint8_t>& B) {
    const int c = std::memcmp(A.data(), B.data(), std::min(A.size(), B.size()));
    const int d = c != 0 ? c : static_cast<int>(A.size()) - static_cast<int>(B.size());
    return d < 0 ? CSTR_LESS_THAN : d > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL;
  };
  for (LCID L : Locales) {
    // ASSERT ends the whole test if a listed locale is not valid. Otherwise every comparison below
    // would just return zero.
    ASSERT_TRUE(IsValidLocale(L)) << L;
    for (std::uint32_t F : Flags) {
      // Each key is built once per locale and flag set, then reused for all n×n pairs. The
      // expected order comes from the collator's keys, not from a table.
      std::vector<std::vector<std::uint8_t>> Keys(Wide.size());
      for (std::size_t i = 0; i < Wide.size(); ++i) ASSERT_TRUE(AppendSortKeyW(L, F, Wide[i], Keys[i]));
      for (std::size_t i = 0; i < Wide.size(); ++i) {
        for (std::size_t j = 0; j < Wide.size(); ++j) {
          const int Expected = KeyOrder(Keys[i], Keys[j]);
          EXPECT_EQ(CompareStringW(L, F, Wide[i], Wide[j]), Expected)
              << "locale " << L << " flags " << F << ": " << i << " / " << j;
          // Only indices within Ascii have an 8-bit twin. The wide-only entries after them are
          // checked only in wide form.
          if (i < Ascii.size() && j < Ascii.size()) {
            EXPECT_EQ(CompareStringA(L, F, Ascii[i], Ascii[j]), Expected)
                << "locale " << L << " flags " << F << ": '" << Ascii[i] << "' / '" << Ascii[j] << "'";
          }
        }
      }
    }
  }
}

TEST(Casing, WideCharacterByCharacter) {
  struct Case {
    std::u16string in;
    std::u16string upper;
    std::u16string lower;
  };
  const Case cases[] = {
      {u"abc XYZ 1", u"ABC XYZ 1", u"abc xyz 1"},
      {u"éàü", u"ÉÀÜ", u"éàü"},
      {u"ß", u"ß", u"ß"},  // no length change
      {u"ａｂ", u"ＡＢ", u"ａｂ"},
      {u"中文", u"中文", u"中文"},
      {u"\U00010428", u"\U00010400", u"\U00010428"},  // Deseret, a surrogate pair
  };
  // The lower case is taken from the upper result, not from the input. For "éàü", this checks that
  // a round trip returns the original text.
  for (const auto& c : cases) {
    EXPECT_EQ(UpperCaseW(c.in), c.upper);
    EXPECT_EQ(LowerCaseW(c.upper), c.lower);
  }
  EXPECT_EQ(UpperCaseW(u"i", 0x041F), u"İ");  // Turkish
  // Without a locale argument, i maps to the plain capital I.
  EXPECT_EQ(UpperCaseW(u"i"), u"I");
}

TEST(Casing, AnsiInTheSystemCodePage) {
  EXPECT_EQ(UpperCaseA("deflate"), "DEFLATE");
  EXPECT_EQ(UpperCaseA("a\xA3\xE1"), "A\xA3\xC1");  // ａ → Ａ in GBK
  EXPECT_EQ(LowerCaseA("\xD6\xD0X"), "\xD6\xD0x");   // 中 unchanged, its trail byte untouched
  // The code page is process-wide state. EXPECT does not leave the test on failure, so the restore
  // on the last line always runs.
  SetSystemCodePage(1252);
  EXPECT_EQ(UpperCaseA("caf\xE9"), "CAF\xC9");
  SetSystemCodePage(kDefaultSystemCodePage);
}

}  // namespace
