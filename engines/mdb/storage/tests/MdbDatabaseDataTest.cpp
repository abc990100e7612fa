#include <atomic>
#include <chrono>
#include <optional>
#include <functional>
#include <thread>

#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/storage/MdbCursor.h"
#include "engines/mdb/storage/MdbDatabaseData.h"
#include "engines/mdb/storage/MdbMetaDefs.h"
#include "engines/mdb/storage/MdbSession.h"
#include "MdbStorageTestSupport.h"
#include "engines/mdb/storage/MdbTableData.h"
#include "platform/sys/testing/TestWaits.h"

namespace {

// A database whose tables are plain table data objects named after the cursor's table.
class TTablesDatabase : public TMdbDatabaseData {
 public:
  TTablesDatabase(const AnsiString& Name, bool InMemory, bool Temporary, int* Freed = nullptr) : FFreed(Freed) {
    FDatabaseName = Name;
    FInMemory = InMemory;
    FTemporary = Temporary;
  }
  ~TTablesDatabase() override {
    if (FFreed) ++*FFreed;
  }
  TMdbTableData* CreateTableData(TMdbCursor* Cursor) override {
    auto* T = new TMdbTableData(this);
    T->SetTableName(Cursor->FTableName);
    AddTableData(T);
    return T;
  }
  // Does a session other than SessionID hold Table: a handle, or a hold standing or waiting its turn?
  bool HeldByOthers(const TMdbTableData* Table, std::int32_t SessionID) {
    TMdbLockGuard G(FThreadSync, false);
    return HeldByOtherSessions(Table, SessionID);
  }

 private:
  int* FFreed;
};

class MdbDatabaseDataTest : public MdbStorageTest {
 protected:
  void SetUp() override {
    MdbStorageTest::SetUp();
    MdbCreateDatabaseDataRegistry();
  }
  void TearDown() override {
    MdbFreeDatabaseDataRegistry();
    MdbStorageTest::TearDown();
  }
  TMdbTableData* Open(TMdbDatabaseData& Db, const String& Name) {
    TMdbCursor C;
    C.FTableName = Name;
    return Db.FindOrCreateTableData(&C);
  }
  // A handle on the table Name held for Session (nil: no session).
  static TMdbTableHandle Handle(TMdbDatabaseData& Db, const String& Name, TMdbBaseSession* Session) {
    TMdbCursor C;
    C.FTableName = Name;
    C.SetSession(Session);
    return Db.AcquireTableData(&C);
  }
  template <class F>
  static int CodeOf(F&& Body) {
    try {
      Body();
    } catch (const EMdbException& E) {
      return E.NativeError;
    }
    return 0;
  }
};

TEST_F(MdbDatabaseDataTest, RegistryFindsByKindAndNameCRC) {
  auto* Memory = new TTablesDatabase("MEMORY", true, false);
  auto* Temp = new TTablesDatabase("TEMP", false, true);
  auto* File = new TTablesDatabase("", false, false);
  File->FDatabaseNameUnicode = u"C:\\data\\Shop.mdb";
  for (TMdbDatabaseData* D : {static_cast<TMdbDatabaseData*>(Memory), static_cast<TMdbDatabaseData*>(Temp),
                              static_cast<TMdbDatabaseData*>(File)})
    DatabaseDataRegistry()->Add(D);

  struct TCase {
    bool InMemory, Temporary;
    AnsiString Name;
    String Unicode;
    TMdbDatabaseData* Expected;
  };
  const TCase Cases[] = {
      {true, false, "memory", u"", Memory},        {true, false, "MeMoRy", u"ignored", Memory},
      {true, false, "TEMP", u"", nullptr},         {false, true, "temp", u"", Temp},
      {false, true, "MEMORY", u"", nullptr},       {true, true, "MEMORY", u"", nullptr},
      {false, false, "", u"c:\\DATA\\shop.mdb", File}, {false, false, "memory", u"", Memory},
      {false, false, "other", u"", nullptr},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(FindDatabaseData(C.InMemory, C.Temporary, C.Name, C.Unicode), C.Expected);
  }

  // A database leaves the registry when it is freed; shutdown frees the rest.
  delete Temp;
  EXPECT_EQ(DatabaseDataRegistry()->Count(), 2);
  EXPECT_EQ(FindDatabaseData(false, true, "TEMP", u""), nullptr);
}

TEST_F(MdbDatabaseDataTest, TablesAreOwnedListedAndFoundByName) {
  int Freed = 0;
  auto* Db = new TTablesDatabase("MEMORY", true, false, &Freed);
  DatabaseDataRegistry()->Add(Db);

  EXPECT_TRUE(Db->GetTablesInfo(true).empty());
  EXPECT_FALSE(Db->TableExists(nullptr, u""));
  TMdbTableData* Orders = Open(*Db, u"Orders");
  TMdbTableData* Customers = Open(*Db, u"customers");
  EXPECT_EQ(Open(*Db, u"ORDERS"), Orders);  // found again by name CRC, not created twice
  EXPECT_EQ(Db->TableDataCount(), 2);
  EXPECT_TRUE(Db->TableExists(nullptr, u"CUSTOMERS"));
  EXPECT_FALSE(Db->TableExists(nullptr, u"Items"));

  Orders->ChangeTableState(ltoInsert);
  EXPECT_EQ(Db->GetTableState(u"orders").TableState, 1u);
  EXPECT_EQ(Db->GetTableState(u"Items").TableState, 0u);

  TMdbWideStringList List;
  Db->GetTablesList(nullptr, &List);
  ASSERT_EQ(List.Count(), 2);
  EXPECT_EQ(List.Strings(0), u"Orders");
  const TMdbTableInfoArray Sorted = Db->GetTablesInfo(true);
  ASSERT_EQ(Sorted.size(), 2u);
  EXPECT_EQ(Sorted[0].TableName, u"customers");
  EXPECT_EQ(Sorted[1].TableState.TableState, 1u);

  // A claimed table the database is asked to free goes; the name then leads nowhere.
  {
    TMdbTableClaim Claim(Handle(*Db, u"CUSTOMERS", nullptr));
    EXPECT_EQ(Claim.Table(), Customers);
    Claim.Free();
  }
  EXPECT_FALSE(Handle(*Db, u"customers", nullptr));
  EXPECT_EQ(Db->TableDataCount(), 1);
  EXPECT_FALSE(Db->TableExists(nullptr, u"customers"));

  // Shutdown frees the registered databases and with them their tables.
  MdbFreeDatabaseDataRegistry();
  EXPECT_EQ(Freed, 1);
  EXPECT_EQ(DatabaseDataRegistry(), nullptr);
}

// A claim on a table (what a drop needs) is granted only while no other session holds a handle on it:
// it waits for them, bounded by the lock wait, and is refused with 11893 after it. While it stands,
// another session's new handle waits for it to end and then finds what is left; the claiming session's
// own handles neither stop it nor wait.
TEST_F(MdbDatabaseDataTest, ClaimWaitsForOtherSessionsHandles) {
  TTablesDatabase Db("MEMORY", true, false);
  Db.FLockParams = {50, 1};  // a 50 ms wait
  TMdbBaseSession A, B;
  A.SessionID = 1;
  B.SessionID = 2;
  TMdbTableData* T = Open(Db, u"T");

  TMdbTableHandle HeldByB = Handle(Db, u"T", &B);
  ASSERT_EQ(HeldByB.get(), T);
  EXPECT_EQ(CodeOf([&] { TMdbTableClaim Claim(Handle(Db, u"T", &A)); }), 11893);
  {
    // The session's own second handle does not stand in its way.
    TMdbTableHandle OwnOther = Handle(Db, u"T", &B);
    TMdbTableClaim Claim(Handle(Db, u"T", &B));
    EXPECT_EQ(Claim.Table(), T);
  }

  // B lets go while A waits: the claim is granted.
  std::thread Release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    HeldByB.Reset();
  });
  Db.FLockParams = {5000, 1};
  {
    std::optional<TMdbTableClaim> Claim;
    Claim.emplace(Handle(Db, u"T", &A));
    Release.join();
    EXPECT_EQ(Claim->Table(), T);
    // B waits for the claim; it ends without a free and B finds the table again.
    std::atomic<bool> Looked{false};
    TMdbTableHandle Found;
    std::thread Finder([&] {
      Found = Handle(Db, u"T", &B);
      Looked = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Looked.load());
    Claim.reset();
    Finder.join();
    EXPECT_EQ(Found.get(), T);
  }
  {
    // A claim that frees the table: B's waiting look finds nothing.
    TMdbTableClaim Claim(Handle(Db, u"T", &A));
    TMdbTableHandle Found = Handle(Db, u"T", &A);  // A's own look does not wait
    Found.Reset();
    std::atomic<bool> Looked{false};
    std::thread Finder([&] {
      Found = Handle(Db, u"T", &B);
      Looked = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Claim.Free();
    Finder.join();
    EXPECT_TRUE(Looked.load());
    EXPECT_FALSE(Found);
  }
  EXPECT_EQ(Db.TableDataCount(), 0);
}

// A session that holds a handle on the table when another session's claim comes is one the claim waits
// for: it takes its further handles at once (a statement opening the table again as it goes on) and
// the claim is granted once it let go of all of them. Kept from them, it waited for the claim while the
// claim waited for it, and both were refused after the lock wait.
TEST_F(MdbDatabaseDataTest, ASessionHoldingTheTableTakesMoreWhileAClaimWaitsForIt) {
  TTablesDatabase Db("MEMORY", true, false);
  Db.FLockParams = {20000, 1};
  TMdbBaseSession A, B;
  A.SessionID = 1;
  B.SessionID = 2;
  TMdbTableData* T = Open(Db, u"T");
  TMdbTableHandle First = Handle(Db, u"T", &B);
  ASSERT_EQ(First.get(), T);
  int Refused = -1;
  std::thread Claimer([&] {
    Refused = CodeOf([&] {
      TMdbTableClaim Claim(Handle(Db, u"T", &A));
      Claim.Free();
    });
  });
  EXPECT_TRUE(testwaits::Until([&] { return Db.ClaimCount() > 0; }, std::chrono::seconds(20)));
  int Second = -1;
  {
    TMdbTableHandle Next;
    Second = CodeOf([&] { Next = Handle(Db, u"T", &B); });
    EXPECT_EQ(Next.get(), T);
  }
  First.Reset();
  Claimer.join();
  EXPECT_EQ(Second, 0);
  EXPECT_EQ(Refused, 0);
  EXPECT_EQ(Db.TableDataCount(), 0);
}

// A session's hold of a name (a rebuild's): it waits out the other sessions' handles taken before it;
// while it stands another session's look at the table waits for it (refused after the wait, the table
// found once it ends), a second session's hold of the name waits too, and the holder's own looks go
// through. A private hold's table is not there for other sessions at all; a held name whose table is
// away for a moment (a rebuild's swap) is still there for them, and waited for.
TEST_F(MdbDatabaseDataTest, HoldsKeepTheTableAndItsNameToTheirSession) {
  TTablesDatabase Db("MEMORY", true, false);
  Db.FLockParams = {50, 1};  // a 50 ms wait
  TMdbBaseSession A, B;
  A.SessionID = 1;
  B.SessionID = 2;
  TMdbTableData* T = Open(Db, u"T");
  {
    const TMdbTableHandle HeldByB = Handle(Db, u"T", &B);
    EXPECT_EQ(CodeOf([&] { Db.HoldTableName(1, u"T", false); }), 11893);
  }
  EXPECT_EQ(Handle(Db, u"T", &B).get(), T);

  Db.HoldTableName(1, u"T", false);
  EXPECT_EQ(Handle(Db, u"T", &A).get(), T);
  EXPECT_EQ(CodeOf([&] { Handle(Db, u"T", &B); }), 11913);
  EXPECT_EQ(CodeOf([&] { Db.HoldTableName(2, u"T", false); }), 11893);
  EXPECT_TRUE(Db.TableExists(&B, u"T"));
  Db.FLockParams = {5000, 1};
  std::thread Release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Db.ReleaseTableName(1, u"T");
  });
  EXPECT_EQ(Handle(Db, u"T", &B).get(), T);
  Release.join();

  Db.HoldTableName(1, u"T", true);
  EXPECT_FALSE(Db.TableExists(&B, u"T"));
  EXPECT_TRUE(Db.TableExists(&A, u"T"));
  EXPECT_FALSE(Handle(Db, u"T", &B));
  TMdbWideStringList Names(0, 10, 100);
  Db.GetTablesList(&B, &Names);
  EXPECT_EQ(Names.Count(), 0);
  EXPECT_TRUE(Db.GetTablesInfo(false).empty());
  EXPECT_EQ(Handle(Db, u"T", &A).get(), T);
  Db.ReleaseTableName(1, u"T");
  EXPECT_TRUE(Db.TableExists(&B, u"T"));

  Db.FLockParams = {50, 1};
  Db.HoldTableName(1, u"N", false);
  EXPECT_TRUE(Db.TableExists(&B, u"N"));
  EXPECT_EQ(CodeOf([&] { Handle(Db, u"N", &B); }), 11913);
  EXPECT_EQ(CodeOf([&] { Db.AcquireAllTableData(&B); }), 11913);
  Db.ReleaseTableName(1, u"N");
  EXPECT_FALSE(Db.TableExists(&B, u"N"));
  EXPECT_FALSE(Handle(Db, u"N", &B));
  EXPECT_EQ(Db.AcquireAllTableData(&B).size(), 1u);
}

// A hold of a table with its key partners (a rebuild's) asked for while another session drops one of
// the partners: the hold waits for the drop, and the drop, once through, leaves nothing of the table,
// neither while the hold still waits for its other tables nor once it is granted. The name is free for a
// new table at once, and the hold takes the new table only when it still waits when it comes. The hold
// used to keep the dropped partner's name to itself until released: a new table of it was refused
// (12623) as if the dropped one stood.
TEST_F(MdbDatabaseDataTest, APartnerDroppedBeforeItsHoldIsGrantedLeavesItsNameFree) {
  struct TCase {
    bool StillWaiting;  // the dropping session holds the other table too, so the hold is not granted yet
    std::vector<String> Held;
  };
  const TCase Cases[] = {{false, {u"P"}}, {true, {u"P", u"C"}}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.StillWaiting ? "the hold still waiting" : "the hold granted");
    TTablesDatabase Db("MEMORY", true, false);
    Db.FLockParams = {5000, 1};
    TMdbBaseSession A, B;
    A.SessionID = 1;
    B.SessionID = 2;
    const TMdbTableData* P = Open(Db, u"P");
    Open(Db, u"C");
    TMdbTableHandle HeldC = Handle(Db, u"C", &B);
    TMdbTableHandle HeldP = Case.StillWaiting ? Handle(Db, u"P", &B) : TMdbTableHandle();
    std::vector<String> Held;
    int HoldRefused = 0;
    std::thread Holder([&] { HoldRefused = CodeOf([&] { Held = Db.HoldTableNames(A.SessionID, {u"P", u"C"}, false, true); }); });
    // The drop comes once the hold stands and waits for it.
    testwaits::Until([&] { return Db.HeldByOthers(P, B.SessionID); }, std::chrono::seconds(20));
    ASSERT_TRUE(Db.HeldByOthers(P, B.SessionID));
    {
      TMdbTableClaim Drop(std::move(HeldC));
      Drop.Free();
    }
    if (!Case.StillWaiting) Holder.join();
    EXPECT_FALSE(Db.TableExists(&B, u"C"));
    TMdbCursor Make;
    Make.FTableName = u"C";
    Make.SetSession(&B);
    int Refused = 0;
    try {
      TMdbTableClaim Made = Db.CreateClaimedTableData(&Make);
      Made.Keep().Reset();
    } catch (const EMdbException& E) {
      Refused = E.NativeError;
    }
    EXPECT_EQ(Refused, 0);
    EXPECT_TRUE(Db.TableExists(&B, u"C"));
    if (Case.StillWaiting) {
      HeldP.Reset();
      Holder.join();
    }
    EXPECT_EQ(HoldRefused, 0);
    EXPECT_EQ(Held, Case.Held);
    for (const String& Name : Held) Db.ReleaseTableName(A.SessionID, Name);
    EXPECT_EQ(Db.TableDataCount(), 2);
  }
}

TEST_F(MdbDatabaseDataTest, BaseAnswersAndRefusals) {
  TTablesDatabase Db("MEMORY", true, false);
  Db.FDatabaseNameUnicode = u"MEMORY";
  EXPECT_FALSE(Db.IsDatabaseEncrypted(nullptr));
  EXPECT_TRUE(Db.IsDatabaseEncryptedByPassword(nullptr));
  EXPECT_EQ(Db.FindView(nullptr, u"V"), nullptr);
  EXPECT_EQ(CodeOf([&] { Db.CreateView(nullptr, u"V", nullptr); }), 12562);
  EXPECT_EQ(CodeOf([&] { Db.DropView(nullptr, u"V", false); }), 12563);

  String SQL;
  TMdbWideStringList Names, Scripts;
  const std::pair<int, std::function<void()>> StoredFunctionCases[] = {
      {12006, [&] { Db.CreateStoredFunction(static_cast<TMdbBaseSession*>(nullptr), u"x"); }},
      {12105, [&] { Db.CreateStoredFunction(static_cast<TMdbStoredFunction*>(nullptr), u"x"); }},
      {12107, [&] { TMdbStoredFunction* F = nullptr; Db.ParseStoredFunction(nullptr, nullptr, nullptr, F, SQL); }},
      {12007, [&] { Db.DropStoredFunction(nullptr, u"f"); }},
      {12208, [&] { Db.AlterStoredFunction(nullptr, u"f", u"x"); }},
      {12224, [&] { Db.AlterStoredFunctionRename(nullptr, u"f", u"g"); }},
      {12008, [&] { Db.ExecuteStoredFunction(nullptr, u"f", nullptr, nullptr); }},
      {12009, [&] { Db.FindStoredFunction(u"f"); }},
      {12476, [&] { Db.GetStoredFunctionByName(u"f", nullptr); }},
      {12010, [&] { Db.GetStoredFunctions(static_cast<TStrings*>(nullptr), nullptr, true); }},
      {12011, [&] { Db.GetStoredFunctions(&Names, &Scripts, true); }},
      {12138, [&] { Db.ExportStoredFunctionsToSQL(SQL); }},
  };
  SQL = u"kept";
  for (const auto& [Code, Body] : StoredFunctionCases) EXPECT_EQ(CodeOf(Body), Code);
  EXPECT_TRUE(SQL.empty());  // the parse clears the script before it fails
  TMdbExpressions* Params = nullptr;
  EXPECT_EQ(Db.ParseStoredFunctionParams(nullptr, nullptr, nullptr, nullptr, Params), nullptr);
  try {
    Db.FindStoredFunction(u"f");
  } catch (const EMdbException& E) {
    EXPECT_NE(E.Message().find(u"DatabaseName = 'MEMORY', DatabaseNameUnicode = 'MEMORY', InMemory = True"), String::npos);
  }

  TMdbDatabaseData Base;
  TMdbCursor C;
  C.FTableName = u"T";
  EXPECT_EQ(CodeOf([&] { Base.FindOrCreateTableData(&C); }), 30339);
}

}  // namespace
