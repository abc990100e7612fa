// A value a column cannot hold is refused with the engine's native code, whatever its kind, and a
// DEFAULT a column cannot hold is refused where the column is made (CREATE TABLE, ALTER TABLE ADD and
// MODIFY) with the refusal an INSERT of that value meets, never cut to fit or kept for the rows to meet.
#include <functional>

#include "MdbQueryTestSupport.h"
#include "platform/classes/Streams.h"

namespace {

class MdbSQLColumnRange : public MdbSqlTest {
 protected:
  // The code SQL raises and its message (-1 and empty: none).
  std::pair<int, std::string> Refusal(const std::string& SQL) {
    try {
      Exec(SQL);
    } catch (const EMdbException& E) {
      return {E.NativeError, StringToUTF8(E.Message())};
    } catch (const Exception& E) {
      return {0, StringToUTF8(E.Message())};
    }
    return {-1, std::string()};
  }
};

struct TColumnValue {
  const char* Type;
  const char* Value;
};
// Values each column refuses, and some it holds.
const TColumnValue kColumnValues[] = {
    {"BYTE", "300"},          {"BYTE", "-1"},           {"BYTE", "1E300"},        {"BYTE", "-1E300"},
    {"BYTE", "255"},          {"BYTE", "255.5"},        {"BYTE", "256.5"},        {"SHORTINT", "200"},
    {"SHORTINT", "1E300"},    {"SMALLINT", "40000"},    {"SMALLINT", "1E300"},    {"SMALLINT", "-1E300"},
    {"SMALLINT", "-32768"},   {"WORD", "70000"},        {"WORD", "1E300"},        {"INTEGER", "3000000000"},
    {"INTEGER", "1E300"},     {"CARDINAL", "-1"},       {"CARDINAL", "5000000000"}, {"CARDINAL", "1E300"},
    {"LARGEINT", "1E300"},    {"LARGEINT", "1E18"},     {"MONEY", "1E300"},       {"VARCHAR(3)", "'abcdef'"},
    {"VARCHAR(3)", "'abc'"},  {"CHAR(3)", "'abcd'"},    {"WIDESTRING(3)", "'abcd'"}, {"WIDECHAR(3)", "'abcd'"},
    {"VARCHAR(3)", "12345"},  {"BYTES(2)", "'abc'"},    {"VARBYTES(2)", "'abc'"}, {"BYTE", "'300'"},
    {"SMALLINT", "'1E300'"},
};

// An INSERT of a value the column cannot hold is refused with a native code, as every write path
// refuses one.
TEST_F(MdbSQLColumnRange, AnInsertRefusesWithTheNativeCode) {
  int Failed = 0;
  for (const TColumnValue& C : kColumnValues) {
    SCOPED_TRACE(std::string(C.Type) + " " + C.Value);
    Exec(std::string("CREATE TABLE r (c ") + C.Type + ")");
    const auto [Code, Message] = Refusal(std::string("INSERT INTO r VALUES (") + C.Value + ")");
    EXPECT_NE(Code, 0) << Message;
    Failed += Code == 0;
    Exec("DROP TABLE r");
  }
  std::printf("refusals without a native code: %d\n", Failed);
}

// A DEFAULT is refused where the column is made as an INSERT of it is, in each way of making it.
TEST_F(MdbSQLColumnRange, ADefaultIsRefusedAsItsInsertIs) {
  const char* const Makes[] = {
      "CREATE TABLE d (id INTEGER, c {T} DEFAULT {V})",
      "ALTER TABLE d ADD (c {T} DEFAULT {V})",
      "ALTER TABLE d MODIFY (c {T} DEFAULT {V})",
  };
  const auto Fill = [](std::string Text, const TColumnValue& C) {
    Text.replace(Text.find("{T}"), 3, C.Type);
    Text.replace(Text.find("{V}"), 3, C.Value);
    return Text;
  };
  int Failed = 0;
  for (const TColumnValue& C : kColumnValues) {
    Exec(std::string("CREATE TABLE r (c ") + C.Type + ")");
    const auto Insert = Refusal(std::string("INSERT INTO r VALUES (") + C.Value + ")");
    Exec("DROP TABLE r");
    for (const char* Make : Makes) {
      const std::string SQL = Fill(Make, C);
      SCOPED_TRACE(SQL);
      ExecError("DROP TABLE d");
      if (SQL.starts_with("ALTER")) {
        Exec(std::string("CREATE TABLE d (id INTEGER, x INTEGER") + (SQL.find("MODIFY") != std::string::npos ? ", c INTEGER" : "") + ")");
        Exec("INSERT INTO d (id, x) VALUES (1, 2)");
      }
      const auto Made = Refusal(SQL);
      EXPECT_EQ(Made.first, Insert.first) << Made.second;
      // The words name the value and the column as the INSERT's do.
      if (Insert.first != -1) {
        EXPECT_NE(Made.second.find(Insert.second), std::string::npos) << Made.second;
      }
      Failed += Made.first != Insert.first;
      if (Made.first != -1) continue;
      // A default made takes its value whole into a new row.
      EXPECT_EQ(ExecError("INSERT INTO d (id) VALUES (7)"), -1);
      const std::vector<std::string> Row = Select("SELECT c FROM d WHERE id = 7");
      const std::vector<std::string> Direct = (Exec(std::string("CREATE TABLE r (c ") + C.Type + ")"),
                                               Exec(std::string("INSERT INTO r VALUES (") + C.Value + ")"),
                                               Select("SELECT c FROM r"));
      Exec("DROP TABLE r");
      EXPECT_EQ(Row, Direct);
    }
  }
  std::printf("defaults made otherwise than their INSERT: %d\n", Failed);
}

// A DEFAULT that the column's own MINVALUE or MAXVALUE excludes would be refused by every row that
// takes it: the definition is refused where it is made, by each path that makes one (CREATE, ALTER ADD,
// ALTER MODIFY of the default or of the bounds, a table component's field definitions), with the code
// and words of the INSERT of that value (30029 below, 30030 above). A default within the bounds, at
// either end, is made and taken by a new row; a refused ALTER leaves the table as it was.
TEST_F(MdbSQLColumnRange, ADefaultOutsideTheColumnsBoundsIsRefusedWhereItIsMade) {
  const struct {
    const char* Type;
    const char* Bounds;
    const char* Default;
  } Cases[] = {
      {"INTEGER", "MINVALUE 0 MAXVALUE 10", "20"},       {"INTEGER", "MINVALUE 0 MAXVALUE 10", "-1"},
      {"INTEGER", "MINVALUE 0 MAXVALUE 10", "10"},       {"INTEGER", "MINVALUE 0 MAXVALUE 10", "0"},
      {"BYTE", "MINVALUE 5", "4"},                       {"SHORTINT", "MAXVALUE -3", "-2"},
      {"SMALLINT", "MINVALUE -3 NOMAXVALUE", "-4"},      {"WORD", "MAXVALUE 100", "101"},
      {"CARDINAL", "MAXVALUE 4000000000", "4000000001"}, {"LARGEINT", "MINVALUE -9000000000", "-9000000001"},
      {"LARGEINT", "MAXVALUE 9000000000", "9000000000"}, {"DOUBLE", "MINVALUE 1.5 MAXVALUE 9.25", "1"},
      {"DOUBLE", "MINVALUE 1.5 MAXVALUE 9.25", "9.5"},   {"DOUBLE", "MINVALUE 1.5 MAXVALUE 9.25", "9.25"},
      {"SINGLE", "MINVALUE 0.5", "0.25"},                {"MONEY", "MAXVALUE 2.5", "2.51"},
      {"EXTENDED", "MAXVALUE 7", "7.5"},                 {"VARCHAR(5)", "MAXVALUE 'm'", "'n'"},
      {"VARCHAR(5)", "MINVALUE 'b'", "'a'"},             {"VARCHAR(5)", "MINVALUE 'b' MAXVALUE 'm'", "'b'"},
      {"CHAR(3)", "MINVALUE 'b'", "'a'"},                {"WIDESTRING(5)", "MAXVALUE 'm'", "'z'"},
      {"WIDECHAR(3)", "MINVALUE 'b'", "'a'"},            {"INTEGER", "MAXVALUE 10", "NULL"},
      {"DATE", "MINVALUE '2020/01/01'", "CAST('2019/12/31' AS DATE)"},
      {"DATETIME", "MAXVALUE '2020/01/01'", "CAST('2020/01/02' AS DATETIME)"},
      // A large text meets its bounds with its text, as a short one does.
      {"MEMO", "MINVALUE 'b'", "'a'"},                   {"MEMO", "MINVALUE 'b' MAXVALUE 'm'", "'c'"},
      {"MEMO", "MINVALUE 'b' MAXVALUE 'm'", "'b'"},      {"CLOB", "MAXVALUE 'm'", "'n'"},
      {"FORMATTEDMEMO", "MINVALUE 'b'", "'ba'"},         {"FORMATTEDMEMO", "MAXVALUE 'm'", "'mm'"},
      {"WIDEMEMO", "MAXVALUE 'm'", "'z'"},               {"WIDEMEMO", "MINVALUE 'b' MAXVALUE 'm'", "'m'"},
      {"WIDECLOB", "MINVALUE 'b'", "'a'"},               {"WIDECLOB", "MINVALUE 'b'", "'c'"},
      {"MEMO BLOBCOMPRESSIONALGORITHM ZLIB", "MAXVALUE 'm'", "REPEAT('c', 3000)"},
      {"MEMO BLOBCOMPRESSIONALGORITHM ZLIB", "MINVALUE 'd'", "REPEAT('c', 3000)"},
  };
  const auto Fill = [](std::string Text, const std::string& Type, const std::string& Bounds, const std::string& Default) {
    for (const auto& [Key, Value] : {std::pair<std::string, std::string>{"{T}", Type}, {"{B}", Bounds}, {"{V}", Default}})
      for (std::size_t At; (At = Text.find(Key)) != std::string::npos;) Text.replace(At, Key.size(), Value);
    return Text;
  };
  const struct {
    const char* Before;  // the table d before the statement (one row, id 1), or none
    const char* Make;
  } Paths[] = {
      {nullptr, "CREATE TABLE d (id INTEGER, c {T} {B} DEFAULT {V})"},
      {"CREATE TABLE d (id INTEGER)", "ALTER TABLE d ADD (c {T} {B} DEFAULT {V})"},
      {"CREATE TABLE d (id INTEGER, c {T} {B})", "ALTER TABLE d MODIFY (c {T} DEFAULT {V})"},
      {"CREATE TABLE d (id INTEGER, c {T} DEFAULT {V})", "ALTER TABLE d MODIFY (c {T} {B})"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Type) + " " + C.Bounds + " DEFAULT " + C.Default);
    // What the INSERT of the default meets.
    Exec(Fill("CREATE TABLE r (id INTEGER, c {T} {B})", C.Type, C.Bounds, C.Default));
    const auto Insert = Refusal(Fill("INSERT INTO r (id, c) VALUES (1, {V})", C.Type, C.Bounds, C.Default));
    ASSERT_TRUE(Insert.first == -1 || Insert.first == 30029 || Insert.first == 30030) << Insert.second;
    const std::vector<std::string> Inserted = Insert.first == -1 ? Select("SELECT c FROM r") : std::vector<std::string>{};
    Exec("DROP TABLE r");
    for (const auto& P : Paths) {
      const std::string SQL = Fill(P.Make, C.Type, C.Bounds, C.Default);
      SCOPED_TRACE(SQL);
      ExecError("DROP TABLE d");
      std::vector<std::string> Was;
      if (P.Before != nullptr) {
        ASSERT_EQ(ExecError(Fill(P.Before, C.Type, C.Bounds, C.Default)), -1);
        Exec("INSERT INTO d (id) VALUES (1)");
        Was = Select("SELECT * FROM d");
      }
      const auto Made = Refusal(SQL);
      EXPECT_EQ(Made.first, Insert.first) << Made.second;
      if (Made.first != -1) {
        // The words name the check, the column and the bound as the INSERT's do.
        const std::size_t Words = Insert.second.find("Constraint '");
        if (Words != std::string::npos) {
          EXPECT_NE(Made.second.find(Insert.second.substr(Words)), std::string::npos) << Made.second;
        }
        // Refused: a table made before stays as it was, and none is made otherwise.
        if (P.Before != nullptr) EXPECT_EQ(Select("SELECT * FROM d"), Was);
        else EXPECT_NE(ErrorOf("SELECT * FROM d"), -1);
        continue;
      }
      EXPECT_EQ(ExecError("INSERT INTO d (id) VALUES (7)"), -1);
      EXPECT_EQ(Select("SELECT c FROM d WHERE id = 7"), Inserted);
    }
  }
  ExecError("DROP TABLE d");
  // A table component's definitions meet the same refusal, and leave no table.
  const struct {
    TMdbAdvancedFieldType Type;
    std::function<void(TMdbAdvFieldDef&)> Set;
    int Code;
  } Components[] = {
      {aftInteger, [](TMdbAdvFieldDef& F) { F.MaxValue()->SetAsInteger(10); F.DefaultValue()->SetAsInteger(20); }, 30030},
      {aftInteger, [](TMdbAdvFieldDef& F) { F.MinValue()->SetAsInteger(0); F.DefaultValue()->SetAsInteger(-1); }, 30029},
      {aftDouble, [](TMdbAdvFieldDef& F) { F.MinValue()->SetAsDouble(1.5); F.DefaultValue()->SetAsInteger(1); }, 30029},
      {aftString, [](TMdbAdvFieldDef& F) { F.MaxValue()->SetAsString("m"); F.DefaultValue()->SetAsString("n"); }, 30030},
      {aftInteger, [](TMdbAdvFieldDef& F) { F.MaxValue()->SetAsInteger(10); F.DefaultValue()->SetAsInteger(10); }, -1},
      {aftMemo, [](TMdbAdvFieldDef& F) { F.MinValue()->SetAsString("b"); F.DefaultValue()->SetAsString("a"); }, 30029},
      {aftMemo, [](TMdbAdvFieldDef& F) { F.MinValue()->SetAsString("b"); F.DefaultValue()->SetAsString("c"); }, -1},
      {aftWideMemo, [](TMdbAdvFieldDef& F) { F.MaxValue()->SetAsWideString(u"m"); F.DefaultValue()->SetAsWideString(u"z"); }, 30030},
      {aftWideMemo, [](TMdbAdvFieldDef& F) { F.MaxValue()->SetAsString("m"); F.DefaultValue()->SetAsString("k"); }, -1},
  };
  for (const auto& C : Components) {
    SCOPED_TRACE(C.Code);
    auto T = std::make_unique<TMdbTable>(Owner.get());
    T->SetTableName(u"d");
    T->AdvFieldDefs().Add(u"id", aftInteger, 0, false);
    C.Set(*T->AdvFieldDefs().Add(u"c", C.Type, C.Type == aftString ? 5 : 0, false));
    EXPECT_EQ(MdbErrorOf([&] { T->CreateTable(); }), C.Code);
    EXPECT_EQ(ErrorOf("SELECT * FROM d") == -1, C.Code == -1);
    ExecError("DROP TABLE d");
  }
}

}  // namespace

namespace {

// A large text column's bounds are kept in the table's stream: the table loaded from it meets them
// with the text each row is given, as the table saved did, and names them as they were written.
TEST_F(MdbSQLColumnRange, ALargeTextsBoundsHoldInTheTableLoadedFromItsStream) {
  Exec("CREATE TABLE m (id INTEGER, c MEMO MINVALUE 'b' MAXVALUE 'm', w WIDEMEMO BLOBCOMPRESSIONALGORITHM ZLIB MINVALUE 'b')");
  Exec("INSERT INTO m VALUES (1, 'c', 'c')");
  TMdbTable T(Owner.get());
  T.SetTableName(u"m");
  TMemoryStream Stream;
  T.SaveTableToStream(&Stream, caZLIB, 0, 1048576);
  Exec("DROP TABLE m");
  Exec("CREATE TABLE m (id INTEGER)");
  Stream.SetPosition(0);
  T.LoadTableFromStream(&Stream);
  EXPECT_EQ(Refusal("INSERT INTO m VALUES (2, 'd', 'z')").first, -1);
  const auto Low = Refusal("INSERT INTO m VALUES (3, 'a', NULL)");
  EXPECT_EQ(Low.first, 30029);
  EXPECT_NE(Low.second.find("Value in field 'c' cannot be lower then 'b'"), std::string::npos) << Low.second;
  const auto High = Refusal("INSERT INTO m VALUES (4, 'n', 'c')");
  EXPECT_EQ(High.first, 30030);
  EXPECT_NE(High.second.find("Value in field 'c' cannot be greater then 'm'"), std::string::npos) << High.second;
  const auto Wide = Refusal("UPDATE m SET w = 'a' WHERE id = 1");
  EXPECT_EQ(Wide.first, 30029);
  EXPECT_NE(Wide.second.find("Value in field 'w' cannot be lower then 'b'"), std::string::npos) << Wide.second;
  EXPECT_EQ(Select("SELECT * FROM m ORDER BY id"), Lines({"1 c c", "2 d z"}));
}

}  // namespace

namespace {

// ALTER's copy of the rows into the rebuilt table meets the bounds a change gives a large text column
// with each row's text, as it meets a short text's: rows within them are copied, a row outside them
// refuses the change (its words naming the bound as written) and the table stays as it was.
TEST_F(MdbSQLColumnRange, ALargeTextsNewBoundsMeetTheRowsAlterCopies) {
  const struct {
    std::vector<const char*> Rows;
    const char* Refusal;  // nullptr: the change is made
  } Cases[] = {
      {{"'c'", "'m'", "'b'", "NULL"}, nullptr},
      {{"'c'", "'a'"}, "cannot be lower then 'b'"},
      {{"'n'", "'c'"}, "cannot be greater then 'm'"},
  };
  for (const char* Kind : {"VARCHAR(20)", "WIDESTRING(20)", "MEMO", "FORMATTEDMEMO", "WIDEMEMO",
                           "MEMO BLOBCOMPRESSIONALGORITHM ZLIB"}) {
    for (const auto& C : Cases) {
      SCOPED_TRACE(std::string(Kind) + " holding " + C.Rows[0] + ", " + C.Rows[1]);
      Exec(std::string("CREATE TABLE a (c ") + Kind + ")");
      for (const char* Row : C.Rows) Exec(std::string("INSERT INTO a (c) VALUES (") + Row + ")");
      const std::vector<std::string> Was = Select("SELECT c FROM a");
      const auto Made = Refusal(std::string("ALTER TABLE a MODIFY (c ") + Kind + " MINVALUE 'b' MAXVALUE 'm')");
      EXPECT_EQ(Select("SELECT c FROM a"), Was);
      if (C.Refusal != nullptr) {
        EXPECT_NE(Made.first, -1);
        EXPECT_NE(Made.second.find(C.Refusal), std::string::npos) << Made.second;
        // The table keeps no bound: a value outside it is still taken.
        EXPECT_EQ(Refusal("INSERT INTO a (c) VALUES ('z')").first, -1);
      } else {
        EXPECT_EQ(Made.first, -1) << Made.second;
        EXPECT_EQ(Refusal("INSERT INTO a (c) VALUES ('z')").first, 30030);
        EXPECT_EQ(Refusal("INSERT INTO a (c) VALUES ('d')").first, -1);
      }
      Exec("DROP TABLE a");
    }
  }
}

}  // namespace
