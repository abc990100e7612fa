// Mdb expressions: a filter "A > 500 AND B LIKE 'k%'" counted over a table and Locates of a key
// served by an index, each beside the same work in SQLite in memory (a prepared SELECT COUNT(*) ...
// WHERE, a prepared point SELECT). The table: Id Integer (indexed), A Integer (Id mod 1000),
// B String(10) ("k" or "m" then the Id). Reports the heap allocations per row of the filter.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "AllocationCounter.h"
#include "engines/mdb/query/MdbExpression.h"
#include "engines/mdb/storage/MdbEngine.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/testing/MdbTestDefinitions.h"
#include "platform/rtl/Variant.h"

namespace {

// The two filters select the same rows. For example, row 502 (A 502, B "k502") passes, while row
// 501 (A 501, B "m501") fails the LIKE.
constexpr char16_t kFilter[] = u"A > 500 AND B LIKE 'k%'";
constexpr char kSqliteFilter[] = "SELECT COUNT(*) FROM t WHERE a > 500 AND b LIKE 'k%'";
// Both lookup benchmarks make this many searches per iteration, and each checks afterwards that
// every one of them found its key.
constexpr int kLocates = 10000;

// 'm' when i is a multiple of 3 and 'k' otherwise, so 0 gives "m0", 1 gives "k1" and 3 gives "m3":
// two rows in three match LIKE 'k%'.
std::string KeyText(int i) {
  std::string S(1, i % 3 ? 'k' : 'm');
  S += std::to_string(i);
  return S;
}

// One Mdb table of N rows per size, made once and kept for the program's life.
class TMdbFixture {
 public:
  // Made on first request and kept in a function-static map keyed by row count. The filter and
  // Locate benchmarks of one size therefore share one cursor, and the fill runs before any timing
  // loop.
  static TMdbFixture& Get(int Rows) {
    static std::map<int, std::unique_ptr<TMdbFixture>> All;
    auto& F = All[Rows];
    if (!F) F = std::make_unique<TMdbFixture>(Rows);
    return *F;
  }
  explicit TMdbFixture(int Rows) {
    // The engine and query subsystems start before the session connects and before any cursor or
    // filter is made.
    MdbEngineStartup();
    MdbQueryStartup();
    Session.InMemory = true;
    Session.FDatabaseName = Session.FDatabaseFileName = "MEMORY";
    Session.SetConnected(true);
    TMdbFieldDefs Fields;
    TMdbIndexDefs Indexes;
    // The order fixes the field numbers that SetFieldValue uses below: Id is 0, A is 1 and B is 2.
    for (auto [Name, Type, Size] : {std::tuple{u"Id", aftInteger, 0}, {u"A", aftInteger, 0}, {u"B", aftString, 10}})
      AddField(Fields, Name, Type, Size);
    AddIndex(Indexes, u"ById", u"Id");
    // The row count is part of the name, so 25,000 rows give table "T25000".
    const String Table = u"T" + UTF8ToString(std::to_string(Rows));
    Cursor = Session.CreateLocalCursor(Table);
    Cursor->FInMemory = true;
    Cursor->OpenTableByFieldDefs(&Fields, &Indexes, nullptr);
    Cursor->UseOwnRecordBuffer();
    for (int i = 0; i < Rows; ++i) {
      Byte* B = Cursor->CurrentRecordBuffer();
      // Every row starts from a record reset to its defaults in the cursor's own buffer, then gets
      // its three fields and is posted.
      Cursor->InternalInitRecord(B, true);
      TMdbVariant Id, A, Text;
      Id.SetAsInteger(i);
      Cursor->SetFieldValue(&Id, 0, true, B);
      A.SetAsInteger(i % 1000);
      Cursor->SetFieldValue(&A, 1, true, B);
      Text.SetAsString(KeyText(i));
      Cursor->SetFieldValue(&Text, 2, true, B);
      Cursor->InternalPost(true);
    }
  }
  TMdbLocalSession Session;
  std::unique_ptr<TMdbLocalCursor> Cursor;
};

// The same rows in SQLite in memory.
class TSqliteFixture {
 public:
  static TSqliteFixture& Get(int Rows) {
    static std::map<int, std::unique_ptr<TSqliteFixture>> All;
    auto& F = All[Rows];
    if (!F) F = std::make_unique<TSqliteFixture>(Rows);
    return *F;
  }
  explicit TSqliteFixture(int Rows) {
    // One in-memory SQLite database per size. The inserts run in a single transaction, and
    // SQLITE_TRANSIENT makes SQLite copy the text of B, which dies at the end of each loop pass.
    sqlite3_open(":memory:", &Db);
    sqlite3_exec(Db, "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b VARCHAR(10))", nullptr, nullptr, nullptr);
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* Insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?, ?)", -1, &Insert, nullptr);
    for (int i = 0; i < Rows; ++i) {
      const std::string B = KeyText(i);
      sqlite3_bind_int(Insert, 1, i);
      sqlite3_bind_int(Insert, 2, i % 1000);
      sqlite3_bind_text(Insert, 3, B.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(Insert);
      sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3* Db = nullptr;
};

void BM_MdbFilterCount(benchmark::State& State) {
  const int Rows = static_cast<int>(State.range(0));
  TMdbLocalCursor* C = TMdbFixture::Get(Rows).Cursor.get();
  Int64 Count = 0;
  long long Allocations = 0;
  for (auto _ : State) {
    // Activation and deactivation are timed, but the allocation counter brackets only the count.
    // For example, 2,500,000 allocations over 10 iterations of 25,000 rows report 10 allocs/row.
    C->ActivateFilters(kFilter, false, false);
    const long long Before = benchalloc::Count();
    Count = C->GetRecordCount();
    Allocations += benchalloc::Count() - Before;
    C->DeactivateFilters();
  }
  State.counters["rows"] = static_cast<double>(Count);
  State.counters["allocs/row"] = static_cast<double>(Allocations) / static_cast<double>(State.iterations()) / Rows;
  State.SetItemsProcessed(State.iterations() * Rows);
}
BENCHMARK(BM_MdbFilterCount)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SqliteFilterCount(benchmark::State& State) {
  const int Rows = static_cast<int>(State.range(0));
  sqlite3* Db = TSqliteFixture::Get(Rows).Db;
  sqlite3_stmt* S = nullptr;
  // Prepared once outside the loop: each iteration steps to the single COUNT row and resets the
  // statement for the next run.
  sqlite3_prepare_v2(Db, kSqliteFilter, -1, &S, nullptr);
  int Count = 0;
  for (auto _ : State) {
    sqlite3_step(S);
    Count = sqlite3_column_int(S, 0);
    sqlite3_reset(S);
  }
  sqlite3_finalize(S);
  State.counters["rows"] = Count;
  State.SetItemsProcessed(State.iterations() * Rows);
}
BENCHMARK(BM_SqliteFilterCount)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_MdbLocate(benchmark::State& State) {
  const int Rows = static_cast<int>(State.range(0));
  TMdbLocalCursor* C = TMdbFixture::Get(Rows).Cursor.get();
  int Found = 0;
  for (auto _ : State) {
    Found = 0;
    // The keys run (k * 7919) % Rows: at 25,000 rows, k = 4 gives 31,676 % 25,000 = 6,676. The
    // largest product, 9,999 * 7,919, fits an int. Found adds the boolean result of each Locate.
    for (int k = 0; k < kLocates; ++k) Found += C->Locate(u"Id", Variant((k * 7919) % Rows), false, false);
  }
  // Found holds only the last iteration's total, so a miss in that iteration fails the run.
  if (Found != kLocates) State.SkipWithError("a key was not found");
  State.SetItemsProcessed(State.iterations() * kLocates);
}
BENCHMARK(BM_MdbLocate)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SqlitePointSelect(benchmark::State& State) {
  const int Rows = static_cast<int>(State.range(0));
  sqlite3* Db = TSqliteFixture::Get(Rows).Db;
  sqlite3_stmt* S = nullptr;
  sqlite3_prepare_v2(Db, "SELECT id, a, b FROM t WHERE id = ?", -1, &S, nullptr);
  int Found = 0;
  for (auto _ : State) {
    Found = 0;
    for (int k = 0; k < kLocates; ++k) {
      // The same key sequence as BM_MdbLocate, so both engines search identical keys.
      sqlite3_bind_int(S, 1, (k * 7919) % Rows);
      Found += sqlite3_step(S) == SQLITE_ROW;
      sqlite3_reset(S);
    }
  }
  sqlite3_finalize(S);
  if (Found != kLocates) State.SkipWithError("a key was not found");
  State.SetItemsProcessed(State.iterations() * kLocates);
}
BENCHMARK(BM_SqlitePointSelect)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
