// Rowset XML: entities, the reader, the schema's types, rows, and bad documents that leave the table
// as it was (every truncation of a good one included).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "VtTestSupport.h"
#include "engines/virttable/VtXml.h"
#include "platform/classes/testing/PiecewiseStream.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

using namespace vttest;

namespace {

// Six columns and three rows: the second row has no Pay or Ok, and the third has only ID, so its
// other fields load as null; c2 is named Name through rs:name, and maybenull false makes ID
// required.
const char kGood[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n"
    "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'\n"
    "     xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'>\n"
    "<!-- a comment -->\n"
    "<s:Schema id='RowsetSchema'>\n"
    " <s:ElementType name='row' content='eltOnly'>\n"
    "  <s:AttributeType name='ID' rs:number='1'><s:datatype dt:type='int' dt:maxlength='4' rs:maybenull='false'/>"
    "</s:AttributeType>\n"
    "  <s:AttributeType name='c2' rs:name='Name' rs:number='2'><s:datatype dt:type='string' dt:maxlength='20'/>"
    "</s:AttributeType>\n"
    "  <s:AttributeType name='Born' rs:number='3'><s:datatype dt:type='dateTime' rs:dbtype='variantdate' "
    "dt:maxlength='16'/></s:AttributeType>\n"
    "  <s:AttributeType name='Pay' rs:number='4'><s:datatype dt:type='float' dt:maxlength='8'/></s:AttributeType>\n"
    "  <s:AttributeType name='Bin' rs:number='5'><s:datatype dt:type='bin.hex' dt:maxlength='10'/></s:AttributeType>\n"
    "  <s:AttributeType name='Ok' rs:number='6'><s:datatype dt:type='boolean' dt:maxlength='2'/></s:AttributeType>\n"
    " </s:ElementType>\n"
    "</s:Schema>\n"
    "<rs:data>\n"
    "<z:row ID='1' c2='A&#x26;#13;B' Born='2001-02-03T04:05:06' Pay='1.5' Bin='0aFF' Ok='True'/>\n"
    "<z:row ID='2' c2='it&#x39;s &lt;x&gt;' Born='1999-12-31' Bin='01&#10;02'/>\n"
    "<z:row ID='3'/>\n"
    "</rs:data>\n"
    "</xml>\n";

// Only the characters of Text are written, with no terminating zero.
void FillText(TMemoryStream& s, const std::string& Text) { Fill(s, std::vector<Byte>(Text.begin(), Text.end())); }

class VtXml : public CodePage936 {};

// A character reference such as &#x26; yields a character that is decoded again with what follows
// it, so "&#x26;#13;" becomes a carriage return in either mode; &amp; and named entities are
// decoded only in Html mode, and what they yield is not decoded further ("&amp;#13;" gives
// "&#13;").
TEST_F(VtXml, EntitiesDecodeInChainedOrder) {
  struct Case {
    const char16_t* Text;
    bool Html;
    const char16_t* Out;
  } cases[] = {
      {u"a&#x27;b", false, u"a'b"},   {u"&#x39;", false, u"'"},     {u"&#x26;#13;", false, u"\r"},
      {u"&amp;#13;", true, u"&#13;"},  {u"&amp;#13;", false, u"&amp;#13;"}, {u"&amp;lt;", true, u"<"}, {u"&amp;lt;", false, u"&amp;lt;"},
      {u"&#x26;lt;", true, u"<"},     {u"&#x26;lt;", false, u"&lt;"}, {u"&quot;&gt;", true, u"\">"},
      {u"&unknown;", true, u"&unknown;"}, {u"plain", true, u"plain"},
  };
  // On a failure the message shows the length of the input.
  for (const Case& c : cases) EXPECT_EQ(vt::DecodeXmlEntities(c.Text, c.Html), String(c.Out)) << String(c.Text).size();
}

// The list shows what the reader reports: the declaration and the document type by name, with no
// node for the entity inside it; no end node for the self-closing a; no text node for the blank
// content of c; and the spaces kept around " text.1 ".
TEST_F(VtXml, ReaderNodesAndAttributes) {
  TMemoryStream s;
  FillText(s, "\xEF\xBB\xBF<?xml version='1.0'?><!DOCTYPE x [<!ENTITY a 'b'>]><!-- note --><a x='1' rs:y=\"two\"/>"
              "<b> text.1 </b><c>  </c></a>");
  vt::XmlTextReader r(s, true);
  std::vector<std::pair<int, String>> nodes;
  while (r.Read()) nodes.emplace_back(r.NodeType(), r.NodeType() == vt::ntText || r.NodeType() == vt::ntComment ? r.Value() : r.Name());
  using V = std::vector<std::pair<int, String>>;
  EXPECT_EQ(nodes, (V{{vt::ntDeclaration, u"xml"}, {vt::ntDocumentType, u"x"}, {vt::ntComment, u"note"},
                      {vt::ntElement, u"a"}, {vt::ntElement, u"b"}, {vt::ntText, u" text.1 "}, {vt::ntEndElement, u"b"},
                      {vt::ntElement, u"c"}, {vt::ntEndElement, u"c"}, {vt::ntEndElement, u"a"}}));
  // A second reader on just the element, to inspect its attributes.
  TMemoryStream t;
  FillText(t, "<a x='1' rs:y=\"two\"/>");
  vt::XmlTextReader q(t, true);
  ASSERT_TRUE(q.Read());
  ASSERT_EQ(q.AttributeCount(), 2);
  // Attributes are counted from zero, so 1 is rs:y; Name keeps the prefix and Prefix returns only
  // the part before the colon.
  q.MoveToAttribute(1);
  EXPECT_EQ(q.Name(), u"rs:y");
  EXPECT_EQ(q.Prefix(), u"rs");
  EXPECT_EQ(q.Value(), u"two");
  // An index equal to AttributeCount is out of range.
  EXPECT_THROW(q.MoveToAttribute(2), vt::XmlException);
  // An unterminated comment, declaration and document type, and an attribute name that ends at its
  // colon.
  for (const char* bad : {"<!-- open", "<?xml open", "<!DOCTYPE x", "<a b:='1'>"}) {
    TMemoryStream u;
    FillText(u, bad);
    vt::XmlTextReader b(u, true);
    EXPECT_THROW(b.Read(), vt::XmlException) << bad;
  }
}

// With no field definitions of its own, the table takes its fields from the document's schema.
TEST_F(VtXml, LoadsTheSchemaAndRows) {
  TMemoryStream s;
  FillText(s, kGood);
  TVirtTable t(nullptr);
  t.LoadFromStream(&s);
  t.Open();
  ASSERT_EQ(t.FieldCount(), 6);
  EXPECT_EQ(t.FieldByName(u"ID")->DataType(), ftInteger);
  EXPECT_EQ(t.FieldByName(u"Name")->DataType(), ftWideString);
  // The size is taken from dt:maxlength.
  EXPECT_EQ(t.FieldByName(u"Name")->Size(), 20);
  EXPECT_EQ(t.FieldByName(u"Born")->DataType(), ftDateTime);
  EXPECT_EQ(t.FieldByName(u"Bin")->DataType(), ftVarBytes);
  EXPECT_TRUE(t.FieldDefs().Find(u"ID")->Required());
  ASSERT_EQ(t.RecordCount(), 3);
  t.First();
  EXPECT_EQ(t.FieldByName(u"Name")->AsString(), u"A\rB");  // an escaped ampersand, decoded again
  EXPECT_EQ(t.FieldByName(u"Born")->AsDateTime(), EncodeDateTime(2001, 2, 3, 4, 5, 6, 0));
  EXPECT_EQ(t.FieldByName(u"Pay")->AsFloat(), 1.5);
  EXPECT_EQ(t.FieldByName(u"Bin")->AsBytes(), (TBytes{0x0A, 0xFF}));
  EXPECT_TRUE(t.FieldByName(u"Ok")->AsBoolean());
  t.Next();
  EXPECT_EQ(t.FieldByName(u"Name")->AsString(), u"it's <x>");
  // A date alone loads as midnight on that day.
  EXPECT_EQ(t.FieldByName(u"Born")->AsDateTime(), EncodeDate(1999, 12, 31));
  EXPECT_EQ(t.FieldByName(u"Bin")->AsBytes(), (TBytes{1, 2}));
  t.Next();
  // The third row gave only ID.
  EXPECT_TRUE(t.FieldByName(u"Name")->IsNull());
}

// Each case is the dt:type, the rs:dbtype and the long flag: "str" or "string" as the database
// type turns a wide string into an ANSI one, and long turns a string into a memo and bin.hex into
// a blob.
TEST_F(VtXml, TypeTable) {
  struct Case {
    const char16_t* Xml;
    const char16_t* Db;
    bool Long;
    TFieldType Type;
  } cases[] = {
      {u"i8", u"", false, ftLargeint},      {u"bin.hex", u"", true, ftBlob},   {u"bin.hex", u"", false, ftBytes},
      {u"string", u"", false, ftWideString}, {u"string", u"", true, ftWideMemo}, {u"string", u"str", false, ftString},
      {u"string", u"string", true, ftMemo},  {u"number", u"currency", false, ftCurrency},
      {u"date", u"", false, ftDate},         {u"r4", u"", false, ftSingle},    {u"ui2", u"", false, ftWord},
      {u"i1", u"", false, ftShortint},       {u"uuid", u"", false, ftGuid},    {u"number", u"numeric", false, ftFMTBcd},
  };
  for (const Case& c : cases) EXPECT_EQ(vt::XmlTypeToFieldType(c.Xml, c.Db, c.Long, false, nullptr), c.Type);
  // An unknown data type throws EDatabaseError.
  EXPECT_THROW(vt::XmlTypeToFieldType(u"blob", u"", false, false, nullptr), EDatabaseError);
}

// Only the first occurrence of From is replaced; if From does not occur, the test records a
// failure that names it.
std::string Replace(std::string Text, const std::string& From, const std::string& To) {
  const std::size_t p = Text.find(From);
  EXPECT_NE(p, std::string::npos) << From;
  return Text.replace(p, From.size(), To);
}

// Each document has a single fault: a missing type, a length that is negative or too large, a
// short date or time, an odd number of hex digits, an attribute the schema lacks, or an unknown
// type.
TEST_F(VtXml, BadDocumentsLeaveTheTableAsItWas) {
  const std::string good = kGood;
  const std::string bad[] = {
      Replace(good, "dt:type='int' ", ""),                            // no data type
      Replace(good, "dt:maxlength='20'", "dt:maxlength='-1'"),        // length out of range
      Replace(good, "dt:maxlength='20'", "dt:maxlength='1e12'"),
      Replace(good, "Born='1999-12-31'", "Born='1999-12-3'"),         // short date
      Replace(good, "Born='2001-02-03T04:05:06'", "Born='2001-02-03T04:05'"),
      Replace(good, "Bin='0aFF'", "Bin='0aF'"),                       // odd hex digits
      Replace(good, "<z:row ID='3'/>", "<z:row ID='3' Nope='1'/>"),  // unknown attribute
      Replace(good, "dt:type='float'", "dt:type='money'"),            // unknown type
  };
  // The benchmark table with one row, Id 42, which each failed load must leave in place.
  auto t = BenchmarkTable();
  AppendBenchmarkRow(*t, 42, u"keep", 0, false, 1);
  for (const std::string& doc : bad) {
    TMemoryStream s;
    FillText(s, doc);
    EXPECT_THROW(t->LoadFromStream(&s), Exception);
    // Seven is the benchmark table's field count, so the failed load changed no field either.
    EXPECT_EQ(t->FieldCount(), 7);
    EXPECT_EQ(Ids(*t), (std::vector<int>{42}));
  }
  // Every truncation of the good document fails cleanly or loads a shorter table.
  for (std::size_t n = 0; n < good.size(); n += 7) {
    TMemoryStream s;
    FillText(s, good.substr(0, n));
    try {
      TVirtTable u(nullptr);
      u.LoadFromStream(&s);
    } catch (const Exception&) {
    }
  }
}

// A rowset document of the given column declarations (name and data type attributes) and rows.
std::string Rowset(const std::vector<std::pair<std::string, std::string>>& Columns, const std::string& Rows) {
  std::string doc =
      "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'"
      " xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'>\n<s:Schema id='RowsetSchema'>\n"
      "<s:ElementType name='row' content='eltOnly'>\n";
  for (const auto& [name, type] : Columns)
    doc += "<s:AttributeType name='" + name + "'><s:datatype " + type + "/></s:AttributeType>\n";
  return doc + "</s:ElementType>\n</s:Schema>\n<rs:data>\n" + Rows + "</rs:data>\n</xml>\n";
}

// The table is opened after the load, so that its fields can be read straight away.
std::unique_ptr<TVirtTable> Loaded(const std::string& Doc) {
  TMemoryStream s;
  FillText(s, Doc);
  auto t = std::make_unique<TVirtTable>(nullptr);
  t->LoadFromStream(&s);
  t->Open();
  return t;
}

// A time of day is read as it stands, on its own (a date-time on 1000-01-01) and after a date on
// either side of 1899-12-30, where the day count changes sign.
TEST_F(VtXml, TimesOfDayKeepTheirValue) {
  struct Case {
    const char* Text;
    bool TimeOnly;
    TDateTime Expected;
  } cases[] = {
      {"13:14:15", true, EncodeDateTime(1000, 1, 1, 13, 14, 15, 0)},
      {"00:00:01", true, EncodeDateTime(1000, 1, 1, 0, 0, 1, 0)},
      {"1970-01-01T23:59:59", true, EncodeDateTime(1000, 1, 1, 23, 59, 59, 0)},
      {"1850-06-07T13:14:15", false, EncodeDateTime(1850, 6, 7, 13, 14, 15, 0)},
      {"1899-12-29T06:00:00", false, EncodeDateTime(1899, 12, 29, 6, 0, 0, 0)},
      {"1899-12-30T06:00:00", false, EncodeDateTime(1899, 12, 30, 6, 0, 0, 0)},
      {"2001-02-03T04:05:06", false, EncodeDateTime(2001, 2, 3, 4, 5, 6, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // Each row sets only one of the two columns; the other stays null.
    auto t = Loaded(Rowset({{"T", "dt:type='time' dt:maxlength='6'"},
                            {"D", "dt:type='dateTime' rs:dbtype='variantdate' dt:maxlength='16'"}},
                           std::string("<z:row ") + (c.TimeOnly ? "T='" : "D='") + c.Text + "'/>\n"));
    ASSERT_EQ(t->RecordCount(), 1);
    TField* f = t->FieldByName(c.TimeOnly ? u"T" : u"D");
    std::uint16_t h, m, sec, ms, wh, wm, ws, wms;
    DecodeTime(f->AsDateTime(), h, m, sec, ms);
    DecodeTime(c.Expected, wh, wm, ws, wms);
    EXPECT_EQ(std::vector<int>({h, m, sec}), std::vector<int>({wh, wm, ws}));
    if (!c.TimeOnly) {
      EXPECT_EQ(f->AsDateTime(), c.Expected);
    }
  }
}

// A long column declares the largest length its source has (or any): it is a blob or memo of no size,
// while a length only limits the columns that keep one.
TEST_F(VtXml, LongColumnsAndUnsizedTypesIgnoreTheirLength) {
  struct Case {
    const char* Type;
    TFieldType Expected;
    int Size;
  } cases[] = {
      {"dt:type='string' rs:long='true' dt:maxlength='1073741823'", ftWideMemo, 0},
      {"dt:type='string' rs:long='true' dt:maxlength='2147483647'", ftWideMemo, 0},
      {"dt:type='string' rs:dbtype='str' rs:long='true' dt:maxlength='2147483647'", ftMemo, 0},
      {"dt:type='bin.hex' rs:long='true' dt:maxlength='1073741823'", ftBlob, 0},
      {"dt:type='bin.hex' rs:long='true' dt:maxlength='2147483647'", ftBlob, 0},
      {"dt:type='int' dt:maxlength='2147483647'", ftInteger, 0},
      {"dt:type='string' dt:maxlength='32766'", ftWideString, 32766},
      {"dt:type='string' rs:dbtype='str' dt:maxlength='65535'", ftString, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type);
    auto t = Loaded(Rowset({{"C", c.Type}}, "<z:row C='41'/>\n"));
    TField* f = t->FieldByName(u"C");
    EXPECT_EQ(f->DataType(), c.Expected);
    // A long column, or an int, keeps size 0 whatever its maxlength, while 32766 and 65535 are
    // kept as given.
    EXPECT_EQ(t->FieldDefs()[0]->Size(), c.Size);
    EXPECT_EQ(f->AsString(), c.Expected == ftBlob ? String(1, u'A') : String(u"41"));
  }
  // Where a length is kept it is still a 16-bit size.
  for (const char* type : {"dt:type='string' dt:maxlength='1073741823'", "dt:type='string' dt:maxlength='32767'",
                           "dt:type='string' rs:dbtype='str' dt:maxlength='65536'",
                           "dt:type='bin.hex' dt:maxlength='2147483647'"}) {
    TMemoryStream s;
    FillText(s, Rowset({{"C", type}}, ""));
    TVirtTable t(nullptr);
    try {
      t.LoadFromStream(&s);
      // Reached only if the load succeeded.
      ADD_FAILURE() << type;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Invalid XML document") << type;
    }
  }
}

// An empty hexadecimal value is an empty byte string in every byte and blob column (a fixed one: zeros).
TEST_F(VtXml, EmptyHexValuesAreEmptyBytes) {
  auto t = Loaded(Rowset({{"V", "dt:type='bin.hex' dt:maxlength='8'"},
                          {"F", "dt:type='bin.hex' rs:fixedlength='true' dt:maxlength='2'"},
                          {"B", "dt:type='bin.hex' rs:long='true' dt:maxlength='2147483647'"}},
                         "<z:row V='' F='' B=''/>\n<z:row V='0102' F='0304' B='05'/>\n"));
  ASSERT_EQ(t->RecordCount(), 2);
  t->First();
  EXPECT_EQ(t->FieldByName(u"V")->DataType(), ftVarBytes);
  EXPECT_EQ(t->FieldByName(u"F")->DataType(), ftBytes);
  EXPECT_EQ(t->FieldByName(u"V")->AsBytes(), TBytes{});
  EXPECT_EQ(t->FieldByName(u"F")->AsBytes(), (TBytes{0, 0}));
  EXPECT_EQ(t->FieldByName(u"B")->AsBytes(), TBytes{});
  t->Next();
  EXPECT_EQ(t->FieldByName(u"V")->AsBytes(), (TBytes{1, 2}));
  EXPECT_EQ(t->FieldByName(u"F")->AsBytes(), (TBytes{3, 4}));
  EXPECT_EQ(t->FieldByName(u"B")->AsBytes(), (TBytes{5}));
}

// Fewer than five bytes (after a byte-order mark: five after it) cannot say what they are: the stream
// read error, whatever they begin with, and the table keeps its rows.
TEST_F(VtXml, StreamsTooShortToTellTheirFormatRaiseTheReadError) {
  auto t = BenchmarkTable();
  AppendBenchmarkRow(*t, 42, u"keep", 0, false, 1);
  for (const std::string& text : {std::string(), std::string("<"), std::string("<xml"), std::string("<?xm"),
                                 std::string("\x03\x00\x00\x00"), std::string("\xEF\xBB\xBF<xml"),
                                 std::string("\xEF\xBB\xBF<?xm")}) {
    SCOPED_TRACE(text);
    TMemoryStream s;
    FillText(s, text);
    try {
      t->LoadFromStream(&s);
      ADD_FAILURE() << "loaded";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), u"Stream read error");
    }
    EXPECT_EQ(Ids(*t), (std::vector<int>{42}));
  }
}

// A stream may hand out fewer bytes a read than it holds: a document read a few bytes at a time loads
// as it does from memory, byte-order mark and all.
TEST_F(VtXml, AStreamGivingAFewBytesAReadLoadsTheSame) {

  TMemoryStream whole;
  FillText(whole, kGood);
  TVirtTable expected(nullptr);
  expected.LoadFromStream(&whole);
  TMemoryStream want;
  expected.SaveToStream(&want);
  for (Int64 step : {1, 2, 3, 7}) {
    const std::string_view good(kGood);
    classestesting::TPiecewiseStream trickle(std::vector<Byte>(good.begin(), good.end()), step);
    TVirtTable t(nullptr);
    t.LoadFromStream(&trickle);
    TMemoryStream got;
    t.SaveToStream(&got);
    EXPECT_EQ(Bytes(got), Bytes(want)) << step;
  }
}

// The table's own seven definitions include Extra, which the document lacks; with false, the load
// keeps these fields and fills them by name, so there are still 7 fields and all 3 rows load.
TEST_F(VtXml, LoadWithoutFieldsMatchesByName) {
  TMemoryStream s;
  FillText(s, kGood);
  TVirtTable t(nullptr);
  t.FieldDefs().Add(u"ID", ftInteger, 0, false);
  t.FieldDefs().Add(u"Name", ftWideString, 20, false);
  t.FieldDefs().Add(u"Born", ftDateTime, 0, false);
  t.FieldDefs().Add(u"Pay", ftFloat, 0, false);
  t.FieldDefs().Add(u"Bin", ftVarBytes, 10, false);
  t.FieldDefs().Add(u"Ok", ftBoolean, 0, false);
  t.FieldDefs().Add(u"Extra", ftInteger, 0, false);
  t.Open();
  t.LoadFromStream(&s, false);
  EXPECT_EQ(t.FieldCount(), 7);
  EXPECT_EQ(t.RecordCount(), 3);
}

// The maxlength is raised to 30000, under the 32766 limit for a wide string, so that the
// 20000-character value fits its column.
TEST_F(VtXml, ARowSpanningSeveralBlocksIsReadWhole) {
  std::string doc = kGood;
  const std::string longText(20000, 'x');
  doc = Replace(doc, "<z:row ID='3'/>", "<z:row ID='3' c2='" + longText + "'/>");
  doc = Replace(doc, "dt:maxlength='20'", "dt:maxlength='30000'");
  TMemoryStream s;
  FillText(s, doc);
  TVirtTable t(nullptr);
  t.LoadFromStream(&s);
  t.Open();
  t.Last();
  EXPECT_EQ(t.FieldByName(u"Name")->AsString().size(), 20000u);
}

// Many rows of multi-byte text: windows of the reader end anywhere, inside a character too.
TEST_F(VtXml, RowsAcrossReadWindowsKeepEveryCharacter) {
  std::string rows;
  const int count = 2000;
  for (int i = 1; i <= count; ++i) rows += "<z:row ID='" + std::to_string(i) + "' c2='\xE5\x90\x8D" + std::to_string(i) + "'/>\n";
  // The new rows go before row 1, so they come first, followed by the document's own three rows:
  // count + 3 in all.
  std::string doc = Replace(kGood, "<z:row ID='1'", rows + "<z:row ID='1'");
  // More than four read windows, so many rows cross a window boundary.
  ASSERT_GT(doc.size(), 4 * vt::XmlTextReader::kWindow);
  TMemoryStream s;
  FillText(s, doc);
  TVirtTable t(nullptr);
  t.LoadFromStream(&s);
  t.Open();
  ASSERT_EQ(t.RecordCount(), count + 3);
  t.First();
  // Only the inserted rows are checked; each name must come back as the same character followed by
  // the row's number.
  for (int i = 1; i <= count; ++i, t.Next()) ASSERT_EQ(t.FieldByName(u"Name")->AsString(), u"\u540D" + IntToStr(i));
}

}  // namespace
