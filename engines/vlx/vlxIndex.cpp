/*
 * Keeps each index of the in-memory table as an array of record pointers. The records come from
 * the store or from a base index. They are selected by update status, range keys, filter events
 * and a compiled filter text, and sorted by the index's field list with a record-identity
 * tie-break. Indexes form a tree: a derived index loads from its base's rows and is listed among
 * the base's dependants. TvlxIndexes owns them all and keeps the row-order index through Clear. An
 * index is either marked dirty and rebuilt whole (Load, then ReSort) or patched per change by
 * ReflectToIndexes. Searches run a binary pass over ordered indexes and refine it linearly.
 */
#include "engines/vlx/vlxIndex.h"

#include <algorithm>

#include "engines/vlx/vlxMemTable.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {
// How many records ahead a pass over records that reads little of each asks for them.
constexpr int kPrefetchAhead = 16;
}  // namespace

// ---- TvlxIndex ------------------------------------------------------------------------------------------

namespace {

// Types the index constructor accepts; any other type raises SDatatypeNotSupported.
bool TypeIndexable(TFieldType T) {
  switch (T) {
    case ftString: case ftSmallint: case ftInteger: case ftWord: case ftBoolean: case ftFloat: case ftCurrency:
    case ftBCD: case ftDate: case ftTime: case ftDateTime: case ftBytes: case ftVarBytes: case ftAutoInc:
    case ftMemo: case ftFmtMemo: case ftFixedChar: case ftWideString: case ftLargeint: case ftADT: case ftArray:
    case ftGuid: case ftTimeStamp: case ftFMTBcd: case ftFixedWideChar: case ftWideMemo: case ftOraTimeStamp:
    case ftOraInterval: case ftLongWord: case ftShortint: case ftByte: case ftExtended: case ftSingle:
      return true;
    default:
      return false;
  }
}

// Holds the store lock, the table's state and its progress for one index operation; all come back on
// every exit.
class TIndexOperation {
 public:
  // Order on entry is progress 0, save state, set state, lock. The destructor undoes it in
  // reverse. An exception from the final progress call is handed to HandleCurrentException,
  // because it must not leave a destructor.
  TIndexOperation(TvlxCustomMemTable* T, TvlxState State, TvlxProgressCode Code) : FT(T), FCode(Code) {
    FT->Progress(0, FCode);
    FOld = FT->TableState();
    FT->SetTableState(State);
    FT->Common()->Lock();
  }
  ~TIndexOperation() {
    FT->Common()->Unlock();
    FT->SetTableState(FOld);
    try {
      FT->Progress(100, FCode);
    } catch (...) {
      HandleCurrentException(FT);
    }
  }
  TIndexOperation(const TIndexOperation&) = delete;
  TIndexOperation& operator=(const TIndexOperation&) = delete;

 private:
  TvlxCustomMemTable* FT;
  TvlxProgressCode FCode;
  TvlxState FOld = mtstBrowse;
};

}  // namespace

// The field list is built first, raising for a non-indexable type. Each compare option is then set
// on every field, but only when Fields is non-empty. Init registers with the base. Last, the
// base's fields are appended as extra order fields, so rows with equal keys keep the base's order.
TvlxIndex::TvlxIndex(TvlxIndex* ABase, const String& Name, TvlxCustomMemTable* ADataSet, const String& Fields,
                     TvlxMemTableCompareOptions Options, TvlxIndexType IndexType)
    : FName(Name), FDataSet(ADataSet), FIndexFields(Fields), FIndexOptions(Options), FType(IndexType) {
  FIndexFieldList.Build(ADataSet, Fields);
  for (int i = 0; i < FIndexFieldList.Count(); ++i) {
    const TFieldType t = FIndexFieldList.Fields[static_cast<std::size_t>(i)]->DataType();
    if (!TypeIndexable(t))
      throw EMemTableError(u"TvlxIndex.Create: " + Format(vlxmsg::SDatatypeNotSupported, {static_cast<int>(t)}));
  }
  if (!Fields.empty()) {
    const struct {
      TvlxMemTableCompareOption c;
      TvlxifoOption f;
    } map[] = {{mtcoDescending, mtifoDescending}, {mtcoCaseInsensitive, mtifoCaseInsensitive},
               {mtcoPartialKey, mtifoPartial},     {mtcoIgnoreLocale, mtifoIgnoreLocale},
               {mtcoIgnoreNullKey, mtifoIgnoreNull}, {mtcoNullFirst, mtifoNullFirst}};
    for (const auto& m : map)
      if (Options & m.c)
        for (int i = 0; i < FIndexFieldList.Count(); ++i) FIndexFieldList.Options[static_cast<std::size_t>(i)] |= Bit(m.f);
  }
  Init(ABase, ADataSet);
  if (ABase != nullptr) FIndexFieldList.DefineAdditionalOrderFields(ADataSet, ABase->FIndexFieldList);
}

namespace {
// Only these four options carry over; other TIndexOptions are dropped.
TvlxMemTableCompareOptions IndexOptionsToCompareOptions(TIndexOptions O) {
  TvlxMemTableCompareOptions r = 0;
  if (O & ixUnique) r |= mtcoUnique;
  if (O & ixDescending) r |= mtcoDescending;
  if (O & ixCaseInsensitive) r |= mtcoCaseInsensitive;
  if (O & ixNonMaintained) r |= mtcoNonMaintained;
  return r;
}
}  // namespace

// The delegated constructor runs with no base, so Init registers nothing and no base fields are
// appended. The base link and the dependant entry are made here instead.
TvlxIndex::TvlxIndex(TvlxIndex* ABase, const TIndexDef& IndexDef, TvlxCustomMemTable* ADataSet)
    : TvlxIndex(nullptr, IndexDef.Name(), ADataSet, IndexDef.Fields(), IndexOptionsToCompareOptions(IndexDef.Options()),
                mtitSorted) {
  if (ABase != nullptr) {
    FBaseIndex = ABase;
    ABase->FDependants.push_back(this);
  }
}

// Live records are stored records less deleted ones. With none, a sorted-type index starts clean
// and sorted; otherwise it starts dirty, so its first use rebuilds it.
void TvlxIndex::Init(TvlxIndex* ABase, TvlxCustomMemTable* ADataSet) {
  const bool empty = ADataSet->Common()->RecordCount() - ADataSet->Common()->DeletedRecordCount() == 0;
  FSorted = empty && FType == mtitSorted;
  FDirty = !empty;
  FBaseIndex = ABase;
  if (ABase != nullptr) ABase->FDependants.push_back(this);
}

// FBeingFreed is set before the table is told. The index is removed from its base's dependants,
// and each dependant's base link is cleared, so no pointer to this index remains. The cloned range
// keys are then freed.
TvlxIndex::~TvlxIndex() {
  FBeingFreed = true;
  FDataSet->IndexDestroying(this);
  if (FBaseIndex != nullptr) {
    auto& d = FBaseIndex->FDependants;
    d.erase(std::remove(d.begin(), d.end(), this), d.end());
  }
  for (TvlxIndex* dep : FDependants) dep->FBaseIndex = nullptr;
  TvlxCommon* c = FDataSet->Common();
  c->_InternalFreeRecord(FRangeStartKey, true, true);
  c->_InternalFreeRecord(FRangeEndKey, true, true);
}

// The index stores its own clone, freeing the old one. FIsRange holds while either bound is set.
// The rows are not reloaded here.
void TvlxIndex::SetRangeStartKey(const TvlxRecord* Value) {
  TvlxCommon* c = FDataSet->Common();
  c->_InternalFreeRecord(FRangeStartKey, true, true);
  FRangeStartKey = Value ? c->CloneRecord(Value, true) : nullptr;
  FIsRange = FRangeStartKey || FRangeEndKey;
}

void TvlxIndex::SetRangeEndKey(const TvlxRecord* Value) {
  TvlxCommon* c = FDataSet->Common();
  c->_InternalFreeRecord(FRangeEndKey, true, true);
  FRangeEndKey = Value ? c->CloneRecord(Value, true) : nullptr;
  FIsRange = FRangeStartKey || FRangeEndKey;
}

// Enabling a dirty index rebuilds it at once; disabling only clears the flag.
void TvlxIndex::SetEnabled(bool Value) {
  FEnabled = Value;
  if (Value && FDirty) Rebuild();
}

// After the rows are dropped, only the row-order index still counts as sorted; every index is left
// dirty.
void TvlxIndex::Clear() {
  FReferences.Clear();
  FSorted = FRowOrder;
  FDirty = true;
}

// With PrimaryOnly, the appended base order fields are left out of the count. When the keys tie
// and TieBreak is set, records with a negative RecordNo are ordered by RecordID and come before
// those without one; two non-negative RecordNo values stay equal. The tie order flips when the
// first field is descending.
int TvlxIndex::CompareIndexKeys(const TvlxFieldList& L, const TvlxRecord* KeyRecord, const TvlxRecord* ARecord,
                                bool PrimaryOnly, bool Partial, bool NullsUnequal, bool TieBreak) const {
  int r = CompareRecords(*FDataSet->Common(), FDataSet, L, PrimaryOnly ? L.PrimaryCount() : 0, KeyRecord, ARecord,
                         Partial, NullsUnequal);
  if (r == 0 && TieBreak) {
    const bool kn = KeyRecord->RecordNo < 0, an = ARecord->RecordNo < 0;
    if (kn && an) r = KeyRecord->RecordID < ARecord->RecordID ? -1 : (KeyRecord->RecordID > ARecord->RecordID ? 1 : 0);
    else if (kn) r = -1;
    else if (an) r = 1;
    if (L.Count() > 0 && (L.Options[0] & Bit(mtifoDescending))) r = -r;
  }
  return r;
}

bool TvlxIndex::IndexAcceptsRecord(PvlxRecord Record, bool CheckRange) {
  // Most indexes take every record: answered without the checks' call.
  if (!(CheckRange && FIsRange) && !FIsFiltered && !OnFilterIndex && !FDataSet->OnFilterIndex && !FFilterParser)
    return true;
  return FilterAcceptsRecord(Record, CheckRange);
}

// Bounds are inclusive on the primary fields. A record is rejected when the start key compares
// above it or the end key compares below it. TOverrideBuffer makes Record the table's current
// record for the events and the filter text. The index's event runs first, then the table's, then
// the filter text, and the first false ends the checks.
bool TvlxIndex::FilterAcceptsRecord(PvlxRecord Record, bool CheckRange) {
  if (CheckRange && FIsRange) {
    if (FRangeStartKey && CompareIndexKeys(FIndexFieldList, FRangeStartKey, Record, true, false, false, false) > 0)
      return false;
    if (FRangeEndKey && CompareIndexKeys(FIndexFieldList, FRangeEndKey, Record, true, false, false, false) < 0)
      return false;
  }
  if (FIsFiltered || OnFilterIndex || FDataSet->OnFilterIndex || FFilterParser) {
    TvlxCustomMemTable::TOverrideBuffer over(*FDataSet, Record);
    bool accept = true;
    if (OnFilterIndex) OnFilterIndex(*FDataSet, this, accept);
    if (accept && FDataSet->OnFilterIndex) FDataSet->OnFilterIndex(*FDataSet, this, accept);
    if (accept && FFilterParser) accept = FDataSet->EvaluateFilter(*FFilterParser, Record);
    return accept;
  }
  return true;
}

// Compiling happens before any member changes, so a compile error leaves the old filter in place.
// An empty text after trimming removes the filter. The index is marked dirty but not reloaded.
void TvlxIndex::SetFilter(const String& Text, TFilterOptions Options) {
  const String text = Trim(Text);
  std::unique_ptr<TvlxExprParser> parser;
  if (!text.empty()) parser = FDataSet->CompileFilter(text, Options);
  FFilterParser = std::move(parser);
  FFilterText = text;
  FDirty = true;
}

// Clear leaves the row-order index marked sorted, so FSorted is forced false. The store lock is
// held for the whole load. A record is taken only if its update status is in FUpdateStatus, it is
// not a deleted record without versioning, and it passes IndexAcceptsRecord.
void TvlxIndex::Load() {
  Clear();
  FSorted = false;
  FDirty = true;
  TvlxCommon::TLockGuard guard(*FDataSet->Common());
  const bool versioning = FDataSet->Common()->EnableVersioning();
  auto take = [&](PvlxRecord r, bool checkRange) {
    if (r == nullptr) return;
    if (!(FUpdateStatus & StatusBit(r->UpdateStatus))) return;
    if (r->UpdateStatus == usDeleted && !versioning) return;
    if (!IndexAcceptsRecord(r, checkRange)) return;
    FReferences.Add(r);
  };
  if (FBaseIndex != nullptr) {
    TvlxIndex* base = FBaseIndex;
    int lo = 0, hi = base->Count() - 1;
    bool bounded = false;
    // When the base is ordered and begins with this index's primary fields under the same case
    // option, the range bounds are searched for in the base to narrow the loop. For example, a
    // start found at 10 and an end found at 40 scan only rows 10..40. Rows are checked against the
    // range again unless both bounds were found.
    if (FIsRange && base->IsOrdered() && base->FIndexFieldList.StartsWith(FIndexFieldList, true, true)) {
      bool f1 = false, f2 = false;
      int i1 = 0, i2 = 0;
      if (FRangeStartKey) base->Search(&FIndexFieldList, FRangeStartKey, mtstFirst, true, false, i1, f1);
      if (FRangeEndKey) base->Search(&FIndexFieldList, FRangeEndKey, mtstLast, true, false, i2, f2);
      if (f1) lo = i1;
      if (f2) hi = i2;
      bounded = f1 && f2;
    }
    // A filtered index reserves only 100 rows, since it may keep few of them.
    FReferences.Reserve(FIsFiltered ? 100 : base->Count());
    for (int i = lo; i <= hi && i < base->Count(); ++i) {
      if (i + kPrefetchAhead <= hi && i + kPrefetchAhead < base->Count())
        __builtin_prefetch(base->FReferences[i + kPrefetchAhead]);
      take(base->FReferences[i], !bounded);
    }
  } else if (TakesEveryStoredRecord(versioning)) {
    // Nothing to test a record for: the rows are the store's list, no record is read.
    FReferences.AssignNonNull(FDataSet->Common()->Records());
  } else {
    const auto& recs = FDataSet->Common()->Records();
    FReferences.Reserve(FIsFiltered ? 100 : static_cast<int>(recs.size()));
    // Each record is read for its status only: asked for well ahead, the reads overlap.
    const std::size_t n = recs.size();
    const auto ahead = static_cast<std::size_t>(kPrefetchAhead);
    for (std::size_t i = 0; i < n; ++i) {
      if (i + ahead < n) __builtin_prefetch(recs[i + ahead]);
      take(recs[i], true);
    }
  }
}

// The shortcut needs the index to show unmodified, modified and inserted records, with no range,
// filter event or filter text. The store must also hold no deleted records, or versioning must be
// on with deleted records shown. Under these conditions, every stored record would pass the take
// test in Load.
bool TvlxIndex::TakesEveryStoredRecord(bool Versioning) const {
  constexpr TvlxUpdateStatusSet live = StatusBit(usUnmodified) | StatusBit(usModified) | StatusBit(usInserted);
  if ((FUpdateStatus & live) != live || FIsRange) return false;
  if (FIsFiltered || OnFilterIndex || FDataSet->OnFilterIndex || FFilterParser) return false;
  // The store counts its records marked deleted: with none, no record's status needs reading.
  return FDataSet->Common()->DeletedCount() == 0 || (Versioning && (FUpdateStatus & StatusBit(usDeleted)) != 0);
}

// The pivot is the median of the first, middle and last rows, parked at R-1. After the three
// swaps, A[L] is not above the pivot and A[R] is not below it, so the inner scans stay in bounds.
// Ranges of five rows or fewer are left alone for the insertion pass.
void TvlxIndex::SortIndexQuick(PvlxRecord* A, int L, int R) {
  const TvlxFieldList& fl = FIndexFieldList;
  auto above = [&](PvlxRecord x, PvlxRecord y) { return CompareIndexKeys(fl, x, y, false, false, false, true) > 0; };
  while (R - L > 4) {
    const int M = (L + R) / 2;
    if (above(A[L], A[M])) std::swap(A[L], A[M]);
    if (above(A[L], A[R])) std::swap(A[L], A[R]);
    if (above(A[M], A[R])) std::swap(A[M], A[R]);
    std::swap(A[M], A[R - 1]);
    PvlxRecord pivot = A[R - 1];
    int i = L, j = R - 1;
    for (;;) {
      ++i;
      --j;
      while (i <= j && CompareIndexKeys(fl, A[i], pivot, false, false, false, true) < 0) ++i;
      while (j >= i && CompareIndexKeys(fl, A[j], pivot, false, false, false, true) > 0) --j;
      if (i >= j) break;
      std::swap(A[i], A[j]);
    }
    std::swap(A[i], A[R - 1]);
    // Recurse into the smaller side, loop over the larger: the stack stays logarithmic.
    if (j - L < R - (i + 1)) {
      SortIndexQuick(A, L, j);
      L = i + 1;
    } else {
      SortIndexQuick(A, i + 1, R);
      R = j;
    }
  }
}

// Finishes what the quick pass left: each row is at most a few places from its final spot, so this
// pass does little work. Equal rows keep their order.
void TvlxIndex::SortIndexInsertion(PvlxRecord* A, int N) {
  for (int i = 1; i < N; ++i) {
    PvlxRecord x = A[i];
    int j = i;
    while (j > 0 && CompareIndexKeys(FIndexFieldList, A[j - 1], x, false, false, false, true) > 0) {
      A[j] = A[j - 1];
      --j;
    }
    A[j] = x;
  }
}

// Only sorted-type indexes are reordered; other types are only flagged sorted. The unique check
// compares neighbours on the primary fields with NullsUnequal set, so two null keys are not
// duplicates. It raises after the rows are already sorted.
void TvlxIndex::ReSort() {
  if (FType != mtitSorted) {
    FSorted = true;
    return;
  }
  TIndexOperation op(FDataSet, mtstSort, mtpcSort);
  const int n = FReferences.Count();
  PvlxRecord* rows = FReferences.Contiguous();
  if (n > 1) {
    SortIndexQuick(rows, 0, n - 1);
    SortIndexInsertion(rows, n);
  }
  FSorted = true;
  if (FIndexOptions & mtcoUnique)
    for (int i = 1; i < n; ++i)
      if (CompareIndexKeys(FIndexFieldList, rows[i - 1], rows[i], true, false, true, false) == 0)
        throw EMemTableDupKey(FName + u" : " + u"Duplicate index value. Operation aborted.");
}

// An inactive table loads nothing, but the index is still marked clean. When the current index
// shrinks, the current position is clamped to the last row, or to -1 when the index is empty.
void TvlxIndex::Rebuild() {
  if (FDataSet->Active()) {
    Load();
    if (FReferences.Count() > 0) ReSort();
  }
  FSorted = FType == mtitSorted;
  FDirty = false;
  if (FDataSet->CurIndex() == this && FDataSet->RecNoInIndex() >= FReferences.Count())
    FDataSet->SetRecNoInIndex(FReferences.Count() - 1);
}

// Loops over a copy of the dependant list, depth first, so a base is always rebuilt before the
// indexes that load from it.
void TvlxIndex::RebuildDepending() {
  for (TvlxIndex* d : std::vector<TvlxIndex*>(FDependants)) {
    d->Rebuild();
    d->RebuildDepending();
  }
}

// Walks the base chain starting at this index, so an index counts as depending on itself.
bool TvlxIndex::IsDependingOn(const TvlxIndex* AIndex) const {
  for (const TvlxIndex* i = this; i != nullptr; i = i->FBaseIndex)
    if (i == AIndex) return true;
  return false;
}

// The row-order index and unordered indexes are searched linearly, because their row order is not
// key order.
int TvlxIndex::Search(const TvlxFieldList* FieldList, PvlxRecord KeyRecord, TvlxSearchType SearchType,
                      bool PrimaryOnly, bool RespectFilter, int& Index, bool& Found) {
  return SearchRows(FieldList, KeyRecord, SearchType, PrimaryOnly, RespectFilter, !IsOrdered() || FRowOrder, Index,
                    Found);
}

int TvlxIndex::SearchEveryRow(const TvlxFieldList& FieldList, PvlxRecord KeyRecord, TvlxSearchType SearchType,
                              bool PrimaryOnly, bool RespectFilter, int& Index, bool& Found) {
  return SearchRows(&FieldList, KeyRecord, SearchType, PrimaryOnly, RespectFilter, true, Index, Found);
}

// A null FieldList means the index's own list. On an empty index, the result is Index 0 and Found
// false.
int TvlxIndex::SearchRows(const TvlxFieldList* FieldList, PvlxRecord KeyRecord, TvlxSearchType SearchType,
                          bool PrimaryOnly, bool RespectFilter, bool Linear, int& Index, bool& Found) {
  const TvlxFieldList& L = FieldList ? *FieldList : FIndexFieldList;
  Found = false;
  Index = 0;
  TIndexOperation op(FDataSet, mtstSearch, mtpcSearch);
  const int n = FReferences.Count();
  if (n == 0) return 0;
  if (Linear)
    return SearchIndexLinear(L, KeyRecord, SearchType, PrimaryOnly, RespectFilter, 0, n - 1, false, Index, Found);
  return SearchIndexBinary(L, KeyRecord, SearchType, PrimaryOnly, RespectFilter, 0, n - 1, Index, Found);
}

// The binary pass finds any row with an equal key, then widens to the first or the last row of
// that run and narrows Lo..Hi to it. The linear pass then applies the filter inside the run. For
// example, keys [1,2,2,2,3] searched for 2 with mtstFirst give mid 2, Lo 1 and Hi 4, and the
// linear pass returns row 1. With no equal key, Index is the insertion point and r comes from the
// last comparison.
int TvlxIndex::SearchIndexBinary(const TvlxFieldList& L, PvlxRecord Key, TvlxSearchType T, bool PrimaryOnly,
                                 bool RespectFilter, int Lo, int Hi, int& Index, bool& Found) {
  int r = 0;
  while (Lo <= Hi) {
    const int mid = (Lo + Hi) / 2;
    r = CompareIndexKeys(L, Key, FReferences[mid], PrimaryOnly, false, false, false);
    if (r < 0) {
      Hi = mid - 1;
    } else if (r > 0) {
      Lo = mid + 1;
    } else {
      if (T == mtstFirst || T == mtstNearestBefore) {
        int k = mid;
        while (k > Lo && CompareIndexKeys(L, Key, FReferences[k - 1], PrimaryOnly, false, false, false) == 0) --k;
        Lo = k;
      } else {
        int k = mid;
        while (k < Hi && CompareIndexKeys(L, Key, FReferences[k + 1], PrimaryOnly, false, false, false) == 0) ++k;
        Hi = k;
      }
      break;
    }
  }
  if (Lo > Hi) {
    Index = Lo;
    Found = false;
    return r;
  }
  return SearchIndexLinear(L, Key, T, PrimaryOnly, RespectFilter, Lo, Hi, true, Index, Found);
}

// Last and NearestAfter scan down from Hi; the others scan up from Lo. Nearest searches compare
// partially and also accept the first row on the far side of the key. A row with an equal key is
// counted only if it passes the table's filter. With EarlyStop, which is only used on an ordered
// run, the first row past the key ends the search unfound. Progress is reported every 100 rows.
int TvlxIndex::SearchIndexLinear(const TvlxFieldList& L, PvlxRecord Key, TvlxSearchType T, bool PrimaryOnly,
                                 bool RespectFilter, int Lo, int Hi, bool EarlyStop, int& Index, bool& Found) {
  const bool nearest = T == mtstNearestBefore || T == mtstNearestAfter;
  const bool down = T == mtstLast || T == mtstNearestAfter;
  const bool filtered = RespectFilter && FDataSet->IsFilteredView();
  int r = 0;
  const int total = Hi - Lo + 1;
  for (int step = 0; step < total; ++step) {
    const int pos = down ? Hi - step : Lo + step;
    if (step % 100 == 0 && step > 0) FDataSet->Progress(step * 100 / total, mtpcSearch);
    PvlxRecord row = FReferences[pos];
    r = CompareIndexKeys(L, Key, row, PrimaryOnly, nearest, false, false);
    const bool counted = r != 0 || !filtered || FDataSet->FilterRecord(row, false);
    if (!counted) continue;
    if (down) {
      if (r == 0 || (nearest && r > 0)) {
        Index = pos;
        Found = true;
        return r;
      }
      if (!nearest && r > 0 && EarlyStop) {
        Index = pos;
        Found = false;
        return r;
      }
    } else {
      if (r == 0 || (nearest && r < 0)) {
        Index = pos;
        Found = true;
        return r;
      }
      if (!nearest && r < 0 && EarlyStop) {
        Index = pos;
        Found = false;
        return r;
      }
    }
  }
  Index = down ? Hi : Lo;
  Found = false;
  return r;
}

// Returns the first row with that RecordID, or -1.
int TvlxIndex::SearchRecordID(std::int32_t RecordID) {
  const int n = FReferences.Count();
  for (int i = 0; i < n; ++i)
    if (FReferences[i]->RecordID == RecordID) return i;
  return -1;
}

int TvlxIndex::SearchRecord(const TvlxRecord* KeyRecord) {
  const int n = FReferences.Count();
  if (KeyRecord == nullptr || n == 0) return -1;
  // Compare identities, not keys: a buffer is a copy of its stored record.
  auto same = [&](const TvlxRecord* r) {
    return r->RecordID == KeyRecord->RecordID && r->UniqueRecordID == KeyRecord->UniqueRecordID;
  };
  // The position the record had when it was fetched is the usual answer.
  const int hint = KeyRecord->RecordNo;
  // A hint outside 0..n-1 or pointing at another record falls through to a search.
  if (hint >= 0 && hint < n && same(FReferences[hint])) return hint;
  int start = 0;
  if (!FRowOrder && IsOrdered() && n > 5) {
    bool found = false;
    int at = 0;
    // The key is only read. The binary search gives the start of the key's run, and the scan from
    // there wraps around to the front, so every row is still tried.
    SearchIndexBinary(FIndexFieldList, const_cast<PvlxRecord>(KeyRecord), mtstFirst, false, false, 0, n - 1, at, found);
    if (found) start = at;
  }
  for (int i = start; i < n; ++i)
    if (same(FReferences[i])) return i;
  for (int i = 0; i < start; ++i)
    if (same(FReferences[i])) return i;
  return -1;
}

// ---- TvlxIndexes ----------------------------------------------------------------------------------------

TvlxIndexes::~TvlxIndexes() {
  FInClear = true;
  // Dependants first (they point at their bases), the row-order index last.
  while (!FIndexes.empty()) FIndexes.pop_back();
}

// Walks from the back. The row-order index is emptied but kept; every other index is destroyed,
// and its destructor unlinks it.
void TvlxIndexes::Clear() {
  FInClear = true;
  for (std::size_t i = FIndexes.size(); i-- > 0;) {
    TvlxIndex* ix = FIndexes[i].get();
    if (ix == FRowOrderIndex) {
      ix->Clear();
      continue;
    }
    FIndexes.erase(FIndexes.begin() + static_cast<std::ptrdiff_t>(i));
  }
  FInClear = false;
}

// The list takes ownership and returns the raw pointer, which stays valid until the index is
// deleted.
TvlxIndex* TvlxIndexes::AddIndex(std::unique_ptr<TvlxIndex> Index) {
  FIndexes.push_back(std::move(Index));
  return FIndexes.back().get();
}

// Indexes made from an IndexDef are based on the row-order index.
TvlxIndex* TvlxIndexes::Add(const TIndexDef& IndexDef) {
  if (IndexDef.Fields().empty()) throw EMemTableError(String(u"Missing Name or FieldNames in IndexDef!"));
  return AddIndex(std::make_unique<TvlxIndex>(FRowOrderIndex, IndexDef, FDataSet));
}

// Dependants are deleted first, recursively, over a copy of the list, because each deletion edits
// it. The index is moved out of the vector before it is destroyed, so its destructor runs once it
// is no longer listed. The row-order index is never deleted.
void TvlxIndexes::DeleteIndex(TvlxIndex* Index) {
  if (Index == nullptr || Index == FRowOrderIndex) return;
  for (TvlxIndex* d : std::vector<TvlxIndex*>(Index->DependantIndexes())) DeleteIndex(d);
  for (std::size_t i = 0; i < FIndexes.size(); ++i)
    if (FIndexes[i].get() == Index) {
      std::unique_ptr<TvlxIndex> gone = std::move(FIndexes[i]);
      FIndexes.erase(FIndexes.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

// Names match without regard to case; the first match wins.
TvlxIndex* TvlxIndexes::Get(std::u16string_view IndexName) const {
  for (const auto& i : FIndexes)
    if (SameText(i->Name(), IndexName)) return i.get();
  return nullptr;
}

TvlxIndex* TvlxIndexes::GetByFieldNames(std::u16string_view FieldNames) const {
  for (const auto& i : FIndexes)
    if (!i->IsRowOrder() && SameText(i->IndexFields(), FieldNames)) return i.get();
  return nullptr;
}

void TvlxIndexes::EmptyAll() {
  for (const auto& i : FIndexes) i->Clear();
}
// For an emptied store, every index is left with no rows but clean, and sorted when it is the
// row-order index or of sorted type, so nothing is rebuilt.
void TvlxIndexes::ResetEmpty() {
  for (const auto& i : FIndexes) {
    i->FReferences.Clear();
    i->FSorted = i->FRowOrder || i->FType == mtitSorted;
    i->FDirty = false;
  }
}

void TvlxIndexes::ReBuildAll() {
  for (std::size_t k = 0; k < FIndexes.size(); ++k) FIndexes[k]->Rebuild();
}
void TvlxIndexes::MarkAllDirty() {
  for (const auto& i : FIndexes) {
    i->FSorted = false;
    i->FDirty = true;
  }
}

// An existing index is only looked for when the current index is ordered and is not row order. The
// newest such index whose fields begin with FieldList's primary fields, under the same case
// option, is chosen. Otherwise, AutoAddIdx reuses or creates an index named kAutoIndexPrefix plus
// the names, based on the current index. It is case-insensitive when bit 0 of LocateOptions is
// set. The Index returned is a position in the current index.
int TvlxIndexes::Search(const TvlxFieldList& FieldList, PvlxRecord KeyRecord, TvlxSearchType SearchType,
                        bool PrimaryOnly, bool RespectFilter, bool AutoAddIdx, int& Index, bool& Found) {
  TvlxIndex* cur = FDataSet->CurIndex();
  Found = false;
  Index = -1;
  TvlxIndex* use = nullptr;
  if (cur->IsOrdered() && !cur->IsRowOrder()) {
    for (std::size_t i = FIndexes.size(); i-- > 0;) {
      TvlxIndex* ix = FIndexes[i].get();
      if (ix->IsOrdered() && !ix->IsRowOrder() && ix->IndexFieldList().StartsWith(FieldList, true, true)) {
        use = ix;
        break;
      }
    }
  }
  if (use == nullptr && AutoAddIdx) {
    String names = FieldList.GetAsString();
    const TvlxMemTableCompareOptions opts = (FieldList.LocateOptions & 1) ? TvlxMemTableCompareOptions{mtcoCaseInsensitive} : 0u;
    use = Get(kAutoIndexPrefix + names);
    if (use == nullptr) {
      use = AddIndex(std::make_unique<TvlxIndex>(cur, kAutoIndexPrefix + names, FDataSet, names, opts, mtitSorted));
      use->Rebuild();
    }
  }
  if (use != nullptr) {
    TvlxFieldList copy = FieldList;
    use->IndexFieldList().MergeOptionsTo(copy);
    int at = 0;
    const int r = use->Search(&copy, KeyRecord, SearchType, PrimaryOnly, RespectFilter, at, Found);
    if (!Found) return r;
    if (use == cur) {
      Index = at;
      return r;
    }
    // The hit must also be a row of the current index. The first record of the run of equal keys may be
    // one the current index leaves out (a filter, a range, a status) while a later one is shown: the
    // run is walked until a shown record is met.
    const bool nearest = SearchType == mtstNearestBefore || SearchType == mtstNearestAfter;
    // Walks in the same direction as the search itself, so mtstLast keeps the last shown record of
    // the run.
    const int step = SearchType == mtstLast || SearchType == mtstNearestAfter ? -1 : 1;
    const bool filtered = RespectFilter && FDataSet->IsFilteredView();
    for (int i = at; i >= 0 && i < use->Count(); i += step) {
      PvlxRecord rec = use->References()[i];
      // The hit itself was already checked for key and filter by the search; only later rows of
      // the run are checked here. A nearest search tries the hit row alone.
      if (i != at) {
        if (use->CompareIndexKeys(copy, KeyRecord, rec, PrimaryOnly, false, false, false) != 0) break;
        if (filtered && !FDataSet->FilterRecord(rec, false)) continue;
      }
      const int pos = cur->SearchRecord(rec);
      if (pos >= 0 && pos < cur->Count()) {
        Index = pos;
        return r;
      }
      if (nearest) break;
    }
    Found = false;
    Index = -1;
    return r;
  }
  // No index is ordered on these fields: the current index's order says nothing about where a key lies.
  TvlxFieldList copy = FieldList;
  int at = 0;
  const int r = cur->SearchEveryRow(copy, KeyRecord, SearchType, PrimaryOnly, RespectFilter, at, Found);
  Index = Found ? at : -1;
  (void)r;
  return 0;
}

// Each enabled, maintained unique index is rebuilt if dirty and searched for the first row equal
// on its primary fields. Every equal row that is not ActualRecord (same RecordID and
// UniqueRecordID) raises. With ActualRecord null, as for a new record, any equal row raises. When
// no row is found, the loop starts at Count() and does nothing.
void TvlxIndexes::CheckUniqueIndexes(PvlxRecord ARecord, const TvlxRecord* ActualRecord) {
  if (!FDataSet->EnableIndexes()) return;
  for (const auto& ixp : FIndexes) {
    TvlxIndex* ix = ixp.get();
    if (!(ix->IndexOptions() & mtcoUnique) || !ix->Enabled() || (ix->IndexOptions() & mtcoNonMaintained)) continue;
    if (ix->IsDirty()) ix->Rebuild();
    int at = 0;
    bool found = false;
    ix->Search(nullptr, ARecord, mtstFirst, true, false, at, found);
    // Two null keys are equal here, unlike in the sort.
    for (int i = found ? at : ix->Count(); i < ix->Count(); ++i) {
      PvlxRecord row = ix->References()[i];
      if (ix->CompareIndexKeys(ix->IndexFieldList(), ARecord, row, true, false, false, false) != 0) break;
      if (ActualRecord == nullptr || row->RecordID != ActualRecord->RecordID ||
          row->UniqueRecordID != ActualRecord->UniqueRecordID)
        throw EMemTableDupKey(ix->Name() + u" : " + u"Duplicate index value. Operation aborted.");
    }
  }
}

// A shortcut for a table whose only index is the current row-order index. The record goes at
// RecordPos for an insert, clamped to the row count, and at the end otherwise. False means the
// caller must take the general path.
bool TvlxIndexes::PlaceNewRowInRowOrder(TvlxIndexUpdateHow How, PvlxRecord NewRecord, int RecordPos) {
  if (FIndexes.size() != 1) return false;
  TvlxIndex* ix = FIndexes[0].get();
  // The conditions under which the walk would reach the row-order branch of an insert and find that
  // the index accepts the record without calling anything.
  if (ix != FRowOrderIndex || ix != FDataSet->CurIndex() || (ix->FIndexOptions & mtcoNonMaintained) ||
      !ix->FEnabled || !FDataSet->EnableIndexes() || ix->FDirty || !(ix->FUpdateStatus & StatusBit(usInserted)) ||
      ix->FIsRange || ix->FIsFiltered || ix->OnFilterIndex || FDataSet->OnFilterIndex || ix->FFilterParser)
    return false;
  ix->FSorted = ix->FType == mtitSorted;
  const int n = ix->Count();
  const int at = (RecordPos >= 0 && How == mtiuhInsert) ? std::min(RecordPos, n) : n;
  ix->FReferences.Insert(at, NewRecord);
  FDataSet->SetReposRecNo(at);
  NewRecord->RecordNo = at;
  return true;
}

// The reposition number is reset first and set only by the current index's branch. A
// non-maintained or disabled index, or any index while indexes are off, is marked dirty instead of
// patched. The current index is still patched on a delete, so the row leaves the view. The
// row-order index is not marked dirty on an edit, since an edit does not change row order.
void TvlxIndexes::ReflectToIndexes(TvlxIndexUpdateHow How, PvlxRecord OldRecord, PvlxRecord NewRecord, int RecordPos,
                                   bool) {
  FDataSet->SetReposRecNo(-1);
  TvlxIndex* cur = FDataSet->CurIndex();
  const bool versioning = FDataSet->Common()->EnableVersioning();
  for (std::size_t k = 0; k < FIndexes.size(); ++k) {
    TvlxIndex* ix = FIndexes[k].get();
    const bool isCur = ix == cur;
    if ((ix->IndexOptions() & mtcoNonMaintained) || !ix->Enabled() ||
        (!FDataSet->EnableIndexes() && !(How == mtiuhDelete && isCur))) {
      if (!(ix->IsRowOrder() && How == mtiuhEdit)) {
        ix->FSorted = false;
        ix->FDirty = true;
      }
      continue;
    }
    if (ix->IsDirty()) continue;  // rebuilt as a whole when next needed
    ix->FSorted = ix->IndexType() == mtitSorted;
    // Used for deleted rows kept under versioning. For mtstFirst, a found key puts the row before
    // its run. A key above every row, not found, appends the row. Otherwise the row goes at the
    // position where the search stopped.
    auto place = [&](PvlxRecord rec, bool last) {
      int at = ix->Count();
      if (!ix->IsRowOrder() && ix->Count() > 0) {
        bool found = false;
        int pos = 0;
        const int r = ix->Search(nullptr, rec, last ? mtstLast : mtstFirst, false, false, pos, found);
        if (found && last) at = pos + 1;
        else if (!(r > 0 && pos >= ix->Count() - 1 && !found)) at = std::min(pos, ix->Count());
        if (found && !last) at = pos;
      }
      return at;
    };
    switch (How) {
      case mtiuhEdit: {
        if (ix->IsRowOrder()) break;
        const bool showsModified = (ix->UpdateStatus() & StatusBit(usModified)) != 0;
        const bool keysDiffer =
            ix->CompareIndexKeys(ix->IndexFieldList(), OldRecord, NewRecord, false, false, false, false) != 0;
        // When the index shows modified records and the key is unchanged, the row stays where it
        // is and only the current position is reported. Otherwise the old row is removed, using
        // RecordPos when it points at the record and an identity search when not. The row is then
        // put back by its new key if it passes the index's checks.
        if (!showsModified || keysDiffer) {
          const int old = (isCur && RecordPos >= 0 && RecordPos < ix->Count() && ix->References()[RecordPos] == OldRecord)
                              ? RecordPos
                              : ix->SearchRecord(OldRecord);
          if (old >= 0) ix->References().Delete(old);
          if (showsModified && ix->IndexAcceptsRecord(NewRecord, true)) {
            // Place by the new key, but the stored record is the one that stays.
            int at = ix->Count();
            if (ix->Count() > 0) {
              bool found = false;
              int pos = 0;
              ix->Search(nullptr, NewRecord, mtstLast, false, false, pos, found);
              at = found ? pos + 1 : std::min(pos, ix->Count());
              if (!found) {
                // pos is where the scan stopped: the first row above the key.
                at = 0;
                while (at < ix->Count() &&
                       ix->CompareIndexKeys(ix->IndexFieldList(), NewRecord, ix->References()[at], false, false, false,
                                            false) >= 0)
                  ++at;
              }
            }
            ix->References().Insert(at, OldRecord);
            if (isCur) {
              FDataSet->SetReposRecNo(at);
              OldRecord->RecordNo = at;
            }
          }
        } else if (isCur) {
          FDataSet->SetReposRecNo(NewRecord->RecordNo);
        }
        break;
      }
      case mtiuhDelete: {
        // With versioning, an index showing deleted records keeps the row. It inserts the row when
        // its status set lacks the record's current status and the record passes its checks. All
        // other indexes drop the row.
        if ((ix->UpdateStatus() & StatusBit(usDeleted)) && versioning && !ix->IsRowOrder()) {
          if (!(ix->UpdateStatus() & StatusBit(OldRecord->UpdateStatus)) && ix->IndexAcceptsRecord(OldRecord, true)) {
            const int at = place(OldRecord, false);
            ix->References().Insert(at, OldRecord);
            if (isCur) {
              FDataSet->SetReposRecNo(at);
              OldRecord->RecordNo = at;
            }
          }
        } else if (ix->Count() > 0) {
          int pos = -1;
          if (isCur && RecordPos >= 0 && RecordPos < ix->Count() && ix->References()[RecordPos] == OldRecord)
            pos = RecordPos;
          else
            pos = ix->SearchRecord(OldRecord);
          if (pos >= 0) {
            ix->References().Delete(pos);
            if (isCur) FDataSet->SetReposRecNo(pos);
          }
        }
        break;
      }
      case mtiuhInsert:
      case mtiuhAppend: {
        if (!(ix->UpdateStatus() & StatusBit(usInserted)) || !ix->IndexAcceptsRecord(NewRecord, true)) break;
        int at;
        if (ix->IsRowOrder()) {
          at = (isCur && RecordPos >= 0 && How == mtiuhInsert) ? std::min(RecordPos, ix->Count()) : ix->Count();
        } else if (ix->Count() == 0) {
          at = 0;
        } else {
          // A found key goes after its run. Otherwise a binary search finds the first row above
          // the key: for keys [1,3,3,5] and a new key of 4, lo and hi move 0,4 to 3,4 to 3,3, and
          // the row goes at 3.
          bool found = false;
          int pos = 0;
          ix->Search(nullptr, NewRecord, mtstLast, false, false, pos, found);
          if (found) {
            at = pos + 1;
          } else {
            at = 0;
            // First row whose key is above the new one (binary: the index is ordered).
            int lo = 0, hi = ix->Count();
            while (lo < hi) {
              const int mid = (lo + hi) / 2;
              if (ix->CompareIndexKeys(ix->IndexFieldList(), NewRecord, ix->References()[mid], false, false, false,
                                       false) >= 0)
                lo = mid + 1;
              else
                hi = mid;
            }
            at = lo;
          }
        }
        ix->References().Insert(at, NewRecord);
        if (isCur) {
          FDataSet->SetReposRecNo(at);
          NewRecord->RecordNo = at;
        }
        break;
      }
    }
  }
}
