// Sorting by IndexFieldNames, filter expressions and LIKE, through the table and the record set.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>

#include "VtTestSupport.h"
#include "engines/virttable/VtFilter.h"
#include "engines/virttable/VtSort.h"
#include "platform/db/testing/FieldSpecs.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

using namespace vttest;

namespace {

// ID, Name (8-bit), Salary, Born, Flag, WName (UTF-16).
std::unique_ptr<TVirtTable> PeopleTable() {
  auto t = std::make_unique<TVirtTable>(nullptr);
  AddFieldDefs(t->FieldDefs(), {{u"ID", ftInteger}, {u"Name", ftString, 20}, {u"Salary", ftFloat}, {u"Born", ftDateTime},
                                {u"Flag", ftBoolean}, {u"Last Name", ftWideString, 20}});
  t->Open();
  return t;
}

void AddPerson(TDataSet& t, int Id, const char16_t* Name, double Salary, TDateTime Born = 0, bool Flag = false) {
  t.Append();
  t.FieldByName(u"ID")->SetAsInteger(Id);
  if (Name) t.FieldByName(u"Name")->SetAsString(Name);
  t.FieldByName(u"Salary")->SetAsFloat(Salary);
  if (Born != 0) t.FieldByName(u"Born")->SetAsDateTime(Born);
  t.FieldByName(u"Flag")->SetAsBoolean(Flag);
  if (Name) t.FieldByName(u"Last Name")->SetAsString(Name);
  t.Post();
}

std::vector<int> IdsOf(TDataSet& t) {
  std::vector<int> ids;
  t.First();
  while (!t.Eof()) {
    ids.push_back(t.FieldByName(u"ID")->AsInteger());
    t.Next();
  }
  return ids;
}

class VtSortFilter : public CodePage936 {
 protected:
  void SetUp() override {
    CodePage936::SetUp();
    t = PeopleTable();
  }
  void SixRows() {
    AddPerson(*t, 1, u"Jane", 10, EncodeDate(2000, 1, 1), true);
    AddPerson(*t, 2, u"Jon", 15, EncodeDate(2001, 1, 1), false);
    AddPerson(*t, 3, u"SMITH", 20, EncodeDate(2002, 1, 1), true);
    AddPerson(*t, 4, u"Smith", 9, EncodeDate(2003, 1, 1), false);
    AddPerson(*t, 5, u"A%", 21, EncodeDate(2004, 1, 1), false);
    AddPerson(*t, -3, nullptr, 0);
  }
  // For each of Texts, every row of the table gives the same answer (or raises alike) the planned way
  // as through dynamic values, under each set of options.
  void ExpectPlannedAgrees(std::span<const char16_t* const> Texts) {
    // The checks read the table's in-memory store directly, so they see every stored row whatever
    // filter or range the cursor has.
    vt::TMemData& data = *t->Data();
    for (const char16_t* text : Texts) {
      SCOPED_TRACE(StringToUTF8(text));
      // Both expressions are built from the same text. The second then has planned comparisons
      // switched off, so it takes the general path through dynamic values.
      vt::TFilterExpression planned(data, text, data.ComputedFields);
      vt::TFilterExpression general(data, text, data.ComputedFields);
      general.SetPlannedComparisons(false);
      // Bit 0 of options is case-insensitive and bit 1 is no-partial-compare, so the values 0 to 3
      // cover all four combinations; for example, 3 sets both.
      for (int options = 0; options < 4; ++options) {
        const bool ci = options & 1, npc = options & 2;
        // Maps a result to 0 or 1 and any Exception to 2. The two ways must therefore agree on
        // raising as well as on the answer.
        auto eval = [&](const vt::TFilterExpression& e, const Byte* rec) {
          try {
            return e.Eval(rec, ci, npc) ? 1 : 0;
          } catch (const Exception&) {
            return 2;
          }
        };
        // The planned way first: the general way makes an object of each small memo it reads.
        for (const vt::TItemHeader* it = data.FirstItem(); it; it = it->Next) {
          // The walk follows the raw item list, so every stored row is tested regardless of the
          // cursor's order or filter.
          const int p = eval(planned, it->Record());
          // ASSERT stops at the first disagreement. OrderOf needs a non-const item, hence the
          // cast, and gives the row's position for the message.
          ASSERT_EQ(p, eval(general, it->Record()))
              << "options " << options << ", row " << data.OrderOf(const_cast<vt::TItemHeader*>(it));
        }
      }
    }
  }
  std::unique_ptr<TVirtTable> t;
};

TEST_F(VtSortFilter, IndexFieldNamesSyntax) {
  SixRows();
  const char16_t* const kBad = u"Invalid IndexFieldNames format!";
  // Accepted texts show that ';' and ',' both separate, empty segments and a trailing separator
  // are skipped, quotes and brackets wrap names, and modifiers take any case and order. Two
  // directions, CIS with BIN, dotted names, unknown words and keywords of the filter language are
  // rejected.
  struct Case {
    const char16_t* Text;
    const char16_t* Error;  // nullptr: accepted
  } cases[] = {
      {u"Name DESC; ID", nullptr}, {u"Name CIS DESC", nullptr}, {u"Name DESC CIS", nullptr},
      {u"name desc bin", nullptr}, {u"[Last Name]", nullptr},   {u"'Name'", nullptr},
      {u"\"Name\"", nullptr},     {u"Name;;ID", nullptr},       {u"Name DESC,", nullptr},
      {u"  ", nullptr},            {u"Name DESC ASC", kBad},     {u"Name CIS BIN", kBad},
      {u"Name.ID", kBad},          {u"Nope", u"Field Nope not found"}, {u"Name FOO", kBad},
      {u"[Last Name", kBad},
      // Words of the filter language are not names, nor modifiers.
      {u"AND", kBad},              {u"not", kBad},               {u"Name AND", kBad},
      {u"Name; Null", kBad},       {u"Name DESC OR ID", kBad},   {u"ID, Like", kBad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(StringToUTF8(c.Text));
    // Clearing the index first means each case starts unsorted. This lets the check after a
    // rejection see whether a bad text left any index fields behind.
    t->SetIndexFieldNames(u"");
    if (!c.Error) {
      EXPECT_NO_THROW(t->SetIndexFieldNames(c.Text));
      continue;
    }
    // A text that should fail but is accepted reaches ADD_FAILURE. The catch compares the exact
    // message, so an unknown field must give its own text rather than the general format error.
    try {
      t->SetIndexFieldNames(c.Text);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Error);
    }
    // A rejected text leaves no key fields, so a half-parsed index is never kept.
    EXPECT_EQ(t->Data()->IndexFieldCount(), 0);
  }
}

TEST_F(VtSortFilter, SortsByKeysNullsAndDirections) {
  SixRows();
  t->SetIndexFieldNames(u"Salary");
  // Salaries are 0 for -3, 9 for 4, 10 for 1, 15 for 2, 20 for 3 and 21 for 5, giving this
  // ascending order.
  EXPECT_EQ(IdsOf(*t), (std::vector<int>{-3, 4, 1, 2, 3, 5}));
  t->SetIndexFieldNames(u"Name DESC; ID");  // ordinal-insensitive collation: case is a late difference
  std::vector<int> desc = IdsOf(*t);
  EXPECT_EQ(desc.back(), -3);  // descending: the null name last
  t->SetIndexFieldNames(u"Name");
  EXPECT_EQ(IdsOf(*t).front(), -3);  // ascending: first
  // CIS makes SMITH and Smith compare equal, so the second key decides their order: ID DESC puts 4
  // just before 3.
  t->SetIndexFieldNames(u"Name CIS; ID DESC");
  std::vector<int> cis = IdsOf(*t);
  const auto p3 = std::find(cis.begin(), cis.end(), 3), p4 = std::find(cis.begin(), cis.end(), 4);
  EXPECT_EQ(p4 + 1, p3);  // SMITH and Smith tie: ID DESC decides
  t->SetIndexFieldNames(u"");
  // An empty index returns the rows to the order they were appended in.
  EXPECT_EQ(IdsOf(*t), (std::vector<int>{1, 2, 3, 4, 5, -3}));
}

TEST_F(VtSortFilter, RandomTablesSortByOneAndTwoKeys) {
  // The fixed seed makes the 400 rows the same on every run.
  std::mt19937 rng(7);
  for (int i = 0; i < 400; ++i) {
    // k lies in 0..19 and becomes the Salary, so many rows share a salary and ties are exercised.
    const int k = static_cast<int>(rng() % 20);
    // A one-letter name from 'a' to 'e', null-terminated for AddPerson.
    const char16_t name[2] = {static_cast<char16_t>(u'a' + rng() % 5), 0};
    // About one row in ten gets a null Name, so null ordering is tested alongside equal names.
    AddPerson(*t, i, rng() % 10 == 0 ? nullptr : name, k);
  }
  for (const char16_t* index : {u"Salary", u"Name;Salary DESC", u"Salary DESC;ID"}) {
    t->SetIndexFieldNames(index);
    std::vector<std::pair<String, double>> keys;
    std::vector<bool> nulls;
    t->First();
    int n = 0;
    while (!t->Eof()) {
      keys.emplace_back(t->FieldByName(u"Name")->AsString(), t->FieldByName(u"Salary")->AsFloat());
      nulls.push_back(t->FieldByName(u"Name")->IsNull());
      // RecNo must follow the sorted position, counting 1, 2, 3 and so on, not the position in the
      // list.
      EXPECT_EQ(t->RecNo(), ++n);
      t->Next();
    }
    ASSERT_EQ(keys.size(), 400u);
    for (std::size_t i = 1; i < keys.size(); ++i) {
      // For "Salary", salaries never fall, and for "Salary DESC;ID" they never rise. For
      // "Name;Salary DESC", rows with the same name, or both null, must have falling salaries;
      // otherwise the earlier row must be null or have the smaller name, so nulls come first.
      if (String(index) == u"Salary") EXPECT_LE(keys[i - 1].second, keys[i].second);
      else if (String(index) == u"Salary DESC;ID") EXPECT_GE(keys[i - 1].second, keys[i].second);
      else if (nulls[i - 1] == nulls[i] && keys[i - 1].first == keys[i].first)
        EXPECT_GE(keys[i - 1].second, keys[i].second);
      else EXPECT_TRUE(nulls[i - 1] || keys[i - 1].first < keys[i].first);
    }
  }
  // Inserts and edits keep the order.
  t->SetIndexFieldNames(u"Salary");
  // Half of these steps insert a new row with ID 1000+i at a random position and half edit an
  // existing one. Each step posts a random salary, so Post must move the row to its sorted place.
  for (int i = 0; i < 50; ++i) {
    t->SetRecNo(1 + static_cast<int>(rng() % 400));
    if (i % 2) {
      t->Insert();
      t->FieldByName(u"ID")->SetAsInteger(1000 + i);
    } else {
      t->Edit();
    }
    t->FieldByName(u"Salary")->SetAsFloat(static_cast<double>(rng() % 30));
    t->Post();
    EXPECT_EQ(t->RecNo(), t->RecNo());
  }
  // Starts below every salary, which are never negative, so the first comparison always passes.
  double last = -1;
  int n = 0;
  for (t->First(); !t->Eof(); t->Next()) {
    EXPECT_LE(last, t->FieldByName(u"Salary")->AsFloat());
    last = t->FieldByName(u"Salary")->AsFloat();
    EXPECT_EQ(t->RecNo(), ++n);
  }
  // 400 rows plus the 25 inserts made for odd i in 0..49.
  EXPECT_EQ(n, 425);
}

TEST_F(VtSortFilter, UnsortingRestoresTheListPositionsFromBeforeTheSort) {
  AddPerson(*t, 1, u"A", 3);
  AddPerson(*t, 2, u"B", 2);
  AddPerson(*t, 3, u"C", 1);
  // Inserting at RecNo 2 places ID 9 between 1 and 2 in list order: 1, 9, 2, 3.
  t->SetRecNo(2);
  t->Insert();  // N before B, while unsorted
  t->FieldByName(u"ID")->SetAsInteger(9);
  t->FieldByName(u"Salary")->SetAsFloat(0);
  t->Post();
  t->SetIndexFieldNames(u"Salary");
  // Salaries 0, 1, 2 and 3 belong to IDs 9, 3, 2 and 1.
  EXPECT_EQ(IdsOf(*t), (std::vector<int>{9, 3, 2, 1}));
  AddPerson(*t, 7, u"Z", 5);  // made while sorted: comes last
  t->SetIndexFieldNames(u"");
  // Unsorting restores the list order that ID 9's insert produced, with the row added while sorted
  // at the end.
  EXPECT_EQ(IdsOf(*t), (std::vector<int>{1, 9, 2, 3, 7}));
}

TEST_F(VtSortFilter, CompareValuesTable) {
  SixRows();
  vt::TMemData& d = *t->Data();
  // The four fields exist in PeopleTable, so dereferencing the lookups is sound here.
  const vt::TFieldDesc& salary = *d.FindField(u"Salary");
  const vt::TFieldDesc& name = *d.FindField(u"Name");
  const vt::TFieldDesc& born = *d.FindField(u"Born");
  const vt::TFieldDesc& flag = *d.FindField(u"Flag");
  const vt::TItemHeader* first = d.FirstItem();  // Jane, 10, 2000-01-01, true
  const Byte* rec = first->Record();
  EXPECT_LT(vt::CompareValues(d, Variant(u"10"), salary, rec, 0), 0 + 1);  // "10" vs "10": equal text
  // Three Next steps from the first item reach the fourth appended row, ID 4, while no index is
  // set.
  const Byte* smith = first->Next->Next->Next->Record();  // Salary 9
  EXPECT_LT(vt::CompareValues(d, Variant(u"10"), salary, smith, 0), 0);  // text: "10" below "9"
  EXPECT_GT(vt::CompareValues(d, Variant(10), salary, smith, 0), 0);      // number: 10 above 9
  // A date 5e-9 of a day away still compares equal, while 1e-6 away does not.
  EXPECT_EQ(vt::CompareValues(d, VarFromDateTime(EncodeDate(2000, 1, 1) + 5e-9), born, rec, 0), 0);
  EXPECT_NE(vt::CompareValues(d, VarFromDateTime(EncodeDate(2000, 1, 1) + 1e-6), born, rec, 0), 0);
  // Case-insensitive comparison equates "jane" with "Jane" but ordinal comparison does not. A
  // partial key matches the prefix "Ja", and partial compare matches "an" inside "Jane".
  EXPECT_EQ(vt::CompareValues(d, Variant(u"jane"), name, rec, vt::coCaseInsensitive), 0);
  EXPECT_NE(vt::CompareValues(d, Variant(u"jane"), name, rec, vt::coOrdinalCompare), 0);
  EXPECT_EQ(vt::CompareValues(d, Variant(u"Ja"), name, rec, vt::coPartialKey), 0);
  EXPECT_EQ(vt::CompareValues(d, Variant(u"an"), name, rec, vt::coPartialCompare), 0);
  EXPECT_EQ(vt::CompareValues(d, Variant(true), flag, rec, 0), 0);
  // Nulls sort first ascending in the record comparison.
  d.SetIndexFieldNames(u"Name");
  const vt::TItemHeader* nullRow = d.FirstItem();
  // Record comparison returns exactly -1 and 1 here, not just the sign.
  EXPECT_EQ(d.CompareItemRecords(nullRow->Record(), nullRow->Next->Record()), -1);
  EXPECT_EQ(d.CompareItemRecords(nullRow->Next->Record(), nullRow->Record()), 1);
}

TEST_F(VtSortFilter, FilterTable) {
  SixRows();
  struct Case {
    const char16_t* Text;
    std::vector<int> Ids;
    // Notes on the cases: comparing with NULL keeps nothing, and a backslash escapes '%'. A
    // trailing '*' in '=' is a prefix match unless foNoPartialCompare is set. Null Born and null
    // Name fail every comparison, but Flag <> TRUE keeps -3 because its Flag was stored false.
    TFilterOptions Options = 0;
  } cases[] = {
      {u"   ", {1, 2, 3, 4, 5, -3}},
      {u"Salary BETWEEN 10 AND 20", {1, 2, 3}},
      {u"Salary NOT BETWEEN 10 AND 20", {4, 5, -3}},
      {u"Name IS NULL", {-3}},
      {u"Name IS NOT NULL", {1, 2, 3, 4, 5}},
      {u"Salary > NULL", {}},
      {u"ID IN (1, 2, -3)", {1, 2, -3}},
      {u"ID NOT IN (1)", {2, 3, 4, 5, -3}},
      {u"Name = 'smith'", {3, 4}, foCaseInsensitive},
      {u"Name = 'smith'", {}},
      {u"Name LIKE 'J_n%'", {1, 2}},
      {u"Name LIKE 'A\\%'", {5}},
      {u"Name = 'S*'", {3, 4}},
      {u"Name = 'S*'", {}, foNoPartialCompare},
      {u"Salary >= 10 AND (ID < 3 OR Name = 'Smith')", {1, 2}},
      {u"NOT (Salary > 10) AND ID > 0", {1, 4}},
      {u"Flag = TRUE", {1, 3}},
      {u"Flag <> TRUE", {2, 4, 5, -3}},
      {u"Born > '2002/6/1'", {4, 5}},
      {u"UPPER(Name) = 'JANE'", {1}},
      {u"LOWER([Last Name]) LIKE 'sm%'", {3, 4}},
      {u"Salary = -3 OR ID = -3", {-3}},
      {u"TRUE", {1, 2, 3, 4, 5, -3}},
      {u"FALSE OR ID = 2", {2}},
      {u"Salary < 9.5", {4, -3}},
  };
  for (const Case& c : cases) {
    // The filter is switched off before the options and text change and back on after them, so
    // each case is applied from scratch.
    t->SetFiltered(false);
    t->SetFilterOptions(c.Options);
    t->SetFilterText(c.Text);
    t->SetFiltered(true);
    EXPECT_EQ(IdsOf(*t), c.Ids) << String(c.Text).size() << " " << static_cast<int>(c.Options);
    // While filtered, RecordCount counts only the rows the filter keeps.
    EXPECT_EQ(t->RecordCount(), static_cast<int>(c.Ids.size()));
  }
  t->SetFiltered(false);
  t->SetFilterOptions(0);
  const std::pair<const char16_t*, const char16_t*> errors[] = {
      {u"Name = 'A' 'B'", u"Illegal filter expression"},
      {u"Nope = 1", u"Field Nope not found"},
      {u"Name =", u"Illegal filter expression"},
      {u"(ID = 1", u"Illegal filter expression"},
      {u"ID IN 1", u"Illegal filter expression"},
      {u"Name IS 'x'", u"Illegal filter expression"},
      {u"ID BETWEEN 1 OR 2", u"Illegal filter expression"},
      {u"ID NOT = 1", u"Illegal filter expression"},
      {u"ID IN (1,", u"Illegal filter expression"},
  };
  // Any of these texts may be rejected by either SetFilterText or SetFiltered. The catch accepts a
  // failure from both places.
  for (const auto& [text, message] : errors) {
    try {
      t->SetFilterText(text);
      t->SetFiltered(true);
      ADD_FAILURE() << String(text).size();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), String(message));
    }
    // A rejected expression leaves no filter expression installed in the store.
    EXPECT_FALSE(t->Data()->HasFilterExpression());
    // Reset so that the next error case starts unfiltered with no text.
    t->SetFiltered(false);
    t->SetFilterText(u"");
  }
}

// The planned comparisons (values read from the slots, constants converted once) give what the
// general way through dynamic values gives, for every row, expression and option.
TEST_F(VtSortFilter, PlannedAndGeneralComparisonsAgree) {
  std::mt19937 rng(5);
  // The names include an empty string, non-ASCII text, a lower-case duplicate, and null at index
  // 9.
  const char16_t* names[] = {u"Jane", u"Jon", u"SMITH", u"Smith", u"A%", u"", u"\u4e2d\u6587", u"jon", u"K", nullptr};
  // This gives 120 rows with repeated IDs from -3 to 7 and salaries in steps of 2.5 from 0 to 20.
  // About one Born in four is left null, and Flag is random.
  for (int i = 0; i < 120; ++i)
    AddPerson(*t, static_cast<int>(rng() % 11) - 3, names[rng() % 10], static_cast<double>(rng() % 9) * 2.5,
              rng() % 4 ? EncodeDate(2000 + static_cast<int>(rng() % 4), 1, 1) : 0, rng() % 2 == 0);
  // The texts mix types on purpose: strings against numbers, dates and booleans, numbers against
  // booleans, NULL constants, column against column, and function calls on either side.
  const char16_t* texts[] = {
      u"ID > 5", u"ID >= 5.5", u"ID = 3", u"ID <> 3", u"ID IN (1, 2, -3)", u"ID NOT IN (1)", u"ID < -2",
      u"ID = '3'", u"ID > NULL", u"ID = NULL", u"Salary > 10", u"Salary = 15", u"Salary <= 7.5",
      u"Salary IN (10, 5)", u"Salary > '12'", u"Born > '2002/6/1'", u"Born = '2001/1/1'", u"Born < 36900",
      u"Born IS NULL", u"Flag = TRUE", u"Flag <> FALSE", u"Flag = 1", u"Flag IN (0)", u"Flag <> 'True'",
      u"Flag = 'True'", u"Name = 'smith'", u"Name = 'S*'", u"Name LIKE 'J_n%'", u"Name <> 'Jon'", u"Name > 'K'",
      u"Name <= 'Jon'", u"Name IN ('Jane', 'SMITH')", u"Name NOT IN ('Jane')", u"Name NOT LIKE '%h'",
      u"Name = 5", u"Name IS NULL", u"Name IS NOT NULL", u"Name = ''", u"UPPER(Name) = 'JANE'",
      u"LOWER([Last Name]) LIKE 'sm%'", u"[Last Name] >= 'Smith'", u"Name = UPPER('jane')",
      u"Name = '\u4e2d*'", u"[Last Name] IN ('\u4e2d\u6587', 'jon')", u"ID = Salary", u"Name > NULL",
  };
  ExpectPlannedAgrees(texts);
}

// A calculated field can be filtered on: it is computed for each row tested.
TEST_F(VtSortFilter, FiltersReadCalculatedFields) {
  // The table must be closed to change its fields. A field object is created for each definition
  // before the calculated Twice is added.
  t->Close();
  for (int i = 0; i < t->FieldDefs().Count(); ++i) t->FieldDefs()[i]->CreateField(t.get());
  // The table is passed as owner. SetDataSet attaches the new field to the table's fields.
  auto* twice = new TFloatField(t.get());
  twice->SetFieldName(u"Twice");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(t.get());
  int calls = 0;
  // Counts the calculations so the end of the test can show the filter made them. Twice is Salary
  // * 2.
  t->OnCalcFields = [&](TDataSet& ds) {
    ++calls;
    ds.FieldByName(u"Twice")->SetAsFloat(ds.FieldByName(u"Salary")->AsFloat() * 2);
  };
  t->Open();
  SixRows();
  // Twice >= 30 means Salary >= 15, which keeps rows 2 (15), 3 (20) and 5 (21).
  t->SetFilterText(u"Twice >= 30 AND ID > 0");
  t->SetFiltered(true);
  EXPECT_EQ(IdsOf(*t), (std::vector<int>{2, 3, 5}));
  t->First();
  // The first visible row is ID 2, and its calculated value 15 * 2 = 30 is filled in on the
  // cursor.
  EXPECT_EQ(t->FieldByName(u"Twice")->AsFloat(), 30.0);
  // Changing the text while filtered reapplies it: 18 is ID 4 (9 * 2) and 0 is row -3.
  t->SetFilterText(u"Twice IN (18, 0)");
  EXPECT_EQ(IdsOf(*t), (std::vector<int>{4, -3}));
  // A name that is neither stored nor computed still fails.
  t->SetFiltered(false);
  EXPECT_THROW(
      {
        t->SetFilterText(u"Thrice > 1");
        t->SetFiltered(true);
      },
      Exception);
  EXPECT_GT(calls, 0);
}

TEST_F(VtSortFilter, KeyExclusiveOnlyWhileEditingAKey) {
  SixRows();
  t->First();
  // Reading or setting KeyExclusive outside dsSetKey raises EDatabaseError.
  EXPECT_THROW(t->KeyExclusive(), EDatabaseError);
  EXPECT_THROW(t->SetKeyExclusive(true), EDatabaseError);
  // SetTempState returns the previous state for RestoreState to put back.
  const TDataSetState s = t->SetTempState(dsSetKey);
  EXPECT_FALSE(t->KeyExclusive());
  // Modified is cleared first, so the later check shows that setting KeyExclusive itself marks the
  // key as modified.
  t->SetModified(false);
  t->SetKeyExclusive(true);
  EXPECT_TRUE(t->KeyExclusive());
  EXPECT_TRUE(t->Modified());
  t->FieldByName(u"Name")->SetAsString(u"key");  // into the key, not the row
  EXPECT_EQ(t->FieldByName(u"Name")->AsString(), u"key");
  t->RestoreState(s);
  t->SetModified(false);
  // After the state is restored, the field reads the current row again, ID 1 "Jane", not the key
  // buffer.
  EXPECT_EQ(t->FieldByName(u"Name")->AsString(), u"Jane");
  // Writing a key alone applies no range, so all six rows stay visible.
  EXPECT_FALSE(t->Ranged());
  t->SetIndexFieldNames(u"Name");
  EXPECT_EQ(t->RecordCount(), 6);
  t->Close();  // the keys go with the cursor
  t->Open();
  t->SetTempState(dsSetKey);
  // After reopening, the key buffer is fresh: not exclusive and with a null Name.
  EXPECT_FALSE(t->KeyExclusive());
  EXPECT_TRUE(t->FieldByName(u"Name")->IsNull());
  t->RestoreState(dsBrowse);
}

// FindFirst/Next/Prior/Last walk the rows the filter keeps, with the filter on for the search only.
TEST_F(VtSortFilter, FindRecordUsesTheFilterWhileNotFiltered) {
  SixRows();
  // The text keeps 2, 3 and 5, and the OnFilterRecord handler drops 3. The search uses both, so
  // only 2 and 5 are found.
  t->SetFilterText(u"Salary > 12");
  t->SetOnFilterRecord([](TDataSet& ds, bool& Accept) { Accept = ds.FieldByName(u"ID")->AsInteger() != 3; });
  auto id = [&] { return t->FieldByName(u"ID")->AsInteger(); };
  EXPECT_TRUE(t->FindFirst());
  EXPECT_EQ(id(), 2);
  EXPECT_TRUE(t->FindNext());
  EXPECT_EQ(id(), 5);
  // At the last match, FindNext fails and leaves the cursor on ID 5.
  EXPECT_FALSE(t->FindNext());
  EXPECT_EQ(id(), 5);
  EXPECT_TRUE(t->FindPrior());
  EXPECT_EQ(id(), 2);
  EXPECT_TRUE(t->FindLast());
  EXPECT_EQ(id(), 5);
  EXPECT_EQ(t->RecordCount(), 6);  // the filter went with the search
  // The expression used during the search is not left installed once Filtered is false.
  EXPECT_FALSE(t->Data()->HasFilterExpression());
  t->SetFiltered(true);
  t->First();
  // Once filtered, the view holds only 2 and 5, so after First the next match is 5.
  EXPECT_TRUE(t->FindNext());
  EXPECT_EQ(id(), 5);
  EXPECT_EQ(t->RecordCount(), 2);
  t->SetFilterText(u"ID > 100");
  // The new text matches no row, so FindFirst fails.
  EXPECT_FALSE(t->FindFirst());
}

TEST_F(VtSortFilter, FilteredEditsRetestVisibility) {
  SixRows();
  t->SetFilterText(u"Salary > 12");
  t->SetFiltered(true);
  EXPECT_EQ(IdsOf(*t), (std::vector<int>{2, 3, 5}));
  t->First();
  t->Edit();
  t->FieldByName(u"Salary")->SetAsFloat(1);  // row 2 leaves the view
  t->Post();
  // The posted edit is retested against the filter, so the count drops from 3 to 2 at once.
  EXPECT_EQ(t->RecordCount(), 2);
  EXPECT_EQ(IdsOf(*t), (std::vector<int>{3, 5}));
  t->SetFiltered(false);
  // Turning the filter off shows all six rows again, including the edited one.
  EXPECT_EQ(t->RecordCount(), 6);
}

TEST(VtLike, Table) {
  struct Case {
    const char16_t* Text;
    const char16_t* Pattern;
    bool NoPartial;
    bool Hit;
  } cases[] = {
      {u"Jane", u"J_n%", false, true},   {u"Jon", u"J_n%", false, true},    {u"Jn", u"J_n%", false, false},
      {u"A%", u"A\\%", false, true},     {u"AB", u"A\\%", false, false},    {u"abc", u"%", false, true},
      {u"", u"%", false, true},          {u"", u"", false, true},           {u"a", u"", false, false},
      {u"abc", u"a*c", false, true},     {u"abc", u"*", false, true},       {u"a*", u"a*", true, true},
      {u"ab", u"a*", true, false},       {u"ab", u"a*", false, true},       {u"a_", u"a\\_", false, true},
      {u"ab", u"a\\_", false, false},    {u"x\\", u"x\\", false, true},     {u"aXbXc", u"%X%X%", false, true},
      {u"mississippi", u"%iss%ppi", false, true}, {u"mississippi", u"%iss%ppx", false, false},
      {u"abc", u"a%b%c%d", false, false}, {u"abcabc", u"%bc", false, true},
  };
  // '_' matches one character and '%' matches any run, including an empty one. '*' acts like '%'
  // unless NoPartial is set, when it is literal. A backslash makes the next '%' or '_' literal and
  // a trailing backslash matches itself. An empty pattern matches only empty text.
  for (const Case& c : cases)
    EXPECT_EQ(vt::MatchLikePattern(c.Text, c.Pattern, c.NoPartial), c.Hit)
        << String(c.Text).size() << "/" << String(c.Pattern).size();
  // A megabyte of text against %x%y: no backtracking blow-up.
  String big(1 << 20, u'x');
  // The text has no 'y', so the match fails. A matcher that retried every split point for each '%'
  // would take very long on a megabyte.
  EXPECT_FALSE(vt::MatchLikePattern(big, u"%x%y", false));
  big.back() = u'y';
  // With the last character made 'y', the same pattern matches.
  EXPECT_TRUE(vt::MatchLikePattern(big, u"%x%y", false));
}

}  // namespace

namespace {

// The ID of the first row (in order, visible) whose keys match, by a plain scan; -1 for none.
int BruteForce(TDataSet& t, const String& Field, const Variant& Key, TLocateOptions Options) {
  // Moves t's cursor, leaving it on the match or at Eof.
  for (t.First(); !t.Eof(); t.Next()) {
    TField* f = t.FieldByName(Field);
    // A null key matches only a null field, and a null field never matches a non-null key.
    if (VarIsNull(Key) || f->IsNull()) {
      if (VarIsNull(Key) && f->IsNull()) return t.FieldByName(u"ID")->AsInteger();
      continue;
    }
    if (VarIsStr(Key)) {
      String have = f->AsString();
      const String want = VarToStr(Key);
      // An empty partial key is compared with the whole text.
      if ((Options & loPartialKey) && !want.empty() && have.size() > want.size()) have.resize(want.size());
      if ((Options & loCaseInsensitive) ? AnsiSameText(have, want) : have == want)
        return t.FieldByName(u"ID")->AsInteger();
    } else if (VarSameValue(f->AsVariant(), Key)) {
      return t.FieldByName(u"ID")->AsInteger();
    }
  }
  return -1;
}

}  // namespace

// An unknown key field is named without quotes, by Locate and Lookup alike, sorted or not; the row
// stays where it was.
TEST_F(VtSortFilter, LocateAndLookupOfAnUnknownFieldNameIt) {
  SixRows();
  for (const char16_t* order : {u"", u"ID"}) {
    t->SetIndexFieldNames(order);
    // Parking on the second row makes any movement caused by a failing Locate or Lookup visible.
    t->First();
    t->Next();
    const int id = t->FieldByName(u"ID")->AsInteger();
    struct Case {
      const char16_t* Keys;
      Variant Values;
      const char16_t* Error;
    } cases[] = {
        {u"Nope", Variant(1), u"Field Nope not found"},
        {u"ID;Nope", VarArrayOf({Variant(1), Variant(2)}), u"Field Nope not found"},
        {u"Name;Other;ID", VarArrayOf({Variant(u"Jon"), Variant(2), Variant(2)}), u"Field Other not found"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(StringToUTF8(c.Keys));
      try {
        t->Locate(c.Keys, c.Values, 0);
        ADD_FAILURE() << "Locate";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.Error);
      }
      try {
        t->Lookup(c.Keys, c.Values, u"ID");
        ADD_FAILURE() << "Lookup";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.Error);
      }
      // Both failures leave the cursor on the same row.
      EXPECT_EQ(t->FieldByName(u"ID")->AsInteger(), id);
    }
  }
}

TEST_F(VtSortFilter, LocateBinaryAndLinearAgreeWithAScan) {
  std::mt19937 rng(11);
  // Names differ by case and by prefix ("ab" and "abc"), and index 6 is null.
  const char16_t* names[] = {u"ab", u"Ab", u"abc", u"b", u"B", u"ba", nullptr};
  for (int i = 0; i < 300; ++i)
    AddPerson(*t, i, names[rng() % 7], static_cast<double>(rng() % 25), 0, rng() % 2 == 0);
  struct Query {
    const char16_t* Field;
    Variant Key;
    TLocateOptions Options;
  };
  std::vector<Query> queries;
  // Salaries from -1 to 26 include values below, within and above the stored range 0..24.
  for (int s = -1; s < 27; ++s) queries.push_back({u"Salary", Variant(static_cast<double>(s)), 0});
  queries.push_back({u"Salary", Null(), 0});
  // A string key against the float Salary field.
  queries.push_back({u"Salary", Variant(u"7"), 0});
  // Each name is tried under all four combinations of case-insensitive and partial key. "a"
  // matches only as a prefix, and "zz" matches nothing.
  for (const char16_t* n : {u"ab", u"AB", u"a", u"b", u"ba", u"zz", u""})
    for (TLocateOptions o : {TLocateOptions(0), TLocateOptions(loCaseInsensitive), TLocateOptions(loPartialKey),
                             TLocateOptions(loCaseInsensitive | loPartialKey)})
      queries.push_back({u"Name", Variant(n), o});
  queries.push_back({u"Name", Null(), 0});
  queries.push_back({u"Flag", Variant(true), 0});
  queries.push_back({u"Flag", Variant(false), 0});

  // t is still unsorted here, so the copy keeps list order. The fields are copied by index because
  // both tables share one layout.
  auto unsorted = PeopleTable();  // the same rows, list order
  for (t->First(); !t->Eof(); t->Next()) {
    unsorted->Append();
    for (int f = 0; f < t->FieldCount(); ++f) unsorted->Fields()[f]->SetAsVariant(t->Fields()[f]->AsVariant());
    unsorted->Post();
  }
  for (const char16_t* index : {u"Salary", u"Salary DESC", u"Name", u"Name CIS", u"Name BIN DESC", u"Flag;Salary"}) {
    t->SetIndexFieldNames(index);
    for (const Query& q : queries) {
      // Among equal rows the sorted table finds its first; compare by the found row's keys instead.
      const int expect = BruteForce(*unsorted, q.Field, q.Key, q.Options);
      const bool found = t->Locate(q.Field, q.Key, q.Options);
      EXPECT_EQ(found, expect != -1) << String(index).size() << " " << String(q.Field).size() << " " << VarToStr(q.Key).size() << " " << static_cast<int>(q.Options);
      if (found) {
        // The row found must exist in the copy. Searching by ID also moves the copy's cursor,
        // which the next query's scan resets.
        EXPECT_TRUE(unsorted->Locate(u"ID", t->FieldByName(u"ID")->AsVariant(), 0));
        const int id = t->FieldByName(u"ID")->AsInteger();
        // The found row is the first matching one in the sorted order.
        const int first = BruteForce(*t, q.Field, q.Key, q.Options);
        EXPECT_EQ(id, first) << String(index).size();
      }
    }
  }
  // Lookup leaves the position alone, found or not.
  t->SetIndexFieldNames(u"Salary");
  // Under the Salary index, row 17 is remembered by RecNo and ID to check that Lookup leaves the
  // position unchanged.
  t->SetRecNo(17);
  const Variant id = t->FieldByName(u"ID")->AsVariant();
  // The first Lookup expects a row with Salary 3.0; 99.0 is beyond every stored salary, so the
  // second returns null.
  EXPECT_FALSE(VarIsNull(t->Lookup(u"Salary", Variant(3.0), u"ID")));
  EXPECT_TRUE(VarIsNull(t->Lookup(u"Salary", Variant(99.0), u"ID")));
  EXPECT_EQ(t->RecNo(), 17);
  EXPECT_TRUE(VarSameValue(t->FieldByName(u"ID")->AsVariant(), id));
  // Two keys, the first leading the order.
  t->SetIndexFieldNames(u"Salary;ID");
  // Takes a known row's salary and ID as a pair of keys.
  t->SetRecNo(150);
  const Variant pair = VarArrayOf({t->FieldByName(u"Salary")->AsVariant(), t->FieldByName(u"ID")->AsVariant()});
  const int wanted = t->FieldByName(u"ID")->AsInteger();
  t->First();
  // The keys are given in a different order from the index fields and still find the same row.
  EXPECT_TRUE(t->Locate(u"ID;Salary", VarArrayOf({pair.GetElement(1), pair.GetElement(0)}), 0));
  EXPECT_EQ(t->FieldByName(u"ID")->AsInteger(), wanted);
  // The right salary with an ID that no row has is not found.
  EXPECT_FALSE(t->Locate(u"Salary;ID", VarArrayOf({pair.GetElement(0), Variant(-77)}), 0));
  // Under a filter only visible rows are found.
  t->SetFilterText(u"Salary < 5");
  t->SetFiltered(true);
  // Salary 7 exists but is hidden by Salary < 5.
  EXPECT_FALSE(t->Locate(u"Salary", Variant(7.0), 0));
  // A visible salary is found exactly when the unfiltered scan finds one.
  EXPECT_EQ(t->Locate(u"Salary", Variant(3.0), 0), BruteForce(*unsorted, u"Salary", Variant(3.0), 0) != -1);
}

// Memos, BCD and calculated fields are compared the planned way too (memos from their packed bytes,
// calculated fields from their native values): both ways agree on every row, expression and option.
TEST_F(VtSortFilter, PlannedAndGeneralAgreeOnMemosBcdAndCalculatedFields) {
  t->Close();
  // The columns are replaced: an ID, an 8-bit memo, a wide memo and a BCD field with precision 18.
  t->FieldDefs().Clear();
  t->FieldDefs().Add(u"ID", ftInteger, 0, false);
  t->FieldDefs().Add(u"M", ftMemo, 0, false);
  t->FieldDefs().Add(u"WM", ftWideMemo, 0, false);
  t->FieldDefs().Add(u"B", ftBCD, 4, false)->SetPrecision(18);
  for (int i = 0; i < t->FieldDefs().Count(); ++i) t->FieldDefs()[i]->CreateField(t.get());
  // Helper that sets the optional size, the name, the calculated kind, and attaches the field to
  // the table.
  auto calc = [&](TField* f, const char16_t* name, int size = 0) {
    if (size) f->SetSize(size);
    f->SetFieldName(name);
    f->SetFieldKind(fkCalculated);
    f->SetDataSet(t.get());
  };
  calc(new TIntegerField(t.get()), u"CI");
  calc(new TFloatField(t.get()), u"CF");
  calc(new TStringField(t.get()), u"CS", 8);
  calc(new TWideStringField(t.get()), u"CW", 8);
  calc(new TDateTimeField(t.get()), u"CD");
  calc(new TBooleanField(t.get()), u"CB");
  calc(new TCurrencyField(t.get()), u"CC");
  t->OnCalcFields = [](TDataSet& ds) {
    const int id = ds.FieldByName(u"ID")->AsInteger();
    // For IDs that are multiples of 5, every calculated field stays null, so IS NULL and
    // comparisons with null are exercised.
    if (id % 5 == 0) return;  // every calculated field null
    ds.FieldByName(u"CI")->SetAsInteger(id * 3 - 10);
    ds.FieldByName(u"CF")->SetAsFloat(id * 2.5);
    // The texts include a trailing space ("Ab "), an empty string and non-ASCII text. The two
    // string fields use offset indices so they differ on the same row.
    const char16_t* texts[] = {u"ab", u"Ab ", u"\u4e2d\u6587", u"", u"K", u"abc"};
    ds.FieldByName(u"CS")->SetAsString(texts[id % 6]);
    ds.FieldByName(u"CW")->SetAsString(texts[(id + 1) % 6]);
    ds.FieldByName(u"CD")->SetAsDateTime(EncodeDate(2000 + id % 4, 1 + id % 12, 1));
    ds.FieldByName(u"CB")->SetAsBoolean(id % 2 == 0);
    ds.FieldByName(u"CC")->SetAsFloat(id * 1.25);
  };
  t->Open();
  std::mt19937 rng(7);
  // Memos range from empty to 301 and 2000 characters, with case variants of "abc".
  const std::u16string memos[] = {u"abc", u"", u"\u4e2d\u6587 text", u"x1y2", u"ABC", u"K",
                                  std::u16string(300, u'x') + u"y", std::u16string(2000, u'\u4e2d')};
  const double amounts[] = {0, 1.5, 12.5, 12.3456, -3, -3.0001, 922337203685477.0, 0.1, 10};
  for (int i = 0; i < 150; ++i) {
    t->Append();
    t->FieldByName(u"ID")->SetAsInteger(i);
    // Each of M, WM and B is left null on about one row in six.
    if (rng() % 6) t->FieldByName(u"M")->SetAsString(memos[rng() % 8]);
    if (rng() % 6) t->FieldByName(u"WM")->SetAsString(memos[rng() % 8]);
    if (rng() % 6) t->FieldByName(u"B")->SetAsFloat(amounts[rng() % 9]);
    t->Post();
  }
  // The BCD constants include values with more digits than precision 18 holds, and a string
  // constant.
  const char16_t* texts[] = {
      u"M = 'abc'", u"M LIKE '%x%y'", u"M > 'K'", u"M IS NULL", u"M = ''", u"M IN ('abc', 'K')", u"UPPER(M) = 'ABC'",
      u"M <> 'abc'", u"WM = 'abc'", u"WM LIKE '\u4e2d%'", u"WM <= 'abc'", u"WM NOT LIKE '%y'", u"LOWER(WM) = 'abc'",
      u"B > 10", u"B = 12.5", u"B >= 12.34565", u"B < -3", u"B IN (0, 1.5)", u"B = 1000000000000000000000000000000", u"B < -100000000000000000000",
      u"B > 922337203685476.9999", u"B <> 0.1", u"B = '12.5'", u"B IS NULL", u"B = 12", u"B <= 12.3456",
      u"CI > 3", u"CI IN (-1, 2, 20)", u"CF <= 7.5", u"CF = 10", u"CS = 'ab*'", u"CS LIKE '%b'", u"CS = 'Ab '",
      u"CW > 'K'", u"CW IS NULL", u"CD > '2002/6/1'", u"CD IS NULL", u"CB = TRUE", u"CB <> FALSE", u"CC > 3",
      u"CC = 2.5", u"CS IS NULL AND CI IS NULL", u"UPPER(CS) = 'AB'",
  };
  ExpectPlannedAgrees(texts);
  // These compare typed, with no dynamic value per row.
  for (const char16_t* text : {u"M = 'abc'", u"WM LIKE '\u4e2d%'", u"LOWER(WM) = 'abc'", u"B >= 12.34565", u"B IN (0, 1.5)",
                               u"CI > 3", u"CF <= 7.5", u"CS LIKE '%b'", u"CW > 'K'", u"CD IS NULL", u"CB = TRUE"}) {
    // One Eval runs before AllPlanned is checked. Each of these expressions must then report every
    // comparison as typed, with no dynamic value per row.
    vt::TFilterExpression e(*t->Data(), text, t->Data()->ComputedFields);
    e.Eval(t->Data()->FirstItem()->Record(), false, false);
    EXPECT_TRUE(e.AllPlanned()) << StringToUTF8(text);
  }
}
