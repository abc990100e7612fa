// The one row walk the tests of every engine compare against an expected list: the integer key of
// each row of a dataset, first to last.
#pragma once

#include <vector>

#include "platform/db/DataSet.h"

namespace dbtest {

// Field's integer value of every row in the dataset's order, walked with First/Next (the dataset's
// own navigation, so filters, ranges and sort orders show). The field is looked up once. The dataset
// is left past its last row, unless KeepPosition: then the active row comes back through its bookmark
// (when it still has a valid one).
inline std::vector<int> Ids(TDataSet& DS, const char16_t* Field = u"CustomerID", bool KeepPosition = false) {
  std::vector<int> Out;
  const TBookmark Keep = KeepPosition ? DS.GetBookmark() : TBookmark();
  TField* Id = DS.FieldByName(Field);
  for (DS.First(); !DS.Eof(); DS.Next()) Out.push_back(Id->AsInteger());
  if (!Keep.empty() && DS.BookmarkValid(Keep)) DS.GotoBookmark(Keep);
  return Out;
}

}  // namespace dbtest
