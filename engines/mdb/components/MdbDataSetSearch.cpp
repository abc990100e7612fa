// Filters, search and BLOB streams of the dataset component. Filter texts, Locate, Lookup and FindRecord
// go through the cursor to the expression services the query module installs; until it does, the
// cursor refuses them (30900). OnFilterRecord, ranges and BLOBs need no expressions.
#include "engines/mdb/components/MdbComponentsConst.h"
#include "engines/mdb/components/MdbDataSet.h"
#include "engines/mdb/components/MdbFields.h"

#include <cstring>
#include <exception>
#include <functional>
#include <vector>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/storage/MdbLocalBLOBStream.h"
#include "platform/rtl/SysUtils.h"

namespace {
[[noreturn]] void NilPointer(int Code) { throw EMdbException(Code, SMdbNilPointer); }

// The engine reads a number beside a date column as its own day number (milliseconds beside a TIME),
// as SQL does; a dataset's user means by it what the field's setters take it for, the TDateTime it
// stands for. Such a key goes to the engine as that moment, of which the column keeps its day or its
// time of day, as the setters store it. Every other key goes as it is.
Variant FieldKeyValues(const std::vector<TField*>& Keys, const Variant& KeyValues) {
  // Value made the moment it stands for in Key's field; false, Value as it was, where it stands for none.
  const auto Moment = [](const TField* Key, Variant& Value) {
    TDateTime M;
    if (Key == nullptr || !MdbMomentOf(Key->DataType(), Value, M)) return false;
    Value = VarFromDateTime(M);
    return true;
  };
  if (!VarIsArray(KeyValues)) {
    Variant Value = KeyValues;
    return Keys.size() == 1 && Moment(Keys[0], Value) ? Value : KeyValues;
  }
  // One value a field; a count that differs is the engine's to refuse.
  const int Low = VarArrayLowBound(KeyValues, 1);
  const int Count = VarArrayHighBound(KeyValues, 1) - Low + 1;
  if (Count != static_cast<int>(Keys.size())) return KeyValues;
  std::vector<Variant> Values;
  bool Changed = false;
  for (int i = 0; i < Count; ++i) {
    Values.push_back(KeyValues.GetElement(Low + i));
    Changed = Moment(Keys[static_cast<std::size_t>(i)], Values.back()) || Changed;
  }
  // (Rebuilt as an array of Variants: an array of one element type would cast the moment back.)
  return Changed ? VarArrayOf(Values) : KeyValues;
}

}  // namespace

// ---- filters -------------------------------------------------------------------------------------------

void TMdbDataSet::ActivateFilters() {
  if (FHandle == nullptr) NilPointer(10269);
  if (!Filter().empty())
    FHandle->ActivateFilters(Filter(), (FilterOptions() & foCaseInsensitive) != 0,
                             (FilterOptions() & foNoPartialCompare) == 0);
  else
    FHandle->DeactivateFilters();
  if (OnFilterRecord()) FHandle->SetFilterRecord([this](const Byte* Buffer) { return InternalFilterRecord(Buffer); });
  else FHandle->SetFilterRecord(nullptr);
}

void TMdbDataSet::DeactivateFilters() {
  if (FHandle == nullptr) NilPointer(10270);
  FHandle->DeactivateFilters();
  FHandle->SetFilterRecord(nullptr);
}

bool TMdbDataSet::InternalFilterRecord(const Byte* Buffer) {
  if (!Filtered() || !OnFilterRecord()) return true;
  const TDataSetState Saved = SetTempState(dsFilter);
  Byte* SavedBuffer = FFilterBuffer;
  FFilterBuffer = const_cast<Byte*>(Buffer);
  bool Accept = true;
  try {
    OnFilterRecord()(*this, Accept);
  } catch (...) {
    // The handler's failure is reported, and the record counts as the handler left Accept.
    HandleCurrentException(this);
  }
  FFilterBuffer = SavedBuffer;
  RestoreState(Saved);
  return Accept;
}

// A filter text or option set while open takes effect at once: a change re-activates the engine's filters,
// and a filtered dataset moves to its first visible record whether or not anything changed.
void TMdbDataSet::ChangeFilterSetting(bool Changed, const std::function<void()>& Set) {
  if (!Active()) {
    Set();
    return;
  }
  CheckBrowseMode();
  if (FHandle == nullptr) NilPointer(10266);
  Set();
  if (Filtered()) {
    if (Changed) ActivateFilters();
    First();
  }
}

void TMdbDataSet::SetFilterText(const String& Value) {
  ChangeFilterSetting(Value != Filter(), [&] { TDataSet::SetFilterText(Value); });
}

void TMdbDataSet::SetFilterOptions(TFilterOptions Value) {
  ChangeFilterSetting(Value != FilterOptions(), [&] { TDataSet::SetFilterOptions(Value); });
}

void TMdbDataSet::SetFiltered(bool Value) {
  if (!Active()) {
    TDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (FHandle == nullptr) NilPointer(10267);
  if (Value != Filtered()) {
    // The platform's setter comes first so that the record filter sees the new state.
    TDataSet::SetFiltered(Value);
    if (Value) ActivateFilters();
    else DeactivateFilters();
  }
  First();
}

void TMdbDataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) {
  if (!Active()) {
    TDataSet::SetOnFilterRecord(Value);
    return;
  }
  if (FHandle == nullptr) NilPointer(10275);
  CheckBrowseMode();
  const bool Had = static_cast<bool>(OnFilterRecord());
  TDataSet::SetOnFilterRecord(Value);
  if (Had != static_cast<bool>(Value)) {
    if (Filtered()) ActivateFilters();
    else DeactivateFilters();
  }
  if (Filtered()) First();
}

void TMdbDataSet::SetSQLFilter(std::unique_ptr<TMdbBaseExpression> FilterExpr) {
  if (FHandle == nullptr) NilPointer(10300);
  FHandle->SetSQLFilter(std::move(FilterExpr));
}

// ---- search --------------------------------------------------------------------------------------------

bool TMdbDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  if (FHandle == nullptr) NilPointer(10268);
  UpdateCursorPos();
  CursorPosChanged();
  if (!Filtered()) ActivateFilters();
  TFetchResult R = frError;
  TMdbRecordBuffer BufferOwner = FHandle->AllocateRecordBuffer();
  Byte* B = BufferOwner.get();
  try {
    if (GoForward) {
      if (Restart) CursorFirst();
      R = FetchRecord(B, fmNext, false);
    } else {
      if (Restart) CursorLast();
      R = FetchRecord(B, fmPrior, false);
    }
  } catch (...) {
    if (!Filtered()) DeactivateFilters();
    throw;
  }
  if (!Filtered()) DeactivateFilters();
  if (R == frOK) {
    Resync(rmExact | rmCenter);
    SetFound(true);
    DoAfterScroll();
  }
  return Found();
}

template <class F>
auto TMdbDataSet::InTemporaryState(TDataSetState Saved, F&& Body) {
  decltype(Body()) Result{};
  std::exception_ptr Failure;
  try {
    Result = Body();
  } catch (...) {
    Failure = std::current_exception();
  }
  FFilterBuffer = nullptr;
  RestoreState(Saved);
  if (Failure) std::rethrow_exception(Failure);
  return Result;
}

bool TMdbDataSet::LocateRecord(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  if (FHandle == nullptr) NilPointer(10271);
  CheckBrowseMode();
  // An unknown key field is named as every dataset names it ("Field '%s' not found", a database
  // error) before the engine builds its search.
  std::vector<TField*> Keys;
  for (std::size_t Start = 0; Start <= KeyFields.size();) {
    std::size_t End = KeyFields.find_first_of(u";,", Start);
    if (End == String::npos) End = KeyFields.size();
    const String Name = Trim(KeyFields.substr(Start, End - Start));
    if (!Name.empty()) Keys.push_back(FieldByName(Name));
    Start = End + 1;
  }
  const Variant Values = FieldKeyValues(Keys, KeyValues);
  CursorPosChanged();
  const TDataSetState Saved = SetTempState(dsFilter);
  FFilterBuffer = SpareBuffer();
  FHandle->SetCurrentRecordBuffer(FFilterBuffer);
  return InTemporaryState(Saved, [&] {
    return FHandle->Locate(KeyFields, Values, (Options & loCaseInsensitive) != 0, (Options & loPartialKey) != 0);
  });
}

bool TMdbDataSet::Locate(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  DoBeforeScroll();
  const bool Result = LocateRecord(KeyFields, KeyValues, Options);
  if (Result) {
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }
  return Result;
}

Variant TMdbDataSet::Lookup(const String& KeyFields, const Variant& KeyValues, const String& ResultFields) {
  if (!LocateRecord(KeyFields, KeyValues, 0)) return Null();
  std::vector<TField*> Fields;
  GetLookupResultFields(ResultFields, Fields);
  const TDataSetState Saved = SetTempState(dsCalcFields);
  Byte* Located = SpareBuffer();
  return InTemporaryState(Saved, [&] {
    EvaluateCalculatedFields(Located);
    FFilterBuffer = Located;
    SetTempState(dsFilter);
    return LookupResult(Fields, [](TField* F) { return F->Value(); });
  });
}

void TMdbDataSet::SwitchIndex(const String& IndexName) {
  // An index the table does not have is refused before anything changes: the dataset stays on the
  // index it had, with its range and its row.
  if (FHandle != nullptr && !IndexName.empty()) CursorIndexDef(IndexName);
  ResetRangeKeys();
  UpdateCursorPos();
  if (FHandle != nullptr) {
    if (FHandle->RecordBitmap()) FHandle->DisableRecordBitmap();
    FHandle->SetIndexName(IndexName);
  }
  FKeySize = 0;
  FIndexFieldCount = 0;
  BuildIndexFieldMap();
}

bool TMdbDataSet::ResetRangeKeys() {
  if (FHandle == nullptr) NilPointer(10287);
  if (FHandle->SQLFilter() != nullptr) return false;
  bool Result = false;
  const std::int32_t Off = FHandle->Layout().KeyOffset;
  if ((FKeyBuffers[3].get() != nullptr && FKeyBuffers[3].get()[Off] != 0) || (FKeyBuffers[4].get() != nullptr && FKeyBuffers[4].get()[Off] != 0)) {
    InitKeyBuffer(FKeyBuffers[3].get());
    InitKeyBuffer(FKeyBuffers[4].get());
    Result = true;
  }
  FHandle->ResetRange();
  return Result;
}

// ---- BLOB streams ---------------------------------------------------------------------------------------

std::unique_ptr<TStream> TMdbDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  if (Mode != bmRead && FReadOnly) throw EMdbException(EMdbDataSetReadOnly10107);
  // The field's own dataset is this one nearly always: no cast needed to know it.
  auto S = Field != nullptr && Field->DataSet() == this ? std::make_unique<TMdbBlobStream>(this, Field, Mode)
                                                        : std::make_unique<TMdbBlobStream>(Field, Mode);
  if (Mode != bmRead) FValuesChangedByEventHandler = true;
  return S;
}

void TMdbDataSet::WriteBlobData(TField* Field, const void* Data, std::size_t Count) {
  if (FReadOnly) throw EMdbException(EMdbDataSetReadOnly10107);
  if (Field == nullptr || Field->DataSet() != this) {
    TDataSet::WriteBlobData(Field, Data, Count);
    return;
  }
  // The whole value is at hand: where the column stores it plain it is copied once into its block,
  // with what a stream's open and close would do around it.
  if (FHandle != nullptr && (State() == dsInsert || State() == dsEdit)) {
    TMdbCursor* C = CursorOnActiveRecord();
    if (C->CurrentRecordBuffer() != nullptr && C->WriteBLOBValue(Field->FieldNo() - 1, Data, static_cast<Int64>(Count))) {
      FValuesChangedByEventHandler = true;
      NoteBlobWritten(Field);
      return;
    }
  }
  TMdbBlobStream S(this, Field, bmWrite);
  FValuesChangedByEventHandler = true;
  if (Count) S.Write(Data, static_cast<Int64>(Count));
  // S stores its content into the record as it goes.
}

TMdbCursor* TMdbDataSet::CursorOnActiveRecord() {
  TMdbCursor* C = FHandle;
  if (C == nullptr) NilPointer(10108);
  C->SetCurrentRecordBuffer(GetActiveRecordBuffer());
  if (C->CurrentRecordBuffer() != nullptr)
    C->SetCurrentRecordID(TMdbCursor::RecordIDOfBookmark(C->CurrentRecordBuffer() + C->Layout().BookmarkOffset));
  return C;
}

void TMdbDataSet::NoteBlobWritten(TField* Field) {
  Field->SetModified(true);
  DispatchDataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
}

void TMdbDataSet::CloseBlob(TField* Field) {
  if (FHandle == nullptr) NilPointer(10108);
  FHandle->SetCurrentRecordBuffer(GetActiveRecordBuffer());
  FHandle->InternalCloseBLOB(Field->FieldNo() - 1);
}

TMdbBlobStream::TMdbBlobStream(TField* Field, TBlobStreamMode Mode)
    : TMdbBlobStream(dynamic_cast<TMdbDataSet*>(Field->DataSet()), Field, Mode) {}

TMdbBlobStream::TMdbBlobStream(TMdbDataSet* DS, TField* Field, TBlobStreamMode Mode) {
  if (Mode != bmRead && DS != nullptr && DS->ReadOnly()) throw EMdbException(EMdbDataSetReadOnly10106);
  if (DS == nullptr) throw EMdbException(EMdbDataSetNotCompatible);
  FDataSet = DS;
  TMdbCursor* C = DS->CursorOnActiveRecord();
  if (Mode != bmRead && DS->State() != dsInsert && DS->State() != dsEdit)
    throw EMdbException(EMdbNotInEditOrInsert10111);
  const TMdbBLOBOpenMode OpenMode = Mode == bmWrite ? bomWrite : Mode == bmReadWrite ? bomReadWrite : bomRead;
  const std::int32_t No = Field->FieldNo() - 1;
  if (No < 0 || No >= C->VisibleFieldDefs().Count())
    throw EMdbException(EMdbInvalidFieldNumber11234, {No + 1, C->VisibleFieldDefs().Count()});
  FWideMemo = C->VisibleFieldDefs().GetDef(No)->FAdvancedFieldType == aftWideMemo;
  if (C->CurrentRecordBuffer() != nullptr) {
    FBlobStream = C->InternalCreateBlobStream(DS->State() == dsInsert, No, OpenMode);
  } else {
    FBlobStream = C->InternalCreateBlobStream(true, No, OpenMode);
  }
  SetBlockSize(FBlobStream->BlockSize());
  FField = Field;
  FBlobStream->SetModified(false);
  if (Mode == bmWrite) {
    // An empty value (every new record's) has nothing to cut: marking it written is all the
    // truncation would do, and the engine stream keeps its buffer for the bytes that follow.
    if (FBlobStream->Size() == 0) FBlobStream->SetModified(true);
    else Truncate();
  }
  // Linked last: a constructor that raises leaves no engine stream pointing at it.
  if (auto* L = AsLocalBLOBStream(FBlobStream)) L->FUserBLOBStream = this;
}

TMdbBlobStream::~TMdbBlobStream() {
  if (FBlobStream == nullptr) return;
  const bool WasModified = FBlobStream->Modified();
  if (auto* L = AsLocalBLOBStream(FBlobStream)) L->FUserBLOBStream = nullptr;
  try {
    FDataSet->CloseBlob(FField);
  } catch (...) {
    HandleCurrentException(this);
  }
  NoteWritten(WasModified);
}

void TMdbBlobStream::EngineStreamReleased() noexcept {
  const bool WasModified = FBlobStream->Modified();
  FBlobStream = nullptr;
  NoteWritten(WasModified);
}

void TMdbBlobStream::NoteWritten(bool WasModified) noexcept {
  if (!WasModified) return;
  try {
    FDataSet->NoteBlobWritten(FField);
  } catch (...) {
    HandleCurrentException(this);
  }
}

TMdbStream& TMdbBlobStream::Engine() const {
  if (FBlobStream == nullptr) NilPointer(10108);
  return *FBlobStream;
}

Int64 TMdbBlobStream::Read(void* Buffer, Int64 Count) { return Engine().Read(Buffer, Count); }

Int64 TMdbBlobStream::Write(const void* Buffer, Int64 Count) {
  const Int64 N = Engine().Write(Buffer, Count);
  if (N > 0) FBlobStream->SetModified(true);
  return N;
}

Int64 TMdbBlobStream::Seek(Int64 Offset, TSeekOrigin Origin) { return Engine().Seek(Offset, Origin); }

Int64 TMdbBlobStream::Size() { return Engine().Size(); }

void TMdbBlobStream::SetSize(Int64 NewSize) {
  Engine().SetSize(NewSize);
  if (FBlobStream->Size() == NewSize) FBlobStream->SetModified(true);
}
