// The guarded memory manager: method by size, guards, totals, reallocation and the growth helpers.
#include "engines/mdb/runtime/MdbMemory.h"

#include <cstring>
#include <thread>
#include <vector>

#include "MdbTestSupport.h"

namespace {

using MdbMemoryTest = MdbRuntimeTest;

// Each pair of sizes sits on both sides of a point where the method changes: up to 713 bytes gives
// 0, 714 to 64487 gives 2, 64488 to 1048563 gives 0 again, and 1048564 gives 2. Every block must
// also report its exact requested size, start on a 16-byte boundary and be nulled by
// FreeAndNilMem.
TEST_F(MdbMemoryTest, MethodFollowsTheAllocationSize) {
  struct Case {
    Int64 Size;
    Byte Method;
  };
  const Case Cases[] = {{1, 0}, {713, 0}, {714, 2}, {64487, 2}, {64488, 0}, {1048563, 0}, {1048564, 2}};
  for (const auto& C : Cases) {
    EXPECT_EQ(TMdbMemoryManager::MethodForSize(C.Size), C.Method) << C.Size;
    void* p = MdbMemoryManager->GetMem(C.Size);
    EXPECT_EQ(TMdbMemoryManager::BlockMethod(p), C.Method);
    EXPECT_EQ(MdbMemoryManager->GetMemoryBufferSize(p), C.Size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    MdbMemoryManager->FreeAndNilMem(p);
    EXPECT_EQ(p, nullptr);
  }
}

// Zero and negative sizes are expected to fail with 30286, and one byte past kMaxBlockSize with
// 30015. The last check requires that no refused request left anything counted in the total.
TEST_F(MdbMemoryTest, RefusedSizes) {
  EXPECT_EQ(NativeCodeOf([] { MdbMemoryManager->GetMem(0); }), 30286);
  EXPECT_EQ(NativeCodeOf([] { MdbMemoryManager->GetMem(-5); }), 30286);
  EXPECT_EQ(NativeCodeOf([] { MdbMemoryManager->GetMem(TMdbMemoryManager::kMaxBlockSize + 1); }), 30015);
  EXPECT_EQ(MdbMemoryManager->TotalMemAllocated(), 0);
}

TEST_F(MdbMemoryTest, GuardsCatchOverrunsAndForeignPointers) {
  void* p = MdbMemoryManager->GetMem(10);
  static_cast<Byte*>(p)[10] = 0;  // one byte past the end: the tail signature
  // Freeing a block whose tail signature is broken reports 30137, yet the pointer is still nulled
  // and its bytes leave the total, so the overrun does not leak the block.
  EXPECT_EQ(NativeCodeOf([&] { MdbMemoryManager->FreeAndNilMem(p); }), 30137);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(MdbMemoryManager->TotalMemAllocated(), 0);

  // Foreign is zeroed stack memory the manager never handed out; f points 16 bytes in, so the 16
  // bytes before it are all zero.
  alignas(16) Byte Foreign[32] = {};
  void* f = Foreign + 16;
  // Freeing it reports 30001 and, unlike the overrun case above, leaves the pointer untouched;
  // reallocating and sizing it report 30002 and 30005, while a null pointer simply has size 0.
  EXPECT_EQ(NativeCodeOf([&] { MdbMemoryManager->FreeAndNilMem(f); }), 30001);
  EXPECT_EQ(f, Foreign + 16);
  EXPECT_EQ(NativeCodeOf([&] { MdbMemoryManager->ReallocMem(f, 20, false); }), 30002);
  EXPECT_EQ(NativeCodeOf([&] { MdbMemoryManager->GetMemoryBufferSize(f); }), 30005);
  EXPECT_EQ(MdbMemoryManager->GetMemoryBufferSize(nullptr), 0);
}

TEST_F(MdbMemoryTest, TotalsAndReallocation) {
  const Int64 Before = MdbMemoryManager->TotalMemAllocated();
  // AllocMem both zeroes the block and adds exactly the requested 100 bytes to the total.
  void* p = MdbMemoryManager->AllocMem(100);
  EXPECT_EQ(MdbMemoryManager->TotalMemAllocated(), Before + 100);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(static_cast<Byte*>(p)[i], 0);
  MdbMemoryManager->FreeAndNilMem(p);
  EXPECT_EQ(MdbMemoryManager->TotalMemAllocated(), Before);

  void* b = MdbMemoryManager->GetMem(10);
  std::memset(b, 0xAB, 10);
  // Growing from 10 to 20 bytes keeps the ten 0xAB bytes and zeroes the ten new ones; the shrink
  // back to 10 then keeps that prefix, and the total follows the new size.
  MdbMemoryManager->ReallocMemAndClearTail(b, 20);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<Byte*>(b)[i], 0xAB);
  for (int i = 10; i < 20; ++i) EXPECT_EQ(static_cast<Byte*>(b)[i], 0);
  MdbMemoryManager->ReallocMem(b, 10, false);
  EXPECT_EQ(MdbMemoryManager->GetMemoryBufferSize(b), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<Byte*>(b)[i], 0xAB);
  EXPECT_EQ(MdbMemoryManager->TotalMemAllocated(), Before + 10);
  // A failing reallocation reports as 30014 and leaves the block.
  void* keep = b;
  EXPECT_EQ(NativeCodeOf([&] { MdbMemoryManager->ReallocMem(b, 0, false); }), 30014);
  EXPECT_EQ(b, keep);
  // An overrun of the old block is reported by the reallocation, which still hands out the new one.
  static_cast<Byte*>(b)[10] = 1;
  EXPECT_EQ(NativeCodeOf([&] { MdbMemoryManager->ReallocMem(b, 30, false); }), 30014);
  // b now holds a different, 30-byte block, so the overrun is reported without losing the caller's
  // handle on live memory.
  EXPECT_NE(b, keep);
  EXPECT_EQ(MdbMemoryManager->GetMemoryBufferSize(b), 30);
  MdbMemoryManager->FreeAndNilMem(b);
  EXPECT_EQ(MdbMemoryManager->TotalMemAllocated(), Before);
}

// Threads count their blocks apart: a block freed on another thread than the one that took it still
// leaves the total where it was, and the total never reads below nothing.
TEST_F(MdbMemoryTest, TotalsOfBlocksPassedBetweenThreads) {
  const Int64 Before = MdbMemoryManager->TotalMemAllocated();
  constexpr int kThreads = 4;
  constexpr int kBlocks = 200;
  std::vector<std::vector<void*>> Taken(kThreads);
  {
    std::vector<std::thread> Threads;
    for (int t = 0; t < kThreads; ++t)
      Threads.emplace_back([&, t] {
        for (int i = 0; i < kBlocks; ++i) Taken[t].push_back(MdbMemoryManager->GetMem(1 + i % 50));
      });
    for (std::thread& T : Threads) T.join();
  }
  // Sizes cycle through 1 to 50 four times over 200 blocks: 4 × 1275 = 5100 bytes per thread,
  // 20400 for all four.
  Int64 Sizes = 0;
  for (int i = 0; i < kBlocks; ++i) Sizes += 1 + i % 50;
  EXPECT_EQ(MdbMemoryManager->TotalMemAllocated(), Before + kThreads * Sizes);
  {
    // Each thread frees the blocks of the next one.
    std::vector<std::thread> Threads;
    for (int t = 0; t < kThreads; ++t)
      Threads.emplace_back([&, t] {
        // Thread t frees the list of thread t+1, and thread 3 wraps round to thread 0's, so each
        // list is emptied by exactly one thread and no vector is shared while the threads run; the
        // pointers are nulled in place through the reference.
        for (void*& P : Taken[(t + 1) % kThreads]) MdbMemoryManager->FreeAndNilMem(P);
      });
    for (std::thread& T : Threads) T.join();
  }
  EXPECT_EQ(MdbMemoryManager->TotalMemAllocated(), Before);
}

// 777 × 40960 (4096 × 10) bytes, from which the test expects a page limit of 777.
Int64 FakeFree() { return Int64(4096) * 10 * 777; }

// A plain TEST, not the fixture, so it starts with no manager and drives the reference count
// itself. Two acquires need two releases before the manager is gone, and a third release leaves
// the unsigned count at zero instead of wrapping it.
TEST(MdbMemoryLifetime, ReferencesAndPageLimit) {
  ASSERT_EQ(MdbMemoryManager, nullptr);
  SetMdbFreeMemorySource(&FakeFree);
  AcquireMemoryManager();
  AcquireMemoryManager();
  EXPECT_EQ(TempMemoryPageLimit, 777);
  ReleaseMemoryManager();
  EXPECT_NE(MdbMemoryManager, nullptr);
  ReleaseMemoryManager();
  EXPECT_EQ(MdbMemoryManager, nullptr);
  ReleaseMemoryManager();  // one too many is harmless
  EXPECT_EQ(ManagerReferenceCount, 0u);
  // Clears the FakeFree source installed at the start of the test.
  SetMdbFreeMemorySource(nullptr);
}

// Each size bound is inclusive: up to 10240 the step is 1024, up to 102400 it is 10240, up to
// 1048576 it is 102400, up to 10485760 it is 1048576, up to 104857600 it is 2097152, up to
// 1073741824 it is 10485760, and above that it is 104857600. Size 0 takes the smallest step.
TEST(MdbMemoryHelpers, ReallocDeltaSteps) {
  struct Case {
    Int64 Size, Step;
  };
  const Case Cases[] = {{0, 1024},           {10240, 1024},         {10241, 10240},         {102400, 10240},
                        {102401, 102400},    {1048576, 102400},     {1048577, 1048576},     {10485760, 1048576},
                        {10485761, 2097152}, {104857600, 2097152},  {104857601, 10485760},  {1073741824, 10485760},
                        {1073741825, 104857600}};
  for (const auto& C : Cases) EXPECT_EQ(CalcReallocDelta(C.Size), C.Step) << C.Size;
}

TEST(MdbMemoryHelpers, MoveOverlappingBytes) {
  for (int D : {-5, -3, -1, 0, 1, 3, 5}) {
    Byte Buf[32];
    for (int i = 0; i < 32; ++i) Buf[i] = Byte(i);
    Byte Expected[32];
    std::memcpy(Expected, Buf, 32);
    std::memmove(Expected + 10 + D, Expected + 10, 8);
    // Source comes first and destination second, the reverse of memmove, which the expected buffer
    // mirrors for shifts either way and for none.
    MoveOverlappingBytes(Buf + 10, Buf + 10 + D, 8);
    EXPECT_EQ(std::memcmp(Buf, Expected, 32), 0) << D;
  }
  Byte abcd[8] = {'a', 'b', 'c', 'd', 0};
  // Shifting "abcd" right by one over four bytes leaves the first byte in place, giving "aabcd"; a
  // count of 0 below moves nothing.
  MoveOverlappingBytes(abcd, abcd + 1, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(abcd), 5), "aabcd");
  MoveOverlappingBytes(abcd, abcd + 1, 0);
  EXPECT_EQ(abcd[1], 'a');
}

}  // namespace
