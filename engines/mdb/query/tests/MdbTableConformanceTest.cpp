// The table component's conformance suite again, now with Locate and Lookup: the expression services
// this module installs serve them.
#include "engines/mdb/components/tests/MdbConformanceEngine.h"
#include "engines/mdb/query/MdbExpression.h"

namespace {

void StartWithQueries() {
  MdbComponentsStartup();
  MdbQueryStartup();
}

void StopWithQueries() {
  MdbQueryShutdown();
  MdbComponentsShutdown();
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(MdbWithLocate, DataSetConformance,
                         ::testing::Values(mdbconformance::MdbTableEngine<&StartWithQueries, &StopWithQueries>(false)),
                         conformance::EngineName);
