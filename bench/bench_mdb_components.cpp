// The Mdb table component as the window drives it (one table, each operation closing the component
// first, zlib mode 0 saves in blocks of 1 MiB, the all-tables stream for the stream operations), and
// beside it what zlib itself costs over the same bytes, so the table's save and load can be judged
// against the compression they cannot avoid:
//   BM_ZlibDeflate1   level 1 deflate of the table's stream saved without compression;
//   BM_ZlibInflate    inflating that deflate back into a buffer of the known size;
//   BM_MdbLoadStreamNone / BM_MdbSaveStreamNone   the all-tables stream without compression.
// The table holds the rows the window's test-all leaves in it: kRows appended, kRows inserted (each
// run of Append and Insert adds count - 1 rows, as the window does); --rows=N sets that count (50,000
// unless given), to see how each operation grows with the rows. Rows are made by the window's
// generator, whose cost is part of the window's Append and Insert figures too.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <memory>
#include <vector>

#include "AllocationCounter.h"
#include "engines/mdb/components/MdbSessions.h"
#include "engines/mdb/components/MdbTable.h"
#include "platform/classes/Files.h"
#include "platform/db/testing/BenchmarkSchema.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/CodePage.h"

namespace {

int kRows = 50000;
constexpr Byte kCompressionMode = 0;
constexpr std::int32_t kBlockSize = 1048576;

TMdbTable* gTable = nullptr;
String gDataFile;

void AddRows(bool Append, int Count) {
  if (!gTable->Active()) gTable->Open();
  gTable->DisableControls();
  const TBenchmarkFields Fields(*gTable);
  for (int i = 1; i <= Count - 1; ++i) {
    if (Append) gTable->Append();
    else gTable->Insert();
    FillBenchmarkRow(Fields, i + 1);
    gTable->Post();
  }
  gTable->EnableControls();
}

void Empty() {
  gTable->Close();
  gTable->EmptyTable();
}

// The table as test-all leaves it before its saves; refilled when a benchmark emptied it.
void EnsureFilled() {
  const int kFilled = 2 * (kRows - 1);
  if (!gTable->Active()) gTable->Open();
  if (gTable->RecordCount() == kFilled) return;
  Empty();
  AddRows(true, kRows);
  AddRows(false, kRows);
}

void SaveStream(TStream* Stream, TCompressionAlgorithm Algorithm) {
  gTable->Close();
  gTable->SaveAllTablesToStream(Stream, Algorithm, kCompressionMode, kBlockSize);
}

void LoadStream(TStream* Stream) {
  gTable->Close();
  gTable->LoadAllTablesFromStream(Stream);
}

void CheckLoaded(benchmark::State& State) {
  gTable->Open();
  if (gTable->RecordCount() != 2 * (kRows - 1)) State.SkipWithError("row count");
}

void TimeRows(benchmark::State& State, bool Append) {
  long long Allocations = 0;
  for (auto _ : State) {
    State.PauseTiming();
    Empty();
    // Insert runs, as in the window, on the rows Append left.
    if (!Append) AddRows(true, kRows);
    gTable->Open();
    const long long Before = benchalloc::Count();
    State.ResumeTiming();
    AddRows(Append, kRows);
    State.PauseTiming();
    Allocations = benchalloc::Count() - Before;
    State.ResumeTiming();
  }
  State.counters["allocs/row"] = static_cast<double>(Allocations) / (kRows - 1);
}

void BM_MdbAppend(benchmark::State& State) { TimeRows(State, true); }
void BM_MdbInsert(benchmark::State& State) { TimeRows(State, false); }

void BM_MdbSaveToFile(benchmark::State& State) {
  EnsureFilled();
  for (auto _ : State) {
    if (FileExists(gDataFile)) DeleteFile(gDataFile);
    gTable->Close();
    gTable->SaveTableToFile(StringToAnsi(gDataFile), caZLIB, kCompressionMode, kBlockSize);
  }
}

void TimeSaveStream(benchmark::State& State, TCompressionAlgorithm Algorithm) {
  EnsureFilled();
  TMemoryStream Stream;
  for (auto _ : State) {
    Stream.SetSize(0);
    SaveStream(&Stream, Algorithm);
  }
  State.counters["bytes"] = static_cast<double>(Stream.Size());
}

void BM_MdbSaveToStream(benchmark::State& State) { TimeSaveStream(State, caZLIB); }
void BM_MdbSaveStreamNone(benchmark::State& State) { TimeSaveStream(State, caNone); }

void BM_MdbEmptyDataSet(benchmark::State& State) {
  EnsureFilled();
  TMemoryStream Stream;
  SaveStream(&Stream, caZLIB);
  for (auto _ : State) {
    State.PauseTiming();
    Stream.SetPosition(0);
    LoadStream(&Stream);
    State.ResumeTiming();
    Empty();
  }
}

void BM_MdbLoadFromFile(benchmark::State& State) {
  EnsureFilled();
  gTable->Close();
  if (FileExists(gDataFile)) DeleteFile(gDataFile);
  gTable->SaveTableToFile(StringToAnsi(gDataFile), caZLIB, kCompressionMode, kBlockSize);
  for (auto _ : State) {
    gTable->Close();
    gTable->LoadTableFromFile(StringToAnsi(gDataFile));
  }
  CheckLoaded(State);
}

void TimeLoadStream(benchmark::State& State, TCompressionAlgorithm Algorithm) {
  EnsureFilled();
  TMemoryStream Stream;
  SaveStream(&Stream, Algorithm);
  long long Allocations = 0;
  for (auto _ : State) {
    Stream.SetPosition(0);
    const long long Before = benchalloc::Count();
    LoadStream(&Stream);
    Allocations = benchalloc::Count() - Before;
  }
  State.counters["allocs/row"] = static_cast<double>(Allocations) / (2 * (kRows - 1));
  CheckLoaded(State);
}

void BM_MdbLoadFromStream(benchmark::State& State) { TimeLoadStream(State, caZLIB); }
void BM_MdbLoadStreamNone(benchmark::State& State) { TimeLoadStream(State, caNone); }

// The uncompressed all-tables stream, and its level 1 deflate.
struct TPlainBytes {
  std::vector<Byte> Plain;
  std::vector<Byte> Packed;
};

const TPlainBytes& PlainBytes() {
  static TPlainBytes Bytes;
  if (!Bytes.Plain.empty()) return Bytes;
  EnsureFilled();
  TMemoryStream Stream;
  SaveStream(&Stream, caNone);
  const auto* P = static_cast<const Byte*>(Stream.Memory());
  Bytes.Plain.assign(P, P + Stream.Size());
  uLongf PackedSize = compressBound(static_cast<uLong>(Bytes.Plain.size()));
  Bytes.Packed.resize(PackedSize);
  if (compress2(Bytes.Packed.data(), &PackedSize, Bytes.Plain.data(), static_cast<uLong>(Bytes.Plain.size()), 1) != Z_OK)
    std::abort();
  Bytes.Packed.resize(PackedSize);
  return Bytes;
}

void BM_ZlibDeflate1(benchmark::State& State) {
  const TPlainBytes& Bytes = PlainBytes();
  std::vector<Byte> Out(compressBound(static_cast<uLong>(Bytes.Plain.size())));
  for (auto _ : State) {
    uLongf OutSize = static_cast<uLongf>(Out.size());
    if (compress2(Out.data(), &OutSize, Bytes.Plain.data(), static_cast<uLong>(Bytes.Plain.size()), 1) != Z_OK)
      State.SkipWithError("deflate");
    benchmark::DoNotOptimize(OutSize);
  }
  State.counters["bytes"] = static_cast<double>(Bytes.Plain.size());
  State.counters["packed"] = static_cast<double>(Bytes.Packed.size());
}

void BM_ZlibInflate(benchmark::State& State) {
  const TPlainBytes& Bytes = PlainBytes();
  std::vector<Byte> Out(Bytes.Plain.size());
  for (auto _ : State) {
    uLongf OutSize = static_cast<uLongf>(Out.size());
    if (uncompress(Out.data(), &OutSize, Bytes.Packed.data(), static_cast<uLong>(Bytes.Packed.size())) != Z_OK)
      State.SkipWithError("inflate");
    benchmark::DoNotOptimize(OutSize);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // --rows=N is this program's own; the benchmark library sees the other arguments.
  int Kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string Arg = argv[i];
    if (Arg.rfind("--rows=", 0) == 0) {
      kRows = std::atoi(Arg.c_str() + 7);
      if (kRows < 2) {
        std::fprintf(stderr, "bench_mdb_components: --rows must be 2 or more\n");
        return 2;
      }
    } else {
      argv[Kept++] = argv[i];
    }
  }
  argc = Kept;
  sys::SetSystemCodePage(936);
  MdbComponentsStartup();
  {
    gDataFile = u"/tmp/bench_mdb_components.";
    gDataFile += IntToStr(static_cast<int>(::getpid()));
    gDataFile += u".dat";
    TComponent Owner(nullptr);
    gTable = new TMdbTable(&Owner);
    gTable->SetTableName(u"Customers");
    AddBenchmarkSchema(gTable->FieldDefs());
    gTable->CreateTable();
    auto Add = [](const char* Name, void (*Run)(benchmark::State&)) {
      benchmark::RegisterBenchmark(Name, Run)->Unit(benchmark::kMillisecond);
    };
    Add("BM_MdbAppend", BM_MdbAppend);
    Add("BM_MdbInsert", BM_MdbInsert);
    Add("BM_MdbSaveToFile", BM_MdbSaveToFile);
    Add("BM_MdbSaveToStream", BM_MdbSaveToStream);
    // Emptying takes next to nothing while each iteration reloads untimed: the count is fixed.
    benchmark::RegisterBenchmark("BM_MdbEmptyDataSet", BM_MdbEmptyDataSet)->Unit(benchmark::kMillisecond)->Iterations(20);
    Add("BM_MdbLoadFromFile", BM_MdbLoadFromFile);
    Add("BM_MdbLoadFromStream", BM_MdbLoadFromStream);
    Add("BM_ZlibDeflate1", BM_ZlibDeflate1);
    Add("BM_ZlibInflate", BM_ZlibInflate);
    Add("BM_MdbSaveStreamNone", BM_MdbSaveStreamNone);
    Add("BM_MdbLoadStreamNone", BM_MdbLoadStreamNone);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gTable->Close();
    if (FileExists(gDataFile)) DeleteFile(gDataFile);
  }
  MdbComponentsShutdown();
  return 0;
}
