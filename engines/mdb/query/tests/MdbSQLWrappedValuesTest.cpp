// A value keeps itself wherever it stands. A node wrapped in COALESCE, either form of CASE, NULLIF or
// ISNULL, read through a derived table, a view or a set operation, shows the same type and value as
// bare, and what "||" and "+" make of it is the same: its character type decides whether "||" joins
// texts or is a truth value's OR, and whether "+" joins texts or adds, once its operands are bound,
// wrapped or not. The value a node shows is the value of its type, the one an operator, a derived
// table and SELECT ... INTO see (SQRT of a MONEY is a MONEY). A NULL meets every kind: a NULL literal,
// a NULL of a type and a function's NULL make NULL of every operator beside any kind, over no rows as
// over rows, and two columns of NULLs make a set operation's column.
#include "MdbQueryTestSupport.h"
#include "MdbValueKinds.h"
#include "engines/mdb/runtime/MdbVariant.h"

namespace {

std::string Fill(std::string SQL, const std::vector<std::pair<std::string, std::string>>& Keys) {
  for (const auto& [Key, Value] : Keys)
    for (std::size_t At; (At = SQL.find(Key)) != std::string::npos;) SQL.replace(At, Key.size(), Value);
  return SQL;
}

// Texts that read as numbers and a MONEY without a fourth decimal's root, so that a text joined and a
// number added, and a MONEY rounded, show.
constexpr TMdbValueKind kKinds[] = {
    {"i", "INTEGER", "5"},
    {"l", "LARGEINT", "6"},
    {"f", "DOUBLE", "12.5"},
    {"m", "MONEY", "12"},
    {"bo", "BOOLEAN", "TRUE"},
    {"vn", "VARCHAR(10)", "'12'"},
    {"wn", "WIDESTRING(10)", "'12'"},
    {"d", "DATE", "CAST('2024/03/15' AS DATE)"},
    {"tm", "TIME", "CAST('10:11:12' AS TIME)"},
    {"dt", "DATETIME", "CAST('2024/03/15 10:11:12' AS DATETIME)"},
    {"me", "MEMO", "'12'"},
    {"wm", "WIDEMEMO", "'12'"},
    {"bl", "BLOB", "TOBLOB('31', HEX)"},
    {"bt", "BYTES(2)", "TOBLOB('3334', HEX)"},
};

class MdbSQLWrappedValues : public MdbSqlTest {
 protected:
  void SetUp() override {
    MdbSqlTest::SetUp();
    for (const char* T : {"empty", "filled"}) Exec(std::string("CREATE TABLE ") + T + " (id INTEGER" + ValueKindColumns(kKinds) + ")");
    Exec("INSERT INTO filled VALUES (1" + ValueKindValues(kKinds) + ")");
    Exec("INSERT INTO filled (id) VALUES (2)");
  }

  // One column of a result: its type and width, then each row's value as the engine holds it (its
  // storage type and text) and as the dataset shows it.
  using TShown = TShownColumns;
  TShown Show(const std::string& SQL) {
    return ShowColumns(SQL, true, [](TMdbQuery& Q, int i) {
      TMdbVariant V;
      Q.GetFieldValue(&V, i);
      TField* F = Q.Fields()[i];
      return " | " + (V.IsNull() ? std::string("NULL") : BaseFieldTypeName(V.DataType()) + " " + StringToUTF8(V.AsWideString())) +
             " / " + (F->IsNull() ? std::string("NULL") : StringToUTF8(F->AsString()));
    });
  }

  // What the rows show, each value as the dataset shows it; or the code.
  TShown Shown(const std::string& SQL) {
    return ShowColumns(SQL, false, [](TMdbQuery& Q, int i) {
      TField* F = Q.Fields()[i];
      return " / " + (F->IsNull() ? std::string("NULL") : StringToUTF8(F->AsString()));
    });
  }

  int Refusal(const std::string& SQL) {
    try {
      Exec(SQL);
    } catch (const EMdbException& E) {
      return E.NativeError;
    } catch (const Exception&) {
      return 0;
    }
    return -1;
  }

  // The shown values alone of a column Show gave ("type:size | engine / shown | ...").
  static std::string ShownPart(const std::string& Column) {
    std::string R;
    for (std::size_t At = Column.find(" / "); At != std::string::npos; At = Column.find(" / ", At + 3)) {
      const std::size_t End = Column.find(" | ", At);
      R += " / " + Column.substr(At + 3, End == std::string::npos ? std::string::npos : End - At - 3);
    }
    return R;
  }
};

// What a user wrote, over a table with no rows (no row, no refusal) and over one row of values.
TEST_F(MdbSQLWrappedValues, WhatAUserSaw) {
  for (const char* T : {"e", "t"})
    Exec(std::string("CREATE TABLE ") + T + " (id INTEGER, vn VARCHAR(10), m MONEY, f DOUBLE, wn WIDESTRING(10), me MEMO)");
  Exec("INSERT INTO t VALUES (1, '12', 12, 12.5, '12', '12')");
  const struct {
    const char* Sql;
    const char* Row;  // over t, each value as the dataset shows it
    const char* None = "";  // over e (an aggregate's row of no rows)
  } Cases[] = {
      {"SELECT (vn || vn) || 'a', COALESCE(vn || vn, NULL) || 'a' FROM {t}", "1212a 1212a"},
      {"SELECT CASE WHEN 1 = 1 THEN vn || vn END + '1', (vn || vn) + '1' FROM {t}", "12121 12121"},
      {"SELECT COALESCE(m || vn, NULL) + 1, (m || vn) + 1 FROM {t}", "12121 12121"},
      {"SELECT SQRT(m), SQRT(m) + 0, ISNULL(SQRT(m), NULL) FROM {t}", "3.4641 3.4641 3.4641"},
      {"SELECT CASE WHEN 1 = 1 THEN LOG(m) END || 'a', LOG(m) || 'a' FROM {t}", "2.4849a 2.4849a"},
      {"SELECT LOG(vn) + 1, COALESCE(LOG(vn), NULL) + 1, CASE WHEN 1 = 1 THEN LOG(vn) END + 1 FROM {t}",
       "2.4849066497881 2.4849066497881 2.4849066497881"},
      {"SELECT MIN(COALESCE(f, 0)) + '1', (CASE 2 WHEN 1 THEN NULL ELSE MIN(COALESCE(f, 0)) END) + '1' FROM {t}",
       "12.51 12.51", "NULL NULL"},
      {"SELECT COALESCE(MIN(COALESCE(f, 0)), NULL) + '1' FROM {t}", "12.51", "NULL"},
      {"SELECT 5 + vn, 5 + '12', vn + 5 FROM {t}", "512 512 125"},
      // NULL met by text: NULL, whichever side it stands on.
      {"SELECT NULL + vn, CAST(NULL AS INTEGER) + vn, NULL + wn, NULL + me, vn + NULL, 'a' + NULL + 'b' FROM {t}",
       "NULL NULL NULL NULL NULL NULL"},
      {"SELECT CASE WHEN 1 = 1 THEN HEX(NULL) END * 2, HEX(NULL) * 2, ABS(me + NULL) FROM {t}", "NULL NULL NULL"},
      // "||" keeps its own rule: a first NULL makes NULL, a later one appends nothing.
      {"SELECT NULL || vn, vn || NULL FROM {t}", "NULL 12"},
      // A set operation of two columns of NULLs.
      {"SELECT NULL + 1 FROM {t} UNION ALL SELECT NULL + 1 FROM {t}", "NULL\nNULL"},
      {"SELECT FLOOR(NULL) FROM {t} UNION ALL SELECT NULL FROM {t}", "NULL\nNULL"},
      {"SELECT NULL FROM {t} UNION ALL SELECT NULL FROM {t}", "NULL\nNULL"},
      {"SELECT HEX(NULL) FROM {t} UNION SELECT CASE WHEN 1 = 1 THEN NULL END FROM {t}", "NULL"},
  };
  for (const auto& C : Cases)
    for (const char* T : {"e", "t"}) {
      const std::string SQL = Fill(C.Sql, {{"{t}", T}});
      std::string Got;
      try {
        std::unique_ptr<TMdbQuery> Q(NewQuery(SQL));
        Q->Open();
        for (Q->First(); !Q->Eof(); Q->Next()) {
          if (!Got.empty()) Got += "\n";
          for (int i = 0; i < Q->Fields().Count(); ++i) {
            TField* F = Q->Fields()[i];
            Got += (i ? " " : "") + (F->IsNull() ? std::string("NULL") : StringToUTF8(F->AsString()));
          }
        }
      } catch (const Exception& E) {
        Got = "refused: " + StringToUTF8(E.Message());
      }
      EXPECT_EQ(Got, std::string(T) == "e" ? C.None : C.Row) << SQL;
    }
  // A MONEY past its range is refused where it is made, as the column that would store it refuses it.
  EXPECT_NE(Show("SELECT EXP(m * m) FROM t").Code, -1);
  EXPECT_NE(Refusal("SELECT EXP(m * m) AS x INTO big FROM t"), -1);
  // What SELECT ... INTO stores is what the select shows.
  Exec("SELECT SQRT(m) AS a, LOG(m) || 'a' AS b, COALESCE(vn || vn, NULL) || 'a' AS c INTO kept FROM t");
  EXPECT_EQ(Select("SELECT a, b, c FROM kept"), Select("SELECT SQRT(m), LOG(m) || 'a', COALESCE(vn || vn, NULL) || 'a' FROM t"));
}

// Every kind of node, bare and wrapped, with "||" and "+" around it: the same type, width, engine
// value and shown value, over no rows as over rows; the same refusal where the bare one is refused; and
// SELECT ... INTO stores what the select shows.
TEST_F(MdbSQLWrappedValues, AWrapperNeverChangesItsOperand) {
  static constexpr const char* kWrappers[] = {
      "{x}",
      "COALESCE({x}, NULL)",
      "COALESCE(NULL, {x})",
      "CASE WHEN 1 = 1 THEN {x} END",
      "CASE 1 WHEN 1 THEN {x} END",
      "CASE 2 WHEN 1 THEN NULL ELSE {x} END",
      "NULLIF({x}, NULL)",
      "ISNULL({x}, NULL)",
      "COALESCE(CASE WHEN 1 = 1 THEN {x} END, NULL)",
  };
  static constexpr const char* kArounds[] = {"{w}", "({w}) || 'a'", "({w}) + '1'", "({w}) + 1"};
  static constexpr const char* kNodes[] = {
      "{a}",           "{a} || {a}",     "{a} + {a}",       "{a} + 1",          "{a} * 2",         "-{a}",
      "SQRT({a})",     "LOG({a})",       "ABS({a})",        "ROUND({a}, 1)",    "HEX({a})",        "UPPER({a})",
      "{a} || 'x'",    "CAST({a} AS VARCHAR(30))",           "YEAR({a})",        "MIN(COALESCE({a}, {a}))",
      "NULLIF({a}, 'z')",
  };
  const std::vector<TMdbValueKind> Kinds = ValueKindsOf({"i", "f", "m", "bo", "vn", "wn", "d", "me", "bt"});
  int Compared = 0;
  for (const char* Node : kNodes)
    for (const TMdbValueKind& K : Kinds) {
      const std::string X = Fill(Node, {{"{a}", K.Column}});
      for (const char* Table : {"empty", "filled"}) {
        // The columns: each around each wrapper, the bare one first.
        std::vector<std::string> Columns;
        for (const char* A : kArounds)
          for (const char* W : kWrappers) Columns.push_back(Fill(A, {{"{w}", Fill(W, {{"{x}", X}})}}));
        std::string List;
        for (std::size_t i = 0; i < Columns.size(); ++i) List += (i ? ", " : "") + Columns[i] + " AS c" + std::to_string(i);
        const std::string From = std::string(" FROM ") + Table;
        const TShown All = Show("SELECT " + List + From);
        constexpr std::size_t W = std::size(kWrappers);
        if (All.Code != -1) {
          // Each alone is refused as the bare one around it is.
          for (std::size_t i = 0; i < Columns.size(); ++i) {
            const std::size_t Bare = i - i % W;
            EXPECT_EQ(Show("SELECT " + Columns[i] + From).Code, Show("SELECT " + Columns[Bare] + From).Code)
                << Columns[i] << " beside " << Columns[Bare] << From;
          }
          continue;
        }
        for (std::size_t i = 0; i < Columns.size(); ++i, ++Compared) {
          const std::size_t Bare = i - i % W;
          EXPECT_EQ(All.Columns[i], All.Columns[Bare]) << Columns[i] << " beside " << Columns[Bare] << From;
        }
        // SELECT ... INTO stores what the select shows.
        const int Into = Refusal("SELECT " + List + " INTO kept" + From);
        EXPECT_EQ(Into, -1) << X << From;
        if (Into == -1) {
          const TShown Kept = Shown("SELECT * FROM kept");
          for (std::size_t i = 0; i < Columns.size() && i < Kept.Columns.size(); ++i)
            EXPECT_EQ(Kept.Columns[i], ShownPart(All.Columns[i])) << Columns[i] << " stored" << From;
          Exec("DROP TABLE kept");
        }
        // A derived table, a view and a set operation hand the value on as it is.
        std::string Outer;
        for (std::size_t a = 0; a < std::size(kArounds); ++a)
          Outer += (a ? ", " : "") + Fill(kArounds[a], {{"{w}", "c"}});
        const std::string Inner = "SELECT " + X + " AS c" + From;
        Exec("CREATE VIEW v AS " + Inner);
        // (An aggregate makes a row of no rows: its side of no rows is one without groups.)
        const char* None = X.find("MIN(") == std::string::npos ? " WHERE id < 0" : " HAVING 1 = 0";
        for (const std::string& Source : {"(" + Inner + ") q", std::string("v"),
                                          "(" + Inner + " UNION ALL SELECT " + X + From + None + ") q"}) {
          const TShown Through = Show("SELECT " + Outer + " FROM " + Source);
          EXPECT_EQ(Through.Code, -1) << Source;
          for (std::size_t a = 0; a < Through.Columns.size(); ++a)
            EXPECT_EQ(Through.Columns[a], All.Columns[a * W]) << Columns[a * W] << " through " << Source;
        }
        Exec("DROP VIEW v");
      }
    }
  EXPECT_GT(Compared, 1000);
}

// NULL (a literal, a NULL of a type, a function's NULL, each bare and wrapped) beside every kind, on
// either side of each operator: NULL, or a refusal the types decide, the same over no rows as over
// rows and bare as wrapped. "||" takes a later NULL for nothing, and two values that are no text for
// truth values.
TEST_F(MdbSQLWrappedValues, ANullMeetsEveryKind) {
  // Each NULL with its wrapped twin.
  static constexpr std::pair<const char*, const char*> kNulls[] = {
      {"NULL", "CASE WHEN 1 = 1 THEN NULL END"},
      {"HEX(NULL)", "CASE WHEN 1 = 1 THEN HEX(NULL) END"},
      {"FLOOR(NULL)", "COALESCE(FLOOR(NULL), NULL)"},
      {"NULL + 1", "ISNULL(NULL + 1, NULL)"},
      {"CAST(NULL AS INTEGER)", "CASE WHEN 1 = 1 THEN CAST(NULL AS INTEGER) END"},
      {"CAST(NULL AS VARCHAR(5))", "COALESCE(CAST(NULL AS VARCHAR(5)), NULL)"},
  };
  static constexpr const char* kOperators[] = {"+", "-", "*", "/", "||"};
  static constexpr const char* kAround[] = {"{e}", "ABS({e})", "({e}) * 2", "CASE WHEN 1 = 1 THEN {e} END + 1"};
  struct TColumn {
    std::string Sql;
    // NULL on every row; Typed: or refused by the type of what it is met with (a text "||" makes).
    enum { Any, Null, NullUnlessTyped } Rows;
  };
  // Each column's outcome over Table: its code, or its values.
  const auto Outcomes = [&](const std::vector<TColumn>& Columns, const char* Table) {
    std::vector<std::string> R;
    std::string List;
    for (std::size_t i = 0; i < Columns.size(); ++i) List += (i ? ", " : "") + Columns[i].Sql;
    const TShown All = Shown("SELECT " + List + " FROM " + Table);
    if (All.Code == -1) return All.Columns;
    for (const TColumn& C : Columns) {
      const TShown One = Shown("SELECT " + C.Sql + " FROM " + Table);
      R.push_back(One.Code == -1 ? One.Columns.at(0) : "refused " + std::to_string(One.Code));
    }
    return R;
  };
  for (const auto& [Bare, Wrapped] : kNulls)
    for (const TMdbValueKind& K : kKinds) {
      const std::string_view Sql = K.Sql;
      const bool Text = Sql.find("VARCHAR") == 0 || Sql.find("WIDE") == 0 || Sql.find("MEMO") == 0;
      std::vector<TColumn> Twins[2];
      for (const int w : {0, 1}) {
        const std::string N = w == 0 ? Bare : Wrapped;
        const bool Untyped = N.find("CAST") == std::string::npos;
        for (const char* Op : kOperators)
          for (const bool NullFirst : {true, false}) {
            const std::string E = NullFirst ? "(" + N + ") " + Op + " " + K.Column : std::string(K.Column) + " " + Op + " (" + N + ")";
            const bool Joined = std::string_view(Op) == "||";
            const auto Rows = !Untyped ? TColumn::Any : !Joined ? TColumn::Null : NullFirst && Text ? TColumn::NullUnlessTyped : TColumn::Any;
            for (const char* A : kAround) Twins[w].push_back({Fill(A, {{"{e}", E}}), Rows});
          }
      }
      const std::vector<std::string> Empty = Outcomes(Twins[0], "empty"), Filled = Outcomes(Twins[0], "filled");
      const std::vector<std::string> WrappedFilled = Outcomes(Twins[1], "filled");
      for (std::size_t i = 0; i < Twins[0].size(); ++i) {
        const std::string& X = Twins[0][i].Sql;
        // What the types refuse they refuse before any row.
        const bool Refused = Empty[i].rfind("refused", 0) == 0;
        EXPECT_EQ(Filled[i], Refused ? Empty[i] : Filled[i]) << X;
        if (!Refused) {
          EXPECT_EQ(Filled[i].rfind("refused", 0), std::string::npos) << X << ": " << Filled[i];
        }
        if (Twins[0][i].Rows == TColumn::Null || (Twins[0][i].Rows == TColumn::NullUnlessTyped && !Refused)) {
          EXPECT_EQ(Filled[i], " / NULL / NULL") << X;
        }
        EXPECT_EQ(WrappedFilled[i], Filled[i]) << Twins[1][i].Sql << " beside " << X;
      }
    }
}

// "+" beside text joins texts, a NULL among its operands too: its column is a text column, the one
// SELECT ... INTO makes (a number's column would refuse the text rows it is made for).
TEST_F(MdbSQLWrappedValues, APlusOfTextAndANullIsATextColumn) {
  Exec("CREATE TABLE t (id INTEGER, vn VARCHAR(10), wn WIDESTRING(10), me MEMO)");
  Exec("INSERT INTO t VALUES (1, '12', 'ab', 'x')");
  static constexpr const char* kExprs[] = {
      "NULL + vn", "vn + NULL", "NULL + wn", "wn + NULL", "NULL + me", "1 + NULL + vn",
      "CASE WHEN 1 = 1 THEN NULL END + vn", "vn + HEX(NULL)", "COALESCE(NULL + vn, NULL)", "CAST(NULL AS INTEGER) + vn",
  };
  int n = 0;
  for (const char* E : kExprs) {
    const std::string Into = "into" + std::to_string(n++);
    Exec(std::string("SELECT ") + E + " AS x INTO " + Into + " FROM t");
    EXPECT_EQ(Refusal("INSERT INTO " + Into + " (x) VALUES ('zz')"), -1) << E;
    EXPECT_EQ(Select("SELECT x FROM " + Into + " WHERE x IS NOT NULL"), std::vector<std::string>{"zz"}) << E;
  }
}

// A routine's variable is text as a column of its type is: its type comes with the call, and "||" and
// "+" around a wrapper of it decide then, as they do bare. Its declared width bounds it alone, not a
// value made from it (LN of it, it joined to more text), wrapped or not.
TEST_F(MdbSQLWrappedValues, ARoutinesVariableIsTextAsAColumnIs) {
  Exec("CREATE TABLE t (id INTEGER, vn VARCHAR(10))");
  Exec("INSERT INTO t VALUES (5, '12')");
  Exec("INSERT INTO t VALUES (6, '123456')");
  static constexpr const char* kBodies[] = {
      "COALESCE(x || x, NULL) || 'a'",    "(x || x) || 'a'",           "CASE WHEN 1 = 1 THEN x || x END + '1'",
      "NULLIF(x || x, 'z') || 'a'",       "ISNULL(x + x, NULL) || 'a'", "COALESCE(x = '12', FALSE) || 'a'",
      "CASE 1 WHEN 1 THEN LN(x) END + 1", "LN(x) + 1",                 "COALESCE(LN(x), 'b')",
      "COALESCE(x + x, NULL)",            "(x + x) + 'a'",             "HEX(x) + 'a'",
      "ROUND(x, 3) + 'a'",                "CASE WHEN x = '12' THEN x ELSE SQRT(x) END + 'a'",
      "NULL + x",                         "x + NULL",
  };
  int n = 0;
  for (const char* Body : kBodies) {
    const std::string F = "g" + std::to_string(n++);
    Exec("CREATE FUNCTION " + F + "(x: VARCHAR(10)): VARCHAR(40); BEGIN RESULT := " + Body + "; END");
    // Over a column, through a derived table and over a typed literal: the value the expression has
    // over the column or the literal itself.
    const std::vector<std::string> Want = Select("SELECT " + Fill(Body, {{"x", "vn"}}) + " FROM t ORDER BY id");
    EXPECT_EQ(Select("SELECT " + F + "(vn) FROM t ORDER BY id"), Want) << Body;
    EXPECT_EQ(Select("SELECT y FROM (SELECT id, " + F + "(vn) AS y FROM t) q ORDER BY id"), Want) << Body;
    const std::string Long = "CAST('123456' AS VARCHAR(10))";
    EXPECT_EQ(Select("SELECT " + F + "(" + Long + ") FROM t WHERE id = 6"),
              Select("SELECT " + Fill(Body, {{"x", Long}}) + " FROM t WHERE id = 6"))
        << Body;
  }
}

// Two columns that hold NULLs alone, whatever their expressions, make a set operation's column of
// NULLs under every set operation, over no rows as over rows; a NULL of a type beside them gives the
// column its type, and what reads the column (an operator, SELECT ... INTO) meets NULLs.
TEST_F(MdbSQLWrappedValues, ASetOperationOfNullColumnsAnswersTheNulls) {
  static constexpr const char* kNulls[] = {
      "NULL",         "NULL + 1",        "FLOOR(NULL)",     "HEX(NULL)",
      "-NULL",        "ABS(NULL) * 2",   "COALESCE(NULL, NULL)", "ISNULL(NULL, NULL)",
      "NULLIF(NULL, 1)", "CASE WHEN 1 = 1 THEN NULL END", "CASE 1 WHEN 1 THEN HEX(NULL) END",
      "CAST(NULL AS INTEGER)", "CAST(NULL AS VARCHAR(5))",
  };
  const struct {
    const char* Op;
    std::size_t Rows;  // over filled's two rows on each side
  } kOps[] = {{"UNION ALL", 4}, {"UNION", 1}, {"INTERSECT", 1}, {"EXCEPT", 0}};
  for (const char* A : kNulls)
    for (const char* B : kNulls) {
      // Two NULLs of two types meet as the types do (a set operation beside a typed column).
      if (std::string_view(A).find("CAST") == 0 && std::string_view(B).find("CAST") == 0 && std::string_view(A) != B) continue;
      for (const auto& [Op, Rows] : kOps)
        for (const std::string T : {"empty", "filled"}) {
          const std::string Left = std::string("SELECT ") + A + " AS x", Right = " FROM " + T + " " + Op + " SELECT " + B + " FROM " + T;
          const TShown R = Shown("SELECT x, x || 'a', x + 1 FROM (" + Left + Right + ") q");
          ASSERT_EQ(R.Code, -1) << Left + Right;
          std::string Nulls;
          for (std::size_t i = 0; i < (T == "empty" ? 0 : Rows); ++i) Nulls += " / NULL";
          EXPECT_EQ(R.Columns, std::vector<std::string>(3, Nulls)) << Left + Right;
          // What SELECT ... INTO stores: the NULLs.
          if (std::string_view(Op) != "UNION ALL") continue;
          ASSERT_EQ(Refusal(Left + " INTO kept" + Right), -1) << Left + Right;
          EXPECT_EQ(Shown("SELECT x FROM kept").Columns, std::vector<std::string>(1, Nulls)) << Left + Right;
          Exec("DROP TABLE kept");
        }
    }
}

}  // namespace
