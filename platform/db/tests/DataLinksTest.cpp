/*
 * Exercises the dataset framework's notification and metadata paths. A dataset reports changes
 * through a TDataSource to each attached data link, so most tests attach a CountingLink, drive the
 * dataset by moving and editing, and then check the link's counters. Small dataset subclasses
 * override engine hooks (held events, layout events, aggregate reads) to show which events the
 * framework sends to the engine instead of the links. The remaining tests cover master/detail
 * filtering, calculated, lookup and aggregate fields, field and index definitions, and how a
 * parameter settles its data type.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/db/testing/BenchmarkSchema.h"
#include "platform/db/tests/TestSupport.h"

using dbtest::AddField;
using dbtest::CountingLink;
using dbtest::Ids;
using dbtest::Linked;
using dbtest::OpenWithIds;

namespace {

TEST(DisableControls, NestedCallsHoldNotificationsUntilTheLastEnable) {
  Linked l({1, 2, 3});
  EXPECT_TRUE(l.link.Active());
  // Zeroed so that the notifications from building and opening the Linked fixture are not counted
  // against the disabled span.
  l.link.Changes = l.link.Scrolls = 0;
  // The disable count nests: after two calls, one EnableControls still leaves controls disabled,
  // so the scroll, append and post below must reach no link.
  l.ds.DisableControls();
  l.ds.DisableControls();
  EXPECT_TRUE(l.ds.ControlsDisabled());
  l.ds.Next();
  l.ds.Append();
  l.ds.FieldByName(u"ID")->SetAsInteger(9);
  l.ds.Post();
  l.ds.EnableControls();
  EXPECT_TRUE(l.ds.ControlsDisabled());
  EXPECT_EQ(l.link.Changes + l.link.Scrolls + l.link.RecordChanges, 0);
  // The enable that matches the first disable releases the hold, and everything done meanwhile is
  // reported as one data-set change, not one event per step.
  l.ds.EnableControls();
  EXPECT_FALSE(l.ds.ControlsDisabled());
  EXPECT_EQ(l.link.Changes, 1) << "one data-set change for everything that happened meanwhile";
  // An unbalanced extra EnableControls is harmless.
  l.ds.EnableControls();
  EXPECT_EQ(l.link.Changes, 1);
}

// A state change made while controls are disabled still reaches the source's OnStateChange, but
// only when EnableControls releases the hold.
TEST(DisableControls, StateChangeDuringTheDisabledSpanIsReported) {
  Linked l({1});
  int stateChanges = 0;
  l.src.OnStateChange = [&](TObject*) { ++stateChanges; };
  l.ds.DisableControls();
  l.ds.Edit();
  EXPECT_EQ(stateChanges, 0);
  l.ds.EnableControls();
  EXPECT_EQ(stateChanges, 1);
  EXPECT_EQ(l.src.State(), dsEdit);
  // Leaves edit state before the fixture is destroyed.
  l.ds.Cancel();
}

// A dataset whose engine holds its events on demand and keeps what came meanwhile.
class THoldingDataSet : public TVectorDataSet {
 public:
  using TVectorDataSet::TVectorDataSet;
  using TDataSet::HoldDataEvents;
  // Each event routed to this engine while holding, in arrival order.
  std::vector<TDataEvent> Held;

 protected:
  // Records the event and drops its info, so a held event goes neither to the source nor to the
  // links.
  void HeldDataEvent(TDataEvent Event, std::intptr_t) override { Held.push_back(Event); }
};

TEST(DataLinks, HeldEventsGoToTheEngineAloneUntilReleased) {
  THoldingDataSet ds(nullptr);
  OpenWithIds(ds, {1, 2, 3});
  TDataSource src(nullptr);
  src.SetDataSet(&ds);
  CountingLink link;
  link.SetDataSource(&src);
  // Counters are zeroed after attaching, so only events from the held span are checked.
  link.Changes = link.Scrolls = link.RecordChanges = 0;
  // From here the dataset hands its events to HeldDataEvent instead of the source, so the scroll,
  // the state change and the field change all stay with the engine.
  ds.HoldDataEvents(true);
  ds.Next();
  ds.Edit();
  EXPECT_EQ(src.State(), dsBrowse) << "the state change is held too";
  ds.FieldByName(u"ID")->SetAsInteger(7);
  // Modified stays false because the field change went to the engine, and this engine only records
  // it.
  EXPECT_FALSE(ds.Modified()) << "a held field change is the engine's to apply";
  ds.Cancel();
  EXPECT_EQ(link.Changes + link.Scrolls + link.RecordChanges, 0);
  ASSERT_FALSE(ds.Held.empty());
  EXPECT_NE(std::find(ds.Held.begin(), ds.Held.end(), deDataSetScroll), ds.Held.end());
  EXPECT_NE(std::find(ds.Held.begin(), ds.Held.end(), deFieldChange), ds.Held.end());
  ds.HoldDataEvents(false);
  // Held's size is taken now so the next check shows that events after the release no longer go to
  // the engine.
  const std::size_t held = ds.Held.size();
  ds.Next();
  EXPECT_EQ(link.Scrolls, 1);
  EXPECT_EQ(ds.Held.size(), held);
  link.SetDataSource(nullptr);
}

// An engine that follows the field order and the layout: it hears those two events, held or not, before
// the links do, and no other event.
class TLayoutFollowingDataSet : public THoldingDataSet {
 public:
  using THoldingDataSet::THoldingDataSet;
  std::vector<std::pair<TDataEvent, int>> Heard;  // the event and the link's layout count when it came
  // The link whose Layouts count is sampled at each layout event; it must be set before any layout
  // change, because LayoutDataEvent dereferences it.
  CountingLink* Link = nullptr;

 protected:
  // Unlike its base, this engine passes held events straight back to normal delivery, so holding
  // changes nothing for the links and both modes can be compared.
  void HeldDataEvent(TDataEvent Event, std::intptr_t Info) override { DeliverDataEvent(Event, Info); }
  // Stores the event with the link's layout count at that moment; a count that lags the events so
  // far shows the engine heard each one before the link.
  void LayoutDataEvent(TDataEvent Event) override { Heard.emplace_back(Event, Link->Layouts); }
};

TEST(DataLinks, TheEngineHearsLayoutChangesBeforeTheLinks) {
  TLayoutFollowingDataSet ds(nullptr);
  OpenWithIds(ds, {1, 2});
  TDataSource src(nullptr);
  src.SetDataSet(&ds);
  CountingLink link;
  link.SetDataSource(&src);
  ds.Link = &link;
  using Heard = std::vector<std::pair<TDataEvent, int>>;
  // Runs the same steps without and with holding; the expected trace is the same in both, so
  // layout events reach the engine first either way.
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "not held");
    // Both records are reset so that each pass is checked on its own.
    ds.Heard.clear();
    link.Layouts = 0;
    ds.HoldDataEvents(held);
    ds.Next();
    ds.Edit();
    ds.FieldByName(u"ID")->SetAsInteger(7);
    ds.Post();
    EXPECT_EQ(ds.Heard, Heard{}) << "row events stay on the framework's path";
    ds.FieldByName(u"ID")->SetVisible(false);
    ds.FieldByName(u"ID")->SetVisible(true);
    ds.Fields().SetFieldIndex(ds.FieldByName(u"ID"), 1);
    // Hiding, showing and moving the field give two layout changes and one field-list change. The
    // counts 0, 1, 2 show the engine heard each one before the link counted it, and the link ends
    // at 2, so the field-list change did not count as a layout there.
    EXPECT_EQ(ds.Heard, (Heard{{deLayoutChange, 0}, {deLayoutChange, 1}, {deFieldListChange, 2}}));
    EXPECT_EQ(link.Layouts, 2);
    // Moves ID back to index 0 so the next pass starts from the same layout.
    ds.Fields().SetFieldIndex(ds.FieldByName(u"ID"), 0);
  }
  // Releases the hold before detaching, so no events are still routed to the engine.
  ds.HoldDataEvents(false);
  link.SetDataSource(nullptr);
}

TEST(DataLinks, SeeScrollsFieldChangesAndState) {
  Linked l({1, 2, 3});
  l.link.Changes = l.link.Scrolls = l.link.RecordChanges = 0;
  l.ds.Next();
  EXPECT_EQ(l.link.Scrolls, 1);
  l.ds.Edit();
  EXPECT_TRUE(l.link.Editing());
  l.ds.FieldByName(u"ID")->SetAsInteger(7);
  // The test asks only for at least one record change from editing the field.
  EXPECT_GE(l.link.RecordChanges, 1);
  l.ds.Post();
  EXPECT_FALSE(l.link.Editing());
  l.ds.Close();
  EXPECT_FALSE(l.link.Active());
}

TEST(DataLinks, ALinkWindowWidensTheBufferWindow) {
  Linked l({1, 2, 3, 4, 5, 6});
  // A link asking for four records makes the dataset keep a window of four buffers.
  l.link.SetBufferCount(4);
  EXPECT_EQ(l.ds.BufferCount(), 4);
  l.ds.First();
  EXPECT_EQ(l.link.RecordCount(), 4);
  // From the first of six rows, MoveBy(5) reaches ID 6, and the test expects it in window slot 3.
  l.ds.MoveBy(5);
  EXPECT_EQ(l.ds.FieldByName(u"ID")->AsInteger(), 6);
  EXPECT_EQ(l.link.ActiveRecord(), 3);
  // Shrinking the link's request shrinks the dataset's buffer window back to one.
  l.link.SetBufferCount(1);
  EXPECT_EQ(l.ds.BufferCount(), 1);
  EXPECT_EQ(l.ds.FieldByName(u"ID")->AsInteger(), 6) << "the active row stays when the window shrinks";
}

TEST(DataSource, RefusesACircularLink) {
  TVectorDataSet master(nullptr);
  TVectorDataSet detail(nullptr);
  TDataSource ms(nullptr);
  TDataSource ds(nullptr);
  ms.SetDataSet(&master);
  detail.SetMasterSource(&ms);
  // Now detail follows master through ms, and ds shows detail, so making master follow ds would
  // close a loop.
  ds.SetDataSet(&detail);
  // The master would now follow its own detail.
  EXPECT_TRUE(master.IsLinkedTo(&ds));
  // The circular assignment throws and leaves master with no master source.
  EXPECT_THROW(master.SetMasterSource(&ds), EDatabaseError);
  EXPECT_EQ(master.DataSource(), nullptr);
  // IsLinkedTo follows a source to its dataset and on through master sources: ds reaches detail
  // and then master, ms reaches master directly, and ms never reaches detail.
  EXPECT_TRUE(master.IsLinkedTo(&ms));
  EXPECT_FALSE(detail.IsLinkedTo(&ms)) << "a master does not follow its detail";
  detail.SetMasterSource(nullptr);
}

// ---- master/detail ------------------------------------------------------------------------------------------

TEST(MasterDetail, DetailFollowsTheMasterRow) {
  TVectorDataSet master(nullptr);
  OpenWithIds(master, {1, 2, 3});
  TVectorDataSet detail(nullptr);
  detail.FieldDefs().Add(u"ID", ftInteger);
  detail.FieldDefs().Add(u"MasterID", ftInteger);
  detail.Open();
  struct Row {
    int id, master;
  };
  // Five detail rows spread over master IDs 1, 2 and 3, posted before the link exists so the
  // detail starts unfiltered.
  for (const Row r : {Row{10, 1}, Row{11, 2}, Row{12, 1}, Row{13, 3}, Row{14, 2}}) {
    detail.Append();
    detail.FieldByName(u"ID")->SetAsInteger(r.id);
    detail.FieldByName(u"MasterID")->SetAsInteger(r.master);
    detail.Post();
  }
  TDataSource ms(nullptr);
  ms.SetDataSet(&master);
  // The two field lists pair detail MasterID with master ID, and both are set before
  // SetMasterSource attaches the detail to ms.
  detail.SetDetailFields(u"MasterID");
  detail.SetMasterFields(u"ID");
  detail.SetMasterSource(&ms);
  EXPECT_EQ(detail.DataSource(), &ms);

  struct Case {
    int masterRow;
    std::vector<int> details;
  };
  // Each case moves the master to a row and expects only the detail rows with that MasterID, e.g.
  // row 2 (ID 2) gives 11 and 14. Returning to row 1 checks that the filter is applied again.
  const Case cases[] = {{1, {10, 12}}, {2, {11, 14}}, {3, {13}}, {1, {10, 12}}};
  for (const Case& c : cases) {
    master.First();
    for (int i = 1; i < c.masterRow; ++i) master.Next();
    EXPECT_EQ(Ids(detail, u"ID", true), c.details) << "master row " << c.masterRow;
    EXPECT_EQ(detail.RecordCount(), static_cast<int>(c.details.size()));
  }
  // Changing the master's key field moves the detail too.
  master.First();
  master.Edit();
  // Setting the master key to 3 without posting already narrows the detail to 13, so the detail
  // follows the field value, not the posted row.
  master.FieldByName(u"ID")->SetAsInteger(3);
  EXPECT_EQ(Ids(detail, u"ID", true), (std::vector<int>{13}));
  master.Cancel();
  // A closed master releases the detail.
  master.Close();
  // With the master closed, all five detail rows are visible again.
  EXPECT_EQ(detail.RecordCount(), 5);
  detail.SetMasterSource(nullptr);
}

// ---- calculated and lookup fields --------------------------------------------------------------------------

TEST(CalculatedFields, AreComputedPerRowAndInTheirOwnArea) {
  TVectorDataSet ds(nullptr);
  auto* id = AddField<TIntegerField>(ds, u"ID");
  // Calculated fields are added through AddField with fkCalculated, and Label gets size 8.
  auto* twice = AddField<TIntegerField>(ds, u"Twice", fkCalculated);
  auto* label = AddField<TStringField>(ds, u"Label", fkCalculated, 8);
  int calcs = 0;
  // Runs per row and skips rows whose ID is still null, such as a fresh append before its key is
  // set.
  ds.OnCalcFields = [&](TDataSet& d) {
    ++calcs;
    if (d.FieldByName(u"ID")->IsNull()) return;
    d.FieldByName(u"Twice")->SetAsInteger(d.FieldByName(u"ID")->AsInteger() * 2);
    d.FieldByName(u"Label")->SetAsString(u"row" + d.FieldByName(u"ID")->AsString());
  };
  ds.Open();
  // Layout: per calculated field a has-value byte and its native value, in field order.
  EXPECT_EQ(ds.CalcFieldsSize(), (1 + 4) + (1 + 9));
  // Twice takes one has-value byte plus a 4-byte integer, so Label starts at offset 5. Label's
  // byte plus the 9 bytes expected for a size-8 string make 15 in all.
  EXPECT_EQ(twice->Offset(), 0);
  EXPECT_EQ(label->Offset(), 5);
  // The calculated Twice gets FieldNo 0, while the data field ID gets 1.
  EXPECT_EQ(twice->FieldNo(), 0);
  EXPECT_EQ(id->FieldNo(), 1);
  for (int v : {3, 5}) {
    ds.Append();
    id->SetAsInteger(v);
    EXPECT_EQ(twice->AsInteger(), v * 2) << "recomputed when a data field changes while editing";
    ds.Post();
  }
  ds.First();
  EXPECT_EQ(twice->AsInteger(), 6);
  EXPECT_EQ(label->AsString(), u"row3");
  ds.Next();
  EXPECT_EQ(twice->AsInteger(), 10);
  EXPECT_EQ(label->AsString(), u"row5");
  EXPECT_GT(calcs, 0);
  EXPECT_THROW(twice->SetAsInteger(1), EDatabaseError) << "not writable outside calculation";
}

TEST(LookupFields, ShowTheLookedUpValue) {
  TVectorDataSet customers(nullptr);
  customers.FieldDefs().Add(u"ID", ftInteger);
  customers.FieldDefs().Add(u"Name", ftString, 10);
  customers.Open();
  for (const auto& [id, name] : {std::pair{1, u"Ann"}, std::pair{2, u"Bo"}}) {
    customers.Append();
    customers.FieldByName(u"ID")->SetAsInteger(id);
    customers.FieldByName(u"Name")->SetAsString(name);
    customers.Post();
  }

  TVectorDataSet orders(nullptr);
  auto* cust = AddField<TIntegerField>(orders, u"CustID");
  auto* name = AddField<TStringField>(orders, u"CustName", fkLookup, 10);
  // The lookup maps orders.CustID to customers.ID and shows customers.Name.
  name->SetLookupDataSet(&customers);
  name->SetKeyFields(u"CustID");
  name->SetLookupKeyFields(u"ID");
  name->SetLookupResultField(u"Name");
  orders.Open();
  // Customer 7 has no match, which gives the null case.
  for (int c : {2, 1, 7}) {
    orders.Append();
    cust->SetAsInteger(c);
    orders.Post();
  }
  orders.First();
  EXPECT_EQ(name->AsString(), u"Bo");
  orders.Next();
  EXPECT_EQ(name->AsString(), u"Ann");
  orders.Next();
  EXPECT_TRUE(name->IsNull()) << "no customer 7";
  // customers was left on its last appended row, ID 2, and lookups must not move it.
  EXPECT_EQ(customers.FieldByName(u"ID")->AsInteger(), 2) << "a lookup does not move the lookup dataset";
}

TEST(LookupFields, IncompleteInformationIsReported) {
  TVectorDataSet other(nullptr);
  OpenWithIds(other, {1});
  TVectorDataSet ds(nullptr);
  auto* key = AddField<TIntegerField>(ds, u"K");
  // Only the lookup dataset is set, and the key, lookup key and result fields stay empty, so an
  // operation inside the try must throw.
  auto* look = AddField<TStringField>(ds, u"L", fkLookup);
  look->SetLookupDataSet(&other);
  ds.Open();
  try {
    ds.Append();
    key->SetAsInteger(1);
    ds.Post();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Lookup information for field 'L' is incomplete");
  }
  // Leaves insert state after the failed post.
  ds.Cancel();
}

TEST(LookupFields, ALookupDataSetFreedFirstIsForgotten) {
  auto other = std::make_unique<TVectorDataSet>(nullptr);
  TVectorDataSet ds(nullptr);
  auto* look = AddField<TStringField>(ds, u"L", fkLookup);
  look->SetLookupDataSet(other.get());
  // Freeing the lookup dataset first must clear the field's reference to it.
  other.reset();
  EXPECT_EQ(look->LookupDataSet(), nullptr);
}

// ---- definitions ------------------------------------------------------------------------------------------------

TEST(FieldDefs, NamesMustBePresentAndUnique) {
  struct Case {
    const char16_t* name;
    const char* expect;
  };
  // Each case adds a second definition to a list that already holds ID. An empty name and a name
  // equal to ID apart from case both throw, and the dataset name T prefixes the message.
  const Case cases[] = {
      {u"", "T: Field name missing"},
      {u"ID", "T: Duplicate field name 'ID'"},
      {u"id", "T: Duplicate field name 'id'"},
  };
  for (const Case& c : cases) {
    TVectorDataSet ds(nullptr);
    ds.SetName(u"T");
    ds.FieldDefs().Add(u"ID", ftInteger);
    try {
      ds.FieldDefs().Add(c.name, ftInteger);
      ADD_FAILURE() << c.expect;
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), c.expect);
    }
    // A rejected Add leaves only the first definition in the list.
    EXPECT_EQ(ds.FieldDefs().Count(), 1);
  }
}

TEST(FieldDefs, DescribeTheBenchmarkSchema) {
  TVectorDataSet ds(nullptr);
  AddBenchmarkSchema(ds.FieldDefs());
  ds.Open();
  struct Case {
    const char16_t* name;
    const char16_t* cls;
    int fieldNo;
    int dataSize;
  };
  // FieldNo counts from 1 in definition order, and the sizes are what the test expects per field
  // class; the memo reports 0.
  const Case cases[] = {
      {u"CustomerID", u"TIntegerField", 1, 4},  {u"ContactName", u"TStringField", 2, 11},
      {u"Birthdate", u"TDateTimeField", 3, 8},  {u"MaritalStatus", u"TBooleanField", 4, 2},
      {u"Salary", u"TFloatField", 5, 8},        {u"Address", u"TWideStringField", 6, 42},
      {u"Comment", u"TWideMemoField", 7, 0},
  };
  ASSERT_EQ(ds.FieldCount(), 7);
  for (const Case& c : cases) {
    TField* f = ds.FieldByName(c.name);
    EXPECT_EQ(f->ClassName(), String(c.cls));
    EXPECT_EQ(f->FieldNo(), c.fieldNo);
    EXPECT_EQ(f->DataSize(), c.dataSize);
    EXPECT_FALSE(f->Required());
  }
}

TEST(FieldDefs, ChildDefinitionsAndHiddenFields) {
  TVectorDataSet ds(nullptr);
  TFieldDef* adr = ds.FieldDefs().Add(u"Adr", ftADT);
  adr->ChildDefs().Add(u"Street", ftString, 20);
  adr->ChildDefs().Add(u"City", ftString, 20);
  EXPECT_TRUE(adr->HasChildDefs());
  EXPECT_EQ(adr->ChildDefs()[1]->ParentDef(), adr);
  TFieldDef* hidden = ds.FieldDefs().Add(u"Secret", ftInteger);
  hidden->SetAttributes(faHiddenCol);
  // Assign carries child definitions and attributes, so the copy sees both ADT children and the
  // hidden flag.
  TFieldDefs copy(nullptr);
  copy.Assign(&ds.FieldDefs());
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy[0]->ChildDefs().Count(), 2);
  EXPECT_TRUE(copy[1]->Hidden());
}

TEST(IndexDefs, FindByLeadingFields) {
  TVectorDataSet ds(nullptr);
  ds.IndexDefs().Add(u"ByName", u"Name;ID", ixCaseInsensitive);
  ds.IndexDefs().Add(u"ByID", u"ID", ixPrimary | ixUnique);
  // Field names match without regard to case ('id' finds ByID). With the second argument true, the
  // leading field of a longer list matches ByName, but a prefix of a field name such as 'Nam' does
  // not.
  EXPECT_EQ(ds.IndexDefs().GetIndexForFields(u"id", false)->Name(), u"ByID");
  EXPECT_EQ(ds.IndexDefs().GetIndexForFields(u"Name", true)->Name(), u"ByName");
  EXPECT_EQ(ds.IndexDefs().GetIndexForFields(u"Nam", true), nullptr);
  // Where GetIndexForFields returns null, FindIndexForFields and Find throw.
  EXPECT_THROW(ds.IndexDefs().FindIndexForFields(u"Other"), EDatabaseError);
  EXPECT_THROW(ds.IndexDefs().Find(u"Nope"), EDatabaseError);
}

TEST(Params, ByNameAndByValue) {
  TParams params;
  params.CreateParam(ftInteger, u"ID", ptInput)->SetAsInteger(5);
  params.CreateParam(ftString, u"Name", ptInput)->SetAsString(u"x");
  EXPECT_EQ(params.ParamByName(u"id")->AsInteger(), 5);
  // A semicolon-separated list of names yields a variant array with one value per name.
  EXPECT_EQ(VarArrayLength(params.ParamValues(u"ID;Name")), 2);
  try {
    params.ParamByName(u"Nope");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Parameter 'Nope' not found");
  }
}

// A parameter's type is the one its last value states, unless the program declared one: what an
// earlier value left says nothing about the next. A declared type stays under text and values, and a
// copy of the parameter keeps which of the two its type is.
TEST(Params, TheTypeIsTheLastValuesUnlessDeclared) {
  using TStep = std::function<void(TParam&)>;
  const TStep Number = [](TParam& P) { P.SetAsInteger(100); };
  const TStep Text = [](TParam& P) { P.SetAsString(u"x"); };
  const TStep WideValue = [](TParam& P) { P.SetValue(Variant(String(u"x"))); };
  const TStep NumberValue = [](TParam& P) { P.SetValue(Variant(7)); };
  const TStep NullValue = [](TParam& P) { P.SetValue(Null()); };
  const TStep Cleared = [](TParam& P) { P.Clear(); };
  const TStep Moment = [](TParam& P) { P.SetAsDateTime(2.0); };
  const auto Declare = [](TFieldType Type) -> TStep { return [Type](TParam& P) { P.SetDataType(Type); }; };
  // Copies P out and back, clearing P's type in between, so the result shows what the copy kept
  // about the type.
  const TStep Copy = [](TParam& P) {
    TParams Other;
    TParam* Q = Other.AddParam();
    Q->Assign(&P);
    P.SetDataType(ftUnknown);
    P.Assign(Q);
  };
  // Text and Variant values keep a declared type, but a typed setter such as SetAsInteger replaces
  // it: in the last case, text afterwards gives ftString. Clear keeps the last type, while a NULL
  // value resets it to ftUnknown.
  const struct {
    const char* What;
    std::vector<TStep> Steps;
    TFieldType Type;
  } Cases[] = {
      {"text", {Text}, ftString},
      {"a number, then text", {Number, Text}, ftString},
      {"a moment, then text", {Moment, Text}, ftString},
      {"a number, NULL, then text", {Number, Cleared, Text}, ftString},
      {"a wide value, then text", {WideValue, Text}, ftString},
      {"text, then a wide value", {Text, WideValue}, ftWideString},
      {"text, then a number value", {Text, NumberValue}, ftInteger},
      {"a number, then a NULL value", {Number, NullValue}, ftUnknown},
      {"a number, cleared", {Number, Cleared}, ftInteger},
      {"text, copied, then a wide value", {Text, Copy, WideValue}, ftWideString},
      {"declared wide, then text", {Declare(ftWideString), Text}, ftWideString},
      {"declared memo, then text and a number value", {Declare(ftMemo), Text, NumberValue}, ftMemo},
      {"declared an integer, then text", {Declare(ftInteger), Text}, ftInteger},
      {"declared wide, copied, then text", {Declare(ftWideString), Copy, Text}, ftWideString},
      {"declared wide, then a number, then text", {Declare(ftWideString), Number, Text}, ftString},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    TParams Params;
    // Each case starts from a fresh ftUnknown parameter, so no earlier case's type carries over.
    TParam* P = Params.CreateParam(ftUnknown, u"p", ptInput);
    for (const TStep& Step : C.Steps) Step(*P);
    EXPECT_EQ(P->DataType(), C.Type);
  }
}

}  // namespace

namespace {

TEST(DataLinks, ADataSetFreedFirstLeavesItsSourceAndLinksInactive) {
  TDataSource src(nullptr);
  dbtest::CountingLink link;
  {
    // When this block ends, destroying the dataset must clear the source's dataset and leave the
    // link inactive.
    TVectorDataSet ds(nullptr);
    OpenWithIds(ds, {1, 2});
    src.SetDataSet(&ds);
    link.SetDataSource(&src);
    EXPECT_TRUE(link.Active());
  }
  EXPECT_EQ(src.DataSet(), nullptr);
  EXPECT_EQ(src.State(), dsInactive);
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(link.DataSet(), nullptr);
  link.SetDataSource(nullptr);
}

TEST(DataLinks, ASourceFreedFirstDetachesItsLinks) {
  TVectorDataSet ds(nullptr);
  OpenWithIds(ds, {1});
  dbtest::CountingLink link;
  {
    TDataSource src(nullptr);
    src.SetDataSet(&ds);
    link.SetDataSource(&src);
    // The link's buffer request reaches the dataset through the source.
    link.SetBufferCount(3);
    EXPECT_EQ(ds.BufferCount(), 3);
  }
  EXPECT_EQ(link.DataSource(), nullptr);
  EXPECT_FALSE(link.Active());
  // With the source gone, scrolling must notify nothing; Next on a one-row dataset stays on ID 1.
  ds.Next();  // the dataset no longer knows the source
  EXPECT_EQ(ds.FieldByName(u"ID")->AsInteger(), 1);
}

}  // namespace

namespace {

// An engine that sums the IDs of its rows for every aggregate field.
class SummingDataSet : public TVectorDataSet {
 public:
  using TVectorDataSet::TVectorDataSet;
  // Ignores which aggregate field is asked for and returns the sum of the ID column; with rows 1,
  // 2 and 4 that gives 7.
  Variant ReadAggregateValue(TField*) override {
    int sum = 0;
    for (const int id : dbtest::Ids(*this, u"ID", true)) sum += id;
    return Variant(sum);
  }
};

TEST(AggregateFields, LiveApartFromTheRowFieldsAndAskTheEngine) {
  SummingDataSet ds(nullptr);
  // Built for ds and attached with SetDataSet before the open, so it joins AggFields, not Fields,
  // yet FindField still finds it.
  auto* total = new TAggregateField(&ds);
  total->SetFieldName(u"Total");
  total->SetExpression(u"SUM(ID)");
  total->SetDataSet(&ds);
  OpenWithIds(ds, {1, 2, 4});
  EXPECT_EQ(ds.AggFields().Count(), 1);
  EXPECT_EQ(ds.Fields().IndexOf(total), -1);
  EXPECT_EQ(ds.FindField(u"Total"), total);
  EXPECT_TRUE(total->IsNull()) << "inactive aggregates have no value";
  // Until activated the field reads null; after that its value comes from ReadAggregateValue.
  total->SetActive(true);
  EXPECT_EQ(total->AsInteger(), 7);
}

}  // namespace

namespace {

TEST(FieldDefs, NestedDefinitionsMakeFlatOrObjectFields) {
  auto build = [](TVectorDataSet& ds) {
    TFieldDef* adr = ds.FieldDefs().Add(u"Adr", ftADT);
    adr->ChildDefs().Add(u"Street", ftString, 20);
    adr->ChildDefs().Add(u"City", ftString, 20);
    ds.FieldDefs().Add(u"Secret", ftInteger)->SetAttributes(faHiddenCol);
    ds.FieldDefs().Add(u"ID", ftInteger);
  };
  {
    TVectorDataSet ds(nullptr);
    build(ds);
    // BuildFieldDefList flattens the tree into Adr, Adr.Street, Adr.City, Secret and ID, naming
    // each child parent.child and finding names without regard to case.
    ds.BuildFieldDefList();
    ASSERT_EQ(ds.FieldDefList().Count(), 5);
    EXPECT_EQ(ds.FieldDefList().Items(1).Name, u"Adr.Street");
    EXPECT_NE(ds.FieldDefList().Find(u"adr.city"), nullptr);
  }
  {
    TVectorDataSet flat(nullptr);
    build(flat);
    // Without object view, the ADT becomes its two flat child fields and the hidden Secret gets no
    // field, which leaves three names.
    flat.Open();
    std::vector<String> names;
    flat.GetFieldNames(names);
    EXPECT_EQ(names, (std::vector<String>{u"Adr.Street", u"Adr.City", u"ID"}));
  }
  {
    TVectorDataSet objects(nullptr);
    build(objects);
    // Object view together with SetHiddenFields(true) yields an object field Adr holding its
    // children, and Secret appears too.
    objects.SetObjectView(true);
    objects.FieldDefs().SetHiddenFields(true);
    objects.Open();
    std::vector<String> names;
    objects.GetFieldNames(names);
    EXPECT_EQ(names, (std::vector<String>{u"Adr", u"Street", u"City", u"Secret", u"ID"}));
    auto* adr = dynamic_cast<TObjectField*>(objects.FieldByName(u"Adr"));
    ASSERT_NE(adr, nullptr);
    EXPECT_EQ(adr->FieldCount(), 2);
    EXPECT_EQ(adr->ChildFields()[1]->FullName(), u"Adr.City");
    objects.Close();
    // Closing drops these fields, so the count returns to zero.
    EXPECT_EQ(objects.FieldCount(), 0);
  }
}

}  // namespace
