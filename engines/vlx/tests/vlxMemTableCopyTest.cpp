// Copying between datasets, persistence files, CommaText and AllData, grouping and aggregation.
#include <unistd.h>

#include <filesystem>

#include "engines/vlx/tests/vlxTestSupport.h"
#include "platform/classes/ExceptionRoute.h"
#include "platform/classes/Files.h"
#include "platform/classes/testing/FileFaults.h"

using namespace vlxtest;

namespace {

// Fixture for the copy tests, adding nothing to VlxTest.
class VlxCopy : public VlxTest {};

// CopyRecords starts at the source's cursor, so each call is preceded by src->First().
TEST_F(VlxCopy, CopyRecordsCountsOnlyRecordsPosted) {
  auto src = MakeBenchmarkTable();
  AppendRows(*src, 1, 20);
  auto dst = MakeBenchmarkTable();
  src->First();
  // A limit of 10 stops after ten posts, leaving rows 11 to 20 of the source unread.
  EXPECT_EQ(dst->CopyRecords(src.get(), dst.get(), 10, false), 10);
  // Ten of the twenty source rows remain, so the load does not count as complete.
  EXPECT_FALSE(dst->LoadedCompletely());
  EXPECT_EQ(Ids(*dst), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // A unique index refuses the ids already there: those posts fail and are not counted.
  auto idx = std::make_unique<TvlxIndex>(nullptr, u"Unique", dst.get(), u"CustomerID", mtcoUnique, mtitSorted);
  // Rebuild fills the new unique index from the ten rows already in dst.
  dst->Indexes().AddIndex(std::move(idx))->Rebuild();
  src->First();
  // With the last argument false, the first refused post (id 1) raises out of the copy.
  EXPECT_THROW(dst->CopyRecords(src.get(), dst.get(), 0, false), EMemTableDupKey);
  // After the raised duplicate the destination is back in browse, not left inserting.
  EXPECT_EQ(dst->State(), dsBrowse);
  src->First();
  // With the last argument true, the refused posts for ids 1 to 10 are passed over and only ids 11
  // to 20 are counted: 10 posted, 20 in all.
  EXPECT_EQ(dst->CopyRecords(src.get(), dst.get(), 0, true), 10);
  EXPECT_TRUE(dst->LoadedCompletely());
  EXPECT_EQ(dst->RecordCount(), 20);
}

TEST_F(VlxCopy, LoadFromDataSetStructureAppendAndMapping) {
  auto src = MakeBenchmarkTable();
  AppendRows(*src, 1, 5);
  TvlxMemTable t(nullptr);
  // mtcpoStructure takes the source's field definitions (seven fields) as well as its rows.
  t.LoadFromDataSet(src.get(), mtcpoStructure);
  EXPECT_EQ(t.FieldDefs().Count(), 7);
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(t.LoadCount(), 5);
  t.Last();
  EXPECT_EQ(t.FieldByName(u"Comment")->AsString(), u"Comment for 5");
  // mtcpoAppend keeps the five rows already loaded: 5 + 5 = 10.
  t.LoadFromDataSet(src.get(), mtcpoAppend);
  EXPECT_EQ(t.RecordCount(), 10);
  // Flag 0 replaces the rows, so the count goes back to 5.
  t.LoadFromDataSet(src.get(), 0);
  EXPECT_EQ(t.RecordCount(), 5);
  // Appending and taking a new structure together is refused.
  EXPECT_THROW(t.LoadFromDataSet(src.get(), mtcpoAppend | mtcpoStructure), EMemTableError);
  // Mapping: the destination's Name takes the source's ContactName.
  TvlxMemTable m(nullptr);
  m.FieldDefs().Add(u"CustomerID", ftInteger);
  m.FieldDefs().Add(u"Name", ftWideString, 20);
  m.CreateTable();
  m.Open();
  // The mapping text pairs a destination field with a source field as Dest=Source; CustomerID
  // still matches by name.
  m.LoadFromDataSet(src.get(), 0, u"Name=ContactName");
  m.First();
  EXPECT_EQ(m.FieldByName(u"Name")->AsString(), u"Name1");
  // SaveToDataSet goes the other way.
  auto back = MakeBenchmarkTable();
  // Flag 0 copies t's five rows into the empty table back.
  t.SaveToDataSet(back.get(), 0);
  EXPECT_EQ(t.SaveCount(), 5);
  EXPECT_EQ(Ids(*back), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(VlxCopy, StructureWithCalculatedFieldsAsData) {
  // The table comes unopened, so field objects can be made before Open.
  auto src = MakeBenchmarkTable(false);
  // Persistent fields are created for every definition so the calculated field below sits beside
  // them instead of replacing them.
  for (int i = 0; i < src->FieldDefs().Count(); ++i) src->FieldDefs()[i]->CreateField(src.get());
  auto* twice = new TFloatField(src.get());
  twice->SetFieldName(u"Twice");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(src.get());
  src->OnCalcFields = [](TDataSet& D) {
    D.FieldByName(u"Twice")->SetAsFloat(2 * D.FieldByName(u"Salary")->AsFloat());
  };
  src->Open();
  AppendRows(*src, 1, 3);
  TvlxMemTable t(nullptr);
  // mtcpoCalculatedAsData turns the calculated field into a stored data field in the copy.
  t.LoadFromDataSet(src.get(), mtcpoStructure | mtcpoCalculated | mtcpoCalculatedAsData);
  ASSERT_NE(t.FindField(u"Twice"), nullptr);
  EXPECT_EQ(t.FieldByName(u"Twice")->FieldKind(), fkData);
  t.Last();
  // Row 3's salary is 4003.25, so Twice holds 8006.5, copied as a value.
  EXPECT_DOUBLE_EQ(t.FieldByName(u"Twice")->AsFloat(), 2 * 4003.25);
  EXPECT_EQ(t.FieldByName(u"Address")->AsString(), u"Address 3");
  // Reopening must keep the copied field list.
  t.Close();
  t.Open();
  EXPECT_NE(t.FindField(u"CustomerID"), nullptr);
}

TEST_F(VlxCopy, UpdateToDataSetEditsMatchesAndAppendsTheRest) {
  auto dst = MakeBenchmarkTable();
  AppendRows(*dst, 1, 3);
  auto src = MakeBenchmarkTable();
  for (int id = 2; id <= 5; ++id) {
    src->Append();
    FillRow(*src, id);
    src->FieldByName(u"Salary")->SetAsFloat(id * 100);
    src->Post();
  }
  // Rows are matched on CustomerID: ids 2 and 3 are edited, ids 4 and 5 appended, and id 1, absent
  // from src, is untouched.
  src->UpdateToDataSet(dst.get(), u"CustomerID");
  EXPECT_EQ(Ids(*dst), (std::vector<int>{1, 2, 3, 4, 5}));
  std::vector<double> salaries;
  for (dst->First(); !dst->Eof(); dst->Next()) salaries.push_back(dst->FieldByName(u"Salary")->AsFloat());
  // Id 1 keeps its FillRow salary of 4001.25; the others take id * 100.
  EXPECT_EQ(salaries, (std::vector<double>{4001.25, 200, 300, 400, 500}));
  // Edit only: nothing appended.
  auto only = MakeBenchmarkTable();
  AppendRows(*only, 1, 2);
  // mtufEdit only edits matches: id 2 becomes 200, and ids 3 to 5 are not appended.
  src->UpdateToDataSet(only.get(), u"CustomerID", mtufEdit);
  EXPECT_EQ(only->RecordCount(), 2);
  only->Last();
  EXPECT_DOUBLE_EQ(only->FieldByName(u"Salary")->AsFloat(), 200);
}

// A folder per process under the test temp directory, cleared on creation and removed on
// destruction.
class TempDir {
 public:
  TempDir() {
    FPath = std::filesystem::path(testing::TempDir()) / ("vlx_persist_" + std::to_string(::getpid()));
    // Leftovers from an earlier run with the same process id are removed first.
    std::filesystem::remove_all(FPath);
    std::filesystem::create_directories(FPath);
  }
  ~TempDir() { std::filesystem::remove_all(FPath); }
  // Gives a file path as String, for the table's file setters.
  String operator/(const char* Name) const { return UTF8ToString((FPath / Name).string()); }
  // Gives the same path as a filesystem path, for existence and listing checks.
  std::filesystem::path Path(const char* Name) const { return FPath / Name; }

 private:
  std::filesystem::path FPath;
};

TEST_F(VlxCopy, PersistentTableKeepsItsRecordsAcrossActivations) {
  TempDir dir;
  TvlxBinaryStreamFormat fmt;
  auto t = MakeBenchmarkTable(false);
  t->SetPersistent(true);
  t->SetPersistentFile(dir / "data.bin");
  t->SetPersistentFormat(&fmt);
  t->SetPersistentBackup(true);
  t->SetPersistentBackupExt(u".bak");
  t->Open();
  AppendRows(*t, 1, 3);
  t->Close();
  EXPECT_TRUE(std::filesystem::exists(dir.Path("data.bin")));
  // After a save no .$$$ file is left behind; only data.bin remains.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("data.$$$")));
  EXPECT_EQ(classestesting::FolderNames(dir.Path("")), std::vector<std::string>{"data.bin"});
  t->Open();
  EXPECT_EQ(Ids(*t), (std::vector<int>{1, 2, 3}));
  AppendRows(*t, 4, 4);
  t->Close();
  // The second save finds data.bin present and, with backup on, keeps it as data.bak.
  ASSERT_TRUE(std::filesystem::exists(dir.Path("data.bak")));
  EXPECT_EQ(classestesting::FolderNames(dir.Path("")), (std::vector<std::string>{"data.bak", "data.bin"}));
  t->Open();
  EXPECT_EQ(t->RecordCount(), 4);
  // The previous file is the backup.
  auto old = MakeBenchmarkTable();
  // The backup holds the three rows of the first save, not the fourth.
  old->LoadFromFileViaFormat(dir / "data.bak", &fmt);
  EXPECT_EQ(old->RecordCount(), 3);
  // A final rename that fails raises and the table does not count as saved.
  t->Close();
  t->SetPersistentFile(dir / "blocked.bin");
  t->Open();
  AppendRows(*t, 1, 1);
  // A non-empty directory at the target name makes the final rename fail.
  std::filesystem::create_directories(dir.Path("blocked.bin") / "inside");
  // Backup is off, so the failure comes from the final rename and not from making a backup.
  t->SetPersistentBackup(false);
  EXPECT_THROW(t->SavePersistent(), EMemTableError);
  EXPECT_FALSE(t->PersistentSaved());
  // A backup that would take the file's own name is refused before anything is written.
  t->SetPersistentFile(dir / "plain");
  t->SetPersistentBackup(true);
  // An empty extension would make the backup name equal to "plain" itself.
  t->SetPersistentBackupExt(u"");
  EXPECT_THROW(t->SavePersistent(), EMemTableError);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("plain.$$$")));
  // Persistence is switched off so freeing the table at the end of the scope tries no further
  // save.
  t->SetPersistent(false);
}

// A table freed while its persistent file cannot be written reports the failed save and still closes:
// its record buffers go with it (the leak check of the sanitized build sees the rest).
TEST_F(VlxCopy, APersistentTableWhoseSaveFailsStillClosesWhenFreed) {
  TempDir dir;
  TvlxBinaryStreamFormat fmt;
  std::vector<String> reported;
  // Errors raised while the table is freed go to the default handler; it is swapped for one that
  // records messages, and the old one is kept for restoring.
  const TExceptionHandler kept = SetDefaultExceptionHandler([&](TObject*, const std::exception& E) {
    const auto* e = dynamic_cast<const Exception*>(&E);
    reported.push_back(e != nullptr ? e->Message() : UTF8ToString(E.what()));
  });
  {
    auto t = MakeBenchmarkTable(false);
    t->SetPersistent(true);
    // The folder "missing" does not exist, so the file cannot be created.
    t->SetPersistentFile(dir / "missing/data.bin");
    t->SetPersistentFormat(&fmt);
    t->Open();
    AppendRows(*t, 1, 3);
  }
  // The block above ended, freeing t; its failed save reached the handler instead of escaping the
  // destructor.
  SetDefaultExceptionHandler(kept);
  ASSERT_EQ(reported.size(), 1u);
  // rfind at position 0 tests that the message starts with the text.
  EXPECT_EQ(reported[0].rfind(u"Cannot create file", 0), 0u) << StringToUTF8(reported[0]);
}

// An appending format adds the table to what the file holds; a save that fails part-way keeps the file.
TEST_F(VlxCopy, AnAppendingSaveAddsToTheFileOrKeepsIt) {
  classestesting::TScratchFolder folder;
  const String target = folder.File("log.bin");
  const std::vector<Byte> head = {'h', 'e', 'a', 'd'};
  classestesting::WriteFileBytes(target, head);
  TvlxBinaryStreamFormat fmt;
  // sfSaveAppend makes the save add to the file's existing bytes.
  fmt.sfAppend = sfSaveAppend;
  auto t = MakeBenchmarkTable();
  AppendRows(*t, 1, 300);
  {
    // A 4096-byte limit on file size makes the save of 300 rows fail part-way while the limit
    // object lives.
    const classestesting::TFileSizeLimit full(4096);
    EXPECT_THROW(t->SaveToFileViaFormat(target, &fmt), EFCreateError);
  }
  // After the failed save the file still holds only the four head bytes, and no other file is
  // left.
  EXPECT_EQ(classestesting::FileBytes(target), head);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"log.bin"});
  t->SaveToFileViaFormat(target, &fmt);
  TMemoryStream table;
  TvlxBinaryStreamFormat plain;
  // The expected file is the head followed by exactly what a plain format writes for the table.
  t->SaveToStreamViaFormat(&table, &plain);
  std::vector<Byte> expected = head;
  expected.insert(expected.end(), static_cast<const Byte*>(table.Memory()),
                  static_cast<const Byte*>(table.Memory()) + table.Size());
  EXPECT_EQ(classestesting::FileBytes(target), expected);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"log.bin"});
}

TEST_F(VlxCopy, CommaTextAndAllDataRoundTrip) {
  TvlxBinaryStreamFormat fmt;
  auto a = MakeBenchmarkTable();
  AppendRows(*a, 1, 3);
  a->First();
  a->Edit();
  // Non-ASCII text must survive the CommaText and AllData round trips.
  a->FieldByName(u"Address")->SetAsString(u"上海市南京路");
  a->FieldByName(u"ContactName")->SetAsString(u"王小明");
  a->Post();
  a->SetCommaTextFormat(&fmt);
  a->SetAllDataFormat(&fmt);
  const String text = a->CommaText();
  auto b = MakeBenchmarkTable();
  b->SetCommaTextFormat(&fmt);
  b->SetCommaText(text);
  b->First();
  EXPECT_EQ(b->FieldByName(u"Address")->AsString(), u"上海市南京路");
  EXPECT_EQ(b->FieldByName(u"ContactName")->AsString(), u"王小明");
  EXPECT_EQ(b->RecordCount(), 3);
  auto c = MakeBenchmarkTable();
  c->SetAllDataFormat(&fmt);
  c->SetAllData(a->AllData());
  EXPECT_EQ(Ids(*c), (std::vector<int>{1, 2, 3}));
  // An unopened table's AllData is an empty variant.
  EXPECT_TRUE(VarIsEmpty(MakeBenchmarkTable(false)->AllData()));
}

// Writing CommaText or AllData replaces the records only when the text loads: a text cut short, or
// one without definitions whose records a unique index refuses, leaves the table as it was.
TEST_F(VlxCopy, CommaTextAndAllDataThatFailToLoadKeepTheRecords) {
  TvlxBinaryStreamFormat fmt;
  auto a = MakeBenchmarkTable();
  AppendRows(*a, 7, 8);
  a->SetCommaTextFormat(&fmt);
  a->SetAllDataFormat(&fmt);
  const String text = a->CommaText();
  const std::vector<Byte> bytes = VarToBytes(a->AllData());
  TvlxBinaryStreamFormat noDefs;
  noDefs.sfDef = sfSaveDef;
  auto b = MakeBenchmarkTable();
  b->SetCommaTextFormat(&fmt);
  b->SetAllDataFormat(&fmt);
  AppendRows(*b, 1, 3);
  // Cutting five characters off the end makes the text incomplete.
  EXPECT_ANY_THROW(b->SetCommaText(text.substr(0, text.size() - 5)));
  EXPECT_EQ(Ids(*b), (std::vector<int>{1, 2, 3}));
  // The AllData bytes are cut the same way.
  EXPECT_ANY_THROW(b->SetAllData(VarFromBytes(bytes.data(), bytes.size() - 5)));
  EXPECT_EQ(Ids(*b), (std::vector<int>{1, 2, 3}));
  // Records alone, twice the same key, into a table with a unique index.
  auto u = std::make_unique<TvlxMemTable>(nullptr);
  AddBenchmarkSchema(u->FieldDefs());
  u->IndexDefs().Add(u"ById", u"CustomerID", ixUnique);
  u->CreateTable();
  u->Open();
  AppendRows(*u, 1, 3);
  u->SetCommaTextFormat(&noDefs);
  auto twice = MakeBenchmarkTable();
  AppendRows(*twice, 9, 9);
  // Id 9 is appended twice, so the text repeats a key.
  AppendRows(*twice, 9, 9);
  twice->SetCommaTextFormat(&noDefs);
  EXPECT_THROW(u->SetCommaText(twice->CommaText()), EMemTableDupKey);
  EXPECT_EQ(Ids(*u), (std::vector<int>{1, 2, 3}));
  // Good texts replace the records, also one that repeats a key the table held.
  b->SetCommaText(text);
  EXPECT_EQ(Ids(*b), (std::vector<int>{7, 8}));
  auto again = MakeBenchmarkTable();
  AppendRows(*again, 2, 2);
  again->SetCommaTextFormat(&noDefs);
  // u holds ids 1 to 3 and its unique index; the text's id 2 replaces them all instead of being
  // merged, so no duplicate is raised.
  u->SetCommaText(again->CommaText());
  EXPECT_EQ(Ids(*u), (std::vector<int>{2}));
}

TEST_F(VlxCopy, GroupByAndAggregate) {
  auto t = MakeBenchmarkTable();
  const struct {
    int Id;
    bool Married;
    double Salary;
    const char16_t* Name;
  } rows[] = {{1, true, 1, u"b"}, {2, false, 10, u""}, {3, true, 2, u"a"}, {4, false, 30, nullptr}, {5, true, 3, u"c"}};
  for (const auto& r : rows) {
    t->Append();
    t->FieldByName(u"CustomerID")->SetAsInteger(r.Id);
    t->FieldByName(u"MaritalStatus")->SetAsBoolean(r.Married);
    t->FieldByName(u"Salary")->SetAsFloat(r.Salary);
    if (r.Name) t->FieldByName(u"ContactName")->SetAsString(r.Name);
    t->Post();
  }
  TvlxMemTable g(nullptr);
  // Each item is Field or Field:FUNC; the result fields are named Field_FUNC.
  t->GroupBy(&g, u"MaritalStatus", u"MaritalStatus;Salary:SUM;Salary:AVG;Salary:COUNT;ContactName:MIN;Salary:STDDEV");
  ASSERT_EQ(g.RecordCount(), 2);
  EXPECT_EQ(g.FieldByName(u"Salary_COUNT")->DataType(), ftInteger);
  EXPECT_EQ(g.FieldByName(u"Salary_AVG")->DataType(), ftFloat);
  // The false group comes first: salaries 10 and 30 give a sum of 40 over a count of 2.
  g.First();
  EXPECT_FALSE(g.FieldByName(u"MaritalStatus")->AsBoolean());
  EXPECT_DOUBLE_EQ(g.FieldByName(u"Salary_SUM")->AsFloat(), 40);
  EXPECT_EQ(g.FieldByName(u"Salary_COUNT")->AsInteger(), 2);
  // The empty text is a value and the smallest.
  EXPECT_FALSE(g.FieldByName(u"ContactName_MIN")->IsNull());
  EXPECT_EQ(g.FieldByName(u"ContactName_MIN")->AsString(), u"");
  g.Next();
  EXPECT_TRUE(g.FieldByName(u"MaritalStatus")->AsBoolean());
  // Married salaries 1, 2 and 3: mean 2, and sample deviation sqrt((1+0+1)/2) = 1.
  EXPECT_DOUBLE_EQ(g.FieldByName(u"Salary_AVG")->AsFloat(), 2);
  EXPECT_DOUBLE_EQ(g.FieldByName(u"Salary_STDDEV")->AsFloat(), 1);
  // Names b, a and c give a minimum of "a".
  EXPECT_EQ(g.FieldByName(u"ContactName_MIN")->AsString(), u"a");
  // A bare Salary, which is not the grouping field and has no function, is refused.
  EXPECT_THROW(t->GroupBy(&g, u"MaritalStatus", u"Salary"), Exception);
  // A table cannot group into itself.
  EXPECT_THROW(t->GroupBy(t.get(), u"MaritalStatus", u"Salary:SUM"), EMemTableError);
  // Aggregate over the current index.
  t->SetFilterText(u"MaritalStatus");
  // Filtered is not switched on, so all five rows count: (1+10+2+30+3)/5.
  EXPECT_DOUBLE_EQ(t->Aggregate(u"Salary:AVG").AsDouble(), 46.0 / 5);
  t->SetIndexFieldNames(u"MaritalStatus");
  const Variant both = t->Aggregate(u"Salary:SUM;Salary:MAX");
  ASSERT_TRUE(VarIsArray(both));
  // Several functions give an array in their listed order: sum 46, maximum 30.
  EXPECT_DOUBLE_EQ(VarArrayGet(both, 0).AsDouble(), 46);
  EXPECT_DOUBLE_EQ(VarArrayGet(both, 1).AsDouble(), 30);
  // COUNT counts all five non-null booleans.
  EXPECT_EQ(t->Aggregate(u"MaritalStatus:COUNT").AsInteger(), 5);
  EXPECT_TRUE(VarIsNull(t->Aggregate(u"")));
  // User functions accumulate through the holder's callback; without one the result stays empty.
  EXPECT_TRUE(VarIsNull(t->Aggregate(u"Salary:USR1")));
  t->OnUserAggregate = [](TDataSet&, int Fn, int Count, double Value, double& Acc) {
    EXPECT_EQ(Fn, 2);
    // "usr2" arrives as Fn 2; Count 0 starts the accumulator fresh, so the result is the sum of
    // squares: 1014.
    Acc = (Count == 0 ? 0 : Acc) + Value * Value;
  };
  EXPECT_DOUBLE_EQ(t->Aggregate(u"Salary:usr2").AsDouble(), 1 + 100 + 4 + 900 + 9);
  // The group index made for a grouping goes with the table's other indexes on closing.
  t->OnUserAggregate = nullptr;
  t->GroupBy(&g, u"ContactName", u"ContactName;Salary:SUM");
  EXPECT_NE(t->Indexes().Get(u"__MT__GROUP_"), nullptr);
  // The names b, empty, a, null and c give five groups: the null and the empty text are kept
  // apart.
  EXPECT_EQ(g.RecordCount(), 5);
  t->Close();
  t->Open();
  AppendRows(*t, 1, 2);
  t->GroupBy(&g, u"ContactName", u"ContactName;Salary:COUNT");
  // After reopening, only the two rows Name1 and Name2 are grouped, so the group index was rebuilt
  // and not reused with stale rows.
  EXPECT_EQ(g.RecordCount(), 2);
}

}  // namespace
