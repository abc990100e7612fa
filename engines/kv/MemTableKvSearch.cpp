// Search, filters, master/detail and sorting of the Kv memory table.
//
// Filters are applied as rows are fetched: the view holds every record, and a row that RecordPassesFilters
// refuses is skipped by fetches, counts and row numbers. In tree mode the tree's node filter calls
// RecordPassesFilters instead, so that the ancestors of a shown node stay shown. The filter text is compiled once per change
// (TDataSetExprParserKv) and evaluated against the stored record itself, so a filter that names only data
// fields neither loads a record buffer nor computes calculated fields for the rows it refuses.
#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_map>

#include "engines/kv/AggregatesKv.h"
#include "engines/kv/IndexesKv.h"
#include "engines/kv/MemTableKv.h"
#include "platform/classes/ExceptionRoute.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/Collation.h"

namespace {

// The names of a ";"-separated field list, each resolved (FieldByName raises for an unknown name).
std::vector<TField*> FieldsByNames(const TDataSet& DataSet, const String& Names) {
  std::vector<TField*> fields;
  size_t pos = 0;
  for (String name = ExtractFieldName(Names, pos); !name.empty(); name = ExtractFieldName(Names, pos))
    fields.push_back(DataSet.FieldByName(name));
  return fields;
}

// Element j of a key: the single value for one field, element j of an array for several.
const Variant& KeyElement(const Variant& KeyValues, size_t Count, size_t j, Variant& Scratch) {
  // A single key field takes the value itself, with no copy into Scratch. Otherwise element j is
  // read from the array's first dimension, counted from its low bound. For example, for [10, 'x']
  // with low bound 0 and j = 1, the result is 'x'. A non-array value given for several fields is
  // returned for every j.
  if (Count == 1 && !KeyValues.IsArray()) return KeyValues;
  Scratch = KeyValues.IsArray() ? VarArrayGet(KeyValues, VarArrayLowBound(KeyValues, 1) + static_cast<int>(j)) : KeyValues;
  return Scratch;
}

// Fields of these types are compared as strings in RowMatchesThroughFields, so loPartialKey and
// loCaseInsensitive apply to them; other types go through VarValuesEqual, and the options do not
// affect them.
bool IsTextSearchType(TFieldType t) {
  return t == ftString || t == ftMemo || t == ftFmtMemo || t == ftWideString || t == ftWideMemo || t == ftFixedChar ||
         t == ftFixedWideChar;
}

// Only an order item of these types honours CaseIns. This list differs from IsTextSearchType:
// ftWideMemo and ftFixedWideChar are absent, and ftOraClob is present.
bool IsCaseInsSortType(TFieldType t) {
  return t == ftString || t == ftMemo || t == ftFmtMemo || t == ftFixedChar || t == ftWideString || t == ftOraClob;
}

}  // namespace

// Loads Rec into FScanBuf and switches to dsFilter while Body runs, so the field reads in Body see
// this record. State and FScanning are restored on both the normal and the exception path. Unlike
// RecordPassesFilters, it does not save a FScanBuf already in use.
template <class F>
auto TCustomMemTableKv::WithRecInFilterState(TMemoryRecordKv* Rec, int Row, F Body) {
  FScanBuf.SetLength(BufSlotCount());
  LoadRecBuf(Rec, Row, &FScanBuf);
  const TDataSetState save = SetTempState(dsFilter);
  FScanning = true;
  try {
    auto result = Body();
    FScanning = false;
    RestoreState(save);
    return result;
  } catch (...) {
    FScanning = false;
    RestoreState(save);
    throw;
  }
}

template <class F>
auto TCustomMemTableKv::WithRowInFilterState(int Row, F Body) {
  return WithRecInFilterState(FRecordsView->GetRec(Row), Row, Body);
}

// ---- order-by list and sorted values ---------------------------------------------------------------------

int TMTOrderByList::FieldPosition(const String& Name) const {
  TField* f = FTable->FindField(Name);
  return f ? f->Index() : -1;
}

// Binary search over the sorted items. An equal item sets lo = mid and hi = mid - 1, which ends
// the loop with Index at that item. For example, searching [1,3,3,5] for 3 hits mid 1 and returns
// Index 1. A miss leaves Index at the insertion point: 4 in the same list gives Index 3. Values
// KvVarCompare cannot order raise an exception.
bool TSortedVarlistKv::FindKeyValueIndex(const Variant& Value, int& Index) const {
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    switch (KvVarCompare(FItems[static_cast<size_t>(mid)].Value, Value)) {
      case vrLessThan: lo = mid + 1; break;
      case vrGreaterThan: hi = mid - 1; break;
      case vrEqual:
        hi = mid - 1;
        lo = mid;
        found = true;
        break;
      default: throw Exception(u"TSortedVarlistKv.FindKeyValueIndex: values is not comparable.");
    }
  }
  Index = lo;
  return found;
}

// Inserting at the found position keeps FItems sorted. A duplicate goes in front of the equal item
// the search stopped on. The returned value is the new item's position.
int TSortedVarlistKv::Add(TSortedVarItemKv Item) {
  int i;
  FindKeyValueIndex(Item.Value, i);
  FItems.insert(FItems.begin() + i, std::move(Item));
  return i;
}

// ---- equality --------------------------------------------------------------------------------------------

bool TCustomMemTableKv::VarValuesEqual(const Variant& A, const Variant& B) {
  // Two integers are compared directly; every other pair goes through the general comparison.
  if (A.VType() == varInteger && B.VType() == varInteger) return A.VInteger() == B.VInteger();
  return VarArraysEqual(A, B);
}

// Arrays must agree in dimension count and in the low and high bounds of the first dimension. Then
// elements are compared pairwise over that dimension only. So [1,2] based at 0 differs from [1,2]
// based at 1. An array never equals a scalar, and any exception raised while comparing yields
// false.
bool TCustomMemTableKv::VarArraysEqual(const Variant& A, const Variant& B) {
  try {
    if (A.IsArray() != B.IsArray()) return false;
    if (!A.IsArray()) return A == B;
    if (VarArrayDimCount(A) != VarArrayDimCount(B) || VarArrayLowBound(A, 1) != VarArrayLowBound(B, 1) ||
        VarArrayHighBound(A, 1) != VarArrayHighBound(B, 1))
      return false;
    for (int i = VarArrayLowBound(A, 1); i <= VarArrayHighBound(A, 1); ++i)
      if (!(VarArrayGet(A, i) == VarArrayGet(B, i))) return false;
    return true;
  } catch (...) {
    return false;
  }
}

// ---- filters ---------------------------------------------------------------------------------------------

void TCustomMemTableKv::UpdateFilterExpr() {
  // A new expression starts without a recorded failure. FFilterNeedsBuffer is set when the table
  // has any field whose FieldNo is below 1.
  FFilterFailed = false;
  FFilterNeedsBuffer = false;
  if (!Filtered() || Filter().empty()) {
    FFilterExpr->Clear();
    return;
  }
  FFilterExpr->ParseExpression(Filter());
  // Calculated and lookup fields are read through the fields: the candidate row must be in a buffer.
  for (TField* f : Fields())
    if (f->FieldNo() < 1) FFilterNeedsBuffer = true;
}

// Closed tables are left alone. Otherwise the expression is recompiled and the view is rebuilt, so
// the aggregates and the cursor follow the new filter.
void TCustomMemTableKv::FilterChanged() {
  if (!Active()) return;
  UpdateFilterExpr();
  RefreshRecordsView();
}

// While closed, only the text is stored and nothing is compiled. CheckBrowseMode runs before the
// change, so an edit in progress is resolved under the old filter.
void TCustomMemTableKv::SetFilterText(const String& Value) {
  if (!Active()) {
    TDataSet::SetFilterText(Value);
    return;
  }
  if (Value == Filter()) return;
  CheckBrowseMode();
  const String old = Filter();
  TDataSet::SetFilterText(Value);
  try {
    UpdateFilterExpr();
  } catch (...) {
    // A text that does not compile leaves the filter that was in force.
    TDataSet::SetFilterText(old);
    UpdateFilterExpr();
    throw;
  }
  RefreshRecordsView();
}

// Here CheckBrowseMode runs before the equality test, so it runs even when the value is unchanged.
// A compile error turns Filtered back to its previous value and recompiles that state before
// raising.
void TCustomMemTableKv::SetFiltered(bool Value) {
  if (!Active()) {
    TDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (Value == Filtered()) return;
  TDataSet::SetFiltered(Value);
  try {
    UpdateFilterExpr();
  } catch (...) {
    TDataSet::SetFiltered(!Value);
    UpdateFilterExpr();
    throw;
  }
  RefreshRecordsView();
}

// Options are stored in any state. A recompile happens only when an active table has a filter text
// in force, because the option is compiled into the expression.
void TCustomMemTableKv::SetFilterOptions(TFilterOptions Value) {
  if (Value == FilterOptions()) return;
  if (Active()) CheckBrowseMode();
  TDataSet::SetFilterOptions(Value);
  // Case-insensitive comparisons are compiled into the expression.
  if (Active() && Filtered() && !Filter().empty()) FilterChanged();
}

// A new event clears the failure flag so it gets a fresh pass. The view is refreshed only when
// Filtered is on, since the event is consulted only then.
void TCustomMemTableKv::SetOnFilterRecord(const TFilterRecordEvent& Value) {
  if (!Active()) {
    TDataSet::SetOnFilterRecord(Value);
    return;
  }
  CheckBrowseMode();
  TDataSet::SetOnFilterRecord(Value);
  FFilterFailed = false;
  if (Filtered()) RefreshRecordsView();
}

// Tests run in this order: expression, event, master/detail match, extra filters. Later tests run
// only while the record still passes. A record buffer and the dsFilter state are set up only when
// one of the tests reads fields.
bool TCustomMemTableKv::RecordPassesFilters(TMemoryRecordKv* MemRec) {
  if (!FiltersSet()) return true;
  // After a failed pass, every record is refused until RefreshRecordsView, UpdateFilterExpr or
  // SetOnFilterRecord clears FFilterFailed.
  if (FFilterFailed) return false;
  const bool event = Filtered() && static_cast<bool>(OnFilterRecord());
  const bool expr = Filtered() && FFilterExpr->HasData();
  const bool extra = FExtraFilters->ActiveFilterCount() > 0;
  const bool buffered = event || (expr && FFilterNeedsBuffer) || (extra && FExtraFilters->HasEventActiveFilter());
  bool result = true;
  // save starts as the current state. RestoreState is therefore called only on the buffered path,
  // which changed the state.
  TDataSetState save = State();
  const bool wasScanning = FScanning;
  TMTRecBuf saveBuf;
  if (buffered) {
    // A nested pass (a callback that counts rows) must find the outer candidate where it left it.
    if (wasScanning) saveBuf = FScanBuf;
    FScanBuf.SetLength(BufSlotCount());
    LoadRecBuf(MemRec, -1, &FScanBuf);
    save = SetTempState(dsFilter);
    FScanning = true;
  }
  try {
    // The event is called even when the expression refused the record. It receives that result as
    // its starting value and may overturn it either way.
    if (expr) result = FFilterExpr->IsCurRecordInFilter(MemRec);
    if (event) OnFilterRecord()(*this, result);
    if (result && FDetailMode) result = DetailRecordMatches(MemRec);
    if (result && extra) result = FExtraFilters->IsCurRecordInFilter(MemRec);
  } catch (...) {
    // Reported once; the pass stops here and the record does not pass.
    FFilterFailed = true;
    result = false;
    HandleCurrentException(this);
  }
  if (buffered) {
    FScanning = wasScanning;
    if (wasScanning) FScanBuf = std::move(saveBuf);
    RestoreState(save);
  }
  return result;
}

// On the provider side the provider has already limited the rows, so every record matches. A
// detail field with index -1 (FieldNo below 1) never matches. For several fields the master value
// must be an array of exactly n elements. For example, detail fields "A;B" with master [5,'x']
// accept only rows with A = 5 and B = 'x'.
bool TCustomMemTableKv::DetailRecordMatches(const TMemoryRecordKv* MemRec) const {
  if (FMasterDetailSide == mdsOnProviderKv) return true;
  const size_t n = FDetailDataIndexes.size();
  if (n == 0) return true;
  if (n == 1) {
    const int i = FDetailDataIndexes[0];
    const Variant& m = FMasterValues.IsArray() ? VarArrayGet(FMasterValues, VarArrayLowBound(FMasterValues, 1)) : FMasterValues;
    return i >= 0 && VarValuesEqual(MemRec->GetDataValue(i, dvvValueKv), m);
  }
  if (!FMasterValues.IsArray() || VarArrayLength(FMasterValues) != static_cast<int>(n)) return false;
  const int lo = VarArrayLowBound(FMasterValues, 1);
  for (size_t j = 0; j < n; ++j) {
    const int i = FDetailDataIndexes[j];
    if (i < 0 || !VarValuesEqual(MemRec->GetDataValue(i, dvvValueKv), VarArrayGet(FMasterValues, lo + static_cast<int>(j))))
      return false;
  }
  return true;
}

// Returns the ascending view rows whose detail key matches the master, found through an index, or
// nullptr when every row must be tested. A Built list stays valid while the view's item count is
// unchanged. The state is reset to None before any rebuild, so an attempt that returns nullptr is
// not repeated until the state is set again.
const std::vector<int>* TCustomMemTableKv::GetPrefilteredList() {
  if (FRecordsView->ViewAsTreeList()) return nullptr;
  if (FDetailRowsState == TDetailRowsState::Built && FDetailRowsViewCount == FRecordsView->ViewItemsCount())
    return &FDetailRows;
  if (FDetailRowsState == TDetailRowsState::None) return nullptr;
  FDetailRowsState = TDetailRowsState::None;
  FDetailRows.clear();
  const size_t n = FDetailDataIndexes.size();
  if (!FActive || !FDetailMode || FMasterDetailSide == mdsOnProviderKv || n == 0) return nullptr;
  // Rows still to come from the driver are not in the index yet. The list is built only once the
  // provider is exhausted.
  if (FDataDriver && !FDataDriver->ProviderEOF()) return nullptr;
  TRecordsListKv* list = FRecordsView->List();
  // Only an active index on exactly the detail fields can supply the rows.
  TMTIndexKv* index = list ? list->Indexes()->GetIndexForFields(FDetailFields) : nullptr;
  if (!index || !index->Active()) return nullptr;
  // The master key in the index's own shape, as DetailRecordMatches reads it.
  Variant key;
  // The key takes the shape of the index: a scalar for one field, or a zero-based array of n
  // values.
  if (n == 1) {
    key = FMasterValues.IsArray() ? VarArrayGet(FMasterValues, VarArrayLowBound(FMasterValues, 1)) : FMasterValues;
  } else if (FMasterValues.IsArray() && VarArrayLength(FMasterValues) == static_cast<int>(n)) {
    key = VarArrayCreate({0, static_cast<int>(n) - 1}, varVariant);
    const int lo = VarArrayLowBound(FMasterValues, 1);
    for (size_t j = 0; j < n; ++j)
      VarArrayPut(key, VarArrayGet(FMasterValues, lo + static_cast<int>(j)), static_cast<int>(j));
  }
  std::vector<TMemoryRecordKv*> matches;
  // With no usable key the match list stays empty, so no row is a candidate. This is consistent
  // with DetailRecordMatches, which refuses every row when the master array has the wrong length.
  if (!key.IsEmpty()) {
    try {
      index->FillMatchedRecsList(key, matches);
    } catch (const Exception&) {
      // A master value the index cannot order against its keys: every row is tested instead.
      return nullptr;
    }
  }
  FDetailRows.reserve(matches.size());
  // Records that are not in the view are dropped. Sorting the rows lets NextCandidateRow and
  // PriorCandidateRow use binary search.
  for (const TMemoryRecordKv* rec : matches)
    if (const int row = FRecordsView->IndexOfRec(rec); row >= 0) FDetailRows.push_back(row);
  std::sort(FDetailRows.begin(), FDetailRows.end());
  FDetailRowsViewCount = FRecordsView->ViewItemsCount();
  FDetailRowsState = TDetailRowsState::Built;
  return &FDetailRows;
}

// Returns the smallest listed row at or after Row, or INT_MAX when there is none, which ends scan
// loops. With no list, Row itself is returned. For example, with rows [2,7,9], Row 3 gives 7 and
// Row 10 gives INT_MAX.
int TCustomMemTableKv::NextCandidateRow(int Row) {
  const std::vector<int>* rows = GetPrefilteredList();
  if (!rows) return Row;
  const auto it = std::lower_bound(rows->begin(), rows->end(), Row);
  return it == rows->end() ? INT_MAX : *it;
}

// Returns the largest listed row at or before Row, or -1 when there is none. With rows [2,7,9],
// Row 7 gives 7 and Row 1 gives -1.
int TCustomMemTableKv::PriorCandidateRow(int Row) {
  const std::vector<int>* rows = GetPrefilteredList();
  if (!rows) return Row;
  const auto it = std::upper_bound(rows->begin(), rows->end(), Row);
  return it == rows->begin() ? -1 : *(it - 1);
}

void TCustomMemTableKv::RefreshRecordsView() {
  FFilterFailed = false;
  // Any change of filter or master may change the detail rows, so the prefiltered list is
  // discarded first.
  DropDetailRows();
  // The filters may have changed: the aggregates walk the rows they show.
  FRecordsView->Aggregates()->Recalc();
  if (!Active()) return;
  // The tree decides again which nodes its filter shows.
  if (FRecordsView->ViewAsTreeList()) FRecordsView->RefreshFilteredRecsList();
  // The cursor ends on the first row the filters show.
  FRecordPos = -1;
  Resync(0);
}

// ---- search ----------------------------------------------------------------------------------------------

bool TCustomMemTableKv::RowMatchesThroughFields(int Row, const std::vector<TField*>& Fields, const Variant& KeyValues,
                                                TLocateOptions Options) {
  // Text fields are compared as strings, and the other fields by value.
  return WithRowInFilterState(Row, [&] {
    Variant scratch;
    for (size_t j = 0; j < Fields.size(); ++j) {
      TField* f = Fields[j];
      const Variant& key = KeyElement(KeyValues, Fields.size(), j, scratch);
      if (IsTextSearchType(f->DataType())) {
        String have = f->AsString();
        const String want = VarToStr(key);
        // A partial key cuts the stored text to the key's length. For example, "Smith" against the
        // key "Smi" becomes "Smi" and matches; a key longer than the value is not cut.
        if ((Options & loPartialKey) != 0 && have.size() > want.size()) have.resize(want.size());
        const bool equal = (Options & loCaseInsensitive) != 0 ? AnsiSameText(have, want) : have == want;
        if (!equal) return false;
      } else if (!VarValuesEqual(f->AsVariant(), key)) {
        return false;
      }
    }
    return true;
  });
}

// Returns the first matching visible view row at or after StartRecIndex, or -1. Any locate option,
// or any calculated or lookup key field, forces the comparison through field objects. Otherwise
// stored values at FieldNo - 1 are compared directly, and an index on the same fields may answer
// without a scan.
int TCustomMemTableKv::FindRec(const String& KeyFields, const Variant& KeyValues, bool TryUseIndex, int StartRecIndex,
                               TLocateOptions Options) {
  const std::vector<TField*> fields = FieldsByNames(*this, KeyFields);
  // An empty field list finds nothing.
  if (fields.empty()) return -1;
  bool throughFields = Options != 0;
  for (TField* f : fields)
    if (f->FieldNo() < 1) throughFields = true;
  const int start = std::max(StartRecIndex, 0);
  // Stored values compared directly (no buffer, no field objects) unless the search needs the fields.
  std::vector<int> indexes;
  std::vector<Variant> keys;
  if (!throughFields) {
    for (size_t j = 0; j < fields.size(); ++j) {
      indexes.push_back(fields[j]->FieldNo() - 1);
      Variant scratch;
      keys.push_back(KeyElement(KeyValues, fields.size(), j, scratch));
    }
  }
  auto scan = [&](int from, int to) {
    // Rows come from the prefiltered detail list when there is one. An INT_MAX candidate stops the
    // loop.
    for (int i = NextCandidateRow(from); i < to; i = NextCandidateRow(i + 1)) {
      TMemoryRecordKv* rec = FRecordsView->GetRec(i);
      if (throughFields) {
        // The filters are tested first: a refused row never gets the key comparison, which loads
        // the row into the scan buffer.
        if (FilterActive() && !RecordPassesFilters(rec)) continue;
        if (RowMatchesThroughFields(i, fields, KeyValues, Options)) return i;
        continue;
      }
      bool hit = true;
      for (size_t j = 0; j < indexes.size() && hit; ++j) hit = VarValuesEqual(rec->GetDataValue(indexes[j], dvvValueKv), keys[j]);
      // The keys are compared first, so the filters, which may load a buffer, run only for rows
      // that already match.
      if (hit && (!FilterActive() || RecordPassesFilters(rec))) return i;
    }
    return -1;
  };
  // A key index of exactly these fields answers without a scan: the smallest visible row at or after
  // the start among the whole run of equal keys.
  TMTIndexKv* index = TryUseIndex && !throughFields
                          ? FInternMemTableData->RecordsList()->Indexes()->GetIndexForFields(KeyFields)
                          : nullptr;
  if (index && index->Active()) {
    std::vector<TMemoryRecordKv*> matches;
    index->FillMatchedRecsList(keys.size() == 1 ? keys[0] : VarArrayOf(keys), matches);
    int first = -1;
    for (TMemoryRecordKv* rec : matches) {
      const int row = FRecordsView->IndexOfRec(rec);
      if (row >= start && (first < 0 || row < first) && (!FilterActive() || RecordPassesFilters(rec))) first = row;
    }
    // Without a driver the index's answer is final. With one, a miss falls through to the scan,
    // which can fetch rows the index does not hold yet.
    if (first >= 0 || !FDataDriver) return first;
  }
  int n = FRecordsView->ViewItemsCount();
  int row = scan(start, n);
  // Rows a data driver has not delivered yet are read one at a time until one matches.
  while (row < 0 && FDataDriver && ReadFromDriver(1) > 0) {
    // Only rows that have just arrived are scanned. For example, with 10 rows and start 3,
    // fetching one row makes n = 11 and scans row 10 only.
    const int from = std::max(n, start);
    n = FRecordsView->ViewItemsCount();
    row = scan(from, n);
  }
  return row;
}

// An empty table, or no match, returns false without firing the scroll events or moving the
// cursor. A hit moves the cursor between the before-scroll and after-scroll events.
bool TCustomMemTableKv::Locate(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  CheckBrowseMode();
  if (IsEmpty()) return false;
  const int row = FindRec(KeyFields, KeyValues, true, 0, Options);
  if (row < 0) return false;
  DoBeforeScroll();
  FRecordPos = row;
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

// The cursor does not move: the result fields are read from the found row while it sits in the
// scan buffer.
Variant TCustomMemTableKv::Lookup(const String& KeyFields, const Variant& KeyValues, const String& ResultFields) {
  const int row = FindRec(KeyFields, KeyValues, true, 0, 0);
  // Unassigned, not Null: a caller tells "no such key" from a found row whose value is Null.
  if (row < 0) return Variant();
  std::vector<TField*> fields;
  GetLookupResultFields(ResultFields, fields);
  return WithRowInFilterState(row, [&] { return LookupResult(fields, [](TField* f) { return f->AsVariant(); }); });
}

// A record that is not in the view, or is refused by the filters, returns false and leaves the
// cursor where it was.
bool TCustomMemTableKv::SetToMemRecord(TMemoryRecordKv* Rec) {
  RequireActive();
  const int row = FRecordsView->IndexOfRec(Rec);
  if (row < 0 || (FilterActive() && !RecordPassesFilters(Rec))) return false;
  CheckBrowseMode();
  DoBeforeScroll();
  FRecordPos = row;
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

// The bookmark holds the record's HashCode and -1, with 0 for a null record. BookmarkToRecNo
// accepts only this exact size.
TBookmark TCustomMemTableKv::RecToBookmark(TMemoryRecordKv* Rec) const {
  const TBookmarkDataKv data{Rec ? Rec->HashCode() : 0, -1};
  TBookmark b(sizeof data);
  std::memcpy(b.data(), &data, sizeof data);
  return b;
}

int TCustomMemTableKv::BookmarkToRecNo(const TBookmark& Bookmark) const {
  // A bookmark of another size maps to record number 0.
  if (Bookmark.size() != sizeof(TBookmarkDataKv)) return 0;
  TBookmarkDataKv data;
  std::memcpy(&data, Bookmark.data(), sizeof data);
  // The const_cast is there because ShownRecNo is not const.
  auto* self = const_cast<TCustomMemTableKv*>(this);
  return self->ShownRecNo(ResolveBookmark(data));
}

// ---- master/detail ---------------------------------------------------------------------------------------

TDataSource* TCustomMemTableKv::MasterSource() const { return FMasterDataLink->DataSource(); }

// Refuses to make the table its own master. It then rebuilds the detail mode and refreshes the
// rows.
void TCustomMemTableKv::SetMasterSource(TDataSource* Value) {
  if (Value && Value->DataSet() == this) DatabaseError(u"Circular datalinks are not allowed", this);
  FMasterDataLink->SetDataSource(Value);
  UpdateDetailMode(true);
}

const String& TCustomMemTableKv::MasterFields() const { return FMasterDataLink->FieldNames(); }

void TCustomMemTableKv::SetMasterFields(const String& Value) {
  FMasterDataLink->SetFieldNames(Value);
  UpdateDetailMode(true);
}

// If the new names fail to resolve, the old names are restored and the mode is rebuilt without a
// refresh before the error is raised again.
void TCustomMemTableKv::SetDetailFields(const String& Value) {
  const String old = FDetailFields;
  FDetailFields = Value;
  try {
    UpdateDetailMode(true);
  } catch (...) {
    // An unknown name leaves the detail link as it was.
    FDetailFields = old;
    UpdateDetailMode(false);
    throw;
  }
}

// UpdateDetailMode(false) avoids a refresh under the new side. The provider side then reopens so
// the provider reads with the master's parameters, while the other sides filter the rows already
// held.
void TCustomMemTableKv::SetMasterDetailSide(TMasterDetailSideKv Value) {
  if (Value == FMasterDetailSide) return;
  FMasterDetailSide = Value;
  UpdateDetailMode(false);
  if (!FDetailMode || !Active()) return;
  if (Value == mdsOnProviderKv) {
    Close();
    Open();
  } else {
    RefreshRecordsView();
  }
}

// Returns Unassigned without master fields, a scalar for one field, and an array of values for
// several.
Variant TCustomMemTableKv::MasterKeyValues() const {
  const std::vector<TField*>& fields = FMasterDataLink->Fields();
  if (fields.empty()) return Variant();
  if (fields.size() == 1) return fields[0]->AsVariant();
  std::vector<Variant> values;
  for (TField* f : fields) values.push_back(f->AsVariant());
  return VarArrayOf(values);
}

// A calculated or lookup detail field gets data index -1, which DetailRecordMatches treats as no
// match. Detail names are resolved only once the fields exist. The provider side needs only an
// active master link. The other sides also need detail and master fields. FMasterValues is
// reloaded only when the mode flips.
void TCustomMemTableKv::UpdateDetailMode(bool Refresh) {
  DropDetailRows();
  FDetailFieldList.clear();
  FDetailDataIndexes.clear();
  if (FieldCount() > 0 && !FDetailFields.empty()) {
    FDetailFieldList = FieldsByNames(*this, FDetailFields);
    for (TField* f : FDetailFieldList) FDetailDataIndexes.push_back(f->FieldNo() - 1);
  }
  const bool linkActive = FMasterDataLink->Active();
  bool mode;
  if (FMasterDetailSide == mdsOnProviderKv) mode = linkActive;
  else mode = !FDetailFieldList.empty() && linkActive && !FMasterDataLink->Fields().empty();
  if (mode != FDetailMode) {
    FDetailMode = mode;
    FMasterValues = mode && FMasterDetailSide != mdsOnProviderKv ? MasterKeyValues() : Variant();
  }
  if (!Refresh || !Active()) return;
  // Only the self side filters in memory; the other sides ask the driver.
  if (FMasterDetailSide == mdsOnSelfKv) RefreshRecordsView();
  else RefreshDetailFromDriver();
}

// On the provider side, the driver is always asked, and it decides whether its parameters changed.
// The other sides refresh only when the mode flips or the master key changes. Moving to a master
// row with the same key, or editing a non-key master field, changes nothing.
void TCustomMemTableKv::MasterChanged(TObject* Sender) {
  (void)Sender;
  const bool oldMode = FDetailMode;
  UpdateDetailMode(false);
  if (FMasterDetailSide == mdsOnProviderKv) return RefreshDetailFromDriver();
  const Variant values = FDetailMode ? MasterKeyValues() : Variant();
  if (oldMode != FDetailMode || (FDetailMode && !VarValuesEqual(FMasterValues, values))) {
    FMasterValues = values;
    DropDetailRows();
    if (!Active()) return;
    if (FMasterDetailSide == mdsOnSelfAfterProviderKv) RefreshDetailFromDriver();
    else RefreshRecordsView();
  }
}

// ---- sorting ---------------------------------------------------------------------------------------------

std::unique_ptr<TMTOrderByList> TCustomMemTableKv::ParseSortOrder(const String& Text) {
  // Each item gets the field's type and its data index, which is -1 for calculated or lookup
  // fields. CaseIns follows foCaseInsensitive, which SetOptions ties to
  // mtoTextFieldsCaseInsensitive.
  auto list = std::make_unique<TMTOrderByList>(this);
  list->ParseOrderByStr(Text);
  for (int i = 0; i < list->Count(); ++i) {
    TOrderByItemKv& item = list->Items(i);
    TField* f = Fields()[static_cast<size_t>(item.FieldIndex)];
    item.DataType = f->DataType();
    item.MTFieldIndex = f->FieldNo() - 1;
    item.CaseIns = (FilterOptions() & foCaseInsensitive) != 0;
  }
  return list;
}

// Null and Unassigned sort before every other value and equal each other. Case-insensitive items
// compare as text. Pairs that VarCompareValue does not order count as equal.
int TCustomMemTableKv::CompareOrderValues(const Variant& V1, const Variant& V2, bool CaseIns) {
  const bool m1 = V1.IsNull() || V1.IsEmpty(), m2 = V2.IsNull() || V2.IsEmpty();
  if (m1 || m2) return m1 == m2 ? 0 : (m1 ? -1 : 1);
  if (CaseIns) {
    const int r = AnsiCompareText(VarToStr(V1), VarToStr(V2));
    return r == 0 ? 0 : (r < 0 ? -1 : 1);
  }
  switch (VarCompareValue(V1, V2)) {
    case vrLessThan: return -1;
    case vrGreaterThan: return 1;
    default: return 0;
  }
}

// CaseIns takes effect only for text types.
bool TCustomMemTableKv::IsCaseInsItem(const TOrderByItemKv& Item) const {
  if (!Item.CaseIns) return false;
  TFieldType type = Item.DataType;
  // Lists that name structure positions carry no type: the data field's.
  if (type == ftUnknown && Item.MTFieldIndex >= 0) {
    const TMTDataStructKv* structure = FInternMemTableData->DataStruct();
    if (Item.MTFieldIndex < structure->Count()) type = structure->DataFields(Item.MTFieldIndex)->DataType();
  }
  return IsCaseInsSortType(type);
}

// During a sort, a value is cached by records-list index, and an Unassigned slot means not yet
// read. So a value that is itself Unassigned is read again at each comparison. A data field with a
// field object is read through it, and otherwise the stored value is used.
Variant TCustomMemTableKv::SortValueOf(TMemoryRecordKv* Rec, const TOrderByList& List) {
  const size_t at = static_cast<size_t>(Rec->Index());
  if (FSortingValuesValid && at < FSortingValues.size() && !FSortingValues[at].IsEmpty()) return FSortingValues[at];
  Variant value;
  if (FGetOrderVarValueProc) {
    value = FGetOrderVarValueProc(Rec, &List);
  } else {
    // Instant read of the record: calculated and lookup values as its row shows them.
    TVariantArrayKv values = WithRecInFilterState(Rec, FRecordsView->IndexOfRec(Rec), [&] {
      TVariantArrayKv v;
      v.reserve(static_cast<size_t>(List.Count()));
      for (int k = 0; k < List.Count(); ++k) {
        const TOrderByItemKv& item = List.Items(k);
        const size_t data = static_cast<size_t>(item.MTFieldIndex);
        TField* f = item.MTFieldIndex < 0 ? Fields()[static_cast<size_t>(item.FieldIndex)]
                    : data < FDataFields.size() ? FDataFields[data]
                                                : nullptr;
        v.push_back(f ? f->AsVariant() : Rec->GetDataValue(item.MTFieldIndex, dvvValueKv));
      }
      return v;
    });
    // A single value is kept unwrapped; CompareOrderItem then uses it whole when the list has one
    // item.
    value = values.size() == 1 ? values[0] : VarArrayOf(values);
  }
  if (FSortingValuesValid && at < FSortingValues.size()) FSortingValues[at] = value;
  return value;
}

// For a list of several items, element K is taken from the array. A missing element counts as
// Unassigned and sorts first. Desc reverses the result.
int TCustomMemTableKv::CompareOrderItem(const Variant& V1, const Variant& V2, const TOrderByList& List, int K) const {
  const TOrderByItemKv& item = List.Items(K);
  auto part = [&](const Variant& v) {
    if (List.Count() == 1 || !v.IsArray()) return v;
    const int i = VarArrayLowBound(v, 1) + K;
    return i <= VarArrayHighBound(v, 1) ? VarArrayGet(v, i) : Variant();
  };
  const int r = CompareOrderValues(part(V1), part(V2), IsCaseInsItem(item));
  return item.Desc ? -r : r;
}

// Stored values are compared directly unless a value procedure is set or an item names a
// calculated or lookup field. Equal keys fall back to records-list position, so the order is
// stable. For example, Index 4 against Index 9 gives -5.
int TCustomMemTableKv::CompareMemRecords(TMemoryRecordKv* Rec1, TMemoryRecordKv* Rec2, const TOrderByList* List) {
  if (List && List->Count() > 0 && FieldCount() > 0) {
    bool viaValues = static_cast<bool>(FGetOrderVarValueProc);
    for (int k = 0; k < List->Count() && !viaValues; ++k)
      if (List->Items(k).MTFieldIndex < 0) viaValues = true;
    if (!viaValues) {
      for (int k = 0; k < List->Count(); ++k) {
        const TOrderByItemKv& item = List->Items(k);
        int r = CompareOrderValues(Rec1->GetDataValue(item.MTFieldIndex, dvvValueKv),
                                   Rec2->GetDataValue(item.MTFieldIndex, dvvValueKv), IsCaseInsItem(item));
        if (item.Desc) r = -r;
        if (r != 0) return r;
      }
    } else {
      const Variant a = SortValueOf(Rec1, *List), b = SortValueOf(Rec2, *List);
      for (int k = 0; k < List->Count(); ++k)
        if (const int r = CompareOrderItem(a, b, *List, k); r != 0) return r;
    }
  }
  return Rec1->Index() - Rec2->Index();
}

// A new procedure re-sorts an active, sorted view right away and moves the cursor to the first
// row.
void TCustomMemTableKv::SetGetOrderVarValueProc(TGetOrderVarValueProcKv Value) {
  FGetOrderVarValueProc = std::move(Value);
  if (Active() && !FSortOrder.empty()) {
    CheckBrowseMode();
    FRecordsView->ResortView();
    Resync(0);
  }
}

void TCustomMemTableKv::SortByOrderString(const String& Text) {
  if (Text.empty()) return;
  const std::unique_ptr<TMTOrderByList> list = ParseSortOrder(Text);
  SortByOrderList(*list);
}

// Does nothing when the table is closed or the view is empty. The value cache lives in the scope
// object: it covers every records-list position and is cleared when the sort ends, even if the
// sort raises.
void TCustomMemTableKv::SortByOrderList(const TOrderByList& List) {
  if (!Active() || FRecordsView->ViewItemsCount() == 0) return;
  CheckBrowseMode();
  if (InstantReadMode()) throw Exception(u"Sort data in InstantReadMode is not allowed.");
  const TRecordsViewUpdate update(this);
  // Values read through fields or asked of the procedure are read once per record, not once per
  // comparison: by records-list position, which a sort does not change until it is done.
  struct TSortingValuesScope {
    TCustomMemTableKv& T;
    explicit TSortingValuesScope(TCustomMemTableKv& ATable, int Count) : T(ATable) {
      T.FSortingValues.assign(static_cast<size_t>(Count), Variant());
      T.FSortingValuesValid = true;
    }
    ~TSortingValuesScope() {
      T.FSortingValuesValid = false;
      T.FSortingValues.clear();
    }
  } values(*this, FRecordsView->List()->Count());
  if (FRecordsView->ViewAsTreeList()) {
    TMemoryTreeListKv* tree = FRecordsView->MemoryTreeList();
    tree->SortData(const_cast<TOrderByList*>(&List), true,
                   [tree](void*, TBaseTreeNodeKv* a, TBaseTreeNodeKv* b, void* paramSort) {
                     const int r = tree->CompareTreeNodes(a, b, paramSort);
                     // Tree nodes that compare equal are kept in records-list order, in the same
                     // way CompareMemRecords breaks ties.
                     return r != 0 ? r : static_cast<TMemRecViewKv*>(a)->Rec()->Index() - static_cast<TMemRecViewKv*>(b)->Rec()->Index();
                   },
                   nullptr);  // announced as a list change
  } else {
    FRecordsView->List()->SortData([&](TMemoryRecordKv* a, TMemoryRecordKv* b) { return CompareMemRecords(a, b, &List); });
  }
  // After sorting, the cursor is resynchronised with the new order of the view.
  Resync(0);
}
