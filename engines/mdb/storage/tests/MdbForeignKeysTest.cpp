// Foreign keys end to end through a session and local cursors on memory tables, the lookups made by
// an equality expression double: the delete and update actions (restrict, cascade, set null, set
// default), the check of a child's key, definition checks, a rolled-back transaction undoing a
// cascade, and the structure changes that carry both halves of a key (drop, rename, delete
// constraint, rename field, indexes).
#include <functional>
#include <map>
#include <string>

#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbConstraints.h"
#include "engines/mdb/storage/MdbEngine.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbManagers.h"
#include "engines/mdb/storage/MdbQueryServices.h"
#include "engines/mdb/storage/MdbTableData.h"
#include "engines/mdb/storage/tests/MdbRecordExpression.h"
#include "engines/mdb/storage/tests/MdbStorageTestSupport.h"

namespace {

// Holds when every target column of the record equals the key captured when it was prepared (NULL
// never matches).
class TKeyEquality : public TRecordExpression {
 public:
  bool GetResult() override {
    for (const TColumn& C : FColumns) {
      if (C.Null || IsRecordFieldNull(FBuffer, C.FieldNo)) return false;
      if (std::memcmp(FBuffer + C.Offset, C.Key.data(), C.Key.size()) != 0) return false;
    }
    return true;
  }
  void PrepareForeignKeyCheck(TMdbCursor* Referenced, TMdbCursor* Cursor, TMdbIndexDef* Primary,
                              TMdbConstraintDef* Def) override {
    ++Lookups;
    const auto& Columns = static_cast<TMdbConstraintDefForeignKeyAction*>(Def)->Columns;
    for (std::size_t i = 0; i < Columns.size(); ++i)
      Capture(Cursor, Columns[i].ColumnName, Referenced, Primary->GetIndexColumn(int(i)).FieldName);
  }
  void PrepareForeignKeyActionFilter(TMdbCursor* Child, TMdbCursor* Parent, TMdbIndexDef* Primary,
                                     TMdbConstraintDef* Def) override {
    const auto& Columns = static_cast<TMdbConstraintDefForeignKeyAction*>(Def)->Columns;
    for (std::size_t i = 0; i < Columns.size(); ++i)
      Capture(Parent, Primary->GetIndexColumn(int(i)).FieldName, Child, Columns[i].ColumnName);
  }
  static inline int Lookups = 0;

 private:
  struct TColumn {
    std::int32_t FieldNo, Offset;
    bool Null;
    std::vector<Byte> Key;
  };
  void Capture(TMdbCursor* From, const String& FromName, TMdbCursor* To, const String& ToName) {
    const std::int32_t f = From->FieldDefs().GetDefNumberByName(FromName);
    const std::int32_t t = To->FieldDefs().GetDefNumberByName(ToName);
    ASSERT_GE(f, 0);
    ASSERT_GE(t, 0);
    const TMdbFieldDef& F = *From->FieldDefs().GetDef(f);
    const Byte* Src = From->CurrentRecordBuffer() + F.FMemoryOffset;
    FColumns.push_back({t, To->FieldDefs().GetDef(t)->FMemoryOffset, IsRecordFieldNull(From->CurrentRecordBuffer(), f),
                        std::vector<Byte>(Src, Src + F.FMemoryDataSize)});
  }
  std::vector<TColumn> FColumns;
};

// Parent P {ID, Name} with primary key ID and rows 1, 2, 99; child C {ID, PID, Q} with primary key
// ID, PID defaulting to 99, rows (10, 1), (11, 1), (12, 2); the key C.PID -> P.ID is added per test.
class MdbForeignKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::SetSystemCodePage(936);
    MdbEngineStartup();
    SetMdbExpressionFactory([](TMdbBaseSession*, TMdbSQLParams*) { return std::make_unique<TKeyEquality>(); });
    Session.InMemory = true;
    Session.FDatabaseName = Session.FDatabaseFileName = "MEMORY";
    Session.SetConnected(true);
  }
  void TearDown() override {
    Session.SetConnected(false);
    SetMdbExpressionFactory(nullptr);
    MdbEngineShutdown();
  }
  std::unique_ptr<TMdbLocalCursor> NewCursor(const String& Table, bool Exclusive = false) {
    std::unique_ptr<TMdbLocalCursor> C = Session.CreateLocalCursor(Table);
    C->FInMemory = true;
    C->FExclusive = Exclusive;
    return C;
  }
  static TMdbIndexDef* AddIndex(TMdbIndexDefs& I, const char16_t* Name, std::initializer_list<const char16_t*> Columns,
                                bool Primary) {
    TMdbIndexDef* D = I.AddCreated();
    D->SetName(Name);
    for (const char16_t* c : Columns) {
      TMdbIndexColumn C;
      C.FieldName = c;
      D->FIndexColumns.push_back(C);
    }
    D->FPrimary = D->FUnique = Primary;
    return D;
  }
  // A primary key on ID for Table: its index into Indexes, its constraint into Constraints.
  static void AddPrimaryKey(const String& Table, TMdbIndexDefs& Indexes, TMdbConstraintDefs& Constraints) {
    AddIndex(Indexes, (u"PK_" + Table).c_str(), {u"ID"}, true);
    TMdbConstraintDefPrimary* P = Constraints.AddPK();
    P->SetName(u"PK_" + Table + u"_ID");
    P->IndexName = u"PK_" + Table;
    P->Columns.push_back({u"ID", 0});
  }
  void Create(const String& Table, std::initializer_list<const char16_t*> Names, TMdbIndexDefs& Indexes,
              TMdbConstraintDefs* Constraints = nullptr, TMdbAdvancedFieldType Type = aftInteger) {
    TMdbFieldDefs F;
    for (const char16_t* n : Names) {
      TMdbFieldDef* D = F.AddCreated();
      D->SetName(n);
      D->SetFieldDefDataType(Type, 0);
      if (String(n) == u"PID") {
        D->FDefaultValue = std::make_unique<TMdbVariant>(bftSignedInt32);
        D->FDefaultValue->SetAsInteger(99);
      }
    }
    TMdbConstraintDefs None;
    NewCursor(Table)->CreateTable(&F, &Indexes, Constraints ? Constraints : &None);
  }
  void CreatePair(TMdbConstraintForeignKeyAction OnDelete, TMdbConstraintForeignKeyAction OnUpdate) {
    TMdbIndexDefs PI, CI;
    TMdbConstraintDefs PK;
    AddPrimaryKey(u"P", PI, PK);
    Create(u"P", {u"ID", u"Name"}, PI, &PK);
    for (int id : {1, 2, 99}) Post(u"P", {id, id * 100});
    TMdbConstraintDefs K;
    AddPrimaryKey(u"C", CI, K);
    AddForeignKey(K, u"FK_C_P", u"P", u"PID", OnDelete, OnUpdate);
    Create(u"C", {u"ID", u"PID", u"Q"}, CI, &K);
    for (auto [id, pid] : {std::pair{10, 1}, {11, 1}, {12, 2}}) Post(u"C", {id, pid, 0});
  }
  // Posts a row (-1: NULL); the cursor's error code and message.
  std::pair<int, std::string> Post(const String& Table, std::vector<int> Values) {
    auto C = Open(Table);
    C->InternalInitRecord(C->CurrentRecordBuffer(), true);
    for (std::size_t i = 0; i < Values.size(); ++i)
      if (Values[i] >= 0) C->SetFieldData(int(i), &Values[i], C->CurrentRecordBuffer());
      else SetRecordFieldNull(C->CurrentRecordBuffer(), int(i), true);
    return RefusalOf([&] { C->InternalPost(true); });
  }
  struct TOpen {
    std::unique_ptr<TMdbLocalCursor> C;
    explicit TOpen(std::unique_ptr<TMdbLocalCursor> c) : C(std::move(c)) {}
    TOpen(TOpen&&) = default;
    TMdbLocalCursor* operator->() const { return C.get(); }
  };
  TOpen Open(const String& Table, bool Exclusive = false) {
    TOpen O{NewCursor(Table, Exclusive)};
    OpenWithOwnBuffers(O.C.get());
    return O;
  }
  // Every row as "a,b,..." in physical order.
  std::string Rows(const String& Table) { return IntRows(Open(Table).C.get()); }
  std::pair<int, std::string> Delete(const String& Table, int Id) {
    auto C = Open(Table);
    EXPECT_TRUE(SeekFirstColumn(C.C.get(), Id));
    return RefusalOf([&] { C->InternalDelete(); });
  }
  std::pair<int, std::string> Update(const String& Table, int Id, int Field, int Value) {
    auto C = Open(Table);
    EXPECT_TRUE(SeekFirstColumn(C.C.get(), Id));
    std::memcpy(C->EditRecordBuffer(), C->CurrentRecordBuffer(), std::size_t(C->Layout().RecordBufferSize));
    C->InternalEdit();
    C->SetFieldData(Field, &Value, C->CurrentRecordBuffer());
    return RefusalOf([&] { C->InternalPost(false); });
  }
  TMdbTableData* Table(const String& Name) {
    auto C = NewCursor(Name);
    return Session.DatabaseData()->FindTableData(C.get());
  }
  TMdbConstraintDefs& ConstraintsOf(const String& Name) { return Table(Name)->ConstraintManager()->ConstraintDefs(); }
  int FKCount(const String& Name, TMdbConstraintType Type) {
    int n = 0;
    TMdbConstraintDefs& D = ConstraintsOf(Name);
    for (int i = 0; i < D.Count(); ++i) n += D.GetDef(i)->ConstraintType() == Type;
    return n;
  }

  TMdbLocalSession Session;
};

bool Has(const std::string& Message, const char* Text) { return Message.find(Text) != std::string::npos; }

}  // namespace

TEST_F(MdbForeignKeysTest, DeleteOfAParentRunsTheChildsAction) {
  struct TCase {
    TMdbConstraintForeignKeyAction Action;
    const char* Children;  // C after deleting P 1
    const char* Parents;
  };
  const TCase Cases[] = {
      {cfkaDefault, "10,1,0 11,1,0 12,2,0 ", "1,100 2,200 99,9900 "},
      {cfkaCascade, "12,2,0 ", "2,200 99,9900 "},
      {cfkaSetNull, "10,-1,0 11,-1,0 12,2,0 ", "2,200 99,9900 "},
      {cfkaSetDefault, "10,99,0 11,99,0 12,2,0 ", "2,200 99,9900 "},
      // NO ACTION refuses to leave the children without their parent, as restrict does.
      {cfkaNoAction, "10,1,0 11,1,0 12,2,0 ", "1,100 2,200 99,9900 "},
  };
  for (const TCase& T : Cases) {
    SCOPED_TRACE(int(T.Action));
    CreatePair(T.Action, cfkaNoAction);
    const auto [Code, Message] = Delete(u"P", 1);
    if (T.Action == cfkaDefault || T.Action == cfkaNoAction) {
      EXPECT_EQ(Code, -3);
      EXPECT_TRUE(Has(Message, "Cannot delete record(s) in table 'P' - constraint foreign key 'FK_C_P' in table 'C' "
                               "violated - Native error: 11455"))
          << Message;
    } else {
      EXPECT_EQ(Code, 0) << Message;
    }
    EXPECT_EQ(Rows(u"C"), T.Children);
    EXPECT_EQ(Rows(u"P"), T.Parents);
    // Deleting 99: the set-default children would take the key that goes, so the whole delete fails
    // and changes nothing; under every other action nobody references it.
    const std::string ChildrenBefore = Rows(u"C");
    EXPECT_EQ(Delete(u"P", 99).first, T.Action == cfkaSetDefault ? -3 : 0);
    EXPECT_EQ(Rows(u"C"), ChildrenBefore);
    EXPECT_EQ(Rows(u"P").find("99,9900") != std::string::npos, T.Action == cfkaSetDefault);
    NewCursor(u"C")->DeleteTable(true);
    NewCursor(u"P")->DeleteTable(true);
  }
}

TEST_F(MdbForeignKeysTest, UpdateOfAParentKeyRunsTheChildsActionAndOtherColumnsRunNone) {
  struct TCase {
    TMdbConstraintForeignKeyAction Action;
    const char* Children;  // C after P 1 -> 5
    const char* Parents;
  };
  const TCase Cases[] = {
      {cfkaDefault, "10,1,0 11,1,0 12,2,0 ", "1,100 2,200 99,9900 "},
      {cfkaCascade, "10,5,0 11,5,0 12,2,0 ", "5,100 2,200 99,9900 "},
      {cfkaSetNull, "10,-1,0 11,-1,0 12,2,0 ", "5,100 2,200 99,9900 "},
      {cfkaSetDefault, "10,99,0 11,99,0 12,2,0 ", "5,100 2,200 99,9900 "},
      {cfkaNoAction, "10,1,0 11,1,0 12,2,0 ", "1,100 2,200 99,9900 "},
  };
  for (const TCase& T : Cases) {
    SCOPED_TRACE(int(T.Action));
    CreatePair(cfkaNoAction, T.Action);
    // A column outside the key: no action, whatever it is.
    EXPECT_EQ(Update(u"P", 1, 1, 111).first, 0);
    EXPECT_EQ(Update(u"P", 1, 1, 100).first, 0);
    const auto [Code, Message] = Update(u"P", 1, 0, 5);
    if (T.Action == cfkaDefault || T.Action == cfkaNoAction) {
      EXPECT_EQ(Code, -2);
      EXPECT_TRUE(Has(Message, "Cannot update record(s) in table 'P' - constraint foreign key 'FK_C_P' in table 'C' "
                               "violated - Native error: 11454"))
          << Message;
    } else {
      EXPECT_EQ(Code, 0) << Message;
    }
    EXPECT_EQ(Rows(u"C"), T.Children);
    EXPECT_EQ(Rows(u"P"), T.Parents);
    NewCursor(u"C")->DeleteTable(true);
    NewCursor(u"P")->DeleteTable(true);
  }
}

TEST_F(MdbForeignKeysTest, AChildsKeyMustBeInTheParentUnlessItIsNull) {
  CreatePair(cfkaDefault, cfkaDefault);
  auto [Code, Message] = Post(u"C", {13, 7, 0});
  EXPECT_EQ(Code, -8);
  EXPECT_TRUE(Has(Message, "Constraint foreign key 'FK_C_P' violated in table 'C' - Native error: 11420")) << Message;
  EXPECT_EQ(Post(u"C", {13, 2, 0}).first, 0);
  EXPECT_EQ(Post(u"C", {14, -1, 0}).first, 0);
  // Changing a child's key is checked too.
  EXPECT_EQ(Update(u"C", 13, 1, 8).first, -8);
  EXPECT_EQ(Update(u"C", 13, 1, 99).first, 0);
  EXPECT_EQ(Rows(u"C"), "10,1,0 11,1,0 12,2,0 13,99,0 14,-1,0 ");
}

TEST_F(MdbForeignKeysTest, MatchTypesDecideWhichKeysAreLookedUp) {
  TMdbIndexDefs PI;
  AddIndex(PI, u"PK", {u"A", u"B"}, true);
  Create(u"P2", {u"A", u"B"}, PI);
  Post(u"P2", {1, 1});
  struct TCase {
    TMdbConstraintForeignKeyMatchType Match;
    int A, B;
    int Code;     // of the post
    int Lookups;  // of the parent
  };
  const TCase Cases[] = {
      {cfkmtDefault, 1, -1, 0, 0}, {cfkmtDefault, 2, 2, -8, 1}, {cfkmtDefault, 1, 1, 0, 1},
      {cfkmtFull, 1, -1, -8, 0},   {cfkmtFull, -1, -1, 0, 0},   {cfkmtFull, 1, 1, 0, 1},
      {cfkmtPartial, -1, -1, 0, 0}, {cfkmtPartial, 3, -1, -8, 1},
  };
  int n = 0;
  for (const TCase& T : Cases) {
    SCOPED_TRACE(std::to_string(T.Match) + " " + std::to_string(T.A) + " " + std::to_string(T.B));
    const String Name = u"K" + String(1, char16_t(u'0' + ++n));
    TMdbConstraintDefs K;
    TMdbConstraintDefForeignKey* FK = K.AddFK();
    FK->SetName(Name);
    FK->ReferencedTableName = u"P2";
    FK->MatchType = T.Match;
    FK->Columns = {{u"A", 0}, {u"B", 0}};
    TMdbIndexDefs None;
    Create(Name, {u"A", u"B"}, None, &K);
    TKeyEquality::Lookups = 0;
    EXPECT_EQ(Post(Name, {T.A, T.B}).first, T.Code);
    EXPECT_EQ(TKeyEquality::Lookups, T.Lookups);
  }
}

TEST_F(MdbForeignKeysTest, DefinitionsAreCheckedBeforeAnythingIsLinked) {
  TMdbIndexDefs PI, None;
  AddIndex(PI, u"PK", {u"ID"}, true);
  Create(u"P", {u"ID", u"Name"}, PI);
  Create(u"NoKey", {u"ID"}, None);
  struct TCase {
    const char16_t* Parent;
    std::vector<const char16_t*> Columns;
    TMdbAdvancedFieldType Type;
    int Code;
  };
  const TCase Cases[] = {
      {u"NoKey", {u"X"}, aftInteger, 11442},
      {u"P", {u"X", u"Y"}, aftInteger, 11443},
      {u"P", {u"Missing"}, aftInteger, 11444},
      {u"P", {u"X"}, aftWideMemo, 11446},
      {u"Nowhere", {u"X"}, aftInteger, 12434},
  };
  for (const TCase& T : Cases) {
    SCOPED_TRACE(T.Code);
    TMdbConstraintDefs K;
    TMdbConstraintDefForeignKey* FK = K.AddFK();
    FK->SetName(u"FK");
    FK->ReferencedTableName = T.Parent;
    for (const char16_t* c : T.Columns) FK->Columns.push_back({c, 0});
    TMdbIndexDefs CI;
    // The missing column is missing only from the definition check, not from the constraint's link.
    const bool Missing = T.Code == 11444;
    if (Missing) {
      EXPECT_EQ(NativeCodeOf([&] { Create(u"C", {u"Y"}, CI, &K, T.Type); }), 11419);
      continue;
    }
    EXPECT_EQ(NativeCodeOf([&] { Create(u"C", {u"X", u"Y"}, CI, &K, T.Type); }), T.Code);
  }
  // Nothing was linked to the parent by a refused table.
  EXPECT_EQ(FKCount(u"P", ctFKAction), 0);
}

TEST_F(MdbForeignKeysTest, AddingAKeyChecksTheRecordsAndAddsBothHalves) {
  TMdbIndexDefs PI, CI;
  AddIndex(PI, u"PK", {u"ID"}, true);
  Create(u"P", {u"ID", u"Name"}, PI);
  Post(u"P", {1, 0});
  Create(u"C", {u"ID", u"PID"}, CI);
  Post(u"C", {10, 1});
  Post(u"C", {11, 3});
  auto Add = [&](const char16_t* Name, const char16_t* Column, bool Exclusive = true) {
    auto C = Open(u"C", Exclusive);
    TMdbConstraintDefForeignKey FK;
    FK.SetName(Name);
    FK.ReferencedTableName = u"P";
    FK.Columns.push_back({Column, 0});
    return NativeCodeOf([&] { C->AddForeignKey(&FK); });
  };
  EXPECT_EQ(Add(u"FK", u"PID", false), 11583);
  EXPECT_EQ(Add(u"FK", u"Nope"), 11587);
  EXPECT_EQ(Add(u"FK", u"PID"), 11586);
  EXPECT_EQ(FKCount(u"C", ctFK), 0);
  EXPECT_EQ(FKCount(u"P", ctFKAction), 0);
  Post(u"P", {3, 0});
  const std::uint8_t Meta = Table(u"C")->GetTableState().TableMetaDataState;
  EXPECT_EQ(Add(u"FK", u"PID"), -1);
  EXPECT_EQ(Table(u"C")->GetLastTableOperation(), ltoAddForeignKey);
  EXPECT_NE(Table(u"C")->GetTableState().TableMetaDataState, Meta);
  EXPECT_EQ(Add(u"fk", u"PID"), 11588);
  ASSERT_EQ(FKCount(u"C", ctFK), 1);
  ASSERT_EQ(FKCount(u"P", ctFKAction), 1);
  auto* Child = static_cast<TMdbConstraintDefForeignKey*>(ConstraintsOf(u"C").GetDefByName(u"FK"));
  auto* Action = static_cast<TMdbConstraintDefForeignKeyAction*>(ConstraintsOf(u"P").GetDefByName(Child->ReferencedFKName));
  ASSERT_NE(Action, nullptr);
  EXPECT_EQ(StringToUTF8(Action->ReferencedTableName), "C");
  EXPECT_EQ(StringToUTF8(Action->ReferencedFKName), "FK");
  // Now enforced.
  EXPECT_EQ(Post(u"C", {12, 4}).first, -8);
}

TEST_F(MdbForeignKeysTest, ARolledBackTransactionUndoesTheCascade) {
  CreatePair(cfkaCascade, cfkaCascade);
  const std::string Parents = Rows(u"P"), Children = Rows(u"C");
  Session.StartTransaction();
  EXPECT_EQ(Delete(u"P", 1).first, 0);
  EXPECT_EQ(Update(u"P", 2, 0, 6).first, 0);
  EXPECT_EQ(Rows(u"C"), "12,6,0 ");
  Session.Rollback();
  EXPECT_EQ(Rows(u"P"), Parents);
  EXPECT_EQ(Rows(u"C"), Children);
  // The keys are back too: the restored child rows are found through their indexes again.
  EXPECT_EQ(Post(u"C", {10, 2, 0}).first, -8);
  EXPECT_EQ(Post(u"P", {1, 0}).first, -8);
  EXPECT_EQ(Post(u"P", {6, 0}).first, 0);
}

// Two keys of one child row onto the same parent row (PID and Q onto P.ID), a parent row deleted or
// given a new key through a cursor: each key's action meets the row as the other's left it. A row
// one key deletes takes nothing from the other, and a change that sets one key does not look up the
// other, whose parent is going (or changing) in the same change.
TEST_F(MdbForeignKeysTest, TwoKeysOfARowTakeEachActionAsTheOtherLeftIt) {
  struct TCase {
    TMdbConstraintForeignKeyAction OnPID, OnQ;
    const char* AfterDelete;  // C after deleting P 1
    const char* AfterUpdate;  // C after P 1 takes the key 5
  };
  const TCase Cases[] = {
      {cfkaCascade, cfkaSetNull, "12,2,-1 ", "10,5,-1 11,5,2 12,2,-1 "},
      {cfkaSetNull, cfkaCascade, "11,-1,2 ", "10,-1,5 11,-1,2 12,2,5 "},
      {cfkaSetNull, cfkaSetNull, "10,-1,-1 11,-1,2 12,2,-1 ", "10,-1,-1 11,-1,2 12,2,-1 "},
      {cfkaSetDefault, cfkaSetNull, "10,99,-1 11,99,2 12,2,-1 ", "10,99,-1 11,99,2 12,2,-1 "},
      {cfkaCascade, cfkaCascade, "", "10,5,5 11,5,2 12,2,5 "},
  };
  for (const TCase& T : Cases) {
    for (const bool Deletes : {true, false}) {
      SCOPED_TRACE(std::to_string(int(T.OnPID)) + " " + std::to_string(int(T.OnQ)) + (Deletes ? " delete" : " update"));
      CreatePair(T.OnPID, T.OnPID);
      // C's rows and its own key go; the child comes back with both keys.
      NewCursor(u"C")->DeleteTable(true);
      TMdbIndexDefs CI;
      TMdbConstraintDefs K;
      AddPrimaryKey(u"C", CI, K);
      AddForeignKey(K, u"FK_C_PID", u"P", u"PID", T.OnPID, T.OnPID);
      AddForeignKey(K, u"FK_C_Q", u"P", u"Q", T.OnQ, T.OnQ);
      Create(u"C", {u"ID", u"PID", u"Q"}, CI, &K);
      for (const std::vector<int>& Row : {std::vector{10, 1, 1}, {11, 1, 2}, {12, 2, 1}})
        ASSERT_EQ(Post(u"C", Row).first, 0);
      const auto [Code, Message] = Deletes ? Delete(u"P", 1) : Update(u"P", 1, 0, 5);
      EXPECT_EQ(Code, 0) << Message;
      EXPECT_EQ(Rows(u"C"), Deletes ? T.AfterDelete : T.AfterUpdate);
      NewCursor(u"C")->DeleteTable(true);
      NewCursor(u"P")->DeleteTable(true);
    }
  }
}

// A set delete of the parents that a child refuses at the second parent changes nothing: the first
// parent keeps its record and its key, outside a transaction and inside one that then commits.
TEST_F(MdbForeignKeysTest, ASetDeleteAChildRefusesPartWayChangesNothing) {
  for (const bool InTransaction : {false, true}) {
    SCOPED_TRACE(InTransaction ? "in a transaction" : "alone");
    CreatePair(cfkaDefault, cfkaDefault);
    for (int Child : {10, 11}) ASSERT_EQ(Delete(u"C", Child).first, 0);
    const std::string Parents = Rows(u"P");
    if (InTransaction) Session.StartTransaction();
    EXPECT_EQ(NativeCodeOf([&] { Open(u"P")->DeleteVisibleRecords(); }), 11455);
    EXPECT_EQ(Rows(u"P"), Parents);
    if (InTransaction) Session.Commit(false);
    EXPECT_EQ(Rows(u"P"), Parents);
    EXPECT_EQ(Post(u"P", {1, 0}).first, -8);
    EXPECT_EQ(Delete(u"P", 1).first, 0);
    EXPECT_EQ(Post(u"P", {1, 0}).first, 0);
    NewCursor(u"C")->DeleteTable(true);
    NewCursor(u"P")->DeleteTable(true);
  }
}

// A parent change sets off the first child's cascade, then the second child refuses its SET NULL (its
// key column is NOT NULL): the change fails as a whole. Every table keeps its rows and keys, alone and
// inside a transaction that goes on and commits.
TEST_F(MdbForeignKeysTest, AnActionThatFailsAfterAnotherUndoesTheWholeChange) {
  struct TCase {
    const char* What;
    std::function<std::string()> Run;  // the error text of the failed change
  };
  const TCase Cases[] = {
      {"delete", [this] { return Delete(u"P", 1).second; }},
      {"key update", [this] { return Update(u"P", 1, 0, 5).second; }},
      {"set delete",
       [this] {
         try {
           Open(u"P")->DeleteVisibleRecords();
         } catch (const EMdbException& E) {
           return StringToUTF8(E.Message());
         }
         return std::string();
       }},
  };
  for (const TCase& Case : Cases) {
    for (const bool InTransaction : {false, true}) {
      SCOPED_TRACE(std::string(Case.What) + (InTransaction ? " in a transaction" : " alone"));
      CreatePair(cfkaCascade, cfkaCascade);
      TMdbIndexDefs DI;
      TMdbConstraintDefs DK;
      AddPrimaryKey(u"D", DI, DK);
      DK.AddNotNull()->ColumnName = u"PID";
      AddForeignKey(DK, u"FK_D_P", u"P", u"PID", cfkaSetNull, cfkaSetNull);
      Create(u"D", {u"ID", u"PID"}, DI, &DK);
      ASSERT_EQ(Post(u"D", {20, 1}).first, 0);
      const std::string Parents = Rows(u"P"), Children = Rows(u"C"), Others = Rows(u"D");
      if (InTransaction) Session.StartTransaction();
      const std::string Error = Case.Run();
      EXPECT_TRUE(Has(Error, "Native error: 30026")) << Error;
      EXPECT_EQ(Rows(u"P"), Parents);
      EXPECT_EQ(Rows(u"C"), Children);
      EXPECT_EQ(Rows(u"D"), Others);
      if (InTransaction) {
        // The transaction goes on: a change after the failed one commits with it, and only that one.
        EXPECT_EQ(Update(u"C", 12, 2, 7).first, 0);
        Session.Commit(false);
      }
      EXPECT_EQ(Rows(u"P"), Parents);
      EXPECT_EQ(Rows(u"C"), InTransaction ? "10,1,0 11,1,0 12,2,7 " : Children);
      EXPECT_EQ(Rows(u"D"), Others);
      // The keys are as the rows: each primary key still refuses its own value, and a child of P 1
      // may still be added.
      EXPECT_EQ(Post(u"P", {1, 0}).first, -8);
      EXPECT_EQ(Post(u"C", {10, 1, 0}).first, -8);
      EXPECT_EQ(Post(u"D", {20, 1}).first, -8);
      EXPECT_EQ(Post(u"C", {13, 1, 0}).first, 0);
      NewCursor(u"D")->DeleteTable(true);
      NewCursor(u"C")->DeleteTable(true);
      NewCursor(u"P")->DeleteTable(true);
    }
  }
}

TEST_F(MdbForeignKeysTest, DroppingAndRenamingCarryBothHalves) {
  CreatePair(cfkaDefault, cfkaDefault);
  EXPECT_EQ(NativeCodeOf([&] { NewCursor(u"P")->DeleteTable(false); }), 11481);
  // A rename follows into the child, and a temporary key name loses its prefix there.
  static_cast<TMdbConstraintDefForeignKey*>(ConstraintsOf(u"C").GetDef(ConstraintsOf(u"C").GetDefNumberByName(u"FK_C_P")))
      ->SetName(u"MdbFKTNP_FK_C_P");
  NewCursor(u"P")->RenameTable(u"Parent");
  auto* FK = static_cast<TMdbConstraintDefForeignKey*>(ConstraintsOf(u"C").GetDefByName(u"FK_C_P"));
  ASSERT_NE(FK, nullptr);
  EXPECT_EQ(StringToUTF8(FK->ReferencedTableName), "Parent");
  EXPECT_EQ(Table(u"C")->GetLastTableOperation(), ltoRenameReferencedTableName);
  EXPECT_EQ(Delete(u"Parent", 1).first, -3);
  EXPECT_EQ(Post(u"C", {13, 7, 0}).first, -8);
  // A renamed child is followed in the parent's half: the restriction names it.
  NewCursor(u"C")->RenameTable(u"Child");
  EXPECT_TRUE(Has(Delete(u"Parent", 1).second, "constraint foreign key 'FK_C_P' in table 'Child' violated"));
  NewCursor(u"Child")->RenameTable(u"C");
  // Dropping the parent with Cascade takes the key out of the child first.
  NewCursor(u"Parent")->DeleteTable(true);
  EXPECT_EQ(FKCount(u"C", ctFK), 0);
  EXPECT_EQ(Post(u"C", {13, 7, 0}).first, 0);
  // Dropping a child with Cascade takes its half out of the parent.
  CreatePair(cfkaDefault, cfkaDefault);
  NewCursor(u"C")->DeleteTable(true);
  EXPECT_EQ(FKCount(u"P", ctFKAction), 0);
  EXPECT_EQ(Delete(u"P", 1).first, 0);

  EXPECT_EQ(StringToUTF8(TMdbTableData::RemoveFKTemporaryNamePrefix(u"mdbfktnp_X")), "X");
  EXPECT_EQ(StringToUTF8(TMdbTableData::RemoveFKTemporaryNamePrefix(u"MdbFK")), "MdbFK");
  EXPECT_EQ(NativeCodeOf([] { TMdbTableData::RemoveFKTemporaryNamePrefix(u"MdbFKTNP_"); }), 11585);
}

TEST_F(MdbForeignKeysTest, DeletingConstraintsRemovesThePartner) {
  CreatePair(cfkaDefault, cfkaDefault);
  {
    auto C = Open(u"C", true);
    EXPECT_EQ(NativeCodeOf([&] { C->DeleteConstraint(u"Nope", false, false); }), 11482);
    C->DeleteConstraint(u"FK_C_P", false, false);
  }
  EXPECT_EQ(FKCount(u"C", ctFK), 0);
  EXPECT_EQ(FKCount(u"P", ctFKAction), 0);
  EXPECT_EQ(Delete(u"P", 1).first, 0);

  // A primary key others reference goes only with Cascade, and takes their keys with it.
  NewCursor(u"C")->DeleteTable(true);
  NewCursor(u"P")->DeleteTable(true);
  CreatePair(cfkaDefault, cfkaDefault);
  auto P = Open(u"P", true);
  const String PK = [&] {
    TMdbConstraintDefs& D = ConstraintsOf(u"P");
    for (int i = 0; i < D.Count(); ++i)
      if (D.GetDef(i)->ConstraintType() == ctPK) return D.GetDef(i)->Name();
    return String();
  }();
  ASSERT_FALSE(PK.empty());
  EXPECT_EQ(NativeCodeOf([&] { P->DeleteConstraint(PK, false, false); }), 11483);
  P->DeleteConstraint(PK, true, false);
  EXPECT_EQ(FKCount(u"C", ctFK), 0);
  EXPECT_EQ(Table(u"P")->IndexManager()->IndexDefs().Count(), 0);
  EXPECT_EQ(ConstraintsOf(u"P").Count(), 0);
}

TEST_F(MdbForeignKeysTest, RenameFieldAndIndexOperations) {
  CreatePair(cfkaDefault, cfkaDefault);
  struct TCase {
    const char16_t* Table;
    const char16_t* From;
    const char16_t* To;
    int Code;
  };
  const TCase Cases[] = {
      {u"C", u"Nope", u"X", 30343}, {u"C", u"Q", u"id", 30344}, {u"C", u"ID", u"X", 11489},
      {u"C", u"PID", u"X", 11488},  {u"C", u"Q", u"Qty", -1},
  };
  for (const TCase& T : Cases) {
    SCOPED_TRACE(T.Code);
    EXPECT_EQ(NativeCodeOf([&] { NewCursor(T.Table)->RenameField(T.From, T.To); }), T.Code);
  }
  EXPECT_NE(Table(u"C")->FieldDefs().GetFieldDefByName(u"Qty"), nullptr);
  EXPECT_EQ(Table(u"C")->GetLastTableOperation(), ltoRenameField);

  // A unique index is built only over rows whose keys differ: one child (Qty = 0) stays.
  for (int Child : {10, 11}) ASSERT_EQ(Delete(u"C", Child).first, 0);
  auto C = Open(u"C", true);
  TMdbIndexDef ByQty;
  ByQty.SetName(u"ByQty");
  ByQty.FIndexColumns.push_back({u"Qty", 0, 0, 0});
  ByQty.FUnique = 1;
  const TMdbTableState Before = Table(u"C")->GetTableState();
  C->AddIndex(&ByQty);
  EXPECT_EQ(Table(u"C")->GetLastTableOperation(), ltoAddIndex);
  EXPECT_NE(Table(u"C")->GetTableState().TableMetaDataState, Before.TableMetaDataState);
  EXPECT_NE(Table(u"C")->GetTableState().TableState, Before.TableState);
  EXPECT_EQ(NativeCodeOf([&] { C->AddIndex(&ByQty); }), 20022);
  // The unique constraint the index implies came with it (the row left holds Qty = 0).
  EXPECT_EQ(Post(u"C", {13, 2, 0}).first, -8);
  TMdbWideStringList Names, Asc, Case;
  Names.Add(u"Qty", false);
  Asc.Add(u"", false);
  Case.Add(u"", false);
  EXPECT_EQ(StringToUTF8(C->FindIndex(&Names, &Asc, &Case)), "ByQty");
  Names.SetStrings(0, u"PID");
  EXPECT_EQ(StringToUTF8(C->FindIndex(&Names, &Asc, &Case)), "");
  EXPECT_EQ(NativeCodeOf([&] { C->DeleteIndex(u"Nope"); }), 20021);
  C->DeleteIndex(u"ByQty");
  EXPECT_EQ(Table(u"C")->GetLastTableOperation(), ltoDeleteIndex);
  EXPECT_EQ(Post(u"C", {13, 2, 0}).first, 0);
  C->DeleteAllIndexes();
  EXPECT_EQ(Table(u"C")->IndexManager()->IndexDefs().Count(), 0);
}

TEST_F(MdbForeignKeysTest, AKeyOntoItsOwnTableChecksCascadesFollowsARenameAndGoesWithItsAction) {
  TMdbIndexDefs I;
  AddIndex(I, u"PK_T", {u"ID"}, true);
  TMdbConstraintDefs K;
  AddForeignKey(K, u"FK_T_T", u"t", u"PID", cfkaCascade);
  Create(u"T", {u"ID", u"PID"}, I, &K);
  EXPECT_EQ(FKCount(u"T", ctFK), 1);
  EXPECT_EQ(FKCount(u"T", ctFKAction), 1);
  // A tree: 1 <- 2 <- 3, and 5 alone; a parent that is not there is refused.
  for (auto [id, pid] : {std::pair{1, -1}, {2, 1}, {3, 2}, {5, -1}}) EXPECT_EQ(Post(u"T", {id, pid}).first, 0);
  EXPECT_EQ(Post(u"T", {4, 9}).first, -8);
  // The cascade walks down the tree inside the one table.
  EXPECT_EQ(Delete(u"T", 1).first, 0);
  EXPECT_EQ(Rows(u"T"), "5,-1 ");

  NewCursor(u"T")->RenameTable(u"T2");
  auto* F = static_cast<TMdbConstraintDefForeignKey*>(ConstraintsOf(u"T2").GetDefByName(u"FK_T_T"));
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(StringToUTF8(F->ReferencedTableName), "T2");
  EXPECT_EQ(Post(u"T2", {6, 5}).first, 0);
  EXPECT_EQ(Post(u"T2", {7, 8}).first, -8);

  // Its action half lives in the same table and goes with it.
  Open(u"T2", true)->DeleteConstraint(u"FK_T_T", false, false);
  EXPECT_EQ(FKCount(u"T2", ctFK) + FKCount(u"T2", ctFKAction), 0);
  EXPECT_EQ(Post(u"T2", {7, 8}).first, 0);

  // Added later, the key checks the rows already there against the table itself.
  auto AddSelf = [&](const char16_t* Name) {
    auto C = Open(u"T2", true);
    TMdbConstraintDefForeignKey Key;
    Key.SetName(Name);
    Key.ReferencedTableName = u"T2";
    Key.Columns.push_back({u"PID", 0});
    return NativeCodeOf([&] { C->AddForeignKey(&Key); });
  };
  EXPECT_EQ(AddSelf(u"FK2"), 11586);
  EXPECT_EQ(Delete(u"T2", 7).first, 0);
  EXPECT_EQ(AddSelf(u"FK2"), -1);
  EXPECT_EQ(Rows(u"T2"), "5,-1 6,5 ");
  EXPECT_EQ(Post(u"T2", {7, 8}).first, -8);
  EXPECT_EQ(Delete(u"T2", 5).first, -3);
  NewCursor(u"T2")->DeleteTable(true);
}

// A row whose key names its own primary key is its own parent. Storage looked the parent up before
// the row was stored, so such a row was refused on insert, and on an update that moves the key and the
// reference together (the table still held the old key). Referring to a row that is not there is
// still refused either way.
TEST_F(MdbForeignKeysTest, ARowMayBeItsOwnParent) {
  TMdbIndexDefs I;
  AddIndex(I, u"PK_T", {u"ID"}, true);
  TMdbConstraintDefs K;
  AddForeignKey(K, u"FK_T_T", u"T", u"PID");
  Create(u"T", {u"ID", u"PID"}, I, &K);
  auto UpdateBoth = [&](int Id, int NewId, int NewParent) {
    auto C = Open(u"T");
    EXPECT_TRUE(SeekFirstColumn(C.C.get(), Id));
    std::memcpy(C->EditRecordBuffer(), C->CurrentRecordBuffer(), std::size_t(C->Layout().RecordBufferSize));
    C->InternalEdit();
    C->SetFieldData(0, &NewId, C->CurrentRecordBuffer());
    C->SetFieldData(1, &NewParent, C->CurrentRecordBuffer());
    return RefusalOf([&] { C->InternalPost(false); }).first;
  };
  struct TStep {
    const char* What;
    std::function<int()> Run;
    int Code;
  };
  const TStep Steps[] = {
      {"insert naming itself", [&] { return Post(u"T", {1, 1}).first; }, 0},
      {"insert naming that row", [&] { return Post(u"T", {2, 1}).first; }, 0},
      {"insert naming a missing row", [&] { return Post(u"T", {3, 4}).first; }, -8},
      {"update of key and reference together", [&] { return UpdateBoth(2, 5, 5); }, 0},
      {"insert naming a later row", [&] { return Post(u"T", {4, 5}).first; }, 0},
      {"update of the reference alone", [&] { return Update(u"T", 4, 1, 4).first; }, 0},
      {"update of key and reference apart", [&] { return UpdateBoth(4, 6, 7); }, -8},
      // Its own reference does not hold a row back from going or from changing its key (the key's
      // action, restrict here, used to find the row itself as a child and refuse); other rows do.
      {"insert naming another row", [&] { return Post(u"T", {7, 5}).first; }, 0},
      {"delete of a row only it names", [&] { return Delete(u"T", 1).first; }, 0},
      {"delete of a row another names", [&] { return Delete(u"T", 5).first; }, -3},
      {"update of its key and reference together", [&] { return UpdateBoth(4, 8, 8); }, 0},
      {"update of its key alone", [&] { return Update(u"T", 8, 0, 9).first; }, -2},
  };
  for (const TStep& S : Steps) EXPECT_EQ(S.Run(), S.Code) << S.What;
  EXPECT_EQ(Rows(u"T"), "5,5 8,8 7,5 ");
}

TEST_F(MdbForeignKeysTest, ACascadeReachesGrandchildrenAndAPrimaryKeyDropTakesEveryReferencingKey) {
  CreatePair(cfkaCascade, cfkaCascade);
  TMdbIndexDefs None;
  TMdbConstraintDefs GK;
  TMdbConstraintDefForeignKey* ToC = GK.AddFK();
  ToC->SetName(u"FK_G_C");
  ToC->ReferencedTableName = u"C";
  ToC->Columns.push_back({u"CID", 0});
  ToC->DeleteAction = cfkaCascade;
  Create(u"G", {u"ID", u"CID"}, None, &GK);
  Post(u"G", {100, 10});
  Post(u"G", {101, 12});
  EXPECT_EQ(Delete(u"P", 1).first, 0);
  EXPECT_EQ(Rows(u"C"), "12,2,0 ");
  EXPECT_EQ(Rows(u"G"), "101,12 ");

  // A second child of P.
  TMdbConstraintDefs DK;
  TMdbConstraintDefForeignKey* ToP = DK.AddFK();
  ToP->SetName(u"FK_D_P");
  ToP->ReferencedTableName = u"P";
  ToP->Columns.push_back({u"PID", 0});
  Create(u"D", {u"ID", u"PID"}, None, &DK);
  Post(u"D", {1, 2});
  // The primary index others look their keys up in does not go on its own, alone or with the rest.
  auto P = Open(u"P", true);
  EXPECT_EQ(NativeCodeOf([&] { P->DeleteIndex(u"PK_P"); }), 11483);
  EXPECT_EQ(NativeCodeOf([&] { P->DeleteAllIndexes(); }), 11483);
  EXPECT_EQ(Table(u"P")->IndexManager()->IndexDefs().Count(), 1);
  EXPECT_EQ(Post(u"D", {2, 7}).first, -8);
  // With its constraint and Cascade it goes, and takes both children's keys along.
  P->DeleteConstraint(u"PK_P_ID", true, false);
  EXPECT_EQ(FKCount(u"C", ctFK), 0);
  EXPECT_EQ(FKCount(u"D", ctFK), 0);
  EXPECT_EQ(ConstraintsOf(u"P").Count(), 0);
  EXPECT_EQ(Table(u"P")->IndexManager()->IndexDefs().Count(), 0);
  EXPECT_EQ(Post(u"D", {2, 7}).first, 0);
}

TEST_F(MdbForeignKeysTest, ARenamedFieldKeepsItsNotNullAndCheckConstraints) {
  TMdbIndexDefs I;
  TMdbConstraintDefs K;
  K.AddNotNull()->ColumnName = u"Q";
  TMdbConstraintDefCheck* Check = K.AddCheck();
  Check->ColumnName = u"Q";
  Check->MinValue->SetAsInteger(1);
  Create(u"R", {u"ID", u"Q"}, I, &K);
  NewCursor(u"R")->RenameField(u"q", u"Qty");
  EXPECT_EQ(Post(u"R", {1, -1}).first, -8);
  EXPECT_EQ(Post(u"R", {1, 0}).first, -8);
  EXPECT_EQ(Post(u"R", {1, 1}).first, 0);
  // A table built again from the definitions links the constraints to the field by its new name.
  auto C = Open(u"R");
  TMdbFieldDefs Fields;
  Fields.Assign(C->FieldDefs());
  TMdbIndexDefs Indexes;
  TMdbConstraintDefs Constraints;
  Constraints.Assign(C->ConstraintDefs());
  auto Copy = NewCursor(u"R2");
  Copy->CreateTable(&Fields, &Indexes, &Constraints);
  EXPECT_EQ(Post(u"R2", {1, -1}).first, -8);
  EXPECT_EQ(Post(u"R2", {1, 2}).first, 0);
}

TEST_F(MdbForeignKeysTest, StructureRefusalsByCode) {
  CreatePair(cfkaDefault, cfkaDefault);
  TMdbFieldDefs NoFields;
  TMdbIndexDefs NoIndexes;
  TMdbConstraintDefs NoConstraints;
  TMdbConstraintDefForeignKey Key;
  Key.SetName(u"FK9");
  Key.ReferencedTableName = u"P";
  Key.Columns.push_back({u"Q", 0});
  auto Held = Open(u"C");
  struct TCase {
    std::function<void()> Body;
    int Code;
  };
  const TCase Cases[] = {
      {[&] { NewCursor(u"E")->CreateTable(&NoFields, &NoIndexes, &NoConstraints); }, 11989},
      {[&] { NewCursor(u"C")->RenameTable(u"C2"); }, 10150},
      {[&] { NewCursor(u"C", true)->AddForeignKey(&Key); }, 11582},
      {[&] { NewCursor(u"C", true)->DeleteConstraint(u"FK_C_P", false, false); }, 11484},
      {[&] { Held->DeleteConstraint(u"FK_C_P", false, false); }, 11486},
      // A closed cursor has no table for index changes, also when it still holds their copies.
      {[&] {
         TMdbIndexDef ByQ;
         ByQ.SetName(u"ByQ");
         ByQ.FIndexColumns.push_back({u"Q", 0, 0, 0});
         NewCursor(u"C")->AddIndex(&ByQ);
       },
       12141},
      {[&] {
         auto C = Open(u"C");
         C->CloseTable();
         C->DeleteIndex(u"PK_C");
       },
       12142},
      {[&] { NewCursor(u"C")->DeleteAllIndexes(); }, 12143},
  };
  for (const TCase& T : Cases) EXPECT_EQ(NativeCodeOf(T.Body), T.Code);
  EXPECT_EQ(FKCount(u"C", ctFK), 1);
  EXPECT_EQ(Table(u"C")->IndexManager()->IndexDefs().Count(), 1);
}

TEST_F(MdbForeignKeysTest, AChildLoadedWithoutItsParentOrItsParentsKeyRefusesKeysWithAClearError) {
  CreatePair(cfkaDefault, cfkaDefault);
  TMdbMemoryStream Saved;
  NewCursor(u"C")->SaveTableToStream(&Saved, acaNone, 0, 0, false, false);
  NewCursor(u"C")->DeleteTable(true);
  NewCursor(u"P")->DeleteTable(true);
  auto Load = [&] {
    Saved.SetPosition(0);
    NewCursor(u"C")->LoadTableFromStream(&Saved);
  };
  Load();
  // A NULL key asks nothing of the parent.
  EXPECT_EQ(Post(u"C", {20, -1, 0}).first, 0);
  auto [Code, Message] = Post(u"C", {21, 1, 0});
  EXPECT_EQ(Code, -8);
  EXPECT_TRUE(Has(Message, "Error checking constraint foreign key 'FK_C_P' in table 'C' - cannot open referenced table "
                           "due to error: ")) << Message;
  EXPECT_TRUE(Has(Message, "Native error: 11423")) << Message;
  // A parent of that name without a primary key.
  TMdbIndexDefs None;
  Create(u"P", {u"ID"}, None);
  Post(u"P", {1});
  std::tie(Code, Message) = Post(u"C", {21, 1, 0});
  EXPECT_EQ(Code, -8);
  EXPECT_TRUE(Has(Message, "Error checking constraint foreign key 'FK_C_P' in table 'C' - primary key not found in "
                           "referenced table 'P' - Native error: 11424")) << Message;
  EXPECT_EQ(Rows(u"C"), "10,1,0 11,1,0 12,2,0 20,-1,0 ");
}

TEST_F(MdbForeignKeysTest, ATableThatIsNotCreatedLeavesNoActionInItsParents) {
  CreatePair(cfkaDefault, cfkaDefault);
  TMdbIndexDefs None;
  Create(u"NoKey", {u"ID"}, None);
  // The first key is sound, the second refused: the first must not have reached P.
  TMdbConstraintDefs K;
  TMdbConstraintDefForeignKey* A = K.AddFK();
  A->SetName(u"FKA");
  A->ReferencedTableName = u"P";
  A->Columns.push_back({u"X", 0});
  TMdbConstraintDefForeignKey* B = K.AddFK();
  B->SetName(u"FKB");
  B->ReferencedTableName = u"NoKey";
  B->Columns.push_back({u"X", 0});
  EXPECT_EQ(NativeCodeOf([&] { Create(u"D", {u"X"}, None, &K); }), 11442);
  EXPECT_EQ(FKCount(u"P", ctFKAction), 1);
  // Built again over C, whose own key keeps it from being replaced without Cascade: the new table's
  // half goes from P, C's stays and still restricts.
  TMdbIndexDefs CI;
  AddIndex(CI, u"PK_C", {u"ID"}, true);
  TMdbConstraintDefs Again;
  TMdbConstraintDefForeignKey* FK = Again.AddFK();
  FK->SetName(u"FK_C_P");
  FK->ReferencedTableName = u"P";
  FK->Columns.push_back({u"PID", 0});
  EXPECT_EQ(NativeCodeOf([&] { Create(u"C", {u"ID", u"PID", u"Q"}, CI, &Again); }), 11481);
  ASSERT_EQ(FKCount(u"P", ctFKAction), 1);
  EXPECT_EQ(Rows(u"C"), "10,1,0 11,1,0 12,2,0 ");
  EXPECT_EQ(Delete(u"P", 1).first, -3);
  EXPECT_EQ(Delete(u"P", 99).first, 0);
}
