// Foreign keys across a table loaded from its stream: the table replaces the old one as a drop with
// cascade and a create would, and both sides of every key agree afterwards.
#include "MdbQueryTestSupport.h"
#include "engines/mdb/components/MdbDefinitions.h"
#include "platform/classes/Streams.h"

namespace {

class MdbTableReloadKeys : public MdbSqlTest {
 protected:
  // Parent (Id, primary) with rows 1..3 and Child (Id, PID) whose rows point at 3, joined by FK_C_P.
  void SetUp() override {
    MdbSqlTest::SetUp();
    Parent = new TMdbTable(Owner.get());
    Parent->SetTableName(u"Parent");
    Parent->FieldDefs().Add(u"Id", ftInteger);
    Parent->IndexDefs().Add(u"PK", u"Id", ixPrimary);
    Parent->CreateTable();
    Child = new TMdbTable(Owner.get());
    Child->SetTableName(u"Child");
    Child->FieldDefs().Add(u"Id", ftInteger);
    Child->FieldDefs().Add(u"PID", ftInteger);
    Child->CreateTable();
    for (int Id : {1, 2, 3}) Row(Parent, {Id});
    for (int Id : {1, 2}) Row(Child, {Id, 3});
    TMdbForeignKeyDef Key;
    Key.Name = u"FK_C_P";
    Key.Columns = u"PID";
    Key.ReferencedTableName = u"Parent";
    Child->AddForeignKey(&Key);
  }
  static void Row(TMdbTable* T, std::initializer_list<int> Values) {
    T->Open();
    T->Append();
    int i = 0;
    for (int V : Values) T->Fields()[i++]->SetAsInteger(V);
    T->Post();
    T->Close();
  }
  // Whether each side enforces the key: Child refuses a row without a parent, Parent refuses to lose
  // a row a child points at; and whether Child lists the key.
  struct TKeyState {
    bool Listed, ChildRefusesOrphan, ParentRefusesDelete;
    bool operator==(const TKeyState&) const = default;
  };
  std::string Counts() {
    return Select("SELECT COUNT(*) FROM Child")[0] + " " + Select("SELECT COUNT(*) FROM Parent")[0];
  }
  TKeyState KeyState() {
    TKeyState K{};
    Child->Open();
    K.Listed = Child->ForeignKeyDefs().Find(u"FK_C_P") != nullptr;
    Child->Append();
    Child->FieldByName(u"Id")->SetAsInteger(9);
    Child->FieldByName(u"PID")->SetAsInteger(42);
    try {
      Child->Post();
      Child->Last();
      Child->Delete();
    } catch (const Exception&) {
      K.ChildRefusesOrphan = true;
      Child->Cancel();
    }
    Child->Close();
    Parent->Open();
    Parent->Last();
    EXPECT_EQ(Parent->FieldByName(u"Id")->AsInteger(), 3);
    K.ParentRefusesDelete = MessageOf([&] { Parent->Delete(); }).find("Native error: 11455") != std::string::npos;
    if (!K.ParentRefusesDelete) Row(Parent, {3});
    Parent->Close();
    return K;
  }
  TMdbTable* Parent = nullptr;
  TMdbTable* Child = nullptr;
};

// A table loaded from a stream replaces the old one as a drop with cascade and a create would: keys
// other tables held on the old table go with it, from both sides, and the loaded table's own keys on
// other tables stand again on both sides when their parents still answer for every row.
TEST_F(MdbTableReloadKeys, BothSidesOfAKeyAgreeAfterEitherTableIsLoaded) {
  const TKeyState Enforced{true, true, true};
  ASSERT_EQ(KeyState(), Enforced);
  TMemoryStream ParentStream, ChildStream;
  Parent->SaveTableToStream(&ParentStream, caZLIB, 0, 1048576);
  Child->SaveTableToStream(&ChildStream, caZLIB, 0, 1048576);

  ChildStream.SetPosition(0);
  Child->LoadTableFromStream(&ChildStream);
  EXPECT_EQ(KeyState(), Enforced) << "child reloaded";

  ParentStream.SetPosition(0);
  Parent->LoadTableFromStream(&ParentStream);
  EXPECT_EQ(KeyState(), (TKeyState{false, false, false})) << "parent reloaded";
  EXPECT_EQ(Counts(), "2 3");

  // The child's stream still holds the key: loaded again, it stands on both sides once more.
  ChildStream.SetPosition(0);
  Child->LoadTableFromStream(&ChildStream);
  EXPECT_EQ(KeyState(), Enforced) << "child reloaded after the parent";

  // Both tables replaced together keep the key between them.
  TMemoryStream All;
  Parent->SaveAllTablesToStream(&All, caZLIB, 0, 1048576);
  All.SetPosition(0);
  Parent->LoadAllTablesFromStream(&All);
  EXPECT_EQ(KeyState(), Enforced) << "all tables reloaded";
  EXPECT_EQ(Counts(), "2 3");
}

}  // namespace
