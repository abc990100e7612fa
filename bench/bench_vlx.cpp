// The vlx memory table on the benchmark's seven operations with 49,999 rows of the benchmark schema:
// Append, and Insert at the cursor after every Post (Append/Insert, seven setters, Post per row; the
// values are drawn beforehand), SaveToStream / LoadFromStream and SaveToFile / LoadFromFile through a
// default TvlxBinaryStreamFormat, and EmptyTable. Each row is also run at 1/4 and 1/2 of the rows,
// so a step that grows faster than the rows shows. BM_Refill repeats Append then Insert on one table,
// emptied between runs, as the test-all window does.
#include <benchmark/benchmark.h>

#include <memory>

#include "AllocationCounter.h"
#include "EngineBench.h"
#include "engines/vlx/vlxMemBinaryStreamFormat.h"
#include "engines/vlx/vlxMemTable.h"

namespace {

using enginebench::kRows;

// One format for every run, so making it is never part of a timed save or load.
TvlxBinaryStreamFormat& Format() {
  static TvlxBinaryStreamFormat format;
  return format;
}

}  // namespace

int main(int argc, char** argv) {
  enginebench::TEngine<TvlxMemTable> engine;
  engine.NewDataSet = [] {
    auto t = std::make_unique<TvlxMemTable>(nullptr);
    AddBenchmarkSchema(t->FieldDefs());
    t->CreateTable();
    t->Open();
    return t;
  };
  engine.SaveToFile = [](TvlxMemTable& t, const String& file) { t.SaveToFileViaFormat(file, &Format()); };
  engine.SaveToStream = [](TvlxMemTable& t, TStream* stream) { t.SaveToStreamViaFormat(stream, &Format()); };
  engine.LoadFromFile = [](TvlxMemTable& t, const String& file) { t.LoadFromFileViaFormat(file, &Format()); };
  engine.LoadFromStream = [](TvlxMemTable& t, TStream* stream) { t.LoadFromStreamViaFormat(stream, &Format()); };
  engine.Empty = [](TvlxMemTable& t) { t.EmptyTable(); };
  engine.DataFile = u"/tmp/bench_vlx_TvlxMemTable.dat";
  engine.RowArgs = {kRows / 4, kRows / 2, kRows};
  engine.Allocations = [] { return static_cast<std::size_t>(benchalloc::Count()); };
  // Steady state, as the test-all window runs it: one table, emptied untimed, then the rows appended
  // and as many inserted at the cursor. The table keeps its pages and lists between runs, so this
  // shows the cost per row without a fresh table's first touches.
  engine.AfterInsert = [&engine] {
    engine.Shape(benchmark::RegisterBenchmark("BM_Refill", [&engine](benchmark::State& state) {
      const int rows = static_cast<int>(state.range(0));
      enginebench::DrawnRows(rows);
      auto t = engine.NewDataSet();
      for (auto _ : state) {
        state.PauseTiming();
        t->EmptyTable();
        state.ResumeTiming();
        enginebench::Fill(*t, true, rows);
        enginebench::Fill(*t, false, rows);
      }
      if (t->RecordCount() != 2 * rows) state.SkipWithError("row count");
    }));
  };
  engine.Register();
  return enginebench::RunRegistered(argc, argv);
}
