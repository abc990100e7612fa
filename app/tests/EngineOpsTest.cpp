/*
 * Drives the window's engine columns through their buttons and checks the datasets that result.
 * kColumns gives, for each engine, a dataset accessor and its button names. The EngineOps fixture
 * pins the system code page to 936 before the form is built. Its helpers press a button by name,
 * set the row count first, or pin the clock and random seed so that generated rows repeat. A run
 * adds one row fewer than its count, with identifiers from 2, and leaves its button enabled with a
 * timing caption even when it raises. The Mdb table is left out of kColumns and tested on its own,
 * because it starts closed.
 */
#include <algorithm>
#include <fstream>

#include "app/tests/AppTestSupport.h"
#include "engines/fieldlist/IdDataSet.h"
#include "platform/classes/Files.h"
#include "platform/db/DB.h"
#include "platform/engines/Engines.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Random.h"
#include "platform/sys/CodePage.h"

namespace {

// One engine column that runs in this build: its dataset and the buttons the tests press.
struct Column {
  // Class name that the dataset's ClassName must equal; it also forms the data file name, as in
  // TFDMemTable.dat.
  const char* engine;
  // A captureless lambda converts to this plain function pointer, which lets each row fetch its
  // dataset from whichever form the fixture currently holds.
  TDataSet* (*dataSet)(TForm1&);
  // Button names, looked up through GridButton at each press, so a renamed button fails the Press
  // assertion instead of being skipped.
  const char16_t* append;
  const char16_t* insert;
  const char16_t* saveToFile;
  const char16_t* saveToStream;
  const char16_t* empty;
  const char16_t* loadFromFile;
  const char16_t* loadFromStream;
};

// Tests pick rows by index: 0 is FDMemTable, 1 ClientDataSet, 2 ADODataSet and 3 IdMemDataSet, so
// reordering the table changes which engine those tests exercise.
const Column kColumns[] = {
    {"TFDMemTable", [](TForm1& f) -> TDataSet* { return f.FDMemTable(); }, u"btnFDAppend", u"btnFDInsert",
     u"btnFDSaveToFile", u"btnFDSaveToStream", u"btnFDEmptyDataSet", u"btnFDLoadFromFile", u"btnFDLoadFromStream"},
    {"TClientDataSet", [](TForm1& f) -> TDataSet* { return f.ClientDataSet(); }, u"btnAppend", u"btnCDSInsert",
     u"btnSaveToFile", u"btnSaveToStream", u"btnEmptyDataSet", u"btnLoadFromFile", u"btnLoadFromStream"},
    {"TADODataSet", [](TForm1& f) -> TDataSet* { return f.ADODataSet(); }, u"btnADOAppend", u"btnADOInsert",
     u"btnADOSaveToFile", u"btnADOSaveToStream", u"btnADOEmptyDataSet", u"btnADOLoadFromFile",
     u"btnADOLoadFromStream"},
    {"TIdMemDataSet", [](TForm1& f) -> TDataSet* { return f.IdMemTable(); }, u"Button1", u"Button7", u"Button3",
     u"Button5", u"Button2", u"Button4", u"Button6"},
    {"TvlxMemTable", [](TForm1& f) -> TDataSet* { return f.vlxMemTable(); }, u"btnvlxAppend", u"btnvlxInsert",
     u"btnvlxSaveToFile", u"btnvlxSaveToStream", u"btnvlxEmptyDataSet", u"btnvlxLoadFromFile",
     u"btnvlxLoadFromStream"},
    {"TMemTableKv", [](TForm1& f) -> TDataSet* { return f.MemTableKv(); }, u"btnMemTableKvAppend",
     u"btnMemTableKvInsert", u"btnKvSaveToFile", u"btnMemTableKvSaveToStream", u"btnMemTableKvEmptyDataSet",
     u"btnMemTableKvLoadFromFile", u"btnMemTableKvLoadFromStream"},
    {"TVirtTable", [](TForm1& f) -> TDataSet* { return f.VirtTable(); }, u"btnVtAppend", u"btnVtInsert",
     u"btnVtSaveToFile", u"btnVtSaveToStream", u"btnVtEmptyDataSet", u"btnVtLoadFromFile", u"btnVtLoadFromStream"},
};

class EngineOps : public AppTest {
 protected:
  // The previous code page is saved before the base SetUp creates the form, so the form and its
  // generated text are built under 936.
  void SetUp() override {
    savedCodePage = sys::GetSystemCodePage();
    sys::SetSystemCodePage(936);
    AppTest::SetUp();
  }
  // Teardown runs in the reverse order of SetUp: the form goes first, then the pinned clock is
  // cleared and the code page is put back.
  void TearDown() override {
    AppTest::TearDown();
    // Clears any clock that AppendSeeded pinned, so later tests read the real time.
    SetNowClock(nullptr);
    sys::SetSystemCodePage(savedCodePage);
  }

  void Press(const char16_t* name) {
    TButton* b = GridButton(name);
    // ASSERT_NE inside a void helper returns only from Press: a missing button fails the test and
    // is not clicked, but the test body goes on.
    ASSERT_NE(b, nullptr) << StringToUTF8(name);
    b->Click();
  }
  // Sets the shared append count, then clicks that column's Append. A count of n adds n - 1 rows,
  // so 6 gives 5.
  void AddRows(const Column& c, int count) {
    form->seAppend->SetValue(count);
    Press(c.append);
  }
  // Appends Count generated rows through the button Append, the clock pinned at Now and the generator
  // seeded with Seed: the rows are the same every run.
  void AppendSeeded(TDateTime Now, std::uint32_t Seed, int Count, const char16_t* Append) {
    SetNowClock([Now] { return Now; });
    SetRandSeed(Seed);
    form->seAppend->SetValue(Count);
    Press(Append);
  }
  // Walks the dataset from First to Eof and leaves the cursor at Eof. Ids come back in dataset
  // order, so callers sort them when an engine's order is not fixed.
  static std::vector<int> CustomerIDs(TDataSet* ds) {
    std::vector<int> ids;
    ds->First();
    while (!ds->Eof()) {
      ids.push_back(ds->FieldByName(u"CustomerID")->AsInteger());
      ds->Next();
    }
    return ids;
  }

  // The code page in force before SetUp, which TearDown puts back.
  unsigned savedCodePage = 0;
};

TEST_F(EngineOps, AtStartEveryBuiltDatasetIsOpenWithTheSchemaAndNoRows) {
  struct Def {
    const char16_t* name;
    TFieldType type;
    int size;
  };
  // A size of 0 marks a field whose Size is not checked; only the two string fields have their
  // length pinned.
  const Def schema[] = {{u"CustomerID", ftInteger, 0},   {u"ContactName", ftString, 10}, {u"Birthdate", ftDateTime, 0},
                        {u"MaritalStatus", ftBoolean, 0}, {u"Salary", ftFloat, 0},        {u"Address", ftWideString, 20},
                        {u"Comment", ftWideMemo, 0}};
  // Every built column must start open and empty, owned by the form, with the same seven fields in
  // the same order, none of them required.
  for (const Column& c : kColumns) {
    TDataSet* ds = c.dataSet(*form);
    ASSERT_NE(ds, nullptr) << c.engine;
    EXPECT_EQ(ds->ClassName(), UTF8ToString(c.engine));
    EXPECT_EQ(ds->Owner(), form) << c.engine;
    EXPECT_TRUE(ds->Active()) << c.engine;
    EXPECT_EQ(ds->RecordCount(), 0) << c.engine;
    ASSERT_EQ(ds->FieldCount(), 7) << c.engine;
    for (int i = 0; i < 7; ++i) {
      TField* f = ds->Fields().Fields(i);
      EXPECT_EQ(f->FieldName(), schema[i].name) << c.engine << " field " << i;
      EXPECT_EQ(f->DataType(), schema[i].type) << c.engine << " field " << i;
      if (schema[i].size != 0) {
        EXPECT_EQ(f->Size(), schema[i].size) << c.engine << " field " << i;
      }
      EXPECT_FALSE(f->Required()) << c.engine << " field " << i;
    }
  }
  // The Mdb table is created with the schema and left closed: a row run opens it.
  TDataSet* mdb = form->MdbTable();
  ASSERT_NE(mdb, nullptr);
  EXPECT_FALSE(mdb->Active());
  ASSERT_EQ(mdb->FieldDefs().Count(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(mdb->FieldDefs().Items(i)->Name(), schema[i].name);
  EXPECT_TRUE(GridButton(u"btnMdbAppend")->Enabled());
}

// DataDir must exist after the first start. FilePath is that folder with a trailing slash.
TEST_F(EngineOps, TheDataFolderIsMadeOnFirstStartAndFoundLater) {
  const std::filesystem::path dir = DataDir();
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(form->FilePath(), UTF8ToString(dir.string()) + u"/");
  // A marker file is written, the form is rebuilt, and the marker is checked afterwards. It
  // survives only if the second start reuses the folder rather than recreating it.
  std::ofstream(dir / "kept.dat") << "x";
  delete form;
  form = NewForm();
  EXPECT_TRUE(std::filesystem::exists(dir / "kept.dat")) << "a later start reuses the folder";
  EXPECT_EQ(form->FilePath(), UTF8ToString(dir.string()) + u"/");
}

// The file name is FilePath, then the engine class, then .dat, for example FilePath() +
// TFDMemTable.dat.
TEST_F(EngineOps, DataFilesAreNamedAfterTheDatasetsClass) {
  for (const Column& c : kColumns)
    EXPECT_EQ(form->DataFileName(c.dataSet(*form)), form->FilePath() + UTF8ToString(c.engine) + u".dat");
}

TEST_F(EngineOps, ACountAddsOneRowFewerWithIdsFromTwo) {
  struct Case {
    int count;
    int rows;
  };
  // A count below 2 would add no row: the field takes 2 in its place.
  const Case cases[] = {{50000, 49999}, {2, 1}, {1, 1}, {0, 1}, {-5, 1}};
  for (const Case& k : cases) {
    TIdMemDataSet* ds = form->IdMemTable();
    // Emptied before each case, so row counts do not carry over between cases.
    ds->EmptyDataSet();
    AddRows(kColumns[3], k.count);
    ASSERT_EQ(ds->RecordCount(), k.rows) << k.count;
    std::vector<int> ids = CustomerIDs(ds);
    for (int i = 0; i < k.rows; ++i)
      if (ids[static_cast<std::size_t>(i)] != i + 2) FAIL() << "count " << k.count << " row " << i;
    EXPECT_TRUE(ShowsTime(form->Button1->Caption(), "Append")) << k.count;
  }
}

TEST_F(EngineOps, InsertRunsUseTheInsertCountAndRowsAccumulate) {
  for (const Column& c : kColumns) {
    // Append 4 adds ids 2..4 and Insert 3 adds ids 2..3. A second Append 4 adds 2..4 again. That
    // is 3 + 2 + 3 = 8 rows, sorted to {2,2,2,3,3,3,4,4}.
    form->seAppend->SetValue(4);
    form->seInsert->SetValue(3);
    Press(c.append);
    Press(c.insert);
    Press(c.append);  // identifiers start again at 2
    TDataSet* ds = c.dataSet(*form);
    EXPECT_EQ(ds->RecordCount(), 3 + 2 + 3) << c.engine;
    std::vector<int> ids = CustomerIDs(ds);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{2, 2, 2, 3, 3, 3, 4, 4})) << c.engine;
    EXPECT_TRUE(ShowsTime(GridButton(c.insert)->Caption(), "Insert")) << c.engine;
  }
}

TEST_F(EngineOps, ASeededRunGeneratesThePinnedFirstRow) {
  // Count 2 yields exactly one row. The pinned clock and seed make every drawn value reproducible.
  AppendSeeded(EncodeDate(2026, 3, 15) + EncodeTime(10, 20, 30, 0), 20261210, 2, u"btnFDAppend");

  TDataSet* ds = form->FDMemTable();
  ASSERT_EQ(ds->RecordCount(), 1);
  ds->First();
  // Draws: 2 given-name characters, U+4E00 + 6302 and + 10927, surname 420 (a two-character one),
  // 15 + 11 years back, not married, 4000 + 4482 + 3516671890 / 2^32.
  const String name = u"澹台暞碯";
  EXPECT_EQ(ds->FieldByName(u"CustomerID")->AsInteger(), 2);
  EXPECT_EQ(ds->FieldByName(u"ContactName")->AsString(), name);
  // Birthdate keeps the clock's month, day and time and moves the year back 15 + 11 = 26, from
  // 2026 to 2000.
  EXPECT_EQ(ds->FieldByName(u"Birthdate")->AsDateTime(), EncodeDate(2000, 3, 15) + EncodeTime(10, 20, 30, 0));
  EXPECT_FALSE(ds->FieldByName(u"MaritalStatus")->AsBoolean());
  // 4000 + 4482 = 8482, plus a fraction 3516671890 / 2^32, about 0.8188, for a salary of about
  // 8482.82.
  EXPECT_DOUBLE_EQ(ds->FieldByName(u"Salary")->AsFloat(), 8482.0 + 3516671890.0 / 4294967296.0);
  EXPECT_EQ(ds->FieldByName(u"Address")->AsString(), u"Address for " + name);
  EXPECT_EQ(ds->FieldByName(u"Comment")->AsString(), u"Comment for " + name);
}

TEST_F(EngineOps, GeneratedRowsStayWithinTheirRanges) {
  const TDateTime now = EncodeDate(2026, 7, 1) + EncodeTime(8, 0, 0, 0);
  // Count 400 gives 399 rows on the IdMemDataSet. Each row is checked against the ranges the
  // generator keeps.
  AppendSeeded(now, 7, 400, u"Button1");
  TDataSet* ds = form->IdMemTable();
  int married = 0;
  ds->First();
  while (!ds->Eof()) {
    const String name = ds->FieldByName(u"ContactName")->AsString();
    bool surnameFound = false;
    // A name passes if some table surname is its prefix and is followed by one or two characters
    // from 0x4E00 to 0x9FA5. If the name is shorter than the surname, the unsigned subtraction
    // wraps to a huge rest, which fails the 1-or-2 test.
    for (const char16_t* s : SurnameTable) {
      const String surname = s;
      const std::size_t rest = name.size() - surname.size();
      if (name.compare(0, surname.size(), surname) == 0 && (rest == 1 || rest == 2) &&
          std::all_of(name.begin() + static_cast<std::ptrdiff_t>(surname.size()), name.end(),
                      [](char16_t ch) { return ch >= 0x4E00 && ch <= 0x9FA5; }))
        surnameFound = true;
    }
    EXPECT_TRUE(surnameFound) << StringToUTF8(name);
    const double salary = ds->FieldByName(u"Salary")->AsFloat();
    EXPECT_GE(salary, 4000.0);
    EXPECT_LT(salary, 14000.0);
    std::uint16_t y, m, d, h, mi, s, ms;
    DecodeDateTime(ds->FieldByName(u"Birthdate")->AsDateTime(), y, m, d, h, mi, s, ms);
    // Years back run from 15 to 44, so for 2026 the year falls in 1982..2011. Month, day, hour and
    // minute are copied from the pinned clock.
    EXPECT_TRUE(y >= 2026 - 44 && y <= 2026 - 15 && m == 7 && d == 1 && h == 8 && mi == 0) << y;
    married += ds->FieldByName(u"MaritalStatus")->AsBoolean() ? 1 : 0;
    // The 12-character prefix "Address for " leaves at most 4 characters for the name.
    EXPECT_LE(ds->FieldByName(u"Address")->AsString().size(), 16u);
    ds->Next();
  }
  // The 399 marital flags are only bounded loosely, between 100 and 300, so the test checks that
  // both values occur without pinning how the seed splits them.
  EXPECT_GT(married, 100);
  EXPECT_LT(married, 300);
}

TEST_F(EngineOps, EveryBuiltEngineRoundTripsThroughItsFileAndStream) {
  for (const Column& c : kColumns) {
    TDataSet* ds = c.dataSet(*form);
    // Count 6 gives ids 2..6. Those five rows are saved to both the file and the stream before
    // emptying, and each load must bring back exactly those five.
    AddRows(c, 6);
    Press(c.saveToFile);
    EXPECT_TRUE(FileExists(form->DataFileName(ds))) << c.engine;
    Press(c.saveToStream);
    Press(c.empty);
    EXPECT_EQ(ds->RecordCount(), 0) << c.engine;
    Press(c.loadFromFile);
    EXPECT_EQ(ds->RecordCount(), 5) << c.engine;
    Press(c.empty);
    // Emptying again before the stream load shows that the five rows come from the stream and do
    // not sit on top of the file load.
    Press(c.loadFromStream);
    EXPECT_EQ(ds->RecordCount(), 5) << c.engine;
    EXPECT_TRUE(ds->Active()) << c.engine;
    std::vector<int> ids = CustomerIDs(ds);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{2, 3, 4, 5, 6})) << c.engine;
    const std::pair<const char16_t*, const char*> pressed[] = {{c.saveToFile, "SaveToFile"},
                                                               {c.saveToStream, "SaveToStream"},
                                                               {c.empty, "EmptyDataSet"},
                                                               {c.loadFromFile, "LoadFromFile"},
                                                               {c.loadFromStream, "LoadFromStream"}};
    // Each button pressed must end enabled with a timing caption for its operation.
    for (const auto& [name, operation] : pressed) {
      EXPECT_TRUE(GridButton(name)->Enabled()) << c.engine << " " << operation;
      EXPECT_TRUE(ShowsTime(GridButton(name)->Caption(), operation)) << c.engine << " " << operation;
    }
  }
  // No message may have been shown during any column's round trip.
  EXPECT_TRUE(shown.empty());
}

// The Mdb table is closed by every timed operation; a row run opens it again. Its rows are counted on
// the opened table.
TEST_F(EngineOps, TheMdbColumnRoundTripsThroughItsFileAndStream) {
  TDataSet* ds = form->MdbTable();
  ASSERT_NE(ds, nullptr);
  // The table may be closed after a button press, so each count opens it first. Counting an open
  // table never closes it.
  auto Rows = [&] {
    if (!ds->Active()) ds->Open();
    const int n = ds->RecordCount();
    return n;
  };
  form->seAppend->SetValue(6);
  Press(u"btnMdbAppend");
  EXPECT_EQ(Rows(), 5);
  Press(u"btnMdbSaveToFile");
  EXPECT_TRUE(FileExists(form->DataFileName(ds)));
  Press(u"btnMdbSaveToStream");
  Press(u"btnMdbTableEmptyDataSet");
  EXPECT_EQ(Rows(), 0);
  Press(u"btnMdbLoadFromFile");
  EXPECT_EQ(Rows(), 5);
  Press(u"btnMdbTableEmptyDataSet");
  Press(u"btnMdbLoadFromStream");
  // The comma operator runs Rows() first, which opens the table, and only then reads its ids.
  std::vector<int> ids = (Rows(), CustomerIDs(ds));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{2, 3, 4, 5, 6}));
  form->seInsert->SetValue(3);
  // Insert 3 adds two rows to the five loaded from the stream, giving 7.
  Press(u"btnMdbInsert");
  EXPECT_EQ(Rows(), 7);
  EXPECT_TRUE(shown.empty());
}

TEST_F(EngineOps, AMissingDataFileLoadsNothingAndShowsATime) {
  for (const Column& c : kColumns) {
    // No data file is saved in this test, so loading from file must leave the two appended rows
    // untouched.
    AddRows(c, 3);
    Press(c.loadFromFile);
    EXPECT_EQ(c.dataSet(*form)->RecordCount(), 2) << c.engine;
    EXPECT_TRUE(ShowsTime(GridButton(c.loadFromFile)->Caption(), "LoadFromFile")) << c.engine;
  }
}

TEST_F(EngineOps, WithTheBoxCheckedAMissingArchiveRaisesAndStillShowsATime) {
  form->chkCompressionDecompressionFile->SetChecked(true);
  TButton* load = form->btnFDLoadFromFile;
  // The click raises, yet the button is still enabled and captioned, so the restore step runs even
  // on this path.
  EXPECT_THROW(load->Click(), EZipException);
  EXPECT_TRUE(load->Enabled());
  EXPECT_TRUE(ShowsTime(load->Caption(), "LoadFromFile"));
}

TEST_F(EngineOps, WithTheBoxCheckedTheArchiveIsWrittenAndExtractedOverTheDataFile) {
  form->chkCompressionDecompressionFile->SetChecked(true);
  const Column& fd = kColumns[0];
  // Count 11 writes 10 rows. Saving with the box checked leaves both the .dat file and the .zip
  // beside it.
  AddRows(fd, 11);
  Press(fd.saveToFile);
  const std::filesystem::path dat = DataDir() / "TFDMemTable.dat";
  ASSERT_TRUE(std::filesystem::exists(dat));
  ASSERT_TRUE(std::filesystem::exists(DataDir() / "TFDMemTable.zip"));

  // The .dat is overwritten with text. A count of 10 after loading shows the rows came from the
  // archive extracted over it.
  std::ofstream(dat, std::ios::trunc) << "not a data file";
  Press(fd.empty);
  Press(fd.loadFromFile);
  EXPECT_EQ(form->FDMemTable()->RecordCount(), 10);
  EXPECT_TRUE(shown.empty());
}

TEST_F(EngineOps, SavingTwiceReplacesTheFile) {
  const Column& cds = kColumns[1];
  AddRows(cds, 4);
  Press(cds.saveToFile);
  Press(cds.empty);
  // Four rows minus one is saved first, then a single row. Loading gives 1, so the second save
  // replaced the first file instead of adding to it.
  AddRows(cds, 2);
  Press(cds.saveToFile);
  Press(cds.empty);
  Press(cds.loadFromFile);
  EXPECT_EQ(form->ClientDataSet()->RecordCount(), 1);
}

TEST_F(EngineOps, AnEmptyADOStreamLeavesTheDatasetAsItIs) {
  const Column& ado = kColumns[2];
  AddRows(ado, 3);
  // The ADO stream must be empty before the load for the check on the two rows to mean anything.
  ASSERT_EQ(form->ADOStream()->Size(), 0);
  Press(ado.loadFromStream);
  EXPECT_EQ(form->ADODataSet()->RecordCount(), 2);
}

TEST_F(EngineOps, ACorruptADOStreamRaisesAndKeepsTheRows) {
  const Column& ado = kColumns[2];
  AddRows(ado, 4);
  const char garbage[] = "not a recordset at all";
  // sizeof includes the terminating zero, so the stream holds 23 bytes that are not a recordset.
  form->ADOStream()->WriteBuffer(garbage, sizeof garbage);
  EXPECT_THROW(form->btnADOLoadFromStream->Click(), EOleException);
  // The three rows appended before the failed load remain.
  EXPECT_EQ(form->ADODataSet()->RecordCount(), 3);
  EXPECT_TRUE(form->btnADOLoadFromStream->Enabled());
  EXPECT_TRUE(ShowsTime(form->btnADOLoadFromStream->Caption(), "LoadFromStream"));
}

// Dispatch tests a dataset's class in a fixed order; descendants match their engine.
class TMyClientDataSet : public TClientDataSet {
  VELLUM_CLASS(TMyClientDataSet)
 public:
  using TClientDataSet::TClientDataSet;
};
class TMyFDMemTable : public TFDMemTable {
  VELLUM_CLASS(TMyFDMemTable)
 public:
  using TFDMemTable::TFDMemTable;
};
// A dataset of the shared engine that none of the dispatch tests names.
class TStrangeDataSet : public TMemEngineDataSet {
  VELLUM_CLASS(TStrangeDataSet)
 public:
  // Built with the FDMemTable magic on the shared engine, yet its class is not one that dispatch
  // names, so it must map to ekNone.
  explicit TStrangeDataSet(TComponent* AOwner) : TMemEngineDataSet(AOwner, kFDMemTableMagic) {}
};

TEST_F(EngineOps, DispatchFollowsTheClassOrderAndAcceptsDescendants) {
  struct Case {
    TDataSet* dataSet;
    TEngineKind kind;
  };
  // Subclasses of ClientDataSet and FDMemTable map to their parent's kind. A null dataset maps to
  // ekNone.
  const Case cases[] = {
      {form->ADODataSet(), TEngineKind::ekADO},
      {form->ClientDataSet(), TEngineKind::ekClientDataSet},
      {form->FDMemTable(), TEngineKind::ekFDMemTable},
      {form->IdMemTable(), TEngineKind::ekIdMem},
      {form->MemTableKv(), TEngineKind::ekKv},
      {new TMyClientDataSet(form), TEngineKind::ekClientDataSet},
      {new TMyFDMemTable(form), TEngineKind::ekFDMemTable},
      {new TStrangeDataSet(form), TEngineKind::ekNone},
      {nullptr, TEngineKind::ekNone},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EngineKindOf(c.dataSet), c.kind) << (c.dataSet ? StringToUTF8(c.dataSet->ClassName()) : "null");
  // Pins the enum order that dispatch and the kind loop below rely on, at compile time.
  static_assert(TEngineKind::ekADO < TEngineKind::ekClientDataSet && TEngineKind::ekClientDataSet < TEngineKind::ekFDMemTable &&
                TEngineKind::ekFDMemTable < TEngineKind::ekvlx && TEngineKind::ekvlx < TEngineKind::ekMdb &&
                TEngineKind::ekMdb < TEngineKind::ekKv && TEngineKind::ekKv < TEngineKind::ekVirtTable &&
                TEngineKind::ekVirtTable < TEngineKind::ekIdMem);
}

TEST_F(EngineOps, ADatasetOfAnUnknownClassGetsNoOperationButATime) {
  auto* strange = new TStrangeDataSet(form);
  TButton* b = form->btnFDSaveToStream;
  // With no engine matched, nothing is written: the stream stays at size 0 and the button still
  // gets its time.
  form->SaveEngineToStream(b, strange, form->FDStream());
  EXPECT_EQ(form->FDStream()->Size(), 0);
  EXPECT_TRUE(ShowsTime(b->Caption(), "SaveToStream"));
  form->EmptyEngine(b, strange);
  EXPECT_TRUE(b->Enabled());
}

// A watcher that fails when the dataset's controls are enabled again, the last step of a run.
class TFailingLink : public TDataLink {
 public:
  // Stays false while the link is attached, so attaching cannot throw. The test arms it only for
  // the click.
  bool armed = false;

 protected:
  void DataSetChanged() override {
    if (armed) throw EDatabaseError(u"link failed");
  }
};

TEST_F(EngineOps, AFailureWhileReenablingControlsStillRestoresTheButton) {
  // The data source is owned by the form. The link is a local that outlives the click and is
  // disarmed before the checks.
  auto* source = new TDataSource(form);
  source->SetDataSet(form->ClientDataSet());
  TFailingLink link;
  link.SetDataSource(source);
  link.armed = true;

  TButton* b = form->btnAppend;
  form->seAppend->SetValue(3);
  EXPECT_THROW(b->Click(), EDatabaseError);
  link.armed = false;
  EXPECT_TRUE(b->Enabled()) << "the button must not stay disabled for good";
  EXPECT_TRUE(ShowsTime(b->Caption(), "Append"));
  // Count 3 yields two rows, posted before the final re-enabling step raised.
  EXPECT_EQ(form->ClientDataSet()->RecordCount(), 2) << "rows posted before the failure stay";
  EXPECT_FALSE(form->ClientDataSet()->ControlsDisabled());
}

TEST_F(EngineOps, AFailingRowStopsTheRunAndRestoresTheButton) {
  // A dataset that is closed cannot take rows: the first Append raises.
  form->ClientDataSet()->Close();
  TButton* b = form->btnAppend;
  form->seAppend->SetValue(5);
  EXPECT_THROW(b->Click(), EDatabaseError);
  EXPECT_TRUE(b->Enabled());
  EXPECT_TRUE(ShowsTime(b->Caption(), "Append"));
  EXPECT_FALSE(form->ClientDataSet()->ControlsDisabled());
}

TEST_F(EngineOps, TestAllRunsTheBuiltColumnsEndToEnd) {
  // 30 and 20 give 29 + 19 = 48 rows per column after the full save, empty and reload sequence.
  form->seAppend->SetValue(30);
  form->seInsert->SetValue(20);
  form->btnTestAll->Click();
  EXPECT_TRUE(shown.empty());
  // The Test All button's caption must show a total, and each column's seven buttons must show a
  // time in ms.
  EXPECT_TRUE(ShowsTotal(form->btnTestAll->Caption()));
  for (const Column& c : kColumns) {
    // Append 29 + Insert 19, saved; emptied; loaded from file; loaded from stream over it.
    EXPECT_EQ(c.dataSet(*form)->RecordCount(), 48) << c.engine;
    for (const char16_t* name : {c.append, c.insert, c.saveToFile, c.saveToStream, c.empty, c.loadFromFile,
                                 c.loadFromStream})
      EXPECT_NE(GridButton(name)->Caption().find(u" ms"), String::npos) << c.engine << " " << StringToUTF8(name);
  }
}

}  // namespace

namespace {

// The engine table is the window's only knowledge of engines: every row fills its column with a
// dataset its own class test recognises, the columns without a row stay empty, and no two rows
// claim one column.
TEST_F(EngineOps, EveryEngineRowFillsItsColumnAndRecognisesItsDataSet) {
  // Collects kinds already seen, so a second row with the same kind fails the count check.
  std::vector<TEngineKind> seen;
  for (const TEngineRow* row : EngineRows()) {
    EXPECT_EQ(std::count(seen.begin(), seen.end(), row->Kind), 0);
    seen.push_back(row->Kind);
    TDataSet* ds = form->DataSetOf(row->Kind);
    ASSERT_NE(ds, nullptr);
    // Looks up in both directions: the dataset resolves back to its row, and the kind resolves to
    // the same row.
    EXPECT_EQ(EngineRowOf(ds), row);
    EXPECT_EQ(EngineRowFor(row->Kind), row);
    if (row->Kind == TEngineKind::ekMdb) {
      EXPECT_FALSE(ds->Active());  // created and left closed
      EXPECT_EQ(ds->FieldDefs().Count(), 7);
    } else {
      EXPECT_TRUE(ds->Active());
      EXPECT_EQ(ds->FieldCount(), 7);
    }
  }
  // Every kind below ekNone that has no row must leave the form without a dataset for it.
  for (int k = 0; k < static_cast<int>(TEngineKind::ekNone); ++k) {
    const auto kind = static_cast<TEngineKind>(k);
    if (EngineRowFor(kind) == nullptr) {
      EXPECT_EQ(form->DataSetOf(kind), nullptr);
    }
  }
}

}  // namespace
