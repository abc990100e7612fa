// Expressions on their own: precedence, three-valued logic, the built-in functions and the parse
// errors, evaluated without a table.
#include "engines/mdb/query/MdbExpression.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbRuntime.h"
#include "platform/rtl/String.h"
#include "platform/sys/CodePage.h"

namespace {

using mdbsql::TMdbExpression;
using mdbsql::TMdbExprNode;
using mdbsql::TMdbExprNodeConst;
using mdbsql::OperatorToText;

class MdbExpressionTest : public ::testing::Test {
 protected:
  // The fixture builds this scope before each test body and destroys it after, so every expression
  // in these tests is parsed and evaluated inside one TMdbRuntimeScope.
  TMdbRuntimeScope Runtime;

  // The value as text: NULL, Booleans 1/0, reals to 3 decimals.
  static std::string Eval(std::u16string_view Text) {
    // The lexer must be moved onto its first command before the parser can read it; a false result
    // here means the text held no command at all.
    TMdbLexer L(Text);
    EXPECT_TRUE(L.GetNextCommand());
    // Both constructor arguments are null, so these expressions stand without a table or any
    // outside context.
    TMdbExpression E(nullptr, nullptr);
    // Parse errors come out of this call as EMdbException. ErrorOf catches them and reads their
    // NativeError.
    E.ParseForBooleanExpression(&L);
    TToken Rest;
    // The parser must consume the whole text. Without this check, trailing tokens such as the '2'
    // in "(1 = 1 2)" could be ignored and the test would still pass.
    EXPECT_FALSE(L.GetCurrentToken(Rest)) << "tokens left over";
    TMdbVariant* V = E.GetValue(true);
    // NULL is tested before the type, because a NULL value still carries a data type. For example,
    // a NULL Boolean would otherwise print as "0".
    if (V->IsNull()) return "NULL";
    if (V->DataType() == bftLogical) return V->AsBoolean() ? "1" : "0";
    // All three real types get a fixed three-decimal form, so "7 / 2.0" compares as "3.500"
    // whatever the platform's default formatting is.
    if (V->DataType() == bftDouble || V->DataType() == bftSingle || V->DataType() == bftExtended) {
      char B[64];
      std::snprintf(B, sizeof B, "%.3f", V->AsDouble());
      return B;
    }
    // Integers, text and every other type go through their wide-string form and then UTF-8. "1 + 2
    // * 3" therefore gives "7", and non-ASCII results can be compared with UTF-8 literals.
    return StringToUTF8(V->AsWideString());
  }
  // Parses the text the same way as Eval but neither evaluates it nor checks for leftover tokens.
  // It returns the tree in prefix form, so a test can check operator precedence without checking
  // values.
  static std::string Tree(std::u16string_view Text) {
    TMdbLexer L(Text);
    EXPECT_TRUE(L.GetNextCommand());
    TMdbExpression E(nullptr, nullptr);
    E.ParseForBooleanExpression(&L);
    return Dump(E.Root());
  }
  static std::string Dump(const TMdbExprNode* N) {
    // A constant leaf prints its value as text, or NULL. Any other node prints as "(operator child
    // child ...)". So "1 = 2 + 3 * 4" dumps as "(= 1 (+ 2 (* 3 4)))".
    if (auto* K = dynamic_cast<const TMdbExprNodeConst*>(N)) return K->Value.IsNull() ? "NULL" : StringToUTF8(K->Value.AsWideString());
    std::string R = "(" + OperatorToText(N->Operator);
    for (const auto& C : N->Children) R += " " + Dump(C.get());
    return R + ")";
  }
  // Returns the NativeError of the EMdbException raised while parsing or evaluating, or 0 when the
  // text evaluates without one. Exceptions of other types are not caught and fail the test.
  static int ErrorOf(std::u16string_view Text) {
    try {
      Eval(Text);
    } catch (const EMdbException& E) {
      return E.NativeError;
    }
    return 0;
  }
};

// One row of a table-driven test: the expression text, then the expected text from Eval or Tree.
struct Case {
  const char16_t* Text;
  const char* Expected;
};

// Each case fixes one parsing rule. '*' binds tighter than '+', '+' binds tighter than '=', AND
// binds tighter than OR, and NOT takes only the comparison that follows it. Subtraction groups
// from the left. "= NULL" and "<> ''" are expected as null tests. Nested ANDs are expected as one
// flat AND node with three children. IN and BETWEEN nodes are expected to dump as "unknown". A
// unary minus is a node with one child.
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
  // The case's text is streamed with the failure, so a failing row names itself.
  for (const Case& C : Cases) EXPECT_EQ(Tree(C.Text), C.Expected) << StringToUTF8(C.Text);
}

// NULLIF(1, 1) supplies a NULL operand inside a comparison. A bare NULL would not work, because "x
// = NULL" parses as a null test, which is why "NULL = NULL" gives 1. The cases pin the unknown
// results: FALSE AND unknown is 0, and TRUE OR unknown is 1. IN over a list holding NULL gives 1
// on a match and NULL otherwise. BETWEEN with reversed bounds is 0, not swapped. "9 BETWEEN NULL
// AND 5" is 0, because the upper bound alone already fails. IS TRUE and IS FALSE of an unknown
// both give 0.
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
  // Same check as in Precedence, but through the evaluated value rather than the tree.
  for (const Case& C : Cases) EXPECT_EQ(Eval(C.Text), C.Expected) << StringToUTF8(C.Text);
}

// Worked examples of the arithmetic, string and conversion functions. "0x1F + $10" is 31 + 16 =
// 47, so both hex literal forms are read. SUBSTRING counts from 1: from 2 for 3 in 'abcdef' gives
// 'bcd'. On text, '+' and OR concatenate like '||', and a NULL operand of '||' is skipped.
// LENGTH(NULL) and POS of NULL are expected as 0, and REPEAT zero times as NULL. A CAST to
// VARCHAR(3) cuts 'abcdef' to 'abc'.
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
  // Each row is evaluated by Eval, which also checks that no tokens are left over.
  for (const Case& C : Cases) EXPECT_EQ(Eval(C.Text), C.Expected) << StringToUTF8(C.Text);
}

// UPPER and LOWER of 8-bit text map each character whose other case the system code page holds, and
// leave a character whose other case it cannot hold as it is: GBK has 'é' and 'ü' but not 'É' and 'Ü',
// code page 1252 has no capital of 'µ'. Wide text maps every character.
TEST_F(MdbExpressionTest, CaseMappingKeepsWhatTheCodePageCannotHold) {
  // One row: the code page to switch to for this row, the expression, and the expected UTF-8
  // result.
  struct TCodePageCase {
    unsigned CodePage;
    const char16_t* Text;
    const char* Expected;
  };
  const TCodePageCase Cases[] = {
      {936, u"UPPER('é')", "é"},
      {936, u"UPPER('aéb')", "AéB"},
      {936, u"UPPER(CAST('ü€' AS VARCHAR(5)))", "ü€"},
      {936, u"LOWER(CAST('ÜAB€' AS WIDESTRING(5)))", "üab€"},
      {936, u"UPPER(CAST('ü€' AS WIDESTRING(5)))", "Ü€"},
      {936, u"UPPER(CAST('ab中é文' AS VARCHAR(9)))", "AB中é文"},
      {936, u"LOWER(CAST('AB中Ω文' AS VARCHAR(9)))", "ab中ω文"},
      {1252, u"UPPER('é')", "É"},
      {1252, u"LOWER('ÉA')", "éa"},
      {1252, u"UPPER('aµb')", "AµB"},
      {1252, u"UPPER('ÿ')", "Ÿ"},
      {1252, u"UPPER(CAST('ü€' AS VARCHAR(5)))", "Ü€"},
      {65001, u"UPPER('é')", "É"},
      {65001, u"LOWER(CAST('Ü€' AS VARCHAR(9)))", "ü€"},
  };
  // The system code page is shared state that other tests depend on, so it is saved here and
  // restored after the loop.
  const unsigned Before = sys::GetSystemCodePage();
  for (const TCodePageCase& C : Cases) {
    // The code page is switched before each row's Eval. The same expression can then expect
    // different results: 'é' stays as it is under 936 but becomes 'É' under 1252 and 65001. A
    // VARCHAR cast follows the code page, while a WIDESTRING cast of the same text maps 'ü' to 'Ü'
    // under 936.
    sys::SetSystemCodePage(C.CodePage);
    EXPECT_EQ(Eval(C.Text), C.Expected) << C.CodePage << " " << StringToUTF8(C.Text);
  }
  // Puts back the page saved before the loop, so tests that run later see the original setting.
  sys::SetSystemCodePage(Before);
}

// The types the date functions declare (what a result column made from them gets), and the value's
// own type agreeing with it: the parts are unsigned 16-bit numbers, the current date and time are
// declared as date-times.
TEST_F(MdbExpressionTest, DateFunctionsDeclareTheirTypes) {
  // One row: a date expression and the advanced field type its root node must declare.
  struct TypeCase {
    const char16_t* Text;
    TMdbAdvancedFieldType Type;
  };
  const TypeCase Cases[] = {
      {u"YEAR(CAST('2024/03/15' AS DATE))", aftWord},      {u"MONTH(CAST('2024/03/15' AS DATE))", aftWord},
      {u"DAY(CAST('2024/03/15' AS DATE))", aftWord},       {u"QUARTER(CAST('2024/03/15' AS DATE))", aftWord},
      {u"WEEKDAY(CAST('2024/03/15' AS DATE))", aftWord},   {u"DAYOFWEEK(CAST('2024/03/15' AS DATE))", aftWord},
      {u"HOUR(SYSDATE)", aftWord},                         {u"MSECOND(SYSDATE)", aftWord},
      {u"DAYOFYEAR(CAST('2024/03/15' AS DATE))", aftWord}, {u"ISOWEEK(CAST('2024/03/15' AS DATE))", aftWord},
      {u"WEEK(CAST('2024/03/15' AS DATE))", aftWord},      {u"CURRENT_DATE", aftDateTime},
      {u"CURRENT_TIME", aftDateTime},                      {u"SYSDATE", aftDateTime},
  };
  for (const TypeCase& C : Cases) {
    SCOPED_TRACE(StringToUTF8(C.Text));
    TMdbLexer L(C.Text);
    ASSERT_TRUE(L.GetNextCommand());
    TMdbExpression E(nullptr, nullptr);
    // Parsed as a value expression, since these cases are values rather than conditions.
    E.ParseForValueExpression(&L);
    // Checks the declared type from GetDataType, which is the type a result column made from this
    // expression would get.
    EXPECT_EQ(E.Root()->GetDataType(), C.Type);
    if (C.Type == aftWord) {
      // For the date parts, the stored value's own base type must also be unsigned 16-bit, so the
      // declared type and the actual value agree.
      EXPECT_EQ(E.Root()->GetDataValue()->DataType(), bftUnsignedInt16);
    }
  }
  // A 16-bit part still takes part in arithmetic as a number: 2024 + 1 gives "2025".
  EXPECT_EQ(Eval(u"YEAR(CAST('2024/03/15' AS DATE)) + 1"), "2025");
}

// A date-time keeps its time of day through every conversion and arithmetic: at midnight, before
// 1899-12-30, and with whole days added or taken; a day or time no calendar holds is refused.
TEST_F(MdbExpressionTest, DatesAndTimesKeepTheirTimeOfDay) {
  struct TCase {
    const char16_t* Text;
    const char* Expected;
  };
  const TCase Cases[] = {
      // Midnight into a TIME is 00:00:00, not the day number as milliseconds.
      {u"CAST(CAST(TODATE('00:00:00', 'HH24:NN:SS') AS TIME) AS INTEGER)", "0"},
      {u"CAST(CAST(TODATE('2024-03-15 00:00:00', 'YYYY-MM-DD HH24:NN:SS') AS TIME) AS INTEGER)", "0"},
      {u"CAST(CAST(CAST('2024/03/15' AS DATE) AS TIME) AS INTEGER)", "0"},
      {u"CAST(CAST(TODATE('2024-03-15 13:45:10', 'YYYY-MM-DD HH24:NN:SS') AS TIME) AS INTEGER)", "49510000"},
      // A time alone lies on 1899-12-30.
      {u"YEAR(CAST(CAST(49510000 AS TIME) AS DATE))", "1899"},
      {u"DAY(CAST(CAST(49510000 AS TIME) AS DATETIME))", "30"},
      {u"HOUR(CAST(CAST(49510000 AS TIME) AS DATETIME))", "13"},
      // Before 1899-12-30 the time still counts forward from the day's start.
      {u"DAY(TODATE('1899-12-29 06:00:00', 'YYYY-MM-DD HH24:NN:SS'))", "29"},
      {u"HOUR(TODATE('1899-12-29 06:00:00', 'YYYY-MM-DD HH24:NN:SS'))", "6"},
      {u"DAY(TODATE('1800-01-01 18:30:00', 'YYYY-MM-DD HH24:NN:SS'))", "1"},
      {u"HOUR(TODATE('1800-01-01 18:30:00', 'YYYY-MM-DD HH24:NN:SS'))", "18"},
      {u"DAY(DATEADD(DAY, -1, CAST('1899/12/30 06:00:00' AS DATETIME)))", "29"},
      {u"HOUR(DATEADD(DAY, -1, CAST('1899/12/30 06:00:00' AS DATETIME)))", "6"},
      {u"HOUR(DATEADD(HOUR, 1, TODATE('1553-08-06 18:00:00', 'YYYY-MM-DD HH24:NN:SS')))", "19"},
      // An integer meeting a date-time is whole days.
      {u"DAY(TODATE('2024-03-15 13:45:10', 'YYYY-MM-DD HH24:NN:SS') + 1)", "16"},
      {u"MSECOND(TODATE('2024-03-15 13:45:10', 'YYYY-MM-DD HH24:NN:SS') + 1)", "0"},
      {u"SECOND(TODATE('2024-03-15 13:45:10', 'YYYY-MM-DD HH24:NN:SS') + 1)", "10"},
      {u"DAY(TODATE('2024-03-15 13:45:10', 'YYYY-MM-DD HH24:NN:SS') - 1)", "14"},
      {u"MSECOND(TODATE('2024-03-15 13:45:10', 'YYYY-MM-DD HH24:NN:SS') - 1)", "0"},
      {u"MONTH(TODATE('2024-03-15 13:45:10', 'YYYY-MM-DD HH24:NN:SS') + 30)", "4"},
      {u"MSECOND(TODATE('2024-03-15 13:45:10', 'YYYY-MM-DD HH24:NN:SS') + 30)", "0"},
      {u"HOUR(TODATE('2024-03-15 13:45:10', 'YYYY-MM-DD HH24:NN:SS') + 1.5)", "1"},
      {u"DAY(TODATE('2024-03-15 13:45:10', 'YYYY-MM-DD HH24:NN:SS') - 0.75)", "14"},
      {u"HOUR(TODATE('2024-03-15 13:45:10', 'YYYY-MM-DD HH24:NN:SS') - 0.75)", "19"},
      // A day number into a date.
      {u"YEAR(CAST(738960 AS DATE))", "2024"},
      {u"YEAR(CAST(3652059 AS DATE))", "9999"},
  };
  // SCOPED_TRACE adds the case's text to any failure inside the loop body.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(StringToUTF8(C.Text));
    EXPECT_EQ(Eval(C.Text), C.Expected);
  }
  // Each of these values lies outside what a date, time or date-time can hold, and each must fail
  // with 30051. 86400000 ms is 24 × 60 × 60 × 1000, one past the last millisecond of a day. In the
  // cases above, 49510000 ms is 13 h 45 min 10 s, and adding 1.5 days to 13:45:10 lands at
  // 01:45:10, so HOUR gives 1.
  for (const char16_t* Text : {u"CAST(0 AS DATE)", u"CAST(-1 AS DATE)", u"CAST(2147483647 AS DATE)",
                               u"CAST(-7 AS TIME)", u"CAST(86400000 AS TIME)", u"CAST(0 AS DATETIME)"}) {
    SCOPED_TRACE(StringToUTF8(Text));
    EXPECT_EQ(ErrorOf(Text), 30051);
  }
}

// Each text must fail with exactly this NativeError. ErrorOf returns 0 when nothing is thrown, so
// an accepted text also fails the check. COUNT(*) is here because an aggregate has no value
// outside a group, as AggregatesOverAGroup shows.
TEST_F(MdbExpressionTest, ParseErrors) {
  struct ErrorCase {
    const char16_t* Text;
    int Code;
  };
  const ErrorCase Cases[] = {
      {u"1 +", 12530},           {u"(1 = 1 2)", 12518},       {u"FOO(1)", 12527},
      {u"1 ~ 2", 12527},         {u"1 = :p", 12527},       {u"'a' LIKE 'b' ESCAPE 'xy'", 12541},
      {u"1 BETWEEN 2", 12539},   {u"1 IN 2", 12538},       {u"CASE END", 12409},
      {u"CASE WHEN 1 = 1 THEN 2", 12409}, {u"x = ANY (1)", 12527}, {u"COUNT(*)", 12549},
      {u"x = ALL (SELECT 1)", 30184}, {u"x > NOT SOME (SELECT 1)", 30184}, {u"x = SOME", 12527},
      {u"EXISTS 1", 12527},      {u"x IN (SELECT a FROM t", 30059}, {u"(SELECT a FROM t", 30059},
      {u"1 = ", 12528},          {u"NOT", 12520},          {u"CAST(1 AS FOO)", 30077},
      {u"TOBLOB('ZZ', HEX)", 11344}, {u"TOBLOB(1)", 11346},  {u"REPEAT('ab', 100000000)", 30123},
  };
  for (const ErrorCase& C : Cases) EXPECT_EQ(ErrorOf(C.Text), C.Code) << StringToUTF8(C.Text);
}

// TOBLOB keeps the bytes it decodes (not their text widened to two bytes a character).
TEST_F(MdbExpressionTest, ToBlobKeepsTheDecodedBytes) {
  // One row: the TOBLOB text and the bytes it must decode to, not counting the terminator.
  struct BlobCase {
    const char16_t* Text;
    std::vector<Byte> Bytes;
  };
  // The MIME64 format is written out in one row and left off in another. The two rows expect the
  // same bytes, so Base64 is the format used when none is named.
  const BlobCase Cases[] = {
      {u"TOBLOB('AAEC/w==')", {0x00, 0x01, 0x02, 0xFF}},
      {u"TOBLOB('AAEC/w==', MIME64)", {0x00, 0x01, 0x02, 0xFF}},
      {u"TOBLOB('00FF7f', HEX)", {0x00, 0xFF, 0x7F}},
      // Base64 as a script wraps it, and a last group left without its padding.
      {u"TOBLOB('AAEC\r\n/w==')", {0x00, 0x01, 0x02, 0xFF}},
      {u"TOBLOB(' YWJj ')", {'a', 'b', 'c'}},
      {u"TOBLOB('YWI')", {'a', 'b'}},
      {u"TOBLOB('YQ')", {'a'}},
  };
  for (const BlobCase& C : Cases) {
    TMdbLexer L(C.Text);
    ASSERT_TRUE(L.GetNextCommand());
    TMdbExpression E(nullptr, nullptr);
    E.ParseForValueExpression(&L);
    TMdbVariant* V = E.GetValue(true);
    // The result must be a BLOB rather than text holding the decoded characters.
    EXPECT_EQ(V->DataType(), bftBlob);
    // Then the terminator every BLOB value carries, which a column does not store.
    std::vector<Byte> Bytes = C.Bytes;
    Bytes.push_back(0);
    // The raw bytes from PData through DataSize are compared, so an extra byte per character, or a
    // missing terminator, changes the vector and fails the check.
    EXPECT_EQ(std::vector<Byte>(V->PData(), V->PData() + V->DataSize()), Bytes) << StringToUTF8(C.Text);
  }
}

// Text that is not Base64 is refused where TOBLOB is parsed, as text that is not hex is: none of it
// becomes a NULL or the few bytes the decoder would make of what it could read.
TEST_F(MdbExpressionTest, ToBlobRefusesTextThatIsNotBase64) {
  const char16_t* const Texts[] = {
      u"TOBLOB('!!!!')",      u"TOBLOB('中文')",       u"TOBLOB('Äbc')",      u"TOBLOB('YWJj!')",
      u"TOBLOB('Y')",         u"TOBLOB('YWJjY')",      u"TOBLOB('YW=')",      u"TOBLOB('YWJj====')",
      u"TOBLOB('YWI=YWJj')",  u"TOBLOB('=YWJj')",      u"TOBLOB('YQ==', MIME64)",
      u"TOBLOB('YQ-=')",      u"TOBLOB('YQ==x', MIME64)", u"TOBLOB('= =x')",   u"TOBLOB('Y===')",
      u"TOBLOB(' ', HEX)",    u"TOBLOB('0x', HEX)",
  };
  for (const char16_t* Text : Texts) {
    // The list holds one text that must succeed: 'YQ==' with MIME64 named. A failing ErrorOf here
    // then shows that the explicit format is accepted, and that 'YQ==x' fails only because of the
    // trailing character.
    const bool Good = std::u16string_view(Text) == u"TOBLOB('YQ==', MIME64)";
    EXPECT_EQ(ErrorOf(Text), Good ? 0 : 11344) << StringToUTF8(Text);
  }
}

// Text that decodes to no bytes at all, in either format, is the empty BLOB: NULL, as a column holds
// no bytes as NULL.
TEST_F(MdbExpressionTest, ToBlobOfNoBytesIsNull) {
  const char16_t* const Texts[] = {
      u"TOBLOB('')",          u"TOBLOB('', MIME64)", u"TOBLOB('   ')",      u"TOBLOB(' \r\n\t')",
      u"TOBLOB('==')",        u"TOBLOB('====')",     u"TOBLOB(' = = ')",    u"TOBLOB('', HEX)",
      u"TOBLOB('$', HEX)",    u"TOBLOB('X', HEX)",   u"TOBLOB('0', HEX)",   u"TOBLOB('4142$', HEX)",
  };
  for (const char16_t* Text : Texts) {
    SCOPED_TRACE(StringToUTF8(Text));
    TMdbLexer L(Text);
    ASSERT_TRUE(L.GetNextCommand());
    TMdbExpression E(nullptr, nullptr);
    // The parse is guarded so that an unexpected refusal is reported with its message and the loop
    // moves on to the next text. Without the guard, the exception would end the whole test at the
    // first bad case.
    try {
      E.ParseForValueExpression(&L);
    } catch (const EMdbException& X) {
      ADD_FAILURE() << StringToUTF8(X.Message());
      continue;
    }
    TMdbVariant* V = E.GetValue(true);
    // The result must be NULL but still typed as a BLOB, so a NULL of another type also fails.
    EXPECT_TRUE(V->IsNull());
    EXPECT_EQ(V->DataType(), bftBlob);
  }
}

// Checks that Assign with true makes a copy that owns its own nodes and does not depend on the
// source.
TEST_F(MdbExpressionTest, CopiesAreIndependent) {
  TMdbLexer L(u"CASE 2 WHEN 1 THEN 'a' ELSE UPPER('b') END || 'c'");
  ASSERT_TRUE(L.GetNextCommand());
  auto E = std::make_unique<TMdbExpression>(nullptr, nullptr);
  E->ParseForValueExpression(&L);
  TMdbExpression Copy(nullptr, nullptr);
  // The copy is taken while the source is alive. The source is then destroyed, so any node the
  // copy still shared with it would be freed before the copy is evaluated.
  Copy.Assign(E.get(), true);
  E.reset();
  // CASE 2 matches no WHEN, so the ELSE branch UPPER('b') gives "B", and the concatenation with
  // 'c' gives "Bc".
  EXPECT_EQ(StringToUTF8(Copy.GetValue(true)->AsWideString()), "Bc");
  // Copied nodes must point back to the copy as their parent expression, not to the freed source.
  EXPECT_EQ(Copy.Root()->Children[0]->LParentExpr, &Copy);
  // K is kept as a plain pointer so that Assign can be called on it, while Owned frees the node
  // when the test ends, even if an exception is thrown.
  auto* K = std::make_unique<TMdbExprNodeConst>(&Copy).release();
  std::unique_ptr<TMdbExprNode> Owned(K);
  try {
    // The copy's root is the concatenation node, not a constant. Assigning it into a constant node
    // is expected to throw 12192 rather than succeed.
    K->Assign(Copy.Root());
    ADD_FAILURE();
  } catch (const EMdbException& X) {
    EXPECT_EQ(X.NativeError, 12192);
  }
}


// Every built-in form reports a missing piece under its own code, naming what it found.
TEST_F(MdbExpressionTest, EachFormNamesItsErrors) {
  struct ErrorCase {
    const char16_t* Text;
    int Code;
    const char* MessagePart;
  };
  const ErrorCase Cases[] = {
      // mathematical functions
      {u"ABS 1", 11639, "'(' symbol expected, but '1'"},   {u"ABS()", 11640, "Expression expected"},
      {u"MOD(1 2)", 11641, "Token ',' expected, but '2'"}, {u"MOD(1,)", 11642, "Expression expected"},
      {u"ROUND(1,)", 11643, "Expression expected"},        {u"ABS(1 2)", 11644, "')' symbol expected"},
      {u"PI()", 11640, "Expression expected"},            {u"CUMSUM()", 11640, "Expression expected"},
      // one-argument string functions
      {u"UPPER 'a'", 30090, "Token '(' expected, but 'a'"},
      {u"UPPER()", 30092, "String argument expected for function 'UPPER', but ')'"},
      {u"LOWER('a' 'b')", 30091, "Token ')' expected, but 'b'"},
      {u"TRIM()", 30092, "String argument expected"},
      {u"TRIM(BOTH FROM 'a')", 12453, "String argument expected"},
      {u"TRIM(BOTH 'x' 'a')", 12454, "function 'FROM'"},
      {u"TRIM(LEADING 'x' FROM)", 12455, "String argument expected"},
      {u"TRIM(LEADING 'x' FROM 'a' 1)", 12456, "')' symbol expected"},
      // two-argument forms
      {u"CONCAT 'a'", 30093, "Token '('"},        {u"CONCAT()", 30094, "Argument expected for function 'CONCAT'"},
      {u"CONCAT('a' 'b')", 30095, "Token ','"},   {u"REPEAT('a',)", 12477, "Argument expected for function 'REPEAT'"},
      {u"CONCAT('a', 'b' 1)", 30097, "Token ')'"},
      {u"TOSTRING()", 30094, "Argument expected"},
      {u"REPLACE 1", 12478, "Token '('"},   {u"REPLACE()", 12479, "Argument expected"}, {u"REPLACE('a' 1)", 12480, "Token ','"},
      {u"REPLACE('a',)", 12481, "Argument"}, {u"REPLACE('a','b' 1)", 12482, "Token ','"},
      {u"REPLACE('a','b',)", 12483, "Argument"}, {u"REPLACE('a','b','c' 1)", 12484, "Token ')'"},
      {u"POS 1", 30078, "Token '('"},      {u"POS()", 30079, "function 'POS'"},  {u"POS('a' 'b')", 30080, "Token ',' or 'IN'"},
      {u"POS('a',)", 30081, "function 'POS'"}, {u"POS('a','b' 1)", 30082, "Token ')'"},
      {u"LENGTH 1", 30083, "Token '('"},   {u"LENGTH()", 30085, "function 'LENGTH'"}, {u"LENGTH('a' 1)", 30084, "Token ')'"},
      {u"SUBSTRING 1", 30098, "Token '('"},  {u"SUBSTRING()", 30099, "String argument expected"},
      {u"SUBSTRING('a' 1)", 30100, "Token ',' or 'from'"}, {u"SUBSTRING('a',)", 30101, "Argument"},
      {u"SUBSTRING('a', 1 2)", 30103, "Token ')' or ',' or 'FOR'"}, {u"SUBSTRING('a', 1, 2 3)", 30104, "Token ')'"},
      // null functions, COALESCE and CASE (errors inside the list wrapped with the inner message)
      {u"ISNULL 1", 11597, "'(' symbol expected"}, {u"ISNULL()", 11598, "function 'ISNULL'"},
      {u"ISNULL(1, 2 3)", 11599, "Missing symbol ')'"},
      {u"NULLIF 1", 12467, "'(' symbol"},  {u"NULLIF()", 12468, "Argument"}, {u"NULLIF(1, 2 3)", 12470, "Missing symbol ')'"},
      {u"COALESCE 1", 12403, "'(' symbol"},
      {u"COALESCE()", 12406, "Parameters missed"},  {u"COALESCE(1,)", 12406, "Expression expected"},
      {u"COALESCE(1, FOO(2))", 12406, "Error - cannot parse COALESCE parameters at line 1, column 1"},
      {u"CASE", 12408, "function 'CASE'"},   {u"CASE END", 12409, "Parameters missed"},
      {u"CASE 1 ELSE 2 END", 12409, "Token 'WHEN' expected"}, {u"CASE WHEN 1 = 1 2 END", 12409, "Token 'THEN'"},
      {u"CASE WHEN 1 = 1 THEN END", 12409, "Expression expected"},
      // aggregates
      {u"COUNT(* 1)", 30073, "')' symbol"}, {u"SUM 1", 30074, "'(' symbol"},  {u"SUM()", 30102, "Expression"},
      {u"GROUP_CONCAT(1,)", 11769, "Expression"}, {u"AVG(1, 2)", 30075, "')' symbol expected, but ','"},
      // dates
      {u"TODATE 1", 30105, "'(' symbol"}, {u"TODATE()", 30107, "function 'ToDate'"}, {u"TODATE('1' 'D')", 30108, "Token ','"},
      {u"TODATE('1', 'D' 1)", 30106, "')' symbol"}, {u"YEAR 1", 11603, "'(' symbol"},
      {u"MONTHNAME()", 11604, "function 'MONTHNAME'"}, {u"WEEK(1 2)", 11605, "')' symbol"},
      {u"DATEADD(DAY, 1)", 12437, "Token ',' expected, but ')'"}, {u"DATEADD(DAY,)", 12436, "Numeric argument"},
      {u"DATEADD(DAY, 1,)", 12441, "function 'DATEADD'"}, {u"DATEDIFF(DAY, 1)", 12445, "Token ','"},
      {u"DATEDIFF(DAY,)", 12448, "function 'DATEDIFF'"}, {u"DATEDIFF(DAY, 1,)", 12446, "function 'DATEDIFF'"},
      {u"CAST(1 AS VARCHAR())", 12466, "Numeric argument expected for function 'CAST'"},
      // LASTAUTOINC
      {u"LASTAUTOINC 1", 30086, "'(' symbol"}, {u"LASTAUTOINC(db t c)", 30334, "Token ','"},
  };
  // Every text must throw. Both the code and a piece of the message are checked, so the right code
  // with the wrong wording still fails. Failures print the full message for comparison.
  for (const ErrorCase& C : Cases) {
    try {
      Eval(C.Text);
      ADD_FAILURE() << StringToUTF8(C.Text) << " parsed";
    } catch (const EMdbException& X) {
      EXPECT_EQ(X.NativeError, C.Code) << StringToUTF8(C.Text) << ": " << StringToUTF8(X.Message());
      EXPECT_NE(StringToUTF8(X.Message()).find(C.MessagePart), std::string::npos)
          << StringToUTF8(C.Text) << ": " << StringToUTF8(X.Message());
    }
  }
}

// The aggregate forms build their nodes; COUNT, SUM, AVG, MIN and MAX run over a group row by row.
TEST_F(MdbExpressionTest, AggregatesOverAGroup) {
  // Parses a value expression and hands back ownership, so a caller can keep the tree and drive
  // its aggregate nodes directly.
  const auto Parse = [](std::u16string_view Text) -> std::unique_ptr<mdbsql::TMdbExpression> {
    TMdbLexer L(Text);
    EXPECT_TRUE(L.GetNextCommand());
    auto E = std::make_unique<mdbsql::TMdbExpression>(nullptr, nullptr);
    E->ParseForValueExpression(&L);
    return E;
  };
  // True only when the root is an aggregate node whose distinct flag is set. The keyword is
  // expected to be accepted both inside and before the parentheses.
  const auto Distinct = [&](std::u16string_view Text) {
    auto E = Parse(Text);
    auto* A = dynamic_cast<mdbsql::TMdbExprNodeAggregated*>(E->Root());
    return A != nullptr && A->distinct;
  };
  EXPECT_TRUE(Distinct(u"COUNT(DISTINCT x)"));
  EXPECT_TRUE(Distinct(u"COUNT DISTINCT (x)"));
  EXPECT_FALSE(Distinct(u"COUNT(x)"));
  EXPECT_TRUE(Parse(u"COUNT(*)")->Root()->IsCountAll());
  EXPECT_TRUE(Parse(u"1 + SUM(x)")->Root()->IsAggregated());
  EXPECT_FALSE(Parse(u"1 + x")->Root()->IsAggregated());
  // STDDEV is expected to keep only one child, while GROUP_CONCAT keeps two: the value and the
  // separator.
  EXPECT_EQ(Parse(u"STDDEV(x, y)")->Root()->GetChildrenCount(), 1);
  EXPECT_EQ(Parse(u"GROUP_CONCAT(DESC x, '; ')")->Root()->GetChildrenCount(), 2);

  // Rows are fed through the argument constant: 1, NULL, 2 (integers), then 1.0 and 2.0.
  struct GroupCase {
    // One row: the aggregate text and the values fed to it as group rows, with nullopt for a NULL
    // row. Real chooses double over 64-bit integer values, and Expected is the text result.
    const char16_t* Text;
    std::vector<std::optional<double>> Rows;
    bool Real;
    const char* Expected;
  };
  const GroupCase Cases[] = {
      {u"COUNT(*)", {1, std::nullopt, 2}, false, "3"},  {u"COUNT(5)", {1, std::nullopt, 2}, false, "2"},
      {u"SUM(5)", {1, std::nullopt, 2}, false, "3"},    {u"SUM(5)", {std::nullopt, std::nullopt}, false, "NULL"},
      {u"SUM(5)", {}, false, "NULL"},                   {u"AVG(5)", {1, 2}, false, "1.5"},
      {u"AVG(5.0)", {1, 2}, true, "1.5"},               {u"AVG(5)", {std::nullopt}, false, "NULL"},
      {u"MIN(5)", {std::nullopt, 3, 1}, false, "1"},    {u"MAX(5)", {std::nullopt, 3, 1}, false, "3"},
      {u"COUNT(5)", {}, false, "0"},
      // DISTINCT counts a value once; GROUP_CONCAT orders its values (DESC: descending) and skips NULL;
      // STDDEV is the sample deviation.
      {u"COUNT(DISTINCT 5)", {1, 1, 2, std::nullopt}, false, "2"},
      {u"SUM(DISTINCT 5)", {2, 2, 3}, false, "5"},
      {u"AVG(DISTINCT 5)", {1, 1, 2}, false, "1.5"},
      {u"GROUP_CONCAT(5)", {2, std::nullopt, 1}, false, "1,2"},
      {u"GROUP_CONCAT(DESC 5)", {2, std::nullopt, 1}, false, "2,1"},
      {u"GROUP_CONCAT(5, '; ')", {2, 1}, false, "1; 2"},
      {u"GROUP_CONCAT(DISTINCT 5)", {1, 2, 1}, false, "1,2"},
      {u"GROUP_CONCAT(5)", {std::nullopt}, false, "NULL"},
      {u"STDDEV(5.0)", {2, 4, 4, 4, 5, 5, 7, 9}, true, "2.138"},
      {u"STDDEV(5.0)", {3}, true, "0"},
      {u"STDDEV(5.0)", {}, true, "NULL"},
  };
  for (const GroupCase& C : Cases) {
    auto E = Parse(C.Text);
    // The argument is the constant written in the text, such as the 5 in SUM(5). Its value is
    // overwritten before each Accumulate to act as the current row. COUNT(*) may have no child, so
    // Arg can be null and rows are then only counted.
    TMdbExprNode* Arg = E->Root()->GetChildrenCount() > 0 ? E->Root()->Child(0) : nullptr;
    // Running the same rows twice after Init checks that Init clears the previous group's totals.
    // Otherwise the second pass of SUM over 1, NULL, 2 would give 6 instead of 3.
    for (int Group = 0; Group < 2; ++Group) {  // a second group starts afresh
      E->Root()->Init();
      for (const auto& R : C.Rows) {
        // A NULL row still carries the type of the other rows, so the aggregate sees a typed NULL.
        if (Arg && !R) Arg->Value.SetNull(C.Real ? bftDouble : bftSignedInt64);
        if (Arg && R && C.Real) Arg->Value.SetAsDouble(*R);
        if (Arg && R && !C.Real) Arg->Value.SetAsInt64(static_cast<Int64>(*R));
        // Accumulate is called once per row after its value is set. The order is Init, then
        // Accumulate for every row, then GetValue.
        E->Root()->Accumulate(1);
      }
      TMdbVariant* V = E->GetValue(true);
      std::string Got = V->IsNull() ? "NULL" : StringToUTF8(V->AsWideString());
      // Real results are cut to five characters. For STDDEV over 2, 4, 4, 4, 5, 5, 7, 9 the mean
      // is 5 and the squared deviations sum to 32, so 32 / 7 ≈ 4.571 and the square root ≈ 2.138.
      if (!V->IsNull() && V->DataType() == bftDouble && Got.size() > 5) Got.resize(5);
      EXPECT_EQ(Got, C.Expected) << StringToUTF8(C.Text) << " group " << Group;
    }
  }

  // Outside a group an aggregate has no value; DISTINCT, GROUP_CONCAT and STDDEV need an argument.
  for (const char16_t* Text : {u"COUNT(*) > 1", u"SUM(1)", u"GROUP_CONCAT('a')"})
    EXPECT_EQ(ErrorOf(Text), 12549) << StringToUTF8(Text);
  // With its children removed, each of these aggregates must refuse to start a group, with 11338.
  for (const char16_t* Text : {u"COUNT(DISTINCT 1)", u"GROUP_CONCAT('a')", u"STDDEV(1)"}) {
    auto E = Parse(Text);
    E->Root()->Children.clear();
    try {
      E->Root()->Init();
      ADD_FAILURE() << StringToUTF8(Text);
    } catch (const EMdbException& X) {
      EXPECT_EQ(X.NativeError, 11338) << StringToUTF8(Text);
    }
  }
}

// CUMSUM and CUMPROD run over the rows in the order they are evaluated; a NULL row keeps the total and
// a copy starts afresh.
TEST_F(MdbExpressionTest, RunningTotals) {
  // One row: the running function, its input rows (nullopt for NULL), and the expected text after
  // each row.
  struct RunCase {
    const char16_t* Text;
    std::vector<std::optional<Int64>> Rows;
    std::vector<const char*> Expected;
  };
  const RunCase Cases[] = {
      {u"CUMSUM(0)", {1, std::nullopt, 2, 3}, {"1", "1", "3", "6"}},
      {u"CUMSUM(0)", {std::nullopt, 4}, {"0", "4"}},
      {u"CUMPROD(0)", {std::nullopt, 4}, {"1", "4"}},
      {u"CUMPROD(0)", {2, 3, std::nullopt, 4}, {"2", "6", "6", "24"}},
  };
  for (const RunCase& C : Cases) {
    TMdbLexer L(C.Text);
    ASSERT_TRUE(L.GetNextCommand());
    TMdbExpression E(nullptr, nullptr);
    E.ParseForValueExpression(&L);
    // As with the aggregates, the constant argument's value is replaced before each evaluation to
    // act as the current row.
    TMdbExprNode* Arg = E.Root()->Child(0);
    for (std::size_t i = 0; i < C.Rows.size(); ++i) {
      if (C.Rows[i]) Arg->Value.SetAsInt64(*C.Rows[i]);
      else Arg->Value.SetNull(bftSignedInt64);
      // Each GetValue call counts as the next row, so the total grows with every call. Over 1,
      // NULL, 2, 3 CUMSUM gives 1, 1, 3, 6. A leading NULL shows the starting value: 0 for the sum
      // and 1 for the product.
      EXPECT_EQ(StringToUTF8(E.GetValue(true)->AsWideString()), C.Expected[i]) << StringToUTF8(C.Text) << " row " << i;
    }
    TMdbExpression Copy(nullptr, nullptr);
    // The copy is taken after the source has run over all its rows. The copy's first row of 7 must
    // give "7", so the source's running total is not carried into the copy.
    Copy.Assign(&E, true);
    Copy.Root()->Child(0)->Value.SetAsInt64(7);
    EXPECT_EQ(StringToUTF8(Copy.GetValue(true)->AsWideString()), "7") << StringToUTF8(C.Text);
  }
  for (const char16_t* Text : {u"CUMSUM('x')", u"CUMPROD('x')"}) {
    try {
      Eval(Text);
      ADD_FAILURE() << StringToUTF8(Text);
    } catch (const EMdbException& X) {
      // Index 3 of u"CUMSUM" is 'S' and of u"CUMPROD" is 'P'. That character picks the expected
      // code, and the next line picks the function name the message must contain.
      EXPECT_EQ(X.NativeError, Text[3] == u'S' ? 11765 : 11768);
      EXPECT_NE(StringToUTF8(X.Message()).find(Text[3] == u'S' ? "CUMSUM" : "CUMPROD"), std::string::npos);
    }
  }
}

}  // namespace
