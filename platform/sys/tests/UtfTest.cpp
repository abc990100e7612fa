#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sys/Utf.h"

namespace {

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
    EXPECT_EQ(n != sys::kUtf8NotQuick, c.Quick) << c.Bytes;
    if (n == sys::kUtf8NotQuick) continue;
    std::u16string quick(n, u'\0');
    std::memcpy(quick.data(), out.data() + 1, 2 * n);
    EXPECT_EQ(quick, sys::Utf8ToUtf16(c.Bytes)) << c.Bytes;
  }
  // No room for every unit: declined, nothing written past the room.
  unsigned char small[8] = {};
  EXPECT_EQ(sys::Utf8ToUtf16Quick(reinterpret_cast<const unsigned char*>("abcde"), 5, small, 3), sys::kUtf8NotQuick);
  EXPECT_EQ(small[6], 0);
  EXPECT_EQ(small[7], 0);
}

}  // namespace
