// Filters, FindRecord, Locate, Lookup and foreign keys on the table component, served by the expression
// services this module installs (the components' own tests cannot link them).
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "engines/mdb/components/tests/MdbComponentsTestSupport.h"
#include "engines/mdb/query/MdbExpression.h"
#include "engines/mdb/storage/MdbQueryServices.h"
#include "platform/db/testing/BenchmarkSchema.h"
#include "platform/db/testing/DataSetIds.h"
#include "platform/rtl/SysUtils.h"

namespace {

using dbtest::Ids;

int ActiveId(TDataSet& DS) { return DS.FieldByName(u"CustomerID")->AsInteger(); }

// The CustomerIDs of the rows shown, in order.
class MdbTableExpressionsTest : public MdbComponentsTest {
 protected:
  void SetUp() override {
    MdbComponentsTest::SetUp();
    MdbQueryStartup();
  }
  void TearDown() override {
    MdbComponentsTest::TearDown();
    MdbQueryShutdown();
  }

  // An open benchmark table holding the rows 1 .. Count (names N1 .., a null salary every seventh row).
  TMdbTable* Customers(int Count) {
    TMdbTable* T = NewBenchmarkTable(u"Customers");
    T->Open();
    const TBenchmarkFields F(*T);
    for (int i = 1; i <= Count; ++i) {
      T->Append();
      F.CustomerID->SetAsInteger(i);
      F.ContactName->SetAsString(u"N" + IntToStr(i));
      if (i % 7 != 0) F.Salary->SetAsFloat(1000.5 * i);
      T->Post();
    }
    return T;
  }

  // A closed table of Integer columns in the memory database.
  TMdbTable* IntegerTable(const String& Name, std::initializer_list<const char16_t*> Columns) {
    auto* T = new TMdbTable(Owner.get());
    T->SetTableName(Name);
    for (const char16_t* C : Columns) T->FieldDefs().Add(C, ftInteger);
    return T;
  }
  static void AppendInts(TDataSet& T, std::initializer_list<std::vector<Variant>> Rows) {
    for (const auto& Row : Rows) {
      T.Append();
      for (std::size_t i = 0; i < Row.size(); ++i) T.Fields().Fields(static_cast<int>(i))->SetValue(Row[i]);
      T.Post();
    }
  }
  static std::vector<Variant> Column(TDataSet& T, const char16_t* Name) {
    std::vector<Variant> Out;
    for (T.First(); !T.Eof(); T.Next()) Out.push_back(T.FieldByName(Name)->Value());
    return Out;
  }
};

TEST_F(MdbTableExpressionsTest, FiltersComeBackWhenReactivated) {
  TMdbTable* T = Customers(12);
  T->SetFilterText(u"CustomerID > 5 AND ContactName LIKE 'N1%'");
  T->SetFiltered(true);
  EXPECT_EQ(Ids(*T), (std::vector<int>{10, 11, 12}));
  T->SetFiltered(false);
  EXPECT_EQ(Ids(*T).size(), 12u);
  T->SetFiltered(true);
  EXPECT_EQ(Ids(*T), (std::vector<int>{10, 11, 12}));
  // A new text while filtered takes effect at once; so do the options.
  T->SetFilterText(u"contactname = 'n3'");
  EXPECT_TRUE(Ids(*T).empty());
  T->SetFilterOptions(foCaseInsensitive);
  EXPECT_EQ(Ids(*T), (std::vector<int>{3}));
  // A comparison with NULL is unknown, and a filter shows only rows where it is true.
  T->SetFilterOptions(0);
  T->SetFilterText(u"Salary > 0 OR Salary <= 0");
  EXPECT_EQ(Ids(*T), (std::vector<int>{1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12}));
  T->SetFilterText(u"NOT (Salary > 0)");
  EXPECT_TRUE(Ids(*T).empty());
  T->Close();
  T->Open();
  EXPECT_EQ(Ids(*T).size(), 0u) << "the filter stays on across Close and Open";
  // A text that does not parse is refused and names its position; the rows stay reachable.
  EXPECT_EQ(MdbErrorOf([&] { T->SetFilterText(u"CustomerID >"); }), 12528);
  T->SetFiltered(false);
  EXPECT_EQ(Ids(*T).size(), 12u);
}

TEST_F(MdbTableExpressionsTest, FindRecordWalksTheFilterWithoutApplyingIt) {
  TMdbTable* T = Customers(9);
  T->SetFilterText(u"CustomerID MOD 3 = 0");
  ASSERT_TRUE(T->FindFirst());
  EXPECT_EQ(ActiveId(*T), 3);
  ASSERT_TRUE(T->FindNext());
  EXPECT_EQ(ActiveId(*T), 6);
  ASSERT_TRUE(T->FindLast());
  EXPECT_EQ(ActiveId(*T), 9);
  ASSERT_TRUE(T->FindPrior());
  EXPECT_EQ(ActiveId(*T), 6);
  EXPECT_EQ(Ids(*T).size(), 9u) << "FindRecord leaves the dataset unfiltered";
  T->SetFilterText(u"CustomerID > 100");
  T->First();
  EXPECT_FALSE(T->FindFirst());
  EXPECT_EQ(ActiveId(*T), 1);
}

TEST_F(MdbTableExpressionsTest, LocateCaseInsensitiveAndPartial) {
  TMdbTable* T = Customers(12);
  struct Case {
    const char16_t* Key;
    TLocateOptions Options;
    int Found;  // 0: not found
  };
  const Case Cases[] = {
      {u"N3", 0, 3},          {u"n3", 0, 0},  {u"n3", loCaseInsensitive, 3},
      {u"N1", loPartialKey, 1}, {u"N11", loPartialKey, 11}, {u"n1", loPartialKey, 0},
      {u"n1", loPartialKey | loCaseInsensitive, 1}, {u"N", 0, 0}, {u"N99", loPartialKey, 0},
  };
  for (const Case& C : Cases) {
    T->Last();
    const bool Found = T->Locate(u"ContactName", Variant(C.Key), C.Options);
    EXPECT_EQ(Found, C.Found != 0) << StringToUTF8(C.Key) << " options " << static_cast<int>(C.Options);
    EXPECT_EQ(ActiveId(*T), C.Found ? C.Found : 12) << StringToUTF8(C.Key);
  }
  // A null key finds the first row holding NULL; under a filter only the shown rows count.
  EXPECT_TRUE(T->Locate(u"Salary", Null(), 0));
  EXPECT_EQ(ActiveId(*T), 7);
  T->SetFilterText(u"CustomerID > 7");
  T->SetFiltered(true);
  EXPECT_FALSE(T->Locate(u"ContactName", Variant(u"N3"), 0));
  EXPECT_TRUE(T->Locate(u"ContactName", Variant(u"n9"), loCaseInsensitive));
  EXPECT_EQ(ActiveId(*T), 9);
}

// A key longer than its column finds nothing equal, and a filter bound by it keeps the rows the whole
// key orders, whether the table shows an index on the column or not.
TEST_F(MdbTableExpressionsTest, LongerTextKeysWithAndWithoutTheIndex) {
  auto* T = new TMdbTable(Owner.get());
  T->SetTableName(u"N3");
  T->FieldDefs().Add(u"Id", ftInteger);
  T->FieldDefs().Add(u"S", ftString, 3);
  T->IndexDefs().Add(u"ByS", u"S", 0);
  T->CreateTable();
  T->Open();
  const std::pair<int, const char16_t*> Rows[] = {{1, u"abc"}, {2, u"ab"}, {3, u"abd"}};
  for (const auto& [Id, S] : Rows) {
    T->Append();
    T->FieldByName(u"Id")->SetAsInteger(Id);
    T->FieldByName(u"S")->SetAsString(S);
    T->Post();
  }
  struct TFilterCase {
    const char16_t* Filter;
    std::vector<int> Ids;
  };
  const TFilterCase Filters[] = {{u"S = 'abcd'", {}},           {u"S >= 'abca'", {3}},      {u"S < 'abca'", {1, 2}},
                                 {u"S > 'abcdef'", {3}},       {u"S <= 'abcz'", {1, 2}},  {u"S = 'abc'", {1}}};
  for (const char16_t* Index : {u"", u"ByS"}) {
    T->SetIndexName(Index);
    for (const auto& [Key, Found] : {std::pair{u"abcd", 0}, std::pair{u"abcdef", 0}, std::pair{u"abc", 1}}) {
      SCOPED_TRACE(StringToUTF8(Index) + " Locate " + StringToUTF8(Key));
      T->Last();
      EXPECT_EQ(T->Locate(u"S", Variant(Key), 0), Found != 0);
      EXPECT_EQ(T->FieldByName(u"Id")->AsInteger(), Found ? 1 : 3);
    }
    for (const TFilterCase& C : Filters) {
      SCOPED_TRACE(StringToUTF8(Index) + " filter " + StringToUTF8(C.Filter));
      T->SetFilterText(C.Filter);
      T->SetFiltered(true);
      std::vector<int> Got;
      for (const Variant& V : Column(*T, u"Id")) Got.push_back(V.AsInteger());
      std::sort(Got.begin(), Got.end());
      EXPECT_EQ(Got, C.Ids);
      T->SetFiltered(false);
    }
  }
}

TEST_F(MdbTableExpressionsTest, LookupOfAMissingKeyIsNullAndDoesNotMove) {
  TMdbTable* T = Customers(5);
  T->Locate(u"CustomerID", Variant(2), 0);
  EXPECT_TRUE(VarIsNull(T->Lookup(u"CustomerID", Variant(99), u"ContactName")));
  EXPECT_TRUE(VarIsNull(T->Lookup(u"ContactName", Variant(u"n4"), u"CustomerID")));
  EXPECT_EQ(VarToStr(T->Lookup(u"ContactName", Variant(u"N4"), u"CustomerID")), u"4");
  EXPECT_EQ(ActiveId(*T), 2);
  EXPECT_ANY_THROW(T->Lookup(u"Nope", Variant(1), u"CustomerID"));
  EXPECT_EQ(ActiveId(*T), 2);
}

// A parent P<n> (ID primary) with rows 1, 2, 3 and a child C<n> whose PID refers to it with the
// actions given, holding (10, 1), (11, 1), (12, 2), (13, NULL); every case has tables of its own.
class MdbTableForeignKeyTest : public MdbTableExpressionsTest {
 protected:
  void Make(TMdbForeignKeyAction OnDelete, TMdbForeignKeyAction OnUpdate) {
    const String N = IntToStr(++Pairs);
    Parent = IntegerTable(u"P" + N, {u"ID", u"V"});
    Parent->IndexDefs().Add(u"PK_P" + N, u"ID", ixPrimary | ixUnique);
    Parent->CreateTable();
    Parent->Open();
    AppendInts(*Parent, {{Variant(1), Variant(10)}, {Variant(2), Variant(20)}, {Variant(3), Variant(30)}});
    Child = IntegerTable(u"C" + N, {u"ID", u"PID"});
    Child->IndexDefs().Add(u"PK_C" + N, u"ID", ixPrimary | ixUnique);
    TMdbForeignKeyDef* K = Child->ForeignKeyDefs().AddForeignKeyDef();
    K->Name = u"FK_C_P" + N;
    K->ReferencedTableName = u"P" + N;
    K->Columns = u"PID";
    K->DeleteAction = OnDelete;
    K->UpdateAction = OnUpdate;
    Child->CreateTable();
    Child->Open();
    AppendInts(*Child, {{Variant(10), Variant(1)}, {Variant(11), Variant(1)}, {Variant(12), Variant(2)}, {Variant(13), Null()}});
  }
  // The child rows as "ID:PID" texts.
  std::vector<std::string> ChildRows() {
    std::vector<std::string> Out;
    Child->Refresh();
    for (Child->First(); !Child->Eof(); Child->Next())
      Out.push_back(StringToUTF8(VarToStr(Child->FieldByName(u"ID")->Value()) + u":" +
                                 VarToStr(Child->FieldByName(u"PID")->Value())));
    return Out;
  }
  int Pairs = 0;
  TMdbTable* Parent = nullptr;
  TMdbTable* Child = nullptr;
};

TEST_F(MdbTableForeignKeyTest, AChildNeedsItsParentUnlessItsKeyIsNull) {
  Make(fkaDefault, fkaDefault);
  Child->Append();
  Child->FieldByName(u"ID")->SetAsInteger(14);
  Child->FieldByName(u"PID")->SetAsInteger(9);
  EXPECT_ANY_THROW(Child->Post());
  Child->Cancel();
  EXPECT_EQ(ChildRows(), (std::vector<std::string>{"10:1", "11:1", "12:2", "13:"}));
}

TEST_F(MdbTableForeignKeyTest, RestrictCascadeAndSetNull) {
  struct Case {
    TMdbForeignKeyAction Action;
    bool Refused;
    std::vector<std::string> AfterDelete;   // of parent 1
    std::vector<std::string> AfterUpdate;   // of parent 2's key to 5
  };
  const Case Cases[] = {
      {fkaDefault, true, {"10:1", "11:1", "12:2", "13:"}, {"10:1", "11:1", "12:2", "13:"}},
      {fkaCascade, false, {"12:2", "13:"}, {"12:5", "13:"}},
      {fkaSetNull, false, {"10:", "11:", "12:2", "13:"}, {"10:", "11:", "12:", "13:"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.Action));
    Make(C.Action, C.Action);
    ASSERT_TRUE(Parent->Locate(u"ID", Variant(1), 0));
    EXPECT_EQ(MessageOf([&] { Parent->Delete(); }).empty(), !C.Refused);
    EXPECT_EQ(ChildRows(), C.AfterDelete);
    ASSERT_TRUE(Parent->Locate(u"ID", Variant(2), 0));
    Parent->Edit();
    Parent->FieldByName(u"ID")->SetAsInteger(5);
    const bool UpdateRefused = !MessageOf([&] { Parent->Post(); }).empty();
    if (UpdateRefused) Parent->Cancel();
    EXPECT_EQ(UpdateRefused, C.Refused);
    EXPECT_EQ(ChildRows(), C.AfterUpdate);
    // A parent no child refers to goes in every case.
    ASSERT_TRUE(Parent->Locate(u"ID", Variant(3), 0));
    EXPECT_EQ(MessageOf([&] { Parent->Delete(); }), "");
  }
}

// LASTAUTOINC reads the table's current last value on every evaluation, and names a missing column.
TEST_F(MdbTableExpressionsTest, LastAutoincFollowsTheTable) {
  auto* T = new TMdbTable(Owner.get());
  T->SetTableName(u"Auto");
  T->FieldDefs().Add(u"Id", ftAutoInc);
  T->FieldDefs().Add(u"V", ftInteger);
  T->CreateTable();
  T->Open();
  const auto Parse = [](std::u16string_view Text) {
    TMdbLexer L(Text);
    EXPECT_TRUE(L.GetNextCommand());
    auto E = std::make_unique<mdbsql::TMdbExpression>(nullptr, nullptr);
    E->ParseForValueExpression(&L);
    return E;
  };
  auto E = Parse(u"LASTAUTOINC(MEMORY Auto, Id)");
  EXPECT_EQ(E->Root()->GetDataType(), aftAutoInc);
  // Last values belong to the session: none was drawn yet.
  EXPECT_EQ(MdbErrorOf([&] { E->GetValue(true); }), 30012);
  AppendInts(*T, {{Null(), Variant(1)}, {Null(), Variant(2)}, {Null(), Variant(3)}});
  EXPECT_EQ(T->LastAutoincValue(u"Id"), 3);
  EXPECT_EQ(E->GetValue(true)->AsInt64(), 3);
  mdbsql::TMdbExpression Copy(nullptr, nullptr);
  Copy.Assign(E.get(), true);
  E.reset();
  AppendInts(*T, {{Null(), Variant(4)}});
  EXPECT_EQ(Copy.GetValue(true)->AsInt64(), 4) << "a copy opens the table for itself";
  EXPECT_EQ(MdbErrorOf([&] { Parse(u"LASTAUTOINC(Auto, Nope)"); }), 30337);
}

// Counts how often the filter's remaining condition is asked about a record.
class TCountingExpression : public mdbsql::TMdbExpression {
 public:
  using mdbsql::TMdbExpression::TMdbExpression;
  bool GetResult() override {
    ++Reads;
    return mdbsql::TMdbExpression::GetResult();
  }
  static inline int Reads = 0;
};

TEST_F(MdbTableExpressionsTest, AnIndexedEqualityServesTheFilter) {
  SetMdbExpressionFactory([](TMdbBaseSession* S, TMdbSQLParams* P) -> std::unique_ptr<::TMdbExpression> {
    return std::make_unique<TCountingExpression>(S, P);
  });
  TMdbTable* T = IntegerTable(u"AB", {u"Id", u"A", u"B"});
  T->IndexDefs().Add(u"ByA", u"A", 0);
  T->CreateTable();
  T->Open();
  for (int i = 0; i < 200; ++i) AppendInts(*T, {{Variant(i), Variant(i % 10), Variant(i % 7)}});
  T->SetIndexName(u"ByA");
  TCountingExpression::Reads = 0;
  T->SetFilterText(u"A = 5 AND B > 2");
  T->SetFiltered(true);
  std::vector<int> Got;
  for (const Variant& V : Column(*T, u"Id")) Got.push_back(V.AsInteger());
  std::vector<int> Expected;
  for (int i = 0; i < 200; ++i)
    if (i % 10 == 5 && i % 7 > 2) Expected.push_back(i);
  std::sort(Expected.begin(), Expected.end());
  std::sort(Got.begin(), Got.end());
  EXPECT_EQ(Got, Expected);
  // Only the 20 rows the index gives for A = 5 are asked about B (a few more for the cursor's own
  // repositioning at most), not all 200.
  EXPECT_GT(TCountingExpression::Reads, 0);
  EXPECT_LE(TCountingExpression::Reads, 3 * 20);
  MdbQueryShutdown();
  MdbQueryStartup();
}

}  // namespace
