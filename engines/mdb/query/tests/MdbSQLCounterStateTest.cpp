// A counter (an AUTOINC column of every width, signed and unsigned) keeps where it stands through
// every path that moves its table: each kind of ALTER TABLE and the rebuild behind it, the table
// component's own rebuild, a table's stream and the database's stream, a table's script and the
// database's script run back over their own database and into one emptied of them. Each case is
// measured against an unchanged twin: the same table made by the same statements, whose next values
// the moved table must hand out too. The counters stand where a plain "largest value stored" would
// get them wrong: top rows deleted, every row deleted, wrapped round (CYCLED), at and past their ends,
// holding negative values, counting down, holding a value an UPDATE put past them.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "MdbQueryTestSupport.h"
#include "MdbTableMoves.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/storage/MdbFieldDefs.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "platform/rtl/SysUtils.h"

namespace {

struct TCounterKind {
  const char* Word;  // the width as AUTOINC (word ...) writes it
  const char* Min;
  const char* Max;
  const char* BeforeMax;  // two below Max
  bool Signed;
};

const TCounterKind kKinds[] = {
    {"SHORTINT", "-128", "127", "125", true},
    {"SMALLINT", "-32768", "32767", "32765", true},
    {"INTEGER", "-2147483648", "2147483647", "2147483645", true},
    {"LARGEINT", "-9223372036854775808", "9223372036854775807", "9223372036854775805", true},
    {"BYTE", "0", "255", "253", false},
    {"WORD", "0", "65535", "65533", false},
    {"CARDINAL", "0", "4294967295", "4294967293", false},
};

// How a counter comes to stand where it does: its options, then statements over table a (id the
// counter, x a mark each row carries, z a column the ALTERs work on). "DRAW k" inserts a row that
// draws its id, marked k.
struct TCounterStory {
  const char* Name;
  std::function<std::string(const TCounterKind&)> Options;
  std::function<std::vector<std::string>(const TCounterKind&)> Steps;
  bool SignedOnly = false;
  // The counter stands at the end of its type, where a wider one would count on.
  bool AtEnd = false;
};

std::string Draw(int Mark) { return "INSERT INTO a (x) VALUES (" + std::to_string(Mark) + ")"; }
std::string Give(const std::string& Id, int Mark) {
  return "INSERT INTO a (id, x) VALUES (" + Id + ", " + std::to_string(Mark) + ")";
}

const std::vector<TCounterStory>& Stories() {
  static const std::vector<TCounterStory> S = {
      {"top row deleted", [](const TCounterKind&) { return ""; },
       [](const TCounterKind&) { return std::vector<std::string>{Draw(1), Draw(2), Draw(3), "DELETE FROM a WHERE x = 3"}; }},
      {"every row deleted", [](const TCounterKind&) { return ""; },
       [](const TCounterKind&) { return std::vector<std::string>{Draw(1), Draw(2), Draw(3), "DELETE FROM a"}; }},
      {"wrapped round", [](const TCounterKind&) { return " INITIALVALUE 10 INCREMENT 3 MAXVALUE 20 CYCLED"; },
       [](const TCounterKind&) { return std::vector<std::string>{Draw(1), Draw(2), Draw(3), Draw(4)}; }},
      {"wrapped round at the end of its type", [](const TCounterKind& K) { return std::string(" INITIALVALUE ") + K.BeforeMax + " CYCLED"; },
       [](const TCounterKind&) { return std::vector<std::string>{Draw(1), Draw(2), Draw(3)}; }},
      {"at the end of its type", [](const TCounterKind& K) { return std::string(" INITIALVALUE ") + K.BeforeMax; },
       [](const TCounterKind&) { return std::vector<std::string>{Draw(1), Draw(2)}; }, false, true},
      {"past the end of its type", [](const TCounterKind& K) { return std::string(" INITIALVALUE ") + K.BeforeMax; },
       [](const TCounterKind&) {
         // The third draw is refused: the counter stands past its end.
         return std::vector<std::string>{Draw(1), Draw(2), "?" + Draw(3)};
       },
       false, true},
      {"negative values stored", [](const TCounterKind&) { return ""; },
       [](const TCounterKind& K) { return std::vector<std::string>{Draw(1), Give("-5", 2), Give("-1", 3), Give(K.Min, 4)}; },
       true},
      {"counting down", [](const TCounterKind&) { return " INITIALVALUE 10 INCREMENT -2 MINVALUE -100"; },
       [](const TCounterKind&) { return std::vector<std::string>{Draw(1), Draw(2), Draw(3), "DELETE FROM a WHERE x = 3"}; }},
      {"a value given past it, then deleted", [](const TCounterKind&) { return ""; },
       [](const TCounterKind&) { return std::vector<std::string>{Draw(1), Give("50", 2), "DELETE FROM a WHERE x = 2"}; }},
      {"a value updated past it", [](const TCounterKind&) { return ""; },
       [](const TCounterKind&) {
         return std::vector<std::string>{Draw(1), Draw(2), Draw(3), "UPDATE a SET id = 60 WHERE x = 3"};
       }},
  };
  return S;
}

class MdbSQLCounterState : public MdbSqlTest {
 protected:
  std::string Counter(const TCounterKind& K, const TCounterStory& S) {
    return std::string("AUTOINC (") + K.Word + S.Options(K) + ")";
  }
  // Table a as the story leaves it.
  void Tell(const TCounterKind& K, const TCounterStory& S) {
    ExecError("DROP TABLE a");
    Exec("CREATE TABLE a (id " + Counter(K, S) + ", x INTEGER, z INTEGER)");
    for (const std::string& Step : S.Steps(K)) {
      if (Step[0] == '?') EXPECT_NE(ExecError(Step.substr(1)), -1) << Step;
      else Exec(Step);
    }
  }
  // The rows of a, then the ids the next two rows take (or the code their inserts raise).
  std::vector<std::string> Outcome() {
    std::vector<std::string> Out = Select("SELECT id, x FROM a ORDER BY x");
    for (const int Mark : {901, 902}) {
      const int Code = ExecError(Draw(Mark));
      if (Code != -1) {
        Out.push_back("next refused " + std::to_string(Code));
        continue;
      }
      const std::vector<std::string> R = Select("SELECT id FROM a WHERE x = " + std::to_string(Mark));
      Out.push_back("next " + (R.empty() ? std::string("no row") : R[0]));
    }
    return Out;
  }
  // The outcome of the story told to a table that goes nowhere, told once for every path.
  const std::vector<std::string>& TwinOutcome(const TCounterKind& K, const TCounterStory& S) {
    static std::map<std::string, std::vector<std::string>> Twins;
    const std::string Key = Counter(K, S) + ", " + S.Name;
    const auto Found = Twins.find(Key);
    if (Found != Twins.end()) return Found->second;
    Tell(K, S);
    return Twins[Key] = Outcome();
  }

  // Every kind, every story its kind can tell, through Path: the moved table's rows and next values
  // are its unchanged twin's. Path runs on a table a the story made; a false result is a path that
  // did not run, which fails the case.
  void ExpectEveryCounterKept(const char* PathName, const std::function<void()>& Path, bool SkipAtEnd = false) {
    int Failed = 0, Cases = 0;
    for (const TCounterKind& K : kKinds)
      for (const TCounterStory& S : Stories()) {
        if ((S.SignedOnly && !K.Signed) || (S.AtEnd && SkipAtEnd)) continue;
        SCOPED_TRACE(std::string(PathName) + ": " + Counter(K, S) + ", " + S.Name);
        const std::vector<std::string>& Twin = TwinOutcome(K, S);
        Tell(K, S);
        Path();
        const std::vector<std::string> Moved = Outcome();
        EXPECT_EQ(Moved, Twin);
        Failed += Moved != Twin;
        ++Cases;
      }
    ExecError("DROP TABLE a");
    std::printf("%s: %d of %d counters not kept\n", PathName, Failed, Cases);
  }
};

TEST_F(MdbSQLCounterState, EveryAlterKeepsEveryCounter) {
  const char* const Alters[] = {
      "ALTER TABLE a ADD (y INTEGER)",
      "ALTER TABLE a DROP z",
      "ALTER TABLE a MODIFY (z LARGEINT)",
      "ALTER TABLE a RENAME z TO w",
      "ALTER TABLE a ADD PRIMARY KEY a_pk (x)",
      "ALTER TABLE a MODIFY COMMENT 'kept'",
      "CREATE INDEX a_z ON a (z)",
  };
  for (const char* Alter : Alters)
    ExpectEveryCounterKept(Alter, [&] { EXPECT_EQ(ExecError(Alter), -1); });
  ExpectEveryCounterKept("ALTER TABLE a RENAME TO b, and back", [&] {
    Exec("ALTER TABLE a RENAME TO b");
    Exec("ALTER TABLE b RENAME TO a");
  });
}

// A MODIFY of the counter's own column that leaves its start alone keeps where it stands, its width
// the same or wider (one widened at the end of its old type counts on past it).
TEST_F(MdbSQLCounterState, AModifyOfTheCounterWithoutAStartKeepsIt) {
  for (const char* Wider : {"", "LARGEINT"}) {
    const std::string Name = std::string("ALTER TABLE a MODIFY (id AUTOINC (") + (*Wider ? Wider : "its own width") + "))";
    ExpectEveryCounterKept(Name.c_str(), [&] {
      // Its options as the story gave them, but no INITIALVALUE.
      TMdbTable T(nullptr);
      T.SetTableName(u"a");
      T.Open();
      const TMdbFieldDef& F = *T.Handle()->FieldDefs().GetDef(0);
      const std::string Width = *Wider ? Wider : std::string(AdvancedFieldTypeName(F.FAdvancedFieldType)).substr(7);
      const std::string Options = " INCREMENT " + std::to_string(F.FAutoincIncrement) + " MINVALUE " +
                                  std::to_string(F.FAutoincMinValue) + " MAXVALUE " + std::to_string(F.FAutoincMaxValue) +
                                  (F.FAutoincCycled ? " CYCLED" : " NOCYCLED");
      T.Close();
      EXPECT_EQ(ExecError("ALTER TABLE a MODIFY (id AUTOINC (" + Width + Options + "))"), -1);
    }, *Wider != 0);
  }
}

TEST_F(MdbSQLCounterState, TheTableComponentsRebuildKeepsEveryCounter) {
  ExpectEveryCounterKept("RestructureTable", [&] {
    TMdbTable T(nullptr);
    T.SetTableName(u"a");
    T.Open();
    T.Close();
    String Log;
    EXPECT_TRUE(T.RestructureTable(Log)) << StringToUTF8(Log);
  });
}

TEST_F(MdbSQLCounterState, TheStreamsKeepEveryCounter) {
  ExpectEveryCounterKept("the table's stream", [&] { MoveThroughTableStream(u"a"); });
  ExpectEveryCounterKept("the database's stream", [&] { MoveThroughDatabaseStream("a"); });
}

// The scripts run back over the table they were taken from and into a database without it; the table
// they make writes the same script again.
TEST_F(MdbSQLCounterState, TheScriptsKeepEveryCounter) {
  const auto RunsBack = [&](const String& Script, const std::function<String()>& Again) {
    EXPECT_EQ(MessageOf([&] { Exec(StringToUTF8(Script)); }), "") << StringToUTF8(Script);
    EXPECT_EQ(StringToUTF8(Again()), StringToUTF8(Script));
  };
  ExpectEveryCounterKept("the table's script over its table", [&] {
    RunsBack(TableScript(u"a", false), [&] { return TableScript(u"a", false); });
  });
  ExpectEveryCounterKept("the table's script, names in brackets, into a database without it", [&] {
    const String Script = TableScript(u"a", true);
    Exec("DROP TABLE a");
    RunsBack(Script, [&] { return TableScript(u"a", true); });
  });
  ExpectEveryCounterKept("the database's script over its database", [&] {
    RunsBack(DatabaseScript(u"a", true, false, false), [&] { return DatabaseScript(u"a", true, false, false); });
  });
  ExpectEveryCounterKept("the database's script into a database without its tables", [&] {
    const String Script = DatabaseScript(u"a", false, false, false);
    Exec("DROP TABLE a");
    RunsBack(Script, [&] { return DatabaseScript(u"a", false, false, false); });
  });
}

// ALTER TABLE ... MODIFY that gives a counter INITIALVALUE sets it there, as CREATE TABLE does, below
// or above the values its rows hold; a column that becomes a counter without one starts past the
// values it holds, and one that counts the other way starts at its INITIALVALUE.
TEST_F(MdbSQLCounterState, AnAlterThatGivesTheStartSetsTheCounter) {
  struct TCase {
    const char* Column;    // the column before, "COUNTER" for a counter of the kind
    const char* Modified;  // the column's new options ("" for the kind alone)
    const char* SignedOnly;
    const char* Next;
  };
  const TCase Cases[] = {
      {"COUNTER", " INITIALVALUE 40", "", "41"},
      {"COUNTER", " INITIALVALUE 1", "", "2"},
      {"COUNTER", " INCREMENT 5 INITIALVALUE 20", "", "25"},
      {"PLAIN", "", "", "8"},
      {"PLAIN", " INITIALVALUE 30", "", "31"},
      {"COUNTER", " INCREMENT -1", "signed", "-1"},
      {"COUNTER", " INCREMENT -1 INITIALVALUE 100", "signed", "99"},
  };
  for (const TCounterKind& K : kKinds)
    for (const TCase& C : Cases) {
      if (*C.SignedOnly && !K.Signed) continue;
      const std::string Counter = std::string("AUTOINC (") + K.Word + ")";
      SCOPED_TRACE(std::string(K.Word) + " " + C.Column + " made" + C.Modified);
      ExecError("DROP TABLE a");
      Exec(std::string("CREATE TABLE a (id ") + (std::string(C.Column) == "PLAIN" ? K.Word : Counter.c_str()) +
           ", x INTEGER)");
      for (const char* Step : {"INSERT INTO a (id, x) VALUES (1, 1)", "INSERT INTO a (id, x) VALUES (7, 2)",
                               "INSERT INTO a (id, x) VALUES (3, 3)"})
        Exec(Step);
      EXPECT_EQ(ExecError(std::string("ALTER TABLE a MODIFY (id AUTOINC (") + K.Word + C.Modified + "))"), -1);
      EXPECT_EQ(Select("SELECT id FROM a ORDER BY x"), Lines({"1", "7", "3"}));
      Exec(Draw(4));
      EXPECT_EQ(Select("SELECT id FROM a WHERE x = 4"), Lines({C.Next}));
      // The start given is the column's: a later rebuild keeps the counter where it then stands.
      Exec("ALTER TABLE a ADD (y INTEGER)");
      Exec(Draw(5));
      const std::vector<std::string> After = Select("SELECT id - " + std::string(C.Next) + " FROM a WHERE x = 5");
      EXPECT_EQ(After, Lines({std::string(C.Modified).find("-1") != std::string::npos ? "-1"
                              : std::string(C.Modified).find("INCREMENT 5") != std::string::npos ? "5"
                                                                                                 : "1"}));
    }
  ExecError("DROP TABLE a");
}

// A counter made another kind by ALTER keeps each value its new kind holds and refuses a table that
// holds one it cannot (the ALTER refused, the table as it was), as any column does: no value is laid
// into the new kind's bytes as another one.
TEST_F(MdbSQLCounterState, ACounterOfAnotherKindTakesOnlyTheValuesItHolds) {
  struct TCase {
    const char* From;
    const char* To;
    const char* Value;
    bool Fits;
  };
  const TCase Cases[] = {
      {"SMALLINT", "SHORTINT", "-128", true},    {"SMALLINT", "SHORTINT", "127", true},
      {"SMALLINT", "SHORTINT", "200", false},    {"SMALLINT", "SHORTINT", "-300", false},
      {"SMALLINT", "BYTE", "255", true},         {"SMALLINT", "BYTE", "-3", false},
      {"WORD", "SMALLINT", "32767", true},       {"WORD", "SMALLINT", "65535", false},
      {"WORD", "BYTE", "256", false},            {"SHORTINT", "BYTE", "-1", false},
      {"BYTE", "SHORTINT", "128", false},        {"BYTE", "SMALLINT", "255", true},
      {"INTEGER", "SMALLINT", "40000", false},   {"INTEGER", "SHORTINT", "-7", true},
      {"INTEGER", "CARDINAL", "-5", false},      {"INTEGER", "CARDINAL", "2147483647", true},
      {"CARDINAL", "INTEGER", "3000000000", false}, {"CARDINAL", "INTEGER", "5", true},
      {"CARDINAL", "WORD", "70000", false},      {"CARDINAL", "LARGEINT", "4294967295", true},
      {"LARGEINT", "CARDINAL", "-1", false},     {"LARGEINT", "SHORTINT", "-100", true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.From) + " to " + C.To + " holding " + C.Value);
    ExecError("DROP TABLE a");
    Exec(std::string("CREATE TABLE a (id AUTOINC (") + C.From + "), x INTEGER)");
    Exec(Give("5", 1));
    Exec(Give(C.Value, 2));
    const std::vector<std::string> Before = Select("SELECT id, x FROM a ORDER BY x");
    const int Code = ExecError(std::string("ALTER TABLE a MODIFY (id AUTOINC (") + C.To + "))");
    EXPECT_EQ(Code, C.Fits ? -1 : 30265);
    EXPECT_EQ(Select("SELECT id, x FROM a ORDER BY x"), Before);
  }
  ExecError("DROP TABLE a");
}

// A counter narrower than 32 bits reads as its column holds it through every reader of the table
// component's and the query component's fields, signed or not, drawn or given; its field takes what
// the column holds and refuses the rest, as SQL does.
TEST_F(MdbSQLCounterState, EveryReaderOfACounterGivesTheValueItsColumnHolds) {
  struct TCase {
    const char* Counter;
    std::vector<const char*> Given;
    const char* OutOfRange;
  };
  const TCase Cases[] = {
      {"AUTOINC (SHORTINT INITIALVALUE -128)", {"-1", "-128", "127", "-5"}, "128"},
      {"AUTOINC (SMALLINT INITIALVALUE -32768)", {"-1", "-32768", "32767", "-5"}, "32768"},
      {"AUTOINC (BYTE)", {"255", "128", "0"}, "256"},
      {"AUTOINC (WORD)", {"65535", "32768", "0"}, "65536"},
      {"AUTOINC (INTEGER INITIALVALUE -2147483648)", {"-1", "2147483647"}, "2147483648"},
      {"AUTOINC (CARDINAL)", {"4294967295", "2147483648"}, "4294967296"},
      {"AUTOINC (LARGEINT INITIALVALUE -9223372036854775808)", {"-1", "9223372036854775807"}, nullptr},
  };
  // Each row's value as every reader of the field gives it, each reading that differs from the value SQL
  // reads (Expected, one a row) named beside it.
  const auto Reads = [](TDataSet& D, const std::vector<std::string>& Expected) {
    std::vector<std::string> Out;
    TField* F = D.FieldByName(u"id");
    std::size_t Row = 0;
    for (D.First(); !D.Eof(); D.Next(), ++Row) {
      const std::string V = Row < Expected.size() ? Expected[Row] : "no row";
      const long long N = Row < Expected.size() ? std::stoll(V) : 0;
      std::string Line = V;
      const auto Check = [&](const char* Reader, const std::string& Got, const std::string& Want) {
        if (Got != Want) Line += std::string(", ") + Reader + " " + Got;
      };
      Check("AsString", StringToUTF8(F->AsString()), V);
      Check("AsLargeInt", std::to_string(F->AsLargeInt()), V);
      Check("DisplayText", StringToUTF8(F->DisplayText()), V);
      Check("AsVariant", StringToUTF8(VarToStr(F->AsVariant())), V);
      Check("AsFloat", StringToUTF8(FloatToStr(F->AsFloat())), StringToUTF8(FloatToStr(static_cast<double>(N))));
      // A field of 32 bits or less reads as an integer and a currency too.
      if (dynamic_cast<TIntegerField*>(F) != nullptr && N >= INT32_MIN && N <= INT32_MAX) {
        Check("AsInteger", std::to_string(F->AsInteger()), V);
        Check("AsCurrency", StringToUTF8(CurrToStr(F->AsCurrency())), V);
      }
      Out.push_back(Line);
    }
    return Out;
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Counter);
    ExecError("DROP TABLE a");
    Exec(std::string("CREATE TABLE a (id ") + C.Counter + ", x INTEGER)");
    int Mark = 0;
    Exec(Draw(++Mark));
    Exec(Draw(++Mark));
    for (const char* V : C.Given) Exec(Give(V, ++Mark));
    const std::vector<std::string> Expected = Select("SELECT CAST(id AS LARGEINT) FROM a ORDER BY x");
    {
      TMdbTable T(nullptr);
      T.SetTableName(u"a");
      T.Open();
      EXPECT_EQ(Reads(T, Expected), Expected);
      // Written through the field by each setter, the column holds what was given; a value past the
      // column's range is refused, not laid into its bytes as another value.
      for (const char* V : C.Given) {
        const Int64 N = std::stoll(V);
        for (int Setter = 0; Setter < 4; ++Setter) {
          T.Append();
          T.FieldByName(u"x")->SetAsInteger(++Mark);
          TField* F = T.FieldByName(u"id");
          if (Setter == 0 && N >= INT32_MIN && N <= INT32_MAX) F->SetAsInteger(static_cast<int>(N));
          else if (Setter == 1) F->SetAsLargeInt(N);
          else if (Setter == 2) F->SetAsString(UTF8ToString(V));
          else F->SetAsVariant(Variant(N));
          T.Post();
          EXPECT_EQ(Select("SELECT id FROM a WHERE x = " + std::to_string(Mark)), Lines({V})) << Setter;
        }
      }
      if (C.OutOfRange != nullptr) {
        const Int64 N = std::stoll(C.OutOfRange);
        for (int Setter = 0; Setter < 3; ++Setter) {
          T.Append();
          TField* F = T.FieldByName(u"id");
          bool Refused = false;
          try {
            if (Setter == 0 && N <= INT32_MAX) F->SetAsInteger(static_cast<int>(N));
            else if (Setter == 1) F->SetAsLargeInt(N);
            else F->SetAsString(UTF8ToString(C.OutOfRange));
          } catch (const Exception&) {
            Refused = true;
          }
          EXPECT_TRUE(Refused) << Setter;
          T.Cancel();
        }
      }
      T.Close();
    }
    Exec("DELETE FROM a WHERE x > " + std::to_string(2 + C.Given.size()));
    std::unique_ptr<TMdbQuery> Q(NewQuery("SELECT id, x FROM a ORDER BY x"));
    Q->Open();
    EXPECT_EQ(Reads(*Q, Expected), Expected);
  }
  ExecError("DROP TABLE a");
}

}  // namespace
