/*
 * Implements growable containers that keep a count in use apart from an allocated count. The
 * integer, record-id, wide-string and block-header arrays all ask TMdbGrowthPolicy when their
 * storage should change, while the pointer list applies its own stepwise variant. Record-id arrays
 * sort in one of three orders picked by FInMemory and FTemporary, and they binary-search only when
 * FSorted says the items follow that order. The wide string list wraps every public change in
 * Changing, which takes the write lock and then fires FOnChange; the Internal helpers assume the
 * lock is already held. The bit set keeps a running count of set bits in step with its bytes, and
 * it rebuilds itself from a stream into a staged copy that is swapped in only after every check
 * passes.
 */
#include "engines/mdb/runtime/MdbContainers.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "platform/classes/StringList.h"
#include "platform/rtl/SysUtils.h"

// ---- growth policy ---------------------------------------------------------------------------------

Int64 TMdbGrowthPolicy::NewAllocation(Int64 NewSize, Int64 ItemCount, Int64 AllocItemCount) {
  // An empty or negative request frees the storage outright, whatever the steps are.
  if (NewSize <= 0) return 0;
  if (NewSize > AllocItemCount) {
    // The step doubles before it is used, so a fresh policy with step 10 and cap 1000, growing an
    // empty array to 1 item, allocates 20: the step becomes 20, and 0 + 20 > 1.
    AllocBy = std::min(AllocBy * 2, MaxAllocBy);
    return AllocItemCount + AllocBy > NewSize ? AllocItemCount + AllocBy : NewSize;
  }
  // Shrinking needs a real drop below the count in use and a surplus over the shrink step: with
  // 100 allocated and in use and a shrink step of 10, NewSize 95 keeps 100 (surplus 5), while
  // NewSize 80 cuts to exactly 80 and makes the step 20.
  if (NewSize < ItemCount && AllocItemCount - NewSize > deAllocBy) {
    deAllocBy = std::min(deAllocBy * 2, MaxAllocBy);
    return NewSize;
  }
  // Any size between the count and the allocation leaves the storage as it is.
  return AllocItemCount;
}

// ---- TMdbIntegerArray ------------------------------------------------------------------------------

TMdbIntegerArray::TMdbIntegerArray(std::int32_t Size, std::int32_t DefaultAllocBy, std::int32_t MaximumAllocBy)
    : FPolicy(DefaultAllocBy, MaximumAllocBy) {
  // A positive Size starts with exactly Size zeros in use and no spare room; zero or negative
  // leaves the array empty.
  if (Size > 0) {
    Items.assign(static_cast<std::size_t>(Size), 0);
    ItemCount = AllocItemCount = Size;
  }
}

void TMdbIntegerArray::Assign(const TMdbIntegerArray* Source) {
  if (Source == nullptr || Source == this) return;
  SetSize(Source->ItemCount);
  // SetSize has made at least Source->ItemCount slots, so the copy stays in range.
  std::copy_n(Source->Items.begin(), Source->ItemCount, Items.begin());
}

void TMdbIntegerArray::SetSize(std::int32_t NewSize) {
  NewSize = std::max(NewSize, 0);
  const auto Alloc = static_cast<std::int32_t>(FPolicy.NewAllocation(NewSize, ItemCount, AllocItemCount));
  if (Alloc != AllocItemCount) {
    Items.resize(static_cast<std::size_t>(Alloc), 0);
    AllocItemCount = Alloc;
  }
  // Slots exposed by growth are zeroed even when the storage did not change, because a shrink that
  // kept the allocation, or Delete's shift, leaves old values behind the count.
  for (std::int32_t i = ItemCount; i < NewSize; ++i) Items[i] = 0;
  ItemCount = NewSize;
}

void TMdbIntegerArray::Append(std::int32_t Value) {
  SetSize(ItemCount + 1);
  Items[ItemCount - 1] = Value;
}

void TMdbIntegerArray::Delete(std::int32_t ItemNo) {
  // An index outside the count is ignored silently, unlike TMdbList::Delete, which throws.
  if (ItemNo < 0 || ItemNo >= ItemCount) return;
  std::copy(Items.begin() + ItemNo + 1, Items.begin() + ItemCount, Items.begin() + ItemNo);
  SetSize(ItemCount - 1);
}

std::int32_t TMdbIntegerArray::IndexOf(std::int32_t Value) const {
  // Linear scan; with duplicates the first position wins, and -1 means absent.
  for (std::int32_t i = 0; i < ItemCount; ++i)
    if (Items[i] == Value) return i;
  return -1;
}

bool TMdbIntegerArray::Add(std::int32_t Value) {
  // Keeps the array free of duplicates: a value already present is not appended again, and false
  // is returned.
  if (IsValueExists(Value)) return false;
  Append(Value);
  return true;
}

// ---- TMdbList --------------------------------------------------------------------------------------

TMdbList::TMdbList(std::int32_t Size, std::int32_t DefaultAllocBy, std::int32_t MaximumAllocBy)
    : FDeAllocBy(DefaultAllocBy), FAllocBy(DefaultAllocBy), FMaxAllocBy(MaximumAllocBy) {
  // Unlike the arrays, a positive Size reserves null slots but leaves Count at zero.
  if (Size > 0) {
    FCapacity = Size;
    FItems.assign(static_cast<std::size_t>(Size), nullptr);
  }
}

void* TMdbList::Items(std::int32_t Index) const {
  // The index is checked against the count, not the capacity, so spare slots are never readable.
  if (Index < 0 || Index >= FCount) throw EMdbException(EMdbInvalidIndex11611, {Index, FCount});
  return FItems[Index];
}

void TMdbList::SetItems(std::int32_t Index, void* Item) {
  if (Index < 0 || Index >= FCount) throw EMdbException(EMdbInvalidIndex11610, {Index, FCount});
  FItems[Index] = Item;
}

void TMdbList::SetCapacity(std::int32_t Value) {
  if (Value < 0) throw EMdbException(EMdbInvalidCapacity);
  // Zero drops the storage and the count together; Clear, SetCount of zero or less, and deleting
  // the last item all empty the list this way.
  if (Value == 0) {
    FItems.clear();
    FItems.shrink_to_fit();
    FCount = FCapacity = 0;
    return;
  }
  if (Value > FCapacity) {
    // Growing doubles the step first, as TMdbGrowthPolicy does, and takes whichever of the step or
    // the requested value reaches further.
    FAllocBy = std::min(FAllocBy * 2, FMaxAllocBy);
    FCapacity = std::max(FCapacity + FAllocBy, Value);
  } else if (FCapacity - Value > FDeAllocBy) {
    FCapacity -= FDeAllocBy;
    FDeAllocBy = std::min(FDeAllocBy * 2, FMaxAllocBy);
  }
  FItems.resize(static_cast<std::size_t>(FCapacity), nullptr);
  // Asking for less than the count drops the items past the resulting capacity.
  FCount = std::min(FCount, FCapacity);
}

void TMdbList::SetCount(std::int32_t Value) {
  if (Value <= 0) {
    SetCapacity(0);
    return;
  }
  // Capacity only grows here; a smaller count keeps the storage, and the slots between the old and
  // the new count are set to null.
  if (Value > FCapacity) SetCapacity(Value);
  for (std::int32_t i = FCount; i < Value; ++i) FItems[i] = nullptr;
  FCount = Value;
}

std::int32_t TMdbList::IndexOf(const void* Item) const {
  for (std::int32_t i = 0; i < FCount; ++i)
    if (FItems[i] == Item) return i;
  return -1;
}

void TMdbList::Add(void* Item) {
  // Called with the next count on every add, so besides growing it may also trim one shrink step
  // when the capacity is well above the count.
  SetCapacity(FCount + 1);
  FItems[FCount] = Item;
  ++FCount;
}

void TMdbList::Remove(void* Item) {
  const std::int32_t i = IndexOf(Item);
  if (i >= 0) Delete(i);
}

void TMdbList::Delete(std::int32_t Index) {
  if (Index < 0 || Index >= FCount) throw EMdbException(EMdbInvalidIndex11612, {Index, FCount});
  // Deleting the only item frees the storage instead of shifting.
  if (FCount == 1) {
    SetCapacity(0);
    return;
  }
  std::copy(FItems.begin() + Index + 1, FItems.begin() + FCount, FItems.begin() + Index);
  --FCount;
  // Passing the new count may trim the capacity by a step, under SetCapacity's rules.
  SetCapacity(FCount);
}

// ---- TMdbRecordIDArray -----------------------------------------------------------------------------

TMdbRecordIDArray::TMdbRecordIDArray(std::int32_t Size, std::int32_t DefaultAllocBy, std::int32_t MaximumAllocBy)
    : FPolicy(DefaultAllocBy, MaximumAllocBy) {
  if (Size > 0) {
    Items.resize(static_cast<std::size_t>(Size));
    ItemCount = AllocItemCount = Size;
  }
}

void TMdbRecordIDArray::SetSize(std::int32_t NewSize) {
  NewSize = std::max(NewSize, 0);
  const auto Alloc = static_cast<std::int32_t>(FPolicy.NewAllocation(NewSize, ItemCount, AllocItemCount));
  if (Alloc != AllocItemCount) {
    Items.resize(static_cast<std::size_t>(Alloc));
    AllocItemCount = Alloc;
  }
  // Entries exposed by growth are not reset here; they hold default values or what an earlier,
  // larger size left there, and Append and Insert write the entry they expose.
  ItemCount = NewSize;
}

void TMdbRecordIDArray::Append(const TMdbRecordID& Value) {
  SetSize(ItemCount + 1);
  Items[ItemCount - 1] = Value;
}

void TMdbRecordIDArray::Insert(std::int32_t ItemNo, const TMdbRecordID& Value) {
  if (ItemNo < 0) ItemNo = 0;
  if (ItemNo >= ItemCount - 1 || ItemCount == 0) {
    Append(Value);
    return;
  }
  SetSize(ItemCount + 1);
  // Moves the items from ItemNo up by one slot, backward because source and destination overlap,
  // which frees ItemNo for the new value.
  std::copy_backward(Items.begin() + ItemNo, Items.begin() + ItemCount - 1, Items.begin() + ItemCount);
  Items[ItemNo] = Value;
}

void TMdbRecordIDArray::Delete(std::int32_t ItemNo) {
  if (ItemNo < 0 || ItemNo >= ItemCount) return;
  std::copy(Items.begin() + ItemNo + 1, Items.begin() + ItemCount, Items.begin() + ItemNo);
  SetSize(ItemCount - 1);
}

int TMdbRecordIDArray::CompareRecordID(const TMdbRecordID& A, const TMdbRecordID& B) const {
  auto Sign = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
  // In memory only PageNo counts, so two ids with the same PageNo and different PageItemNo compare
  // equal.
  if (FInMemory) return Sign(A.PageNo, B.PageNo);
  if (FTemporary) {
    if (A.PageItemNo != B.PageItemNo) return Sign(A.PageItemNo, B.PageItemNo);
    // Read as unsigned, a negative PageNo sorts after every non-negative one in the temporary
    // order.
    return Sign(static_cast<std::uint32_t>(A.PageNo), static_cast<std::uint32_t>(B.PageNo));
  }
  if (A.PageNo != B.PageNo) return Sign(A.PageNo, B.PageNo);
  return Sign(A.PageItemNo, B.PageItemNo);
}

void TMdbRecordIDArray::SortByRecordNumber() {
  // Record numbers of an index range come in key order, that is at random: a comparison sort
  // mispredicts about every other branch. A byte at a time, least significant first (a stable pass per
  // byte, none for a byte all numbers share), costs a few passes over the ids.
  const auto n = static_cast<std::size_t>(ItemCount);
  // Flipping the sign bit maps signed order onto unsigned: -1 (0xFFFFFFFF) becomes 0x7FFFFFFF and
  // 0 becomes 0x80000000, so -1 still sorts first.
  const auto Key = [](const TMdbRecordID& R) { return static_cast<std::uint32_t>(R.PageNo) ^ 0x80000000u; };
  const auto Less = [&](const TMdbRecordID& A, const TMdbRecordID& B) { return Key(A) < Key(B); };
  // A range of a key that follows the records' order (a primary key filled in order) comes sorted:
  // one look says so, where the passes would move every id three times.
  if (std::is_sorted(Items.begin(), Items.begin() + ItemCount, Less)) return;
  // Below 256 ids, std::sort on the same key is used, with no counting table and no second buffer.
  if (n < 256) {
    std::sort(Items.begin(), Items.begin() + ItemCount, Less);
    return;
  }
  // The passes alternate between the items and this buffer, with From always holding the latest
  // order.
  std::vector<TMdbRecordID> Other(n);
  TMdbRecordID* From = Items.data();
  TMdbRecordID* To = Other.data();
  for (unsigned Shift = 0; Shift < 32; Shift += 8) {
    // Count[b + 1] counts the ids whose current byte is b, so that after the running sum Count[b]
    // is the first output slot for byte b; bytes 2, 0, 2 give slot 0 for byte 0 and slot 1 for
    // byte 2.
    std::size_t Count[257] = {};
    for (std::size_t i = 0; i < n; ++i) ++Count[((Key(From[i]) >> Shift) & 0xFF) + 1];
    // If the first id's bucket holds all n, every id shares this byte, and the pass is skipped
    // without swapping buffers.
    if (Count[((Key(From[0]) >> Shift) & 0xFF) + 1] == n) continue;
    for (std::size_t b = 1; b <= 256; ++b) Count[b] += Count[b - 1];
    // Writing in input order keeps ids with equal bytes in the previous pass's order, which is
    // what lets least-significant-first passes sort the whole key.
    for (std::size_t i = 0; i < n; ++i) To[Count[(Key(From[i]) >> Shift) & 0xFF]++] = From[i];
    std::swap(From, To);
  }
  // After an odd number of passes the result sits in the buffer and is copied back.
  if (From != Items.data()) std::copy(From, From + n, Items.data());
}

void TMdbRecordIDArray::Sort() {
  // The order's mode is decided once, not in every comparison: a bitmap of an index range sorts tens
  // of thousands of ids, and a comparison that asked the mode each time cost a tenth of such a query.
  const auto Begin = Items.begin(), End = Items.begin() + ItemCount;
  if (FInMemory) {
    SortByRecordNumber();
  } else if (FTemporary) {
    const auto Key = [](const TMdbRecordID& R) {
      // Packs PageItemNo above the unsigned PageNo, so one 64-bit comparison orders by PageItemNo
      // and then by PageNo.
      return std::uint64_t(R.PageItemNo) << 32 | std::uint64_t(static_cast<std::uint32_t>(R.PageNo));
    };
    std::sort(Begin, End, [&](const TMdbRecordID& A, const TMdbRecordID& B) { return Key(A) < Key(B); });
  } else {
    std::sort(Begin, End, [](const TMdbRecordID& A, const TMdbRecordID& B) {
      return A.PageNo != B.PageNo ? A.PageNo < B.PageNo : A.PageItemNo < B.PageItemNo;
    });
  }
  // FSorted now stands for the current mode's order, and the binary search in FindRecordByID holds
  // only while FInMemory and FTemporary stay as they were at this call.
  FSorted = true;
}

std::int32_t TMdbRecordIDArray::FindRecordByID(const TMdbRecordID& RecordID) const {
  // With 10 items or fewer, or when the array is not marked sorted, a linear scan is used.
  if (FSorted && ItemCount > 10) {
    std::int32_t Lo = 0, Hi = ItemCount - 1;
    while (Lo <= Hi) {
      const std::int32_t Mid = Lo + (Hi - Lo) / 2;
      const int c = CompareRecordID(Items[Mid], RecordID);
      if (c == 0) return Mid;
      if (c < 0) Lo = Mid + 1;
      else Hi = Mid - 1;
    }
    return -1;
  }
  for (std::int32_t i = 0; i < ItemCount; ++i)
    if (Items[i].PageNo == RecordID.PageNo && Items[i].PageItemNo == RecordID.PageItemNo) return i;
  return -1;
}

// ---- TMdbWideStringList ----------------------------------------------------------------------------

TMdbWideStringList::TMdbWideStringList(std::int32_t Size, std::int32_t DefaultAllocBy, std::int32_t MaximumAllocBy)
    : FPolicy(DefaultAllocBy, MaximumAllocBy),
      FThreadSync(std::make_unique<TMdbQueuedReadWriteThreadSync>(this, AnsiString())) {
  // The policy sizes the storage, so Size 5 with step 10 gives 20 slots and 5 empty strings in
  // use.
  if (Size > 0) InternalSetSize(Size);
}

TMdbWideStringList::~TMdbWideStringList() {
  // Every slot is wiped, including the spare ones past the count.
  for (auto& S : FItems) WipeWideString(S, true);
}

template <class F>
decltype(auto) TMdbWideStringList::Changing(F&& Body) {
  // Notify is declared before the guard and so destroyed after it: FOnChange runs once the write
  // lock is released, and also during unwinding when Body throws.
  struct Notify {
    TMdbWideStringList* List;
    ~Notify() {
      if (List->FOnChange) List->FOnChange(List);
    }
  } N{this};
  TMdbLockGuard Guard(*FThreadSync, true);
  return Body();
}

void TMdbWideStringList::InternalSetSize(std::int32_t NewSize) {
  NewSize = std::max(NewSize, 0);
  const auto Alloc = static_cast<std::int32_t>(FPolicy.NewAllocation(NewSize, FItemCount, FAllocItemCount));
  // Dropped strings are wiped before the storage shrinks, and they stay wiped in spare slots when
  // the allocation is kept.
  for (std::int32_t i = NewSize; i < FItemCount; ++i) WipeWideString(FItems[i], true);
  if (Alloc != FAllocItemCount) {
    FItems.resize(static_cast<std::size_t>(Alloc));
    // Only a size of zero returns the vector's memory.
    if (Alloc == 0) FItems.shrink_to_fit();
    FAllocItemCount = Alloc;
  }
  FItemCount = NewSize;
}

void TMdbWideStringList::SetSize(std::int32_t NewSize) {
  // InternalSetSize, InternalAdd and InternalIndexOf expect the lock to be held; the public
  // methods take it through Changing or a read guard.
  Changing([&] { InternalSetSize(NewSize); });
}

std::int32_t TMdbWideStringList::Count() const {
  TMdbLockGuard Guard(*FThreadSync, false);
  return FItemCount;
}

String TMdbWideStringList::Strings(std::int32_t Index) const {
  TMdbLockGuard Guard(*FThreadSync, false);
  if (Index < 0 || Index >= FItemCount) return String();
  // Returned by value under the read lock, so the caller keeps the string after the lock is
  // released.
  return FItems[Index];
}

void TMdbWideStringList::SetStrings(std::int32_t Index, const String& Value) {
  Changing([&] {
    // An index outside the count changes nothing, but FOnChange still fires, because Notify runs
    // on every exit from Changing.
    if (Index < 0 || Index >= FItemCount) return;
    WipeWideString(FItems[Index], true);
    FItems[Index] = Value;
    // FUnicode only turns on here; SetText is where it is recomputed from the whole text.
    if (HasCharsAboveLatin1(Value)) FUnicode = true;
  });
}

std::int32_t TMdbWideStringList::InternalIndexOf(std::u16string_view Value) const {
  for (std::int32_t i = 0; i < FItemCount; ++i)
    if (FItems[i] == Value) return i;
  return -1;
}

std::int32_t TMdbWideStringList::InternalAdd(const String& Value) {
  InternalSetSize(FItemCount + 1);
  FItems[FItemCount - 1] = Value;
  if (HasCharsAboveLatin1(Value)) FUnicode = true;
  return FItemCount - 1;
}

std::int32_t TMdbWideStringList::Add(const String& Value, bool bAddIfNotExists) {
  return Changing([&] {
    // With bAddIfNotExists an existing value returns -1 and adds nothing; otherwise duplicates are
    // allowed, and the new index is returned.
    if (bAddIfNotExists && InternalIndexOf(Value) >= 0) return -1;
    return InternalAdd(Value);
  });
}

std::int32_t TMdbWideStringList::IndexOf(std::u16string_view Value) const {
  TMdbLockGuard Guard(*FThreadSync, false);
  return InternalIndexOf(Value);
}

String TMdbWideStringList::Text() const {
  TMdbLockGuard Guard(*FThreadSync, false);
  String Result;
  for (std::int32_t i = 0; i < FItemCount; ++i) {
    Result += FItems[i];
    // Every line, the last included, ends with CRLF; an empty list gives an empty string.
    Result += u"\r\n";
  }
  return Result;
}

void TMdbWideStringList::SetText(std::u16string_view Value) {
  Changing([&] {
    InternalSetSize(0);
    std::size_t Start = 0, i = 0;
    while (i < Value.size()) {
      const char16_t c = Value[i];
      // CR, LF and NUL each end a line, and CR directly followed by LF is one break: a CR LF b LF
      // LF c gives "a", "b", "" and "c", while a trailing break adds no empty line.
      if (c == u'\r' || c == u'\n' || c == u'\0') {
        InternalAdd(String(Value.substr(Start, i - Start)));
        if (c == u'\r' && i + 1 < Value.size() && Value[i + 1] == u'\n') ++i;
        Start = i + 1;
      }
      ++i;
    }
    if (Start < Value.size()) InternalAdd(String(Value.substr(Start)));
    // Recomputing from the whole text also clears the flag when no line has wide characters.
    FUnicode = HasCharsAboveLatin1(Value);
  });
}

void TMdbWideStringList::QuickSort(std::int32_t Min, std::int32_t Max) {
  while (Min < Max) {
    std::int32_t i = Min, j = Max;
    // The middle element is copied as the pivot, since swaps may move that element during the
    // partition.
    const String Pivot = FItems[static_cast<std::size_t>(Min + (Max - Min) / 2)];
    do {
      while (CompareWideStrings(FItems[i], Pivot, false) < 0) ++i;
      while (CompareWideStrings(FItems[j], Pivot, false) > 0) --j;
      if (i <= j) {
        if (i != j) std::swap(FItems[i], FItems[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    // A pass that moved neither index would repeat the same range forever, so the sort stops with
    // an exception instead.
    if (i == Min && j == Max) throw EMdbException(EMdbSortErrorWideStringList, {i, j, Min, Max, FItemCount});
    // The smaller side recurses and the larger one loops, which keeps the recursion depth
    // logarithmic in the count.
    if (j - Min < Max - i) {
      QuickSort(Min, j);
      Min = i;
    } else {
      QuickSort(i, Max);
      Max = j;
    }
  }
}

void TMdbWideStringList::Sort() {
  Changing([&] {
    if (FItemCount > 1) QuickSort(0, FItemCount - 1);
  });
}

void TMdbWideStringList::Assign(const TPersistent* Source) {
  if (Source == nullptr) throw EMdbException(EMdbNilPointer11947);
  if (Source == this) return;
  if (const auto* List = dynamic_cast<const TMdbWideStringList*>(Source)) {
    // Read the source under its own lock first, so that two lists assigned to each other from two
    // threads cannot hold one lock each and wait for the other.
    const std::int32_t N = List->Count();
    std::vector<String> Copy;
    Copy.reserve(static_cast<std::size_t>(N));
    for (std::int32_t i = 0; i < N; ++i) Copy.push_back(List->Strings(i));
    Changing([&] {
      InternalSetSize(0);
      for (auto& S : Copy) InternalAdd(S);
    });
    return;
  }
  if (const auto* Strings = dynamic_cast<const TStrings*>(Source)) {
    Changing([&] {
      InternalSetSize(0);
      // A TStrings that is not a TMdbWideStringList is read directly, inside this list's write
      // lock.
      for (int i = 0; i < Strings->Count(); ++i) InternalAdd(Strings->Get(i));
    });
    return;
  }
  // Any other class is refused, with its address in at least eight hex digits and its class name.
  throw EMdbException(EMdbInvalidSourceObject,
                      {IntToHex(static_cast<Int64>(reinterpret_cast<std::uintptr_t>(Source)), 8), Source->ClassName()});
}

void TMdbWideStringList::ExportToTstrings(TStrings* Destination) const {
  if (Destination == nullptr) throw EMdbException(EMdbNilPointer12110);
  // Strings are appended to what Destination already holds; it is not cleared.
  for (std::int32_t i = 0; i < FItemCount; ++i) Destination->Add(FItems[i]);
}

// ---- TMdbBitsArray ---------------------------------------------------------------------------------

namespace {
// The sum goes through Int64 so that a count near the Int32 maximum cannot overflow; 9 bits need 2
// bytes, 8 bits need 1.
std::int32_t ByteCount(std::int32_t Bits) { return Bits <= 0 ? 0 : static_cast<std::int32_t>((Int64(Bits) + 7) / 8); }

std::int32_t CountSetBits(const Byte* Bits, std::int32_t BitCount) {
  std::int32_t n = 0;
  const std::int32_t Full = BitCount / 8;
  // Whole bytes are counted with popcount and the bits of a partial last byte one at a time, so
  // bits past BitCount are never counted.
  for (std::int32_t i = 0; i < Full; ++i) n += std::popcount(static_cast<unsigned>(Bits[i]));
  for (std::int32_t b = Full * 8; b < BitCount; ++b) n += (Bits[b / 8] >> (b % 8)) & 1;
  return n;
}
}  // namespace

TMdbBitsArray::~TMdbBitsArray() { SetSize(0); }

// Exchanges buffer and counts together without allocating, which lets LoadFromStream commit a
// staged copy with no step left that could throw.
void TMdbBitsArray::Swap(TMdbBitsArray& Other) noexcept {
  std::swap(FBits, Other.FBits);
  std::swap(FBitCount, Other.FBitCount);
  std::swap(FNonZeroBitCount, Other.FNonZeroBitCount);
}

void TMdbBitsArray::SetSize(std::int32_t Value) {
  if (Value <= 0) {
    if (FBits) {
      // The member is nulled before the free, and a throwing free is swallowed, so the array ends
      // up empty and the destructor never throws.
      void* p = FBits;
      FBits = nullptr;
      try {
        MdbMemoryManager->FreeAndNilMem(p);
      } catch (...) {
      }
    }
    FBitCount = FNonZeroBitCount = 0;
    return;
  }
  const Int64 Bytes = ByteCount(Value);
  if (FBits == nullptr) {
    FBits = static_cast<Byte*>(MdbMemoryManager->AllocMem(Bytes));
  } else {
    void* p = FBits;
    MdbMemoryManager->ReallocMemAndClearTail(p, Bytes);
    FBits = static_cast<Byte*>(p);
  }
  // Only shrinking recounts the set bits; on growth the count is kept, which takes the added bits
  // to be clear.
  if (Value < FBitCount) {
    // Bits of the last byte beyond the new count are cleared, so that growing again reads zeros.
    if (Value % 8 != 0) FBits[Value / 8] &= static_cast<Byte>((1u << (Value % 8)) - 1);
    FNonZeroBitCount = CountSetBits(FBits, Value);
  }
  FBitCount = Value;
}

bool TMdbBitsArray::GetBit(std::int32_t BitNo) const {
  if (BitNo < 0 || BitNo >= FBitCount) throw EMdbException(EMdbInvalidBitNo10394, {BitNo, FBitCount});
  return (FBits[BitNo / 8] >> (BitNo % 8)) & 1;
}

void TMdbBitsArray::SetBit(std::int32_t BitNo, bool Value) {
  if (BitNo < 0 || BitNo >= FBitCount) throw EMdbException(EMdbInvalidBitNo10395, {BitNo, FBitCount});
  Byte& b = FBits[BitNo / 8];
  const Byte Mask = static_cast<Byte>(1u << (BitNo % 8));
  const bool Old = (b & Mask) != 0;
  // Returning early for an unchanged bit keeps FNonZeroBitCount exact: it moves only when a bit
  // actually flips.
  if (Old == Value) return;
  if (Value) {
    b |= Mask;
    ++FNonZeroBitCount;
  } else {
    b &= static_cast<Byte>(~Mask);
    --FNonZeroBitCount;
  }
}

bool TMdbBitsArray::Find(bool Value, std::int32_t& BitNo) const {
  for (std::int32_t i = 0; i < FBitCount; ++i) {
    // Scans from bit 0; BitNo is written only on success, and false leaves it as it was.
    if (((FBits[i / 8] >> (i % 8)) & 1) == static_cast<int>(Value)) {
      BitNo = i;
      return true;
    }
  }
  return false;
}

void TMdbBitsArray::SaveToStream(TStream* Stream) const {
  WriteValueToStream(FBitCount, Stream, 10398);
  WriteValueToStream(FNonZeroBitCount, Stream, 10427);
  if (FBitCount > 0) {
    if (FBits == nullptr) throw EMdbException(EMdbNilPointer10399);
    WriteBufferToStream(FBits, ByteCount(FBitCount), Stream, 10400);
  }
}

void TMdbBitsArray::LoadFromStream(TStream* Stream) {
  const auto Bits = ReadValueFromStream<std::int32_t>(Stream, 10401);
  if (Bits < 0) throw EMdbException(EMdbInvalidStreamData10401, {Format(u"bit count %d", {Bits})});
  const auto SetBits = ReadValueFromStream<std::int32_t>(Stream, 10426);
  if (SetBits < 0 || SetBits > Bits)
    throw EMdbException(EMdbInvalidStreamData10426, {Format(u"set-bit count %d of %d bits", {SetBits, Bits})});
  const Int64 Bytes = ByteCount(Bits);
  // Checking the remaining length before allocating refuses a count the stream cannot back; a
  // position past the end gives a negative remainder, reported as 0.
  const Int64 Pos = Stream->Position();
  const Int64 Left = Stream->Size() - Pos;
  if (Bytes > Left) throw EMdbException(EMdbCannotReadStream10402, {Pos, Stream->Size(), Bytes, std::max<Int64>(Left, 0)});
  // Everything is built in Staged, so any throw below leaves this array untouched, and Staged's
  // destructor frees its buffer.
  TMdbBitsArray Staged;
  if (Bits > 0) {
    Staged.SetSize(Bits);
    ReadBufferFromStream(Staged.FBits, Bytes, Stream, 10402);
    // Bits past the count in the last byte are not part of the set.
    if (Bits % 8 != 0) Staged.FBits[Bits / 8] &= static_cast<Byte>((1u << (Bits % 8)) - 1);
    const std::int32_t Counted = CountSetBits(Staged.FBits, Bits);
    if (Counted != SetBits)
      throw EMdbException(EMdbInvalidStreamData10426, {Format(u"set-bit count %d, %d bits set", {SetBits, Counted})});
    Staged.FNonZeroBitCount = SetBits;
  }
  // After the swap, Staged holds the old buffer and frees it on return.
  Swap(Staged);
}

// ---- TMdbCompressedStreamBlockHeadersArray ---------------------------------------------------------

void TMdbCompressedStreamBlockHeadersArray::SetSize(Int64 NewSize) {
  NewSize = std::max<Int64>(NewSize, 0);
  const Int64 Alloc = FPolicy.NewAllocation(NewSize, ItemCount, AllocItemCount);
  if (Alloc != AllocItemCount) {
    // Items and Positions are resized together, so an index names the same block in both.
    Items.resize(static_cast<std::size_t>(Alloc));
    Positions.resize(static_cast<std::size_t>(Alloc));
    AllocItemCount = Alloc;
  }
  ItemCount = NewSize;
}

void TMdbCompressedStreamBlockHeadersArray::AppendItem(const TMdbCompressedStreamBlockHeader& Value, Int64 Pos) {
  SetSize(ItemCount + 1);
  Items[static_cast<std::size_t>(ItemCount - 1)] = Value;
  // FindPosition's binary search needs the positions appended in ascending order.
  Positions[static_cast<std::size_t>(ItemCount - 1)] = Pos;
}

Int64 TMdbCompressedStreamBlockHeadersArray::FindPosition(Int64 Pos) const {
  if (ItemCount == 0) return 0;
  const auto End = Positions.begin() + ItemCount;
  // upper_bound finds the first position above Pos, and the one before it is the answer: positions
  // 0, 100, 250 give 1 for Pos 120 and 2 for Pos 250.
  const auto It = std::upper_bound(Positions.begin(), End, Pos);
  if (It == Positions.begin()) return 0;
  return (It - Positions.begin()) - 1;
}
