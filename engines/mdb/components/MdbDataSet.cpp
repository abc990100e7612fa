// Opening, closing, definitions and record buffers of the dataset component.
#include "engines/mdb/components/MdbDataSet.h"

#include <algorithm>
#include <cstring>

#include "engines/mdb/components/MdbComponentsConst.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/components/MdbFields.h"
#include "engines/mdb/components/MdbSessions.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/storage/MdbDatabaseData.h"
#include "platform/rtl/SysUtils.h"

namespace {
[[noreturn]] void NilPointer(int Code) { throw EMdbException(Code, SMdbNilPointer); }
}  // namespace

TMdbDataSet::TMdbDataSet(TComponent* AOwner) : TDataSet(AOwner) {
  FLogComponent = this;
  FRestructureIndexDefs = std::make_unique<TIndexDefs>(this);
}

TMdbDataSet::~TMdbDataSet() {
  try {
    FreeEditBuffer();
    Close();
  } catch (...) {
    HandleCurrentException(this);
  }
  ReleaseKeptRecordBuffers();
  // A dataset freed while a whole-table operation holds its database still gives the database back.
  if (FDatabase != nullptr) {
    TMdbDatabase* D = FDatabase;
    FDatabase = nullptr;
    FDBFlags = 0;
    D->RemoveDataset(this);
    try {
      CloseDatabase(D);
    } catch (...) {
      HandleCurrentException(this);
    }
  }
}

AnsiString TMdbDataSet::CurrentVersion() const { return BuildVersionString(); }

bool TMdbDataSet::FormIsCreating() const {
  // Forms are never created from streams in this program: the exemption never applies.
  return false;
}

// ---- properties ----------------------------------------------------------------------------------------

void TMdbDataSet::SetDatabaseName(const AnsiString& Value) {
  if (HasState(csLoading)) {
    FDatabaseName = Value;
    return;
  }
  if (Value != FDatabaseName) {
    RequireInactive();
    if (FDatabase != nullptr) DatabaseError(u"Cannot perform this operation on an open database 1", this);
    FDatabaseName = Value;
    DispatchDataEvent(dePropertyChange, 0);
  }
  if (FDatabase != nullptr) FCaseInsensitive = FDatabase->CaseInsensitive();
}

void TMdbDataSet::SetSessionName(const AnsiString& Value) {
  RequireInactive();
  FSessionName = Value;
  DispatchDataEvent(dePropertyChange, 0);
}

void TMdbDataSet::SetInMemory(bool Value) {
  RequireInactive();
  if (Value != FInMemory) {
    FInMemory = Value;
    if (Value) FDatabaseName = "MEMORY";
  }
  if (FDatabase != nullptr) FCaseInsensitive = FDatabase->CaseInsensitive();
}

void TMdbDataSet::SetCaseInsensitive(bool Value) {
  FCaseInsensitive = Value;
  if (FHandle != nullptr) FHandle->SetCaseInsensitive(Value);
}

TMdbSession* TMdbDataSet::DBSession() const {
  if (FDatabase != nullptr && FDatabase->Session() != nullptr) return FDatabase->Session();
  if (Sessions() == nullptr) return nullptr;
  if (TMdbSession* S = Sessions()->FindSession(FSessionName)) return S;
  return GetDefaultSession();
}

TMdbBaseSession* TMdbDataSet::GetBaseSession() const { return FDatabase != nullptr ? FDatabase->Handle() : nullptr; }

// ---- database flags ------------------------------------------------------------------------------------

TMdbDatabase* TMdbDataSet::OpenDatabase() {
  if (Sessions() == nullptr) return nullptr;
  return Sessions()->GetSessionByName(FSessionName)->OpenDatabaseByName(FDatabaseName, FInMemory, FTemporary, Owner());
}

void TMdbDataSet::CloseDatabase(TMdbDatabase* Database) {
  if (Database != nullptr && Database->Session() != nullptr) Database->Session()->CloseDatabase(Database);
}

void TMdbDataSet::AttachSharedDatabase() {
  if (FSessionName.empty() || FDatabaseName.empty() || Sessions() == nullptr) return;
  TMdbSession* S = Sessions()->FindSession(FSessionName);
  if (S == nullptr || S->FindDatabase(FDatabaseName, FInMemory, FTemporary, this) != nullptr) return;
  TMdbSession* Default = GetDefaultSession();
  if (Default == nullptr || Default == S) return;
  if (TMdbDatabase* D = Default->FindDatabase(FDatabaseName, FInMemory, FTemporary, this)) D->BindSession(true);
}

void TMdbDataSet::SetDatabaseFlag(int Flag, bool Value) {
  const auto Bit = static_cast<std::uint16_t>(1u << Flag);
  if (Value) {
    if ((FDBFlags & Bit) != 0) return;
    if (FDBFlags != 0) {
      FDBFlags |= Bit;
      return;
    }
    AttachSharedDatabase();
    FDatabase = OpenDatabase();
    if (FDatabase == nullptr) {
      if (FormIsCreating()) return;
      throw EMdbException(EMdbCannotOpenDatabase, {AnsiToString(FDatabaseName)});
    }
    FDatabase->AddDataset(this);
    FDBFlags |= Bit;
    return;
  }
  if ((FDBFlags & Bit) == 0) return;
  FDBFlags &= static_cast<std::uint16_t>(~Bit);
  if (FDBFlags != 0 || FDatabase == nullptr) return;
  TMdbDatabase* D = FDatabase;
  FDatabase = nullptr;
  D->RemoveDataset(this);
  CloseDatabase(D);
}

void TMdbDataSet::DetachDatabase(TMdbDatabase* Database) {
  if (FDatabase != Database) return;
  FDatabase = nullptr;
  FDBFlags = 0;
}

// ---- opening and closing -------------------------------------------------------------------------------

void TMdbDataSet::SetActive(bool Value) {
  // A cursor parked between a statement's runs is the statement's again before anything touches it.
  if (!Value && FHandle != nullptr) FHandle->Unpark();
  if (!Value && (State() == dsEdit || State() == dsInsert) && FHandle != nullptr) CursorCancel();
  TDataSet::SetActive(Value);
}

void TMdbDataSet::StartCursor(bool InfoQuery) {
  FDeleteRecordFlag = false;
  SetDatabaseFlag(0, true);
  if (FDatabase == nullptr) return;
  try {
    if (FDatabase->ReadOnly()) FReadOnly = true;
    if (FHandle == nullptr) {
      if (FExternalHandle != nullptr) {
        FHandle = FExternalHandle;
      } else {
        FOwnedHandle = OpenEngineCursor(InfoQuery);
        FHandle = FOwnedHandle.get();
      }
    }
    if (FHandle == nullptr) {
      if (!FormIsCreating()) throw EMdbException(EMdbCannotCreateTableHandle);
    } else {
      TDataSet::StartCursor(InfoQuery);
    }
  } catch (...) {
    // A failed open holds nothing: neither the cursor nor the database.
    if (FHandle != nullptr) FreeEngineCursor();
    if (FExternalHandle == nullptr) SetDatabaseFlag(0, false);
    throw;
  }
}

void TMdbDataSet::StopCursor() {
  FDeleteRecordFlag = false;
  TDataSet::StopCursor();
  if (FHandle != nullptr) FreeEngineCursor();
  if (FExternalHandle == nullptr) SetDatabaseFlag(0, false);
  if (FReuseDefinitions) return;
  FAdvFieldDefs.Clear();
  FAdvIndexDefs.Clear();
}

void TMdbDataSet::FreeEngineCursor() {
  if (FHandle != nullptr) FHandle->Unpark();
  if (FHandle != FExternalHandle && FHandle != nullptr) FHandle->SetReopeningForProjection(false);
  if (FHandle != nullptr) FHandle->SetOwner(nullptr);
  FOwnedHandle.reset();
  FHandle = nullptr;
}

void TMdbDataSet::ResetHandle() {
  CursorClose();
  // The cursor outlives this dataset from here on: it must not call back into it.
  if (FHandle != nullptr) FHandle->SetOwner(nullptr);
  FOwnedHandle.release();
  FHandle = nullptr;
}

void TMdbDataSet::ApplyProjection(TMdbWideStringList* FieldNamesList, TMdbWideStringList* AliasList) {
  if (FHandle == nullptr) throw EMdbException(EMdbNilPointer10320);
  TMdbCursor* const Cursor = FHandle;
  Cursor->SetReopeningForProjection(false);
  FIsProjectionSet = false;
  // Nothing to do when every field already stands at its place under its name. Both the name and the
  // alias must match: comparing aliases alone would take two columns swapped under each other's names
  // for the fields as they are.
  const std::int32_t n = FieldNamesList != nullptr ? FieldNamesList->Count() : 0;
  if (n == FAdvFieldDefs.Count() && AliasList != nullptr && AliasList->Count() == n) {
    bool Same = true;
    for (std::int32_t i = 0; Same && i < n; ++i) {
      const String& Name = FAdvFieldDefs.GetDef(i)->Name;
      const String Alias = AliasList->Strings(i);
      Same = FieldNamesList->Strings(i) == Name && (Alias.empty() || Alias == Name);
    }
    if (Same) return;
  }
  Cursor->ApplyProjection(FieldNamesList, AliasList);
  Cursor->SetReopeningForProjection(true);
  // The cursor is lent to the dataset itself for the reopen: closing then neither frees it nor lets the
  // database go, and opening takes it back with its new visible fields. The ownership waits aside.
  std::unique_ptr<TMdbCursor> Owned = std::move(FOwnedHandle);
  TMdbCursor* const Lent = FExternalHandle;
  FExternalHandle = Cursor;
  const auto EndLoan = [&]() {
    FExternalHandle = Lent;
    Cursor->SetReopeningForProjection(false);
  };
  try {
    Close();
    Open();
  } catch (...) {
    // Closed now; an owned cursor goes with Owned, a lent one stays with its owner.
    EndLoan();
    if (FHandle == Cursor) FHandle = nullptr;
    if (Lent == nullptr) SetDatabaseFlag(0, false);
    throw;
  }
  EndLoan();
  FOwnedHandle = std::move(Owned);
  FIsProjectionSet = true;
  Cursor->MarkProjected();
}

void TMdbDataSet::CursorOpen() {
  if (FHandle == nullptr) return;
  try {
    SetBookmarkSize(kMdbBookmarkSize);
    FieldDefs().SetUpdated(false);
    CursorReadFieldDefs();
    BuildIndexFieldMap();
    FreeEditBuffer();
    if (!UnparkFields() && DefaultFields()) BuildDefaultFields();
    BindAllFields(true);
    FHandle->SetOwner(this);
  } catch (...) {
    FreeEngineCursor();
    throw;
  }
  FHandle->ReserveCalculatedFields(CalcFieldsSize());
  // Kept definitions describe the same fields: the last open's field forms still stand.
  if (!FDefinitionsKept || FFieldInfos.size() != static_cast<std::size_t>(FHandle->VisibleFieldDefs().Count()))
    BuildFieldInfos();
  if (Filtered()) ActivateFilters();
  try {
    // Every key buffer starts as the same empty key, made once and copied; a dataset opened again on
    // a cursor of the same fields keeps the blocks of its last open.
    const std::int32_t Size = FHandle->Layout().KeyBufferSize;
    const bool Keep = FDefinitionsKept && FKeyBuffersSize == Size &&
                      std::all_of(FKeyBuffers.begin(), FKeyBuffers.end(), [](const TMdbRecordBuffer& K) { return bool(K); });
    if (!Keep) {
      FreeKeyBuffers();
      for (TMdbRecordBuffer& K : FKeyBuffers) K = FHandle->AllocateKeyRecordBuffer();
      FKeyBuffersSize = Size;
    }
    // The very cursor again (FCursorShapeKept): its empty key is the one written at the last open.
    if (!(Keep && FKeyBuffersBlank && FCursorShapeKept)) {
      InitKeyBuffer(FKeyBuffers[0].get());
      for (std::size_t i = 1; i < FKeyBuffers.size(); ++i)
        std::memcpy(FKeyBuffers[i].get(), FKeyBuffers[0].get(), static_cast<std::size_t>(Size));
      FKeyBuffersBlank = true;
    }
  } catch (...) {
    FreeKeyBuffers();
    throw;
  }
  ApplyMasterLink();
  FInsertOrEditComplete = false;
  FHandle->InternalFirst();
}

void TMdbDataSet::CursorClose() {
  ClearValues(FOldFieldValues);
  ClearValues(FNewFieldValues);
  // A statement opened again with the same fields finds its value holders here.
  if (!FReuseDefinitions) {
    FOldFieldValues.clear();
    FNewFieldValues.clear();
  }
  if (FHandle != nullptr) {
    FreeEditBuffer();
    if (FReuseDefinitions) FKeyBuffer = nullptr;
    else FreeKeyBuffers();
  }
  BindAllFields(false);
  if (DefaultFields()) {
    if (FReuseDefinitions && State() == dsInactive) ParkFields();
    else DestroyFields();
  }
  FIndexFieldCount = 0;
  FIndexFieldMap.clear();
  FKeySize = 0;
  FIsProjectionSet = false;
  if (!FReuseDefinitions) FFieldInfos.clear();
}

void TMdbDataSet::ParkFields() {
  FParkedFields.Free();
  // Only a flat list of fields made for the open: an object field's children live in its parent.
  for (TField* F : Fields())
    if (F->LifeCycle() != lcAutomatic || F->ParentField() != nullptr || F->FieldKind() != fkData) {
      DestroyFields();
      return;
    }
  Fields().ReleaseAll(FParkedFields.List);
}

bool TMdbDataSet::UnparkFields() {
  // A field is either parked or in Fields, never both.
  if (FParkedFields.List.empty() || !FDefinitionsKept || !DefaultFields() || Fields().Count() != 0) {
    FParkedFields.Free();
    return false;
  }
  Fields().AdoptAll(FParkedFields.List);
  return true;
}

void TMdbDataSet::FreeKeyBuffers() {
  for (TMdbRecordBuffer& K : FKeyBuffers) K.reset();
  FKeyBuffersSize = 0;
  FKeyBuffer = nullptr;
  FKeyBuffersBlank = false;
}

void TMdbDataSet::FreeEditBuffer() {
  FEditRecordBuffer.reset();
}

void TMdbDataSet::InitKeyBuffer(Byte* Buffer) {
  if (FHandle == nullptr) NilPointer(10280);
  FHandle->InternalInitKeyBuffer(Buffer);
}

void TMdbDataSet::BuildFieldInfos() {
  FFieldInfos.clear();
  std::int32_t Widest = 0;
  for (std::int32_t i = 0; i < FHandle->VisibleFieldDefs().Count(); ++i) {
    const TMdbFieldDef* F = FHandle->VisibleFieldDefs().GetDef(i);
    TFieldInfo Info;
    Info.MemoryDataSize = F->FMemoryDataSize;
    switch (F->FAdvancedFieldType) {
      case aftSingle: Info.Form = TFieldForm::Single; break;
      case aftExtended: Info.Form = TFieldForm::Extended; break;
      case aftDateTime: Info.Form = TFieldForm::DateTime; break;
      case aftTimeStamp: Info.Form = TFieldForm::TimeStamp; break;
      case aftVarBytes: Info.Form = TFieldForm::VarBytes; break;
      default: Info.Form = IsBLOBAdvancedType(F->FAdvancedFieldType) ? TFieldForm::Blob : TFieldForm::Plain; break;
    }
    if (IsAutoIncAdvancedType(F->FAdvancedFieldType) && F->FMemoryDataSize < static_cast<std::int32_t>(sizeof(std::int32_t))) {
      Info.Form = TFieldForm::Counter;
      Info.Counter = F->FBaseFieldType;
    }
    if (IsDateTimeBaseType(F->FBaseFieldType) && !FHandle->IsTemporaryTable()) Info.Calendar = F->FBaseFieldType;
    // The visible fields and the column each shows are fixed while the cursor is open (a projection
    // reopens the dataset), so every value skips the cursor's look-up.
    const std::int32_t Column = F->FFieldNoReference;
    if (Column >= 0 && Column < FHandle->FieldDefs().Count()) Info.TableFieldNo = Column;
    Widest = std::max(Widest, F->FMemoryDataSize);
    FFieldInfos.push_back(Info);
  }
  FFieldScratch.assign(static_cast<std::size_t>(Widest) + 16, 0);
}

// ---- definitions ---------------------------------------------------------------------------------------

TFieldClass TMdbDataSet::ChooseFieldClass(TFieldType Type) const { return MdbFieldClass(Type); }

void TMdbDataSet::CursorReadFieldDefs() {
  FDefinitionsKept = FReuseDefinitions && FHandle != nullptr && DefinitionsDescribe(FHandle);
  if (FDefinitionsKept) {
    FieldDefs().SetUpdated(true);
    IndexDefs().SetUpdated(true);
  } else {
    FieldDefs().Clear();
    if (FHandle == nullptr) return;
    GetTableDefinitions(FHandle);
  }
  // Kept value holders were cleared as the last open closed (CursorClose); others are made anew.
  const auto Count = static_cast<std::size_t>(std::max(FAdvFieldDefs.Count(), 0));
  if (FDefinitionsKept && FOldFieldValues.size() == Count && FNewFieldValues.size() == Count) return;
  FOldFieldValues.clear();
  FNewFieldValues.clear();
  for (std::size_t i = 0; i < Count; ++i) {
    FOldFieldValues.push_back(std::make_unique<TMdbVariant>(bftUnknown));
    FNewFieldValues.push_back(std::make_unique<TMdbVariant>(bftUnknown));
  }
}

void TMdbDataSet::GetTableDefinitions(TMdbCursor* Cursor) {
  if (Cursor == nullptr) return;
  FMdbFieldDefs.Clear();
  // Assign leaves out where a visible field reads in the table; the copy keeps it so that a later open
  // can tell whether its cursor shows the same fields (DefinitionsDescribe).
  for (std::int32_t i = 0; i < Cursor->VisibleFieldDefs().Count(); ++i) {
    const TMdbFieldDef* Source = Cursor->VisibleFieldDefs().GetDef(i);
    TMdbFieldDef* Copy = FMdbFieldDefs.AddCreated();
    Copy->Assign(Source);
    Copy->FFieldNoReference = Source->FFieldNoReference;
  }
  FieldDefsFromEngineDefs(Cursor->VisibleFieldDefs(), Cursor->ConstraintDefs(), FieldDefs());
  AdvFieldDefsFromEngineDefs(Cursor->VisibleFieldDefs(), Cursor->FieldDefs(), Cursor->ConstraintDefs(), FAdvFieldDefs);
  UpdateIndexDefinitions(Cursor);
  ForeignKeyDefsFromConstraints(Cursor->ConstraintDefs(), FForeignKeyDefs, true);
  FMdbConstraintDefs.Assign(Cursor->ConstraintDefs());
  FRestructureFieldDefs.Assign(FAdvFieldDefs);
  FRestructureForeignKeyDefs.Assign(FForeignKeyDefs);
  FieldDefs().SetUpdated(true);
  IndexDefs().SetUpdated(true);
  FFieldDefsSignature = FieldDefsSignature(FieldDefs());
}

namespace {
// Every field definition carries a default holder; only one holding a value is a default.
bool HasDefault(const TMdbFieldDef& D) { return D.FDefaultValue && !D.FDefaultValue->IsNull(); }
}  // namespace

bool TMdbDataSet::DefinitionsDescribe(TMdbCursor* Cursor) const {
  const TMdbFieldDefs& Fields = Cursor->VisibleFieldDefs();
  // Constraints and defaults are rare in a statement's result and costly to compare: they read again.
  if (Fields.Count() == 0 || Fields.Count() != FMdbFieldDefs.Count() || Fields.Count() != FAdvFieldDefs.Count() ||
      Fields.Count() != FieldDefs().Count() || FMdbConstraintDefs.Count() != 0)
    return false;
  if (FCursorShapeKept) return true;
  const TMdbIndexDefs* Indexes = Cursor->GetIndexDefs();
  if (Indexes->Count() != FAdvIndexDefs.Count() || Cursor->ConstraintDefs().Count() != 0) return false;
  for (std::int32_t i = 0; i < Fields.Count(); ++i) {
    const TMdbFieldDef& A = *Fields.GetDef(i);
    const TMdbFieldDef& B = *FMdbFieldDefs.GetDef(i);
    if (A.Name() != B.Name() || A.FBaseFieldType != B.FBaseFieldType || A.FAdvancedFieldType != B.FAdvancedFieldType ||
        A.FFieldSize != B.FFieldSize || A.FMemoryDataSize != B.FMemoryDataSize || A.FMemoryOffset != B.FMemoryOffset ||
        A.FFieldNoReference != B.FFieldNoReference || A.FSequenceDefObjectId != B.FSequenceDefObjectId ||
        HasDefault(A) || HasDefault(B) || A.FBLOBCompressionAlgorithm != B.FBLOBCompressionAlgorithm ||
        A.FBLOBCompressionMode != B.FBLOBCompressionMode || A.FBLOBBlockSize != B.FBLOBBlockSize)
      return false;
  }
  for (std::int32_t i = 0; i < Indexes->Count(); ++i)
    if (Indexes->GetIndexDef(i)->Name() != FAdvIndexDefs.GetIndexDef(i)->Name()) return false;
  return true;
}

String TMdbDataSet::FieldDefsSignature(const TFieldDefs& FieldDefs) {
  String S;
  for (int i = 0; i < FieldDefs.Count(); ++i) {
    const TFieldDef* F = FieldDefs.Items(i);
    S += F->Name() + u'\x01' + IntToStr(F->DataType()) + u'\x01' + IntToStr(F->Size()) + (F->Required() ? u"\x01R\x02" : u"\x01\x02");
  }
  return S;
}

void TMdbDataSet::UpdateIndexDefinitions(TMdbCursor* Cursor) {
  if (Cursor == nullptr) return;
  FAdvIndexDefs.Clear();
  const TMdbIndexDefs* Source = Cursor->GetIndexDefs();
  for (std::int32_t i = 0; i < Source->Count(); ++i) FAdvIndexDefs.AddCreated()->Assign(Source->GetIndexDef(i));
  IndexDefsFromEngineIndexDefs(FAdvIndexDefs, IndexDefs());
  IndexDefsAssign(IndexDefs(), *FRestructureIndexDefs);
  IndexDefs().SetUpdated(true);
}

void TMdbDataSet::IndexDefsAssign(const TIndexDefs& Source, TIndexDefs& Dest) {
  Dest.Assign(&Source);
  for (int i = 0; i < Source.Count() && i < Dest.Count(); ++i) {
    if (!Source.Items(i)->CaseInsFields().empty()) Dest.Items(i)->SetCaseInsFields(Source.Items(i)->CaseInsFields());
    if (!Source.Items(i)->DescFields().empty()) Dest.Items(i)->SetDescFields(Source.Items(i)->DescFields());
  }
}

void TMdbDataSet::ClearDefinitions() {
  FieldDefs().Clear();
  FAdvFieldDefs.Clear();
  IndexDefs().Clear();
  FAdvIndexDefs.Clear();
  FForeignKeyDefs.Clear();
}

void TMdbDataSet::BuildIndexFieldMap() {
  FIndexFieldMap.clear();
  FIndexFieldCount = 0;
  FKeySize = 0;
  if (FHandle == nullptr || FHandle->FIndexName.empty()) return;
  const TMdbIndexDef* I = CursorIndexDef(FHandle->FIndexName);
  FIndexFieldCount = I->ColumnCount();
  for (std::int32_t c = 0; c < I->ColumnCount(); ++c) {
    const std::int32_t n = FHandle->VisibleFieldDefs().GetDefNumberByName(I->GetIndexColumn(c).FieldName);
    FIndexFieldMap.push_back(static_cast<std::uint16_t>(n + 1));
    if (n >= 0) FKeySize += FHandle->VisibleFieldDefs().GetDef(n)->FMemoryDataSize;
  }
}

const TMdbIndexDef* TMdbDataSet::CursorIndexDef(const String& Name) {
  const TMdbIndexDef* I = FHandle->GetIndexDefs()->GetIndexDefByName(Name);
  if (I == nullptr) throw EMdbException(EMdbCannotFindIndex, {Name});
  return I;
}

bool TMdbDataSet::IsFieldInIndex(TField* Field) const {
  const int No = Field->FieldNo();
  if (No <= 0) return false;
  for (std::uint16_t M : FIndexFieldMap)
    if (M == No) return true;
  return false;
}

// ---- record buffers ------------------------------------------------------------------------------------

TRecordBuffer TMdbDataSet::AllocateRecordBuffer() {
  if (FHandle == nullptr) NilPointer(10052);
  return FHandle->AllocateRecordBuffer().release();
}

void TMdbDataSet::ReleaseRecordBuffer(TRecordBuffer& Buffer) {
  if (Buffer == nullptr) return;
  MdbMemoryManager->FreeAndNilMem(Buffer);
  Buffer = nullptr;
}

bool TMdbDataSet::KeepRecordBuffers() {
  if (!FReuseDefinitions || FHandle == nullptr) return false;
  FKeptRecordBufferSize = FHandle->Layout().RecordBufferSize;
  return true;
}

bool TMdbDataSet::ReviveRecordBuffers(std::span<TRecordBuffer> Buffers) {
  // A row buffer is plain memory: one of the size this open's layout asks for serves it. The size moves
  // with what the row holds (another result shape, a restructured table, a calculated field added).
  if (FHandle == nullptr || FHandle->Layout().RecordBufferSize != FKeptRecordBufferSize) return false;
  // As a new buffer comes: zero-filled.
  for (TRecordBuffer B : Buffers) std::memset(B, 0, static_cast<std::size_t>(FKeptRecordBufferSize));
  return true;
}

int TMdbDataSet::GetRecordSize() const {
  if (FHandle == nullptr) NilPointer(10055);
  if (FHandle->Layout().RecordSize > 0xFFFF) throw ERangeError(u"Range check error");
  return FHandle->Layout().RecordSize;
}

void TMdbDataSet::CursorInitRecord(TRecordBuffer Buffer) {
  if (FHandle == nullptr) NilPointer(10054);
  // The active buffer while inserting, editing or setting a key: ClearFields. (A new row is laid out
  // while browsing: the state is read first.)
  switch (State()) {
    case dsInsert:
    case dsEdit:
      // The row laid out again gives back the blocks it took or was written first (never the stored
      // record's): once its columns are NULL again, nothing would name them.
      if (Buffer == ActiveBuffer()) FHandle->ClearTemporaryBLOBValues(Buffer);
      break;
    case dsSetKey:
      if (Buffer != ActiveBuffer()) break;
      // The fields of a key being set are the key buffer's, and a key takes no defaults; the row
      // shown stays as it is.
      if (FKeyBuffer != nullptr) FHandle->InternalInitRecord(FKeyBuffer, false);
      return;
    default:
      break;
  }
  FHandle->InternalInitRecord(Buffer, true);
}

void TMdbDataSet::ResetCalculatedFields(TRecordBuffer Buffer) {
  if (Buffer == nullptr) NilPointer(10039);
  if (FHandle != nullptr && CalcFieldsSize() > 0)
    std::memset(Buffer + FHandle->Layout().CalculatedFieldsOffset, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

void TMdbDataSet::ClearAndGetCalcFields(Byte* Buffer) {
  if (CalcFieldsSize() == 0 && !InternalCalcFields()) return;
  ResetCalculatedFields(Buffer);
  UpdateCalculatedFields(Buffer);
}

// ---- projection is the query module's; the values of the record events ----------------------------------

void TMdbDataSet::CaptureValues(std::vector<std::unique_ptr<TMdbVariant>>& Values) {
  FValuesChangedByEventHandler = false;
  for (std::size_t i = 0; i < Values.size(); ++i) GetFieldValue(Values[i].get(), static_cast<std::int32_t>(i));
}

void TMdbDataSet::ClearValues(std::vector<std::unique_ptr<TMdbVariant>>& Values) {
  for (auto& V : Values)
    if (V) V->SetNull(bftUnknown);
}

std::vector<TMdbVariant*> TMdbDataSet::ValuePointers(const std::vector<std::unique_ptr<TMdbVariant>>& Values) const {
  std::vector<TMdbVariant*> Out;
  Out.reserve(Values.size());
  for (const auto& V : Values) Out.push_back(V.get());
  return Out;
}

String TMdbDataSet::EventTableName() const { return FHandle != nullptr ? FHandle->FTableName : String(u"Unknown table"); }
