// The dataset component's own edges: field values in every date form, Single columns, record numbers
// and bookmarks, the database flags and the "no cursor" guards.
#include <cmath>

#include "MdbComponentsTestSupport.h"
#include "platform/rtl/DateTime.h"

namespace {

class MdbDataSet : public MdbComponentsTest {};

TEST_F(MdbDataSet, DatesCrossInEveryFormAndComeBackEqual) {
  auto* T = new TMdbTable(Owner.get());
  T->SetTableName(u"Dates");
  T->FieldDefs().Add(u"D", ftDate);
  T->FieldDefs().Add(u"T", ftTime);
  T->FieldDefs().Add(u"DT", ftDateTime);
  T->FieldDefs().Add(u"TS", ftTimeStamp);
  T->CreateTable();
  T->Open();
  const TDateTime FirstDay = EncodeDate(1, 1, 1);
  const TDateTime LastMs = EncodeTime(23, 59, 59, 999);
  struct Case {
    const char* Name;
    bool Null;
    TDateTime Date, Time, DateTime;
  };
  const Case Cases[] = {
      {"0001-01-01", false, FirstDay, 0, FirstDay},
      {"1899-12-30", false, 0, 0, 0},
      {"negative fraction", false, -1, 0.25, -1.25},
      {"23:59:59.999", false, 45000, LastMs, 45000 + LastMs},
      {"NULL", true, 0, 0, 0},
  };
  for (const Case& C : Cases) {
    T->Append();
    for (const char16_t* F : {u"D", u"T", u"DT", u"TS"}) {
      if (C.Null) T->FieldByName(F)->Clear();
    }
    if (!C.Null) {
      T->FieldByName(u"D")->SetAsDateTime(C.Date);
      T->FieldByName(u"T")->SetAsDateTime(C.Time);
      T->FieldByName(u"DT")->SetAsDateTime(C.DateTime);
      T->FieldByName(u"TS")->SetAsDateTime(C.DateTime);
    }
    T->Post();
  }
  T->Close();
  T->Open();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_FALSE(T->Eof());
    for (const char16_t* F : {u"D", u"T", u"DT", u"TS"}) EXPECT_EQ(T->FieldByName(F)->IsNull(), C.Null);
    if (!C.Null) {
      EXPECT_EQ(T->FieldByName(u"D")->AsDateTime(), C.Date);
      EXPECT_NEAR(T->FieldByName(u"T")->AsDateTime(), C.Time, 1e-9);
      EXPECT_NEAR(T->FieldByName(u"DT")->AsDateTime(), C.DateTime, 1e-9);
      EXPECT_NEAR(T->FieldByName(u"TS")->AsDateTime(), C.DateTime, 1e-8);
    }
    T->Next();
  }
  // The engine keeps the native forms: day numbers from 0001-01-01 = day 1.
  T->First();
  std::int32_t Day = 0;
  ASSERT_TRUE(T->GetFieldData(T->FieldByName(u"D"), TValueBuffer(reinterpret_cast<Byte*>(&Day), 4)));
  EXPECT_EQ(Day, 1);
}

TEST_F(MdbDataSet, ASingleColumnKeepsTheSingleNearestTheDecimalValue) {
  auto* T = new TMdbTable(Owner.get());
  T->SetTableName(u"Singles");
  T->AdvFieldDefs().Add(u"S", aftSingle, 0, false);
  T->CreateTable();
  EXPECT_EQ(T->FieldDefs().Items(0)->DataType(), ftFloat);
  T->Open();
  T->Append();
  T->FieldByName(u"S")->SetAsFloat(0.1);
  T->Post();
  EXPECT_EQ(T->FieldByName(u"S")->AsFloat(), static_cast<double>(0.1f));
}

TEST_F(MdbDataSet, RecordNumbersAndBookmarks) {
  TMdbTable* T = NewBenchmarkTable(u"Numbers");
  T->Open();
  for (int i = 1; i <= 3; ++i) {
    T->Append();
    T->FieldByName(u"CustomerID")->SetAsInteger(i);
    T->Post();
  }
  T->Append();
  EXPECT_EQ(T->RecNo(), -1);
  T->Cancel();
  EXPECT_EQ(MdbErrorOf([&] { T->SetRecNo(0); }), 11622);
  EXPECT_NE(MessageOf([&] { T->SetRecNo(0); }).find("Invalid value = 0 for SetRecNo"), std::string::npos);
  T->SetRecNo(2);
  const TBookmark Two = T->GetBookmark();
  EXPECT_EQ(T->CompareBookmarks(TBookmark(), Two), 1);
  EXPECT_EQ(T->CompareBookmarks(Two, TBookmark()), -1);
  EXPECT_EQ(T->CompareBookmarks(TBookmark(), TBookmark()), 0);
  T->Last();
  EXPECT_EQ(T->CompareBookmarks(Two, T->GetBookmark()), -1);
  EXPECT_EQ(T->CompareBookmarks(T->GetBookmark(), Two), 1);
}

TEST_F(MdbDataSet, NewComponentsAndTheirDatabaseFlags) {
  TMdbTable* A = new TMdbTable(Owner.get());
  TMdbTable* B = new TMdbTable(Owner.get());
  EXPECT_EQ(A->DatabaseName(), "MEMORY");
  EXPECT_TRUE(A->InMemory());
  EXPECT_EQ(A->SessionName(), "");
  EXPECT_FALSE(A->ReadOnly());
  EXPECT_EQ(A->CurrentVersion(), "9.00 ");
  EXPECT_EQ(A->TableName().rfind(u"Table", 0), 0u);
  EXPECT_NE(A->TableName(), B->TableName());
  EXPECT_EQ(A->MemoryTableAllocBy(), 1000);

  A->SetInMemory(false);
  A->SetDatabaseName("X");
  A->SetInMemory(true);
  EXPECT_EQ(A->DatabaseName(), "MEMORY");
  A->SetInMemory(false);
  EXPECT_EQ(A->DatabaseName(), "MEMORY");
  A->SetInMemory(true);

  // Flag 3 and then flag 0 open the database once; clearing 0 keeps it; clearing 3 releases it.
  A->SetDatabaseFlag(3, true);
  TMdbDatabase* D = A->Database();
  ASSERT_NE(D, nullptr);
  A->SetDatabaseFlag(0, true);
  EXPECT_EQ(D->RefCount(), 1);
  A->SetDatabaseFlag(0, false);
  EXPECT_EQ(A->Database(), D);
  A->SetDatabaseFlag(3, false);
  EXPECT_EQ(A->Database(), nullptr);
  EXPECT_FALSE(D->Connected());

  // A temporary table lives in its thread's temporary database.
  A->SetTemporary(true);
  EXPECT_EQ(A->DatabaseName().rfind("TEMP_", 0), 0u);
  // EmptyTable needs no table name: the engine reports the missing table.
  TMdbTable* C = new TMdbTable(Owner.get());
  C->SetTableName(u"");
  EXPECT_EQ(MdbErrorOf([&] { C->EmptyTable(); }), 10073);
  EXPECT_THROW(C->CreateTable(), EDatabaseError);
  EXPECT_EQ(C->LastAutoincValue(0), -1);
}

TEST_F(MdbDataSet, CreateTableTwiceLeavesAnEmptyTableAndStaleAdvancedDefinitionsAreRebuilt) {
  TMdbTable* T = NewBenchmarkTable(u"Twice");
  // The platform definitions changed after the advanced ones were made from them: they win.
  T->FieldDefs().Clear();
  T->FieldDefs().Add(u"Only", ftInteger);
  T->CreateTable();
  T->Open();
  ASSERT_EQ(T->FieldCount(), 1);
  EXPECT_EQ(T->Fields().Fields(0)->FieldName(), u"Only");
  T->Append();
  T->Post();
  T->Close();
  T->CreateTable();
  T->Open();
  EXPECT_EQ(T->RecordCount(), 0);
  EXPECT_EQ(T->FieldCount(), 1);
}

}  // namespace
