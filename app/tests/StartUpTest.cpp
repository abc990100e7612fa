// The program's start-up list: the window, the headless driver and these tests run the same one, so
// every engine a column drives finds what its unit sets up.
#include <functional>

#include "app/tests/AppTestSupport.h"
#include "engines/kv/SQLDataDriverKv.h"
#include "engines/virttable/VtUtils.h"
#include "platform/classes/ClassRegistry.h"

namespace {

TEST_F(AppTest, TheStartUpListSetsUpEveryEngineTheWindowDrives) {
  struct Case {
    const char* What;
    std::function<bool()> Ready;
  };
  const Case cases[] = {
      {"the virtual table's zlib hooks", [] { return vt::CompressHook() != nullptr && vt::UncompressHook() != nullptr; }},
      {"the Kv stream classes by name", [] { return GetClass(u"TMTStringDataFieldKv") != nullptr; }},
      {"the Kv data driver resolver", [] { return GetSQLDataDriverResolver() != nullptr; }},
      {"the Mdb session list", [] { return Sessions() != nullptr && GetDefaultSession() != nullptr; }},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.Ready()) << c.What;
}

TEST(StartUpList, NamesTheEnginesUnitsBetweenThePlatformsAndTheApplicationsOwn) {
  TUnitList units;
  RegisterAppUnits(units);  // raises on a unit added twice
  ASSERT_GE(units.Count(), 3u);
  EXPECT_EQ(units[0].Name, "platform/rtl");
  EXPECT_EQ(units[1].Name, "zip");
  EXPECT_EQ(units[units.Count() - 1].Name, "EnforceMaxZipFileCompression");
}

}  // namespace
