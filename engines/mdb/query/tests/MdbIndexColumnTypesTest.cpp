// Which columns an index takes. A key is made from the bytes a record holds for each of its columns: a
// large text (MEMO, FORMATTEDMEMO, WIDEMEMO) holds there only a reference to its characters, and a byte
// string (BLOB, GRAPHIC, BYTES, VARBYTES) has no order, so no index takes either, alone or beside other
// columns. Every statement that would make one refuses it, naming the column and its type, and changes
// nothing; the column is still searched, joined, sorted and grouped by its characters, without an index.
// A table stream an earlier version saved with such an index loads whole, without it.
#include "MdbQueryTestSupport.h"
#include "platform/classes/Streams.h"
#include "platform/rtl/SysUtils.h"

namespace {

struct TUnkeyedType {
  const char* Sql;
  const char* Shown;  // how the refusal names the type
};

const TUnkeyedType kUnkeyedTypes[] = {
    {"MEMO", "MEMO"},   {"FORMATTEDMEMO", "FORMATTEDMEMO"}, {"WIDEMEMO", "WIDEMEMO"}, {"BLOB", "BLOB"},
    {"GRAPHIC", "GRAPHIC"}, {"BYTES(4)", "BYTES"},          {"VARBYTES(4)", "VARBYTES"},
};

class MdbIndexColumnTypes : public MdbSqlTest {
 protected:
  // What a table is: its columns and their types, its indexes with their columns and options, and its
  // rows in id order. Empty when there is no such table.
  std::string State(const char16_t* Name) {
    TMdbTable T(nullptr);
    T.SetTableName(Name);
    if (!T.Exists()) return std::string();
    std::string S;
    T.FieldDefs().Update();
    for (int i = 0; i < T.FieldDefs().Count(); ++i)
      S += StringToUTF8(T.FieldDefs().Items(i)->Name()) + ":" + std::to_string(T.FieldDefs().Items(i)->DataType()) + " ";
    T.IndexDefs().Update();
    for (int i = 0; i < T.IndexDefs().Count(); ++i) {
      const TIndexDef* D = T.IndexDefs().Items(i);
      S += "[" + StringToUTF8(D->Name()) + " " + StringToUTF8(D->Fields()) + " " + std::to_string(D->Options()) + "] ";
    }
    for (const std::string& R : Select("SELECT * FROM " + StringToUTF8(Name) + " ORDER BY id")) S += "(" + R + ") ";
    return S;
  }
};

// Every statement that makes an index or a key: CREATE TABLE with a primary key or a unique column,
// CREATE [UNIQUE] INDEX, ALTER TABLE adding a primary key or a unique column, and ALTER TABLE turning an
// indexed column into such a type. Each is refused (20040, which CREATE TABLE and ALTER TABLE wrap in
// their own codes) with a message that names the column and its type, and leaves every table as it was.
TEST_F(MdbIndexColumnTypes, EveryStatementThatWouldKeyALargeTextOrAByteStringIsRefused) {
  struct TStatement {
    const char* Sql;  // {T}: the type
    const char* Column;
    int Code;  // CREATE TABLE (30248) and ALTER TABLE (30265) wrap the refusal in their own codes
  };
  const TStatement Statements[] = {
      {"CREATE TABLE x (id INTEGER, m {T}, PRIMARY KEY (m))", "m", 30248},
      {"CREATE TABLE x (id INTEGER, m {T} PRIMARY KEY)", "m", 30248},
      {"CREATE TABLE x (id INTEGER, m {T} UNIQUE)", "m", 30248},
      {"CREATE TABLE x (id INTEGER, m {T}, CONSTRAINT x_pk PRIMARY KEY (id, m DESC))", "m", 30248},
      {"CREATE INDEX b_m ON b (m)", "m", 20040},
      {"CREATE UNIQUE INDEX b_m ON b (m)", "m", 20040},
      {"CREATE INDEX b_m ON b (m NOCASE)", "m", 20040},
      {"CREATE INDEX b_m ON b (id, m DESC)", "m", 20040},
      {"CREATE INDEX b_m ON b (m, id)", "m", 20040},
      {"ALTER TABLE b ADD PRIMARY KEY b_pk (id, m)", "m", 30265},
      {"ALTER TABLE b ADD (n {T} UNIQUE)", "n", 30265},
      {"ALTER TABLE b MODIFY (v {T})", "v", 30265},
      {"ALTER TABLE b ALTER COLUMN (v {T})", "v", 30265},
  };
  for (const TUnkeyedType& T : kUnkeyedTypes) {
    SCOPED_TRACE(T.Sql);
    const std::string Type = T.Sql;
    Exec("CREATE TABLE b (id INTEGER, m " + Type + ", v VARCHAR(10))");
    Exec("CREATE INDEX b_v ON b (v)");
    for (int i = 1; i <= 3; ++i) Exec("INSERT INTO b (id, v) VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "')");
    const std::string Before = State(u"b");
    for (const TStatement& S : Statements) {
      std::string Sql = S.Sql;
      if (const std::size_t At = Sql.find("{T}"); At != std::string::npos) Sql.replace(At, 3, Type);
      SCOPED_TRACE(Sql);
      try {
        Exec(Sql);
        ADD_FAILURE() << "ran";
      } catch (const EMdbException& E) {
        EXPECT_EQ(E.NativeError, S.Code);
        const std::string Message = StringToUTF8(E.Message());
        EXPECT_NE(Message.find("column '" + std::string(S.Column) + "' of type " + T.Shown + ":"), std::string::npos) << Message;
      }
      EXPECT_EQ(State(u"x"), "");
      EXPECT_EQ(State(u"b"), Before);
      ExecError("DROP TABLE x");
      ExecError("DROP INDEX b.b_m");
    }
    // The table takes rows, and drops, as before.
    EXPECT_EQ(ExecError("INSERT INTO b (id, v) VALUES (4, 'v4')"), -1);
    EXPECT_EQ(ExecError("DROP TABLE b"), -1);
  }
}

// A key too long for a page (a page must take two entries) is refused where the table is defined too,
// not only when its first row comes: such a table would take no row, and could not even be dropped.
TEST_F(MdbIndexColumnTypes, AKeyTooLongForAPageIsRefusedWhereTheTableIsDefined) {
  for (const char* Sql : {"CREATE TABLE x (id INTEGER, v VARCHAR(3000), PRIMARY KEY (v))",
                          "CREATE TABLE x (id INTEGER, v WIDESTRING(1100) UNIQUE)",
                          "CREATE TABLE x (id INTEGER, a VARCHAR(1000), b VARCHAR(1100), PRIMARY KEY (a, b))"}) {
    SCOPED_TRACE(Sql);
    try {
      Exec(Sql);
      ADD_FAILURE() << "ran";
    } catch (const EMdbException& E) {
      EXPECT_EQ(E.NativeError, 30248);
      EXPECT_NE(StringToUTF8(E.Message()).find("is too long: an index page entry holds at most 2033 bytes - Native error: 20020"),
                std::string::npos)
          << StringToUTF8(E.Message());
    }
    EXPECT_EQ(State(u"x"), "");
    ExecError("DROP TABLE x");
  }
  // On a table that stands, as before.
  Exec("CREATE TABLE y (id INTEGER, v VARCHAR(3000))");
  EXPECT_EQ(ExecError("CREATE INDEX y_v ON y (v)"), 20020);
  EXPECT_EQ(ExecError("INSERT INTO y VALUES (1, 'v')"), -1);
  EXPECT_EQ(ExecError("DROP TABLE y"), -1);
}

// A foreign key never pairs a large text with a key: the column has no key on either side.
TEST_F(MdbIndexColumnTypes, AForeignKeyOverALargeTextIsRefused) {
  Exec("CREATE TABLE p (k VARCHAR(10) PRIMARY KEY, m MEMO)");
  Exec("CREATE TABLE c (id INTEGER, m MEMO, w WIDEMEMO)");
  for (const char* Sql : {"ALTER TABLE c ADD CONSTRAINT c_p FOREIGN KEY (m) REFERENCES p",
                          "ALTER TABLE c ADD CONSTRAINT c_p FOREIGN KEY (w) REFERENCES p",
                          "CREATE TABLE c2 (id INTEGER, m MEMO, CONSTRAINT c2_p FOREIGN KEY (m) REFERENCES p)"}) {
    EXPECT_NE(ExecError(Sql), -1) << Sql;
  }
  EXPECT_EQ(ExecError("INSERT INTO c VALUES (1, 'no parent', 'no parent')"), -1);
}

// The stream of a table an earlier version saved (zlib) with indexes over a MEMO ("ByM"), a WIDEMEMO
// ("ByW", ignoring case) and a VARCHAR ("ByV"), and a primary key over an INTEGER and the MEMO
// ("Key"); rows (id, m, w, v): (1 b b b) (2 a A a) (3 x...xc Ç c) (4 b B b) (5 z NULL NULL), the third
// MEMO 41 characters long. Those indexes were ordered by the references the records held, not by text.
const char kEarlierStream[] =
    "4143533500000000000022400500000000000000612303000000000000000000000000005202000001090E0000004F00"
    "6C0064004B00650079007300F11D855285A4E64005000000000000014315875285A4E640000000000900000000000000"
    "78DAEDD8BB6E13411400D03B6B3BB651C04841F4C1156DFE8050022DA1750C05056D027C04E2AF28F811CA9474667767"
    "CCEE3A16A014BC748EB4F3DABB77264E752722625C9ED7F13252DD4FA7D1D85475F3269AF6E838B28FA9AC5FC6A86EEF"
    "2D77D72FDA4CA3EA569BA1C91607F5F3245EC5BB98D7A3C960A5F924F5B66FE679DBF1206ED2EE92AAB2DD367C1B9C43"
    "4FEBC067EDA8644D7B02CE62DA056CB7BBACA7DB80E731EB024625E0A27E4ECABCE9E36E3EC44939CCA27C9236458A3B"
    "F9D0E97B138B12D5666C53356BF95D9E4ECA5AD5FD99E5B88B458ECF21F3B2360E000000E077EBD7FFF35EFDDF95FE3B"
    "55FF4EC1BF53EB2BF3010000E09FA8FFD3F655A9E1ABE175C078781D7030BC0E980DAF0300000080BFADFE3F1CD6FFDD"
    "15C0AA179FBBF36B897A2BA5F85F772B951F1A0000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000E03FF16514B16906E33F7E94543F5F8F47EDF8F683DC9F5F0FE9F7EDEBAA4CAA6EB1193E"
    "2E295E947EF5E354AB7DA91E45341F7F28293E977E3D4CF570A77FFB8BD6FBB6FC94FF156999B7BABFBCF90F711A8793"
    "BA7B5A52CCDAF6EAEA27A9DE7F03E01058C4";

std::vector<Byte> EarlierStream() {
  std::vector<Byte> B;
  for (std::size_t i = 0; kEarlierStream[i] != 0; i += 2)
    B.push_back(static_cast<Byte>(std::stoi(std::string(kEarlierStream + i, 2), nullptr, 16)));
  return B;
}

// The rows come back whole and every answer is the text's; the indexes over the large texts are not
// there, nor the primary key that held the MEMO, so the ids take a second row "1 b" now. Loaded through
// the table stream and through the all-tables stream alike; saved again, the table loads as it is.
TEST_F(MdbIndexColumnTypes, AStreamAnEarlierVersionSavedWithSuchIndexesLoadsWithoutThem) {
  const std::vector<Byte> Earlier = EarlierStream();
  const std::string Long = std::string(40, 'x') + "c";
  const std::vector<std::string> Rows = {"1 b b b", "2 a A a", "3 " + Long + " \u00c7 c", "4 b B b", "5 z NULL NULL"};
  for (const bool AllTables : {false, true}) {
    SCOPED_TRACE(AllTables ? "all-tables stream" : "table stream");
    std::unique_ptr<TMdbTable> T(new TMdbTable(nullptr));
    T->SetTableName(u"OldKeys");
    TMemoryStream S;
    if (AllTables) {
      const std::int32_t One = 1;
      S.Write(&One, 4);
    }
    S.Write(Earlier.data(), static_cast<Int64>(Earlier.size()));
    S.SetPosition(0);
    if (AllTables) T->LoadAllTablesFromStream(&S);
    else T->LoadTableFromStream(&S);

    EXPECT_EQ(Select("SELECT id, m, w, v FROM OldKeys ORDER BY id"), Rows);
    T->IndexDefs().Update();
    ASSERT_EQ(T->IndexDefs().Count(), 1);
    EXPECT_EQ(T->IndexDefs().Items(0)->Name(), u"ByV");
    T->Open();
    EXPECT_THROW(T->SetIndexName(u"ByM"), Exception);
    T->SetIndexName(u"ByV");
    std::vector<int> Walk;
    for (T->First(); !T->Eof(); T->Next()) Walk.push_back(T->FieldByName(u"id")->AsInteger());
    EXPECT_EQ(Walk, (std::vector<int>{5, 2, 1, 4, 3}));
    T->Close();

    // Searched, joined, sorted and grouped by the characters.
    EXPECT_EQ(Select("SELECT id FROM OldKeys WHERE m = 'b' ORDER BY id"), Lines({"1", "4"}));
    EXPECT_EQ(SelectIn("SELECT id FROM OldKeys WHERE w = 'b'", true), Lines({"1", "4"}));
    EXPECT_EQ(Select("SELECT id FROM OldKeys WHERE m > 'b' ORDER BY m"), Lines({"3", "5"}));
    EXPECT_EQ(Select("SELECT a.id, b.id FROM OldKeys a JOIN OldKeys b ON a.m = b.m WHERE a.id < b.id"), Lines({"1 4"}));
    EXPECT_EQ(Select("SELECT TOP 2 id FROM OldKeys ORDER BY m, id"), Lines({"2", "1"}));
    EXPECT_EQ(Sorted(Select("SELECT MIN(id), COUNT(*) FROM OldKeys GROUP BY m")), Lines({"1 2", "2 1", "3 1", "5 1"}));

    const std::string Loaded = State(u"OldKeys");
    TMemoryStream Again;
    T->SaveTableToStream(&Again, caNone, 0, 0);
    Again.SetPosition(0);
    T->LoadTableFromStream(&Again);
    EXPECT_EQ(State(u"OldKeys"), Loaded);
    EXPECT_EQ(ExecError("INSERT INTO OldKeys VALUES (1, 'b', 'b', 'b')"), -1);
    EXPECT_EQ(Exec("UPDATE OldKeys SET m = 'q' WHERE id = 2"), 1);
    EXPECT_EQ(Exec("DELETE FROM OldKeys WHERE m = 'b'"), 3);
    EXPECT_EQ(Select("SELECT id, m FROM OldKeys ORDER BY id"), (std::vector<std::string>{"2 q", "3 " + Long, "5 z"}));
    EXPECT_EQ(ExecError("DROP TABLE OldKeys"), -1);
  }
}

}  // namespace
