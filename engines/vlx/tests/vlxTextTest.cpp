/*
 * Checks the vlxtext conversions between UTF-16, UTF-8 and the system code page against the
 * platform's reference conversions, using random text and random bytes. It covers four code pages.
 * The quick forms may decline by returning kNotQuick; when they answer, they must agree with the
 * general forms. The Into forms write to an odd address inside a room filled with 0xEE, and the
 * byte just past their capacity must stay 0xEE. The system code page is set back at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engines/vlx/vlxText.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/Utf.h"

namespace {

// Random text that reaches every branch: ASCII runs, two- and three-byte characters, CJK, astral pairs,
// lone surrogates and, as bytes, invalid sequences.
std::u16string RandomText(std::mt19937& rng) {
  std::u16string s;
  // Length 0 to 39, so the empty string is covered as well.
  const int n = static_cast<int>(rng() % 40);
  for (int i = 0; i < n; ++i) {
    switch (rng() % 8) {
      // Cases 0 to 2 give printable ASCII, so about three in eight units are ASCII.
      case 0: case 1: case 2: s.push_back(static_cast<char16_t>(0x20 + rng() % 95)); break;
      // Range 0x80 to 0x7FF, the units that take two UTF-8 bytes.
      case 3: s.push_back(static_cast<char16_t>(0x80 + rng() % 0x780)); break;
      case 4: s.push_back(static_cast<char16_t>(0x4E00 + rng() % 20902)); break;
      // Range 0x800 to 0xD7FF, three-byte units that stop just below the surrogates.
      case 5: s.push_back(static_cast<char16_t>(0x800 + rng() % 0xD000)); break;
      case 6: s += u"\U0001F600"; break;
      // Range 0xD800 to 0xDFFF, a high or low surrogate with no partner.
      default: s.push_back(static_cast<char16_t>(0xD800 + rng() % 0x800)); break;
    }
  }
  return s;
}

std::string RandomBytes(std::mt19937& rng) {
  std::string s;
  const int n = static_cast<int>(rng() % 40);
  // About one byte in three is arbitrary, and the rest are printable ASCII.
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(rng() % 3 == 0 ? rng() % 256 : 0x20 + rng() % 95));
  return s;
}

// The quick conversions give exactly what the platform's give, in every code page the tests use.
TEST(VlxText, ConversionsMatchThePlatform) {
  std::mt19937 rng(7);
  for (unsigned cp : {936u, 1252u, 65001u, 932u}) {
    sys::SetSystemCodePage(cp);
    for (int round = 0; round < 3000; ++round) {
      const std::u16string text = RandomText(rng);
      bool nonAscii = false;
      const std::string utf8 = sys::Utf16ToUtf8(text);
      // Three bytes per UTF-16 unit is enough room, since a surrogate pair is two units and
      // encodes to four bytes.
      std::string mine(3 * text.size() + 1, '\0');
      ASSERT_EQ(vlxtext::EncodeUtf8Counted(text, mine.data(), nonAscii), utf8.size());
      mine.resize(utf8.size());
      ASSERT_EQ(mine, utf8);
      ASSERT_EQ(vlxtext::Utf8Length(text, nonAscii), utf8.size());
      std::string ansi;
      vlxtext::Utf16ToAnsi(text, ansi);
      ASSERT_EQ(ansi, sys::Utf16ToAnsi(text)) << cp;

      // Even rounds decode valid UTF-8, and odd rounds decode random bytes that may be invalid.
      const std::string bytes = round % 2 ? RandomBytes(rng) : utf8;
      std::u16string decoded;
      vlxtext::DecodeUtf8(bytes, decoded);
      ASSERT_EQ(decoded, sys::Utf8ToUtf16(bytes));
      std::u16string quick(bytes.size() + 16, u'\0');
      const std::size_t n = vlxtext::DecodeUtf8Quick(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                                     quick.data());
      // A quick decoder that declines is not compared. When it answers, it must match the general
      // decoder.
      if (n != vlxtext::kNotQuick) {
        ASSERT_EQ(quick.substr(0, n), decoded);
      }
      const std::string page = round % 2 ? RandomBytes(rng) : ansi;
      std::u16string wide;
      vlxtext::AnsiToUtf16(page, wide);
      ASSERT_EQ(wide, sys::AnsiToUtf16(page)) << cp;

      // The forms that write into a slot: at an odd address, never past their room, answering whenever
      // the quick forms do and the result fits.
      const vlxtext::TPageTables* tables = vlxtext::SystemPageTables();
      std::vector<unsigned char> room(2 * (bytes.size() + text.size() + page.size()) + 64, 0xEE);
      unsigned char* odd = room.data() + 1;
      // The capacity ranges from 0 to the byte count plus 2, so it is often too small and the
      // decoder must refuse without writing past it.
      const std::size_t cap = rng() % (bytes.size() + 3);
      const std::size_t into =
          vlxtext::DecodeUtf8Into(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), odd, cap);
      // When the quick form answered and the result fits, the Into form must answer with the same
      // count.
      if (n != vlxtext::kNotQuick && n <= cap) {
        ASSERT_EQ(into, n);
      }
      if (into != vlxtext::kNotQuick) {
        std::u16string got(into, u'\0');
        std::memcpy(got.data(), odd, 2 * into);
        ASSERT_EQ(got, decoded);
      }
      // Two bytes per unit: the first byte past the capacity must still be the 0xEE filler.
      ASSERT_EQ(odd[2 * cap], 0xEE);

      std::string quickAnsi;
      const bool quickAnswers = vlxtext::Utf16ToAnsiQuick(text, quickAnsi);
      std::fill(room.begin(), room.end(), 0xEE);
      // The UTF-16 source is copied to the odd address, so the encoder also reads misaligned
      // input.
      std::memcpy(odd, text.data(), 2 * text.size());
      std::vector<unsigned char> encoded(2 * text.size() + 8, 0xEE);
      // The capacity ranges from 0 to twice the unit count plus 2.
      const std::size_t ansiCap = rng() % (2 * text.size() + 3);
      const std::size_t ansiInto = vlxtext::Utf16ToAnsiInto(tables, odd, text.size(), encoded.data() + 1, ansiCap);
      // When the quick encoder answered and its bytes fit, the Into form must return the same
      // length.
      if (quickAnswers && quickAnsi.size() <= ansiCap) {
        ASSERT_EQ(ansiInto, quickAnsi.size());
      }
      if (ansiInto != vlxtext::kNotQuick) {
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(encoded.data() + 1), ansiInto), ansi);
      }
      // The output starts one byte in, so the byte at 1 plus ansiCap is the first one past the
      // capacity.
      ASSERT_EQ(encoded[1 + ansiCap], 0xEE);

      std::u16string quickWide(page.size() + 1, u'\0');
      const std::size_t quickUnits = vlxtext::AnsiToUtf16Quick(reinterpret_cast<const unsigned char*>(page.data()),
                                                               page.size(), quickWide.data());
      std::size_t utf8Length = 0;
      const std::size_t wideInto = vlxtext::AnsiToUtf16Into(
          tables, reinterpret_cast<const unsigned char*>(page.data()), page.size(), odd, utf8Length);
      if (wideInto != vlxtext::kNotQuick) {
        std::u16string got(wideInto, u'\0');
        std::memcpy(got.data(), odd, 2 * wideInto);
        ASSERT_EQ(got, wide);
        // Besides the text, the Into form reports the UTF-8 length of what it decoded, and that
        // length is checked too.
        ASSERT_EQ(utf8Length, sys::Utf16ToUtf8(wide).size());
      } else if (quickUnits != vlxtext::kNotQuick) {
        // Only a surrogate unit is left to the general form.
        quickWide.resize(quickUnits);
        ASSERT_TRUE(std::any_of(quickWide.begin(), quickWide.end(), [](char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }));
      }
    }
  }
  // Sets back the code page that VlxTest's SetUp uses.
  sys::SetSystemCodePage(936);
}

}  // namespace
