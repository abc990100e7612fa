// Two values of different types meeting in SQL: every base type with every base type (integers of
// each width and sign, the floats, MONEY, BOOLEAN, the text types, dates) through each comparison,
// +, -, *, /, CASE and UNION, with values at and past the bounds. Numbers are checked against exact
// arithmetic done by the test, or the refusal the exact answer calls for; every pair, numbers or not,
// gives the mirrored answer and the same column type in the other order. And the table of MONEY with
// every integer type as a user writes it.
#include <map>

#include "MdbQueryTestSupport.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/runtime/tests/MdbExactNumbers.h"

namespace {

using namespace mdbexact;

struct TSqlType {
  const char* Sql;
  TMdbBaseFieldType Base;
  std::vector<std::string> Literals;  // for the types the exact model has no numbers for
};

const TSqlType kTypes[] = {
    {"SHORTINT", bftSignedInt8, {}},
    {"BYTE", bftUnsignedInt8, {}},
    {"SMALLINT", bftSignedInt16, {}},
    {"WORD", bftUnsignedInt16, {}},
    {"INTEGER", bftSignedInt32, {}},
    {"CARDINAL", bftUnsignedInt32, {}},
    {"LARGEINT", bftSignedInt64, {}},
    {"SINGLE", bftSingle, {}},
    {"DOUBLE", bftDouble, {}},
    {"EXTENDED", bftExtended, {}},
    {"MONEY", bftCurrency, {}},
    {"BOOLEAN", bftLogical, {}},
    {"VARCHAR(40)", bftVarchar, {"'abc'", "'10'", "'-0.25'", "'2020/01/02'"}},
    {"WIDESTRING(40)", bftWideVarchar, {"'abc'", "'9'", "'2020/01/02 10:11:12'"}},
    {"DATE", bftDate, {"CAST('2020/01/02' AS DATE)", "CAST('1999/12/31' AS DATE)"}},
    {"TIME", bftTime, {"CAST('10:11:12' AS TIME)", "CAST('00:00:01' AS TIME)"}},
    {"DATETIME", bftDateTime, {"CAST('2020/01/02 10:11:12' AS DATETIME)", "CAST('1999/12/31 00:00:00' AS DATETIME)"}},
};
constexpr int kTypeCount = static_cast<int>(std::size(kTypes));

bool IsNumber(TMdbBaseFieldType T) { return IsInteger(T) || IsFloat(T) || T == bftCurrency || T == bftLogical; }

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
      std::vector<std::string> Lits = T.Literals;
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

  std::vector<TValue> Values[kTypeCount];
  int Counts[kTypeCount] = {};
};

// The six comparisons as one number: < 1, <= 2, = 4, <> 8, >= 16, > 32.
constexpr const char* kComparisons =
    "CASE WHEN a.v < b.v THEN 1 ELSE 0 END + CASE WHEN a.v <= b.v THEN 2 ELSE 0 END + "
    "CASE WHEN a.v = b.v THEN 4 ELSE 0 END + CASE WHEN a.v <> b.v THEN 8 ELSE 0 END + "
    "CASE WHEN a.v >= b.v THEN 16 ELSE 0 END + CASE WHEN a.v > b.v THEN 32 ELSE 0 END";
constexpr int kLower = 1 + 2 + 8, kEqual = 2 + 4 + 16, kGreater = 8 + 16 + 32;

int Code(TMdbCompareResult R) { return R == cmprLower ? kLower : R == cmprEqual ? kEqual : kGreater; }
int Mirror(int C) { return C == kLower ? kGreater : C == kGreater ? kLower : C; }

TEST_F(MdbSQLTypePairs, ComparisonsAreExactAndMirrorInEitherOrder) {
  std::map<std::pair<int, int>, TOutcomes> All;
  for (int A = 0; A < kTypeCount; ++A)
    for (int B = 0; B < kTypeCount; ++B) All[{A, B}] = RunPairs(A, B, kComparisons);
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
        if (IsNumber(kTypes[A].Base) && IsNumber(kTypes[B].Base)) {
          if (Expected(kTypes[A].Base, kTypes[B].Base) == bftUnknown) {
            ADD_FAILURE() << "compared, no common type";
          } else {
            EXPECT_EQ(Got, Code(ExactOrder(Values[A][x], Values[B][y])));
          }
        }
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
        for (const auto& [Key, O] : Got) EXPECT_EQ(O.Code, 11600) << Pair(A, B, Key.first, Key.second);
      }
      const TMdbBaseFieldType Type = TypeOf(Got), BackType = TypeOf(RunPairs(B, A, Flip));
      EXPECT_TRUE(Alike(Type, BackType)) << BaseFieldTypeName(Type) << " one way, " << BaseFieldTypeName(BackType);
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
