// The storage services built on a parsed expression: Locate, foreign-key checks and actions, binding
// to a cursor or a record buffer, evaluation and index-scan extraction.
#include "engines/mdb/query/MdbExpression.h"

#include <algorithm>
#include <atomic>

#include "engines/mdb/query/MdbExprSubQuery.h"
#include "engines/mdb/query/MdbExprVariable.h"
#include "engines/mdb/query/MdbParseNesting.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "platform/rtl/SysUtils.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbMetaDefs.h"
#include "platform/classes/Lists.h"
#include "platform/rtl/Init.h"

namespace mdbsql {

// ---- the expression --------------------------------------------------------------------------------

TMdbExpression::TMdbExpression(TMdbBaseSession* aSession, TMdbSQLParams* aParams) : LSession(aSession), LParams(aParams) {}

TMdbExpression::TMdbExpression(TMdbBaseSession* aSession, TMdbSQLParams* aParams, TMdbExprNodePtr RootNode)
    : LSession(aSession), LParams(aParams), FRootExprNode(std::move(RootNode)) {}

TMdbExpression::~TMdbExpression() = default;

namespace {

// The number of key values a Locate was given (one unless an array) and the first index.
std::int32_t LocateValueCount(const Variant& KeyValues, std::int32_t& Low) {
  const bool IsArray = VarIsArray(KeyValues);
  Low = IsArray ? VarArrayLowBound(KeyValues, 1) : 0;
  return IsArray ? VarArrayHighBound(KeyValues, 1) - Low + 1 : 1;
}

void SetLocateKey(TMdbExprNodeConst& K, const Variant& KeyValues, std::int32_t Index) {
  const Variant Key = VarIsArray(KeyValues) ? KeyValues.GetElement(Index) : KeyValues;
  // An empty or null key looks for NULL. A key is of its own kind: the constant a kept tree holds was
  // typed by the last key (and perhaps cast to the column's type), and a value set into a typed
  // constant would be converted into that type (7.5 read as 7 after a key of 7).
  K.Value.Clear(bftUnknown);
  if (!Key.IsEmpty() && !Key.IsNull()) K.Value.SetAsVariant(Key);
  if (K.Value.IsStringDataType()) K.Value.ConvertWideStringToAnsiStringIfNotUnicode();
}

}  // namespace

bool TMdbExpression::ReuseLocateTree(TMdbCursor* Cursor, const String& FieldNames, const Variant& KeyValues,
                                     bool CaseInsensitive, bool PartialKey) {
  // The tree is reused only when every setting equals what the last ParseForLocate recorded and
  // F3ValueLogic is off, so a three-valued tree is never reused; CaseInsensitive arrives already
  // merged with the cursor's flag.
  if (!FRootExprNode || FLocateKeys.empty() || Cursor == nullptr || Cursor != FLocateCursor ||
      F3ValueLogic || FCaseInsensitive != CaseInsensitive || FLocatePartialKey != PartialKey ||
      FieldNames != FLocateFieldNames)
    return false;
  std::int32_t Low = 0;
  // A different number of key values needs a different tree: two kept keys and a three-element
  // array give 3 against 2 and a rebuild.
  if (LocateValueCount(KeyValues, Low) != static_cast<std::int32_t>(FLocateKeys.size())) return false;
  // Every key constant must still be in the tree: a search that failed while it held conditions
  // taken out of it may not have given them all back.
  std::size_t Found = 0;
  const auto Count = [&](const auto& Self, TMdbExprNode* N) -> void {
    if (N == nullptr) return;
    if (std::find(FLocateKeys.begin(), FLocateKeys.end(), N) != FLocateKeys.end() &&
        dynamic_cast<TMdbExprNodeConst*>(N) != nullptr)
      ++Found;
    for (auto& C : N->Children) Self(Self, C.get());
  };
  Count(Count, FRootExprNode.get());
  // Three keys with one taken out by index-scan extraction and never given back give Found 2 and a
  // rebuild, instead of a value set into a node the tree no longer holds.
  if (Found != FLocateKeys.size()) return false;
  for (std::size_t i = 0; i < FLocateKeys.size(); ++i)
    SetLocateKey(*FLocateKeys[i], KeyValues, Low + static_cast<std::int32_t>(i));
  // The cursor's fields are found again by name: they may have been renamed or restructured since.
  FRootExprNode->AssignCursor(Cursor);
  // Run after the rebinding, as ParseForLocate does after building, so the constants are adjusted
  // against the fields they are compared with.
  FRootExprNode->AdjustConstantTypes();
  return true;
}

void TMdbExpression::ParseForLocate(TMdbCursor* Cursor, const String& FieldNames, const Variant& KeyValues,
                                    bool CaseInsensitive, bool PartialKey) {
  // Merged before the reuse test, so the kept tree is compared with the setting that will actually
  // apply.
  CaseInsensitive = CaseInsensitive || (Cursor && Cursor->FCaseInsensitive);
  if (ReuseLocateTree(Cursor, FieldNames, KeyValues, CaseInsensitive, PartialKey)) return;
  // All locate state is cleared before building: if a throw below leaves the work unfinished,
  // FLocateKeys is empty and the next call cannot reuse a half-built tree.
  FRootExprNode.reset();
  FLocateKeys.clear();
  FLocateCursor = nullptr;
  LCursor = Cursor;
  F3ValueLogic = false;
  FCaseInsensitive = CaseInsensitive;
  FPartialKey = PartialKey;
  TMdbWideStringList Names;
  SplitFieldNameList(FieldNames, &Names);
  std::int32_t Low = 0;
  const std::int32_t ValueCount = LocateValueCount(KeyValues, Low);
  // Checked before emptiness: an empty name list with a single value gives 0 against 1 and this
  // error, so EExprEmptyString is reached only with zero names and an array of no elements.
  if (Names.Count() != ValueCount) throw EMdbException(EExprCountMismatch, {Names.Count(), ValueCount});
  if (Names.Count() == 0) throw EMdbException(EExprEmptyString);
  std::unique_ptr<TMdbExprNodeBoolean> And;
  TMdbExprNodePtr Single;
  std::vector<TMdbExprNodeConst*> Keys;
  // One equality per name, field on the left and key constant on the right, with the expression's
  // case and partial-key settings; one name makes that comparison the root, more make one AND with
  // the comparisons as children in name order.
  for (std::int32_t i = 0; i < Names.Count(); ++i) {
    auto K = std::make_unique<TMdbExprNodeConst>(this);
    SetLocateKey(*K, KeyValues, Low + i);
    Keys.push_back(K.get());
    auto F = std::make_unique<TMdbExprNodeField>(this, Cursor, Names.Strings(i), String());
    auto C = std::make_unique<TMdbExprNodeComparison>(this, doEQ, std::move(F), std::move(K), false, FCaseInsensitive, FPartialKey);
    if (Names.Count() == 1) {
      Single = std::move(C);
    } else {
      if (!And) And = std::make_unique<TMdbExprNodeBoolean>(this, doAND, true, false);
      And->AddChild(std::move(C));
    }
  }
  FRootExprNode = Single ? std::move(Single) : TMdbExprNodePtr(std::move(And));
  // Constants are adjusted once the whole tree exists; only then are the keys and the request
  // recorded for ReuseLocateTree.
  FRootExprNode->AdjustConstantTypes();
  FLocateKeys = std::move(Keys);
  FLocateCursor = Cursor;
  FLocateFieldNames = FieldNames;
  FLocatePartialKey = PartialKey;
}

namespace {

// The AND of equalities "referenced field = value" the two foreign-key builders make; a NULL value
// adds none unless Always.
void AddKeyEquality(TMdbExpression& E, TMdbExprNodePtr& Root, TMdbCursor* Over, const String& FieldName, TMdbVariant& V,
                    bool TrueFalseNullLogic, bool CaseInsensitive) {
  auto K = std::make_unique<TMdbExprNodeConst>(&E);
  K->Value.Assign(&V, true, false);
  if (K->Value.IsStringDataType()) K->Value.ConvertWideStringToAnsiStringIfNotUnicode();
  auto F = std::make_unique<TMdbExprNodeField>(&E, Over, FieldName, String());
  TMdbExprNodePtr C = std::make_unique<TMdbExprNodeComparison>(&E, doEQ, std::move(F), std::move(K), TrueFalseNullLogic,
                                                               CaseInsensitive, false);
  // Each call adds one equality: the first becomes the root, the second wraps both in a new AND,
  // and later ones join that AND, so three columns give AND(c1, c2, c3).
  if (!Root) {
    Root = std::move(C);
    return;
  }
  if (auto* A = dynamic_cast<TMdbExprNodeBoolean*>(Root.get()); A && A->Operator == doAND) {
    A->AddChild(std::move(C));
    return;
  }
  auto A = std::make_unique<TMdbExprNodeBoolean>(&E, doAND, CaseInsensitive, false);
  A->AddChild(std::move(Root));
  A->AddChild(std::move(C));
  Root = std::move(A);
}

}  // namespace

// Builds the filter that looks for the referenced row: each referencing column, found by its
// object id, is compared with the primary index column at the same position.
void TMdbExpression::PrepareForeignKeyCheck(TMdbCursor* ReferencedCursor, TMdbCursor* Cursor, TMdbIndexDef* PrimaryIndex,
                                            TMdbConstraintDef* ConstraintDef) {
  FRootExprNode.reset();
  LCursor = ReferencedCursor;
  F3ValueLogic = false;
  FCaseInsensitive = Cursor->FCaseInsensitive;
  FPartialKey = false;
  auto* Def = dynamic_cast<TMdbConstraintDefForeignKeyAction*>(ConstraintDef);
  if (Def == nullptr) throw EMdbException(EMdbNilPointer12384);
  TMdbVariant V(bftUnknown);
  for (std::size_t i = 0; i < Def->Columns.size(); ++i) {
    const std::int32_t n = Cursor->FieldDefs().GetDefNumberByObjectId(Def->Columns[i].ColumnObjectID);
    if (n < 0) throw EMdbException(EMdbFieldNotFound30115, {Def->Columns[i].ColumnName});
    Cursor->GetFieldValue(&V, n, true, true);
    // A NULL column adds no equality; when all of them are NULL no root is built and IsEmpty
    // reports True.
    if (V.IsNull()) continue;
    AddKeyEquality(*this, FRootExprNode, ReferencedCursor, PrimaryIndex->GetIndexColumn(static_cast<std::int32_t>(i)).FieldName,
                   V, false, FCaseInsensitive);
  }
  if (FRootExprNode) FRootExprNode->AdjustConstantTypes();
}

// The other direction: values are read from Cursor through the primary index's column names, and
// the filter on ReferencedCursor compares the constraint's columns at the same positions.
void TMdbExpression::PrepareForeignKeyActionFilter(TMdbCursor* ReferencedCursor, TMdbCursor* Cursor,
                                                   TMdbIndexDef* PrimaryIndex, TMdbConstraintDef* ConstraintDef) {
  FRootExprNode.reset();
  LCursor = ReferencedCursor;
  auto* Def = dynamic_cast<TMdbConstraintDefForeignKeyAction*>(ConstraintDef);
  if (Def == nullptr) throw EMdbException(EMdbNilPointer12384);
  // With a partial match a NULL stays in the filter and the comparisons are built with
  // TrueFalseNullLogic on; otherwise NULL values add nothing, as in the check above.
  F3ValueLogic = Def->MatchType == cfkmtPartial;
  FCaseInsensitive = false;
  FPartialKey = false;
  TMdbVariant V(bftUnknown);
  const std::int32_t Count = std::min<std::int32_t>(PrimaryIndex->ColumnCount(), static_cast<std::int32_t>(Def->Columns.size()));
  for (std::int32_t i = 0; i < Count; ++i) {
    const std::int32_t n = Cursor->FieldDefs().GetDefNumberByName(PrimaryIndex->GetIndexColumn(i).FieldName);
    if (n < 0) throw EMdbException(EMdbFieldNotFound30115, {PrimaryIndex->GetIndexColumn(i).FieldName});
    Cursor->GetFieldValue(&V, n, true, true);
    if (V.IsNull() && !F3ValueLogic) continue;
    AddKeyEquality(*this, FRootExprNode, ReferencedCursor, Def->Columns[static_cast<std::size_t>(i)].ColumnName, V,
                   F3ValueLogic, false);
  }
  if (FRootExprNode) FRootExprNode->AdjustConstantTypes();
}

// A nil cursor leaves the case rule and session as they were, but the tree is still given the nil
// cursor.
void TMdbExpression::AssignCursor(TMdbCursor* Cursor) {
  if (Cursor) {
    FCaseInsensitive = Cursor->FCaseInsensitive;
    LSession = Cursor->Session();
  }
  if (FRootExprNode) {
    FRootExprNode->AssignCursor(Cursor);
    FRootExprNode->AdjustConstantTypes();
  }
}

void TMdbExpression::AssignCursorBuffer(const Byte* Buffer) {
  if (FRootExprNode) FRootExprNode->AssignCursorBuffer(Buffer);
}

// An empty expression throws rather than answering, so it must be tested with IsEmpty before.
bool TMdbExpression::GetResult() {
  if (!FRootExprNode) throw EMdbException(EMdbValueIsNull30110);
  return FRootExprNode->GetBooleanValue();
}

TMdbVariant* TMdbExpression::GetValue(bool TrueFalseNullLogic) {
  if (!FRootExprNode) return nullptr;
  TMdbVariant* V = FRootExprNode->GetDataValue();
  if (V->IsNull() && !TrueFalseNullLogic) V->SetAsBoolean(false);
  return V;
}

// Only the root comparison, or the comparisons directly under a root AND, are asked; comparisons
// nested deeper or under an OR are not.
bool TMdbExpression::IsIncompatible() {
  TMdbExprNode* R = FRootExprNode.get();
  if (!R) return false;
  if (auto* C = dynamic_cast<TMdbExprNodeComparison*>(R)) return C->IsIncompatible();
  if (auto* A = dynamic_cast<TMdbExprNodeBoolean*>(R); A && A->Operator == doAND)
    for (auto& Ch : A->Children)
      if (auto* C = dynamic_cast<TMdbExprNodeComparison*>(Ch.get()); C && C->IsIncompatible()) return true;
  return false;
}

// Lifts the children of AND nodes that sit directly under a root AND. i stays put after a lift and
// lifted nodes go to the end, so they are examined too: AND(AND(a, b), c) becomes AND(c, a, b),
// and deeper AND chains flatten the same way.
void TMdbExpression::MoveAndNodesToRoot() {
  auto* R = dynamic_cast<TMdbExprNodeBoolean*>(FRootExprNode.get());
  if (!R || R->Operator != doAND) return;
  for (std::size_t i = 0; i < R->Children.size();) {
    auto* C = dynamic_cast<TMdbExprNodeBoolean*>(R->Children[i].get());
    if (!C || C->Operator != doAND) {
      ++i;
      continue;
    }
    // Moved out before the erase so the inner AND lives until its children are taken; its empty
    // shell is destroyed at the end of the iteration.
    TMdbExprNodePtr Owned = std::move(R->Children[i]);
    R->Children.erase(R->Children.begin() + static_cast<std::ptrdiff_t>(i));
    for (auto& G : Owned->Children) R->Children.push_back(std::move(G));
  }
}

// A nil node is ignored. Otherwise the node becomes the root, joins a root AND, or is ANDed with
// the old root under a new AND carrying the expression's case and partial-key settings.
void TMdbExpression::AddNode(TMdbExprNodePtr Node) {
  if (!Node) return;
  if (!FRootExprNode) {
    FRootExprNode = std::move(Node);
    return;
  }
  if (auto* A = dynamic_cast<TMdbExprNodeBoolean*>(FRootExprNode.get()); A && A->Operator == doAND) {
    A->AddChild(std::move(Node));
    return;
  }
  auto A = std::make_unique<TMdbExprNodeBoolean>(this, doAND, FCaseInsensitive, FPartialKey);
  A->AddChild(std::move(FRootExprNode));
  A->AddChild(std::move(Node));
  FRootExprNode = std::move(A);
}

void TMdbExpression::AddNode(TMdbExpressionNode* Node) {
  auto* N = dynamic_cast<TMdbExprNode*>(Node);
  // Ownership passes in with the call: a node that is no TMdbExprNode is deleted before the throw.
  if (N == nullptr) {
    delete Node;
    throw EMdbException(EMdbNilPointer12384);
  }
  AddNode(TMdbExprNodePtr(N));
}

void TMdbExpression::ExtractIndexScanConditions(TMdbIndexDefs* IndexDefs, TMdbScanSearchConditionArray* ScanConditions,
                                                TList* ExtractedConditionsInfo) {
  if (!FRootExprNode || IndexDefs == nullptr) return;
  // Each comparison an index answers, with the first such index.
  std::vector<const TMdbIndexDef*> Indexes;
  // Indexes gets one entry per accepted comparison, in the order the predicate accepts them, and
  // the loop below pairs it with Taken by position; a comparison gets the first index in IndexDefs
  // it can use.
  std::vector<TMdbExprNodePtr> Taken = TakeConjuncts(FRootExprNode, [&](TMdbExprNode* N) {
    auto* C = dynamic_cast<TMdbExprNodeComparison*>(N);
    if (C == nullptr) return false;
    for (std::int32_t i = 0; i < IndexDefs->Count(); ++i) {
      const TMdbIndexDef* D = IndexDefs->GetIndexDef(i);
      if (!C->CanUseIndex(D)) continue;
      Indexes.push_back(D);
      return true;
    }
    return false;
  });
  for (std::size_t k = 0; k < Taken.size(); ++k) {
    try {
      // The cast relies on the predicate above taking only comparisons.
      static_cast<TMdbExprNodeComparison*>(Taken[k].get())
          ->AddAsIndexScanCondition(ScanConditions, Indexes[k], ExtractedConditionsInfo, this);
    } catch (...) {
      // The conditions not made scan conditions stay in the filter.
      for (std::size_t r = k; r < Taken.size(); ++r) AddNode(std::move(Taken[r]));
      // The failing condition and every later one are back in the filter; those before it were
      // already released to the scan.
      throw;
    }
    // The node now belongs to the scan until it is given back through AddNode.
    (void)Taken[k].release();
  }
}

// Copies the settings but not LCursor, the locate state or the LASTAUTOINC defaults; the copied
// tree is made for this expression, and without CopyRootExprNode the expression is left empty.
void TMdbExpression::Assign(const TMdbExpression* Source, bool CopyRootExprNode) {
  LStoredFunction = Source->LStoredFunction;
  LSession = Source->LSession;
  LParams = Source->LParams;
  FCaseInsensitive = Source->FCaseInsensitive;
  FPartialKey = Source->FPartialKey;
  F3ValueLogic = Source->F3ValueLogic;
  FRootExprNode.reset();
  if (CopyRootExprNode && Source->FRootExprNode) FRootExprNode = Source->FRootExprNode->MakeCopy(this);
}

TMdbExpression* TMdbExpressions::AddCreated(TMdbBaseSession* aSession, TMdbSQLParams* aParams) {
  FExprList.push_back(std::make_unique<TMdbExpression>(aSession, aParams));
  return FExprList.back().get();
}

void TMdbExpressions::Assign(const TMdbExpressions* Source) {
  if (Source == nullptr) throw EMdbException(EMdbNilPointer12094);
  Clear();
  for (const auto& S : Source->FExprList) AddCreated(S->LSession, S->LParams)->Assign(S.get(), true);
}

}  // namespace mdbsql
