#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "engines/vlx/tests/vlxTestSupport.h"
#include "platform/sys/testing/TestWaits.h"

using namespace vlxtest;

namespace {

class VlxCommon : public VlxTest {};

struct LayoutCase {
  TFieldType type;
  int size;
  TvlxPerformance performance;
  bool varLength;
  int fixedBytes;  // null byte + value bytes in the fixed area (0 for var-length)
};

// Where a single field lands: var-length or fixed, and how many bytes it takes.
TEST_F(VlxCommon, LayoutOfOneField) {
  const LayoutCase cases[] = {
      {ftInteger, 0, mtpfFast, false, 5},        {ftString, 12, mtpfBalanced, false, 14},
      {ftString, 13, mtpfBalanced, true, 0},      {ftString, 13, mtpfSmall, true, 0},
      {ftString, 13, mtpfFast, false, 15},        {ftFixedWideChar, 40, mtpfSmall, false, 85},
      {ftWideMemo, 0, mtpfFast, true, 0},         {ftWideString, 20, mtpfFast, false, 45},
      {ftWideString, 20, mtpfBalanced, true, 0},  {ftBoolean, 0, mtpfFast, false, 3},
      {ftFloat, 0, mtpfFast, false, 9},           {ftLargeint, 0, mtpfFast, false, 9},
      {ftExtended, 0, mtpfFast, false, 11},       {ftBCD, 4, mtpfFast, false, 35},
      {ftTimeStamp, 0, mtpfFast, false, 17},      {ftGuid, 38, mtpfFast, false, 40},
      {ftBytes, 8, mtpfFast, false, 9},           {ftVarBytes, 8, mtpfFast, false, 11},
      {ftShortint, 0, mtpfFast, false, 5},        {ftBlob, 0, mtpfFast, true, 0},
  };
  for (const LayoutCase& c : cases) {
    TvlxMemTable t(nullptr);
    t.SetPerformance(c.performance);
    t.FieldDefs().Add(u"F", c.type, c.size, false);
    t.CreateTable();
    t.Open();
    const TvlxCommon& s = *t.Common();
    EXPECT_EQ(s.IsVarLength(0), c.varLength) << c.type << " " << c.size;
    const int fixed = s.StartCalculated();
    EXPECT_EQ(fixed, c.fixedBytes) << c.type << " " << c.size;
    EXPECT_EQ(s.DataRecordSize(), fixed + kvlxBookmarkEntrySize + (c.varLength ? kvlxVarSlotSize : 0)) << c.type;
    EXPECT_EQ(s.IsCompressed(0), c.varLength && c.performance == mtpfSmall && !TvlxCommon::IsAlwaysVarLength(c.type) ?
                                     true : c.varLength && c.performance == mtpfSmall)
        << c.type;
  }
}

// Clearing the modified marks takes the marks of every field off, whatever the field count, and
// leaves each field's other flags as they were.
TEST_F(VlxCommon, ClearingModifiedMarksKeepsOtherFlags) {
  for (int n = 1; n <= 19; ++n) {
    TvlxMemTable t(nullptr);
    t.SetPerformance(mtpfSmall);
    for (int i = 0; i < n; ++i)
      t.FieldDefs().Add(u"F" + IntToStr(i), i % 3 == 0 ? ftString : ftInteger, i % 3 == 0 ? 30 : 0, false);
    t.CreateTable();
    t.Open();
    TvlxCommon& s = *t.Common();
    for (int i = 0; i < n; ++i) s.SetFieldModified(i);
    s.ClearModifiedFlags();
    for (int i = 0; i < n; ++i) {
      EXPECT_FALSE(s.FieldModified(i)) << n << " " << i;
      EXPECT_EQ(s.IsVarLength(i), i % 3 == 0) << n << " " << i;
      EXPECT_EQ(s.IsCompressed(i), i % 3 == 0) << n << " " << i;
    }
  }
}

// A mark stays set until the next clearing, field by field; a clearing that wraps the marks'
// generation counter still leaves every field unmarked, an old mark included.
TEST_F(VlxCommon, ModifiedMarksLastUntilTheNextClearing) {
  auto t = MakeBenchmarkTable();
  TvlxCommon& s = *t->Common();
  s.SetFieldModified(2);
  EXPECT_TRUE(s.FieldModified(2));
  EXPECT_FALSE(s.FieldModified(1));
  s.ClearModifiedFlags();
  EXPECT_FALSE(s.FieldModified(2));
  s.SetMarkGenerationForTest(1);
  s.SetFieldModified(1);
  s.SetMarkGenerationForTest(0xFFFFFFFFu);
  s.SetFieldModified(0);
  EXPECT_TRUE(s.FieldModified(0));
  EXPECT_FALSE(s.FieldModified(1));
  s.ClearModifiedFlags();
  for (int i = 0; i < s.FieldCount(); ++i) EXPECT_FALSE(s.FieldModified(i)) << i;
  s.SetFieldModified(1);
  EXPECT_TRUE(s.FieldModified(1));
  // A post clears the marks its field writes set.
  t->Append();
  FillRow(*t, 1);
  EXPECT_TRUE(s.FieldModified(0));
  t->Post();
  for (int i = 0; i < s.FieldCount(); ++i) EXPECT_FALSE(s.FieldModified(i)) << i;
}

TEST_F(VlxCommon, BenchmarkLayout) {
  auto t = MakeBenchmarkTable();
  const TvlxCommon& s = *t->Common();
  EXPECT_EQ(s.StartCalculated(), 83);
  EXPECT_EQ(s.StartBookmarks(), 83);
  EXPECT_EQ(s.StartVarLength(), 95);
  EXPECT_EQ(s.DataRecordSize(), 83 + 12 + 5);
  EXPECT_EQ(s.FieldOffset(6), 95);
  EXPECT_EQ(s.TotalRecordSize(), 100 + kvlxRecordHeaderSize);
}

TEST_F(VlxCommon, UnsupportedTypesAndEmptyDefinitionsAreRefused) {
  TvlxMemTable t(nullptr);
  t.FieldDefs().Add(u"V", ftVariant, 0, false);
  try {
    t.CreateTable();
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), u"Fielddef V (V) Datatype 32 not supported.");
  }
  TvlxMemTable empty(nullptr);
  EXPECT_THROW(empty.CreateTable(), EMemTableError);
}

TEST_F(VlxCommon, SlotsAreReusedWithNewUniqueIds) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 3);
  TvlxCommon& s = *t->Common();
  t->SetRecNo(2);
  t->Delete();
  EXPECT_EQ(s.DeletedRecordCount(), 1);
  AppendRows(*t, 4, 4);
  t->Last();
  const PvlxRecord last = t->CurIndex()->References()[2];
  EXPECT_EQ(last->RecordID, 1);
  EXPECT_EQ(last->UniqueRecordID, 3);
  EXPECT_EQ(s.DeletedRecordCount(), 0);
  EXPECT_EQ(s.RecordCount(), 3);
  // Emptying restarts both counters and draws a new generation.
  const std::int32_t before = s.DataID();
  t->EmptyTable();
  EXPECT_EQ(s.RecordCount(), 0);
  EXPECT_NE(s.DataID(), before);
  AppendRows(*t, 9, 9);
  EXPECT_EQ(t->CurIndex()->References()[0]->RecordID, 0);
  EXPECT_EQ(t->CurIndex()->References()[0]->UniqueRecordID, 0);
}

// The unique-number limit holds on the fresh-slot path and on the reuse path alike.
TEST_F(VlxCommon, UniqueIdLimitOnBothPaths) {
  for (const bool reuse : {false, true}) {
    auto t = MakeBenchmarkTable();
    AppendRows(*t, 1, 2);
    if (reuse) {
      t->First();
      t->Delete();
    }
    t->Common()->SetNextUniqueRecordIDForTest(0x7FFFFFFE);
    t->Append();
    FillRow(*t, 3);
    try {
      t->Post();
      FAIL() << reuse;
    } catch (const EMemTableFatalError& e) {
      EXPECT_EQ(e.Message(), u"Bookmark counter is out of range. Please close and reopen table.");
    }
    // The record that took the last number is stored and shown.
    t->Cancel();
    EXPECT_EQ(t->RecordCount(), reuse ? 2 : 3) << reuse;
    t->Append();
    FillRow(*t, 4);
    EXPECT_THROW(t->Post(), EMemTableFatalError);
    t->Cancel();
    EXPECT_EQ(t->RecordCount(), reuse ? 2 : 3) << reuse;
  }
}

TEST_F(VlxCommon, SettingsAndLocale) {
  TvlxMemTable t(nullptr);
  TvlxCommon& s = *t.Common();
  EXPECT_EQ(s.LocaleID(), 1024);
  s.SetLocaleID(1024);
  EXPECT_EQ(s.SortID(), 0);
  EXPECT_EQ(s.LanguageID(), 0);
  EXPECT_EQ(s.SubLanguageID(), 1);
  s.SetLanguageID(4);
  EXPECT_EQ(s.LocaleID(), (1 << 10) | 4);
  s.SetAutoIncMax(5);
  s.SetAutoIncMin(10);
  EXPECT_EQ(s.AutoIncMax(), 9);
  EXPECT_THROW(s.SetAttachMaxCount(0), ERangeError);
  // The owner holds slot 0: the count may grow, but not shrink below it.
  s.SetAttachMaxCount(3);
  EXPECT_EQ(s.AttachMaxCount(), 3);
  s.SetAttachMaxCount(1);
  EXPECT_EQ(s.AttachMaxCount(), 1);
}

TEST_F(VlxCommon, AttachMaxCountBelowAnOccupiedSlotIsRefused) {
  TvlxMemTable t(nullptr);
  TvlxCommon& s = *t.Common();
  s.SetAttachMaxCount(3);
  TvlxMemTable other(nullptr);
  // A second table taking slot 1 of this store (as an attached table would).
  ASSERT_EQ(s.AttachTable(&other), 1);
  EXPECT_THROW(s.SetAttachMaxCount(1), EMemTableError);
  EXPECT_EQ(s.AttachMaxCount(), 3);
  s.DeAttachTable(&other);
  s.SetAttachMaxCount(1);
  EXPECT_EQ(s.AttachMaxCount(), 1);
}

TEST_F(VlxCommon, RollbackFreesRecordsInsertedInTheTransaction) {
  auto t = MakeBenchmarkTable();
  t->SetEnableVersioning(true);
  TvlxCommon& s = *t->Common();
  s.IncTransactionLevel();
  AppendRows(*t, 1, 2);
  EXPECT_EQ(s.RecordCount(), 2);
  s.Rollback();
  EXPECT_EQ(s.DeletedRecordCount(), 2);
  EXPECT_FALSE(s.IsDataModified());
  s.DecTransactionLevel();
  s.DecTransactionLevel();
  EXPECT_EQ(s.TransactionLevel(), 0);
  t->Indexes().ReBuildAll();
  t->Refresh();
  EXPECT_EQ(t->RecordCount(), 0);
}

// Emptying drops the store's memory whole only when nothing but stored records holds it: a record
// buffer's block survives, and older versions and deleted rows are freed with their records.
TEST_F(VlxCommon, EmptyingKeepsWhatABufferHoldsAndFreesEverythingElse) {
  auto t = MakeBenchmarkTable();
  TvlxCommon& s = *t->Common();
  const int comment = 6;
  ASSERT_TRUE(s.IsVarLength(comment));
  AppendRows(*t, 1, 50);
  PvlxRecord buffer = s._InternalAllocRecord(false);
  const char text[] = "held by a buffer";
  const std::uint32_t h = s.Blocks().AllocCopy(text, sizeof text);
  StoreU32(buffer->Data() + s.FieldOffset(comment) + 1, h);
  buffer->Data()[s.FieldOffset(comment)] = 2;
  t->EmptyTable();
  ASSERT_TRUE(s.Blocks().Valid(h));
  EXPECT_EQ(std::memcmp(s.Blocks().Bytes(h), text, sizeof text), 0);
  EXPECT_EQ(s.Blocks().LiveCount(), 1u);
  s._InternalFreeRecord(buffer, true, false);
  EXPECT_TRUE(s.Blocks().Empty());

  // Older versions of edited rows and deleted rows under versioning.
  t->SetEnableVersioning(true);
  AppendRows(*t, 1, 20);
  s.SetVersioningMode(mtvmAllSinceCheckPoint);
  for (int pass = 0; pass < 2; ++pass) {
    t->First();
    while (!t->Eof()) {
      t->Edit();
      t->FieldByName(u"Comment")->SetAsString(u"edited " + IntToStr(pass));
      t->Post();
      t->Next();
    }
  }
  t->First();
  t->Delete();
  t->EmptyTable();
  EXPECT_TRUE(s.Blocks().Empty());
  AppendRows(*t, 1, 3);
  EXPECT_EQ(Ids(*t), (std::vector<int>{1, 2, 3}));
}

// Turning standalone on or off while a caller holds the store leaves nothing held once every Lock is
// undone, in either order of the switch.
TEST_F(VlxCommon, StandaloneSwitchWhileLockedReleasesTheLock) {
  TvlxMemTable t(nullptr);
  TvlxCommon& s = *t.Common();
  s.Lock();
  s.Lock();
  EXPECT_TRUE(s.LockHeldForTest());
  s.SetStandalone(true);
  s.Lock();
  s.Unlock();
  s.Unlock();
  EXPECT_TRUE(s.LockHeldForTest());
  s.Unlock();
  EXPECT_FALSE(s.LockHeldForTest());

  s.Lock();  // standalone: takes nothing
  EXPECT_FALSE(s.LockHeldForTest());
  s.SetStandalone(false);
  s.Lock();
  EXPECT_TRUE(s.LockHeldForTest());
  s.Unlock();
  s.Unlock();
  EXPECT_FALSE(s.LockHeldForTest());
  // Another thread gets the store.
  std::thread other([&] {
    s.Lock();
    s.Unlock();
  });
  other.join();
  EXPECT_FALSE(s.LockHeldForTest());
}

// A freed block's handle reads as no block (the save's look-ahead tests handles it finds in records), the
// latest freed handle comes back first, an emptied table numbers from 1 again, and a swap takes blocks and
// handles across whole.
TEST_F(VlxCommon, BlockHandlesAfterFreeSwapAndEmptying) {
  TvlxBlockTable t;
  const Byte text[] = {'a', 'b', 'c'};
  const std::uint32_t a = t.AllocCopy(text, 3), b = t.Alloc(5), c = t.AllocCopy(text, 1);
  EXPECT_EQ((std::vector<std::uint32_t>{a, b, c}), (std::vector<std::uint32_t>{1, 2, 3}));
  t.Free(b);
  t.Free(a);
  struct Case {
    std::uint32_t Handle;
    bool Valid;
  };
  for (const Case k : {Case{0, false}, Case{a, false}, Case{b, false}, Case{c, true}, Case{4, false}, Case{~0u, false}})
    EXPECT_EQ(t.Valid(k.Handle), k.Valid) << k.Handle;
  t.Free(a);  // a second free of the same handle changes nothing
  EXPECT_EQ(t.LiveCount(), 1u);
  EXPECT_EQ(t.LiveBytes(), 1u);
  EXPECT_EQ(t.AllocCopy(text, 2), a);
  EXPECT_EQ(t.AllocCopy(text, 3), b);
  EXPECT_EQ(t.AllocCopy(text, 3), 4u);

  TvlxBlockTable other;
  const std::uint32_t o = other.AllocCopy(text + 1, 2);
  t.Swap(other);
  EXPECT_EQ(t.LiveCount(), 1u);
  ASSERT_TRUE(t.Valid(o));
  EXPECT_EQ(t.Length(o), 2u);
  EXPECT_EQ(t.Bytes(o)[0], 'b');
  EXPECT_EQ(other.LiveCount(), 4u);
  EXPECT_EQ(other.Length(c), 1u);
  EXPECT_EQ(other.LiveBytes(), 1u + 2u + 3u + 3u);

  for (std::uint32_t h = 1; h <= 4; ++h) other.Free(h);
  EXPECT_TRUE(other.Empty());
  EXPECT_EQ(other.LiveBytes(), 0u);
  EXPECT_EQ(other.Alloc(0), 1u) << "an emptied table numbers from 1 again";
}

// The inline allocation steps a load stages with give what the out-of-line ones give, at the edges where
// they hand over: the first block of a table (no chunk open), a handle list at its capacity, a freed
// handle, a freed block of the size class while no handle is free, an empty block, one past the arena's
// size classes, and a chunk running out. Two tables take the same steps, one each way.
TEST_F(VlxCommon, InlineBlockAndRecordStepsMatchThePlainOnes) {
  struct Step {
    const char* what;
    std::uint32_t bytes;  // a block of this length, or
    int freeStep = -1;    // the block made at that step freed
  };
  const Step steps[] = {
      {"first block, no chunk open", 40},
      {"second block", 40},
      {"empty block", 0},
      {"freed handle", 0, 1},
      {"reuses the freed handle", 40},
      {"freed block of another class", 0, 0},
      {"takes the freed handle", 100},
      {"takes the freed block, no handle free", 40},
      {"past the size classes", 5000},
      {"freed large block", 0, 8},
      {"takes its handle", 3000},
  };
  TvlxBlockTable plain, quick;
  std::vector<std::uint32_t> plainHandles, quickHandles;
  std::vector<Byte*> plainBlocks, quickBlocks;
  std::vector<Byte> value(6000);
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<Byte>(i * 7 + 1);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.freeStep >= 0) {
      plain.Free(plainHandles[static_cast<std::size_t>(step.freeStep)]);
      quick.Free(quickHandles[static_cast<std::size_t>(step.freeStep)]);
      plainHandles.push_back(0);
      quickHandles.push_back(0);
      plainBlocks.push_back(nullptr);
      quickBlocks.push_back(nullptr);
      continue;
    }
    const std::uint32_t p = plain.AllocCopy(value.data(), step.bytes);
    const std::uint32_t q = quick.AllocCopyInline(value.data(), step.bytes);
    ASSERT_EQ(p, q);
    ASSERT_EQ(quick.Length(q), step.bytes);
    EXPECT_EQ(std::memcmp(quick.Bytes(q), value.data(), step.bytes), 0);
    plainHandles.push_back(p);
    quickHandles.push_back(q);
    plainBlocks.push_back(plain.Bytes(p));
    quickBlocks.push_back(quick.Bytes(q));
    // A freed block is taken again the same way: where one table reuses memory, so does the other.
    for (std::size_t k = 0; k + 1 < plainBlocks.size(); ++k)
      EXPECT_EQ(plainBlocks[k] == plainBlocks.back(), quickBlocks[k] == quickBlocks.back()) << k;
    EXPECT_EQ(plain.LiveCount(), quick.LiveCount());
    EXPECT_EQ(plain.LiveBytes(), quick.LiveBytes());
  }
  // Enough blocks to fill the first 2 MB chunk and open the next; every block stays where it was put.
  std::vector<std::uint32_t> many;
  for (int i = 0; i < 50000; ++i) {
    Byte block[36] = {};
    std::memcpy(block, &i, sizeof i);
    const std::uint32_t p = plain.AllocCopy(block, sizeof block);
    const std::uint32_t q = quick.AllocCopyInline(block, sizeof block);
    ASSERT_EQ(p, q);
    many.push_back(q);
  }
  for (std::size_t i = 0; i < many.size(); ++i) ASSERT_EQ(LoadI32(quick.Bytes(many[i])), static_cast<int>(i));
  EXPECT_EQ(plain.LiveCount(), quick.LiveCount());

  // A record made inline is the record _InternalAllocRecord makes, also in memory a dirty freed record
  // gave back.
  auto t = MakeBenchmarkTable();
  TvlxCommon& s = *t->Common();
  for (int round = 0; round < 2; ++round) {
    PvlxRecord a = s._InternalAllocRecord();
    PvlxRecord b = s.AllocRecordInline();
    auto header = [](const TvlxRecord* r) {
      return std::vector<std::int64_t>{r->RecordNo,         r->RecordID, r->UniqueRecordID, r->TransactionLevel, r->Tag,
                                       r->AllocSize,        r->Flag,     r->UpdateStatus,
                                       r->PrevRecordVersion == nullptr};
    };
    EXPECT_EQ(header(a), header(b)) << round;
    EXPECT_EQ(b->Data(), reinterpret_cast<Byte*>(b) + kvlxRecordHeaderSize);
    const std::vector<Byte> zero(static_cast<std::size_t>(s.DataRecordSize()), 0);
    EXPECT_EQ(std::memcmp(b->Data(), zero.data(), zero.size()), 0) << round;
    std::memset(a->Data(), 0xAB, zero.size());
    std::memset(b->Data(), 0xAB, zero.size());
    s._InternalFreeRecord(a, false, false);
    s._InternalFreeRecord(b, false, false);
  }
}

}  // namespace

// The store's lock keeps other threads out however its first user takes it: a thread asking while the
// first one holds it waits for it, and from then on both take turns (re-entering too) without losing
// an update.
TEST_F(VlxCommon, StoreLockKeepsAnotherThreadOut) {
  TvlxStoreLock lock;
  lock.Enter();
  lock.Enter();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    lock.Enter();
    entered = true;
    lock.Leave();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered);
  lock.Leave();
  EXPECT_FALSE(entered);
  lock.Leave();
  other.join();
  EXPECT_TRUE(entered);
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      lock.Enter();
      lock.Enter();
      ++counter;
      lock.Leave();
      lock.Leave();
    }
  };
  std::thread second(work);
  work();
  second.join();
  EXPECT_EQ(counter, 40000);
}

// A second thread asks for the lock while its home is busy re-entering it: no update is lost either
// side of the hand-over, and nothing is held afterwards.
TEST_F(VlxCommon, StoreLockHandOverDuringUse) {
  for (int round = 0; round < 20; ++round) {
    TvlxStoreLock lock;
    long counter = 0;
    std::atomic<bool> busy{false};
    auto work = [&](int n) {
      for (int i = 0; i < n; ++i) {
        lock.Enter();
        lock.Enter();
        ++counter;
        lock.Leave();
        busy = true;
        lock.Leave();
      }
    };
    std::thread other([&] {
      testwaits::UntilOrEnd([&] { return busy.load(); }, "the home thread's use");
      work(5000);
    });
    work(20000);  // this thread takes the lock first and becomes its home
    other.join();
    EXPECT_EQ(counter, 25000);
    EXPECT_FALSE(lock.HeldForTest());
  }
}
