/*
 * Tests the records list of the key-value engine. A fixture builds a table with one integer field
 * and makes records that carry an id. Randomized tests then append, insert, delete and move
 * records, mirror each change in a std::vector model, and check Rec positions, each record's Index
 * and a walk from First against that model. Further tests cover sorting and replacing values,
 * cancelling and merging cached updates, auto-increment values seen by add notifications, argument
 * checks on record values, the variant helpers and order-by parsing. Fixed mt19937 seeds make
 * every run repeat the same sequence of operations.
 */
#include <algorithm>
#include <random>

#include "KvTestSupport.h"
#include "engines/kv/KvValues.h"

namespace {

// Field 0 is the only field and holds each record's id, so reading it back by position shows which
// record sits where.
struct ListFixture {
  TMemTableDataKv Data{nullptr};
  ListFixture() {
    TMTDataFieldKv* f = Data.DataStruct()->CreateField(ClassOf<TMTNumericDataFieldKv>());
    f->AssignDataType(ftInteger);
    f->SetFieldName(u"Id");
  }
  TRecordsListKv& List() { return *Data.RecordsList(); }
  // The record is created through the list but not placed in it: callers add or insert it, or free
  // it as the value-access test does.
  TMemoryRecordKv* Make(int Id) {
    TMemoryRecordKv* r = List().NewRecord();
    r->SetDataValue(0, dvvValueKv, Variant(Id));
    return r;
  }
  // Reads field 0 through Rec(i) for every position, so the result is the list's order as seen
  // through indexed lookup.
  std::vector<int> Ids() {
    std::vector<int> ids;
    for (int i = 0; i < List().Count(); ++i) ids.push_back(List().Rec(i)->GetDataValue(0).AsInteger());
    return ids;
  }
};

}  // namespace

TEST_F(KvTest, RecordsListPositionsFollowAModel) {
  ListFixture fx;
  std::vector<int> model;
  std::mt19937 rng(7);
  int next = 0;
  for (int step = 0; step < 3000; ++step) {
    const int n = static_cast<int>(model.size());
    // Of the 12 outcomes, 10 and 11 append (2/12), 0 to 4 insert (5/12), 5 to 7 delete (3/12) and
    // 8 and 9 move (2/12); an empty model always takes the insert branch, because delete and move
    // need n > 0.
    const int op = static_cast<int>(rng() % 12);
    if (op >= 10) {
      fx.List().AddRecord(fx.Make(next));
      model.push_back(next++);
    } else if (op < 5 || n == 0) {
      // The position is drawn from 0..n, so at == n inserts after the last row: with n = 3 any of
      // 0, 1, 2 or 3 can come out.
      const int at = n == 0 ? 0 : static_cast<int>(rng() % static_cast<unsigned>(n + 1));
      // Half the time the row is looked up first, as an insert at the cursor does.
      if (at < n && rng() % 2 == 0) {
        ASSERT_EQ(fx.List().Rec(at)->GetDataValue(0).AsInteger(), model[static_cast<size_t>(at)]);
      }
      fx.List().InsertRecord(at, fx.Make(next));
      model.insert(model.begin() + at, next++);
    } else if (op < 8) {
      // n is at least 1 here, because an empty model was sent to the insert branch.
      const int at = static_cast<int>(rng() % static_cast<unsigned>(n));
      fx.List().DeleteRecord(at);
      model.erase(model.begin() + at);
    } else {
      const int from = static_cast<int>(rng() % static_cast<unsigned>(n));
      const int to = static_cast<int>(rng() % static_cast<unsigned>(n));
      fx.List().Move(from, to);
      // The model mirrors Move as erase then insert at the target: from 1 to 3 on [a,b,c,d] gives
      // [a,c,d,b].
      const int v = model[static_cast<size_t>(from)];
      model.erase(model.begin() + from);
      model.insert(model.begin() + to, v);
    }
    // Positions looked up right after a change, as a post does: a remembered position must not outlive it.
    if (!model.empty()) {
      const int at = static_cast<int>(rng() % model.size());
      // Checks one random position and the last position, since the end of the list is touched by
      // appends and by inserts at n.
      for (const int i : {at, static_cast<int>(model.size()) - 1}) {
        TMemoryRecordKv* r = fx.List().Rec(i);
        ASSERT_EQ(r->GetDataValue(0).AsInteger(), model[static_cast<size_t>(i)]) << "step " << step;
        ASSERT_EQ(r->Index(), i) << "step " << step;
      }
    }
    // A full comparison every 100 steps and at the last step catches damage at positions the
    // per-step checks did not visit.
    if (step % 100 == 0 || step == 2999) {
      ASSERT_EQ(fx.Ids(), model) << "step " << step;
      for (int i = 0; i < fx.List().Count(); ++i) ASSERT_EQ(fx.List().Rec(i)->Index(), i);
    }
  }
}

// Enough rows for a tree three nodes deep, grown by inserts at random places, appends and moves, then
// emptied by deletes and filled again: positions, each record's Index and a walk from First agree with a
// model throughout.
TEST_F(KvTest, RecordsListPositionsHoldAtDepthWhileGrowingAndShrinking) {
  ListFixture fx;
  std::vector<int> model;
  std::mt19937 rng(11);
  int next = 0;
  // Compares the count, a forward walk through First and Next, and Index at every seventh
  // position.
  auto check = [&](int step) {
    ASSERT_EQ(fx.List().Count(), static_cast<int>(model.size())) << "step " << step;
    std::vector<int> walked;
    for (TMemoryRecordKv* r = fx.List().First(); r; r = TRecordsListKv::Next(r))
      walked.push_back(r->GetDataValue(0).AsInteger());
    ASSERT_EQ(walked, model) << "step " << step;
    for (int i = 0; i < fx.List().Count(); i += 7) ASSERT_EQ(fx.List().Rec(i)->Index(), i) << "step " << step;
  };
  auto pick = [&](std::size_t n) { return static_cast<int>(rng() % n); };
  for (int step = 0; step < 50000; ++step) {
    const std::size_t n = model.size();
    // Op 0 appends, 1 to 5 insert, 6 deletes and 7 moves, so six of eight steps add a row and one
    // removes one; on average the list grows by 5/8 of a row per step, about 31000 rows after
    // 50000 steps.
    const unsigned op = rng() % 8;
    if (op == 0 || n == 0) {
      fx.List().AddRecord(fx.Make(next));
      model.push_back(next++);
    } else if (op <= 5) {
      const int at = pick(n + 1);
      fx.List().InsertRecord(at, fx.Make(next));
      model.insert(model.begin() + at, next++);
    } else if (op == 6) {
      const int at = pick(n);
      fx.List().DeleteRecord(at);
      model.erase(model.begin() + at);
    } else {
      const int from = pick(n), to = pick(n);
      fx.List().Move(from, to);
      const int v = model[static_cast<std::size_t>(from)];
      model.erase(model.begin() + from);
      model.insert(model.begin() + to, v);
    }
    // Runs at step 0 and then every 5000 steps.
    if (step % 5000 == 0) check(step);
  }
  check(50000);
  for (int step = 0; !model.empty(); ++step) {
    // From the ends now and then: whole leaves and inner nodes empty there first.
    const std::size_t n = model.size();
    const unsigned where = rng() % 4;
    // where 0 deletes the first row, 1 the last, and 2 or 3 a random one.
    const int at = where == 0 ? 0 : where == 1 ? static_cast<int>(n) - 1 : pick(n);
    fx.List().DeleteRecord(at);
    model.erase(model.begin() + at);
    if (step % 4000 == 0) check(step);
  }
  check(-1);
  // Once every row is gone the walk has no starting record.
  EXPECT_EQ(fx.List().First(), nullptr);
  for (int i = 0; i < 100; ++i) {
    // Inserting at i/2 fills the list from empty through middle positions: i = 0 and i = 1 both
    // insert at 0, and i = 2 inserts at 1.
    fx.List().InsertRecord(i / 2, fx.Make(next));
    model.insert(model.begin() + i / 2, next++);
  }
  check(-2);
}

// Sorting and replacing every row's values put the records into the tree's places as they stand: after
// either, on a tree of several levels with part-full leaves, positions, Index and the walk agree, and the
// tree takes further inserts, moves and deletes.
TEST_F(KvTest, RecordsListSortAndReplaceKeepPositionsAtDepth) {
  ListFixture fx;
  std::vector<int> model;
  std::mt19937 rng(5);
  auto check = [&](const char* when) {
    ASSERT_EQ(fx.List().Count(), static_cast<int>(model.size())) << when;
    std::vector<int> walked;
    for (TMemoryRecordKv* r = fx.List().First(); r; r = TRecordsListKv::Next(r))
      walked.push_back(r->GetDataValue(0).AsInteger());
    ASSERT_EQ(walked, model) << when;
    for (int i = 0; i < fx.List().Count(); ++i) {
      ASSERT_EQ(fx.List().Rec(i)->GetDataValue(0).AsInteger(), model[static_cast<std::size_t>(i)]) << when;
      ASSERT_EQ(fx.List().Rec(i)->Index(), i) << when;
    }
  };
  // Positions are drawn from 0..n, then taken modulo n for deletes and moves. Ids are random below
  // 100000, so duplicates can occur, and the model stores only values.
  auto churn = [&](int steps) {
    for (int step = 0; step < steps; ++step) {
      const std::size_t n = model.size();
      const unsigned op = rng() % 4;
      const int at = static_cast<int>(rng() % (n + 1));
      if (op <= 1 || n == 0) {
        const int id = static_cast<int>(rng() % 100000);
        fx.List().InsertRecord(at, fx.Make(id));
        model.insert(model.begin() + at, id);
      } else if (op == 2) {
        fx.List().DeleteRecord(at % static_cast<int>(n));
        model.erase(model.begin() + at % static_cast<int>(n));
      } else {
        const int from = at % static_cast<int>(n), to = static_cast<int>(rng() % n);
        fx.List().Move(from, to);
        const int v = model[static_cast<std::size_t>(from)];
        model.erase(model.begin() + from);
        model.insert(model.begin() + to, v);
      }
    }
  };
  churn(12000);
  check("before");
  // The comparator's sign gives the order; ids below 100000 keep the difference well inside int.
  fx.List().SortData([](TMemoryRecordKv* a, TMemoryRecordKv* b) {
    return a->GetDataValue(0).AsInteger() - b->GetDataValue(0).AsInteger();
  });
  // With only integer values in the model, the order among equal ids does not change what check
  // compares.
  std::stable_sort(model.begin(), model.end());
  check("sorted");
  churn(3000);
  check("sorted, then changed");
  // One row of values per record, in list order; negating every id makes each replaced value
  // differ from the old one, so check shows that the values moved and the records did not.
  std::vector<std::vector<Variant>> rows;
  for (int& v : model) {
    v = -v;
    rows.push_back({Variant(v)});
  }
  fx.List().ReplaceAllValues(rows);
  check("replaced");
  churn(3000);
  check("replaced, then changed");
}

TEST_F(KvTest, CachedUpdatesCancelRestoresAndMergeKeeps) {
  ListFixture fx;
  for (int i = 0; i < 3; ++i) fx.List().AddRecord(fx.Make(i));
  fx.List().SetCachedUpdates(true);
  // Three rows are already in place before cached updates start, so they serve as the base that
  // CancelUpdates returns to.
  TMemoryRecordKv* r1 = fx.List().Rec(1);
  r1->Edit();
  r1->SetDataValue(0, dvvValueKv, Variant(10));
  r1->Post();
  r1->Edit();
  r1->SetDataValue(0, dvvValueKv, Variant(11));
  r1->Post();
  // The old value is the one held before the first cached post (1), not the 10 of the second edit.
  EXPECT_EQ(r1->GetDataValue(0, dvvOldValueKv).AsInteger(), 1);
  // A modified record deleted under cached updates keeps its first values for CancelUpdates.
  fx.List().DeleteRecord(1);
  EXPECT_EQ(r1->UpdateStatus(), usDeleted);
  // A record deleted under cached updates keeps its position, so position 1 still holds it and
  // deleting it again throws.
  EXPECT_THROW(fx.List().DeleteRecord(1), Exception);
  fx.List().AddRecord(fx.Make(7));
  // An inserted record deleted again leaves a nil slot that nothing counts.
  fx.List().DeleteRecord(3);
  EXPECT_TRUE(fx.List().HasCachedChanges());
  fx.List().CancelUpdates();
  // Cancelling drops the added record and restores the deleted record's place and its original
  // value.
  EXPECT_EQ(fx.Ids(), (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(fx.List().HasCachedChanges());

  fx.List().DeleteRecord(0);
  fx.List().AddRecord(fx.Make(9));
  // Merging removes the deleted row for good and marks the remaining rows unmodified, including
  // the newly added one.
  fx.List().MergeChangeLog();
  EXPECT_EQ(fx.Ids(), (std::vector<int>{1, 2, 9}));
  EXPECT_EQ(fx.List().Rec(2)->UpdateStatus(), usUnmodified);
}

TEST_F(KvTest, AutoIncrementValuesArriveBeforeTheAddNotification) {
  ListFixture fx;
  // Field 1 is added after the fixture's Id field, so GetDataValue(1) reads the auto-increment
  // value.
  TMTDataFieldKv* f = fx.Data.DataStruct()->CreateField(ClassOf<TMTNumericDataFieldKv>());
  f->AssignDataType(ftAutoInc);
  f->SetAutoIncrement(true);
  f->SetFieldName(u"Auto");
  std::vector<int> seen;
  TRecordsListNotificatorKv listener(nullptr);
  listener.OnDataEvent = [&](TMemoryRecordKv* r, int, TRecordsListNotification a) {
    if (a == rlnRecAddingKv || a == rlnRecAddedKv) seen.push_back(r->GetDataValue(1).AsInteger());
  };
  listener.SetDataObject(&fx.Data);
  for (int i = 0; i < 3; ++i) fx.List().AddRecord(fx.Make(i));
  // Each value shows up at both the adding and the added notification, so it is assigned before
  // the first of them. Values count down from -1.
  EXPECT_EQ(seen, (std::vector<int>{-1, -1, -2, -2, -3, -3}));
  EXPECT_EQ(fx.Data.AutoIncrement().CurValue(), -4);
  fx.Data.DestroyTable();
  // CurValue is the next value to hand out: -4 after three adds, and -1 again once DestroyTable
  // resets the counter.
  EXPECT_EQ(fx.Data.AutoIncrement().CurValue(), -1);
}

TEST_F(KvTest, RecordValueAccessChecksItsArguments) {
  ListFixture fx;
  TMemoryRecordKv* r = fx.Make(1);
  // Only field 0 exists, so index 1 is out of range.
  EXPECT_THROW(r->GetDataValue(1), EListError);
  try {
    (void)r->GetDataValue(0, dvvOldValueKv);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(String(e.Message()), u"TMemoryRecordKv.GetDataValues: Old values is not accessible.");
  }
  // The record was never edited, so asking for the oldest value gives the current value 1, whereas
  // the old value throws.
  EXPECT_EQ(r->GetDataValue(0, dvvOldestValue).AsInteger(), 1);
  // The record was never placed in the list, so it is freed explicitly.
  fx.List().FreeRecord(r);
}

TEST_F(KvTest, ValueHelpersAndSortTexts) {
  EXPECT_TRUE(KvVarEquals(VarArrayOf({Variant(1), Variant(2)}), VarArrayOf({Variant(1), Variant(2)})));
  EXPECT_FALSE(KvVarEquals(VarArrayOf({Variant(1)}), Variant(1)));
  // A Null and an unassigned Variant do not count as equal.
  EXPECT_FALSE(KvVarEquals(Null(), Variant()));
  // Null sorts before any value and equals another Null.
  EXPECT_EQ(KvVarCompare(Null(), Variant(5)), vrLessThan);
  EXPECT_EQ(KvVarCompare(Variant(5), Null()), vrGreaterThan);
  EXPECT_EQ(KvVarCompare(Null(), Null()), vrEqual);
  // Arrays compare element by element: the first elements tie, and 3 > 2 decides.
  EXPECT_EQ(KvVarCompare(VarArrayOf({Variant(1), Variant(3)}), VarArrayOf({Variant(1), Variant(2)})), vrGreaterThan);
  EXPECT_EQ(KvVarToText(VarArrayOf({Variant(1), Variant(u"A")})), u"[1, A]");

  struct Names : TOrderByList {
    // Maps column names to field positions, with -1 for an unknown name.
    int FieldPosition(const String& Name) const override {
      if (Name == u"Name") return 0;
      if (Name == u"Id") return 1;
      if (Name == u"Order Date") return 2;
      return -1;
    }
  } list;
  struct Case {
    const char16_t* Text;
    const char16_t* Error;
    std::vector<std::pair<int, bool>> Items;
  };
  // DESC sets Desc and a missing direction means ascending; brackets hold a name containing a
  // space; a trailing comma is ignored and blank text gives an empty list. Two names without a
  // comma, or an unknown name, raise the listed message.
  const Case cases[] = {
      {u"Name DESC, Id", nullptr, {{0, true}, {1, false}}},
      {u"[Order Date] ASC", nullptr, {{2, false}}},
      {u"Id,", nullptr, {{1, false}}},
      {u"   ", nullptr, {}},
      {u"Name Id", u" Invalid token - \"Id\"", {}},
      {u"Nope", u" Field - \"Nope\" not found.", {}},
  };
  for (const Case& c : cases) {
    // Every case starts from a one-item list, so a failing parse can be seen to leave that item in
    // place.
    list.ParseOrderByStr(u"Id DESC");
    try {
      list.ParseOrderByStr(c.Text);
      ASSERT_EQ(c.Error, nullptr) << String(c.Text).size();
      ASSERT_EQ(list.Count(), static_cast<int>(c.Items.size()));
      for (int i = 0; i < list.Count(); ++i) {
        EXPECT_EQ(list.Items(i).FieldIndex, c.Items[static_cast<size_t>(i)].first);
        EXPECT_EQ(list.Items(i).Desc, c.Items[static_cast<size_t>(i)].second);
      }
    } catch (const Exception& e) {
      ASSERT_NE(c.Error, nullptr);
      EXPECT_EQ(String(e.Message()), c.Error);
      ASSERT_EQ(list.Count(), 1);  // the previous items stay
    }
  }
}
