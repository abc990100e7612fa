// Mdb SQL through the query component beside the same queries in SQLite in memory (prepared statements
// through its C API), on identical data and, as far as the dialects allow, identical text. Each Mdb
// benchmark first runs its query once on both sides and fails (SkipWithError) when the two disagree
// on the row count or on a checksum over every column of every row; the timed runs read the first
// column of every row (a text's length), and the cases named ...Fields every field of every row as a
// dataset client does.
//
// Tables (made once, through the engines' fastest own paths, outside any timing):
// - t: id INTEGER (a unique index, 0..n-1: the key), grp INTEGER (indexed, id * 7919 mod 1,000), name VARCHAR(12)
//   ("n" and a permutation of id halved: every name twice), val DOUBLE (0 to 999.99, another
//   permutation), dt DATE; 100,000 rows, and t1m of the same shape with 1,000,000 rows for the
//   queries whose growth is checked (made on first use).
// - dim: id INTEGER (indexed, 0..999), label VARCHAR(12), w INTEGER (id mod 4); 1,000 rows.
// - j0..j23: id INTEGER (indexed), nxt INTEGER, 10 rows each, for the chain joins.
// - tp: (id INTEGER NOT NULL, k INTEGER, g INTEGER, s VARCHAR(12), f DOUBLE, d DATE, PRIMARY KEY (id)),
//   made through each engine's CREATE TABLE (the anchor's ordinary integer primary key table), and an
//   index on k (a permutation of id); t's 100,000 rows, k in place of grp's permutation, g = grp.
// Data-changing benchmarks work on their own copies of t, refilled outside the timing.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engines/mdb/components/MdbQuery.h"
#include "engines/mdb/components/MdbSessions.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/query/MdbExpression.h"
#include "platform/db/Fields.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/Pages.h"

namespace {

constexpr int kRows = 100000;
constexpr int kBigRows = 1000000;
constexpr int kGroups = 1000;
constexpr int kLookups = 10000;
constexpr int kChainRows = 10;
constexpr int kMaxChain = 24;

long long Permute(long long i, long long Prime, long long n) { return (i * Prime) % n; }
// tp's k of row i: a permutation of 0..kRows-1.
int KeyOf(int i) { return static_cast<int>(Permute(i, 7919, kRows)); }

// Prefix and the number's digits (built in place: a literal added to a temporary string makes GCC warn
// of overlapping copies that cannot happen).
std::string Named(const char* Prefix, long long Number) {
  std::string S(Prefix);
  S += std::to_string(Number);
  return S;
}

// Row i of a t of n rows.
struct TRow {
  int Id, Grp;
  std::string Name;
  double Val;
  int Day;  // days after 2000-01-01
};
TRow RowOf(int i, int n) {
  return {i, static_cast<int>(Permute(i, 7919, kGroups)), Named("n", Permute(i, 7919, n) / 2),
          static_cast<double>(Permute(i, 104729, n) % 100000) / 100.0, i % 3650};
}
constexpr double kDay2000 = 36526.0;  // 2000-01-01 as a day count from 1899-12-30

// ---- checksums: the same figure from either engine's rows ----------------------------------------

struct TResult {
  long long Rows = 0;
  long long Sum = 0;
  bool operator==(const TResult&) const = default;
};

long long TextSum(std::u16string_view S) {
  long long h = 0;
  for (char16_t C : S) h = h * 31 + C;
  return h;
}
long long NumberSum(double V) { return std::llround(V * 100.0); }

class TMdbFixture {
 public:
  static TMdbFixture& Get() {
    static TMdbFixture F;
    return F;
  }
  TMdbFixture() {
    MdbComponentsStartup();
    MdbQueryStartup();
    MakeT(u"t", kRows);
    TMdbTable T(nullptr);
    Define(T, u"dim", {{u"id", ftInteger, 0}, {u"label", ftString, 12}, {u"w", ftInteger, 0}}, true);
    Fill(T, kGroups, [](TMdbCursor* C, Byte* B, int i) {
      Set(C, B, 0, i);
      SetText(C, B, 1, Named("d", i));
      Set(C, B, 2, i % 4);
    });
    for (int j = 0; j < kMaxChain; ++j) {
      TMdbTable J(nullptr);
      Define(J, UTF8ToString(Named("j", j)), {{u"id", ftInteger, 0}, {u"nxt", ftInteger, 0}}, true);
      Fill(J, kChainRows, [](TMdbCursor* C, Byte* B, int i) {
        Set(C, B, 0, i);
        Set(C, B, 1, (i + 1) % kChainRows);
      });
    }
    MakeKeyed();
  }
  // tp, through SQL (the primary key as a client declares it), filled through the cursor.
  static void MakeKeyed() {
    for (const char16_t* SQL : {u"CREATE TABLE tp (id INTEGER NOT NULL, k INTEGER, g INTEGER, s VARCHAR(12), "
                                u"f DOUBLE, d DATE, PRIMARY KEY (id))",
                                u"CREATE INDEX tp_k ON tp (k)"}) {
      TMdbQuery Q(nullptr);
      Q.SQL().SetText(SQL);
      Q.ExecSQL();
    }
    TMdbTable T(nullptr);
    T.SetTableName(u"tp");
    Fill(T, kRows, [](TMdbCursor* C, Byte* B, int i) {
      const int Key = KeyOf(i);
      SetRow(C, B, RowOf(i, kRows), &Key);
    });
  }
  // Row R's fields in t's order (id, grp, name, val, dt), Key (tp's k) after id when given.
  static void SetRow(TMdbCursor* C, Byte* B, const TRow& R, const int* Key = nullptr) {
    int f = 0;
    Set(C, B, f++, R.Id);
    if (Key != nullptr) Set(C, B, f++, *Key);
    Set(C, B, f++, R.Grp);
    SetText(C, B, f++, R.Name);
    TMdbVariant V, D;
    V.SetAsDouble(R.Val);
    C->SetFieldValue(&V, f++, true, B);
    D.SetAsTDate(kDay2000 + R.Day);
    C->SetFieldValue(&D, f, true, B);
  }

  struct TCol {
    const char16_t* Name;
    TFieldType Type;
    int Size;
  };
  static void Define(TMdbTable& T, const String& Name, std::initializer_list<TCol> Cols, bool IndexId) {
    T.SetTableName(Name);
    for (const TCol& C : Cols) T.FieldDefs().Add(C.Name, C.Type, C.Size);
    if (IndexId) T.IndexDefs().Add(Name + u"_id", u"id", {});
    T.CreateTable();
  }
  static void Set(TMdbCursor* C, Byte* B, int Field, int V) {
    TMdbVariant X;
    X.SetAsInteger(V);
    C->SetFieldValue(&X, Field, true, B);
  }
  static void SetText(TMdbCursor* C, Byte* B, int Field, const std::string& V) {
    TMdbVariant X;
    X.SetAsString(V);
    C->SetFieldValue(&X, Field, true, B);
  }
  template <class F>
  static void Fill(TMdbTable& T, int Rows, F&& Row) {
    T.Open();
    TMdbCursor* C = T.Handle();
    Byte* B = C->UseOwnRecordBuffer();
    for (int i = 0; i < Rows; ++i) {
      C->InternalInitRecord(B, true);
      Row(C, B, i);
      C->InternalPost(true);
    }
    T.Close();
  }
  // A table of t's shape; Rows of t's rows (of an n-row t) when Rows > 0, and indexes on id and grp
  // when Indexed.
  static void MakeT(const String& Name, int Rows, int n = kRows, bool Indexed = true) {
    TMdbTable T(nullptr);
    T.SetTableName(Name);
    T.FieldDefs().Add(u"id", ftInteger);
    T.FieldDefs().Add(u"grp", ftInteger);
    T.FieldDefs().Add(u"name", ftString, 12);
    T.FieldDefs().Add(u"val", ftFloat);
    T.FieldDefs().Add(u"dt", ftDate);
    if (Indexed) {
      T.IndexDefs().Add(Name + u"_id", u"id", {ixUnique});
      T.IndexDefs().Add(Name + u"_grp", u"grp", {});
    }
    T.CreateTable();
    if (Rows == 0) return;
    Fill(T, Rows, [n](TMdbCursor* C, Byte* B, int i) { SetRow(C, B, RowOf(i, n)); });
  }
  static void EnsureBig() {
    static const bool Made = [] {
      Get();
      MakeT(u"t1m", kBigRows, kBigRows);
      return true;
    }();
    benchmark::DoNotOptimize(Made);
  }
};

void Exec(sqlite3* Db, const std::string& SQL) {
  char* Error = nullptr;
  if (sqlite3_exec(Db, SQL.c_str(), nullptr, nullptr, &Error) != SQLITE_OK) {
    const std::string Message = Error != nullptr ? Error : "?";
    sqlite3_free(Error);
    throw std::runtime_error(SQL + ": " + Message);
  }
}

sqlite3_stmt* Prepare(sqlite3* Db, const std::string& SQL) {
  sqlite3_stmt* S = nullptr;
  if (sqlite3_prepare_v2(Db, SQL.c_str(), -1, &S, nullptr) != SQLITE_OK)
    throw std::runtime_error(SQL + ": " + sqlite3_errmsg(Db));
  return S;
}

class TSqliteFixture {
 public:
  static TSqliteFixture& Get() {
    static TSqliteFixture F;
    return F;
  }
  TSqliteFixture() {
    sqlite3_open(":memory:", &Db);
    MakeT("t", kRows);
    Exec(Db, "CREATE TABLE dim (id INTEGER, label VARCHAR(12), w INTEGER); CREATE INDEX dim_id ON dim (id)");
    Exec(Db, "BEGIN");
    sqlite3_stmt* S = Prepare(Db, "INSERT INTO dim VALUES (?, ?, ?)");
    for (int i = 0; i < kGroups; ++i) {
      const std::string L = Named("d", i);
      sqlite3_bind_int(S, 1, i);
      sqlite3_bind_text(S, 2, L.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(S, 3, i % 4);
      sqlite3_step(S);
      sqlite3_reset(S);
    }
    sqlite3_finalize(S);
    for (int j = 0; j < kMaxChain; ++j) {
      const std::string J = Named("j", j);
      Exec(Db, "CREATE TABLE " + J + " (id INTEGER, nxt INTEGER); CREATE INDEX " + J + "_id ON " + J + " (id)");
      for (int i = 0; i < kChainRows; ++i)
        Exec(Db, "INSERT INTO " + J + Named(" VALUES (", i) + Named(", ", (i + 1) % kChainRows) + ")");
    }
    Exec(Db, "COMMIT");
    Exec(Db, "CREATE TABLE tp (id INTEGER NOT NULL, k INTEGER, g INTEGER, s VARCHAR(12), f DOUBLE, d DATE, "
             "PRIMARY KEY (id)); CREATE INDEX tp_k ON tp (k)");
    Exec(Db, "BEGIN");
    S = Prepare(Db, "INSERT INTO tp VALUES (?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < kRows; ++i) {
      const TRow R = RowOf(i, kRows);
      sqlite3_bind_int(S, 1, R.Id);
      sqlite3_bind_int(S, 2, KeyOf(i));
      sqlite3_bind_int(S, 3, R.Grp);
      sqlite3_bind_text(S, 4, R.Name.c_str(), static_cast<int>(R.Name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(S, 5, R.Val);
      sqlite3_bind_int(S, 6, R.Day);
      sqlite3_step(S);
      sqlite3_reset(S);
    }
    sqlite3_finalize(S);
    Exec(Db, "COMMIT");
  }
  void MakeT(const std::string& Name, int Rows, int n = kRows, bool Indexed = true) {
    Exec(Db, "CREATE TABLE " + Name + " (id INTEGER, grp INTEGER, name VARCHAR(12), val DOUBLE, dt DATE)");
    if (Indexed)
      Exec(Db, "CREATE UNIQUE INDEX " + Name + "_id ON " + Name + " (id); CREATE INDEX " + Name + "_grp ON " + Name + " (grp)");
    if (Rows == 0) return;
    Exec(Db, "BEGIN");
    sqlite3_stmt* S = Prepare(Db, "INSERT INTO " + Name + " VALUES (?, ?, ?, ?, ?)");
    for (int i = 0; i < Rows; ++i) {
      const TRow R = RowOf(i, n);
      BindRow(S, R);
      sqlite3_step(S);
      sqlite3_reset(S);
    }
    sqlite3_finalize(S);
    Exec(Db, "COMMIT");
  }
  static void BindRow(sqlite3_stmt* S, const TRow& R) {
    sqlite3_bind_int(S, 1, R.Id);
    sqlite3_bind_int(S, 2, R.Grp);
    sqlite3_bind_text(S, 3, R.Name.c_str(), static_cast<int>(R.Name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(S, 4, R.Val);
    sqlite3_bind_int(S, 5, R.Day);
  }
  void EnsureBig() {
    if (Big) return;
    MakeT("t1m", kBigRows, kBigRows);
    Big = true;
  }
  sqlite3* Db = nullptr;
  bool Big = false;
};

// ---- reading results ------------------------------------------------------------------------------

// Opens Q, reads the first column of every row, closes it; the rows read.
long long ReadAll(TMdbQuery& Q) {
  long long n = 0, Sum = 0;
  Q.Open();
  TField* F = Q.Fields()[0];
  const bool Text = F->DataType() == ftString || F->DataType() == ftWideString;
  for (Q.First(); !Q.Eof(); Q.Next()) {
    Sum += Text ? static_cast<long long>(F->AsString().size()) : F->AsInteger();
    ++n;
  }
  Q.Close();
  benchmark::DoNotOptimize(Sum);
  return n;
}

long long SqliteReadAll(sqlite3_stmt* S, const std::vector<int>& /*Types*/) {
  long long n = 0, Sum = 0;
  while (sqlite3_step(S) == SQLITE_ROW) {
    Sum += sqlite3_column_int(S, 0);
    ++n;
  }
  sqlite3_reset(S);
  benchmark::DoNotOptimize(Sum);
  return n;
}

// Opens Q and reads it as a dataset client does: every field of every row, each value taken in the
// field's own type (AsInteger, AsLargeInt, AsFloat, AsString; Value for any other), the fields looked
// up once per open; closes it. The rows read. Nullable: as a client that allows NULLs reads, IsNull
// first, then AsString for a text and AsFloat for any other.
template <bool Nullable>
long long ReadFields(TMdbQuery& Q) {
  long long n = 0, Sum = 0;
  Q.Open();
  const int Count = Q.Fields().Count();
  for (Q.First(); !Q.Eof(); Q.Next()) {
    for (int c = 0; c < Count; ++c) {
      TField* F = Q.Fields()[c];
      if constexpr (Nullable) {
        if (F->IsNull()) continue;
        const bool Text = F->DataType() == ftString || F->DataType() == ftWideString;
        Sum += Text ? static_cast<long long>(F->AsString().size()) : NumberSum(F->AsFloat());
        continue;
      }
      switch (F->DataType()) {
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftAutoInc:
          Sum += F->AsInteger();
          break;
        case ftLargeint:
          Sum += F->AsLargeInt();
          break;
        case ftFloat:
        case ftCurrency:
          Sum += NumberSum(F->AsFloat());
          break;
        case ftString:
        case ftWideString:
        case ftFixedChar:
          Sum += static_cast<long long>(F->AsString().size());
          break;
        default:
          Sum += F->Value().IsNull() ? 0 : 1;
      }
    }
    ++n;
  }
  Q.Close();
  benchmark::DoNotOptimize(Sum);
  return n;
}
constexpr auto ReadEveryField = ReadFields<false>;

// The type of each column in S's first row (NULL where there is none): the types a client that knows
// its schema reads the columns in. S is reset.
std::vector<int> ColumnTypes(sqlite3_stmt* S) {
  std::vector<int> Types(static_cast<std::size_t>(sqlite3_column_count(S)), SQLITE_NULL);
  if (sqlite3_step(S) == SQLITE_ROW)
    for (std::size_t c = 0; c < Types.size(); ++c) Types[c] = sqlite3_column_type(S, static_cast<int>(c));
  sqlite3_reset(S);
  return Types;
}

// The anchor's side of ReadFields: every column of every row taken in its type, known before (Types)
// or, with AskType, asked of each value as a client that allows NULLs does; a text copied out of the
// statement (its bytes last only until the next step).
template <bool AskType>
long long SqliteReadColumns(sqlite3_stmt* S, const std::vector<int>& Types) {
  long long n = 0, Sum = 0;
  const int Count = static_cast<int>(Types.size());
  while (sqlite3_step(S) == SQLITE_ROW) {
    for (int c = 0; c < Count; ++c) {
      switch (AskType ? sqlite3_column_type(S, c) : Types[static_cast<std::size_t>(c)]) {
        case SQLITE_INTEGER:
          Sum += sqlite3_column_int64(S, c);
          break;
        case SQLITE_FLOAT:
          Sum += NumberSum(sqlite3_column_double(S, c));
          break;
        case SQLITE_TEXT: {
          const auto* Text = reinterpret_cast<const char*>(sqlite3_column_text(S, c));
          const std::string Copy(Text, static_cast<std::size_t>(sqlite3_column_bytes(S, c)));
          Sum += static_cast<long long>(Copy.size());
          break;
        }
        default:
          break;
      }
    }
    ++n;
  }
  sqlite3_reset(S);
  benchmark::DoNotOptimize(Sum);
  return n;
}
constexpr auto SqliteReadEveryColumn = SqliteReadColumns<false>;

// Every column of every row: numbers to hundredths, texts by their characters, dates skipped (the two
// engines hand them out in different forms).
TResult MdbChecksum(TMdbQuery& Q) {
  TResult R;
  Q.Open();
  for (Q.First(); !Q.Eof(); Q.Next()) {
    ++R.Rows;
    for (int c = 0; c < Q.Fields().Count(); ++c) {
      TField* F = Q.Fields()[c];
      if (F->IsNull()) continue;
      switch (F->DataType()) {
        case ftString:
        case ftWideString:
        case ftFixedChar:
        case ftMemo:
          R.Sum += TextSum(F->AsString());
          break;
        case ftDate:
        case ftTime:
        case ftDateTime:
        case ftTimeStamp:
          break;
        default:
          R.Sum += NumberSum(F->AsFloat());
      }
    }
  }
  Q.Close();
  return R;
}

TResult SqliteChecksum(sqlite3_stmt* S) {
  TResult R;
  while (sqlite3_step(S) == SQLITE_ROW) {
    ++R.Rows;
    for (int c = 0; c < sqlite3_column_count(S); ++c) {
      const char* Declared = sqlite3_column_decltype(S, c);
      if (Declared != nullptr && std::string(Declared) == "DATE") continue;
      switch (sqlite3_column_type(S, c)) {
        case SQLITE_NULL:
          break;
        case SQLITE_TEXT: {
          const auto* Text = reinterpret_cast<const char*>(sqlite3_column_text(S, c));
          R.Sum += TextSum(UTF8ToString(Text));
          break;
        }
        default:
          R.Sum += NumberSum(sqlite3_column_double(S, c));
      }
    }
  }
  sqlite3_reset(S);
  return R;
}

void Compare(benchmark::State& State, const TResult& Mdb, const TResult& Anchor) {
  State.counters["rows"] = static_cast<double>(Mdb.Rows);
  if (Mdb == Anchor) return;
  std::string Message = Named("results differ: Mdb ", Mdb.Rows);
  Message += Named(" rows, sum ", Mdb.Sum);
  Message += Named("; anchor ", Anchor.Rows);
  Message += Named(" rows, sum ", Anchor.Sum);
  State.SkipWithError(Message.c_str());
}

// ---- the queries ------------------------------------------------------------------------------------

// A query as each engine writes it (the same text but for TOP / LIMIT).
struct TQuery {
  const char* Mdb;
  const char* Anchor;
};

constexpr TQuery kRange{"SELECT id, name FROM t WHERE grp >= 500 AND grp < 510", nullptr};
constexpr TQuery kFilter{"SELECT id, val FROM t WHERE val >= 960", nullptr};
constexpr TQuery kGroupBy{"SELECT grp, COUNT(*), SUM(val), AVG(val) FROM t GROUP BY grp", nullptr};
constexpr TQuery kTopText{"SELECT TOP 10 id, name FROM t ORDER BY name, id",
                          "SELECT id, name FROM t ORDER BY name, id LIMIT 10"};
constexpr TQuery kOrderDouble{"SELECT id, val FROM t ORDER BY val DESC, id", nullptr};
constexpr TQuery kJoin{"SELECT t.id, dim.label FROM t JOIN dim ON dim.id = t.grp", nullptr};
constexpr TQuery kLeftJoin{"SELECT t.id, dim.label FROM t LEFT JOIN dim ON dim.id = t.grp AND dim.w = 1", nullptr};
constexpr TQuery kDistinct{"SELECT DISTINCT name FROM t", nullptr};
constexpr TQuery kInSubQuery{"SELECT id, grp FROM t WHERE grp IN (SELECT id FROM dim WHERE w = 1)", nullptr};
constexpr TQuery kUnion{"SELECT id, name FROM t WHERE id < 50000 UNION SELECT id, name FROM t WHERE id >= 50000",
                        nullptr};
constexpr TQuery kIntersect{"SELECT id FROM t INTERSECT SELECT grp FROM t", nullptr};
constexpr TQuery kExcept{"SELECT id FROM t EXCEPT SELECT grp FROM t", nullptr};

const char* AnchorText(const TQuery& Q) { return Q.Anchor != nullptr ? Q.Anchor : Q.Mdb; }

// How a benchmark reads a result: the first column of each row, or every field of every row.
using TMdbReader = long long (*)(TMdbQuery&);
// The anchor's readers take the columns' types, found before the timing.
using TSqliteReader = long long (*)(sqlite3_stmt*, const std::vector<int>&);

void MdbQueryBench(benchmark::State& State, const TQuery& Query, TMdbReader Read = ReadAll) {
  TMdbFixture::Get();
  TMdbQuery Q(nullptr);
  Q.SQL().SetText(UTF8ToString(Query.Mdb));
  sqlite3_stmt* S = Prepare(TSqliteFixture::Get().Db, AnchorText(Query));
  const TResult Anchor = SqliteChecksum(S);
  sqlite3_finalize(S);
  const TResult Mine = MdbChecksum(Q);
  long long Rows = 0;
  for (auto _ : State) Rows = Read(Q);
  benchmark::DoNotOptimize(Rows);
  Compare(State, Mine, Anchor);
}

void SqliteQueryBench(benchmark::State& State, const TQuery& Query, TSqliteReader Read = SqliteReadAll) {
  sqlite3_stmt* S = Prepare(TSqliteFixture::Get().Db, AnchorText(Query));
  // Finding the types runs the query once: only for a reader that needs them.
  const std::vector<int> Types = Read == SqliteReadAll ? std::vector<int>() : ColumnTypes(S);
  long long Rows = 0;
  for (auto _ : State) Rows = Read(S, Types);
  sqlite3_finalize(S);
  State.counters["rows"] = static_cast<double>(Rows);
}

// Query's text on t1m instead of t (every word "t"), for the growth from 100,000 to 1,000,000 rows.
std::string OnBigTable(const char* Text) {
  std::string Out;
  const std::string S(Text);
  const auto Word = [](char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_'; };
  for (std::size_t i = 0; i < S.size(); ++i) {
    const bool Alone = S[i] == 't' && (i == 0 || !Word(S[i - 1])) && (i + 1 == S.size() || !Word(S[i + 1]));
    Out += Alone ? std::string("t1m") : std::string(1, S[i]);
  }
  return Out;
}

void MdbBigQueryBench(benchmark::State& State, const TQuery& Query) {
  TMdbFixture::EnsureBig();
  TSqliteFixture::Get().EnsureBig();
  const std::string Mdb = OnBigTable(Query.Mdb), Anchor = OnBigTable(AnchorText(Query));
  MdbQueryBench(State, TQuery{Mdb.c_str(), Anchor.c_str()});
}

void SqliteBigQueryBench(benchmark::State& State, const TQuery& Query) {
  TSqliteFixture::Get().EnsureBig();
  const std::string Anchor = OnBigTable(AnchorText(Query));
  SqliteQueryBench(State, TQuery{Anchor.c_str(), nullptr});
}

// Each query on t, and (registered at the end) on t1m.
#define QUERY_BENCH(Name, Query, TimeUnit)                                                 \
  void BM_Mdb##Name(benchmark::State& State) { MdbQueryBench(State, Query); }              \
  void BM_Sqlite##Name(benchmark::State& State) { SqliteQueryBench(State, Query); }        \
  void BM_Mdb##Name##Big(benchmark::State& State) { MdbBigQueryBench(State, Query); }      \
  void BM_Sqlite##Name##Big(benchmark::State& State) { SqliteBigQueryBench(State, Query); } \
  BENCHMARK(BM_Mdb##Name)->Unit(benchmark::TimeUnit);                                      \
  BENCHMARK(BM_Sqlite##Name)->Unit(benchmark::TimeUnit)
#define BIG_QUERY_BENCH(Name)                                    \
  BENCHMARK(BM_Mdb##Name##Big)->Unit(benchmark::kMillisecond);   \
  BENCHMARK(BM_Sqlite##Name##Big)->Unit(benchmark::kMillisecond)

// ---- point lookups: one prepared statement, a new parameter value per lookup ------------------------

// Through t's unique index, and through tp's primary key (the anchor's rowid).
constexpr const char* kPoint = "SELECT id, grp, name, val FROM t WHERE id = ";
constexpr const char* kKeyPoint = "SELECT id, k, s, f FROM tp WHERE id = ";

void MdbPointLookups(benchmark::State& State, TMdbReader Read, const char* Point = kPoint) {
  TMdbFixture::Get();
  TMdbQuery Q(nullptr);
  Q.SQL().SetText(UTF8ToString(Point) + u":k");
  Q.Prepare();
  sqlite3_stmt* S = Prepare(TSqliteFixture::Get().Db, std::string(Point) + "?");
  TResult Mine, Anchor;
  for (int i = 0; i < 100; ++i) {
    const int k = static_cast<int>(Permute(i, 7919, kRows));
    Q.Params()[0]->SetAsInteger(k);
    const TResult M = MdbChecksum(Q);
    sqlite3_bind_int(S, 1, k);
    const TResult A = SqliteChecksum(S);
    Mine.Rows += M.Rows, Mine.Sum += M.Sum, Anchor.Rows += A.Rows, Anchor.Sum += A.Sum;
  }
  sqlite3_finalize(S);
  int k = 0;
  for (auto _ : State) {
    long long Rows = 0;
    for (int i = 0; i < kLookups; ++i) {
      Q.Params()[0]->SetAsInteger(k = (k + 7919) % kRows);
      Rows += Read(Q);
    }
    if (Rows != kLookups) State.SkipWithError("a lookup missed its row");
  }
  Compare(State, Mine, Anchor);
}

void SqlitePointLookups(benchmark::State& State, TSqliteReader Read, const char* Point = kPoint) {
  sqlite3_stmt* S = Prepare(TSqliteFixture::Get().Db, std::string(Point) + "?");
  sqlite3_bind_int(S, 1, 0);
  const std::vector<int> Types = ColumnTypes(S);
  int k = 0;
  for (auto _ : State) {
    long long Rows = 0;
    for (int i = 0; i < kLookups; ++i) {
      sqlite3_bind_int(S, 1, k = (k + 7919) % kRows);
      Rows += Read(S, Types);
    }
    benchmark::DoNotOptimize(Rows);
  }
  sqlite3_finalize(S);
}

void BM_MdbPointLookup(benchmark::State& State) { MdbPointLookups(State, ReadAll); }
void BM_SqlitePointLookup(benchmark::State& State) { SqlitePointLookups(State, SqliteReadAll); }
// The same lookups read as a dataset client reads them: every selected field after each open.
void BM_MdbPointLookupFields(benchmark::State& State) { MdbPointLookups(State, ReadEveryField); }
void BM_SqlitePointLookupFields(benchmark::State& State) { SqlitePointLookups(State, SqliteReadEveryColumn); }
// By primary key, each field read after asking whether it is NULL.
void BM_MdbPrimaryKeyLookup(benchmark::State& State) { MdbPointLookups(State, ReadFields<true>, kKeyPoint); }
void BM_SqlitePrimaryKeyLookup(benchmark::State& State) {
  SqlitePointLookups(State, SqliteReadColumns<true>, kKeyPoint);
}
BENCHMARK(BM_MdbPointLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePointLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MdbPointLookupFields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePointLookupFields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MdbPrimaryKeyLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePrimaryKeyLookup)->Unit(benchmark::kMillisecond);

QUERY_BENCH(Range, kRange, kMicrosecond);
QUERY_BENCH(FilterDouble, kFilter, kMillisecond);
QUERY_BENCH(GroupBy, kGroupBy, kMillisecond);
QUERY_BENCH(TopText, kTopText, kMillisecond);
QUERY_BENCH(OrderDouble, kOrderDouble, kMillisecond);
QUERY_BENCH(Join, kJoin, kMillisecond);
QUERY_BENCH(LeftJoin, kLeftJoin, kMillisecond);
QUERY_BENCH(Distinct, kDistinct, kMillisecond);
QUERY_BENCH(InSubQuery, kInSubQuery, kMillisecond);
QUERY_BENCH(Union, kUnion, kMillisecond);
QUERY_BENCH(Intersect, kIntersect, kMillisecond);
QUERY_BENCH(Except, kExcept, kMillisecond);
// The union again, read as a dataset client reads it: every field of every row.
void BM_MdbUnionFields(benchmark::State& State) { MdbQueryBench(State, kUnion, ReadEveryField); }
void BM_SqliteUnionFields(benchmark::State& State) { SqliteQueryBench(State, kUnion, SqliteReadEveryColumn); }
BENCHMARK(BM_MdbUnionFields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteUnionFields)->Unit(benchmark::kMillisecond);
// A union of a primary-key range and an index range, on tp.
constexpr TQuery kKeyUnion{"SELECT id FROM tp WHERE id < 50000 UNION SELECT k FROM tp WHERE k < 50000", nullptr};
void BM_MdbKeyUnion(benchmark::State& State) { MdbQueryBench(State, kKeyUnion); }
void BM_SqliteKeyUnion(benchmark::State& State) { SqliteQueryBench(State, kKeyUnion); }
BENCHMARK(BM_MdbKeyUnion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteKeyUnion)->Unit(benchmark::kMillisecond);


// ---- a chain join of N tables listed in a shuffled order ------------------------------------------

std::string ChainJoin(int N) {
  std::vector<int> Order(N);
  std::iota(Order.begin(), Order.end(), 0);
  std::shuffle(Order.begin(), Order.end(), std::mt19937(42));
  std::string From, Where;
  for (int j = 0; j < N; ++j) From += Named(j > 0 ? ", j" : "j", Order[j]);
  for (int j = 0; j + 1 < N; ++j)
    Where += Named(j > 0 ? " AND j" : "j", j) + Named(".nxt = j", j + 1) + ".id";
  return Named("SELECT j0.id, j", N - 1) + ".id FROM " + From + " WHERE " + Where;
}

// The same chain as explicit JOINs in that order: each JOIN's ON holds the links to the tables listed
// before it (none: a JOIN without ON, which pairs every row).
std::string ChainJoinOn(int N) {
  std::vector<int> Order(N), At(N);
  std::iota(Order.begin(), Order.end(), 0);
  std::shuffle(Order.begin(), Order.end(), std::mt19937(42));
  for (int k = 0; k < N; ++k) At[Order[k]] = k;
  std::string From = Named("j", Order[0]);
  for (int k = 1; k < N; ++k) {
    std::string On;
    for (int j = 0; j + 1 < N; ++j)
      if (std::max(At[j], At[j + 1]) == k) On += Named(On.empty() ? " ON j" : " AND j", j) + Named(".nxt = j", j + 1) + ".id";
    From += Named(" JOIN j", Order[k]) + On;
  }
  return Named("SELECT j0.id, j", N - 1) + ".id FROM " + From;
}

// The chain of State's table count, its text made by Text, on one engine.
template <class F>
void ChainBench(benchmark::State& State, std::string (*Text)(int), F&& Bench) {
  const std::string SQL = Text(static_cast<int>(State.range(0)));
  Bench(State, TQuery{SQL.c_str(), nullptr});
}
const auto kMdbChain = [](benchmark::State& State, const TQuery& Query) { MdbQueryBench(State, Query); };
const auto kSqliteChain = [](benchmark::State& State, const TQuery& Query) { SqliteQueryBench(State, Query); };
void BM_MdbChainJoin(benchmark::State& State) { ChainBench(State, ChainJoin, kMdbChain); }
void BM_SqliteChainJoin(benchmark::State& State) { ChainBench(State, ChainJoin, kSqliteChain); }
void BM_MdbChainJoinOn(benchmark::State& State) { ChainBench(State, ChainJoinOn, kMdbChain); }
void BM_SqliteChainJoinOn(benchmark::State& State) { ChainBench(State, ChainJoinOn, kSqliteChain); }

// ---- INSERT of n rows through one prepared statement with parameters, in one transaction ------------

constexpr const char* kInsert = "INSERT INTO c VALUES (";

void ExecMdb(const String& SQL) {
  TMdbQuery Q(nullptr);
  Q.SQL().SetText(SQL);
  Q.ExecSQL();
}

void BM_MdbInsert(benchmark::State& State) {
  const int N = static_cast<int>(State.range(0));
  TMdbFixture::Get();
  TMdbFixture::MakeT(u"c", 0, N, false);
  TMdbQuery Q(nullptr);
  Q.SQL().SetText(UTF8ToString(kInsert) + u":id, :grp, :name, :val, :dt)");
  Q.Prepare();
  TParam* P[5];
  for (int c = 0; c < 5; ++c) P[c] = Q.Params()[c];
  TMdbTable C(nullptr);
  C.SetTableName(u"c");
  for (auto _ : State) {
    State.PauseTiming();
    C.EmptyTable();
    State.ResumeTiming();
    ExecMdb(u"START TRANSACTION");
    for (int i = 0; i < N; ++i) {
      const TRow R = RowOf(i, N);
      P[0]->SetAsInteger(R.Id);
      P[1]->SetAsInteger(R.Grp);
      P[2]->SetAsString(UTF8ToString(R.Name));
      P[3]->SetAsFloat(R.Val);
      P[4]->SetAsDateTime(kDay2000 + R.Day);
      Q.ExecSQL();
    }
    ExecMdb(u"COMMIT");
  }
  TMdbQuery Check(nullptr);
  Check.SQL().SetText(u"SELECT id, grp, name, val FROM c");
  const TResult Mine = MdbChecksum(Check);
  Q.UnPrepare();
  C.DeleteTable();
  sqlite3* Db = TSqliteFixture::Get().Db;
  TSqliteFixture::Get().MakeT("ct", N, N, false);
  sqlite3_stmt* S = Prepare(Db, "SELECT id, grp, name, val FROM ct");
  const TResult Anchor = SqliteChecksum(S);
  sqlite3_finalize(S);
  Exec(Db, "DROP TABLE ct");
  Compare(State, Mine, Anchor);
}

void BM_SqliteInsert(benchmark::State& State) {
  const int N = static_cast<int>(State.range(0));
  TSqliteFixture& F = TSqliteFixture::Get();
  F.MakeT("c", 0, N, false);
  sqlite3_stmt* S = Prepare(F.Db, std::string(kInsert) + "?, ?, ?, ?, ?)");
  for (auto _ : State) {
    State.PauseTiming();
    Exec(F.Db, "DELETE FROM c");
    State.ResumeTiming();
    Exec(F.Db, "BEGIN");
    for (int i = 0; i < N; ++i) {
      TSqliteFixture::BindRow(S, RowOf(i, N));
      sqlite3_step(S);
      sqlite3_reset(S);
    }
    Exec(F.Db, "COMMIT");
  }
  sqlite3_finalize(S);
  Exec(F.Db, "DROP TABLE c");
}

// ---- UPDATE and DELETE of 10% of the rows, on a copy of t ------------------------------------------

constexpr const char* kUpdate = "UPDATE tu SET val = val + 1 WHERE grp < 100";
// The same change of the rows a range of the unique key chooses (10% of the 100,000-row copy): rows
// stored side by side in both engines, so that the change of each row, not the walk to it, is timed.
constexpr const char* kKeyRangeUpdate = "UPDATE tu SET val = val + 1 WHERE id < 10000";
constexpr const char* kDelete = "DELETE FROM tu WHERE grp < 100";
// The refill from t, or from t1m for the 1,000,000-row copies (the argument: the copy's rows).
std::string Refill(benchmark::State& State) {
  return std::string("INSERT INTO tu SELECT * FROM ") + (State.range(0) == kRows ? "t" : "t1m") + " WHERE grp < 100";
}
int CopyRows(benchmark::State& State) {
  const int N = static_cast<int>(State.range(0));
  if (N != kRows) {
    TMdbFixture::EnsureBig();
    TSqliteFixture::Get().EnsureBig();
  }
  return N;
}

// The anchor's count of the same change on the same rows; then the Mdb side's table goes too.
void CompareChange(benchmark::State& State, long long Rows, const char* Sql) {
  sqlite3* Db = TSqliteFixture::Get().Db;
  TSqliteFixture::Get().MakeT("tu", CopyRows(State), CopyRows(State));
  Exec(Db, Sql);
  const TResult Anchor{sqlite3_changes(Db), 0};
  Exec(Db, "DROP TABLE tu");
  TMdbTable T(nullptr);
  T.SetTableName(u"tu");
  T.DeleteTable();
  Compare(State, TResult{Rows, 0}, Anchor);
}

void MdbUpdateBench(benchmark::State& State, const char* Sql) {
  TMdbFixture::Get();
  TMdbFixture::MakeT(u"tu", CopyRows(State), CopyRows(State));
  TMdbQuery Q(nullptr);
  Q.SQL().SetText(UTF8ToString(Sql));
  long long Rows = 0;
  for (auto _ : State) {
    Q.ExecSQL();
    Rows = Q.RowsAffected();
  }
  CompareChange(State, Rows, Sql);
}

void SqliteUpdateBench(benchmark::State& State, const char* Sql) {
  TSqliteFixture& F = TSqliteFixture::Get();
  F.MakeT("tu", CopyRows(State), CopyRows(State));
  sqlite3_stmt* S = Prepare(F.Db, Sql);
  for (auto _ : State) {
    sqlite3_step(S);
    sqlite3_reset(S);
  }
  sqlite3_finalize(S);
  State.counters["rows"] = sqlite3_changes(F.Db);
  Exec(F.Db, "DROP TABLE tu");
}

void BM_MdbUpdate(benchmark::State& State) { MdbUpdateBench(State, kUpdate); }
void BM_SqliteUpdate(benchmark::State& State) { SqliteUpdateBench(State, kUpdate); }
void BM_MdbKeyRangeUpdate(benchmark::State& State) { MdbUpdateBench(State, kKeyRangeUpdate); }
void BM_SqliteKeyRangeUpdate(benchmark::State& State) { SqliteUpdateBench(State, kKeyRangeUpdate); }

void BM_MdbDelete(benchmark::State& State) {
  TMdbFixture::Get();
  TMdbFixture::MakeT(u"tu", CopyRows(State), CopyRows(State));
  TMdbQuery Q(nullptr), Refiller(nullptr);
  Q.SQL().SetText(UTF8ToString(kDelete));
  Refiller.SQL().SetText(UTF8ToString(Refill(State)));
  long long Rows = 0;
  for (auto _ : State) {
    Q.ExecSQL();
    Rows = Q.RowsAffected();
    State.PauseTiming();
    Refiller.ExecSQL();
    State.ResumeTiming();
  }
  CompareChange(State, Rows, kDelete);
}

void BM_SqliteDelete(benchmark::State& State) {
  TSqliteFixture& F = TSqliteFixture::Get();
  F.MakeT("tu", CopyRows(State), CopyRows(State));
  sqlite3_stmt* S = Prepare(F.Db, kDelete);
  long long Rows = 0;
  for (auto _ : State) {
    sqlite3_step(S);
    sqlite3_reset(S);
    Rows = sqlite3_changes(F.Db);
    State.PauseTiming();
    Exec(F.Db, Refill(State));
    State.ResumeTiming();
  }
  sqlite3_finalize(S);
  State.counters["rows"] = static_cast<double>(Rows);
  Exec(F.Db, "DROP TABLE tu");
}

// ---- UPDATE of one row by its key through one prepared statement, new values per run --------------

// A number and a text of varying length for each key, on a copy of t; each statement its own change.
constexpr const char* kKeyUpdate = "UPDATE tk SET val = ?, name = ? WHERE id = ?";
std::string KeyUpdateName(int k) { return Named("u", k); }
double KeyUpdateVal(int k) { return static_cast<double>(k % 1000) / 8.0; }
// One run of the embedded engine's prepared kKeyUpdate for row k.
void SqliteKeyUpdate(sqlite3_stmt* S, int k) {
  const std::string Name = KeyUpdateName(k);
  sqlite3_bind_double(S, 1, KeyUpdateVal(k));
  sqlite3_bind_text(S, 2, Name.c_str(), static_cast<int>(Name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(S, 3, k);
  sqlite3_step(S);
  sqlite3_reset(S);
}

void BM_MdbKeyUpdate(benchmark::State& State) {
  TMdbFixture::Get();
  TMdbFixture::MakeT(u"tk", kRows);
  TMdbQuery Q(nullptr);
  Q.SQL().SetText(UTF8ToString(kKeyUpdate));
  Q.Prepare();
  TParam* P[3] = {Q.Params()[0], Q.Params()[1], Q.Params()[2]};
  const auto Update = [&](int k) {
    P[0]->SetAsFloat(KeyUpdateVal(k));
    P[1]->SetAsString(UTF8ToString(KeyUpdateName(k)));
    P[2]->SetAsInteger(k);
    Q.ExecSQL();
    return Q.RowsAffected();
  };
  // The same first changes in both engines leave the same rows.
  for (int i = 0; i < 100; ++i) Update(static_cast<int>(Permute(i, 7919, kRows)));
  TMdbQuery Check(nullptr);
  Check.SQL().SetText(u"SELECT id, grp, name, val FROM tk");
  const TResult Mine = MdbChecksum(Check);
  sqlite3* Db = TSqliteFixture::Get().Db;
  TSqliteFixture::Get().MakeT("tk", kRows);
  sqlite3_stmt* S = Prepare(Db, kKeyUpdate);
  for (int i = 0; i < 100; ++i) SqliteKeyUpdate(S, static_cast<int>(Permute(i, 7919, kRows)));
  sqlite3_finalize(S);
  S = Prepare(Db, "SELECT id, grp, name, val FROM tk");
  const TResult Anchor = SqliteChecksum(S);
  sqlite3_finalize(S);
  Exec(Db, "DROP TABLE tk");
  int k = 0;
  for (auto _ : State) {
    long long Rows = 0;
    for (int i = 0; i < kLookups; ++i) Rows += Update(k = (k + 7919) % kRows);
    if (Rows != kLookups) State.SkipWithError("an update missed its row");
  }
  Q.UnPrepare();
  TMdbTable T(nullptr);
  T.SetTableName(u"tk");
  T.DeleteTable();
  Compare(State, Mine, Anchor);
}

void BM_SqliteKeyUpdate(benchmark::State& State) {
  TSqliteFixture& F = TSqliteFixture::Get();
  F.MakeT("tk", kRows);
  sqlite3_stmt* S = Prepare(F.Db, kKeyUpdate);
  int k = 0;
  for (auto _ : State) {
    for (int i = 0; i < kLookups; ++i) SqliteKeyUpdate(S, k = (k + 7919) % kRows);
  }
  sqlite3_finalize(S);
  Exec(F.Db, "DROP TABLE tk");
}

// ---- INSERT ... SELECT and CREATE INDEX ---------------------------------------------------------------

// INSERT ... SELECT of t's 100,000 rows into an empty table of its shape (emptied outside the timing).
void BM_MdbInsertSelect(benchmark::State& State) {
  TMdbFixture::Get();
  TMdbFixture::MakeT(u"ci", 0, kRows, false);
  TMdbTable C(nullptr);
  C.SetTableName(u"ci");
  TMdbQuery Q(nullptr);
  Q.SQL().SetText(u"INSERT INTO ci SELECT * FROM t");
  long long Rows = 0;
  for (auto _ : State) {
    State.PauseTiming();
    C.EmptyTable();
    State.ResumeTiming();
    Q.ExecSQL();
    Rows = Q.RowsAffected();
  }
  C.DeleteTable();
  State.counters["rows"] = static_cast<double>(Rows);
}

void BM_SqliteInsertSelect(benchmark::State& State) {
  TSqliteFixture& F = TSqliteFixture::Get();
  F.MakeT("ci", 0, kRows, false);
  for (auto _ : State) {
    State.PauseTiming();
    Exec(F.Db, "DELETE FROM ci");
    State.ResumeTiming();
    Exec(F.Db, "INSERT INTO ci SELECT * FROM t");
  }
  State.counters["rows"] = sqlite3_changes(F.Db);
  Exec(F.Db, "DROP TABLE ci");
}

// CREATE INDEX on t's grp (an integer) or name (a text), dropped again outside the timing; arguments 2
// and 3 on t1m.
const char* IndexColumn(benchmark::State& State) { return State.range(0) % 2 == 0 ? "grp" : "name"; }
const char* IndexTable(benchmark::State& State) {
  if (State.range(0) < 2) return "t";
  TMdbFixture::EnsureBig();
  TSqliteFixture::Get().EnsureBig();
  return "t1m";
}

void BM_MdbCreateIndex(benchmark::State& State) {
  TMdbFixture::Get();
  const String Column = UTF8ToString(IndexColumn(State));
  const String Table = UTF8ToString(IndexTable(State));
  TMdbQuery Create(nullptr), Drop(nullptr);
  Create.SQL().SetText(u"CREATE INDEX ix_b ON " + Table + u" (" + Column + u")");
  Drop.SQL().SetText(u"DROP INDEX " + Table + u".ix_b");
  for (auto _ : State) {
    Create.ExecSQL();
    State.PauseTiming();
    Drop.ExecSQL();
    State.ResumeTiming();
  }
  State.SetLabel(IndexColumn(State));
}

void BM_SqliteCreateIndex(benchmark::State& State) {
  sqlite3* Db = TSqliteFixture::Get().Db;
  const std::string Create = std::string("CREATE INDEX ix_b ON ") + IndexTable(State) + " (" + IndexColumn(State) + ")";
  for (auto _ : State) {
    Exec(Db, Create);
    State.PauseTiming();
    Exec(Db, "DROP INDEX ix_b");
    State.ResumeTiming();
  }
  State.SetLabel(IndexColumn(State));
}

// A stored function called on each of t's 100,000 rows: the call node looks the function up once per
// statement run and each call runs the parsed definition on a copy of its list (no parse per call).
void BM_MdbStoredFunctionPerRow(benchmark::State& State) {
  TMdbFixture::Get();
  static const bool Created = [] {
    ExecMdb(u"CREATE FUNCTION per_row(a: INTEGER, b: INTEGER = 1): INTEGER; BEGIN END;");
    return true;
  }();
  benchmark::DoNotOptimize(Created);
  TMdbQuery Q(nullptr);
  Q.SQL().SetText(u"SELECT id, per_row(grp) FROM t");
  long long Rows = 0;
  for (auto _ : State) Rows += ReadAll(Q);
  State.counters["rows/run"] = static_cast<double>(Rows) / static_cast<double>(State.iterations());
}

BENCHMARK(BM_MdbInsert)->Arg(kRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsert)->Arg(kRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MdbUpdate)->Arg(kRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteUpdate)->Arg(kRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MdbKeyRangeUpdate)->Arg(kRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteKeyRangeUpdate)->Arg(kRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MdbKeyUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteKeyUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MdbDelete)->Arg(kRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteDelete)->Arg(kRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MdbCreateIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteCreateIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MdbInsertSelect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsertSelect)->Unit(benchmark::kMillisecond);
// The chain joins: 24 tables for both engines; the plan's cost grows with the count, so 4 and 8 show
// the trend as well.
BENCHMARK(BM_MdbChainJoin)->Arg(4)->Arg(8)->Arg(kMaxChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteChainJoin)->Arg(4)->Arg(8)->Arg(kMaxChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MdbChainJoinOn)->Arg(4)->Arg(8)->Arg(kMaxChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteChainJoinOn)->Arg(4)->Arg(8)->Arg(kMaxChain)->Unit(benchmark::kMillisecond);
// The 1,000,000-row figures of the queries whose growth is watched (against their 100,000-row rows).
BIG_QUERY_BENCH(Range);
BIG_QUERY_BENCH(FilterDouble);
BIG_QUERY_BENCH(GroupBy);
BIG_QUERY_BENCH(TopText);
BIG_QUERY_BENCH(OrderDouble);
BIG_QUERY_BENCH(Join);
BIG_QUERY_BENCH(LeftJoin);
BIG_QUERY_BENCH(Distinct);
BIG_QUERY_BENCH(InSubQuery);
BIG_QUERY_BENCH(Union);
BIG_QUERY_BENCH(Intersect);
BIG_QUERY_BENCH(Except);
BENCHMARK(BM_MdbUpdate)->Arg(kBigRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteUpdate)->Arg(kBigRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MdbDelete)->Arg(kBigRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteDelete)->Arg(kBigRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MdbCreateIndex)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteCreateIndex)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MdbInsert)->Arg(kBigRows)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteInsert)->Arg(kBigRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MdbStoredFunctionPerRow)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Preparation of the whole process, before either engine runs: the C heap keeps what is freed, so
  // a query that builds large arrays each run does not have them mapped afresh run after run.
  sys::KeepFreedHeapMemory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
