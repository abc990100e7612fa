#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <thread>

#include "engines/vlx/tests/vlxTestSupport.h"
#include "platform/sys/testing/TestWaits.h"

using namespace vlxtest;

namespace {

class VlxMemTable : public VlxTest {};

TEST_F(VlxMemTable, BenchmarkSequenceStoresEveryRow) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 2, 50000);
  EXPECT_EQ(t->RecordCount(), 49999);
  t->Last();
  EXPECT_EQ(t->RecNo(), 49999);
  EXPECT_EQ(t->FieldByName(u"CustomerID")->AsInteger(), 50000);
  EXPECT_EQ(t->FieldByName(u"ContactName")->AsString(), u"Name50000");
  EXPECT_EQ(t->FieldByName(u"Address")->AsString(), u"Address 50000");
  EXPECT_EQ(t->FieldByName(u"Comment")->AsString(), u"Comment for 50000");
  EXPECT_DOUBLE_EQ(t->FieldByName(u"Salary")->AsFloat(), 54000.25);
  EXPECT_TRUE(t->FieldByName(u"MaritalStatus")->AsBoolean());
  t->EmptyTable();
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->Common()->Blocks().LiveCount(), 0u);
}

TEST_F(VlxMemTable, InsertAtTheCursorPutsTheRowBeforeTheCurrentOne) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 5);
  t->First();
  t->Next();
  t->Next();  // the third row
  t->Insert();
  FillRow(*t, 99);
  t->Post();
  EXPECT_EQ(t->RecNo(), 3);
  EXPECT_EQ(Ids(*t), (std::vector<int>{1, 2, 99, 3, 4, 5}));
}

// Append, Insert and Delete at random positions, against a model list.
TEST_F(VlxMemTable, EditingMatchesAModelList) {
  auto t = MakeBenchmarkTable();
  std::vector<int> model;
  std::mt19937 rng(3);
  int next = 1;
  for (int step = 0; step < 400; ++step) {
    const int op = static_cast<int>(rng() % 4);
    if (op == 0 || model.empty()) {
      t->Append();
      FillRow(*t, next);
      t->Post();
      model.push_back(next++);
    } else if (op == 1) {
      const int pos = static_cast<int>(rng() % model.size());
      t->SetRecNo(pos + 1);
      t->Insert();
      FillRow(*t, next);
      t->Post();
      model.insert(model.begin() + pos, next++);
    } else if (op == 2) {
      const int pos = static_cast<int>(rng() % model.size());
      t->SetRecNo(pos + 1);
      ASSERT_EQ(t->FieldByName(u"CustomerID")->AsInteger(), model[static_cast<std::size_t>(pos)]);
      t->Delete();
      model.erase(model.begin() + pos);
    } else {
      const int pos = static_cast<int>(rng() % model.size());
      t->SetRecNo(pos + 1);
      t->Edit();
      t->FieldByName(u"Comment")->SetAsString(u"edited " + IntToStr(step));
      t->Post();
      ASSERT_EQ(t->RecNo(), pos + 1);
    }
    ASSERT_EQ(t->RecordCount(), static_cast<int>(model.size()));
  }
  EXPECT_EQ(Ids(*t), model);
}

TEST_F(VlxMemTable, InsertRunsAtTheCursorAsTheBenchmarkDoes) {
  auto t = MakeBenchmarkTable();
  for (int i = 1; i <= 2000; ++i) {
    t->Insert();
    FillRow(*t, i);
    t->Post();
  }
  const std::vector<int> ids = Ids(*t);
  ASSERT_EQ(ids.size(), 2000u);
  EXPECT_EQ(ids.front(), 2000);
  EXPECT_EQ(ids.back(), 1);
  EXPECT_TRUE(std::is_sorted(ids.rbegin(), ids.rend()));
}

// A table alone on its store, shown in row order, places a new row itself; a table whose store has a
// second attach slot goes through the walk over every table's indexes. Both place every row alike:
// into an empty table, at either end, at the cursor run after run, and after the row list's gap moved
// (a delete, an insert elsewhere, an append after inserts).
TEST_F(VlxMemTable, NewRowsArePlacedAlikeWithAndWithoutTheRowOrderShortcut) {
  struct Step {
    char Op;    // 'a' append, 'i' insert at RecNo, 'd' delete at RecNo
    int RecNo;  // 0: where the cursor rests
  };
  const std::vector<Step> steps = {{'i', 0}, {'i', 0}, {'a', 0}, {'i', 1}, {'i', 0}, {'i', 5}, {'a', 0},
                                   {'i', 0}, {'i', 3}, {'i', 0}, {'d', 2}, {'i', 0}, {'i', 2}, {'a', 0},
                                   {'d', 1}, {'i', 1}, {'d', 11}, {'i', 0}, {'a', 0}, {'i', 12}, {'i', 0}};
  auto alone = MakeBenchmarkTable();
  auto walked = MakeBenchmarkTable(false);
  walked->SetAttachMaxCount(2);
  walked->Open();
  int next = 1;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const Step& st = steps[k];
    for (TvlxMemTable* t : {alone.get(), walked.get()}) {
      if (st.RecNo > 0) t->SetRecNo(st.RecNo);
      if (st.Op == 'd') {
        t->Delete();
        continue;
      }
      if (st.Op == 'a') t->Append();
      else t->Insert();
      FillRow(*t, next);
      t->Post();
    }
    if (st.Op != 'd') ++next;
    ASSERT_EQ(alone->RecNo(), walked->RecNo()) << "step " << k;
    ASSERT_EQ(alone->FieldByName(u"CustomerID")->AsInteger(), walked->FieldByName(u"CustomerID")->AsInteger())
        << "step " << k;
  }
  EXPECT_EQ(Ids(*alone), Ids(*walked));
}

TEST_F(VlxMemTable, IndexFieldNamesOrdersAndKeepsTheCurrentRecord) {
  auto t = MakeBenchmarkTable();
  const int ids[] = {5, 3, 9, 1, 7};
  for (int id : ids) {
    t->Append();
    FillRow(*t, id);
    t->FieldByName(u"ContactName")->SetAsString(String(1, static_cast<char16_t>(u'a' + id)));
    t->Post();
  }
  t->First();
  t->Next();  // id 3
  t->SetIndexFieldNames(u"CustomerID");
  EXPECT_EQ(t->CurIndex()->Name(), kDefaultIndexName);
  EXPECT_EQ(t->FieldByName(u"CustomerID")->AsInteger(), 3);
  EXPECT_EQ(t->RecNo(), 2);
  EXPECT_EQ(Ids(*t), (std::vector<int>{1, 3, 5, 7, 9}));
  // Rows posted now go to their key's place.
  t->Append();
  FillRow(*t, 4);
  t->FieldByName(u"ContactName")->SetAsString(u"e");
  t->Post();
  EXPECT_EQ(t->RecNo(), 3);
  EXPECT_EQ(Ids(*t), (std::vector<int>{1, 3, 4, 5, 7, 9}));
  t->SetIndexFieldNames(u"ContactName:D");
  EXPECT_EQ(Ids(*t), (std::vector<int>{9, 7, 5, 4, 3, 1}));
  t->SetRecNo(2);
  t->SetIndexFieldNames(u"");
  EXPECT_EQ(t->FieldByName(u"CustomerID")->AsInteger(), 7);
  EXPECT_EQ(Ids(*t), (std::vector<int>{5, 3, 9, 1, 7, 4}));
  t->SetIndexName(u"no such index");
  EXPECT_TRUE(t->CurIndex()->IsRowOrder());
}

TEST_F(VlxMemTable, StaleBookmarksAreRecognised) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 3);
  t->First();
  const TBookmark first = t->GetBookmark();
  t->Next();
  const TBookmark second = t->GetBookmark();
  EXPECT_TRUE(t->BookmarkValid(first));
  EXPECT_EQ(t->CompareBookmarks(first, second), -1);
  EXPECT_EQ(t->CompareBookmarks(second, first), 1);
  EXPECT_EQ(t->CompareBookmarks(first, first), 0);
  // Deleting the first row frees its slot; the next append reuses the slot with a new unique id.
  t->First();
  t->Delete();
  EXPECT_FALSE(t->BookmarkValid(first));
  AppendRows(*t, 10, 10);
  EXPECT_FALSE(t->BookmarkValid(first));
  EXPECT_EQ(t->CompareBookmarks(first, second), 2);
  t->GotoBookmark(second);
  EXPECT_EQ(t->FieldByName(u"CustomerID")->AsInteger(), 2);
  // Emptying invalidates every bookmark, also once rows exist again.
  t->EmptyTable();
  AppendRows(*t, 1, 3);
  EXPECT_FALSE(t->BookmarkValid(second));
}

TEST_F(VlxMemTable, EditPostsIntoTheBuffersOwnRecord) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 3);
  t->SetRecNo(2);
  t->Edit();
  t->FieldByName(u"ContactName")->SetAsString(u"changed");
  t->FieldByName(u"Comment")->SetAsString(u"new comment");
  t->Post();
  t->First();
  EXPECT_EQ(t->FieldByName(u"ContactName")->AsString(), u"Name1");
  t->Next();
  EXPECT_EQ(t->FieldByName(u"ContactName")->AsString(), u"changed");
  EXPECT_EQ(t->FieldByName(u"Comment")->AsString(), u"new comment");
  // Nulls go back to null, and a null memo frees its block.
  const std::size_t blocks = t->Common()->Blocks().LiveCount();
  t->Edit();
  t->FieldByName(u"Comment")->Clear();
  t->FieldByName(u"Address")->Clear();
  t->Post();
  EXPECT_TRUE(t->FieldByName(u"Comment")->IsNull());
  EXPECT_TRUE(t->FieldByName(u"Address")->IsNull());
  EXPECT_EQ(t->Common()->Blocks().LiveCount(), blocks - 1);
}

TEST_F(VlxMemTable, FieldReadsAndWritesHonourSizes) {
  auto t = MakeBenchmarkTable();
  t->Append();
  t->FieldByName(u"ContactName")->SetAsString(u"0123456789ABCDEF");
  t->FieldByName(u"Address")->SetAsString(u"中文地址");
  t->Post();
  EXPECT_EQ(t->FieldByName(u"ContactName")->AsString(), u"0123456789");
  EXPECT_EQ(t->FieldByName(u"Address")->AsString(), u"中文地址");
  Byte four[4] = {};
  ASSERT_TRUE(t->GetFieldData(t->FieldByName(u"ContactName"), TValueBuffer(four, 4)));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(four), 4), "0123");
  t->SetReadOnly(true);
  EXPECT_FALSE(t->CanModify());
}

// A fixed-length field of a new or edited row's own buffer is written and read straight through; the
// general path, taken here through an override buffer that is the very same record, must give the same
// slot bytes, null flag, modified mark and answers for every buffer length.
TEST_F(VlxMemTable, FixedFieldFastPathsMatchTheGeneralPath) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 1);
  TvlxCommon& c = *t->Common();
  for (const bool edit : {false, true}) {
    if (edit) t->Edit();
    else t->Append();
    for (TField* f : t->Fields()) {
      const int idx = f->FieldNo() - 1;
      if (c.IsVarLength(idx)) continue;
      const std::size_t size = static_cast<std::size_t>(c.LayoutField(idx).Bytes);
      for (const std::size_t len : {std::size_t{0}, std::size_t{1}, size - 1, size, size + 3}) {
        SCOPED_TRACE(testing::Message() << (edit ? "edit" : "insert") << ", field " << f->FieldNo() << ", length " << len);
        std::vector<Byte> value(len);
        for (std::size_t i = 0; i < len; ++i) value[i] = static_cast<Byte>(0x41 + i);
        auto write = [&](bool general) {
          PvlxRecord r = t->ActiveRecordBuffer();
          Byte* slot = r->Data() + c.FieldOffset(idx);
          // An old value the write must replace, its tail included.
          std::fill(slot, slot + 1 + size, Byte{0xEE});
          c.ClearModifiedFlags();
          {
            std::optional<TvlxCustomMemTable::TOverrideBuffer> general_path;
            if (general) general_path.emplace(*t, r);
            t->WriteFieldData(f, TConstValueBuffer(value.data(), len));
          }
          std::vector<Byte> seen(slot, slot + 1 + size);
          seen.push_back(c.FieldModified(idx) ? 1 : 0);
          return seen;
        };
        EXPECT_EQ(write(false), write(true));
        for (const std::size_t out : {std::size_t{0}, std::size_t{1}, size, size + 3}) {
          auto read = [&](bool general) {
            std::vector<Byte> seen(out, 0xCC);
            std::optional<TvlxCustomMemTable::TOverrideBuffer> general_path;
            if (general) general_path.emplace(*t, t->ActiveRecordBuffer());
            seen.push_back(t->GetFieldData(f, TValueBuffer(seen.data(), out)) ? 1 : 0);
            return seen;
          };
          EXPECT_EQ(read(false), read(true)) << "read into " << out;
        }
      }
    }
    t->Cancel();
  }
}

// A read-only field refuses a write, fixed or through a blob stream, with the same message either way,
// and keeps its value; IgnoreReadOnly lets the write through.
TEST_F(VlxMemTable, ReadOnlyFieldsRefuseWrites) {
  struct Case {
    const char16_t* Field;
    bool IgnoreReadOnly;
    const char16_t* Error;  // nullptr: written
  };
  const Case cases[] = {
      {u"CustomerID", false, u"Field CustomerID is read only"},
      {u"Comment", false, u"Field Comment is read only"},
      {u"CustomerID", true, nullptr},
      {u"Comment", true, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&k - cases));
    auto t = MakeBenchmarkTable();
    AppendRows(*t, 7, 7);
    TField* f = t->FieldByName(k.Field);
    const String before = f->AsString();
    t->Edit();
    f->SetReadOnly(true);
    t->SetIgnoreReadOnly(k.IgnoreReadOnly);
    try {
      if (f->IsBlob()) {
        auto stream = t->CreateBlobStream(f, bmWrite);
        stream->Write("x", 1);
      } else {
        const std::int32_t v = 99;
        t->WriteFieldData(f, TConstValueBuffer(reinterpret_cast<const Byte*>(&v), sizeof v));
      }
      EXPECT_EQ(k.Error, nullptr);
    } catch (const EDatabaseError& e) {
      ASSERT_NE(k.Error, nullptr);
      EXPECT_EQ(e.Message(), k.Error);
    }
    f->SetReadOnly(false);
    t->Post();
    EXPECT_EQ(f->AsString() == before, k.Error != nullptr);
  }
}

TEST_F(VlxMemTable, FailingValidationLeavesTheOldValue) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 1);
  TField* id = t->FieldByName(u"CustomerID");
  id->OnValidate = [](TField&) { throw EDatabaseError(String(u"refused")); };
  t->Edit();
  EXPECT_THROW(id->SetAsInteger(77), EDatabaseError);
  EXPECT_EQ(id->AsInteger(), 1);
  t->Cancel();
}

TEST_F(VlxMemTable, WritesOutsideEditingAreRefused) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 1);
  try {
    t->WriteFieldData(t->FieldByName(u"CustomerID"), TConstValueBuffer());
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Dataset is not in edit mode.");
  }
  t->SetReadOnly(true);
  t->SetIgnoreReadOnly(true);
  EXPECT_TRUE(t->CanModify());
}

// A blob stream that grows past the table's reusable scratch memory moves to memory of its own and
// keeps every byte, whether it grows on the heap or into whole pages.
TEST_F(VlxMemTable, BlobStreamsGrowPastTheScratchMemory) {
  const std::vector<Byte> piece(300 * 1024, 0x41);
  for (const int pieces : {5, 16}) {
    SCOPED_TRACE(pieces);
    auto t = MakeBenchmarkTable();
    AppendRows(*t, 1, 1);
    TField* memo = t->FieldByName(u"Comment");
    t->Edit();
    {
      auto s = t->CreateBlobStream(memo, bmWrite);
      for (int i = 0; i < pieces; ++i) s->WriteBuffer(piece.data(), static_cast<Int64>(piece.size()));
    }
    t->Post();
    auto read = t->CreateBlobStream(memo, bmRead);
    ASSERT_EQ(read->Size(), static_cast<Int64>(pieces) * static_cast<Int64>(piece.size()));
    std::vector<Byte> back(static_cast<std::size_t>(read->Size()));
    read->ReadBuffer(back.data(), read->Size());
    EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](Byte b) { return b == 0x41; }));
  }
}

TEST_F(VlxMemTable, BlobStreamModes) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 1);
  TField* memo = t->FieldByName(u"Comment");
  const std::size_t blocks = t->Common()->Blocks().LiveCount();
  {
    auto s = t->CreateBlobStream(memo, bmRead);
    EXPECT_EQ(s->Size(), static_cast<Int64>(2 * String(u"Comment for 1").size()));
    const char16_t x = u'x';
    s->Write(&x, 2);  // a read stream changes its copy only
  }
  EXPECT_EQ(memo->AsString(), u"Comment for 1");
  EXPECT_THROW(t->CreateBlobStream(memo, bmWrite), EDatabaseError);  // not editing
  t->Edit();
  { auto s = t->CreateBlobStream(memo, bmWrite); }  // opened for writing, nothing written: null
  t->Post();
  EXPECT_TRUE(memo->IsNull());
  EXPECT_EQ(t->Common()->Blocks().LiveCount(), blocks - 1);
  t->Edit();
  {
    auto s = t->CreateBlobStream(memo, bmReadWrite);
    const char16_t text[] = u"abc";
    s->Write(text, 6);
  }
  t->Post();
  EXPECT_EQ(memo->AsString(), u"abc");
}

TEST_F(VlxMemTable, AThrowingCompressCallbackIsRaisedByTheNextPost) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 1);
  t->OnCompressBlobStream = [](TDataSet&, TStream*, TStream*) { throw EDatabaseError(String(u"no space")); };
  t->Edit();
  {
    auto s = t->CreateBlobStream(t->FieldByName(u"Comment"), bmWrite);
    const char16_t text[] = u"zz";
    s->Write(text, 4);
  }
  EXPECT_THROW(t->Post(), EDatabaseError);
  t->Cancel();
  t->OnCompressBlobStream = nullptr;
  EXPECT_EQ(t->FieldByName(u"Comment")->AsString(), u"Comment for 1");
}

// A blob value written back takes its block from the store only under the store lock: while another
// thread holds the lock, the writer's block table stays as it was.
TEST_F(VlxMemTable, BlobWriteBackTakesItsBlockUnderTheStoreLock) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 1);
  t->Edit();
  std::atomic<int> step{0};
  t->OnCompressBlobStream = [&](TDataSet&, TStream* In, TStream* Out) {
    Out->CopyFrom(In, 0);
    step = 1;
    testwaits::UntilOrEnd([&] { return step == 2; }, "the store lock's holder");
  };
  std::thread writer([&] { t->FieldByName(u"Comment")->SetAsString(u"written"); });
  testwaits::UntilOrEnd([&] { return step == 1; }, "the writer's compression");
  TvlxCommon& store = *t->Common();
  store.Lock();
  const std::size_t blocks = store.Blocks().LiveCount();
  step = 2;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(store.Blocks().LiveCount(), blocks);
  store.Unlock();
  writer.join();
  t->OnCompressBlobStream = nullptr;
  t->Post();
  EXPECT_EQ(t->FieldByName(u"Comment")->AsString(), u"written");
}

// The notifications a data link receives.
class TEventLog : public TDataLink {
 public:
  std::vector<TDataEvent> Events;

 protected:
  void DataEvent(TDataEvent Event, std::intptr_t Info) override {
    Events.push_back(Event);
    TDataLink::DataEvent(Event, Info);
  }
};

// While a caller holds the store through a table's Lock, every table of the store, one attached
// meanwhile included, keeps its events from its controls; a field change still marks the record
// modified. A table that leaves the store takes no hold with it.
TEST_F(VlxMemTable, LockHoldsTheEventsOfEveryTableOfTheStore) {
  auto owner = MakeBenchmarkTable(false);
  owner->SetAttachMaxCount(3);
  auto attached = std::make_unique<TvlxMemTable>(nullptr);
  attached->SetAttachedTo(owner.get());
  owner->Open();
  AppendRows(*owner, 1, 3);
  attached->Open();
  auto late = std::make_unique<TvlxMemTable>(nullptr);
  TDataSource ownerSource(nullptr), attachedSource(nullptr), lateSource(nullptr);
  ownerSource.SetDataSet(owner.get());
  attachedSource.SetDataSet(attached.get());
  lateSource.SetDataSet(late.get());
  TEventLog ownerLog, attachedLog, lateLog;
  ownerLog.SetDataSource(&ownerSource);
  attachedLog.SetDataSource(&attachedSource);
  lateLog.SetDataSource(&lateSource);
  ownerLog.Events.clear();
  attachedLog.Events.clear();

  owner->Lock();
  late->SetAttachedTo(owner.get());
  late->Open();
  owner->First();
  owner->Edit();
  owner->FieldByName(u"Salary")->SetAsFloat(1.5);
  EXPECT_TRUE(owner->Modified());
  owner->Post();
  attached->Last();
  late->Next();
  EXPECT_EQ(ownerLog.Events, std::vector<TDataEvent>{});
  EXPECT_EQ(attachedLog.Events, std::vector<TDataEvent>{});
  EXPECT_EQ(lateLog.Events, std::vector<TDataEvent>{});
  // Leaving the held store, a table's own events reach its controls again.
  late->SetAttachedTo(nullptr);
  late->Open();
  EXPECT_NE(lateLog.Events, std::vector<TDataEvent>{});
  owner->Unlock();

  owner->Next();
  attached->First();
  EXPECT_NE(ownerLog.Events, std::vector<TDataEvent>{});
  EXPECT_NE(attachedLog.Events, std::vector<TDataEvent>{});
  EXPECT_EQ(owner->FieldByName(u"Salary")->AsFloat(), 4002.25);
  owner->First();
  EXPECT_EQ(owner->FieldByName(u"Salary")->AsFloat(), 1.5);
  ownerLog.SetDataSource(nullptr);
  attachedLog.SetDataSource(nullptr);
  lateLog.SetDataSource(nullptr);
}

TEST_F(VlxMemTable, StatusFilterAndFilterEvent) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 6);
  t->SetOnFilterRecord([](TDataSet& D, bool& Accept) { Accept = D.FieldByName(u"CustomerID")->AsInteger() % 2 == 0; });
  t->SetFiltered(true);
  EXPECT_FALSE(t->IsSequenced());
  EXPECT_EQ(Ids(*t), (std::vector<int>{2, 4, 6}));
  EXPECT_EQ(t->RecordCount(), 3);
  t->SetFiltered(false);
  EXPECT_EQ(t->RecordCount(), 6);
}

TEST_F(VlxMemTable, ClosingTheOwnerDiscardsRecordsAndKeepsFields) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 3);
  t->Close();
  t->Open();
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_EQ(t->FieldCount(), 7);
  EXPECT_EQ(t->DeleteRecords(), 0);
  AppendRows(*t, 1, 4);
  EXPECT_EQ(t->DeleteRecords(), 4);
}

TEST_F(VlxMemTable, UniqueIndexRefusesADuplicateAndKeepsTheInsert) {
  auto t = std::make_unique<TvlxMemTable>(nullptr);
  AddBenchmarkSchema(t->FieldDefs());
  t->IndexDefs().Add(u"ById", u"CustomerID", ixUnique);
  t->CreateTable();
  t->Open();
  AppendRows(*t, 1, 3);
  t->Append();
  FillRow(*t, 2);
  EXPECT_THROW(t->Post(), EMemTableDupKey);
  EXPECT_EQ(t->State(), dsInsert);
  t->Cancel();
  EXPECT_EQ(t->RecordCount(), 3);
}

}  // namespace

// The table's own record hook, for a buffer the dataset would not hand it.
class TvlxMemTableDoor : public TvlxMemTable {
 public:
  using TvlxMemTable::TvlxMemTable;
  using TvlxMemTable::CursorAddRecord;
};

TEST_F(VlxMemTable, AFailedStoreLeavesTheBufferItsValuesAndTheStoreUnchanged) {
  auto t = std::make_unique<TvlxMemTableDoor>(nullptr);
  t->FieldDefs().Add(u"ID", ftInteger, 0, false);
  t->FieldDefs().Add(u"First", ftWideMemo, 0, false);
  t->FieldDefs().Add(u"Second", ftWideMemo, 0, false);
  t->CreateTable();
  t->Open();
  for (int i = 1; i <= 3; ++i) {
    t->Append();
    t->FieldByName(u"ID")->SetAsInteger(i);
    t->FieldByName(u"First")->SetAsString(u"first " + IntToStr(i));
    t->FieldByName(u"Second")->SetAsString(u"second " + IntToStr(i));
    t->Post();
  }
  t->SetRecNo(2);
  t->Edit();
  // The first memo is the buffer's own block now; the second still shows the stored record's.
  t->FieldByName(u"First")->SetAsString(u"own first");
  auto* rec = reinterpret_cast<TvlxRecord*>(t->ActiveBuffer());
  const std::int32_t unique = rec->UniqueRecordID;
  const std::size_t blocks = t->Common()->Blocks().LiveCount();
  const std::size_t bytes = t->Common()->Blocks().LiveBytes();
  // As if the record the buffer came from had been replaced: its second memo can no longer be found.
  rec->UniqueRecordID = unique + 1000;
  EXPECT_THROW(t->CursorAddRecord(t->ActiveBuffer(), true), EMemTableInvalidRecord);
  rec->UniqueRecordID = unique;
  EXPECT_EQ(t->Common()->Blocks().LiveCount(), blocks);
  EXPECT_EQ(t->Common()->Blocks().LiveBytes(), bytes);
  EXPECT_EQ(t->FieldByName(u"First")->AsString(), u"own first");
  EXPECT_EQ(t->FieldByName(u"Second")->AsString(), u"second 2");
  t->Post();
  EXPECT_EQ(t->RecordCount(), 3);
  EXPECT_EQ(t->FieldByName(u"First")->AsString(), u"own first");
  EXPECT_EQ(t->FieldByName(u"Second")->AsString(), u"second 2");
  // The record made for the failed store went back too: emptying leaves nothing behind.
  t->EmptyTable();
  EXPECT_TRUE(t->Common()->Blocks().Empty());
}
