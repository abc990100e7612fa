// TIdCustomDataSet: life, fields, cursor, record buffers, bookmarks and field data. Sorting, filtering
// and search live in IdDataSetSearch.cpp, saving and loading in IdDataSetStream.cpp.
#include "engines/fieldlist/IdDataSet.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engines/fieldlist/IdConvert.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

// The build stops if any listed store type code differs from the framework's field-type ordinal of
// the same name. A code can therefore pass between the store and TFieldType as the same number
// with no table, and the highest store code (MaxCode) is the ordinal of ftSingle.
static_assert(idft::String == ftString && idft::Smallint == ftSmallint && idft::VarBytes == ftVarBytes &&
              idft::WideString == ftWideString && idft::Largeint == ftLargeint && idft::Guid == ftGuid &&
              idft::TimeStamp == ftTimeStamp && idft::FMTBcd == ftFMTBcd && idft::WideMemo == ftWideMemo &&
              idft::Shortint == ftShortint && idft::Byte == ftByte && idft::Extended == ftExtended &&
              idft::MaxCode == ftSingle,
              "the store's type codes are the framework's field-type ordinals");

namespace {
constexpr char16_t SBookmarkNotFound[] = u"Bookmark not found";
constexpr char16_t SNoRecords[] = u"No Records";
// The %s takes the field's name, as MakeField and CursorOpen pass it.
constexpr char16_t SUnsupportedFieldType[] = u"Unsupported field type: %s";
constexpr char16_t SIdFieldNotFound[] = u"IdField '%s' not found";

// These are the states whose active buffer is a working copy of a row; the blob stream refuses to
// write into a buffer in any other state.
bool IsEditingState(TDataSetState s) { return s == dsEdit || s == dsInsert || s == dsSetKey; }
}  // namespace

// ---- TIdBlobStream ------------------------------------------------------------------------------------

TIdBlobStream::TIdBlobStream(TField* Field, TBlobStreamMode Mode)
    : FField(Field), FDataSet(dynamic_cast<TIdCustomDataSet*>(Field->DataSet())), FRecordBuffer(nullptr), FMode(Mode) {
  // The cast gives null for a field of another kind of dataset; that must be refused before
  // SetScratch and GetActiveRecBuf dereference FDataSet.
  if (FDataSet == nullptr) DatabaseErrorFmt(msg::SDataSetMissing, {Field->DisplayName()});
  SetScratch(&FDataSet->FBlobScratch);
  // A null buffer (no active record) leaves the stream empty: Write then takes nothing and the
  // destructor stores nothing.
  FRecordBuffer = FDataSet->GetActiveRecBuf();
  // Only a stream that may write is checked. A read-only field passes once it is already modified.
  if (FRecordBuffer != nullptr && Mode != bmRead) {
    if (!Field->Modified() && Field->ReadOnly())
      DatabaseErrorFmt(msg::SFieldReadOnly, {Field->DisplayName()}, FDataSet);
    // Checked even for a field already modified: a write into a browsed row's buffer would look
    // stored and be lost at the next fetch.
    if (!IsEditingState(FDataSet->State())) DatabaseError(msg::SNotEditing, FDataSet);
  }
  // Runs after the checks, so a refused stream never reads the field.
  LoadBlobValue();
}

// A write stream starts empty and marked modified. Any other mode starts with the field's current
// bytes, read from the record buffer.
void TIdBlobStream::LoadBlobValue() {
  if (FMode == bmWrite) {
    FModified = true;  // an untouched write stream stores an empty value
    return;
  }
  // Without a buffer or a store field for FField, the stream stays empty.
  if (FRecordBuffer == nullptr) return;
  const TIdField* f = FDataSet->IdFieldOf(FField);
  if (f == nullptr) return;
  const std::span<const Byte> bytes = f->BlockBytes(FRecordBuffer);
  if (!bytes.empty()) {
    // The base class's Write is called by name to bypass this class's override. That override
    // would set FModified, and a read stream would then store its bytes back on destruction.
    TMemoryStream::Write(bytes.data(), static_cast<Int64>(bytes.size()));
    // The copy leaves the position at the end, so the stream is rewound so that reads start at the
    // first byte.
    SetPosition(0);
  }
}

// Every accepted write marks the stream modified, which makes the destructor store the whole
// stream.
Int64 TIdBlobStream::Write(const void* Buffer, Int64 Count) {
  if (FRecordBuffer == nullptr) return 0;
  FModified = true;
  return TMemoryStream::Write(Buffer, Count);
}

// On destruction, the full contents (Memory, Size) replace the field's value in the record buffer.
// The field is marked modified and deFieldChange is sent with the field's pointer as its info.
TIdBlobStream::~TIdBlobStream() {
  if (FModified && FRecordBuffer != nullptr) {
    try {
      // With no store field for FField the bytes are dropped, but the field is still marked
      // modified and the event still sent.
      if (const TIdField* f = FDataSet->IdFieldOf(FField))
        f->SetRecordData(FRecordBuffer, static_cast<const Byte*>(Memory()), static_cast<std::size_t>(Size()));
      FField->SetModified(true);
      FDataSet->DispatchDataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(FField));
    } catch (...) {
      // A destructor cannot raise: the failure goes to the application's handler.
      HandleCurrentException(FDataSet);
    }
  }
}

// ---- life and properties --------------------------------------------------------------------------------

TIdCustomDataSet::TIdCustomDataSet(TComponent* AOwner)
    : TDataSet(AOwner),
      FRowPages(std::make_unique<sys::TPageReserve>(sys::kPageReserveLimit)),
      FBlobs(std::make_unique<TBlobTable>()),
      FVirtualFieldDefs(std::make_unique<TFieldDefs>(this)) {}

// Close runs CursorClose, which resets FStore; a failure in Close goes to the handler instead of
// out of the destructor.
TIdCustomDataSet::~TIdCustomDataSet() {
  try {
    Close();
  } catch (...) {
    HandleCurrentException(this);
  }
  // Reached even when Close raised before CursorClose ran, so the store is freed in either case.
  FStore.reset();
}

// The copied definitions take effect at the next CreateVirtualFields, not on an open dataset.
void TIdCustomDataSet::SetVirtualFieldDefs(const TFieldDefs& Value) { FVirtualFieldDefs->Assign(&Value); }

// The lookup first tries the slot for the field's 1-based FieldNo in FIdFieldByNo, then falls back
// to scanning the store's fields. For example, FieldNo 3 is tried at FIdFieldByNo[2]. The result
// is null for a null field or a closed dataset.
TIdField* TIdCustomDataSet::IdFieldOf(const TField* AField) const {
  if (AField == nullptr || !FStore) return nullptr;
  const int no = AField->FieldNo();
  // A FieldNo below 1, or one past the table, goes straight to the scan.
  if (no >= 1 && no <= static_cast<int>(FIdFieldByNo.size())) {
    TIdField* f = FIdFieldByNo[no - 1];
    // A slot bound to another TField is not trusted; the scan decides.
    if (f != nullptr && f->Field() == AField) return f;
  }
  for (int i = 0; i < FStore->FieldCount(); ++i)
    if (FStore->Fields(i)->Field() == AField) return FStore->Fields(i);
  return nullptr;
}

// A missing name and a field with no store field (a calculated one, say) both give the same error.
TIdField* TIdCustomDataSet::IdFieldByName(const String& AFieldName) const {
  TIdField* f = IdFieldOf(FindField(AFieldName));
  if (f == nullptr) DatabaseErrorFmt(SIdFieldNotFound, {AFieldName}, this);
  return f;
}

// Maps a 1-based record number to a 0-based store index. Filtered, it goes through FFilters: with
// FFilters [4, 9, 12], RecNo 2 gives 9. Outside 1..GetRecordCount() the result is -1.
int TIdCustomDataSet::DataIndexOf(int ARecNo) const {
  if (ARecNo < 1 || ARecNo > GetRecordCount()) return -1;
  return FIsFiltered ? FFilters[ARecNo - 1] : ARecNo - 1;
}

bool TIdCustomDataSet::IsVirtualField(const TField* Field) const {
  return std::find(FVirtualFields.begin(), FVirtualFields.end(), Field) != FVirtualFields.end();
}

// ---- fields ---------------------------------------------------------------------------------------------

String TIdCustomDataSet::MakeFieldComponentName(const String& FieldName) const {
  // The first free name wins. For dataset Mem and field Price it tries Mem_Price1, then
  // Mem_Price2, and so on.
  for (int n = 1;; ++n) {
    String candidate = Name() + u"_" + FieldName + IntToStr(n);
    if (FindComponent(candidate) == nullptr) return candidate;
  }
}

// Any failure after the field is created deletes it and raises again, so a half-set field is never
// left behind.
TField* TIdCustomDataSet::MakeField(const String& FieldName, TFieldType Type, int Size) {
  const TFieldClass fieldClass = ChooseFieldClass(Type);
  // An empty class means the type has no field class.
  if (!fieldClass) DatabaseErrorFmt(SUnsupportedFieldType, {FieldName}, this);
  TField* f = fieldClass.Create(this);
  try {
    f->SetFieldName(FieldName);
    f->SetFieldType(Type);  // ftFmtMemo, ftTypedBinary, ...: the stream's layout names the exact type
    // A field name that is not an identifier (blanks, non-Latin letters) still makes a field; only its
    // component name stays empty.
    const String componentName = MakeFieldComponentName(FieldName);
    if (IsValidIdent(componentName)) f->SetName(componentName);
    f->SetFieldKind(fkData);
    // Only these types take a size from the caller; the rest have a fixed one.
    if (IsTextType(Type) || IsBlobType(Type) || Type == ftBytes || Type == ftVarBytes) f->SetSize(Size);
    // The field takes the dataset's read-only setting as it stands at creation.
    f->SetReadOnly(FReadOnly);
    // lcAutomatic marks the field for deletion in CursorClose.
    f->SetLifeCycle(lcAutomatic);
    f->SetDataSet(this);
  } catch (...) {
    delete f;
    throw;
  }
  return f;
}

// A definition whose name is already a field is skipped, so a persistent field wins and a second
// call adds no duplicates; unsupported types are skipped as well. The made fields go into
// FVirtualFields, which CursorOpen asks through IsVirtualField.
void TIdCustomDataSet::CreateVirtualFields() {
  for (const auto& def : *FVirtualFieldDefs) {
    if (FindField(def->Name()) != nullptr || !IsSupportedFieldType(def->DataType())) continue;
    FVirtualFields.push_back(MakeField(def->Name(), def->DataType(), def->Size()));
  }
}

// ---- cursor ---------------------------------------------------------------------------------------------

void TIdCustomDataSet::CursorReadFieldDefs() {
  TDataSet::CursorReadFieldDefs();
  // FCalcFields is rebuilt with every non-data field. UpdateCalculatedFields skips the calculation
  // pass when it is empty.
  FCalcFields.clear();
  for (TField* f : Fields())
    if (f->FieldKind() != fkData) FCalcFields.push_back(f);
}

// Every data field's type is checked before any state changes, so an unsupported field refuses the
// open with the cursor untouched.
void TIdCustomDataSet::CursorOpen() {
  for (TField* f : Fields())
    if (f->FieldKind() == fkData && !IsSupportedFieldType(f->DataType()))
      DatabaseErrorFmt(SUnsupportedFieldType, {f->FieldName()}, this);
  // -1 stands before the first row, so the first fmNext fetch lands on index 0.
  FCurRec = -1;
  FFilterCurRec = -1;
  SetBookmarkSize(kBookmarkSize);
  CursorReadFieldDefs();
  // The store is built in a local pointer: a refusal in the loop frees the partial store and
  // leaves FStore as it was.
  auto store = std::make_unique<TIdRecordStore>(*FBlobs, FRowPages.get());
  for (TField* f : Fields()) {
    if (f->FieldKind() != fkData) continue;
    // One store field is added per data field, in the order of Fields().
    TIdField* idField = store->AddField(f->DataType(), f->Size(), IsVirtualField(f));
    // The framework's fields read and write the native forms; a size the store would lay out
    // differently must not reach a slot.
    if (idField->DataSize() != f->DataSize() && !f->IsBlob())
      DatabaseErrorFmt(SUnsupportedFieldType, {f->FieldName()}, this);
    // Binding sets the TField that IdFieldOf compares against.
    idField->Bind(this, f);
  }
  FStore = std::move(store);
  BindAllFields(true);
  // The table is sized by FieldCount and grown for a larger FieldNo. With FieldCount 3 and a
  // FieldNo of 5, it becomes 5 slots with slots 2 and 3 null.
  FIdFieldByNo.assign(static_cast<std::size_t>(FieldCount()), nullptr);
  for (int i = 0; i < FStore->FieldCount(); ++i) {
    TIdField* f = FStore->Fields(i);
    const int no = f->Field()->FieldNo();
    // A field numbered below 1 gets no slot; IdFieldOf finds it by the scan.
    if (no >= 1) {
      if (no > static_cast<int>(FIdFieldByNo.size())) FIdFieldByNo.resize(no, nullptr);
      FIdFieldByNo[no - 1] = f;
    }
  }
  FActive = true;
  // During a load the sort waits; SetIsLoading(false) applies it.
  if (!FIsLoading) ApplySort(false);
}

void TIdCustomDataSet::CursorClose() {
  // A second close does nothing.
  if (!FActive) return;
  FActive = false;
  FSortings.clear();
  // ClearRecords needs FStore, so it must run before the reset.
  ClearRecords();
  FIdFieldByNo.clear();
  FStore.reset();
  // Only the list is cleared here; the virtual fields are automatic and so are deleted below with
  // the other data fields.
  FVirtualFields.clear();
  FCalcFields.clear();
  BindAllFields(false);
  // A closed dataset has no data fields: the next CreateDataSet or load makes them again, so a load
  // never meets a stored field left over from before. Persistent calculated and lookup fields stay;
  // they take no slot and keep their values in the record buffers' calculated area.
  std::vector<TField*> doomed;
  for (TField* f : Fields())
    if (f->LifeCycle() == lcAutomatic || (f->FieldKind() != fkCalculated && f->FieldKind() != fkLookup))
      doomed.push_back(f);
  // The fields are collected first so the walk over Fields() ends before any field is deleted;
  // deletion then runs from the last collected to the first.
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) delete *it;
}

void TIdCustomDataSet::ClearRecords() {
  if (FStore) {
    // Outside a staging load, the blobs held by every live record buffer are released and the blob
    // table is cleared with the rows. While FStagingLoads counts a load, only the rows go and the
    // blob table stays.
    if (FStagingLoads == 0) {
      for (TRecordBuffer b : FLiveBuffers) FStore->ReleaseBlobs(b);
      FStore->ClearRecordsAndBlobTable();
    } else {
      FStore->ClearRecords();
    }
  }
  FFilters.clear();
  FCurRec = -1;
  FFilterCurRec = -1;
}

// Moves the position (FFilterCurRec when filtered, else FCurRec) by reference. With 3 rows,
// position 2 and fmNext, the result is frEOF and the position stays 2; from -1, fmNext lands on 0.
// A closed or fieldless store is frError, and it raises when DoCheck is set.
TFetchResult TIdCustomDataSet::FetchRecord(TRecordBuffer Buffer, TFetchMode Mode, bool DoCheck) {
  if (!FStore || FStore->FieldCount() == 0) {
    if (DoCheck) DatabaseError(SNoRecords, this);
    return frError;
  }
  if (FStore->Count() == 0) return frEOF;
  const int count = GetRecordCount();
  std::int32_t& position = FIsFiltered ? FFilterCurRec : FCurRec;
  TFetchResult result = frOK;
  switch (Mode) {
    case fmCurrent:
      // fmCurrent never moves; it only checks that the position names a row.
      if (position < 0 || position >= count) result = frError;
      break;
    case fmNext:
      if (position >= count - 1) result = frEOF;
      else ++position;
      break;
    case fmPrior:
      if (position <= 0) result = frBOF;
      else --position;
      break;
  }
  // Filtered, the filter position is mapped to its store index. Any result other than frOK leaves
  // FCurRec at -1.
  if (FIsFiltered) FCurRec = result == frOK ? FFilters[FFilterCurRec] : -1;
  if (result == frOK) {
    const Byte* row = FStore->Row(FCurRec);
    FStore->CopyRecordData(row, Buffer);
    // The row's first kBookmarkSize bytes are its bookmark number. They go to the buffer's head,
    // where ReadBookmarkData and CursorSetToRecord read it.
    std::memcpy(Buffer, row, kBookmarkSize);
    // The flag byte sits right after the bookmark, at the offset ReadBookmarkFlag and
    // WriteBookmarkFlag use.
    Buffer[kBookmarkSize] = bfCurrent;
    UpdateCalculatedFields(Buffer);
  } else if (result == frError && DoCheck) {
    DatabaseError(SNoRecords, this);
  }
  return result;
}

// Before the first row: the next fmNext fetches index 0.
void TIdCustomDataSet::CursorFirst() {
  FCurRec = -1;
  FFilterCurRec = -1;
}

// One past the last row, so fmPrior fetches the last one. Filtered, the filter position is set as
// well, and FetchRecord remaps FCurRec from it.
void TIdCustomDataSet::CursorLast() {
  if (FIsFiltered) FFilterCurRec = GetRecordCount();
  FCurRec = FStore ? FStore->Count() : 0;
}

void TIdCustomDataSet::CursorPost() {
  TDataSet::CursorPost();
  TRecordBuffer buffer = ActiveBuffer();
  if (State() == dsEdit) {
    // Finds the edited row from the buffer's bookmark and raises if it is gone.
    CursorSetToRecord(buffer);
    Byte* row = FStore->Row(FCurRec);
    bool moved = false;
    // The keys are compared before the copy below; after it, the row and the buffer would match.
    // The first key that differs ends the loop.
    for (const TIdSorting& key : FSortings) {
      // A key cleared to null is not compared: it does not mark the row as moved.
      if (key.IdField()->BlockIsNull(buffer)) continue;
      if (key.CompareKeyWithRow(key.IdField()->BlockBytes(buffer), row) != 0) {
        moved = true;
        break;
      }
    }
    FStore->CopyRecordData(buffer, row);
    KeepCurrentInOrder(moved);
  } else if (State() == dsInsert) {
    // A new row goes in as a row given whole does; the buffer's flag says whether at the end.
    CursorAddRecord(buffer, ReadBookmarkFlag(buffer) == bfEOF);
  }
}

// Appending puts the row at the store's end. CursorLast is still called so that the filter
// position also moves past the end.
void TIdCustomDataSet::CursorAddRecord(TRecordBuffer Buffer, bool Append) {
  if (Append) CursorLast();
  // Not appending: the row goes before the cursor's row, first when the cursor is before the first
  // row, and the cursor moves onto it.
  const int count = FStore->Count();
  // Clamped into 0..count: FCurRec -1 with 5 rows gives 0, and FCurRec 7 with 5 rows gives 5.
  FCurRec = Append ? count : std::min(std::max(FCurRec, 0), count);
  Byte* row = FStore->NewStoredRecord(FCurRec);
  FStore->CopyRecordDataKeepAutoInc(Buffer, row);
  AddCurrentToFilter();
  // Moves the row only where sort keys are set.
  KeepCurrentInOrder(true);
}

// A position outside the store deletes nothing.
void TIdCustomDataSet::CursorDelete() {
  CursorSetToRecord(ActiveBuffer());
  if (FCurRec < 0 || FCurRec >= FStore->Count()) return;
  FStore->DeleteRow(FCurRec);
  if (!FIsFiltered) {
    // Deleting the last row steps back onto the new last one, or to -1 when none is left.
    if (FCurRec == FStore->Count()) --FCurRec;
    return;
  }
  const int deleted = FCurRec;
  if (FFilterCurRec >= 0 && FFilterCurRec < static_cast<int>(FFilters.size()))
    FFilters.erase(FFilters.begin() + FFilterCurRec);
  // The store indices after the deleted row moved down by one. For example, FFilters [2, 5, 8]
  // with 5 deleted at position 1 becomes [2, 7], and FCurRec becomes 7.
  for (std::int32_t& index : FFilters)
    if (index > deleted) --index;
  // Deleting the last visible row steps back; an emptied filter leaves both positions at -1.
  if (FFilterCurRec == static_cast<int>(FFilters.size())) --FFilterCurRec;
  FCurRec = FFilterCurRec < 0 ? -1 : FFilters[FFilterCurRec];
}

// A bookmark of the wrong size, or a closed dataset, gives -1. Otherwise the number is read from
// the bytes and looked up in the store, with the current index passed along.
int TIdCustomDataSet::FindBookmarkIndex(TConstValueBuffer Bookmark) const {
  if (Bookmark.size() != static_cast<std::size_t>(kBookmarkSize) || !FStore) return -1;
  std::int32_t number;
  std::memcpy(&number, Bookmark.data(), kBookmarkSize);
  return FStore->FindBookmark(number, FCurRec);
}

// lower_bound needs FFilters in ascending order. With [2, 7, 9], index 7 gives position 1 and
// index 8 gives -1.
int TIdCustomDataSet::FilterPositionOf(int DataIndex) const {
  const auto it = std::lower_bound(FFilters.begin(), FFilters.end(), DataIndex);
  return (it != FFilters.end() && *it == DataIndex) ? static_cast<int>(it - FFilters.begin()) : -1;
}

void TIdCustomDataSet::CursorGotoBookmark(TConstValueBuffer Bookmark) {
  const int index = FindBookmarkIndex(Bookmark);
  // A row that is not in the store, or, when filtered, not in the filter, raises
  // SBookmarkNotFound.
  if (index < 0) DatabaseError(SBookmarkNotFound, this);
  if (FIsFiltered) {
    const int position = FilterPositionOf(index);
    if (position < 0) DatabaseError(SBookmarkNotFound, this);
    FFilterCurRec = position;
  }
  FCurRec = index;
}

void TIdCustomDataSet::CursorSetToRecord(TRecordBuffer Buffer) {
  CursorGotoBookmark(TConstValueBuffer(Buffer, kBookmarkSize));
}

void TIdCustomDataSet::CursorInitRecord(TRecordBuffer Buffer) {
  if (FStore) FStore->InitRecord(Buffer);
}

// ---- record buffers and bookmarks ---------------------------------------------------------------------

TRecordBuffer TIdCustomDataSet::AllocateRecordBuffer() {
  // The calculated area follows the row block; rows themselves never carry one.
  const std::size_t size = static_cast<std::size_t>((FStore ? FStore->BlockSize() : kRowHeaderSize) + CalcFieldsSize());
  // Room is reserved before the allocation, so the push_back below cannot throw and leak the new
  // block.
  FLiveBuffers.reserve(FLiveBuffers.size() + 1);
  // calloc zeroes the bookmark, the flag and the calculated area.
  auto* buffer = static_cast<TRecordBuffer>(std::calloc(size, 1));
  // A failed allocation raises before the buffer is recorded in FLiveBuffers.
  if (buffer == nullptr) throw EOutOfMemory(String(msg::SOutOfMemory));
  FLiveBuffers.push_back(buffer);
  return buffer;
}

// A null buffer is ignored. Otherwise the buffer leaves FLiveBuffers, its blobs are released while
// a store exists, and the caller's pointer is nulled.
void TIdCustomDataSet::ReleaseRecordBuffer(TRecordBuffer& Buffer) {
  if (Buffer == nullptr) return;
  const auto live = std::find(FLiveBuffers.begin(), FLiveBuffers.end(), Buffer);
  if (live != FLiveBuffers.end()) {
    *live = FLiveBuffers.back();
    FLiveBuffers.pop_back();
  }
  if (FStore) FStore->ReleaseBlobs(Buffer);
  std::free(Buffer);
  Buffer = nullptr;
}

void TIdCustomDataSet::ReadBookmarkData(TRecordBuffer Buffer, TValueBuffer Data) {
  // At most kBookmarkSize bytes are copied; a shorter Data takes fewer.
  std::memcpy(Data.data(), Buffer, std::min<std::size_t>(Data.size(), kBookmarkSize));
}

void TIdCustomDataSet::WriteBookmarkData(TRecordBuffer Buffer, TConstValueBuffer Data) {
  std::memcpy(Buffer, Data.data(), std::min<std::size_t>(Data.size(), kBookmarkSize));
}

TBookmarkFlag TIdCustomDataSet::ReadBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(Buffer[kBookmarkSize]);
}

void TIdCustomDataSet::WriteBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Buffer[kBookmarkSize] = static_cast<Byte>(Value);
}

void TIdCustomDataSet::PrepareNewRecord(TRecordBuffer Buffer) {
  // Only the store's initial values and zeroed calculated fields are set, then the row is flagged
  // as inserted.
  CursorInitRecord(Buffer);
  ResetCalculatedFields(Buffer);
  WriteBookmarkFlag(Buffer, bfInserted);
}

bool TIdCustomDataSet::BookmarkValid(const TBookmark& Bookmark) {
  const int index = FindBookmarkIndex(Bookmark);
  // Filtered, a bookmark to a row that exists but is hidden counts as invalid.
  return index >= 0 && (!FIsFiltered || FilterPositionOf(index) >= 0);
}

int TIdCustomDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  // Empty bookmarks sort first: two empty ones give 0, an empty first gives -1, and an empty
  // second gives 1.
  if (Bookmark1.empty() || Bookmark2.empty()) return Bookmark1.empty() ? (Bookmark2.empty() ? 0 : -1) : 1;
  if (Bookmark1 == Bookmark2) return 0;
  // Position in the row list decides, not the bookmark number: after a sort a later bookmark may
  // stand first.
  return FindBookmarkIndex(Bookmark2) < FindBookmarkIndex(Bookmark1) ? 1 : -1;
}

int TIdCustomDataSet::GetRecordCount() const {
  if (FIsFiltered) return static_cast<int>(FFilters.size());
  return FStore ? FStore->Count() : 0;
}

// The cursor is synced from the active buffer unless the state is dsCalcFields or no buffer is
// held. An unpositioned cursor over rows reads as record 1, and an empty dataset gives 0.
int TIdCustomDataSet::GetRecNo() const {
  // UpdateCursorPos is not const, so the const getter casts the const away.
  auto* self = const_cast<TIdCustomDataSet*>(this);
  if (State() != dsCalcFields && Active() && BufferedRecordCount() > 0) self->UpdateCursorPos();
  if (FCurRec == -1 && GetRecordCount() > 0) return 1;
  return (FIsFiltered ? FFilterCurRec : FCurRec) + 1;
}

void TIdCustomDataSet::SetRecNoValue(int Value) {
  if (Active()) CheckBrowseMode();
  // Out-of-range numbers are ignored.
  if (Value < 1 || Value > GetRecordCount()) return;
  if (Active() && BufferedRecordCount() > 0) UpdateCursorPos();
  const int target = DataIndexOf(Value);
  // Asking for the current row fires no scroll events.
  if (target == FCurRec) return;
  DoBeforeScroll();
  FCurRec = target;
  // The number minus one is already the filter position.
  if (FIsFiltered) FFilterCurRec = Value - 1;
  Resync(rmCenter);
  DoAfterScroll();
}

bool TIdCustomDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
  // The row is copied from the active buffer, not from the store, so the unposted edits are
  // included.
  const TRecordBuffer active = BufferedRecordCount() > 0 ? ActiveBuffer() : nullptr;
  if (active == nullptr || !FStore) return false;
  FStore->CopyRecordData(active, Buffer);
  return true;
}

// ---- field data -----------------------------------------------------------------------------------------

bool TIdCustomDataSet::GetFieldData(TField* Field, TValueBuffer Buffer) {
  // A non-data field is read from the calculated area, which starts at the store's block size. An
  // empty Buffer only asks whether the value is not null.
  const TRecordBuffer record = GetActiveRecBuf();
  if (record == nullptr || Field == nullptr) return false;
  if (Field->FieldKind() != fkData) {
    if (CalcFieldsSize() == 0 || !FStore) return false;
    return ReadCalculatedField(record + FStore->BlockSize(), Field, Buffer);
  }
  const TIdField* f = IdFieldOf(Field);
  if (f == nullptr) return false;
  if (Buffer.empty()) return !f->BlockIsNull(record);
  return f->GetRecordData(record, Buffer.data(), Buffer.size());
}

// FieldDataWritten runs after either branch, but not when a data field has no store field.
void TIdCustomDataSet::WriteFieldData(TField* Field, TConstValueBuffer Buffer) {
  const TRecordBuffer record = WritableStateBuffer();
  if (Field->FieldKind() != fkData) {
    if (CalcFieldsSize() == 0 || !FStore) return;
    WriteCalculatedField(record + FStore->BlockSize(), Field, Buffer);
  } else {
    const TIdField* f = IdFieldOf(Field);
    if (f == nullptr) return;
    // Blobs skip Validate; their bytes come from the blob stream.
    if (!Field->IsBlob()) Field->Validate(Buffer);
    f->SetRecordData(record, Buffer.data(), Buffer.size());
  }
  FieldDataWritten(Field);
}

// While a modified edit is open, the old value comes from the stored row at FCurRec, not from the
// buffer.
Variant TIdCustomDataSet::GetStateFieldValue(TDataSetState AState, TField* Field) {
  if (AState == dsOldValue && State() == dsEdit && Modified()) {
    if (const TIdField* f = IdFieldOf(Field)) {
      UpdateCursorPos();
      return GetAsVariant(*f, FCurRec);
    }
  }
  return TDataSet::GetStateFieldValue(AState, Field);
}

// Editing, the buffer takes back the stored row's bytes; in any other state the field is emptied.
// In dsFilter nothing changes.
void TIdCustomDataSet::CloseBlob(TField* Field) {
  if (State() == dsFilter) return;
  const TRecordBuffer record = GetActiveRecBuf();
  const TIdField* f = IdFieldOf(Field);
  if (record == nullptr || f == nullptr) return;
  if (State() == dsEdit) {
    UpdateCursorPos();
    f->SetRecordData(record, f->GetAsBytes(FCurRec));
  } else {
    f->SetRecordData(record, TBytes{});
  }
}

Variant TIdCustomDataSet::GetAsVariant(const TIdField& F, int AIndex) const { return F.GetAsVariant(AIndex); }

// A fresh stream per call; its constructor may raise.
std::unique_ptr<TStream> TIdCustomDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  return std::make_unique<TIdBlobStream>(Field, Mode);
}

// ---- calculated fields and events ------------------------------------------------------------------------

void TIdCustomDataSet::ResetCalculatedFields(TRecordBuffer Buffer) {
  // Only the calculated area after the row block is zeroed.
  if (CalcFieldsSize() > 0 && FStore) std::memset(Buffer + FStore->BlockSize(), 0, CalcFieldsSize());
}

void TIdCustomDataSet::UpdateCalculatedFields(TRecordBuffer Buffer) {
  // The framework's calculation pass is skipped when there are no calculated fields and no
  // internal calculation.
  if (!FCalcFields.empty() || InternalCalcFields()) TDataSet::UpdateCalculatedFields(Buffer);
}

// While loading, each of these open, close, insert, post and cancel events is silent.
void TIdCustomDataSet::DoAfterCancel() { if (!FIsLoading) TDataSet::DoAfterCancel(); }
void TIdCustomDataSet::DoAfterClose() { if (!FIsLoading) TDataSet::DoAfterClose(); }
void TIdCustomDataSet::DoAfterInsert() { if (!FIsLoading) TDataSet::DoAfterInsert(); }
void TIdCustomDataSet::DoAfterOpen() { if (!FIsLoading) TDataSet::DoAfterOpen(); }
void TIdCustomDataSet::DoAfterPost() { if (!FIsLoading) TDataSet::DoAfterPost(); }
void TIdCustomDataSet::DoBeforeClose() { if (!FIsLoading) TDataSet::DoBeforeClose(); }
void TIdCustomDataSet::DoBeforeInsert() { if (!FIsLoading) TDataSet::DoBeforeInsert(); }
void TIdCustomDataSet::DoBeforeOpen() { if (!FIsLoading) TDataSet::DoBeforeOpen(); }
void TIdCustomDataSet::DoBeforePost() { if (!FIsLoading) TDataSet::DoBeforePost(); }
void TIdCustomDataSet::DoOnNewRecord() { if (!FIsLoading) TDataSet::DoOnNewRecord(); }

// Leaving a load on an open dataset applies the deferred sort and moves to the first row. The
// scroll handlers are held aside so they do not fire, and they are put back whether or not this
// raises.
void TIdCustomDataSet::SetIsLoading(bool Value) {
  if (FIsLoading == Value) return;
  FIsLoading = Value;
  if (!Active() || Value) return;
  const TDataSetNotifyEvent beforeScroll = std::move(BeforeScroll);
  const TDataSetNotifyEvent afterScroll = std::move(AfterScroll);
  // The moved-from handlers are nulled explicitly, since a moved-from value's state is not set by
  // the move.
  BeforeScroll = nullptr;
  AfterScroll = nullptr;
  try {
    ApplySort(false);
    CursorFirst();
    First();
  } catch (...) {
    BeforeScroll = beforeScroll;
    AfterScroll = afterScroll;
    throw;
  }
  BeforeScroll = beforeScroll;
  AfterScroll = afterScroll;
}

// ---- emptying ------------------------------------------------------------------------------------------

void TIdCustomDataSet::EmptyDataSet() {
  // A closed dataset is left as it is.
  if (!Active()) return;
  DisableControls();
  try {
    // A pending new or edited row has nowhere to go once every row is gone.
    if (State() == dsEdit || State() == dsInsert) Cancel();
    // The buffers are refetched after the clear so they show the empty dataset.
    ClearRecords();
    RefetchBuffers();
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

// The virtual fields are made after Close, since Close deletes every data field, and before Open
// builds the store from them.
void TIdMemDataSet::CreateDataSet() {
  Close();
  CreateVirtualFields();
  Open();
}

// A closed dataset is created instead, so either path ends with an open, empty dataset unless
// something raises.
void TIdMemDataSet::EmptyDataSet() {
  if (Active()) TIdCustomDataSet::EmptyDataSet();
  else CreateDataSet();
}
