/*
 * Tests for the page managers. The memory manager hands out dense page numbers, always taking the
 * lowest free one, and keeps 4096-byte slots that grow 50 at a time. A block written by
 * SaveToStream rebuilds that state through LoadFromStream, and a damaged block raises a native
 * code without touching the manager. The temporary manager keeps pages up to its limit in a memory
 * manager and moves the rest into a temporary file. Tests that expect no diagnostic remove every
 * number they took before the manager is destroyed.
 */
#include "engines/mdb/storage/MdbPageManager.h"

#include <cstring>
#include <random>

#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/storage/tests/MdbStorageTestSupport.h"

using MdbPageManagerTest = MdbStorageTest;

namespace {
// Removes every number below Upto, including numbers already free; callers rely on a repeated
// removal doing nothing, as the first test checks.
void RemoveAll(TMdbPageManager& M, std::int32_t Upto) {
  for (std::int32_t n = 0; n < Upto; ++n) M.InternalRemovePage(n);
}
}  // namespace

TEST_F(MdbPageManagerTest, NumbersAreDenseAndTheLowestFreeIsReused) {
  TMdbMemoryPageManager M;
  EXPECT_EQ(M.DirectAddPage(), 0);
  EXPECT_EQ(M.DirectAddPage(), 1);
  EXPECT_EQ(M.DirectAddPage(), 2);
  // Storage grows in steps of 50 slots, so three pages already hold 50 slots, and the 51st page
  // (number 50) raises the count to 100.
  EXPECT_EQ(M.AllocatedPageCount(), 50);
  M.DirectRemovePage(1);
  M.DirectRemovePage(1);  // twice: the count must not drop again
  EXPECT_EQ(M.PageCount(), 2);
  EXPECT_EQ(M.DirectAddPage(), 1);
  EXPECT_EQ(M.PageCount(), 3);
  for (int n = 3; n < 50; ++n) ASSERT_EQ(M.DirectAddPage(), n);
  EXPECT_EQ(M.AllocatedPageCount(), 50);
  EXPECT_EQ(M.DirectAddPage(), 50);
  EXPECT_EQ(M.AllocatedPageCount(), 100);
  EXPECT_NE(M.StoredPage(99), nullptr);
  // The highest number in use, not the slot count.
  EXPECT_EQ(M.LastAllocatedPageNo(), 50);
  RemoveAll(M, 51);
  EXPECT_EQ(M.PageCount(), 0);
  EXPECT_NO_THROW(M.CheckAllPagesReleased());
}

// Whatever order numbers are freed in, and across a load that brings holes with it, the next
// number taken is the lowest free one.
TEST_F(MdbPageManagerTest, TheLowestFreeNumberIsTakenAfterAnyRemovalsAndLoads) {
  // Added pages are taken first, then Removed are freed in the given order, and Next are the
  // numbers expected from the next adds. In the last case 8, 63 and 64 are free, so they come back
  // lowest first, and then 120, since all numbers below it are in use.
  struct Case {
    std::int32_t Added;
    std::vector<std::int32_t> Removed;
    std::vector<std::int32_t> Next;
  };
  const Case Cases[] = {
      {10, {}, {10, 11}},
      {10, {2, 5}, {2, 5, 10}},
      {10, {5, 2}, {2, 5, 10}},
      {10, {9}, {9, 10}},
      {60, {0, 59, 30}, {0, 30, 59, 60}},
      {120, {64, 63, 8}, {8, 63, 64, 120}},
  };
  for (const Case& C : Cases) {
    for (const bool Reload : {false, true}) {
      SCOPED_TRACE(std::to_string(C.Added) + (Reload ? " reloaded" : ""));
      TMdbMemoryPageManager M;
      for (std::int32_t n = 0; n < C.Added; ++n) ASSERT_EQ(M.DirectAddPage(), n);
      for (std::int32_t n : C.Removed) M.DirectRemovePage(n);
      TMdbMemoryPageManager L;
      TMdbPageManager* Next = &M;
      if (Reload) {
        // The target has taken numbers of its own before: the load's holes count, not its past.
        for (std::int32_t n = 0; n < C.Added + 5; ++n) L.DirectAddPage();
        TMdbMemoryStream S;
        M.SaveToStream(&S);
        S.SetPosition(0);
        L.LoadFromStream(&S);
        Next = &L;
      }
      std::vector<std::int32_t> Taken;
      for (std::size_t i = 0; i < C.Next.size(); ++i) Taken.push_back(Next->DirectAddPage());
      EXPECT_EQ(Taken, C.Next);
      // The bound covers the loaded numbers and the ones taken afterwards; freed numbers in that
      // range are removed again harmlessly.
      RemoveAll(*Next, C.Added + static_cast<std::int32_t>(C.Next.size()));
      // After a reload the source manager still holds its own pages.
      if (Reload) RemoveAll(M, C.Added);
    }
  }
}

TEST_F(MdbPageManagerTest, ReadingBorrowsTheStoredBytesAndWritingCopiesAnOwnedBuffer) {
  TMdbMemoryPageManager M;
  TMdbPage P(&M, nullptr);
  M.InternalAddPage(&P);
  // A page added without a buffer borrows the stored slot rather than owning a copy.
  EXPECT_EQ(P.PageBuffer(), M.StoredPage(0));
  TMdbPage Own(&M, nullptr);
  Own.AllocPageBuffer();
  Own.SetPageNo(0);
  Own.PageBuffer()[100] = 7;
  M.DirectWritePage(&Own);
  EXPECT_EQ(M.StoredPage(0)[100], 7);
  // Writing copies the owned buffer into the slot, stamp included; after byte 0 is overwritten the
  // write is refused.
  EXPECT_EQ(std::memcmp(M.StoredPage(0), "ACSP", 4), 0);
  Own.PageBuffer()[0] = 'X';
  EXPECT_EQ(NativeCodeOf([&] { M.DirectWritePage(&Own); }), 12295);
  M.DirectReadPage(&Own);
  // Reading drops the owned buffer and borrows the stored bytes again.
  EXPECT_FALSE(Own.OwnBuffer());
  EXPECT_EQ(Own.PageBuffer(), M.StoredPage(0));
  M.DirectRemovePage(0);
  // Reading a removed number, reading into a page with no buffer and writing a null page each
  // raise their own code.
  EXPECT_EQ(NativeCodeOf([&] { M.DirectReadPage(&Own); }), 10392);
  Own.SetPageNo(0);
  Own.FreeAndNilPageBuffer();
  EXPECT_EQ(NativeCodeOf([&] { M.DirectReadPage(&Own); }), 11869);
  EXPECT_EQ(NativeCodeOf([&] { M.DirectWritePage(nullptr); }), 11870);
}

TEST_F(MdbPageManagerTest, DestroyingWithLivePagesReportsAndFreesEverything) {
  {
    TMdbMemoryPageManager M;
    M.DirectAddPage();
    // The check raises on its own, and the destructor of a manager with live pages adds one
    // diagnostic.
    EXPECT_EQ(NativeCodeOf([&] { M.CheckAllPagesReleased(); }), 20023);
  }
  ASSERT_EQ(Diagnostics.size(), 1u);
  EXPECT_NE(Diagnostics[0].find(u"Index pages are not released"), String::npos);
  {
    TMdbTemporaryPageManager T(2);
    T.DirectAddPage();
    T.DirectAddPage();
    T.DirectAddPage();
    // Limit 2 with three pages leaves one outside memory, and this manager reports with a
    // different code.
    EXPECT_EQ(NativeCodeOf([&] { T.CheckAllPagesReleased(); }), 20036);
  }
  EXPECT_GE(Diagnostics.size(), 2u);
}

TEST_F(MdbPageManagerTest, BlockLayoutAndRoundTrip) {
  TMdbMemoryPageManager Empty;
  TMdbMemoryStream S0;
  Empty.SaveToStream(&S0);
  const auto Bytes0 = StreamBytes(S0);
  const std::vector<Byte> Golden = {0, 0, 0, 0, 0, 0, 0, 0, 50, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes0, Golden);

  TMdbMemoryPageManager M;
  M.DirectAddPage();
  M.DirectAddPage();
  M.DirectRemovePage(0);
  M.StoredPage(1)[7] = 0x42;
  // Slot 49 is past both live pages, yet its bytes are saved and compared after the load.
  M.StoredPage(49)[4095] = 0x43;  // a free slot's bytes travel too
  TMdbMemoryStream S;
  M.SaveToStream(&S);
  // 28 header bytes plus a 7-byte map for 50 slots plus 50 × 4096 slot bytes gives 204835.
  EXPECT_EQ(S.Size(), 204835);
  TMdbMemoryPageManager L;
  S.SetPosition(0);
  L.LoadFromStream(&S);
  EXPECT_EQ(S.Position(), S.Size());
  EXPECT_EQ(L.AllocatedPageCount(), 50);
  // Number 0 is free after the load, so the last allocated number stays 1 and the next add takes
  // 0.
  EXPECT_EQ(L.LastAllocatedPageNo(), 1);
  EXPECT_EQ(L.PageCount(), 1);
  EXPECT_FALSE(L.AllocatedPageMap().GetBit(0));
  EXPECT_TRUE(L.AllocatedPageMap().GetBit(1));
  for (int n = 0; n < 50; ++n) ASSERT_EQ(std::memcmp(L.StoredPage(n), M.StoredPage(n), 4096), 0) << n;
  EXPECT_EQ(L.DirectAddPage(), 0);
  RemoveAll(L, 2);
  M.DirectRemovePage(1);
}

// Cuts at every byte and flipped bytes: a bad block raises a code and leaves the loaded state alone.
TEST_F(MdbPageManagerTest, DamagedBlocksRaiseAndKeepTheManager) {
  TMdbMemoryPageManager M;
  M.DirectAddPage();
  M.DirectAddPage();
  M.StoredPage(0)[9] = 9;
  TMdbMemoryStream S;
  M.SaveToStream(&S);
  const auto Good = StreamBytes(S);
  RemoveAll(M, 2);

  TMdbMemoryPageManager Target;
  Target.DirectAddPage();
  Target.StoredPage(0)[1] = 0x77;
  auto Unchanged = [&] {
    return Target.PageCount() == 1 && Target.AllocatedPageCount() == 50 && Target.StoredPage(0)[1] == 0x77 &&
           Target.AllocatedPageMap().GetBit(0);
  };
  // Every prefix of the block must raise a code of at least 10369 and leave Target's page, byte
  // and map bit as they were.
  for (std::size_t Cut = 0; Cut < Good.size(); ++Cut) {
    TByteViewStream V(Good, static_cast<Int64>(Cut));
    const int Code = NativeCodeOf([&] { Target.LoadFromStream(&V); });
    ASSERT_GE(Code, 10369) << Cut;
    ASSERT_TRUE(Unchanged()) << Cut;
  }
  std::mt19937 Rng(22);
  // Flips stay within the header and map, the 35 bytes before the slots; flips in slot bytes need
  // not be detected.
  const std::size_t HeaderAndMap = 28 + 7;
  int Raised = 0;
  for (int i = 0; i < 200; ++i) {
    auto Bad = Good;
    const std::size_t At = Rng() % HeaderAndMap;
    Bad[At] ^= static_cast<Byte>(1 + Rng() % 255);
    TByteViewStream V(Bad, static_cast<Int64>(Bad.size()));
    TMdbMemoryPageManager Fresh;
    const int Code = NativeCodeOf([&] { Fresh.LoadFromStream(&V); });
    // NativeCodeOf gives -1 when nothing was raised.
    if (Code != -1) {
      ++Raised;
      ASSERT_EQ(Fresh.PageCount(), 0);
    } else {
      // A flip that still reads as a sound block (a free slot's bit pattern cannot do that: counts are
      // checked) must leave a manager that can hand out and release its pages.
      RemoveAll(Fresh, Fresh.AllocatedPageCount());
    }
  }
  // At least 151 of the 200 flips must be rejected.
  EXPECT_GT(Raised, 150);
  RemoveAll(Target, 1);
}

TEST_F(MdbPageManagerTest, TemporaryManagerSpillsAboveItsLimit) {
  TMdbTemporaryPageManager T(2);
  EXPECT_EQ(T.DirectAddPage(), 0);
  EXPECT_EQ(T.DirectAddPage(), 1);
  // No file exists while the pages still fit under the limit.
  EXPECT_EQ(T.TempPageFile(), nullptr);
  EXPECT_EQ(T.DirectAddPage(), 2);
  TMdbPage P3(&T, nullptr);
  T.InternalAddPage(&P3);
  EXPECT_EQ(P3.PageNo(), 3);
  // Pages above the limit own their buffer, while page 1 below it borrows.
  EXPECT_TRUE(P3.OwnBuffer());
  P3.PageBuffer()[4000] = 0x33;
  T.DirectWritePage(&P3);
  // By the time page 3 is written, the file holds two 4096-byte pages.
  EXPECT_EQ(T.TempPageFile()->Size(), 8192);
  EXPECT_EQ(T.DirectAddPage(), 4);
  TMdbPage R(&T, nullptr);
  R.AllocPageBuffer();
  R.SetPageNo(3);
  T.DirectReadPage(&R);
  EXPECT_EQ(R.PageBuffer()[4000], 0x33);
  T.DirectRemovePage(0);
  // Unlike the memory manager, the freed number 0 is not taken again here: the add gives 5.
  EXPECT_EQ(T.DirectAddPage(), 5);
  EXPECT_EQ(T.MemoryPageManager()->PageCount(), 1);

  TMdbPage Low(&T, nullptr);
  Low.SetPageNo(1);
  T.InitPage(&Low);
  EXPECT_FALSE(Low.OwnBuffer());
  // A second removal of 0 is accepted, but reading 0 afterwards raises.
  T.DirectRemovePage(0);
  EXPECT_EQ(NativeCodeOf([&] {
              Low.SetPageNo(0);
              Low.AllocPageBuffer();
              T.DirectReadPage(&Low);
            }),
            10396);

  TMdbMemoryStream S;
  T.SaveToStream(&S);
  const auto Good = StreamBytes(S);
  TMdbTemporaryPageManager L(7);
  S.SetPosition(0);
  L.LoadFromStream(&S);
  // The limit comes from the stream, replacing the 7 passed to the constructor.
  EXPECT_EQ(L.MaxMemoryPageCount(), 2);
  EXPECT_EQ(L.PageCount(), T.PageCount());
  TMdbPage R2(&L, nullptr);
  R2.AllocPageBuffer();
  R2.SetPageNo(3);
  L.DirectReadPage(&R2);
  EXPECT_EQ(R2.PageBuffer()[4000], 0x33);

  TMdbTemporaryPageManager Target(2);
  // Cuts are made at every byte within 300 of either end and every 97 bytes elsewhere; each one
  // must raise and leave Target empty.
  for (std::size_t Cut = 0; Cut < Good.size(); Cut += (Cut < 300 || Good.size() - Cut < 300) ? 1 : 97) {
    TByteViewStream V(Good, static_cast<Int64>(Cut));
    ASSERT_NE(NativeCodeOf([&] { Target.LoadFromStream(&V); }), -1) << Cut;
    ASSERT_EQ(Target.PageCount(), 0);
    ASSERT_EQ(Target.AllocatedPageCount(), 0);
  }
  // Numbers 0 to 5 are removed in both managers, including numbers already free.
  for (int n = 0; n < 6; ++n) {
    T.InternalRemovePage(n);
    L.InternalRemovePage(n);
  }
}
