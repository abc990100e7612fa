#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "engines/vlx/tests/vlxTestSupport.h"
#include "platform/classes/Files.h"
#include "platform/classes/testing/PiecewiseStream.h"
#include "platform/rtl/Bcd.h"
#include "platform/rtl/Extended.h"
#include "platform/sys/Utf.h"

using namespace vlxtest;

namespace {

using Bytes = std::vector<Byte>;

// Hand encoding of component-streaming values, for golden streams.
struct Enc {
  Bytes b;
  Enc& raw(std::initializer_list<int> v) {
    for (int x : v) b.push_back(static_cast<Byte>(x));
    return *this;
  }
  Enc& str(std::string_view s) {  // short ASCII text; empty text goes as an empty wide string
    if (s.empty()) return raw({0x12, 0, 0, 0, 0});
    b.push_back(0x06);
    b.push_back(static_cast<Byte>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Enc& i8(int v) { return raw({0x02, v & 0xFF}); }
  Enc& ext(const TExtended80Rec& e) {
    b.push_back(0x05);
    b.insert(b.end(), e.begin(), e.end());
    return *this;
  }
  Enc& boolean(bool v) { return raw({v ? 0x09 : 0x08}); }
  Enc& sig() { return raw({'T', 'P', 'F', '0'}); }
  Enc& def(TField* f, std::string_view name, std::string_view type, int size, bool v250 = true) {
    str(name).str(type).i8(size).str(name).str("");
    const int w = f->DisplayWidth();
    if (w < 128) i8(w);
    else raw({0x03, w & 0xFF, w >> 8});
    boolean(false).boolean(false);
    if (v250) str("Data").str("");
    return *this;
  }
};

// The benchmark table's stream up to its records: signature, version, the seven field definitions
// (Name in place of the first one's name when given), no index definitions, the type header.
Enc BenchmarkStreamHead(TvlxCustomMemTable& Shape, Bytes FirstName = {}) {
  Enc e;
  e.sig().raw({0x03, 0x90, 0x01}).raw({0x01});
  e.def(Shape.Fields()[0], "CustomerID", "Integer", 0);
  if (!FirstName.empty()) {
    // The definition's first value is its name: put the given one in its place.
    const std::size_t at = 8;
    e.b.erase(e.b.begin() + at, e.b.begin() + at + 2 + 10);
    e.b.insert(e.b.begin() + at, FirstName.begin(), FirstName.end());
  }
  e.def(Shape.Fields()[1], "ContactName", "String", 10);
  e.def(Shape.Fields()[2], "Birthdate", "DateTime", 0);
  e.def(Shape.Fields()[3], "MaritalStatus", "Boolean", 0);
  e.def(Shape.Fields()[4], "Salary", "Float", 0);
  e.def(Shape.Fields()[5], "Address", "WideString", 20);
  e.def(Shape.Fields()[6], "Comment", "WideMemo", 0);
  e.raw({0x00, 0x01, 0x00});
  e.raw({0x01, 0x02, 0x07, 0x02, 0x03, 0x02, 0x01, 0x02, 0x0B, 0x02, 0x05, 0x02, 0x06, 0x02, 0x18, 0x02, 0x27, 0x00});
  return e;
}

Bytes Save(TvlxCustomMemTable& T, TvlxBinaryStreamFormat& F) {
  TBytesStream s;
  T.SaveToStreamViaFormat(&s, &F);
  return s.Bytes();
}

// A saved stream ends with its records: whether those are exactly the bytes Records holds.
::testing::AssertionResult EndsWithRecords(const Bytes& Saved, const Bytes& Records) {
  if (Saved.size() < Records.size()) return ::testing::AssertionFailure() << "the stream is shorter than the records";
  if (!std::equal(Records.begin(), Records.end(), Saved.end() - static_cast<std::ptrdiff_t>(Records.size())))
    return ::testing::AssertionFailure() << "the records differ";
  return ::testing::AssertionSuccess();
}

void Load(TvlxCustomMemTable& T, TvlxBinaryStreamFormat& F, const Bytes& B) {
  TBytesStream s{Bytes(B)};
  T.LoadFromStreamViaFormat(&s, &F);
}

class VlxBinaryFormat : public VlxTest {};

// The empty benchmark table: the field list, no index definitions, the type header, no records.
TEST_F(VlxBinaryFormat, EmptyBenchmarkTableGoldenBytes) {
  auto t = MakeBenchmarkTable();
  TvlxBinaryStreamFormat f;
  Enc e = BenchmarkStreamHead(*t);
  e.raw({0x01, 0x00});
  EXPECT_EQ(Save(*t, f), e.b);
  EXPECT_EQ(f.Version(), u"4.00");
}

// One record built from the layout by hand loads, and saves back to the same bytes.
TEST_F(VlxBinaryFormat, HandBuiltRecordLoadsAndSavesBack) {
  auto shape = MakeBenchmarkTable();
  Enc e = BenchmarkStreamHead(*shape);
  e.raw({0x01});             // records
  e.raw({0x01}).i8(0);       // record, status usUnmodified
  e.boolean(false).i8(42);   // CustomerID
  e.boolean(false).str("abc");
  e.boolean(false).ext(DoubleToExtended(36526.5));  // 2000-01-01 12:00
  e.boolean(false).boolean(true);
  e.boolean(false).ext(DoubleToExtended(4000.25));
  e.boolean(false).str("");  // a present, empty wide string
  e.boolean(true);           // Comment is null
  e.raw({0x00, 0x00});
  auto t = MakeBenchmarkTable();
  TvlxBinaryStreamFormat f;
  Load(*t, f, e.b);
  ASSERT_EQ(t->RecordCount(), 1);
  EXPECT_EQ(t->FieldByName(u"CustomerID")->AsInteger(), 42);
  EXPECT_EQ(t->FieldByName(u"ContactName")->AsString(), u"abc");
  EXPECT_DOUBLE_EQ(t->FieldByName(u"Birthdate")->AsDateTime(), 36526.5);
  EXPECT_TRUE(t->FieldByName(u"MaritalStatus")->AsBoolean());
  EXPECT_DOUBLE_EQ(t->FieldByName(u"Salary")->AsFloat(), 4000.25);
  EXPECT_FALSE(t->FieldByName(u"Address")->IsNull());
  EXPECT_TRUE(t->FieldByName(u"Comment")->IsNull());
  EXPECT_EQ(Save(*t, f), e.b);
}

TEST_F(VlxBinaryFormat, RoundTripKeepsValuesNullsAndText) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 3);
  t->Append();
  t->FieldByName(u"CustomerID")->SetAsInteger(-7);
  t->FieldByName(u"ContactName")->SetAsString(u"中文名字");
  t->FieldByName(u"Address")->SetAsString(u"北京市海淀区");
  t->FieldByName(u"Comment")->SetAsString(String(300, u'长'));
  t->Post();
  t->Append();
  t->FieldByName(u"CustomerID")->SetAsInteger(8);  // every other field null
  t->Post();
  TvlxBinaryStreamFormat f;
  const Bytes saved = Save(*t, f);
  auto u = MakeBenchmarkTable();
  AppendRows(*u, 100, 101);  // replaced by the load
  Load(*u, f, saved);
  ASSERT_EQ(Ids(*u), (std::vector<int>{1, 2, 3, -7, 8}));
  u->SetRecNo(4);
  EXPECT_EQ(u->FieldByName(u"ContactName")->AsString(), u"中文名字");
  EXPECT_EQ(u->FieldByName(u"Address")->AsString(), u"北京市海淀区");
  EXPECT_EQ(u->FieldByName(u"Comment")->AsString(), String(300, u'长'));
  u->Next();
  for (int i = 1; i < 7; ++i) EXPECT_TRUE(u->Fields()[i]->IsNull()) << i;
  u->First();
  EXPECT_EQ(u->FieldByName(u"Comment")->AsString(), u"Comment for 1");
  EXPECT_EQ(Save(*u, f), saved);
}

TEST_F(VlxBinaryFormat, ExactLargeIntegersAndCurrencies) {
  TvlxMemTable t(nullptr);
  t.FieldDefs().Add(u"Big", ftLargeint, 0, false);
  t.FieldDefs().Add(u"Money", ftBCD, 4, false);
  t.CreateTable();
  t.Open();
  const Int64 bigs[] = {9007199254740993LL, INT64_MAX, INT64_MIN, -1};
  const Int64 scaled[] = {INT64_MAX, INT64_MIN, 1, -12345678901234LL};
  for (int i = 0; i < 4; ++i) {
    t.Append();
    t.FieldByName(u"Big")->SetAsLargeInt(bigs[i]);
    t.FieldByName(u"Money")->SetAsCurrency(Currency::FromScaled(scaled[i]));
    t.Post();
  }
  TvlxBinaryStreamFormat f;
  const Bytes saved = Save(t, f);
  TvlxMemTable u(nullptr);
  Load(u, f, saved);
  ASSERT_EQ(u.RecordCount(), 4);
  u.First();
  for (int i = 0; i < 4; ++i, u.Next()) {
    EXPECT_EQ(u.FieldByName(u"Big")->AsLargeInt(), bigs[i]);
    EXPECT_EQ(u.FieldByName(u"Money")->AsCurrency().Scaled, scaled[i]);
  }
}

// An ftCurrency value is a double that must read back as a currency. At the limits the nearest double
// lies beyond them: the table refuses such a value when written, keeps the nearest it can hold, and a
// stream holding one is refused as the bad value it is, changing nothing.
TEST_F(VlxBinaryFormat, CurrencyAtTheLimitsIsRefusedWhenWrittenAndEverySavedValueLoads) {
  TvlxMemTable t(nullptr);
  t.FieldDefs().Add(u"Money", ftCurrency, 0, false);
  t.CreateTable();
  t.Open();
  const Int64 kept[] = {9223372036854775000LL, -9223372036854775000LL, 12345};
  for (const Int64 scaled : kept) {
    t.Append();
    t.FieldByName(u"Money")->SetAsCurrency(Currency::FromScaled(scaled));
    t.Post();
  }
  t.Append();
  EXPECT_THROW(t.FieldByName(u"Money")->SetAsCurrency(Currency::FromScaled(INT64_MAX)), EDatabaseError);
  EXPECT_THROW(t.PopulateField(t.ActiveRecordBuffer(), t.FieldByName(u"Money"), Variant(Currency::FromScaled(INT64_MIN))),
               EMemTableError);
  t.Cancel();
  TvlxBinaryStreamFormat f;
  const Bytes saved = Save(t, f);
  TvlxMemTable u(nullptr);
  Load(u, f, saved);
  ASSERT_EQ(u.RecordCount(), 3);
  u.First();
  for (const Int64 scaled : kept) {
    EXPECT_EQ(u.FieldByName(u"Money")->AsCurrency().Scaled, scaled);
    u.Next();
  }
  // The same stream with the largest currency in place of the largest value kept.
  const TExtended80Rec good = CurrencyToExtended(Currency::FromScaled(kept[0]));
  const TExtended80Rec bad = CurrencyToExtended(Currency::FromScaled(INT64_MAX));
  Bytes hostile = saved;
  const auto at = std::search(hostile.begin(), hostile.end(), good.begin(), good.end());
  ASSERT_NE(at, hostile.end());
  std::copy(bad.begin(), bad.end(), at);
  try {
    Load(u, f, hostile);
    ADD_FAILURE();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), u"Invalid property value");
  }
  EXPECT_EQ(u.RecordCount(), 3);
  u.First();
  EXPECT_EQ(u.FieldByName(u"Money")->AsCurrency().Scaled, kept[0]);
}

// Decimals beyond the currency range go out as floats: they load back as those floats' decimals, so a
// table that holds one still saves a stream it can load.
TEST_F(VlxBinaryFormat, DecimalsBeyondTheCurrencyRangeLoadBack) {
  TvlxMemTable t(nullptr);
  t.FieldDefs().Add(u"Big", ftFMTBcd, 4, false);
  t.CreateTable();
  t.Open();
  const char16_t* values[] = {u"100000000000000000000", u"-12345678901234567890", u"1.5"};
  for (const char16_t* v : values) {
    t.Append();
    t.FieldByName(u"Big")->SetAsString(v);
    t.Post();
  }
  TvlxBinaryStreamFormat f;
  const Bytes saved = Save(t, f);
  TvlxMemTable u(nullptr);
  Load(u, f, saved);
  ASSERT_EQ(u.RecordCount(), 3);
  u.First();
  for (const char16_t* v : values) {
    EXPECT_DOUBLE_EQ(u.FieldByName(u"Big")->AsFloat(), StrToFloat(v)) << StringToUTF8(v);
    u.Next();
  }
}

// Integer key values that a field cannot hold are refused, not cut to another value that could match
// another record.
TEST_F(VlxBinaryFormat, KeyValuesOutsideAFieldsRangeAreRefused) {
  TvlxMemTable t(nullptr);
  t.FieldDefs().Add(u"Small", ftSmallint, 0, false);
  t.FieldDefs().Add(u"Word", ftWord, 0, false);
  t.FieldDefs().Add(u"Long", ftLongWord, 0, false);
  t.CreateTable();
  t.Open();
  t.Append();
  t.FieldByName(u"Small")->SetAsInteger(4464);
  t.FieldByName(u"Word")->SetAsInteger(1);
  t.FieldByName(u"Long")->SetAsLargeInt(4294967295LL);
  t.Post();
  const struct Case {
    const char16_t* field;
    Variant value;
  } cases[] = {{u"Small", Variant(70000)}, {u"Word", Variant(65537)}, {u"Long", Variant(-1)}};
  for (const Case& c : cases) EXPECT_THROW(t.Locate(c.field, c.value, 0), EMemTableError) << StringToUTF8(c.field);
  EXPECT_TRUE(t.Locate(u"Small", Variant(4464), 0));
  EXPECT_TRUE(t.Locate(u"Long", Variant(static_cast<Int64>(4294967295LL)), 0));
}

// Determining widths: the longest text read for each field, in characters, whatever its type.
TEST_F(VlxBinaryFormat, DetermineWidthTakesTheLongestTextOfEveryTextField) {
  auto t = MakeBenchmarkTable();
  const char16_t* names[] = {u"ab", u"\u4E2D\u6587\u5B57", u"abcdef"};
  const char16_t* addresses[] = {u"x", u"wxyz", u""};
  for (int i = 0; i < 3; ++i) {
    t->Append();
    FillRow(*t, i);
    t->FieldByName(u"ContactName")->SetAsString(names[i]);
    t->FieldByName(u"Address")->SetAsString(addresses[i]);
    t->FieldByName(u"Comment")->SetAsString(i == 1 ? u"0123456789abc" : u"c");
    t->Post();
  }
  TvlxBinaryStreamFormat f;
  const Bytes saved = Save(*t, f);
  f.sfDisplayWidth = sfLoadDetermineWidth;
  auto u = MakeBenchmarkTable();
  Load(*u, f, saved);
  EXPECT_EQ(u->FieldByName(u"ContactName")->DisplayWidth(), 6);
  EXPECT_EQ(u->FieldByName(u"Address")->DisplayWidth(), 4);
  EXPECT_EQ(u->FieldByName(u"Comment")->DisplayWidth(), 13);
}

// A table of one integer field "Num" holding Nums, with the index definitions given; indexes are
// not maintained while it is filled, so a unique one may hold duplicates.
std::unique_ptr<TvlxMemTable> NumTable(std::initializer_list<int> Nums, TIndexOptions Options, bool WithIndex = true) {
  auto t = std::make_unique<TvlxMemTable>(nullptr);
  t->FieldDefs().Add(u"Num", ftInteger, 0, false);
  if (WithIndex) t->IndexDefs().Add(u"ixNum", u"Num", Options);
  t->CreateTable();
  t->Open();
  t->SetEnableIndexes(false);
  for (const int n : Nums) {
    t->Append();
    t->FieldByName(u"Num")->SetAsInteger(n);
    t->Post();
  }
  t->SetEnableIndexes(true);
  // Only the row order is made again: the unique index stays as it is, duplicates and all.
  t->Indexes().RowOrderIndex()->Rebuild();
  t->First();
  return t;
}

std::vector<int> Nums(TDataSet& T) {
  std::vector<int> v;
  for (T.First(); !T.Eof(); T.Next()) v.push_back(T.FieldByName(u"Num")->AsInteger());
  return v;
}

// A load whose index definitions cannot be made, or whose records break a unique index the table will
// have, is refused before the table changes: restructured, emptied where it stands, or appended to.
TEST_F(VlxBinaryFormat, ALoadThatBreaksTheIndexesLeavesTheTableAsItWas) {
  TvlxBinaryStreamFormat f;
  // An index on a field the stream does not define: the field's name changed after the save.
  Bytes missingField = Save(*NumTable({1, 2}, 0), f);
  const std::string num = "Num";
  const auto at = std::search(missingField.begin(), missingField.end(), num.begin(), num.end());
  ASSERT_NE(at, missingField.end());
  at[2] = 'x';
  const Bytes duplicates = Save(*NumTable({1, 1}, ixUnique), f);
  ASSERT_EQ(Nums(*NumTable({1, 1}, ixUnique)), (std::vector<int>{1, 1}));
  const Bytes one = Save(*NumTable({1}, 0, false), f);
  struct Case {
    const char* name;
    const Bytes* stream;
    bool loadDefs;
    std::function<std::unique_ptr<TvlxMemTable>()> target;
  } cases[] = {
      {"index on a missing field, other structure", &missingField, true, [] { return MakeBenchmarkTable(); }},
      {"unique duplicates, other structure", &duplicates, true, [] { return MakeBenchmarkTable(); }},
      {"unique duplicates, same structure", &duplicates, true, [] { return NumTable({5, 6}, ixUnique); }},
      {"duplicate of a kept record", &one, false, [] { return NumTable({1, 2}, ixUnique); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = c.target();
    const std::vector<String> names = t->FieldDefs().Count() == 1 ? std::vector<String>{u"Num"} : std::vector<String>{};
    const int fields = t->FieldCount();
    const int records = t->RecordCount();
    const std::vector<int> before = names.empty() ? Ids(*t) : Nums(*t);
    f.sfDef = c.loadDefs ? (sfSaveDef | sfLoadDef) : sfSaveDef;
    EXPECT_ANY_THROW(Load(*t, f, *c.stream));
    ASSERT_TRUE(t->Active());
    EXPECT_EQ(t->FieldCount(), fields);
    EXPECT_EQ(t->RecordCount(), records);
    EXPECT_EQ(names.empty() ? Ids(*t) : Nums(*t), before);
    // The table goes on working with its own indexes.
    if (!names.empty()) {
      t->Append();
      t->FieldByName(u"Num")->SetAsInteger(before.front());
      EXPECT_THROW(t->Post(), EMemTableDupKey);
      t->Cancel();
    }
  }
  f.sfDef = sfSaveDef | sfLoadDef;
  // The same streams load where nothing breaks: the missing field's index is not asked for, the unique
  // index holds distinct values.
  f.sfIndexDef = sfSaveIndexDef;
  auto t = MakeBenchmarkTable();
  Load(*t, f, missingField);
  EXPECT_EQ(t->RecordCount(), 2);
  f.sfIndexDef = sfSaveIndexDef | sfLoadIndexDef;
  auto u = NumTable({5}, ixUnique);
  Load(*u, f, Save(*NumTable({3, 4}, ixUnique), f));
  EXPECT_EQ(Nums(*u), (std::vector<int>{3, 4}));
}

TEST_F(VlxBinaryFormat, VersionsAboveTheFormatAreRefusedAndChangeNothing) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 3);
  t->SetRecNo(2);
  Enc e;
  e.sig().raw({0x03, 0x91, 0x01, 0x01, 0x00});
  TvlxBinaryStreamFormat f;
  try {
    Load(*t, f, e.b);
    FAIL();
  } catch (const EReadError& x) {
    EXPECT_EQ(x.Message(),
              u"Newer vlxMemTable binary stream version (401) cant be read by this version of the software (400).");
  }
  EXPECT_EQ(t->RecordCount(), 3);
  EXPECT_EQ(t->RecNo(), 2);
  EXPECT_EQ(t->FieldCount(), 7);
}

// Version 100: no version item, no index list, records as bare values without null flags.
TEST_F(VlxBinaryFormat, Version100StreamLoads) {
  TvlxMemTable shape(nullptr);
  shape.FieldDefs().Add(u"Id", ftInteger, 0, false);
  shape.FieldDefs().Add(u"Name", ftString, 8, false);
  shape.CreateTable();
  shape.Open();
  Enc e;
  e.sig().raw({0x01});
  e.def(shape.Fields()[0], "Id", "Integer", 0, false);
  e.def(shape.Fields()[1], "Name", "String", 8, false);
  e.raw({0x00});
  e.raw({0x01, 0x02, 0x02, 0x02, 0x03, 0x02, 0x01, 0x00});  // header
  e.raw({0x01}).i8(5).str("five").i8(6).str("six").raw({0x00});
  TvlxMemTable t(nullptr);
  TvlxBinaryStreamFormat f;
  Load(t, f, e.b);
  EXPECT_EQ(t.RecordCount(), 2);
  t.Last();
  EXPECT_EQ(t.FieldByName(u"Name")->AsString(), u"six");
}

TEST_F(VlxBinaryFormat, LoadLimitStopsEarly) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 20);
  TvlxBinaryStreamFormat f;
  const Bytes saved = Save(*t, f);
  auto u = MakeBenchmarkTable();
  u->SetLoadLimit(10);
  Load(*u, f, saved);
  EXPECT_EQ(u->RecordCount(), 10);
  EXPECT_FALSE(u->LoadedCompletely());
  EXPECT_EQ(u->LoadCount(), 10);
}

TEST_F(VlxBinaryFormat, FieldsLeftOutAreSkippedThroughTheHeader) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 3);
  TvlxBinaryStreamFormat f;
  const Bytes saved = Save(*t, f);
  TvlxBinaryStreamFormat noBlobs;
  noBlobs.sfBlobs = sfSaveBlobs;
  auto u = MakeBenchmarkTable();
  Load(*u, noBlobs, saved);
  EXPECT_EQ(Ids(*u), (std::vector<int>{1, 2, 3}));
  u->First();
  EXPECT_TRUE(u->FieldByName(u"Comment")->IsNull());
  EXPECT_EQ(u->FieldByName(u"Address")->AsString(), u"Address 1");
  // Without the header nothing says how to skip: refused, and the table keeps what it had.
  TvlxBinaryStreamFormat noHeader;
  noHeader.sfDataTypeHeader = 0;
  noHeader.sfBlobs = sfSaveBlobs;
  TvlxBinaryStreamFormat writerNoHeader;
  writerNoHeader.sfDataTypeHeader = 0;
  const Bytes bare = Save(*t, writerNoHeader);
  EXPECT_THROW(Load(*u, noHeader, bare), EMemTableError);
  EXPECT_EQ(Ids(*u), (std::vector<int>{1, 2, 3}));
}

TEST_F(VlxBinaryFormat, FilteredTableSavesHiddenRowsAndStaysFiltered) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 6);
  t->SetOnFilterRecord([](TDataSet& D, bool& Accept) { Accept = D.FieldByName(u"CustomerID")->AsInteger() > 3; });
  t->SetFiltered(true);
  TvlxBinaryStreamFormat f;
  const Bytes saved = Save(*t, f);
  EXPECT_TRUE(t->Filtered());
  EXPECT_EQ(t->RecordCount(), 3);
  auto u = MakeBenchmarkTable();
  Load(*u, f, saved);
  EXPECT_EQ(u->RecordCount(), 6);
}

// The field hook sees each saved value of each record, in field order, where the table is on that
// record; a save with it writes the same bytes as one without.
TEST_F(VlxBinaryFormat, SaveFieldHookSeesEveryValueAndChangesNoByte) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 3);
  t->Append();
  t->FieldByName(u"CustomerID")->SetAsInteger(4);  // every other field null
  t->Post();
  TvlxBinaryStreamFormat f;
  const Bytes plain = Save(*t, f);
  std::vector<std::pair<int, int>> seen;  // (record's CustomerID, field position)
  t->OnSaveField = [&](TDataSet& D, int FieldNo, TField* Field) {
    EXPECT_EQ(Field, D.Fields()[FieldNo]);
    seen.emplace_back(D.FieldByName(u"CustomerID")->AsInteger(), FieldNo);
  };
  EXPECT_EQ(Save(*t, f), plain);
  std::vector<std::pair<int, int>> expected;
  for (int id = 1; id <= 4; ++id)
    for (int k = 0; k < 7; ++k) expected.emplace_back(id, k);
  EXPECT_EQ(seen, expected);
}

TEST_F(VlxBinaryFormat, AThrowingStepRestoresTheTable) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 6);
  t->SetOnFilterRecord([](TDataSet& D, bool& Accept) { Accept = D.FieldByName(u"CustomerID")->AsInteger() > 3; });
  t->SetFiltered(true);
  TvlxBinaryStreamFormat f;
  f.OnAfterSave = [](TObject*) { throw EDatabaseError(String(u"disk full")); };
  TBytesStream s;
  EXPECT_THROW(t->SaveToStreamViaFormat(&s, &f), EDatabaseError);
  EXPECT_TRUE(t->Filtered());
  EXPECT_EQ(t->RecordCount(), 3);
  EXPECT_FALSE(t->ControlsDisabled());
  EXPECT_EQ(t->TableState(), mtstBrowse);
  bool free = false;
  std::thread([&] {
    t->Common()->Lock();
    free = true;
    t->Common()->Unlock();
  }).join();
  EXPECT_TRUE(free);
  // A prepare step that fails (no signature to read) restores as well.
  TvlxBinaryStreamFormat g;
  EXPECT_THROW(Load(*t, g, Bytes{}), EReadError);
  EXPECT_FALSE(t->ControlsDisabled());
  EXPECT_EQ(t->TableState(), mtstBrowse);
  EXPECT_FALSE(t->IgnoreReadOnly());
  EXPECT_TRUE(t->EnableIndexes());
  EXPECT_EQ(t->RecordCount(), 3);
}

// Every cut of a good stream, and every flipped byte, is either refused with the table untouched or
// (for a flip inside a value) loaded; never a crash, a leak or a half-loaded table.
TEST_F(VlxBinaryFormat, CutAndFlippedStreamsLeaveTheTableUnchanged) {
  auto src = MakeBenchmarkTable();
  AppendRows(*src, 1, 20);
  TvlxBinaryStreamFormat f;
  const Bytes saved = Save(*src, f);
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 500, 502);
  t->SetRecNo(2);
  const std::size_t blocks = t->Common()->Blocks().LiveCount();
  auto unchanged = [&](const char* what, std::size_t at) {
    ASSERT_EQ(t->RecordCount(), 3) << what << at;
    ASSERT_EQ(t->FieldCount(), 7) << what << at;
    ASSERT_EQ(t->RecNo(), 2) << what << at;
    ASSERT_EQ(t->FieldByName(u"CustomerID")->AsInteger(), 501) << what << at;
    ASSERT_EQ(t->Common()->Blocks().LiveCount(), blocks) << what << at;
  };
  for (std::size_t cut = 0; cut < saved.size(); ++cut) {
    EXPECT_THROW(Load(*t, f, Bytes(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(cut))), Exception)
        << cut;
    unchanged("cut ", cut);
  }
  for (std::size_t at = 0; at < saved.size(); ++at) {
    Bytes bad = saved;
    bad[at] ^= 0xFF;
    try {
      Load(*t, f, bad);
    } catch (const Exception&) {
      unchanged("flip ", at);
      continue;
    }
    // The flip hit a value or a name: the load went through. Start again from the three rows.
    t = MakeBenchmarkTable();
    AppendRows(*t, 500, 502);
    t->SetRecNo(2);
  }
}

// A text whose UTF-8 is broken (a byte of a character flipped, a character cut short) is refused,
// naming the field and the record, and the table keeps what it held: decoded, the broken bytes would
// become U+FFFD and the next save would write other bytes than the file held. Well-formed text, U+FFFD
// itself and characters beyond the BMP among it, loads and saves back byte for byte.
TEST_F(VlxBinaryFormat, BrokenUtf8IsRefusedNamingTheFieldAndWellFormedTextSavesBackAsRead) {
  auto shape = MakeBenchmarkTable();
  const auto utf8 = [](const Bytes& Text) {
    Enc e;
    e.raw({0x14, static_cast<int>(Text.size()), 0, 0, 0});
    e.b.insert(e.b.end(), Text.begin(), Text.end());
    return e.b;
  };
  // One record whose text field Field holds Text, the other text fields plain ASCII.
  const auto stream = [&](int Field, const Bytes& Text) {
    Enc e = BenchmarkStreamHead(*shape);
    e.raw({0x01, 0x01}).i8(0);
    e.boolean(false).i8(42);
    const auto text = [&](int F, std::string_view Plain) {
      e.boolean(false);
      if (F == Field) {
        const Bytes value = utf8(Text);
        e.b.insert(e.b.end(), value.begin(), value.end());
      } else {
        e.str(Plain);
      }
    };
    text(1, "abc");
    e.boolean(false).ext(DoubleToExtended(36526.5));
    e.boolean(false).boolean(true);
    e.boolean(false).ext(DoubleToExtended(4000.25));
    text(5, "street");
    text(6, "note");
    e.raw({0x00, 0x00});
    return e.b;
  };
  struct TextField {
    int index;
    const char16_t* name;
  };
  // Code-page, wide and memo text: each is read by its own quick path first.
  const TextField fields[] = {{1, u"ContactName"}, {5, u"Address"}, {6, u"Comment"}};
  struct Case {
    const char* what;
    Bytes text;
  };
  const Case broken[] = {
      {"a byte of a character flipped", {'a', 0xE4, 0x47, 0xAD, 'b'}},
      {"a character cut short", {'a', 0xE4, 0xB8}},
      {"a trail byte alone", {0x80, 'a', 'b'}},
      {"an overlong form", {'a', 0xC0, 0xAF, 'b'}},
      {"an encoded surrogate", {'a', 0xED, 0xA0, 0x80, 'b'}},
      {"past U+10FFFF", {'a', 0xF4, 0x90, 0x80, 0x80}},
  };
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 2);
  TvlxBinaryStreamFormat f;
  for (const TextField& field : fields)
    for (const Case& c : broken) {
      try {
        Load(*t, f, stream(field.index, c.text));
        ADD_FAILURE() << c.what << " in " << StringToUTF8(field.name) << " was taken";
      } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), u"Field " + String(field.name) + u" of record 1 holds text that is not valid UTF-8")
            << c.what;
      }
      EXPECT_EQ(Ids(*t), (std::vector<int>{1, 2})) << c.what << " in " << StringToUTF8(field.name);
    }

  // A definition's text is held to the same.
  try {
    Load(*t, f, BenchmarkStreamHead(*shape, utf8({'I', 'd', 0xE4, 0x47, 0xAD})).raw({0x01, 0x00}).b);
    ADD_FAILURE() << "a broken field name was taken";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), u"Field definition 1 holds text that is not valid UTF-8");
  }
  EXPECT_EQ(Ids(*t), (std::vector<int>{1, 2}));
  EXPECT_EQ(t->Fields()[0]->FieldName(), u"CustomerID");

  const Case wellFormed[] = {
      {"a Chinese character", {'a', 0xE4, 0xB8, 0xAD, 'b'}},
      {"U+FFFD as it is written", {'a', 0xEF, 0xBF, 0xBD, 'b'}},
      {"a character beyond the BMP", {'a', 0xF0, 0x9F, 0x98, 0x80, 'b'}},
  };
  // The wide fields: the code page holds neither U+FFFD nor characters beyond the BMP.
  for (const TextField& field : {fields[1], fields[2]})
    for (const Case& c : wellFormed) {
      const Bytes good = stream(field.index, c.text);
      Load(*t, f, good);
      EXPECT_EQ(Ids(*t), (std::vector<int>{42})) << c.what;
      EXPECT_EQ(Save(*t, f), good) << c.what << " in " << StringToUTF8(field.name);
    }
}

TEST_F(VlxBinaryFormat, HostileLengthsAndCountsAreRefused) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 2);
  TvlxBinaryStreamFormat f;
  const Bytes good = Save(*t, f);
  struct Case {
    const char* name;
    Bytes stream;
  };
  Enc longText;
  longText.sig().raw({0x03, 0x90, 0x01, 0x01, 0x0C, 0xFF, 0xFF, 0xFF, 0x7F, 'a'});
  Enc negative;
  negative.sig().raw({0x03, 0x90, 0x01, 0x01, 0x12, 0x00, 0x00, 0x00, 0x80});
  Enc oldVersion;
  oldVersion.sig().raw({0x02, 0x05, 0x01, 0x00});
  Enc wrongMagic;
  wrongMagic.raw({'T', 'P', 'F', '1', 0x03, 0x90, 0x01});
  const Case cases[] = {{"text length past the end", longText.b},
                        {"negative length", negative.b},
                        {"version below 100", oldVersion.b},
                        {"wrong signature", wrongMagic.b}};
  for (const Case& c : cases) {
    EXPECT_THROW(Load(*t, f, c.stream), Exception) << c.name;
    EXPECT_EQ(Ids(*t), (std::vector<int>{1, 2})) << c.name;
  }
  // A header whose count differs from the definitions.
  Bytes badCount = good;
  const std::size_t header = [&] {
    const Byte h[] = {0x01, 0x02, 0x07, 0x02, 0x03};
    return static_cast<std::size_t>(std::search(badCount.begin(), badCount.end(), std::begin(h), std::end(h)) -
                                    badCount.begin());
  }();
  ASSERT_LT(header, badCount.size());
  badCount[header + 2] = 0x06;
  EXPECT_THROW(Load(*t, f, badCount), EMemTableError);
  EXPECT_EQ(Ids(*t), (std::vector<int>{1, 2}));
}

TEST_F(VlxBinaryFormat, SavesAndLoadsFiles) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 5);
  TvlxBinaryStreamFormat f;
  const String name = u"vlx_format_test.dat";
  const Bytes expected = Save(*t, f);
  // A longer file is cut to the saved bytes; an empty one (or none) just takes them.
  for (std::size_t before : {std::size_t{1} << 20, std::size_t{0}}) {
    {
      TFileStream old(name, fmCreate);
      const Bytes filler(before, 'x');
      if (before) old.WriteBuffer(filler.data(), static_cast<Int64>(before));
    }
    t->SaveToFileViaFormat(name, &f);
    TFileStream saved(name, fmOpenRead);
    Bytes got(static_cast<std::size_t>(saved.Size()));
    saved.ReadBuffer(got.data(), static_cast<Int64>(got.size()));
    EXPECT_EQ(got, expected) << before;
  }
  auto u = MakeBenchmarkTable(false);
  u->LoadFromFileViaFormat(name, &f);
  EXPECT_TRUE(u->Active());
  EXPECT_EQ(Ids(*u), (std::vector<int>{1, 2, 3, 4, 5}));
  DeleteFile(name);
  EXPECT_THROW(t->SaveToFileViaFormat(name, nullptr), EMemTableError);
}

}  // namespace

namespace {

// Text values go out as the component writer writes them and come back as its reader reads them, for
// text the quick paths take and text they leave to the platform (lone surrogates, astral characters,
// characters the code page lacks, long ASCII).
TEST_F(VlxBinaryFormat, TextGoesOutAsTheComponentWriterWritesIt) {
  const std::u16string texts[] = {u"",
                                  u"abc",
                                  String(300, u'x'),
                                  u"Address for \u8D75\u94B1",
                                  u"caf\u00E9 \u00FC",
                                  u"lone \xD800 surrogate",
                                  u"astral \U0001F600 pair",
                                  u"\u4E2D\u6587",
                                  u"mixed \u4E2D ascii \u00E9 and \U00010000",
                                  u"seven77",
                                  u"eight888",
                                  u"\u8D75\u94B1\u5B59\u674E\u5468\u5434\u90D1\u738B\u51AF\u9648\u891A",
                                  u"ascii then \u4E2D"};
  for (const std::u16string& text : texts) {
    auto t = std::make_unique<TvlxMemTable>(nullptr);
    t->FieldDefs().Add(u"W", ftWideString, 40);
    t->FieldDefs().Add(u"M", ftWideMemo);
    t->FieldDefs().Add(u"S", ftString, 80);
    t->FieldDefs().Add(u"A", ftString, 20);
    t->CreateTable();
    t->Open();
    t->Append();
    t->Fields()[0]->SetAsString(text.substr(0, 40));
    t->Fields()[1]->SetAsString(text);
    t->Fields()[2]->SetAsString(text);
    t->Fields()[3]->SetAsString(text);
    t->Post();
    // What the component writer makes of each stored value, and what its reader gives back.
    TBytesStream expected;
    std::vector<String> readBack;
    {
      TWriter w(&expected);
      for (int i = 0; i < 4; ++i) w.WriteString(t->Fields()[i]->AsString());  // a null reads as empty
      w.FlushBuffer();
    }
    {
      TBytesStream in{Bytes(expected.Bytes())};
      TReader r(&in);
      for (int i = 0; i < 4; ++i) readBack.push_back(r.ReadString());
    }
    TvlxBinaryStreamFormat f;
    const Bytes saved = Save(*t, f);
    Bytes tail;
    // The last record ends with: null flag, value, for each field, then the two list ends.
    for (int i = 0; i < 4; ++i) {
      if (t->Fields()[i]->IsNull()) {
        tail.push_back(0x09);
        continue;
      }
      TBytesStream one;
      TWriter w(&one);
      w.WriteString(t->Fields()[i]->AsString());
      w.FlushBuffer();
      const Bytes v = one.Bytes();
      tail.push_back(0x08);
      tail.insert(tail.end(), v.begin(), v.end());
    }
    tail.push_back(0x00);
    tail.push_back(0x00);
    EXPECT_TRUE(EndsWithRecords(saved, tail)) << std::string(text.begin(), text.end());
    auto u = std::make_unique<TvlxMemTable>(nullptr);
    Load(*u, f, saved);
    u->First();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(u->Fields()[i]->AsString(), readBack[static_cast<std::size_t>(i)]) << i;
  }
}

// A fixed wide text slot is read up to its end in pieces of eight units, then four, then one: every length
// up to a full slot, in slots whose sizes end on each kind of piece, goes out as the component writer
// writes the value, ASCII (one byte a unit) and Chinese (two) alike.
TEST_F(VlxBinaryFormat, WideTextOfEveryLengthGoesOutWhole) {
  for (const int size : {1, 3, 5, 7, 13, 20}) {
    for (const char16_t unit : {u'w', u'\u4E2D'}) {
      auto t = std::make_unique<TvlxMemTable>(nullptr);
      t->FieldDefs().Add(u"W", ftWideString, size);
      t->CreateTable();
      t->Open();
      for (int n = 1; n <= size; ++n) {
        t->Append();
        t->Fields()[0]->SetAsString(String(static_cast<std::size_t>(n), unit));
        t->Post();
      }
      TBytesStream expected;
      {
        TWriter w(&expected);
        w.WriteListBegin();
        for (int n = 1; n <= size; ++n) {
          w.WriteListBegin();
          w.WriteInteger(0);
          w.WriteBoolean(false);
          w.WriteString(String(static_cast<std::size_t>(n), unit));
          w.WriteListEnd();
        }
        w.WriteListEnd();
        w.FlushBuffer();
      }
      TvlxBinaryStreamFormat f;
      EXPECT_TRUE(EndsWithRecords(Save(*t, f), expected.Bytes())) << "size " << size << " unit " << static_cast<int>(unit);
    }
  }
}

// A code-page text slot's end is found while its text is converted: in slots of sizes around the
// eight-byte steps, empty, ASCII, Chinese, mixed and single-byte text, bytes the page does not map and a
// lead byte cut at the slot's end go out as the component writer writes the value the field reads, in
// a double-byte, a single-byte and the UTF-8 system page (which takes the general steps).
TEST_F(VlxBinaryFormat, CodePageTextSlotsGoOutAsTheComponentWriterWritesThem) {
  const std::string texts[] = {"",
                               "a",
                               "seven77",
                               "eight888",
                               "nine99999",
                               std::string(16, 'x'),
                               std::string(17, 'y'),
                               "\xD5\xC5\xC8\xFD",
                               "Address for \xD5\xC5\xC8\xFD",
                               "abcdefg\xD5\xC5",
                               "\xD5\xC5" "abc" "\xC8\xFD",
                               "\xA6\xC1\xA6\xC2\xA6\xC3",
                               "caf\xE9 \xFC",
                               "\x80\xFF\xA0",
                               "\xFF\xFF",
                               "\xD5",
                               std::string(300, 'z'),
                               std::string(256, 'w'),
                               std::string(255, 'v')};
  for (const unsigned cp : {936u, 1252u, 65001u}) {
    sys::SetSystemCodePage(cp);
    for (const int size : {1, 7, 8, 9, 16, 17, 300}) {
      auto t = std::make_unique<TvlxMemTable>(nullptr);
      t->FieldDefs().Add(u"B", ftBoolean);
      t->FieldDefs().Add(u"S", ftString, size);
      t->CreateTable();
      t->Open();
      TBytesStream expected;
      {
        TWriter w(&expected);
        w.WriteListBegin();
        for (const std::string& text : texts) {
          t->Append();
          t->Fields()[0]->SetAsBoolean(true);
          t->Fields()[1]->SetAsAnsiString(AnsiString(text.substr(0, static_cast<std::size_t>(size))));
          t->Post();
          w.WriteListBegin();
          w.WriteInteger(0);
          w.WriteBoolean(false);
          w.WriteBoolean(true);
          if (t->Fields()[1]->IsNull()) {
            w.WriteBoolean(true);
          } else {
            w.WriteBoolean(false);
            w.WriteString(t->Fields()[1]->AsString());
          }
          w.WriteListEnd();
        }
        w.WriteListEnd();
        w.FlushBuffer();
      }
      TvlxBinaryStreamFormat f;
      EXPECT_TRUE(EndsWithRecords(Save(*t, f), expected.Bytes())) << "page " << cp << " size " << size;
    }
  }
  sys::SetSystemCodePage(936);
}

// OnLoadField hears every loaded field of a staged record, which its fields read; a default expression
// fills a new record; PopulateField stores a decimal at the field's precision and scale.
TEST_F(VlxBinaryFormat, LoadFieldEventsDefaultsAndDecimals) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 3);
  TvlxBinaryStreamFormat f;
  const Bytes saved = Save(*t, f);
  auto u = MakeBenchmarkTable();
  std::vector<String> heard;
  u->OnLoadField = [&](TDataSet& T, int FieldNo, TField* Field) {
    EXPECT_EQ(T.Fields()[FieldNo], Field);
    if (Field->FieldName() == u"CustomerID") heard.push_back(Field->AsString());
  };
  Load(*u, f, saved);
  EXPECT_EQ(heard, (std::vector<String>{u"1", u"2", u"3"}));

  auto d = std::make_unique<TvlxMemTable>(nullptr);
  d->FieldDefs().Add(u"N", ftInteger);
  d->FieldDefs().Add(u"S", ftString, 8);
  d->FieldDefs().Add(u"B", ftBCD, 2);
  d->CreateTable();
  d->Open();
  static_cast<TBCDField*>(d->FieldByName(u"B"))->SetPrecision(10);
  d->FieldByName(u"N")->SetDefaultExpression(u"42");
  d->FieldByName(u"S")->SetDefaultExpression(u"none");
  d->Append();
  EXPECT_EQ(d->FieldByName(u"N")->AsInteger(), 42);
  EXPECT_EQ(d->FieldByName(u"S")->AsString(), u"none");
  d->PopulateField(d->ActiveRecordBuffer(), d->FieldByName(u"B"), Variant(Currency::FromScaled(12345000)));
  d->PopulateField(d->ActiveRecordBuffer(), d->FieldByName(u"S"), Variant(String(u"\u4E2D\u6587long text")));
  d->Post();
  EXPECT_EQ(d->FieldByName(u"B")->AsCurrency().Scaled, 12345000);
  EXPECT_EQ(d->FieldByName(u"S")->AsString(), u"\u4E2D\u6587long");
}

// Object fields are supported types: a definition of one loads (the flat view gives it no field).
TEST_F(VlxBinaryFormat, ObjectFieldDefinitionsLoad) {
  auto shape = MakeBenchmarkTable();
  Enc e;
  e.sig().raw({0x03, 0x90, 0x01}).raw({0x01});
  e.def(shape->Fields()[0], "N", "Integer", 0);
  e.str("A").str("ADT").i8(0).str("A").str("").i8(10).boolean(false).boolean(false).str("Data").str("");
  e.raw({0x00, 0x01, 0x00});
  e.raw({0x01, 0x02, 0x02, 0x02, 0x03, 0x02, 0x1A, 0x00});
  e.raw({0x01, 0x01}).i8(0).boolean(false).i8(5).boolean(false).str("").raw({0x00, 0x00});
  auto t = MakeBenchmarkTable();
  TvlxBinaryStreamFormat f;
  Load(*t, f, e.b);
  ASSERT_EQ(t->FieldDefs().Count(), 2);
  EXPECT_EQ(t->FieldDefs()[1]->DataType(), ftADT);
  ASSERT_EQ(t->RecordCount(), 1);
  t->First();
  EXPECT_EQ(t->FieldByName(u"N")->AsInteger(), 5);
}

// A date-time outside the calendar could be loaded but never saved again: it is refused, and the table
// keeps what it held.
TEST_F(VlxBinaryFormat, DateTimesOutsideTheCalendarAreRefused) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 2);
  TvlxBinaryStreamFormat f;
  const Bytes good = Save(*t, f);
  t->SetRecNo(1);
  TvlxBinaryStreamFormat g;
  Bytes bad = good;
  // The first record's Birthdate: after its null flag, vaExtended and ten bytes.
  const TExtended80Rec wanted = DoubleToExtended(30001.5);
  auto at = std::search(bad.begin(), bad.end(), wanted.begin(), wanted.end());
  ASSERT_NE(at, bad.end());
  const TExtended80Rec outside = DoubleToExtended(-700000.0);
  std::copy(outside.begin(), outside.end(), at);
  EXPECT_THROW(Load(*t, g, bad), EReadError);
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(Save(*t, f), good);
}

// A loaded date-time holds what the platform's conversion makes of it, on both sides of day zero, at
// half milliseconds (rounded as it rounds) and at the calendar's ends.
TEST_F(VlxBinaryFormat, DateTimesLoadAsThePlatformConvertsThem) {
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 1);
  TvlxBinaryStreamFormat f;
  const Bytes good = Save(*t, f);
  const TExtended80Rec from = DoubleToExtended(30001.5);
  const double values[] = {30001.5,         0.0,        -0.5,          -1.25,       1.0 / 86400000 / 2,
                           2.5 / 86400000,  -693593.0,  -693593.75,    2958465.999, 45000.123456789,
                           -12345.6789012,  3.5 / 86400000, -1.5 / 86400000};
  for (const double v : values) {
    Bytes patched = good;
    auto at = std::search(patched.begin(), patched.end(), from.begin(), from.end());
    ASSERT_NE(at, patched.end());
    const TExtended80Rec to = DoubleToExtended(v);
    std::copy(to.begin(), to.end(), at);
    TvlxBinaryStreamFormat g;
    Load(*t, g, patched);
    t->First();
    EXPECT_EQ(t->FieldByName(u"Birthdate")->AsDateTime(), NativeDateTimeToDateTime(DateTimeToNativeDateTime(v))) << v;
  }
}

}  // namespace

namespace {

Bytes MemoryBytes(TMemoryStream& S) {
  const auto* p = static_cast<const Byte*>(S.Memory());
  return Bytes(p, p + S.Size());
}

}  // namespace

// A plain memory stream is written in place: it gets the bytes any other stream gets, emptied first,
// written into after bytes it holds, or outgrowing the room made for the records (older versions).
TEST_F(VlxBinaryFormat, MemoryStreamGetsTheBytesOfAnyStream) {
  auto t = MakeBenchmarkTable();
  t->SetVersioningMode(mtvmAllSinceCheckPoint);
  t->SetEnableVersioning(true);
  AppendRows(*t, 1, 200);
  for (t->First(); !t->Eof(); t->Next())
    for (int k = 0; k < 8; ++k) {
      t->Edit();
      t->FieldByName(u"CustomerID")->SetAsInteger(1000 * k + t->RecNo());
      t->FieldByName(u"Comment")->Clear();
      t->Post();
    }
  const Bytes held = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  for (unsigned append : {0u, unsigned{sfSaveAppend}, unsigned{sfSaveInsert}}) {
    TvlxBinaryStreamFormat f;
    f.sfDeltas = sfSaveDeltas;
    f.sfAppend = append;
    TBytesStream any{Bytes(held)};
    TMemoryStream memory;
    memory.WriteBuffer(held.data(), static_cast<Int64>(held.size()));
    any.SetPosition(4);
    memory.SetPosition(4);
    t->SaveToStreamViaFormat(&any, &f);
    t->SaveToStreamViaFormat(&memory, &f);
    EXPECT_GT(any.Size(), 200 * 9 * 20);
    EXPECT_EQ(MemoryBytes(memory), any.Bytes()) << append;
    EXPECT_EQ(memory.Position(), any.Position()) << append;
  }
}

// Loaded records are numbered as the store numbers them, taken whole or (after a freed slot) one by
// one: each reads back through its bookmark, and the rows saved again are the rows loaded.
TEST_F(VlxBinaryFormat, LoadedRecordsAnswerTheirBookmarks) {
  auto source = MakeBenchmarkTable();
  AppendRows(*source, 1, 5);
  TvlxBinaryStreamFormat f;
  const Bytes saved = Save(*source, f);
  for (bool freedSlot : {false, true}) {
    for (bool restructure : {false, true}) {
      auto t = MakeBenchmarkTable();
      AppendRows(*t, 101, 103);
      if (freedSlot) {
        t->First();
        t->Delete();
      }
      TvlxBinaryStreamFormat g;
      if (!restructure) g.sfDef &= ~sfLoadDef;
      Load(*t, g, saved);
      std::vector<std::pair<TBookmark, int>> marks;
      for (t->First(); !t->Eof(); t->Next()) marks.emplace_back(t->GetBookmark(), t->FieldByName(u"CustomerID")->AsInteger());
      ASSERT_EQ(static_cast<int>(marks.size()), t->RecordCount());
      const std::vector<int> ids = Ids(*t);
      for (int i = 1; i <= 5; ++i) EXPECT_NE(std::find(ids.begin(), ids.end(), i), ids.end()) << freedSlot << restructure;
      for (auto it = marks.rbegin(); it != marks.rend(); ++it) {
        ASSERT_TRUE(t->BookmarkValid(it->first));
        t->GotoBookmark(it->first);
        EXPECT_EQ(t->FieldByName(u"CustomerID")->AsInteger(), it->second);
      }
      if (restructure) {
        EXPECT_EQ(Save(*t, f), saved);
      }
    }
  }
}

// A date or time whose day lies outside the calendar (or is no number at all) could be loaded but
// never shown or saved again: the load is refused and the table keeps what it held. The calendar's
// own ends load.
TEST_F(VlxBinaryFormat, DatesAndTimesOutsideTheCalendarAreRefused) {
  auto t = std::make_unique<TvlxMemTable>(nullptr);
  t->FieldDefs().Add(u"D", ftDate, 0, false);
  t->FieldDefs().Add(u"T", ftTime, 0, false);
  t->CreateTable();
  t->Open();
  t->Append();
  t->Fields()[0]->SetAsDateTime(30001.0);
  t->Fields()[1]->SetAsDateTime(0.25);
  t->Post();
  TvlxBinaryStreamFormat f;
  const Bytes good = Save(*t, f);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double Saved;  // the value in the stream to replace
    double Value;
    bool Loads;
  };
  const Case cases[] = {
      {30001.0, -700000.0, false}, {30001.0, 3000000.0, false}, {30001.0, 4294967296.0 + 30001.0, false},
      {30001.0, nan, false},       {30001.0, inf, false},       {0.25, -700000.25, false},
      {0.25, 5000000.5, false},    {0.25, nan, false},          {0.25, -inf, false},
      {30001.0, -693593.0, true},  {30001.0, 2958465.0, true},  {0.25, 0.75, true},
  };
  for (const Case& c : cases) {
    Bytes patched = good;
    const TExtended80Rec from = DoubleToExtended(c.Saved);
    auto at = std::search(patched.begin(), patched.end(), from.begin(), from.end());
    ASSERT_NE(at, patched.end());
    const TExtended80Rec to = DoubleToExtended(c.Value);
    std::copy(to.begin(), to.end(), at);
    TvlxBinaryStreamFormat g;
    if (c.Loads) {
      Load(*t, g, patched);
      EXPECT_EQ(Save(*t, f), patched) << c.Value;
      Load(*t, g, good);
    } else {
      EXPECT_THROW(Load(*t, g, patched), EReadError) << c.Value;
      EXPECT_TRUE(t->Active());
      EXPECT_EQ(Save(*t, f), good) << c.Value;
    }
  }
}

// A load whose definitions are the table's own empties the open table in place; any other structure
// closes and rebuilds it. Either way the table ends the same: the stream's rows, labels, read-only
// flags and auto-increment counter, positioned on the first row, with earlier bookmarks stale.
TEST_F(VlxBinaryFormat, LoadOverTheSameOrAnotherStructureEndsAlike) {
  auto make = [](bool extraField) {
    auto t = std::make_unique<TvlxMemTable>(nullptr);
    t->FieldDefs().Add(u"Id", ftAutoInc, 0, false);
    t->FieldDefs().Add(u"Name", ftString, 10, false);
    t->FieldDefs().Add(u"Note", ftWideMemo, 0, false);
    if (extraField) t->FieldDefs().Add(u"Extra", ftInteger, 0, false);
    t->CreateTable();
    t->Open();
    return t;
  };
  auto append = [](TDataSet& T, int From, int To) {
    for (int i = From; i <= To; ++i) {
      T.Append();
      T.FieldByName(u"Name")->SetAsString(u"n" + IntToStr(i));
      T.FieldByName(u"Note")->SetAsString(u"note " + IntToStr(i));
      T.Post();
    }
  };
  auto source = make(false);
  append(*source, 1, 4);
  source->FieldByName(u"Name")->SetDisplayLabel(u"Full name");
  source->FieldByName(u"Note")->SetReadOnly(true);
  TvlxBinaryStreamFormat f;
  const Bytes saved = Save(*source, f);
  struct Case {
    bool extraField;
    int closes;
  };
  for (const Case c : {Case{false, 0}, Case{true, 1}}) {
    auto t = make(c.extraField);
    append(*t, 1, 30);
    t->FieldByName(u"Id")->SetDisplayLabel(u"Number");
    t->SetRecNo(7);
    const TBookmark mark = t->GetBookmark();
    int closes = 0;
    t->AfterClose = [&](TDataSet&) { ++closes; };
    Load(*t, f, saved);
    EXPECT_EQ(closes, c.closes) << c.extraField;
    ASSERT_TRUE(t->Active());
    EXPECT_EQ(t->FieldCount(), 3);
    std::vector<int> ids;
    for (t->First(); !t->Eof(); t->Next()) ids.push_back(t->FieldByName(u"Id")->AsInteger());
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3}));
    t->First();
    EXPECT_EQ(t->RecNo(), 1);
    EXPECT_EQ(t->FieldByName(u"Note")->AsString(), u"note 1");
    EXPECT_EQ(t->FieldByName(u"Id")->DisplayLabel(), u"Id");
    EXPECT_EQ(t->FieldByName(u"Name")->DisplayLabel(), u"Full name");
    EXPECT_TRUE(t->FieldByName(u"Note")->ReadOnly());
    EXPECT_FALSE(t->BookmarkValid(mark));
    // The counter goes on from the loaded rows, not from the thirty the table held.
    t->FieldByName(u"Note")->SetReadOnly(false);
    append(*t, 5, 5);
    t->Last();
    EXPECT_EQ(t->FieldByName(u"Id")->AsInteger(), 4) << c.extraField;
  }
}

// One format loads in turn streams of different sizes, into emptied and into full tables: a load that
// follows a larger or a smaller one gives the same rows and saves the same bytes.
TEST_F(VlxBinaryFormat, LoadsInTurnKeepEveryValue) {
  TvlxBinaryStreamFormat f;
  auto streamOf = [&](int Rows) {
    auto t = MakeBenchmarkTable();
    AppendRows(*t, 1, Rows);
    return Save(*t, f);
  };
  const Bytes big = streamOf(300);
  const Bytes small = streamOf(7);
  auto t = MakeBenchmarkTable();
  auto u = MakeBenchmarkTable();
  struct Step {
    TvlxMemTable* table;
    bool emptyFirst;
    const Bytes* stream;
    int rows;
  };
  for (const Step& s : {Step{t.get(), false, &big, 300}, Step{t.get(), true, &small, 7}, Step{u.get(), false, &big, 300},
                        Step{t.get(), false, &big, 300}, Step{t.get(), true, &big, 300}, Step{u.get(), true, &small, 7}}) {
    if (s.emptyFirst) s.table->EmptyTable();
    Load(*s.table, f, *s.stream);
    ASSERT_EQ(s.table->RecordCount(), s.rows);
    s.table->Last();
    EXPECT_EQ(s.table->FieldByName(u"Comment")->AsString(), u"Comment for " + IntToStr(s.rows));
    EXPECT_EQ(Save(*s.table, f), *s.stream);
  }
}

namespace {

// A stream not in memory is read a piece at a time: records cut by a piece's end, and a memo longer
// than a piece, load as they do from memory; the stream is left after the last value read; a cut
// stream is refused at every length with the table unchanged.
TEST_F(VlxBinaryFormat, StreamsNotInMemoryAreReadInPieces) {
  auto source = MakeBenchmarkTable();
  AppendRows(*source, 1, 6);
  source->SetRecNo(3);
  source->Edit();
  source->FieldByName(u"Comment")->SetAsString(String(300, u'x') + u"中文");
  source->Post();
  TvlxBinaryStreamFormat f;
  const Bytes saved = Save(*source, f);
  Bytes followed = saved;
  followed.insert(followed.end(), {0xAB, 0xCD});
  for (std::size_t piece : {std::size_t{1}, std::size_t{16}, std::size_t{100}, std::size_t{1000}, std::size_t{1} << 20}) {
    f.SetReadPieceForTest(piece);
    auto t = MakeBenchmarkTable();
    classestesting::TPiecewiseStream s(followed, 7);
    t->LoadFromStreamViaFormat(&s, &f);
    EXPECT_EQ(Save(*t, f), saved) << piece;
    EXPECT_EQ(s.Position(), static_cast<Int64>(saved.size())) << piece;
  }
  f.SetReadPieceForTest(16);
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 500, 502);
  t->SetRecNo(2);
  for (std::size_t cut = 0; cut < saved.size(); ++cut) {
    classestesting::TPiecewiseStream s(Bytes(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(cut)), 7);
    EXPECT_THROW(t->LoadFromStreamViaFormat(&s, &f), Exception) << cut;
    ASSERT_EQ(t->RecordCount(), 3) << cut;
    ASSERT_EQ(t->RecNo(), 2) << cut;
    ASSERT_EQ(t->FieldByName(u"CustomerID")->AsInteger(), 501) << cut;
  }
}

}  // namespace

namespace {

// Every value T holds, row by row (dates and floats by their bits).
std::string TableValues(TvlxCustomMemTable& T) {
  std::string values;
  for (T.First(); !T.Eof(); T.Next())
    for (int i = 0; i < T.FieldCount(); ++i) {
      TField* f = T.Fields()[i];
      values += " | " + sys::Utf16ToUtf8(f->FieldName()) + " ";
      if (f->IsNull()) values += "null";
      else if (f->DataType() == ftFloat || f->DataType() == ftDateTime)
        values += std::to_string(std::bit_cast<std::uint64_t>(f->AsFloat()));
      else values += sys::Utf16ToUtf8(f->AsString());
    }
  return values;
}

// What a load of B makes of T: the message it raised, or every value the table then holds (a load
// of a stream with field definitions replaces whatever T held).
std::string LoadOutcome(TvlxCustomMemTable& T, TvlxBinaryStreamFormat& F, const Bytes& B) {
  try {
    Load(T, F, B);
  } catch (const Exception& e) {
    return "raised " + sys::Utf16ToUtf8(e.Message());
  }
  return "loaded" + TableValues(T);
}

}  // namespace

// Records in every value form the benchmark's fields take (nulls, each integer width, ASCII, Chinese,
// cut and empty text, dates on both sides of 1899-12-30, a long memo) load back exactly; then the
// stream cut at every length, every byte flipped and every record byte replaced by each tag: a load
// either refuses it, leaving the table's rows as they were, or takes it, and then what the table holds
// saves to bytes that load back the same.
TEST_F(VlxBinaryFormat, DamagedRecordsLoadWholeOrLeaveTheTableAsItWas) {
  auto src = MakeBenchmarkTable();
  const int ids[] = {5, -100, 300, -30000, 70000, INT32_MIN, INT32_MAX, 0};
  const String names[] = {u"Name", u"王小明", u"", u"0123456789", u"a中", u"", u"x", u"中文中文中"};
  const double dates[] = {30000.5, -5000.25, 2.0, 46000.999, 1.0, -1.5, 700000.0, 0.75};
  const String texts[] = {u"Address 1", u"地址中文", u"", u"01234567890123456789", u"A", u"é", u"中", u"tail"};
  for (int i = 0; i < 8; ++i) {
    src->Append();
    const auto at = static_cast<std::size_t>(i);
    if (i != 7) src->FieldByName(u"CustomerID")->SetAsInteger(ids[at]);
    if (i != 5) src->FieldByName(u"ContactName")->SetAsString(names[at]);
    if (i != 4) src->FieldByName(u"Birthdate")->SetAsDateTime(dates[at]);
    if (i != 3) src->FieldByName(u"MaritalStatus")->SetAsBoolean(i % 2 == 0);
    if (i != 2) src->FieldByName(u"Salary")->SetAsFloat(i == 1 ? 1e300 : -0.5 * i);
    if (i != 1) src->FieldByName(u"Address")->SetAsString(texts[at]);
    if (i != 0) src->FieldByName(u"Comment")->SetAsString(i == 6 ? String(40, u'm') + u"中文" : texts[at] + names[at]);
    src->Post();
  }
  TvlxBinaryStreamFormat f;
  const Bytes saved = Save(*src, f);
  auto a = MakeBenchmarkTable();
  const std::string whole = LoadOutcome(*a, f, saved);
  ASSERT_EQ(whole, "loaded" + TableValues(*src));
  EXPECT_EQ(Save(*a, f), saved);

  auto empty = MakeBenchmarkTable();
  const std::size_t records = Save(*empty, f).size() - 1;  // after the records' vaList
  ASSERT_LT(records, saved.size());
  auto b = MakeBenchmarkTable();
  auto same = [&](const Bytes& B, const char* what, std::size_t at) {
    const std::string outcome = LoadOutcome(*a, f, B);
    if (outcome.starts_with("raised ")) {
      ASSERT_EQ("loaded" + TableValues(*a), whole) << what << at << " " << outcome;
      return;
    }
    ASSERT_EQ(LoadOutcome(*b, f, Save(*a, f)), outcome) << what << at;
    ASSERT_EQ(LoadOutcome(*a, f, saved), whole);
  };
  for (std::size_t cut = records; cut < saved.size(); ++cut)
    same(Bytes(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(cut)), "cut ", cut);
  const Byte tags[] = {vaNull, vaInt8, vaInt16, vaInt32, vaExtended, vaString, vaFalse, vaTrue, vaWString, vaInt64};
  for (std::size_t at = records; at < saved.size(); ++at) {
    Bytes bad = saved;
    bad[at] ^= 0xFF;
    same(bad, "flip ", at);
    for (Byte tag : tags) {
      if (saved[at] == tag) continue;
      bad[at] = tag;
      same(bad, "tag ", at);
    }
  }
}
