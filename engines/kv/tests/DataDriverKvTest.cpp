/*
 * Tests of TDataDriverKv linking a Kv memory table to a provider table: fetching rows on demand or
 * all on open, writing changes back at once or through a cached change log sent by ApplyUpdates,
 * the policies an update-error handler can pick, refreshing one record by key, and storing the
 * side parent by component name. The fixture builds a provider of four rows (Id 1..4, Name
 * P1..P4), a driver keyed on Id and an empty table wired to that driver. Each test opens the table
 * and compares rows written out as text.
 */
#include "KvTestSupport.h"
#include "platform/sys/Utf.h"

namespace {

class KvDriverTest : public KvTest {
 protected:
  void SetUp() override {
    KvTest::SetUp();
    provider = std::make_unique<TMemTableKv>(nullptr);
    provider->FieldDefs().Add(u"Id", ftInteger);
    provider->FieldDefs().Add(u"Name", ftString, 20);
    provider->CreateDataSet();
    for (int i = 1; i <= 4; ++i) {
      provider->Append();
      provider->FieldByName(u"Id")->SetAsInteger(i);
      provider->FieldByName(u"Name")->SetAsString(u"P" + IntToStr(i));
      provider->Post();
    }
    driver = std::make_unique<TDataDriverKv>(nullptr);
    driver->SetProviderDataSet(provider.get());
    driver->SetKeyFields(u"Id");
    t = std::make_unique<TMemTableKv>(nullptr);
    t->SetDataDriver(driver.get());
  }
  // The table is freed before the driver and the driver before the provider, since the table holds
  // the driver and the driver holds the provider.
  void TearDown() override {
    t.reset();
    driver.reset();
    provider.reset();
  }
  // Walks from First to Eof and joins "Id:Name" pairs with single spaces, e.g. "1:P1 2:P2"; it
  // leaves the cursor of the dataset it reads at Eof.
  static std::string Rows(TDataSet& d) {
    std::string s;
    d.First();
    while (!d.Eof()) {
      if (!s.empty()) s += " ";
      s += std::to_string(d.FieldByName(u"Id")->AsInteger()) + ":" + sys::Utf16ToUtf8(d.FieldByName(u"Name")->AsString());
      d.Next();
    }
    return s;
  }
  // Locate is asserted so that a missing Id fails the test rather than editing whatever row is
  // current.
  void Rename(int id, const char16_t* name) {
    ASSERT_TRUE(t->Locate(u"Id", Variant(id), 0));
    t->Edit();
    t->FieldByName(u"Name")->SetAsString(name);
    t->Post();
  }
  std::unique_ptr<TMemTableKv> provider;
  std::unique_ptr<TDataDriverKv> driver;
  std::unique_ptr<TMemTableKv> t;
};

}  // namespace

TEST_F(KvDriverTest, ReadsTheProviderOnDemandAndAll) {
  t->Open();
  // Walking the rows in Rows fetches the other three, after which the provider reports EOF.
  EXPECT_EQ(t->RecordCount(), 1);  // only what the first fetch needed
  EXPECT_EQ(Rows(*t), "1:P1 2:P2 3:P3 4:P4");
  EXPECT_TRUE(driver->ProviderEOF());
  t->Close();
  t->SetFetchAllOnOpen(true);
  t->Open();
  EXPECT_EQ(t->RecordCount(), 4);
  t->Close();
  t->SetFetchAllOnOpen(false);
  t->Open();
  EXPECT_TRUE(t->Locate(u"Id", Variant(3), 0));  // reads on until the key turns up
  EXPECT_EQ(t->RecordCount(), 3);
  // Three of the four rows are held here: ReadData with a count of 0 adds none, and
  // FetchRecords(-1) fetches what is left, the one row with Id 4.
  EXPECT_EQ(driver->ReadData(t->MemTableData(), 0), 0);
  EXPECT_EQ(t->FetchRecords(-1), 1);
}

TEST_F(KvDriverTest, AppliesTheChangeLog) {
  t->SetFetchAllOnOpen(true);
  t->Open();
  t->SetCachedUpdates(true);
  Rename(2, u"Two");
  Rename(3, u"Three");
  ASSERT_TRUE(t->Locate(u"Id", Variant(3), 0));
  t->Edit();
  t->FieldByName(u"Id")->SetAsInteger(33);
  t->Post();
  t->Delete();  // modified, then deleted: the provider loses its row by the old key
  t->Append();
  t->FieldByName(u"Id")->SetAsInteger(9);
  t->FieldByName(u"Name")->SetAsString(u"New");
  t->Post();
  EXPECT_EQ(Rows(*provider), "1:P1 2:P2 3:P3 4:P4");
  // Row 3 was renamed, re-keyed to 33 and then deleted, yet the provider only loses row 3, so
  // three changes are sent: the rename of 2, the delete of 3 and the insert of 9.
  EXPECT_EQ(t->ApplyUpdates(), 3);
  EXPECT_EQ(Rows(*provider), "1:P1 2:Two 4:P4 9:New");
  EXPECT_FALSE(t->MemTableData()->RecordsList()->HasCachedChanges());
}

// Without cached updates every post and delete goes to the provider as it is made; a change the provider
// refuses is not made, and values the provider gave come back.
TEST_F(KvDriverTest, WithoutCachedUpdatesChangesReachTheProviderAtOnce) {
  t->SetFetchAllOnOpen(true);
  t->Open();
  // The provider marks inserted names with "!"; the table's own row 9 later reads "New!", so the
  // values the provider posted are copied back into the table.
  provider->BeforePost = [](TDataSet& d) {
    if (d.State() == dsInsert) d.FieldByName(u"Name")->SetAsString(d.FieldByName(u"Name")->AsString() + u"!");
  };
  Rename(2, u"Two");
  EXPECT_EQ(Rows(*provider), "1:P1 2:Two 3:P3 4:P4");
  t->Append();
  t->FieldByName(u"Id")->SetAsInteger(9);
  t->FieldByName(u"Name")->SetAsString(u"New");
  t->Post();
  EXPECT_EQ(Rows(*provider), "1:P1 2:Two 3:P3 4:P4 9:New!");
  ASSERT_TRUE(t->Locate(u"Id", Variant(1), 0));
  t->Delete();
  EXPECT_EQ(Rows(*provider), "2:Two 3:P3 4:P4 9:New!");
  EXPECT_EQ(Rows(*t), "2:Two 3:P3 4:P4 9:New!");

  // The provider lost row 3: the edit is refused and the table keeps its row as it was.
  ASSERT_TRUE(provider->Locate(u"Id", Variant(3), 0));
  provider->Delete();
  ASSERT_TRUE(t->Locate(u"Id", Variant(3), 0));
  t->Edit();
  t->FieldByName(u"Name")->SetAsString(u"X");
  // Post has to throw here; FAIL stops the test if it returns normally.
  try {
    t->Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Record not found or changed");
  }
  t->Cancel();
  EXPECT_EQ(Rows(*t), "2:Two 3:P3 4:P4 9:New!");
  EXPECT_FALSE(t->MemTableData()->RecordsList()->HasCachedChanges());

  // Cached updates wait for ApplyUpdates; a table without its driver hands nothing over.
  t->SetCachedUpdates(true);
  Rename(4, u"Four");
  EXPECT_EQ(Rows(*provider), "2:Two 4:P4 9:New!");
  EXPECT_EQ(t->ApplyUpdates(), 1);
  EXPECT_EQ(Rows(*provider), "2:Two 4:Four 9:New!");
  t->SetCachedUpdates(false);
  // With the driver detached, the rename of row 9 stays in the table and the provider still shows
  // "New!".
  t->SetDataDriver(nullptr);
  Rename(9, u"Nine");
  EXPECT_EQ(Rows(*provider), "2:Two 4:Four 9:New!");
}

// Each case renames rows 1, 2 and 3 under cached updates. The handler refuses Id 2 on its first
// two tries, so the policy decides the rest: BreakRaise rethrows "refused" and BreakAbort stops
// quietly, each with 1 applied and 2 pending; Countinue applies 1 and 3 and leaves nothing
// pending; CountinueSkip does the same but keeps row 2 pending with its error; Retry reaches the
// third try and applies all three.
TEST_F(KvDriverTest, UpdateErrorPolicies) {
  struct Case {
    TUpdateErrorActionKv action;
    bool raises;
    int applied;
    const char* provider;
    int pending;
  } cases[] = {
      {ueaBreakRaiseKv, true, 1, "1:A 2:P2 3:P3 4:P4", 2},
      {ueaBreakAbortKv, false, 1, "1:A 2:P2 3:P3 4:P4", 2},
      {ueaCountinueKv, false, 2, "1:A 2:P2 3:C 4:P4", 0},
      {ueaCountinueSkip, false, 2, "1:A 2:P2 3:C 4:P4", 1},
      {ueaRetryKv, false, 3, "1:A 2:B 3:C 4:P4", 0},  // the third try succeeds
  };
  for (const Case& c : cases) {
    // SetUp gives each case a fresh provider, driver and table, and the TearDown at the end of the
    // loop frees them.
    SetUp();
    t->SetFetchAllOnOpen(true);
    t->Open();
    t->SetCachedUpdates(true);
    Rename(1, u"A");
    Rename(2, u"B");
    Rename(3, u"C");
    int tries = 0;
    // The handler writes to the provider itself: it locates the row by the record's Id (value 0)
    // and sets Name from value 1.
    driver->OnUpdateRecord = [&](TDataDriverKv*, TMemTableDataKv*, TMemoryRecordKv* rec) {
      if (rec->GetDataValue(0).AsInteger() == 2 && ++tries < 3) throw EDatabaseError(String(u"refused"));
      // Otherwise as the driver would.
      provider->Locate(u"Id", rec->GetDataValue(0), 0);
      provider->Edit();
      provider->FieldByName(u"Name")->SetAsVariant(rec->GetDataValue(1));
      provider->Post();
    };
    std::vector<TUpdateErrorActionKv> asked;
    driver->OnUpdateError = [&](TDataDriverKv*, TMemTableDataKv*, TMemoryRecordKv*, TUpdateErrorActionKv& a) {
      a = c.action;
      asked.push_back(a);
    };
    int applied = -1;
    bool raised = false;
    try {
      applied = t->ApplyUpdates();
    } catch (const EDatabaseError& e) {
      raised = true;
      EXPECT_EQ(e.Message(), u"refused");
    }
    EXPECT_EQ(raised, c.raises) << c.action;
    if (!c.raises) {
      EXPECT_EQ(applied, c.applied) << c.action;
    }
    EXPECT_EQ(Rows(*provider), c.provider) << c.action;
    int pending = 0;
    TRecordsListKv* list = t->MemTableData()->RecordsList();
    // Pending changes are the delta entries that are not null.
    for (int i = 0; i < list->DeltaCount(); ++i) pending += list->DeltaItem(i) != nullptr;
    EXPECT_EQ(pending, c.pending) << c.action;
    if (c.action == ueaCountinueSkip) {
      ASSERT_TRUE(t->Locate(u"Id", Variant(2), 0));
      ASSERT_NE(t->UpdateError(), nullptr);
      EXPECT_EQ(t->UpdateError()->ExceptionObject()->Message(), u"refused");
    }
    TearDown();
  }
}

TEST_F(KvDriverTest, RecordsNotFoundAndRetryLimit) {
  t->SetFetchAllOnOpen(true);
  t->Open();
  t->SetCachedUpdates(true);
  Rename(2, u"Two");
  provider->Locate(u"Id", Variant(2), 0);
  provider->Delete();
  // Default policy: the missing key raises, and the change stays pending.
  try {
    t->ApplyUpdates();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Record not found or changed");
  }
  EXPECT_TRUE(t->MemTableData()->RecordsList()->HasCachedChanges());
  // A handler that always retries is cut off.
  int asked = 0;
  driver->OnUpdateError = [&](TDataDriverKv*, TMemTableDataKv*, TMemoryRecordKv*, TUpdateErrorActionKv& a) {
    ++asked;
    a = ueaRetryKv;
  };
  EXPECT_THROW(t->ApplyUpdates(), EDatabaseError);
  // The handler is asked 100 times before ApplyUpdates gives up and raises.
  EXPECT_EQ(asked, 100);
  // Without a provider nothing is written: not applied either.
  driver->OnUpdateError = nullptr;
  driver->SetResolveToDataSet(false);
  EXPECT_THROW(t->ApplyUpdates(), EDatabaseError);
}

TEST_F(KvDriverTest, RefreshRecord) {
  t->SetFetchAllOnOpen(true);
  t->Open();
  provider->Locate(u"Id", Variant(3), 0);
  provider->Edit();
  provider->FieldByName(u"Name")->SetAsString(u"Fresh");
  provider->Post();
  // GetRec(2) is the third record held, Id 3, because all four rows were fetched in provider
  // order.
  TMemoryRecordKv* rec = t->MemTableData()->RecordsList()->GetRec(2);
  driver->RefreshRecord(t->MemTableData(), rec);
  EXPECT_EQ(VarToStr(rec->GetDataValue(1)), u"Fresh");
  // With no key fields the driver cannot find the provider row, so RefreshRecord raises the
  // message below.
  driver->SetKeyFields(u"");
  try {
    driver->RefreshRecord(t->MemTableData(), rec);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"It is required to set DataDriver.KeyFields to refresh record values");
  }
  driver->SetKeyFields(u"Id");
  // Id 77 is not in the provider, so refreshing by that key raises.
  rec->SetDataValue(0, dvvValueKv, Variant(77));
  EXPECT_THROW(driver->RefreshRecord(t->MemTableData(), rec), Exception);
}

// SetSideParent has no effect until SetSideParentable(true). The stream stores the parent by its
// name, so reading it into a driver owned by another form links that driver to that form's
// "Grid1".
TEST_F(KvDriverTest, TheSideParentTravelsByName) {
  TComponent form(nullptr);
  auto* grid = new TComponent(&form);
  grid->SetName(u"Grid1");
  auto* d = new TDataDriverKv(&form);
  d->SetName(u"Driver1");
  d->SetSideParent(grid);
  EXPECT_EQ(d->SideParent(), nullptr) << "off unless side-parentable";
  d->SetSideParentable(true);
  d->SetSideParent(grid);
  EXPECT_TRUE(d->IsSideParentedBy(grid));
  TMemoryStream stream;
  stream.WriteComponent(d);

  TComponent form2(nullptr);
  auto* grid2 = new TComponent(&form2);
  grid2->SetName(u"Grid1");
  auto* d2 = new TDataDriverKv(&form2);
  d2->SetSideParentable(true);
  stream.SetPosition(0);
  stream.ReadComponent(d2);
  EXPECT_EQ(d2->SideParent(), grid2);
  // Deleting the linked component clears the driver's SideParent.
  delete grid2;  // the holder goes: the driver forgets it
  EXPECT_EQ(d2->SideParent(), nullptr);
}
