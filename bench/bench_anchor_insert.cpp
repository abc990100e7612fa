// The outside anchor for the window's Append and Insert columns: the embedded SQL engine in memory
// taking the benchmark's seven-field rows through one prepared INSERT inside one transaction, each
// field bound in its type. Rows come from the window's own generator (DrawBenchmarkRow) and are shaped
// as the engines store them (the name in the system code page cut at 10 bytes, the address cut at 20
// characters, the comment whole), all before the clock starts: the clock covers the transaction, the
// prepare, the binds and steps, the finalize and the commit, the embedded engine's work alone. The
// generator's cost (its draws, the time of day, the code page conversions) is not the anchor's: it is
// the same in every column of the window. Each iteration starts from a new database (opened and closed
// outside the clock), as each test-all run starts from an empty table.
//   BM_AnchorInsert/N   N - 1 rows, the count a window run of N adds.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/testing/BenchmarkSchema.h"
#include "platform/sys/CodePage.h"

namespace {

void Check(int Result, sqlite3* Db) {
  if (Result != SQLITE_OK && Result != SQLITE_DONE) {
    std::fprintf(stderr, "anchor: %s\n", sqlite3_errmsg(Db));
    std::abort();
  }
}

// One row's values as they are bound: the name in code page bytes, the address and the comment in UTF-16.
struct TBoundRow {
  int CustomerID = 0;
  std::string Name;
  double Birthdate = 0;
  bool MaritalStatus = false;
  double Salary = 0;
  std::u16string Address;
  std::u16string Comment;
};

// The rows a run of Count adds (Count - 1 of them), drawn and shaped once.
std::vector<TBoundRow> DrawRows(int Count) {
  std::vector<TBoundRow> Rows;
  Rows.reserve(static_cast<std::size_t>(Count));
  for (int i = 1; i <= Count - 1; ++i) {
    const TBenchmarkRow Row = DrawBenchmarkRow(i + 1);
    char Name[10];
    char16_t Stored[10];
    const std::size_t NameBytes = sys::Utf16ToAnsi(Row.ContactName, Name, sizeof Name);
    const std::size_t Chars =
        std::min(sys::AnsiToUtf16(std::string_view(Name, NameBytes), Stored, std::size(Stored)), std::size(Stored));
    const std::u16string_view StoredName(Stored, Chars);
    TBoundRow Bound;
    Bound.CustomerID = Row.CustomerID;
    Bound.Name.assign(Name, NameBytes);
    Bound.Birthdate = Row.Birthdate;
    Bound.MaritalStatus = Row.MaritalStatus;
    Bound.Salary = Row.Salary;
    Bound.Address = (u"Address for " + std::u16string(StoredName)).substr(0, 20);
    Bound.Comment = u"Comment for " + std::u16string(StoredName);
    Rows.push_back(std::move(Bound));
  }
  return Rows;
}

void AddRows(sqlite3* Db, const std::vector<TBoundRow>& Rows) {
  Check(sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr), Db);
  sqlite3_stmt* S = nullptr;
  Check(sqlite3_prepare_v2(Db, "INSERT INTO Customers VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &S, nullptr), Db);
  for (const TBoundRow& Row : Rows) {
    sqlite3_bind_int(S, 1, Row.CustomerID);
    sqlite3_bind_text(S, 2, Row.Name.data(), static_cast<int>(Row.Name.size()), SQLITE_STATIC);
    sqlite3_bind_double(S, 3, Row.Birthdate);
    sqlite3_bind_int(S, 4, Row.MaritalStatus ? 1 : 0);
    sqlite3_bind_double(S, 5, Row.Salary);
    sqlite3_bind_text16(S, 6, Row.Address.data(), static_cast<int>(2 * Row.Address.size()), SQLITE_STATIC);
    sqlite3_bind_text16(S, 7, Row.Comment.data(), static_cast<int>(2 * Row.Comment.size()), SQLITE_STATIC);
    Check(sqlite3_step(S), Db);
    sqlite3_reset(S);
  }
  sqlite3_finalize(S);
  Check(sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr), Db);
}

void BM_AnchorInsert(benchmark::State& State) {
  const std::vector<TBoundRow> Rows = DrawRows(static_cast<int>(State.range(0)));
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
    AddRows(Db, Rows);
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
