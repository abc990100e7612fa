// Copying rows between datasets: column mapping, the failure log, progress and abort, autoincrement
// carrying.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "MdbComponentsTestSupport.h"
#include "engines/mdb/components/MdbCopyRecords.h"
#include "engines/mdb/runtime/MdbContainers.h"
#include "platform/db/testing/VectorDataSet.h"
#include "platform/rtl/SysUtils.h"

namespace {

class MdbCopyRecords : public MdbComponentsTest {
 protected:
  // An open table with an integer column Id and a string column Name (10 characters), plus the
  // columns Extra names (integers).
  TMdbTable* Table(const String& Name, std::initializer_list<const char16_t*> Extra = {}, bool UniqueName = false) {
    auto* T = new TMdbTable(Owner.get());
    T->SetTableName(Name);
    T->FieldDefs().Add(u"Id", ftInteger);
    T->FieldDefs().Add(u"Name", ftString, 10);
    for (const char16_t* E : Extra) T->FieldDefs().Add(E, ftInteger);
    if (UniqueName) T->IndexDefs().Add(u"ByName", u"Name", ixUnique);
    T->CreateTable();
    T->Open();
    return T;
  }
  static void Add(TDataSet* T, int Id, const String& Name) {
    T->Append();
    T->FieldByName(u"Id")->SetAsInteger(Id);
    T->FieldByName(u"Name")->SetAsString(Name);
    T->Post();
  }
  // "Id:Name" of every row in order; a NULL shows as "-".
  static std::vector<std::string> Rows(TDataSet* T, const char16_t* Second = u"Name") {
    std::vector<std::string> Out;
    for (T->First(); !T->Eof(); T->Next()) {
      TField* A = T->FieldByName(u"Id");
      TField* B = T->FieldByName(Second);
      Out.push_back((A->IsNull() ? std::string("-") : StringToUTF8(A->AsString())) + ":" +
                    (B->IsNull() ? std::string("-") : StringToUTF8(B->AsString())));
    }
    return Out;
  }
  // Records every progress report of T; aborts at the report numbered AbortAt (0-based, -1 never).
  static void Watch(TMdbTable* T, std::vector<double>& Reports, int AbortAt = -1) {
    T->OnProgress = [&Reports, AbortAt](TComponent*, double Progress, TMdbTableOperation, bool& Abort) {
      if (static_cast<int>(Reports.size()) == AbortAt) Abort = true;
      Reports.push_back(Progress);
    };
  }
};

using Strings = std::vector<std::string>;

TEST_F(MdbCopyRecords, ProgressAndAbort) {
  struct Case {
    int Rows;
    bool FromSource;
    int AbortAt;
    std::vector<double> Reports;
    Strings Copied;
    const char16_t* Log;
  };
  const Case Cases[] = {
      {0, true, -1, {0, 100}, {}, u""},
      {4, true, -1, {0, 25, 50, 75, 100, 100}, {"1:a", "2:b", "3:c", "4:d"}, u""},
      {4, false, -1, {0, 25, 50, 75, 100, 100}, {"1:a", "2:b", "3:c", "4:d"}, u""},
      // Aborting at the first report leaves the destination untouched and nothing but the abort text.
      {4, true, 0, {0}, {}, u"Operation aborted"},
      // A later abort keeps the rows copied so far.
      {4, false, 2, {0, 25, 50, 100}, {"1:a", "2:b"}, u"\r\nOperation aborted"},
  };
  int n = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(n);
    TMdbTable* Source = Table(u"S" + IntToStr(n));
    TMdbTable* Dest = Table(u"D" + IntToStr(n));
    ++n;
    for (int i = 0; i < C.Rows; ++i) Add(Source, i + 1, String(1, static_cast<char16_t>(u'a' + i)));
    std::vector<double> Reports;
    Watch(C.FromSource ? Source : Dest, Reports, C.AbortAt);
    String Log = u"stale";
    CopyTableRecords(Source, Dest, C.FromSource, tbopCopy, true, nullptr, Log);
    EXPECT_EQ(Reports, C.Reports);
    EXPECT_EQ(Log, String(C.Log));
    EXPECT_EQ(Rows(Dest), C.Copied);
  }
}

// A source that counts no rows while it delivers some, as a query before it has fetched.
class TUncountedDataSet : public TVectorDataSet {
 public:
  using TVectorDataSet::TVectorDataSet;

 protected:
  int GetRecordCount() const override { return 0; }
};

TEST_F(MdbCopyRecords, AnUncountedSourceReportsOnlyTheEnds) {
  TUncountedDataSet Source(nullptr);
  Source.FieldDefs().Add(u"Id", ftInteger);
  Source.FieldDefs().Add(u"Name", ftString, 10);
  Source.Open();
  for (int i = 1; i <= 3; ++i) Add(&Source, i, u"r" + IntToStr(i));
  TMdbTable* Dest = Table(u"D");
  std::vector<double> Reports;
  Watch(Dest, Reports);
  String Log;
  CopyTableRecords(&Source, Dest, false, tbopImport, false, nullptr, Log);
  EXPECT_EQ(Reports, (std::vector<double>{0, 100}));
  EXPECT_EQ(Log, String());
  EXPECT_EQ(Rows(Dest), (Strings{"1:r1", "2:r2", "3:r3"}));
}

TEST_F(MdbCopyRecords, ColumnMapping) {
  TMdbTable* Source = Table(u"S", {u"OnlyInSource"});
  Source->Append();
  Source->FieldByName(u"Id")->SetAsInteger(7);
  Source->FieldByName(u"Name")->SetAsString(u"seven");
  Source->FieldByName(u"OnlyInSource")->SetAsInteger(70);
  Source->Post();

  // By name: the source's extra column is skipped, the destination's own stays NULL, order does not
  // matter.
  auto* ByName = new TMdbTable(Owner.get());
  ByName->SetTableName(u"ByName");
  ByName->FieldDefs().Add(u"OnlyInDest", ftInteger);
  ByName->FieldDefs().Add(u"NAME", ftString, 10);
  ByName->FieldDefs().Add(u"id", ftInteger);
  ByName->CreateTable();
  ByName->Open();
  String Log;
  CopyTableRecords(Source, ByName, true, tbopCopy, true, nullptr, Log);
  EXPECT_EQ(Log, String());
  EXPECT_EQ(Rows(ByName), (Strings{"7:seven"}));
  EXPECT_EQ(Rows(ByName, u"OnlyInDest"), (Strings{"7:-"}));

  // By position: column i goes to column i; source columns past the destination's end are skipped.
  TMdbTable* ByPosition = Table(u"ByPosition");
  CopyTableRecords(Source, ByPosition, true, tbopCopy, false, nullptr, Log);
  EXPECT_EQ(Log, String());
  EXPECT_EQ(Rows(ByPosition), (Strings{"7:seven"}));

  // Through FieldNames: source position i goes to the column named at i; a name the destination lacks
  // skips that column; positions past the list map by position.
  TMdbTable* Named = Table(u"Named", {u"Target", u"Last"});
  TMdbWideStringList Names;
  Names.Add(u"Last", false);
  Names.Add(u"NoSuchColumn", false);
  CopyTableRecords(Source, Named, true, tbopCopy, false, &Names, Log);
  EXPECT_EQ(Log, String());
  EXPECT_EQ(Rows(Named, u"Last"), (Strings{"-:7"}));
  EXPECT_EQ(Rows(Named, u"Name"), (Strings{"-:-"}));
  EXPECT_EQ(Rows(Named, u"Target"), (Strings{"-:70"}));
}

TEST_F(MdbCopyRecords, FailuresAreLoggedAndTheCopyGoesOn) {
  // Name is text in the source and an integer in the destination: "x" cannot be taken, "12" can.
  TMdbTable* Source = Table(u"S");
  Add(Source, 1, u"12");
  Add(Source, 2, u"x");
  Add(Source, 3, u"13");
  auto* Dest = new TMdbTable(Owner.get());
  Dest->SetTableName(u"D");
  Dest->FieldDefs().Add(u"Id", ftInteger);
  Dest->FieldDefs().Add(u"Name", ftInteger);
  Dest->CreateTable();
  Dest->Open();
  String Log;
  CopyTableRecords(Source, Dest, true, tbopCopy, true, nullptr, Log);
  const String Prefix = u"Error copying table. Record #2, field 'Name' was copied with Null value due to error: ";
  ASSERT_GE(Log.size(), Prefix.size() + 2);
  EXPECT_EQ(Log.substr(0, Prefix.size()), Prefix);
  EXPECT_EQ(Log.substr(Log.size() - 2), String(u"\r\n"));
  EXPECT_EQ(Log.find(u"Record #", Prefix.size()), String::npos);  // one line only
  EXPECT_EQ(Rows(Dest), (Strings{"1:12", "2:-", "3:13"}));
}

// A value the destination column cannot hold whole is not cut: the field is logged and keeps the new
// row's value, whichever way the rows travel (from another Mdb table or through the dataset layers).
// Conversions that keep the value (a number as text, a float into an integer, toward zero as every
// write path takes it) still go through.
TEST_F(MdbCopyRecords, AValueThatDoesNotFitIsLoggedNotCut) {
  struct Case {
    const char* What;
    TFieldType SourceType;
    int SourceSize;
    const char16_t* Value;
    TFieldType DestType;
    int DestSize;
    const char* Stored;  // "-": NULL
  };
  const Case Cases[] = {
      {"text that fits", ftString, 10, u"ABCD", ftString, 4, "ABCD"},
      {"text too long", ftString, 10, u"ABCDEFGHIJ", ftString, 4, "-"},
      {"double-byte text that fits", ftString, 10, u"名字", ftString, 4, "名字"},
      {"double-byte text too long", ftString, 10, u"名字名", ftString, 4, "-"},
      {"wide text too long", ftWideString, 10, u"ABCDEFGHIJ", ftWideString, 4, "-"},
      {"wide text that fits", ftWideString, 10, u"名字名字", ftWideString, 4, "名字名字"},
      {"wide into narrow too long", ftWideString, 10, u"名字名", ftString, 4, "-"},
      {"number as text that fits", ftInteger, 0, u"1234", ftString, 4, "1234"},
      {"number as text too long", ftInteger, 0, u"123456", ftString, 4, "-"},
      {"fixed bytes too long", ftBytes, 6, u"abcdef", ftBytes, 4, "-"},
      {"memo that fits", ftMemo, 0, u"ABC", ftString, 4, "ABC"},
      {"memo too long", ftMemo, 0, u"ABCDEFGHIJ", ftString, 4, "-"},
      {"memo too long for wide text", ftWideMemo, 0, u"ABCDEFGHIJ", ftWideString, 4, "-"},
      {"float taken toward zero into an integer", ftFloat, 0, u"2.75", ftInteger, 0, "2"},
      {"negative float taken toward zero", ftFloat, 0, u"-2.75", ftInteger, 0, "-2"},
      {"float past the integer's range", ftFloat, 0, u"2147483648.5", ftInteger, 0, "-"},
  };
  int n = 0;
  for (const Case& C : Cases) {
    for (bool FromMdb : {true, false}) {
      SCOPED_TRACE(std::string(C.What) + (FromMdb ? " from a table" : " through the datasets"));
      const String Suffix = IntToStr(n++);
      std::unique_ptr<TDataSet> Source;
      if (FromMdb) {
        auto* T = new TMdbTable(nullptr);
        T->SetTableName(u"S" + Suffix);
        Source.reset(T);
      } else {
        Source = std::make_unique<TVectorDataSet>(nullptr);
      }
      Source->FieldDefs().Add(u"Id", ftInteger);
      Source->FieldDefs().Add(u"V", C.SourceType, C.SourceSize);
      if (FromMdb) static_cast<TMdbTable*>(Source.get())->CreateTable();
      Source->Open();
      Source->Append();
      Source->FieldByName(u"Id")->SetAsInteger(1);
      Source->FieldByName(u"V")->SetAsString(C.Value);
      Source->Post();
      ASSERT_EQ(Source->FieldByName(u"V")->AsString(), String(C.Value));
      auto* Dest = new TMdbTable(Owner.get());
      Dest->SetTableName(u"D" + Suffix);
      Dest->FieldDefs().Add(u"Id", ftInteger);
      Dest->FieldDefs().Add(u"V", C.DestType, C.DestSize);
      Dest->CreateTable();
      Dest->Open();
      String Log;
      CopyTableRecords(Source.get(), Dest, true, tbopCopy, true, nullptr, Log);
      const bool Logged = std::string(C.Stored) == "-";
      const String Line = u"Error copying table. Record #1, field 'V' was copied with Null value due to error: ";
      EXPECT_EQ(Log.substr(0, Line.size()) == Line, Logged) << StringToUTF8(Log);
      EXPECT_EQ(Rows(Dest, u"V"), (Strings{"1:" + std::string(C.Stored)}));
      Source->Close();
    }
  }
}

TEST_F(MdbCopyRecords, ARowThatCannotBePostedIsLoggedOnceAndDropped) {
  // The destination refuses the second "b": that row is logged once, and the next row neither posts it
  // again nor raises.
  TMdbTable* Source = Table(u"S");
  Add(Source, 1, u"a");
  Add(Source, 2, u"b");
  Add(Source, 3, u"b");
  Add(Source, 4, u"c");
  TMdbTable* Dest = Table(u"D", {}, true);
  String Log;
  ASSERT_NO_THROW(CopyTableRecords(Source, Dest, true, tbopCopy, true, nullptr, Log));
  const String Prefix = u"Error copying table. Record #3 was not imported due to error: ";
  EXPECT_EQ(Log.substr(0, Prefix.size()), Prefix);
  EXPECT_EQ(Log.find(u"Error copying", 1), String::npos) << StringToUTF8(Log);
  EXPECT_EQ(Dest->State(), dsBrowse);
  Strings Copied = Rows(Dest);
  std::sort(Copied.begin(), Copied.end());
  EXPECT_EQ(Copied, (Strings{"1:a", "2:b", "4:c"}));
}

TEST_F(MdbCopyRecords, TheSourceReturnsToItsRow) {
  TMdbTable* Source = Table(u"S");
  for (int i = 1; i <= 3; ++i) Add(Source, i, u"r");
  Source->First();
  Source->Next();
  TMdbTable* Dest = Table(u"D");
  String Log;
  CopyTableRecords(Source, Dest, true, tbopCopy, true, nullptr, Log);
  EXPECT_EQ(Source->FieldByName(u"Id")->AsInteger(), 2);
}

TEST_F(MdbCopyRecords, ASourceThatCannotMoveEndsTheCopyInTheLog) {
  // The source refuses its n-th scroll (First is the first, then one Next per copied row): the copy
  // stops there and says so in the log, keeping the rows copied before, and still reports its end.
  struct Case {
    int FailingScroll;
    const char16_t* Log;
    Strings Copied;
  };
  const Case Cases[] = {
      {1, u"Cannot retrieve first record", {}},
      {3, u"\r\nCannot retieve record #3, operation aborted. 2 records were successfully copied\r\n", {"1:a", "2:b"}},
  };
  int n = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.FailingScroll);
    TMdbTable* Source = Table(u"S" + IntToStr(n));
    TMdbTable* Dest = Table(u"D" + IntToStr(n));
    ++n;
    for (int i = 0; i < 4; ++i) Add(Source, i + 1, String(1, static_cast<char16_t>(u'a' + i)));
    int Scrolls = 0;
    Source->BeforeScroll = [&](TDataSet&) {
      if (++Scrolls == C.FailingScroll) throw Exception(u"the source cannot move");
    };
    std::vector<double> Reports;
    Watch(Dest, Reports);
    String Log;
    ASSERT_NO_THROW(CopyTableRecords(Source, Dest, false, tbopCopy, true, nullptr, Log));
    Source->BeforeScroll = nullptr;
    EXPECT_EQ(Log, String(C.Log));
    EXPECT_EQ(Rows(Dest), C.Copied);
    EXPECT_EQ(Reports.back(), 100);
  }
}

class MdbCopyAutoinc : public MdbCopyRecords {
 protected:
  // An open table whose Id is an autoincrement column with the given increment, and Name.
  TMdbTable* AutoincTable(const String& Name, Int64 Increment = 1, bool SecondAutoinc = false) {
    auto* T = new TMdbTable(Owner.get());
    T->SetTableName(Name);
    T->AdvFieldDefs().Add(u"Id", aftAutoInc, 0, false)->AutoincIncrement = Increment;
    T->AdvFieldDefs().Add(u"Name", aftString, 10, false);
    if (SecondAutoinc) T->AdvFieldDefs().Add(u"Other", aftAutoInc, 0, false);
    T->CreateTable();
    T->Open();
    return T;
  }
  // Table S<n> with a row of each of Ids.
  TMdbTable* IdsTable(int n, const std::vector<int>& Ids) {
    TMdbTable* Source = Table(u"S" + IntToStr(n));
    for (int Id : Ids) Add(Source, Id, u"old");
    return Source;
  }
  // Inserts a row whose autoincrement columns draw their values; returns Id's.
  static int NextId(TMdbTable* T, const char16_t* Field = u"Id") {
    T->Append();
    T->FieldByName(u"Name")->SetAsString(u"new");
    T->Post();
    return T->FieldByName(Field)->AsInteger();
  }
};

TEST_F(MdbCopyAutoinc, CarryingKeepsTheValuesAndTheSequenceFollowsThem) {
  struct Case {
    TMdbTableOperation Operation;
    Int64 Increment;
    std::vector<int> Ids;
    int Next;
  };
  const Case Cases[] = {
      {tbopRestructure, 1, {1, 2, 10}, 11},
      {tbopImport, 1, {10, 2, 1}, 11},
      {tbopRepair, 1, {5}, 6},
      // A falling sequence follows the smallest value.
      {tbopImport, -1, {-1, -7, -3}, -8},
  };
  int n = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(n);
    TMdbTable* Source = IdsTable(n, C.Ids);
    TMdbTable* Dest = AutoincTable(u"D" + IntToStr(n), C.Increment);
    ++n;
    String Log;
    CopyTableRecords(Source, Dest, true, C.Operation, true, nullptr, Log);
    EXPECT_EQ(Log, String());
    Strings Expected;
    for (int Id : C.Ids) Expected.push_back(std::to_string(Id) + ":old");
    EXPECT_EQ(Rows(Dest), Expected);
    EXPECT_EQ(NextId(Dest), C.Next);
  }
}

TEST_F(MdbCopyAutoinc, AColumnWithoutCopiedValuesKeepsItsSequence) {
  // Other has no source column: its sequence must not be reset by the copy of Id's values.
  TMdbTable* Dest = AutoincTable(u"D", 1, true);
  for (int i = 0; i < 3; ++i) NextId(Dest);  // Other drew 1, 2, 3
  TMdbTable* Source = Table(u"S");
  Add(Source, 20, u"old");
  String Log;
  CopyTableRecords(Source, Dest, true, tbopImport, true, nullptr, Log);
  EXPECT_EQ(Log, String());
  EXPECT_EQ(NextId(Dest, u"Other"), 4);
  EXPECT_EQ(Dest->FieldByName(u"Id")->AsInteger(), 21);
}

TEST_F(MdbCopyAutoinc, AForeignExceptionStillEndsTheCarrying) {
  // An exception outside the platform's class ends the copy as an exception; the destination still
  // leaves carrying (new rows draw their own values again) and its sequence follows the rows copied.
  TMdbTable* Source = Table(u"S");
  for (int Id : {5, 6, 7}) Add(Source, Id, u"old");
  TMdbTable* Dest = AutoincTable(u"D");
  int Scrolls = 0;
  Source->BeforeScroll = [&](TDataSet&) {
    if (++Scrolls == 3) throw std::runtime_error("not the platform's exception");
  };
  String Log;
  EXPECT_THROW(CopyTableRecords(Source, Dest, true, tbopImport, true, nullptr, Log), std::runtime_error);
  Source->BeforeScroll = nullptr;
  EXPECT_EQ(Dest->State(), dsBrowse);
  EXPECT_EQ(Rows(Dest), (Strings{"5:old", "6:old"}));
  EXPECT_EQ(NextId(Dest), 7);
}

// An import moves the counter as values given to rows do (an Append's, an INSERT's): to a value past
// where it stands, never back to one behind it, which would hand out the values between again.
TEST_F(MdbCopyAutoinc, AnImportMovesTheCounterAsRowsGivenTheirValuesDo) {
  struct Case {
    Int64 Increment;
    int DrawnBefore;
    std::vector<int> Ids;
  };
  const Case Cases[] = {
      {1, 10, {1, 2, 7}},  {1, 2, {1, 5, 3}}, {1, 4, {-3, 2}},
      {-1, 10, {-2, -4}}, {-1, 1, {-5, -9}}, {-1, 3, {8, -1}},
  };
  int n = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(n);
    TMdbTable* Source = IdsTable(n, C.Ids);
    TMdbTable* Dest = AutoincTable(u"D" + IntToStr(n), C.Increment);
    TMdbTable* Twin = AutoincTable(u"T" + IntToStr(n), C.Increment);
    ++n;
    for (int i = 0; i < C.DrawnBefore; ++i) {
      NextId(Dest);
      NextId(Twin);
    }
    for (int Id : C.Ids) {
      Twin->Append();
      Twin->FieldByName(u"Id")->SetAsInteger(Id);
      Twin->FieldByName(u"Name")->SetAsString(u"old");
      Twin->Post();
    }
    String Log;
    CopyTableRecords(Source, Dest, true, tbopImport, true, nullptr, Log);
    EXPECT_EQ(Log, String());
    EXPECT_EQ(Rows(Dest), Rows(Twin));
    EXPECT_EQ(NextId(Dest), NextId(Twin));
  }
}

TEST_F(MdbCopyAutoinc, APlainCopyDrawsNewValuesForNullsOnly) {
  // Without carrying the destination draws values where the source has none.
  TMdbTable* Source = Table(u"S");
  Add(Source, 5, u"kept");
  Source->Append();
  Source->FieldByName(u"Name")->SetAsString(u"drawn");
  Source->Post();
  TMdbTable* Dest = AutoincTable(u"D");
  String Log;
  CopyTableRecords(Source, Dest, true, tbopCopy, true, nullptr, Log);
  EXPECT_EQ(Log, String());
  Strings Copied = Rows(Dest);
  std::sort(Copied.begin(), Copied.end());
  EXPECT_EQ(Copied, (Strings{"5:kept", "6:drawn"}));
}

}  // namespace
