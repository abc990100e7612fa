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
#pragma once

#include <cctype>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/mdb/components/MdbQuery.h"
#include "engines/mdb/components/MdbSessions.h"
#include "engines/mdb/query/MdbExpression.h"
#include "engines/mdb/runtime/MdbExcept.h"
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

  // Runs every text of Script; how each ended.
  std::vector<TOutcome> RunScript(std::string_view Script) {
    std::vector<TOutcome> Outcomes;
    for (const std::string& Text : SplitScript(Script)) Outcomes.push_back(RunText(Text));
    return Outcomes;
  }
};

}  // namespace mdbsqlfuzz
