/*
 * Implements the guarded allocator. GetMem mallocs one block per request, writes the size, method
 * byte and head signature just before the pointer it returns, writes a tail signature just after
 * the caller's bytes, and adds the size to a striped total. FreeAndNilMem and ReallocMem check the
 * head signature before touching a block and the tail on the way out, keeping the total in step.
 * AcquireMemoryManager and ReleaseMemoryManager create and delete the one shared instance by
 * reference count. Two sizing and copying helpers for growable buffers follow.
 */
#include "engines/mdb/runtime/MdbMemory.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"

TMdbMemoryManager* MdbMemoryManager = nullptr;
std::uint32_t ManagerReferenceCount = 0;
// Holds until the first AcquireMemoryManager sets it from free memory.
std::int32_t TempMemoryPageLimit = 1000;

namespace {

// The allocation starts kLeadPad bytes before the header, so the caller's bytes sit on 16 bytes.
constexpr std::size_t kLeadPad = 7;
// Four size bytes, one method byte and four signature bytes; with the pad, P lies exactly 16 bytes
// past malloc's base and keeps its alignment.
constexpr std::size_t kHeaderSize = 9;
constexpr std::size_t kFront = kLeadPad + kHeaderSize;  // 16
static_assert(kFront % 16 == 0);

std::uint32_t LoadU32(const void* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void StoreU32(void* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

Int64 SystemFreeMemory() {
  const long Pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long PageSize = ::sysconf(_SC_PAGESIZE);
  if (Pages <= 0 || PageSize <= 0) return 0;
  return Int64(Pages) * PageSize;
}

TMdbFreeMemorySource FreeMemorySource = &SystemFreeMemory;

}  // namespace

void SetMdbFreeMemorySource(TMdbFreeMemorySource Source) { FreeMemorySource = Source ? Source : &SystemFreeMemory; }

// The 13 guard bytes count: a 713-byte request is 726 and stays on the heap, while 714 bytes go
// global.
Byte TMdbMemoryManager::MethodForSize(Int64 BufferSize) {
  const Int64 Alloc = BufferSize + kGuardOverhead;
  if (Alloc <= 726) return kMethodHeap;
  if (Alloc <= 64500) return kMethodGlobal;
  if (Alloc <= 1048576) return kMethodHeap;
  return kMethodGlobal;
}

Byte TMdbMemoryManager::BlockMethod(const void* Buffer) { return static_cast<const Byte*>(Buffer)[-5]; }

void TMdbMemoryManager::AddTotal(Int64 Delta) {
  // Threads take stripes in turn as they first allocate, so a few sessions on threads of their own
  // each count on a line of their own.
  static std::atomic<std::size_t> NextStripe{0};
  // Fixed at a thread's first call, round-robin, so the seventeenth thread shares the first one's
  // stripe.
  thread_local const std::size_t Stripe = NextStripe.fetch_add(1, std::memory_order_relaxed) % kTotalStripes;
  FTotalMemAllocated[Stripe].Bytes.fetch_add(Delta, std::memory_order_relaxed);
}

Int64 TMdbMemoryManager::TotalMemAllocated() const {
  Int64 Sum = 0;
  for (const TTotalStripe& S : FTotalMemAllocated) Sum += S.Bytes.load(std::memory_order_relaxed);
  // The stripes are not read at one instant, so the sum can dip below zero while blocks come and
  // go; it is reported as 0 then.
  return std::max<Int64>(Sum, 0);
}

void* TMdbMemoryManager::GetMem(Int64 BufferSize) {
  if (BufferSize <= 0) throw EMdbException(EMdbCannotAllocateZero);
  if (BufferSize > kMaxBlockSize)
    throw EMdbException(EMdbGetMemError, {Format(SMdbSizeTooLarge, {BufferSize, kMaxBlockSize})});
  // Pad, header, caller's bytes and tail: a 100-byte request mallocs 120 bytes.
  const std::size_t Total = kLeadPad + static_cast<std::size_t>(BufferSize + kGuardOverhead);
  auto* Base = static_cast<Byte*>(std::malloc(Total));
  if (Base == nullptr) throw EMdbException(EMdbGetMemError, {std::u16string_view(msg::SOutOfMemory)});
  Byte* P = Base + kFront;
  StoreU32(P - 9, static_cast<std::uint32_t>(BufferSize));
  P[-5] = MethodForSize(BufferSize);
  StoreU32(P - 4, kHeadSignature);
  StoreU32(P + BufferSize, kTailSignature);
  AddTotal(BufferSize);
  return P;
}

void* TMdbMemoryManager::AllocMem(Int64 BufferSize) {
  void* P = GetMem(BufferSize);
  std::memset(P, 0, static_cast<std::size_t>(BufferSize));
  return P;
}

void TMdbMemoryManager::FreeAndNilMem(void*& Buffer) {
  auto* P = static_cast<Byte*>(Buffer);
  if (P == nullptr || LoadU32(P - 4) != kHeadSignature) throw EMdbException(EMdbInvalidPointer30001);
  const std::uint32_t Size = LoadU32(P - 9);
  // Checked before freeing but raised after, so an overrun block is still released and the
  // caller's pointer nilled.
  const bool TailOk = LoadU32(P + Size) == kTailSignature;
  AddTotal(-Int64(Size));
  // Spoil the signature so that a second free of the same pointer is refused if the memory is reused.
  StoreU32(P - 4, 0);
  std::free(P - kFront);
  Buffer = nullptr;
  if (!TailOk) throw EMdbException(EMdbMemoryOverrun);
}

void TMdbMemoryManager::ReallocMem(void*& Buffer, Int64 BufferSize, bool ClearTail) {
  auto* Old = static_cast<Byte*>(Buffer);
  if (Old == nullptr || LoadU32(Old - 4) != kHeadSignature) throw EMdbException(EMdbInvalidPointer30002);
  const Int64 OldSize = LoadU32(Old - 9);
  // With the old block intact the system may resize it in place (large blocks are remapped, not
  // copied), which keeps a buffer grown step by step linear in its final size.
  if (BufferSize > 0 && BufferSize <= kMaxBlockSize && LoadU32(Old + OldSize) == kTailSignature) {
    const std::size_t Total = kLeadPad + static_cast<std::size_t>(BufferSize + kGuardOverhead);
    // A failed realloc leaves the old block as it was, so the copy path below still finds it
    // valid.
    if (auto* Base = static_cast<Byte*>(std::realloc(Old - kFront, Total))) {
      // realloc kept the leading bytes, head signature included, so only size, method and tail are
      // rewritten; when the block grows without ClearTail, the old tail signature stays among the
      // caller's bytes.
      Byte* P = Base + kFront;
      StoreU32(P - 9, static_cast<std::uint32_t>(BufferSize));
      P[-5] = MethodForSize(BufferSize);
      StoreU32(P + BufferSize, kTailSignature);
      if (ClearTail && BufferSize > OldSize) std::memset(P + OldSize, 0, static_cast<std::size_t>(BufferSize - OldSize));
      AddTotal(BufferSize - OldSize);
      Buffer = P;
      return;
    }
  }
  // If GetMem raises here, Buffer still names the old block. Growing 100 bytes to 300 copies 100
  // and, with ClearTail, zeroes the other 200.
  void* New = nullptr;
  MdbWrap(EMdbReallocMemError, false, [&] {
    New = GetMem(BufferSize);
    std::memcpy(New, Old, static_cast<std::size_t>(std::min(OldSize, BufferSize)));
    if (ClearTail && BufferSize > OldSize)
      std::memset(static_cast<Byte*>(New) + OldSize, 0, static_cast<std::size_t>(BufferSize - OldSize));
    void* OldPtr = Old;
    try {
      FreeAndNilMem(OldPtr);
    } catch (...) {
      // The old block is gone (an overrun is reported after freeing it); the new one is the caller's.
      Buffer = New;
      throw;
    }
  });
  Buffer = New;
}

Int64 TMdbMemoryManager::GetMemoryBufferSize(const void* Buffer) const {
  if (Buffer == nullptr) return 0;
  const auto* P = static_cast<const Byte*>(Buffer);
  if (LoadU32(P - 4) != kHeadSignature) throw EMdbException(EMdbInvalidPointer30005);
  return LoadU32(P - 9);
}

Int64 TMdbMemoryManager::GetFreeMemorySize() const { return FreeMemorySource(); }

void AcquireMemoryManager() {
  if (ManagerReferenceCount == 0) {
    MdbMemoryManager = new TMdbMemoryManager;
    // A tenth of free memory counted in 4,096-byte pages: 8 GiB free gives 209,715 pages.
    TempMemoryPageLimit = static_cast<std::int32_t>(MdbMemoryManager->GetFreeMemorySize() / 10 / 4096);
  }
  ++ManagerReferenceCount;
}

void ReleaseMemoryManager() {
  // The count never goes below zero; the instance is deleted when it reaches 0.
  if (ManagerReferenceCount >= 2) --ManagerReferenceCount;
  else ManagerReferenceCount = 0;
  if (ManagerReferenceCount == 0 && MdbMemoryManager != nullptr) {
    delete MdbMemoryManager;
    MdbMemoryManager = nullptr;
  }
}

// 50,000 bytes grow by 10,240; 5,000,000 bytes grow by 1,048,576.
Int64 CalcReallocDelta(Int64 Size) {
  if (Size <= 10240) return 1024;
  if (Size <= 102400) return 10240;
  if (Size <= 1048576) return 102400;
  if (Size <= 10485760) return 1048576;
  if (Size <= 104857600) return 2097152;
  if (Size <= 1073741824) return 10485760;
  return 104857600;
}

void MoveOverlappingBytes(const void* Source, void* Dest, std::int32_t Count) {
  if (Count <= 0) return;
  const auto* S = static_cast<const Byte*>(Source);
  auto* D = static_cast<Byte*>(Dest);
  const std::ptrdiff_t Delta = D - S;
  // When Dest is one to three bytes past Source, bytes are copied from the last one down, so each
  // source byte is read before being overwritten. When Dest is one to three bytes before, they are
  // copied upward. Any other distance goes to memmove.
  if (Delta >= 1 && Delta <= 3) {
    for (std::int32_t i = Count - 1; i >= 0; --i) D[i] = S[i];
  } else if (Delta >= -3 && Delta <= -1) {
    for (std::int32_t i = 0; i < Count; ++i) D[i] = S[i];
  } else {
    std::memmove(D, S, static_cast<std::size_t>(Count));
  }
}
