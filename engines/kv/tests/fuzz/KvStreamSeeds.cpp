// Writes Kv save streams (binary and object text) into the folder given, as the fuzzer's seed corpus.
#include <cstdio>
#include <string>

#include "engines/kv/MemTableKv.h"
#include "platform/classes/ObjectText.h"
#include "platform/db/testing/BenchmarkSchema.h"
#include "platform/rtl/DateTime.h"
#include "platform/sys/CodePage.h"

namespace {

void Write(const std::string& path, TMemoryStream& s) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(s.Memory(), 1, static_cast<size_t>(s.Size()), f);
    std::fclose(f);
  }
}

void WriteBoth(const std::string& folder, const std::string& name, TMemTableKv& t) {
  TMemoryStream binary;
  t.SaveToStream(&binary);
  Write(folder + "/" + name + ".bin", binary);
  binary.SetPosition(0);
  TMemoryStream text;
  ObjectBinaryToText(&binary, &text);
  Write(folder + "/" + name + ".txt", text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  sys::SetSystemCodePage(936);
  InitializeMemTableDataKv();
  const std::string folder = argv[1];
  TMemTableKv t(nullptr);
  AddBenchmarkSchema(t.FieldDefs());
  t.FieldDefs().Add(u"Stamp", ftTimeStampOffset);
  t.FieldDefs().Add(u"Raw", ftBlob);
  t.FieldDefs().Add(u"Auto", ftAutoInc);
  t.CreateDataSet();
  WriteBoth(folder, "empty", t);
  for (int i = 0; i < 3; ++i) {
    t.Append();
    t.FieldByName(u"CustomerID")->SetAsInteger(i + 1);
    if (i != 1) t.FieldByName(u"ContactName")->SetAsString(u"\u8D75" + String(1, char16_t(u'a' + i)));
    t.FieldByName(u"Birthdate")->SetAsDateTime(EncodeDate(1990 + i, 1 + i, 2));
    t.FieldByName(u"MaritalStatus")->SetAsBoolean(i % 2 == 0);
    t.FieldByName(u"Salary")->SetAsFloat(1000.5 * i);
    t.FieldByName(u"Address")->SetAsString(u"Road " + String(1, char16_t(u'0' + i)));
    t.FieldByName(u"Comment")->SetAsString(u"memo \u4E2D");
    if (i == 2) t.FieldByName(u"Raw")->SetAsString(u"bytes");
    t.Post();
  }
  WriteBoth(folder, "rows", t);

  // Values in every form the text load reads straight from the text: floats and dates of many digits,
  // integers at their limits, texts with quotes, runs longer than sixteen bytes, control characters and
  // CJK characters (five-digit codes).
  TMemTableKv v(nullptr);
  v.FieldDefs().Add(u"I", ftInteger);
  v.FieldDefs().Add(u"F", ftFloat);
  v.FieldDefs().Add(u"D", ftDateTime);
  v.FieldDefs().Add(u"B", ftBoolean);
  v.FieldDefs().Add(u"A", ftString, 40);
  v.FieldDefs().Add(u"W", ftWideString, 40);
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
  WriteBoth(folder, "values", v);
  return 0;
}
