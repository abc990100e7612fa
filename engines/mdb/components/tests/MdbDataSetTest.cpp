// The dataset component's own edges: field values in every date form, Single columns, record numbers
// and bookmarks, the database flags and the "no cursor" guards.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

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

// A MONEY column takes its own bounds through the field's currency setter, as SQL takes them: as the
// nearest amount its double reads back as, less than a unit inside; past the bounds nothing is stored.
// The setter used to refuse the bounds outright.
TEST_F(MdbDataSet, AMoneyFieldTakesItsOwnBounds) {
  auto* T = new TMdbTable(Owner.get());
  T->SetTableName(u"Money");
  T->AdvFieldDefs().Add(u"m", aftCurrency, 0, false);
  T->CreateTable();
  T->Open();
  for (const Int64 Bound : {INT64_MAX, INT64_MIN}) {
    SCOPED_TRACE(Bound);
    T->Append();
    EXPECT_NO_THROW(T->FieldByName(u"m")->SetAsCurrency(Currency::FromScaled(Bound)));
    T->Post();
    const Int64 Got = T->FieldByName(u"m")->AsCurrency().Scaled;
    EXPECT_LT(Bound > 0 ? Bound - Got : Got - Bound, 10000) << Got;
    EXPECT_GE(Bound > 0 ? Bound - Got : Got - Bound, 0) << Got;
  }
  T->Append();
  EXPECT_ANY_THROW(T->FieldByName(u"m")->SetAsFloat(1e15));
  T->Cancel();
  EXPECT_EQ(T->RecordCount(), 2);
}

// A BLOB field whose compression mode its algorithm cannot use is refused when the table is made.
TEST_F(MdbDataSet, ABlobFieldWithAModeItsAlgorithmCannotUseMakesNoTable) {
  for (const TCompressionAlgorithm Algorithm : {caBZIP, caPPM}) {
    auto* T = new TMdbTable(Owner.get());
    T->SetTableName(u"Packed");
    T->AdvFieldDefs().Add(u"id", aftInteger, 0, false);
    TMdbAdvFieldDef* B = T->AdvFieldDefs().Add(u"b", aftMemo, 0, false);
    B->BlobCompressionAlgorithm = Algorithm;
    B->BlobCompressionMode = 0;
    EXPECT_EQ(MdbErrorOf([&] { T->CreateTable(); }), 11435) << int(Algorithm);
    B->BlobCompressionMode = 3;
    T->CreateTable();
    T->Open();
    T->Append();
    T->FieldByName(u"id")->SetAsInteger(1);
    T->FieldByName(u"b")->SetAsString(u"packed text");
    T->Post();
    EXPECT_EQ(StringToUTF8(T->FieldByName(u"b")->AsString()), "packed text");
    T->Close();
    T->DeleteTable();
    delete T;
  }
}

// A float an integer column cannot hold is refused through the field's float setter with the field's
// range message, never wrapped (2^63 and NaN once stored as the smallest LARGEINT); what it holds is
// taken toward zero, as every other write path takes it.
TEST_F(MdbDataSet, IntegerFieldsTakeFloatsAsTheirColumnDoes) {
  auto* T = new TMdbTable(Owner.get());
  T->SetTableName(u"Wide");
  T->AdvFieldDefs().Add(u"c", aftLargeint, 0, false);
  T->AdvFieldDefs().Add(u"i", aftInteger, 0, false);
  T->AdvFieldDefs().Add(u"w", aftCardinal, 0, false);
  T->CreateTable();
  T->Open();
  constexpr const char* kLargeint = "is not a valid value for field 'c'. The allowed range is -9223372036854775808 to "
                                    "9223372036854775807";
  const struct {
    const char16_t* Field;
    double Value;
    const char* Stored;   // nullptr: refused
    const char* Refusal;  // the text the refusal holds
  } Cases[] = {
      {u"c", 9223372036854775808.0, nullptr, kLargeint},
      {u"c", -9223372036854777856.0, nullptr, kLargeint},
      {u"c", 1e300, nullptr, kLargeint},
      {u"c", -1e300, nullptr, kLargeint},
      {u"c", std::nan(""), nullptr, kLargeint},
      {u"c", INFINITY, nullptr, kLargeint},
      {u"c", 9223372036854774784.0, "9223372036854774784", nullptr},
      {u"c", -2.75, "-2", nullptr},
      {u"i", 2147483648.0, nullptr, "2147483648 is not a valid value for field 'i'"},
      {u"i", std::nan(""), nullptr, "is not a valid value for field 'i'"},
      {u"i", 2.75, "2", nullptr},
      {u"w", -1.0, nullptr, "-1 is not a valid value for field 'w'"},
      {u"w", 4294967295.5, "4294967295", nullptr},
  };
  for (const auto& C : Cases) {
    char Value[32];
    std::snprintf(Value, sizeof Value, "%.17g", C.Value);
    SCOPED_TRACE(StringToUTF8(C.Field) + " " + Value);
    T->Append();
    std::string Error;
    try {
      T->FieldByName(C.Field)->SetAsFloat(C.Value);
    } catch (const Exception& E) {
      Error = StringToUTF8(E.Message());
    }
    if (C.Stored == nullptr) {
      EXPECT_NE(Error.find(C.Refusal), std::string::npos) << Error;
      EXPECT_TRUE(T->FieldByName(C.Field)->IsNull());
    } else {
      EXPECT_EQ(Error, "");
      EXPECT_EQ(StringToUTF8(T->FieldByName(C.Field)->AsString()), C.Stored);
    }
    T->Cancel();
  }
}

// Text set into a Boolean field means what it means in SQL: True for "1" and "TRUE", False for other
// text, NULL for none; the field's own display texts keep the meaning the field gives them.
TEST_F(MdbDataSet, ABooleanFieldTakesTextAsTheColumnDoes) {
  auto* T = new TMdbTable(Owner.get());
  T->SetTableName(u"Flags");
  T->AdvFieldDefs().Add(u"b", aftBoolean, 0, false);
  T->CreateTable();
  T->Open();
  const struct {
    const char16_t* DisplayValues;
    const char16_t* Text;
    const char* Stored;
  } Cases[] = {
      {u"True;False", u"1", "True"},     {u"True;False", u"TRUE", "True"},  {u"True;False", u"false", "False"},
      {u"True;False", u"0", "False"},    {u"True;False", u"abc", "False"},  {u"True;False", u"", "NULL"},
      {u"Yes;No", u"Yes", "Yes"},        {u"Yes;No", u"no", "No"},          {u"Yes;No", u"TRUE", "Yes"},
      {u"Yes;No", u"1", "Yes"},
  };
  for (const auto& C : Cases) {
    for (const bool ByVariant : {false, true}) {
      SCOPED_TRACE(StringToUTF8(C.DisplayValues) + " " + StringToUTF8(C.Text) + (ByVariant ? " as a Variant" : ""));
      auto* F = static_cast<TBooleanField*>(T->FieldByName(u"b"));
      F->SetDisplayValues(C.DisplayValues);
      T->Append();
      if (ByVariant) F->SetAsVariant(Variant(String(C.Text)));
      else F->SetAsString(C.Text);
      T->Post();
      EXPECT_EQ(F->IsNull() ? std::string("NULL") : StringToUTF8(F->AsString()), C.Stored);
    }
  }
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

// Stands T on the row with Id (its walk from the first row; Locate needs the query module).
bool GoToId(TMdbTable* T, int Id) {
  for (T->First(); !T->Eof(); T->Next())
    if (T->FieldByName(u"Id")->AsInteger() == Id) return true;
  return false;
}

// A table {Id, K} of rows Id 1..12, K = 10 Id, with an index on K.
TMdbTable* WalkedTable(TComponent* Owner) {
  auto* T = new TMdbTable(Owner);
  T->SetTableName(u"Walked");
  T->FieldDefs().Add(u"Id", ftInteger);
  T->FieldDefs().Add(u"K", ftInteger);
  T->IndexDefs().Add(u"ByK", u"K", {});
  T->CreateTable();
  T->Open();
  for (int Id = 1; Id <= 12; ++Id) {
    T->Append();
    T->FieldByName(u"Id")->SetAsInteger(Id);
    T->FieldByName(u"K")->SetAsInteger(10 * Id);
    T->Post();
  }
  T->Close();
  return T;
}

// A window of rows (a grid's: the dataset holds several) walked in an index's order while another
// table component removes rows, the one the cursor stands on among them, and gives another row a key
// elsewhere. The walk goes on from the row the dataset shows, found again by its key: the window's
// rows as read, then the rows beyond the removed one, each once.
TEST_F(MdbDataSet, AWindowOfRowsWalksOnPastRowsRemovedUnderIt) {
  struct TCase {
    const char* Name;
    const char* Moves;             // before the change: N next, P prior, from First
    std::vector<int> Removed;      // ids
    int Moved, MovedTo;            // the id given key MovedTo
    bool Forward;                  // the walk afterwards
    std::vector<int> Met;          // ids, a step each, to the end
  };
  const TCase Cases[] = {
      {"forward from the row removed", "NNN", {4, 5}, 6, 5, true, {7, 8, 9, 10, 11, 12}},
      {"back from a shown row removed", "NNNNNNPPP", {4, 3}, 2, 1000, false, {1}},
      {"forward from a shown row removed", "NNNNNNPPPPNNN", {6, 7}, 9, 1, true, {8, 10, 11, 12}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Owner = std::make_unique<TComponent>(nullptr);
    TMdbTable* Walker = WalkedTable(Owner.get());
    auto* Other = new TMdbTable(Owner.get());
    Other->SetTableName(u"Walked");
    Other->Open();
    Walker->SetIndexFieldNames(u"K");
    Walker->Open();
    TDataSource Source(nullptr);
    TDataLink Window;
    Source.SetDataSet(Walker);
    Window.SetDataSource(&Source);
    Window.SetBufferCount(4);
    Walker->First();
    for (const char* m = C.Moves; *m; ++m) *m == 'N' ? Walker->Next() : Walker->Prior();
    for (int Id : C.Removed) {
      ASSERT_TRUE(GoToId(Other, Id));
      Other->Delete();
    }
    ASSERT_TRUE(GoToId(Other, C.Moved));
    Other->Edit();
    Other->FieldByName(u"K")->SetAsInteger(C.MovedTo);
    Other->Post();
    std::vector<int> Met;
    for (int Steps = 0; Steps < 20; ++Steps) {
      C.Forward ? Walker->Next() : Walker->Prior();
      if (C.Forward ? Walker->Eof() : Walker->Bof()) break;
      Met.push_back(Walker->FieldByName(u"Id")->AsInteger());
    }
    EXPECT_EQ(Met, C.Met);
    Window.SetDataSource(nullptr);
  }
}

// A bookmark of a row another table component removed since is refused (the dataset's own "Record not
// found"), and the dataset stays on the row it shows, its walk going on from there.
TEST_F(MdbDataSet, ABookmarkOfARemovedRowIsRefusedWhereTheDatasetStands) {
  TMdbTable* Walker = WalkedTable(Owner.get());
  auto* Other = new TMdbTable(Owner.get());
  Other->SetTableName(u"Walked");
  Other->Open();
  Walker->SetIndexFieldNames(u"K");
  Walker->Open();
  ASSERT_TRUE(GoToId(Walker, 9));
  const TBookmark Nine = Walker->GetBookmark();
  Walker->First();
  Walker->Next();
  ASSERT_TRUE(GoToId(Other, 9));
  Other->Delete();
  EXPECT_FALSE(Walker->BookmarkValid(Nine));
  const std::string Refused = MessageOf([&] { Walker->GotoBookmark(Nine); });
  EXPECT_NE(Refused.find("Record not found"), std::string::npos) << Refused;
  EXPECT_EQ(Walker->FieldByName(u"Id")->AsInteger(), 2);
  std::vector<int> Rest;
  for (Walker->Next(); !Walker->Eof(); Walker->Next()) Rest.push_back(Walker->FieldByName(u"Id")->AsInteger());
  EXPECT_EQ(Rest, (std::vector<int>{3, 4, 5, 6, 7, 8, 10, 11, 12}));
}

// A ranged table component posts rows inside its range, new or changed, beside rows another table
// component added inside it after the range was applied: each post goes through once, and the range
// then shows the rows as they stand.
TEST_F(MdbDataSet, PostsThroughARangeBesideRowsAnotherAddedInIt) {
  TMdbTable* Ranged = WalkedTable(Owner.get());
  auto* Other = new TMdbTable(Owner.get());
  Other->SetTableName(u"Walked");
  Other->Open();
  Ranged->SetIndexFieldNames(u"K");
  Ranged->Open();
  Ranged->SetRangeStart();
  Ranged->FieldByName(u"K")->SetAsInteger(30);
  Ranged->SetRangeEnd();
  Ranged->FieldByName(u"K")->SetAsInteger(80);
  Ranged->ApplyRange();
  auto Add = [](TMdbTable* T, int Id, int K) {
    T->Append();
    T->FieldByName(u"Id")->SetAsInteger(Id);
    T->FieldByName(u"K")->SetAsInteger(K);
    T->Post();
  };
  Add(Other, 20, 55);
  Add(Ranged, 21, 57);
  ASSERT_TRUE(GoToId(Ranged, 4));
  Ranged->Edit();
  Ranged->FieldByName(u"K")->SetAsInteger(56);
  Ranged->Post();
  std::vector<int> Shown;
  for (Ranged->First(); !Ranged->Eof(); Ranged->Next()) Shown.push_back(Ranged->FieldByName(u"Id")->AsInteger());
  EXPECT_EQ(Shown, (std::vector<int>{3, 5, 20, 4, 21, 6, 7, 8}));
  EXPECT_EQ(Ranged->RecordCount(), 8);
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

namespace {

class MdbProjection : public MdbComponentsTest {
 protected:
  // A, B, C: (1, 10, 100), (2, 20, 200); open.
  TMdbTable* Abc() {
    auto* T = new TMdbTable(Owner.get());
    T->SetTableName(u"Abc");
    for (const char16_t* Name : {u"A", u"B", u"C"}) T->FieldDefs().Add(Name, ftInteger);
    T->CreateTable();
    T->Open();
    for (int i = 1; i <= 2; ++i) {
      T->Append();
      T->FieldByName(u"A")->SetAsInteger(i);
      T->FieldByName(u"B")->SetAsInteger(i * 10);
      T->FieldByName(u"C")->SetAsInteger(i * 100);
      T->Post();
    }
    return T;
  }
  // Field names and the first row's values, "name=value" joined by blanks.
  static std::string Shown(TDataSet* D) {
    std::string R;
    D->First();
    for (TField* F : D->Fields()) {
      if (!R.empty()) R += ' ';
      R += StringToUTF8(F->FieldName()) + '=' + StringToUTF8(F->AsString());
    }
    return R;
  }
  static std::unique_ptr<TMdbWideStringList> List(std::initializer_list<const char16_t*> Items) {
    auto L = std::make_unique<TMdbWideStringList>();
    for (const char16_t* S : Items) L->Add(S, false);
    return L;
  }
};

TEST_F(MdbProjection, ShowsTheNamedFieldsUnderTheirAliases) {
  struct Case {
    std::initializer_list<const char16_t*> Names, Aliases;
    const char* Shown;
    bool Set;
    const char* AfterFirstFieldSet;  // the whole first row, reopened, after the first field is set to 7
  };
  const Case Cases[] = {
      {{u"C", u"A"}, {u"X", u""}, "X=100 A=1", true, "A=1 B=10 C=7"},
      // The fields as they stand: nothing happens.
      {{u"A", u"B", u"C"}, {u"A", u"B", u"C"}, "A=1 B=10 C=100", false, "A=7 B=10 C=100"},
      // Every position keeps its alias, but the columns under them are swapped.
      {{u"B", u"A", u"C"}, {u"A", u"B", u"C"}, "A=10 B=1 C=100", true, "A=1 B=7 C=100"},
  };
  for (const Case& C : Cases) {
    TMdbTable* T = Abc();
    T->ApplyProjection(List(C.Names).get(), List(C.Aliases).get());
    EXPECT_EQ(Shown(T), C.Shown);
    EXPECT_EQ(T->IsProjectionSet(), C.Set);
    EXPECT_EQ(T->RecordCount(), 2);
    // A value set through a projected field lands in the column the field shows.
    T->First();
    T->Edit();
    T->Fields()[0]->SetAsInteger(7);
    EXPECT_EQ(T->Fields()[0]->AsInteger(), 7);
    T->Post();
    // A projection lives as long as the cursor: reopened, the table shows every field again.
    T->Close();
    T->Open();
    EXPECT_EQ(Shown(T), C.AfterFirstFieldSet);
    T->Close();
    T->DeleteTable();
    delete T;
  }
}

TEST_F(MdbProjection, RefusedProjectionsLeaveTheDatasetAsItWas) {
  TMdbTable* T = Abc();
  T->Last();
  EXPECT_EQ(MdbErrorOf([&] { T->ApplyProjection(List({u"A", u"Nope"}).get(), List({u"", u""}).get()); }), 10323);
  EXPECT_EQ(MdbErrorOf([&] { T->ApplyProjection(List({u"A"}).get(), List({u"", u""}).get()); }), 10321);
  EXPECT_TRUE(T->Active());
  EXPECT_FALSE(T->IsProjectionSet());
  EXPECT_EQ(T->FieldByName(u"A")->AsInteger(), 2);
  T->Close();
  EXPECT_EQ(MdbErrorOf([&] { T->ApplyProjection(List({u"A"}).get(), List({u""}).get()); }), 10320);
  EXPECT_EQ(T->Database(), nullptr);
}

}  // namespace

namespace {

// A BLOB stream its caller still holds when the record is posted or cancelled or the table closed stays
// the caller's to free: the cursor keeps what was written on a post, later use raises, and freeing the
// stream afterwards frees nothing twice.
TEST_F(MdbDataSet, ABlobStreamHeldPastItsRecordIsTheCallersToFree) {
  auto* T = new TMdbTable(Owner.get());
  T->SetTableName(u"Notes");
  T->FieldDefs().Add(u"Id", ftInteger);
  T->FieldDefs().Add(u"Note", ftMemo);
  T->CreateTable();
  enum class TEnd { Post, Cancel, Close };
  int Id = 0;
  for (const TEnd End : {TEnd::Post, TEnd::Cancel, TEnd::Close}) {
    SCOPED_TRACE(static_cast<int>(End));
    if (!T->Active()) T->Open();
    T->Append();
    T->FieldByName(u"Id")->SetAsInteger(++Id);
    std::unique_ptr<TStream> S = T->CreateBlobStream(T->FieldByName(u"Note"), bmWrite);
    S->Write("abc", 3);
    if (End == TEnd::Post) T->Post();
    else if (End == TEnd::Cancel) T->Cancel();
    else T->Close();
    EXPECT_EQ(MdbErrorOf([&] { S->Write("x", 1); }), 10108);
    S.reset();
  }
  T->Open();
  ASSERT_EQ(T->RecordCount(), 1);
  EXPECT_EQ(T->FieldByName(u"Id")->AsInteger(), 1);
  EXPECT_EQ(StringToUTF8(T->FieldByName(u"Note")->AsString()), "abc");
}

// A value set whole (SetAsBytes, SetAsString, Clear) is stored as a stream written and closed stores
// it, in plain and compressing columns alike, through inserts, replaced values, NULLs, edits and a
// cancel: the saved table is the same byte for byte.
TEST_F(MdbDataSet, ABlobValueSetWholeIsStoredAsAStreamStoresIt) {
  auto* T = new TMdbTable(Owner.get());
  T->SetTableName(u"Notes");
  T->AdvFieldDefs().Add(u"Id", aftInteger, 0, false);
  T->AdvFieldDefs().Add(u"Plain", aftWideMemo, 0, false);
  T->AdvFieldDefs().Add(u"Note", aftMemo, 0, false);
  T->AdvFieldDefs().Add(u"Packed", aftWideMemo, 0, false)->BlobCompressionAlgorithm = caZLIB;
  T->AdvFieldDefs().Add(u"Bytes", aftBlob, 0, false)->BlobBlockSize = 7;
  const std::string Long(3000, 'q');
  const auto Bytes = [](const std::string& S) { return TBytes(S.begin(), S.end()); };
  // Each row of the script: the record to edit (0: a new one), per column the values written in turn
  // (an empty one clears), and whether the edit is posted.
  struct TStep {
    int Edit;
    std::vector<std::vector<std::string>> Values;
    bool Post;
  };
  const std::vector<TStep> Script = {
      {0, {{"abc"}, {"note"}, {Long}, {std::string("\0\1\2", 3)}}, true},
      {0, {{"first", "second"}, {"x", ""}, {"p", Long}, {"", Long}}, true},
      {0, {{""}, {""}, {""}, {""}}, true},
      {1, {{"replaced"}, {""}, {"packed"}, {"b"}}, true},
      {2, {{""}, {"again"}, {""}, {"", "c"}}, true},
      {1, {{"dropped"}, {"dropped"}, {"dropped"}, {"dropped"}}, false},
      {3, {{"was null", "then this"}, {"n"}, {Long + "!"}, {Long}}, true},
  };
  const char16_t* const Columns[] = {u"Plain", u"Note", u"Packed", u"Bytes"};
  const auto Saved = [&](bool Whole) {
    T->Open();
    for (const TStep& Step : Script) {
      if (Step.Edit == 0) {
        T->Append();
        T->FieldByName(u"Id")->SetAsInteger(T->RecordCount() + 1);
      } else {
        T->First();
        T->MoveBy(Step.Edit - 1);
        EXPECT_EQ(T->FieldByName(u"Id")->AsInteger(), Step.Edit);
        T->Edit();
      }
      for (std::size_t c = 0; c < std::size(Columns); ++c) {
        auto* F = static_cast<TBlobField*>(T->FieldByName(Columns[c]));
        for (const std::string& V : Step.Values[c]) {
          if (Whole) {
            if (V.empty()) F->Clear();
            else F->SetAsBytes(Bytes(V));
          } else {
            std::unique_ptr<TStream> S = T->CreateBlobStream(F, bmWrite);
            if (!V.empty()) S->Write(V.data(), static_cast<Int64>(V.size()));
          }
          EXPECT_TRUE(F->IsNull() == V.empty());
          EXPECT_EQ(F->AsBytes(), Bytes(V));
        }
      }
      if (Step.Post) T->Post();
      else T->Cancel();
    }
    T->Close();
    TMemoryStream S;
    T->SaveTableToStream(&S, caNone, 0, 0);
    T->EmptyTable();
    std::string Out(static_cast<const char*>(S.Memory()), static_cast<std::size_t>(S.Size()));
    // The header's times (behind its 42 bytes, the name and 8 more) are the clock's, not the rows'.
    const std::size_t Times = 42 + 4 + 2 * 5 + 8;
    if (Out.size() >= Times + 16) Out.replace(Times, 16, 16, '\0');
    return Out;
  };
  T->CreateTable();
  const std::string ByStream = Saved(false);
  const std::string Whole = Saved(true);
  EXPECT_EQ(Whole.size(), ByStream.size());
  EXPECT_TRUE(Whole == ByStream);
}

}  // namespace
