#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/runtime/tests/MdbTestSupport.h"

namespace {

using MdbCompareTest = MdbRuntimeTest;

TEST_F(MdbCompareTest, NullsFoldedOrReported) {
  TMdbVariant Null(bftSignedInt32), Five;
  Five.SetAsInteger(5);
  EXPECT_EQ(Null.Compare(&Five, false, false, false), cmprLower);
  EXPECT_EQ(Five.Compare(&Null, false, false, false), cmprGreater);
  EXPECT_EQ(Null.Compare(&Null, false, false, false), cmprEqual);
  EXPECT_EQ(Null.Compare(&Five, true, false, false), cmprLeftNull);
  EXPECT_EQ(Five.Compare(&Null, true, false, false), cmprRightNull);
  EXPECT_EQ(Null.Compare(&Null, true, false, false), cmprBothNull);
}

TEST_F(MdbCompareTest, MixedTypes) {
  auto Int = [](std::int32_t V) { auto* P = new TMdbVariant; P->SetAsInteger(V); return std::unique_ptr<TMdbVariant>(P); };
  auto Dbl = [](double V) { auto* P = new TMdbVariant; P->SetAsDouble(V); return std::unique_ptr<TMdbVariant>(P); };
  auto Txt = [](const char* V) { auto* P = new TMdbVariant; P->SetAsString(V); return std::unique_ptr<TMdbVariant>(P); };
  auto Wide = [](const char16_t* V) { auto* P = new TMdbVariant; P->SetAsWideString(V); return std::unique_ptr<TMdbVariant>(P); };
  EXPECT_EQ(Int(3)->Compare(Dbl(3.0).get(), false, false, false), cmprEqual);
  EXPECT_EQ(Dbl(2.5)->Compare(Int(3).get(), false, false, false), cmprLower);
  TMdbVariant Big, One;
  Big.SetAsCardinal(4000000000u);
  One.SetAsCardinal(1);
  EXPECT_EQ(Big.Compare(&One, false, false, false), cmprGreater);
  EXPECT_EQ(Txt("abc")->Compare(Wide(u"ABC").get(), false, true, false), cmprEqual);
  EXPECT_NE(Txt("abc")->Compare(Wide(u"ABC").get(), false, false, false), cmprEqual);
  EXPECT_EQ(Txt("abcdef")->Compare(Txt("abc").get(), false, false, true), cmprEqual);
  EXPECT_EQ(Txt("abcdef")->Compare(Txt("abc").get(), false, false, false), cmprGreater);
  EXPECT_NE(Txt("ab")->Compare(Txt("abc").get(), false, false, true), cmprEqual);
  EXPECT_EQ(Txt("10")->Compare(Int(9).get(), false, false, false), cmprLower);
  EXPECT_EQ(Txt("a")->Compare(Txt("b").get(), false, false, false), cmprLower);
  EXPECT_EQ(Txt("1")->Compare(Txt("a").get(), false, false, false), cmprLower);
  EXPECT_EQ(Txt("b")->Compare(Txt("A").get(), false, true, false), cmprGreater);
}

// Numbers of two types compare without a buffer for the conversion; the answer must be the one of
// both values first cast to their common type, where that cast holds both. Where it refuses one (a
// LARGEINT beyond MONEY's range), the comparison still answers.
TEST_F(MdbCompareTest, NumbersOfTwoTypesAsTheirCommonType) {
  struct TNumber {
    TMdbBaseFieldType Type;
    double Value;
  };
  const TNumber Numbers[] = {
      {bftSignedInt8, -1},       {bftSignedInt8, 100},     {bftSignedInt16, -300},   {bftSignedInt16, 960},
      {bftSignedInt32, 960},     {bftSignedInt32, -7},     {bftSignedInt64, 1e15},   {bftSignedInt64, -1},
      {bftUnsignedInt8, 255},    {bftUnsignedInt16, 960},  {bftUnsignedInt32, 4e9},  {bftSingle, 0.1},
      {bftSingle, 960},          {bftDouble, 0.1},         {bftDouble, 959.99},      {bftDouble, 960},
      {bftDouble, -1e300},       {bftDouble, std::nan("")}, {bftCurrency, 960},      {bftExtended, 960.5},
  };
  const auto Make = [](const TNumber& N) {
    TMdbVariant D;
    D.SetAsDouble(N.Value);
    auto V = std::make_unique<TMdbVariant>();
    V->Assign(&D, true, false);
    if (N.Type != bftDouble) V->Cast(N.Type);
    return V;
  };
  // The result, or -1 for a refusal.
  const auto Outcome = [](const std::function<TMdbCompareResult()>& F) {
    try {
      return static_cast<int>(F());
    } catch (...) {
      return -1;
    }
  };
  for (const TNumber& A : Numbers) {
    for (const TNumber& B : Numbers) {
      if (A.Type == B.Type) continue;
      const auto L = Make(A), R = Make(B);
      const TMdbBaseFieldType T = CommonBaseFieldType(A.Type, B.Type);
      const int Direct = Outcome([&] { return L->Compare(R.get(), false, false, false); });
      const int Cast = Outcome([&] {
        TMdbVariant CL, CR;
        CL.Assign(L.get(), true, false);
        CR.Assign(R.get(), true, false);
        CL.Cast(T);
        CR.Cast(T);
        return CL.Compare(&CR, false, false, false);
      });
      if (Cast == -1) {
        EXPECT_NE(Direct, -1) << BaseFieldTypeName(A.Type) << " " << A.Value << " / " << BaseFieldTypeName(B.Type);
        continue;
      }
      EXPECT_EQ(Direct, Cast) << BaseFieldTypeName(A.Type) << " " << A.Value << " / " << BaseFieldTypeName(B.Type) << " "
                              << B.Value;
    }
  }
}

TEST_F(MdbCompareTest, DatesTimesAndLogicals) {
  TMdbVariant D, DT, T;
  D.SetAsMdbDate(738000);
  DT.SetAsMdbDateTime({738000, 5000});
  T.SetAsMdbTime(5000);
  EXPECT_EQ(D.Compare(&DT, false, false, false), cmprEqual);
  EXPECT_EQ(DT.Compare(&D, false, false, false), cmprEqual);
  EXPECT_EQ(T.Compare(&DT, false, false, false), cmprEqual);
  TMdbVariant A, B;
  A.SetAsMdbDateTime({10, 5});
  B.SetAsMdbDateTime({10, 6});
  EXPECT_EQ(A.Compare(&B, false, false, false), cmprLower);
  TMdbVariant F, Tr;
  F.SetAsBoolean(false);
  Tr.SetAsBoolean(true);
  EXPECT_EQ(F.Compare(&Tr, false, false, false), cmprLower);
  EXPECT_EQ(Tr.Compare(&Tr, false, false, false), cmprEqual);
}

// A DATE, a TIME and a DATETIME that hold one moment compare equal, in either order, and order by that
// moment (in their common type: a DATE beside a TIME at its midnight, the TIME on 1899-12-30). A
// date-time whose date or time half is left empty (the no-date and no-time markers) is the moment it
// stands for, and hashes as it does: a date at its midnight, a time on day zero.
TEST_F(MdbCompareTest, OneMomentIsEqualInEveryTypeThatHoldsIt) {
  struct TSide {
    TMdbBaseFieldType Type;
    std::int32_t Date, Time;
  };
  struct TCase {
    TSide A, B;
    TMdbCompareResult Want;
  };
  constexpr std::int32_t kDay0 = kMdbDateDelta, k6h = 21600000, kLast = 86399999;
  const TCase Cases[] = {
      {{bftDate, kDay0, 0}, {bftTime, 0, 0}, cmprEqual},
      {{bftDate, kDay0, 0}, {bftTime, 0, 1}, cmprLower},
      {{bftDate, kDay0 - 1, 0}, {bftTime, 0, 0}, cmprLower},
      {{bftDate, kDay0 + 1, 0}, {bftTime, 0, kLast}, cmprGreater},
      {{bftDate, 1, 0}, {bftTime, 0, 0}, cmprLower},
      {{bftDate, kMdbLastDay, 0}, {bftTime, 0, kLast}, cmprGreater},
      {{bftDateTime, 738960, kMdbNoTime}, {bftDateTime, 738960, 0}, cmprEqual},
      {{bftDateTime, 738960, kMdbNoTime}, {bftDateTime, 738960, 1}, cmprLower},
      {{bftDateTime, 738960, kMdbNoTime}, {bftDateTime, 738959, kLast}, cmprGreater},
      {{bftDateTime, kMdbNoDate, k6h}, {bftDateTime, kDay0, k6h}, cmprEqual},
      {{bftDateTime, kMdbNoDate, k6h}, {bftTime, 0, k6h}, cmprEqual},
      {{bftDateTime, kMdbNoDate, k6h}, {bftDate, kDay0, 0}, cmprEqual},
      {{bftDateTime, 738960, kMdbNoTime}, {bftDate, 738960, 0}, cmprEqual},
      {{bftDateTime, 738960, kMdbNoTime}, {bftTime, 0, 0}, cmprEqual},
      {{bftDateTime, kDay0 - 1, k6h}, {bftDateTime, kDay0, 0}, cmprLower},
      {{bftDateTime, kDay0, 0}, {bftTime, 0, 0}, cmprEqual},
      {{bftDateTime, 738960, k6h}, {bftDate, 738960, 0}, cmprEqual},
      {{bftDateTime, 738960, k6h}, {bftTime, 0, k6h}, cmprEqual},
  };
  const auto Make = [](const TSide& S, TMdbVariant& V) {
    if (S.Type == bftDate) V.SetAsMdbDate(S.Date);
    else if (S.Type == bftTime) V.SetAsMdbTime(S.Time);
    else V.SetAsMdbDateTime({S.Date, S.Time});
  };
  const auto Mirror = [](TMdbCompareResult R) { return R == cmprLower ? cmprGreater : R == cmprGreater ? cmprLower : R; };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.A.Type) + " " + std::to_string(C.A.Date) + " " + std::to_string(C.A.Time) + " with " +
                 std::to_string(C.B.Type) + " " + std::to_string(C.B.Date) + " " + std::to_string(C.B.Time));
    TMdbVariant A, B;
    Make(C.A, A);
    Make(C.B, B);
    EXPECT_EQ(A.Compare(&B, false, false, false), C.Want);
    EXPECT_EQ(B.Compare(&A, false, false, false), Mirror(C.Want));
    EXPECT_EQ(A.Compare(&B, true, false, false), C.Want);
    if (C.Want == cmprEqual && C.A.Type == C.B.Type) {
      EXPECT_EQ(A.GetBinaryHash(), B.GetBinaryHash());
    }
    // Each side cast to the common type is the moment the comparison used.
    const TMdbBaseFieldType Common = CommonBaseFieldType(C.A.Type, C.B.Type);
    A.Cast(Common);
    B.Cast(Common);
    EXPECT_EQ(A.Compare(&B, false, false, false), C.Want);
    if (C.Want == cmprEqual) {
      EXPECT_EQ(A.GetBinaryHash(), B.GetBinaryHash());
    }
  }
}

TEST_F(MdbCompareTest, Errors) {
  TMdbVariant L, D;
  L.SetAsBoolean(true);
  D.SetAsMdbDate(1);
  EXPECT_EQ(NativeCodeOf([&] { L.Compare(&D, false, false, false); }), 30044);
}

// A byte string (BLOB, BYTES, VARBYTES) has no order and meets no value: one refusal, 30044, beside
// another of its own kind or of another byte kind as beside a number, a text or a date, in either
// order, whatever the comparison's flags.
TEST_F(MdbCompareTest, ByteStringsMeetNothing) {
  const auto Make = [](TMdbBaseFieldType T) {
    auto V = std::make_unique<TMdbVariant>();
    switch (T) {
      case bftSignedInt32: V->SetAsInteger(120); break;
      case bftVarchar: V->SetAsString("x"); break;
      case bftDate: V->SetAsMdbDate(738960); break;
      default: V->SetData("x", 2, T, true, false); break;
    }
    return V;
  };
  const TMdbBaseFieldType Bytes[] = {bftBlob, bftBytes, bftVarBytes};
  const TMdbBaseFieldType Others[] = {bftBlob, bftBytes, bftVarBytes, bftSignedInt32, bftVarchar, bftDate};
  for (const TMdbBaseFieldType A : Bytes)
    for (const TMdbBaseFieldType B : Others) {
      SCOPED_TRACE(BaseFieldTypeName(A) + " with " + BaseFieldTypeName(B));
      const auto X = Make(A), Y = Make(B);
      for (const bool NullLogic : {false, true}) {
        EXPECT_EQ(NativeCodeOf([&] { X->Compare(Y.get(), NullLogic, false, false); }), 30044);
        EXPECT_EQ(NativeCodeOf([&] { Y->Compare(X.get(), NullLogic, true, false); }), 30044);
      }
    }
}

TEST_F(MdbCompareTest, ClobAgainstText) {
  TMdbVariant Clob, Txt;
  Clob.SetData("xyz", 3, bftClob, true, false);
  Txt.SetAsString("xyz");
  EXPECT_EQ(Clob.Compare(&Txt, false, false, false), cmprEqual);
  EXPECT_EQ(Txt.Compare(&Clob, false, false, false), cmprEqual);
  TMdbVariant Less;
  Less.SetAsString("xya");
  EXPECT_EQ(Clob.Compare(&Less, false, false, false), cmprGreater);
  EXPECT_EQ(Less.Compare(&Clob, false, false, false), cmprLower);
  TMdbVariant NullClob(bftClob);
  EXPECT_EQ(Txt.Compare(&NullClob, false, false, false), cmprGreater);
}

// A BLOB's bytes are no characters of either width: beside any text it has no common type and is
// refused as any such pair is, in either order.
TEST_F(MdbCompareTest, BlobAgainstTextIsRefused) {
  TMdbVariant Blob;
  Blob.SetData("abc", 4, bftBlob, true, false);
  const std::pair<const void*, std::int32_t> Narrow{"abc", 4}, Wide{u"abc", 8};
  for (const TMdbBaseFieldType T : {bftChar, bftVarchar, bftWideChar, bftWideVarchar}) {
    SCOPED_TRACE(BaseFieldTypeName(T));
    TMdbVariant Text;
    const auto& Bytes = IsWideStringBaseType(T) ? Wide : Narrow;
    Text.SetData(Bytes.first, Bytes.second, T, true, false);
    EXPECT_EQ(NativeCodeOf([&] { Blob.Compare(&Text, false, false, false); }), 30044);
    EXPECT_EQ(NativeCodeOf([&] { Text.Compare(&Blob, false, true, false); }), 30044);
    EXPECT_EQ(NativeCodeOf([&] { Text.Compare(&Blob, true, false, false); }), 30044);
  }
}

// A MEMO or WIDEMEMO meets a text of the other width in a wide type: its characters are compared
// whatever the code page could hold of them.
TEST_F(MdbCompareTest, LargeTextAgainstTextOfTheOtherWidth) {
  const char16_t Accented[] = u"\u00C9t\u00E9";  // "Été", then a zero unit
  TMdbVariant WideLob, Narrow;
  WideLob.SetData(Accented, sizeof Accented, bftWideClob, true, false);
  Narrow.SetAsString("b");
  EXPECT_EQ(WideLob.Compare(&Narrow, false, false, false), cmprGreater);
  EXPECT_EQ(Narrow.Compare(&WideLob, false, false, false), cmprLower);
  EXPECT_EQ(WideLob.Compare(&Narrow, false, true, false), cmprGreater);
  TMdbVariant WideText;
  WideText.SetData(Accented, sizeof Accented, bftWideVarchar, true, false);
  TMdbVariant NarrowLob;
  NarrowLob.SetData("f", 2, bftClob, true, false);
  EXPECT_EQ(NarrowLob.Compare(&WideText, false, false, false), cmprGreater);
  EXPECT_EQ(WideText.Compare(&NarrowLob, false, false, false), cmprLower);
  EXPECT_EQ(WideText.Compare(&WideLob, false, false, false), cmprEqual);
}

TEST_F(MdbCompareTest, Hashes) {
  TMdbVariant Null(bftDouble);
  EXPECT_EQ(Null.GetBinaryHash(), 0x73B58EAFu);
  TMdbVariant Empty;
  const char Zero[1] = {0};
  Empty.SetData(Zero, 1, bftVarchar, true, false);
  EXPECT_EQ(Empty.GetBinaryHash(), 0xDE3C6A08u);
  TMdbVariant A, B, C;
  A.SetData("abc\0zz", 6, bftVarchar, true, false);
  B.SetData("abc\0qq", 6, bftVarchar, true, false);
  C.SetData("abc", 4, bftChar, true, false);
  EXPECT_EQ(A.GetBinaryHash(), B.GetBinaryHash());
  EXPECT_EQ(A.GetBinaryHash(), C.GetBinaryHash());
  TMdbVariant I32, I64;
  I32.SetAsInteger(7);
  I64.SetAsInt64(7);
  EXPECT_NE(I32.GetBinaryHash(), I64.GetBinaryHash());
  // Short values add their bytes to the CRC.
  EXPECT_EQ(I32.GetBinaryHash(), CalcCRC32(0xDE3C6A08u, I32.PData(), 4) + 7u);
}

}  // namespace
