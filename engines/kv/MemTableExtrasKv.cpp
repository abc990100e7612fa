/*
 * Adds extra filters, distinct value lists, range aggregates, object-reference fields and
 * aggregate-field access to the memory table. Each filter item holds an expression and/or a
 * callback. Its setters call the collection's ItemChanged, which reparses every item, rebuilds the
 * list of filtering items and refreshes the records view. A record is shown only when every active
 * item accepts it. Value lists read the table data directly and are rebuilt lazily after a
 * notificator marks them stale. Object references are stored in records as integer handles from a
 * process-wide registry.
 */
#include "engines/kv/MemTableExtrasKv.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "engines/kv/AggregatesKv.h"
#include "engines/kv/MemTableKv.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

// ---- extra filters ---------------------------------------------------------------------------------------

TMemTableFilterItemKv::TMemTableFilterItemKv(TMemTableFiltersKv* Collection)
    : FCollection(Collection), FFilterExpr(Collection->MemTable(), dsptFilterKv) {}

void TMemTableFilterItemKv::SetActive(bool Value) {
  if (Value == FActive) return;
  FActive = Value;
  // ItemChanged rebuilds the active set and refreshes the view, so toggling an item re-filters at
  // once.
  FCollection->ItemChanged(this);
}

void TMemTableFilterItemKv::SetFilter(const String& Value) {
  if (Value == FFilter) return;
  const String old = FFilter;
  FFilter = Value;
  // An inactive item only keeps the text; it is parsed when the item becomes active and
  // ItemChanged reparses every item.
  if (!FActive) return;
  try {
    FCollection->ItemChanged(this);
  } catch (...) {
    FFilter = old;
    FCollection->ItemChanged(this);
    throw;
  }
}

void TMemTableFilterItemKv::SetOnFilterRecord(const TFilterRecordEvent& Value) {
  FOnFilterRecord = Value;
  if (FActive) FCollection->ItemChanged(this);
}

void TMemTableFilterItemKv::FilterProcChanged() {
  if (FActive) FCollection->ItemChanged(this);
}

void TMemTableFilterItemKv::RecreateFilterExpr() {
  // The expression is parsed only for an active item with text while the cursor is open; otherwise
  // it is cleared, and a cleared item passes every record.
  if (FActive && !FFilter.empty() && FCollection->MemTable()->CursorActive()) FFilterExpr.ParseExpression(FFilter);
  else FFilterExpr.Clear();
}

bool TMemTableFilterItemKv::IsCurRecordInFilter(TMemoryRecordKv* MemRec) {
  // The callback receives the expression's verdict in result, and whatever result holds afterwards
  // is returned.
  bool result = FFilterExpr.HasData() ? FFilterExpr.IsCurRecordInFilter(MemRec) : true;
  if (FActive && FOnFilterRecord) FOnFilterRecord(*FCollection->MemTable(), result);
  return result;
}

TMemTableFilterItemKv* TMemTableFiltersKv::Add() {
  FItems.push_back(std::make_unique<TMemTableFilterItemKv>(this));
  return FItems.back().get();
}

int TMemTableFiltersKv::IndexOfFilter(const TMemTableFilterItemKv* Item) const {
  // Linear search by pointer; -1 means the item belongs to no collection of this kind.
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == Item) return static_cast<int>(i);
  return -1;
}

bool TMemTableFiltersKv::Remove(TMemTableFilterItemKv* Item) {
  const int i = IndexOfFilter(Item);
  if (i < 0) return false;
  const bool filtered = Item->Filtered();
  // Kept alive until the active set is rebuilt: while it is still listed as active, the rebuild and the
  // refresh run even when no filter remains.
  std::unique_ptr<TMemTableFilterItemKv> gone = std::move(FItems[static_cast<size_t>(i)]);
  FItems.erase(FItems.begin() + i);
  if (filtered) ItemChanged(nullptr);
  // This drops a pointer that is still listed when no rebuild ran.
  std::erase(FActiveFilterItems, Item);
  return true;
}

void TMemTableFiltersKv::Clear() {
  FItems.clear();
  // With no items left, this returns early unless some item was still active, so clearing an
  // unfiltered collection causes no refresh.
  ItemChanged(nullptr);
}

bool TMemTableFiltersKv::IsCurRecordInFilter(TMemoryRecordKv* MemRec) {
  // An empty active set accepts every record. The first item that rejects stops the loop, so the
  // callbacks of later items are not run for that record.
  for (TMemTableFilterItemKv* item : FActiveFilterItems)
    if (!item->IsCurRecordInFilter(MemRec)) return false;
  return true;
}

bool TMemTableFiltersKv::HasEventActiveFilter() const {
  for (TMemTableFilterItemKv* item : FActiveFilterItems)
    if (item->OnFilterRecord()) return true;
  return false;
}

void TMemTableFiltersKv::RecreateFilterExpr() {
  for (auto& item : FItems) item->RecreateFilterExpr();
}

void TMemTableFiltersKv::ItemChanged(TMemTableFilterItemKv* Item) {
  bool any = false;
  for (auto& i : FItems) any = any || i->Filtered();
  // This returns early only for a collection-wide call when nothing filters and nothing was
  // active. For example, Clear on an idle collection does nothing more.
  if (!Item && !any && FActiveFilterItems.empty()) return;
  FActiveFilterItems.clear();
  // Expressions are reparsed before the active set is collected. Active items follow collection
  // order: with A filtering and B not, the set is {A}.
  for (auto& i : FItems) i->RecreateFilterExpr();
  for (auto& i : FItems)
    if (i->Filtered()) FActiveFilterItems.push_back(i.get());
  if (OnChanged) OnChanged(nullptr);
  if (FMemTable->Active()) FMemTable->RefreshRecordsView();
}

// ---- field value list ------------------------------------------------------------------------------------

TMemTableDataFieldValueListKv::TMemTableDataFieldValueListKv(TDataSet* ADataSet)
    : FNotificator(std::make_unique<TRecordsListNotificatorKv>(nullptr)), FFilterExpr(ADataSet, dsptFilterKv),
      FDataSet(ADataSet) {
  // Any record change or structure change only marks the cached values stale; Values() recomputes
  // on its next call.
  FNotificator->OnDataEvent = [this](TMemoryRecordKv*, int, TRecordsListNotification) { SetDataObsolete(); };
  FNotificator->OnStructChanged = [this] { SetDataObsolete(); };
}

TMemTableDataFieldValueListKv::~TMemTableDataFieldValueListKv() = default;

void TMemTableDataFieldValueListKv::SetFieldName(const String& Value) {
  if (Value == FFieldName) return;
  SetDataObsolete();
  FFieldName = Value;
  // A new field name recomputes at once, unlike a new data object or filter, which only mark the
  // cache stale.
  RefreshValues();
}

void TMemTableDataFieldValueListKv::SetDataObject(TComponent* Value) {
  SetDataObsolete();
  FNotificator->SetDataObject(Value);
}

void TMemTableDataFieldValueListKv::SetFilter(const String& Filter) {
  if (Filter == FFilter) return;
  // Parsing comes first, so when it throws, the stored text is not updated and the cache is not
  // marked stale.
  FFilterExpr.ParseExpression(Filter);
  SetDataObsolete();
  FFilter = Filter;
}

const std::vector<String>& TMemTableDataFieldValueListKv::Values() {
  // Values are rebuilt only when stale, so repeated reads between changes cost nothing.
  if (FDataObsoleted) RefreshValues();
  return FValues;
}

void TMemTableDataFieldValueListKv::RefreshValues() {
  FValues.clear();
  auto* data = dynamic_cast<TMemTableDataKv*>(FNotificator->DataObject());
  // These early returns leave FDataObsoleted set, so the next Values() call tries again and yields
  // an empty list until a usable field appears.
  if (!data) return;
  const TMTDataStructKv* s = data->DataStruct();
  const int index = s->FieldIndex(FFieldName);
  if (index < 0) return;
  const TFieldType type = s->DataFields(index)->DataType();
  switch (type) {
    case ftBlob: case ftGraphic: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary: case ftCursor: case ftArray:
    case ftReference: case ftDataSet: case ftOraBlob: case ftVariant: case ftConnection: case ftParams: case ftStream:
    case ftObject:
      return;
    default: break;
  }
  const TRecordsListKv* list = data->RecordsList();
  const bool filtered = FFilterExpr.HasData();
  // Every stored record counts, shown or not, except one deleted under cached updates: it is kept only
  // for CancelUpdates and is no longer a record of the table.
  auto counts = [&](TMemoryRecordKv* r) {
    return r->UpdateStatus() != usDeleted && (!filtered || FFilterExpr.IsCurRecordInFilter(r));
  };
  if (type == ftString || type == ftWideString) {
    // Case-insensitivity follows the dataset's filter options.
    const bool ci = FDataSet && (FDataSet->FilterOptions() & foCaseInsensitive) != 0;
    for (TMemoryRecordKv* r = list->First(); r; r = TRecordsListKv::Next(r))
      if (counts(r)) FValues.push_back(VarToStr(r->GetDataValue(index, dvvValueKv)));
    auto less = [ci](const String& a, const String& b) { return (ci ? AnsiCompareText(a, b) : AnsiCompareStr(a, b)) < 0; };
    auto same = [ci](const String& a, const String& b) { return (ci ? AnsiCompareText(a, b) : AnsiCompareStr(a, b)) == 0; };
    std::stable_sort(FValues.begin(), FValues.end(), less);
    // std::unique keeps the first of each run of equal texts, and the sort is stable. With
    // case-insensitive comparison, "abc", "ABC", "abd" become "abc", "abd".
    FValues.erase(std::unique(FValues.begin(), FValues.end(), same), FValues.end());
  } else {
    std::vector<Variant> keys;
    for (TMemoryRecordKv* r = list->First(); r; r = TRecordsListKv::Next(r))
      if (counts(r)) keys.push_back(r->GetDataValue(index, dvvValueKv));
    // Other types are sorted by value and only then turned to text. Numbers therefore order as 2
    // before 10, and two values with the same text collapse into one entry.
    std::stable_sort(keys.begin(), keys.end(), [](const Variant& a, const Variant& b) { return KvVarCompare(a, b) == vrLessThan; });
    for (const Variant& v : keys) {
      String text = KvVarToText(v);
      if (FValues.empty() || FValues.back() != text) FValues.push_back(std::move(text));
    }
  }
  FDataObsoleted = false;
}

// ---- the table's side ------------------------------------------------------------------------------------

TMemTableFilterItemKv* TCustomMemTableKv::AddExtraFilter(const String& Filter, const TFilterRecordEvent& OnFilterRecord) {
  // The new item starts inactive, so the first two setters only store values and SetActive
  // performs the single rebuild. If anything throws, the item is removed again and no half-made
  // filter remains.
  TMemTableFilterItemKv* item = FExtraFilters->Add();
  try {
    item->SetFilter(Filter);
    item->SetOnFilterRecord(OnFilterRecord);
    item->SetActive(true);
  } catch (...) {
    FExtraFilters->Remove(item);
    throw;
  }
  return item;
}

bool TCustomMemTableKv::UpdateExtraFilter(TMemTableFilterItemKv* Item, const String& Filter,
                                          const TFilterRecordEvent& OnFilterRecord) {
  // An item that is not in this table's collection is refused with false.
  if (FExtraFilters->IndexOfFilter(Item) < 0) return false;
  if (Item->Filter() != Filter) {
    Item->SetFilter(Filter);
    Item->SetOnFilterRecord(OnFilterRecord);
  } else {
    // Callbacks cannot be compared: setting it again re-filters, as a changed callback logic would.
    Item->SetOnFilterRecord(OnFilterRecord);
  }
  return true;
}

bool TCustomMemTableKv::RemoveExtraFilter(TMemTableFilterItemKv* Item) { return FExtraFilters->Remove(Item); }

std::shared_ptr<TMemTableDataFieldValueListKv> TCustomMemTableKv::GetFieldValueList(const String& FieldName) {
  // With persistent fields the name must be a dataset field; without them it is looked up in the
  // stored structure. An unknown name yields nullptr.
  if (FieldCount() > 0 && !FindField(FieldName)) return nullptr;
  if (FieldCount() == 0 && FInternMemTableData->DataStruct()->FieldIndex(FieldName) < 0) return nullptr;
  auto list = std::make_shared<TMemTableDataFieldValueListKv>(this);
  list->SetDataObject(FRecordsView->MemTableData());
  list->SetFieldName(FieldName);
  return list;
}

void TCustomMemTableKv::GetAggregatedValuesForRange(const TBookmark& FromBM, const TBookmark& ToBM,
                                                    const String& FieldName, std::array<Variant, 5>& ResultArr,
                                                    int AggrFuncs) {
  // Result slots are sum, count, average, min and max; count starts at 0 and the others at Null.
  ResultArr = {Null(), Variant(0), Null(), Null(), Null()};
  if (!Active()) return;
  // Row numbers count the rows the filters show, as RecNo does.
  auto recNoOf = [&](const TBookmark& B) -> int {
    // A bookmark of the wrong size, or one not resolving to a shown row, gives row 0, and the call
    // returns with the initial results.
    if (B.size() != sizeof(TBookmarkDataKv)) return 0;
    TBookmarkDataKv data;
    std::memcpy(&data, B.data(), sizeof data);
    return ShownRecNo(ResolveBookmark(data));
  };
  // Empty bookmarks stand for the first and last shown rows.
  int fromRow = 1, toRow = RecordCount();
  if (!FromBM.empty() && (fromRow = recNoOf(FromBM)) == 0) return;
  if (!ToBM.empty() && (toRow = recNoOf(ToBM)) == 0) return;
  if (fromRow > toRow) return;
  if (FieldName.empty() && AggrFuncs == afCountKv) {
    // A pure row count needs no field. For example, rows 3 to 7 give 5.
    ResultArr[1] = Variant(toRow - fromRow + 1);
    return;
  }
  const int index = FInternMemTableData->DataStruct()->FieldIndex(FieldName);
  if (index < 0) return;
  Variant& sum = ResultArr[0];
  Variant& min = ResultArr[3];
  Variant& max = ResultArr[4];
  int count = 0;
  const int n = FRecordsView->ViewItemsCount();
  // Rows are numbered as the filters show them, and the loop stops once the row number reaches
  // toRow.
  for (int i = NextCandidateRow(0), recNo = 0; i < n && recNo < toRow; i = NextCandidateRow(i + 1)) {
    TMemoryRecordKv* rec = FRecordsView->GetRec(i);
    if (FilterActive() && !RecordPassesFilters(rec)) continue;
    if (++recNo < fromRow) continue;
    const Variant& v = rec->GetDataValue(index, dvvValueKv);
    if (v.IsNull() || v.IsEmpty()) continue;
    // The count includes every non-null value, even a non-numeric one, and the average divides the
    // sum by this count.
    if (AggrFuncs & (afCountKv | afAvgKv)) ++count;
    switch (v.VType()) {
      case varSmallint: case varInteger: case varInt64: case varShortInt: case varByte: case varWord: case varLongWord:
      case varUInt64: case varSingle: case varDouble: case varCurrency: case varDate: case varFMTBcd:
        break;
      default: continue;
    }
    // Dates take part in min and max but are never summed.
    if ((AggrFuncs & (afSumKv | afAvgKv)) && v.VType() != varDate) sum = sum.IsNull() ? v : sum + v;
    if ((AggrFuncs & afMinKv) && (min.IsNull() || min > v)) min = v;
    if ((AggrFuncs & afMaxKv) && (max.IsNull() || max < v)) max = v;
  }
  ResultArr[1] = Variant(count);
  if ((AggrFuncs & afAvgKv) && !sum.IsNull() && count > 0) ResultArr[2] = sum / Variant(count);
}

// ---- value list over any dataset --------------------------------------------------------------------------

const std::vector<String>& TDataSetFieldValueListKv::Values() {
  // Recomputed on every call by walking the whole dataset with its controls disabled.
  FValues.clear();
  if (!FDataSet || !FDataSet->Active()) return FValues;
  TField* field = FDataSet->FindField(FFieldName);
  if (!field) return FValues;
  std::vector<String> texts;
  FDataSet->DisableControls();
  const TBookmark where = FDataSet->GetBookmark();
  try {
    for (FDataSet->First(); !FDataSet->Eof(); FDataSet->Next()) texts.push_back(field->AsString());
  } catch (...) {
    // The position is restored on failure as well as on success, when the old bookmark is still
    // valid.
    if (!where.empty() && FDataSet->BookmarkValid(where)) FDataSet->GotoBookmark(where);
    FDataSet->EnableControls();
    throw;
  }
  if (!where.empty() && FDataSet->BookmarkValid(where)) FDataSet->GotoBookmark(where);
  FDataSet->EnableControls();
  // Texts are compared case-sensitively here, and adjacent duplicates are dropped after the stable
  // sort.
  std::stable_sort(texts.begin(), texts.end(), [](const String& a, const String& b) { return AnsiCompareStr(a, b) < 0; });
  for (String& t : texts)
    if (FValues.empty() || FValues.back() != t) FValues.push_back(std::move(t));
  return FValues;
}

std::shared_ptr<IMemTableDataFieldValueListKv> TCustomMemTableKv::GetFieldValueListIntf(const String& FieldName) {
  // Lookup fields list the values of the lookup dataset's result field; every other field reads
  // the table data.
  if (TField* f = FindField(FieldName); f && f->FieldKind() == fkLookup)
    return std::make_shared<TDataSetFieldValueListKv>(f->LookupDataSet(), f->LookupResultField());
  return GetFieldValueList(FieldName);
}

// ---- object references ------------------------------------------------------------------------------------

namespace {
struct TObjectHandles {
  // Slot 0 stays nil, so handle 0 always means no object. Nothing here removes an entry, so a
  // handle stays valid for the life of the process.
  std::vector<TObject*> Objects{nullptr};  // handle 0 is nil
  std::unordered_map<const TObject*, std::int32_t> Handles;
};
TObjectHandles& ObjectHandles() {
  static TObjectHandles table;
  return table;
}
}  // namespace

std::int32_t KvObjectHandle(TObject* Object) {
  if (!Object) return 0;
  TObjectHandles& t = ObjectHandles();
  // emplace keeps an existing entry, so an object always gets the same handle. A new object gets
  // the next slot: the first one registered gets 1.
  const auto [it, added] = t.Handles.emplace(Object, static_cast<std::int32_t>(t.Objects.size()));
  if (added) t.Objects.push_back(Object);
  return it->second;
}

TObject* KvObjectOfHandle(std::int32_t Handle) {
  const TObjectHandles& t = ObjectHandles();
  // Zero, negative or unknown handles give nullptr.
  return Handle > 0 && static_cast<size_t>(Handle) < t.Objects.size() ? t.Objects[static_cast<size_t>(Handle)] : nullptr;
}

// ftUnknown is the type ChooseFieldClass maps back to this class.
TRefObjectField::TRefObjectField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftUnknown); }

TObject* TRefObjectField::Value() const {
  auto* table = dynamic_cast<TCustomMemTableKv*>(DataSet());
  if (!table) throw Exception(Format(u"Field '%s' has no dataset", {DisplayName()}));
  TObject* object = nullptr;
  table->GetFieldDataAsObject(const_cast<TRefObjectField*>(this), object);
  return object;
}

void TRefObjectField::SetValue(TObject* Value) {
  auto* table = dynamic_cast<TCustomMemTableKv*>(DataSet());
  if (!table) throw Exception(Format(u"Field '%s' has no dataset", {DisplayName()}));
  table->SetFieldDataAsObject(this, Value);
}

Variant TRefObjectField::GetAsVariant() const {
  TObject* object = Value();
  // The variant form is the handle, so AssignVariantValue maps it back to the same object.
  return object ? Variant(KvObjectHandle(object)) : Variant(Null());
}

void TRefObjectField::AssignVariantValue(const Variant& Value) {
  SetValue(Value.IsNull() || Value.IsEmpty() ? nullptr : KvObjectOfHandle(Value.AsInteger()));
}

bool TCustomMemTableKv::GetFieldDataAsObject(TField* Field, TObject*& Value) {
  Value = nullptr;
  Variant v;
  // A missing, Null, Empty or unregistered value gives false with Value set to nullptr.
  if (!GetFieldValue(Field, v) || v.IsNull() || v.IsEmpty()) return false;
  Value = KvObjectOfHandle(v.AsInteger());
  return Value != nullptr;
}

void TCustomMemTableKv::SetFieldDataAsObject(TField* Field, TObject* Value) {
  const TDataSetState s = State();
  // Only editing and calculation states may store a value; any other state raises the not-editing
  // error.
  if (s != dsEdit && s != dsInsert && s != dsSetKey && s != dsCalcFields && s != dsFilter && s != dsNewValue &&
      s != dsInternalCalc)
    DatabaseError(msg::SNotEditing, this);
  StoreFieldValue(Field, Value ? Variant(KvObjectHandle(Value)) : Variant(Null()));
  // A field-change event is sent only in the states a user edits in, not during calculation,
  // filtering or new-value handling.
  if (s != dsCalcFields && s != dsFilter && s != dsNewValue && s != dsInternalCalc)
    DispatchDataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
}

TFieldClass TCustomMemTableKv::ChooseFieldClass(TFieldType Type) const {
  if (Type == ftUnknown) return TFieldClass::Of<TRefObjectField>();
  return TDataSet::ChooseFieldClass(Type);
}

// ---- aggregate fields -------------------------------------------------------------------------------------

namespace {
int AggIndexOf(TDataSet& DataSet, const TField* Field) {
  // The field's position counts only TAggregateField entries before it. With AggFields [aggregate
  // A, other X, aggregate B], B maps to 1.
  int i = 0;
  for (TField* f : DataSet.AggFields()) {
    if (f == Field) return i;
    if (dynamic_cast<TAggregateField*>(f)) ++i;
  }
  return -1;
}
}  // namespace

bool TCustomMemTableKv::AggregatesActive() const { return FRecordsView->Aggregates()->Active(); }

void TCustomMemTableKv::SetAggregatesActive(bool Value) {
  TMTAggregatesKv* aggregates = FRecordsView->Aggregates();
  if (Value == aggregates->Active()) return;
  aggregates->SetActive(Value);
  // On an open table with aggregate fields, the aggregates are reset and the rows resynced so the
  // shown values follow the switch.
  if (Active() && AggFields().Count() > 0) {
    aggregates->Reset();
    UpdateCursorPos();
    Resync(0);
  }
}

Variant TCustomMemTableKv::ReadAggregateValue(TField* Field) {
  TMTAggregatesKv* aggregates = FRecordsView->Aggregates();
  // An aggregate is over all the rows shown, not the current one: it has a value (COUNT 0) on an empty
  // table too.
  if (!aggregates->Active() || !Active()) return Null();
  const int i = AggIndexOf(*this, Field);
  return i >= 0 && i < aggregates->Count() ? aggregates->GetItem(i)->Value() : Variant(Null());
}

void TCustomMemTableKv::ResetAggregateField(TField* Field) {
  TMTAggregatesKv* aggregates = FRecordsView->Aggregates();
  const int i = AggIndexOf(*this, Field);
  if (i < 0 || i >= aggregates->Count()) return;
  TMTAggregateKv* item = aggregates->GetItem(i);
  aggregates->BeginUpdate();
  try {
    item->Assign(Field);
  } catch (...) {
    // EndUpdate runs on failure too, so the update count stays balanced.
    aggregates->EndUpdate();
    throw;
  }
  aggregates->EndUpdate();
  item->Reset();
  item->Recalc();
  // The data-set-change event makes the views show the recalculated value.
  if (Active()) DispatchDataEvent(deDataSetChange, 0);
}

void TCustomMemTableKv::DoAfterOpen() {
  // Aggregates are reset before the base after-open step runs, so that step already sees fresh
  // aggregates.
  if (AggFields().Count() > 0) FRecordsView->Aggregates()->Reset();
  TDataSet::DoAfterOpen();
}
