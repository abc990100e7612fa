// Shared set-up of the vlx tests: the benchmark's seven-field table and a few readers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engines/vlx/vlxMemBinaryStreamFormat.h"
#include "engines/vlx/vlxMemTable.h"
#include "platform/db/testing/BenchmarkSchema.h"
#include "platform/db/testing/DataSetIds.h"
#include "platform/rtl/Random.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/CodePage.h"

namespace vlxtest {

using dbtest::Ids;

// Creates the table with the benchmark field definitions. Passing false leaves it closed, so that
// tables can be attached before it opens.
inline std::unique_ptr<TvlxMemTable> MakeBenchmarkTable(bool Open = true) {
  auto t = std::make_unique<TvlxMemTable>(nullptr);
  AddBenchmarkSchema(t->FieldDefs());
  t->CreateTable();
  if (Open) t->Open();
  return t;
}

// One benchmark row with values derived from I.
inline void FillRow(TDataSet& T, int I) {
  T.FieldByName(u"CustomerID")->SetAsInteger(I);
  T.FieldByName(u"ContactName")->SetAsString(u"Name" + IntToStr(I));
  T.FieldByName(u"Birthdate")->SetAsDateTime(30000.5 + I);
  T.FieldByName(u"MaritalStatus")->SetAsBoolean(I % 2 == 0);
  // Salary is 4000.25 plus I, so row 1 holds 4001.25, the value the versioning tests expect back
  // after an undo.
  T.FieldByName(u"Salary")->SetAsFloat(4000.25 + I);
  T.FieldByName(u"Address")->SetAsString(u"Address " + IntToStr(I));
  T.FieldByName(u"Comment")->SetAsString(u"Comment for " + IntToStr(I));
}

// Appends and posts rows From through To inclusive. From greater than To appends nothing.
inline void AppendRows(TDataSet& T, int From, int To) {
  for (int i = From; i <= To; ++i) {
    T.Append();
    FillRow(T, i);
    T.Post();
  }
}

class VlxTest : public ::testing::Test {
 protected:
  // Each test starts from the same system code page and random seed, so conversions and random
  // values repeat from run to run.
  void SetUp() override {
    sys::SetSystemCodePage(936);
    SetRandSeed(12345);
  }
};

}  // namespace vlxtest
