// The Mdb engine posting the benchmark rows through a session and a cursor, beside the field-list
// dataset's Append in the same binary: per row the record is initialised with its defaults, six
// columns are written (the contact name converted to the system code page as a field setter does),
// the Comment goes through a BLOB stream, and the cursor posts. BM_MdbPost runs 50,000 and 200,000
// rows to show the per-row cost does not grow with the table.
//
// BM_MdbReadersSideBySide: 1, 2 and 4 sessions, each on a thread of its own, run the same aggregate
// SELECT over one table of 20,000 rows again and again; statements a second over all of them. Reads
// of one table share it, so more sessions on free cores run more statements.
//
// BM_MdbFunctionReadersSideBySide: 1 and 2 sessions read one table of 125,000 rows through a stored
// function that changes nothing (SELECT ident(V) FROM BigF): such a statement reads as one without it,
// so two side by side take no longer each than one alone on free cores.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>

#include "EngineBench.h"
#include "FieldListBench.h"
#include "engines/fieldlist/IdDataSet.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/components/MdbQuery.h"
#include "engines/mdb/components/MdbSessions.h"
#include "engines/mdb/query/MdbExpression.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/storage/MdbEngine.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbTableAccess.h"
#include "engines/mdb/storage/testing/MdbTestDefinitions.h"
#include "platform/rtl/SysUtils.h"

namespace {

using enginebench::kRows;

enginebench::TEngine<TIdMemDataSet> gFieldList;

void BM_MdbPost(benchmark::State& State) {
  const int Rows = static_cast<int>(State.range(0));
  const auto& Drawn = enginebench::DrawnRows(Rows);
  TMdbLocalSession Session;
  MdbOpenDatabase(Session, {"MEMORY"});
  TMdbFieldDefs Fields;
  AddMdbBenchmarkSchema(Fields);
  for (auto _ : State) {
    State.PauseTiming();
    if (Session.TableExists(u"Customers"))
      MdbRunTableOperation(Session, {u"Customers"}, [](TMdbCursor& C) { C.DeleteTable(false); });
    auto Op = std::make_unique<TMdbTableOperation>(Session, TMdbCursorParams{u"Customers"});
    Byte* const B = Op->Open(&Fields);
    TMdbCursor* const C = &Op->Cursor();
    State.ResumeTiming();
    for (int i = 0; i < Rows; ++i) {
      const enginebench::TDrawnRow& R = Drawn[static_cast<std::size_t>(i)];
      C->InternalInitRecord(B, true);
      const std::int32_t Id = R.Id;
      const AnsiString Name = StringToAnsi(R.Name);
      // Room for the widest logical slot; little-endian, so any width reads the same value.
      const std::uint64_t Married = R.Married ? 1 : 0;
      C->SetFieldData(0, &Id, B);
      C->SetFieldData(1, Name.c_str(), B);
      C->SetFieldData(2, &R.Birthdate, B);
      C->SetFieldData(3, &Married, B);
      C->SetFieldData(4, &R.Salary, B);
      C->SetFieldData(5, R.Address.c_str(), B);
      TMdbStream* S = C->InternalCreateBlobStream(true, 6, bomWrite);
      S->Write(R.Comment.data(), static_cast<Int64>(R.Comment.size() * 2));
      S->SetModified(true);
      C->InternalCloseBLOB(6);
      C->InternalPost(true);
    }
    State.PauseTiming();
    if (C->GetRecordCount() != Rows) State.SkipWithError("row count");
    C->DeleteTable(false);
    Op.reset();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * Rows);
  Fields.Clear();
  Session.SetConnected(false);
}

constexpr int kBigRows = 20000;
constexpr const char16_t* kBigAggregate = u"SELECT COUNT(*), SUM(V) FROM Big WHERE G < 50";

// Big (ID, G = ID % 100, V = ID) in the memory database, made once for every run.
void MakeBig() {
  TMdbQuery Q(nullptr);
  Q.SQL().SetText(u"CREATE TABLE Big (ID INTEGER PRIMARY KEY, G INTEGER, V INTEGER)");
  Q.ExecSQL();
  for (int i = 0; i < kBigRows; ++i) {
    const std::string Row = std::to_string(i);
    Q.SQL().SetText(UTF8ToString("INSERT INTO Big VALUES (" + Row + ", " + std::to_string(i % 100) + ", " + Row + ")"));
    Q.ExecSQL();
  }
}

constexpr int kBigFunctionRows = 125000;

// BigF (ID, V = ID) and the function ident, made once for every run.
void MakeBigF() {
  TMdbQuery Q(nullptr);
  Q.SQL().SetText(u"CREATE TABLE BigF (ID INTEGER PRIMARY KEY, V INTEGER)");
  Q.ExecSQL();
  Q.SQL().SetText(u"CREATE FUNCTION ident(a: INTEGER): INTEGER; BEGIN RESULT := a; END;");
  Q.ExecSQL();
  for (int i = 0; i < kBigFunctionRows; ++i) {
    const std::string Row = std::to_string(i);
    Q.SQL().SetText(UTF8ToString("INSERT INTO BigF VALUES (" + Row + ", " + Row + ")"));
    Q.ExecSQL();
  }
}

// A session of the running thread's own, made and connected on it, and a query of that session.
struct TThreadReader {
  TMdbSession Session{nullptr};
  TMdbQuery Q{nullptr};

  TThreadReader(const std::string& Prefix, int Thread, const char16_t* Sql) {
    const AnsiString Name = (Prefix + std::to_string(Thread)).c_str();
    Session.SetSessionName(Name);
    auto* Database = new TMdbDatabase(&Session);
    Database->SetDatabaseName("MEMORY");
    Database->SetKeepConnection(true);
    Database->Open();
    Q.SetSessionName(Name);
    Q.SetDatabaseName("MEMORY");
    Q.SQL().SetText(Sql);
  }
};

void BM_MdbFunctionReadersSideBySide(benchmark::State& State) {
  static std::once_flag Made;
  std::call_once(Made, MakeBigF);
  TThreadReader Reader("FunctionReader", State.thread_index(), u"SELECT ident(V) FROM BigF");
  for (auto _ : State) {
    Reader.Q.Open();
    Reader.Q.Close();
  }
  State.SetItemsProcessed(State.iterations());
}

void BM_MdbReadersSideBySide(benchmark::State& State) {
  static std::once_flag Made;
  std::call_once(Made, MakeBig);
  TThreadReader Reader("Reader", State.thread_index(), kBigAggregate);
  for (auto _ : State) {
    Reader.Q.Open();
    if (Reader.Q.Fields()[0]->AsInteger() != kBigRows / 2) State.SkipWithError("wrong count");
    Reader.Q.Close();
  }
  State.SetItemsProcessed(State.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  MdbEngineStartup();
  enginebench::SetUpFieldList(gFieldList, u"/tmp/bench_mdb_session_fieldlist.dat");
  gFieldList.Register();
  benchmark::RegisterBenchmark("BM_MdbPost", BM_MdbPost)->Arg(kRows)->Arg(200000)->Unit(benchmark::kMillisecond);
  MdbComponentsStartup();
  MdbQueryStartup();
  benchmark::RegisterBenchmark("BM_MdbReadersSideBySide", BM_MdbReadersSideBySide)
      ->Threads(1)
      ->Threads(2)
      ->Threads(4)
      ->MinTime(3.0)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_MdbFunctionReadersSideBySide", BM_MdbFunctionReadersSideBySide)
      ->Threads(1)
      ->Threads(2)
      ->MinTime(3.0)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  const int Result = enginebench::RunRegistered(argc, argv);
  MdbQueryShutdown();
  MdbComponentsShutdown();
  MdbEngineShutdown();
  return Result;
}
