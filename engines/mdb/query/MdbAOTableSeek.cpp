// The unique-key seek of a table leaf: "WHERE key = :value" (or a constant) on a column a unique or
// primary index covers alone finds its one row by one descent of that index. The general search would
// gather the conditions, let the expression give up its comparison, choose an index, collect the
// match into a record bitmap and step through it; for a single row that set-up is most of the work.
//
// The plan is structural (the filter's shape and the index), made once; each execution checks that
// its constant is one the index finds as the equality compares it (CanUseIndex: the column's type, or
// an integer that keeps its value there; text of the same width that the column holds whole, compared
// with the index's case rule), and otherwise leaves First to the general search, which converts and
// compares as it always does (and finds nothing equal to a text longer than the column). A NULL
// constant matches nothing there. The index is found again by its id whenever the table's index
// definitions changed: DDL may have dropped it since the plan was made.
#include "engines/mdb/query/MdbExprNodes.h"
#include "engines/mdb/query/MdbRelationalAlgebra.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/storage/MdbAdvancedTableData.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbManagers.h"

namespace mdbsql {

namespace {

// The filter's single equality of a column of Cursor with a constant, and its two operands; nil when
// the filter is anything else.
TMdbExprNodeComparison* KeyEquality(TMdbCursor* Cursor, TMdbExprNodeField*& Field, TMdbExprNodeConst*& Value) {
  auto* E = dynamic_cast<TMdbExpression*>(Cursor->SQLFilter());
  auto* C = E != nullptr ? dynamic_cast<TMdbExprNodeComparison*>(E->Root()) : nullptr;
  if (C == nullptr || C->Operator != doEQ || C->GetChildrenCount() != 2) return nullptr;
  Field = nullptr;
  Value = nullptr;
  for (const auto& Operand : C->Children) {
    if (auto* F = dynamic_cast<TMdbExprNodeField*>(Operand.get())) Field = F;
    else if (auto* K = dynamic_cast<TMdbExprNodeConst*>(Operand.get())) Value = K;
  }
  if (Field == nullptr || Value == nullptr || Field->LCursor != Cursor || Field->LAO != nullptr || Field->FFieldNo < 0 ||
      Field->FIsBlob)
    return nullptr;
  return C;
}

// The table a seek reads: a stored table's, not a temporary one's.
TMdbAdvancedTableData* SeekableTable(TMdbCursor* Cursor) {
  TMdbAdvancedTableData* T = Cursor->SharedTableData();
  return T != nullptr && T->IndexManager() != nullptr ? T : nullptr;
}

bool IsUniqueOn(const TMdbIndexDef& D, const TMdbExprNodeField& Field) {
  return (D.FUnique != 0 || D.FPrimary != 0) && D.ColumnCount() == 1 &&
         D.GetIndexColumn(0).FieldNameCRC() == Field.FFieldNameCRC;
}

}  // namespace

void TMdbAOTable::PlanKeySeek() {
  FSeekIndexID = -1;
  FSeekKey.reset();
  FSeekData = nullptr;
  FSeekTable = nullptr;
  if (FSubQuery || FSystemTable || FBindByLinks || !FKeyConstants.empty() || FCursor->FTemporary) return;
  TMdbExprNodeField* Field = nullptr;
  TMdbExprNodeConst* Value = nullptr;
  if (KeyEquality(FCursor, Field, Value) == nullptr) return;
  TMdbAdvancedTableData* T = SeekableTable(FCursor);
  if (T == nullptr) return;
  const TMdbIndexDefs& Defs = T->IndexManager()->IndexDefs();
  for (std::int32_t i = 0; i < Defs.Count() && FSeekIndexID < 0; ++i)
    if (const TMdbIndexDef* D = Defs.GetIndexDef(i); IsUniqueOn(*D, *Field)) FSeekIndexID = D->ObjectID();
  FSeekDef = nullptr;
  FSeekDefsStamp = 0;
  FSeekField = nullptr;
  if (FSeekIndexID < 0) return;
  FSeekKey = FCursor->AllocateRecordBuffer();
  // Every column of the key record stays NULL but the key's, which each execution writes whole (its
  // value, or NULL where a cast gives none).
  FCursor->InternalInitRecord(FSeekKey.get(), false);
}

TMdbExprNodeComparison* TMdbAOTable::SeekEquality(TMdbExprNodeField*& Field, TMdbExprNodeConst*& Value) {
  TSeekOperands& S = FSeekOperands;
  const TMdbBaseExpression* Filter = FCursor->SQLFilter();
  const bool Same = Filter != nullptr && Filter == S.Filter && S.Expression->Root() == S.Equality &&
                    S.Equality->GetChildrenCount() == 2 &&
                    ((S.Equality->Children[0].get() == S.Field && S.Equality->Children[1].get() == S.Value) ||
                     (S.Equality->Children[0].get() == S.Value && S.Equality->Children[1].get() == S.Field));
  if (!Same) {
    S = TSeekOperands{};
    TMdbExprNodeComparison* C = KeyEquality(FCursor, Field, Value);
    if (C == nullptr) return nullptr;
    S = TSeekOperands{Filter, dynamic_cast<TMdbExpression*>(FCursor->SQLFilter()), C, Field, Value};
    return C;
  }
  // What KeyEquality asks of the nodes besides their kinds, which binding may change between runs.
  Field = S.Field;
  Value = S.Value;
  TMdbExprNodeComparison* C = S.Equality;
  if (C->Operator != doEQ || Field->LCursor != FCursor || Field->LAO != nullptr || Field->FFieldNo < 0 || Field->FIsBlob)
    return nullptr;
  return C;
}

bool TMdbAOTable::SeekKey(bool& Found) {
  if (FSeekIndexID < 0 || FUnfiltered || FDetachedFilter != nullptr || FLocalFilter || ReadsStartRows()) return false;
  // Whatever else restricts the cursor is checked by the general search only.
  if (FCursor->FilterExpression() != nullptr || !FCursor->ViewFilters().empty() || FCursor->FilterRecordEvent() ||
      FCursor->IsRangeApplied())
    return false;
  TMdbExprNodeField* Field = nullptr;
  TMdbExprNodeConst* Value = nullptr;
  TMdbExprNodeComparison* C = SeekEquality(Field, Value);
  // The plan was made on a local cursor (SeekableTable); which table data it reads is asked again.
  TMdbTableData* Data = static_cast<TMdbLocalCursor*>(FCursor)->TableData();
  if (Data != FSeekData || FSeekTable == nullptr) {
    FSeekData = Data;
    FSeekTable = SeekableTable(FCursor);
  }
  TMdbAdvancedTableData* T = FSeekTable;
  TMdbBaseIndexManager* M = T != nullptr ? T->IndexManager() : nullptr;
  if (C == nullptr || M == nullptr) return false;
  // The planned index is looked up again, and judged unique on the field alone, only when the table's
  // index definitions moved their stamp (CREATE or DROP INDEX, a restructure, the table made anew or
  // loaded) or the equality's field is another node.
  if (const std::uint64_t Stamp = M->IndexDefsStamp(); Stamp != FSeekDefsStamp || Field != FSeekField) {
    const TMdbIndexDef* Def = M->IndexDefs().GetDefByObjectId(FSeekIndexID);
    FSeekDef = Def != nullptr && IsUniqueOn(*Def, *Field) ? Def : nullptr;
    FSeekDefsStamp = Stamp;
    FSeekField = Field;
  }
  const TMdbIndexDef* D = FSeekDef;
  if (D == nullptr || !C->CanUseIndex(D, Field, Value)) return false;
  FCursor->DisableRecordBitmap();
  Byte* Key = FSeekKey.get();
  // The cursor casts what it stores: a constant of another type than the column's is cast in a copy,
  // so that it keeps its own value for the next execution.
  if (Value->Value.DataType() == Field->FBaseFieldType) {
    FCursor->SetKeyFieldValue(&Value->Value, Field->FFieldNo, Key);
  } else {
    FKeyValue.Assign(&Value->Value, true, false);
    FCursor->SetKeyFieldValue(&FKeyValue, Field->FFieldNo, Key);
    FKeyValue.SetNull();
  }
  Found = T->SeekUniqueKey(FCursor, FSeekIndexID, Key) && FCursor->IsRowInLimit(FCursor->CurrentRecordID());
  FSeekDone = true;
  return true;
}

}  // namespace mdbsql
