// Building a B-tree index from all records at once. Inserting key by key costs a descent and a page
// shift per key and splits pages at random; a table filled first and indexed afterwards (a query
// result, an index added to a full table) sorts its keys once and writes every page exactly once.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/storage/MdbBTreeIndex.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbRecordManager.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "engines/mdb/storage/MdbTableData.h"
#include "platform/sys/Pages.h"
#include "platform/sys/Unaligned.h"

using sys::LoadUnaligned;

namespace {

// A 64-bit image of a key part that orders as the part compares: a < b gives Image(a) < Image(b),
// equal parts give equal images. Types without one (text, ordered by collation) give 0, so that the
// whole key decides. NULL is 0, below every value of the types whose image is exact (one value per
// image); elsewhere a tie of images is decided by the whole key.
bool ExactKeyImage(TMdbBaseFieldType T) {
  switch (T) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftDate:
    case bftTime:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
    case bftLogical: return true;
    default: return false;
  }
}

// Whether KeyImage gives the part's values an image of their own: two values with one image compare
// equal. Only NULL shares an image (with NaN, or with the lowest value of the 64-bit types).
bool HasKeyImage(TMdbBaseFieldType T) {
  switch (T) {
    case bftSignedInt64:
    case bftDateTime:
    case bftSingle:
    case bftDouble:
    case bftCurrency: return true;
    default: return ExactKeyImage(T);
  }
}

std::uint64_t DoubleImage(double D) {
  // NaN sorts below every number and -0 equals 0 (the key comparison's order).
  if (D != D) return 0;
  if (D == 0) D = 0;
  std::uint64_t Bits;
  std::memcpy(&Bits, &D, sizeof(Bits));
  return (Bits & (std::uint64_t{1} << 63)) ? ~Bits : Bits | (std::uint64_t{1} << 63);
}

std::uint64_t KeyImage(const TMdbKeyPart& Part, const Byte* Key) {
  if (Key[0] != 0) return Part.Descending ? ~std::uint64_t{0} : 0;
  const Byte* V = Key + 1;
  constexpr std::uint64_t kValue = std::uint64_t{1} << 32;  // above NULL for the 32-bit types
  const auto Signed = [](std::int64_t x) { return kValue + static_cast<std::uint64_t>(x + 0x80000000LL); };
  std::uint64_t R;
  switch (Part.DataType) {
    case bftSignedInt8: R = Signed(LoadUnaligned<std::int8_t>(V)); break;
    case bftSignedInt16: R = Signed(LoadUnaligned<std::int16_t>(V)); break;
    case bftSignedInt32:
    case bftDate:
    case bftTime: R = Signed(LoadUnaligned<std::int32_t>(V)); break;
    case bftUnsignedInt8: R = kValue + LoadUnaligned<std::uint8_t>(V); break;
    case bftUnsignedInt16: R = kValue + LoadUnaligned<std::uint16_t>(V); break;
    case bftUnsignedInt32: R = kValue + LoadUnaligned<std::uint32_t>(V); break;
    case bftLogical: R = kValue + (LoadUnaligned<std::uint16_t>(V) != 0 ? 1 : 0); break;
    case bftSignedInt64: R = static_cast<std::uint64_t>(LoadUnaligned<std::int64_t>(V)) ^ (std::uint64_t{1} << 63); break;
    case bftDateTime:
      R = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(LoadUnaligned<std::int32_t>(V)) ^ 0x80000000u) << 32) |
          (static_cast<std::uint32_t>(LoadUnaligned<std::int32_t>(V + 4)) ^ 0x80000000u);
      break;
    case bftSingle: R = DoubleImage(LoadUnaligned<float>(V)); break;
    case bftDouble:
    case bftCurrency: R = DoubleImage(LoadUnaligned<double>(V)); break;
    default: return 0;
  }
  return Part.Descending ? ~R : R;
}

// The first eight bytes of a text's collation sort key, big-endian, as an image that orders as the
// whole keys do where it differs: a sort key has no zero byte but its last, so the zero padding of a
// short one cannot tie it with a longer one wrongly. Never 0 (the first byte is a weight), so a NULL
// (image 0) stays first.
std::uint64_t SortKeyImage(const std::uint8_t* Key, std::size_t Length, bool Descending) {
  std::uint64_t R = 0;
  for (std::size_t i = 0; i < 8; ++i) R = (R << 8) | (i < Length ? Key[i] : 0);
  return Descending ? ~R : R;
}

// Record ids as CompareRecordReferences orders them: PageNo signed, then PageItemNo.
std::uint64_t ReferenceImage(const Byte* Reference) {
  std::int32_t PageNo;
  std::uint16_t ItemNo;
  std::memcpy(&PageNo, Reference, 4);
  std::memcpy(&ItemNo, Reference + 4, 2);
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(PageNo) ^ 0x80000000u) << 16) | ItemNo;
}

// Sorts Items by their Prefix, equal prefixes kept in the order they came: a least significant digit
// radix sort over the span of bits where the prefixes differ. It is linear, where a comparison sort of
// a million items grows faster than n log n, most of its time waiting on memory. Each pass reads and
// writes every item, so the span is cut into as few digits of up to kMaxDigitBits as it takes (a
// thousand distinct integers take one pass, not two bytes' worth); a digit's counts stay in the
// first-level cache.
constexpr unsigned kMaxDigitBits = 11;
template <class TItems>
void SortByPrefix(TItems& Items) {
  using TItem = typename TItems::value_type;
  if (Items.size() < 2) return;
  std::uint64_t Any = 0, All = ~std::uint64_t{0};
  for (const TItem& I : Items) {
    Any |= I.Prefix;
    All &= I.Prefix;
  }
  const std::uint64_t Varying = Any ^ All;
  if (Varying == 0) return;
  const unsigned Low = static_cast<unsigned>(std::countr_zero(Varying));
  const unsigned Span = 64 - static_cast<unsigned>(std::countl_zero(Varying)) - Low;
  const unsigned Passes = (Span + kMaxDigitBits - 1) / kMaxDigitBits;
  const unsigned Bits = (Span + Passes - 1) / Passes;
  const std::uint64_t Mask = (std::uint64_t{1} << Bits) - 1;
  TItems Other;
  std::size_t Start[(std::size_t{1} << kMaxDigitBits) + 1];
  for (unsigned Shift = Low; Shift < Low + Span; Shift += Bits) {
    if (((Varying >> Shift) & Mask) == 0) continue;
    // Every item is written before it is read: the room needs no zeroing.
    if (Other.empty()) Other.resize(Items.size());
    std::fill(Start, Start + Mask + 2, std::size_t{0});
    for (const TItem& I : Items) ++Start[((I.Prefix >> Shift) & Mask) + 1];
    for (std::size_t d = 1; d <= Mask + 1; ++d) Start[d] += Start[d - 1];
    for (const TItem& I : Items) Other[Start[(I.Prefix >> Shift) & Mask]++] = I;
    Items.swap(Other);
  }
}

constexpr std::size_t kGatherAhead = 16;

std::size_t CapacityOf(std::int32_t PageSize, std::int32_t EntrySize) {
  return static_cast<std::size_t>((PageSize - kBTreeNodeHeaderSize) / EntrySize);
}

}  // namespace

template <class FEntry>
void TMdbBTreeIndex::WriteLevel(std::int32_t SessionID, bool Leaf, std::size_t Count, std::int32_t EntrySize,
                                FEntry&& Entry, std::vector<const Byte*>& FirstKeys, std::vector<std::int32_t>& PageNos) {
  FirstKeys.clear();
  PageNos.clear();
  std::unique_ptr<TMdbBTreePage> Prior;
  std::size_t Pages = 0, Done = 0;
  for (std::size_t p = 0; Done < Count; ++p) {
    auto P = std::make_unique<TMdbBTreePage>(this, AddBTreePage(SessionID));
    if (Pages == 0) {
      // Evenly spread: no page of the level is left nearly empty behind full ones.
      const std::size_t Capacity = CapacityOf(P->PageSize(), EntrySize);
      Pages = (Count + Capacity - 1) / Capacity;
      FirstKeys.reserve(Pages);
      PageNos.reserve(Pages);
    }
    const std::size_t n = Count / Pages + (p < Count % Pages ? 1 : 0);
    P->Init();
    P->SetIsLeaf(Leaf);
    P->SetHasKeys(1);
    P->SetKeyPrefixSize(FKeyRef.KeySize());
    for (std::size_t i = 0; i < n; ++i) {
      // Leaf entries are gathered in key order from anywhere in the entry array: fetching one a few
      // places ahead hides the miss that each one is at a million rows.
      if (Done + i + kGatherAhead < Count) {
        const Byte* Ahead = Entry(Done + i + kGatherAhead);
        __builtin_prefetch(Ahead);
        __builtin_prefetch(Ahead + EntrySize - 1);
      }
      std::memcpy(P->GetPKey(static_cast<std::int32_t>(i)), Entry(Done + i), static_cast<std::size_t>(EntrySize));
    }
    P->SetEntryCount(static_cast<std::int32_t>(n));
    FirstKeys.push_back(Entry(Done));
    PageNos.push_back(P->PageNo());
    Done += n;
    if (Prior) {
      P->SetLeftPageNo(Prior->PageNo());
      Prior->SetRightPageNo(P->PageNo());
      Prior->Update(SessionID);
    }
    Prior = std::move(P);
  }
  if (Prior) Prior->Update(SessionID);
}

void TMdbBTreeIndex::BuildKeys(std::int32_t SessionID) {
  LoadState();
  FKeyPathCache.Clear(-1);
  BeginKeyChange();
  try {
    if (!HasTree()) NewRoot(SessionID);
    TMdbBaseRecordManager* RM = LTableData->RecordManager();
    const std::int32_t KeySize = FKeyRef.KeySize();
    const std::int32_t LeafEntrySize = KeySize + kBTreeLeafReferenceSize;
    const std::int32_t NodeEntrySize = KeySize + kBTreeNodeReferenceSize;

    // Every record's leaf entry (key, record id), read straight from the record manager.
    // The arrays below are built whole and dropped at the end, tens of megabytes at a million rows: from
    // the process page reserve, a build takes the pages the last one faulted in.
    sys::TReservePagesVector<Byte> Entries;
    bool InOrder = true;  // the references came in ascending order
    if (RM != nullptr && RM->GetRecordCount() > 0) {
      Entries.reserve(static_cast<std::size_t>(RM->GetRecordCount()) * static_cast<std::size_t>(LeafEntrySize));
      TMdbMemBlock Buffer(RM->RecordBufferSize, true);
      TMdbNavigationInfo N;
      N.SessionID = SessionID;
      N.IndexID = -1;
      N.GetRecordMode = grmNext;
      N.FirstPosition = true;
      N.RecordBuffer = Buffer.Get();
      std::uint64_t Last = 0;
      for (;;) {
        RM->GetRecordBuffer(N);
        if (N.GetRecordResult != grrOK) break;
        N.FirstPosition = false;
        const std::size_t At = Entries.size();
        Entries.resize(At + static_cast<std::size_t>(LeafEntrySize));
        FKeyRef.MakeKeyFromRecordBuffer(Buffer.Get(), Entries.data() + At);
        std::memcpy(Entries.data() + At + KeySize, &N.RecordID, kBTreeLeafReferenceSize);
        const std::uint64_t Reference = ReferenceImage(Entries.data() + At + KeySize);
        if (At > 0 && Reference < Last) InOrder = false;
        Last = Reference;
      }
    }
    const std::size_t Count = Entries.size() / static_cast<std::size_t>(LeafEntrySize);
    // An entry's number stands for its reference in the sort below (equal keys in record-id order, as
    // inserts place them): entries that came out of that order are put in it first.
    if (Count > UINT32_MAX) throw EMdbException(EMdbInternalIndexError20020);
    if (!InOrder) {
      sys::TReservePagesVector<std::pair<std::uint64_t, std::uint32_t>> ById(Count);
      for (std::size_t i = 0; i < Count; ++i)
        ById[i] = {ReferenceImage(Entries.data() + i * static_cast<std::size_t>(LeafEntrySize) + KeySize),
                   static_cast<std::uint32_t>(i)};
      std::sort(ById.begin(), ById.end());
      sys::TReservePagesVector<Byte> Sorted(Entries.size());
      for (std::size_t i = 0; i < Count; ++i)
        std::memcpy(Sorted.data() + i * static_cast<std::size_t>(LeafEntrySize),
                    Entries.data() + ById[i].second * static_cast<std::size_t>(LeafEntrySize),
                    static_cast<std::size_t>(LeafEntrySize));
      Entries.swap(Sorted);
    }

    // Each entry carries a 64-bit image of its first key part that orders as the part does, so most
    // comparisons are of two integers; where the images tie (or the part has none) the whole keys
    // decide, then the entries' numbers. Sort items are kept small: at a million rows they are tens of
    // megabytes of fresh memory, each page of it a page fault.
    // A text first part has no image: each entry's collation sort key is made once and compared as
    // bytes, instead of collating both texts at every comparison; equal sort keys (and NULLs) leave
    // the decision to the whole keys.
    struct TSortItem {
      // Left as it is: the radix sort's second array is sized, then written whole.
      TSortItem() {}
      TSortItem(std::uint64_t P, std::uint32_t I) : Prefix(P), Index(I) {}
      std::uint64_t Prefix;
      std::uint32_t Index;
    };
    FKeyRef.SetCompareFieldCount(0);
    const TMdbKeyPart* First = FKeyRef.Parts.empty() ? nullptr : &FKeyRef.Parts.front();
    const bool PrefixDecides = FKeyRef.PartCount() == 1 && First != nullptr && ExactKeyImage(First->DataType);
    bool Collated = First != nullptr && IsCollatedKeyPart(*First);
    std::vector<std::uint8_t> SortKeys;
    constexpr std::size_t kSortKeySample = 256;
    // Entry i's sort key is SortKeys[KeyAt[i], KeyAt[i + 1]); none when they are equal.
    sys::TReservePagesVector<std::size_t> KeyAt;
    if (Collated) KeyAt.reserve(Count + 1);
    const Byte* Base = Entries.data();
    sys::TReservePagesVector<TSortItem> Order;
    Order.reserve(Count);
    for (std::size_t i = 0; i < Count; ++i) {
      const Byte* E = Base + i * static_cast<std::size_t>(LeafEntrySize);
      Order.push_back({First != nullptr ? KeyImage(*First, E + First->OffsetInKeyBuffer) : 0, static_cast<std::uint32_t>(i)});
      if (!Collated) continue;
      const std::size_t At = SortKeys.size();
      KeyAt.push_back(At);
      const Byte* Part = E + First->OffsetInKeyBuffer;
      if (Part[0] != 0) continue;
      Collated = AppendPartSortKey(*First, Part + 1, SortKeys);
      if (Collated) Order.back().Prefix = SortKeyImage(SortKeys.data() + At, SortKeys.size() - At, First->Descending);
      if (i + 1 == kSortKeySample && Count > kSortKeySample) {
        // Room for all sort keys at the sample's mean size and an eighth more: grown by doubling, the
        // buffer of a million keys was copied a dozen times, each copy into fresh memory.
        const std::size_t Mean = SortKeys.size() / kSortKeySample + 1;
        SortKeys.reserve(Mean * Count + Mean * Count / 8);
      }
    }
    if (Collated) {
      KeyAt.push_back(SortKeys.size());
    } else if (First != nullptr && IsCollatedKeyPart(*First)) {
      // Without sort keys for every text, no text has an image: the whole keys decide.
      for (TSortItem& I : Order) I.Prefix = 0;
    }
    const std::uint8_t* Keys = SortKeys.data();
    const std::size_t Width = static_cast<std::size_t>(LeafEntrySize);
    // Sort keys compare as the collation does, equal ones included: of a one-part key they decide
    // alone (a text that occurs twice would otherwise be collated again at each comparison of the pair).
    const bool SortKeyDecides = FKeyRef.PartCount() == 1;
    // The items came in the order of their numbers, so the prefix sort leaves ties in that order;
    // only runs of equal prefixes that the prefix does not decide are sorted again, each on its own.
    SortByPrefix(Order);
    const auto Less = [&](const TSortItem& A, const TSortItem& B) {
      if (A.Prefix != B.Prefix) return A.Prefix < B.Prefix;
      if (Collated) {
        const std::size_t AAt = KeyAt[A.Index], ALength = KeyAt[A.Index + 1] - AAt;
        const std::size_t BAt = KeyAt[B.Index], BLength = KeyAt[B.Index + 1] - BAt;
        if (ALength != 0 && BLength != 0) {
          int c = std::memcmp(Keys + AAt, Keys + BAt, std::min(ALength, BLength));
          if (c == 0 && ALength != BLength) c = ALength < BLength ? -1 : 1;
          if (c != 0) return First->Descending ? c > 0 : c < 0;
          if (SortKeyDecides) return A.Index < B.Index;
        }
      }
      if (!PrefixDecides) {
        const std::int32_t c = FKeyRef.CompareKeys(Base + A.Index * Width, Base + B.Index * Width);
        if (c != 0) return c < 0;
      }
      return A.Index < B.Index;
    };
    // Within a run of one image of a first part that has images of its own (and not NULL's), the
    // first parts are equal: the second part's image takes the prefix's place and orders the run, so
    // a number that repeats, then a number (ORDER BY a value, then the key) is sorted on integers
    // instead of whole keys; ties of both images leave the decision to the whole keys again.
    const TMdbKeyPart* Second = FKeyRef.PartCount() > 1 ? &FKeyRef.Parts[1] : nullptr;
    const bool SecondImage = First != nullptr && HasKeyImage(First->DataType) && Second != nullptr && HasKeyImage(Second->DataType);
    const bool SecondDecides = SecondImage && FKeyRef.PartCount() == 2 && ExactKeyImage(Second->DataType);
    const std::uint64_t NullImage = First != nullptr && First->Descending ? ~std::uint64_t{0} : 0;
    const auto SecondLess = [&](const TSortItem& A, const TSortItem& B) {
      if (A.Prefix != B.Prefix) return A.Prefix < B.Prefix;
      if (!SecondDecides) {
        const std::int32_t c = FKeyRef.CompareKeys(Base + A.Index * Width, Base + B.Index * Width);
        if (c != 0) return c < 0;
      }
      return A.Index < B.Index;
    };
    if (!PrefixDecides) {
      // The entries of a run lie anywhere in the entry array (a miss each at a million rows): the
      // entry a few places ahead is fetched while this one is read, when it is in a run too.
      constexpr std::size_t kAhead = 16;
      const auto Tied = [&](std::size_t p) {
        return (p + 1 < Count && Order[p + 1].Prefix == Order[p].Prefix) || Order[p - 1].Prefix == Order[p].Prefix;
      };
      for (std::size_t i = 0; i < Count;) {
        std::size_t j = i + 1;
        while (j < Count && Order[j].Prefix == Order[i].Prefix) ++j;
        const auto RunBegin = Order.begin() + static_cast<std::ptrdiff_t>(i), RunEnd = Order.begin() + static_cast<std::ptrdiff_t>(j);
        if (j - i > 1 && SecondImage && Order[i].Prefix != NullImage) {
          for (std::size_t k = i; k < j; ++k) {
            if (k + kAhead < Count && Tied(k + kAhead))
              __builtin_prefetch(Base + Order[k + kAhead].Index * Width + Second->OffsetInKeyBuffer);
            Order[k].Prefix = KeyImage(*Second, Base + Order[k].Index * Width + Second->OffsetInKeyBuffer);
          }
          std::sort(RunBegin, RunEnd, SecondLess);
        } else if (j - i > 1) {
          std::sort(RunBegin, RunEnd, Less);
        }
        i = j;
      }
    }
    // The sort keys are done with: their memory goes back before the pages are allocated, which can
    // then take it instead of fresh memory.
    std::vector<std::uint8_t>().swap(SortKeys);
    sys::TReservePagesVector<std::size_t>().swap(KeyAt);
    const auto LeafEntry = [&](std::size_t i) { return Base + Order[i].Index * Width; };
    if (FRefuseDuplicateKeys) {
      // Sorted, equal keys are neighbours: one pass finds any pair the new index could not hold.
      for (std::size_t i = 1; i < Count; ++i)
        if (FKeyRef.CompareKeys(LeafEntry(i - 1), LeafEntry(i)) == 0)
          throw EMdbException(FIndexDef.FPrimary ? 30319 : 30320, FIndexDef.FPrimary ? SMdbPKDuplicate : SMdbUniqueDuplicate,
                              {FIndexDef.Name()});
    }

    TMdbBTreePage Root(this, GetBTreePage(SessionID, FIndexDef.FRootPageNo));
    if (Root.EntryCount() != 0) throw EMdbException(EMdbInternalIndexError20020);
    const std::int32_t PageSize = Root.PageSize();
    const std::size_t LeafCapacity = CapacityOf(PageSize, LeafEntrySize);
    const std::size_t NodeCapacity = CapacityOf(PageSize, NodeEntrySize);

    if (Count > 0 && (LeafCapacity < 2 || NodeCapacity < 3)) {
      // Keys so wide that a level would not shrink the one below: inserted one by one, in order.
      for (std::size_t i = 0; i < Count; ++i) {
        TMdbKeyPath Path;
        TMdbBTreePage R(this, GetBTreePage(SessionID, FIndexDef.FRootPageNo));
        R.InsertLeafEntry(SessionID, LeafEntry(i), LeafEntry(i) + KeySize, Path);
      }
    } else if (Count > 0 && Count <= LeafCapacity) {
      Root.BeginChange(SessionID);
      for (std::size_t i = 0; i < Count; ++i)
        std::memcpy(Root.GetPKey(static_cast<std::int32_t>(i)), LeafEntry(i), static_cast<std::size_t>(LeafEntrySize));
      Root.SetEntryCount(static_cast<std::int32_t>(Count));
      Root.Update(SessionID);
    } else if (Count > 0) {
      std::vector<const Byte*> FirstKeys;
      std::vector<std::int32_t> PageNos;
      WriteLevel(SessionID, true, Count, LeafEntrySize, LeafEntry, FirstKeys, PageNos);
      // A node entry is the first key below its child, then the child's page number; the first keys
      // of a level point into the entries of the level below, so two buffers take turns.
      std::vector<Byte> Below, Level;
      const auto MakeNodeEntries = [&] {
        Level.resize(PageNos.size() * static_cast<std::size_t>(NodeEntrySize));
        for (std::size_t i = 0; i < PageNos.size(); ++i) {
          Byte* E = Level.data() + i * static_cast<std::size_t>(NodeEntrySize);
          std::memcpy(E, FirstKeys[i], static_cast<std::size_t>(KeySize));
          std::memcpy(E + KeySize, &PageNos[i], kBTreeNodeReferenceSize);
        }
      };
      while (PageNos.size() > NodeCapacity) {
        MakeNodeEntries();
        std::swap(Below, Level);
        const Byte* B = Below.data();
        WriteLevel(SessionID, false, PageNos.size(), NodeEntrySize,
                   [B, NodeEntrySize](std::size_t i) { return B + i * static_cast<std::size_t>(NodeEntrySize); },
                   FirstKeys, PageNos);
      }
      MakeNodeEntries();
      Root.BeginChange(SessionID);
      Root.SetIsLeaf(false);
      std::memcpy(Root.GetPKey(0), Level.data(), Level.size());
      Root.SetEntryCount(static_cast<std::int32_t>(PageNos.size()));
      Root.Update(SessionID);
    }
  } catch (...) {
    FKeyRef.SetCompareFieldCount(0);
    UndoKeyChange(SessionID);
    throw;
  }
  EndKeyChange(SessionID);
}
