// Index, transaction and database statements.
#include <functional>

#include "MdbQueryTestSupport.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "platform/rtl/SysUtils.h"

namespace {

// A statement and the native code it raises (-1: none).
struct CodeCase {
  const char* SQL;
  int Code;
  const char* Message = nullptr;  // the whole text, where the case pins it
};


class MdbSQLAdmin : public MdbSqlTest {
 protected:
  // Runs each statement and checks the code it raises and, where the case gives one, its message.
  template <std::size_t N>
  void ExpectCodes(const CodeCase (&Cases)[N]) {
    for (const CodeCase& C : Cases) {
      SCOPED_TRACE(C.SQL);
      EXPECT_EQ(ExecError(C.SQL), C.Code);
      if (C.Message != nullptr) {
        EXPECT_EQ(MessageOf([&] { Exec(C.SQL); }), C.Message);
      }
    }
  }
  // "name: fields / descending / case-insensitive / unique" of t's index Name; empty when absent.
  std::string IndexOf(const String& Table, const String& Name) {
    TMdbTable T(nullptr);
    T.SetTableName(Table);
    T.IndexDefs().Update();
    const int i = T.IndexDefs().IndexOf(Name);
    if (i < 0) return std::string();
    const TIndexDef* D = T.IndexDefs().Items(i);
    return StringToUTF8(D->Fields() + u" / " + D->DescFields() + u" / " + D->CaseInsFields()) +
           ((D->Options() & ixUnique) != 0 ? " / unique" : "");
  }
  void MakeAb() { MakeTable(u"t", {{u"a", ftInteger}, {u"b", ftString, 10}}, {{"2", "x"}, {"1", "Y"}, {"3", "y"}}); }
};

TEST_F(MdbSQLAdmin, CreateAndDropIndex) {
  MakeAb();
  ASSERT_EQ(ExecError("CREATE UNIQUE INDEX ix ON t (a DESC, b NOCASE)"), -1);
  EXPECT_EQ(IndexOf(u"t", u"ix"), "a;b / a / b / unique");
  // The index orders the table as declared.
  EXPECT_EQ(Select("SELECT a FROM t ORDER BY a DESC"), Lines({"3", "2", "1"}));

  // An existing index: IF NOT EXISTS leaves it as it was, a plain CREATE fails.
  EXPECT_EQ(ExecError("CREATE INDEX IF NOT EXISTS ix ON t (b)"), -1);
  EXPECT_EQ(IndexOf(u"t", u"ix"), "a;b / a / b / unique");
  EXPECT_NE(ExecError("CREATE INDEX ix ON t (b)"), -1);

  ASSERT_EQ(ExecError("CREATE INDEX byb ON MEMORY t (b CASE ASC)"), -1);
  EXPECT_EQ(IndexOf(u"t", u"byb"), "b /  / ");

  EXPECT_EQ(ExecError("DROP INDEX t.ix"), -1);
  EXPECT_EQ(IndexOf(u"t", u"ix"), "");
  EXPECT_EQ(ExecError("DROP INDEX IF EXISTS t.ix"), -1);
  EXPECT_NE(ExecError("DROP INDEX t.ix"), -1);
  EXPECT_EQ(ExecError("DROP INDEX MEMORY t.byb"), -1);
  EXPECT_EQ(IndexOf(u"t", u"byb"), "");

  // A unique index the rows already held break ("Y" and "y" without regard to case) is refused and
  // leaves no index behind; the rows stay as they were.
  EXPECT_EQ(ExecError("CREATE UNIQUE INDEX bad ON t (b NOCASE)"), 30320);
  EXPECT_EQ(IndexOf(u"t", u"bad"), "");
  EXPECT_EQ(Select("SELECT a, b FROM t ORDER BY a"), Lines({"1 Y", "2 x", "3 y"}));
  // A missing table fails when it is opened.
  EXPECT_NE(ExecError("CREATE INDEX i ON nosuch (a)"), -1);
}

TEST_F(MdbSQLAdmin, IndexStatementErrors) {
  MakeAb();
  const CodeCase Cases[] = {
      {"CREATE UNIQUE x", 30267},
      {"CREATE UNIQUE SELECT", 30268},
      {"CREATE INDEX", 30161},
      {"CREATE INDEX IF x ON t (a)", 11236,
       "'NOT' keyword expected, but 'x' found at line 1, column 17 - Native error: 11236"},
      {"CREATE INDEX IF EXISTS ix ON t (a)", 11237},
      {"CREATE INDEX IF NOT x ix ON t (a)", 11238},
      {"CREATE INDEX IF NOT NULL ix ON t (a)", 11239},
      {"CREATE INDEX ,", 30269},
      {"CREATE INDEX ix t (a)", 30270},
      {"CREATE INDEX ix SELECT t (a)", 30271},
      {"CREATE INDEX ix ON ,", 30272},
      {"CREATE INDEX ix ON MEMORY ,", 11301},
      {"CREATE INDEX ix ON t a", 30273},
      {"CREATE INDEX ix ON t (1)", 30274},
      // Nothing may follow the column list, and a column takes only the four options.
      {"CREATE INDEX ix ON t (a) WHERE a > 1", 30275},
      {"CREATE INDEX ix ON t (a DSC)", 30276},
      {"CREATE INDEX ix ON t (a b)", 30276},
      {"DROP INDEX", 30278, "Unexpected end of SQL command found at line 1, column 6 - Native error: 30278"},
      {"DROP INDEX ix", 30279},
      {"DROP INDEX t ix", 30280},
      {"DROP INDEX t.", 30281},
      {"DROP INDEX IF t.ix", 11241},
      {"DROP INDEX IF NOT t.ix", 11242},
      {"DROP INDEX IF EXISTS", 11243},
      {"DROP INDEX MEMORY ,", 11302},
      {"DROP INDEX t.ix extra", 30275},
  };
  ExpectCodes(Cases);
  EXPECT_EQ(IndexOf(u"t", u"ix"), "");
}

class MdbSQLTransaction : public MdbSQLAdmin {
 protected:
  // t: id (indexed), name, note (memo).
  void MakeNotes() {
    MakeTable(u"t", {{u"id", ftInteger}, {u"name", ftString, 10}, {u"note", ftMemo}},
              {{"1", "one", "first note"}, {"2", "two", "NULL"}, {"3", "three", "third note"}}, u"id");
  }
  std::vector<std::string> Dump() { return Select("SELECT id, name, note FROM t ORDER BY id"); }
  // Inserts, updates (a memo too) and deletes through a table component.
  void Change() {
    TMdbTable T(nullptr);
    T.SetTableName(u"t");
    T.Open();
    T.Append();
    T.FieldByName(u"id")->SetAsInteger(4);
    T.FieldByName(u"name")->SetAsString(u"four");
    T.FieldByName(u"note")->SetAsString(u"fourth note");
    T.Post();
    T.First();
    T.Edit();
    T.FieldByName(u"note")->SetAsString(u"changed");
    T.FieldByName(u"id")->SetAsInteger(10);
    T.Post();
    ASSERT_TRUE(T.Locate(u"id", Variant(3), {}));
    T.Delete();
    T.Close();
  }
};

TEST_F(MdbSQLTransaction, RollbackUndoesAndCommitKeeps) {
  // The same changes through a table component and through SQL statements.
  const std::function<void()> Drivers[] = {
      [&] { Change(); },
      [&] {
        ASSERT_EQ(ExecError("INSERT INTO t VALUES (4, 'four', 'fourth note')"), -1);
        ASSERT_EQ(ExecError("UPDATE t SET note = 'changed', id = 10 WHERE id = 1"), -1);
        ASSERT_EQ(ExecError("DELETE FROM t WHERE id = 3"), -1);
      },
  };
  for (const auto& Drive : Drivers) {
    TearDown();
    SetUp();
    MakeNotes();
    const std::vector<std::string> Before = Dump();
    // Each statement runs in a query of its own that lets its database go: the transaction spans them.
    ASSERT_EQ(ExecError("START TRANSACTION"), -1);
    Drive();
    EXPECT_NE(Dump(), Before);
    ASSERT_EQ(ExecError("ROLLBACK WORK"), -1);
    EXPECT_EQ(Dump(), Before);

    ASSERT_EQ(ExecError("START TRANSACTION"), -1);
    Drive();
    const std::vector<std::string> Changed = Dump();
    ASSERT_EQ(ExecError("COMMIT WORK"), -1);
    EXPECT_EQ(Dump(), Changed);
    EXPECT_NE(Changed, Before);

    // One script, COMMIT FLUSH.
    ASSERT_EQ(ExecError("START TRANSACTION; COMMIT FLUSH"), -1);
    EXPECT_EQ(Dump(), Changed);
  }
}

TEST_F(MdbSQLTransaction, TheDatabaseStaysHeldUntilTheTransactionEnds) {
  MakeNotes();
  ASSERT_EQ(ExecError("START TRANSACTION"), -1);
  // The query that started it is gone; its session, and with it the transaction, lives on.
  EXPECT_EQ(ExecError("START TRANSACTION"), 10814);
  EXPECT_EQ(ExecError("ROLLBACK"), -1);
  EXPECT_EQ(ExecError("ROLLBACK"), 10818);
  EXPECT_EQ(ExecError("COMMIT"), 10816);
}

TEST_F(MdbSQLTransaction, TheTemporaryDatabaseHasNoTransactions) {
  std::unique_ptr<TMdbQuery> Q(NewQuery("START TRANSACTION"));
  Q->SetDatabaseName("TEMP");
  EXPECT_EQ(MdbErrorOf([&] { Q->ExecSQL(); }), 10831);
  // Nothing was started, so nothing holds the database.
  EXPECT_EQ(ExecError("ROLLBACK"), 10818);
}

TEST_F(MdbSQLTransaction, ParseErrors) {
  const CodeCase Cases[] = {
      {"START", 10845},
      {"START WORK", 10846},
      {"COMMIT", 10816},
      {"ROLLBACK", 10818},
      {"ROLLBACK WORK", 10818},
      // Nothing follows the statement: a tail asking for something else is refused, not dropped.
      {"START TRANSACTION ISOLATION", 30192,
       "Unexpected token 'ISOLATION' found at line 1, column 19 - Native error: 30192"},
      {"COMMIT FLUSH now", 30192},
      {"ROLLBACK TO SAVEPOINT s", 30192},
  };
  ExpectCodes(Cases);
}

TEST_F(MdbSQLAdmin, CreateAndDropDatabase) {
  auto Exists = [](const char* Name) {
    TMdbDatabase D(nullptr);
    D.SetInMemory(true);
    D.SetDatabaseName(Name);
    return D.Exists();
  };
  ASSERT_EQ(ExecError("CREATE DATABASE db1"), -1);
  EXPECT_TRUE(Exists("db1"));
  ASSERT_EQ(ExecError("CREATE DATABASE MEMORY db2"), -1);
  EXPECT_TRUE(Exists("db2"));
  EXPECT_EQ(ExecError("DROP DATABASE MEMORY db1"), -1);
  EXPECT_FALSE(Exists("db1"));
  EXPECT_EQ(ExecError("DROP DATABASE db2"), -1);
  EXPECT_FALSE(Exists("db2"));
  // Only memory databases exist.
  EXPECT_EQ(ExecError("CREATE DATABASE FILE d PAGESIZE 8192 MAXSESSIONSCOUNT 4"), 30901);

  const CodeCase Cases[] = {
      {"CREATE DATABASE", 11748},
      {"CREATE DATABASE 1", 11749},
      {"CREATE DATABASE MEMORY", 30161},
      {"CREATE DATABASE MEMORY 1", 11750},
      {"CREATE DATABASE FILE 1", 11755},
      {"CREATE DATABASE FILE d PAGESIZE x", 11756},
      {"DROP DATABASE", 11752},
      {"DROP DATABASE ,", 11753},
      {"DROP DATABASE MEMORY ,", 11754},
      {"DROP DATABASE FILE ,", 11758},
      // One database per statement: a second name is refused, not dropped unseen.
      {"CREATE DATABASE db1, db2", 30192},
      {"CREATE DATABASE MEMORY db1 db2", 30192},
      {"DROP DATABASE db1 db2", 30192},
  };
  ExpectCodes(Cases);
  EXPECT_FALSE(Exists("db1"));
}

TEST_F(MdbSQLAdmin, ADatabaseInUseIsNotDropped) {
  ASSERT_EQ(ExecError("CREATE DATABASE busy"), -1);
  TMdbTable T(nullptr);
  T.SetDatabaseName("busy");
  T.SetTableName(u"t");
  T.FieldDefs().Add(u"a", ftInteger);
  T.CreateTable();
  T.Open();
  T.Append();
  T.FieldByName(u"a")->SetAsInteger(1);
  T.Post();
  EXPECT_EQ(ExecError("DROP DATABASE MEMORY busy"), 11945);
  // The open table still works on its database.
  T.Append();
  T.FieldByName(u"a")->SetAsInteger(2);
  T.Post();
  EXPECT_EQ(T.RecordCount(), 2);
  T.Close();
}

}  // namespace
