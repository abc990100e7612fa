#include "platform/classes/ValueCodec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <string>

#include "platform/sys/Utf.h"

namespace {

using Bytes = std::vector<Byte>;

Bytes ByWriter(const std::function<void(TWriter&)>& Write) {
  TBytesStream stream;
  {
    TWriter writer(&stream, 64);
    Write(writer);
  }
  return stream.Bytes();
}

Bytes InPlace(const std::function<Byte*(Byte*)>& Put) {
  Bytes out(1024, 0xEE);
  Byte* end = Put(out.data());
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

// The in-place writers give TWriter's bytes at every boundary of every form: the integer widths and
// their edges, doubles normal and not (the bit-moving fast form against the full conversion), ASCII
// text on both sides of the short form's 255 bytes.
TEST(ValueCodec, InPlaceWritersGiveTheWritersBytes) {
  const Int64 integers[] = {0,        -1,        INT8_MIN,  INT8_MAX,  INT8_MIN - 1, INT8_MAX + 1,
                            INT16_MIN, INT16_MAX, INT16_MIN - 1, INT16_MAX + 1, INT32_MIN, INT32_MAX,
                            Int64{INT32_MIN} - 1, Int64{INT32_MAX} + 1, INT64_MIN, INT64_MAX};
  for (Int64 v : integers)
    EXPECT_EQ(InPlace([&](Byte* o) { return PutIntegerAt(o, v); }), ByWriter([&](TWriter& w) { w.WriteInteger(v); }))
        << v;
  const double doubles[] = {0.0,
                            -0.0,
                            1.0,
                            -2.5,
                            0.1,
                            1e300,
                            -1e-300,
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::denorm_min(),
                            -std::numeric_limits<double>::denorm_min() * 12345,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            std::bit_cast<double>(std::uint64_t{0xFFF0000000000123u})};
  for (double v : doubles) {
    const Bytes put = InPlace([&](Byte* o) { return PutFloatAt(o, v); });
    ASSERT_EQ(put.size(), kFloatBytes);
    EXPECT_EQ(put, ByWriter([&](TWriter& w) { w.WriteExtended(DoubleToExtended(v)); })) << v;
    // And back: every double survives the extended form bit for bit.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ExtendedToDouble(put.data() + 1)), std::bit_cast<std::uint64_t>(v)) << v;
  }
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{300}}) {
    const std::string text(n, 'q');
    const Bytes put = InPlace([&](Byte* o) { return PutAsciiTextAt(o, reinterpret_cast<const Byte*>(text.data()), n); });
    EXPECT_EQ(put, ByWriter([&](TWriter& w) { w.WriteString(std::u16string(n, u'q')); })) << n;
  }
  // Text of any units, read from an odd address as the engines' stored units may stand: each form,
  // and the UTF-16 form where UTF-8 would take exactly twice the units.
  const std::u16string texts[] = {u"",
                                  u"abc",
                                  std::u16string(300, u'q'),
                                  u"\u00E9",
                                  u"caf\u00E9 au lait",
                                  u"abc\u4E2D",
                                  u"\u4E2D\u6587",
                                  u"ab\U0001F600",
                                  u"\U0001F600",
                                  std::u16string(u"abcd") + u'\xD800',
                                  std::u16string(u"abcdef\xDC00gh"),
                                  std::u16string(200, u'\u00E9') + u"x",
                                  std::u16string(90, u'a') + std::u16string(50, u'\u4E2D')};
  for (const std::u16string& text : texts) {
    Bytes units(1 + 2 * text.size());
    if (!text.empty()) std::memcpy(units.data() + 1, text.data(), 2 * text.size());
    const Bytes put = InPlace([&](Byte* o) { return PutTextAt(o, units.data() + 1, text.size()); });
    EXPECT_EQ(put, ByWriter([&](TWriter& w) { w.WriteString(text); })) << sys::Utf16ToUtf8(text);
  }
}

// Extended values a double cannot hold exactly round as the full conversion rounds them (the fast
// form must only take values it moves without loss).
TEST(ValueCodec, ExtendedValuesOutsideDoublesRoundAsTheFullConversion) {
  struct Case {
    std::uint64_t Significand;
    std::uint16_t SignExponent;
  };
  const Case cases[] = {
      {0x8000000000000001u, 0x3FFF},  // 1 + 2^-63: low bits a double drops
      {0x8000000000000400u, 0x3FFF},  // a tie, to even
      {0x8000000000000C00u, 0x3FFF},  // a tie, up
      {0x8000000000000000u, 0x3C00},  // below the smallest normal double: a denormal
      {0x8000000000000000u, 0x43FF},  // above the largest: infinity
      {0x0000000000000001u, 0x3FFF},  // integer bit clear (an unnormal)
      {0xC000000000000000u, 0x7FFF},  // a NaN
      {0x8000000000000000u, 0xFFFF},  // -infinity
  };
  for (const Case& c : cases) {
    Byte ten[10];
    std::memcpy(ten, &c.Significand, 8);
    std::memcpy(ten + 8, &c.SignExponent, 2);
    const double fast = ExtendedToDouble(ten);
    const double full = ExtendedToDoubleGeneral(ten);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fast), std::bit_cast<std::uint64_t>(full))
        << std::hex << c.Significand << " " << c.SignExponent;
  }
}

// A value as read, for comparing one reader with another: the kind of a Variant and its text (or the
// bytes of an array of bytes).
std::string Shown(const Variant& V) {
  std::string out = "v" + std::to_string(V.VType()) + ":";
  switch (V.VType()) {
    case varSingle: case varDouble: case varDate: return out + std::to_string(V.AsDouble());
    case varCurrency: return out + std::to_string(V.VCurrency().Scaled);
    default: break;
  }
  if (!V.IsArray()) return out + sys::Utf16ToUtf8(VarToStr(V));
  Variant copy = V;
  const int n = VarArrayHighBound(copy, 1) + 1;
  const auto* bytes = static_cast<const Byte*>(VarArrayLock(copy));
  for (int i = 0; i < n; ++i) out += std::to_string(bytes[i]) + (i + 1 < n ? "," : "");
  VarArrayUnlock(copy);
  return out;
}

enum TRead { rInteger, rInt64, rFloat, rSingle, rCurrency, rDate, rBoolean, rText, rString, rBinary, rNilOrNull, rVariant };

// What the cursor reads from Input (or "error: <message>"), and whether it took every byte.
std::string ByCursor(const Bytes& Input, TRead R, bool* TookAll = nullptr) {
  TValueCursor c(Input.data(), Input.data() + Input.size());
  std::string got;
  try {
    switch (R) {
      case rInteger: got = std::to_string(c.Integer()); break;
      case rInt64: got = std::to_string(c.Int64Value()); break;
      case rFloat: got = std::to_string(c.Float()); break;
      case rSingle: got = std::to_string(c.Single()); break;
      case rCurrency: got = std::to_string(c.CurrencyValue().Scaled); break;
      case rDate: got = std::to_string(c.DateValue()); break;
      case rBoolean: got = std::to_string(c.Boolean()); break;
      case rText: {
        const Byte* b;
        std::size_t n;
        const Byte t = c.TextBytes(b, n);
        got = std::to_string(t) + ":" + std::to_string(n);
        break;
      }
      case rString: {
        String text = u"left over from an earlier value";  // the buffer is reused, not appended to
        c.Text(text);
        got = sys::Utf16ToUtf8(text);
        break;
      }
      case rBinary: {
        const std::span<const Byte> b = c.Binary();
        for (std::size_t i = 0; i < b.size(); ++i) got += std::to_string(b[i]) + (i + 1 < b.size() ? "," : "");
        got = "v" + std::to_string(varArray | varByte) + ":" + got;
        break;
      }
      case rNilOrNull: got = std::to_string(c.NilOrNull()); break;
      case rVariant: got = Shown(c.VariantValue()); break;
    }
    if (TookAll) *TookAll = c.Left() == 0;
  } catch (const EReadError& e) {
    got = "error: " + sys::Utf16ToUtf8(e.Message());
  }
  return got;
}

// What TReader reads from Input the same way. The cursor's own reads stand against the reader's nearest:
// raw text bytes against ReadString, a look for nil or Null against ReadVariant.
std::string ByReader(const Bytes& Input, TRead R) {
  TBytesStream stream;
  if (!Input.empty()) stream.WriteBuffer(Input.data(), static_cast<Int64>(Input.size()));
  stream.SetPosition(0);
  TReader reader(&stream);
  try {
    switch (R) {
      case rInteger: return std::to_string(reader.ReadInteger());
      case rInt64: return std::to_string(reader.ReadInt64());
      case rFloat: return std::to_string(reader.ReadFloat());
      case rSingle: return std::to_string(reader.ReadSingle());
      case rCurrency: return std::to_string(reader.ReadCurrency().Scaled);
      case rDate: return std::to_string(reader.ReadDate());
      case rBoolean: return std::to_string(reader.ReadBoolean());
      case rString: case rText: return sys::Utf16ToUtf8(reader.ReadString());
      case rBinary: return Shown(VarFromBytes(reader.ReadBinary()));
      case rVariant: case rNilOrNull: return Shown(reader.ReadVariant());
    }
  } catch (const EReadError& e) {
    return "error: " + sys::Utf16ToUtf8(e.Message());
  }
  return {};
}

// The cursor answers as TReader for every kind of value both read, and refuses what it refuses with
// the same message, whole or cut at any byte; EndOfValues knows beforehand which values are whole.
TEST(ValueCodec, CursorReadsAndRefusesAsTheReader) {
  struct Case {
    const char* Name;
    Bytes Input;
    TRead Read;
    std::string Expected;  // the value read, or "error: <message>"
  };
  const std::string vInt = "v" + std::to_string(varInteger) + ":", vStr = "v" + std::to_string(varUString) + ":";
  const Case cases[] = {
      {"int8", {vaInt8, 0xFE}, rInteger, "-2"},
      {"int16", {vaInt16, 0x00, 0x80}, rInteger, "-32768"},
      {"int32", {vaInt32, 0xFF, 0xFF, 0xFF, 0x7F}, rInteger, "2147483647"},
      {"int64 as integer", {vaInt64, 1, 0, 0, 0, 0, 0, 0, 0}, rInteger, "error: Invalid property value"},
      {"int64", {vaInt64, 0, 0, 0, 0, 1, 0, 0, 0}, rInt64, "4294967296"},
      {"integer cut", {vaInt32, 1, 2}, rInteger, "error: Stream read error"},
      {"no tag", {}, rInteger, "error: Stream read error"},
      {"float of extended", {vaExtended, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}, rFloat, "1.000000"},
      {"float of double", {vaDouble, 0, 0, 0, 0, 0, 0, 0x04, 0xC0}, rFloat, "-2.500000"},
      {"float of integer", {vaInt8, 7}, rFloat, "7.000000"},
      {"extended cut", {vaExtended, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF}, rFloat, "error: Stream read error"},
      {"float of text", {vaString, 0}, rFloat, "error: Invalid property value"},
      {"single", {vaSingle, 0, 0, 0x20, 0xC0}, rSingle, "-2.500000"},
      {"single of integer", {vaInt16, 0x10, 0x27}, rSingle, "10000.000000"},
      {"single of double", {vaDouble, 0, 0, 0, 0, 0, 0, 0x04, 0xC0}, rSingle, "error: Invalid property value"},
      {"currency", {vaCurrency, 0x39, 0x30, 0, 0, 0, 0, 0, 0}, rCurrency, "12345"},
      {"currency of integer", {vaInt8, 0xFD}, rCurrency, "-30000"},
      {"currency of extended", {vaExtended, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0xFF, 0x3F}, rCurrency, "12500"},
      {"currency of double", {vaDouble, 0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}, rCurrency, "1000"},
      {"currency of an integer too large", {vaInt64, 0, 0, 0, 0, 0, 0, 0, 0x40}, rCurrency,
       "error: Invalid property value"},
      {"currency of a double too large", {vaDouble, 0, 0, 0, 0, 0, 0, 0xF0, 0x7F}, rCurrency,
       "error: Invalid property value"},
      {"currency of text", {vaString, 0}, rCurrency, "error: Invalid property value"},
      {"date", {vaDate, 0, 0, 0, 0, 0x20, 0xF9, 0xE5, 0x40}, rDate, "45001.000000"},
      {"date of integer", {vaInt32, 0xC8, 0xAF, 0, 0}, rDate, "45000.000000"},
      {"date of extended", {vaExtended, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}, rDate, "error: Invalid property value"},
      {"true", {vaTrue}, rBoolean, "1"},
      {"false", {vaFalse}, rBoolean, "0"},
      {"boolean of integer", {vaInt8, 1}, rBoolean, "error: Invalid property value"},
      {"short text", {vaString, 2, 'h', 'i'}, rText, "6:2"},
      {"long text", {vaLString, 1, 0, 0, 0, 'x'}, rText, "12:1"},
      {"utf-8 text", {vaUTF8String, 2, 0, 0, 0, 0xC3, 0xA9}, rText, "20:2"},
      {"wide text", {vaWString, 1, 0, 0, 0, 'a', 0}, rText, "18:1"},
      {"text past the end", {vaString, 3, 'h', 'i'}, rText, "error: Stream read error"},
      {"wide text past the end", {vaWString, 2, 0, 0, 0, 'a', 0, 'b'}, rText, "error: Stream read error"},
      {"negative length", {vaLString, 0xFF, 0xFF, 0xFF, 0xFF}, rText, "error: Stream read error"},
      {"hostile length", {vaUTF8String, 0xFF, 0xFF, 0xFF, 0x7F, 'x'}, rText, "error: Stream read error"},
      {"text of integer", {vaInt8, 1}, rText, "error: Invalid property value"},
      {"string, short", {vaString, 2, 'h', 'i'}, rString, "hi"},
      {"string, long", {vaLString, 3, 0, 0, 0, 'a', 'b', 'c'}, rString, "abc"},
      {"string past the end", {vaUTF8String, 3, 0, 0, 0, 'a'}, rString, "error: Stream read error"},
      {"string, utf-8 of two and three bytes", {vaUTF8String, 6, 0, 0, 0, 'c', 0xC3, 0xA9, 0xE4, 0xB8, 0xAD}, rString,
       "c\u00E9\u4E2D"},
      {"string, utf-8 of four bytes", {vaUTF8String, 4, 0, 0, 0, 0xF0, 0x9F, 0x98, 0x80}, rString, "\U0001F600"},
      {"string, malformed utf-8", {vaUTF8String, 2, 0, 0, 0, 'a', 0xFF}, rString, "a\uFFFD"},
      {"string, wide", {vaWString, 2, 0, 0, 0, 0x2D, 0x4E, 'a', 0}, rString, "\u4E2Da"},
      {"string, empty", {vaWString, 0, 0, 0, 0}, rString, ""},
      {"string of integer", {vaInt8, 1}, rString, "error: Invalid property value"},
      {"binary", {vaBinary, 3, 0, 0, 0, 0, 1, 255}, rBinary, "v" + std::to_string(varArray | varByte) + ":0,1,255"},
      {"binary, empty", {vaBinary, 0, 0, 0, 0}, rBinary, "v" + std::to_string(varArray | varByte) + ":"},
      {"binary past the end", {vaBinary, 4, 0, 0, 0, 0, 1, 255}, rBinary, "error: Stream read error"},
      {"binary, negative length", {vaBinary, 0xFE, 0xFF, 0xFF, 0xFF, 1}, rBinary, "error: Stream read error"},
      {"binary of text", {vaString, 0}, rBinary, "error: Invalid property value"},
      {"nil", {vaNil}, rNilOrNull, "1"},
      {"null", {vaNull}, rNilOrNull, "1"},
      {"neither nil nor null", {vaFalse}, rNilOrNull, "0"},
      {"nil or null, nothing left", {}, rNilOrNull, "error: Stream read error"},
      {"variant nil", {vaNil}, rVariant, "v" + std::to_string(varEmpty) + ":"},
      {"variant null", {vaNull}, rVariant, "v" + std::to_string(varNull) + ":"},
      {"variant int8", {vaInt8, 0xFE}, rVariant, vInt + "-2"},
      {"variant int64", {vaInt64, 0, 0, 0, 0, 1, 0, 0, 0}, rVariant, "v" + std::to_string(varInt64) + ":4294967296"},
      {"variant extended", {vaExtended, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}, rVariant,
       "v" + std::to_string(varDouble) + ":1.000000"},
      {"variant single", {vaSingle, 0, 0, 0x20, 0xC0}, rVariant, "v" + std::to_string(varSingle) + ":-2.500000"},
      {"variant currency", {vaCurrency, 0x39, 0x30, 0, 0, 0, 0, 0, 0}, rVariant,
       "v" + std::to_string(varCurrency) + ":12345"},
      {"variant date", {vaDate, 0, 0, 0, 0, 0x20, 0xF9, 0xE5, 0x40}, rVariant,
       "v" + std::to_string(varDate) + ":45001.000000"},
      {"variant text", {vaUTF8String, 2, 0, 0, 0, 0xC3, 0xA9}, rVariant, vStr + "\u00E9"},
      {"variant true", {vaTrue}, rVariant, "v" + std::to_string(varBoolean) + ":True"},
      {"variant binary", {vaBinary, 2, 0, 0, 0, 7, 8}, rVariant, "v" + std::to_string(varArray | varByte) + ":7,8"},
      {"variant list", {vaList, vaNull}, rVariant, "error: Invalid property value"},
      {"variant of an unknown tag", {0xEE}, rVariant, "error: Invalid property value"},
  };
  for (const Case& c : cases) {
    bool tookAll = false;
    const std::string got = ByCursor(c.Input, c.Read, &tookAll);
    EXPECT_EQ(got, c.Expected) << c.Name;
    // Every value read is taken whole; a look for nil or Null takes nothing when there is neither.
    if (got.rfind("error:", 0) != 0) {
      EXPECT_EQ(tookAll, c.Read != rNilOrNull || got == "1") << c.Name;
    }
    if (c.Read != rText && c.Read != rNilOrNull) {
      EXPECT_EQ(ByReader(c.Input, c.Read), c.Expected) << c.Name;
    }

    // Cut at any byte, the cursor refuses the value as the reader does.
    for (std::size_t cut = 0; cut < c.Input.size(); ++cut) {
      const Bytes part(c.Input.begin(), c.Input.begin() + static_cast<std::ptrdiff_t>(cut));
      const std::string byReader = ByReader(part, c.Read);
      EXPECT_EQ(byReader.rfind("error:", 0), 0u) << c.Name << " cut at " << cut;
      EXPECT_EQ(ByCursor(part, c.Read), byReader) << c.Name << " cut at " << cut;
    }

    // A window's reader can tell before reading: a value the reader would find cut short is not whole
    // in the bytes, one it reads (or refuses by its tag) is. A negative length ends the scan at its tag.
    const Byte* const end = EndOfValues(c.Input.data(), c.Input.data() + c.Input.size());
    if (std::string(c.Name).find("negative length") != std::string::npos) {
      EXPECT_EQ(end, c.Input.data()) << c.Name;
    } else if (c.Expected == "error: Stream read error") {
      EXPECT_EQ(end, nullptr) << c.Name;
    } else if (c.Expected.rfind("error:", 0) != 0) {
      EXPECT_EQ(end, c.Input.data() + c.Input.size()) << c.Name;
    }
  }
}

// EndOfValues puts each value's end where the component reader's skip leaves it, for every kind of
// value and lists within lists; cut anywhere, it says which values are whole and which are not; a
// value it cannot size ends the scan at its tag.
TEST(ValueCodec, EndOfValuesKnowsWhichValuesAreWhole) {
  const Bytes bytes = ByWriter([](TWriter& w) {
    w.WriteInteger(5);
    w.WriteInteger(-40000);
    w.WriteInteger(Int64{1} << 40);
    w.WriteFloat(1.5);
    w.WriteDouble(-2.25);
    w.WriteSingle(3.0f);
    w.WriteCurrency(Currency::FromScaled(12345));
    w.WriteDate(45000.5);
    w.WriteBoolean(true);
    w.WriteString(u"short");
    w.WriteString(String(300, u'x'));
    w.WriteString(u"caf\u00e9");
    w.WriteWideString(u"\u4e2d\u6587");
    w.WriteIdent(u"Ident");
    w.WriteIdent(u"Nil");
    const Byte blob[] = {0, 1, 2};
    w.WriteBinary(blob, 3);
    w.WriteListBegin();
    w.WriteInteger(1);
    w.WriteListBegin();
    w.WriteString(u"nested");
    w.WriteListEnd();
    w.WriteListEnd();
    w.WriteListEnd();  // a lone list end is a value of its own
    w.WriteValue(vaSet);
    w.WriteStr(u"a");
    w.WriteStr(u"");
  });
  // Where the reader's skip leaves each value.
  std::vector<std::size_t> ends;
  {
    TBytesStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
    stream.SetPosition(0);
    TReader reader(&stream);
    while (reader.Position() < static_cast<Int64>(bytes.size())) {
      reader.SkipValue();
      ends.push_back(static_cast<std::size_t>(reader.Position()));
    }
  }
  ASSERT_EQ(ends.size(), 19u);
  const Byte* const begin = bytes.data();
  for (std::size_t k = 1; k <= ends.size(); ++k)
    EXPECT_EQ(EndOfValues(begin, begin + bytes.size(), k), begin + ends[k - 1]) << k;
  for (std::size_t cut = 0; cut < bytes.size(); ++cut)
    for (std::size_t k = 1; k <= ends.size(); ++k) {
      const Byte* end = EndOfValues(begin, begin + cut, k);
      if (ends[k - 1] <= cut) ASSERT_EQ(end, begin + ends[k - 1]) << cut << " " << k;
      else ASSERT_EQ(end, nullptr) << cut << " " << k;
    }

  struct Case {
    const char* Name;
    Bytes Input;
    std::ptrdiff_t Stop;  // where the scan of two values stops; -1: not whole
  };
  const Case cases[] = {
      {"unknown tag", {vaInt8, 1, 0xEE, 0, 0}, 2},
      {"unknown tag within a list", {vaList, vaInt8, 1, 0xEE}, 3},
      {"negative length", {vaLString, 0xFF, 0xFF, 0xFF, 0xFF, vaNull}, 0},
      {"collection", {vaTrue, vaCollection, vaNull}, 1},
      {"hostile length", {vaTrue, vaUTF8String, 0xFF, 0xFF, 0xFF, 0x7F, 'x'}, -1},
      {"wide count past the end", {vaTrue, vaWString, 2, 0, 0, 0, 'a', 0, 'b'}, -1},
      {"list never closed", {vaList, vaList, vaNull, vaTrue}, -1},
  };
  for (const Case& c : cases) {
    const Byte* end = EndOfValues(c.Input.data(), c.Input.data() + c.Input.size(), 2);
    if (c.Stop < 0) EXPECT_EQ(end, nullptr) << c.Name;
    else EXPECT_EQ(end, c.Input.data() + c.Stop) << c.Name;
  }
}

}  // namespace
