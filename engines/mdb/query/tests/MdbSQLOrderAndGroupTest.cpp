// Every column type as a sort key, a grouping key, a DISTINCT column and an operand of every
// comparison, under either case rule, with and without an index on the column: the integers, floats,
// MONEY and BOOLEAN, the four text types, the dates, times and time stamps, the large texts (MEMO,
// WIDEMEMO) and the byte kinds (BLOB, GRAPHIC, BYTES, VARBYTES).
//
// The answers are checked against the comparisons "<" and "=" make between the column's own values,
// pair by pair: ORDER BY puts the rows in that order (NULL first, then by id), GROUP BY and DISTINCT
// make one row of each class of equal values, a comparison with a value finds the rows that pair
// finds, an index changes none of it. A large text compares as the same characters do in a text
// column beside it, and takes no index (a key cannot hold its characters). A byte kind has no order:
// sorting or grouping by it, and MIN, MAX or GROUP_CONCAT of it, are refused naming the column and its
// type, its comparisons are refused, DISTINCT keeps one row of each byte string, and it takes no index.
#include <algorithm>
#include <map>
#include <set>

#include "MdbQueryTestSupport.h"

namespace {

struct TColumnType {
  const char* Sql;
  // Values written into the column, one row each (ids 1, 2, ...); "NULL" is NULL.
  std::vector<std::string> Literals;
  // For a large text: a text type holding the same characters, whose comparisons its own must match.
  const char* Twin = nullptr;
  // The byte kinds: no order. Their literals' bytes as a column of the type keeps them (anything for a
  // NULL).
  bool Ordered = true;
  std::vector<std::string> Bytes = {};
  // The name of the type as a refusal names it; a large text or a byte kind takes no index.
  const char* Shown = "";
  bool Keyed() const { return Twin == nullptr && Ordered; }
};

std::string Dt(const char* Text, const char* Type) { return std::string("CAST('") + Text + "' AS " + Type + ")"; }
std::string Hex(const char* Hex) { return std::string("TOBLOB('") + Hex + "', HEX)"; }

// Texts with case variants and duplicates; the large ones also past any key or short buffer, two of
// them differing only in their last character.
const std::vector<std::string> kTexts = {"'b'", "'a'", "'B'", "NULL", "'ab'", "'A'", "'b'", "'aB'"};
const std::vector<std::string> kWideTexts = {"'b'", "'é'", "'a'", "'É'", "NULL", "'B'", "'e'", "'b'"};
const std::string kLongA = "REPEAT('x', 3000) || 'a'", kLongB = "REPEAT('x', 3000) || 'B'", kLongb = "REPEAT('x', 3000) || 'b'";

const std::vector<TColumnType> kColumnTypes = {
    {"SHORTINT", {"5", "-128", "127", "NULL", "0", "5", "-1"}},
    {"BYTE", {"5", "0", "255", "NULL", "5", "1"}},
    {"SMALLINT", {"5", "-32768", "32767", "NULL", "0", "5"}},
    {"WORD", {"5", "0", "65535", "NULL", "5", "7"}},
    {"INTEGER", {"5", "-2147483648", "2147483647", "NULL", "0", "5", "-1"}},
    {"CARDINAL", {"5", "0", "4294967295", "NULL", "5", "3000000000"}},
    {"LARGEINT", {"5", "-9223372036854775807", "9223372036854775807", "NULL", "0", "5", "-1"}},
    {"SINGLE", {"2.5", "-16777216", "16777216", "NULL", "0", "2.5", "-0.5"}},
    {"DOUBLE", {"2.5", "-1e300", "1e300", "NULL", "0", "2.5", "-0.5"}},
    {"EXTENDED", {"2.5", "-1e300", "1e300", "NULL", "0", "2.5", "-0.5"}},
    {"MONEY", {"2.5", "-922337203685477", "922337203685477", "NULL", "0.0001", "2.5", "-0.0001"}},
    {"BOOLEAN", {"TRUE", "FALSE", "NULL", "TRUE", "FALSE"}},
    {"CHAR(8)", kTexts},
    {"VARCHAR(8)", kTexts},
    {"WIDECHAR(8)", kWideTexts},
    {"WIDESTRING(8)", kWideTexts},
    {"DATE", {Dt("2020/01/02", "DATE"), Dt("0001/01/01", "DATE"), Dt("9999/12/31", "DATE"), "NULL",
              Dt("1899/12/30", "DATE"), Dt("2020/01/02", "DATE"), Dt("1800/06/01", "DATE")}},
    {"TIME", {Dt("10:11:12", "TIME"), Dt("00:00:00", "TIME"), Dt("23:59:59", "TIME"), "NULL", Dt("10:11:12", "TIME"),
              Dt("00:00:01", "TIME")}},
    {"DATETIME", {Dt("2020/01/02 10:11:12", "DATETIME"), Dt("0001/01/01 00:00:00", "DATETIME"),
                  Dt("9999/12/31 23:59:59", "DATETIME"), "NULL", Dt("2020/01/02 00:00:00", "DATETIME"),
                  Dt("2020/01/02 10:11:12", "DATETIME"), Dt("1800/06/01 12:00:00", "DATETIME")}},
    {"TIMESTAMP", {Dt("2020/01/02 10:11:12", "DATETIME"), Dt("1899/12/29 23:00:00", "DATETIME"), "NULL",
                   Dt("2020/01/02 10:11:12", "DATETIME"), Dt("1899/12/30 00:00:00", "DATETIME")}},
    {"MEMO", {"'b'", "'a'", "'B'", "NULL", kLongb, "'A'", "'b'", kLongA, kLongB, "'ab'"}, "VARCHAR(4000)", true, {}, "MEMO"},
    {"WIDEMEMO", {"'b'", "'é'", "'a'", "'É'", "NULL", kLongb, "'B'", "'b'", kLongA, kLongB}, "WIDESTRING(4000)", true, {},
     "WIDEMEMO"},
    {"BLOB", {Hex("62"), Hex("61"), "NULL", Hex("00FF"), Hex("62")}, nullptr, false, {"b", "a", "", std::string("\0\xFF", 2), "b"},
     "BLOB"},
    {"GRAPHIC", {Hex("0102"), Hex("01"), "NULL", Hex("0102")}, nullptr, false, {"\x01\x02", "\x01", "", "\x01\x02"}, "GRAPHIC"},
    {"BYTES(2)", {Hex("6162"), Hex("0000"), "NULL", Hex("6162"), Hex("FFFF")}, nullptr, false,
     {"ab", std::string(2, '\0'), "", "ab", "\xFF\xFF"}, "BYTES"},
    // A VARBYTES column keeps its whole size, zeros after the bytes written.
    {"VARBYTES(4)", {Hex("61"), Hex("6162"), "NULL", Hex("61"), Hex("FF00FF")}, nullptr, false,
     {std::string("a\0\0\0", 4), std::string("ab\0\0", 4), "", std::string("a\0\0\0", 4), std::string("\xFF\0\xFF\0", 4)},
     "VARBYTES"},
};

void PrintTo(const TColumnType& T, std::ostream* Out) { *Out << T.Sql; }

// How the column's values compare, pair by pair (ids from 1): -1, 0 or 1; NULL rows are left out.
using TOrder = std::map<std::pair<int, int>, int>;

class MdbSQLOrderAndGroup : public MdbSqlTest, public ::testing::WithParamInterface<TColumnType> {
 protected:
  void SetUp() override {
    MdbSqlTest::SetUp();
    const TColumnType& T = GetParam();
    Exec(std::string("CREATE TABLE s (id INTEGER, v ") + T.Sql + (T.Twin ? std::string(", w ") + T.Twin : "") + ")");
    for (std::size_t i = 0; i < T.Literals.size(); ++i) {
      const std::string& L = T.Literals[i];
      Exec("INSERT INTO s VALUES (" + std::to_string(i + 1) + ", " + L + (T.Twin ? ", " + L : "") + ")");
      if (L == "NULL") Nulls.insert(static_cast<int>(i + 1));
    }
    Count = static_cast<int>(T.Literals.size());
  }

  std::unique_ptr<TMdbQuery> Open(const std::string& SQL, bool Insensitive) {
    std::unique_ptr<TMdbQuery> Q(NewQuery(SQL));
    Q->SetCaseInsensitive(Insensitive);
    Q->Open();
    return Q;
  }

  // The first column of every row, as integers.
  std::vector<int> Ids(const std::string& SQL, bool Insensitive) {
    std::vector<int> R;
    auto Q = Open(SQL, Insensitive);
    for (Q->First(); !Q->Eof(); Q->Next()) R.push_back(Q->Fields()[0]->AsInteger());
    return R;
  }

  // How column Column's values compare, from "<" and "=" between every two rows.
  TOrder Comparisons(const char* Column, bool Insensitive) {
    TOrder O;
    auto Q = Open(std::string("SELECT a.id, b.id, CASE WHEN a.") + Column + " < b." + Column + " THEN -1 WHEN a." + Column +
                      " = b." + Column + " THEN 0 WHEN a." + Column + " > b." + Column + " THEN 1 END FROM s a, s b",
                  Insensitive);
    for (Q->First(); !Q->Eof(); Q->Next()) {
      const int x = Q->Fields()[0]->AsInteger(), y = Q->Fields()[1]->AsInteger();
      if (Nulls.count(x) || Nulls.count(y)) continue;
      EXPECT_FALSE(Q->Fields()[2]->IsNull()) << "rows " << x << " and " << y << " compare neither way";
      O[{x, y}] = Q->Fields()[2]->AsInteger();
    }
    return O;
  }

  // The ids in the order the comparisons give: NULL first (last when descending), equals by id.
  std::vector<int> Expected(const TOrder& O, bool Descending) const {
    std::vector<int> Ids;
    for (int i = 1; i <= Count; ++i) Ids.push_back(i);
    std::stable_sort(Ids.begin(), Ids.end(), [&](int x, int y) {
      const bool NX = Nulls.count(x) > 0, NY = Nulls.count(y) > 0;
      if (NX || NY) return NX != NY && (NX != Descending);
      const int c = O.at({x, y});
      return c != 0 && ((c < 0) != Descending);
    });
    return Ids;
  }

  // The classes of equal values: each as "<smallest id> <row count>", NULL rows one class.
  std::vector<std::string> Classes(const std::function<bool(int, int)>& Same) const {
    std::vector<std::string> R;
    std::set<int> Taken;
    for (int x = 1; x <= Count; ++x) {
      if (Taken.count(x)) continue;
      int n = 0;
      for (int y = x; y <= Count; ++y)
        if (!Taken.count(y) && Same(x, y)) {
          Taken.insert(y);
          ++n;
        }
      R.push_back(std::to_string(x) + " " + std::to_string(n));
    }
    return Sorted(R);
  }

  // "<smallest id> <count>" of each row of SQL, whose first two columns are those.
  std::vector<std::string> Pairs(const std::string& SQL, bool Insensitive) {
    std::vector<std::string> R;
    auto Q = Open(SQL, Insensitive);
    for (Q->First(); !Q->Eof(); Q->Next())
      R.push_back(std::to_string(Q->Fields()[0]->AsInteger()) + " " + std::to_string(Q->Fields()[1]->AsInteger()));
    return Sorted(R);
  }

  // Everything this column type answers in one session, as it stands (with or without an index).
  void CheckOrdered(bool Insensitive) {
    const TColumnType& T = GetParam();
    const TOrder O = Comparisons("v", Insensitive);
    const TOrder NoCase = Comparisons("v", true);
    // A large text compares as the same characters in a text column do.
    if (T.Twin) {
      EXPECT_EQ(O, Comparisons("w", Insensitive));
    }
    // A total order: each pair compares one way, mirrored, and equality is an equivalence.
    for (const auto& [Key, c] : O) EXPECT_EQ(O.at({Key.second, Key.first}), -c) << Key.first << " " << Key.second;

    const std::vector<int> Asc = Expected(O, false), Desc = Expected(O, true);
    EXPECT_EQ(Ids("SELECT id FROM s ORDER BY v, id", Insensitive), Asc);
    EXPECT_EQ(Ids("SELECT id FROM s ORDER BY v DESC, id", Insensitive), Desc);
    EXPECT_EQ(Ids("SELECT id, v FROM s ORDER BY 2, 1", Insensitive), Asc);
    EXPECT_EQ(Ids("SELECT id FROM s ORDER BY v NOCASE, id", Insensitive), Expected(NoCase, false));
    EXPECT_EQ(Ids("SELECT id, v FROM s WHERE id < 3 UNION ALL SELECT id, v FROM s WHERE id >= 3 ORDER BY v, id", Insensitive),
              Asc);
    // TOP keeps the first rows of that order.
    for (int n : {1, 3})
      EXPECT_EQ(Ids("SELECT TOP " + std::to_string(n) + " id FROM s ORDER BY v, id", Insensitive),
                std::vector<int>(Asc.begin(), Asc.begin() + n));
    EXPECT_EQ(Ids("SELECT DISTINCT id, v FROM s ORDER BY v DESC, id", Insensitive), Desc);
    // MIN and MAX are values of the first and the last class of that order, over the table and per
    // group (a large text by its characters).
    const auto EqualTo = [&](int x) {
      std::vector<int> R;
      for (int y = 1; y <= Count; ++y)
        if (!Nulls.count(y) && O.at({y, x}) == 0) R.push_back(y);
      return R;
    };
    const int First = Asc[Nulls.size()], Last = Desc.front();
    EXPECT_EQ(Ids("SELECT s.id FROM s, (SELECT MIN(v) AS m FROM s) x WHERE s.v = x.m ORDER BY s.id", Insensitive),
              EqualTo(First));
    EXPECT_EQ(Ids("SELECT s.id FROM s, (SELECT MAX(v) AS m FROM s) x WHERE s.v = x.m ORDER BY s.id", Insensitive),
              EqualTo(Last));
    EXPECT_EQ(Ids("SELECT x.i FROM (SELECT id AS i, MIN(v) AS m FROM s GROUP BY id) x JOIN s ON s.id = x.i WHERE s.v = x.m "
                  "ORDER BY x.i",
                  Insensitive),
              Ids("SELECT id FROM s WHERE v IS NOT NULL ORDER BY id", Insensitive));

    // One group, one DISTINCT row, for each class of equal values.
    const auto Same = [&](int x, int y) {
      if (Nulls.count(x) || Nulls.count(y)) return Nulls.count(x) > 0 && Nulls.count(y) > 0;
      return O.at({x, y}) == 0;
    };
    const std::vector<std::string> Want = Classes(Same);
    EXPECT_EQ(Pairs("SELECT MIN(id), COUNT(*) FROM s GROUP BY v", Insensitive), Want);
    EXPECT_EQ(Pairs("SELECT MIN(id), COUNT(*), v FROM s GROUP BY v HAVING COUNT(*) > 0", Insensitive), Want);
    EXPECT_EQ(Pairs("SELECT MIN(id), COUNT(*) FROM s GROUP BY v, v", Insensitive), Want);
    EXPECT_EQ(Rows(Open("SELECT DISTINCT v FROM s", Insensitive).get()).size(), Want.size());
    EXPECT_EQ(Rows(Open("SELECT v FROM s UNION SELECT v FROM s WHERE id < 0", Insensitive).get()).size(), Want.size());
    // The group shows its key as its first row holds it.
    {
      auto Q = Open("SELECT MIN(id), v FROM s GROUP BY v", Insensitive);
      for (Q->First(); !Q->Eof(); Q->Next()) {
        auto R = Open("SELECT v FROM s WHERE id = " + std::to_string(Q->Fields()[0]->AsInteger()), false);
        EXPECT_EQ(MdbFieldText(Q->Fields()[1]), MdbFieldText(R->Fields()[0])) << "group of " << Q->Fields()[0]->AsInteger();
      }
    }

    // Each comparison with each value finds the rows its pair finds: with a constant (which an index
    // may serve), in a join, through IN over a sub-query.
    const char* const Ops[] = {"<", "<=", "=", "<>", ">=", ">"};
    const auto Holds = [](const char* Op, int c) {
      const std::string o = Op;
      return o == "<" ? c < 0 : o == "<=" ? c <= 0 : o == "=" ? c == 0 : o == "<>" ? c != 0 : o == ">=" ? c >= 0 : c > 0;
    };
    for (int x = 1; x <= Count; ++x) {
      if (Nulls.count(x)) continue;
      const std::string& L = T.Literals[static_cast<std::size_t>(x - 1)];
      for (const char* Op : Ops) {
        std::vector<int> Want;
        for (int y = 1; y <= Count; ++y)
          if (!Nulls.count(y) && Holds(Op, O.at({y, x}))) Want.push_back(y);
        EXPECT_EQ(Ids("SELECT id FROM s WHERE v " + std::string(Op) + " " + L + " ORDER BY id", Insensitive), Want)
            << "v " << Op << " " << L;
      }
      std::vector<int> Equal;
      for (int y = 1; y <= Count; ++y)
        if (!Nulls.count(y) && O.at({y, x}) == 0) Equal.push_back(y);
      EXPECT_EQ(Ids("SELECT id FROM s WHERE v IN (SELECT v FROM s WHERE id = " + std::to_string(x) + ") ORDER BY id", Insensitive),
                Equal);
      EXPECT_EQ(Ids("SELECT a.id FROM s a JOIN s b ON a.v = b.v WHERE b.id = " + std::to_string(x) + " ORDER BY a.id", Insensitive),
                Equal);
    }
  }

  void CheckUnordered(bool Insensitive) {
    const TColumnType& T = GetParam();
    const std::pair<const char*, const char*> Refused[] = {
        {"SELECT id FROM s ORDER BY v", "v"},
        {"SELECT id, v FROM s ORDER BY 2", "v"},
        {"SELECT id FROM s ORDER BY v DESC", "v"},
        {"SELECT TOP 1 id FROM s ORDER BY v", "v"},
        {"SELECT v AS x FROM s ORDER BY x", "x"},
        {"SELECT DISTINCT v FROM s ORDER BY v", "v"},
        {"SELECT id, v FROM s UNION ALL SELECT id, v FROM s ORDER BY v", "v"},
        {"SELECT COUNT(*) FROM s GROUP BY v", "v"},
        {"SELECT v, COUNT(*) FROM s GROUP BY v", "v"},
        {"SELECT COUNT(*) FROM s GROUP BY id, v", "v"},
        {"SELECT COUNT(*) FROM s GROUP BY s.v", "v"},
        // MIN and MAX would order the values: refused before any row is read, whatever the rows are
        // (several, one, none, only NULLs, per group), as GROUP_CONCAT, which orders them too.
        {"SELECT MIN(v) FROM s", "v"},
        {"SELECT MAX(v) FROM s", "v"},
        {"SELECT MAX(v) FROM s WHERE id = 1", "v"},
        {"SELECT MIN(v) FROM s WHERE id < 0", "v"},
        {"SELECT MAX(v) FROM s WHERE v IS NULL", "v"},
        {"SELECT MAX(DISTINCT v) FROM s", "v"},
        {"SELECT id, MIN(v) FROM s GROUP BY id", "v"},
        {"SELECT id, MAX(s.v) FROM s WHERE id < 0 GROUP BY id", "v"},
        {"SELECT id FROM s GROUP BY id HAVING MAX(v) IS NULL", "v"},
        {"SELECT COUNT(*) + 0 * MAX(v) FROM s", "v"},
        {"SELECT MIN(b.v) FROM s a JOIN s b ON a.id = b.id", "v"},
        {"SELECT id FROM s WHERE EXISTS (SELECT MAX(v) FROM s WHERE id < 0)", "v"},
        {"SELECT GROUP_CONCAT(v) FROM s WHERE id = 1", "v"},
    };
    for (const auto& [SQL, Name] : Refused) {
      try {
        Open(SQL, Insensitive);
        ADD_FAILURE() << SQL << " ran";
      } catch (const EMdbException& E) {
        EXPECT_EQ(E.NativeError, 30370) << SQL;
        // The message names the column and its type.
        const std::string Message = StringToUTF8(E.Message());
        EXPECT_NE(Message.find("'" + std::string(Name) + "'"), std::string::npos) << Message;
        EXPECT_NE(Message.find(" type " + std::string(T.Shown) + " "), std::string::npos) << SQL << ": " << Message;
      }
    }
    // No order and no common type, not even with a value of its own kind: every comparison is refused
    // as one between two types that do not meet (30044).
    for (const char* SQL : {"SELECT a.id FROM s a, s b WHERE a.v < b.v", "SELECT a.id FROM s a, s b WHERE a.v = b.v",
                            "SELECT a.id FROM s a, s b WHERE a.v <> b.v", "SELECT a.id FROM s a, s b WHERE a.v >= b.v",
                            "SELECT a.id FROM s a JOIN s b ON a.v = b.v", "SELECT id FROM s WHERE v BETWEEN v AND v",
                            "SELECT id FROM s WHERE v IN (v)", "SELECT id FROM s WHERE v IN (SELECT v FROM s)",
                            "SELECT id FROM s WHERE v = ANY (SELECT v FROM s)", "SELECT CASE v WHEN v THEN 1 END FROM s",
                            "SELECT NULLIF(v, v) FROM s"})
      EXPECT_EQ(ErrorIn(SQL, Insensitive), 30044) << SQL;
    // DISTINCT keeps one row of each byte string, and one NULL.
    std::set<std::string> Distinct;
    for (int x = 1; x <= Count; ++x)
      if (!Nulls.count(x)) Distinct.insert(T.Bytes[static_cast<std::size_t>(x - 1)]);
    const std::size_t Want = Distinct.size() + (Nulls.empty() ? 0 : 1);
    EXPECT_EQ(Rows(Open("SELECT DISTINCT v FROM s", Insensitive).get()).size(), Want);
    EXPECT_EQ(Rows(Open("SELECT v FROM s UNION SELECT v FROM s WHERE id < 0", Insensitive).get()).size(), Want);
    // Sorted by another column, or copied into any result (a join's, a set operation's, a derived
    // table's, a column CASE or COALESCE makes), every value comes back whole.
    for (const char* SQL : {"SELECT id, v FROM s ORDER BY id DESC",
                            "SELECT a.id, b.v FROM s a JOIN s b ON a.id = b.id ORDER BY a.id DESC",
                            "SELECT id, v FROM s WHERE id < 3 UNION ALL SELECT id, v FROM s WHERE id >= 3",
                            "SELECT d.id, d.v FROM (SELECT id, v FROM s) d ORDER BY d.id",
                            "SELECT id, COALESCE(v, v) FROM s ORDER BY id",
                            "SELECT id, CASE WHEN id > 0 THEN v ELSE v END FROM s ORDER BY id"}) {
      auto Q = Open(SQL, Insensitive);
      int Read = 0;
      for (Q->First(); !Q->Eof(); Q->Next(), ++Read) {
        const int Id = Q->Fields()[0]->AsInteger();
        TMdbVariant V;
        Q->GetFieldValue(&V, 1);
        if (Nulls.count(Id)) {
          EXPECT_TRUE(V.IsNull()) << SQL << ": " << Id;
          continue;
        }
        // A BLOB's value ends in a terminator its column does not store.
        const std::size_t Size = static_cast<std::size_t>(std::max(V.DataSize() - (V.DataType() == bftBlob ? 1 : 0), 0));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(V.PData()), Size), T.Bytes[static_cast<std::size_t>(Id - 1)])
            << SQL << ": " << Id;
      }
      EXPECT_EQ(Read, Count) << SQL;
    }
  }

  void CheckAll() {
    for (const bool Insensitive : {false, true}) {
      SCOPED_TRACE(Insensitive ? "ignoring case" : "case-sensitive");
      if (GetParam().Ordered) CheckOrdered(Insensitive);
      else CheckUnordered(Insensitive);
    }
  }

  std::set<int> Nulls;
  int Count = 0;
};

TEST_P(MdbSQLOrderAndGroup, WithoutAnIndex) { CheckAll(); }

// An index on the column, of each case rule, changes no answer. A large text (whose characters a key
// cannot hold) or a byte kind (no order) takes none, alone or beside another column: each index is
// refused naming the column and its type, and every answer stays the text's, or the bytes'.
TEST_P(MdbSQLOrderAndGroup, WithAnIndexOfEachCaseRule) {
  const TColumnType& T = GetParam();
  for (const char* Index : {"CREATE INDEX s_v ON s (v)", "CREATE INDEX s_v_nocase ON s (v NOCASE)",
                            "CREATE UNIQUE INDEX s_id_v ON s (id, v DESC)"}) {
    SCOPED_TRACE(Index);
    try {
      Exec(Index);
      EXPECT_TRUE(T.Keyed());
    } catch (const EMdbException& E) {
      EXPECT_FALSE(T.Keyed()) << StringToUTF8(E.Message());
      EXPECT_EQ(E.NativeError, 20040);
      const std::string Message = StringToUTF8(E.Message());
      EXPECT_NE(Message.find("column 'v' of type " + std::string(T.Shown) + ":"), std::string::npos) << Message;
    }
  }
  CheckAll();
}

INSTANTIATE_TEST_SUITE_P(EveryColumnType, MdbSQLOrderAndGroup, ::testing::ValuesIn(kColumnTypes),
                         [](const ::testing::TestParamInfo<TColumnType>& Info) {
                           std::string Name;
                           for (const char C : std::string(Info.param.Sql))
                             if (std::isalnum(static_cast<unsigned char>(C))) Name += C;
                           return Name;
                         });

// A byte kind meets no value, so a comparison with one is refused by its types alone: where the
// statement is planned (or its values parsed), with the message the values' meeting gives, whether
// the tables hold no row, only NULLs, one row or several, with or without indexes on the other
// columns, on every door a comparison has (and LIKE). {V} is the byte kind's name in the message, and each door
// names its two sides in the order the comparison does. A NULL literal has no type and meets
// everything, and a value whose type is known only when it comes (a variable) is left to the row.
class MdbSQLByteKinds : public MdbSqlTest {};

TEST_F(MdbSQLByteKinds, AComparisonWithOneIsRefusedWhateverTheRows) {
  const struct {
    const char* Sql;
    const char* Shown;
    const char* Value;
  } Kinds[] = {{"BLOB", "BLOB", "TOBLOB('61', HEX)"},
               {"GRAPHIC", "BLOB", "TOBLOB('0102', HEX)"},
               {"BYTES(2)", "BYTES", "TOBLOB('6162', HEX)"},
               {"VARBYTES(4)", "VARBYTES", "TOBLOB('61', HEX)"}};
  const struct {
    const char* Sql;
    const char* Left;
    const char* Right;
  } Doors[] = {
      {"SELECT COUNT(*) FROM k WHERE v = v", "{V}", "{V}"},
      {"SELECT COUNT(*) FROM k WHERE s = v", "STRING", "{V}"},
      {"SELECT COUNT(*) FROM k WHERE v <> 'x'", "{V}", "CHAR"},
      {"SELECT COUNT(*) FROM k WHERE 'x' = v", "{V}", "CHAR"},
      {"SELECT COUNT(*) FROM k WHERE v < TOBLOB('61', HEX)", "{V}", "BLOB"},
      {"SELECT COUNT(*) FROM k WHERE id <= v", "INTEGER", "{V}"},
      {"SELECT COUNT(*) FROM k WHERE v > s", "{V}", "STRING"},
      {"SELECT COUNT(*) FROM k WHERE 1 = 0 AND v >= v", "{V}", "{V}"},
      {"SELECT COUNT(*) FROM k WHERE id < 0 OR NOT (v = s)", "{V}", "STRING"},
      {"SELECT COUNT(*) FROM k WHERE v BETWEEN s AND s", "{V}", "STRING"},
      {"SELECT COUNT(*) FROM k WHERE s NOT BETWEEN s AND v", "STRING", "{V}"},
      {"SELECT COUNT(*) FROM k WHERE v IN (v)", "{V}", "{V}"},
      {"SELECT COUNT(*) FROM k WHERE s NOT IN ('a', v)", "{V}", "STRING"},
      {"SELECT COUNT(*) FROM k WHERE v IN (SELECT v FROM o)", "{V}", "{V}"},
      {"SELECT COUNT(*) FROM k WHERE s NOT IN (SELECT v FROM o)", "STRING", "{V}"},
      {"SELECT COUNT(*) FROM k WHERE v = ANY (SELECT s FROM o)", "{V}", "STRING"},
      {"SELECT COUNT(*) FROM k WHERE v > ALL (SELECT v FROM o)", "{V}", "{V}"},
      {"SELECT COUNT(*) FROM k WHERE v = (SELECT v FROM o WHERE o.id = k.id)", "{V}", "{V}"},
      {"SELECT COUNT(*) FROM k WHERE EXISTS (SELECT 1 FROM o WHERE o.s = k.v)", "STRING", "{V}"},
      {"SELECT COUNT(*) FROM k JOIN o ON k.v = o.v", "{V}", "{V}"},
      {"SELECT COUNT(*) FROM k JOIN o ON k.s = o.v", "{V}", "STRING"},
      {"SELECT COUNT(*) FROM k LEFT JOIN o ON o.id = k.id AND o.v = k.s", "{V}", "STRING"},
      {"SELECT COUNT(*) FROM k, o WHERE k.v = o.v", "{V}", "{V}"},
      {"SELECT COUNT(*) FROM k JOIN o USING (v)", "{V}", "{V}"},
      {"SELECT COUNT(*) FROM k NATURAL JOIN o", "{V}", "{V}"},
      {"SELECT COUNT(*) FROM (SELECT id, v FROM k) d WHERE d.v = d.v", "{V}", "{V}"},
      {"SELECT CASE v WHEN v THEN 1 END FROM k", "{V}", "{V}"},
      {"SELECT CASE s WHEN 'a' THEN 1 WHEN v THEN 2 END FROM k", "STRING", "{V}"},
      {"SELECT NULLIF(v, s) FROM k", "{V}", "STRING"},
      {"SELECT COUNT(*) FROM k WHERE NULLIF(s, v) IS NULL", "STRING", "{V}"},
      {"SELECT COUNT(*) FROM k WHERE COALESCE(v, v) = 'x'", "CHAR", "{V}"},
      {"SELECT id FROM k GROUP BY id HAVING (SELECT v FROM o) <> MAX(s)", "{V}", "STRING"},
      {"UPDATE k SET id = 1 WHERE v = s", "{V}", "STRING"},
      {"UPDATE k SET id = CASE WHEN s <> v THEN 1 ELSE 2 END", "STRING", "{V}"},
      {"DELETE FROM k WHERE s = v", "STRING", "{V}"},
      {"INSERT INTO o SELECT * FROM k WHERE k.v <> k.v", "{V}", "{V}"},
      {"INSERT INTO o (id) VALUES (CASE WHEN TOBLOB('61', HEX) = 'a' THEN 1 END)", "CHAR", "BLOB"},
      {"CREATE VIEW w AS SELECT id FROM k WHERE v = v", "{V}", "{V}"},
  };
  const char* const Answered[] = {
      "SELECT COUNT(*) FROM k WHERE v IN (NULL)", "SELECT CASE v WHEN NULL THEN 1 END FROM k",
      "SELECT NULLIF(v, NULL) FROM k",          "SELECT COUNT(*) FROM k WHERE COALESCE(v, NULL) IS NULL",
      "SELECT COUNT(*) FROM k WHERE v = @none", "SELECT COUNT(*) FROM k WHERE v IS NOT NULL AND s = 'a'",
  };
  const auto Outcome = [&](const std::string& SQL) -> std::string {
    try {
      if (SQL.rfind("SELECT", 0) == 0) Select(SQL);
      else Exec(SQL);
      return "ran";
    } catch (const EMdbException& E) {
      return std::to_string(E.NativeError) + ": " + StringToUTF8(E.Message());
    }
  };
  const auto Replace = [](std::string S, const std::string& From, const std::string& To) {
    for (std::size_t At = S.find(From); At != std::string::npos; At = S.find(From, At + To.size())) S.replace(At, From.size(), To);
    return S;
  };
  for (const auto& K : Kinds) {
    const std::string Value = K.Value;
    const std::vector<std::pair<const char*, std::vector<std::string>>> States = {
        {"no rows", {}},
        {"only NULLs", {"(1, NULL, NULL)"}},
        {"one row", {"(1, 'a', " + Value + ")"}},
        {"several rows", {"(1, 'a', " + Value + ")", "(2, NULL, NULL)", "(3, 'b', " + Value + ")", "(4, 'c', NULL)"}},
    };
    for (const auto& [State, Rows] : States)
      for (const bool Indexed : {false, true}) {
        SCOPED_TRACE(std::string(K.Sql) + ", " + State + (Indexed ? ", indexed" : ""));
        for (const char* Table : {"k", "o"}) {
          Exec(std::string("DROP TABLE IF EXISTS ") + Table);
          Exec(std::string("CREATE TABLE ") + Table + " (id INTEGER, s VARCHAR(8), v " + K.Sql + ")");
          if (Indexed) Exec(std::string("CREATE INDEX ") + Table + "_ids ON " + Table + " (id, s)");
          for (const std::string& R : Rows) Exec(std::string("INSERT INTO ") + Table + " VALUES " + R);
        }
        for (const auto& D : Doors) {
          const std::string Left = Replace(D.Left, "{V}", K.Shown), Right = Replace(D.Right, "{V}", K.Shown);
          EXPECT_EQ(Outcome(D.Sql), "30044: Cannot compare Incompatible DataTypes: '" + Left + "' and '" + Right +
                                        "' - Native error: 30044")
              << D.Sql;
        }
        // Nor is a byte string a text LIKE could match, or a pattern.
        for (const char* SQL : {"SELECT COUNT(*) FROM k WHERE v LIKE 'a%'", "SELECT COUNT(*) FROM k WHERE s NOT LIKE v"})
          EXPECT_EQ(Outcome(SQL), "30120: Not string argument in function 'LIKE' - Native error: 30120") << SQL;
        for (const char* SQL : Answered) EXPECT_EQ(Outcome(SQL), "ran") << SQL;
        // Nothing a refused statement would have changed was changed.
        EXPECT_EQ(Select("SELECT COUNT(*) FROM k WHERE id = 1"), Lines({Rows.empty() ? "0" : "1"}));
        EXPECT_EQ(Select("SELECT COUNT(*) FROM o"), Lines({std::to_string(Rows.size()).c_str()}));
      }
  }
}

// A CHECK bound (MINVALUE, MAXVALUE) of a byte kind would be compared with every value written, and
// refuse each: it is refused where it is defined, naming the bound's type and the column's, and so is
// a change that makes a column with a bound a byte kind. A refused definition changes nothing.
TEST_F(MdbSQLByteKinds, ACheckBoundOnOneIsRefusedWhereItIsDefined) {
  Exec("CREATE TABLE c (id INTEGER, v VARCHAR(8) MINVALUE a)");
  Exec("INSERT INTO c VALUES (1, 'b')");
  const struct {
    const char* Sql;
    int Code;
    const char* Types;
  } Cases[] = {
      {"CREATE TABLE d (v BLOB MINVALUE x)", 30044, "'BLOB' and 'BLOB'"},
      {"CREATE TABLE d (id INTEGER, v GRAPHIC MAXVALUE x)", 30044, "'BLOB' and 'BLOB'"},
      {"CREATE TABLE d (v BYTES(2) MINVALUE x)", 30044, "'BYTES' and 'BYTES'"},
      {"CREATE TABLE d (v VARBYTES(4) NOMINVALUE MAXVALUE x)", 30044, "'VARBYTES' and 'VARBYTES'"},
      {"ALTER TABLE c ADD (w BYTES(2) MAXVALUE x)", 30044, "'BYTES' and 'BYTES'"},
      {"ALTER TABLE c MODIFY (v GRAPHIC MINVALUE x)", 30044, "'BLOB' and 'BLOB'"},
      // The column keeps its bound 'a', a text no byte string meets (wrapped as ALTER wraps a refusal).
      {"ALTER TABLE c MODIFY (v BLOB)", 30265, "'STRING' and 'BLOB'"},
      {"ALTER TABLE c MODIFY (v VARBYTES(4))", 30265, "'STRING' and 'VARBYTES'"},
  };
  for (const auto& C : Cases) {
    try {
      Exec(C.Sql);
      ADD_FAILURE() << C.Sql << " ran";
    } catch (const EMdbException& E) {
      EXPECT_EQ(E.NativeError, C.Code) << C.Sql;
      EXPECT_NE(StringToUTF8(E.Message()).find(std::string("Cannot compare Incompatible DataTypes: ") + C.Types),
                std::string::npos)
          << C.Sql << ": " << StringToUTF8(E.Message());
    }
    EXPECT_NE(ErrorOf("SELECT * FROM d"), -1) << C.Sql;
    EXPECT_EQ(Select("SELECT * FROM c"), Lines({"1 b"})) << C.Sql;
  }
  // Without its bound the column becomes a BLOB.
  Exec("ALTER TABLE c MODIFY (v VARCHAR(8) NOMINVALUE)");
  Exec("ALTER TABLE c MODIFY (v BLOB)");
  EXPECT_EQ(Select("SELECT id FROM c WHERE v IS NOT NULL"), Lines({"1"}));
}

}  // namespace
