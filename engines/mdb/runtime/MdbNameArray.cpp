/*
 * Three containers of the runtime. TMdbObjectNameArray keeps UTF-16 names in one guarded buffer: a
 * head with the used byte count and the name count, then, per name, a 4-byte byte length and its
 * characters. FItemOffsets mirrors where each entry starts, and every change moves the tail, fixes
 * the later offsets and updates the head. TMdbHashArray stores 32-bit hashes with fixed-size data
 * in buckets chosen by a bit field of the hash. TMdbScanSearchConditionArray holds scan conditions
 * and carries index conditions out of expressions and back.
 */
#include "engines/mdb/runtime/MdbNameArray.h"

#include <algorithm>
#include <cstring>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "platform/classes/Lists.h"
#include "platform/rtl/Format.h"

namespace {

std::int32_t LoadI32(const Byte* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void StoreI32(Byte* p, std::int32_t v) { std::memcpy(p, &v, 4); }

// Bytes added when growing, by the size needed: 300 grows by 256, and 60,000 grows by 10,240.
std::int32_t GrowthStep(std::int32_t Used) {
  if (Used < 128) return 128;
  if (Used < 512) return 256;
  if (Used < 1024) return 512;
  if (Used < 5120) return 1024;
  if (Used < 51200) return 5120;
  if (Used <= 102400) return 10240;
  return 102400;
}

}  // namespace

// ---- TMdbObjectNameArray ---------------------------------------------------------------------------

TMdbObjectNameArray::TMdbObjectNameArray() : FItemOffsets(std::make_unique<TMdbIntegerArray>(0, 10, 100)) {
  // The head holds the used size at byte 0 and the name count at byte 4, which AllocMem leaves
  // zero.
  FBuffer = static_cast<Byte*>(MdbMemoryManager->AllocMem(kHeadSize));
  FAllocatedSize = kHeadSize;
  StoreI32(FBuffer, kHeadSize);
}

// A failure of the free is dropped, since destructors are noexcept.
TMdbObjectNameArray::~TMdbObjectNameArray() {
  if (FBuffer) {
    try {
      MdbMemoryManager->FreeAndNilMem(FBuffer);
    } catch (...) {
    }
  }
}

std::int32_t TMdbObjectNameArray::Count() const { return LoadI32(FBuffer + 4); }
std::int32_t TMdbObjectNameArray::UsedSize() const { return LoadI32(FBuffer); }

// Changes only the allocation; callers store the used size afterwards, since the shrink test reads
// the old one. Growth adds at least the step: with 136 allocated and 140 needed, the allocation
// becomes 392. Shrinking to exactly NewUsed happens only when more than a tenth would be spare: of
// 1,000 allocated, 850 used shrinks and 950 does not.
void TMdbObjectNameArray::Resize(std::int32_t NewUsed) {
  const std::int32_t OldUsed = UsedSize();
  std::int32_t NewAllocation = FAllocatedSize;
  if (NewUsed > FAllocatedSize) {
    NewAllocation = FAllocatedSize + std::max(GrowthStep(NewUsed), NewUsed - FAllocatedSize);
  } else if (NewUsed < OldUsed && FAllocatedSize - NewUsed > FAllocatedSize / 10) {
    NewAllocation = NewUsed;
  }
  if (NewAllocation != FAllocatedSize) {
    void* p = FBuffer;
    MdbMemoryManager->ReallocMem(p, NewAllocation, false);
    FBuffer = static_cast<Byte*>(p);
    FAllocatedSize = NewAllocation;
  }
}

void TMdbObjectNameArray::SetUsed(std::int32_t Used) { StoreI32(FBuffer, Used); }

std::int32_t TMdbObjectNameArray::EntrySize(std::int32_t ItemIndex) const {
  return 4 + LoadI32(FBuffer + FItemOffsets->Items[ItemIndex]);
}

// The byte length is twice the character count, so an empty name is just its 4 length bytes; the
// old used end becomes the entry's offset.
void TMdbObjectNameArray::Add(std::u16string_view Name) {
  const std::int32_t Used = UsedSize();
  const auto L = static_cast<std::int32_t>(Name.size() * 2);
  Resize(Used + 4 + L);
  StoreI32(FBuffer + Used, L);
  if (L > 0) std::memcpy(FBuffer + Used + 4, Name.data(), static_cast<std::size_t>(L));
  FItemOffsets->Append(Used);
  StoreI32(FBuffer + 4, Count() + 1);
  SetUsed(Used + 4 + L);
}

String TMdbObjectNameArray::GetString(std::int32_t ItemIndex) const {
  // Out of range or a zero length gives an empty string.
  if (ItemIndex < 0 || ItemIndex >= Count()) return String();
  const std::int32_t Offset = FItemOffsets->Items[ItemIndex];
  const std::int32_t L = LoadI32(FBuffer + Offset);
  if (L <= 0) return String();
  String S(static_cast<std::size_t>(L / 2), u'\0');
  std::memcpy(S.data(), FBuffer + Offset + 4, static_cast<std::size_t>(L / 2) * 2);
  return S;
}

// Out of range is ignored. A longer name grows the buffer before moving the tail up; a shorter one
// moves the tail down first and shrinks after, since shrinking first would cut off bytes not yet
// moved.
void TMdbObjectNameArray::SetString(std::int32_t ItemIndex, std::u16string_view Name) {
  if (ItemIndex < 0 || ItemIndex >= Count()) return;
  const std::int32_t Offset = FItemOffsets->Items[ItemIndex];
  const std::int32_t OldL = LoadI32(FBuffer + Offset);
  const auto NewL = static_cast<std::int32_t>(Name.size() * 2);
  const std::int32_t Used = UsedSize();
  const std::int32_t Delta = NewL - OldL;
  const std::int32_t TailStart = Offset + 4 + OldL;
  if (Delta > 0) Resize(Used + Delta);
  // Replacing "ab" by "abcd" gives Delta 4, so every later entry and its offset move 4 bytes up.
  if (Delta != 0) {
    std::memmove(FBuffer + TailStart + Delta, FBuffer + TailStart, static_cast<std::size_t>(Used - TailStart));
    for (std::int32_t i = ItemIndex + 1; i < FItemOffsets->ItemCount; ++i) FItemOffsets->Items[i] += Delta;
  }
  StoreI32(FBuffer + Offset, NewL);
  if (NewL > 0) std::memcpy(FBuffer + Offset + 4, Name.data(), static_cast<std::size_t>(NewL));
  if (Delta < 0) Resize(Used + Delta);
  SetUsed(Used + Delta);
}

// Out of range or an empty array is ignored; later offsets drop by the removed entry's size.
void TMdbObjectNameArray::Delete(std::int32_t ItemIndex) {
  const std::int32_t N = Count();
  if (N == 0 || ItemIndex < 0 || ItemIndex >= N) return;
  const std::int32_t Offset = FItemOffsets->Items[ItemIndex];
  const std::int32_t Size = EntrySize(ItemIndex);
  const std::int32_t Used = UsedSize();
  std::memmove(FBuffer + Offset, FBuffer + Offset + Size, static_cast<std::size_t>(Used - Offset - Size));
  FItemOffsets->Delete(ItemIndex);
  for (std::int32_t i = ItemIndex; i < FItemOffsets->ItemCount; ++i) FItemOffsets->Items[i] -= Size;
  StoreI32(FBuffer + 4, N - 1);
  Resize(Used - Size);
  SetUsed(Used - Size);
}

void TMdbObjectNameArray::Clear() {
  Resize(kHeadSize);
  SetUsed(kHeadSize);
  StoreI32(FBuffer + 4, 0);
  FItemOffsets->SetSize(0);
}

// Lets Assign and LoadFromStream build a whole array aside and install it only after every step
// that can raise; the old contents leave with the staged object.
void TMdbObjectNameArray::Swap(TMdbObjectNameArray& Other) noexcept {
  std::swap(FItemOffsets, Other.FItemOffsets);
  std::swap(FBuffer, Other.FBuffer);
  std::swap(FAllocatedSize, Other.FAllocatedSize);
}

void TMdbObjectNameArray::Assign(const TMdbObjectNameArray* Source) {
  if (Source == nullptr || Source == this) return;
  // An empty source clears instead of copying; otherwise the copy gets Source's allocation but
  // only its used bytes, head included.
  if (Source->Count() == 0) {
    Clear();
    return;
  }
  TMdbObjectNameArray Copy;
  void* p = Copy.FBuffer;
  MdbMemoryManager->ReallocMem(p, Source->FAllocatedSize, false);
  Copy.FBuffer = static_cast<Byte*>(p);
  Copy.FAllocatedSize = Source->FAllocatedSize;
  std::memcpy(Copy.FBuffer, Source->FBuffer, static_cast<std::size_t>(Source->UsedSize()));
  Copy.FItemOffsets->Assign(Source->FItemOffsets.get());
  Swap(Copy);
}

// With CountSize only the byte count is returned; otherwise the used bytes, head first, are
// written and 0 is returned.
std::int32_t TMdbObjectNameArray::SaveToStream(TStream* Stream, bool CountSize) const {
  if (CountSize) return UsedSize();
  WriteBufferToStream(FBuffer, UsedSize(), Stream, 11954);
  return 0;
}

void TMdbObjectNameArray::LoadFromStream(TStream* Stream) {
  // S is the whole buffer size including these 4 bytes, and the S - 4 bytes that follow start with
  // the name count. A size of 0 or below loads as an empty array.
  const auto S = ReadValueFromStream<std::int32_t>(Stream, 11955);
  if (S <= 0) {
    Clear();
    return;
  }
  if (S < kHeadSize) throw EMdbException(EMdbInvalidStreamData11955, {Format(u"name array size %d", {S})});
  const Int64 Pos = Stream->Position();
  const Int64 Left = Stream->Size() - Pos;
  if (S - 4 > Left)
    throw EMdbException(EMdbCannotReadStream11956, {Pos, Stream->Size(), Int64(S - 4), std::max<Int64>(Left, 0)});
  // Staged is swapped in only after every check, so a bad stream leaves this array unchanged.
  TMdbObjectNameArray Staged;
  Staged.Resize(S);
  Staged.SetUsed(S);
  ReadBufferFromStream(Staged.FBuffer + 4, S - 4, Stream, 11956);
  // Each entry takes at least its 4 length bytes, which bounds N.
  const std::int32_t N = LoadI32(Staged.FBuffer + 4);
  // Every entry must lie inside S, and the entries must fill it exactly.
  if (N < 0 || N > (S - kHeadSize) / 4)
    throw EMdbException(EMdbInvalidStreamData11956, {Format(u"name count %d in %d bytes", {N, S})});
  std::int32_t Offset = kHeadSize;
  for (std::int32_t i = 0; i < N; ++i) {
    // Fewer than 4 bytes left counts as a bad length, and an odd length would split a UTF-16 unit.
    // One name "abc" has length 6, so S must be the head size plus 10.
    const std::int32_t L = S - Offset >= 4 ? LoadI32(Staged.FBuffer + Offset) : -1;
    if (L < 0 || L % 2 != 0 || L > S - Offset - 4)
      throw EMdbException(EMdbInvalidStreamData11956, {Format(u"name %d at offset %d", {i, Offset})});
    Staged.FItemOffsets->Append(Offset);
    Offset += 4 + L;
  }
  if (Offset != S) throw EMdbException(EMdbInvalidStreamData11956, {Format(u"names end at %d of %d bytes", {Offset, S})});
  Swap(Staged);
}

// ---- TMdbHashArray ---------------------------------------------------------------------------------

TMdbHashArray::TMdbHashArray(std::int32_t DataSize, std::int32_t AllocBy, std::int32_t KeyStartBitNo, std::int32_t KeySize)
    : FDataSize(std::max(DataSize, 0)),
      FAllocBy(std::max(AllocBy, 1)),  // a step of 0 would never grow a bucket
      FKeyStartBitNo(KeyStartBitNo) {
  // KeySize, 1 to 31 bits from KeyStartBitNo, must lie within the hash: KeySize 8 at bit 24 takes
  // the top byte and gives 256 buckets.
  if (KeySize < 1 || KeySize >= 32 || KeyStartBitNo < 0 || KeyStartBitNo + KeySize > 32)
    throw EMdbException(EMdbInvalidKeySize, {KeySize, 32});
  FValueElementSize = 4 + FDataSize;
  // Values in one bucket differ only in the other 32 - KeySize bits, so at most this many distinct
  // ones fit: 2^24 for KeySize 8.
  FMaxElementCount = std::int64_t(1) << (32 - KeySize);
  FKeyMask = (std::uint32_t(1) << KeySize) - 1;
  FKeyData.resize(std::size_t(1) << KeySize);
}

TMdbHashArray::~TMdbHashArray() {
  for (auto& B : FKeyData) {
    if (B.Values) {
      try {
        MdbMemoryManager->FreeAndNilMem(B.Values);
      } catch (...) {
      }
    }
  }
}

// Returns false and stores nothing when the bucket already holds HashValue; the whole hash is
// compared. Buckets are allocated and grow by FAllocBy elements of 4 hash bytes plus FDataSize, so
// AllocBy 4 with 4 data bytes allocates 32 bytes, then 64.
bool TMdbHashArray::Append(std::uint32_t HashValue, const void* Data) {
  TBucket& B = FKeyData[(HashValue >> FKeyStartBitNo) & FKeyMask];
  const auto Element = static_cast<std::size_t>(FValueElementSize);
  if (B.Values == nullptr) {
    B.Values = static_cast<Byte*>(MdbMemoryManager->GetMem(Int64(FAllocBy) * FValueElementSize));
    B.Capacity = static_cast<std::uint32_t>(FAllocBy);
    std::memcpy(B.Values, &HashValue, 4);
    if (Data && FDataSize > 0) std::memcpy(B.Values + 4, Data, static_cast<std::size_t>(FDataSize));
    B.Count = 1;
    // FKeyElementCount counts buckets in use; FValueElementCount counts stored hashes.
    ++FKeyElementCount;
    ++FValueElementCount;
    return true;
  }
  for (std::uint32_t i = 0; i < B.Count; ++i) {
    std::uint32_t h;
    std::memcpy(&h, B.Values + i * Element, 4);
    if (h == HashValue) return false;
  }
  if (B.Count >= FMaxElementCount) throw EMdbException(EMdbInvalidCount, {Int64(B.Count), FMaxElementCount});
  if (Data && FDataSize < 1) throw EMdbException(EMdbInvalidDataSize, {FDataSize});
  if (B.Count + 1 > B.Capacity) {
    void* p = B.Values;
    MdbMemoryManager->ReallocMem(p, (Int64(B.Capacity) + FAllocBy) * FValueElementSize, false);
    B.Values = static_cast<Byte*>(p);
    B.Capacity += static_cast<std::uint32_t>(FAllocBy);
  }
  Byte* At = B.Values + B.Count * Element;
  std::memcpy(At, &HashValue, 4);
  if (Data) std::memcpy(At + 4, Data, static_cast<std::size_t>(FDataSize));
  ++B.Count;
  ++FValueElementCount;
  return true;
}

// ---- scan conditions -------------------------------------------------------------------------------

void TMdbScanSearchCondition::Assign(const TMdbScanSearchCondition* Source) {
  if (Source == nullptr) return;
  Condition = Source->Condition;
  KeyRecordBuffer = Source->KeyRecordBuffer;
  KeyFieldCount = Source->KeyFieldCount;
  IndexID = Source->IndexID;
  Expression = Source->Expression;
  ExcludeNullKeys = Source->ExcludeNullKeys;
}

void TMdbScanSearchConditionArray::AddExpression(TMdbBaseExpression* Expression) {
  auto C = std::make_unique<TMdbScanSearchCondition>();
  C->Expression = Expression;
  Items.push_back(std::move(C));
}

void TMdbScanSearchConditionArray::AddCondition(const TMdbScanSearchCondition& Condition) {
  // A condition needs an expression or an IndexID other than -1.
  if (Condition.Expression == nullptr && Condition.IndexID == -1)
    throw EMdbException(EMdbInvalidScanCondition, {Condition.IndexID, Count()});
  auto C = std::make_unique<TMdbScanSearchCondition>();
  C->Assign(&Condition);
  Items.push_back(std::move(C));
}

void TMdbScanSearchConditionArray::Delete(std::int32_t ItemNo) {
  if (ItemNo < 0 || ItemNo >= Count()) throw EMdbException(EMdbInvalidItemNumber10413, {ItemNo, Count()});
  if (Items[static_cast<std::size_t>(ItemNo)] == nullptr) throw EMdbException(EMdbNilPointer10414);
  Items.erase(Items.begin() + ItemNo);
}

void TMdbScanSearchConditionArray::ExtractConditionsFromExpressions(TMdbIndexDefs* IndexDefs, TList* ExtractedConditionsInfo) {
  // Only the conditions present at the start: the expressions append index conditions meanwhile.
  const std::int32_t N = Count();
  for (std::int32_t i = 0; i < N; ++i) {
    TMdbBaseExpression* E = Items[static_cast<std::size_t>(i)]->Expression;
    // An expression may append index conditions to this array and records what it took out in
    // ExtractedConditionsInfo, for ReturnConditionsToExpressions to undo.
    if (E) E->ExtractIndexScanConditions(IndexDefs, this, ExtractedConditionsInfo);
  }
}

void TMdbScanSearchConditionArray::ReturnConditionsToExpressions(TList* ExtractedConditionsInfo) {
  // Each record's node goes back to its expression, then its key buffer and the record are freed.
  // The slot is set to nil rather than removed, and nil slots are skipped. A nil field raises,
  // with the earlier records already returned.
  for (int i = 0; i < ExtractedConditionsInfo->Count(); ++i) {
    auto* Info = static_cast<TMdbExtractedConditionInfo*>(ExtractedConditionsInfo->Get(i));
    if (Info == nullptr) continue;
    if (Info->Expression == nullptr) throw EMdbException(EMdbPointerIsNil20060);
    if (Info->Node == nullptr) throw EMdbException(EMdbPointerIsNil20061);
    if (Info->KeyBuffer == nullptr) throw EMdbException(EMdbPointerIsNil20062);
    Info->Expression->AddNode(Info->Node);
    MdbMemoryManager->FreeAndNilMem(Info->KeyBuffer);
    delete Info;
    ExtractedConditionsInfo->Put(i, nullptr);
  }
}
