// Two values of different types meeting in SQL: every column type with every column type (integers
// of each width and sign, AUTOINC, the floats, MONEY, BOOLEAN, the four text types, the dates, times
// and time stamps, MEMO and WIDEMEMO, BLOB, GRAPHIC and BYTES) through each comparison (with and
// without an index), +, -, *, /, CASE, COALESCE and UNION, INTERSECT and EXCEPT, with values at and
// past the bounds, before 1899-12-30 and at midnight. Numbers are checked against exact arithmetic
// done by the test, or the refusal the exact answer calls for; texts, dates and times against the
// values the test wrote; a pair with no common type is refused wherever it meets, and every pair
// gives the mirrored answer and the same column type in the other order. And the table of MONEY with
// every integer type as a user writes it.
#include <map>
#include <numeric>
#include <set>

#include "MdbQueryTestSupport.h"
#include "MdbValueKinds.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/runtime/tests/MdbCalendar.h"
#include "engines/mdb/runtime/tests/MdbExactNumbers.h"

namespace {

using namespace mdbexact;

// A value the exact model has no number for, as the test wrote it: a text (of any width, large or not),
// a date, time of day or time stamp (the engine's day number, 0001-01-01 being 1, and milliseconds
// since midnight), or bytes.
struct TModel {
  char Kind = 0;  // 't' text, 'd' date or time, 'b' bytes
  std::string Text;
  std::int32_t Date = INT32_MIN;  // none
  std::int32_t Time = -1;         // none
};

struct TLiteral {
  std::string Sql;
  TModel Model;
};

constexpr std::int32_t DayNumber(int y, int m, int d) { return static_cast<std::int32_t>(mdbcalendar::DayOf(y, m, d)); }

std::string Two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
std::string Ymd(int y, int m, int d) {
  std::string Y = std::to_string(y);
  Y.insert(0, 4 - Y.size(), '0');
  return Y + "/" + Two(m) + "/" + Two(d);
}
std::string Hns(int h, int n, int s) { return Two(h) + ":" + Two(n) + ":" + Two(s); }

TLiteral Text(const std::string& S) { return {"'" + S + "'", {'t', S}}; }
TLiteral Date(int y, int m, int d) { return {"CAST('" + Ymd(y, m, d) + "' AS DATE)", {'d', "", DayNumber(y, m, d), -1}}; }
TLiteral Time(int h, int n, int s) {
  return {"CAST('" + Hns(h, n, s) + "' AS TIME)", {'d', "", INT32_MIN, ((h * 60 + n) * 60 + s) * 1000}};
}
TLiteral Stamp(int y, int m, int d, int h, int n, int s) {
  return {"CAST('" + Ymd(y, m, d) + " " + Hns(h, n, s) + "' AS DATETIME)",
          {'d', "", DayNumber(y, m, d), ((h * 60 + n) * 60 + s) * 1000}};
}
TLiteral Bytes(const std::string& Hex, const std::string& Raw) { return {"TOBLOB('" + Hex + "', HEX)", {'b', Raw}}; }

struct TSqlType {
  const char* Sql;
  TMdbBaseFieldType Base;
  std::vector<TLiteral> Literals;  // for the types the exact model has no numbers for
};

const std::vector<TLiteral> kDates = {Date(2020, 1, 2),  Date(1999, 12, 31), Date(1, 1, 1),     Date(9999, 12, 31),
                                      Date(1800, 1, 1),  Date(1899, 12, 30), Date(2024, 3, 15)};
const std::vector<TLiteral> kStamps = {Stamp(2020, 1, 2, 10, 11, 12), Stamp(1999, 12, 31, 0, 0, 0),
                                       Stamp(2024, 3, 15, 0, 0, 0),   Stamp(2024, 3, 15, 13, 45, 10),
                                       Stamp(9999, 12, 31, 23, 59, 59), Stamp(1800, 1, 1, 0, 0, 0),
                                       Stamp(1, 1, 1, 0, 0, 0)};

const TSqlType kTypes[] = {
    {"SHORTINT", bftSignedInt8, {}},
    {"BYTE", bftUnsignedInt8, {}},
    {"SMALLINT", bftSignedInt16, {}},
    {"WORD", bftUnsignedInt16, {}},
    {"INTEGER", bftSignedInt32, {}},
    {"CARDINAL", bftUnsignedInt32, {}},
    {"LARGEINT", bftSignedInt64, {}},
    {"AUTOINC", bftSignedInt32, {}},
    {"SINGLE", bftSingle, {}},
    {"DOUBLE", bftDouble, {}},
    {"EXTENDED", bftExtended, {}},
    {"MONEY", bftCurrency, {}},
    {"BOOLEAN", bftLogical, {}},
    {"CHAR(40)", bftChar, {Text("abc"), Text("10"), Text("ABC")}},
    {"VARCHAR(40)", bftVarchar, {Text("abc"), Text("10"), Text("-0.25"), Text("2020/01/02")}},
    {"WIDECHAR(40)", bftWideChar, {Text("abc"), Text("9")}},
    {"WIDESTRING(40)", bftWideVarchar, {Text("abc"), Text("9"), Text("2020/01/02 10:11:12")}},
    {"DATE", bftDate, kDates},
    {"TIME", bftTime, {Time(10, 11, 12), Time(0, 0, 1), Time(0, 0, 0), Time(23, 59, 59), Time(13, 45, 10)}},
    {"DATETIME", bftDateTime, kStamps},
    {"TIMESTAMP", bftDateTime, kStamps},
    {"MEMO", bftClob, {Text("abc"), Text("10"), Text("abd")}},
    {"WIDEMEMO", bftWideClob, {Text("abc"), Text("9")}},
    {"BLOB", bftBlob, {Bytes("616263", "abc"), Bytes("00FF", std::string("\0\xFF", 2))}},
    {"GRAPHIC", bftBlob, {Bytes("0102", "\x01\x02")}},
    {"BYTES(4)", bftBytes, {Bytes("61626364", "abcd")}},
};
constexpr int kTypeCount = static_cast<int>(std::size(kTypes));

bool IsNumber(TMdbBaseFieldType T) { return IsInteger(T) || IsFloat(T) || T == bftCurrency || T == bftLogical; }
bool IsDateKind(TMdbBaseFieldType T) { return T == bftDate || T == bftTime || T == bftDateTime; }
bool IsTextKind(TMdbBaseFieldType T) { return IsStringBaseType(T); }  // the character types, MEMO, WIDEMEMO
bool IsLargeText(TMdbBaseFieldType T) { return T == bftClob || T == bftWideClob; }

// Whether two column types have a common type, as a user of the dialect expects it: bytes meet
// nothing, not even bytes; a large text meets only texts; MONEY and BOOLEAN meet neither each other
// nor a date.
// Two columns of one type always make a column of that type (CASE, UNION); a comparison needs an order,
// which bytes do not have.
bool Meets(TMdbBaseFieldType A, TMdbBaseFieldType B) {
  const auto Dead = [](TMdbBaseFieldType T) { return T == bftBlob || T == bftBytes || T == bftVarBytes; };
  if (Dead(A) || Dead(B)) return false;
  if (IsLargeText(A) || IsLargeText(B)) return IsTextKind(A) && IsTextKind(B);
  const auto Unit = [](TMdbBaseFieldType T) { return T == bftCurrency || T == bftLogical; };
  if (Unit(A) && Unit(B)) return A == B;
  if ((Unit(A) && IsDateKind(B)) || (IsDateKind(A) && Unit(B))) return false;
  return true;
}

// Two dates, times or time stamps in their common type: a DATE beside a time stamp is its day, a TIME
// beside one its time of day; a DATE beside a TIME is the moment of each, the DATE at its midnight and
// the TIME on the platform's day zero, 1899-12-30 (so DATE 1899-12-30 is TIME 00:00:00).
TMdbCompareResult DateOrder(TMdbBaseFieldType A, const TModel& a, TMdbBaseFieldType B, const TModel& b) {
  std::pair<std::int32_t, std::int32_t> x{a.Date, a.Time}, y{b.Date, b.Time};
  if (A != B && (A == bftDateTime || B == bftDateTime)) {
    if (A == bftDate || B == bftDate) x.second = y.second = 0;
    else x.first = y.first = 0;
  } else if (A != B) {
    (A == bftTime ? x : y).first = kMdbDateDelta;
    (A == bftDate ? x : y).second = 0;
  }
  return x == y ? cmprEqual : x < y ? cmprLower : cmprGreater;
}

std::string Literal(const TValue& V) {
  if (V.Type == bftLogical) return V.Whole ? "TRUE" : "FALSE";
  if (IsInteger(V.Type)) return V.Whole == INT64_MIN ? "(-9223372036854775807 - 1)" : ToText(V.Whole);
  if (V.Huge) return V.Scaled < 0 ? "-1e300" : "1e300";
  const Int128 Whole = V.Scaled / kScale, Part = (V.Scaled < 0 ? -V.Scaled : V.Scaled) % kScale;
  std::string Digits = ToText(Part);
  Digits.insert(0, 4 - Digits.size(), '0');
  return (V.Scaled < 0 && Whole == 0 ? "-" : "") + ToText(Whole) + "." + Digits;
}

// A value of type V.Type as it lands in a column or operand of type C: refused where C cannot hold it.
TAnswer InType(const TValue& V, TMdbBaseFieldType C) {
  if (IsFloat(C)) {
    const double D = IsFloat(V.Type) || V.Type == bftCurrency ? V.Real : double(V.Whole);
    return {false, 0, C == bftSingle ? double(static_cast<float>(D)) : D};
  }
  if (C == bftCurrency && (V.Scaled > Int128(INT64_MAX) || V.Scaled < Int128(INT64_MIN))) return {true};
  return {false, V.Scaled};
}

struct TOutcome {
  int Code = -1;  // the native code it was refused with; 0 for a platform error; -1 when it ran
  std::shared_ptr<TMdbVariant> Value;
};
using TOutcomes = std::map<std::pair<int, int>, TOutcome>;

class MdbSQLTypePairs : public MdbSqlTest {
 protected:
  void SetUp() override {
    MdbSqlTest::SetUp();
    for (int k = 0; k < kTypeCount; ++k) {
      const TSqlType& T = kTypes[k];
      Exec("CREATE TABLE t" + std::to_string(k) + " (id INTEGER, v " + T.Sql + ")");
      std::vector<std::string> Lits;
      for (const TLiteral& L : T.Literals) {
        Lits.push_back(L.Sql);
        Models[k].push_back(L.Model);
      }
      if (IsNumber(T.Base)) {
        Values[k] = ValuesOf(T.Base);
        for (TValue& V : Values[k]) {
          Settle(V);
          Lits.push_back(Literal(V));
        }
      }
      Counts[k] = static_cast<int>(Lits.size());
      for (std::size_t i = 0; i < Lits.size(); ++i)
        Exec("INSERT INTO t" + std::to_string(k) + " VALUES (" + std::to_string(i) + ", " + Lits[i] + ")");
    }
  }

  static TOutcome Read(TMdbQuery* Q) {
    TOutcome O;
    TMdbVariant V;
    Q->GetFieldValue(&V, 2);
    O.Value = std::make_shared<TMdbVariant>();
    O.Value->Assign(&V, true, false);
    return O;
  }

  // The rows of "SELECT a.id, b.id, <Expr> FROM ta a, tb b" by (a.id, b.id): one statement, or where a
  // row refuses, one for each a, and one for each pair where that refuses, so that one refusal does not
  // hide the other rows' answers.
  TOutcomes RunPairs(int A, int B, const std::string& Expr) {
    const std::string From = "SELECT a.id, b.id, " + Expr + " FROM t" + std::to_string(A) + " a, t" + std::to_string(B) + " b";
    TOutcomes Out;
    const auto Rows = [&](TMdbQuery* Q) {
      try {
        Q->Open();
        for (Q->First(); !Q->Eof(); Q->Next())
          Out[{Q->Fields()[0]->AsInteger(), Q->Fields()[1]->AsInteger()}] = Read(Q);
        Q->Close();
        return -1;
      } catch (const EMdbException& E) {
        Q->Close();
        return E.NativeError;
      } catch (const Exception&) {
        Q->Close();
        return 0;
      }
    };
    std::unique_ptr<TMdbQuery> All(NewQuery(From));
    if (Rows(All.get()) == -1) return Out;
    Out.clear();
    std::unique_ptr<TMdbQuery> ByA(NewQuery(From + " WHERE a.id = :x"));
    std::unique_ptr<TMdbQuery> ByPair(NewQuery(From + " WHERE a.id = :x AND b.id = :y"));
    ByA->Prepare();
    ByPair->Prepare();
    for (int x = 0; x < Counts[A]; ++x) {
      ByA->Params().ParamByName(u"x")->SetAsInteger(x);
      if (Rows(ByA.get()) == -1) continue;
      for (int y = 0; y < Counts[B]; ++y) {
        ByPair->Params().ParamByName(u"x")->SetAsInteger(x);
        ByPair->Params().ParamByName(u"y")->SetAsInteger(y);
        const int Code = Rows(ByPair.get());
        if (Code != -1) Out[{x, y}].Code = Code;
      }
    }
    return Out;
  }

  // The native code SQL raises; 0 for a platform error, -1 for none.
  int Refusal(const std::string& SQL) {
    try {
      Select(SQL);
    } catch (const EMdbException& E) {
      return E.NativeError;
    } catch (const Exception&) {
      return 0;
    }
    return -1;
  }

  std::string Pair(int A, int B, int x, int y) const {
    return std::string(kTypes[A].Sql) + " #" + std::to_string(x) + " with " + kTypes[B].Sql + " #" + std::to_string(y);
  }

  // Every pair's comparisons (the six as one number, see kComparisons), by (A, B).
  const std::map<std::pair<int, int>, TOutcomes>& AllComparisons();

  void TearDown() override {
    FComparisons.clear();  // values of the engine: freed while it runs
    MdbSqlTest::TearDown();
  }

  std::vector<TValue> Values[kTypeCount];
  std::vector<TModel> Models[kTypeCount];
  int Counts[kTypeCount] = {};
  std::map<std::pair<int, int>, TOutcomes> FComparisons;
};

// The six comparisons as one number: < 1, <= 2, = 4, <> 8, >= 16, > 32.
constexpr const char* kComparisons =
    "CASE WHEN a.v < b.v THEN 1 ELSE 0 END + CASE WHEN a.v <= b.v THEN 2 ELSE 0 END + "
    "CASE WHEN a.v = b.v THEN 4 ELSE 0 END + CASE WHEN a.v <> b.v THEN 8 ELSE 0 END + "
    "CASE WHEN a.v >= b.v THEN 16 ELSE 0 END + CASE WHEN a.v > b.v THEN 32 ELSE 0 END";
constexpr int kLower = 1 + 2 + 8, kEqual = 2 + 4 + 16, kGreater = 8 + 16 + 32;

int Code(TMdbCompareResult R) { return R == cmprLower ? kLower : R == cmprEqual ? kEqual : kGreater; }
int Mirror(int C) { return C == kLower ? kGreater : C == kGreater ? kLower : C; }

const std::map<std::pair<int, int>, TOutcomes>& MdbSQLTypePairs::AllComparisons() {
  if (FComparisons.empty())
    for (int A = 0; A < kTypeCount; ++A)
      for (int B = 0; B < kTypeCount; ++B) FComparisons[{A, B}] = RunPairs(A, B, kComparisons);
  return FComparisons;
}

// Whether every pair of rows of (A, B) compared.
bool AllCompared(const TOutcomes& O) {
  return std::all_of(O.begin(), O.end(), [](const auto& KV) { return KV.second.Code == -1; });
}

TEST_F(MdbSQLTypePairs, ComparisonsAreExactAndMirrorInEitherOrder) {
  auto All = AllComparisons();
  for (int A = 0; A < kTypeCount; ++A)
    for (int B = 0; B < kTypeCount; ++B)
      for (const auto& [Key, O] : All[{A, B}]) {
        const auto [x, y] = Key;
        SCOPED_TRACE(Pair(A, B, x, y));
        const TOutcome& Back = All[{B, A}][{y, x}];
        if (O.Code != -1) {
          EXPECT_EQ(Back.Code, O.Code) << "refused with " << O.Code << " one way only";
          continue;
        }
        const int Got = static_cast<int>(O.Value->AsInt64());
        EXPECT_TRUE(Got == kLower || Got == kEqual || Got == kGreater) << Got;
        if (Back.Code == -1) {
          EXPECT_EQ(Mirror(static_cast<int>(Back.Value->AsInt64())), Got);
        }
        const TMdbBaseFieldType TA = kTypes[A].Base, TB = kTypes[B].Base;
        if (!Meets(TA, TB)) ADD_FAILURE() << "compared, no common type or no order";
        if (IsNumber(TA) && IsNumber(TB)) {
          if (Expected(TA, TB) == bftUnknown) {
            ADD_FAILURE() << "compared, no common type";
          } else {
            EXPECT_EQ(Got, Code(ExactOrder(Values[A][x], Values[B][y])));
          }
        }
        // Texts of any width, large or not, are equal exactly when their characters are.
        if (IsTextKind(TA) && IsTextKind(TB)) {
          EXPECT_EQ(Got == kEqual, Models[A][x].Text == Models[B][y].Text);
        }
        if (IsDateKind(TA) && IsDateKind(TB)) {
          EXPECT_EQ(Got, Code(DateOrder(TA, Models[A][x], TB, Models[B][y])));
        }
      }
  // A pair with no common type is refused in either order (30044), two values of a byte kind (BLOB
  // with BLOB) among them: a byte string meets no value.
  for (int A = 0; A < kTypeCount; ++A)
    for (int B = 0; B < kTypeCount; ++B)
      if (!Meets(kTypes[A].Base, kTypes[B].Base)) {
        for (const auto& [Key, O] : All[{A, B}]) EXPECT_EQ(O.Code, 30044) << Pair(A, B, Key.first, Key.second);
      }
  for (int A = 0; A < kTypeCount; ++A)
    for (int B = 0; B < kTypeCount; ++B)
      if (IsNumber(kTypes[A].Base) && IsNumber(kTypes[B].Base) && Expected(kTypes[A].Base, kTypes[B].Base) == bftUnknown) {
        for (const auto& [Key, O] : All[{A, B}]) EXPECT_EQ(O.Code, 30044) << Pair(A, B, Key.first, Key.second);
      }
}

TEST_F(MdbSQLTypePairs, NumbersComputeExactlyInTheirCommonType) {
  for (int A = 0; A < kTypeCount; ++A)
    for (int B = 0; B < kTypeCount; ++B) {
      if (!IsNumber(kTypes[A].Base) || !IsNumber(kTypes[B].Base)) continue;
      const TMdbBaseFieldType C = Expected(kTypes[A].Base, kTypes[B].Base);
      for (const char Op : {'+', '-', '*', '/'}) {
        const TOutcomes Got = RunPairs(A, B, std::string("a.v ") + Op + " b.v");
        for (const auto& [Key, O] : Got) {
          const auto [x, y] = Key;
          SCOPED_TRACE(Pair(A, B, x, y) + " " + Op);
          const TAnswer Want = ExactResult(Op, Values[A][x], Values[B][y], C);
          if (Want.Refused) {
            EXPECT_NE(O.Code, -1) << "gave " << (O.Value ? StringToUTF8(O.Value->AsWideString()) : "");
            continue;
          }
          EXPECT_EQ(O.Code, -1);
          if (O.Code == -1) {
            EXPECT_EQ(Mismatch(*O.Value, Want, C), "");
          }
        }
      }
    }
}

// CASE and UNION put both types' values in one column: of the same type in either order (text of the
// same width counts as one), for numbers the common type, each value exact in it or refused.
TEST_F(MdbSQLTypePairs, CaseAndUnionColumnsHoldBothTypes) {
  const auto TypeOf = [](const TOutcomes& O) {
    for (const auto& [Key, V] : O)
      if (V.Code == -1) return V.Value->DataType();
    return bftUnknown;
  };
  const auto Alike = [](TMdbBaseFieldType X, TMdbBaseFieldType Y) { return X == Y || IsSameStringWidth(X, Y); };
  for (int A = 0; A < kTypeCount; ++A)
    for (int B = 0; B < kTypeCount; ++B) {
      SCOPED_TRACE(std::string(kTypes[A].Sql) + " with " + kTypes[B].Sql);
      const std::string Case = "CASE WHEN a.id < b.id THEN a.v ELSE b.v END";
      const std::string Flip = "CASE WHEN a.id < b.id THEN b.v ELSE a.v END";
      const TOutcomes Got = RunPairs(A, B, Case);
      if (Expected(kTypes[A].Base, kTypes[B].Base) == bftUnknown && IsNumber(kTypes[A].Base) && IsNumber(kTypes[B].Base)) {
        for (const auto& [Key, O] : Got) EXPECT_EQ(O.Code, 10341) << Pair(A, B, Key.first, Key.second);
      }
      const TMdbBaseFieldType Type = TypeOf(Got), BackType = TypeOf(RunPairs(B, A, Flip));
      EXPECT_TRUE(Alike(Type, BackType)) << BaseFieldTypeName(Type) << " one way, " << BaseFieldTypeName(BackType);
      // COALESCE makes the column CASE makes, in either order.
      const TMdbBaseFieldType Coalesced = TypeOf(RunPairs(A, B, "COALESCE(a.v, b.v)"));
      const TMdbBaseFieldType CoalescedBack = TypeOf(RunPairs(B, A, "COALESCE(a.v, b.v)"));
      // (Unknown: every row refused, a text that reads as no date.)
      if (Type != bftUnknown && Coalesced != bftUnknown && CoalescedBack != bftUnknown) {
        EXPECT_TRUE(Alike(Coalesced, Type)) << BaseFieldTypeName(Coalesced) << " by COALESCE, " << BaseFieldTypeName(Type);
        EXPECT_TRUE(Alike(CoalescedBack, Type)) << BaseFieldTypeName(CoalescedBack) << " by COALESCE, " << BaseFieldTypeName(Type);
      }
      const std::string Union = "SELECT v FROM t" + std::to_string(A) + " UNION ALL SELECT v FROM t" + std::to_string(B);
      const std::string Back = "SELECT v FROM t" + std::to_string(B) + " UNION ALL SELECT v FROM t" + std::to_string(A);
      const int UnionCode = Refusal(Union);
      EXPECT_EQ(UnionCode, Refusal(Back));
      if (!IsNumber(kTypes[A].Base) || !IsNumber(kTypes[B].Base)) continue;
      const TMdbBaseFieldType C = Expected(kTypes[A].Base, kTypes[B].Base);
      for (const auto& [Key, O] : Got) {
        const auto [x, y] = Key;
        const TAnswer Want = InType(x < y ? Values[A][x] : Values[B][y], C);
        if (Want.Refused || C == bftUnknown) {
          EXPECT_NE(O.Code, -1) << Pair(A, B, x, y);
          continue;
        }
        EXPECT_EQ(O.Code, -1) << Pair(A, B, x, y);
        if (O.Code == -1) {
          EXPECT_EQ(Mismatch(*O.Value, Want, C), "") << Pair(A, B, x, y);
        }
      }
      // The UNION column: refused exactly when a value does not fit it.
      bool Fits = C != bftUnknown;
      for (const std::vector<TValue>* Side : {&Values[A], &Values[B]})
        for (const TValue& V : *Side) Fits = Fits && !InType(V, C).Refused;
      if (!Fits) {
        EXPECT_NE(UnionCode, -1);
        continue;
      }
      EXPECT_EQ(UnionCode, -1);
      std::unique_ptr<TMdbQuery> Q(NewQuery(Union));
      Q->Open();
      std::size_t Row = 0;
      for (Q->First(); !Q->Eof(); Q->Next(), ++Row) {
        const TValue& V = Row < Values[A].size() ? Values[A][Row] : Values[B][Row - Values[A].size()];
        TMdbVariant Got1;
        Q->GetFieldValue(&Got1, 0);
        EXPECT_EQ(Mismatch(Got1, InType(V, C), C), "") << V.Text;
      }
      EXPECT_EQ(Row, Values[A].size() + Values[B].size());
    }
}

// A pair with no common type is refused wherever it meets: every operator, CASE and COALESCE in either
// order, and every set operation in either order, each construct with one code.
TEST_F(MdbSQLTypePairs, APairWithNoCommonTypeIsRefusedWhereverItMeets) {
  for (int A = 0; A < kTypeCount; ++A)
    for (int B = 0; B < kTypeCount; ++B) {
      if (Meets(kTypes[A].Base, kTypes[B].Base) || A == B) continue;
      SCOPED_TRACE(std::string(kTypes[A].Sql) + " with " + kTypes[B].Sql);
      // An operator with a text operand follows the left operand's type ('12' + 3 is '123', 3 + '12'
      // is 15), a large text's too: only the column-making constructs meet in a common type there.
      std::vector<const char*> Exprs = {"CASE WHEN a.id < b.id THEN a.v ELSE b.v END", "COALESCE(a.v, b.v)"};
      if (!IsTextKind(kTypes[A].Base) && !IsTextKind(kTypes[B].Base)) Exprs.insert(Exprs.end(), {"a.v + b.v", "a.v - b.v", "a.v * b.v", "a.v / b.v"});
      for (const char* Expr : Exprs)
        for (const auto& [Key, O] : RunPairs(A, B, Expr)) EXPECT_NE(O.Code, -1) << Expr << " " << Pair(A, B, Key.first, Key.second);
      for (const char* Op : {"UNION ALL", "UNION", "INTERSECT", "EXCEPT"}) {
        const std::string L = "SELECT v FROM t" + std::to_string(A), R = "SELECT v FROM t" + std::to_string(B);
        const int Code = Refusal(L + " " + Op + " " + R);
        EXPECT_NE(Code, -1) << Op;
        EXPECT_EQ(Refusal(R + " " + Op + " " + L), Code) << Op;
      }
    }
}

// Nor does such a pair meet in any comparison: "=", "<>", "<", "<=", ">", ">=", IN (a list and a
// sub-query, NOT IN too), ANY and ALL, BETWEEN (from either end), a join's ON, CASE's WHEN and NULLIF
// refuse it with 30044 in either order and under either case rule, whatever the rows hold. A BLOB
// beside a text is such a pair: its bytes are no characters, of the one width or the other; and so
// are two byte strings, of one kind or two.
TEST_F(MdbSQLTypePairs, APairWithNoCommonTypeMeetsInNoComparison) {
  // {x} is a.v, {y} b.v, {b} the table of b.
  const char* const kConstructs[] = {
      "SELECT a.id FROM {a} a, {b} b WHERE a.v = b.v",
      "SELECT a.id FROM {a} a, {b} b WHERE a.v <> b.v",
      "SELECT a.id FROM {a} a, {b} b WHERE a.v < b.v",
      "SELECT a.id FROM {a} a, {b} b WHERE a.v <= b.v",
      "SELECT a.id FROM {a} a, {b} b WHERE a.v > b.v",
      "SELECT a.id FROM {a} a, {b} b WHERE a.v >= b.v",
      "SELECT a.id FROM {a} a, {b} b WHERE a.v IN (b.v)",
      "SELECT a.id FROM {a} a, {b} b WHERE a.v IN (b.v, b.v)",
      "SELECT a.id FROM {a} a, {b} b WHERE a.v NOT IN (b.v)",
      "SELECT a.id FROM {a} a WHERE a.v IN (SELECT v FROM {b})",
      "SELECT a.id FROM {a} a WHERE a.v NOT IN (SELECT v FROM {b})",
      "SELECT a.id FROM {a} a WHERE a.v = ANY (SELECT v FROM {b})",
      "SELECT a.id FROM {a} a WHERE a.v < ALL (SELECT v FROM {b})",
      "SELECT a.id FROM {a} a, {b} b WHERE a.v BETWEEN b.v AND b.v",
      "SELECT a.id FROM {a} a, {b} b WHERE b.id BETWEEN 0 AND 100 AND a.v NOT BETWEEN b.v AND b.v",
      "SELECT a.id FROM {a} a JOIN {b} b ON a.v = b.v",
      "SELECT a.id FROM {a} a LEFT JOIN {b} b ON a.v = b.v",
      "SELECT CASE a.v WHEN b.v THEN 1 ELSE 0 END FROM {a} a, {b} b",
      "SELECT CASE WHEN a.v = b.v THEN 1 ELSE 0 END FROM {a} a, {b} b",
      "SELECT NULLIF(a.v, b.v) FROM {a} a, {b} b",
  };
  const auto Text = [](std::string SQL, int A, int B) {
    for (const auto& [Key, K] : {std::pair<std::string, int>{"{a}", A}, {"{b}", B}})
      for (std::size_t At; (At = SQL.find(Key)) != std::string::npos;) SQL.replace(At, Key.size(), "t" + std::to_string(K));
    return SQL;
  };
  for (int A = 0; A < kTypeCount; ++A)
    for (int B = 0; B < kTypeCount; ++B) {
      if (Meets(kTypes[A].Base, kTypes[B].Base)) continue;
      SCOPED_TRACE(std::string(kTypes[A].Sql) + " with " + kTypes[B].Sql);
      const bool Texts = IsTextKind(kTypes[A].Base) || IsTextKind(kTypes[B].Base);
      for (const char* C : kConstructs)
        for (const bool Insensitive : {false, true}) {
          if (Insensitive && !Texts) continue;
          EXPECT_EQ(ErrorIn(Text(C, A, B), Insensitive), 30044) << Text(C, A, B) << (Insensitive ? ", ignoring case" : "");
        }
    }
}

// UNION, INTERSECT and EXCEPT keep one row for values "=" finds equal, whatever their two types: the
// counts follow from the comparisons of every pair of rows (a BOOLEAN TRUE is the integer 1, a DATE
// the TIMESTAMP at its midnight, a MEMO the text it holds).
TEST_F(MdbSQLTypePairs, SetOperationsKeepOneRowPerEqualValue) {
  const auto& All = AllComparisons();
  for (int A = 0; A < kTypeCount; ++A)
    for (int B = 0; B < kTypeCount; ++B) {
      if (!Meets(kTypes[A].Base, kTypes[B].Base)) continue;
      const TOutcomes &AB = All.at({A, B}), &AA = All.at({A, A}), &BB = All.at({B, B});
      if (!AllCompared(AB) || !AllCompared(AA) || !AllCompared(BB)) continue;
      const std::string L = "SELECT v FROM t" + std::to_string(A), R = "SELECT v FROM t" + std::to_string(B);
      if (Refusal(L + " UNION ALL " + R) != -1) continue;  // a value the column cannot hold: see above
      SCOPED_TRACE(std::string(kTypes[A].Sql) + " with " + kTypes[B].Sql);
      // The classes of equal values over both sides' rows: left rows 0.., right rows after them.
      const int n = Counts[A], m = Counts[B];
      std::vector<int> Root(static_cast<std::size_t>(n + m));
      std::iota(Root.begin(), Root.end(), 0);
      const auto Find = [&](int i) {
        while (Root[i] != i) i = Root[i] = Root[Root[i]];
        return i;
      };
      const auto Join = [&](const TOutcomes& O, int OffX, int OffY) {
        for (const auto& [Key, V] : O)
          if (V.Value->AsInt64() == kEqual) Root[Find(Key.first + OffX)] = Find(Key.second + OffY);
      };
      Join(AA, 0, 0);
      Join(BB, n, n);
      Join(AB, 0, n);
      std::set<int> Classes, LeftClasses, RightClasses;
      for (int i = 0; i < n + m; ++i) (i < n ? LeftClasses : RightClasses).insert(Find(i)), Classes.insert(Find(i));
      std::size_t Both = 0;
      for (int c : LeftClasses) Both += RightClasses.count(c);
      const auto CountOf = [&](const std::string& SQL) { return Select(SQL).size(); };
      EXPECT_EQ(CountOf(L + " UNION " + R), Classes.size());
      EXPECT_EQ(CountOf(R + " UNION " + L), Classes.size());
      EXPECT_EQ(CountOf(L + " INTERSECT " + R), Both);
      EXPECT_EQ(CountOf(L + " EXCEPT " + R), LeftClasses.size() - Both);
      EXPECT_EQ(CountOf(R + " EXCEPT " + L), RightClasses.size() - Both);
    }
}

// A join on "=" finds the rows the comparison finds equal, with and without an index on either side;
// a pair that cannot compare is refused either way.
TEST_F(MdbSQLTypePairs, AnIndexNeverChangesWhichRowsAreEqual) {
  const auto& All = AllComparisons();
  const auto Rows = [&](int A, int B, int& Code) {
    std::vector<std::string> R;
    Code = -1;
    try {
      R = Sorted(Select("SELECT a.id, b.id FROM t" + std::to_string(A) + " a JOIN t" + std::to_string(B) +
                        " b ON a.v = b.v"));
    } catch (const EMdbException& E) {
      Code = E.NativeError;
    } catch (const Exception&) {
      Code = 0;
    }
    return R;
  };
  std::map<std::pair<int, int>, std::pair<int, std::vector<std::string>>> Before;
  for (int A = 0; A < kTypeCount; ++A)
    for (int B = 0; B < kTypeCount; ++B) {
      int Code = -1;
      auto R = Rows(A, B, Code);
      const TOutcomes& O = All.at({A, B});
      SCOPED_TRACE(std::string(kTypes[A].Sql) + " with " + kTypes[B].Sql);
      if (!AllCompared(O)) {
        EXPECT_NE(Code, -1);
      } else {
        std::vector<std::string> Want;
        for (const auto& [Key, V] : O)
          if (V.Value->AsInt64() == kEqual) Want.push_back(std::to_string(Key.first) + " " + std::to_string(Key.second));
        EXPECT_EQ(Code, -1);
        EXPECT_EQ(R, Sorted(Want));
      }
      Before[{A, B}] = {Code, std::move(R)};
    }
  for (int k = 0; k < kTypeCount; ++k) {
    // A column an index cannot key (a BLOB) keeps no index.
    try {
      Exec("CREATE INDEX t" + std::to_string(k) + "_v ON t" + std::to_string(k) + " (v)");
    } catch (const Exception&) {
    }
  }
  for (int A = 0; A < kTypeCount; ++A)
    for (int B = 0; B < kTypeCount; ++B) {
      int Code = -1;
      const auto R = Rows(A, B, Code);
      SCOPED_TRACE(std::string(kTypes[A].Sql) + " with " + kTypes[B].Sql + ", indexed");
      const auto& Was = Before[std::make_pair(A, B)];
      EXPECT_EQ(Code == -1, Was.first == -1) << Code << " " << Was.first;
      EXPECT_EQ(R, Was.second);
    }
}

// MONEY with every integer type, in either order, as a user writes it: the answer is MONEY and
// exact, or refused where MONEY cannot hold it. Rows: 1 MONEY -12.5 with 1, 2 MONEY 7.25 with 2,
// 3 -0.25 with 0, 4 300.5 with each type's largest, 5 0.0001 with each type's smallest, 6 2 with 2,
// 7 1.5 with 1.
class MdbSQLMoneyWithIntegers : public MdbSqlTest {
 protected:
  void SetUp() override {
    MdbSqlTest::SetUp();
    Exec("CREATE TABLE mm (id INTEGER, m MONEY, t SHORTINT, y BYTE, s SMALLINT, w WORD, i INTEGER, c CARDINAL, "
         "l LARGEINT)");
    Exec("INSERT INTO mm VALUES (1, -12.5, 1, 1, 1, 1, 1, 1, 1)");
    Exec("INSERT INTO mm VALUES (2, 7.25, 2, 2, 2, 2, 2, 2, 2)");
    Exec("INSERT INTO mm VALUES (3, -0.25, 0, 0, 0, 0, 0, 0, 0)");
    Exec("INSERT INTO mm VALUES (4, 300.5, 127, 255, 32767, 65535, 2147483647, 4294967295, 9223372036854775807)");
    Exec("INSERT INTO mm VALUES (5, 0.0001, -128, 0, -32768, 0, -2147483648, 0, -9223372036854775807 - 1)");
    Exec("INSERT INTO mm VALUES (6, 2, 2, 2, 2, 2, 2, 2, 2)");
    Exec("INSERT INTO mm VALUES (7, 1.5, 1, 1, 1, 1, 1, 1, 1)");
  }

  static constexpr Int128 kMoney[] = {-125000, 72500, -2500, 3005000, 1, 20000, 15000};
  static constexpr Int64 kInts[7][7] = {
      {1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0},
      {127, 255, 32767, 65535, 2147483647, 4294967295, INT64_MAX},
      {-128, 0, -32768, 0, -2147483648LL, 0, INT64_MIN}, {2, 2, 2, 2, 2, 2, 2}, {1, 1, 1, 1, 1, 1, 1}};
  struct TColumn {
    const char* Name;
    TMdbBaseFieldType Type;
  };
  static constexpr TColumn kColumns[] = {{"t", bftSignedInt8},   {"y", bftUnsignedInt8},  {"s", bftSignedInt16},
                                         {"w", bftUnsignedInt16}, {"i", bftSignedInt32}, {"c", bftUnsignedInt32},
                                         {"l", bftSignedInt64}};

  // The one value of SQL for row Id, or the refusal (Code).
  TOutcome Run(TMdbQuery* Q, int Id) {
    TOutcome O;
    Q->Params().ParamByName(u"r")->SetAsInteger(Id);
    try {
      Q->Open();
      TMdbVariant V;
      Q->GetFieldValue(&V, 0);
      O.Value = std::make_shared<TMdbVariant>();
      O.Value->Assign(&V, true, false);
    } catch (const EMdbException& E) {
      O.Code = E.NativeError;
    } catch (const Exception&) {
      O.Code = 0;
    }
    Q->Close();
    return O;
  }
};

TEST_F(MdbSQLMoneyWithIntegers, ArithmeticComparisonAndCaseInEitherOrder) {
  for (int c = 0; c < 7; ++c) {
    const std::string Col = kColumns[c].Name;
    struct TForm {
      std::string Sql;
      char Op;      // 0: a comparison, 'c': CASE
      bool MoneyFirst;
    };
    std::vector<TForm> Forms;
    for (const char Op : {'+', '-', '*', '/'}) {
      Forms.push_back({std::string("m ") + Op + " " + Col, Op, true});
      Forms.push_back({Col + " " + Op + " m", Op, false});
    }
    const auto Comparisons = [](const std::string& L, const std::string& R) {
      std::string S;
      const std::pair<const char*, int> Ops[] = {{"<", 1}, {"<=", 2}, {"=", 4}, {"<>", 8}, {">=", 16}, {">", 32}};
      for (const auto& [Op, Bit] : Ops)
        S += std::string(S.empty() ? "" : " + ") + "CASE WHEN " + L + " " + Op + " " + R + " THEN " +
             std::to_string(Bit) + " ELSE 0 END";
      return S;
    };
    Forms.push_back({Comparisons("m", Col), 0, true});
    Forms.push_back({Comparisons(Col, "m"), 0, false});
    Forms.push_back({"CASE WHEN id > 0 THEN m ELSE " + Col + " END", 'c', true});
    Forms.push_back({"CASE WHEN id > 0 THEN " + Col + " ELSE m END", 'c', false});
    for (const TForm& F : Forms) {
      std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT " + F.Sql + " FROM mm WHERE id = :r"));
      Q->Prepare();
      for (int Row = 0; Row < 7; ++Row) {
        SCOPED_TRACE(F.Sql + " on row " + std::to_string(Row + 1));
        const TValue M = Real(bftCurrency, kMoney[Row]);
        const TValue I = Integer(kColumns[c].Type, kInts[Row][c]);
        const TOutcome O = Run(Q.get(), Row + 1);
        if (F.Op == 0) {
          ASSERT_EQ(O.Code, -1);
          EXPECT_EQ(O.Value->AsInt64(), Code(F.MoneyFirst ? ExactOrder(M, I) : ExactOrder(I, M)));
          continue;
        }
        const TAnswer Want = F.Op == 'c' ? InType(F.MoneyFirst ? M : I, bftCurrency)
                                         : ExactResult(F.Op, F.MoneyFirst ? M : I, F.MoneyFirst ? I : M, bftCurrency);
        if (Want.Refused) {
          EXPECT_NE(O.Code, -1);
          continue;
        }
        ASSERT_EQ(O.Code, -1);
        EXPECT_EQ(Mismatch(*O.Value, Want, bftCurrency), "");
      }
    }
  }
}

// What the user saw: the cents lost by UPDATE, comparisons, a BYTE or WORD operand that raised, and a
// CASE or UNION column of MONEY and INTEGER.
TEST_F(MdbSQLMoneyWithIntegers, WhatAUserWrites) {
  struct TCase {
    const char* Sql;
    std::vector<std::string> Rows;
  };
  const TCase Cases[] = {
      {"SELECT id, m + 0, m * 1, m - 1, m / 2, m * 2, 0 + m FROM mm WHERE id <= 2 ORDER BY id",
       {"1 -12.500 -12.500 -13.500 -6.250 -25.000 -12.500", "2 7.250 7.250 6.250 3.625 14.500 7.250"}},
      {"SELECT i + m, m + i FROM mm WHERE id = 3", {"-0.250 -0.250"}},
      {"SELECT a.i + b.m FROM mm a, mm b WHERE a.id = 1 AND b.id = 3", {"0.750"}},
      {"SELECT id FROM mm WHERE m > i ORDER BY id", {"2", "5", "7"}},
      {"SELECT id FROM mm WHERE i < m ORDER BY id", {"2", "5", "7"}},
      {"SELECT id FROM mm WHERE m >= 0 AND m < 1 ORDER BY id", {"5"}},
      {"SELECT id FROM mm WHERE m > y AND id = 4", {"4"}},
      {"SELECT a.m * b.w, b.w * a.m FROM mm a, mm b WHERE a.id = 6 AND b.id = 4", {"131070.000 131070.000"}},
      {"SELECT m / l, m / i FROM mm WHERE id = 2", {"3.625 3.625"}},
      // Division rounds half to even at the fourth decimal: 0.0001 / 2 is 0.00005.
      {"SELECT m / 2 * 10000, m * 3 / 2 * 10000 FROM mm WHERE id = 5", {"0.000 2.000"}},
      {"SELECT CASE WHEN id = 3 THEN m ELSE i END FROM mm WHERE id IN (1, 3) ORDER BY id", {"1.000", "-0.250"}},
      {"SELECT m FROM mm WHERE id = 3 UNION ALL SELECT i FROM mm WHERE id = 1", {"-0.250", "1.000"}},
      {"SELECT i FROM mm WHERE id = 1 UNION ALL SELECT m FROM mm WHERE id = 3", {"1.000", "-0.250"}},
      {"SELECT COALESCE(m, i) FROM mm WHERE id = 3", {"-0.250"}},
      {"SELECT id FROM mm WHERE m BETWEEN 0 AND i ORDER BY id", {"4", "6"}},
      {"SELECT id FROM mm WHERE i IN (m, 100) ORDER BY id", {"6"}},
  };
  for (const TCase& C : Cases) EXPECT_EQ(Select(C.Sql), C.Rows) << C.Sql;
  // 1.5 meets 1 nowhere, 2 meets 2: a join finds the same rows with and without an index.
  for (const char* Index : {"", "CREATE INDEX mm_i ON mm (i)", "CREATE INDEX mm_m ON mm (m)"}) {
    if (*Index) Exec(Index);
    EXPECT_EQ(Sorted(Select("SELECT a.id, b.id FROM mm a JOIN mm b ON a.m = b.i")), Lines({"6 2", "6 6"})) << Index;
    EXPECT_EQ(Sorted(Select("SELECT a.id, b.id FROM mm a JOIN mm b ON b.i = a.m")), Lines({"6 2", "6 6"})) << Index;
    EXPECT_EQ(Sorted(Select("SELECT id FROM mm WHERE i < CAST(1.5 AS MONEY)")), Lines({"1", "3", "5", "7"})) << Index;
    EXPECT_EQ(Sorted(Select("SELECT id FROM mm WHERE m = 2")), Lines({"6"})) << Index;
  }
  // An integer MONEY cannot hold is refused, not wrapped.
  EXPECT_ANY_THROW(Select("SELECT m + l FROM mm WHERE id = 4"));
  EXPECT_ANY_THROW(Select("SELECT l * m FROM mm WHERE id = 5"));
  // UPDATE keeps the cents.
  Exec("UPDATE mm SET m = m + 0 WHERE id <= 2");
  Exec("UPDATE mm SET m = m * i WHERE id = 2");
  EXPECT_EQ(Select("SELECT m FROM mm WHERE id <= 2 ORDER BY id"), Lines({"-12.500", "14.500"}));
}

}  // namespace

namespace {

// What a user saw where dates, BOOLEANs and large texts met other types: set operations that kept
// TRUE beside 1 and a DATE beside its own midnight, large texts of two widths that never compared
// equal, a number's text cut to the width of the text beside it, and sums that lost the small addends.
class MdbSQLValueKinds : public MdbSqlTest {
 protected:
  void SetUp() override {
    MdbSqlTest::SetUp();
    Exec("CREATE TABLE ints (i INTEGER)");
    Exec("INSERT INTO ints VALUES (1)");
    Exec("INSERT INTO ints VALUES (7)");
    Exec("CREATE TABLE bools (b BOOLEAN)");
    Exec("INSERT INTO bools VALUES (TRUE)");
    Exec("INSERT INTO bools VALUES (FALSE)");
    Exec("CREATE TABLE days (d DATE, ts TIMESTAMP, dt DATETIME)");
    Exec("INSERT INTO days VALUES (CAST('2024/03/15' AS DATE), CAST('2024/03/15 00:00:00' AS DATETIME), "
         "CAST('2024/03/15 13:45:10' AS DATETIME))");
    Exec("CREATE TABLE texts (id INTEGER, m MEMO, wm WIDEMEMO, ws WIDESTRING(20), vc VARCHAR(12), c CHAR(12), "
         "l LARGEINT)");
    Exec("INSERT INTO texts VALUES (0, 'abc', 'abc', 'abc', 'abc', '65535', -9007199254740993)");
    Exec("INSERT INTO texts VALUES (1, 'ABC', 'ABC', 'abc', 'ABC', 'x', 922337203685478)");
    Exec("INSERT INTO texts VALUES (2, 'abd', 'abd', 'abd', 'abd', 'y', 0)");
  }
};

TEST_F(MdbSQLValueKinds, SetOperationsKeyByTheCommonType) {
  struct TCase {
    const char* Sql;
    std::vector<std::string> Rows;  // sorted
  };
  const TCase Cases[] = {
      {"SELECT i FROM ints UNION SELECT b FROM bools", {"0", "1", "7"}},
      {"SELECT b FROM bools UNION SELECT i FROM ints", {"0", "1", "7"}},
      {"SELECT i FROM ints INTERSECT SELECT b FROM bools", {"1"}},
      {"SELECT i FROM ints EXCEPT SELECT b FROM bools", {"7"}},
      {"SELECT b FROM bools EXCEPT SELECT i FROM ints", {"0"}},
      {"SELECT i FROM ints UNION ALL SELECT b FROM bools", {"0", "1", "1", "7"}},
      {"SELECT COUNT(*) FROM (SELECT d FROM days UNION SELECT ts FROM days) x", {"1"}},
      {"SELECT COUNT(*) FROM (SELECT ts FROM days UNION SELECT d FROM days) x", {"1"}},
      {"SELECT COUNT(*) FROM (SELECT d FROM days INTERSECT SELECT ts FROM days) x", {"1"}},
      {"SELECT COUNT(*) FROM (SELECT d FROM days INTERSECT SELECT dt FROM days) x", {"1"}},
      {"SELECT COUNT(*) FROM (SELECT ts FROM days EXCEPT SELECT d FROM days) x", {"0"}},
      {"SELECT COUNT(*) FROM (SELECT ts FROM days UNION SELECT dt FROM days) x", {"2"}},
      {"SELECT COUNT(*) FROM (SELECT m FROM texts UNION SELECT ws FROM texts) x", {"3"}},
      {"SELECT COUNT(*) FROM (SELECT wm FROM texts INTERSECT SELECT vc FROM texts) x", {"3"}},
      {"SELECT COUNT(*) FROM (SELECT m FROM texts EXCEPT SELECT wm FROM texts) x", {"0"}},
  };
  for (const TCase& C : Cases) EXPECT_EQ(Sorted(Select(C.Sql)), C.Rows) << C.Sql;
}

// COALESCE (IFNULL), ISNULL and CASE of values of two types with no common type are refused where the
// statement is planned, whatever the rows, naming the two types and the function.
TEST_F(MdbSQLValueKinds, ResultsOfTwoTypesWithNoCommonTypeAreRefusedNamingThem) {
  Exec("CREATE TABLE cash (m MONEY)");
  Exec("INSERT INTO cash VALUES (1.5)");
  struct TCase {
    const char* Sql;
    const char* Message;
  };
  const TCase Cases[] = {
      {"SELECT COALESCE(d, m) FROM days, cash", "Values of types 'DATE' and 'CURRENCY' have no common type in COALESCE"},
      {"SELECT COALESCE(d, m) FROM days, cash WHERE m < 0", "Values of types 'DATE' and 'CURRENCY' have no common type in COALESCE"},
      {"SELECT IFNULL(m, ts) FROM days, cash", "Values of types 'CURRENCY' and 'TIMESTAMP' have no common type in COALESCE"},
      {"SELECT COALESCE(NULL, b, NULL, m) FROM bools, cash", "Values of types 'LOGICAL' and 'CURRENCY' have no common type in COALESCE"},
      {"SELECT ISNULL(d, m) FROM days, cash", "Values of types 'DATE' and 'CURRENCY' have no common type in ISNULL"},
      {"SELECT ISNULL(b, d) FROM days, bools WHERE b IS NULL", "Values of types 'LOGICAL' and 'DATE' have no common type in ISNULL"},
      {"SELECT CASE WHEN b THEN d ELSE m END FROM days, cash, bools", "Values of types 'DATE' and 'CURRENCY' have no common type in CASE"},
      {"SELECT CASE b WHEN TRUE THEN m WHEN FALSE THEN NULL ELSE b END FROM cash, bools",
       "Values of types 'CURRENCY' and 'LOGICAL' have no common type in CASE"},
  };
  for (const TCase& C : Cases) {
    try {
      Select(C.Sql);
      ADD_FAILURE() << C.Sql << " ran";
    } catch (const EMdbException& E) {
      EXPECT_EQ(E.NativeError, 10341) << C.Sql;
      EXPECT_EQ(StringToUTF8(E.Message()), std::string(C.Message) + " - Native error: 10341") << C.Sql;
    }
  }
}

// ... and so by their types alone, wherever they stand: the select list, WHERE (even where no row could
// reach them), ON, HAVING, a sub-query (correlated or not), a derived table, UPDATE's SET and WHERE,
// DELETE, INSERT's SELECT and VALUES, a view; over tables with no rows, rows of NULLs, or rows. A
// refused statement changes nothing.
TEST_F(MdbSQLValueKinds, ResultsWithNoCommonTypeAreRefusedWhateverTheRowsWhereverTheyStand) {
  const struct {
    const char* Sql;
    const char* Types;
  } Functions[] = {
      {"COALESCE(d, m)", "'DATE' and 'CURRENCY' have no common type in COALESCE"},
      {"IFNULL(m, d)", "'CURRENCY' and 'DATE' have no common type in COALESCE"},
      {"COALESCE(NULL, b, d)", "'LOGICAL' and 'DATE' have no common type in COALESCE"},
      {"COALESCE(d, CAST(1 AS MONEY))", "'DATE' and 'CURRENCY' have no common type in COALESCE"},
      {"ISNULL(d, m)", "'DATE' and 'CURRENCY' have no common type in ISNULL"},
      {"CASE WHEN id > 0 THEN d ELSE m END", "'DATE' and 'CURRENCY' have no common type in CASE"},
      {"CASE id WHEN 1 THEN b ELSE m END", "'LOGICAL' and 'CURRENCY' have no common type in CASE"},
  };
  // {F} is the function; n1 has its columns, n2 none of them.
  const char* const Clauses[] = {
      "SELECT {F} FROM n1",
      "SELECT COUNT(*) FROM n1 WHERE {F} IS NULL",
      "SELECT COUNT(*) FROM n1 WHERE 1 = 0 AND {F} IS NULL",
      "SELECT COUNT(*) FROM n1 WHERE id < 0 OR {F} IS NOT NULL",
      "SELECT COUNT(*) FROM n1 JOIN n2 ON n1.id = n2.k AND {F} IS NULL",
      "SELECT COUNT(*) FROM n2 LEFT JOIN n1 ON {F} IS NULL",
      "SELECT id FROM n1 GROUP BY id HAVING COUNT({F}) >= 0",
      "SELECT k FROM n2 WHERE k IN (SELECT id FROM n1 WHERE {F} IS NULL)",
      "SELECT id FROM n1 WHERE EXISTS (SELECT 1 FROM n2 WHERE {F} IS NULL)",
      "SELECT (SELECT COUNT(*) FROM n2 WHERE {F} IS NULL) FROM n1",
      "SELECT COUNT(*) FROM (SELECT {F} AS c FROM n1) x",
      "UPDATE n1 SET id = 1 WHERE {F} IS NULL",
      "UPDATE n1 SET id = CASE WHEN {F} IS NULL THEN 1 ELSE 2 END",
      "DELETE FROM n1 WHERE {F} IS NULL",
      "INSERT INTO n2 (k) SELECT id FROM n1 WHERE {F} IS NULL",
      "CREATE VIEW w AS SELECT id FROM n1 WHERE {F} IS NULL",
  };
  const auto Outcome = [&](const std::string& SQL) -> std::string {
    try {
      if (SQL.rfind("SELECT", 0) == 0) Select(SQL);
      else Exec(SQL);
      return "ran";
    } catch (const EMdbException& E) {
      return StringToUTF8(E.Message());
    }
  };
  const std::vector<std::pair<const char*, std::vector<const char*>>> States = {
      {"no rows", {}},
      {"only NULLs", {"(NULL, NULL, NULL, NULL)"}},
      {"rows", {"(1, CAST('2024/03/15' AS DATE), NULL, TRUE)", "(2, NULL, 1.5, NULL)", "(3, NULL, NULL, NULL)"}},
  };
  for (const auto& [State, Rows] : States) {
    SCOPED_TRACE(State);
    Exec("DROP TABLE IF EXISTS n1");
    Exec("DROP TABLE IF EXISTS n2");
    Exec("CREATE TABLE n1 (id INTEGER, d DATE, m MONEY, b BOOLEAN)");
    Exec("CREATE TABLE n2 (k INTEGER, x VARCHAR(8))");
    for (const char* R : Rows) Exec(std::string("INSERT INTO n1 VALUES ") + R);
    Exec("INSERT INTO n2 VALUES (1, 'a')");
    for (const auto& F : Functions)
      for (const char* C : Clauses) {
        std::string SQL = C;
        SQL.replace(SQL.find("{F}"), 3, F.Sql);
        // A derived table's refusal comes wrapped in the one of its opening (10303).
        const std::string Got = Outcome(SQL);
        EXPECT_NE(Got.find(std::string("Values of types ") + F.Types + " - Native error: 10341"), std::string::npos)
            << SQL << ": " << Got;
      }
    EXPECT_EQ(Outcome("INSERT INTO n2 (k) VALUES (CASE WHEN COALESCE(CAST(1 AS MONEY), CAST('2020/01/01' AS DATE)) IS "
                      "NULL THEN 1 END)"),
              "Values of types 'CURRENCY' and 'DATE' have no common type in COALESCE - Native error: 10341");
    EXPECT_EQ(Select("SELECT COUNT(*) FROM n1"), Lines({std::to_string(Rows.size()).c_str()}));
    EXPECT_EQ(Select("SELECT * FROM n2"), Lines({"1 a"}));
    EXPECT_NE(ErrorOf("SELECT * FROM w"), -1);
  }
}

// The one type of a COALESCE's or CASE's results is worked out from every result's type: where an
// expression is read before its columns have types ("+" or "||" over it decides whether it is text),
// that reading does not settle it, as if the columns it could not see took no part (COALESCE of a
// VARCHAR and 1 read as an integer, COALESCE of a DATE and a MONEY as a MONEY).
TEST_F(MdbSQLValueKinds, AResultTypeIsWorkedOutFromEveryResult) {
  struct TCase {
    const char* Sql;
    std::vector<std::string> Rows;  // empty: refused with 10341
  };
  const TCase Cases[] = {
      {"SELECT COALESCE(vc, 1) + 1 FROM texts WHERE id = 2", {"abd1"}},
      {"SELECT CASE WHEN id = 2 THEN vc ELSE 5 END || 'y' FROM texts", {"5y", "5y", "abdy"}},
      {"SELECT COUNT(*) FROM texts WHERE (COALESCE(vc, 1) || 'x') = 'abdx'", {"1"}},
      {"SELECT COALESCE(NULL, d) || '' FROM days", {"2024/3/15"}},
      {"SELECT COALESCE(d, CAST(1 AS MONEY)) || 'x' FROM days", {}},
      {"SELECT COUNT(*) FROM days WHERE (CASE WHEN d IS NULL THEN CAST(1 AS MONEY) ELSE d END || 'x') IS NULL", {}},
  };
  for (const TCase& C : Cases) {
    if (C.Rows.empty()) {
      EXPECT_EQ(ErrorOf(C.Sql), 10341) << C.Sql;
      continue;
    }
    try {
      EXPECT_EQ(Sorted(Select(C.Sql)), C.Rows) << C.Sql;
    } catch (const EMdbException& E) {
      ADD_FAILURE() << C.Sql << ": " << StringToUTF8(E.Message());
    }
  }
}

// A MEMO or WIDEMEMO meets a text, and the other large text, in the text's type, under either case rule.
TEST_F(MdbSQLValueKinds, LargeTextsOfEitherWidthCompareByTheirCharacters) {
  struct TCase {
    const char* Sql;
    std::vector<std::string> Sensitive, Insensitive;  // sorted
  };
  const TCase Cases[] = {
      {"SELECT id FROM texts WHERE m = ws", {"0", "2"}, {"0", "1", "2"}},
      {"SELECT id FROM texts WHERE ws = m", {"0", "2"}, {"0", "1", "2"}},
      {"SELECT id FROM texts WHERE wm = vc", {"0", "1", "2"}, {"0", "1", "2"}},
      {"SELECT id FROM texts WHERE vc = wm", {"0", "1", "2"}, {"0", "1", "2"}},
      {"SELECT id FROM texts WHERE wm = ws", {"0", "2"}, {"0", "1", "2"}},
      {"SELECT id FROM texts WHERE m = wm", {"0", "1", "2"}, {"0", "1", "2"}},
      {"SELECT id FROM texts WHERE wm = m", {"0", "1", "2"}, {"0", "1", "2"}},
      {"SELECT id FROM texts WHERE m = vc", {"0", "1", "2"}, {"0", "1", "2"}},
      {"SELECT id FROM texts WHERE wm < 'abd'", {"0", "1"}, {"0", "1"}},
      {"SELECT id, CASE WHEN m = ws THEN 1 ELSE 0 END FROM texts", {"0 1", "1 0", "2 1"}, {"0 1", "1 1", "2 1"}},
      {"SELECT id, CASE WHEN wm = m THEN 1 ELSE 0 END FROM texts", {"0 1", "1 1", "2 1"}, {"0 1", "1 1", "2 1"}},
      {"SELECT id, CASE WHEN wm <> vc THEN 1 ELSE 0 END FROM texts", {"0 0", "1 0", "2 0"}, {"0 0", "1 0", "2 0"}},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(SelectIn(C.Sql, false), C.Sensitive) << C.Sql;
    EXPECT_EQ(SelectIn(C.Sql, true), C.Insensitive) << C.Sql << " ignoring case";
  }
}

// A text result made from text and numbers holds every number's whole text.
TEST_F(MdbSQLValueKinds, ANumbersTextIsNeverCutInATextResult) {
  struct TCase {
    const char* Sql;
    std::vector<std::string> Rows;
  };
  const TCase Cases[] = {
      {"SELECT c + l FROM texts WHERE id = 0", {"65535-9007199254740993"}},
      {"SELECT vc + l FROM texts WHERE id = 0", {"abc-9007199254740993"}},
      {"SELECT c || l FROM texts WHERE id = 0", {"65535-9007199254740993"}},
      {"SELECT CASE WHEN id = 0 THEN vc WHEN id = 1 THEN l ELSE c END FROM texts ORDER BY id",
       {"abc", "922337203685478", "y"}},
      {"SELECT COALESCE(c, l) FROM texts WHERE id = 0", {"65535"}},
      {"SELECT UPPER(l), LOWER(l) || '' FROM texts WHERE id = 0", {"-9007199254740993 -9007199254740993"}},
      {"SELECT UPPER(d), TRIM(dt) FROM days", {"2024/3/15 2024/3/15 13:45:10"}},
      {"SELECT CASE WHEN id = 1 THEN l ELSE c END FROM texts WHERE id = 1", {"922337203685478"}},
      {"SELECT CASE WHEN id = 1 THEN CAST(-9223372036854775807 - 1 AS LARGEINT) ELSE c END FROM texts WHERE id = 1",
       {"-9223372036854775808"}},
  };
  for (const TCase& C : Cases) EXPECT_EQ(Select(C.Sql), C.Rows) << C.Sql;
}

// SUM and AVG of MONEY and LARGEINT are exact sums rounded once, whatever the order of the rows.
TEST_F(MdbSQLValueKinds, SumAndAverageOfWholeNumbersAndMoneyAreExact) {
  Exec("CREATE TABLE sums (id INTEGER, m MONEY, l LARGEINT, g INTEGER)");
  Exec("INSERT INTO sums VALUES (1, 0, 9223372036854775806, 1)");
  Exec("INSERT INTO sums VALUES (2, 7.0001, 0, 1)");
  Exec("INSERT INTO sums VALUES (3, -922337203685477, 4294967296, 1)");
  Exec("INSERT INTO sums VALUES (4, 922337203685477, -9223372036854775807, 1)");
  const auto One = [&](const std::string& SQL) {
    std::unique_ptr<TMdbQuery> Q(NewQuery(SQL));
    Q->Open();
    TMdbVariant V;
    Q->GetFieldValue(&V, 0);
    TMdbVariant Copy;
    Copy.Assign(&V, true, false);
    return Copy.AsWideString() + u" " + UTF8ToString(std::string(BaseFieldTypeName(Copy.DataType())));
  };
  EXPECT_EQ(StringToUTF8(One("SELECT SUM(m) FROM sums")), StringToUTF8(One("SELECT CAST(7.0001 AS MONEY) FROM sums WHERE id = 1")));
  EXPECT_EQ(StringToUTF8(One("SELECT SUM(l) FROM sums")), "4294967295 SIGNEDINT64");
  EXPECT_EQ(StringToUTF8(One("SELECT SUM(l) FROM sums GROUP BY g")), "4294967295 SIGNEDINT64");
  EXPECT_EQ(StringToUTF8(One("SELECT SUM(DISTINCT l) FROM sums")), "4294967295 SIGNEDINT64");
  std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT AVG(l), AVG(m), SUM(m) FROM sums"));
  Q->Open();
  EXPECT_EQ(Q->Fields()[0]->AsFloat(), 1073741823.75);
  EXPECT_EQ(Q->Fields()[1]->AsFloat(), 7.0001 / 4);
  EXPECT_EQ(Q->Fields()[2]->AsCurrency().Scaled, 70001);
  Q->Close();
  // A sum no LARGEINT holds is refused, not wrapped; one whose running sum passes the bounds is not.
  Exec("INSERT INTO sums VALUES (5, 0, 9223372036854775807, 2)");
  Exec("INSERT INTO sums VALUES (6, 0, 1, 2)");
  EXPECT_ANY_THROW(Select("SELECT SUM(l) FROM sums WHERE g = 2"));
  EXPECT_EQ(Select("SELECT SUM(l) FROM sums WHERE id IN (1, 5, 4)"), Lines({"9223372036854775806"}));
  EXPECT_EQ(Select("SELECT SUM(l), COUNT(*) FROM sums WHERE id > 100"), Lines({"NULL 0"}));
}

}  // namespace

namespace {

// What the types of a statement's values decide is decided before any row is read: over a table with no
// rows the statement is refused exactly as over one whose rows bring every value, with the same code.
// Every kind of value meets every kind (itself included) in each construct that compares, orders, sums
// or joins them, through each door a statement reads its rows by.
class MdbSQLTypesBeforeRows : public MdbSqlTest {
 protected:
  using TKind = TMdbValueKind;
  inline static const std::vector<TKind> kKinds =
      ValueKindsOf({"i", "f", "m", "bo", "vc", "ws", "d", "tm", "dt", "me", "wm", "bl", "gr", "bt"});

  void SetUp() override {
    MdbSqlTest::SetUp();
    const std::string Columns = ValueKindColumns(kKinds), Values = ValueKindValues(kKinds);
    for (const char* T : {"empty", "filled"}) {
      Exec(std::string("CREATE TABLE ") + T + " (id INTEGER" + Columns + ")");
      Exec(std::string("CREATE TABLE ") + T + "_k (id INTEGER)");
    }
    Exec("INSERT INTO filled VALUES (1" + Values + ")");
    Exec("INSERT INTO filled (id) VALUES (2)");
    Exec("INSERT INTO filled_k VALUES (1)");
  }

  static TMdbBaseFieldType BaseOf(const char* Sql) {
    for (const auto& [Name, T] : std::initializer_list<std::pair<const char*, TMdbBaseFieldType>>{
             {"INTEGER", bftSignedInt32}, {"DOUBLE", bftDouble}, {"MONEY", bftCurrency}, {"BOOLEAN", bftLogical},
             {"VARCHAR(20)", bftVarchar}, {"WIDESTRING(20)", bftWideVarchar}, {"DATE", bftDate}, {"TIME", bftTime},
             {"DATETIME", bftDateTime}, {"MEMO", bftClob}, {"WIDEMEMO", bftWideClob}, {"BLOB", bftBlob},
             {"GRAPHIC", bftBlob}, {"BYTES(2)", bftBytes}})
      if (std::string_view(Name) == Sql) return T;
    return bftUnknown;
  }

  // The statement with {t} the table, {k} the table beside it, {a} and {b} the two columns.
  static std::string Text(std::string SQL, const char* Table, const TKind& A, const TKind& B) {
    const std::string K = std::string(Table) + "_k";
    for (const auto& [Key, Value] : {std::pair<std::string, std::string>{"{t}", Table}, {"{k}", K}, {"{a}", A.Column},
                                     {"{b}", B.Column}})
      for (std::size_t At; (At = SQL.find(Key)) != std::string::npos;) SQL.replace(At, Key.size(), Value);
    return SQL;
  }

  // The native code the statement raises (-1: none), run for its rows or its effect; a refused
  // statement changes nothing.
  int Outcome(const std::string& SQL) {
    const std::vector<std::string> Before = Select("SELECT COUNT(*) FROM filled_k");
    int Code = -1;
    try {
      if (SQL.rfind("SELECT", 0) == 0) Select(SQL);
      else Exec(SQL);
    } catch (const EMdbException& E) {
      Code = E.NativeError;
    }
    if (Code != -1) {
      EXPECT_EQ(Select("SELECT COUNT(*) FROM filled_k"), Before) << SQL;
    }
    Exec("DROP VIEW IF EXISTS v");
    return Code;
  }
};

// A LIKE finds text where its two sides meet in a text type: no date and no byte string takes part, a
// MEMO or WIDEMEMO only beside text, and one side at least is text.
bool LikeMeets(TMdbBaseFieldType A, TMdbBaseFieldType B) {
  const auto Out = [](TMdbBaseFieldType T) { return IsDateKind(T) || T == bftBlob || T == bftBytes; };
  if (Out(A) || Out(B)) return false;
  if ((IsLargeText(A) || IsLargeText(B)) && !(IsTextKind(A) && IsTextKind(B))) return false;
  return IsTextKind(A) || IsTextKind(B);
}

TEST_F(MdbSQLTypesBeforeRows, TheTypesOfTwoValuesDecideBeforeAnyRow) {
  // Each construct with the code it refuses a pair with no common type with.
  struct TConstruct {
    const char* Sql;
    // 'c' compared, 'h' compared after MIN and MAX, 'l' LIKE, 'r' a result of either type, 't' one read as
    // a date-time, 'a' "+", 'm' "*"
    char Rule;
    int Code;
  };
  const TConstruct Constructs[] = {
      {"SELECT COUNT(*) FROM {t} WHERE {a} = {b}", 'c', 30044},
      {"SELECT COUNT(*) FROM {t} WHERE {a} > {b}", 'c', 30044},
      {"SELECT COUNT(*) FROM {t} WHERE {a} IN ({b}, NULL)", 'c', 30044},
      {"SELECT COUNT(*) FROM {t} WHERE {a} NOT BETWEEN {b} AND {b}", 'c', 30044},
      {"SELECT CASE {a} WHEN {b} THEN 1 ELSE 0 END FROM {t}", 'c', 30044},
      {"SELECT NULLIF({a}, {b}) FROM {t}", 'c', 30044},
      {"SELECT COUNT(*) FROM {t} WHERE {a} IN (SELECT {b} FROM {t})", 'c', 30044},
      {"SELECT COUNT(*) FROM {t} x JOIN {t} y ON x.{a} = y.{b}", 'c', 30044},
      {"SELECT COUNT(*) FROM {t} WHERE id > 0 AND ({a} <> {b} OR id = 1)", 'c', 30044},
      {"SELECT COUNT(*) FROM (SELECT {a} AS p, {b} AS q FROM {t}) s WHERE p = q", 'c', 30044},
      {"SELECT id FROM {t} GROUP BY id HAVING MAX({a}) = MIN({b})", 'h', 30044},
      {"UPDATE {t} SET id = id WHERE {a} = {b}", 'c', 30044},
      {"DELETE FROM {t} WHERE {a} >= {b}", 'c', 30044},
      {"INSERT INTO {k} (id) SELECT id FROM {t} WHERE {a} = {b}", 'c', 30044},
      {"INSERT INTO {k} (id) SELECT CASE WHEN {a} = {b} THEN 1 END FROM {t}", 'c', 30044},
      {"CREATE VIEW v AS SELECT id FROM {t} WHERE {a} < {b}", 'c', 30044},
      {"SELECT COUNT(*) FROM {t} WHERE {a} LIKE {b}", 'l', 30120},
      {"SELECT COALESCE({a}, {b}) FROM {t}", 'r', 10341},
      {"SELECT ISNULL({a}, {b}) FROM {t}", 'r', 10341},
      {"SELECT COUNT(*) FROM {t} WHERE ISNULL({a}, {b}) IS NULL", 'r', 10341},
      {"INSERT INTO {k} (id) SELECT id FROM {t} WHERE TOSTRING(ISNULL({a}, {b}), 'YYYY') IS NULL", 't', 10341},
      {"INSERT INTO {k} (id) SELECT ISNULL(DATEADD(DAY, id, {a}), {b}) IS NULL FROM {t}", 'd', 10341},
      {"SELECT {a} + {b} FROM {t}", 'a', 30052},
      {"SELECT COUNT(*) FROM {t} WHERE {a} * {b} IS NULL", 'm', 30052},
  };
  for (const TKind& A : kKinds)
    for (const TKind& B : kKinds) {
      const TMdbBaseFieldType TA = BaseOf(A.Sql), TB = BaseOf(B.Sql);
      for (const TConstruct& C : Constructs) {
        bool Refused = false;
        int Code = C.Code;
        switch (C.Rule) {
          case 'c': Refused = !Meets(TA, TB); break;
          // A byte string has no smallest value to compare.
          case 'h':
            Refused = !Meets(TA, TB);
            if (TA == bftBlob || TA == bftBytes || TB == bftBlob || TB == bftBytes) Code = 30370;
            break;
          case 'l': Refused = !LikeMeets(TA, TB); break;
          // Two columns of one type make a column of that type.
          case 'r': Refused = !Meets(TA, TB) && std::string_view(A.Sql) != B.Sql; break;
          // ... the first a date's type: its own, or a date-time (DATEADD of any other).
          case 'd': {
            const TMdbBaseFieldType Dated = IsDateTimeBaseType(TA) ? TA : bftDateTime;
            Refused = !Meets(Dated, TB) && Dated != TB;
            break;
          }
          // ... whose values (the first one's type) are read as date-times, which a MONEY, a BOOLEAN and
          // bytes never are.
          case 't':
            Refused = !Meets(TA, TB) && std::string_view(A.Sql) != B.Sql;
            if (!Refused && (TA == bftCurrency || TA == bftLogical || TA == bftBytes)) {
              Refused = true;
              Code = 30052;
            }
            break;
          // Text multiplied, in its common type with the other, is refused as no number.
          case 'm':
            Refused = !Meets(TA, TB) || IsStringBaseType(CommonBaseFieldType(TA, TB));
            if (Meets(TA, TB)) Code = 30126;
            break;
          // "+" with text joins texts; arithmetic over text is not a question of a common type, but a
          // BYTES is never read as text.
          default:
            Refused = !Meets(TA, TB) && ((!IsTextKind(TA) && !IsTextKind(TB)) || TA == bftBytes || TB == bftBytes);
            break;
        }
        const std::string Empty = Text(C.Sql, "empty", A, B), Filled = Text(C.Sql, "filled", A, B);
        EXPECT_EQ(Outcome(Empty), Refused ? Code : -1) << Empty;
        // The rows bring no other refusal of the types' (a value may still fail to convert).
        if (Refused) {
          EXPECT_EQ(Outcome(Filled), Code) << Filled;
        }
      }
    }
}

// MIN, MAX and GROUP_CONCAT order their values, SUM and AVG add them: over a kind they cannot take
// they are refused before any row, as over rows.
TEST_F(MdbSQLTypesBeforeRows, AnAggregateRefusesAKindItCannotTakeBeforeAnyRow) {
  for (const TKind& A : kKinds) {
    const TMdbBaseFieldType T = BaseOf(A.Sql);
    const bool Bytes = T == bftBlob || T == bftBytes;
    const bool Number = IsNumber(T) && T != bftLogical;
    const struct {
      const char* Sql;
      int Code;
    } Cases[] = {
        {"SELECT MIN({a}) FROM {t}", Bytes ? 30370 : -1},
        {"SELECT id, MAX({a}) FROM {t} GROUP BY id", Bytes ? 30370 : -1},
        {"SELECT GROUP_CONCAT({a}) FROM {t}", Bytes ? 30370 : -1},
        {"SELECT id FROM {t} GROUP BY id HAVING MAX({a}) IS NULL", Bytes ? 30370 : -1},
        {"SELECT SUM({a}) FROM {t}", Number ? -1 : 30132},
        {"SELECT id FROM {t} GROUP BY id HAVING AVG({a}) IS NULL", Number ? -1 : 30133},
        {"INSERT INTO {k} (id) SELECT SUM({a}) FROM {t}", Number ? -1 : 30132},
    };
    for (const auto& C : Cases) {
      const std::string Empty = Text(C.Sql, "empty", A, A), Filled = Text(C.Sql, "filled", A, A);
      EXPECT_EQ(Outcome(Empty), C.Code) << Empty;
      // Text that reads as a number still sums by its value; every other refusal is the same.
      if (C.Code != -1) {
        EXPECT_EQ(Outcome(Filled), C.Code) << Filled;
      }
    }
  }
}

// A value the pass cannot type (a parameter) meets the other's type where its run gives it one: ISNULL
// of a DATE and a MONEY parameter is refused as ISNULL of a DATE and a MONEY column is, inside
// another function too, whichever rows are NULL, and a parameter of a type that meets answers.
TEST_F(MdbSQLTypesBeforeRows, AParameterOfAnotherTypeIsRefusedAsAColumnIs) {
  Exec("INSERT INTO filled (id, d, m) VALUES (3, CAST('2024/03/16' AS DATE), 1)");
  const struct {
    const char* Sql;
    bool Money;  // the parameter is a MONEY, else a text
    const char* Outcome;
  } Cases[] = {
      {"SELECT TOSTRING(ISNULL(d, :p), 'YYYY-MM-DD') FROM filled",
       true, "Values of types 'DATE' and 'CURRENCY' have no common type in ISNULL - Native error: 10341"},
      {"SELECT TOSTRING(ISNULL(d, :p), 'YYYY-MM-DD') FROM filled WHERE id = 3",
       true, "Values of types 'DATE' and 'CURRENCY' have no common type in ISNULL - Native error: 10341"},
      {"SELECT ISNULL(d, :p) FROM filled",
       true, "Values of types 'DATE' and 'CURRENCY' have no common type in ISNULL - Native error: 10341"},
      {"SELECT TOSTRING(COALESCE(d, :p), 'YYYY-MM-DD') FROM filled",
       true, "Values of types 'DATE' and 'CURRENCY' have no common type in COALESCE - Native error: 10341"},
      {"SELECT TOSTRING(ISNULL(d, :p), 'YYYY-MM-DD') FROM filled ORDER BY id", false, "2024-03-15 2024-01-02 2024-03-16"},
      {"SELECT ISNULL(me, :p) FROM filled ORDER BY id", false, "1 2024/01/02 2024/01/02"},
  };
  for (const auto& C : Cases) {
    std::unique_ptr<TMdbQuery> Q(NewQuery(C.Sql));
    if (C.Money) Q->Params().ParamByName(u"p")->SetAsCurrency(Currency::FromDouble(2.5));
    else Q->Params().ParamByName(u"p")->SetAsString(u"2024/01/02");
    std::string Got;
    try {
      Q->Open();
      for (const std::string& R : Rows(Q.get())) Got += (Got.empty() ? "" : " ") + R;
    } catch (const EMdbException& E) {
      Got = StringToUTF8(E.Message());
    }
    EXPECT_EQ(Got, C.Outcome) << C.Sql;
  }
}

// An operator or a function that takes no value of its operands' types (text subtracted or multiplied,
// a byte string or a large text in arithmetic beside a number, a bitwise operator over dates, a date
// negated, ABS of a BOOLEAN, SQRT of a date) is refused before any row, with the code the rows meet,
// two operands with no common type as the cast to none (30052). Where the values decide (a text
// read as a date, a result past the calendar) the empty table answers.
TEST_F(MdbSQLTypesBeforeRows, WhatAnOperationTakesNoValueOfIsRefusedBeforeAnyRow) {
  const char* const kForms[] = {
      "SELECT {a} - {b} FROM {t}", "SELECT {a} * {b} FROM {t}", "SELECT {a} / {b} FROM {t}",
      "SELECT {a} + {b} FROM {t}", "SELECT {a} & {b} FROM {t}", "SELECT {a} | {b} FROM {t}",
      "SELECT {a} << {b} FROM {t}", "SELECT COUNT(*) FROM {t} WHERE id - {a} * {b} > 0",
      "SELECT -{a} FROM {t}", "SELECT ABS({a}) FROM {t}", "SELECT SIGN({a}) FROM {t}", "SELECT SQRT({a}) FROM {t}",
      "SELECT LOG({a}, 2) FROM {t}", "SELECT ATAN2({a}, 1) FROM {t}", "SELECT ~{a} FROM {t}",
      "UPDATE {t} SET id = id WHERE ABS({a} - {b}) > 0", "INSERT INTO {k} (id) SELECT COUNT(-{a}) FROM {t}",
  };
  // What the values decide: a text that does not read as the common type's value, a result past the
  // calendar, a quotient of dates.
  const auto ByValues = [](int Code) { return Code == 30051 || Code == 30053 || Code == 30128; };
  for (const TKind& A : kKinds)
    for (const TKind& B : kKinds)
      for (const char* F : kForms) {
        const std::string Empty = Text(F, "empty", A, B), Filled = Text(F, "filled", A, B);
        const int OverNone = Outcome(Empty), OverRows = Outcome(Filled);
        if (OverNone == -1 && ByValues(OverRows)) continue;
        EXPECT_EQ(OverNone, OverRows) << Empty << " / " << Filled;
      }
}

// A parameter's type is known once it is bound: the pass meets it at every run, so a kept statement
// bound to a type that has no common type with what it meets is refused before any row, over an empty
// table as over a filled one, with the code a literal of that type gets, whatever type its last run
// had; and one bound back to a type that meets answers again.
TEST_F(MdbSQLTypesBeforeRows, AKeptStatementMeetsEachRunsParameterTypesBeforeAnyRow) {
  struct TBinding {
    const char* Name;
    const char* Literal;  // a literal of the type the parameter is handed in
    void (*Bind)(TParam&);
  };
  static const TBinding Bindings[] = {
      {"INTEGER", "5", [](TParam& P) { P.SetAsInteger(5); }},
      {"DOUBLE", "2.5", [](TParam& P) { P.SetAsFloat(2.5); }},
      {"MONEY", "CAST(7.25 AS MONEY)", [](TParam& P) { P.SetAsCurrency(Currency::FromDouble(7.25)); }},
      {"BOOLEAN", "TRUE", [](TParam& P) { P.SetAsBoolean(true); }},
      {"STRING", "'1'", [](TParam& P) { P.SetDataType(ftString); P.SetAsString(u"1"); }},
      // A MEMO parameter is handed as text.
      {"MEMO", "'1'", [](TParam& P) { P.SetDataType(ftMemo); P.SetAsString(u"1"); }},
      {"DATE", "CAST('2024/03/15' AS DATE)", [](TParam& P) { P.SetDataType(ftDate); P.SetValue(VarFromDateTime(45366.0)); }},
      {"TIME", "CAST('10:11:12' AS TIME)", [](TParam& P) { P.SetDataType(ftTime); P.SetValue(VarFromDateTime(0.4244444444444444)); }},
      {"DATETIME", "CAST('2024/03/15 10:11:12' AS DATETIME)", [](TParam& P) { P.SetAsDateTime(45366.4244444444444444); }},
      {"NULL", "NULL", [](TParam& P) { P.Clear(); }},
  };
  static const char* const Statements[] = {
      "SELECT COUNT(*) FROM {t} WHERE {a} = {p}",
      "SELECT COUNT(*) FROM {t} WHERE {a} > {p}",
      "SELECT COUNT(*) FROM {t} WHERE {a} IN ({p}, NULL)",
      "SELECT COUNT(*) FROM {t} WHERE {a} BETWEEN {p} AND {p}",
      "SELECT COUNT(*) FROM {t} WHERE {a} LIKE {p}",
      "SELECT CASE {a} WHEN {p} THEN 1 ELSE 0 END FROM {t}",
      "SELECT COALESCE({a}, {p}) FROM {t}",
      "SELECT COUNT(*) FROM {t} WHERE {a} * {p} IS NULL",
      "SELECT COUNT(*) FROM {k} WHERE id IN (SELECT id FROM {t} WHERE {a} = {p})",
      "SELECT COUNT(*) FROM (SELECT * FROM {t}) s WHERE s.{a} = {p}",
      "UPDATE {t} SET id = id WHERE {a} = {p}",
      "DELETE FROM {t} WHERE {a} >= {p} AND id < 0",
      "INSERT INTO {k} (id) SELECT id FROM {t} WHERE {a} = {p} AND id < 0",
  };
  // The native code and message a run raises (-1 and "": none).
  const auto Run = [](TMdbQuery& Q, bool Select) -> std::pair<int, std::string> {
    try {
      if (Select) {
        Q.Open();
        Rows(&Q);
        Q.Close();
      } else {
        Q.ExecSQL();
      }
    } catch (const EMdbException& E) {
      return {E.NativeError, StringToUTF8(E.Message())};
    }
    return {-1, ""};
  };
  const auto With = [](std::string SQL, const std::string& Key, const std::string& Value) {
    for (std::size_t At; (At = SQL.find(Key)) != std::string::npos;) SQL.replace(At, Key.size(), Value);
    return SQL;
  };
  for (const char* Table : {"empty", "filled"})
    for (const TKind& A : kKinds)
      for (const char* S : Statements) {
        const std::string SQL = Text(S, Table, A, A);
        const bool Select = SQL.rfind("SELECT", 0) == 0;
        // What each binding gets as a literal, and fresh as a parameter.
        std::vector<int> Literal;
        std::vector<std::string> Fresh;
        for (const TBinding& B : Bindings) {
          Literal.push_back(Outcome(With(SQL, "{p}", B.Literal)));
          std::unique_ptr<TMdbQuery> Q(NewQuery(With(SQL, "{p}", ":p")));
          B.Bind(*Q->Params().ParamByName(u"p"));
          const auto [Code, Message] = Run(*Q, Select);
          EXPECT_EQ(Code, Literal.back()) << SQL << " fresh with " << B.Name;
          Fresh.push_back(Message);
        }
        // Kept, bound first to a binding that answers, then to each in turn and back.
        const auto Meets = std::find(Literal.begin(), Literal.end(), -1);
        ASSERT_NE(Meets, Literal.end()) << SQL;
        const TBinding& First = Bindings[Meets - Literal.begin()];
        std::unique_ptr<TMdbQuery> Q(NewQuery(With(SQL, "{p}", ":p")));
        Q->Prepare();
        TParam& P = *Q->Params().ParamByName(u"p");
        for (std::size_t i = 0; i < std::size(Bindings); ++i) {
          First.Bind(P);
          EXPECT_EQ(Run(*Q, Select).first, -1) << SQL << " kept with " << First.Name << " before " << Bindings[i].Name;
          Bindings[i].Bind(P);
          const auto [Code, Message] = Run(*Q, Select);
          EXPECT_EQ(Code, Literal[i]) << SQL << " kept with " << First.Name << ", then " << Bindings[i].Name;
          EXPECT_EQ(Message, Fresh[i]) << SQL << " kept with " << First.Name << ", then " << Bindings[i].Name;
        }
      }
}

// The pass refuses only what every row would: where a value is its row's to decide (the text "+" joins
// read as a truth value, ISNULL's values its first operand's, a column computed before holds what its
// expression yields), the statement answers as its rows do.
TEST_F(MdbSQLTypesBeforeRows, WhatOnlyARowTypesIsLeftToTheRow) {
  Exec("INSERT INTO filled (id, vc) VALUES (4, '2024/03/17')");
  const struct {
    const char* Sql;
    const char* Rows;
  } Cases[] = {
      {"SELECT COUNT(*) FROM filled WHERE ISNULL(vc, d) = TRUE", "0"},
      {"SELECT COUNT(*) FROM filled WHERE ISNULL(vc, d) <> me", "0"},
      // (A NULL date joined makes NULL, whose comparison is UNKNOWN: row 4 is not counted.)
      {"SELECT COUNT(*) FROM filled WHERE (vc + d) <> TRUE", "1"},
      // (ISNULL's values are the first operand's, the text as it stands.)
      {"SELECT ISNULL(vc, d) AS x, CASE WHEN x = TRUE THEN 1 ELSE 0 END FROM filled WHERE id = 4", "2024/03/17 0"},
      {"SELECT COUNT(*) FROM filled WHERE DATEADD(DAY, 1, bl) = 5", "0"},
      {"SELECT COUNT(*) FROM filled WHERE ISNULL(me, vc) = '1'", "1"},
  };
  for (const auto& C : Cases) {
    std::string Got;
    try {
      for (const std::string& R : Select(C.Sql)) Got += (Got.empty() ? "" : " ") + R;
    } catch (const EMdbException& E) {
      Got = StringToUTF8(E.Message());
    }
    EXPECT_EQ(Got, C.Rows) << C.Sql;
  }
}

// A column taken under another place and name by a derived table, a view, a grouping, a join or a union
// reads as the column itself wherever the outer statement reads it: the same rows or the same refusal
// as the statement over the table, for every kind of value, a large one above all.
TEST_F(MdbSQLTypesBeforeRows, AColumnUnderAnotherPlaceReadsAsItself) {
  struct TSource {
    const char* View;  // made before the statement runs; nil: none
    const char* From;
  };
  static constexpr TSource kSources[] = {
      {nullptr, "(SELECT id, {a} AS x FROM {t}) s"},
      {nullptr, "(SELECT {a} AS x, id FROM {t} WHERE id > 0) s"},
      {"CREATE VIEW v AS SELECT id, {a} AS x FROM {t}", "v s"},
      {"CREATE VIEW v AS SELECT {a} AS x, i AS y, id FROM {t} WHERE id < 100", "v s"},
      {nullptr, "(SELECT id, COUNT(*) AS n, {a} AS x FROM {t} GROUP BY id, {a}) s"},
      {nullptr, "(SELECT f.id, f.{a} AS x FROM {t} f LEFT JOIN {k} k ON k.id = f.id) s"},
      {nullptr, "(SELECT id, {a} AS x FROM {t} WHERE id = 1 UNION ALL SELECT id, {a} FROM {t} WHERE id <> 1) s"},
  };
  // {s}: the rows read from, {x}: the column, {v}: a value of its kind.
  static constexpr const char* kReaders[] = {
      "SELECT COUNT(*) FROM {s} WHERE {x} = {v}",
      "SELECT COUNT(*) FROM {s} WHERE {x} IS NULL",
      "SELECT id, {x} FROM {s}",
      "SELECT {x} AS z, id FROM {s} WHERE id = 1",
      "SELECT id FROM {s} ORDER BY {x}, id",
      "SELECT {x}, COUNT(*) FROM {s} GROUP BY {x}",
      "SELECT COUNT(*) FROM {s} JOIN {k} k ON k.id = s.id AND {x} = {v}",
      "SELECT LENGTH({x}) FROM {s} WHERE id = 1",
      "SELECT MAX({x}) FROM {s}",
      "SELECT COUNT(*) FROM {k} WHERE id IN (SELECT id FROM {s} WHERE {x} = {v})",
      "SELECT (SELECT COUNT(*) FROM {s} WHERE {x} IS NOT NULL AND s.id = {k}.id) FROM {k}",
      "INSERT INTO {k} SELECT id + 10 FROM {s} WHERE {x} = {v}",
      "UPDATE {k} SET id = id + 100 WHERE EXISTS (SELECT 1 FROM {s} WHERE {x} = {v} AND s.id = {k}.id)",
      "DELETE FROM {k} WHERE id IN (SELECT id FROM {s} WHERE {x} IS NOT NULL)",
  };
  // The rows a statement gives (in their order only where it asks for one), or for a change the rows of
  // the table it changes, put back afterwards; or the code it is refused with.
  const auto Outcome = [&](const std::string& SQL) {
    std::vector<std::string> Got;
    try {
      if (SQL.rfind("SELECT", 0) == 0) {
        Got = Select(SQL);
        if (SQL.find("ORDER BY") == std::string::npos) Got = Sorted(Got);
      } else {
        Got = {std::to_string(Exec(SQL))};
        for (const std::string& R : Sorted(Select("SELECT id FROM filled_k"))) Got.push_back(R);
      }
    } catch (const EMdbException& E) {
      Got = {"refused " + std::to_string(E.NativeError)};
    }
    Exec("DELETE FROM filled_k");
    Exec("INSERT INTO filled_k VALUES (1)");
    return Got;
  };
  const auto Fill = [](std::string SQL, const std::string& From, const std::string& X, const TKind& K) {
    for (const auto& [Key, Value] : {std::pair<std::string, std::string>{"{s}", From}, {"{x}", X}, {"{v}", K.Value}})
      for (std::size_t At; (At = SQL.find(Key)) != std::string::npos;) SQL.replace(At, Key.size(), Value);
    return SQL;
  };
  // A filter inside reads a column the rows it gives do not show.
  for (const TKind& K : kKinds) {
    Exec(Text("CREATE VIEW v AS SELECT id FROM {t} WHERE {a} IS NOT NULL", "filled", K, K));
    for (const char* From : {"v s", "(SELECT id FROM filled WHERE {a} IS NOT NULL) s"}) {
      const std::string SQL = Text(std::string("SELECT id FROM ") + From, "filled", K, K);
      EXPECT_EQ(Outcome(SQL), Lines({"1"})) << SQL;
    }
    Exec("DROP VIEW v");
  }
  for (const TKind& K : kKinds)
    for (const TSource& S : kSources) {
      if (S.View) Exec(Text(S.View, "filled", K, K));
      const std::string From = Text(S.From, "filled", K, K);
      // Only a grouping by a byte string is refused on its own, and then whatever reads it is refused alike.
      const int Alone = ErrorOf("SELECT * FROM " + From);
      if (Alone != -1) {
        EXPECT_TRUE(Alone == 10303 && std::string_view(S.From).find("GROUP BY") != std::string_view::npos) << From;
        EXPECT_EQ(ErrorOf(Text(Fill(kReaders[0], From, "x", K), "filled", K, K)), Alone) << From;
      } else {
        for (const char* R : kReaders) {
          const std::string Through = Text(Fill(R, From, "x", K), "filled", K, K);
          const std::string Direct = Text(Fill(R, "{t} s", K.Column, K), "filled", K, K);
          EXPECT_EQ(Outcome(Through), Outcome(Direct)) << Through;
        }
      }
      Exec("DROP VIEW IF EXISTS v");
    }
}

}  // namespace
