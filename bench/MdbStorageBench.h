// The main() of a storage-level Mdb benchmark: the runtime and the storage layer are started around the
// registered benchmarks and shut down after them, in that order.
#pragma once

#include <benchmark/benchmark.h>

#include "engines/mdb/runtime/MdbRuntime.h"
#include "engines/mdb/storage/MdbCache.h"

namespace mdbbench {

inline int RunStorageBenchmarks(int argc, char** argv) {
  TMdbRuntimeScope Runtime;
  MdbStorageStartup();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  MdbStorageShutdown();
  return 0;
}

}  // namespace mdbbench
