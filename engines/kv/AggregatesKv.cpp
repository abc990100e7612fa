/*
 * Implements the aggregate items of a records view and the collection that owns them. The
 * collection's Reset rebuilds one item per aggregate field of the dataset inside BeginUpdate and
 * EndUpdate, then marks every item stale. Each item parses its expression in Reset and computes
 * only when Value is read, walking the rows that the collection's Rows hands out. Rows gathers the
 * filtered rows once and reuses them until the next Recalc.
 */
#include "engines/kv/AggregatesKv.h"

#include "engines/kv/RecordsViewKv.h"

// ---- TMTAggregateKv ------------------------------------------------------------------------------------

TMTAggregateKv::TMTAggregateKv(TCollection* Collection) : TCollectionItem(Collection), FValue(Null()) {}

TMTAggregateKv::~TMTAggregateKv() = default;

TMTAggregatesKv* TMTAggregateKv::Aggregates() const { return dynamic_cast<TMTAggregatesKv*>(Collection()); }

void TMTAggregateKv::SetActive(bool Value) {
  if (FActive == Value) return;
  FActive = Value;
  TMTAggregatesKv* owner = Aggregates();
  // With no dataset, or inside an update of the collection, only the flag changes; the
  // collection's later Reset or Recalc brings the item up to date.
  if (!owner || !owner->DataSet() || owner->UpdateCount() > 0) return;
  try {
    Reset();
    Recalc();
    (void)this->Value();
  } catch (...) {
    FActive = false;
    FInUse = false;
    throw;
  }
}

void TMTAggregateKv::SetExpression(const String& Value) {
  if (FExpression == Value) return;
  FExpression = Value;
  Reset();
  TMTAggregatesKv* owner = Aggregates();
  if (!owner || owner->UpdateCount() == 0) Recalc();
}

void TMTAggregateKv::Assign(const TPersistent* Source) {
  if (const auto* item = dynamic_cast<const TMTAggregateKv*>(Source)) {
    // FActive is set directly and not through SetActive, so no parse or computation runs before
    // the expression is in place.
    FActive = item->FActive;
    SetExpression(item->FExpression);
    return;
  }
  if (const auto* field = dynamic_cast<const TAggregateField*>(Source)) {
    FActive = field->Active();
    SetExpression(field->Expression());
    return;
  }
  TCollectionItem::Assign(Source);
}

void TMTAggregateKv::Reset() {
  FInUse = false;
  FStale = true;
  FValue = Null();
  TMTAggregatesKv* owner = Aggregates();
  TDataSet* ds = owner ? owner->DataSet() : nullptr;
  // If any of these conditions is missing, the item stays out of use and its Value stays Null.
  if (!ds || !ds->Active() || !FActive || FExpression.empty() || !owner->Active()) return;
  // The parser is made once and reused by later Resets.
  if (!FAggrExpr) FAggrExpr = std::make_unique<TDataSetExprParserKv>(ds, dsptAggregateKv);
  FAggrExpr->ParseExpression(FExpression);
  FDataType = ftFloat;
  FInUse = true;
}

Variant TMTAggregateKv::Value() {
  if (!FStale) return FValue;
  TMTAggregatesKv* owner = Aggregates();
  TDataSet* ds = owner ? owner->DataSet() : nullptr;
  Variant v = Null();
  // A Null result, whether from loading or from an open update, is cached as well and stays until
  // the next Recalc marks the value stale.
  if (FInUse && ds && ds->Active() && !ds->HasState(csLoading) && owner->UpdateCount() == 0)
    FAggrExpr->CalcAggregateValue(owner->Rows(), v);
  FValue = std::move(v);
  FStale = false;
  return FValue;
}

// ---- TMTAggregatesKv -----------------------------------------------------------------------------------

TMTAggregatesKv::TMTAggregatesKv(TRecordsViewKv* Owner)
    : TCollection(&CollectionItemOf<TMTAggregateKv>, Owner), FOwner(Owner) {}

TDataSet* TMTAggregatesKv::DataSet() const { return FOwner ? dynamic_cast<TDataSet*>(FOwner->Owner()) : nullptr; }

void TMTAggregatesKv::SetActive(bool Value) {
  if (FActive == Value) return;
  FActive = Value;
  Reset();
}

void TMTAggregatesKv::Reset() {
  TDataSet* ds = DataSet();
  // While the update is open, SetExpression on each new item does not recalculate; EndUpdate also
  // runs on failure before the exception is rethrown.
  BeginUpdate();
  try {
    Clear();
    if (ds)
      for (TField* f : ds->AggFields()) {
        auto* field = dynamic_cast<TAggregateField*>(f);
        if (!field) continue;
        TMTAggregateKv* item = Add();
        item->Assign(field);
        item->Reset();
        // The new item's type is ftFloat once it is in use, and ftUnknown otherwise.
        field->SetResultType(item->DataType());
      }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  Recalc();
}

void TMTAggregatesKv::Recalc() {
  FRowsValid = false;
  for (int i = 0; i < Count(); ++i) GetItem(i)->Recalc();
}

TAggregateRowsKv TMTAggregatesKv::Rows() {
  if (!FRowsValid) {
    FFilteredRows.clear();
    // With no handler set, or when it returns false, the rows are the view's own accountable rows.
    FRowsFiltered = OnFilteredRows && OnFilteredRows(FFilteredRows);
    FRowsValid = true;
  }
  TAggregateRowsKv rows;
  if (FRowsFiltered) {
    rows.Count = static_cast<int>(FFilteredRows.size());
    rows.Record = [this](int i) { return FFilteredRows.at(static_cast<size_t>(i)); };
  } else if (FOwner) {
    rows.Count = FOwner->AccountableItemsCount();
    rows.Record = [view = FOwner](int i) { return view->GetAccountableRecord(i); };
  }
  return rows;
}
