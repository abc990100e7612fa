// Writes virtual table streams into the folder given, as the fuzzer's seed corpus: an empty table of the
// benchmark schema, a few of its rows, and a table of the other kinds of value.
#include <filesystem>
#include <string>

#include "engines/virttable/VirtTable.h"
#include "platform/db/testing/BenchmarkSchema.h"
#include "platform/db/testing/FieldSpecs.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/testing/SeedFiles.h"

namespace {

// Saves the table to a memory stream in its own format and writes those bytes to a seed file named
// name in folder. Each seed is the table as it stands at that call, so rows added later show only
// in later seeds.
void Write(const std::filesystem::path& folder, const std::string& name, TVirtTable& t) {
  TBytesStream s;
  t.SaveToStream(&s);
  seeds::WriteSeed(folder, name, s.Bytes());
}

}  // namespace

int main(int argc, char** argv) {
  const auto folder = seeds::FolderArgument(argc, argv);
  // Without a folder argument, nothing is written and the program exits with status 2.
  if (!folder) return 2;
  // This is set before any table is built, so every table below is created and saved under this
  // code page.
  sys::SetSystemCodePage(936);

  TVirtTable bench(nullptr);
  AddBenchmarkSchema(bench.FieldDefs());
  bench.Open();
  // Saved right after Open, before any row is added, so this seed holds the schema alone.
  Write(*folder, "benchmark-empty.vt", bench);
  const TBenchmarkFields f(bench);
  // Rows 1 to 3 are each filled by FillBenchmarkRow from their number, so the next seed holds
  // exactly three rows.
  for (int i = 1; i <= 3; ++i) {
    bench.Append();
    FillBenchmarkRow(f, i);
    bench.Post();
  }
  Write(*folder, "benchmark-3.vt", bench);

  TVirtTable kinds(nullptr);
  AddFieldDefs(kinds.FieldDefs(), {{u"I16", ftSmallint}, {u"I64", ftLargeint}, {u"B", ftBoolean}, {u"C", ftCurrency},
      {u"DA", ftDate}, {u"TI", ftTime}, {u"BY", ftBytes, 4}, {u"VB", ftVarBytes, 6}, {u"BL", ftBlob}, {u"ME", ftMemo},
      {u"V", ftVariant}});
  kinds.Open();
  kinds.Append();
  kinds.FieldByName(u"I16")->SetAsInteger(-7);
  kinds.FieldByName(u"I64")->SetAsLargeInt(9999999999);
  kinds.FieldByName(u"B")->SetAsBoolean(true);
  kinds.FieldByName(u"C")->SetAsCurrency(Currency::FromScaled(12345));
  kinds.FieldByName(u"DA")->SetAsDateTime(45000);
  kinds.FieldByName(u"TI")->SetAsDateTime(0.5);
  kinds.FieldByName(u"BL")->SetAsString(u"blob bytes");
  kinds.FieldByName(u"ME")->SetAsString(u"memo text");
  kinds.FieldByName(u"V")->SetAsString(u"variant");
  kinds.Post();
  // The second row is posted without values. BY and VB are never set, so they carry no value in
  // either row.
  kinds.Append();
  kinds.Post();
  Write(*folder, "kinds.vt", kinds);
  return 0;
}
