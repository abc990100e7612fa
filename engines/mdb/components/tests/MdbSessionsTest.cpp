// The session list, the sessions, the start-up and the database component.
#include <cstdlib>
#include <memory>
#include <string>

#include "MdbComponentsTestSupport.h"
#include "engines/mdb/components/MdbDatabase.h"
#include "engines/mdb/storage/MdbDatabaseData.h"
#include "platform/db/DataSet.h"
#include "platform/rtl/SysUtils.h"

namespace {

class MdbSessions : public MdbComponentsTest {};

TEST_F(MdbSessions, StartUpLeavesTheDefaultSessionStoppedAndBothDatabasesRegistered) {
  ASSERT_NE(Sessions(), nullptr);
  EXPECT_EQ(Sessions()->Count(), 1);
  TMdbSession* Default = GetDefaultSession();
  ASSERT_NE(Default, nullptr);
  EXPECT_EQ(Default->SessionName(), "Default");
  EXPECT_FALSE(Default->Active());
  EXPECT_TRUE(Default->IsDefault());
  ASSERT_EQ(DatabaseDataRegistry()->Count(), 2);
  EXPECT_EQ(DatabaseDataRegistry()->Get(0)->FDatabaseName, "MEMORY");
  EXPECT_EQ(DatabaseDataRegistry()->Get(1)->FDatabaseName, "TEMP");
  EXPECT_EQ(MdbErrorOf([] { GetCurrentSessionHandle(); }), 20007);
}

TEST_F(MdbSessions, LookupsByName) {
  struct Case {
    AnsiString Name;
    bool Default;
  };
  for (const Case& C : {Case{"", true}, Case{"default", true}, Case{"DEFAULT", true}}) {
    EXPECT_EQ(Sessions()->GetSessionByName(C.Name) == GetDefaultSession(), C.Default) << C.Name;
  }
  EXPECT_EQ(Sessions()->FindSession("Other"), nullptr);
  EXPECT_EQ(MdbErrorOf([] { Sessions()->GetSessionByName("Other"); }), 20002);
  EXPECT_NE(MessageOf([] { Sessions()->GetSessionByName("Other"); }).find("Invalid session name 'Other'"),
            std::string::npos);
}

// Session and database names are one name exactly when the locale's comparison without case takes
// them for one (AnsiSameText), as the session list and a session's look-ups see them: found, refused
// as a duplicate, or told apart, over every pair of a sweep of names (letter case, accents, full-width
// letters, Chinese, blanks).
TEST_F(MdbSessions, NamesAreOneNameExactlyWhenTheLocaleComparesThemEqual) {
  const std::u16string Names[] = {u"Alpha", u"ALPHA", u"alpha", u"Alpha ", u"Alp", u"Caf\u00E9", u"CAF\u00C9",
                                  u"Cafe", u"\uFF21\uFF4C\uFF50\uFF48\uFF41", u"\u4E2D\u6587",
                                  u"\u4E2D\u6587 ", u"\u00C5ngstr\u00F6m", u"\u00E5NGSTR\u00D6M"};
  for (const std::u16string& A : Names)
    for (const std::u16string& B : Names) {
      const AnsiString NameA = StringToAnsi(A), NameB = StringToAnsi(B);
      // Compared as the 8-bit names the components keep.
      const bool Same = AnsiSameText(AnsiToString(NameA), AnsiToString(NameB));
      SCOPED_TRACE(StringToUTF8(A) + " / " + StringToUTF8(B));
      auto First = std::make_unique<TMdbSession>(nullptr);
      First->SetSessionName(NameA);
      EXPECT_EQ(Sessions()->FindSession(NameB) == First.get(), Same);
      auto Second = std::make_unique<TMdbSession>(nullptr);
      EXPECT_EQ(MessageOf([&] { Second->SetSessionName(NameB); }).find("Duplicate session name") != std::string::npos,
                Same);
      // A database component of the first session, found by the other spelling or not.
      auto* D = new TMdbDatabase(First.get());
      D->SetInMemory(true);
      D->SetDatabaseName(NameA);
      EXPECT_EQ(First->FindDatabase(NameB, true, false, nullptr) == D, Same);
      Second.reset();
      First.reset();
    }
}

TEST_F(MdbSessions, StartingASecondSessionStartsTheDefaultAndStoppingItGoesBack) {
  auto* Second = new TMdbSession(Owner.get());
  Second->SetSessionName("Second");
  EXPECT_THROW(Second->SetSessionName("default"), EDatabaseError);
  Second->SetActive(true);
  EXPECT_TRUE(GetDefaultSession()->Active());
  Second->Handle();
  EXPECT_EQ(Sessions()->CurrentSession(), Second);
  EXPECT_THROW(Second->SetSessionName("Third"), EDatabaseError);
  Second->SetActive(false);
  EXPECT_EQ(Sessions()->CurrentSession(), GetDefaultSession());
  GetDefaultSession()->SetActive(false);
  EXPECT_EQ(MdbErrorOf([] { GetCurrentSessionHandle(); }), 20007);
  // A session still running keeps its own handle.
  Second->LockSession(false);
  Second->UnlockSession();
  EXPECT_TRUE(Second->Active());
}

TEST_F(MdbSessions, AutoSessionNameTakesTheComponentNameAndANumber) {
  auto* S = new TMdbSession(Owner.get());
  S->SetName(u"S");
  S->SetAutoSessionName(true);
  EXPECT_EQ(S->SessionName(), "S_1");
  EXPECT_THROW(S->SetSessionName("X"), EDatabaseError);
  EXPECT_THROW(new TMdbSession(Owner.get()), EDatabaseError);
}

TEST_F(MdbSessions, OpenDatabaseByNameMakesMemoryInMemoryAndSharesTheComponent) {
  TMdbSession* Default = GetDefaultSession();
  TMdbDatabase* D = Default->OpenDatabaseByName("MEMORY", false, false, nullptr);
  ASSERT_NE(D, nullptr);
  EXPECT_TRUE(D->InMemory());
  EXPECT_FALSE(D->KeepConnection());
  EXPECT_EQ(Default->OpenDatabaseByName("MEMORY", true, false, nullptr), D);
  EXPECT_EQ(D->RefCount(), 2);
  Default->CloseDatabase(D);
  EXPECT_TRUE(D->Connected());
  Default->CloseDatabase(D);
  EXPECT_FALSE(D->Connected());
  // A database that cannot be opened gives nil and leaves no component behind.
  const std::int32_t Before = Default->DatabaseCount();
  EXPECT_EQ(Default->OpenDatabaseByName("NOWHERE", false, false, nullptr), nullptr);
  EXPECT_EQ(Default->DatabaseCount(), Before);
}

TEST_F(MdbSessions, DatabaseComponentDefaultsAndTableQueries) {
  auto* D = new TMdbDatabase(Owner.get());
  EXPECT_EQ(D->DatabaseName(), "MEMORY");
  EXPECT_TRUE(D->InMemory());
  EXPECT_TRUE(D->KeepConnection());
  EXPECT_EQ(D->Session(), GetDefaultSession());
  EXPECT_EQ(BuildVersionString(), "9.00 ");
  EXPECT_FALSE(D->TableExists(u""));
  EXPECT_FALSE(D->Connected());
  // The table reaches its database through this component, which keeps its connection.
  NewBenchmarkTable(u"Here");
  EXPECT_TRUE(D->Connected());
  D->Close();
  EXPECT_TRUE(D->TableExists(u"here"));
  EXPECT_FALSE(D->TableExists(u"There"));
  EXPECT_FALSE(D->Connected());
  D->Open();
  D->Open();
  GetDefaultSession()->CloseDatabase(D);
  EXPECT_TRUE(D->Connected());
  EXPECT_EQ(D->RefCount(), 1);
  D->Close();
  EXPECT_EQ(D->RefCount(), 0);
}

TEST_F(MdbSessions, DeleteDatabaseRefusesWhatItCannotDelete) {
  auto* D = new TMdbDatabase(Owner.get());
  D->SetInMemory(false);
  D->SetDatabaseName("file.db");
  // No file name is ever set: a file database is refused before any file is touched.
  EXPECT_EQ(MdbErrorOf([&] { D->DeleteDatabase(); }), 12167);

  auto* Busy = new TMdbDatabase(Owner.get());
  auto* User = new TMdbDatabase(Owner.get());
  User->Open();
  EXPECT_EQ(MdbErrorOf([&] { Busy->DeleteDatabase(); }), 11945);
  User->Close();
}

TEST_F(MdbSessions, CloseDataSetsClosesEachOnceAndDetachesOneStillHoldingIt) {
  TMdbTable* T = NewBenchmarkTable(u"T");
  T->Open();
  TMdbDatabase* D = T->Database();
  ASSERT_NE(D, nullptr);
  // A whole-table operation in progress holds the database through another flag.
  T->SetDatabaseFlag(3, true);
  D->Close();
  EXPECT_FALSE(T->Active());
  EXPECT_EQ(D->DataSetCount(), 0);
  EXPECT_EQ(T->Database(), nullptr);
}


// A program may free its sessions and databases as it ends: from a handler it left with atexit, or
// from the destructor of a static object. The thread's own bookkeeping of the locks it holds is gone
// by then (thread-locals end first); the frees take locks all the same and must not touch it. Each
// case runs in a child process that ends through exit(), where the sanitized build's checks turn a
// write into freed memory into an abnormal end.
class MdbSessionsDeathTest : public MdbComponentsTest {
 protected:
  // A session of its own with the memory database open through a database component it owns, and a
  // table made in it: its end frees the table's cursor, the database component and the session.
  struct TClient {
    std::unique_ptr<TMdbSession> Session;
    std::unique_ptr<TMdbTable> Table;
    TMdbDatabase* Database = nullptr;
    TClient() : Session(std::make_unique<TMdbSession>(nullptr)) {
      Session->SetSessionName("AtEnd");
      Database = new TMdbDatabase(Session.get());
      Database->SetDatabaseName("MEMORY");
      Database->SetKeepConnection(true);
      Database->Open();
      Table = std::make_unique<TMdbTable>(nullptr);
      Table->SetSessionName("AtEnd");
      Table->SetDatabaseName("MEMORY");
      Table->SetTableName(u"AtEnd");
      AddBenchmarkSchema(Table->FieldDefs());
      Table->CreateTable();
      Table->Open();
    }
    ~TClient() {
      Table.reset();
      delete Database;
      Session.reset();
    }
  };
  static inline TClient* FreedAtExit = nullptr;
  static void FreeAtExit() { delete std::exchange(FreedAtExit, nullptr); }
};

TEST_F(MdbSessionsDeathTest, SessionAndDatabaseFreedAsTheProgramEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* Name;
    void (*Leave)();
  } Cases[] = {
      {"an atexit handler",
       [] {
         FreedAtExit = new TClient;
         std::atexit(FreeAtExit);
       }},
      {"a static destructor",
       [] {
         static TClient Client;
       }},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EXIT(
        {
          // The module ends last, after what the case leaves to the program's end.
          std::atexit(MdbComponentsShutdown);
          Case.Leave();
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}
}  // namespace
