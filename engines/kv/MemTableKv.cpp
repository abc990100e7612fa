/*
 * Implements an in-memory dataset: the table owns a data component (structure plus records list)
 * and a records view that orders, filters and shapes those records, and the cursor methods move a
 * row position, FRecordPos, through that view. Each cursor buffer is a TMTRecBuf that reads
 * straight from its memory record until the first write to a data field copies the row into the
 * buffer's own slots; CursorPost or CursorAddRecord then copies those slots back into a record.
 * Field values move between the framework's native byte buffers and Variants through the helpers
 * at the top, and blob fields go through TMemBlobStreamKv, which loads the current value when
 * built and stores it back when destroyed. Saving writes the data component in binary or text
 * form. Loading stages a separate data component, checks its structure and swaps it in, reopening
 * on the old contents if the new ones cannot be shown.
 */
#include "engines/kv/MemTableKv.h"

#include <cmath>
#include <cstring>
#include <algorithm>
#include <new>
#include <utility>

#include "engines/kv/AggregatesKv.h"
#include "engines/kv/IndexesKv.h"
#include "engines/kv/KvValues.h"
#include "engines/kv/ValueBufferKv.h"
#include "platform/classes/ClassRegistry.h"
#include "platform/classes/Files.h"
#include "platform/classes/ObjectText.h"
#include "platform/rtl/Bcd.h"
#include "platform/rtl/Extended.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/SpareObject.h"

namespace {

using kvbuf::Get;
using kvbuf::Put;

// Raises a database error naming the field's type and display name. Being noreturn, it lets the
// default branches of the conversion switches end without a return value.
[[noreturn]] void Unsupported(TField* Field) {
  DatabaseErrorFmt(u"Unsupported field type (%s) in field %s", {FieldTypeName(Field->DataType()), Field->DisplayName()});
}

// The states in which WriteFieldData accepts a write to a data or internal-calc field; calculated
// and lookup fields skip this check.
bool IsEditingState(TDataSetState s) {
  return s == dsEdit || s == dsInsert || s == dsSetKey || s == dsCalcFields || s == dsFilter || s == dsNewValue ||
         s == dsInternalCalc;
}

// A stored value in the framework's native form of the field (FieldTypes.h).
void VarValueToValueBuffer(TField* Field, const Variant& Value, TValueBuffer Buffer) {
  // Each case writes the field's native layout into Buffer; the reverse conversion below reads the
  // same layout back, so both switches must change together.
  switch (Field->DataType()) {
    // A varString value is read in place through a pointer to the Variant's own string; any other
    // type is converted once into scratch.
    case ftString: case ftFixedChar: case ftGuid: {
      AnsiString scratch;
      const AnsiString* bytes;
      if (Value.VType() == varString) {
        bytes = &Value.VAnsiString();
      } else {
        scratch = Value.AsAnsiString();
        bytes = &scratch;
      }
      const size_t size = static_cast<size_t>(Field->Size());
      // The copy is cut to the field size and to one byte less than the buffer, so the terminating
      // zero always fits when the buffer is non-empty; an empty buffer gives n = 0 and no
      // terminator.
      const size_t n = std::min(sys::CutLength(*bytes, size), Buffer.size() ? Buffer.size() - 1 : 0);
      std::memcpy(Buffer.data(), bytes->data(), n);
      if (n < Buffer.size()) Buffer[n] = 0;
      return;
    }
    // Characters are two bytes each, so cap counts characters. For a 22-byte buffer cap is 11, at
    // most 10 characters are copied, and bytes 20 and 21 become the two-byte zero terminator.
    case ftWideString: case ftFixedWideChar: {
      String scratch;
      const String* text;
      if (Value.VType() == varOleStr || Value.VType() == varUString) {
        text = &Value.VUString();
      } else {
        scratch = Value.AsString();
        text = &scratch;
      }
      const size_t cap = Buffer.size() / 2;
      const size_t n = std::min({text->size(), static_cast<size_t>(Field->Size()), cap ? cap - 1 : 0});
      std::memcpy(Buffer.data(), text->data(), n * 2);
      if (cap > n) {
        Buffer[n * 2] = 0;
        Buffer[n * 2 + 1] = 0;
      }
      return;
    }
    // Integer kinds are narrowed by static_cast, so out-of-range values wrap rather than fail.
    // ftLongWord reads through AsInt64 so that values above the signed 32-bit range keep their
    // bits.
    case ftSmallint: Put(Buffer, static_cast<std::int16_t>(Value.AsInteger())); return;
    case ftWord: Put(Buffer, static_cast<std::uint16_t>(Value.AsInteger())); return;
    case ftInteger: case ftAutoInc: Put(Buffer, static_cast<std::int32_t>(Value.AsInteger())); return;
    case ftLongWord: Put(Buffer, static_cast<std::uint32_t>(Value.AsInt64())); return;
    case ftShortint: Put(Buffer, static_cast<std::int8_t>(Value.AsInteger())); return;
    case ftByte: Put(Buffer, static_cast<std::uint8_t>(Value.AsInteger())); return;
    case ftLargeint: Put(Buffer, static_cast<std::int64_t>(Value.AsInt64())); return;
    // Booleans are stored as a 16-bit 1 or 0; the reader treats any nonzero value as true.
    case ftBoolean: Put(Buffer, static_cast<std::uint16_t>(Value.AsBoolean() ? 1 : 0)); return;
    case ftFloat: case ftCurrency: Put(Buffer, Value.AsDouble()); return;
    case ftSingle: Put(Buffer, static_cast<float>(Value.AsDouble())); return;
    // Extended values go through a double and are converted to the 80-bit record the field stores.
    case ftExtended: Put(Buffer, DoubleToExtended(Value.AsDouble())); return;
    // Date and time kinds are stored in the native forms that the Native*ToDateTime calls below
    // read back.
    case ftDate: Put(Buffer, DateTimeToNativeDate(Value.AsDateTime())); return;
    case ftTime: Put(Buffer, DateTimeToNativeTime(Value.AsDateTime())); return;
    case ftDateTime: Put(Buffer, DateTimeToNativeDateTime(Value.AsDateTime())); return;
    // BCD fields go through Currency; a value that CurrToBCD cannot represent raises a BCD
    // overflow instead of storing a partial value.
    case ftBCD: {
      TBcd bcd;
      if (!CurrToBCD(Value.AsCurrency(), bcd)) throw EBcdOverflowException(u"BCD overflow");
      Put(Buffer, bcd);
      return;
    }
    case ftFMTBcd: Put(Buffer, Value.AsBcd()); return;
    case ftTimeStamp: case ftOraTimeStamp: Put(Buffer, Value.AsSQLTimeStamp()); return;
    case ftTimeStampOffset: Put(Buffer, Value.AsSQLTimeStampOffset()); return;
    // The bytes come from an ansi string or from a byte Variant array; any other Variant gives no
    // bytes, so the field ends up all zeros (with length 0 for ftVarBytes).
    case ftBytes: case ftVarBytes: {
      std::vector<Byte> bytes;
      if (Value.VType() == varString) {
        bytes.assign(Value.VAnsiString().begin(), Value.VAnsiString().end());
      } else if (VarIsByteArray(Value)) {
        const int n = VarArrayHighBound(Value, 1) + 1;
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<Byte>(Value.GetElement(i).AsInteger()));
      }
      size_t at = 0;
      // ftVarBytes carries a 16-bit length prefix capped at the room after it. For a 12-byte
      // buffer and a 20-byte value the prefix is 10 and ten bytes follow it.
      if (Field->DataType() == ftVarBytes) {
        const auto len = static_cast<std::uint16_t>(std::min<size_t>(bytes.size(), Buffer.size() >= 2 ? Buffer.size() - 2 : 0));
        Put(Buffer, len);
        at = 2;
      }
      // Using min(at, size) keeps room at 0 instead of wrapping when the buffer is shorter than
      // the two-byte prefix.
      const size_t room = Buffer.size() - std::min(at, Buffer.size());
      const size_t n = std::min(bytes.size(), room);
      if (n) std::memcpy(Buffer.data() + at, bytes.data(), n);
      // The rest of the field's bytes is zeros, as a shorter value written through the field leaves
      // them: the buffer may still hold another row's bytes.
      if (room > n) std::memset(Buffer.data() + at + n, 0, room - n);
      return;
    }
    default: Unsupported(Field);
  }
}

// Reads a native buffer back into the Variant type the field expects; the layouts must match
// VarValueToValueBuffer above.
Variant ValueBufferToVarValue(TField* Field, TConstValueBuffer Buffer) {
  switch (Field->DataType()) {
    case ftString: case ftFixedChar: case ftGuid: {
      const char* p = reinterpret_cast<const char*>(Buffer.data());
      // Reading stops at the first zero byte and never goes past the field size or the buffer, so
      // an unterminated full-width value is still read safely.
      const size_t limit = std::min(Buffer.size(), static_cast<size_t>(Field->Size()));
      const size_t n = strnlen(p, limit);
      return VarFromAnsi(AnsiString(p, n));
    }
    case ftWideString: case ftFixedWideChar: {
      // Characters are counted until a two-byte zero, within both the buffer and the field size.
      const size_t cap = std::min(Buffer.size() / 2, static_cast<size_t>(Field->Size()));
      size_t n = 0;
      while (n < cap && (Buffer[n * 2] | Buffer[n * 2 + 1]) != 0) ++n;
      String s(n, u'\0');
      if (n) std::memcpy(s.data(), Buffer.data(), n * 2);
      return VarFromOleStr(std::move(s));
    }
    case ftSmallint: return Variant(Get<std::int16_t>(Buffer));
    // A Word is widened to int before becoming a Variant, so it reads as a signed integer that
    // still holds the full 0..65535 range.
    case ftWord: return Variant(static_cast<int>(Get<std::uint16_t>(Buffer)));
    case ftInteger: case ftAutoInc: return Variant(Get<std::int32_t>(Buffer));
    case ftLongWord: return Variant(Get<std::uint32_t>(Buffer));
    case ftShortint: return Variant(Get<std::int8_t>(Buffer));
    case ftByte: return Variant(Get<std::uint8_t>(Buffer));
    case ftLargeint: return Variant(static_cast<long long>(Get<std::int64_t>(Buffer)));
    case ftBoolean: return Variant(Get<std::uint16_t>(Buffer) != 0);
    case ftFloat: case ftCurrency: return Variant(Get<double>(Buffer));
    case ftSingle: return Variant(Get<float>(Buffer));
    case ftExtended: return Variant(ExtendedToDouble(Get<TExtended80Rec>(Buffer)));
    case ftDate: return VarFromDateTime(NativeDateToDateTime(Get<std::int32_t>(Buffer)));
    case ftTime: return VarFromDateTime(NativeTimeToDateTime(Get<std::int32_t>(Buffer)));
    case ftDateTime: return VarFromDateTime(NativeDateTimeToDateTime(Get<double>(Buffer)));
    case ftBCD: {
      Currency c;
      if (!BCDToCurr(Get<TBcd>(Buffer), c)) throw EBcdOverflowException(u"BCD overflow");
      return Variant(c);
    }
    case ftFMTBcd: return VarFMTBcdCreate(Get<TBcd>(Buffer));
    case ftTimeStamp: case ftOraTimeStamp: return VarSQLTimeStampCreate(Get<TSQLTimeStamp>(Buffer));
    case ftTimeStampOffset: return VarSQLTimeStampOffsetCreate(Get<TSQLTimeStampOffset>(Buffer));
    case ftBytes: case ftVarBytes: {
      size_t at = 0, n = Buffer.size();
      if (Field->DataType() == ftVarBytes) {
        // The stored length is trusted only up to the bytes that follow the prefix, so a damaged
        // prefix cannot read past the buffer.
        n = std::min<size_t>(Get<std::uint16_t>(Buffer), Buffer.size() >= 2 ? Buffer.size() - 2 : 0);
        at = 2;
      }
      // With n = 0 the bounds are {0, -1}, which gives an empty byte array; the copy is skipped.
      Variant arr = VarArrayCreate({0, static_cast<int>(n) - 1}, varByte);
      if (n) {
        std::memcpy(VarArrayLock(arr), Buffer.data() + at, n);
        VarArrayUnlock(arr);
      }
      return arr;
    }
    default: Unsupported(Field);
  }
}

// A blob stream's bytes as the Variant a field of type Type keeps.
Variant BlobVariant(TFieldType Type, const Byte* p, size_t n) {
  // Wide memo kinds become a UTF-16 string, ansi memo kinds an ansi string, and everything else a
  // byte array. For n = 5 on a wide memo, two characters are kept and the fifth byte is dropped.
  switch (Type) {
    case ftWideMemo: case ftFixedWideChar: {
      // An odd byte count keeps the whole characters only.
      String s(n / 2, u'\0');
      if (n >= 2) std::memcpy(s.data(), p, (n / 2) * 2);
      return VarFromOleStr(std::move(s));
    }
    case ftMemo: case ftFmtMemo: case ftFixedChar: case ftOraClob:
      return VarFromAnsi(AnsiString(reinterpret_cast<const char*>(p), n));
    default: {
      Variant arr = VarArrayCreate({0, static_cast<int>(n) - 1}, varByte);
      if (n) {
        std::memcpy(VarArrayLock(arr), p, n);
        VarArrayUnlock(arr);
      }
      return arr;
    }
  }
}

}  // namespace

// ---- blob stream ---------------------------------------------------------------------------------------

TMemBlobStreamKv::TMemBlobStreamKv(TField* Field, TBlobStreamMode Mode)
    : FField(Field), FDataSet(static_cast<TCustomMemTableKv*>(Field->DataSet())) {
  // Writing modes ask for the buffer while ignoring instant-read buffers, so the write lands in
  // the buffer being edited. Without a buffer the stream stays empty, and the destructor stores
  // nothing.
  FBuffer = FDataSet->GetActiveMTRecBuf(Mode != bmRead);
  if (!FBuffer) return;
  // Both writing modes need a writable field and a dataset in edit or insert; reading needs
  // neither.
  if (Mode != bmRead) {
    if (Field->ReadOnly()) DatabaseErrorFmt(msg::SFieldReadOnly, {Field->DisplayName()}, FDataSet);
    if (FDataSet->State() != dsEdit && FDataSet->State() != dsInsert) DatabaseError(msg::SNotEditing, FDataSet);
  }
  // bmWrite starts empty and is marked modified, so even a stream that is never written replaces
  // the value (with null) on destruction.
  if (Mode == bmWrite) {
    FModified = true;
    return;
  }
  // Read and read-write modes start with the current value: a null value leaves the stream empty,
  // a string contributes its UTF-16 bytes (two per character), an ansi string its bytes, and a
  // byte array its elements.
  Variant v;
  if (!FDataSet->GetFieldValue(Field, v)) return;
  switch (v.VType()) {
    case varOleStr: case varUString: {
      const String& s = v.VUString();
      if (!s.empty()) TMemoryStream::Write(s.data(), static_cast<Int64>(s.size() * 2));
      break;
    }
    case varString: {
      const AnsiString& s = v.VAnsiString();
      if (!s.empty()) TMemoryStream::Write(s.data(), static_cast<Int64>(s.size()));
      break;
    }
    default:
      if (VarIsByteArray(v)) {
        const int n = VarArrayHighBound(v, 1) + 1;
        if (n > 0) {
          TMemoryStream::Write(VarArrayLock(v), n);
          VarArrayUnlock(v);
        }
      }
      break;
  }
  // The load left the position at the end, so it is rewound for the caller to read from the start.
  Seek(0, TSeekOrigin::soBeginning);
}

// Writes the stream back into the field on destruction if it was modified, and swallows errors
// through HandleCurrentException because a destructor cannot throw.
TMemBlobStreamKv::~TMemBlobStreamKv() {
  // The memory stream frees a block of its own only.
  struct TDropInline {
    TMemBlobStreamKv* Stream;
    // As a local object it runs after the body, on every return path, detaching the inline block
    // so the base memory stream does not try to free it.
    ~TDropInline() {
      if (Stream->Memory() == Stream->FInline) Stream->SetPointer(nullptr, 0);
    }
  } dropInline{this};
  // Read-only use, or a stream that had no buffer, stores nothing.
  if (!FModified || !FBuffer) return;
  try {
    const auto* p = static_cast<const Byte*>(Memory());
    const size_t n = static_cast<size_t>(Size());
    // An emptied stream holds no value: the field becomes null, not an empty text.
    bool stored = n == 0;
    if (stored) FDataSet->StoreFieldValue(FField, Null());
    else switch (FField->DataType()) {
      case ftWideMemo: case ftFixedWideChar:
        stored = FDataSet->StoreFieldBytes(FField, varOleStr, p, (n / 2) * 2);
        break;
      case ftMemo: case ftFmtMemo: case ftFixedChar: case ftOraClob:
        stored = FDataSet->StoreFieldBytes(FField, varString, p, n);
        break;
      default: break;
    }
    if (!stored) FDataSet->StoreFieldValue(FField, BlobVariant(FField->DataType(), p, n));
    FField->SetModified(true);
    FDataSet->FieldChanged(FField);
  } catch (...) {
    HandleCurrentException(FDataSet);
  }
}

// Stream objects are allocated through TSpareObject's Take, and the matching delete returns them
// through Give, so both sides must stay paired.
void* TMemBlobStreamKv::operator new(std::size_t Size) {
  return sys::TSpareObject<TMemBlobStreamKv>::Take(Size);
}

void TMemBlobStreamKv::operator delete(void* P, std::size_t Size) noexcept {
  sys::TSpareObject<TMemBlobStreamKv>::Give(P, Size);
}

// Small streams live in the FInline block instead of the heap. From inline or empty memory, a
// request of 0 gives no memory, and a request up to kInlineBytes gives FInline with NewCapacity
// raised to kInlineBytes. Heap memory is left to the base class, even when it shrinks.
void* TMemBlobStreamKv::Realloc(Int64& NewCapacity) {
  const bool inlineNow = Memory() == FInline;
  if (inlineNow || Memory() == nullptr) {
    if (NewCapacity == 0) return nullptr;
    if (NewCapacity > 0 && NewCapacity <= kInlineBytes) {
      NewCapacity = kInlineBytes;
      return FInline;
    }
  }
  if (!inlineNow) return TMemoryStream::Realloc(NewCapacity);
  // Outgrowing the inline room: a heap block, which the memory stream frees or grows from then on.
  if (NewCapacity < 0) throw EOutOfMemory(String(msg::SOutOfMemory));
  void* p = std::malloc(static_cast<size_t>(NewCapacity));
  if (p == nullptr) throw EOutOfMemory(String(msg::SOutOfMemory));
  // The whole inline block is copied: it holds any bytes written so far, and the new block is
  // larger than it.
  std::memcpy(p, FInline, static_cast<size_t>(kInlineBytes));
  return p;
}

// Any write marks the stream modified, so a read-write stream that is written to is stored back on
// destruction.
Int64 TMemBlobStreamKv::Write(const void* Buffer, Int64 Count) {
  FModified = true;
  return TMemoryStream::Write(Buffer, Count);
}

// ---- table life ----------------------------------------------------------------------------------------

TCustomMemTableKv::TCustomMemTableKv(TComponent* AOwner) : TDataSet(AOwner) {
  // One page reserve serves the table's records list and the staged data components that loads
  // build, so pages reserved by PrepareForRows reach whichever one ends up holding the rows.
  FPageReserve = std::make_shared<sys::TPageReserve>(sys::kPageReserveLimit);
  FOwnMemTableData = new TMemTableDataKv(this);
  FOwnMemTableData->SetName(u"MemTableData");
  FOwnMemTableData->RecordsList()->SetPageReserve(FPageReserve);
  // FInternMemTableData is the data the cursor works on; it starts as the owned component, and the
  // destructor clears it before freeing the owned one.
  FInternMemTableData = FOwnMemTableData;
  FRecordsView = new TRecordsViewKv(this);
  FTreeList = std::make_unique<TMemTableTreeListKv>(this);
  // The view must have its callbacks before it is given the data, because it may compare or report
  // records as soon as it has them.
  BindView(FInternMemTableData);
  FFilterExpr = std::make_unique<TDataSetExprParserKv>(this, dsptFilterKv);
  FExtraFilters = std::make_unique<TMemTableFiltersKv>(this);
  FMasterDataLink = std::make_unique<TMasterDataLinkKv>(this);
  // Master changes are routed to MasterChanged through the link's callback.
  FMasterDataLink->OnMasterChange = [this](TObject* Sender) { MasterChanged(Sender); };
}

// Closes first, reporting but not propagating errors, then frees the master link and the view
// before the data component the view refers to.
TCustomMemTableKv::~TCustomMemTableKv() {
  CancelDeferredOpen();
  try {
    Close();
  } catch (...) {
    HandleCurrentException(this);
  }
  FMasterDataLink.reset();
  delete FRecordsView;
  FRecordsView = nullptr;
  if (FExternalMemData) FExternalMemData->RemoveFreeNotification(this);
  FExternalMemData = nullptr;
  FInternMemTableData = nullptr;
  delete FOwnMemTableData;
  FOwnMemTableData = nullptr;
}

// Connects every view callback to this table and only then hands the data component to the view.
void TCustomMemTableKv::BindView(TMemTableDataKv* Data) {
  // The view's list comes from ParseSortOrder, its tree's from the structure: the comparison takes either.
  FRecordsView->OnCompareRecords = [this](TMemoryRecordKv* a, TMemoryRecordKv* b, const TOrderByList* list) {
    return CompareMemRecords(a, b, list);
  };
  FRecordsView->OnParseOrderByStr = [this](const String& text) { return ParseSortOrder(text); };
  FRecordsView->OnTreeNodeExpanding = [this](TMemRecViewKv* node) { return TreeListExpandedChanging(node); };
  FRecordsView->OnTreeNodeExpanded = [this](TMemRecViewKv* node) { TreeListExpandedChanged(node); };
  FRecordsView->OnViewDataEvent = [this](TMemoryRecordKv* rec, int index, TRecordsListNotification event) {
    ViewDataEvent(rec, index, event);
  };
  FRecordsView->OnViewRecordMovedEvent = [this](TMemoryRecordKv* rec, int oldIndex, int newIndex) {
    ViewRecordMoved(rec, oldIndex, newIndex);
  };
  FRecordsView->OnStructChanged = [this] { ViewStructChanged(); };
  FRecordsView->OnCalcLookupBuffer = [this](TMemoryRecordKv* rec, TMemRecViewKv* node) { CalcLookupBuffer(rec, node); };
  // Only deletions and whole-list changes matter here: the deleted record, or nullptr for a
  // whole-list change, goes to ReleaseGoneRecords.
  FRecordsView->OnDataEvent = [this](TMemoryRecordKv* rec, int, TRecordsListNotification event) {
    if (event == rlnRecDeletingKv || event == rlnListChangedKv) ReleaseGoneRecords(event == rlnRecDeletingKv ? rec : nullptr);
  };
  // Aggregates use FilteredRows, which returns false with no filter active and leaves the
  // aggregates to their own row set.
  FRecordsView->Aggregates()->OnFilteredRows = [this](std::vector<TMemoryRecordKv*>& rows) {
    return FilteredRows(rows);
  };
  FRecordsView->SetDataObject(Data);
}

// ---- order, status filter and cached updates -----------------------------------------------------------

void TCustomMemTableKv::ApplySortOrder() { FRecordsView->SetSortOrder(FActive ? FSortOrder : String()); }

// Setting the same text again does nothing, and an open table must first be in browse mode.
void TCustomMemTableKv::SetSortOrder(const String& Value) {
  if (Value == FSortOrder) return;
  if (Active()) {
    CheckBrowseMode();
    // Parsed before anything changes: a bad text keeps the order and the text as they were.
    if (!Value.empty()) ParseSortOrder(Value);
  }
  FSortOrder = Value;
  ApplySortOrder();
  RefreshRecordsView();
}

// The status filter goes to the view immediately, whether open or closed; an open table must first
// leave editing.
void TCustomMemTableKv::SetStatusFilter(TUpdateStatusSetKv Value) {
  if (Active()) CheckBrowseMode();
  FRecordsView->SetStatusFilter(Value);
  RefreshRecordsView();
}

// Returns the data driver's result when there is one; otherwise the change log is merged into the
// records and 0 is returned.
int TCustomMemTableKv::ApplyOrMergeChanges(TMemTableDataKv* Data, int MaxErrors) {
  (void)MaxErrors;
  if (FDataDriver) return FDataDriver->ApplyUpdates(Data);
  FRecordsView->MergeChangeLog();
  return 0;
}

// Needs an open table in browse mode. On failure the cursor is resynced before rethrowing, so the
// shown rows match the view whatever was applied.
int TCustomMemTableKv::ApplyUpdates(int MaxErrors) {
  RequireActive();
  CheckBrowseMode();
  // With a data driver the change log goes to its provider (MemTableKvDriver.cpp); without one it is
  // simply merged.
  int applied = 0;
  try {
    const TRecordsViewUpdate update(this);
    applied = ApplyOrMergeChanges(FRecordsView->MemTableData(), MaxErrors);
  } catch (...) {
    Resync(0);
    throw;
  }
  UpdateCursorPos();
  Resync(0);
  return applied;
}

// Pending edits are cancelled first, then the view's cached changes are undone inside an update
// bracket.
void TCustomMemTableKv::CancelUpdates() {
  RequireActive();
  Cancel();
  {
    const TRecordsViewUpdate update(this);
    FRecordsView->CancelUpdates();
  }
  // Undoing inserts can shorten the view. With 10 rows, the cursor on row 9 and 3 inserted rows
  // undone, 7 rows remain and the cursor moves to row 6; an empty view gives -1.
  FRecordPos = std::min(FRecordPos, FRecordsView->ViewItemsCount() - 1);
  Resync(0);
}

// A data-set change event is dispatched so attached controls re-read the read-only state.
void TCustomMemTableKv::SetReadOnly(bool Value) {
  if (FReadOnly == Value) return;
  FReadOnly = Value;
  DispatchDataEvent(deDataSetChange, 0);
}

// The memory record behind the active buffer, or nullptr when there is no buffer or the buffer is
// for a new row.
TMemoryRecordKv* TCustomMemTableKv::Rec() const {
  const TMTRecBuf* rb = GetActiveMTRecBuf();
  return rb ? rb->MemRec : nullptr;
}

// Only for a closed table. When persistent fields exist, the field definitions are rebuilt from
// them before the structure is made, and the table is then opened.
void TCustomMemTableKv::CreateDataSet() {
  RequireInactive();
  // Persistent fields decide the structure: the definitions are made again from them.
  if (FieldCount() > 0) FieldDefs().Clear();
  PrepareFieldDefs();
  FInternMemTableData->DataStruct()->BuildStructFromFieldDefs(FieldDefs());
  MarkAutoIncrementField();
  Open();
}

// Also resets the auto-increment counter, so numbering starts again after the table is emptied.
void TCustomMemTableKv::ClearAllRecords() {
  FInternMemTableData->RecordsList()->Clear();
  FInternMemTableData->AutoIncrement().Reset();
  FRecordPos = -1;
}

// Does nothing on a closed table; the clear runs inside a view update bracket and the cursor is
// resynced afterwards.
void TCustomMemTableKv::EmptyTable() {
  if (!Active()) return;
  CheckBrowseMode();
  {
    const TRecordsViewUpdate update(this);
    ClearAllRecords();
  }
  Resync(0);
}

// Reserves and touches pages ahead of a bulk fill so the rows find memory ready. This is skipped
// for non-positive counts and when the table works on data it does not own.
void TCustomMemTableKv::PrepareForRows(int Rows, std::size_t TextBytes) {
  if (Rows <= 0 || FInternMemTableData != FOwnMemTableData) return;
  TRecordsListKv* List = FInternMemTableData->RecordsList();
  const TMTDataStructKv* Struct = FInternMemTableData->DataStruct();
  std::size_t Texts = 0;
  for (int i = 0; i < Struct->Count(); ++i) Texts += TKvCellAccess::IsText(Struct->DataFields(i)->VarDataType());
  // A row: its slot, its share of the positions tree, and its texts with their handle entries.
  constexpr std::size_t kTreeBytes = 16;
  constexpr std::size_t kTextEntryBytes = 24;
  // Per-row estimate: the record, one cell per value, a tree share, the caller's text bytes, and
  // one handle entry per text field counted above.
  const std::size_t Row = sizeof(TMemoryRecordKv) + sizeof(TKvCell) * static_cast<std::size_t>(List->RecValCount()) +
                          kTreeBytes + TextBytes + kTextEntryBytes * Texts;
  // The rows, a load's staged rows beside them until it replaces them, and what the load takes while it
  // stages (a fill and a load beside it take about three times the rows' estimate); with an eighth more
  // and a slab mapping of slack each, since slabs and chunks are cut from the kept ranges whole and a
  // rest too small for the next request is no use to it.
  constexpr std::size_t kCopies = 3;
  constexpr std::size_t kSlack = std::size_t{4} << 20;
  // For 1000 rows of 200 bytes: 1000*200*9/8 = 225000, times 3 is 675000, plus 3*4 MiB gives
  // 13257912 bytes, capped at kPageReserveLimit.
  const std::size_t Need = std::min(sys::kPageReserveLimit, static_cast<std::size_t>(Rows) * Row * 9 / 8 * kCopies + kSlack * kCopies);
  // Bytes already in the reserve and rows already held count against the need, so repeated calls
  // reserve only the difference.
  const std::size_t Held = FPageReserve->Bytes() + static_cast<std::size_t>(List->Count()) * Row;
  // In pieces, so that pages the process keeps serve without one range as large as all of it.
  constexpr std::size_t kPiece = std::size_t{64} << 20;
  // Pages are taken at most 64 MiB at a time; if the system refuses a piece, the reservation stops
  // quietly with what it has.
  for (std::size_t Taken = Held; Taken < Need;) {
    const sys::TPages Pages = sys::TakePages(std::min(kPiece, Need - Taken));
    if (Pages.Memory == nullptr) return;
    sys::PopulatePages(Pages.Memory, Pages.Size);
    FPageReserve->Return(Pages);
    Taken += Pages.Size;
  }
}

// Closes the cursor before the data is destroyed, since open fields and buffers refer to that
// data.
void TCustomMemTableKv::DestroyTable() {
  Close();
  FInternMemTableData->DestroyTable();
}

// ---- saving and loading --------------------------------------------------------------------------------

void TCustomMemTableKv::SaveToStream(TStream* Stream) {
  // Both structure and records are switched on, so the stream carries the whole table.
  FInternMemTableData->SetStoreStructInStream(true);
  FInternMemTableData->SetStoreRecordsInStream(true);
  FInternMemTableData->WriteToStream(Stream);
}

// The data component is streamed as a child only when it is the table's own non-empty data, with
// no driver or external data supplying it.
void TCustomMemTableKv::GetChildren(const TGetChildProc& Proc, TComponent* Root) {
  TDataSet::GetChildren(Proc, Root);
  FInternMemTableData->SetStoreStructInStream(true);
  FInternMemTableData->SetStoreRecordsInStream(true);
  if (!FDataDriver && !FExternalMemData && !FInternMemTableData->IsEmpty()) Proc(FInternMemTableData);
}

// Both reader handlers are replaced only for the duration of the read and restored on success and
// on failure; requests for other classes or names go to the handlers that were there before.
void TCustomMemTableKv::ReadState(TReader* Reader) {
  auto previousCreate = Reader->OnCreateComponent;
  auto previousAncestor = Reader->OnAncestorNotFound;
  // The stored state replaces the table's: a stored "MemTableData" is read into the (emptied) data
  // component, whether the reader finds it by name or asks for a new one. An open table cannot take it
  // (its fields and buffers stand on the data it shows).
  RequireInactive();
  FInternMemTableData->DestroyTable();
  Reader->OnCreateComponent = [this, previousCreate](TReader* R, const TMetaClass& Class, TComponent*& Component) {
    if (Class.InheritsFrom<TMemTableDataKv>()) Component = FInternMemTableData;
    else if (previousCreate) previousCreate(R, Class, Component);
  };
  Reader->OnAncestorNotFound = [this, previousAncestor](TReader* R, const String& Name, const TMetaClass* Class,
                                                        TComponent*& Component) {
    if (SameText(Name, u"MemTableData") && R->Root()) Component = FInternMemTableData;
    else if (previousAncestor) previousAncestor(R, Name, Class, Component);
  };
  try {
    TDataSet::ReadState(Reader);
  } catch (...) {
    Reader->OnCreateComponent = previousCreate;
    Reader->OnAncestorNotFound = previousAncestor;
    throw;
  }
  Reader->OnCreateComponent = previousCreate;
  Reader->OnAncestorNotFound = previousAncestor;
}

// Text format goes through SaveTextForm; anything else is written in binary.
void TCustomMemTableKv::SaveToFile(const String& FileName, TDfmStreamFormatKv Format) {
  FInternMemTableData->SetStoreStructInStream(true);
  FInternMemTableData->SetStoreRecordsInStream(true);
  SaveFileReplacing(FileName, [&](TStream& File) {
    if (Format == dfmTextKv) {
      SaveTextForm(&File);
    } else {
      FInternMemTableData->WriteToStream(&File);
    }
  });
}

void TCustomMemTableKv::SaveTextForm(TStream* Stream) {
  // The structure goes through the binary form and its conversion; the values, the bulk of the text,
  // are written as text straight from the records (the same bytes the conversion would give them). The
  // records list is the root's last child, with "Data" its only property: the values go in just before
  // its "end".
  TRecordsListKv* list = FInternMemTableData->RecordsList();
  TMemoryStream binary;
  // With rows, the binary structure is written without the list's data so the conversion does not
  // carry the values; with no rows, the data flag stays on and a plain conversion is enough. The
  // flag is set back to true on every path.
  const bool noRows = list->SavedCount() == 0;
  list->SetDataInStream(noRows);
  try {
    FInternMemTableData->WriteToStream(&binary);
  } catch (...) {
    list->SetDataInStream(true);
    throw;
  }
  list->SetDataInStream(true);
  binary.SetPosition(0);
  if (noRows) return ComponentBinaryToText(&binary, Stream);
  TMemoryStream head;
  ComponentBinaryToText(&binary, &head);
  static constexpr std::string_view kListEnd = "  object RecordsList: TRecordsListKv\r\n  end\r\nend\r\n";
  const std::string_view text(static_cast<const char*>(head.Memory()), static_cast<size_t>(head.Size()));
  // The fast path depends on the text ending with an empty records-list object as the last child
  // of the root.
  if (!text.ends_with(kListEnd)) {
    // Not the layout above: the whole text by conversion.
    binary.SetSize(0);
    FInternMemTableData->WriteToStream(&binary);
    binary.SetPosition(0);
    return ComponentBinaryToText(&binary, Stream);
  }
  // In kListEnd the list's "  end" starts at offset 38, and kListEnd is 50 bytes long, so valuesAt
  // is text.size() - 12: the start of the list's closing line.
  const size_t valuesAt = text.size() - kListEnd.size() + kListEnd.find("  end");
  Stream->WriteBuffer(text.data(), static_cast<Int64>(valuesAt));
  static constexpr std::string_view kData = "    Data = ";
  Stream->WriteBuffer(kData.data(), static_cast<Int64>(kData.size()));
  // The values are written as the list's Data property, followed by a line break and then the
  // list's and root's closing lines.
  list->WriteDataText(Stream, 2);
  Stream->WriteBuffer(objtext::kLineBreak.data(), static_cast<Int64>(objtext::kLineBreak.size()));
  Stream->WriteBuffer(text.data() + valuesAt, static_cast<Int64>(text.size() - valuesAt));
}

// Checks the staged data before touching the table: at least one field, no empty names, no names
// repeated (ignoring case), and a positive size for string types; any failure is a damaged-stream
// read error.
void TCustomMemTableKv::LoadStaged(std::unique_ptr<TMemTableDataKv> Staged) {
  // A stream without a structure (another class's root, or nothing in it) is not a table, nor is one
  // whose fields could not be shown.
  const TMTDataStructKv* s = Staged->DataStruct();
  if (s->Count() == 0) throw EReadError(u"Invalid stream format", TFailureKind::fkDamaged);
  for (int i = 0; i < s->Count(); ++i) {
    const TMTDataFieldKv* f = s->DataFields(i);
    if (f->FieldName().empty()) throw EReadError(u"Invalid property value", TFailureKind::fkDamaged);
    for (int j = 0; j < i; ++j)
      if (AnsiSameText(s->DataFields(j)->FieldName(), f->FieldName())) throw EReadError(u"Invalid property value", TFailureKind::fkDamaged);
    if (IsStringFieldType(f->DataType()) && f->Size() <= 0) throw EReadError(u"Invalid property value", TFailureKind::fkDamaged);
  }
  const bool wasActive = Active();
  TBookmark where;
  // An open table keeps a bookmark and closes, because the swap changes the data its fields and
  // buffers refer to.
  if (wasActive) {
    CheckBrowseMode();
    where = GetBookmark();
    Close();
  }
  // After the swap Staged holds the old contents, which is what lets a failed Open swap them back.
  FInternMemTableData->SwapContents(*Staged);
  FRecordPos = -1;
  if (!wasActive) return;
  try {
    Open();
  } catch (...) {
    // The loaded data cannot be shown: the table goes back to what it held, on the row it stood on.
    FInternMemTableData->SwapContents(*Staged);
    Open();
    if (!where.empty() && BookmarkValid(where)) GotoBookmark(where);
    throw;
  }
}

// Reads into a separate staged component that shares the page reserve, so a stream that fails to
// read leaves the table untouched.
void TCustomMemTableKv::LoadFromStream(TStream* Stream) {
  auto staged = std::make_unique<TMemTableDataKv>(nullptr);
  staged->RecordsList()->SetPageReserve(FPageReserve);
  staged->ReadFromStream(Stream);
  LoadStaged(std::move(staged));
}

std::unique_ptr<TMemTableDataKv> TCustomMemTableKv::LoadTextForm(TStream* Stream) {
  // Text as SaveTextForm writes it: the structure goes through the conversion, the values are read
  // straight from the text, a piece at a time. Anything else (or anything wrong) answers nil, and the
  // caller converts the whole text, which reads what this reads and refuses what it refuses.
  TTextSourceKv source(Stream);
  // The first one: the structure comes before the values (a look-alike inside a text of the structure
  // leaves a head that does not convert, and the whole text is converted instead).
  static constexpr std::string_view kList = "object RecordsList: TRecordsListKv";
  size_t list = std::string_view::npos;
  // Each pass searches from just before the previous end of text, keeping kList.size() - 1 (33)
  // characters, so a marker split across two pieces is still found; running out of text means no
  // match.
  for (size_t from = 0;;) {
    list = source.Text().find(kList, from);
    if (list != std::string_view::npos) break;
    from = source.Text().size() - std::min(source.Text().size(), kList.size() - 1);
    if (!source.More()) return nullptr;
  }
  static constexpr std::string_view kData = "Data = ";
  size_t pos = list + kList.size();
  // Blanks after the marker are skipped, pulling in more text until there is room to compare "Data
  // = " or the source has no more.
  for (;;) {
    const std::string_view text = source.Text();
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\r' || text[pos] == '\n')) ++pos;
    if (pos + kData.size() <= text.size() || !source.More()) break;
  }
  const size_t dataAt = pos;
  // A blank must end the class name: "TRecordsListKvData" is another name.
  if (dataAt == list + kList.size() || source.Text().substr(pos, kData.size()) != kData) return nullptr;
  pos += kData.size();
  try {
    // The structure converts with the records list's "end" and the root's after it, and not with the
    // list's alone: the list is then the root's child, not the root itself nor an object after the
    // root's "end" (which the conversion of the whole text passes over, values and all).
    const std::string_view head = source.Text().substr(0, dataAt);
    const auto converted = [&](std::string_view Ends, TMemoryStream& Binary) {
      std::string text(head);
      text += Ends;
      TMemoryStream headText;
      headText.WriteBuffer(text.data(), static_cast<Int64>(text.size()));
      headText.SetPosition(0);
      try {
        ComponentTextToBinary(&headText, &Binary);
      } catch (const Exception&) {
        return false;
      }
      return true;
    };
    TMemoryStream binary;
    // The head must convert when closed by two "end"s and must fail with only one; otherwise the
    // list is not the root's child and the fast path gives up.
    if (!converted("end\r\nend\r\n", binary)) return nullptr;
    if (TMemoryStream listOnly; converted("end\r\n", listOnly)) return nullptr;
    binary.SetPosition(0);
    auto staged = std::make_unique<TMemTableDataKv>(nullptr);
    staged->RecordsList()->SetPageReserve(FPageReserve);
    staged->ReadFromStream(&binary);
    TRecordsListKv* records = staged->RecordsList();
    // The list read from the structure must hold no records, and the values must read from the
    // text; otherwise the whole text is converted instead.
    if (records->Count() != 0 || !records->ReadDataText(source, pos)) return nullptr;
    // What follows the values is read whole (the two closing "end"s, or text that is not the form).
    while (!source.AtEnd()) {
      source.More(pos);
      pos = 0;
    }
    if (!TRecordsListKv::IsDataTextEnd(source.Text(), pos)) return nullptr;
    return staged;
  } catch (const Exception&) {
    return nullptr;
  }
}

// Text files try the fast text reader first, then rewind to where the text began and convert it
// whole. Binary files are read directly, and any other format is refused as damaged.
void TCustomMemTableKv::LoadFromFile(const String& FileName) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  switch (DetectComponentStreamFormat(&file)) {
    case TStreamOriginalFormat::sofText:
    case TStreamOriginalFormat::sofUTF8Text: {
      const Int64 start = file.Position();
      if (auto staged = LoadTextForm(&file)) return LoadStaged(std::move(staged));
      file.SetPosition(start);
      // The whole text is converted before anything is read (the conversion reads the file in one go).
      TMemoryStream binary;
      ComponentTextToBinary(&file, &binary);
      binary.SetPosition(0);
      LoadFromStream(&binary);
      return;
    }
    case TStreamOriginalFormat::sofBinary: LoadFromStream(&file); return;
    default: throw Exception(u"Invalid stream format.", TFailureKind::fkDamaged);
  }
}

// ---- cursor --------------------------------------------------------------------------------------------

void TCustomMemTableKv::CursorReadFieldDefs() { FInternMemTableData->DataStruct()->BuildFieldDefsFromStruct(FieldDefs()); }

// A data driver supplies the data first; a table with no data then fails to open.
void TCustomMemTableKv::CursorOpen() {
  if (FDataDriver) OpenFromDriver();
  if (FInternMemTableData->IsEmpty()) DatabaseError(u"MemTable doesn't have data.", this);
  SetBookmarkSize(sizeof(TBookmarkDataKv));
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  if (DefaultFields()) BuildDefaultFields();
  BindAllFields(true);
  if (FieldCount() == 0) throw EDatabaseError(u"No fields defined. Cannot create dataset.");
  SyncLookupBufferOrder();
  UpdateLookupValueFields();
  // A data field's FieldNo - 1 is its value's position in every record.
  const TMTDataStructKv* s = FInternMemTableData->DataStruct();
  // FDataFields maps each structure position to its field; structure values with no matching data
  // field stay nullptr, and fields not in the structure get no data slot.
  FDataFields.assign(static_cast<size_t>(s->Count()), nullptr);
  for (TField* f : Fields()) {
    if (f->FieldKind() != fkData && f->FieldKind() != fkInternalCalc) continue;
    const int i = s->FieldIndex(f->FieldName());
    if (i < 0) continue;
    f->SetFieldNo(i + 1);
    FDataFields[static_cast<size_t>(i)] = f;
  }
  BuildIndexesFromIndexDefs();
  FRecBufSize = -1;
  FRecordPos = -1;
  FActive = true;
  DropDetailRows();
  // If filters or detail mode cannot be set up, the half-open cursor is closed again before the
  // error propagates.
  try {
    UpdateFilterExpr();
    FExtraFilters->RecreateFilterExpr();
    UpdateDetailMode(false);
    // The tree's node states follow the filters now in force.
    if (FRecordsView->ViewAsTreeList()) FRecordsView->RefreshFilteredRecsList();
  } catch (...) {
    CursorClose();
    throw;
  }
  ApplySortOrder();
  WireInternalCalc(true);
}

// Rebuilt on each open from the current index definitions.
void TCustomMemTableKv::BuildIndexesFromIndexDefs() {
  TMTIndexesKv* indexes = FInternMemTableData->RecordsList()->Indexes();
  // The indexes of earlier definitions give way to the current ones; indexes added by hand stay.
  for (int i = indexes->Count() - 1; i >= 0; --i)
    if (indexes->GetItem(i)->FromIndexDefs) indexes->Delete(i);
  for (int i = 0; i < IndexDefs().Count(); ++i) {
    const TIndexDef* def = IndexDefs().Items(i);
    TMTIndexKv* index = indexes->Add();
    index->FromIndexDefs = true;
    index->SetUnical((def->Options() & ixUnique) != 0);
    index->SetPrimary((def->Options() & ixPrimary) != 0);
    index->SetActive(true);
    index->SetFields(def->Fields());
  }
  // Indexes added by hand are activated as well, not only the ones just built.
  for (int i = 0; i < indexes->Count(); ++i) indexes->GetItem(i)->SetActive(true);
}

// At design time, existing definitions are kept; otherwise only an open table whose definitions
// are not yet updated clears them and marks them updated.
void TCustomMemTableKv::RefreshIndexDefs() {
  if (HasState(csDesigning) && IndexDefs().Count() > 0) return;
  if (!Active() || IndexDefs().Updated()) return;
  FieldDefs().Update();
  IndexDefs().Clear();
  IndexDefs().SetUpdated(true);
}

// Undoes CursorOpen: drains any instant-read buffers, tells the driver that this consumer closed,
// clears filters and field maps, and frees default fields.
void TCustomMemTableKv::CursorClose() {
  WireInternalCalc(false);
  FActive = false;
  DropDetailRows();
  while (!FInstantBuffers.empty()) InstantReadLeave();
  FStateInsert = false;
  FStateInsertRowNum = -1;
  HoldEventsWhileNeeded();
  if (FDataDriver) FDataDriver->ConsumerClosed(this);
  ApplySortOrder();
  FFilterExpr->Clear();
  FExtraFilters->RecreateFilterExpr();
  FMasterValList.Clear();
  FDetailFieldList.clear();
  FDetailDataIndexes.clear();
  FDataFields.clear();
  FLookupValueFields.clear();
  BindAllFields(false);
  if (DefaultFields()) DestroyFields();
}

// One slot per structure value, plus one for every field that is not the mapped data field at its
// FieldNo. With 5 structure values and fields made of 4 mapped data fields and 2 calculated ones,
// the count is 7.
size_t TCustomMemTableKv::BufSlotCount() const {
  size_t slots = FDataFields.size();
  for (const TField* f : Fields()) {
    const int n = f->FieldNo();
    if (!(n > 0 && static_cast<size_t>(n) <= FDataFields.size() && FDataFields[static_cast<size_t>(n - 1)] == f)) ++slots;
  }
  return slots;
}

// With 2 data slots and fields A (data), C1 (calculated), B (data), C2 (calculated), C1 gets slot
// 2 and C2 slot 3. A field not in the list gets the slot after the last one.
size_t TCustomMemTableKv::OtherSlotOf(const TField* Field) const {
  // Calculated and lookup fields after the data fields, in field order.
  size_t slot = FDataFields.size();
  for (const TField* f : Fields()) {
    if (f == Field) return slot;
    const int n = f->FieldNo();
    if (!(n > 0 && static_cast<size_t>(n) <= FDataFields.size() && FDataFields[static_cast<size_t>(n - 1)] == f)) ++slot;
  }
  return slot;
}

// A data slot on a buffer still reading its record comes from the record; otherwise a typed cell,
// then the Variant slot, and Null past the end of the slots.
Variant TCustomMemTableKv::BufValue(const TMTRecBuf* RecBuf, TField* Field) const {
  const size_t slot = SlotOf(Field);
  if (slot < FDataFields.size() && RecBuf->UseMemRec && RecBuf->MemRec)
    return RecBuf->MemRec->Value(static_cast<int>(slot));
  if (RecBuf->Typed(slot)) return BufCellValue(RecBuf->Cells[slot]);
  return slot < RecBuf->Values.size() ? RecBuf->Values[slot] : Null();
}

// Writes go to the Variant slot; Untype makes later reads take that value rather than an older
// typed cell.
void TCustomMemTableKv::BufSetValue(TMTRecBuf* RecBuf, TField* Field, Variant Value) {
  const size_t slot = SlotOf(Field);
  // Copy on first write: from now on the buffer holds the row and the record waits for Post.
  if (slot < FDataFields.size()) DetachBuf(RecBuf);
  if (slot >= RecBuf->Values.size()) RecBuf->Values.resize(slot + 1);
  // A kept value written on a row read from its record goes to the row's node at once.
  if (RecBuf->UseMemRec && RecBuf->MemRec && KeepsLookupValue(Field))
    if (TMemRecViewKv* node = NodeOfBuf(RecBuf)) {
      const auto index = static_cast<size_t>(Field->Index());
      if (node->LookupBuffer.size() <= index) node->SetLookupBufferLength(FieldCount());
      node->LookupBuffer[index] = Value;
    }
  RecBuf->Values[slot] = std::move(Value);
  RecBuf->Untype(slot);
}

// Picks the buffer that field reads and writes refer to in the current state. In browse, edit and
// insert, the most recently entered instant-read buffer wins unless IgnoreInstantRead is set.
TMTRecBuf* TCustomMemTableKv::GetActiveMTRecBuf(bool IgnoreInstantRead) const {
  TRecordBuffer b = nullptr;
  const TDataSetState state = State();
  if (!IgnoreInstantRead && !FInstantBuffers.empty() && (state == dsBrowse || state == dsEdit || state == dsInsert))
    return Buf(FInstantBuffers.back());
  switch (state) {
    case dsBrowse:
      // In browse mode a position past the buffered records has no buffer.
      if (ActiveRecord() < BufferedRecordCount()) b = ActiveBuffer();
      break;
    case dsEdit: case dsInsert: case dsNewValue: b = ActiveBuffer(); break;
    case dsCalcFields: case dsInternalCalc: b = CalcBuffer(); break;
    case dsFilter:
      // While filters are being evaluated by a scan, the scan's own buffer stands for the row.
      if (FScanning) return &FScanBuf;
      b = FilterBuffer() ? FilterBuffer() : SpareBuffer();
      break;
    case dsOldValue: case dsCurValue: {
      TRecordBuffer a = ActiveBuffer();
      // Old and current values exist only for a real row, not for BOF, EOF or a freshly inserted
      // buffer.
      if (a && Buf(a)->BookmarkFlag != bfBOF && Buf(a)->BookmarkFlag != bfEOF && Buf(a)->BookmarkFlag != bfInserted)
        b = a;
      break;
    }
    default: break;
  }
  return b ? Buf(b) : nullptr;
}

// Points the buffer at the record, so reads come from it until a write detaches the buffer. The
// row number is stored as the bookmark's view-index hint beside the record's HashCode.
void TCustomMemTableKv::LoadRecBuf(TMemoryRecordKv* MemRec, int RowNum, TMTRecBuf* RecBuf) {
  RecBuf->RecordNumber = RowNum;
  RecBuf->BookmarkFlag = bfCurrent;
  RecBuf->MemRec = MemRec;
  RecBuf->BookmarkData = {MemRec->HashCode(), RowNum};
  RecBuf->UseMemRec = true;
  RecBuf->RecView = FRecordsView->ViewAsTreeList() ? NodeOfBuf(RecBuf) : nullptr;
  if (!FLookupValueFields.empty()) SeedLookupValues(RecBuf);
  UpdateCalculatedFields(reinterpret_cast<TRecordBuffer>(RecBuf));
}

// A row the filters reject is not loaded into the buffer.
bool TCustomMemTableKv::RowPasses(int Row, TMTRecBuf* Buffer) {
  TMemoryRecordKv* rec = FRecordsView->GetRec(Row);
  if (FilterActive() && !RecordPassesFilters(rec)) return false;
  LoadRecBuf(rec, Row, Buffer);
  return true;
}

// Moves FRecordPos through the view and loads the fetched row into Buffer, skipping rows that fail
// the filters.
TFetchResult TCustomMemTableKv::FetchRecord(TRecordBuffer Buffer, TFetchMode Mode, bool DoCheck) {
  int n = FRecordsView->ViewItemsCount();
  TMTRecBuf* rb = Buf(Buffer);
  switch (Mode) {
    case fmCurrent:
      if (FRecordPos < 0 || FRecordPos >= n || !RowPasses(FRecordPos, rb)) {
        if (DoCheck) DatabaseError(u"No data found", this);
        return frError;
      }
      return frOK;
    case fmNext: {
      // A position of -1 starts the search at row 0.
      int i = NextCandidateRow(std::max(FRecordPos + 1, 0));
      while (i < n && !RowPasses(i, rb)) i = NextCandidateRow(i + 1);
      // Past the rows read so far, a data driver is asked for more, one at a time.
      while (i >= n && FDataDriver && ReadFromDriver(1) > 0) {
        // Starting at no less than the old count n makes the search resume at the first row just
        // read rather than rescanning.
        i = NextCandidateRow(std::max({FRecordPos + 1, 0, n}));
        n = FRecordsView->ViewItemsCount();
        while (i < n && !RowPasses(i, rb)) i = NextCandidateRow(i + 1);
      }
      if (i >= n) {
        // EOF leaves the position one past the last row, so the next fmPrior starts from the last
        // row.
        FRecordPos = n;
        return frEOF;
      }
      FRecordPos = i;
      return frOK;
    }
    case fmPrior: {
      // After EOF, FRecordPos equals n, so min(n, n) - 1 starts the search at the last row, n - 1.
      int i = PriorCandidateRow(std::min(FRecordPos, n) - 1);
      while (i >= 0 && !RowPasses(i, rb)) i = PriorCandidateRow(i - 1);
      if (i < 0) {
        FRecordPos = -1;
        return frBOF;
      }
      FRecordPos = i;
      return frOK;
    }
  }
  return frError;
}

// Copies a buffer's data values into MemRec. Not allowed while filters are evaluated. A buffer
// still reading MemRec itself has nothing to copy; a buffer reading a different record copies that
// record's values field by field.
void TCustomMemTableKv::RecBufToMemRecord(TMTRecBuf* RecBuf, TMemoryRecordKv* MemRec) {
  if (State() == dsFilter) DatabaseError(msg::SNotEditing, this);
  if (RecBuf->UseMemRec && RecBuf->MemRec == MemRec) return;
  const TMTDataStructKv* s = FInternMemTableData->DataStruct();
  const size_t n = std::min(FDataFields.size(), static_cast<size_t>(MemRec->ValueCount()));
  if (RecBuf->UseMemRec && RecBuf->MemRec) {
    for (size_t i = 0; i < n; ++i) {
      const int field = static_cast<int>(i);
      MemRec->SetDataValue(field, dvvValueKv, RecBuf->MemRec->Value(field));
    }
    return;
  }
  // Typed slots (the common case) go cell to cell; looked up once for the whole row.
  TKvCell* cells = TKvCellAccess::Cells(MemRec);
  TBlobTable& texts = MemRec->RecordsList()->Texts();
  const size_t typed = std::min(n, RecBuf->Cells.size());
  // Slots past the typed cells, or cells marked as kept in Values, take the Variant path: a value
  // already of the field's Variant type is stored directly, any other goes through SetDataValue.
  for (size_t i = 0; i < n; ++i) {
    if (i < typed) {
      const TBufCellKv& c = RecBuf->Cells[i];
      if (c.Value.Type != TBufCellKv::kInValues) {
        TKvCellAccess::Put(cells[i], c.Value, c.Bytes.data(), c.Bytes.size(), texts);
        continue;
      }
    }
    const int field = static_cast<int>(i);
    const Variant& v = RecBuf->Values[i];
    if (v.VType() == s->DataFields(field)->VarDataType()) MemRec->StoreValue(field, v);
    else MemRec->SetDataValue(field, dvvValueKv, v);
  }
}

// Edits copy the buffer into the existing record between Edit and Post; any other state posts a
// new row through CursorAddRecord.
void TCustomMemTableKv::CursorPost() {
  TDataSet::CursorPost();
  if (State() == dsEdit) {
    TMemoryRecordKv* rec = FRecordsView->GetRec(FRecordPos);
    rec->Edit();
    try {
      RecBufToMemRecord(Buf(ActiveBuffer()), rec);
      rec->Post();
    } catch (...) {
      // The store keeps what it had; the buffer keeps the user's values for another try.
      if (rec->EditState() == resEditKv) rec->Cancel();
      throw;
    }
    // The row is found again by record, so a post that changes its place in the view leaves the
    // cursor on it; a negative result means the view no longer shows it, and no lookup values are
    // stored.
    FRecordPos = FRecordsView->IndexOfRec(rec);
    if (FRecordPos >= 0) StoreLookupValues(Buf(ActiveBuffer()), NodeOfBuf(Buf(ActiveBuffer())));
    return;
  }
  // A buffer flagged EOF came from Append and goes to the end; any other buffer is inserted at the
  // cursor.
  CursorAddRecord(ActiveBuffer(), ReadBookmarkFlag(ActiveBuffer()) == bfEOF);
  // A new row's node takes the state given while it had none.
  const TMTRecBuf* rb = Buf(ActiveBuffer());
  // The tree flags captured in PrepareNewRecord are applied once the new row has a node; expanding
  // it can move rows, so the position is read again.
  if (FRecordPos >= 0 && FRecordsView->ViewAsTreeList())
    if (TMemRecViewKv* node = Tree()->GetNode(nullptr, FRecordsView->GetRec(FRecordPos))) {
      StoreLookupValues(rb, node);
      if (rb->NewTreeNodeHasChildren) node->SetHasVisibleChildren(true);
      if (rb->NewTreeNodeExpanded) {
        node->SetExpanded(true);
        FRecordPos = FRecordsView->IndexOfRec(node->Rec());
      }
    }
}

// Creates a record, fills it, and adds or inserts it, setting FRecordPos to wherever the view
// placed it.
void TCustomMemTableKv::CursorAddRecord(TRecordBuffer Buffer, bool Append) {
  TMemoryRecordKv* rec = FRecordsView->NewRecord();
  try {
    RecBufToMemRecord(Buf(Buffer), rec);
    if (Append) FRecordsView->AddRecord(rec);
    else FRecordsView->InsertRecord(FRecordPos < 0 ? 0 : FRecordPos, rec);
  } catch (...) {
    // Only a record that never joined the list is ours to free.
    if (!rec->Attached()) FRecordsView->List()->FreeRecord(rec);
    throw;
  }
  FRecordPos = FRecordsView->IndexOfRec(rec);
}

// Out-of-range positions do nothing. After deleting the last of 3 rows at position 2, the cursor
// moves to row 1.
void TCustomMemTableKv::CursorDelete() {
  const int n = FRecordsView->ViewItemsCount();
  if (FRecordPos < 0 || FRecordPos >= n) return;
  const TRecordsViewUpdate update(this);
  FRecordsView->DeleteRecord(FRecordPos);
  if (FRecordPos >= FRecordsView->ViewItemsCount()) FRecordPos = FRecordsView->ViewItemsCount() - 1;
}

// Marks the active buffer so its calculated fields are refreshed during the edit.
void TCustomMemTableKv::CursorEdit() {
  if (TRecordBuffer a = ActiveBuffer()) Buf(a)->NeedUpdateCalcFields = true;
}

// Cancelling an edit points the buffer back at its record, so data fields read the stored values
// again instead of the edited copy.
void TCustomMemTableKv::CursorCancel() {
  if (State() == dsEdit)
    if (TRecordBuffer a = ActiveBuffer()) Buf(a)->UseMemRec = Buf(a)->MemRec != nullptr;
}

// The record is found by its serial; the stored row is used when it still shows that record,
// otherwise the row is looked up and written back into the bookmark. A missing record gives -1.
int TCustomMemTableKv::ResolveBookmark(TBookmarkDataKv& Bookmark) const {
  const TRecordsListKv* list = FRecordsView->List();
  const TMemoryRecordKv* rec = list ? list->RecordBySerial(Bookmark.Serial) : nullptr;
  if (!rec) {
    Bookmark.RecViewIndex = -1;
    return -1;
  }
  const int hint = Bookmark.RecViewIndex;
  if (hint >= 0 && hint < FRecordsView->ViewItemsCount() && FRecordsView->GetViewRecord(hint) == rec) return hint;
  Bookmark.RecViewIndex = FRecordsView->IndexOfRec(rec);
  return Bookmark.RecViewIndex;
}

// Also -1 when the record exists but the active filters hide it.
int TCustomMemTableKv::ShownRow(TBookmarkDataKv& Bookmark) {
  const int row = ResolveBookmark(Bookmark);
  if (row < 0 || !FilterActive()) return row;
  return RecordPassesFilters(FRecordsView->GetRec(row)) ? row : -1;
}

// Counts the rows that pass the filters up to and including Row, giving a 1-based number. A hidden
// row or negative Row gives 0, and with no filter the answer is Row + 1.
int TCustomMemTableKv::ShownRecNo(int Row) {
  if (Row < 0) return 0;
  if (!FilterActive()) return Row + 1;
  if (!RecordPassesFilters(FRecordsView->GetRec(Row))) return 0;
  int n = 0;
  for (int i = NextCandidateRow(0); i <= Row; i = NextCandidateRow(i + 1))
    if (RecordPassesFilters(FRecordsView->GetRec(i))) ++n;
  return n;
}

// A missing record, or one outside the view, raises record-not-found and leaves the position
// unchanged.
void TCustomMemTableKv::GotoBookmarkData(const TBookmarkDataKv& Bookmark) {
  // The stored row is only a hint: the record decides.
  const TRecordsListKv* list = FRecordsView->List();
  const TMemoryRecordKv* rec = list ? list->RecordBySerial(Bookmark.Serial) : nullptr;
  const int row = rec ? FRecordsView->IndexOfRec(rec) : -1;
  if (row < 0 || row >= FRecordsView->ViewItemsCount()) DatabaseError(msg::SRecordNotFound, this);
  FRecordPos = row;
}

// Bookmarks shorter than the bookmark data are refused before anything is read from them.
void TCustomMemTableKv::CursorGotoBookmark(TConstValueBuffer Bookmark) {
  if (Bookmark.size() < sizeof(TBookmarkDataKv)) DatabaseError(msg::SRecordNotFound, this);
  // A record the filters hide is no row to go to: refused before the cursor moves.
  TBookmarkDataKv data = Get<TBookmarkDataKv>(Bookmark);
  if (FilterActive() && ShownRow(data) < 0) DatabaseError(msg::SRecordNotFound, this);
  GotoBookmarkData(data);
}

// Moves to the row that the buffer's bookmark names, by the same record lookup as a bookmark.
void TCustomMemTableKv::CursorSetToRecord(TRecordBuffer Buffer) { GotoBookmarkData(Buf(Buffer)->BookmarkData); }

// A fresh row buffer has no record behind it, so every read comes from its own slots.
void TCustomMemTableKv::CursorInitRecord(TRecordBuffer Buffer) {
  TMTRecBuf* rb = Buf(Buffer);
  rb->Clear();
  rb->MemRec = nullptr;
  rb->UseMemRec = false;
}

// The buffers are owned by FRecordCache; the first one not in use is reused, otherwise a new one
// is added. The returned handle is the buffer's address, and its slot count follows the current
// fields.
TRecordBuffer TCustomMemTableKv::AllocateRecordBuffer() {
  TMTRecBuf* rb = nullptr;
  for (auto& e : FRecordCache)
    if (!e->InUse) {
      rb = e.get();
      break;
    }
  if (!rb) {
    FRecordCache.push_back(std::make_unique<TMTRecBuf>());
    rb = FRecordCache.back().get();
  }
  rb->InUse = true;
  rb->RecordNumber = -2;
  rb->SetLength(BufSlotCount());
  return reinterpret_cast<TRecordBuffer>(rb);
}

// Returns the buffer to the cache rather than freeing it, clears its contents, and nulls the
// caller's handle.
void TCustomMemTableKv::ReleaseRecordBuffer(TRecordBuffer& Buffer) {
  if (TMTRecBuf* rb = Buf(Buffer)) {
    rb->InUse = false;
    rb->RecordNumber = -1;
    rb->Clear();
    rb->MemRec = nullptr;
    rb->UseMemRec = false;
  }
  Buffer = nullptr;
}

void TCustomMemTableKv::ReadBookmarkData(TRecordBuffer Buffer, TValueBuffer Data) {
  // The copy is bounded by both sizes, so a short destination or source never overruns.
  std::memcpy(Data.data(), &Buf(Buffer)->BookmarkData, std::min(Data.size(), sizeof(TBookmarkDataKv)));
}

void TCustomMemTableKv::WriteBookmarkData(TRecordBuffer Buffer, TConstValueBuffer Data) {
  std::memcpy(&Buf(Buffer)->BookmarkData, Data.data(), std::min(Data.size(), sizeof(TBookmarkDataKv)));
}

TBookmarkFlag TCustomMemTableKv::ReadBookmarkFlag(TRecordBuffer Buffer) { return Buf(Buffer)->BookmarkFlag; }
void TCustomMemTableKv::WriteBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) { Buf(Buffer)->BookmarkFlag = Value; }

// A new row has no record yet; its bookmark names no serial. The tree flags are defaults recorded
// here and applied in CursorPost once the row has a node.
void TCustomMemTableKv::PrepareNewRecord(TRecordBuffer Buffer) {
  TDataSet::PrepareNewRecord(Buffer);
  TMTRecBuf* rb = Buf(Buffer);
  rb->BookmarkData = {0, -1};
  rb->BookmarkFlag = bfInserted;
  rb->RecordNumber = -1;
  rb->RecView = nullptr;
  rb->NewTreeNodeExpanded = FRecordsView->DefaultNodeExpanded();
  rb->NewTreeNodeHasChildren = FRecordsView->DefaultNodeHasChildren();
}

// Appends the rows that pass the filters, in view order, and answers false without touching Rows
// when no filter is active.
bool TCustomMemTableKv::FilteredRows(std::vector<TMemoryRecordKv*>& Rows) {
  if (!FilterActive()) return false;
  const int n = FRecordsView->ViewItemsCount();
  for (int i = NextCandidateRow(0); i < n; i = NextCandidateRow(i + 1))
    if (TMemoryRecordKv* rec = FRecordsView->GetRec(i); RecordPassesFilters(rec)) Rows.push_back(rec);
  return true;
}

// With filters active, every candidate row is tested; the filter helpers are not const, hence the
// cast.
int TCustomMemTableKv::GetRecordCount() const {
  RequireActive();
  const int n = FRecordsView->ViewItemsCount();
  if (!FilterActive()) return n;
  auto* self = const_cast<TCustomMemTableKv*>(this);
  int count = 0;
  for (int i = self->NextCandidateRow(0); i < n; i = self->NextCandidateRow(i + 1))
    if (self->RecordPassesFilters(FRecordsView->GetRec(i))) ++count;
  return count;
}

// Without a filter, or for a buffer with a negative row number, the answer is RecordNumber + 1;
// with a filter it counts the passing rows up to the buffer's row.
int TCustomMemTableKv::GetRecNo() const {
  RequireActive();
  const TMTRecBuf* rb = GetActiveMTRecBuf();
  if (!rb) return -1;
  if (!FilterActive() || rb->RecordNumber < 0) return rb->RecordNumber + 1;
  auto* self = const_cast<TCustomMemTableKv*>(this);
  int visible = 0;
  const int n = FRecordsView->ViewItemsCount();
  for (int i = self->NextCandidateRow(0); i <= rb->RecordNumber && i < n; i = self->NextCandidateRow(i + 1))
    if (self->RecordPassesFilters(FRecordsView->GetRec(i))) ++visible;
  return visible;
}

// Value is 1-based; with a filter, the Value-th passing row is the target. A value below 1 or
// beyond the rows is ignored, as is the row already current, without scroll events.
void TCustomMemTableKv::SetRecNoValue(int Value) {
  CheckBrowseMode();
  if (Value < 1) return;
  int row = Value - 1;
  if (FilterActive()) {
    row = -1;
    const int n = FRecordsView->ViewItemsCount();
    for (int i = NextCandidateRow(0), seen = 0; i < n; i = NextCandidateRow(i + 1))
      if (RecordPassesFilters(FRecordsView->GetRec(i)) && ++seen == Value) {
        row = i;
        break;
      }
  }
  if (row < 0 || row >= FRecordsView->ViewItemsCount()) return;
  if (BufferedRecordCount() > 0) UpdateCursorPos();
  if (row == FRecordPos) return;
  DoBeforeScroll();
  FRecordPos = row;
  Resync(rmCenter);
  DoAfterScroll();
}

bool TCustomMemTableKv::BookmarkValid(const TBookmark& Bookmark) {
  // Only bookmarks of exactly this table's bookmark size, on an open table, for a row that is
  // shown, are valid.
  if (!Active() || Bookmark.size() != sizeof(TBookmarkDataKv)) return false;
  TBookmarkDataKv data = Get<TBookmarkDataKv>(TConstValueBuffer(Bookmark));
  return ShownRow(data) >= 0;
}

// Bookmarks are compared by shown row; gone or hidden rows both map to -1, so they compare equal
// to each other and sort before every shown row.
int TCustomMemTableKv::CompareBookmarks(const TBookmark& B1, const TBookmark& B2) {
  if (B1.size() != sizeof(TBookmarkDataKv) || B2.size() != sizeof(TBookmarkDataKv))
    return TDataSet::CompareBookmarks(B1, B2);
  TBookmarkDataKv d1 = Get<TBookmarkDataKv>(TConstValueBuffer(B1)), d2 = Get<TBookmarkDataKv>(TConstValueBuffer(B2));
  const int a = ShownRow(d1);
  const int b = ShownRow(d2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

TUpdateStatus TCustomMemTableKv::UpdateStatus() const {
  RequireActive();
  const TMTRecBuf* rb = GetActiveMTRecBuf();
  // A buffer with no record (a new row) or no buffer at all reports unmodified.
  return rb && rb->MemRec ? rb->MemRec->UpdateStatus() : usUnmodified;
}

// ---- field values --------------------------------------------------------------------------------------

bool TCustomMemTableKv::GetFieldValue(TField* Field, Variant& Value) {
  Value = Null();
  const TMTRecBuf* rb = GetActiveMTRecBuf();
  if (!rb) return false;
  Variant v = BufValue(rb, Field);
  if (v.IsNull()) return false;
  Value = std::move(v);
  return true;
}

// The typed path answers first, except for old values, which may come from the record's old data
// for data slots. An empty Buffer only reports whether a value exists.
bool TCustomMemTableKv::GetFieldData(TField* Field, TValueBuffer Buffer) {
  const TMTRecBuf* rb = GetActiveMTRecBuf();
  if (!rb) return false;
  if (State() != dsOldValue) {
    bool hasValue = false;
    if (ReadTyped(rb, Field, Buffer, hasValue)) return hasValue;
  }
  const Variant v = State() == dsOldValue && rb->MemRec && rb->MemRec->HasOldData() && SlotOf(Field) < FDataFields.size()
                        ? rb->MemRec->GetDataValue(static_cast<int>(SlotOf(Field)), dvvOldValueKv)
                        : BufValue(rb, Field);
  if (v.IsNull() || v.IsEmpty()) return false;
  if (!Buffer.empty()) VarValueToValueBuffer(Field, v, Buffer);
  return true;
}

// For BCD fields with a precision, rounds the currency value to the field's scale and checks it
// against the precision. Currency holds four decimals, so Scaled is the value times 10000.
void TCustomMemTableKv::CheckFieldDataVarValue(TField* Field, Variant& VarValue) {
  if (VarValue.IsNull() || VarValue.IsEmpty() || Field->DataType() != ftBCD) return;
  const auto* bcd = dynamic_cast<const TBCDField*>(Field);
  const int p = bcd ? bcd->Precision() : 0;
  if (p <= 0) return;
  const int s = Field->Size();
  Currency c = VarValue.AsCurrency();
  if (s < 4) {
    // Round first (ties to even, in currency arithmetic), then check the rounded value.
    const Int64 unit = static_cast<Int64>(std::pow(10, 4 - s));
    Int64 q = c.Scaled / unit, r = c.Scaled % unit;
    const Int64 half = unit / 2;
    const Int64 ar = r < 0 ? -r : r;
    if (ar > half || (ar == half && (q % 2 != 0))) q += c.Scaled < 0 ? -1 : 1;
    c = Currency::FromScaled(q * unit);
  }
  // With precision 5 and scale 2 the limit is 1000, so 999.99 is accepted and 1000.00 overflows.
  const double limit = std::pow(10.0, p - s);
  const double magnitude = std::fabs(static_cast<double>(c.Scaled) / 10000.0);
  if (magnitude >= limit) throw EBcdOverflowException(u"BCD overflow");
  VarValue = Variant(c);
}

// Calculated and lookup fields may be written outside editing states; read-only data fields are
// refused except when setting keys or filter values.
void TCustomMemTableKv::WriteFieldData(TField* Field, TConstValueBuffer Buffer) {
  const TDataSetState s = State();
  const bool calc = Field->FieldKind() == fkCalculated || Field->FieldKind() == fkLookup;
  if (!calc && !IsEditingState(s)) DatabaseError(msg::SNotEditing, this);
  if ((Field->FieldKind() == fkData || Field->FieldKind() == fkInternalCalc) && Field->ReadOnly() && s != dsSetKey &&
      s != dsFilter)
    DatabaseErrorFmt(msg::SFieldReadOnly, {Field->DisplayName()});
  // A row being edited or inserted writes to the active buffer: the general lookup is for the rest.
  TMTRecBuf* rb = s == dsInsert || s == dsEdit ? Buf(ActiveBuffer()) : GetActiveMTRecBuf(true);
  if (!rb) return;
  Field->Validate(Buffer);
  // The typed path answers first; otherwise the bytes become a Variant, an empty buffer meaning
  // null, and are checked for BCD range before being stored.
  if (!Buffer.empty() && WriteTyped(rb, Field, Buffer)) {
    // Field change notifications are not raised while fields are being calculated, filtered, or
    // given new values.
    if (s != dsCalcFields && s != dsFilter && s != dsNewValue && s != dsInternalCalc) FieldChanged(Field);
    return;
  }
  Variant value = Buffer.empty() ? Null() : ValueBufferToVarValue(Field, Buffer);
  CheckFieldDataVarValue(Field, value);
  BufSetValue(rb, Field, std::move(value));
  if (s != dsCalcFields && s != dsFilter && s != dsNewValue && s != dsInternalCalc) FieldChanged(Field);
}

// Stores without state, read-only or change checks; the blob stream that calls this does its own
// checks and raises FieldChanged itself.
void TCustomMemTableKv::StoreFieldValue(TField* Field, Variant Value) {
  TMTRecBuf* rb = GetActiveMTRecBuf(true);
  if (!rb) return;
  BufSetValue(rb, Field, std::move(Value));
}

// Only blob fields get a stream; its mode checks run in the stream's constructor, and its value is
// stored when it is destroyed.
std::unique_ptr<TStream> TCustomMemTableKv::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  if (!Field->IsBlob()) DatabaseErrorFmt(msg::SNotBlobField, {Field->DisplayName()}, this);
  return std::make_unique<TMemBlobStreamKv>(Field, Mode);
}
