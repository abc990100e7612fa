// THandleTable<T>: entries named by 32-bit handles, for the values a record buffer or a row refers to
// without holding an address (no address may reach a stream, and a buffer's layout has 4 bytes for it).
// Handle 0 is never handed out, so a zeroed slot means "none". Entries live in fixed pages: adding one
// never moves another, and a reference to an entry stays good until that entry is freed. A freed
// handle is handed out again by a later Add (the latest freed first). Freeing needs no memory: the free
// handles are chained through a word beside each entry, so releasing millions of values at once never
// grows a list on fresh pages.
//
// The pages are whole memory pages from the process page reserve and go back to it when the table is
// cleared or destroyed, so a table filled again after another was dropped reuses memory the process
// already holds rather than faulting in fresh pages.
//
// LinkInEntry: the entry itself keeps a freed handle's link, so that it needs no word beside it. A table
// of addresses that are never odd (aligned pointers) keeps the link as an odd word, so an entry is 8 bytes
// rather than 16; a freed entry then reads as that word rather than as what it held, and IsFree tells the
// two apart. An entry of its own kind with room for a handle (TKeepsFreeLink: a 16-byte entry whose
// pointer and flags leave a 32-bit field unused while it is free) keeps the link there and says itself
// whether it is free, so it stays 16 bytes rather than 24.
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/sys/Pages.h"

// An entry that keeps a freed handle's link itself: SetNextFree(Next) marks it free with the next free
// handle after it, NextFree() gives that back, IsFree() tells a freed entry from a live one (a live
// entry is what T{} and the caller's writes made it, never one that reads as free).
template <class T>
concept TKeepsFreeLink = requires(T& Entry, const T& Kept, std::uint32_t Next) {
  Entry.SetNextFree(Next);
  { Kept.NextFree() } -> std::same_as<std::uint32_t>;
  { Kept.IsFree() } -> std::same_as<bool>;
};

template <class T, bool LinkInEntry = false>
class THandleTable {
  static constexpr bool kOwnLink = LinkInEntry && TKeepsFreeLink<T>;
  static_assert(!LinkInEntry || kOwnLink ||
                    (std::is_trivially_copyable_v<T> && sizeof(T) == sizeof(std::uintptr_t)),
                "a link kept in the entry needs a word-sized plain value or an entry that keeps it itself");

 public:
  using Handle = std::uint32_t;

  // Pages come from Reserve (the process reserve when null), which must outlive the table.
  explicit THandleTable(sys::TPageReserve* Reserve = nullptr) : FReserve(Reserve) {}
  // Pages taken from now on come from Reserve; those held go back where they came from.
  void SetReserve(sys::TPageReserve* Reserve) { FReserve = Reserve; }

  // A handle whose entry is T{} (reset when it was used before); raises std::length_error when 2^32 - 1
  // handles are live. A load adds handles by the hundred thousand into a table with none free: that
  // case is inline and short, everything else (a freed handle, a new page) out of line.
  Handle Add() {
    if (FFreeHead == 0 && FCount < FRoom) {
      const auto h = static_cast<Handle>(++FCount);
      // An entry of a trivially destructible kind is made when first handed out, in the cache line its
      // caller is about to fill, rather than a page of them at once ahead of use.
      if constexpr (kMadeOnUse) ::new (&SlotOf(h)) TSlot();
      return h;
    }
    return AddAside();
  }
  // The entry stays readable until the handle is handed out again (with LinkInEntry: see IsFree).
  void Free(Handle H) {
    SetNext(SlotOf(H), FFreeHead);
    FFreeHead = H;
    ++FFreeCount;
  }
  // Whether H was ever handed out (it may since have been freed).
  bool Contains(Handle H) const { return H != 0 && H <= FCount; }
  // Whether the handed-out H is free now.
  bool IsFree(Handle H) const
    requires LinkInEntry
  {
    if constexpr (kOwnLink) return (*this)[H].IsFree();
    else return (std::bit_cast<std::uintptr_t>((*this)[H]) & 1) != 0;
  }
  T& operator[](Handle H) { return SlotOf(H).Value; }
  const T& operator[](Handle H) const { return FPages[(H - 1) >> kPageBits].get()[(H - 1) & (kPageSize - 1)].Value; }
  std::size_t Count() const { return FCount; }  // handles handed out so far, live or freed
  std::size_t LiveCount() const { return FCount - FFreeCount; }
  // Every handle goes at once and the pages go back to the reserve: no work per entry beyond T's
  // destructor (none for the trivially destructible entries of the stores).
  void Clear() {
    FPages.clear();
    FFreeHead = 0;
    FFreeCount = 0;
    FCount = 0;
    FRoom = 0;
  }
  // Every handle goes at once, the pages stay for the next fill, and handles start again from 1: a table
  // emptied and filled again over and over neither grows its handles nor takes pages each time.
  void ClearKeepingPages() {
    // Entries made a page at a time are not made again on use: they are emptied here.
    if constexpr (!kMadeOnUse)
      for (std::size_t h = 1; h <= FCount; ++h) SlotOf(static_cast<Handle>(h)) = TSlot();
    FFreeHead = 0;
    FFreeCount = 0;
    FCount = 0;
  }
  // Exchanges every entry and page with Other; each keeps its reserve for the pages it takes later.
  void Swap(THandleTable& Other) noexcept {
    FPages.swap(Other.FPages);
    std::swap(FFreeHead, Other.FFreeHead);
    std::swap(FFreeCount, Other.FFreeCount);
    std::swap(FCount, Other.FCount);
    std::swap(FRoom, Other.FRoom);
  }

 private:
  static constexpr unsigned kPageBits = 12;
  static constexpr std::size_t kPageSize = std::size_t{1} << kPageBits;
  // The most handles ever handed out: 0 is never one, and the count stays below the largest handle.
  static constexpr std::size_t kMaxCount = std::size_t{std::numeric_limits<Handle>::max()} - 1;
  // The link sits in the entry's padding when it has some (a blob entry stays 24 bytes).
  struct TLinkedSlot {
    T Value{};
    Handle NextFree = 0;  // the next free handle after this one, while this one is free
  };
  struct TLeanSlot {
    T Value{};  // while free: the next free handle << 1 | 1, or as the entry keeps it (kOwnLink)
  };
  using TSlot = std::conditional_t<LinkInEntry, TLeanSlot, TLinkedSlot>;
  static_assert(!LinkInEntry || sizeof(TSlot) == sizeof(T), "a lean entry is its value alone");
  static Handle NextOf(const TSlot& Slot) {
    if constexpr (kOwnLink) return Slot.Value.NextFree();
    else if constexpr (LinkInEntry) return static_cast<Handle>(std::bit_cast<std::uintptr_t>(Slot.Value) >> 1);
    else return Slot.NextFree;
  }
  static void SetNext(TSlot& Slot, Handle Next) {
    if constexpr (kOwnLink) Slot.Value.SetNextFree(Next);
    else if constexpr (LinkInEntry) Slot.Value = std::bit_cast<T>(std::uintptr_t{Next} << 1 | 1);
    else Slot.NextFree = Next;
  }
  // Entries that need no destruction are made one by one as handles are first handed out (a page's
  // entries past Count() are never read); others a page at a time, so that every one can be destroyed.
  static constexpr bool kMadeOnUse = std::is_trivially_destructible_v<TSlot>;
  struct TPageReturn {
    bool Gathered;  // as the reserve handed the pages out (sys::TPages::Gathered)
    sys::TPageReserve* Reserve;  // where they go back: the process reserve when null
    void operator()(TSlot* Slots) const noexcept {
      if constexpr (!kMadeOnUse) std::destroy_n(Slots, kPageSize);
      const sys::TPages pages{Slots, sizeof(TSlot) * kPageSize, true, Gathered};
      if (Reserve) Reserve->Return(pages);
      else sys::ReturnPages(pages);
    }
  };
  TSlot& SlotOf(Handle H) { return FPages[(H - 1) >> kPageBits].get()[(H - 1) & (kPageSize - 1)]; }
  [[gnu::noinline]] Handle AddAside() {
    if (FFreeHead != 0) {
      const Handle h = FFreeHead;
      TSlot& slot = SlotOf(h);
      FFreeHead = NextOf(slot);
      slot = TSlot();
      --FFreeCount;
      return h;
    }
    if (FCount >= kMaxCount) throw std::length_error("too many handles");
    if (FCount >= FRoom) AddPage();
    const auto h = static_cast<Handle>(++FCount);
    if constexpr (kMadeOnUse) ::new (&SlotOf(h)) TSlot();
    return h;
  }
  void AddPage() {
    FPages.reserve(FPages.size() + 1);
    const std::size_t bytes = sizeof(TSlot) * kPageSize;
    const sys::TPages pages = FReserve ? FReserve->Take(bytes) : sys::TakePages(bytes);
    if (pages.Memory == nullptr) throw std::bad_alloc();
    std::unique_ptr<TSlot, TPageReturn> page(static_cast<TSlot*>(pages.Memory),
                                             TPageReturn{pages.Gathered, FReserve});
    if constexpr (!kMadeOnUse) std::uninitialized_value_construct_n(page.get(), kPageSize);
    FPages.push_back(std::move(page));
    FRoom = std::min(FPages.size() * kPageSize, kMaxCount);
  }

  sys::TPageReserve* FReserve = nullptr;
  std::vector<std::unique_ptr<TSlot, TPageReturn>> FPages;
  Handle FFreeHead = 0;  // 0: none free
  std::size_t FFreeCount = 0;
  std::size_t FCount = 0;
  // Handles the pages hold, short of the last ones: below it a new handle needs no page and no check.
  std::size_t FRoom = 0;
};
