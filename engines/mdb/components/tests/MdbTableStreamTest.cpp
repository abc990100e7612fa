// Saving and loading tables: files, table streams and the all-tables stream, and what a bad stream or
// a failed save leaves behind.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "MdbComponentsTestSupport.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "platform/classes/Streams.h"
#include "platform/classes/testing/FileFaults.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Copies the whole stream from position 0, wherever it stood, and leaves the position at the end;
// an empty stream gives an empty vector without calling Read.
std::vector<Byte> Bytes(TMemoryStream& S) {
  std::vector<Byte> Out(static_cast<std::size_t>(S.Size()));
  S.SetPosition(0);
  if (!Out.empty()) S.Read(Out.data(), static_cast<Int64>(Out.size()));
  return Out;
}

// Truncating to zero before writing means a shorter B leaves no tail of the earlier bytes, and the
// rewind lets the next load start at the first byte.
void Fill(TMemoryStream& S, const std::vector<Byte>& B) {
  S.SetSize(0);
  if (!B.empty()) S.Write(B.data(), static_cast<Int64>(B.size()));
  S.SetPosition(0);
}

// Raw bytes of the file; a missing file gives an empty string, because the stream just fails.
std::string FileText(const std::string& Name) {
  std::ifstream In(Name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

class MdbTableStreams : public MdbComponentsTest {
 protected:
  // Rows 1..Count with a comment every third row.
  TMdbTable* TableWithRows(const String& Name, int Count) {
    TMdbTable* T = NewBenchmarkTable(Name);
    T->Open();
    // Birthdate 30000.5 + i gives each row its own date; only rows whose number divides by 3 get a
    // comment, so 200 rows hold 66 comments and the rest leave it null.
    for (int i = 1; i <= Count; ++i) {
      T->Append();
      T->FieldByName(u"CustomerID")->SetAsInteger(i);
      T->FieldByName(u"ContactName")->SetAsString(u"名" + IntToStr(i));
      T->FieldByName(u"Birthdate")->SetAsDateTime(30000.5 + i);
      if (i % 3 == 0) T->FieldByName(u"Comment")->SetAsString(u"备注 " + IntToStr(i));
      T->Post();
    }
    // Left closed because saving or loading through an open component is refused (see
    // AFailedSaveKeepsTheOldFile).
    T->Close();
    return T;
  }

  // Every table of the memory database with its row count.
  std::string Tables() {
    // Each listed table is opened by a throwaway component only to count its rows.
    auto* D = GetDefaultSession()->OpenDatabaseByName("MEMORY", true, false, nullptr);
    TMdbWideStringList List;
    D->GetTablesList(&List);
    std::vector<std::string> Names;
    for (std::int32_t i = 0; i < List.Count(); ++i) {
      TMdbTable T(nullptr);
      T.SetTableName(List.Strings(i));
      T.Open();
      Names.push_back(StringToUTF8(List.Strings(i)) + ":" + std::to_string(T.RecordCount()) + " ");
      T.Close();
    }
    GetDefaultSession()->CloseDatabase(D);
    // Sorted so the result does not depend on list order; every entry is "name:count " with a
    // trailing space, so an empty database gives "".
    std::sort(Names.begin(), Names.end());
    std::string Out;
    for (const std::string& N : Names) Out += N;
    return Out;
  }
};

TEST_F(MdbTableStreams, AnEmptyDatabaseSavesAZeroCount) {
  TMdbTable T(Owner.get());
  TMemoryStream S;
  // A database with no tables writes only a four-byte zero count, which loads back as no tables.
  T.SaveAllTablesToStream(&S, caZLIB, 0, 1048576);
  EXPECT_EQ(Bytes(S), (std::vector<Byte>{0, 0, 0, 0}));
  S.SetPosition(0);
  T.LoadAllTablesFromStream(&S);
  EXPECT_EQ(Tables(), "");
}

TEST_F(MdbTableStreams, LoadingReplacesTheTablesOfTheStreamAndKeepsTheOthers) {
  TableWithRows(u"A", 2);
  TableWithRows(u"B", 3);
  TMemoryStream S;
  // Saved while A:2, B:3 and an empty X exist; the component saving them is X's own, but the
  // all-tables stream covers every table.
  NewBenchmarkTable(u"X")->SaveAllTablesToStream(&S, caZLIB, 0, 1048576);
  TMdbTable Drop(nullptr);
  Drop.SetTableName(u"A");
  Drop.DeleteTable();
  Drop.SetTableName(u"X");
  Drop.DeleteTable();
  // Replaces B, so the database now holds B with 5 rows, as the assert below checks.
  TableWithRows(u"B", 5);
  TableWithRows(u"C", 1);
  ASSERT_EQ(Tables(), "B:5 C:1 ");
  S.SetPosition(0);
  TMdbTable T(Owner.get());
  T.SetTableName(u"Whatever");
  // The stream's A, B and X replace or recreate tables of those names; C, which it does not name,
  // is kept.
  T.LoadAllTablesFromStream(&S);
  EXPECT_EQ(Tables(), "A:2 B:3 C:1 X:0 ");
  // Position 4 skips the table count, so the first table record loads as a one-table stream and
  // the component takes that table's name.
  T.LoadTableFromStream((S.SetPosition(4), &S));
  EXPECT_EQ(T.TableName(), u"A");
}

TEST_F(MdbTableStreams, EveryCutAndFlipOfAStreamRaisesOrLoadsAndABadOneChangesNoTable) {
  TMdbTable* T = TableWithRows(u"Rows", 200);
  TableWithRows(u"Other", 3);
  TMemoryStream All;
  T->SaveAllTablesToStream(&All, caZLIB, 0, 1048576);
  TMemoryStream One;
  T->SaveTableToStream(&One, caZLIB, 0, 1048576);
  const std::string Before = Tables();
  // A flip inside a stored table name loads a table of another name; it goes again before the next.
  auto DropNewTables = [&] {
    auto* D = GetDefaultSession()->OpenDatabaseByName("MEMORY", true, false, nullptr);
    TMdbWideStringList List;
    D->GetTablesList(&List);
    GetDefaultSession()->CloseDatabase(D);
    for (std::int32_t i = 0; i < List.Count(); ++i) {
      if (List.Strings(i) == u"Rows" || List.Strings(i) == u"Other") continue;
      TMdbTable Drop(nullptr);
      Drop.SetTableName(List.Strings(i));
      Drop.DeleteTable();
    }
  };
  struct Form {
    const char* Name;
    std::vector<Byte> Good;
    bool AllTables;
  };
  for (const Form& F : {Form{"all tables", Bytes(All), true}, Form{"one table", Bytes(One), false}}) {
    SCOPED_TRACE(F.Name);
    TMemoryStream S;
    auto Load = [&] {
      if (F.AllTables) T->LoadAllTablesFromStream(&S);
      else T->LoadTableFromStream(&S);
    };
    // Every proper prefix, the empty one included, must raise and leave every table and row count
    // as before.
    for (std::size_t Cut = 0; Cut < F.Good.size(); ++Cut) {
      Fill(S, std::vector<Byte>(F.Good.begin(), F.Good.begin() + static_cast<std::ptrdiff_t>(Cut)));
      EXPECT_THROW(Load(), Exception) << "cut at " << Cut;
      ASSERT_EQ(Tables(), Before) << "cut at " << Cut;
    }
    // Every third byte is flipped with 0x5A; the stream either raises and changes nothing, or
    // loads and is put back by the good stream.
    for (std::size_t At = 0; At < F.Good.size(); At += 3) {
      std::vector<Byte> Bad = F.Good;
      Bad[At] ^= 0x5A;
      Fill(S, Bad);
      try {
        Load();
        // A flip the format cannot see may load; the good stream puts everything back.
        DropNewTables();
        Fill(S, F.Good);
        Load();
      } catch (const Exception&) {
        ASSERT_EQ(Tables(), Before) << "flip at " << At;
      }
    }
  }
}

TEST_F(MdbTableStreams, AStreamCountTheBytesCannotHoldIsRefused) {
  TableWithRows(u"Kept", 2);
  const std::string Before = Tables();
  TMdbTable T(Owner.get());
  // Each count is followed by 120 bytes of the repeated text, which hold no valid table; -1 and 2
  // must both be refused with nothing changed.
  for (std::int32_t Count : {-1, 2}) {
    TMemoryStream S;
    S.Write(&Count, 4);
    for (int i = 0; i < 30; ++i) S.Write("ACS5", 4);
    S.SetPosition(0);
    EXPECT_THROW(T.LoadAllTablesFromStream(&S), EMdbException) << Count;
    EXPECT_EQ(Tables(), Before);
  }
}

TEST_F(MdbTableStreams, ABadSecondTableLeavesTheFirstAsItWas) {
  TableWithRows(u"First", 2);
  TableWithRows(u"Second", 2);
  TMemoryStream S;
  TMdbTable T(Owner.get());
  // caNone stores the tables uncompressed, so dropping the last byte cuts only the end of the
  // second table.
  T.SaveAllTablesToStream(&S, caNone, 0, 0);
  // First now holds 7 rows against the stream's 2, so a partial load of the first table would show
  // in Tables().
  TableWithRows(u"First", 7);
  const std::string Before = Tables();
  std::vector<Byte> Bad = Bytes(S);
  Bad.pop_back();
  Fill(S, Bad);
  EXPECT_THROW(T.LoadAllTablesFromStream(&S), EMdbException);
  EXPECT_EQ(Tables(), Before);
}

TEST_F(MdbTableStreams, EachHeaderItemAndBlobDataReportsItsOwnCode) {
  TMdbTable* T = NewBenchmarkTable(u"Pin");
  T->Open();
  T->Append();
  T->FieldByName(u"CustomerID")->SetAsInteger(1);
  T->FieldByName(u"Comment")->SetAsString(u"a comment that is the last thing in the stream");
  T->Post();
  T->Close();
  TMemoryStream S;
  T->SaveTableToStream(&S, caNone, 0, 0);
  const std::vector<Byte> Good = Bytes(S);
  constexpr std::size_t kHeader = 42;
  // 42 + 4 + 3 * 2 = 52 for "Pin"; then Created = 60 and State = 76.
  const std::size_t Name = kHeader + 4 + 3 * 2;  // "Pin"
  const std::size_t Created = Name + 8, State = Created + 16;
  std::int32_t CommentBytes;
  // memcpy reads the stored count in host byte order without an aligned load; a negative count is
  // clamped to 0 below, so Comment is never before State + 4.
  std::memcpy(&CommentBytes, Good.data() + State, 4);
  const std::size_t Comment = State + 4 + static_cast<std::size_t>(std::max(CommentBytes, 0));
  struct Case {
    std::size_t Cut;
    int Code;
  };
  // Each cut lands a few bytes inside one item, and each item is expected to report a different
  // code.
  const Case Cases[] = {{kHeader + 2, 10163}, {Name + 3, 11980}, {Created + 5, 11981},
                        {State + 2, 11963},   {Comment + 3, 10417}};
  for (const Case& C : Cases) {
    Fill(S, std::vector<Byte>(Good.begin(), Good.begin() + static_cast<std::ptrdiff_t>(C.Cut)));
    EXPECT_EQ(MdbErrorOf([&] { T->LoadTableFromStream(&S); }), C.Code) << "cut at " << C.Cut;
  }
}

// A temporary component names its own table: a stream saved from another table fills it under the
// component's name and leaves that other name unused.
TEST_F(MdbTableStreams, ATemporaryComponentLoadsUnderItsOwnName) {
  TMdbTable* Src = TableWithRows(u"Src", 3);
  TMemoryStream S;
  Src->SaveTableToStream(&S, caZLIB, 0, 1048576);
  TMdbTable Mine(Owner.get());
  Mine.SetTemporary(true);
  Mine.SetTableName(u"Mine");
  // Loading twice shows a second load into the same temporary component again gives 3 rows under
  // Mine.
  for (int Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE(Round);
    S.SetPosition(0);
    Mine.LoadTableFromStream(&S);
    EXPECT_EQ(Mine.TableName(), u"Mine");
    Mine.Open();
    EXPECT_EQ(Mine.RecordCount(), 3);
    EXPECT_EQ(Mine.FieldByName(u"ContactName")->AsString(), u"名1");
    Mine.Close();
    TMdbTable Stray(Owner.get());
    Stray.SetTemporary(true);
    Stray.SetTableName(u"Src");
    // No temporary table under the stream's name Src was made by the load.
    EXPECT_FALSE(Stray.Exists());
  }
  // Only the permanent Src is listed; the temporary Mine does not appear.
  EXPECT_EQ(Tables(), "Src:3 ");
}

TEST_F(MdbTableStreams, AFailedSaveKeepsTheOldFile) {
  const std::string FileName = "MdbTableStreams.dat";
  {
    std::ofstream Out(FileName, std::ios::binary);
    Out << "old contents";
  }
  TMdbTable T(Owner.get());
  T.SetTableName(u"Missing");
  // Saving a table that does not exist fails before the file is touched.
  EXPECT_EQ(MdbErrorOf([&] { T.SaveTableToFile(FileName, caZLIB, 0, 1048576); }), 10154);
  EXPECT_EQ(FileText(FileName), "old contents");

  TMdbTable* Open = TableWithRows(u"Open", 1);
  Open->Open();
  // An open component is refused as well, and the old contents stay.
  EXPECT_THROW(Open->SaveTableToFile(FileName, caZLIB, 0, 1048576), EDatabaseError);
  EXPECT_EQ(FileText(FileName), "old contents");
  // Loading into an open component is refused before the (missing) file is opened.
  EXPECT_THROW(Open->LoadTableFromFile("MdbTableStreams-missing.dat"), EDatabaseError);
  Open->Close();
  // Once closed the save succeeds and replaces the old contents; the file is removed at the end.
  Open->SaveTableToFile(FileName, caZLIB, 0, 1048576);
  EXPECT_EQ(FileText(FileName).substr(0, 4), "ACS5");
  std::remove(FileName.c_str());
}

// A file the system will not make or write is the engine's own error, naming the file and the
// system's reason, and the file that was there before stays.
TEST_F(MdbTableStreams, AFileTheSystemRefusesIsError10104WithItsReason) {
  classestesting::TScratchFolder Folder;
  const String Old = Folder.File("old.dat");
  const std::vector<Byte> OldBytes{'o', 'l', 'd'};
  TableWithRows(u"Rows", 200);
  TMdbTable T(Owner.get());
  T.SetTableName(u"Rows");
  struct Case {
    const char* What;
    String FileName;
    const char16_t* Reason;
    rlim_t SizeLimit;  // 0: none
  };
  const Case Cases[] = {
      {"a folder that is not there", Folder.File("missing/t.dat"), u"No such file or directory", 0},
      {"a folder where the file would be", Folder.File(""), u"Is a directory", 0},
      {"a disk that fills up", Old, u"File too large", 64},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    classestesting::WriteFileBytes(Old, OldBytes);
    int Code = 0;
    String Message;
    try {
      // The limit sits in an optional scoped to the try block, so it is in force only during the
      // save and lifted before the checks.
      std::optional<classestesting::TFileSizeLimit> Limit;
      if (C.SizeLimit != 0) Limit.emplace(C.SizeLimit);
      T.SaveTableToFile(StringToAnsi(C.FileName), caZLIB, 0, 1048576);
    } catch (const EMdbException& E) {
      // Code stays 0 when some other exception is raised, so the check below fails and prints that
      // message.
      Code = E.NativeError;
      Message = E.Message();
    } catch (const Exception& E) {
      Message = E.Message();
    }
    EXPECT_EQ(Code, 10104) << StringToUTF8(Message);
    EXPECT_EQ(Message, Format(u"Cannot create file. FileName = %s. %s - Native error: 10104", {C.FileName, C.Reason}));
    EXPECT_EQ(classestesting::FileBytes(Old), OldBytes);
    // The scratch folder must hold only the old file after each failure.
    EXPECT_EQ(Folder.Names(), std::vector<std::string>{"old.dat"}) << "no temporary is left";
  }
  T.SaveTableToFile(StringToAnsi(Old), caZLIB, 0, 1048576);
  EXPECT_EQ(FileText(StringToUTF8(Old)).substr(0, 4), "ACS5");
}

TEST_F(MdbTableStreams, AMemoryStreamGetsTheSameBytesAtItsEndAndNoneFromAFailedSave) {
  TableWithRows(u"A", 40);
  TableWithRows(u"B", 7);
  auto* D = GetDefaultSession()->OpenDatabaseByName("MEMORY", true, false, nullptr);
  TMdbWideStringList Both;
  Both.Add(u"A", false);
  Both.Add(u"B", false);
  // Written over bytes already there, the save goes straight into the stream; at the stream's end it
  // comes in one write. Both hold the same bytes.
  TMemoryStream Over;
  // 64 KiB of 0xEE already in the stream, with the position at 0, so the save overwrites rather
  // than appends.
  Fill(Over, std::vector<Byte>(64 * 1024, 0xEE));
  D->SaveTablesToStream(&Both, &Over, caZLIB, 0, 1048576);
  // The position after the save is the number of bytes it wrote; the 0xEE bytes past it stay.
  const Int64 Saved = Over.Position();
  TMemoryStream AtEnd;
  const std::vector<Byte> Lead{1, 2, 3};
  Fill(AtEnd, Lead);
  AtEnd.Seek(0, TSeekOrigin::soEnd);
  D->SaveTablesToStream(&Both, &AtEnd, caZLIB, 0, 1048576);
  std::vector<Byte> Expected = Lead;
  const std::vector<Byte> Written = Bytes(Over);
  // What the overwrite wrote, minus the leftover 0xEE tail, must match what the append wrote after
  // the three lead bytes.
  Expected.insert(Expected.end(), Written.begin(), Written.begin() + Saved);
  EXPECT_EQ(Bytes(AtEnd), Expected);
  // A table that is not there fails the save after the first table was written: the stream keeps
  // what it held.
  TMdbWideStringList Missing;
  Missing.Add(u"A", false);
  Missing.Add(u"Nowhere", false);
  AtEnd.Seek(0, TSeekOrigin::soEnd);
  // A fails nothing, but Nowhere does; the stream must not keep A's already saved bytes.
  EXPECT_THROW(D->SaveTablesToStream(&Missing, &AtEnd, caZLIB, 0, 1048576), Exception);
  EXPECT_EQ(Bytes(AtEnd), Expected);
  GetDefaultSession()->CloseDatabase(D);
  // The stream loads back.
  AtEnd.SetPosition(Int64(Lead.size()));
  TMdbTable T(Owner.get());
  T.LoadAllTablesFromStream(&AtEnd);
  EXPECT_EQ(Tables(), "A:40 B:7 ");
}

}  // namespace

TEST_F(MdbTableStreams, PreparingForRowsKeepsTheRowsAndAsksForAClosedTableThatExists) {
  TMdbTable* T = TableWithRows(u"Rows", 60);
  // Called twice on the closed table, with no error either time.
  T->PrepareForRows(5000, 32);
  T->PrepareForRows(5000, 32);
  TMemoryStream S;
  T->SaveAllTablesToStream(&S, caZLIB, 0, 1048576);
  const std::vector<Byte> Saved = Bytes(S);
  // Preparing changes no row: the table fills on from its own and loads back the same stream.
  T->PrepareForRows(0, 0);
  T->Open();
  EXPECT_EQ(T->RecordCount(), 60);
  // The table is open now, and preparing it must raise.
  EXPECT_ANY_THROW(T->PrepareForRows(10, 0)) << "an open component";
  for (int i = 61; i <= 5000; ++i) {
    T->Append();
    T->FieldByName(u"CustomerID")->SetAsInteger(i);
    T->FieldByName(u"Comment")->SetAsString(u"Comment for " + IntToStr(i));
    T->Post();
  }
  EXPECT_EQ(T->RecordCount(), 5000);
  T->Close();
  Fill(S, Saved);
  // Loading the stream saved earlier restores 60 rows, so the 4940 appended are gone.
  T->LoadAllTablesFromStream(&S);
  EXPECT_EQ(Tables(), "Rows:60 ");
  TMdbTable Missing(Owner.get());
  Missing.SetTableName(u"Missing");
  // A component whose table does not exist must raise.
  EXPECT_ANY_THROW(Missing.PrepareForRows(10, 0));
}
