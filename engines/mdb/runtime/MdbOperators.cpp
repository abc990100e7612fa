// Arithmetic, bitwise and Boolean operators of values. Both operands are brought to their common type
// and the result is written back into the left operand in that type. Integer faults never reach the
// processor: every case that would trap (a zero divisor, the most negative value divided by -1) is
// checked first. 8- and 16-bit results out of range raise the platform's range error; 32- and 64-bit
// results that leave their type raise the platform's integer-overflow error: a sum that wrapped would
// be a wrong number that looks right. MONEY computes in ten-thousandths, exactly (see MoneyOp).
#include <cmath>
#include <cstring>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Variant.h"

using TOp = TMdbValueOp;

// The result types and refusals of the functions of values (MdbFunctions.cpp).
TMdbBaseFieldType FunctionResultType(TMdbValueOp Op, TMdbBaseFieldType A, TMdbBaseFieldType B);

namespace {

[[noreturn]] void RangeError() { throw ERangeError(String(msg::SRangeError)); }
[[noreturn]] void DivByZero() { throw EDivByZero(String(msg::SDivByZero)); }
[[noreturn]] void Overflow() { throw EIntOverflow(String(msg::SIntOverflow)); }

Int64 LoadIntOf(TMdbBaseFieldType T, const Byte* P) {
  switch (T) {
    case bftSignedInt8: { std::int8_t V; std::memcpy(&V, P, 1); return V; }
    case bftSignedInt16: { std::int16_t V; std::memcpy(&V, P, 2); return V; }
    case bftSignedInt32: case bftDate: case bftTime: { std::int32_t V; std::memcpy(&V, P, 4); return V; }
    case bftSignedInt64: { Int64 V; std::memcpy(&V, P, 8); return V; }
    case bftUnsignedInt8: return P[0];
    case bftUnsignedInt16: { std::uint16_t V; std::memcpy(&V, P, 2); return V; }
    default: { std::uint32_t V; std::memcpy(&V, P, 4); return V; }
  }
}

// The value as it must be stored in T: 8- and 16-bit types raise the range error, 32-bit ones the
// overflow error when it lies outside.
Int64 FitInt(TMdbBaseFieldType T, Int64 V) {
  switch (T) {
    case bftSignedInt8: if (V < INT8_MIN || V > INT8_MAX) RangeError(); return V;
    case bftSignedInt16: if (V < INT16_MIN || V > INT16_MAX) RangeError(); return V;
    case bftUnsignedInt8: if (V < 0 || V > UINT8_MAX) RangeError(); return V;
    case bftUnsignedInt16: if (V < 0 || V > UINT16_MAX) RangeError(); return V;
    case bftUnsignedInt32: if (V < 0 || V > UINT32_MAX) Overflow(); return V;
    case bftSignedInt64: return V;
    default: if (V < INT32_MIN || V > INT32_MAX) Overflow(); return V;
  }
}

// Operands of every integer type fit an Int64, so only a 64-bit result can leave it: the processor's
// overflow flag tells, at the cost of one branch.
Int64 CheckedAdd(Int64 A, Int64 B) {
  Int64 R;
  if (__builtin_add_overflow(A, B, &R)) Overflow();
  return R;
}
Int64 CheckedSub(Int64 A, Int64 B) {
  Int64 R;
  if (__builtin_sub_overflow(A, B, &R)) Overflow();
  return R;
}
Int64 CheckedMul(Int64 A, Int64 B) {
  Int64 R;
  if (__builtin_mul_overflow(A, B, &R)) Overflow();
  return R;
}

// Truncating division in T. Operands already lie in T's range, so only Int32 / Int64 minimum by -1
// can leave it; both are refused rather than wrapped.
Int64 IntDivide(TMdbBaseFieldType T, Int64 A, Int64 B) {
  if (B == 0) DivByZero();
  if (B == -1) {
    if ((T == bftSignedInt32 || T == bftDate || T == bftTime) && A == INT32_MIN) throw EIntOverflow(String(msg::SIntOverflow));
    if (T == bftSignedInt64 && A == INT64_MIN) throw EIntOverflow(String(msg::SIntOverflow));
    return -A;
  }
  return A / B;
}

Int64 IntOp(TOp Op, TMdbBaseFieldType T, Int64 A, Int64 B) {
  switch (Op) {
    case TOp::Add: return CheckedAdd(A, B);
    case TOp::Sub: return CheckedSub(A, B);
    case TOp::Mul: return CheckedMul(A, B);
    case TOp::Div: return IntDivide(T, A, B);
    case TOp::And: return A & B;
    case TOp::Or: return A | B;
    case TOp::Xor: return A ^ B;
    case TOp::Shl: {
      if (T == bftSignedInt64) return static_cast<Int64>(static_cast<UInt64>(A) << (B & 63));
      const std::uint32_t R = static_cast<std::uint32_t>(A) << (B & 31);
      if (T == bftUnsignedInt8 || T == bftUnsignedInt16 || T == bftUnsignedInt32) return R;
      return static_cast<std::int32_t>(R);
    }
    case TOp::Shr: {
      if (T == bftSignedInt64) return static_cast<Int64>(static_cast<UInt64>(A) >> (B & 63));
      // A negative 8- or 16-bit value is sign-extended to 32 bits before the logical shift.
      const std::uint32_t R = static_cast<std::uint32_t>(A) >> (B & 31);
      if (T == bftSignedInt32) return static_cast<std::int32_t>(R);
      return R;
    }
    // The operations of one operand and the functions compute no pair.
    default: return 0;
  }
}

double FloatOp(TOp Op, double A, double B) {
  switch (Op) {
    case TOp::Add: return A + B;
    case TOp::Sub: return A - B;
    case TOp::Mul: return A * B;
    default:
      if (B == 0) {
        if (A == 0 || A != A) throw EInvalidOp(String(msg::SInvalidOp));
        throw EZeroDivide(String(msg::SZeroDivide));
      }
      return A / B;
  }
}

// MONEY meets only MONEY and integers (a float takes it into the float), so both operands are exact
// amounts in ten-thousandths: a sum, difference or product with an integer is exact, and a product
// of two amounts or a quotient is rounded half to even at the fourth decimal, the platform's one rule
// for money (a result of the type must be a MONEY value, or it would compare unlike what it stores).
// An operand or a result outside MONEY's range raises the overflow error.
Currency MoneyOf(const TMdbVariant* V) {
  if (IsIntegerBaseType(V->DataType())) {
    const Int64 Units = V->AsInt64();
    if (Units < kMdbMoneyMinUnits || Units > kMdbMoneyMaxUnits) throw EOverflow(String(msg::SOverflow));
    return Currency::FromInt(Units);
  }
  Currency C;
  if (!Currency::TryFromDouble(V->AsCurrency(), C)) throw EOverflow(String(msg::SOverflow));
  return C;
}

Currency MoneyOp(TOp Op, Currency A, Currency B) {
  switch (Op) {
    case TOp::Add: return A + B;
    case TOp::Sub: return A - B;
    case TOp::Mul: return A * B;
    default: return A / B;
  }
}

const char16_t* OpSign(TOp Op) {
  switch (Op) {
    case TOp::Add: return u"+";
    case TOp::Sub: return u"-";
    case TOp::Mul: return u"*";
    case TOp::Div: return u"/";
    default: return u"*";
  }
}

int OpCode(TOp Op) {
  switch (Op) {
    case TOp::Add: return 30124;
    case TOp::Sub: return 30125;
    case TOp::Mul: return 30126;
    case TOp::Div: return 30127;
    case TOp::And: return 11645;
    case TOp::Or: return 11646;
    case TOp::Shl: return 11648;
    case TOp::Shr: return 11649;
    default: return 11650;
  }
}

bool IsArithmetic(TOp Op) { return Op == TOp::Add || Op == TOp::Sub || Op == TOp::Mul || Op == TOp::Div; }

// A date, time or date-time an operator computes must be one a calendar holds: a day no reader can
// return (before 0001-01-01, after 9999-12-31) or a time outside the day is refused where it is
// computed, rather than shown as no date or failing every read of a row it reached. The refusal names
// the operation as written, with its operands' own types (DATE + INTEGER): no cast took place.
void RefuseOffCalendar(bool Holds, TMdbBaseFieldType Left, TOp Op, TMdbBaseFieldType Right) {
  if (!Holds)
    throw EMdbException(EMdbOffCalendarResult,
                        {BaseFieldTypeNameW(Left) + u" " + OpSign(Op) + u" " + BaseFieldTypeNameW(Right)});
}

void RefuseOffCalendarNegation(bool Holds, TMdbBaseFieldType Type) {
  if (!Holds) throw EMdbException(EMdbOffCalendarResult, {u"- " + BaseFieldTypeNameW(Type)});
}

// How an operator of two values computes over operands of two types: the one rule of the frame below,
// which the type pass asks too (ValueOperationType).
enum class TComputes : Byte { NoCommonType, Refused, Integer, Logical, Float, Money, Day, DayDifference, Moment };
struct TOperatorPlan {
  TComputes Kind;
  TMdbBaseFieldType Common;  // the type both operands are read in
  TMdbBaseFieldType Result;
};

TOperatorPlan ComputePlan(TOp Op, TMdbBaseFieldType A, TMdbBaseFieldType B) {
  const TMdbBaseFieldType T = CommonBaseFieldType(A, B);
  // Shifts take integers alone, whatever else the pair meets in.
  if (Op == TOp::Shl || Op == TOp::Shr) return {IsIntegerBaseType(T) ? TComputes::Integer : TComputes::Refused, T, T};
  if (T == bftUnknown) return {TComputes::NoCommonType, T, T};
  if (T == bftCurrency && IsArithmetic(Op)) return {TComputes::Money, T, T};
  if (IsIntegerBaseType(T)) return {TComputes::Integer, T, T};
  // Every operator over two Booleans computes a Boolean (the arithmetic ones OR them).
  if (T == bftLogical) return {TComputes::Logical, T, T};
  if (!IsArithmetic(Op)) return {TComputes::Refused, T, T};
  if (IsFloatBaseType(T)) return {TComputes::Float, T, T};
  if (T == bftDate || T == bftTime) {
    if (Op == TOp::Sub && IsDayDifference(A, B)) return {TComputes::DayDifference, T, bftSignedInt32};
    return {TComputes::Day, T, T};
  }
  if (T == bftDateTime) return {TComputes::Moment, T, T};
  return {TComputes::Refused, T, T};
}

// Every plan, worked out once: the frame looks its pair up on every row.
constexpr int kOperatorsOfTwo = static_cast<int>(TOp::Shr) + 1;
constexpr int kBaseTypes = bftBFile + 1;

struct TOperatorPlans {
  TOperatorPlan Plan[kOperatorsOfTwo][kBaseTypes][kBaseTypes];
  TOperatorPlans() {
    for (int Op = 0; Op < kOperatorsOfTwo; ++Op)
      for (int A = 0; A < kBaseTypes; ++A)
        for (int B = 0; B < kBaseTypes; ++B)
          Plan[Op][A][B] = ComputePlan(static_cast<TOp>(Op), static_cast<TMdbBaseFieldType>(A), static_cast<TMdbBaseFieldType>(B));
  }
};

const TOperatorPlan& PlanOperator(TOp Op, TMdbBaseFieldType A, TMdbBaseFieldType B) {
  static const TOperatorPlans Plans;
  return Plans.Plan[static_cast<int>(Op)][A < kBaseTypes ? A : bftUnknown][B < kBaseTypes ? B : bftUnknown];
}

// Raises the refusal of a plan that computes nothing: the cast to no common type, or the operator's
// own code.
[[noreturn]] void RefuseOperator(TOp Op, TMdbBaseFieldType A, const TOperatorPlan& Plan) {
  if (Plan.Kind == TComputes::NoCommonType) RefuseReading(A, bftUnknown);
  throw EMdbException(OpCode(Op), SMdbNotNumericArgument, {OpSign(Op)});
}

// The two operators of one value.
TMdbBaseFieldType NegationType(TMdbBaseFieldType A) {
  if (IsSignedIntegerBaseType(A) || IsFloatBaseType(A) || A == bftCurrency || A == bftTime || A == bftLogical) return A;
  // The negation of an unsigned value is signed, one size up.
  if (IsIntegerBaseType(A)) return NegatedBaseType(A);
  // A negated day (or date-time) is no day of the calendar.
  if (A == bftDate || A == bftDateTime) RefuseOffCalendarNegation(false, A);
  throw EMdbException(EMdbCannotInvert, {BaseFieldTypeNameW(A)});
}

TMdbBaseFieldType ComplementType(TMdbBaseFieldType A) {
  if (IsIntegerBaseType(A) || A == bftLogical) return A;
  throw EMdbException(EMdbNotNumericArgument11647, {u"*"});
}

// "+" with a text operand joins the two as texts, read in the wider width, into the left operand's
// value: a typed one keeps its type (the joined text converted into it), a large one becomes text.
// JoinedText gives the text both are read in.
TMdbBaseFieldType JoinedText(TMdbBaseFieldType A, TMdbBaseFieldType B) {
  const TMdbBaseFieldType Text = IsWideStringBaseType(A) || IsWideStringBaseType(B) ? bftWideVarchar : bftVarchar;
  if (!CanReadAs(A, Text)) RefuseReading(A, Text);
  if (B != bftUnknown && !CanReadAs(B, Text)) RefuseReading(B, Text);
  return Text;
}

TMdbBaseFieldType JoinedTextType(TMdbBaseFieldType A, TMdbBaseFieldType B) {
  const TMdbBaseFieldType Text = JoinedText(A, B);
  return IsBLOBBaseType(A) ? Text : A;
}

// A part of a date-time that an operand of type T does not have: a number's whole is days alone, a
// date has no time of day, a time no day.
bool HasNoTimeOfDay(TMdbBaseFieldType T) { return IsIntegerBaseType(T) || T == bftDate; }
bool HasNoDay(TMdbBaseFieldType T) { return T == bftTime; }

}  // namespace

TMdbBaseFieldType ValueOperationType(TMdbValueOp Op, TMdbBaseFieldType A, TMdbBaseFieldType B) {
  if (A == bftUnknown) return bftUnknown;
  switch (Op) {
    case TOp::Add:
      if (IsStringBaseType(A) || IsStringBaseType(B)) return JoinedTextType(A, B);
      [[fallthrough]];
    case TOp::Sub: case TOp::Mul: case TOp::Div: case TOp::And: case TOp::Or: case TOp::Xor: case TOp::Shl:
    case TOp::Shr: {
      if (B == bftUnknown) return bftUnknown;
      const TOperatorPlan& P = PlanOperator(Op, A, B);
      if (P.Kind == TComputes::NoCommonType || P.Kind == TComputes::Refused) RefuseOperator(Op, A, P);
      return P.Result;
    }
    case TOp::Negate: return NegationType(A);
    case TOp::Not: return ComplementType(A);
    case TOp::Join: return JoinedText(A, B);
    default: return FunctionResultType(Op, A, B);
  }
}

bool IsDayDifference(TMdbBaseFieldType A, TMdbBaseFieldType B) {
  const auto Dated = [](TMdbBaseFieldType T) { return IsDateTimeBaseType(T) || IsStringBaseType(T); };
  return CommonBaseFieldType(A, B) == bftDate && Dated(A) && Dated(B);
}

// The shared frame of the binary operators (a friend of TMdbVariant).
class TMdbOperatorFrame {
 public:
  static void Run(TMdbVariant* Self, const TMdbVariant* Value, TOp Op) {
    if (Value->IsNull()) {
      if (IsArithmetic(Op))
        Self->SetNull();
      else
        Self->Clear(Self->FDataType);
      return;
    }
    if (Self->IsNull()) {
      if (Op == TOp::Add) Self->Assign(Value, true, false);
      return;
    }
    const TMdbBaseFieldType SelfType = Self->FDataType, ValueType = Value->FDataType;
    const TOperatorPlan& P = PlanOperator(Op, SelfType, ValueType);
    const TMdbBaseFieldType T = P.Common;
    switch (P.Kind) {
      case TComputes::NoCommonType:
      case TComputes::Refused: RefuseOperator(Op, SelfType, P);
      case TComputes::Money: {
        // Read before the cast: an integer MONEY cannot hold is an overflow, not a failed conversion.
        const Currency R = MoneyOp(Op, MoneyOf(Self), MoneyOf(Value));
        if (Self->FDataType != bftCurrency) Self->Clear(bftCurrency);
        Self->SetAsCurrency(MdbMoneyDouble(R));
        return;
      }
      default: break;
    }
    Self->Cast(T);
    switch (P.Kind) {
      case TComputes::Integer: {
        const Int64 A = Read(Self, T), B = Read(Value, T);
        Int64 R = IntOp(Op, T, A, B);
        if (Op == TOp::Shr && (T == bftSignedInt8 || T == bftSignedInt16)) R = static_cast<std::uint32_t>(R);
        Write(Self, T, FitInt(T, R));
        return;
      }
      case TComputes::Logical: {
        const bool A = Self->AsBoolean(), B = ReadLogical(Value);
        bool R = A || B;  // every arithmetic operator ORs two Booleans
        if (Op == TOp::And) R = A && B;
        if (Op == TOp::Xor) R = A != B;
        Self->SetAsBoolean(R);
        return;
      }
      case TComputes::Float: {
        const double A = ReadFloat(Self, T), B = ReadFloat(Value, T);
        const double R = FloatOp(Op, A, B);
        // A finite pair whose result leaves the type overflowed: an infinity would be stored as a number.
        if (std::isfinite(A) && std::isfinite(B) && !std::isfinite(T == bftSingle ? static_cast<float>(R) : R))
          throw EOverflow(String(msg::SOverflow));
        switch (T) {
          case bftSingle: Self->SetAsSingle(static_cast<float>(R)); break;
          case bftDouble: Self->SetAsDouble(R); break;
          default: Self->SetAsExtended(R); break;
        }
        return;
      }
      case TComputes::DayDifference:
      case TComputes::Day: {
        const Int64 R = IntOp(Op, bftSignedInt64, Read(Self, T), Read(Value, T));
        if (P.Kind == TComputes::DayDifference) {
          Self->Clear(bftSignedInt32);
          Self->SetAsInteger(static_cast<std::int32_t>(R));
          return;
        }
        RefuseOffCalendar(T == bftDate ? IsMdbDay(R) : IsMdbTimeOfDay(R), SelfType, Op, ValueType);
        Write(Self, T, R);
        return;
      }
      default: break;
    }
    // A date-time: each operand by its parts. A number is whole days (and a fraction's time of day), a
    // date its day at midnight, and a time its time of day alone, so that a date plus a time is that
    // date at that time (a time's moment on day zero would add 1899 years).
    const auto Parts = [](const TMdbVariant* V, TMdbBaseFieldType Own) {
      if (Own == bftTime) return TMdbDateTime{0, V->AsMdbTime()};
      return MdbMoment(V->AsMdbDateTime());
    };
    const TMdbDateTime A = Parts(Self, SelfType), B = Parts(Value, ValueType);
    // A divisor without a part divides nothing of it: a whole number has no time of day to divide the
    // time by, a time no day (its empty part is no zero divisor).
    const bool Div = Op == TOp::Div;
    Int64 Date = Div && HasNoDay(ValueType) ? A.Date : IntOp(Op, bftSignedInt64, A.Date, B.Date);
    Int64 Time = Div && HasNoTimeOfDay(ValueType) ? A.Time : IntOp(Op, bftSignedInt64, A.Time, B.Time);
    if (Time >= kMdbMSecsPerDay) {
      Date += Time / kMdbMSecsPerDay;
      Time %= kMdbMSecsPerDay;
    } else if (Time < 0 && (Op == TOp::Add || Op == TOp::Sub)) {
      // A time of day taken below midnight borrows from the day.
      Date -= 1;
      Time += kMdbMSecsPerDay;
    }
    RefuseOffCalendar(IsMdbDay(Date) && IsMdbTimeOfDay(Time), SelfType, Op, ValueType);
    Self->SetAsMdbDateTime({static_cast<std::int32_t>(Date), static_cast<std::int32_t>(Time)});
  }

  static Int64 Read(const TMdbVariant* V, TMdbBaseFieldType T) {
    Byte B[8] = {};
    V->InternalGetValue(T, B, 8);
    return LoadIntOf(T, B);
  }
  static bool ReadLogical(const TMdbVariant* V) { return V->AsBoolean(); }
  static double ReadFloat(const TMdbVariant* V, TMdbBaseFieldType T) {
    switch (T) {
      case bftSingle: return V->AsSingle();
      case bftDouble: return V->AsDouble();
      default: return V->AsExtended();
    }
  }
  static void Write(TMdbVariant* V, TMdbBaseFieldType T, Int64 X) {
    switch (T) {
      case bftSignedInt8: V->SetAsShortint(static_cast<std::int8_t>(X)); break;
      case bftSignedInt16: V->SetAsSmallint(static_cast<std::int16_t>(X)); break;
      case bftSignedInt32: V->SetAsInteger(static_cast<std::int32_t>(X)); break;
      case bftSignedInt64: V->SetAsInt64(X); break;
      case bftUnsignedInt8: V->SetAsByte(static_cast<Byte>(X)); break;
      case bftUnsignedInt16: V->SetAsWord(static_cast<Word>(X)); break;
      case bftUnsignedInt32: V->SetAsCardinal(static_cast<Cardinal>(X)); break;
      case bftDate: V->SetAsMdbDate(static_cast<std::int32_t>(X)); break;
      default: V->SetAsMdbTime(static_cast<std::int32_t>(X)); break;
    }
  }
};

void TMdbVariant::Add(const TMdbVariant* Value) {
  if (IsStringBaseType(FDataType) || IsStringBaseType(Value->FDataType)) {
    if (JoinedText(FDataType, Value->FDataType) == bftWideVarchar)
      SetAsWideString(AsWideString() + Value->AsWideString());
    else
      SetAsString(AsString() + Value->AsString());
    return;
  }
  TMdbOperatorFrame::Run(this, Value, TOp::Add);
}

void TMdbVariant::Sub(const TMdbVariant* Value) { TMdbOperatorFrame::Run(this, Value, TOp::Sub); }
void TMdbVariant::Mul(const TMdbVariant* Value) { TMdbOperatorFrame::Run(this, Value, TOp::Mul); }

void TMdbVariant::Division(const TMdbVariant* Value) {
  try {
    TMdbOperatorFrame::Run(this, Value, TOp::Div);
  } catch (const EMdbException&) {
    throw;
  } catch (const Exception& E) {
    throw EMdbException(EMdbDivisionError, {E.Message()});
  }
}

void TMdbVariant::AndData(const TMdbVariant* Value) { TMdbOperatorFrame::Run(this, Value, TOp::And); }
void TMdbVariant::OrData(const TMdbVariant* Value) { TMdbOperatorFrame::Run(this, Value, TOp::Or); }
void TMdbVariant::XorData(const TMdbVariant* Value) { TMdbOperatorFrame::Run(this, Value, TOp::Xor); }

void TMdbVariant::ShlData(const TMdbVariant* Value) { TMdbOperatorFrame::Run(this, Value, TOp::Shl); }
void TMdbVariant::ShrData(const TMdbVariant* Value) { TMdbOperatorFrame::Run(this, Value, TOp::Shr); }

void TMdbVariant::NotData() {
  if (IsNull()) return;
  if (IsIntegerBaseType(FDataType)) {
    const Int64 V = TMdbOperatorFrame::Read(this, FDataType);
    Int64 R = ~V;
    if (FDataType == bftUnsignedInt8) R &= 0xFF;
    if (FDataType == bftUnsignedInt16) R &= 0xFFFF;
    if (FDataType == bftUnsignedInt32) R &= 0xFFFFFFFF;
    TMdbOperatorFrame::Write(this, FDataType, R);
    return;
  }
  if (FDataType == bftLogical) {
    SetAsBoolean(!AsBoolean());
    return;
  }
  ComplementType(FDataType);
}

void TMdbVariant::InvertValue() {
  if (IsNull()) return;
  switch (FDataType) {
    case bftSignedInt8: case bftSignedInt16: case bftSignedInt32: case bftSignedInt64: {
      const Int64 V = TMdbOperatorFrame::Read(this, FDataType);
      if ((FDataType == bftSignedInt64 && V == INT64_MIN) || (FDataType == bftSignedInt32 && V == INT32_MIN))
        throw EIntOverflow(String(msg::SIntOverflow));
      TMdbOperatorFrame::Write(this, FDataType, FitInt(FDataType, -V));
      return;
    }
    case bftUnsignedInt8: case bftUnsignedInt16: case bftUnsignedInt32: {
      // The negation of an unsigned value is signed: it goes into the next wider signed type, which
      // holds every negated value (the bits of -5 left in a Byte would read 251).
      const Int64 V = TMdbOperatorFrame::Read(this, FDataType);
      const TMdbBaseFieldType Wider = NegatedBaseType(FDataType);
      Clear(Wider);
      TMdbOperatorFrame::Write(this, Wider, -V);
      return;
    }
    case bftSingle: SetAsSingle(-AsSingle()); return;
    case bftDouble: SetAsDouble(-AsDouble()); return;
    case bftExtended: SetAsExtended(-AsExtended()); return;
    case bftCurrency: SetAsCurrency(-AsCurrency()); return;
    // A negated time of day is the time as far before midnight, which midnight itself is not.
    case bftTime: {
      const Int64 R = Int64{kMdbMSecsPerDay} - AsMdbTime();
      RefuseOffCalendarNegation(IsMdbTimeOfDay(R), FDataType);
      SetAsMdbTime(static_cast<std::int32_t>(R));
      return;
    }
    case bftLogical: SetAsBoolean(!AsBoolean()); return;
    // A date, a date-time and what no number is (refused).
    default: NegationType(FDataType); return;
  }
}

void TMdbVariant::ModData(TMdbVariant* Value) {
  if (IsNull() || !IsNumericBaseType(FDataType) || !IsNumericBaseType(Value->FDataType)) {
    Clear(bftSignedInt64);
    return;
  }
  Cast(bftSignedInt64);
  Value->Cast(bftSignedInt64);
  const Int64 A = AsInt64();
  const Int64 B = Value->AsInt64();
  if (B == 0) DivByZero();
  SetAsInt64(B == -1 ? 0 : A % B);
}
