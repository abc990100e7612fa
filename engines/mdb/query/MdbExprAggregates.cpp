// Aggregate nodes: the running state of one aggregate over one group.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "engines/mdb/query/MdbExprNodes.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/query/MdbValueKey.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/SysUtils.h"

namespace mdbsql {

namespace {

[[noreturn]] void NotAvailable(TMdbDataOperator Op) {
  throw EMdbException(EExprAggregateNotAvailable, {OperatorToText(Op)});
}

bool KeepsValues(TMdbDataOperator Op, bool Distinct) {
  return (Distinct && Op != doMIN && Op != doMAX) || Op == doGROUP_CONCAT || Op == doSTDDEV;
}

using Int128 = __int128;
constexpr Int64 kMoneyScale = Currency::kScale;

// An integer or MONEY value added to an exact sum: in whole numbers while only integers came, in
// ten-thousandths once MONEY did (the sum so far is scaled then). False for any other number, which
// adds as a float.
bool AddExactly(const TMdbVariant& X, std::int32_t Times, Int128& Sum, Int64& Scale) {
  Int128 V = 0;
  Int64 Unit = 1;
  if (X.IsIntegerDataType()) {
    V = X.AsInt64();
  } else if (X.DataType() == bftCurrency) {
    Currency C;
    if (!Currency::TryFromDouble(X.AsCurrency(), C)) throw EOverflow(String(msg::SOverflow));
    V = C.Scaled;
    Unit = kMoneyScale;
  } else {
    return false;
  }
  if (Scale == 0) Scale = Unit;
  if (Unit > Scale) {
    Sum *= kMoneyScale;
    Scale = Unit;
  } else if (Unit < Scale) {
    V *= kMoneyScale;
  }
  Sum += V * Times;
  return true;
}

// Sum / Divisor as the nearest double, for |Sum| below 2^108: the whole part and the remainder's
// fraction are each exact or nearly so, and added once.
double Quotient(Int128 Sum, Int128 Divisor) {
  const Int128 Whole = Sum / Divisor, Rest = Sum % Divisor;
  return static_cast<double>(static_cast<long double>(Whole) + static_cast<long double>(Rest) / static_cast<long double>(Divisor));
}

}  // namespace

void TMdbExprNodeAggregated::SelectGroup(std::size_t Group) {
  FSelected = Group;
  FState = Group < FGroups.size() ? &FGroups[Group] : nullptr;
}

void TMdbExprNodeAggregated::ResetGroups() {
  FGroups.clear();
  FState = nullptr;
  FSelected = 0;
}

TMdbExprNodeAggregated::TGroupState& TMdbExprNodeAggregated::State() {
  if (FState == nullptr) {
    // Groups are opened in order, so the one selected is at most one past the last.
    while (FGroups.size() <= FSelected) FGroups.emplace_back();
    FState = &FGroups[FSelected];
  }
  return *FState;
}

void TMdbExprNodeAggregated::Init() {
  const bool Keeps = KeepsValues(Operator, distinct);
  if (Keeps && Children.empty()) throw EMdbException(EExprNoChildren);
  if (Operator == doGROUP_CONCAT && !FSeparatorSet) {
    // The separator is worked out once, at the first group, and kept.
    FSeparatorSet = true;
    FSeparator.assign(1, u',');
    if (Children.size() > 1) {
      const TMdbVariant* S = Children[1]->GetDataValue();
      if (S != nullptr && !S->IsNull()) FSeparator = S->AsWideString();
    }
  }
  TGroupState& G = State();
  G.count = 0;
  G.Sum = 0;
  G.Exact = 0;
  G.Scale = 0;
  G.Running.SetNull();
  if (Keeps) {
    if (G.Collected) {
      G.Collected->Values.clear();
      G.Collected->Seen.clear();
      G.Collected->Numbers.clear();
    } else {
      G.Collected = std::make_unique<TCollected>();
    }
  }
  G.InGroup = true;
}

bool TMdbExprNodeAggregated::IsNewValue(const TMdbVariant& X) {
  TCollected& C = *State().Collected;
  const std::uint64_t H = SessionValueHash(X, FCaseInsensitive);
  if (distinct) {
    const auto Range = C.Seen.equal_range(H);
    for (auto It = Range.first; It != Range.second; ++It)
      if (SessionSameValue(C.Values[It->second], X, FCaseInsensitive)) return false;
  }
  C.Seen.emplace(H, C.Values.size());
  C.Values.emplace_back().Assign(&X, true, false);
  return true;
}

void TMdbExprNodeAggregated::Accumulate(std::int32_t Increment) {
  if (FState == nullptr || !FState->InGroup) NotAvailable(Operator);
  TGroupState& G = *FState;
  if (Operator == doCOUNTALL) {
    G.count += Increment;
    return;
  }
  if (Children.empty()) throw EMdbException(EExprNoChildren);
  const TMdbVariant* X = Children[0]->GetDataValue();
  // A row takes part exactly when its argument is present.
  if (X == nullptr || X->IsNull()) {
    if (Operator == doCOUNT || Operator == doSUM || Operator == doAVG || Operator == doMIN || Operator == doMAX ||
        Operator == doGROUP_CONCAT || Operator == doSTDDEV)
      return;
    throw EMdbException(EExprUnknownOperator30134, {OperatorToText(Operator)});
  }
  switch (Operator) {
    case doCOUNT:
      if (!distinct || IsNewValue(*X)) G.count += Increment;
      return;
    case doSUM:
      if (!X->IsNumericDataType()) throw EMdbException(EExprNotNumericArgument30132, {String(u"SUM")});
      if (distinct && !IsNewValue(*X)) return;
      // Integers and MONEY add exactly, so that no addend is lost beside a large one and no middle sum
      // overflows (SUM of 0, 7.0001, -922337203685477, 922337203685477 is 7.0001).
      if (G.Running.IsNull() && AddExactly(*X, Increment, G.Exact, G.Scale)) return;
      for (std::int32_t i = 0; i < Increment; ++i) {
        if (G.Running.IsNull()) {
          G.Running.Assign(X, true, true);
          // Integers add up as 64-bit integers, so a sum of 32-bit values does not wrap.
          if (G.Running.IsIntegerDataType()) G.Running.Cast(bftSignedInt64);
        } else {
          G.Running.Add(X);
        }
      }
      return;
    case doAVG:
      if (!X->IsNumericDataType()) throw EMdbException(EExprNotNumericArgument30133, {String(u"AVG")});
      if (distinct && !IsNewValue(*X)) return;
      if (!AddExactly(*X, Increment, G.Exact, G.Scale)) G.Sum += X->AsDouble() * Increment;
      G.count += Increment;
      return;
    case doMIN:
    case doMAX:
      // DISTINCT does not change a minimum or a maximum.
      if (G.Running.IsNull() ||
          G.Running.Compare(X, false, FCaseInsensitive, false) == (Operator == doMIN ? cmprGreater : cmprLower))
        G.Running.Assign(X, true, true);
      return;
    case doGROUP_CONCAT:
      for (std::int32_t i = 0; i < Increment; ++i)
        if (!IsNewValue(*X)) break;
      return;
    case doSTDDEV: {
      FArg.Assign(X, true, false);
      if (FArg.DataType() != bftDouble) FArg.Cast(bftDouble);
      // A value that is no number (text that does not read as one) cannot take part.
      if (FArg.DataType() != bftDouble) throw EMdbException(EExprNotNumericArgument30132, {String(u"STDDEV")});
      if (distinct && !IsNewValue(FArg)) return;
      const double V = FArg.AsDouble();
      for (std::int32_t i = 0; i < Increment; ++i) {
        G.Collected->Numbers.push_back(V);
        G.Sum += V;
        ++G.count;
      }
      return;
    }
    default:
      throw EMdbException(EExprUnknownOperator30134, {OperatorToText(Operator)});
  }
}

void TMdbExprNodeAggregated::BuildConcatenation() {
  const std::deque<TMdbVariant>& Values = FState->Collected->Values;
  if (Values.empty()) {
    Value.SetNull();
    return;
  }
  // The values in ascending (DESC: descending) order, equal ones in the order they came.
  std::vector<std::size_t> Order(Values.size());
  std::iota(Order.begin(), Order.end(), std::size_t{0});
  std::stable_sort(Order.begin(), Order.end(), [&](std::size_t a, std::size_t b) {
    const TMdbVariant& A = Values[desc ? b : a];
    const TMdbVariant& B = Values[desc ? a : b];
    return A.Compare(&B, false, false, false) == cmprLower;
  });
  String Text;
  for (std::size_t i = 0; i < Order.size(); ++i) {
    if (i > 0) Text += FSeparator;
    Text += Values[Order[i]].AsWideString();
  }
  const TMdbAdvancedFieldType T = GetDataType();
  if (T == aftChar || T == aftString) Value.SetAsString(StringToAnsi(Text));
  else Value.SetAsWideString(Text);
}

TMdbVariant* TMdbExprNodeAggregated::GetDataValue() {
  if (FState == nullptr || !FState->InGroup) NotAvailable(Operator);
  const TGroupState& G = *FState;
  switch (Operator) {
    case doCOUNT:
    case doCOUNTALL:
      Value.Clear(bftSignedInt32);
      Value.SetAsInteger(G.count);
      return &Value;
    case doAVG:
      if (G.count == 0) {
        Value.SetNull(bftDouble);
      } else {
        Value.Clear(bftDouble);
        const double Exact = G.Scale == 0 ? 0.0 : Quotient(G.Exact, Int128{G.count} * G.Scale);
        Value.SetAsDouble(Exact + G.Sum / G.count);
      }
      return &Value;
    case doGROUP_CONCAT:
      BuildConcatenation();
      return &Value;
    case doSTDDEV: {
      if (G.count == 0) {
        Value.SetNull(bftDouble);
        return &Value;
      }
      // The sample deviation: the squares about the mean divided by n - 1.
      double Squares = 0;
      const double Mean = G.Sum / G.count;
      for (double V : G.Collected->Numbers) Squares += (V - Mean) * (V - Mean);
      Value.Clear(bftDouble);
      Value.SetAsDouble(G.count == 1 ? 0.0 : std::sqrt(Squares / (G.count - 1)));
      return &Value;
    }
    case doSUM:
      if (G.Scale == 1) {
        if (G.Exact < INT64_MIN || G.Exact > INT64_MAX) throw EIntOverflow(String(msg::SIntOverflow));
        Value.Clear(bftSignedInt64);
        Value.SetAsInt64(static_cast<Int64>(G.Exact));
        return &Value;
      }
      if (G.Scale == kMoneyScale) {
        if (G.Exact < Int128{INT64_MIN} || G.Exact > Int128{INT64_MAX})
          throw EOverflow(String(msg::SOverflow));
        Value.Clear(bftCurrency);
        Value.SetAsCurrency(MdbMoneyDouble(Currency::FromScaled(static_cast<Int64>(G.Exact))));
        return &Value;
      }
      Value.Assign(&G.Running, true, false);
      return &Value;
    default:
      // MIN and MAX: the running value, of the argument's type (NULL when nothing took part).
      Value.Assign(&G.Running, true, false);
      return &Value;
  }
}

TMdbAdvancedFieldType TMdbExprNodeAggregated::GetDataType() {
  const TMdbAdvancedFieldType Arg = Children.empty() ? aftUnknown : Children[0]->GetDataType();
  switch (Operator) {
    case doSUM:
      // No type yet (a column not bound): none is guessed, or a COALESCE or CASE over it would keep
      // a LARGEINT that cuts a DOUBLE sum's fraction.
      if (Arg == aftUnknown) return aftUnknown;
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

bool TMdbExprNodeAggregated::IsNullTyped() {
  if (Operator != doSUM && Operator != doMIN && Operator != doMAX) return false;
  return !Children.empty() && IsNullTypedOperand(*Children[0]);
}

TMdbExprNodePtr TMdbExprNodeAggregated::CreateEmptyNode(TMdbExpression* aParentExpr) const {
  return std::make_unique<TMdbExprNodeAggregated>(aParentExpr, doUNDEFINED, FCaseInsensitive);
}

void TMdbExprNodeAggregated::Assign(const TMdbExprNode* Source) {
  TMdbExprNode::Assign(Source);
  const auto* S = static_cast<const TMdbExprNodeAggregated*>(Source);
  distinct = S->distinct;
  desc = S->desc;
  FSeparatorSet = S->FSeparatorSet;
  FSeparator = S->FSeparator;
  // The copy starts its groups afresh: no running state or accepted value is carried over.
  ResetGroups();
}

}  // namespace mdbsql
