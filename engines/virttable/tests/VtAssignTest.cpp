// Copying tables and datasets, the rows a save writes, the persistent-field block and the "Data"
// property of the component stream.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "VtTestSupport.h"
#include "platform/db/Fields.h"
#include "platform/db/testing/FieldSpecs.h"
#include "platform/rtl/Exceptions.h"

using namespace vttest;

namespace {

// The numbers table's columns: ID, Big (a 64-bit integer) and Name (8-bit text of 10).
void AddNumbersColumns(TFieldDefs& Defs) {
  AddFieldDefs(Defs, {{u"ID", ftInteger}, {u"Big", ftLargeint}, {u"Name", ftString, 10}});
}

std::unique_ptr<TVirtTable> NumbersTable() {
  auto t = std::make_unique<TVirtTable>(nullptr);
  AddNumbersColumns(t->FieldDefs());
  t->Open();
  for (int i = 1; i <= 5; ++i) {
    t->Append();
    t->FieldByName(u"ID")->SetAsInteger(i);
    t->FieldByName(u"Big")->SetAsLargeInt(9007199254740993LL + i);  // beyond a double's exact range
    if (i != 3) t->FieldByName(u"Name")->SetAsString(u"n" + String(1, static_cast<char16_t>(u'0' + i)));
    t->Post();
  }
  return t;
}

// Filtered to ID > 2, the numbers table saves its three visible rows, or all five when all are asked
// for; the filter stays on.
void ExpectFilteredSaves(TVirtTable& t) {
  t.SetFilterText(u"ID > 2");
  t.SetFiltered(true);
  TMemoryStream visible, all;
  t.SaveToStream(&visible, true, false);
  t.SaveToStream(&all, true, true);
  EXPECT_TRUE(t.Filtered());
  auto u = std::make_unique<TVirtTable>(nullptr);
  u->LoadFromStream(&visible);
  u->Open();
  EXPECT_EQ(u->RecordCount(), 3);
  u->LoadFromStream(&all);
  EXPECT_EQ(u->RecordCount(), 5);
}

class VtAssign : public CodePage936 {};

TEST_F(VtAssign, SavesVisibleRowsUnlessAllAreAsked) {
  auto t = NumbersTable();
  ExpectFilteredSaves(*t);
}

// A closed table saves as an open one would: its definitions always, and the rows it keeps while
// closed; a filter still picks the rows unless all are asked for, and the table stays closed.
TEST_F(VtAssign, AClosedTableSavesItsDefinitionsAndKeptRows) {
  TVirtTable none(nullptr);
  TMemoryStream bare;
  none.SaveToStream(&bare);
  EXPECT_EQ(Bytes(bare), Hex("03 00 00 00 00 00 00 00 00 00"));

  auto t = NumbersTable();
  TMemoryStream open;
  t->SaveToStream(&open);
  t->Close();
  TMemoryStream closed;
  t->SaveToStream(&closed);
  EXPECT_FALSE(t->Active());
  EXPECT_EQ(Bytes(closed), Bytes(open));

  ExpectFilteredSaves(*t);
  EXPECT_FALSE(t->Active());

  // The "Data" property of a closed table carries its rows too.
  t->SetName(u"Table1");
  TMemoryStream component;
  component.WriteComponent(t.get());
  component.SetPosition(0);
  auto w = std::make_unique<TVirtTable>(nullptr);
  AddNumbersColumns(w->FieldDefs());
  component.ReadComponent(w.get());
  w->Open();
  EXPECT_EQ(w->RecordCount(), 5);
}

TEST_F(VtAssign, AssignFromATableAndFromAnyDataSet) {
  auto source = NumbersTable();
  auto a = std::make_unique<TVirtTable>(nullptr);
  a->Assign(source.get());
  a->Open();
  EXPECT_EQ(a->RecordCount(), 5);
  auto b = std::make_unique<TVirtTable>(nullptr);
  source->SetRecNo(4);
  b->AssignFromDataSet(source.get());
  EXPECT_EQ(source->RecNo(), 4);  // the source keeps its row
  b->Open();
  ASSERT_EQ(b->RecordCount(), 5);
  int i = 0;
  for (b->First(); !b->Eof(); b->Next()) {
    ++i;
    EXPECT_EQ(b->FieldByName(u"Big")->AsLargeInt(), 9007199254740993LL + i);
    EXPECT_EQ(b->FieldByName(u"Name")->IsNull(), i == 3);
  }
  EXPECT_EQ(b->FieldDefs().Count(), 3);
}

TEST_F(VtAssign, PersistentFieldsTravelWithTheStreamExceptLookups) {
  auto t = std::make_unique<TVirtTable>(nullptr);
  auto* id = new TIntegerField(nullptr);
  id->SetFieldName(u"ID");
  id->SetDataSet(t.get());
  auto* name = new TStringField(nullptr);
  name->SetFieldName(u"Name");
  name->SetSize(12);
  name->SetDataSet(t.get());
  auto* look = new TStringField(nullptr);
  look->SetFieldName(u"Look");
  look->SetFieldKind(fkLookup);
  auto names = NumbersTable();
  look->SetLookupDataSet(names.get());
  look->SetKeyFields(u"ID");
  look->SetLookupKeyFields(u"ID");
  look->SetLookupResultField(u"Name");
  look->SetDataSet(t.get());
  t->FieldDefs().Add(u"ID", ftInteger, 0, false);
  t->FieldDefs().Add(u"Name", ftString, 12, false);
  t->Open();
  t->Append();
  t->FieldByName(u"ID")->SetAsInteger(7);
  t->FieldByName(u"Name")->SetAsString(u"seven");
  t->Post();
  TMemoryStream s;
  t->SaveToStream(&s, true, false);
  auto u = std::make_unique<TVirtTable>(nullptr);
  u->LoadFromStream(&s, true);
  EXPECT_FALSE(u->DefaultFields());
  ASSERT_EQ(u->FieldCount(), 2);
  EXPECT_EQ(u->Fields()[1]->FieldName(), u"Name");
  EXPECT_EQ(u->Fields()[1]->Size(), 12);
  u->Open();
  EXPECT_EQ(u->FieldByName(u"Name")->AsString(), u"seven");
  EXPECT_EQ(t->FieldByName(u"Look")->AsString(), u"");  // no row 7 in the lookup table
  (void)id;  // the table frees its fields
}

TEST_F(VtAssign, HostilePersistentFieldBlocksLoadOrRaiseWithoutLeaks) {
  // Short streams found by the fuzzer, given as their length and non-zero bytes. The first stores a
  // persistent field with a kind that no field class stands for: no field is made for it. The second
  // stores one that the table refuses after the field was made: the field goes with the error.
  struct Case {
    std::size_t Size;
    std::vector<std::pair<std::size_t, Byte>> Set;
    bool Loads;
  };
  const Case cases[] = {
      {107, {{0, 3}, {4, 7}, {6, 0x14}, {91, 7}, {93, 7}, {95, 0x3f}, {97, 3}, {99, 7}, {104, 0x0a}}, true},
      {147, {{0, 3}, {4, 7}, {58, 7}, {125, 0x14}, {131, 7}, {133, 7}, {135, 0x3f}, {137, 3}, {139, 7}, {144, 0x0a}}, false},
  };
  for (const Case& c : cases) {
    TBytes bytes(c.Size, 0);
    for (const auto& [at, value] : c.Set) bytes[at] = value;
    auto u = std::make_unique<TVirtTable>(nullptr);
    TBytesStream s(bytes);
    bool loaded = true;
    try {
      u->LoadFromStream(&s, true);
    } catch (const Exception&) {
      loaded = false;
    }
    EXPECT_EQ(loaded, c.Loads) << c.Size;
    EXPECT_EQ(u->FieldCount(), 0) << c.Size;
    EXPECT_FALSE(u->Active()) << c.Size;
  }
}

TEST_F(VtAssign, ARefusedLoadKeepsTheTablesFieldsAndAddsNoneOfTheStreams) {
  // One definition and two persistent fields of one name: the second is refused after the first was
  // made and the table's own were let go.
  TMemoryStream s;
  Fill(s, Hex("0300 0100 0100 41 0300 0000 00000000"
              "0200 0100 41 0000 0300 0000 0100 41 0000 0300 0000"
              "00000000"));
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "persistent fields" : "default fields");
    auto t = std::make_unique<TVirtTable>(nullptr);
    if (own) {
      auto* id = new TIntegerField(nullptr);
      id->SetFieldName(u"ID");
      id->SetDataSet(t.get());
    }
    t->FieldDefs().Add(u"ID", ftInteger, 0, false);
    t->FieldDefs().Add(u"Name", ftString, 10, false);
    t->Open();
    t->Append();
    t->FieldByName(u"ID")->SetAsInteger(5);
    t->Post();
    const std::vector<TField*> fields(t->Fields().begin(), t->Fields().end());
    EXPECT_THROW(t->LoadFromStream(&s, true), Exception);
    EXPECT_TRUE(t->Active());
    EXPECT_EQ(t->DefaultFields(), !own);
    ASSERT_EQ(t->FieldCount(), own ? 1 : 2);
    if (own) {
      EXPECT_EQ(t->Fields()[0], fields[0]);
    }
    EXPECT_EQ(t->FieldByName(u"ID")->AsInteger(), 5);
    EXPECT_EQ(t->FieldDefs().Count(), 2);
  }
}

TEST_F(VtAssign, DataPropertyRoundTripsThroughTheComponentStream) {
  auto t = NumbersTable();
  t->SetName(u"Table1");
  TMemoryStream s;
  s.WriteComponent(t.get());
  s.SetPosition(0);
  auto u = std::make_unique<TVirtTable>(nullptr);
  AddNumbersColumns(u->FieldDefs());
  s.ReadComponent(u.get());
  u->Open();
  ASSERT_EQ(u->RecordCount(), 5);
  u->Last();
  EXPECT_EQ(u->FieldByName(u"Big")->AsLargeInt(), 9007199254740998LL);
  // Without voStored nothing is written.
  t->SetOptions(t->Options() & ~(1u << voStored));
  TMemoryStream none;
  none.WriteComponent(t.get());
  EXPECT_LT(none.Size(), s.Size());
}

}  // namespace
