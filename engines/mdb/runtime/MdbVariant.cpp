/*
 * TMdbVariant holds one typed value in a byte block plus flags: FDataType, FDataSize, FIsNull,
 * FIsBLOB, and FIsDataLinked, which marks memory borrowed from elsewhere rather than obtained from
 * MdbMemoryManager. Typed setters funnel into InternalSetValue, which converts into the variant's
 * existing type, and typed getters into InternalGetValue, which converts through ConvertData into
 * a temporary block held by TMdbBufferOwner. DropBuffer frees only owned memory, and TakeBuffer
 * adopts a new owned block, so every replacement of the data goes drop, then set type, then take.
 * The stream form is a type byte, a null byte, then a 32-bit size and the raw bytes, and loading
 * checks each part before adopting the data.
 */
#include "engines/mdb/runtime/MdbVariant.h"

#include <algorithm>
#include <cstring>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Extended.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/CodePage.h"

namespace {

template <class T, class R>
bool ReadNumber(const void* Data, std::int32_t Size, R& Out) {
  // The value is copied with memcpy so an unaligned field inside a record buffer can be read; a
  // null pointer or a block shorter than T gives false.
  if (Data == nullptr || Size < static_cast<std::int32_t>(sizeof(T))) return false;
  T Value;
  std::memcpy(&Value, Data, sizeof(T));
  Out = static_cast<R>(Value);
  return true;
}

// An integer's value read in place: the general conversion goes through an allocated block, and
// these are read per row (join key hashes, arithmetic, the range check of every integer written).
// False for any other type.
template <class R>
bool IntegerAs(const void* Data, std::int32_t Size, TMdbBaseFieldType Type, R& Out) {
  switch (Type) {
    case bftSignedInt8: return ReadNumber<std::int8_t>(Data, Size, Out);
    case bftSignedInt16: return ReadNumber<std::int16_t>(Data, Size, Out);
    case bftSignedInt32: return ReadNumber<std::int32_t>(Data, Size, Out);
    case bftSignedInt64: return ReadNumber<Int64>(Data, Size, Out);
    case bftUnsignedInt8: return ReadNumber<std::uint8_t>(Data, Size, Out);
    case bftUnsignedInt16: return ReadNumber<std::uint16_t>(Data, Size, Out);
    case bftUnsignedInt32: return ReadNumber<std::uint32_t>(Data, Size, Out);
    default: return false;
  }
}

// The storage size of a fixed-size type; 0 for the sized ones (text, BLOB, bytes) and the types
// without a storage form.
std::int32_t FixedStorageSize(TMdbBaseFieldType T) {
  // LoadFromStream relies on this to reject a stored size that does not match the type, such as 4
  // bytes for a double.
  switch (T) {
    case bftSignedInt8: case bftUnsignedInt8: return 1;
    case bftSignedInt16: case bftUnsignedInt16: case bftLogical: return 2;
    case bftSignedInt32: case bftUnsignedInt32: case bftSingle: case bftDate: case bftTime: return 4;
    case bftSignedInt64: case bftDouble: case bftDateTime: case bftCurrency: return 8;
    case bftExtended: return 10;
    default: return 0;
  }
}

void* CopyToNewBlock(const void* Data, std::int32_t Size) {
  void* P = MdbMemoryManager->GetMem(Size);
  std::memcpy(P, Data, static_cast<std::size_t>(Size));
  return P;
}

}  // namespace

// Frees the block held so far before adopting the new one; a failure to free is swallowed because
// the method is noexcept.
void TMdbBufferOwner::Reset(void* Buffer) noexcept {
  if (FPtr) {
    try {
      MdbMemoryManager->FreeAndNilMem(FPtr);
    } catch (...) {
    }
  }
  FPtr = Buffer;
}

TMdbVariant::TMdbVariant(TMdbBaseFieldType DataType) : FDataType(DataType), FIsBLOB(IsBLOBBaseType(DataType)) {}

TMdbVariant::~TMdbVariant() {
  try {
    DropBuffer();
  } catch (...) {
    // A destructor must not throw; the memory manager reports a damaged block on its own path.
  }
}

void TMdbVariant::DropBuffer() {
  // FPData is cleared before the free so a throwing free leaves no pointer to released memory; a
  // linked buffer is only forgotten, never freed. Size, type and the null flag are left for the
  // caller to set.
  if (FPData && !FIsDataLinked) {
    void* P = FPData;
    FPData = nullptr;
    MdbMemoryManager->FreeAndNilMem(P);
  }
  FPData = nullptr;
  FIsDataLinked = false;
}

void TMdbVariant::TakeBuffer(void* Buffer, std::int32_t Size) {
  FPData = static_cast<Byte*>(Buffer);
  // A null buffer yields a null value of size 0. FIsBLOB is derived from FDataType, so callers set
  // the type before calling this.
  FDataSize = FPData ? Size : 0;
  FIsDataLinked = false;
  FIsNull = FPData == nullptr;
  FIsBLOB = IsBLOBBaseType(FDataType);
}

void TMdbVariant::Clear(TMdbBaseFieldType DataType) {
  DropBuffer();
  FDataType = DataType;
  FIsBLOB = IsBLOBBaseType(DataType);
  FDataSize = 0;
  FIsNull = true;
}

// Only the flag changes: type, size and any buffer are kept, and the argument is not used.
void TMdbVariant::SetNull(TMdbBaseFieldType) { FIsNull = true; }

void TMdbVariant::SetDataSize(std::int32_t NewSize) {
  // A zero size only marks the value null and keeps the buffer.
  if (NewSize == 0) {
    SetNull();
    return;
  }
  if (!FPData) {
    FPData = static_cast<Byte*>(MdbMemoryManager->GetMem(NewSize));
    FIsDataLinked = false;
  } else if (FIsDataLinked) {
    // A linked value never resizes memory it does not own: it takes an owned copy of the new size.
    void* P = MdbMemoryManager->GetMem(NewSize);
    // Example: a linked 10-byte value grown to 16 copies its 10 bytes into a new owned block;
    // shrinking to 4 copies 4.
    std::memcpy(P, FPData, static_cast<std::size_t>(std::min(NewSize, FDataSize)));
    FPData = static_cast<Byte*>(P);
    FIsDataLinked = false;
  } else {
    void* P = FPData;
    MdbMemoryManager->ReallocMem(P, NewSize, false);
    FPData = static_cast<Byte*>(P);
  }
  FDataSize = NewSize;
  FIsNull = false;
}

void TMdbVariant::InternalSetBuffer(void* Buffer, std::int32_t BufferSize) {
  // A missing buffer or a non-positive size turns the value into a null of its current type;
  // otherwise the value points at Buffer with the linked flag as it was.
  if (!Buffer || BufferSize <= 0) {
    Clear(FDataType);
    return;
  }
  FPData = static_cast<Byte*>(Buffer);
  FDataSize = BufferSize;
  FIsNull = false;
}

void TMdbVariant::SetData(const void* Buffer, std::int32_t Size, TMdbBaseFieldType DataType, bool CopyDataFlag,
                          bool NotLinkedBuffer) {
  if (CopyDataFlag) {
    // An owned block of exactly Size bytes is reused in place; memmove is used because Buffer may
    // point into that same block.
    if (!(FPData && !FIsDataLinked && FDataSize == Size)) {
      Clear(DataType);
      FPData = static_cast<Byte*>(MdbMemoryManager->GetMem(Size));
    }
    if (Size > 0) std::memmove(FPData, Buffer, static_cast<std::size_t>(Size));
    FIsDataLinked = false;
  } else {
    Clear(DataType);
    FPData = static_cast<Byte*>(const_cast<void*>(Buffer));
    // The caller must keep a linked Buffer alive for as long as this value refers to it.
    FIsDataLinked = true;
  }
  // NotLinkedBuffer marks the pointer as owned, so DropBuffer will later free it through the
  // memory manager.
  if (NotLinkedBuffer) FIsDataLinked = false;
  FDataSize = Size;
  FDataType = DataType;
  FIsBLOB = IsBLOBBaseType(DataType);
  FIsNull = false;
}

bool TMdbVariant::CopyDataToAddress(void* Buffer, std::int32_t MaxSize) const {
  if (IsNull()) return false;
  // MaxSize -1 means no limit; otherwise the copy stops there, so 8 stored bytes with MaxSize 4
  // copy 4. A null value returns false and leaves Buffer untouched.
  const std::int32_t N = (MaxSize != -1 && MaxSize < FDataSize) ? MaxSize : FDataSize;
  if (N > 0) std::memcpy(Buffer, FPData, static_cast<std::size_t>(N));
  return true;
}

void TMdbVariant::SetDataType(TMdbBaseFieldType NewType) {
  if (IsNull()) {
    // A null value that still holds a buffer from SetNull is cleared so the old bytes are not
    // reread as the new type.
    if (FPData)
      Clear(NewType);
    else {
      FDataType = NewType;
      FIsBLOB = IsBLOBBaseType(NewType);
    }
    return;
  }
  try {
    Cast(NewType);
  } catch (const Exception&) {
    // If the value cannot be cast, it becomes a null of the requested type rather than keeping its
    // old type.
    Clear(NewType);
  }
  // Recomputed from FDataType because Cast may have changed it.
  FIsBLOB = IsBLOBBaseType(FDataType);
}

std::int32_t TMdbVariant::TextUnits() const {
  if (!FPData) return 0;
  if (IsWideStringBaseType(FDataType)) {
    const std::int32_t Units = FDataSize / 2;
    std::int32_t N = 0;
    while (N < Units && (FPData[2 * N] != 0 || FPData[2 * N + 1] != 0)) ++N;
    return N;
  }
  const void* Z = std::memchr(FPData, 0, static_cast<std::size_t>(FDataSize));
  return Z ? static_cast<std::int32_t>(static_cast<const Byte*>(Z) - FPData) : FDataSize;
}

std::int32_t TMdbVariant::StrLen() const {
  // A BLOB reports its byte size before the null test; after Clear that size is 0.
  if (FIsBLOB) return FDataSize;
  if (IsNull() || !IsStringBaseType(FDataType)) return -1;
  return TextUnits();
}

void TMdbVariant::ConvertWideStringToAnsiStringIfNotUnicode() {
  if (IsNull() || !IsWideStringBaseType(FDataType)) return;
  const std::int32_t Units = FDataSize / 2;
  for (std::int32_t i = 0; i < Units; ++i)
    if (FPData[2 * i + 1] != 0) return;
  String W(static_cast<std::size_t>(Units), u'\0');
  std::memcpy(W.data(), FPData, static_cast<std::size_t>(Units) * 2);
  const auto Z = W.find(u'\0');
  if (Z != String::npos) W.resize(Z);
  const AnsiString A = sys::Utf16ToAnsi(W);
  // Some Latin-1 letters have no form in the system code page (936 lacks several): keep the wide text
  // rather than turn them into "?".
  if (sys::AnsiToUtf16(A) != W) return;
  // A wide CLOB becomes a CLOB; every other wide type becomes bftChar.
  const TMdbBaseFieldType NewType = FDataType == bftWideClob ? bftClob : bftChar;
  // One byte more than the text leaves room for the terminator that the narrow text types carry.
  void* P = MdbMemoryManager->AllocMem(static_cast<Int64>(A.size()) + 1);
  std::memcpy(P, A.data(), A.size());
  DropBuffer();
  FDataType = NewType;
  TakeBuffer(P, static_cast<std::int32_t>(A.size()) + 1);
}

// ---- stream form ---------------------------------------------------------------------------------------

void TMdbVariant::SaveToStream(TStream* Stream) const {
  const Byte Type = FDataType;
  const bool Null = IsNull();
  // A null value is written as only the type and null bytes, with no size or data.
  const Byte NullByte = Null ? kMdbNullByte : 0;
  WriteBufferToStream(&Type, 1, Stream, 10179);
  WriteBufferToStream(&NullByte, 1, Stream, 10180);
  if (Null) return;
  WriteValueToStream<std::int32_t>(FDataSize, Stream, 10181);
  WriteBufferToStream(FPData, FDataSize, Stream, 10182);
}

void TMdbVariant::LoadFromStream(TStream* Stream) {
  // Clearing first means any throw below leaves a null value rather than a half-read one.
  Clear(bftUnknown);
  Byte Type = 0;
  Byte NullByte = 0;
  ReadBufferFromStream(&Type, 1, Stream, 10183);
  if (Type > bftBFile)
    throw EMdbException(EMdbInvalidStreamData10183, {Format(u"unknown value type %d", {int(Type)})});
  const auto DataType = static_cast<TMdbBaseFieldType>(Type);
  ReadBufferFromStream(&NullByte, 1, Stream, 10184);
  if (NullByte != 0) {
    Clear(DataType);
    return;
  }
  const auto Size = ReadValueFromStream<std::int32_t>(Stream, 10185);
  // A non-positive size loads as a null of the stored type.
  if (Size <= 0) {
    Clear(DataType);
    return;
  }
  const Int64 Left = Stream->Size() - Stream->Position();
  // The size is checked against the bytes left in the stream before any block is allocated.
  if (Size > Left)
    throw EMdbException(EMdbInvalidStreamData10185, {Format(u"value size %d exceeds the %d bytes left", {Size, Left})});
  const std::int32_t Fixed = FixedStorageSize(DataType);
  if (Fixed != 0 && Size != Fixed)
    throw EMdbException(EMdbInvalidStreamData10185,
                        {Format(u"value size %d for type %s, which holds %d bytes", {Size, BaseFieldTypeNameW(DataType), Fixed})});
  if (DataType == bftUnknown || DataType == bftBFile)
    throw EMdbException(EMdbInvalidStreamData10185, {Format(u"a present value of type %s", {BaseFieldTypeNameW(DataType)})});
  // The block stays owned by TMdbBufferOwner until every check has passed, so a throw below frees
  // it.
  TMdbBufferOwner Block(MdbMemoryManager->GetMem(Size));
  ReadBufferFromStream(Block.Get(), Size, Stream, 10186);
  const auto* B = static_cast<const Byte*>(Block.Get());
  bool Terminated = true;
  if (DataType == bftChar || DataType == bftVarchar) {
    Terminated = std::memchr(B, 0, static_cast<std::size_t>(Size)) != nullptr;
  } else if (DataType == bftWideChar || DataType == bftWideVarchar) {
    Terminated = false;
    // A wide text needs a zero unit at an even offset: for a 5-byte block, offsets 0 and 2 are
    // tested and byte 4 is not.
    for (std::int32_t i = 0; i + 1 < Size && !Terminated; i += 2) Terminated = B[i] == 0 && B[i + 1] == 0;
  }
  if (!Terminated)
    throw EMdbException(EMdbInvalidStreamData10186, {Format(u"text of type %s is not terminated", {BaseFieldTypeNameW(DataType)})});
  FDataType = DataType;
  TakeBuffer(Block.Release(), Size);
}

// ---- assignment ----------------------------------------------------------------------------------------

void TMdbVariant::Assign(const TMdbVariant* Source, bool CopyDataFlag, bool) {
  Clear(bftUnknown);
  // This throws only after this value has already been cleared.
  if (!Source) throw EMdbException(EMdbNilPointer12442);
  FDataType = Source->FDataType;
  FIsBLOB = Source->FIsBLOB;
  // A length limit already set here is kept; only an unset one is taken from the source.
  if (FMaxStrLen == 0) FMaxStrLen = Source->FMaxStrLen;
  if (Source->IsNull()) {
    FIsNull = true;
    FDataSize = 0;
    return;
  }
  if (FMaxStrLen > 0 && Source->FDataSize > 0 && IsStringBaseType(FDataType)) {
    const std::int32_t W = IsWideStringBaseType(FDataType) ? 2 : 1;
    // Example: a narrow limit of 5 and a 20-byte source give Limit 6 and Keep 5; a wide limit of 3
    // gives Limit 8 and Keep 6 bytes, three units.
    const Int64 Limit = Int64(W) * (Int64(FMaxStrLen) + 1);
    std::int32_t NewSize = static_cast<std::int32_t>(std::min<Int64>(Source->FDataSize, Limit));
    std::int32_t Keep = std::max(0, NewSize - W);
    if (W == 1 && Keep > 0) {
      // Never keep the lead byte of a double-byte character without its trail byte.
      const auto Text = std::string_view(reinterpret_cast<const char*>(Source->FPData),
                                         static_cast<std::size_t>(Source->FDataSize));
      Keep = static_cast<std::int32_t>(sys::CutLength(Text.substr(0, std::min<std::size_t>(Text.size(), Keep + 1u)),
                                                      static_cast<std::size_t>(Keep)));
      NewSize = Keep + 1;
    }
    auto* P = static_cast<Byte*>(MdbMemoryManager->AllocMem(NewSize));
    std::memcpy(P, Source->FPData, static_cast<std::size_t>(Keep));
    TakeBuffer(P, NewSize);
    return;
  }
  if (CopyDataFlag) {
    // A BLOB copies what the value holds, not the size of the block behind it: a linked source's
    // buffer need not be a memory-manager block at all.
    TakeBuffer(CopyToNewBlock(Source->FPData, Source->FDataSize), Source->FDataSize);
  } else {
    // Shares the source's buffer without copying: the source must outlive this value, and neither
    // value frees it on behalf of the other.
    FPData = Source->FPData;
    FDataSize = Source->FDataSize;
    FIsDataLinked = true;
    FIsNull = false;
  }
}

// ---- the shared typed setter and getter --------------------------------------------------------------------

void TMdbVariant::InternalSetValue(TMdbBaseFieldType SourceType, const void* Bytes, std::int32_t Size) {
  // Same non-string type, owned block and same size: the new bytes overwrite in place with no
  // allocation.
  if (FDataType == SourceType && FPData && !IsStringBaseType(FDataType) && !FIsDataLinked && FDataSize == Size) {
    std::memcpy(FPData, Bytes, static_cast<std::size_t>(Size));
    FIsNull = false;
    return;
  }
  if (FIsBLOB) {
    // A BLOB target is dropped and takes the source type, so a scalar write never converts into a
    // BLOB.
    DropBuffer();
    FDataType = SourceType;
    FIsBLOB = false;
  }
  if (IsCharBaseType(SourceType) && Size == 0) {
    Clear(SourceType);
    return;
  }
  // Only an untyped value takes the source type; for example, SetAsInteger on a bftDouble value
  // stores a double.
  const TMdbBaseFieldType Target = FDataType == bftUnknown ? SourceType : FDataType;
  void* P = nullptr;
  std::int32_t NewSize = 0;
  if (Target == SourceType) {
    P = MdbMemoryManager->AllocMem(Size);
    std::memcpy(P, Bytes, static_cast<std::size_t>(Size));
    NewSize = Size;
  } else {
    // A typed value keeps its type whatever accessor writes it.
    P = ConvertData(Bytes, Size, SourceType, Target, NewSize);
  }
  // The old buffer is dropped only after the new block is built, so Bytes may point into the
  // current data, and a throwing ConvertData leaves the old value intact.
  DropBuffer();
  FDataType = Target;
  TakeBuffer(P, NewSize);
}

void TMdbVariant::InternalGetValue(TMdbBaseFieldType RequestedType, void* Result, std::int32_t ResultSize) const {
  if (IsNull()) throw EMdbException(EMdbValueIsNull30016);
  // Result is zeroed first, so a source shorter than ResultSize leaves the remaining bytes zero.
  std::memset(Result, 0, static_cast<std::size_t>(ResultSize));
  if (FDataType == RequestedType) {
    std::memcpy(Result, FPData, static_cast<std::size_t>(std::min(FDataSize, ResultSize)));
    return;
  }
  // Integer-to-double and integer-to-Int64 reads skip ConvertData's allocation.
  if (RequestedType == bftDouble && ResultSize == static_cast<std::int32_t>(sizeof(double))) {
    double D = 0;
    if (IntegerAs(FPData, FDataSize, FDataType, D)) {
      std::memcpy(Result, &D, sizeof(D));
      return;
    }
  }
  if (RequestedType == bftSignedInt64 && ResultSize == static_cast<std::int32_t>(sizeof(Int64))) {
    Int64 I = 0;
    if (IntegerAs(FPData, FDataSize, FDataType, I)) {
      std::memcpy(Result, &I, sizeof(I));
      return;
    }
  }
  std::int32_t Size = 0;
  TMdbBufferOwner Block;
  // The converted block is freed when Block leaves scope, including when the memcpy is the last
  // step.
  Block.Reset(ConvertData(FPData, FDataSize, FDataType, RequestedType, Size));
  std::memcpy(Result, Block.Get(), static_cast<std::size_t>(std::min(Size, ResultSize)));
}

// A value of the accessor's own type is read here: these are read per row (sums, comparisons).
#define MDB_FIXED_ACCESSOR(Type, Name, BaseType)                                    \
  Type TMdbVariant::As##Name() const {                                              \
    Type V{};                                                                       \
    if (FDataType == BaseType && !IsNull() && FDataSize >= std::int32_t(sizeof(V))) { \
      std::memcpy(&V, FPData, sizeof(V));                                           \
      return V;                                                                     \
    }                                                                               \
    InternalGetValue(BaseType, &V, sizeof(V));                                      \
    return V;                                                                       \
  }                                                                                 \
  void TMdbVariant::SetAs##Name(Type V) { InternalSetValue(BaseType, &V, sizeof(V)); }

MDB_FIXED_ACCESSOR(std::int8_t, Shortint, bftSignedInt8)
MDB_FIXED_ACCESSOR(std::int16_t, Smallint, bftSignedInt16)
MDB_FIXED_ACCESSOR(std::int32_t, Integer, bftSignedInt32)
MDB_FIXED_ACCESSOR(Int64, Int64, bftSignedInt64)
MDB_FIXED_ACCESSOR(Byte, Byte, bftUnsignedInt8)
MDB_FIXED_ACCESSOR(Word, Word, bftUnsignedInt16)
MDB_FIXED_ACCESSOR(Cardinal, Cardinal, bftUnsignedInt32)
MDB_FIXED_ACCESSOR(float, Single, bftSingle)
MDB_FIXED_ACCESSOR(double, Double, bftDouble)
MDB_FIXED_ACCESSOR(double, Currency, bftCurrency)
MDB_FIXED_ACCESSOR(std::int32_t, MdbDate, bftDate)
MDB_FIXED_ACCESSOR(std::int32_t, MdbTime, bftTime)
#undef MDB_FIXED_ACCESSOR

TMdbDateTime TMdbVariant::AsMdbDateTime() const {
  TMdbDateTime V;
  InternalGetValue(bftDateTime, &V, sizeof(V));
  return V;
}
void TMdbVariant::SetAsMdbDateTime(const TMdbDateTime& V) { InternalSetValue(bftDateTime, &V, sizeof(V)); }

double TMdbVariant::AsExtended() const {
  Byte B[10];
  InternalGetValue(bftExtended, B, 10);
  return ExtendedToDouble(B);
}
void TMdbVariant::SetAsExtended(double V) {
  Byte B[10];
  DoubleToExtended(V, B);
  InternalSetValue(bftExtended, B, 10);
}

bool TMdbVariant::AsBoolean() const {
  Word V = 0;
  InternalGetValue(bftLogical, &V, sizeof(V));
  return V != 0;
}
void TMdbVariant::SetAsBoolean(bool V) {
  // True is stored as 0xFFFF; any nonzero word reads back as true.
  const Word W = V ? 0xFFFF : 0;
  InternalSetValue(bftLogical, &W, sizeof(W));
}

AnsiString TMdbVariant::AsString() const {
  if (IsNull()) return AnsiString();
  if (FDataType == bftVarchar || FDataType == bftChar || FDataType == bftClob) {
    const auto* C = reinterpret_cast<const char*>(FPData);
    // A CLOB returns all its bytes, embedded zeros included.
    if (FIsBLOB) return AnsiString(C, static_cast<std::size_t>(FDataSize));
    // The last byte is treated as the terminator: "abcde" stored in 6 bytes gives Limit 5 and
    // returns "abcde".
    const auto Limit = static_cast<std::size_t>(std::max(0, FDataSize - 1));
    const void* Z = std::memchr(C, 0, Limit);
    return AnsiString(C, Z ? static_cast<std::size_t>(static_cast<const char*>(Z) - C) : Limit);
  }
  std::int32_t Size = 0;
  TMdbBufferOwner Block;
  Block.Reset(ConvertData(FPData, FDataSize, FDataType, bftVarchar, Size));
  const auto* C = reinterpret_cast<const char*>(Block.Get());
  const auto Limit = static_cast<std::size_t>(std::max(0, Size - 1));
  const void* Z = std::memchr(C, 0, Limit);
  return AnsiString(C, Z ? static_cast<std::size_t>(static_cast<const char*>(Z) - C) : Limit);
}

bool TMdbVariant::OverwriteText(std::string_view Text) {
  Text = Text.substr(0, Text.find('\0'));
  // In-place rewriting is allowed only for an owned, unlimited, non-null narrow text of exactly
  // the new length plus terminator; otherwise it returns false and changes nothing. For example, a
  // stored "abc" takes "xyz" but not "xy".
  if ((FDataType != bftChar && FDataType != bftVarchar) || IsNull() || FIsBLOB || FIsDataLinked || FMaxStrLen != 0 ||
      Text.empty() || static_cast<std::size_t>(FDataSize) != Text.size() + 1)
    return false;
  std::memcpy(FPData, Text.data(), Text.size());
  FPData[Text.size()] = 0;
  return true;
}

void TMdbVariant::SetAsString(std::string_view V) {
  const auto Z = V.find('\0');
  if (Z != std::string_view::npos) V = V.substr(0, Z);
  // Empty text is passed on with no bytes, and InternalSetValue decides what that becomes.
  if (V.empty()) {
    InternalSetValue(bftVarchar, nullptr, 0);
    return;
  }
  // V need not be terminated, so a String copy supplies c_str's trailing zero, which is counted in
  // the size.
  AnsiString T(V);  // carries the terminator
  InternalSetValue(bftVarchar, T.c_str(), static_cast<std::int32_t>(T.size()) + 1);
}

String TMdbVariant::AsWideString() const {
  if (IsNull()) return String();
  auto Units = [](const Byte* P, std::int32_t N, bool StopAtZero) {
    String S(static_cast<std::size_t>(N), u'\0');
    std::memcpy(S.data(), P, static_cast<std::size_t>(N) * 2);
    if (StopAtZero) {
      const auto Z = S.find(u'\0');
      if (Z != String::npos) S.resize(Z);
    }
    return S;
  };
  // A wide BLOB keeps embedded zero units; other wide text stops at the first zero.
  if (IsWideStringBaseType(FDataType)) return Units(FPData, FDataSize / 2, !FIsBLOB);
  std::int32_t Size = 0;
  TMdbBufferOwner Block;
  Block.Reset(ConvertData(FPData, FDataSize, FDataType, bftWideVarchar, Size));
  // The converted form ends in a terminator unit, which Size / 2 - 1 drops.
  return Units(static_cast<const Byte*>(Block.Get()), std::max(0, Size / 2 - 1), true);
}

void TMdbVariant::SetAsWideString(std::u16string_view V) {
  const auto Z = V.find(u'\0');
  if (Z != std::u16string_view::npos) V = V.substr(0, Z);
  if (V.empty()) {
    InternalSetValue(bftWideVarchar, nullptr, 0);
    return;
  }
  String T(V);
  // The size is in bytes and includes the terminator unit: "ab" passes 6.
  InternalSetValue(bftWideVarchar, T.c_str(), (static_cast<std::int32_t>(T.size()) + 1) * 2);
}

// ---- platform variants -------------------------------------------------------------------------------------

Variant TMdbVariant::AsVariant() const {
  switch (FDataType) {
    case bftChar: case bftVarchar: case bftBlob: return VarFromAnsi(AsString());
    case bftWideChar: case bftWideVarchar: return Variant(AsWideString());
    // For these fixed types a null value reaches InternalGetValue through the accessor and raises
    // its null error, unlike the text and bytes cases.
    case bftSignedInt8: return Variant(static_cast<signed char>(AsShortint()));
    case bftSignedInt16: return Variant(static_cast<short>(AsSmallint()));
    case bftSignedInt32: return Variant(static_cast<int>(AsInteger()));
    case bftSignedInt64: return Variant(static_cast<long long>(AsInt64()));
    case bftUnsignedInt8: return Variant(static_cast<unsigned char>(AsByte()));
    case bftUnsignedInt16: return Variant(static_cast<unsigned short>(AsWord()));
    case bftUnsignedInt32: return Variant(static_cast<unsigned>(AsCardinal()));
    case bftSingle: return Variant(static_cast<double>(AsSingle()));
    case bftDouble: return Variant(AsDouble());
    case bftExtended: return Variant(AsExtended());
    case bftCurrency: return Variant(AsCurrency());
    // A date's or a time's Variant is a date, not a number: as a number it would be a day count.
    case bftDate: return VarFromDateTime(AsTDate());
    case bftTime: return VarFromDateTime(AsTTime());
    case bftDateTime: return VarFromDateTime(AsTDateTime());
    case bftLogical: return Variant(AsBoolean());
    case bftBytes: {
      if (IsNull()) return Unassigned();
      // Bounds 0..FDataSize-1; the array is locked only for the raw copy.
      Variant A = VarArrayCreate({0, FDataSize - 1}, varByte);
      void* P = VarArrayLock(A);
      std::memcpy(P, FPData, static_cast<std::size_t>(FDataSize));
      VarArrayUnlock(A);
      return A;
    }
    default:
      if (IsNull()) return Null();
      throw EMdbException(EMdbUnsupportedVariantType30114, {BaseFieldTypeNameW(FDataType)});
  }
}

void TMdbVariant::BytesToBlob() {
  if (IsNull() || FDataType != bftBytes) return;
  const auto Size = static_cast<std::size_t>(std::max(FDataSize, 0));
  // A zero byte is appended, so 3 bytes become a 4-byte BLOB.
  auto* P = static_cast<Byte*>(MdbMemoryManager->GetMem(static_cast<std::int32_t>(Size + 1)));
  std::memcpy(P, FPData, Size);
  P[Size] = 0;
  DropBuffer();
  FDataType = bftBlob;
  TakeBuffer(P, static_cast<std::int32_t>(Size + 1));
  // Set after TakeBuffer, which already derives it from bftBlob.
  FIsBLOB = true;
}

void TMdbVariant::SetAsVariant(const Variant& V) {
  // The kind is switched on already: the value is read raw, not through a converting read (a
  // statement's parameters pass here at every run).
  const TVarType T = V.VType();
  switch (T) {
    case varNull: SetNull(); return;
    case varSmallint: SetAsSmallint(V.VSmallint()); return;
    case varInteger: SetAsInteger(V.VInteger()); return;
    case varShortInt: SetAsShortint(V.VShortInt()); return;
    case varByte: SetAsByte(V.VByte()); return;
    case varWord: SetAsWord(V.VWord()); return;
    case varLongWord: SetAsCardinal(V.VLongWord()); return;
    case varInt64: SetAsInt64(V.VInt64()); return;
    case varSingle: SetAsSingle(V.VSingle()); return;
    case varDouble: SetAsDouble(V.VDouble()); return;
    // Currency goes through AsDouble rather than a raw field read.
    case varCurrency: SetAsCurrency(V.AsDouble()); return;
    // (A key or a value searched for may be any moment: one past every Int32 day meets what a day
    // beyond the calendar meets, not the conversion's range error.)
    case varDate: SetAsMdbDateTime(DateTimeToMdbDateTimeOrBeyond(V.VDate())); return;
    case varOleStr: case varUString: SetAsWideString(V.VUString()); return;
    case varBoolean: SetAsBoolean(V.VBoolean()); return;
    default: break;
  }
  if (T == varString || T == varVariant || (T >= 272 && T <= 2047)) {
    SetAsString(V.AsAnsiString());
    return;
  }
  if (T == varSQLTimeStamp) {
    SetAsTDateTime(SQLTimeStampToDateTime(V.VSQLTimeStamp()));
    return;
  }
  if (T == (varArray | varByte)) {
    const int Count = VarArrayLength(V);
    // Clearing to bftBytes first makes an empty array a null bytes value.
    Clear(bftBytes);
    if (Count <= 0) return;
    void* P = MdbMemoryManager->GetMem(Count);
    const void* Src = VarArrayLock(const_cast<Variant&>(V));
    std::memcpy(P, Src, static_cast<std::size_t>(Count));
    VarArrayUnlock(const_cast<Variant&>(V));
    TakeBuffer(P, Count);
    return;
  }
  // The error carries the Variant type number.
  throw EMdbException(EMdbUnsupportedVariantType30113, {IntToStr(static_cast<int>(T))});
}
