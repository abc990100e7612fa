// Value identity for duplicate and membership tests (DISTINCT rows, DISTINCT aggregates, set
// operations, grouping): two values are one when they compare equal in their common type (1 and 1.0
// alike), text exactly (case and trailing spaces count), BLOBs by their bytes, and NULLs equal each
// other. The hash agrees with that equality and only picks a bucket; equal hashes are always
// confirmed by SameValue. A session that ignores case holds two texts for one value where its "="
// finds them equal (SessionValueHash, SessionSameValue): a text comparison follows one case rule in
// a session, whatever construct makes it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "engines/mdb/runtime/MdbVariant.h"
#include "platform/sys/Collation.h"
#include "platform/sys/Pages.h"

namespace mdbsql {

inline bool IsLargeObject(const TMdbVariant& V) {
  return V.DataType() == bftBlob || V.DataType() == bftClob || V.DataType() == bftWideClob;
}

// The UTF-16 units of a text value (AsWideString's), read in place where the value's bytes already are
// its units or plain ASCII; Scratch holds them otherwise. Identity tests run on every row: a text
// made per value would be an allocation per row and column.
inline std::u16string_view TextUnits(const TMdbVariant& V, std::u16string& Scratch) {
  const Byte* P = V.PData();
  const std::size_t Size = P != nullptr && V.DataSize() > 0 ? static_cast<std::size_t>(V.DataSize()) : 0;
  if (!IsLargeObject(V) && V.IsWideStringDataType()) {
    std::size_t Units = 0;
    while (Units < Size / 2 && (P[2 * Units] != 0 || P[2 * Units + 1] != 0)) ++Units;
    if (reinterpret_cast<std::uintptr_t>(P) % alignof(char16_t) == 0)
      return std::u16string_view(reinterpret_cast<const char16_t*>(P), Units);
    Scratch.resize(Units);
    if (Units > 0) std::memcpy(Scratch.data(), P, Units * 2);
    return Scratch;
  }
  if (!IsLargeObject(V) && V.IsStringDataType()) {
    const void* End = Size > 0 ? std::memchr(P, 0, Size) : nullptr;
    const std::size_t Length = End != nullptr ? static_cast<std::size_t>(static_cast<const Byte*>(End) - P) : Size;
    // ASCII decodes to itself in every code page the engine reads; other bytes go through the decoder.
    if (std::all_of(P, P + Length, [](Byte B) { return B < 0x80; })) {
      Scratch.resize(Length);
      for (std::size_t i = 0; i < Length; ++i) Scratch[i] = static_cast<char16_t>(P[i]);
      return Scratch;
    }
  }
  Scratch = V.AsWideString();
  return Scratch;
}

// The hash of a text's UTF-16 units, taken four units to a 64-bit word, so that 8-bit ASCII text is
// hashed as the units it stands for without being widened into a copy first.
class TMdbTextHash {
 public:
  void Add(std::uint64_t Unit) {
    FWord |= Unit << (16 * (FCount & 3));
    if ((++FCount & 3) == 0) Fold();
  }
  std::uint64_t Finish() {
    FWord ^= static_cast<std::uint64_t>(FCount) << 48;
    Fold();
    return FHash;
  }

 private:
  void Fold() {
    FHash = (FHash ^ FWord) * 0x9E3779B97F4A7C15ull;
    FHash ^= FHash >> 29;
    FWord = 0;
  }
  std::uint64_t FHash = 0x243F6A8885A308D3ull;
  std::uint64_t FWord = 0;
  std::size_t FCount = 0;
};

// The hash of TextUnits(V): the same units hash the same whichever width holds them.
inline std::uint64_t TextHash(const TMdbVariant& V) {
  TMdbTextHash H;
  const Byte* P = V.PData();
  const std::size_t Size = P != nullptr && V.DataSize() > 0 ? static_cast<std::size_t>(V.DataSize()) : 0;
  if (!IsLargeObject(V) && V.IsWideStringDataType()) {
    for (std::size_t i = 0; i + 1 < Size && (P[i] != 0 || P[i + 1] != 0); i += 2) H.Add(P[i] | (P[i + 1] << 8));
    return H.Finish();
  }
  if (!IsLargeObject(V) && V.IsStringDataType()) {
    std::size_t i = 0;
    while (i < Size && P[i] != 0 && P[i] < 0x80) H.Add(P[i++]);
    if (i == Size || P[i] == 0) return H.Finish();
    H = TMdbTextHash();
  }
  // Other bytes go through the decoder, as TextUnits takes them.
  thread_local std::u16string Scratch;
  for (const char16_t C : TextUnits(V, Scratch)) H.Add(C);
  return H.Finish();
}

inline std::uint64_t ValueHash(const TMdbVariant& V) {
  if (V.IsNull()) return 0x9E3779B97F4A7C15ull;
  if (V.IsNumericDataType()) {
    double D = V.AsDouble();
    if (D == 0) D = 0;  // -0.0 and 0.0 are one value
    return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(D));
  }
  if (V.IsStringDataType() || V.IsWideStringDataType()) return TextHash(V);
  return V.GetBinaryHash();
}

inline bool SameValue(const TMdbVariant& A, const TMdbVariant& B) {
  if (A.IsNull() || B.IsNull()) return A.IsNull() && B.IsNull();
  // BLOBs and bytes have no order: they are one value when their bytes are.
  const auto Raw = [](const TMdbVariant& V) { return IsLargeObject(V) || V.DataType() == bftBytes || V.DataType() == bftVarBytes; };
  if (Raw(A) || Raw(B))
    return A.DataType() == B.DataType() && A.DataSize() == B.DataSize() &&
           std::memcmp(A.PData(), B.PData(), static_cast<std::size_t>(A.DataSize())) == 0;
  const bool TextA = A.IsStringDataType() || A.IsWideStringDataType();
  const bool TextB = B.IsStringDataType() || B.IsWideStringDataType();
  if (TextA || TextB) {
    if (!TextA || !TextB) return false;
    thread_local std::u16string ScratchA, ScratchB;
    return TextUnits(A, ScratchA) == TextUnits(B, ScratchB);
  }
  const TMdbCompareResult R = A.Compare(&B, false, false, false);
  return R == cmprEqual || R == cmprBothNull;
}

// The hash of an ordering key: agrees with TMdbVariant::Compare (two-valued, whole keys), so a hash
// table finds what an ordered search would. Values of one type that compare equal hash equal, texts
// equal under the collation too (a precomposed and a decomposed accent, case when CaseInsensitive),
// which ValueHash, being exact, keeps apart.
inline std::uint64_t CompareHash(const TMdbVariant& V, bool CaseInsensitive) {
  if (V.IsNull() || V.PData() == nullptr) return 0x9E3779B97F4A7C15ull;
  // The flags Compare passes to the collation.
  const std::uint32_t Flags = sys::SORT_STRINGSORT | (CaseInsensitive ? sys::NORM_IGNORECASE : 0);
  const Byte* P = V.PData();
  const std::size_t Size = static_cast<std::size_t>(V.DataSize());
  switch (V.DataType()) {
    case bftChar:
    case bftVarchar:
    case bftClob: {
      const void* End = std::memchr(P, 0, Size);
      const std::size_t Length = End ? static_cast<std::size_t>(static_cast<const Byte*>(End) - P) : Size;
      return sys::CollationHashA(sys::LOCALE_USER_DEFAULT, Flags, std::string_view(reinterpret_cast<const char*>(P), Length));
    }
    case bftWideChar:
    case bftWideVarchar:
    case bftWideClob: {
      std::size_t Units = 0;
      while (Units < Size / 2 && (P[2 * Units] != 0 || P[2 * Units + 1] != 0)) ++Units;
      if (reinterpret_cast<std::uintptr_t>(P) % 2 == 0)
        return sys::CollationHashW(sys::LOCALE_USER_DEFAULT, Flags, std::u16string_view(reinterpret_cast<const char16_t*>(P), Units));
      std::u16string Aligned(Units, u'\0');
      std::memcpy(Aligned.data(), P, Units * 2);
      return sys::CollationHashW(sys::LOCALE_USER_DEFAULT, Flags, Aligned);
    }
    case bftLogical: {
      Word W = 0;
      std::memcpy(&W, P, std::min(sizeof(W), Size));
      return W != 0 ? 0x51ED270B27E4A7C1ull : 0x2545F4914F6CDD1Dull;
    }
    default:
      break;
  }
  if (V.IsNumericDataType()) {
    // Numbers that compare equal read as one double: -0.0 is 0.0, and every NaN is one NaN.
    double D = V.AsDouble();
    if (D == 0) D = 0;
    if (D != D) D = std::numeric_limits<double>::quiet_NaN();
    std::uint64_t H = std::bit_cast<std::uint64_t>(D);
    H ^= H >> 33;
    H *= 0xFF51AFD7ED558CCDull;
    return H ^ (H >> 33);
  }
  // Dates, times and time stamps compare as their stored integers.
  return V.GetBinaryHash();
}

// Identity as a session sees it. Case-sensitive, exactly ValueHash and SameValue; ignoring case, two
// texts (of either width, large or not) are one where Compare, case aside, finds them equal, and the
// hash is CompareHash's, which agrees with that.
inline bool IsTextValue(const TMdbVariant& V) { return V.IsStringDataType() || V.IsWideStringDataType(); }

// Out of line, so that the case-sensitive test every value of a duplicate search takes stays the small
// inline one it was.
[[gnu::noinline]] inline std::uint64_t TextHashIgnoringCase(const TMdbVariant& V) { return CompareHash(V, true); }
[[gnu::noinline]] inline bool SameTextIgnoringCase(const TMdbVariant& A, const TMdbVariant& B) {
  return A.Compare(&B, false, true, false) == cmprEqual;
}

inline std::uint64_t SessionValueHash(const TMdbVariant& V, bool CaseInsensitive) {
  if (CaseInsensitive && !V.IsNull() && IsTextValue(V)) return TextHashIgnoringCase(V);
  return ValueHash(V);
}

inline bool SessionSameValue(const TMdbVariant& A, const TMdbVariant& B, bool CaseInsensitive) {
  if (CaseInsensitive && !A.IsNull() && !B.IsNull() && IsTextValue(A) && IsTextValue(B))
    return SameTextIgnoringCase(A, B);
  return SameValue(A, B);
}

// Whether a column of type T may hold text, the only values a case rule changes the identity of.
inline bool MayHoldText(TMdbAdvancedFieldType T) { return T < aftShortint || T > aftTimeStamp; }

// A duplicate search decides once, from its columns' types and the session, which identity it tests:
// a case-sensitive session, or columns that hold no text, take the exact one at no cost per value.
template <bool IgnoreCase>
inline std::uint64_t IdentityHash(const TMdbVariant& V) {
  if constexpr (IgnoreCase) return SessionValueHash(V, true);
  return ValueHash(V);
}
template <bool IgnoreCase>
inline bool SameIdentity(const TMdbVariant& A, const TMdbVariant& B) {
  if constexpr (IgnoreCase) return SessionSameValue(A, B, true);
  return SameValue(A, B);
}

// The whole number a value of an integer type holds; false for any other value (NULL among them).
inline bool IntegerValue(const TMdbVariant& V, Int64& N) {
  const Byte* P = V.PData();
  if (P == nullptr || V.IsNull()) return false;
  const auto Read = [&](auto Sample) {
    if (V.DataSize() < static_cast<std::int32_t>(sizeof(Sample))) return false;
    std::memcpy(&Sample, P, sizeof(Sample));
    N = static_cast<Int64>(Sample);
    return true;
  };
  switch (V.DataType()) {
    case bftSignedInt8: return Read(std::int8_t{});
    case bftSignedInt16: return Read(std::int16_t{});
    case bftSignedInt32: return Read(std::int32_t{});
    case bftSignedInt64: return Read(Int64{});
    case bftUnsignedInt8: return Read(std::uint8_t{});
    case bftUnsignedInt16: return Read(std::uint16_t{});
    case bftUnsignedInt32: return Read(std::uint32_t{});
    default: return false;
  }
}

// Whole numbers seen, one bit each over the span they cover. A duplicate search of one integer column
// whose values lie close together (keys, counters, codes) tests a bit in a few kilobytes, where a hash
// table's slot and the kept value it confirms against are two misses of the cache per row. The span
// doubles towards a value beyond it while the values held stay dense enough (kSpanPerValue: at most
// the 8 bytes per value a hash slot takes alone); a value it cannot take is tkUnfit, and the caller
// then moves what the set holds to its hash search (ForEach) and goes on there.
class TMdbIntegerBitSet {
 public:
  enum TTake { tkAdded, tkKnown, tkUnfit };

  // Empties the set. The words of a small span stay for the next run; a large one is given back.
  void Clear() {
    if (FWords.size() > kMinWords) TWords().swap(FWords);
    else std::fill(FWords.begin(), FWords.end(), 0);
    FCount = 0;
  }
  std::size_t Count() const { return FCount; }
  // Marks N: tkAdded when it is new, tkKnown when it was marked already, tkUnfit when the span cannot
  // reach it.
  TTake Take(Int64 N) {
    std::uint64_t Offset = static_cast<std::uint64_t>(N) - static_cast<std::uint64_t>(FLo);
    if (Offset >= FWords.size() * 64) {
      if (!Reach(N)) return tkUnfit;
      Offset = static_cast<std::uint64_t>(N) - static_cast<std::uint64_t>(FLo);
    }
    std::uint64_t& W = FWords[Offset >> 6];
    const std::uint64_t Bit = std::uint64_t{1} << (Offset & 63);
    if ((W & Bit) != 0) return tkKnown;
    W |= Bit;
    ++FCount;
    return tkAdded;
  }
  // Calls F with each number held, in ascending order.
  template <class F>
  void ForEach(F&& Each) const {
    for (std::size_t w = 0; w < FWords.size(); ++w)
      for (std::uint64_t Bits = FWords[w]; Bits != 0; Bits &= Bits - 1)
        Each(FLo + static_cast<Int64>(w * 64) + std::countr_zero(Bits));
  }

 private:
  static constexpr std::size_t kMinWords = 1024;  // 65,536 numbers in 8 KB
  // The span may widen to cover at most 32 numbers per value held beyond the first span (whose half
  // below or above the first value may stay empty); doubled, that is at most 64 bits per value.
  static constexpr std::uint64_t kSpanPerValue = 32;
  // Far from both ends of Int64, so that a span's ends and sizes never overflow.
  static constexpr Int64 kReach = Int64{1} << 60;

  // Moves or widens the span so that it covers N; false when it may not. Rare: out of the line of Take.
  [[gnu::noinline]] bool Reach(Int64 N) {
    if (N <= -kReach || N >= kReach) return false;
    const Int64 At = N & ~Int64{63};  // the first number of N's word, for negative N too
    if (FCount == 0) {
      // N in the middle: the values may come up or down from it.
      if (FWords.empty()) FWords.assign(kMinWords, 0);
      FLo = At - static_cast<Int64>(FWords.size() * 32);
      return true;
    }
    const Int64 Hi = FLo + static_cast<Int64>(FWords.size() * 64);
    const auto Need = static_cast<std::uint64_t>(std::max(Hi, At + 64) - std::min(FLo, At));
    if (Need > kSpanPerValue * (FCount + 1) + kMinWords * 64) return false;
    std::size_t Words = FWords.size() * 2;
    while (Words * 64 < Need) Words *= 2;
    // Widened towards N: downwards the span keeps its top, upwards its bottom.
    const Int64 Lo = At < FLo ? Hi - static_cast<Int64>(Words * 64) : FLo;
    TWords Wider(Words, 0);
    std::copy(FWords.begin(), FWords.end(), Wider.begin() + (FLo - Lo) / 64);
    FWords.swap(Wider);
    FLo = Lo;
    return true;
  }

  using TWords = sys::TReservePagesVector<std::uint64_t>;
  TWords FWords;
  Int64 FLo = 0;  // the number of bit 0 of word 0; a multiple of 64
  std::size_t FCount = 0;
};

// Folds one more column's hash into a row hash.
inline std::uint64_t MixRowHash(std::uint64_t Row, std::uint64_t Column) { return Row * 0x100000001B3ull ^ Column; }

// Row numbers by row hash, for the duplicate searches of DISTINCT and the set operations: open
// addressing in one power-of-two array of 8-byte slots, no node per row. A row hash of numbers carries
// its values' bits as they are (integers leave the low bits zero), so a slot comes from a mix of the
// whole hash: its top bits choose the home slot and its top 32 bits are kept as the slot's tag. The
// tag alone places a row again when the array doubles (slot i's rows move to 2i and 2i + 1, so the
// move runs through both arrays in order). Equal tags are only candidates, each confirmed by the
// caller.
class TMdbRowIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Empties the index, keeping its array for the next run.
  void Clear() {
    std::fill(FSlots.begin(), FSlots.end(), TSlot{});
    FCount = 0;
  }
  // The first row stored under Hash that Same(row) accepts; npos for none.
  template <class F>
  std::size_t Find(std::uint64_t Hash, F&& Same) const {
    if (FSlots.empty()) return npos;
    const std::uint32_t Tag = TagOf(Hash);
    const std::size_t Mask = FSlots.size() - 1;
    for (std::size_t i = Home(Tag);; i = (i + 1) & Mask) {
      const TSlot& S = FSlots[i];
      if (S.Row == 0) return npos;
      if (S.Tag == Tag && Same(static_cast<std::size_t>(S.Row - 1))) return S.Row - 1;
    }
  }
  void Add(std::uint64_t Hash, std::size_t Row) {
    // A slot holds a row number in 32 bits (0 marks it free), and its home comes from the tag's bits:
    // past 2^31 rows the array would outgrow them. No search holds that many rows in memory.
    if (Row >= kMaxRows) throw std::bad_alloc();
    if ((FCount + 1) * 4 > FSlots.size() * 3) Grow();
    Place(TagOf(Hash), static_cast<std::uint32_t>(Row + 1));
    ++FCount;
  }
  std::size_t Count() const { return FCount; }

 private:
  static constexpr std::size_t kMaxRows = std::size_t{1} << 31;
  struct TSlot {
    std::uint32_t Tag = 0;
    std::uint32_t Row = 0;  // the row number + 1; 0: free
  };
  static std::uint32_t TagOf(std::uint64_t H) {
    H ^= H >> 33;
    H *= 0xFF51AFD7ED558CCDull;
    H ^= H >> 33;
    H *= 0xC4CEB9FE1A85EC53ull;
    return static_cast<std::uint32_t>((H ^ (H >> 33)) >> 32);
  }
  std::size_t Home(std::uint32_t Tag) const { return FShift >= 32 ? 0 : static_cast<std::size_t>(Tag >> FShift); }
  void Place(std::uint32_t Tag, std::uint32_t Row) {
    const std::size_t Mask = FSlots.size() - 1;
    std::size_t i = Home(Tag);
    while (FSlots[i].Row != 0) i = (i + 1) & Mask;
    FSlots[i] = {Tag, Row};
  }
  void Grow() {
    const std::size_t Size = std::max<std::size_t>(FSlots.size() * 2, 64);
    TSlots Old(Size);
    Old.swap(FSlots);
    FShift = 32 - std::countr_zero(Size);
    for (const TSlot& S : Old)
      if (S.Row != 0) Place(S.Tag, S.Row);
  }

  // Megabytes at a million rows, filled anew at every run: from the process page reserve, a run takes
  // the pages the last one faulted in (fresh ones as huge pages, one TLB entry per 2 MB of slots).
  using TSlots = sys::TReservePagesVector<TSlot>;
  TSlots FSlots;
  std::size_t FCount = 0;
  int FShift = 32;  // 32 - log2(the slot count)
};

// The values a duplicate search keeps, one after another: their bytes in blocks of a fixed size that
// the store keeps while it is emptied and filled again, so there is no allocation per row or value.
// Blocks stay small on purpose: memory taken and given back in large pieces each run is memory the
// system must hand out afresh, page by page, each run. A kept value is read back as a variant over
// its bytes, so SameValue sees what it would see in a copy of its own.
class TMdbValueStore {
 public:
  // Empties the store, keeping its blocks.
  void Clear() {
    FValues.clear();
    FBlock = 0;
    FUsed = 0;
  }
  std::size_t Count() const { return FValues.size(); }
  // Inline where it is used: a duplicate search appends every new row's values, and a call per value
  // cost the copy 1-2% more instructions.
  [[gnu::always_inline]] void Append(const TMdbVariant& V) {
    TKept K{{}, 0, V.DataType(), V.IsNull()};
    if (!K.Null) {
      // Text with a length limit is cut and terminated by a copy: keep what the copy keeps.
      if (V.MaxStrLen() > 0 && (V.IsStringDataType() || V.IsWideStringDataType())) {
        TMdbVariant Cut;
        Cut.Assign(&V, true, false);
        K.Null = Cut.IsNull();
        Keep(K, Cut.PData(), Cut.DataSize());
      } else {
        Keep(K, V.PData(), V.DataSize());
      }
    }
    FValues.push_back(K);
  }
  // Whether value Index is the same value as V (in a session that ignores case or not).
  template <bool IgnoreCase>
  bool Same(std::size_t Index, const TMdbVariant& V) {
    const TKept& K = FValues[Index];
    if (K.Null) return V.IsNull();
    FView.SetData(K.Bytes(), K.Size, K.Type, false, false);
    return SameIdentity<IgnoreCase>(FView, V);
  }

 private:
  static constexpr std::size_t kBlockSize = 16384;
  // A value of up to 8 bytes (a number, a date) is kept in place: a duplicate search confirms a
  // candidate reading one line, where the bytes kept in a block were a second miss of the cache per
  // duplicate. A longer one is kept in the blocks, its address in place of the bytes.
  struct TKept {
    alignas(8) Byte Data[8];
    std::int32_t Size;
    TMdbBaseFieldType Type;
    bool Null;
    const Byte* Bytes() const {
      if (static_cast<std::size_t>(Size) <= sizeof(Data)) return Data;
      const Byte* P;
      std::memcpy(&P, Data, sizeof(P));
      return P;
    }
  };
  void Keep(TKept& K, const Byte* P, std::int32_t Size) {
    K.Size = std::max(Size, 0);
    const auto n = static_cast<std::size_t>(K.Size);
    if (n <= sizeof(K.Data)) {
      if (n > 0) std::memcpy(K.Data, P, n);
      return;
    }
    const Byte* At = Place(P, n);
    std::memcpy(K.Data, &At, sizeof(At));
  }
  // A copy of Size bytes that stays where it is while the store lives; never null (a variant without
  // data reads as NULL). A value wider than a block gets a block of its own size.
  const Byte* Place(const Byte* P, std::size_t Size) {
    if (FUsed + std::max<std::size_t>(Size, 1) > kBlockSize || FBlock == FBlocks.size()) {
      if (FBlock < FBlocks.size() && FUsed > 0) ++FBlock;
      FUsed = 0;
      if (Size > kBlockSize) {
        FBlocks.insert(FBlocks.begin() + static_cast<std::ptrdiff_t>(FBlock), std::make_unique<Byte[]>(Size));
        std::memcpy(FBlocks[FBlock].get(), P, Size);
        return FBlocks[FBlock++].get();
      }
      if (FBlock == FBlocks.size()) FBlocks.push_back(std::make_unique<Byte[]>(kBlockSize));
    }
    Byte* At = FBlocks[FBlock].get() + FUsed;
    if (Size > 0) std::memcpy(At, P, Size);
    FUsed += std::max<std::size_t>(Size, 1);
    return At;
  }

  // Kept with its room while the store is emptied: a run fills what the last one left. Tens of
  // megabytes at a million rows: from the process page reserve, so a store made anew for a run (a
  // statement opened again) takes the pages the last one faulted in.
  sys::TReservePagesVector<TKept> FValues;
  std::vector<std::unique_ptr<Byte[]>> FBlocks;
  std::size_t FBlock = 0;  // the block being filled
  std::size_t FUsed = 0;   // its bytes taken
  TMdbVariant FView;
};

}  // namespace mdbsql
