// The temporary engine: the record manager with its spill file and record block, and temporary
// tables of "TEMP" reached through sessions and cursors: generated names, lifetime with the last
// cursor, refused edits, BLOB values in the BLOB file, indexes, and the table stream.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engines/mdb/runtime/MdbMemory.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "engines/mdb/storage/MdbDatabaseData.h"
#include "engines/mdb/storage/MdbEngine.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/MdbManagers.h"
#include "engines/mdb/storage/MdbStorageConst.h"
#include "engines/mdb/storage/MdbTempEngine.h"
#include "engines/mdb/storage/tests/MdbStorageTestSupport.h"
#include "platform/sys/CodePage.h"

namespace {

bool OnDisk(const String& Name) { return std::filesystem::exists(std::filesystem::path(std::u16string(Name))); }

// A memory stream that takes its first Limit bytes and then writes short.
class TFullStream : public TMdbMemoryStream {
 public:
  explicit TFullStream(Int64 Limit) : FLimit(Limit) {}
  Int64 Write(const void* Buffer, Int64 Count) override {
    return TMdbMemoryStream::Write(Buffer, std::clamp<Int64>(FLimit - Position(), 0, Count));
  }

 private:
  Int64 FLimit;
};

class MdbTempEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::SetSystemCodePage(936);
    MdbEngineStartup();
  }
  void TearDown() override {
    SetMdbTemporaryBlockAllocator(nullptr);
    MdbEngineShutdown();
  }
  // Blocks are refused once the manager holds Limit records.
  static void RefuseBlocksFrom(Int64 Limit) {
    SetMdbTemporaryBlockAllocator([Limit](Int64 Size, Int64 Records) -> void* {
      return Records >= Limit ? nullptr : MdbMemoryManager->GetMem(Size);
    });
  }
  static std::vector<Byte> Record(std::int32_t Size, Int64 n) {
    std::vector<Byte> R(static_cast<std::size_t>(Size));
    for (std::size_t i = 0; i < R.size(); ++i) R[i] = static_cast<Byte>((n * 31 + static_cast<Int64>(i)) & 0xFF);
    return R;
  }
  // Every record from the first position on, as GetRecordBuffer hands them out.
  static std::vector<std::vector<Byte>> ReadAll(TMdbTemporaryRecordManager& M) {
    return WalkRecords(M, static_cast<std::size_t>(M.RecordBufferSize));
  }

  std::unique_ptr<TMdbLocalSession> Connect() {
    auto S = std::make_unique<TMdbLocalSession>();
    S->Temporary = true;
    S->FDatabaseName = S->FDatabaseFileName = "TEMP";
    S->SetConnected(true);
    return S;
  }
  struct TCursor {
    std::unique_ptr<TMdbLocalCursor> C;
    TCursor() = default;
    TCursor(TCursor&&) = default;
    TMdbLocalCursor* operator->() const { return C.get(); }
  };
  TCursor NewCursor(TMdbLocalSession& S, const String& Name) {
    TCursor O;
    O.C = S.CreateLocalCursor(Name);
    O->FTemporary = true;
    return O;
  }
  // Creates a table under a generated name through C (as the table component does) and opens it.
  void CreateAndOpen(TCursor& C, TMdbFieldDefs& Fields, TMdbIndexDefs* Indexes = nullptr) {
    C->SetCreatingTable(true);
    C->CreateTable(&Fields, Indexes, nullptr);
    C->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    C->SetCreatingTable(false);
    C->UseOwnRecordBuffer();
  }
  static void Post(TMdbLocalCursor* C, std::int32_t Id) {
    C->InternalInitRecord(C->CurrentRecordBuffer(), true);
    C->SetFieldData(0, &Id, C->CurrentRecordBuffer());
    C->InternalPost(true);
  }
  static std::int32_t IdOf(TMdbLocalCursor* C) {
    std::int32_t v = -1;
    C->GetFieldData(0, &v, C->CurrentRecordBuffer());
    return v;
  }
  TMdbDatabaseData* Temp() const { return MdbTemporaryDatabase(); }
  static void WriteNote(TMdbLocalCursor* C, const std::string& Text) {
    TMdbStream* B = C->InternalCreateBlobStream(false, 1, bomWrite);
    if (!Text.empty()) B->Write(Text.data(), Int64(Text.size()));
    B->SetModified(true);
    C->InternalCloseBLOB(1);
  }
  static std::string ReadNote(TMdbLocalCursor* C) {
    if (IsRecordFieldNull(C->CurrentRecordBuffer(), 1)) return "<null>";
    TMdbStream* B = C->InternalCreateBlobStream(false, 1, bomRead);
    std::string Out(static_cast<std::size_t>(B->Size()), '\0');
    B->SetPosition(0);
    B->Read(Out.data(), Int64(Out.size()));
    C->InternalCloseBLOB(1);
    return Out;
  }
  // A new open table of an ID column and a Note memo, with the index ByID on ID.
  TCursor NoteTable(TMdbLocalSession& S, TMdbAdvancedFieldType IdType = aftInteger) {
    TMdbFieldDefs Fields;
    AddField(Fields, u"ID", IdType);
    AddField(Fields, u"Note", aftWideMemo);
    TMdbIndexDefs Indexes;
    AddIndex(Indexes, u"ByID", u"ID");
    TCursor C = NewCursor(S, u"R");
    CreateAndOpen(C, Fields, &Indexes);
    return C;
  }
  // Every record's ID and note in the cursor's order.
  static std::vector<std::pair<std::int32_t, std::string>> Notes(TMdbLocalCursor* C) {
    std::vector<std::pair<std::int32_t, std::string>> Out;
    C->InternalFirst();
    while (C->GetRecordBuffer(grmNext) == grrOK) Out.emplace_back(IdOf(C), ReadNote(C));
    return Out;
  }
};

}  // namespace

// Navigation from either end and from a record, on an empty table and on three records; 48-bit ids.
TEST_F(MdbTempEngineTest, RecordManagerNavigationAndRecordIds) {
  EXPECT_EQ(NativeCodeOf([] { TMdbTemporaryRecordManager M(0, 10, 1000); }), 10124);
  TMdbTemporaryRecordManager M(8, 0, 0);
  EXPECT_EQ(M.RecordsPerPage(), 1);
  EXPECT_EQ(M.AllocRecordsBy(), 1);
  EXPECT_TRUE(ReadAll(M).empty());
  TMdbTemporaryRecordManager Three(8, 10, 2);
  for (Int64 n = 0; n < 3; ++n) {
    TMdbRecordID Id;
    ASSERT_TRUE(Three.AddRecord(Record(8, n).data(), Id, -1));
    EXPECT_EQ(TMdbTemporaryRecordManager::RecordNo(Id), n);
  }
  const auto All = ReadAll(Three);
  ASSERT_EQ(All.size(), 3u);
  for (Int64 n = 0; n < 3; ++n) EXPECT_EQ(All[static_cast<std::size_t>(n)], Record(8, n));
  struct TCase {
    bool First, Last;
    TMdbGetRecordMode Mode;
    Int64 From;
    TMdbGetRecordResult Result;
    Int64 To;
  } Cases[] = {
      {true, false, grmPrior, 0, grrBOF, 0},    {true, false, grmCurrent, 0, grrError, 0},
      {false, true, grmNext, 0, grrEOF, 0},     {false, true, grmPrior, 0, grrOK, 2},
      {false, true, grmCurrent, 0, grrError, 0}, {false, false, grmNext, 2, grrEOF, 2},
      {false, false, grmPrior, 0, grrBOF, 0},   {false, false, grmPrior, 2, grrOK, 1},
      {false, false, grmCurrent, 3, grrError, 3}, {false, false, grmCurrent, 1, grrOK, 1},
  };
  std::vector<Byte> Buf(8);
  for (const TCase& C : Cases) {
    TMdbNavigationInfo N;
    N.RecordBuffer = Buf.data();
    N.FirstPosition = C.First;
    N.LastPosition = C.Last;
    N.GetRecordMode = C.Mode;
    N.RecordID = TMdbTemporaryRecordManager::RecordIDOf(C.From);
    Three.GetRecordBuffer(N);
    EXPECT_EQ(N.GetRecordResult, C.Result) << int(C.Mode) << " from " << C.From;
    if (C.Result == grrOK) {
      EXPECT_EQ(TMdbTemporaryRecordManager::RecordNo(N.RecordID), C.To);
      EXPECT_EQ(Buf, Record(8, C.To));
    }
  }
  EXPECT_EQ(Three.GetApproximateRecNo(TMdbTemporaryRecordManager::RecordIDOf(2), -1), 3);
  EXPECT_EQ(Three.GetApproximateRecNo(TMdbTemporaryRecordManager::RecordIDOf(3), -1), -1);

  // The id carries 48 bits: the low 32 in PageNo, the high 16 in PageItemNo, compared as numbers.
  const Int64 Big = 0x0000BEEF80000001LL;
  const TMdbRecordID Id = TMdbTemporaryRecordManager::RecordIDOf(Big);
  EXPECT_EQ(std::uint32_t(Id.PageNo), 0x80000001u);
  EXPECT_EQ(Id.PageItemNo, 0xBEEF);
  EXPECT_EQ(TMdbTemporaryRecordManager::RecordNo(Id), Big);
  TMdbTemporaryTableData T(nullptr, 10, 1000);
  EXPECT_EQ(T.CompareRecordID(Id, TMdbTemporaryRecordManager::RecordIDOf(Big - 1)), 1);
  EXPECT_EQ(T.CompareRecordID(TMdbTemporaryRecordManager::RecordIDOf(5), Id), -1);
  EXPECT_EQ(T.CompareRecordID(Id, Id), 0);
  EXPECT_EQ(T.Int64ToRecordID(T.RecordIDToInt64(Id)), Id);
}

// With blocks refused after 2,500 records: three blocks hold records 0..2,999, the rest spill to a
// temporary file (written a buffer at a time, the last records still in the tail buffer); all read
// back in order both ways, survive a record block round trip (the load spilling too) and the file
// goes from disk when the manager is emptied.
TEST_F(MdbTempEngineTest, AllocationFailureSpillsAndReadsBack) {
  RefuseBlocksFrom(2500);
  constexpr std::int32_t Size = 24;
  constexpr Int64 Count = 9000;
  TMdbTemporaryRecordManager M(Size, 10, 1000);
  for (Int64 n = 0; n < Count; ++n) {
    TMdbRecordID Id;
    ASSERT_TRUE(M.AddRecord(Record(Size, n).data(), Id, -1));
  }
  EXPECT_EQ(M.BlockCount(), 3u);
  EXPECT_EQ(M.CachedRecordCount(), 3000);
  EXPECT_EQ(M.TempPageRecordCount(), Count - 3000);
  EXPECT_GT(M.SpillFileRecordCount(), 0);
  EXPECT_LT(M.SpillFileRecordCount(), M.TempPageRecordCount());
  ASSERT_NE(M.TempPageFile(), nullptr);
  const String File = M.TempPageFileName();
  EXPECT_TRUE(OnDisk(File));
  EXPECT_EQ(M.TempPageFile()->Size(), M.SpillFileRecordCount() * Size);
  auto All = ReadAll(M);
  ASSERT_EQ(All.size(), std::size_t(Count));
  for (Int64 n = 0; n < Count; ++n) ASSERT_EQ(All[std::size_t(n)], Record(Size, n)) << n;
  {
    std::vector<Byte> Buf(Size);
    TMdbNavigationInfo N;
    N.RecordBuffer = Buf.data();
    N.LastPosition = true;
    N.GetRecordMode = grmPrior;
    for (Int64 n = Count - 1; n >= 0; --n) {
      M.GetRecordBuffer(N);
      ASSERT_EQ(N.GetRecordResult, grrOK) << n;
      ASSERT_EQ(Buf, Record(Size, n)) << n;
    }
    M.GetRecordBuffer(N);
    EXPECT_EQ(N.GetRecordResult, grrBOF);
  }

  TMdbMemoryStream S;
  M.SaveToStream(&S);
  EXPECT_EQ(S.Size(), 24 + Count * Size);
  // The loading manager gets two blocks only: the rest goes to a spill file of its own.
  RefuseBlocksFrom(1500);
  TMdbTemporaryRecordManager L(Size, 10, 1000);
  S.SetPosition(0);
  L.LoadFromStream(&S);
  EXPECT_EQ(S.Position(), S.Size());
  EXPECT_EQ(L.BlockCount(), 2u);
  EXPECT_EQ(L.TempPageRecordCount(), Count - 2000);
  EXPECT_EQ(ReadAll(L), All);
  EXPECT_NE(L.TempPageFileName(), File);
  // Records added after a load keep spilling, in order; a record taken back from the file is
  // replaced by the next one, also once that one has gone through a full tail to the file.
  L.DropLastRecord();
  All.pop_back();
  for (Int64 n = Count; n < Count + 3000; ++n) {
    TMdbRecordID Id;
    ASSERT_TRUE(L.AddRecord(Record(Size, n).data(), Id, -1));
    EXPECT_EQ(TMdbTemporaryRecordManager::RecordNo(Id), n - 1);
    All.push_back(Record(Size, n));
  }
  std::vector<Byte> Buf(Size);
  ASSERT_TRUE(L.ReadRecord(Count - 1, Buf.data()));
  EXPECT_EQ(Buf, Record(Size, Count));
  EXPECT_EQ(ReadAll(L), All);

  M.Empty(-1);
  EXPECT_FALSE(OnDisk(File));
  EXPECT_EQ(M.GetRecordCount(), 0);
  EXPECT_TRUE(ReadAll(M).empty());
}

// An emptied manager fills its kept first block without asking for memory; the blocks after it are
// asked for as before, and a refused one spills; a load in blocks of another size drops the kept one.
TEST_F(MdbTempEngineTest, EmptyKeepsItsFirstBlockForTheNextRecords) {
  constexpr std::int32_t Size = 24;
  int Asked = 0;
  bool Refuse = false;
  SetMdbTemporaryBlockAllocator([&Asked, &Refuse](Int64 Bytes, Int64) -> void* {
    ++Asked;
    return Refuse ? nullptr : MdbMemoryManager->GetMem(Bytes);
  });
  TMdbTemporaryRecordManager M(Size, 10, 1000);
  auto Fill = [&](Int64 Count) {
    for (Int64 n = 0; n < Count; ++n) {
      TMdbRecordID Id;
      ASSERT_TRUE(M.AddRecord(Record(Size, n).data(), Id, -1));
      ASSERT_EQ(TMdbTemporaryRecordManager::RecordNo(Id), n);
    }
  };
  auto Expect = [&](Int64 Count) {
    auto All = ReadAll(M);
    ASSERT_EQ(All.size(), std::size_t(Count));
    for (Int64 n = 0; n < Count; ++n) ASSERT_EQ(All[std::size_t(n)], Record(Size, n)) << n;
  };
  Fill(1500);
  EXPECT_EQ(Asked, 2);
  M.Empty(-1);
  EXPECT_TRUE(M.HasSpareBlock());
  EXPECT_EQ(M.BlockCount(), 0u);
  EXPECT_TRUE(ReadAll(M).empty());
  for (int Run = 0; Run < 3; ++Run) {
    Fill(1);
    Expect(1);
    M.Empty(-1);
  }
  EXPECT_EQ(Asked, 2);

  Refuse = true;
  Fill(1500);
  EXPECT_EQ(Asked, 3);
  EXPECT_EQ(M.BlockCount(), 1u);
  EXPECT_FALSE(M.HasSpareBlock());
  EXPECT_EQ(M.CachedRecordCount(), 1000);
  EXPECT_EQ(M.TempPageRecordCount(), 500);
  Expect(1500);
  const String File = M.TempPageFileName();
  ASSERT_TRUE(OnDisk(File));
  M.Empty(-1);
  EXPECT_FALSE(OnDisk(File));
  EXPECT_TRUE(M.HasSpareBlock());

  Refuse = false;
  TMdbTemporaryRecordManager Other(Size, 10, 300);
  for (Int64 n = 0; n < 700; ++n) {
    TMdbRecordID Id;
    ASSERT_TRUE(Other.AddRecord(Record(Size, n).data(), Id, -1));
  }
  TMdbMemoryStream S;
  Other.SaveToStream(&S);
  S.SetPosition(0);
  M.LoadFromStream(&S);
  EXPECT_FALSE(M.HasSpareBlock());
  EXPECT_EQ(M.AllocRecordsBy(), 300);
  for (Int64 n = 700; n < 1000; ++n) {
    TMdbRecordID Id;
    ASSERT_TRUE(M.AddRecord(Record(Size, n).data(), Id, -1));
  }
  EXPECT_EQ(M.BlockCount(), 4u);
  Expect(1000);
}

// A record block that does not fit the manager, or is cut short, raises its field's code and leaves
// the manager's records as they were.
TEST_F(MdbTempEngineTest, RecordBlockRefusesBadInput) {
  TMdbTemporaryRecordManager Source(16, 10, 4);
  for (Int64 n = 0; n < 10; ++n) {
    TMdbRecordID Id;
    ASSERT_TRUE(Source.AddRecord(Record(16, n).data(), Id, -1));
  }
  TMdbMemoryStream S;
  Source.SaveToStream(&S);
  const std::vector<Byte> Good = StreamBytes(S);
  ASSERT_EQ(Good.size(), 24u + 160u);
  auto With = [&](std::size_t At, const void* Value, std::size_t n) {
    std::vector<Byte> B = Good;
    std::memcpy(B.data() + At, Value, n);
    return B;
  };
  const std::int32_t OtherSize = 12, NoRecordsPerBlock = 0;
  const Int64 TooMany = 11, Negative = -1;
  struct TCase {
    const char* Name;
    std::vector<Byte> Bytes;
    int Code;
  } Cases[] = {
      {"record size not the table's", With(0, &OtherSize, 4), 11217},
      {"0 records per block", With(20, &NoRecordsPerBlock, 4), 11224},
      {"more records than bytes", With(4, &TooMany, 8), 11218},
      {"negative count", With(4, &Negative, 8), 11218},
      {"cut in the size", std::vector<Byte>(Good.begin(), Good.begin() + 2), 11217},
      {"cut in the count", std::vector<Byte>(Good.begin(), Good.begin() + 9), 11218},
      {"cut in records per page", std::vector<Byte>(Good.begin(), Good.begin() + 13), 11219},
      {"cut in the page size", std::vector<Byte>(Good.begin(), Good.begin() + 17), 11220},
      {"cut in records per block", std::vector<Byte>(Good.begin(), Good.begin() + 21), 11224},
  };
  TMdbTemporaryRecordManager Target(16, 10, 4);
  TMdbRecordID Id;
  ASSERT_TRUE(Target.AddRecord(Record(16, 99).data(), Id, -1));
  for (const TCase& C : Cases) {
    TMdbMemoryStream In;
    FillStream(In, C.Bytes, C.Bytes.size());
    EXPECT_EQ(NativeCodeOf([&] { Target.LoadFromStream(&In); }), C.Code) << C.Name;
    const auto Left = ReadAll(Target);
    ASSERT_EQ(Left.size(), 1u) << C.Name;
    EXPECT_EQ(Left[0], Record(16, 99)) << C.Name;
  }
  TMdbMemoryStream In;
  FillStream(In, Good, Good.size());
  Target.LoadFromStream(&In);
  EXPECT_EQ(ReadAll(Target), ReadAll(Source));
}

// Each field of the record block written to a full stream raises its own code: the header fields,
// a full memory block, the last one, and the spilled records.
TEST_F(MdbTempEngineTest, RecordBlockWriteCodes) {
  RefuseBlocksFrom(8);
  TMdbTemporaryRecordManager M(16, 10, 4);
  for (Int64 n = 0; n < 10; ++n) {
    TMdbRecordID Id;
    ASSERT_TRUE(M.AddRecord(Record(16, n).data(), Id, -1));
  }
  ASSERT_EQ(M.BlockCount(), 2u);
  ASSERT_EQ(M.TempPageRecordCount(), 2);
  const struct {
    Int64 Limit;
    int Code;
  } Cases[] = {{0, 11215}, {4, 11216}, {12, 11208}, {16, 11209}, {20, 11213}, {24, 11211}, {24 + 64, 11210}, {24 + 128 + 16, 11210}};
  for (const auto& C : Cases) {
    TFullStream S(C.Limit);
    EXPECT_EQ(NativeCodeOf([&] { M.SaveToStream(&S); }), C.Code) << C.Limit;
  }
  TFullStream Whole(24 + 160);
  M.SaveToStream(&Whole);
  EXPECT_EQ(Whole.Size(), 24 + 160);
}

// Operations on a table that has no record manager or BLOB file, or whose spill file, BLOB positions
// or stream are damaged, raise their codes; a failed read of a spilled record is a read error, not
// an exception, and a failed index drop keeps the table.
TEST_F(MdbTempEngineTest, RefusalsAndDamagedFiles) {
  {
    TMdbTemporaryTableData Bare(nullptr, 10, 1000);
    TMdbCursor* None = nullptr;
    EXPECT_EQ(NativeCodeOf([&] { Bare.InsertRecord(None); }), 10134);
    EXPECT_EQ(NativeCodeOf([&] { Bare.InternalSetRecNo(nullptr, 1); }), 10136);
    EXPECT_EQ(NativeCodeOf([&] { Bare.InternalGetRecNo(nullptr); }), 10137);
    EXPECT_EQ(NativeCodeOf([&] { Bare.InternalCreateBlobStream(nullptr, false, 0, bomRead); }), 10140);
    EXPECT_EQ(NativeCodeOf([&] { Bare.WriteBLOBFieldToRecordBuffer(nullptr, 0, nullptr); }), 10144);
  }

  // A spill file cut short on disk: its records read as errors and the record block cannot be saved.
  RefuseBlocksFrom(1000);
  TMdbTemporaryRecordManager M(32, 10, 1000);
  for (Int64 n = 0; n < 6000; ++n) {
    TMdbRecordID Id;
    ASSERT_TRUE(M.AddRecord(Record(32, n).data(), Id, -1));
  }
  ASSERT_GT(M.SpillFileRecordCount(), 0);
  std::filesystem::resize_file(std::filesystem::path(std::u16string(M.TempPageFileName())), 0);
  std::vector<Byte> Buf(32);
  EXPECT_FALSE(M.ReadRecord(1000, Buf.data()));
  ASSERT_TRUE(M.ReadRecord(999, Buf.data()));
  EXPECT_EQ(Buf, Record(32, 999));
  ASSERT_TRUE(M.ReadRecord(5999, Buf.data()));  // still in the tail buffer
  EXPECT_EQ(Buf, Record(32, 5999));
  TMdbNavigationInfo N;
  N.RecordBuffer = Buf.data();
  N.RecordID = TMdbTemporaryRecordManager::RecordIDOf(999);
  N.GetRecordMode = grmNext;
  M.GetRecordBuffer(N);
  EXPECT_EQ(N.GetRecordResult, grrError);
  TMdbMemoryStream Lost;
  EXPECT_EQ(NativeCodeOf([&] { M.SaveToStream(&Lost); }), 10130);
  SetMdbTemporaryBlockAllocator(nullptr);

  auto S = Connect();
  TCursor C = NoteTable(*S);
  auto* T = static_cast<TMdbTemporaryTableData*>(C->TableData());
  Byte* Held = C->CurrentRecordBuffer();
  C->SetCurrentRecordBuffer(nullptr);
  TMdbCursor* Cur = C.C.get();
  EXPECT_EQ(NativeCodeOf([&] { T->InsertRecord(Cur); }), 10135);
  C->SetCurrentRecordBuffer(Held);
  EXPECT_EQ(NativeCodeOf([&] { T->DeleteTable(nullptr, true, true); }), 11886);
  EXPECT_EQ(NativeCodeOf([&] { T->DeleteTable(S.get(), true, false); }), 20017);
  ASSERT_TRUE(Temp()->TableExists(S.get(), C->FTableName));

  // A BLOB position before the file or past its end.
  C->InternalInitRecord(C->CurrentRecordBuffer(), true);
  const std::int32_t Id = 1;
  C->SetFieldData(0, &Id, C->CurrentRecordBuffer());
  WriteNote(C.C.get(), "note");
  C->InternalPost(true);
  C->InternalFirst();
  ASSERT_EQ(C->GetRecordBuffer(grmNext), grrOK);
  const std::int32_t At = T->FieldDefs().GetDef(1)->FMemoryOffset;
  for (const auto& [Position, Code] : {std::pair<Int64, int>{-1, 10141}, {T->BLOBFile()->Size() + 8, 10142},
                                       {T->BLOBFile()->Size() - 4, 10142}}) {
    std::memcpy(C->CurrentRecordBuffer() + At, &Position, 8);
    EXPECT_EQ(NativeCodeOf([&] { C->InternalCreateBlobStream(false, 1, bomRead); }), Code) << Position;
    C->ClearBLOBStreams(false);
  }

  // A stream whose BLOB field has no block size is refused (by the field definitions' reader, before
  // the table looks at it) and registers nothing.
  T->FieldDefs().GetDef(1)->FBLOBBlockSize = 0;
  TMdbMemoryStream Saved;
  C->SaveTableToStream(&Saved, acaNone, 0, 0, true, true);
  const Int64 Tables = Temp()->TableDataCount();
  TCursor L = NewCursor(*S, u"R");
  Saved.SetPosition(0);
  EXPECT_EQ(NativeCodeOf([&] { L->LoadTableFromStream(&Saved); }), 10194);
  EXPECT_EQ(Temp()->TableDataCount(), Tables);
  // The BLOB file does not fit a full stream.
  TFullStream Full(Saved.Size() - 1);
  EXPECT_EQ(NativeCodeOf([&] { C->SaveTableToStream(&Full, acaNone, 0, 0, true, true); }), 11194);
  C->CloseTable();
  EXPECT_EQ(Temp()->TableDataCount(), 0);
}

// Records are stored as posted (no autoincrement value drawn); emptying the table by its creating
// cursor drops the records, the index keys, the BLOB values and the spill file, and the table takes
// new records afterwards.
TEST_F(MdbTempEngineTest, EmptyTableDropsRecordsBLOBsAndSpillFile) {
  RefuseBlocksFrom(1000);
  auto S = Connect();
  TCursor C = NoteTable(*S, aftAutoIncInteger);
  auto* T = static_cast<TMdbTemporaryTableData*>(C->TableData());
  constexpr std::int32_t Count = 2500;
  for (std::int32_t i = 0; i < Count; ++i) {
    C->InternalInitRecord(C->CurrentRecordBuffer(), true);
    const std::int32_t Id = 7 * (Count - i);
    C->SetFieldData(0, &Id, C->CurrentRecordBuffer());
    if (i % 100 == 0) WriteNote(C.C.get(), "note");
    C->InternalPost(true);
  }
  const String Spill = T->TemporaryRecordManager()->TempPageFileName();
  ASSERT_TRUE(OnDisk(Spill));
  EXPECT_GT(T->BLOBFile()->Size(), 0);
  C->InternalFirst();
  std::int32_t n = 0;
  while (C->GetRecordBuffer(grmNext) == grrOK) ASSERT_EQ(IdOf(C.C.get()), 7 * (Count - n++));
  EXPECT_EQ(n, Count);

  C->SetCreatingTable(true);
  C->EmptyTable();
  EXPECT_FALSE(OnDisk(Spill));
  ASSERT_TRUE(Temp()->TableExists(S.get(), C->FTableName));
  C->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  C->SetCreatingTable(false);
  EXPECT_EQ(C->GetRecordCount(), 0);
  ASSERT_NE(T->BLOBFile(), nullptr);
  EXPECT_EQ(T->BLOBFile()->Size(), 0);
  C->SetIndexName(u"ByID");
  C->InternalFirst();
  EXPECT_NE(C->GetRecordBuffer(grmNext), grrOK);
  Post(C.C.get(), 5);
  C->InternalFirst();
  ASSERT_EQ(C->GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(IdOf(C.C.get()), 5);
  EXPECT_NE(C->GetRecordBuffer(grmNext), grrOK);
  C->CloseTable();
  EXPECT_EQ(Temp()->TableDataCount(), 0);
}

// A result filled again in place: its only cursor, seeing every row, drops rows, keys and notes
// while the table stays open; a second cursor or a restricted view refuses and keeps every row.
TEST_F(MdbTempEngineTest, DiscardAllRowsKeepsTheTableOpenForItsOnlyCursor) {
  auto S = Connect();
  TCursor C = NoteTable(*S);
  auto* T = static_cast<TMdbTemporaryTableData*>(C->TableData());
  for (std::int32_t Id : {3, 1, 2}) {
    C->InternalInitRecord(C->CurrentRecordBuffer(), true);
    C->SetFieldData(0, &Id, C->CurrentRecordBuffer());
    WriteNote(C.C.get(), "n" + std::to_string(Id));
    C->InternalPost(true);
  }
  const auto Three = Notes(C.C.get());
  ASSERT_EQ(Three.size(), 3u);

  TCursor Other = NewCursor(*S, C->FTableName);
  Other->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  EXPECT_EQ(NativeCodeOf([&] { T->DiscardAllRows(C.C.get()); }), 11301);
  Other->CloseTable();
  EXPECT_EQ(Notes(C.C.get()), Three);

  T->DiscardAllRows(C.C.get());
  EXPECT_EQ(C->GetRecordCount(), 0);
  EXPECT_TRUE(Notes(C.C.get()).empty());
  C->SetIndexName(u"ByID");
  for (std::int32_t Id : {9, 8}) {
    C->InternalInitRecord(C->CurrentRecordBuffer(), true);
    C->SetFieldData(0, &Id, C->CurrentRecordBuffer());
    WriteNote(C.C.get(), "m" + std::to_string(Id));
    C->InternalPost(true);
  }
  using Rows = std::vector<std::pair<std::int32_t, std::string>>;
  EXPECT_EQ(Notes(C.C.get()), (Rows{{8, "m8"}, {9, "m9"}}));
  C->CloseTable();
  EXPECT_EQ(Temp()->TableDataCount(), 0);
}

// A stream loaded straight into a table that holds indexed records and BLOB values: a stream cut
// anywhere leaves name, records, notes and keys as they were; a whole one replaces them, and the old
// index pages go back to their page manager.
TEST_F(MdbTempEngineTest, LoadIntoAHeldTable) {
  std::vector<String> Diagnostics;
  SetMdbStorageDiagnosticSink([&](const String& Text) { Diagnostics.push_back(Text); });
  auto S = Connect();
  auto Fill = [&](TCursor& C, std::int32_t Count, std::int32_t Step) {
    for (std::int32_t i = 0; i < Count; ++i) {
      C->InternalInitRecord(C->CurrentRecordBuffer(), true);
      const std::int32_t Id = (i * Step) % Count;
      C->SetFieldData(0, &Id, C->CurrentRecordBuffer());
      if (i % 50 == 0) WriteNote(C.C.get(), "note " + std::to_string(Id));
      C->InternalPost(true);
    }
    C->SetIndexName(u"ByID");
  };
  TCursor Other = NoteTable(*S);
  Fill(Other, 30, 7);
  const auto OtherRows = Notes(Other.C.get());
  TMdbMemoryStream Stream;
  Other->SaveTableToStream(&Stream, acaNone, 0, 0, true, true);
  Other->CloseTable();
  const std::vector<Byte> Bytes = StreamBytes(Stream);

  TCursor C = NoteTable(*S);
  Fill(C, 800, 37);  // more keys than one index page holds
  const auto Held = Notes(C.C.get());
  auto* T = static_cast<TMdbTemporaryTableData*>(C->TableData());
  const String Name = C->FTableName;
  C->SetCreatingTable(true);
  C->CloseTable();
  for (std::size_t Cut = 0; Cut < Bytes.size(); Cut += 11) {
    TByteViewStream Short(Bytes, Int64(Cut));
    EXPECT_NE(NativeCodeOf([&] { T->LoadTableFromStream(C.C.get(), &Short); }), 0) << Cut;
    ASSERT_EQ(T->TableName(), Name) << Cut;
  }
  C->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  C->SetIndexName(u"ByID");
  EXPECT_EQ(Notes(C.C.get()), Held);
  C->CloseTable();

  TByteViewStream Whole(Bytes, Int64(Bytes.size()));
  T->LoadTableFromStream(C.C.get(), &Whole);
  EXPECT_NE(T->TableName(), Name);
  EXPECT_TRUE(Diagnostics.empty());
  C->FTableName = T->TableName();
  C->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  C->SetIndexName(u"ByID");
  EXPECT_EQ(Notes(C.C.get()), OtherRows);
  C->SetCreatingTable(false);
  C->CloseTable();
  EXPECT_EQ(Temp()->TableDataCount(), 0);
  EXPECT_TRUE(Diagnostics.empty());
  SetMdbStorageDiagnosticSink(nullptr);
}

// Tables of "TEMP" through sessions and cursors: generated names, deletion with the last cursor,
// refused edits, record numbers, and the refusals at creation.
TEST_F(MdbTempEngineTest, TablesLiveWithTheirCursorsUnderGeneratedNames) {
  auto S = Connect();
  EXPECT_EQ(S->SessionID, 0);
  TMdbFieldDefs Fields;
  AddField(Fields, u"ID", aftInteger);
  TCursor A = NewCursor(*S, u"Result");
  TCursor B = NewCursor(*S, u"Result");
  CreateAndOpen(A, Fields);
  CreateAndOpen(B, Fields);
  const String NameA = A->FTableName, NameB = B->FTableName;
  EXPECT_NE(NameA, NameB);
  EXPECT_EQ(NameA.rfind(u"TEMPORARY_TABLE_", 0), 0u);
  EXPECT_TRUE(A->IsTemporaryTable());
  EXPECT_FALSE(A->IsMemoryTable());
  EXPECT_FALSE(Temp()->TableExists(S.get(), u"Result"));

  for (std::int32_t i = 0; i < 3; ++i) Post(A.C.get(), 10 + i);
  EXPECT_EQ(A->GetRecordCount(), 3);
  A->InternalFirst();
  std::vector<std::int32_t> Seen;
  while (A->GetRecordBuffer(grmNext) == grrOK) Seen.push_back(IdOf(A.C.get()));
  EXPECT_EQ(Seen, (std::vector<std::int32_t>{10, 11, 12}));
  // Record numbers at or below 1 name the first record.
  for (Int64 RecNo : {0, 1}) {
    A->SetRecNo(3);
    A->TableData()->InternalSetRecNo(A.C.get(), RecNo);
    ASSERT_EQ(A->GetRecordBuffer(grmCurrent), grrOK);
    EXPECT_EQ(IdOf(A.C.get()), 10) << RecNo;
    EXPECT_EQ(A->GetRecNo(), 1);
  }
  A->SetRecNo(3);
  ASSERT_EQ(A->GetRecordBuffer(grmCurrent), grrOK);
  EXPECT_EQ(IdOf(A.C.get()), 12);
  // Records are only appended.
  EXPECT_EQ(RefusalOf([&] { A->InternalEdit(); }).first, -9);
  EXPECT_EQ(RefusalOf([&] { A->InternalDelete(); }).first, -10);
  EXPECT_EQ(RefusalOf([&] { A->InternalCancel(false); }).first, -11);
  EXPECT_EQ(A->GetRecordCount(), 3);
  EXPECT_EQ(NativeCodeOf([&] { A->DeleteVisibleRecords(); }), 11301);

  // A second cursor on A's table keeps it while A closes; the last close deletes it.
  TCursor A2 = NewCursor(*S, NameA);
  A2->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  A->CloseTable();
  EXPECT_TRUE(Temp()->TableExists(S.get(), NameA));
  A2->CloseTable();
  EXPECT_FALSE(Temp()->TableExists(S.get(), NameA));
  TCursor Again = NewCursor(*S, NameA);
  EXPECT_EQ(Temp()->FindTableData(Again.C.get()), nullptr);
  EXPECT_EQ(NativeCodeOf([&] { Again->OpenTableByFieldDefs(nullptr, nullptr, nullptr); }), 12434);
  // The cursor that creates a table does not delete it by closing.
  B->SetCreatingTable(true);
  B->CloseTable();
  EXPECT_TRUE(Temp()->TableExists(S.get(), NameB));
  B->SetCreatingTable(false);
  B->DeleteTable(true);
  EXPECT_FALSE(Temp()->TableExists(S.get(), NameB));
  EXPECT_EQ(NativeCodeOf([&] { B->DeleteTable(true); }), 10027);

  TMdbFieldDefs NoFields;
  TCursor C = NewCursor(*S, u"X");
  EXPECT_EQ(NativeCodeOf([&] { C->CreateTable(&NoFields, nullptr, nullptr); }), 10132);
  TMdbConstraintDefs WithFK;
  WithFK.AddFK()->SetName(u"FK1");
  EXPECT_EQ(NativeCodeOf([&] { C->CreateTable(&Fields, nullptr, &WithFK); }), 11426);
  EXPECT_EQ(Temp()->TableDataCount(), 0);
}

// BLOB values go to the BLOB file, each write appending one; an empty value is NULL. An index orders
// the records; a saved table loads under a new name with its records, order, index and values.
TEST_F(MdbTempEngineTest, BlobFileIndexesAndTheTableStream) {
  auto S = Connect();
  TCursor C = NoteTable(*S);
  auto* T = static_cast<TMdbTemporaryTableData*>(C->TableData());
  ASSERT_NE(T->BLOBFile(), nullptr);
  const std::int32_t Ids[] = {5, 3, 9, 1};
  for (std::int32_t Id : Ids) {
    C->InternalInitRecord(C->CurrentRecordBuffer(), true);
    C->SetFieldData(0, &Id, C->CurrentRecordBuffer());
    if (Id == 5) {
      // Written, replaced and written again: three values in the file, the record names the last.
      WriteNote(C.C.get(), "first");
      WriteNote(C.C.get(), "second value");
      WriteNote(C.C.get(), std::string(300000, 'z'));
    } else if (Id == 9) {
      WriteNote(C.C.get(), "");
    } else {
      WriteNote(C.C.get(), "note " + std::to_string(Id));
    }
    C->InternalPost(true);
  }
  const Int64 FileSize = T->BLOBFile()->Size();
  EXPECT_GT(FileSize, 3 * kMdbTemporaryBLOBHeaderSize + 17);
  const std::vector<std::pair<std::int32_t, std::string>> Physical = {
      {5, std::string(300000, 'z')}, {3, "note 3"}, {9, "<null>"}, {1, "note 1"}};
  EXPECT_EQ(Notes(C.C.get()), Physical);
  C->SetIndexName(u"ByID");
  const auto ByID = Notes(C.C.get());
  ASSERT_EQ(ByID.size(), 4u);
  EXPECT_EQ(ByID[0].first, 1);
  EXPECT_EQ(ByID[1].first, 3);
  EXPECT_EQ(ByID[2].first, 5);
  EXPECT_EQ(ByID[3].first, 9);
  EXPECT_EQ(ByID[2].second, std::string(300000, 'z'));

  TMdbMemoryStream Saved;
  C->SaveTableToStream(&Saved, acaNone, 0, 0, true, true);
  EXPECT_EQ(Saved.Position(), Saved.Size());
  const String OldName = C->FTableName;
  TCursor L = NewCursor(*S, u"R");
  Saved.SetPosition(0);
  L->LoadTableFromStream(&Saved);
  EXPECT_NE(L->FTableName, OldName);
  EXPECT_EQ(L->FTableName.rfind(u"TEMPORARY_TABLE_", 0), 0u);
  ASSERT_TRUE(Temp()->TableExists(S.get(), L->FTableName));
  L->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  L->UseOwnRecordBuffer();
  std::swap(C.C, L.C);
  EXPECT_EQ(Notes(C.C.get()), Physical);
  C->SetIndexName(u"ByID");
  EXPECT_EQ(Notes(C.C.get()), ByID);
  EXPECT_EQ(static_cast<TMdbTemporaryTableData*>(C->TableData())->BLOBFile()->Size(), FileSize);
  // A stream cut anywhere in its BLOB size or values is refused and leaves nothing registered.
  const Int64 Tables = Temp()->TableDataCount();
  const std::vector<Byte> Bytes = StreamBytes(Saved);
  for (std::size_t Cut : {Bytes.size() - 1, Bytes.size() - std::size_t(FileSize) - 3}) {
    TMdbMemoryStream Short;
    FillStream(Short, Bytes, Cut);
    TCursor X = NewCursor(*S, u"R");
    EXPECT_EQ(NativeCodeOf([&] { X->LoadTableFromStream(&Short); }), 11195) << Cut;
    EXPECT_EQ(Temp()->TableDataCount(), Tables);
  }
  // The last cursors' closes delete both tables.
  C->CloseTable();
  L->CloseTable();
  EXPECT_EQ(Temp()->TableDataCount(), 0);
}

// A fill whose keys are built at the end: the index reads as after posting row by row (equal keys in
// posting order); a fill given up part way leaves an empty table that fills again; a table that
// already holds rows, or is open twice, keeps its keys row by row.
TEST_F(MdbTempEngineTest, BulkFillBuildsTheKeysAtTheEnd) {
  auto S = Connect();
  const std::int32_t Ids[] = {5, 3, 5, 1, 3, 5, 2, 4, 1, 3};
  const auto Fill = [&](TMdbLocalCursor* C, std::int32_t Count) {
    for (std::int32_t i = 0; i < Count; ++i) {
      C->InternalInitRecord(C->CurrentRecordBuffer(), true);
      C->SetFieldData(0, &Ids[i % 10], C->CurrentRecordBuffer());
      WriteNote(C, "n" + std::to_string(i));
      C->InternalPost(true);
    }
  };
  TCursor Plain = NoteTable(*S);
  Plain->SetIndexName(u"ByID");
  Fill(Plain.C.get(), 1000);
  const auto Expected = Notes(Plain.C.get());

  TCursor C = NoteTable(*S);
  auto* T = static_cast<TMdbTemporaryTableData*>(C->TableData());
  C->SetIndexName(u"ByID");
  {
    TMdbBulkFill Bulk(C.C.get());
    EXPECT_TRUE(T->KeysDeferred());
    Fill(C.C.get(), 1000);
    Bulk.Finish();
  }
  EXPECT_FALSE(T->KeysDeferred());
  EXPECT_EQ(Notes(C.C.get()), Expected);

  T->DiscardAllRows(C.C.get());
  {
    TMdbBulkFill Bulk(C.C.get());
    Fill(C.C.get(), 7);
  }
  EXPECT_FALSE(T->KeysDeferred());
  EXPECT_EQ(C->GetRecordCount(), 0);
  EXPECT_TRUE(Notes(C.C.get()).empty());
  {
    TMdbBulkFill Bulk(C.C.get());
    Fill(C.C.get(), 1000);
    Bulk.Finish();
  }
  EXPECT_EQ(Notes(C.C.get()), Expected);

  // Rows already held: the keys go in as rows come.
  {
    TMdbBulkFill Bulk(C.C.get());
    EXPECT_FALSE(T->KeysDeferred());
    Bulk.Finish();
  }
  T->DiscardAllRows(C.C.get());
  TCursor Other = NewCursor(*S, C->FTableName);
  Other->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  {
    TMdbBulkFill Bulk(C.C.get());
    EXPECT_FALSE(T->KeysDeferred());
    Fill(C.C.get(), 1000);
    Bulk.Finish();
  }
  Other->CloseTable();
  EXPECT_EQ(Notes(C.C.get()), Expected);
}

// A walk in index order goes on from where it stood while another cursor of the session inserts rows
// all over the tree (leaves split, entries move): every row beyond it comes once, in order.
TEST_F(MdbTempEngineTest, IndexWalkGoesOnAcrossInserts) {
  auto S = Connect();
  TCursor C = NoteTable(*S);
  constexpr std::int32_t Half = 3000, Before = 500;
  for (std::int32_t i = 0; i < Half; ++i) Post(C.C.get(), 2 * i);
  TCursor W = NewCursor(*S, C->FTableName);
  W->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  W->UseOwnRecordBuffer();
  W->SetIndexName(u"ByID");
  W->InternalFirst();
  std::vector<std::int32_t> Seen, Expected;
  while (W->GetRecordBuffer(grmNext) == grrOK) {
    Seen.push_back(IdOf(W.C.get()));
    if (Seen.size() != static_cast<std::size_t>(Before)) continue;
    for (std::int32_t i = 0; i < Half; ++i) Post(C.C.get(), 2 * i + 1);
  }
  for (std::int32_t i = 0; i < Before; ++i) Expected.push_back(2 * i);
  for (std::int32_t Id = 2 * Before - 1; Id < 2 * Half; ++Id) Expected.push_back(Id);
  EXPECT_EQ(Seen, Expected);
  W->CloseTable();
  C->CloseTable();
}

// The data state other sessions read of a temporary table moves on once a fill, at its end, whether the
// fill finishes or is given up part way, and the fill's rows stay; where keys go in row by row (rows
// already held) or another cursor has the table open, it moves on with every row.
TEST_F(MdbTempEngineTest, BulkFillMovesTheStateOnOnceAtItsEnd) {
  auto S = Connect();
  const auto FillAndWatch = [](TMdbLocalCursor* C, std::int32_t Rows, bool Finish) {
    const TMdbTableData* T = C->TableData();
    const std::uint32_t Before = T->TableStateNo();
    std::vector<std::uint32_t> During;
    {
      TMdbBulkFill Bulk(C);
      for (std::int32_t i = 0; i < Rows; ++i) {
        Post(C, i);
        During.push_back(T->TableStateNo() - Before);
      }
      if (Finish) Bulk.Finish();
    }
    EXPECT_NE(T->TableStateNo(), Before);
    return During;
  };
  const std::vector<std::uint32_t> Unmoved(3, 0), EachRow{1, 2, 3};
  TMdbFieldDefs Fields;
  AddField(Fields, u"ID", aftInteger);
  TCursor C = NewCursor(*S, u"R");
  CreateAndOpen(C, Fields);
  EXPECT_EQ(FillAndWatch(C.C.get(), 3, true), Unmoved);
  EXPECT_EQ(FillAndWatch(C.C.get(), 3, false), Unmoved);
  EXPECT_EQ(C->GetRecordCount(), 6);
  TCursor Other = NewCursor(*S, C->FTableName);
  Other->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  EXPECT_EQ(FillAndWatch(C.C.get(), 3, true), EachRow);
  Other->CloseTable();
  C->CloseTable();

  TCursor Keyed = NoteTable(*S);
  Post(Keyed.C.get(), 7);
  EXPECT_EQ(FillAndWatch(Keyed.C.get(), 3, true), EachRow);
  Keyed->CloseTable();
}

// A result filled again in place: while the refill lasts the state stays, and at its end it has moved
// on once, for the last change made (the rows, or the emptying alone). A table whose index takes keys
// row by row cannot wait: its state moves on with the emptying and with each row, as before.
TEST_F(MdbTempEngineTest, RefillMovesTheStateOnOnceForTheEmptyingAndTheRows) {
  auto S = Connect();
  struct TWatched {
    std::vector<std::uint32_t> During;  // after the emptying, then after each row
    std::uint32_t After = 0;
    TMdbLastTableOperation Last = ltoCreateTable;
  };
  const auto RefillAndWatch = [](TMdbLocalCursor* C, std::int32_t Rows) {
    TMdbTableData* T = C->TableData();
    const std::uint32_t Before = T->TableStateNo();
    TWatched W;
    {
      TMdbRefill Refill(C);
      W.During.push_back(T->TableStateNo() - Before);
      for (std::int32_t i = 0; i < Rows; ++i) {
        Post(C, 10 + i);
        W.During.push_back(T->TableStateNo() - Before);
      }
    }
    W.After = T->TableStateNo() - Before;
    W.Last = static_cast<TMdbLastTableOperation>(T->GetTableState().LastTableOperation);
    return W;
  };
  TMdbFieldDefs Fields;
  AddField(Fields, u"ID", aftInteger);
  TCursor C = NewCursor(*S, u"R");
  CreateAndOpen(C, Fields);
  for (std::int32_t Id : {1, 2, 3}) Post(C.C.get(), Id);

  TWatched W = RefillAndWatch(C.C.get(), 2);
  EXPECT_EQ(W.During, (std::vector<std::uint32_t>{0, 0, 0}));
  EXPECT_EQ(W.After, 1u);
  EXPECT_EQ(W.Last, ltoInsert);
  EXPECT_EQ(C->GetRecordCount(), 2);
  C->InternalFirst();
  ASSERT_EQ(C->GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(IdOf(C.C.get()), 10);

  W = RefillAndWatch(C.C.get(), 0);
  EXPECT_EQ(W.After, 1u);
  EXPECT_EQ(W.Last, ltoEmpty);
  EXPECT_EQ(C->GetRecordCount(), 0);

  // Ended early: the rows after it move the state on one by one again.
  {
    const std::uint32_t Before = C->TableData()->TableStateNo();
    TMdbRefill Refill(C.C.get());
    Post(C.C.get(), 1);
    Refill.End();
    EXPECT_EQ(C->TableData()->TableStateNo() - Before, 1u);
    Post(C.C.get(), 2);
    EXPECT_EQ(C->TableData()->TableStateNo() - Before, 2u);
  }
  C->CloseTable();

  TCursor Keyed = NoteTable(*S);
  Post(Keyed.C.get(), 7);
  W = RefillAndWatch(Keyed.C.get(), 2);
  EXPECT_EQ(W.During, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(W.After, 3u);
  EXPECT_EQ(W.Last, ltoInsert);
  Keyed->CloseTable();
}
