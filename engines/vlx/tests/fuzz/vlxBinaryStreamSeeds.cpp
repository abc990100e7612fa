// Writes vlx binary streams into the folder given, as the fuzzer's seed corpus: the benchmark table
// empty and with rows (nulls, Chinese text, memos), with and without its data-type header, and one
// field of each stored type.
#include <filesystem>
#include <string>

#include "engines/vlx/vlxMemBinaryStreamFormat.h"
#include "engines/vlx/vlxMemTable.h"
#include "platform/db/testing/BenchmarkSchema.h"
#include "platform/db/testing/SeedRows.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/testing/SeedFiles.h"

namespace {

// Saves through the given format, so the header flags it holds at the call decide what the seed
// contains.
void Write(const std::filesystem::path& folder, const std::string& name, TvlxMemTable& t, TvlxBinaryStreamFormat& format) {
  TBytesStream s;
  t.SaveToStreamViaFormat(&s, &format);
  seeds::WriteSeed(folder, name, s.Bytes());
}

}  // namespace

int main(int argc, char** argv) {
  const auto folder = seeds::FolderArgument(argc, argv);
  if (!folder) return 2;
  // This is set before the tables exist, so every seed below is built and saved under this code
  // page.
  sys::SetSystemCodePage(936);
  TvlxBinaryStreamFormat format;
  TvlxMemTable bench(nullptr);
  AddBenchmarkSchema(bench.FieldDefs());
  bench.CreateTable();
  bench.Open();
  // Saved before AppendSeedRows, so this seed carries the definitions and no rows.
  Write(*folder, "bench-empty", bench, format);
  AppendSeedRows(bench);
  Write(*folder, "bench-rows", bench, format);
  // Clearing the flags writes the same rows without the data-type header. The next line sets both
  // the save and load flags, so the every-type seed has the header again.
  format.sfDataTypeHeader = 0;
  Write(*folder, "bench-rows-no-header", bench, format);
  format.sfDataTypeHeader = sfSaveDataTypeHeader | sfLoadDataTypeHeader;

  TvlxMemTable every(nullptr);
  const TFieldType types[] = {ftString,  ftSmallint, ftInteger,  ftWord,    ftBoolean,  ftFloat,   ftCurrency,
                              ftBCD,     ftDate,     ftTime,     ftDateTime, ftBytes,   ftVarBytes, ftAutoInc,
                              ftBlob,    ftMemo,     ftWideString, ftLargeint, ftGuid,  ftFMTBcd,  ftWideMemo,
                              ftLongWord, ftShortint, ftByte,    ftSingle,   ftTimeStamp};
  // n is the index of the type. Field names run FA to FZ across the 26 types, so one more type
  // would take a name past Z. GUID fields get size 38, and the other sized types get 4.
  int n = 0;
  for (TFieldType type : types) {
    const bool sized = type == ftString || type == ftWideString || type == ftBytes || type == ftVarBytes ||
                       type == ftGuid || type == ftBCD || type == ftFMTBcd;
    every.FieldDefs().Add(u"F" + String(1, char16_t(u'A' + n++)), type, sized ? (type == ftGuid ? 38 : 4) : 0);
  }
  every.CreateTable();
  every.Open();
  every.Append();
  // Each field is given the text 1. When a field raises on that text, the exception is swallowed,
  // so that field stays unset and the others still get values before Post.
  for (int i = 0; i < every.FieldCount(); ++i) {
    try {
      every.Fields()[i]->SetAsString(u"1");
    } catch (const Exception&) {
    }
  }
  every.Post();
  Write(*folder, "every-type", every, format);
  return 0;
}
