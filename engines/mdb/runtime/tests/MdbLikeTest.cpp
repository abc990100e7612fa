/*
 * Tests the LIKE matchers in their 8-bit and wide forms, along with the hex and Base64 codecs.
 * Match results are checked against fixed tables and against Reference, a direct recursive reading
 * of LIKE in which '%' matches a run and '_' matches one character. That comparison covers every
 * pattern of up to four characters over a small alphabet. The 8-bit matcher is also checked on
 * double-byte characters and on patterns with many '%' that the recursive form could not finish.
 * The codec tests cover encoding, decoding of loose input, rejection of bad input and buffers
 * allocated through the memory manager. They also cover the Base64 well-formedness and no-data
 * checks.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engines/mdb/runtime/MdbCodecs.h"
#include "engines/mdb/runtime/MdbLike.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/tests/MdbTestSupport.h"

namespace {

using MdbLikeTest = MdbRuntimeTest;

// The answers of the plain recursive definition, to check the table-driven matcher against.
std::string HexOf(const char* S) {
  // Writes each byte as two upper-case hex digits and a blank, so failures on double-byte texts
  // print readable bytes; the 4-byte buffer holds three characters plus the terminator.
  std::string Out;
  for (; *S; ++S) {
    char B[4];
    std::snprintf(B, sizeof B, "%02X ", static_cast<unsigned char>(*S));
    Out += B;
  }
  return Out;
}

// A '%' that is the whole remaining pattern matches anything, even nothing. Once the value is used
// up, only an empty pattern matches, so '' LIKE '%%' and 'abc' LIKE 'abc%%' are both false.
bool Reference(const char* V, const char* P) {
  if (P[0] == '%' && P[1] == 0) return true;
  if (*V == 0) return *P == 0;
  if (*P == '%') {
    // K stops before the terminator, so a '%' that is not last is never tried against the empty
    // rest of the value.
    for (const char* K = V; *K; ++K)
      if (Reference(K, P + 1)) return true;
    return false;
  }
  // '_' takes any single character; every other pattern character must equal the value's
  // character.
  if (*P != '_' && *P != *V) return false;
  return Reference(V + 1, P + 1);
}

TEST_F(MdbLikeTest, PatternTable) {
  struct Case {
    const char* Value;
    const char* Pattern;
    bool Expected;
  };
  // Each case is checked three ways: by the 8-bit matcher, by Reference, and by the wide matcher
  // on the same text widened unit by unit.
  const Case Cases[] = {
      {"", "%", true},      {"abc", "%", true},     {"", "", true},        {"a", "", false},
      {"", "_", false},     {"a", "_", true},       {"ab", "_", false},    {"abc", "a%", true},
      {"abc", "%c", true},  {"abc", "a_c", true},   {"abc", "abc%%", false}, {"abc", "ab", false},
      {"abc", "%%", true},  {"", "%%", false},      {"abc", "%b%", true},  {"abc", "%%c", true},
      {"a%c", "a%c", true}, {"abc", "a__", true},   {"abc", "a___", false}, {"abcabc", "%bc%bc", true},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(MatchLikePatternAnsi(C.Value, C.Pattern, false), C.Expected) << C.Value << " LIKE " << C.Pattern;
    EXPECT_EQ(Reference(C.Value, C.Pattern), C.Expected) << C.Value << " LIKE " << C.Pattern;
    // Widening byte by byte is exact because all the texts in the table are ASCII.
    const std::u16string V(C.Value, C.Value + std::strlen(C.Value)), P(C.Pattern, C.Pattern + std::strlen(C.Pattern));
    EXPECT_EQ(MatchLikePatternWide(V.c_str(), P.c_str(), false), C.Expected) << C.Value << " LIKE " << C.Pattern;
  }
}

TEST_F(MdbLikeTest, EscapeCharacter) {
  struct Case {
    const char* Value;
    const char* Pattern;
    bool Expected;
  };
  // '!' makes the next character literal: '100!%' needs a real '%' and '!!' matches a single '!'.
  // A trailing '!' with nothing after it matches itself, so 'a!' LIKE 'a!' holds.
  const Case Cases[] = {
      {"100%", "100!%", true}, {"1000", "100!%", false}, {"a_c", "a!_c", true}, {"abc", "a!_c", false},
      {"a!c", "a!!c", true},   {"50% off", "%!%%", true}, {"50 off", "%!%%", false}, {"a!", "a!", true},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(MatchLikeAnsi(C.Value, C.Pattern, false, '!'), C.Expected) << C.Value << " LIKE " << C.Pattern;
    const std::u16string V(C.Value, C.Value + std::strlen(C.Value)), P(C.Pattern, C.Pattern + std::strlen(C.Pattern));
    EXPECT_EQ(MatchLikeWide(V, P, false, u'!'), C.Expected) << C.Value << " LIKE " << C.Pattern;
  }
}

TEST_F(MdbLikeTest, AgreesWithTheRecursiveDefinition) {
  // Patterns of length 0 to 4 over a, b, % and _ make 1+4+16+64+256 = 341 patterns, and each is
  // tried against every value.
  const char* Values[] = {"", "a", "ab", "aab", "abab", "bba", "abcab"};
  const char Alphabet[] = {'a', 'b', '%', '_'};
  for (int Len = 0; Len <= 4; ++Len) {
    int Total = 1;
    for (int i = 0; i < Len; ++i) Total *= 4;
    for (int Code = 0; Code < Total; ++Code) {
      std::string P;
      // The base-4 digits of Code, lowest first, pick the characters: Code 6 at length 2 has
      // digits 2 and 1, giving '%b'.
      for (int i = 0, c = Code; i < Len; ++i, c /= 4) P.push_back(Alphabet[c % 4]);
      for (const char* V : Values) ASSERT_EQ(MatchLikePatternAnsi(V, P.c_str(), false), Reference(V, P.c_str())) << V << " " << P;
    }
  }
}

TEST_F(MdbLikeTest, CaseInsensitive) {
  // The third argument turns on case-insensitive matching.
  EXPECT_TRUE(MatchLikePatternAnsi("ABC", "a%", true));
  EXPECT_FALSE(MatchLikePatternAnsi("ABC", "a%", false));
  EXPECT_TRUE(MatchLikePatternWide(u"ÄBC", u"ä_c", true));
  // Bytes of different double-byte characters never compare equal.
  EXPECT_FALSE(MatchLikePatternAnsi("\xD6\xD0", "\xCE\xC4", true));
  EXPECT_TRUE(MatchLikePatternAnsi("\xD6\xD0", "\xD6\xD0", true));
}

// The 8-bit form matches characters of the code page (936 here), as equality compares them: a trail
// byte is never folded or matched on its own, and "_" takes a double-byte character whole. 81 61 and
// 81 41 are two different characters whose trail bytes read as "a" and "A".
TEST_F(MdbLikeTest, DoubleByteCharactersAreWhole) {
  struct Case {
    const char* Value;
    const char* Pattern;
    bool CaseInsensitive;
    bool Expected;
  };
  // Each case gives the value, the pattern, whether case is ignored and the expected result; a
  // failure prints both texts as hex.
  const Case Cases[] = {
      {"\x81\x61", "\x81\x41", true, false},    {"\x81\x61", "\x81\x61", true, true},
      {"\x81\x61", "%\x81\x41", true, false},   {"\x81\x61", "%A", true, false},
      {"\x81\x61", "%a", false, false},         {"\x81\x61", "_a", false, false},
      {"\x81\x61", "_", false, true},           {"x\x81\x61y", "X_Y", true, true},
      {"x\x81\x61y", "x__y", false, false},     {"\x81\x61\x81\x41", "%\x81\x41", false, true},
      {"\x81\x61\x81\x41", "%\x81\x61%", true, true}, {"\xA3\xC1", "\xA3\xE1", true, true},
      {"\xA3\xC1", "\xA3\xE1", false, false},   {"\xD6\xD0", "\xCE\xC4", true, false},
      {"ab\x81", "AB\x82", true, false},         {"ab\x81", "AB\x81", true, true},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(MatchLikePatternAnsi(C.Value, C.Pattern, C.CaseInsensitive), C.Expected)
        << HexOf(C.Value) << " LIKE " << HexOf(C.Pattern) << (C.CaseInsensitive ? " (any case)" : "");
}

// Many "%" over a long value: the matcher does at most pattern x value steps (this would not finish
// with the plain recursive definition).
TEST_F(MdbLikeTest, ManyPercentSignsStayPolynomial) {
  // There is no 'b' in the value, so the first match is false. The second is true because each of
  // the 40 '%a' pairs can take one of the 10000 'a's.
  const std::string Value(10000, 'a');
  const std::string Pattern = std::string(40, '%') + "b";
  EXPECT_FALSE(MatchLikePatternAnsi(Value.c_str(), Pattern.c_str(), false));
  std::string P2;
  for (int i = 0; i < 40; ++i) P2 += "%a";
  EXPECT_TRUE(MatchLikePatternAnsi(Value.c_str(), P2.c_str(), false));
}

TEST_F(MdbLikeTest, Hex) {
  const Byte AB[2] = {0x41, 0x42};
  EXPECT_EQ(TFormat_HEX::Encode(AB, 2), "4142");
  EXPECT_EQ(TFormat_HEX::Encode(AB, 0), "");
  struct Case {
    const char* Text;
    const char* Bytes;
  };
  // Decoding accepts a leading '$' or '0X' and digits of either case, as '4a4B' shows; '414' gives
  // only 'A' because the odd final digit is dropped.
  for (const Case& C : {Case{"4142", "AB"}, Case{"$4142", "AB"}, Case{"0X4142", "AB"}, Case{"414", "A"},
                        Case{"ab$41$42", "AB"}, Case{"4a4B", "JK"}})
    EXPECT_EQ(TFormat_HEX::Decode(C.Text), C.Bytes) << C.Text;
  for (const char* Bad : {"4G", "0x41", "41 42"}) {
    try {
      TFormat_HEX::Decode(Bad);
      FAIL() << Bad;
    } catch (const ECodecException& E) {
      EXPECT_EQ(E.Message(), u"Input is not an valid HEX format.");
    }
  }
  // An empty text raises a range error rather than the codec's own exception.
  EXPECT_THROW(TFormat_HEX::Decode(""), ERangeError);
  // The buffer comes from MdbMemoryManager, whose recorded size is the decoded byte count, and the
  // caller frees it with FreeAndNilMem. A text that decodes to no bytes gives null.
  void* P = HexToBuffer(u"414243");
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(MdbMemoryManager->GetMemoryBufferSize(P), 3);
  EXPECT_EQ(std::memcmp(P, "ABC", 3), 0);
  MdbMemoryManager->FreeAndNilMem(P);
  EXPECT_EQ(HexToBuffer(u"$"), nullptr);
}

TEST_F(MdbLikeTest, Base64) {
  // Output is padded with '=' to a multiple of four characters: one byte gives 'AA==', and two
  // give 'YWI='.
  EXPECT_EQ(TFormat_MIME64::Encode("abc", 3), "YWJj");
  const Byte Zero = 0;
  EXPECT_EQ(TFormat_MIME64::Encode(&Zero, 1), "AA==");
  EXPECT_EQ(TFormat_MIME64::Encode("ab", 2), "YWI=");
  EXPECT_EQ(TFormat_MIME64::Decode("YWJj"), "abc");
  // Decoding skips line breaks and blanks and stops at padding, so 'YWI=YWJj' gives only 'ab'. A
  // lone 'Y', too short for a byte, gives nothing.
  EXPECT_EQ(TFormat_MIME64::Decode("YW\r\nJ j"), "abc");
  EXPECT_EQ(TFormat_MIME64::Decode("YWI=YWJj"), "ab");
  EXPECT_EQ(TFormat_MIME64::Decode("Y"), "");
  EXPECT_EQ(BufferToMIME64("abc", 3), u"YWJj");
  // As with hex, the buffer holds the decoded bytes and is null when nothing decodes.
  void* P = MIME64ToBuffer(u"YWJj");
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(MdbMemoryManager->GetMemoryBufferSize(P), 3);
  MdbMemoryManager->FreeAndNilMem(P);
  EXPECT_EQ(MIME64ToBuffer(u"!!"), nullptr);
  // Every byte value survives a round trip.
  std::string All;
  // All 256 byte values, zero included, survive a round trip through both codecs.
  for (int i = 0; i < 256; ++i) All.push_back(static_cast<char>(i));
  EXPECT_EQ(TFormat_MIME64::Decode(TFormat_MIME64::Encode(All.data(), 256)), All);
  EXPECT_EQ(TFormat_HEX::Decode(TFormat_HEX::Encode(All.data(), 256)), All);
}

// Whether a text is Base64 at all: what the decoder reads whole, and nothing it would pass over.
TEST_F(MdbLikeTest, Base64WellFormed) {
  struct TCase {
    const char* Text;
    bool WellFormed;
  };
  // Whole groups may end in at most two '=', and a final group of two or three characters needs no
  // padding. Blanks and line breaks may appear anywhere. An empty or blank text, a lone extra
  // character, data after padding, and '-', '_' or any other character outside the standard
  // alphabet are not well formed.
  const TCase Cases[] = {
      {"YWJj", true},      {"YWI=", true},      {"AA==", true},       {"YWI", true},       {"YQ", true},
      {"YW\r\nJ j", true}, {" YWJj\t", true},   {"YWI= ", true},      {"", false},         {"  ", false},
      {"Y", false},        {"YWJjY", false},    {"Y===", false},      {"YW=", false},      {"YWJj=", false},
      {"YWJj====", false}, {"YWI=YWJj", false}, {"YWI=x", false},     {"=YWJ", false},     {"!!!!", false},
      {"YWJj!", false},    {"YQ-_", false},     {"\xC4" "bc", false},
  };
  for (const TCase& C : Cases) EXPECT_EQ(TFormat_MIME64::IsWellFormed(C.Text), C.WellFormed) << C.Text;
  // Whatever the encoder writes is well formed.
  std::string All;
  // Prefixes of every length from 1 to 256 cover each padding remainder.
  for (int i = 0; i < 256; ++i) {
    All.push_back(static_cast<char>(i));
    EXPECT_TRUE(TFormat_MIME64::IsWellFormed(TFormat_MIME64::Encode(All.data(), i + 1))) << i;
  }
}

// Blanks and padding alone are the Base64 of no bytes; one data character makes it a text to decode.
TEST_F(MdbLikeTest, Base64OfNoBytes) {
  struct TCase {
    const char* Text;
    bool NoData;
  };
  // Any character other than blanks and '=' counts as data, even one such as '!' or '-' that is
  // not Base64.
  const TCase Cases[] = {
      {"", true},       {"  ", true},     {"\r\n\t", true}, {"==", true},    {" = = ", true}, {"====", true},
      {"A", false},     {"=A", false},    {"AA==", false},   {"!", false},    {" - ", false},
  };
  for (const TCase& C : Cases) EXPECT_EQ(TFormat_MIME64::HoldsNoData(C.Text), C.NoData) << C.Text;
}

}  // namespace
