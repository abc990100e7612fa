/*
 * Appends the three seed rows through the benchmark schema's field handles, deriving every value
 * from the loop index i so that no two rows are alike.
 */
#include "platform/db/testing/SeedRows.h"

#include "platform/db/testing/BenchmarkSchema.h"
#include "platform/rtl/DateTime.h"

void AppendSeedRows(TDataSet& DataSet) {
  const TBenchmarkFields f(DataSet);
  for (int i = 0; i < 3; ++i) {
    // For i = 0, 1, 2, letter(u'a') gives a, b, c and letter(u'0') gives 0, 1, 2.
    const auto letter = [i](char16_t first) { return String(1, char16_t(first + i)); };
    DataSet.Append();
    f.CustomerID->SetAsInteger(i + 1);
    if (i != 1) f.ContactName->SetAsString(u"\u8D75" + letter(u'a'));
    f.Birthdate->SetAsDateTime(EncodeDate(1990 + i, 1 + i, 2));
    f.MaritalStatus->SetAsBoolean(i % 2 == 0);
    f.Salary->SetAsFloat(1000.5 * i);
    f.Address->SetAsString(u"Road \u4E00" + letter(u'0'));
    if (i != 2) f.Comment->SetAsString(u"memo " + letter(u'0'));
    DataSet.Post();
  }
}
