// The SQL corpus runner: reads one file of sqllogictest-style records and runs them against a fresh
// memory database. Exit code 0 when every record held; each failure is printed with its line.
//
// Records (separated by blank lines; "#" starts a comment line):
//   fixture <table> (<column> <type>[(<size>)], ...)     rows follow, one per line, values separated
//   <value> <value> ...                                    by blanks; NULL is NULL; text needs no quotes
//
//   eval                                                   an expression alone; its value below "----"
//   <expression>
//   ----
//   <value>
//
//   eval error <code>                                      the expression must raise that native code
//   <expression>
//
//   filter <table>                                         the first column of the rows passing the
//   <filter text>                                          filter, in table order, one per line
//   ----
//   <value> ...
//
//   statement ok | statement error [<code>]               SQL run through the query component
//   <sql>                                                  (ExecSQL); it must succeed or raise <code>
//                                                          (without one: fail with any error, as a
//                                                          row the dataset refuses does, its native
//                                                          code in the message only)
//
//   query <types> [nosort|rowsort|valuesort]               a query opened through the query
//   <sql>                                                  component; one letter per column (I, R, T);
//   ----                                                   each row one line, values separated by
//   <value> <value> ...                                    blanks (rowsort: rows compared sorted,
//                                                          valuesort: all values compared sorted)
//
//   query error <code>                                     a query opened through the query
//   <sql>                                                  component and its rows read must raise
//                                                          that native code
// Values print as: NULL, integers, reals with 3 decimals, Booleans 1/0, dates in ISO 8601
// (2024-03-15, 2024-03-15 10:30:00, 10:30:00), text as it is.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../MdbFieldText.h"
#include "MdbSqlCorpusFile.h"
#include "engines/mdb/components/MdbQuery.h"
#include "engines/mdb/components/MdbSessions.h"
#include "engines/mdb/query/MdbExpression.h"
#include "engines/mdb/query/MdbRelationalAlgebra.h"
#include "platform/db/Fields.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/storage/MdbEngine.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbRowWriter.h"
#include "platform/rtl/DateTime.h"

namespace {

// Reals, including currency, print with three decimals (1200.5 prints as 1200.500), and dates
// follow ISO 8601. Integers and text have no case of their own and reach the default branch. A
// null pointer prints as NULL, the same as a null value.
std::string Render(const TMdbVariant* V) {
  if (V == nullptr || V->IsNull()) return "NULL";
  switch (V->DataType()) {
    case bftLogical:
      return V->AsBoolean() ? "1" : "0";
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: {
      char B[64];
      std::snprintf(B, sizeof B, "%.3f", V->AsDouble());
      return B;
    }
    case bftDate:
    case bftDateTime:
    case bftTime: {
      // Each of the three types is read through its own getter, so that T holds the value as that
      // type stores it.
      const TDateTime T = V->DataType() == bftDate ? V->AsTDate() : V->DataType() == bftTime ? V->AsTTime() : V->AsTDateTime();
      std::uint16_t Y, M, D, H, Mi, S, Ms;
      // Date and time parts are both decoded from the one TDateTime, and each type prints only its
      // own part. A datetime of 15 March 2024 at 10:30 prints as 2024-03-15 10:30:00.
      DecodeDate(T, Y, M, D);
      DecodeTime(T, H, Mi, S, Ms);
      char B[64];
      if (V->DataType() == bftDate) std::snprintf(B, sizeof B, "%04u-%02u-%02u", Y, M, D);
      else if (V->DataType() == bftTime) std::snprintf(B, sizeof B, "%02u:%02u:%02u", H, Mi, S);
      else std::snprintf(B, sizeof B, "%04u-%02u-%02u %02u:%02u:%02u", Y, M, D, H, Mi, S);
      return B;
    }
    default:
      // Every other type prints as its wide-string form, converted to UTF-8.
      return StringToUTF8(V->AsWideString());
  }
}

using mdbcorpus::Trim;

// Splits at runs of whitespace. A fixture value or an expected value therefore cannot hold a
// blank, and blank lines yield no words.
std::vector<std::string> Words(const std::string& S) {
  std::istringstream In(S);
  std::vector<std::string> W;
  for (std::string w; In >> w;) W.push_back(w);
  return W;
}

class TRunner {
 public:
  // Starts the components first and then the query layer. It then connects a session marked
  // in-memory, which every fixture cursor is created from.
  explicit TRunner(std::string FileName) : FFileName(std::move(FileName)) {
    MdbComponentsStartup();
    MdbQueryStartup();
    FSession.InMemory = true;
    FSession.FDatabaseName = FSession.FDatabaseFileName = "MEMORY";
    FSession.SetConnected(true);
  }
  // Cursors are freed while the session is still connected and the engine still started. Shutdown
  // then runs in the reverse order of startup.
  ~TRunner() {
    FTables.clear();
    FSession.SetConnected(false);
    MdbQueryShutdown();
    MdbComponentsShutdown();
  }

  // Exits with 2 when the file cannot be opened and 1 when any record failed. A record that throws
  // is counted as a failure, and the run goes on with the next record.
  int Run() {
    std::vector<mdbcorpus::TRecord> Records;
    if (!mdbcorpus::ReadRecords(FFileName, Records)) {
      std::cerr << FFileName << ": cannot open\n";
      return 2;
    }
    for (const mdbcorpus::TRecord& R : Records) {
      ++FRecords;
      try {
        Record(R.Line, R.Head, R.Body);
      } catch (const Exception& E) {
        Fail(R.Line, "unexpected error: " + StringToUTF8(E.Message()));
      }
    }
    std::cout << FFileName << ": " << FRecords << " records, " << FFailures << " failed\n";
    return FFailures == 0 ? 0 : 1;
  }

 private:
  // Prints each failure as file:line, where the line is that of the record's head, so it can be
  // found in the test file.
  void Fail(std::size_t Line, const std::string& What) {
    ++FFailures;
    std::cerr << FFileName << ":" << Line << ": " << What << "\n";
  }

  // Splits the body at "----": the text before it (joined with line breaks) and the lines after it.
  static void Split(const std::vector<std::string>& Body, std::string& Text, std::vector<std::string>& Expected) {
    // Lines after the marker are trimmed and lines before it are not. A body without "----" gives
    // an empty Expected list. Any later marker is skipped, so the lines around it join the same
    // list.
    bool After = false;
    for (const std::string& L : Body) {
      if (Trim(L) == "----") {
        After = true;
        continue;
      }
      if (After) Expected.push_back(Trim(L));
      else Text += (Text.empty() ? "" : "\n") + L;
    }
  }

  // The head is never empty, because ReadRecords skips blank heads, so W[0] always exists. Fixture
  // is given the whole head so that it can find the parenthesised columns.
  void Record(std::size_t Line, const std::string& Head, const std::vector<std::string>& Body) {
    const std::vector<std::string> W = Words(Head);
    if (W[0] == "fixture") return Fixture(Line, Head, Body);
    if (W[0] == "eval") return Eval(Line, W, Body);
    if (W[0] == "filter") return Filter(Line, W, Body);
    if (W[0] == "statement") return Statement(Line, W, Body);
    if (W[0] == "query") return Query(Line, W, Body);
    Fail(Line, "unknown record '" + W[0] + "'");
  }

  void Eval(std::size_t Line, const std::vector<std::string>& W, const std::vector<std::string>& Body) {
    std::string Text;
    std::vector<std::string> Expected;
    Split(Body, Text, Expected);
    // "eval error" with no code leaves WantError false, so such a record is checked as an ordinary
    // value.
    const bool WantError = W.size() >= 3 && W[1] == "error";
    try {
      TMdbLexer L(UTF8ToString(Text));
      // An empty expression raises code 30119, which an "eval error 30119" record can match.
      if (!L.GetNextCommand()) throw EMdbException(30119, u"Blank SQL command");
      // Both arguments are null, so the expression is parsed and evaluated without any table
      // behind it.
      mdbsql::TMdbExpression E(nullptr, nullptr);
      E.ParseForBooleanExpression(&L);
      TToken Rest;
      // The whole text must be a single expression. Anything left after it fails the record, even
      // if its value would match.
      if (L.GetCurrentToken(Rest)) return Fail(Line, "tokens after the expression: " + StringToUTF8(Rest.Text));
      const std::string Got = Render(E.GetValue(true));
      if (WantError) return Fail(Line, "expected error " + W[2] + ", got " + Got);
      // Exactly one expected line must follow "----".
      if (Expected.size() != 1 || Got != Expected[0])
        Fail(Line, Text + ": expected " + (Expected.empty() ? "<nothing>" : Expected[0]) + ", got " + Got);
    } catch (const EMdbException& E) {
      // The native code is compared as its decimal text. Exceptions that are not EMdbException go
      // up to Run and count as unexpected errors.
      if (WantError && std::to_string(E.NativeError) == W[2]) return;
      Fail(Line, Text + ": " + StringToUTF8(E.Message()));
    }
  }

  void Filter(std::size_t Line, const std::vector<std::string>& W, const std::vector<std::string>& Body) {
    // The table must have come from a fixture record that posted every row.
    if (W.size() < 2 || !FTables.count(W[1])) return Fail(Line, "filter of an unknown table");
    TMdbLocalCursor* C = FTables[W[1]].get();
    std::string Text;
    std::vector<std::string> Expected;
    Split(Body, Text, Expected);
    const bool WantError = W.size() >= 4 && W[2] == "error";
    try {
      // The filter is set on the fixture's own cursor, so its rows are read in table order.
      C->ActivateFilters(UTF8ToString(Text), false, false);
      std::vector<std::string> Got;
      TMdbVariant V;
      C->InternalFirst();
      while (C->GetRecordBuffer(grmNext) == grrOK) {
        // Only column 0 of each passing row is collected.
        C->GetFieldValue(&V, 0, true, true);
        Got.push_back(Render(&V));
      }
      // The filter is removed on both the success path and the error path. Without this, the next
      // filter record on the same table would also see this one.
      C->DeactivateFilters();
      if (WantError) return Fail(Line, "expected error " + W[3]);
      if (Got != Expected) {
        std::string G;
        for (const auto& g : Got) G += g + " ";
        Fail(Line, Text + ": got " + G);
      }
    } catch (const EMdbException& E) {
      C->DeactivateFilters();
      if (WantError && std::to_string(E.NativeError) == W[3]) return;
      Fail(Line, Text + ": " + StringToUTF8(E.Message()));
    }
  }

  void Statement(std::size_t Line, const std::vector<std::string>& W, const std::vector<std::string>& Body) {
    std::string Text;
    // Statements have no "----" section. The whole body is the SQL.
    for (const std::string& L : Body) Text += (Text.empty() ? "" : "\n") + L;
    const bool WantError = W.size() >= 2 && W[1] == "error";
    // AnyError is set only by a bare "statement error" with no code.
    const bool AnyError = WantError && W.size() == 2;
    try {
      TMdbQuery Q(nullptr);
      Q.SQL().SetText(UTF8ToString(Text));
      Q.ExecSQL();
      if (WantError) Fail(Line, Text + ": expected error " + (AnyError ? std::string() : W[2]));
    } catch (const Exception& E) {
      const auto* M = dynamic_cast<const EMdbException*>(&E);
      // With a code, only an EMdbException carrying that native code matches. An error of another
      // kind fails the record, even when its message names the code.
      if (AnyError || (WantError && M != nullptr && std::to_string(M->NativeError) == W[2])) return;
      Fail(Line, Text + ": " + StringToUTF8(E.Message()));
    }
  }

  void Query(std::size_t Line, const std::vector<std::string>& W, const std::vector<std::string>& Body) {
    std::string Text;
    std::vector<std::string> Expected;
    Split(Body, Text, Expected);
    if (W.size() < 2) return Fail(Line, "query <types> [nosort|rowsort|valuesort]");
    if (W[1] == "error") return QueryError(Line, W, Text);
    // With no sort mode given, rows must match in the order the query returns them.
    const std::string Sort = W.size() >= 3 ? W[2] : "nosort";
    try {
      TMdbQuery Q(nullptr);
      Q.SQL().SetText(UTF8ToString(Text));
      Q.Open();
      // Only the number of type letters is compared with the column count.
      if (Q.Fields().Count() != static_cast<int>(W[1].size()))
        return Fail(Line, Text + ": " + std::to_string(Q.Fields().Count()) + " columns, the record names " +
                              std::to_string(W[1].size()));
      std::vector<std::string> Got;
      for (Q.First(); !Q.Eof(); Q.Next()) {
        std::string Row;
        for (int i = 0; i < Q.Fields().Count(); ++i) {
          const std::string V = MdbFieldText(Q.Fields()[i]);
          // In valuesort every value becomes its own entry, and rows are not kept.
          if (Sort == "valuesort") Got.push_back(V);
          else Row += (i ? " " : "") + V;
        }
        if (Sort != "valuesort") Got.push_back(Row);
      }
      // For valuesort the expected lines are also split into single values, so that both sides can
      // be compared as one flat list.
      std::vector<std::string> Want = Expected;
      if (Sort == "valuesort") {
        Want.clear();
        for (const std::string& L : Expected)
          for (const std::string& V : Words(L)) Want.push_back(V);
      }
      // Rows returned as "2 b" and "1 a" match expected lines in either order, because both lists
      // are sorted before comparing.
      if (Sort == "rowsort" || Sort == "valuesort") {
        std::sort(Got.begin(), Got.end());
        std::sort(Want.begin(), Want.end());
      }
      if (Got != Want) {
        std::string G;
        for (const auto& g : Got) G += "\n  " + g;
        Fail(Line, Text + ": got" + G);
      }
    } catch (const Exception& E) {
      Fail(Line, Text + ": " + StringToUTF8(E.Message()));
    }
  }

  void QueryError(std::size_t Line, const std::vector<std::string>& W, const std::string& Text) {
    // Requires exactly "query error <code>".
    if (W.size() != 3) return Fail(Line, "query error <code>");
    try {
      TMdbQuery Q(nullptr);
      Q.SQL().SetText(UTF8ToString(Text));
      Q.Open();
      // Every row is read, because the error may be raised only while fetching and not when the
      // query opens.
      for (Q.First(); !Q.Eof(); Q.Next()) {
      }
    } catch (const EMdbException& E) {
      if (std::to_string(E.NativeError) == W[2]) return;
      return Fail(Line, Text + ": error " + std::to_string(E.NativeError) + " (" + StringToUTF8(E.Message()) +
                            "), expected " + W[2]);
    } catch (const Exception& E) {
      return Fail(Line, Text + ": " + StringToUTF8(E.Message()) + ", expected error " + W[2]);
    }
    // Reached only when the query opened and was fully read without raising.
    Fail(Line, Text + ": expected error " + W[2]);
  }

  // fixture T (Id INTEGER, Name STRING(10), ...)
  void Fixture(std::size_t Line, const std::string& Head, const std::vector<std::string>& Body) {
    // Takes the first "(" and the last ")", so that a column size such as STRING(10) stays inside
    // the column list.
    const auto Open = Head.find('('), Close = Head.rfind(')');
    // The words before "(" must be exactly "fixture" and the table name.
    const std::vector<std::string> W = Words(Head.substr(0, Open));
    if (W.size() != 2 || Open == std::string::npos || Close == std::string::npos || Close < Open)
      return Fail(Line, "fixture <table> (<column> <type>, ...)");
    TMdbFieldDefs Fields;
    std::string Columns = Head.substr(Open + 1, Close - Open - 1);
    std::istringstream In(Columns);
    for (std::string Col; std::getline(In, Col, ',');) {
      std::vector<std::string> C = Words(Col);
      if (C.size() != 2) return Fail(Line, "column '" + Col + "'");
      std::string Type = C[1];
      int Size = 0;
      // "STRING(10)" gives Size 10 and Type "STRING". Types written without a size keep Size 0.
      if (const auto P = Type.find('('); P != std::string::npos) {
        Size = std::stoi(Type.substr(P + 1));
        Type = Type.substr(0, P);
      }
      // An unknown type fails the record before any cursor is created.
      const TMdbAdvancedFieldType T = TypeNameOf(Type);
      if (T == aftUnknown) return Fail(Line, "type '" + Type + "'");
      TMdbFieldDef* F = Fields.AddCreated();
      F->SetName(UTF8ToString(C[0]));
      F->SetFieldDefDataType(T, Size);
    }
    TMdbIndexDefs Indexes;
    std::unique_ptr<TMdbLocalCursor> Cur = FSession.CreateLocalCursor(UTF8ToString(W[1]));
    Cur->FInMemory = true;
    // The table is opened with the parsed columns and no indexes.
    Cur->OpenTableByFieldDefs(&Fields, &Indexes, nullptr);
    Cur->UseOwnRecordBuffer();
    TMdbRowWriter Writer(*Cur);
    for (const std::string& Row : Body) {
      const std::vector<std::string> Values = Words(Row);
      // Each row must give one value per column, with NULL standing for an empty column.
      if (static_cast<int>(Values.size()) != Fields.Count()) return Fail(Line, "row '" + Row + "'");
      Writer.Begin();
      for (int i = 0; i < Fields.Count(); ++i) {
        // A NULL value leaves the column unset in the row being written.
        if (Values[i] == "NULL") continue;
        TMdbVariant V;
        // Every value is passed as text, whatever the column's type.
        V.SetAsWideString(UTF8ToString(Values[i]));
        Writer.Set(i, &V);
      }
      try {
        Writer.Post();
      } catch (const EMdbRecordRefused& E) {
        // A refused row, like any earlier return, ends the record before the cursor is stored.
        // Later filter records on that table then report an unknown table.
        return Fail(Line, "row '" + Row + "': " + StringToUTF8(E.Message()));
      }
    }
    // A second fixture with the same name replaces the earlier cursor and frees it.
    FTables[W[1]] = std::move(Cur);
  }

  // Names are matched exactly and case-sensitively against these seven types. Any other spelling
  // gives aftUnknown.
  static TMdbAdvancedFieldType TypeNameOf(const std::string& Name) {
    for (const auto& [Text, Type] : std::initializer_list<std::pair<const char*, TMdbAdvancedFieldType>>{
             {"INTEGER", aftInteger}, {"LARGEINT", aftLargeint}, {"DOUBLE", aftDouble}, {"STRING", aftString},
             {"WIDESTRING", aftWideString}, {"BOOLEAN", aftBoolean}, {"MEMO", aftMemo}})
      if (Name == Text) return Type;
    return aftUnknown;
  }

  std::string FFileName;
  TMdbLocalSession FSession;
  // The cursors of the fixture tables, keyed by the name given in the fixture record, which filter
  // records look up.
  std::map<std::string, std::unique_ptr<TMdbLocalCursor>> FTables;
  int FRecords = 0, FFailures = 0;
};

}  // namespace

// Takes exactly one test file. Any other argument count prints the usage and exits with 2.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vellum_mdb_sql_corpus <file.test>\n";
    return 2;
  }
  return TRunner(argv[1]).Run();
}
