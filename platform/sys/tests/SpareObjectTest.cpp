#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/sys/SpareObject.h"

namespace {

struct TRowObject {
  static void* operator new(std::size_t Size) { return sys::TSpareObject<TRowObject>::Take(Size); }
  static void operator delete(void* P, std::size_t Size) noexcept { sys::TSpareObject<TRowObject>::Give(P, Size); }
  long Value[4] = {};
};

struct TDerivedRowObject : TRowObject {
  long More[8] = {};
};

TEST(SpareObject, ADroppedObjectsMemoryServesTheNextOneOfItsClass) {
  void* first = nullptr;
  {
    auto a = std::make_unique<TRowObject>();
    a->Value[0] = 1;
    first = a.get();
  }
  auto b = std::make_unique<TRowObject>();
  // Kept only where no sanitizer needs to see each object go.
  EXPECT_EQ(b.get() == first, sys::kKeepSpareObjects);
  // One spare at a time: the second dropped while one is kept goes back to the heap.
  auto c = std::make_unique<TRowObject>();
  b.reset();
  c.reset();
  // Another size (a derived class) neither takes nor leaves the spare.
  auto d = std::make_unique<TDerivedRowObject>();
  d->More[7] = 7;
  d.reset();
  // A thread's spare is its own and is freed when the thread ends (the leak check would see it).
  std::thread([] { auto e = std::make_unique<TRowObject>(); }).join();
}

}  // namespace
