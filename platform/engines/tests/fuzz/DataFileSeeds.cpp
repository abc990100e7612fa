// Writes the data files the three stand-in engines save into the folder given, as the fuzzer's seeds.
#include <filesystem>
#include <string>

#include "platform/db/testing/BenchmarkSchema.h"
#include "platform/db/testing/SeedRows.h"
#include "platform/engines/ClientDataSet.h"
#include "platform/engines/FDMemTable.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/testing/SeedFiles.h"

int main(int argc, char** argv) {
  const auto folder = seeds::FolderArgument(argc, argv);
  // Without a usable folder argument no seed is written and the program exits with 2.
  if (!folder) return 2;
  // Set before any dataset exists, so every seed below is saved with this system code page in
  // effect.
  sys::SetSystemCodePage(936);
  {
    TFDMemTable t(nullptr);
    AddBenchmarkSchema(t.FieldDefs());
    t.CreateDataSet();
    TBytesStream empty;
    // This table is saved twice, with only the schema here and again after AppendSeedRows, giving
    // an empty seed and a filled one.
    t.SaveToStream(&empty, sfAuto);
    seeds::WriteSeed(*folder, "fdmemtable-empty", empty.Bytes());
    AppendSeedRows(t);
    TBytesStream rows;
    t.SaveToStream(&rows, sfAuto);
    seeds::WriteSeed(*folder, "fdmemtable-rows", rows.Bytes());
  }
  {
    TClientDataSet c(nullptr);
    AddBenchmarkSchema(c.FieldDefs());
    c.CreateDataSet();
    AppendSeedRows(c);
    TBytesStream rows;
    c.SaveToStream(&rows);
    seeds::WriteSeed(*folder, "clientdataset-rows", rows.Bytes());
  }
  return 0;
}
