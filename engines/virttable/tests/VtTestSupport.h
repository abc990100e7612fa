// Shared set-up of the virtual table's tests: the benchmark's seven-field table, code page 936.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engines/virttable/VirtTable.h"
#include "engines/virttable/VtData.h"
#include "platform/db/testing/BenchmarkSchema.h"
#include "platform/db/testing/DataSetIds.h"
#include "platform/rtl/DateTime.h"
#include "platform/sys/CodePage.h"

namespace vttest {

using dbtest::Ids;

// Spaces are dropped first, then each pair of digits becomes one byte in base 16, so "0a ff" gives
// {0x0A, 0xFF}; the loop stops when fewer than two digits remain, so an odd last digit is ignored
// ("abc" gives {0xAB}).
inline std::vector<Byte> Hex(std::string_view hex) {
  std::vector<Byte> out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits.push_back(c);
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<Byte>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Copies the whole content from the start of the memory, whatever the stream's position is.
inline std::vector<Byte> Bytes(TMemoryStream& s) {
  const auto* p = static_cast<const Byte*>(s.Memory());
  return std::vector<Byte>(p, p + s.Size());
}

inline void Fill(TMemoryStream& s, const std::vector<Byte>& bytes) {
  // Truncating first means nothing from a longer earlier content is left after the new bytes.
  s.SetSize(0);
  // An empty vector writes nothing and leaves an empty stream.
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
  // Rewound so that a load that follows reads from the first byte.
  s.SetPosition(0);
}

// Each test runs under code page 936, and the page in force before is put back afterwards so that
// no other test inherits it; a fixture that overrides SetUp or TearDown must call these.
class CodePage936 : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = sys::GetSystemCodePage();
    sys::SetSystemCodePage(936);
  }
  void TearDown() override { sys::SetSystemCodePage(saved); }
  // The system code page seen at SetUp, restored by TearDown.
  unsigned saved = 0;
};

// The benchmark's table, open and empty.
inline std::unique_ptr<TVirtTable> BenchmarkTable() {
  auto t = std::make_unique<TVirtTable>(nullptr);
  // The field definitions must be in place before Open, which builds the fields from them.
  AddBenchmarkSchema(t->FieldDefs());
  t->Open();
  return t;
}

inline void AppendBenchmarkRow(TDataSet& t, int Id, const String& Name, TDateTime Birth, bool Married, double Salary) {
  // Append, write and Post in this order: only the posted row is stored, with the fields Id, Name,
  // Birth, Married and Salary.
  t.Append();
  WriteBenchmarkRow(TBenchmarkFields(t), {Id, Name, Birth, Married, Salary});
  t.Post();
}

// A memory data whose fields a test describes itself: Build adds them when it opens.
class TDescribedData : public vt::TMemData {
 public:
  // Left empty, the data opens with no fields at all.
  std::function<void(vt::TMemData&)> Build;

 protected:
  void InternalOpen() override { InitFields(); }
  void InternalInitFields() override {
    if (Build) Build(*this);
  }
};

// A field description of Data, numbered after the last one.
inline vt::TFieldDesc* AddDesc(vt::TData& Data, const String& Name, Word Type, int Size, int Length = 0, int Scale = 0) {
  auto d = Data.CreateFieldDesc();
  d->Name = Name;
  d->SetDataType(Type);
  d->Size = Size;
  d->Length = static_cast<Word>(Length);
  d->Scale = static_cast<Word>(Scale);
  // The number is taken before the Add, so the first description gets 1 and the second gets 2; the
  // pointer Add returns lets a caller set more, such as Fixed.
  d->FieldNo = static_cast<Word>(Data.Fields().Count() + 1);
  return Data.Fields().Add(std::move(d));
}

}  // namespace vttest
