// Every implicit conversion a statement makes is decided by the types of its values before any row is
// read: a function's arguments, an operator's common type, a condition's truth value, a value written
// into a column (UPDATE's SET, INSERT's VALUES, a sub-query's value, INSERT ... SELECT) and a function's
// result where an operator, a comparison or a column meets it. Each statement runs over a table with
// no rows and over one whose rows bring a value of every kind (and NULLs): it is refused over the one
// exactly as over the other, and over the filled one answers unless a value alone refuses it (a text
// that reads as no number, a zero divisor, a NULL where a value is needed, a day past the calendar).
// What the types refuse is what the rows refuse: its twin, whose operands are session variables
// holding the same values (which no type pass can type before the statement runs), meets the refusal
// from the rows, with the same code.
#include <optional>

#include "MdbQueryTestSupport.h"
#include "MdbValueKinds.h"
#include "engines/mdb/runtime/MdbVariant.h"

namespace {

class MdbSQLConversionSweep : public MdbSqlTest {
 protected:
  using TKind = TMdbValueKind;
  static constexpr const auto& kKinds = kMdbValueKinds;

  void SetUp() override {
    MdbSqlTest::SetUp();
    const std::string Columns = ValueKindColumns(kKinds), Values = ValueKindValues(kKinds);
    // {t} is read, {k} (of the same columns) written.
    for (const char* T : {"empty", "filled"}) {
      Exec(std::string("CREATE TABLE ") + T + " (id INTEGER" + Columns + ")");
      Exec(std::string("CREATE TABLE ") + T + "_k (id INTEGER" + Columns + ")");
    }
    Exec("INSERT INTO filled VALUES (1" + Values + ")");
    Exec("INSERT INTO filled (id) VALUES (2)");
    Refill();
  }

  void Refill() {
    Exec("DELETE FROM filled_k");
    Exec("INSERT INTO filled_k SELECT * FROM filled");
  }

  struct TOutcome {
    int Code = -1;  // the native code it was refused with; 0 for a platform error; -1 when it ran
    std::string Message;
  };

  TOutcome Run(const std::string& SQL) {
    TOutcome O;
    // A script ends in the statement it is run for.
    const std::size_t Semicolon = SQL.rfind(';');
    const std::size_t Last = SQL.find_first_not_of(' ', Semicolon == std::string::npos ? 0 : Semicolon + 1);
    try {
      if (SQL.compare(Last, 6, "SELECT") == 0) Select(SQL);
      else Exec(SQL);
    } catch (const EMdbException& E) {
      O.Code = E.NativeError;
      O.Message = StringToUTF8(E.Message());
    } catch (const Exception& E) {
      O.Code = 0;
      O.Message = StringToUTF8(E.Message());
    }
    return O;
  }

  // The code a row met inside a statement that reports it for the row (INSERT ... SELECT): the first.
  static int RowCode(const TOutcome& O) {
    const std::size_t At = O.Message.find("Native error: ");
    if (O.Code != 11350 || At == std::string::npos) return O.Code;
    return std::stoi(O.Message.substr(At + 14, 5));
  }

  // What only a value decides: a text that does not read as the type (30051), a result past the
  // calendar (30053), a division by zero (30128), a NULL where a value is needed (30016), bytes or
  // text longer than the column (30033), a format number out of range (11643), an escape of more than
  // one character (12541), a REPEAT too long, a platform error (an integer out of range, a text no
  // number).
  static bool DecidedByValues(const TOutcome& O) {
    switch (RowCode(O)) {
      case 30051: case 30053: case 30128: case 30016: case 30033: case 11643: case 12541: case 0: return true;
      case 30123: return O.Message.find("REPEAT") != std::string::npos;
      default: return false;
    }
  }

  static std::string Fill(std::string SQL, const std::vector<std::pair<std::string, std::string>>& Keys) {
    for (const auto& [Key, Value] : Keys)
      for (std::size_t At; (At = SQL.find(Key)) != std::string::npos;) SQL.replace(At, Key.size(), Value);
    return SQL;
  }

  // Form over the kinds A and B ({a}, {b}; {c} the column B names, to write) and its twin: refused
  // over no rows exactly as over rows, answering unless a value refuses it, and refused as the rows
  // refuse the twin's values. A change leaves the written table as it was.
  void Expect(const std::string& Form, const TKind& A, const TKind& B) {
    const auto Over = [&](const char* Table, bool Twin) {
      const std::string T = Table;
      std::string SQL = Fill(Form, {{"{t}", T}, {"{k}", T + "_k"}, {"{c}", B.Column}});
      if (!Twin) return Fill(SQL, {{"{a}", A.Column}, {"{b}", B.Column}});
      SQL = Fill(SQL, {{"{a}", "@a"}, {"{b}", "@b"}});
      return "@a := (SELECT " + std::string(A.Column) + " FROM filled WHERE id = 1); @b := (SELECT " + B.Column +
             " FROM filled WHERE id = 1); " + SQL;
    };
    const std::string Empty = Over("empty", false), Filled = Over("filled", false);
    const TOutcome OverNone = Run(Empty), OverRows = Run(Filled);
    const bool Changes = Form.rfind("SELECT", 0) != 0;
    if (Changes && OverRows.Code == -1) Refill();
    if (OverNone.Code == -1) {
      EXPECT_TRUE(OverRows.Code == -1 || DecidedByValues(OverRows)) << Filled << ": " << OverRows.Message;
      return;
    }
    EXPECT_EQ(OverRows.Code, OverNone.Code) << Filled << ": " << OverRows.Message << " / " << Empty << ": " << OverNone.Message;
    // The twin, where the pass lets it through (a function's result is typed whatever its operands),
    // meets the refusal from its rows: the same, unless a value never reaches it (a NULL the function
    // makes of it, a value that fails first).
    if (Run(Over("empty", true)).Code != -1) return;
    const std::string Twin = Over("filled", true);
    const TOutcome ByRows = Run(Twin);
    if (Changes && ByRows.Code == -1) Refill();
    if (ByRows.Code == -1 || DecidedByValues(ByRows)) return;
    EXPECT_EQ(RowCode(ByRows), OverNone.Code) << Twin << ": " << ByRows.Message << " / " << Empty << ": " << OverNone.Message;
  }

  void ExpectEachKind(const std::vector<std::string>& Forms) {
    for (const std::string& F : Forms)
      for (const TKind& A : kKinds) Expect(F, A, A);
  }

  void ExpectEachPair(const std::vector<std::string>& Forms) {
    for (const std::string& F : Forms)
      for (const TKind& A : kKinds)
        for (const TKind& B : kKinds) Expect(F, A, B);
  }
};

// One suite each, so that they run side by side.
class MdbSQLArgumentConversions : public MdbSQLConversionSweep {};
class MdbSQLColumnConversions : public MdbSQLConversionSweep {};
class MdbSQLOperandConversions : public MdbSQLConversionSweep {};
class MdbSQLImplicitConversions : public MdbSQLConversionSweep {};

// Each function reads its arguments in the types it takes them in: a text function text, a date part
// a date-time, ROUND an Extended and its places an integer, CAST its type.
TEST_F(MdbSQLArgumentConversions, EveryFunctionReadsItsArgumentsBeforeAnyRow) {
  std::vector<std::string> Forms = {
      "SELECT ABS({a}) FROM {t}", "SELECT SIGN({a}) FROM {t}", "SELECT SQR({a}) FROM {t}", "SELECT SQRT({a}) FROM {t}",
      "SELECT EXP({a}) FROM {t}", "SELECT LOG(8, {a}) FROM {t}", "SELECT ATAN2({a}, 1) FROM {t}",
      "SELECT ATAN2(1, {a}) FROM {t}", "SELECT CEILING({a}) FROM {t}", "SELECT MOD({a}, 3) FROM {t}",
      "SELECT MOD(7, {a}) FROM {t}", "SELECT POWER({a}, 2) FROM {t}", "SELECT ROUND({a}) FROM {t}",
      "SELECT ROUND({a}, 1) FROM {t}", "SELECT ROUND(2.5, {a}) FROM {t}", "SELECT TRUNC({a}) FROM {t}",
      "SELECT TRUNC({a}, 1) FROM {t}", "SELECT RANDOM({a}) FROM {t}", "SELECT HEX({a}) FROM {t}",
      "SELECT HEX(255, {a}) FROM {t}", "SELECT -{a} FROM {t}", "SELECT ~{a} FROM {t}", "SELECT CUMSUM({a}) FROM {t}",
      "SELECT CUMPROD({a}) FROM {t}", "SELECT UPPER({a}) FROM {t}", "SELECT LOWER({a}) FROM {t}",
      "SELECT TRIM({a}) FROM {t}", "SELECT LTRIM({a}) FROM {t}", "SELECT TRIM('x' FROM {a}) FROM {t}",
      "SELECT TRIM({a} FROM 'x1') FROM {t}", "SELECT LENGTH({a}) FROM {t}", "SELECT POS({a} IN 'a1') FROM {t}",
      "SELECT POS('1' IN {a}) FROM {t}", "SELECT SUBSTRING({a}, 1) FROM {t}", "SELECT SUBSTRING('abc', {a}) FROM {t}",
      "SELECT SUBSTRING('abc', 1, {a}) FROM {t}", "SELECT REPEAT({a}, 2) FROM {t}", "SELECT REPEAT('x', {a}) FROM {t}",
      "SELECT REPLACE({a}, '1', '2') FROM {t}", "SELECT REPLACE('a1', {a}, 'b') FROM {t}",
      "SELECT REPLACE(d, '2', {a}) FROM {t}", "SELECT ASCII({a}) FROM {t}", "SELECT CHR({a}) FROM {t}",
      "SELECT CONCAT({a}, 'x') FROM {t}", "SELECT {a} || 'x' FROM {t}", "SELECT 'x' || {a} FROM {t}",
      "SELECT {a} + 'x' FROM {t}", "SELECT 'x' + {a} FROM {t}", "SELECT YEAR({a}) FROM {t}",
      "SELECT HOUR({a}) FROM {t}", "SELECT DAYNAME({a}) FROM {t}", "SELECT EXTRACT(MONTH FROM {a}) FROM {t}",
      "SELECT TOSTRING({a}, 'YYYY-MM-DD') FROM {t}", "SELECT TODATE({a}, 'YYYY') FROM {t}",
      "SELECT DATEADD(DAY, {a}, d) FROM {t}", "SELECT DATEADD(DAY, 1, {a}) FROM {t}",
      "SELECT DATEDIFF(DAY, {a}, d) FROM {t}", "SELECT ISNULL({a}, NULL) FROM {t}", "SELECT ISNULL(NULL, {a}) FROM {t}",
      "SELECT COALESCE(NULL, {a}) FROM {t}", "SELECT CASE WHEN id > 0 THEN {a} END FROM {t}",
      "SELECT SUM({a}) FROM {t}", "SELECT AVG({a}) FROM {t}", "SELECT STDDEV({a}) FROM {t}",
      "SELECT COUNT({a}) FROM {t}",
      "SELECT COUNT(*) FROM {t} WHERE 'x1' LIKE 'x%' ESCAPE {a}",
  };
  for (const TKind& K : kKinds) Forms.push_back(std::string("SELECT CAST({a} AS ") + K.Sql + ") FROM {t}");
  ExpectEachKind(Forms);
}

// A condition reads its value as a truth value: WHERE, ON, HAVING, NOT, AND, OR, CASE's WHEN.
TEST_F(MdbSQLArgumentConversions, EveryConditionIsReadAsATruthValueBeforeAnyRow) {
  ExpectEachKind({
      "SELECT COUNT(*) FROM {t} WHERE {a}",
      "SELECT COUNT(*) FROM {t} WHERE NOT {a}",
      "SELECT COUNT(*) FROM {t} WHERE id > 0 AND {a}",
      "SELECT COUNT(*) FROM {t} WHERE id < 0 OR {a}",
      "SELECT COUNT(*) FROM {t} JOIN (SELECT id AS kid FROM {k}) y ON kid = id AND {a}",
      "SELECT id FROM {t} GROUP BY id HAVING (SELECT {a} FROM {t} WHERE id = 1)",
      "SELECT CASE WHEN {a} THEN 1 ELSE 0 END FROM {t}",
      "SELECT CASE WHEN NOT ({a}) THEN 1 END FROM {t}",
      "UPDATE {k} SET id = id WHERE {a}",
      "DELETE FROM {k} WHERE {a} AND id < 0",
  });
}

// A value written into a column is converted as the column's writer converts it, whatever path writes
// it: UPDATE's SET, INSERT's VALUES (a literal, a sub-query's value) and INSERT ... SELECT.
TEST_F(MdbSQLColumnConversions, EveryValueWrittenIntoAColumnIsTakenBeforeAnyRow) {
  std::vector<std::string> Forms = {
      "UPDATE {k} SET {c} = {a}",
      "INSERT INTO {k} (id, {c}) VALUES (9, (SELECT {a} FROM {t} WHERE id = 1))",
      "INSERT INTO {k} (id, {c}) SELECT id, {a} FROM {t}",
  };
  ExpectEachPair(Forms);
  // A literal of each kind into each column.
  for (const TKind& A : kKinds)
    for (const TKind& B : kKinds) Expect(std::string("INSERT INTO {k} (id, {c}) VALUES (9, ") + A.Value + ")", A, B);
}

// Two operands meet in their common type, where their operator computes or refuses them; "||" joins
// texts, or reads two truth values.
TEST_F(MdbSQLOperandConversions, EveryOperatorsOperandsMeetBeforeAnyRow) {
  ExpectEachPair({"SELECT {a} + {b} FROM {t}", "SELECT {a} - {b} FROM {t}", "SELECT {a} * {b} FROM {t}",
                  "SELECT {a} / {b} FROM {t}", "SELECT {a} % {b} FROM {t}", "SELECT {a} & {b} FROM {t}",
                  "SELECT {a} | {b} FROM {t}", "SELECT {a} ^ {b} FROM {t}", "SELECT {a} >> {b} FROM {t}",
                  "SELECT {a} || {b} FROM {t}"});
}

// A function's result is of the type its operation leaves (MOD a LARGEINT, ROUND with places a text,
// ~ of a BOOLEAN a BOOLEAN, DATEADD of a number a date-time), whatever type it reports for a column:
// what meets it (a comparison, an operator, LIKE, SUM, a column) is decided by that type.
class MdbSQLFunctionResults : public MdbSQLConversionSweep {
 protected:
  void ExpectResults(const std::vector<const char*>& Producers) {
    static constexpr const char* kReaders[] = {
        "SELECT COUNT(*) FROM {t} WHERE ({p}) = bo", "SELECT COUNT(*) FROM {t} WHERE ({p}) = m",
        "SELECT COUNT(*) FROM {t} WHERE ({p}) = d",  "SELECT COUNT(*) FROM {t} WHERE me = ({p})",
        "SELECT COUNT(*) FROM {t} WHERE bl >= ({p})", "SELECT -({p}) FROM {t}",
        "SELECT COUNT(*) FROM {t} WHERE ({p}) LIKE 'a%'", "SELECT SUM({p}) FROM {t}",
        "SELECT ({p}) | 1 FROM {t}", "UPDATE {k} SET bl = {p}",
    };
    for (const char* P : Producers)
      for (const char* R : kReaders) ExpectEachKind({Fill(R, {{"{p}", P}})});
  }
};

TEST_F(MdbSQLFunctionResults, OfNumbers) {
  ExpectResults({"MOD({a}, {a})", "ROUND({a}, 1)", "ROUND({a})", "TRUNC({a}, 2)", "~{a}", "-{a}", "ABS({a})",
                 "SIGN({a})", "SQRT({a})", "CEILING({a})", "POWER({a}, {a})", "HEX({a})", "RANDOM({a})",
                 "{a} * 1", "{a} + {a}", "{a} / 2"});
}

TEST_F(MdbSQLFunctionResults, OfDatesAndTexts) {
  ExpectResults({"DATEADD(DAY, 0, {a})", "DATEDIFF(DAY, {a}, {a})", "YEAR({a})", "DAYNAME({a})",
                 "TOSTRING({a}, 'YYYY')", "UPPER({a})", "LENGTH({a})", "CHR({a})", "{a} || ''", "{a} + 'x'",
                 "SUBSTRING({a}, 1)"});
}

TEST_F(MdbSQLFunctionResults, OfConditionsAndChoices) {
  ExpectResults({"NOT {a}", "({a} = {a})", "ISNULL({a}, NULL)", "NULLIF({a}, {a})", "CASE WHEN id > 0 THEN {a} END",
                 "COALESCE({a}, {a})", "CAST({a} AS VARCHAR(20))", "(SELECT MAX(id) FROM {t} WHERE {a} IS NULL)"});
}

// A result is of one type and width wherever it stands: a function's or an operator's bare, wrapped
// once or twice in ISNULL, COALESCE, NULLIF or CASE, or read through a derived table, shows the same
// type, width and values, and an operator that meets it answers or refuses alike, over no rows as over
// rows. Each form's wrappings are the columns of one statement; a refused statement is taken apart.
class MdbSQLWrappedResults : public MdbSQLConversionSweep {
 protected:
  static constexpr const char* kWrappers[] = {
      "{x}",
      "ISNULL({x}, NULL)",
      "ISNULL({x}, {x})",
      "COALESCE({x}, NULL)",
      "COALESCE(NULL, {x})",
      "NULLIF({x}, NULL)",
      "CASE WHEN 1 = 1 THEN {x} END",
      "ISNULL(COALESCE({x}, NULL), NULL)",
      "CASE WHEN 1 = 1 THEN ISNULL({x}, NULL) END",
      "COALESCE(NULLIF({x}, NULL), {x})",
  };

  // Each column's type and width, then its values; or the code the statement was refused with.
  using TShown = TShownColumns;
  TShown Show(const std::string& SQL) {
    return ShowColumns(SQL, true, [](TMdbQuery& Q, int i) { return " " + MdbFieldText(Q.Fields()[i]); });
  }

  // The columns of Select (each "{x}" of a wrapper filled with Value) over Table, against the first;
  // the code the bare one is refused with (-1: none).
  int ExpectColumnsAlike(const std::string& Select, const std::string& Value, const std::string& Table,
                         const std::string& Around = "{w}") {
    std::vector<std::string> Columns;
    for (const char* W : kWrappers) Columns.push_back(Fill(Around, {{"{w}", Fill(W, {{"{x}", Value}})}}));
    std::string List;
    for (std::size_t i = 0; i < Columns.size(); ++i) List += (i ? ", " : "") + Columns[i] + " AS c" + std::to_string(i);
    const std::string SQL = Fill(Select, {{"{list}", List}, {"{t}", Table}});
    const TShown All = Show(SQL);
    if (All.Code == -1) {
      for (std::size_t i = 1; i < All.Columns.size(); ++i)
        EXPECT_EQ(All.Columns[i], All.Columns[0]) << Columns[i] << " beside " << Columns[0] << " in " << SQL;
      return -1;
    }
    // Each alone is refused as the bare one is.
    const int Bare = Show(Fill(Select, {{"{list}", Columns[0]}, {"{t}", Table}})).Code;
    for (std::size_t i = 1; i < Columns.size(); ++i)
      EXPECT_EQ(Show(Fill(Select, {{"{list}", Columns[i]}, {"{t}", Table}})).Code, Bare) << Columns[i] << " over " << Table;
    return Bare;
  }

  // One kind of each family of types: the sweep reads each form ten times over.
  inline static const std::vector<TKind> kFamilies = ValueKindsOf({"i", "f", "m", "bo", "vc", "ws", "d", "tm", "dt", "bt"});

  void ExpectAlike(const std::vector<const char*>& Producers) {
    for (const char* P : Producers)
      for (const TKind& A : kFamilies) {
        const std::string Value = Fill(P, {{"{a}", A.Column}});
        int Codes[2][2] = {};
        for (const int t : {0, 1}) {
          const std::string Table = t == 0 ? "empty" : "filled";
          Codes[t][0] = ExpectColumnsAlike("SELECT {list} FROM {t}", Value, Table);
          if (Codes[t][0] == -1) ExpectColumnsAlike("SELECT * FROM (SELECT {list} FROM {t}) q", Value, Table);
          Codes[t][1] = ExpectColumnsAlike("SELECT {list} FROM {t}", Value, Table, "({w}) - 1");
        }
        // What the types refuse they refuse before any row.
        for (const int k : {0, 1}) {
          if (Codes[0][k] == -1) continue;
          EXPECT_EQ(Codes[1][k], Codes[0][k]) << Value << (k ? " met by -" : "");
        }
      }
  }
};

TEST_F(MdbSQLWrappedResults, OfNumbers) {
  ExpectAlike({"{a}", "ABS({a})", "SIGN({a})", "SQR({a})", "SQRT({a})", "EXP({a})", "LOG10({a})", "ATAN2({a}, 1)",
               "CEILING({a})", "FLOOR({a})", "MOD({a}, 3)", "MOD(7, {a})", "POWER({a}, 2)", "ROUND({a})",
               "ROUND({a}, 1)", "TRUNC({a})", "HEX({a})", "-{a}", "~{a}"});
}

TEST_F(MdbSQLWrappedResults, OfOperators) {
  ExpectAlike({"{a} + 1", "{a} * 2", "{a} / 2", "{a} + {a}", "{a} || 'x'", "{a} + 'x'", "1 + {a}"});
}

TEST_F(MdbSQLWrappedResults, OfTextsAndDates) {
  ExpectAlike({"UPPER({a})", "LENGTH({a})", "SUBSTRING({a}, 1, 3)", "TRIM({a})", "YEAR({a})", "DAYNAME({a})",
               "TOSTRING({a}, 'YYYY-MM-DD')", "DATEADD(DAY, 1, {a})", "DATEADD(DAY, {a}, d)", "DATEDIFF(DAY, {a}, d)",
               "CAST({a} AS VARCHAR(30))", "CAST({a} AS DOUBLE)"});
}

TEST_F(MdbSQLWrappedResults, OfAggregates) {
  ExpectAlike({"SUM({a})", "AVG({a})", "MIN({a})", "MAX({a})", "COUNT({a})", "SUM({a}) + 0"});
}

// What a user wrote: each answered over an empty table and was refused over a filled one.
TEST_F(MdbSQLImplicitConversions, WhatAUserWroteIsRefusedBeforeAnyRow) {
  const struct {
    const char* Sql;
    int Code;
  } Cases[] = {
      {"SELECT COUNT(*) FROM {t} WHERE bt OR bo", 30052},
      {"SELECT COUNT(*) FROM {t} WHERE NOT vb", 30052},
      {"SELECT ROUND(bt, 1), TRUNC(bt) FROM {t}", 30052},
      {"SELECT UPPER(bt) FROM {t}", 30052},
      {"SELECT LENGTH(vb) FROM {t}", 30052},
      {"SELECT SUBSTRING(bt, 1, 2) FROM {t}", 30052},
      {"SELECT REPEAT(bt, 2) FROM {t}", 30052},
      {"SELECT CHR(bt), ASCII(bt) FROM {t}", 30052},
      {"SELECT YEAR(bt), MONTH(vb) FROM {t}", 30052},
      {"SELECT TOSTRING(bt, 'YYYY') FROM {t}", 30052},
      {"SELECT CAST(bt AS INTEGER) FROM {t}", 30052},
      {"SELECT bt + 'a' FROM {t}", 30052},
      {"SELECT REPLACE(d, '2', bt) FROM {t}", 30052},
      {"SELECT YEAR(bo) FROM {t}", 30052},
      {"SELECT HOUR(m), MONTH(m) FROM {t}", 30052},
      {"UPDATE {t} SET bl = i", 30052},
      {"UPDATE {t} SET bl = d", 30052},
      {"UPDATE {t} SET bl = sg", 30052},
      {"INSERT INTO {k} (id, ws) VALUES (3, (SELECT vb FROM {t} WHERE id = 1))", 30052},
      {"SELECT m DIV ~TRUE FROM {t}", 30052},
      {"SELECT -(ROUND(i, 1)) FROM {t}", 30123},
      {"SELECT COUNT(*) FROM {t} WHERE bl >= MOD(i, i)", 30044},
      {"SELECT COUNT(*) FROM {t} WHERE (DATEADD(DAY, 0, i) * i) LIKE 'a%'", 30120},
      {"SELECT SUM(ISNULL(ts, DATEADD(MONTH, NULL, NULL))) FROM {t}", 30132},
  };
  for (const auto& C : Cases)
    for (const char* T : {"empty", "filled"}) {
      const std::string SQL = Fill(C.Sql, {{"{t}", T}, {"{k}", std::string(T) + "_k"}});
      EXPECT_EQ(Run(SQL).Code, C.Code) << SQL;
    }
}

// What a user saw, each over an empty table and a filled one: a DATETIME (a column, a parameter)
// divided by a whole number was refused on every row as a division by zero (a whole number has no time
// of day, so the time is not divided); ISNULL of a value and a NULL literal made a column of no type
// (the text refused as an integer, the date shown as its day number); RANDOM with a range gave a
// fraction on the first row.
TEST_F(MdbSQLImplicitConversions, WhatAUserSees) {
  const struct {
    const char* Sql;
    const char* Rows;  // over the filled table
  } Cases[] = {
      {"SELECT COUNT(*) FROM {t} WHERE dt / 2 = CAST('1012/08/08 10:11:12' AS DATETIME)", "1"},
      {"SELECT COUNT(*) FROM {t} WHERE :d / 2 = CAST('1012/08/08 10:11:12' AS DATETIME)", "2"},
      {"SELECT COUNT(*) FROM {t} WHERE dt / 2.5 = CAST('1012/08/08 00:00:00' AS DATETIME)", "1"},
      {"SELECT COUNT(*) FROM {t} WHERE dt * 2 = CAST('4047/05/29 00:00:00' AS DATETIME)", "1"},
      {"SELECT COUNT(*) FROM {t} WHERE d / 2 = CAST('1012/08/08' AS DATE)", "1"},
      {"SELECT COUNT(*) FROM {t} WHERE tm / 2 = CAST('05:05:36' AS TIME)", "1"},
      {"SELECT COUNT(*) FROM {t} WHERE ISNULL(vc || 'x', NULL) = '1x' AND ISNULL(NULL, d) = d", "1"},
      {"SELECT COUNT(*) FROM {t} WHERE ISNULL(d, NULL) = CAST('2024/03/15' AS DATE)", "1"},
      {"SELECT COUNT(*) FROM {t} WHERE RANDOM(1) = 0", "2"},
  };
  for (const char* T : {"empty", "filled"})
    for (const auto& C : Cases) {
      const std::string SQL = Fill(C.Sql, {{"{t}", T}});
      std::unique_ptr<TMdbQuery> Q(NewQuery(SQL));
      if (TParam* P = Q->Params().FindParam(u"d")) P->SetAsDateTime(45366.4244444444444444);
      std::string Got;
      try {
        Q->Open();
        Got = Rows(Q.get()).at(0);
      } catch (const EMdbException& E) {
        Got = StringToUTF8(E.Message());
      }
      EXPECT_EQ(Got, std::string(T) == "empty" ? "0" : C.Rows) << SQL;
    }
}

// A parameter meets the pass as a literal of its bound value's type, a NULL one as a NULL literal, in
// whatever it stands: each binding is refused before any row exactly where a literal of its type is.
TEST_F(MdbSQLImplicitConversions, AParameterMeetsTheConversionsAsALiteralOfItsType) {
  struct TBinding {
    const char* Name;
    const char* Literal;  // a literal of the type the parameter is handed in
    void (*Bind)(TParam&);
  };
  static const TBinding Bindings[] = {
      {"NULL INTEGER", "NULL", [](TParam& P) { P.SetDataType(ftInteger); P.Clear(); }},
      {"INTEGER", "5", [](TParam& P) { P.SetAsInteger(5); }},
      {"MONEY", "CAST(7.25 AS MONEY)", [](TParam& P) { P.SetAsCurrency(Currency::FromDouble(7.25)); }},
      {"BOOLEAN", "TRUE", [](TParam& P) { P.SetAsBoolean(true); }},
      {"STRING", "'1'", [](TParam& P) { P.SetDataType(ftString); P.SetAsString(u"1"); }},
      {"DATETIME", "CAST('2024/03/15 10:11:12' AS DATETIME)", [](TParam& P) { P.SetAsDateTime(45366.4244444444444444); }},
  };
  static const char* const Statements[] = {
      "SELECT TOSTRING(:p, 'YYYY') FROM {t}",
      "SELECT SUM(ISNULL(ts, DATEADD(MONTH, :p, :p))) FROM {t}",
      "SELECT YEAR(:p) + LENGTH(:p) FROM {t}",
      "SELECT :p / 2 FROM {t}",
      "SELECT COUNT(*) FROM {t} WHERE :p",
      "UPDATE {k} SET bl = :p WHERE id < 0",
  };
  // As a user wrote them.
  const struct {
    const char* Sql;
    const TBinding& Binding;
    int Code;
  } Cases[] = {
      {"SELECT TOSTRING(:p, 'YYYY') FROM {t}", Bindings[2], 30052},
      {"SELECT SUM(ISNULL(ts, DATEADD(MONTH, :p, :p))) FROM {t}", Bindings[0], 30132},
  };
  const auto Bound = [this](const std::string& SQL, const TBinding& B) {
    std::unique_ptr<TMdbQuery> Q(NewQuery(SQL));
    B.Bind(*Q->Params().ParamByName(u"p"));
    try {
      if (SQL.rfind("SELECT", 0) == 0) {
        Q->Open();
        Q->Close();
      } else {
        Q->ExecSQL();
      }
    } catch (const EMdbException& E) {
      return E.NativeError;
    }
    return -1;
  };
  for (const char* T : {"empty", "filled"})
    for (const auto& C : Cases) {
      const std::string SQL = Fill(C.Sql, {{"{t}", T}});
      EXPECT_EQ(Bound(SQL, C.Binding), C.Code) << SQL << " with " << C.Binding.Name;
    }
  for (const char* T : {"empty", "filled"})
    for (const char* S : Statements)
      for (const TBinding& B : Bindings) {
        const std::string SQL = Fill(S, {{"{t}", T}, {"{k}", std::string(T) + "_k"}});
        EXPECT_EQ(Bound(SQL, B), Run(Fill(SQL, {{":p", B.Literal}})).Code) << SQL << " with " << B.Name;
      }
}

}  // namespace
