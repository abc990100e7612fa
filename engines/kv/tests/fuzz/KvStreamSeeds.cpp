// Writes Kv save streams (binary and object text) into the folder given, as the fuzzer's seed corpus.
#include <filesystem>
#include <string>

#include "engines/kv/MemTableKv.h"
#include "platform/classes/ObjectText.h"
#include "platform/db/testing/BenchmarkSchema.h"
#include "platform/db/testing/FieldSpecs.h"
#include "platform/db/testing/SeedRows.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/testing/SeedFiles.h"

namespace {

void Write(const std::filesystem::path& folder, const std::string& name, TMemoryStream& s) {
  seeds::WriteSeed(folder, name, std::span(static_cast<const std::uint8_t*>(s.Memory()), static_cast<size_t>(s.Size())));
}

void WriteBoth(const std::filesystem::path& folder, const std::string& name, TMemTableKv& t) {
  TMemoryStream binary;
  t.SaveToStream(&binary);
  Write(folder, name + ".bin", binary);
  binary.SetPosition(0);
  TMemoryStream text;
  ObjectBinaryToText(&binary, &text);
  Write(folder, name + ".txt", text);
}

}  // namespace

int main(int argc, char** argv) {
  const auto folder = seeds::FolderArgument(argc, argv);
  if (!folder) return 2;
  sys::SetSystemCodePage(936);
  InitializeMemTableDataKv();
  TMemTableKv t(nullptr);
  AddBenchmarkSchema(t.FieldDefs());
  AddFieldDefs(t.FieldDefs(), {{u"Stamp", ftTimeStampOffset}, {u"Raw", ftBlob}, {u"Auto", ftAutoInc}});
  t.CreateDataSet();
  WriteBoth(*folder, "empty", t);
  AppendSeedRows(t);
  // A BLOB beside the memos in the last row.
  t.Last();
  t.Edit();
  t.FieldByName(u"Raw")->SetAsString(u"bytes");
  t.Post();
  WriteBoth(*folder, "rows", t);

  // Values in every form the text load reads straight from the text: floats and dates of many digits,
  // integers at their limits, texts with quotes, runs longer than sixteen bytes, control characters and
  // CJK characters (five-digit codes).
  TMemTableKv v(nullptr);
  AddFieldDefs(v.FieldDefs(), {{u"I", ftInteger}, {u"F", ftFloat}, {u"D", ftDateTime}, {u"B", ftBoolean},
      {u"A", ftString, 40}, {u"W", ftWideString, 40}});
  v.CreateDataSet();
  struct Row {
    int I;
    double F, D;
    const char16_t* Text;
  };
  const Row values[] = {
      {2147483647, 0.1, 45000.123456789, u"it's a line longer than sixteen bytes"},
      {-2147483647 - 1, -1234.5678, -693593.5, u"\u4E2D\u6587\u5B57 mixed \u00E9"},
      {0, 1.0 / 3, 40000 + 1.0 / 3, u"tab\there\r\n''"},
      {7, 123456789.123456789, 2958465.99999999, u""},
      {-1, 2.5e15, 0.000001, u"\u8D75\u94B1\u5B59\u674E\u5468\u5434\u90D1\u738B"},
  };
  for (const Row& r : values) {
    v.Append();
    v.FieldByName(u"I")->SetAsInteger(r.I);
    v.FieldByName(u"F")->SetAsFloat(r.F);
    v.FieldByName(u"D")->SetAsDateTime(r.D);
    v.FieldByName(u"B")->SetAsBoolean(r.I % 2 != 0);
    v.FieldByName(u"A")->SetAsString(r.Text);
    v.FieldByName(u"W")->SetAsString(r.Text);
    v.Post();
  }
  WriteBoth(*folder, "values", v);
  return 0;
}
