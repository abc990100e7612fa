#include "engines/mdb/query/MdbSQLDataChange.h"

#include <algorithm>

#include "engines/mdb/components/MdbDataSet.h"
#include "engines/mdb/query/MdbExprSubQuery.h"
#include "engines/mdb/query/MdbExprTypeCheck.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/query/MdbStoredFunction.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/storage/MdbFieldDefs.h"
#include "platform/classes/Lists.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Variant.h"
#include "platform/rtl/SysUtils.h"

namespace mdbsql {

// ==== TMdbSQLDataChange ==============================================================================

TMdbSQLDataChange::~TMdbSQLDataChange() {
  // The parameter nodes belong to the value expressions.
  LParamExprNodes.clear();
}

TMdbExpression* TMdbSQLDataChange::ParseValue(int EmptyCode) {
  TMdbExpression* E = FieldValues.AddCreated(FDatabaseParams.Session, LParams);
  // In a routine's body a value may name the routine's parameters and variables.
  E->LStoredFunction = LStoredFunction;
  ParseValueExpression(*E);
  if (E->Root() == nullptr) RaiseAtToken(EmptyCode, SDmlValueExpected);
  // INSERT's values read no row: what their types refuse is refused as they are parsed. (UPDATE's are
  // checked again once bound to the table's columns.)
  CheckExpressionTypes(E->Root());
  return E;
}

void TMdbSQLDataChange::CollectValueNodes() {
  LParamExprNodes.clear();
  FValuesCallFunctions = false;
  FValuesHaveSubQueries = false;
  // A sub-query's plan is made when it first runs: what it calls is not known before, so it counts as
  // a call.
  for (std::int32_t i = 0; i < FieldValues.GetCount(); ++i)
    ForEachNode(FieldValues.GetValue(i)->Root(), [&](TMdbExprNode* N) {
      if (N->FIsParameter) {
        LParamExprNodes.push_back(N);
      } else if (auto* Q = dynamic_cast<TMdbExprNodeSubQuery*>(N)) {
        Q->CollectStatementNodes(LParamExprNodes);
        FValuesCallFunctions = true;
        FValuesHaveSubQueries = true;
      } else if (N->IsRoutineCall()) {
        LParamExprNodes.push_back(N);
        FValuesCallFunctions = true;
      }
    });
}

void TMdbSQLDataChange::NoteWrites(TMdbBaseSession* Session, TMdbWrittenTables& Written) {
  NoteTargetWrites(Session, Written);
  for (std::int32_t i = 0; i < FieldValues.GetCount(); ++i) ExpressionNoteWrites(FieldValues.GetValue(i), Session, Written);
}

TMdbSQLCommand::TChanges TMdbSQLDataChange::PlanMayChange(TMdbBaseSession* Session) {
  TChanges Most = TChanges::Nothing;
  for (std::int32_t i = 0; i < FieldValues.GetCount(); ++i)
    Most = MostChanges(Most, ExpressionPlanMayChange(FieldValues.GetValue(i), Session));
  return Most;
}

void TMdbSQLDataChange::PlanValueSubQueries() {
  bool Planned = false;
  for (TMdbExprNode* N : LParamExprNodes)
    if (auto* Q = N->FIsParameter ? nullptr : dynamic_cast<TMdbExprNodeSubQuery*>(N); Q != nullptr && !Q->Prepared()) {
      // Planned as their first use would plan them: a column of the changed row they name becomes an
      // outer reference, bound when the value is first given the row.
      Q->Prepare();
      Planned = true;
    }
  // A sub-query planned now lists its own sub-queries (and theirs in turn) only from here on.
  if (Planned) CollectValueNodes();
}

void TMdbSQLDataChange::UnprepareValueSubQueries() {
  if (!FValuesHaveSubQueries) return;
  bool Any = false;
  for (std::int32_t i = 0; i < FieldValues.GetCount(); ++i) Any = UnprepareSubQueries(FieldValues.GetValue(i)) || Any;
  // The nodes of their plans went with them.
  if (Any) CollectValueNodes();
}

bool TMdbSQLDataChange::IsCopiedView(TMdbDataSet* Rows) {
  // The component took the cursor's read-only mark when it opened the view (a live query over it
  // marks the cursor writable again).
  const TMdbCursor* C = Rows->Handle();
  return C != nullptr && C->IsView() && Rows->ReadOnly();
}

void TMdbSQLDataChange::CheckEachNameOnce(const char16_t* Statement) const {
  std::vector<String> Names;
  Names.reserve(static_cast<std::size_t>(FieldNames.Count()));
  for (std::int32_t i = 0; i < FieldNames.Count(); ++i) Names.push_back(UpperCase(FieldNames.Strings(i)));
  std::sort(Names.begin(), Names.end());
  const auto Twice = std::adjacent_find(Names.begin(), Names.end());
  if (Twice == Names.end()) return;
  // Named as the statement wrote it.
  for (std::int32_t i = 0; i < FieldNames.Count(); ++i)
    if (UpperCase(FieldNames.Strings(i)) == *Twice)
      throw EMdbException(EDmlColumnTwice, {String(Statement), FieldNames.Strings(i)});
}

void TMdbSQLDataChange::CopyValues(const TMdbSQLDataChange& Source) {
  FieldNames.Assign(&Source.FieldNames);
  FieldValues.Assign(&Source.FieldValues);
  CollectValueNodes();
}

void TMdbSQLDataChange::UpdateExpressionParams() {
  for (std::int32_t i = 0; i < FieldValues.GetCount(); ++i)
    RebindExpression(FieldValues.GetValue(i), FDatabaseParams, LParams);
}

void TMdbSQLDataChange::ListParsedSites(TMdbParameterSites& Sites) {
  // The values' own parameter nodes are among LParamExprNodes; their sub-queries' statements are not.
  for (std::int32_t i = 0; i < FieldValues.GetCount(); ++i) CollectParameterSites(FieldValues.GetValue(i), Sites, true);
}

void TMdbSQLDataChange::RebindWith(TMdbSQLCursorCommand* Query) {
  TMdbSQLDataChange::UpdateExpressionParams();
  if (Query == nullptr) return;
  Query->LStoredFunction = LStoredFunction;
  Query->FDatabaseParams = FDatabaseParams;
  Query->LParams = LParams;
  Query->UpdateExpressionParams();
}

// ==== field writes ===================================================================================

void AssignVariantToField(TMdbVariant* Value, TField* Field) {
  if (Value == nullptr) throw EMdbException(EMdbValueIsNull30359);
  if (auto* D = dynamic_cast<TMdbDataSet*>(Field->DataSet())) {
    D->StoreFieldValue(Field, *Value);
    return;
  }
  if (Value->IsNull()) Field->Clear();
  else Field->SetAsVariant(Value->AsVariant());
}

void FreeCommandList(TList* List) {
  if (List == nullptr) return;
  for (int i = 0; i < List->Count(); ++i) {
    try {
      auto* Command = static_cast<TMdbSQLCommand*>(List->Get(i));
      List->Put(i, nullptr);
      delete Command;
    } catch (...) {
      // One statement that cannot be freed does not keep the others alive.
    }
  }
}

}  // namespace mdbsql
