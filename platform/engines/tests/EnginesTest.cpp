/*
 * Runs one set of behaviour tests on each of the three memory-engine classes through a table of
 * per-class calls. Rows are written the way the benchmark writes them (fields looked up once, then
 * Append, setters and Post) and compared with what reads back. EnginesTest is parameterized by an
 * index into Engines(). Each test gets code page 936, so ANSI text is cut in bytes, a fresh owner
 * component that frees the datasets it made, and its own temporary folder. The tests at the end
 * cover calls that only one class has: batch mode, format arguments, recordset opening and the
 * stream adapter.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/classes/Files.h"
#include "platform/db/testing/BenchmarkSchema.h"
#include "platform/engines/Engines.h"
#include "platform/sys/CodePage.h"

namespace {

namespace fs = std::filesystem;

// The benchmark's seven columns.
void AddFieldDefs(TDataSet& ds) { AddBenchmarkSchema(ds.FieldDefs()); }

// The defaulted == compares every member, so a row matches only when NullSalary matches as well as
// the values.
struct Row {
  int Id;
  String Name;
  double Birth;
  bool Married;
  double Salary;
  String Address;
  String Comment;
  bool NullSalary = false;
  friend bool operator==(const Row&, const Row&) = default;
};

// Ids start at 2, names cycle through four including an empty one, every fifth comment is empty
// and every seventh salary is null. For example, i = 6 gives id 8, name "Li", Married true, Salary
// 28001.75, comment "Comment for Li" and NullSalary true.
std::vector<Row> SampleRows(int n) {
  std::vector<Row> rows;
  const String names[] = {u"赵一", u"欧阳明月", u"Li", u""};
  for (int i = 0; i < n; ++i) {
    const String name = names[i % 4];
    rows.push_back({i + 2, name, 30000.5 + i, i % 3 == 0, 4000.25 * (i + 1), u"Address for " + name,
                    i % 5 == 4 ? String() : u"Comment for " + name, i % 7 == 6});
  }
  return rows;
}

// One row through the same calls as the benchmark: the fields looked up once, then setters and Post.
struct FieldSet {
  // The fields are looked up once here and reused for every row, as the benchmark does.
  explicit FieldSet(TDataSet& ds)
      : Id(ds.FieldByName(u"CustomerID")), Name(ds.FieldByName(u"ContactName")), Birth(ds.FieldByName(u"Birthdate")),
        Married(ds.FieldByName(u"MaritalStatus")), Salary(ds.FieldByName(u"Salary")), Address(ds.FieldByName(u"Address")),
        Comment(ds.FieldByName(u"Comment")) {}
  void Write(const Row& r) const {
    Id->SetAsInteger(r.Id);
    Name->SetAsString(r.Name);
    Birth->SetAsDateTime(r.Birth);
    Married->SetAsBoolean(r.Married);
    // A null-salary row never sets Salary, so the field stays null from Append.
    if (!r.NullSalary) Salary->SetAsFloat(r.Salary);
    // Builds the address from the name as the field now holds it, not from r.Name, so any cutting
    // the field applied carries over.
    Address->SetAsString(u"Address for " + Name->AsString());
    Comment->SetAsString(r.Comment);
  }
  Row Read() const {
    // NullSalary comes from Salary->IsNull(), so Read gives back the flag that Write acted on.
    return {Id->AsInteger(), Name->AsString(), Birth->AsDateTime(), Married->AsBoolean(), Salary->AsFloat(),
            Address->AsString(), Comment->AsString(), Salary->IsNull()};
  }
  TField *Id, *Name, *Birth, *Married, *Salary, *Address, *Comment;
};

// Walks from First to Eof, so the dataset is left at Eof afterwards.
std::vector<Row> ReadAll(TDataSet& ds) {
  FieldSet f(ds);
  std::vector<Row> rows;
  ds.First();
  while (!ds.Eof()) {
    rows.push_back(f.Read());
    ds.Next();
  }
  return rows;
}

void AppendRows(TDataSet& ds, const std::vector<Row>& rows) {
  FieldSet f(ds);
  for (const Row& r : rows) {
    ds.Append();
    f.Write(r);
    ds.Post();
  }
}

// Salary reads 0 when null; a null comment reads empty.
std::vector<Row> Expected(std::vector<Row> rows) {
  // Takes the rows by value and zeroes the salary of each null-salary row, matching what Read
  // returns for a null field.
  for (Row& r : rows)
    if (r.NullSalary) r.Salary = 0;
  return rows;
}

// The three classes, each with its own save and load calls as the benchmark makes them.
struct Engine {
  const char* Name;
  // The owner passed in owns the dataset Make returns; the test frees it by resetting that owner.
  std::function<TMemEngineDataSet*(TComponent*)> Make;
  std::function<void(TMemEngineDataSet&)> Create;
  std::function<void(TMemEngineDataSet&, const String&)> SaveFile;
  std::function<void(TMemEngineDataSet&, const String&)> LoadFile;
  std::function<void(TMemEngineDataSet&, TStream&)> SaveStream;
  std::function<void(TMemEngineDataSet&, TStream&)> LoadStream;
  std::function<void(TMemEngineDataSet&)> Empty;
};

// The TFDMemTable as the benchmark creates it: the columns, then its speed settings.
void CreateAsTheBenchmark(TFDMemTable& t) {
  // The options are set after CreateDataSet; FDMemTableTest reads each of them back.
  AddFieldDefs(t);
  t.CreateDataSet();
  t.SetLogChanges(false);
  t.FetchOptions().SetRecsMax(300000);
  t.ResourceOptions().SetSilentMode(true);
  t.UpdateOptions().SetLockMode(lmNone);
  t.UpdateOptions().SetLockPoint(lpDeferred);
  t.UpdateOptions().SetFetchGeneratorsPoint(gpImmediate);
}

void EmptyByDeleting(TMemEngineDataSet& ds) {
  // Delete leaves the cursor on the next row, so deleting from First repeatedly reaches Eof once
  // every row is gone.
  ds.First();
  while (!ds.Eof()) ds.Delete();
}

// Built once; the order here must match the indices 0 to 2 passed to INSTANTIATE_TEST_SUITE_P.
const std::vector<Engine>& Engines() {
  static const std::vector<Engine> engines = {
      {"TFDMemTable", [](TComponent* o) -> TMemEngineDataSet* { return new TFDMemTable(o); },
       [](TMemEngineDataSet& d) { CreateAsTheBenchmark(dynamic_cast<TFDMemTable&>(d)); },
       [](TMemEngineDataSet& d, const String& n) { dynamic_cast<TFDMemTable&>(d).SaveToFile(n, sfAuto); },
       [](TMemEngineDataSet& d, const String& n) { dynamic_cast<TFDMemTable&>(d).LoadFromFile(n, sfAuto); },
       [](TMemEngineDataSet& d, TStream& s) { dynamic_cast<TFDMemTable&>(d).SaveToStream(&s, sfAuto); },
       [](TMemEngineDataSet& d, TStream& s) { dynamic_cast<TFDMemTable&>(d).LoadFromStream(&s, sfAuto); },
       [](TMemEngineDataSet& d) { d.EmptyDataSet(); }},
      {"TClientDataSet", [](TComponent* o) -> TMemEngineDataSet* { return new TClientDataSet(o); },
       [](TMemEngineDataSet& d) {
         AddFieldDefs(d);
         d.CreateDataSet();
         d.SetLogChanges(false);
       },
       [](TMemEngineDataSet& d, const String& n) { dynamic_cast<TClientDataSet&>(d).SaveToFile(n, dfBinary); },
       [](TMemEngineDataSet& d, const String& n) { dynamic_cast<TClientDataSet&>(d).LoadFromFile(n); },
       [](TMemEngineDataSet& d, TStream& s) { dynamic_cast<TClientDataSet&>(d).SaveToStream(&s, dfBinary); },
       [](TMemEngineDataSet& d, TStream& s) { dynamic_cast<TClientDataSet&>(d).LoadFromStream(&s); },
       [](TMemEngineDataSet& d) { d.EmptyDataSet(); }},
      {"TADODataSet", [](TComponent* o) -> TMemEngineDataSet* { return new TADODataSet(o); },
       [](TMemEngineDataSet& d) {
         AddFieldDefs(d);
         d.CreateDataSet();
       },
       [](TMemEngineDataSet& d, const String& n) { dynamic_cast<TADODataSet&>(d).SaveToFile(n, pfADTG); },
       [](TMemEngineDataSet& d, const String& n) { dynamic_cast<TADODataSet&>(d).LoadFromFile(n); },
       [](TMemEngineDataSet& d, TStream& s) {
         // As the benchmark does: the recordset saves through a non-owning adapter.
         TStreamAdapter adapter(&s, soReference);
         dynamic_cast<TADODataSet&>(d).Recordset()->Save(&adapter, adPersistADTG);
       },
       [](TMemEngineDataSet& d, TStream& s) {
         // Nothing is loaded from an empty stream; otherwise the stream is rewound so the
         // recordset reads it from its start wherever the caller left it.
         if (s.Size() <= 0) return;
         auto rs = std::make_shared<TADORecordset>();
         s.SetPosition(0);
         TStreamAdapter adapter(&s, soReference);
         OleCheck(rs->Open(&adapter, EmptyParam(), adOpenUnspecified, adLockUnspecified, adCmdUnspecified));
         // The recordset is handed over only after OleCheck let its Open through.
         dynamic_cast<TADODataSet&>(d).SetRecordset(rs);
       },
       EmptyByDeleting},
  };
  return engines;
}

class EnginesTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    // Set before any dataset exists, so every ANSI field in the test encodes through code page
    // 936.
    sys::SetSystemCodePage(936);
    Owner = std::make_unique<TComponent>(nullptr);
    // The process id and the parameter keep parallel runs and engines apart; remove_all first
    // clears anything left by an earlier run that stopped midway.
    Folder = fs::temp_directory_path() / ("vellum_engines_" + std::to_string(::getpid()) + "_" + std::to_string(GetParam()));
    fs::remove_all(Folder);
    fs::create_directories(Folder);
  }
  void TearDown() override {
    // Frees the datasets before their folder is removed.
    Owner.reset();
    fs::remove_all(Folder);
  }
  const Engine& E() const { return Engines()[GetParam()]; }
  TMemEngineDataSet& Make() { return *E().Make(Owner.get()); }
  TMemEngineDataSet& MakeCreated() {
    TMemEngineDataSet& ds = Make();
    E().Create(ds);
    return ds;
  }
  // One data file per engine inside that test's folder.
  String FileName() const { return UTF8ToString((Folder / (std::string(E().Name) + ".dat")).string()); }

  std::unique_ptr<TComponent> Owner;
  fs::path Folder;
};

TEST_P(EnginesTest, ClassNameNamesTheDataFile) {
  TMemEngineDataSet& ds = Make();
  // The class name must be exactly the engine's name in the table.
  EXPECT_EQ(StringToUTF8(ds.ClassName()), E().Name);
}

TEST_P(EnginesTest, CreationLeavesAnOpenEmptyDatasetWithTheSevenFields) {
  TMemEngineDataSet& ds = MakeCreated();
  EXPECT_TRUE(ds.Active());
  EXPECT_EQ(ds.FieldCount(), 7);
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_TRUE(ds.Eof());
  // ContactName has size 10, the size the cutting test relies on.
  EXPECT_EQ(ds.FieldByName(u"ContactName")->Size(), 10);
  EXPECT_EQ(ds.FieldByName(u"Comment")->DataType(), ftWideMemo);
}

TEST_P(EnginesTest, AppendedRowsReadBack) {
  TMemEngineDataSet& ds = MakeCreated();
  const std::vector<Row> rows = SampleRows(40);
  ds.DisableControls();
  AppendRows(ds, rows);
  ds.EnableControls();
  EXPECT_EQ(ds.RecordCount(), 40);
  EXPECT_EQ(ReadAll(ds), Expected(rows));
}

// In the last case 'a' takes one byte and four ideographs eight, making 9; a fifth ideograph would
// need 11 bytes, so the text stops at 9 rather than splitting a character.
TEST_P(EnginesTest, AnsiTextIsCutAtItsSizeInBytesWithoutSplittingACharacter) {
  TMemEngineDataSet& ds = MakeCreated();
  TField* name = ds.FieldByName(u"ContactName");
  struct Case {
    String Written;
    String Read;
  };
  // Two bytes per ideograph in code page 936: ten bytes hold five.
  const Case cases[] = {{u"欧阳明月", u"欧阳明月"}, {u"一二三四五六", u"一二三四五"}, {u"abcdefghijkl", u"abcdefghij"}, {u"a一二三四五", u"a一二三四"}};
  for (const Case& c : cases) {
    ds.Append();
    name->SetAsString(c.Written);
    // Checked before and after Post: the cut already happens when the field is set.
    EXPECT_EQ(name->AsString(), c.Read) << StringToUTF8(c.Written);
    ds.Post();
    EXPECT_EQ(name->AsString(), c.Read) << StringToUTF8(c.Written);
  }
}

TEST_P(EnginesTest, SaveAndLoadRoundTripThroughFileAndStream) {
  const std::vector<Row> rows = SampleRows(25);
  TMemEngineDataSet& source = MakeCreated();
  AppendRows(source, rows);

  E().SaveFile(source, FileName());
  TMemEngineDataSet& fromFile = Make();  // never created: the load opens it
  E().LoadFile(fromFile, FileName());
  EXPECT_TRUE(fromFile.Active());
  // The dataset was never created, so the load alone must open it and supply the fields.
  EXPECT_EQ(ReadAll(fromFile), Expected(rows));

  TMemoryStream stream;
  E().SaveStream(source, stream);
  stream.SetPosition(0);
  TMemEngineDataSet& fromStream = MakeCreated();
  AppendRows(fromStream, SampleRows(3));  // replaced by the load
  E().LoadStream(fromStream, stream);
  EXPECT_EQ(ReadAll(fromStream), Expected(rows));
  // Address's size comes from the field definitions in the loaded data, not from the three-row
  // dataset it replaced.
  EXPECT_EQ(fromStream.FieldByName(u"Address")->Size(), 20);

  // Saving an empty dataset and loading it gives the columns and no rows.
  E().Empty(source);
  E().SaveFile(source, FileName());
  E().LoadFile(fromFile, FileName());
  // The loaded file still carries all seven columns even with no rows.
  EXPECT_EQ(fromFile.RecordCount(), 0);
  EXPECT_EQ(fromFile.FieldCount(), 7);
}

TEST_P(EnginesTest, SavingTwiceReplacesTheFile) {
  TMemEngineDataSet& ds = MakeCreated();
  AppendRows(ds, SampleRows(30));
  E().SaveFile(ds, FileName());
  const auto big = fs::file_size(FileName());
  E().Empty(ds);
  AppendRows(ds, SampleRows(2));
  E().SaveFile(ds, FileName());
  // A smaller file proves the second save replaced the first rather than appending to it.
  EXPECT_LT(fs::file_size(FileName()), big);
  TMemEngineDataSet& back = Make();
  E().LoadFile(back, FileName());
  EXPECT_EQ(back.RecordCount(), 2);
}

TEST_P(EnginesTest, EmptyingByDeletingTheFirstRowUntilEof) {
  TMemEngineDataSet& ds = MakeCreated();
  // Two thousand rows make the delete-from-the-front loop run long enough to matter for speed.
  AppendRows(ds, SampleRows(2000));
  EmptyByDeleting(ds);
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_TRUE(ds.Eof());
  // The dataset works on after being emptied.
  AppendRows(ds, SampleRows(2));
  EXPECT_EQ(ReadAll(ds), Expected(SampleRows(2)));
}

TEST_P(EnginesTest, EmptyOperationRemovesEveryRow) {
  TMemEngineDataSet& ds = MakeCreated();
  AppendRows(ds, SampleRows(50));
  E().Empty(ds);
  EXPECT_TRUE(ds.Active());
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.Bof());
}

// Ids 2 to 6: First, Next, Next lands on 4, and deleting it leaves 5. Last is 6, and with no row
// after it the cursor falls back to 5, leaving 2, 3 and 5.
TEST_P(EnginesTest, DeletingInTheMiddleLeavesTheCursorOnTheNextRow) {
  TMemEngineDataSet& ds = MakeCreated();
  AppendRows(ds, SampleRows(5));  // ids 2..6
  TField* id = ds.FieldByName(u"CustomerID");
  ds.First();
  ds.Next();
  ds.Next();
  ds.Delete();
  EXPECT_EQ(id->AsInteger(), 5);
  ds.Last();
  ds.Delete();
  EXPECT_EQ(id->AsInteger(), 5);
  EXPECT_EQ(ds.RecordCount(), 3);
}

TEST_P(EnginesTest, InsertPlacesEachRowBeforeTheActiveRow) {
  TMemEngineDataSet& ds = MakeCreated();
  TField* id = ds.FieldByName(u"CustomerID");
  auto insert = [&](int v) {
    ds.Insert();
    id->SetAsInteger(v);
    ds.Post();
  };
  // As an Insert run does: every row goes before the row just posted.
  for (int v = 1; v <= 5; ++v) insert(v);
  auto ids = [&] {
    std::vector<int> out;
    for (const Row& r : ReadAll(ds)) out.push_back(r.Id);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<int>{5, 4, 3, 2, 1}));
  ds.First();
  ds.Next();
  ds.Next();  // on 3
  insert(30);
  // Inserting before 3, which had RecNo 3, gives the new row that RecNo and pushes 3 down to 4.
  EXPECT_EQ(ds.RecNo(), 3);
  ds.Last();
  insert(10);  // before the last row, not after it
  // Append, unlike Insert, puts 99 after the last row.
  ds.Append();
  id->SetAsInteger(99);
  ds.Post();
  EXPECT_EQ(ids(), (std::vector<int>{5, 4, 30, 3, 2, 10, 1, 99}));
}

// A memo set during an edit is read back from the edit until Post; Cancel brings back the stored
// text.
TEST_P(EnginesTest, MemoEditsReachTheRowOnlyOnPost) {
  TMemEngineDataSet& ds = MakeCreated();
  AppendRows(ds, SampleRows(1));
  TField* comment = ds.FieldByName(u"Comment");
  const String before = comment->AsString();
  ds.Edit();
  comment->SetAsString(u"changed");
  EXPECT_EQ(comment->AsString(), u"changed");
  ds.Cancel();
  EXPECT_EQ(comment->AsString(), before);
  ds.Edit();
  comment->SetAsString(u"kept");
  ds.Post();
  // First fetches the row from the store again, so the value read is the one Post stored.
  ds.First();
  EXPECT_EQ(comment->AsString(), u"kept");
  ds.Edit();
  comment->Clear();
  ds.Post();
  // Clearing the memo and posting stores null, not an empty text.
  EXPECT_TRUE(comment->IsNull());
}

TEST_P(EnginesTest, BadInputRaisesAndKeepsTheRows) {
  TMemEngineDataSet& ds = MakeCreated();
  const std::vector<Row> rows = SampleRows(6);
  AppendRows(ds, rows);
  TBytesStream good;
  E().SaveStream(ds, good);
  const std::vector<Byte> bytes = good.Bytes();

  struct Case {
    const char* What;
    std::vector<Byte> Bytes;
  };
  std::vector<Byte> wrong_magic = bytes;
  // Changes one signature byte and leaves the rest of the file whole.
  wrong_magic[3] ^= 0x20;
  std::vector<Byte> bad_length = bytes;
  bad_length[12] = 0xFF;  // column count
  const Case cases[] = {
      {"truncated in the rows", std::vector<Byte>(bytes.begin(), bytes.end() - 9)},
      {"truncated in the header", std::vector<Byte>(bytes.begin(), bytes.begin() + 10)},
      {"one byte", std::vector<Byte>(1, 'V')},
      {"another signature", wrong_magic},
      {"hostile column count", bad_length},
  };
  for (const Case& c : cases) {
    TBytesStream in(c.Bytes);
    // Any exception is accepted here because the ADO stream load raises through OleCheck; the file
    // loads below must raise EMemDataFileError for every engine.
    EXPECT_ANY_THROW(E().LoadStream(ds, in)) << c.What;
    EXPECT_TRUE(ds.Active()) << c.What;
    EXPECT_EQ(ReadAll(ds), Expected(rows)) << c.What;

    {
      // The block closes the stream, so the bytes are on disk before LoadFile opens the file.
      std::ofstream f(StringToUTF8(FileName()), std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(c.Bytes.data()), static_cast<std::streamsize>(c.Bytes.size()));
    }
    EXPECT_THROW(E().LoadFile(ds, FileName()), EMemDataFileError) << c.What;
    EXPECT_EQ(ReadAll(ds), Expected(rows)) << c.What;
  }
}

TEST_P(EnginesTest, AnotherEnginesFileIsRefused) {
  TMemEngineDataSet& ds = MakeCreated();
  AppendRows(ds, SampleRows(2));
  for (const Engine& other : Engines()) {
    // Only files saved by the other two engines are tried.
    if (&other == &E()) continue;
    TMemEngineDataSet& foreign = *other.Make(Owner.get());
    other.Create(foreign);
    AppendRows(foreign, SampleRows(4));
    // The suffix keeps the foreign file apart from this engine's own data file.
    const String name = FileName() + u".foreign";
    other.SaveFile(foreign, name);
    EXPECT_THROW(E().LoadFile(ds, name), EMemDataFileError) << other.Name;
    // The refused load leaves the two rows in place.
    EXPECT_EQ(ds.RecordCount(), 2) << other.Name;
  }
}

// The parameter is mapped to the engine's name so each instance is reported by class.
INSTANTIATE_TEST_SUITE_P(AllEngines, EnginesTest, ::testing::Values(0u, 1u, 2u),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return std::string(Engines()[info.param].Name); });

// ---- engine-specific calls ----

TEST(FDMemTableTest, SettingsAreKeptAndBatchModeHoldsControlsBack) {
  TFDMemTable t(nullptr);
  CreateAsTheBenchmark(t);
  EXPECT_FALSE(t.LogChanges());
  EXPECT_EQ(t.FetchOptions().RecsMax(), 300000);
  EXPECT_TRUE(t.ResourceOptions().SilentMode());
  EXPECT_EQ(t.UpdateOptions().LockMode(), lmNone);
  EXPECT_EQ(t.UpdateOptions().LockPoint(), lpDeferred);
  EXPECT_EQ(t.UpdateOptions().FetchGeneratorsPoint(), gpImmediate);

  // BeginBatch(false) holds the controls back until EndBatch, and BatchWithDelete reports the
  // false that was passed.
  t.BeginBatch(false);
  EXPECT_TRUE(t.ControlsDisabled());
  EXPECT_FALSE(t.BatchWithDelete());
  AppendRows(t, SampleRows(3));
  t.EndBatch();
  EXPECT_FALSE(t.ControlsDisabled());
  t.EndBatch();  // an unmatched end changes nothing
  EXPECT_FALSE(t.ControlsDisabled());
  EXPECT_EQ(t.RecordCount(), 3);
  t.Close();
}

TEST(FormatArgumentTest, OnlyTheBinaryFormatsAreAccepted) {
  TMemoryStream s;
  TFDMemTable fd(nullptr);
  AddFieldDefs(fd);
  fd.CreateDataSet();
  // Both text formats raise EDatabaseError, while sfBinary goes through on the same stream.
  EXPECT_THROW(fd.SaveToStream(&s, sfXML), EDatabaseError);
  EXPECT_THROW(fd.SaveToStream(&s, sfJSON), EDatabaseError);
  fd.SaveToStream(&s, sfBinary);
  TClientDataSet cds(nullptr);
  AddFieldDefs(cds);
  cds.CreateDataSet();
  EXPECT_THROW(cds.SaveToStream(&s, dfXML), EDatabaseError);
  TADODataSet ado(nullptr);
  AddFieldDefs(ado);
  ado.CreateDataSet();
  EXPECT_THROW(ado.SaveToFile(u"/nonexistent/x.dat", pfXML), EDatabaseError);
}

TEST(ADORecordsetTest, OpenFailuresLeaveTheDatasetAlone) {
  TADODataSet ado(nullptr);
  AddFieldDefs(ado);
  ado.CreateDataSet();
  AppendRows(ado, SampleRows(3));
  const std::shared_ptr<TADORecordset> own = ado.Recordset();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->RecordCount(), 3);

  TBytesStream junk(std::vector<Byte>{'n', 'o', 't', ' ', 'r', 'o', 'w', 's'});
  TStreamAdapter adapter(&junk);
  auto rs = std::make_shared<TADORecordset>();
  const HRESULT hr = rs->Open(&adapter, EmptyParam(), adOpenUnspecified, adLockUnspecified, adCmdUnspecified);
  // The junk bytes make Open fail: the HRESULT is a failure, OleCheck turns it into EOleException,
  // and the recordset stays closed.
  EXPECT_TRUE(Failed(hr));
  EXPECT_THROW(OleCheck(hr), EOleException);
  EXPECT_FALSE(rs->IsOpen());
  // A recordset that is not open is refused, and the dataset keeps its three rows.
  EXPECT_THROW(ado.SetRecordset(rs), EDatabaseError);
  EXPECT_EQ(ado.RecordCount(), 3);

  // A source that is no stream, and an open recordset asked to open again.
  EXPECT_EQ(rs->Open(rs.get(), EmptyParam(), -1, -1, -1), E_INVALIDARG);
  TBytesStream saved;
  TStreamAdapter out(&saved);
  own->Save(&out, adPersistADTG);
  saved.SetPosition(0);
  TStreamAdapter in(&saved);
  // own is already open, so a second Open returns E_FAIL without reading the stream.
  EXPECT_EQ(own->Open(&in, EmptyParam(), -1, -1, -1), E_FAIL);
  // Saving as XML raises EOleException rather than returning an HRESULT.
  EXPECT_THROW(own->Save(&out, adPersistXML), EOleException);
  ado.Close();
}

TEST(ADORecordsetTest, SetRecordsetMovesTheRowsInAndDetachesTheOldOne) {
  TADODataSet a(nullptr);
  AddFieldDefs(a);
  a.CreateDataSet();
  AppendRows(a, SampleRows(4));
  TBytesStream saved;
  {
    // The braces destroy the adapter before saved is measured, so the check below also covers what
    // the adapter does to its stream when it goes away.
    TStreamAdapter out(&saved, soReference);
    a.Recordset()->Save(&out, adPersistADTG);
  }
  EXPECT_GT(saved.Size(), 0);  // the adapter did not free or empty the stream

  TADODataSet b(nullptr);
  AddFieldDefs(b);
  b.CreateDataSet();
  const std::shared_ptr<TADORecordset> old = b.Recordset();
  auto rs = std::make_shared<TADORecordset>();
  saved.SetPosition(0);
  TStreamAdapter in(&saved);
  OleCheck(rs->Open(&in, EmptyParam(), -1, -1, -1));
  b.SetRecordset(rs);
  EXPECT_EQ(b.Recordset(), rs);
  // After SetRecordset the new recordset points back at b, and b counts and reads its four rows.
  EXPECT_EQ(rs->DataSet(), &b);
  EXPECT_EQ(b.RecordCount(), 4);
  EXPECT_EQ(ReadAll(b), Expected(SampleRows(4)));
  // The recordset b held before is detached and closed.
  EXPECT_EQ(old->DataSet(), nullptr);
  EXPECT_FALSE(old->IsOpen());
  // A recordset already attached to b cannot be given to a.
  EXPECT_THROW(a.SetRecordset(rs), EDatabaseError);  // it belongs to b
  a.Close();
  b.Close();
}

TEST(ADORecordsetTest, RecordsetOutlivingItsDatasetIsClosed) {
  std::shared_ptr<TADORecordset> rs;
  {
    TADODataSet ado(nullptr);
    AddFieldDefs(ado);
    ado.CreateDataSet();
    rs = ado.Recordset();
    EXPECT_TRUE(rs->IsOpen());
  }
  // Destroying the dataset closes and detaches the recordset, even though rs still holds a
  // reference to it.
  EXPECT_FALSE(rs->IsOpen());
  EXPECT_EQ(rs->DataSet(), nullptr);
}

TEST(StreamAdapterTest, OwnershipDecidesWhoFreesTheStream) {
  TBytesStream kept(std::vector<Byte>{1, 2, 3});
  {
    TStreamAdapter a(&kept, soReference);
    std::uint8_t b[8];
    std::uint32_t got = 0;
    // Asking for 8 bytes from a 3-byte stream returns S_FALSE, with got reporting the 3 bytes
    // read.
    EXPECT_EQ(a.Read(b, 8, &got), S_FALSE);
    EXPECT_EQ(got, 3u);
    UInt64 pos = 99;
    // Seek reports the new position through pos, so the 99 it held before is overwritten with 1.
    EXPECT_EQ(a.Seek(1, STREAM_SEEK_SET, &pos), S_OK);
    EXPECT_EQ(pos, 1u);
  }
  EXPECT_EQ(kept.Size(), 3);  // still alive and whole
  // An owning adapter frees its stream (the leak checker would see it otherwise).
  TStreamAdapter owning(new TMemoryStream, soOwned);
  std::uint32_t put = 0;
  // Write reports through put how many bytes it wrote.
  EXPECT_EQ(owning.Write("ab", 2, &put), S_OK);
  EXPECT_EQ(put, 2u);
}

}  // namespace
