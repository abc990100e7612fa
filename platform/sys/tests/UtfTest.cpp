#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/sys/Utf.h"

namespace {

// The quick decoder over Text followed by Slack more readable bytes of Chinese text (which it must
// not take for part of Text), into Out with room for Cap units.
std::size_t QuickWithSlack(const std::string& Text, std::size_t Slack, unsigned char* Out, std::size_t Cap) {
  std::string buffer = Text;
  while (buffer.size() < Text.size() + Slack) buffer += "\xE4\xB8\x80";
  return sys::Utf8ToUtf16Quick(reinterpret_cast<const unsigned char*>(buffer.data()), Text.size(), Text.size() + Slack,
                               Out, Cap);
}

// The quick decoder on Text (of Units characters, Quick when every one is of one to three well-formed
// bytes) with room for Cap units and Slack readable bytes past it: it answers exactly when Quick and the
// units fit, then as the full decoder does, and writes no unit past the room.
void CheckQuick(const std::string& Text, std::size_t Units, bool Quick, std::size_t Cap, std::size_t Slack) {
  std::vector<unsigned char> out(2 * Cap + 35, 0xAA);
  const std::size_t n = QuickWithSlack(Text, Slack, out.data() + 1, Cap);
  const bool fits = Quick && Units <= Cap;
  ASSERT_EQ(n != sys::kNotQuick, fits) << Text << " room " << Cap << " slack " << Slack;
  EXPECT_EQ(out[2 * Cap + 1], 0xAA) << Text << " room " << Cap << " slack " << Slack;
  if (!fits) return;
  std::u16string got(n, u'\0');
  std::memcpy(got.data(), out.data() + 1, 2 * n);
  EXPECT_EQ(got, sys::Utf8ToUtf16(Text)) << Text << " slack " << Slack;
}

// The quick decoder answers exactly as the full one wherever it answers, and declines the rest.
TEST(Utf, QuickDecodingAgreesWithTheFullDecodingOrDeclines) {
  struct TCase {
    std::string Bytes;
    bool Quick;
  };
  const std::vector<TCase> cases = {
      {"", true},
      {"plain ASCII text longer than sixteen bytes", true},
      {"\xC3\xA9t\xC3\xA9", true},                          // two-byte sequences
      {"Address for \xE8\xB5\xB5\xE4\xB8\x80", true},       // three-byte sequences after an ASCII run
      {"\xF0\x9F\x98\x80", false},                          // four bytes: a surrogate pair
      {"\xC0\xAF", false},                                  // overlong
      {"\xE0\x80\xAF", false},                              // overlong, three bytes
      {"\xED\xA0\x80", false},                              // a surrogate
      {"abc\xE4\xB8", false},                               // cut short
      {"\x80", false},                                      // a lone trail byte
  };
  for (const TCase& c : cases) {
    const auto* b = reinterpret_cast<const unsigned char*>(c.Bytes.data());
    // One byte off alignment: stored texts sit anywhere in a record.
    std::vector<unsigned char> out(2 * c.Bytes.size() + 1);
    const std::size_t n = sys::Utf8ToUtf16Quick(b, c.Bytes.size(), out.data() + 1, c.Bytes.size());
    EXPECT_EQ(n != sys::kNotQuick, c.Quick) << c.Bytes;
    if (n == sys::kNotQuick) continue;
    std::u16string quick(n, u'\0');
    std::memcpy(quick.data(), out.data() + 1, 2 * n);
    EXPECT_EQ(quick, sys::Utf8ToUtf16(c.Bytes)) << c.Bytes;
  }
  // No room for every unit: declined, nothing written past the room.
  unsigned char small[8] = {};
  EXPECT_EQ(sys::Utf8ToUtf16Quick(reinterpret_cast<const unsigned char*>("abcde"), 5, small, 3), sys::kNotQuick);
  EXPECT_EQ(small[6], 0);
  EXPECT_EQ(small[7], 0);
}

// Random texts of ASCII runs, Chinese, two-byte, astral and broken sequences, at every room: the
// quick decoder answers exactly when every sequence is of one to three well-formed bytes and the
// units fit, and then as the full decoder does.
TEST(Utf, QuickDecodingAgreesOnRandomTexts) {
  std::mt19937 random(20261212);
  const std::vector<std::string> pieces = {"a",        "Address for ", "0123456789abcdef0123", "\xC3\xA9",
                                           "\xE8\xB5\xB5", "\xE4\xB8\x80", "\xEF\xBF\xBF", "\xF0\x9F\x98\x80",
                                           "\xC0\xAF",  "\xE0\x80\xAF", "\xED\xA0\x80", "\x80", "\xE4\xB8", "\xC2"};
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (int k = static_cast<int>(random() % 8); k > 0; --k) text += pieces[random() % pieces.size()];
    // The oracle: the sequences one by one.
    std::size_t units = 0;
    bool quick = true;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t len = sys::Utf8SequenceLength(text, i);
      if ((len == 1 && static_cast<unsigned char>(text[i]) >= 0x80) || len == 4) quick = false;
      i += len;
      ++units;
    }
    for (std::size_t cap : {units, units + 1, units + 17, units > 0 ? units - 1 : 0}) {
      // The text alone, and inside a buffer that can be read sixteen bytes at a time past it.
      for (std::size_t slack : {0, 5, 16, 40}) ASSERT_NO_FATAL_FAILURE(CheckQuick(text, units, quick, cap, slack));
    }
  }
}

// Each kind of sequence at the start, in the middle and at the end of ASCII and Chinese runs of every
// length around the decoder's sixteen-, eight- and four-byte steps and its four-character step: the
// quick decoder declines exactly what is not one to three well-formed bytes, and otherwise answers as
// the full decoder does.
TEST(Utf, QuickDecodingAgreesAroundEveryStep) {
  struct TCase {
    std::string Bytes;
    bool Quick;
  };
  const std::vector<TCase> sequences = {
      {"a", true},           {"\xC3\xA9", true},       {"\xE8\xB5\xB5", true},     {"\xEF\xBF\xBF", true},
      {"\xE0\xA0\x80", true}, {"\xED\x9F\xBF", true},   {"\xEE\x80\x80", true},     {"\xF0\x9F\x98\x80", false},
      {"\xC0\xAF", false},   {"\xC1\xBF", false},     {"\xE0\x9F\xBF", false},    {"\xED\xA0\x80", false},
      {"\xED\xBF\xBF", false}, {"\xE4\xB8", false},     {"\xE4\x38\x80", false},    {"\xE4\xB8\xC0", false},
      {"\xC2", false},        {"\x80", false},          {"\xFF", false}};
  const std::vector<std::string> fillers = {"x", "\xE4\xB8\x80"};
  for (const TCase& c : sequences) {
    for (const std::string& before : fillers) {
      for (const std::string& after : fillers) {
        for (int p = 0; p <= 18; ++p) {
          for (int q = 0; q <= 6; ++q) {
            std::string text;
            for (int j = 0; j < p; ++j) text += before;
            text += c.Bytes;
            for (int j = 0; j < q; ++j) text += after;
            const std::size_t units = static_cast<std::size_t>(p + q) + (c.Quick ? 1 : 0);
            for (std::size_t cap : {units, units + 16, units > 0 ? units - 1 : 0}) {
              for (std::size_t slack : {0, 16}) ASSERT_NO_FATAL_FAILURE(CheckQuick(text, units, c.Quick, cap, slack));
            }
          }
        }
      }
    }
  }
}

// The reference: one unit at a time, as plainly as it can be written.
std::string PlainUtf8(std::u16string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Runs of each kind of unit at every length up to 20 and after every ASCII head up to 20, so that
// each block size the encoder takes (eight and four units, a head ending in an overlapped block, a last
// unit) starts, ends and is cut everywhere. The output buffer is sized exactly, as Utf16ToUtf8 sizes
// it, so a store past the result's end shows as an overflow.
TEST(Utf, EncodingMatchesThePlainEncoderAcrossBlockEdges) {
  const std::vector<std::u16string> runs = {
      u"a",                // ASCII
      u"\u00E9\u07FF\u0080",  // two bytes, both ends of the range
      u"\u8D75\u0800\uFFFF\uD7FF\uE000",  // three bytes, both ends and both sides of the surrogates
      u"\U0001F600",       // a surrogate pair
      u"\xD800",           // a lone high surrogate
      u"\xDC00",           // a lone low surrogate
      u"\xDBFF\xDBFF",     // two high surrogates: neither is paired
      u"\x7F\u0100",       // ASCII and two bytes alternating
      u"\u4E00a",          // Chinese and ASCII alternating
  };
  for (const std::u16string& run : runs) {
    for (std::size_t head = 0; head <= 20; ++head) {
      for (std::size_t length = 1; length <= 20; ++length) {
        for (const std::u16string_view tail : {u"", u"x", u"\u4E2D", u"\xD801", u"0123456789"}) {
          std::u16string text(head, u'h');
          for (std::size_t k = 0; k < length; ++k) text += run[k % run.size()];
          text += tail;
          const std::string expected = PlainUtf8(text);
          bool nonAscii = false;
          for (char16_t c : text) nonAscii = nonAscii || c >= 0x80;
          bool seen = !nonAscii;
          std::vector<char> out(expected.size());
          ASSERT_EQ(sys::Utf16ToUtf8Into(text, out.data(), seen), expected.size());
          ASSERT_EQ(std::string(out.begin(), out.end()), expected);
          ASSERT_EQ(seen, nonAscii);
          ASSERT_EQ(sys::Utf16ToUtf8(text), expected);
          // With a limit, as the savers that fall back to UTF-16 past twice the units ask: the whole
          // result when it stays under the limit, else a count at or past it.
          for (const std::size_t limit : {2 * text.size(), expected.size(), expected.size() + 1}) {
            std::vector<char> room(3 * text.size());
            const std::size_t n = sys::Utf16ToUtf8Into(text, room.data(), seen, limit);
            if (expected.size() < limit) {
              ASSERT_EQ(n, expected.size());
              ASSERT_EQ(std::string(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(n)), expected);
            } else {
              ASSERT_GE(n, limit);
            }
          }
        }
      }
    }
  }
}

// The encoder against a plain one, unit by unit: the same bytes, and with a limit either the whole
// result or a count at the limit, never less than a result that reaches it.
TEST(Utf, EncodingAgreesOnRandomTexts) {
  std::mt19937 random(20261213);
  const std::vector<std::u16string> pieces = {u"a", u"Comment for ", u"0123456789", u"\u00E9", u"\u8D75", u"\u07FF",
                                              u"\u0800", u"\uFFFF", u"\U0001F600", u"\xD800", u"\xDC00", u"\x7F"};
  for (int round = 0; round < 4000; ++round) {
    std::u16string text;
    for (int k = static_cast<int>(random() % 8); k > 0; --k) text += pieces[random() % pieces.size()];
    const std::string expected = PlainUtf8(text);
    bool nonAscii = false;
    for (char16_t c : text) nonAscii = nonAscii || c >= 0x80;
    for (std::size_t limit : {~std::size_t{0}, 2 * text.size(), expected.size(), expected.size() + 1, std::size_t{3}}) {
      std::string out(3 * text.size() + 1, '\0');
      bool seen = false;
      const std::size_t n = sys::Utf16ToUtf8Into(text, out.data(), seen, limit);
      if (n < limit || limit > expected.size()) {
        ASSERT_EQ(n, expected.size()) << round;
        EXPECT_EQ(out.substr(0, n), expected) << round;
        EXPECT_EQ(seen, nonAscii) << round;
      } else {
        EXPECT_TRUE(n == limit || (n == expected.size() && out.substr(0, n) == expected)) << round;
      }
    }
  }
}

}  // namespace

namespace {

// Malformed UTF-8 under both replacement rules: one U+FFFD per byte that starts no well-formed
// sequence, or one per lead byte with the trail bytes that follow it.
TEST(Utf, MalformedSequencesAreReplacedPerByteOrPerSequence) {
  struct Case {
    const char* What;
    std::string Bytes;
    std::u16string PerByte;
    std::u16string PerSequence;
  };
  const Case cases[] = {
      {"well formed, four bytes", "a\xF0\x9F\x98\x80", u"a\U0001F600", u"a\U0001F600"},
      {"a byte that never leads", "a\xFF" "b", u"a\uFFFDb", u"a\uFFFDb"},
      {"lone trail bytes", "\x80\xBF", u"\uFFFD\uFFFD", u"\uFFFD\uFFFD"},
      {"cut three-byte sequence", "\xE4\xB8" "A", u"\uFFFD\uFFFDA", u"\uFFFDA"},
      {"cut four-byte sequence at the end", "\xF0\x9F\x98", u"\uFFFD\uFFFD\uFFFD", u"\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF" "z", u"\uFFFD\uFFFD\uFFFDz", u"\uFFFDz"},
      {"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", u"\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", u"\uFFFD"},
      {"C0 and C1 lead nothing", "\xC0\x80\xC1\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"F5 leads nothing", "\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"a lead byte cut by the next lead", "\xE4\xE4\xB8\xAD", u"\uFFFD\u4E2D", u"\uFFFD\u4E2D"},
  };
  for (const Case& c : cases) {
    std::u16string out = u"old";
    sys::Utf8ToUtf16(c.Bytes, out);
    EXPECT_EQ(out, c.PerByte) << c.What;
    sys::Utf8ToUtf16(c.Bytes, out, sys::TUtf8Malformed::PerByte);
    EXPECT_EQ(out, c.PerByte) << c.What;
    sys::Utf8ToUtf16(c.Bytes, out, sys::TUtf8Malformed::PerSequence);
    EXPECT_EQ(out, c.PerSequence) << c.What;
  }
}

}  // namespace
