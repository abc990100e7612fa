// What the SQL harness and its regression tests share: a small memory database made afresh for each
// script (tables with indexes, also on columns holding NULLs, a foreign key, a table referencing
// itself with cascades, NULLs, text, memo and BLOB columns, a view, a function and a procedure), and
// the run of a script against it.
//
// A script is a list of query texts separated by blank lines; each text runs through its own query
// component (it may itself hold several commands separated by ";"). A text that starts like a query
// (SELECT, GET, "(") is opened and every value of every row is read; anything else runs by ExecSQL.
// Each text either succeeds or raises an exception derived from Exception: the run goes on with the
// next text. Whatever else escapes (another exception, a crash, a sanitizer report) is the fault.
// After a text that failed or rolled back, every table must still take a row, show it and let it go
// again (ProbeTables): a failure that is not one of the table's own rules is a table left broken.
#pragma once

#include <cctype>
#include <cstdlib>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/mdb/components/MdbQuery.h"
#include "engines/mdb/components/MdbSessions.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/query/MdbExpression.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Exceptions.h"
#include "platform/sys/CodePage.h"

namespace mdbsqlfuzz {

// The fixture's statements, in the script form RunScript reads.
inline constexpr std::string_view kFixture =
    "CREATE TABLE dept (id INTEGER NOT NULL, name VARCHAR(20), budget DECIMAL(10,2), PRIMARY KEY (id))\n"
    "\n"
    "CREATE TABLE emp (id AUTOINC, dept_id INTEGER, name VARCHAR(30), wname WIDESTRING(12), salary DOUBLE,"
    " hired DATE, seen TIMESTAMP, active BOOLEAN, big LARGEINT, note MEMO, photo BLOB,"
    " CONSTRAINT emp_dept FOREIGN KEY (dept_id) REFERENCES dept ON DELETE CASCADE)\n"
    "\n"
    "CREATE INDEX emp_name ON emp (name NOCASE)\n"
    "\n"
    "CREATE UNIQUE INDEX emp_dept_name ON emp (dept_id, name DESC)\n"
    "\n"
    "CREATE INDEX emp_salary ON emp (salary DESC)\n"
    "\n"
    "CREATE INDEX emp_hired ON emp (hired)\n"
    "\n"
    "CREATE INDEX dept_budget ON dept (budget)\n"
    "\n"
    "CREATE INDEX dept_name ON dept (name DESC)\n"
    "\n"
    "CREATE TABLE node (id INTEGER PRIMARY KEY, up INTEGER, tag AUTOINCBYTE,"
    " FOREIGN KEY (up) REFERENCES node ON DELETE CASCADE ON UPDATE CASCADE)\n"
    "\n"
    "CREATE INDEX node_up ON node (up DESC)\n"
    "\n"
    "INSERT INTO node (id, up) VALUES (1, 1); INSERT INTO node (id, up) VALUES (2, 1);"
    " INSERT INTO node (id, up) VALUES (3, NULL); INSERT INTO node (id, up) VALUES (4, 3)\n"
    "\n"
    "INSERT INTO dept VALUES (1, 'sales', 1000.50); INSERT INTO dept VALUES (2, 'it''s', NULL);"
    " INSERT INTO dept VALUES (3, NULL, 0)\n"
    "\n"
    "INSERT INTO emp (dept_id, name, wname, salary, hired, seen, active, big, note, photo) VALUES"
    " (1, 'Ann', 'Ann', 1200.5, CAST('2024/03/15' AS DATE), CAST('2024/03/15 10:30:00' AS TIMESTAMP), TRUE, 9007199254740993,"
    " 'a longer note that spans a few words', 'raw bytes')\n"
    "\n"
    "INSERT INTO emp (dept_id, name, salary, active) VALUES (1, 'bob', -3.25, FALSE);"
    " INSERT INTO emp (dept_id, name) VALUES (2, NULL); INSERT INTO emp (dept_id) VALUES (NULL)\n"
    "\n"
    "CREATE VIEW staff AS SELECT e.id, e.name, d.name AS dept FROM emp e LEFT JOIN dept d ON e.dept_id = d.id\n"
    "\n"
    "CREATE FUNCTION twice(a: INTEGER): INTEGER;\n"
    "BEGIN RESULT := a * 2; END;\n"
    "\n"
    "CREATE PROCEDURE touch(n: INTEGER = 1);\n"
    "BEGIN IF n > 0 THEN UPDATE dept SET budget = budget + 1 WHERE id = 1; END;\n";

// The query texts of a script: runs of lines up to a blank line.
inline std::vector<std::string> SplitScript(std::string_view Script) {
  std::vector<std::string> Texts;
  std::string Text;
  auto Flush = [&] {
    if (Text.find_first_not_of(" \t\r\n") != std::string::npos) Texts.push_back(Text);
    Text.clear();
  };
  std::size_t Start = 0;
  while (Start <= Script.size()) {
    std::size_t End = Script.find('\n', Start);
    if (End == std::string_view::npos) End = Script.size();
    const std::string_view Line = Script.substr(Start, End - Start);
    if (Line.find_first_not_of(" \t\r") == std::string_view::npos) Flush();
    else Text.append(Line).push_back('\n');
    Start = End + 1;
  }
  Flush();
  return Texts;
}

inline bool StartsLikeQuery(const std::string& Text) {
  const std::size_t At = Text.find_first_not_of(" \t\r\n");
  if (At == std::string::npos) return false;
  if (Text[At] == '(') return true;
  std::string Word;
  for (std::size_t i = At; i < Text.size() && std::isalpha(static_cast<unsigned char>(Text[i])); ++i)
    Word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(Text[i]))));
  return Word == "SELECT" || Word == "GET";
}

// How a text ended: Code is -1 when it succeeded, the native code of the engine's error (0 for
// another Exception) when it raised.
struct TOutcome {
  int Code = -1;
  std::string Message;
  std::string Broken;  // what ProbeTables found after the text (empty: nothing, or not probed)
  bool Ok() const { return Code < 0; }
};

inline TOutcome RunText(const std::string& Text) {
  TOutcome Out;
  try {
    TMdbQuery Q(nullptr);
    Q.SQL().SetText(UTF8ToString(Text));
    if (!StartsLikeQuery(Text)) {
      Q.ExecSQL();
      return Out;
    }
    Q.Open();
    for (Q.First(); !Q.Eof(); Q.Next())
      for (int i = 0; i < Q.Fields().Count(); ++i) (void)Q.Fields()[i]->AsString();
    Q.Close();
  } catch (const Exception& E) {
    const auto* M = dynamic_cast<const EMdbException*>(&E);
    Out.Code = M != nullptr ? M->NativeError : 0;
    Out.Message = StringToUTF8(E.Message());
  }
  return Out;
}

// The refusals a probe row may meet by the rules of its table: a column that cannot be NULL, a value
// out of its column's range, a key met twice, a reference without its row, an autoincrement at the end
// of its sequence; 0 is the data set's own check of required fields.
inline bool RefusedByTheTablesRules(int Code) {
  switch (Code) {
    case 0:
    case 30026:
    case 30330:
    case 30140:
    case 30029:
    case 30030:
    case 30319:
    case 30320:
    case 11420:
    case 11586:
    case 30009:
      return true;
    default:
      return false;
  }
}

// The engine's code of E: its own, or the one its text ends with where the data set passed the engine's
// error on inside its own; 0 for an error of the data set itself.
inline int NativeCodeOf(const Exception& E) {
  if (const auto* M = dynamic_cast<const EMdbException*>(&E)) return M->NativeError;
  const std::string Text = StringToUTF8(E.Message());
  const std::size_t At = Text.rfind("Native error: ");
  return At == std::string::npos ? 0 : std::atoi(Text.c_str() + At + 14);
}

// Gives Field a value of its type: Number, or a text, a date or a truth.
inline void SetProbeValue(TField* Field, int Number) {
  switch (Field->DataType()) {
    case ftBoolean:
      Field->SetAsBoolean(true);
      break;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftLongWord:
    case ftShortint:
    case ftByte:
      Field->SetAsInteger(Number);
      break;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
    case ftExtended:
    case ftSingle:
      Field->SetAsFloat(Number + 0.5);
      break;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
      Field->SetAsDateTime(36925.5);
      break;
    default:
      Field->SetAsString(u"p");
  }
}

// Writes a row into table Name (a view is passed over), reads it back and deletes it: first with values only in the columns
// that need one (numbers 7, past the fixture's keys), then in every column it can set (numbers 1, so
// that a reference finds the fixture's first rows). Empty when the table took, showed and gave up the
// row, or refused it by its rules both times; otherwise what went wrong.
inline std::string ProbeTable(const String& Name) {
  const std::string Table = StringToUTF8(Name);
  try {
    TMdbTable T(nullptr);
    T.SetTableName(Name);
    T.Open();
    // A view shows only the rows its query chooses: a row written through it may rightly not show.
    if (T.Handle() != nullptr && T.Handle()->IsView()) return {};
    const int Before = T.RecordCount();
    for (const bool Every : {false, true}) {
      std::vector<std::pair<TField*, String>> Set;
      try {
        T.Append();
        for (int i = 0; i < T.Fields().Count(); ++i) {
          TField* F = T.Fields()[i];
          if (F->DataType() == ftAutoInc || F->ReadOnly() || F->FieldKind() != fkData) continue;
          if (!Every && !F->Required()) continue;
          try {
            SetProbeValue(F, Every ? 1 : 7);
            Set.emplace_back(F, F->AsString());
          } catch (const Exception&) {
          }
        }
        T.Post();
      } catch (const Exception& E) {
        try {
          T.Cancel();
        } catch (const Exception&) {
        }
        const int Code = NativeCodeOf(E);
        if (RefusedByTheTablesRules(Code)) continue;
        return Table + " refused a row: " + StringToUTF8(E.Message());
      }
      for (const auto& [F, Value] : Set)
        if (F->AsString() != Value) return Table + " shows " + StringToUTF8(F->FieldName()) + " as it was not written";
      if (T.RecordCount() != Before + 1) return Table + " does not count the row it took";
      T.Delete();
      if (T.RecordCount() != Before) return Table + " does not count the row it let go";
      break;
    }
  } catch (const Exception& E) {
    return Table + ": " + StringToUTF8(E.Message());
  }
  return {};
}

// ProbeTable of every table of the database; the first fault found (empty: none).
inline std::string ProbeTables() {
  std::vector<String> Names;
  try {
    TMdbQuery Q(nullptr);
    Q.SQL().SetText(u"SELECT [Table Name] FROM tables");
    Q.Open();
    for (Q.First(); !Q.Eof(); Q.Next()) Names.push_back(Q.Fields()[0]->AsString());
  } catch (const Exception& E) {
    return "the tables cannot be listed: " + StringToUTF8(E.Message());
  }
  for (const String& Name : Names)
    if (std::string Fault = ProbeTable(Name); !Fault.empty()) return Fault;
  return {};
}

inline bool EndsTransaction(const std::string& Text) {
  std::string Upper;
  for (const char c : Text) Upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return Upper.find("ROLLBACK") != std::string::npos;
}

// The started engine with the fixture made; shut down (every table, view and routine freed) at the
// end of its life.
class TFuzzDatabase {
 public:
  TFuzzDatabase() {
    sys::SetSystemCodePage(936);
    MdbComponentsStartup();
    MdbQueryStartup();
    for (const std::string& Text : SplitScript(kFixture))
      if (const TOutcome Out = RunText(Text); !Out.Ok())
        throw EMdbException(Out.Code, UTF8ToString("fixture: " + Out.Message));
  }
  ~TFuzzDatabase() {
    MdbQueryShutdown();
    MdbComponentsShutdown();
  }
  TFuzzDatabase(const TFuzzDatabase&) = delete;
  TFuzzDatabase& operator=(const TFuzzDatabase&) = delete;

  // Runs every text of Script; how each ended, and after one that failed or rolled back, whether
  // every table still takes a row.
  std::vector<TOutcome> RunScript(std::string_view Script) {
    std::vector<TOutcome> Outcomes;
    for (const std::string& Text : SplitScript(Script)) {
      Outcomes.push_back(RunText(Text));
      if (!Outcomes.back().Ok() || EndsTransaction(Text)) Outcomes.back().Broken = ProbeTables();
    }
    return Outcomes;
  }
};

}  // namespace mdbsqlfuzz
