#include <gtest/gtest.h>

#include "platform/db/testing/VectorDataSet.h"

namespace {

// A provider must never read silence as success: a dataset that runs no SQL says so.
TEST(ProviderSupport, ADatasetWithoutSqlRefusesStatements) {
  TVectorDataSet Plain(nullptr);
  EXPECT_FALSE(Plain.PSIsSQLEngine());
  std::unique_ptr<TDataSet> Result;
  EXPECT_THROW(Plain.PSRunStatement(u"DELETE FROM t", nullptr, &Result), EDatabaseError);
  EXPECT_FALSE(Result);
  EXPECT_THROW(Plain.PSRunCommand(), EDatabaseError);
}

}  // namespace
