/*
 * Holds the data of a Kv memory table, which is a structure component, a records list, an
 * auto-increment counter and a list of notificators. The table fans data, move, structure and
 * apply-updates events out to those notificators. Each notificator binds to one table or records
 * view and forwards those events to its callbacks. HandOverChange passes a single-record change to
 * apply-updates listeners in a temporary shadow table whose change log holds only that record.
 * Restructuring follows BeginRestruct, then editing the returned copy, then CommitRestruct or
 * CancelRestruct. The stream classes used here are registered and unregistered from one list.
 */
#include "engines/kv/MemTableDataKv.h"

#include <algorithm>

#include "engines/kv/IndexesKv.h"
#include "engines/kv/RecordsViewKv.h"
#include "platform/classes/ClassRegistry.h"

// ---- TRecordsListNotificatorKv -------------------------------------------------------------------------

TRecordsListNotificatorKv::TRecordsListNotificatorKv(TComponent* AOwner) : TComponent(AOwner) {}

TRecordsListNotificatorKv::~TRecordsListNotificatorKv() { SetDataObject(nullptr); }

// Listeners see a changing event before the rebinding and a changed event after it. The object is
// unregistered from both table and view kinds, since it may be either.
void TRecordsListNotificatorKv::SetDataObject(TComponent* Value) {
  if (FDataObject == Value) return;
  DoDataEvent(nullptr, -1, rlnListChangingKv);
  if (auto* old = dynamic_cast<TMemTableDataKv*>(FDataObject)) old->RemoveNotificator(this);
  if (auto* old = dynamic_cast<TRecordsViewKv*>(FDataObject)) old->RemoveNotificator(this);
  if (FDataObject) FDataObject->RemoveFreeNotification(this);
  FDataObject = Value;
  FMemTableData = dynamic_cast<TMemTableDataKv*>(Value);
  if (FMemTableData) FMemTableData->AddNotificator(this);
  if (auto* view = dynamic_cast<TRecordsViewKv*>(Value)) view->AddNotificator(this);
  if (Value) Value->FreeNotification(this);
  DoDataEvent(nullptr, -1, rlnListChangedKv);
}

void TRecordsListNotificatorKv::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // When the bound object is being destroyed, only the references are dropped; no list events are
  // sent here.
  if (Operation == TOperation::opRemove && AComponent == FDataObject) {
    if (auto* data = dynamic_cast<TMemTableDataKv*>(FDataObject)) data->RemoveNotificator(this);
    if (auto* view = dynamic_cast<TRecordsViewKv*>(FDataObject)) view->RemoveNotificator(this);
    FDataObject = nullptr;
    FMemTableData = nullptr;
  }
}

void TRecordsListNotificatorKv::DoDataEvent(TMemoryRecordKv* MemRec, int Index, TRecordsListNotification Action) {
  if (OnDataEvent) OnDataEvent(MemRec, Index, Action);
}

void TRecordsListNotificatorKv::DoRecordMoved(TMemoryRecordKv* MemRec, int OldIndex, int NewIndex) {
  if (OnRecordMoved) OnRecordMoved(MemRec, OldIndex, NewIndex);
}

void TRecordsListNotificatorKv::DoStructChanged() {
  if (OnStructChanged) OnStructChanged();
}

// ---- TAutoIncrementKv ----------------------------------------------------------------------------------

void TAutoIncrementKv::SetInitValue(int Value) {
  // The current value follows the initial one only while the counter is unused. With init 1 and
  // current 1, setting 10 moves both; with current 5, only the initial value changes.
  if (FCurValue == FInitValue) FCurValue = Value;
  FInitValue = Value;
}

// Returns the value before stepping: with current 1 and step 1, it returns 1 and leaves 2.
int TAutoIncrementKv::Promote() {
  const int v = FCurValue;
  FCurValue += FStep;
  return v;
}

void TAutoIncrementKv::Assign(const TPersistent* Source) {
  if (const auto* src = dynamic_cast<const TAutoIncrementKv*>(Source)) {
    FStep = src->FStep;
    // Copies step and initial value but not the current value, which moves only if this counter is
    // still unused.
    SetInitValue(src->FInitValue);
    return;
  }
  TPersistent::Assign(Source);
}

// ---- TMemTableDataKv -----------------------------------------------------------------------------------

TMemTableDataKv::TMemTableDataKv(TComponent* AOwner) : TComponent(AOwner) {
  FDataStruct = new TMTDataStructKv(this);
  FDataStruct->SetName(u"DataStruct");
  FDataStruct->SetMemTableData(this);
  FRecordsList = new TRecordsListKv(this);
  FRecordsList->SetName(u"RecordsList");
}

// Each SetDataObject(nullptr) removes that notificator from FNotificators, so the loop ends once
// all have been unbound and notified.
TMemTableDataKv::~TMemTableDataKv() {
  while (!FNotificators.empty()) FNotificators.front()->SetDataObject(nullptr);
  // Records first: freeing them needs nothing of the structure, and nobody listens any more.
  delete FRecordsList;
  delete FDataStruct;
}

void TMemTableDataKv::AddNotificator(TRecordsListNotificatorKv* Item) {
  // Adding a notificator that is already registered does nothing.
  if (std::find(FNotificators.begin(), FNotificators.end(), Item) == FNotificators.end())
    FNotificators.push_back(Item);
}

void TMemTableDataKv::RemoveNotificator(TRecordsListNotificatorKv* Item) {
  FNotificators.erase(std::remove(FNotificators.begin(), FNotificators.end(), Item), FNotificators.end());
}

bool TMemTableDataKv::HasApplyUpdatesListener() const {
  for (const auto* n : FNotificators)
    if (n->OnApplyUpdates) return true;
  return false;
}

void TMemTableDataKv::ApplyUpdatesStep(TMemTableDataKv* AMemTableData) {
  // A callback may end a listener's binding: walk a copy.
  const std::vector<TRecordsListNotificatorKv*> listeners = FNotificators;
  for (TRecordsListNotificatorKv* n : listeners)
    if (n->OnApplyUpdates) n->OnApplyUpdates(AMemTableData);
}

TMemTableDataShadowKv::TMemTableDataShadowKv(TMemTableDataKv* AMasterTable)
    : TMemTableDataKv(nullptr), FMasterTable(AMasterTable) {
  // The shadow copies the master's structure and keeps cached updates, so its change log records
  // what the listeners are handed.
  DataStruct()->Assign(AMasterTable->DataStruct());
  RecordsList()->SetCachedUpdates(true);
}

// Insert adds a copy of Rec. Modify fetches a copy holding OldestValues, or Rec's values when that
// is null, then edits it to Rec's values so the log holds both old and new. Delete fetches the old
// values and deletes that record.
void TMemTableDataKv::HandOverChange(TMemoryRecordKv* Rec, THandOverKindKv Kind, const Variant* OldestValues) {
  TMemTableDataShadowKv shadow(this);
  TRecordsListKv* list = shadow.RecordsList();
  const int n = FDataStruct->Count();
  TMemoryRecordKv* copy = list->NewRecord();
  auto fill = [&](const Variant* Values) {
    for (int i = 0; i < n; ++i) copy->SetDataValue(i, dvvValueKv, Values ? Values[i] : Rec->GetDataValue(i, dvvValueKv));
  };
  switch (Kind) {
    case hokInsertKv:
      fill(nullptr);
      list->AddRecord(copy);
      break;
    case hokModifyKv:
      fill(OldestValues);
      list->FetchRecord(copy);
      copy->Edit();
      for (int i = 0; i < n; ++i) copy->SetDataValue(i, dvvValueKv, Rec->GetDataValue(i, dvvValueKv));
      copy->Post();
      break;
    case hokDeleteKv:
      fill(OldestValues);
      list->FetchRecord(copy);
      list->DeleteRecord(0);
      break;
  }
  ApplyUpdatesStep(&shadow);
  // When the change was not a delete and the shadow still holds exactly one record, its values are
  // copied back into Rec, so listener changes reach the original record.
  if (Kind == hokDeleteKv || list->Count() != 1) return;
  TMemoryRecordKv* back = list->GetRec(0);
  for (int i = 0; i < n; ++i) Rec->SetDataValue(i, dvvValueKv, back->GetDataValue(i, dvvValueKv));
}

void TMemTableDataKv::DataEvent(TMemoryRecordKv* MemRec, int Index, TRecordsListNotification Action) {
  // The size is read again on each pass, so a notificator added by a callback is also called.
  for (size_t i = 0; i < FNotificators.size(); ++i) FNotificators[i]->DoDataEvent(MemRec, Index, Action);
}

void TMemTableDataKv::RecordMoved(TMemoryRecordKv* MemRec, int OldIndex, int NewIndex) {
  for (size_t i = 0; i < FNotificators.size(); ++i) FNotificators[i]->DoRecordMoved(MemRec, OldIndex, NewIndex);
}

void TMemTableDataKv::StructChanged() {
  // Rebuilt from the current structure; both ftAutoInc fields and fields flagged AutoIncrement get
  // values.
  FIncFieldIndexes.clear();
  for (int i = 0; i < FDataStruct->Count(); ++i) {
    const TMTDataFieldKv* f = FDataStruct->DataFields(i);
    if (f->DataType() == ftAutoInc || f->AutoIncrement()) FIncFieldIndexes.push_back(i);
  }
  for (size_t i = 0; i < FNotificators.size(); ++i) FNotificators[i]->DoStructChanged();
}

void TMemTableDataKv::AssignAutoIncValues(TMemoryRecordKv* MemRec) {
  if (FIncFieldIndexes.empty()) return;
  // Every auto-increment field of the record gets the same single promoted value, and indexes past
  // the record's value count are skipped.
  const int value = FAutoIncrement.Promote();
  for (int i : FIncFieldIndexes)
    if (i < MemRec->ValueCount()) MemRec->SetDataValue(i, dvvValueKv, Variant(value));
}

void TMemTableDataKv::SetOnFieldCalculation(TFieldCalculationKv Value) {
  FOnFieldCalculation = std::move(Value);
  if (!FOnFieldCalculation) return;
  // Setting a handler recalculates every existing record at once; clearing it changes nothing.
  for (TMemoryRecordKv* r = FRecordsList->First(); r; r = TRecordsListKv::Next(r)) CalculateFields(r);
}

void TMemTableDataKv::CalculateFields(TMemoryRecordKv* MemRec) {
  if (!FOnFieldCalculation) return;
  std::vector<Variant> values(static_cast<size_t>(MemRec->ValueCount()));
  FOnFieldCalculation(MemRec, values);
  // A handler may shrink or grow the array; only the fields it covers are taken.
  for (int i = 0; i < MemRec->ValueCount() && i < FDataStruct->Count(); ++i) {
    if (!FDataStruct->DataFields(i)->Calculated()) continue;
    const Variant& v = static_cast<size_t>(i) < values.size() ? values[static_cast<size_t>(i)] : Variant();
    // Only calculated fields are written, and an Empty value from the handler is stored as Null.
    MemRec->SetDataValue(i, dvvValueKv, v.IsEmpty() ? Null() : v);
  }
}

TMTDataStructKv* TMemTableDataKv::BeginRestruct() {
  if (FRestructMode) throw Exception(u"MemTableData already in RestructMode.");
  // The caller edits a copy; the live structure stays untouched until CommitRestruct.
  auto scratch = std::make_unique<TMTDataStructKv>(nullptr);
  scratch->Assign(FDataStruct);
  FNewDataStruct = std::move(scratch);
  FRestructMode = true;
  return FNewDataStruct.get();
}

void TMemTableDataKv::CancelRestruct() {
  FRestructMode = false;
  FNewDataStruct.reset();
}

void TMemTableDataKv::CommitRestruct() {
  if (!FRestructMode) return;
  // The change log keeps values in the old layout: it is applied or cancelled first.
  if (FRecordsList->HasCachedChanges()) throw Exception(u"Cannot restructure while cached updates are pending.");
  TMTDataStructKv* next = FNewDataStruct.get();
  // Everything is converted into new records first; the table changes only when all of them are made.
  std::vector<int> from(static_cast<size_t>(next->Count()), -1);
  // New fields map to old ones by name, with -1 for a name that is new. Old (Id, Name) and new
  // (Name, Age) give from = [1, -1], so Age starts Null.
  for (int i = 0; i < next->Count(); ++i) from[static_cast<size_t>(i)] = FDataStruct->FieldIndex(next->DataFields(i)->FieldName());
  std::vector<std::vector<Variant>> rows;
  rows.reserve(static_cast<size_t>(FRecordsList->Count()));
  for (TMemoryRecordKv* r = FRecordsList->First(); r; r = TRecordsListKv::Next(r)) {
    std::vector<Variant> row(static_cast<size_t>(next->Count()), Null());
    for (int i = 0; i < next->Count(); ++i) {
      const int old = from[static_cast<size_t>(i)];
      if (old < 0) continue;
      const Variant& v = r->GetDataValue(old);
      if (v.IsNull() || v.IsEmpty()) continue;
      const TVarType t = next->DataFields(i)->VarDataType();
      try {
        // A value already of the target type, or going to a Variant field, is kept as it is; any
        // other value is converted.
        row[static_cast<size_t>(i)] = t == varVariant || v.VType() == t ? v : VarAsType(v, t);
      } catch (const Exception&) {
        // A value the new type cannot hold is dropped, not the restructure.
      }
    }
    rows.push_back(std::move(row));
  }
  // The structure is assigned inside an update bracket, then the records take the converted rows,
  // and only then are the new auto-increment fields found and listeners told.
  FDataStruct->BeginUpdate();
  FDataStruct->Assign(next);
  FDataStruct->EndUpdate(false);
  FRecordsList->ReplaceAllValues(rows);
  FRestructMode = false;
  FNewDataStruct.reset();
  StructChanged();
  FRecordsList->Notify(nullptr, -1, rlnListChangedKv);
}

void TMemTableDataKv::DestroyTable() {
  // Unlike ResetRecords, this also clears the structure.
  FRecordsList->Clear();
  FAutoIncrement.Reset();
  FDataStruct->Clear();
}

void TMemTableDataKv::ResetRecords() {
  FRecordsList->Clear();
  FAutoIncrement.Reset();
}

void TMemTableDataKv::SwapContents(TMemTableDataKv& Other) {
  // The two children change owners; their names stay, and each owner has exactly one of each.
  RemoveComponent(FDataStruct);
  RemoveComponent(FRecordsList);
  Other.RemoveComponent(Other.FDataStruct);
  Other.RemoveComponent(Other.FRecordsList);
  std::swap(FDataStruct, Other.FDataStruct);
  std::swap(FRecordsList, Other.FRecordsList);
  InsertComponent(FDataStruct);
  InsertComponent(FRecordsList);
  Other.InsertComponent(Other.FDataStruct);
  Other.InsertComponent(Other.FRecordsList);
  FDataStruct->SetMemTableData(this);
  Other.FDataStruct->SetMemTableData(&Other);
  FRecordsList->FMemTableData = this;
  Other.FRecordsList->FMemTableData = &Other;
  {
    TAutoIncrementKv mine;
    // Routed through a temporary and set in step, initial, current order, because SetInitValue can
    // move the current value and the SetCurValue that follows it restores the exact one.
    mine.SetStep(FAutoIncrement.Step());
    mine.SetInitValue(FAutoIncrement.InitValue());
    mine.SetCurValue(FAutoIncrement.CurValue());
    FAutoIncrement.SetStep(Other.FAutoIncrement.Step());
    FAutoIncrement.SetInitValue(Other.FAutoIncrement.InitValue());
    FAutoIncrement.SetCurValue(Other.FAutoIncrement.CurValue());
    Other.FAutoIncrement.SetStep(mine.Step());
    Other.FAutoIncrement.SetInitValue(mine.InitValue());
    Other.FAutoIncrement.SetCurValue(mine.CurValue());
  }
  std::swap(FStoreStructInStream, Other.FStoreStructInStream);
  std::swap(FStoreRecordsInStream, Other.FStoreRecordsInStream);
  // Key indexes belong to the table, not to the records they were built over.
  std::swap(FRecordsList->FIndexes, Other.FRecordsList->FIndexes);
  // After the swap each records list holds the other table's index set, which is then bound to its
  // new list.
  FRecordsList->FIndexes->Rebind(FRecordsList);
  Other.FRecordsList->FIndexes->Rebind(Other.FRecordsList);
  StructChanged();
  FRecordsList->Notify(nullptr, -1, rlnListChangedKv);
}

void TMemTableDataKv::DefineProperties(TFiler* Filer) {
  TComponent::DefineProperties(Filer);
  // The current value is written only when it differs from the initial value.
  const bool changed = FAutoIncrement.CurValue() != FAutoIncrement.InitValue();
  Filer->DefineProperty(
      u"AutoIncCurValue", [this](TReader* r) { FAutoIncrement.SetCurValue(r->ReadInteger()); },
      [this](TWriter* w) { w->WriteInteger(FAutoIncrement.CurValue()); }, changed);
}

void TMemTableDataKv::GetChildren(const TGetChildProc& Proc, TComponent*) {
  // Each child is streamed only when its store flag is set.
  if (FStoreStructInStream) Proc(FDataStruct);
  if (FStoreRecordsInStream) Proc(FRecordsList);
}

void TMemTableDataKv::ReadState(TReader* Reader) {
  auto previous = Reader->OnCreateComponent;
  // While the state is read, streamed structure and records-list objects load into the existing
  // children instead of new components.
  Reader->OnCreateComponent = [this](TReader*, const TMetaClass& cls, TComponent*& component) {
    if (cls.InheritsFrom<TMTDataStructKv>()) component = FDataStruct;
    else if (cls.InheritsFrom<TRecordsListKv>()) component = FRecordsList;
  };
  try {
    TComponent::ReadState(Reader);
  } catch (...) {
    // The reader's previous creation handler is put back on both the failing and the normal path.
    Reader->OnCreateComponent = previous;
    throw;
  }
  Reader->OnCreateComponent = previous;
}

void TMemTableDataKv::WriteToStream(TStream* Stream) { Stream->WriteComponent(this); }

void TMemTableDataKv::ReadFromStream(TStream* Stream) { Stream->ReadComponent(this); }

// ---- registration --------------------------------------------------------------------------------------

namespace {
// Registration and unregistration walk this one list, so the two stay matched.
template <class F>
void ForEachStreamClass(F f) {
  f(ClassOf<TMemTableDataKv>());
  f(ClassOf<TMTDataStructKv>());
  f(ClassOf<TRecordsListKv>());
  f(ClassOf<TMTDataFieldKv>());
  f(ClassOf<TMTStringDataFieldKv>());
  f(ClassOf<TMTNumericDataFieldKv>());
  f(ClassOf<TMTDateTimeDataFieldKv>());
  f(ClassOf<TMTBlobDataFieldKv>());
  f(ClassOf<TMTBooleanDataFieldKv>());
  f(ClassOf<TMTInterfaceDataFieldKv>());
  f(ClassOf<TMTVariantDataFieldKv>());
  f(ClassOf<TMTRefObjectFieldKv>());
  f(ClassOf<TMTSQLTimeStampDataFieldKv>());
}
}  // namespace

void InitializeMemTableDataKv() {
  ForEachStreamClass([](const TMetaClass& c) { RegisterClass(c); });
}

void FinalizeMemTableDataKv() {
  ForEachStreamClass([](const TMetaClass& c) { UnRegisterClass(c); });
}

void RegisterMemTableDataKvUnit(TUnitList& Units) {
  Units.Add({"MemTableDataKv", &InitializeMemTableDataKv, &FinalizeMemTableDataKv});
}
