// An unsigned 32-bit counter (AUTOINC(CARDINAL)) past 2147483647 counts on through every path that
// copies a table's structure or rows (each kind of ALTER TABLE and the rebuild behind it, a table's
// stream, the database's stream, the database's SQL script run back) and reads as the number it is
// through every reader (SQL, a query's and a table's fields, the counter's own value).
#include "MdbQueryTestSupport.h"
#include "MdbTableMoves.h"
#include "MdbTestClient.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/storage/MdbSession.h"
#include "platform/classes/Streams.h"

namespace {

class MdbSQLCounterRange : public MdbSqlTest {
 protected:
  // a1 holds 2147483647 and 2147483648; its counter stands at 2147483648.
  void MakeCounter() {
    ExecError("DROP TABLE a1");
    Exec("CREATE TABLE a1 (id AUTOINC(CARDINAL, INITIALVALUE 2147483646), x INTEGER)");
    Exec("INSERT INTO a1 (x) VALUES (1); INSERT INTO a1 (x) VALUES (2)");
  }
  // The value the next row takes, or the code its insert raised.
  std::string NextValue() {
    const int Code = ExecError("INSERT INTO a1 (id) VALUES (NULL)");
    if (Code != -1) return "error " + std::to_string(Code);
    const std::vector<std::string> R = Select("SELECT MAX(id) FROM a1");
    return R.empty() ? "no row" : R[0];
  }
  // The largest id as each reader of a dataset's field gives it, joined by blanks.
  static std::string FieldReads(TDataSet& D) {
    TField* F = D.FieldByName(u"id");
    std::int64_t Largest = -1;
    std::string Text, Display, Variant;
    for (D.First(); !D.Eof(); D.Next())
      if (F->AsLargeInt() > Largest) {
        Largest = F->AsLargeInt();
        Text = StringToUTF8(F->AsString());
        Display = StringToUTF8(F->DisplayText());
        Variant = StringToUTF8(VarToStr(F->AsVariant()));
      }
    return std::to_string(Largest) + " " + Text + " " + Display + " " + Variant + " " +
           std::to_string(static_cast<std::int64_t>(F->AsFloat()));
  }
  std::string TableReads() {
    TMdbTable T(Owner.get());
    T.SetTableName(u"a1");
    T.Open();
    std::string R = FieldReads(T);
    T.Close();
    return R;
  }
  std::string QueryReads() {
    std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT id, x FROM a1"));
    Q->Open();
    return FieldReads(*Q);
  }
};

TEST_F(MdbSQLCounterRange, EveryAlterKeepsTheCounter) {
  const char* const Alters[] = {
      "ALTER TABLE a1 ADD (y INTEGER)",
      "ALTER TABLE a1 ADD (y VARCHAR(5) DEFAULT 'q', z LARGEINT)",
      "ALTER TABLE a1 MODIFY (x LARGEINT)",
      "ALTER TABLE a1 MODIFY (id AUTOINC(CARDINAL))",
      "ALTER TABLE a1 DROP x",
      "ALTER TABLE a1 RENAME x TO w",
      "ALTER TABLE a1 ADD PRIMARY KEY a1_pk (id)",
      "ALTER TABLE a1 MODIFY COMMENT 'kept'",
      "ALTER TABLE a1 RENAME TO a2; ALTER TABLE a2 RENAME TO a1",
      "CREATE INDEX a1_x ON a1 (x)",
  };
  int Failed = 0;
  for (const char* Alter : Alters) {
    SCOPED_TRACE(Alter);
    MakeCounter();
    const int Code = ExecError(Alter);
    EXPECT_EQ(Code, -1);
    const std::string Next = NextValue();
    EXPECT_EQ(Next, "2147483649");
    const std::string Again = NextValue();
    EXPECT_EQ(Again, "2147483650");
    Failed += Next != "2147483649" || Again != "2147483650";
  }
  std::printf("alters after which the counter does not count on: %d\n", Failed);
}

TEST_F(MdbSQLCounterRange, EveryReaderShowsTheUnsignedValue) {
  MakeCounter();
  const char* const Shown = "2147483648 2147483648 2147483648 2147483648 2147483648";
  EXPECT_EQ(QueryReads(), Shown);
  EXPECT_EQ(TableReads(), Shown);
  EXPECT_EQ(Select("SELECT id, id + 1, CAST(id AS LARGEINT) FROM a1 WHERE x = 2"),
            Lines({"2147483648 2147483649 2147483648"}));
  // A value given past 2^31 through the table's field is the column's, not refused by a signed range.
  TMdbTable T(Owner.get());
  T.SetTableName(u"a1");
  T.Open();
  T.Append();
  T.FieldByName(u"id")->SetAsLargeInt(4000000000LL);
  T.FieldByName(u"x")->SetAsInteger(3);
  T.Post();
  EXPECT_EQ(T.FieldByName(u"id")->AsLargeInt(), 4000000000LL);
  T.Close();
  EXPECT_EQ(Select("SELECT id FROM a1 WHERE x = 3"), Lines({"4000000000"}));
  EXPECT_EQ(NextValue(), "4000000001");
}

// A value handed out once is not handed out again after an ALTER, though its row is gone.
TEST_F(MdbSQLCounterRange, AnAlterDoesNotGiveADeletedRowsValueAgain) {
  MakeCounter();
  Exec("DELETE FROM a1 WHERE x = 2");
  ASSERT_EQ(ExecError("ALTER TABLE a1 ADD (y INTEGER)"), -1);
  EXPECT_EQ(NextValue(), "2147483649");
}

// The table's stream, the database's stream and the database's script carry the counter.
TEST_F(MdbSQLCounterRange, StreamsAndTheScriptKeepTheCounter) {
  MakeCounter();
  MoveThroughTableStream(u"a1");
  EXPECT_EQ(TableReads(), "2147483648 2147483648 2147483648 2147483648 2147483648");
  EXPECT_EQ(NextValue(), "2147483649");

  MakeCounter();
  MoveThroughDatabaseStream("a1");
  EXPECT_EQ(NextValue(), "2147483649");

  MakeCounter();
  {
    TMdbTestClient C("script");
    const String Script = C.Database().Handle()->ExportDatabaseToSQL(true, true, true, true, true, true, false, true,
                                                                     false, true);
    C.Exec(StringToUTF8(Script));
  }
  EXPECT_EQ(QueryReads(), "2147483648 2147483648 2147483648 2147483648 2147483648");
  EXPECT_EQ(NextValue(), "2147483649");
}

}  // namespace
