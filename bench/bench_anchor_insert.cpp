// The outside anchor for the window's Append and Insert columns: the embedded SQL engine in memory
// taking the benchmark's seven-field rows through one prepared INSERT inside one transaction. Rows come
// from the window's own generator (DrawBenchmarkRow) and are shaped as the engines store them (the name
// in the system code page cut at 10 bytes, the address cut at 20 characters, the comment whole), so the
// generator's cost is in these figures as it is in the engines' columns. Each iteration starts from a
// new database, as each test-all run starts from an empty table.
//   BM_AnchorInsert/N   N - 1 rows, the count a window run of N adds.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "platform/db/testing/BenchmarkSchema.h"
#include "platform/sys/CodePage.h"

namespace {

void Check(int Result, sqlite3* Db) {
  if (Result != SQLITE_OK && Result != SQLITE_DONE) {
    std::fprintf(stderr, "anchor: %s\n", sqlite3_errmsg(Db));
    std::abort();
  }
}

void AddRows(sqlite3* Db, int Count) {
  Check(sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr), Db);
  sqlite3_stmt* S = nullptr;
  Check(sqlite3_prepare_v2(Db, "INSERT INTO Customers VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &S, nullptr), Db);
  char Name[10];
  char16_t Stored[10];
  char16_t Address[20];
  char16_t Comment[12 + 10];
  constexpr std::u16string_view kAddress = u"Address for ";
  constexpr std::u16string_view kComment = u"Comment for ";
  std::copy(kAddress.begin(), kAddress.end(), Address);
  std::copy(kComment.begin(), kComment.end(), Comment);
  for (int i = 1; i <= Count - 1; ++i) {
    const TBenchmarkRow Row = DrawBenchmarkRow(i + 1);
    const std::size_t NameBytes = sys::Utf16ToAnsi(Row.ContactName, Name, sizeof Name);
    const std::size_t Chars =
        std::min(sys::AnsiToUtf16(std::string_view(Name, NameBytes), Stored, std::size(Stored)), std::size(Stored));
    const std::size_t AddressChars = std::min(kAddress.size() + Chars, std::size(Address));
    std::copy_n(Stored, AddressChars - kAddress.size(), Address + kAddress.size());
    std::copy_n(Stored, Chars, Comment + kComment.size());
    sqlite3_bind_int(S, 1, Row.CustomerID);
    sqlite3_bind_text(S, 2, Name, static_cast<int>(NameBytes), SQLITE_STATIC);
    sqlite3_bind_double(S, 3, Row.Birthdate);
    sqlite3_bind_int(S, 4, Row.MaritalStatus ? 1 : 0);
    sqlite3_bind_double(S, 5, Row.Salary);
    sqlite3_bind_text16(S, 6, Address, static_cast<int>(2 * AddressChars), SQLITE_STATIC);
    sqlite3_bind_text16(S, 7, Comment, static_cast<int>(2 * (kComment.size() + Chars)), SQLITE_STATIC);
    Check(sqlite3_step(S), Db);
    sqlite3_reset(S);
  }
  sqlite3_finalize(S);
  Check(sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr), Db);
}

void BM_AnchorInsert(benchmark::State& State) {
  const int Count = static_cast<int>(State.range(0));
  for (auto _ : State) {
    State.PauseTiming();
    sqlite3* Db = nullptr;
    sqlite3_open(":memory:", &Db);
    Check(sqlite3_exec(Db,
                       "CREATE TABLE Customers (CustomerID INTEGER, ContactName VARCHAR(10), Birthdate DATETIME, "
                       "MaritalStatus BOOLEAN, Salary DOUBLE, Address NVARCHAR(20), Comment TEXT)",
                       nullptr, nullptr, nullptr),
          Db);
    State.ResumeTiming();
    AddRows(Db, Count);
    State.PauseTiming();
    sqlite3_close(Db);
    State.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_AnchorInsert)->Arg(50000)->Arg(1000000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  sys::SetSystemCodePage(936);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
