// The expression services through the storage layer's cursors: filter texts, Locate, index-scan
// extraction and the foreign-key checks and actions, with the query processing installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "engines/mdb/query/MdbExpression.h"
#include "engines/mdb/runtime/MdbExcept.h"
#include "engines/mdb/runtime/MdbRuntime.h"
#include "engines/mdb/runtime/MdbUtils.h"
#include "engines/mdb/storage/MdbEngine.h"
#include "engines/mdb/storage/MdbLocalCursor.h"
#include "engines/mdb/storage/MdbLocalSession.h"
#include "engines/mdb/storage/testing/MdbTestDefinitions.h"
#include "platform/classes/Lists.h"
#include "platform/rtl/Init.h"
#include "platform/rtl/Variant.h"

namespace {

struct TRow {
  std::int32_t Id;
  std::int32_t A;          // kNull: NULL
  const char* Name;        // nullptr: NULL
};
constexpr std::int32_t kNull = INT32_MIN;

class MdbExpressionServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MdbEngineStartup();
    MdbQueryStartup();
  }
  void TearDown() override {
    Cursors.clear();
    Sessions.clear();
    MdbQueryShutdown();
    MdbEngineShutdown();
  }

  TMdbLocalSession* Connect() {
    auto S = std::make_unique<TMdbLocalSession>();
    S->InMemory = true;
    S->FDatabaseName = S->FDatabaseFileName = "MEMORY";
    S->SetConnected(true);
    Sessions.push_back(std::move(S));
    return Sessions.back().get();
  }

  // Table Name(Id Integer, A Integer, Name String(7)) with the indexes given as (name, column, case-insensitive).
  // Seven wide: "apricot" must fit whole (a longer text is cut to the column).
  TMdbLocalCursor* Open(TMdbLocalSession* S, const char16_t* Table,
                        std::vector<std::tuple<const char16_t*, const char16_t*, bool>> Indexes = {}) {
    TMdbFieldDefs Fields;
    TMdbIndexDefs IndexDefs;
    for (auto [Name, Type, Size] : {std::tuple{u"Id", aftInteger, 0}, {u"A", aftInteger, 0}, {u"Name", aftString, 7}})
      AddField(Fields, Name, Type, Size);
    for (auto [Name, Column, CaseIns] : Indexes)
      AddIndex(IndexDefs, Name, Column)->GetIndexColumn(0).CaseInsensitive = CaseIns;
    std::unique_ptr<TMdbLocalCursor> C = S->CreateLocalCursor(Table);
    C->FInMemory = true;
    C->OpenTableByFieldDefs(&Fields, &IndexDefs, nullptr);
    C->UseOwnRecordBuffer();
    Cursors.push_back(std::move(C));
    return Cursors.back().get();
  }

  static void Post(TMdbLocalCursor* C, const TRow& R) {
    Byte* B = C->CurrentRecordBuffer();
    C->InternalInitRecord(B, true);
    TMdbVariant V;
    V.SetAsInteger(R.Id);
    C->SetFieldValue(&V, 0, true, B);
    if (R.A != kNull) {
      V.SetAsInteger(R.A);
      C->SetFieldValue(&V, 1, true, B);
    }
    if (R.Name) {
      TMdbVariant S;
      S.SetAsString(R.Name);
      C->SetFieldValue(&S, 2, true, B);
    }
    C->InternalPost(true);
  }
  static std::int32_t Id(TMdbLocalCursor* C) {
    std::int32_t v = -1;
    C->GetFieldData(0, &v, C->CurrentRecordBuffer());
    return v;
  }
  static std::vector<std::int32_t> Ids(TMdbLocalCursor* C) {
    std::vector<std::int32_t> Out;
    C->InternalFirst();
    while (C->GetRecordBuffer(grmNext) == grrOK) Out.push_back(Id(C));
    return Out;
  }
  static int CodeOf(const std::function<void()>& F) {
    try {
      F();
    } catch (const EMdbException& E) {
      return E.NativeError;
    }
    return 0;
  }

  std::vector<std::unique_ptr<TMdbLocalSession>> Sessions;
  std::vector<std::unique_ptr<TMdbLocalCursor>> Cursors;
};

const TRow kRows[] = {{1, 5, "apple"}, {2, 7, "Banana"}, {3, kNull, "cherry"}, {4, 5, nullptr},
                      {5, 2, "apricot"}, {6, 9, "kiwi"}};

TEST_F(MdbExpressionServicesTest, Filters) {
  TMdbLocalCursor* C = Open(Connect(), u"T");
  for (const TRow& R : kRows) Post(C, R);
  struct Case {
    const char16_t* Filter;
    std::vector<std::int32_t> Ids;
  };
  const Case Cases[] = {
      {u"A = 5", {1, 4}},
      {u"A <> 5", {2, 5, 6}},  // NULL <> 5 is UNKNOWN
      {u"NOT (A = 5)", {2, 5, 6}},
      {u"A IS NULL", {3}},
      {u"A = NULL", {3}},
      {u"Name IS NULL OR A > 8", {4, 6}},
      {u"A > 1 AND Name LIKE 'ap%'", {1, 5}},
      {u"Name LIKE 'AP%'", {}},
      {u"A IN (2, 9) OR Id = 3", {3, 5, 6}},
      {u"A NOT IN (5, NULL)", {}},
      {u"A BETWEEN 2 AND 7", {1, 2, 4, 5}},
      {u"A = 1 OR A = 2 AND Id = 5", {5}},
      {u"A * 2 + 1 = 11", {1, 4}},
      {u"A = 4294967301", {}},  // 2^32 + 5 is no Integer: it must not wrap to 5
      {u"A < 4294967301 AND A > -4294967296", {1, 2, 4, 5, 6}},
      {u"UPPER(Name) = 'KIWI'", {6}},
      {u"Name || '!' = 'kiwi!'", {6}},
      {u"T.Id = 2", {2}},
      {u"[Name] = 'Banana'", {2}},
      {u"LENGTH(Name) = 6", {2, 3}},
  };
  for (const Case& K : Cases) {
    C->ActivateFilters(K.Filter, false, false);
    EXPECT_EQ(Ids(C), K.Ids) << StringToUTF8(K.Filter);
    C->DeactivateFilters();
  }
  // Case-insensitive filters.
  C->ActivateFilters(u"Name LIKE 'AP%' OR Name = 'BANANA'", true, false);
  EXPECT_EQ(Ids(C), (std::vector<std::int32_t>{1, 2, 5}));
  C->DeactivateFilters();
  // A filter with tokens after its condition, an unknown field, an empty text: refused.
  EXPECT_EQ(CodeOf([&] { C->ActivateFilters(u"A = 5 B", false, false); }), 12548);
  EXPECT_EQ(CodeOf([&] { C->ActivateFilters(u"A = 5; A = 7", false, false); }), 12548);
  EXPECT_EQ(CodeOf([&] { C->ActivateFilters(u"Nope = 5", false, false); }), 30115);
  EXPECT_EQ(CodeOf([&] { C->ActivateFilters(u" -- nothing", false, false); }), 30119);
  EXPECT_EQ(Ids(C).size(), 6u);
}

TEST_F(MdbExpressionServicesTest, Locate) {
  TMdbLocalCursor* C = Open(Connect(), u"T");
  for (const TRow& R : kRows) Post(C, R);
  ASSERT_TRUE(C->Locate(u"A", Variant(7), false, false));
  EXPECT_EQ(Id(C), 2);
  ASSERT_TRUE(C->Locate(u"Name", Variant(String(u"BANANA")), true, false));
  EXPECT_EQ(Id(C), 2);
  EXPECT_FALSE(C->Locate(u"Name", Variant(String(u"BANANA")), false, false));
  ASSERT_TRUE(C->Locate(u"Name", Variant(String(u"apr")), false, true));
  EXPECT_EQ(Id(C), 5);
  ASSERT_TRUE(C->Locate(u"A;Name", VarArrayOf({Variant(5), Variant(String(u"apple"))}), false, false));
  EXPECT_EQ(Id(C), 1);
  // Locate keeps two-valued equality: a NULL key finds the NULL.
  ASSERT_TRUE(C->Locate(u"A", Variant(), false, false));
  EXPECT_EQ(Id(C), 3);
  EXPECT_FALSE(C->Locate(u"A", Variant(42), false, false));
  EXPECT_EQ(CodeOf([&] { C->Locate(u"A", VarArrayOf({Variant(1), Variant(2)}), false, false); }), 30112);
  EXPECT_EQ(CodeOf([&] { C->Locate(u"", Variant(1), false, false); }), 30112);
  // A key longer than the column can match nothing.
  EXPECT_FALSE(C->Locate(u"Name", Variant(String(u"much too long")), false, false));
}

// A cursor keeps its Locate expression and only sets new values when the fields and options repeat:
// each call must still answer as a fresh one would, whatever the previous call left (another key
// type, a NULL, the other case rule, a failed call, conditions an index took out and gave back).
TEST_F(MdbExpressionServicesTest, RepeatedLocatesAnswerAsFreshOnes) {
  for (const bool Indexed : {false, true}) {
    SCOPED_TRACE(Indexed ? "indexed" : "plain");
    TMdbLocalCursor* C = Indexed ? Open(Connect(), u"TI", {{u"ByA", u"A", false}, {u"ByName", u"Name", true}})
                                 : Open(Connect(), u"TP");
    for (const TRow& R : kRows) Post(C, R);
    struct Case {
      const char16_t* Fields;
      Variant Key;
      bool CaseInsensitive;
      bool Partial;
      std::int32_t Id;  // 0: not found
    };
    const Case Cases[] = {
        {u"A", Variant(7), false, false, 2},
        // A key of another kind than the last one is read as its own kind, not as the last one's.
        {u"A", Variant(7.5), false, false, 0},
        {u"A", Variant(7.0), false, false, 2},
        {u"A", Variant(2), false, false, 5},
        {u"A", Variant(String(u"9")), false, false, 6},
        {u"A", Variant(), false, false, 3},
        {u"A", Variant(42), false, false, 0},
        {u"A", Variant(5), false, false, 1},
        {u"Name", Variant(String(u"BANANA")), false, false, 0},
        {u"Name", Variant(String(u"BANANA")), true, false, 2},
        {u"Name", Variant(String(u"kiwi")), true, false, 6},
        {u"Name", Variant(String(u"kiwi")), false, false, 6},
        {u"Name", Variant(String(u"ap")), false, true, 1},
        {u"Name", Variant(String(u"much too long")), false, false, 0},
        {u"Name", Variant(), false, false, 4},
        {u"Name", Variant(String(u"cherry")), false, false, 3},
        {u"A;Name", VarArrayOf({Variant(5), Variant(String(u"apple"))}), false, false, 1},
        {u"A;Name", VarArrayOf({Variant(5), Variant()}), false, false, 4},
        {u"A;Name", VarArrayOf({Variant(9), Variant(String(u"apple"))}), false, false, 0},
        {u"A;Name", VarArrayOf({Variant(2), Variant(String(u"apricot"))}), false, false, 5},
    };
    for (const Case& K : Cases) {
      SCOPED_TRACE(testing::Message() << StringToUTF8(String(K.Fields)) << " #" << (&K - Cases));
      const bool Found = C->Locate(K.Fields, K.Key, K.CaseInsensitive, K.Partial);
      EXPECT_EQ(Found, K.Id != 0);
      if (Found) {
        EXPECT_EQ(Id(C), K.Id);
      }
    }
    // A refused call leaves nothing behind for the next one.
    EXPECT_EQ(CodeOf([&] { C->Locate(u"A", VarArrayOf({Variant(1), Variant(2)}), false, false); }), 30112);
    ASSERT_TRUE(C->Locate(u"A", Variant(9), false, false));
    EXPECT_EQ(Id(C), 6);
    // Renaming a column leaves the cursor closed: a Locate then is refused, not a search of no table.
    C->RenameField(u"Id", u"Key");
    EXPECT_EQ(CodeOf([&] { C->Locate(u"A", Variant(9), false, false); }), 11376);
    EXPECT_EQ(CodeOf([&] { C->Locate(u"Key", Variant(2), false, false); }), 11376);
    // Opened again, the column is found under its new name only.
    C->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    C->UseOwnRecordBuffer();
    EXPECT_EQ(CodeOf([&] { C->Locate(u"Id", Variant(2), false, false); }), 30115);
    ASSERT_TRUE(C->Locate(u"Key", Variant(2), false, false));
    EXPECT_EQ(Id(C), 2);
  }
}

TEST_F(MdbExpressionServicesTest, IndexScanExtraction) {
  TMdbLocalCursor* C = Open(Connect(), u"T", {{u"ByA", u"A", false}, {u"ByName", u"Name", true}});
  for (std::int32_t i = 0; i < 200; ++i) Post(C, {i, i % 10, i % 3 ? "x" : "y"});
  mdbsql::TMdbExpression E(nullptr, nullptr);
  E.ParseForFilter(C, u"A = 5 AND Id > 100 AND Name LIKE 'x%' AND 2.5 < A AND 7 >= A", false, false);
  TMdbScanSearchConditionArray Scan;
  TList Info;
  E.ExtractIndexScanConditions(C->GetIndexDefs(), &Scan, &Info);
  // A = 5 and 7 >= A go to the index (the latter mirrored); 2.5 < A is no key of an Integer column,
  // and Name is indexed case-insensitively while the filter is not.
  ASSERT_EQ(Scan.Count(), 2);
  EXPECT_EQ(Scan.Items[0]->Condition, scEqual);
  EXPECT_EQ(Scan.Items[1]->Condition, scLowerEqual);
  ASSERT_NE(E.Root(), nullptr);
  EXPECT_EQ(E.Root()->GetChildrenCount(), 3);
  Scan.ReturnConditionsToExpressions(&Info);
  EXPECT_EQ(E.Root()->GetChildrenCount(), 5);
  // The same filter through the cursor, served by the index.
  C->SetIndexName(u"ByA");
  C->ActivateFilters(u"A = 5 AND Id > 100 AND 2.5 < A", false, false);
  std::vector<std::int32_t> Expected;
  for (std::int32_t i = 101; i < 200; ++i)
    if (i % 10 == 5) Expected.push_back(i);
  EXPECT_EQ(Ids(C), Expected);
  C->DeactivateFilters();
  ASSERT_TRUE(C->Locate(u"A", Variant(3), false, false));
  EXPECT_EQ(Id(C) % 10, 3);
}

}  // namespace

namespace {

// Mutated filter texts: the lexer and the filter parser either accept a text or raise EMdbException;
// nothing else escapes, and the sanitizers stay silent (also while the accepted ones are evaluated).
TEST_F(MdbExpressionServicesTest, MutatedFilterTextsParseOrRaise) {
  TMdbLocalCursor* C = Open(Connect(), u"T", {{u"ByA", u"A", false}});
  for (const TRow& R : kRows) Post(C, R);
  const std::u16string Seeds[] = {
      u"A = 5 AND Name LIKE 'ap%' ESCAPE '!'", u"NOT (A IN (1, 2, NULL)) OR Id BETWEEN 2 AND 4",
      u"CASE WHEN A > 1 THEN Name ELSE 'x' END = 'kiwi'", u"COALESCE(A, 0) * 2 + -Id <> 3",
      u"TRIM(BOTH 'a' FROM Name) || 'z' = SUBSTRING(Name FROM 2 FOR 3)", u"(A = 5) IS NOT TRUE AND [Name] = :p",
      u"0x1F + $10 > A; -- comment\n /* block */ 1e-5 < .5",
  };
  const std::u16string Pieces[] = {u"(", u")", u"'", u"\"", u"[", u"]", u",", u";", u":", u"=", u"<>", u"NOT ",
                                   u" AND ", u" OR ", u"||", u"~", u"-", u"+", u"*", u"/", u"%", u"NULL", u"IS ",
                                   u" IN ", u"BETWEEN ", u"LIKE ", u"ESCAPE ", u"CASE ", u"END", u"0x", u"$", u".",
                                   u"e", u"1", u"A", u"Name", u"--", u"/*", u"*/", u"\n", u"\r", u" ", u"!", u"&&"};
  std::uint32_t Seed = 12345;
  const auto Next = [&](std::uint32_t Bound) {
    Seed = Seed * 1664525u + 1013904223u;
    return (Seed >> 8) % Bound;
  };
  int Accepted = 0;
  for (int Round = 0; Round < 4000; ++Round) {
    std::u16string Text = Seeds[Next(std::size(Seeds))];
    for (std::uint32_t k = 0, n = 1 + Next(4); k < n; ++k) {
      const std::size_t At = Next(static_cast<std::uint32_t>(Text.size() + 1));
      switch (Next(3)) {
        case 0: Text.insert(At, Pieces[Next(std::size(Pieces))]); break;
        case 1: Text.erase(At, Next(4)); break;
        default: Text.replace(At, Next(3), Pieces[Next(std::size(Pieces))]); break;
      }
    }
    try {
      TMdbLexer L(Text);
      while (L.GetNextCommand()) {
      }
    } catch (const EMdbException&) {
    }
    try {
      C->ActivateFilters(Text, Round % 2 == 0, false);
    } catch (const EMdbException&) {
      continue;
    } catch (const std::exception& E) {
      ADD_FAILURE() << StringToUTF8(Text) << ": " << E.what();
      continue;
    }
    ++Accepted;
    try {
      (void)Ids(C);
    } catch (const Exception&) {
    }
    C->DeactivateFilters();
  }
  EXPECT_GT(Accepted, 100);
}

}  // namespace

namespace {

// A memo read from a table carries its terminator; comparisons, LIKE and the string functions see
// the text without it.
TEST_F(MdbExpressionServicesTest, MemoTextEndsAtItsTerminator) {
  TMdbFieldDefs Fields;
  TMdbIndexDefs Indexes;
  for (auto [Name, Type] : {std::pair{u"Id", aftInteger}, {u"M", aftMemo}}) {
    TMdbFieldDef* F = Fields.AddCreated();
    F->SetName(Name);
    F->SetFieldDefDataType(Type, 0);
  }
  TMdbLocalSession* S = Connect();
  std::unique_ptr<TMdbLocalCursor> Owned = S->CreateLocalCursor(u"M");
  Owned->FInMemory = true;
  Owned->OpenTableByFieldDefs(&Fields, &Indexes, nullptr);
  Owned->UseOwnRecordBuffer();
  Cursors.push_back(std::move(Owned));
  TMdbLocalCursor* C = Cursors.back().get();
  int Id = 0;
  for (const char* Text : {"abc", "abd", "xyz"}) {
    ++Id;
    C->InternalInitRecord(C->CurrentRecordBuffer(), true);
    C->SetFieldData(0, &Id, C->CurrentRecordBuffer());
    TMdbStream* W = C->InternalCreateBlobStream(true, 1, bomWrite);
    W->Write(Text, 3);
    W->SetModified(true);
    C->InternalCloseBLOB(1);
    C->InternalPost(true);
  }
  struct Case {
    const char16_t* Filter;
    std::vector<std::int32_t> Ids;
  };
  const Case Cases[] = {
      {u"M = 'abc'", {1}},           {u"M <> 'abc'", {2, 3}},        {u"M > 'abc'", {2, 3}},
      {u"M LIKE 'ab%'", {1, 2}},     {u"M LIKE '%c'", {1}},          {u"M LIKE 'ab_'", {1, 2}},
      {u"LENGTH(M) = 3", {1, 2, 3}}, {u"UPPER(M) = 'XYZ'", {3}},    {u"M || '!' = 'abc!'", {1}},
      {u"POS('z', M) = 3", {3}},     {u"SUBSTRING(M, 3) = 'd'", {2}}, {u"M IN ('xyz', 'q')", {3}},
  };
  for (const Case& K : Cases) {
    C->ActivateFilters(K.Filter, false, false);
    EXPECT_EQ(Ids(C), K.Ids) << StringToUTF8(K.Filter);
    C->DeactivateFilters();
  }
}

}  // namespace

namespace {

// The start-up unit installs the expression factory and its finalizer removes it again.
TEST(MdbQueryUnitTest, InstallsAndRemovesTheExpressionFactory) {
  TMdbEngineScope Engine;
  {
    TUnitList Units;
    RegisterMdbQueryUnit(Units);
    Units.Initialize();
    EXPECT_NE(MdbCreateExpression(nullptr, nullptr), nullptr);
  }
  try {
    MdbCreateExpression(nullptr, nullptr);
    ADD_FAILURE() << "still installed";
  } catch (const EMdbException& E) {
    EXPECT_EQ(E.NativeError, 30900);
  }
}

}  // namespace

namespace {

using mdbsql::TMdbConditionTarget;
using mdbsql::TMdbJoinField;
using mdbsql::TMdbJoinKind;

// A relational operator as the tree surgery sees it: a table's columns, or a join over two inputs.
class TFakeOperator : public TMdbConditionTarget {
 public:
  TFakeOperator(const char16_t* Table, std::vector<const char16_t*> Columns) : FTable(Table), FColumns(std::move(Columns)) {}
  TFakeOperator(TMdbJoinKind Kind, TFakeOperator* Left, TFakeOperator* Right) : FKind(Kind), FLeft(Left), FRight(Right) {}

  TMdbJoinKind JoinKind() const override { return FKind; }
  TMdbConditionTarget* LeftInput() const override { return FLeft; }
  TMdbConditionTarget* RightInput() const override { return FRight; }
  std::int32_t CountColumns(const String& FieldName, const String& TableName, bool Unhide) const override {
    if (FLeft) return FLeft->CountColumns(FieldName, TableName, Unhide) + FRight->CountColumns(FieldName, TableName, Unhide);
    if (!TableName.empty() && UpperCaseWide(TableName) != UpperCaseWide(FTable)) return 0;
    return static_cast<std::int32_t>(
        std::count_if(FColumns.begin(), FColumns.end(), [&](const char16_t* C) { return UpperCaseWide(C) == UpperCaseWide(FieldName); }));
  }
  mdbsql::TMdbExpression* FilterExpression() const override { return FFilter.get(); }
  void SetFilter(std::unique_ptr<mdbsql::TMdbExpression> Filter) override { FFilter = std::move(Filter); }
  TMdbCursor* SourceCursor() const override { return FCursor; }

  std::string Filter() const { return FFilter ? Dump(FFilter->Root()) : "-"; }
  static std::string Dump(const mdbsql::TMdbExprNode* N) {
    if (N == nullptr) return "-";
    if (auto* F = dynamic_cast<const mdbsql::TMdbExprNodeField*>(N))
      return StringToUTF8(F->FTableName.empty() ? F->FFieldName : F->FTableName + u"." + F->FFieldName);
    if (auto* K = dynamic_cast<const mdbsql::TMdbExprNodeConst*>(N)) return StringToUTF8(K->Value.AsWideString());
    std::string R = "(" + mdbsql::OperatorToText(N->Operator);
    for (const auto& C : N->Children) R += " " + Dump(C.get());
    return R + ")";
  }

  TMdbCursor* FCursor = nullptr;

 private:
  String FTable;
  std::vector<const char16_t*> FColumns;
  TMdbJoinKind FKind = TMdbJoinKind::None;
  TFakeOperator* FLeft = nullptr;
  TFakeOperator* FRight = nullptr;
  std::unique_ptr<mdbsql::TMdbExpression> FFilter;
};

class MdbExpressionSurgeryTest : public ::testing::Test {
 protected:
  TMdbRuntimeScope Runtime;
};

std::unique_ptr<mdbsql::TMdbExpression> Condition(std::u16string_view Text) {
  TMdbLexer L(Text);
  EXPECT_TRUE(L.GetNextCommand());
  auto E = std::make_unique<mdbsql::TMdbExpression>(nullptr, nullptr);
  E->ParseForBooleanExpression(&L);
  return E;
}

// WHERE conditions go to the operators that can evaluate them, never below the preserved side of an
// outer join; ON conditions go below either side; HAVING conditions stay.
TEST_F(MdbExpressionSurgeryTest, ApplyFilterPartsPushesConditionsDown) {
  struct Case {
    TMdbJoinKind Kind;
    bool Having, JoinOn;
    const char* Left;
    const char* Right;
    const char* Join;
    const char* Rest;
  };
  const Case Cases[] = {
      {TMdbJoinKind::Inner, false, false, "(AND (= x 1) (= 3 3))", "(= z 2)", "(= x z)", "-"},
      {TMdbJoinKind::LeftOuter, false, false, "(AND (= x 1) (= 3 3))", "-", "(AND (= z 2) (= x z))", "-"},
      {TMdbJoinKind::RightOuter, false, false, "-", "(AND (= z 2) (= 3 3))", "(AND (= x 1) (= x z))", "-"},
      {TMdbJoinKind::FullOuter, false, false, "-", "-", "(AND (= x 1) (= z 2) (= x z) (= 3 3))", "-"},
      {TMdbJoinKind::FullOuter, false, true, "(AND (= x 1) (= 3 3))", "(= z 2)", "(= x z)", "-"},
      {TMdbJoinKind::Inner, true, false, "-", "-", "(AND (= x 1) (= z 2) (= x z) (= 3 3))", "-"},
  };
  for (const Case& C : Cases) {
    TFakeOperator A(u"A", {u"x", u"y"}), B(u"B", {u"z"});
    TFakeOperator J(C.Kind, &A, &B);
    auto E = Condition(u"x = 1 AND z = 2 AND x = z AND 3 = 3 AND w = 4");
    EXPECT_FALSE(E->ApplyFilterParts(&J, C.Having, C.JoinOn, false, true));
    SCOPED_TRACE(static_cast<int>(C.Kind));
    EXPECT_EQ(A.Filter(), C.Left);
    EXPECT_EQ(B.Filter(), C.Right);
    EXPECT_EQ(J.Filter(), C.Join);
    // w belongs to no operator: it stays (an outer query's column).
    EXPECT_EQ(TFakeOperator::Dump(E->Root()), "(AND (= w 4))");
    if (J.FilterExpression()) {
      EXPECT_EQ(J.FilterExpression()->Root()->LParentExpr, J.FilterExpression());
    }
  }
}

TEST_F(MdbExpressionSurgeryTest, ApplyFilterPartsKeepsAnOperatorsFilter) {
  TFakeOperator A(u"A", {u"x", u"y"});
  A.SetFilter(Condition(u"y > 0"));
  auto E = Condition(u"x = 1");
  EXPECT_FALSE(E->ApplyFilterParts(&A, false, false, false, true));
  EXPECT_EQ(A.Filter(), "(AND (> y 0) (= x 1))");
  EXPECT_TRUE(E->IsEmpty());
  // The root operator of a correlated sub-query takes what it cannot evaluate alone, and says so.
  auto Outer = Condition(u"w = 4 AND x = 2");
  EXPECT_TRUE(Outer->ApplyFilterParts(&A, false, false, true, true));
  EXPECT_EQ(A.Filter(), "(AND (> y 0) (= x 1) (= w 4) (= x 2))");
  EXPECT_TRUE(Outer->IsEmpty());
}

TEST_F(MdbExpressionSurgeryTest, JoinConditionsBecomeJoinColumns) {
  TFakeOperator A(u"A", {u"x", u"y"}), B(u"B", {u"z", u"v"});
  auto E = Condition(u"x = z AND v = y AND x = 1 AND x = y AND x < v");
  std::vector<TMdbJoinField> L1, L2;
  EXPECT_EQ(E->ExtractJoinConditions(&A, &B, L1, L2), 2);
  ASSERT_EQ(L1.size(), 2u);
  EXPECT_EQ(StringToUTF8(L1[0].FieldName + u"," + L1[1].FieldName), "x,y");
  EXPECT_EQ(StringToUTF8(L2[0].FieldName + u"," + L2[1].FieldName), "z,v");
  // x = y joins nothing: both columns are A's.
  EXPECT_EQ(TFakeOperator::Dump(E->Root()), "(AND (= x 1) (= x y) (< x v))");
  auto Single = Condition(u"B.z = A.x");
  L1.clear();
  L2.clear();
  EXPECT_EQ(Single->ExtractJoinConditions(&A, &B, L1, L2), 1);
  EXPECT_TRUE(Single->IsEmpty());
  EXPECT_EQ(StringToUTF8(L1[0].TableName + u"." + L1[0].FieldName), "A.x");
  auto None = Condition(u"x = z OR x = 1");
  EXPECT_EQ(None->ExtractJoinConditions(&A, &B, L1, L2), 0);
}

TEST_F(MdbExpressionSurgeryTest, AddNodeAndsIntoTheRoot) {
  mdbsql::TMdbExpression E(nullptr, nullptr);
  E.AddNode(Condition(u"1 = 1")->Root()->MakeCopy(&E));
  EXPECT_EQ(TFakeOperator::Dump(E.Root()), "(= 1 1)");
  E.AddNode(Condition(u"2 = 2")->Root()->MakeCopy(&E));
  EXPECT_EQ(TFakeOperator::Dump(E.Root()), "(AND (= 1 1) (= 2 2))");
  E.AddNode(Condition(u"3 = 3")->Root()->MakeCopy(&E));
  EXPECT_EQ(TFakeOperator::Dump(E.Root()), "(AND (= 1 1) (= 2 2) (= 3 3))");
  // A NULL read as a condition without three-valued logic is False.
  mdbsql::TMdbExpression N(nullptr, nullptr);
  auto K = std::make_unique<mdbsql::TMdbExprNodeConst>(&N);
  K->Value.SetNull(bftLogical);
  N.AddNode(std::move(K));
  ASSERT_FALSE(N.GetValue(false)->IsNull());
  EXPECT_FALSE(N.GetValue(false)->AsBoolean());
}

}  // namespace

namespace {

// Conditions on a table's own columns go to its cursor; the rest stay.
TEST_F(MdbExpressionServicesTest, ConditionsOnTheSourceDatasetGoToItsCursor) {
  TMdbLocalCursor* C = Open(Connect(), u"T");
  for (const TRow& R : kRows) Post(C, R);
  TFakeOperator Table(u"T", {u"Id", u"A", u"Name", u"Other"});
  Table.FCursor = C;
  auto E = Condition(u"Id > 1 AND A = 5 AND Other = 3");
  std::unique_ptr<mdbsql::TMdbExpression> Own = E->ExtractFilterConditionsAssignedToSourceDataset(&Table);
  ASSERT_NE(Own, nullptr);
  EXPECT_EQ(TFakeOperator::Dump(Own->Root()), "(AND (> Id 1) (= A 5))");
  EXPECT_EQ(TFakeOperator::Dump(E->Root()), "(AND (= Other 3))");
  // Bound to the cursor, the taken conditions select row 4 only.
  std::vector<std::int32_t> Passing;
  C->InternalFirst();
  while (C->GetRecordBuffer(grmNext) == grrOK) {
    Own->AssignCursorBuffer(C->CurrentRecordBuffer());
    if (Own->GetResult()) Passing.push_back(Id(C));
  }
  EXPECT_EQ(Passing, (std::vector<std::int32_t>{4}));
  // A single condition on the table's columns leaves the expression empty; none returns nothing.
  auto Whole = Condition(u"Name LIKE 'a%'");
  EXPECT_NE(Whole->ExtractFilterConditionsAssignedToSourceDataset(&Table), nullptr);
  EXPECT_TRUE(Whole->IsEmpty());
  auto Foreign = Condition(u"Other = 1");
  EXPECT_EQ(Foreign->ExtractFilterConditionsAssignedToSourceDataset(&Table), nullptr);
  EXPECT_FALSE(Foreign->IsEmpty());
}

}  // namespace
