#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/sys/UnitScan.h"

namespace {

// Every slot size around the 8- and 4-unit steps, a zero at every place or none, at an odd address; the
// slot ends exactly where its heap block does, so a read past it is a sanitizer report.
TEST(UnitScan, CopiesTheUnitsBeforeTheFirstZeroAndReadsNothingPastTheSlot) {
  for (std::size_t cap = 0; cap <= 21; ++cap) {
    for (std::size_t zeroAt = 0; zeroAt <= cap; ++zeroAt) {  // cap: no zero
      SCOPED_TRACE(testing::Message() << "cap " << cap << ", zero at " << zeroAt);
      std::vector<char16_t> units(cap);
      for (std::size_t i = 0; i < cap; ++i) units[i] = static_cast<char16_t>(i % 3 == 0 ? 0x4E2D + i : 0x41 + i);
      if (zeroAt < cap) {
        units[zeroAt] = 0;
        if (zeroAt + 1 < cap) units[zeroAt + 1] = 0x42;  // units after the end are not the text's
      }
      std::vector<unsigned char> block(1 + 2 * cap);
      if (cap != 0) std::memcpy(block.data() + 1, units.data(), 2 * cap);
      std::vector<char16_t> out(cap + 1, u'#');
      const std::size_t n = sys::CopyUnitsBeforeZero(block.data() + 1, cap, out.data());
      ASSERT_EQ(n, zeroAt);
      EXPECT_EQ(std::u16string(out.data(), n), std::u16string(units.data(), n));
      EXPECT_EQ(out[cap], u'#');  // nothing written past the room given
    }
  }
}

}  // namespace
