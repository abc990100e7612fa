/*
 * Implements the dataset base on top of engine slots (the Cursor* methods, FetchRecord, the
 * bookmark readers and writers, GetFieldData and WriteFieldData). Rows live in a window of record
 * buffers, FBuffers, which holds FBufferCount + 1 entries. The entry at index FRecordCount is
 * always a spare that the next fetch fills. Navigation, editing and refresh move rows through this
 * window, then tell the attached data sources through DispatchDataEvent. An open runs StartCursor
 * and then OpenCursorComplete, and a close runs StopCursor. SetTempState must be paired with
 * RestoreState, because it raises FDisableCount to keep controls from hearing the temporary state.
 */
#include "platform/db/DataSet.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/Bcd.h"
#include "platform/rtl/SysUtils.h"

// ==== errors and the default exception route ==============================================================

void DatabaseError(const String& Message, const TComponent* Component) {
  // Prefixes the message with the component's name only when that name is not empty. This function
  // always throws and never returns.
  if (Component && !Component->Name().empty()) throw EDatabaseError(Component->Name() + u": " + Message);
  throw EDatabaseError(Message);
}

void DatabaseErrorFmt(std::u16string_view Fmt, std::initializer_list<TVarRec> Args, const TComponent* Component) {
  DatabaseError(Format(Fmt, Args), Component);
}

// Reads from Pos up to the next ';', trims the result, and moves Pos past the ';' or to the end.
// Example: for "A; B" with Pos 0, the call returns "A" and sets Pos to 2. The next call returns
// "B" and sets Pos to 4, the size.
String ExtractFieldName(std::u16string_view Fields, std::size_t& Pos) {
  std::size_t i = Pos;
  while (i < Fields.size() && Fields[i] != u';') ++i;
  // Pos is clamped so that a Pos beyond the end gives an empty name instead of making substr
  // throw.
  String name = Trim(Fields.substr(std::min(Pos, Fields.size()), i - std::min(Pos, Fields.size())));
  Pos = i < Fields.size() ? i + 1 : i;
  return name;
}

// ==== construction ======================================================================================

TDataSet::TDataSet(TComponent* AOwner)
    : TComponent(AOwner),
      FFields(std::make_unique<TFields>(this)),
      FAggFields(std::make_unique<TFields>(this)),
      FFieldDefs(std::make_unique<TFieldDefs>(this)),
      FIndexDefs(std::make_unique<TIndexDefs>(this)),
      FFieldDefList(std::make_unique<TFieldDefList>()) {}

TDataSet::~TDataSet() {
  // The destroying mark comes first. SetActive reads it to skip the before-close and after-close
  // events.
  TComponent::SetState(csDestroying, true);
  // An engine closes itself in its own destructor: its slots are gone by now. Report one that did not,
  // rather than call into a destroyed engine.
  if (FState != dsInactive)
    HandleDefaultException(this, EDatabaseError(u"A dataset was destroyed while open: " + ClassName()));
  // Sources that still show this dataset go blank; their links hear that the data went inactive.
  std::vector<TDataSource*> sources;
  // The list is swapped out so that anything UpdateState does to FDataSources, such as
  // RemoveDataSource erasing from it, cannot disturb this loop.
  sources.swap(FDataSources);
  for (TDataSource* ds : sources) {
    // The link is cleared before UpdateState runs, so the source sees that it has no dataset.
    ds->FDataSet = nullptr;
    ds->UpdateState();
  }
  FFields->Clear();
  FAggFields->Clear();
}

// ==== opening and closing =================================================================================

void TDataSet::RequireActive() const {
  if (!Active()) DatabaseError(msg::SDataSetClosed, this);
}

void TDataSet::RequireInactive() const {
  if (Active()) DatabaseError(msg::SDataSetOpen, this);
}

// An Active value streamed during loading was only recorded. The open happens here, after every
// other property has been read.
void TDataSet::Loaded() {
  TComponent::Loaded();
  if (FStreamedActive) {
    FStreamedActive = false;
    SetActive(true);
  }
}

void TDataSet::SetActive(bool Value) {
  // While the component is being read or loaded, the value is only remembered; Loaded applies it
  // later.
  if (HasState(csReading) || HasState(csLoading)) {
    FStreamedActive = Value;
    return;
  }
  // Returns early when the requested state is already in effect, so a repeated SetActive(true)
  // does not reopen the cursor.
  if (Value == Active()) return;
  if (Value) {
    DoBeforeOpen();
    StartCursor(false);
    OpenCursorComplete();
    DoAfterOpen();
    // AfterScroll fires only when the open produced at least one row.
    if (!IsEmpty()) DoAfterScroll();
  } else {
    const bool destroying = HasState(csDestroying);
    if (!destroying) DoBeforeClose();
    // The state goes inactive before the cursor stops, so controls hear deUpdateState (sent
    // through SetState) while the buffers still exist.
    SetState(dsInactive);
    StopCursor();
    if (!destroying) DoAfterClose();
  }
}

// With InfoQuery set, only the field definitions are read and nothing is opened.
void TDataSet::StartCursor(bool InfoQuery) {
  if (InfoQuery) {
    CursorReadFieldDefs();
    return;
  }
  // Records whether the open starts with no fields at all.
  FDefaultFields = FFields->Count() == 0;
  FState = dsOpening;
  // Reset so that the layout runs here when CursorOpen did not lay out the calculated fields
  // itself, for example through BindAllFields.
  FCalcFieldsLaidOut = false;
  try {
    CursorOpen();
    if (!FCalcFieldsLaidOut) CalculateCalcFieldsLayout();
    // Buffers kept from the last close are offered to the engine. If the engine refuses them, they
    // are released. Those accepted feed SetBufferCount before it allocates new ones.
    if (!FKeptBuffers.empty() && !ReviveRecordBuffers(FKeptBuffers)) ReleaseBuffers(FKeptBuffers);
    ClearBuffers();
    UpdateBufferCount();
    // More kept than this open's window takes.
    ReleaseBuffers(FKeptBuffers);
  } catch (...) {
    // Leave nothing half open: the buffers, the cursor and any field made on the way go.
    try {
      FreeBuffers();
      ReleaseBuffers(FKeptBuffers);
      if (CursorIsOpen()) CursorClose();
    } catch (...) {
      // A failure during cleanup is reported rather than thrown, so the original exception is the
      // one rethrown below.
      HandleCurrentException(this);
    }
    DestroyAutomaticFields();
    FState = dsInactive;
    throw;
  }
}

// Fills the window from the cursor's start. BOF is set, and EOF is set only when no row arrived.
void TDataSet::OpenCursorComplete() {
  FState = dsBrowse;
  FModified = false;
  ClearBuffers();
  GetNextRecords();
  FBOF = true;
  FEOF = FRecordCount == 0;
  // Computed after the state is set to dsBrowse above, so First can later skip refetching the rows
  // just read.
  FWindowAsOpened = KeepsWindowOnFirst();
  DispatchDataEvent(deUpdateState, 0);
}

// Returns true only in browse state, with no filter, no calculated or internal calculated fields,
// and an engine whose CursorRowsFixed answers true.
bool TDataSet::KeepsWindowOnFirst() const {
  // A filter event or a calculated field runs at each fetch: a fetch saved would be an event lost.
  return FState == dsBrowse && !FFiltered && FCalcFieldsSize == 0 && !FInternalCalcFields && CursorRowsFixed();
}

void TDataSet::StopCursor() {
  FBlockReadSize = 0;
  try {
    // When the engine asks to keep record buffers, they are moved to FKeptBuffers for the next
    // open instead of being released.
    FreeBuffers(KeepRecordBuffers());
    CursorClose();
  } catch (...) {
    // Even when closing fails, the calculated-field layout is reset and the automatic fields are
    // destroyed before the exception is rethrown.
    FCalcFieldsSize = 0;
    FInternalCalcFields = false;
    DestroyAutomaticFields();
    throw;
  }
  FCalcFieldsSize = 0;
  FInternalCalcFields = false;
  FHasLookups = false;
  // Fields the framework or the engine made for this opening die with it: a later open makes them
  // again, with the same names.
  DestroyAutomaticFields();
}

// Keep moves the window into FKeptBuffers only when nothing is already kept. Otherwise the buffers
// are released. After a swap, FBuffers is empty and the release call does nothing.
void TDataSet::FreeBuffers(bool Keep) {
  FWindowAsOpened = false;
  if (Keep && FKeptBuffers.empty()) FKeptBuffers.swap(FBuffers);
  ReleaseBuffers(FBuffers);
  FBufferCount = 0;
  FRecordCount = 0;
  FActiveRecord = 0;
  // A value of -1 means the engine cursor's place is not tied to any buffer in the window.
  FCurrentRecord = -1;
  // These pointers pointed into buffers that are now released.
  FCalcBuffer = nullptr;
  FFilterBuffer = nullptr;
}

// Null entries are skipped, and the vector is always left empty.
void TDataSet::ReleaseBuffers(std::vector<TRecordBuffer>& Buffers) {
  for (TRecordBuffer& b : Buffers)
    if (b) ReleaseRecordBuffer(b);
  Buffers.clear();
}

void TDataSet::SetState(TDataSetState Value) {
  // FWindowAsOpened is cleared even when the state is unchanged. An unchanged state sends no event
  // and leaves FModified as it is.
  FWindowAsOpened = false;
  if (FState == Value) return;
  FState = Value;
  FModified = false;
  // A field's mark lasts one edit: left set after Post or Cancel, it would let a later blob stream skip
  // the read-only check.
  for (TField* f : *FFields) f->SetModified(false);
  DispatchDataEvent(deUpdateState, 0);
}

// Switches the state without sending an event and raises FDisableCount, so DeliverDataEvent does
// not forward events to sources meanwhile. Returns the old state for RestoreState.
TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  const TDataSetState old = FState;
  FState = Value;
  FWindowAsOpened = false;
  ++FDisableCount;
  return old;
}

void TDataSet::RestoreState(TDataSetState Value) {
  FState = Value;
  // Guards the count against dropping below zero.
  if (FDisableCount > 0) --FDisableCount;
}

// ==== the window of buffers ================================================================================

TRecordBuffer TDataSet::WritableStateBuffer() const {
  // Only the listed states have a writable buffer. Any other state, or a null StateBuffer, raises
  // SNotEditing, which never returns.
  switch (FState) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      if (TRecordBuffer buffer = StateBuffer()) return buffer;
      break;
    default:
      break;
  }
  DatabaseError(msg::SNotEditing, this);
}

void TDataSet::FieldDataWritten(TField* Field) {
  // Writes made while evaluating calculated fields, a filter or new values stay off the
  // field-change path (FModified, the calculated-field refresh and the field's Change).
  if (FState != dsCalcFields && FState != dsFilter && FState != dsNewValue)
    DispatchDataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
}

// Empties the window without freeing its buffers. BOF and EOF are both set.
void TDataSet::ClearBuffers() {
  FWindowAsOpened = false;
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

// Buffer 0 holds the single row just fetched, and the cursor stands on it.
void TDataSet::ActivateBuffers() {
  FWindowAsOpened = false;
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

// Inline: Resync moves a buffer on every refetch.
inline void TDataSet::MoveBuffer(int CurIndex, int NewIndex) {
  // Moves one buffer from CurIndex to NewIndex and shifts the buffers between them. Example: with
  // [a,b,c,d], MoveBuffer(0,3) gives [b,c,d,a], and MoveBuffer(3,0) gives [d,a,b,c].
  if (CurIndex == NewIndex) return;
  auto first = FBuffers.begin();
  if (CurIndex < NewIndex)
    std::rotate(first + CurIndex, first + CurIndex + 1, first + NewIndex + 1);
  else
    std::rotate(first + NewIndex, first + CurIndex, first + CurIndex + 1);
}

void TDataSet::SetBufferCount(int Value) {
  // The window is always at least 1. FBuffers must then hold Value + 1 buffers, so that
  // FBuffers[FRecordCount] exists as a fetch target.
  Value = std::max(Value, 1);
  if (Value == FBufferCount && FBuffers.size() == static_cast<std::size_t>(Value) + 1) return;
  FWindowAsOpened = false;
  // Example of shrinking: going from 10 to 4 with 10 rows and the active row at 7 gives start = 4.
  // After the rotation, the rows kept are the old rows 4 to 7, the active row is at index 3, and
  // the record count is min(6, 4) = 4.
  if (Value < FBufferCount && FRecordCount > Value) {
    // Keep the active row inside the smaller window; rows that fall out go behind the spare.
    const int start = std::max(0, FActiveRecord - (Value - 1));
    std::rotate(FBuffers.begin(), FBuffers.begin() + start, FBuffers.end());
    FActiveRecord -= start;
    FCurrentRecord = FCurrentRecord - start;
    FRecordCount = std::min(FRecordCount - start, Value);
    if (FCurrentRecord < 0 || FCurrentRecord >= FRecordCount) FCurrentRecord = -1;
  }
  // The extra buffers are trimmed from the end and released.
  while (FBuffers.size() > static_cast<std::size_t>(Value) + 1) {
    TRecordBuffer b = FBuffers.back();
    FBuffers.pop_back();
    if (b) ReleaseRecordBuffer(b);
  }
  FBuffers.reserve(static_cast<std::size_t>(Value) + 1);
  // Buffers kept from an earlier close are reused before any new one is allocated.
  while (FBuffers.size() < static_cast<std::size_t>(Value) + 1) {
    if (FKeptBuffers.empty()) {
      FBuffers.push_back(AllocateRecordBuffer());
    } else {
      FBuffers.push_back(FKeptBuffers.back());
      FKeptBuffers.pop_back();
    }
  }
  const int old = FBufferCount;
  FBufferCount = Value;
  // A larger window in browse state is filled forward first, then backward if the rows ran out.
  if (Value > old && FState == dsBrowse && FRecordCount > 0) {
    GetNextRecords();
    GetPriorRecords();
  }
}

// The window takes the largest BufferCount any link asks for, and at least 1. Each link then
// updates its own window. Nothing happens while the cursor is closed.
void TDataSet::UpdateBufferCount() {
  if (!CursorIsOpen()) return;
  int count = 1;
  for (TDataSource* ds : FDataSources)
    for (TDataLink* link : ds->DataLinks()) count = std::max(count, link->BufferCount());
  SetBufferCount(count);
  for (TDataSource* ds : FDataSources)
    for (TDataLink* link : ds->DataLinks()) link->UpdateWindow();
}

// Moves the engine cursor onto the row held in buffer Index. A buffer flagged BOF or EOF, set by
// Insert or Append, sends the cursor to the first or the last row instead.
void TDataSet::SetCurrentRecord(int Index) {
  if (FCurrentRecord == Index) return;
  FWindowAsOpened = false;
  TRecordBuffer buffer = FBuffers[static_cast<std::size_t>(Index)];
  switch (ReadBookmarkFlag(buffer)) {
    case bfBOF: CursorFirst(); break;
    case bfEOF: CursorLast(); break;
    default: CursorSetToRecord(buffer); break;
  }
  FCurrentRecord = Index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

bool TDataSet::GetNextRecord() {
  FWindowAsOpened = false;
  TFetchMode mode = fmNext;
  if (FRecordCount > 0) {
    // The cursor is placed on the window's last row before fetching into the spare at
    // FRecordCount.
    SetCurrentRecord(FRecordCount - 1);
    // A row being inserted at the window's end stands before the cursor's row: that row comes next.
    if (FState == dsInsert && FCurrentRecord == FActiveRecord && ReadBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = fmCurrent;
  }
  const bool ok = FetchRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], mode, true) == frOK;
  // On success, a window that is not full grows by one. In a full window, MoveBuffer(0,
  // FRecordCount) turns [r0,r1,r2,new] into [r1,r2,new,r0]: the new row is last and the oldest
  // row's buffer becomes the spare. FActiveRecord is left to the caller.
  if (ok) {
    if (FRecordCount == 0)
      ActivateBuffers();
    else if (FRecordCount < FBufferCount)
      ++FRecordCount;
    else
      MoveBuffer(0, FRecordCount);
    FCurrentRecord = FRecordCount - 1;
  } else {
    CursorPosChanged();
  }
  return ok;
}

bool TDataSet::GetPriorRecord() {
  FWindowAsOpened = false;
  // The cursor is placed on the first row, and the prior row is fetched into the spare.
  if (FRecordCount > 0) SetCurrentRecord(0);
  const bool ok = FetchRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], fmPrior, true) == frOK;
  if (ok) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else {
      // The new row moves to the front: [r0,r1,r2,new] becomes [new,r0,r1,r2]. When the window was
      // not full, the count grows and FActiveRecord moves up so it stays on the same row. When it
      // was full, the last row's buffer becomes the spare.
      MoveBuffer(FRecordCount, 0);
      if (FRecordCount < FBufferCount) {
        ++FRecordCount;
        ++FActiveRecord;
      }
    }
    FCurrentRecord = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

// Fetches while the window has room and returns how many rows arrived.
int TDataSet::GetNextRecords() {
  int n = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++n;
  return n;
}

bool TDataSet::FetchCurrentVisible(TRecordBuffer Buffer) {
  if (FetchRecord(Buffer, fmCurrent, false) != frOK) return false;
  // A row just posted may fail the filter event; an engine that did not test it for the current row
  // would otherwise leave the cursor on a row the dataset does not show.
  if (FFiltered && FOnFilterRecord && !RecordPassesFilterEvent(Buffer)) return false;
  return true;
}

void TDataSet::Resync(TResyncMode Mode) {
  FWindowAsOpened = false;
  TRecordBuffer spare = FBuffers[static_cast<std::size_t>(FRecordCount)];
  // With rmExact, the cursor's own row must be found, or SRecordNotFound is raised. Otherwise the
  // code falls back to the next visible row, then to the prior one.
  if ((Mode & rmExact) != 0) {
    CursorPosChanged();
    if (FetchRecord(spare, fmCurrent, true) != frOK) DatabaseError(msg::SRecordNotFound, this);
  } else if (!FetchCurrentVisible(spare) && FetchRecord(spare, fmNext, false) != frOK &&
             FetchRecord(spare, fmPrior, false) != frOK) {
    // The row is gone (or hidden by the filter) and so is every other: the dataset shows nothing.
    ClearBuffers();
    DispatchDataEvent(deDataSetChange, 0);
    return;
  }
  // Counts the rows to place before the active row: half the window when centering, otherwise the
  // current active index. Example: a window of 7 with rmCenter gives 3.
  int count = (Mode & rmCenter) != 0 ? (FBufferCount - 1) / 2 : FActiveRecord;
  // The spare holding the fetched row moves to index 0 and becomes the single active row.
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    GetPriorRecords();
    // The engine cursor ends on the active row: an Insert that follows places its row there.
    UpdateCursorPos();
  } catch (...) {
    // The change event goes out even on failure, so controls redraw whatever window was built.
    DispatchDataEvent(deDataSetChange, 0);
    throw;
  }
  DispatchDataEvent(deDataSetChange, 0);
}

// ==== navigation =========================================================================================

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  // Straight after the open, on rows nothing else changes, the window already holds the first rows
  // and the cursor stands where reading them again would leave it.
  if (FWindowAsOpened && KeepsWindowOnFirst()) {
    FWindowAsOpened = false;
    DispatchDataEvent(deDataSetChange, 0);
    DoAfterScroll();
    return;
  }
  // The window is cleared and the cursor sent to the start. The first fetch activates buffer 0,
  // and the rest fill after it.
  ClearBuffers();
  try {
    CursorFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    // BOF is set even when a fetch fails.
    FBOF = true;
    DispatchDataEvent(deDataSetChange, 0);
    throw;
  }
  FBOF = true;
  DispatchDataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    CursorLast();
    // Fetching backward from the end raises FActiveRecord with each row prepended, so the active
    // row ends on the last row.
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    DispatchDataEvent(deDataSetChange, 0);
    throw;
  }
  FEOF = true;
  DispatchDataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

// Returns how many rows were actually moved, negative when moving backward. Nothing moves forward
// at EOF or backward at BOF, and then no AfterScroll fires.
int TDataSet::MoveBy(int Distance) {
  CheckBrowseMode();
  FWindowAsOpened = false;
  int moved = 0;
  DoBeforeScroll();
  if ((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)) {
    FBOF = false;
    FEOF = false;
    int scroll = 0;
    auto finish = [&] {
      DispatchDataEvent(deDataSetScroll, scroll);
    };
    try {
      while (Distance > 0) {
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
        } else {
          // Measured before the fetch, which grows FRecordCount when the window has room. A fetch
          // into a full window shifts every shown row by one, and scroll counts these shifts for
          // deDataSetScroll.
          const int shift = FRecordCount < FBufferCount ? 0 : 1;
          if (GetNextRecord()) {
            scroll -= shift;
            // In a full window, the rotation already puts the new row at the active index.
            // Otherwise, the new row sits one place beyond it. Example: a window of 5 holding 3
            // rows with the active row at 2 gets its new row at 3, and the index moves to it.
            if (FActiveRecord < FRecordCount - 1) ++FActiveRecord;
          } else {
            FEOF = true;
            break;
          }
        }
        --Distance;
        ++moved;
      }
      while (Distance < 0) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else {
          const int shift = FRecordCount < FBufferCount ? 0 : 1;
          if (GetPriorRecord()) {
            scroll += shift;
            // When the window was not full, GetPriorRecord already moved FActiveRecord up, so this
            // step brings it back to the new row at 0.
            if (FActiveRecord > 0) --FActiveRecord;
          } else {
            FBOF = true;
            break;
          }
        }
        ++Distance;
        --moved;
      }
    } catch (...) {
      // The scroll event goes out even on failure, so controls match the rows already moved.
      finish();
      throw;
    }
    finish();
    DoAfterScroll();
  }
  return moved;
}

bool TDataSet::IsEmpty() const { return FRecordCount == 0; }

void TDataSet::Refresh() {
  DoBeforeRefresh();
  CheckBrowseMode();
  // The cursor is placed on the active row before the engine refresh, so Resync rebuilds the
  // window around it. Resync runs even when the refresh throws.
  UpdateCursorPos();
  try {
    CursorRefresh();
  } catch (...) {
    Resync(0);
    throw;
  }
  Resync(0);
  DoAfterRefresh();
}

bool TDataSet::FindRecord(bool, bool) { return false; }

bool TDataSet::Locate(const String&, const Variant&, TLocateOptions) { return false; }

Variant TDataSet::Lookup(const String&, const Variant&, const String&) { return Null(); }

// Pairs each key field with its value. With a non-array value, one field gives one key, and
// several fields make the function return false. A shorter array raises an error, and extra
// elements are ignored.
bool TDataSet::GetLocateKeys(const String& KeyFields, const Variant& KeyValues, std::vector<TLocateKey>& Keys) const {
  std::vector<TField*> fields;
  GetFieldList(fields, KeyFields);
  // The list is empty only when KeyFields names nothing, such as blanks or bare ';', because
  // FieldByName already raises for an unknown name.
  if (fields.empty()) throw Exception(Format(msg::SFieldNotFound, {KeyFields}));
  Keys.clear();
  Keys.reserve(fields.size());
  if (!VarIsArray(KeyValues)) {
    if (fields.size() > 1) return false;
    Keys.push_back({fields.front(), KeyValues});
    return true;
  }
  if (VarArrayLength(KeyValues) < static_cast<int>(fields.size()))
    DatabaseErrorFmt(msg::SKeyValueCount, {static_cast<int>(fields.size()), KeyFields}, this);
  // Values are read from the array's lower bound. Example: "A;B" with an array bounded at 1
  // holding [x,y] gives (A,x) and (B,y).
  const int low = VarArrayLowBound(KeyValues, 1);
  for (std::size_t i = 0; i < fields.size(); ++i)
    Keys.push_back({fields[i], VarArrayGet(KeyValues, low + static_cast<int>(i))});
  return true;
}

void TDataSet::GetLookupResultFields(const String& ResultFields, std::vector<TField*>& Fields) const {
  Fields.clear();
  std::size_t pos = 0;
  while (pos < ResultFields.size()) {
    const String name = ExtractFieldName(ResultFields, pos);
    // An unknown name adds a null entry rather than raising, and LookupResult turns that entry
    // into Null.
    if (!name.empty()) Fields.push_back(FindField(name));
  }
}

Variant TDataSet::LookupResult(const std::vector<TField*>& Fields, const std::function<Variant(TField*)>& Value) {
  auto one = [&](TField* f) { return f != nullptr ? Value(f) : Null(); };
  // Zero fields give Null, one field gives a plain value, and more fields give an array.
  if (Fields.size() <= 1) return Fields.empty() ? Null() : one(Fields.front());
  std::vector<Variant> values;
  values.reserve(Fields.size());
  for (TField* f : Fields) values.push_back(one(f));
  return VarArrayOf(values);
}

bool TDataSet::GetCurrentRecord(TRecordBuffer) { return false; }

// ==== editing ============================================================================================

void TDataSet::CheckRequiredFields() {
  // The first required data field that is not read-only and is null gets the focus, then the error
  // is raised, with no name prefix.
  for (TField* f : *FFields) {
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->IsNull()) {
      f->FocusControl();
      DatabaseErrorFmt(msg::SFieldRequired, {f->DisplayName()});
    }
  }
}

// The base post only checks the required fields.
void TDataSet::CursorPost() { CheckRequiredFields(); }

void TDataSet::CursorAddRecord(TRecordBuffer, bool) { DatabaseError(msg::SOperationNotSupported, this); }

void TDataSet::CursorReadFieldDefs() {
  // Without an engine's own definitions, the fields describe themselves.
  if (FFields->Count() == 0) return;
  FFieldDefs->Clear();
  for (TField* f : *FFields) {
    // Only data fields and internal calculated fields become definitions.
    if (f->FieldKind() != fkData && f->FieldKind() != fkInternalCalc) continue;
    TFieldDef* def = FFieldDefs->Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
    if (f->FieldKind() == fkInternalCalc) def->SetInternalCalcField(true);
  }
}

void TDataSet::HandleEngineException() { HandleCurrentException(this); }

// The engine initializes the buffer, the calculated area is reset, and the row is flagged
// inserted. Append and Insert then overwrite that flag or the bookmark.
void TDataSet::PrepareNewRecord(TRecordBuffer Buffer) {
  CursorInitRecord(Buffer);
  ResetCalculatedFields(Buffer);
  WriteBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::CheckOperation(void (TDataSet::*Operation)(), const TDataSetErrorEvent& ErrorEvent) {
  // The cursor is moved to the active row before each try. Only EDatabaseError reaches the
  // handler, and without a handler the action stays daFail. Any action other than daFail or
  // daAbort runs the operation again.
  for (;;) {
    try {
      UpdateCursorPos();
      (this->*Operation)();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (ErrorEvent) ErrorEvent(*this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort(u"Operation aborted");
    }
  }
}

void TDataSet::BeginInsertAppend() {
  // Any pending edit is posted or cancelled first.
  CheckBrowseMode();
  if (!CanModify()) DatabaseError(msg::SDataSetReadOnly, this);
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // When OnNewRecord fails, the insert is undone: the cursor returns to the active row, the
    // state goes back to browse, and the window is rebuilt.
    UpdateCursorPos();
    SetState(dsBrowse);
    Resync(0);
    throw;
  }
  // Reset after OnNewRecord, so default values written there do not count as changes to post.
  FModified = false;
  DispatchDataEvent(deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Append() {
  BeginInsertAppend();
  // The window shows only the new row (and, with a larger window, the rows before the end); the engine
  // cursor is not touched until Post puts it after the last row.
  ClearBuffers();
  // Buffer 0 becomes the new row, and the window counts only that row for now.
  TRecordBuffer buffer = FBuffers[0];
  FRecordCount = 1;
  FBOF = false;
  // The rows before are fetched first (from the end, which the flag names): a fetch that raises (a
  // filter's or a calculated field's handler) then leaves no new row laid out, whose engine state
  // (values an engine gave the row) no cancel would ever release.
  if (FBufferCount > 1) {
    WriteBookmarkFlag(buffer, bfEOF);
    // With buffer 0 flagged EOF, the cursor goes to the last row, and the prior rows are placed
    // before the new one. FActiveRecord rises with each row and ends on the new row.
    GetPriorRecords();
  }
  // The buffer still names the new row's buffer after the rotations. The EOF flag is written again
  // because PrepareNewRecord set bfInserted.
  PrepareNewRecord(buffer);
  WriteBookmarkFlag(buffer, bfEOF);
  CursorInsert();
  EndInsertAppend();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // The new buffer stands where the active row was and carries that row's bookmark: the engine
  // inserts before it. The cursor already rests there, so nothing is searched.
  const bool hadRows = FRecordCount > 0;
  if (hadRows) {
    // The scratch buffer is resized only when the engine's bookmark size differs.
    if (FBookmarkScratch.size() != static_cast<std::size_t>(FBookmarkSize))
      FBookmarkScratch.resize(static_cast<std::size_t>(FBookmarkSize));
    ReadBookmarkData(ActiveBuffer(), FBookmarkScratch);
  }
  // The spare moves to the active index, and the rows from there on shift up by one.
  MoveBuffer(FRecordCount, FActiveRecord);
  if (FCurrentRecord > FActiveRecord) ++FCurrentRecord;
  TRecordBuffer buffer = ActiveBuffer();
  PrepareNewRecord(buffer);
  if (!hadRows)
    WriteBookmarkFlag(buffer, bfBOF);
  else
    WriteBookmarkData(buffer, FBookmarkScratch);
  // The window grows when it has room. Otherwise, the last row falls into the spare's place.
  if (FRecordCount < FBufferCount) ++FRecordCount;
  // When the cursor's row was pushed out of the window, the cursor's place becomes unknown.
  if (FCurrentRecord >= FRecordCount) FCurrentRecord = -1;
  CursorInsert();
  EndInsertAppend();
}

void TDataSet::Edit() {
  // Does nothing when already editing. An empty dataset inserts instead.
  if (FState == dsEdit || FState == dsInsert) return;
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!CanModify()) DatabaseError(msg::SDataSetReadOnly, this);
  DoBeforeEdit();
  CheckOperation(&TDataSet::CursorEdit, OnEditError);
  // Calculated fields are refreshed before SetState(dsEdit), which then resets FModified and each
  // field's modified mark.
  UpdateCalculatedFields(ActiveBuffer());
  SetState(dsEdit);
  DispatchDataEvent(deRecordChange, 0);
  DoAfterEdit();
}

void TDataSet::UpdateRecord() {
  // deUpdateRecord asks controls to write their pending values into the fields.
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey) DatabaseError(msg::SNotEditing, this);
  DispatchDataEvent(deUpdateRecord, 0);
}

void TDataSet::Post() {
  UpdateRecord();
  if (FState != dsEdit && FState != dsInsert) {
    // For a key search, posting only returns the dataset to browse state.
    if (FState == dsSetKey) SetState(dsBrowse);
    return;
  }
  DispatchDataEvent(deCheckBrowseMode, 0);
  DoBeforePost();
  CheckOperation(&TDataSet::CursorPost, OnPostError);
  SetState(dsBrowse);
  // Refetch from where the engine put its cursor: the posted row, or, when the filter hides it, the
  // next visible row (or the prior one) — never a hidden row.
  Resync(0);
  DoAfterPost();
}

void TDataSet::AppendRecord(std::span<const Variant> Values) { AddRecord(Values, true); }

void TDataSet::InsertRecord(std::span<const Variant> Values) { AddRecord(Values, false); }

// Values are assigned by field position. Extra values are ignored, and null or empty values clear
// the field. The row is added through AddActiveRecord rather than CursorPost.
void TDataSet::AddRecord(std::span<const Variant> Values, bool AtEnd) {
  if (AtEnd) Append();
  else Insert();
  try {
    const std::size_t count = std::min(Values.size(), static_cast<std::size_t>(FieldCount()));
    for (std::size_t i = 0; i < count; ++i) {
      TField* field = Fields().Fields(static_cast<int>(i));
      if (Values[i].IsNull() || Values[i].IsEmpty()) field->Clear();
      else field->SetAsVariant(Values[i]);
    }
    UpdateRecord();
    DispatchDataEvent(deCheckBrowseMode, 0);
    DoBeforePost();
    CheckOperation(&TDataSet::AddActiveRecord, OnPostError);
  } catch (...) {
    // The row never went in: it goes, and so does what the engine laid out for it.
    if (FState == dsInsert) Cancel();
    throw;
  }
  SetState(dsBrowse);
  Resync(0);
  DoAfterPost();
}

void TDataSet::AddActiveRecord() {
  CheckRequiredFields();
  // The row goes at the end when its buffer is flagged EOF, as it is after Append.
  CursorAddRecord(ActiveBuffer(), ReadBookmarkFlag(ActiveBuffer()) == bfEOF);
}

void TDataSet::Cancel() {
  // A key search simply returns to browse state. Other states that are not editing are left alone.
  if (FState == dsSetKey) {
    SetState(dsBrowse);
    return;
  }
  if (FState != dsEdit && FState != dsInsert) return;
  DispatchDataEvent(deCheckBrowseMode, 0);
  DoBeforeCancel();
  // Cancelling an insert counts as a scroll, because the shown row disappears.
  const bool scrolls = FState == dsInsert;
  if (scrolls) DoBeforeScroll();
  UpdateCursorPos();
  CursorCancel();
  SetState(dsBrowse);
  Resync(0);
  DoAfterCancel();
  if (scrolls) DoAfterScroll();
}

void TDataSet::Delete() {
  RequireActive();
  // In insert or key-search state, deleting means cancelling.
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError(msg::SDataSetEmpty, this);
  DispatchDataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation(&TDataSet::CursorDelete, OnDeleteError);
  SetState(dsBrowse);
  Resync(0);
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::CheckBrowseMode() {
  RequireActive();
  DispatchDataEvent(deCheckBrowseMode, 0);
  // A pending edit is posted when it was modified and cancelled otherwise. A key search is posted.
  switch (FState) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      if (FModified)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::ClearFields() {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey) DatabaseError(msg::SNotEditing, this);
  DispatchDataEvent(deCheckBrowseMode, 0);
  // The engine re-initializes the active buffer. Calculated fields are recomputed except during a
  // key search.
  CursorInitRecord(ActiveBuffer());
  if (FState != dsSetKey) UpdateCalculatedFields(ActiveBuffer());
  DispatchDataEvent(deRecordChange, 0);
}

// ==== bookmarks ==========================================================================================

bool TDataSet::ActiveBufferIsRow() const {
  // Only a buffer flagged bfCurrent is a stored row. Inserted, BOF and EOF buffers carry no
  // bookmark of their own. The const_cast is needed because the flag reader is not const.
  return !FBuffers.empty() && FRecordCount > 0 &&
         const_cast<TDataSet*>(this)->ReadBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

bool TDataSet::BookmarkAvailable() const {
  return (FState == dsBrowse || FState == dsEdit || FState == dsInsert) && ActiveBufferIsRow();
}

TBookmark TDataSet::GetBookmark() const {
  TBookmark b;
  // Returns an empty bookmark when none is available or the engine's bookmark size is 0.
  if (!BookmarkAvailable() || FBookmarkSize <= 0) return b;
  b.resize(static_cast<std::size_t>(FBookmarkSize));
  const_cast<TDataSet*>(this)->ReadBookmarkData(ActiveBuffer(), b);
  return b;
}

String TDataSet::GetBookmarkAsString() const {
  const TBookmark b = GetBookmark();
  String s(b.size(), u'\0');
  // Each byte widens to one char16_t. Example: the bytes {1, 255} give u"\x01\xFF".
  for (std::size_t i = 0; i < b.size(); ++i) s[i] = static_cast<char16_t>(b[i]);
  return s;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  // An empty bookmark does nothing. rmExact makes a missing row an error, and rmCenter puts the
  // row in the middle of the window.
  if (Bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  CursorGotoBookmark(Bookmark);
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

// The base compares only emptiness: an empty bookmark sorts first, and two non-empty bookmarks
// compare equal.
int TDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  if (Bookmark1.empty() && Bookmark2.empty()) return 0;
  if (Bookmark1.empty()) return -1;
  if (Bookmark2.empty()) return 1;
  return 0;
}

// ==== fields =============================================================================================

TField* TDataSet::FindField(std::u16string_view FieldName) const {
  // Regular fields are searched before aggregate fields.
  if (TField* f = FFields->FindField(FieldName)) return f;
  return FAggFields->FindField(FieldName);
}

TField* TDataSet::FieldByName(std::u16string_view FieldName) const {
  TField* f = FindField(FieldName);
  if (!f) DatabaseErrorFmt(msg::SFieldNotFound, {String(FieldName)}, this);
  return f;
}

TField* TDataSet::FieldByNumber(int FieldNo) const { return FFields->FieldByNumber(FieldNo); }

// Appends to List without clearing it. Blank names are skipped, and unknown names raise an error.
void TDataSet::GetFieldList(std::vector<TField*>& List, std::u16string_view FieldNames) const {
  std::size_t pos = 0;
  while (pos < FieldNames.size()) {
    const String name = ExtractFieldName(FieldNames, pos);
    if (!name.empty()) List.push_back(FieldByName(name));
  }
}

void TDataSet::GetFieldNames(std::vector<String>& List) const {
  for (TField* f : *FFields) List.push_back(f->FieldName());
}

Variant TDataSet::FieldValues(std::u16string_view FieldNames) const {
  std::vector<TField*> fields;
  GetFieldList(fields, FieldNames);
  // Exactly one name gives a plain value. Any other count, including zero, gives an array.
  if (fields.size() == 1) return fields.front()->AsVariant();
  std::vector<Variant> values;
  values.reserve(fields.size());
  for (TField* f : fields) values.push_back(f->AsVariant());
  return VarArrayOf(values);
}

void TDataSet::SetFieldValues(std::u16string_view FieldNames, const Variant& Values) {
  std::vector<TField*> fields;
  GetFieldList(fields, FieldNames);
  if (fields.size() == 1) {
    fields.front()->SetAsVariant(Values);
    return;
  }
  // Array elements are read at indexes 0, 1 and so on, in field order.
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i]->SetAsVariant(VarArrayGet(Values, static_cast<int>(i)));
}

void TDataSet::SetFieldDefs(const TFieldDefs& Value) { FFieldDefs->Assign(&Value); }

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) {
  DatabaseErrorFmt(msg::SBlobNotSupported, {ClassName()}, this);
}

void TDataSet::WriteBlobData(TField* Field, const void* Data, std::size_t Count) {
  auto stream = CreateBlobStream(Field, bmWrite);
  // When no stream is created, nothing is written.
  if (!stream) return;
  if (Count) stream->Write(Data, static_cast<Int64>(Count));
  // The stream stores its content into the record when it goes.
  stream.reset();
}

void TDataSet::BuildDefaultFields() {
  // Hidden definitions are skipped unless HiddenFields is set. A name that already has a field is
  // skipped, so persistent fields stay. Every field made here is marked automatic, so StopCursor
  // destroys it.
  const bool hidden = FFieldDefs->HiddenFields();
  if (FObjectView) {
    // One field per top-level definition, object fields with their children.
    for (const auto& def : *FFieldDefs) {
      if (def->Hidden() && !hidden) continue;
      if (FFields->FindField(def->Name())) continue;
      TField* f = def->CreateField(this);
      f->SetLifeCycle(lcAutomatic);
      if (auto* obj = dynamic_cast<TObjectField*>(f))
        for (TField* child : obj->ChildFields()) child->SetLifeCycle(lcAutomatic);
    }
    return;
  }
  // Flat: one field per entry of the flat list under its full name; object types have no column.
  BuildFieldDefList();
  for (const auto& entry : *FFieldDefList) {
    TFieldDef* def = entry.Def;
    if (IsObjectFieldType(def->DataType())) continue;
    if (def->Hidden() && !hidden) continue;
    if (FFields->FindField(entry.Name)) continue;
    TField* f = def->CreateField(this, nullptr, entry.Name, false);
    f->SetLifeCycle(lcAutomatic);
  }
}

// Each calculated or lookup field gets a slot of one flag byte followed by DataSize bytes.
// Example: sizes 4 and 8 give offsets 0 and 5, and FCalcFieldsSize becomes 14.
void TDataSet::CalculateCalcFieldsLayout() {
  FCalcFieldsLaidOut = true;
  FCalcFieldsSize = 0;
  FInternalCalcFields = false;
  FHasLookups = false;
  for (TField* f : *FFields) {
    switch (f->FieldKind()) {
      case fkCalculated:
      case fkLookup:
        f->FFieldNo = 0;
        f->FOffset = FCalcFieldsSize;
        FCalcFieldsSize += f->DataSize() + 1;
        if (f->FieldKind() == fkLookup) FHasLookups = true;
        break;
      case fkInternalCalc:
        FInternalCalcFields = true;
        break;
      default:
        break;
    }
  }
}

void TDataSet::BindAllFields(bool Binding) {
  if (Binding) {
    CalculateCalcFieldsLayout();
    for (TField* f : *FFields) {
      if (f->FieldKind() != fkData && f->FieldKind() != fkInternalCalc) continue;
      // The name is looked up (a collation per definition) only for a field that needs its definition:
      // one kept with its number from an earlier open needs none.
      const bool Verify = f->LifeCycle() == lcPersistent && f->FieldKind() == fkData;
      if (!Verify && f->FieldNo() > 0) continue;
      TFieldDef* def = FFieldDefs->FindDef(f->FieldName());
      if (!def) continue;
      if (Verify) VerifyFieldMatchesDef(f, def);
      // Only a field without a number takes its number from the definition.
      if (f->FieldNo() <= 0) f->FFieldNo = def->FieldNo();
    }
  }
  for (TField* f : *FFields) f->Bind(Binding);
}

void TDataSet::DestroyFields() { FFields->Clear(); }

void TDataSet::DestroyAutomaticFields() {
  std::vector<TField*> doomed;
  for (TField* f : *FFields)
    if (f->LifeCycle() == lcAutomatic) doomed.push_back(f);
  // Children first: a parent's destructor would otherwise leave them orphaned mid-list.
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) delete *it;
  // FDefaultFields is cleared once no fields remain.
  if (FFields->Count() == 0) FDefaultFields = false;
}

void TDataSet::SetFieldsLifeCycle(TFieldLifeCycle Value) {
  for (TField* f : *FFields) f->SetLifeCycle(Value);
}

TFieldClass TDataSet::ChooseFieldClass(TFieldType Type) const { return DefaultFieldClass(Type); }

void TDataSet::DefinitionsChanged(TObject*) {}

void TDataSet::RefreshFieldDefs() {
  // Definitions are read once, until something clears Updated; a dePropertyChange event does so.
  if (FFieldDefs->Updated()) return;
  CursorReadFieldDefs();
  FFieldDefs->SetUpdated(true);
}

Variant TDataSet::ReadAggregateValue(TField*) { return Null(); }

// Joins the fields flagged pfInKey with ';'. Failing that, it returns the fields of the first
// primary index. Otherwise the result is empty.
String TDataSet::PSGetKeyFields() {
  String keys;
  for (TField* f : *FFields) {
    if ((f->ProviderFlags() & pfInKey) == 0) continue;
    if (!keys.empty()) keys += u';';
    keys += f->FieldName();
  }
  if (!keys.empty()) return keys;
  for (const auto& def : *FIndexDefs)
    if ((def->Options() & ixPrimary) != 0) return def->Fields();
  return keys;
}

std::unique_ptr<TIndexDefs> TDataSet::PSGetIndexDefList(TIndexOptions Options) {
  auto list = std::make_unique<TIndexDefs>(this);
  for (const auto& def : *FIndexDefs) {
    // Options 0 takes every index. Otherwise, an index needs at least one bit in common with
    // Options.
    if (Options != 0 && (def->Options() & Options) == 0) continue;
    list->AddIndexDef()->Assign(def.get());
  }
  return list;
}

int TDataSet::PSRunStatement(const String&, const TParams*, std::unique_ptr<TDataSet>*) {
  DatabaseError(msg::SNoStatements);
}

void TDataSet::PSRunCommand() { DatabaseError(msg::SNoStatements); }

void TDataSet::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
}

namespace {

// Types that store the same way count as one when a persistent field meets its definition.
TFieldType BaseFieldType(TFieldType Type) {
  switch (Type) {
    case ftFixedChar: case ftGuid: return ftString;
    case ftFixedWideChar: return ftWideString;
    case ftCurrency: return ftFloat;
    case ftAutoInc: return ftInteger;
    case ftDate: case ftTime: return ftDateTime;
    case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary:
    case ftOraBlob: case ftOraClob:
      return ftBlob;
    case ftIDispatch: return ftInterface;
    case ftOraTimeStamp: return ftTimeStamp;
    default: return Type;
  }
}

}  // namespace

void TDataSet::VerifyFieldMatchesDef(TField* Field, TFieldDef* FieldDef) {
  // Only the base types are compared, so a size difference passes.
  if (BaseFieldType(Field->DataType()) != BaseFieldType(FieldDef->DataType()))
    DatabaseErrorFmt(msg::SFieldTypeMismatch,
                     {Field->DisplayName(), FieldTypeName(Field->DataType()), FieldTypeName(FieldDef->DataType())},
                     this);
}

// ==== field values =======================================================================================

namespace {

// These types have an engine form that differs from the field's form, and ConvertFieldData
// translates between the two.
bool HasTwoForms(TFieldType Type) {
  return Type == ftDate || Type == ftTime || Type == ftDateTime || Type == ftBCD;
}

// Copies at most the buffer's size. Bytes beyond it stay zero.
template <class T>
T Load(TConstValueBuffer b) {
  T v{};
  std::memcpy(&v, b.data(), std::min(sizeof(T), b.size()));
  return v;
}

// Writes at most the buffer's size, cutting the value short to fit.
template <class T>
void Store(TValueBuffer b, const T& v) {
  std::memcpy(b.data(), &v, std::min(sizeof(T), b.size()));
}

}  // namespace

bool TDataSet::GetConvertedFieldData(TField* Field, TValueBuffer Buffer) {
  // The native value is read into zeroed scratch space sized by NativeDataSize, then converted
  // into Buffer.
  if (!HasTwoForms(Field->DataType())) return GetFieldData(Field, Buffer);
  alignas(8) Byte native[40] = {};
  const std::size_t n = static_cast<std::size_t>(NativeDataSize(Field->DataType(), Field->Size()));
  if (!GetFieldData(Field, TValueBuffer(native, n))) return false;
  ConvertFieldData(Field, TConstValueBuffer(native, n), Buffer, false);
  return true;
}

void TDataSet::WriteFieldData(TField* Field, TConstValueBuffer Buffer, bool NativeFormat) {
  // A native-format value, an empty buffer (a null value) or a type with one form is passed
  // straight through.
  if (NativeFormat || Buffer.empty() || !HasTwoForms(Field->DataType())) {
    WriteFieldData(Field, Buffer);
    return;
  }
  alignas(8) Byte native[40] = {};
  const std::size_t n = static_cast<std::size_t>(NativeDataSize(Field->DataType(), Field->Size()));
  ConvertFieldData(Field, Buffer, TValueBuffer(native, n), true);
  WriteFieldData(Field, TConstValueBuffer(native, n));
}

// An engine that forgot this slot would otherwise show every value as null: say so instead.
bool TDataSet::GetFieldData(TField*, TValueBuffer) { DatabaseErrorFmt(msg::SNoFieldData, {ClassName()}, this); }

bool TDataSet::GetFieldData(int FieldNo, TValueBuffer Buffer) {
  TField* f = FieldByNumber(FieldNo);
  return f && GetFieldData(f, Buffer);
}

bool TDataSet::GetFieldData(TField* Field, Byte* Buffer) {
  // A null pointer passes an empty buffer.
  if (!Buffer) return GetFieldData(Field, TValueBuffer{});
  return GetFieldData(Field, TValueBuffer(Buffer, static_cast<std::size_t>(Field->DataSize())));
}

bool TDataSet::GetFieldData(TField* Field, Byte* Buffer, bool NativeFormat) {
  if (!Buffer) return GetFieldData(Field, TValueBuffer{});
  // The non-native forms (TDateTime, Currency) take 8 bytes; conversions touch no more than that.
  const std::size_t n = static_cast<std::size_t>(NativeFormat ? Field->DataSize() : std::max(Field->DataSize(), 8));
  return GetFieldData(Field, TValueBuffer(Buffer, n), NativeFormat);
}

void TDataSet::WriteFieldData(TField* Field, const Byte* Buffer, bool NativeFormat) {
  if (!Buffer) {
    WriteFieldData(Field, TConstValueBuffer{});
    return;
  }
  const std::size_t n = static_cast<std::size_t>(NativeFormat ? Field->DataSize() : std::max(Field->DataSize(), 8));
  WriteFieldData(Field, TConstValueBuffer(Buffer, n), NativeFormat);
}

void TDataSet::WriteFieldData(TField*, TConstValueBuffer) { DatabaseErrorFmt(msg::SNoFieldStore, {ClassName()}, this); }

void TDataSet::WriteFieldData(TField* Field, const Byte* Buffer) {
  if (!Buffer)
    WriteFieldData(Field, TConstValueBuffer{});
  else
    WriteFieldData(Field, TConstValueBuffer(Buffer, static_cast<std::size_t>(Field->DataSize())));
}

bool TDataSet::GetFieldValue(TField*, Variant& Value) {
  Value = Null();
  return false;
}

void TDataSet::WriteFieldValue(TField*, const Variant&) { DatabaseError(msg::SOperationNotSupported, this); }

void TDataSet::ConvertFieldData(TField* Field, TConstValueBuffer Source, TValueBuffer Dest, bool ToNative) {
  // Dates and times convert between a TDateTime double and a 32-bit native value. Date-times use a
  // double on both sides. BCD converts between Currency and TBcd, using the field's precision (or
  // 32) and a scale of Size capped at 4. Other types are copied as they are.
  switch (Field->DataType()) {
    case ftDate:
      if (ToNative)
        Store(Dest, DateTimeToNativeDate(Load<double>(Source)));
      else
        Store(Dest, NativeDateToDateTime(Load<std::int32_t>(Source)));
      return;
    case ftTime:
      if (ToNative)
        Store(Dest, DateTimeToNativeTime(Load<double>(Source)));
      else
        Store(Dest, NativeTimeToDateTime(Load<std::int32_t>(Source)));
      return;
    case ftDateTime:
      if (ToNative)
        Store(Dest, DateTimeToNativeDateTime(Load<double>(Source)));
      else
        Store(Dest, NativeDateTimeToDateTime(Load<double>(Source)));
      return;
    case ftBCD:
      if (ToNative) {
        TBcd bcd;
        int precision = 32;
        if (auto* f = dynamic_cast<TBCDField*>(Field); f && f->Precision() > 0) precision = f->Precision();
        CurrToBCD(Load<Currency>(Source), bcd, precision, std::min(Field->Size(), 4));
        Store(Dest, bcd);
      } else {
        Currency c;
        BCDToCurr(Load<TBcd>(Source), c);
        Store(Dest, c);
      }
      return;
    default:
      std::memcpy(Dest.data(), Source.data(), std::min(Source.size(), Dest.size()));
      return;
  }
}

Variant TDataSet::GetStateFieldValue(TDataSetState AState, TField* Field) {
  // The field reads from the buffer of the temporary state, and the old state is restored even
  // when the read throws.
  const TDataSetState save = SetTempState(AState);
  Variant v;
  try {
    v = Field->AsVariant();
  } catch (...) {
    RestoreState(save);
    throw;
  }
  RestoreState(save);
  return v;
}

void TDataSet::SetStateFieldValue(TDataSetState AState, TField* Field, const Variant& Value) {
  const TDataSetState save = SetTempState(AState);
  try {
    Field->SetAsVariant(Value);
  } catch (...) {
    RestoreState(save);
    throw;
  }
  RestoreState(save);
}

bool TDataSet::ReadCalculatedField(const Byte* CalcArea, const TField* Field, TValueBuffer Buffer) {
  const Byte* slot = CalcArea + Field->Offset();
  // A flag byte of 0 means null. Otherwise, up to DataSize bytes are copied.
  if (slot[0] == 0) return false;
  const std::size_t n = std::min(Buffer.size(), static_cast<std::size_t>(Field->DataSize()));
  if (n) std::memcpy(Buffer.data(), slot + 1, n);
  return true;
}

void TDataSet::WriteCalculatedField(Byte* CalcArea, const TField* Field, TConstValueBuffer Buffer) {
  Byte* slot = CalcArea + Field->Offset();
  const std::size_t size = static_cast<std::size_t>(Field->DataSize());
  // An empty buffer marks the slot null. A shorter value is zero-padded. Example: DataSize 8 with
  // 3 bytes gives flag 1, then the 3 bytes, then 5 zeros.
  if (Buffer.empty()) {
    slot[0] = 0;
    return;
  }
  slot[0] = 1;
  const std::size_t n = std::min(Buffer.size(), size);
  std::memcpy(slot + 1, Buffer.data(), n);
  if (n < size) std::memset(slot + 1 + n, 0, size - n);
}

// ==== calculated fields ==================================================================================

void TDataSet::UpdateCalculatedFields(TRecordBuffer Buffer) {
  // Evaluation runs in dsCalcFields, so field writes skip the field-change path. The old state is
  // restored even on failure.
  if (FCalcFieldsSize == 0 && !FInternalCalcFields) return;
  const TDataSetState save = FState;
  FState = dsCalcFields;
  try {
    EvaluateCalculatedFields(Buffer);
  } catch (...) {
    FState = save;
    throw;
  }
  FState = save;
}

void TDataSet::EvaluateCalculatedFields(TRecordBuffer Buffer) {
  FCalcBuffer = Buffer;
  // In dsInternalCalc, the calculated area is not reset and lookups are not recomputed.
  if (FState != dsInternalCalc) {
    ResetCalculatedFields(Buffer);
    if (FHasLookups)
      for (TField* f : *FFields)
        if (f->FieldKind() == fkLookup) f->CalcLookupValue();
  }
  DoOnCalcFields();
}

void TDataSet::UpdateCalcFieldsOnChange() {
  // Runs only when calculated fields exist, AutoCalcFields is on, and a row is being edited or
  // inserted.
  if (FCalcFieldsSize == 0 || !FAutoCalcFields) return;
  if (FState != dsEdit && FState != dsInsert) return;
  UpdateCalculatedFields(ActiveBuffer());
}

// ==== filters ============================================================================================

void TDataSet::SetFilterText(const String& Value) { FFilterText = Value; }
void TDataSet::SetFiltered(bool Value) { FFiltered = Value; }
void TDataSet::SetFilterOptions(TFilterOptions Value) { FFilterOptions = Value; }
void TDataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) { FOnFilterRecord = Value; }

bool TDataSet::RecordPassesFilterEvent(TRecordBuffer Buffer) {
  // Without a handler, every row passes. The handler runs in dsFilter, with FFilterBuffer on the
  // row. The previous buffer and state come back afterward, even on failure.
  if (!FOnFilterRecord) return true;
  const TDataSetState save = SetTempState(dsFilter);
  TRecordBuffer saveBuffer = FFilterBuffer;
  FFilterBuffer = Buffer;
  bool accept = true;
  try {
    FOnFilterRecord(*this, accept);
  } catch (...) {
    FFilterBuffer = saveBuffer;
    RestoreState(save);
    throw;
  }
  FFilterBuffer = saveBuffer;
  RestoreState(save);
  return accept;
}

// ==== events and controls ================================================================================

void TDataSet::DispatchDataEvent(TDataEvent Event, std::intptr_t Info) {
  // While events are held, they go to HeldDataEvent instead of the controls.
  if (FDataEventsHeld) {
    HeldDataEvent(Event, Info);
    return;
  }
  DeliverDataEvent(Event, Info);
}

void TDataSet::DeliverDataEvent(TDataEvent Event, std::intptr_t Info) {
  switch (Event) {
    case deFieldChange: {
      auto* field = reinterpret_cast<TField*>(Info);
      // Only changes to data fields and internal calculated fields mark the record as modified.
      if (field && (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc)) FModified = true;
      UpdateCalcFieldsOnChange();
      if (field) field->Change();
      break;
    }
    case dePropertyChange:
      FFieldDefs->SetUpdated(false);
      break;
    default:
      // Rare, and kept out of the switch so that the events of every row meet no more tests.
      static_assert(deDisabledStateChange < 32, "every data event has its bit");
      // Only deLayoutChange and deFieldListChange have their bits in this mask.
      if ((1u << Event) & ((1u << deLayoutChange) | (1u << deFieldListChange))) [[unlikely]]
        LayoutDataEvent(Event);
      break;
  }
  // Events reach the sources only when controls are enabled and the dataset is not block-reading.
  // Otherwise, going inactive or a layout change upgrades the event that EnableControls will send.
  if (FDisableCount == 0 && FState != dsBlockRead) {
    // By index: a handler may add or remove a data source.
    for (std::size_t i = 0; i < FDataSources.size(); ++i) FDataSources[i]->DataEvent(Event, Info);
  } else if ((Event == deUpdateState && FState == dsInactive) || Event == deLayoutChange) {
    FEnableEvent = deLayoutChange;
  }
}

void TDataSet::DisableControls() {
  // The first disable records the state and sets the default event to send when controls are
  // enabled again.
  if (FDisableCount == 0) {
    FDisableState = FState;
    FEnableEvent = deDataSetChange;
  }
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  // Calls nest, and only the last enable acts. It sends deUpdateState if the state changed, then
  // the pending event when the dataset was active before and still is.
  if (--FDisableCount != 0) return;
  if (FDisableState != FState) DispatchDataEvent(deUpdateState, 0);
  if (FDisableState != dsInactive && FState != dsInactive) DispatchDataEvent(FEnableEvent, 0);
}

bool TDataSet::IsLinkedTo(const TDataSource* ADataSource) const {
  // A chain of masters is short; the bound only guards against a cycle made behind our back.
  int guard = 0;
  for (const TDataSource* ds = ADataSource; ds && ds->DataSet() && guard < 1000; ++guard) {
    if (ds->DataSet() == this) return true;
    ds = ds->DataSet()->DataSource();
  }
  return false;
}

// A positive size first finishes any edit, then enters dsBlockRead, where events are not
// forwarded. Zero or less returns to browse state.
void TDataSet::SetBlockReadSize(int Value) {
  if (Value > 0) {
    CheckBrowseMode();
    FBlockReadSize = Value;
    SetState(dsBlockRead);
  } else {
    FBlockReadSize = 0;
    if (FState == dsBlockRead) SetState(dsBrowse);
  }
}

void TDataSet::AddDataSource(TDataSource* ADataSource) {
  // The window size is recomputed, because the links' needs changed.
  FDataSources.push_back(ADataSource);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* ADataSource) {
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), ADataSource), FDataSources.end());
  UpdateBufferCount();
}
