/*
 * An in-memory dataset over a TRowStore. TMemEngineDataSet implements the TDataSet cursor hooks by
 * copying store rows into record buffers and posting buffers back, with FCursor as an index into
 * the store's row order (-1 before the first row, Count at the end). Each record buffer holds the
 * row's data in the store's layout, then calculated fields, a row bookmark and a bookmark flag, at
 * offsets fixed by CursorOpen. Blob columns hold handles: TMemBlobStream writes into pending blobs
 * owned by a buffer, which the store drops on cancel, on refill and on release. Rows can be saved
 * and loaded in the data file format.
 */
#include "platform/engines/MemEngine.h"

#include <algorithm>
#include <cstring>

#include "platform/classes/Files.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Rounds up to a multiple of 8: 13 gives 16, 16 stays 16.
constexpr std::uint32_t AlignUp8(std::uint32_t Value) { return (Value + 7u) & ~7u; }

}  // namespace

// A blob stream over one blob column of one record buffer. Reading shows the blob the buffer holds;
// writing goes to a pending blob of the buffer's own (copied first for bmReadWrite), so the stored
// row is untouched until Post and Cancel simply drops the pending blob.
class TMemBlobStream : public TStream {
 public:
  TMemBlobStream(TMemEngineDataSet& DataSet, TField* Field, TRecordBuffer Buffer, std::size_t Column, TBlobStreamMode Mode)
      : FDataSet(DataSet), FField(Field), FBuffer(Buffer), FColumn(Column) {
    TRowStore& store = *DataSet.FStore;
    FOffset = store.Layout().Column(Column).Offset;
    // A null column, or a handle the store does not know, reads as no blob (handle 0).
    const TBlobHandle current = TRecordLayout::IsNull(Buffer, Column) ? 0 : TRowStore::BlobHandleAt(Buffer, FOffset);
    FHandle = store.IsBlob(current) ? current : 0;
    // A read stream creates no pending blob and never changes the buffer.
    if (Mode == bmRead) return;
    FWritable = true;
    // A blob already pending for this buffer is reused, so several write streams during one edit
    // work on the same copy; otherwise a new pending blob takes its place in the buffer and the
    // stored row's blob is left as it was.
    if (!store.IsPendingFor(FHandle, Buffer)) {
      const TBlobHandle fresh = store.NewBlob(Buffer);
      // bmReadWrite starts from a copy of the current value; the other write modes start from an
      // empty blob.
      if (Mode == bmReadWrite && FHandle != 0) store.Blob(fresh) = store.Blob(FHandle);
      FHandle = fresh;
      TRowStore::SetBlobHandleAt(Buffer, FOffset, FHandle);
    }
    if (Mode == bmWrite) {
      // Cleared even when the pending blob was reused.
      store.Blob(FHandle).clear();
      FModified = true;  // opening for writing replaces the value, even when nothing is written
    }
  }

  // Only a modified stream touches the buffer: its null flag follows whether any bytes remain,
  // then the dataset is told. Exceptions are handled here rather than leaving a destructor.
  ~TMemBlobStream() override {
    if (!FModified) return;
    try {
      TRecordLayout::SetNull(FBuffer, FColumn, Bytes() == nullptr || Bytes()->empty());
      FDataSet.BlobWritten(FField);
    } catch (...) {
      HandleCurrentException(&FDataSet);
    }
  }

  Int64 Read(void* Buffer, Int64 Count) override {
    const std::vector<std::uint8_t>* bytes = Bytes();
    // Reading at or past the end, or from no blob, gives 0 bytes.
    if (bytes == nullptr || Count <= 0 || FPosition >= static_cast<Int64>(bytes->size())) return 0;
    const Int64 n = std::min<Int64>(Count, static_cast<Int64>(bytes->size()) - FPosition);
    std::memcpy(Buffer, bytes->data() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
  }

  Int64 Write(const void* Buffer, Int64 Count) override {
    if (!FWritable) throw EDatabaseError(u"The blob stream was opened for reading");
    if (Count <= 0) return 0;
    std::vector<std::uint8_t>& bytes = FDataSet.FStore->Blob(FHandle);
    const auto end = static_cast<std::size_t>(FPosition + Count);
    // Writing past the end grows the blob with zero bytes in the gap: at position 10 of an empty
    // blob, 4 bytes give a 14-byte blob whose first 10 bytes are zero.
    if (end > bytes.size()) bytes.resize(end);
    std::memcpy(bytes.data() + FPosition, Buffer, static_cast<std::size_t>(Count));
    FPosition += Count;
    FModified = true;
    return Count;
  }

  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override {
    const Int64 base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? FPosition : Size();
    // Positions past the end are allowed; a later write fills the gap.
    if (base + Offset < 0) throw EStreamError(u"Invalid blob stream position");
    FPosition = base + Offset;
    return FPosition;
  }

  Int64 Size() override {
    const std::vector<std::uint8_t>* bytes = Bytes();
    return bytes ? static_cast<Int64>(bytes->size()) : 0;
  }

  void SetSize(Int64 NewSize) override {
    if (!FWritable) throw EDatabaseError(u"The blob stream was opened for reading");
    if (NewSize < 0) throw EStreamError(u"Invalid blob stream size");
    FDataSet.FStore->Blob(FHandle).resize(static_cast<std::size_t>(NewSize));
    // Shrinking below the position pulls the position back to the new end.
    FPosition = std::min(FPosition, NewSize);
    FModified = true;
  }

 private:
  // Null when there is no handle, no store, or the handle is no longer live, so such a stream
  // reads as empty.
  const std::vector<std::uint8_t>* Bytes() const {
    return FHandle != 0 && FDataSet.FStore && FDataSet.FStore->IsBlob(FHandle) ? &FDataSet.FStore->Blob(FHandle) : nullptr;
  }

  TMemEngineDataSet& FDataSet;
  TField* FField;
  // Not owned; the destructor writes the null flag into it.
  TRecordBuffer FBuffer;
  std::size_t FColumn;
  // Byte offset of the blob handle within the record buffer.
  std::uint32_t FOffset = 0;
  // 0 means no blob.
  TBlobHandle FHandle = 0;
  Int64 FPosition = 0;
  bool FWritable = false;
  bool FModified = false;
};

// FMagic is the signature written and required by the save and load methods.
TMemEngineDataSet::TMemEngineDataSet(TComponent* AOwner, const TDataFileMagic& Magic) : TDataSet(AOwner), FMagic(Magic) {}

TMemEngineDataSet::~TMemEngineDataSet() {
  // Closing here, while this class still exists, lets the buffers go back through our own release.
  try {
    Close();
  } catch (...) {
    HandleCurrentException(this);
  }
}

// ---- store life ----

void TMemEngineDataSet::BuildStoreFromFieldDefs() {
  // An empty definition list is refused, since a store needs at least one column.
  if (FieldDefs().Count() == 0) DatabaseError(u"Cannot create a dataset without field definitions", this);
  std::vector<TColumnDef> columns;
  columns.reserve(static_cast<std::size_t>(FieldDefs().Count()));
  for (const auto& def : FieldDefs()) {
    TColumnStorage storage;
    std::uint32_t native = 0;
    if (!DescribeColumn(def->DataType(), def->Size(), storage, native))
      DatabaseErrorFmt(u"Field '%s' of type %s and size %d cannot be kept in memory",
                       {def->Name(), FieldTypeName(def->DataType()), def->Size()}, this);
    // Blob columns are stored with Size 0 whatever the definition says, since their values live in
    // the store's blobs.
    columns.push_back(TColumnDef{def->Name(), def->DataType(), IsBlobFieldType(def->DataType()) ? 0 : def->Size(), def->Required()});
  }
  FStore = std::make_unique<TRowStore>(TRecordLayout(std::move(columns)));
}

void TMemEngineDataSet::CreateDataSet() {
  // Close first, so the new empty store replaces the old one; Open then reaches CursorOpen with
  // FStore already set.
  Close();
  BuildStoreFromFieldDefs();
  Open();
}

void TMemEngineDataSet::AdoptStore(std::unique_ptr<TRowStore> Store) {
  if (!Store) DatabaseError(u"No rows to adopt", this);
  const bool was_active = Active();
  // A failed adoption reopens the old rows; the cursor then goes back to the row it stood on, so the
  // dataset is exactly as it was.
  const TBookmark keep = was_active ? GetBookmark() : TBookmark{};
  Close();
  std::unique_ptr<TRowStore> previous = std::move(FStore);
  FStore = std::move(Store);
  // Marked stale, so the definitions Open uses are not the old store's.
  FieldDefs().SetUpdated(false);
  try {
    // Open also runs CursorOpen's field checks against the new layout.
    Open();
  } catch (...) {
    // The new rows do not fit the dataset (a persistent field of another type): the old rows stay.
    FStore = std::move(previous);
    FieldDefs().SetUpdated(false);
    if (was_active) {
      try {
        Open();
        // A failure here is handled so that it does not hide the error from the first Open, which
        // is rethrown below.
        if (!keep.empty() && BookmarkValid(keep)) GotoBookmark(keep);
      } catch (...) {
        HandleCurrentException(this);
      }
    }
    // The rows passed in are dropped; the caller's exception propagates.
    throw;
  }
}

void TMemEngineDataSet::EmptyDataSet() {
  RequireActive();
  // A pending edit is cancelled first, so its pending blobs are dropped before the rows go.
  if (State() == dsEdit || State() == dsInsert) Cancel();
  FStore->Clear();
  // Before the first row, so Resync refills the window from the start of the now-empty store.
  FCursor = -1;
  Resync(0);
}

// ---- cursor ----

void TMemEngineDataSet::CursorReadFieldDefs() {
  FieldDefs().Clear();
  // With no store the definitions are left empty.
  if (!FStore) return;
  for (const TColumnDef& c : FStore->Layout().Columns()) FieldDefs().Add(c.Name, c.Type, c.Size, c.Required);
}

void TMemEngineDataSet::CursorOpen() {
  // A dataset opened without loaded rows gets an empty store built from its field definitions.
  if (!FStore) BuildStoreFromFieldDefs();
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  if (DefaultFields()) BuildDefaultFields();
  BindAllFields(true);
  const TRecordLayout& layout = FStore->Layout();
  // A field must hold its column's kind of value at its column's size, or reads and writes would cross
  // into the next value (a persistent field of another type, or a field class that names the type
  // differently, such as fixed characters read as a string field).
  for (int i = 0; i < Fields().Count(); ++i) {
    TField* f = Fields()[i];
    // Only data fields map to columns; calculated and lookup fields live in the calculated area.
    if (f->FieldKind() != fkData) continue;
    const int column = ColumnOf(f);
    TColumnStorage storage;
    std::uint32_t native = 0;
    const bool known = DescribeColumn(f->DataType(), f->IsBlob() ? 0 : f->Size(), storage, native);
    if (column < 0 || !known || storage != layout.Column(static_cast<std::size_t>(column)).Storage ||
        (!f->IsBlob() && static_cast<std::uint32_t>(f->DataSize()) != layout.Column(static_cast<std::size_t>(column)).NativeSize)) {
      // Unbound before raising, so no field stays bound to a dataset that failed to open.
      BindAllFields(false);
      DatabaseErrorFmt(u"Field '%s' does not match the dataset's column of that name", {f->FieldName()}, this);
    }
  }
  // Buffer layout: row data from 0 to DataSize, calculated fields from there, the bookmark at the
  // next multiple of 8, then the flag byte, with the total rounded up to 8. For DataSize 21 and no
  // calculated fields the bookmark sits at 24 and the flag at 24 + sizeof(TRowBookmark).
  SetBookmarkSize(sizeof(TRowBookmark));
  FCalcOffset = layout.DataSize();
  FBookmarkOffset = AlignUp8(FCalcOffset + static_cast<std::uint32_t>(CalcFieldsSize()));
  FFlagOffset = FBookmarkOffset + sizeof(TRowBookmark);
  FBufferSize = AlignUp8(FFlagOffset + 1);
  // Before the first row, so the first fetch returns row 0.
  FCursor = -1;
  FCursorOpen = true;
}

void TMemEngineDataSet::CursorClose() {
  FCursorOpen = false;
  FCursor = -1;
  BindAllFields(false);
  // Persistent fields survive a close; only fields built by default are destroyed.
  if (DefaultFields()) DestroyFields();
}

int TMemEngineDataSet::ColumnOf(const TField* Field) const {
  if (Field == nullptr || Field->FieldKind() != fkData || !FStore) return -1;
  const int no = Field->FieldNo();
  // FieldNo is 1-based: field 3 maps to column 2, and numbers outside 1..ColumnCount give -1.
  return no >= 1 && static_cast<std::size_t>(no) <= FStore->Layout().ColumnCount() ? no - 1 : -1;
}

void TMemEngineDataSet::CopyRowToBuffer(std::size_t Index, TRecordBuffer Buffer) {
  const TRowId id = FStore->IdAt(Index);
  // Pending blobs owned by the buffer are dropped first, since the copy below overwrites their
  // handles and would leave them orphaned.
  if (!FStore->Layout().BlobColumns().empty()) FStore->DiscardPending(Buffer);
  std::memcpy(Buffer, FStore->Data(id), FStore->Layout().DataSize());
  const TRowBookmark bookmark = FStore->BookmarkOf(id);
  std::memcpy(Buffer + FBookmarkOffset, &bookmark, sizeof bookmark);
  Buffer[FFlagOffset] = bfCurrent;
  UpdateCalculatedFields(Buffer);
}

// Rows the filter refuses are skipped by looping; running off either end leaves FCursor at Count
// (EOF) or -1 (BOF).
TFetchResult TMemEngineDataSet::FetchRecord(TRecordBuffer Buffer, TFetchMode Mode, bool DoCheck) {
  const auto count = static_cast<Int64>(FStore->Count());
  switch (Mode) {
    case fmNext:
      for (;;) {
        if (FCursor + 1 >= count) {
          FCursor = count;
          return frEOF;
        }
        ++FCursor;
        CopyRowToBuffer(static_cast<std::size_t>(FCursor), Buffer);
        if (PassesFilter(Buffer)) return frOK;
      }
    case fmPrior:
      for (;;) {
        if (FCursor <= 0) {
          FCursor = -1;
          return frBOF;
        }
        // The min covers a cursor left beyond the end: a cursor at 5 after the store shrinks to 3
        // rows moves to 2.
        FCursor = std::min(FCursor - 1, count - 1);
        CopyRowToBuffer(static_cast<std::size_t>(FCursor), Buffer);
        if (PassesFilter(Buffer)) return frOK;
      }
    case fmCurrent:
      // A cursor before the start reports EOF for an empty store and BOF otherwise.
      if (FCursor < 0) return count == 0 ? frEOF : frBOF;
      if (FCursor >= count) return frEOF;
      CopyRowToBuffer(static_cast<std::size_t>(FCursor), Buffer);
      if (PassesFilter(Buffer)) return frOK;
      // With DoCheck, a current row the filter refuses is raised as not found instead of returning
      // frError.
      if (DoCheck) DatabaseError(msg::SRecordNotFound, this);
      return frError;
  }
  return frError;
}

TRowBookmark TMemEngineDataSet::BufferBookmark(TRecordBuffer Buffer) const {
  TRowBookmark b;
  std::memcpy(&b, Buffer + FBookmarkOffset, sizeof b);
  return b;
}

void TMemEngineDataSet::CursorPost() {
  TDataSet::CursorPost();
  TRecordBuffer buffer = ActiveBuffer();
  // An edit replaces the row at the cursor in place.
  if (State() == dsEdit) {
    if (FCursor < 0 || FCursor >= static_cast<Int64>(FStore->Count())) DatabaseError(msg::SRecordNotFound, this);
    FStore->UpdateRow(FStore->IdAt(static_cast<std::size_t>(FCursor)), buffer);
    return;
  }
  // A new row goes in as a row given whole does; the buffer's flag says whether at the end.
  CursorAddRecord(buffer, ReadBookmarkFlag(buffer) == bfEOF);
}

void TMemEngineDataSet::CursorAddRecord(TRecordBuffer Buffer, bool Append) {
  std::size_t index = FStore->Count();
  // Append puts the row last; a bfBOF flag puts it first; otherwise it goes before the row whose
  // bookmark the buffer carries.
  if (!Append) {
    if (ReadBookmarkFlag(Buffer) == bfBOF) {
      index = 0;
    } else {
      // Before the row whose bookmark the buffer carries; a row deleted meanwhile leaves the end.
      const std::size_t at = FStore->IndexOf(BufferBookmark(Buffer));
      if (at != TRowStore::npos) index = at;
    }
  }
  FStore->InsertRow(index, Buffer);
  // The cursor moves to the new row.
  FCursor = static_cast<Int64>(index);
}

void TMemEngineDataSet::CursorDelete() {
  const auto count = static_cast<Int64>(FStore->Count());
  if (FCursor < 0 || FCursor >= count) DatabaseError(msg::SRecordNotFound, this);
  FStore->DeleteAt(static_cast<std::size_t>(FCursor));
  // The cursor keeps its index, which now names the next row, or the new last row when the last
  // one went: deleting index 2 of 3 leaves min(2, 1) = 1.
  FCursor = std::min(FCursor, count - 2);
}

void TMemEngineDataSet::CursorCancel() {
  // Dropping the buffer's pending blobs discards any blob writes of the edit; the stored row was
  // never changed.
  if (TRecordBuffer buffer = ActiveBuffer()) FStore->DiscardPending(buffer);
}

void TMemEngineDataSet::CursorGotoBookmark(TConstValueBuffer Bookmark) {
  TRowBookmark b;
  // A bookmark shorter than TRowBookmark, or one whose row is gone, is raised as not found.
  if (Bookmark.size() < sizeof b) DatabaseError(msg::SRecordNotFound, this);
  std::memcpy(&b, Bookmark.data(), sizeof b);
  const std::size_t index = FStore->IndexOf(b);
  if (index == TRowStore::npos) DatabaseError(msg::SRecordNotFound, this);
  FCursor = static_cast<Int64>(index);
}

void TMemEngineDataSet::CursorSetToRecord(TRecordBuffer Buffer) {
  CursorGotoBookmark(TConstValueBuffer(Buffer + FBookmarkOffset, sizeof(TRowBookmark)));
}

void TMemEngineDataSet::CursorInitRecord(TRecordBuffer Buffer) {
  // Pending blobs go before InitRecord resets the buffer and loses their handles.
  if (!FStore->Layout().BlobColumns().empty()) FStore->DiscardPending(Buffer);
  FStore->Layout().InitRecord(Buffer);
}

// ---- buffers and bookmarks ----

TRecordBuffer TMemEngineDataSet::AllocateRecordBuffer() {
  // Freed by ReleaseRecordBuffer: the framework holds the window's buffers between the two.
  return new Byte[FBufferSize]();
}

void TMemEngineDataSet::ReleaseRecordBuffer(TRecordBuffer& Buffer) {
  // FStore is checked because buffers may be released after the store is gone; pending blobs go
  // before the buffer does.
  if (Buffer && FStore && !FStore->Layout().BlobColumns().empty()) FStore->DiscardPending(Buffer);
  delete[] Buffer;
  Buffer = nullptr;
}

void TMemEngineDataSet::ReadBookmarkData(TRecordBuffer Buffer, TValueBuffer Data) {
  std::memcpy(Data.data(), Buffer + FBookmarkOffset, std::min(Data.size(), sizeof(TRowBookmark)));
}

void TMemEngineDataSet::WriteBookmarkData(TRecordBuffer Buffer, TConstValueBuffer Data) {
  std::memcpy(Buffer + FBookmarkOffset, Data.data(), std::min(Data.size(), sizeof(TRowBookmark)));
}

TBookmarkFlag TMemEngineDataSet::ReadBookmarkFlag(TRecordBuffer Buffer) { return static_cast<TBookmarkFlag>(Buffer[FFlagOffset]); }

void TMemEngineDataSet::WriteBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) { Buffer[FFlagOffset] = Value; }

void TMemEngineDataSet::ResetCalculatedFields(TRecordBuffer Buffer) {
  if (CalcFieldsSize() > 0) std::memset(Buffer + FCalcOffset, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

bool TMemEngineDataSet::BookmarkValid(const TBookmark& Bookmark) {
  // Valid only at exactly the TRowBookmark size and when its row is still in the store.
  if (!FStore || Bookmark.size() != sizeof(TRowBookmark)) return false;
  TRowBookmark b;
  std::memcpy(&b, Bookmark.data(), sizeof b);
  return FStore->IsLive(b);
}

int TMemEngineDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  // An empty bookmark sorts first; two empty ones are equal.
  if (Bookmark1.empty() || Bookmark2.empty()) return Bookmark1.empty() ? (Bookmark2.empty() ? 0 : -1) : 1;
  // 2 reports that a bookmark no longer names a row.
  if (!BookmarkValid(Bookmark1) || !BookmarkValid(Bookmark2)) return 2;
  TRowBookmark b1, b2;
  std::memcpy(&b1, Bookmark1.data(), sizeof b1);
  std::memcpy(&b2, Bookmark2.data(), sizeof b2);
  const std::size_t i1 = FStore->IndexOf(b1);
  const std::size_t i2 = FStore->IndexOf(b2);
  // Ordered by the rows' current positions in the store.
  return i1 < i2 ? -1 : i1 > i2 ? 1 : 0;
}

// ---- counts and positions ----

int TMemEngineDataSet::GetRecordSize() const { return FStore ? static_cast<int>(FStore->Layout().DataSize()) : 0; }

int TMemEngineDataSet::GetRecordCount() const {
  if (!FStore) return 0;
  // Unfiltered counts are the store's count, capped at INT32_MAX.
  if (!Filtering() || !FCursorOpen) return static_cast<int>(std::min<std::size_t>(FStore->Count(), INT32_MAX));
  // Counting what the filter lets through means asking it about every row.
  auto* self = const_cast<TMemEngineDataSet*>(this);
  std::vector<Byte> scratch(FBufferSize);
  int visible = 0;
  for (std::size_t i = 0; i < FStore->Count(); ++i) {
    self->CopyRowToBuffer(i, scratch.data());
    if (self->RecordPassesFilterEvent(scratch.data())) ++visible;
  }
  return visible;
}

int TMemEngineDataSet::GetRecNo() const {
  TRecordBuffer buffer = ActiveBuffer();
  // -1 while filtering, on an empty dataset, or when the active buffer is not a stored row (an
  // inserted record, for instance); otherwise the 1-based index.
  if (!FStore || buffer == nullptr || !Active() || IsEmpty() || buffer[FFlagOffset] != bfCurrent || Filtering()) return -1;
  const std::size_t index = FStore->IndexOf(BufferBookmark(buffer));
  return index == TRowStore::npos ? -1 : static_cast<int>(index) + 1;
}

void TMemEngineDataSet::SetRecNoValue(int Value) {
  CheckBrowseMode();
  // Out-of-range values, the current number, and any value while filtering are silently ignored.
  if (!FStore || Filtering() || Value < 1 || static_cast<std::size_t>(Value) > FStore->Count() || Value == GetRecNo()) return;
  DoBeforeScroll();
  FCursor = Value - 1;
  // Refills the window around the new cursor row.
  Resync(rmCenter);
  DoAfterScroll();
}

// ---- field values ----

TRecordBuffer TMemEngineDataSet::StateBuffer() const {
  // The probe buffer takes precedence, so field reads during FindRow and Lookup see the probed
  // row.
  if (FProbeBuffer) return FProbeBuffer;
  if (State() == dsOldValue) return ActiveBuffer();
  return TDataSet::StateBuffer();
}

bool TMemEngineDataSet::GetFieldData(TField* Field, TValueBuffer Buffer) {
  TRecordBuffer record = StateBuffer();
  if (record == nullptr) return false;
  const int column = ColumnOf(Field);
  // Fields without a column read from the calculated area.
  if (column < 0) return ReadCalculatedField(record + FCalcOffset, Field, Buffer);
  const auto c = static_cast<std::size_t>(column);
  if (TRecordLayout::IsNull(record, c)) return false;
  const TColumnLayout& l = FStore->Layout().Column(c);
  // Blob columns report only whether they are null; no bytes are copied.
  if (!Buffer.empty() && l.Storage != TColumnStorage::Blob)
    std::memcpy(Buffer.data(), record + l.Offset, std::min<std::size_t>(Buffer.size(), l.NativeSize));
  return true;
}

void TMemEngineDataSet::WriteFieldData(TField* Field, TConstValueBuffer Buffer) {
  TRecordBuffer record = WritableStateBuffer();
  // Validated before anything is written, so a refused value leaves the record unchanged.
  Field->Validate(Buffer);
  const int column = ColumnOf(Field);
  if (column < 0) {
    WriteCalculatedField(record + FCalcOffset, Field, Buffer);
  } else {
    const auto c = static_cast<std::size_t>(column);
    const TColumnLayout& l = FStore->Layout().Column(c);
    if (l.Storage == TColumnStorage::Blob) DatabaseErrorFmt(u"Field '%s' takes its value through a blob stream", {Field->FieldName()}, this);
    // An empty buffer means null: the flag is set and the slot zeroed.
    if (Buffer.empty()) {
      TRecordLayout::SetNull(record, c, true);
      std::memset(record + l.Offset, 0, l.NativeSize);
    } else {
      const std::size_t n = std::min<std::size_t>(Buffer.size(), l.NativeSize);
      std::memcpy(record + l.Offset, Buffer.data(), n);
      // Shorter input is zero-padded to the slot's size.
      if (n < l.NativeSize) std::memset(record + l.Offset + n, 0, l.NativeSize - n);
      // Texts stay terminated whatever the caller passed.
      if (l.Storage == TColumnStorage::AnsiText) record[l.Offset + l.NativeSize - 1] = 0;
      // For a 22-byte wide slot, bytes 20 and 21 are forced to zero.
      if (l.Storage == TColumnStorage::WideText) record[l.Offset + l.NativeSize - 1] = record[l.Offset + l.NativeSize - 2] = 0;
      TRecordLayout::SetNull(record, c, false);
    }
  }
  FieldDataWritten(Field);
}

std::unique_ptr<TStream> TMemEngineDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  RequireActive();
  const int column = ColumnOf(Field);
  if (column < 0 || FStore->Layout().Column(static_cast<std::size_t>(column)).Storage != TColumnStorage::Blob)
    DatabaseErrorFmt(msg::SNotBlobField, {Field ? Field->FieldName() : String()}, this);
  // Read streams are allowed in any state; writing needs an edit or insert in progress.
  if (Mode != bmRead && State() != dsEdit && State() != dsInsert) DatabaseError(msg::SNotEditing, this);
  TRecordBuffer record = StateBuffer();
  if (record == nullptr) {
    // No row: an empty stream over nothing reads as an empty value.
    return std::make_unique<TBytesStream>();
  }
  return std::make_unique<TMemBlobStream>(*this, Field, record, static_cast<std::size_t>(column), Mode);
}

void TMemEngineDataSet::BlobWritten(TField* Field) { FieldDataWritten(Field); }

// ---- saving and loading ----

void TMemEngineDataSet::SaveRowsToStream(TStream& Stream) {
  // Only the store is written, so an edit in progress is settled through CheckBrowseMode first.
  if (Active()) CheckBrowseMode();
  // The store outlives Close, so a closed dataset that has rows can still be saved; only a missing
  // store is refused.
  if (!FStore) DatabaseError(msg::SDataSetClosed, this);
  WriteDataFile(Stream, FMagic, *FStore);
}

void TMemEngineDataSet::SaveRowsToFile(const String& FileName) {
  if (Active()) CheckBrowseMode();
  if (!FStore) DatabaseError(msg::SDataSetClosed, this);
  SaveFileReplacing(FileName, [&](TStream& File) { WriteDataFile(File, FMagic, *FStore); });
}

// The file is read completely before AdoptStore, so a damaged file leaves the dataset untouched.
void TMemEngineDataSet::LoadRowsFromStream(TStream& Stream) { AdoptStore(ReadDataFile(Stream, FMagic)); }

void TMemEngineDataSet::LoadRowsFromFile(const String& FileName) {
  // Others may read the file but not write it while it loads.
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  AdoptStore(ReadDataFile(file, FMagic));
}

// ---- filtering and searching ----

void TMemEngineDataSet::CheckFilterExpression(bool IsFiltered, const String& Text) {
  // Text is refused only when filtering is on, so a filter text can be set while Filtered is
  // false.
  if (IsFiltered && !Text.empty()) DatabaseError(u"Filter expressions are not supported by this dataset; use OnFilterRecord", this);
}

void TMemEngineDataSet::SetFiltered(bool Value) {
  if (Value == Filtered()) return;
  CheckFilterExpression(Value, Filter());
  if (Active()) CheckBrowseMode();
  TDataSet::SetFiltered(Value);
  // The visible rows have changed, so the cursor returns to the first one.
  if (Active()) First();
}

void TMemEngineDataSet::SetFilterText(const String& Value) {
  CheckFilterExpression(Filtered(), Value);
  TDataSet::SetFilterText(Value);
}

void TMemEngineDataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) {
  if (Active()) CheckBrowseMode();
  TDataSet::SetOnFilterRecord(Value);
  // A new handler changes the visible rows only while filtering, so the cursor moves to the first
  // one only then.
  if (Active() && Filtered()) First();
}

bool TMemEngineDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
  TRecordBuffer active = ActiveBuffer();
  // Nothing is copied during an insert, since the active buffer is not a stored row.
  if (!FStore || Buffer == nullptr || active == nullptr || IsEmpty() || State() == dsInsert) return false;
  // Only the row data is copied; the calculated fields and bookmark are not.
  std::memcpy(Buffer, active, FStore->Layout().DataSize());
  return true;
}

namespace {

bool KeyMatches(const TField& Field, const Variant& Key, TLocateOptions Options) {
  // A null or empty key matches only a null field.
  if (VarIsNull(Key) || VarIsEmpty(Key)) return Field.IsNull();
  if (Field.IsNull()) return false;
  if (VarIsStr(Key) && (Options & (loCaseInsensitive | loPartialKey)) != 0) {
    String value = Field.AsString();
    String key = VarToStr(Key);
    if ((Options & loCaseInsensitive) != 0) {
      value = AnsiUpperCase(value);
      key = AnsiUpperCase(key);
    }
    // A partial key compares prefixes: "SM" upper-cased matches "SMITH".
    if ((Options & loPartialKey) != 0) return value.compare(0, key.size(), key) == 0;
    return value == key;
  }
  try {
    // Any other key, or a string key without options, is compared as a variant.
    return VarSameValue(Field.AsVariant(), Key);
  } catch (const EVariantError&) {
    return false;  // a key of a kind the field cannot be compared with matches nothing
  }
}

}  // namespace

std::size_t TMemEngineDataSet::FindRow(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options, std::vector<Byte>& Probe) {
  RequireActive();
  std::vector<TLocateKey> keys;
  if (!GetLocateKeys(KeyFields, KeyValues, keys)) return TRowStore::npos;
  // The caller owns the probe, so Lookup can still read the found row's fields after this returns.
  Probe.assign(FBufferSize, 0);
  struct ProbeGuard {
    TRecordBuffer& Slot;
    // Clears FProbeBuffer on every exit, exceptions included.
    ~ProbeGuard() { Slot = nullptr; }
  } guard{FProbeBuffer};
  for (std::size_t i = 0; i < FStore->Count(); ++i) {
    // Cleared while the row is copied and filtered, so those steps do not read the previous row
    // through StateBuffer.
    FProbeBuffer = nullptr;
    CopyRowToBuffer(i, Probe.data());
    if (!PassesFilter(Probe.data())) continue;
    // Pointed at the probe only for key matching, so field reads see this row.
    FProbeBuffer = Probe.data();
    bool all = true;
    for (std::size_t k = 0; k < keys.size() && all; ++k) all = KeyMatches(*keys[k].Field, keys[k].Value, Options);
    if (all) return i;
  }
  return TRowStore::npos;
}

bool TMemEngineDataSet::Locate(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  CheckBrowseMode();
  std::vector<Byte> probe;
  const std::size_t index = FindRow(KeyFields, KeyValues, Options, probe);
  // Found is set either way; the cursor moves only on a match.
  SetFound(index != TRowStore::npos);
  if (index == TRowStore::npos) return false;
  DoBeforeScroll();
  FCursor = static_cast<Int64>(index);
  // Resync places the found row in the middle of the window.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

Variant TMemEngineDataSet::Lookup(const String& KeyFields, const Variant& KeyValues, const String& ResultFields) {
  std::vector<Byte> probe;
  // Options 0: an exact, case-sensitive match; the cursor is never moved.
  const std::size_t index = FindRow(KeyFields, KeyValues, 0, probe);
  if (index == TRowStore::npos) return Null();
  // Pointed at the found row again, since FindRow's guard cleared it on return.
  FProbeBuffer = probe.data();
  struct ProbeGuard {
    TRecordBuffer& Slot;
    ~ProbeGuard() { Slot = nullptr; }
  } guard{FProbeBuffer};
  std::vector<TField*> fields;
  GetLookupResultFields(ResultFields, fields);
  // Each result field is read through StateBuffer, so it comes from the probed row.
  return LookupResult(fields, [](TField* f) { return f->AsVariant(); });
}
