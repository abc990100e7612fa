// The Kv memory table on the benchmark's seven operations with 49,999 rows of the benchmark schema:
// Append, and Insert at the cursor after every Post (Append/Insert, seven setters, Post per row; the
// values are drawn beforehand), SaveToStream / LoadFromStream (binary), SaveToFile (text form, as the
// window saves) / LoadFromFile, and EmptyTable. Each is also run at 1/4 and 1/2 of the rows, and Insert
// at 200,000 rows too, so a step that grows faster than the rows shows. The stream pair and the text save
// run once more on the test-all table, 49,999 appended rows and then 49,999 inserted: inserted records
// sit in memory in another order than in the list, which a save walks and a load rebuilds. Append and
// Insert run once more with rows made as the window makes them (BM_AppendAsWindow, BM_InsertAsWindow).
// BM_TextToBinary times the platform's object text parser alone on the saved text (49,999 rows).
#include <benchmark/benchmark.h>

#include <memory>

#include "AllocationCounter.h"
#include "EngineBench.h"
#include "engines/kv/MemTableKv.h"
#include "platform/classes/ObjectText.h"

namespace {

using enginebench::kRows;
constexpr int kLargeRows = 200000;

}  // namespace

int main(int argc, char** argv) {
  InitializeMemTableDataKv();
  // Drawn up front so the large Insert's setup matches the others'.
  enginebench::DrawnRows(kLargeRows);
  enginebench::TEngine<TMemTableKv> engine;
  engine.NewDataSet = [] {
    auto t = std::make_unique<TMemTableKv>(nullptr);
    AddBenchmarkSchema(t->FieldDefs());
    t->CreateDataSet();
    return t;
  };
  engine.SaveToFile = [](TMemTableKv& t, const String& file) { t.SaveToFile(file, dfmTextKv); };
  engine.SaveToStream = [](TMemTableKv& t, TStream* stream) { t.SaveToStream(stream); };
  engine.LoadFromFile = [](TMemTableKv& t, const String& file) { t.LoadFromFile(file); };
  engine.LoadFromStream = [](TMemTableKv& t, TStream* stream) { t.LoadFromStream(stream); };
  engine.Empty = [](TMemTableKv& t) { t.EmptyTable(); };
  engine.DataFile = u"/tmp/bench_kv_TMemTableKv.dat";
  engine.RowArgs = {kRows / 4, kRows / 2, kRows};
  engine.Allocations = [] { return static_cast<std::size_t>(benchalloc::Count()); };
  engine.AfterInsert = [&engine] {
    // The platform's object text parser alone on the saved text file: the whole-text conversion to
    // binary that any component text load goes through.
    benchmark::RegisterBenchmark("BM_TextToBinary", [&engine](benchmark::State& state) {
      const String file = engine.DataFile + u".text";
      engine.SaveToFile(engine.Filled(kRows), file);
      TMemoryStream text;
      text.LoadFromFile(file);
      DeleteFile(file);
      TMemoryStream binary;
      for (auto _ : state) {
        text.SetPosition(0);
        binary.SetSize(0);
        ComponentTextToBinary(&text, &binary);
      }
      state.counters["bytes"] = static_cast<double>(text.Size());
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Insert", [&engine](benchmark::State& state) { engine.Insert(state); })
        ->Arg(kLargeRows)
        ->Unit(benchmark::kMillisecond);
    // The rows as the window's Append and Insert buttons make them (FillBenchmarkRow): values drawn per
    // row, the time of day read, and the stored name read back twice for the address and the comment.
    for (const bool append : {true, false})
      benchmark::RegisterBenchmark(append ? "BM_AppendAsWindow" : "BM_InsertAsWindow",
                                   [&engine, append](benchmark::State& state) {
                                     for (auto _ : state) {
                                       state.PauseTiming();
                                       auto t = engine.NewDataSet();
                                       state.ResumeTiming();
                                       t->DisableControls();
                                       const TBenchmarkFields fields(*t);
                                       for (int i = 1; i <= kRows; ++i) {
                                         if (append) t->Append();
                                         else t->Insert();
                                         FillBenchmarkRow(fields, i + 1);
                                         t->Post();
                                       }
                                       t->EnableControls();
                                       state.PauseTiming();
                                       t.reset();
                                       state.ResumeTiming();
                                     }
                                   })
          ->Unit(benchmark::kMillisecond);
  };
  engine.Register();
  static std::unique_ptr<TMemTableKv> mixed;
  auto mixedTable = [&engine]() -> TMemTableKv& {
    if (!mixed) {
      mixed = engine.NewDataSet();
      enginebench::Fill(*mixed, true, kRows);
      enginebench::Fill(*mixed, false, kRows);
    }
    return *mixed;
  };
  benchmark::RegisterBenchmark("BM_SaveToStream/AppendInsert", [mixedTable](benchmark::State& state) {
    TMemTableKv& t = mixedTable();
    TMemoryStream stream;
    for (auto _ : state) {
      stream.SetSize(0);
      t.SaveToStream(&stream);
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_SaveToFile/AppendInsert", [mixedTable, &engine](benchmark::State& state) {
    TMemTableKv& t = mixedTable();
    for (auto _ : state) {
      if (FileExists(engine.DataFile)) DeleteFile(engine.DataFile);
      t.SaveToFile(engine.DataFile, dfmTextKv);
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_LoadFromStream/AppendInsert", [mixedTable](benchmark::State& state) {
    TMemoryStream stream;
    mixedTable().SaveToStream(&stream);
    auto t = std::make_unique<TMemTableKv>(nullptr);
    AddBenchmarkSchema(t->FieldDefs());
    t->CreateDataSet();
    for (auto _ : state) {
      stream.SetPosition(0);
      t->LoadFromStream(&stream);
    }
    if (t->RecordCount() != 2 * kRows) state.SkipWithError("row count");
  })->Unit(benchmark::kMillisecond);
  return enginebench::RunRegistered(argc, argv);
}
