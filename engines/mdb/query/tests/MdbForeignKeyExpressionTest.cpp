// Foreign-key checks and actions on memory tables with the real expressions: the child's key is
// looked up in the parent, and a parent's delete or key change restricts, cascades or sets NULL.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engines/mdb/query/MdbExpression.h"
#include "engines/mdb/storage/MdbConstraints.h"
#include "engines/mdb/storage/MdbEngine.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbTableData.h"
#include "engines/mdb/storage/tests/MdbStorageTestSupport.h"

namespace {

// Parent P {ID, Name} with primary key ID and rows 1, 2, 99; child C {ID, PID, Q} with primary key
// ID and rows (10, 1), (11, 1), (12, 2); the key C.PID -> P.ID with the actions given.
class MdbForeignKeyExpressionTest : public ::testing::Test {
 protected:
  // SetUp starts the engine and then the query layer, and connects the session in memory. TearDown
  // undoes these steps in reverse order.
  void SetUp() override {
    MdbEngineStartup();
    MdbQueryStartup();
    Session.InMemory = true;
    Session.FDatabaseName = Session.FDatabaseFileName = "MEMORY";
    Session.SetConnected(true);
  }
  void TearDown() override {
    Session.SetConnected(false);
    MdbQueryShutdown();
    MdbEngineShutdown();
  }
  // Each cursor is flagged in memory, like the session, before any table call is made on it.
  std::unique_ptr<TMdbLocalCursor> NewCursor(const String& Table) {
    std::unique_ptr<TMdbLocalCursor> C = Session.CreateLocalCursor(Table);
    C->FInMemory = true;
    return C;
  }
  // Creates a unique primary index named Index over ID, and a primary-key constraint Name that
  // refers to that index by its name.
  static void AddPrimary(TMdbIndexDefs& I, TMdbConstraintDefs& K, const char16_t* Index, const char16_t* Name) {
    TMdbIndexDef* D = I.AddCreated();
    D->SetName(Index);
    TMdbIndexColumn Col;
    Col.FieldName = u"ID";
    D->FIndexColumns.push_back(Col);
    D->FPrimary = D->FUnique = 1;
    TMdbConstraintDefPrimary* P = K.AddPK();
    P->SetName(Name);
    P->IndexName = Index;
    P->Columns.push_back({u"ID", 0});
  }
  // Every column is an integer, so Post and Update can pass each value as the address of an int.
  void Create(const String& Table, std::initializer_list<const char16_t*> Names, TMdbIndexDefs& I, TMdbConstraintDefs& K) {
    TMdbFieldDefs F;
    for (const char16_t* n : Names) {
      TMdbFieldDef* D = F.AddCreated();
      D->SetName(n);
      D->SetFieldDefDataType(aftInteger, 0);
    }
    NewCursor(Table)->CreateTable(&F, &I, &K);
  }
  // Parent names are id * 100, so 99 gets 9900. Row 99 has no children, and the child test later
  // moves a child's key onto it.
  void CreatePair(TMdbConstraintForeignKeyAction OnDelete, TMdbConstraintForeignKeyAction OnUpdate) {
    TMdbIndexDefs PI, CI;
    TMdbConstraintDefs PK, CK;
    AddPrimary(PI, PK, u"PK_P", u"PK_P_ID");
    Create(u"P", {u"ID", u"Name"}, PI, PK);
    for (int id : {1, 2, 99}) Post(u"P", {id, id * 100});
    AddPrimary(CI, CK, u"PK_C", u"PK_C_ID");
    AddForeignKey(CK, u"FK_C_P", u"P", u"PID", OnDelete, OnUpdate);
    Create(u"C", {u"ID", u"PID", u"Q"}, CI, CK);
    for (auto [id, pid] : {std::pair{10, 1}, {11, 1}, {12, 2}}) Post(u"C", {id, pid, 0});
  }
  // TOpen owns the cursor, which keeps it open while a helper's call runs.
  struct TOpen {
    std::unique_ptr<TMdbLocalCursor> C;
    TMdbLocalCursor* operator->() const { return C.get(); }
  };
  std::unique_ptr<TOpen> Open(const String& Table) {
    auto O = std::make_unique<TOpen>();
    O->C = NewCursor(Table);
    OpenWithOwnBuffers(O->C.get());
    return O;
  }
  // Posts a row (-1: NULL); the refusal it raised (0: stored).
  int Post(const String& Table, std::vector<int> Values) {
    auto C = Open(Table);
    TMdbLocalCursor* c = C->C.get();
    c->InternalInitRecord(c->CurrentRecordBuffer(), true);
    for (std::size_t i = 0; i < Values.size(); ++i)
      if (Values[i] >= 0) c->SetFieldData(int(i), &Values[i], c->CurrentRecordBuffer());
    // The first member of RefusalOf's result is the code the post raised, or 0 when the row was
    // stored.
    return RefusalOf([&] { c->InternalPost(true); }).first;
  }
  std::string Rows(const String& Table) { return IntRows(Open(Table)->C.get()); }
  // A missing Id is recorded as a test failure, but the delete is still attempted.
  int Delete(const String& Table, int Id) {
    auto C = Open(Table);
    TMdbLocalCursor* c = C->C.get();
    EXPECT_TRUE(SeekFirstColumn(c, Id));
    return RefusalOf([&] { c->InternalDelete(); }).first;
  }
  int Update(const String& Table, int Id, int Field, int Value) {
    auto C = Open(Table);
    TMdbLocalCursor* c = C->C.get();
    EXPECT_TRUE(SeekFirstColumn(c, Id));
    // The current record is copied into the edit buffer before InternalEdit, so the edit buffer
    // keeps the old key while Field changes in the current buffer. For example, Update(u"P", 2, 0,
    // 5) turns parent 2 into 5.
    std::memcpy(c->EditRecordBuffer(), c->CurrentRecordBuffer(), std::size_t(c->Layout().RecordBufferSize));
    c->InternalEdit();
    c->SetFieldData(Field, &Value, c->CurrentRecordBuffer());
    return RefusalOf([&] { c->InternalPost(false); }).first;
  }
  // The child is dropped before its parent.
  void DropPair() {
    NewCursor(u"C")->DeleteTable(true);
    NewCursor(u"P")->DeleteTable(true);
  }

  TMdbLocalSession Session;
};

// Each case builds the pair and drops it again, so no case sees rows from another.
TEST_F(MdbForeignKeyExpressionTest, DeleteAndUpdateOfAParent) {
  struct TCase {
    TMdbConstraintForeignKeyAction Action;
    int DeleteCode;
    const char* AfterDelete;  // C after deleting P 1
    const char* AfterUpdate;  // C after P 2 -> 5
  };
  const TCase Cases[] = {
      {cfkaDefault, -3, "10,1,0 11,1,0 12,2,0 ", "10,1,0 11,1,0 12,2,0 "},
      {cfkaCascade, 0, "12,2,0 ", "12,5,0 "},
      {cfkaSetNull, 0, "10,-1,0 11,-1,0 12,2,0 ", "10,-1,0 11,-1,0 12,-1,0 "},
  };
  for (const TCase& T : Cases) {
    // Failures are labelled with the numeric value of the action.
    SCOPED_TRACE(int(T.Action));
    CreatePair(T.Action, T.Action);
    EXPECT_EQ(Delete(u"P", 1), T.DeleteCode);
    EXPECT_EQ(Rows(u"C"), T.AfterDelete);
    // With cfkaDefault the key change is refused with -2 and C stays as it was. Cascade moves
    // child 12 to PID 5, and set-NULL clears it.
    EXPECT_EQ(Update(u"P", 2, 0, 5), T.Action == cfkaDefault ? -2 : 0);
    EXPECT_EQ(Rows(u"C"), T.AfterUpdate);
    DropPair();
  }
}

// C.PID 7 has no parent and is refused. PID 2 exists and a NULL PID needs no parent, so both are
// stored.
TEST_F(MdbForeignKeyExpressionTest, AChildsKeyMustBeInTheParentUnlessItIsNull) {
  CreatePair(cfkaDefault, cfkaDefault);
  EXPECT_EQ(Post(u"C", {13, 7, 0}), -8);
  EXPECT_EQ(Post(u"C", {13, 2, 0}), 0);
  EXPECT_EQ(Post(u"C", {14, -1, 0}), 0);
  // Key changes are checked like posts: 8 has no parent, while 99 is a parent row with no
  // children.
  EXPECT_EQ(Update(u"C", 13, 1, 8), -8);
  EXPECT_EQ(Update(u"C", 13, 1, 99), 0);
  // Refused posts and updates leave nothing behind, so child 13 ends with PID 99.
  EXPECT_EQ(Rows(u"C"), "10,1,0 11,1,0 12,2,0 13,99,0 14,-1,0 ");
  DropPair();
}

}  // namespace
