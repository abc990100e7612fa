#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "platform/sys/CodePage.h"
#include "platform/sys/CodePageTables.h"
#include "platform/sys/Utf.h"

namespace {

// Random text that reaches every branch: ASCII runs, two- and three-byte characters, CJK, astral pairs,
// lone surrogates and, as bytes, invalid sequences.
std::u16string RandomText(std::mt19937& rng) {
  std::u16string s;
  const int n = static_cast<int>(rng() % 40);
  for (int i = 0; i < n; ++i) {
    switch (rng() % 8) {
      case 0: case 1: case 2: s.push_back(static_cast<char16_t>(0x20 + rng() % 95)); break;
      case 3: s.push_back(static_cast<char16_t>(0x80 + rng() % 0x780)); break;
      case 4: s.push_back(static_cast<char16_t>(0x4E00 + rng() % 20902)); break;
      case 5: s.push_back(static_cast<char16_t>(0x800 + rng() % 0xD000)); break;
      case 6: s += u"\U0001F600"; break;
      default: s.push_back(static_cast<char16_t>(0xD800 + rng() % 0x800)); break;
    }
  }
  return s;
}

std::string RandomBytes(std::mt19937& rng) {
  std::string s;
  const int n = static_cast<int>(rng() % 40);
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(rng() % 3 == 0 ? rng() % 256 : 0x20 + rng() % 95));
  return s;
}

// The table forms give exactly what the converters give, in every code page the tests use.
TEST(CodePageTables, ConversionsMatchThePlatform) {
  std::mt19937 rng(7);
  for (unsigned cp : {936u, 1252u, 65001u, 932u}) {
    sys::SetSystemCodePage(cp);
    for (int round = 0; round < 3000; ++round) {
      const std::u16string text = RandomText(rng);
      bool nonAscii = false;
      const std::string utf8 = sys::Utf16ToUtf8(text);
      std::string mine(3 * text.size() + 1, '\0');
      ASSERT_EQ(sys::Utf16ToUtf8Into(text, mine.data(), nonAscii), utf8.size());
      mine.resize(utf8.size());
      ASSERT_EQ(mine, utf8);
      ASSERT_EQ(sys::Utf8Length(text, nonAscii), utf8.size());
      std::string ansi;
      sys::Utf16ToAnsiByTables(text, ansi);
      ASSERT_EQ(ansi, sys::Utf16ToAnsi(text)) << cp;

      const std::string bytes = round % 2 ? RandomBytes(rng) : utf8;
      const std::u16string decoded = sys::Utf8ToUtf16(bytes);
      std::u16string quick(bytes.size() + 16, u'\0');
      const std::size_t n = sys::Utf8ToUtf16Quick(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                                  reinterpret_cast<unsigned char*>(quick.data()), bytes.size() + 16);
      if (n != sys::kNotQuick) {
        ASSERT_EQ(quick.substr(0, n), decoded);
      }
      const std::string page = round % 2 ? RandomBytes(rng) : ansi;
      std::u16string wide;
      sys::AnsiToUtf16ByTables(page, wide);
      ASSERT_EQ(wide, sys::AnsiToUtf16(page)) << cp;

      // The forms that write into a slot: at an odd address, never past their room, answering whenever
      // the quick forms do and the result fits.
      const sys::TCodePageTables* tables = sys::SystemCodePageTables();
      std::vector<unsigned char> room(2 * (bytes.size() + text.size() + page.size()) + 64, 0xEE);
      unsigned char* odd = room.data() + 1;
      const std::size_t cap = rng() % (bytes.size() + 3);
      const std::size_t into =
          sys::Utf8ToUtf16Quick(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), odd, cap);
      if (n != sys::kNotQuick && n <= cap) {
        ASSERT_EQ(into, n);
      }
      if (into != sys::kNotQuick) {
        std::u16string got(into, u'\0');
        std::memcpy(got.data(), odd, 2 * into);
        ASSERT_EQ(got, decoded);
      }
      ASSERT_EQ(odd[2 * cap], 0xEE);

      std::string quickAnsi;
      const bool quickAnswers = sys::Utf16ToAnsiQuick(text, quickAnsi);
      std::fill(room.begin(), room.end(), 0xEE);
      std::memcpy(odd, text.data(), 2 * text.size());
      std::vector<unsigned char> encoded(2 * text.size() + 8, 0xEE);
      const std::size_t ansiCap = rng() % (2 * text.size() + 3);
      const std::size_t ansiInto = sys::Utf16ToAnsiInto(tables, odd, text.size(), encoded.data() + 1, ansiCap);
      if (quickAnswers && quickAnsi.size() <= ansiCap) {
        ASSERT_EQ(ansiInto, quickAnsi.size());
      }
      if (ansiInto != sys::kNotQuick) {
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(encoded.data() + 1), ansiInto), ansi);
      }
      ASSERT_EQ(encoded[1 + ansiCap], 0xEE);

      std::u16string quickWide(page.size() + 1, u'\0');
      const std::size_t quickUnits = sys::AnsiToUtf16Quick(reinterpret_cast<const unsigned char*>(page.data()),
                                                               page.size(), quickWide.data());
      std::size_t utf8Length = 0;
      const std::size_t wideInto = sys::AnsiToUtf16Into(
          tables, reinterpret_cast<const unsigned char*>(page.data()), page.size(), odd, utf8Length);
      if (wideInto != sys::kNotQuick) {
        std::u16string got(wideInto, u'\0');
        std::memcpy(got.data(), odd, 2 * wideInto);
        ASSERT_EQ(got, wide);
        ASSERT_EQ(utf8Length, sys::Utf16ToUtf8(wide).size());
      } else if (quickUnits != sys::kNotQuick) {
        // Only a surrogate unit is left to the general form.
        quickWide.resize(quickUnits);
        ASSERT_TRUE(std::any_of(quickWide.begin(), quickWide.end(), [](char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }));
      }
    }
  }
  sys::SetSystemCodePage(936);
}

// The slot form, which finds the text's end while it converts, answers exactly as a scan for the end
// followed by AnsiToUtf16Into: units, length, UTF-8 length and ASCII-ness, or no answer where that gives
// none. Slots at an odd address and of exactly their size (so a read past them shows under the address
// sanitizer), around the eight-byte steps, with a zero inside or none, a lead byte at the end of the
// text or of the slot, single-byte characters above ASCII and bytes the page does not map.
TEST(CodePageTables, AnsiSlotFormMatchesScanThenConvert) {
  struct Case {
    const char* Bytes;  // the slot's start; the rest of the slot is zero
    std::size_t Size;
  };
  const Case cases[] = {
      {"", 0}, {"", 1}, {"", 9}, {"a", 1}, {"abcdefg", 7}, {"abcdefgh", 8}, {"abcdefgh", 9},
      {"abcdefghijklmnopq", 17}, {"abcdefghijklmnop", 24}, {"\xD5\xC5\xC8\xFD", 10}, {"\xD5\xC5\xC8\xFD", 4},
      {"\xD5\xC5\xC8", 3}, {"\xD5\xC5\xC8", 10}, {"abcdefg\xD5", 8}, {"abcdefg\xD5\xC5", 9},
      {"Address \xD5\xC5 for", 20}, {"\xE9t\xE9", 5}, {"\x80\xFF\xA0", 4}, {"\xA1\x40x", 4},
      {"ascii\xD5\xC5" "ascii\xD5\xC5" "asc", 24}, {"\x81\x30", 3}, {"\xFF\xFF", 2},
  };
  std::mt19937 rng(11);
  for (unsigned cp : {936u, 1252u, 932u, 65001u}) {
    sys::SetSystemCodePage(cp);
    const sys::TCodePageTables* tables = sys::SystemCodePageTables();
    auto check = [&](const std::vector<unsigned char>& slotBytes, const std::string& what) {
      const std::size_t cap = slotBytes.size();
      // An odd address, the slot ending where its allocation does.
      std::vector<unsigned char> in(cap + 1);
      std::copy(slotBytes.begin(), slotBytes.end(), in.begin() + 1);
      const unsigned char* p = in.data() + 1;
      std::vector<unsigned char> out(2 * cap + 3, 0xEE), want(2 * cap + 1, 0xEE);
      std::size_t bytes = 0, utf8 = 0;
      bool ascii = false;
      const std::size_t units = sys::AnsiSlotToUtf16(tables, p, cap, out.data() + 1, bytes, utf8, ascii);
      ASSERT_EQ(out[0], 0xEE) << what;
      ASSERT_EQ(out[2 * cap + 1], 0xEE) << what;
      const std::size_t n = static_cast<std::size_t>(std::find(p, p + cap, 0) - p);
      std::size_t wantUtf8 = 0;
      const std::size_t wantUnits = sys::AnsiToUtf16Into(tables, p, n, want.data(), wantUtf8);
      if (tables == nullptr || !tables->AsciiSame) {
        ASSERT_EQ(units, sys::kNotQuick) << what;
        return;
      }
      ASSERT_EQ(units, wantUnits) << what;
      if (units == sys::kNotQuick) return;
      ASSERT_EQ(bytes, n) << what;
      ASSERT_EQ(utf8, wantUtf8) << what;
      ASSERT_EQ(ascii, std::all_of(p, p + n, [](unsigned char b) { return b < 0x80; })) << what;
      ASSERT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(2 * units), out.begin() + 1))
          << what;
    };
    for (const Case& c : cases) {
      std::vector<unsigned char> slot(c.Size, 0);
      const std::size_t len = std::min(std::strlen(c.Bytes), c.Size);
      std::copy(c.Bytes, c.Bytes + len, slot.begin());
      check(slot, std::to_string(cp) + " case " + std::string(c.Bytes) + " in " + std::to_string(c.Size));
    }
    for (int round = 0; round < 3000; ++round) {
      std::vector<unsigned char> slot(rng() % 40);
      for (unsigned char& b : slot) {
        const unsigned r = rng() % 8;
        b = static_cast<unsigned char>(r == 0 ? 0 : r < 4 ? 0x20 + rng() % 95 : 0x80 + rng() % 128);
      }
      check(slot, std::to_string(cp) + " round " + std::to_string(round));
    }
  }
  sys::SetSystemCodePage(936);
}

}  // namespace
