#include "platform/classes/ValueCodec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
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
  Bytes out(400, 0xEE);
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

// The cursor answers as TReader for the values both read, and refuses what it refuses with the same
// message; in a window that ends before its stream, a value cut short asks for more instead.
TEST(ValueCodec, CursorReadsAndRefusesAsTheReader) {
  enum TRead { rInteger, rInt64, rFloat, rBoolean, rText };
  struct Case {
    const char* Name;
    Bytes Input;
    TRead Read;
    std::string Expected;  // the value read, or "error: <message>"
  };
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
  };
  const auto read = [](TValueCursor& C, TRead R) -> std::string {
    switch (R) {
      case rInteger: return std::to_string(C.Integer());
      case rInt64: return std::to_string(C.Int64Value());
      case rFloat: return std::to_string(C.Float());
      case rBoolean: return std::to_string(C.Boolean());
      case rText: {
        const Byte* b;
        std::size_t n;
        const Byte t = C.TextBytes(b, n);
        return std::to_string(t) + ":" + std::to_string(n);
      }
    }
    return {};
  };
  for (const Case& c : cases) {
    TValueCursor cursor(c.Input.data(), c.Input.data() + c.Input.size());
    std::string got;
    try {
      got = read(cursor, c.Read);
      EXPECT_EQ(cursor.Left(), 0u) << c.Name;
    } catch (const EReadError& e) {
      got = "error: " + sys::Utf16ToUtf8(e.Message());
    }
    EXPECT_EQ(got, c.Expected) << c.Name;

    // The reader agrees on every value but the texts (which it decodes rather than hands over).
    if (c.Read != rText) {
      TBytesStream stream;
      stream.WriteBuffer(c.Input.data(), static_cast<Int64>(c.Input.size()));
      stream.SetPosition(0);
      TReader reader(&stream);
      std::string byReader;
      try {
        switch (c.Read) {
          case rInteger: byReader = std::to_string(reader.ReadInteger()); break;
          case rInt64: byReader = std::to_string(reader.ReadInt64()); break;
          case rFloat: byReader = std::to_string(reader.ReadFloat()); break;
          case rBoolean: byReader = std::to_string(reader.ReadBoolean()); break;
          case rText: break;
        }
      } catch (const EReadError& e) {
        byReader = "error: " + sys::Utf16ToUtf8(e.Message());
      }
      EXPECT_EQ(byReader, c.Expected) << c.Name;
    }

    // Cut short in a window with more to come: the cursor asks for more, it does not refuse.
    if (c.Expected == "error: Stream read error") {
      TValueCursor window(c.Input.data(), c.Input.data() + c.Input.size(), true);
      if (c.Name != std::string("negative length")) {
        EXPECT_THROW(read(window, c.Read), TValueWindowShort) << c.Name;
      }
    }
  }
}

}  // namespace
