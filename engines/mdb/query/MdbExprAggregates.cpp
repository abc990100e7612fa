// Aggregate nodes: the running state of COUNT, SUM, AVG, MIN and MAX over one group.
#include "engines/mdb/query/MdbExprNodes.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"

namespace mdbsql {

namespace {

[[noreturn]] void NotAvailable(TMdbDataOperator Op) {
  throw EMdbException(12549, SExprAggregateNotAvailable, {OperatorToText(Op)});
}

// The start of SUM over NULLs only: 0 in the argument's kind of number.
void SetZero(TMdbVariant& V, TMdbBaseFieldType ArgType) {
  if (IsIntegerBaseType(ArgType)) {
    V.Clear(bftSignedInt64);
    V.SetAsInt64(0);
  } else {
    V.Clear(bftExtended);
    V.SetAsExtended(0.0);
  }
}

}  // namespace

void TMdbExprNodeAggregated::Init() {
  // DISTINCT, GROUP_CONCAT and STDDEV collect their values in a temporary table of the session.
  if (distinct || Operator == doGROUP_CONCAT || Operator == doSTDDEV) {
    if (Children.empty()) throw EMdbException(11338, SExprNoChildren);
    NotAvailable(Operator);
  }
  count = 0;
  Value.SetNull();
  AvgSum.Clear(bftUnknown);
  FInGroup = true;
}

void TMdbExprNodeAggregated::Accumulate(std::int32_t Increment) {
  if (!FInGroup) NotAvailable(Operator);
  if (Operator == doCOUNTALL) {
    count += Increment;
    return;
  }
  if (Children.empty()) throw EMdbException(11338, SExprNoChildren);
  const TMdbVariant* X = Children[0]->GetDataValue();
  const bool Present = !X->IsNull();
  switch (Operator) {
    case doCOUNT:
      if (Present) count += Increment;
      return;
    case doSUM:
      if (Present && !X->IsNumericDataType()) throw EMdbException(30132, SExprNotNumericArgument, {String(u"SUM")});
      if (Present) {
        if (Value.IsNull()) Value.Assign(X, true, true);
        else Value.Add(X);
      } else if (Value.IsNull()) {
        SetZero(Value, AdvancedToBaseFieldType(Children[0]->GetDataType()));
      }
      return;
    case doAVG:
      if (Present && !X->IsNumericDataType()) throw EMdbException(30133, SExprNotNumericArgument, {String(u"AVG")});
      if (Present) {
        if (AvgSum.IsNull()) AvgSum.Assign(X, true, true);
        else AvgSum.Add(X);
        count += Increment;
      }
      return;
    case doMIN:
    case doMAX:
      if (!Present) return;
      if (Value.IsNull() || Value.Compare(X, false, FCaseInsensitive, false) == (Operator == doMIN ? cmprGreater : cmprLower))
        Value.Assign(X, true, true);
      return;
    default:
      throw EMdbException(30134, SExprUnknownOperator, {OperatorToText(Operator)});
  }
}

TMdbVariant* TMdbExprNodeAggregated::GetDataValue() {
  if (!FInGroup) NotAvailable(Operator);
  switch (Operator) {
    case doCOUNT:
    case doCOUNTALL:
      Value.Clear(bftSignedInt32);
      Value.SetAsInteger(count);
      return &Value;
    case doAVG: {
      if (count == 0) {
        Value.SetNull(bftExtended);
        return &Value;
      }
      // The quotient in the common type of sum and count: integers give a truncated quotient.
      Value.Assign(&AvgSum, true, true);
      FArg.Clear(bftSignedInt32);
      FArg.SetAsInteger(count);
      Value.Division(&FArg);
      return &Value;
    }
    default:
      return &Value;
  }
}

TMdbAdvancedFieldType TMdbExprNodeAggregated::GetDataType() {
  const TMdbAdvancedFieldType Arg = Children.empty() ? aftUnknown : Children[0]->GetDataType();
  switch (Operator) {
    case doSUM:
      if (Children.empty()) return aftUnknown;
      return Arg == aftSingle || Arg == aftDouble || Arg == aftExtended || Arg == aftCurrency ? Arg : aftLargeint;
    case doAVG: case doSTDDEV: return aftDouble;
    case doMIN: case doMAX: return Arg;
    case doCOUNT: case doCOUNTALL: return aftInteger;
    case doGROUP_CONCAT:
      if (Children.empty()) return aftUnknown;
      return Arg == aftChar || Arg == aftString || Arg == aftWideChar || Arg == aftWideString ? Arg : aftWideChar;
    default: return aftUnknown;
  }
}

TMdbExprNodePtr TMdbExprNodeAggregated::CreateEmptyNode(TMdbExpression* aParentExpr) const {
  return std::make_unique<TMdbExprNodeAggregated>(aParentExpr, doUNDEFINED);
}

void TMdbExprNodeAggregated::Assign(const TMdbExprNode* Source) {
  TMdbExprNode::Assign(Source);
  const auto* S = static_cast<const TMdbExprNodeAggregated*>(Source);
  count = S->count;
  distinct = S->distinct;
  desc = S->desc;
  AvgSum.Assign(&S->AvgSum, true, true);
  FInGroup = S->FInGroup;
}

}  // namespace mdbsql
