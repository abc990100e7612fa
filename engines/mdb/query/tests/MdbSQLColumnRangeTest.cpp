// A value a column cannot hold is refused with the engine's native code, whatever its kind, and a
// DEFAULT a column cannot hold is refused where the column is made (CREATE TABLE, ALTER TABLE ADD and
// MODIFY) with the refusal an INSERT of that value meets, never cut to fit or kept for the rows to meet.
#include "MdbQueryTestSupport.h"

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

}  // namespace
