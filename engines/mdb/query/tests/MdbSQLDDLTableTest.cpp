// The table definition statements: what the column and constraint clauses collect, the errors of a bad
// definition, and what CREATE, DROP, EMPTY, ALTER and RENAME TABLE do to the database.
#include <functional>
#include <string>
#include <vector>

#include "MdbQueryTestSupport.h"
#include "engines/mdb/components/MdbDefinitions.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbLexer.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/query/MdbSQLDDLTable.h"
#include "engines/mdb/query/MdbSQLViews.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbManagers.h"
#include "engines/mdb/storage/MdbRowWriter.h"
#include "engines/mdb/storage/MdbSession.h"
#include "engines/mdb/storage/MdbTableData.h"

namespace {

using mdbsql::TMdbDDLAlterTable;
using mdbsql::TMdbDDLCreateTable;
using mdbsql::TSQLFieldDef;

// A CREATE TABLE statement parsed from its text, the lexer kept alive beside it.
struct TParsedCreate {
  explicit TParsedCreate(const std::string& SQL) : Lexer(UTF8ToString(SQL)) {
    Lexer.GetNextCommand();
    TToken T;
    Lexer.GetCurrentToken(T);
    Lexer.GetNextToken(T);  // CREATE -> TABLE, as the dispatcher leaves it
    Statement = std::make_unique<TMdbDDLCreateTable>(&Lexer, TMdbSQLDatabaseParams{}, nullptr);
  }
  const TSQLFieldDef& Column(int i) const { return *Statement->SQLFieldDefs.GetDef(i); }
  TMdbLexer Lexer;
  std::unique_ptr<TMdbDDLCreateTable> Statement;
};

// The native code parsing SQL raises, with its message (-1: none).
std::pair<int, std::string> ParseError(const std::string& SQL) {
  try {
    TMdbLexer L(UTF8ToString(SQL));
    L.GetNextCommand();
    TToken T;
    L.GetCurrentToken(T);
    L.GetNextToken(T);
    if (SQL.rfind("ALTER", 0) == 0) TMdbDDLAlterTable A(&L, TMdbSQLDatabaseParams{}, nullptr);
    else TMdbDDLCreateTable C(&L, TMdbSQLDatabaseParams{}, nullptr);
  } catch (const EMdbException& E) {
    return {E.NativeError, StringToUTF8(E.Message())};
  }
  return {-1, ""};
}

// The lexer's keyword table is made when the engine starts.
class MdbSQLDDLClauses : public MdbSqlTest {};

TEST_F(MdbSQLDDLClauses, ColumnTypesAndSizes) {
  struct Case {
    const char* Column;
    TMdbAdvancedFieldType Type;
    std::int32_t Length;
  };
  const Case Cases[] = {
      {"a VARCHAR(20)", aftString, 20},
      {"a DECIMAL(5,2)", aftExtended, 0},
      {"a NUMERIC(3)", aftSmallint, 0},
      {"a NUMERIC(2)", aftShortint, 0},
      {"a NUMERIC(9)", aftInteger, 0},
      {"a NUMERIC(10)", aftLargeint, 0},
      {"a DECIMAL", aftInteger, 0},
      {"a GUID", aftChar, 38},
      {"a INTEGER", aftInteger, 0},
      {"a AUTOINC(SMALLINT)", aftAutoIncSmallint, 0},
      {"a AUTOINC(LARGEINT, INCREMENT 2, INITIALVALUE 10, NOMAXVALUE)", aftAutoIncLargeint, 0},
  };
  for (const Case& C : Cases) {
    TParsedCreate P(std::string("CREATE TABLE t (") + C.Column + ")");
    SCOPED_TRACE(C.Column);
    ASSERT_EQ(P.Statement->SQLFieldDefs.GetCount(), 1);
    EXPECT_EQ(P.Column(0).FieldType, C.Type);
    EXPECT_EQ(P.Column(0).Length, C.Length);
  }
  TParsedCreate P("CREATE TABLE t (a AUTOINC(LARGEINT, INCREMENT 2, INITIALVALUE 10, NOMAXVALUE, CYCLED))");
  EXPECT_EQ(P.Column(0).AutoincIncrement, 2);
  EXPECT_EQ(P.Column(0).AutoincLastValue, 10);
  EXPECT_EQ(P.Column(0).AutoincMaxValue, INT64_MAX);
  EXPECT_TRUE(P.Column(0).newAutoincCycled && P.Column(0).AutoincCycled);
  EXPECT_FALSE(P.Column(0).newAutoincMinValue);
  // A counter's options may be negative (one counting down), as the table script writes them.
  TParsedCreate N("CREATE TABLE t (a AUTOINC(LARGEINT INITIALVALUE -10 INCREMENT -2 MINVALUE -9223372036854775808 "
                  "MAXVALUE +5))");
  EXPECT_EQ(N.Column(0).AutoincLastValue, -10);
  EXPECT_EQ(N.Column(0).AutoincIncrement, -2);
  EXPECT_EQ(N.Column(0).AutoincMinValue, INT64_MIN);
  EXPECT_EQ(N.Column(0).AutoincMaxValue, 5);
}

// Each bad definition raises its own code; a word that is no column option is refused, not skipped.
TEST_F(MdbSQLDDLClauses, BadDefinitionsRaiseTheirCodes) {
  struct Case {
    const char* SQL;
    int Code;
  };
  const Case Cases[] = {
      {"CREATE TABLE t (a VARCHAR)", 30233},
      {"CREATE TABLE t (a VARCHAR(x))", 30235},
      {"CREATE TABLE t (a NOSUCHTYPE)", 30232},
      {"CREATE TABLE t (a 'text')", 30228},
      {"CREATE TABLE t a INTEGER", 30226},
      {"CREATE TABLE t (a INTEGER) COMMENT", 30161},
      {"CREATE TABLE t (a INTEGER NOT)", 30237},
      {"CREATE TABLE t (a INTEGER, , b INTEGER)", 30227},
      {"CREATE TABLE t (a DECIMAL(5 2))", 12518},
      {"CREATE TABLE t (a AUTOINCINTEGER(BYTE))", 30294},
      {"CREATE TABLE t (a AUTOINC(DOUBLE))", 30295},
      {"CREATE TABLE t (a INTEGER DEFAULT 1 DEFAULT 2)", 30299},
      {"CREATE TABLE t (a INTEGER FOO)", 30229},
      {"CREATE TABLE t (a INTEGER 5 6)", 30229},
      {"CREATE TABLE t (a INTEGER REFERENCES p)", 30229},
      {"CREATE TABLE t (a INTEGER NOT 5)", 30237},
      {"CREATE TABLE t (a INTEGER NOT FOO)", 30237},
      {"CREATE TABLE t (a INTEGER NOT DEFAULT)", 2011},
      {"CREATE TABLE t (a INTEGER BLOBCOMPRESSIONMODE 300)", 30291},
      {"CREATE TABLE t (a INTEGER BLOBBLOCKSIZE x)", 30292},
      {"CREATE TABLE t (a BLOB BLOBBLOCKSIZE -5)", 30292},
      {"CREATE TABLE t (a BLOB BLOBCOMPRESSIONMODE -1)", 30292},
      {"CREATE TABLE t (a AUTOINC(INCREMENT - x))", 30292},
      {"CREATE TABLE t (a AUTOINC(INCREMENT -9223372036854775809))", 30291},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY a)", 30327},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a b))", 30245},
      {"CREATE TABLE t (a INTEGER, FOREIGN (a) REFERENCES p)", 11467},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) p)", 11477},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES p MATCH SOME)", 11471},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES p ON INSERT CASCADE)", 11472},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES p ON DELETE CASCADE ON DELETE NO ACTION)", 11473},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES p ON DELETE SET ZERO)", 11474},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES p ON DELETE NO WAY)", 11475},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES p ON DELETE RESTRICT)", 11476},
      {"CREATE TABLE t (a INTEGER) COMMENT ,", 11963},
      {"CREATE TABLE IF EXISTS t (a INTEGER)", 12464},
      {"CREATE TABLE IF NOT t (a INTEGER)", 12465},
      {"CREATE TABLE t (a INTEGER) x", 30246},
      {"CREATE TABLE t (a INTEGER) COMMENT 'c' x", 30246},
      {"ALTER TABLE t ADD n INTEGER", 30226},
      {"ALTER TABLE t SELECT (n INTEGER)", 30252},
      {"ALTER TABLE t x 5", 30253},
      {"ALTER TABLE t RENAME a b", 30352},
      {"ALTER TABLE t DROP CONSTRAINT fk NOW", 11496},
      {"ALTER TABLE t RENAME a TO b c", 30246},
      {"ALTER TABLE t RENAME TO u v", 30246},
      {"ALTER TABLE t ADD (n INTEGER) DROP m", 30246},
      {"ALTER TABLE t DROP a, b c", 30246},
      {"CREATE TABLE", 30249},
      {"CREATE TABLE t (a DECIMAL(x))", 12517},
      {"CREATE TABLE t (a DECIMAL(5, x))", 12519},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (5))", 30244},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY fk x (a) REFERENCES p)", 11468},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (5) REFERENCES p)", 11469},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a b) REFERENCES p)", 11470},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES 5)", 11478},
      {"CREATE TABLE t (a INTEGER CONSTRAINT 5 NOT NULL)", 11495},
      {"ALTER TABLE", 30261},
      {"ALTER TABLE t DROP (a b)", 30236},
      {"ALTER TABLE t DROP CONSTRAINT 5", 11495},
      // A new name is a name: before, "," or "5" became the table's or column's name.
      {"ALTER TABLE t RENAME TO ,", 30230},
      {"ALTER TABLE t RENAME a TO 5", 30227},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    EXPECT_EQ(ParseError(C.SQL).first, C.Code) << ParseError(C.SQL).second;
  }
  // The token after NOT is named, with where it stands.
  EXPECT_EQ(ParseError("CREATE TABLE t (a INTEGER NOT\n  5)").second,
            "Keyword NULL expected after NOT, but '5' found at line 2, column 3 - Native error: 30237");
}

// A BLOB compression mode its algorithm cannot compress with (bzip2 and PPM take 1 to 9, zlib 0 to 9)
// is refused where the column is defined, by CREATE and by ALTER: such a table once took no BLOB at
// all (every insert refused with 10085). The modes an algorithm takes store and read back.
TEST_F(MdbSQLDDLClauses, ABlobCompressionModeItsAlgorithmCannotUseIsRefusedWhereItIsDefined) {
  struct TCase {
    const char* Column;
    bool Made;
  };
  const TCase Cases[] = {
      {"MEMO BLOBCOMPRESSIONALGORITHM BZIP BLOBCOMPRESSIONMODE 0", false},
      {"MEMO BLOBCOMPRESSIONALGORITHM PPM BLOBCOMPRESSIONMODE 0", false},
      {"BLOB BLOBCOMPRESSIONALGORITHM BZIP", false},
      {"WIDEMEMO BLOBCOMPRESSIONALGORITHM BZIP BLOBCOMPRESSIONMODE 10", false},
      {"BLOB BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 10", false},
      {"MEMO BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 0", true},
      {"MEMO BLOBCOMPRESSIONALGORITHM BZIP BLOBCOMPRESSIONMODE 1", true},
      {"MEMO BLOBCOMPRESSIONALGORITHM PPM BLOBCOMPRESSIONMODE 9", true},
      {"MEMO BLOBCOMPRESSIONMODE 0", true},
      {"MEMO BLOBCOMPRESSIONMODE 200", true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Column);
    std::string Refusal;
    try {
      Exec(std::string("CREATE TABLE c (id INTEGER, b ") + C.Column + ")");
    } catch (const Exception& E) {
      Refusal = StringToUTF8(E.Message());
    }
    const int Code = Refusal.empty() ? -1 : 0;
    if (!C.Made) {
      EXPECT_NE(Refusal.find("BLOB compression mode"), std::string::npos) << Refusal;
      EXPECT_NE(Refusal.find("11435"), std::string::npos) << Refusal;
      EXPECT_NE(ExecError("SELECT * FROM c"), -1);  // no table was made
      continue;
    }
    ASSERT_EQ(Code, -1);
    Exec("INSERT INTO c VALUES (1, 'abcabcabc')");
    EXPECT_EQ(Select("SELECT b FROM c"), Lines({"abcabcabc"}));
    Exec("DROP TABLE c");
  }
  // ALTER adds no such column, and the table stays as it was.
  Exec("CREATE TABLE a (id INTEGER)");
  EXPECT_NE(ExecError("ALTER TABLE a ADD (b MEMO BLOBCOMPRESSIONALGORITHM PPM BLOBCOMPRESSIONMODE 0)"), -1);
  Exec("INSERT INTO a VALUES (1)");
  EXPECT_EQ(Select("SELECT * FROM a"), Lines({"1"}));
}

TEST_F(MdbSQLDDLClauses, NullabilityDefaultsAndBounds) {
  TParsedCreate P(
      "CREATE TABLE t (a INTEGER NOT NULL DEFAULT 1 + 2, b DOUBLE NULL DEFAULT 1 MINVALUE 1.5 MAXVALUE 9.25,"
      " c VARCHAR(5) CONSTRAINT cn NOT NULL DEFAULT NULL MAXVALUE 'm', d INTEGER MINVALUE -5 NOMAXVALUE)");
  const TSQLFieldDef &A = P.Column(0), &B = P.Column(1), &C = P.Column(2), &D = P.Column(3);
  EXPECT_TRUE(A.newRequired && A.Required);
  EXPECT_TRUE(B.newRequired && !B.Required);
  EXPECT_TRUE(C.newRequired && C.Required);
  EXPECT_FALSE(D.newRequired);
  // DEFAULT is evaluated now and held in the column's type.
  EXPECT_EQ(A.DefaultValue->DataType(), bftSignedInt32);
  EXPECT_EQ(A.DefaultValue->AsInteger(), 3);
  EXPECT_EQ(B.DefaultValue->DataType(), bftDouble);
  EXPECT_TRUE(C.newDefaultValue && C.DefaultValue->IsNull());
  // Bounds are held in the column's type too: a real bound keeps its fraction, a text bound its text.
  EXPECT_EQ(B.MinValue->DataType(), bftDouble);
  EXPECT_DOUBLE_EQ(B.MinValue->AsDouble(), 1.5);
  EXPECT_DOUBLE_EQ(B.MaxValue->AsDouble(), 9.25);
  EXPECT_TRUE(C.newMaxValue && C.MaxValue->IsStringDataType());
  EXPECT_EQ(StringToUTF8(C.MaxValue->AsWideString()), "m");
  EXPECT_EQ(D.MinValue->AsInteger(), -5);
  EXPECT_TRUE(D.newMaxValue && D.MaxValue->IsNull());
  // A default cannot read a column: there is no row when it is evaluated.
  EXPECT_EQ(ParseError("CREATE TABLE t (a INTEGER, b INTEGER DEFAULT a + 1)").first, 30298);
}

TEST_F(MdbSQLDDLClauses, PrimaryKeysUniqueAndForeignKeys) {
  {
    TParsedCreate P("CREATE TABLE t (a INTEGER PRIMARY KEY DESC NOCASE, b INTEGER UNIQUE)");
    ASSERT_EQ(P.Statement->PrimaryKeyFields.size(), 1u);
    EXPECT_TRUE(P.Statement->PrimaryKeyFields[0].desc);
    EXPECT_TRUE(P.Statement->PrimaryKeyFields[0].nocase);
    EXPECT_TRUE(P.Statement->PrimaryIndexName.empty());
    EXPECT_EQ(P.Statement->UniqueFields->Count(), 1);
  }
  // A constraint's name stays with the key wherever the constraint stands.
  for (const char* SQL : {"CREATE TABLE t (CONSTRAINT pk PRIMARY KEY (a, b DESC), a INTEGER, b INTEGER)",
                          "CREATE TABLE t (a INTEGER, b INTEGER, CONSTRAINT pk PRIMARY KEY (a, b DESC))",
                          "CREATE TABLE t (a INTEGER, PRIMARY KEY pk (a, b DESC), b INTEGER)"}) {
    SCOPED_TRACE(SQL);
    TParsedCreate P(SQL);
    EXPECT_EQ(StringToUTF8(P.Statement->PrimaryIndexName), "pk");
    ASSERT_EQ(P.Statement->PrimaryKeyFields.size(), 2u);
    EXPECT_TRUE(P.Statement->PrimaryKeyFields[1].desc);
    EXPECT_EQ(P.Statement->SQLFieldDefs.GetCount(), 2);
  }
  TParsedCreate P(
      "CREATE TABLE t (a INTEGER, b INTEGER, CONSTRAINT fk FOREIGN KEY (a, b) REFERENCES t2 MATCH FULL "
      "ON DELETE CASCADE ON UPDATE SET NULL, FOREIGN KEY f2 (b) REFERENCES t3) COMMENT 'note'");
  ASSERT_TRUE(P.Statement->FForeignKeyDefs);
  ASSERT_EQ(P.Statement->FForeignKeyDefs->Count(), 2);
  const TMdbForeignKeyDef* F = P.Statement->FForeignKeyDefs->GetDef(0);
  EXPECT_EQ(StringToUTF8(F->Name), "fk");
  EXPECT_EQ(StringToUTF8(F->Columns), "a;b");
  EXPECT_EQ(StringToUTF8(F->ReferencedTableName), "t2");
  EXPECT_EQ(F->MatchType, fkmtFull);
  EXPECT_EQ(F->DeleteAction, fkaCascade);
  EXPECT_EQ(F->UpdateAction, fkaSetNull);
  EXPECT_EQ(StringToUTF8(P.Statement->FForeignKeyDefs->GetDef(1)->Name), "f2");
  EXPECT_EQ(StringToUTF8(P.Statement->FComment), "note");
  EXPECT_TRUE(TParsedCreate("CREATE TABLE t (a INTEGER) COMMENT NULL").Statement->FComment.empty());
}

TEST_F(MdbSQLDDLClauses, CopiesCarryEveryClause) {
  TParsedCreate P(
      "CREATE TABLE IF NOT EXISTS t (a INTEGER DEFAULT 4, b INTEGER, CONSTRAINT pk PRIMARY KEY (a), "
      "FOREIGN KEY (b) REFERENCES u ON DELETE CASCADE) COMMENT 'c'");
  std::unique_ptr<mdbsql::TMdbSQLCommand> Copy = P.Statement->MakeCopy(nullptr, nullptr);
  auto* C = dynamic_cast<TMdbDDLCreateTable*>(Copy.get());
  ASSERT_NE(C, nullptr);
  EXPECT_TRUE(C->FIfNotExists);
  ASSERT_EQ(C->SQLFieldDefs.GetCount(), 2);
  EXPECT_EQ(C->SQLFieldDefs.GetDef(0)->DefaultValue->AsInteger(), 4);
  EXPECT_NE(C->SQLFieldDefs.GetDef(0)->DefaultValue.get(), P.Column(0).DefaultValue.get());
  EXPECT_EQ(StringToUTF8(C->PrimaryIndexName), "pk");
  ASSERT_TRUE(C->FForeignKeyDefs);
  EXPECT_EQ(C->FForeignKeyDefs->GetDef(0)->DeleteAction, fkaCascade);
  EXPECT_EQ(StringToUTF8(C->FComment), "c");
  TSQLFieldDef D;
  EXPECT_THROW(D.Assign(nullptr), EMdbException);
}

class MdbSQLDDLTable : public MdbSqlTest {
 protected:
  bool Exists(const String& Name) {
    TMdbTable T(nullptr);
    T.SetTableName(Name);
    return T.Exists();
  }
  // The table opened on a component the test owns.
  std::unique_ptr<TMdbTable> Open(const String& Name) {
    auto T = std::make_unique<TMdbTable>(nullptr);
    T->SetTableName(Name);
    T->Open();
    return T;
  }
};

TEST_F(MdbSQLDDLTable, CreateTableMakesColumnsKeysAndConstraints) {
  Exec("CREATE TABLE p (id INTEGER NOT NULL PRIMARY KEY DESC, code VARCHAR(8) UNIQUE, n INTEGER DEFAULT 7) "
       "COMMENT 'parents'");
  Exec("CREATE TABLE c (id INTEGER, pid INTEGER, CONSTRAINT c_pk PRIMARY KEY (id), "
       "CONSTRAINT fk_p FOREIGN KEY (pid) REFERENCES p ON DELETE CASCADE)");
  std::unique_ptr<TMdbTable> P = Open(u"p");
  ASSERT_EQ(P->Fields().Count(), 3);
  EXPECT_TRUE(P->RestructureFieldDefs().Find(u"id")->Required);
  EXPECT_EQ(P->RestructureFieldDefs().Find(u"code")->Size, 8);
  EXPECT_EQ(P->RestructureFieldDefs().Find(u"n")->DefaultValue()->AsInteger(), 7);
  EXPECT_EQ(StringToUTF8(P->Comment()), "parents");
  bool Primary = false, Unique = false;
  for (int i = 0; i < P->IndexDefs().Count(); ++i) {
    const TIndexDef* D = P->IndexDefs()[i];
    const std::string Name = StringToUTF8(D->Name());
    if (D->Options() & ixPrimary) {
      Primary = true;
      EXPECT_EQ(Name.rfind("C_PK$id", 0), 0u) << Name;
      EXPECT_EQ(StringToUTF8(D->DescFields()), "id");
    } else if (D->Options() & ixUnique) {
      Unique = true;
      EXPECT_EQ(Name.rfind("C_Unique$code", 0), 0u) << Name;
    }
  }
  EXPECT_TRUE(Primary && Unique);
  P->Close();
  std::unique_ptr<TMdbTable> C = Open(u"c");
  ASSERT_NE(C->IndexDefs().Find(u"c_pk"), nullptr);
  ASSERT_NE(C->ForeignKeyDefs().Find(u"fk_p"), nullptr);
  EXPECT_EQ(C->ForeignKeyDefs().Find(u"fk_p")->DeleteAction, fkaCascade);
}

// What each statement does to the database, in order; each row names the error it must raise (-1 none).
TEST_F(MdbSQLDDLTable, StatementsInSequence) {
  struct Case {
    const char* SQL;
    int Code;
  };
  const Case Cases[] = {
      {"CREATE TABLE t (a INTEGER)", -1},
      {"CREATE TABLE t (a INTEGER)", 30247},
      {"CREATE TABLE IF NOT EXISTS t (b INTEGER)", -1},
      {"CREATE TABLE bad (a INTEGER, FOREIGN KEY (a) REFERENCES nosuch)", 30248},
      {"EMPTY TABLE nosuch", 12457},
      {"EMPTY TABLE IF EXISTS nosuch", -1},
      {"EMPTY TABLE t", -1},
      {"DROP TABLE nosuch", 30250},
      {"DROP TABLE IF EXISTS nosuch", -1},
      {"RENAME TABLE t TO u", -1},
      {"RENAME u TO v", -1},
      {"ALTER TABLE v RENAME TO w", -1},
      {"ALTER TABLE w RENAME a TO b", -1},
      {"ALTER TABLE w RENAME nosuch TO c", 30265},
      {"ALTER TABLE nosuch RENAME TO x", 30265},
      {"ALTER TABLE w MODIFY COMMENT 'noted'", -1},
      {"DROP TABLE w RESTRICT", -1},
      {"DROP TABLE w", 30250},
      // A table whose only foreign key is on itself is dropped without CASCADE.
      {"CREATE TABLE tree (id INTEGER PRIMARY KEY, parent INTEGER, FOREIGN KEY (parent) REFERENCES tree)", -1},
      {"DROP TABLE tree", -1},
      {"CREATE TABLE p (id INTEGER PRIMARY KEY)", -1},
      {"CREATE TABLE c (id INTEGER, pid INTEGER, CONSTRAINT fk FOREIGN KEY (pid) REFERENCES p)", -1},
      {"DROP TABLE p", 30250},
      {"ALTER TABLE c DROP CONSTRAINT fk CASCADE", -1},
      {"DROP TABLE p", -1},
      {"ALTER TABLE c ADD FOREIGN KEY fk2 (pid) REFERENCES c", 30265},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    EXPECT_EQ(ExecError(C.SQL), C.Code);
  }
  EXPECT_FALSE(Exists(u"t"));
  EXPECT_FALSE(Exists(u"w"));
  EXPECT_FALSE(Exists(u"tree"));
  EXPECT_TRUE(Exists(u"c"));
  EXPECT_FALSE(Exists(u"bad"));
}

// The statements the dispatcher hands over bare or with a misspelt IF, and the errors an ALTER wraps
// with the whole message of the error it caught.
TEST_F(MdbSQLDDLTable, BareStatementsAndWrappedErrors) {
  struct Case {
    const char* SQL;
    int Code;
    const char* Wrapped;  // text the message must hold; empty: not checked
  };
  const Case Cases[] = {
      {"DROP TABLE", 30251, ""},
      {"DROP TABLE IF t", 12463, ""},
      {"EMPTY TABLE", 12461, ""},
      {"EMPTY TABLE IF t", 12462, ""},
      {"RENAME TABLE", 30354, ""},
      {"RENAME TABLE t INTO u", 30355, ""},
      {"RENAME TABLE t TO 5", 30230, ""},
      {"ALTER TABLE t ADD (a INTEGER)", 30265, "Field by name 'a' already exists - Native error: 30351"},
      {"ALTER TABLE t MODIFY (nosuch INTEGER)", 30265, "Field 't.nosuch' not found - Native error: 30259"},
      {"ALTER TABLE t DROP nosuch", 30265, "Native error: 30349"},
      {"ALTER TABLE t ADD (n INTEGER NOT NULL)", 30265, "Cannot copy data due to error"},
  };
  MakeTable(u"t", {{u"a", ftInteger}}, {{"1"}});
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    EXPECT_EQ(ExecError(C.SQL), C.Code);
    const std::string Message = MessageOf([&] { Exec(C.SQL); });
    EXPECT_NE(Message.find(C.Wrapped), std::string::npos) << Message;
  }
  EXPECT_NE(MessageOf([&] { Exec("ALTER TABLE t ADD (n INTEGER NOT NULL)"); }).find("Native error: 30347"),
            std::string::npos);
  EXPECT_EQ(Select("SELECT * FROM t"), Lines({"1"}));
}

// A statement run without a session names its own code instead of touching a null pointer.
TEST_F(MdbSQLDDLTable, WithoutASessionNothingRuns) {
  struct Case {
    const char* SQL;
    int Code;
  };
  const Case Cases[] = {
      {"CREATE VIEW v AS SELECT a FROM t", 12598},
      {"DROP VIEW v", 12605},
      {"ALTER TABLE t MODIFY COMMENT 'c'", 12100},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    TMdbLexer L(UTF8ToString(C.SQL));
    L.GetNextCommand();
    TToken T;
    L.GetCurrentToken(T);
    const bool IsCreate = IsReservedWord(T, rwCREATE), IsDrop = IsReservedWord(T, rwDROP);
    L.GetNextToken(T);
    std::unique_ptr<mdbsql::TMdbSQLCommand> S;
    if (IsCreate) S = std::make_unique<mdbsql::TMdbDDLCreateView>(&L, TMdbSQLDatabaseParams{}, nullptr);
    else if (IsDrop) S = std::make_unique<mdbsql::TMdbDDLDropView>(&L, TMdbSQLDatabaseParams{}, nullptr);
    else S = std::make_unique<TMdbDDLAlterTable>(&L, TMdbSQLDatabaseParams{}, nullptr);
    bool ReadOnly = false;
    EXPECT_EQ(MdbErrorOf([&] { S->ExecSQL(true, false, ReadOnly); }), C.Code);
  }
}

// A default a date column cannot hold (a day number outside 0001-01-01 .. 9999-12-31, milliseconds
// outside the day) is refused where it is defined, as CAST refuses it: each row given it would hold a
// date no read can show. One it holds goes into the rows that take it.
TEST_F(MdbSQLDDLTable, ADefaultNoCalendarHoldsIsRefusedWhereItIsDefined) {
  struct Case {
    const char* Type;
    const char* Default;
    int Code;
  };
  const Case Cases[] = {
      {"DATE", "0", 30051},         {"DATE", "-2147483648", 30051}, {"DATE", "3652060", 30051},
      {"DATETIME", "0", 30051},     {"TIMESTAMP", "-5", 30051},     {"TIME", "-1", 30051},
      {"TIME", "86400000", 30051},  {"DATE", "5", -1},              {"DATETIME", "3652059", -1},
      {"TIME", "86399999", -1},     {"DATE", "CAST(5 AS SMALLINT)", -1},
  };
  MakeTable(u"k", {{u"id", ftInteger}}, {{"1"}});
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Type) + " DEFAULT " + C.Default);
    const std::string Column = std::string("d ") + C.Type + " DEFAULT " + C.Default;
    EXPECT_EQ(ExecError("CREATE TABLE t (id INTEGER, " + Column + ")"), C.Code);
    EXPECT_EQ(ExecError("ALTER TABLE k ADD (" + Column + ")"), C.Code);
    if (C.Code != -1) {
      EXPECT_FALSE(Exists(u"t"));
      continue;
    }
    Exec("INSERT INTO t (id) VALUES (1)");
    const std::string Cast = std::string("CAST(") + C.Default + " AS " + C.Type + ")";
    EXPECT_EQ(Select("SELECT d FROM t"), Select("SELECT " + Cast + " FROM k"));
    EXPECT_EQ(Select("SELECT d FROM k"), Select("SELECT " + Cast + " FROM k"));
    Exec("DROP TABLE t");
    Exec("ALTER TABLE k DROP d");
  }
}

// A DEFAULT of a large kind is a value of its own in every row that takes it: a row inserted without
// the column (by the row path, the dataset's path and INSERT ... SELECT), a row the table component
// appends without setting it, a row inserted after ALTER ... MODIFY gave the column its default, and
// each row already in the table when ALTER ... ADD brings the column. Such a row reads the default by
// SQL and through the component's field, keeps it through a save and a load of the table and of all
// tables, and passes UPDATE and DELETE; each value owns one block of the table's, no more.
TEST_F(MdbSQLDDLTable, ALargeKindDefaultIsAValueOfItsOwnInEveryRowThatTakesIt) {
  enum class TWay { InsertWithoutColumn, ComponentAppend, AlterModify, AlterAdd };
  const std::pair<TWay, const char*> Ways[] = {
      {TWay::InsertWithoutColumn, "INSERT without the column"},
      {TWay::ComponentAppend, "the component's Append"},
      {TWay::AlterModify, "ALTER ... MODIFY"},
      {TWay::AlterAdd, "ALTER ... ADD"},
  };
  const char* Kinds[] = {
      "MEMO", "WIDEMEMO", "BLOB", "GRAPHIC", "MEMO BLOBCOMPRESSIONALGORITHM ZLIB",
      "WIDEMEMO BLOBCOMPRESSIONALGORITHM ZLIB BLOBBLOCKSIZE 16",
  };
  // Longer than the 8 bytes of a BLOB column's slot.
  const std::string Text = "a default longer than a slot";
  for (const char* Kind : Kinds)
    for (const auto& [Way, WayName] : Ways) {
      SCOPED_TRACE(std::string(Kind) + " by " + WayName);
      const std::string Column = std::string("C ") + Kind + " DEFAULT '" + Text + "'";
      if (Exists(u"b")) Exec("DROP TABLE b");
      switch (Way) {
        case TWay::InsertWithoutColumn:
          Exec("CREATE TABLE b (ID INTEGER, " + Column + ")");
          EXPECT_EQ(Exec("INSERT INTO b (ID) VALUES (2)"), 1);
          break;
        case TWay::ComponentAppend: {
          Exec("CREATE TABLE b (ID INTEGER, " + Column + ")");
          std::unique_ptr<TMdbTable> T = Open(u"b");
          T->Append();
          T->FieldByName(u"ID")->SetAsInteger(2);
          // The new row shows its default before it is posted.
          EXPECT_EQ(StringToUTF8(T->FieldByName(u"C")->AsString()), Text);
          T->Post();
          break;
        }
        case TWay::AlterModify:
          Exec(std::string("CREATE TABLE b (ID INTEGER, C ") + Kind + ")");
          Exec("INSERT INTO b (ID) VALUES (7)");
          Exec("ALTER TABLE b MODIFY (" + Column + ")");
          // A row that was NULL keeps its NULL: the default is for the rows inserted from now on.
          EXPECT_EQ(Select("SELECT ID FROM b WHERE C IS NULL"), Lines({"7"}));
          Exec("DELETE FROM b WHERE ID = 7");
          EXPECT_EQ(Exec("INSERT INTO b (ID) VALUES (2)"), 1);
          break;
        case TWay::AlterAdd:
          Exec("CREATE TABLE b (ID INTEGER)");
          Exec("INSERT INTO b (ID) VALUES (2)");
          Exec("ALTER TABLE b ADD (" + Column + ")");
          break;
      }
      // Row 1 is given the value, row 3 NULL; row 4 takes the default through the dataset's path (a
      // text for the integer), row 5 through INSERT ... SELECT.
      Exec("INSERT INTO b (ID, C) VALUES (1, '" + Text + "')");
      Exec("INSERT INTO b (ID, C) VALUES (3, NULL)");
      Exec("INSERT INTO b (ID) VALUES ('4')");
      Exec("INSERT INTO b (ID) SELECT ID + 4 FROM b WHERE ID = 1");
      std::vector<int> Defaulted = {2, 4, 5};
      const auto Check = [&](const char* Stage) {
        SCOPED_TRACE(Stage);
        const std::vector<std::string> Given = Select("SELECT C, LENGTH(C) FROM b WHERE ID = 1");
        for (int Id : Defaulted)
          EXPECT_EQ(Select("SELECT C, LENGTH(C) FROM b WHERE ID = " + std::to_string(Id)), Given) << Id;
        EXPECT_EQ(Select("SELECT ID FROM b WHERE C IS NULL"), Lines({"3"}));
        std::unique_ptr<TMdbTable> T = Open(u"b");
        int Rows = 0;
        for (T->First(); !T->Eof(); T->Next(), ++Rows) {
          const int Id = T->FieldByName(u"ID")->AsInteger();
          EXPECT_EQ(StringToUTF8(T->FieldByName(u"C")->AsString()), Id == 3 ? "" : Text) << Id;
        }
        EXPECT_EQ(Rows, static_cast<int>(Defaulted.size()) + 2);
        // One block for each value a row holds: none was left behind by a row given up or cancelled.
        auto* C = dynamic_cast<TMdbLocalCursor*>(T->Handle());
        ASSERT_TRUE(C != nullptr && C->TableData() != nullptr);
        EXPECT_EQ(C->TableData()->Blobs().LiveCount(), Defaulted.size() + 1);
      };
      Check("as inserted");
      Exec("START TRANSACTION");
      EXPECT_EQ(Exec("INSERT INTO b (ID) VALUES (9)"), 1);
      Exec("ROLLBACK");
      Check("after a ROLLBACK of an insert");
      for (const bool AllTables : {false, true}) {
        TMdbTable T(nullptr);
        T.SetTableName(u"b");
        TMemoryStream Saved;
        if (AllTables) T.SaveAllTablesToStream(&Saved, caZLIB, 6, 0);
        else T.SaveTableToStream(&Saved, caNone, 0, 0);
        Saved.SetPosition(0);
        if (AllTables) T.LoadAllTablesFromStream(&Saved);
        else T.LoadTableFromStream(&Saved);
        Check(AllTables ? "after a save and a load of all tables" : "after a save and a load of the table");
      }
      EXPECT_EQ(Exec("UPDATE b SET ID = 6 WHERE ID = 2"), 1);
      Defaulted = {6, 4, 5};
      Check("after an UPDATE");
      EXPECT_EQ(Exec("DELETE FROM b WHERE ID = 6"), 1);
      EXPECT_EQ(Exec("DELETE FROM b WHERE ID IN (4, 5)"), 2);
      Defaulted.clear();
      Check("after a DELETE");
    }
}

// A large kind's DEFAULT holds the bytes an INSERT of the same value stores in the column, whichever
// door gives it: CREATE TABLE's clause (a row inserted without the column), ALTER ... ADD (the rows
// already there and a row inserted afterwards) and the table component's own default (a row it
// appends). Text outside ASCII into a binary column is the system code page's bytes there as in an
// INSERT, never the text's UTF-16 units.
TEST_F(MdbSQLDDLTable, ALargeKindDefaultHoldsTheBytesAnInsertOfItStores) {
  enum class TDoor { CreateTable, AlterAddExistingRow, AlterAddNewRow, Component };
  const std::pair<TDoor, const char*> Doors[] = {
      {TDoor::CreateTable, "CREATE TABLE's DEFAULT"},
      {TDoor::AlterAddExistingRow, "ALTER ... ADD, a row already there"},
      {TDoor::AlterAddNewRow, "ALTER ... ADD, a row inserted afterwards"},
      {TDoor::Component, "the table component's default"},
  };
  struct TKind {
    const char* Name;
    TMdbAdvancedFieldType Type;
  };
  const TKind Kinds[] = {{"BLOB", aftBlob},   {"GRAPHIC", aftGraphic}, {"MEMO", aftMemo},
                         {"FORMATTEDMEMO", aftFormattedMemo}, {"WIDEMEMO", aftWideMemo}};
  // Each literal as SQL writes it and as the component's default is given (UTF-8; nullptr: by SQL
  // only).
  struct TLiteral {
    const char* Sql;
    const char* Text;
  };
  const TLiteral Literals[] = {
      {"'\xC3\x84" "bc'", "\xC3\x84" "bc"},
      {"'\xE4\xB8\xAD\xE6\x96\x87'", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"'it''s'", "it's"},
      {"'abc'", "abc"},
      {"TOBLOB('xP9h')", nullptr},
      {"TOBLOB('AAEC/w==')", nullptr},
  };
  // The bytes column v of table Name's row id holds, in hexadecimal.
  const auto Bytes = [&](const String& Name, int Id) {
    std::unique_ptr<TMdbTable> T = Open(Name);
    std::string Hex;
    for (T->First(); !T->Eof(); T->Next()) {
      if (T->FieldByName(u"id")->AsInteger() != Id) continue;
      TMdbVariant V;
      T->GetFieldValue(&V, 1);
      if (V.IsNull()) return std::string("NULL");
      static const char* const kHex = "0123456789ABCDEF";
      const auto* B = static_cast<const Byte*>(V.PData());
      for (std::int32_t i = 0; i < V.DataSize(); ++i) (Hex += kHex[B[i] >> 4]) += kHex[B[i] & 15];
      return Hex;
    }
    return std::string("no row");
  };
  for (const TKind& K : Kinds)
    for (const TLiteral& L : Literals) {
      const std::string Type = K.Name;
      SCOPED_TRACE(Type + " DEFAULT " + L.Sql);
      // What an INSERT of the literal stores.
      Exec("CREATE TABLE r (id INTEGER, v " + Type + ")");
      if (ExecError(std::string("INSERT INTO r VALUES (1, ") + L.Sql + ")") != -1) {
        Exec("DROP TABLE r");
        continue;
      }
      const std::string Want = Bytes(u"r", 1);
      Exec("DROP TABLE r");
      for (const auto& [Door, DoorName] : Doors) {
        if (Door == TDoor::Component && L.Text == nullptr) continue;
        SCOPED_TRACE(DoorName);
        const std::string Column = std::string("v ") + Type + " DEFAULT " + L.Sql;
        // A MEMO's default is text, which ends at its first zero: binary bytes with a zero inside are
        // refused where they are given, never held cut.
        if ((K.Type == aftMemo || K.Type == aftFormattedMemo) && std::string(L.Sql) == "TOBLOB('AAEC/w==')") {
          EXPECT_EQ(ExecError("CREATE TABLE d (id INTEGER, " + Column + ")"), 30052);
          EXPECT_FALSE(Exists(u"d"));
          break;
        }
        switch (Door) {
          case TDoor::CreateTable:
            Exec("CREATE TABLE d (id INTEGER, " + Column + ")");
            Exec("INSERT INTO d (id) VALUES (1)");
            break;
          case TDoor::AlterAddExistingRow:
          case TDoor::AlterAddNewRow:
            Exec("CREATE TABLE d (id INTEGER)");
            Exec("INSERT INTO d (id) VALUES (" + std::string(Door == TDoor::AlterAddExistingRow ? "1" : "2") + ")");
            Exec("ALTER TABLE d ADD (" + Column + ")");
            if (Door == TDoor::AlterAddNewRow) Exec("INSERT INTO d (id) VALUES (1)");
            break;
          case TDoor::Component: {
            TMdbTable T(nullptr);
            T.SetTableName(u"d");
            TMdbAdvFieldDef* Id = T.AdvFieldDefs().AddFieldDef();
            Id->Name = u"id";
            Id->DataType = aftInteger;
            TMdbAdvFieldDef* V = T.AdvFieldDefs().AddFieldDef();
            V->Name = u"v";
            V->DataType = K.Type;
            V->DefaultValue()->SetAsWideString(UTF8ToString(L.Text));
            T.CreateTable();
            T.Open();
            T.Append();
            T.FieldByName(u"id")->SetAsInteger(1);
            T.Post();
            T.Close();
            break;
          }
        }
        EXPECT_EQ(Bytes(u"d", 1), Want);
        Exec("DROP TABLE d");
      }
    }
}

// A row being inserted or edited holds BLOB blocks of its own (a value written into it, a default it
// took) that only its post hands to the table. Every other way the row goes gives them back: a cancel,
// ClearFields, a handler that raises, a second Append or Insert, the component closed or freed, a
// refused post, a statement that gives its row up, a row writer's row begun again or left unposted.
// Nothing is freed twice, and an edited row's stored value keeps its block until a post replaces it.
// Counted in the table's live blocks: exactly one for each value a row holds.
TEST_F(MdbSQLDDLTable, ARowGivenUpLeavesNoBLOBBlockOfItsOwnBehind) {
  const char* Kinds[] = {"MEMO", "WIDEMEMO", "BLOB", "GRAPHIC", "WIDEMEMO BLOBCOMPRESSIONALGORITHM ZLIB"};
  // Each longer than the 8 bytes of a BLOB column's slot.
  const std::string Stored = "the value of the stored row";
  const std::string Default = "a default longer than a slot";
  const std::string Written = "a value written into the row";
  // What a door is run with: the open component on the table (standing on row 1, which holds Stored;
  // row 2 holds NULL), and Write, which writes Written into the row being changed when the case does.
  struct TRun {
    std::unique_ptr<TMdbTable>& T;
    const std::function<void()>& Write;
    bool Writes;
  };
  struct TDoor {
    const char* Name;
    std::function<void(TRun&)> Run;
    // Row 1's value after the door: Stored, or (edited and posted) the default's, else NULL.
    bool ReplacesStored = false;
  };
  const auto Id = [](TMdbTable& T) { return T.FieldByName(u"ID"); };
  const auto Raise = [](TDataSet&) { throw Exception(u"refused by a handler"); };
  // A row writer on the table's cursor, building its rows in a buffer of their own, and the values it
  // sets (a fresh one each: a value keeps its type).
  const auto WithWriter = [](TRun& R, const std::function<void(TMdbRowWriter&)>& Body) {
    TMdbCursor* C = R.T->Handle();
    TMdbRecordBuffer Row = C->AllocateRecordBuffer();
    const TMdbRecordBufferLoan Loan(*C, Row.get());
    TMdbRowWriter W(*C, Row.get());
    Body(W);
  };
  const auto PutKey = [](TMdbRowWriter& W, int Key) {
    TMdbVariant V;
    V.SetAsInteger(Key);
    W.Set(0, &V);
  };
  const auto PutWritten = [&](TMdbRowWriter& W) {
    TMdbVariant V;
    V.SetAsString(Written);
    W.Set(1, &V);
  };
  // The row begun by Start given row 2's key, so that its post is refused.
  const auto RefusedThenCancel = [&](TRun& R, void (TDataSet::*Start)()) {
    (R.T.get()->*Start)();
    Id(*R.T)->SetAsInteger(2);
    R.Write();
    EXPECT_ANY_THROW(R.T->Post());
    R.T->Cancel();
  };
  const std::vector<TDoor> Doors = {
      {"Cancel of an insert", [&](TRun& R) { R.T->Append(); R.Write(); R.T->Cancel(); }},
      {"Cancel of an edit", [&](TRun& R) { R.T->Edit(); R.Write(); R.T->Cancel(); }},
      {"ClearFields while inserting, then Cancel",
       [&](TRun& R) {
         R.T->Append();
         R.Write();
         R.T->ClearFields();
         R.T->Cancel();
       }},
      {"ClearFields while inserting, then Post",
       [&](TRun& R) {
         R.T->Append();
         R.Write();
         R.T->ClearFields();
         Id(*R.T)->SetAsInteger(3);
         R.T->Post();
       }},
      {"ClearFields while editing, then Cancel",
       [&](TRun& R) {
         R.T->Edit();
         R.Write();
         R.T->ClearFields();
         R.T->Cancel();
       }},
      {"ClearFields while editing, then Post",
       [&](TRun& R) {
         R.T->Edit();
         R.Write();
         R.T->ClearFields();
         Id(*R.T)->SetAsInteger(1);
         R.T->Post();
       },
       true},
      {"ClearFields while setting a key, then Cancel",
       [&](TRun& R) {
         R.T->SetKey();
         Id(*R.T)->SetAsInteger(2);
         R.T->ClearFields();
         // The key's fields are cleared, and the row shown is the stored one still.
         EXPECT_TRUE(Id(*R.T)->IsNull());
         R.T->Cancel();
         EXPECT_EQ(StringToUTF8(R.T->FieldByName(u"C")->AsString()), Stored);
       }},
      {"OnNewRecord raising",
       [&](TRun& R) {
         R.T->OnNewRecord = [&](TDataSet& D) {
           R.Write();
           Raise(D);
         };
         EXPECT_ANY_THROW(R.T->Append());
         R.T->OnNewRecord = nullptr;
         EXPECT_EQ(R.T->State(), dsBrowse);
       }},
      {"OnCalcFields raising while Append reads the rows before the new one",
       [&](TRun& R) {
         R.T->Close();
         R.T->FieldDefs().Update();
         for (int i = 0; i < R.T->FieldDefs().Count(); ++i) R.T->FieldDefs()[i]->CreateField(R.T.get());
         auto* Twice = new TIntegerField(R.T.get());
         Twice->SetFieldName(u"Twice");
         Twice->SetFieldKind(fkCalculated);
         Twice->SetDataSet(R.T.get());
         bool Raising = false;
         R.T->OnCalcFields = [&](TDataSet& D) {
           if (Raising) Raise(D);
           D.FieldByName(u"Twice")->SetAsInteger(2 * D.FieldByName(u"ID")->AsInteger());
         };
         R.T->Open();
         TDataSource Source(nullptr);
         TDataLink Window;
         Source.SetDataSet(R.T.get());
         Window.SetDataSource(&Source);
         Window.SetBufferCount(2);
         Raising = true;
         EXPECT_ANY_THROW(R.T->Append());
         Raising = false;
         R.T->OnCalcFields = nullptr;
         R.T->Close();
       }},
      {"BeforePost raising, then Cancel",
       [&](TRun& R) {
         R.T->BeforePost = Raise;
         R.T->Append();
         Id(*R.T)->SetAsInteger(3);
         R.Write();
         EXPECT_ANY_THROW(R.T->Post());
         R.T->BeforePost = nullptr;
         R.T->Cancel();
       }},
      {"a field's validation raising, then Cancel",
       [&](TRun& R) {
         R.T->Append();
         R.Write();
         Id(*R.T)->OnValidate = [](TField&) { throw Exception(u"refused by a validation"); };
         EXPECT_ANY_THROW(Id(*R.T)->SetAsInteger(3));
         Id(*R.T)->OnValidate = nullptr;
         R.T->Cancel();
       }},
      {"Append after Append, then Cancel",
       [&](TRun& R) {
         R.T->Append();
         R.Write();
         R.T->Append();
         R.T->Cancel();
       }},
      {"Insert while inserting, then Cancel",
       [&](TRun& R) {
         R.T->Insert();
         R.Write();
         R.T->Insert();
         R.T->Cancel();
       }},
      {"Close while inserting", [&](TRun& R) { R.T->Append(); R.Write(); R.T->Close(); }},
      {"Close while editing", [&](TRun& R) { R.T->Edit(); R.Write(); R.T->Close(); }},
      {"the component freed while inserting", [&](TRun& R) { R.T->Append(); R.Write(); R.T.reset(); }},
      {"the component freed while editing", [&](TRun& R) { R.T->Edit(); R.Write(); R.T.reset(); }},
      {"a refused insert (its key taken), then Cancel", [&](TRun& R) { RefusedThenCancel(R, &TDataSet::Append); }},
      {"a refused edit (its key taken), then Cancel", [&](TRun& R) { RefusedThenCancel(R, &TDataSet::Edit); }},
      // A text for the integer leaves the row to the dataset's path, and so does a BLOB value.
      {"INSERT refused (its key taken)",
       [&](TRun& R) {
         const std::string Columns = R.Writes ? "(ID, C) VALUES (2, '" + Written + "')" : "(ID) VALUES (2)";
         EXPECT_NE(ExecError("INSERT INTO g " + Columns), -1);
       }},
      {"INSERT left to the dataset's path, refused (its key taken)",
       [&](TRun& R) {
         const std::string Columns = R.Writes ? "(ID, C) VALUES ('2', '" + Written + "')" : "(ID) VALUES ('2')";
         EXPECT_NE(ExecError("INSERT INTO g " + Columns), -1);
       }},
      {"INSERT ... SELECT refused (its key taken)",
       [&](TRun& R) {
         const std::string Columns = R.Writes ? "(ID, C) SELECT ID, C" : "(ID) SELECT ID";
         EXPECT_NE(ExecError("INSERT INTO g " + Columns + " FROM g WHERE ID = 1"), -1);
       }},
      {"a row writer's row begun again, then posted",
       [&](TRun& R) {
         WithWriter(R, [&](TMdbRowWriter& W) {
           W.Begin();
           if (R.Writes) PutWritten(W);
           W.Begin();
           PutKey(W, 3);
           W.Post();
         });
       }},
      {"a row writer's refused post",
       [&](TRun& R) {
         WithWriter(R, [&](TMdbRowWriter& W) {
           W.Begin();
           PutKey(W, 2);
           if (R.Writes) PutWritten(W);
           EXPECT_ANY_THROW(W.Post());
         });
       }},
      {"a row writer's row left unposted as the writer goes",
       [&](TRun& R) {
         WithWriter(R, [&](TMdbRowWriter& W) {
           W.Begin();
           if (R.Writes) PutWritten(W);
         });
       }},
  };
  for (const char* Kind : Kinds)
    for (const bool Defaulted : {false, true})
      for (const bool Writes : {false, true})
        for (const TDoor& Door : Doors) {
          SCOPED_TRACE(std::string(Door.Name) + ", " + Kind + (Defaulted ? " with a default" : "") +
                       (Writes ? ", a value written" : ""));
          if (Exists(u"g")) Exec("DROP TABLE g");
          Exec(std::string("CREATE TABLE g (ID INTEGER UNIQUE, C ") + Kind +
               (Defaulted ? " DEFAULT '" + Default + "'" : std::string()) + ")");
          Exec("INSERT INTO g (ID, C) VALUES (1, '" + Stored + "')");
          Exec("INSERT INTO g (ID, C) VALUES (2, NULL)");
          {
            std::unique_ptr<TMdbTable> T = Open(u"g");
            const std::function<void()> Write = [&] {
              if (Writes) T->FieldByName(u"C")->SetAsString(UTF8ToString(Written));
            };
            TRun Run{T, Write, Writes};
            Door.Run(Run);
          }
          // Every row's value, each non-NULL one counted against the table's live blocks.
          std::unique_ptr<TMdbTable> T = Open(u"g");
          std::size_t Values = 0;
          std::string First = "no row 1";
          for (T->First(); !T->Eof(); T->Next()) {
            TField* C = T->FieldByName(u"C");
            Values += C->IsNull() ? 0 : 1;
            if (T->FieldByName(u"ID")->AsInteger() == 1 && !T->FieldByName(u"ID")->IsNull())
              First = StringToUTF8(C->AsString());
          }
          EXPECT_EQ(First, !Door.ReplacesStored ? Stored : Defaulted ? Default : "");
          auto* Cursor = dynamic_cast<TMdbLocalCursor*>(T->Handle());
          ASSERT_TRUE(Cursor != nullptr && Cursor->TableData() != nullptr);
          EXPECT_EQ(Cursor->TableData()->Blobs().LiveCount(), Values);
        }
}

TEST_F(MdbSQLDDLTable, EmptyTableKeepsTheTableAndDropsItsRows) {
  MakeTable(u"t", {{u"id", ftInteger}}, {{"1"}, {"2"}});
  Exec("EMPTY TABLE t");
  EXPECT_TRUE(Select("SELECT id FROM t").empty());
  EXPECT_TRUE(Exists(u"t"));
}

}  // namespace

// ==== rebuilding a table ============================================================================

class MdbTableRestructure : public MdbSQLDDLTable {
 protected:
  void SetUp() override {
    MdbSQLDDLTable::SetUp();
    T = MakeTable(u"t", {{u"id", ftInteger}, {u"name", ftString, 10}}, {{"1", "one"}, {"2", "two"}, {"3", "three"}});
  }
  // Opens and closes T, which loads its structure into the working copies.
  void LoadWorkingCopies() {
    T->Open();
    T->Close();
  }
  TMdbTable* T = nullptr;
};

TEST_F(MdbTableRestructure, UnchangedCopiesGiveTheSameRowsAndKeepTheLog) {
  LoadWorkingCopies();
  for (const char* Entry : {"", "earlier text\r\n"}) {
    String Log = UTF8ToString(Entry);
    EXPECT_TRUE(T->RestructureTable(Log)) << StringToUTF8(Log);
    EXPECT_EQ(StringToUTF8(Log), Entry);
    EXPECT_EQ(Sorted(Select("SELECT id, name FROM t")), Lines({"1 one", "2 two", "3 three"}));
  }
  // Nothing is left beside the table.
  EXPECT_EQ(Select("SELECT [Table Name] FROM tables").size(), 1u);
}

TEST_F(MdbTableRestructure, ColumnsDroppedAndAdded) {
  LoadWorkingCopies();
  T->RestructureFieldDefs().DeleteFieldDef(u"name");
  TMdbAdvFieldDef* N = T->RestructureFieldDefs().AddFieldDef();
  N->Name = u"n";
  N->DataType = aftInteger;
  N->DefaultValue()->SetAsInteger(5);
  String Log;
  ASSERT_TRUE(T->RestructureTable(Log)) << StringToUTF8(Log);
  EXPECT_EQ(Sorted(Select("SELECT * FROM t")), Lines({"1 5", "2 5", "3 5"}));
}

// A default the component gives in another type than its column's is held in the column's type, as a
// write of the value into the column converts it: the rows read it, and the table saves and loads
// (a default of the wrong type made every new row hold its raw bytes, and the table's stream refused
// to load). One no write could store is refused with the write's reason, and the table stays.
TEST_F(MdbTableRestructure, AComponentsDefaultIsHeldInItsColumnsType) {
  struct Case {
    TMdbAdvancedFieldType Type;
    const char* Text;   // the default, given as text
    const char* Shown;  // what each row's field shows; nullptr: refused
  };
  const Case Cases[] = {
      {aftInteger, "5", "5"},           {aftDouble, "1.5", "1.5"},           {aftLargeint, "-7", "-7"},
      {aftMemo, "memo text", "memo text"}, {aftWideMemo, "wide text", "wide text"}, {aftBlob, "bytes", "bytes"},
      {aftInteger, "abc", nullptr},     {aftShortint, "300", nullptr},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(AdvancedFieldTypeName(C.Type)) + " DEFAULT '" + C.Text + "'");
    LoadWorkingCopies();
    TMdbAdvFieldDef* N = T->RestructureFieldDefs().AddFieldDef();
    N->Name = u"d";
    N->DataType = C.Type;
    N->DefaultValue()->SetAsString(C.Text);
    String Log;
    EXPECT_EQ(T->RestructureTable(Log), C.Shown != nullptr) << StringToUTF8(Log);
    if (C.Shown == nullptr) {
      EXPECT_EQ(Sorted(Select("SELECT * FROM t")), Lines({"1 one", "2 two", "3 three"}));
      continue;
    }
    Exec("INSERT INTO t (id) VALUES (4)");
    const auto Shown = [&] {
      std::vector<std::string> Values;
      std::unique_ptr<TMdbTable> Rows = Open(u"t");
      for (Rows->First(); !Rows->Eof(); Rows->Next()) Values.push_back(StringToUTF8(Rows->FieldByName(u"d")->AsString()));
      return Values;
    };
    const std::vector<std::string> Expected(4, C.Shown);
    EXPECT_EQ(Shown(), Expected);
    {
      TMdbTable X(nullptr);
      X.SetTableName(u"t");
      TMemoryStream Saved;
      X.SaveTableToStream(&Saved, caNone, 0, 0);
      Saved.SetPosition(0);
      EXPECT_EQ(MdbErrorOf([&] { X.LoadTableFromStream(&Saved); }), -1);
    }
    EXPECT_EQ(Shown(), Expected);
    Exec("DELETE FROM t WHERE id = 4");
    Exec("ALTER TABLE t DROP d");
  }
}

// Rows that cannot be posted under the new structure fail the restructure and leave the table whole.
TEST_F(MdbTableRestructure, RowsThatCannotMoveKeepTheOldTable) {
  LoadWorkingCopies();
  TMdbAdvFieldDef* N = T->RestructureFieldDefs().AddFieldDef();
  N->Name = u"must";
  N->DataType = aftInteger;
  N->Required = true;
  String Log = u"before\r\n";
  EXPECT_FALSE(T->RestructureTable(Log));
  EXPECT_EQ(StringToUTF8(Log).rfind("before\r\nError - restructure table 't' failed. Cannot copy data", 0), 0u)
      << StringToUTF8(Log);
  EXPECT_EQ(Sorted(Select("SELECT * FROM t")), Lines({"1 one", "2 two", "3 three"}));
  EXPECT_EQ(Select("SELECT [Table Name] FROM tables").size(), 1u);
  EXPECT_FALSE(T->Active());
}

// A narrower column takes the rows only when every value fits: a value that does not refuses the
// rebuild, logged with its row and column, and the old table stays, rows and width.
TEST_F(MdbTableRestructure, NarrowingFailsWhenAValueDoesNotFit) {
  struct Case {
    int Size;
    bool Done;
  };
  for (const Case& C : {Case{4, false}, Case{5, true}}) {
    SCOPED_TRACE(C.Size);
    LoadWorkingCopies();
    T->RestructureFieldDefs().Find(u"name")->Size = C.Size;
    String Log;
    EXPECT_EQ(T->RestructureTable(Log), C.Done) << StringToUTF8(Log);
    EXPECT_EQ(Sorted(Select("SELECT * FROM t")), Lines({"1 one", "2 two", "3 three"}));
    LoadWorkingCopies();
    EXPECT_EQ(T->RestructureFieldDefs().Find(u"name")->Size, C.Done ? C.Size : 10);
    if (!C.Done)
      EXPECT_NE(StringToUTF8(Log).find("refused and the table is as it was: row 3 of the table does not fit "
                                       "column 'name' of the new structure"),
                std::string::npos)
          << StringToUTF8(Log);
    else
      EXPECT_EQ(Log, String());
  }
}

// A value or a row the new structure refuses refuses the restructure as a whole, through ALTER TABLE
// or RestructureTable itself: the log says so and names the row (counted from the table's first), the
// column a value did not fit and the refusal's own text, never that a value went in as NULL; the copy
// stops there, and the table keeps its rows and its structure.
TEST_F(MdbTableRestructure, ARefusedValueRefusesTheRestructureAndSaysWhere) {
  struct Case {
    const char* Name;
    const char* Create;  // table r
    std::vector<const char*> Rows;
    const char* Alter;                         // ALTER TABLE r ...; or
    std::function<void(TMdbTable&)> Change;    // the working copies changed for RestructureTable
    int Row;
    const char* Column;  // the column named for a value that does not fit; nullptr for a refused row
    const char* Cause;   // what the refusal's own text holds
  };
  const Case Cases[] = {
      {"a text cut", "CREATE TABLE r (id INTEGER, v VARCHAR(10))", {"1, 'one'", "2, 'two'", "3, 'three'", "4, 'four'"},
       "ALTER TABLE r MODIFY (v VARCHAR(4))", nullptr, 3, "v", "does not fit field 'v' of size 4 - Native error: 30033"},
      {"a text cut, by the working copies", "CREATE TABLE r (id INTEGER, v VARCHAR(10))",
       {"1, 'one'", "2, 'three'"}, nullptr, [](TMdbTable& T) { T.RestructureFieldDefs().Find(u"v")->Size = 4; }, 2,
       "v", "does not fit field 'v' of size 4 - Native error: 30033"},
      {"a number past the column's range", "CREATE TABLE r (id INTEGER, v INTEGER)", {"1, 7", "2, 40000", "3, 8"},
       "ALTER TABLE r MODIFY (v SMALLINT)", nullptr, 2, "v", "40000"},
      {"a day no calendar holds", "CREATE TABLE r (id INTEGER, v INTEGER)", {"1, 5", "2, 0"},
       "ALTER TABLE r MODIFY (v DATE)", nullptr, 2, "v", "Native error: 30051"},
      {"a new column that must have a value", "CREATE TABLE r (id INTEGER, v INTEGER)", {"1, 5", "2, 6"},
       "ALTER TABLE r ADD (must INTEGER NOT NULL)", nullptr, 1, nullptr, "Field 'must' must have a value"},
      {"a unique index over a value met twice", "CREATE TABLE r (id INTEGER, v INTEGER)", {"1, 5", "2, 6", "3, 5"},
       nullptr, [](TMdbTable& T) { T.RestructureIndexDefs().Add(u"r_v", u"v", ixUnique); }, 3, nullptr,
       "Native error: 30320"},
  };
  const std::string Head = "Error - restructure table 'r' failed. Cannot copy data due to error: \r\n"
                           "The restructure was refused and the table is as it was: ";
  // The structure as the table component reads it: each column's name, type, size and whether it
  // must have a value, then each index's name.
  const auto Structure = [&] {
    std::unique_ptr<TMdbTable> R = Open(u"r");
    std::string S;
    for (std::int32_t i = 0; i < R->RestructureFieldDefs().Count(); ++i) {
      const TMdbAdvFieldDef* F = R->RestructureFieldDefs().GetDef(i);
      S += StringToUTF8(F->Name) + ":" + std::to_string(F->DataType) + ":" + std::to_string(F->Size) +
           (F->Required ? ":required " : " ");
    }
    R->IndexDefs().Update();
    for (int i = 0; i < R->IndexDefs().Count(); ++i) S += "index " + StringToUTF8(R->IndexDefs()[i]->Name()) + " ";
    R->Close();
    return S;
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Exec(C.Create);
    for (const char* Row : C.Rows) Exec(std::string("INSERT INTO r VALUES (") + Row + ")");
    const std::vector<std::string> Rows = Select("SELECT * FROM r");
    const std::string Before = Structure();
    const std::size_t Tables = Select("SELECT [Table Name] FROM tables").size();
    std::string Log;
    if (C.Alter != nullptr) {
      EXPECT_EQ(ExecError(C.Alter), 30265);
      Log = MessageOf([&] { Exec(C.Alter); });
      EXPECT_NE(Log.find("Native error: 30347"), std::string::npos) << Log;
    } else {
      TMdbTable R(nullptr);
      R.SetTableName(u"r");
      R.Open();
      R.Close();
      C.Change(R);
      String Text;
      EXPECT_FALSE(R.RestructureTable(Text));
      Log = StringToUTF8(Text);
      EXPECT_EQ(Log.rfind(Head, 0), 0u) << Log;
    }
    const std::string Where = C.Column != nullptr ? "row " + std::to_string(C.Row) +
                                                        " of the table does not fit column '" + C.Column +
                                                        "' of the new structure: "
                                                  : "the new structure does not take row " + std::to_string(C.Row) +
                                                        " of the table: ";
    const std::size_t At = Log.find(Head + Where);
    EXPECT_NE(At, std::string::npos) << Log;
    if (At != std::string::npos) {
      EXPECT_NE(Log.find(C.Cause, At), std::string::npos) << Log;
    }
    EXPECT_EQ(Log.find("copied with Null"), std::string::npos) << Log;
    EXPECT_EQ(Log.find("Record #"), std::string::npos) << Log;
    EXPECT_EQ(Select("SELECT * FROM r"), Rows);
    EXPECT_EQ(Structure(), Before);
    EXPECT_EQ(Select("SELECT [Table Name] FROM tables").size(), Tables);
    Exec("DROP TABLE r");
  }
}

// The rebuilt table's autoincrement sequence is the table's own: named after the table, not after the
// name it was built under, so a session's last value of the table is still its own afterwards.
TEST_F(MdbTableRestructure, TheSequenceAfterARebuildIsTheTables) {
  Exec("CREATE TABLE a (id AUTOINC, name VARCHAR(10))");
  Exec("CREATE TABLE keep (n INTEGER)");
  for (int i = 0; i < 3; ++i) Exec("INSERT INTO a (name) VALUES ('r')");
  // Another open table keeps the database, and so the session that drew the values, connected while
  // "a" is closed for the rebuild.
  std::unique_ptr<TMdbTable> Keep = Open(u"keep");
  std::unique_ptr<TMdbTable> A = Open(u"a");
  auto Append = [&] {
    A->Append();
    A->FieldByName(u"name")->SetAsString(u"new");
    A->Post();
    return A->FieldByName(u"id")->AsInteger();
  };
  EXPECT_EQ(Append(), 4);
  A->Close();
  Exec("ALTER TABLE a ADD (extra INTEGER)");
  A->Open();
  EXPECT_EQ(A->LastAutoincValue(u"id"), 4);
  std::string Names;
  auto* Cursor = dynamic_cast<TMdbLocalCursor*>(A->Handle());
  ASSERT_NE(Cursor, nullptr);
  TMdbSequenceDefs& Sequences = Cursor->TableData()->SequenceManager()->SequenceDefs();
  for (std::int32_t i = 0; i < Sequences.Count(); ++i) Names += StringToUTF8(Sequences.GetDef(i)->Name()) + " ";
  EXPECT_EQ(Names, "$S_Autoinc$a$id ");
  EXPECT_EQ(Append(), 5);
  EXPECT_EQ(A->LastAutoincValue(u"id"), 5);
  A->Close();
}

TEST_F(MdbTableRestructure, OtherTablesKeysKeepTheirNamesOverARebuild) {
  Exec("CREATE TABLE p (id INTEGER PRIMARY KEY, label VARCHAR(5))");
  Exec("CREATE TABLE c (id INTEGER, pid INTEGER, CONSTRAINT to_p FOREIGN KEY (pid) REFERENCES p ON DELETE CASCADE)");
  Exec("ALTER TABLE p ADD (extra INTEGER)");
  std::unique_ptr<TMdbTable> C = Open(u"c");
  EXPECT_EQ(C->ForeignKeyDefs().Find(u"MdbFKTNP_to_p"), nullptr);
  const TMdbForeignKeyDef* F = C->ForeignKeyDefs().Find(u"to_p");
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(StringToUTF8(F->ReferencedTableName), "p");
  EXPECT_EQ(F->DeleteAction, fkaCascade);
  C->Close();
  // The rebuilt table is still the one referenced: it cannot go without CASCADE.
  EXPECT_EQ(ExecError("DROP TABLE p"), 30250);
}

// Views keep the names of the tables they read: a rename under them is refused, a rebuild keeps them
// reading the table.
TEST_F(MdbTableRestructure, ViewsSurviveARebuildAndRefuseARename) {
  WithSession(T, [&](TMdbBaseSession* S) { S->CreateView(u"v", u"SELECT id, name FROM t WHERE id > 1", nullptr, false, u""); });
  Exec("ALTER TABLE t ADD (extra INTEGER DEFAULT 9)");
  EXPECT_EQ(Sorted(Select("SELECT * FROM v")), Lines({"2 two", "3 three"}));
  EXPECT_EQ(Sorted(Select("SELECT id, extra FROM t")), Lines({"1 9", "2 9", "3 9"}));
  EXPECT_EQ(ExecError("RENAME TABLE t TO u"), 30265);
  EXPECT_EQ(ExecError("ALTER TABLE t RENAME TO u"), 30265);
  EXPECT_TRUE(Exists(u"t"));
  EXPECT_EQ(Sorted(Select("SELECT * FROM v")), Lines({"2 two", "3 three"}));
}

// A rename of the rebuilt table that fails (here: something holds it open) puts the old table back
// under its name, rows and all.
TEST_F(MdbTableRestructure, AFailedSwapPutsTheOldTableBack) {
  LoadWorkingCopies();
  T->RestructureFieldDefs().DeleteFieldDef(u"name");
  std::unique_ptr<TMdbTable> Holder;
  T->OnProgress = [&](TComponent*, double, TMdbTableOperation, bool&) {
    if (Holder) return;
    // The table being made is not in the catalog; its maker's session finds it by name.
    TMdbWideStringList Names(0, 10, 100);
    T->GetBaseSession()->GetTablesList(&Names);
    for (std::int32_t i = 0; i < Names.Count(); ++i)
      if (StringToUTF8(Names.Strings(i)).rfind("TEMP_TABLE_t_", 0) == 0) Holder = Open(Names.Strings(i));
  };
  String Log;
  EXPECT_FALSE(T->RestructureTable(Log));
  ASSERT_TRUE(Holder);
  EXPECT_NE(StringToUTF8(Log).find("Cannot rename temporary table"), std::string::npos) << StringToUTF8(Log);
  EXPECT_EQ(Sorted(Select("SELECT * FROM t")), Lines({"1 one", "2 two", "3 three"}));
  Holder->Close();
}

TEST_F(MdbTableRestructure, AlterTableForms) {
  struct Case {
    const char* SQL;
    int Code;
    std::vector<std::string> Rows;  // SELECT * FROM t, sorted
  };
  const Case Cases[] = {
      {"ALTER TABLE t ADD (n INTEGER DEFAULT 4, m VARCHAR(3) DEFAULT 'x')", -1,
       Lines({"1 one 4 x", "2 two 4 x", "3 three 4 x"})},
      {"ALTER TABLE t ADD (n INTEGER)", 30265, Lines({"1 one 4 x", "2 two 4 x", "3 three 4 x"})},
      {"ALTER TABLE t ADD COLUMN (k INTEGER NOT NULL)", 30265, Lines({"1 one 4 x", "2 two 4 x", "3 three 4 x"})},
      {"ALTER TABLE t DROP n, m", -1, Lines({"1 one", "2 two", "3 three"})},
      {"ALTER TABLE t DROP (nosuch)", 30265, Lines({"1 one", "2 two", "3 three"})},
      // Narrower than a value: refused, nothing cut; as wide as the longest value: done.
      {"ALTER TABLE t MODIFY (name VARCHAR(2))", 30265, Lines({"1 one", "2 two", "3 three"})},
      {"ALTER TABLE t MODIFY (name VARCHAR(5))", -1, Lines({"1 one", "2 two", "3 three"})},
      {"ALTER TABLE t ALTER COLUMN (nosuch INTEGER)", 30265, Lines({"1 one", "2 two", "3 three"})},
      {"ALTER TABLE t ADD PRIMARY KEY pk (id)", -1, Lines({"1 one", "2 two", "3 three"})},
      {"ALTER TABLE t MODIFY COMMENT 'kept'", -1, Lines({"1 one", "2 two", "3 three"})},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    EXPECT_EQ(ExecError(C.SQL), C.Code);
    EXPECT_EQ(Sorted(Select("SELECT * FROM t")), C.Rows);
  }
  std::unique_ptr<TMdbTable> Rebuilt = Open(u"t");
  EXPECT_NE(Rebuilt->IndexDefs().Find(u"pk"), nullptr);
  EXPECT_EQ(StringToUTF8(Rebuilt->Comment()), "kept");
  EXPECT_EQ(Select("SELECT [Table Name] FROM tables").size(), 1u);
}

// Keys written with added columns take effect with them, as they would in CREATE TABLE; before, a
// UNIQUE on an added column failed the whole ALTER and a PRIMARY KEY or FOREIGN KEY was passed over.
TEST_F(MdbTableRestructure, KeysWrittenWithAddedColumnsTakeEffect) {
  Exec("CREATE TABLE p (id INTEGER PRIMARY KEY)");
  Exec("INSERT INTO p VALUES (1)");
  // One row: the engine counts NULLs of a unique column as equal.
  Exec("CREATE TABLE u (id INTEGER)");
  Exec("INSERT INTO u VALUES (1)");
  Exec("ALTER TABLE u ADD (code INTEGER UNIQUE, pid INTEGER, CONSTRAINT u_p FOREIGN KEY (pid) REFERENCES p)");
  Exec("UPDATE u SET code = 5");
  EXPECT_ANY_THROW(Exec("INSERT INTO u (id, code) VALUES (9, 5)"));
  EXPECT_ANY_THROW(Exec("INSERT INTO u (id, code, pid) VALUES (9, 6, 7)"));
  EXPECT_EQ(ExecError("INSERT INTO u (id, code, pid) VALUES (9, 6, 1)"), -1);
  Exec("CREATE TABLE k (name VARCHAR(5))");
  Exec("ALTER TABLE k ADD (id INTEGER NOT NULL PRIMARY KEY DESC)");
  std::unique_ptr<TMdbTable> K = Open(u"k");
  bool Primary = false;
  for (int i = 0; i < K->IndexDefs().Count(); ++i)
    if (K->IndexDefs()[i]->Options() & ixPrimary) {
      Primary = true;
      EXPECT_EQ(StringToUTF8(K->IndexDefs()[i]->Fields()), "id");
      EXPECT_EQ(StringToUTF8(K->IndexDefs()[i]->DescFields()), "id");
    }
  EXPECT_TRUE(Primary);
  K->Close();
  std::unique_ptr<TMdbTable> Rebuilt = Open(u"u");
  ASSERT_NE(Rebuilt->ForeignKeyDefs().Find(u"u_p"), nullptr);
  EXPECT_EQ(StringToUTF8(Rebuilt->ForeignKeyDefs().Find(u"u_p")->ReferencedTableName), "p");
}

// A column of a sized type (text, bytes) altered to a type written without a size: the new column
// takes no size, as one made with that type does, whether the table is empty or not and whether the
// statement says MODIFY or ALTER COLUMN. Each row's value becomes what the column's conversion makes
// of it (INSERT ... SELECT into a column of the new type is that conversion), or when one row's value
// cannot be converted the ALTER is refused and the table keeps its rows and its column as they were.
TEST_F(MdbSQLDDLTable, ASizedColumnAlteredToATypeWithoutASizeTakesNone) {
  struct TSource {
    const char* Type;
    std::vector<std::string> Values;
  };
  const TSource Sources[] = {
      {"CHAR(12)", {"'12'", "'-7'", "'abc'", "NULL", "'2020/01/02'", "'TRUE'", "'1.5'"}},
      {"VARCHAR(12)", {"'12'", "'0'", "NULL", "'1.5'", "'10:11:12'"}},
      {"VARCHAR(12)", {"'x'"}},
      {"WIDECHAR(12)", {"'12'", "'-7'", "'é'", "NULL", "'2020/01/02'"}},
      {"WIDESTRING(12)", {"'12'", "NULL", "'300'", "'1.5'"}},
      {"BYTES(4)", {"TOBLOB('31320000', HEX)", "NULL", "TOBLOB('61626364', HEX)"}},
      {"VARBYTES(4)", {"TOBLOB('3132', HEX)", "NULL"}},
  };
  const char* const Targets[] = {"SHORTINT", "BYTE",     "SMALLINT",  "WORD",     "INTEGER",  "CARDINAL", "LARGEINT",
                                 "AUTOINC",  "SINGLE",   "DOUBLE",    "EXTENDED", "MONEY",    "BOOLEAN",  "DATE",
                                 "TIME",     "DATETIME", "TIMESTAMP", "MEMO",     "WIDEMEMO", "BLOB",     "GRAPHIC"};
  // The type and size the definition of Table's column v holds.
  const auto Column = [&](const String& Table) {
    std::unique_ptr<TMdbTable> T = Open(Table);
    T->Close();
    const TMdbAdvFieldDef* D = T->RestructureFieldDefs().Find(u"v");
    return std::make_pair(D->DataType, D->Size);
  };
  int n = 0, Done = 0, Kept = 0;
  for (const TSource& S : Sources)
    for (const char* Target : Targets)
      for (const bool Filled : {false, true})
        for (const char* Form : {"MODIFY", "ALTER COLUMN"}) {
          const std::string A = "a" + std::to_string(++n), Want = "w" + std::to_string(n);
          SCOPED_TRACE(std::string(S.Type) + " to " + Target + (Filled ? ", rows" : ", empty") + ", " + Form);
          Exec("CREATE TABLE " + A + " (id INTEGER, v " + S.Type + ")");
          Exec("CREATE TABLE " + Want + " (id INTEGER, v " + Target + ")");
          // The column's conversion, row by row: each value into the new type, or refused.
          bool Refused = false;
          for (std::size_t i = 0; Filled && i < S.Values.size(); ++i) {
            const std::string Id = std::to_string(i + 1);
            Exec("INSERT INTO " + A + " VALUES (" + Id + ", " + S.Values[i] + ")");
            Refused = ExecError("INSERT INTO " + Want + " SELECT id, v FROM " + A + " WHERE id = " + Id) != -1 || Refused;
          }
          const auto Before = Column(UTF8ToString(A));
          const std::vector<std::string> Rows = Select("SELECT id, v FROM " + A + " ORDER BY id");
          const int Code = ExecError("ALTER TABLE " + A + " " + Form + " (v " + Target + ")");
          ++(Refused ? Kept : Done);
          if (Refused) {
            EXPECT_EQ(Code, 30265);
            EXPECT_EQ(Column(UTF8ToString(A)), Before);
            EXPECT_EQ(Select("SELECT id, v FROM " + A + " ORDER BY id"), Rows);
          } else {
            EXPECT_EQ(Code, -1);
            EXPECT_EQ(Column(UTF8ToString(A)), Column(UTF8ToString(Want)));
            EXPECT_EQ(Column(UTF8ToString(A)).second, 0);
            EXPECT_EQ(Select("SELECT id, v FROM " + A + " ORDER BY id"), Select("SELECT id, v FROM " + Want + " ORDER BY id"));
          }
          Exec("DROP TABLE " + A);
          Exec("DROP TABLE " + Want);
        }
  // Both outcomes are met: values every new type takes, and values some refuse.
  EXPECT_GT(Done, 0);
  EXPECT_GT(Kept, 0);
}

// A comment for a table the database does not hold is an error, not a silent success.
TEST_F(MdbTableRestructure, CommentOfAMissingTableRaises) {
  EXPECT_EQ(ExecError("ALTER TABLE nosuch MODIFY COMMENT 'x'"), 30265);
  EXPECT_EQ(ExecError("ALTER TABLE t MODIFY COMMENT 'x'"), -1);
  std::unique_ptr<TMdbTable> Rebuilt = Open(u"t");
  EXPECT_EQ(StringToUTF8(Rebuilt->Comment()), "x");
}
