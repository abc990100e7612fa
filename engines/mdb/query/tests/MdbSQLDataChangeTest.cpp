// INSERT, UPDATE and DELETE run through the query component: what they write, what they refuse and
// what a refusal leaves, the one-pass guarantee of UPDATE, the row and bulk paths, statements run
// again with new parameter values, and the field writer they share.
#include <functional>

#include "MdbQueryTestSupport.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/query/MdbSQLAdmin.h"
#include "engines/mdb/query/MdbSQLDataChange.h"
#include "engines/mdb/storage/MdbSession.h"
#include "platform/classes/Lists.h"
#include "platform/rtl/DateTime.h"

namespace {

class MdbSQLDataChange : public MdbSqlTest {
 protected:
  void SetUp() override {
    MdbSqlTest::SetUp();
    T = MakeTable(u"t", {{u"id", ftInteger}, {u"name", ftString, 10}}, {{"1", "one"}, {"2", "two"}, {"3", "three"}});
  }

  std::vector<std::string> TableRows(const char* Name = "t") {
    return Sorted(Select(std::string("SELECT * FROM ") + Name));
  }
  // A table h (a INTEGER) holding 1 to 10, indexed on a when asked.
  void MakeNumbers(bool Indexed) {
    std::vector<TTestRow> Rows;
    for (int i = 1; i <= 10; ++i) Rows.push_back({std::to_string(i)});
    MakeTable(u"h", {{u"a", ftInteger}}, Rows, Indexed ? String(u"a") : String());
  }

  // A statement run on t holding its three rows: the count it reports and the rows it leaves, sorted.
  struct TChangeCase {
    const char* SQL;
    int Count;
    std::vector<std::string> Rows;
  };
  void ExpectChanges(const std::vector<TChangeCase>& Cases) {
    for (const TChangeCase& C : Cases) {
      SCOPED_TRACE(C.SQL);
      T->EmptyTable();
      Exec("INSERT INTO t VALUES (1, 'one'); INSERT INTO t VALUES (2, 'two'); INSERT INTO t VALUES (3, 'three')");
      EXPECT_EQ(Exec(C.SQL), C.Count);
      EXPECT_EQ(TableRows(), C.Rows);
    }
  }

  TMdbTable* T = nullptr;
};

TEST_F(MdbSQLDataChange, InsertWritesTheNamedColumns) {
  struct Case {
    const char* SQL;
    const char* Added;
  };
  const Case Cases[] = {
      {"INSERT INTO t VALUES (4, 'four')", "4 four"},
      {"INSERT INTO t (name, id) VALUES ('five', 5)", "5 five"},
      {"INSERT INTO t (name) VALUES ('six')", "NULL six"},
      {"INSERT INTO t VALUES (7)", "7 NULL"},
      {"INSERT INTO t (id, name) VALUES (2 * 4, 'ei' || 'ght')", "8 eight"},
      {"INSERT INTO t VALUES (9, NULL)", "9 NULL"},
      {"INSERT INTO t DEFAULT VALUES", "NULL NULL"},
      {"INSERT INTO MEMORY t VALUES (10, 'ten')", "10 ten"},
      {"INSERT INTO t (\"name\", [id]) VALUES ('eleven', 11)", "11 eleven"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    T->EmptyTable();
    EXPECT_EQ(Exec(C.SQL), 1);
    EXPECT_EQ(TableRows(), Lines({C.Added}));
  }
}

TEST_F(MdbSQLDataChange, InsertRefusesWhatItCannotPlace) {
  // Each statement fails as a whole before or at its row: the table keeps its three rows, and the
  // table is not left holding a half-made row (the next INSERT adds exactly one).
  struct Case {
    const char* SQL;
    int Code;
    const char* Message = nullptr;  // the whole text, where the case pins it
  };
  const Case Cases[] = {
      {"INSERT t VALUES (1)", 30206},
      {"INSERT", 30205},
      {"INSERT INTO t", 30213},
      {"INSERT INTO t WHERE", 30209},
      {"INSERT INTO t (id", 30059},
      {"INSERT INTO t (id name) VALUES (1, 'a')", 30212},
      {"INSERT INTO t (1) VALUES (1)", 2156},
      {"INSERT INTO t (id)", 30213},
      {"INSERT INTO t VALUES 1", 30214},
      {"INSERT INTO t VALUES (1,", 30059},
      {"INSERT INTO t VALUES (1, 2,", 30059},
      {"INSERT INTO t VALUES (1", 30059},
      {"INSERT INTO t VALUES ()", 30357},
      // The lexer closes every parenthesis of a command, but an IF's branch ends at its ELSE, which can
      // cut a value list short.
      {"IF 1 = 1 THEN INSERT INTO t VALUES ( ELSE 2)", 30203,
       "Unexpected end of SQL command found at line 1, column 36 - Native error: 30203"},
      {"IF 1 = 1 THEN INSERT INTO t VALUES (1 ELSE 2)", 30203,
       "Unexpected end of SQL command found at line 1, column 37 - Native error: 30203"},
      // Values are separated by commas; nothing follows the statement; one row per INSERT.
      {"INSERT INTO t VALUES (1 'a')", 30207},
      {"INSERT INTO t VALUES (1, 'a') (2, 'b')", 30208},
      {"INSERT INTO t VALUES (1, 'a'), (2, 'b')", 30208},
      {"INSERT INTO t DEFAULT VALUES (1)", 30208},
      {"INSERT INTO t DEFAULT (1)", 30210},
      // A column list and its values have the same length; without one, no more values than fields.
      {"INSERT INTO t (id, name) VALUES (1)", 30358},
      {"INSERT INTO t (id) VALUES (1, 'a')", 30358},
      {"INSERT INTO t (id) DEFAULT VALUES", 30358},
      {"INSERT INTO t VALUES (1, 'a', 3)", 30360},
      // A column named twice would have one of its values dropped unseen.
      {"INSERT INTO t (id, name, ID) VALUES (1, 'a', 2)", 30361,
       "Error in SQL INSERT statement: column 'id' is named more than once - Native error: 30361"},
      {"INSERT INTO t (name, name) SELECT 'a', 'b' FROM t", 30361},
      {"INSERT INTO nope VALUES (1)", 12434},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    EXPECT_EQ(ExecError(C.SQL), C.Code);
    if (C.Message != nullptr) {
      EXPECT_EQ(MessageOf([&] { Exec(C.SQL); }), C.Message);
    }
    EXPECT_EQ(TableRows(), Lines({"1 one", "2 two", "3 three"}));
  }
  // A value the column cannot take fails at its field; the row is cancelled, not posted later.
  EXPECT_THROW(Exec("INSERT INTO t (name, id) VALUES ('x', 'not a number')"), Exception);
  EXPECT_THROW(Exec("INSERT INTO t (nope) VALUES (1)"), Exception);
  EXPECT_THROW(Exec("INSERT INTO t (nope) SELECT id FROM t"), Exception);
  EXPECT_EQ(Exec("INSERT INTO t VALUES (4, 'four')"), 1);
  EXPECT_EQ(TableRows(), Lines({"1 one", "2 two", "3 three", "4 four"}));
}

TEST_F(MdbSQLDataChange, AValueThatGivesNothingCancelsTheRow) {
  // SQL always gives a parameter a value (NULL when unset), so only a statement put together by hand
  // can hold a value expression that yields none: it is refused naming the column and its type, and
  // the row begun for it is cancelled, not posted by the next insert.
  struct Case {
    std::vector<const char16_t*> Columns;  // the column list; empty: none
    const char* Message;
  };
  const Case Cases[] = {
      {{u"name"}, "Parameter Value undefined (FieldName='name', Type='STRING') - Native error: 30356"},
      {{}, "Parameter Value undefined (FieldName='id', Type='INTEGER') - Native error: 30356"},
  };
  T->Open();
  TMdbSQLDatabaseParams P;
  T->GetBaseSession()->SetDatabaseParams(P);
  for (const Case& C : Cases) {
    mdbsql::TMdbSQLInsert Insert(nullptr, P, nullptr);
    Insert.TableName = T->TableName();
    for (const char16_t* Column : C.Columns) Insert.FieldNames.Add(Column, false);
    Insert.FieldValues.AddCreated(P.Session, nullptr);
    bool ReadOnly = false;
    EXPECT_EQ(MessageOf([&] { Insert.ExecSQL(true, false, ReadOnly); }), C.Message);
  }
  T->Close();
  EXPECT_EQ(Exec("INSERT INTO t VALUES (4, 'four')"), 1);
  EXPECT_EQ(TableRows(), Lines({"1 one", "2 two", "3 three", "4 four"}));
}

// Makes a statement of class S over a lexer, as the dispatcher does.
template <class S>
void MakeStatement(TMdbLexer* Lexer, const TMdbSQLDatabaseParams& Params) {
  S Statement(Lexer, Params, nullptr);
}

TEST_F(MdbSQLDataChange, AStatementOverABlankCommandIsRefused) {
  // The dispatcher hands a statement its first word, so only a caller building a statement on a lexer
  // with no command left gets here.
  struct Case {
    const char* Statement;
    void (*Make)(TMdbLexer*, const TMdbSQLDatabaseParams&);
    const char* Message;
  };
  const Case Cases[] = {
      {"INSERT", MakeStatement<mdbsql::TMdbSQLInsert>, "Blank SQL command - Native error: 30204"},
      {"UPDATE", MakeStatement<mdbsql::TMdbSQLUpdate>, "Blank SQL command - Native error: 30216"},
      {"DELETE", MakeStatement<mdbsql::TMdbSQLDelete>, "Blank SQL command - Native error: 30224"},
      {"CREATE INDEX", MakeStatement<mdbsql::TMdbDDLCreateIndex>, "Blank SQL command - Native error: 30266"},
      {"DROP INDEX", MakeStatement<mdbsql::TMdbDDLDropIndex>, "Blank SQL command - Native error: 30266"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Statement);
    TMdbLexer Lexer(u"  -- nothing but a comment");
    EXPECT_FALSE(Lexer.GetNextCommand());
    const TMdbSQLDatabaseParams P;
    EXPECT_EQ(MessageOf([&] { C.Make(&Lexer, P); }), C.Message);
  }
}

TEST_F(MdbSQLDataChange, InsertRunsAgainWithNewParameterValues) {
  std::unique_ptr<TMdbQuery> Q(NewQuery("INSERT INTO t (name, id) VALUES (:n, :k * 10)"));
  Q->Prepare();
  for (int k : {1, 2}) {
    Q->Params().ParamByName(u"k")->SetAsInteger(k);
    Q->Params().ParamByName(u"n")->SetAsString(k == 1 ? u"ten" : u"twenty");
    Q->ExecSQL();
    EXPECT_EQ(Q->RowsAffected(), 1);
  }
  EXPECT_EQ(TableRows(), Lines({"1 one", "10 ten", "2 two", "20 twenty", "3 three"}));
}

TEST_F(MdbSQLDataChange, InsertSelectCopiesTheQueryRows) {
  MakeTable(u"u", {{u"id", ftInteger}, {u"tag", ftString, 10}}, {{"4", "four"}, {"5", "five"}});
  struct Case {
    const char* SQL;
    int Count;
    std::vector<std::string> Rows;
  };
  const Case Cases[] = {
      // The query reads the target as it was before the first row went in.
      {"INSERT INTO t SELECT id + 10, name FROM t", 3,
       Lines({"1 one", "11 one", "12 two", "13 three", "2 two", "3 three"})},
      {"INSERT INTO t (name, id) SELECT tag, id * 2 FROM u", 2,
       Lines({"1 one", "10 five", "2 two", "3 three", "8 four"})},
      {"INSERT INTO t (name) SELECT tag FROM u WHERE id = 5", 1, Lines({"1 one", "2 two", "3 three", "NULL five"})},
      {"INSERT INTO t SELECT id FROM u", 2, Lines({"1 one", "2 two", "3 three", "4 NULL", "5 NULL"})},
      {"INSERT INTO t SELECT id, tag FROM u WHERE id > 9", 0, Lines({"1 one", "2 two", "3 three"})},
      {"INSERT INTO t SELECT id, tag FROM u UNION SELECT 6, 'six' FROM u", 3,
       Lines({"1 one", "2 two", "3 three", "4 four", "5 five", "6 six"})},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    EXPECT_EQ(Exec(C.SQL), C.Count);
    EXPECT_EQ(TableRows(), C.Rows);
    Exec("DELETE FROM t WHERE id IS NULL OR id > 3");
  }
  // The column list and the query agree in number; without a list no more columns than fields.
  EXPECT_EQ(ExecError("INSERT INTO t (id) SELECT id, tag FROM u"), 30358);
  EXPECT_EQ(ExecError("INSERT INTO t SELECT id, tag, id FROM u"), 30360);
  EXPECT_EQ(TableRows(), Lines({"1 one", "2 two", "3 three"}));
}

TEST_F(MdbSQLDataChange, InsertSelectReportsRowsThatFailAndKeepsNone) {
  auto* K = new TMdbTable(Owner.get());
  K->SetTableName(u"k");
  K->FieldDefs().Add(u"id", ftInteger);
  K->IndexDefs().Add(u"k_id", u"id", ixPrimary | ixUnique);
  K->CreateTable();
  Exec("INSERT INTO k VALUES (2)");
  try {
    Exec("INSERT INTO k SELECT id FROM t");
    ADD_FAILURE() << "no error";
  } catch (const EMdbException& E) {
    // The table's name, the first row it did not take and the key's own refusal.
    EXPECT_EQ(E.NativeError, 11350);
    const std::string Message = StringToUTF8(E.Message());
    const std::string Head =
        "INSERT ... SELECT into table 'k' refused, nothing stored: the table does not take row 2 of the query: ";
    EXPECT_EQ(Message.substr(0, Head.size()), Head);
    EXPECT_NE(Message.find("Primary Key constraint 'k_id' violated. Duplicate found. - Native error: 30319",
                           Head.size()),
              std::string::npos)
        << Message;
    EXPECT_EQ(Message.find("row ", Head.size()), std::string::npos) << Message;
    EXPECT_TRUE(Message.ends_with("30319 - Native error: 11350")) << Message;
  }
  // The statement failed: the rows it copied before the failing one went back.
  EXPECT_EQ(TableRows("k"), Lines({"2"}));
}

TEST_F(MdbSQLDataChange, InsertSelectRefusalSaysWhyAndStoresNothing) {
  // The second row of src is one the target refuses, for each reason a copied row can be refused. The
  // statement is refused whole, whichever way its rows go in (straight into the target, through the
  // dataset when an insert event listens, or out of the query's own result when the query also reads
  // the target): the message says so, names the row and, for a value, the column it did not fit, and
  // carries the refusal's own text; it never claims a value was stored as NULL.
  struct Case {
    const char* Name;
    const char* Target;  // g (id, v ...)
    const char* Source;  // src (id, v), filled with Rows
    const char* Kept;    // g's row before the statement
    const char* Rows[2];
    const char* Column;  // the column named for a value that does not fit; nullptr for a refused row
    const char* Cause;   // what the refusal's own text holds
  };
  const Case Cases[] = {
      {"text too long", "CREATE TABLE g (id INTEGER, v VARCHAR(3))", "CREATE TABLE src (id INTEGER, v VARCHAR(10))", "0, 'x'",
       {"1, 'abc'", "2, 'toolong'"}, "v", "does not fit field 'v' of size 3 - Native error: 30033"},
      {"wide text too long", "CREATE TABLE g (id INTEGER, v WIDESTRING(3))",
       "CREATE TABLE src (id INTEGER, v WIDESTRING(10))", "0, 'x'", {"1, 'abc'", "2, 'toolong'"}, "v",
       "does not fit field 'v' of size 3 - Native error: 30033"},
      {"bytes too long", "CREATE TABLE g (id INTEGER, v VARBYTES(3))", "CREATE TABLE src (id INTEGER, v VARBYTES(10))", "0, NULL",
       {"1, NULL", "2, 'toolong'"}, "v", "does not fit field 'v' of size 3 - Native error: 30033"},
      {"a day outside the calendar", "CREATE TABLE g (id INTEGER, v DATE)", "CREATE TABLE src (id INTEGER, v LARGEINT)", "0, NULL",
       {"1, NULL", "2, 0"}, "v", "Native error: 30051"},
      {"a number past the column's range", "CREATE TABLE g (id INTEGER, v SMALLINT)",
       "CREATE TABLE src (id INTEGER, v INTEGER)", "0, 1", {"1, 7", "2, 40000"}, "v", "40000"},
      {"NULL into NOT NULL", "CREATE TABLE g (id INTEGER, v INTEGER NOT NULL)", "CREATE TABLE src (id INTEGER, v INTEGER)", "0, 5",
       {"1, 7", "2, NULL"}, nullptr, "Field 'v' must have a value"},
      {"a value outside the column's bounds", "CREATE TABLE g (id INTEGER, v DOUBLE MINVALUE 1 MAXVALUE 9)",
       "CREATE TABLE src (id INTEGER, v DOUBLE)", "0, 2", {"1, 7", "2, 20"}, nullptr, "Value in field 'v' cannot be greater then '9' - Native error: 30030"},
      {"a key met twice", "CREATE TABLE g (id INTEGER, v INTEGER); CREATE UNIQUE INDEX g_v ON g (v)",
       "CREATE TABLE src (id INTEGER, v INTEGER)", "0, 3", {"1, 7", "2, 7"}, nullptr, "Native error: 30320"},
      {"a parent that is not there",
       "CREATE TABLE g (id INTEGER, v INTEGER, CONSTRAINT g_p FOREIGN KEY (v) REFERENCES parent)",
       "CREATE TABLE src (id INTEGER, v INTEGER)", "0, 1", {"1, 1", "2, 99"}, nullptr, "Native error: 11420"},
  };
  enum class TWay { Straight, ThroughTheDataSet, FromTheResult };
  const std::pair<TWay, const char*> Ways[] = {
      {TWay::Straight, "straight into the target"},
      {TWay::ThroughTheDataSet, "through the dataset"},
      {TWay::FromTheResult, "out of the query's result"},
  };
  Exec("CREATE TABLE parent (id INTEGER, CONSTRAINT parent_pk PRIMARY KEY (id)); INSERT INTO parent VALUES (1)");
  T->Open();
  TMdbDatabase* D = T->Database();
  ASSERT_NE(D, nullptr);
  const std::string Head = "INSERT ... SELECT into table 'g' refused, nothing stored: ";
  for (const Case& C : Cases)
    for (const auto& [Way, WayName] : Ways) {
      SCOPED_TRACE(std::string(C.Name) + ", " + WayName);
      Exec(C.Source);
      for (const char* Row : C.Rows) Exec(std::string("INSERT INTO src VALUES (") + Row + ")");
      Exec(C.Target);
      Exec(std::string("INSERT INTO g VALUES (") + C.Kept + ")");
      const std::vector<std::string> Before = TableRows("g");
      int Inserted = 0;
      if (Way == TWay::ThroughTheDataSet)
        D->AfterInsertRecord = [&](TMdbDataSet*, const String&, const std::vector<TMdbVariant*>&) { ++Inserted; };
      const std::string SQL = Way == TWay::FromTheResult
                                  ? "INSERT INTO g (id, v) SELECT id, v FROM src WHERE id NOT IN (SELECT id FROM g WHERE id < 0)"
                                  : "INSERT INTO g (id, v) SELECT id, v FROM src";
      int Code = -1;
      std::string Message;
      try {
        Exec(SQL);
      } catch (const Exception& E) {
        const auto* Mdb = dynamic_cast<const EMdbException*>(&E);
        Code = Mdb != nullptr ? Mdb->NativeError : 0;
        Message = StringToUTF8(E.Message());
      }
      D->AfterInsertRecord = nullptr;
      EXPECT_EQ(Inserted > 0, Way == TWay::ThroughTheDataSet) << "the first row took the way asked for";
      EXPECT_EQ(Code, 11350) << Message;
      EXPECT_EQ(Message.substr(0, Head.size()), Head) << Message;
      const std::string Where = C.Column != nullptr
                                    ? "row 2 of the query does not fit column '" + std::string(C.Column) + "': "
                                    : std::string("the table does not take row 2 of the query: ");
      EXPECT_EQ(Message.find(Where), Head.size()) << Message;
      EXPECT_NE(Message.find(C.Cause, Head.size() + Where.size()), std::string::npos) << Message;
      EXPECT_TRUE(Message.ends_with(" - Native error: 11350")) << Message;
      EXPECT_EQ(Message.find("copied with Null"), std::string::npos) << Message;
      EXPECT_EQ(Message.find("Record #"), std::string::npos) << Message;
      EXPECT_EQ(TableRows("g"), Before) << "the first row went back with the statement";
      Exec("DROP TABLE g CASCADE");
      Exec("DROP TABLE src");
    }
  T->Close();
}

TEST_F(MdbSQLDataChange, InsertSelectReadsTheRowsAsTheyWereBeforeTheFirstInsert) {
  // The query over the target itself, or a condition that reads the target, sees none of the rows
  // the statement adds.
  MakeTable(u"u", {{u"id", ftInteger}, {u"tag", ftString, 10}}, {{"4", "four"}, {"4", "four"}, {"5", "five"}});
  ExpectChanges({
      {"INSERT INTO t SELECT * FROM t", 3, Lines({"1 one", "1 one", "2 two", "2 two", "3 three", "3 three"})},
      {"INSERT INTO t SELECT * FROM u", 3, Lines({"1 one", "2 two", "3 three", "4 four", "4 four", "5 five"})},
      // Both 4s are new to t before the first insert.
      {"INSERT INTO t SELECT * FROM u WHERE id NOT IN (SELECT id FROM t)", 3,
       Lines({"1 one", "2 two", "3 three", "4 four", "4 four", "5 five"})},
  });
}

TEST_F(MdbSQLDataChange, InsertSelectBulkAndRowPathsAgree) {
  // Each statement runs twice on fresh tables: straight into the target's cursor, and through the
  // dataset (an insert event sends it there). Tables, errors and counts must be the same; inside a
  // transaction a ROLLBACK undoes the copied rows with their BLOBs and keys on both paths.
  struct Case {
    const char* Target;
    const char* SQL;
    bool InTransaction;
  };
  const char* Source =
      "CREATE TABLE s (id INTEGER, name VARCHAR(10), m MEMO, b BLOB, d DATE, x DOUBLE)";
  const Case Cases[] = {
      {"CREATE TABLE c (id INTEGER, name VARCHAR(10), m MEMO, b BLOB, d DATE, x DOUBLE)", "INSERT INTO c SELECT * FROM s",
       false},
      {"CREATE TABLE c (id INTEGER, name VARCHAR(10))", "INSERT INTO c SELECT id, name FROM s", false},
      {"CREATE TABLE c (id INTEGER, name VARCHAR(10)); CREATE UNIQUE INDEX c_name ON c (name)",
       "INSERT INTO c SELECT id, name FROM s", false},
      {"CREATE TABLE c (id INTEGER, name VARCHAR(10) NOT NULL)", "INSERT INTO c SELECT id, name FROM s", false},
      {"CREATE TABLE c (n AUTOINC, id INTEGER, name VARCHAR(10))", "INSERT INTO c (id, name) SELECT id, name FROM s",
       false},
      {"CREATE TABLE c (name VARCHAR(10), id INTEGER)", "INSERT INTO c (id, name) SELECT id, name FROM s", false},
      {"CREATE TABLE c (id INTEGER, name VARCHAR(10), m MEMO, b BLOB, d DATE, x DOUBLE)", "INSERT INTO c SELECT * FROM s",
       true},
      {"CREATE TABLE c (id INTEGER, name VARCHAR(10), m MEMO); CREATE UNIQUE INDEX c_name ON c (name)",
       "INSERT INTO c SELECT id, name, m FROM s", true},
      // Columns read from two leaves of a join, beside an expression and columns converted on the way.
      {"CREATE TABLE c (id INTEGER, name VARCHAR(10), d DATE, x DOUBLE, k INTEGER)",
       "INSERT INTO c SELECT a.id, b.name, a.d, b.x, a.id * 10 FROM s a JOIN s b ON b.id = a.id - 1", false},
      {"CREATE TABLE c (id DOUBLE, name VARCHAR(4), d DATE, x INTEGER)",
       "INSERT INTO c SELECT id, name, d, x FROM s WHERE id > 1", false},
      {"CREATE TABLE c (id INTEGER, name VARCHAR(10), d DATE); CREATE UNIQUE INDEX c_name ON c (name)",
       "INSERT INTO c SELECT id, name, d FROM s WHERE id > 1", true},
  };
  struct TOutcome {
    std::vector<std::string> Rows;
    int Code = -1;
    std::string Message;
    int Count = -1;
  };
  T->Open();
  TMdbDatabase* D = T->Database();
  ASSERT_NE(D, nullptr);
  const auto Run = [&](const Case& C, bool RowPath) {
    Exec(Source);
    Exec("INSERT INTO s VALUES (1, 'a', 'memo one', 'blob one', CAST('2020/01/02' AS DATE), 1.5)");
    Exec("INSERT INTO s VALUES (2, 'b', NULL, NULL, NULL, NULL)");
    Exec("INSERT INTO s VALUES (3, 'b', '', 'x', NULL, -2)");
    Exec("INSERT INTO s VALUES (4, NULL, 'four', NULL, CAST('1999/12/31' AS DATE), 0)");
    Exec(C.Target);
    Exec("INSERT INTO c (id, name) VALUES (0, 'z')");
    const std::vector<std::string> Before = TableRows("c");
    int Inserted = 0;
    if (RowPath) D->AfterInsertRecord = [&](TMdbDataSet*, const String&, const std::vector<TMdbVariant*>&) { ++Inserted; };
    TOutcome Out;
    if (C.InTransaction) Exec("START TRANSACTION");
    try {
      Out.Count = Exec(C.SQL);
    } catch (const EMdbException& E) {
      Out.Code = E.NativeError;
      Out.Message = StringToUTF8(E.Message());
    }
    D->AfterInsertRecord = nullptr;
    EXPECT_EQ(Inserted > 0, RowPath);
    Out.Rows = TableRows("c");
    if (C.InTransaction) {
      // A failed statement changes nothing; one that ran changed the table until the ROLLBACK.
      if (Out.Code != -1) EXPECT_EQ(Out.Rows, Before);
      else EXPECT_NE(Out.Rows, Before);
      Exec("ROLLBACK");
      EXPECT_EQ(TableRows("c"), Before);
      // The keys lost the rolled-back values: the statement does the same again.
      EXPECT_EQ(ExecError(C.SQL), Out.Code);
      EXPECT_EQ(TableRows("c"), Out.Rows);
    }
    Exec("DROP TABLE c");
    Exec("DROP TABLE s");
    return Out;
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Target) + (C.InTransaction ? " in a transaction" : ""));
    const TOutcome Bulk = Run(C, false);
    const TOutcome Row = Run(C, true);
    EXPECT_EQ(Bulk.Rows, Row.Rows);
    EXPECT_EQ(Bulk.Code, Row.Code);
    EXPECT_EQ(Bulk.Message, Row.Message);
    EXPECT_EQ(Bulk.Count, Row.Count);
  }
  T->Close();
}

TEST_F(MdbSQLDataChange, InsertSelectRunsAgainWithNewParameterValues) {
  struct TCase {
    const char* SQL;
    int RowsEachRun;
    std::vector<std::string> After;  // both runs, k = 10 then 20
  };
  const TCase Cases[] = {
      {"INSERT INTO t SELECT id + :k, name FROM t WHERE id = 1", 1, Lines({"1 one", "11 one", "2 two", "21 one", "3 three"})},
      // The column the query sorts by and does not select is no column of its rows, at every run.
      {"INSERT INTO t (name, id) SELECT name, id + :k FROM t WHERE id < 3 ORDER BY id DESC", 2,
       Lines({"1 one", "11 one", "12 two", "2 two", "21 one", "22 two", "3 three"})},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    T->EmptyTable();
    Exec("INSERT INTO t VALUES (1, 'one'); INSERT INTO t VALUES (2, 'two'); INSERT INTO t VALUES (3, 'three')");
    std::unique_ptr<TMdbQuery> Q(NewQuery(C.SQL));
    Q->Prepare();
    for (int k : {10, 20}) {
      Q->Params().ParamByName(u"k")->SetAsInteger(k);
      Q->ExecSQL();
      EXPECT_EQ(Q->RowsAffected(), C.RowsEachRun);
    }
    EXPECT_EQ(TableRows(), C.After);
  }
}

TEST_F(MdbSQLDataChange, DeleteRemovesTheChosenRows) {
  ExpectChanges({
      {"DELETE FROM t WHERE id > 1", 2, Lines({"1 one"})},
      {"DELETE FROM t WHERE name = 'two'", 1, Lines({"1 one", "3 three"})},
      {"DELETE FROM t x WHERE x.id = 3", 1, Lines({"1 one", "2 two"})},
      {"DELETE FROM t WHERE id = 99", 0, Lines({"1 one", "2 two", "3 three"})},
      {"DELETE FROM t WHERE id IN (SELECT id FROM t WHERE id < 3)", 2, Lines({"3 three"})},
      // Conditions that name no column of t still leave the table's own rows to delete; the count is
      // taken before the first row goes.
      {"DELETE FROM t WHERE 1 = 1", 3, {}},
      {"DELETE FROM t WHERE EXISTS (SELECT * FROM t WHERE id = 99)", 0, Lines({"1 one", "2 two", "3 three"})},
      {"DELETE FROM t WHERE (SELECT COUNT(*) FROM t) > 2 AND id > 1", 2, Lines({"1 one"})},
      {"DELETE FROM t", 3, {}},
  });
}

// An autoincrement column hands out values up to the largest its type holds, reached by counting or
// after a value stored explicitly; the next row raises the sequence overflow and is not added. The
// value used to wrap round to the type's smallest (or to 0).
TEST_F(MdbSQLDataChange, AutoincrementOverflowsAtTheEndOfItsType) {
  struct Case {
    const char* Type;
    const char* Largest;
    bool Explicit;  // whether INSERT can store the largest value itself
  };
  const Case Cases[] = {
      {"AUTOINCSHORTINT", "127", true},         {"AUTOINCSMALLINT", "32767", true},
      {"AUTOINC", "2147483647", true},          {"AUTOINCINTEGER", "2147483647", true},
      {"AUTOINCLARGEINT", "9223372036854775807", true}, {"AUTOINCBYTE", "255", true},
      {"AUTOINCWORD", "65535", true},           {"AUTOINCCARDINAL", "4294967295", true},
  };
  for (const Case& C : Cases) {
    for (const bool Explicit : {false, true}) {
      if (Explicit && !C.Explicit) continue;
      SCOPED_TRACE(std::string(C.Type) + (Explicit ? " after an explicit value" : " counting"));
      const std::string Before = std::to_string(std::stoull(C.Largest) - 1);
      Exec(std::string("CREATE TABLE a (n ") + C.Type + (Explicit ? "" : "(INITIALVALUE " + Before + ")") + ", x INTEGER)");
      Exec(Explicit ? std::string("INSERT INTO a VALUES (") + C.Largest + ", 1)" : std::string("INSERT INTO a (x) VALUES (1)"));
      // The dataset reports the engine's error inside its own.
      for (const char* Next : {"INSERT INTO a (x) VALUES (2)", "INSERT INTO a (x) VALUES (3)"}) {
        const std::string Message = MessageOf([&] { Exec(Next); });
        EXPECT_NE(Message.find("overflow - Native error: 30009"), std::string::npos) << Message;
      }
      EXPECT_EQ(Select("SELECT COUNT(*), MAX(x) FROM a"), Lines({"1 1"}));
      Exec("DROP TABLE a");
    }
  }
}

// Rows in a line, each referencing the one before: deleting the first cascades down the whole line,
// and setting the first's key to NULL reaches its one child. Each cascade step used to run inside the
// one before it, a nesting as deep as the line.
TEST_F(MdbSQLDataChange, CascadesRunDownALongLineOfRowsReferencingEachOther) {
  constexpr int Length = 20000;
  std::vector<TTestRow> Line;
  Line.reserve(Length);
  for (int i = 1; i <= Length; ++i) Line.push_back({std::to_string(i)});
  MakeTable(u"line", {{u"id", ftInteger}}, Line);
  struct Case {
    const char* Action;
    int Left;
  };
  for (const Case& C : {Case{"ON DELETE CASCADE", 0}, Case{"ON DELETE SET NULL", Length - 1}}) {
    SCOPED_TRACE(C.Action);
    Exec(std::string("CREATE TABLE s (id INTEGER PRIMARY KEY, up INTEGER, FOREIGN KEY (up) REFERENCES s ") + C.Action +
         "); CREATE INDEX s_up ON s (up)");
    Exec("INSERT INTO s SELECT id, CASE WHEN id = 1 THEN NULL ELSE id - 1 END FROM line");
    EXPECT_EQ(Select("SELECT COUNT(*) FROM s"), Lines({std::to_string(Length).c_str()}));
    Exec("DELETE FROM s WHERE id = 1");
    EXPECT_EQ(Select("SELECT COUNT(*) FROM s"), Lines({std::to_string(C.Left).c_str()}));
    Exec("DROP TABLE s");
  }
}

TEST_F(MdbSQLDataChange, UpdateAndDeleteChangeOnlyTheTableTheyName) {
  // Anything after the table but WHERE would make the internal query a join, a grouping or an
  // ordered copy; the statement refuses it before any row changes.
  MakeTable(u"u", {{u"id", ftInteger}}, {{"1"}});
  struct Case {
    const char* SQL;
    int Code;
  };
  const Case Cases[] = {
      {"DELETE FROM t ORDER BY id", 30225},
      {"DELETE FROM t WHERE id > 1 ORDER BY id", 30225},
      {"DELETE FROM t JOIN u ON t.id = u.id", 30225},
      {"DELETE FROM t, u", 30225},
      {"DELETE FROM t GROUP BY id", 30225},
      {"DELETE FROM (SELECT id FROM t) d", 30225},
      {"DELETE FROM t LIMIT 1", 30192},
      {"DELETE t", 30184},
      {"DELETE", 30224},
      {"UPDATE t SET id = 1 WHERE id > 1 ORDER BY id", 30225},
      {"UPDATE t SET id = 1 WHERE id > 1 GROUP BY id", 30225},
      {"UPDATE t SET id = 1 WHERE id > 1 LIMIT 1", 30192},
      {"UPDATE t SET id = 1 ORDER BY id", 30222},
      {"UPDATE t SET id = 1 name = 'x'", 30222},
      {"UPDATE t SET id 1", 30221},
      {"UPDATE t id = 1", 30220},
      {"UPDATE t SET id = 1,", 30223},
      {"UPDATE t SET id =", 30161},
      {"UPDATE 1 SET id = 1", 30217},
      {"UPDATE", 30161},
      {"UPDATE t SET nope = 1", 11590},
      {"UPDATE t SET name = 'a', id = 2, NAME = 'b'", 30361},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    EXPECT_EQ(ExecError(C.SQL), C.Code);
    EXPECT_EQ(TableRows(), Lines({"1 one", "2 two", "3 three"}));
  }
}

TEST_F(MdbSQLDataChange, ReadOnlyResultIsRefused) {
  // The system table has no live rows: changing them would change a copy.
  MakeTable(u"u", {{u"id", ftInteger}, {u"tag", ftString, 10}}, {{"1", "odd"}, {"2", "even"}});
  T->Open();
  T->GetBaseSession()->CreateView(u"v", u"SELECT t.id, tag FROM t JOIN u ON t.id = u.id", nullptr, false, u"");
  T->Close();
  EXPECT_EQ(MessageOf([&] { Exec("UPDATE TABLES SET tag = 'x'"); }),
            "Error in SQL UPDATE statement. Read-only dataset returned, TableName = TABLES - Native error: 12431");
  EXPECT_EQ(MessageOf([&] { Exec("DELETE FROM TABLES"); }),
            "Error in SQL DELETE statement. Read-only dataset returned, TableName = TABLES - Native error: 12431");
  // A view over a join is read through its own cursor, which refuses changes.
  EXPECT_THROW(Exec("UPDATE v SET tag = 'x'"), EMdbException);
  EXPECT_THROW(Exec("DELETE FROM v"), EMdbException);
  EXPECT_EQ(TableRows(), Lines({"1 one", "2 two", "3 three"}));
  EXPECT_EQ(TableRows("u"), Lines({"1 odd", "2 even"}));
}

TEST_F(MdbSQLDataChange, UpdateSetsTheChosenRows) {
  MakeTable(u"p", {{u"a", ftInteger}, {u"b", ftInteger}}, {{"1", "10"}, {"2", "20"}});
  struct Case {
    const char* SQL;
    int Count;
    std::vector<std::string> Rows;  // of t, or of p for statements on p
    const char* Table;
  };
  const Case Cases[] = {
      {"UPDATE t SET name = 'x'", 3, Lines({"1 x", "2 x", "3 x"}), "t"},
      {"UPDATE t SET name = 'x' WHERE id > 1", 2, Lines({"1 one", "2 x", "3 x"}), "t"},
      {"UPDATE t SET name = NULL WHERE id = 2", 1, Lines({"1 one", "2 NULL", "3 three"}), "t"},
      {"UPDATE t SET id = id + 10, name = name || '!'", 3, Lines({"11 one!", "12 two!", "13 three!"}), "t"},
      {"UPDATE t AS x SET name = 'y' WHERE x.id = 3", 1, Lines({"1 one", "2 two", "3 y"}), "t"},
      {"UPDATE t SET name = 'z' WHERE id = 99", 0, Lines({"1 one", "2 two", "3 three"}), "t"},
      {"UPDATE t SET name = (SELECT MAX(name) FROM t) WHERE id = 1", 1, Lines({"1 two", "2 two", "3 three"}), "t"},
      // Conditions that name no column of t, decided once before the first change (bulk and row path).
      {"UPDATE t SET name = 'x' WHERE 1 = 0", 0, Lines({"1 one", "2 two", "3 three"}), "t"},
      {"UPDATE t SET name = 'x' WHERE (SELECT COUNT(*) FROM t WHERE name = 'x') < 2", 3, Lines({"1 x", "2 x", "3 x"}),
       "t"},
      {"UPDATE t SET id = id + 10 WHERE (SELECT MAX(id) FROM t) < 5", 3, Lines({"11 one", "12 two", "13 three"}), "t"},
      // Every value reads the row as it was: the two columns swap.
      {"UPDATE p SET a = b, b = a", 2, Lines({"10 1", "20 2"}), "p"},
      {"UPDATE p SET b = a * 100 WHERE b > 10", 1, Lines({"1 10", "2 200"}), "p"},
      // A correlated sub-query reads the other rows as they were before the first change.
      {"UPDATE t x SET id = (SELECT COUNT(*) FROM t y WHERE y.id <= x.id) * 10", 3,
       Lines({"10 one", "20 two", "30 three"}), "t"},
      {"UPDATE p x SET b = (SELECT SUM(b) FROM p y WHERE y.a <> x.a)", 2, Lines({"1 20", "2 10"}), "p"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    EXPECT_EQ(Exec(C.SQL), C.Count);
    EXPECT_EQ(TableRows(C.Table), C.Rows);
    // Back to the start for the next case.
    Exec("DELETE FROM t; INSERT INTO t VALUES (1, 'one'); INSERT INTO t VALUES (2, 'two'); "
         "INSERT INTO t VALUES (3, 'three'); DELETE FROM p; INSERT INTO p VALUES (1, 10); INSERT INTO p VALUES (2, 20)");
  }
}

TEST_F(MdbSQLDataChange, UpdateChangesEachRowOnce) {
  // A row the change moves within the index answering WHERE, or into the part of it still to come,
  // is not met again; one that leaves WHERE does not make the walk skip its neighbour.
  struct Case {
    const char* SQL;
    int Count;
    std::vector<std::string> Rows;
  };
  const Case Cases[] = {
      {"UPDATE h SET a = a + 1 WHERE a > 5", 5, Lines({"1", "11", "2", "3", "4", "5", "7", "8", "9", "10"})},
      {"UPDATE h SET a = a + 1 WHERE a < 8", 7, Lines({"10", "2", "3", "4", "5", "6", "7", "8", "8", "9"})},
      {"UPDATE h SET a = a - 5 WHERE a > 5", 5, Lines({"1", "1", "2", "2", "3", "3", "4", "4", "5", "5"})},
      {"UPDATE h x SET a = (SELECT COUNT(*) FROM h y WHERE y.a <= x.a) + 10 WHERE a > 5", 5,
       Lines({"1", "2", "3", "4", "5", "16", "17", "18", "19", "20"})},
      {"UPDATE h SET a = a + 100 WHERE a >= 1", 10,
       Lines({"101", "102", "103", "104", "105", "106", "107", "108", "109", "110"})},
      // Constant values take the bulk step; the rows move in the index all the same.
      {"UPDATE h SET a = 20 WHERE a > 5", 5, Lines({"1", "2", "3", "4", "5", "20", "20", "20", "20", "20"})},
      {"UPDATE h SET a = 0 WHERE a > 5", 5, Lines({"0", "0", "0", "0", "0", "1", "2", "3", "4", "5"})},
      {"UPDATE h SET a = 9 WHERE a < 9", 8, Lines({"9", "9", "9", "9", "9", "9", "9", "9", "9", "10"})},
  };
  for (bool Indexed : {false, true}) {
    for (const Case& C : Cases) {
      SCOPED_TRACE(std::string(C.SQL) + (Indexed ? " (index on a)" : ""));
      MakeNumbers(Indexed);
      EXPECT_EQ(Exec(C.SQL), C.Count);
      EXPECT_EQ(TableRows("h"), Sorted(C.Rows));
      std::unique_ptr<TMdbTable> H(new TMdbTable(nullptr));
      H->SetTableName(u"h");
      H->DeleteTable();
    }
  }
}

TEST_F(MdbSQLDataChange, UpdateBulkAndRowPathsAgree) {
  // Each UPDATE runs twice on fresh tables of 1,000 rows: without update events (values that read only
  // their row take the one storage step) and with one (row by row through the dataset). Tables, errors,
  // counts and what an index finds afterwards must be the same; a statement that fails part-way
  // changes nothing.
  struct Case {
    const char* Setup;  // after u (id 0..999, n = id, s, x) exists; may be empty
    const char* SQL;
    const char* Check;  // a query whose rows are compared too
    bool InTransaction = false;
  };
  const Case Cases[] = {
      // The 500th row breaks a column's maximum, a NOT NULL, a unique index: nothing changes.
      {"ALTER TABLE u ADD (m INTEGER MAXVALUE 1000); UPDATE u SET m = n", "UPDATE u SET m = m + 501",
       "SELECT COUNT(*) FROM u WHERE m > 1000"},
      {"ALTER TABLE u ADD (m INTEGER NOT NULL DEFAULT 1)", "UPDATE u SET m = NULLIF(id, 499) + n",
       "SELECT COUNT(*) FROM u WHERE m = 1"},
      {"CREATE UNIQUE INDEX u_n ON u (n)", "UPDATE u SET n = CASE WHEN id = 499 THEN 999 ELSE n + 5000 END",
       "SELECT id FROM u WHERE n = 999"},
      {"CREATE UNIQUE INDEX u_n ON u (n)", "UPDATE u SET n = n + 5000 WHERE id >= 500",
       "SELECT COUNT(*) FROM u WHERE n >= 5000"},
      // An index on the updated column, also answering WHERE: each row moves once and is found where
      // it went.
      {"CREATE INDEX u_n ON u (n)", "UPDATE u SET n = n + 1 WHERE n < 100", "SELECT id FROM u WHERE n = 100"},
      {"CREATE INDEX u_n ON u (n)", "UPDATE u SET n = 1000 - n, id = n", "SELECT id, n FROM u WHERE n BETWEEN 3 AND 6"},
      {"CREATE INDEX u_s ON u (s)", "UPDATE u SET s = s || 'x' WHERE id < 300", "SELECT COUNT(*) FROM u WHERE s = '7x'"},
      // NULLs: the arithmetic, the text and COALESCE of them.
      {"", "UPDATE u SET x = x + 1, s = s || '!', n = COALESCE(s, 'z') || '1' WHERE id < 20", nullptr},
      {"", "UPDATE u SET n = NULL WHERE s IS NULL", "SELECT COUNT(*) FROM u WHERE n IS NULL"},
      // Values the column converts: a DOUBLE into an INTEGER, a text longer than the column, a date.
      {"", "UPDATE u SET n = x * 1.5, s = s || 'abcdefghij' WHERE id < 20", nullptr},
      {"", "UPDATE u SET n = n * 10000000", "SELECT COUNT(*) FROM u WHERE n = id"},
      {"", "UPDATE u SET n = x * 2 - n, x = n / 8", nullptr},
      {"ALTER TABLE u ADD (d DATE)", "UPDATE u SET d = CAST('2020/01/01' AS DATE) + n WHERE id < 20", nullptr},
      // An error in a value part-way.
      {"", "UPDATE u SET n = 1000 / (id - 499)", "SELECT COUNT(*) FROM u WHERE n = id"},
      // Foreign-key actions: a cascade into the children, a refusal by them.
      {"CREATE TABLE p (k INTEGER PRIMARY KEY); INSERT INTO p SELECT n FROM u; "
       "CREATE TABLE c (pk INTEGER, FOREIGN KEY (pk) REFERENCES p ON UPDATE CASCADE); INSERT INTO c SELECT n FROM u WHERE id < 600",
       "UPDATE p SET k = k + 2000 WHERE k >= 300", "SELECT COUNT(*) FROM c WHERE pk >= 2000"},
      {"CREATE TABLE p (k INTEGER PRIMARY KEY); INSERT INTO p SELECT n FROM u; "
       "CREATE TABLE c (pk INTEGER, FOREIGN KEY (pk) REFERENCES p ON UPDATE NO ACTION); INSERT INTO c SELECT n FROM u WHERE id = 700",
       "UPDATE p SET k = k + 2000", "SELECT COUNT(*) FROM p WHERE k >= 2000"},
      // Values that read the table being written: a sub-query, a correlated one, a stored function.
      {"", "UPDATE u SET n = (SELECT MAX(n) FROM u) - n WHERE id < 10", nullptr},
      {"", "UPDATE u SET n = (SELECT COUNT(*) FROM u v WHERE v.n < u.n) WHERE id < 10", nullptr},
      {"CREATE FUNCTION maxn(a: INTEGER): INTEGER; BEGIN SELECT MAX(n) INTO RESULT FROM u; RESULT := RESULT + a; END",
       "UPDATE u SET n = maxn(n) WHERE id < 10", nullptr},
      // Inside the session's transaction; the ROLLBACK afterwards undoes it on both paths.
      {"CREATE INDEX u_n ON u (n)", "UPDATE u SET n = n * 2, s = s || 'y'", "SELECT id FROM u WHERE n = 10", true},
      {"CREATE UNIQUE INDEX u_n ON u (n)", "UPDATE u SET n = CASE WHEN id = 499 THEN 999 ELSE n + 5000 END",
       "SELECT id FROM u WHERE n = 999", true},
  };
  struct TOutcome {
    std::vector<std::string> Rows, Checked, Children;
    int Code = -1;
    std::string Message;
    int Count = -1;
  };
  T->Open();
  TMdbDatabase* D = T->Database();
  ASSERT_NE(D, nullptr);
  const auto Run = [&](const Case& C, bool RowPath) {
    Exec("CREATE TABLE dg (i INTEGER)");
    for (int i = 0; i < 10; ++i) Exec("INSERT INTO dg VALUES (" + std::to_string(i) + ")");
    Exec("CREATE TABLE u (id INTEGER, n INTEGER, s VARCHAR(8), x DOUBLE)");
    Exec("INSERT INTO u SELECT a.i * 100 + b.i * 10 + c.i, a.i * 100 + b.i * 10 + c.i, "
         "CASE WHEN c.i = 3 THEN NULL ELSE CAST(c.i + b.i AS VARCHAR(8)) END, "
         "CASE WHEN b.i = 4 THEN NULL ELSE a.i + c.i / 4.0 END FROM dg a, dg b, dg c");
    if (*C.Setup != '\0') Exec(C.Setup);
    const auto Table = [&] { return C.SQL[7] == 'p' ? TableRows("p") : TableRows("u"); };
    const std::vector<std::string> Before = Table();
    int Updated = 0;
    if (RowPath)
      D->AfterUpdateRecord = [&](TMdbDataSet*, const String&, const std::vector<TMdbVariant*>&,
                                 const std::vector<TMdbVariant*>&) { ++Updated; };
    TOutcome Out;
    if (C.InTransaction) Exec("START TRANSACTION");
    try {
      Out.Count = Exec(C.SQL);
    } catch (const Exception& E) {
      Out.Code = 0;
      Out.Message = StringToUTF8(E.Message());
    }
    D->AfterUpdateRecord = nullptr;
    if (RowPath && Out.Count > 0) {
      EXPECT_GE(Updated, Out.Count);
    }
    Out.Rows = Table();
    if (Out.Code != -1) {
      EXPECT_EQ(Out.Rows, Before);
    }
    if (C.Check != nullptr) Out.Checked = Sorted(Select(C.Check));
    if (C.SQL[7] == 'p') Out.Children = TableRows("c");
    if (C.InTransaction) {
      Exec("ROLLBACK");
      EXPECT_EQ(Table(), Before);
      if (C.Check != nullptr) {
        // The index lost the rolled-back keys: the statement does the same again.
        EXPECT_EQ(ExecError(C.SQL) != -1, Out.Code != -1);
        EXPECT_EQ(Table(), Out.Rows);
      }
    }
    // What the case made (a referenced table goes with CASCADE, and its children with it).
    for (const char* Drop : {"DROP TABLE p CASCADE", "DROP TABLE c", "DROP FUNCTION maxn"})
      if (C.SQL[7] == 'p' || Drop[5] == 'F') ExecError(Drop);
    Exec("DROP TABLE u");
    Exec("DROP TABLE dg");
    return Out;
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.SQL) + (C.InTransaction ? " in a transaction" : ""));
    const TOutcome Bulk = Run(C, false);
    const TOutcome Row = Run(C, true);
    EXPECT_EQ(Bulk.Rows, Row.Rows);
    EXPECT_EQ(Bulk.Checked, Row.Checked);
    EXPECT_EQ(Bulk.Children, Row.Children);
    // Both refuse the same statements; the dataset words some refusals its own way.
    EXPECT_EQ(Bulk.Code, Row.Code) << Bulk.Message << " / " << Row.Message;
    EXPECT_EQ(Bulk.Count, Row.Count);
  }
  T->Close();
}

// Large changes over indexes whose equal keys fill many pages: 6,000 rows, k = id % 4 (1,500 rows a
// key), id the primary key. DELETE and UPDATE run without row events (one storage step) and with one
// (row by row); both must leave the same rows, report the same counts and errors, and an index search
// must find exactly the rows a full scan finds. A statement refused part-way (a child that forbids the
// delete, a unique key met twice) changes nothing, and a ROLLBACK puts back what a successful one did.
TEST_F(MdbSQLDataChange, LargeChangesOverWideKeyRunsKeepTheIndexes) {
  struct Case {
    const char* Setup;  // after w (id, k, s) exists; may be empty
    const char* SQL;
    bool InTransaction = false;
  };
  const Case Cases[] = {
      {"", "DELETE FROM w WHERE k < 2"},
      {"", "DELETE FROM w WHERE id >= 1000 AND id < 5000"},
      {"", "DELETE FROM w WHERE k = 1 OR id < 700"},
      {"", "DELETE FROM w WHERE k = 3", true},
      {"", "DELETE FROM w", true},
      // A child of the row with id 4321 forbids its delete: nothing goes.
      {"CREATE TABLE c (pk INTEGER, FOREIGN KEY (pk) REFERENCES w ON DELETE NO ACTION); INSERT INTO c VALUES (4321)",
       "DELETE FROM w WHERE k = 1"},
      {"", "UPDATE w SET k = k + 1 WHERE k < 3"},
      {"", "UPDATE w SET k = 5, s = s || 'x' WHERE id >= 2000", true},
      // The row with id 5998 meets id 5999 part-way: nothing changes.
      {"", "UPDATE w SET id = id + 1, k = k + 1 WHERE id >= 3000"},
  };
  struct TOutcome {
    std::vector<std::string> Rows;
    std::vector<std::vector<std::string>> Found;
    int Code = -1;
    int Count = -1;
  };
  T->Open();
  TMdbDatabase* D = T->Database();
  ASSERT_NE(D, nullptr);
  // Each key's rows through the index on k and through a scan that cannot use it, and a unique-key probe.
  const auto Searches = [&] {
    std::vector<std::vector<std::string>> Out;
    for (int k = 0; k <= 5; ++k) {
      const std::string n = std::to_string(k);
      Out.push_back(Sorted(Select("SELECT id, s FROM w WHERE k = " + n)));
      EXPECT_EQ(Out.back(), Sorted(Select("SELECT id, s FROM w WHERE k + 0 = " + n))) << "k = " << k;
    }
    Out.push_back(Sorted(Select("SELECT k FROM w WHERE id IN (0, 1, 2999, 3000, 4321, 5999)")));
    return Out;
  };
  const auto Run = [&](const Case& C, bool RowPath) {
    Exec("CREATE TABLE dg (i INTEGER)");
    for (int i = 0; i < 10; ++i) Exec("INSERT INTO dg VALUES (" + std::to_string(i) + ")");
    Exec("CREATE TABLE w (id INTEGER PRIMARY KEY, k INTEGER, s VARCHAR(8))");
    Exec("INSERT INTO w SELECT a.i * 1000 + b.i * 100 + c.i * 10 + d.i, (a.i * 1000 + b.i * 100 + c.i * 10 + d.i) - "
         "((a.i * 1000 + b.i * 100 + c.i * 10 + d.i) / 4) * 4, CAST(d.i AS VARCHAR(8)) "
         "FROM dg a, dg b, dg c, dg d WHERE a.i < 6");
    Exec("CREATE INDEX w_k ON w (k)");
    if (*C.Setup != '\0') Exec(C.Setup);
    const std::vector<std::string> Before = TableRows("w");
    EXPECT_EQ(Before.size(), 6000u);
    Exec("CREATE TABLE w0 (id INTEGER, k INTEGER, s VARCHAR(8)); INSERT INTO w0 SELECT * FROM w");
    const auto FoundBefore = Searches();
    int Events = 0;
    if (RowPath) {
      D->AfterDeleteRecord = [&](TMdbDataSet*, const String&, const std::vector<TMdbVariant*>&) { ++Events; };
      D->AfterUpdateRecord = [&](TMdbDataSet*, const String&, const std::vector<TMdbVariant*>&,
                                 const std::vector<TMdbVariant*>&) { ++Events; };
    }
    TOutcome Out;
    if (C.InTransaction) Exec("START TRANSACTION");
    try {
      Out.Count = Exec(C.SQL);
    } catch (const Exception&) {
      Out.Code = 0;
    }
    D->AfterDeleteRecord = nullptr;
    D->AfterUpdateRecord = nullptr;
    if (RowPath && Out.Count > 0) {
      EXPECT_GE(Events, Out.Count);
    }
    Out.Rows = TableRows("w");
    Out.Found = Searches();
    if (Out.Code != -1) {
      EXPECT_EQ(Out.Rows, Before);
      EXPECT_EQ(Out.Found, FoundBefore);
    }
    if (C.InTransaction) {
      Exec("ROLLBACK");
      EXPECT_EQ(TableRows("w"), Before);
      EXPECT_EQ(Searches(), FoundBefore);
    }
    // The rows that went come back: a key a delete left behind would refuse its id, or be found
    // again by the search on k.
    EXPECT_EQ(ExecError("INSERT INTO w SELECT * FROM w0 WHERE id NOT IN (SELECT id FROM w)"), -1);
    EXPECT_EQ(TableRows("w").size(), 6000u);
    Searches();
    Exec("DROP TABLE w0");
    // The referenced table goes with CASCADE, and its children with it.
    Exec("DROP TABLE w CASCADE");
    ExecError("DROP TABLE c");
    Exec("DROP TABLE dg");
    return Out;
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.SQL) + (C.InTransaction ? " in a transaction" : ""));
    const TOutcome Bulk = Run(C, false);
    const TOutcome Row = Run(C, true);
    EXPECT_EQ(Bulk.Rows, Row.Rows);
    EXPECT_EQ(Bulk.Found, Row.Found);
    EXPECT_EQ(Bulk.Code, Row.Code);
    EXPECT_EQ(Bulk.Count, Row.Count);
  }
  T->Close();
}

// One value of a prepared INSERT's run, as a caller sets it on its parameter.
struct TParamValue {
  enum TKind { Null, Integer, Large, Float, Date, Text } Kind = Null;
  double Number = 0;
  const char* Utf8 = nullptr;
  void SetOn(TParam& P) const {
    switch (Kind) {
      case Null: P.Clear(); break;
      case Integer: P.SetAsInteger(static_cast<int>(Number)); break;
      case Large: P.SetAsLargeInt(static_cast<Int64>(Number)); break;
      case Float: P.SetAsFloat(Number); break;
      case Date: P.SetAsDateTime(Number); break;
      case Text: P.SetAsString(UTF8ToString(Utf8)); break;
    }
  }
};
TParamValue NullValue() { return {}; }
TParamValue IntValue(double V) { return {TParamValue::Integer, V}; }
TParamValue LargeValue(double V) { return {TParamValue::Large, V}; }
TParamValue FloatValue(double V) { return {TParamValue::Float, V}; }
TParamValue DateValue(double V) { return {TParamValue::Date, V}; }
TParamValue TextValue(const char* V) { return {TParamValue::Text, 0, V}; }

TEST_F(MdbSQLDataChange, PreparedInsertRowAndDatasetPathsAgree) {
  // A prepared INSERT runs once per row of values, inside a transaction, twice on fresh tables: on its
  // own row path, and through the dataset (an insert event sends it there). Each run's count or error,
  // the rows and what the ROLLBACK leaves must be the same: values the row path does not write itself
  // (other types, out of range, NULL into NOT NULL) take the dataset path and fail as they always did,
  // and a failed run changes nothing while the runs before it stay.
  struct Case {
    const char* Target;
    const char* SQL;
    std::vector<std::vector<TParamValue>> Runs;
  };
  const double Day = 36526.0;  // 2000-01-01
  const Case Cases[] = {
      {"CREATE TABLE c (id INTEGER, grp SMALLINT, name VARCHAR(6), val DOUBLE, dt DATE)",
       "INSERT INTO c VALUES (:id, :grp, :name, :val, :dt)",
       {{IntValue(1), IntValue(7), TextValue("n1"), FloatValue(2.5), DateValue(Day)},
        {IntValue(2), NullValue(), NullValue(), NullValue(), NullValue()},
        // Text past the column's size is refused, a date keeps its day only.
        {IntValue(3), IntValue(-32768), TextValue("abcdefgh"), FloatValue(-0.1), DateValue(Day + 10.75)},
        // Characters of the system code page, one it cannot hold, text longer than the column in bytes.
        {IntValue(4), IntValue(32767), TextValue("\xC3\xBC\xE2\x82\xAC\xE4\xB8\xAD"), FloatValue(1e300), DateValue(Day)},
        {IntValue(5), IntValue(1), TextValue("\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD\xE6\x96\x87"), FloatValue(0),
         DateValue(Day)},
        {IntValue(6), IntValue(1), TextValue("a\xF0\x9F\x98\x80"), FloatValue(0), DateValue(Day)},
        // Out of the column's range: the field refuses it.
        {IntValue(7), IntValue(40000), TextValue("x"), FloatValue(0), DateValue(Day)},
        // Values of another type than the column's: converted as the field converts them.
        {TextValue("8"), FloatValue(2.6), IntValue(12), IntValue(3), TextValue("2001-02-03")},
        {LargeValue(9), IntValue(2), TextValue("nine"), FloatValue(9), DateValue(Day)},
        {TextValue("not a number"), IntValue(2), TextValue("ten"), FloatValue(10), DateValue(Day)},
        {IntValue(11), IntValue(3), TextValue("eleven"), FloatValue(11), DateValue(Day)}}},
      // A column list in another order than the table's, and columns left to their defaults.
      {"CREATE TABLE c (id INTEGER, name VARCHAR(10) DEFAULT 'dflt', n INTEGER DEFAULT 7, w LARGEINT)",
       "INSERT INTO c (w, id) VALUES (:w, :id)",
       {{LargeValue(1e12), IntValue(1)}, {NullValue(), IntValue(2)}, {IntValue(-5), NullValue()}}},
      // NOT NULL, a unique index and a CHECK-like range: a refused row leaves the rows before it.
      {"CREATE TABLE c (id INTEGER NOT NULL, name VARCHAR(10), b DOUBLE MINVALUE 1.5 MAXVALUE 9.5); "
       "CREATE UNIQUE INDEX c_id ON c (id)",
       "INSERT INTO c VALUES (:id, :name, :b)",
       {{IntValue(1), TextValue("a"), FloatValue(2)},
        {IntValue(1), TextValue("again"), FloatValue(2)},
        {NullValue(), TextValue("none"), FloatValue(2)},
        {IntValue(2), TextValue("low"), FloatValue(1)},
        {IntValue(3), TextValue("c"), NullValue()}}},
      // A foreign key to a parent table.
      {"CREATE TABLE p (id INTEGER PRIMARY KEY); INSERT INTO p VALUES (1); "
       "CREATE TABLE c (id INTEGER, pid INTEGER, CONSTRAINT c_p FOREIGN KEY (pid) REFERENCES p)",
       "INSERT INTO c VALUES (:id, :pid)",
       {{IntValue(1), IntValue(1)}, {IntValue(2), IntValue(5)}, {IntValue(3), NullValue()}}},
      // Columns the record holds as the field does (written into their slots) beside columns it holds
      // in another form (DATETIME, TIMESTAMP, SINGLE, EXTENDED) and a wide text: each value lands in
      // its own column, NULL and full width included.
      {"CREATE TABLE c (id SMALLINT, at DATETIME, name VARCHAR(4), ts TIMESTAMP, s SINGLE, big LARGEINT, e EXTENDED, "
       "w WIDESTRING(3), dt DATE, b BYTE)",
       "INSERT INTO c VALUES (:id, :at, :name, :ts, :s, :big, :e, :w, :dt, :b)",
       {{IntValue(1), DateValue(Day + 0.5), TextValue("abcd"), DateValue(Day + 0.25), FloatValue(0.1), LargeValue(-7),
         FloatValue(1.5), TextValue("xyz"), DateValue(Day), IntValue(255)},
        {IntValue(2), NullValue(), NullValue(), NullValue(), NullValue(), NullValue(), NullValue(), NullValue(),
         NullValue(), NullValue()},
        {IntValue(3), DateValue(Day), TextValue("abcdefg"), DateValue(Day), FloatValue(-2), LargeValue(1e15),
         FloatValue(-0.5), TextValue("wxyz"), DateValue(Day + 1), IntValue(0)},
        {IntValue(4), DateValue(Day), TextValue("d"), DateValue(Day), FloatValue(1), IntValue(1), FloatValue(0),
         TextValue("w"), DateValue(Day), IntValue(256)}}},
      // An autoincrement column, and MEMO and BLOB columns given text.
      {"CREATE TABLE c (n AUTOINC, id INTEGER, m MEMO, b BLOB)", "INSERT INTO c (id, m, b) VALUES (:id, :m, :b)",
       {{IntValue(1), TextValue("memo \xE4\xB8\xAD"), TextValue("blob")},
        {IntValue(2), NullValue(), NullValue()},
        {IntValue(3), TextValue(""), TextValue("x")}}},
  };
  T->Open();
  TMdbDatabase* D = T->Database();
  ASSERT_NE(D, nullptr);
  struct TOutcome {
    std::vector<std::string> Runs;
    std::vector<std::string> Rows;
    bool operator==(const TOutcome&) const = default;
  };
  // A parent table goes first, taking the child's key with it.
  const auto DropTables = [&] {
    if (ExecError("SELECT * FROM p") == -1) Exec("DROP TABLE p CASCADE");
    if (ExecError("SELECT * FROM c") == -1) Exec("DROP TABLE c");
  };
  const auto Run = [&](const Case& C, bool DataSetPath) {
    Exec(C.Target);
    Exec("INSERT INTO c (id) VALUES (0)");
    const std::vector<std::string> Before = TableRows("c");
    int Inserted = 0;
    if (DataSetPath) D->AfterInsertRecord = [&](TMdbDataSet*, const String&, const std::vector<TMdbVariant*>&) { ++Inserted; };
    TOutcome Out;
    Exec("START TRANSACTION");
    {
      std::unique_ptr<TMdbQuery> Q(NewQuery(C.SQL));
      Q->Prepare();
      for (const std::vector<TParamValue>& Values : C.Runs) {
        for (std::size_t i = 0; i < Values.size(); ++i) Values[i].SetOn(*Q->Params()[static_cast<int>(i)]);
        const std::vector<std::string> Rows = TableRows("c");
        try {
          Q->ExecSQL();
          Out.Runs.push_back(std::to_string(Q->RowsAffected()));
        } catch (const Exception& E) {
          Out.Runs.push_back(StringToUTF8(E.Message()));
          EXPECT_EQ(TableRows("c"), Rows) << "a failed run changes nothing";
        }
      }
    }
    D->AfterInsertRecord = nullptr;
    EXPECT_EQ(Inserted > 0, DataSetPath);
    Out.Rows = TableRows("c");
    Exec("ROLLBACK");
    EXPECT_EQ(TableRows("c"), Before);
    DropTables();
    return Out;
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Target);
    const TOutcome Row = Run(C, false);
    const TOutcome DataSet = Run(C, true);
    EXPECT_EQ(Row.Runs, DataSet.Runs);
    EXPECT_EQ(Row.Rows, DataSet.Rows);
    // Each case has runs that insert.
    EXPECT_GT(Row.Rows.size(), 1u);
  }
  T->Close();
}

TEST_F(MdbSQLDataChange, KeptStatementsRefuseValuesTheColumnCannotHold) {
  // A kept INSERT or UPDATE given, through its parameter, a value its column cannot hold refuses it
  // whichever path the run takes (the INSERT's own row path or the dataset's, the UPDATE's one storage
  // step for all rows or its rows one by one), and the run changes nothing; a value that fits is
  // written.
  struct Case {
    const char* SQL;
    TParamValue Refused;
    TParamValue Fits;
  };
  const Case Cases[] = {
      {"INSERT INTO c (id, b) VALUES (2, :v)", LargeValue(4e9), LargeValue(-2147483648.0)},
      {"INSERT INTO c (id, u) VALUES (2, :v)", IntValue(-1), LargeValue(4294967295.0)},
      {"INSERT INTO c (id, s) VALUES (2, :v)", TextValue("toolong"), TextValue("abc")},
      {"INSERT INTO c (id, w) VALUES (2, :v)", TextValue("toolong"), TextValue("xyz")},
      {"UPDATE c SET b = :v", LargeValue(4e9), IntValue(3)},
      {"UPDATE c SET u = :v", IntValue(-1), LargeValue(4294967295.0)},
      {"UPDATE c SET s = :v", TextValue("toolong"), TextValue("abc")},
      {"UPDATE c SET w = :v", TextValue("toolong"), TextValue("xyz")},
      {"UPDATE c SET s = COALESCE((SELECT MAX(s) FROM c WHERE id < 0), :v)", TextValue("toolong"), TextValue("abc")},
      {"UPDATE c SET u = COALESCE((SELECT MAX(u) FROM c WHERE id < 0), :v)", IntValue(-1), IntValue(5)},
  };
  T->Open();
  TMdbDatabase* D = T->Database();
  ASSERT_NE(D, nullptr);
  for (const bool DataSetPath : {false, true}) {
    for (const Case& C : Cases) {
      SCOPED_TRACE(std::string(C.SQL) + (DataSetPath ? " (dataset path)" : ""));
      Exec("CREATE TABLE c (id INTEGER, b INTEGER, u CARDINAL, s VARCHAR(3), w WIDESTRING(3))");
      Exec("INSERT INTO c VALUES (1, 1, 1, 'a', 'b')");
      const std::vector<std::string> Before = TableRows("c");
      // An insert or update event sends the rows through the dataset.
      if (DataSetPath) {
        D->AfterInsertRecord = [](TMdbDataSet*, const String&, const std::vector<TMdbVariant*>&) {};
        D->AfterUpdateRecord = [](TMdbDataSet*, const String&, const std::vector<TMdbVariant*>&,
                                  const std::vector<TMdbVariant*>&) {};
      }
      {
        std::unique_ptr<TMdbQuery> Q(NewQuery(C.SQL));
        Q->Prepare();
        C.Refused.SetOn(*Q->Params()[0]);
        EXPECT_THROW(Q->ExecSQL(), Exception);
        EXPECT_EQ(TableRows("c"), Before);
        C.Fits.SetOn(*Q->Params()[0]);
        Q->ExecSQL();
        EXPECT_EQ(Q->RowsAffected(), 1);
        EXPECT_NE(TableRows("c"), Before);
      }
      D->AfterInsertRecord = nullptr;
      D->AfterUpdateRecord = nullptr;
      Exec("DROP TABLE c");
    }
  }
  T->Close();
}

TEST_F(MdbSQLDataChange, KeptStatementsTakeEachRunsText) {
  // A text parameter as long as the last run's is written over it on its way in: each run must still
  // see its own text, whatever the length, code page width or NULL of the runs around it.
  Exec("CREATE TABLE c (id INTEGER, name VARCHAR(10))");
  const char* const Texts[] = {"abc", "xyz", "xy", "", nullptr, "uvw", "\xE4\xB8\xAD\xE6\x96\x87", "abcd", "dcba", "a"};
  std::unique_ptr<TMdbQuery> Insert(NewQuery("INSERT INTO c VALUES (:id, :name)"));
  Insert->Prepare();
  std::unique_ptr<TMdbQuery> Count(NewQuery("SELECT COUNT(*) FROM c WHERE name = :name"));
  Count->Prepare();
  std::vector<std::string> Expected;
  int Id = 0;
  for (const char* Text : Texts) {
    SCOPED_TRACE(Text == nullptr ? "NULL" : Text);
    Insert->Params().ParamByName(u"id")->SetAsInteger(++Id);
    TParam* Name = Insert->Params().ParamByName(u"name");
    if (Text == nullptr) Name->Clear();
    else Name->SetAsString(UTF8ToString(Text));
    Insert->ExecSQL();
    // An empty text is stored as NULL.
    Expected.push_back(std::to_string(Id) + " " + (Text == nullptr || *Text == 0 ? "NULL" : Text));
    EXPECT_EQ(TableRows("c"), Sorted(Expected));
    if (Text == nullptr || *Text == 0) continue;
    Count->Params().ParamByName(u"name")->SetAsString(UTF8ToString(Text));
    Count->Open();
    EXPECT_EQ(Rows(Count.get()), Lines({"1"}));
    Count->Close();
  }
  Insert.reset();
  Count.reset();
  Exec("DROP TABLE c");
}

TEST_F(MdbSQLDataChange, PreparedInsertFollowsTheTableThroughSchemaChanges) {
  // A kept INSERT finds its table again after DDL closed it: new columns, a table dropped and made
  // again in another shape, and one whose column changed type.
  Exec("CREATE TABLE c (id INTEGER, name VARCHAR(10))");
  std::unique_ptr<TMdbQuery> Q(NewQuery("INSERT INTO c (name, id) VALUES (:name, :id)"));
  Q->Prepare();
  const auto Insert = [&](int Id, const char* Name) {
    Q->Params().ParamByName(u"id")->SetAsInteger(Id);
    Q->Params().ParamByName(u"name")->SetAsString(UTF8ToString(Name));
    Q->ExecSQL();
    return Q->RowsAffected();
  };
  struct Step {
    const char* DDL;  // run before the insert, when set
    int Id;
    const char* Name;
    std::vector<std::string> Rows;
  };
  const Step Steps[] = {
      {nullptr, 1, "one", Lines({"1 one"})},
      {nullptr, 2, "two", Lines({"1 one", "2 two"})},
      {"ALTER TABLE c ADD (n INTEGER)", 3, "three", Lines({"1 one NULL", "2 two NULL", "3 three NULL"})},
      {"DROP TABLE c; CREATE TABLE c (name VARCHAR(4), pad DOUBLE, id SMALLINT)", 4, "four",
       Lines({"four NULL 4"})},
      {"DROP TABLE c; CREATE TABLE c (id VARCHAR(5), name VARCHAR(10))", 5, "five", Lines({"5 five"})},
  };
  for (const Step& S : Steps) {
    SCOPED_TRACE(S.Id);
    if (S.DDL != nullptr) Exec(S.DDL);
    EXPECT_EQ(Insert(S.Id, S.Name), 1);
    EXPECT_EQ(TableRows("c"), S.Rows);
  }
  Q.reset();
  Exec("DROP TABLE c");
}

TEST_F(MdbSQLDataChange, RowEventsTakeTheRowPath) {
  // With update or delete events assigned, every row goes through the dataset and fires them; the
  // constant values that would take the bulk step do too.
  T->Open();
  TMdbDatabase* D = T->Database();
  ASSERT_NE(D, nullptr);
  int Updated = 0, Deleted = 0;
  D->AfterUpdateRecord = [&](TMdbDataSet*, const String&, const std::vector<TMdbVariant*>&,
                             const std::vector<TMdbVariant*>&) { ++Updated; };
  D->AfterDeleteRecord = [&](TMdbDataSet*, const String&, const std::vector<TMdbVariant*>&) { ++Deleted; };
  EXPECT_EQ(Exec("UPDATE t SET name = 'x' WHERE id > 1"), 2);
  EXPECT_EQ(Updated, 2);
  EXPECT_EQ(Exec("UPDATE t SET id = id * 10"), 3);
  EXPECT_EQ(Updated, 5);
  EXPECT_EQ(Exec("DELETE FROM t WHERE id >= 20"), 2);
  EXPECT_EQ(Deleted, 2);
  // The rows are chosen before the first goes: the row after a deleted one still finds it.
  for (int i = 11; i <= 60; ++i) Exec("INSERT INTO t VALUES (" + std::to_string(i) + ", 'more')");
  EXPECT_EQ(Exec("DELETE FROM t x WHERE EXISTS (SELECT * FROM t y WHERE y.id = x.id - 1)"), 50);
  EXPECT_EQ(Deleted, 52);
  D->AfterUpdateRecord = nullptr;
  D->AfterDeleteRecord = nullptr;
  T->Close();
  EXPECT_EQ(TableRows(), Lines({"10 one"}));
}

TEST_F(MdbSQLDataChange, KeptStatementsRunAgainWithNewValues) {
  // The parameters of WHERE and of the values belong to the kept statement: a second run uses the
  // new values.
  {
    std::unique_ptr<TMdbQuery> Q(NewQuery("DELETE FROM t WHERE id = :p"));
    Q->Prepare();
    const struct {
      int p;
      int Count;
    } Runs[] = {{1, 1}, {3, 1}, {3, 0}};
    for (const auto& R : Runs) {
      Q->Params().ParamByName(u"p")->SetAsInteger(R.p);
      Q->ExecSQL();
      EXPECT_EQ(Q->RowsAffected(), R.Count) << "p = " << R.p;
    }
    EXPECT_EQ(TableRows(), Lines({"2 two"}));
  }
  Exec("INSERT INTO t VALUES (1, 'one'); INSERT INTO t VALUES (3, 'three')");
  {
    std::unique_ptr<TMdbQuery> Q(NewQuery("UPDATE t SET name = :n WHERE id >= :k"));
    Q->Prepare();
    const struct {
      int k;
      const char16_t* n;
      int Count;
    } Runs[] = {{3, u"a", 1}, {2, u"b", 2}};
    for (const auto& R : Runs) {
      Q->Params().ParamByName(u"k")->SetAsInteger(R.k);
      Q->Params().ParamByName(u"n")->SetAsString(R.n);
      Q->ExecSQL();
      EXPECT_EQ(Q->RowsAffected(), R.Count);
    }
  }
  EXPECT_EQ(TableRows(), Lines({"1 one", "2 b", "3 b"}));
}

TEST_F(MdbSQLDataChange, CopiedStatementsRunOnTheirOwn) {
  // A stored routine runs copies of its statements: the copy is made, the original freed, and only
  // then is the copy run, so nothing of the original (values, column list, internal query) is shared.
  MakeTable(u"u", {{u"id", ftInteger}, {u"tag", ftString, 10}}, {{"4", "four"}});
  struct Case {
    const char* SQL;
    int Count;
    std::vector<std::string> Rows;
  };
  const Case Cases[] = {
      {"INSERT INTO t (name, id) VALUES ('five', 2 + 3)", 1, Lines({"1 one", "2 two", "3 three", "5 five"})},
      {"INSERT INTO t SELECT id, tag FROM u", 1, Lines({"1 one", "2 two", "3 three", "4 four", "5 five"})},
      {"UPDATE t SET name = name || '!' WHERE id > 3", 2, Lines({"1 one", "2 two", "3 three", "4 four!", "5 five!"})},
      {"DELETE FROM t WHERE id > 3", 2, Lines({"1 one", "2 two", "3 three"})},
  };
  T->Open();
  TMdbBaseSession* S = T->GetBaseSession();
  TMdbSQLDatabaseParams P;
  S->SetDatabaseParams(P);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    std::unique_ptr<mdbsql::TMdbSQLCommand> Copy;
    {
      TMdbLexer Lexer(UTF8ToString(C.SQL));
      ASSERT_TRUE(Lexer.GetNextCommand());
      TToken First;
      Lexer.GetCurrentToken(First);
      std::unique_ptr<mdbsql::TMdbSQLCommand> Original;
      if (IsReservedWord(First, rwINSERT)) Original = std::make_unique<mdbsql::TMdbSQLInsert>(&Lexer, P, nullptr);
      else if (IsReservedWord(First, rwUPDATE)) Original = std::make_unique<mdbsql::TMdbSQLUpdate>(&Lexer, P, nullptr);
      else Original = std::make_unique<mdbsql::TMdbSQLDelete>(&Lexer, P, nullptr);
      Copy = Original->MakeCopy(S, nullptr);
    }
    ASSERT_TRUE(Copy);
    bool ReadOnly = false;
    Copy->ExecSQL(true, false, ReadOnly);
    EXPECT_EQ(Copy->RowsAffected, C.Count);
    EXPECT_EQ(TableRows(), C.Rows);
  }
  T->Close();
}

TEST_F(MdbSQLDataChange, AssignVariantToFieldByFieldType) {
  auto* W = MakeTable(u"w", {{u"d", ftDate}, {u"dt", ftDateTime}, {u"big", ftLargeint}, {u"memo", ftMemo},
                             {u"n", ftInteger}},
                      {});
  W->Open();
  W->Insert();
  TMdbVariant Date, DateTime, Big, Text;
  Date.SetAsTDate(EncodeDate(2024, 3, 15));
  mdbsql::AssignVariantToField(&Date, W->FieldByName(u"d"));
  DateTime.SetAsTDateTime(EncodeDate(2024, 3, 15) + EncodeTime(10, 30, 0, 0));
  mdbsql::AssignVariantToField(&DateTime, W->FieldByName(u"dt"));
  Big.SetAsInt64(Int64(1) << 40);
  mdbsql::AssignVariantToField(&Big, W->FieldByName(u"big"));
  // A wide text into a one-byte memo is converted, not copied as two bytes per character.
  Text.SetAsWideString(u"memo text");
  mdbsql::AssignVariantToField(&Text, W->FieldByName(u"memo"));
  TMdbVariant Null;
  Null.SetNull(bftSignedInt32);
  mdbsql::AssignVariantToField(&Null, W->FieldByName(u"n"));
  EXPECT_EQ(MdbErrorOf([&] { mdbsql::AssignVariantToField(nullptr, W->FieldByName(u"n")); }), 30359);
  W->Post();
  EXPECT_EQ(Rows(W), Lines({"2024/3/15 2024/3/15 10:30:00 1099511627776 memo text NULL"}));
  W->Close();

  // A fixed-size byte field takes exactly its own size from whatever the value holds: a shorter value
  // is padded with zeros, a longer one refused as every write path refuses it (never cut, never read
  // or written past either end).
  auto* B = MakeTable(u"b", {{u"tm", ftTime}, {u"by", ftBytes, 4}, {u"bl", ftBlob}}, {});
  B->Open();
  const struct {
    const char* Bytes;
    std::string Stored;
  } Cases[] = {{"ab", std::string("ab\0\0", 4)}, {"abcdefgh", ""}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Bytes);
    B->Append();
    TMdbVariant Time, Bytes, Blob;
    Time.SetAsTTime(EncodeTime(10, 30, 5, 0));
    mdbsql::AssignVariantToField(&Time, B->FieldByName(u"tm"));
    Bytes.SetAsString(C.Bytes);
    if (C.Stored.empty()) {
      EXPECT_THROW(mdbsql::AssignVariantToField(&Bytes, B->FieldByName(u"by")), Exception);
      B->Cancel();
      continue;
    }
    mdbsql::AssignVariantToField(&Bytes, B->FieldByName(u"by"));
    Blob.SetAsString(C.Bytes);
    mdbsql::AssignVariantToField(&Blob, B->FieldByName(u"bl"));
    B->Post();
    TBytes Stored(4, 0xFF);
    ASSERT_TRUE(B->FieldByName(u"by")->GetData(TValueBuffer(Stored.data(), Stored.size())));
    EXPECT_EQ(std::string(Stored.begin(), Stored.end()), C.Stored);
    EXPECT_EQ(MdbFieldText(B->FieldByName(u"bl")), C.Bytes);
    EXPECT_EQ(MdbFieldText(B->FieldByName(u"tm")), "10:30:05");
  }
  B->Close();
}

// A BLOB value assigned to a BLOB column keeps its bytes exactly, whatever kind the column is and
// wherever the value comes from: another column, the column itself, a sub-query (of a column and of
// an expression), a literal, the dataset's Post of a value read from the row. Each assignment runs
// twice: a byte gained would grow.
TEST_F(MdbSQLDataChange, UpdateAssignsEveryBlobKindByteForByte) {
  using namespace std::string_literals;
  const struct {
    const char* Type;
    const char* Literal;  // the value as SQL writes it
    std::string Bytes;    // what the column holds
  } Kinds[] = {
      {"BLOB", "TOBLOB('6100620000', HEX)", "a\0b\0\0"s},
      {"BLOB BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6", "TOBLOB('6100620000', HEX)", "a\0b\0\0"s},
      {"BLOB BLOBCOMPRESSIONALGORITHM PPM BLOBCOMPRESSIONMODE 2", "TOBLOB('6100620000', HEX)", "a\0b\0\0"s},
      {"GRAPHIC", "TOBLOB('6100620000', HEX)", "a\0b\0\0"s},
      {"BLOB", "'abcde'", "abcde"s},
      {"MEMO", "'abcde'", "abcde"s},
      {"MEMO BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6", "'abcde'", "abcde"s},
      {"WIDEMEMO", "'abcde'", "a\0b\0c\0d\0e\0"s},
  };
  const char* const Sources[] = {"src",
                                 "b",
                                 "(SELECT v FROM bs WHERE k = 1)",
                                 "(SELECT CASE WHEN k = 1 THEN v END FROM bs)",
                                 nullptr,
                                 "the dataset"};
  // Column No of bw's one row, as its stream holds it.
  const auto Stored = [&](int No) {
    TMdbTable Table(Owner.get());
    Table.SetTableName(u"bw");
    Table.Open();
    std::unique_ptr<TStream> S = Table.CreateBlobStream(Table.Fields()[No], bmRead);
    std::string Bytes(static_cast<std::size_t>(S->Size()), '\0');
    if (!Bytes.empty()) S->ReadBuffer(Bytes.data(), static_cast<Int64>(Bytes.size()));
    return Bytes;
  };
  for (const auto& K : Kinds) {
    SCOPED_TRACE(std::string(K.Type) + " from " + K.Literal);
    Exec(std::string("CREATE TABLE bw (k INTEGER, b ") + K.Type + ", src " + K.Type + ")");
    Exec(std::string("CREATE TABLE bs (k INTEGER, v ") + K.Type + ")");
    Exec(std::string("INSERT INTO bw VALUES (1, NULL, ") + K.Literal + ")");
    Exec(std::string("INSERT INTO bs VALUES (1, ") + K.Literal + ")");
    ASSERT_EQ(Stored(2), K.Bytes);
    for (const char* Source : Sources) {
      const std::string Value = Source != nullptr ? Source : K.Literal;
      SCOPED_TRACE(Value);
      for (int Run = 0; Run < 2; ++Run) {
        if (Value == "the dataset") {
          TMdbTable Table(Owner.get());
          Table.SetTableName(u"bw");
          Table.Open();
          Table.Edit();
          TMdbVariant V;
          Table.GetFieldValue(&V, 2);
          Table.SetFieldValue(&V, 1);
          Table.Post();
        } else {
          Exec("UPDATE bw SET b = " + Value);
        }
        EXPECT_EQ(Stored(1), K.Bytes) << "run " << Run;
      }
    }
    Exec("DROP TABLE bw");
    Exec("DROP TABLE bs");
  }
}

// The common pairs of value and column skip the value's Variant: each writes what the Variant route
// writes (Field->SetAsVariant), or fails as it does.
TEST_F(MdbSQLDataChange, AssignVariantToFieldAgreesWithTheVariantRoute) {
  auto* W = MakeTable(u"v", {{u"int1", ftInteger}, {u"int2", ftInteger}, {u"sml1", ftSmallint}, {u"sml2", ftSmallint},
                             {u"dbl1", ftFloat}, {u"dbl2", ftFloat}, {u"txt1", ftString, 6}, {u"txt2", ftString, 6},
                             {u"wid1", ftWideString, 6}, {u"wid2", ftWideString, 6}, {u"dat1", ftDate},
                             {u"dat2", ftDate}},
                      {});
  const struct {
    const char* What;
    const char16_t* Column;  // the pair's first column; the second ends in 2
    std::function<void(TMdbVariant&)> Set;
    // Where the variant route would cut the value, the statements' writer refuses it with this.
    const char* Refused = nullptr;
  } Cases[] = {
      {"int8", u"int1", [](TMdbVariant& V) { V.SetAsShortint(-7); }},
      {"int16", u"int1", [](TMdbVariant& V) { V.SetAsSmallint(-300); }},
      {"int32", u"int1", [](TMdbVariant& V) { V.SetAsInteger(-2000000000); }},
      {"int64 in range", u"int1", [](TMdbVariant& V) { V.SetAsInt64(2000000000); }},
      {"int64 out of range", u"int1", [](TMdbVariant& V) { V.SetAsInt64(Int64(1) << 40); }},
      {"uint8", u"int1", [](TMdbVariant& V) { V.SetAsByte(200); }},
      {"uint16", u"int1", [](TMdbVariant& V) { V.SetAsWord(65000); }},
      {"uint32", u"int1", [](TMdbVariant& V) { V.SetAsCardinal(4000000000u); }},
      {"int32 into a smallint", u"sml1", [](TMdbVariant& V) { V.SetAsInteger(40000); }},
      {"a Double", u"dbl1", [](TMdbVariant& V) { V.SetAsDouble(-2.5); }},
      {"an integer into a Double", u"dbl1", [](TMdbVariant& V) { V.SetAsInteger(7); }},
      {"8-bit text", u"txt1", [](TMdbVariant& V) { V.SetAsString("abc"); }},
      {"8-bit text too long", u"txt1", [](TMdbVariant& V) { V.SetAsString("abcdefghij"); },
       "error Value of 10 bytes does not fit field '' of size 6 - Native error: 30033"},
      {"wide text too long", u"wid1", [](TMdbVariant& V) { V.SetAsWideString(u"中文中文中文中"); },
       "error Value of 7 characters does not fit field '' of size 6 - Native error: 30033"},
      {"wide text", u"txt1", [](TMdbVariant& V) { V.SetAsWideString(u"déf"); }},
      {"wide text into wide", u"wid1", [](TMdbVariant& V) { V.SetAsWideString(u"中文"); }},
      {"8-bit text into wide", u"wid1", [](TMdbVariant& V) { V.SetAsString("xyz"); }},
      {"a date-time into a date", u"dat1", [](TMdbVariant& V) { V.SetAsTDateTime(EncodeDate(2024, 3, 15) + 0.75); }},
      {"a date-time before 1900", u"dat1", [](TMdbVariant& V) { V.SetAsTDateTime(-700.25); }},
      {"a date", u"dat1", [](TMdbVariant& V) { V.SetAsTDate(EncodeDate(1999, 12, 31)); }},
  };
  W->Open();
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    String Second(C.Column);
    Second.back() = u'2';
    TField* Direct = W->FieldByName(C.Column);
    TField* ByVariant = W->FieldByName(Second);
    W->Append();
    TMdbVariant V;
    C.Set(V);
    // The field's text, or the error's (a field names itself in it: the column's name is cut out).
    const auto Outcome = [&](TField* F, const std::function<void()>& Write) -> std::string {
      try {
        Write();
      } catch (const Exception& E) {
        String M = E.Message();
        for (auto At = M.find(F->FieldName()); At != String::npos; At = M.find(F->FieldName()))
          M.erase(At, F->FieldName().size());
        return "error " + StringToUTF8(M);
      }
      return MdbFieldText(F);
    };
    const std::string Written = Outcome(Direct, [&] { mdbsql::AssignVariantToField(&V, Direct); });
    if (C.Refused != nullptr) EXPECT_EQ(Written, C.Refused);
    else EXPECT_EQ(Written, Outcome(ByVariant, [&] { ByVariant->SetAsVariant(V.AsVariant()); }));
    W->Cancel();
  }
  W->Close();
}

// Counts its destructions.
class TCountedStatement : public mdbsql::TMdbSQLCommand {
 public:
  explicit TCountedStatement(int& Freed) : TMdbSQLCommand(nullptr, TMdbSQLDatabaseParams(), nullptr), FFreed(Freed) {}
  ~TCountedStatement() override { ++FFreed; }
  void ExecSQL(bool, bool, bool&) override {}

 private:
  int& FFreed;
};

TEST_F(MdbSQLDataChange, FreeCommandListFreesEachStatementOnce) {
  int Freed = 0;
  TList List;
  List.Add(new TCountedStatement(Freed));
  List.Add(nullptr);
  List.Add(new TCountedStatement(Freed));
  mdbsql::FreeCommandList(&List);
  EXPECT_EQ(Freed, 2);
  EXPECT_EQ(List.Count(), 3);
  // The places are cleared: a second call frees nothing again.
  mdbsql::FreeCommandList(&List);
  EXPECT_EQ(Freed, 2);
}

}  // namespace
