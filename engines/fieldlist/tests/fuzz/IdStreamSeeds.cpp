// Writes the field-list streams the engine saves into the folder given, as the fuzzer's seed corpus.
#include <filesystem>
#include <string>

#include "engines/fieldlist/IdDataSet.h"
#include "platform/db/testing/BenchmarkSchema.h"
#include "platform/db/testing/SeedRows.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/testing/SeedFiles.h"

namespace {

void Write(const std::filesystem::path& folder, const std::string& name, TIdMemDataSet& ds, bool excludeVirtual = false) {
  TBytesStream s;
  ds.SaveToStream(&s, excludeVirtual);
  seeds::WriteSeed(folder, name, s.Bytes());
}

}  // namespace

int main(int argc, char** argv) {
  const auto folder = seeds::FolderArgument(argc, argv);
  if (!folder) return 2;
  sys::SetSystemCodePage(936);
  // The benchmark's seven fields, a few rows with nulls, texts and memos.
  TIdMemDataSet bench(nullptr);
  AddBenchmarkSchema(bench.VirtualFieldDefs());
  bench.CreateDataSet();
  Write(*folder, "bench-empty", bench);
  AppendSeedRows(bench);
  Write(*folder, "bench-rows", bench);
  Write(*folder, "bench-rows-no-virtual", bench, true);
  // One field of every type the engine stores.
  TIdMemDataSet every(nullptr);
  const TFieldType types[] = {ftString,  ftSmallint, ftInteger, ftWord,      ftBoolean, ftFloat,    ftCurrency,
                              ftBCD,     ftDate,     ftTime,    ftDateTime,  ftBytes,   ftVarBytes, ftAutoInc,
                              ftBlob,    ftMemo,     ftGraphic, ftFmtMemo,   ftWideString, ftLargeint, ftGuid,
                              ftTimeStamp, ftFMTBcd, ftWideMemo, ftShortint, ftByte,    ftExtended, ftTypedBinary};
  int n = 0;
  for (TFieldType t : types) {
    const int size = t == ftString || t == ftWideString ? 6 : t == ftGuid ? 38 : t == ftBytes || t == ftVarBytes ? 4 : 0;
    every.VirtualFieldDefs().Add(u"F" + String(1, char16_t(u'A' + n++)), t, size);
  }
  every.CreateDataSet();
  for (int i = 0; i < 2; ++i) {
    every.Append();
    for (TField* f : every.Fields()) {
      if (i == 1 && f->Index() % 2 == 0) continue;  // nulls in the second row
      try {
        f->SetAsString(f->DataType() == ftGuid ? u"{01234567-89AB-CDEF-0123-456789ABCDEF}" : u"12");
      } catch (const Exception&) {
      }
    }
    every.Post();
  }
  Write(*folder, "every-type", every);
  // Rows only: two rows of an integer and a text of 8, the fields the harness's dataset holds.
  const TBytes rows = {0x54, 0x52, 1, 0, 1, 7, 0, 0, 0, 1, 2, 0, 0, 0, 'a', 'b', 0, 1, 1, 0, 0, 0, 'c'};
  seeds::WriteSeed(*folder, "rows-only", rows);
  return 0;
}
