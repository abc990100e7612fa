#include "engines/mdb/storage/MdbRecordManager.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/storage/tests/MdbStorageTestSupport.h"
#include "engines/mdb/storage/tests/MdbTableFixture.h"

using MdbRecordManagerTest = MdbStorageTest;

namespace {
constexpr std::int32_t kSize = 12;  // a null byte, an Int32 at offset 1, padding

std::vector<Byte> Row(std::int32_t Value) {
  std::vector<Byte> R(kSize, 0);
  std::memcpy(R.data() + 1, &Value, 4);
  return R;
}
std::int32_t ValueOf(const Byte* R) {
  std::int32_t v;
  std::memcpy(&v, R + 1, 4);
  return v;
}
TMdbRecordID Add(TMdbMemoryRecordManager& M, std::int32_t Value) {
  TMdbRecordID Id;
  const auto R = Row(Value);
  EXPECT_TRUE(M.AddRecord(R.data(), Id, 1));
  return Id;
}
bool Delete(TMdbMemoryRecordManager& M, std::int32_t Slot) {
  TMdbRecordID Id{Slot, 0};
  return M.DeleteRecord(Id, 1);
}
// Walks the table forwards or backwards and returns the values met.
std::vector<std::int32_t> Values(TMdbMemoryRecordManager& M, bool Forward) {
  std::vector<std::int32_t> Out;
  for (const std::vector<Byte>& R : WalkRecords(M, kSize, Forward)) Out.push_back(ValueOf(R.data()));
  return Out;
}
std::vector<std::int32_t> Forward(TMdbMemoryRecordManager& M) { return Values(M, true); }
std::vector<std::int32_t> Backward(TMdbMemoryRecordManager& M) { return Values(M, false); }
}  // namespace

TEST_F(MdbRecordManagerTest, SlotsGrowByTheAllocationStepThenByReallocDelta) {
  EXPECT_EQ(NativeCodeOf([] { TMdbMemoryRecordManager M(nullptr, 0, 1000); }), 10011);
  TMdbMemoryRecordManager M(nullptr, kSize, 1000);
  Add(M, 0);
  EXPECT_EQ(M.AllocatedRecordCount(), 1000);
  for (int i = 1; i < 1000; ++i) Add(M, i);
  EXPECT_EQ(M.AllocatedRecordCount(), 1000);
  const auto Id = Add(M, 1000);
  EXPECT_EQ(Id.PageNo, 1000);
  EXPECT_EQ(M.AllocatedRecordCount(), 1000 + CalcReallocDelta(1001 * kSize) / kSize);
  EXPECT_EQ(M.RecordCount(), 1001);

  TMdbMemoryRecordManager One(nullptr, kSize, 0);
  Add(One, 5);
  EXPECT_EQ(One.AllocatedRecordCount(), 1);
  Add(One, 6);
  EXPECT_EQ(One.AllocatedRecordCount(), 2);

  // The slot count keeps following the fixed steps while the storage beneath grows ahead of it:
  // every record stays intact and every newly counted slot is free in the delete bitmap (the slot
  // bytes themselves come from reused pages and are written whole when a record takes the slot).
  TMdbMemoryRecordManager Big(nullptr, kSize, 1000);
  std::int32_t Expected = 0;
  for (std::int32_t i = 0; i < 30000; ++i) {
    if (i >= Expected) {
      Expected = Expected == 0 ? 1000 : Expected + static_cast<std::int32_t>(CalcReallocDelta(Int64(i + 1) * kSize) / kSize);
      const auto Id = Add(Big, i);
      ASSERT_EQ(Big.AllocatedRecordCount(), Expected) << i;
      for (std::int32_t s = Id.PageNo + 1; s < Expected; s += 97)
        ASSERT_FALSE(Big.IsSlotDeleted(s)) << s;
    } else {
      Add(Big, i);
    }
  }
  for (std::int32_t i = 0; i < 30000; i += 1013) EXPECT_EQ(ValueOf(Big.SlotBuffer(i)), i);
}

TEST_F(MdbRecordManagerTest, AddDeleteNavigateAndRecordNumbers) {
  TMdbMemoryRecordManager M(nullptr, kSize, 1000);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Add(M, i).PageNo, i);
  EXPECT_EQ(M.GetRecordIDByRecNo(4 - 1), 3);  // no deletions: record number n is slot n - 1
  EXPECT_TRUE(Delete(M, 3));
  EXPECT_FALSE(Delete(M, 3));
  EXPECT_FALSE(Delete(M, 10));
  EXPECT_FALSE(M.NoRecordsDeleted());
  const struct { Int64 RecNo; Int64 Slot; } Map[] = {{1, 0}, {3, 2}, {4, 4}, {5, 5}, {9, 9}, {0, -1}, {10, -1}};
  for (const auto& C : Map) {
    EXPECT_EQ(M.GetRecordIDByRecNo(C.RecNo - 1), C.Slot) << C.RecNo;
    if (C.Slot >= 0) {
      EXPECT_EQ(M.GetRecNoByRecordID(C.Slot), C.RecNo) << C.Slot;
    }
  }
  EXPECT_EQ(M.GetRecNoByRecordID(5000), -1);
  EXPECT_EQ(Forward(M), (std::vector<std::int32_t>{0, 1, 2, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(Backward(M), (std::vector<std::int32_t>{9, 8, 7, 6, 5, 4, 2, 1, 0}));

  // Highest slot deleted: its number is taken again; a middle slot's is not.
  TMdbRecordID Last{9, 0};
  EXPECT_TRUE(M.DeleteRecord(Last, 1));
  EXPECT_EQ(Last.PageNo, 8);
  EXPECT_EQ(Add(M, 90).PageNo, 9);
  EXPECT_EQ(Add(M, 100).PageNo, 10);
  EXPECT_TRUE(Delete(M, 0));
  EXPECT_EQ(M.FirstRecordID(), 1);
  EXPECT_EQ(Forward(M).front(), 1);

  // Current, beyond-the-ends and from-a-gap steps.
  std::vector<Byte> Buf(kSize);
  const struct { std::int32_t From; TMdbGetRecordMode Mode; TMdbGetRecordResult Result; std::int32_t To; } Steps[] = {
      {3, grmCurrent, grrError, 3}, {4, grmCurrent, grrOK, 4},  {3, grmNext, grrOK, 4},  {3, grmPrior, grrOK, 2},
      {10, grmNext, grrEOF, 11},    {1, grmPrior, grrBOF, 0},   {0, grmNext, grrOK, 1},  {500, grmPrior, grrOK, 10},
      {999, grmNext, grrEOF, 999},  {0, grmPrior, grrBOF, 0},
  };
  for (const auto& S : Steps) {
    TMdbNavigationInfo N;
    N.RecordBuffer = Buf.data();
    N.RecordID.PageNo = S.From;
    N.GetRecordMode = S.Mode;
    M.GetRecordBuffer(N);
    EXPECT_EQ(N.GetRecordResult, S.Result) << S.From << " " << int(S.Mode);
    const std::int32_t Reached = N.RecordID.PageNo;
    if (S.Result == grrOK) {
      EXPECT_EQ(Reached, S.To) << S.From;
    }
  }

  TMdbRecordID Probe{4, 0};
  EXPECT_TRUE(M.IsRecordExists(Probe, 1));
  Probe.PageNo = 3;
  EXPECT_FALSE(M.IsRecordExists(Probe, 1));
  Probe.PageNo = -1;
  EXPECT_FALSE(M.IsRecordExists(Probe, 1));
}

TEST_F(MdbRecordManagerTest, DeletingTheOnlyRecordEmptiesTheManager) {
  TMdbMemoryRecordManager M(nullptr, kSize, 1000);
  Add(M, 1);
  Add(M, 2);
  EXPECT_TRUE(Delete(M, 0));
  EXPECT_TRUE(Delete(M, 1));
  EXPECT_EQ(M.AllocatedRecordCount(), 0);
  EXPECT_EQ(M.FirstRecordID(), 0);
  EXPECT_EQ(M.LastRecordID(), 0);
  EXPECT_EQ(Add(M, 3).PageNo, 0);
  TMdbNavigationInfo N;
  M.Empty(1);
  M.GetRecordBuffer(N);
  EXPECT_EQ(N.GetRecordResult, grrEOF);
}

TEST_F(MdbRecordManagerTest, UpdateAndApproximateRecNo) {
  TMdbMemoryRecordManager M(nullptr, kSize, 1000);
  for (int i = 0; i < 5; ++i) Add(M, i);
  auto R = Row(77);
  EXPECT_TRUE(M.UpdateRecord(R.data(), TMdbRecordID{2, 0}, 1));
  EXPECT_EQ(ValueOf(M.SlotBuffer(2)), 77);
  Delete(M, 3);
  EXPECT_FALSE(M.UpdateRecord(R.data(), TMdbRecordID{3, 0}, 1));
  EXPECT_FALSE(M.UpdateRecord(R.data(), TMdbRecordID{9, 0}, 1));
  const struct { std::int32_t Slot; Int64 Expected; } Cases[] = {{0, 1}, {2, 3}, {4, 5}, {9, -1}};
  // (p - first) / count x (last - first) + 1 with count 4, rounded half to even.
  for (const auto& C : Cases) EXPECT_EQ(M.GetApproximateRecNo(TMdbRecordID{C.Slot, 0}, 1), C.Expected) << C.Slot;
}

TEST_F(MdbRecordManagerTest, BlockRoundTripPutsEveryRecordBackInItsSlot) {
  TMdbMemoryRecordManager M(nullptr, kSize, 16);
  for (int i = 0; i < 20; ++i) Add(M, i * 10);
  for (int s : {0, 3, 8, 9, 19}) Delete(M, s);
  TMdbMemoryStream S;
  M.SaveToStream(&S);
  const Int64 BlockSize = S.Size();
  EXPECT_EQ(BlockSize, 13 + (M.AllocatedRecordCount() + 7) / 8);
  // The table stream writes the live records after the block.
  std::vector<std::int32_t> LiveSlots;
  for (std::int32_t s = M.FirstRecordID(); s <= M.LastRecordID(); ++s)
    if (!M.IsSlotDeleted(s)) {
      LiveSlots.push_back(s);
      S.Write(M.SlotBuffer(s), kSize);
    }
  S.SetPosition(0);
  TMdbMemoryRecordManager L(nullptr, kSize, 16);
  L.LoadFromStream(&S);
  std::int32_t Pos = -1;
  std::vector<Byte> Buf(kSize);
  for (std::size_t i = 0; i < LiveSlots.size(); ++i) {
    S.Read(Buf.data(), kSize);
    L.AddLoadedRecord(Buf.data(), Pos);
    EXPECT_EQ(Pos, LiveSlots[i]);
  }
  EXPECT_EQ(L.RecordCount(), M.RecordCount());
  EXPECT_EQ(Forward(L), Forward(M));
  EXPECT_EQ(L.GetRecNoByRecordID(10), M.GetRecNoByRecordID(10));
  // One record more than the block holds is refused.
  EXPECT_EQ(NativeCodeOf([&] { L.AddLoadedRecord(Buf.data(), Pos); }), 10847);
}

// A loaded manager takes the room a growing one would have had; its block still writes back the
// bytes it was read from, and records added after the load land in free slots past the loaded ones,
// also once they outgrow that room.
TEST_F(MdbRecordManagerTest, ALoadedBlockWritesBackTheSameBytesAndTakesMoreRecords) {
  for (const std::int32_t AllocBy : {0, 16, 1000}) {
    TMdbMemoryRecordManager M(nullptr, kSize, AllocBy);
    for (int i = 0; i < 45; ++i) Add(M, i);
    for (int s : {2, 7, 30}) Delete(M, s);
    TMdbMemoryStream Block;
    M.SaveToStream(&Block);
    TMdbMemoryStream S;
    S.Write(Block.Buffer(), Block.Size());
    for (std::int32_t s = M.FirstRecordID(); s <= M.LastRecordID(); ++s)
      if (!M.IsSlotDeleted(s)) S.Write(M.SlotBuffer(s), kSize);
    S.SetPosition(0);
    TMdbMemoryRecordManager L(nullptr, kSize, AllocBy);
    L.LoadFromStream(&S);
    std::int32_t Pos = -1;
    std::vector<Byte> Buf(kSize);
    for (std::int32_t n = 0; n < M.RecordCount(); ++n) {
      S.Read(Buf.data(), kSize);
      L.AddLoadedRecord(Buf.data(), Pos);
    }
    TMdbMemoryStream Again;
    L.SaveToStream(&Again);
    ASSERT_EQ(Again.Size(), Block.Size()) << AllocBy;
    EXPECT_EQ(std::memcmp(Again.Buffer(), Block.Buffer(), static_cast<std::size_t>(Block.Size())), 0) << AllocBy;

    std::vector<std::int32_t> Expected = Forward(M);
    for (std::int32_t i = 100; i < 5100; ++i) {
      const TMdbRecordID Id = Add(L, i);
      ASSERT_EQ(Id.PageNo, 44 + i - 99) << AllocBy;
      ASSERT_FALSE(L.IsSlotDeleted(Id.PageNo)) << AllocBy;
      Expected.push_back(i);
    }
    EXPECT_EQ(Forward(L), Expected) << AllocBy;
    EXPECT_EQ(L.RecordCount(), static_cast<Int64>(Expected.size())) << AllocBy;
  }
}

TEST_F(MdbRecordManagerTest, DamagedBlocksRaiseAndKeepTheRecords) {
  TMdbMemoryRecordManager M(nullptr, kSize, 16);
  for (int i = 0; i < 12; ++i) Add(M, i);
  Delete(M, 4);
  TMdbMemoryStream S;
  M.SaveToStream(&S);
  const auto Good = StreamBytes(S);
  for (std::size_t Cut = 0; Cut < Good.size(); ++Cut) {
    TByteViewStream V(Good, static_cast<Int64>(Cut));
    ASSERT_NE(NativeCodeOf([&] { M.LoadFromStream(&V); }), -1) << Cut;
    ASSERT_EQ(M.RecordCount(), 11);
    ASSERT_EQ(ValueOf(M.SlotBuffer(11)), 11);
  }
  std::mt19937 Rng(7);
  for (int i = 0; i < 300; ++i) {
    auto Bad = Good;
    Bad[Rng() % Bad.size()] ^= static_cast<Byte>(1 + Rng() % 255);
    TByteViewStream V(Bad, static_cast<Int64>(Bad.size()));
    TMdbMemoryRecordManager L(nullptr, kSize, 16);
    if (NativeCodeOf([&] { L.LoadFromStream(&V); }) != -1) continue;
    // A block that still reads must place at most its live records, each inside the slots.
    std::int32_t Pos = -1;
    const auto R = Row(1);
    for (int n = 0; n < 40; ++n) {
      if (NativeCodeOf([&] { L.AddLoadedRecord(R.data(), Pos); }) != -1) break;
      ASSERT_LT(Pos, L.AllocatedRecordCount());
      ASSERT_LE(Pos, L.LastRecordID());
    }
    Forward(L);
  }
}

TEST_F(MdbRecordManagerTest, RewriteHandsChangedBlobsToTheStoredRecord) {
  TMdbBlobHandleTable Blobs;
  // Field 0: Int32 at 1; field 1: BLOB slot at 5.
  constexpr std::int32_t Size = 13;
  TMdbMemoryRecordManager M(nullptr, Size, 10);
  M.SetBlobFields({{1, 5}}, &Blobs);
  auto NewBlock = [&] { return Blobs.Add(MdbMemoryManager->AllocMem(kBlobBlockHeaderSize + 4)); };
  std::vector<Byte> R(Size, 0);
  SetBlobHandle(R.data(), 5, NewBlock());
  SetBlobMarker(R.data(), 5, kBlobModified);
  TMdbRecordID Id;
  ASSERT_TRUE(M.AddRecord(R.data(), Id, 1));
  const std::uint32_t First = GetBlobHandle(M.SlotBuffer(0), 5);
  // An update that keeps the stored block changes nothing.
  std::vector<Byte> Same(M.SlotBuffer(0), M.SlotBuffer(0) + Size);
  SetBlobMarker(Same.data(), 5, kBlobNotModified);
  ASSERT_TRUE(M.UpdateRecord(Same.data(), Id, 1));
  EXPECT_EQ(Blobs.LiveCount(), 1u);
  // A new block replaces the stored one, which is freed.
  std::vector<Byte> Changed = Same;
  SetBlobHandle(Changed.data(), 5, NewBlock());
  SetBlobMarker(Changed.data(), 5, kBlobModified);
  ASSERT_TRUE(M.UpdateRecord(Changed.data(), Id, 1));
  EXPECT_EQ(Blobs.LiveCount(), 1u);
  EXPECT_EQ(Blobs.Get(First), nullptr);
  EXPECT_EQ(GetBlobMarker(M.SlotBuffer(0), 5), kBlobNotModified);
  // Setting the field NULL frees the stored block.
  std::vector<Byte> Null = Changed;
  SetRecordFieldNull(Null.data(), 1, true);
  ASSERT_TRUE(M.UpdateRecord(Null.data(), Id, 1));
  EXPECT_EQ(Blobs.LiveCount(), 0u);
}

TEST_F(MdbRecordManagerTest, CarvedBlobBlocksKeepTheirBytesAndGiveTheirSlabBack) {
  TMdbBlobHandleTable Blobs;
  const Int64 Before = MdbMemoryManager->TotalMemAllocated();
  // Enough small blocks to fill several slabs, each filled with its own byte; one too large to carve.
  std::vector<std::uint32_t> Handles;
  std::vector<Int64> Sizes;
  std::mt19937 Rng(7);
  Int64 Carved = 0;
  while (Carved < 3 * TMdbBlobHandleTable::kSlabSize) {
    const Int64 n = 13 + static_cast<Int64>(Rng() % 4000);
    std::uint32_t h = 0;
    auto* P = static_cast<Byte*>(Blobs.Carve(n, h));
    ASSERT_NE(h, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(P) % 16, 0u);
    std::memset(P, static_cast<int>(Handles.size() & 0xFF), static_cast<std::size_t>(n));
    Handles.push_back(h);
    Sizes.push_back(n);
    Carved += n;
  }
  std::uint32_t Large = 0;
  Blobs.Carve(TMdbBlobHandleTable::kMaxCarvedBlock + 1, Large);
  EXPECT_EQ(Blobs.Size(Large), TMdbBlobHandleTable::kMaxCarvedBlock + 1);
  EXPECT_GE(Blobs.SlabCount(), 3u);
  for (std::size_t i = 0; i < Handles.size(); ++i) {
    ASSERT_EQ(Blobs.Size(Handles[i]), Sizes[i]);
    const auto* P = static_cast<const Byte*>(Blobs.Get(Handles[i]));
    for (Int64 k = 0; k < Sizes[i]; ++k) ASSERT_EQ(P[k], static_cast<Byte>(i & 0xFF)) << i;
  }
  // Freeing every other block keeps every slab; freeing the rest gives back all but the one carved from.
  for (std::size_t i = 0; i < Handles.size(); i += 2) Blobs.Free(Handles[i]);
  EXPECT_GE(Blobs.SlabCount(), 3u);
  for (std::size_t i = 1; i < Handles.size(); i += 2)
    ASSERT_EQ(static_cast<const Byte*>(Blobs.Get(Handles[i]))[Sizes[i] - 1], static_cast<Byte>(i & 0xFF));
  for (std::size_t i = 1; i < Handles.size(); i += 2) Blobs.Free(Handles[i]);
  EXPECT_EQ(Blobs.SlabCount(), 1u);
  EXPECT_EQ(Blobs.LiveCount(), 1u);
  EXPECT_EQ(Blobs.Get(Handles[0]), nullptr);
  EXPECT_EQ(Blobs.Size(Handles[0]), 0);
  // Handles are reused; the slab still carved from starts over once empty.
  std::uint32_t Again = 0;
  Blobs.Carve(100, Again);
  EXPECT_NE(std::find(Handles.begin(), Handles.end(), Again), Handles.end());
  Blobs.Clear();
  EXPECT_EQ(Blobs.SlabCount(), 0u);
  EXPECT_EQ(Blobs.LiveCount(), 0u);
  EXPECT_EQ(MdbMemoryManager->TotalMemAllocated(), Before);
}

// Editors carve and free their blocks beside each other, outside any hold of the table, while a reader
// (a save, a SELECT under its hold of the table) reads the blocks of the rows already posted. Each
// carver publishes a handle the way a post does, after its bytes are written; the reader reads only
// published handles. The carves grow the handle table many times under the reader, and every third
// block is freed again at once (an edit cancelled), so handles are reused across the carvers.
TEST_F(MdbRecordManagerTest, CarversBesideEachOtherAndBesideAReaderKeepEveryBlock) {
  constexpr int kCarvers = 2;
  constexpr std::size_t kBlocks = 12000;
  TMdbTablePages Pages;
  TMdbBlobHandleTable Blobs;
  Blobs.SetPages(&Pages);
  const auto SizeOf = [](int Me, std::size_t i) -> Int64 {
    return i % 997 == 0 ? TMdbBlobHandleTable::kMaxCarvedBlock + 100 : static_cast<Int64>(8 + (i * 7 + Me) % 300);
  };
  const auto ByteOf = [](int Me, std::size_t i) { return static_cast<Byte>(i * 31 + Me); };
  std::vector<std::vector<std::uint32_t>> Kept(kCarvers, std::vector<std::uint32_t>(kBlocks));
  std::vector<std::vector<std::size_t>> KeptAt(kCarvers, std::vector<std::size_t>(kBlocks));
  std::array<std::atomic<std::size_t>, kCarvers> Published{};
  std::atomic<int> Carving{kCarvers};
  std::atomic<std::size_t> Reads{0};
  std::vector<std::string> Faults(kCarvers + 1);
  std::vector<std::thread> Threads;
  for (int Me = 0; Me < kCarvers; ++Me)
    Threads.emplace_back([&, Me] {
      std::size_t n = 0;
      for (std::size_t i = 0; i < kBlocks; ++i) {
        std::uint32_t h = 0;
        const Int64 Size = SizeOf(Me, i);
        auto* P = static_cast<Byte*>(Blobs.Carve(Size, h));
        std::memset(P, ByteOf(Me, i), static_cast<std::size_t>(Size));
        if (i % 3 == 2) {
          Blobs.Free(h);
          continue;
        }
        Kept[Me][n] = h;
        KeptAt[Me][n] = i;
        Published[Me].store(++n, std::memory_order_release);
      }
      --Carving;
    });
  Threads.emplace_back([&] {
    std::size_t Round = 0;
    while (Carving > 0 || Round < 2) {
      ++Round;
      for (int Me = 0; Me < kCarvers; ++Me) {
        const std::size_t n = Published[Me].load(std::memory_order_acquire);
        for (std::size_t k = n > 64 ? n - 64 : 0; k < n; ++k) {
          const auto* P = static_cast<const Byte*>(Blobs.Get(Kept[Me][k]));
          const std::size_t i = KeptAt[Me][k];
          if (P == nullptr || Blobs.Size(Kept[Me][k]) != SizeOf(Me, i) || P[0] != ByteOf(Me, i) ||
              P[SizeOf(Me, i) - 1] != ByteOf(Me, i)) {
            Faults[kCarvers] = "block " + std::to_string(i) + " of carver " + std::to_string(Me) + " read wrong";
            return;
          }
          ++Reads;
        }
      }
    }
  });
  for (std::thread& T : Threads) T.join();
  for (const std::string& F : Faults) EXPECT_EQ(F, "");
  EXPECT_GT(Reads.load(), 0u);
  std::size_t Live = 0;
  for (int Me = 0; Me < kCarvers; ++Me) {
    const std::size_t n = Published[Me].load();
    Live += n;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = KeptAt[Me][k];
      const auto* P = static_cast<const Byte*>(Blobs.Get(Kept[Me][k]));
      ASSERT_NE(P, nullptr);
      ASSERT_EQ(Blobs.Size(Kept[Me][k]), SizeOf(Me, i));
      for (Int64 b = 0; b < SizeOf(Me, i); ++b) ASSERT_EQ(P[b], ByteOf(Me, i)) << Me << " " << i;
    }
  }
  EXPECT_EQ(Blobs.LiveCount(), Live);
  Blobs.Clear();
  EXPECT_EQ(Blobs.LiveCount(), 0u);
}

TEST_F(MdbRecordManagerTest, PagePoolsHandRangesBackWholeAndOnlyToTheirOwnKind) {
  const std::size_t Page = sys::WholePages(1);
  TMdbPagePool Pool(8 * Page);
  const sys::TPages Small = Pool.TakeExact(Page);
  const sys::TPages Large = Pool.TakeExact(4 * Page);
  ASSERT_NE(Small.Memory, nullptr);
  ASSERT_NE(Large.Memory, nullptr);
  static_cast<Byte*>(Large.Memory)[0] = 0x5C;
  Pool.Return(Small);
  Pool.Return(Large);
  EXPECT_EQ(Pool.Bytes(), 5 * Page);
  // An exact request never cuts a larger range; the largest is taken whole, bytes and all.
  const sys::TPages Other = Pool.TakeExact(2 * Page);
  EXPECT_NE(Other.Memory, Large.Memory);
  EXPECT_EQ(Pool.Bytes(), 5 * Page);
  const sys::TPages Whole = Pool.TakeLargest(2 * Page);
  EXPECT_EQ(Whole.Memory, Large.Memory);
  EXPECT_EQ(Whole.Size, 4 * Page);
  EXPECT_EQ(static_cast<Byte*>(Whole.Memory)[0], 0x5C);
  // Past the limit the oldest ranges go on to the process reserve.
  Pool.Return(Whole);
  Pool.Return(Other);
  const sys::TPages Big = sys::TakePages(4 * Page);
  Pool.Return(Big);
  EXPECT_EQ(Pool.Bytes(), 6 * Page) << "the two oldest ranges went";
  const sys::TPages Fresh = Pool.TakeLargest(16 * Page);
  EXPECT_EQ(Fresh.Size, 16 * Page) << "nothing kept holds it";
  EXPECT_EQ(Pool.Bytes(), 6 * Page);
  sys::ReturnPages(Fresh);
}

TEST_F(MdbRecordManagerTest, ARefilledTableTakesBackTheArrayItsTableGaveBack) {
  TTestTableData Table(nullptr);
  TMdbPagePool& Records = Table.TablePages()->Records;
  std::size_t Held = 0;
  for (std::int32_t Rows : {30000, 10, 30000}) {
    TMdbMemoryRecordManager M(&Table, kSize, 1000);
    // Growing in place keeps every record (the ranges move, nothing is copied back).
    for (std::int32_t i = 0; i < Rows; ++i) Add(M, i);
    ASSERT_EQ(M.RecordCount(), Rows);
    for (std::int32_t i = 0; i < Rows; i += 101) ASSERT_EQ(ValueOf(M.SlotBuffer(i)), i) << i;
    EXPECT_EQ(Records.Bytes(), 0u) << "the array kept was taken back";
    for (std::int32_t s = Rows; s < M.AllocatedRecordCount(); s += 97) EXPECT_FALSE(M.IsSlotDeleted(s)) << s;
    M.Empty(1);
    if (Held == 0) Held = Records.Bytes();
    EXPECT_EQ(Records.Bytes(), Held) << Rows << " rows: the same array came back";
    EXPECT_EQ(Add(M, 7).PageNo, 0);
    EXPECT_EQ(Records.Bytes(), 0u);
  }
}

TEST_F(MdbRecordManagerTest, APreparedPoolKeepsItsRangesOnceAndCountsWhatItHolds) {
  const std::size_t Page = sys::WholePages(1);
  TMdbPagePool Pool(16 * Page);
  // Exact ranges for TakeExact, ranges of at least a size for TakeLargest; preparing again adds nothing.
  Pool.Prepare(Page, 3, true);
  EXPECT_EQ(Pool.Bytes(), 3 * Page);
  Pool.Prepare(Page, 3, true);
  EXPECT_EQ(Pool.Bytes(), 3 * Page);
  Pool.Prepare(4 * Page, 1, false);
  EXPECT_EQ(Pool.Bytes(), 7 * Page);
  Pool.Prepare(2 * Page, 1, false);
  EXPECT_EQ(Pool.Bytes(), 7 * Page) << "the larger range kept serves";
  Pool.Prepare(2 * Page, 1, true);
  EXPECT_EQ(Pool.Bytes(), 9 * Page) << "an exact request is not served by a larger range";
  // The pages are in and writable; a size past the limit is not kept, and asks for nothing.
  const sys::TPages Taken = Pool.TakeExact(Page);
  std::memset(Taken.Memory, 0xA5, Taken.Size);
  Pool.Return(Taken);
  Pool.Prepare(32 * Page, 1, false);
  EXPECT_EQ(Pool.Bytes(), 9 * Page);
}

TEST_F(MdbRecordManagerTest, APreparedTableFillsAndLoadsBesideItselfInTheRangesKeptForIt) {
  // Row counts whose last fill step passes the room doubling reaches for them, and ones it does not.
  for (const std::int32_t Rows : {30000, 100000, 700000, 1000000}) {
    SCOPED_TRACE(Rows);
    TTestTableData Table(nullptr);
    TMdbPagePool& Records = Table.TablePages()->Records;
    TMdbMemoryRecordManager M(&Table, kSize, 1000);
    M.PrepareForRows(Rows, 2);
    const std::size_t Prepared = Records.Bytes();
    ASSERT_GE(Prepared, 2 * std::size_t(Rows) * kSize);
    M.PrepareForRows(Rows, 2);
    EXPECT_EQ(Records.Bytes(), Prepared);
    // The fill takes one of the two ranges and never grows out of it.
    for (std::int32_t i = 0; i < Rows; ++i) Add(M, i);
    EXPECT_EQ(Records.Bytes(), Prepared / 2);
    for (std::int32_t i = 0; i < Rows; i += 101) ASSERT_EQ(ValueOf(M.SlotBuffer(i)), i) << i;
    // The array held counts as one copy; a load of the fill's slots beside it takes the other.
    M.PrepareForRows(Rows, 2);
    EXPECT_EQ(Records.Bytes(), Prepared / 2);
    TMemoryStream Block;
    M.SaveToStream(&Block);
    Block.SetPosition(0);
    TMdbMemoryRecordManager Beside(&Table, kSize, 1000);
    Beside.LoadFromStream(&Block);
    EXPECT_EQ(Records.Bytes(), 0u);
    EXPECT_EQ(ValueOf(M.SlotBuffer(Rows - 1)), Rows - 1);
    M.Empty(1);
    Beside.Empty(1);
    EXPECT_EQ(Records.Bytes(), Prepared);
  }
  // More rows than prepared for: the kept ranges are too small to count, a larger pair is kept.
  TTestTableData Table(nullptr);
  TMdbPagePool& Records = Table.TablePages()->Records;
  TMdbMemoryRecordManager M(&Table, kSize, 1000);
  M.PrepareForRows(30000, 2);
  const std::size_t Small = Records.Bytes();
  M.PrepareForRows(120000, 2);
  EXPECT_GE(Records.Bytes(), Small + 2 * 120000 * std::size_t{kSize});
}

TEST_F(MdbRecordManagerTest, APreparedBlobTableCarvesItsValuesFromTheSlabsKeptForIt) {
  TTestTableData Table(nullptr);
  TMdbTablePages& Pages = *Table.TablePages();
  constexpr std::size_t kValues = 200000;
  constexpr Int64 kBytes = 44;
  TMdbBlobHandleTable Blobs;
  Blobs.SetPages(&Pages);
  Blobs.PrepareFor(kValues, kBytes, 2);
  const std::size_t Slabs = Pages.Slabs.Bytes();
  const std::size_t Handles = Pages.Handles.Bytes();
  ASSERT_GT(Slabs, std::size_t{2 * kValues * kBytes});
  ASSERT_GE(Handles, 2 * kValues * 16);
  std::vector<std::uint32_t> Carved(kValues);
  for (std::size_t i = 0; i < kValues; ++i) {
    auto* P = static_cast<Byte*>(Blobs.Carve(kBytes, Carved[i]));
    std::memset(P, static_cast<int>(i & 0xFF), kBytes);
  }
  // One copy of each went to the table, the other is still kept; nothing was taken afresh.
  EXPECT_EQ(Pages.Slabs.Bytes(), Slabs / 2);
  EXPECT_EQ(Pages.Handles.Bytes(), Handles / 2);
  Blobs.PrepareFor(kValues, kBytes, 2);
  EXPECT_EQ(Pages.Slabs.Bytes(), Slabs / 2);
  EXPECT_EQ(Pages.Handles.Bytes(), Handles / 2);
  for (std::size_t i = 0; i < kValues; i += 997)
    ASSERT_EQ(static_cast<const Byte*>(Blobs.Get(Carved[i]))[kBytes - 1], static_cast<Byte>(i & 0xFF)) << i;
  Blobs.Clear();
  EXPECT_EQ(Pages.Slabs.Bytes(), Slabs);
  EXPECT_EQ(Pages.Handles.Bytes(), Handles);
}

// A new record marks its fields null in one step: the bytes must be those the bit-by-bit marking
// gives (the null bits are stored), whatever the field count and whatever the bits after them hold.
TEST_F(MdbRecordManagerTest, MarkingTheFirstFieldsNullSetsThoseBitsAndNoOther) {
  std::mt19937 Random(7);
  for (std::int32_t Count = 0; Count <= 19; ++Count)
    for (const bool Noise : {false, true}) {
      std::vector<Byte> Expected(4, 0);
      if (Noise) std::generate(Expected.begin(), Expected.end(), [&] { return static_cast<Byte>(Random()); });
      std::vector<Byte> Got = Expected;
      for (std::int32_t i = 0; i < Count; ++i) SetRecordFieldNull(Expected.data(), i, true);
      SetRecordFieldsNull(Got.data(), Count);
      EXPECT_EQ(Got, Expected) << "fields " << Count << (Noise ? ", other bits set" : "");
    }
}
