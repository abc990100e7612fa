// Mdb table definitions through the query component: ALTER TABLE ADD COLUMN over a table of N rows
// (id Integer, b String(10)), which rebuilds the table once and copies every row by column name. Run
// at 50,000 and 100,000 rows: the time should grow in step with the rows. The table is made afresh
// (outside the timing) before each run.
#include <benchmark/benchmark.h>

#include <string>

#include "engines/mdb/components/MdbQuery.h"
#include "engines/mdb/components/MdbSessions.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/query/MdbExpression.h"
#include "platform/db/Fields.h"

namespace {

struct TStarted {
  TStarted() {
    MdbComponentsStartup();
    MdbQueryStartup();
  }
};

void MakeTable(int Rows) {
  TMdbTable T(nullptr);
  T.SetTableName(u"r");
  T.FieldDefs().Add(u"id", ftInteger);
  T.FieldDefs().Add(u"b", ftString, 10);
  T.CreateTable();
  T.Open();
  TMdbCursor* C = T.Handle();
  Byte* B = C->UseOwnRecordBuffer();
  TMdbVariant Id, Text;
  std::string Key;
  for (int i = 0; i < Rows; ++i) {
    C->InternalInitRecord(B, true);
    Id.SetAsInteger(i);
    C->SetFieldValue(&Id, 0, true, B);
    Key.assign(1, 'k');  // appended: GCC's overlap check misfires on a literal added to a temporary
    Key += std::to_string(i);
    Text.SetAsString(Key);
    C->SetFieldValue(&Text, 1, true, B);
    C->InternalPost(true);
  }
  T.Close();
}

void Exec(const char16_t* SQL) {
  TMdbQuery Q(nullptr);
  Q.SQL().SetText(SQL);
  Q.ExecSQL();
}

void BM_AlterTableAddColumn(benchmark::State& State) {
  static TStarted Started;
  const int Rows = static_cast<int>(State.range(0));
  for (auto _ : State) {
    State.PauseTiming();
    Exec(u"DROP TABLE IF EXISTS r");
    MakeTable(Rows);
    State.ResumeTiming();
    Exec(u"ALTER TABLE r ADD (n INTEGER DEFAULT 1)");
  }
  State.SetItemsProcessed(State.iterations() * Rows);
}
BENCHMARK(BM_AlterTableAddColumn)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
