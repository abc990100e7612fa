// The operator base: what every operator shares (parameter nodes, conjunctions, the no-op locks).
#include "engines/mdb/query/MdbRelationalAlgebra.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/components/MdbDefinitions.h"
#include "engines/mdb/components/MdbQuery.h"
#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/query/MdbExprSubQuery.h"
#include "engines/mdb/query/MdbParseNesting.h"
#include "engines/mdb/query/MdbValueKey.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/storage/MdbBTree.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbQueryServices.h"
#include "engines/mdb/storage/MdbRowWriter.h"
#include "engines/mdb/storage/MdbTempEngine.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "platform/rtl/SysUtils.h"

namespace mdbsql {

// Going through the base field type and back drops whatever sets an advanced type apart from the
// plain type its base maps to.
TMdbAdvancedFieldType PlainType(TMdbAdvancedFieldType T) {
  if (T == aftUnknown) return aftInteger;
  return BaseToAdvancedFieldType(AdvancedToBaseFieldType(T));
}

std::unique_ptr<TMdbExpression> MakeConjunction(std::vector<TMdbExprNodePtr> Parts, TMdbBaseSession* Session,
                                                TMdbSQLParams* Params, bool CaseInsensitive) {
  // No parts give no expression at all rather than an empty one, so callers test the result for
  // nil.
  if (Parts.empty()) return nullptr;
  auto E = std::make_unique<TMdbExpression>(Session, Params);
  E->FCaseInsensitive = CaseInsensitive;
  TMdbExprNodePtr Root;
  if (Parts.size() == 1) {
    // A single part becomes the root itself, with no AND node above it.
    Root = std::move(Parts[0]);
  } else {
    Root = std::make_unique<TMdbExprNodeBoolean>(E.get(), doAND, CaseInsensitive, false);
    for (auto& P : Parts) Root->AddChild(std::move(P));
  }
  // The parts may have been built under other expressions, so every node, the new AND included,
  // has its LParentExpr pointed at E; otherwise nodes would still name the expression they were
  // built in.
  ForEachNode(Root.get(), [&](TMdbExprNode* N) { N->LParentExpr = E.get(); });
  E->SetRoot(std::move(Root));
  return E;
}

// ==== TMdbAO =========================================================================================

TMdbAO::TMdbAO(TMdbBaseSession* aSession, TMdbSQLParams* aParams) : LSession(aSession), LParams(aParams) {}

TMdbAO::~TMdbAO() = default;

void CollectStatementNodes(TMdbExprNode* Root, std::vector<TMdbExprNode*>& Nodes) {
  ForEachNode(Root, [&](TMdbExprNode* N) {
    // ForEachNode still walks a matched node's children, so a sub-query node's own subtree is
    // visited too, besides the nodes of its plan that it appends itself.
    if (N->FIsParameter || N->IsRoutineCall()) Nodes.push_back(N);
    else if (auto* Q = dynamic_cast<TMdbExprNodeSubQuery*>(N)) Q->CollectStatementNodes(Nodes);
  });
}

void TMdbAO::CollectParamNodes(std::vector<TMdbExprNode*>& Nodes) {
  // Gathers from every expression the operator owns, then from its filter when one is set.
  for (auto& E : FExpressions) CollectStatementNodes(E->Root(), Nodes);
  if (FFilterExpr) CollectStatementNodes(FFilterExpr->Root(), Nodes);
}

// The base names no tables; the leaves and the joins override it.
void TMdbAO::GetTableNames(TMdbBaseSession*, TMdbWideStringList*) {}

}  // namespace mdbsql
