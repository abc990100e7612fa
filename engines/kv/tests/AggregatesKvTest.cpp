#include "KvTestSupport.h"

namespace {

// Id 1..4 with Salary 10, 20, 30, 40 and Parent 0, 1, 1, 0 (a tree: 1 (2, 3) and 4); one aggregate field
// per function.
class KvAggregatesTest : public KvTest {
 protected:
  void SetUp() override {
    KvTest::SetUp();
    t = MakeTreeTable();
    t->FieldDefs().Add(u"Salary", ftFloat);
    for (const char16_t* e : {u"SUM(Salary)", u"COUNT(*)", u"COUNT(Salary)", u"AVG(Salary)", u"MIN(Salary)",
                              u"MAX(Salary)"}) {
      auto* f = new TAggregateField(t.get());
      f->SetFieldName(String(u"A") + IntToStr(static_cast<int>(aggs.size())));
      f->SetExpression(e);
      f->SetActive(true);
      f->SetDataSet(t.get());
      aggs.push_back(f);
    }
    t->CreateDataSet();
    for (int id = 1; id <= 4; ++id) {
      t->Append();
      t->FieldByName(u"Id")->SetAsInteger(id);
      t->FieldByName(u"Parent")->SetAsInteger(id == 2 || id == 3 ? 1 : 0);
      t->FieldByName(u"Salary")->SetAsFloat(10.0 * id);
      t->Post();
    }
    t->SetAggregatesActive(true);
  }
  // SUM, COUNT(*), COUNT(Salary), AVG, MIN, MAX as text ("null" for Null).
  std::vector<String> Values() const {
    std::vector<String> v;
    for (TAggregateField* f : aggs) v.push_back(f->IsNull() ? String(u"null") : f->AsString());
    return v;
  }
  static std::vector<String> V(std::initializer_list<const char16_t*> l) { return {l.begin(), l.end()}; }
  std::unique_ptr<TMemTableKv> t;
  std::vector<TAggregateField*> aggs;
};

}  // namespace

// The aggregates walk the rows the table shows: a filter of any kind hides rows from them as it hides
// them from the cursor, also after rows are edited or deleted while it is in force.
TEST_F(KvAggregatesTest, FiltersHideRowsFromTheAggregates) {
  ASSERT_EQ(Values(), V({u"100", u"4", u"4", u"25", u"10", u"40"}));
  struct Case {
    const char* name;
    std::function<void(TMemTableKv&)> filter, unfilter;
  } cases[] = {
      {"filter text", [](TMemTableKv& d) { d.SetFilterText(u"Id > 2"); d.SetFiltered(true); },
       [](TMemTableKv& d) { d.SetFiltered(false); d.SetFilterText(u""); }},
      {"filter event",
       [](TMemTableKv& d) {
         d.SetOnFilterRecord([](TDataSet& ds, bool& accept) { accept = ds.FieldByName(u"Id")->AsInteger() > 2; });
         d.SetFiltered(true);
       },
       [](TMemTableKv& d) { d.SetFiltered(false); d.SetOnFilterRecord(nullptr); }},
      {"extra filter", [](TMemTableKv& d) { d.AddExtraFilter(u"Id > 2", nullptr); },
       [](TMemTableKv& d) { d.ExtraFilters().Clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.filter(*t);
    EXPECT_EQ(t->RecordCount(), 2);
    EXPECT_EQ(Values(), V({u"70", u"2", u"2", u"35", u"30", u"40"}));
    c.unfilter(*t);
    EXPECT_EQ(Values(), V({u"100", u"4", u"4", u"25", u"10", u"40"}));
  }

  // Edited into and out of the filter, and deleted under it.
  t->SetFilterText(u"Salary > 15");
  t->SetFiltered(true);
  EXPECT_EQ(Values(), V({u"90", u"3", u"3", u"30", u"20", u"40"}));
  ASSERT_TRUE(t->Locate(u"Id", Variant(2), 0));
  t->Edit();
  t->FieldByName(u"Salary")->SetAsFloat(5);  // leaves the filter
  t->Post();
  EXPECT_EQ(Values(), V({u"70", u"2", u"2", u"35", u"30", u"40"}));
  ASSERT_TRUE(t->Locate(u"Id", Variant(3), 0));
  t->Delete();
  EXPECT_EQ(Values(), V({u"40", u"1", u"1", u"40", u"40", u"40"}));
  t->SetFiltered(false);
  EXPECT_EQ(Values(), V({u"55", u"3", u"3", u"18.3333333333333", u"5", u"40"}));
}

// An empty view counts nothing: COUNT is 0, the other functions have nothing to give (Null); also when
// the rows are there but every one is filtered out.
TEST_F(KvAggregatesTest, EmptyViewCountsZero) {
  t->SetFilterText(u"Id > 10");
  t->SetFiltered(true);
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_EQ(Values(), V({u"null", u"0", u"0", u"null", u"null", u"null"}));
  t->SetFiltered(false);
  t->EmptyTable();
  EXPECT_EQ(Values(), V({u"null", u"0", u"0", u"null", u"null", u"null"}));
}

// In tree mode the aggregates take every node the table shows, also those inside collapsed branches.
TEST_F(KvAggregatesTest, TreeModeCountsCollapsedNodes) {
  t->TreeList().SetKeyFieldName(u"Id");
  t->TreeList().SetRefParentFieldName(u"Parent");
  t->TreeList().SetActive(true);
  ASSERT_EQ(t->RecordCount(), 2);  // 1 and 4; 2 and 3 under the collapsed 1
  EXPECT_EQ(Values(), V({u"100", u"4", u"4", u"25", u"10", u"40"}));
}
