/*
 * Tests TField value conversions on a TVectorDataSet. Each field type's setters and getters are
 * round-tripped through Post and a Variant. Other tests cover refusal of texts and numbers a type
 * cannot hold, the raw native bytes a field hands the dataset, and reading stored dates and times.
 * OneField builds a dataset whose single field F is already in insert state, so setters run at
 * once, and Native reads the raw buffer. CodePageScope switches the system code page around the
 * 8-bit string cutting tests. The last tests check the type a field reports for its definition and
 * the dataset's default-expression flag.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/db/tests/TestSupport.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/CodePage.h"

namespace {

// Switches the system code page for one test and puts it back.
class CodePageScope {
 public:
  // The old page is read before the new one is set. The destructor puts it back even when a failed
  // ASSERT leaves the test early.
  explicit CodePageScope(unsigned cp) : FOld(sys::GetSystemCodePage()) { sys::SetSystemCodePage(cp); }
  ~CodePageScope() { sys::SetSystemCodePage(FOld); }

 private:
  unsigned FOld;
};

// One open dataset with one field of the given type, in insert state.
struct OneField {
  TVectorDataSet ds{nullptr};
  TField* field = nullptr;
  // Append leaves the dataset in insert state, so setters need no Edit and the new row starts
  // null. The field is looked up only after Open has created it.
  OneField(TFieldType type, int size) {
    ds.FieldDefs().Add(u"F", type, size);
    ds.Open();
    ds.Append();
    field = ds.FieldByName(u"F");
  }
  std::vector<Byte> Native() {
    // The buffer is DataSize bytes. GetData must return true, so calling Native on a null field
    // records a failure.
    std::vector<Byte> b(static_cast<std::size_t>(field->DataSize()));
    EXPECT_TRUE(field->GetData(b));
    return b;
  }
};

// ---- typed setters and getters, per type ----------------------------------------------------------------

struct AccessCase {
  const char* name;
  TFieldType type;
  int size;
  std::function<void(TField&)> set;
  std::function<void(const TField&)> check;  // after Post, reading back
  // A function rather than a value, so the expected text comes from the platform's own formatting
  // at run time.
  String (*text)();                          // AsString afterwards (the platform's own formatting)
};

class Access : public ::testing::TestWithParam<AccessCase> {};

// Starts null, turns non-null after the setter, then posts and checks the typed read and AsString.
// Next it captures AsVariant, clears the field under Edit, writes the Variant back and posts.
// AsString must match again, so the Variant round trip loses nothing.
TEST_P(Access, SetPostReadBack) {
  const AccessCase& c = GetParam();
  OneField f(c.type, c.size);
  EXPECT_TRUE(f.field->IsNull());
  c.set(*f.field);
  EXPECT_FALSE(f.field->IsNull());
  f.ds.Post();
  c.check(*f.field);
  EXPECT_EQ(f.field->AsString(), c.text());
  // The dynamic value goes back in unchanged.
  const Variant v = f.field->AsVariant();
  f.ds.Edit();
  f.field->Clear();
  EXPECT_TRUE(f.field->IsNull());
  f.field->SetAsVariant(v);
  f.ds.Post();
  EXPECT_EQ(f.field->AsString(), c.text());
}

const TDateTime kNoon = 45000.5;  // 2023-03-15 12:00

// Each case's name becomes the test name. The Currency cases use four decimal places: scaled
// 123456 reads 12.3456, and -15000 reads -1.5. The WideMemo text has 14 UTF-16 units, so it stores
// 28 bytes. The Blob text is built with a length of 3 so the embedded zero stays inside the
// string.
INSTANTIATE_TEST_SUITE_P(
    PerType, Access,
    ::testing::Values(
        AccessCase{"String", ftString, 10, [](TField& f) { f.SetAsString(u"hello"); },
                   [](const TField& f) { EXPECT_EQ(f.AsAnsiString(), "hello"); }, [] { return String(u"hello"); }},
        AccessCase{"WideString", ftWideString, 20, [](TField& f) { f.SetAsString(u"Address for x"); },
                   [](const TField& f) { EXPECT_EQ(f.AsWideString(), u"Address for x"); }, [] { return String(u"Address for x"); }},
        AccessCase{"Smallint", ftSmallint, 0, [](TField& f) { f.SetAsInteger(-12345); },
                   [](const TField& f) { EXPECT_EQ(f.AsInteger(), -12345); }, [] { return String(u"-12345"); }},
        AccessCase{"Integer", ftInteger, 0, [](TField& f) { f.SetAsInteger(50000); },
                   [](const TField& f) { EXPECT_EQ(f.AsLargeInt(), 50000); }, [] { return String(u"50000"); }},
        AccessCase{"Word", ftWord, 0, [](TField& f) { f.SetAsInteger(65535); },
                   [](const TField& f) { EXPECT_EQ(f.AsInteger(), 65535); }, [] { return String(u"65535"); }},
        AccessCase{"AutoInc", ftAutoInc, 0, [](TField& f) { f.SetAsInteger(7); },
                   [](const TField& f) { EXPECT_EQ(f.AsInteger(), 7); }, [] { return String(u"7"); }},
        AccessCase{"Shortint", ftShortint, 0, [](TField& f) { f.SetAsInteger(-1); },
                   [](const TField& f) { EXPECT_EQ(f.AsInteger(), -1); }, [] { return String(u"-1"); }},
        AccessCase{"Byte", ftByte, 0, [](TField& f) { f.SetAsInteger(255); },
                   [](const TField& f) { EXPECT_EQ(f.AsInteger(), 255); }, [] { return String(u"255"); }},
        AccessCase{"LongWord", ftLongWord, 0, [](TField& f) { f.SetAsLargeInt(4000000000LL); },
                   [](const TField& f) { EXPECT_EQ(f.AsLongWord(), 4000000000u); }, [] { return String(u"4000000000"); }},
        AccessCase{"Largeint", ftLargeint, 0, [](TField& f) { f.SetAsLargeInt(-9000000000LL); },
                   [](const TField& f) { EXPECT_EQ(f.AsLargeInt(), -9000000000LL); }, [] { return String(u"-9000000000"); }},
        AccessCase{"Boolean", ftBoolean, 0, [](TField& f) { f.SetAsBoolean(true); },
                   [](const TField& f) { EXPECT_TRUE(f.AsBoolean()); }, [] { return String(u"True"); }},
        AccessCase{"Float", ftFloat, 0, [](TField& f) { f.SetAsFloat(4000.25); },
                   [](const TField& f) { EXPECT_DOUBLE_EQ(f.AsFloat(), 4000.25); }, [] { return String(u"4000.25"); }},
        AccessCase{"Single", ftSingle, 0, [](TField& f) { f.SetAsSingle(1.5f); },
                   [](const TField& f) { EXPECT_FLOAT_EQ(f.AsSingle(), 1.5f); }, [] { return String(u"1.5"); }},
        AccessCase{"Extended", ftExtended, 0, [](TField& f) { f.SetAsExtended(-2.75); },
                   [](const TField& f) { EXPECT_DOUBLE_EQ(f.AsExtended(), -2.75); }, [] { return String(u"-2.75"); }},
        AccessCase{"Currency", ftCurrency, 0, [](TField& f) { f.SetAsCurrency(Currency::FromScaled(123456)); },
                   [](const TField& f) { EXPECT_EQ(f.AsCurrency().Scaled, 123456); }, [] { return String(u"12.3456"); }},
        AccessCase{"BCD", ftBCD, 4, [](TField& f) { f.SetAsCurrency(Currency::FromScaled(-15000)); },
                   [](const TField& f) { EXPECT_EQ(f.AsCurrency().Scaled, -15000); }, [] { return String(u"-1.5"); }},
        AccessCase{"FMTBcd", ftFMTBcd, 4, [](TField& f) { f.SetAsString(u"12.5"); },
                   [](const TField& f) { EXPECT_DOUBLE_EQ(f.AsFloat(), 12.5); }, [] { return String(u"12.5"); }},
        AccessCase{"Date", ftDate, 0, [](TField& f) { f.SetAsDateTime(EncodeDate(2023, 3, 15)); },
                   [](const TField& f) { EXPECT_EQ(f.AsDateTime(), EncodeDate(2023, 3, 15)); }, [] { return DateToStr(EncodeDate(2023, 3, 15)); }},
        AccessCase{"Time", ftTime, 0, [](TField& f) { f.SetAsDateTime(EncodeTime(13, 14, 15, 0)); },
                   [](const TField& f) { EXPECT_DOUBLE_EQ(f.AsDateTime(), EncodeTime(13, 14, 15, 0)); }, [] { return TimeToStr(EncodeTime(13, 14, 15, 0)); }},
        AccessCase{"DateTime", ftDateTime, 0, [](TField& f) { f.SetAsDateTime(kNoon); },
                   [](const TField& f) { EXPECT_DOUBLE_EQ(f.AsDateTime(), kNoon); }, [] { return DateTimeToStr(kNoon); }},
        AccessCase{"TimeStamp", ftTimeStamp, 0, [](TField& f) { f.SetAsDateTime(kNoon); },
                   [](const TField& f) { EXPECT_EQ(f.AsSQLTimeStamp().Hour, 12); }, [] { return DateTimeToStr(kNoon); }},
        AccessCase{"TimeStampOffset", ftTimeStampOffset, 0, [](TField& f) { f.SetAsDateTime(kNoon); },
                   [](const TField& f) { EXPECT_EQ(f.AsSQLTimeStampOffset().Day, 15); }, [] { return DateTimeToStr(kNoon); }},
        AccessCase{"Bytes", ftBytes, 3, [](TField& f) { f.SetAsBytes({1, 2, 3}); },
                   [](const TField& f) { EXPECT_EQ(f.AsBytes(), (TBytes{1, 2, 3})); }, [] { return String(u"\x01\x02\x03"); }},
        AccessCase{"VarBytes", ftVarBytes, 8, [](TField& f) { f.SetAsBytes({9, 8}); },
                   [](const TField& f) { EXPECT_EQ(f.AsBytes(), (TBytes{9, 8})); }, [] { return String(u"\x09\x08"); }},
        AccessCase{"Memo", ftMemo, 0, [](TField& f) { f.SetAsString(u"memo text"); },
                   [](const TField& f) { EXPECT_EQ(f.AsAnsiString(), "memo text"); }, [] { return String(u"memo text"); }},
        AccessCase{"WideMemo", ftWideMemo, 0, [](TField& f) { f.SetAsString(u"Comment for 张三"); },
                   [](const TField& f) { EXPECT_EQ(f.AsBytes().size(), 28u) << "UTF-16LE bytes"; },
                   [] { return String(u"Comment for 张三"); }},
        AccessCase{"Blob", ftBlob, 0, [](TField& f) { f.SetAsBytes({65, 0, 66}); },
                   [](const TField& f) { EXPECT_EQ(f.AsBytes(), (TBytes{65, 0, 66})); },
                   [] { return String(u"A\0B", 3); }}),
    [](const ::testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.name); });

// An empty byte string is a value like any other in every byte and blob field, whichever setter
// brings it: nothing is copied from the storage an empty array may not have, and it reads back
// empty (a fixed-length field: zeros).
TEST(Fields, EmptyBytesAreStoredAsEmpty) {
  struct Case {
    TFieldType type;
    int size;
    TBytes read;
  };
  // Fixed-length ftBytes pads to its size, so an empty write reads back as three zeros. The others
  // read back empty.
  const Case cases[] = {
      {ftVarBytes, 8, {}}, {ftBytes, 3, {0, 0, 0}}, {ftBlob, 0, {}}, {ftMemo, 0, {}}, {ftWideMemo, 0, {}},
  };
  // Three routes to an empty value: an empty TBytes, a byte variant array with bounds 0..-1 (no
  // elements), and empty text.
  const std::function<void(TField&)> setters[] = {
      [](TField& f) { f.SetAsBytes(TBytes{}); },
      [](TField& f) { f.SetAsVariant(VarArrayCreate({0, -1}, varByte)); },
      [](TField& f) { f.SetAsString(u""); },
  };
  // 5 types times 3 setters give 15 runs. The field first holds {7,7}, so the empty write must
  // replace a real value.
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < std::size(setters); ++i) {
      SCOPED_TRACE(StringToUTF8(FieldTypeName(c.type)) + ", setter " + std::to_string(i));
      OneField f(c.type, c.size);
      f.field->SetAsBytes({7, 7});
      ASSERT_NO_THROW(setters[i](*f.field));
      ASSERT_NO_THROW(f.ds.Post());
      EXPECT_EQ(f.field->AsBytes(), c.read);
    }
  }
}

// Texts that a type cannot take raise the type's own message.
TEST(Fields, BadTextRaisesWithTheFieldName) {
  struct Case {
    TFieldType type;
    const char16_t* text;
    const char* expect;
  };
  // Each type names its own kind of error. Smallint checks the parsed number against its range,
  // -32768 to 32767, so 40000 gets the range message.
  const Case cases[] = {
      {ftInteger, u"12x", "'12x' is not a valid integer value for field 'F'"},
      {ftFloat, u"1.2.3", "'1.2.3' is not a valid floating point value for field 'F'"},
      {ftBoolean, u"maybe", "'maybe' is not a valid boolean value for field 'F'"},
      {ftSmallint, u"40000", "40000 is not a valid value for field 'F'. The allowed range is -32768 to 32767"},
      {ftLargeint, u"9x", "'9x' is not a valid integer value for field 'F'"},
      {ftLongWord, u"-", "'-' is not a valid integer value for field 'F'"},
      {ftCurrency, u"abc", "'abc' is not a valid floating point value for field 'F'"},
      {ftBCD, u"1.2.3", "'1.2.3' is not a valid floating point value for field 'F'"},
      {ftFMTBcd, u"x1", "'x1' is not a valid floating point value for field 'F'"},
  };
  for (const Case& c : cases) {
    OneField f(c.type, 0);
    try {
      f.field->SetAsString(c.text);
      ADD_FAILURE() << c.expect;
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), c.expect);
    }
  }
}

// A currency field keeps a double that must read back as a currency: a value whose double lies beyond
// the currency limits is refused when written, and the field keeps what it held.
TEST(Fields, CurrencyFieldRefusesValuesThatDoNotReadBack) {
  struct Case {
    const char* name;
    std::function<void(TField&)> set;
  };
  const Case refused[] = {
      {"largest currency", [](TField& f) { f.SetAsCurrency(Currency::FromScaled(INT64_MAX)); }},
      {"smallest currency", [](TField& f) { f.SetAsCurrency(Currency::FromScaled(INT64_MIN)); }},
      {"large float", [](TField& f) { f.SetAsFloat(1e300); }},
      {"not a number", [](TField& f) { f.SetAsFloat(std::numeric_limits<double>::quiet_NaN()); }},
      {"infinity", [](TField& f) { f.SetAsFloat(-std::numeric_limits<double>::infinity()); }},
      {"text", [](TField& f) { f.SetAsString(u"1e20"); }},
      {"variant", [](TField& f) { f.SetAsVariant(Variant(9.3e14)); }},
  };
  for (const Case& c : refused) {
    OneField f(ftCurrency, 0);
    // The field first holds scaled 15000. After each refused write it must still read 15000, which
    // proves nothing was stored.
    f.field->SetAsCurrency(Currency::FromScaled(15000));
    EXPECT_THROW(c.set(*f.field), EDatabaseError) << c.name;
    EXPECT_EQ(f.field->AsCurrency().Scaled, 15000) << c.name;
  }
  // The largest values a double holds within the limits are kept and read back exactly.
  for (const Int64 scaled : {9223372036854775000LL, -9223372036854775000LL, 1LL}) {
    OneField f(ftCurrency, 0);
    f.field->SetAsCurrency(Currency::FromScaled(scaled));
    EXPECT_EQ(f.field->AsCurrency().Scaled, scaled);
    EXPECT_EQ(f.field->AsVariant().AsCurrency().Scaled, scaled);
  }
}

// A float no integer field can hold is refused with the field's range message, and the field keeps what
// it held; a float that rounds into the range is taken.
TEST(Fields, IntegerFieldsRefuseFloatsBeyondTheirRange) {
  // 0x1p63 is 2^63, one past the Int64 maximum. -9223372036854777856.0 is the first double below
  // -2^63 (-9223372036854775808), since doubles there are 2048 apart. NaN and infinity have no
  // integer value at all.
  const double refused[] = {0x1p63, -9223372036854777856.0, 1e300, -1e300, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()};
  for (const TFieldType type : {ftInteger, ftSmallint, ftLongWord, ftLargeint}) {
    for (const double value : refused) {
      OneField f(type, 0);
      f.field->SetAsInteger(7);
      try {
        f.field->SetAsFloat(value);
        ADD_FAILURE() << static_cast<int>(type) << " took " << value;
      } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("is not a valid value for field 'F'"), std::string::npos) << e.what();
      }
      // Each refused float leaves the earlier 7 in place.
      EXPECT_EQ(f.field->AsInteger(), 7) << static_cast<int>(type) << " " << value;
    }
    OneField f(type, 0);
    // A float inside the range is taken: 41.5 reads back as 42.
    f.field->SetAsFloat(41.5);
    EXPECT_EQ(f.field->AsInteger(), 42) << static_cast<int>(type);
  }
  OneField large(ftLargeint, 0);
  // -2^63 is exactly the Int64 minimum, so a Largeint field accepts it.
  large.field->SetAsFloat(-0x1p63);
  EXPECT_EQ(large.field->AsLargeInt(), std::numeric_limits<Int64>::min());
}

TEST(Fields, AccessAsTheWrongTypeRaises) {
  OneField f(ftBoolean, 0);
  try {
    // A boolean field refuses the DateTime setter with the "cannot access" message instead of
    // converting.
    f.field->SetAsDateTime(1.0);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot access field 'F' as type DateTime");
  }
}

TEST(Fields, EmptyTextClearsANumber) {
  OneField f(ftInteger, 0);
  f.field->SetAsInteger(5);
  // Empty text makes the field null. AsInteger then reads 0, and AsVariant is Null.
  f.field->SetAsString(u"");
  EXPECT_TRUE(f.field->IsNull());
  EXPECT_EQ(f.field->AsInteger(), 0);
  EXPECT_TRUE(VarIsNull(f.field->AsVariant()));
}

// Every number and time stamp type reads empty text as "no value", and surrounding blanks as nothing.
TEST(Fields, EmptyTextClearsAndBlanksAreTrimmed) {
  struct Case {
    TFieldType type;
    const char16_t* padded;
    const char16_t* read;  // AsString of the padded text
  };
  const Case cases[] = {
      {ftLargeint, u" 7 ", u"7"},
      {ftLongWord, u" 7", u"7"},
      {ftFloat, u"2.5 ", u"2.5"},
      {ftCurrency, u" 2.5", u"2.5"},
      {ftBCD, u" 2 ", u"2"},
      {ftFMTBcd, u" 2.5", u"2.5"},
      {ftSmallint, u" -3", u"-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    OneField f(c.type, 0);
    // The padded text is trimmed before parsing, so reading it back gives the bare number.
    f.field->SetAsString(c.padded);
    EXPECT_EQ(f.field->AsString(), String(c.read));
    f.field->SetAsString(u"");
    EXPECT_TRUE(f.field->IsNull());
    EXPECT_TRUE(VarIsNull(f.field->AsVariant()));
  }
  for (TFieldType type : {ftTimeStamp, ftTimeStampOffset}) {
    SCOPED_TRACE(static_cast<int>(type));
    OneField f(type, 0);
    // The time stamp types are given a value before the empty text, so the clear has something to
    // remove.
    f.field->SetAsDateTime(1.5);
    f.field->SetAsString(u"");
    EXPECT_TRUE(f.field->IsNull());
  }
}

// ---- native forms -------------------------------------------------------------------------------------------

TEST(NativeForms, StringIsCutAtSizeBytesInTheSystemCodePage) {
  struct Case {
    unsigned codePage;
    int size;
    const char16_t* text;
    const char16_t* stored;  // what reads back
    std::size_t bytes;       // bytes before the terminator
  };
  // On the 936 page each of these Chinese characters takes two bytes, so six characters fit as
  // five in ten bytes. With size 5, "张三李" needs six bytes, so the third character goes whole and
  // four bytes remain. Characters with no mapping become a single '?' byte.
  const Case cases[] = {
      {936, 10, u"张三李四王五", u"张三李四王", 10},
      {936, 5, u"张三李", u"张三", 4},  // the third character would be split: it goes whole
      {936, 10, u"ab张三", u"ab张三", 6},
      {936, 3, u"a张三", u"a张", 3},
      // Characters the page has no round trip for go through the converter, inside and at the cut.
      {936, 10, u"a\U0001F600b", u"a?b", 3},
      {936, 10, u"\u00fc张", u"\u00fc张", 4},
      {936, 4, u"张\u00c0", u"张?", 3},
      {936, 2, u"张\u00c0", u"张", 2},
      {1252, 4, u"Ünïcode", u"Ünïc", 4},
      {1252, 10, u"café", u"café", 4},
  };
  for (const Case& c : cases) {
    CodePageScope cp(c.codePage);
    OneField f(ftString, c.size);
    f.field->SetAsString(c.text);
    const std::vector<Byte> native = f.Native();
    // The buffer is size plus one terminator byte. strlen counts the bytes before the first zero.
    ASSERT_EQ(native.size(), static_cast<std::size_t>(c.size) + 1);
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(native.data())), c.bytes) << c.codePage;
    EXPECT_EQ(native[c.bytes], 0);
    f.ds.Post();
    EXPECT_EQ(f.field->AsString(), String(c.stored)) << c.codePage;
  }
}

TEST(NativeForms, WideStringIsCutAtSizeCharacters) {
  struct Case {
    int size;
    const char16_t* text;
    const char16_t* stored;
  };
  // With size 5, "abcd" plus a surrogate pair would need six units, so the whole pair is dropped.
  // Size 0 stores nothing at all.
  const Case cases[] = {
      {5, u"abcdefg", u"abcde"},
      {20, u"Address for 张三", u"Address for 张三"},
      {5, u"abcd\U0001F600", u"abcd"},  // a surrogate pair is never halved
      {0, u"x", u""},
  };
  for (const Case& c : cases) {
    OneField f(ftWideString, c.size);
    // Size characters plus a terminator, two bytes each: size 5 gives 12 bytes.
    EXPECT_EQ(f.field->DataSize(), (c.size + 1) * 2);
    f.field->SetAsString(c.text);
    const std::vector<Byte> native = f.Native();
    // The stored text has n units, so its two-byte terminator sits at bytes 2n and 2n+1.
    const std::size_t n = std::char_traits<char16_t>::length(c.stored);
    EXPECT_EQ(native[2 * n], 0);
    EXPECT_EQ(native[2 * n + 1], 0);
    EXPECT_EQ(f.field->AsString(), String(c.stored));
  }
}

TEST(NativeForms, ReadsStopAtTheSlotEvenWithoutATerminator) {
  {
    // A String slot of size 4 filled with 5 non-zero bytes must read only 4 characters.
    OneField f(ftString, 4);
    const std::vector<Byte> full(5, 'A');  // Size + 1 bytes, none of them zero
    f.field->SetData(full);
    EXPECT_EQ(f.field->AsString(), u"AAAA");
  }
  {
    // Eight bytes make four UTF-16 units, but size 3 limits the read to 3.
    OneField f(ftWideString, 3);
    const std::vector<Byte> full(8, 'B');
    f.field->SetData(full);
    EXPECT_EQ(f.field->AsString().size(), 3u);
  }
}

TEST(NativeForms, FixedLayouts) {
  struct Case {
    const char* name;
    TFieldType type;
    std::function<void(TField&)> set;
    std::vector<Byte> bytes;
  };
  // Copies the double's bytes in host order.
  auto le64 = [](double d) {
    std::vector<Byte> b(8);
    std::memcpy(b.data(), &d, 8);
    return b;
  };
  // The Integer case comes out low byte first. DateTime is stored as milliseconds counted so that
  // 0001-01-01 is day 1: 1899-12-30 is 693594 days, and 06:00 on day 1 adds 6 hours of
  // milliseconds. Date stores 0001-01-01 as 1.
  const Case cases[] = {
      {"Integer", ftInteger, [](TField& f) { f.SetAsInteger(0x01020304); }, {4, 3, 2, 1}},
      {"Boolean true", ftBoolean, [](TField& f) { f.SetAsBoolean(true); }, {1, 0}},
      {"Boolean false", ftBoolean, [](TField& f) { f.SetAsBoolean(false); }, {0, 0}},
      {"Float", ftFloat, [](TField& f) { f.SetAsFloat(1.0); }, le64(1.0)},
      {"DateTime 1899-12-30", ftDateTime, [](TField& f) { f.SetAsDateTime(EncodeDate(1899, 12, 30)); },
       le64(693594.0 * 86400000.0)},
      {"DateTime 0001-01-01 06:00", ftDateTime,
       [](TField& f) { f.SetAsDateTime(EncodeDateTime(1, 1, 1, 6, 0, 0, 0)); }, le64(86400000.0 + 6 * 3600000.0)},
      {"Date 0001-01-01", ftDate, [](TField& f) { f.SetAsDateTime(EncodeDate(1, 1, 1)); }, {1, 0, 0, 0}},
      {"Time 00:00:01.5", ftTime, [](TField& f) { f.SetAsDateTime(EncodeTime(0, 0, 1, 500)); }, {0xDC, 0x05, 0, 0}},
  };
  for (const Case& c : cases) {
    OneField f(c.type, 0);
    c.set(*f.field);
    EXPECT_EQ(f.Native(), c.bytes) << c.name;
  }
}

TEST(FieldTypes, OrdinalsAndNames) {
  // The ordinals are fixed numbers, checked one by one.
  EXPECT_EQ(ftWideString, 24);
  EXPECT_EQ(ftWideMemo, 39);
  EXPECT_EQ(ftShortint, 43);
  EXPECT_EQ(ftExtended, 45);
  EXPECT_EQ(ftSingle, 51);
  EXPECT_EQ(FieldTypeName(ftWideMemo), u"WideMemo");
  EXPECT_EQ(FieldTypeName(ftTimeStampOffset), u"TimeStampOffset");
  // Name lookup ignores case.
  EXPECT_EQ(FieldTypeFromName(u"largeint"), ftLargeint);
  // Each type's name must map back to that same type, for every type below kFieldTypeCount. Any
  // duplicated name would fail this.
  for (int t = 0; t < kFieldTypeCount; ++t)
    EXPECT_EQ(FieldTypeFromName(FieldTypeName(static_cast<TFieldType>(t))), t) << "names are unique";
}

TEST(Fields, ValidateSeesTheNewValueAndCanRefuseIt) {
  OneField f(ftInteger, 0);
  int seen = 0;
  // OnValidate runs before the value is stored and sees it through the field. A throw leaves the
  // earlier value, so it reads 4 after the refused -1.
  f.field->OnValidate = [&seen](TField& field) {
    seen = field.AsInteger();
    if (seen < 0) throw EDatabaseError(u"negative");
  };
  f.field->SetAsInteger(4);
  EXPECT_EQ(seen, 4);
  EXPECT_THROW(f.field->SetAsInteger(-1), EDatabaseError);
  EXPECT_EQ(f.field->AsInteger(), 4) << "a refused value is not stored";
}

TEST(Fields, OldValueIsTheStoredRowWhileEditing) {
  TVectorDataSet ds(nullptr);
  dbtest::OpenWithIds(ds, {5});
  ds.Edit();
  ds.FieldByName(u"ID")->SetAsInteger(6);
  // While editing, OldValue still reads the stored 5 as the current value reads 6. Cancel brings
  // back 5.
  EXPECT_EQ(ds.FieldByName(u"ID")->OldValue().AsInteger(), 5);
  EXPECT_EQ(ds.FieldByName(u"ID")->AsInteger(), 6);
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName(u"ID")->AsInteger(), 5);
}

}  // namespace

namespace {

TEST(NativeForms, FormatFlagConvertsDatesAndBcd) {
  struct Case {
    TFieldType type;
    double typed;           // the value in the typed form (TDateTime, or Currency units)
    std::size_t nativeSize;
  };
  // typed holds a TDateTime or Currency in 8 bytes. nativeSize is the DataSize the field stores
  // after conversion.
  const Case cases[] = {
      {ftDate, 45000.0, 4},
      {ftTime, 0.75, 4},
      {ftDateTime, 45000.25, 8},
      {ftBCD, 12.5, 34},
  };
  for (const Case& c : cases) {
    // Only BCD takes a size, here 2.
    OneField f(c.type, c.type == ftBCD ? 2 : 0);
    TDataSet& ds = f.ds;
    Byte typed[8];
    if (c.type == ftBCD) {
      const Currency cur = Currency::FromDouble(c.typed);
      std::memcpy(typed, &cur, 8);
    } else {
      std::memcpy(typed, &c.typed, 8);
    }
    // With the flag false the dataset takes and returns the typed form but stores the native one.
    // An 8-byte TDateTime becomes 4 bytes for Date and Time, and a Currency becomes 34 bytes for
    // BCD.
    ds.WriteFieldData(f.field, typed, false);
    EXPECT_EQ(f.Native().size(), c.nativeSize);
    Byte back[8] = {};
    ASSERT_TRUE(ds.GetFieldData(f.field, back, false));
    // The 8 bytes read back in the typed form must equal the 8 bytes written.
    EXPECT_EQ(std::memcmp(back, typed, 8), 0) << FieldTypeName(c.type).size();
    // The raw null forms.
    ds.WriteFieldData(f.field, static_cast<const Byte*>(nullptr), false);
    EXPECT_FALSE(ds.GetFieldData(f.field, static_cast<Byte*>(nullptr), false));
  }
}

}  // namespace

namespace {

// Stored values outside the calendar come from damaged files or foreign engines: reading them raises the
// conversion error instead of overflowing.
TEST(NativeForms, OutOfRangeDatesRaiseConvertError) {
  auto le32 = [](std::int32_t v) {
    std::vector<Byte> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  auto le64 = [](double d) {
    std::vector<Byte> b(8);
    std::memcpy(b.data(), &d, 8);
    return b;
  };
  struct Case {
    const char* name;
    TFieldType type;
    std::vector<Byte> bytes;
  };
  // A Date is a day number: 0 lies before day 1, and 3652060 lies one past 3652059, which reads as
  // 9999-12-31 below. A Time must fall in [0, 86400000) milliseconds. DateTime zero also lies
  // before day 1.
  const Case cases[] = {
      {"Date INT_MIN", ftDate, le32(INT32_MIN)},
      {"Date 0", ftDate, le32(0)},
      {"Date past 9999-12-31", ftDate, le32(3652060)},
      {"Date INT_MAX", ftDate, le32(INT32_MAX)},
      {"Time negative", ftTime, le32(-1)},
      {"Time a whole day", ftTime, le32(86400000)},
      {"DateTime 1.2e292", ftDateTime, le64(1.2e292)},
      {"DateTime -1.2e292", ftDateTime, le64(-1.2e292)},
      {"DateTime zero", ftDateTime, le64(0.0)},
      {"DateTime NaN", ftDateTime, le64(std::nan(""))},
      {"DateTime infinity", ftDateTime, le64(HUGE_VAL)},
  };
  for (const Case& c : cases) {
    OneField f(c.type, 0);
    f.field->SetData(c.bytes);
    EXPECT_THROW(f.field->AsDateTime(), EConvertError) << c.name;
  }
  // The edges of the calendar still read.
  OneField last(ftDate, 0);
  last.field->SetData(le32(3652059));
  EXPECT_EQ(last.field->AsDateTime(), EncodeDate(9999, 12, 31));
  OneField lastMs(ftDateTime, 0);
  // 3652060 whole days of milliseconds minus one is the last millisecond of 9999-12-31.
  lastMs.field->SetData(le64(3652060.0 * 86400000.0 - 1));
  EXPECT_EQ(lastMs.field->AsDateTime(), EncodeDateTime(9999, 12, 31, 23, 59, 59, 999));
}

TEST(NativeForms, DateTimeFromMillisecondsMatchesTheTimeStampWay) {
  // The reference: round to whole milliseconds, split into day and time, compose.
  auto reference = [](double MSecs) {
    // Rounds to the nearest millisecond. It then splits into whole days, floored, and the
    // milliseconds left over in the day.
    const double ms = std::round(MSecs);
    const double days = std::floor(ms / 86400000.0);
    TTimeStamp ts;
    ts.Date = static_cast<std::int32_t>(days);
    ts.Time = static_cast<std::int32_t>(ms - days * 86400000.0);
    return TimeStampToDateTime(ts);
  };
  std::vector<double> values;
  // Both sides of day boundaries, 1899-12-30 (day 693594) and the calendar's ends.
  for (const double day : {1.0, 2.0, 693593.0, 693594.0, 693595.0, 730000.0, 3652059.0})
    for (const double ms : {0.0, 1.0, 499.0, 500.0, 43200000.0, 86399998.0, 86399999.0})
      values.push_back(day * 86400000.0 + ms);
  // Half milliseconds and fractions take the rounding way.
  for (const double v : {86400000.5, 59926608000000.5, 59926608000001.25, 63113904000000.75})
    values.push_back(v);
  // A fixed seed makes the xorshift values the same each run, so a failure can be reproduced.
  std::uint64_t seed = 88172645463325252ull;
  for (int i = 0; i < 20000; ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    // Values fall from day 1 up to just before day 3652059 starts.
    values.push_back(static_cast<double>(86400000 + seed % (3652059ull * 86400000ull - 86400000ull)));
  }
  for (const double v : values) {
    const TDateTime got = NativeDateTimeToDateTime(v);
    const TDateTime want = reference(v);
    // Compares the bits rather than the doubles, so results that differ only in bits still fail.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << std::to_string(v);
  }
}

}  // namespace

namespace {

// A field made for a definition reports the definition's type, also where one class serves several.
TEST(Fields, FieldsMadeForDefinitionsKeepTheirType) {
  // Several of these types share a field class. Each field must still report the type of its own
  // definition.
  for (TFieldType type : {ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftOraBlob, ftOraClob, ftMemo, ftBlob,
                          ftWideMemo, ftGraphic}) {
    OneField f(type, 0);
    EXPECT_EQ(f.field->DataType(), type) << FieldTypeName(type).size();
  }
  // Across the 8-bit / UTF-16 line the class decides: a memo field never claims to hold UTF-16.
  TMemoField memo(nullptr);
  // SetFieldType on a field made by hand is overruled by the class. A memo field reports ftMemo
  // even when given ftWideMemo, and an integer field stays ftInteger.
  memo.SetFieldType(ftWideMemo);
  EXPECT_EQ(memo.DataType(), ftMemo);
  TIntegerField integer(nullptr);
  integer.SetFieldType(ftFmtMemo);
  EXPECT_EQ(integer.DataType(), ftInteger);
}

// A dataset tells whether any of its fields was given a default expression, however it came: set on a
// field of the dataset, or on a field before it joined.
TEST(Fields, ADatasetKnowsWhenAFieldWasGivenADefaultExpression) {
  struct Case {
    const char* name;
    bool setBeforeJoining;
    const char16_t* expression;
    bool want;
  };
  // An empty expression never counts. A non-empty one counts whether it was set before SetDataSet
  // or after.
  for (const Case& c : {Case{"none given", false, u"", false}, Case{"empty given", true, u"", false},
                        Case{"given after joining", false, u"7", true}, Case{"given before joining", true, u"7", true}}) {
    SCOPED_TRACE(c.name);
    TVectorDataSet ds(nullptr);
    dbtest::AddField<TIntegerField>(ds, u"ID");
    // With only the ID field, which has no expression, the flag starts false.
    EXPECT_FALSE(ds.FieldDefaultsGiven());
    auto* field = new TIntegerField(&ds);
    field->SetFieldName(u"N");
    if (c.setBeforeJoining) field->SetDefaultExpression(c.expression);
    field->SetDataSet(&ds);
    if (!c.setBeforeJoining) field->SetDefaultExpression(c.expression);
    EXPECT_EQ(ds.FieldDefaultsGiven(), c.want);
  }
}

}  // namespace
