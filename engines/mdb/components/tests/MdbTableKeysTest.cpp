// Keys, indexes, ranges and foreign keys of the table component.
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
  static void Row(TMdbTable* T, int Id, int Parent) {
    T->Append();
    T->FieldByName(u"Id")->SetAsInteger(Id);
    T->FieldByName(u"ParentId")->SetAsInteger(Parent);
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

}  // namespace
