/*
 * Puts a dataset face on a vt::TMemData record set. The framework's cursor slots fetch, post,
 * delete and bookmark rows through FData into record buffers laid out by LayOutBuffers, which
 * CursorOpen calls before any buffer is used. ItemVisible decides per item whether a row shows,
 * combining cached-update kinds, master/detail, range, filter expression and OnFilterRecord;
 * record counts, record numbers, FindRecord and SetRecNoValue walk the item list with it. Fields
 * of an item that is not in an active buffer are read by copying its record into a scan buffer,
 * computing calculated fields there and switching briefly to dsFilter so that GetActiveRecBuf
 * returns that buffer. TVtBlobStream reads and writes one blob field of the active buffer.
 */
#include "engines/virttable/VtDataSet.h"

#include "engines/virttable/VtFilter.h"
#include "engines/virttable/VtTimer.h"
#include "engines/virttable/VtTypes.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/rtl/SysUtils.h"

namespace {

// The record information block: an Int32 record number at offset 0, the update status byte at 4,
// the bookmark flag byte at 5; the key-exclusive flag uses byte 7.
constexpr int kRecInfoSize = 8;
constexpr int kRecNoOfs = 0;
constexpr int kUpdateStatusOfs = 4;
constexpr int kFlagOfs = 5;

// Only a bookmark of exactly kBookmarkSize bytes is copied; any other size, an empty one included,
// gives false and leaves Bookmark untouched, which callers treat as no bookmark.
bool ReadBookmarkBytes(TConstValueBuffer Bytes, vt::TRecBookmark& Bookmark) {
  if (Bytes.size() != static_cast<std::size_t>(vt::kBookmarkSize)) return false;
  std::memcpy(&Bookmark, Bytes.data(), sizeof Bookmark);
  return true;
}

}  // namespace

// memcpy reads the value at any alignment; record information sits at RecordSize + CalcFieldsSize,
// which can be any offset.
std::int32_t TMemDataSet::LoadInt(const Byte* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A filter expression's calculated and lookup fields: computed for the record under test into a
// buffer of their own and read through the fields in state dsFilter.
class TMemDataSet::TCalcFieldSource final : public vt::TComputedFieldSource {
 public:
  explicit TCalcFieldSource(TMemDataSet& Owner) : FOwner(Owner) {}

  // Only calculated and lookup fields get a descriptor; data fields and unknown names give
  // nullptr.
  vt::TFieldDesc* FindComputedField(std::u16string_view Name) override {
    TField* f = FOwner.FindField(String(Name));
    if (!f || (f->FieldKind() != fkCalculated && f->FieldKind() != fkLookup)) return nullptr;
    // Descriptors live as long as the dataset (an expression may still point at one); a name seen
    // again takes its present field.
    for (TEntry& e : FEntries)
      if (AnsiSameText(e.Desc->Name, f->FieldName())) {
        // A name seen before, matched without regard to case, returns the same descriptor pointer,
        // so an expression holding it keeps working, while its field and data type follow the
        // current field of that name.
        e.Field = f;
        e.Desc->SetDataType(vt::TFieldTypeMap::GetDataType(f->DataType()));
        return e.Desc.get();
      }
    // On first sight of a name, a new descriptor is made and marked fdkCalculated.
    TEntry e{std::make_unique<vt::TFieldDesc>(), f};
    e.Desc->Name = f->FieldName();
    e.Desc->FieldDescKind = vt::fdkCalculated;
    e.Desc->SetDataType(vt::TFieldTypeMap::GetDataType(f->DataType()));
    FEntries.push_back(std::move(e));
    // The descriptor is owned through unique_ptr, so its address stays put even when FEntries
    // reallocates.
    return FEntries.back().Desc.get();
  }

  // The buffer takes the full FRecBufSize so the calculated area after RecordSize exists. Only the
  // record part is copied and the rest is zeroed before UpdateCalculatedFieldsOf fills it. Until
  // the first call FBuffer is empty, and ComputedData and ComputedValue report nothing.
  void ComputeFields(const Byte* Record) override {
    FBuffer.assign(static_cast<std::size_t>(FOwner.FRecBufSize), 0);
    std::memcpy(FBuffer.data(), Record, static_cast<std::size_t>(FOwner.FData->RecordSize()));
    FOwner.UpdateCalculatedFieldsOf(FBuffer.data());
  }

  bool ComputedData(const vt::TFieldDesc& Desc, std::vector<Byte>& Buffer) override {
    TField* field = FieldOf(Desc);
    if (!field || FBuffer.empty()) return false;
    // The caller's buffer is grown to the field's DataSize, or to 8 bytes when that is smaller,
    // and is never shrunk.
    const std::size_t size = static_cast<std::size_t>(std::max(field->DataSize(), 8));
    if (Buffer.size() < size) Buffer.resize(size);
    const TFieldType type = field->DataType();
    // Date, time and datetime fields are read with Native false; every other type is read in
    // native form.
    const bool native = type != ftDate && type != ftTime && type != ftDateTime;
    return ReadThroughField([&] { return field->GetData(TValueBuffer(Buffer.data(), Buffer.size()), native); });
  }

  Variant ComputedValue(const vt::TFieldDesc& Desc) override {
    TField* field = FieldOf(Desc);
    if (!field || FBuffer.empty()) return Null();
    return ReadThroughField([&] { return field->AsVariant(); });
  }

 private:
  struct TEntry {
    std::unique_ptr<vt::TFieldDesc> Desc;
    TField* Field;
  };

  // Lookup is by descriptor address; a descriptor this source did not hand out gives nullptr.
  TField* FieldOf(const vt::TFieldDesc& Desc) const {
    for (const TEntry& e : FEntries)
      if (e.Desc.get() == &Desc) return e.Field;
    return nullptr;
  }
  // Read runs with the fields reading the computed buffer in state dsFilter; both are put back after.
  template <typename TRead>
  decltype(std::declval<TRead&>()()) ReadThroughField(TRead Read) {
    // FScanRecBuf and the state are put back on both the normal and the throwing path, so a
    // failing field read never leaves the dataset in dsFilter or reading FBuffer.
    TRecordBuffer save = FOwner.FScanRecBuf;
    FOwner.FScanRecBuf = FBuffer.data();
    const TDataSetState s = FOwner.SetTempState(dsFilter);
    try {
      auto result = Read();
      FOwner.RestoreState(s);
      FOwner.FScanRecBuf = save;
      return result;
    } catch (...) {
      FOwner.RestoreState(s);
      FOwner.FScanRecBuf = save;
      throw;
    }
  }

  TMemDataSet& FOwner;
  std::vector<TEntry> FEntries;
  std::vector<Byte> FBuffer;
};

// The source is made with the dataset, so the pointer ApplyFilterExpression hands to
// FData->ComputedFields stays valid while the dataset lives.
TMemDataSet::TMemDataSet(TComponent* AOwner) : TDataSet(AOwner), FCalcFieldSource(std::make_unique<TCalcFieldSource>(*this)) {}

// A destructor must not throw, so any failure from Close goes to HandleCurrentException.
TMemDataSet::~TMemDataSet() {
  try {
    Close();
  } catch (...) {
    HandleCurrentException(this);
  }
}

// The service is made on the first call, const callers included: the member is mutable, and
// const_cast reaches the virtual factory.
TDataSetService* TMemDataSet::DataSetService() const {
  if (!FDataSetService) FDataSetService = const_cast<TMemDataSet*>(this)->CreateDataSetService();
  return FDataSetService.get();
}

TFieldClass TMemDataSet::GetFieldClassByService(TFieldType FieldType, Word DataType) const {
  return DataSetService()->FieldClassForType(FieldType, DataType);
}

// Type-only lookups pass internal code 0 to the service.
TFieldClass TMemDataSet::ChooseFieldClass(TFieldType Type) const { return GetFieldClassByService(Type, 0); }

void TMemDataSet::VerifyFieldMatchesDef(TField* Field, TFieldDef* FieldDef) {
  // A float field may stand for a currency definition and back; BCD, FMTBcd, single and offset time
  // stamp fields only for their own type, whatever the framework's base types say.
  const TFieldType f = Field->DataType();
  const TFieldType d = FieldDef->DataType();
  // For example, a ftFloat field over an ftCurrency definition is accepted here, while an ftBCD
  // field over an ftFMTBcd definition falls through to the base check.
  if ((f == ftFloat || f == ftCurrency) && (d == ftFloat || d == ftCurrency)) return;
  if ((f == ftBCD || f == ftFMTBcd || f == ftSingle || f == ftTimeStampOffset) && f == d) return;
  TDataSet::VerifyFieldMatchesDef(Field, FieldDef);
}

// ---- sort order and filter expression ----

void TMemDataSet::SetIndexFieldNames(const String& Value) {
  // Unchanged text returns before any edit is ended or any re-sort happens.
  if (Value == FIndexFieldNames) return;
  if (Active()) CheckBrowseMode();
  FIndexFieldNames = Value;
  // Without a record set the text is only stored; CursorOpen hands it over later.
  if (!FData) return;
  // A range is cleared before re-sorting, since a new sort order drops it.
  if (FRanged) ClearRange();
  FData->SetIndexFieldNames(Value);  // sorts when open; a bad text raises and leaves no sort columns
  // CursorPosChanged and Resync(0) refetch the buffers around the current row in its new position.
  if (Active()) {
    CursorPosChanged();
    Resync(0);
  }
}

// This runs on every filter property change and at open. The expression text is empty unless
// FilterOn (Filtered, or a FindRecord under way) holds and the filter is not blank, so a filter of
// spaces clears the expression.
void TMemDataSet::ApplyFilterExpression() {
  if (!FData) return;
  FData->ComputedFields = FCalcFieldSource.get();
  FData->FilterCaseInsensitive = (FilterOptions() & foCaseInsensitive) != 0;
  FData->FilterNoPartialCompare = (FilterOptions() & foNoPartialCompare) != 0;
  const String text = FilterOn() && !Trim(Filter()).empty() ? Filter() : String();
  FData->SetFilterText(text);
}

// FilterUpdated drops the record set's cached per-row outcomes before the refetch; the cursor then
// moves to the first visible row.
void TMemDataSet::FilterChanged() {
  if (!Active()) return;
  if (FData) FData->FilterUpdated();
  CursorPosChanged();
  Resync(0);
  First();
}

// CheckBrowseMode runs even when the text is unchanged. Rows are refetched only while Filtered,
// since otherwise no row's visibility changes.
void TMemDataSet::SetFilterText(const String& Value) {
  if (Active()) CheckBrowseMode();
  if (Value == Filter()) return;
  TDataSet::SetFilterText(Value);
  ApplyFilterExpression();
  if (Filtered()) FilterChanged();
}

void TMemDataSet::SetFilterOptions(TFilterOptions Value) {
  if (Active()) CheckBrowseMode();
  if (Value == FilterOptions()) return;
  TDataSet::SetFilterOptions(Value);
  ApplyFilterExpression();
  if (Filtered()) FilterChanged();
}

// FilterChanged always runs on a real change; it does nothing while the dataset is inactive.
void TMemDataSet::SetFiltered(bool Value) {
  if (Active()) CheckBrowseMode();
  if (Value == Filtered()) return;
  TDataSet::SetFiltered(Value);
  ApplyFilterExpression();
  FilterChanged();
}

// ---- key ranges ----

bool TMemDataSet::KeyExclusive() const {
  // The flag is byte 7 of the record information of the range key being edited.
  if (State() != dsSetKey || !FRangeCurrentBuffer) DatabaseError(msg::SNotEditing, this);
  return FRangeCurrentBuffer[FRecInfoOfs + 7] != 0;
}

void TMemDataSet::SetKeyExclusive(bool Value) {
  if (State() != dsSetKey || !FRangeCurrentBuffer) DatabaseError(msg::SNotEditing, this);
  FRangeCurrentBuffer[FRecInfoOfs + 7] = Value ? 1 : 0;
  SetModified(true);
}

// Each non-empty key has its complex fields freed while the buffer still holds them, is then
// zeroed and initialised as an empty record. Keys are empty before the first open and are skipped.
void TMemDataSet::ClearRange() {
  for (std::vector<Byte>* key : {&FRangeStartBuffer, &FRangeEndBuffer}) {
    if (key->empty()) continue;
    FData->FreeComplexFields(key->data(), false);
    std::fill(key->begin(), key->end(), Byte{0});
    FData->InitRecord(key->data());
  }
  FData->FilterRangeFunc = nullptr;
  // Cached filter outcomes are dropped only when a range was actually in force.
  if (FRanged) {
    FRanged = false;
    FData->FilterUpdated();
  }
}

// On close, complex fields are freed while FData still exists. FRangeCurrentBuffer is nulled
// because it pointed into a vector that is now cleared.
void TMemDataSet::ReleaseRangeBuffers() {
  if (FData) {
    for (std::vector<Byte>* key : {&FRangeStartBuffer, &FRangeEndBuffer})
      if (!key->empty()) FData->FreeComplexFields(key->data(), false);
    FData->FilterRangeFunc = nullptr;
  }
  FRangeStartBuffer.clear();
  FRangeEndBuffer.clear();
  FRangeCurrentBuffer = nullptr;
  FRanged = false;
}

// ---- filtering by OnFilterRecord, Locate and Lookup ----

template <class F>
auto TMemDataSet::WithItemInScan(const vt::TItemHeader* Item, F&& Body) -> decltype(Body()) {
  // One shared scan buffer sized to a full record buffer: the item's record is copied, calculated
  // fields are computed into the area after it, and then dsFilter with FScanRecBuf makes
  // GetActiveRecBuf return this buffer.
  FScanBuffer.resize(static_cast<std::size_t>(FRecBufSize));
  std::memcpy(FScanBuffer.data(), Item->Record(), static_cast<std::size_t>(FData->RecordSize()));
  UpdateCalculatedFieldsOf(FScanBuffer.data());
  TRecordBuffer save = FScanRecBuf;
  FScanRecBuf = FScanBuffer.data();
  const TDataSetState s = SetTempState(dsFilter);
  try {
    auto result = Body();
    // State and FScanRecBuf are restored on both paths, so an exception from Body never leaves the
    // dataset reading the scan buffer.
    RestoreState(s);
    FScanRecBuf = save;
    return result;
  } catch (...) {
    RestoreState(s);
    FScanRecBuf = save;
    throw;
  }
}

// The template needs a value to return, so a void body is wrapped to return 0.
void TMemDataSet::RunWithItemInScan(const vt::TItemHeader* Item, const std::function<void()>& Body) {
  WithItemInScan(Item, [&] {
    Body();
    return 0;
  });
}

Variant TMemDataSet::FieldValueOfItem(TField* Field, const vt::TItemHeader* Item) {
  return WithItemInScan(Item, [&] { return Field->AsVariant(); });
}

// When FilterActive is false nothing can be hidden, so every item shows without further tests. The
// tests run cheapest first; OnFilterRecord, which needs a record copy, comes last.
bool TMemDataSet::ItemVisible(const vt::TItemHeader* Item) {
  if (!FilterActive()) return true;
  if (FCachedUpdates) {
    unsigned kind = rtUnmodified;
    switch (Item->Status) {
      case vt::isUpdated: kind = rtModified; break;
      case vt::isAppended: kind = rtInserted; break;
      case vt::isDeleted: kind = rtDeleted; break;
      default: break;
    }
    // Each pending-change kind is one bit. For example, with the default mask (bits 0, 1 and 3) an
    // isDeleted item maps to rtDeleted, bit 2, and is hidden.
    if (!(FUpdateRecordTypes & (1u << kind))) return false;
  } else if (Item->Status == vt::isDeleted) {
    return false;
  }
  if (FMasterDetailOn && !MasterDetailAccepts(Item)) return false;
  if (FRanged && FData->FilterRangeFunc && !FData->FilterRangeFunc(Item->Record())) return false;
  // The record set's filter expression outcome.
  if (!FData->ItemPassesFilter(const_cast<vt::TItemHeader*>(Item))) return false;
  // The handler runs only while FilterOn holds and one is set; it reads the item through the scan
  // buffer.
  if (!FilterOn() || !OnFilterRecord()) return true;
  return WithItemInScan(Item, [&] {
    bool accept = true;
    OnFilterRecord()(*this, accept);
    return accept;
  });
}

bool TMemDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  UpdateCursorPos();
  CursorPosChanged();
  // Without Filtered the filter is switched on for the search only (its outcomes forgotten both ways).
  const bool temporary = !Filtered();
  auto setFinding = [&](bool Value) {
    FFinding = Value;
    ApplyFilterExpression();
    FData->FilterUpdated();
  };
  if (temporary) setFinding(true);
  const vt::TItemHeader* found = nullptr;
  try {
    const vt::TItemHeader* from = FData->CurrentItem();
    // The search starts at the current item's neighbour, so the current row itself is skipped,
    // unless Restart is set or there is no current item.
    const vt::TItemHeader* item = GoForward ? (Restart || !from ? FData->FirstItem() : from->Next)
                                            : (Restart || !from ? FData->LastItem() : from->Prev);
    // The walk follows item pointers only; the record set's current item changes only when a match
    // is found.
    for (; item; item = GoForward ? item->Next : item->Prev)
      if (ItemVisible(item)) {
        found = item;
        break;
      }
  } catch (...) {
    // On an exception the temporary filter is switched off and the buffers are refetched before
    // rethrowing.
    if (temporary) setFinding(false);
    Resync(0);
    throw;
  }
  if (temporary) setFinding(false);
  if (!found) {
    Resync(0);
    return false;
  }
  FData->SetCurrentItem(const_cast<vt::TItemHeader*>(found));
  // The found row is made current, and rmExact | rmCenter refetches the buffers around it.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

bool TMemDataSet::Locate(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  CheckBrowseMode();
  // DoBeforeScroll runs only when a matching visible item exists; with no match the cursor and
  // events are untouched.
  vt::TItemHeader* item = FindItem(KeyFields, KeyValues, Options);
  if (!item) return false;
  DoBeforeScroll();
  FData->SetCurrentItem(item);
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

Variant TMemDataSet::Lookup(const String& KeyFields, const Variant& KeyValues, const String& ResultFields) {
  // Lookup never moves the cursor: ResultFields are read from the matching item through the scan
  // buffer, and no match gives Null.
  vt::TItemHeader* item = FindItem(KeyFields, KeyValues, 0);
  if (!item) return Null();
  return WithItemInScan(item, [&] { return FieldValues(ResultFields); });
}

void TMemDataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) {
  TDataSet::SetOnFilterRecord(Value);
  // Only an active, filtered dataset is reset to its first row, so the new handler's verdicts
  // show.
  if (Active() && Filtered()) {
    CheckBrowseMode();
    First();
  }
}

// ---- descriptors and buffers ----

vt::TFieldDesc* TMemDataSet::GetFieldDesc(int FieldNo) const {
  // FieldNo is 1-based; zero, negative or too large numbers give nullptr.
  if (!FData || FieldNo <= 0 || FieldNo > FData->Fields().Count()) return nullptr;
  return FData->Fields()[FieldNo - 1];
}

vt::TFieldDesc* TMemDataSet::GetFieldDesc(const TField* Field) const {
  if (!FData || !Field) return nullptr;
  // Numbers within the table built at open take the fast path; any other field is looked up by
  // name.
  if (Field->FieldNo() > 0 && Field->FieldNo() <= static_cast<int>(FDescByFieldNo.size()))
    return FDescByFieldNo[static_cast<std::size_t>(Field->FieldNo() - 1)];
  return FData->FindField(Field->FieldName());
}

TRecordBuffer TMemDataSet::GetActiveRecBuf() const {
  switch (State()) {
    case dsBrowse:
    case dsBlockRead:
      // An empty dataset in browse gives nullptr, so reads report the field as blank.
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsNewValue:
      // While cached updates are applied, NewValue and OldValue read the rows being applied
      // instead of the active buffer.
      return FNewCacheRecBuf ? FNewCacheRecBuf : ActiveBuffer();
    case dsOldValue:
      return FOldCacheRecBuf ? FOldCacheRecBuf : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsCurValue:
      return ActiveBuffer();
    case dsCalcFields:
    case dsInternalCalc:
      return CalcBuffer();
    case dsFilter:
      // The scan buffer set by WithItemInScan or TCalcFieldSource wins over the framework's filter
      // buffer.
      return FScanRecBuf ? FScanRecBuf : FilterBuffer();
    case dsSetKey:
      return FRangeCurrentBuffer;
    default:
      return nullptr;
  }
}

// For example, with RecordSize 40 and CalcFieldsSize 12: FRecInfoOfs is 52, FBookmarkOfs is 60,
// and FRecBufSize is 60 + kBookmarkSize. FDescByFieldNo holds borrowed descriptor pointers at
// index FieldNo - 1.
void TMemDataSet::LayOutBuffers() {
  const int recordSize = FData->RecordSize();
  FRecInfoOfs = recordSize + CalcFieldsSize();
  FBookmarkOfs = FRecInfoOfs + kRecInfoSize;
  FRecBufSize = FBookmarkOfs + vt::kBookmarkSize;
  FDescByFieldNo.clear();
  for (int i = 0; i < FData->Fields().Count(); ++i) FDescByFieldNo.push_back(FData->Fields()[i]);
}

void TMemDataSet::CursorOpen() {
  if (!FData) DatabaseError(u"Assertion failure", this);
  // A record set handed over (a load) learns the sort order and filter here.
  FData->SetIndexFieldNames(FIndexFieldNames);
  ApplyFilterExpression();
  FData->SetCachedUpdates(FCachedUpdates);
  FData->LocalUpdate = FLocalUpdate;
  // The record set's apply callback is routed to ApplyRecord; its third argument is ignored.
  FData->OnApplyRecord = [this](vt::TUpdateRecKind Kind, vt::TUpdateResult& Action, bool) { ApplyRecord(Kind, Action); };
  if (!FData->Active()) {
    InitRecordSetFields();
    FData->Open();
  }
  BuildLocalMDLinks();
  DataSetService()->PrepareFields();
  if (DefaultFields()) BuildDefaultFields();
  if (FNumberRange)
    for (const auto& def : FieldDefs()) DataSetService()->SetNumberRange(def.get());
  BindAllFields(true);
  // Persistent fields find their descriptors by name; default fields by their definition's number.
  for (TField* f : Fields()) {
    if (f->FieldKind() != fkData) continue;
    // A data field whose name has no descriptor keeps the FieldNo it had.
    if (vt::TFieldDesc* d = FData->FindField(f->FieldName())) f->SetFieldNo(d->FieldNo);
  }
  SetBookmarkSize(vt::kBookmarkSize);
  LayOutBuffers();
  for (std::vector<Byte>* key : {&FRangeStartBuffer, &FRangeEndBuffer}) {
    // Range keys are full record buffers, so field writes in dsSetKey can use the same offsets;
    // editing starts on the start key.
    key->assign(static_cast<std::size_t>(FRecBufSize), 0);
    FData->InitRecord(key->data());
  }
  FRangeCurrentBuffer = FRangeStartBuffer.data();
  FData->SetToBegin();
  FCursorOpen = true;
}

void TMemDataSet::CursorClose() {
  // The detail refresh timer is stopped first, so no refresh fires on a closed dataset.
  if (FDetailRefreshTimer) FDetailRefreshTimer->SetEnabled(false);
  ReleaseRangeBuffers();
  FLocalMDLinks.clear();
  BindAllFields(false);
  FDescByFieldNo.clear();
  FInInserting = FInEditing = false;
  FCursorOpen = false;
}

TRecordBuffer TMemDataSet::AllocateRecordBuffer() {
  // Buffers are zero-filled; ReleaseRecordBuffer frees them with delete[] and nulls the caller's
  // pointer.
  auto* buf = new Byte[static_cast<std::size_t>(FRecBufSize)]();
  return buf;
}

void TMemDataSet::ReleaseRecordBuffer(TRecordBuffer& Buffer) {
  delete[] Buffer;
  Buffer = nullptr;
}

void TMemDataSet::ReadBookmarkData(TRecordBuffer Buffer, TValueBuffer Data) {
  // At most kBookmarkSize bytes are copied; a shorter target receives only a prefix.
  std::memcpy(Data.data(), Buffer + FBookmarkOfs, std::min<std::size_t>(Data.size(), vt::kBookmarkSize));
}

void TMemDataSet::WriteBookmarkData(TRecordBuffer Buffer, TConstValueBuffer Data) {
  std::memcpy(Buffer + FBookmarkOfs, Data.data(), std::min<std::size_t>(Data.size(), vt::kBookmarkSize));
}

TBookmarkFlag TMemDataSet::ReadBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(Buffer[FRecInfoOfs + kFlagOfs]);
}

void TMemDataSet::WriteBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) { Buffer[FRecInfoOfs + kFlagOfs] = Value; }

void TMemDataSet::ResetCalculatedFields(TRecordBuffer Buffer) {
  // Only the calculated area between RecordSize and FRecInfoOfs is zeroed; the record and record
  // information are left alone.
  if (CalcFieldsSize() > 0)
    std::memset(Buffer + FData->RecordSize(), 0, static_cast<std::size_t>(CalcFieldsSize()));
}

void TMemDataSet::CursorInitRecord(TRecordBuffer Buffer) {
  FData->InitRecord(Buffer);
  // A fresh record gets its complex field objects at once.
  FData->CreateComplexFields(Buffer, true);
}

void TMemDataSet::PrepareNewRecord(TRecordBuffer Buffer) {
  TDataSet::PrepareNewRecord(Buffer);
  // Record number -1, status usInserted and flag bfInserted mark a new row; CursorPost reads the
  // flag to place it.
  const std::int32_t minusOne = -1;
  std::memcpy(Buffer + FRecInfoOfs + kRecNoOfs, &minusOne, 4);
  Buffer[FRecInfoOfs + kUpdateStatusOfs] = usInserted;
  WriteBookmarkFlag(Buffer, bfInserted);
}

TFetchResult TMemDataSet::FetchRecord(TRecordBuffer Buffer, TFetchMode Mode, bool DoCheck) {
  // For fmNext and fmPrior a hidden item is skipped by fetching again in the same direction. BOF
  // and EOF are checked before visibility, so running off either end stops the loop.
  for (;;) {
    switch (Mode) {
      case fmCurrent: FData->GetRecord(Buffer); break;
      case fmNext: FData->GetNextRecord(Buffer); break;
      case fmPrior: FData->GetPriorRecord(Buffer); break;
    }
    if (FData->Bof()) return frBOF;
    if (FData->Eof()) return frEOF;
    if (!FilterActive() || ItemVisible(FData->CurrentItem())) break;
    // A hidden current row cannot be skipped: it is an error, raised when DoCheck is set and
    // otherwise returned as frError.
    if (Mode == fmCurrent) {
      if (DoCheck) DatabaseError(msg::SRecordNotFound, this);
      return frError;
    }
  }
  // With a filter the visible number is counted when asked for (GetRecNo), not on every fetch.
  // Sorted rows move as others come: their number too is counted when asked for.
  const std::int32_t recNo = FilterActive() || FData->IndexFieldCount() > 0 ? 0 : FData->RecordNo();
  std::memcpy(Buffer + FRecInfoOfs + kRecNoOfs, &recNo, 4);
  // Row statuses and update statuses share their numbers.
  Buffer[FRecInfoOfs + kUpdateStatusOfs] = static_cast<Byte>(FData->CurrentItem()->Status);
  WriteBookmarkFlag(Buffer, bfCurrent);
  vt::TRecBookmark bm;
  FData->GetBookmark(bm);
  // The record set's bookmark is stored in the buffer, so CursorSetToRecord can return to this
  // row.
  std::memcpy(Buffer + FBookmarkOfs, &bm, sizeof bm);
  UpdateCalculatedFields(Buffer);
  return frOK;
}

void TMemDataSet::CursorPost() {
  // There is nothing to post unless an insert or edit is in progress.
  if (State() == dsBrowse || (!FInInserting && !FInEditing && State() != dsInsert && State() != dsEdit)) return;
  TDataSet::CursorPost();
  TRecordBuffer buf = ActiveBuffer();
  if (State() == dsEdit) {
    FData->PostRecord(buf);
  } else {
    // The buffer's flag says where the row goes, whatever the cursor did meanwhile: at the end, first,
    // or before the row whose bookmark the buffer carries. It goes in as a row given whole does.
    const TBookmarkFlag flag = ReadBookmarkFlag(buf);
    switch (flag) {
      case bfEOF: break;
      case bfBOF: FData->SetToBegin(); break;
      default: {
        vt::TRecBookmark bm;
        std::memcpy(&bm, buf + FBookmarkOfs, sizeof bm);
        // A bookmark with Order -1 and Item 0 sends the cursor to the end instead of to a
        // bookmark.
        if (bm.Order == -1 && bm.Item == 0) FData->SetToEnd();
        else FData->SetToBookmark(bm);
        break;
      }
    }
    // bfEOF appends; every other flag inserts at the position just set.
    CursorAddRecord(buf, flag == bfEOF);
  }
  FInInserting = FInEditing = false;
}

void TMemDataSet::CursorAddRecord(TRecordBuffer Buffer, bool Append) {
  if (Append) FData->AppendRecord(Buffer);
  else FData->InsertRecord(Buffer);
}

void TMemDataSet::CursorDelete() {
  // A read-only dataset raises before the record set is touched.
  if (!CanModify()) DatabaseError(msg::SDataSetReadOnly, this);
  FData->DeleteRecord();
  FInInserting = FInEditing = false;
}

void TMemDataSet::CursorEdit() {
  // CursorPost uses FInEditing and FInInserting to tell whether a post is due.
  FInEditing = true;
  FData->EditRecord(ActiveBuffer());
}

void TMemDataSet::CursorCancel() {
  TRecordBuffer buf = ActiveBuffer();
  if (State() == dsEdit) FData->CancelRecord(buf);
  else if (State() == dsInsert) FData->FreeComplexFields(buf, true);
  FInInserting = FInEditing = false;
}

void TMemDataSet::CursorGotoBookmark(TConstValueBuffer Bookmark) {
  vt::TRecBookmark bm;
  // A bookmark of the wrong size is ignored and the cursor stays where it is.
  if (ReadBookmarkBytes(Bookmark, bm)) FData->SetToBookmark(bm);
}

void TMemDataSet::CursorSetToRecord(TRecordBuffer Buffer) {
  CursorGotoBookmark(TConstValueBuffer(Buffer + FBookmarkOfs, vt::kBookmarkSize));
}

bool TMemDataSet::BookmarkValid(const TBookmark& Bookmark) {
  vt::TRecBookmark bm;
  // False with no record set, while inactive, for a bookmark of the wrong size, or when the record
  // set rejects it.
  return FData && Active() && ReadBookmarkBytes(Bookmark, bm) && FData->BookmarkValid(bm);
}

int TMemDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  if (!FData) return 0;
  vt::TRecBookmark b1, b2;
  const bool has1 = ReadBookmarkBytes(Bookmark1, b1);
  const bool has2 = ReadBookmarkBytes(Bookmark2, b2);
  // A bookmark of the wrong size reaches the record set as nullptr; with no record set the answer
  // is 0.
  return FData->CompareBookmarks(has1 ? &b1 : nullptr, has2 ? &b2 : nullptr);
}

int TMemDataSet::GetRecordCount() const {
  if (!Active() || !FData) return 0;
  // Unfiltered counts come straight from the record set. Otherwise every item is tested,
  // OnFilterRecord included, so the cost grows with the total row count.
  if (!FilterActive()) return FData->RecordCount();
  auto* self = const_cast<TMemDataSet*>(this);
  int n = 0;
  for (const vt::TItemHeader* item = FData->FirstItem(); item; item = item->Next)
    if (self->ItemVisible(item)) ++n;
  return n;
}

int TMemDataSet::GetRecNo() const {
  const TRecordBuffer buf = GetActiveRecBuf();
  // A row being inserted reports -1; no active buffer reports 0.
  if (!buf || State() == dsInsert) return State() == dsInsert ? -1 : 0;
  if (!FilterActive() && FData->IndexFieldCount() == 0) return LoadInt(buf + FRecInfoOfs + kRecNoOfs);
  vt::TRecBookmark bm;
  std::memcpy(&bm, buf + FBookmarkOfs, sizeof bm);
  const vt::TItemHeader* target = FData->ItemOf(bm);
  // When sorted but unfiltered, the item's order is used; if the bookmark no longer resolves, the
  // stored number is returned.
  if (!FilterActive()) return target ? FData->OrderOf(const_cast<vt::TItemHeader*>(target)) : LoadInt(buf + FRecInfoOfs + kRecNoOfs);
  auto* self = const_cast<TMemDataSet*>(this);
  int n = 0;
  // Filtered numbers count visible items up to the target: with items A hidden, B and C, target C
  // gives 2. A target not found gives 0.
  for (const vt::TItemHeader* item = FData->FirstItem(); item; item = item->Next) {
    if (self->ItemVisible(item)) ++n;
    if (item == target) return n;
  }
  return 0;
}

void TMemDataSet::SetRecNoValue(int Value) {
  CheckBrowseMode();
  // An out-of-range number is ignored silently, before any scroll event.
  if (Value < 1 || Value > GetRecordCount()) return;
  DoBeforeScroll();
  if (!FilterActive()) {
    FData->SetRecordNo(Value);
  } else {
    int n = 0;
    for (const vt::TItemHeader* item = FData->FirstItem(); item; item = item->Next)
      if (ItemVisible(item) && ++n == Value) {
        FData->SetCurrentItem(const_cast<vt::TItemHeader*>(item));
        break;
      }
  }
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

Variant TMemDataSet::GetStateFieldValue(TDataSetState AState, TField* Field) {
  // A row being inserted has no stored version, so its insert and old values read as Null.
  if (AState == dsInsert || (AState == dsOldValue && State() == dsInsert)) return Null();
  return TDataSet::GetStateFieldValue(AState, Field);
}

// ---- field values ----

bool TMemDataSet::GetFieldData(TField* Field, TValueBuffer Buffer) {
  const TRecordBuffer buf = GetActiveRecBuf();
  if (!buf) return false;
  // Calculated and lookup values come from the calculated area after the record, and only in the
  // listed states.
  if (Field->FieldKind() == fkCalculated || Field->FieldKind() == fkLookup) {
    const TDataSetState s = State();
    if (s != dsBrowse && s != dsEdit && s != dsInsert && s != dsCalcFields && s != dsFilter && s != dsBlockRead &&
        s != dsInternalCalc)
      return false;
    return ReadCalculatedField(buf + FData->RecordSize(), Field, Buffer);
  }
  const vt::TFieldDesc* desc = GetFieldDesc(Field);
  if (!desc) return false;
  bool blank = true;
  // The result is true only when the record set reports a non-blank value.
  FData->GetField(*desc, buf, Buffer.empty() ? nullptr : Buffer.data(), blank);
  return !blank;
}

void TMemDataSet::WriteFieldData(TField* Field, TConstValueBuffer Buffer) {
  const TDataSetState s = State();
  // Field writes are refused outside these states.
  if (s != dsEdit && s != dsInsert && s != dsSetKey && s != dsCalcFields && s != dsFilter && s != dsNewValue &&
      s != dsInternalCalc)
    DatabaseError(msg::SNotEditing, this);
  TRecordBuffer buf = GetActiveRecBuf();
  if (!buf) return;
  if (Field->FieldKind() == fkCalculated || Field->FieldKind() == fkLookup) {
    Field->Validate(Buffer);
    WriteCalculatedField(buf + FData->RecordSize(), Field, Buffer);
  } else {
    // Data fields cannot be written while calculating fields. Read-only does not apply to range
    // keys or filter reads.
    if (s == dsCalcFields) DatabaseError(msg::SNotEditing, this);
    if (Field->ReadOnly() && s != dsSetKey && s != dsFilter)
      DatabaseErrorFmt(msg::SFieldReadOnly, {Field->DisplayName()}, this);
    Field->Validate(Buffer);
    // Internal-calc fields are validated but have no record-set part to write.
    if (Field->FieldKind() != fkInternalCalc) {
      const vt::TFieldDesc* desc = GetFieldDesc(Field);
      if (!desc) DatabaseErrorFmt(msg::SFieldNotFound, {Field->FieldName()}, this);
      FData->PutField(*desc, buf, Buffer.empty() ? nullptr : Buffer.data(), Buffer.size());
    }
  }
  // No field-change event is sent for calculated, filter or new-value writes.
  if (s != dsCalcFields && s != dsFilter && s != dsNewValue)
    DispatchDataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
}

bool TMemDataSet::GetFieldValue(TField* Field, Variant& Value) {
  const TRecordBuffer buf = GetActiveRecBuf();
  const vt::TFieldDesc* desc = buf ? GetFieldDesc(Field) : nullptr;
  if (!desc) {
    Value = Null();
    return false;
  }
  // In dsOldValue the record set is asked for the row's old value.
  Value = FData->GetFieldAsVariant(*desc, buf, State() == dsOldValue);
  return !Value.IsNull();
}

void TMemDataSet::WriteFieldValue(TField* Field, const Variant& Value) {
  const TDataSetState s = State();
  // A missing buffer or descriptor makes the write a silent no-op.
  if (s != dsEdit && s != dsInsert && s != dsSetKey && s != dsNewValue) DatabaseError(msg::SNotEditing, this);
  if (Field->ReadOnly() && s != dsSetKey) DatabaseErrorFmt(msg::SFieldReadOnly, {Field->DisplayName()}, this);
  TRecordBuffer buf = GetActiveRecBuf();
  const vt::TFieldDesc* desc = buf ? GetFieldDesc(Field) : nullptr;
  if (!desc) return;
  FData->PutFieldAsVariant(*desc, buf, Value);
  // No field-change event is sent for new-value writes.
  if (s != dsNewValue) DispatchDataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
}

std::unique_ptr<TStream> TMemDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  // A non-blob field raises before any stream is made.
  if (!Field->IsBlob()) DatabaseErrorFmt(msg::SNotBlobField, {Field->DisplayName()}, this);
  return std::make_unique<TVtBlobStream>(Field, Mode);
}

// ---- TVtBlobStream ----

namespace {
// A per-thread stash of up to kMax freed stream blocks, released when the thread ends.
struct TSpareStreams {
  static constexpr int kMax = 4;
  void* Blocks[kMax] = {};
  int Count = 0;
  ~TSpareStreams() {
    while (Count > 0) ::operator delete(Blocks[--Count]);
  }
};
thread_local TSpareStreams gSpareStreams;
}  // namespace

void* TVtBlobStream::operator new(std::size_t Size) {
  TSpareStreams& spare = gSpareStreams;
  // Only blocks of exactly this class's size are reused; any other size goes to the global
  // allocator.
  if (Size == sizeof(TVtBlobStream) && spare.Count > 0) return spare.Blocks[--spare.Count];
  return ::operator new(Size);
}

void TVtBlobStream::operator delete(void* Memory, std::size_t Size) noexcept {
  TSpareStreams& spare = gSpareStreams;
  // Once the stash is full, or for a block of another size, memory goes back to the global
  // allocator.
  if (Memory && Size == sizeof(TVtBlobStream) && spare.Count < TSpareStreams::kMax) {
    spare.Blocks[spare.Count++] = Memory;
    return;
  }
  ::operator delete(Memory);
}

TVtBlobStream::TVtBlobStream(TField* Field, TBlobStreamMode Mode)
    : FField(Field), FDataSet(static_cast<TMemDataSet*>(Field->DataSet())), FMode(Mode) {
  FFieldDesc = FDataSet->GetFieldDesc(Field);
  FBuffer = FDataSet->GetActiveRecBuf();
  FUnicode = Field->DataType() == ftWideMemo;
  // Without a buffer or descriptor, FOpened stays false, and every operation then reads nothing,
  // writes nothing and changes nothing.
  if (!FBuffer || !FFieldDesc) return;
  // Every writable stream needs an edit: a stored row's blob is never changed behind the dataset's back,
  // whatever the field's Modified flag says.
  if (Mode != bmRead) {
    if (Field->ReadOnly()) DatabaseErrorFmt(msg::SFieldReadOnly, {Field->DisplayName()}, FDataSet);
    const TDataSetState s = FDataSet->State();
    // A cached-update handler writes the row being applied, whatever state it reads it in.
    const bool applying = FDataSet->FNewCacheRecBuf && FBuffer == FDataSet->FNewCacheRecBuf;
    if (s != dsEdit && s != dsInsert && s != dsNewValue && !applying) DatabaseError(msg::SNotEditing, FDataSet);
  }
  // A row without its blob object (a buffer filled by hand) gets one before the first write.
  if (Mode != bmRead && !FDataSet->FData->BlobHandle(*FFieldDesc, FBuffer))
    FDataSet->FData->CreateComplexField(FBuffer, *FFieldDesc);
  // The record being inserted owns its blobs alone and a cancel drops them: small content is written
  // straight into its packed form, with nothing kept to roll back to.
  FNewRecord = Mode != bmRead && FDataSet->State() == dsInsert;
  FOpened = true;
  // bmWrite cuts the blob at position 0, so the stream replaces the old content.
  if (Mode == bmWrite) Truncate();
}

TVtBlobStream::~TVtBlobStream() {
  // Only a stream that wrote or resized marks the field modified and sends the field-change event;
  // failures go to HandleCurrentException because a destructor must not throw.
  if (!FModified) return;
  try {
    if (FOpened) FField->SetModified(true);
    FDataSet->DispatchDataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(FField));
  } catch (...) {
    HandleCurrentException(FDataSet);
  }
}

Int64 TVtBlobStream::Read(void* Buffer, Int64 Count) {
  if (!FOpened) return 0;
  // Count is clamped to the bytes left after FPosition; a position at or past the end reads 0.
  const Int64 rest = FDataSet->FData->GetBlobSize(*FFieldDesc, FBuffer, FDataSet->State() == dsOldValue, FUnicode) - FPosition;
  if (Count > rest) Count = rest;
  if (Count <= 0) return 0;
  if (!FDataSet->FData->GetObject(*FFieldDesc, FBuffer)) return 0;
  const Int64 n = FDataSet->FData->ReadBlob(*FFieldDesc, FBuffer, FPosition, Count, Buffer,
                                            FDataSet->State() == dsOldValue, FUnicode);
  FPosition += n;
  return n;
}

Int64 TVtBlobStream::Write(const void* Buffer, Int64 Count) {
  if (!FOpened || Count <= 0) return 0;
  // For an inserted record the packed write is tried first; when it declines, the general blob
  // write runs.
  if (!FNewRecord || !FDataSet->FData->WriteNewPackedBlob(*FFieldDesc, FBuffer, FPosition, Count, Buffer, FUnicode))
    FDataSet->FData->WriteBlob(*FFieldDesc, FBuffer, FPosition, Count, Buffer, FUnicode);
  // The position advances by the full Count requested.
  FPosition += Count;
  FModified = true;
  return Count;
}

Int64 TVtBlobStream::Seek(Int64 Offset, TSeekOrigin Origin) {
  switch (Origin) {
    // A position past the end is allowed; a negative one is clamped to 0 below.
    case TSeekOrigin::soBeginning: FPosition = Offset; break;
    case TSeekOrigin::soCurrent: FPosition += Offset; break;
    case TSeekOrigin::soEnd:
      FPosition = Offset + (FOpened ? FDataSet->FData->GetBlobSize(*FFieldDesc, FBuffer, FDataSet->State() == dsOldValue, FUnicode) : 0);
      break;
  }
  if (FPosition < 0) FPosition = 0;
  return FPosition;
}

void TVtBlobStream::SetSize(Int64 NewSize) {
  if (!FOpened) return;
  // The blob is resized to NewSize whatever the current position.
  FDataSet->FData->TruncateBlob(*FFieldDesc, FBuffer, NewSize, FUnicode);
  FModified = true;
}

void TVtBlobStream::Truncate() {
  if (!FOpened) return;
  // The blob is cut at the current position, trying the packed form first for an inserted record.
  if (!FNewRecord || !FDataSet->FData->TruncateNewPackedBlob(*FFieldDesc, FBuffer, FPosition))
    FDataSet->FData->TruncateBlob(*FFieldDesc, FBuffer, FPosition, FUnicode);
  FModified = true;
}
