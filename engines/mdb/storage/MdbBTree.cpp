/*
 * Implements a paged B-tree index: an index definition is laid out into fixed-size keys, one NULL
 * flag byte plus the field's bytes per part, and keys compare part by part, with locale collation
 * for text. TMdbBTreePage wraps a cached page of fixed-size entries, each a key followed by a
 * reference, and holds a leaf controller and a node controller that work on it. Inner entries
 * route through the child page number at the start of their reference. Descents record (page,
 * entry, count) items in a TMdbKeyPath, which splits and merges step back up to reach parents.
 * Pages taken for change go through BeginChange, then edits, then Update, so a session works on
 * its own copy. Leaf entries are kept in (key, record reference) order, with fallbacks for trees
 * whose equal keys lie unordered.
 */
#include "engines/mdb/storage/MdbBTree.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/storage/MdbBTreeIndex.h"
#include "engines/mdb/storage/MdbCache.h"
#include "engines/mdb/storage/MdbFieldDefs.h"
#include "engines/mdb/storage/MdbManagers.h"
#include "engines/mdb/storage/MdbMetaDefs.h"
#include "engines/mdb/storage/MdbRecordManager.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "engines/mdb/storage/MdbTableData.h"
#include "platform/rtl/Extended.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/Collation.h"
#include "platform/sys/Unaligned.h"

using sys::LoadUnaligned;

namespace {

// Three-way order from operator< alone: -1, 0 or 1, the scale every comparison here returns.
template <class T>
std::int32_t Order(T A, T B) {
  return A < B ? -1 : (B < A ? 1 : 0);
}

// NaN sorts below every number and equals another NaN: the order stays total, as a tree needs.
template <class T>
std::int32_t OrderFloat(T A, T B) {
  // A value that differs from itself is NaN; e.g. NaN against 1.0 gives -1, and 1.0 against NaN
  // gives 1.
  const bool NA = A != A, NB = B != B;
  if (NA || NB) return NA && NB ? 0 : (NA ? -1 : 1);
  return Order(A, B);
}

// Maps a collation routine's result to -1, 0 or 1; any other result throws with the caller's Code,
// so the two text cases report which routine gave it.
std::int32_t FromCollation(int R, int Code) {
  switch (R) {
    case sys::CSTR_LESS_THAN: return -1;
    case sys::CSTR_EQUAL: return 0;
    case sys::CSTR_GREATER_THAN: return 1;
    default: throw EMdbException(Code, SMdbUnknownReturnCode, {R});
  }
}

// Wide text of a key part, copied out only when the key bytes are not 2-byte aligned.
class TWideText {
 public:
  // Bytes is a part's data size, so at most Bytes/2 units are scanned; the text ends at the first
  // zero unit or at that limit. Example: 8 bytes holding A, B, then a zero unit give a length of
  // 2.
  TWideText(const Byte* P, std::int32_t Bytes) {
    const std::int32_t Units = Bytes / 2;
    std::int32_t N = 0;
    while (N < Units && (P[2 * N] != 0 || P[2 * N + 1] != 0)) ++N;
    FLength = N;
    // An even address is read in place, so the object must not outlive the key bytes it was built
    // from; an odd one is copied, into the fixed array when it fits, else onto the heap.
    if (reinterpret_cast<std::uintptr_t>(P) % 2 == 0) {
      FText = reinterpret_cast<const char16_t*>(P);
    } else if (N <= static_cast<std::int32_t>(std::size(FLocal))) {
      std::memcpy(FLocal, P, static_cast<std::size_t>(N) * 2);
      FText = FLocal;
    } else {
      FHeap.resize(static_cast<std::size_t>(N));
      std::memcpy(FHeap.data(), P, static_cast<std::size_t>(N) * 2);
      FText = FHeap.data();
    }
  }
  const char16_t* Text() const { return FText; }
  int Length() const { return FLength; }

 private:
  const char16_t* FText = nullptr;
  int FLength = 0;
  // Short odd-aligned text is copied here, so it needs no heap allocation.
  char16_t FLocal[128];
  std::u16string FHeap;
};

// The flags a part's text compares with.
std::uint32_t PartFlags(const TMdbKeyPart& Part) {
  return sys::SORT_STRINGSORT | (Part.CaseInsensitive ? sys::NORM_IGNORECASE : 0);
}

// The 8-bit text of a part's value: up to its terminator, never past the part.
std::string_view NarrowPartText(const TMdbKeyPart& Part, const Byte* A) {
  // Part.Size counts the NULL flag byte too, so the data is one byte shorter; the view never reads
  // past it, even when no terminator is found.
  const std::size_t Size = static_cast<std::size_t>(Part.Size - 1);
  const void* Z = std::memchr(A, 0, Size);
  return std::string_view(reinterpret_cast<const char*>(A), Z ? static_cast<std::size_t>(static_cast<const Byte*>(Z) - A) : Size);
}

// Compares the data bytes of one part, after its NULL flag, with A and B both stored as
// Part.DataType; NULL and Descending are left to callers. Text goes through the user locale's
// collation and numbers through their stored types, loaded unaligned because parts sit at any
// offset.
std::int32_t ComparePart(const TMdbKeyPart& Part, const Byte* A, const Byte* B) {
  const std::int32_t Size = Part.Size - 1;
  const std::uint32_t Flags = PartFlags(Part);
  switch (Part.DataType) {
    case bftChar:
    case bftVarchar:
      return FromCollation(sys::CompareStringA(sys::LOCALE_USER_DEFAULT, Flags, NarrowPartText(Part, A), NarrowPartText(Part, B)),
                           30045);
    case bftWideChar:
    case bftWideVarchar: {
      const TWideText TA(A, Size), TB(B, Size);
      return FromCollation(
          sys::CompareStringW(sys::LOCALE_USER_DEFAULT, Flags, TA.Text(), TA.Length(), TB.Text(), TB.Length()), 30046);
    }
    case bftSignedInt8: return Order(LoadUnaligned<std::int8_t>(A), LoadUnaligned<std::int8_t>(B));
    case bftSignedInt16: return Order(LoadUnaligned<std::int16_t>(A), LoadUnaligned<std::int16_t>(B));
    case bftSignedInt32:
    case bftDate:
    // Date and time are ordered as their 32-bit integers.
    case bftTime: return Order(LoadUnaligned<std::int32_t>(A), LoadUnaligned<std::int32_t>(B));
    case bftSignedInt64: return Order(LoadUnaligned<std::int64_t>(A), LoadUnaligned<std::int64_t>(B));
    case bftUnsignedInt8: return Order(LoadUnaligned<std::uint8_t>(A), LoadUnaligned<std::uint8_t>(B));
    case bftUnsignedInt16: return Order(LoadUnaligned<std::uint16_t>(A), LoadUnaligned<std::uint16_t>(B));
    case bftUnsignedInt32: return Order(LoadUnaligned<std::uint32_t>(A), LoadUnaligned<std::uint32_t>(B));
    case bftSingle: return OrderFloat(LoadUnaligned<float>(A), LoadUnaligned<float>(B));
    case bftDouble:
    // Currency is ordered as the double it is loaded as.
    case bftCurrency: return OrderFloat(LoadUnaligned<double>(A), LoadUnaligned<double>(B));
    case bftExtended: return OrderFloat(ExtendedToDouble(A), ExtendedToDouble(B));
    // Ordered by the 32-bit value at offset 0, then, on a tie, by the one at offset 4.
    case bftDateTime: {
      const std::int32_t R = Order(LoadUnaligned<std::int32_t>(A), LoadUnaligned<std::int32_t>(B));
      return R != 0 ? R : Order(LoadUnaligned<std::int32_t>(A + 4), LoadUnaligned<std::int32_t>(B + 4));
    }
    // Any non-zero 16-bit value counts as true; false sorts before true.
    case bftLogical:
      return Order(LoadUnaligned<std::uint16_t>(A) != 0 ? 1 : 0, LoadUnaligned<std::uint16_t>(B) != 0 ? 1 : 0);
    default:
      // No key is laid out over a byte string (20040); one that reaches here meets its own kind as any
      // comparison refuses it.
      if (IsByteStringBaseType(Part.DataType))
        throw EMdbException(EMdbIncompatibleCompare, {BaseFieldTypeNameW(Part.DataType), BaseFieldTypeNameW(Part.DataType)});
      throw EMdbException(EMdbUnknownDataTypeQuoted30047, {BaseFieldTypeNameW(Part.DataType)});
  }
}

// The key parts of IndexDef over Fields, with the key size; 20043 for a column naming no field, 20040
// for one no key holds, 20020 for a key too long for a page.
std::int32_t LayOutKey(const TMdbIndexDef& IndexDef, const TMdbFieldDefs& Fields, std::vector<TMdbKeyPart>& NewParts) {
  // Parts are packed back to back in the key buffer, each one flag byte followed by the field's
  // bytes.
  std::int32_t Offset = 0;
  for (std::int32_t i = 0; i < IndexDef.ColumnCount(); ++i) {
    const TMdbIndexColumn& C = IndexDef.GetIndexColumn(i);
    const std::int32_t n = Fields.GetDefNumberByName(C.FieldName);
    if (n < 0) throw EMdbException(EMdbCannotFindIndexField20043, {C.FieldName});
    const TMdbFieldDef& F = *Fields.GetDef(n);
    if (!IsKeyableType(F.FBaseFieldType))
      throw EMdbException(EMdbColumnNotKeyable, {IndexDef.Name(), F.Name(), AnsiToString(AdvancedFieldTypeName(F.FAdvancedFieldType))});
    TMdbKeyPart P;
    P.OffsetInKeyBuffer = Offset;
    P.OffsetInRecordBuffer = F.FMemoryOffset;
    P.FieldNo = n;
    // Example: a field whose FMemoryDataSize is 4 gets Size 5; a following 20-byte field starts at
    // offset 5 with Size 21, and the key size is 26.
    P.Size = F.FMemoryDataSize + 1;
    P.DataType = F.FBaseFieldType;
    P.Descending = C.Descending != 0;
    P.CaseInsensitive = C.CaseInsensitive != 0;
    Offset += P.Size;
    NewParts.push_back(P);
  }
  // A page must hold at least two leaf entries, or a split could not make room.
  const std::int32_t MaxEntry = (4096 - kBTreeNodeHeaderSize) / 2;
  // Offset plus the leaf reference is one leaf entry; the error reports the key size and the
  // largest key size that would fit.
  if (Offset + kBTreeLeafReferenceSize > MaxEntry)
    throw EMdbException(EMdbKeyTooLong, {Offset, MaxEntry - kBTreeLeafReferenceSize});
  return Offset;
}

}  // namespace

// Large-object and byte-string types, and an unknown type, cannot be key parts; every other type
// can, and ComparePart must handle it.
bool IsKeyableType(TMdbBaseFieldType T) {
  switch (T) {
    case bftUnknown:
    case bftBlob:
    case bftClob:
    case bftWideClob:
    case bftBytes:
    case bftVarBytes:
    case bftBFile: return false;
    default: return true;
  }
}

// Runs the layout only for its checks: it throws as Assign would, and keeps nothing.
void CheckIndexKeyLayout(const TMdbIndexDef& IndexDef, const TMdbFieldDefs& Fields) {
  std::vector<TMdbKeyPart> Parts;
  LayOutKey(IndexDef, Fields, Parts);
}

// Unlike the layout, a column naming no field is skipped here rather than reported, so this
// answers only whether an existing field has an unkeyable type.
bool HasUnkeyableColumn(const TMdbIndexDef& IndexDef, const TMdbFieldDefs& Fields) {
  for (std::int32_t i = 0; i < IndexDef.ColumnCount(); ++i) {
    const TMdbFieldDef* F = Fields.GetFieldDefByName(IndexDef.GetIndexColumn(i).FieldName);
    if (F != nullptr && !IsKeyableType(F->FBaseFieldType)) return true;
  }
  return false;
}

// ---- key layout ------------------------------------------------------------------------------------------

void TMdbBTreeKeyRef::Assign(const TMdbIndexDef& IndexDef, TMdbTableData* aTableData) {
  // The check comes before any member changes, and the layout is built in a local vector, so a
  // throw leaves Parts and the key size as they were.
  if (aTableData == nullptr || aTableData->FieldManager() == nullptr) throw EMdbException(EMdbPointerIsNil20044);
  std::vector<TMdbKeyPart> NewParts;
  const std::int32_t Size = LayOutKey(IndexDef, aTableData->FieldManager()->FieldDefs(), NewParts);
  Parts = std::move(NewParts);
  FKeySize = Size;
  // A new layout compares on all its parts.
  FCompareFieldCount = PartCount();
}

// At least one byte, so a key with no parts still gets a buffer; it is freed through
// FreeAndNilKeyBuffer.
Byte* TMdbBTreeKeyRef::AllocKeyBuffer() const {
  return static_cast<Byte*>(MdbMemoryManager->AllocMem(std::max(FKeySize, 1)));
}

// A null buffer is left alone; otherwise the memory manager frees it and nils the pointer.
void TMdbBTreeKeyRef::FreeAndNilKeyBuffer(Byte*& Buffer) {
  if (Buffer) MdbMemoryManager->FreeAndNilMem(Buffer);
}

// Limits comparisons to a leading number of parts. Zero, a negative value or one above the part
// count means all parts: with 3 parts, 2 keeps 2 and 5 gives 3.
void TMdbBTreeKeyRef::SetCompareFieldCount(std::int32_t Value) {
  FCompareFieldCount = (Value <= 0 || Value > PartCount()) ? PartCount() : Value;
}

// KeyBuffer must hold KeySize bytes; each part's flag byte is 1 for NULL and 0 otherwise, and its
// data comes from the field's place in the record.
void TMdbBTreeKeyRef::MakeKeyFromRecordBuffer(const Byte* RecordBuffer, Byte* KeyBuffer) const {
  for (const TMdbKeyPart& P : Parts) {
    Byte* K = KeyBuffer + P.OffsetInKeyBuffer;
    if (IsRecordFieldNull(RecordBuffer, P.FieldNo)) {
      // The data bytes of a NULL part are cleared, so equal keys are equal bytes too.
      K[0] = 1;
      std::memset(K + 1, 0, static_cast<std::size_t>(P.Size - 1));
    } else {
      K[0] = 0;
      std::memcpy(K + 1, RecordBuffer + P.OffsetInRecordBuffer, static_cast<std::size_t>(P.Size - 1));
    }
  }
}

namespace {

// One part of two keys, each given by its NULL flag and its data bytes.
std::int32_t CompareValues(const TMdbKeyPart& P, bool ANull, const Byte* A, bool BNull, const Byte* B) {
  // NULL sorts below any value and equals another NULL; the data bytes are not looked at then.
  const std::int32_t R = (ANull || BNull) ? (ANull && BNull ? 0 : (ANull ? -1 : 1)) : ComparePart(P, A, B);
  // Descending negates the whole result, NULL order included, so in a descending part NULLs come
  // last.
  return P.Descending ? -R : R;
}

}  // namespace

// Compares the first CompareFieldCount parts in turn; the first that differs decides, so with a
// prefix count, keys that agree on those parts are equal.
std::int32_t TMdbBTreeKeyRef::CompareKeys(const Byte* KeyBuffer1, const Byte* KeyBuffer2) const {
  const std::int32_t n = std::min(FCompareFieldCount, PartCount());
  for (std::int32_t i = 0; i < n; ++i) {
    const TMdbKeyPart& P = Parts[static_cast<std::size_t>(i)];
    const Byte* A = KeyBuffer1 + P.OffsetInKeyBuffer;
    const Byte* B = KeyBuffer2 + P.OffsetInKeyBuffer;
    // Every step of a descent compares keys: two 32-bit integers without NULL are ordered here, not
    // through the general comparison's switch.
    if (P.DataType == bftSignedInt32 && A[0] == 0 && B[0] == 0) {
      const std::int32_t R = Order(LoadUnaligned<std::int32_t>(A + 1), LoadUnaligned<std::int32_t>(B + 1));
      if (R != 0) return P.Descending ? -R : R;
      continue;
    }
    // The flag byte is non-zero for NULL, and the data starts one byte after it.
    if (const std::int32_t R = CompareValues(P, A[0] != 0, A + 1, B[0] != 0, B + 1)) return R;
  }
  return 0;
}

// Uses this key's own layout for the record fields.
std::int32_t TMdbBTreeKeyRef::CompareRecordToKey(const Byte* RecordBuffer, const Byte* KeyBuffer) const {
  return CompareRecordToKey(RecordBuffer, KeyBuffer, Parts);
}

// Reads the record side from RecordBuffer (NULL from the record's null state, data at the part's
// record offset) and the key side at the same part's key offset, over the smallest of the three
// part limits.
std::int32_t TMdbBTreeKeyRef::CompareRecordToKey(const Byte* RecordBuffer, const Byte* KeyBuffer,
                                                 const std::vector<TMdbKeyPart>& RecordParts) const {
  const std::int32_t n = std::min({FCompareFieldCount, PartCount(), static_cast<std::int32_t>(RecordParts.size())});
  for (std::int32_t i = 0; i < n; ++i) {
    const TMdbKeyPart& P = RecordParts[static_cast<std::size_t>(i)];
    const Byte* B = KeyBuffer + P.OffsetInKeyBuffer;
    if (const std::int32_t R = CompareValues(P, IsRecordFieldNull(RecordBuffer, P.FieldNo), RecordBuffer + P.OffsetInRecordBuffer,
                                             B[0] != 0, B + 1))
      return R;
  }
  return 0;
}

// True for the four text types that ComparePart collates, the same types AppendPartSortKey gives a
// sort key for.
bool IsCollatedKeyPart(const TMdbKeyPart& Part) {
  switch (Part.DataType) {
    case bftChar:
    case bftVarchar:
    case bftWideChar:
    case bftWideVarchar: return true;
    default: return false;
  }
}

// Appends the collation sort key of a text part's data, built with the same flags ComparePart
// uses, to Out; any other type returns false and leaves Out as it was.
bool AppendPartSortKey(const TMdbKeyPart& Part, const Byte* Data, std::vector<std::uint8_t>& Out) {
  switch (Part.DataType) {
    case bftChar:
    case bftVarchar: return sys::AppendSortKeyA(sys::LOCALE_USER_DEFAULT, PartFlags(Part), NarrowPartText(Part, Data), Out);
    case bftWideChar:
    case bftWideVarchar: {
      const TWideText T(Data, Part.Size - 1);
      return sys::AppendSortKeyW(sys::LOCALE_USER_DEFAULT, PartFlags(Part),
                                 std::u16string_view(T.Text(), static_cast<std::size_t>(T.Length())), Out);
    }
    default: return false;
  }
}

// Bytewise equality over Size bytes; it answers only equal or not, unlike CompareRecordReferences,
// which orders.
bool TMdbBTreeKeyRef::CompareReferences(const Byte* Reference1, const Byte* Reference2, std::int32_t Size) {
  return std::memcmp(Reference1, Reference2, static_cast<std::size_t>(Size)) == 0;
}

// ---- key path --------------------------------------------------------------------------------------------

void TMdbKeyPath::AddItem(std::int32_t aPageNo, std::int32_t aEntryNo, std::int32_t aEntryCount) {
  // ItemNo is where the next item goes; it must lie within the fixed array, and the error carries
  // the item that did not fit.
  if (ItemNo < 0 || ItemNo >= kMaxKeyPathLevels)
    throw EMdbException(EMdbInvalidKeyPathItem, {ItemNo, aPageNo, aEntryNo, aEntryCount});
  Items[ItemNo] = {aPageNo, aEntryNo, aEntryCount};
  // Both the write position and the item count advance by one.
  ++ItemNo;
  ++Count;
}

// Linear scan of the recorded items; it spots a child page that already lies on the current path.
bool TMdbKeyPath::PageExists(std::int32_t aPageNo) const {
  for (std::int32_t i = 0; i < Count; ++i)
    if (Items[i].PageNo == aPageNo) return true;
  return false;
}

// Two paths of the same depth through the same pages are ordered by the first level whose entry
// numbers differ; paths of different depth, or through different pages at some level, cannot be
// ordered and throw.
std::int32_t TMdbKeyPath::Compare(const TMdbKeyPath& aKeyPath) const {
  if (Count != aKeyPath.Count) throw EMdbException(EMdbInvalidKeyPath20051);
  for (std::int32_t i = 0; i < Count; ++i) {
    if (Items[i].PageNo != aKeyPath.Items[i].PageNo) throw EMdbException(EMdbInvalidKeyPath20052);
    if (Items[i].EntryNo != aKeyPath.Items[i].EntryNo) return Items[i].EntryNo < aKeyPath.Items[i].EntryNo ? -1 : 1;
  }
  return 0;
}

// Reads the path as a mixed-radix number from the leaf up. Example: root entry 1 of 4 and leaf
// entry 5 of 10 give b = 5 + 1*10 = 15 and a = 40, so 0.375. A count of zero is taken as 1, so a
// is never zero.
double TMdbKeyPath::GetApproxRecNoInPercents() const {
  Int64 a = 1, b = 0;
  for (std::int32_t i = Count - 1; i >= 0; --i) {
    b += Int64(Items[i].EntryNo) * a;
    a *= std::max(Items[i].EntryCount, 1);
  }
  return double(b) / double(a);
}

// Copies the count, the write position and only the used items, bounded by the array size.
void TMdbKeyPath::Assign(const TMdbKeyPath& Source) {
  Count = Source.Count;
  ItemNo = Source.ItemNo;
  std::copy(Source.Items, Source.Items + std::clamp(Count, 0, kMaxKeyPathLevels), Items);
}

// ---- page view -------------------------------------------------------------------------------------------

TMdbBTreePage::TMdbBTreePage(TMdbBTreeIndex* BTreeIndex, TMdbPage* Page)
    : TMdbPageController(Page),
      FLeafController(this),
      FNodeController(this),
      FKeyRef(&BTreeIndex->KeyRef()),
      LBTreeIndex(BTreeIndex) {}

// Uses the given key layout in place of the index's own; that layout must outlive the page view.
TMdbBTreePage::TMdbBTreePage(TMdbBTreeIndex* BTreeIndex, TMdbPage* Page, const TMdbBTreeKeyRef& KeyRef)
    : TMdbBTreePage(BTreeIndex, Page) {
  FKeyRef = &KeyRef;
}

// A view over no page, which never gives a page back to the index.
TMdbBTreePage::TMdbBTreePage(TMdbBTreeIndex* BTreeIndex, TRunView) : TMdbBTreePage(BTreeIndex, nullptr) {
  FHoldsUse = false;
}

// Gives the page back only when this view holds a use of it; after BeginChange, LPage is the
// update copy, and that copy is what goes back.
TMdbBTreePage::~TMdbBTreePage() {
  if (LPage && FHoldsUse) LBTreeIndex->PutBTreePage(LPage);
}

// Raw stores into the page buffer at a byte offset; memcpy lets them work at any alignment.
void TMdbBTreePage::WriteInt32(std::int32_t Offset, std::int32_t Value) {
  std::memcpy(PageBuffer() + Offset, &Value, 4);
}
void TMdbBTreePage::WriteUInt16(std::int32_t Offset, std::uint16_t Value) {
  std::memcpy(PageBuffer() + Offset, &Value, 2);
}

// The key size is stored in 16 bits at offset 12, so values outside 0..65535 raise a range error
// instead of wrapping.
void TMdbBTreePage::SetKeyPrefixSize(std::int32_t Value) {
  if (Value < 0 || Value > 65535) throw ERangeError(Str("Range check error"));
  WriteUInt16(12, static_cast<std::uint16_t>(Value));
}

// The entry count sits at offset 14, also 16 bits wide, with the same range check.
void TMdbBTreePage::SetEntryCount(std::int32_t Value) {
  if (Value < 0 || Value > 65535) throw ERangeError(Str("Range check error"));
  WriteUInt16(14, static_cast<std::uint16_t>(Value));
}

// A neighbour link of -1 means there is no page on that side, which the split and merge code tests
// for.
void TMdbBTreePage::Init() {
  SetIsRoot(false);
  SetIsLeaf(false);
  SetLeftPageNo(-1);
  SetRightPageNo(-1);
  SetHasKeys(0);
  SetHasSuffixes(0);
  SetKeyPrefixSize(0);
  SetEntryCount(0);
  SetPagePrefixSize(0);
}

// A new root starts as an empty leaf whose entries carry the full key.
void TMdbBTreePage::InitAsRoot() {
  Init();
  SetIsRoot(true);
  SetIsLeaf(true);
  SetHasKeys(1);
  SetHasSuffixes(0);
  SetPagePrefixSize(0);
  SetKeyPrefixSize(FKeyRef->KeySize());
}

// Overwrites only the key bytes of entry Position and keeps its reference; memmove allows Key to
// lie in the same buffer.
void TMdbBTreePage::UpdateKey(std::int32_t Position, const Byte* Key) {
  std::memmove(GetPKey(Position), Key, static_cast<std::size_t>(KeyPrefixSize()));
}

// Grows the buffer so that Count entries fit after the header area. Example: 10 entries of 30
// bytes need EntriesOffset() + 300 bytes; the buffer only grows here.
void TMdbBTreePage::EnsureRoom(std::int32_t Count) {
  const std::int32_t Needed = EntriesOffset() + Count * EntrySize();
  if (Needed > PageSize()) EnlargePageBuffer(Needed);
}

// Takes Source's whole header, flags and links included, which callers then change as needed, and
// puts entries StartNo..StartNo+Count-1 at the front.
void TMdbBTreePage::CopyFrom(const TMdbBTreePage& Source, std::int32_t StartNo, std::int32_t Count) {
  std::memmove(PageBuffer(), Source.PageBuffer(), kBTreeNodeHeaderSize);
  EnsureRoom(Count);
  std::memmove(GetPKey(0), Source.GetPKey(StartNo), static_cast<std::size_t>(Count) * Source.EntrySize());
  SetEntryCount(Count);
}

// Adds Source's entries after the existing ones; both pages must have the same entry size.
void TMdbBTreePage::AppendFrom(const TMdbBTreePage& Source, std::int32_t StartNo, std::int32_t Count) {
  const std::int32_t Own = EntryCount();
  EnsureRoom(Own + Count);
  std::memmove(GetPKey(Own), Source.GetPKey(StartNo), static_cast<std::size_t>(Count) * EntrySize());
  SetEntryCount(Own + Count);
}

// Shifts the existing entries up by Count first, then puts Source's entries at the front.
void TMdbBTreePage::InsertFrom(const TMdbBTreePage& Source, std::int32_t StartNo, std::int32_t Count) {
  const std::int32_t Own = EntryCount();
  EnsureRoom(Own + Count);
  std::memmove(GetPKey(Count), GetPKey(0), static_cast<std::size_t>(Own) * EntrySize());
  std::memmove(GetPKey(0), Source.GetPKey(StartNo), static_cast<std::size_t>(Count) * EntrySize());
  SetEntryCount(Own + Count);
}

// True when the cached page already is this session's change copy: it hangs under the cache's
// updated-pages set, carries this session id and is not deleted.
bool TMdbBTreePage::IsOwnChange(std::int32_t SessionID) const {
  const TMdbPage* P = LPage;
  const TMdbCache* C = P->Cache();
  return C && C->UpdatedPages() && P->Parent() == C->UpdatedPages() && P->FSessionID == SessionID && !P->FDeleted;
}

void TMdbBTreePage::BeginChange(std::int32_t SessionID) {
  TMdbPage* P = LPage;
  if (!IsOwnChange(SessionID)) {
    // The page is fetched again for update: the cache hands out this session's own copy, and the
    // bytes other sessions read (and the stored ones) stay as they were.
    const std::int32_t No = P->PageNo();
    // With LPage cleared first, a throw from the put or the new fetch leaves the destructor
    // nothing to give back a second time.
    LPage = nullptr;
    LBTreeIndex->PutBTreePage(P);
    LPage = LBTreeIndex->GetBTreePageForUpdate(SessionID, No);
  }
  // The page is journaled before the caller edits it, so every edit comes after this returns.
  LBTreeIndex->JournalPage(*this);
}

void TMdbBTreePage::Update(std::int32_t SessionID) {
  // A page this session already changes is in its change set: the cache would do nothing.
  if (!IsOwnChange(SessionID)) LBTreeIndex->UpdateBTreePage(SessionID, LPage);
}

// Separators go only into inner pages; a leaf here is an internal error.
void TMdbBTreePage::InsertNodeEntry(std::int32_t SessionID, const Byte* Key, const Byte* Reference, TMdbKeyPath& KeyPath) {
  if (IsLeaf()) throw EMdbException(EMdbInternalIndexError20020);
  FNodeController.InsertNodeEntry(SessionID, Key, Reference, KeyPath);
}

void TMdbBTreePage::DeleteNodeEntry(std::int32_t SessionID, TMdbKeyPath& KeyPath, bool MergeWithLeft, const Byte* RepairKey) {
  if (IsLeaf()) throw EMdbException(EMdbInternalIndexError20024);
  FNodeController.DeleteNodeEntry(SessionID, KeyPath, MergeWithLeft, RepairKey);
}

// ---- controller helpers ----------------------------------------------------------------------------------

TMdbBTreeIndex* TMdbBTreePageController::Index() const { return FPage->BTreeIndex(); }

// An inner entry's reference starts with its child's 32-bit page number; a position outside the
// entries throws.
std::int32_t TMdbBTreePageController::ChildPageNo(std::int32_t Position) const {
  if (Position < 0 || Position >= FPage->EntryCount()) throw EMdbException(EMdbInternalIndexError20020);
  return LoadUnaligned<std::int32_t>(FPage->GetPReference(Position));
}

// The probe key is the first argument, so a negative result means Key sorts before the entry.
std::int32_t TMdbBTreePageController::CompareKeyAt(const Byte* Key, std::int32_t Position) const {
  return FPage->KeyRef().CompareKeys(Key, FPage->GetPKey(Position));
}

bool TMdbBTreePageController::ReferenceEquals(const Byte* Reference, std::int32_t Position) const {
  return TMdbBTreeKeyRef::CompareReferences(Reference, FPage->GetPReference(Position), FPage->ReferenceSize());
}

namespace {

// Binary search over the entries Low..Count-1 of a page (Base: the first entry's key, Size: an
// entry's size) with Compare(entry key) giving the probe key's order against it.
template <class F>
TMdbKeyPathPosition SearchEntries(const Byte* Base, std::int32_t Size, std::int32_t Low, std::int32_t Count,
                                  std::int32_t Mode, std::int32_t& Position, F&& Compare) {
  // Mode 0 keeps searching left after a match and finds the first equal entry, mode 1 searches
  // right and finds the last, and mode 2 stops at any match. Example with keys 10, 20, 20, 30 and
  // probe 20: mode 0 gives 1, mode 1 gives 2.
  std::int32_t lo = Low, hi = Count - 1, Found = -1;
  while (lo <= hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    const std::int32_t c = Compare(Base + std::ptrdiff_t(mid) * Size);
    if (c == 0) {
      Found = mid;
      if (Mode == 2) break;
      if (Mode == 0) hi = mid - 1;
      else lo = mid + 1;
    } else if (c < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  if (Found >= 0) {
    Position = Found;
    return kppOnKey;
  }
  // With no match, lo is the insertion point, the first entry above the probe, and may equal
  // Count. Example: probe 25 over 10, 20, 20, 30 gives 3, reported as kppBeforeKey.
  Position = lo;
  return kppBeforeKey;
}

}  // namespace

// Low lets callers skip leading entries; inner pages pass 1 because the key of their entry 0 is
// not a separator. An empty page gives position 0 and kppEOF.
TMdbKeyPathPosition TMdbBTreePageController::FindKeyPosition(const Byte* Key, std::int32_t Low, std::int32_t Mode,
                                                             std::int32_t& Position) const {
  const std::int32_t Count = FPage->EntryCount();
  if (Count == 0) {
    Position = 0;
    return kppEOF;
  }
  const TMdbBTreeKeyRef& K = FPage->KeyRef();
  const Byte* Base = FPage->GetPKey(0);
  const std::int32_t Size = FPage->EntrySize();
  // A key of one 32-bit integer (a key column, a row id) is what most descents look for: its probe
  // value is read once and each entry costs one load and compare. An entry holding NULL, and every
  // other key, compare through CompareKeys.
  if (K.PartCount() == 1 && K.CompareFieldCount() == 1 && K.Parts[0].DataType == bftSignedInt32 &&
      Key[K.Parts[0].OffsetInKeyBuffer] == 0) {
    const std::int32_t Offset = K.Parts[0].OffsetInKeyBuffer;
    const auto Probe = LoadUnaligned<std::int32_t>(Key + Offset + 1);
    const bool Descending = K.Parts[0].Descending;
    return SearchEntries(Base, Size, Low, Count, Mode, Position, [&](const Byte* Entry) {
      // An entry holding NULL leaves the fast path, since NULL ordering is decided in
      // CompareValues.
      if (Entry[Offset] != 0) return K.CompareKeys(Key, Entry);
      const std::int32_t R = Order(Probe, LoadUnaligned<std::int32_t>(Entry + Offset + 1));
      return Descending ? -R : R;
    });
  }
  return SearchEntries(Base, Size, Low, Count, Mode, Position,
                       [&](const Byte* Entry) { return K.CompareKeys(Key, Entry); });
}

// Whether one more entry still fits within the page's own size, header included.
bool TMdbBTreePageController::HasRoomForEntry() const {
  return (FPage->EntryCount() + 1) * FPage->EntrySize() + kBTreeNodeHeaderSize <= FPage->PageSize();
}

// True once InsertEntryAt has grown the buffer past the page size; the page must then split.
bool TMdbBTreePageController::IsOverflow() const {
  return FPage->EntryCount() * FPage->EntrySize() + kBTreeNodeHeaderSize > FPage->PageSize();
}

// A non-root page underflows when its entries fill less than half the space after the header; the
// root never underflows.
bool TMdbBTreePageController::IsUnderflow() const {
  return !FPage->IsRoot() && FPage->EntryCount() * FPage->EntrySize() < (FPage->PageSize() - kBTreeNodeHeaderSize) / 2;
}

// A merge needs the entries of both pages to fit strictly within the other page's size.
bool TMdbBTreePageController::CanMergeWith(const TMdbBTreePage& Other) const {
  return (FPage->EntryCount() + Other.EntryCount()) * FPage->EntrySize() + kBTreeNodeHeaderSize < Other.PageSize();
}

// Makes room, growing the buffer past the page if needed, shifts the entries from Position up by
// one and writes the new entry.
void TMdbBTreePageController::InsertEntryAt(const Byte* Key, const Byte* Reference, std::int32_t Position) {
  const std::int32_t Count = FPage->EntryCount();
  const std::int32_t Size = FPage->EntrySize();
  if (!HasRoomForEntry()) FPage->EnsureRoom(Count + 1);
  Byte* At = FPage->GetPKey(Position);
  if (Position < Count) std::memmove(At + Size, At, static_cast<std::size_t>(Count - Position) * Size);
  const auto KeySize = static_cast<std::size_t>(FPage->KeyPrefixSize());
  // A null key writes zero key bytes, as for entry 0 of a root that has just split.
  if (Key) std::memmove(At, Key, KeySize);
  else std::memset(At, 0, KeySize);
  std::memmove(At + KeySize, Reference, static_cast<std::size_t>(FPage->ReferenceSize()));
  FPage->SetEntryCount(Count + 1);
}

// Removes n entries from Position by moving the tail down. Example: Count 5, Position 1, n 2 move
// entries 3 and 4 to 1 and 2, leaving 3.
void TMdbBTreePageController::DeleteEntriesAt(std::int32_t Position, std::int32_t n) {
  const std::int32_t Count = FPage->EntryCount();
  if (Count == 0) throw EMdbException(EMdbPageIsEmpty);
  if (Position < 0 || n < 1 || n > Count - Position) throw EMdbException(EMdbInternalIndexError20020);
  const std::int32_t Size = FPage->EntrySize();
  Byte* At = FPage->GetPKey(Position);
  // Nothing moves when the removed entries are the last ones.
  if (Position + n < Count) std::memmove(At, At + n * Size, static_cast<std::size_t>(Count - n - Position) * Size);
  FPage->SetEntryCount(Count - n);
}

bool TMdbBTreePageController::FindReferencePosition(const Byte* Key, const Byte* Reference, std::int32_t& Position) const {
  const std::int32_t Count = FPage->EntryCount();
  if (Key) {
    // Entries lie in (key, record id) order: one search over both finds the entry with a comparison
    // per step, where searching the run of equal keys first costs two searches before the record ids.
    const TMdbBTreeKeyRef& K = FPage->KeyRef();
    std::int32_t lo = 0, hi = Count - 1;
    while (lo <= hi) {
      const std::int32_t mid = lo + (hi - lo) / 2;
      std::int32_t c = K.CompareKeys(FPage->GetPKey(mid), Key);
      if (c == 0) c = CompareRecordReferences(FPage->GetPReference(mid), Reference);
      if (c == 0) {
        Position = mid;
        return true;
      }
      if (c < 0) lo = mid + 1;
      else hi = mid - 1;
    }
    // The combined search missed, so the whole run of equal keys is searched for a reference that
    // matches byte for byte.
    std::int32_t First = 0, Last = 0;
    if (FindKeyPosition(Key, 0, 0, First) != kppOnKey) return false;
    FindKeyPosition(Key, 0, 1, Last);
    // A tree built before that order held keeps equal keys as they came.
    for (std::int32_t p = First; p <= Last; ++p)
      if (ReferenceEquals(Reference, p)) {
        Position = p;
        return true;
      }
    return false;
  }
  // Without a key, only the reference identifies the entry, so every entry is checked.
  for (std::int32_t p = 0; p < Count; ++p)
    if (ReferenceEquals(Reference, p)) {
      Position = p;
      return true;
    }
  return false;
}

// Picks the children of an inner page that can hold keys meeting Operator against Key; with no
// key, operator or entries, it picks all children. Child i covers keys from its separator up to
// the next one, so a match can also lie in the child just before the first equal separator.
void TMdbBTreePageController::GetChildRange(const Byte* Key, TMdbSearchCondition Operator, std::int32_t& From,
                                            std::int32_t& To) const {
  const std::int32_t Count = FPage->EntryCount();
  From = 0;
  To = Count - 1;
  if (Key == nullptr || Operator == scNone || Count == 0) return;
  std::int32_t p = 0;
  TMdbKeyPathPosition r;
  switch (Operator) {
    // Example with separators 10, 20, 30 at entries 1..3: key 20 gives children 1..2, and key 25
    // gives only child 2.
    case scEqual:
      r = FindKeyPosition(Key, 1, 0, p);
      if (r == kppOnKey) {
        From = std::max(p - 1, 0);
        FindKeyPosition(Key, 1, 1, p);
        To = p;
      } else {
        From = r == kppBeforeKey ? p - 1 : p;
        To = From;
      }
      break;
    // Only children before the first separator that is not below Key can hold lower keys.
    case scLower:
      r = FindKeyPosition(Key, 1, 0, p);
      To = (r == kppOnKey || r == kppBeforeKey) ? p - 1 : p;
      break;
    // Starts at the child holding the last equal separator or, when there is none, at the child
    // that covers Key.
    case scGreater:
      r = FindKeyPosition(Key, 1, 1, p);
      From = r == kppBeforeKey ? p - 1 : p;
      break;
    case scLowerEqual:
      r = FindKeyPosition(Key, 1, 1, p);
      To = r == kppBeforeKey ? p - 1 : p;
      break;
    // Starts at the child just before the first equal separator, which can still hold equal keys.
    case scGreaterEqual:
      r = FindKeyPosition(Key, 1, 0, p);
      From = (r == kppOnKey || r == kppBeforeKey) ? p - 1 : p;
      break;
    default: break;
  }
  // Clamping keeps both ends within the page's entries.
  From = std::clamp(From, 0, Count - 1);
  To = std::clamp(To, 0, Count - 1);
}

// Orders leaf references by their signed 32-bit value at offset 0, then by the unsigned 16-bit
// value at offset 4; the bytes are copied out, so any alignment works.
std::int32_t CompareRecordReferences(const Byte* A, const Byte* B) {
  std::int32_t pa, pb;
  std::uint16_t ia, ib;
  std::memcpy(&pa, A, 4);
  std::memcpy(&pb, B, 4);
  if (pa != pb) return pa < pb ? -1 : 1;
  std::memcpy(&ia, A + 4, 2);
  std::memcpy(&ib, B + 4, 2);
  return ia == ib ? 0 : (ia < ib ? -1 : 1);
}

// Follows the first entry of each inner page down from ChildNo to a leaf and compares that leaf's
// first entry with (Key, Reference).
std::int32_t TMdbBTreeNodeController::CompareFirstEntry(std::int32_t SessionID, std::int32_t ChildNo, const Byte* Key,
                                                        const Byte* Reference) const {
  std::int32_t No = ChildNo;
  for (std::int32_t Level = 0; Level < kMaxKeyPathLevels; ++Level) {
    TMdbBTreePage P(Index(), Index()->GetBTreePage(SessionID, No), FPage->KeyRef());
    // An empty page has no first entry and counts as above the probe.
    if (P.EntryCount() == 0) return 1;
    if (!P.IsLeaf()) {
      std::int32_t Next;
      std::memcpy(&Next, P.GetPReference(0), 4);
      No = Next;
      continue;
    }
    const std::int32_t c = P.KeyRef().CompareKeys(P.GetPKey(0), Key);
    return c != 0 ? c : CompareRecordReferences(P.GetPReference(0), Reference);
  }
  // A descent deeper than a key path can hold is reported as an internal index error.
  throw EMdbException(EMdbInternalIndexError20020);
}

std::int32_t TMdbBTreeNodeController::ChildFor(std::int32_t SessionID, const Byte* Key, const Byte* Reference,
                                               std::int32_t From, std::int32_t To) const {
  // The last child whose first entry is not above (Key, Reference); From when there is none.
  std::int32_t lo = From + 1, hi = To, Found = From;
  while (lo <= hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    // Relies on the children's first entries ascending in (key, reference) order; each probe reads
    // down to a leaf. Example: first entries (5, r1), (7, r2), (7, r9) and probe (7, r5): child 1
    // qualifies and child 2 does not, so the result is 1.
    if (CompareFirstEntry(SessionID, ChildPageNo(mid), Key, Reference) <= 0) {
      Found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return Found;
}

// Only a range of several children needs the deeper search; a single child is the answer as it is.
std::int32_t TMdbBTreeNodeController::ChildForEntry(std::int32_t SessionID, const Byte* Key,
                                                    const Byte* Reference) const {
  std::int32_t From = 0, To = 0;
  GetChildRange(Key, scEqual, From, To);
  return From < To ? ChildFor(SessionID, Key, Reference, From, To) : From;
}

// ---- splits ----------------------------------------------------------------------------------------------

void TMdbBTreePageController::Split(std::int32_t SessionID, TMdbKeyPath& KeyPath) {
  // A root splits in place, so its page number stays the same; any other page splits beside itself
  // and adds a separator to its parent.
  if (FPage->IsRoot()) SplitRoot(SessionID);
  else SplitPage(SessionID, KeyPath);
}

void TMdbBTreePageController::SplitRoot(std::int32_t SessionID) {
  TMdbBTreeIndex* I = Index();
  const std::int32_t Count = FPage->EntryCount();
  // Example: 7 entries give Half 3, so A takes entries 0..2 and B takes 3..6; both inherit the
  // root's leaf flag through CopyFrom.
  const std::int32_t Half = Count / 2;
  TMdbBTreePage A(I, I->AddBTreePage(SessionID));
  TMdbBTreePage B(I, I->AddBTreePage(SessionID));
  A.CopyFrom(*FPage, 0, Half);
  A.SetIsRoot(false);
  B.CopyFrom(*FPage, Half, Count - Half);
  B.SetIsRoot(false);
  A.SetRightPageNo(B.PageNo());
  B.SetLeftPageNo(A.PageNo());
  A.Update(SessionID);
  B.Update(SessionID);
  const std::int32_t ANo = A.PageNo(), BNo = B.PageNo();
  // The root is emptied and becomes an inner page over A and B.
  FPage->SetIsLeaf(false);
  FPage->SetEntryCount(0);
  // Entry 0's key is zero bytes because searches start at entry 1, so only B needs a separator,
  // its first key.
  InsertEntryAt(nullptr, reinterpret_cast<const Byte*>(&ANo), 0);
  InsertEntryAt(B.GetPKey(0), reinterpret_cast<const Byte*>(&BNo), 1);
  FPage->Update(SessionID);
}

// The upper half moves to a new page linked in between this page and its old right neighbour, and
// this page keeps the lower half.
void TMdbBTreePageController::SplitPage(std::int32_t SessionID, TMdbKeyPath& KeyPath) {
  TMdbBTreeIndex* I = Index();
  const std::int32_t Count = FPage->EntryCount();
  const std::int32_t Half = Count / 2;
  const std::int32_t OldRight = FPage->RightPageNo();
  TMdbBTreePage N(I, I->AddBTreePage(SessionID));
  N.CopyFrom(*FPage, Half, Count - Half);
  N.SetRightPageNo(OldRight);
  N.SetLeftPageNo(FPage->PageNo());
  N.Update(SessionID);
  const std::int32_t NNo = N.PageNo();
  // The old right neighbour's back link must name the new page.
  if (OldRight != -1) {
    TMdbBTreePage R(I, I->GetBTreePage(SessionID, OldRight), FPage->KeyRef());
    R.BeginChange(SessionID);
    R.SetLeftPageNo(NNo);
    R.Update(SessionID);
  }
  FPage->SetRightPageNo(NNo);
  FPage->SetEntryCount(Half);
  FPage->Update(SessionID);
  // The path steps up to the parent, whose current item is its entry for this page, so
  // InsertNodeEntry places the new separator right after it; the parent may split in turn. The
  // level is stepped back down afterward.
  KeyPath.DecLevel();
  if (KeyPath.ItemNo < 0 || KeyPath.ItemNo >= KeyPath.Count) throw EMdbException(EMdbInternalIndexError20020);
  TMdbBTreePage Parent(I, I->GetBTreePage(SessionID, KeyPath.CurrentPageNo()), FPage->KeyRef());
  // N's first key is the separator that routes to it.
  Parent.InsertNodeEntry(SessionID, N.GetPKey(0), reinterpret_cast<const Byte*>(&NNo), KeyPath);
  Parent.Update(SessionID);
  KeyPath.IncLevel();
}

// ---- merges ----------------------------------------------------------------------------------------------

bool TMdbBTreePageController::TryMerge(std::int32_t SessionID, TMdbKeyPath& KeyPath) {
  // The root has no siblings to merge with. The left neighbour is tried first, then the right one;
  // false means the page stays as it is.
  if (FPage->IsRoot()) return false;
  const std::int32_t Left = FPage->LeftPageNo();
  const std::int32_t Right = FPage->RightPageNo();
  if (Left != -1 && MergeWithSibling(SessionID, Left, true, KeyPath)) return true;
  if (Right != -1 && MergeWithSibling(SessionID, Right, false, KeyPath)) return true;
  return false;
}

bool TMdbBTreePageController::MergeWithSibling(std::int32_t SessionID, std::int32_t SiblingNo, bool SiblingIsLeft,
                                               TMdbKeyPath& KeyPath) {
  TMdbBTreeIndex* I = Index();
  TMdbBTreePage Sib(I, I->GetBTreePage(SessionID, SiblingNo), FPage->KeyRef());
  const std::int32_t Count = FPage->EntryCount();
  // An empty page always goes, even beside a page that is exactly full: an inner page without
  // entries could route nothing.
  if (Count > 0 && !CanMergeWith(Sib)) return false;
  // The page number is kept because the page is removed only after its parent has been fixed.
  const std::int32_t SelfNo = FPage->PageNo();
  Sib.BeginChange(SessionID);
  // Into the left sibling: the right neighbour links back to the sibling, this page's entries are
  // appended, and the parent drops its entry for this page.
  if (SiblingIsLeft) {
    const std::int32_t Right = FPage->RightPageNo();
    if (Right != -1) {
      TMdbBTreePage R(I, I->GetBTreePage(SessionID, Right), FPage->KeyRef());
      R.BeginChange(SessionID);
      R.SetLeftPageNo(SiblingNo);
      R.Update(SessionID);
    }
    // The path steps up to the parent, whose current item is its entry for this page.
    KeyPath.DecLevel();
    const std::int32_t At = Sib.EntryCount();
    Sib.AppendFrom(*FPage, 0, Count);
    if (!FPage->IsLeaf() && Count > 0) {
      // The page's first entry is compared from now on: it gets the first key of its subtree.
      Byte* K = I->ScratchKey(2);
      FPage->GetFirstKey(SessionID, K);
      Sib.UpdateKey(At, K);
    }
    Sib.SetRightPageNo(Right);
    Sib.Update(SessionID);
    if (KeyPath.ItemNo < 0 || KeyPath.ItemNo >= KeyPath.Count) throw EMdbException(EMdbInternalIndexError20020);
    TMdbBTreePage Parent(I, I->GetBTreePage(SessionID, KeyPath.CurrentPageNo()), FPage->KeyRef());
    Parent.DeleteNodeEntry(SessionID, KeyPath, true, nullptr);
  } else {
    // Into the right sibling: the left neighbour links forward to it, and this page's entries go
    // in front of the sibling's.
    const std::int32_t Left = FPage->LeftPageNo();
    if (Left != -1) {
      TMdbBTreePage L(I, I->GetBTreePage(SessionID, Left), FPage->KeyRef());
      L.BeginChange(SessionID);
      L.SetRightPageNo(SiblingNo);
      L.Update(SessionID);
    }
    KeyPath.DecLevel();
    // The first key of the keys moving right: the separator routing to them is lowered to it.
    Byte* Repair = nullptr;
    if (Count > 0) {
      Repair = I->ScratchKey(3);
      FPage->GetFirstKey(SessionID, Repair);
    }
    // The sibling's own first entry stops being first, so its key is set to its subtree's first
    // key before the insert shifts it.
    if (!Sib.IsLeaf() && Sib.EntryCount() > 0) {
      Byte* K = I->ScratchKey(2);
      Sib.GetFirstKey(SessionID, K);
      Sib.UpdateKey(0, K);
    }
    Sib.InsertFrom(*FPage, 0, Count);
    Sib.SetLeftPageNo(Left);
    Sib.Update(SessionID);
    if (KeyPath.ItemNo < 0 || KeyPath.ItemNo >= KeyPath.Count) throw EMdbException(EMdbInternalIndexError20020);
    TMdbBTreePage Parent(I, I->GetBTreePage(SessionID, KeyPath.CurrentPageNo()), FPage->KeyRef());
    Parent.DeleteNodeEntry(SessionID, KeyPath, false, Repair);
  }
  // This page is freed only after the links and the parent are fixed.
  I->RemoveBTreePage(SessionID, SelfNo);
  return true;
}

// ---- leaf controller -------------------------------------------------------------------------------------

void TMdbBTreeLeafController::InsertLeafEntry(std::int32_t SessionID, const Byte* Key, const Byte* Reference,
                                              TMdbKeyPath& KeyPath) {
  // The page is taken for change before the search, so positions refer to this session's copy.
  FPage->BeginChange(SessionID);
  std::int32_t p = 0;
  // Example: equal keys at 3..5 with record references r1, r2, r4; inserting r3 lands at 5,
  // between r2 and r4. A new key lands at its insertion point.
  if (FindKeyPosition(Key, 0, 0, p) == kppOnKey) {
    // After the equal keys of lower record ids.
    std::int32_t Last = p;
    FindKeyPosition(Key, 0, 1, Last);
    std::int32_t lo = p, hi = Last;
    while (lo <= hi) {
      const std::int32_t mid = lo + (hi - lo) / 2;
      if (CompareRecordReferences(FPage->GetPReference(mid), Reference) <= 0) lo = mid + 1;
      else hi = mid - 1;
    }
    p = lo;
  }
  InsertEntryAt(Key, Reference, p);
  // An overflowing leaf splits, and the split writes the pages back; otherwise the page is written
  // here.
  if (IsOverflow()) Split(SessionID, KeyPath);
  else FPage->Update(SessionID);
}

bool TMdbBTreeLeafController::DeleteLeafEntry(std::int32_t SessionID, const Byte* Key, const Byte* Reference,
                                              TMdbKeyPath& KeyPath) {
  std::int32_t p = 0;
  // A missing entry changes nothing, not even the page's change state.
  if (!FindReferencePosition(Key, Reference, p)) return false;
  FPage->BeginChange(SessionID);
  // With a delete run, further entries of the run may go in this same visit; otherwise only the
  // entry found goes.
  if (TMdbBTreeDeleteRun* Run = Index()->DeleteRun()) DeleteRunFrom(*Run, p);
  else DeleteEntryAt(p);
  // However many entries went, an underflow is settled once, as for one.
  if (IsUnderflow() && TryMerge(SessionID, KeyPath)) return true;
  FPage->Update(SessionID);
  return true;
}

// Deletes the entry at p and then as many later run entries as lie on this page, advancing
// Run.Next for each. A run entry not found on the page ends the call with Run.Next still at it.
void TMdbBTreeLeafController::DeleteRunFrom(TMdbBTreeDeleteRun& Run, std::int32_t p) {
  const TMdbBTreeKeyRef& K = FPage->KeyRef();
  for (;;) {
    // The run's next entries usually follow the one found: they go with it in one block.
    std::int32_t n = 1;
    // The block grows while the next entry matches both the run's current reference and its key.
    while (Run.Next < Run.End && p + n < FPage->EntryCount() && ReferenceEquals(Run.Reference(), p + n) &&
           K.CompareKeys(FPage->GetPKey(p + n), Run.Key()) == 0) {
      ++n;
      ++Run.Next;
    }
    DeleteEntriesAt(p, n);
    // Each later run entry is searched for again, and a hit starts a new block there.
    if (Run.Next >= Run.End || !FindReferencePosition(Run.Key(), Run.Reference(), p)) return;
    ++Run.Next;
  }
}

// A leaf removes itself unless it is the root, which keeps its page.
void TMdbBTreeLeafController::FreeAllPages(std::int32_t SessionID, std::int32_t RootPageNo) {
  if (FPage->PageNo() != RootPageNo) Index()->RemoveBTreePage(SessionID, FPage->PageNo());
}

// Checks only that adjacent keys never descend; reference order is not checked. The error names
// the page and the first entry of the bad pair.
void TMdbBTreeLeafController::CheckIntegrity(std::int32_t, TMdbKeyPath&) {
  const std::int32_t Count = FPage->EntryCount();
  const TMdbBTreeKeyRef& K = FPage->KeyRef();
  for (std::int32_t i = 0; i + 1 < Count; ++i)
    if (K.CompareKeys(FPage->GetPKey(i), FPage->GetPKey(i + 1)) > 0)
      throw EMdbException(EMdbIntegrity20028, {FPage->PageNo(), i});
}

bool TMdbBTreeLeafController::FindEntry(std::int32_t, const Byte* Key, const Byte* Reference, TMdbKeyPath& Position) {
  std::int32_t p = 0;
  if (!FindReferencePosition(Key, Reference, p)) return false;
  Position.AddItem(FPage->PageNo(), p, FPage->EntryCount());
  return true;
}

// An empty leaf gives no position, and the node controller then tries the next child.
bool TMdbBTreeLeafController::GetFirstPosition(std::int32_t, TMdbKeyPath& Position) {
  if (FPage->EntryCount() == 0) return false;
  Position.AddItem(FPage->PageNo(), 0, FPage->EntryCount());
  return true;
}

bool TMdbBTreeLeafController::GetLastPosition(std::int32_t, TMdbKeyPath& Position) {
  const std::int32_t Count = FPage->EntryCount();
  if (Count == 0) return false;
  Position.AddItem(FPage->PageNo(), Count - 1, Count);
  return true;
}

// Adds the leaf position of the first entry (when First) or the last entry meeting Operator
// against Key, or returns false; a null key means no condition.
bool TMdbBTreeLeafController::FindByCondition(std::int32_t, bool First, const Byte* Key, TMdbSearchCondition Operator,
                                              TMdbKeyPath& Position) {
  const std::int32_t Count = FPage->EntryCount();
  if (Key == nullptr) Operator = scNone;
  std::int32_t p = 0, Pos = 0;
  TMdbKeyPathPosition r;
  bool Found = false;
  if (First) {
    switch (Operator) {
      case scNone:
        Pos = 0;
        Found = true;
        break;
      case scEqual:
        r = FindKeyPosition(Key, 0, 0, p);
        Pos = p;
        Found = r == kppOnKey;
        break;
      // The first entry below Key is entry 0, provided any entry is below it at all.
      case scLower:
        r = FindKeyPosition(Key, 0, 0, p);
        Pos = 0;
        Found = ((r == kppOnKey || r == kppBeforeKey) ? p - 1 : p) >= 0;
        break;
      // The first entry after the last equal one, or the insertion point when none is equal.
      case scGreater:
        r = FindKeyPosition(Key, 0, 1, p);
        Pos = r == kppOnKey ? p + 1 : p;
        Found = Pos < Count;
        break;
      case scLowerEqual:
        r = FindKeyPosition(Key, 0, 0, p);
        Pos = 0;
        Found = (r == kppBeforeKey ? p - 1 : p) >= 0;
        break;
      case scGreaterEqual:
        FindKeyPosition(Key, 0, 0, p);
        Pos = p;
        Found = Pos < Count;
        break;
    }
  } else {
    switch (Operator) {
      case scNone:
        Pos = Count - 1;
        Found = true;
        break;
      case scEqual:
        r = FindKeyPosition(Key, 0, 1, p);
        Pos = p;
        Found = r == kppOnKey;
        break;
      case scLower:
        r = FindKeyPosition(Key, 0, 0, p);
        Pos = (r == kppOnKey || r == kppBeforeKey) ? p - 1 : p;
        Found = Pos >= 0;
        break;
      // The last entry above Key is the page's last entry, provided any entry is above it.
      case scGreater:
        r = FindKeyPosition(Key, 0, 1, p);
        Pos = Count - 1;
        Found = (r == kppOnKey ? p + 1 : p) < Count;
        break;
      case scLowerEqual:
        r = FindKeyPosition(Key, 0, 1, p);
        Pos = r == kppBeforeKey ? p - 1 : p;
        Found = Pos >= 0;
        break;
      // Mode 2 finds any equal entry, or else the first entry above Key; either means the page's
      // last entry qualifies.
      case scGreaterEqual:
        FindKeyPosition(Key, 0, 2, p);
        Pos = Count - 1;
        Found = p < Count;
        break;
    }
  }
  // The recorded entry count lets GetApproxRecNoInPercents weigh this level.
  if (!Found) return false;
  Position.AddItem(FPage->PageNo(), Pos, Count);
  return true;
}

// The leaf's lowest key, which merges and integrity checks use as a subtree's edge.
void TMdbBTreeLeafController::GetFirstKey(std::int32_t, Byte* Key) {
  if (FPage->EntryCount() == 0) throw EMdbException(EMdbPageIsEmpty);
  std::memmove(Key, FPage->GetPKey(0), static_cast<std::size_t>(FPage->KeyPrefixSize()));
}

void TMdbBTreeLeafController::GetLastKey(std::int32_t, Byte* Key) {
  if (FPage->EntryCount() == 0) throw EMdbException(EMdbPageIsEmpty);
  std::memmove(Key, FPage->GetPKey(FPage->EntryCount() - 1), static_cast<std::size_t>(FPage->KeyPrefixSize()));
}

// ---- node controller -------------------------------------------------------------------------------------

void TMdbBTreeNodeController::InsertLeafEntry(std::int32_t SessionID, const Byte* Key, const Byte* Reference,
                                              TMdbKeyPath& KeyPath) {
  // An inner page without entries cannot route a key.
  if (FPage->EntryCount() == 0) throw EMdbException(EMdbInternalIndexError20020);
  std::int32_t From = 0, To = 0;
  GetChildRange(Key, scEqual, From, To);
  // Among the children the key range allows, this takes the last whose first entry is not above
  // (Key, Reference), so equal keys stay in reference order across pages.
  const std::int32_t Child = ChildFor(SessionID, Key, Reference, From, To);
  const std::int32_t ChildNo = ChildPageNo(Child);
  // The path records this page and child before descending, because splits below climb it to find
  // their parents.
  KeyPath.AddItem(FPage->PageNo(), Child, FPage->EntryCount());
  TMdbBTreePage C(Index(), Index()->GetBTreePage(SessionID, ChildNo), FPage->KeyRef());
  C.InsertLeafEntry(SessionID, Key, Reference, KeyPath);
}

bool TMdbBTreeNodeController::DeleteLeafEntry(std::int32_t SessionID, const Byte* Key, const Byte* Reference,
                                              TMdbKeyPath& KeyPath) {
  return DescendToEntry(SessionID, Key, Reference, KeyPath, &TMdbBTreePage::DeleteLeafEntry);
}

// Each child is freed with root -1, which no page matches, so every page below goes; this page
// goes too unless it is the root.
void TMdbBTreeNodeController::FreeAllPages(std::int32_t SessionID, std::int32_t RootPageNo) {
  for (std::int32_t c = 0; c < FPage->EntryCount(); ++c) {
    TMdbBTreePage C(Index(), Index()->GetBTreePage(SessionID, ChildPageNo(c)), FPage->KeyRef());
    C.FreeAllPages(SessionID, -1);
  }
  if (FPage->PageNo() != RootPageNo) Index()->RemoveBTreePage(SessionID, FPage->PageNo());
}

// Walks the whole subtree: each child must not already lie on the path, must link to its
// neighbours among this page's children, and must itself pass the check.
void TMdbBTreeNodeController::CheckIntegrity(std::int32_t SessionID, TMdbKeyPath& KeyPath) {
  const std::int32_t Count = FPage->EntryCount();
  const std::int32_t Self = FPage->PageNo();
  TMdbBTreeIndex* I = Index();
  for (std::int32_t i = 0; i < Count; ++i) {
    const std::int32_t ChildNo = ChildPageNo(i);
    if (ChildNo == Self || KeyPath.PageExists(ChildNo)) throw EMdbException(EMdbIntegrityCircular, {Self, i});
    TMdbBTreePage C(I, I->GetBTreePage(SessionID, ChildNo), FPage->KeyRef());
    if (i > 0 && C.LeftPageNo() != ChildPageNo(i - 1)) throw EMdbException(EMdbIntegrityLink20033, {Self, i});
    if (i < Count - 1 && C.RightPageNo() != ChildPageNo(i + 1)) throw EMdbException(EMdbIntegrityLink20034, {Self, i});
    KeyPath.AddItem(Self, i, Count);
    C.CheckIntegrity(SessionID, KeyPath);
    KeyPath.DeleteLastItem();
  }
  // With fewer than three entries there is no pair of separators to check.
  if (Count < 3) return;
  const TMdbBTreeKeyRef& K = FPage->KeyRef();
  Byte* Edge = I->ScratchKey(2);
  // For each separator pair from entry 1: the separators must ascend, the child before separator i
  // must end at or below it, and the child after separator i+1 must start at or above it.
  for (std::int32_t i = 1; i <= Count - 2; ++i) {
    if (K.CompareKeys(FPage->GetPKey(i), FPage->GetPKey(i + 1)) > 0) throw EMdbException(EMdbIntegrity20029, {Self, i});
    {
      TMdbBTreePage C(I, I->GetBTreePage(SessionID, ChildPageNo(i - 1)), FPage->KeyRef());
      if (C.EntryCount() > 0) {
        C.GetLastKey(SessionID, Edge);
        if (K.CompareKeys(Edge, FPage->GetPKey(i)) > 0) throw EMdbException(EMdbIntegrity20030, {Self, i});
      }
    }
    TMdbBTreePage C(I, I->GetBTreePage(SessionID, ChildPageNo(i + 1)), FPage->KeyRef());
    if (C.EntryCount() > 0) {
      C.GetFirstKey(SessionID, Edge);
      if (K.CompareKeys(Edge, FPage->GetPKey(i + 1)) < 0) throw EMdbException(EMdbIntegrity20031, {Self, i});
    }
  }
}

bool TMdbBTreeNodeController::FindEntry(std::int32_t SessionID, const Byte* Key, const Byte* Reference,
                                        TMdbKeyPath& Position) {
  return DescendToEntry(SessionID, Key, Reference, Position, &TMdbBTreePage::FindEntry);
}

bool TMdbBTreeNodeController::DescendToEntry(std::int32_t SessionID, const Byte* Key, const Byte* Reference,
                                             TMdbKeyPath& KeyPath, TEntryStep Step) {
  std::int32_t From = 0, To = -1;
  // With no key, every child is a candidate.
  GetChildRange(Key, Key ? scEqual : scNone, From, To);
  // Tries one child and keeps its path item only if the step succeeds there.
  auto Try = [&](std::int32_t c) {
    KeyPath.AddItem(FPage->PageNo(), c, FPage->EntryCount());
    {
      TMdbBTreePage C(Index(), Index()->GetBTreePage(SessionID, ChildPageNo(c)), FPage->KeyRef());
      if ((C.*Step)(SessionID, Key, Reference, KeyPath)) return true;
    }
    KeyPath.DeleteLastItem();
    return false;
  };
  // The child that (key, record id) order names; the others only for a tree whose equal keys came in
  // another order.
  const std::int32_t Named = Key && From < To ? ChildFor(SessionID, Key, Reference, From, To) : -1;
  if (Named >= 0 && Try(Named)) return true;
  for (std::int32_t c = From; c <= To; ++c)
    if (c != Named && Try(c)) return true;
  return false;
}

// Children are tried from the left, passing over those whose subtree gives no entry; a failed
// child's path item is removed.
bool TMdbBTreeNodeController::GetFirstPosition(std::int32_t SessionID, TMdbKeyPath& Position) {
  const std::int32_t Count = FPage->EntryCount();
  for (std::int32_t c = 0; c < Count; ++c) {
    Position.AddItem(FPage->PageNo(), c, Count);
    {
      TMdbBTreePage C(Index(), Index()->GetBTreePage(SessionID, ChildPageNo(c)), FPage->KeyRef());
      if (C.GetFirstPosition(SessionID, Position)) return true;
    }
    Position.DeleteLastItem();
  }
  return false;
}

// Children are tried from the right, with the same clean-up of failed path items.
bool TMdbBTreeNodeController::GetLastPosition(std::int32_t SessionID, TMdbKeyPath& Position) {
  const std::int32_t Count = FPage->EntryCount();
  for (std::int32_t c = Count - 1; c >= 0; --c) {
    Position.AddItem(FPage->PageNo(), c, Count);
    {
      TMdbBTreePage C(Index(), Index()->GetBTreePage(SessionID, ChildPageNo(c)), FPage->KeyRef());
      if (C.GetLastPosition(SessionID, Position)) return true;
    }
    Position.DeleteLastItem();
  }
  return false;
}

// Walks the children GetChildRange allows, upward from From when First and downward from To
// otherwise; the first child that finds a match ends the search with the path leading to it.
bool TMdbBTreeNodeController::FindByCondition(std::int32_t SessionID, bool First, const Byte* Key,
                                              TMdbSearchCondition Operator, TMdbKeyPath& Position) {
  std::int32_t From = 0, To = -1;
  GetChildRange(Key, Operator, From, To);
  const std::int32_t Count = FPage->EntryCount();
  for (std::int32_t n = 0; n <= To - From; ++n) {
    const std::int32_t c = First ? From + n : To - n;
    const std::int32_t ChildNo = ChildPageNo(c);
    Position.AddItem(FPage->PageNo(), c, Count);
    {
      TMdbBTreePage C(Index(), Index()->GetBTreePage(SessionID, ChildNo), FPage->KeyRef());
      if (C.FindByCondition(SessionID, First, Key, Operator, Position)) return true;
    }
    Position.DeleteLastItem();
  }
  return false;
}

// The first key of the leftmost leaf below, reached one child at a time.
void TMdbBTreeNodeController::GetFirstKey(std::int32_t SessionID, Byte* Key) {
  TMdbBTreePage C(Index(), Index()->GetBTreePage(SessionID, ChildPageNo(0)), FPage->KeyRef());
  C.GetFirstKey(SessionID, Key);
}

// The last key of the rightmost leaf below.
void TMdbBTreeNodeController::GetLastKey(std::int32_t SessionID, Byte* Key) {
  TMdbBTreePage C(Index(), Index()->GetBTreePage(SessionID, ChildPageNo(FPage->EntryCount() - 1)), FPage->KeyRef());
  C.GetLastKey(SessionID, Key);
}

void TMdbBTreeNodeController::InsertNodeEntry(std::int32_t SessionID, const Byte* Key, const Byte* Reference,
                                              TMdbKeyPath& KeyPath) {
  FPage->BeginChange(SessionID);
  const std::int32_t Count = FPage->EntryCount();
  // The current path item is this page's entry for the child that split, so the new separator goes
  // right after it; with one entry or none, it goes at the end.
  const std::int32_t Position = Count > 1 ? KeyPath.Items[KeyPath.ItemNo].EntryNo + 1 : Count;
  if (Position < 0 || Position > Count) throw EMdbException(EMdbInternalIndexError20020);
  InsertEntryAt(Key, Reference, Position);
  if (IsOverflow()) Split(SessionID, KeyPath);
  else FPage->Update(SessionID);
}

void TMdbBTreeNodeController::DeleteNodeEntry(std::int32_t SessionID, TMdbKeyPath& KeyPath, bool MergeWithLeft,
                                              const Byte* RepairKey) {
  TMdbBTreeIndex* I = Index();
  FPage->BeginChange(SessionID);
  const std::int32_t Count = FPage->EntryCount();
  // k is this page's entry for the child being removed.
  const std::int32_t k = KeyPath.Items[KeyPath.ItemNo].EntryNo;
  if (k < 0 || k >= Count) throw EMdbException(EMdbInternalIndexError20020);
  if (MergeWithLeft) {
    // The merged keys now lie left of this page's subtree: the ancestor separator that routed them
    // here becomes this page's next separator.
    if (k == 0 && Count >= 2) {
      // Climbs to the nearest ancestor whose path entry is not its first; that separator is set to
      // the key of this page's entry 1, which becomes the first entry after the deletion.
      for (std::int32_t l = KeyPath.ItemNo - 1; l >= 0; --l) {
        const std::int32_t e = KeyPath.Items[l].EntryNo;
        if (e == 0) continue;
        TMdbBTreePage A(I, I->GetBTreePage(SessionID, KeyPath.Items[l].PageNo), FPage->KeyRef());
        A.BeginChange(SessionID);
        A.UpdateKey(e, FPage->GetPKey(1));
        A.Update(SessionID);
        break;
      }
    }
  } else if (RepairKey) {
    // The merged keys now lie in the right neighbour's subtree: the separator routing to it is
    // lowered to their first key.
    if (k < Count - 1) {
      // The next separator on this page is the one routing to the right neighbour.
      FPage->UpdateKey(k + 1, RepairKey);
    } else {
      // The removed entry is this page's last, so the separator lies at the nearest ancestor whose
      // path entry has one after it.
      for (std::int32_t l = KeyPath.ItemNo - 1; l >= 0; --l) {
        TMdbBTreePage A(I, I->GetBTreePage(SessionID, KeyPath.Items[l].PageNo), FPage->KeyRef());
        const std::int32_t e = KeyPath.Items[l].EntryNo;
        if (e >= A.EntryCount() - 1) continue;
        A.BeginChange(SessionID);
        A.UpdateKey(e + 1, RepairKey);
        A.Update(SessionID);
        break;
      }
    }
  }
  // The entry is deleted only after the separators are taken from the page, since entry 1's key is
  // read above.
  DeleteEntryAt(k);
  // A non-root page may underflow in turn and merge; a merge writes the pages back, and otherwise
  // the page is written here.
  if (!FPage->IsRoot()) {
    if (IsUnderflow() && TryMerge(SessionID, KeyPath)) return;
    FPage->Update(SessionID);
    return;
  }
  // A root left with a single child is replaced by that child's contents.
  if (FPage->EntryCount() == 1) CollapseRoot(SessionID);
  else FPage->Update(SessionID);
}

// Copies the only child's header and entries into the root page, so the root keeps its page number
// and takes the child's leaf flag, then frees the child.
void TMdbBTreeNodeController::CollapseRoot(std::int32_t SessionID) {
  TMdbBTreeIndex* I = Index();
  const std::int32_t ChildNo = ChildPageNo(0);
  {
    TMdbBTreePage C(I, I->GetBTreePage(SessionID, ChildNo), FPage->KeyRef());
    FPage->CopyFrom(C, 0, C.EntryCount());
    FPage->SetIsRoot(true);
    FPage->Update(SessionID);
  }
  I->RemoveBTreePage(SessionID, ChildNo);
}
