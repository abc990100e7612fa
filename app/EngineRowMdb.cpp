// The Mdb table's row. The table is created closed; a row run opens it first (untimed), and every
// timed operation closes it before it runs: the whole-table operations need a closed component.
#include "app/EngineTable.h"
#include "engines/mdb/components/MdbSessions.h"
#include "engines/mdb/components/MdbTable.h"
#include "platform/db/testing/BenchmarkSchema.h"
#include "platform/rtl/SysUtils.h"

namespace {

TMdbTable* Mdb(TDataSet* DataSet) { return static_cast<TMdbTable*>(DataSet); }

// The benchmark's stream and file saves: zlib, mode 0 (stored as 1), blocks of 1 MiB.
constexpr Byte kCompressionMode = 0;
constexpr std::int32_t kBlockSize = 1048576;

TDataSet* Create(TComponent* Owner) {
  auto* table = new TMdbTable(Owner);
  AddBenchmarkSchema(table->FieldDefs());
  table->CreateTable();
  return table;
}

}  // namespace

extern const TEngineRow kMdbRow{
    .Kind = TEngineKind::ekMdb,
    .IsEngine = [](const TDataSet* d) { return d->InheritsFrom<TMdbTable>(); },
    .Create = &Create,
    .SaveToFile =
        [](TDataSet* d, const String& f) {
          Mdb(d)->Close();
          Mdb(d)->SaveTableToFile(StringToAnsi(f), caZLIB, kCompressionMode, kBlockSize, String());
        },
    .SaveToStream =
        [](TDataSet* d, TStream* s) {
          Mdb(d)->Close();
          Mdb(d)->SaveAllTablesToStream(s, caZLIB, kCompressionMode, kBlockSize);
        },
    .EmptyDataSet =
        [](TDataSet* d) {
          Mdb(d)->Close();
          Mdb(d)->EmptyTable();
        },
    .LoadFromFile =
        [](TDataSet* d, const String& f) {
          Mdb(d)->Close();
          Mdb(d)->LoadTableFromFile(StringToAnsi(f), String());
        },
    .LoadFromStream =
        [](TDataSet* d, TStream* s) {
          Mdb(d)->Close();
          Mdb(d)->LoadAllTablesFromStream(s);
        },
    .RegisterUnits = &RegisterMdbComponentsUnit,
    .BeginRows =
        [](TDataSet* d) {
          if (!d->Active()) d->Open();
          d->DisableControls();
        },
    .EndRows = [](TDataSet* d) { d->EnableControls(); },
};
