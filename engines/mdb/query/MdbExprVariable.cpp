/*
 * Reads a variable's value from one of two places. A session variable comes from the session
 * reached through the parent expression, is looked up by name, and is added to that session's list
 * the first time it is reached. Any other variable is the entry at a fixed index in the parent
 * expression's parameter list. The constructor picks the route once, and the value, type and size
 * reads all follow it, each raising its own error codes.
 */
#include "engines/mdb/query/MdbExprVariable.h"

#include <algorithm>

#include "engines/mdb/query/MdbExpression.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbSQLParams.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbSession.h"

namespace mdbsql {

bool IsSessionVariableName(std::u16string_view Name) { return !Name.empty() && Name.front() == u'@'; }

// Only a variable outside a stored function counts as a session variable; inside one, an '@' name
// reads the local list.
TMdbExprNodeVariable::TMdbExprNodeVariable(TMdbExpression* aParentExpr, const String& aName, TMdbLocalNames* aStoredFunction,
                                           std::int32_t aParamIndex)
    : TMdbExprNode(aParentExpr, doUNDEFINED, true, false),
      FName(aName),
      FIsSessionVar(aStoredFunction == nullptr && IsSessionVariableName(aName)),
      LStoredFunction(aStoredFunction),
      FParamIndex(aParamIndex) {}

TMdbExprNodeVariable::~TMdbExprNodeVariable() { WipeWideString(FName, false); }

TMdbSQLParam* TMdbExprNodeVariable::SessionVariable(int NoParentCode) {
  // An expression without a session has no variables to read or extend.
  if (LParentExpr == nullptr || LParentExpr->LSession == nullptr) throw EMdbException(NoParentCode, SMdbNilPointer);
  TMdbSQLParams* Vars = LParentExpr->LSession->SessionVariables();
  if (Vars == nullptr) throw EMdbException(NoParentCode, SMdbNilPointer);
  // An unknown name is added, named, so the first read or write of a new session variable finds an
  // entry rather than failing.
  if (TMdbSQLParam* V = Vars->GetParamByName(FName)) return V;
  TMdbSQLParam* V = Vars->AddCreated();
  V->SetName(FName);
  return V;
}

TMdbSQLParam* TMdbExprNodeVariable::LocalEntry(int NoParentCode, int NoListCode, int BadIndexCode) {
  if (LParentExpr == nullptr) throw EMdbException(NoParentCode, SMdbNilPointer);
  TMdbSQLParams* List = LParentExpr->LParams;
  if (List == nullptr) throw EMdbException(NoListCode, SMdbNilPointer);
  // An index of -1, as CreateEmptyNode leaves it, is refused here with the name, the index and the
  // list's count.
  if (FParamIndex < 0 || FParamIndex >= List->Count())
    throw EMdbException(BadIndexCode, SQryInvalidParamIndex, {FName, FParamIndex, List->Count()});
  return List->GetValue(FParamIndex);
}

TMdbSQLParam* TMdbExprNodeVariable::Target() {
  if (LParentExpr == nullptr) throw EMdbException(EMdbNilPointer12120);
  // On the local route, 12120 means no parent, 12123 no list and 12121 a bad index.
  return FIsSessionVar ? SessionVariable(12120) : LocalEntry(12120, 12123, 12121);
}

TMdbVariant* TMdbExprNodeVariable::GetDataValue() { return Target(); }

TMdbAdvancedFieldType TMdbExprNodeVariable::GetDataType() {
  if (LParentExpr == nullptr) throw EMdbException(EMdbNilPointer12124);
  if (FIsSessionVar) return SessionVariable(12124)->AdvDataType();
  TMdbSQLParams* List = LParentExpr->LParams;
  // Unlike the size read, a missing list or an index out of range gives aftUnknown here, not a
  // refusal.
  if (List == nullptr || FParamIndex < 0 || FParamIndex >= List->Count()) return aftUnknown;
  return List->GetValue(FParamIndex)->AdvDataType();
}

namespace {

// A variable declared without a size holds text of any length: a result column made for it must be
// as wide as the text it holds, not the zero width of "no size".
std::int32_t SizeOf(const TMdbSQLParam* V) {
  if (V->MaxStrLen() > 0 || V->IsNull() || !V->IsStringDataType()) return V->MaxStrLen();
  // For example, an unsized wide string with DataSize 12 gives 10, and an 8-bit one with DataSize
  // 6 gives 5.
  return std::max(0, V->DataSize() - (V->IsWideStringDataType() ? 2 : 1));
}

}  // namespace

std::int32_t TMdbExprNodeVariable::GetDataSize() {
  if (LParentExpr == nullptr) throw EMdbException(EMdbNilPointer12125);
  if (FIsSessionVar) return SizeOf(SessionVariable(12125));
  return SizeOf(LocalEntry(12125, 12128, 12129));
}

TMdbExprNodePtr TMdbExprNodeVariable::CreateEmptyNode(TMdbExpression* aParentExpr) const {
  return std::make_unique<TMdbExprNodeVariable>(aParentExpr, String(), nullptr, -1);
}

void TMdbExprNodeVariable::Assign(const TMdbExprNode* Source) {
  TMdbExprNode::Assign(Source);
  // Source must be a TMdbExprNodeVariable; the cast does not check it.
  const auto* S = static_cast<const TMdbExprNodeVariable*>(Source);
  FName = S->FName;
  FIsSessionVar = S->FIsSessionVar;
  FParamIndex = S->FParamIndex;
  LStoredFunction = S->LStoredFunction;
}

}  // namespace mdbsql
