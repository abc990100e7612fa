// Transactions through a local session and cursor on an indexed memory table with a BLOB field: a
// rollback of inserts, updates and deletes that split and merge index pages leaves records, BLOB
// blocks and keys exactly as they were; a commit keeps them; the session's codes. Beside them, what
// must hold around a transaction: a set update or delete that fails part-way changes nothing, inside
// a transaction or not; a table a transaction lists is not loaded over; and a cursor that keeps a
// table's data object while closed forgets it when another cursor frees it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engines/mdb/runtime/MdbContainers.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbBTreeIndex.h"
#include "engines/mdb/storage/MdbCache.h"
#include "engines/mdb/storage/MdbConstraints.h"
#include "engines/mdb/storage/MdbEngine.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbManagers.h"
#include "engines/mdb/storage/MdbTableData.h"
#include "MdbStorageTestSupport.h"
#include "platform/sys/CodePage.h"

namespace {

class MdbTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::SetSystemCodePage(936);
    MdbEngineStartup();
    Session.InMemory = true;
    Session.FDatabaseName = Session.FDatabaseFileName = "MEMORY";
    Session.SetConnected(true);
    AddField(Fields, u"ID", aftInteger);
    AddField(Fields, u"Note", aftWideMemo);
    AddIndex(Indexes, u"ByID", u"ID");
    Cursor = Session.CreateLocalCursor(u"T");
    Cursor->FInMemory = true;
    Cursor->OpenTableByFieldDefs(&Fields, &Indexes, nullptr);
    Cursor->UseOwnRecordBuffer();
  }
  void TearDown() override {
    Cursor->CloseTable();
    Cursor.reset();
    Fields.Clear();
    Indexes.Clear();
    Session.SetConnected(false);
    MdbEngineShutdown();
  }

  void SetNote(std::int32_t Id, bool ToInsert) {
    if (Id % 5 == 0) return;  // every fifth record has no note
    const std::u16string Note = u"note " + std::u16string(static_cast<std::size_t>(Id % 37), u'x') +
                                std::u16string(1, static_cast<char16_t>(u'A' + Id % 26));
    TMdbStream* S = Cursor->InternalCreateBlobStream(ToInsert, 1, bomWrite);
    S->Write(Note.data(), static_cast<Int64>(Note.size() * 2));
    S->SetModified(true);
    Cursor->InternalCloseBLOB(1);
  }
  void Insert(std::int32_t Id) {
    Byte* B = Cursor->CurrentRecordBuffer();
    Cursor->InternalInitRecord(B, true);
    Cursor->SetFieldData(0, &Id, B);
    SetNote(Id, true);
    Cursor->InternalPost(true);
  }
  // Moves to the n-th record in physical order (0-based).
  void MoveTo(std::int32_t n) {
    Cursor->InternalFirst();
    for (std::int32_t i = 0; i <= n; ++i) ASSERT_EQ(Cursor->GetRecordBuffer(grmNext), grrOK);
  }
  void Update(std::int32_t n, std::int32_t NewId) {
    MoveTo(n);
    Cursor->InternalEdit();
    Cursor->SetFieldData(0, &NewId, Cursor->CurrentRecordBuffer());
    SetNote(NewId, false);
    Cursor->InternalPost(false);
  }
  void Delete(std::int32_t n) {
    MoveTo(n);
    Cursor->InternalDelete();
  }
  std::unique_ptr<TMdbLocalCursor> NewCursor(const String& Table = u"T") {
    std::unique_ptr<TMdbLocalCursor> C = Session.CreateLocalCursor(Table);
    C->FInMemory = true;
    return C;
  }
  // T again, empty, with its index unique (a unique constraint over it).
  void RecreateWithUniqueKeys() {
    Cursor->CloseTable();
    Cursor->DeleteTable(false);
    Indexes.GetDef(0)->FUnique = true;
    TMdbConstraintDefs Unique;
    TMdbConstraintDefUnique* U = Unique.AddUnique();
    U->SetName(u"UniqueID");
    U->IndexName = u"ByID";
    U->Columns.push_back({u"ID", 0});
    Cursor->OpenTableByFieldDefs(&Fields, &Indexes, &Unique);
    Cursor->UseOwnRecordBuffer();
  }

  // Everything a rollback must put back: records in physical order with their BLOB bytes, the index
  // order, the live BLOB blocks, and an intact B-tree.
  std::string Dump(bool WithLiveBlobCount = true) {
    TMdbTableData* T = Cursor->TableData();
    const std::int32_t IndexID = T->IndexManager()->IndexDefs().GetDef(0)->ObjectID();
    auto* Index = dynamic_cast<TMdbBTreeIndex*>(T->IndexManager()->OpenIndex(IndexID));
    EXPECT_NE(Index, nullptr);
    if (Index) Index->CheckIntegrity(Session.SessionID);
    const TMdbFieldDef& Note = *T->FieldDefs().GetDef(1);
    const TMdbFieldDef& Id = *T->FieldDefs().GetDef(0);
    std::string Out;
    std::vector<Byte> Buf(static_cast<std::size_t>(T->CalcRecordSize()));
    for (std::int32_t Order : {-1, IndexID}) {
      TMdbNavigationInfo N;
      N.IndexID = Order;
      N.RecordBuffer = Buf.data();
      N.FirstPosition = true;
      N.GetRecordMode = grmNext;
      for (;;) {
        T->InternalGetRecordBuffer(Session.SessionID, N);
        if (N.GetRecordResult != grrOK) break;
        std::int32_t v;
        std::memcpy(&v, Buf.data() + Id.FMemoryOffset, 4);
        const std::int32_t Slot = N.RecordID.PageNo;
        Out += std::to_string(Slot) + ":" + std::to_string(v);
        if (!IsRecordFieldNull(Buf.data(), 1)) {
          const std::uint32_t h = GetBlobHandle(Buf.data(), Note.FMemoryOffset);
          const auto* P = static_cast<const char*>(T->Blobs().Get(h));
          Out += P ? "=" + std::string(P, static_cast<std::size_t>(T->Blobs().Size(h))) : "=<dangling>";
        }
        Out += ";";
      }
      Out += "|";
    }
    // Inside a transaction the blocks its changes replaced stay until it ends.
    return WithLiveBlobCount ? Out + std::to_string(T->Blobs().LiveCount()) : Out;
  }

  TMdbLocalSession Session;
  TMdbFieldDefs Fields;
  TMdbIndexDefs Indexes;
  std::unique_ptr<TMdbLocalCursor> Cursor;
};

}  // namespace

// Inserts that split index pages, updates of keys and notes (one set NULL, one note given), and
// deletes that merge pages, inside a transaction: rolled back, everything is as before; the same
// changes committed stay, and a later rollback of nothing changes nothing.
TEST_F(MdbTransactionTest, RollbackPutsRecordsBlobsAndKeysBack) {
  for (std::int32_t i = 0; i < 800; ++i) Insert(i * 2);
  const std::string Before = Dump();
  auto Changes = [&] {
    for (std::int32_t i = 0; i < 700; ++i) Insert(i * 2 + 1);      // splits
    for (std::int32_t n = 0; n < 300; n += 3) Update(n, 5000 + n);  // keys move, notes change
    Update(10, 10);                                                 // a note set NULL
    Update(11, 7771);                                               // a note given
    for (std::int32_t k = 0; k < 600; ++k) Delete(k % 7 == 0 ? 0 : 400);  // merges
    Delete(0);                                                       // the first
  };
  Session.StartTransaction();
  EXPECT_TRUE(Session.GetInTransaction());
  Changes();
  const std::string Changed = Dump(false);
  EXPECT_NE(Changed, Before);
  Session.Rollback();
  EXPECT_FALSE(Session.GetInTransaction());
  EXPECT_EQ(Dump(), Before);

  // Outside a transaction the same changes give the same table; committed, they stay.
  Session.StartTransaction();
  Changes();
  Session.Commit(false);
  EXPECT_EQ(Dump(false), Changed);
  const std::string Committed = Dump();
  Session.StartTransaction();
  Session.Rollback();
  EXPECT_EQ(Dump(), Committed);
}

// A commit is all or nothing: two tables changed in one transaction, and the second cannot be
// written (a pending index page of it lost its bytes). The commit raises, and the first table, which
// would have been written before the second was looked at, is as before the transaction too.
TEST_F(MdbTransactionTest, ACommitThatFailsOnTheSecondTableLeavesBothAsBefore) {
  std::unique_ptr<TMdbLocalCursor> Second = NewCursor(u"U");
  Second->OpenTableByFieldDefs(&Fields, &Indexes, nullptr);
  Second->UseOwnRecordBuffer();
  // The fixture's helpers work on Cursor: the second table's cursor takes its place for a while.
  const auto OnSecond = [&](const std::function<void()>& Work) {
    std::swap(Cursor, Second);
    Work();
    std::swap(Cursor, Second);
  };
  const auto Fill = [&] {
    for (std::int32_t i = 0; i < 200; ++i) Insert(i * 2);
  };
  const auto Change = [&] {
    for (std::int32_t i = 0; i < 300; ++i) Insert(i * 2 + 1);  // splits
    Update(4, 9000);
    Delete(7);
  };
  Fill();
  OnSecond(Fill);
  const std::string FirstBefore = Dump();
  std::string SecondBefore;
  OnSecond([&] { SecondBefore = Dump(); });

  Session.StartTransaction();
  Change();  // the first table joins first, so it would commit first
  OnSecond(Change);
  TMdbTableCache* Pending = Second->TableData()->Cache();
  ASSERT_NE(Pending, nullptr);
  ASSERT_GT(Pending->UpdatedCount(), 0);
  Pending->UpdatedPages()->GetValue(Pending->UpdatedCount() - 1)->FreeAndNilPageBuffer();
  EXPECT_EQ(NativeCodeOf([&] { Session.Commit(false); }), 12295);
  EXPECT_FALSE(Session.GetInTransaction());
  // (Compared as truth values: the dumps of two hundred noted records are too long to print.)
  EXPECT_TRUE(Dump() == FirstBefore) << "the first table kept the failed transaction's changes";
  OnSecond([&] { EXPECT_TRUE(Dump() == SecondBefore) << "the second table kept changes"; });

  // Both tables take the next transaction and commit it whole.
  Session.StartTransaction();
  Change();
  OnSecond(Change);
  Session.Commit(false);
  EXPECT_TRUE(Dump() != FirstBefore);
  OnSecond([&] { EXPECT_TRUE(Dump() != SecondBefore); });
  Second->CloseTable();
}

// Deleting every record and inserting others, rolled back: the emptied record store comes back.
TEST_F(MdbTransactionTest, RollbackOfATableEmptiedRecordByRecord) {
  for (std::int32_t i = 0; i < 50; ++i) Insert(i);
  const std::string Before = Dump();
  Session.StartTransaction();
  for (std::int32_t i = 0; i < 50; ++i) Delete(i % 2 == 0 ? 0 : (49 - i) / 2);
  EXPECT_EQ(Cursor->GetRecordCount(), 0);
  for (std::int32_t i = 0; i < 5; ++i) Insert(100 + i);
  Session.Rollback();
  EXPECT_EQ(Dump(), Before);
  // A transaction left open when the session goes is rolled back.
  Session.StartTransaction();
  Delete(3);
  Insert(999);
  Session.FTransaction.reset();
  EXPECT_EQ(Dump(), Before);
}

// A table an open transaction lists is neither deleted nor emptied, even with no cursor on it: the
// rollback still puts its records back.
TEST_F(MdbTransactionTest, TableHeldByATransactionIsNotDeletedOrEmptied) {
  for (std::int32_t i = 0; i < 10; ++i) Insert(i);
  const std::string Before = Dump();
  Session.StartTransaction();
  Delete(2);
  Insert(50);
  Cursor->CloseTable();
  std::unique_ptr<TMdbLocalCursor> Other = Session.CreateLocalCursor(u"T");
  Other->FInMemory = true;
  EXPECT_EQ(NativeCodeOf([&] { Other->DeleteTable(false); }), 10838);
  EXPECT_EQ(NativeCodeOf([&] { Other->EmptyTable(); }), 10072);
  EXPECT_EQ(NativeCodeOf([&] { Other->CreateTable(&Fields, &Indexes, nullptr); }), 10838);
  Session.Rollback();
  Cursor->OpenTableByFieldDefs(&Fields, &Indexes, nullptr);
  EXPECT_EQ(Dump(), Before);
}

TEST_F(MdbTransactionTest, SessionCodes) {
  EXPECT_EQ(NativeCodeOf([&] { Session.Commit(false); }), 10816);
  EXPECT_EQ(NativeCodeOf([&] { Session.Rollback(); }), 10818);
  Session.StartTransaction();
  EXPECT_EQ(NativeCodeOf([&] { Session.StartTransaction(); }), 10814);
  Session.Commit(false);
  EXPECT_FALSE(Session.GetInTransaction());
}

// A set update that a unique key refuses at its second record, and one that also lets go of the
// records' notes: the first record keeps its value, its key and its note, outside a transaction and
// inside one (which then commits, or rolls back, what it did before).
TEST_F(MdbTransactionTest, AFailedSetUpdateLeavesRecordsBlobsAndKeysAsBefore) {
  RecreateWithUniqueKeys();
  for (std::int32_t i = 1; i <= 6; ++i) Insert(i);
  TMdbVariant Seven(bftSignedInt32);
  Seven.SetAsInteger(7);
  TMdbVariant Null;
  const struct {
    const char* What;
    std::vector<std::pair<const char16_t*, TMdbVariant*>> Set;
  } Updates[] = {
      {"a key", {{u"ID", &Seven}}},
      {"a key and the note", {{u"Note", &Null}, {u"ID", &Seven}}},
  };
  enum class TEnd { None, Commit, Rollback };
  std::int32_t Added = 100;
  for (const auto& U : Updates) {
    for (TEnd End : {TEnd::None, TEnd::Commit, TEnd::Rollback}) {
      SCOPED_TRACE(std::string(U.What) + " / " + std::to_string(int(End)));
      const std::string Before = Dump();
      if (End != TEnd::None) {
        Session.StartTransaction();
        Insert(Added++);  // a change of the transaction's own before the failing one
      }
      const std::string Started = Dump(false);
      TMdbWideStringList Names;
      std::vector<TMdbVariant*> Values;
      for (const auto& [Name, Value] : U.Set) {
        Names.Add(Name, false);
        Values.push_back(Value);
      }
      EXPECT_EQ(NativeCodeOf([&] { Cursor->UpdateVisibleRecords(&Names, Values, false); }), 30320);
      EXPECT_EQ(Dump(false), Started);
      if (End == TEnd::Commit) {
        Session.Commit(false);
        EXPECT_EQ(Dump(false), Started);
      } else {
        if (End == TEnd::Rollback) Session.Rollback();
        EXPECT_EQ(Dump(), Before);
      }
    }
  }
}

// A table an open transaction lists is not loaded over: the load is refused, and the transaction's
// commit or rollback finds the table it changed. Once the transaction ended the load goes through.
TEST_F(MdbTransactionTest, ALoadIsRefusedWhileATransactionListsTheTable) {
  for (std::int32_t i = 0; i < 10; ++i) Insert(i);
  TMdbMemoryStream Saved;
  NewCursor()->SaveTableToStream(&Saved, acaNone, 0, 0, true, false);
  const std::string Before = Dump();
  for (const bool Commit : {true, false}) {
    SCOPED_TRACE(Commit ? "commit" : "rollback");
    Session.StartTransaction();
    Insert(50);
    Cursor->CloseTable();
    Saved.SetPosition(0);
    EXPECT_EQ(NativeCodeOf([&] { NewCursor()->LoadTableFromStream(&Saved); }), 10838);
    if (Commit) Session.Commit(false);
    else Session.Rollback();
    Cursor->OpenTableByFieldDefs(&Fields, &Indexes, nullptr);
    EXPECT_EQ(Dump(false).find(":50;") != std::string::npos, Commit);
    Cursor->CloseTable();
    Saved.SetPosition(0);
    NewCursor()->LoadTableFromStream(&Saved);
    Cursor->OpenTableByFieldDefs(&Fields, &Indexes, nullptr);
    EXPECT_EQ(Dump(), Before);
  }
}

// A design-time open with other definitions re-creates an empty table, but not one whose records an
// open transaction deleted: its rollback brings them back into the table they came from.
TEST_F(MdbTransactionTest, ADesignTimeOpenDoesNotRecreateATableATransactionEmptied) {
  for (std::int32_t i = 0; i < 5; ++i) Insert(i);
  const std::string Before = Dump();
  Session.StartTransaction();
  for (std::int32_t i = 0; i < 5; ++i) Delete(0);
  Cursor->CloseTable();
  TMdbFieldDefs Other;
  Other.Assign(Fields);
  TMdbFieldDef* F = Other.AddCreated();
  F->SetName(u"Extra");
  F->SetFieldDefDataType(aftInteger, 0);
  auto Designer = NewCursor();
  Designer->SetDesignMode(true);
  Designer->OpenTableByFieldDefs(&Other, &Indexes, nullptr);
  EXPECT_EQ(Designer->FieldDefs().Count(), Fields.Count());
  Designer->CloseTable();
  Session.Rollback();
  Cursor->OpenTableByFieldDefs(&Fields, &Indexes, nullptr);
  EXPECT_EQ(Dump(), Before);
}

// A closed cursor that keeps a table's data object (it created the table, or saved it and was told
// not to close it) forgets the object when another cursor deletes the table, loads over it or
// creates it anew; closing or freeing the first cursor afterwards touches nothing that is gone.
TEST_F(MdbTransactionTest, AClosedCursorForgetsTableDataAnotherCursorFreed) {
  TMdbMemoryStream Saved;
  NewCursor(u"U")->CreateTable(&Fields, &Indexes, nullptr);
  NewCursor(u"U")->SaveTableToStream(&Saved, acaNone, 0, 0, false, false);
  const struct {
    const char* What;
    std::function<void(TMdbLocalCursor*)> Keep;
    std::function<void()> Free;
  } Cases[] = {
      {"created, deleted", [&](TMdbLocalCursor* C) { C->CreateTable(&Fields, &Indexes, nullptr); },
       [&] { NewCursor(u"U")->DeleteTable(false); }},
      {"created, loaded over",
       [&](TMdbLocalCursor* C) { C->CreateTable(&Fields, &Indexes, nullptr); },
       [&] {
         Saved.SetPosition(0);
         NewCursor(u"U")->LoadTableFromStream(&Saved);
       }},
      {"created, created anew", [&](TMdbLocalCursor* C) { C->CreateTable(&Fields, &Indexes, nullptr); },
       [&] { NewCursor(u"U")->CreateTable(&Fields, nullptr, nullptr); }},
      {"saved and kept, deleted",
       [&](TMdbLocalCursor* C) {
         TMdbMemoryStream S;
         C->SaveTableToStream(&S, acaNone, 0, 0, false, true);
       },
       [&] { NewCursor(u"U")->DeleteTable(false); }},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    auto First = NewCursor(u"U");
    if (!Session.TableExists(u"U")) NewCursor(u"U")->CreateTable(&Fields, &Indexes, nullptr);
    Case.Keep(First.get());
    ASSERT_NE(First->TableData(), nullptr);
    Case.Free();
    EXPECT_EQ(First->TableData(), nullptr);
    EXPECT_EQ(NativeCodeOf([&] { First->DeleteAllIndexes(); }), 12143);
    First->CloseTable();
    First.reset();
    if (!Session.TableExists(u"U")) NewCursor(u"U")->CreateTable(&Fields, &Indexes, nullptr);
  }
}
