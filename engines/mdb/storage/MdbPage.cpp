/*
 * Manages page buffers, which a page either owns and frees or borrows from its manager and only
 * drops, and stamps or checks the disk header at their start. TMdbSortedPageArray keeps page
 * numbers ascending in KeyItems with their pages at the same positions in ValueItems, and mirrors
 * each key from 0 to kMaxDirectKey into FByKey; inserts, deletes, SetValue and SetSize update that
 * map along with the arrays. TMdbPageArray keeps distinct numbers in insertion order, with a
 * presence bit per number up to kMaxMarkedValue so that an absent number is rejected without a
 * scan. Both arrays size their storage through a TMdbGrowthPolicy and keep spare room.
 */
#include "engines/mdb/storage/MdbPage.h"

#include <algorithm>
#include <cstring>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbPageManager.h"
#include "engines/mdb/storage/MdbStorageConst.h"

// ---- TMdbPage ------------------------------------------------------------------------------------------

namespace {
TMdbPageManager* RequireManager(TMdbPageManager* M) {
  if (M == nullptr) throw EMdbException(EMdbNilPointer11867);
  return M;
}
}  // namespace

// LPageManager is declared before the size fields, so RequireManager throws 11867 before
// aPageManager is dereferenced for PageHeaderSize and PageSize.
TMdbPage::TMdbPage(TMdbPageManager* aPageManager, TMdbCache* aCache)
    : LPageManager(RequireManager(aPageManager)),
      LCache(aCache),
      FPageHeaderSize(aPageManager->PageHeaderSize()),
      FPageSize(aPageManager->PageSize()) {}

// The pointer is cleared before the free, and a failed free is only reported through
// MdbStorageDiagnostic, because an exception must not leave a destructor.
TMdbPage::~TMdbPage() {
  if (FOwnBuffer && FPageBuffer) {
    void* p = FPageBuffer;
    FPageBuffer = nullptr;
    try {
      MdbMemoryManager->FreeAndNilMem(p);
    } catch (const Exception& E) {
      MdbStorageDiagnostic(E.Message());
    }
  }
}

void TMdbPage::AllocPageBuffer() {
  // The new buffer is the page's own; an owned one it replaces is freed rather than lost.
  FreeAndNilPageBuffer();
  FPageBuffer = static_cast<Byte*>(MdbMemoryManager->AllocMem(FPageSize));
  InitPageHeader();
}

void TMdbPage::InitPageHeader() {
  auto* H = PageHeader();
  std::memcpy(H->Signature, kPageSignature, 4);
  H->NextPageNo = -1;
  H->ObjectID = -1;
  H->CRC32 = 0;
  H->PageType = 0;
  H->CRCType = 0;
  H->CipherType = 0;
}

void TMdbPage::FreeAndNilPageBuffer() {
  // A borrowed buffer is the manager's stored page: only the reference is dropped.
  if (FPageBuffer && FOwnBuffer) MdbMemoryManager->FreeAndNilMem(FPageBuffer);
  FPageBuffer = nullptr;
  // Resetting to owned means the next buffer placed here counts as the page's own unless
  // SetOwnBuffer(false) follows.
  FOwnBuffer = true;
}

// Example with PageSize 4096 and NewSize 8192: an owned buffer is reallocated with bytes
// 4096..8191 cleared; a borrowed one gets a new 8192-byte copy holding its first 4096 bytes and a
// zeroed tail.
void TMdbPage::EnlargePageBuffer(std::int32_t NewSize) {
  if (FPageBuffer == nullptr) throw EMdbException(EMdbInvalidPageBuffer);
  if (NewSize < FPageSize) throw EMdbException(EMdbInvalidPageModification);
  if (FOwnBuffer) {
    void* p = FPageBuffer;
    MdbMemoryManager->ReallocMemAndClearTail(p, NewSize);
    FPageBuffer = static_cast<Byte*>(p);
  } else {
    auto* Copy = static_cast<Byte*>(MdbMemoryManager->GetMem(NewSize));
    std::memcpy(Copy, FPageBuffer, static_cast<std::size_t>(FPageSize));
    std::memset(Copy + FPageSize, 0, static_cast<std::size_t>(NewSize - FPageSize));
    FPageBuffer = Copy;
    FOwnBuffer = true;
  }
}

// A borrowed or missing buffer is replaced without being freed, copied or stamped, so the new
// bytes are whatever GetMem returns.
void TMdbPage::OwnBufferForOverwrite() {
  if (FOwnBuffer && FPageBuffer) return;
  FPageBuffer = static_cast<Byte*>(MdbMemoryManager->GetMem(FPageSize));
  FOwnBuffer = true;
}

// A page without a buffer counts as corrupted; index pages ask the manager, and other pages are
// judged only by the four signature bytes.
bool TMdbPage::IsHeaderCorrupted() const {
  if (FPageBuffer == nullptr) return true;
  if (FStateType == dbstIndex) return LPageManager->ChecksIndexPageHeader(FPageNo);
  return std::memcmp(FPageBuffer, kPageSignature, 4) != 0;
}

// ---- TMdbSortedPageArray -----------------------------------------------------------------------------

TMdbSortedPageArray::TMdbSortedPageArray(std::int32_t Size, std::int32_t DefaultAllocBy, std::int32_t MaximumAllocBy)
    : FPolicy(DefaultAllocBy, MaximumAllocBy) {
  SetSize(Size);
}

void TMdbSortedPageArray::SetSize(std::int32_t NewSize) {
  // Map entries of the keys being dropped are cleared while KeyItems still holds them; a negative
  // NewSize drops every item.
  for (std::int32_t i = std::max(NewSize, 0); i < ItemCount; ++i) UnmapKey(KeyItems[static_cast<std::size_t>(i)]);
  Resize(NewSize);
}

void TMdbSortedPageArray::Resize(std::int32_t NewSize) {
  // Room is kept across shrinking: a change set is emptied at every commit and a shared list loses
  // and regains single pages all the time; giving the room back each time reallocated (and cleared)
  // the arrays on every change. Room is given back only when the list fell far below it.
  if (NewSize < 0) NewSize = 0;
  if (NewSize > FAllocItemCount) {
    const auto Alloc = static_cast<std::int32_t>(FPolicy.NewAllocation(NewSize, ItemCount, FAllocItemCount));
    KeyItems.resize(static_cast<std::size_t>(Alloc));
    ValueItems.resize(static_cast<std::size_t>(Alloc));
    FAllocItemCount = Alloc;
  } else if (NewSize < ItemCount && FAllocItemCount > 1024 && FAllocItemCount > 4 * NewSize) {
    FAllocItemCount = 2 * NewSize;
    KeyItems.resize(static_cast<std::size_t>(FAllocItemCount));
    KeyItems.shrink_to_fit();
    ValueItems.resize(static_cast<std::size_t>(FAllocItemCount));
    ValueItems.shrink_to_fit();
  }
  ItemCount = NewSize;
}

// Only the room changes; ItemCount and FByKey stay as they are.
void TMdbSortedPageArray::Reserve(std::int32_t Count) {
  if (Count <= FAllocItemCount) return;
  KeyItems.resize(static_cast<std::size_t>(Count));
  ValueItems.resize(static_cast<std::size_t>(Count));
  FAllocItemCount = Count;
}

std::int32_t TMdbSortedPageArray::FindPosition(std::int32_t Key) const {
  const auto Begin = KeyItems.begin();
  // lower_bound needs KeyItems[0..ItemCount) ascending, which Insert keeps by always inserting at
  // FindPosition.
  return static_cast<std::int32_t>(std::lower_bound(Begin, Begin + ItemCount, Key) - Begin);
}

std::int32_t TMdbSortedPageArray::IndexOfKey(std::int32_t Key) const {
  const std::int32_t Pos = FindPosition(Key);
  return Pos < ItemCount && KeyItems[Pos] == Key ? Pos : -1;
}

std::int32_t TMdbSortedPageArray::Find(std::int32_t Key, TMdbPage*& Value) const {
  const std::int32_t i = IndexOfKey(Key);
  Value = i >= 0 ? ValueItems[i] : nullptr;
  return i;
}

void TMdbSortedPageArray::MapKey(std::int32_t Key, TMdbPage* Value) {
  if (Key < 0 || Key > kMaxDirectKey) return;
  const auto k = static_cast<std::size_t>(Key);
  // The map grows to at least Key + 1 entries, doubling up to kMaxDirectKey + 1: from 0 entries
  // key 5 gives 6, and from 6 entries key 6 gives 12.
  if (k >= FByKey.size()) FByKey.resize(std::max(k + 1, std::min(2 * FByKey.size(), std::size_t(kMaxDirectKey) + 1)));
  FByKey[k] = Value;
}

void TMdbSortedPageArray::InsertAt(std::int32_t Index, std::int32_t Key, TMdbPage* Value) {
  // Room first: a failed allocation leaves the list and its map as they were.
  if (Key >= 0 && Key <= kMaxDirectKey && static_cast<std::size_t>(Key) >= FByKey.size()) MapKey(Key, nullptr);
  Resize(ItemCount + 1);
  // Resize has already raised ItemCount, so the old items from Index to the old end move up one
  // slot.
  std::copy_backward(KeyItems.begin() + Index, KeyItems.begin() + ItemCount - 1, KeyItems.begin() + ItemCount);
  std::copy_backward(ValueItems.begin() + Index, ValueItems.begin() + ItemCount - 1, ValueItems.begin() + ItemCount);
  KeyItems[Index] = Key;
  ValueItems[Index] = Value;
  MapKey(Key, Value);
}

void TMdbSortedPageArray::DeleteAt(std::int32_t Index) {
  if (Index < 0 || Index >= ItemCount) return;
  UnmapKey(KeyItems[static_cast<std::size_t>(Index)]);
  std::copy(KeyItems.begin() + Index + 1, KeyItems.begin() + ItemCount, KeyItems.begin() + Index);
  std::copy(ValueItems.begin() + Index + 1, ValueItems.begin() + ItemCount, ValueItems.begin() + Index);
  Resize(ItemCount - 1);
}

void TMdbSortedPageArray::Insert(std::int32_t Key, TMdbPage* Value) {
  const std::int32_t Pos = FindPosition(Key);
  if (Pos < ItemCount && KeyItems[Pos] == Key) {
    // The exception carries the key and, when the list holds more than one item, its position.
    if (ItemCount == 1) throw EMdbException(EMdbPageAlreadyExists11802, {Key, 0});
    throw EMdbException(EMdbPageAlreadyExists11803, {Key, Pos});
  }
  InsertAt(Pos, Key, Value);
}

void TMdbSortedPageArray::Delete(std::int32_t Key, bool IgnoreErrors) {
  if (ItemCount == 0) {
    if (IgnoreErrors) return;
    throw EMdbException(EMdbInvalidItemCountPages, {ItemCount});
  }
  const std::int32_t i = IndexOfKey(Key);
  if (i < 0) {
    if (IgnoreErrors) return;
    throw EMdbException(EMdbElementNotFound, {Key, ItemCount});
  }
  DeleteAt(i);
}

TMdbPage* TMdbSortedPageArray::GetValue(std::int32_t ItemIndex) const {
  return ItemIndex >= 0 && ItemIndex < ItemCount ? ValueItems[ItemIndex] : nullptr;
}

void TMdbSortedPageArray::SetValue(std::int32_t ItemIndex, TMdbPage* Value) {
  if (ItemIndex < 0 || ItemIndex >= ItemCount) return;
  ValueItems[ItemIndex] = Value;
  MapKey(KeyItems[static_cast<std::size_t>(ItemIndex)], Value);
}

// ---- TMdbPageArray -----------------------------------------------------------------------------------

TMdbPageArray::TMdbPageArray(std::int32_t Size, std::int32_t DefaultAllocBy, std::int32_t MaximumAllocBy)
    : FPolicy(DefaultAllocBy, MaximumAllocBy) {
  SetSize(Size);
}

void TMdbPageArray::Mark(std::int32_t Value, bool Present) {
  if (Value < 0 || Value > kMaxMarkedValue) return;
  const auto Word = static_cast<std::size_t>(Value) / 64;
  const std::uint64_t Bit = std::uint64_t{1} << (static_cast<unsigned>(Value) % 64);
  if (Present) {
    // The bit words grow at least to the needed word and otherwise by doubling; new words start
    // clear.
    if (Word >= FPresent.size()) FPresent.resize(std::max(Word + 1, FPresent.size() * 2), 0);
    FPresent[Word] |= Bit;
  } else if (Word < FPresent.size()) {
    FPresent[Word] &= ~Bit;
  }
}

bool TMdbPageArray::MaybePresent(std::int32_t Value) const {
  // Values outside the marked range answer "maybe", so Find falls back to a full scan for them.
  if (Value < 0 || Value > kMaxMarkedValue) return true;
  const auto Word = static_cast<std::size_t>(Value) / 64;
  return Word < FPresent.size() && (FPresent[Word] >> (static_cast<unsigned>(Value) % 64) & 1) != 0;
}

void TMdbPageArray::Resize(std::int32_t NewSize) {
  // An empty array gives back all its storage at once instead of going through the growth policy.
  if (NewSize <= 0) {
    FItems.clear();
    FItems.shrink_to_fit();
    FItemCount = FAllocItemCount = 0;
    return;
  }
  const auto Alloc = static_cast<std::int32_t>(FPolicy.NewAllocation(NewSize, FItemCount, FAllocItemCount));
  if (Alloc != FAllocItemCount) {
    FItems.resize(static_cast<std::size_t>(Alloc));
    FAllocItemCount = Alloc;
  }
  FItemCount = NewSize;
}

void TMdbPageArray::SetSize(std::int32_t NewSize) {
  const std::int32_t Old = FItemCount;
  // Bits of the dropped items are cleared first; new items are set to -1, which Mark ignores, so
  // no bit is set for them.
  for (std::int32_t i = std::max(NewSize, 0); i < Old; ++i) Mark(FItems[i], false);
  Resize(NewSize);
  for (std::int32_t i = Old; i < FItemCount; ++i) FItems[i] = -1;
}

std::int32_t TMdbPageArray::Find(std::int32_t Value) const {
  if (!MaybePresent(Value)) return -1;
  // The bit only says the value may be present; a scan still finds its position.
  for (std::int32_t i = 0; i < FItemCount; ++i)
    if (FItems[i] == Value) return i;
  return -1;
}

std::int32_t TMdbPageArray::Insert(std::int32_t Value, bool InsertIfNotExist) {
  const std::int32_t i = Find(Value);
  if (i >= 0) {
    // With InsertIfNotExist a present value is not an error: the caller gets -1 and the list is
    // unchanged.
    if (InsertIfNotExist) return -1;
    throw EMdbException(EMdbPageAlreadyExists11812, {Value, i});
  }
  Resize(FItemCount + 1);
  FItems[FItemCount - 1] = Value;
  Mark(Value, true);
  return FItemCount - 1;
}

void TMdbPageArray::DeleteByPosition(std::int32_t Pos) {
  if (Pos < 0 || Pos >= FItemCount) return;
  Mark(FItems[Pos], false);
  // Items after Pos shift down one place, which keeps the insertion order.
  for (std::int32_t i = Pos; i + 1 < FItemCount; ++i) FItems[i] = FItems[i + 1];
  Resize(FItemCount - 1);
}

void TMdbPageArray::Delete(std::int32_t Value) { DeleteByPosition(Find(Value)); }

std::int32_t TMdbPageArray::GetItem(std::int32_t ItemIndex) const {
  return ItemIndex >= 0 && ItemIndex < FItemCount ? FItems[ItemIndex] : -1;
}
