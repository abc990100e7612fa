#include <cmath>
#include <functional>
#include <map>

#include "KvTestSupport.h"
#include "platform/classes/Files.h"
#include "platform/db/testing/DataSetIds.h"

namespace {

using dbtest::Ids;

void AddRows(TDataSet& t, int Count, bool Append) {
  TField* id = t.FieldByName(u"CustomerID");
  TField* name = t.FieldByName(u"ContactName");
  TField* address = t.FieldByName(u"Address");
  TField* comment = t.FieldByName(u"Comment");
  for (int i = 1; i <= Count - 1; ++i) {
    if (Append) t.Append();
    else t.Insert();
    id->SetAsInteger(i + 1);
    name->SetAsString(u"名字" + IntToStr(i));
    address->SetAsString(u"Address for " + name->AsString());
    comment->SetAsString(u"Comment for " + name->AsString());
    t.Post();
  }
}

}  // namespace

TEST_F(KvTest, AppendedRowsReadBackInFull) {
  auto t = MakeBenchmarkTable();
  AddRows(*t, 301, true);
  ASSERT_EQ(t->RecordCount(), 300);
  t->First();
  for (int i = 1; i <= 300; ++i, t->Next()) {
    ASSERT_EQ(t->FieldByName(u"CustomerID")->AsInteger(), i + 1);
    // Two Chinese characters and the number, cut at 10 bytes without splitting a character.
    const String name = t->FieldByName(u"ContactName")->AsString();
    EXPECT_EQ(name, String(u"名字" + IntToStr(i)).substr(0, std::min<size_t>(2 + IntToStr(i).size(), 8)));
    EXPECT_EQ(t->FieldByName(u"Comment")->AsString(), u"Comment for " + name);
    EXPECT_EQ(t->RecNo(), i);
  }
  EXPECT_TRUE(t->Eof());
}

TEST_F(KvTest, InsertedRowsStandInReverse) {
  auto t = MakeBenchmarkTable();
  AddRows(*t, 200, false);
  const auto ids = Ids(*t);
  ASSERT_EQ(ids.size(), 199u);
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], 200 - static_cast<int>(i));
}

TEST_F(KvTest, EditCancelDeleteAndBookmarks) {
  auto t = MakeBenchmarkTable();
  AddRows(*t, 6, true);  // ids 2..6
  t->First();
  t->Next();
  const TBookmark third = (t->Next(), t->GetBookmark());
  EXPECT_EQ(t->FieldByName(u"CustomerID")->AsInteger(), 4);
  t->Edit();
  t->FieldByName(u"CustomerID")->SetAsInteger(40);
  t->FieldByName(u"ContactName")->SetAsString(u"x");
  t->Cancel();
  EXPECT_EQ(t->FieldByName(u"CustomerID")->AsInteger(), 4);
  t->Edit();
  t->FieldByName(u"CustomerID")->SetAsInteger(40);
  t->Post();
  EXPECT_EQ(Ids(*t), (std::vector<int>{2, 3, 40, 5, 6}));
  t->GotoBookmark(third);
  EXPECT_EQ(t->FieldByName(u"CustomerID")->AsInteger(), 40);
  t->Delete();
  EXPECT_EQ(t->FieldByName(u"CustomerID")->AsInteger(), 5);
  EXPECT_FALSE(t->BookmarkValid(third));
  EXPECT_THROW(t->GotoBookmark(third), EDatabaseError);
  EXPECT_EQ(Ids(*t), (std::vector<int>{2, 3, 5, 6}));
  t->SetRecNo(3);
  EXPECT_EQ(t->FieldByName(u"CustomerID")->AsInteger(), 5);
}

TEST_F(KvTest, CloseKeepsRowsEmptyTableKeepsStructureDestroyTableDropsIt) {
  auto t = MakeBenchmarkTable();
  AddRows(*t, 4, true);
  t->Close();
  t->EmptyTable();  // closed: nothing happens
  t->Open();
  EXPECT_EQ(t->RecordCount(), 3);
  t->EmptyTable();
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_TRUE(t->Eof());
  AddRows(*t, 3, true);
  EXPECT_EQ(t->RecordCount(), 2);
  t->DestroyTable();
  EXPECT_FALSE(t->Active());
  try {
    t->Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(String(e.Message()), u"MemTable doesn't have data.");
  }
}

TEST_F(KvTest, LoadKeepsActiveStateAndShowsTheLoadedRows) {
  auto a = MakeBenchmarkTable();
  AddRows(*a, 11, true);
  TMemoryStream s;
  a->SaveToStream(&s);
  auto b = MakeBenchmarkTable();
  b->Close();
  s.SetPosition(0);
  b->LoadFromStream(&s);
  EXPECT_FALSE(b->Active());
  b->Open();
  EXPECT_EQ(Ids(*b), Ids(*a));
  s.SetPosition(0);
  b->LoadFromStream(&s);
  EXPECT_TRUE(b->Active());
  EXPECT_EQ(b->RecordCount(), 10);
}

TEST_F(KvTest, WideMemoOfAnOddByteCountKeepsWholeCharacters) {
  auto t = MakeBenchmarkTable();
  t->Append();
  {
    auto blob = t->CreateBlobStream(t->FieldByName(u"Comment"), bmWrite);
    const char16_t text[] = u"abc";
    blob->WriteBuffer(text, 5);
  }
  t->Post();
  EXPECT_EQ(t->FieldByName(u"Comment")->AsString(), u"ab");
}

TEST_F(KvTest, BcdRoundsThenChecksThePrecision) {
  TMemTableKv t(nullptr);
  t.FieldDefs().Add(u"Amount", ftBCD, 2);
  t.CreateDataSet();
  auto* f = static_cast<TBCDField*>(t.FieldByName(u"Amount"));
  f->SetPrecision(4);
  struct Case {
    double Value;
    bool Accepted;
    double Stored;
  };
  // Ties go to the even neighbour; the range is checked on the rounded value.
  const Case cases[] = {{12.345, true, 12.34}, {12.355, true, 12.36}, {99.99, true, 99.99},
                        {99.995, false, 0}, {100.01, false, 0}, {-99.99, true, -99.99}};
  for (const Case& c : cases) {
    Variant v = Variant(Currency::FromScaled(static_cast<Int64>(std::llround(c.Value * 10000))));
    if (c.Accepted) {
      t.CheckFieldDataVarValue(f, v);
      EXPECT_DOUBLE_EQ(v.AsDouble(), c.Stored) << c.Value;
    } else {
      EXPECT_THROW(t.CheckFieldDataVarValue(f, v), EBcdOverflowException) << c.Value;
    }
  }
}

TEST_F(KvTest, BenchmarkTextFileLoadsBack) {
  auto t = MakeBenchmarkTable();
  AddRows(*t, 51, true);
  const String name = TempFileName(u"kv_bench_text");
  t->SaveToFile(name, dfmTextKv);
  auto back = MakeBenchmarkTable();
  back->LoadFromFile(name);
  EXPECT_EQ(Ids(*back), Ids(*t));
  DeleteFile(name);
}

TEST_F(KvTest, AFailingPostLeavesTheStoreAsItWasAndTheBufferAsTyped) {
  auto t = MakeBenchmarkTable();
  AddRows(*t, 3, true);  // ids 2, 3
  TRecordsListNotificatorKv listener(nullptr);
  TRecordsListNotification failOn = rlnRecMarkingForDelKv;  // none of this test's events
  listener.OnDataEvent = [&](TMemoryRecordKv*, int, TRecordsListNotification a) {
    if (a == failOn) throw Exception(u"refused");
  };
  listener.SetDataObject(t->MemTableData());

  // An edit refused while the record is changing: the stored row keeps its value, the buffer the typed one.
  failOn = rlnRecChangingKv;
  t->First();
  t->Edit();
  t->FieldByName(u"CustomerID")->SetAsInteger(20);
  EXPECT_THROW(t->Post(), Exception);
  EXPECT_EQ(t->State(), dsEdit);
  EXPECT_EQ(t->FieldByName(u"CustomerID")->AsInteger(), 20);
  EXPECT_EQ(t->MemTableData()->RecordsList()->Rec(0)->GetDataValue(0).AsInteger(), 2);
  t->Cancel();

  // A new row refused before it joins the list is freed; one refused after it joined stays in the list.
  failOn = rlnRecAddingKv;
  t->Append();
  t->FieldByName(u"CustomerID")->SetAsInteger(9);
  EXPECT_THROW(t->Post(), Exception);
  t->Cancel();
  EXPECT_EQ(t->MemTableData()->RecordsList()->Count(), 2);
  failOn = rlnRecAddedKv;
  t->Append();
  t->FieldByName(u"CustomerID")->SetAsInteger(10);
  EXPECT_THROW(t->Post(), Exception);
  t->Cancel();
  failOn = rlnRecMarkingForDelKv;
  EXPECT_EQ(t->MemTableData()->RecordsList()->Count(), 3);
  listener.SetDataObject(nullptr);
}

// Values written into a new row, read before and after Post, kept through an edit of another field
// (the row copied into the buffer) and back after a cancelled clear; the record keeps the field's kind.
TEST_F(KvTest, FieldValuesSurviveTheBufferPostEditAndCancel) {
  struct TCase {
    TFieldType Type;
    int Size;
    std::function<void(TField*)> Set;
    String Text;
  };
  const std::vector<TCase> cases = {
      {ftSmallint, 0, [](TField* f) { f->SetAsInteger(-7); }, u"-7"},
      {ftInteger, 0, [](TField* f) { f->SetAsInteger(123456); }, u"123456"},
      {ftWord, 0, [](TField* f) { f->SetAsInteger(65000); }, u"65000"},
      {ftLargeint, 0, [](TField* f) { f->SetAsLargeInt(1LL << 40); }, u"1099511627776"},
      {ftBoolean, 0, [](TField* f) { f->SetAsBoolean(true); }, u"True"},
      {ftFloat, 0, [](TField* f) { f->SetAsFloat(2.5); }, u"2.5"},
      {ftCurrency, 0, [](TField* f) { f->SetAsFloat(3.25); }, u""},
      {ftDate, 0, [](TField* f) { f->SetAsDateTime(45000); }, u""},
      {ftTime, 0, [](TField* f) { f->SetAsDateTime(0.5); }, u""},
      {ftDateTime, 0, [](TField* f) { f->SetAsDateTime(45000.25); }, u""},
      {ftString, 5, [](TField* f) { f->SetAsString(u"名字名"); }, u"名字"},
      {ftFixedChar, 4, [](TField* f) { f->SetAsString(u"ab"); }, u""},
      {ftWideString, 3, [](TField* f) { f->SetAsString(u"名字abc"); }, u"名字a"},
      {ftMemo, 0, [](TField* f) { f->SetAsString(u"memo 名字"); }, u"memo 名字"},
      {ftWideMemo, 0, [](TField* f) { f->SetAsString(u"wide 名字"); }, u"wide 名字"},
      {ftBCD, 4, [](TField* f) { f->SetAsFloat(1.5); }, u""},
      {ftWideMemo, 0, [](TField* f) { f->SetAsString(String(300, u'm') + u"名"); }, String(300, u'm') + u"名"},
      {ftMemo, 0, [](TField* f) { f->SetAsString(String(700, u'n')); }, String(700, u'n')},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Type));
    TMemTableKv t(nullptr);
    t.FieldDefs().Add(u"Id", ftInteger);
    t.FieldDefs().Add(u"F", c.Type, c.Size);
    t.CreateDataSet();
    TField* id = t.FieldByName(u"Id");
    TField* f = t.FieldByName(u"F");
    t.Append();
    id->SetAsInteger(1);
    c.Set(f);
    const String typed = f->AsString();
    if (!c.Text.empty()) {
      EXPECT_EQ(typed, c.Text);
    }
    t.Post();
    EXPECT_EQ(f->AsString(), typed);
    EXPECT_EQ(t.RecordsView()->GetRec(0)->Value(1).VType(), KvVarTypeOfFieldType(c.Type));
    t.Edit();
    id->SetAsInteger(2);
    EXPECT_EQ(f->AsString(), typed);
    t.Post();
    EXPECT_EQ(id->AsInteger(), 2);
    EXPECT_EQ(f->AsString(), typed);
    t.Edit();
    f->Clear();
    // A cleared memo holds an empty text.
    EXPECT_TRUE(f->IsNull() || f->IsBlob());
    EXPECT_EQ(f->AsString(), u"");
    t.Cancel();
    EXPECT_EQ(f->AsString(), typed);
    t.Edit();
    f->Clear();
    t.Post();
    EXPECT_TRUE(f->IsNull() || f->IsBlob());
    EXPECT_EQ(f->AsString(), u"");
    EXPECT_EQ(id->AsInteger(), 2);
  }
}

// A buffer keeps its text room from write to write and from row to row: texts written over one another
// in one row, growing and shrinking again (empty included), read back as the last one written, before
// and after Post, in the first row and in the next.
TEST_F(KvTest, TextsWrittenOverOneAnotherReadBackAsTheLastOne) {
  struct TCase {
    TFieldType Type;
    int Size;
  };
  const std::vector<TCase> cases = {{ftString, 300}, {ftWideString, 300}, {ftWideMemo, 0}, {ftMemo, 0}};
  const std::vector<size_t> lengths = {0, 1, 15, 16, 17, 31, 32, 33, 64, 65, 250, 3, 0, 40};
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Type));
    TMemTableKv t(nullptr);
    t.FieldDefs().Add(u"F", c.Type, c.Size);
    t.CreateDataSet();
    TField* f = t.FieldByName(u"F");
    for (int row = 0; row < 2; ++row) {
      t.Append();
      String last;
      for (size_t n : lengths) {
        last.clear();
        for (size_t k = 0; k < n; ++k) last.push_back(static_cast<char16_t>(u'a' + (k + n + row) % 26));
        f->SetAsString(last);
        ASSERT_EQ(f->AsString(), last) << n;
      }
      t.Post();
      EXPECT_EQ(f->AsString(), last);
    }
    EXPECT_EQ(t.RecordCount(), 2);
  }
}

// A memo cleared, or given an empty text, holds no value any more, before and after Post.
TEST_F(KvTest, EmptiedMemoIsNull) {
  auto t = MakeBenchmarkTable();
  AddRows(*t, 3, true);
  t->First();
  TField* c = t->FieldByName(u"Comment");
  EXPECT_FALSE(c->IsNull());
  t->Edit();
  c->Clear();
  EXPECT_TRUE(c->IsNull()) << "in edit";
  t->Post();
  EXPECT_TRUE(c->IsNull()) << "after post";
  t->Edit();
  c->SetAsString(u"");
  t->Post();
  EXPECT_TRUE(c->IsNull()) << "empty string after post";
}

// A record can hold an 8-bit text longer than its field (a value stored through the record, not the
// field): reading it gives the whole characters that fit, as a text that fits is given whole. Code page
// 936 makes each Chinese character two bytes, so a cut at the field's size can fall inside one.
TEST_F(KvTest, AStoredTextLongerThanItsFieldReadsCutAtAWholeCharacter) {
  struct TCase {
    String Stored;
    String Read;
  };
  const std::vector<TCase> cases = {
      {u"", u""},
      {u"abc", u"abc"},
      {u"0123456789", u"0123456789"},
      {u"0123456789A", u"0123456789"},
      {u"名字名字名", u"名字名字名"},
      {u"a名字名字名", u"a名字名字"},
      {u"名字名字名字", u"名字名字名"},
      {u"abcdefghi名", u"abcdefghi"},
  };
  auto t = MakeBenchmarkTable();
  TField* name = t->FieldByName(u"ContactName");
  t->Append();
  name->SetAsString(u"x");
  t->Post();
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(i);
    t->GetRec()->SetDataValue(name->FieldNo() - 1, dvvValueKv, Variant(c.Stored));
    t->Refresh();
    EXPECT_EQ(name->AsString(), c.Read);
  }
}

// A byte value with no bytes fills the field's buffer as an empty value: a fixed-size field reads as
// zeros, a variable-size one as no bytes, a blob as an empty stream; never the bytes another row left in
// the buffer. The walk runs with controls disabled, so every row reads through the same buffers.
TEST_F(KvTest, EmptyByteValuesNeverShowAnotherRowsBytes) {
  TMemTableKv t(nullptr);
  t.FieldDefs().Add(u"Fixed", ftBytes, 4);
  t.FieldDefs().Add(u"Var", ftVarBytes, 4);
  t.FieldDefs().Add(u"Blob", ftBlob);
  t.CreateDataSet();
  auto bytes = [](std::string_view s) { return VarFromBytes(s.data(), s.size()); };
  // Null rows save as empty binaries and load as empty byte arrays; the empty arrays are stored as they
  // stand in the first pass.
  for (const std::string_view v : {"abcd", "", "wxyz", ""}) {
    t.Append();
    for (TField* f : t.Fields()) t.StoreFieldValue(f, bytes(v));
    t.Post();
  }
  auto walk = [](TDataSet& d) {
    std::map<String, String> shown;
    d.DisableControls();
    for (d.First(); !d.Eof(); d.Next())
      for (TField* f : d.Fields()) {
        String s = u"[";
        for (Byte b : f->AsBytes()) s += b ? static_cast<char16_t>(b) : u'0';
        shown[f->FieldName()] += s + u"]";
      }
    d.EnableControls();
    return shown;
  };
  const std::map<String, String> expected = {
      {u"Fixed", u"[abcd][0000][wxyz][0000]"}, {u"Var", u"[abcd][][wxyz][]"}, {u"Blob", u"[abcd][][wxyz][]"}};
  EXPECT_EQ(walk(t), expected);

  TMemTableKv nulls(nullptr);
  nulls.FieldDefs().Assign(&t.FieldDefs());
  nulls.CreateDataSet();
  for (const std::string_view v : {"abcd", "", "wxyz", ""}) {
    nulls.Append();
    for (TField* f : nulls.Fields())
      if (!v.empty()) f->SetAsVariant(bytes(v));
    nulls.Post();
  }
  TMemoryStream s;
  nulls.SaveToStream(&s);
  s.SetPosition(0);
  TMemTableKv back(nullptr);
  back.LoadFromStream(&s);
  back.Open();
  EXPECT_EQ(walk(back), expected);
}
