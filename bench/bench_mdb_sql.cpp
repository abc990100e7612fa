// Mdb SQL through the query component beside the same queries in SQLite in memory: a point lookup by
// an indexed key (the statement kept, a new parameter value each run), a range of 1,000 keys, a join
// of 10,000 rows probing an index, ORDER BY over 100,000 rows, GROUP BY of 100,000 rows into 1,000
// groups (COUNT and SUM), INTERSECT and EXCEPT of two 100,000-row results, INSERT ... SELECT
// of t's 100,000 rows (and of a 50,000-row copy of its start) into an empty table c of the same
// columns (emptied outside the timing), CREATE
// INDEX over 50,000 and 100,000 rows (dropped outside the timing), and (Mdb
// alone) a stored function called on each of 100,000 rows. Every result row is read. Tables: t (id
// Integer indexed, a Integer = id * 7919 mod 100,000, b String(10)) of 100,000
// rows; u (id Integer, tid Integer = id * 13 mod 100,000) of 10,000 rows; g (id Integer = row mod
// 1,000, tid Integer = row) of 100,000 rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "engines/mdb/components/MdbQuery.h"
#include "engines/mdb/components/MdbSessions.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/query/MdbExpression.h"
#include "platform/db/Fields.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr int kRows = 100000;
constexpr int kJoinRows = 10000;
constexpr int kGroups = 1000;

int AOf(int i) { return static_cast<int>((static_cast<long long>(i) * 7919) % kRows); }

class TMdbFixture {
 public:
  static TMdbFixture& Get() {
    static TMdbFixture F;
    return F;
  }
  TMdbFixture() {
    MdbComponentsStartup();
    MdbQueryStartup();
    Make(u"t", kRows, true, FillT);
    Make(u"u", kJoinRows, false, [](TMdbCursor* C, Byte* B, int i) {
      TMdbVariant Id, T;
      Id.SetAsInteger(i);
      C->SetFieldValue(&Id, 0, true, B);
      T.SetAsInteger(static_cast<int>((static_cast<long long>(i) * 13) % kRows));
      C->SetFieldValue(&T, 1, true, B);
    });
    Make(u"g", kRows, false, [](TMdbCursor* C, Byte* B, int i) {
      TMdbVariant K, V;
      K.SetAsInteger(i % kGroups);
      C->SetFieldValue(&K, 0, true, B);
      V.SetAsInteger(i);
      C->SetFieldValue(&V, 1, true, B);
    });
  }

  // Row i of t.
  static void FillT(TMdbCursor* C, Byte* B, int i) {
    TMdbVariant Id, A, Text;
    Id.SetAsInteger(i);
    C->SetFieldValue(&Id, 0, true, B);
    A.SetAsInteger(AOf(i));
    C->SetFieldValue(&A, 1, true, B);
    Text.SetAsString("k" + std::to_string(i));
    C->SetFieldValue(&Text, 2, true, B);
  }

  template <class F>
  void Make(const String& Name, int Rows, bool Wide, F&& Fill) {
    TMdbTable T(nullptr);
    T.SetTableName(Name);
    T.FieldDefs().Add(u"id", ftInteger);
    if (Wide) {
      T.FieldDefs().Add(u"a", ftInteger);
      T.FieldDefs().Add(u"b", ftString, 10);
      T.IndexDefs().Add(Name + u"_id", u"id", {});
    } else {
      T.FieldDefs().Add(u"tid", ftInteger);
    }
    T.CreateTable();
    T.Open();
    TMdbCursor* C = T.Handle();
    Byte* B = C->UseOwnRecordBuffer();
    for (int i = 0; i < Rows; ++i) {
      C->InternalInitRecord(B, true);
      Fill(C, B, i);
      C->InternalPost(true);
    }
    T.Close();
  }
};

class TSqliteFixture {
 public:
  static TSqliteFixture& Get() {
    static TSqliteFixture F;
    return F;
  }
  TSqliteFixture() {
    sqlite3_open(":memory:", &Db);
    sqlite3_exec(Db, "CREATE TABLE t (id INTEGER, a INTEGER, b VARCHAR(10)); CREATE INDEX t_id ON t (id);"
                     "CREATE TABLE u (id INTEGER, tid INTEGER); CREATE TABLE g (id INTEGER, tid INTEGER)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* S = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?, ?)", -1, &S, nullptr);
    for (int i = 0; i < kRows; ++i) {
      const std::string B = "k" + std::to_string(i);
      sqlite3_bind_int(S, 1, i);
      sqlite3_bind_int(S, 2, AOf(i));
      sqlite3_bind_text(S, 3, B.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(S);
      sqlite3_reset(S);
    }
    sqlite3_finalize(S);
    sqlite3_prepare_v2(Db, "INSERT INTO u VALUES (?, ?)", -1, &S, nullptr);
    for (int i = 0; i < kJoinRows; ++i) {
      sqlite3_bind_int(S, 1, i);
      sqlite3_bind_int(S, 2, static_cast<int>((static_cast<long long>(i) * 13) % kRows));
      sqlite3_step(S);
      sqlite3_reset(S);
    }
    sqlite3_finalize(S);
    sqlite3_prepare_v2(Db, "INSERT INTO g VALUES (?, ?)", -1, &S, nullptr);
    for (int i = 0; i < kRows; ++i) {
      sqlite3_bind_int(S, 1, i % kGroups);
      sqlite3_bind_int(S, 2, i);
      sqlite3_step(S);
      sqlite3_reset(S);
    }
    sqlite3_finalize(S);
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_exec(Db, "CREATE TABLE c (id INTEGER, a INTEGER, b VARCHAR(10))", nullptr, nullptr, nullptr);
  }
  sqlite3* Db = nullptr;
};

// Opens Q, reads the first column of every row, closes it; the rows read.
long long ReadAll(TMdbQuery& Q) {
  long long n = 0, Sum = 0;
  Q.Open();
  TField* F = Q.Fields()[0];
  for (Q.First(); !Q.Eof(); Q.Next()) {
    Sum += F->AsInteger();
    ++n;
  }
  Q.Close();
  benchmark::DoNotOptimize(Sum);
  return n;
}

long long SqliteReadAll(sqlite3_stmt* S) {
  long long n = 0, Sum = 0;
  while (sqlite3_step(S) == SQLITE_ROW) {
    Sum += sqlite3_column_int(S, 0);
    ++n;
  }
  sqlite3_reset(S);
  benchmark::DoNotOptimize(Sum);
  return n;
}

constexpr const char* kRange = "SELECT id, b FROM t WHERE id >= 50000 AND id < 51000";
constexpr const char* kJoin = "SELECT u.id, t.b FROM u JOIN t ON t.id = u.tid";
constexpr const char* kOrder = "SELECT id, a FROM t ORDER BY a";
constexpr const char* kGroupBy = "SELECT id, COUNT(*), SUM(tid) FROM g GROUP BY id";
constexpr const char* kIntersect = "SELECT id FROM t INTERSECT SELECT a FROM t";
constexpr const char* kExcept = "SELECT id FROM t EXCEPT SELECT a FROM t";

void BM_MdbPointLookup(benchmark::State& State) {
  TMdbFixture::Get();
  TMdbQuery Q(nullptr);
  Q.SQL().SetText(u"SELECT id, a, b FROM t WHERE id = :k");
  Q.Prepare();
  int k = 0;
  long long Rows = 0;
  for (auto _ : State) {
    Q.Params()[0]->SetAsInteger(k = (k + 7919) % kRows);
    Rows += ReadAll(Q);
  }
  State.counters["rows/run"] = static_cast<double>(Rows) / static_cast<double>(State.iterations());
}
// A stored function called on each of t's 100,000 rows: the call node looks the function up once per
// statement run and each call runs the parsed definition on a copy of its list (no parse per call).
void BM_MdbStoredFunctionPerRow(benchmark::State& State) {
  TMdbFixture::Get();
  static const bool Created = [] {
    TMdbQuery C(nullptr);
    C.SQL().SetText(u"CREATE FUNCTION per_row(a: INTEGER, b: INTEGER = 1): INTEGER; BEGIN END;");
    C.ExecSQL();
    return true;
  }();
  benchmark::DoNotOptimize(Created);
  TMdbQuery Q(nullptr);
  Q.SQL().SetText(u"SELECT id, per_row(a) FROM t");
  long long Rows = 0;
  for (auto _ : State) Rows += ReadAll(Q);
  State.counters["rows/run"] = static_cast<double>(Rows) / static_cast<double>(State.iterations());
}

BENCHMARK(BM_MdbPointLookup)->Unit(benchmark::kMicrosecond);

void BM_SqlitePointLookup(benchmark::State& State) {
  sqlite3* Db = TSqliteFixture::Get().Db;
  sqlite3_stmt* S = nullptr;
  sqlite3_prepare_v2(Db, "SELECT id, a, b FROM t WHERE id = ?", -1, &S, nullptr);
  int k = 0;
  long long Rows = 0;
  for (auto _ : State) {
    sqlite3_bind_int(S, 1, k = (k + 7919) % kRows);
    Rows += SqliteReadAll(S);
  }
  sqlite3_finalize(S);
  State.counters["rows/run"] = static_cast<double>(Rows) / static_cast<double>(State.iterations());
}
BENCHMARK(BM_SqlitePointLookup)->Unit(benchmark::kMicrosecond);

void MdbQueryBench(benchmark::State& State, const char* SQL) {
  TMdbFixture::Get();
  TMdbQuery Q(nullptr);
  Q.SQL().SetText(UTF8ToString(SQL));
  long long Rows = 0;
  for (auto _ : State) Rows = ReadAll(Q);
  State.counters["rows"] = static_cast<double>(Rows);
}

void SqliteQueryBench(benchmark::State& State, const char* SQL) {
  sqlite3* Db = TSqliteFixture::Get().Db;
  sqlite3_stmt* S = nullptr;
  sqlite3_prepare_v2(Db, SQL, -1, &S, nullptr);
  long long Rows = 0;
  for (auto _ : State) Rows = SqliteReadAll(S);
  sqlite3_finalize(S);
  State.counters["rows"] = static_cast<double>(Rows);
}

void BM_MdbRange(benchmark::State& State) { MdbQueryBench(State, kRange); }
void BM_SqliteRange(benchmark::State& State) { SqliteQueryBench(State, kRange); }
void BM_MdbJoin(benchmark::State& State) { MdbQueryBench(State, kJoin); }
void BM_SqliteJoin(benchmark::State& State) { SqliteQueryBench(State, kJoin); }
void BM_MdbOrderBy(benchmark::State& State) { MdbQueryBench(State, kOrder); }
void BM_SqliteOrderBy(benchmark::State& State) { SqliteQueryBench(State, kOrder); }
void BM_MdbGroupBy(benchmark::State& State) { MdbQueryBench(State, kGroupBy); }
void BM_SqliteGroupBy(benchmark::State& State) { SqliteQueryBench(State, kGroupBy); }
void BM_MdbIntersect(benchmark::State& State) { MdbQueryBench(State, kIntersect); }
void BM_SqliteIntersect(benchmark::State& State) { SqliteQueryBench(State, kIntersect); }
void BM_MdbExcept(benchmark::State& State) { MdbQueryBench(State, kExcept); }
void BM_SqliteExcept(benchmark::State& State) { SqliteQueryBench(State, kExcept); }
// INSERT ... SELECT of N rows: t itself for 100,000, else a table of t's first N rows made as t is
// (indexed on id), dropped again afterwards; 50,000 and 100,000 show how the copy grows.
void BM_MdbInsertSelect(benchmark::State& State) {
  const int N = static_cast<int>(State.range(0));
  const String From = N == kRows ? String(u"t") : u"t" + IntToStr(N);
  if (N != kRows) TMdbFixture::Get().Make(From, N, true, TMdbFixture::FillT);
  TMdbFixture::Get();
  TMdbTable C(nullptr);
  C.SetTableName(u"c");
  C.FieldDefs().Add(u"id", ftInteger);
  C.FieldDefs().Add(u"a", ftInteger);
  C.FieldDefs().Add(u"b", ftString, 10);
  C.CreateTable();
  TMdbQuery Q(nullptr);
  Q.SQL().SetText(u"INSERT INTO c SELECT id, a, b FROM " + From);
  long long Rows = 0;
  for (auto _ : State) {
    State.PauseTiming();
    C.EmptyTable();
    State.ResumeTiming();
    Q.ExecSQL();
    Rows = Q.RowsAffected();
  }
  C.DeleteTable();
  if (N != kRows) {
    TMdbTable T(nullptr);
    T.SetTableName(From);
    T.DeleteTable();
  }
  State.counters["rows"] = static_cast<double>(Rows);
}

void BM_SqliteInsertSelect(benchmark::State& State) {
  sqlite3* Db = TSqliteFixture::Get().Db;
  long long Rows = 0;
  for (auto _ : State) {
    State.PauseTiming();
    sqlite3_exec(Db, "DELETE FROM c", nullptr, nullptr, nullptr);
    State.ResumeTiming();
    sqlite3_exec(Db, "INSERT INTO c SELECT id, a, b FROM t", nullptr, nullptr, nullptr);
    Rows = sqlite3_changes(Db);
  }
  State.counters["rows"] = static_cast<double>(Rows);
}

// CREATE INDEX on a (pseudo-random order) of a table of the first N rows of t, dropped again
// outside the timing; 50,000 and 100,000 rows show how the build grows.
String IndexTableName(int Rows) { return u"ix" + IntToStr(Rows); }

void BM_MdbCreateIndex(benchmark::State& State) {
  const int Rows = static_cast<int>(State.range(0));
  TMdbFixture::Get().Make(IndexTableName(Rows), Rows, false, [](TMdbCursor* C, Byte* B, int i) {
    TMdbVariant Id, A;
    Id.SetAsInteger(i);
    C->SetFieldValue(&Id, 0, true, B);
    A.SetAsInteger(AOf(i));
    C->SetFieldValue(&A, 1, true, B);
  });
  TMdbQuery Create(nullptr), Drop(nullptr);
  Create.SQL().SetText(u"CREATE INDEX ix_a ON " + IndexTableName(Rows) + u" (tid)");
  Drop.SQL().SetText(u"DROP INDEX " + IndexTableName(Rows) + u".ix_a");
  for (auto _ : State) {
    Create.ExecSQL();
    State.PauseTiming();
    Drop.ExecSQL();
    State.ResumeTiming();
  }
  TMdbTable T(nullptr);
  T.SetTableName(IndexTableName(Rows));
  T.DeleteTable();
  State.counters["rows"] = Rows;
}

void BM_SqliteCreateIndex(benchmark::State& State) {
  const int Rows = static_cast<int>(State.range(0));
  sqlite3* Db = TSqliteFixture::Get().Db;
  const std::string Table = "ix" + std::to_string(Rows);
  sqlite3_exec(Db, ("CREATE TABLE " + Table + " AS SELECT id, a AS tid FROM t WHERE id < " + std::to_string(Rows)).c_str(),
               nullptr, nullptr, nullptr);
  const std::string Create = "CREATE INDEX ix_a ON " + Table + " (tid)";
  for (auto _ : State) {
    sqlite3_exec(Db, Create.c_str(), nullptr, nullptr, nullptr);
    State.PauseTiming();
    sqlite3_exec(Db, "DROP INDEX ix_a", nullptr, nullptr, nullptr);
    State.ResumeTiming();
  }
  sqlite3_exec(Db, ("DROP TABLE " + Table).c_str(), nullptr, nullptr, nullptr);
  State.counters["rows"] = Rows;
}

BENCHMARK(BM_MdbRange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteRange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MdbJoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteJoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MdbOrderBy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteOrderBy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MdbGroupBy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteGroupBy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MdbIntersect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteIntersect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MdbExcept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteExcept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MdbInsertSelect)->Arg(50000)->Arg(kRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsertSelect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MdbCreateIndex)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteCreateIndex)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK(BM_MdbStoredFunctionPerRow)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
