// The record set's value access: field descriptors, the record layout, and reading and writing the
// values of a record (plain slots, variants, string-heap and shared-object references, blobs). Where the
// records live is VtStorage.cpp's.
#include "engines/virttable/VtData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "platform/db/FieldTypes.h"
#include "platform/rtl/Bcd.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Extended.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/CodePage.h"

namespace vt {

namespace {

// Layout and type checks fail through Assertion with a plain Exception; failed value conversions
// raise EConvertError.
[[noreturn]] void Assertion(const char16_t* Text = u"Assertion failure") { throw Exception(String(Text)); }
[[noreturn]] void CannotConvert() { throw EConvertError(String(u"Cannot convert type")); }

// Stores through memcpy, so a slot at any byte offset can be written whatever its alignment.
template <class T>
void Store(Byte* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// Rounds half away from zero at Scale decimals: 1.25 with scale 1 gives y = 12.5, then 13, then
// 1.3, and -1.25 gives -1.3. Zero, non-finite values, values of very large magnitude and a
// non-positive scale are returned unchanged.
double RoundToScale(double X, int Scale) {
  if (Scale <= 0 || X == 0 || !std::isfinite(X) || std::fabs(X) >= 1125899906842624.0) return X;
  double p = 1;
  for (int i = 0; i < Scale; ++i) p *= 10;
  const double y = X * p;
  // A value already whole at this scale is returned as is, which avoids a rounding error from the
  // division.
  if (y == std::trunc(y)) return X;
  return (X >= 0 ? std::trunc(y + 0.5) : std::trunc(y - 0.5)) / p;
}

// Booleans, dates and strings are left out; PutDataAsVariant tests for them separately.
bool IsNumericVariant(TVarType t) {
  switch (t) {
    case varSmallint: case varInteger: case varSingle: case varDouble: case varCurrency: case varShortInt:
    case varByte: case varWord: case varLongWord: case varInt64: case varUInt64:
      return true;
    default:
      return false;
  }
}

// Date-time double of a slot → framework native forms and back.
double SlotDateToDateTime(const Byte* Slot) { return LoadSlot<double>(Slot); }

}  // namespace

// ---- predicates ----

bool IsBlobDataType(Word DataType) { return DataType == dtBlob || DataType == dtMemo || DataType == dtWideMemo; }
bool IsObjectDataType(Word) { return false; }
bool IsSharedObjectDataType(Word DataType) { return IsBlobDataType(DataType) || IsObjectDataType(DataType); }
// Every complex type keeps only a 32-bit handle in its slot. Ext strings and var bytes point into
// the string heap, while variants and blobs point into the object table.
bool IsComplexDataType(Word DataType) {
  return DataType == dtExtString || DataType == dtExtWideString || DataType == dtExtVarBytes || DataType == dtVariant ||
         IsSharedObjectDataType(DataType);
}

// Slot bytes per data type. Strings include their terminator, var bytes carry a 2-byte count, and
// small integers and booleans take 2 bytes. The default of 4 covers 32-bit values and the handles
// of complex types; for example, a wide string of length 10 needs 22.
int GetBufferSize(Word DataType, int Length) {
  switch (DataType) {
    case dtString: return Length + 1;
    case dtWideString: return Length * 2 + 2;
    case dtInt8: case dtInt16: case dtUInt8: case dtUInt16: case dtBoolean: return 2;
    case dtInt64: case dtUInt64: case dtFloat: case dtCurrency: case dtBCD: case dtDate: case dtTime: case dtDateTime:
      return 8;
    case dtExtended: return 10;
    case dtFMTBCD: return 34;
    case dtSQLTimeStamp: return 16;
    case dtSQLTimeStampOffset: return 20;
    case dtBytes: return Length + 1;
    case dtVarBytes: return Length + 2;
    case dtGuid: return 39;
    default: return 4;
  }
}

// ---- TFieldDesc ----

void TFieldDesc::SetDataType(Word Value) {
  // The derived flags are cached here, and Assign goes through this method, so the flags always
  // match the data type.
  FDataType = Value;
  FIsBlob = IsBlobDataType(Value);
  FIsObject = IsObjectDataType(Value);
  FIsSharedObject = IsSharedObjectDataType(Value);
  FIsComplex = IsComplexDataType(Value);
}

// Only the members listed are copied; the target keeps its own values for everything else, such as
// FieldDescKind, Fixed and ActualFieldNo.
void TFieldDesc::Assign(const TFieldDesc& Source) {
  Name = Source.Name;
  ActualName = Source.ActualName;
  SetDataType(Source.DataType());
  SubDataType = Source.SubDataType;
  Length = Source.Length;
  Scale = Source.Scale;
  Size = Source.Size;
  Offset = Source.Offset;
  Required = Source.Required;
  FieldNo = Source.FieldNo;
}

// The list takes ownership; the returned pointer stays valid while the list holds the descriptor.
TFieldDesc* TFieldDescs::Add(std::unique_ptr<TFieldDesc> Desc) {
  FItems.push_back(std::move(Desc));
  return FItems.back().get();
}

// The first pass looks only at top-level names, so a top-level "ID" wins over a child named "ID"
// even when the child comes earlier. Only then do child names and ActualName count. All matching
// ignores case.
TFieldDesc* TFieldDescs::FindField(std::u16string_view Name) const {
  for (const auto& d : FItems)
    if (d && !d->HasParent() && AnsiSameText(d->Name, Name)) return d.get();
  for (const auto& d : FItems)
    if (d && ((d->HasParent() && AnsiSameText(d->Name, Name)) || (!d->ActualName.empty() && AnsiSameText(d->ActualName, Name))))
      return d.get();
  return nullptr;
}

TFieldDesc* TFieldDescs::FieldByName(std::u16string_view Name) const {
  if (TFieldDesc* d = FindField(Name)) return d;
  throw Exception(u"Field " + String(Name) + u" not found");
}

// ---- TData ----

TData::TData() = default;
TData::~TData() = default;

// Opening an open set does nothing. If InternalOpen throws, FreeData undoes InitData and the set
// stays inactive.
void TData::Open() {
  if (FActive) return;
  InitData();
  try {
    InternalOpen();
  } catch (...) {
    FreeData();
    throw;
  }
  FActive = true;
}

void TData::Close() {
  // A failure in InternalClose is held until the set is marked inactive, its data freed and its
  // fields cleared, and is then rethrown. A failing close therefore still leaves the set closed.
  std::exception_ptr failure;
  if (FActive) {
    try {
      InternalClose();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  FActive = false;
  FreeData();
  if (AutoInitFields) ClearFields();
  if (failure) std::rethrow_exception(failure);
}

// Names are made unique before the layout is computed. With AutoInitFields off, the existing
// descriptors are kept, but the flags, lists and sizes derived from them are still rebuilt.
void TData::InitFields() {
  if (AutoInitFields) {
    FFields.Clear();
    InternalInitFields();
    MakeFieldNamesUnique();
  }
  FHasBlobFields = std::any_of(FFields.begin(), FFields.end(), [](const auto& d) { return d->IsBlob(); });
  FHasComplexFields = std::any_of(FFields.begin(), FFields.end(), [](const auto& d) { return d->IsComplex(); });
  FBlobDescs.clear();
  FComplexDescs.clear();
  for (const auto& d : FFields) {
    if (d->IsBlob()) FBlobDescs.push_back(d.get());
    // Calculated complex fields stay out of FComplexDescs, so creating and freeing complex values
    // touches stored fields only; FBlobDescs includes calculated blobs as well.
    if (d->IsComplex() && d->FieldDescKind != fdkCalculated) FComplexDescs.push_back(d.get());
  }
  InitRecordSize();
  InitCalcRecordSize();
}

void TData::ClearFields() {
  FBlobDescs.clear();
  FComplexDescs.clear();
  FFields.Clear();
}

// Only stored top-level fields get slots, in list order, and a wide string is moved to an even
// offset. Example: a 3-byte field at 0, then a 22-byte wide string at 4 after one pad byte, gives
// FDataSize 26.
void TData::InitRecordSize() {
  FDataSize = 0;
  for (const auto& d : FFields) {
    if (d->FieldDescKind == fdkCalculated || d->HasParent()) continue;
    d->Offset = FDataSize;
    if (d->DataType() == dtWideString && (d->Offset & 1)) {
      ++d->Offset;
      ++FDataSize;
    }
    FDataSize += d->Size;
  }
  // One null-flag byte for every descriptor, including calculated and child fields, follows the
  // data; the total is rounded up to even. The two-field example above gives 28.
  FRecordSize = FDataSize + FFields.Count();
  if (FRecordSize & 1) ++FRecordSize;
}

// Calculated fields sit after FRecordSize and get ActualFieldNo numbers from 1. Two calculated
// fields of sizes 8 and 3 take offsets R and R+8, giving 11 data bytes plus 2 flag bytes = 13,
// rounded up to 14.
void TData::InitCalcRecordSize() {
  FCalcDataSize = 0;
  int k = 0;
  for (const auto& d : FFields) {
    if (d->FieldDescKind != fdkCalculated) continue;
    d->Offset = FRecordSize + FCalcDataSize;
    if (d->DataType() == dtWideString && (d->Offset & 1)) {
      ++d->Offset;
      ++FCalcDataSize;
    }
    FCalcDataSize += d->Size;
    d->ActualFieldNo = ++k;
  }
  FCalcRecordSize = k + FCalcDataSize;
  if (FCalcRecordSize > 0 && (FCalcRecordSize & 1)) ++FCalcRecordSize;
}

void TData::MakeFieldNamesUnique() {
  std::vector<TFieldDesc*> list;
  for (const auto& d : FFields)
    if (!d->HasParent()) {
      d->Reserved = false;
      list.push_back(d.get());
    }
  // Ties in name, compared without case, go by FieldNo, so within a group of equal names the field
  // with the lowest FieldNo keeps its name.
  std::stable_sort(list.begin(), list.end(), [](TFieldDesc* a, TFieldDesc* b) {
    const int c = AnsiCompareText(a->Name, b->Name);
    return c != 0 ? c < 0 : a->FieldNo < b->FieldNo;
  });
  // Each neighbouring pair with equal names marks both members, so every member of a group with
  // duplicates ends up Reserved.
  for (std::size_t i = 1; i < list.size(); ++i)
    if (AnsiSameText(list[i - 1]->Name, list[i]->Name)) list[i - 1]->Reserved = list[i]->Reserved = true;
  // Of each group of equal names the first keeps its name; the others (and empty names) get the first
  // free suffix counting from 1 (from 0 for an empty name), so "" "A" "a" gives "_0" "A" "a_1".
  std::vector<String> original;
  for (TFieldDesc* d : list) original.push_back(d->Name);
  for (std::size_t i = 0; i < list.size(); ++i) {
    TFieldDesc* d = list[i];
    // Comparison uses the names saved before renaming, so a field renamed earlier in this loop
    // does not change how the next one is grouped.
    const bool first = i == 0 || !AnsiSameText(original[i - 1], d->Name) || d->Name.empty();
    if (!d->Name.empty() && (!d->Reserved || first)) continue;
    const String base = d->Name;
    int n = base.empty() ? 0 : 1;
    String candidate;
    for (;; ++n) {
      candidate = base + u"_" + Str(std::to_string(n));
      // The candidate is checked against every descriptor, children included, and is accepted when
      // no field or only this field holds it.
      const TFieldDesc* other = FFields.FindField(candidate);
      if (!other || other == d) break;
    }
    d->Name = candidate;
  }
  // Reserved serves only this pass, so it is reset on every descriptor.
  for (const auto& d : FFields) d->Reserved = false;
}

void TData::InitRecord(Byte* RecBuf) const {
  // A record with complex fields is zeroed first, so every handle starts at 0; otherwise the data
  // bytes are left as they were.
  if (FHasComplexFields) std::memset(RecBuf, 0, static_cast<std::size_t>(FRecordSize));
  // Each flag byte is set to 1, so every field starts out null.
  std::memset(RecBuf + FDataSize, 1, static_cast<std::size_t>(FFields.Count()));
}

bool TData::BlobStillNull(const TFieldDesc& Field, const Byte* RecBuf, const Byte* Flag) const {
  // A blob written through its object while flagged null is not null.
  if (FObjects.BlobSize(LoadSlot<std::uint32_t>(RecBuf + Field.Offset)) > 0) {
    const_cast<Byte*>(Flag)[0] = 0;
    return false;
  }
  return true;
}

void TData::SetNull(const TFieldDesc& Field, Byte* RecBuf, bool Value) {
  // The flag byte is written first. Nulling a blob also clears its content, except when the handle
  // is a packed blob that is already empty.
  Byte* ind = NullFlag(Field, RecBuf);
  *ind = Value ? 1 : 0;
  if (Value && Field.IsBlob()) {
    const std::uint32_t h = LoadSlot<std::uint32_t>(RecBuf + Field.Offset);
    if (FObjects.IsPacked(h) && FObjects.PackedSize(h) == 0) return;  // null already
    if (TBlob* blob = GetObject(Field, RecBuf)) blob->Clear();
  }
}

// Copies a slot into the native buffer form: texts get terminators, slot date-time doubles become
// native dates and times, and scaled BCD currency is expanded into a TBcd.
void TData::GetFieldData(const TFieldDesc& Field, const Byte* Slot, Byte* Dest) const {
  switch (Field.DataType()) {
    case dtString: {
      const std::size_t n = NarrowLength(Slot, Field.Length);
      CopySmall(Dest, Slot, n);
      Dest[n] = 0;
      break;
    }
    case dtWideString: {
      const std::size_t n = WideLength(Slot, Field.Length);
      CopySmall(Dest, Slot, 2 * n);
      // Two zero bytes terminate a wide text.
      Dest[2 * n] = Dest[2 * n + 1] = 0;
      break;
    }
    case dtExtString: case dtExtWideString: case dtExtVarBytes: {
      const std::uint32_t h = LoadSlot<std::uint32_t>(Slot);
      // An out-of-record text with a zero handle raises an assertion, so this is only for fields
      // that hold a value.
      if (!h) Assertion();
      const Byte* p = FStringHeap.Data(h);
      if (Field.DataType() == dtExtString) {
        const std::size_t n = ::strnlen(reinterpret_cast<const char*>(p), Field.Length);
        std::memcpy(Dest, p, n);
        Dest[n] = 0;
      } else if (Field.DataType() == dtExtWideString) {
        std::size_t n = 0;
        while (n < Field.Length && (p[2 * n] || p[2 * n + 1])) ++n;
        std::memcpy(Dest, p, 2 * n);
        Dest[2 * n] = Dest[2 * n + 1] = 0;
      } else {
        // The copy is the 2-byte count stored at the start of the heap buffer plus that many
        // bytes.
        std::memcpy(Dest, p, LoadSlot<Word>(p) + 2u);
      }
      break;
    }
    case dtInt8: case dtUInt8: Dest[0] = Slot[0]; break;
    case dtDate: Store<std::int32_t>(Dest, DateTimeToNativeDate(SlotDateToDateTime(Slot))); break;
    case dtTime: Store<std::int32_t>(Dest, DateTimeToNativeTime(SlotDateToDateTime(Slot))); break;
    case dtDateTime: Store<double>(Dest, DateTimeToNativeDateTime(SlotDateToDateTime(Slot))); break;
    case dtBCD: {
      const TBcd bcd = CurrencyToBcd(Currency::FromScaled(LoadSlot<Int64>(Slot)));
      std::memcpy(Dest, &bcd, sizeof bcd);
      break;
    }
    case dtBytes: std::memcpy(Dest, Slot, Field.Length); break;
    case dtVarBytes: std::memcpy(Dest, Slot, Field.Length + 2u); break;
    case dtGuid: {
      std::size_t n = 0;
      while (n + 1 < static_cast<std::size_t>(Field.Size) && Slot[n]) ++n;
      std::memcpy(Dest, Slot, n);
      Dest[n] = 0;
      break;
    }
    default: std::memcpy(Dest, Slot, static_cast<std::size_t>(Field.Size)); break;
  }
}

void TData::PutFieldData(const TFieldDesc& Field, Byte* Slot, const Byte* Source, std::size_t SourceSize,
                         bool IsDatabaseValue) {
  switch (Field.DataType()) {
    case dtString: case dtGuid: {
      // cap leaves one byte of the slot for the terminator.
      const std::size_t cap = static_cast<std::size_t>(Field.Size) - 1;
      std::size_t n = NarrowLength(Source, std::min(cap, SourceSize));
      // A text longer than the slot is cut where no double-byte character is split; one that fits is
      // taken whole (the code page is not consulted).
      if (n == cap && n < SourceSize && Source[n])
        n = sys::CutLength(std::string_view(reinterpret_cast<const char*>(Source), n + 1), cap);
      CopySmall(Slot, Source, n);
      Slot[n] = 0;
      break;
    }
    case dtWideString: {
      // SourceSize counts bytes, so it is halved before it limits the character count, together
      // with Field.Length.
      const std::size_t n = WideLength(Source, std::min<std::size_t>(Field.Length, SourceSize / 2));
      CopySmall(Slot, Source, 2 * n);
      Slot[2 * n] = Slot[2 * n + 1] = 0;
      break;
    }
    case dtExtString: case dtExtWideString: case dtExtVarBytes: {
      // The old heap buffer is disposed before a new one is allocated, because the slot can hold
      // only one handle.
      FStringHeap.DisposeBuf(LoadSlot<std::uint32_t>(Slot));
      std::uint32_t h = 0;
      if (Field.DataType() == dtExtString) {
        h = FStringHeap.AllocStr(reinterpret_cast<const char*>(Source), false,
                                 static_cast<int>(::strnlen(reinterpret_cast<const char*>(Source), SourceSize)));
      } else if (Field.DataType() == dtExtWideString) {
        int n = 0;
        while (2u * n + 1 < SourceSize && (Source[2 * n] || Source[2 * n + 1])) ++n;
        std::vector<char16_t> w(static_cast<std::size_t>(n) + 1, 0);
        std::memcpy(w.data(), Source, 2u * n);
        h = FStringHeap.AllocWideStr(w.data(), false, n);
      } else {
        // The stored count is clamped to Field.Length: a source count of 300 with length 255 keeps
        // 255 bytes behind the 2-byte count.
        const Word count = std::min<Word>(LoadSlot<Word>(Source), Field.Length);
        h = FStringHeap.NewBuf(count + 2);
        Byte* p = FStringHeap.Data(h);
        Store<Word>(p, count);
        std::memcpy(p + 2, Source + 2, count);
      }
      Store<std::uint32_t>(Slot, h);
      break;
    }
    // A one-byte integer takes a 2-byte slot, and its high byte is zeroed.
    case dtInt8: case dtUInt8: Slot[0] = Source[0]; Slot[1] = 0; break;
    case dtFloat: {
      double v = LoadSlot<double>(Source);
      // Values from the database are stored as they come; any other value is rounded to the
      // field's Scale.
      if (!IsDatabaseValue) v = RoundToScale(v, Field.Scale);
      Store<double>(Slot, v);
      break;
    }
    case dtDate: Store<double>(Slot, NativeDateToDateTime(LoadSlot<std::int32_t>(Source))); break;
    case dtTime: Store<double>(Slot, NativeTimeToDateTime(LoadSlot<std::int32_t>(Source))); break;
    case dtDateTime: Store<double>(Slot, NativeDateTimeToDateTime(LoadSlot<double>(Source))); break;
    case dtBCD: {
      TBcd bcd;
      std::memcpy(&bcd, Source, sizeof bcd);
      Store<Int64>(Slot, BcdToCurrency(bcd).Scaled);
      break;
    }
    case dtBytes: std::memcpy(Slot, Source, std::min<std::size_t>(Field.Length, SourceSize)); break;
    case dtVarBytes: {
      const Word count = std::min<Word>(LoadSlot<Word>(Source), Field.Length);
      Store<Word>(Slot, count);
      std::memcpy(Slot + 2, Source + 2, count);
      break;
    }
    default:
      std::memcpy(Slot, Source, std::min<std::size_t>(static_cast<std::size_t>(Field.Size), SourceSize));
      break;
  }
}

void TData::TrimText(const TFieldDesc& Field, Byte* Dest) const {
  const Word dt = Field.DataType();
  // Trims only data types within dtString..dtExtWideString, and only when trimming is on for the
  // field's kind (Fixed selects TrimFixedChar, otherwise TrimVarChar). Only trailing spaces are
  // removed, so "ab  " becomes "ab". Dest must be zero-terminated.
  if (dt >= dtString && dt <= dtExtWideString && (Field.Fixed ? TrimFixedChar : TrimVarChar)) {
    if (dt == dtString || dt == dtExtString) {
      char* s = reinterpret_cast<char*>(Dest);
      for (int i = static_cast<int>(std::strlen(s)) - 1; i >= 0 && s[i] == ' '; --i) s[i] = 0;
    } else {
      char16_t w;
      for (int i = 0;; ++i) {
        std::memcpy(&w, Dest + 2 * i, 2);
        if (!w) {
          for (int k = i - 1; k >= 0; --k) {
            std::memcpy(&w, Dest + 2 * k, 2);
            if (w != u' ') break;
            Dest[2 * k] = Dest[2 * k + 1] = 0;
          }
          break;
        }
      }
    }
  }
}

void TData::PutField(const TFieldDesc& Field, Byte* RecBuf, const Byte* Source, std::size_t SourceSize,
                     bool IsDatabaseValue) {
  // A null source marks the field null and leaves the slot bytes untouched.
  if (!Source) {
    SetNull(Field, RecBuf, true);
    return;
  }
  PutFieldData(Field, RecBuf + Field.Offset, Source, SourceSize, IsDatabaseValue);
  bool empty = false;
  // With SetEmptyStrToNull, writing an empty text still marks the field null; in every other case
  // the write clears the null flag.
  if (SetEmptyStrToNull) {
    const Word dt = Field.DataType();
    if (dt == dtString || dt == dtWideString) empty = RecBuf[Field.Offset] == 0 && (dt == dtString || RecBuf[Field.Offset + 1] == 0);
    else if (dt == dtExtString || dt == dtExtWideString) {
      const std::uint32_t h = LoadSlot<std::uint32_t>(RecBuf + Field.Offset);
      const Byte* p = FStringHeap.Data(h);
      // A null data pointer for the handle counts as an empty text.
      empty = !p || (p[0] == 0 && (dt == dtExtString || p[1] == 0));
    }
  }
  SetNull(Field, RecBuf, empty);
}

Variant TData::GetFieldAsVariant(const TFieldDesc& Field, const Byte* RecBuf, bool UseRollback) const {
  if (GetNull(Field, RecBuf)) return Null();
  return GetDataAsVariant(RecBuf + Field.Offset, Field, UseRollback);
}

void TData::PutFieldAsVariant(const TFieldDesc& Field, Byte* RecBuf, const Variant& Value, bool IsDatabaseValue) {
  // Both Null and Empty variants store null; any other value is written and then clears the flag.
  if (Value.IsNull() || Value.IsEmpty()) {
    SetNull(Field, RecBuf, true);
    return;
  }
  PutDataAsVariant(RecBuf + Field.Offset, Field, Value, IsDatabaseValue);
  SetNull(Field, RecBuf, false);
}

Variant TData::GetDataAsVariant(const Byte* Slot, const TFieldDesc& Field, bool UseRollback) const {
  const bool trim = Field.Fixed ? TrimFixedChar : TrimVarChar;
  switch (Field.DataType()) {
    case dtString: case dtExtString: {
      const char* s = Field.DataType() == dtString ? reinterpret_cast<const char*>(Slot)
                                                   : reinterpret_cast<const char*>(FStringHeap.Data(LoadSlot<std::uint32_t>(Slot)));
      // An out-of-record text may hold more than the field's Length: the read stops there.
      std::size_t n = s ? ::strnlen(s, Field.DataType() == dtString ? static_cast<std::size_t>(Field.Size) : Field.Length) : 0;
      if (trim)
        while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= 32) --n;
      return VarFromAnsi(AnsiString(s ? s : "", n));
    }
    case dtWideString: case dtExtWideString: {
      const Byte* p = Field.DataType() == dtWideString ? Slot : FStringHeap.Data(LoadSlot<std::uint32_t>(Slot));
      String w;
      // Units are decoded low byte first. An in-record text stops at Length or at a zero unit; an
      // out-of-record text stops only at a zero unit.
      if (p)
        for (std::size_t i = 0;; ++i) {
          const char16_t c = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
          if (!c || (Field.DataType() == dtWideString && i >= Field.Length)) break;
          w.push_back(c);
        }
      if (trim) {
        while (!w.empty() && w.back() <= 32) w.pop_back();
        return Variant(w);
      }
      return VarFromOleStr(w);
    }
    case dtInt8: return Variant(static_cast<signed char>(Slot[0]));
    case dtInt16: return Variant(LoadSlot<short>(Slot));
    case dtInt32: return Variant(LoadSlot<int>(Slot));
    case dtInt64: return Variant(LoadSlot<long long>(Slot));
    case dtUInt8: return Variant(static_cast<unsigned char>(Slot[0]));
    case dtUInt16: return Variant(LoadSlot<unsigned short>(Slot));
    case dtUInt32: return Variant(LoadSlot<unsigned>(Slot));
    case dtUInt64: {
      Variant v = VarAsType(Variant(static_cast<long long>(0)), varUInt64);
      // The unsigned value passes through a signed 64-bit variant and is then retyped as
      // varUInt64, which keeps its bit pattern.
      return VarAsType(Variant(static_cast<long long>(LoadSlot<std::uint64_t>(Slot))), varUInt64);
    }
    case dtSingle: return Variant(static_cast<double>(LoadSlot<float>(Slot)));
    case dtFloat: case dtCurrency: return Variant(LoadSlot<double>(Slot));
    case dtExtended: return Variant(ExtendedToDouble(Slot));
    // A BCD slot holds currency as a scaled 64-bit integer, which is read back as a Currency.
    case dtBCD: return Variant(Currency::FromScaled(LoadSlot<Int64>(Slot)));
    case dtFMTBCD: {
      TBcd bcd;
      std::memcpy(&bcd, Slot, sizeof bcd);
      return VarFMTBcdCreate(bcd);
    }
    case dtDate: case dtTime: case dtDateTime: return VarFromDateTime(LoadSlot<double>(Slot));
    case dtSQLTimeStamp: {
      TSQLTimeStamp ts;
      std::memcpy(&ts, Slot, sizeof ts);
      return VarSQLTimeStampCreate(ts);
    }
    case dtSQLTimeStampOffset: {
      TSQLTimeStampOffset ts;
      std::memcpy(&ts, Slot, sizeof ts);
      return VarSQLTimeStampOffsetCreate(ts);
    }
    case dtBoolean: return Variant(LoadSlot<Word>(Slot) != 0);
    case dtBytes: return VarFromBytes(Slot, Field.Length);
    case dtVarBytes: return VarFromBytes(Slot + 2, LoadSlot<Word>(Slot));
    case dtExtVarBytes: {
      const Byte* p = FStringHeap.Data(LoadSlot<std::uint32_t>(Slot));
      return p ? VarFromBytes(p + 2, LoadSlot<Word>(p)) : VarFromBytes(nullptr, 0);
    }
    case dtBlob: case dtMemo: case dtWideMemo: {
      TBlob* blob = static_cast<TBlob*>(FObjects.Get(LoadSlot<std::uint32_t>(Slot)));
      if (!blob) return Null();
      // The rollback view is switched on only when asked for, not already on, and available. It is
      // switched back off on the normal path and on an exception alike.
      const bool swap = UseRollback && !blob->UseRollback() && blob->CanRollback();
      if (swap) blob->SetUseRollback(true);
      Variant v;
      try {
        // Only dtBlob checks IsNull; memo types are always converted, even when empty.
        if (Field.DataType() == dtBlob) v = blob->IsNull() ? Null() : VarFromBytes(blob->AsBytes());
        else if (Field.DataType() == dtMemo) v = VarFromAnsi(blob->AsAnsiString());
        else v = Variant(blob->AsWideString());
      } catch (...) {
        if (swap) blob->SetUseRollback(false);
        throw;
      }
      if (swap) blob->SetUseRollback(false);
      return v;
    }
    case dtVariant: {
      const auto* o = static_cast<const TVariantObject*>(FObjects.Get(LoadSlot<std::uint32_t>(Slot)));
      return o ? o->Value : Null();
    }
    // A GUID is read up to 38 characters or the first zero byte.
    case dtGuid: return VarFromAnsi(AnsiString(reinterpret_cast<const char*>(Slot), ::strnlen(reinterpret_cast<const char*>(Slot), 38)));
    default: throw EConvertError(u"Cannot convert type " + Str(std::to_string(Field.DataType())));
  }
}

void TData::PutDataAsVariant(Byte* Slot, const TFieldDesc& Field, const Variant& Value, bool IsDatabaseValue) {
  const TVarType vt = Value.VType();
  const bool numeric = IsNumericVariant(vt);
  const bool text = VarIsStr(Value);
  const bool boolean = vt == varBoolean;
  const bool date = vt == varDate;
  // Numeric and boolean variants are truncated from Int64 to int, text is parsed, and any other
  // kind is refused.
  auto asInt32 = [&]() -> int {
    if (numeric || boolean) return static_cast<int>(Value.AsInt64());
    if (text) return StrToInt(Value.AsString());
    CannotConvert();
  };
  switch (Field.DataType()) {
    case dtString: case dtGuid: {
      const AnsiString a = Value.AsAnsiString();
      const std::size_t cap = static_cast<std::size_t>(Field.Size) - 1;
      // The ANSI text is cut to at most Size − 1 bytes with the same character-preserving
      // CutLength used by PutFieldData.
      const std::size_t n = sys::CutLength(a, std::min(a.size(), cap));
      std::memcpy(Slot, a.data(), n);
      Slot[n] = 0;
      return;
    }
    case dtWideString: {
      const String w = Value.AsString();
      // At most Size / 2 − 1 units are kept, leaving room for the terminator: Size 22 holds 10.
      const std::size_t n = std::min<std::size_t>(w.size(), static_cast<std::size_t>(Field.Size) / 2 - 1);
      std::memcpy(Slot, w.data(), 2 * n);
      Slot[2 * n] = Slot[2 * n + 1] = 0;
      return;
    }
    case dtExtString: {
      FStringHeap.DisposeBuf(LoadSlot<std::uint32_t>(Slot));
      // The slot is zeroed before the conversion and allocation, so if either throws, the slot
      // does not keep the disposed handle.
      Store<std::uint32_t>(Slot, 0);
      const AnsiString a = Value.AsAnsiString();
      Store<std::uint32_t>(Slot, FStringHeap.AllocStr(a.c_str(), false, static_cast<int>(a.size())));
      return;
    }
    case dtExtWideString: {
      FStringHeap.DisposeBuf(LoadSlot<std::uint32_t>(Slot));
      Store<std::uint32_t>(Slot, 0);
      const String w = Value.AsString();
      Store<std::uint32_t>(Slot, FStringHeap.AllocWideStr(w.c_str(), false, static_cast<int>(w.size())));
      return;
    }
    case dtInt8: case dtUInt8: Slot[0] = static_cast<Byte>(asInt32()); Slot[1] = 0; return;
    case dtInt16: case dtUInt16: Store<std::int16_t>(Slot, static_cast<std::int16_t>(asInt32())); return;
    case dtInt32: Store<std::int32_t>(Slot, asInt32()); return;
    case dtInt64:
      // Text goes through asInt32, so a 64-bit field set from text only takes values in int range.
      Store<Int64>(Slot, numeric || boolean ? Value.AsInt64() : static_cast<Int64>(asInt32()));
      return;
    case dtUInt32:
      Store<std::uint32_t>(Slot, numeric || boolean ? static_cast<std::uint32_t>(Value.AsInt64()) : static_cast<std::uint32_t>(asInt32()));
      return;
    case dtUInt64:
      // Only varUInt64 variants and text are accepted; any other numeric kind is refused.
      if (vt == varUInt64) Store<std::uint64_t>(Slot, Value.AsUInt64());
      else if (text) Store<Int64>(Slot, asInt32());
      else CannotConvert();
      return;
    case dtSingle: case dtFloat: case dtCurrency: case dtExtended: {
      double v;
      // Single, double and currency variants are rounded to Scale unless they come from the
      // database; other numerics and dates are taken as they are, and text is parsed and then
      // rounded the same way.
      if (vt == varSingle || vt == varDouble || vt == varCurrency) v = IsDatabaseValue ? Value.AsDouble() : RoundToScale(Value.AsDouble(), Field.Scale);
      else if (numeric || date) v = Value.AsDouble();
      else if (text) v = IsDatabaseValue ? StrToFloat(Value.AsString()) : RoundToScale(StrToFloat(Value.AsString()), Field.Scale);
      else CannotConvert();
      if (Field.DataType() == dtSingle) Store<float>(Slot, static_cast<float>(v));
      else if (Field.DataType() == dtExtended) DoubleToExtended(v, *reinterpret_cast<std::uint8_t(*)[10]>(Slot));
      else Store<double>(Slot, v);
      return;
    }
    case dtBCD: Store<Int64>(Slot, Value.AsCurrency().Scaled); return;
    case dtFMTBCD: {
      // A variant that already holds an FMTBcd keeps its BCD; anything else is parsed from its
      // text.
      const TBcd bcd = VarIsFMTBcd(Value) ? Value.VBcd() : StrToBcd(Value.AsString());
      std::memcpy(Slot, &bcd, sizeof bcd);
      return;
    }
    case dtDate: case dtTime: case dtDateTime: Store<double>(Slot, Value.AsDateTime()); return;
    case dtSQLTimeStamp: {
      const TSQLTimeStamp ts = Value.AsSQLTimeStamp();
      std::memcpy(Slot, &ts, sizeof ts);
      return;
    }
    case dtSQLTimeStampOffset: {
      const TSQLTimeStampOffset ts = Value.AsSQLTimeStampOffset();
      std::memcpy(Slot, &ts, sizeof ts);
      return;
    }
    case dtBoolean:
      // A numeric value keeps only its low 16 bits, so 2 stays 2 and 65536 becomes 0.
      if (boolean) Store<Word>(Slot, Value.AsBoolean() ? 1 : 0);
      else if (numeric) Store<Word>(Slot, static_cast<Word>(Value.AsInt64()));
      else if (text) Store<Word>(Slot, StrToBool(Value.AsString()) ? 1 : 0);
      else CannotConvert();
      return;
    case dtBytes: {
      // Fixed bytes need a byte array of exactly Length bytes.
      if (!VarIsByteArray(Value)) Assertion(u"Invalid VType");
      const std::vector<Byte> b = VarToBytes(Value);
      if (b.size() != Field.Length) Assertion(u"Invalid data size");
      if (!b.empty()) std::memcpy(Slot, b.data(), b.size());
      return;
    }
    case dtVarBytes: {
      if (!VarIsByteArray(Value)) Assertion(u"Invalid VType");
      const std::vector<Byte> b = VarToBytes(Value);
      // Var bytes accept any array up to Length bytes.
      if (b.size() > Field.Length) Assertion(u"Invalid data size");
      Store<Word>(Slot, static_cast<Word>(b.size()));
      // An empty array's vector may hold no storage: memcpy must not see its null data().
      if (!b.empty()) std::memcpy(Slot + 2, b.data(), b.size());
      return;
    }
    case dtExtVarBytes: {
      if (!VarIsByteArray(Value)) Assertion(u"Invalid VType");
      const std::vector<Byte> b = VarToBytes(Value);
      // The heap buffer carries a 16-bit count, so at most 0xFFFF bytes fit.
      if (b.size() > 0xFFFF) Assertion(u"Invalid data size");
      FStringHeap.DisposeBuf(LoadSlot<std::uint32_t>(Slot));
      const std::uint32_t h = FStringHeap.NewBuf(static_cast<int>(b.size()) + 2);
      Byte* p = FStringHeap.Data(h);
      Store<Word>(p, static_cast<Word>(b.size()));
      if (!b.empty()) std::memcpy(p + 2, b.data(), b.size());
      Store<std::uint32_t>(Slot, h);
      return;
    }
    case dtBlob: case dtMemo: case dtWideMemo: {
      // When the handle yields no object, one is created first. Slot − Field.Offset recovers the
      // record start that CreateComplexField expects.
      TBlob* blob = static_cast<TBlob*>(FObjects.Get(LoadSlot<std::uint32_t>(Slot)));
      if (!blob) {
        CreateComplexField(Slot - Field.Offset, Field);
        blob = static_cast<TBlob*>(FObjects.Get(LoadSlot<std::uint32_t>(Slot)));
      }
      // A wide memo takes the text as UTF-16, a byte array is stored raw, and anything else is
      // stored as ANSI text.
      if (Field.DataType() == dtWideMemo) blob->SetAsWideString(Value.AsString());
      else if (VarIsByteArray(Value)) blob->SetAsBytes(VarToBytes(Value));
      else blob->SetAsAnsiString(Value.AsAnsiString());
      return;
    }
    case dtVariant: {
      auto* o = static_cast<TVariantObject*>(FObjects.Get(LoadSlot<std::uint32_t>(Slot)));
      if (!o) {
        CreateComplexField(Slot - Field.Offset, Field);
        o = static_cast<TVariantObject*>(FObjects.Get(LoadSlot<std::uint32_t>(Slot)));
      }
      o->Value = Value;
      return;
    }
    default: CannotConvert();
  }
}

// ---- complex fields ----

void TData::CreateComplexField(Byte* RecBuf, const TFieldDesc& Field) {
  Byte* slot = RecBuf + Field.Offset;
  switch (Field.DataType()) {
    // Ext fields start with handle 0, meaning no heap buffer.
    case dtExtString: case dtExtWideString: case dtExtVarBytes: Store<std::uint32_t>(slot, 0); break;
    // A null blob: its object is made on first use.
    case dtBlob: case dtMemo: case dtWideMemo:
      Store<std::uint32_t>(slot, FObjects.AddPacked(nullptr, 0, Field.DataType() == dtWideMemo));
      break;
    // A variant field gets its object at once, holding a default-constructed value.
    case dtVariant: Store<std::uint32_t>(slot, FObjects.Add(std::make_unique<TVariantObject>())); break;
    default: break;
  }
}

void TData::CreateComplexFields(Byte* RecBuf, bool WithBlob) {
  if (!FHasComplexFields) return;
  for (const TFieldDesc* d : FComplexDescs)
    if (WithBlob || !d->IsBlob()) CreateComplexField(RecBuf, *d);
}

// Each stored complex handle gets one more reference, in the string heap for ext types and in the
// object table for all others.
void TData::AddRefComplexFields(Byte* RecBuf) {
  if (!FHasComplexFields) return;
  for (const auto& d : FFields) {
    if (!d->IsComplex() || d->FieldDescKind == fdkCalculated) continue;
    const std::uint32_t h = LoadSlot<std::uint32_t>(RecBuf + d->Offset);
    switch (d->DataType()) {
      case dtExtString: case dtExtWideString: case dtExtVarBytes: FStringHeap.AddRef(h); break;
      default: FObjects.AddRef(h); break;
    }
  }
}

void TData::FreeComplexField(Byte* RecBuf, const TFieldDesc& Field) {
  Byte* slot = RecBuf + Field.Offset;
  const std::uint32_t h = LoadSlot<std::uint32_t>(slot);
  // A zero handle has nothing to release.
  if (!h) return;
  switch (Field.DataType()) {
    case dtExtString: case dtExtWideString: case dtExtVarBytes:
      // With an empty heap there is no buffer to release, and the slot is left as it is.
      if (FStringHeap.Empty()) return;
      if (FStringHeap.RefWord(h) == 101) Store<std::uint32_t>(slot, 0);
      FStringHeap.DisposeBuf(h);
      break;
    default: {
      // The slot is cleared when this is the last reference, and the reference is released only if
      // one exists. With refs 2, the slot keeps its handle and the count drops to 1.
      const int refs = FObjects.RefCount(h);
      if (refs <= 1) Store<std::uint32_t>(slot, 0);
      if (refs > 0) FObjects.Release(h);
      break;
    }
  }
}

void TData::FreeComplexFields(Byte* RecBuf, bool WithBlob) {
  if (!FHasComplexFields) return;
  for (const TFieldDesc* d : FComplexDescs)
    if (WithBlob || !d->IsBlob()) FreeComplexField(RecBuf, *d);
}

void TData::CopyComplexFields(const Byte* Source, Byte* Dest, bool WithBlob) {
  if (!FHasComplexFields) return;
  for (const auto& d : FFields) {
    if (!d->IsComplex() || d->FieldDescKind == fdkCalculated || (d->IsBlob() && !WithBlob)) continue;
    // Ext buffers are copied deeply into a new buffer of the same capacity, so the two records
    // never share a buffer.
    const std::uint32_t h = LoadSlot<std::uint32_t>(Source + d->Offset);
    switch (d->DataType()) {
      case dtExtString: case dtExtWideString: case dtExtVarBytes: {
        std::uint32_t copy = 0;
        if (h) {
          const int cap = FStringHeap.Capacity(h);
          copy = FStringHeap.NewBuf(cap);
          std::memcpy(FStringHeap.Data(copy), FStringHeap.Data(h), static_cast<std::size_t>(cap));
        }
        Store<std::uint32_t>(Dest + d->Offset, copy);
        break;
      }
      case dtVariant: {
        const auto* from = static_cast<const TVariantObject*>(FObjects.Get(h));
        auto* to = static_cast<TVariantObject*>(FObjects.Get(LoadSlot<std::uint32_t>(Dest + d->Offset)));
        // A variant is copied value to value, and only when both records already hold objects, for
        // example after CreateComplexFields on Dest.
        if (from && to) to->Value = from->Value;
        break;
      }
      default: break;
    }
  }
}

// ---- blobs ----

TBlob* TData::GetObject(const TFieldDesc& Field, const Byte* RecBuf) const {
  if (!Field.IsBlob()) throw Exception(String(u"Field is not BLOB"));
  // A blob field's handle can map to no object, so callers must allow for null.
  return static_cast<TBlob*>(FObjects.Get(LoadSlot<std::uint32_t>(RecBuf + Field.Offset)));
}

void TData::SetObject(const TFieldDesc& Field, Byte* RecBuf, std::unique_ptr<TBlob> Blob) {
  if (!Field.IsBlob()) throw Exception(String(u"Field is not BLOB"));
  // The object table takes ownership of the blob, and the slot receives its new handle.
  Store<std::uint32_t>(RecBuf + Field.Offset, FObjects.Add(std::move(Blob)));
}

namespace {
TBlob& RequireBlob(TBlob* Blob, const TFieldDesc& Field) {
  // The message reports FieldNo − 1, counting fields from zero.
  if (!Blob) throw Exception(u"Object for field " + Field.Name + u" (" + Str(std::to_string(Field.FieldNo - 1)) + u") = nil");
  return *Blob;
}
}  // namespace

Int64 TData::ReadBlob(const TFieldDesc& Field, const Byte* RecBuf, Int64 Position, Int64 Count, void* Dest,
                      bool FromRollback, bool TrueUnicode) {
  TBlob& blob = RequireBlob(GetObject(Field, RecBuf), Field);
  const bool swap = FromRollback && !blob.UseRollback() && blob.CanRollback();
  if (swap) blob.SetUseRollback(true);
  // The guard switches the rollback view back off on every exit from the method, including an
  // exception or an early return.
  struct Restore {
    TBlob& B;
    bool On;
    ~Restore() {
      if (On) B.SetUseRollback(false);
    }
  } restore{blob, swap};
  // When the caller's representation matches the blob's, the read is direct.
  if (TrueUnicode == blob.IsUnicode()) return blob.Read(Position, Count, Dest);
  // Representations differ: convert the whole content and cut the asked range from it.
  std::string bytes;
  if (blob.IsUnicode()) {
    bytes = blob.AsAnsiString();
  } else {
    const String w = blob.AsWideString();
    bytes.assign(reinterpret_cast<const char*>(w.data()), w.size() * 2);
  }
  // A position outside the converted bytes returns 0. A non-positive Count reads to the end: with
  // 10 bytes at position 4, Count 0 or Count 100 both give 6.
  if (Position < 0 || Position >= static_cast<Int64>(bytes.size())) return 0;
  const Int64 n = Count <= 0 ? static_cast<Int64>(bytes.size()) - Position
                             : std::min<Int64>(Count, static_cast<Int64>(bytes.size()) - Position);
  std::memcpy(Dest, bytes.data() + Position, static_cast<std::size_t>(n));
  return n;
}

void TData::WriteBlob(const TFieldDesc& Field, Byte* RecBuf, Int64 Position, Int64 Count, const void* Source,
                      bool TrueUnicode) {
  TBlob& blob = RequireBlob(GetObject(Field, RecBuf), Field);
  blob.EnableRollback();
  if (TrueUnicode == blob.IsUnicode()) {
    blob.Write(Position, Count, Source);
  } else if (blob.IsUnicode()) {
    // ANSI input for a unicode blob is widened to UTF-16 and written at two bytes per unit.
    const String w = sys::AnsiToUtf16(std::string_view(static_cast<const char*>(Source), static_cast<std::size_t>(Count)));
    blob.Write(blob.TranslatePositionToAnsi(0) + (Position ? blob.TranslatePositionToAnsi(Position) : 0),
               static_cast<Int64>(w.size() * 2), w.data());
  } else {
    // UTF-16 input for an ANSI blob counts Count / 2 units, so an odd last byte is ignored.
    const std::u16string_view w(static_cast<const char16_t*>(Source), static_cast<std::size_t>(Count / 2));
    const AnsiString a = sys::Utf16ToAnsi(w);
    blob.Write(Position ? blob.TranslatePositionToUni(Position) : 0, static_cast<Int64>(a.size()), a.data());
  }
  // Any write clears the null flag, even one of zero bytes.
  SetNull(Field, RecBuf, false);
}

Int64 TData::TruncateBlob(const TFieldDesc& Field, Byte* RecBuf, Int64 Size, bool TrueUnicode) {
  TBlob& blob = RequireBlob(GetObject(Field, RecBuf), Field);
  blob.EnableRollback();
  // A size given in the other representation is translated into the blob's own before truncating;
  // truncating to 0 also marks the field null.
  if (TrueUnicode != blob.IsUnicode() && Size > 0)
    Size = blob.IsUnicode() ? blob.TranslatePositionToAnsi(Size) : blob.TranslatePositionToUni(Size);
  blob.Truncate(Size);
  if (Size == 0) SetNull(Field, RecBuf, true);
  return Size;
}

std::uint32_t TData::BlobHandle(const TFieldDesc& Field, const Byte* RecBuf) const {
  if (!Field.IsBlob()) throw Exception(String(u"Field is not BLOB"));
  return LoadSlot<std::uint32_t>(RecBuf + Field.Offset);
}

bool TData::WriteNewPackedBlob(const TFieldDesc& Field, Byte* RecBuf, Int64 Position, Int64 Count, const void* Source,
                               bool TrueUnicode) {
  const std::uint32_t h = BlobHandle(Field, RecBuf);
  // The packed fast path is taken only for a first write: a packed, empty blob, position 0, a
  // count within kMaxPackedBlobSize and the same unicode flag. A false result means the caller
  // must write through the blob object.
  if (!FObjects.IsPacked(h) || Position != 0 || FObjects.PackedSize(h) != 0 || Count < 0 ||
      static_cast<std::size_t>(Count) > kMaxPackedBlobSize || TrueUnicode != FObjects.PackedUnicode(h))
    return false;
  if (!FObjects.RefillPacked(h, static_cast<const Byte*>(Source), static_cast<std::size_t>(Count))) return false;
  SetNull(Field, RecBuf, false);
  return true;
}

bool TData::TruncateNewPackedBlob(const TFieldDesc& Field, Byte* RecBuf, Int64 Size) {
  const std::uint32_t h = BlobHandle(Field, RecBuf);
  // Only truncation of a packed blob to zero takes this path.
  if (Size != 0 || !FObjects.IsPacked(h)) return false;
  FObjects.RefillPacked(h, nullptr, 0);
  SetNull(Field, RecBuf, true);
  return true;
}

Int64 TData::GetBlobSize(const TFieldDesc& Field, const Byte* RecBuf, bool FromRollback, bool TrueUnicode) {
  // A null field reports size 0 without touching its blob.
  if (GetNull(Field, RecBuf)) return 0;
  TBlob* blob = GetObject(Field, RecBuf);
  if (!blob) return 0;
  const bool swap = FromRollback && !blob->UseRollback() && blob->CanRollback();
  if (swap) blob->SetUseRollback(true);
  Int64 n;
  try {
    // The size is measured in the caller's representation, as ANSI bytes or UTF-16 bytes.
    n = TrueUnicode == blob->IsUnicode() ? blob->Size() : (blob->IsUnicode() ? blob->GetSizeAnsi() : blob->GetSizeUni());
  } catch (...) {
    if (swap) blob->SetUseRollback(false);
    throw;
  }
  if (swap) blob->SetUseRollback(false);
  return n;
}

}  // namespace vt
