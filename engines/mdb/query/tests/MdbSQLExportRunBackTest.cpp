// The SQL script of a table or a database, run again by the engine's own SQL: every value of every
// column kind the table holds, at its edges (NULL, empty, text outside ASCII and text the script's own
// syntax uses, the calendar's ends, the largest and smallest numbers, large values over several
// blocks), and every DEFAULT, reads back as it was written, value by value and byte by byte; the
// structure (types, sizes, defaults, keys, indexes, bounds, BLOB options, comments, foreign keys,
// views) as the export writes it is the same, so that a second export gives the same script.
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "MdbQueryTestSupport.h"
#include "MdbTableMoves.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbFieldDefs.h"
#include "engines/mdb/storage/MdbMetaDefs.h"
#include "engines/mdb/storage/MdbSession.h"

namespace {

// A value as its type and bytes: what must read back the same.
std::string ValueBytes(const TMdbVariant& V) {
  if (V.IsNull()) return "NULL";
  static const char* const kHex = "0123456789ABCDEF";
  std::string Out = BaseFieldTypeName(V.DataType()) + ":";
  const auto* B = static_cast<const Byte*>(V.PData());
  for (std::int32_t i = 0; i < V.DataSize(); ++i) (Out += kHex[B[i] >> 4]) += kHex[B[i] & 15];
  return Out;
}

// One column kind: its type as SQL writes it, its DEFAULT (nullptr: none) and the values its rows
// hold, as SQL literals.
struct TKindCase {
  const char* Type;
  const char* Default;
  std::vector<const char*> Values;
};

// Text the script's own syntax uses (quotes, the statement separator, comment markers, line breaks),
// blanks around it, and text outside ASCII.
#define MDB_TEXTS "'it''s'", "''''", "'a;b'", "'--x'", "'/*y*/'", "' x '", "'a\r\nb'", "'\xC3\x84" "bc'", \
                  "'\xE4\xB8\xAD\xE6\x96\x87'", "''"

const TKindCase kKinds[] = {
    // Bytes the system code page reads as no text (written as bytes) stay those bytes.
    {"CHAR(6)", "'it''s'", {MDB_TEXTS, "'abcdef'", "TOBLOB('xP9h')"}},
    {"VARCHAR(6)", "'\xE4\xB8\xAD\xE6\x96\x87'", {MDB_TEXTS, "'abcdef'", "TOBLOB('xP9h')"}},
    {"WIDECHAR(6)", "'\xE4\xB8\xAD'", {MDB_TEXTS, "'\xF0\x9F\x98\x80'", "'\xC3\x84\xCE\xA9\xE4\xB8\xAD'", "'abcdef'"}},
    {"WIDESTRING(6)", "'\xC3\x84'", {MDB_TEXTS, "'\xF0\x9F\x98\x80'", "'abcdef'"}},
    {"SHORTINT", "-128", {"-128", "127", "0"}},
    {"SMALLINT", "32767", {"-32768", "32767"}},
    {"INTEGER", "-2147483648", {"-2147483648", "2147483647", "0"}},
    {"LARGEINT", "9223372036854775807", {"-9223372036854775808", "9223372036854775807", "-1"}},
    {"BYTE", "255", {"0", "255"}},
    {"WORD", "65535", {"0", "65535"}},
    {"CARDINAL", "4294967295", {"0", "4294967295"}},
    {"SINGLE", "0.1", {"3.4028235e38", "-3.4028235e38", "1.17549435e-38", "1.4e-45", "0.1", "-2.5", "0"}},
    {"DOUBLE", "0.1",
     {"1.7976931348623157e308", "-1.7976931348623157e308", "2.2250738585072014e-308", "4.9e-324", "0.1",
      "0.1 + 0.2", "1.0 / 3.0", "-0.0", "123456789012345678"}},
    {"EXTENDED", "1.0 / 3.0",
     {"1.7976931348623157e308", "4.9e-324", "0.1 + 0.2", "1.0 / 3.0", "9223372036854775807", "-2.5"}},
    {"BOOLEAN", "TRUE", {"TRUE", "FALSE"}},
    {"MONEY", "-922337203685477.5808",
     {"922337203685477.5807", "-922337203685477.5808", "0.0001", "-0.0001", "1.2345", "12345678.9012", "0"}},
    {"DATE", "CAST('0001/01/01' AS DATE)",
     {"CAST('0001/01/01' AS DATE)", "CAST('9999/12/31' AS DATE)", "CAST('1899/12/30' AS DATE)",
      "CAST('1899/12/29' AS DATE)", "CAST('0999/02/03' AS DATE)", "CAST('2024/02/29' AS DATE)"}},
    {"TIME", "CAST('23:59:59.999' AS TIME)",
     {"CAST('00:00:00' AS TIME)", "CAST('23:59:59.999' AS TIME)", "CAST('12:00:00.001' AS TIME)"}},
    {"DATETIME", "CAST('9999/12/31 23:59:59.999' AS DATETIME)",
     {"CAST('0001/01/01 00:00:00' AS DATETIME)", "CAST('9999/12/31 23:59:59.999' AS DATETIME)",
      "CAST('1899/12/29 06:00:00' AS DATETIME)", "CAST('1899/12/30 00:00:00.001' AS DATETIME)",
      "CAST('0012/08/06 18:00:00.5' AS DATETIME)", "CAST('0001/01/01 23:59:59.999' AS DATETIME)"}},
    {"TIMESTAMP", "CAST('0001/01/01 00:00:00.001' AS TIMESTAMP)",
     {"CAST('0001/01/01 00:00:00' AS TIMESTAMP)", "CAST('9999/12/31 23:59:59.999' AS TIMESTAMP)",
      "CAST('1553/08/06 18:00:00' AS TIMESTAMP)"}},
    // (A byte string column takes no DEFAULT.)
    {"BYTES(4)", nullptr, {"TOBLOB('00FF0001', HEX)", "TOBLOB('FFFFFFFF', HEX)", "TOBLOB('41', HEX)", "'ab'"}},
    {"VARBYTES(4)", nullptr, {"TOBLOB('00FF0001', HEX)", "TOBLOB('00', HEX)", "TOBLOB('41', HEX)"}},
    {"BLOB", "TOBLOB('AAEC/w==')",
     {"TOBLOB('AAEC/w==')", "TOBLOB('AA==')", "'\xC3\x84" "bc'", "REPEAT('ab', 150000)", "''"}},
    {"GRAPHIC BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 9 BLOBBLOCKSIZE 1000", "'\xC3\x84" "bc'",
     {"TOBLOB('/wD/AA==')", "REPEAT('xyz', 3000)"}},
    {"MEMO", "'\xC3\x84" "bc'", {MDB_TEXTS, "REPEAT('ab', 150000)", "TOBLOB('YWJj')", "TOBLOB('xP9h')"}},
    {"MEMO", "TOBLOB('xP9h')", {"'x'"}},
    {"FORMATTEDMEMO BLOBCOMPRESSIONALGORITHM BZIP BLOBCOMPRESSIONMODE 5", "'it''s'", {MDB_TEXTS}},
    {"WIDEMEMO", "'\xC3\x84" "bc'",
     {MDB_TEXTS, "'\xF0\x9F\x98\x80'", "REPEAT('\xE4\xB8\xAD', 100000)", "TOBLOB('YWJj')"}},
    {"WIDEMEMO BLOBCOMPRESSIONALGORITHM PPM BLOBCOMPRESSIONMODE 3 BLOBBLOCKSIZE 64", "'\xE4\xB8\xAD\xE6\x96\x87'",
     {"'it''s \xE4\xB8\xAD\xE6\x96\x87'", "REPEAT('\xC3\x84', 1000)"}},
};

#undef MDB_TEXTS

class MdbSQLExportRunBack : public MdbSqlTest {
 protected:
  // What the export writes of table Name and what its rows hold: each column's definition (type,
  // size, BLOB options, autoincrement counter and options, default), each index, each constraint the export
  // writes, the comment, then each row's values, in table order.
  std::vector<std::string> Capture(const String& Name) {
    TMdbTable T(nullptr);
    T.SetTableName(Name);
    T.Open();
    TMdbCursor* C = T.Handle();
    std::vector<std::string> Out;
    Out.push_back("comment " + StringToUTF8(C->Comment()));
    const TMdbFieldDefs& Fields = C->FieldDefs();
    for (std::int32_t i = 0; i < Fields.Count(); ++i) {
      const TMdbFieldDef& F = *Fields.GetDef(i);
      std::string Line = "column " + StringToUTF8(F.Name()) + " " + AdvancedFieldTypeName(F.FAdvancedFieldType) + " " +
                         std::to_string(F.FFieldSize) + " default " + ValueBytes(*F.FDefaultValue);
      if (F.IsBlob())
        Line += " blob " + std::to_string(F.FBLOBBlockSize) + " " + std::to_string(int(F.FBLOBCompressionAlgorithm)) + " " +
                std::to_string(int(F.FBLOBCompressionMode));
      if (F.IsAutoInc())
        // The counter as it stands (the script's INITIALVALUE), its options as they are.
        Line += " autoinc " + std::to_string(C->AutoincCounter(i)) + " " + std::to_string(F.FAutoincIncrement) + " " +
                std::to_string(F.FAutoincMinValue) + " " + std::to_string(F.FAutoincMaxValue) + " " +
                std::to_string(int(F.FAutoincCycled));
      Out.push_back(Line);
    }
    for (std::int32_t i = 0; i < C->IndexDefs().Count(); ++i) {
      const TMdbIndexDef& I = *C->IndexDefs().GetDef(i);
      std::string Line = "index " + StringToUTF8(I.Name()) + (I.FPrimary ? " primary" : "") + (I.FUnique ? " unique" : "");
      for (std::int32_t k = 0; k < I.ColumnCount(); ++k) {
        const TMdbIndexColumn& Col = I.GetIndexColumn(k);
        Line += " " + StringToUTF8(Col.FieldName) + (Col.Descending ? " desc" : "") + (Col.CaseInsensitive ? " nocase" : "");
      }
      Out.push_back(Line);
    }
    for (std::int32_t i = 0; i < C->ConstraintDefs().Count(); ++i) {
      const TMdbConstraintDef* D = C->ConstraintDefs().GetDef(i);
      if (const auto* N = dynamic_cast<const TMdbConstraintDefNotNull*>(D)) {
        Out.push_back("not null " + StringToUTF8(N->ColumnName));
      } else if (const auto* K = dynamic_cast<const TMdbConstraintDefCheck*>(D)) {
        Out.push_back("check " + StringToUTF8(K->ColumnName) + " " + (K->MinValue ? ValueBytes(*K->MinValue) : "none") +
                      " " + (K->MaxValue ? ValueBytes(*K->MaxValue) : "none"));
      } else if (D->ConstraintType() == ctFK) {
        const auto* F = static_cast<const TMdbConstraintDefForeignKeyAction*>(D);
        std::string Line = "foreign key " + StringToUTF8(F->Name()) + " to " + StringToUTF8(F->ReferencedTableName) + " " +
                           std::to_string(int(F->MatchType)) + " " + std::to_string(int(F->DeleteAction)) + " " +
                           std::to_string(int(F->UpdateAction));
        for (const auto& Col : F->Columns) Line += " " + StringToUTF8(Col.ColumnName);
        Out.push_back(Line);
      }
    }
    const std::int32_t Count = T.Fields().Count();
    for (T.First(); !T.Eof(); T.Next()) {
      std::string Line = "row";
      for (std::int32_t i = 0; i < Count; ++i) {
        TMdbVariant V;
        T.GetFieldValue(&V, i);
        Line += " " + ValueBytes(V);
      }
      Out.push_back(Line);
    }
    T.Close();
    return Out;
  }

  // The table script of Name with every part: the DROP and CREATE statements, the indexes with their
  // DROP statements, the rows with their BLOB values, the foreign keys.
  String ExportTable(const String& Name, bool Brackets) { return TableScript(Name, Brackets); }

  String ExportDatabase(bool Brackets) { return DatabaseScript(u"anchor", true, Brackets, false); }

  // Runs Script; the error it raised, empty when none.
  std::string Run(const String& Script) {
    try {
      Exec(StringToUTF8(Script));
    } catch (const Exception& E) {
      return StringToUTF8(E.Message());
    }
    return "";
  }

  // Runs Name's table script over the table: it runs without error, the rows read back as they were,
  // and the table it made exports the same script again.
  void ExpectTableRunsBack(const String& Name, bool Brackets) {
    const std::vector<std::string> Before = Capture(Name);
    const String Script = ExportTable(Name, Brackets);
    EXPECT_EQ(Run(Script), "") << StringToUTF8(Script);
    EXPECT_EQ(Capture(Name), Before) << StringToUTF8(Script);
    EXPECT_EQ(ExportTable(Name, Brackets), Script);
  }

  // Makes table k of Kind with its default, one row for each value, a row given NULL and a row that
  // takes the default.
  void MakeKindTable(const String& Name, const TKindCase& Kind) {
    const std::string N = StringToUTF8(Name);
    std::string Create = "CREATE TABLE " + N + " (id INTEGER, v " + Kind.Type;
    if (Kind.Default != nullptr) Create += std::string(" DEFAULT ") + Kind.Default;
    Exec(Create + ")");
    int Id = 0;
    for (const char* Value : Kind.Values)
      Exec("INSERT INTO " + N + " (id, v) VALUES (" + std::to_string(++Id) + ", " + Value + ")");
    Exec("INSERT INTO " + N + " (id, v) VALUES (" + std::to_string(++Id) + ", NULL)");
    Exec("INSERT INTO " + N + " (id) VALUES (" + std::to_string(++Id) + ")");
  }
};

TEST_F(MdbSQLExportRunBack, EveryColumnKindAndItsEdgesReadBackAfterTheTableScriptRuns) {
  for (const bool Brackets : {false, true})
    for (const TKindCase& Kind : kKinds) {
      SCOPED_TRACE(std::string(Kind.Type) + (Brackets ? ", names in brackets" : ""));
      MakeKindTable(u"k", Kind);
      ExpectTableRunsBack(u"k", Brackets);
      Exec("DROP TABLE k");
    }
}

// An autoincrement column's values read back as they were, gaps included; each counter keeps its
// options.
TEST_F(MdbSQLExportRunBack, AutoincrementValuesAndOptionsReadBack) {
  const char* const Types[] = {
      "AUTOINC",
      "AUTOINC(LARGEINT, INCREMENT 2, INITIALVALUE 10, NOMAXVALUE)",
      "AUTOINC(SHORTINT, INCREMENT -3, INITIALVALUE 100, MINVALUE -120, MAXVALUE 120, CYCLED)",
      "AUTOINCBYTE",
      "AUTOINCWORD(INITIALVALUE 65530)",
      "AUTOINCCARDINAL(INITIALVALUE 4294967290)",
      "AUTOINCSMALLINT",
      "AUTOINCINTEGER(INITIALVALUE -2147483640, INCREMENT 1)",
  };
  for (const bool Brackets : {false, true})
    for (const char* Type : Types) {
      SCOPED_TRACE(std::string(Type) + (Brackets ? ", names in brackets" : ""));
      Exec(std::string("CREATE TABLE a (id INTEGER, v ") + Type + ")");
      for (int i = 1; i <= 4; ++i) Exec("INSERT INTO a (id) VALUES (" + std::to_string(i) + ")");
      Exec("DELETE FROM a WHERE id IN (2, 4)");
      ExpectTableRunsBack(u"a", Brackets);
      Exec("DROP TABLE a");
    }
}

// Keys, indexes, NOT NULL, bounds, BLOB options and a comment as the export writes them, made by SQL
// and by the table component (whose bounds and defaults may be of any type).
TEST_F(MdbSQLExportRunBack, KeysIndexesBoundsAndCommentsReadBack) {
  Exec("CREATE TABLE s (id AUTOINC(LARGEINT, INCREMENT -2, INITIALVALUE 10, MINVALUE -100, MAXVALUE 1000, CYCLED), "
       "code VARCHAR(8) NOT NULL, name WIDESTRING(20) DEFAULT 'it''s', n INTEGER MINVALUE 0 MAXVALUE 5, d DOUBLE, "
       "b BLOB BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 9 BLOBBLOCKSIZE 512, "
       "mo MEMO MINVALUE 'b' MAXVALUE 'm', wm WIDEMEMO BLOBCOMPRESSIONALGORITHM ZLIB MINVALUE 'b' DEFAULT 'it''s', "
       "CONSTRAINT s_pk PRIMARY KEY (code DESC NOCASE, n)) COMMENT 'Bob''s \xE4\xB8\xAD table'");
  Exec("CREATE UNIQUE INDEX s_name ON s (name DESC, n NOCASE)");
  Exec("CREATE INDEX s_d ON s (d)");
  Exec("INSERT INTO s (code, name, n, d, b, mo, wm) VALUES ('a', 'x', 1, 0.5, TOBLOB('AAEC/w=='), 'c', 'ba')");
  Exec("INSERT INTO s (code, n) VALUES ('B', 5)");
  {
    TMdbTable T(nullptr);
    T.SetTableName(u"c");
    const auto Add = [&](const char16_t* Name, TMdbAdvancedFieldType Type) {
      TMdbAdvFieldDef* D = T.AdvFieldDefs().AddFieldDef();
      D->Name = Name;
      D->DataType = Type;
      return D;
    };
    Add(u"i", aftInteger);
    TMdbAdvFieldDef* D = Add(u"d", aftDouble);
    D->MinValue()->SetAsDouble(-0.5);
    D->MaxValue()->SetAsDouble(2.5);
    D->DefaultValue()->SetAsDouble(0.1);
    TMdbAdvFieldDef* M = Add(u"m", aftCurrency);
    M->MinValue()->SetAsCurrency(-922337203685477.5);
    M->DefaultValue()->SetAsDouble(1.2345);
    Add(u"t", aftDateTime)->DefaultValue()->SetAsTDateTime(EncodeDate(1, 1, 1));
    Add(u"w", aftWideMemo)->DefaultValue()->SetAsWideString(u"\u4E2D\u6587");
    Add(u"g", aftGraphic)->DefaultValue()->SetAsWideString(u"\u00C4bc");
    T.CreateTable();
    T.Open();
    T.Append();
    T.FieldByName(u"i")->SetAsInteger(1);
    T.Post();
    T.Close();
  }
  for (const bool Brackets : {false, true})
    for (const char16_t* Name : {u"s", u"c"}) {
      SCOPED_TRACE(StringToUTF8(Name) + (Brackets ? ", names in brackets" : ""));
      ExpectTableRunsBack(Name, Brackets);
    }
}

// The whole database: every kind's table, a table with a key others refer to, the foreign keys, a view
// and the stored functions, run again into the database emptied of them, and over the database as it
// stands (its DROP statements first).
TEST_F(MdbSQLExportRunBack, AWholeDatabaseReadsBackAfterItsScriptRuns) {
  int n = 0;
  for (const TKindCase& Kind : kKinds) MakeKindTable(UTF8ToString("k" + std::to_string(++n)), Kind);
  Exec("CREATE TABLE p (id INTEGER NOT NULL, name VARCHAR(10), CONSTRAINT p_pk PRIMARY KEY (id))");
  Exec("CREATE TABLE c (id INTEGER, pid INTEGER, CONSTRAINT c_p FOREIGN KEY (pid) REFERENCES p ON DELETE CASCADE "
       "ON UPDATE SET NULL)");
  Exec("INSERT INTO p VALUES (1, 'one')");
  Exec("INSERT INTO p VALUES (2, 'two')");
  Exec("INSERT INTO c VALUES (10, 1)");
  Exec("INSERT INTO c VALUES (20, 2)");
  Exec("CREATE VIEW pc (pname, cid) AS SELECT p.name, c.id FROM p, c WHERE p.id = c.pid");
  // A table rebuilt after a view that reads it was made.
  Exec("ALTER TABLE c ADD (note WIDEMEMO DEFAULT 'it''s')");
  Exec("CREATE FUNCTION twice(x: INTEGER): INTEGER; BEGIN RESULT := x * 2; END");
  // A ";" inside parentheses ends no command, in the script as in the statement that made it.
  Exec("CREATE FUNCTION sum2(a: INTEGER; b: INTEGER): INTEGER; BEGIN RESULT := (a; + b); END");
  const auto Names = [&] { return Sorted(Select("SELECT [Table Name] FROM tables")); };
  const auto State = [&] {
    const std::vector<std::string> Tables = Names();
    std::vector<std::string> Out = Tables;
    for (const std::string& Name : Tables) {
      if (Name == "pc") continue;
      for (const std::string& Line : Capture(UTF8ToString(Name))) Out.push_back(Name + " " + Line);
    }
    for (const std::string& Line : Sorted(Select("SELECT * FROM pc"))) Out.push_back("pc " + Line);
    for (const std::string& Line : Select("SELECT twice(21) FROM p WHERE id = 1")) Out.push_back("twice " + Line);
    for (const std::string& Line : Select("SELECT sum2(1, 2) FROM p WHERE id = 1")) Out.push_back("sum2 " + Line);
    return Out;
  };
  const std::vector<std::string> Before = State();
  const auto Export = [&](bool Drops, bool Brackets, bool Functions) {
    return DatabaseScript(u"p", Drops, Brackets, Functions);
  };
  for (const bool Brackets : {false, true}) {
    SCOPED_TRACE(Brackets ? "names in brackets" : "names bare");
    // Into the database emptied of everything the script makes.
    String Script = Export(false, Brackets, true);
    Exec("DROP VIEW pc");
    Exec("DROP FUNCTION twice");
    Exec("DROP FUNCTION sum2");
    for (const std::string& Name : Names()) Exec("DROP TABLE " + Name + " CASCADE");
    EXPECT_EQ(Run(Script), "") << StringToUTF8(Script);
    EXPECT_EQ(State(), Before) << StringToUTF8(Script);
    // The foreign key acts again: deleting a parent deletes its child.
    Exec("DELETE FROM p WHERE id = 2");
    EXPECT_EQ(Select("SELECT id FROM c"), Lines({"10"}));
    Exec("INSERT INTO p VALUES (2, 'two')");
    Exec("INSERT INTO c VALUES (20, 2)");
    EXPECT_EQ(State(), Before);
    // Over the database as it stands: each table and routine dropped and made again.
    Script = Export(true, Brackets, true);
    EXPECT_EQ(Run(Script), "") << StringToUTF8(Script);
    EXPECT_EQ(State(), Before) << StringToUTF8(Script);
  }
}

// Pieces of names, in UTF-8: blanks at either end, every quote, the closing bracket alone, doubled and
// at the end, the opening one, the statement separator, comment marks, a dot, parentheses, a comma, a
// colon, operators, a leading digit, keywords (some the export writes beside names), text beyond ASCII
// (a pair of surrogates too), and plain words.
const char* const kNamePieces[] = {
    "a",       "x_1",     "c] d",   "]",       "a]]b",    "[x]",    "it's",      "say \"hi\"", "back`q", "semi;colon",
    "--dash",  "/*c*/",   "a.b",    "p(q)",    "x,y",     ":p",     "@v",        "$1",        "1st",    "-m",
    "select",  "Table",   "index",  "key",     "desc",    "nocase", "memory",    "cascade",   "view",   "as",
    "function", "primary", "null",  "Gr\xC3\xB6\xC3\x9F" "e", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x98\x80", " lead",
    "trail ",  "two  blanks", "end]",
};

// Name as a statement of the test writes it: in brackets, a "]" inside doubled.
std::string Br(const std::string& Name) {
  std::string Out = "[";
  for (char c : Name) {
    Out += c;
    if (c == ']') Out += ']';
  }
  return Out + "]";
}

// Text as an SQL literal: in quotes, a quote inside doubled.
std::string Quote(const std::string& Text) {
  std::string Out = "'";
  for (char c : Text) {
    Out += c;
    if (c == '\'') Out += '\'';
  }
  return Out + "'";
}

// Names of one round, drawn from the pieces by a fixed seed: each one piece or two joined by a blank,
// nothing or a bracket; no two alike in one set (the engine compares names without case).
class TNameDraw {
 public:
  explicit TNameDraw(std::uint32_t Seed) : Random(Seed) {}
  // A column a key or an index names holds no ";" or "," and no blank at its ends: the table component
  // lists such columns joined by ";" and reads the list back split at either, trimmed.
  std::string Next(std::set<std::string>& Taken, bool Keyed = false) {
    for (;;) {
      std::string Name = Piece();
      const int Join = Pick(4);
      if (Join > 0) Name += std::string(Join == 1 ? "" : (Join == 2 ? " " : "]")) + Piece();
      if (Keyed && (Name.find_first_of(";,") != std::string::npos || Name.front() == ' ' || Name.back() == ' ')) continue;
      std::string Upper = StringToUTF8(UpperCaseWide(UTF8ToString(Name)));
      if (Taken.insert(Upper).second) return Name;
    }
  }

 private:
  int Pick(int n) { return static_cast<int>(Random() % static_cast<std::uint32_t>(n)); }
  std::string Piece() { return kNamePieces[Pick(static_cast<int>(std::size(kNamePieces)))]; }
  std::mt19937 Random;
};

// The database script and each table's script, run over the database they were taken from and into one
// emptied of what they make, for names of every kind: tables, columns, keys, indexes, foreign keys, a
// view and its column names, a routine the view calls; names bare and in brackets. Structure, rows, the
// view's names and rows and the routine read back as they were; a table script whose DROP would take
// with it what it does not make again changes nothing.
TEST_F(MdbSQLExportRunBack, ScriptsOfNamesOfEveryKindRunBackOverTheirDatabaseAndIntoANewOne) {
  TNameDraw Draw(20261217);
  for (int Round = 0; Round < 8; ++Round) {
    std::set<std::string> Objects, PColumns, CColumns, LColumns, ViewColumns, Functions;
    const std::string P = Draw.Next(Objects), C = Draw.Next(Objects), L = Draw.Next(Objects), V = Draw.Next(Objects);
    const std::string PK = Draw.Next(Objects), IX = Draw.Next(Objects), FK = Draw.Next(Objects), UX = Draw.Next(Objects);
    const std::string K = Draw.Next(PColumns, true), N = Draw.Next(PColumns, true);
    const std::string I = Draw.Next(CColumns, true), R = Draw.Next(CColumns, true);
    const std::string LA = Draw.Next(LColumns), LB = Draw.Next(LColumns);
    const std::string V1 = Draw.Next(ViewColumns), V2 = Draw.Next(ViewColumns);
    const std::string F = Draw.Next(Functions), Renamed = Draw.Next(Functions);
    // Only a plain word calls a routine in an expression: the view calls one of its own.
    const std::string G = "twice" + std::to_string(Round);
    const std::string Trace = "round " + std::to_string(Round) + ": tables " + Br(P) + " " + Br(C) + " " + Br(L) +
                              ", view " + Br(V) + " (" + Br(V1) + ", " + Br(V2) + "), functions " + Br(F) + " " +
                              Br(Renamed);
    SCOPED_TRACE(Trace);
    const auto Make = [&] {
      Exec("CREATE TABLE " + Br(P) + " (" + Br(K) + " INTEGER NOT NULL, " + Br(N) + " VARCHAR(20), CONSTRAINT " +
           Br(PK) + " PRIMARY KEY (" + Br(K) + ")) COMMENT " + Quote("it's " + P));
      Exec("CREATE TABLE " + Br(C) + " (" + Br(I) + " INTEGER, " + Br(R) + " INTEGER, CONSTRAINT " + Br(FK) +
           " FOREIGN KEY (" + Br(R) + ") REFERENCES " + Br(P) + " ON DELETE CASCADE)");
      Exec("CREATE TABLE " + Br(L) + " (" + Br(LA) + " AUTOINC, " + Br(LB) + " WIDESTRING(10) DEFAULT 'x')");
      Exec("CREATE INDEX " + Br(IX) + " ON " + Br(P) + " (" + Br(N) + " DESC NOCASE)");
      Exec("CREATE UNIQUE INDEX " + Br(UX) + " ON " + Br(C) + " (" + Br(I) + ")");
      Exec("INSERT INTO " + Br(P) + " VALUES (1, 'one')");
      Exec("INSERT INTO " + Br(P) + " VALUES (2, " + Quote("two's") + ")");
      Exec("INSERT INTO " + Br(C) + " VALUES (10, 1)");
      Exec("INSERT INTO " + Br(C) + " VALUES (20, 2)");
      Exec("INSERT INTO " + Br(L) + " (" + Br(LB) + ") VALUES ('" + std::to_string(Round) + "')");
      Exec("CREATE FUNCTION " + Br(F) + "(x: INTEGER): INTEGER; BEGIN RESULT := x + 1; END");
      // The view's routine calls one the registry lists after it (made again since): a body's call is
      // looked up when the routine is made.
      Exec("CREATE FUNCTION one" + G + "(x: INTEGER): INTEGER; BEGIN RESULT := x; END");
      Exec("CREATE FUNCTION " + G + "(x: INTEGER): INTEGER; BEGIN RESULT := one" + G + "(x) * 2; END");
      Exec("DROP FUNCTION one" + G);
      Exec("CREATE FUNCTION one" + G + "(x: INTEGER): INTEGER; BEGIN RESULT := x + 0; END");
      // A routine's name given by a rename is written into its text by the engine.
      Exec("CREATE FUNCTION old" + G + "(x: INTEGER): INTEGER; BEGIN RESULT := x - 1; END");
      Exec("ALTER FUNCTION old" + G + " RENAME TO " + Br(Renamed));
      Exec("CREATE VIEW " + Br(V) + " (" + Br(V1) + ", " + Br(V2) + ") AS SELECT " + Br(P) + "." + Br(N) + ", " + G +
           "(" + Br(C) + "." + Br(I) + ") FROM " + Br(P) + ", " + Br(C) + " WHERE " + Br(P) + "." + Br(K) + " = " +
           Br(C) + "." + Br(R));
    };
    // Whatever a script left, gone; each statement on its own, as some of it may be missing.
    const auto DropAll = [&] {
      Run(UTF8ToString("DROP VIEW IF EXISTS " + Br(V)));
      Run(UTF8ToString("DROP FUNCTION " + Br(F)));
      Run(UTF8ToString("DROP FUNCTION " + G));
      Run(UTF8ToString("DROP FUNCTION one" + G));
      Run(UTF8ToString("DROP FUNCTION " + Br(Renamed)));
      for (const std::string& T : {C, P, L}) Run(UTF8ToString("DROP TABLE " + Br(T) + " CASCADE"));
    };
    TMdbTable Any(Owner.get());
    Any.SetTableName(UTF8ToString(L));
    const auto State = [&] {
      std::vector<std::string> Out = Sorted(Select("SELECT [Table Name] FROM tables"));
      for (const std::string& T : {P, C, L})
        for (const std::string& Line : Capture(UTF8ToString(T))) Out.push_back(T + " " + Line);
      std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT * FROM " + Br(V)));
      Q->Open();
      for (int i = 0; i < Q->Fields().Count(); ++i)
        Out.push_back("view column " + StringToUTF8(Q->Fields()[i]->FieldName()));
      for (const std::string& Line : Sorted(Rows(Q.get()))) Out.push_back("view " + Line);
      Q.reset();
      for (const std::string& Line : Select("SELECT " + G + "(21) FROM " + Br(P) + " WHERE " + Br(K) + " = 1"))
        Out.push_back("function " + Line);
      TMdbWideStringList Names, Texts;
      WithSession(&Any, [&](TMdbBaseSession* S) { S->GetStoredFunctions(&Names, &Texts, true); });
      // A routine's text is kept as far as its last statement's ";": the script closes it by one.
      for (std::int32_t i = 0; i < Names.Count(); ++i) {
        std::string Text = StringToUTF8(Texts.Strings(i));
        while (!Text.empty() && std::string_view(" \t\r\n;").find(Text.back()) != std::string_view::npos) Text.pop_back();
        Out.push_back("routine " + StringToUTF8(Names.Strings(i)) + ": " + Text);
      }
      return Out;
    };
    // A state that cannot be read is a difference too.
    const auto SafeState = [&] {
      try {
        return State();
      } catch (const Exception& E) {
        return std::vector<std::string>{"state unreadable: " + StringToUTF8(E.Message())};
      }
    };
    Make();
    const std::vector<std::string> Before = State();
    const auto Export = [&](bool Drops, bool Brackets) { return DatabaseScript(UTF8ToString(L), Drops, Brackets, true); };
    // A step that left the database otherwise than it was has it made again for the next.
    const auto Check = [&](const String& Script) {
      const std::vector<std::string> Now = SafeState();
      EXPECT_EQ(Now, Before) << StringToUTF8(Script);
      if (Now == Before) return;
      DropAll();
      Make();
    };
    for (const bool Brackets : {false, true}) {
      SCOPED_TRACE(Brackets ? "names in brackets" : "names bare where they read back so");
      // Over the database it was taken from: it runs whole and gives the same script again.
      String Script = Export(true, Brackets);
      EXPECT_EQ(Run(Script), "") << StringToUTF8(Script);
      Check(Script);
      EXPECT_EQ(Export(true, Brackets), Script);
      // Into the database emptied of everything it makes.
      Script = Export(false, Brackets);
      DropAll();
      ASSERT_EQ(Select("SELECT [Table Name] FROM tables"), std::vector<std::string>{});
      EXPECT_EQ(Run(Script), "") << StringToUTF8(Script);
      Check(Script);
    }
    // Each table's own script over the database: the table nothing else reads runs back; the others
    // run back or are refused, and lose nothing either way.
    for (const std::string& T : {L, P, C}) {
      SCOPED_TRACE("the table script of " + Br(T));
      const String TableScript = ExportTable(UTF8ToString(T), Round % 2 == 1);
      const std::string Error = Run(TableScript);
      if (T == L) {
        EXPECT_EQ(Error, "") << StringToUTF8(TableScript);
      }
      Check(TableScript);
    }
    DropAll();
  }
}

}  // namespace
