// Comparison and hashing of values. Character values go through the platform's one locale comparison
// (CompareStringA / CompareStringW, user default locale, string sort), so that filters, index keys and
// CHECK bounds order texts alike. Values of equal type are compared in place: no buffer is taken.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "platform/rtl/Extended.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/Collation.h"

namespace {

struct TSide {
  const Byte* P = nullptr;
  std::int32_t Size = 0;
};

template <class T>
T Load(const Byte* P, std::int32_t Size) {
  T V{};
  std::memcpy(&V, P, std::min<std::size_t>(sizeof(T), static_cast<std::size_t>(Size)));
  return V;
}

template <class T>
TMdbCompareResult Order(T A, T B) {
  if (A == B) return cmprEqual;
  return A < B ? cmprLower : cmprGreater;
}

// NaN sorts before every number and equals another NaN, so an ordering stays total.
template <class T>
TMdbCompareResult OrderFloat(T A, T B) {
  const bool NA = A != A, NB = B != B;
  if (NA || NB) return NA && NB ? cmprEqual : (NA ? cmprLower : cmprGreater);
  return Order(A, B);
}

// Units before the terminator, never past the buffer.
std::int32_t Text8Length(const TSide& S) {
  const void* Z = std::memchr(S.P, 0, static_cast<std::size_t>(S.Size));
  return Z ? static_cast<std::int32_t>(static_cast<const Byte*>(Z) - S.P) : S.Size;
}

std::int32_t TextWLength(const TSide& S) {
  const std::int32_t Units = S.Size / 2;
  std::int32_t N = 0;
  while (N < Units && (S.P[2 * N] != 0 || S.P[2 * N + 1] != 0)) ++N;
  return N;
}

TMdbCompareResult FromCollation(int R, int Code) {
  switch (R) {
    case sys::CSTR_LESS_THAN: return cmprLower;
    case sys::CSTR_EQUAL: return cmprEqual;
    case sys::CSTR_GREATER_THAN: return cmprGreater;
    default: throw EMdbException(Code, SMdbUnknownReturnCode, {R});
  }
}

TMdbCompareResult CompareIn(TMdbBaseFieldType T, const TSide& L, const TSide& R, bool CaseInsensitive, std::int32_t N) {
  const std::uint32_t Flags = sys::SORT_STRINGSORT | (CaseInsensitive ? sys::NORM_IGNORECASE : 0);
  switch (T) {
    case bftChar:
    case bftVarchar:
    case bftClob: {
      std::int32_t LL = Text8Length(L), RL = Text8Length(R);
      if (N >= 0) {
        LL = std::min(LL, N);
        RL = std::min(RL, N);
      }
      return FromCollation(sys::CompareStringA(sys::LOCALE_USER_DEFAULT, Flags, reinterpret_cast<const char*>(L.P), LL,
                                               reinterpret_cast<const char*>(R.P), RL),
                           30045);
    }
    case bftWideChar:
    case bftWideVarchar:
    case bftWideClob: {
      std::int32_t LL = TextWLength(L), RL = TextWLength(R);
      if (N >= 0) {
        LL = std::min(LL, N);
        RL = std::min(RL, N);
      }
      // The units are copied out only when the buffer is not 2-byte aligned (a record buffer).
      String LB, RB;
      const char16_t* LP = reinterpret_cast<const char16_t*>(L.P);
      const char16_t* RP = reinterpret_cast<const char16_t*>(R.P);
      if (reinterpret_cast<std::uintptr_t>(L.P) % 2) {
        LB.resize(static_cast<std::size_t>(LL));
        std::memcpy(LB.data(), L.P, static_cast<std::size_t>(LL) * 2);
        LP = LB.data();
      }
      if (reinterpret_cast<std::uintptr_t>(R.P) % 2) {
        RB.resize(static_cast<std::size_t>(RL));
        std::memcpy(RB.data(), R.P, static_cast<std::size_t>(RL) * 2);
        RP = RB.data();
      }
      return FromCollation(sys::CompareStringW(sys::LOCALE_USER_DEFAULT, Flags, LP, LL, RP, RL), 30046);
    }
    case bftSignedInt8: return Order(Load<std::int8_t>(L.P, L.Size), Load<std::int8_t>(R.P, R.Size));
    case bftSignedInt16: return Order(Load<std::int16_t>(L.P, L.Size), Load<std::int16_t>(R.P, R.Size));
    case bftSignedInt32:
    case bftDate:
    case bftTime: return Order(Load<std::int32_t>(L.P, L.Size), Load<std::int32_t>(R.P, R.Size));
    case bftSignedInt64: return Order(Load<Int64>(L.P, L.Size), Load<Int64>(R.P, R.Size));
    case bftUnsignedInt8: return Order(Load<std::uint8_t>(L.P, L.Size), Load<std::uint8_t>(R.P, R.Size));
    case bftUnsignedInt16: return Order(Load<std::uint16_t>(L.P, L.Size), Load<std::uint16_t>(R.P, R.Size));
    case bftUnsignedInt32: return Order(Load<std::uint32_t>(L.P, L.Size), Load<std::uint32_t>(R.P, R.Size));
    case bftSingle: return OrderFloat(Load<float>(L.P, L.Size), Load<float>(R.P, R.Size));
    case bftDouble:
    case bftCurrency: return OrderFloat(Load<double>(L.P, L.Size), Load<double>(R.P, R.Size));
    case bftExtended: {
      const auto A = Load<TExtended80Rec>(L.P, L.Size);
      const auto B = Load<TExtended80Rec>(R.P, R.Size);
      return OrderFloat(ExtendedToDouble(A), ExtendedToDouble(B));
    }
    case bftDateTime: {
      const TMdbDateTime A = MdbMoment(Load<TMdbDateTime>(L.P, L.Size));
      const TMdbDateTime B = MdbMoment(Load<TMdbDateTime>(R.P, R.Size));
      if (A.Date != B.Date) return Order(A.Date, B.Date);
      return Order(A.Time, B.Time);
    }
    case bftLogical:
      return Order(Load<Word>(L.P, L.Size) != 0 ? 1 : 0, Load<Word>(R.P, R.Size) != 0 ? 1 : 0);
    default:
      throw EMdbException(EMdbUnknownDataTypeQuoted30047, {BaseFieldTypeNameW(T)});
  }
}

// Two numbers of different types (integers, floats, MONEY) compare by their exact values, read in
// place: no buffer for a conversion (a filter compares a column with a constant of another type on
// every row), and no common type whose rounding would make two numbers equal (INTEGER 16777217 read
// as a SINGLE, or LARGEINT 2^53 + 1 as a DOUBLE). A source shorter than its type reads zero-padded,
// as a conversion reads it.
struct TNumber {
  bool IsInteger = false;
  Int64 I = 0;
  double D = 0;
};

bool NumberOf(TMdbBaseFieldType T, const Byte* P, std::int32_t Size, TNumber& N) {
  // No bytes: the conversion refuses them.
  if (P == nullptr || Size <= 0) return false;
  Byte B[10] = {};
  std::memcpy(B, P, static_cast<std::size_t>(std::clamp(Size, 0, 10)));
  N.IsInteger = true;
  switch (T) {
    case bftSignedInt8: N.I = Load<std::int8_t>(B, 8); return true;
    case bftSignedInt16: N.I = Load<std::int16_t>(B, 8); return true;
    case bftSignedInt32: N.I = Load<std::int32_t>(B, 8); return true;
    case bftSignedInt64: N.I = Load<Int64>(B, 8); return true;
    case bftUnsignedInt8: N.I = Load<std::uint8_t>(B, 8); return true;
    case bftUnsignedInt16: N.I = Load<std::uint16_t>(B, 8); return true;
    case bftUnsignedInt32: N.I = Load<std::uint32_t>(B, 8); return true;
    default: break;
  }
  N.IsInteger = false;
  switch (T) {
    case bftSingle: N.D = Load<float>(B, 8); return true;
    case bftDouble: case bftCurrency: N.D = Load<double>(B, 8); return true;
    case bftExtended: N.D = ExtendedToDouble(Load<TExtended80Rec>(B, 10)); return true;
    default: return false;
  }
}

// An integer against a float, exactly (NaN sorts first, as in OrderFloat).
TMdbCompareResult OrderIntFloat(Int64 I, double D) {
  if (D != D) return cmprGreater;
  if (D >= 0x1p63) return cmprLower;
  if (D < -0x1p63) return cmprGreater;
  const double Whole = std::trunc(D);
  const Int64 J = static_cast<Int64>(Whole);
  if (I != J) return I < J ? cmprLower : cmprGreater;
  const double Fraction = D - Whole;
  return Fraction > 0 ? cmprLower : (Fraction < 0 ? cmprGreater : cmprEqual);
}

TMdbCompareResult OrderNumbers(const TNumber& L, const TNumber& R) {
  if (L.IsInteger && R.IsInteger) return Order(L.I, R.I);
  if (!L.IsInteger && !R.IsInteger) return OrderFloat(L.D, R.D);
  if (L.IsInteger) return OrderIntFloat(L.I, R.D);
  const TMdbCompareResult Reversed = OrderIntFloat(R.I, L.D);
  return Reversed == cmprEqual ? cmprEqual : (Reversed == cmprLower ? cmprGreater : cmprLower);
}

TMdbCompareResult FoldNulls(TMdbCompareResult R, bool TrueFalseNullLogic) {
  if (TrueFalseNullLogic) return R;
  switch (R) {
    case cmprLeftNull: return cmprLower;
    case cmprRightNull: return cmprGreater;
    case cmprBothNull: return cmprEqual;
    default: return R;
  }
}

}  // namespace

TMdbCompareResult TMdbVariant::Compare(const TMdbVariant* Value, bool TrueFalseNullLogic, bool CaseInsensitive,
                                       bool PartialKey) const {
  // A MEMO or WIDEMEMO meets a text as the text it holds. A BLOB's bytes are no characters of either
  // width: it has no common type with a text, and is refused below as with any type it does not meet.
  const auto IsLargeText = [](TMdbBaseFieldType T) { return T == bftClob || T == bftWideClob; };
  if (!Value->IsNull() && !FIsNull) {
    if (IsLargeText(Value->FDataType) && IsCharBaseType(FDataType))
      return FoldNulls(Value->CompareMemoAndAnsiString(true, this, TrueFalseNullLogic, CaseInsensitive, PartialKey),
                       TrueFalseNullLogic);
    if (IsLargeText(FDataType) && IsCharBaseType(Value->FDataType))
      return FoldNulls(CompareMemoAndAnsiString(false, Value, TrueFalseNullLogic, CaseInsensitive, PartialKey),
                       TrueFalseNullLogic);
  }
  const std::int32_t N = PartialKey ? Value->StrLen() : -1;
  const bool LN = IsNull(), RN = Value->IsNull();
  if (LN || RN) return FoldNulls(LN && RN ? cmprBothNull : (LN ? cmprLeftNull : cmprRightNull), TrueFalseNullLogic);

  const TMdbBaseFieldType T =
      FDataType == Value->FDataType ? FDataType : CommonBaseFieldType(FDataType, Value->FDataType);
  // A byte string has no order and meets no value, another of its own kind included: one refusal for
  // every pair it is in, as for two types that do not meet.
  if (T == bftUnknown || IsByteStringBaseType(T))
    throw EMdbException(EMdbIncompatibleCompare, {BaseFieldTypeNameW(FDataType), BaseFieldTypeNameW(Value->FDataType)});
  if (FDataType != Value->FDataType) {
    TNumber LNum, RNum;
    if (NumberOf(FDataType, FPData, FDataSize, LNum) &&
        NumberOf(Value->FDataType, Value->FPData, Value->FDataSize, RNum))
      return OrderNumbers(LNum, RNum);
  }
  TMdbBufferOwner LeftTemp, RightTemp;
  TSide L{FPData, FDataSize}, R{Value->FPData, Value->FDataSize};
  std::int32_t Size = 0;
  // A side converted into a date kind is read as a day (milliseconds beside a TIME) as CAST reads it,
  // and refused where CAST refuses it: a number is no date outside the calendar, and the no-date mark
  // would otherwise meet 1899-12-30.
  if (FDataType != T && !IsSameStringWidth(T, FDataType)) {
    LeftTemp.Reset(ConvertData(FPData, FDataSize, FDataType, T, Size));
    L = {LeftTemp.Get(), Size};
    CheckCalendarData(T, L.P, FDataType);
  }
  if (Value->FDataType != T && !IsSameStringWidth(T, Value->FDataType)) {
    RightTemp.Reset(ConvertData(Value->FPData, Value->FDataSize, Value->FDataType, T, Size));
    R = {RightTemp.Get(), Size};
    CheckCalendarData(T, R.P, Value->FDataType);
  }
  if (!L.P || !R.P) throw EMdbException(EMdbValueIsNull30140);
  return CompareIn(T, L, R, CaseInsensitive, N);
}

TMdbCompareResult TMdbVariant::CompareMemoAndAnsiString(bool ReverseResult, const TMdbVariant* Str, bool,
                                                        bool CaseInsensitive, bool PartialKey) const {
  const std::int32_t N = PartialKey ? Str->StrLen() : -1;
  const bool BlobNull = IsNull(), StrNull = Str->IsNull();
  const bool LN = ReverseResult ? StrNull : BlobNull;
  const bool RN = ReverseResult ? BlobNull : StrNull;
  if (LN || RN) return LN && RN ? cmprBothNull : (LN ? cmprLeftNull : cmprRightNull);
  const bool WideText = IsWideStringBaseType(Str->FDataType);
  const std::int32_t W = WideText ? 2 : 1;
  if (FDataType == bftWideClob && !WideText) {
    // A WIDEMEMO and an 8-bit text meet in a wide type: the text is widened, as a cast widens it, and
    // no character of the large text is lost to the code page (which would make 'É' sort before 'b').
    const TSide Narrow{Str->FPData, Str->FDataSize};
    const std::u16string U = sys::AnsiToUtf16(
        std::string_view(reinterpret_cast<const char*>(Narrow.P), static_cast<std::size_t>(Text8Length(Narrow))));
    const TSide Wide{reinterpret_cast<const Byte*>(U.data()), static_cast<std::int32_t>(U.size() * 2)};
    const TSide Lob{FPData, FDataSize};
    const std::int32_t Units = N >= 0 ? static_cast<std::int32_t>(U.size()) : -1;
    return ReverseResult ? CompareIn(bftWideVarchar, Wide, Lob, CaseInsensitive, Units)
                         : CompareIn(bftWideVarchar, Lob, Wide, CaseInsensitive, Units);
  }
  // A MEMO meets a wide text in the text's type: its characters are widened through the code page.
  const bool OtherWidth = FDataType == bftClob && WideText;
  TMdbBufferOwner Copy;
  std::int32_t Size = FDataSize;
  if (OtherWidth) {
    const TSide Lob{FPData, FDataSize};
    const std::u16string U = sys::AnsiToUtf16(
        std::string_view(reinterpret_cast<const char*>(Lob.P), static_cast<std::size_t>(Text8Length(Lob))));
    Size = static_cast<std::int32_t>(U.size() * 2);
    Copy.Reset(MdbMemoryManager->AllocMem(Int64(Size) + W));
    if (Size > 0) std::memcpy(Copy.Get(), U.data(), U.size() * 2);
  } else {
    Copy.Reset(MdbMemoryManager->AllocMem(Int64(FDataSize) + W));
    std::memcpy(Copy.Get(), FPData, static_cast<std::size_t>(FDataSize));
  }
  std::memset(Copy.Get() + Size, 0, static_cast<std::size_t>(W));
  const TSide Blob{Copy.Get(), Size + W};
  const TSide Text{Str->FPData, Str->FDataSize};
  return ReverseResult ? CompareIn(Str->FDataType, Text, Blob, CaseInsensitive, N)
                       : CompareIn(Str->FDataType, Blob, Text, CaseInsensitive, N);
}

std::uint32_t TMdbVariant::GetBinaryHash() const {
  if (FIsNull || !FPData) return kMdbNullHash;
  std::int32_t L = FDataSize;
  if (!FIsBLOB && IsStringBaseType(FDataType)) L = IsWideStringBaseType(FDataType) ? 2 * TextUnits() : TextUnits();
  const Byte* P = FPData;
  // A date-time hashes as the moment it compares as.
  TMdbDateTime Moment;
  if (FDataType == bftDateTime && L >= static_cast<std::int32_t>(sizeof Moment)) {
    Moment = MdbMoment(Load<TMdbDateTime>(P, L));
    P = reinterpret_cast<const Byte*>(&Moment);
    L = sizeof Moment;
  }
  // Any non-zero Boolean is True, whoever wrote it (another writer's 0x0001 among them): every True
  // hashes as the 0xFFFF this engine writes, so that the duplicate searches it keys find them one.
  Byte Logical[2];
  if (FDataType == bftLogical) {
    std::memset(Logical, Load<Word>(P, L) != 0 ? 0xFF : 0, sizeof Logical);
    P = Logical;
    L = sizeof Logical;
  }
  std::uint32_t H = CalcCRC32(kMdbHashSeed, P, L);
  if (L <= kMdbHashByteSumLimit)
    for (std::int32_t i = 0; i < L; ++i) H += P[i];
  return H;
}
