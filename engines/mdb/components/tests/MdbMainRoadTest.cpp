// The benchmark's road through the table component: create the table, append rows, save to a file and
// as the all-tables stream, empty the table, load both back and compare every field of every row.
#include <cstdio>
#include <vector>

#include "MdbComponentsTestSupport.h"
#include "engines/mdb/runtime/MdbStreams.h"
#include "platform/classes/Streams.h"
#include "platform/rtl/SysUtils.h"

namespace {

struct TRowValues {
  std::vector<std::string> Values;
  friend bool operator==(const TRowValues&, const TRowValues&) = default;
};

std::vector<TRowValues> AllRows(TMdbTable& T) {
  std::vector<TRowValues> Rows;
  const bool WasOpen = T.Active();
  if (!WasOpen) T.Open();
  for (T.First(); !T.Eof(); T.Next()) {
    TRowValues R;
    for (TField* F : T.Fields()) R.Values.push_back(F->IsNull() ? "<null>" : StringToUTF8(F->AsString()));
    Rows.push_back(std::move(R));
  }
  if (!WasOpen) T.Close();
  return Rows;
}

void AppendBenchmarkRows(TMdbTable& T, int First, int Count, bool Insert) {
  if (!T.Active()) T.Open();
  T.DisableControls();
  const TBenchmarkFields F(T);
  for (int i = 0; i < Count; ++i) {
    if (Insert) T.Insert();
    else T.Append();
    FillBenchmarkRow(F, First + i);
    // A long comment in every 97th row: more than one engine BLOB block.
    if (i % 97 == 0) F.Comment->SetAsString(String(static_cast<std::size_t>(60000 + i), u'注'));
    T.Post();
  }
  T.EnableControls();
}

class MdbMainRoad : public MdbComponentsTest {};

TEST_F(MdbMainRoad, AppendSaveEmptyLoadByFileAndAllTablesStream) {
  TMdbTable& T = *NewBenchmarkTable(u"Customers");
  EXPECT_FALSE(T.Active());
  AppendBenchmarkRows(T, 2, 1000, false);
  EXPECT_EQ(T.RecordCount(), 1000);
  // Names are cut at 10 bytes of code page 936: five Chinese characters at most.
  for (T.First(); !T.Eof(); T.Next()) ASSERT_LE(StringToAnsi(T.FieldByName(u"ContactName")->AsString()).size(), 10u);
  T.Close();
  const std::vector<TRowValues> Saved = AllRows(T);
  ASSERT_EQ(Saved.size(), 1000u);

  const std::string FileName = "MdbMainRoad.dat";
  T.SaveTableToFile(FileName, caZLIB, 0, 1048576);
  TMemoryStream All;
  T.SaveAllTablesToStream(&All, caZLIB, 0, 1048576);

  T.EmptyTable();
  EXPECT_TRUE(AllRows(T).empty());
  T.LoadTableFromFile(FileName);
  EXPECT_EQ(T.TableName(), u"Customers");
  EXPECT_EQ(AllRows(T), Saved);

  T.EmptyTable();
  All.SetPosition(0);
  T.LoadAllTablesFromStream(&All);
  EXPECT_EQ(AllRows(T), Saved);
  std::remove(FileName.c_str());

  AppendBenchmarkRows(T, 5000, 100, true);
  EXPECT_EQ(T.RecordCount(), 1100);
  T.Close();

  // Nothing holds the database any more: the component made for the table is disconnected.
  TMdbDatabase* D = GetDefaultSession()->FindDatabase("MEMORY", true, false, nullptr);
  ASSERT_NE(D, nullptr);
  EXPECT_FALSE(D->Connected());
  EXPECT_EQ(D->RefCount(), 0);
}

TEST_F(MdbMainRoad, AUniqueViolationKeepsTheRowBeingInserted) {
  auto* T = new TMdbTable(Owner.get());
  T->SetTableName(u"Keyed");
  AddBenchmarkSchema(T->FieldDefs());
  T->IndexDefs().Add(u"ById", u"CustomerID", ixUnique);
  T->CreateTable();
  T->Open();
  T->Append();
  T->FieldByName(u"CustomerID")->SetAsInteger(7);
  T->Post();
  T->Append();
  T->FieldByName(u"CustomerID")->SetAsInteger(7);
  const std::string Message = MessageOf([&] { T->Post(); });
  EXPECT_EQ(Message.rfind("Error adding record, table name = Keyed, InMemory = -1, Temporary = 0\r\n", 0), 0u) << Message;
  EXPECT_EQ(T->State(), dsInsert);
  EXPECT_EQ(T->FieldByName(u"CustomerID")->AsInteger(), 7);
  T->Cancel();
  EXPECT_EQ(T->RecordCount(), 1);
}

}  // namespace
