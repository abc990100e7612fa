// A Boolean is True for any non-zero 16-bit value, and every True is one value: a table written by
// another writer (True as 0x0001 or 0x0100 rather than 0xFFFF) answers DISTINCT, the set operations,
// grouping, joins and conditions as a table holding 0xFFFF does, with or without an index.
#include <cstring>

#include "MdbQueryTestSupport.h"
#include "engines/mdb/components/MdbDefinitions.h"
#include "platform/classes/Streams.h"

namespace {

class MdbSQLBooleanIdentity : public MdbSqlTest {
 protected:
  // b (id INTEGER, f BOOLEAN, g BOOLEAN) holds
  //   101  True    True        f 0xFFFF, g 0x0001
  //   102  True    False       f 0x0001
  //   103  False   True        g 0x0100
  //   104  True    True        f 0x0100, g 0xFFFF
  //   105  NULL    False
  // the Trues other than 0xFFFF written into the saved table's record bytes, and the table loaded
  // again. Script runs before the save (an index saved with the table).
  void MakeTableWithForeignTrues(const std::string& Script) {
    Exec("CREATE TABLE b (id INTEGER, f BOOLEAN, g BOOLEAN)");
    Exec("INSERT INTO b VALUES (101, TRUE, TRUE); INSERT INTO b VALUES (102, TRUE, FALSE); "
         "INSERT INTO b VALUES (103, FALSE, TRUE); INSERT INTO b VALUES (104, TRUE, TRUE); "
         "INSERT INTO b VALUES (105, NULL, FALSE)");
    if (!Script.empty()) Exec(Script);
    auto* T = new TMdbTable(Owner.get());
    T->SetTableName(u"b");
    TMemoryStream Stream;
    T->SaveTableToStream(&Stream, caNone, 0, 1048576);
    // A record is its null bitmap (one byte for three columns), id, f and g, one after another.
    struct Patch {
      std::int32_t Id;
      bool F, G;  // as saved
      int Field;  // the one written anew: 0 f, 1 g
      std::uint16_t True;
    };
    const Patch Patches[] = {{101, true, true, 1, 0x0001}, {102, true, false, 0, 0x0001},
                             {103, false, true, 1, 0x0100}, {104, true, true, 0, 0x0100}};
    for (const Patch& P : Patches) {
      Byte Record[9] = {0};
      std::memcpy(Record + 1, &P.Id, 4);
      std::memset(Record + 5, P.F ? 0xFF : 0, 2);
      std::memset(Record + 7, P.G ? 0xFF : 0, 2);
      auto* Bytes = static_cast<Byte*>(Stream.Memory());
      const auto Size = static_cast<std::size_t>(Stream.Size());
      Byte* At = nullptr;
      int Found = 0;
      for (std::size_t i = 0; i + sizeof Record <= Size; ++i)
        if (std::memcmp(Bytes + i, Record, sizeof Record) == 0) {
          At = Bytes + i;
          ++Found;
        }
      ASSERT_EQ(Found, 1) << "record " << P.Id;
      std::memcpy(At + 5 + 2 * P.Field, &P.True, 2);
    }
    Stream.SetPosition(0);
    T->LoadTableFromStream(&Stream);
    delete T;
  }
};

TEST_F(MdbSQLBooleanIdentity, EveryTrueIsOneValue) {
  struct Case {
    const char* SQL;
    std::vector<std::string> Rows;  // sorted
  };
  const Case Cases[] = {
      // Conditions.
      {"SELECT COUNT(*) FROM b WHERE f = TRUE", {"3"}},
      {"SELECT COUNT(*) FROM b WHERE f <> FALSE", {"3"}},
      {"SELECT COUNT(*) FROM b WHERE f > FALSE", {"3"}},
      {"SELECT COUNT(*) FROM b WHERE f IN (TRUE)", {"3"}},
      {"SELECT id FROM b WHERE f = g", {"101", "104"}},
      {"SELECT COUNT(*) FROM b WHERE f IN (SELECT g FROM b WHERE id = 101)", {"3"}},
      {"SELECT COUNT(*) FROM b WHERE f IN (SELECT g FROM b)", {"4"}},
      // DISTINCT rows and aggregates, grouping.
      {"SELECT DISTINCT f FROM b", {"0", "1", "NULL"}},
      {"SELECT DISTINCT g FROM b", {"0", "1"}},
      {"SELECT DISTINCT f, g FROM b", {"0 1", "1 0", "1 1", "NULL 0"}},
      {"SELECT COUNT(*) FROM (SELECT DISTINCT f FROM b) d", {"3"}},
      {"SELECT COUNT(DISTINCT f), COUNT(DISTINCT g) FROM b", {"2 2"}},
      {"SELECT f, COUNT(*) FROM b GROUP BY f", {"0 1", "1 3", "NULL 1"}},
      {"SELECT f, g, COUNT(*) FROM b GROUP BY f, g", {"0 1 1", "1 0 1", "1 1 2", "NULL 0 1"}},
      // The set operations.
      {"SELECT f FROM b UNION SELECT g FROM b", {"0", "1", "NULL"}},
      {"SELECT f FROM b EXCEPT SELECT g FROM b WHERE id = 101", {"0", "NULL"}},
      {"SELECT f FROM b EXCEPT SELECT f FROM b WHERE id = 101", {"0", "NULL"}},
      {"SELECT g FROM b EXCEPT SELECT f FROM b", {}},
      {"SELECT f FROM b INTERSECT SELECT g FROM b", {"0", "1"}},
      {"SELECT f FROM b INTERSECT ALL SELECT g FROM b", {"0", "1", "1", "1"}},
      {"SELECT f FROM b EXCEPT ALL SELECT g FROM b", {"NULL"}},
      // Joins on a Boolean, of the table with itself.
      {"SELECT COUNT(*) FROM b x JOIN b y ON x.f = y.f", {"10"}},
      {"SELECT COUNT(*) FROM b x JOIN b y ON x.f = y.g", {"11"}},
      {"SELECT COUNT(*) FROM b x JOIN b y ON x.g = y.f", {"11"}},
      {"SELECT COUNT(*) FROM b x, b y WHERE x.f = y.f", {"10"}},
      {"SELECT COUNT(*) FROM b x LEFT JOIN b y ON x.f = y.g", {"12"}},
      {"SELECT x.id, COUNT(y.id) FROM b x JOIN b y ON x.f = y.f AND y.id <> x.id GROUP BY x.id",
       {"101 2", "102 2", "104 2"}},
  };
  // Every index kind a Boolean can key, made after the load (its keys read from the foreign bytes)
  // or saved with the table (its keys 0xFFFF beside records that say otherwise).
  struct Index {
    const char* Before;
    const char* After;
  };
  const Index Indexes[] = {
      {"", ""},
      {"", "CREATE INDEX bf ON b (f); CREATE INDEX bg ON b (g)"},
      {"", "CREATE INDEX bf ON b (f DESC); CREATE INDEX bg ON b (g DESC)"},
      {"", "CREATE UNIQUE INDEX bf ON b (f, id); CREATE UNIQUE INDEX bg ON b (g, id)"},
      {"", "CREATE INDEX bfg ON b (f, g)"},
      {"CREATE INDEX bf ON b (f); CREATE INDEX bg ON b (g)", ""},
  };
  for (const Index& I : Indexes) {
    MakeTableWithForeignTrues(I.Before);
    if (*I.After) Exec(I.After);
    for (const Case& C : Cases)
      EXPECT_EQ(Sorted(Select(C.SQL)), C.Rows) << C.SQL << " with '" << I.Before << I.After << "'";
    Exec("DROP TABLE b");
  }
}

}  // namespace
