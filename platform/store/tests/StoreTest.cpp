// The storage kit: the gap list against a vector, the outward search, the handle and blob tables under
// churn, the row pool's slots and slabs, the checked byte reader and the block writer's flushes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <vector>

#include "platform/classes/testing/PiecewiseStream.h"
#include "platform/rtl/Exceptions.h"
#include "platform/store/BlobTable.h"
#include "platform/store/ByteStream.h"
#include "platform/store/GapList.h"
#include "platform/store/HandleTable.h"
#include "platform/store/RowPool.h"
#include "platform/store/SlabArena.h"
#include "platform/sys/Pages.h"

namespace {

TEST(GapList, InsertRemoveMoveAgreeWithAVector) {
  TGapList<std::uint32_t> list;
  std::vector<std::uint32_t> model;
  unsigned seed = 7;
  auto next = [&] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7FFF; };
  for (int step = 0; step < 400; ++step) {
    const int n = static_cast<int>(model.size());
    const unsigned op = next() % 4;
    if (op <= 1 || n == 0) {
      const int at = op == 0 ? 0 : static_cast<int>(next() % (n + 1));
      list.Insert(at, static_cast<std::uint32_t>(step));
      model.insert(model.begin() + at, static_cast<std::uint32_t>(step));
    } else if (op == 2) {
      const int at = static_cast<int>(next() % n);
      EXPECT_EQ(list.Remove(at), model[at]);
      model.erase(model.begin() + at);
    } else {
      const int from = static_cast<int>(next() % n), to = static_cast<int>(next() % n);
      list.Move(from, to);
      const std::uint32_t row = model[from];
      model.erase(model.begin() + from);
      model.insert(model.begin() + to, row);
    }
    ASSERT_EQ(list.Count(), model.size());
    for (std::size_t i = 0; i < list.Count(); ++i) ASSERT_EQ(list[i], model[i]) << "step " << step << " at " << i;
  }
  auto all = list.Contiguous();
  EXPECT_TRUE(std::equal(all.begin(), all.end(), model.begin(), model.end()));
}

// A list refilled in place (an index rebuilt): emptied keeping its room, or replaced by the kept items
// of another sequence, it then takes inserts and removals like any other list.
TEST(GapList, RefilledListsKeepOrderAndTakeFurtherChanges) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> before;  // items held when the list is refilled
    std::vector<std::uint32_t> source;  // the sequence AssignIf takes the odd items of
  };
  const Case cases[] = {
      {"empty into empty", {}, {}},
      {"nothing kept", {1, 2, 3}, {2, 4, 6}},
      {"more than held", {5}, {1, 2, 3, 4, 5, 6, 7, 9, 11, 13}},
      {"fewer than held", {1, 3, 5, 7, 9, 11, 13, 15}, {8, 3, 10}},
  };
  for (const Case& c : cases) {
    for (const bool viaClear : {false, true}) {
      TGapList<std::uint32_t> list;
      for (const std::uint32_t v : c.before) list.Insert(list.Count() / 2, v);
      std::vector<std::uint32_t> model;
      if (viaClear) {
        list.ClearKeepingRoom();
        for (const std::uint32_t v : c.source) list.Insert(list.Count(), v);
        model = c.source;
      } else {
        list.AssignIf(std::span<const std::uint32_t>(c.source), [](std::uint32_t v) { return v % 2 == 1; });
        std::copy_if(c.source.begin(), c.source.end(), std::back_inserter(model), [](std::uint32_t v) { return v % 2 == 1; });
      }
      ASSERT_EQ(list.Count(), model.size()) << c.name << " " << viaClear;
      for (std::size_t i = 0; i < model.size(); ++i) EXPECT_EQ(list[i], model[i]) << c.name << " at " << i;
      // The list keeps working past its refilled end and inside it.
      for (std::uint32_t k = 0; k < 100; ++k) {
        const std::size_t at = (k * 7) % (model.size() + 1);
        list.Insert(at, 1000 + k);
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), 1000 + k);
        if (k % 3 == 0) {
          EXPECT_EQ(list.Remove(at / 2), model[at / 2]) << c.name;
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(at / 2));
        }
      }
      auto all = list.Contiguous();
      EXPECT_TRUE(std::equal(all.begin(), all.end(), model.begin(), model.end())) << c.name << " " << viaClear;
    }
  }
}

TEST(BlobTable, ValuesSurviveChurnAcrossChunksAndLargeValues) {
  TBlobTable blobs;
  struct Held {
    TBlobTable::Handle handle;
    std::vector<Byte> value;
  };
  std::vector<Held> held;
  unsigned seed = 99;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int step = 0; step < 6000; ++step) {
    if (held.empty() || next() % 3 != 0) {
      // Mostly small values, now and then one larger than a chunk takes in one piece.
      const std::size_t size = next() % 50 == 0 ? 5000 + next() % 70000 : 1 + next() % 300;
      std::vector<Byte> value(size);
      for (Byte& b : value) b = static_cast<Byte>(next());
      held.push_back({blobs.Add(value.data(), value.size()), value});
      if (next() % 4 == 0) blobs.AddRef(held.back().handle), blobs.Release(held.back().handle);
    } else {
      const std::size_t k = next() % held.size();
      blobs.Release(held[k].handle);
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  EXPECT_EQ(blobs.LiveCount(), held.size());
  for (const Held& h : held) {
    const auto b = blobs.Bytes(h.handle);
    ASSERT_TRUE(std::equal(b.begin(), b.end(), h.value.begin(), h.value.end()));
    EXPECT_EQ(blobs.RefCount(h.handle), 1u);
  }
  for (const Held& h : held) blobs.Release(h.handle);
  EXPECT_EQ(blobs.LiveCount(), 0u);
  EXPECT_EQ(blobs.Add(nullptr, 0), 0u);
}

TEST(GapList, FindNearSearchesOutwardFromTheHint) {
  const std::vector<int> v{5, 1, 5, 2, 5};
  auto at = [&](int value) { return [&v, value](std::size_t i) { return v[i] == value; }; };
  EXPECT_EQ(FindNear(v.size(), 2, at(5)), 2u);
  EXPECT_EQ(FindNear(v.size(), 1, at(5)), 2u);  // ties go to the later position
  EXPECT_EQ(FindNear(v.size(), 3, at(1)), 1u);
  EXPECT_EQ(FindNear(v.size(), 99, at(1)), 1u);  // a hint past the end starts at the last
  EXPECT_EQ(FindNear(v.size(), 0, at(7)), kNotFound);
  EXPECT_EQ(FindNear(0, 0, at(5)), kNotFound);
}

TEST(HandleTable, HandlesAreNeverZeroAndComeBackAfterFree) {
  THandleTable<int> t;
  const auto a = t.Add(), b = t.Add();
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  t[a] = 11;
  t[b] = 22;
  int* stable = &t[a];
  for (int i = 0; i < 10000; ++i) t.Add();  // new pages never move the old entries
  EXPECT_EQ(stable, &t[a]);
  t.Free(b);
  EXPECT_EQ(t.LiveCount(), 10001u);
  const auto again = t.Add();
  EXPECT_EQ(again, b);
  EXPECT_EQ(t[again], 0) << "a handed-out entry starts empty";
  EXPECT_TRUE(t.Contains(a));
  EXPECT_FALSE(t.Contains(0));
  EXPECT_FALSE(t.Contains(static_cast<std::uint32_t>(t.Count() + 1)));
}

TEST(HandleTable, PointerEntriesKeepTheFreeLinkInTheEntry) {
  // A table of aligned addresses chains its free handles through the entries themselves: the latest freed
  // comes back first, a freed entry reads as free and a live one (null included) does not.
  alignas(16) static Byte values[8][16];
  THandleTable<Byte*, true> t;
  std::vector<std::uint32_t> handles;
  for (auto& v : values) {
    const auto h = t.Add();
    EXPECT_EQ(t[h], nullptr) << "a handed-out entry starts empty";
    t[h] = v;
    handles.push_back(h);
  }
  const auto empty = t.Add();
  EXPECT_FALSE(t.IsFree(empty)) << "null is a live value";
  for (std::size_t i : {1u, 6u, 3u}) t.Free(handles[i]);
  EXPECT_EQ(t.LiveCount(), 6u);
  for (std::size_t i = 0; i < handles.size(); ++i) {
    const bool freed = i == 1 || i == 6 || i == 3;
    ASSERT_EQ(t.IsFree(handles[i]), freed) << i;
    if (!freed) {
      ASSERT_EQ(t[handles[i]], values[i]) << i;
    }
  }
  for (std::size_t i : {3u, 6u, 1u}) {
    const auto h = t.Add();
    ASSERT_EQ(h, handles[i]) << "the latest freed first";
    EXPECT_EQ(t[h], nullptr);
    EXPECT_FALSE(t.IsFree(h));
  }
  EXPECT_EQ(t.Add(), empty + 1) << "then past the end";
}

// A 16-byte entry whose size field is unused while it is free keeps the free link there: the table's
// pages hold 16 bytes an entry, not 24, and the chain behaves as with a link beside the entry.
struct TSelfLinkedEntry {
  const void* Data = nullptr;
  std::uint32_t Size = 0;  // while free: the next free handle
  bool Packed = false;
  bool Free = false;
  void SetNextFree(std::uint32_t Next) {
    Size = Next;
    Free = true;
  }
  std::uint32_t NextFree() const { return Size; }
  bool IsFree() const { return Free; }
};
static_assert(TKeepsFreeLink<TSelfLinkedEntry>);

TEST(HandleTable, EntriesThatKeepTheirOwnFreeLinkStaySixteenBytes) {
  sys::TPageReserve own(std::size_t{1} << 24);
  {
    THandleTable<TSelfLinkedEntry, true> t(&own);
    std::vector<std::uint32_t> handles;
    for (std::uint32_t i = 0; i < 6; ++i) {
      const auto h = t.Add();
      t[h] = TSelfLinkedEntry{&handles, 100 + i, i % 2 == 0};
      handles.push_back(h);
    }
    for (std::size_t i : {4u, 0u, 2u}) t.Free(handles[i]);
    EXPECT_EQ(t.LiveCount(), 3u);
    for (std::size_t i = 0; i < handles.size(); ++i) {
      const bool freed = i == 4 || i == 0 || i == 2;
      ASSERT_EQ(t.IsFree(handles[i]), freed) << i;
      if (!freed) {
        ASSERT_EQ(t[handles[i]].Size, 100 + i) << i;
      }
    }
    for (std::size_t i : {2u, 0u, 4u}) {
      const auto h = t.Add();
      ASSERT_EQ(h, handles[i]) << "the latest freed first";
      EXPECT_FALSE(t.IsFree(h));
      EXPECT_EQ(t[h].Size, 0u) << "a handed-out entry starts empty";
      EXPECT_EQ(t[h].Data, nullptr);
    }
    EXPECT_EQ(t.Add(), handles.size() + 1) << "then past the end";
  }
  EXPECT_EQ(own.Bytes(), 4096u * sizeof(TSelfLinkedEntry)) << "one page of 4,096 entries of 16 bytes";
}

TEST(HandleTable, ClearKeepingPagesAndSwap) {
  struct Case {
    const char* Name;
    std::size_t Filled;  // entries handed out before the clear: within the first page, and across pages
  };
  for (const Case c : {Case{"one page", 10}, Case{"several pages", 9000}}) {
    sys::TPageReserve own(std::size_t{1} << 24);
    THandleTable<int> t(&own);
    for (std::size_t i = 0; i < c.Filled; ++i) t[t.Add()] = 7;
    t.Free(3);
    const std::size_t kept = own.Bytes();
    t.ClearKeepingPages();
    EXPECT_EQ(t.LiveCount(), 0u) << c.Name;
    EXPECT_EQ(own.Bytes(), kept) << c.Name << ": the pages stay with the table";
    for (std::size_t i = 1; i <= c.Filled; ++i) {
      const auto h = t.Add();
      ASSERT_EQ(h, i) << c.Name << ": handles start again from 1";
      ASSERT_EQ(t[h], 0) << c.Name;
    }
    EXPECT_EQ(own.Bytes(), kept) << c.Name << ": refilled without a page taken";

    // A swap hands over entries, free chain and pages alike; each side goes on from where the other was.
    THandleTable<int> other(&own);
    other[other.Add()] = 42;
    t.Free(2);
    t.Swap(other);
    EXPECT_EQ(t.LiveCount(), 1u) << c.Name;
    EXPECT_EQ(t[1], 42) << c.Name;
    EXPECT_EQ(t.Add(), 2u) << c.Name;
    EXPECT_EQ(other.LiveCount(), c.Filled - 1) << c.Name;
    EXPECT_EQ(other.Add(), 2u) << c.Name << ": the freed handle moved with its table";
    EXPECT_EQ(other.Add(), c.Filled + 1) << c.Name;
  }
}

TEST(BlobTable, ClearDropsSmallAndLargeValuesAtOnce) {
  TBlobTable blobs;
  std::vector<TBlobTable::Handle> large;
  for (int i = 0; i < 4; ++i) {
    const std::vector<Byte> value(5000 + static_cast<std::size_t>(i), static_cast<Byte>(i + 1));
    large.push_back(blobs.Add(value.data(), value.size()));
  }
  // Releasing a large value in the middle moves the last into its place; the others stay readable.
  blobs.Release(large[1]);
  for (int i : {0, 2, 3}) {
    const auto b = blobs.Bytes(large[static_cast<std::size_t>(i)]);
    ASSERT_EQ(b.size(), 5000u + static_cast<std::size_t>(i));
    EXPECT_EQ(b[4999], static_cast<Byte>(i + 1));
  }
  const Byte small[40] = {9};
  for (int i = 0; i < 5000; ++i) blobs.AddRef(blobs.Add(small, sizeof small));  // counts above 1 too
  sys::ReleaseReservedPages();
  blobs.Clear();
  EXPECT_EQ(blobs.LiveCount(), 0u);
  EXPECT_GE(sys::ReservedPages(), std::size_t{5000} * 40) << "the chunks went back";
  const std::vector<Byte> value(6000, 7);
  const auto h = blobs.Add(value.data(), value.size());
  const auto s = blobs.Add(small, sizeof small);
  EXPECT_EQ(blobs.Bytes(h).size(), 6000u);
  EXPECT_EQ(blobs.Bytes(s)[0], 9);
  EXPECT_EQ(blobs.LiveCount(), 2u);
}

TEST(BlobTable, ValuesWrittenInPlaceReadAsAddedOnes) {
  // A value written where Room points and taken by Commit (often shorter than the room asked) reads like
  // one Add copied in, among added ones and across chunks: Room answers nullptr rather than room past a
  // chunk's end or for a value no chunk holds, and the value goes through Add instead.
  TBlobTable blobs;
  std::vector<std::pair<TBlobTable::Handle, std::vector<Byte>>> held;
  EXPECT_EQ(blobs.Room(10), nullptr) << "no chunk yet";
  std::size_t refused = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::size_t max = 1 + static_cast<std::size_t>(i * 37 % 300);
    const std::size_t length = i % 7 == 0 ? 0 : 1 + static_cast<std::size_t>(i * 13) % max;
    std::vector<Byte> value(length);
    for (std::size_t k = 0; k < length; ++k) value[k] = static_cast<Byte>(i + static_cast<int>(k));
    if (Byte* room = blobs.Room(max)) {
      std::copy(value.begin(), value.end(), room);
      const TBlobTable::Handle h = blobs.Commit(length);
      if (length == 0) {
        EXPECT_EQ(h, 0u);
        continue;
      }
      held.push_back({h, value});
    } else {
      ++refused;
      if (length) held.push_back({blobs.Add(value.data(), value.size()), value});
    }
  }
  EXPECT_GT(refused, 2u) << "chunk ends were reached";
  EXPECT_EQ(blobs.Room(0), nullptr);
  EXPECT_EQ(blobs.Room(5000), nullptr);
  EXPECT_EQ(blobs.LiveCount(), held.size());
  for (const auto& [h, value] : held) {
    const auto b = blobs.Bytes(h);
    ASSERT_TRUE(std::equal(b.begin(), b.end(), value.begin(), value.end())) << h;
  }
  for (const auto& [h, value] : held) blobs.Release(h);
  EXPECT_EQ(blobs.LiveCount(), 0u);
}

TEST(HandleTable, PagesGoBackToTheReserveAndComeBackEmpty) {
  // The pages of a dropped table (its entries and, for a blob table, its chunks) are kept by the process
  // reserve and serve the next table: entries on them start empty, values on them read back whole.
  sys::ReleaseReservedPages();
  {
    THandleTable<int> t;
    for (int i = 0; i < 10000; ++i) t[t.Add()] = 0x5A5A;
    TBlobTable blobs;
    const Byte value[24] = {1, 2, 3};
    for (int i = 0; i < 20000; ++i) blobs.Add(value, sizeof value);
  }
  const std::size_t kept = sys::ReservedPages();
  EXPECT_GE(kept, std::size_t{20000} * 24) << "the chunks and entry pages went back";
  THandleTable<int> again;
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(again[again.Add()], 0) << i;
  TBlobTable blobs;
  std::vector<TBlobTable::Handle> handles;
  for (int i = 0; i < 20000; ++i) {
    const Byte value[3] = {static_cast<Byte>(i), static_cast<Byte>(i >> 8), 7};
    handles.push_back(blobs.Add(value, sizeof value));
  }
  EXPECT_LT(sys::ReservedPages(), kept) << "the new tables took kept pages";
  for (int i = 0; i < 20000; ++i) {
    const auto b = blobs.Bytes(handles[static_cast<std::size_t>(i)]);
    ASSERT_EQ(b.size(), 3u);
    ASSERT_EQ(b[0], static_cast<Byte>(i));
    ASSERT_EQ(b[1], static_cast<Byte>(i >> 8));
  }
}

TEST(RowPool, SlotsAreZeroStableAndReused) {
  TRowPool pool(24, 8, 1 << 20);  // eight slots per slab
  EXPECT_EQ(pool.SlotsPerSlab(), 8u);
  std::vector<TRowPool::Id> ids;
  for (int i = 0; i < 20; ++i) {
    ids.push_back(pool.Alloc());
    Byte* p = pool.At(ids.back());
    EXPECT_TRUE(std::all_of(p, p + 24, [](Byte b) { return b == 0; }));
    std::memset(p, i + 1, 24);
  }
  EXPECT_EQ(pool.End(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(pool.At(ids[i])[23], i + 1) << "slots never move as slabs are added";
  pool.Free(ids[3]);
  EXPECT_EQ(pool.At(ids[3])[0], 4) << "a freed slot keeps its bytes until handed out again";
  const TRowPool::Id again = pool.Alloc();
  EXPECT_EQ(again, ids[3]);
  EXPECT_EQ(pool.At(again)[0], 0);
  pool.Clear();
  // The slabs went to the page reserve; taken again they still give zeroed slots.
  for (int i = 0; i < 20; ++i) {
    const TRowPool::Id id = pool.Alloc();
    EXPECT_EQ(id, static_cast<TRowPool::Id>(i));
    EXPECT_TRUE(std::all_of(pool.At(id), pool.At(id) + 24, [](Byte b) { return b == 0; })) << i;
  }
}

TEST(RowPool, AnOwnersReserveGetsTheSlabsBackForItsNextPool) {
  sys::ReleaseReservedPages();
  const std::size_t slab = sys::WholePages(100 * 1024);
  sys::TPageReserve own(std::size_t{64} << 20);
  {
    TRowPool rows(100, 1024, 1 << 20, &own);
    for (int i = 0; i < 3000; ++i) std::memset(rows.At(rows.Alloc()), 0xEE, 100);  // three slabs
  }
  EXPECT_EQ(own.Bytes(), 3 * slab);
  EXPECT_EQ(sys::ReservedPages(), 0u) << "no other store can take them in between";
  TRowPool staging(100, 1024, 1 << 20, &own);
  const Byte* slot = staging.At(staging.Alloc());
  EXPECT_EQ(own.Bytes(), 2 * slab);
  EXPECT_TRUE(std::all_of(slot, slot + 100, [](Byte b) { return b == 0; })) << "a slot from kept pages is zeroed";
}

TEST(BlobTable, AnOwnersReserveGetsTheChunksAndEntryPagesBack) {
  // A table on its owner's reserve gives every page back there, whatever other stores do meanwhile, and
  // the next table on it takes them again; entries made on kept pages start empty.
  sys::ReleaseReservedPages();
  sys::TPageReserve own(std::size_t{64} << 20);
  const Byte value[30] = {1, 2, 3};
  {
    TBlobTable texts(&own);
    for (int i = 0; i < 20000; ++i) texts.Add(value, sizeof value);
    texts.Release(texts.Add(value, sizeof value));
  }
  const std::size_t kept = own.Bytes();
  EXPECT_GE(kept, std::size_t{20000} * (sizeof value + 24)) << "the chunks and entry pages";
  EXPECT_EQ(sys::ReservedPages(), 0u);
  TBlobTable again(&own);
  std::vector<TBlobTable::Handle> handles;
  for (int i = 0; i < 20000; ++i) {
    const Byte v[3] = {static_cast<Byte>(i), static_cast<Byte>(i >> 8), 7};
    handles.push_back(again.Add(v, sizeof v));
    ASSERT_EQ(again.RefCount(handles.back()), 1u);
  }
  EXPECT_LT(own.Bytes(), kept) << "the new table took kept pages";
  for (int i = 0; i < 20000; ++i) {
    const auto b = again.Bytes(handles[static_cast<std::size_t>(i)]);
    ASSERT_EQ(b.size(), 3u);
    ASSERT_EQ(b[0], static_cast<Byte>(i));
    ASSERT_EQ(b[1], static_cast<Byte>(i >> 8));
  }
  again.Clear();
  EXPECT_EQ(sys::ReservedPages(), 0u) << "cleared, the pages went to the owner's reserve";
}

TEST(RowPool, LargeSlabsComeSeveralToAMappingAndEachStaysZeroedWhenReused) {
  sys::ReleaseReservedPages();
  // 1 KB rows, 1024 to a 1 MB slab: half a huge page, so slabs after the first are mapped four at a time.
  const std::size_t slab = std::size_t{1} << 20;
  const int rows = 3 * 1024;
  sys::TPageReserve own(std::size_t{64} << 20);
  {
    TRowPool pool(1024, 1024, slab, &own);
    for (int i = 0; i < rows; ++i) std::memset(pool.At(pool.Alloc()), 0xEE, 1024);
  }
  EXPECT_EQ(own.Bytes(), (1 + TRowPool::kSlabsPerMapping) * slab) << "the first slab alone, then four";
  // Taken again (dirty), every slab of every mapping hands out zeroed slots, across the mapping's slabs.
  TRowPool again(1024, 1024, slab, &own);
  for (int i = 0; i < rows + 1024; ++i) {
    const TRowPool::Id id = again.Alloc();
    const Byte* p = again.At(id);
    ASSERT_TRUE(std::all_of(p, p + 1024, [](Byte b) { return b == 0; })) << "row " << i;
    std::memset(again.At(id), 0x11, 1024);
  }
  for (TRowPool::Id id = 0; id < again.End(); ++id) ASSERT_EQ(again.At(id)[1023], 0x11) << "slots do not overlap";
  EXPECT_EQ(own.Bytes(), 0u);
}

TEST(RowPool, SlabSizeFollowsTheRowWidth) {
  EXPECT_EQ(TRowPool(100, 1024, 1 << 20).SlotsPerSlab(), 1024u);
  EXPECT_EQ(TRowPool(4096, 1024, 1 << 20).SlotsPerSlab(), 256u);
  EXPECT_EQ(TRowPool(3 << 20, 1024, 1 << 20).SlotsPerSlab(), 1u) << "a row wider than a slab gets a slab of its own";
}

struct TTestFail {
  [[noreturn]] static void Fail(const char* What) { throw EReadError(String(u"short: ") + Str(What)); }
};

TEST(ByteReader, EveryReadIsChecked) {
  const Byte data[] = {1, 0, 2, 0, 0, 0, 0xAA, 0xBB, 0xFF, 0xFF, 0xFF, 0xFF};
  TByteReader<TTestFail> r(data);
  EXPECT_EQ(r.Get<std::uint16_t>(), 1);
  EXPECT_EQ(r.Length32(), 2u);
  EXPECT_EQ(r.Take(2)[1], 0xBB);
  EXPECT_EQ(r.Remaining(), 4u);
  TByteReader<TTestFail> negative = r;
  EXPECT_THROW(negative.Length32("a length"), EReadError);
  try {
    r.Take(5, "a row");
    ADD_FAILURE();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), u"short: a row");
  }
  EXPECT_EQ(r.Position(), 8u) << "a failed read takes nothing";
  const Byte tooLong[] = {9, 0, 0, 0, 1};
  TByteReader<TTestFail> t(tooLong);
  EXPECT_THROW(t.Length32(), EReadError);
}

// Bytes behind a stream that may claim to be longer than they are (a file cut while it is read):
// classestesting::TPiecewiseStream.

TEST(StreamByteReader, ReadsAcrossBlocksAsTheMemoryReaderReads) {
  constexpr std::size_t kBlock = TStreamByteReader<TTestFail>::kBlockSize;
  // Length-prefixed values of every size up to more than a block, so that values and prefixes
  // straddle the block ends and one value is read whole past a block.
  std::vector<Byte> data;
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; data.size() < 3 * kBlock; n = n * 3 + 1) {
    const std::size_t length = std::min(n, kBlock + 4321);
    lengths.push_back(length);
    const auto prefix = static_cast<std::int32_t>(length);
    data.insert(data.end(), reinterpret_cast<const Byte*>(&prefix), reinterpret_cast<const Byte*>(&prefix) + 4);
    for (std::size_t k = 0; k < length; ++k) data.push_back(static_cast<Byte>(data.size() * 7));
  }
  classestesting::TPiecewiseStream stream(data);
  TStreamByteReader<TTestFail> blocks(stream, 0);
  TByteReader<TTestFail> memory(data);
  for (std::size_t length : lengths) {
    ASSERT_EQ(blocks.Length32(), length);
    ASSERT_EQ(memory.Length32(), length);
    ASSERT_EQ(std::memcmp(blocks.Take(length), memory.Take(length), length), 0) << length;
    ASSERT_EQ(blocks.Position(), memory.Position());
    ASSERT_EQ(blocks.Remaining(), memory.Remaining());
  }
  EXPECT_TRUE(blocks.AtEnd());
  EXPECT_THROW(blocks.Get<Byte>(), EReadError);

  // From a position; a length past the end; a stream that ends before the size it claimed.
  TStreamByteReader<TTestFail> from(stream, 4);
  EXPECT_EQ(from.Get<Byte>(), data[4]);
  std::vector<Byte> lying(data.begin(), data.begin() + 100);
  const std::int32_t tooLong = 200;
  std::memcpy(lying.data(), &tooLong, 4);
  classestesting::TPiecewiseStream shortStream(lying, classestesting::TPiecewiseStream::kWhole, 100);
  TStreamByteReader<TTestFail> past(shortStream, 0);
  EXPECT_THROW(past.Length32(), EReadError);
  classestesting::TPiecewiseStream cut(lying, classestesting::TPiecewiseStream::kWhole, 2 * kBlock);
  TStreamByteReader<TTestFail> r(cut, 0);
  EXPECT_EQ(r.Get<std::int32_t>(), 200);
  EXPECT_EQ(r.Remaining(), 96u) << "the stream ended early: what it holds counts, not what it claimed";
  EXPECT_THROW(r.Take(200, "a row"), EReadError);
}

// A stream that records the size of every write it gets.
class TRecordingStream : public TStream {
 public:
  std::vector<Byte> Bytes;
  std::vector<std::size_t> Writes;
  Int64 Read(void*, Int64) override { return 0; }
  Int64 Write(const void* Buffer, Int64 Count) override {
    Writes.push_back(static_cast<std::size_t>(Count));
    const auto* p = static_cast<const Byte*>(Buffer);
    Bytes.insert(Bytes.end(), p, p + Count);
    return Count;
  }
  Int64 Seek(Int64, TSeekOrigin) override { return static_cast<Int64>(Bytes.size()); }
};

TEST(ByteWriter, FlushesFullBlocksAndKeepsEveryByteInOrder) {
  constexpr std::size_t kBlock = TByteWriter::kBlockSize;
  TRecordingStream stream;
  std::vector<Byte> expected;
  {
    TByteWriter w(stream);
    // Values that straddle the block end, a Room run, and one value larger than a block.
    for (std::uint32_t i = 0; expected.size() < kBlock + 1000; ++i) {
      w.PutValue(i);
      for (int k = 0; k < 4; ++k) expected.push_back(static_cast<Byte>(i >> (8 * k)));
    }
    std::vector<Byte> big(kBlock + 17, 0x42);
    w.Put(big.data(), big.size());
    expected.insert(expected.end(), big.begin(), big.end());
    for (int i = 0; i < 70000; ++i) {
      Byte* p = w.Room(7);
      for (int k = 0; k < 7; ++k) expected.push_back(p[k] = static_cast<Byte>(i + k));
      w.Commit(p + 7);
    }
    Byte* huge = w.Room(kBlock * 2);  // more than a block: the block grows
    std::memset(huge, 0x77, kBlock * 2);
    w.Commit(huge + kBlock * 2);
    expected.insert(expected.end(), kBlock * 2, 0x77);
    w.Flush();
  }
  EXPECT_EQ(stream.Bytes, expected);
  ASSERT_GE(stream.Writes.size(), 4u);
  EXPECT_EQ(stream.Writes[0], kBlock) << "the first flush is a full block";
  for (std::size_t n : stream.Writes) EXPECT_GT(n, 0u);
}

// A window over a stream that gives seven bytes a read: what the reader asks to have is there, in order,
// whatever the piece; a window with nothing to drop grows; at the stream's end Has says no and At
// still stands after the last byte.
TEST(StreamWindow, HasWhatItIsAskedForUntilTheStreamEnds) {
  std::vector<Byte> data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<Byte>(i * 13 + i / 256);
  struct Case {
    std::size_t Piece;
    std::size_t Step;  // bytes asked for at a time (more than a piece makes the window grow)
  };
  const Case cases[] = {{1, 1}, {1, 7}, {3, 2}, {16, 100}, {1000, 999}, {1000, 4096}, {1 << 16, 5000}};
  for (const Case& c : cases) {
    classestesting::TPiecewiseStream stream(data, 7);
    TStreamWindow window(stream, c.Piece);
    const Byte* at = window.Begin();
    std::size_t read = 0;
    while (read < data.size()) {
      const std::size_t n = std::min(c.Step, data.size() - read);
      ASSERT_TRUE(window.Has(at, n)) << c.Piece << " " << read;
      ASSERT_EQ(window.Offset() + (at - window.Begin()), static_cast<Int64>(read));
      ASSERT_EQ(std::memcmp(at, data.data() + read, n), 0) << c.Piece << " " << read;
      at += n;
      read += n;
    }
    EXPECT_FALSE(window.Has(at, 1)) << c.Piece;
    EXPECT_FALSE(window.More()) << c.Piece;
    EXPECT_EQ(window.Offset() + (at - window.Begin()), static_cast<Int64>(data.size())) << "At kept its place";
    EXPECT_EQ(window.End(), at);
  }
  // A window is its piece, whatever the pages under it hold.
  classestesting::TPiecewiseStream stream(data);
  TStreamWindow window(stream, 16);
  EXPECT_EQ(window.End() - window.Begin(), 16);
}

// Load after load, a window reads through the memory the last one closed, not through a range cut from
// those the process reserve keeps: cut there, a large range no longer serves the row slabs or stream
// memory asked for next, which then come fresh and are faulted in page by page. A window whose first
// read raises gives its memory back too, or the next one takes another range.
TEST(StreamWindow, ReadsThroughTheLastWindowsMemoryNotTheReserves) {
  struct TFailingStream : TStream {
    Int64 Read(void*, Int64) override { throw EReadError(String(u"unreadable")); }
    Int64 Write(const void*, Int64) override { return 0; }
    Int64 Seek(Int64, TSeekOrigin) override { return 0; }
  };
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  constexpr std::size_t kLarge = std::size_t{8} << 20;
  const std::vector<Byte> data(3 * kPiece + 5, Byte{7});
  const auto readThrough = [&] {
    classestesting::TPiecewiseStream stream(data);
    TStreamWindow window(stream, kPiece);
    const Byte* at = window.Begin();
    while (window.Has(at, 1)) at = window.End();
  };
  readThrough();
  // Something else took what the reserve kept meanwhile (a gathering, a smaller request); a large
  // range came back since.
  sys::ReleaseReservedPages();
  sys::ReturnPages(sys::TakePages(kLarge));
  ASSERT_EQ(sys::ReservedPages(kLarge), kLarge);
  for (int load = 0; load < 3; ++load) {
    TFailingStream unreadable;
    EXPECT_THROW(TStreamWindow(unreadable, kPiece), EReadError);
    readThrough();
  }
  EXPECT_EQ(sys::ReservedPages(kLarge), kLarge) << "the large range was cut";
}

// A plain memory stream is written in place from its position: the bytes before it stay, its size
// grows only when the writing goes past it, its position ends after the last byte, and writing may go
// on after a flush; reserved room is written in place. A stream of another class (here a memory
// stream's descendant) gets the same bytes through blocks that end on the stream's block boundaries.
TEST(ByteWriter, WritesInPlaceIntoAMemoryStreamAndOnBoundariesElsewhere) {
  struct Case {
    const char* Name;
    std::size_t Before;  // bytes the stream holds
    std::size_t At;      // where the writing starts
    std::size_t Count;   // bytes written
  };
  const Case cases[] = {
      {"empty", 0, 0, 0},
      {"into an empty stream", 0, 0, 300000},
      {"appended", 100, 100, 10},
      {"over the middle", 1000, 10, 20},
      {"over the middle and past the end", 1000, 990, 700000},
  };
  for (const Case& c : cases) {
    std::vector<Byte> before(c.Before);
    for (std::size_t i = 0; i < c.Before; ++i) before[i] = static_cast<Byte>(i % 251);
    std::vector<Byte> expected = before;
    const auto value = [](std::size_t i) { return static_cast<Byte>(i * 7 + 1); };
    if (expected.size() < c.At + c.Count) expected.resize(c.At + c.Count);
    for (std::size_t i = 0; i < c.Count; ++i) expected[c.At + i] = value(i);

    TMemoryStream memory;
    TBytesStream other;
    for (TMemoryStream* s : {&memory, static_cast<TMemoryStream*>(&other)}) {
      s->WriteBuffer(before.data(), static_cast<Int64>(before.size()));
      s->SetPosition(static_cast<Int64>(c.At));
      TByteWriter w(*s);
      // Half through Room, then a flush, the rest a value at a time.
      std::size_t i = 0;
      for (; i < c.Count / 2; i += 3) {
        const std::size_t n = std::min<std::size_t>(3, c.Count / 2 - i);
        Byte* p = w.Room(n);
        for (std::size_t k = 0; k < n; ++k) p[k] = value(i + k);
        w.Commit(p + n);
      }
      i = c.Count / 2;
      w.Flush();
      EXPECT_EQ(s->Position(), static_cast<Int64>(c.At + i)) << c.Name;
      for (; i < c.Count; ++i) w.PutValue(value(i));
      w.Flush();
      ASSERT_EQ(s->Size(), static_cast<Int64>(expected.size())) << c.Name;
      EXPECT_EQ(s->Position(), static_cast<Int64>(c.At + c.Count)) << c.Name;
      if (!expected.empty()) {
        EXPECT_EQ(std::memcmp(s->Memory(), expected.data(), expected.size()), 0) << c.Name;
      }
    }
  }

  TMemoryStream memory;
  memory.WriteBuffer("abc", 3);
  {
    TByteWriter w(memory);
    w.Reserve(1000);
    EXPECT_GE(memory.Capacity(), 1003);
    const Byte* before = w.Here();
    w.Put("xyz", 3);
    EXPECT_EQ(w.Here(), before + 3) << "reserved room is used in place";
    w.Flush();
  }
  EXPECT_EQ(memory.Size(), 6);
  EXPECT_EQ(std::memcmp(memory.Memory(), "abcxyz", 6), 0);

  // Blocks end on the stream's boundaries, wherever it started.
  constexpr std::size_t kBlock = TByteWriter::kBlockSize;
  TRecordingStream recording;
  recording.Bytes.resize(1000);
  {
    TByteWriter w(recording);
    std::vector<Byte> piece(5000, 9);
    for (std::size_t n = 0; n < 3 * kBlock; n += piece.size()) w.Put(piece.data(), piece.size());
    w.Flush();
  }
  ASSERT_GE(recording.Writes.size(), 3u);
  EXPECT_EQ(recording.Writes[0], kBlock - 1000);
  EXPECT_EQ(recording.Writes[1], kBlock);
}

TEST(WholeStreamBytes, InPlaceForMemoryAndReadOtherwise) {
  TBytesStream memory(std::vector<Byte>{1, 2, 3, 4});
  std::vector<Byte> holder;
  const auto span = WholeStreamBytes(memory, 1, holder);
  EXPECT_EQ(span.data(), static_cast<const Byte*>(memory.Memory()) + 1);
  EXPECT_EQ(span.size(), 3u);
  EXPECT_TRUE(holder.empty());
  EXPECT_TRUE(WholeStreamBytes(memory, 4, holder).empty());
  EXPECT_TRUE(WholeStreamBytes(memory, -1, holder).empty());
}

}  // namespace

TEST(SlabArena, ObjectsOfEverySizeStayApartAndFreedOnesComeBackByClass) {
  // Sizes at the edges of the 16-byte classes, the largest class and past it, enough of them to open a
  // second chunk: every object 16-aligned, keeping what was written into it while the others are written.
  sys::TPageReserve own(std::size_t{1} << 26);
  TSlabArena arena;
  arena.SetReserve(&own);
  const std::size_t sizes[] = {1, 15, 16, 17, 31, 100, 2047, 2048, 2049, 5000};
  std::vector<std::pair<Byte*, std::size_t>> held;
  for (int round = 0; round < 600; ++round)
    for (const std::size_t n : sizes) {
      Byte* p = round % 2 ? arena.AllocInline(n) : arena.Alloc(n);
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << n;
      std::memset(p, static_cast<int>(held.size() % 251), n);
      held.push_back({p, n});
    }
  EXPECT_EQ(arena.Live(), held.size());
  for (std::size_t i = 0; i < held.size(); ++i)
    ASSERT_TRUE(std::all_of(held[i].first, held[i].first + held[i].second,
                            [i](Byte b) { return b == static_cast<Byte>(i % 251); }))
        << i;

  struct Case {
    std::size_t Freed, Asked;
    bool Same;  // whether the object asked for is the one freed
  };
  const Case cases[] = {{17, 32, true}, {17, 16, false}, {16, 1, true}, {2048, 2033, true}, {100, 200, false}};
  for (const Case c : cases) {
    auto it = std::find_if(held.begin(), held.end(), [&](const auto& h) { return h.second == c.Freed; });
    ASSERT_NE(it, held.end());
    Byte* freed = it->first;
    arena.Free(freed, c.Freed);
    Byte* again = arena.Alloc(c.Asked);
    EXPECT_EQ(again == freed, c.Same) << c.Freed << " then " << c.Asked;
    *it = {again, c.Asked};
  }

  // A swap hands every object over; the last one freed rewinds the arena and its chunks go back.
  TSlabArena other;
  other.SetReserve(&own);
  other.Swap(arena);
  EXPECT_EQ(arena.Live(), 0u);
  EXPECT_EQ(other.Live(), held.size());
  const std::size_t before = own.Bytes();
  for (const auto& [p, n] : held) other.Free(p, n);
  EXPECT_EQ(other.Live(), 0u);
  EXPECT_GE(own.Bytes(), before + 2 * sys::kHugePageSize) << "both chunks went back to the reserve";
}
