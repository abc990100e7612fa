// The main road of the engine, end to end through a session and cursors: create the seven-field
// benchmark table, post 49,999 rows, save them to a file and to a memory stream (as the all-tables
// form: Int32 count, then the table stream), empty the table, and load both back, comparing every
// field of every row.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbEngine.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbMemoryTableData.h"
#include "engines/mdb/storage/MdbTableAccess.h"
#include "MdbStorageTestSupport.h"
#include "platform/classes/Files.h"
#include "platform/sys/CodePage.h"

namespace {

// Customer ids run from 2 to 50,000 inclusive, so there are 49,999 rows, and ExpectRows, counting
// from 2, must finish at 50,001.
constexpr std::int32_t kLastCustomerID = 50000;
constexpr std::int32_t kRows = kLastCustomerID - 1;

class MdbMainRoadTest : public ::testing::Test {
 protected:
  // The steps run in this order: the code page is set, the engine starts, the session opens the
  // memory database, and then Fields is filled with the benchmark definitions that the first test
  // passes to Open.
  void SetUp() override {
    sys::SetSystemCodePage(936);
    MdbEngineStartup();
    MdbOpenDatabase(Session, {"MEMORY"});
    AddMdbBenchmarkSchema(Fields);
  }
  // Teardown runs in reverse: the definitions are cleared and the session disconnected before the
  // engine shuts down.
  void TearDown() override {
    Fields.Clear();
    Session.SetConnected(false);
    MdbEngineShutdown();
  }

  // One table operation on Customers, in its bracket.
  template <class F>
  void Run(F&& Operation) {
    MdbRunTableOperation(Session, {u"Customers"}, std::forward<F>(Operation));
  }

  // The values of one row, a pure function of the customer id.
  struct TRow {
    std::uint64_t Scalars[5];  // CustomerID, Birthdate, MaritalStatus, Salary: raw little-endian bytes
    std::string Name;
    std::u16string Address;
    std::u16string Comment;
  };
  // The output is deterministic, so ExpectRows can rebuild exactly what PostRows stored. For Id 2:
  // Name "C14", Address "Street 2", Comment "Comment of customer 2**", flag 0, Salary 2000.5.
  // Scalars[1] stays zero from the value-initialisation.
  static TRow RowOf(std::int32_t Id) {
    TRow R{};
    R.Scalars[0] = static_cast<std::uint32_t>(Id);
    // Two 32-bit halves are packed into one value. For Id 2 the low half is 700002 and the high
    // half is 1994. Id * 997 is at most 49,850,000, which fits in an int32.
    R.Scalars[2] = static_cast<std::uint64_t>(700000 + Id % 3000) | (std::uint64_t(Id * 997 % 86400000) << 32);
    // This flag is 0 or 1; ExpectRows expects any 1 to read back as 0xFFFF.
    R.Scalars[3] = Id % 2;
    const double Salary = 1000.25 * (Id % 977);
    std::memcpy(&R.Scalars[4], &Salary, 8);
    // The largest value is Id 50,000, giving "C350000", which fits the 16-char buffer that
    // ExpectRows reads into.
    R.Name = "C" + std::to_string(Id * 7 % 100000000);
    const std::string A = "Street " + std::to_string(Id);
    // The ASCII text is widened one char per UTF-16 unit; the longest value, "Street 50000", fits
    // in char16_t[32].
    R.Address.assign(A.begin(), A.end());
    // The Id % 40 stars, from 0 to 39, make the BLOB length differ from row to row.
    const std::string M = "Comment of customer " + std::to_string(Id) + std::string(Id % 40, '*');
    R.Comment.assign(M.begin(), M.end());
    return R;
  }

  void PostRows(TMdbTableOperation& Op) {
    TMdbCursor* C = &Op.Cursor();
    for (std::int32_t Id = 2; Id <= kLastCustomerID; ++Id) {
      const TRow R = RowOf(Id);
      // Each row is built in the cursor's current record buffer. The buffer is initialised first,
      // then the scalar and text fields are set.
      Byte* B = C->CurrentRecordBuffer();
      C->InternalInitRecord(B, true);
      C->SetFieldData(0, &R.Scalars[0], B);
      C->SetFieldData(1, R.Name.c_str(), B);
      C->SetFieldData(2, &R.Scalars[2], B);
      C->SetFieldData(3, &R.Scalars[3], B);
      C->SetFieldData(4, &R.Scalars[4], B);
      C->SetFieldData(5, R.Address.c_str(), B);
      // Field 6 is written through a BLOB stream. The stream is marked modified and closed before
      // Post stores the row.
      TMdbStream* S = C->InternalCreateBlobStream(true, 6, bomWrite);
      // The size is in bytes: two per UTF-16 unit.
      S->Write(R.Comment.data(), static_cast<Int64>(R.Comment.size() * 2));
      S->SetModified(true);
      C->InternalCloseBLOB(6);
      Op.Post(true);
    }
  }

  // Every row in slot order, every field compared with the generator.
  void ExpectRows() {
    TMdbTableOperation Op(Session, {u"Customers"});
    Op.Open();
    TMdbCursor* C = &Op.Cursor();
    ASSERT_EQ(C->GetRecordCount(), kRows);
    // The cursor is positioned by InternalFirst, so the first grmNext yields the first row. The
    // loop ends at the first result other than grrOK.
    C->InternalFirst();
    std::int32_t Id = 2;
    for (; C->GetRecordBuffer(grmNext) == grrOK; ++Id) {
      const TRow R = RowOf(Id);
      const Byte* B = C->CurrentRecordBuffer();
      // These fields are compared as raw bytes at their memory offset. Only the first
      // FMemoryDataSize bytes of each Scalars entry count.
      for (std::int32_t f : {0, 2, 3, 4}) {
        const TMdbFieldDef& F = *C->FieldDefs().GetDef(f);
        // A Boolean is stored as 0 or 0xFFFF, whatever non-zero value it was handed.
        const std::uint64_t Stored = f == 3 && R.Scalars[f] != 0 ? 0xFFFF : R.Scalars[f];
        ASSERT_EQ(std::memcmp(B + F.FMemoryOffset, &Stored, static_cast<std::size_t>(F.FMemoryDataSize)), 0)
            << "row " << Id << " field " << f;
      }
      char Name[16] = {};
      ASSERT_TRUE(C->GetFieldData(1, Name, B));
      ASSERT_EQ(Name, R.Name);
      char16_t Address[32] = {};
      ASSERT_TRUE(C->GetFieldData(5, Address, B));
      ASSERT_EQ(std::u16string(Address), R.Address);
      TMdbVariant V;
      C->GetFieldValue(&V, 6, false, true);
      // The variant's size is the comment's bytes plus 2. For Id 2 that is 23 units, so 46 + 2 =
      // 48. Only the first 46 bytes are compared with the text.
      ASSERT_EQ(V.DataSize(), static_cast<std::int32_t>(R.Comment.size() * 2 + 2)) << "row " << Id;
      ASSERT_EQ(std::memcmp(V.PData(), R.Comment.data(), R.Comment.size() * 2), 0);
    }
    // Id reaches 50,001 only if every generated row came back in order.
    EXPECT_EQ(Id, kLastCustomerID + 1);
  }

  TMdbLocalSession Session;
  TMdbFieldDefs Fields;
};

TEST_F(MdbMainRoadTest, CreatePostSaveEmptyAndLoadTheBenchmarkTable) {
  {
    TMdbTableOperation Op(Session, {u"Customers"});
    // Opening with Fields creates Customers from the definitions. The scope closes the operation
    // before anything is saved.
    Op.Open(&Fields);
    PostRows(Op);
  }

  const String FileName = u"MdbMainRoadTest.dat";
  {
    // The file is scoped so it is closed before it is reopened for reading below.
    TMdbFileStream File(FileName, fmCreate);
    Run([&](TMdbCursor& C) { C.SaveTableToStream(&File, acaZLIB, 0, 0, false, false); });
  }
  TMdbMemoryStream All;
  // All begins with an Int32 table count of 1. Again holds the bare table stream, so All without
  // its first 4 bytes must equal Again.
  const std::int32_t Count = 1;
  All.Write(&Count, 4);
  Run([&](TMdbCursor& C) { C.SaveTableToStream(&All, acaZLIB, 0, 0, false, false); });
  TMdbMemoryStream Again;
  Run([&](TMdbCursor& C) { C.SaveTableToStream(&Again, acaZLIB, 0, 0, false, false); });
  const auto AllBytes = StreamBytes(All);
  const auto AgainBytes = StreamBytes(Again);
  ASSERT_EQ(std::vector<Byte>(AllBytes.begin() + 4, AllBytes.end()), AgainBytes);

  // Header: signature, version 9.0, the row count, zlib, mode 0 written as 1.
  ASSERT_GE(AgainBytes.size(), 42u);
  EXPECT_EQ(std::memcmp(AgainBytes.data(), "ACS5", 4), 0);
  double Version;
  std::memcpy(&Version, AgainBytes.data() + 4, 8);
  EXPECT_EQ(Version, 9.0);
  Int64 Rows;
  std::memcpy(&Rows, AgainBytes.data() + 12, 8);
  EXPECT_EQ(Rows, kRows);
  EXPECT_EQ(AgainBytes[40], 1);
  EXPECT_EQ(AgainBytes[41], 1);

  // The table is emptied, and then a fresh operation confirms that no rows remain.
  Run([](TMdbCursor& C) { C.EmptyTable(); });
  {
    TMdbTableOperation Op(Session, {u"Customers"});
    Op.Open();
    EXPECT_EQ(Op->GetRecordCount(), 0);
  }

  {
    TMdbFileStream File(FileName, fmOpenRead);
    // The cursor is named Other, but loading sets its table name from the stream. The rows
    // therefore return to Customers, which ExpectRows reads.
    MdbRunTableOperation(Session, {u"Other"}, [&](TMdbCursor& C) {
      C.LoadTableFromStream(&File);
      EXPECT_EQ(C.FTableName, u"Customers");
    });
  }
  // The file is deleted once the load has read it, before the rows are checked.
  std::remove(StringToUTF8(FileName).c_str());
  ExpectRows();

  // The position is rewound and the count consumed, so the load starts at the table stream that
  // follows the count.
  All.SetPosition(0);
  std::int32_t Tables = 0;
  All.Read(&Tables, 4);
  ASSERT_EQ(Tables, 1);
  Run([&](TMdbCursor& C) { C.LoadTableFromStream(&All); });
  ExpectRows();

  // A corrupted signature is refused and the table it would replace stays whole.
  std::vector<Byte> Bad = AgainBytes;
  Bad[0] = 'X';
  TMdbMemoryStream BadStream;
  FillStream(BadStream, Bad, Bad.size());
  EXPECT_EQ(NativeCodeOf([&] { Run([&](TMdbCursor& C) { C.LoadTableFromStream(&BadStream); }); }), 10161);
  ExpectRows();
}

TEST_F(MdbMainRoadTest, RefusedPostStoresNothingAndKeepsTheTableDataCode) {
  TMdbFieldDefs Defs;
  Defs.Assign(Fields);
  TMdbConstraintDefs Constraints;
  // The NOT NULL constraint on CustomerID is what refuses the second post.
  Constraints.AddNotNull()->ColumnName = u"CustomerID";
  std::unique_ptr<TMdbLocalCursor> C = Session.CreateLocalCursor(u"N");
  // FInMemory is set before OpenTableByFieldDefs creates table N.
  C->FInMemory = true;
  C->OpenTableByFieldDefs(&Defs, nullptr, &Constraints);
  C->UseOwnRecordBuffer();
  auto PostWithComment = [&](const std::int32_t* Id) {
    C->InternalInitRecord(C->CurrentRecordBuffer(), true);
    C->SetFieldData(0, Id, C->CurrentRecordBuffer());
    TMdbStream* S = C->InternalCreateBlobStream(true, 6, bomWrite);
    // A second create of the same BLOB field while the first stream is open raises 10115.
    EXPECT_EQ(NativeCodeOf([&] { C->InternalCreateBlobStream(true, 6, bomWrite); }), 10115);
    S->Write(u"note", 8);
    S->SetModified(true);
    C->InternalCloseBLOB(6);
    C->InternalPost(true);
  };
  const std::int32_t One = 1;
  PostWithComment(&One);
  // The constraint's name is read back from the cursor because the expected message includes it.
  const String Name = C->ConstraintDefs().GetDef(0)->Name();
  const String Refusal = u"Error adding record, table name = N, InMemory = -1, Temporary = 0\r\nConstraint '" + Name +
                         u"' violated. Value in field 'CustomerID' cannot be null - Native error: 30026";
  try {
    // Here CustomerID is never set. The refusal must carry code -8, native error 30026 and the
    // exact message, and the count staying at 1 shows nothing was stored.
    PostWithComment(nullptr);
    ADD_FAILURE() << "the NULL CustomerID was stored";
  } catch (const EMdbRecordRefused& E) {
    EXPECT_EQ(E.ErrorCode, -8);
    EXPECT_EQ(E.NativeError, 30026);
    EXPECT_EQ(E.Message(), Refusal);
  }
  EXPECT_EQ(C->GetRecordCount(), 1);
  // The local cursor is released before table N is opened again through the bracket.
  C.reset();

  // Through the bracket the same refusal raises.
  TMdbTableOperation Op(Session, {u"N"});
  Op.Open();
  // Only the record is initialised, so CustomerID is null when Post runs.
  Op->InternalInitRecord(Op->CurrentRecordBuffer(), true);
  try {
    Op.Post(true);
    ADD_FAILURE() << "the NULL CustomerID was stored";
  } catch (const EMdbRecordRefused& E) {
    EXPECT_EQ(E.ErrorCode, -8);
    EXPECT_EQ(E.NativeError, 30026);
    EXPECT_EQ(E.Message(), Refusal);
  }
  EXPECT_EQ(Op->GetRecordCount(), 1);
  Defs.Clear();
}

// The bracket connects a closed session for one operation and closes it again, also when the
// operation raises; a session the client connected stays connected; the cursor is gone either way
// (its table is free for an exclusive cursor afterwards).
TEST_F(MdbMainRoadTest, TableOperationLeavesTheSessionAsItFoundItAndFreesItsCursor) {
  // Customers is created through the fixture's session before the loop uses a second session.
  MdbRunTableOperation(Session, {u"Customers"}, [&](TMdbCursor& C) { C.CreateTable(&Fields, nullptr, nullptr); });
  for (const bool ConnectedBefore : {true, false}) {
    SCOPED_TRACE(ConnectedBefore);
    TMdbLocalSession Other;
    if (ConnectedBefore) MdbOpenDatabase(Other, {"MEMORY"});
    else {
      // This session is left unconnected, with only the memory flag and database name set, so the
      // bracket must connect it itself.
      Other.InMemory = true;
      Other.FDatabaseName = "MEMORY";
    }
    bool WasConnected = false;
    const int Code = NativeCodeOf([&] {
      MdbRunTableOperation(Other, {u"Customers"}, [&](TMdbCursor& C) {
        WasConnected = Other.Connected();
        // Renaming a field that does not exist raises 30343 inside the operation. WasConnected has
        // already been recorded by then.
        C.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        C.RenameField(u"Nope", u"Other");
      });
    });
    EXPECT_EQ(Code, 30343);
    EXPECT_TRUE(WasConnected);
    // Afterwards the session is connected only if it was connected before the bracket ran.
    EXPECT_EQ(Other.Connected(), ConnectedBefore);
    TMdbCursorParams Exclusive{u"Customers"};
    Exclusive.Exclusive = true;
    // An exclusive open through the main session checks that no cursor from Other remains on
    // Customers.
    TMdbTableOperation Op(Session, Exclusive);
    EXPECT_NO_THROW(Op.Open());
  }
}

}  // namespace
