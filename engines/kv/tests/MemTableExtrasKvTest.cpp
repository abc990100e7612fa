/*
 * Exercises three extras of TMemTableKv over one fixture: stacked extra filters, distinct value
 * lists per field, and aggregates over a bookmark range. SetUp fills Id, Name and Salary with
 * (10,A,100), (2,b,Null), (10,A,300) and (7,B,200) in that order, and each test reads results back
 * as visible Ids, counts, list values or aggregate slots.
 */
#include "KvTestSupport.h"
#include "platform/db/testing/DataSetIds.h"

namespace {

class KvExtrasTest : public KvTest {
 protected:
  void SetUp() override {
    KvTest::SetUp();
    t = std::make_unique<TMemTableKv>(nullptr);
    t->FieldDefs().Add(u"Id", ftInteger);
    t->FieldDefs().Add(u"Name", ftString, 20);
    t->FieldDefs().Add(u"Salary", ftFloat);
    t->CreateDataSet();
    const struct {
      int id;
      const char16_t* name;
      double salary;
    } rows[] = {{10, u"A", 100}, {2, u"b", 0}, {10, u"A", 300}, {7, u"B", 200}};
    for (const auto& r : rows) {
      t->Append();
      t->FieldByName(u"Id")->SetAsInteger(r.id);
      t->FieldByName(u"Name")->SetAsString(r.name);
      // A salary of 0 is left unset, so row Id 2 keeps a Null Salary; the aggregate test needs
      // that to get a count of 3 rather than 4.
      if (r.salary) t->FieldByName(u"Salary")->SetAsFloat(r.salary);
      t->Post();
    }
  }
  std::vector<int> Ids() { return dbtest::Ids(*t, u"Id"); }
  static std::vector<String> V(std::initializer_list<const char16_t*> l) {
    std::vector<String> v;
    for (auto* s : l) v.emplace_back(s);
    return v;
  }
  std::unique_ptr<TMemTableKv> t;
};

}  // namespace

TEST_F(KvExtrasTest, ExtraFiltersLayerOverTheTablesFilter) {
  TMemTableFilterItemKv* big = t->AddExtraFilter(u"Id > 5", nullptr);
  EXPECT_EQ(Ids(), (std::vector<int>{10, 10, 7}));
  // The handler ANDs with the incoming verdict, so it only narrows what the earlier extra filter
  // let through: of 10, 10 and 7 only the two 'A' rows stay.
  TMemTableFilterItemKv* ev = t->AddExtraFilter(u"", [](TDataSet& d, bool& accept) {
    accept = accept && d.FieldByName(u"Name")->AsString() == u"A";
  });
  EXPECT_EQ(Ids(), (std::vector<int>{10, 10}));
  // The table's own filter stacks on top: of the A rows, Salary 100 and 300, only 300 passes.
  t->SetFilterText(u"Salary > 200");
  t->SetFiltered(true);
  EXPECT_EQ(t->RecordCount(), 1);
  t->SetFiltered(false);
  // Id < 5 together with Name = 'A' matches nothing, since both A rows have Id 10.
  EXPECT_TRUE(t->UpdateExtraFilter(big, u"Id < 5", nullptr));
  EXPECT_EQ(Ids(), (std::vector<int>{}));
  EXPECT_TRUE(t->RemoveExtraFilter(ev));
  EXPECT_EQ(Ids(), (std::vector<int>{2}));
  // An inactive item stays in the list, as the final count of 1 shows, but hides no rows.
  big->SetActive(false);
  EXPECT_EQ(t->RecordCount(), 4);
  TMemTableKv other(nullptr);
  // A table answers false for an item it did not create instead of throwing.
  EXPECT_FALSE(other.RemoveExtraFilter(big));
  EXPECT_FALSE(other.UpdateExtraFilter(big, u"", nullptr));
  EXPECT_THROW(t->AddExtraFilter(u"Id >", nullptr), Exception);
  EXPECT_EQ(t->ExtraFilters().Count(), 1);
}

TEST_F(KvExtrasTest, FieldValueLists) {
  auto names = t->GetFieldValueList(u"Name");
  ASSERT_TRUE(names);
  EXPECT_EQ(names->Values(), V({u"A", u"b", u"B"}));
  // Marking the list obsolete makes its next read rebuild under the case-insensitive option,
  // folding 'b' and 'B' into one value.
  t->SetFilterOptions(foCaseInsensitive);
  names->SetDataObsolete();
  EXPECT_EQ(names->Values(), V({u"A", u"b"}));
  auto ids = t->GetFieldValueList(u"Id");
  EXPECT_EQ(ids->Values(), V({u"2", u"7", u"10"}));
  // The list's own filter keeps Salary 300 and 200, Ids 10 and 7; the Null salary of row 2 fails
  // it.
  ids->SetFilter(u"Salary > 150");
  EXPECT_EQ(ids->Values(), V({u"7", u"10"}));
  // A change of the records rebuilds the list on its next read.
  t->Append();
  t->FieldByName(u"Id")->SetAsInteger(1);
  t->FieldByName(u"Salary")->SetAsFloat(999);
  t->Post();
  EXPECT_EQ(ids->Values(), V({u"1", u"7", u"10"}));
  EXPECT_EQ(t->GetFieldValueList(u"Nope"), nullptr);
}

// Records the filter hides count for a value list; records deleted under cached updates do not, until
// CancelUpdates brings them back.
TEST_F(KvExtrasTest, FieldValueListsLeavePendingDeletesOut) {
  t->SetCachedUpdates(true);
  t->SetFilterText(u"Id > 5");
  t->SetFiltered(true);
  auto names = t->GetFieldValueList(u"Name");
  auto ids = t->GetFieldValueList(u"Id");
  // Row 2 is hidden by Id > 5 yet still contributes 'b'.
  EXPECT_EQ(names->Values(), V({u"A", u"b", u"B"}));
  ASSERT_TRUE(t->Locate(u"Id", Variant(7), 0));
  t->Delete();
  EXPECT_EQ(names->Values(), V({u"A", u"b"}));
  EXPECT_EQ(ids->Values(), V({u"2", u"10"}));
  t->CancelUpdates();
  EXPECT_EQ(names->Values(), V({u"A", u"b", u"B"}));
  EXPECT_EQ(ids->Values(), V({u"2", u"7", u"10"}));
}

TEST_F(KvExtrasTest, RangeAggregates) {
  std::array<Variant, 5> r;
  // Empty bookmarks cover every row; slots 0 to 4 are sum, count, average, minimum, maximum: 100 +
  // 300 + 200 = 600, and 600 / 3 = 200.
  t->GetAggregatedValuesForRange({}, {}, u"Salary", r, afSumKv | afCountKv | afAvgKv | afMinKv | afMaxKv);
  EXPECT_EQ(VarToStr(r[0]), u"600");
  EXPECT_EQ(r[1].AsInteger(), 3);  // the Null salary takes no part
  EXPECT_EQ(VarToStr(r[2]), u"200");
  EXPECT_EQ(VarToStr(r[3]), u"100");
  EXPECT_EQ(VarToStr(r[4]), u"300");
  t->GetAggregatedValuesForRange({}, {}, u"", r, afCountKv);
  EXPECT_EQ(r[1].AsInteger(), 4);
  // From the second to the third row.
  t->First();
  t->Next();
  const TBookmark from = t->GetBookmark();
  t->Next();
  const TBookmark to = t->GetBookmark();
  // Rows two and three are Ids 2 and 10: sum 12, max 10; the minimum was not asked for and is
  // Null.
  t->GetAggregatedValuesForRange(from, to, u"Id", r, afSumKv | afMaxKv);
  EXPECT_EQ(VarToStr(r[0]), u"12");
  EXPECT_EQ(VarToStr(r[4]), u"10");
  EXPECT_TRUE(r[3].IsNull());
  // Bounds given in reverse yield Null, as does an unknown field.
  t->GetAggregatedValuesForRange(to, from, u"Id", r, afSumKv);
  EXPECT_TRUE(r[0].IsNull());
  t->GetAggregatedValuesForRange({}, {}, u"Nope", r, afSumKv);
  EXPECT_TRUE(r[0].IsNull());
}
