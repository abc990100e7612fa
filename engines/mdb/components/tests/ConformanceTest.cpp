// The table component runs the engine conformance suite (MdbConformanceEngine.h); Locate waits for the
// expression services, which the query module's tests install.
#include "engines/mdb/components/tests/MdbConformanceEngine.h"

INSTANTIATE_TEST_SUITE_P(Mdb, DataSetConformance,
                         ::testing::Values(mdbconformance::MdbTableEngine<&MdbComponentsStartup, &MdbComponentsShutdown>(true)),
                         conformance::EngineName);
