/*
 * Checks the engine's type tables and conversions: lookups among base types, advanced types,
 * platform field types and SQL type names, where the first matching row wins and unmatched
 * platform types raise; type predicates; moments converted to a day number counted from 0001-01-01
 * as day 1 with a millisecond time of day, and back; byte lengths and data sizes per type; and
 * copies of values into memory from the engine's memory manager, which the caller frees.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <utility>

#include "engines/mdb/runtime/MdbConst.h"
#include "engines/mdb/runtime/MdbMemory.h"
#include "platform/rtl/SysUtils.h"
#include "engines/mdb/runtime/MdbTypeTable.h"
#include "engines/mdb/runtime/tests/MdbTestSupport.h"
#include "platform/rtl/DateTime.h"

namespace {

using MdbTypeTableTest = MdbRuntimeTest;

// Several platform types share one advanced type, such as ftGuid mapping to aftChar and three
// kinds to aftBlob, so a reverse lookup gives the first row's type: aftAutoIncLargeint returns
// ftLargeint and bftSignedInt64.
TEST_F(MdbTypeTableTest, LookupsTakeTheFirstMatchingRow) {
  EXPECT_EQ(BaseToAdvancedFieldType(bftSignedInt32), aftInteger);
  EXPECT_EQ(BaseToAdvancedFieldType(bftDateTime), aftDateTime);
  EXPECT_EQ(BaseToAdvancedFieldType(bftBFile), aftUnknown);
  EXPECT_EQ(AdvancedFieldTypeName(aftSmallint), "SIGNEDINT16");
  EXPECT_EQ(AdvancedFieldTypeName(aftUnknown), "Unknown");
  EXPECT_EQ(BaseFieldTypeName(bftSignedInt32), "INTEGER");
  EXPECT_EQ(BaseFieldTypeName(bftBFile), "Unknown");
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftAutoInc), aftAutoInc);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftFloat), aftDouble);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftWideString), aftWideChar);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftGuid), aftChar);
  for (TFieldType T : {ftParadoxOle, ftTypedBinary, ftDBaseOle}) EXPECT_EQ(FieldTypeToAdvancedFieldType(T), aftBlob);
  EXPECT_EQ(AdvancedFieldTypeToFieldType(aftWideChar), ftWideString);
  EXPECT_EQ(AdvancedFieldTypeToFieldType(aftBlob), ftBlob);
  EXPECT_EQ(AdvancedFieldTypeToFieldType(aftAutoIncLargeint), ftLargeint);
  EXPECT_EQ(AdvancedFieldTypeToFieldType(aftUnknown), ftUnknown);
  EXPECT_EQ(AdvancedToBaseFieldType(aftAutoIncLargeint), bftSignedInt64);
  EXPECT_EQ(AdvancedToBaseFieldType(aftUnknown), bftUnknown);
}

// Each type without a row raises 30289 with a message that quotes the type's numeric value.
TEST_F(MdbTypeTableTest, PlatformTypesWithoutARowRaise30289) {
  for (TFieldType T : {ftBCD, ftFMTBcd, ftVariant, ftSingle, ftExtended}) {
    try {
      FieldTypeToAdvancedFieldType(T);
      FAIL() << "no error for " << int(T);
    } catch (const EMdbException& E) {
      EXPECT_EQ(E.NativeError, 30289);
      EXPECT_NE(E.Message().find(u"Unknown DataType: '" + IntToStr(int(T)) + u"'"), String::npos);
    }
  }
}

// Case does not matter, so "varchar2" and "Money" find their rows, while an unknown or empty name
// gives bftUnknown; the loop checks that every stored hash equals NameCRC32Ansi of its row's SQL
// name with true passed, so the table and the names stay in step.
TEST_F(MdbTypeTableTest, SqlNamesHashUpperCased) {
  EXPECT_EQ(SQLTypeNameToBaseFieldType("varchar2"), bftVarchar);
  EXPECT_EQ(SQLTypeNameToBaseFieldType("BLOB"), bftBlob);
  EXPECT_EQ(SQLTypeNameToBaseFieldType("Money"), bftCurrency);
  EXPECT_EQ(SQLTypeNameToBaseFieldType("NUMBERISH"), bftUnknown);
  EXPECT_EQ(SQLTypeNameToBaseFieldType(""), bftUnknown);
  for (int i = 0; i < kSQLFieldTypeCount; ++i) EXPECT_EQ(SQLTypeNameCRCs[i], NameCRC32Ansi(SQLFieldTypes[i].SqlName, true));
}

// A type with no row gives an empty name rather than "Unknown".
TEST_F(MdbTypeTableTest, TypesToTypeNameTakesTheFirstRowOrNothing) {
  EXPECT_EQ(TypesToTypeName(aftBlob), "BLOB");
  EXPECT_EQ(TypesToTypeName(aftString), "STRING");
  EXPECT_EQ(TypesToTypeName(aftChar), "CHAR");
  EXPECT_EQ(TypesToTypeName(aftUnknown), "");
}

TEST_F(MdbTypeTableTest, Predicates) {
  EXPECT_TRUE(IsNumericBaseType(bftCurrency));
  EXPECT_FALSE(IsNumericBaseType(bftLogical));
  EXPECT_TRUE(IsStringBaseType(bftWideClob));
  EXPECT_FALSE(IsStringBaseType(bftBlob));
  EXPECT_TRUE(IsAutoIncAdvancedType(aftAutoIncCardinal));
  EXPECT_FALSE(IsAutoIncAdvancedType(aftSingle));
  EXPECT_TRUE(IsScalarAdvancedType(aftTimeStamp));
  EXPECT_FALSE(IsScalarAdvancedType(aftBytes));
  EXPECT_TRUE(IsWideStringAdvancedType(aftWideMemo));
}

// Moment 0.0, which is 1899-12-30, is day 693594; 0001-01-01 is day 1, and half a day is 43200000
// ms.
TEST_F(MdbTypeTableTest, DateConversions) {
  EXPECT_EQ(DateTimeToMdbDate(0), 693594);
  EXPECT_EQ(DateTimeToMdbDate(EncodeDate(1, 1, 1)), 1);
  EXPECT_EQ(DateTimeToMdbTime(0.5), 43200000);
  // Before 1899-12-30 the value is negative and its fraction counts the time forward from the day's
  // start: -1.25 is 1899-12-29 06:00, both ways.
  EXPECT_EQ(DateTimeToMdbTime(-1.25), 21600000);
  EXPECT_EQ(DateTimeToMdbDate(-1.25), 693593);
  EXPECT_DOUBLE_EQ(MdbDateTimeToDateTime({693593, 21600000}), -1.25);
  struct TCase {
    TDateTime Value;
    TMdbDateTime Engine;
  };
  // Times are milliseconds since midnight, for example 18:30 is 18.5 × 3600000 = 66600000; each
  // case must also convert back to the same moment.
  const TCase Cases[] = {
      {EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), {693593, 21600000}},
      {EncodeDateTime(1800, 1, 1, 18, 30, 0, 0), {657072, 66600000}},
      {EncodeDateTime(1553, 8, 6, 18, 0, 0, 0), {567074, 64800000}},
      {EncodeDateTime(1, 1, 1, 0, 0, 0, 1), {1, 1}},
      {EncodeDateTime(1899, 12, 30, 23, 59, 59, 999), {693594, 86399999}},
      {EncodeDateTime(2024, 3, 15, 0, 0, 0, 0), {738960, 0}},
      {EncodeDateTime(9999, 12, 31, 23, 59, 59, 999), {3652059, 86399999}},
  };
  for (const TCase& C : Cases) {
    const TMdbDateTime E = DateTimeToMdbDateTime(C.Value), X = C.Engine;
    const std::int32_t Date = E.Date, Time = E.Time, ExpectedDate = X.Date, ExpectedTime = X.Time;
    EXPECT_EQ(Date, ExpectedDate) << C.Value;
    EXPECT_EQ(Time, ExpectedTime) << C.Value;
    EXPECT_DOUBLE_EQ(MdbDateTimeToDateTime(C.Engine), C.Value);
  }
  // A time that rounds to the day's end is the next day's start, on either side of 1899-12-30.
  for (const auto& [Value, Day] : {std::pair{1.9999999999, 693596}, std::pair{-1.9999999999, 693594}}) {
    // 0.9999999999 of a day is 86399999.99 ms, which rounds to 86400000 and so becomes 0 ms on the
    // following day: 693596 for 1.9999999999.
    const TMdbDateTime E = DateTimeToMdbDateTime(Value);
    const std::int32_t Date = E.Date, Time = E.Time;
    EXPECT_EQ(Date, Day);
    EXPECT_EQ(Time, 0);
  }
  // A time of -1 adds nothing, so day 693595 alone converts to 1.0.
  EXPECT_DOUBLE_EQ(MdbDateTimeToDateTime({693595, -1}), 1.0);
  EXPECT_DOUBLE_EQ(MdbDateTimeToDateTime({693595, 43200000}), 1.5);
  EXPECT_DOUBLE_EQ(MdbDateToDateTime(kMdbNoDate), 0.0);
  EXPECT_DOUBLE_EQ(MdbTimeToDateTime(kMdbNoTime), 0.0);
  const TMdbDateTime Back = DateTimeToMdbDateTime(EncodeDateTime(2021, 3, 1, 0, 30, 0, 0));
  // 00:30 is 30 × 60000 = 1800000 ms.
  EXPECT_EQ(Back.Time, 30 * 60 * 1000);
  // 3e12 days cannot be held in an Int32 day number, so the date conversion raises.
  EXPECT_THROW(DateTimeToMdbDate(3e12), ERangeError);
  // A time keeps no day: any finite moment has a time of day, however far its day.
  EXPECT_EQ(DateTimeToMdbTime(3e12 + 0.5), 43200000);
  EXPECT_EQ(DateTimeToMdbTime(-3e9 - 0.25), 21600000);
  // At 1e300 no fraction is left in the double, so the time is 0; infinity has no time and raises.
  EXPECT_EQ(DateTimeToMdbTime(1e300), 0);
  EXPECT_THROW(DateTimeToMdbTime(std::numeric_limits<double>::infinity()), ERangeError);
  // Past every Int32 day number, a moment held as a key is the last day number on its side.
  for (const auto& [Value, Day] : {std::pair{3e12, INT32_MAX}, std::pair{-3e12, INT32_MIN + 1},
                                   std::pair{std::numeric_limits<double>::infinity(), INT32_MAX}}) {
    // The negative side stops at INT32_MIN + 1, not INT32_MIN; NaN still raises.
    const TMdbDateTime E = DateTimeToMdbDateTimeOrBeyond(Value);
    const std::int32_t Date = E.Date, Time = E.Time;
    EXPECT_EQ(Date, Day);
    EXPECT_EQ(Time, 0);
  }
  // 2958466.5 is day 3652060, one past 9999-12-31, and is not clamped.
  const TMdbDateTime Near = DateTimeToMdbDateTimeOrBeyond(2958466.5);
  EXPECT_EQ(Near.Date, 3652060) << "a day an Int32 counts stays itself";
  EXPECT_THROW(DateTimeToMdbDateTimeOrBeyond(std::numeric_limits<double>::quiet_NaN()), ERangeError);
}

// The wide length excludes the terminator (4 bytes for "AB"); read as narrow text, u"AB" stops at
// the zero byte after 'A', giving 1; null gives 0, and the third argument caps a string that has
// no terminator at 3.
TEST_F(MdbTypeTableTest, StrDataByteLength) {
  const char16_t AB[] = u"AB";
  EXPECT_EQ(StrDataByteLength(AB, aftWideString), 4);
  EXPECT_EQ(StrDataByteLength(AB, aftString), 1);
  EXPECT_EQ(StrDataByteLength(nullptr, aftString), 0);
  const char NoEnd[3] = {'x', 'y', 'z'};
  EXPECT_EQ(StrDataByteLength(NoEnd, aftString, 3), 3);
}

// A wide varchar of 20 takes 20 × 2 + 2 = 42 bytes, var-bytes take just their length, and logical
// and extended take fixed sizes of 2 and 10. Types without a data size raise 30050, and sizes that
// overflow Int32 raise EIntOverflow.
TEST_F(MdbTypeTableTest, BaseTypeDataSizes) {
  EXPECT_EQ(GetBaseTypeDataSize(bftWideVarchar, 20), 42);
  EXPECT_EQ(GetBaseTypeDataSize(bftVarBytes, 100), 100);
  EXPECT_EQ(GetBaseTypeDataSize(bftLogical, 0), 2);
  EXPECT_EQ(GetBaseTypeDataSize(bftExtended, 0), 10);
  EXPECT_EQ(NativeCodeOf([] { GetBaseTypeDataSize(bftUnknown, 0); }), 30050);
  EXPECT_EQ(NativeCodeOf([] { GetBaseTypeDataSize(bftBFile, 0); }), 30050);
  EXPECT_THROW(GetBaseTypeDataSize(bftChar, INT32_MAX), EIntOverflow);
  EXPECT_THROW(GetBaseTypeDataSize(bftWideChar, INT32_MAX / 2), EIntOverflow);
}

// An empty varchar sets Buffer to null and Size to 0 whatever they held before. Strings are copied
// with their terminator: 4 bytes for "abc" and 6 for u"ab". Each buffer is freed through
// MdbMemoryManager.
TEST_F(MdbTypeTableTest, CopyValueToNewMemory) {
  void* Buffer = reinterpret_cast<void*>(1);
  std::int32_t Size = -7;
  CopyValueToNewMemory(bftVarchar, "", Buffer, Size);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Size, 0);

  CopyValueToNewMemory(bftVarchar, "abc", Buffer, Size);
  ASSERT_NE(Buffer, nullptr);
  EXPECT_EQ(Size, 4);
  EXPECT_EQ(std::memcmp(Buffer, "abc\0", 4), 0);
  MdbMemoryManager->FreeAndNilMem(Buffer);

  CopyValueToNewMemory(bftWideChar, u"ab", Buffer, Size);
  EXPECT_EQ(Size, 6);
  EXPECT_EQ(std::memcmp(Buffer, u"ab\0", 6), 0);
  MdbMemoryManager->FreeAndNilMem(Buffer);

  const Byte Ext[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  CopyValueToNewMemory(bftExtended, Ext, Buffer, Size);
  EXPECT_EQ(Size, 10);
  EXPECT_EQ(std::memcmp(Buffer, Ext, 10), 0);
  MdbMemoryManager->FreeAndNilMem(Buffer);

  // A type of size 0 is refused by the memory manager; the failure is not reported.
  Size = 5;
  CopyValueToNewMemory(bftBytes, Ext, Buffer, Size);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Size, 0);
}

}  // namespace
