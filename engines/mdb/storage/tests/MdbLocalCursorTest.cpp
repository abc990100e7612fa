/*
 * Tests of the local session and cursor over an in-memory database. SetUp makes a fresh database
 * registry holding one TTestMemoryDatabase named "MEMORY", which numbers its sessions from a
 * counter and makes every table a TSessionTableData; two flags on that table turn inserts, deletes
 * and updates into refusals. Each test connects sessions with Connect, opens cursors with Open
 * (creating the table from field defs when given, opening the existing one on nullptr), and checks
 * the native code of each refusal through NativeCodeOf. TWrapperStream plays the dataset's BLOB
 * wrapper, linked both ways with an engine stream so that either side can be let go first.
 * TearDown frees the registry, so no database or table outlives its test.
 */
#include <functional>

#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbQueryServices.h"
#include "MdbStorageTestSupport.h"
#include "engines/mdb/storage/tests/MdbTableFixture.h"

namespace {

// The table data of the test database: the fixture's insert path, with the table operations a
// cursor reaches (delete, empty, rename, record delete and update) kept minimal.
class TSessionTableData : public TTestTableData {
 public:
  using TTestTableData::TTestTableData;
  void DeleteTable(TMdbBaseSession*, bool, bool) override {}
  void EmptyTable(TMdbCursor*, bool) override {
    // A fresh record manager drops every record at once; ltoEmpty then becomes the table's last
    // operation, which TableOperationsThroughACursor reads back through GetTableState.
    CreateRecordManager();
    ChangeTableState(ltoEmpty);
  }
  void RenameTable(TMdbCursor*, const String& NewTableName) override { SetTableName(NewTableName); }
  bool InsertRecord(TMdbCursor*& Cursor) override {
    // With the flag set, the cursor is marked as refused by a constraint before raising 11897;
    // RefusedPostDeleteAndEdit expects refusal -8 carrying that native code and text.
    if (FailWithMinus8) {
      MarkConstraintRefusal(Cursor);
      throw EMdbException(11897, u"refused");
    }
    return TTestTableData::InsertRecord(Cursor);
  }
  bool DeleteRecord(TMdbCursor* Cursor) override {
    // A refusal here returns false without raising, so the cursor reports refusal -3 with -3 as
    // its native code and an empty message.
    if (RefuseDelete) return false;
    TMdbRecordID Id = Cursor->CurrentRecordID();
    // Deletes the record at the cursor's current id in the name of the cursor's session.
    return RecordManager()->DeleteRecord(Id, Cursor->Session()->SessionID);
  }
  bool UpdateRecord(TMdbCursor* Cursor) override {
    // The same flag makes updates raise 11899; the test expects refusal -2 with that code and the
    // text "no update".
    if (RefuseDelete) throw EMdbException(11899, u"no update");
    return RecordManager()->UpdateRecord(Cursor->CurrentRecordBuffer(), Cursor->CurrentRecordID(), Cursor->Session()->SessionID);
  }
  // Switches the tests set on the table reached through TableOf; both start off, and each test
  // that sets one clears it again.
  bool FailWithMinus8 = false;
  bool RefuseDelete = false;
};

// A memory database whose sessions get ids 1, 2, ... and whose tables are TSessionTableData.
class TTestMemoryDatabase : public TMdbDatabaseData {
 public:
  explicit TTestMemoryDatabase(const AnsiString& Name) {
    // Sessions connecting with this name bind here; FInMemory marks it as a memory database.
    FDatabaseName = Name;
    FInMemory = true;
  }
  void ConnectSession(TMdbBaseSession* Session) override {
    // Pre-increment from 0 gives the first session id 1, the second 2; an unconnected session
    // keeps -1. AddSession puts it in the list GetSessionsCount counts.
    Session->SessionID = ++FNextId;
    AddSession(Session);
  }
  TMdbTableData* CreateTableData(TMdbCursor* Cursor) override {
    // Every table this database makes is a TSessionTableData named after the cursor's table, which
    // is what TableOf's static_cast relies on; AddTableData makes it count in TableDataCount.
    auto* T = new TSessionTableData(this);
    T->SetTableName(Cursor->FTableName);
    AddTableData(T);
    return T;
  }

 private:
  // The last session id handed out; 0 before any connection.
  std::int32_t FNextId = 0;
};

// The component's BLOB stream as the dataset makes it: wraps an engine stream and, when freed,
// closes its field through the cursor; when the cursor lets the engine stream go first, it is told.
class TWrapperStream : public TMdbStream, public TMdbBLOBStreamWrapper {
 public:
  TWrapperStream(TMdbLocalBLOBStream* Inner, TMdbCursor* Cursor, std::int32_t FieldNo, int* Released)
      : FInner(Inner), FCursor(Cursor), FFieldNo(FieldNo), FReleased(Released) {
    // The back link lets the engine stream call EngineStreamReleased when the cursor lets it go
    // before this wrapper is freed.
    FInner->FUserBLOBStream = this;
  }
  ~TWrapperStream() override {
    // Once the engine stream has been released, freeing the wrapper touches nothing of the
    // cursor's.
    if (FInner == nullptr) return;
    FInner->FUserBLOBStream = nullptr;
    // Otherwise the link is cut first and the field closed through the cursor, which settles its
    // value.
    FCursor->InternalCloseBLOB(FFieldNo);
  }
  void EngineStreamReleased() noexcept override {
    // Dropping the pointer keeps the destructor from closing the field a second time; the count
    // lets the test see exactly one release.
    FInner = nullptr;
    ++*FReleased;
  }
  Int64 Read(void* B, Int64 n) override { return FInner->Read(B, n); }
  Int64 Write(const void* B, Int64 n) override {
    const Int64 r = FInner->Write(B, n);
    // Only a write that stored bytes marks the engine stream modified, so closing the field writes
    // the value back just then.
    if (r > 0) FInner->SetModified(true);
    return r;
  }
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override { return FInner->Seek(Offset, Origin); }

 private:
  TMdbLocalBLOBStream* FInner;
  TMdbCursor* FCursor;
  std::int32_t FFieldNo;
  int* FReleased;
};

class MdbLocalCursorTest : public MdbStorageTest {
 protected:
  // Fields are ID (0), Name (1, ten wide characters) and Note (2, a wide memo); field 2 is the
  // BLOB field the stream tests use.
  void SetUp() override {
    MdbStorageTest::SetUp();
    MdbCreateDatabaseDataRegistry();
    Memory = new TTestMemoryDatabase("MEMORY");
    DatabaseDataRegistry()->Add(Memory);
    AddField(Fields, u"ID", aftInteger);
    AddField(Fields, u"Name", aftWideString, 10);
    AddField(Fields, u"Note", aftWideMemo);
  }
  void TearDown() override {
    Fields.Clear();
    MdbFreeDatabaseDataRegistry();
    MdbStorageTest::TearDown();
  }
  std::unique_ptr<TMdbLocalSession> Connect(const AnsiString& Name = "MEMORY") {
    // InMemory and both names make SetConnected bind to the registered database of that name or,
    // for a name not yet registered, make and register a new memory database, as the first test
    // shows.
    auto S = std::make_unique<TMdbLocalSession>();
    S->InMemory = true;
    S->FDatabaseName = S->FDatabaseFileName = Name;
    S->SetConnected(true);
    return S;
  }
  // An open cursor on table T with a current record buffer, freed with the cursor.
  struct TOpen {
    std::unique_ptr<TMdbLocalCursor> C;
    TOpen() = default;
    TOpen(TOpen&&) = default;
    TMdbLocalCursor* operator->() const { return C.get(); }
  };
  TOpen Open(TMdbLocalSession& S, TMdbFieldDefs* Defs, const String& Name = u"T") {
    TOpen O;
    // With Defs nullptr the cursor opens the table that already exists; UseOwnRecordBuffer
    // provides the current record buffer that Post and the tests write into.
    O.C = S.CreateLocalCursor(Name);
    O->FInMemory = true;
    O->OpenTableByFieldDefs(Defs, nullptr, nullptr);
    O->UseOwnRecordBuffer();
    return O;
  }
  static void Post(TMdbLocalCursor* C, std::int32_t Id) {
    // Clears the current buffer, sets ID and posts it as a new record; InternalPost(false) is the
    // update path, as the "Error updating record" case shows.
    C->InternalInitRecord(C->CurrentRecordBuffer(), true);
    C->SetFieldData(0, &Id, C->CurrentRecordBuffer());
    C->InternalPost(true);
  }
  TSessionTableData* TableOf(TMdbLocalCursor* C) { return static_cast<TSessionTableData*>(C->TableData()); }

  TTestMemoryDatabase* Memory = nullptr;
  TMdbFieldDefs Fields;
};

TEST_F(MdbLocalCursorTest, SessionsBindConnectAndLeaveDatabasesRegistered) {
  auto A = Connect();
  auto B = Connect();
  // Both sessions name MEMORY and so share the one registered database, while the counter gives
  // them ids 1 and 2.
  EXPECT_EQ(A->DatabaseData(), Memory);
  EXPECT_EQ(B->DatabaseData(), Memory);
  EXPECT_NE(A->SessionID, B->SessionID);
  EXPECT_EQ(Memory->GetSessionsCount(), 2);
  {
    // Opening with field defs creates T; the cursor is freed at the brace and the table stays.
    auto C = Open(*A, &Fields);
  }
  // T is found under "t": table names compare ignoring case here.
  EXPECT_TRUE(B->TableExists(u"t"));

  // A memory database of a new name is made and registered on connect and outlives its session.
  auto Other = Connect("SCRATCH");
  TMdbDatabaseData* Scratch = Other->DatabaseData();
  ASSERT_NE(Scratch, nullptr);
  EXPECT_NE(Scratch, Memory);
  Other->SetConnected(false);
  EXPECT_FALSE(Other->GetConnected());
  // Disconnecting leaves SCRATCH in the registry, still found by name.
  EXPECT_EQ(FindDatabaseData(true, false, "SCRATCH", String()), Scratch);

  // Bound is not connected: TableExists binds; SetConnected(True) then registers the session.
  TMdbLocalSession Bound;
  Bound.InMemory = true;
  Bound.FDatabaseName = Bound.FDatabaseFileName = "MEMORY";
  EXPECT_TRUE(Bound.TableExists(u"T"));
  EXPECT_FALSE(Bound.GetConnected());
  // TableExists binds the session to MEMORY without connecting it, so no id has been given yet.
  EXPECT_EQ(Bound.SessionID, -1);
  Bound.SetConnected(true);
  EXPECT_TRUE(Bound.GetConnected());
  // Three sessions now: A, B and Bound; Other sits on SCRATCH.
  EXPECT_EQ(Memory->GetSessionsCount(), 3);

  // A freed session leaves its database's list.
  B.reset();
  // Freeing the connected session B takes it off MEMORY's list, from 3 to 2.
  EXPECT_EQ(Memory->GetSessionsCount(), 2);

  // A database the engine cannot hold refuses the connection and registers nothing.
  const std::int32_t Registered = DatabaseDataRegistry()->Count();
  TMdbLocalSession Disk;
  Disk.FDatabaseName = Disk.FDatabaseFileName = "/tmp/none.db";
  EXPECT_EQ(NativeCodeOf([&] { Disk.SetConnected(true); }), 30901);
  EXPECT_FALSE(Disk.GetConnected());
  EXPECT_FALSE(Disk.IsDatabaseEncrypted());
  EXPECT_EQ(DatabaseDataRegistry()->Count(), Registered);
}

TEST_F(MdbLocalCursorTest, SessionNamedValuesAndDatabaseParams) {
  TMdbLocalSession S;
  // A new session has no id and is neither temporary nor in memory.
  EXPECT_EQ(S.SessionID, -1);
  EXPECT_FALSE(S.Temporary || S.InMemory);
  ASSERT_NE(S.SessionVariables(), nullptr);
  // A local session owns a variables list; a base session has none.
  EXPECT_EQ(TMdbBaseSession().SessionVariables(), nullptr);
  TMdbSessionComponentManager Handle;
  S.SetSessionComponentManager(&Handle);
  EXPECT_EQ(S.SessionComponentManager(), &Handle);

  // Names differing only in case are two values; setting an existing one replaces it in place.
  S.SetSequenceValue(u"Seq", 1);
  S.SetSequenceValue(u"SEQ", 2);
  // Three sets make two entries: "Seq" is replaced in place with 3, "SEQ" keeps 2, and the lookup
  // is case-sensitive, so "seq" finds nothing.
  S.SetSequenceValue(u"Seq", 3);
  ASSERT_EQ(S.SessionNamedObjectList().size(), 2u);
  auto ValueOf = [&](const char16_t* N) {
    return static_cast<TMdbSessionNamedObjectSequenceValue*>(S.GetNamedObject(N))->Value;
  };
  EXPECT_EQ(ValueOf(u"Seq"), 3);
  EXPECT_EQ(ValueOf(u"SEQ"), 2);
  EXPECT_EQ(S.GetNamedObject(u"seq"), nullptr);

  S.FDatabaseName = "MEMORY";
  S.FSessionName = "Main";
  S.InMemory = true;
  S.CaseInsensitive = true;
  TMdbSQLDatabaseParams P;
  P.Params = &Handle;
  // Copies the session's names and flags into P, sets ParamsSet and RequestLive, points P back at
  // the session and clears the Params pointer it was given.
  S.SetDatabaseParams(P);
  EXPECT_EQ(P.Session, &S);
  EXPECT_TRUE(P.ParamsSet && P.InMemory && P.CaseInsensitive && P.RequestLive);
  EXPECT_EQ(P.DatabaseName, "MEMORY");
  EXPECT_EQ(P.SessionName, "Main");
  EXPECT_EQ(P.Params, nullptr);
}

TEST_F(MdbLocalCursorTest, SessionRefusalsCarryTheirCodes) {
  TMdbLocalSession Unbound;
  const struct { std::function<void()> Call; int Code; } Cases[] = {
      {[&] { Unbound.FlushFileBuffers(); }, 11235},
      {[&] { Unbound.StartTransaction(); }, 10813},
      {[&] { Unbound.Commit(false); }, 10815},
      {[&] { Unbound.Rollback(); }, 10817},
      {[&] { Unbound.SetTableComment(u"T", u"c"); }, 11969},
      {[&] { Unbound.CreateStoredFunction(u"x"); }, 12000},
      {[&] { Unbound.CreateStoredFunction(static_cast<TMdbStoredFunction*>(nullptr), u"x"); }, 12104},
      {[&] { TMdbStoredFunction* F; String S; Unbound.ParseStoredFunction(nullptr, nullptr, F, S); }, 12108},
      {[&] { Unbound.DropStoredFunction(u"x"); }, 12001},
      {[&] { Unbound.AlterStoredFunction(u"x", u"y"); }, 12209},
      {[&] { Unbound.AlterStoredFunctionRename(u"x", u"y"); }, 12223},
      {[&] { Unbound.ExecuteStoredFunction(u"x", nullptr, nullptr); }, 12002},
      {[&] { Unbound.FindStoredFunction(u"x"); }, 12003},
      {[&] { Unbound.GetStoredFunctionByName(u"x"); }, 12475},
      {[&] { TMdbExpressions* P; Unbound.ParseStoredFunctionParams(nullptr, nullptr, nullptr, P); }, 12090},
      {[&] { Unbound.GetStoredFunctions(static_cast<TStrings*>(nullptr), nullptr, false); }, 12004},
      {[&] { Unbound.GetStoredFunctions(static_cast<TMdbWideStringList*>(nullptr), nullptr, false); }, 12005},
      {[&] { String S; Unbound.ExportStoredFunctionsToSQL(S); }, 12139},
      {[&] { Unbound.CreateView(u"V", u"select 1", nullptr, false, u""); }, 12565},
      {[&] { Unbound.DropView(u"V", false); }, 12566},
      {[&] { TMdbBaseSession().CreateDatabase(); }, 10888},
  };
  // Each call on a session bound to no database must raise its paired code.
  for (const auto& C : Cases) EXPECT_EQ(NativeCodeOf(C.Call), C.Code);

  auto S = Connect();
  // Connected but with no transaction, commit and rollback raise 10816 and 10818, not the unbound
  // 10815 and 10817; the rollback text names the database in quotes.
  EXPECT_EQ(NativeCodeOf([&] { S->Commit(false); }), 10816);
  try {
    S->Rollback();
    FAIL();
  } catch (const EMdbException& E) {
    EXPECT_EQ(E.NativeError, 10818);
    EXPECT_NE(E.Message().find(u"'MEMORY'"), String::npos);
  }
  EXPECT_EQ(NativeCodeOf([&] { S->CreateDatabase(); }), 20092);

  // A registered database that is temporary and not in memory; a session saying only Temporary
  // connects to it, and it refuses transactions with 10831.
  auto* Temp = new TTestMemoryDatabase("TEMP");
  Temp->FInMemory = false;
  Temp->FTemporary = true;
  DatabaseDataRegistry()->Add(Temp);
  TMdbLocalSession T;
  T.Temporary = true;
  T.SetConnected(true);
  EXPECT_EQ(T.DatabaseData(), Temp);
  EXPECT_EQ(NativeCodeOf([&] { T.StartTransaction(); }), 10831);

  // A cursor from the factory is closed and carries the name and the session.
  std::unique_ptr<TMdbCursor> C(S->CreateCursor(u"Nope", true));
  // The factory gives a local cursor, closed, carrying the table name and the creating session.
  EXPECT_NE(dynamic_cast<TMdbLocalCursor*>(C.get()), nullptr);
  EXPECT_FALSE(C->IsOpen());
  EXPECT_EQ(C->FTableName, u"Nope");
  EXPECT_EQ(C->Session(), S.get());
}

TEST_F(MdbLocalCursorTest, OpenCreatesReCreatesInDesignModeAndRefusesMissingTables) {
  auto S = Connect();
  TMdbFieldDefs None;
  // Both null and empty field defs are refused with 12434, leave the cursor closed and create no
  // table.
  for (TMdbFieldDefs* Defs : {static_cast<TMdbFieldDefs*>(nullptr), &None}) {
    std::unique_ptr<TMdbCursor> C(S->CreateCursor(u"T", false));
    C->FInMemory = true;
    EXPECT_EQ(NativeCodeOf([&] { C->OpenTableByFieldDefs(Defs, nullptr, nullptr); }), 12434);
    EXPECT_FALSE(C->IsOpen());
  }
  EXPECT_FALSE(S->TableExists(u"T"));

  auto C = Open(*S, &Fields);
  EXPECT_TRUE(C->IsOpen());
  EXPECT_EQ(C->FieldDefs().Count(), 3);
  // The bookmark begins right after the record's bytes; the record buffer holds 7 bookmark bytes
  // and the key buffer 6, so Mark[6] below exists only in a record buffer.
  EXPECT_EQ(C->Layout().BookmarkOffset, C->FieldDefs().RecordSize());
  EXPECT_EQ(C->Layout().RecordBufferSize, C->Layout().BookmarkOffset + 7);
  EXPECT_EQ(C->Layout().KeyBufferSize, C->Layout().BookmarkOffset + 6);
  TMdbTableData* Table = C->TableData();
  // Opening an open cursor keeps the same table data.
  C->OpenTableByFieldDefs(&Fields, nullptr, nullptr);  // open already: nothing
  EXPECT_EQ(C->TableData(), Table);
  C->CloseTable();

  // Design mode with a wider Name re-creates the empty table, but never one that holds records.
  TMdbFieldDefs Wider;
  Wider.Assign(Fields);
  Wider.GetDef(1)->SetFieldDefDataType(aftWideString, 20);
  // Opens T in design mode with Defs and returns Name's size as the opened table has it.
  auto Design = [&](TMdbFieldDefs* Defs) {
    TOpen D;
    D.C = S->CreateLocalCursor(u"T");
    D->FInMemory = true;
    D->SetDesignMode(true);
    D->OpenTableByFieldDefs(Defs, nullptr, nullptr);
    return D->FieldDefs().GetDef(1)->FFieldSize;
  };
  // T is empty, so the wider defs re-create it and Name becomes 20.
  EXPECT_EQ(Design(&Wider), 20);
  {
    // Opens the re-created table and stores one record, so the next design open must keep it.
    auto P = Open(*S, nullptr);
    Post(P.C.get(), 1);
  }
  // Holding a record, T is not re-created: Name stays 20 despite the narrower Fields.
  EXPECT_EQ(Design(&Fields), 20);
}

// A refused change raises which refusal it was with the native code of its cause (the refusal's own
// code when nothing raised) and changes nothing.
TEST_F(MdbLocalCursorTest, RefusedPostDeleteAndEditRaiseWithTheCausesCode) {
  TMdbConstraintDefs Constraints;
  // ID may not be null, so a record posted with ID unset is refused.
  Constraints.AddNotNull()->ColumnName = u"ID";
  auto S = Connect();
  TOpen C;
  C.C = S->CreateLocalCursor(u"T");
  C->FInMemory = true;
  C->OpenTableByFieldDefs(&Fields, nullptr, &Constraints);
  C->UseOwnRecordBuffer();

  Post(C.C.get(), 7);
  EXPECT_EQ(C->GetRecordCount(), 1);
  const Byte* Mark = C->CurrentRecordBuffer() + C->Layout().BookmarkOffset;
  // A good post leaves 3 in bookmark byte 6; the refusals below must leave it unchanged.
  EXPECT_EQ(Mark[6], 3);

  struct TRaised {
    std::int32_t Refusal = 0;
    int Native = 0;
    String Message;
  };
  // Runs Body and returns the refusal code, native code and message of the EMdbRecordRefused it
  // raises; other exceptions pass through, and a Body that raises nothing fails the test and
  // yields zeros.
  auto Raised = [](auto&& Body) {
    try {
      Body();
    } catch (const EMdbRecordRefused& E) {
      return TRaised{E.ErrorCode, E.NativeError, E.Message()};
    }
    ADD_FAILURE() << "nothing was refused";
    return TRaised{};
  };

  // A refused record: nothing stored, the adding-record text, a line break and the cause.
  C->InternalInitRecord(C->CurrentRecordBuffer(), true);
  // ID left null and the record id cleared, so the insert meets the NOT NULL constraint: refusal
  // -1, the head naming the table and its flags, then the cause after the line break.
  C->SetCurrentRecordID({});
  TRaised R = Raised([&] { C->InternalPost(true); });
  EXPECT_EQ(R.Refusal, -1);
  const String Head = u"Error adding record, table name = T, InMemory = -1, Temporary = 0\r\n";
  EXPECT_EQ(R.Message.substr(0, Head.size()), Head);
  EXPECT_GT(R.Message.size(), Head.size());
  EXPECT_EQ(Mark[6], 3);
  EXPECT_EQ(C->GetRecordCount(), 1);

  TableOf(C.C.get())->FailWithMinus8 = true;
  // The table's own refusal: -8, native 11897, and the message ends with the cause's text and
  // code.
  R = Raised([&] { Post(C.C.get(), 8); });
  EXPECT_EQ(R.Refusal, -8);
  EXPECT_EQ(R.Native, 11897);
  EXPECT_EQ(R.Message, Head + u"refused - Native error: 11897");
  TableOf(C.C.get())->FailWithMinus8 = false;
  // The mark is the refused post's alone: the next refusal is a plain failed insert again.
  C->InternalInitRecord(C->CurrentRecordBuffer(), true);
  // With the flag cleared, a null ID is refused with -1 again.
  EXPECT_EQ(Raised([&] { C->InternalPost(true); }).Refusal, -1);

  // Deleting and updating the record at the bookmark.
  C->InternalFirst();
  // First then Next lands on the one record (ID 7), whose id the delete and update below use.
  ASSERT_EQ(C->GetRecordBuffer(grmNext), grrOK);
  TableOf(C.C.get())->RefuseDelete = true;
  R = Raised([&] { C->InternalDelete(); });
  EXPECT_EQ(R.Refusal, -3);
  EXPECT_EQ(R.Native, -3);
  EXPECT_TRUE(R.Message.empty());
  R = Raised([&] { C->InternalPost(false); });
  EXPECT_EQ(R.Refusal, -2);
  EXPECT_EQ(R.Native, 11899);
  EXPECT_EQ(R.Message, u"Error updating record: no update - Native error: 11899");
  TableOf(C.C.get())->RefuseDelete = false;
  // With refusals off the delete goes through and leaves no record.
  C->InternalDelete();
  EXPECT_EQ(C->GetRecordCount(), 0);

  // A temporary table refuses edit, delete and cancel, each with its own code and text.
  C->TableData()->FTemporary = true;
  const struct {
    std::function<void()> Call;
    TMdbError Expected;
  } Temporary[] = {
      {[&] { C->InternalEdit(); }, {-9, u"Cannot update record in temporary mode"}},
      {[&] { C->InternalDelete(); }, {-10, u"Cannot delete record in temporary mode"}},
      {[&] { C->InternalCancel(true); }, {-11, u"Cannot cancel record in temporary mode"}},
  };
  for (const auto& Case : Temporary) {
    R = Raised(Case.Call);
    EXPECT_EQ(R.Refusal, Case.Expected.Code);
    EXPECT_EQ(R.Native, Case.Expected.Code);
    EXPECT_EQ(R.Message, Case.Expected.Text);
  }
  C->TableData()->FTemporary = false;
}

TEST_F(MdbLocalCursorTest, BlobStreamsOneWriterPerFieldAndWrittenBackOnce) {
  auto S = Connect();
  auto C = Open(*S, &Fields);
  C->InternalInitRecord(C->CurrentRecordBuffer(), true);
  auto* W = C->InternalCreateBlobStream(true, 2, bomWrite);
  // While W is open on field 2 a second writer is refused with 10115, but readers still open
  // beside it: three streams.
  EXPECT_EQ(NativeCodeOf([&] { C->InternalCreateBlobStream(true, 2, bomReadWrite); }), 10115);
  C->InternalCreateBlobStream(true, 2, bomRead);
  C->InternalCreateBlobStream(true, 2, bomRead);
  EXPECT_EQ(C->OpenBLOBStreamCount(), 3u);
  for (int n : {-1, 3}) {
    // Field numbers outside 0 to 2 are refused on open (10110) and on close (10118).
    EXPECT_EQ(NativeCodeOf([&] { C->InternalCreateBlobStream(true, n, bomRead); }), 10110);
    EXPECT_EQ(NativeCodeOf([&] { C->InternalCloseBLOB(n); }), 10118);
  }

  // Closing the field writes the wrapper's value back and tells the wrapper, which stays its owner's
  // to free (freeing it then touches nothing of the cursor's).
  int Freed = 0;
  auto Wrapper = std::make_unique<TWrapperStream>(static_cast<TMdbLocalBLOBStream*>(W), C.C.get(), 2, &Freed);
  const char16_t Text[] = u"abc";
  // Six bytes: the three UTF-16 characters of "abc" without the terminator.
  Wrapper->Write(Text, 6);
  // Closing field 2 releases W, which tells the wrapper once, and every stream of the field goes
  // with it.
  C->InternalCloseBLOB(2);
  EXPECT_EQ(Freed, 1);
  EXPECT_TRUE(C->OpenBLOBStreamCount() == 0);
  // The wrapper's engine stream is gone, so freeing it now closes nothing.
  Wrapper.reset();
  TMdbVariant V;
  C->GetFieldValue(&V, 2, false, true);
  // The value holds 8 bytes for the 6 written, two more, as 8 written gives 10 in
  // ProjectionMapsVisibleFields.
  EXPECT_EQ(V.DataSize(), 8);

  // Post settles write streams only; reads survive until close.
  C->SetFieldData(0, &Freed, C->CurrentRecordBuffer());
  C->InternalCreateBlobStream(true, 2, bomRead);
  C->InternalCreateBlobStream(true, 2, bomWrite)->Write("zz", 2);
  C->InternalPost(true);
  // The post settled the write stream and left the read stream open; closing the table closes it.
  EXPECT_EQ(C->OpenBLOBStreamCount(), 1u);
  C->CloseTable();
  EXPECT_TRUE(C->OpenBLOBStreamCount() == 0);
}

TEST_F(MdbLocalCursorTest, ProjectionMapsVisibleFields) {
  auto S = Connect();
  auto C = Open(*S, &Fields);
  TMdbWideStringList Names, Aliases, Three;
  Names.Add(u"Note", false);
  Names.Add(u"ID", false);
  Aliases.Add(u"", false);
  Aliases.Add(u"Key", false);
  for (auto* N : {u"a", u"b", u"c"}) Three.Add(N, false);
  try {
    // Two names against three aliases are refused with 10321, the text naming both lengths.
    C->ApplyProjection(&Names, &Three);
    FAIL();
  } catch (const EMdbException& E) {
    EXPECT_EQ(E.NativeError, 10321);
    EXPECT_NE(E.Message().find(u"L1 = 2, L2 = 3"), String::npos);
  }
  TMdbWideStringList Missing, One;
  Missing.Add(u"Nope", false);
  One.Add(u"", false);
  EXPECT_EQ(NativeCodeOf([&] { C->ApplyProjection(&Missing, &One); }), 10323);
  TMdbWideStringList None, NoAliases;
  EXPECT_EQ(NativeCodeOf([&] { C->ApplyProjection(&None, &NoAliases); }), 10322);
  // The refused projections leave all three fields visible.
  EXPECT_EQ(C->VisibleFieldDefs().Count(), 3);

  C->ApplyProjection(&Names, &Aliases);
  ASSERT_EQ(C->VisibleFieldDefs().Count(), 2);
  // Note comes first, so visible field 0 stands for column 2, and ID is shown under the alias Key.
  EXPECT_EQ(C->VisibleFieldDefs().GetDef(0)->FFieldNoReference, 2);
  EXPECT_EQ(C->VisibleFieldDefs().GetDef(1)->Name(), u"Key");
  const std::int32_t Id = 42;
  C->InternalInitRecord(C->CurrentRecordBuffer(), true);
  // Visible field 1 is the ID column; the value set through it reads back as 42.
  C->SetFieldData(1, &Id, C->CurrentRecordBuffer());
  std::int32_t Back = 0;
  EXPECT_TRUE(C->GetFieldData(1, &Back, C->CurrentRecordBuffer()));
  EXPECT_EQ(Back, 42);
  // Visible field 0, the memo column, reports no data.
  EXPECT_FALSE(C->GetFieldData(0, nullptr, C->CurrentRecordBuffer()));

  // A BLOB read through the projection opens the column the visible entry shows, by either numbering.
  TMdbStream* W = C->InternalCreateBlobStream(true, 0, bomWrite);
  W->Write(u"memo", 8);
  W->SetModified(true);
  C->InternalCloseBLOB(0);
  for (const bool Direct : {false, true}) {
    TMdbVariant V;
    // Direct reads by column number 2, otherwise by visible number 0; both find the same 10-byte
    // value starting with "memo".
    C->GetFieldValue(&V, Direct ? 2 : 0, Direct, true);
    ASSERT_EQ(V.DataSize(), 10) << Direct;
    EXPECT_EQ(std::u16string_view(reinterpret_cast<const char16_t*>(V.PData()), 4), u"memo");
  }
}

TEST_F(MdbLocalCursorTest, TableOperationsThroughACursor) {
  auto S = Connect();
  {
    // Creates T with records 1 and 2; the cursor is freed at the brace.
    auto C = Open(*S, &Fields);
    Post(C.C.get(), 1);
    Post(C.C.get(), 2);
  }
  // A closed cursor on Name marked in memory, for calling table operations without opening.
  auto Fresh = [&](const String& Name) {
    std::unique_ptr<TMdbCursor> C(S->CreateCursor(Name, false));
    C->FInMemory = true;
    return C;
  };
  TMdbMemoryStream Out;
  const struct { std::function<void()> Call; int Code; } Cases[] = {
      {[&] { Fresh(u"Nope")->SaveTableToStream(&Out, acaNone, 0, 0, false, false); }, 10154},
      {[&] { Fresh(u"Nope")->EmptyTable(); }, 10073},
      {[&] { Fresh(u"Nope")->RenameTable(u"X"); }, 10151},
      {[&] { Fresh(u"Nope")->DeleteTable(false); }, 12563},  // a memory database tries a view
      {[&] { TMdbLocalCursor C; C.SaveTableToStream(&Out, acaNone, 0, 0, false, false); }, 11762},
      {[&] {
         TMdbLocalSession Unbound;
         TMdbLocalCursor C;
         C.SetSession(&Unbound);
         C.SaveTableToStream(&Out, acaNone, 0, 0, false, false);
       },
       11761},
  };
  for (const auto& C : Cases) EXPECT_EQ(NativeCodeOf(C.Call), C.Code);

  // A cursor that does not say it is in memory still leaves a memory database's table registered.
  {
    std::unique_ptr<TMdbCursor> Plain(S->CreateCursor(u"T", false));
    // Renaming T to its own name through a cursor not marked in memory leaves T found.
    Plain->RenameTable(u"T");
    EXPECT_TRUE(S->TableExists(u"T"));
  }

  AnsiString Log;
  EXPECT_TRUE(Fresh(u"T")->RepairTable(Log, nullptr, nullptr));
  EXPECT_TRUE(Log.empty());

  // Goes through TSessionTableData::EmptyTable: T's state reads ltoEmpty and a reopened cursor
  // sees no records before posting ID 3.
  Fresh(u"T")->EmptyTable();
  EXPECT_EQ(Memory->GetTableState(u"T").LastTableOperation, ltoEmpty);
  {
    auto C = Open(*S, nullptr);
    EXPECT_EQ(C->GetRecordCount(), 0);
    Post(C.C.get(), 3);
  }

  // A create the table refuses leaves the old table and its records; one it accepts replaces them.
  TMdbFieldDefs NoFields;
  // Empty field defs are refused, leaving T and its one record in place.
  EXPECT_NE(NativeCodeOf([&] { Fresh(u"T")->CreateTable(&NoFields, nullptr, nullptr); }), -1);
  EXPECT_EQ(Memory->TableDataCount(), 1);
  {
    auto C = Open(*S, nullptr);
    EXPECT_EQ(C->GetRecordCount(), 1);
  }
  // Accepted defs replace T: still one table, now empty.
  Fresh(u"T")->CreateTable(&Fields, nullptr, nullptr);
  EXPECT_EQ(Memory->TableDataCount(), 1);
  {
    auto C = Open(*S, nullptr);
    EXPECT_EQ(C->GetRecordCount(), 0);
  }
  auto R = Fresh(u"T");
  R->RenameTable(u"U");
  // Renaming updates the cursor's own table name as well as the database's lookup.
  EXPECT_EQ(R->FTableName, u"U");
  EXPECT_TRUE(S->TableExists(u"U"));
  Fresh(u"U")->DeleteTable(false);
  EXPECT_FALSE(S->TableExists(u"U"));
  // Deleting U leaves MEMORY with no table.
  EXPECT_EQ(Memory->TableDataCount(), 0);
}

}  // namespace

namespace {

class TCountingProcessor : public TMdbSQLProcessor {
 public:
  void UpdateParams() override {
    // Counts each call after the base work, so the test sees how often opening refreshed the
    // parameters.
    TMdbSQLProcessor::UpdateParams();
    ++Updates;
  }
  int Updates = 0;
};

TEST_F(MdbLocalCursorTest, ProcessorBaseAndQueryServicesWithoutQueryProcessing) {
  TCountingProcessor P;
  P.FSQLParams->AddCreated()->SetAsInteger(1);
  // Each step sets the parameter value and NeverOpened, then checks the running update count and
  // ParamsChanged: 1 then 1 again change nothing, 2 gives one update and a change, 2 again no
  // change.
  const struct { int Value; bool NeverOpened; int Updates; bool Changed; } Steps[] = {
      {1, true, 0, false}, {1, false, 0, false}, {2, false, 1, true}, {2, false, 1, false}};
  for (const auto& S : Steps) {
    P.FSQLParams->GetValue(0)->SetAsInteger(S.Value);
    P.FNeverOpened = S.NeverOpened;
    P.FRowsAffected = 9;
    // Opening yields no query here and resets RowsAffected from 9 to 0 each time.
    EXPECT_EQ(P.OpenQuery(nullptr), nullptr);
    EXPECT_EQ(P.Updates, S.Updates);
    EXPECT_EQ(P.ParamsChanged(), S.Changed);
    EXPECT_EQ(P.ParamsHash(), P.SQLParams()->GetHashValue());
    EXPECT_EQ(P.RowsAffected(), 0);
  }

  auto S = Connect();
  auto C = Open(*S, &Fields);
  // Filters and SQL processors are refused with kMdbQueryNotAvailableCode, and no filter is left
  // behind.
  EXPECT_EQ(NativeCodeOf([&] { C->ActivateFilters(u"ID = 1", false, false); }), kMdbQueryNotAvailableCode);
  EXPECT_EQ(C->FilterExpression(), nullptr);
  EXPECT_EQ(NativeCodeOf([&] { S->InternalCreateSQLProcessor(u"select 1"); }), kMdbQueryNotAvailableCode);
  TMdbUnparsedStoredFunctionManager M(Memory);
  TMdbMemoryStream Block;
  M.Save(&Block);
  // An empty manager saves 24 bytes and loads them back with no functions.
  EXPECT_EQ(Block.Size(), 24);
  Block.SetPosition(0);
  M.Load(&Block, false);
  EXPECT_EQ(M.Count(), 0);
  EXPECT_EQ(NativeCodeOf([&] { M.CreateStoredFunction(S.get(), u"create function f"); }), kMdbQueryNotAvailableCode);
  EXPECT_EQ(NativeCodeOf([&] { M.ExecuteStoredFunction(S.get(), u"f", nullptr, nullptr); }), kMdbQueryNotAvailableCode);
  EXPECT_EQ(M.GetStoredFunctionByName(u"f", S.get()), nullptr);
  M.AddStoredFunction(u"f", u"create function f");
  // Before f was added a lookup gave nullptr; once f is held, asking for F raises the code
  // instead.
  EXPECT_EQ(NativeCodeOf([&] { M.GetStoredFunctionByName(u"F", S.get()); }), kMdbQueryNotAvailableCode);
  // The connected session forwards to its database, which here has no manager and says so.
  EXPECT_EQ(NativeCodeOf([&] { S->ExecuteStoredFunction(u"f", nullptr, nullptr); }), 12008);
  EXPECT_EQ(NativeCodeOf([&] { S->GetStoredFunctionByName(u"f"); }), 12476);
  TMdbExpressions* Params = nullptr;
  // Parsing parameters on the connected session gives nullptr without raising.
  EXPECT_EQ(S->ParseStoredFunctionParams(nullptr, nullptr, nullptr, Params), nullptr);
}

}  // namespace

// Cursor refusals by code and message: a field renamed in a table that does not exist or through a
// session bound to no database, a BLOB stream asked of a cursor whose table was closed.
TEST_F(MdbLocalCursorTest, CursorRefusalsCarryTheirMessages) {
  auto S = Connect();
  TMdbLocalSession Unbound;
  // Opened once and closed, so its field list is gone.
  auto Closed = Open(*S, &Fields);
  Closed->CloseTable();
  const struct {
    std::function<void()> Call;
    const char* Message;
  } Cases[] = {
      {[&] {
         std::unique_ptr<TMdbCursor> C(S->CreateCursor(u"Nope", false));
         C->FInMemory = true;
         // Renaming a field of a table that does not exist reports the table's name with native
         // 11166.
         C->RenameField(u"ID", u"Key");
       },
       "Table not found, table name = Nope - Native error: 11166"},
      {[&] {
         // A cursor whose session is bound to no database reports the same native code with its
         // own text.
         TMdbLocalCursor C;
         C.SetSession(&Unbound);
         C.FTableName = u"T";
         C.RenameField(u"ID", u"Key");
       },
       "Nil pointer occured - Native error: 11166"},
      // Closing drops the field list: the field number is refused before the missing table is met.
      {[&] { Closed->InternalCreateBlobStream(false, 2, bomRead); },
       "Invalid field number - FieldNo = 2, FieldCount = 0 - Native error: 10110"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Message);
    try {
      Case.Call();
      ADD_FAILURE() << "not refused";
    } catch (const EMdbException& E) {
      // The message is narrowed character by character before comparing with the expected text.
      EXPECT_EQ(std::string(E.Message().begin(), E.Message().end()), Case.Message);
    }
  }
  // The refused rename created no table Nope.
  EXPECT_FALSE(S->TableExists(u"Nope"));
}
