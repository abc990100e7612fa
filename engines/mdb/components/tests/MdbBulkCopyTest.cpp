// The bulk path of the row copy: where nothing listens on either dataset, rows go from cursor to
// cursor; every case here runs once that way and once through the datasets (a BeforeInsert handler on
// the destination sends the copy there), and both must leave the same table, log, progress reports
// and sequences.
#include <string>
#include <vector>

#include "MdbComponentsTestSupport.h"
#include "engines/mdb/components/MdbCopyRecords.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbRowWriter.h"
#include "platform/rtl/SysUtils.h"

namespace {

// A table that counts the field-change events its fields raise: the dataset path raises one per value
// written, the bulk path none.
class TWatchedTable : public TMdbTable {
 public:
  using TMdbTable::TMdbTable;
  void DispatchDataEvent(TDataEvent Event, std::intptr_t Info) override {
    if (Event == deFieldChange) ++FieldChanges;
    TMdbTable::DispatchDataEvent(Event, Info);
  }
  int FieldChanges = 0;
};

struct TColumn {
  const char16_t* Name;
  TMdbAdvancedFieldType Type;
  std::int32_t Size = 0;
  bool Required = false;
};

// One value per column; nullptr is NULL.
using TRow = std::vector<const char*>;

const std::vector<TColumn> kPlain = {{u"id", aftInteger}, {u"name", aftString, 10}, {u"price", aftDouble}};

struct TOutcome {
  std::vector<std::string> Rows;
  std::string Log;
  std::vector<double> Reports;
  // The value the first autoincrement column draws next (0 without one).
  Int64 NextAutoinc = 0;
  int FieldChanges = 0;
};

class MdbBulkCopy : public MdbComponentsTest {
 protected:
  TWatchedTable* MakeTable(const String& Name, const std::vector<TColumn>& Columns, const String& UniqueOn = String()) {
    auto* T = new TWatchedTable(Owner.get());
    T->SetTableName(Name);
    for (const TColumn& C : Columns) T->AdvFieldDefs().Add(C.Name, C.Type, C.Size, C.Required);
    if (!UniqueOn.empty()) T->IndexDefs().Add(Name + u"_u", UniqueOn, ixUnique);
    T->CreateTable();
    T->Open();
    return T;
  }
  static void Fill(TMdbTable* T, const std::vector<TRow>& Rows) {
    for (const TRow& R : Rows) {
      T->Append();
      for (std::size_t i = 0; i < R.size(); ++i)
        if (R[i] == nullptr)
          continue;
        else if (R[i][0] == '@')  // a date and time as days since the epoch, free of any display format
          T->Fields()[static_cast<int>(i)]->SetAsDateTime(std::stod(R[i] + 1));
        else
          T->Fields()[static_cast<int>(i)]->SetAsString(UTF8ToString(R[i]));
      T->Post();
    }
  }
  // Every row in stored order, every column, NULL as "-".
  static std::vector<std::string> Dump(TDataSet* T) {
    std::vector<std::string> Out;
    for (T->First(); !T->Eof(); T->Next()) {
      std::string Line;
      for (TField* F : T->Fields()) Line += (F->IsNull() ? std::string("-") : StringToUTF8(F->AsString())) + "|";
      Out.push_back(Line);
    }
    return Out;
  }

  struct Case {
    const char* Name;
    std::vector<TColumn> SourceColumns;
    std::vector<TRow> SourceRows;
    std::vector<TColumn> DestColumns;
    String UniqueOn{};
    TMdbTableOperation Operation = tbopCopy;
    bool MapByName = true;
    int AbortAt = -1;
    // Whether the copy can go the bulk way at all.
    bool Bulk = true;
  };

  // By position: the destination's columns take the source's in order, whatever their names.
  static Case ByPosition(const std::vector<TRow>& Rows) {
    return {.Name = "byposition",
            .SourceColumns = kPlain,
            .SourceRows = Rows,
            .DestColumns = {{u"x", aftInteger}, {u"y", aftString, 10}},
            .MapByName = false};
  }

  // A text too long for the destination is no plain crossing: the datasets carry it.
  static Case Narrower(const std::vector<TRow>& Rows, bool MapByName) {
    return {.Name = "narrower",
            .SourceColumns = kPlain,
            .SourceRows = Rows,
            .DestColumns = {{u"id", aftInteger}, {u"name", aftString, 1}, {u"price", aftDouble}},
            .MapByName = MapByName,
            .Bulk = false};
  }

  // Runs C into a fresh destination; RowPath sends it through the datasets.
  TOutcome Run(const Case& C, bool RowPath) {
    // The same names on both runs: the engine's failure texts name the table.
    TWatchedTable* Source = MakeTable(UTF8ToString(C.Name) + u"_s", C.SourceColumns);
    Fill(Source, C.SourceRows);
    TWatchedTable* Dest = MakeTable(UTF8ToString(C.Name) + u"_d", C.DestColumns, C.UniqueOn);
    if (RowPath) Dest->BeforeInsert = [](TDataSet&) {};
    TOutcome Out;
    Source->OnProgress = [&Out, &C](TComponent*, double Progress, TMdbTableOperation, bool& Abort) {
      if (static_cast<int>(Out.Reports.size()) == C.AbortAt) Abort = true;
      Out.Reports.push_back(Progress);
    };
    Source->FieldChanges = Dest->FieldChanges = 0;
    String Log = u"stale";
    CopyTableRecords(Source, Dest, true, C.Operation, C.MapByName, nullptr, Log);
    Out.FieldChanges = Source->FieldChanges + Dest->FieldChanges;
    Out.Log = StringToUTF8(Log);
    Dest->BeforeInsert = nullptr;
    Out.Rows = Dump(Dest);
    for (std::size_t i = 0; i < C.DestColumns.size(); ++i) {
      const TMdbAdvancedFieldType Type = C.DestColumns[i].Type;
      if (Type < aftAutoInc || Type > aftAutoIncCardinal) continue;
      Dest->Append();
      Dest->Post();
      Out.NextAutoinc = Dest->Fields()[static_cast<int>(i)]->AsLargeInt();
      break;
    }
    for (TMdbTable* T : {static_cast<TMdbTable*>(Source), static_cast<TMdbTable*>(Dest)}) {
      T->Close();
      T->DeleteTable();
    }
    return Out;
  }

  // Runs C by position over rows made one by one from C.SourceRows in an empty table of the source's
  // columns; the row FailAt is not made but raises. Taken: whether the copy took the rows.
  TOutcome RunProduced(const Case& C, bool& Taken, int FailAt = -1) {
    TWatchedTable* Shape = MakeTable(UTF8ToString(C.Name) + u"_s", C.SourceColumns);
    TWatchedTable* Dest = MakeTable(UTF8ToString(C.Name) + u"_d", C.DestColumns, C.UniqueOn);
    std::size_t Next = 0;
    TMdbRowProducer Produce;
    Produce.Next = [&](Byte* Row) {
      if (Next == C.SourceRows.size()) return false;
      if (static_cast<int>(Next) == FailAt) throw EMdbException(12345, u"no row");
      TMdbRowWriter W(*Shape->Handle(), Row);
      W.Begin();
      const TRow& R = C.SourceRows[Next++];
      for (std::size_t i = 0; i < R.size(); ++i) {
        if (R[i] == nullptr) continue;
        TMdbVariant V;
        V.SetAsWideString(UTF8ToString(R[i]));
        W.Set(static_cast<std::int32_t>(i), &V);
      }
      return true;
    };
    TOutcome Out;
    String Log = u"stale";
    Taken = false;
    try {
      Taken = CopyProducedRecords(Shape, Dest, C.Operation, nullptr, Produce, Log);
    } catch (const EMdbException& E) {
      Out.Log = "raised " + std::to_string(E.NativeError);
    }
    if (Out.Log.empty()) Out.Log = StringToUTF8(Log);
    Out.FieldChanges = Shape->FieldChanges + Dest->FieldChanges;
    Out.Rows = Dump(Dest);
    EXPECT_TRUE(Dump(Shape).empty()) << "the rows were stored in the source";
    for (TMdbTable* T : {static_cast<TMdbTable*>(Shape), static_cast<TMdbTable*>(Dest)}) {
      T->Close();
      T->DeleteTable();
    }
    return Out;
  }
};

const std::vector<TColumn> kRequiredName = {{u"id", aftInteger}, {u"name", aftString, 10, true}, {u"price", aftDouble}};
const std::vector<TColumn> kAutoinc = {{u"id", aftAutoInc}, {u"name", aftString, 10}};
const std::vector<TColumn> kKinds = {{u"d", aftDate},    {u"t", aftTime},        {u"dt", aftDateTime},
                                     {u"b", aftBoolean}, {u"w", aftWideString, 8}, {u"s", aftSingle},
                                     {u"e", aftExtended}};
const std::vector<TColumn> kBlobs = {{u"id", aftInteger}, {u"m", aftMemo}, {u"b", aftBlob}};

TEST_F(MdbBulkCopy, BothPathsLeaveTheSameTablesLogsAndReports) {
  const std::vector<TRow> Four = {{"1", "a", "1.5"}, {"2", "b", nullptr}, {"3", "b", "-2"}, {"4", nullptr, "0"}};
  const Case Cases[] = {
      {.Name = "plain", .SourceColumns = kPlain, .SourceRows = Four, .DestColumns = kPlain},
      {.Name = "empty", .SourceColumns = kPlain, .SourceRows = {}, .DestColumns = kPlain},
      // The second "b" breaks the unique index: logged once, the copy goes on.
      {.Name = "unique", .SourceColumns = kPlain, .SourceRows = Four, .DestColumns = kPlain, .UniqueOn = u"name"},
      // A NULL into a NOT NULL column: the framework's text, the row dropped.
      {.Name = "notnull", .SourceColumns = kPlain, .SourceRows = Four, .DestColumns = kRequiredName},
      // Columns by name in another order, one missing in the destination, one only there.
      {.Name = "byname",
       .SourceColumns = kPlain,
       .SourceRows = Four,
       .DestColumns = {{u"extra", aftInteger}, {u"price", aftDouble}, {u"id", aftInteger}}},
      ByPosition(Four),
      Narrower(Four, true),
      {.Name = "abort", .SourceColumns = kPlain, .SourceRows = Four, .DestColumns = kPlain, .AbortAt = 2},
      {.Name = "abortfirst", .SourceColumns = kPlain, .SourceRows = Four, .DestColumns = kPlain, .AbortAt = 0},
      // Carried autoincrement values; the sequence follows the largest.
      {.Name = "autoinc",
       .SourceColumns = kAutoinc,
       .SourceRows = {{"1", "a"}, {"10", "b"}, {"2", "c"}},
       .DestColumns = kAutoinc,
       .Operation = tbopImport},
      // Without carrying, the destination draws its own values.
      {.Name = "autoinccopy", .SourceColumns = kAutoinc, .SourceRows = {{"5", "a"}, {"9", "b"}}, .DestColumns = kAutoinc},
      // Dates, times, floating point of every width, booleans and wide text cross as the datasets
      // would carry them.
      {.Name = "kinds",
       .SourceColumns = kKinds,
       .SourceRows = {{"@45351", "@0.573032407", "@36893.127835648", "True", "wide", "0.1", "1.25"},
                      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
       .DestColumns = kKinds},
      // BLOB and memo columns.
      {.Name = "blobs",
       .SourceColumns = kBlobs,
       .SourceRows = {{"1", "memo text", "bytes"}, {"2", nullptr, nullptr}, {"3", "", "x"}},
       .DestColumns = kBlobs,
       .Bulk = false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TOutcome Bulk = Run(C, false);
    const TOutcome Row = Run(C, true);
    EXPECT_EQ(Bulk.Rows, Row.Rows);
    EXPECT_EQ(Bulk.Log, Row.Log);
    EXPECT_EQ(Bulk.Reports, Row.Reports);
    EXPECT_EQ(Bulk.NextAutoinc, Row.NextAutoinc);
    EXPECT_GT(Row.FieldChanges, C.SourceRows.empty() || C.AbortAt == 0 ? -1 : 0);
    if (C.Bulk)
      EXPECT_EQ(Bulk.FieldChanges, 0) << "the copy went through the datasets";
    else
      EXPECT_EQ(Bulk.FieldChanges, Row.FieldChanges);
  }
}

TEST_F(MdbBulkCopy, WhatTheBulkPathWrites) {
  // The comparison above holds only if the paths are right as well as alike: the outcome of the
  // cases whose failures matter, spelled out.
  const std::vector<TRow> Four = {{"1", "a", "1.5"}, {"2", "b", nullptr}, {"3", "b", "-2"}, {"4", nullptr, "0"}};
  const TOutcome Unique =
      Run({.Name = "u", .SourceColumns = kPlain, .SourceRows = Four, .DestColumns = kPlain, .UniqueOn = u"name"}, false);
  EXPECT_EQ(Unique.Rows.size(), 3u);
  EXPECT_EQ(Unique.Log.rfind("Error copying table. Record #3 was not imported due to error: ", 0), 0u) << Unique.Log;
  EXPECT_EQ(Unique.Log.find("Record #", 30), std::string::npos) << Unique.Log;
  EXPECT_EQ(Unique.Reports, (std::vector<double>{0, 25, 50, 75, 100, 100}));

  const TOutcome NotNull =
      Run({.Name = "n", .SourceColumns = kPlain, .SourceRows = Four, .DestColumns = kRequiredName}, false);
  EXPECT_EQ(NotNull.Rows, (std::vector<std::string>{"1|a|1.5|", "2|b|-|", "3|b|-2|"}));
  EXPECT_EQ(NotNull.Log, "Error copying table. Record #4 was not imported due to error: Field 'name' must have a value\r\n");

  const TOutcome Abort =
      Run({.Name = "a", .SourceColumns = kPlain, .SourceRows = Four, .DestColumns = kPlain, .AbortAt = 2}, false);
  EXPECT_EQ(Abort.Rows.size(), 2u);
  EXPECT_EQ(Abort.Log, "\r\nOperation aborted");

  const TOutcome Carried = Run({.Name = "c",
                                .SourceColumns = kAutoinc,
                                .SourceRows = {{"1", "a"}, {"10", "b"}, {"2", "c"}},
                                .DestColumns = kAutoinc,
                                .Operation = tbopImport},
                               false);
  EXPECT_EQ(Carried.Rows, (std::vector<std::string>{"1|a|", "10|b|", "2|c|"}));
  EXPECT_EQ(Carried.NextAutoinc, 11);
}

TEST_F(MdbBulkCopy, CarriedLargeintValuesMoveTheSequenceWhole) {
  // A 64-bit autoincrement column read as a 32-bit integer would lose the value (or fail on it) and
  // leave the sequence behind the copied rows.
  for (bool RowPath : {false, true}) {
    SCOPED_TRACE(RowPath ? "row path" : "bulk path");
    const std::vector<TColumn> Big = {{u"id", aftAutoIncLargeint}, {u"name", aftString, 10}};
    const TOutcome Out = Run({.Name = "big",
                              .SourceColumns = Big,
                              .SourceRows = {{"5000000000", "a"}, {"7", "b"}},
                              .DestColumns = Big,
                              .Operation = tbopImport},
                             RowPath);
    EXPECT_EQ(Out.Log, "");
    EXPECT_EQ(Out.Rows, (std::vector<std::string>{"5000000000|a|", "7|b|"}));
    EXPECT_EQ(Out.NextAutoinc, 5000000001);
  }
}

TEST_F(MdbBulkCopy, RowsMadeOneByOneGoTheBulkWayOrNotAtAll) {
  // Made rows take the bulk path as stored ones do, down to the log's texts and row numbers; where
  // that path cannot be taken nothing is done, and the caller stores the rows and copies them.
  const std::vector<TRow> Four = {{"1", "a", "1.5"}, {"2", "b", nullptr}, {"3", "b", "-2"}, {"4", nullptr, "0"}};
  const Case Cases[] = {
      {.Name = "plain", .SourceColumns = kPlain, .SourceRows = Four, .DestColumns = kPlain, .MapByName = false},
      {.Name = "empty", .SourceColumns = kPlain, .SourceRows = {}, .DestColumns = kPlain, .MapByName = false},
      {.Name = "unique", .SourceColumns = kPlain, .SourceRows = Four, .DestColumns = kPlain, .UniqueOn = u"name",
       .MapByName = false},
      {.Name = "notnull", .SourceColumns = kPlain, .SourceRows = Four, .DestColumns = kRequiredName, .MapByName = false},
      ByPosition(Four),
      Narrower(Four, false),
      {.Name = "blobs",
       .SourceColumns = kBlobs,
       .SourceRows = {{"1", "memo text", "bytes"}},
       .DestColumns = kBlobs,
       .MapByName = false,
       .Bulk = false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TOutcome Stored = Run(C, false);
    bool Taken = false;
    const TOutcome Made = RunProduced(C, Taken);
    EXPECT_EQ(Taken, C.Bulk);
    if (!C.Bulk) {
      EXPECT_TRUE(Made.Rows.empty());
      EXPECT_EQ(Made.Log, "");
      continue;
    }
    EXPECT_EQ(Made.Rows, Stored.Rows);
    EXPECT_EQ(Made.Log, Stored.Log);
    EXPECT_EQ(Made.FieldChanges, 0) << "the copy went through the datasets";
  }

  // A row that cannot be made is the maker's failure, raised as it is: not a line of the log. The
  // rows before it stay inserted (the caller's transaction takes them back).
  bool Taken = true;
  const TOutcome Failed = RunProduced(
      {.Name = "fails", .SourceColumns = kPlain, .SourceRows = Four, .DestColumns = kPlain, .MapByName = false}, Taken, 2);
  EXPECT_EQ(Failed.Log, "raised 12345");
  EXPECT_EQ(Failed.Rows, (std::vector<std::string>{"1|a|1.5|", "2|b|-|"}));
}

}  // namespace
