#include "engines/mdb/storage/MdbPage.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/storage/MdbPageManager.h"
#include "engines/mdb/storage/tests/MdbStorageTestSupport.h"

using MdbPageTest = MdbStorageTest;

TEST_F(MdbPageTest, NewPageHasNoBufferAndTheStampIsPinned) {
  TMdbMemoryPageManager M;
  TMdbPage P(&M, nullptr);
  EXPECT_EQ(P.PageBuffer(), nullptr);
  EXPECT_EQ(P.PageNo(), -1);
  EXPECT_EQ(P.FStateType, dbstData);
  EXPECT_EQ(P.FTableID, -1);
  EXPECT_TRUE(P.IsHeaderCorrupted());
  P.AllocPageBuffer();
  const Byte Stamp[21] = {'A', 'C', 'S', 'P', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(P.PageBuffer(), Stamp, 21), 0);
  for (int i = 21; i < 4096; ++i) ASSERT_EQ(P.PageBuffer()[i], 0) << i;
  EXPECT_FALSE(P.IsHeaderCorrupted());
  EXPECT_EQ(NativeCodeOf([] { TMdbPage Q(nullptr, nullptr); }), 11867);
}

TEST_F(MdbPageTest, HeaderCheckExemptsIndexPages) {
  TMdbMemoryPageManager M;
  TMdbPage P(&M, nullptr);
  P.AllocPageBuffer();
  P.PageBuffer()[3] = 'Q';
  EXPECT_TRUE(P.IsHeaderCorrupted());
  P.FStateType = dbstIndex;
  EXPECT_FALSE(P.IsHeaderCorrupted());
}

TEST_F(MdbPageTest, EnlargeKeepsTheStoredBytesOfABorrowedBuffer) {
  TMdbMemoryPageManager M;
  TMdbPage P(&M, nullptr);
  EXPECT_EQ(NativeCodeOf([&] { P.EnlargePageBuffer(8192); }), 20038);
  M.InternalAddPage(&P);
  ASSERT_FALSE(P.OwnBuffer());
  Byte* Stored = M.StoredPage(P.PageNo());
  Stored[10] = 0x5A;
  EXPECT_EQ(NativeCodeOf([&] { P.EnlargePageBuffer(4095); }), 20039);
  P.EnlargePageBuffer(8192);
  EXPECT_TRUE(P.OwnBuffer());
  EXPECT_NE(P.PageBuffer(), Stored);
  EXPECT_EQ(std::memcmp(P.PageBuffer(), Stored, 4096), 0);
  P.PageBuffer()[10] = 1;
  EXPECT_EQ(Stored[10], 0x5A);
  EXPECT_EQ(MdbMemoryManager->GetMemoryBufferSize(P.PageBuffer()), 8192);
  M.InternalRemovePage(P.PageNo());
}

TEST_F(MdbPageTest, SortedPageArrayKeepsKeysAscendingAndReportsDuplicates) {
  TMdbSortedPageArray A(0, 10, 1000);
  for (int k : {5, 1, 9, 3}) A.Insert(k, nullptr);
  ASSERT_EQ(A.Count(), 4);
  EXPECT_EQ((std::vector<int>{A.GetKey(0), A.GetKey(1), A.GetKey(2), A.GetKey(3)}), (std::vector<int>{1, 3, 5, 9}));
  try {
    A.Insert(3, nullptr);
    FAIL();
  } catch (const EMdbException& E) {
    EXPECT_EQ(E.NativeError, 11803);
    EXPECT_NE(E.Message().find(u"PageNo = 3, index = 1"), String::npos);
  }
  TMdbSortedPageArray One(0, 10, 1000);
  One.Insert(7, nullptr);
  EXPECT_EQ(NativeCodeOf([&] { One.Insert(7, nullptr); }), 11802);

  TMdbSortedPageArray B(0, 10, 1000);
  EXPECT_EQ(NativeCodeOf([&] { B.Delete(1, false); }), 11799);
  B.Delete(1, true);
  for (int k : {1, 3, 5}) B.Insert(k, nullptr);
  B.Delete(4, true);
  EXPECT_EQ(B.Count(), 3);
  try {
    B.Delete(4, false);
    FAIL();
  } catch (const EMdbException& E) {
    EXPECT_EQ(E.NativeError, 11800);
    EXPECT_NE(E.Message().find(u"Key = 4, itemCount = 3"), String::npos);
  }
  TMdbPage* V = reinterpret_cast<TMdbPage*>(&B);
  B.SetValue(1, V);
  TMdbPage* Found = nullptr;
  EXPECT_EQ(B.Find(3, Found), 1);
  EXPECT_EQ(Found, V);
  EXPECT_EQ(B.Find(4, Found), -1);
  EXPECT_EQ(Found, nullptr);
  EXPECT_EQ(B.GetValue(7), nullptr);
  const struct { int Key; int Pos; } Positions[] = {{0, 0}, {1, 0}, {2, 1}, {5, 2}, {6, 3}};
  for (const auto& C : Positions) EXPECT_EQ(B.FindPosition(C.Key), C.Pos) << C.Key;
}

// ValueOf answers without a search from a map the list keeps beside its arrays: after every kind of
// change it must name the same page as Find, for numbers inside and outside the mapped range, numbers
// that come back after they went, and a list cut short (also far enough to give its room back).
TEST_F(MdbPageTest, SortedPageArrayValueOfAgreesWithFind) {
  constexpr std::int32_t Top = TMdbSortedPageArray::kMaxDirectKey;
  struct Step {
    char Op;  // 'i' Insert(v), 'd' Delete(v), 'p' DeleteAt(v), 's' SetValue(v), 'z' SetSize(v), 'm' Insert 1..v
    std::int32_t Value;
  };
  const std::vector<Step> Steps = {
      {'i', 5},  {'i', 0},   {'i', Top}, {'i', Top + 1}, {'i', -3}, {'i', 70000}, {'d', 5},   {'i', 5},
      {'p', 0},  {'s', 2},   {'p', 5},   {'d', Top + 1}, {'z', 2},  {'i', 7},     {'i', 6},   {'z', 0},
      {'i', 6},  {'m', 1200}, {'z', 3},  {'i', 900},    {'s', 0},  {'d', 1},     {'p', 99},  {'d', 12345}};
  TMdbSortedPageArray A(0, 10, 1000);
  std::deque<TMdbPage> Pages;
  TMdbMemoryPageManager M;
  const auto NewPage = [&]() {
    Pages.emplace_back(&M, nullptr);
    return &Pages.back();
  };
  std::set<std::int32_t> Seen;
  for (std::size_t s = 0; s < Steps.size(); ++s) {
    const auto [Op, v] = Steps[s];
    SCOPED_TRACE(testing::Message() << "step " << s << " " << Op << " " << v);
    switch (Op) {
      case 'i': A.Insert(v, NewPage()); break;
      case 'd': A.Delete(v, true); break;
      case 'p': A.DeleteAt(v); break;
      case 's': A.SetValue(v, NewPage()); break;
      case 'z': A.SetSize(v); break;
      case 'm':
        for (std::int32_t k = 1; k <= v; ++k)
          if (TMdbPage* Old = nullptr; A.Find(k, Old) < 0) A.Insert(k, NewPage());
        break;
    }
    for (std::int32_t i = 0; i < A.Count(); ++i) Seen.insert(A.GetKey(i));
    for (const std::int32_t Probe : Seen) {
      TMdbPage* Found = nullptr;
      A.Find(Probe, Found);
      ASSERT_EQ(A.ValueOf(Probe), Found) << Probe;
    }
  }
  EXPECT_EQ(A.Count(), 3);
}

TEST_F(MdbPageTest, PageArrayKeepsInsertionOrder) {
  TMdbPageArray A(0, 1, 100);
  for (int v : {8, 2, 6, 4}) A.Insert(v, false);
  EXPECT_EQ(A.Insert(8, true), -1);
  EXPECT_EQ(A.Count(), 4);
  EXPECT_EQ(NativeCodeOf([&] { A.Insert(6, false); }), 11812);
  A.DeleteByPosition(1);
  EXPECT_EQ((std::vector<int>{A.GetItem(0), A.GetItem(1), A.GetItem(2)}), (std::vector<int>{8, 6, 4}));
  A.Delete(99);
  A.Delete(8);
  EXPECT_EQ(A.Find(4), 1);
  EXPECT_EQ(A.GetItem(5), -1);
}

// Find, Insert and the deletes against a plain list: numbers in and outside the range that carries a
// bit, numbers that come back after they were deleted, and a list emptied and refilled, as a change
// set is at every commit.
TEST_F(MdbPageTest, PageArrayFindAgreesWithAScanOfItsItems) {
  constexpr std::int32_t Big = TMdbPageArray::kMaxMarkedValue;
  struct Step {
    char Op;  // 'i' Insert(v, true), 'x' Insert(v, false), 'd' Delete(v), 'p' DeleteByPosition(v), 'z' SetSize(v)
    std::int32_t Value;
  };
  const std::vector<Step> Steps = {
      {'i', 0},   {'i', 63},      {'i', 64},  {'i', 5000},  {'i', -7},  {'i', Big}, {'i', Big + 1}, {'i', 63},
      {'x', 64},  {'x', Big + 1}, {'x', -7},  {'d', 63},    {'i', 63},  {'p', 0},   {'d', Big + 1}, {'i', Big + 1},
      {'d', 999}, {'p', 42},      {'z', 2},   {'i', 5000},  {'i', 64},  {'z', 0},   {'i', 64},      {'i', 0},
      {'p', 1},   {'i', 1 << 20}, {'z', 4},   {'i', -1},    {'d', -1},  {'i', Big}, {'z', 1},       {'i', Big}};
  TMdbPageArray A(0, 1, 100);
  std::vector<std::int32_t> Model;
  const auto ModelFind = [&](std::int32_t v) {
    const auto It = std::find(Model.begin(), Model.end(), v);
    return It == Model.end() ? -1 : static_cast<std::int32_t>(It - Model.begin());
  };
  for (std::size_t s = 0; s < Steps.size(); ++s) {
    const auto [Op, v] = Steps[s];
    SCOPED_TRACE(testing::Message() << "step " << s << " " << Op << " " << v);
    switch (Op) {
      case 'i': {
        const std::int32_t Expected = ModelFind(v) >= 0 ? -1 : static_cast<std::int32_t>(Model.size());
        if (Expected >= 0) Model.push_back(v);
        EXPECT_EQ(A.Insert(v, true), Expected);
        break;
      }
      case 'x':
        ASSERT_GE(ModelFind(v), 0);
        EXPECT_EQ(NativeCodeOf([&] { A.Insert(v, false); }), 11812);
        break;
      case 'd':
        if (ModelFind(v) >= 0) Model.erase(Model.begin() + ModelFind(v));
        A.Delete(v);
        break;
      case 'p':
        if (v < static_cast<std::int32_t>(Model.size())) Model.erase(Model.begin() + v);
        A.DeleteByPosition(v);
        break;
      case 'z':
        // Grown items hold no page number (and are found as -1, like any other item).
        Model.resize(static_cast<std::size_t>(v), -1);
        A.SetSize(v);
        break;
    }
    ASSERT_EQ(A.Count(), static_cast<std::int32_t>(Model.size()));
    for (std::size_t i = 0; i < Model.size(); ++i) ASSERT_EQ(A.GetItem(static_cast<std::int32_t>(i)), Model[i]);
    for (const std::int32_t Probe : {0, 1, 42, 63, 64, 65, 999, 5000, 1 << 20, -1, -7, Big, Big + 1})
      ASSERT_EQ(A.Find(Probe), ModelFind(Probe)) << Probe;
  }
}

// A change of many pages: each number is asked for once as it is added (the bit answers) and every
// one is found again at its position.
TEST_F(MdbPageTest, PageArrayHoldsALargeChange) {
  constexpr std::int32_t N = 200000;
  TMdbPageArray A(0, 1, 100);
  for (std::int32_t v = 0; v < N; ++v) ASSERT_EQ(A.Insert(N - 1 - v, true), v);
  EXPECT_EQ(A.Insert(0, true), -1);
  EXPECT_EQ(A.Find(N - 1), 0);
  EXPECT_EQ(A.Find(0), N - 1);
  EXPECT_EQ(A.Find(N), -1);
  A.SetSize(0);
  EXPECT_EQ(A.Find(0), -1);
  EXPECT_EQ(A.Insert(0, true), 0);
}
