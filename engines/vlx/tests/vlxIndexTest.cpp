/*
 * Tests the vlx reference list and sorted indexes against simple models. TvlxRefList is checked
 * against a std::vector under random inserts and deletes. Index sorting is checked against
 * std::stable_sort with nulls, descending order and unique keys. Search is checked for the ends of
 * a run of equal keys. Locate and Lookup are checked when the current index hides rows or is not
 * ordered on the searched fields. Indexes kept up to date through random appends, edits and
 * deletes are checked against a fresh Rebuild.
 */
#include <algorithm>
#include <random>

#include "engines/vlx/tests/vlxTestSupport.h"

using namespace vlxtest;

namespace {

class VlxIndex : public VlxTest {};

TEST_F(VlxIndex, RefListInsertsAndDeletesAnywhere) {
  TvlxRefList l;
  std::vector<PvlxRecord> model;
  std::mt19937 rng(5);
  for (int i = 0; i < 3000; ++i) {
    // The pointers are distinct, non-null multiples of 8 that are never dereferenced; the list
    // only stores them.
    auto* r = reinterpret_cast<PvlxRecord>(static_cast<std::uintptr_t>(8 * (i + 1)));
    // An empty model always takes the insert branch, so Delete is never called with no index to
    // remove.
    if (model.empty() || rng() % 3 != 0) {
      // The position ranges over 0..size inclusive, so insertion at the end is covered as well.
      const int at = static_cast<int>(rng() % (model.size() + 1));
      l.Insert(at, r);
      model.insert(model.begin() + at, r);
    } else {
      const int at = static_cast<int>(rng() % model.size());
      l.Delete(at);
      model.erase(model.begin() + at);
    }
  }
  ASSERT_EQ(l.Count(), static_cast<int>(model.size()));
  for (int i = 0; i < l.Count(); ++i) ASSERT_EQ(l[i], model[static_cast<std::size_t>(i)]);
  // The flat array is read over model.size() entries, which the Count check above has already
  // matched.
  PvlxRecord* flat = l.Contiguous();
  EXPECT_TRUE(std::equal(model.begin(), model.end(), flat));
}

// Sorting against std::stable_sort over the same keys (ties by insertion, as the tie-break orders
// unpositioned records by RecordID), with duplicates and nulls, for small and larger row counts.
TEST_F(VlxIndex, SortMatchesAReferenceSort) {
  std::mt19937 rng(11);
  // Counts 0 to 8 cover the smallest sorts; 2000 covers a large one.
  for (const int rows : {0, 1, 2, 3, 4, 5, 6, 7, 8, 2000}) {
    for (const char16_t* order : {u"CustomerID", u"CustomerID:D"}) {
      for (const bool nullFirst : {false, true}) {
        auto t = MakeBenchmarkTable();
        std::vector<std::pair<int, int>> keys;  // (key or INT_MIN for null, insertion number)
        for (int i = 0; i < rows; ++i) {
          t->Append();
          const bool isNull = rng() % 7 == 0;
          const int key = static_cast<int>(rng() % 10);
          if (!isNull) t->FieldByName(u"CustomerID")->SetAsInteger(key);
          t->FieldByName(u"Salary")->SetAsFloat(i);
          t->Post();
          keys.push_back({isNull ? INT32_MIN : key, i});
        }
        auto ix = std::make_unique<TvlxIndex>(nullptr, u"ix", t.get(), order,
                                              nullFirst ? TvlxMemTableCompareOptions{mtcoNullFirst} : 0u, mtitSorted);
        ix->Rebuild();
        // "CustomerID" has ten characters, so order[10] is its terminator and is ':' only in
        // "CustomerID:D".
        const bool desc = order[10] == u':';
        std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
          const bool an = a.first == INT32_MIN, bn = b.first == INT32_MIN;
          // When exactly one key is null: ascending with nulls last gives (true == false) !=
          // false, which is false, so a null a does not precede a non-null b. Descending flips the
          // result, so nulls come first.
          if (an != bn) return (an == nullFirst) != desc;
          // Two nulls tie, and stable_sort keeps them in insertion order.
          if (an) return false;
          return desc ? a.first > b.first : a.first < b.first;
        });
        ASSERT_EQ(ix->Count(), rows);
        for (int i = 0; i < rows; ++i) {
          const PvlxRecord r = ix->References()[i];
          const Byte* slot = r->Data() + t->Common()->FieldOffset(0);
          // A zero flag byte marks a null CustomerID, mapped to INT32_MIN like the model.
          const int key = slot[0] ? LoadI32(slot + 1) : INT32_MIN;
          // Only keys are compared, since rows with equal keys can sit in either order here.
          ASSERT_EQ(key, keys[static_cast<std::size_t>(i)].first) << rows << " " << i;
        }
        // A unique index refuses the duplicates exactly when there are any.
        std::vector<int> present;
        for (const auto& k : keys)
          if (k.first != INT32_MIN) present.push_back(k.first);
        std::sort(present.begin(), present.end());
        // Nulls were left out above, so several null rows alone do not make the unique index fail.
        const bool dups = std::adjacent_find(present.begin(), present.end()) != present.end();
        auto unique = std::make_unique<TvlxIndex>(nullptr, u"u", t.get(), u"CustomerID", mtcoUnique, mtitSorted);
        if (dups) EXPECT_THROW(unique->Rebuild(), EMemTableDupKey) << rows;
        else EXPECT_NO_THROW(unique->Rebuild()) << rows;
      }
    }
  }
}

TEST_F(VlxIndex, SearchFirstAndLastInARunOfEqualKeys) {
  auto t = MakeBenchmarkTable();
  for (const int k : {1, 2, 2, 2, 3}) {
    t->Append();
    t->FieldByName(u"CustomerID")->SetAsInteger(k);
    t->Post();
  }
  TvlxIndex ix(nullptr, u"ix", t.get(), u"CustomerID", 0, mtitSorted);
  ix.Rebuild();
  // A bare record from the table's storage serves as the search key; it is freed at the end.
  PvlxRecord key = t->Common()->_InternalAllocRecord();
  t->PopulateField(key, t->FieldByName(u"CustomerID"), Variant(2));
  int at = -1;
  bool found = false;
  // Sorted keys 1,2,2,2,3 sit at positions 0..4, so the run of 2s spans positions 1..3: last is 3,
  // first is 1.
  ix.Search(nullptr, key, mtstLast, true, false, at, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(at, 3);
  ix.Search(nullptr, key, mtstFirst, true, false, at, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(at, 1);
  t->PopulateField(key, t->FieldByName(u"CustomerID"), Variant(9));
  ix.Search(nullptr, key, mtstFirst, true, false, at, found);
  EXPECT_FALSE(found);
  t->Common()->_InternalFreeRecord(key, true, false);
}

// A hit in another index that the current index does not hold is not a hit.
TEST_F(VlxIndex, CollectionSearchHitOutsideTheCurrentIndexIsNotFound) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 6);
  t->SetIndexFieldNames(u"CustomerID");
  TvlxIndex* cur = t->CurIndex();
  // The current index now holds only the rows with an even CustomerID.
  cur->OnFilterIndex = [](TDataSet& D, TvlxIndex*, bool& Accept) {
    Accept = D.FieldByName(u"CustomerID")->AsInteger() % 2 == 0;
  };
  cur->Rebuild();
  t->First();
  ASSERT_EQ(t->RecordCount(), 3);
  // This second index holds all six rows, so it finds CustomerID 3 even though the filtered
  // current index does not show it.
  auto* other = t->Indexes().AddIndex(std::make_unique<TvlxIndex>(t->Indexes().RowOrderIndex(), u"all", t.get(),
                                                                   u"CustomerID", 0, mtitSorted));
  other->Rebuild();
  EXPECT_FALSE(t->Locate(u"CustomerID", Variant(3), 0));
  EXPECT_TRUE(t->Locate(u"CustomerID", Variant(4), 0));
  // In the current index's order 2,4,6, ID 4 is the second row.
  EXPECT_EQ(t->RecNo(), 2);
  cur->OnFilterIndex = nullptr;
}

// Locate and Lookup by fields the current index is not ordered on scan every row: the current order
// says nothing about where such a key lies. Salaries 5,1,4,2,3 against CustomerIDs 1..5.
TEST_F(VlxIndex, LocateAndLookupByFieldsTheCurrentIndexIsNotOrderedOn) {
  const double salaries[] = {5, 1, 4, 2, 3};
  struct Case {
    const char16_t* order;
    bool autoAdd;
  } cases[] = {{u"Salary", false}, {u"Salary", true}, {u"Salary:D", false}, {u"ContactName;Salary", false},
               {u"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(StringToUTF8(c.order));
    auto t = MakeBenchmarkTable();
    for (int i = 1; i <= 5; ++i) {
      t->Append();
      FillRow(*t, i);
      t->FieldByName(u"Salary")->SetAsFloat(salaries[i - 1]);
      t->Post();
    }
    t->SetAutoAddIndexes(c.autoAdd);
    t->SetIndexFieldNames(c.order);
    for (int id = 1; id <= 5; ++id) {
      ASSERT_TRUE(t->Locate(u"CustomerID", Variant(id), 0)) << id;
      EXPECT_EQ(t->FieldByName(u"CustomerID")->AsInteger(), id);
      // A two-field key whose first field is CustomerID still has to scan, because the current
      // order is on neither field.
      EXPECT_TRUE(t->Locate(u"CustomerID;Salary", VarArrayOf({Variant(id), Variant(salaries[id - 1])}), 0)) << id;
      EXPECT_EQ(t->FieldByName(u"CustomerID")->AsInteger(), id);
      t->First();
      EXPECT_DOUBLE_EQ(t->Lookup(u"CustomerID", Variant(id), u"Salary").AsDouble(), salaries[id - 1]) << id;
    }
    EXPECT_FALSE(t->Locate(u"CustomerID", Variant(9), 0));
    // No row has CustomerID 0, so Lookup yields Null.
    EXPECT_TRUE(VarIsNull(t->Lookup(u"CustomerID", Variant(0), u"Salary")));
  }
  // Many rows in an order unrelated to the key: every one is found.
  auto t = MakeBenchmarkTable();
  std::vector<int> order(1000);
  for (int i = 0; i < 1000; ++i) order[static_cast<std::size_t>(i)] = i;
  // Salaries are a shuffled permutation of 0..999, so ordering by Salary scatters the CustomerIDs.
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  for (int i = 0; i < 1000; ++i) {
    t->Append();
    t->FieldByName(u"CustomerID")->SetAsInteger(i);
    t->FieldByName(u"Salary")->SetAsFloat(order[static_cast<std::size_t>(i)]);
    t->Post();
  }
  t->SetIndexFieldNames(u"Salary");
  int missed = 0;
  for (int i = 0; i < 1000; ++i)
    if (!t->Locate(u"CustomerID", Variant(i), 0) || t->FieldByName(u"CustomerID")->AsInteger() != i) ++missed;
  EXPECT_EQ(missed, 0);
}

// Of two records with the key, the first in the searched index is one the current index leaves out: the
// other one, which the current index shows, is found.
TEST_F(VlxIndex, CollectionSearchWalksPastEqualKeysTheCurrentIndexLeavesOut) {
  auto t = MakeBenchmarkTable();
  for (const auto& [id, salary] : {std::pair{7, 1.0}, std::pair{7, 2.0}, std::pair{8, 3.0}}) {
    t->Append();
    t->FieldByName(u"CustomerID")->SetAsInteger(id);
    t->FieldByName(u"Salary")->SetAsFloat(salary);
    t->Post();
  }
  t->SetIndexFieldNames(u"Salary");
  TvlxIndex* cur = t->CurIndex();
  // Hiding salary 1.0 hides the first of the two CustomerID 7 rows.
  cur->OnFilterIndex = [](TDataSet& D, TvlxIndex*, bool& Accept) {
    Accept = D.FieldByName(u"Salary")->AsFloat() != 1.0;
  };
  cur->Rebuild();
  t->First();
  ASSERT_EQ(t->RecordCount(), 2);
  auto* byId = t->Indexes().AddIndex(std::make_unique<TvlxIndex>(t->Indexes().RowOrderIndex(), u"byId", t.get(),
                                                                 u"CustomerID", 0, mtitSorted));
  byId->Rebuild();
  ASSERT_TRUE(t->Locate(u"CustomerID", Variant(7), 0));
  EXPECT_DOUBLE_EQ(t->FieldByName(u"Salary")->AsFloat(), 2.0);
  // Lookup follows the same path as Locate and reads the visible row's salary.
  EXPECT_DOUBLE_EQ(t->Lookup(u"CustomerID", Variant(7), u"Salary").AsDouble(), 2.0);
  cur->OnFilterIndex = nullptr;
}

// Random inserts, edits and deletes keep every index equal to a rebuild from scratch.
TEST_F(VlxIndex, MaintainedIndexesEqualAFreshRebuild) {
  auto t = std::make_unique<TvlxMemTable>(nullptr);
  AddBenchmarkSchema(t->FieldDefs());
  t->IndexDefs().Add(u"ById", u"CustomerID", 0);
  // The second index is a descending compound key, so maintenance is checked on descending and
  // multi-field keys too.
  t->IndexDefs().Add(u"ByName", u"ContactName;Salary", ixDescending);
  t->CreateTable();
  t->Open();
  std::mt19937 rng(17);
  for (int step = 0; step < 300; ++step) {
    // Operation 0 appends, 1 edits and 2 deletes. An empty table always appends, so SetRecNo and
    // Delete always have a row to work on.
    const int op = static_cast<int>(rng() % 3);
    if (op == 0 || t->RecordCount() == 0) {
      t->Append();
      // Keys come from 0..49 over 300 steps, so equal keys are common in both indexes.
      FillRow(*t, static_cast<int>(rng() % 50));
      t->Post();
    } else if (op == 1) {
      // RecNo is 1-based, so it ranges over 1..RecordCount.
      t->SetRecNo(1 + static_cast<int>(rng() % static_cast<unsigned>(t->RecordCount())));
      t->Edit();
      t->FieldByName(u"CustomerID")->SetAsInteger(static_cast<int>(rng() % 50));
      t->FieldByName(u"ContactName")->SetAsString(u"N" + IntToStr(static_cast<int>(rng() % 9)));
      t->Post();
    } else {
      t->SetRecNo(1 + static_cast<int>(rng() % static_cast<unsigned>(t->RecordCount())));
      t->Delete();
    }
  }
  for (const char16_t* name : {u"ById", u"ByName"}) {
    TvlxIndex* ix = t->Indexes().Get(name);
    ASSERT_NE(ix, nullptr);
    std::vector<PvlxRecord> maintained;
    // The maintained order is copied first, because Rebuild rewrites the references.
    for (int i = 0; i < ix->Count(); ++i) maintained.push_back(ix->References()[i]);
    ix->Rebuild();
    ASSERT_EQ(ix->Count(), static_cast<int>(maintained.size()));
    for (int i = 0; i < ix->Count(); ++i) {
      // Equal keys may sit in either order; the keys themselves must agree.
      ASSERT_EQ(ix->CompareIndexKeys(ix->IndexFieldList(), maintained[static_cast<std::size_t>(i)],
                                     ix->References()[i], true, false, false, false),
                0)
          << StringToUTF8(name) << " row " << i;
    }
  }
}

}  // namespace
