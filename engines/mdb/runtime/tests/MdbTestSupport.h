// Shared by the runtime's tests: a fixture that holds the runtime (memory manager, keyword hashes)
// with the system code page pinned to 936, and small byte helpers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbRuntime.h"
#include "platform/sys/CodePage.h"

class MdbRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::SetSystemCodePage(936);
    MdbRuntimeStartup();
  }
  void TearDown() override { MdbRuntimeShutdown(); }
};

// The native code of the EMdbException that Body raises; -1 when it raises none.
template <class F>
int NativeCodeOf(F&& Body) {
  try {
    Body();
  } catch (const EMdbException& E) {
    return E.NativeError;
  }
  return -1;
}

inline std::vector<Byte> HexBytes(std::string_view Hex) {
  std::vector<Byte> Out;
  for (std::size_t i = 0; i + 1 < Hex.size(); i += 2) {
    if (Hex[i] == ' ') { --i; continue; }
    Out.push_back(static_cast<Byte>(std::stoi(std::string(Hex.substr(i, 2)), nullptr, 16)));
  }
  return Out;
}

// The sanitizers' allocation hooks (absent from a build without them: the weak symbol is then null).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*Malloc)(const volatile void*, std::size_t),
                                                         void (*Free)(const volatile void*)) __attribute__((weak));

// The largest single block allocated while one of these lives, on any thread; shows a size a reader
// would take on a claim, which an allocator that reserves lazily hands out without complaint.
// Available() is False in a build without the sanitizers' hooks.
class TLargestAllocation {
 public:
  TLargestAllocation() {
    static const bool Installed = Available() && __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    (void)Installed;
    Largest().store(0);
    Recording().store(true);
  }
  ~TLargestAllocation() { Recording().store(false); }
  TLargestAllocation(const TLargestAllocation&) = delete;
  TLargestAllocation& operator=(const TLargestAllocation&) = delete;
  static bool Available() { return __sanitizer_install_malloc_and_free_hooks != nullptr; }
  std::size_t Bytes() const { return Largest().load(); }

 private:
  static std::atomic<std::size_t>& Largest() {
    static std::atomic<std::size_t> Value{0};
    return Value;
  }
  static std::atomic<bool>& Recording() {
    static std::atomic<bool> Value{false};
    return Value;
  }
  static void OnMalloc(const volatile void*, std::size_t Size) {
    if (!Recording().load(std::memory_order_relaxed)) return;
    std::size_t Seen = Largest().load(std::memory_order_relaxed);
    while (Size > Seen && !Largest().compare_exchange_weak(Seen, Size, std::memory_order_relaxed)) {
    }
  }
  static void OnFree(const volatile void*) {}
};
