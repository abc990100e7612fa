#include <map>

#include "KvTestSupport.h"
#include "engines/kv/DataStructKv.h"
#include "platform/db/testing/DataSetIds.h"
#include "platform/sys/Utf.h"

namespace {

// Table data of Id, Parent, Name with the tree 1(2 3) 4(5), names given out of key order.
struct OrderData {
  TMemTableDataKv data{nullptr};
  OrderData() {
    TFieldDefs defs(nullptr);
    defs.Add(u"Id", ftInteger);
    defs.Add(u"Parent", ftInteger);
    defs.Add(u"Name", ftString, 10);
    data.DataStruct()->BuildStructFromFieldDefs(defs);
    const std::vector<std::tuple<int, int, const char16_t*>> rows = {
        {1, 0, u"d"}, {2, 1, u"a"}, {3, 1, u"c"}, {4, 0, u"e"}, {5, 4, u"b"}};
    for (auto [id, parent, name] : rows) {
      TRecordsListKv* list = data.RecordsList();
      TMemoryRecordKv* r = list->NewRecord();
      r->SetDataValue(0, dvvValueKv, Variant(id));
      r->SetDataValue(1, dvvValueKv, parent ? Variant(parent) : Null());
      r->SetDataValue(2, dvvValueKv, Variant(String(name)));
      list->AddRecord(r);
    }
  }
};

// A record comparison that knows nothing but the items: structure positions, Desc.
int CompareByItems(TMemoryRecordKv* a, TMemoryRecordKv* b, const TOrderByList* list) {
  for (int k = 0; list && k < list->Count(); ++k) {
    const TOrderByItemKv& item = list->Items(k);
    int r = TCustomMemTableKv::CompareOrderValues(a->GetDataValue(item.MTFieldIndex), b->GetDataValue(item.MTFieldIndex), false);
    if (item.Desc) r = -r;
    if (r != 0) return r;
  }
  return a->Index() - b->Index();
}

std::vector<int> ViewIds(const TRecordsViewKv& v) {
  std::vector<int> ids;
  for (int i = 0; i < v.Count(); ++i) ids.push_back(v.GetRec(i)->GetDataValue(0).AsInteger());
  return ids;
}

String ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return u"(none)";
}

// A table whose sort values may come from outside its fields.
class TRankedTable : public TMemTableKv {
 public:
  using TMemTableKv::TMemTableKv;
  using TCustomMemTableKv::SetGetOrderVarValueProc;
};

}  // namespace

// Without a dataset the view and its tree parse sort texts against the data's structure; both lists follow
// a rename or a move of a field, and a text that no longer names a field stops sorting.
TEST_F(KvTest, ViewAndTreeOrderListsNameStructurePositions) {
  OrderData d;
  TRecordsViewKv view(nullptr);
  view.SetDataObject(&d.data);
  std::vector<const TOrderByList*> seen;
  view.OnCompareRecords = [&](TMemoryRecordKv* a, TMemoryRecordKv* b, const TOrderByList* list) {
    seen.push_back(list);
    return CompareByItems(a, b, list);
  };

  view.SetSortOrder(u"Name DESC");
  EXPECT_EQ(ViewIds(view), (std::vector<int>{4, 1, 3, 5, 2}));
  const auto* own = dynamic_cast<const TRecordsViewOrderByList*>(view.OrderByList());
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->Items(0).MTFieldIndex, 2);
  EXPECT_EQ(ErrorOf([&] { view.SetSortOrder(u"Nope"); }), u" Field - \"Nope\" not found.");
  EXPECT_EQ(view.SortOrder(), u"Name DESC");

  // The tree sorts each parent's children through the view's comparison with its own list.
  view.SetTreeViewKeyFieldName(u"Id");
  view.SetTreeViewRefParentFieldName(u"Parent");
  view.SetViewAsTreeList(true);
  TMemoryTreeListKv* tree = view.MemoryTreeList();
  EXPECT_EQ(view.TreeViewKeyFields(), (std::vector<int>{0}));
  EXPECT_EQ(view.TreeViewRefParentFields(), (std::vector<int>{1}));
  EXPECT_EQ(sys::Utf16ToUtf8(tree->Dump()), "4(5) 1(3 2)");
  EXPECT_EQ(tree->SortOrder(), u"Name DESC");
  EXPECT_EQ(tree->OrderByList()->Items(0).MTFieldIndex, 2);
  EXPECT_EQ(ErrorOf([&] { tree->SetSortOrder(u"Name Id"); }), u" Invalid token - \"Id\"");
  EXPECT_EQ(tree->SortOrder(), u"Name DESC");
  seen.clear();
  tree->SetSortOrder(u"Name");
  EXPECT_EQ(sys::Utf16ToUtf8(tree->Dump()), "1(2 3) 4(5)");
  EXPECT_NE(std::find(seen.begin(), seen.end(), tree->OrderByList()), seen.end());

  // A renamed field: the old name no longer sorts (record order), the new one does.
  view.SetViewAsTreeList(false);
  d.data.DataStruct()->DataFields(2)->SetFieldName(u"Title");
  EXPECT_EQ(view.OrderByList(), nullptr);
  EXPECT_EQ(ViewIds(view), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(ErrorOf([&] { view.SetSortOrder(u"Name"); }), u" Field - \"Name\" not found.");
  view.SetSortOrder(u"Title");
  EXPECT_EQ(ViewIds(view), (std::vector<int>{2, 5, 3, 1, 4}));

  // A moved field: both lists name its new position.
  tree->SetSortOrder(u"Title DESC");
  d.data.DataStruct()->MoveField(d.data.DataStruct()->DataFields(2), 0);
  EXPECT_EQ(view.OrderByList()->Items(0).MTFieldIndex, 0);
  EXPECT_EQ(tree->OrderByList()->Items(0).MTFieldIndex, 0);
  EXPECT_TRUE(tree->OrderByList()->Items(0).Desc);
  EXPECT_EQ(view.TreeViewKeyFields(), (std::vector<int>{1}));
  view.SetDataObject(nullptr);
}

// The table's view parses with the table's fields (calculated ones too) and its tree with the structure;
// one comparison serves both, so the tree sorts by the named field even when the fields stand in
// another order than the data, and case-insensitively by the data field's type.
TEST_F(KvTest, TableSortsItsTreeByStructureOrCalculatedFields) {
  TMemTableKv t(nullptr);
  auto add = [&](TField* f, const char16_t* name, TFieldKind kind = fkData) {
    f->SetFieldName(name);
    f->SetFieldKind(kind);
    f->SetDataSet(&t);
  };
  add(new TIntegerField(&t), u"Id");
  add(new TIntegerField(&t), u"Parent");
  auto* name = new TStringField(&t);
  name->SetSize(10);
  add(name, u"Name");
  add(new TIntegerField(&t), u"Neg", fkCalculated);
  t.OnCalcFields = [](TDataSet& ds) { ds.FieldByName(u"Neg")->SetAsInteger(-ds.FieldByName(u"Id")->AsInteger()); };
  t.CreateDataSet();
  for (auto [id, parent, text] : std::vector<std::tuple<int, int, const char16_t*>>{
           {1, 0, u"d"}, {2, 1, u"B"}, {3, 1, u"b"}, {4, 1, u"a"}, {5, 0, u"A"}}) {
    t.Append();
    t.FieldByName(u"Id")->SetAsInteger(id);
    if (parent) t.FieldByName(u"Parent")->SetAsInteger(parent);
    t.FieldByName(u"Name")->SetAsString(text);
    t.Post();
  }
  name->SetIndex(0);  // fields: Name, Id, Parent, Neg; data: Id, Parent, Name
  t.TreeList().SetKeyFieldName(u"Id");
  t.TreeList().SetRefParentFieldName(u"Parent");
  t.TreeList().SetActive(true);
  TMemoryTreeListKv* tree = t.RecordsView()->MemoryTreeList();

  const struct {
    const char16_t* Order;
    bool CaseIns;
    const char* Tree;
  } cases[] = {
      {u"Name", false, "5 1(4 3 2)"},
      {u"Name", true, "5 1(4 2 3)"},  // b and B tie: record order
      {u"Name DESC, Id", true, "1(2 3 4) 5"},
      {u"Neg", false, "5 1(4 3 2)"},  // not in the structure: sorted by the table's own list
      {u"", false, "1(2 3 4) 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sys::Utf16ToUtf8(c.Order));
    t.SetOptions(c.CaseIns ? MemTableOptionBit(mtoTextFieldsCaseInsensitive) : 0);
    t.SetSortOrder(c.Order);
    EXPECT_EQ(sys::Utf16ToUtf8(tree->Dump()), c.Tree);
  }

  // Sorting the tree once by a text leaves the stored records in their order.
  t.SortByOrderString(u"Id DESC");
  EXPECT_EQ(sys::Utf16ToUtf8(tree->Dump()), "5 1(4 3 2)");
  t.TreeList().SetActive(false);
  EXPECT_EQ(dbtest::Ids(t, u"Id"), (std::vector<int>{1, 2, 3, 4, 5}));
}

// A sort by a calculated field sorts every stored record by its own value, whatever the rows show: here
// the view is sorted by another field and filtered.
TEST_F(KvTest, SortByCalculatedFieldReadsEveryStoredRecord) {
  TMemTableKv t(nullptr);
  auto* id = new TIntegerField(&t);
  id->SetFieldName(u"Id");
  id->SetDataSet(&t);
  auto* key = new TIntegerField(&t);
  key->SetFieldName(u"Key");
  key->SetDataSet(&t);
  auto* twice = new TIntegerField(&t);
  twice->SetFieldName(u"Twice");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(&t);
  t.OnCalcFields = [](TDataSet& ds) {
    ds.FieldByName(u"Twice")->SetAsInteger(ds.FieldByName(u"Id")->AsInteger() * 2);
  };
  t.CreateDataSet();
  for (auto [i, k] : std::vector<std::pair<int, int>>{{3, 1}, {1, 5}, {5, 2}, {2, 4}, {4, 3}}) {
    t.Append();
    id->SetAsInteger(i);
    key->SetAsInteger(k);
    t.Post();
  }
  t.SetSortOrder(u"Key");
  t.SetFilterText(u"Key > 2");
  t.SetFiltered(true);
  t.SortByOrderString(u"Twice DESC");
  EXPECT_EQ(dbtest::Ids(t, u"Id"), (std::vector<int>{4, 2, 1}));  // the rows keep their own order
  t.SetFiltered(false);
  t.SetSortOrder(u"");
  EXPECT_EQ(dbtest::Ids(t, u"Id"), (std::vector<int>{5, 4, 3, 2, 1}));
}

// Sort values from outside the fields: one value per record for one item, an array for more; a whole sort
// asks once per record.
TEST_F(KvTest, SortValuesFromAnOutsideProcedure) {
  TRankedTable t(nullptr);
  t.FieldDefs().Add(u"Id", ftInteger);
  t.FieldDefs().Add(u"Name", ftString, 10);
  t.CreateDataSet();
  for (auto [i, n] : std::vector<std::pair<int, const char16_t*>>{{1, u"x"}, {2, u"y"}, {3, u"x"}, {4, u"y"}}) {
    t.Append();
    t.FieldByName(u"Id")->SetAsInteger(i);
    t.FieldByName(u"Name")->SetAsString(n);
    t.Post();
  }
  const std::map<int, int> rank = {{1, 30}, {2, 10}, {3, 40}, {4, 20}};
  int asked = 0;
  t.SetGetOrderVarValueProc([&](TMemoryRecordKv* rec, const TOrderByList* list) {
    ++asked;
    const Variant r(rank.at(rec->GetDataValue(0).AsInteger()));
    return list->Count() == 1 ? r : VarArrayOf({rec->GetDataValue(1), r});
  });
  t.SetSortOrder(u"Id");
  EXPECT_EQ(dbtest::Ids(t, u"Id"), (std::vector<int>{2, 4, 1, 3}));
  t.SetSortOrder(u"Name DESC, Id DESC");
  EXPECT_EQ(dbtest::Ids(t, u"Id"), (std::vector<int>{4, 2, 3, 1}));
  t.SetSortOrder(u"");
  asked = 0;
  t.SortByOrderString(u"Id DESC");
  EXPECT_EQ(asked, 4);
  EXPECT_EQ(dbtest::Ids(t, u"Id"), (std::vector<int>{3, 1, 4, 2}));
  // Without the procedure the fields decide again.
  t.SetGetOrderVarValueProc(nullptr);
  t.SetSortOrder(u"Id");
  EXPECT_EQ(dbtest::Ids(t, u"Id"), (std::vector<int>{1, 2, 3, 4}));
}
