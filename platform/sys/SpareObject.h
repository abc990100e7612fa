// The memory of one dropped object of a class made and dropped once per value on a per-row path (a
// blob stream per memo written, say), kept by its thread for the next one of the class, so the row
// costs no heap allocation and free. A class opts in with operator new/delete that call Take and Give;
// each class has a slot of its own, and what a thread keeps is freed when the thread ends.
// Under AddressSanitizer nothing is kept, so an object used after it is gone is still reported.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace sys {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kKeepSpareObjects = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kKeepSpareObjects = false;
#else
inline constexpr bool kKeepSpareObjects = true;
#endif
#else
inline constexpr bool kKeepSpareObjects = true;
#endif

template <class T>
class TSpareObject {
 public:
  static void* Take(std::size_t Size) {
    if (kKeepSpareObjects && Size == sizeof(T) && tSlot.Memory != nullptr) return std::exchange(tSlot.Memory, nullptr);
    return ::operator new(Size);
  }
  static void Give(void* P, std::size_t Size) noexcept {
    if (kKeepSpareObjects && P != nullptr && Size == sizeof(T) && tSlot.Memory == nullptr) {
      tSlot.Memory = P;
      return;
    }
    ::operator delete(P);
  }

 private:
  struct TSlot {
    void* Memory = nullptr;
    ~TSlot() { ::operator delete(Memory); }
  };
  static thread_local TSlot tSlot;
};

template <class T>
thread_local typename TSpareObject<T>::TSlot TSpareObject<T>::tSlot;

}  // namespace sys
