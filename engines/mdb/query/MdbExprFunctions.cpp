#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engines/mdb/components/MdbTable.h"
#include "engines/mdb/query/MdbExprNodes.h"
#include "engines/mdb/query/MdbQueryConst.h"
#include "engines/mdb/runtime/MdbCodecs.h"
#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"

namespace mdbsql {

namespace {

std::u16string_view WideOf(const TMdbVariant* V, std::u16string& Scratch) {
  if (V->IsWideStringDataType()) {
    const std::size_t N = static_cast<std::size_t>(std::max(V->DataSize(), 0)) / 2;
    Scratch.resize(N);
    std::memcpy(Scratch.data(), V->PData(), N * 2);
    const std::size_t Z = Scratch.find(u'\0');
    if (Z != std::u16string::npos) Scratch.resize(Z);
    return Scratch;
  }
  Scratch = V->AsWideString();
  // A CLOB carries its terminator: the text ends before it.
  const std::size_t Z = Scratch.find(u'\0');
  if (Z != std::u16string::npos) Scratch.resize(Z);
  return Scratch;
}

bool IsTrimmed(char16_t C, std::u16string_view Chars) { return Chars.find(C) != std::u16string_view::npos; }

// The operands' types (their values' with Values, NULL-typed ones aftUnknown), in Few where they fit:
// most nodes have one or two operands, a longer chain is rare.
TMdbAdvancedFieldType* OperandTypes(const std::vector<TMdbExprNodePtr>& Children, bool Values, TMdbAdvancedFieldType (&Few)[4],
                                    std::vector<TMdbAdvancedFieldType>& Many) {
  TMdbAdvancedFieldType* Types = Few;
  if (Children.size() > 4) {
    Many.resize(Children.size());
    Types = Many.data();
  }
  for (std::size_t i = 0; i < Children.size(); ++i)
    Types[i] = !Children[i] ? aftUnknown : Values ? ValueTypeOf(*Children[i]) : Children[i]->GetDataType();
  return Types;
}

// A text of no known width gets the default one, as COALESCE's does.
std::int32_t TextWidth(TMdbAdvancedFieldType T, std::int32_t Size) { return IsStringAdvancedType(T) && Size <= 0 ? 1024 : Size; }

}  // namespace

// ---- arithmetic ------------------------------------------------------------------------------------

TMdbVariant* TMdbExprNodeArithmetic::GetDataValue() {
  const auto Need = [&](std::size_t n) {
    if (Children.size() < n)
      throw EMdbException(EMdbInvalidIndex11611, {static_cast<int>(n - 1), static_cast<int>(Children.size())});
  };
  const auto Load = [&](std::size_t i) { CopyOperand(Value, Children[i]->GetDataValue()); };
  switch (Operator) {
    case doADD:
      Need(1);
      Sum();
      return &Value;
    case doMUL:
      Need(1);
      Load(0);
      for (std::size_t i = 1; i < Children.size(); ++i) {
        TMdbVariant* R = Children[i]->GetDataValue();
        // The value's Mul leaves a NULL receiver NULL.
        Value.Mul(R);
      }
      return &Value;
    case doSUB:
      Need(1);
      Load(0);
      if (Children.size() == 1) Value.InvertValue();
      else Value.Sub(Children[1]->GetDataValue());
      return &Value;
    case doDIV: Need(2); Load(0); Value.Division(Children[1]->GetDataValue()); return &Value;
    case doMOD:
      Need(2);
      Load(0);
      FTemp.Assign(Children[1]->GetDataValue(), true, false);
      // MOD over a NULL operand is NULL, either side (the value's remainder wants a divisor).
      if (FTemp.IsNull()) {
        Value.Clear(bftSignedInt64);
        return &Value;
      }
      // A zero divisor fails as it does for "/".
      try {
        Value.ModData(&FTemp);
      } catch (const EMdbException&) {
        throw;
      } catch (const Exception& E) {
        throw EMdbException(EMdbDivisionError, {E.Message()});
      }
      return &Value;
    case doPOWER:
      Need(2);
      Load(0);
      FTemp.Assign(Children[1]->GetDataValue(), true, false);
      Value.PowerData(&FTemp);
      return &Value;
    case doABS: Need(1); Load(0); Value.AbsData(); return &Value;
    case doCEILING: Need(1); Load(0); Value.CeilingData(); return &Value;
    case doFLOOR: Need(1); Load(0); Value.FloorData(); return &Value;
    case doSIGN: Need(1); Load(0); Value.SignData(); return &Value;
    case doBitwiseNOT: Need(1); Load(0); Value.NotData(); return &Value;
    case doBitwiseAND: Need(2); Load(0); Value.AndData(Children[1]->GetDataValue()); return &Value;
    case doBitwiseOR: Need(2); Load(0); Value.OrData(Children[1]->GetDataValue()); return &Value;
    case doXOR: Need(2); Load(0); Value.XorData(Children[1]->GetDataValue()); return &Value;
    case doSHL: Need(2); Load(0); Value.ShlData(Children[1]->GetDataValue()); return &Value;
    case doSHR: Need(2); Load(0); Value.ShrData(Children[1]->GetDataValue()); return &Value;
    case doROUND:
    case doTRUNCATE: {
      Need(1);
      Load(0);
      TMdbVariant* D = nullptr;
      if (Children.size() > 1) {
        FTemp.Assign(Children[1]->GetDataValue(), true, false);
        D = &FTemp;
      }
      if (Operator == doROUND) Value.RoundData(D);
      else Value.TruncateData(D);
      return &Value;
    }
    case doEXP: Need(1); Load(0); Value.ExpData(); return &Value;
    case doLOG10: Need(1); Load(0); Value.Log10Data(); return &Value;
    case doLOG: Need(1); Load(0); Value.LogData(Children.size() > 1 ? Children[1]->GetDataValue() : nullptr); return &Value;
    case doCOS: Need(1); Load(0); Value.CosData(); return &Value;
    case doSIN: Need(1); Load(0); Value.SinData(); return &Value;
    case doACOS: Need(1); Load(0); Value.AcosData(); return &Value;
    case doASIN: Need(1); Load(0); Value.AsinData(); return &Value;
    case doATAN: Need(1); Load(0); Value.AtanData(); return &Value;
    case doATAN2: Need(2); Load(0); Value.Atan2Data(Children[1]->GetDataValue()); return &Value;
    case doCOT: Need(1); Load(0); Value.CotData(); return &Value;
    case doTAN: Need(1); Load(0); Value.TanData(); return &Value;
    case doSQR: Need(1); Load(0); Value.SqrData(); return &Value;
    case doSQRT: Need(1); Load(0); Value.SqrtData(); return &Value;
    case doDEGREES: Need(1); Load(0); Value.DegreesData(); return &Value;
    case doRADIANS: Need(1); Load(0); Value.RadiansData(); return &Value;
    case doPI: Value.PiData(); return &Value;
    case doRANDOM:
      if (Children.size() == 1) {
        FTemp.Assign(Children[0]->GetDataValue(), true, false);
        // The value's operation takes a NULL receiver for a call without a range: a range gives an
        // integer below it on the first row too, not a fraction.
        if (Value.IsNull()) Value.SetAsInteger(0);
        Value.RandomData(&FTemp);
      } else {
        Value.RandomData(nullptr);
      }
      return &Value;
    case doHEX: {
      Need(1);
      TMdbHexStringFormat Format = ahexfDefault;
      if (Children.size() != 1) {
        Need(2);
        const std::int32_t F = Children[1]->GetDataValue()->AsInteger();
        if (F < ahexfDefault || F > ahexfCPP) throw EMdbException(EExprInvalidHexFormat, {F});
        Format = static_cast<TMdbHexStringFormat>(F);
      }
      Load(0);
      Value.HexData(Format);
      return &Value;
    }
    case doCUMSUM:
    case doCUMPROD:
      RunningTotal();
      return &Value;
    default:
      throw EMdbException(EExprUnknownOperator30121, {OperatorToText(Operator)});
  }
}

// The value's Add lets a NULL receiver take the operand (SUM accumulates that way), and joins a NULL as
// empty text; in an expression a NULL meets every operand as NULL, text or not (NULL + 'a', 'a' + NULL),
// as every other operator over NULL. Every operand is still read.
void TMdbExprNodeArithmetic::Sum() {
  CopyOperand(Value, Children[0]->GetDataValue());
  bool Null = Value.IsNull();
  for (std::size_t i = 1; i < Children.size(); ++i) {
    TMdbVariant* R = Children[i]->GetDataValue();
    if (Null || R->IsNull()) {
      Null = true;
      continue;
    }
    if (!Value.IsStringDataType() && !R->IsStringDataType()) {
      Value.Add(R);
      continue;
    }
    // Text joined to text, in the text both are read in (the node's type, ArithmeticResultType), not
    // turned back into the left operand's type: 5 + '12' is '512' whether the text is a literal or a
    // column's.
    const TMdbBaseFieldType Text = ValueOperationType(TMdbValueOp::Join, Value.DataType(), R->DataType());
    WideOf(&Value, FText1);
    FText1 += WideOf(R, FText2);
    // "" is NULL in this engine's text values.
    if (Value.DataType() != Text || FText1.empty()) Value.Clear(Text);
    if (FText1.empty()) continue;
    if (Text == bftWideVarchar) Value.SetAsWideString(FText1);
    else Value.SetAsString(StringToAnsi(FText1));
  }
  if (Null && !Value.IsNull()) Value.SetNull();
}

void TMdbExprNodeArithmetic::RunningTotal() {
  const bool Sum = Operator == doCUMSUM;
  if (Children.empty())
    throw EMdbException(Sum ? 11766 : 11767, SExprParameterCount, {OperatorToText(Operator), 0, 1});
  TMdbVariant* X = Children[0]->GetDataValue();
  // Numbers alone, by the rule the type pass asks (ArithmeticResultType).
  if (!X->IsNull()) ValueOperationType(Sum ? TMdbValueOp::RunningSum : TMdbValueOp::RunningProduct, X->DataType());
  if (!FStarted) {
    FStarted = true;
    if (!X->IsNull()) {
      CopyOperand(Value, X);
    } else if (X->IsIntegerDataType()) {
      Value.Clear(bftSignedInt64);
      Value.SetAsInt64(Sum ? 0 : 1);
    } else {
      Value.Clear(bftExtended);
      Value.SetAsExtended(Sum ? 0.0 : 1.0);
    }
    return;
  }
  // A NULL row leaves the total as it stands.
  if (X->IsNull()) return;
  if (Sum) Value.Add(X);
  else Value.Mul(X);
}

void TMdbExprNodeArithmetic::Assign(const TMdbExprNode* Source) {
  TMdbExprNode::Assign(Source);
  FStarted = false;
}

std::int32_t TMdbExprNodeArithmetic::GetDataSize() {
  if ((Operator == doROUND || Operator == doTRUNCATE) && Children.size() >= 2) return 324;
  if (Operator == doHEX && !Children.empty()) {
    std::int32_t Size = 0;
    switch (Children[0]->GetDataType()) {
      case aftChar: case aftString: case aftWideChar: case aftWideString: case aftMemo: case aftFormattedMemo:
      case aftWideMemo: {
        const std::int32_t S = Children[0]->GetDataSize();
        Size = S <= 0 ? 1024 : 2 * S + 2;
        break;
      }
      case aftByte: case aftAutoIncByte: Size = 3; break;
      case aftWord: case aftAutoIncWord: Size = 5; break;
      // A negative 8- or 16-bit value shows its 32-bit form: eight digits.
      case aftShortint: case aftAutoIncShortint: case aftSmallint: case aftAutoIncSmallint:
      case aftInteger: case aftCardinal: case aftAutoInc: case aftAutoIncInteger: case aftAutoIncCardinal: Size = 9; break;
      case aftLargeint: case aftAutoIncLargeint: Size = 17; break;
      // No hexadecimal text: a NULL one.
      default: return 1;
    }
    // The format's prefix: "0x" (2) or "$" (1).
    if (Children.size() == 2 && !Children[1]->Value.IsNull()) {
      const std::int32_t F = Children[1]->Value.AsInteger();
      Size += F == 2 ? 2 : F == 1 ? 1 : 0;
    }
    return Size;
  }
  switch (Operator) {
    // A text joined by "+": the operands added before the first text make one text, their sum's
    // (as they do in a COALESCE or a derived table that "+" meets), then each operand's text.
    case doADD: {
      if (!IsStringAdvancedType(GetDataType())) return 0;
      std::size_t Joined = 0;
      while (Joined < Children.size() && !(Children[Joined] && IsJoinedAsText(Children[Joined]->GetDataType()))) ++Joined;
      TMdbAdvancedFieldType Few[4];
      std::vector<TMdbAdvancedFieldType> Many;
      const TMdbAdvancedFieldType* Types = OperandTypes(Children, false, Few, Many);
      std::int64_t Sum = 0;
      const auto Count = [&](std::int32_t Width) { Sum += std::max(Width, 1024); };
      if (Joined > 1) {
        TMdbAdvancedFieldType Leading = aftUnknown;
        try {
          Leading = ArithmeticResultType(doADD, Types, Joined);
        } catch (const Exception&) {
          // refused by the type pass
        }
        Count(TypeTextWidth(Leading, 0));
      }
      for (std::size_t i = Joined > 1 ? Joined : 0; i < Children.size(); ++i)
        if (Children[i]) Count(OperandTextWidth(*Children[i]));
      return static_cast<std::int32_t>(std::min<std::int64_t>(Sum, INT32_MAX));
    }
    // A number's function of a text leaves the number's text in it: as wide as a number's longest.
    case doEXP: case doLOG: case doLOG10: case doCOS: case doSIN: case doACOS: case doASIN: case doATAN: case doATAN2:
    case doCOT: case doTAN: case doSQRT: case doDEGREES: case doRADIANS:
      if (IsStringAdvancedType(GetDataType())) return kMdbNumberTextWidth;
      return 0;
    default: return TMdbExprNode::GetDataSize();
  }
}

bool ArithmeticValueOp(TMdbDataOperator Op, std::size_t Count, TMdbValueOp& ValueOp) {
  const bool Second = Count >= 2;
  switch (Op) {
    case doADD: ValueOp = TMdbValueOp::Add; return true;
    case doSUB: ValueOp = Second ? TMdbValueOp::Sub : TMdbValueOp::Negate; return true;
    case doMUL: ValueOp = TMdbValueOp::Mul; return true;
    case doDIV: ValueOp = TMdbValueOp::Div; return true;
    case doBitwiseAND: ValueOp = TMdbValueOp::And; return true;
    case doBitwiseOR: ValueOp = TMdbValueOp::Or; return true;
    case doXOR: ValueOp = TMdbValueOp::Xor; return true;
    case doSHL: ValueOp = TMdbValueOp::Shl; return true;
    case doSHR: ValueOp = TMdbValueOp::Shr; return true;
    case doBitwiseNOT: ValueOp = TMdbValueOp::Not; return true;
    case doABS: ValueOp = TMdbValueOp::Abs; return true;
    case doSIGN: ValueOp = TMdbValueOp::Sign; return true;
    case doSQR: ValueOp = TMdbValueOp::Sqr; return true;
    case doCEILING: ValueOp = TMdbValueOp::Ceiling; return true;
    case doFLOOR: ValueOp = TMdbValueOp::Floor; return true;
    case doMOD: ValueOp = TMdbValueOp::Mod; return true;
    case doPOWER: ValueOp = TMdbValueOp::Power; return true;
    case doROUND: ValueOp = Second ? TMdbValueOp::RoundPlaces : TMdbValueOp::Round; return true;
    case doTRUNCATE: ValueOp = Second ? TMdbValueOp::TruncatePlaces : TMdbValueOp::Truncate; return true;
    case doHEX: ValueOp = TMdbValueOp::Hex; return true;
    case doEXP: ValueOp = TMdbValueOp::Exp; return true;
    case doLOG: ValueOp = TMdbValueOp::Log; return true;
    case doLOG10: ValueOp = TMdbValueOp::Log10; return true;
    case doCOS: ValueOp = TMdbValueOp::Cos; return true;
    case doSIN: ValueOp = TMdbValueOp::Sin; return true;
    case doACOS: ValueOp = TMdbValueOp::Acos; return true;
    case doASIN: ValueOp = TMdbValueOp::Asin; return true;
    case doATAN: ValueOp = TMdbValueOp::Atan; return true;
    case doATAN2: ValueOp = TMdbValueOp::Atan2; return true;
    case doCOT: ValueOp = TMdbValueOp::Cot; return true;
    case doTAN: ValueOp = TMdbValueOp::Tan; return true;
    case doSQRT: ValueOp = TMdbValueOp::Sqrt; return true;
    case doDEGREES: ValueOp = TMdbValueOp::Degrees; return true;
    case doRADIANS: ValueOp = TMdbValueOp::Radians; return true;
    default: return false;
  }
}

TMdbAdvancedFieldType ArithmeticResultType(TMdbDataOperator Op, const TMdbAdvancedFieldType* Operands, std::size_t Count) {
  const auto Base = [&](std::size_t i) { return i < Count ? AdvancedToBaseFieldType(Operands[i]) : bftUnknown; };
  const auto Advanced = [](TMdbBaseFieldType T) { return T == bftUnknown ? aftUnknown : BaseToAdvancedFieldType(T); };
  switch (Op) {
    case doPI: return aftExtended;
    case doRANDOM: return Count == 0 ? aftExtended : Advanced(ValueOperationType(TMdbValueOp::RandomBelow, Base(0)));
    // A running total of numbers: a fraction's or MONEY's in its type, whole numbers in 64 bits (a
    // NULL first row starts it at 0 or 1).
    case doCUMSUM: case doCUMPROD: {
      if (Count == 0) return aftUnknown;
      if (Base(0) == bftUnknown) return aftLargeint;
      return Advanced(ValueOperationType(Op == doCUMSUM ? TMdbValueOp::RunningSum : TMdbValueOp::RunningProduct, Base(0)));
    }
    default: break;
  }
  TMdbValueOp V;
  if (!ArithmeticValueOp(Op, Count, V) || Count == 0) return aftUnknown;
  // Hexadecimal text, whatever the value's text was held in.
  // (A value that has none a NULL text.)
  if (Op == doHEX) {
    ValueOperationType(V, Base(0), Base(1));
    return Base(0) == bftUnknown ? aftUnknown : aftString;
  }
  // One operand, or a function of its first operand and a second it reads (places, a base, a format).
  if (V > TMdbValueOp::Shr || Count == 1) return Advanced(ValueOperationType(V, Base(0), Base(1)));
  // An operator over its operands from the left, each step in the type the one before it left; "+"
  // joins the two as text where either is text. A NULL anywhere makes NULL.
  TMdbBaseFieldType Left = Base(0);
  for (std::size_t i = 1; i < Count && Left != bftUnknown; ++i) {
    if (Base(i) == bftUnknown) return aftUnknown;
    const bool Joins = Op == doADD && (IsStringBaseType(Left) || IsStringBaseType(Base(i)));
    Left = ValueOperationType(Joins ? TMdbValueOp::Join : V, Left, Base(i));
  }
  return Advanced(Left);
}

bool TMdbExprNodeArithmetic::IsNullTyped() {
  // PI and RANDOM make a value of nothing; a running total starts at 0 or 1.
  if (Children.empty() || Operator == doRANDOM || Operator == doCUMSUM || Operator == doCUMPROD || IsTypeOpen()) return false;
  TMdbAdvancedFieldType Few[4];
  std::vector<TMdbAdvancedFieldType> Many;
  const TMdbAdvancedFieldType* Types = OperandTypes(Children, true, Few, Many);
  try {
    return ArithmeticResultType(Operator, Types, Children.size()) == aftUnknown;
  } catch (const Exception&) {
    // Refused: the type pass says so, with the operation's code.
    return false;
  }
}

TMdbAdvancedFieldType TMdbExprNodeArithmetic::GetDataType() {
  TMdbAdvancedFieldType Few[4];
  std::vector<TMdbAdvancedFieldType> Many;
  const TMdbAdvancedFieldType* Types = OperandTypes(Children, false, Few, Many);
  try {
    const TMdbAdvancedFieldType T = ArithmeticResultType(Operator, Types, Children.size());
    if (T != aftUnknown) return T;
  } catch (const Exception&) {
    // Operands the operation refuses whatever their values: the type pass, or the first row, refuses
    // them with the operation's code; the column is typed as below meanwhile.
  }
  // An operand whose type is still to come: no type is guessed, or a COALESCE or CASE over the node
  // would work out its own from the guess (LOG of a text is a text).
  if (IsTypeOpen()) return aftUnknown;
  // Operands of no type (a NULL literal beside them), or refused: every value is NULL, or none comes.
  switch (Operator) {
    case doHEX: return aftString;
    case doMOD: return aftLargeint;
    case doROUND: case doTRUNCATE: return Children.size() >= 2 ? aftString : aftLargeint;
    case doEXP: case doLOG: case doLOG10: case doCOS: case doSIN: case doACOS: case doASIN: case doATAN:
    case doATAN2: case doCOT: case doTAN: case doSQRT: case doDEGREES: case doRADIANS:
      return Children.empty() ? aftUnknown : aftDouble;
    case doSUB:
      if (Children.size() == 1) return NegatedAdvancedType(Types[0]);
      return TMdbExprNode::GetDataType();
    // Beside a text "+" joins texts, a NULL among them too: its NULL is the joined texts' (a number's
    // column would refuse the text rows SELECT ... INTO makes it for).
    case doADD:
      if (JoinMeaning(Children) == TMdbJoinMeaning::Text) {
        TMdbBaseFieldType Joined = bftUnknown;
        for (std::size_t i = 0; i < Children.size(); ++i) {
          const TMdbBaseFieldType T = AdvancedToBaseFieldType(Types[i]);
          if (!IsStringBaseType(T)) continue;
          Joined = Joined == bftUnknown ? T : ValueOperationType(TMdbValueOp::Join, Joined, T);
        }
        if (Joined != bftUnknown) return BaseToAdvancedFieldType(Joined);
      }
      return TMdbExprNode::GetDataType();
    default: return TMdbExprNode::GetDataType();
  }
}

TMdbExprNodePtr TMdbExprNodeArithmetic::CreateEmptyNode(TMdbExpression* aParentExpr) const {
  return std::make_unique<TMdbExprNodeArithmetic>(aParentExpr, doUNDEFINED, true, false);
}

// ---- string functions ------------------------------------------------------------------------------

void ConcatenateValues(TMdbVariant& Value, const std::vector<TMdbExprNodePtr>& Parts, bool Wide, std::u16string& Scratch,
                       std::u16string& Result) {
  // The first part is the text the others are appended to.
  Result.clear();
  for (std::size_t i = 0; i < Parts.size(); ++i) {
    TMdbVariant* V = Parts[i] ? Parts[i]->GetDataValue() : nullptr;
    if (V != nullptr && !V->IsNull()) Result += WideOf(V, Scratch);
    else if (i == 0) break;
  }
  const TMdbBaseFieldType Type = Wide ? bftWideVarchar : bftVarchar;
  if (Result.empty()) {
    Value.SetNull(Type);
    return;
  }
  // "" is NULL in this engine's text values.
  Value.Clear(Type);
  if (Wide) Value.SetAsWideString(Result);
  else Value.SetAsString(StringToAnsi(Result));
}

bool TMdbExprNodeBoolean::ConcatenatesText() {
  if (Operator != doOR) return false;
  if (FMeaning == TMdbJoinMeaning::Open) {
    FMeaning = JoinMeaning(Children);
    // An operand whose type is its run's (a variable): this run's types decide, this run only.
    if (FMeaning == TMdbJoinMeaning::Open) {
      for (auto& C : Children)
        if (C && IsJoinedAsText(C->GetDataType())) return true;
      return false;
    }
  }
  return FMeaning == TMdbJoinMeaning::Text;
}

TMdbAdvancedFieldType TMdbExprNodeBoolean::GetDataType() {
  if (!ConcatenatesText()) return aftBoolean;
  for (auto& C : Children)
    if (C && IsWideStringAdvancedType(C->GetDataType())) return aftWideString;
  return aftString;
}

std::int32_t TMdbExprNodeBoolean::GetDataSize() {
  if (!ConcatenatesText()) return 0;
  // As a concatenation's: the operands' widths added, 1,024 for one of no width.
  std::int64_t Sum = 0;
  for (auto& C : Children)
    if (C) Sum += OperandTextWidth(*C);
  return static_cast<std::int32_t>(std::min<std::int64_t>(Sum, INT32_MAX));
}

bool TMdbExprNodeStringFunction::Wide() {
  for (auto& C : Children)
    if (C && IsWideStringAdvancedType(C->GetDataType())) return true;
  return false;
}

TMdbAdvancedFieldType TMdbExprNodeStringFunction::GetDataType() {
  switch (Operator) {
    case doLENGTH: case doPOS: case doASCII: return aftInteger;
    case doCHR: return aftString;
    default: return Wide() ? aftWideString : aftString;
  }
}

std::int32_t TMdbExprNodeStringFunction::GetDataSize() {
  switch (Operator) {
    case doLENGTH: case doPOS: case doASCII: return 0;
    case doCONCAT: return TMdbExprNode::GetDataSize();
    // Their results grow past their operands: a text's width says nothing about them.
    case doREPEAT: case doREPLACE: return 1024;
    default: break;
  }
  // The text operand's width bounds the result (TRIM(c FROM s) has the characters first): as text, a
  // date or a number is as wide as its longest text, not as its stored bytes (UPPER of a DATE showed
  // four characters of it).
  const std::size_t Text = Operator == doTRIM && Children.size() > 1 ? 1 : 0;
  return Text < Children.size() && Children[Text] ? OperandTextWidth(*Children[Text]) : 1024;
}

TMdbVariant* TMdbExprNodeStringFunction::GetDataValue() {
  const auto Arg = [&](std::size_t i) -> TMdbVariant* {
    if (i >= Children.size())
      throw EMdbException(EMdbInvalidIndex11611, {static_cast<int>(i), static_cast<int>(Children.size())});
    return Children[i]->GetDataValue();
  };
  const auto Result = [&](std::u16string_view R) {
    // "" is NULL in this engine's text values.
    if (Wide()) Value.SetAsWideString(R);
    else Value.SetAsString(StringToAnsi(R));
  };
  switch (Operator) {
    case doCONCAT:
      ConcatenateValues(Value, Children, Wide(), FWide1, FResult);
      return &Value;
    case doUPPER:
    case doLOWER: {
      TMdbVariant* V = Arg(0);
      if (V->IsNull()) {
        Value.SetNull(V->DataType());
        return &Value;
      }
      if (Wide()) {
        const std::u16string_view S = WideOf(V, FWide1);
        Result(Operator == doUPPER ? UpperCaseWide(S) : LowerCaseWide(S));
        return &Value;
      }
      // 8-bit text maps in the code page's own bytes (UpperCaseAnsi); a CLOB carries its terminator.
      AnsiString S = V->AsString();
      if (const std::size_t Z = S.find('\0'); Z != AnsiString::npos) S.resize(Z);
      Value.SetAsString(Operator == doUPPER ? UpperCaseAnsi(S) : LowerCaseAnsi(S));
      return &Value;
    }
    case doTRIM:
    case doLTRIM:
    case doRTRIM: {
      // TRIM(c FROM s) has the characters first.
      TMdbVariant* S = Arg(Children.size() > 1 ? 1 : 0);
      if (S->IsNull()) {
        Value.SetNull(S->DataType());
        return &Value;
      }
      std::u16string_view Chars = u" ";
      if (Children.size() > 1) {
        // No characters to trim ('' is NULL here) leave the text as it is.
        TMdbVariant* C = Arg(0);
        Chars = C->IsNull() ? std::u16string_view() : WideOf(C, FWide2);
      }
      std::u16string_view T = WideOf(S, FWide1);
      const bool Lead = Operator == doLTRIM || (Operator == doTRIM && FTrimType != attTrailing);
      const bool Trail = Operator == doRTRIM || (Operator == doTRIM && FTrimType != attLeading);
      // Empty characters to trim leave the text as it is.
      if (!Chars.empty()) {
        while (Lead && !T.empty() && IsTrimmed(T.front(), Chars)) T.remove_prefix(1);
        while (Trail && !T.empty() && IsTrimmed(T.back(), Chars)) T.remove_suffix(1);
      }
      FResult.assign(T);
      Result(FResult);
      return &Value;
    }
    case doLENGTH: {
      TMdbVariant* V = Arg(0);
      Value.SetAsInteger(V->IsNull() ? 0 : static_cast<std::int32_t>(WideOf(V, FWide1).size()));
      return &Value;
    }
    case doPOS: {
      TMdbVariant* Needle = Arg(0);
      TMdbVariant* Hay = Arg(1);
      if (Needle->IsNull() || Hay->IsNull()) {
        Value.SetAsInteger(0);
        return &Value;
      }
      const std::u16string_view N = WideOf(Needle, FWide1);
      const std::u16string_view H = WideOf(Hay, FWide2);
      const std::size_t P = H.find(N);
      Value.SetAsInteger(P == std::u16string_view::npos ? 0 : static_cast<std::int32_t>(P) + 1);
      return &Value;
    }
    case doSUBString: {
      TMdbVariant* S = Arg(0);
      TMdbVariant* From = Arg(1);
      if (S->IsNull() || From->IsNull()) {
        Value.SetNull(S->DataType());
        return &Value;
      }
      const std::u16string_view T = WideOf(S, FWide1);
      Int64 Start = From->AsInt64();
      Int64 Len = static_cast<Int64>(T.size());
      if (Children.size() > 2) {
        TMdbVariant* L = Arg(2);
        if (L->IsNull()) {
          Value.SetNull(S->DataType());
          return &Value;
        }
        Len = std::max<Int64>(L->AsInt64(), 0);
      }
      if (Start < 1) {
        Len += Start - 1;
        Start = 1;
      }
      const Int64 Size = static_cast<Int64>(T.size());
      if (Start > Size || Len <= 0) {
        Result(u"");
        return &Value;
      }
      FResult.assign(T.substr(static_cast<std::size_t>(Start - 1), static_cast<std::size_t>(std::min(Len, Size - Start + 1))));
      Result(FResult);
      return &Value;
    }
    case doREPEAT: {
      TMdbVariant* S = Arg(0);
      TMdbVariant* N = Arg(1);
      if (S->IsNull() || N->IsNull()) {
        Value.SetNull(S->DataType());
        return &Value;
      }
      const std::u16string_view T = WideOf(S, FWide1);
      const Int64 Times = N->AsInt64();
      FResult.clear();
      // The result is bounded: a count past what the engine keeps in one value is an error, not a
      // request for gigabytes. The size is compared by division: a count near the Int64 limit times
      // the length would overflow.
      constexpr Int64 kMaxRepeat = 1 << 24;
      const Int64 Length = static_cast<Int64>(T.size());
      if (Times > 0 && Length > 0 && Times > kMaxRepeat / Length)
        throw EMdbException(EExprRepeatTooLong,
                            {Times > INT64_MAX / Length ? INT64_MAX : Length * Times});
      for (Int64 k = 0; k < Times; ++k) FResult += T;
      Result(FResult);
      return &Value;
    }
    case doREPLACE: {
      TMdbVariant* S = Arg(0);
      TMdbVariant* From = Arg(1);
      TMdbVariant* To = Arg(2);
      if (S->IsNull()) {
        Value.SetNull(S->DataType());
        return &Value;
      }
      const std::u16string_view T = WideOf(S, FWide1);
      if (From->IsNull()) {
        FResult.assign(T);
        Result(FResult);
        return &Value;
      }
      const String F(WideOf(From, FWide2));
      const String R = To->IsNull() ? String() : To->AsWideString();
      FResult.clear();
      std::size_t At = 0;
      for (std::size_t Hit; (Hit = T.find(F, At)) != std::u16string_view::npos; At = Hit + F.size()) {
        FResult += T.substr(At, Hit - At);
        FResult += R;
      }
      FResult += T.substr(At);
      Result(FResult);
      return &Value;
    }
    case doASCII: {
      TMdbVariant* S = Arg(0);
      if (S->IsNull()) {
        Value.SetNull(bftSignedInt32);
        return &Value;
      }
      const AnsiString A = S->AsString();
      if (A.empty()) Value.SetNull(bftSignedInt32);
      else Value.SetAsInteger(static_cast<unsigned char>(A[0]));
      return &Value;
    }
    case doCHR: {
      TMdbVariant* N = Arg(0);
      if (N->IsNull()) {
        Value.SetNull(bftVarchar);
        return &Value;
      }
      const char C = static_cast<char>(static_cast<unsigned char>(N->AsInt64() & 0xFF));
      Value.SetAsString(std::string_view(&C, 1));
      return &Value;
    }
    default:
      throw EMdbException(EExprUnknownOperator30131, {OperatorToText(Operator)});
  }
}

// ---- CAST and TOBLOB -------------------------------------------------------------------------------

TMdbVariant* TMdbExprNodeCast::GetDataValue() {
  if (Children.empty()) throw EMdbException(EMdbInvalidIndex11611, {0, 0});
  std::int32_t Size = 0;
  if (Children.size() > 1) {
    TMdbVariant* S = Child(1)->GetDataValue();
    if (!S->IsNull()) Size = static_cast<std::int32_t>(S->AsInt64());
  }
  CopyOperand(Value, Child(0)->GetDataValue());
  if (Value.IsNull()) {
    Value.SetNull(AdvancedToBaseFieldType(FCastType));
    return &Value;
  }
  const TMdbBaseFieldType From = Value.DataType();
  CastAsResult(Value, AdvancedToBaseFieldType(FCastType));
  // A MONEY value lies within MONEY's range and has four decimals at most, as a stored one does.
  if (Value.DataType() == bftCurrency) {
    const double D = Value.AsDouble();
    if (Currency C; !Currency::TryFromDouble(D, C))
      throw EMdbException(EMdbCannotCast30051, {BaseFieldTypeNameW(From), BaseFieldTypeNameW(bftCurrency)});
    if (const double R = RoundToCurrencyPlaces(D); R != D) Value.SetAsCurrency(R);
  }
  if (Size > 0 && Value.IsStringDataType()) {
    if (Value.IsWideStringDataType()) {
      String W = Value.AsWideString();
      if (static_cast<std::int32_t>(W.size()) > Size) Value.SetAsWideString(std::u16string_view(W).substr(0, Size));
    } else {
      AnsiString A = Value.AsString();
      if (static_cast<std::int32_t>(A.size()) > Size) Value.SetAsString(std::string_view(A).substr(0, Size));
    }
  }
  return &Value;
}

TMdbExprNodePtr TMdbExprNodeCast::CreateEmptyNode(TMdbExpression* aParentExpr) const {
  return std::make_unique<TMdbExprNodeCast>(aParentExpr, aftUnknown);
}

void TMdbExprNodeCast::Assign(const TMdbExprNode* Source) {
  TMdbExprNode::Assign(Source);
  FCastType = static_cast<const TMdbExprNodeCast*>(Source)->FCastType;
}

TMdbExprNodePtr TMdbExprNodeBLOBFunction::CreateEmptyNode(TMdbExpression* aParentExpr) const {
  return std::make_unique<TMdbExprNodeBLOBFunction>(aParentExpr);
}

// The value holds the decoded bytes themselves, not their text widened to UTF-16. Text that is not
// Base64 is refused as text that is not hex is: the decoder passes over what it cannot read, which
// would store NULL, or a few stray bits, where the statement named bytes. Text that names no bytes
// at all (empty, or in Base64 blanks and padding alone) is the empty BLOB, NULL, in either format.
void TMdbExprNodeBLOBFunction::SetBLOBValue(std::string_view Text, TMdbBLOBValueFormat Format) {
  const auto Refuse = [&] { return EMdbException(EExprCannotConvertBLOB, {AnsiString(Text), static_cast<int>(Format)}); };
  Value.Clear(bftBlob);
  if (Text.empty() || (Format == bvfMIME64 && TFormat_MIME64::HoldsNoData(Text))) return;
  if (Format == bvfMIME64 && !TFormat_MIME64::IsWellFormed(Text)) throw Refuse();
  AnsiString Bytes;
  try {
    Bytes = Format == bvfHEX ? TFormat_HEX::Decode(Text) : TFormat_MIME64::Decode(Text);
  } catch (const Exception&) {
    throw Refuse();
  }
  if (Bytes.empty()) return;
  // With the terminator every BLOB value carries (as one read from a table does), which a column
  // written with the value does not store.
  Bytes.push_back('\0');
  Value.SetData(Bytes.data(), static_cast<std::int32_t>(Bytes.size()), bftBlob, true, true);
}

// ---- dates ----------------------------------------------------------------------------------------

TMdbVariant* TMdbExprNodeDateFunction::GetDataValue() {
  switch (Operator) {
    case doSYSDATE: Value.SetAsTDateTime(Now()); return &Value;
    case doCURRENT_DATE: Value.SetAsTDate(Date()); return &Value;
    case doCURRENT_TIME: Value.SetAsTTime(Time()); return &Value;
    default: break;
  }
  if (Children.empty()) throw EMdbException(EExprArgumentExpectedInFunction, {OperatorToText(Operator)});
  TMdbVariant* D = Child(0)->GetDataValue();
  if (Operator == doTODATE) {
    Value.SetNull(bftDateTime);
    if (D->IsNull()) return &Value;
    std::u16string Scratch;
    const TDateTime T = DateFormater.ToDate(WideOf(D, Scratch));
    Value.Clear(bftDateTime);
    Value.SetAsTDateTime(T);
    // A mask of only time tokens reads a time, one of only date tokens a date.
    if (T != 0 && std::trunc(T) == 0) Value.Cast(bftTime);
    if (T == std::trunc(T)) Value.Cast(bftDate);
    return &Value;
  }
  if (D->IsNull()) {
    Value.SetNull(AdvancedToBaseFieldType(GetDataType()));
    return &Value;
  }
  // The moment the value holds, a date at its midnight and a time on 1899-12-30; its parts are read
  // from its day and its milliseconds, not from a TDateTime, whose sign before 1899-12-30 runs against
  // its time of day. A value of another type is read as a date-time, as CAST reads it: a number is a
  // day number, refused (naming its type) where no calendar holds it.
  TMdbDateTime Moment;
  switch (D->DataType()) {
    case bftDate: Moment = {D->AsMdbDate(), kMdbNoTime}; break;
    case bftTime: Moment = {kMdbNoDate, D->AsMdbTime()}; break;
    case bftDateTime: Moment = D->AsMdbDateTime(); break;
    default:
      Moment = D->AsMdbDateTime();
      CheckCalendarData(bftDateTime, &Moment, D->DataType());
      break;
  }
  Moment = MdbMoment(Moment);
  const TDateTime T = MdbDateTimeToDateTime(Moment);
  if (Operator == doTOString) {
    Value.Clear(bftWideVarchar);
    Value.SetAsWideString(DateFormater.TOString(T));
    Value.ConvertWideStringToAnsiStringIfNotUnicode();
    return &Value;
  }
  const TMdbDateParts P = MdbDateParts(Moment);
  if (Operator == doDAYNAME || Operator == doMONTHNAME) {
    // Fixed English names, whatever the locale.
    Value.Clear(bftVarchar);
    Value.SetAsWideString(Operator == doDAYNAME ? EnglishDayNames[P.SundayFirstDayOfWeek - 1] : EnglishMonthNames[P.Month - 1]);
    return &Value;
  }
  std::int32_t R = 0;
  switch (Operator) {
    case doYEAR: R = P.Year; break;
    case doQUARTER: R = (P.Month - 1) / 3 + 1; break;
    case doMONTH: R = P.Month; break;
    case doDAY: R = P.Day; break;
    case doHOUR: R = P.Hour; break;
    case doMINUTE: R = P.Minute; break;
    case doSECOND: R = P.Second; break;
    case doMSECOND: R = P.MSecond; break;
    case doWEEKDAY: R = P.SundayFirstDayOfWeek; break;
    case doDAYOFWEEK: R = P.IsoDayOfWeek; break;
    case doDAYOFYEAR: R = P.DayOfYear; break;
    case doISOWEEK: R = P.IsoWeek; break;
    case doWEEK: R = P.WeekFromJanuaryFirst; break;
    default: throw EMdbException(EExprUnknownOperator30130, {OperatorToText(Operator)});
  }
  // Every part fits an unsigned 16-bit number (a year too), the type the part functions report.
  Value.SetAsWord(static_cast<Word>(R));
  return &Value;
}

TMdbAdvancedFieldType TMdbExprNodeDateFunction::GetDataType() {
  switch (Operator) {
    // CURRENT_DATE and CURRENT_TIME hold a date or a time alone, but are declared as date-times: a
    // column made from them takes either.
    case doSYSDATE: case doTODATE: case doCURRENT_DATE: case doCURRENT_TIME: return aftDateTime;
    case doTOString: case doDAYNAME: case doMONTHNAME: return aftString;
    case doYEAR: case doQUARTER: case doMONTH: case doDAY: case doWEEKDAY: case doDAYOFWEEK: case doHOUR: case doMINUTE:
    case doSECOND: case doMSECOND: case doDAYOFYEAR: case doISOWEEK: case doWEEK:
      return aftWord;
    default: throw EMdbException(EExprUnknownOperator30287, {OperatorToText(Operator)});
  }
}

std::int32_t TMdbExprNodeDateFunction::GetDataSize() {
  if (Operator == doTOString) return DateFormater.GetStringMaxSize();
  if (Operator == doDAYNAME || Operator == doMONTHNAME) return 9;
  return 0;
}

TMdbExprNodePtr TMdbExprNodeDateFunction::CreateEmptyNode(TMdbExpression* aParentExpr) const {
  return std::make_unique<TMdbExprNodeDateFunction>(aParentExpr, doUNDEFINED, true, false);
}

void TMdbExprNodeDateFunction::Assign(const TMdbExprNode* Source) {
  TMdbExprNode::Assign(Source);
  DateFormater.Assign(&static_cast<const TMdbExprNodeDateFunction*>(Source)->DateFormater);
}

TMdbVariant* TMdbExprNodeDateArithmetic::GetDataValue() {
  if (Children.size() != 2) throw EMdbException(FDiff ? 12449 : 12438, SMdbNilPointer);
  if (FDiff) {
    FStart.Assign(Child(0)->GetDataValue(), true, false);
    FEnd.Assign(Child(1)->GetDataValue(), true, false);
    if (FStart.IsNull() || FEnd.IsNull()) {
      Value.Clear(bftSignedInt32);
      return &Value;
    }
    Value.DateDiff(FDatePart, &FStart, &FEnd);
    if (Value.IsNull()) Value.Clear(bftSignedInt32);
    return &Value;
  }
  TMdbVariant* N = Child(0)->GetDataValue();
  const bool NoNumber = N->IsNull();
  const Int64 Number = NoNumber ? 0 : N->AsInt64();
  CopyOperand(Value, Child(1)->GetDataValue());
  // Every value, a NULL one too, of the one type the node has (a text's or a number's a date-time).
  const TMdbBaseFieldType Result = ValueOperationType(TMdbValueOp::DateAdd, Value.DataType());
  // The count is a 32-bit number: one past it fails as any step the function cannot take does (NULL),
  // and is never taken as its low 32 bits.
  if (Value.IsNull() || NoNumber || Number < INT32_MIN || Number > INT32_MAX) {
    Value.Clear(Result);
    return &Value;
  }
  Value.DateAdd(FDatePart, static_cast<std::int32_t>(Number));
  return &Value;
}

TMdbAdvancedFieldType TMdbExprNodeDateArithmetic::GetDataType() {
  // A count of steps, as the value's difference counts them.
  if (FDiff) return aftInteger;
  if (Children.size() != 2) return aftUnknown;
  // A date keeps its own type (a TIMESTAMP its own), anything else becomes a date-time.
  const TMdbAdvancedFieldType Date = Child(1)->GetDataType();
  if (Date == aftUnknown || IsDateTimeBaseType(AdvancedToBaseFieldType(Date))) return Date;
  return BaseToAdvancedFieldType(ValueOperationType(TMdbValueOp::DateAdd, AdvancedToBaseFieldType(Date)));
}

TMdbExprNodePtr TMdbExprNodeDateArithmetic::CreateEmptyNode(TMdbExpression* aParentExpr) const {
  return std::make_unique<TMdbExprNodeDateArithmetic>(aParentExpr, false, dpUNDEFINED);
}

void TMdbExprNodeDateArithmetic::Assign(const TMdbExprNode* Source) {
  TMdbExprNode::Assign(Source);
  const auto* S = static_cast<const TMdbExprNodeDateArithmetic*>(Source);
  FDiff = S->FDiff;
  FDatePart = S->FDatePart;
}

TMdbExprNodePtr TMdbExprNodeStringFunction::CreateEmptyNode(TMdbExpression* aParentExpr) const {
  return std::make_unique<TMdbExprNodeStringFunction>(aParentExpr, doUNDEFINED, true, false);
}

void TMdbExprNodeStringFunction::Assign(const TMdbExprNode* Source) {
  TMdbExprNode::Assign(Source);
  FTrimType = static_cast<const TMdbExprNodeStringFunction*>(Source)->FTrimType;
}

// ---- ISNULL, NULLIF, COALESCE, CASE ----------------------------------------------------------------

namespace {

[[noreturn]] void RefuseNoCommonType(TMdbAdvancedFieldType A, TMdbAdvancedFieldType B, const char16_t* Function) {
  throw EMdbException(EExprNoCommonType, {AdvancedFieldTypeName(A), AdvancedFieldTypeName(B), String(Function)});
}

// The type of ISNULL(x, y): x's, whose values it yields and into whose type it casts y's; y's after a
// NULL literal. Two types with no common type are refused by the types alone, as COALESCE of two
// refuses them (a DATE beside a MONEY showed the date's day number), whichever value a row brings.
TMdbAdvancedFieldType IsNullResultType(TMdbAdvancedFieldType T1, TMdbAdvancedFieldType T2) {
  TMdbAdvancedFieldType Common;
  if (!MeetInOneType(T1, T2, Common)) RefuseNoCommonType(T1, T2, u"ISNULL");
  return T1 == aftUnknown ? T2 : T1;
}

}  // namespace

TMdbVariant* TMdbExprNodeIsNullFunction::GetDataValue() {
  if (Children.size() == 1) {
    Value.SetAsBoolean(Child(0)->GetDataValue()->IsNull());
  } else if (Children.size() == 2) {
    TMdbVariant* X = Child(0)->GetDataValue();
    // Asked on every row, not only where x is NULL: a parameter's type is known only now, and the
    // refusal must not wait for the row that needs y.
    const TMdbAdvancedFieldType T1 = ValueTypeOf(*Child(0));
    IsNullResultType(T1, ValueTypeOf(*Child(1)));
    if (!X->IsNull()) {
      CopyOperand(Value, X);
      return &Value;
    }
    // y in x's type, which meets it (a large text included).
    CopyOperand(Value, Child(1)->GetDataValue());
    if (T1 != aftUnknown && !Value.IsNull()) CastAsResult(Value, AdvancedToBaseFieldType(T1));
  }
  return &Value;
}

TMdbAdvancedFieldType TMdbExprNodeIsNullFunction::GetDataType() {
  if (Children.size() == 1) return aftBoolean;
  if (Children.size() != 2) return aftUnknown;
  const TMdbAdvancedFieldType T = IsNullResultType(ValueTypeOf(*Child(0)), ValueTypeOf(*Child(1)));
  if (T != aftUnknown) return T;
  // Two NULLs: the column x's would have bare (HEX(NULL)'s a text), or y's.
  TMdbAdvancedFieldType Column;
  MeetInOneType(Child(0)->GetDataType(), Child(1)->GetDataType(), Column);
  return Column;
}

bool TMdbExprNodeIsNullFunction::IsNullTyped() {
  return Children.size() == 2 && IsNullTypedOperand(*Child(0)) && IsNullTypedOperand(*Child(1));
}

std::int32_t TMdbExprNodeIsNullFunction::GetDataSize() {
  if (Children.size() != 2) return 0;
  const TMdbAdvancedFieldType T = GetDataType();
  // An operand of no type (a NULL literal) shows no text and holds no bytes, as in COALESCE.
  if (IsStringAdvancedType(T)) {
    const auto Width = [](TMdbExprNode& X) { return X.GetDataType() == aftUnknown ? 0 : OperandTextWidth(X); };
    return std::max(Width(*Child(0)), Width(*Child(1)));
  }
  if (!IsSizedAdvancedType(T)) return 0;
  const auto Size = [](TMdbExprNode& X) { return X.GetDataType() == aftUnknown ? 0 : X.GetDataSize(); };
  return std::max(Size(*Child(0)), Size(*Child(1)));
}

TMdbExprNodePtr TMdbExprNodeIsNullFunction::CreateEmptyNode(TMdbExpression* aParentExpr) const {
  return std::make_unique<TMdbExprNodeIsNullFunction>(aParentExpr, doISNULLFUNCTION, true, false);
}

TMdbVariant* TMdbExprNodeNullIfFunction::GetDataValue() {
  if (Children.size() != 2) return &Value;
  CopyOperand(Value, Child(0)->GetDataValue());
  TMdbVariant* Y = Child(1)->GetDataValue();
  if (Value.IsNull()) return &Value;
  if (!Y->IsNull() && Value.Compare(Y, false, FCaseInsensitive, FPartialKey) == cmprEqual) Value.Clear(Value.DataType());
  return &Value;
}

TMdbAdvancedFieldType TMdbExprNodeNullIfFunction::GetDataType() {
  return Children.empty() ? aftUnknown : Child(0)->GetDataType();
}

std::int32_t TMdbExprNodeNullIfFunction::GetDataSize() {
  return Children.empty() ? 0 : TextWidth(GetDataType(), Child(0)->GetDataSize());
}

TMdbExprNodePtr TMdbExprNodeNullIfFunction::CreateEmptyNode(TMdbExpression* aParentExpr) const {
  return std::make_unique<TMdbExprNodeNullIfFunction>(aParentExpr, doNULLIFFUNCTION, true, false);
}

void TMdbExprNodeVarcharResultFunction::DetectResultType() {
  if (FTypeSettled) return;
  FType = aftUnknown;
  FSize = 0;
  std::int32_t Width = 0;
  bool Settled = true;
  // The results' types, NULL-typed ones (a NULL literal, HEX(NULL)) apart: they take the type of the
  // others, and only where every result is one does the column take theirs, as each shows bare.
  const auto Fold = [&](bool NullTyped) {
    for (std::int32_t i = 0; i < GetChildrenCount(); ++i) {
      TMdbExprNode* C = Child(i);
      if (!C || IsNonResultChild(i)) continue;
      // A value whose type is still to come (a column the expression is not bound to, as while it is
      // parsed; a variable) leaves the result's type open: kept, a type worked out without it, or from
      // what it reports meanwhile, would stand once it has its own (a DATE beside a MONEY, both shown
      // as MONEY; "||" read as a truth value's OR). A parameter bound to NULL is one too.
      const bool Open = C->IsTypeOpen();
      const auto* K = dynamic_cast<const TMdbExprNodeConst*>(C);
      if (Open || (K != nullptr && K->FIsParameter && K->Value.IsNull())) Settled = false;
      if (!Open && IsNullTypedOperand(*C) != NullTyped) continue;
      const TMdbAdvancedFieldType t = C->GetDataType();
      if (t == aftUnknown) continue;
      const std::int32_t s = C->GetDataSize();
      Width = std::max(Width, OperandTextWidth(*C));
      if (FType == aftUnknown) {
        FType = t;
        FSize = s;
        continue;
      }
      FSize = (!IsSizedAdvancedType(FType) || !IsSizedAdvancedType(t)) ? 0 : std::max(FSize, s);
      TMdbAdvancedFieldType Common;
      // Results of two types that do not meet (MONEY and BOOLEAN) would make a column of either type,
      // row by row: refused, as a set operation refuses two such columns. NULLs meet anything.
      if (!MeetInOneType(FType, t, Common) && !NullTyped) {
        const TMdbAdvancedFieldType First = FType;
        FType = aftUnknown;
        RefuseNoCommonType(First, t, FunctionName());
      }
      if (Common != aftUnknown) FType = Common;
    }
  };
  Fold(false);
  if (FType == aftUnknown) Fold(true);
  FBaseType = AdvancedToBaseFieldType(FType);
  // A text result is sized for the longest text any branch shows, a number's among them.
  if (IsStringAdvancedType(FType)) FSize = Width;
  FTypeSettled = Settled;
}

bool TMdbExprNodeVarcharResultFunction::IsNullTyped() {
  bool Any = false;
  for (std::int32_t i = 0; i < GetChildrenCount(); ++i) {
    TMdbExprNode* C = Child(i);
    if (!C || IsNonResultChild(i)) continue;
    if (!IsNullTypedOperand(*C)) return false;
    Any = true;
  }
  return Any;
}

TMdbAdvancedFieldType TMdbExprNodeVarcharResultFunction::GetDataType() {
  DetectResultType();
  return FType;
}

std::int32_t TMdbExprNodeVarcharResultFunction::GetDataSize() {
  DetectResultType();
  return FSize;
}

void TMdbExprNodeVarcharResultFunction::Assign(const TMdbExprNode* Source) {
  TMdbExprNode::Assign(Source);
  const auto* S = static_cast<const TMdbExprNodeVarcharResultFunction*>(Source);
  FBaseType = S->FBaseType;
  FType = S->FType;
  FSize = S->FSize;
  FTypeSettled = S->FTypeSettled;
}

TMdbVariant* TMdbExprNodeCoalesceFunction::GetDataValue() {
  DetectResultType();
  for (auto& C : Children) {
    TMdbVariant* V = C->GetDataValue();
    CopyOperand(Value, V);
    if (!V->IsNull()) {
      if (FBaseType != bftUnknown && Value.DataType() != FBaseType) CastAsResult(Value, FBaseType);
      return &Value;
    }
  }
  return &Value;
}

TMdbExprNodePtr TMdbExprNodeCoalesceFunction::CreateEmptyNode(TMdbExpression* aParentExpr) const {
  return std::make_unique<TMdbExprNodeCoalesceFunction>(aParentExpr);
}

bool TMdbExprNodeCase::IsNonResultChild(std::int32_t Index) const {
  // The simple form's operand is only compared with the WHEN values: it never is the result.
  if (FSimpleForm) return Index == 0 || (Index % 2 == 1 && Index < 2 * FNumWhen);
  return Index % 2 == 0 && Index < 2 * FNumWhen;
}

TMdbVariant* TMdbExprNodeCase::GetDataValue() {
  DetectResultType();
  const std::int32_t N = GetChildrenCount();
  TMdbExprNode* Chosen = nullptr;
  if (FSimpleForm) {
    for (std::int32_t i = 1; i < N && !Chosen; i += 2) {
      if (i >= 2 * FNumWhen + 1) {
        Chosen = Child(i);
        break;
      }
      TMdbVariant* V = Child(0)->GetDataValue();
      TMdbVariant* W = Child(i)->GetDataValue();
      // A NULL operand matches no WHEN value: the comparison is UNKNOWN, and CASE takes only TRUE.
      if (!V->IsNull() && !W->IsNull() && V->Compare(W, false, FCaseInsensitive, false) == cmprEqual && i + 1 < N)
        Chosen = Child(i + 1);
    }
  } else {
    for (std::int32_t i = 0; i < N && !Chosen; i += 2) {
      if (i >= 2 * FNumWhen) {
        Chosen = Child(i);
        break;
      }
      if (Child(i)->GetBooleanValue() && i + 1 < N) Chosen = Child(i + 1);
    }
  }
  if (!Chosen) {
    Value.SetNull(FBaseType);
    return &Value;
  }
  CopyOperand(Value, Chosen->GetDataValue());
  // Every row's value in the one type of the result, as COALESCE's: a DATE branch beside a DATETIME
  // one groups, hashes and compares as the moment the column shows.
  if (!Value.IsNull() && FBaseType != bftUnknown && Value.DataType() != FBaseType) CastAsResult(Value, FBaseType);
  return &Value;
}

TMdbExprNodePtr TMdbExprNodeCase::CreateEmptyNode(TMdbExpression* aParentExpr) const {
  return std::make_unique<TMdbExprNodeCase>(aParentExpr, false, 0, FCaseInsensitive);
}

void TMdbExprNodeCase::Assign(const TMdbExprNode* Source) {
  TMdbExprNodeVarcharResultFunction::Assign(Source);
  const auto* S = static_cast<const TMdbExprNodeCase*>(Source);
  FSimpleForm = S->FSimpleForm;
  FNumWhen = S->FNumWhen;
}

// ---- LASTAUTOINC -----------------------------------------------------------------------------------

TMdbExprNodeSystem::TMdbExprNodeSystem(TMdbExpression* aParentExpr) : TMdbExprNode(aParentExpr, doUNDEFINED, true, false) {}

TMdbExprNodeSystem::TMdbExprNodeSystem(TMdbExpression* aParentExpr, TMdbDataOperator Op, const String& TableName,
                                       const String& ColumnName, bool InMemory, const AnsiString& SessionName,
                                       const AnsiString& DatabaseName)
    : TMdbExprNode(aParentExpr, Op, true, false),
      FSessionName(SessionName),
      FDatabaseName(DatabaseName),
      FTableName(TableName),
      FColumnName(ColumnName),
      FInMemory(InMemory) {
  OpenTable();
  const TMdbAdvFieldDef* Def = FTable->AdvFieldDefs().Find(FColumnName);
  if (Def == nullptr) throw EMdbException(EMdbFieldNotFound30337, {FColumnName});
  FFieldType = Def->DataType;
}

TMdbExprNodeSystem::~TMdbExprNodeSystem() {
  if (FTable) {
    try {
      FTable->Close();
    } catch (const Exception&) {
      // a destructor must not throw; the table is freed either way
    }
  }
}

void TMdbExprNodeSystem::OpenTable() {
  auto T = std::make_unique<TMdbTable>(nullptr);
  T->SetSessionName(FSessionName);
  T->SetTableName(FTableName);
  T->SetInMemory(FInMemory);
  if (!FDatabaseName.empty()) T->SetDatabaseName(FDatabaseName);
  T->SetReadOnly(true);
  T->Open();
  FTable = std::move(T);
}

TMdbVariant* TMdbExprNodeSystem::GetDataValue() {
  if (Operator != doLASTAUTOINC || !FTable) throw EMdbException(EExprUnknownOperator30338, {OperatorToText(Operator)});
  Value.Clear(bftSignedInt64);
  Value.SetAsInt64(FTable->LastAutoincValue(FColumnName));
  return &Value;
}

TMdbExprNodePtr TMdbExprNodeSystem::CreateEmptyNode(TMdbExpression* aParentExpr) const {
  return std::make_unique<TMdbExprNodeSystem>(aParentExpr);
}

void TMdbExprNodeSystem::Assign(const TMdbExprNode* Source) {
  TMdbExprNode::Assign(Source);
  const auto* S = static_cast<const TMdbExprNodeSystem*>(Source);
  FSessionName = S->FSessionName;
  FDatabaseName = S->FDatabaseName;
  FTableName = S->FTableName;
  FColumnName = S->FColumnName;
  FInMemory = S->FInMemory;
  FFieldType = S->FFieldType;
  FTable.reset();
  if (S->FTable) OpenTable();
}

}  // namespace mdbsql
