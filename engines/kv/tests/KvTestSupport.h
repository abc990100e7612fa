// Shared set-up of the Kv tests: the stream classes registered, the code page pinned, and the
// benchmark's seven-field table.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "engines/kv/MemTableKv.h"
#include "platform/classes/ClassRegistry.h"
#include "platform/db/testing/BenchmarkSchema.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/CodePage.h"

class KvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::SetSystemCodePage(936);
    InitializeMemTableDataKv();
  }

  static std::unique_ptr<TMemTableKv> MakeBenchmarkTable() {
    auto t = std::make_unique<TMemTableKv>(nullptr);
    AddBenchmarkSchema(t->FieldDefs());
    t->CreateDataSet();
    return t;
  }

  // A new table of the two integers a tree links its rows by, Id and Parent; the caller adds the other
  // fields and creates it.
  static std::unique_ptr<TMemTableKv> MakeTreeTable() {
    auto t = std::make_unique<TMemTableKv>(nullptr);
    t->FieldDefs().Add(u"Id", ftInteger);
    t->FieldDefs().Add(u"Parent", ftInteger);
    return t;
  }

  // A file name in /tmp of this process's own, so that test runs at the same time leave each other's
  // files alone.
  static String TempFileName(const String& Stem) {
    return u"/tmp/" + Stem + u"_" + IntToStr(static_cast<int>(::getpid())) + u".dat";
  }

  static std::vector<Byte> Bytes(TMemoryStream& s) {
    const auto* p = static_cast<const Byte*>(s.Memory());
    return std::vector<Byte>(p, p + s.Size());
  }
};

// Data's Id (integer) and Name (8-bit text of 10) fields, the two the table-data tests start from.
inline void AddIdAndName(TMemTableDataKv& Data) {
  auto* id = Data.DataStruct()->CreateField(ClassOf<TMTNumericDataFieldKv>());
  id->AssignDataType(ftInteger);
  id->SetFieldName(u"Id");
  auto* name = Data.DataStruct()->CreateField(ClassOf<TMTStringDataFieldKv>());
  name->AssignDataType(ftString);
  name->SetSize(10);
  name->SetFieldName(u"Name");
}
