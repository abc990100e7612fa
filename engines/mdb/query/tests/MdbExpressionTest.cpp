// Expressions on their own: precedence, three-valued logic, the built-in functions and the parse
// errors, evaluated without a table.
#include "engines/mdb/query/MdbExpression.h"

#include <gtest/gtest.h>

#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbRuntime.h"
#include "platform/rtl/String.h"

namespace {

using mdbsql::TMdbExpression;
using mdbsql::TMdbExprNode;
using mdbsql::TMdbExprNodeConst;
using mdbsql::OperatorToText;

class MdbExpressionTest : public ::testing::Test {
 protected:
  TMdbRuntimeScope Runtime;

  // The value as text: NULL, Booleans 1/0, reals to 3 decimals.
  static std::string Eval(std::u16string_view Text) {
    TMdbLexer L(Text);
    EXPECT_TRUE(L.GetNextCommand());
    TMdbExpression E(nullptr, nullptr);
    E.ParseForBooleanExpression(&L);
    TToken Rest;
    EXPECT_FALSE(L.GetCurrentToken(Rest)) << "tokens left over";
    TMdbVariant* V = E.GetValue(true);
    if (V->IsNull()) return "NULL";
    if (V->DataType() == bftLogical) return V->AsBoolean() ? "1" : "0";
    if (V->DataType() == bftDouble || V->DataType() == bftSingle || V->DataType() == bftExtended) {
      char B[64];
      std::snprintf(B, sizeof B, "%.3f", V->AsDouble());
      return B;
    }
    return StringToUTF8(V->AsWideString());
  }
  static std::string Tree(std::u16string_view Text) {
    TMdbLexer L(Text);
    EXPECT_TRUE(L.GetNextCommand());
    TMdbExpression E(nullptr, nullptr);
    E.ParseForBooleanExpression(&L);
    return Dump(E.Root());
  }
  static std::string Dump(const TMdbExprNode* N) {
    if (auto* K = dynamic_cast<const TMdbExprNodeConst*>(N)) return K->Value.IsNull() ? "NULL" : StringToUTF8(K->Value.AsWideString());
    std::string R = "(" + OperatorToText(N->Operator);
    for (const auto& C : N->Children) R += " " + Dump(C.get());
    return R + ")";
  }
  static int ErrorOf(std::u16string_view Text) {
    try {
      Eval(Text);
    } catch (const EMdbException& E) {
      return E.NativeError;
    }
    return 0;
  }
};

struct Case {
  const char16_t* Text;
  const char* Expected;
};

TEST_F(MdbExpressionTest, Precedence) {
  const Case Cases[] = {
      {u"1 = 2 + 3 * 4", "(= 1 (+ 2 (* 3 4)))"},
      {u"2 * 3 + 4 = 1", "(= (+ (* 2 3) 4) 1)"},
      {u"5 - 2 - 1 = 0", "(= (- (- 5 2) 1) 0)"},
      {u"1 = 1 OR 2 = 2 AND 3 = 3", "(OR (= 1 1) (AND (= 2 2) (= 3 3)))"},
      {u"1 = 1 || 2 = 2 && 3 = 3", "(OR (= 1 1) (AND (= 2 2) (= 3 3)))"},
      {u"NOT 1 = 1 AND 2 = 2", "(AND (NOT (= 1 1)) (= 2 2))"},
      {u"NOT 1 = 1 OR NOT 2 = 2", "(OR (NOT (= 1 1)) (NOT (= 2 2)))"},
      {u"1 + 2 IS NULL", "(IS NULL (+ 1 2))"},
      {u"1 + 1 IN (2, 3)", "(unknown (+ 1 1) 2 3)"},
      {u"1 + 1 BETWEEN 1 + 0 AND 2 * 2", "(unknown (+ 1 1) (+ 1 0) (* 2 2))"},
      {u"(1) IS NULL AND 2 = 2", "(AND (IS NULL 1) (= 2 2))"},
      {u"1 = NULL", "(IS NULL 1)"},
      {u"1 <> ''", "(IS NOT NULL 1)"},
      {u"1 = 1 AND (2 = 2 AND 3 = 3)", "(AND (= 1 1) (= 2 2) (= 3 3))"},
      {u"-2 * 3 = -6", "(= (* (- 2) 3) (- 6))"},
  };
  for (const Case& C : Cases) EXPECT_EQ(Tree(C.Text), C.Expected) << StringToUTF8(C.Text);
}

TEST_F(MdbExpressionTest, ThreeValuedLogic) {
  const Case Cases[] = {
      // AND, OR, NOT
      {u"TRUE AND NULLIF(1, 1) = 1", "NULL"},   {u"FALSE AND NULLIF(1, 1) = 1", "0"}, {u"TRUE OR NULLIF(1, 1) = 1", "1"},
      {u"FALSE OR NULLIF(1, 1) = 1", "NULL"},   {u"NOT (NULLIF(1, 1) = 1)", "NULL"},  {u"NOT TRUE", "0"},
      // comparisons with NULL, <> included
      {u"NULLIF(1, 1) = 1", "NULL"},    {u"1 <> NULLIF(1, 1)", "NULL"}, {u"1 < NULLIF(1, 1)", "NULL"},
      {u"NULL = NULL", "1"},            // "= NULL" is the null test
      // IN
      {u"2 IN (1, NULL, 2)", "1"},      {u"3 IN (1, NULL, 2)", "NULL"}, {u"3 NOT IN (1, NULL, 2)", "NULL"},
      {u"3 NOT IN (1, 2)", "1"},        {u"NULLIF(1, 1) IN (1)", "NULL"},  {u"'a' IN ('A', 'b')", "0"},
      // BETWEEN
      {u"5 BETWEEN 5 AND 5", "1"},      {u"5 BETWEEN 6 AND 1", "0"},   {u"NULLIF(1, 1) BETWEEN 1 AND 2", "NULL"},
      {u"NULLIF(1, 1) NOT BETWEEN 1 AND 2", "NULL"}, {u"9 BETWEEN NULLIF(1, 1) AND 5", "0"},
      // LIKE
      {u"'abc' LIKE 'a_c'", "1"},       {u"'abc' LIKE '%c'", "1"},    {u"'abc' NOT LIKE 'a%'", "0"},
      {u"NULL LIKE 'a%'", "NULL"},      {u"'100%' LIKE '100!%' ESCAPE '!'", "1"},
      {u"'1000' LIKE '100!%' ESCAPE '!'", "0"},
      // IS
      {u"NULLIF(1, 1) = 1 IS NULL", "1"},       {u"(NULLIF(1, 1) = 1) IS UNKNOWN", "1"}, {u"(1 = 1) IS TRUE", "1"},
      {u"(NULLIF(1, 1) = 1) IS TRUE", "0"},     {u"(NULLIF(1, 1) = 1) IS NOT TRUE", "1"}, {u"(1 = 2) IS FALSE", "1"},
      {u"(NULLIF(1, 1) = 1) IS FALSE", "0"},    {u"(NULLIF(1, 1) = 1) IS NOT FALSE", "1"}, {u"(1 = 1) IS NOT FALSE", "1"},
  };
  for (const Case& C : Cases) EXPECT_EQ(Eval(C.Text), C.Expected) << StringToUTF8(C.Text);
}

TEST_F(MdbExpressionTest, ValuesAndFunctions) {
  const Case Cases[] = {
      {u"1 + 2 * 3", "7"},                  {u"7 / 2.0", "3.500"},           {u"7 MOD 3", "1"},
      {u"-(2 + 3)", "-5"},                  {u"ABS(-4)", "4"},               {u"POWER(2, 10)", "1024"},
      {u"6 & 3", "2"},                      {u"6 | 3", "7"},                  {u"1 << 4", "16"},
      {u"'ab' || 'cd'", "abcd"},            {u"'ab' + 'cd'", "abcd"},        {u"'ab' OR 'cd'", "abcd"},
      {u"'ab' || NULL || 'cd'", "abcd"},    {u"UPPER('abc')", "ABC"},        {u"LOWER('ABC')", "abc"},
      {u"TRIM('  a  ')", "a"},              {u"LTRIM('  a ')", "a "},         {u"RTRIM(' a  ')", " a"},
      {u"TRIM(BOTH 'x' FROM 'xxaxx')", "a"}, {u"TRIM(LEADING 'x' FROM 'xxaxx')", "axx"},
      {u"TRIM(TRAILING 'x' FROM 'xxaxx')", "xxa"},
      {u"TRIM('' FROM 'xax')", "xax"},     {u"LENGTH('abc')", "3"},          {u"LENGTH(NULL)", "0"},
      {u"POS('b', 'abc')", "2"},            {u"POSITION('z' IN 'abc')", "0"}, {u"SUBSTRING('abcdef', 2, 3)", "bcd"},
      {u"SUBSTRING('abcdef' FROM 2 FOR 3)", "bcd"}, {u"SUBSTRING('abcdef', 4)", "def"},
      {u"CONCAT('a', 'b')", "ab"},          {u"ISNULL(NULL, 5)", "5"},       {u"ISNULL(NULL)", "1"},
      {u"NULLIF(1, 1)", "NULL"},            {u"NULLIF(1, 2)", "1"},           {u"COALESCE(NULL, NULL)", "NULL"},
      {u"COALESCE(NULL, 'ab')", "ab"},      {u"IFNULL(NULL, 3)", "3"},
      {u"CASE 2 WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END", "b"},
      {u"CASE 3 WHEN 1 THEN 'a' END", "NULL"},
      {u"CASE WHEN 1 = 2 THEN 'x' WHEN 2 = 2 THEN 'y' END", "y"},
      {u"CASE WHEN NULLIF(1, 1) = 1 THEN 'x' ELSE 'z' END", "z"},
      {u"CASE WHEN NOT (NULLIF(1, 1) = 1) THEN 'x' ELSE 'z' END", "z"},
      {u"0x1F + $10", "47"},
      {u"REPEAT('ab', 3)", "ababab"},       {u"REPEAT('ab', 0)", "NULL"},    {u"REPLACE('aXbXc', 'X', '-')", "a-b-c"},
      {u"REPLACE('axb', 'X', '-')", "axb"}, {u"ASCII('A')", "65"},            {u"CHR(65) || CHR(321)", "AA"},
      {u"POS(NULL, 'abc')", "0"},           {u"CAST('abcdef' AS VARCHAR(3))", "abc"},
      {u"CAST('12' AS INTEGER) + 1", "13"}, {u"CAST(NULL AS INTEGER) IS NULL", "1"},
  };
  for (const Case& C : Cases) EXPECT_EQ(Eval(C.Text), C.Expected) << StringToUTF8(C.Text);
}

TEST_F(MdbExpressionTest, ParseErrors) {
  struct ErrorCase {
    const char16_t* Text;
    int Code;
  };
  const ErrorCase Cases[] = {
      {u"1 +", 12530},           {u"(1 = 1 2)", 12518},       {u"FOO(1)", 12527},
      {u"1 ~ 2", 12527},         {u"1 = :p", 12527},       {u"'a' LIKE 'b' ESCAPE 'xy'", 12541},
      {u"1 BETWEEN 2", 12539},   {u"1 IN 2", 12538},       {u"CASE END", 12527},
      {u"CASE WHEN 1 = 1 THEN 2", 12417}, {u"x = ANY (1)", 12549}, {u"COUNT(*)", 12549},
      {u"1 = ", 12528},          {u"NOT", 12520},          {u"CAST(1 AS FOO)", 30077},
      {u"TOBLOB('ZZ', HEX)", 11344}, {u"TOBLOB(1)", 11346},  {u"REPEAT('ab', 100000000)", 30123},
  };
  for (const ErrorCase& C : Cases) EXPECT_EQ(ErrorOf(C.Text), C.Code) << StringToUTF8(C.Text);
}

// TOBLOB keeps the bytes it decodes (not their text widened to two bytes a character).
TEST_F(MdbExpressionTest, ToBlobKeepsTheDecodedBytes) {
  struct BlobCase {
    const char16_t* Text;
    std::vector<Byte> Bytes;
  };
  const BlobCase Cases[] = {
      {u"TOBLOB('AAEC/w==')", {0x00, 0x01, 0x02, 0xFF}},
      {u"TOBLOB('AAEC/w==', MIME64)", {0x00, 0x01, 0x02, 0xFF}},
      {u"TOBLOB('00FF7f', HEX)", {0x00, 0xFF, 0x7F}},
  };
  for (const BlobCase& C : Cases) {
    TMdbLexer L(C.Text);
    ASSERT_TRUE(L.GetNextCommand());
    TMdbExpression E(nullptr, nullptr);
    E.ParseForValueExpression(&L);
    TMdbVariant* V = E.GetValue(true);
    EXPECT_EQ(V->DataType(), bftBlob);
    EXPECT_EQ(std::vector<Byte>(V->PData(), V->PData() + V->DataSize()), C.Bytes) << StringToUTF8(C.Text);
  }
}

TEST_F(MdbExpressionTest, CopiesAreIndependent) {
  TMdbLexer L(u"CASE 2 WHEN 1 THEN 'a' ELSE UPPER('b') END || 'c'");
  ASSERT_TRUE(L.GetNextCommand());
  auto E = std::make_unique<TMdbExpression>(nullptr, nullptr);
  E->ParseForValueExpression(&L);
  TMdbExpression Copy(nullptr, nullptr);
  Copy.Assign(E.get(), true);
  E.reset();
  EXPECT_EQ(StringToUTF8(Copy.GetValue(true)->AsWideString()), "Bc");
  EXPECT_EQ(Copy.Root()->Children[0]->LParentExpr, &Copy);
  auto* K = std::make_unique<TMdbExprNodeConst>(&Copy).release();
  std::unique_ptr<TMdbExprNode> Owned(K);
  try {
    K->Assign(Copy.Root());
    ADD_FAILURE();
  } catch (const EMdbException& X) {
    EXPECT_EQ(X.NativeError, 12192);
  }
}

}  // namespace
