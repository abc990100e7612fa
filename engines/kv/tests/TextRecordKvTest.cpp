#include "engines/kv/TextRecordKv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <tuple>

#include "platform/classes/ComponentStreaming.h"
#include "platform/classes/ObjectText.h"
#include "platform/rtl/Extended.h"

namespace {

using K = TTextFieldKindKv;

// What the text-to-binary conversion makes of a number token: its tag, and the double the binary reader
// stores for a float or date field (an extended value rounded to double).
struct TConverted {
  Byte Tag = 0;
  double Value = 0;
};
bool Convert(const std::string& Token, TConverted& Out) {
  TMemoryStream s;
  try {
    TWriter w(&s);
    objtext::WriteNumber(Token, w);
    w.FlushBuffer();
  } catch (const Exception&) {
    return false;
  }
  const auto* p = static_cast<const Byte*>(s.Memory());
  Out.Tag = p[0];
  if (Out.Tag == vaExtended) Out.Value = ExtendedToDouble(p + 1);
  else if (Out.Tag == vaDate) std::memcpy(&Out.Value, p + 1, 8);
  else return false;
  return true;
}

bool ReadOne(K Kind, const std::string& Token, TTextValueKv& Out) {
  TTextRecordReaderKv reader({Kind}, true);
  const std::string text = "(\r\n        " + Token + ")";
  size_t pos = 0;
  if (!reader.Read(text, pos)) return false;
  EXPECT_EQ(pos, text.size());
  Out = reader.Values()[0];
  return true;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, 8) == 0; }

}  // namespace

TEST(TextRecordKv, TakesTheCommonFormAndLeavesEverythingElse) {
  const std::vector<K> kinds = {K::Integer, K::Float, K::Date, K::Boolean, K::WideText, K::AnsiText};
  TTextRecordReaderKv reader(kinds, true);
  const std::string common = "(\r\n        -2147483648\r\n        -1.5\r\n        2.25d\r\n        true\r\n"
                             "        'it''s '#22696\r\n        'a'#9'b')";
  size_t pos = 0;
  ASSERT_TRUE(reader.Read(common + "  rest", pos));
  EXPECT_EQ(pos, common.size());
  const auto v = reader.Values();
  EXPECT_EQ(v[0].Kind, TTextValueKv::Integer);
  EXPECT_EQ(v[0].Int, INT32_MIN);
  EXPECT_EQ(v[1].Kind, TTextValueKv::Float);
  EXPECT_EQ(v[1].Dbl, -1.5);
  EXPECT_EQ(v[2].Kind, TTextValueKv::Date);
  EXPECT_EQ(v[2].Dbl, 2.25);
  EXPECT_EQ(v[3].Kind, TTextValueKv::Boolean);
  EXPECT_TRUE(v[3].Bool);
  EXPECT_EQ(reader.Chars(v[4]), u"it's 墨");
  EXPECT_FALSE(v[4].Ascii);
  EXPECT_EQ(reader.Chars(v[5]), u"a\tb");
  EXPECT_TRUE(v[5].Ascii);

  pos = 0;
  ASSERT_TRUE(reader.Read("(nil NIL nil nil nil nil)", pos));
  for (const TTextValueKv& n : reader.Values()) EXPECT_EQ(n.Kind, TTextValueKv::Null);

  // Each of these is left to the general reading, which takes or refuses it as it always did.
  const char* const others[] = {
      "(+5 1.5 2.25d True 'a' 'b')",          "(5.0 1.5 2.25d True 'a' 'b')",
      "(2147483648 1.5 2.25d True 'a' 'b')",  "(0000000000000000005 1.5 2.25d True 'a' 'b')",
      "(5 15 2.25d True 'a' 'b')",            "(5 1.5e3 2.25d True 'a' 'b')",
      "(5 1.5 2.25 True 'a' 'b')",            "(5 1.5 2.25r True 'a' 'b')",
      "(5 1.5 1e3d True 'a' 'b')",            "(5 1.5 2.25d Yes 'a' 'b')",
      "(5 1.5 2.25d 1 'a' 'b')",              "(5 1.5 2.25d True 'a' + 'b' 'c')",
      "(5 1.5 2.25d True #55296 'b')",        "(5 1.5 2.25d True #65536 'b')",
      "(5 1.5 2.25d True # 'b')",             "(5 1.5 2.25d True 'a)",
      "(5 1.5 2.25d True 'a'b 'c')",          "(5x 1.5 2.25d True 'a' 'b')",
      "(5 1.5 2.25d True {61} 'b')",          "(5\v1.5 2.25d True 'a' 'b')",
      "(5 1.5 2.25d True 'a')",               "(5 1.5 2.25d True 'a' 'b' 'c')",
      "(5 1.5 2.25d True 'a' 'b'",            "(5 1.5 2.25d True 'a' 'b",
      "(5 1.5 2.25d True 'a' 'b' ",           "5 1.5 2.25d True 'a' 'b')",
      "(5 1.5 2.25d True 'a' 'b'\x80)",       "(5 1.5 2.25d True 'a\r\n' 'b')",
      "(5 1.5 2.25d True 'a' 5)",             "(5 1.5 2.25d 'True' 'a' 'b')",
  };
  for (const char* text : others) {
    SCOPED_TRACE(text);
    pos = 0;
    EXPECT_FALSE(reader.Read(text, pos));
    EXPECT_EQ(pos, 0u);
  }
  // Bytes kinds, and ASCII text for an 8-bit field of a code page where ASCII is not itself.
  TTextRecordReaderKv bytes({K::Bytes}, true);
  pos = 0;
  EXPECT_FALSE(bytes.Read("(nil)", pos));
  TTextRecordReaderKv foreign({K::AnsiText, K::WideText}, false);
  pos = 0;
  EXPECT_FALSE(foreign.Read("('a' 'b')", pos));
  pos = 0;
  EXPECT_TRUE(foreign.Read("(#22696 'b')", pos));
}

TEST(TextRecordKv, NumbersMatchTheConversionBitForBit) {
  // Random decimal tokens of every length, and the texts the save writes for random doubles and dates:
  // whatever the direct reading takes must be the conversion's value to the bit.
  std::mt19937_64 rng(20261211);
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
  };
  auto randomDouble = [&] {
    double d;
    do {
      const std::uint64_t bits = rng();
      std::memcpy(&d, &bits, 8);
    } while (!std::isfinite(d));
    return d;
  };
  // Plain tokens of up to 26 digits with a nonzero one are all in the direct form; the save's texts of
  // very large and very small doubles have exponents and are not.
  struct TToken {
    std::string Text;
    bool Direct;
  };
  std::vector<TToken> floats, dates;
  std::vector<std::string> salaries;
  for (int i = 0; i < 60000; ++i) {
    std::string t = (rng() % 4 == 0 ? "-" : "") + digits(static_cast<int>(rng() % 13)) + "." +
                    digits(static_cast<int>(rng() % 14));
    if (t.back() == '.' || t[t.size() - 2] == '-') t += '7';
    const bool direct = t.find_first_of("123456789") != std::string::npos && t[t.size() - 2] != '-' && t[0] != '.';
    floats.push_back({t, direct && t.find("-.") == std::string::npos});
    dates.push_back({t + "d", direct && t.find("-.") == std::string::npos});
    std::string saved;
    Byte ext[10];
    DoubleToExtended(randomDouble(), ext);
    objtext::AppendExtended(saved, ext);
    floats.push_back({saved, false});
    saved.clear();
    // Dates as the benchmark has them (days since 1899 and a fraction), and any double.
    objtext::AppendDate(saved, static_cast<double>(rng() % 80000) + std::ldexp(static_cast<double>(rng() >> 11), -53));
    dates.push_back({saved, true});
    saved.clear();
    objtext::AppendDate(saved, randomDouble());
    dates.push_back({saved, false});
    // Salaries as the benchmark has them: their texts run to 20 and 21 digits, past what 64 bits hold.
    saved.clear();
    DoubleToExtended(4000 + static_cast<double>(rng() % 10000) + static_cast<double>(rng() % 1000) / 1000.0, ext);
    objtext::AppendExtended(saved, ext);
    salaries.push_back(saved);
    floats.push_back({saved, false});
  }
  for (const char* edge : {"0.0", "-0.0", "0.000000000000000000000001", "1.5", "4000.0", "123456789012345678901234567.0",
                           "1234567890123456789012345678.0", "0.12345678901234567890123456", "0.123456789012345678901234567",
                           "18446744073709551615.5", "9007199254740993.0", "9007199254740993.00000000001",
                           "0.30000000000000004441", "-13074.19363155704923", "9007199254740992.0",
                           "900719925474099.25", "0.0000000000000000000015", "0.00000000000000000000015",
                           "1844674407370955161.5", "1844674407370955161.6", "12783.857829796383157",
                           "4123.45678901234567891", "-99999.9999999999999999999", "0.00000000000000000001234567",
                           "123456789012345678901.5", "1234567890123456789.0", "1.00000000000000000000000001",
                           "0.99999999999999999999999999", "0.000000000000000000000000001", "7.0000000000000000005",
                           "7.00000000000000000050", "7.0000000000000000015", "7.99999999999999999999"}) {
    floats.push_back({edge, false});
    dates.push_back({std::string(edge) + "d", false});
  }
  for (const auto& [tokens, kind, tag] : {std::tuple(&floats, K::Float, vaExtended), std::tuple(&dates, K::Date, vaDate)}) {
    for (const TToken& t : *tokens) {
      TTextValueKv v;
      if (!ReadOne(kind, t.Text, v)) {
        ASSERT_FALSE(t.Direct) << t.Text;
        continue;
      }
      TConverted want;
      ASSERT_TRUE(Convert(t.Text, want)) << t.Text;
      ASSERT_EQ(want.Tag, tag) << t.Text;
      ASSERT_TRUE(SameBits(v.Dbl, want.Value)) << t.Text;
    }
  }

  // The digits past the 19 a 64-bit integer holds leave the value between two bounds; only when they
  // agree is it taken directly, which the benchmark's salaries nearly always are.
  std::size_t taken = 0;
  for (const std::string& s : salaries) {
    TTextValueKv v;
    if (ReadOne(K::Float, s, v)) ++taken;
  }
  EXPECT_GT(taken, salaries.size() * 9 / 10);

  // Integers: the 32-bit range is taken, with its ends; anything longer or wider is not.
  for (const auto& [token, taken, value] : std::vector<std::tuple<std::string, bool, std::int32_t>>{
           {"0", true, 0}, {"-0", true, 0}, {"007", true, 7}, {"2147483647", true, INT32_MAX},
           {"-2147483648", true, INT32_MIN}, {"2147483648", false, 0}, {"-2147483649", false, 0},
           {"999999999999999999", false, 0}, {"0000000000000000001", false, 0}}) {
    TTextValueKv v;
    EXPECT_EQ(ReadOne(K::Integer, token, v), taken) << token;
    if (taken) {
      EXPECT_EQ(v.Int, value) << token;
    }
  }
}

TEST(TextRecordKv, CharacterCodesOfEveryLengthReadAsTheirValue) {
  // Five-digit codes are read a word at a time when eight bytes are held from the first digit; every
  // other length, and a code near the end of the text held, digit by digit. Both give the code's value,
  // and refuse what does not fit a unit or is a surrogate.
  const char* const codes[] = {"7",     "65",    "0065",  "00065", "10000", "19968", "22696", "65535",
                               "65536", "99999", "55296", "57343", "57344", "012345", "123456", "0000022696"};
  for (const char* code : codes) {
    const unsigned long value = std::stoul(code);
    const bool taken = value <= 0xFFFF && !(value >= 0xD800 && value <= 0xDFFF);
    for (const std::string before : {"", "'x'", "#20013"}) {
      for (const std::string after : {"", "#20013", "'y'", "#9"}) {
        for (const std::string pad : {"", " ", "        "}) {
          const std::string text = "(" + before + "#" + code + after + ")" + pad;
          SCOPED_TRACE(text);
          TTextRecordReaderKv reader({K::WideText}, true);
          size_t pos = 0;
          ASSERT_EQ(reader.Read(text, pos), taken);
          if (!taken) continue;
          EXPECT_EQ(pos, text.size() - pad.size());
          std::u16string want = before == "'x'" ? u"x" : before.empty() ? u"" : u"\u4E2D";
          want += static_cast<char16_t>(value);
          want += after == "#20013" ? u"\u4E2D" : after == "'y'" ? u"y" : after == "#9" ? u"\t" : u"";
          EXPECT_EQ(reader.Chars(reader.Values()[0]), want);
          const bool ascii = std::all_of(want.begin(), want.end(), [](char16_t u) { return u < 0x80; });
          EXPECT_EQ(reader.Values()[0].Ascii, ascii);
        }
      }
    }
  }
}

TEST(TextRecordKv, PlainRunsOfEveryLengthEndWhereTheirStopIs) {
  // A quoted run is taken sixteen bytes at a time while that many are held, then a byte at a time: a
  // run of any length, ended by a quote, a doubled quote, a line break or a byte beyond ASCII on either
  // side of a sixteen-byte step, and with the text held ending just after it, reads as the plain run.
  struct TStop {
    const char* Text;       // what follows the run
    const char16_t* Units;  // what it adds to the value; null: the record is not in the form
  };
  const TStop stops[] = {{"'", u""}, {"''z'", u"'z"}, {"'#20013", u"\u4E2D"}, {"'#9'y'", u"\ty"},
                         {"\r'", nullptr}, {"\n'", nullptr}, {"\x80'", nullptr}, {"", nullptr}};
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string run;
    std::u16string units;
    for (std::size_t i = 0; i < length; ++i) {
      run += static_cast<char>('a' + i % 26);
      units += static_cast<char16_t>('a' + i % 26);
    }
    for (const TStop& stop : stops) {
      for (const std::string& pad : {std::string(), std::string(3, ' '), std::string(20, ' ')}) {
        const std::string text = "('" + run + stop.Text + ")" + pad;
        SCOPED_TRACE(text);
        TTextRecordReaderKv reader({K::WideText}, true);
        size_t pos = 0;
        ASSERT_EQ(reader.Read(text, pos), stop.Units != nullptr);
        if (!stop.Units) continue;
        EXPECT_EQ(pos, text.size() - pad.size());
        EXPECT_EQ(reader.Chars(reader.Values()[0]), units + stop.Units);
        EXPECT_EQ(reader.Values()[0].Ascii, std::u16string_view(stop.Units) != u"\u4E2D");
      }
    }
  }
}
