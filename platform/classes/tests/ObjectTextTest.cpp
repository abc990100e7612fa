#include "platform/classes/ObjectText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/classes/ComponentStreaming.h"
#include "platform/classes/ObjectTextParser.h"
#include "platform/rtl/Extended.h"
#include "platform/sys/Utf.h"

namespace {

// A small repeatable random source for the tables below.
struct TXorShift {
  UInt64 Seed;
  UInt64 operator()() {
    Seed ^= Seed << 13;
    Seed ^= Seed >> 7;
    Seed ^= Seed << 17;
    return Seed;
  }
};

using Bytes = std::vector<Byte>;

Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(ObjectText, FormatTest) {
  struct Case {
    Bytes bytes;
    TStreamOriginalFormat expected;
  };
  using F = TStreamOriginalFormat;
  const Case cases[] = {
      {{'T', 'P', 'F', '0', 1}, F::sofBinary},
      {{0xFF, 0x0A, 0x00}, F::sofBinary},
      {{0, 0, 0, 0, 9}, F::sofBinary},
      {{}, F::sofBinary},
      {{0}, F::sofBinary},
      {{9, 'x'}, F::sofText},
      {{11}, F::sofText},
      {{13, 10}, F::sofText},
      {{' '}, F::sofText},
      {FromText("object A: TB"), F::sofText},
      {FromText("Object"), F::sofText},
      {FromText("inherited"), F::sofText},
      {FromText("Inline"), F::sofText},
      {{0xEF, 0xBB, 0xBF, 'o'}, F::sofUTF8Text},
      {{10, 'o'}, F::sofUnknown},
      {FromText("x"), F::sofUnknown},
      {FromText("TPF1"), F::sofUnknown},
      {{0xEF, 0xBB}, F::sofUnknown},
  };
  for (const Case& c : cases) {
    TBytesStream stream(Bytes{'z', 'z'});
    stream.Seek(0, TSeekOrigin::soEnd);
    if (!c.bytes.empty()) stream.WriteBuffer(c.bytes.data(), static_cast<Int64>(c.bytes.size()));
    stream.SetPosition(2);  // the test looks at the current position, not the start
    EXPECT_EQ(TestStreamFormat(&stream), c.expected) << c.bytes.size();
    EXPECT_EQ(stream.Position(), 2);
  }
}

Bytes ValueStream(const std::function<void(TWriter&)>& write) {
  TBytesStream stream;
  {
    TWriter w(&stream);
    w.WriteSignature();
    w.WriteStr(u"TThing");
    w.WriteStr(u"Thing");
    w.WriteStr(u"Value");
    write(w);
    w.WriteListEnd();
    w.WriteListEnd();
  }
  return stream.Bytes();
}

Bytes ThroughText(const Bytes& binary, std::string* text_out = nullptr) {
  TBytesStream input(binary);
  TBytesStream text;
  ObjectBinaryToText(&input, &text);
  if (text_out) {
    const Bytes t = text.Bytes();
    text_out->assign(t.begin(), t.end());
  }
  text.SetPosition(0);
  TBytesStream back;
  ObjectTextToBinary(&text, &back);
  return back.Bytes();
}

TEST(ObjectText, FloatsAndDatesRoundTripBitForBit) {
  const double values[] = {0.0,
                           -0.0,
                           0.1,
                           4000.5,
                           1.0 / 3.0,
                           42725.5,
                           -1e-300,
                           4.9406564584124654e-324,
                           2.2250738585072009e-308,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (double v : values) {
    for (int kind = 0; kind < 3; ++kind) {
      const Bytes binary = ValueStream([&](TWriter& w) {
        if (kind == 0) w.WriteFloat(v);
        if (kind == 1) w.WriteDate(v);
        if (kind == 2) w.WriteDouble(v);
      });
      std::string text;
      EXPECT_EQ(ThroughText(binary, &text), binary) << v << " kind " << kind << "\n" << text;
    }
  }
  // An extended value no double can hold (64 significant bits) survives too.
  const Bytes extended = ValueStream([](TWriter& w) {
    const Byte raw[10] = {0x01, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};  // 1 + 2^-63
    w.WriteValue(vaExtended);
    w.Write(raw, 10);
  });
  EXPECT_EQ(ThroughText(extended), extended);
}

TEST(ObjectText, ValuesRoundTrip) {
  struct Case {
    const char* name;
    std::function<void(TWriter&)> write;
    const char* text;  // expected value text
  };
  const Case cases[] = {
      {"integer", [](TWriter& w) { w.WriteInteger(-40000); }, "-40000"},
      {"Int64", [](TWriter& w) { w.WriteInteger(INT64_MIN); }, "-9223372036854775808"},
      {"currency", [](TWriter& w) { w.WriteCurrency(Currency::FromScaled(-123450)); }, "-12.345c"},
      {"currency min", [](TWriter& w) { w.WriteCurrency(Currency::FromScaled(INT64_MIN)); },
       "-922337203685477.5808c"},
      {"single", [](TWriter& w) { w.WriteSingle(1.5f); }, "1.5s"},
      {"empty text", [](TWriter& w) { w.WriteString(u""); }, "''"},
      {"control characters", [](TWriter& w) { w.WriteString(u"a\r\nb"); }, "'a'#13#10'b'"},
      {"UTF-8 text", [](TWriter& w) { w.WriteString(u"ab\u00E9"); }, "'ab'#233"},
      {"wide text", [](TWriter& w) { w.WriteString(u"\u4E2D"); }, "#20013"},
      {"long text", [](TWriter& w) { w.WriteString(String(300, u'q')); }, nullptr},
      // Lines break before the character that starts at column 64 of the text, quotes and codes counted.
      {"text across a line", [](TWriter& w) { w.WriteString(String(70, u'q')); },
       "'qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq' +\r\n    'qqqqqqq'"},
      {"mixed text across a line", [](TWriter& w) { w.WriteString(u"\u4E2D" + String(60, u'q') + u"'ab"); },
       "#20013'qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq' +\r\n    'qqq'#39'ab'"},
      {"identifier", [](TWriter& w) { w.WriteIdent(u"taRightJustify"); }, "taRightJustify"},
      {"Booleans and nil", [](TWriter& w) {
         w.WriteListBegin();
         w.WriteBoolean(true);
         w.WriteBoolean(false);
         w.WriteValue(vaNil);
         w.WriteListEnd();
       },
       nullptr},
      {"empty set", [](TWriter& w) {
         w.WriteValue(vaSet);
         w.WriteByte(0);
       },
       "[]"},
      {"empty binary", [](TWriter& w) { w.WriteBinary(nullptr, 0); }, "{}"},
      {"collection", [](TWriter& w) {
         w.WriteValue(vaCollection);
         w.WriteInteger(3);
         w.WriteListBegin();
         w.WriteStr(u"A");
         w.WriteInteger(1);
         w.WriteListEnd();
         w.WriteListEnd();
       },
       nullptr},
  };
  for (const Case& c : cases) {
    const Bytes binary = ValueStream(c.write);
    std::string text;
    EXPECT_EQ(ThroughText(binary, &text), binary) << c.name << "\n" << text;
    if (c.text) {
      EXPECT_NE(text.find(std::string("Value = ") + c.text + "\r\n"), std::string::npos) << c.name << "\n" << text;
    }
  }
}

TEST(ObjectText, BadTextRaisesParserErrors) {
  const char* texts[] = {
      "object A: TB\r\n  X = \r\nend",
      "object A: TB\r\n  X = 'open\r\nend",
      "object A: TB\r\n  X = (1 2\r\n",
      "object A: TB\r\n  X = {0G}\r\nend",
      "object A: TB\r\n  X = 99999999999999999999\r\nend",
      "object A: TB\r\n  X = 1.23456c\r\nend",
      "object A: TB\r\n  X = #70000\r\nend",
      "thing A: TB end",
  };
  for (const char* t : texts) {
    TBytesStream input(FromText(t));
    TBytesStream output;
    EXPECT_THROW(ObjectTextToBinary(&input, &output), EParserError) << t;
    EXPECT_EQ(output.Size(), 0) << t;
    EXPECT_EQ(input.Position(), 0) << t;
  }
  std::string deep = "object A: TB\r\n X = ";
  deep.append(1000, '(');
  TBytesStream input(FromText(deep));
  TBytesStream output;
  EXPECT_THROW(ObjectTextToBinary(&input, &output), EParserError);
}

}  // namespace

namespace {

TEST(ObjectText, BadBinaryLeavesOutputEmptyAndInputInPlace) {
  const Bytes cases[] = {
      {'T', 'P', 'F', '0', 1, 'A', 1, 'B', 1, 'X', 0x0C, 0xFF, 0xFF, 0xFF, 0x7F},  // hostile vaLString
      {'T', 'P', 'F', '0', 1, 'A', 1, 'B', 1, 'X', 0x63},                          // unknown tag
      {'T', 'P', 'F', '0', 1, 'A'},                                                // cut short
  };
  for (const Bytes& bytes : cases) {
    TBytesStream input(Bytes{'p', 'a', 'd'});
    input.Seek(0, TSeekOrigin::soEnd);
    input.WriteBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
    input.SetPosition(3);
    TBytesStream output;
    EXPECT_THROW(ObjectBinaryToText(&input, &output), EReadError);
    EXPECT_EQ(output.Size(), 0);
    EXPECT_EQ(input.Position(), 3);
  }
}

}  // namespace

namespace {

TEST(ObjectText, PrefixFlagsRoundTrip) {
  struct Case {
    Bytes prefix;
    const char* first_line;
  };
  const Case cases[] = {
      {{}, "object A: TB\r\n"},
      {{0xF2, 0x02, 0x03}, "object A: TB [3]\r\n"},
      {{0xF1}, "inherited A: TB\r\n"},
      {{0xF4}, "inline A: TB\r\n"},
  };
  for (const Case& c : cases) {
    Bytes binary = {'T', 'P', 'F', '0'};
    binary.insert(binary.end(), c.prefix.begin(), c.prefix.end());
    for (Byte b : Bytes{2, 'T', 'B', 1, 'A', 0, 0}) binary.push_back(b);
    std::string text;
    EXPECT_EQ(ThroughText(binary, &text), binary) << c.first_line;
    EXPECT_EQ(text.rfind(c.first_line, 0), 0u) << text;
  }
}

}  // namespace

namespace {

// A text followed by a signed special number inside a list: the sign is the number's, not a "+" that
// joins two texts.
TEST(ObjectText, SpecialNumbersAfterATextInAListRoundTrip) {
  for (double special : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                         -std::numeric_limits<double>::infinity()}) {
    for (int kind = 0; kind < 3; ++kind) {
      const Bytes binary = ValueStream([&](TWriter& w) {
        w.WriteListBegin();
        w.WriteString(u"abc");
        if (kind == 0) w.WriteFloat(special);
        if (kind == 1) w.WriteDouble(special);
        if (kind == 2) w.WriteSingle(static_cast<float>(special));
        w.WriteString(u"x");
        w.WriteListEnd();
      });
      std::string text;
      EXPECT_EQ(ThroughText(binary, &text), binary) << text;
    }
  }
  // A long text still joins its lines with "+".
  const Bytes binary = ValueStream([](TWriter& w) {
    w.WriteListBegin();
    w.WriteString(String(200, u'n'));
    w.WriteFloat(std::numeric_limits<double>::quiet_NaN());
    w.WriteListEnd();
  });
  EXPECT_EQ(ThroughText(binary), binary);
}

// The text of a float is the shortest of 15 to 21 significant digits (%Lg) that reads back to the same
// ten bytes; a start at the shortest count that can read back must find the very same text.
TEST(ObjectText, FloatTextsAreTheShortestOfFifteenDigitsOrMoreThatReadBack) {
  std::vector<double> values = {4000.123456789, 0.1, 1.0 / 3, 44915.43090277778, 1e-300, 123456789012345678.0,
                                -2.5, 9007199254740993.0, 5e-324, 1.7976931348623157e308};
  unsigned seed = 7;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 1103515245u + 12345u;
    values.push_back(4000 + (seed >> 8) % 10000 + ((seed >> 4) % 1000000) / 1000000.0);
  }
  for (double v : values) {
    const Bytes binary = ValueStream([&](TWriter& w) { w.WriteFloat(v); });
    std::string text;
    EXPECT_EQ(ThroughText(binary, &text), binary) << v;
    char expected[64] = {};
    for (int digits = 15; digits <= 21; ++digits) {
      std::snprintf(expected, sizeof expected, "%.*Lg", digits, static_cast<long double>(v));
      if (static_cast<double>(std::strtold(expected, nullptr)) == v &&
          std::strtold(expected, nullptr) == static_cast<long double>(v))
        break;
    }
    std::string e = expected;
    if (e.find_first_of(".eE") == std::string::npos) e += ".0";
    EXPECT_NE(text.find(e), std::string::npos) << text << " / " << e;
  }
}

TEST(ObjectText, TextsSideBySideInAListStayTwoValues) {
  const Bytes binary = ValueStream([](TWriter& w) {
    w.WriteListBegin();
    w.WriteString(u"Address for \u540d");
    w.WriteString(u"Comment");
    w.WriteString(u"");
    w.WriteString(u"x");
    w.WriteListEnd();
  });
  std::string text;
  EXPECT_EQ(ThroughText(binary, &text), binary) << text;
}

// What the text form cannot carry is refused when converting to text, not written so that it reads
// back as something else.
TEST(ObjectText, NamesWithoutATextFormAreRefused) {
  struct Case {
    const char* name;
    std::function<void(TWriter&)> write;  // class name, object name, one property and its value
  };
  auto object = [](std::u16string_view cls, std::u16string_view name, std::u16string_view prop,
                   std::function<void(TWriter&)> value) {
    return [=](TWriter& w) {
      w.WriteStr(cls);
      w.WriteStr(name);
      w.WriteStr(prop);
      value(w);
    };
  };
  auto one = [](TWriter& w) { w.WriteInteger(1); };
  const Case cases[] = {
      {"class name with a space", object(u"T B", u"A", u"X", one)},
      {"empty class name", object(u"", u"A", u"X", one)},
      {"object name with a bracket", object(u"TB", u"A[1]", u"X", one)},
      {"object name starting with a digit", object(u"TB", u"1A", u"X", one)},
      {"empty property name", object(u"TB", u"A", u"", one)},
      {"property name with a space", object(u"TB", u"A", u"X Y", one)},
      {"property named end", object(u"TB", u"A", u"End", one)},
      {"property named object", object(u"TB", u"A", u"object", one)},
      {"identifier with a bracket", object(u"TB", u"A", u"X", [](TWriter& w) {
         w.WriteValue(vaIdent);
         w.WriteStr(u"a)");
       })},
      {"empty identifier", object(u"TB", u"A", u"X", [](TWriter& w) {
         w.WriteValue(vaIdent);
         w.WriteStr(u"");
       })},
      {"identifier named True", object(u"TB", u"A", u"X", [](TWriter& w) {
         w.WriteValue(vaIdent);
         w.WriteStr(u"True");
       })},
      {"set element with a comma", object(u"TB", u"A", u"X", [](TWriter& w) {
         w.WriteValue(vaSet);
         w.WriteStr(u"a,b");
         w.WriteByte(0);
       })},
  };
  for (const Case& c : cases) {
    TBytesStream stream;
    {
      TWriter w(&stream);
      w.WriteSignature();
      c.write(w);
      w.WriteListEnd();
      w.WriteListEnd();
    }
    TBytesStream input(stream.Bytes());
    TBytesStream output;
    EXPECT_THROW(ObjectBinaryToText(&input, &output), EReadError) << c.name;
    EXPECT_EQ(output.Size(), 0) << c.name;
  }
  // Found by fuzzing: a name of bytes that are not UTF-8 grows when written back (each bad byte becomes
  // U+FFFD, three bytes); past the limit of its place it is refused here, not on the way back.
  for (std::size_t length : {std::size_t{100}, std::size_t{200}}) {
    Bytes bad = {'T', 'P', 'F', '0', 2, 'T', 'B', static_cast<Byte>(length)};
    bad.insert(bad.end(), length, 0x98);
    bad.insert(bad.end(), {0, 0});
    TBytesStream input(bad);
    TBytesStream output;
    EXPECT_THROW(ObjectBinaryToText(&input, &output), EReadError) << length;
    EXPECT_EQ(output.Size(), 0);
  }
  // An object without a name still converts: the name is left out.
  const Bytes unnamed = {'T', 'P', 'F', '0', 2, 'T', 'B', 0, 0, 0};
  std::string text;
  EXPECT_EQ(ThroughText(unnamed, &text), unnamed);
  EXPECT_EQ(text, "object TB\r\nend\r\n");
}

// Found by fuzzing: an unnormal extended value (integer bit clear) has no text that reads back to its
// bytes; its text is its value's, so that text, binary and text again agree.
TEST(ObjectText, UnnormalExtendedValuesGiveTheTextOfTheirValue) {
  const Bytes binary = ValueStream([](TWriter& w) {
    const Byte raw[10] = {0x00, 0xD0, 0xCC, 0xCC, 0xCC, 0x6A, 0x69, 0x70, 0x73, 0x3F};
    w.WriteValue(vaExtended);
    w.Write(raw, 10);
  });
  std::string text;
  const Bytes back = ThroughText(binary, &text);
  std::string again;
  ThroughText(back, &again);
  EXPECT_EQ(again, text);
}

// vaNull closes a list: the text form's Null cannot stand inside one. Standing alone it round-trips.
TEST(ObjectText, NullInsideAListIsRefused) {
  TBytesStream input(FromText("object A: TB\r\n  X = (\r\n    1\r\n    Null\r\n    2)\r\nend\r\n"));
  TBytesStream output;
  EXPECT_THROW(ObjectTextToBinary(&input, &output), EParserError);
  EXPECT_EQ(output.Size(), 0);
  const Bytes alone = ValueStream([](TWriter& w) { w.WriteValue(vaNull); });
  std::string text;
  EXPECT_EQ(ThroughText(alone, &text), alone);
  EXPECT_NE(text.find("Value = Null\r\n"), std::string::npos) << text;
}

// A class or object name's length byte of 0xF0 or more would read back as a prefix.
TEST(ObjectText, ObjectNamesOfThePrefixRangeAreRefusedWhenWriting) {
  for (size_t length : {240u, 255u}) {
    const std::string name(length, 'N');
    for (const std::string& text : {"object " + name + ": TB\r\nend\r\n", "object A: " + name + "\r\nend\r\n"}) {
      TBytesStream input(FromText(text));
      TBytesStream output;
      EXPECT_THROW(ObjectTextToBinary(&input, &output), EWriteError) << length;
      EXPECT_EQ(output.Size(), 0);
    }
  }
  const std::string longest(kMaxObjectNameBytes, 'N');
  TBytesStream input(FromText("object " + longest + ": " + longest + "\r\nend\r\n"));
  TBytesStream output;
  ObjectTextToBinary(&input, &output);
  output.SetPosition(0);
  TBytesStream text;
  ObjectBinaryToText(&output, &text);
  EXPECT_EQ(text.Size(), static_cast<Int64>(7 + 2 * longest.size() + 2 + 2 + 5));
}

}  // namespace

namespace {

// The text the C library's printing gives: the shortest "%.*g" count from 15 that reads back.
template <class Float>
std::string LibraryText(Float v, int max_digits) {
  char text[64] = {};
  for (int digits = 15; digits <= max_digits; ++digits) {
    std::snprintf(text, sizeof text, "%.*Lg", digits, static_cast<long double>(v));
    const bool back = std::is_same_v<Float, double> ? std::strtod(text, nullptr) == v : std::strtold(text, nullptr) == v;
    if (back) break;
  }
  return text;
}

}  // namespace

TEST(ObjectText, PlainDecimalsReadAsTheLibraryReadsThem) {
  // The fast reading of "[-]digits.digits" gives the correctly rounded extended value, as strtold does,
  // for up to 27 significant digits and 26 after the point (past 19 digits and past 64 bits too), and
  // declines anything longer.
  TXorShift next{0x9E3779B97F4A7C15ULL};
  std::vector<std::string> tokens = {"18446744073709551615.5", "18446744073709551616.0", "99999999999999999999.5",
                                     "123456789012345678901234567.0", "1234567890123456789012345678.0",
                                     "0.00000000000000000000000001", "0.000000000000000000000000001", "-0.5",
                                     "0000000000000000000000000000000001.5", "7565.5494688493199646",
                                     // 19, 20 and 27 digits, eight-digit runs, a bare point at either end
                                     "123456789.0123456789", "1234567890123456789.0", "12345678.12345678",
                                     "99999999999999999999999999.9", "5.", ".5", "-00000001.00000001"};
  for (int i = 0; i < 100000; ++i) {
    std::string t = next() % 4 == 0 ? "-" : "";
    const int whole = static_cast<int>(next() % 16), fraction = static_cast<int>(next() % 22);
    for (int k = 0; k < whole; ++k) t += static_cast<char>('0' + next() % 10);
    t += '.';
    for (int k = 0; k < fraction; ++k) t += static_cast<char>('0' + next() % 10);
    t += static_cast<char>('1' + next() % 9);
    tokens.push_back(t);
  }
  int taken = 0;
  for (const std::string& t : tokens) {
    const size_t first = t.find_first_of("123456789");
    const size_t point = t.find('.');
    const int significant = static_cast<int>(std::count_if(t.begin() + static_cast<long>(first), t.end(),
                                                           [](char c) { return c != '.'; }));
    const int after = static_cast<int>(t.size() - point - 1);
    Byte fast[10];
    const bool took = objtext::DecimalToExtended(t, fast);
    ASSERT_EQ(took, significant <= 27 && after <= 26) << t;
    if (!took) continue;
    ++taken;
    const long double v = std::strtold(t.c_str(), nullptr);
    ASSERT_EQ(std::memcmp(fast, &v, 10), 0) << t;
  }
  EXPECT_GT(taken, 50000);
}

TEST(ObjectText, NumberTextsMatchTheLibraryAcrossMagnitudesAndRoundingEdges) {
  // Random significands at every binary exponent around the fast range's edges, plus short decimals
  // (exact ties and runs of nines), as extended values and as dates.
  std::vector<long double> extended;
  std::vector<double> doubles;
  TXorShift next{88172645463325252ULL};
  for (int e = -14; e <= 50; ++e)
    for (int i = 0; i < 40; ++i) {
      const UInt64 m = next() | (UInt64{1} << 63);
      const long double x = std::ldexp(static_cast<long double>(m), e - 63);
      extended.push_back(i % 2 ? -x : x);
      doubles.push_back(static_cast<double>(x));
    }
  for (const char* t : {"0.5", "2.5", "9.99999999999999999999", "99999999999999.95", "0.000999999999999999999",
                        "1234.5678", "0.1", "8", "0.0625", "7565.5494688493199646", "99999999999999.9999999"}) {
    extended.push_back(std::strtold(t, nullptr));
    doubles.push_back(std::strtod(t, nullptr));
  }
  for (long double v : extended) {
    Byte raw[10] = {};
    std::memcpy(raw, &v, 10);
    const Bytes binary = ValueStream([&](TWriter& w) {
      w.WriteValue(vaExtended);
      w.Write(raw, 10);
    });
    std::string text;
    ASSERT_EQ(ThroughText(binary, &text), binary) << static_cast<double>(v);
    std::string e = LibraryText(v, 21);
    if (e.find_first_of(".eE") == std::string::npos) e += ".0";
    EXPECT_NE(text.find("Value = " + e + "\r\n"), std::string::npos) << text << " / " << e;
  }
  for (double v : doubles) {
    const Bytes binary = ValueStream([&](TWriter& w) { w.WriteDate(v); });
    std::string text;
    ASSERT_EQ(ThroughText(binary, &text), binary) << v;
    EXPECT_NE(text.find("Value = " + LibraryText(v, 17) + "d\r\n"), std::string::npos) << text;
  }
}

namespace {

// The number writers' two forms (appended to a string, written into a buffer) give the same text.
std::string ExtendedTexts(long double v) {
  Byte raw[10] = {};
  std::memcpy(raw, &v, 10);
  std::string appended;
  objtext::AppendExtended(appended, raw);
  char buffer[objtext::kNumberRoom];
  const std::string put(buffer, objtext::PutExtended(buffer, raw));
  EXPECT_EQ(put, appended);
  return appended;
}

std::string DateTexts(double v) {
  std::string appended;
  objtext::AppendDate(appended, v);
  char buffer[objtext::kNumberRoom];
  const std::string put(buffer, objtext::PutDate(buffer, v));
  EXPECT_EQ(put, appended);
  return appended;
}

}  // namespace

// A large random table through both number writers against the library: everyday magnitudes (the
// salaries and dates of a table), significands of every length (short ones give exact ties at the
// counts tried), values below 1 and with a single integer digit, each side of the fast range's
// limits; then the special values.
TEST(ObjectText, NumberTextsMatchTheLibraryOnALargeRandomTable) {
  TXorShift next{0x9E3779B97F4A7C15ULL};
  for (int i = 0; i < 12000; ++i) {
    UInt64 m = next() | (UInt64{1} << 63);
    switch (i % 4) {
      case 0: m &= ~UInt64{0} << (11 + next() % 53); break;  // a double's significand or shorter
      case 1: m &= ~UInt64{0} << (next() % 64); break;
      default: break;
    }
    const int e = static_cast<int>(next() % 74) - 26;  // 2^-26 .. 2^47: across the fast range's ends
    long double x = std::ldexp(static_cast<long double>(m), e - 63);
    if (i % 7 == 0) x = 4000 + static_cast<long double>(next() % 10000) + static_cast<double>(next() % 1000) / 1000.0;
    if (i % 2) x = -x;
    std::string e1 = LibraryText(x, 21);
    if (e1.find_first_of(".eE") == std::string::npos) e1 += ".0";
    ASSERT_EQ(ExtendedTexts(x), e1) << static_cast<double>(x);
    const double d = i % 3 ? static_cast<double>(x) : 46000.5 - 365.25 * static_cast<double>(next() % 45) +
                                                          static_cast<double>(next() % 86400000) / 86400000.0;
    ASSERT_EQ(DateTexts(d), LibraryText(d, 17) + "d") << d;
  }
  struct Case {
    long double Value;
    const char* Extended;
  };
  const Case cases[] = {
      {0.0L, "0.0"},
      {-0.0L, "-0.0"},
      {std::numeric_limits<long double>::denorm_min(), nullptr},
      {std::numeric_limits<long double>::min(), nullptr},
      {std::numeric_limits<long double>::max(), nullptr},
      {-std::numeric_limits<long double>::max(), nullptr},
      {std::numeric_limits<long double>::infinity(), "+INF"},
      {-std::numeric_limits<long double>::infinity(), "-INF"},
      {std::numeric_limits<long double>::quiet_NaN(), "+NAN"},
      {std::ldexp(1.0L, -10), nullptr},                  // the fast range's lower end, a power of two
      {std::nextafter(std::ldexp(1.0L, -10), 0.0L), nullptr},
      {std::ldexp(1.0L, 46), nullptr},
      {99999999999999.0L, nullptr},                      // the largest integer part of the fast range
      {100000000000000.0L, "100000000000000.0"},
      {9.5L, "9.5"},
      {0.0001L, nullptr},
      {0.00009999999999999999L, nullptr},
      {9.999999999999999999999L, nullptr},                // rounds up to a new integer place
      {0.9999999999999999999999L, nullptr},
      {1.0L + std::ldexp(1.0L, -63), nullptr},           // the last significand bit
  };
  for (const Case& c : cases) {
    std::string expected = c.Extended ? c.Extended : LibraryText(c.Value, 21);
    if (expected.find_first_of(".eEIN") == std::string::npos) expected += ".0";
    EXPECT_EQ(ExtendedTexts(c.Value), expected) << static_cast<double>(c.Value);
    const auto d = static_cast<double>(c.Value);
    if (std::isnan(d)) EXPECT_EQ(DateTexts(d), "+NANd");
    else if (std::isinf(d)) EXPECT_EQ(DateTexts(d), std::string(d < 0 ? "-INF" : "+INF") + "d");
    else EXPECT_EQ(DateTexts(d), LibraryText(d, 17) + "d") << d;
  }
  for (double d : {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(), -0.0, 0.0,
                   std::ldexp(1.0, -21), std::nextafter(std::ldexp(1.0, -21), 1.0), 0.5, 2.5, 1e14 - 0.5})
    EXPECT_EQ(DateTexts(d), LibraryText(d, 17) + "d") << d;
}

namespace {

// The text form one character at a time: a line that holds 64 bytes breaks before the next character.
std::string TextModel(std::u16string_view s, int indent) {
  if (s.empty()) return "''";
  std::string out;
  size_t line = 0;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (line >= 64 && i > 0) {
      if (quoted) out += '\'';
      quoted = false;
      out += " +\r\n" + std::string(static_cast<size_t>(indent + 1) * 2, ' ');
      line = 0;
    }
    const size_t before = out.size();
    const char16_t c = s[i];
    if (c >= 0x20 && c < 0x7F && c != u'\'') {
      if (!quoted) out += '\'';
      quoted = true;
      out += static_cast<char>(c);
    } else {
      if (quoted) out += '\'';
      quoted = false;
      out += '#' + std::to_string(static_cast<unsigned>(c));
    }
    line += out.size() - before;
  }
  if (quoted) out += '\'';
  return out;
}

}  // namespace

// Every writer of a text (appended to a string; written into a buffer from UTF-16, from its bytes at an
// odd address, from ASCII bytes) against the model, on random texts of plain characters, quotes,
// control codes, Chinese and surrogates up to many lines long, at several indentations; the text stays
// within the room asked for, worst cases included, and surrogates are reported.
TEST(ObjectText, TextWritersMatchTheModelAndStayInTheirRoom) {
  TXorShift next{12345};
  std::vector<std::u16string> texts = {u"", u"'", String(64, u'q'), String(65, u'#'), String(200, u'\x1F'),
                                       String(200, u'\xFFFF'), u"Address for \u8D75\u4E00"};
  for (int t = 0; t < 3000; ++t) {
    std::u16string s;
    const size_t length = next() % (t % 10 == 0 ? 1500 : 150);
    const int mix = t % 4;
    for (size_t i = 0; i < length; ++i) {
      const unsigned r = next() % 100;
      char16_t c = static_cast<char16_t>(0x20 + next() % 95);
      if (mix == 1 && r < 50) c = static_cast<char16_t>(0x4E00 + next() % 20902);
      if (mix == 2 && r < 30) c = r < 10 ? u'\'' : r < 20 ? static_cast<char16_t>(0xD800 + next() % 0x800) : static_cast<char16_t>(next() % 0x20);
      if (mix == 3) c = static_cast<char16_t>(next());
      s.push_back(c);
    }
    texts.push_back(s);
  }
  for (size_t t = 0; t < texts.size(); ++t) {
    const std::u16string& s = texts[t];
    const int indent = static_cast<int>(t % 5);
    const std::string expected = TextModel(s, indent);
    const bool surrogate = std::any_of(s.begin(), s.end(), [](char16_t c) { return c >= 0xD800 && c <= 0xDFFF; });
    std::string appended = "x";
    objtext::AppendText(appended, s, indent);
    ASSERT_EQ(appended, "x" + expected);
    const size_t room = objtext::TextRoom(s.size(), indent);
    ASSERT_LE(expected.size() + 8, room);
    std::vector<char> out(room);
    bool seen = false;
    ASSERT_EQ(std::string(out.data(), objtext::PutText(out.data(), s, indent, &seen)), expected);
    EXPECT_EQ(seen, surrogate);
    std::vector<Byte> bytes(1 + 2 * s.size());
    if (!s.empty()) std::memcpy(bytes.data() + 1, s.data(), 2 * s.size());
    seen = false;
    ASSERT_EQ(std::string(out.data(), objtext::PutUtf16Text(out.data(), bytes.data() + 1, s.size(), indent, &seen)), expected);
    EXPECT_EQ(seen, surrogate);
    if (std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x80; })) {
      const std::vector<Byte> ascii(s.begin(), s.end());
      ASSERT_EQ(std::string(out.data(), objtext::PutAsciiText(out.data(), ascii.data(), ascii.size(), indent)), expected);
    }
  }
}

namespace {

// One value of the text form read from Text's start with Pieces, as binary; Next gets where the reader
// says the next token starts.
Bytes ReadValue(const std::string& Text, objtext::TTextPieces& Pieces, size_t& Next) {
  TBytesStream stream;
  TWriter w(&stream);
  Next = objtext::ReadValueText(Text, 0, w, Pieces);
  w.FlushBuffer();
  return stream.Bytes();
}

// The binary of a list holding the one text Units, as the conversion writes it.
Bytes ListOfText(std::u16string_view Units) {
  TBytesStream stream;
  TWriter w(&stream);
  w.WriteListBegin();
  w.WriteString(Units);
  w.WriteListEnd();
  w.FlushBuffer();
  return stream.Bytes();
}

}  // namespace

TEST(ObjectText, CharacterCodesOfEveryLengthReadAsTheirValue) {
  // Codes of up to seven digits are read from one word when eight bytes are held from the first digit;
  // longer ones, and a code near the end of the text, digit by digit. Both give the code's value and
  // refuse one past a unit, whatever stands around the code.
  const char* const codes[] = {"7",     "65",    "0065",   "00065",   "10000",    "19968",     "22696",
                               "65535", "65536", "99999",  "55296",   "012345",   "0065535",   "0065536",
                               "123456", "1234567", "00000065", "000000065", "0000022696", "99999999"};
  objtext::TTextPieces pieces;
  for (const char* code : codes) {
    const unsigned long value = std::stoul(code);
    for (const std::string before : {"", "'x'", "#20013"}) {
      for (const std::string after : {"", "#20013", "'y'", "#9"}) {
        for (const std::string pad : {"", " ", "        "}) {
          const std::string text = "(" + before + "#" + code + after + ")" + pad;
          SCOPED_TRACE(text);
          size_t next = 0;
          if (value > 0xFFFF) {
            EXPECT_THROW(ReadValue(text, pieces, next), EParserError);
            continue;
          }
          std::u16string want = before == "'x'" ? u"x" : before.empty() ? u"" : u"\u4E2D";
          want += static_cast<char16_t>(value);
          want += after == "#20013" ? u"\u4E2D" : after == "'y'" ? u"y" : after == "#9" ? u"\t" : u"";
          EXPECT_EQ(ReadValue(text, pieces, next), ListOfText(want));
          EXPECT_EQ(next, text.size());
        }
      }
    }
  }
}

TEST(ObjectText, PlainRunsOfEveryLengthEndWhereTheirStopIs) {
  // A quoted run is looked over eight bytes at a time while that many are held, then a byte at a time:
  // a run of any length, ended by a quote, a doubled quote, a code, a line break, a byte beyond ASCII or
  // the text's end on either side of an eight-byte step, reads as the plain run or is refused.
  struct TStop {
    const char* Text;       // what follows the run
    const char16_t* Units;  // what it adds to the value; null: the text is refused
  };
  const TStop stops[] = {{"'", u""},          {"''z'", u"'z"},   {"'#20013", u"\u4E2D"},
                         {"'#9'y'", u"\ty"},  {"\xC3\xA9'", u"\u00E9"}, {"\r'", nullptr},
                         {"\n'", nullptr},    {"", nullptr}};
  const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789 .,-+";
  objtext::TTextPieces pieces;
  for (std::size_t length = 0; length <= letters.size(); ++length) {
    const std::string run = letters.substr(0, length);
    const std::u16string units(run.begin(), run.end());
    for (const TStop& stop : stops) {
      for (const char* pad : {"", "   ", "                    "}) {
        const std::string text = "('" + run + stop.Text + ")" + pad;
        SCOPED_TRACE(text);
        size_t next = 0;
        if (!stop.Units) {
          EXPECT_THROW(ReadValue(text, pieces, next), EParserError);
          continue;
        }
        EXPECT_EQ(ReadValue(text, pieces, next), ListOfText(units + stop.Units));
        EXPECT_EQ(next, text.size());
      }
    }
  }
}

TEST(ObjectText, TextsReadInTurnWithTheSamePiecesKeepNothingOfTheLastOne) {
  // The pieces keep their room from one value to the next: a short text after a long one, a joined text
  // after a longer joined one, and texts side by side in one list each read as themselves alone.
  const std::string longRun(300, 'L');
  const std::u16string longUnits(300, u'L');
  struct Case {
    std::string Text;
    std::vector<std::u16string> Texts;  // the list's texts
  };
  const Case cases[] = {
      {"('" + longRun + "'#20013)", {longUnits + u"\u4E2D"}},
      {"('a')", {u"a"}},
      {"('" + longRun + "' +\r\n  '" + longRun + "' + #9)", {longUnits + longUnits + u"\t"}},
      {"('b' + 'c')", {u"bc"}},
      {"('" + longRun + "' 'd' + 'e' '')", {longUnits, u"de", u""}},
      {"(#20013 + '" + longRun + "' 'f')", {u"\u4E2D" + longUnits, u"f"}},
      {"('')", {u""}},
  };
  objtext::TTextPieces pieces;
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Text);
      TBytesStream stream;
      TWriter w(&stream);
      w.WriteListBegin();
      for (const std::u16string& t : c.Texts) w.WriteString(t);
      w.WriteListEnd();
      w.FlushBuffer();
      size_t next = 0;
      EXPECT_EQ(ReadValue(c.Text, pieces, next), stream.Bytes());
      EXPECT_EQ(next, c.Text.size());
    }
  }
}

TEST(ObjectText, ErrorsNameTheLineAcrossIndentationOfAnyWidth) {
  // Blanks are passed eight spaces at a time: the line breaks between them are still counted.
  for (const std::size_t indent : {0u, 1u, 7u, 8u, 9u, 16u, 17u}) {
    const std::string gap = "\r\n" + std::string(indent, ' ');
    const std::string text = "(1" + gap + "2" + gap + "\t" + gap + "#70000)";
    SCOPED_TRACE(text);
    TBytesStream stream;
    TWriter w(&stream);
    try {
      objtext::ReadValueText(text, 0, w);
      ADD_FAILURE() << "no error";
    } catch (const EParserError& e) {
      EXPECT_EQ(e.Message().rfind(u"Line 4:", 0), 0u);
    }
  }
}

namespace {

// A sink that writes down what it is handed, one line per call.
class TLogSink final : public objtext::TObjectTextSink {
 public:
  std::string Log;
  // The last number handed over, as the binary form holds it.
  Byte Ext[10] = {};
  double Dbl = 0;
  float Sgl = 0;
  Int64 Int = 0;
  objtext::TTextTraits Traits;

  void Integer(Int64 V) override {
    Int = V;
    Log += "int " + std::to_string(V) + "\n";
  }
  void Extended(const Byte (&B)[10]) override {
    std::memcpy(Ext, B, 10);
    Log += "extended\n";
  }
  void Single(float V) override {
    Sgl = V;
    Log += "single\n";
  }
  void Double(double V) override {
    Dbl = V;
    Log += "double\n";
  }
  void Date(double V) override {
    Dbl = V;
    Log += "date\n";
  }
  void Currency(Int64 S) override { Log += "currency " + std::to_string(S) + "\n"; }
  void Text(std::u16string_view U, objtext::TTextTraits T) override {
    Traits = T;
    Log += "text " + sys::Utf16ToUtf8(U) + "\n";
  }
  void Boolean(bool V) override { Log += V ? "true\n" : "false\n"; }
  void Nil() override { Log += "nil\n"; }
  void Ident(std::u16string_view N) override { Log += "ident " + sys::Utf16ToUtf8(N) + "\n"; }
  void Binary(std::span<const Byte> B) override { Log += "binary " + std::to_string(B.size()) + "\n"; }
  void ListBegin() override { Log += "(\n"; }
  void ListEnd() override { Log += ")\n"; }
  void SetBegin() override { Log += "[\n"; }
  void SetElement(std::u16string_view N) override { Log += "element " + sys::Utf16ToUtf8(N) + "\n"; }
  void SetEnd() override { Log += "]\n"; }
  void CollectionBegin() override { Log += "<\n"; }
  void ItemBegin(bool HasIndex, Int64 Index) override {
    Log += HasIndex ? "item " + std::to_string(Index) + "\n" : "item\n";
  }
  void PropertyName(std::u16string_view N) override { Log += "property " + sys::Utf16ToUtf8(N) + "\n"; }
  void ItemEnd() override { Log += "item end\n"; }
  void CollectionEnd() override { Log += ">\n"; }
};

std::string SinkLog(const std::string& Text) {
  TLogSink sink;
  objtext::TTextPieces pieces;
  objtext::ReadValueText(Text, 0, sink, pieces);
  return sink.Log;
}

}  // namespace

TEST(ObjectText, ASinkIsHandedEachValueInTheOrderOfTheText) {
  EXPECT_EQ(SinkLog("(1 -2 TRUE false NIL 1.5 2.25d 1.5s 2.5r 7.25c 'a' + #20013 clBlue {0102}\r\n"
                    "  [a, b] <item X = 1 end [2] item end> ())"),
            "(\nint 1\nint -2\ntrue\nfalse\nnil\nextended\ndate\nsingle\ndouble\ncurrency 72500\ntext a中\n"
            "ident clBlue\nbinary 2\n[\nelement a\nelement b\n]\n<\nitem\nproperty X\nint 1\nitem end\nitem 2\n"
            "item end\n>\n(\n)\n)\n");
  EXPECT_EQ(SinkLog("Null"), "ident Null\n");
  // What a sink raises stops the parse and reaches the caller as it was raised.
  struct TRefusing final : objtext::TWriterValueSink {
    using TWriterValueSink::TWriterValueSink;
    void Date(double) override { throw EReadError(u"no dates here"); }
  };
  TBytesStream stream;
  TWriter w(&stream);
  TRefusing refusing(w);
  objtext::TTextPieces pieces;
  EXPECT_THROW(objtext::ReadValueText("(1 2.5d 3)", 0, refusing, pieces), EReadError);
}

TEST(ObjectText, OneParserReadsValueAfterValueIntoASinkOfTheReadersOwn) {
  // A reader with a sink class of its own runs the parser over it and reads one value after another
  // with the same parser: each value ends on the token after it, where the next one starts.
  const std::string text = "(1 'a' +\r\n 'b')\r\n  (2.5 2.5d)   nil\r\n";
  TLogSink sink;
  objtext::TTextPieces pieces;
  objtext::parse::TTextParser<TLogSink> parser(text, nullptr, sink, pieces);
  EXPECT_EQ(parser.OneValue(), text.find("(2.5"));
  EXPECT_EQ(sink.Log, "(\nint 1\ntext ab\n)\n");
  sink.Log.clear();
  EXPECT_EQ(parser.OneValue(), text.find("nil"));
  EXPECT_EQ(sink.Log, "(\nextended\ndate\n)\n");
  sink.Log.clear();
  EXPECT_EQ(parser.OneValue(), text.size());
  EXPECT_EQ(sink.Log, "nil\n");
}

TEST(ObjectText, APlainDecimalGivesItsExtendedValueAndTheDoubleThatReadsAs) {
  // A sink may take a plain decimal before it is made an extended value. Its extended value is the one
  // the library reads, and the double it gives is the one those ten bytes read as, bit for bit: for
  // every digit count up to 27 (past 19 digits and past 64 bits: the benchmark's salaries run to 20 and
  // 21), and next to the points halfway between two doubles, where the extended value alone decides.
  struct TDecimals final : objtext::TWriterValueSink {
    using TWriterValueSink::TWriterValueSink;
    std::vector<objtext::TDecimal> Seen;
    void Decimal(const objtext::TDecimal& Value) override { Seen.push_back(Value); }
  };
  TXorShift next{0xD1B54A32D192ED03ULL};
  std::vector<std::string> tokens = {"9007199254740993.00000000001", "9007199254740993.0", "9007199254740992.99999999999",
                                     "4503599627370496.50000000001", "18446744073709551617.5", "0.30000000000000004441",
                                     "12345678901234567890123456.7", "-99999.9999999999999999999", "5.", "-0.000001"};
  for (int i = 0; i < 40000; ++i) {
    std::string t = next() % 4 == 0 ? "-" : "";
    const int digits = 1 + static_cast<int>(next() % 27);
    const int point = 1 + static_cast<int>(next() % static_cast<UInt64>(digits));
    for (int k = 0; k < digits; ++k) {
      if (k == point) t += '.';
      t += static_cast<char>((k == 0 ? '1' : '0') + next() % (k == 0 ? 9 : 10));
    }
    if (point == digits) t += '.';
    tokens.push_back(t);
    // A salary as a table saves it, and the same digits moved a place or two past a double's halfway
    // point: the last digit changed by one.
    Byte ext[10];
    DoubleToExtended(4000 + static_cast<double>(next() % 10000) + static_cast<double>(next() % 1000) / 1000.0, ext);
    std::string saved;
    objtext::AppendExtended(saved, ext);
    tokens.push_back(saved);
    saved.back() = saved.back() == '9' ? '8' : static_cast<char>(saved.back() + 1);
    tokens.push_back(saved);
  }
  TBytesStream stream;
  TWriter writer(&stream);
  TDecimals sink(writer);
  objtext::TTextPieces pieces;
  std::string list = "(";
  for (const std::string& t : tokens) list += t + "\r\n";
  list += ")";
  objtext::ReadValueText(list, 0, sink, pieces);
  ASSERT_EQ(sink.Seen.size(), tokens.size());
  int wide = 0, halfway = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    SCOPED_TRACE(tokens[i]);
    const objtext::TDecimal& d = sink.Seen[i];
    Byte bytes[10];
    d.ToExtended(bytes);
    const long double want = std::strtold(tokens[i].c_str(), nullptr);
    ASSERT_EQ(std::memcmp(bytes, &want, 10), 0);
    const double got = d.ExtendedAsDouble();
    const double read = ExtendedToDouble(bytes);
    ASSERT_EQ(std::memcmp(&got, &read, 8), 0);
    UInt64 mantissa;
    std::memcpy(&mantissa, bytes, 8);
    wide += d.High != 0 ? 1 : 0;
    halfway += d.High != 0 && (mantissa & 0x7FF) - 0x3FE <= 3 ? 1 : 0;
  }
  // Both ways of the wide values were taken.
  EXPECT_GT(wide, 10000);
  EXPECT_GT(halfway, 5);
}

TEST(ObjectText, NumberTokensGiveTheLibrarysValues) {
  // The digits of a number are gathered in the pass that finds its end: whatever the token, its value
  // is the one the C library reads from its text (integers, extended values, dates and doubles, singles).
  TXorShift next{0x2545F4914F6CDD1DULL};
  const auto digits = [&](int N) {
    std::string s;
    for (int i = 0; i < N; ++i) s += static_cast<char>('0' + next() % 10);
    return s;
  };
  std::vector<std::string> tokens = {
      "0", "-0", "007", "123456789012345678", "-123456789012345678", "1234567890123456789",
      "9223372036854775807", "-9223372036854775808", "+5", "0.0", "-0.0", "-0.0d", "0.0d", "+1.5", "-.5", "5.",
      "1.5e3", "1.5E-3", "2e5d", "9007199254740993.0d", "9007199254740992.5r", "45123.416666666664d",
      "123456789012345678901234567.5", "1234567890123456789012345678.5", "18446744073709551615.5",
      "18446744073709551616.25", "10958.3429014715366066", "0.000000000000000000000000001", "1.5s", "-3e5s",
      "99999999999999999999999999.9d", "0.1d", "0.30000000000000004r", "-12.75c"};
  for (int i = 0; i < 40000; ++i) {
    std::string t = next() % 3 == 0 ? "-" : "";
    const bool point = next() % 4 != 0;
    const int suffix = static_cast<int>(next() % 4);
    // A whole number without a suffix is an integer token, which must fit 64 bits.
    const int whole = 1 + static_cast<int>(next() % (point || suffix < 2 ? 20 : 18));
    t += digits(whole);
    if (point) t += "." + digits(static_cast<int>(next() % 12));
    if (suffix == 0) t += 'd';
    if (suffix == 1) t += 'r';
    tokens.push_back(t);
  }
  for (const std::string& t : tokens) {
    SCOPED_TRACE(t);
    TLogSink sink;
    objtext::TTextPieces pieces;
    objtext::ReadValueText(t, 0, sink, pieces);
    const char suffix = t.back();
    const std::string body = suffix == 'd' || suffix == 'r' || suffix == 's' || suffix == 'c' ? t.substr(0, t.size() - 1) : t;
    if (sink.Log == "extended\n") {
      const long double v = std::strtold(body.c_str(), nullptr);
      Byte want[10];
      std::memcpy(want, &v, 10);
      ASSERT_EQ(std::memcmp(sink.Ext, want, 10), 0);
    } else if (sink.Log == "date\n" || sink.Log == "double\n") {
      ASSERT_EQ(sink.Log[0] == 'd' && sink.Log[1] == 'a', suffix == 'd');
      const double v = std::strtod(body.c_str(), nullptr);
      ASSERT_EQ(std::memcmp(&sink.Dbl, &v, 8), 0);
    } else if (sink.Log == "single\n") {
      ASSERT_EQ(sink.Sgl, std::strtof(body.c_str(), nullptr));
    } else if (sink.Log.starts_with("int ")) {
      ASSERT_EQ(sink.Int, std::strtoll(t.c_str(), nullptr, 10));
      ASSERT_EQ(t.find_first_of(".eE"), std::string::npos);
    } else {
      ASSERT_EQ(sink.Log, "currency -127500\n");
    }
  }
  // A bad number is still refused, after the token that follows it was read.
  for (const char* bad : {"(1.2.3)", "(1e)", "(99999999999999999999)", "(1.2.3d)"}) {
    TLogSink sink;
    objtext::TTextPieces pieces;
    EXPECT_THROW(objtext::ReadValueText(bad, 0, sink, pieces), EParserError) << bad;
  }
}

TEST(ObjectText, TextTraitsSayWhatTheUnitsHold) {
  struct Case {
    const char* Text;
    bool Ascii;
    bool Surrogate;
  };
  const Case cases[] = {
      {"''", true, false},          {"'abc'", true, false},          {"#65#00066#00067", true, false},
      {"'a'#20013", false, false},  {"#20013#20013#20013", false, false}, {"'a' + #233", false, false},
      {"'\xC3\xA9'", false, false}, {"#55296", false, true},          {"#20013#56000'x'", false, true},
      {"'a' +\r\n #57343", false, true}, {"#00127", true, false},    {"'it''s'", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TLogSink sink;
    objtext::TTextPieces pieces;
    objtext::ReadValueText(c.Text, 0, sink, pieces);
    EXPECT_EQ(sink.Traits.Ascii, c.Ascii);
    EXPECT_EQ(sink.Traits.Surrogate, c.Surrogate);
  }
}

TEST(ObjectText, RunsOfFiveDigitCodesReadAsTheirValuesWhereverTheTextEnds) {
  // Five-digit codes one after another are taken a code at a time while nine bytes are held after the
  // '#'; a run of any length, ending on anything, with the text ending anywhere after it, reads as
  // every code's value, and a five-digit code past a unit is refused inside a run too.
  objtext::TTextPieces pieces;
  for (int count = 1; count <= 6; ++count) {
    for (const std::string tail : {"", "#65", "#123456", "'z'", "#65536", "#00065#99999"}) {
      for (size_t pad = 0; pad <= 9; ++pad) {
        std::string text = "(";
        std::u16string want;
        for (int i = 0; i < count; ++i) {
          text += "#" + std::to_string(20013 + i);
          want += static_cast<char16_t>(20013 + i);
        }
        text += tail + ")" + std::string(pad, ' ');
        SCOPED_TRACE(text);
        size_t next = 0;
        if (tail == "#123456" || tail == "#65536" || tail == "#00065#99999") {
          EXPECT_THROW(ReadValue(text, pieces, next), EParserError);
          continue;
        }
        want += tail == "#65" ? u"A" : tail == "'z'" ? u"z" : u"";
        EXPECT_EQ(ReadValue(text, pieces, next), ListOfText(want));
        EXPECT_EQ(next, text.size());
      }
    }
  }
}
