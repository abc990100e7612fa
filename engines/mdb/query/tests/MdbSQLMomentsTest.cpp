// DATE, TIME, DATETIME and TIMESTAMP values, the same values cast to DATETIME in an expression, and the
// numbers dates meet (a count of days, of milliseconds beside a TIME), through every construct that
// finds two values equal or orders them: the six comparisons, IN lists and IN sub-queries, ANY and ALL,
// joins, the simple CASE, UNION, INTERSECT and EXCEPT, DISTINCT, GROUP BY and COUNT(DISTINCT), each
// with and without an index on every column. The answers come from a model of the moment each value
// stands for in the two sources' common type, which the test computes itself: a DATE beside a TIME is
// its midnight and the TIME lies on 1899-12-30 (so DATE 1899-12-30 is TIME 00:00:00); a DATE beside a
// date-time is its day; a TIME beside a date-time is its time of day; a number beside a date is a day
// number (0001-01-01 being 1), beside a TIME milliseconds.
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "MdbQueryTestSupport.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/tests/MdbCalendar.h"

namespace {

constexpr std::int32_t kDayZero = 693594;  // 1899-12-30
constexpr std::int32_t kMsPerDay = 86400000;

std::string Two(int N) { return (N < 10 ? "0" : "") + std::to_string(N); }

std::string DateText(std::int32_t Day) {
  int Y, M, D;
  mdbcalendar::CivilOf(Day, Y, M, D);
  std::string Year = std::to_string(Y);
  Year.insert(0, 4 - Year.size(), '0');
  return Year + "/" + Two(M) + "/" + Two(D);
}

std::string TimeText(std::int32_t Ms) {
  return Two(Ms / 3600000) + ":" + Two(Ms / 60000 % 60) + ":" + Two(Ms / 1000 % 60);
}

// A value of a source as the model knows it.
struct TValue {
  std::int32_t Day = 0;  // DATE and date-times
  std::int32_t Ms = 0;   // TIME and date-times
  double Number = 0;     // INTEGER and DOUBLE
};

enum class TKind { Date, Time, Moment, Integer, Double };

struct TTable {
  const char* Name;
  const char* SqlType;
  TKind Kind;
  std::vector<TValue> Values;
};

const TTable kTables[] = {
    {"md", "DATE", TKind::Date, {{693593}, {kDayZero}, {693595}, {738960}, {1}, {3652059}}},
    {"mt", "TIME", TKind::Time, {{0, 0}, {0, 21600000}, {0, 49510000}, {0, 86399000}, {0, 693000}, {0, 1000}}},
    {"mdt",
     "DATETIME",
     TKind::Moment,
     {{kDayZero, 0}, {kDayZero, 21600000}, {693593, 21600000}, {738960, 0}, {738960, 49510000}, {1, 0}, {3652059, 86399000}}},
    {"mts", "TIMESTAMP", TKind::Moment, {{kDayZero, 0}, {693595, 0}, {738960, 21600000}, {738960, 49510000}, {693593, 86399000}}},
    {"mi", "INTEGER", TKind::Integer, {{0, 0, 1}, {0, 0, kDayZero}, {0, 0, 738960}, {0, 0, 3652059}, {0, 0, 1000}}},
    {"mf", "DOUBLE", TKind::Double, {{0, 0, 693594.25}, {0, 0, 738960.5}, {0, 0, 1.0}, {0, 0, 693594.0}, {0, 0, 1000.75}}},
};
constexpr int kTableCount = static_cast<int>(std::size(kTables));

std::string Literal(const TTable& T, const TValue& V) {
  switch (T.Kind) {
    case TKind::Date: return "CAST('" + DateText(V.Day) + "' AS DATE)";
    case TKind::Time: return "CAST('" + TimeText(V.Ms) + "' AS TIME)";
    case TKind::Moment: return "CAST('" + DateText(V.Day) + " " + TimeText(V.Ms) + "' AS DATETIME)";
    case TKind::Integer: return std::to_string(static_cast<std::int64_t>(V.Number));
    default: {
      char B[64];
      std::snprintf(B, sizeof B, "CAST(%.2f AS DOUBLE)", V.Number);
      return B;
    }
  }
}

// A source: a table's column as it is, or cast to DATETIME in the expression.
struct TSource {
  const char* Name;
  int Table;
  bool AsDateTime;
  TKind Kind() const { return AsDateTime ? TKind::Moment : kTables[Table].Kind; }
  std::string Expr(const std::string& Alias) const {
    return AsDateTime ? "CAST(" + Alias + ".v AS DATETIME)" : Alias + ".v";
  }
  std::string Literal(const TValue& V) const {
    const std::string L = ::Literal(kTables[Table], V);
    return AsDateTime ? "CAST(" + L + " AS DATETIME)" : L;
  }
  // The value as this source's kind holds it: a DATE cast to DATETIME is its midnight, a TIME its time
  // on 1899-12-30.
  TValue Held(const TValue& V) const {
    if (!AsDateTime) return V;
    if (kTables[Table].Kind == TKind::Date) return {V.Day, 0, 0};
    return {kDayZero, V.Ms, 0};
  }
};

const TSource kSources[] = {{"DATE", 0, false},     {"TIME", 1, false},    {"DATETIME", 2, false},
                            {"TIMESTAMP", 3, false}, {"DATE AS DATETIME", 0, true}, {"TIME AS DATETIME", 1, true},
                            {"INTEGER", 4, false},  {"DOUBLE", 5, false}};
constexpr int kSourceCount = static_cast<int>(std::size(kSources));

bool IsNumber(TKind K) { return K == TKind::Integer || K == TKind::Double; }

// The kind two values meet in.
TKind CommonKind(TKind A, TKind B) {
  if (A == B) return A;
  if (IsNumber(A)) return B;
  if (IsNumber(B)) return A;
  if (A == TKind::Moment) return B;  // a DATE or a TIME beside a date-time
  if (B == TKind::Moment) return A;
  return TKind::Moment;              // a DATE beside a TIME
}

// The value of kind K in the common kind C, as an ordered key.
std::pair<std::int64_t, std::int64_t> Key(TKind K, const TValue& V, TKind C) {
  const std::int64_t Whole = static_cast<std::int64_t>(std::trunc(V.Number));
  switch (C) {
    case TKind::Date:
      return {IsNumber(K) ? Whole : V.Day, 0};
    case TKind::Time:
      return {0, IsNumber(K) ? Whole % kMsPerDay : V.Ms};
    default:
      switch (K) {
        case TKind::Date: return {V.Day, 0};
        case TKind::Time: return {kDayZero, V.Ms};
        case TKind::Integer: return {Whole, 0};
        case TKind::Double: return {Whole, static_cast<std::int64_t>(std::nearbyint((V.Number - Whole) * kMsPerDay))};
        default: return {V.Day, V.Ms};
      }
  }
}

class MdbSQLMoments : public MdbSqlTest {
 protected:
  void SetUp() override {
    MdbSqlTest::SetUp();
    for (const TTable& T : kTables) {
      Exec(std::string("CREATE TABLE ") + T.Name + " (id INTEGER, v " + T.SqlType + ")");
      for (std::size_t i = 0; i < T.Values.size(); ++i)
        Exec(std::string("INSERT INTO ") + T.Name + " VALUES (" + std::to_string(i) + ", " + Literal(T, T.Values[i]) + ")");
    }
    Exec("CREATE TABLE two (n INTEGER)");
    Exec("INSERT INTO two VALUES (0)");
    Exec("INSERT INTO two VALUES (1)");
  }

  static const std::vector<TValue>& ValuesOf(const TSource& S) { return kTables[S.Table].Values; }

  // The keys of a source's rows in kind C.
  static std::vector<std::pair<std::int64_t, std::int64_t>> Keys(const TSource& S, TKind C) {
    std::vector<std::pair<std::int64_t, std::int64_t>> K;
    for (const TValue& V : ValuesOf(S)) K.push_back(Key(S.Kind(), S.Held(V), C));
    return K;
  }

  static std::string From(const TSource& A, const TSource& B) {
    return std::string(" FROM ") + kTables[A.Table].Name + " a, " + kTables[B.Table].Name + " b";
  }

  // Every construct over sources A and B against the model.
  void Check(const TSource& A, const TSource& B) {
    const TKind C = CommonKind(A.Kind(), B.Kind());
    const auto KA = Keys(A, C), KB = Keys(B, C);
    const std::string EA = A.Expr("a"), EB = B.Expr("b");
    const auto Pair = [](std::size_t x, std::size_t y) { return std::to_string(x) + " " + std::to_string(y); };
    // The six comparisons as one number: < 1, <= 2, = 4, <> 8, >= 16, > 32.
    std::string Bits;
    const std::pair<const char*, int> Ops[] = {{"<", 1}, {"<=", 2}, {"=", 4}, {"<>", 8}, {">=", 16}, {">", 32}};
    for (const auto& [Op, Bit] : Ops)
      Bits += std::string(Bits.empty() ? "" : " + ") + "CASE WHEN " + EA + " " + Op + " " + EB + " THEN " +
              std::to_string(Bit) + " ELSE 0 END";
    std::vector<std::string> Orders, Equal, Cases;
    std::vector<std::string> InB, NotInB, AboveAll, AtMostSome;
    for (std::size_t x = 0; x < KA.size(); ++x) {
      bool Any = false, Above = true, AtMost = false;
      for (std::size_t y = 0; y < KB.size(); ++y) {
        const int Code = KA[x] < KB[y] ? 1 + 2 + 8 : KA[x] == KB[y] ? 2 + 4 + 16 : 8 + 16 + 32;
        Orders.push_back(Pair(x, y) + " " + std::to_string(Code));
        Cases.push_back(Pair(x, y) + " " + (KA[x] == KB[y] ? "1" : "0"));
        if (KA[x] == KB[y]) Equal.push_back(Pair(x, y));
        Any = Any || KA[x] == KB[y];
        Above = Above && KA[x] > KB[y];
        AtMost = AtMost || KA[x] <= KB[y];
      }
      (Any ? InB : NotInB).push_back(std::to_string(x));
      if (Above) AboveAll.push_back(std::to_string(x));
      if (AtMost) AtMostSome.push_back(std::to_string(x));
    }
    const std::string TA = kTables[A.Table].Name, TB = kTables[B.Table].Name;
    EXPECT_EQ(Sorted(Select("SELECT a.id, b.id, " + Bits + From(A, B))), Sorted(Orders)) << "comparisons";
    EXPECT_EQ(Sorted(Select("SELECT a.id, b.id, CASE " + EA + " WHEN " + EB + " THEN 1 ELSE 0 END" + From(A, B))),
              Sorted(Cases))
        << "simple CASE";
    EXPECT_EQ(Sorted(Select("SELECT a.id, b.id FROM " + TA + " a JOIN " + TB + " b ON " + EA + " = " + EB)), Sorted(Equal))
        << "join";
    std::string List;
    for (const TValue& V : ValuesOf(B)) List += (List.empty() ? "" : ", ") + B.Literal(V);
    EXPECT_EQ(Sorted(Select("SELECT a.id FROM " + TA + " a WHERE " + EA + " IN (" + List + ")")), Sorted(InB)) << "IN list";
    const std::string Sub = "(SELECT " + EB + " FROM " + TB + " b)";
    EXPECT_EQ(Sorted(Select("SELECT a.id FROM " + TA + " a WHERE " + EA + " IN " + Sub)), Sorted(InB)) << "IN";
    EXPECT_EQ(Sorted(Select("SELECT a.id FROM " + TA + " a WHERE " + EA + " NOT IN " + Sub)), Sorted(NotInB)) << "NOT IN";
    EXPECT_EQ(Sorted(Select("SELECT a.id FROM " + TA + " a WHERE " + EA + " = ANY " + Sub)), Sorted(InB)) << "= ANY";
    EXPECT_EQ(Sorted(Select("SELECT a.id FROM " + TA + " a WHERE " + EA + " > ALL " + Sub)), Sorted(AboveAll)) << "> ALL";
    EXPECT_EQ(Sorted(Select("SELECT a.id FROM " + TA + " a WHERE " + EA + " <= ANY " + Sub)), Sorted(AtMostSome))
        << "<= ANY";
    // Set operations and duplicate searches keep one row per class of equal values.
    const std::set<std::pair<std::int64_t, std::int64_t>> SA(KA.begin(), KA.end()), SB(KB.begin(), KB.end());
    std::set<std::pair<std::int64_t, std::int64_t>> Both = SA;
    Both.insert(SB.begin(), SB.end());
    std::size_t Common = 0;
    for (const auto& K : SA) Common += SB.count(K);
    const std::string L = "SELECT " + EA + " FROM " + TA + " a", R = "SELECT " + EB + " FROM " + TB + " b";
    EXPECT_EQ(Select(L + " UNION " + R).size(), Both.size()) << "UNION";
    EXPECT_EQ(Select(L + " INTERSECT " + R).size(), Common) << "INTERSECT";
    EXPECT_EQ(Select(L + " EXCEPT " + R).size(), SA.size() - Common) << "EXCEPT";
    const std::string Mixed = "CASE WHEN w.n = 0 THEN " + EA + " ELSE " + EB + " END";
    const std::string Rows = From(A, B) + ", two w";
    EXPECT_EQ(Select("SELECT DISTINCT " + Mixed + Rows).size(), Both.size()) << "DISTINCT";
    EXPECT_EQ(Select("SELECT COUNT(DISTINCT " + Mixed + ")" + Rows), Lines({std::to_string(Both.size()).c_str()}))
        << "COUNT(DISTINCT)";
    EXPECT_EQ(Select("SELECT g, COUNT(*) FROM (SELECT " + Mixed + " AS g" + Rows + ") s GROUP BY g").size(), Both.size())
        << "GROUP BY";
  }

  void CheckAll() {
    for (const TSource& A : kSources)
      for (const TSource& B : kSources) {
        if (IsNumber(A.Kind()) && IsNumber(B.Kind())) continue;
        SCOPED_TRACE(std::string(A.Name) + " with " + B.Name);
        Check(A, B);
      }
  }
};

TEST_F(MdbSQLMoments, OneMomentIsOneValueEverywhereWithAndWithoutAnIndex) {
  CheckAll();
  for (const TTable& T : kTables) Exec(std::string("CREATE INDEX ") + T.Name + "_v ON " + T.Name + " (v)");
  SCOPED_TRACE("indexed");
  CheckAll();
}

}  // namespace

// ---- numbers outside the calendar -------------------------------------------------------------------
//
// A number beside a DATE or a DATETIME is read as a day number, beside a TIME as milliseconds, exactly
// as CAST reads it: where CAST refuses it (a day before 0001-01-01 or after 9999-12-31, milliseconds
// outside the day, the no-date mark -2147483648 among them), every construct that meets it with a date
// refuses it alike (30051, naming the number's own type and the date kind), and where CAST takes it the
// construct answers as it does over the CAST. So each construct is run twice, once as written and once
// with the number cast to the date kind it meets, and the two outcomes (rows, or code and message) must
// be one; the cast side is also checked not to be vacuous (a refusal outside, none inside). DATEADD and
// DATEDIFF read the number as CAST does too, but never raise: outside the calendar their result is NULL,
// as if the number were NULL.

namespace {

struct TNumberKind {
  const char* Sql;
  std::vector<long long> Values;
  bool Sweep;  // every construct, or the few below that stand for them
};

// Day numbers, milliseconds and the ends of each type: 693594 is 1899-12-30 (day zero of the no-date
// mark), 3652059 is 9999-12-31, 86399999 the last millisecond of a day.
const TNumberKind kNumberKinds[] = {
    {"INTEGER", {-2147483648LL, -5, 0, 1, 693594, 3652059, 3652060, 86399999, 86400000}, true},
    {"LARGEINT", {-9223372036854775807LL - 1, -1, 1, 3652059, 86400000, 1099511627776LL}, false},
    {"SMALLINT", {-32768, 0, 1, 32767}, false},
    {"CARDINAL", {0, 3652059, 86399999, 4294967295LL}, false},
    {"BYTE", {0, 255}, false},
};

struct TDateKind {
  const char* Column;
  const char* Sql;
  long long First, Last;  // what the kind holds of a number
};
const TDateKind kDateKinds[] = {
    {"d", "DATE", 1, 3652059}, {"dt", "DATETIME", 1, 3652059}, {"t", "TIME", 0, 86399999}};

// Constructs over the number {N} (one row, k) and a date {D} (four rows, c): a value per date row, the
// date rows they pick, or whether the number's row passes.
const char* const kPairs[] = {
    "SELECT c.id, CASE WHEN {N} = {D} THEN 1 ELSE 0 END FROM num k, dk c",
    "SELECT c.id, CASE WHEN {N} <> {D} THEN 1 ELSE 0 END FROM num k, dk c",
    "SELECT c.id, CASE WHEN {N} < {D} THEN 1 ELSE 0 END FROM num k, dk c",
    "SELECT c.id, CASE WHEN {N} <= {D} THEN 1 ELSE 0 END FROM num k, dk c",
    "SELECT c.id, CASE WHEN {N} > {D} THEN 1 ELSE 0 END FROM num k, dk c",
    "SELECT c.id, CASE WHEN {D} >= {N} THEN 1 ELSE 0 END FROM num k, dk c",
    "SELECT c.id, CASE WHEN {N} BETWEEN {D} AND {D} THEN 1 ELSE 0 END FROM num k, dk c",
    "SELECT c.id, CASE WHEN {D} BETWEEN {N} AND {N} THEN 1 ELSE 0 END FROM num k, dk c",
    "SELECT c.id, CASE WHEN {N} IN ({D}) THEN 1 ELSE 0 END FROM num k, dk c",
    "SELECT c.id, CASE WHEN {D} IN ({N}) THEN 1 ELSE 0 END FROM num k, dk c",
    "SELECT c.id, CASE {N} WHEN {D} THEN 1 ELSE 0 END FROM num k, dk c",
    "SELECT c.id, CASE {D} WHEN {N} THEN 1 ELSE 0 END FROM num k, dk c",
    "SELECT c.id, CASE WHEN NULLIF({D}, {N}) IS NULL THEN 1 ELSE 0 END FROM num k, dk c",
    "SELECT c.id FROM dk c WHERE {D} = {L}",
    "SELECT c.id FROM dk c WHERE {D} > {L}",
    "SELECT c.id FROM dk c WHERE {D} IN ({L})",
    "SELECT c.id FROM num k JOIN dk c ON {N} = {D}",
    "SELECT c.id FROM dk c JOIN num k ON {D} = {N}",
    "SELECT c.id FROM num k LEFT JOIN dk c ON {N} < {D}",
    "SELECT k.id FROM num k WHERE {N} IN (SELECT {D} FROM dk c)",
    "SELECT k.id FROM num k WHERE {N} NOT IN (SELECT {D} FROM dk c)",
    "SELECT k.id FROM num k WHERE {N} = ANY (SELECT {D} FROM dk c)",
    "SELECT k.id FROM num k WHERE {N} > ALL (SELECT {D} FROM dk c)",
    "SELECT k.id FROM num k WHERE {N} <= ANY (SELECT {D} FROM dk c)",
    "SELECT c.id FROM dk c WHERE {D} IN (SELECT {N} FROM num k)",
    "SELECT c.id FROM dk c WHERE {D} < ALL (SELECT {N} FROM num k)",
};
// The constructs every number kind runs (the others differ from them only by the construct).
const char* const kFewPairs[] = {kPairs[0], kPairs[2], kPairs[13], kPairs[16], kPairs[19], kPairs[24]};

// Date functions read a number as a date-time: its day number at midnight.
const char* const kFunctions[] = {
    "SELECT YEAR({N}) FROM num k",
    "SELECT QUARTER({N}) FROM num k",
    "SELECT MONTH({N}) FROM num k",
    "SELECT DAY({N}) FROM num k",
    "SELECT WEEKDAY({N}) FROM num k",
    "SELECT DAYOFWEEK({N}) FROM num k",
    "SELECT DAYOFYEAR({N}) FROM num k",
    "SELECT ISOWEEK({N}) FROM num k",
    "SELECT WEEK({N}) FROM num k",
    "SELECT DAYNAME({N}) FROM num k",
    "SELECT MONTHNAME({N}) FROM num k",
    "SELECT HOUR({N}) FROM num k",
    "SELECT MSECOND({N}) FROM num k",
    "SELECT TOSTRING({N}, 'YYYY-MM-DD HH:NN') FROM num k",
};
const char* const kFewFunctions[] = {kFunctions[0], kFunctions[13]};
// ... and so do DATEADD and DATEDIFF, which turn one no calendar holds into NULL.
const char* const kDateArithmetic[] = {
    "SELECT DATEDIFF(DAY, {N}, c.d) FROM num k, dk c",
    "SELECT DATEDIFF(MONTH, c.dt, {N}) FROM num k, dk c",
    "SELECT DATEDIFF(YEAR, {N}, {N}) FROM num k",
    "SELECT CAST(DATEADD(DAY, 1, {N}) AS DATETIME) FROM num k",
    "SELECT CAST(DATEADD(MONTH, -1, {N}) AS DATETIME) FROM num k",
    "SELECT c.id FROM num k, dk c WHERE DATEADD(YEAR, 0, {N}) = c.dt",
};

std::string Replace(std::string S, const std::string& From, const std::string& To) {
  for (std::size_t At = S.find(From); At != std::string::npos; At = S.find(From, At + To.size())) S.replace(At, From.size(), To);
  return S;
}

class MdbSQLOffCalendar : public MdbSqlTest {
 protected:
  void SetUp() override {
    MdbSqlTest::SetUp();
    Exec("CREATE TABLE dk (id INTEGER, d DATE, t TIME, dt DATETIME)");
    // 0001-01-01 and 9999-12-31 at midnight and at the last millisecond, 1899-12-30, and a day with a
    // time of day.
    const struct { int Id; long long Day, Ms; } Rows[] = {
        {1, 1, 0}, {2, 693594, 0}, {3, mdbcalendar::DayOf(2024, 3, 15), 43200000}, {4, 3652059, 86399999}};
    for (const auto& R : Rows) {
      const std::string Day = "CAST(" + std::to_string(R.Day) + " AS DATE)", Time = "CAST(" + std::to_string(R.Ms) + " AS TIME)";
      Exec("INSERT INTO dk VALUES (" + std::to_string(R.Id) + ", " + Day + ", " + Time + ", " + Day + " + " + Time + ")");
    }
  }

  // Rows sorted, or the refusal's code and message.
  std::string Outcome(const std::string& SQL) {
    try {
      std::string Text;
      for (const std::string& R : Sorted(Select(SQL))) Text += R + "|";
      return Text;
    } catch (const EMdbException& E) {
      return "error " + std::to_string(E.NativeError) + ": " + StringToUTF8(E.Message());
    }
  }

  // DATEADD or DATEDIFF over a number of kind Kind (in table num): as over the number cast to a
  // DATETIME where the calendar holds it, as over NULL where it does not; never a refusal.
  void CheckDateArithmetic(const TNumberKind& Kind, long long N, const std::string& Construct, bool Indexed) {
    const std::string Plain = Replace(Construct, "{N}", "k.n");
    SCOPED_TRACE(Plain + " with " + Kind.Sql + " " + std::to_string(N) + (Indexed ? ", indexed" : ""));
    const bool Inside = N >= 1 && N <= 3652059;
    const std::string Expected =
        Outcome(Replace(Construct, "{N}", Inside ? "CAST(k.n AS DATETIME)" : "CAST(NULL AS DATETIME)"));
    EXPECT_EQ(Expected.rfind("error", 0), std::string::npos) << Expected;
    EXPECT_EQ(Outcome(Plain), Expected);
  }

  // One construct for a number of kind Kind (already in table num) against date kind Date (nullptr:
  // a function, which reads the number as a DATETIME).
  void Check(const TNumberKind& Kind, long long N, const std::string& Construct, const TDateKind* Date,
             std::map<std::string, std::string>& Expected, bool Indexed) {
    const std::string Target = Date ? Date->Sql : "DATETIME";
    const std::string Literal = "CAST(" + std::to_string(N) + " AS " + Kind.Sql + ")";
    std::string Plain = Replace(Replace(Construct, "{N}", "k.n"), "{L}", Literal);
    std::string Cast = Replace(Replace(Construct, "{N}", "CAST(k.n AS " + Target + ")"), "{L}", "CAST(" + Literal + " AS " + Target + ")");
    if (Date) {
      Plain = Replace(Plain, "{D}", std::string("c.") + Date->Column);
      Cast = Replace(Cast, "{D}", std::string("c.") + Date->Column);
    }
    SCOPED_TRACE(Plain + " with " + Kind.Sql + " " + std::to_string(N) + (Indexed ? ", indexed" : ""));
    // The answer as the number cast: worked out once, without an index, which never changes it.
    auto It = Expected.find(Cast);
    if (It == Expected.end()) {
      It = Expected.emplace(Cast, Outcome(Cast)).first;
      const long long First = Date ? Date->First : 1, Last = Date ? Date->Last : 3652059;
      const bool Inside = N >= First && N <= Last;
      const std::string Refusal = std::string("error 30051: Cannot cast from '") +
                                  BaseFieldTypeName(SQLTypeNameToBaseFieldType(Kind.Sql)) + "' to '" + Target + "'";
      if (Inside) EXPECT_EQ(It->second.rfind("error", 0), std::string::npos) << It->second;
      else EXPECT_EQ(It->second.substr(0, Refusal.size()), Refusal);
    }
    EXPECT_EQ(Outcome(Plain), It->second);
  }

  void CheckAll(bool Indexed) {
    for (const TNumberKind& Kind : kNumberKinds) {
      Exec("DROP TABLE IF EXISTS num");
      Exec(std::string("CREATE TABLE num (id INTEGER, n ") + Kind.Sql + ")");
      if (Indexed) Exec("CREATE INDEX num_n ON num (n)");
      Exec("INSERT INTO num VALUES (1, 0)");
      for (long long N : Kind.Values) {
        Exec("UPDATE num SET n = " + std::to_string(N));
        std::map<std::string, std::string>& Expected = FExpected[std::string(Kind.Sql) + " " + std::to_string(N)];
        const auto Pairs = Kind.Sweep ? std::vector<const char*>(std::begin(kPairs), std::end(kPairs))
                                      : std::vector<const char*>(std::begin(kFewPairs), std::end(kFewPairs));
        for (const char* P : Pairs)
          for (const TDateKind& D : kDateKinds) Check(Kind, N, P, &D, Expected, Indexed);
        const auto Functions = Kind.Sweep ? std::vector<const char*>(std::begin(kFunctions), std::end(kFunctions))
                                          : std::vector<const char*>(std::begin(kFewFunctions), std::end(kFewFunctions));
        for (const char* F : Functions) Check(Kind, N, F, nullptr, Expected, Indexed);
        for (const char* F : kDateArithmetic) CheckDateArithmetic(Kind, N, F, Indexed);
      }
    }
  }

  std::map<std::string, std::map<std::string, std::string>> FExpected;
};

TEST_F(MdbSQLOffCalendar, ANumberMeetsADateAsCastReadsItOnEveryDoorWithAndWithoutAnIndex) {
  CheckAll(false);
  for (const char* Column : {"d", "t", "dt"})
    Exec(std::string("CREATE INDEX dk_") + Column + " ON dk (" + Column + ")");
  CheckAll(true);
}

}  // namespace
