#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <random>
#include <string>

#include "KvTestSupport.h"
#include "platform/classes/Files.h"
#include "platform/classes/ObjectText.h"
#include "platform/classes/testing/FileFaults.h"
#include "platform/rtl/Bcd.h"
#include "platform/rtl/Extended.h"
#include "platform/sys/Utf.h"

namespace {

std::vector<Byte> Golden(std::initializer_list<std::string> Parts) {
  // Each part is either raw hex bytes ("0F 02") or, when it starts with '\'', literal text.
  std::vector<Byte> out;
  for (const std::string& p : Parts) {
    if (!p.empty() && p[0] == '\'') {
      out.insert(out.end(), p.begin() + 1, p.end());
      continue;
    }
    for (size_t i = 0; i + 1 < p.size() + 1; i += 3) out.push_back(static_cast<Byte>(std::stoi(p.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Every value the table shows, row by row, as text (the state a failed load must leave alone).
std::vector<String> Snapshot(TDataSet& t) {
  std::vector<String> rows;
  if (!t.Active()) return {u"<closed>"};
  t.First();
  while (!t.Eof()) {
    String row;
    for (TField* f : t.Fields()) row += f->AsString() + u"|";
    rows.push_back(row);
    t.Next();
  }
  return rows;
}

// A literal with its embedded zero bytes.
template <size_t N>
std::string Lit(const char (&Text)[N]) {
  return std::string(Text, N - 1);
}

}  // namespace

TEST_F(KvTest, OneIntegerFieldSavesTheGoldenBytes) {
  TMemTableKv t(nullptr);
  t.FieldDefs().Add(u"Id", ftInteger);
  t.CreateDataSet();
  t.Append();
  t.FieldByName(u"Id")->SetAsInteger(5);
  t.Post();
  TMemoryStream s;
  t.SaveToStream(&s);
  const std::vector<Byte> expected = Golden({"'TPF0", "0F", "'TMemTableDataKv", "0C", "'MemTableData", "00",
                                             "0F", "'TMTDataStructKv", "0A", "'DataStruct", "00",
                                             "15", "'TMTNumericDataFieldKv", "02", "'Id",
                                             "09", "'FieldName", "06 02", "'Id",
                                             "0F", "'NumericDataType", "07 0C", "'fdtIntegerKv",
                                             "0D", "'AutoIncrement", "08", "08", "'currency", "08",
                                             "09", "'Precision", "02 0F", "00", "00", "00",
                                             "0E", "'TRecordsListKv", "0B", "'RecordsList",
                                             "04", "'Data", "01 01 02 05 00 00", "00", "00", "00"});
  EXPECT_EQ(Bytes(s), expected);
}

TEST_F(KvTest, DescriptorsWriteTheirAttributesByTheirRules) {
  TMemTableKv t(nullptr);
  t.FieldDefs().Add(u"Name", ftString, 10);
  t.FieldDefs().Add(u"Wide", ftWideString, 20);
  t.FieldDefs().Add(u"Flag", ftBoolean);
  t.FieldDefs().Add(u"Memo", ftWideMemo);
  t.CreateDataSet();
  TMemoryStream s;
  t.SaveToStream(&s);
  const auto b = Bytes(s);
  const std::string text(b.begin(), b.end());
  // String of size 10: kind and size; wide string of the default size 20: kind only; boolean: the name
  // only; wide memo: blob type and Transliterate.
  EXPECT_NE(text.find(Lit("\x0eStringDataType\x07\x0b" "fdtStringKv\x04Size\x02\x0a\x00\x00")), std::string::npos);
  EXPECT_NE(text.find(Lit("\x0eStringDataType\x07\x0f" "fdtWideStringKv\x00\x00")), std::string::npos);
  EXPECT_NE(text.find(Lit("\x15TMTBooleanDataFieldKv\x04" "Flag\x09" "FieldName\x06\x04" "Flag\x00\x00")),
            std::string::npos);
  EXPECT_NE(text.find(Lit("\x08" "BlobType\x07\x0a" "ftWideMemo\x0dTransliterate\x08\x00\x00")),
            std::string::npos);
  // No record: no "Data".
  EXPECT_EQ(text.find("Data\x01"), std::string::npos);

  TMemTableKv back(nullptr);
  s.SetPosition(0);
  back.LoadFromStream(&s);
  back.Open();
  ASSERT_EQ(back.FieldCount(), 4);
  EXPECT_EQ(back.FieldByName(u"Name")->Size(), 10);
  EXPECT_EQ(back.FieldByName(u"Memo")->DataType(), ftWideMemo);
  EXPECT_EQ(back.RecordCount(), 0);
  EXPECT_EQ(back.MemTableData()->DataStruct()->DataFields(0)->Name(), u"Name");
}

TEST_F(KvTest, BenchmarkRowsSurviveBinaryAndTextSaves) {
  auto t = MakeBenchmarkTable();
  struct Row {
    Variant Id, Name, Birth, Married, Salary, Address, Comment;
  };
  const double when = 44915.43090277778;  // a date-time with a fraction that a decimal text would round
  const std::vector<Row> rows = {
      {Variant(2), VarFromAnsi("Ann"), VarFromDateTime(when), Variant(true), Variant(4000.123456789), VarFromOleStr(u"Addr"), VarFromOleStr(u"Memo")},
      {Null(), Null(), Null(), Null(), Null(), Null(), Null()},
      {Variant(-7), VarFromAnsi(""), VarFromDateTime(0.0), Variant(false), Variant(-0.0), VarFromOleStr(u""), VarFromOleStr(u"")},
      {Variant(INT32_MAX), VarFromAnsi(sys::Utf16ToAnsi(u"张三李四")), VarFromDateTime(-1.5), Variant(true), Variant(1e-300),
       VarFromOleStr(u"北京市海淀区"), VarFromOleStr(u"中文备注\u00e9")},
  };
  for (const Row& r : rows) {
    t->Append();
    TMemoryRecordKv* unused = nullptr;
    (void)unused;
    const Variant* values[] = {&r.Id, &r.Name, &r.Birth, &r.Married, &r.Salary, &r.Address, &r.Comment};
    for (int i = 0; i < 7; ++i) t->StoreFieldValue(t->Fields()[i], *values[i]);
    t->Post();
  }
  for (TDfmStreamFormatKv format : {dfmBinaryKv, dfmTextKv}) {
    const String name = TempFileName(u"kv_roundtrip_" + IntToStr(format));
    SCOPED_TRACE(format);
    ASSERT_NO_THROW(t->SaveToFile(name, format));
    if (format == dfmTextKv) {
      TMemoryStream file;
      file.LoadFromFile(name);
      for (Byte b : Bytes(file)) ASSERT_LT(b, 0x80) << "the text form is pure ASCII";
    }
    TMemTableKv back(nullptr);
    ASSERT_NO_THROW(back.LoadFromFile(name));
    back.Open();
    ASSERT_EQ(back.RecordCount(), static_cast<int>(rows.size()));
    TRecordsListKv* a = t->MemTableData()->RecordsList();
    TRecordsListKv* b = back.MemTableData()->RecordsList();
    for (int i = 0; i < a->Count(); ++i)
      for (int f = 0; f < 7; ++f) {
        const Variant& x = a->Rec(i)->GetDataValue(f);
        const Variant& y = b->Rec(i)->GetDataValue(f);
        ASSERT_EQ(x.VType(), y.VType()) << "row " << i << " field " << f;
        if (x.VType() == varDouble || x.VType() == varDate) {
          const double dx = x.AsDouble(), dy = y.AsDouble();
          EXPECT_EQ(std::memcmp(&dx, &dy, 8), 0) << "row " << i << " field " << f;
        } else {
          EXPECT_TRUE(x == y) << "row " << i << " field " << f;
        }
      }
    DeleteFile(name);
  }
}

TEST_F(KvTest, BinarySaveWritesWhatTheValueWriterWrites) {
  // The save encodes cells itself; its "Data" bytes must be those of the Variant writer for the same
  // values, whatever stream it goes to and wherever the stream stands.
  TMemTableKv t(nullptr);
  t.FieldDefs().Add(u"Id", ftInteger);
  t.FieldDefs().Add(u"A", ftString, 300);
  t.FieldDefs().Add(u"W", ftWideString, 300);
  t.FieldDefs().Add(u"M", ftWideMemo);
  t.FieldDefs().Add(u"F", ftFloat);
  t.FieldDefs().Add(u"D", ftDateTime);
  t.FieldDefs().Add(u"B", ftBoolean);
  t.CreateDataSet();
  const String wide[] = {u"", u"abc", u"abcdefgh", String(255, u'x'), String(256, u'y'), u"é", u"aé", u"长",
                         u"Address for 张三", u"\u07FF\u0800", u"ab\xD800" u"c", u"\xDC00", u"\U0001F600 x",
                         String(1, u'\0') + u"z", String(700, u'好') + u"a"};
  const std::string ansi[] = {"", "plain", std::string(256, 'q'), sys::Utf16ToAnsi(u"张三"), sys::Utf16ToAnsi(u"ab张"),
                              // A lone lead byte at the end, and a byte that is a character alone.
                              sys::Utf16ToAnsi(u"张") + "\x81", "\x80" + sys::Utf16ToAnsi(u"张")};
  int id = 0;
  // Enough rows, with memos well past any size guess, that the output grows several times.
  // Rows go in at the end and at the top, so the save walks leaves of every filling.
  for (int round = 0; round < 40; ++round)
    for (const String& w : wide) {
      if (++id % 3 == 0) {
        t.First();
        t.Insert();
      } else {
        t.Append();
      }
      t.StoreFieldValue(t.Fields()[0], Variant(id * (id % 2 ? 1 : -1009)));
      t.StoreFieldValue(t.Fields()[1], VarFromAnsi(ansi[static_cast<size_t>(id) % std::size(ansi)]));
      t.StoreFieldValue(t.Fields()[2], VarFromOleStr(w));
      t.StoreFieldValue(t.Fields()[3], VarFromOleStr(String(static_cast<size_t>(round) * 50, u'm') + w));
      t.StoreFieldValue(t.Fields()[4], Variant(id * 1.25e-3 - 7));
      t.StoreFieldValue(t.Fields()[5], VarFromDateTime(40000.5 + id));
      t.StoreFieldValue(t.Fields()[6], Variant(id % 2 == 0));
      t.Post();
    }
  TMemoryStream want;
  {
    TWriter w(&want);
    const TMTDataStructKv* s = t.MemTableData()->DataStruct();
    TRecordsListKv* list = t.MemTableData()->RecordsList();
    w.WriteValue(vaList);
    for (int r = 0; r < list->Count(); ++r) {
      w.WriteValue(vaList);
      for (int f = 0; f < s->Count(); ++f) s->DataFields(f)->WriteDataToWriter(list->Rec(r)->GetDataValue(f), &w);
      w.WriteValue(vaNull);
    }
    w.WriteValue(vaNull);
    w.FlushBuffer();
  }
  const std::vector<Byte> data = Bytes(want);
  const std::string dataText(data.begin(), data.end());

  TMemoryStream fresh;
  t.SaveToStream(&fresh);
  const std::vector<Byte> saved = Bytes(fresh);
  ASSERT_NE(std::string(saved.begin(), saved.end()).find(dataText), std::string::npos);

  // Into a stream that holds bytes already, from a position inside them.
  TMemoryStream placed;
  placed.WriteBuffer("0123456", 7);
  placed.SetPosition(3);
  t.SaveToStream(&placed);
  std::vector<Byte> expect = {'0', '1', '2'};
  expect.insert(expect.end(), saved.begin(), saved.end());
  EXPECT_EQ(Bytes(placed), expect);
  EXPECT_EQ(placed.Position(), placed.Size());

  // Into a stream that is not in memory.
  const String name = TempFileName(u"kv_value_writer");
  {
    TFileStream file(name, fmCreate);
    t.SaveToStream(&file);
  }
  TMemoryStream file;
  file.LoadFromFile(name);
  EXPECT_EQ(Bytes(file), saved);
  DeleteFile(name);

  // Read back, the 8-bit texts are what the platform's conversions give both ways.
  TMemTableKv back(nullptr);
  fresh.SetPosition(0);
  back.LoadFromStream(&fresh);
  TRecordsListKv* was = t.MemTableData()->RecordsList();
  TRecordsListKv* now = back.MemTableData()->RecordsList();
  ASSERT_EQ(now->Count(), was->Count());
  for (int r = 0; r < was->Count(); ++r) {
    const AnsiString a = was->Rec(r)->GetDataValue(1).VAnsiString();
    EXPECT_EQ(now->Rec(r)->GetDataValue(1).VAnsiString(), sys::Utf16ToAnsi(sys::AnsiToUtf16(a))) << r;
  }
}

TEST_F(KvTest, SavedTextsOfEveryShortLengthAreTheValueWritersBytes) {
  // Texts are scanned for ASCII several units at a time: every length up to 24, ASCII throughout or
  // with one other character at each place, must come out as the Variant writer writes them.
  TMemTableKv t(nullptr);
  t.FieldDefs().Add(u"W", ftWideString, 40);
  t.CreateDataSet();
  for (const char16_t other : {u'\u00E9', u'\u5F20', u'\u007F'})
    for (size_t n = 0; n <= 24; ++n)
      for (size_t at = 0; at <= n; ++at) {
        String text;
        for (size_t k = 0; k < n; ++k) text += static_cast<char16_t>(k == at ? other : u'a' + k);
        t.Append();
        t.StoreFieldValue(t.Fields()[0], VarFromOleStr(text));
        t.Post();
      }
  TMemoryStream want;
  {
    TWriter w(&want);
    const TMTDataFieldKv* f = t.MemTableData()->DataStruct()->DataFields(0);
    TRecordsListKv* list = t.MemTableData()->RecordsList();
    w.WriteValue(vaList);
    for (int r = 0; r < list->Count(); ++r) {
      w.WriteValue(vaList);
      f->WriteDataToWriter(list->Rec(r)->GetDataValue(0), &w);
      w.WriteValue(vaNull);
    }
    w.WriteValue(vaNull);
    w.FlushBuffer();
  }
  const std::vector<Byte> data = Bytes(want);
  TMemoryStream saved;
  t.SaveToStream(&saved);
  const std::vector<Byte> bytes = Bytes(saved);
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find(std::string(data.begin(), data.end())), std::string::npos);
}

TEST_F(KvTest, Utf8TextsReadAsThePlatformDecodesThem) {
  // A stored UTF-8 text, well formed or not, becomes the text the platform's decoding gives.
  const std::string cases[] = {
      "", "plain", "12345678", "Address for \xE5\xBC\xA0\xE4\xB8\x89", "\xC3\xA9t\xC3\xA9", "\xDF\xBF\xE0\xA0\x80",
      "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xEF\xBF\xBF",
      "\xF0\x9F\x98\x80 x", "\xE4\xB8", "ab\xE4", "\xC3", "\x80", "\xBF\xBF", "\xFF\xFE", "\xE4\xB8\x41",
      "\xC3\x41", "abcdefgh\xE4\xB8\xAD" "abcdefghijklmnop", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80"};
  TMemTableKv t(nullptr);
  t.FieldDefs().Add(u"W", ftWideString, 100);
  t.CreateDataSet();
  t.Append();
  t.StoreFieldValue(t.Fields()[0], VarFromOleStr(u"PLACEHOLDER"));
  t.Post();
  TMemoryStream saved;
  t.SaveToStream(&saved);
  const std::vector<Byte> b = Bytes(saved);
  const std::string original(b.begin(), b.end());
  const std::string marker = "\x06\x0bPLACEHOLDER";
  const size_t at = original.find(marker);
  ASSERT_NE(at, std::string::npos);
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    std::string value = "\x14";
    const auto n = static_cast<std::int32_t>(text.size());
    value.append(reinterpret_cast<const char*>(&n), 4);
    value += text;
    const std::string edited = original.substr(0, at) + value + original.substr(at + marker.size());
    TMemoryStream in;
    in.WriteBuffer(edited.data(), static_cast<Int64>(edited.size()));
    in.SetPosition(0);
    TMemTableKv back(nullptr);
    ASSERT_NO_THROW(back.LoadFromStream(&in));
    back.Open();
    ASSERT_EQ(back.RecordCount(), 1);
    const Variant v = back.MemTableData()->RecordsList()->Rec(0)->GetDataValue(0);
    EXPECT_EQ(v.AsString(), sys::Utf8ToUtf16(text));
  }
}

namespace {

// A stored value's bytes: its tag, then Body.
std::string Tagged(TValueType Tag, const std::string& Body = {}) { return std::string(1, static_cast<char>(Tag)) + Body; }
template <class T>
std::string Raw(T Value) {
  return std::string(reinterpret_cast<const char*>(&Value), sizeof Value);
}
std::string Counted(TValueType Tag, std::int32_t Count, const std::string& Bytes) { return Tagged(Tag, Raw(Count) + Bytes); }
std::string Utf16Bytes(std::u16string_view Text) {
  return std::string(reinterpret_cast<const char*>(Text.data()), Text.size() * 2);
}
std::string ExtendedBytes(const TExtended80Rec& X) { return std::string(reinterpret_cast<const char*>(X.data()), 10); }
std::string ExtendedBytes(std::uint64_t Significand, std::uint16_t SignExponent) {
  return Raw(Significand) + Raw(SignExponent);
}

// Whether two values are the same kind and the same value, doubles bit for bit.
bool SameValue(const Variant& A, const Variant& B) {
  if (A.VType() != B.VType()) return false;
  switch (A.VType()) {
    case varEmpty: case varNull: return true;
    case varDouble: case varDate: {
      const double a = A.VType() == varDate ? static_cast<double>(A.VDate()) : A.AsDouble();
      const double b = B.VType() == varDate ? static_cast<double>(B.VDate()) : B.AsDouble();
      return std::memcmp(&a, &b, sizeof a) == 0;
    }
    case varString: return A.VAnsiString() == B.VAnsiString();
    default: return A.AsString() == B.AsString();
  }
}

}  // namespace

TEST_F(KvTest, LoadedValuesAreWhatTheValueReaderReads) {
  // Whatever tag a stored value carries, the load keeps what the field's Variant reader makes of the
  // same bytes, or refuses the stream when that reader refuses the value; the fields before and after
  // it are read from the right place either way.
  TMemTableKv t(nullptr);
  t.FieldDefs().Add(u"I", ftInteger);
  t.FieldDefs().Add(u"F", ftFloat);
  t.FieldDefs().Add(u"D", ftDateTime);
  t.FieldDefs().Add(u"B", ftBoolean);
  t.FieldDefs().Add(u"W", ftWideString, 50);
  t.FieldDefs().Add(u"A", ftString, 50);
  t.FieldDefs().Add(u"M", ftWideMemo);
  t.FieldDefs().Add(u"L", ftLargeint);
  t.CreateDataSet();
  t.Append();
  t.Post();
  TMemoryStream saved;
  t.SaveToStream(&saved);
  const std::vector<Byte> b = Bytes(saved);
  const std::string original(b.begin(), b.end());
  const std::string nulls = Lit("\x04" "Data\x01\x01\x0d\x0d\x0d\x0d\x0d\x0d\x0d\x0d\x00\x00");
  const size_t at = original.find(nulls);
  ASSERT_NE(at, std::string::npos);
  const size_t first = at + 7;

  const std::string gbk = sys::Utf16ToAnsi(u"张三");
  const std::string values[] = {
      Tagged(vaNil), Tagged(vaNull), Tagged(vaFalse), Tagged(vaTrue), Tagged(vaInt8, "\xF6"), Tagged(vaInt8, "\x7F"),
      Tagged(vaInt16, Raw<std::int16_t>(-300)), Tagged(vaInt32, Raw<std::int32_t>(-70000)),
      Tagged(vaInt32, Raw<std::int32_t>(INT32_MIN)), Tagged(vaInt64, Raw(std::int64_t{1} << 40)),
      Tagged(vaInt64, Raw<std::int64_t>(12)), Tagged(vaSingle, Raw(1.5f)), Tagged(vaDouble, Raw(2.25)),
      Tagged(vaCurrency, Raw<std::int64_t>(123456)), Tagged(vaDate, Raw(45000.75)),
      // Extended numbers: doubles' own, and those a double cannot hold exactly or at all.
      Tagged(vaExtended, ExtendedBytes(DoubleToExtended(4000.123))),
      Tagged(vaExtended, ExtendedBytes(DoubleToExtended(-1e300))),
      Tagged(vaExtended, ExtendedBytes(DoubleToExtended(2.2250738585072014e-308))),
      Tagged(vaExtended, ExtendedBytes(DoubleToExtended(1.7976931348623157e308))),
      Tagged(vaExtended, ExtendedBytes(DoubleToExtended(5e-324))),
      Tagged(vaExtended, ExtendedBytes(DoubleToExtended(-0.0))),
      Tagged(vaExtended, ExtendedBytes(DoubleToExtended(std::numeric_limits<double>::infinity()))),
      Tagged(vaExtended, ExtendedBytes(DoubleToExtended(std::numeric_limits<double>::quiet_NaN()))),
      Tagged(vaExtended, ExtendedBytes(0x8000000000000401u, 0x3FFF)), Tagged(vaExtended, ExtendedBytes(0xC000000000000400u, 0x3FFF)),
      Tagged(vaExtended, ExtendedBytes(0xFFFFFFFFFFFFFC00u, 0x3FFF + 1023)),
      Tagged(vaExtended, ExtendedBytes(0xFFFFFFFFFFFFFFFFu, 0x3FFF + 1023)),
      Tagged(vaExtended, ExtendedBytes(0x4000000000000000u, 0x3FFF)), Tagged(vaExtended, ExtendedBytes(0x8000000000000000u, 0x3C00)),
      Tagged(vaExtended, ExtendedBytes(0x8000000000000000u, 0x3C01)), Tagged(vaExtended, ExtendedBytes(0x8000000000000000u, 0x43FE)),
      Tagged(vaExtended, ExtendedBytes(0x8000000000000000u, 0x43FF)), Tagged(vaExtended, ExtendedBytes(1, 0)),
      // Texts in every form, ASCII or not, well formed or not.
      Tagged(vaString, Lit("\x00")), Tagged(vaString, Lit("\x03" "abc")), Tagged(vaString, std::string(1, static_cast<char>(gbk.size())) + gbk),
      Tagged(vaString, Lit("\x02\x81")), Counted(vaLString, 4, "wxyz"), Counted(vaLString, static_cast<std::int32_t>(gbk.size()), gbk),
      Counted(vaWString, 0, ""), Counted(vaWString, 3, Utf16Bytes(u"abc")), Counted(vaWString, 2, Utf16Bytes(u"张三")),
      Counted(vaWString, 3, Utf16Bytes(u"a\xD800z")), Counted(vaWString, 2, Utf16Bytes(u"\U0001F600")),
      Counted(vaWString, 2, Utf16Bytes(u"\xE000\xFFFF")), Counted(vaUTF8String, 0, ""),
      Counted(vaUTF8String, 18, "Address for \xE5\xBC\xA0\xE4\xB8\x89"), Counted(vaUTF8String, 4, "\xF0\x9F\x98\x80"),
      Counted(vaUTF8String, 3, "\xED\xA0\x80"), Counted(vaUTF8String, 2, "\xE4\xB8"), Counted(vaUTF8String, 2, "12"),
      Counted(vaUTF8String, 4, "true"), Counted(vaWString, 3, Utf16Bytes(u"1.5")), Tagged(vaString, Lit("\x04" "3.25")),
      Counted(vaBinary, 2, "ab"), Tagged(vaIdent, Lit("\x04" "True")), Tagged(vaList, Lit("\x00"))};

  const TMTDataStructKv* s = t.MemTableData()->DataStruct();
  for (int field = 0; field < s->Count(); ++field) {
    for (const std::string& value : values) {
      SCOPED_TRACE(testing::Message() << "field " << field << " value " << testing::PrintToString(value));
      // What the field's Variant reader makes of the value alone.
      Variant want;
      String wantError;
      {
        TMemoryStream one;
        one.WriteBuffer(value.data(), static_cast<Int64>(value.size()));
        one.SetPosition(0);
        TReader r(&one);
        try {
          s->DataFields(field)->ReadDataFromReader(want, &r);
        } catch (const Exception& e) {
          wantError = e.Message();
        }
      }
      std::string edited = original;
      edited.replace(first + static_cast<size_t>(field), 1, value);
      TMemoryStream in;
      in.WriteBuffer(edited.data(), static_cast<Int64>(edited.size()));
      in.SetPosition(0);
      TMemTableKv back(nullptr);
      try {
        back.LoadFromStream(&in);
      } catch (const Exception& e) {
        EXPECT_FALSE(wantError.empty()) << "refused: " << sys::Utf16ToUtf8(e.Message());
        continue;
      }
      ASSERT_TRUE(wantError.empty()) << "loaded what the reader refuses: " << sys::Utf16ToUtf8(wantError);
      TRecordsListKv* list = back.MemTableData()->RecordsList();
      ASSERT_EQ(list->Count(), 1);
      for (int other = 0; other < s->Count(); ++other) {
        const Variant got = list->Rec(0)->GetDataValue(other);
        if (other == field) EXPECT_TRUE(SameValue(got, want)) << got.VType() << " " << want.VType();
        else EXPECT_TRUE(got.IsNull()) << other;
      }
    }
  }
}

TEST_F(KvTest, TextsLoadAlikeWhereverTheirChunkEnds) {
  // A loaded text goes straight into the text table while the chunk being filled has room for it, and
  // through a buffer when it does not (a new chunk then takes it): texts of every form and of lengths
  // that end chunks at every kind of place, many chunks' worth, load back as they were saved.
  TMemTableKv t(nullptr);
  t.FieldDefs().Add(u"W", ftWideString, 400);
  t.FieldDefs().Add(u"A", ftString, 400);
  t.CreateDataSet();
  // ASCII (a short text of it is saved as 8-bit text), Chinese (as UTF-16 when alone, else as UTF-8),
  // a two-byte UTF-8 character, and a surrogate pair, which the load decodes the general way.
  const std::u16string_view wide[] = {u"a", u"Address ", u"张", u"三丰", u"é", u"😀"};
  std::mt19937 draw(11);
  for (int row = 0; row < 3000; ++row) {
    String w, a;
    for (int k = static_cast<int>(draw() % 41); k > 0; --k) w += wide[draw() % std::size(wide)];
    // The 8-bit field takes what the code page holds: no surrogate pair.
    for (int k = static_cast<int>(draw() % 41); k > 0; --k) a += wide[draw() % (std::size(wide) - 1)];
    t.Append();
    t.Fields()[0]->SetAsString(w);
    t.Fields()[1]->SetAsString(a);
    t.Post();
  }
  TMemoryStream s;
  t.SaveToStream(&s);
  s.SetPosition(0);
  TMemTableKv back(nullptr);
  back.LoadFromStream(&s);
  back.Open();
  EXPECT_EQ(Snapshot(back), Snapshot(t));
}

TEST_F(KvTest, LargeLoadsKeepEveryRecordFindable) {
  // Past 64 KB the serial table lives in pages handed back from load to load; every record must still
  // be found by its serial (bookmarks) after loads, appends and emptying.
  auto t = MakeBenchmarkTable();
  constexpr int kRows = 20000;
  for (int i = 1; i <= kRows; ++i) {
    t->Append();
    t->Fields()[0]->SetAsInteger(i);
    t->Post();
  }
  TMemoryStream s;
  t->SaveToStream(&s);
  TMemTableKv back(nullptr);
  for (int round = 0; round < 3; ++round) {
    s.SetPosition(0);
    back.LoadFromStream(&s);
    back.Open();
    ASSERT_EQ(back.RecordCount(), kRows);
    back.Last();
    const TBookmark last = back.GetBookmark();
    back.Append();
    back.Fields()[0]->SetAsInteger(-1);
    back.Post();
    back.First();
    back.GotoBookmark(last);
    EXPECT_EQ(back.Fields()[0]->AsInteger(), kRows);
    back.Last();
    EXPECT_EQ(back.Fields()[0]->AsInteger(), -1);
    if (round == 1) back.EmptyTable();
  }
}

TEST_F(KvTest, ALoadWritesIntoTheRowsTheLastLoadReplaced) {
  // Rows a load replaces stay with their table for its next load, not for whichever table loads next.
  auto t = MakeBenchmarkTable();
  for (int i = 1; i <= 20000; ++i) {
    t->Append();
    t->Fields()[0]->SetAsInteger(i);
    t->Post();
  }
  TMemoryStream s;
  t->SaveToStream(&s);
  s.SetPosition(0);
  t->LoadFromStream(&s);
  const std::size_t kept = t->PageReserve().Bytes();
  EXPECT_GT(kept, 20000u * 64);
  s.SetPosition(0);
  t->LoadFromStream(&s);
  EXPECT_LE(t->PageReserve().Bytes(), kept);
  EXPECT_EQ(t->RecordCount(), 20000);
  // A table loading into another's data: the rows it made live on after it, with their memory.
  auto shown = MakeBenchmarkTable();
  {
    auto loader = std::make_unique<TMemTableKv>(nullptr);
    loader->SetExternalMemData(shown.get());
    s.SetPosition(0);
    loader->LoadFromStream(&s);
  }
  shown->Close();
  shown->Open();
  EXPECT_EQ(shown->RecordCount(), 20000);
  shown->EmptyTable();
  shown.reset();
}

TEST_F(KvTest, RowsPreparedForAreWrittenAndLoadedIntoThePreparedPages) {
  // The benchmark's rows at most: a name of four characters, "Address for " and "Comment for " with it.
  constexpr std::size_t kTextBytes = 2 * 4 + 2 * 2 * (12 + 4);
  constexpr int kRows = 20000;
  // Fills a table with kRows rows, loads its save beside them and empties it: what its reserve holds
  // then is every page either took.
  const auto fillLoadEmpty = [&](TMemTableKv& t) {
    {
      const TBenchmarkFields fields(t);
      for (int i = 1; i <= kRows; ++i) {
        t.Append();
        FillBenchmarkRow(fields, i);
        t.Post();
      }
    }
    TMemoryStream s;
    t.SaveToStream(&s);
    s.SetPosition(0);
    t.LoadFromStream(&s);
    EXPECT_EQ(t.RecordCount(), kRows);
    t.EmptyTable();
    return t.PageReserve().Bytes();
  };
  auto unprepared = MakeBenchmarkTable();
  const std::size_t used = fillLoadEmpty(*unprepared);
  EXPECT_GT(used, std::size_t{kRows} * 2 * sizeof(TKvCell) * 7);

  auto t = MakeBenchmarkTable();
  t->PrepareForRows(kRows, kTextBytes);
  const std::size_t prepared = t->PageReserve().Bytes();
  EXPECT_GE(prepared, used);
  // Held already: a second call takes nothing more.
  t->PrepareForRows(kRows, kTextBytes);
  EXPECT_EQ(t->PageReserve().Bytes(), prepared);
  // Nearly every page the rows and the load took was a prepared one; a request no rest of the prepared
  // ranges could serve whole may come fresh.
  const std::size_t after = fillLoadEmpty(*t);
  EXPECT_LT(after > prepared ? after - prepared : 0, used / 8);

  // A table showing another's data prepares nothing of its own.
  auto shown = MakeBenchmarkTable();
  auto viewer = std::make_unique<TMemTableKv>(nullptr);
  viewer->SetExternalMemData(shown.get());
  viewer->PrepareForRows(kRows, kTextBytes);
  EXPECT_EQ(viewer->PageReserve().Bytes(), 0u);
  EXPECT_EQ(shown->PageReserve().Bytes(), 0u);
  viewer.reset();
}

TEST_F(KvTest, TimeStampsAndBlobsUseTheirOwnForms) {
  TMemTableKv t(nullptr);
  t.FieldDefs().Add(u"Ts", ftTimeStamp);
  t.FieldDefs().Add(u"Tso", ftTimeStampOffset);
  t.FieldDefs().Add(u"Bin", ftBlob);
  t.CreateDataSet();
  TSQLTimeStampOffset o{2016, 12, 21, 10, 20, 30, 5, -5, 0};
  TSQLTimeStamp p{2016, 12, 21, 10, 20, 30, 0};
  t.Append();
  t.StoreFieldValue(t.Fields()[0], VarSQLTimeStampCreate(p));
  t.StoreFieldValue(t.Fields()[1], VarSQLTimeStampOffsetCreate(o));
  t.Post();
  TMemoryStream s;
  t.SaveToStream(&s);
  const auto b = Bytes(s);
  const std::string text(b.begin(), b.end());
  EXPECT_NE(text.find(Lit("\x06\x13" "2016-12-21T10:20:30\x06\x1d" "2016-12-21T10:20:30.005-05:00\x0a\x00\x00\x00\x00")),
            std::string::npos);
  TMemTableKv back(nullptr);
  s.SetPosition(0);
  back.LoadFromStream(&s);
  TMemoryRecordKv* r = back.MemTableData()->RecordsList()->Rec(0);
  const TSQLTimeStampOffset ro = r->GetDataValue(1).VSQLTimeStampOffset();
  EXPECT_EQ(ro.TimeZoneHour, -5);
  EXPECT_EQ(ro.TimeZoneMinute, 0);
  EXPECT_EQ(ro.Fractions, 5u);
  EXPECT_EQ(r->GetDataValue(0).VSQLTimeStamp().Second, 30);
  // A Null blob goes out as an empty binary and comes back as an empty byte array.
  EXPECT_TRUE(VarIsByteArray(r->GetDataValue(2)));
  EXPECT_EQ(VarArrayHighBound(r->GetDataValue(2), 1), -1);
}

TEST_F(KvTest, FormatTestDecidesHowAFileIsRead) {
  auto t = MakeBenchmarkTable();
  t->Append();
  t->FieldByName(u"CustomerID")->SetAsInteger(9);
  t->Post();
  const String name = TempFileName(u"kv_format");
  struct Case {
    const char* Content;
    size_t Length;
    bool Loads;
  };
  const Case cases[] = {
      {"\nobject", 7, false}, {"xyz", 3, false}, {"", 0, false}, {"\0\0\0\0", 4, false}, {"TPF0\x01", 5, false},
      {" object X: TNoSuchClass\nend\n", 28, false}, {"\xEF\xBB\xBFobject", 9, false},
  };
  const auto before = Snapshot(*t);
  for (const Case& c : cases) {
    {
      TFileStream f(name, fmCreate);
      if (c.Length) f.WriteBuffer(c.Content, static_cast<Int64>(c.Length));
    }
    EXPECT_ANY_THROW(t->LoadFromFile(name)) << c.Content;
    EXPECT_TRUE(t->Active());
    EXPECT_EQ(Snapshot(*t), before) << c.Content;
  }
  try {
    TFileStream f(name, fmCreate);
    f.WriteBuffer("x", 1);
  } catch (...) {
  }
  try {
    t->LoadFromFile(name);
  } catch (const Exception& e) {
    EXPECT_EQ(String(e.Message()), u"Invalid stream format.");
  }
  DeleteFile(name);
}

TEST_F(KvTest, AFailedSaveLeavesThePreviousFile) {
  auto t = MakeBenchmarkTable();
  t->Append();
  t->FieldByName(u"CustomerID")->SetAsInteger(9);
  t->Post();
  const String name = TempFileName(u"kv_failed_save");
  for (const TDfmStreamFormatKv format : {dfmBinaryKv, dfmTextKv}) {
    t->SaveToFile(name, format);
    TMemoryStream before;
    before.LoadFromFile(name);
    // The disk fills up half-way through the new file.
    t->Append();
    t->FieldByName(u"CustomerID")->SetAsInteger(10);
    t->Post();
    {
      const classestesting::TFileSizeLimit full(static_cast<rlim_t>(before.Size() / 2));
      EXPECT_ANY_THROW(t->SaveToFile(name, format));
    }
    TMemoryStream after;
    after.LoadFromFile(name);
    EXPECT_EQ(Bytes(after), Bytes(before));
    // Saved over: the rename replaces the previous file.
    t->SaveToFile(name, format);
    TMemTableKv back(nullptr);
    back.LoadFromFile(name);
    back.Open();
    EXPECT_EQ(back.RecordCount(), t->RecordCount());
  }
  DeleteFile(name);
}

TEST_F(KvTest, DamagedStreamsLeaveTheTableAsItWas) {
  auto source = MakeBenchmarkTable();
  for (int i = 1; i <= 3; ++i) {
    source->Append();
    source->FieldByName(u"CustomerID")->SetAsInteger(i);
    source->FieldByName(u"ContactName")->SetAsString(u"N" + IntToStr(i));
    source->FieldByName(u"Comment")->SetAsString(u"C");
    source->Post();
  }
  TMemoryStream good;
  source->SaveToStream(&good);
  const auto bytes = Bytes(good);

  auto target = MakeBenchmarkTable();
  target->Append();
  target->FieldByName(u"CustomerID")->SetAsInteger(42);
  target->Post();
  const auto before = Snapshot(*target);
  // Every cut, then a flip at every byte: each either fails with the table unchanged or loads a stream
  // that was still whole.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TMemoryStream s;
    if (cut) s.WriteBuffer(bytes.data(), static_cast<Int64>(cut));
    s.SetPosition(0);
    EXPECT_ANY_THROW(target->LoadFromStream(&s)) << "cut at " << cut;
    ASSERT_EQ(Snapshot(*target), before) << "cut at " << cut;
  }
  for (size_t at = 0; at < bytes.size(); ++at) {
    auto copy = bytes;
    copy[at] ^= 0x5A;
    TMemoryStream s;
    s.WriteBuffer(copy.data(), static_cast<Int64>(copy.size()));
    s.SetPosition(0);
    try {
      target->LoadFromStream(&s);
    } catch (const Exception&) {
      ASSERT_EQ(Snapshot(*target), before) << "flip at " << at;
      continue;
    }
    // A flip the format cannot see (inside a text) loaded: put the original back for the next round.
    target = MakeBenchmarkTable();
    target->Append();
    target->FieldByName(u"CustomerID")->SetAsInteger(42);
    target->Post();
  }
}

TEST_F(KvTest, RecordsWithTheWrongValueCountOrKindAreRefused) {
  // A record of two values for one field, and a text where a blob is expected.
  TMemTableKv t(nullptr);
  t.FieldDefs().Add(u"Id", ftInteger);
  t.CreateDataSet();
  TMemoryStream s;
  t.Append();
  t.FieldByName(u"Id")->SetAsInteger(5);
  t.Post();
  t.SaveToStream(&s);
  auto bytes = Bytes(s);
  const std::vector<Byte> record = {0x01, 0x01, 0x02, 0x05, 0x00, 0x00};
  auto at = std::search(bytes.begin(), bytes.end(), record.begin(), record.end());
  ASSERT_NE(at, bytes.end());
  const size_t pos = static_cast<size_t>(at - bytes.begin());
  auto two = bytes;
  two.insert(two.begin() + static_cast<long>(pos) + 4, {0x02, 0x06});
  TMemoryStream bad;
  bad.WriteBuffer(two.data(), static_cast<Int64>(two.size()));
  bad.SetPosition(0);
  EXPECT_THROW(t.LoadFromStream(&bad), EReadError);
  EXPECT_EQ(t.RecordCount(), 1);

  TMemTableKv b(nullptr);
  b.FieldDefs().Add(u"Bin", ftBlob);
  b.CreateDataSet();
  b.Append();
  b.Post();
  TMemoryStream bs;
  b.SaveToStream(&bs);
  auto bb = Bytes(bs);
  const std::vector<Byte> empty_bin = {0x01, 0x01, 0x0A, 0, 0, 0, 0, 0x00, 0x00};
  auto bat = std::search(bb.begin(), bb.end(), empty_bin.begin(), empty_bin.end());
  ASSERT_NE(bat, bb.end());
  const std::vector<Byte> text_value = {0x01, 0x01, 0x06, 0x01, 'a', 0x00, 0x00};
  const size_t bpos = static_cast<size_t>(bat - bb.begin());
  bb.erase(bb.begin() + static_cast<long>(bpos), bb.begin() + static_cast<long>(bpos + empty_bin.size()));
  bb.insert(bb.begin() + static_cast<long>(bpos), text_value.begin(), text_value.end());
  TMemoryStream bad2;
  bad2.WriteBuffer(bb.data(), static_cast<Int64>(bb.size()));
  bad2.SetPosition(0);
  try {
    b.LoadFromStream(&bad2);
    FAIL() << "a text in a blob field loaded";
  } catch (const EReadError& e) {
    EXPECT_EQ(String(e.Message()), u"Invalid property value");
  }
  EXPECT_EQ(b.RecordCount(), 1);
}

TEST_F(KvTest, ObjectReferencesAreNeverWrittenAndReadBackAsNull) {
  TMemTableDataKv data(nullptr);
  TMTDataFieldKv* ref = data.DataStruct()->CreateField(ClassOf<TMTRefObjectFieldKv>());
  ref->SetFieldName(u"Obj");
  TMemoryRecordKv* rec = data.RecordsList()->NewRecord();
  rec->SetDataValue(0, dvvValueKv, Variant(123456));
  data.RecordsList()->AddRecord(rec);
  data.SetStoreStructInStream(true);
  data.SetStoreRecordsInStream(true);
  TMemoryStream s;
  data.WriteToStream(&s);
  const auto b = Bytes(s);
  const std::string text(b.begin(), b.end());
  EXPECT_NE(text.find(Lit("\x04" "Data\x01\x01\x0d\x00\x00")), std::string::npos);
  TMemTableDataKv back(nullptr);
  s.SetPosition(0);
  back.ReadFromStream(&s);
  ASSERT_EQ(back.RecordsList()->Count(), 1);
  EXPECT_TRUE(back.RecordsList()->Rec(0)->GetDataValue(0).IsNull());
}

TEST_F(KvTest, TextSaveWritesTheConversionsBytes) {
  // The text form is written straight from the records; it must be exactly what converting the binary
  // form gives, for every kind of value, and read back to the same binary.
  const Variant bytes = VarFromBytes(reinterpret_cast<const Byte*>("\x00\x01\x7f\x80\xff'#{}"), 9);
  std::string long256(300, 'x');
  long256[70] = '\'';
  long256[140] = '\n';
  const String longWide = u"长文本" + String(100, u'a') + u"'" + String(80, u'好');
  String hugeWide;
  for (int i = 0; i < 20000; ++i) hugeWide += i % 3 ? u"ab" : u"\u8D75";
  TSQLTimeStamp stamp{2016, 12, 21, 10, 20, 30, 5};
  TSQLTimeStampOffset offset{2016, 12, 21, 10, 20, 30, 0, -5, -30};
  struct Case {
    TFieldType Type;
    int Size;
    std::vector<Variant> Values;
  };
  const double nan = std::nan(""), inf = HUGE_VAL;
  const std::vector<Case> cases = {
      {ftString, 300, {Null(), VarFromAnsi(""), VarFromAnsi("plain"), VarFromAnsi("it's #1\r\n\t"), VarFromAnsi(long256),
                       VarFromAnsi(sys::Utf16ToAnsi(u"张三李四abc"))}},
      {ftWideString, 300, {Null(), VarFromOleStr(u""), VarFromOleStr(u"a'b"), VarFromOleStr(longWide),
                           VarFromOleStr(u"ab\xD800" u"c"), VarFromOleStr(u"\xDC00"), VarFromOleStr(u"\U0001F600 x"),
                           VarFromOleStr(String(1, u'\0') + u"z")}},
      {ftWideMemo, 0, {Null(), VarFromOleStr(u"memo 备注"), VarFromOleStr(longWide)}},
      // Past the writer's output block: many rows, and one value larger than the block.
      {ftWideString, 200, std::vector<Variant>(3000, VarFromOleStr(u"Address for " + String(40, u'好')))},
      {ftWideMemo, 0, {VarFromOleStr(hugeWide)}},
      {ftMemo, 0, {Null(), VarFromAnsi(long256), VarFromAnsi(sys::Utf16ToAnsi(u"备注"))}},
      {ftFixedChar, 5, {Null(), VarFromAnsi("abc")}},
      {ftGuid, 38, {Null(), VarFromAnsi("{00000000-0000-0000-0000-000000000001}")}},
      {ftSmallint, 0, {Null(), Variant(-32768), Variant(0), Variant(127), Variant(128)}},
      {ftInteger, 0, {Null(), Variant(INT32_MIN), Variant(-129), Variant(65535), Variant(INT32_MAX)}},
      {ftShortint, 0, {Null(), Variant(-128), Variant(5)}},
      {ftByte, 0, {Null(), Variant(255)}},
      {ftWord, 0, {Null(), Variant(65535)}},
      {ftLongWord, 0, {Null(), Variant(4294967295LL)}},
      {ftLargeint, 0, {Null(), Variant(static_cast<long long>(INT64_MIN)), Variant(static_cast<long long>(INT64_MAX)), Variant(40000LL)}},
      {ftAutoInc, 0, {Variant(1), Variant(7)}},
      {ftBoolean, 0, {Null(), Variant(true), Variant(false)}},
      {ftFloat, 0, {Null(), Variant(0.0), Variant(-0.0), Variant(0.1), Variant(1e300), Variant(-4.9e-324), Variant(123456789.0),
                    Variant(nan), Variant(inf), Variant(-inf)}},
      {ftExtended, 0, {Null(), Variant(2.5e-310), Variant(1.0 / 3)}},
      {ftSingle, 0, {Null(), Variant(1.5f), Variant(0.1f), Variant(-3e38f)}},
      {ftCurrency, 0, {Null(), Variant(Currency::FromScaled(-12345678)), Variant(Currency::FromScaled(INT64_MAX))}},
      {ftBCD, 0, {Null(), Variant(Currency::FromScaled(10001))}},
      {ftFMTBcd, 0, {Null(), VarFMTBcdCreate(StrToBcd(u"-123.4500"))}},
      {ftDate, 0, {Null(), VarFromDateTime(0.0), VarFromDateTime(45000.0)}},
      {ftTime, 0, {Null(), VarFromDateTime(0.4999999)}},
      {ftDateTime, 0, {Null(), VarFromDateTime(44915.43090277778), VarFromDateTime(-1.25), VarFromDateTime(2958465.99999)}},
      {ftTimeStamp, 0, {Null(), VarSQLTimeStampCreate(stamp)}},
      {ftTimeStampOffset, 0, {Null(), VarSQLTimeStampOffsetCreate(offset)}},
      {ftBlob, 0, {Null(), VarFromBytes(nullptr, 0), bytes, VarFromBytes(reinterpret_cast<const Byte*>(long256.data()), 100)}},
      {ftBytes, 9, {Null(), bytes}},
      {ftVarBytes, 9, {Null(), bytes}},
      {ftVariant, 0, {Null(), Variant(1), Variant(String(u"v'文")), Variant(2.75), Variant(true)}},
  };
  const String name = TempFileName(u"kv_text_identity");
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Type));
    TMemTableKv t(nullptr);
    t.FieldDefs().Add(u"Id", ftInteger);
    t.FieldDefs().Add(u"F", c.Type, c.Size);
    t.CreateDataSet();
    int id = 0;
    for (const Variant& v : c.Values) {
      t.Append();
      t.StoreFieldValue(t.Fields()[0], Variant(++id));
      t.StoreFieldValue(t.Fields()[1], v);
      t.Post();
    }
    TMemoryStream binary;
    t.SaveToStream(&binary);
    binary.SetPosition(0);
    TMemoryStream converted;
    ComponentBinaryToText(&binary, &converted);
    ASSERT_NO_THROW(t.SaveToFile(name, dfmTextKv));
    TMemoryStream file;
    file.LoadFromFile(name);
    const std::vector<Byte> want = Bytes(converted), got = Bytes(file);
    ASSERT_EQ(std::string(want.begin(), want.end()), std::string(got.begin(), got.end()));
    TMemTableKv back(nullptr);
    ASSERT_NO_THROW(back.LoadFromFile(name));
    TMemoryStream again;
    back.SaveToStream(&again);
    EXPECT_EQ(Bytes(again), Bytes(binary));
  }
  // No records: the plain conversion.
  TMemTableKv empty(nullptr);
  empty.FieldDefs().Add(u"Id", ftInteger);
  empty.CreateDataSet();
  TMemoryStream binary;
  empty.SaveToStream(&binary);
  binary.SetPosition(0);
  TMemoryStream converted;
  ComponentBinaryToText(&binary, &converted);
  empty.SaveToFile(name, dfmTextKv);
  TMemoryStream file;
  file.LoadFromFile(name);
  EXPECT_EQ(Bytes(file), Bytes(converted));
  DeleteFile(name);
}

namespace {

std::string SavedBytes(TMemoryStream& Out) {
  const auto* p = static_cast<const char*>(Out.Memory());
  return std::string(p, p + Out.Size());
}

// What a table saves after reading In's text through the whole-text conversion ("error" when refused).
std::string ConversionReading(TMemoryStream& In) {
  try {
    In.SetPosition(0);
    TMemoryStream binary;
    ComponentTextToBinary(&In, &binary);
    binary.SetPosition(0);
    TMemTableKv a(nullptr);
    a.LoadFromStream(&binary);
    TMemoryStream out;
    a.SaveToStream(&out);
    return SavedBytes(out);
  } catch (const Exception&) {
    return "error";
  }
}

// What a table holding one row saves after loading the text file Name; a refused load keeps the row.
std::string FileReadingOverARow(const String& Name) {
  TMemTableKv b(nullptr);
  b.FieldDefs().Add(u"X", ftInteger);
  b.CreateDataSet();
  b.Append();
  b.StoreFieldValue(b.Fields()[0], Variant(42));
  b.Post();
  try {
    b.LoadFromFile(Name);
    TMemoryStream out;
    b.SaveToStream(&out);
    return SavedBytes(out);
  } catch (const Exception&) {
    EXPECT_EQ(b.RecordCount(), 1);
    EXPECT_EQ(b.Fields()[0]->AsInteger(), 42);
    return "error";
  }
}

}  // namespace

TEST_F(KvTest, TextLoadReadsWhatTheConversionReads) {
  // Text files read straight or by converting the whole text must agree on every edit a person might
  // make: the same rows, or the same error with the table left as it was.
  TMemTableKv t(nullptr);
  t.FieldDefs().Add(u"Id", ftInteger);
  t.FieldDefs().Add(u"Name", ftWideString, 20);
  t.FieldDefs().Add(u"Amount", ftFloat);
  t.FieldDefs().Add(u"Flag", ftBoolean);
  t.CreateDataSet();
  for (int i = 1; i <= 2; ++i) {
    t.Append();
    t.StoreFieldValue(t.Fields()[0], Variant(i));
    t.StoreFieldValue(t.Fields()[1], i == 1 ? Variant(String(u"ab张")) : Variant(Null()));
    t.StoreFieldValue(t.Fields()[2], Variant(1.25 * i));
    t.StoreFieldValue(t.Fields()[3], Variant(i == 1));
    t.Post();
  }
  const String name = TempFileName(u"kv_text_edits");
  t.SaveToFile(name, dfmTextKv);
  TMemoryStream saved;
  saved.LoadFromFile(name);
  const std::vector<Byte> savedBytes = Bytes(saved);
  const std::string original(savedBytes.begin(), savedBytes.end());
  ASSERT_NE(original.find("        1\r\n        'ab'#24352\r\n        1.25\r\n        True)"), std::string::npos) << original;
  const auto replaced = [&](std::string_view from, std::string_view to, bool all = false) {
    std::string s = original;
    for (size_t at = s.find(from); at != std::string::npos; at = all ? s.find(from, at + to.size()) : std::string::npos)
      s.replace(at, from.size(), to);
    return s;
  };
  const std::vector<std::string> texts = {
      original,
      replaced("\r\n", "\n", true),
      replaced("\r\n        ", " ", true),
      replaced("        1\r\n", "        1.0\r\n"),
      replaced("True", "true"),
      replaced("nil", "NIL"),
      replaced("'ab'#24352", "'a' +\r\n 'b' + #24352"),
      replaced("'ab'#24352", "'a''b'"),
      replaced("'ab'#24352", "'ab"),
      replaced("'ab'#24352", "#99999"),
      replaced("1.25", "+1.25"),
      replaced("        2\r\n", "        +2\r\n"),
      replaced("        2\r\n", "        99999999999\r\n"),
      replaced("1.25", "125e-2"),
      replaced("1.25", "1.25c"),
      replaced("1.25", "1.25d"),
      replaced("1.25", "-INF"),
      replaced("True", "Null"),
      replaced("True", "Yes"),
      replaced("        True)", ")"),
      replaced("        True)", "        True\r\n        False)"),
      replaced("        True)", "        True)\r\n      ()"),
      replaced("        True)", "        True)\r\n      5"),
      replaced("        True)", "        (1))"),
      replaced("'ab'#24352", "{0102}"),
      original + "junk",
      original + "\r\n\r\n",
      original.substr(0, original.size() - 12),
      replaced("    Data = (", "    Data = (\r\n      (1 'x' 2.5 False 7)\r\n"),
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    SCOPED_TRACE(texts[i]);
    TMemoryStream in;
    in.WriteBuffer(texts[i].data(), static_cast<Int64>(texts[i].size()));
    in.SaveToFile(name);
    // The conversion's reading.
    const std::string want = ConversionReading(in);
    // The file's, into a table that holds a row already.
    const std::string got = FileReadingOverARow(name);
    EXPECT_EQ(got, want);
  }
  DeleteFile(name);
}

TEST_F(KvTest, TextLoadAcrossReadPieces) {
  // A text file several times the load's read piece, with a record longer than a piece (a 1.5 MB blob,
  // twice that as hex text) in the middle: read straight it gives what the whole-text conversion gives,
  // and a cut or an edit far into the file is refused or read as the conversion does.
  TMemTableKv t(nullptr);
  t.FieldDefs().Add(u"Id", ftInteger);
  t.FieldDefs().Add(u"Name", ftWideString, 40);
  t.FieldDefs().Add(u"Bin", ftBlob);
  t.CreateDataSet();
  const std::string big(1500000, '\x5a');
  for (int i = 1; i <= 8000; ++i) {
    t.Append();
    t.StoreFieldValue(t.Fields()[0], Variant(i));
    t.StoreFieldValue(t.Fields()[1], Variant(String(u"名字 ") + IntToStr(i)));
    if (i == 4000) {
      t.StoreFieldValue(t.Fields()[2], VarFromBytes(reinterpret_cast<const Byte*>(big.data()), big.size()));
    }
    t.Post();
  }
  const String name = TempFileName(u"kv_text_pieces");
  t.SaveToFile(name, dfmTextKv);
  TMemoryStream saved;
  saved.LoadFromFile(name);
  const std::vector<Byte> savedBytes = Bytes(saved);
  const std::string original(savedBytes.begin(), savedBytes.end());
  ASSERT_GT(original.size(), 3u << 20);
  TMemoryStream expected;
  t.SaveToStream(&expected);
  const auto expectedBytes = Bytes(expected);
  const size_t last = original.rfind("        7999\r\n");
  ASSERT_NE(last, std::string::npos);
  std::string edited = original;
  edited.replace(last + 8, 4, "(1)");
  const std::vector<std::string> texts = {original, original.substr(0, original.size() / 3),
                                          original.substr(0, original.size() - 40), edited};
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    TMemoryStream in;
    in.WriteBuffer(texts[i].data(), static_cast<Int64>(texts[i].size()));
    in.SaveToFile(name);
    const std::string want = ConversionReading(in);
    if (i == 0) {
      EXPECT_TRUE(want == std::string(expectedBytes.begin(), expectedBytes.end()));
    }
    const std::string got = FileReadingOverARow(name);
    EXPECT_TRUE(got == want) << got.size() << " bytes against " << want.size();
  }
  DeleteFile(name);
}

namespace {

// Text file Name holding Content.
void WriteTextFile(const String& Name, const std::string& Content) {
  TMemoryStream in;
  in.WriteBuffer(Content.data(), static_cast<Int64>(Content.size()));
  in.SaveToFile(Name);
}

// What ConversionReading gives for Content.
std::string ConversionReadingOf(const std::string& Content) {
  TMemoryStream in;
  in.WriteBuffer(Content.data(), static_cast<Int64>(Content.size()));
  return ConversionReading(in);
}

}  // namespace

TEST_F(KvTest, TextLoadOfRandomRowsReadsAsTheConversion) {
  // Thousands of random rows of the common kinds (any double, texts with quotes, control characters,
  // Chinese, lone surrogates, memos long enough to be joined over lines), then the same file with odd
  // but valid spellings sprinkled in: read straight, every file gives the conversion's rows.
  TMemTableKv t(nullptr);
  t.FieldDefs().Add(u"Id", ftInteger);
  t.FieldDefs().Add(u"Name", ftString, 20);
  t.FieldDefs().Add(u"When", ftDateTime);
  t.FieldDefs().Add(u"Flag", ftBoolean);
  t.FieldDefs().Add(u"Amount", ftFloat);
  t.FieldDefs().Add(u"Wide", ftWideString, 30);
  t.FieldDefs().Add(u"Memo", ftWideMemo);
  t.CreateDataSet();
  std::mt19937_64 rng(1211);
  auto anyDouble = [&] {
    double d;
    const std::uint64_t bits = rng();
    std::memcpy(&d, &bits, 8);
    return std::isfinite(d) ? d : -0.0;
  };
  auto text = [&](size_t Max) {
    static const char16_t pool[] = u"ab Z'#+09\t\x01\x7f\x80\u00e9\u4e2d\u6587\uff01";
    String s;
    const size_t n = rng() % (Max + 1);
    for (size_t i = 0; i < n; ++i) s += pool[rng() % (std::size(pool) - 1)];
    if (rng() % 50 == 0) s += u'\xD800';
    return s;
  };
  for (int i = 0; i < 3000; ++i) {
    t.Append();
    const bool nulls = rng() % 20 == 0;
    if (!nulls) {
      t.StoreFieldValue(t.Fields()[0], Variant(static_cast<int>(static_cast<std::uint32_t>(rng()))));
      t.StoreFieldValue(t.Fields()[1], VarFromAnsi(sys::Utf16ToAnsi(text(10))));
      t.StoreFieldValue(t.Fields()[2],
                        VarFromDateTime(rng() % 2 ? anyDouble() : static_cast<double>(rng() % 80000) + 0.125 * (rng() % 8)));
      t.StoreFieldValue(t.Fields()[3], Variant(rng() % 2 == 0));
      t.StoreFieldValue(t.Fields()[4], Variant(rng() % 2 ? anyDouble() : 4000 + static_cast<double>(rng() % 10000) / 7));
      t.StoreFieldValue(t.Fields()[5], VarFromOleStr(text(30)));
      t.StoreFieldValue(t.Fields()[6], VarFromOleStr(text(rng() % 10 ? 20 : 200)));
    }
    t.Post();
  }
  const String name = TempFileName(u"kv_text_random");
  t.SaveToFile(name, dfmTextKv);
  TMemoryStream saved;
  saved.LoadFromFile(name);
  const std::vector<Byte> savedBytes = Bytes(saved);
  const std::string original(savedBytes.begin(), savedBytes.end());
  TMemoryStream expected;
  t.SaveToStream(&expected);
  const auto expectedBytes = Bytes(expected);
  EXPECT_TRUE(FileReadingOverARow(name) == std::string(expectedBytes.begin(), expectedBytes.end()));

  std::string edited = original;
  const std::pair<std::string, std::string> spellings[] = {
      {"True\r\n", "TRUE\r\n"}, {"        1", "        +1"}, {"'a'", "'a' + ''"}, {".5\r\n", ".5e0\r\n"}, {"d\r\n", "r\r\n"}};
  for (const auto& [from, to] : spellings)
    for (size_t at = edited.find(from, edited.find("Data = (")); at != std::string::npos; at = edited.find(from, at + to.size() + 997))
      edited.replace(at, from.size(), to);
  ASSERT_NE(edited, original);
  WriteTextFile(name, edited);
  const std::string want = ConversionReadingOf(edited);
  EXPECT_TRUE(FileReadingOverARow(name) == want) << (want == "error" ? "the conversion refused it" : "");
  DeleteFile(name);
}

TEST_F(KvTest, TextLoadOfARecordsListOutOfPlaceReadsAsTheConversion) {
  // Records lists the straight read once took where converting the whole text reads none or refuses:
  // one after the root's "end" (whose values the conversion passes over), one whose class name runs on
  // into "Data", and one closed by "endend" (one identifier, not two ends).
  const std::string structure =
      "object MemTableData: TMemTableDataKv\r\n  object DataStruct: TMTDataStructKv\r\n"
      "    object N: TMTNumericDataFieldKv\r\n      FieldName = 'N'\r\n      NumericDataType = fdtIntegerKv\r\n"
      "    end\r\n  end\r\n";
  const std::string values = "Data = (\r\n    (\r\n      1))\r\n";
  struct Case {
    std::string Text;
    bool Refused;  // by the conversion; else read with no rows
  };
  const Case cases[] = {
      {structure + "end\r\nobject RecordsList: TRecordsListKv\r\n  " + values + "end\r\nend\r\n", false},
      {"object RecordsList: TRecordsListKvData = ()endend", true},
      {structure + "  object RecordsList: TRecordsListKv\r\n    " + values + "  endend\r\n", true},
  };
  const String name = TempFileName(u"kv_text_list_place");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    WriteTextFile(name, c.Text);
    const std::string want = ConversionReadingOf(c.Text);
    EXPECT_EQ(want == "error", c.Refused);
    EXPECT_TRUE(FileReadingOverARow(name) == want);
  }
  DeleteFile(name);
}

TEST_F(KvTest, TextLoadCutOrFlippedAtEveryByteReadsAsTheConversion) {
  auto t = MakeBenchmarkTable();
  const char16_t* const names[] = {u"赵钱", u"O'Neil"};
  for (int i = 0; i < 2; ++i) {
    t->Append();
    t->FieldByName(u"CustomerID")->SetAsInteger(i * 1000 - 1);
    t->FieldByName(u"ContactName")->SetAsString(names[i]);
    if (i == 0) t->FieldByName(u"Birthdate")->SetAsDateTime(30000.5);
    t->FieldByName(u"MaritalStatus")->SetAsBoolean(i == 1);
    t->FieldByName(u"Salary")->SetAsFloat(4000.123456789 * i);
    t->FieldByName(u"Address")->SetAsString(String(u"Address for ") + names[i]);
    t->FieldByName(u"Comment")->SetAsString(String(u"Comment\r\nfor ") + names[i]);
    t->Post();
  }
  const String name = TempFileName(u"kv_text_cuts");
  t->SaveToFile(name, dfmTextKv);
  TMemoryStream saved;
  saved.LoadFromFile(name);
  const std::vector<Byte> savedBytes = Bytes(saved);
  const std::string original(savedBytes.begin(), savedBytes.end());
  const size_t data = original.find("Data = (");
  ASSERT_NE(data, std::string::npos);
  // Every cut in the values (every 16th before them), then a flip at every byte of the values: the
  // file reads as the conversion reads it, and a refused one leaves the table as it was
  // (FileReadingOverARow checks).
  for (size_t cut = 0; cut < original.size(); cut += cut < data ? 16 : 1) {
    const std::string text = original.substr(0, cut);
    WriteTextFile(name, text);
    ASSERT_TRUE(FileReadingOverARow(name) == ConversionReadingOf(text)) << "cut at " << cut;
  }
  for (size_t at = data; at < original.size(); ++at) {
    std::string text = original;
    text[at] = static_cast<char>(text[at] ^ 0x5A);
    WriteTextFile(name, text);
    ASSERT_TRUE(FileReadingOverARow(name) == ConversionReadingOf(text)) << "flip at " << at;
  }
  DeleteFile(name);
}

// A record deleted under cached updates is still held (for CancelUpdates) but is no longer a row of the
// table: a save writes the records the table shows in both forms, the same bytes as a table that never
// had the deleted ones, and the pending change survives the save.
TEST_F(KvTest, SavesLeavePendingDeletesOut) {
  auto make = [](std::initializer_list<int> Ids) {
    auto t = std::make_unique<TMemTableKv>(nullptr);
    t->FieldDefs().Add(u"Id", ftInteger);
    t->FieldDefs().Add(u"Name", ftString, 10);
    t->CreateDataSet();
    t->SetCachedUpdates(true);
    for (int id : Ids) {
      t->Append();
      t->FieldByName(u"Id")->SetAsInteger(id);
      t->FieldByName(u"Name")->SetAsString(u"n" + IntToStr(id));
      t->Post();
    }
    t->ApplyUpdates(-1);
    return t;
  };
  auto saved = [](TMemTableKv& t, TDfmStreamFormatKv Format) {
    const String name = TempFileName(u"kv_pending_" + IntToStr(Format));
    t.SaveToFile(name, Format);
    TMemoryStream file;
    file.LoadFromFile(name);
    DeleteFile(name);
    return Bytes(file);
  };
  struct Case {
    std::initializer_list<int> deleted, kept;
  } cases[] = {{{2}, {1, 3}}, {{1, 3}, {2}}, {{1, 2, 3}, {}}};
  for (const Case& c : cases) {
    auto t = make({1, 2, 3});
    for (int id : c.deleted) {
      ASSERT_TRUE(t->Locate(u"Id", Variant(id), 0));
      t->Delete();
    }
    auto same = make(c.kept);
    for (TDfmStreamFormatKv format : {dfmBinaryKv, dfmTextKv}) {
      SCOPED_TRACE(std::to_string(c.deleted.size()) + " deleted, format " + std::to_string(format));
      EXPECT_EQ(saved(*t, format), saved(*same, format));
      TMemoryStream s;
      const std::vector<Byte> b = saved(*t, format);
      s.WriteBuffer(b.data(), static_cast<Int64>(b.size()));
      s.SetPosition(0);
      TMemTableKv back(nullptr);
      if (format == dfmBinaryKv) {
        back.LoadFromStream(&s);
      } else {
        const String name = TempFileName(u"kv_pending_back");
        s.SaveToFile(name);
        back.LoadFromFile(name);
        DeleteFile(name);
      }
      back.Open();
      EXPECT_EQ(back.RecordCount(), static_cast<int>(c.kept.size()));
      EXPECT_EQ(back.MemTableData()->RecordsList()->Count(), static_cast<int>(c.kept.size()));
    }
    t->CancelUpdates();
    EXPECT_EQ(t->RecordCount(), 3) << "the save kept the pending deletes";
  }
}
