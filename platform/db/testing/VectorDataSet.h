// TVectorDataSet: the smallest engine that honours the whole engine contract of TDataSet (DataSet.h), for
// the framework's tests and benchmark. Rows live in a vector; a record buffer is
//
// | part            | size             | content                                                    |
// |-----------------|------------------|------------------------------------------------------------|
// | data area       | RecordSize       | per data field: has-value byte, then its native value;       |
// |                 |                  | blob fields hold a 32-bit handle into the engine's blob table |
// | calculated area | CalcFieldsSize   | the framework's calculated-area layout                      |
// | bookmark        | 4                | the row's number, given once (never reused while open)      |
// | flag            | 1                | TBookmarkFlag                                               |
//
// It inserts at its own cursor position and checks that the framework put the cursor on the row the
// inserted buffer names, so a framework fault shows up as an exception here rather than as a row in the
// wrong place. It counts CursorSetToRecord calls, so tests can see that a path does not search.
// OnFilterRecord filters when Filtered; MasterSource/MasterFields/DetailFields make it a detail.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/db/DB.h"
#include "platform/rtl/SysUtils.h"

class TVectorDataSet : public TDataSet {
  VELLUM_CLASS(TVectorDataSet)
 public:
  // A master change and the master being disabled both go to MasterChanged, which sends an open
  // detail back to its first matching row.
  explicit TVectorDataSet(TComponent* AOwner) : TDataSet(AOwner), FMasterLink(this) {
    FMasterLink.OnMasterChange = [this](TObject*) { MasterChanged(); };
    FMasterLink.OnMasterDisable = [this](TObject*) { MasterChanged(); };
  }
  // Close can raise, and an exception escaping a destructor would end the program, so it goes to
  // HandleCurrentException instead.
  ~TVectorDataSet() override {
    try {
      Close();
    } catch (...) {
      HandleCurrentException(this);
    }
  }

  using TDataSet::GetFieldData;
  using TDataSet::WriteFieldData;

  // Rows held (ignoring the filter) and the calls the tests watch.
  int RowCount() const { return static_cast<int>(FRows.size()); }
  int SetToRecordCalls() const { return FSetToRecordCalls; }
  void ResetCallCounts() { FSetToRecordCalls = 0; }
  // Empties the rows while open (like a memory table's EmptyDataSet).
  void EmptyDataSet() {
    FRows.clear();
    // The rows' blob handles index FBlobs, so the blob table is emptied along with the rows.
    FBlobs.clear();
    FCurRec = -1;
    // With the cursor before the first row, Resync refetches the window, which now finds no rows.
    if (Active()) Resync(0);
  }
  void Reserve(std::size_t Rows) { FRows.reserve(Rows); }
  // Keeps only the row posted last, overwriting it in place: the engine then stores nothing per row,
  // which isolates the framework's own cost in the benchmark.
  void SetKeepOnlyLastRow(bool Value) { FKeepOnlyLastRow = Value; }
  // Behaves like an engine whose fmCurrent fetch does not test the filter (tests of the framework's
  // own guard).
  void SetCurrentIgnoresFilter(bool Value) { FCurrentIgnoresFilter = Value; }

  // Master/detail: rows whose DetailFields equal the master's MasterFields.
  void SetMasterSource(TDataSource* Value) {
    // A source that IsLinkedTo reports as already linked to this dataset would form a
    // master-detail cycle, so it raises; a null source just unlinks.
    if (Value && IsLinkedTo(Value)) DatabaseError(msg::SCircularDataLink, this);
    FMasterLink.SetDataSource(Value);
  }
  void SetMasterFields(const String& Value) { FMasterLink.SetFieldNames(Value); }
  void SetDetailFields(const String& Value) { FDetailFields = Value; }

  bool Locate(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options) override {
    CheckBrowseMode();
    // FindRow walks the rows in storage order and skips rows that the detail link or the filter
    // handler rejects.
    const int row = FindRow(KeyFields, KeyValues, Options);
    if (row < 0) return false;
    DoBeforeScroll();
    FCurRec = row;
    // The scroll events bracket the move, and Resync with rmExact | rmCenter rebuilds the window
    // around the found row.
    Resync(rmExact | rmCenter);
    DoAfterScroll();
    return true;
  }

  Variant Lookup(const String& KeyFields, const Variant& KeyValues, const String& ResultFields) override {
    const int row = FindRow(KeyFields, KeyValues, 0);
    if (row < 0) return Null();
    std::vector<TField*> fields;
    GetLookupResultFields(ResultFields, fields);
    // Options 0 means an exact, case-sensitive match. The result fields are read with the found
    // row as the dsFilter buffer, so neither the cursor nor the window's buffers move.
    return WithRowInFilterState(row, [&] { return LookupResult(fields, [](TField* f) { return f->AsVariant(); }); });
  }

  bool BookmarkValid(const TBookmark& Bookmark) override {
    // Bookmark numbers are not reused while the dataset is open, so the bookmark of a deleted row,
    // or of a row renumbered under SetKeepOnlyLastRow, stops being valid.
    return Bookmark.size() == 4 && IndexOfBookmark(LoadInt(Bookmark.data())) >= 0;
  }

  // Bookmarks are ordered by present storage position, not by number. A row inserted at index 0
  // after row 1 was posted gets bookmark 2, yet it compares before 1. A bookmark no longer held
  // maps to -1 and sorts first.
  int CompareBookmarks(const TBookmark& B1, const TBookmark& B2) override {
    if (B1.empty() || B2.empty()) return TDataSet::CompareBookmarks(B1, B2);
    const int a = IndexOfBookmark(LoadInt(B1.data()));
    const int b = IndexOfBookmark(LoadInt(B2.data()));
    return a < b ? -1 : (a > b ? 1 : 0);
  }

  bool GetFieldData(TField* Field, TValueBuffer Buffer) override {
    // The buffer is chosen by state through StateBuffer, so filter scans read the probed row and
    // dsOldValue reads the stored row.
    const Byte* buf = ActiveRecBuf();
    if (!buf) return false;
    // Calculated and lookup values live in the calculated area, which starts right after the data
    // area.
    if (Field->FieldKind() == fkCalculated || Field->FieldKind() == fkLookup)
      return ReadCalculatedField(buf + FRecordSize, Field, Buffer);
    const Byte* slot = buf + SlotOffset(Field);
    if (slot[0] == 0) return false;
    // Has-value byte 0 has already returned null. A zero-size Buffer copies nothing and only
    // reports that a value is present.
    const std::size_t n = std::min(Buffer.size(), SlotSize(Field));
    if (n) std::memcpy(Buffer.data(), slot + 1, n);
    return true;
  }

  void WriteFieldData(TField* Field, TConstValueBuffer Buffer) override {
    const TDataSetState s = State();
    Byte* buf = WritableStateBuffer();
    // Read-only fields can still be written while keys are set, calculated fields are computed or
    // a filter is running.
    if (Field->ReadOnly() && s != dsSetKey && s != dsCalcFields && s != dsFilter)
      DatabaseErrorFmt(msg::SFieldReadOnly, {Field->DisplayName()}, this);
    // Validate runs before any slot byte is written, so a value it rejects by raising leaves the
    // buffer unchanged.
    Field->Validate(Buffer);
    if (Field->FieldKind() == fkCalculated || Field->FieldKind() == fkLookup) {
      WriteCalculatedField(buf + FRecordSize, Field, Buffer);
    } else {
      Byte* slot = buf + SlotOffset(Field);
      const std::size_t size = SlotSize(Field);
      if (Buffer.empty()) {
        slot[0] = 0;
      } else {
        slot[0] = 1;
        const std::size_t n = std::min(Buffer.size(), size);
        std::memcpy(slot + 1, Buffer.data(), n);
        // A shorter value is zero-filled. For example, a 2-byte value in a 4-byte slot fills the
        // first two value bytes and zeroes the last two.
        if (n < size) std::memset(slot + 1 + n, 0, size - n);
      }
    }
    FieldDataWritten(Field);
  }

  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override {
    if (!Field->IsBlob()) DatabaseErrorFmt(msg::SNotBlobField, {Field->DisplayName()}, this);
    // The caller owns the stream, and written data reaches the record buffer only when the stream
    // is destroyed.
    return std::make_unique<BlobStream>(*this, Field, Mode);
  }

 protected:
  // ---- cursor ----------------------------------------------------------------------------------------
  void CursorOpen() override {
    if (FieldDefs().Count() == 0) CursorReadFieldDefs();
    if (DefaultFields()) BuildDefaultFields();
    BindAllFields(true);
    // One slot per data field, in field order (nested definitions may repeat field numbers, so the
    // slot is found by the field itself).
    FSlots.clear();
    FRecordSize = 0;
    for (TField* f : Fields()) {
      // Calculated and lookup fields get no slot, because their values sit in the calculated area.
      if (f->FieldKind() != fkData && f->FieldKind() != fkInternalCalc) continue;
      // A field without a number takes its 1-based slot position, so the third slot's field gets
      // 3.
      if (f->FieldNo() <= 0) f->SetFieldNo(static_cast<int>(FSlots.size()) + 1);
      // A blob slot holds only the 4-byte handle into FBlobs.
      const int size = f->IsBlob() ? 4 : f->DataSize();
      FSlots.push_back({f, FRecordSize, size});
      // Each slot is a has-value byte followed by the value. Fields of sizes 4 and 8 get offsets 0
      // and 5 and a RecordSize of 14.
      FRecordSize += 1 + size;
    }
    FBookmarkOffset = FRecordSize + CalcFieldsSize();
    FBufferSize = FBookmarkOffset + 5;
    SetBookmarkSize(4);
    FCurRec = -1;
    // Numbers restart at each open and are pre-incremented on post, so the first row gets 1.
    FLastBookmark = 0;
    FOpen = true;
  }

  void CursorClose() override {
    FRows.clear();
    FBlobs.clear();
    FSlots.clear();
    BindAllFields(false);
    FOpen = false;
  }

  bool CursorIsOpen() const override { return FOpen; }

  TFetchResult FetchRecord(TRecordBuffer Buffer, TFetchMode Mode, bool DoCheck) override {
    const int count = RowCount();
    switch (Mode) {
      // The fetch fails at either sentinel (-1 or RowCount) and on a row the filter or the link
      // hides, unless SetCurrentIgnoresFilter makes it copy the row regardless.
      case fmCurrent:
        if (FCurRec < 0 || FCurRec >= count ||
            !(FCurrentIgnoresFilter ? (CopyRow(FCurRec, Buffer), true) : CopyIfVisible(FCurRec, Buffer))) {
          if (DoCheck) DatabaseError(u"No current record", this);
          return frError;
        }
        break;
      case fmNext: {
        // The scan skips hidden rows going forward. Reaching the end parks the cursor at RowCount,
        // so a later fmPrior starts from the last row.
        int i = FCurRec + 1;
        while (i < count && !CopyIfVisible(i, Buffer)) ++i;
        if (i >= count) {
          FCurRec = count;
          return frEOF;
        }
        FCurRec = i;
        break;
      }
      case fmPrior: {
        // From the after-last position the scan starts at the last row: with 3 rows and FCurRec at
        // 3, i is 2.
        int i = std::min(FCurRec, count) - 1;
        while (i >= 0 && !CopyIfVisible(i, Buffer)) --i;
        if (i < 0) {
          FCurRec = -1;
          return frBOF;
        }
        FCurRec = i;
        break;
      }
    }
    WriteBookmarkFlag(Buffer, bfCurrent);
    UpdateCalculatedFields(Buffer);
    return frOK;
  }

  // These sentinels make the next fmNext fetch the first visible row and the next fmPrior fetch
  // the last.
  void CursorFirst() override { FCurRec = -1; }
  void CursorLast() override { FCurRec = RowCount(); }

  void CursorPost() override {
    TDataSet::CursorPost();
    TRecordBuffer buf = ActiveBuffer();
    if (State() == dsEdit) {
      // An edit overwrites the stored row in place, and keeps its bookmark, but only after
      // checking that the cursor is on the row the buffer names.
      RequireCursorOn(buf);
      std::memcpy(FRows[static_cast<std::size_t>(FCurRec)].Data.data(), buf, static_cast<std::size_t>(FRecordSize));
      return;
    }
    // This branch applies to appends once one row exists. The very first post still takes the
    // normal append path, because RowCount is 0 then.
    if (FKeepOnlyLastRow && RowCount() == 1 && ReadBookmarkFlag(buf) == bfEOF) {
      Row& only = FRows.front();
      // Each post gets a fresh number, so the previous row's bookmark stops being valid.
      only.Bookmark = ++FLastBookmark;
      std::memcpy(only.Data.data(), buf, static_cast<std::size_t>(FRecordSize));
      FCurRec = 0;
      return;
    }
    Row row;
    row.Bookmark = ++FLastBookmark;
    row.Data.assign(buf, buf + FRecordSize);
    // The bookmark flag that the framework wrote into the buffer says where the new row goes.
    switch (ReadBookmarkFlag(buf)) {
      case bfEOF:
        if (FCurRec != RowCount()) Fault(u"append with the cursor not after the last row");
        FRows.push_back(std::move(row));
        FCurRec = RowCount() - 1;
        break;
      case bfBOF:
        if (FCurRec != -1) Fault(u"insert into an empty window with the cursor not before the first row");
        FRows.insert(FRows.begin(), std::move(row));
        FCurRec = 0;
        break;
      default:
        RequireCursorOn(buf);
        // The new row takes the cursor's index, the row the cursor stood on moves down one, and
        // FCurRec then names the new row.
        FRows.insert(FRows.begin() + FCurRec, std::move(row));
        break;
    }
  }

  // A row given whole: at the end, or before the row the cursor stands on (first before the first row).
  void CursorAddRecord(TRecordBuffer Buffer, bool Append) override {
    if (State() != dsInsert) Fault(u"a row added outside insert state");
    Row row;
    row.Bookmark = ++FLastBookmark;
    row.Data.assign(Buffer, Buffer + FRecordSize);
    if (Append) {
      if (FCurRec != RowCount()) Fault(u"append with the cursor not after the last row");
      FRows.push_back(std::move(row));
      FCurRec = RowCount() - 1;
      return;
    }
    // Clamping maps the sentinels: from before the first row (-1) the row goes to index 0, and
    // from after the last it goes to the end. FCurRec then names the new row.
    FCurRec = std::clamp(FCurRec, 0, RowCount());
    FRows.insert(FRows.begin() + FCurRec, std::move(row));
  }

  void CursorDelete() override {
    if (FCurRec < 0 || FCurRec >= RowCount()) return;
    FRows.erase(FRows.begin() + FCurRec);
    // Deleting the last row moves the cursor to the new last row; emptying the table leaves the
    // cursor at -1.
    if (FCurRec >= RowCount()) FCurRec = RowCount() - 1;
  }

  void CursorGotoBookmark(TConstValueBuffer Bookmark) override {
    const int i = Bookmark.size() == 4 ? IndexOfBookmark(LoadInt(Bookmark.data())) : -1;
    if (i < 0) DatabaseError(u"Bookmark not found", this);
    FCurRec = i;
  }

  void CursorSetToRecord(TRecordBuffer Buffer) override {
    // The call is counted so tests can prove that a path avoids this bookmark search, which is
    // linear in the row count.
    ++FSetToRecordCalls;
    Byte bm[4];
    ReadBookmarkData(Buffer, bm);
    CursorGotoBookmark(bm);
  }

  void CursorInitRecord(TRecordBuffer Buffer) override {
    // Zeroing the data and calculated areas sets every has-value byte to 0, so all fields start
    // null. The bookmark and flag are left to the framework.
    std::memset(Buffer, 0, static_cast<std::size_t>(FBookmarkOffset));
  }

  TRecordBuffer AllocateRecordBuffer() override {
    FBufferPool.push_back(std::make_unique<Byte[]>(static_cast<std::size_t>(FBufferSize)));
    return FBufferPool.back().get();
  }

  void ReleaseRecordBuffer(TRecordBuffer& Buffer) override {
    auto it = std::find_if(FBufferPool.begin(), FBufferPool.end(), [&](const auto& p) { return p.get() == Buffer; });
    if (it != FBufferPool.end()) FBufferPool.erase(it);
    Buffer = nullptr;
  }

  void ReadBookmarkData(TRecordBuffer Buffer, TValueBuffer Data) override {
    std::memcpy(Data.data(), Buffer + FBookmarkOffset, std::min<std::size_t>(4, Data.size()));
  }
  void WriteBookmarkData(TRecordBuffer Buffer, TConstValueBuffer Data) override {
    std::memcpy(Buffer + FBookmarkOffset, Data.data(), std::min<std::size_t>(4, Data.size()));
  }
  TBookmarkFlag ReadBookmarkFlag(TRecordBuffer Buffer) override {
    return static_cast<TBookmarkFlag>(Buffer[FBookmarkOffset + 4]);
  }
  void WriteBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override { Buffer[FBookmarkOffset + 4] = Value; }

  void ResetCalculatedFields(TRecordBuffer Buffer) override {
    if (CalcFieldsSize() > 0) std::memset(Buffer + FRecordSize, 0, static_cast<std::size_t>(CalcFieldsSize()));
  }

  int GetRecordSize() const override { return FRecordSize; }
  int GetRecordCount() const override {
    // Without a filter or an active master link the raw count is exact. Otherwise every row is
    // tested, which runs the filter handler once per row.
    if (!Filtered() && !FMasterLink.Active()) return RowCount();
    int n = 0;
    for (int i = 0; i < RowCount(); ++i)
      if (const_cast<TVectorDataSet*>(this)->RowVisible(i)) ++n;
    return n;
  }
  int GetRecNo() const override {
    if (State() != dsBrowse && State() != dsEdit) return -1;
    if (IsEmpty()) return -1;
    // The number counts the visible rows up to and including the current one. With rows 0 to 3 and
    // row 1 hidden, the row at index 3 is number 3. A current bookmark that is no longer held
    // gives 0.
    const int i = IndexOfBookmark(LoadInt(ActiveBuffer() + FBookmarkOffset));
    int n = 0;
    for (int k = 0; k <= i; ++k)
      if (const_cast<TVectorDataSet*>(this)->RowVisible(k)) ++n;
    return n;
  }
  // The Value-th visible row (from 1); a number outside the rows leaves the cursor where it is.
  void SetRecNoValue(int Value) override {
    CheckBrowseMode();
    // Asking for the current number does nothing and fires no scroll events.
    if (Value < 1 || Value == GetRecNo()) return;
    int n = 0;
    for (int i = 0; i < RowCount(); ++i) {
      if (!RowVisible(i) || ++n != Value) continue;
      DoBeforeScroll();
      FCurRec = i;
      Resync(rmExact | rmCenter);
      DoAfterScroll();
      return;
    }
  }
  TDataSource* GetDataSource() const override { return FMasterLink.DataSource(); }

 private:
  // A stored row is its bookmark number plus the RecordSize bytes of its data area; the calculated
  // area and the flag are not kept.
  struct Row {
    std::int32_t Bookmark = 0;
    std::vector<Byte> Data;
  };
  // A slot gives where a data field's has-value byte sits in the data area and the size of the
  // value that follows it.
  struct Slot {
    const TField* Field = nullptr;
    int Offset = 0;
    int Size = 0;
  };

  // The blob stream: the value of the field in the buffer of the moment; it stores on destruction.
  class BlobStream : public TMemoryStream {
   public:
    BlobStream(TVectorDataSet& Owner, TField* Field, TBlobStreamMode Mode)
        : FOwner(Owner), FField(Field), FBuffer(Owner.ActiveRecBuf()), FMode(Mode) {
      if (Mode != bmRead && Owner.State() != dsEdit && Owner.State() != dsInsert)
        DatabaseError(msg::SNotEditing, &Owner);
      if (Mode == bmWrite) {
        // A write-mode stream starts empty and counts as modified, so destroying it unwritten
        // stores null.
        FModified = true;
      } else if (FBuffer) {
        // Handle 0 means null; any other handle is a 1-based index into FBlobs.
        const std::uint32_t h = FOwner.BlobHandleIn(FBuffer, FField);
        if (h) {
          const TBytes& v = FOwner.FBlobs[h - 1];
          if (!v.empty()) TMemoryStream::Write(v.data(), static_cast<Int64>(v.size()));
          Seek(0, TSeekOrigin::soBeginning);
        }
      }
    }
    ~BlobStream() override {
      // The value is stored only when something was written, a buffer exists and the mode allows
      // writing.
      if (!FModified || !FBuffer || FMode == bmRead) return;
      try {
        const auto* p = static_cast<const Byte*>(Memory());
        // StoreBlob appends a new FBlobs entry and points the slot at it, leaving the earlier
        // entry in the table.
        FOwner.StoreBlob(FBuffer, FField, TBytes(p, p + Size()));
        FOwner.DispatchDataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(FField));
      } catch (...) {
        HandleCurrentException(&FOwner);
      }
    }
    Int64 Write(const void* Buffer, Int64 Count) override {
      FModified = true;
      return TMemoryStream::Write(Buffer, Count);
    }

   private:
    TVectorDataSet& FOwner;
    TField* FField;
    TRecordBuffer FBuffer;
    TBlobStreamMode FMode;
    bool FModified = false;
  };

  // memcpy reads the 4 bytes whatever their alignment; the bookmark offset need not be a multiple
  // of 4, as with an offset of 14 when there are no calculated fields.
  static std::int32_t LoadInt(const Byte* p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }

  [[noreturn]] void Fault(const char16_t* What) { throw EDatabaseError(String(u"TVectorDataSet: ") + What); }

  void RequireCursorOn(TRecordBuffer Buffer) {
    // The cursor must stand on a real row whose bookmark equals the one stored in the buffer.
    if (FCurRec < 0 || FCurRec >= RowCount() ||
        FRows[static_cast<std::size_t>(FCurRec)].Bookmark != LoadInt(Buffer + FBookmarkOffset))
      Fault(u"the cursor is not on the row the buffer names");
  }

  int IndexOfBookmark(std::int32_t Bookmark) const {
    for (int i = 0; i < RowCount(); ++i)
      if (FRows[static_cast<std::size_t>(i)].Bookmark == Bookmark) return i;
    return -1;
  }

  const Slot& SlotOf(const TField* Field) const {
    // Slots are matched by field pointer, so a calculated or lookup field, or any field missing
    // from FSlots, raises.
    for (const Slot& slot : FSlots)
      if (slot.Field == Field) return slot;
    throw EDatabaseError(u"TVectorDataSet: field " + Field->FieldName() + u" has no slot");
  }
  std::size_t SlotSize(const TField* Field) const { return static_cast<std::size_t>(SlotOf(Field).Size); }
  int SlotOffset(const TField* Field) const { return SlotOf(Field).Offset; }

  std::uint32_t BlobHandleIn(const Byte* Buffer, const TField* Field) const {
    const Byte* slot = Buffer + SlotOffset(Field);
    if (slot[0] == 0) return 0;
    std::uint32_t h;
    std::memcpy(&h, slot + 1, 4);
    return h;
  }

  void StoreBlob(Byte* Buffer, const TField* Field, TBytes Value) {
    Byte* slot = Buffer + SlotOffset(Field);
    if (Value.empty()) {
      slot[0] = 0;
      return;
    }
    FBlobs.push_back(std::move(Value));
    // The handle is the new table size: the first blob gets handle 1 and is read back from
    // FBlobs[0].
    const auto h = static_cast<std::uint32_t>(FBlobs.size());
    slot[0] = 1;
    std::memcpy(slot + 1, &h, 4);
  }

  // The framework's choice, but for the row a scan probes and the stored row of dsOldValue.
  TRecordBuffer StateBuffer() const override {
    switch (State()) {
      case dsFilter:
        // A scan in progress reads the row it is probing; otherwise reads go to the framework's
        // filter buffer.
        return FScanBuffer ? FScanBuffer : FilterBuffer();
      case dsOldValue: {
        if (IsEmpty()) return nullptr;
        const int i = IndexOfBookmark(LoadInt(ActiveBuffer() + FBookmarkOffset));
        // The stored row still holds the values from before an edit, because edits reach FRows
        // only in CursorPost. The result is null when the dataset is empty or the row is not held.
        return i < 0 ? nullptr : const_cast<Byte*>(FRows[static_cast<std::size_t>(i)].Data.data());
      }
      default:
        return TDataSet::StateBuffer();
    }
  }
  Byte* ActiveRecBuf() const { return StateBuffer(); }

  void CopyRow(int Index, TRecordBuffer Buffer) {
    const Row& row = FRows[static_cast<std::size_t>(Index)];
    std::memcpy(Buffer, row.Data.data(), static_cast<std::size_t>(FRecordSize));
    std::memcpy(Buffer + FBookmarkOffset, &row.Bookmark, 4);
  }

  bool RowVisible(int Index) {
    if (!Filtered() && !FMasterLink.Active()) return true;
    return WithRowInFilterState(Index, [&] { return Accepts(); });
  }

  // Copies the row into the buffer and tests it against the detail link and the filter.
  bool CopyIfVisible(int Index, TRecordBuffer Buffer) {
    CopyRow(Index, Buffer);
    if (!Filtered() && !FMasterLink.Active()) return true;
    // With no scan buffer set, dsFilter reads during the filter event go to the framework's filter
    // buffer.
    FScanBuffer = nullptr;
    if (!MatchesMaster(Buffer)) return false;
    return !Filtered() || RecordPassesFilterEvent(Buffer);
  }

  // Reads the row in FScanBuffer. When a filter is on but has no handler, every row is accepted.
  bool Accepts() { return MatchesMaster(FScanBuffer) && (!Filtered() || !OnFilterRecord() || FilterAccepts()); }

  bool FilterAccepts() {
    bool accept = true;
    OnFilterRecord()(*this, accept);
    return accept;
  }

  bool MatchesMaster(TRecordBuffer Buffer) {
    if (!FMasterLink.Active() || FMasterLink.Fields().empty() || FDetailFields.empty()) return true;
    std::vector<TField*> detail;
    GetFieldList(detail, FDetailFields);
    Byte* save = FScanBuffer;
    FScanBuffer = Buffer;
    const TDataSetState s = SetTempState(dsFilter);
    bool same = true;
    try {
      // Fields pair up by position, up to the shorter list. With MasterFields ID and DetailFields
      // CustomerID, a row matches when its CustomerID equals the master's ID.
      for (std::size_t i = 0; i < detail.size() && i < FMasterLink.Fields().size(); ++i)
        if (!VarSameValue(detail[i]->AsVariant(), FMasterLink.Fields()[i]->AsVariant())) same = false;
    } catch (...) {
      // The state and the scan buffer are restored on both paths, so a failing read leaves nothing
      // switched.
      RestoreState(s);
      FScanBuffer = save;
      throw;
    }
    RestoreState(s);
    FScanBuffer = save;
    return same;
  }

  template <class F>
  auto WithRowInFilterState(int Index, F&& Body) -> decltype(Body()) {
    std::vector<Byte> scratch(static_cast<std::size_t>(FBufferSize));
    CopyRow(Index, scratch.data());
    // The previous scan buffer is saved and restored so that calls can nest; Accepts inside the
    // body runs MatchesMaster, which swaps the buffer again.
    Byte* save = FScanBuffer;
    FScanBuffer = scratch.data();
    const TDataSetState s = SetTempState(dsFilter);
    try {
      auto result = Body();
      RestoreState(s);
      FScanBuffer = save;
      return result;
    } catch (...) {
      RestoreState(s);
      FScanBuffer = save;
      throw;
    }
  }

  int FindRow(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
    std::vector<TLocateKey> keys;
    if (!GetLocateKeys(KeyFields, KeyValues, keys)) return -1;
    for (int i = 0; i < RowCount(); ++i) {
      const bool hit = WithRowInFilterState(i, [&] {
        // Rows that the link or the filter handler rejects are skipped, and the first accepted
        // match in storage order wins.
        if (!Accepts()) return false;
        for (const TLocateKey& key : keys) {
          const Variant have = key.Field->AsVariant();
          // The case-insensitive comparison applies only to string key values; other values use
          // VarSameValue.
          if ((Options & loCaseInsensitive) != 0 && VarIsStr(key.Value)) {
            if (!AnsiSameText(VarToStr(have), VarToStr(key.Value))) return false;
          } else if (!VarSameValue(have, key.Value)) {
            return false;
          }
        }
        return true;
      });
      if (hit) return i;
    }
    return -1;
  }

  void MasterChanged() {
    if (!Active()) return;
    CheckBrowseMode();
    First();
  }

  std::vector<Row> FRows;
  std::vector<TBytes> FBlobs;
  std::vector<Slot> FSlots;
  std::vector<std::unique_ptr<Byte[]>> FBufferPool;
  TMasterDataLink FMasterLink;
  String FDetailFields;
  Byte* FScanBuffer = nullptr;
  int FRecordSize = 0;
  int FBookmarkOffset = 0;
  int FBufferSize = 0;
  // This is an index into FRows, where -1 means before the first row and RowCount() means after
  // the last.
  int FCurRec = -1;
  std::int32_t FLastBookmark = 0;
  int FSetToRecordCalls = 0;
  bool FOpen = false;
  bool FKeepOnlyLastRow = false;
  bool FCurrentIgnoresFilter = false;
};
