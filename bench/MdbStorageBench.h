// The main() of a storage-level Mdb benchmark: the runtime and the storage layer are started around the
// registered benchmarks and shut down after them, in that order.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engines/mdb/runtime/MdbRuntime.h"
#include "engines/mdb/storage/MdbCache.h"
#include "engines/mdb/storage/MdbRecordManager.h"

namespace mdbbench {

// The record size of the storage benchmarks: the benchmark's row as the memory table lays it out.
inline constexpr std::int32_t kRowSize = 84;

// Each iteration appends range(0) records (the record number in bytes 1 to 4) to a new memory record
// manager.
inline void AppendToMemoryRecordManager(benchmark::State& State) {
  const auto N = static_cast<std::int32_t>(State.range(0));
  std::vector<Byte> Row(kRowSize, 0);
  for (auto _ : State) {
    TMdbMemoryRecordManager M(nullptr, kRowSize, 1000);
    TMdbRecordID Id;
    for (std::int32_t i = 0; i < N; ++i) {
      std::memcpy(Row.data() + 1, &i, 4);
      M.AddRecord(Row.data(), Id, 1);
    }
    benchmark::DoNotOptimize(M.RecordCount());
  }
  State.SetItemsProcessed(State.iterations() * N);
}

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
