// Keys, indexes, ranges and foreign keys of the table component.
#include <functional>
#include <string>
#include <vector>

#include "MdbComponentsTestSupport.h"

namespace {

class MdbTableKeys : public MdbComponentsTest {
 protected:
  TMdbTable* Keyed(const String& Name) {
    auto* T = new TMdbTable(Owner.get());
    T->SetTableName(Name);
    T->FieldDefs().Add(u"Id", ftInteger);
    T->FieldDefs().Add(u"ParentId", ftInteger);
    T->IndexDefs().Add(u"PK", u"Id", ixPrimary);
    T->CreateTable();
    return T;
  }
  // One row: Id and, where the table has it, ParentId.
  static void Row(TMdbTable* T, int Id, int Parent = 0) {
    T->Append();
    T->FieldByName(u"Id")->SetAsInteger(Id);
    if (TField* P = T->FindField(u"ParentId")) P->SetAsInteger(Parent);
    T->Post();
  }
};

TEST_F(MdbTableKeys, APrimaryIndexRefusesADuplicate) {
  TMdbTable* T = Keyed(u"Dup");
  T->Open();
  Row(T, 1, 0);
  EXPECT_THROW(Row(T, 1, 0), EDatabaseError);
  T->Cancel();
  EXPECT_EQ(T->RecordCount(), 1);
}

TEST_F(MdbTableKeys, GotoKeyAndRangesFollowTheCurrentIndex) {
  TMdbTable* T = Keyed(u"Ranged");
  T->Open();
  for (int Id : {5, 1, 4, 2, 3}) Row(T, Id, Id * 10);
  T->SetIndexName(u"PK");
  T->SetKey();
  T->FieldByName(u"Id")->SetAsInteger(4);
  EXPECT_TRUE(T->GotoKey());
  EXPECT_EQ(T->FieldByName(u"ParentId")->AsInteger(), 40);
  T->SetKey();
  T->FieldByName(u"Id")->SetAsInteger(9);
  EXPECT_FALSE(T->GotoKey());

  T->SetRangeStart();
  T->FieldByName(u"Id")->SetAsInteger(2);
  T->SetRangeEnd();
  T->FieldByName(u"Id")->SetAsInteger(4);
  T->ApplyRange();
  EXPECT_EQ(T->RecordCount(), 3);
  T->CancelRange();
  EXPECT_EQ(T->RecordCount(), 5);
  EXPECT_THROW(T->SetIndexFieldNames(u"ParentId"), EDatabaseError);
}

// A range set again after it was cancelled, or after the table moved to another index and back,
// is in force again, however its bounds were posted: a bound edit left by the platform's own steps
// (SetRangeEnd and ApplyRange leave the bound being edited as CheckBrowseMode does) counts as set, as
// one posted by the table's Post does.
TEST_F(MdbTableKeys, ARangeSetAgainIsInForceAgain) {
  TMdbTable* T = Keyed(u"Again");
  T->Open();
  for (int Id : {5, 1, 4, 2, 3}) Row(T, Id, Id * 10);
  const struct {
    const char* Name;
    std::function<void()> Post;
  } Posts[] = {
      {"left to the next step", [] {}},
      {"by the table's Post", [&] { T->Post(); }},
      {"by the dataset's Post", [&] { static_cast<TDataSet*>(T)->Post(); }},
  };
  const struct {
    const char* Name;
    std::function<void()> Between;
    int Rows;  // what the table shows between the two ranges
  } Betweens[] = {
      {"nothing", [] {}, 3},
      {"CancelRange", [&] { T->CancelRange(); }, 5},
      {"another index and back", [&] {
         T->SetIndexFieldNames(String());
         T->SetIndexName(u"PK");
       }, 5},
  };
  for (const auto& P : Posts)
    for (const auto& B : Betweens) {
      SCOPED_TRACE(std::string("bounds posted ") + P.Name + ", then " + B.Name);
      T->SetIndexName(u"PK");
      for (int Round = 0; Round < 2; ++Round) {
        T->SetRangeStart();
        T->FieldByName(u"Id")->SetAsInteger(2);
        P.Post();
        T->SetRangeEnd();
        T->FieldByName(u"Id")->SetAsInteger(4);
        P.Post();
        T->ApplyRange();
        EXPECT_EQ(T->RecordCount(), 3) << "round " << Round;
        if (Round == 0) {
          B.Between();
          EXPECT_EQ(T->RecordCount(), B.Rows);
        }
      }
      T->CancelRange();
      EXPECT_EQ(T->RecordCount(), 5);
      T->SetIndexName(String());
    }
}

// A range applied, cancelled and applied again shows its rows again, in both directions, whether
// the range is the same as before or another: a cancelled range is no range the next one could be
// taken for.
TEST_F(MdbTableKeys, ARangeAppliedAgainAfterACancelShowsItsRowsOnly) {
  struct TStep {
    int Low, High;  // 0, 0: CancelRange
  };
  struct TCase {
    std::vector<TStep> Steps;
    std::vector<int> Shown;  // forward, after the last step
  };
  const TCase Cases[] = {
      {{{2, 4}, {0, 0}, {2, 4}}, {2, 3, 4}},
      {{{2, 4}, {2, 4}}, {2, 3, 4}},
      {{{2, 4}, {0, 0}, {0, 0}, {2, 4}}, {2, 3, 4}},
      {{{1, 3}, {0, 0}, {2, 4}, {0, 0}, {1, 3}}, {1, 2, 3}},
      {{{2, 4}, {0, 0}}, {1, 2, 3, 4, 5}},
  };
  TMdbTable* T = Keyed(u"Ranged");
  T->Open();
  for (int Id : {5, 1, 4, 2, 3}) Row(T, Id, Id * 10);
  T->SetIndexName(u"PK");
  for (const TCase& C : Cases) {
    T->CancelRange();
    std::string Trace;
    for (const TStep& S : C.Steps) {
      Trace += S.Low == 0 ? " cancel" : " [" + std::to_string(S.Low) + ", " + std::to_string(S.High) + "]";
      if (S.Low == 0) {
        T->CancelRange();
        continue;
      }
      T->SetRangeStart();
      T->FieldByName(u"Id")->SetAsInteger(S.Low);
      T->SetRangeEnd();
      T->FieldByName(u"Id")->SetAsInteger(S.High);
      T->ApplyRange();
    }
    std::vector<int> Forward, Backward;
    for (T->First(); !T->Eof(); T->Next()) Forward.push_back(T->FieldByName(u"Id")->AsInteger());
    for (T->Last(); !T->Bof(); T->Prior()) Backward.insert(Backward.begin(), T->FieldByName(u"Id")->AsInteger());
    EXPECT_EQ(Forward, C.Shown) << Trace;
    EXPECT_EQ(Backward, C.Shown) << Trace;
    EXPECT_EQ(T->RecordCount(), static_cast<int>(C.Shown.size())) << Trace;
  }
}

// A switch to an index the table does not have is refused and changes nothing: the table stays on the
// index it had (its order, its key for GotoKey, its range and its row), and setting that index again
// is no change at all.
TEST_F(MdbTableKeys, ARefusedIndexSwitchLeavesTheTableOnItsIndex) {
  struct TCase {
    const char16_t* Had;  // an index name, or field names when ByFields
    bool ByFields;
    bool Ranged;          // a range of ParentId 20..40 (of Id 3..1) applied before
    std::vector<int> Order;
  };
  const TCase Cases[] = {
      {u"ByV", false, false, {5, 4, 3, 2, 1}}, {u"ByV", false, true, {3, 2, 1}},
      {u"ParentId", true, false, {5, 4, 3, 2, 1}}, {u"ParentId", true, true, {3, 2, 1}},
      {u"PK", false, false, {1, 2, 3, 4, 5}},  {u"", false, false, {2, 5, 1, 4, 3}},
  };
  const struct {
    const char* Name;
    std::function<void(TMdbTable*)> Switch;
  } Refusals[] = {
      {"index name", [](TMdbTable* T) { T->SetIndexName(u"cur_x"); }},
      {"field names", [](TMdbTable* T) { T->SetIndexFieldNames(u"NoSuch"); }},
  };
  const auto Walk = [](TMdbTable* T) {
    std::vector<int> Ids;
    for (T->First(); !T->Eof(); T->Next()) Ids.push_back(T->FieldByName(u"Id")->AsInteger());
    return Ids;
  };
  TMdbTable* T = Keyed(u"Switched");
  T->AddIndex(u"ByV", u"ParentId", 0);
  T->Open();
  // ParentId, ByV's column: 50 - 10 Id, so that ByV walks the ids backwards.
  for (int Id : {2, 5, 1, 4, 3}) Row(T, Id, 50 - 10 * Id);
  for (const TCase& C : Cases) {
    for (const auto& R : Refusals) {
      SCOPED_TRACE(StringToUTF8(C.Had) + (C.Ranged ? " ranged, " : ", ") + R.Name);
      T->CancelRange();
      T->SetIndexName(String());
      C.ByFields ? T->SetIndexFieldNames(C.Had) : T->SetIndexName(C.Had);
      if (C.Ranged) {
        T->SetRangeStart();
        T->FieldByName(u"ParentId")->SetAsInteger(20);
        T->SetRangeEnd();
        T->FieldByName(u"ParentId")->SetAsInteger(40);
        T->ApplyRange();
      }
      ASSERT_EQ(Walk(T), C.Order);
      T->First();
      T->Next();
      const int Standing = T->FieldByName(u"Id")->AsInteger();
      EXPECT_FALSE(MessageOf([&] { R.Switch(T); }).empty());
      if (!C.ByFields) {
        EXPECT_EQ(MdbErrorOf([&] { T->SetIndexName(u"cur_x"); }), 10325);
      }
      EXPECT_EQ(T->IndexName(), C.ByFields ? String() : String(C.Had));
      EXPECT_EQ(T->IndexFieldNames(), C.ByFields ? String(C.Had) : String());
      EXPECT_EQ(T->FieldByName(u"Id")->AsInteger(), Standing);
      EXPECT_EQ(T->RecordCount(), static_cast<int>(C.Order.size()));
      EXPECT_EQ(Walk(T), C.Order);
      if (C.Had[0] != 0) {
        // The key GotoKey takes is the index's own.
        const int Last = C.Order.back();
        T->SetKey();
        T->FieldByName(C.Had == String(u"PK") ? u"Id" : u"ParentId")->SetAsInteger(C.Had == String(u"PK") ? Last : 50 - 10 * Last);
        EXPECT_TRUE(T->GotoKey());
        EXPECT_EQ(T->FieldByName(u"Id")->AsInteger(), Last);
      }
      C.ByFields ? T->SetIndexFieldNames(C.Had) : T->SetIndexName(C.Had);
      EXPECT_EQ(Walk(T), C.Order);
    }
  }
}

TEST_F(MdbTableKeys, AddIndexOnAClosedTableLeavesItClosed) {
  TMdbTable* T = Keyed(u"Indexed");
  T->AddIndex(u"ByParent", u"ParentId", 0);
  EXPECT_FALSE(T->Active());
  EXPECT_FALSE(T->Exclusive());
  T->Open();
  T->SetIndexFieldNames(u"ParentId");
  EXPECT_EQ(T->IndexName(), u"");
  EXPECT_EQ(MdbErrorOf([&] { T->AddIndex(u"ByParent", u"ParentId", 0); }), 20022);
  EXPECT_EQ(MdbErrorOf([&] { T->AddIndex(u"", u"ParentId", 0); }), 20046);
}

// An index of the component over a large text (whose characters a record does not hold) or a byte
// string (which has no order), alone or beside another column, whatever its options, is refused where
// it is asked for: among the definitions a table is created with (no table is made and the name stays
// free) and by AddIndex (the table keeps its indexes and rows and goes on taking rows). The refusal
// names the column and its type.
TEST_F(MdbTableKeys, NoIndexTakesALargeTextOrAByteString) {
  const struct {
    TFieldType Type;
    int Size;
    const char* Shown;
  } Types[] = {{ftMemo, 0, "MEMO"},   {ftFmtMemo, 0, "FORMATTEDMEMO"}, {ftWideMemo, 0, "WIDEMEMO"}, {ftBlob, 0, "BLOB"},
               {ftGraphic, 0, "GRAPHIC"}, {ftBytes, 4, "BYTES"},       {ftVarBytes, 4, "VARBYTES"}};
  const struct {
    const char16_t* Fields;
    TIndexOptions Options;
  } Indexes[] = {{u"Big", 0}, {u"Big", ixPrimary}, {u"Big", ixUnique}, {u"Big", ixCaseInsensitive},
                 {u"Big", ixDescending}, {u"Id;Big", ixPrimary}, {u"Big;Id", 0}};
  const auto Refused = [](const std::string& Message, const char* Shown) {
    return Message.find("column 'Big' of type " + std::string(Shown) + ":") != std::string::npos;
  };
  for (const auto& T : Types) {
    SCOPED_TRACE(T.Shown);
    for (const auto& I : Indexes) {
      SCOPED_TRACE(StringToUTF8(I.Fields) + " " + std::to_string(I.Options));
      const auto Define = [&](bool Indexed) {
        auto Made = std::make_unique<TMdbTable>(nullptr);
        Made->SetTableName(u"Big");
        Made->FieldDefs().Add(u"Id", ftInteger);
        Made->FieldDefs().Add(u"Big", T.Type, T.Size);
        if (Indexed) Made->IndexDefs().Add(u"ByBig", I.Fields, I.Options);
        return Made;
      };
      EXPECT_TRUE(Refused(MessageOf([&] { Define(true)->CreateTable(); }), T.Shown));
      auto Made = Define(false);
      EXPECT_FALSE(Made->Exists());
      Made->CreateTable();
      Made->Open();
      Row(Made.get(), 1);
      Made->Close();
      EXPECT_TRUE(Refused(MessageOf([&] { Made->AddIndex(u"ByBig", I.Fields, I.Options); }), T.Shown));
      Made->IndexDefs().Update();
      EXPECT_EQ(Made->IndexDefs().Count(), 0);
      Made->Open();
      EXPECT_THROW(Made->SetIndexFieldNames(I.Fields), EDatabaseError);
      Row(Made.get(), 2);
      EXPECT_EQ(Made->RecordCount(), 2);
      Made->Close();
      Made->DeleteTable();
    }
  }
}

}  // namespace
