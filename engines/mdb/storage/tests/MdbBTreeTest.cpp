#include "engines/mdb/storage/MdbBTreeIndex.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>

#include "engines/mdb/runtime/MdbNameArray.h"
#include "engines/mdb/storage/MdbPageManager.h"
#include "engines/mdb/storage/tests/MdbStorageTestSupport.h"
#include "engines/mdb/storage/tests/MdbTableFixture.h"

namespace {

// A memory page manager that refuses to add a page once FailAfter more pages were added.
class TFailingPageManager : public TMdbMemoryPageManager {
 public:
  std::int32_t DirectAddPage() override {
    if (FailAfter == 0) throw EMdbException(12366, u"Out of pages");
    if (FailAfter > 0) --FailAfter;
    return TMdbMemoryPageManager::DirectAddPage();
  }
  std::int32_t FailAfter = -1;
};

// The test table with what the memory tables add: a memory page manager behind the table cache,
// and every insert applied at once.
class TBTreeTable : public TTestTableData {
 public:
  explicit TBTreeTable(TMdbDatabaseData* Db) : TTestTableData(Db) {
    FPages = std::make_unique<TFailingPageManager>();
    FCache = std::make_unique<TMdbTableCache>(FPages.get(), nullptr, -1);
  }
  ~TBTreeTable() override {
    FIndexManager.reset();
    FCache.reset();
  }
  TMdbPageManager* GetPageManager() override { return FPages.get(); }
  bool InsertRecord(TMdbCursor*& Cursor) override {
    const bool R = TTestTableData::InsertRecord(Cursor);
    Commit();
    return R;
  }
  void Commit() { ApplyChanges(GetTableState().TableState, dbstNone, 0); }
  TFailingPageManager* Pages() const { return FPages.get(); }

 private:
  std::unique_ptr<TFailingPageManager> FPages;
};

// A table {K Int32, S String(10), W WideString(8)} with the indexes a test defines.
class MdbBTreeTest : public MdbOneTableTest<TBTreeTable> {
 protected:
  void SetUp() override {
    MdbStorageTest::SetUp();
    AddField(u"K", aftInteger);
    AddField(u"S", aftString, 10);
    AddField(u"W", aftWideString, 8);
    AddField(u"L", aftWideString, 100);
  }
  void AddField(const char16_t* Name, TMdbAdvancedFieldType Type, std::int32_t Size = 0) {
    ::AddField(Fields, Name, Type, Size);
  }
  struct TColumn {
    const char16_t* Name;
    bool Descending = false;
    bool CaseInsensitive = false;
  };
  void AddIndex(const char16_t* Name, std::initializer_list<TColumn> Columns, bool Unique = false) {
    TMdbIndexDef* D = Indexes.AddCreated();
    D->SetName(Name);
    SetColumns(*D, Columns);
    D->FUnique = Unique;
  }
  template <class TList>
  static void SetColumns(TMdbIndexDef& D, const TList& Columns) {
    for (const TColumn& C : Columns) {
      TMdbIndexColumn Col;
      Col.FieldName = C.Name;
      Col.Descending = C.Descending;
      Col.CaseInsensitive = C.CaseInsensitive;
      D.FIndexColumns.push_back(Col);
    }
  }
  // A fresh table whose index 0 takes the Rows records RowOf(r) gives key by key as they go in, and
  // whose index 1, on the same columns, is built at once from the stored records afterwards. Returns
  // the cursor the rows went in by.
  template <class F>
  TTestCursor* IndexOneByOneAndAtOnce(const std::vector<TColumn>& Columns, std::int32_t Rows, F&& RowOf) {
    Cursors.clear();
    Table.reset();
    Indexes.Clear();
    TMdbIndexDef* OneByOne = Indexes.AddCreated();
    OneByOne->SetName(u"OneByOne");
    SetColumns(*OneByOne, Columns);
    Create();
    auto* Cur = Open();
    for (std::int32_t r = 0; r < Rows; ++r) {
      const auto R = RowOf(r);
      EXPECT_TRUE(Insert(Cur, R));
    }
    Table->Commit();
    TMdbIndexDef Bulk;
    Bulk.SetName(u"AtOnce");
    SetColumns(Bulk, Columns);
    Table->IndexManager()->CreateIndex(Cur, &Bulk);
    Table->Commit();
    return Cur;
  }
  // Index 1 holds what index 0 holds, Keys of them, in the same order both ways.
  void ExpectSameIndexes(std::size_t Keys) {
    Index(0)->CheckIntegrity(Session.SessionID);
    Index(1)->CheckIntegrity(Session.SessionID);
    const auto Expected = Scan(Index(0), true);
    EXPECT_EQ(Expected.size(), Keys);
    EXPECT_EQ(Scan(Index(1), true), Expected);
    EXPECT_EQ(Scan(Index(1), false), Scan(Index(0), false));
  }
  // A fresh table whose one index is on L, empty.
  TMdbBTreeIndex* FreshIndexOnL() {
    Table.reset();
    Indexes.Clear();
    AddIndex(u"ByL", {{u"L"}});
    Create();
    return Index();
  }
  void Create() {
    Table = std::make_unique<TBTreeTable>(&Db);
    Table->SetTableName(u"T");
    Table->CreateTable(nullptr, Fields, Indexes, Constraints);
  }
  TMdbBTreeIndex* Index(std::int32_t i = 0) {
    auto* M = Table->IndexManager();
    return static_cast<TMdbBTreeIndex*>(M->OpenIndex(M->IndexDefs().GetDef(i)->ObjectID()));
  }
  TTestCursor* Open(TMdbBaseSession* S = nullptr) {
    Cursors.push_back(std::make_unique<TTestCursor>(Table.get(), S ? S : &Session));
    return Cursors.back().get();
  }
  // A record buffer {K, S, W}; nullopt / nullptr: NULL.
  std::vector<Byte> Record(std::optional<std::int32_t> K, const char* S = nullptr, const char16_t* W = nullptr) {
    const TMdbFieldDefs& F = Table->FieldDefs();
    std::vector<Byte> R(static_cast<std::size_t>(F.RecordSize()) + 8, 0);
    R[0] = 7;
    if (K) {
      std::memcpy(&R[F.GetDef(0)->FMemoryOffset], &*K, 4);
      SetRecordFieldNull(R.data(), 0, false);
    }
    if (S) {
      std::memcpy(&R[F.GetDef(1)->FMemoryOffset], S, std::strlen(S));
      SetRecordFieldNull(R.data(), 1, false);
    }
    if (W) {
      std::memcpy(&R[F.GetDef(2)->FMemoryOffset], W, std::char_traits<char16_t>::length(W) * 2);
      SetRecordFieldNull(R.data(), 2, false);
    }
    if (K && LongKeys) {
      // The same order as K, in a wide text of 100 characters: 19 keys fill a page.
      String L = Format(u"%05d", {*K});
      L.resize(100, u'~');
      std::memcpy(&R[F.GetDef(3)->FMemoryOffset], L.data(), L.size() * 2);
      SetRecordFieldNull(R.data(), 3, false);
    }
    return R;
  }
  // Inserts the record R through C.
  bool Insert(TTestCursor* C, const std::vector<Byte>& R) {
    std::memcpy(C->CurrentRecordBuffer(), R.data(), static_cast<std::size_t>(Table->FieldDefs().RecordSize()));
    return C->Insert();
  }
  static TMdbRecordID Rid(std::int32_t n) { return {n, 0}; }
  // Record ids of the whole index in order, forward or backward.
  std::vector<std::int32_t> Scan(TMdbBTreeIndex* I, bool Forward) {
    std::vector<std::int32_t> Out;
    TMdbKeyPath P;
    bool Ok = I->StepPosition(Session.SessionID, true, P, Forward);
    while (Ok) {
      TMdbRecordID R;
      I->GetReferenceAtPosition(Session.SessionID, P, R);
      Out.push_back(R.PageNo);
      Ok = I->StepPosition(Session.SessionID, false, P, Forward);
    }
    return Out;
  }
  std::vector<Byte> Stored(std::int32_t PageNo) {
    const Byte* P = Table->Pages()->StoredPage(PageNo);
    return std::vector<Byte>(P, P + 4096);
  }
  static std::int32_t I32(const std::vector<Byte>& B, std::size_t At) {
    std::int32_t v;
    std::memcpy(&v, &B[At], 4);
    return v;
  }
  static std::int32_t U16(const std::vector<Byte>& B, std::size_t At) { return B[At] | (B[At + 1] << 8); }

  bool LongKeys = false;
};

}  // namespace

// ---- layout ------------------------------------------------------------------------------------------------

TEST_F(MdbBTreeTest, RootBytesSplitShapeAndCapacities) {
  AddIndex(u"ByK", {{u"K"}});
  Create();
  TMdbBTreeIndex* I = Index();
  EXPECT_EQ(I->KeyRef().KeySize(), 5);
  EXPECT_EQ(I->KeyRef().ReferenceSize(), 6);
  const std::int32_t S = Session.SessionID;
  auto R0 = Record(0);
  I->InsertKey(S, R0.data(), Rid(0));
  Table->Commit();
  const std::int32_t Root = I->IndexDef().FRootPageNo;
  ASSERT_GE(Root, 0);
  const auto Fresh = Stored(Root);
  EXPECT_EQ(std::vector<Byte>(Fresh.begin(), Fresh.begin() + 18),
            HexBytesOf("01 01 FFFFFFFF FFFFFFFF 01 00 0500 0100 0000"));

  for (std::int32_t k = 1; k < 371; ++k) {
    auto R = Record(k);
    I->InsertKey(S, R.data(), Rid(k));
  }
  Table->Commit();
  const auto Top = Stored(Root);
  EXPECT_EQ(Top[0], 1);
  EXPECT_EQ(Top[1], 0);
  ASSERT_EQ(U16(Top, 14), 2);
  // Node entries are 9 bytes: a zero key for the first child, then the second child's first key.
  EXPECT_EQ(std::vector<Byte>(Top.begin() + 18, Top.begin() + 23), std::vector<Byte>(5, 0));
  const std::int32_t A = I32(Top, 23), B = I32(Top, 32);
  EXPECT_EQ(Top[27], 0);
  EXPECT_EQ(I32(Top, 28), 185);
  const auto LA = Stored(A), LB = Stored(B);
  EXPECT_EQ(U16(LA, 14), 185);
  EXPECT_EQ(U16(LB, 14), 186);
  EXPECT_EQ(LA[0], 0);
  EXPECT_EQ(LA[1], 1);
  EXPECT_EQ(I32(LA, 2), -1);
  EXPECT_EQ(I32(LA, 6), B);
  EXPECT_EQ(I32(LB, 2), A);
  EXPECT_EQ(I32(LB, 6), -1);
  I->CheckIntegrity(S);
  // 370 leaf entries of 11 bytes and 453 node entries of 9 bytes fit a page.
  EXPECT_EQ((4096 - 18) / 11, 370);
  EXPECT_EQ((4096 - 18) / 9, 453);
}

TEST_F(MdbBTreeTest, CompareKeysNullsDirectionCaseAndCompareCount) {
  AddIndex(u"Mixed", {{u"K", true}, {u"S", false, true}});
  AddIndex(u"Cased", {{u"S"}, {u"W", false, true}});
  Create();
  TMdbBTreeKeyRef& K = Index(0)->KeyRef();
  TMdbBTreeKeyRef& C = Index(1)->KeyRef();
  std::vector<Byte> A(64), B(64);
  auto Cmp = [&](TMdbBTreeKeyRef& Ref, std::vector<Byte> RA, std::vector<Byte> RB, std::int32_t Count = 0) {
    Ref.MakeKeyFromRecordBuffer(RA.data(), A.data());
    Ref.MakeKeyFromRecordBuffer(RB.data(), B.data());
    Ref.SetCompareFieldCount(Count);
    const std::int32_t R = Ref.CompareKeys(A.data(), B.data());
    Ref.SetCompareFieldCount(0);
    return R;
  };
  // Descending first column: 10 sorts before 5; NULL stays lowest... and is negated with the column.
  EXPECT_EQ(Cmp(K, Record(10, "a"), Record(5, "a")), -1);
  EXPECT_EQ(Cmp(K, Record(std::nullopt, "a"), Record(5, "a")), 1);
  EXPECT_EQ(Cmp(K, Record(std::nullopt, "a"), Record(std::nullopt, "a")), 0);
  // Case-insensitive second column, and a compare count of 1 ignores it.
  EXPECT_EQ(Cmp(K, Record(1, "abc"), Record(1, "ABC")), 0);
  EXPECT_NE(Cmp(K, Record(1, "abc"), Record(1, "abd")), 0);
  EXPECT_EQ(Cmp(K, Record(1, "abc"), Record(1, "zzz"), 1), 0);
  EXPECT_EQ(K.CompareFieldCount(), 2);
  // Case-sensitive ANSI column; case-insensitive wide column.
  EXPECT_NE(Cmp(C, Record(0, "abc"), Record(0, "ABC")), 0);
  EXPECT_EQ(Cmp(C, Record(0, "abc", u"Xy"), Record(0, "abc", u"xY")), 0);
  EXPECT_EQ(Cmp(C, Record(0, "abc", u"a"), Record(0, "abc", u"b")), -1);
  EXPECT_EQ(Cmp(C, Record(0, nullptr), Record(0, "")), -1);
  // A key made from a NULL column starts with 1.
  K.MakeKeyFromRecordBuffer(Record(std::nullopt, "a").data(), A.data());
  EXPECT_EQ(A[0], 1);
}

// Integer keys across the whole range, NULL, both directions, and a second part deciding equal first
// parts: an ordering taken from unsigned or narrowed values, or a tie ending the comparison, shows here.
TEST_F(MdbBTreeTest, CompareIntegerKeysOverTheirRange) {
  AddIndex(u"Up", {{u"K"}, {u"S"}});
  AddIndex(u"Down", {{u"K", true}, {u"S"}});
  Create();
  constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
  struct Case {
    std::optional<std::int32_t> A;
    const char* SA;
    std::optional<std::int32_t> B;
    const char* SB;
    std::int32_t Up;  // CompareKeys(A, B) ascending; the descending index negates the first part
    std::int32_t Down;
  };
  const Case Cases[] = {
      {-1, "a", 1, "a", -1, 1},
      {Min, "a", Max, "a", -1, 1},
      {Max, "a", Min, "a", 1, -1},
      {-5, "a", -5, "a", 0, 0},
      {-5, "a", -5, "b", -1, -1},
      {7, "b", 7, "a", 1, 1},
      {0x100, "a", 0x1, "a", 1, -1},
      {std::nullopt, "a", Min, "a", -1, 1},
      {std::nullopt, "a", std::nullopt, "b", -1, -1},
      {0, "a", std::nullopt, "a", 1, -1},
  };
  std::vector<Byte> KA(64), KB(64);
  for (const Case& C : Cases) {
    for (std::int32_t i = 0; i < 2; ++i) {
      TMdbBTreeKeyRef& K = Index(i)->KeyRef();
      K.MakeKeyFromRecordBuffer(Record(C.A, C.SA).data(), KA.data());
      K.MakeKeyFromRecordBuffer(Record(C.B, C.SB).data(), KB.data());
      const std::int32_t Want = i == 0 ? C.Up : C.Down;
      EXPECT_EQ(K.CompareKeys(KA.data(), KB.data()), Want) << i << " " << C.A.value_or(-99) << C.SA << " " << C.SB;
      EXPECT_EQ(K.CompareKeys(KB.data(), KA.data()), -Want) << i;
    }
  }
}

// A delete names its entry by key and record id. Equal keys lie in record-id order, but a tree made
// before that order held keeps them as they came: each entry is still found and only it goes, and an
// entry that is not there is refused with the tree unchanged.
TEST_F(MdbBTreeTest, DeleteFindsItsEntryAmongEqualKeysInAnyOrder) {
  AddIndex(u"ByK", {{u"K"}});
  Create();
  TMdbBTreeIndex* I = Index();
  const std::int32_t S = Session.SessionID;
  // Record id -> key; record ids 1..6 share key 5.
  const std::map<std::int32_t, std::int32_t> Keys = {{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 3}, {8, 9}};
  struct Case {
    const char* What;
    bool Reversed;                       // the run of key 5 stored in descending record-id order
    std::vector<std::int32_t> Deletes;   // record ids, deleted in this order
  };
  const Case Cases[] = {
      {"in order, from the middle out", false, {3, 4, 2, 5, 1, 6}},
      {"in order, the neighbours first", false, {7, 8, 1, 6}},
      {"reversed, from the middle out", true, {3, 4, 2, 5, 1, 6}},
      {"reversed, ends first", true, {6, 1, 5, 2}},
  };
  for (const Case& C : Cases) {
    for (const auto& [Id, K] : Keys) I->InsertKey(S, Record(K).data(), Rid(Id));
    Table->Commit();
    const std::int32_t Root = I->IndexDef().FRootPageNo;
    if (C.Reversed) {
      TMdbBTreePage P(I, I->GetBTreePage(S, Root));
      ASSERT_TRUE(P.IsLeaf());
      P.BeginChange(S);
      // Entries 1..6 hold key 5 (entry 0 is key 3): their record ids swap end for end.
      for (std::int32_t a = 1, b = 6; a < b; ++a, --b) {
        std::vector<Byte> T(P.GetPReference(a), P.GetPReference(a) + kBTreeLeafReferenceSize);
        std::memcpy(P.GetPReference(a), P.GetPReference(b), kBTreeLeafReferenceSize);
        std::memcpy(P.GetPReference(b), T.data(), kBTreeLeafReferenceSize);
      }
      P.Update(S);
      Table->Commit();
    }
    std::map<std::int32_t, std::int32_t> Live = Keys;
    for (const std::int32_t Id : C.Deletes) {
      // Present key, absent record id; present record id, another key.
      EXPECT_EQ(NativeCodeOf([&] { I->DeleteKey(S, Record(5).data(), Rid(99)); }), 20027) << C.What;
      EXPECT_EQ(NativeCodeOf([&] { I->DeleteKey(S, Record(Live.at(Id) + 1).data(), Rid(Id)); }), 20027) << C.What;
      I->DeleteKey(S, Record(Live.at(Id)).data(), Rid(Id));
      Live.erase(Id);
      Table->Commit();
      auto Got = Scan(I, true);
      std::sort(Got.begin(), Got.end());
      std::vector<std::int32_t> Want;
      for (const auto& [Left, K] : Live) Want.push_back(Left);
      ASSERT_EQ(Got, Want) << C.What << ", after record " << Id;
    }
    for (const auto& [Id, K] : Live) I->DeleteKey(S, Record(K).data(), Rid(Id));
    Table->Commit();
    ASSERT_TRUE(Scan(I, true).empty()) << C.What;
  }
}

// A session that closed the table (its cursor list lock only, not the thread hold) leaves the key
// path cache at the next read, whoever reads: the cache does not grow with the sessions that came and
// went, and the others keep their entries.
TEST_F(MdbBTreeTest, AClosedSessionsKeyPathGoesAtTheNextRead) {
  TMdbKeyPathCache C;
  TMdbIndexPlace Path, Got;
  C.GetKeyPath(1, Rid(1), false, Got);
  C.GetKeyPath(2, Rid(1), false, Got);
  C.Clear(1);
  C.GetKeyPath(2, Rid(1), false, Got);
  EXPECT_EQ(NativeCodeOf([&] { C.SetKeyPath(1, Rid(1), Path); }), 11630);
  EXPECT_EQ(NativeCodeOf([&] { C.SetKeyPath(2, Rid(2), Path); }), -1);
  C.Clear(-1);
  EXPECT_EQ(NativeCodeOf([&] { C.SetKeyPath(2, Rid(2), Path); }), 11630);
}

TEST_F(MdbBTreeTest, KeyPathLimitsAndLeafOnlyOperations) {
  TMdbKeyPath P;
  for (std::int32_t i = 0; i < 32; ++i) P.AddItem(i, 0, 1);
  EXPECT_EQ(NativeCodeOf([&] { P.AddItem(32, 0, 1); }), 11660);
  TMdbKeyPath Q;
  Q.AddItem(1, 0, 2);
  EXPECT_EQ(NativeCodeOf([&] { P.Compare(Q); }), 20051);
  TMdbKeyPath R;
  R.AddItem(2, 0, 2);
  EXPECT_EQ(NativeCodeOf([&] { Q.Compare(R); }), 20052);
  R.Items[0].PageNo = 1;
  R.Items[0].EntryNo = 1;
  EXPECT_EQ(Q.Compare(R), -1);
  EXPECT_DOUBLE_EQ(R.GetApproxRecNoInPercents(), 0.5);

  AddIndex(u"ByK", {{u"K"}});
  Create();
  TMdbBTreeIndex* I = Index();
  auto Rec = Record(1);
  I->InsertKey(Session.SessionID, Rec.data(), Rid(1));
  TMdbBTreePage Root(I, I->GetBTreePage(Session.SessionID, I->IndexDef().FRootPageNo));
  TMdbKeyPath Path;
  EXPECT_EQ(NativeCodeOf([&] { Root.InsertNodeEntry(Session.SessionID, nullptr, nullptr, Path); }), 20020);
  EXPECT_EQ(NativeCodeOf([&] { Root.DeleteNodeEntry(Session.SessionID, Path, true, nullptr); }), 20024);
  EXPECT_EQ(NativeCodeOf([&] { I->DeleteKey(Session.SessionID, Record(2).data(), Rid(1)); }), 20027);
  EXPECT_EQ(NativeCodeOf([&] { I->DeleteKey(Session.SessionID, Rec.data(), Rid(9)); }), 20027);
}

// Each kind of damage to a tree of two levels (a root with several children) raises its own code
// from the integrity check; the other index errors, each at its site.
TEST_F(MdbBTreeTest, IntegrityCheckAndIndexErrorCodes) {
  AddField(u"Blob", aftBlob);
  AddIndex(u"ByK", {{u"K"}});
  Create();
  TMdbBTreeIndex* I = Index();
  const std::int32_t S = Session.SessionID;
  for (std::int32_t k = 0; k < 2000; ++k) {
    auto R = Record(k);
    I->InsertKey(S, R.data(), Rid(k));
  }
  Table->Commit();
  const std::int32_t Root = I->IndexDef().FRootPageNo;
  std::vector<std::int32_t> Child;
  {
    TMdbBTreePage P(I, I->GetBTreePage(S, Root));
    ASSERT_FALSE(P.IsLeaf());
    ASSERT_GE(P.EntryCount(), 4);
    for (std::int32_t i = 0; i < P.EntryCount(); ++i) {
      std::int32_t No;
      std::memcpy(&No, P.GetPReference(i), 4);
      Child.push_back(No);
    }
  }
  auto Key = [](std::int32_t v) {
    std::vector<Byte> K(5, 0);
    std::memcpy(&K[1], &v, 4);
    return K;
  };
  auto FirstKeyOf = [&](std::int32_t PageNo) {
    TMdbBTreePage P(I, I->GetBTreePage(S, PageNo));
    std::int32_t v;
    std::memcpy(&v, P.GetPKey(0) + 1, 4);
    return v;
  };
  // Each damage is made in the session's own copies of the pages and cancelled afterwards.
  const struct {
    const char* What;
    std::int32_t Code;
    std::function<void(TMdbBTreePage&)> Damage;
    std::int32_t PageNo;
  } Cases[] = {
      {"leaf keys out of order", 20028, [&](TMdbBTreePage& P) { P.UpdateKey(0, Key(1 << 30).data()); }, Child[1]},
      {"separators out of order", 20029, [&](TMdbBTreePage& P) { P.UpdateKey(1, Key(1 << 30).data()); }, Root},
      {"separator below its left child's keys", 20030, [&](TMdbBTreePage& P) { P.UpdateKey(1, Key(0).data()); },
       Root},
      {"separator above its child's first key", 20031,
       [&](TMdbBTreePage& P) { P.UpdateKey(2, Key(FirstKeyOf(Child[2]) + 1).data()); }, Root},
      {"child that is the root itself", 20032,
       [&](TMdbBTreePage& P) { std::memcpy(P.GetPReference(0), &Root, 4); }, Root},
      {"left link not the previous child", 20033, [&](TMdbBTreePage& P) { P.SetLeftPageNo(-1); }, Child[1]},
      {"right link not the next child", 20034, [&](TMdbBTreePage& P) { P.SetRightPageNo(-1); }, Child[0]},
  };
  for (const auto& C : Cases) {
    {
      TMdbBTreePage P(I, I->GetBTreePage(S, C.PageNo));
      P.BeginChange(S);
      C.Damage(P);
      P.Update(S);
    }
    EXPECT_EQ(NativeCodeOf([&] { I->CheckIntegrity(S); }), C.Code) << C.What;
    Table->CancelChanges();
    I->CheckIntegrity(S);
  }

  // Positions: an empty path; a path whose upper level claims a neighbour the leaf level lacks.
  TMdbKeyPath Empty;
  TMdbRecordID Id;
  EXPECT_EQ(NativeCodeOf([&] { I->GetReferenceAtPosition(S, Empty, Id); }), 20068);
  EXPECT_EQ(NativeCodeOf([&] { I->MoveNext(S, Empty); }), 20069);
  EXPECT_EQ(NativeCodeOf([&] { I->MovePrior(S, Empty); }), 20069);
  TMdbKeyPath Last, First;
  ASSERT_TRUE(I->GetLastIndexPosition(S, Last));
  ASSERT_TRUE(I->GetFirstIndexPosition(S, First));
  Last.Items[0].EntryNo = 0;
  First.Items[0].EntryNo = 1;
  EXPECT_EQ(NativeCodeOf([&] { I->MoveNext(S, Last); }), 20070);
  EXPECT_EQ(NativeCodeOf([&] { I->MovePrior(S, First); }), 20071);
  EXPECT_EQ(NativeCodeOf([&] { I->CompareRecordPositionsInIndex(nullptr, &First); }), 10384);
  EXPECT_EQ(NativeCodeOf([&] { I->CompareRecordPositionsInIndex(&First, nullptr); }), 10385);
  auto KR = Record(1);
  EXPECT_EQ(NativeCodeOf([&] { I->FindRecord(S, true, true, nullptr, nullptr, KR.data(), Id, nullptr); }), 20077);
  EXPECT_EQ(NativeCodeOf([&] { I->KeyPathCache().SetKeyPath(99, Rid(1), TMdbIndexPlace()); }), 11630);

  // Key layouts that cannot be built.
  auto Layout = [&](const char16_t* Column, TMdbTableData* T) {
    TMdbIndexDef D;
    TMdbIndexColumn Col;
    Col.FieldName = Column;
    D.FIndexColumns.push_back(Col);
    TMdbBTreeKeyRef K;
    return NativeCodeOf([&] { K.Assign(D, T); });
  };
  EXPECT_EQ(Layout(u"Nope", Table.get()), 20043);
  EXPECT_EQ(Layout(u"K", nullptr), 20044);
  EXPECT_EQ(Layout(u"Blob", Table.get()), 20040);

  // An emptied index: no record numbers, no first key.
  Table->IndexManager()->EmptyIndex(S, I->IndexDef().ObjectID());
  Table->Commit();
  I = Index();
  EXPECT_EQ(NativeCodeOf([&] { I->GetRecordIDByRecNo(S, 1, nullptr); }), 20074);
  TMdbBTreePage EmptyRoot(I, I->GetBTreePage(S, Root));
  std::vector<Byte> Buf(5);
  EXPECT_EQ(NativeCodeOf([&] { EmptyRoot.GetFirstKey(S, Buf.data()); }), 20025);
}

// ---- the tree against a model --------------------------------------------------------------------------

// Random inserts and deletes with many equal keys and NULLs, in an ascending and a descending index,
// checked against a multimap after every batch: integrity, both scan directions, condition searches.
// Some batches are cancelled instead of applied: the tree must be as before. Short keys make wide
// pages; long ones make a tree of four levels with merges across parents.
class MdbBTreeRandomTest : public MdbBTreeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MdbBTreeRandomTest, AgainstMultimap) {
  LongKeys = GetParam();
  const char16_t* Column = LongKeys ? u"L" : u"K";
  AddIndex(u"Up", {{Column}});
  AddIndex(u"Down", {{Column, true}});
  Create();
  const std::int32_t S = Session.SessionID;
  TMdbBTreeIndex* Up = Index(0);
  TMdbBTreeIndex* Down = Index(1);
  std::mt19937 Rng(12345);
  std::map<std::int32_t, std::optional<std::int32_t>> Live;  // record id -> key
  // NULL below every value; a descending column sorts values down with NULL... negated too.
  auto Less = [](std::optional<std::int32_t> a, std::optional<std::int32_t> b) { return a < b; };
  auto CheckModel = [&](TMdbBTreeIndex* I, bool Descending) {
    I->CheckIntegrity(S);
    std::multiset<std::optional<std::int32_t>> Keys;
    for (const auto& [id, k] : Live) Keys.insert(k);
    std::vector<std::optional<std::int32_t>> Expected(Keys.begin(), Keys.end());
    if (Descending) std::reverse(Expected.begin(), Expected.end());
    const auto Fwd = Scan(I, true);
    ASSERT_EQ(Fwd.size(), Expected.size());
    std::set<std::int32_t> Ids(Fwd.begin(), Fwd.end());
    ASSERT_EQ(Ids.size(), Live.size());
    for (std::size_t i = 0; i < Fwd.size(); ++i) ASSERT_EQ(Live.at(Fwd[i]), Expected[i]) << i;
    // Equal keys lie in record-id order, which lets a delete find its entry without a walk.
    for (std::size_t i = 1; i < Fwd.size(); ++i)
      if (Live.at(Fwd[i]) == Live.at(Fwd[i - 1])) {
        ASSERT_LT(Fwd[i - 1], Fwd[i]) << i;
      }
    auto Bwd = Scan(I, false);
    std::reverse(Bwd.begin(), Bwd.end());
    ASSERT_EQ(Bwd, Fwd);
    // Condition searches on a few keys: the first / last qualifying entry, or none.
    for (int t = 0; t < 6; ++t) {
      const std::int32_t k = static_cast<std::int32_t>(Rng() % 60) - (LongKeys ? 0 : 5);
      auto KeyRec = Record(k);
      for (TMdbSearchCondition Op : {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual}) {
        for (bool First : {true, false}) {
          auto Holds = [&](std::optional<std::int32_t> v) {
            // Entry key (in index order) against the search key.
            const bool lt = Descending ? Less(std::optional<std::int32_t>(k), v) : Less(v, std::optional<std::int32_t>(k));
            const bool gt = Descending ? Less(v, std::optional<std::int32_t>(k)) : Less(std::optional<std::int32_t>(k), v);
            switch (Op) {
              case scEqual: return !lt && !gt;
              case scLower: return lt;
              case scGreater: return gt;
              case scLowerEqual: return !gt;
              default: return !lt;
            }
          };
          std::optional<std::optional<std::int32_t>> Want;
          for (std::size_t i = 0; i < Expected.size(); ++i) {
            const auto& v = Expected[First ? i : Expected.size() - 1 - i];
            if (Holds(v)) {
              Want = v;
              break;
            }
          }
          TMdbScanSearchCondition C;
          C.Condition = Op;
          C.KeyRecordBuffer = KeyRec.data();
          C.KeyFieldCount = 1;
          void* Info = I->CreateSearchInfo();
          TMdbRecordID Got;
          const bool Found = I->FindRecord(S, true, First, &C, nullptr, KeyRec.data(), Got, Info);
          I->FreeSearchInfo(Info);
          ASSERT_EQ(Found, Want.has_value()) << "op " << int(Op) << " first " << First << " key " << k;
          if (Found) {
            ASSERT_EQ(Live.at(Got.PageNo), *Want);
          }
        }
      }
    }
  };
  std::int32_t MaxDepth = 0;
  for (int Batch = 0; Batch < 40; ++Batch) {
    const auto Before = Live;
    const bool Cancel = Batch % 7 == 6;
    const int Ops = 150 + static_cast<int>(Rng() % 600);
    // Grow for the first half, shrink for the second (merges, collapses).
    const unsigned InsertShare = Batch < 20 ? 70 : 30;
    for (int o = 0; o < Ops; ++o) {
      if (Live.empty() || Rng() % 100 < InsertShare) {
        // Record ids come in any order, as reused slots give them.
        std::int32_t id;
        do id = static_cast<std::int32_t>(Rng() % 100000);
        while (Live.count(id) != 0);
        std::optional<std::int32_t> k;
        if (Rng() % 10 != 0) k = static_cast<std::int32_t>(Rng() % 50);
        auto R = Record(k);
        Up->InsertKey(S, R.data(), Rid(id));
        Down->InsertKey(S, R.data(), Rid(id));
        Live[id] = k;
      } else {
        auto it = Live.begin();
        std::advance(it, Rng() % Live.size());
        auto R = Record(it->second);
        Up->DeleteKey(S, R.data(), Rid(it->first));
        Down->DeleteKey(S, R.data(), Rid(it->first));
        Live.erase(it);
      }
    }
    if (Cancel) {
      Table->CancelChanges();
      Live = Before;
    } else {
      Table->Commit();
    }
    CheckModel(Up, false);
    CheckModel(Down, true);
    if (HasFatalFailure()) return;
    TMdbKeyPath P;
    if (Up->GetFirstIndexPosition(S, P)) MaxDepth = std::max(MaxDepth, P.Count);
  }
  EXPECT_GE(MaxDepth, LongKeys ? 3 : 2);
  // Down to nothing: the root collapses back to an empty leaf with its page number.
  const std::int32_t Root = Up->IndexDef().FRootPageNo;
  for (const auto& [id, k] : Live) {
    auto R = Record(k);
    Up->DeleteKey(S, R.data(), Rid(id));
  }
  Table->Commit();
  EXPECT_EQ(Up->IndexDef().FRootPageNo, Root);
  const auto B = Stored(Root);
  EXPECT_EQ(B[0], 1);
  EXPECT_EQ(B[1], 1);
  EXPECT_EQ(U16(B, 14), 0);
  EXPECT_TRUE(Scan(Up, true).empty());
}

INSTANTIATE_TEST_SUITE_P(KeySizes, MdbBTreeRandomTest, ::testing::Values(false, true));

TEST_F(MdbBTreeTest, ChangesStayInTheChangeSetUntilApplied) {
  AddIndex(u"ByK", {{u"K"}});
  Create();
  TMdbBTreeIndex* I = Index();
  const std::int32_t S = Session.SessionID;
  for (std::int32_t k = 0; k < 1000; ++k) {
    auto R = Record(k);
    I->InsertKey(S, R.data(), Rid(k));
  }
  Table->Commit();
  const std::int32_t Pages = Table->Pages()->GetPageCount();
  std::vector<std::vector<Byte>> Before;
  for (std::int32_t p = 0; p <= Table->Pages()->LastAllocatedPageNo(); ++p) Before.push_back(Stored(p));
  // Splits and merges in one session's open change set leave the stored bytes alone, and another
  // session keeps reading the committed tree.
  for (std::int32_t k = 0; k < 900; ++k) {
    auto R = Record(k);
    I->DeleteKey(S, R.data(), Rid(k));
  }
  for (std::int32_t k = 2000; k < 2800; ++k) {
    auto R = Record(k);
    I->InsertKey(S, R.data(), Rid(k));
  }
  for (std::int32_t p = 0; p < static_cast<std::int32_t>(Before.size()); ++p) ASSERT_EQ(Stored(p), Before[p]) << p;
  TMdbKeyPath P;
  ASSERT_TRUE(I->GetFirstIndexPosition(Other.SessionID, P));
  TMdbRecordID First;
  I->GetReferenceAtPosition(Other.SessionID, P, First);
  EXPECT_EQ(First.PageNo, 0);
  Table->CancelChanges();
  EXPECT_EQ(Table->Pages()->GetPageCount(), Pages);
  const auto All = Scan(I, true);
  ASSERT_EQ(All.size(), 1000u);
  EXPECT_EQ(All.front(), 0);
  EXPECT_EQ(All.back(), 999);
  I->CheckIntegrity(S);
}

// A key change that fails part-way (here: a page cannot be added for a split of a leaf, an inner
// page or the root) leaves the tree as it was, although the change set already holds other changes
// of the session, as inside a transaction: the keys before it are all there, the failed one is not,
// and the tree stays sound when the change set is applied.
TEST_F(MdbBTreeTest, AKeyChangeFailingPartWayLeavesTheTreeAsBefore) {
  LongKeys = true;
  AddIndex(u"ByL", {{u"L"}});
  Create();
  TMdbBTreeIndex* I = Index();
  const std::int32_t S = Session.SessionID;
  std::int32_t Next = 0;
  auto Insert = [&] {
    auto R = Record(Next);
    I->InsertKey(S, R.data(), Rid(Next));
    ++Next;
  };
  for (int n = 0; n < 150; ++n) Insert();
  Table->Commit();
  for (int n = 0; n < 40; ++n) Insert();  // pending in the change set
  std::int32_t Failures = 0;
  for (std::int32_t Allowed : {0, 1, 2, 3, 5, 8, 13, 21}) {
    SCOPED_TRACE(Allowed);
    Table->Pages()->FailAfter = Allowed;
    std::int32_t Code = -1;
    while (Code == -1 && Next < 5000) {
      const auto Before = Scan(I, true);
      Code = NativeCodeOf(Insert);
      if (Code == -1) continue;
      EXPECT_EQ(Code, 12366);
      ++Failures;
      I->CheckIntegrity(S);
      ASSERT_EQ(Scan(I, true), Before);
    }
    Table->Pages()->FailAfter = -1;
    // The same key goes in once pages can be added again.
    Insert();
    I->CheckIntegrity(S);
  }
  EXPECT_EQ(Failures, 8);
  Table->Commit();
  I->CheckIntegrity(S);
  const auto All = Scan(I, true);
  ASSERT_EQ(static_cast<std::int32_t>(All.size()), Next);
  for (std::int32_t n = 0; n < Next; ++n) ASSERT_EQ(All[static_cast<std::size_t>(n)], n);
  TMdbKeyPath P;
  ASSERT_TRUE(I->GetFirstIndexPosition(S, P));
  EXPECT_GE(P.Count, 3);
}

// ---- the index through its table ------------------------------------------------------------------------

TEST_F(MdbBTreeTest, UniqueIndexRefusesEqualKeysIncludingNull) {
  AddIndex(u"U", {{u"K"}}, true);
  Create();
  auto* C = Open();
  TMdbBTreeIndex* I = Index();
  auto Post = [&](std::optional<std::int32_t> K) {
    auto R = Record(K);
    ASSERT_TRUE(Insert(C, R));
  };
  Post(5);
  Post(std::nullopt);
  EXPECT_FALSE(I->CanInsertRecord(Session.SessionID, Record(5).data()));
  EXPECT_FALSE(I->CanInsertRecord(Session.SessionID, Record(std::nullopt).data()));
  EXPECT_TRUE(I->CanInsertRecord(Session.SessionID, Record(6).data()));
  // An update that keeps its key is allowed; one onto another record's key is not.
  EXPECT_TRUE(I->CanUpdateRecord(Session.SessionID, Record(5).data(), Record(5, "x").data()));
  EXPECT_FALSE(I->CanUpdateRecord(Session.SessionID, Record(7).data(), Record(5).data()));
  EXPECT_TRUE(I->CanUpdateRecord(Session.SessionID, Record(5).data(), Record(8).data()));
}

TEST_F(MdbBTreeTest, NavigationRecordNumbersAndAnotherSessionsSplit) {
  AddIndex(u"Down", {{u"K", true}});
  Create();
  auto* C = Open();
  for (std::int32_t k = 0; k < 300; ++k) {
    auto R = Record(k * 2);
    ASSERT_TRUE(Insert(C, R));
  }
  TMdbBTreeIndex* I = Index();
  const std::int32_t IndexID = I->IndexDef().ObjectID();
  std::vector<Byte> Buf(static_cast<std::size_t>(Table->FieldDefs().RecordSize()));
  auto KeyOf = [&] {
    std::int32_t v;
    std::memcpy(&v, &Buf[Table->FieldDefs().GetDef(0)->FMemoryOffset], 4);
    return v;
  };
  TMdbNavigationInfo N;
  N.IndexID = IndexID;
  N.RecordBuffer = Buf.data();
  N.FirstPosition = true;
  N.GetRecordMode = grmNext;
  Table->IndexManager()->GetRecordBuffer(Session.SessionID, N);
  ASSERT_EQ(N.GetRecordResult, grrOK);
  EXPECT_EQ(KeyOf(), 598);
  EXPECT_EQ(I->GetRecNoByRecordID(Session.SessionID, N.RecordID, Buf.data(), nullptr), 1);
  for (int i = 0; i < 5; ++i) Table->IndexManager()->GetRecordBuffer(Session.SessionID, N);
  EXPECT_EQ(KeyOf(), 588);
  // Another session fills the page under this position until it splits; the next step still
  // lands on the true successor.
  auto* D = Open(&Other);
  for (std::int32_t k = 0; k < 400; ++k) {
    auto R = Record(587);
    std::memcpy(D->CurrentRecordBuffer(), R.data(), static_cast<std::size_t>(Table->FieldDefs().RecordSize()));
    ASSERT_TRUE(D->Insert());
  }
  I->CheckIntegrity(Session.SessionID);
  Table->IndexManager()->GetRecordBuffer(Session.SessionID, N);
  ASSERT_EQ(N.GetRecordResult, grrOK);
  EXPECT_EQ(KeyOf(), 587);
  EXPECT_EQ(I->GetRecNoByRecordID(Session.SessionID, N.RecordID, Buf.data(), nullptr), 7);
  EXPECT_EQ(I->GetRecordIDByRecNo(Session.SessionID, 7, nullptr), N.RecordID);
  EXPECT_EQ(I->GetRecordIDByRecNo(Session.SessionID, 700, nullptr).PageNo, Scan(I, true).back());
  EXPECT_EQ(NativeCodeOf([&] { I->GetRecordIDByRecNo(Session.SessionID, 701, nullptr); }), 20075);
  // The last record, then the end.
  N.LastPosition = true;
  N.GetRecordMode = grmPrior;
  Table->IndexManager()->GetRecordBuffer(Session.SessionID, N);
  EXPECT_EQ(KeyOf(), 0);
  N.GetRecordMode = grmNext;
  Table->IndexManager()->GetRecordBuffer(Session.SessionID, N);
  EXPECT_EQ(N.GetRecordResult, grrEOF);
  EXPECT_TRUE(N.LastPosition);
  N.GetRecordMode = grmCurrent;
  EXPECT_EQ(NativeCodeOf([&] { I->GetRecordBuffer(Session.SessionID, N); }), 20053);
  // A bitmap hiding the first record in index order numbers the second 1.
  TMdbRecordBitmap Bitmap(Table.get());
  for (const auto& R : Scan(I, true)) Bitmap.ShowRecord(Rid(R));
  const TMdbRecordID Top = I->GetRecordIDByRecNo(Session.SessionID, 1, nullptr);
  const TMdbRecordID Second = I->GetRecordIDByRecNo(Session.SessionID, 2, nullptr);
  Bitmap.HideRecord(Top);
  Bitmap.SetActive(true);
  EXPECT_EQ(I->GetRecordIDByRecNo(Session.SessionID, 1, &Bitmap), Second);
  TMdbNavigationInfo Cur;
  Cur.RecordID = Second;
  Cur.RecordBuffer = Buf.data();
  Table->RecordManager()->GetRecordBuffer(Cur);
  EXPECT_EQ(I->GetRecNoByRecordID(Session.SessionID, Second, Buf.data(), &Bitmap), 1);
}

// One session walks the index (in both directions) while another adds and removes keys all over it,
// growing and shrinking the tree by levels, with some of its changes cancelled. The walker's cached
// position is kept across those changes and must still lead to the true neighbour of its record in
// (key, record id) order every time.
TEST_F(MdbBTreeTest, CachedPositionsFollowReshapingByAnotherSession) {
  LongKeys = true;
  AddIndex(u"ByL", {{u"L"}});
  Create();
  auto* C = Open();
  std::mt19937 Rng(777);
  using TEntry = std::pair<std::int32_t, std::pair<std::int32_t, std::int32_t>>;  // key, record id
  std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> KeyOf;
  std::set<TEntry> InIndex;
  auto Entry = [&](const TMdbRecordID& R) {
    const std::int32_t Page = R.PageNo, Item = R.PageItemNo;
    return TEntry{KeyOf.at({Page, Item}), {Page, Item}};
  };
  for (std::int32_t n = 0; n < 900; ++n) {
    const std::int32_t k = static_cast<std::int32_t>(Rng() % 300);
    auto R = Record(k);
    ASSERT_TRUE(Insert(C, R));
    const std::int32_t Page = C->CurrentRecordID().PageNo, Item = C->CurrentRecordID().PageItemNo;
    KeyOf[{Page, Item}] = k;
    InIndex.insert(Entry(C->CurrentRecordID()));
  }
  TMdbBTreeIndex* I = Index();
  std::vector<Byte> Buf(static_cast<std::size_t>(Table->FieldDefs().RecordSize()) + 8);
  TMdbNavigationInfo N;
  N.IndexID = I->IndexDef().ObjectID();
  N.RecordBuffer = Buf.data();
  std::optional<TEntry> At;
  std::int32_t MinDepth = 32, MaxDepth = 0;
  for (int Round = 0; Round < 120; ++Round) {
    // The other session's changes: never the walker's own record.
    const auto Before = InIndex;
    const bool Shrink = (Round / 20) % 2 == 1;
    const int Ops = static_cast<int>(Rng() % 120);
    for (int o = 0; o < Ops; ++o) {
      auto it = KeyOf.begin();
      std::advance(it, Rng() % KeyOf.size());
      const TEntry E{it->second, it->first};
      if (At && E == *At) continue;
      const TMdbRecordID Rid{it->first.first, static_cast<std::uint16_t>(it->first.second)};
      auto R = Record(it->second);
      if (InIndex.count(E) != 0 && (Shrink || Rng() % 2 == 0)) {
        I->DeleteKey(Other.SessionID, R.data(), Rid);
        InIndex.erase(E);
      } else if (InIndex.count(E) == 0 && (!Shrink || Rng() % 4 == 0)) {
        I->InsertKey(Other.SessionID, R.data(), Rid);
        InIndex.insert(E);
      }
    }
    if (Round % 9 == 8) {
      Table->CancelChanges();
      InIndex = Before;
    } else {
      Table->Commit();
    }
    TMdbKeyPath Depth;
    if (I->GetFirstIndexPosition(Session.SessionID, Depth)) {
      MinDepth = std::min(MinDepth, Depth.Count);
      MaxDepth = std::max(MaxDepth, Depth.Count);
    }
    // The walker takes a few steps one way.
    const bool Forward = (Round / 3) % 2 == 0;
    N.GetRecordMode = Forward ? grmNext : grmPrior;
    for (int Step = 0; Step < 4; ++Step) {
      std::optional<TEntry> Want;
      if (!At) {
        // Not started, or past an end: from the end the walk starts at.
        N.FirstPosition = Forward;
        N.LastPosition = !Forward;
        if (!InIndex.empty()) Want = Forward ? *InIndex.begin() : *InIndex.rbegin();
      } else if (Forward) {
        auto it = InIndex.upper_bound(*At);
        if (it != InIndex.end()) Want = *it;
      } else {
        auto it = InIndex.lower_bound(*At);
        if (it != InIndex.begin()) Want = *std::prev(it);
      }
      Table->IndexManager()->GetRecordBuffer(Session.SessionID, N);
      if (!Want) {
        ASSERT_EQ(N.GetRecordResult, Forward ? grrEOF : grrBOF) << Round;
        At.reset();
        break;
      }
      ASSERT_EQ(N.GetRecordResult, grrOK) << Round << " " << Step;
      ASSERT_EQ(Entry(N.RecordID), *Want) << Round << " " << Step;
      At = Want;
    }
  }
  EXPECT_GE(MaxDepth, 3);
  EXPECT_LT(MinDepth, MaxDepth);
  I->CheckIntegrity(Session.SessionID);
}

// An equality scan gives exactly the entries of its key, in either direction, however many leaves they
// span: the first entry comes from the descent itself, each further one from the leaf the scan steps
// onto, and the scan ends at the first entry of another key (or at either end of the index).
TEST_F(MdbBTreeTest, EqualityScansGiveEveryEntryOfTheirKey) {
  AddIndex(u"ByK", {{u"K"}});
  Create();
  TMdbBTreeIndex* I = Index();
  const std::int32_t S = Session.SessionID;
  // Record n has the odd key 501 for n < 1500 (many leaves), else the even key 2 * (n % 1000): once
  // for 0..998, twice for 1000..1998. Inserted in an order that mixes the keys.
  std::map<std::int32_t, std::vector<std::int32_t>> ByKey;
  std::vector<std::int32_t> Order(3000);
  for (std::int32_t n = 0; n < 3000; ++n) Order[static_cast<std::size_t>(n)] = n;
  std::shuffle(Order.begin(), Order.end(), std::mt19937(7));
  for (const std::int32_t n : Order) {
    const std::int32_t K = n < 1500 ? 501 : 2 * (n % 1000);
    auto R = Record(K);
    I->InsertKey(S, R.data(), Rid(n));
    ByKey[K].push_back(n);
  }
  Table->Commit();
  for (auto& [K, Ids] : ByKey) std::sort(Ids.begin(), Ids.end());
  const struct {
    const char* What;
    std::int32_t Key;
  } Cases[] = {
      {"a key on many leaves", 501},
      {"the first key", 0},
      {"the last key", 1998},
      {"a key of two entries", 1200},
      {"a key of one entry", 400},
      {"a missing key between keys", 777},
      {"a missing key before every key", -5},
      {"a missing key after every key", 5000},
  };
  for (const auto& C : Cases) {
    for (const bool Forward : {true, false}) {
      SCOPED_TRACE(std::string(C.What) + (Forward ? " forward" : " backward"));
      auto SK = Record(C.Key);
      TMdbScanSearchCondition Start;
      Start.Condition = scEqual;
      Start.KeyRecordBuffer = SK.data();
      Start.KeyFieldCount = 1;
      void* Info = I->CreateSearchInfo();
      std::vector<std::int32_t> Got;
      TMdbRecordID Id;
      for (bool Restart = true; I->FindRecord(S, Restart, Forward, &Start, nullptr, SK.data(), Id, Info); Restart = false)
        Got.push_back(Id.PageNo);
      I->FreeSearchInfo(Info);
      std::vector<std::int32_t> Want = ByKey.count(C.Key) != 0 ? ByKey[C.Key] : std::vector<std::int32_t>{};
      if (!Forward) std::reverse(Want.begin(), Want.end());
      EXPECT_EQ(Got, Want);
    }
  }
}

TEST_F(MdbBTreeTest, RangeScansAndEstimates) {
  AddIndex(u"ByK", {{u"K"}});
  Create();
  TMdbBTreeIndex* I = Index();
  const std::int32_t S = Session.SessionID;
  // Keys 0..999, each twice.
  for (std::int32_t n = 0; n < 2000; ++n) {
    auto R = Record(n % 1000);
    I->InsertKey(S, R.data(), Rid(n));
  }
  Table->Commit();
  auto Run = [&](TMdbSearchCondition StartOp, std::int32_t StartKey, std::optional<std::pair<TMdbSearchCondition, std::int32_t>> End,
                 bool Forward) {
    auto SK = Record(StartKey);
    std::vector<Byte> EK;
    TMdbScanSearchCondition Start, Stop;
    Start.Condition = StartOp;
    Start.KeyRecordBuffer = SK.data();
    Start.KeyFieldCount = 1;
    if (End) {
      EK = Record(End->second);
      Stop.Condition = End->first;
      Stop.KeyRecordBuffer = EK.data();
      Stop.KeyFieldCount = 1;
    }
    void* Info = I->CreateSearchInfo();
    std::vector<std::int32_t> Keys;
    TMdbRecordID Id;
    bool Restart = true;
    while (I->FindRecord(S, Restart, Forward, &Start, End ? &Stop : nullptr, SK.data(), Id, Info)) {
      Keys.push_back(Id.PageNo % 1000);
      Restart = false;
    }
    EXPECT_EQ(NativeCodeOf([&] { I->FindRecord(S, true, Forward, &Start, nullptr, SK.data(), Id, Info); }),
              Keys.empty() ? -1 : 20078);
    I->FreeSearchInfo(Info);
    return Keys;
  };
  auto ge10 = Run(scGreaterEqual, 10, std::nullopt, true);
  ASSERT_EQ(ge10.size(), 1980u);
  EXPECT_EQ(ge10.front(), 10);
  EXPECT_EQ(ge10.back(), 999);
  EXPECT_EQ(Run(scEqual, 10, std::nullopt, true), (std::vector<std::int32_t>{10, 10}));
  EXPECT_EQ(Run(scGreater, 10, std::make_pair(scLowerEqual, 12), true), (std::vector<std::int32_t>{11, 11, 12, 12}));
  EXPECT_EQ(Run(scLower, 3, std::nullopt, false), (std::vector<std::int32_t>{2, 2, 1, 1, 0, 0}));
  EXPECT_TRUE(Run(scGreater, 999, std::nullopt, true).empty());

  // A scan continued from a record before its start yields the start first, in both directions.
  for (bool Forward : {true, false}) {
    auto SK = Record(500);
    TMdbScanSearchCondition Start;
    Start.Condition = Forward ? scGreaterEqual : scLowerEqual;
    Start.KeyRecordBuffer = SK.data();
    Start.KeyFieldCount = 1;
    auto Cur = Record(Forward ? 3 : 900);
    TMdbRecordID Id = Rid(Forward ? 3 : 900);
    void* Info = I->CreateSearchInfo();
    ASSERT_TRUE(I->FindRecord(S, false, Forward, &Start, nullptr, Cur.data(), Id, Info));
    EXPECT_EQ(Id.PageNo % 1000, 500) << Forward;
    I->FreeSearchInfo(Info);
  }

  auto Lo = Record(5), Hi = Record(10), Far = Record(2000);
  TMdbScanSearchCondition G, L, Beyond;
  G.Condition = scGreater;
  G.KeyRecordBuffer = Lo.data();
  G.KeyFieldCount = 1;
  L.Condition = scLower;
  L.KeyRecordBuffer = Hi.data();
  L.KeyFieldCount = 1;
  Beyond.Condition = scGreater;
  Beyond.KeyRecordBuffer = Far.data();
  Beyond.KeyFieldCount = 1;
  const Int64 Est = I->GetApproxRangeRecordCount(S, 2000, &L, &G);
  EXPECT_GE(Est, 6);
  EXPECT_LE(Est, 10);
  EXPECT_EQ(I->GetApproxRangeRecordCount(S, 2000, &Beyond, &L), 0);
  EXPECT_EQ(I->CompareConditions(&G, &L), -1);
  EXPECT_EQ(I->CompareConditions(&L, &G), 1);
}

// An index build that fails part way (here: the pages run out) gives back the pages it took.
TEST_F(MdbBTreeTest, AFailedIndexBuildLeavesNoPagesBehind) {
  Create();
  auto* C = Open();
  for (std::int32_t k = 0; k < 1500; ++k) {
    auto R = Record(k);
    ASSERT_TRUE(Insert(C, R));
  }
  const std::int32_t Before = Table->Pages()->PageCount();
  TMdbIndexDef Def;
  Def.SetName(u"Late");
  TMdbIndexColumn Col;
  Col.FieldName = u"K";
  Def.FIndexColumns.push_back(Col);
  Table->Pages()->FailAfter = 3;
  EXPECT_EQ(NativeCodeOf([&] { Table->IndexManager()->CreateIndex(C, &Def); }), 12366);
  Table->Pages()->FailAfter = -1;
  Table->Commit();
  EXPECT_EQ(Table->IndexManager()->IndexDefs().Count(), 0);
  EXPECT_EQ(Table->Pages()->PageCount(), Before);
  // The same index builds whole afterwards.
  Table->IndexManager()->CreateIndex(C, &Def);
  Table->Commit();
  Index()->CheckIntegrity(Session.SessionID);
  EXPECT_EQ(Scan(Index(), true).size(), 1500u);
}

TEST_F(MdbBTreeTest, IndexBuildDropEmptyAndLoadedPageChecks) {
  Create();
  auto* C = Open();
  for (std::int32_t k = 0; k < 1500; ++k) {
    auto R = Record(1500 - k);
    ASSERT_TRUE(Insert(C, R));
  }
  TMdbIndexDef Def;
  Def.SetName(u"Late");
  TMdbIndexColumn Col;
  Col.FieldName = u"K";
  Def.FIndexColumns.push_back(Col);
  const std::int32_t Id = Table->IndexManager()->CreateIndex(C, &Def);
  Table->Commit();
  TMdbBTreeIndex* I = Index();
  EXPECT_EQ(I->IndexDef().ObjectID(), Id);
  I->CheckIntegrity(Session.SessionID);
  const auto All = Scan(I, true);
  ASSERT_EQ(All.size(), 1500u);
  EXPECT_EQ(All.front(), 1499);  // key 1 was posted last
  CheckLoadedIndexPages(Table.get(), Table->Pages(), Table->IndexManager()->IndexDefs());

  // Corrupted pages are refused before any index walks them.
  const std::int32_t Root = I->IndexDef().FRootPageNo;
  Byte* RootBytes = Table->Pages()->StoredPage(Root);
  const auto Saved = std::vector<Byte>(RootBytes, RootBytes + 4096);
  const struct {
    std::size_t At;
    std::vector<Byte> Bytes;
  } Cuts[] = {
      {14, {0xFF, 0x01}},                     // more entries than a page holds
      {12, {0x06, 0x00}},                     // a key size not the definition's
      {0, {0x00}},                            // the root not marked as root
      {23, {0xE7, 0x03, 0x00, 0x00}},         // a child page that is not allocated
      {23, {static_cast<Byte>(Root), static_cast<Byte>(Root >> 8), 0, 0}},  // a child that is the root
  };
  for (const auto& Cut : Cuts) {
    std::memcpy(RootBytes, Saved.data(), 4096);
    std::memcpy(RootBytes + Cut.At, Cut.Bytes.data(), Cut.Bytes.size());
    EXPECT_EQ(NativeCodeOf([&] { CheckLoadedIndexPages(Table.get(), Table->Pages(), Table->IndexManager()->IndexDefs()); }),
              20028)
        << Cut.At;
  }
  std::memcpy(RootBytes, Saved.data(), 4096);

  const std::int32_t Before = Table->Pages()->GetPageCount();
  EXPECT_GT(Before, 3);
  Table->IndexManager()->EmptyIndex(Session.SessionID, Id);
  Table->Commit();
  EXPECT_EQ(Table->Pages()->GetPageCount(), 1);
  EXPECT_TRUE(Scan(Index(), true).empty());
  Table->IndexManager()->DropIndex(Session.SessionID, Id);
  Table->Commit();
  EXPECT_EQ(Table->Pages()->GetPageCount(), 0);
  EXPECT_EQ(Table->IndexManager()->IndexDefs().Count(), 0);
}

// A key is made from the bytes a record holds for each column. A large text holds there only a
// reference to its characters and a byte string has no order: no key takes either, alone or beside
// another column, and the refusal (20040) names the index, the column and its type, before any page is
// taken. Every other type is taken.
TEST_F(MdbBTreeTest, NoKeyTakesALargeTextOrAByteString) {
  const struct {
    TMdbAdvancedFieldType Type;
    std::int32_t Size;
    const char* Shown;  // "": taken
  } Types[] = {
      {aftChar, 4, ""},       {aftString, 4, ""},  {aftWideChar, 4, ""},   {aftWideString, 4, ""},      {aftShortint, 0, ""},
      {aftSmallint, 0, ""},   {aftInteger, 0, ""}, {aftLargeint, 0, ""},   {aftByte, 0, ""},            {aftWord, 0, ""},
      {aftCardinal, 0, ""},   {aftSingle, 0, ""},  {aftDouble, 0, ""},     {aftExtended, 0, ""},        {aftBoolean, 0, ""},
      {aftCurrency, 0, ""},   {aftDate, 0, ""},    {aftTime, 0, ""},       {aftDateTime, 0, ""},        {aftTimeStamp, 0, ""},
      {aftBytes, 4, "BYTES"}, {aftVarBytes, 4, "VARBYTES"}, {aftBlob, 0, "BLOB"}, {aftGraphic, 0, "GRAPHIC"},
      {aftMemo, 0, "MEMO"},   {aftFormattedMemo, 0, "FORMATTEDMEMO"}, {aftWideMemo, 0, "WIDEMEMO"},
  };
  std::vector<String> Names;
  for (const auto& T : Types) {
    Names.push_back(UTF8ToString("X" + std::to_string(Names.size())));
    ::AddField(Fields, Names.back().c_str(), T.Type, T.Size);
  }
  Create();
  auto* C = Open();
  for (std::int32_t k = 0; k < 3; ++k) {
    auto R = Record(k);
    ASSERT_TRUE(Insert(C, R));
  }
  Table->Commit();
  for (std::size_t t = 0; t < std::size(Types); ++t) {
    SCOPED_TRACE(StringToUTF8(Names[t]));
    for (const bool Beside : {false, true}) {
      TMdbIndexDef Def;
      Def.SetName(u"ByX");
      SetColumns(Def, Beside ? std::vector<TColumn>{{u"K"}, {Names[t].c_str(), true}} : std::vector<TColumn>{{Names[t].c_str()}});
      const std::int32_t Pages = Table->Pages()->PageCount();
      std::string Message;
      try {
        Table->IndexManager()->CreateIndex(C, &Def);
      } catch (const EMdbException& E) {
        EXPECT_EQ(E.NativeError, 20040);
        Message = StringToUTF8(E.Message());
      }
      Table->Commit();
      if (*Types[t].Shown == 0) {
        EXPECT_EQ(Message, "");
        EXPECT_EQ(Scan(Index(), true).size(), 3u);
        Table->IndexManager()->DropIndex(Session.SessionID, Def.ObjectID());
        Table->Commit();
      } else {
        EXPECT_EQ(Message, "Index 'ByX' cannot be made on column '" + StringToUTF8(Names[t]) + "' of type " + Types[t].Shown +
                               ": an index key holds no large text and no byte string - Native error: 20040");
      }
      EXPECT_EQ(Table->IndexManager()->IndexDefs().Count(), 0);
      EXPECT_EQ(Table->Pages()->PageCount(), Pages);
    }
  }
}

// A key part of a byte string (none is laid out: 20040 above) compares with nothing, its own kind
// included, as every comparison of one is refused (30044, naming the type twice); a type without an
// order stays 30047.
TEST_F(MdbBTreeTest, AKeyPartOfAByteStringMeetsNoValue) {
  const Byte A[5] = {0, 'a', 'b', 0, 0}, B[5] = {0, 'a', 'c', 0, 0};
  for (const TMdbBaseFieldType T : {bftBlob, bftBytes, bftVarBytes, bftUnknown}) {
    TMdbBTreeKeyRef K;
    K.Parts = {TMdbKeyPart{0, 0, 0, 5, T, false, false}};
    K.SetCompareFieldCount(0);
    try {
      K.CompareKeys(A, B);
      ADD_FAILURE() << static_cast<int>(T);
    } catch (const EMdbException& E) {
      const String Name = BaseFieldTypeNameW(T);
      if (T == bftUnknown) {
        EXPECT_EQ(E.NativeError, 30047);
      } else {
        EXPECT_EQ(E.Message(), u"Cannot compare Incompatible DataTypes: '" + Name + u"' and '" + Name + u"' - Native error: 30044");
      }
    }
  }
}

// An index built from a full table at once (keys sorted once, pages written from the leaves up)
// holds what inserting the same keys one by one holds, in the same order: equal keys in record-id
// order, NULL first (last when descending), text by its collation, with or without case. The built
// tree then takes and gives up keys as any other.
TEST_F(MdbBTreeTest, BuildingAtOnceEqualsInsertingOneByOne) {
  // Texts that share their first eight sort-key bytes, differ only in case, or are empty beside NULL.
  const char* Texts[] = {"abc", "ABC", "Abd", nullptr, "abd", "b", "B", "abcdefgh1", "ABCDEFGH2", "abcdefgh", ""};
  const char16_t* Wides[] = {u"x", u"X", nullptr, u"y1", u"Y1", u"z"};
  // Row r: many equal keys and NULLs in every column.
  const auto Row = [&](std::int32_t r) {
    const std::optional<std::int32_t> K = r % 11 == 0 ? std::nullopt : std::optional<std::int32_t>((r * 7919) % 37 - 18);
    return Record(K, Texts[(r * 13) % std::size(Texts)], Wides[(r * 5) % 6]);
  };
  struct Case {
    const char* What;
    std::vector<TColumn> Columns;
    std::int32_t Rows;
    bool LongKeys = false;
    // One-letter texts in the first rows and ten-letter ones after them: the sort keys outgrow the
    // room their first ones suggested.
    bool ShortTextsFirst = false;
  };
  const char* Short[] = {"q", "Q", nullptr, "p"};
  const char* Long[] = {"qqqqqqqqq1", "QQQQQQQQQ1", "pppppppppp", nullptr, "qqqqqqqqq2", "PPPPPPPPPP"};
  const std::int32_t LeafCapacity = (4096 - kBTreeNodeHeaderSize) / (5 + kBTreeLeafReferenceSize);
  const Case Cases[] = {
      {"integer, two levels", {{u"K"}}, 3000},
      {"integer descending", {{u"K", true}}, 3000},
      {"no rows", {{u"K"}}, 0},
      {"one row", {{u"K"}}, 1},
      {"one full page", {{u"K"}}, LeafCapacity},
      {"one page and one key", {{u"K"}}, LeafCapacity + 1},
      {"text", {{u"S"}}, 2000},
      {"text without case", {{u"S", false, true}}, 2000},
      {"text descending", {{u"S", true}}, 2000},
      {"text without case descending, then integer", {{u"S", true, true}, {u"K"}}, 2000},
      {"wide text descending, then integer", {{u"W", true}, {u"K"}}, 2000},
      {"integer, then text without case descending", {{u"K"}, {u"S", true, true}}, 2000},
      {"long keys, three levels", {{u"L"}}, 800, true},
      {"text, longer after the first rows", {{u"S"}}, 3000, false, true},
      {"text without case descending, longer after the first rows", {{u"S", true, true}}, 3000, false, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    LongKeys = C.LongKeys;
    const auto RowOf = [&](std::int32_t r) {
      if (C.ShortTextsFirst) return Record(r % 5, r < 300 ? Short[(r * 3) % std::size(Short)] : Long[(r * 5) % std::size(Long)]);
      return LongKeys ? Record((r * 7) % 97) : Row(r);
    };
    IndexOneByOneAndAtOnce(C.Columns, C.Rows, RowOf);
    const std::int32_t S = Session.SessionID;
    ExpectSameIndexes(static_cast<std::size_t>(C.Rows));
    CheckLoadedIndexPages(Table.get(), Table->Pages(), Table->IndexManager()->IndexDefs());
    // Keys in and out of the full pages: splits and merges from the built shape.
    if (C.Rows == 0) continue;
    for (TMdbBTreeIndex* I : {Index(0), Index(1)}) {
      for (std::int32_t r = 0; r < C.Rows; r += 3) I->DeleteKey(S, RowOf(r).data(), Rid(r));
      for (std::int32_t r = 0; r < 200; ++r) I->InsertKey(S, RowOf(r * 17).data(), Rid(C.Rows + r));
    }
    Table->Commit();
    ExpectSameIndexes(static_cast<std::size_t>(C.Rows - (C.Rows + 2) / 3 + 200));
  }
}

// Keys whose first part is a number that repeats, its values spread over many bits: a built index
// orders each run of equal first parts by the parts after it exactly as inserting one by one does,
// with NULL beside the values that share its place at the bottom (NaN, the lowest 64-bit integer),
// -0 equal to 0, and either direction.
TEST_F(MdbBTreeTest, BuildingAtOnceOrdersRepeatedNumbersByTheNextParts) {
  AddField(u"D", aftDouble);
  AddField(u"X", aftLargeint);
  const auto RowOf = [&](std::int32_t r) {
    const std::optional<std::int32_t> K = r % 11 == 0 ? std::nullopt : std::optional<std::int32_t>((r * 7919) % 37 - 18);
    const char* Texts[] = {"b", nullptr, "a", "B"};
    std::vector<Byte> R = Record(K, Texts[(r * 3) % 4]);
    const TMdbFieldDefs& F = Table->FieldDefs();
    SetRecordFieldNull(R.data(), 4, true);
    SetRecordFieldNull(R.data(), 5, true);
    if (r % 13 != 0) {
      double D = ((r * 7919) % 23 - 11) * 1234.567;
      if (r % 17 == 0) D = std::numeric_limits<double>::quiet_NaN();
      if (r % 19 == 0) D = -0.0;
      std::memcpy(&R[F.GetDef(4)->FMemoryOffset], &D, sizeof(D));
      SetRecordFieldNull(R.data(), 4, false);
    }
    if (r % 7 != 0) {
      // Values spread over the whole range, half of them eleven values that repeat: a sort that
      // skipped any bit of the 64 would misplace some of the others.
      const std::uint64_t Spread = static_cast<std::uint64_t>(r % 2 == 0 ? r : (r * 31) % 11) * 0x9E3779B97F4A7C15ull;
      const std::int64_t X = r % 5 == 0 ? std::numeric_limits<std::int64_t>::min() : static_cast<std::int64_t>(Spread);
      std::memcpy(&R[F.GetDef(5)->FMemoryOffset], &X, sizeof(X));
      SetRecordFieldNull(R.data(), 5, false);
    }
    return R;
  };
  struct Case {
    const char* What;
    std::vector<TColumn> Columns;
  };
  const Case Cases[] = {
      {"double, then integer", {{u"D"}, {u"K"}}},
      {"double descending, then integer", {{u"D", true}, {u"K"}}},
      {"double, then integer descending", {{u"D"}, {u"K", true}}},
      {"integer, then double", {{u"K"}, {u"D"}}},
      {"64-bit integer", {{u"X"}}},
      {"64-bit integer, then integer", {{u"X"}, {u"K"}}},
      {"64-bit integer descending, then double descending", {{u"X", true}, {u"D", true}}},
      {"double, then integer, then text", {{u"D"}, {u"K"}, {u"S", true}}},
      {"double, then text", {{u"D"}, {u"S"}}},
  };
  constexpr std::int32_t Rows = 3000;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    IndexOneByOneAndAtOnce(C.Columns, Rows, RowOf);
    ExpectSameIndexes(static_cast<std::size_t>(Rows));
  }
}

// ---- range walks over many leaves --------------------------------------------------------------------------

namespace {

// One index entry as the walks see it: the record's key (nullopt: NULL) and its record id.
struct TWalkEntry {
  std::optional<std::int32_t> Key;
  std::int32_t Rid;
};

// The index's order of two keys: NULL below every value, a descending index the other way round.
std::int32_t WalkOrder(const std::optional<std::int32_t>& A, const std::optional<std::int32_t>& B, bool Descending) {
  const std::int32_t c = !A && !B ? 0 : !A ? -1 : !B ? 1 : (*A < *B ? -1 : *A > *B ? 1 : 0);
  return Descending ? -c : c;
}

}  // namespace

// A range walk keeps the leaf it stands on between its steps. Whatever the range, it gives the entries
// of the range in index order, in either direction: equal keys over several leaves, ranges that start
// or end on any key (so on every leaf boundary), NULL keys, an ascending and a descending index.
TEST_F(MdbBTreeTest, RangeWalksAcrossLeafBoundaries) {
  LongKeys = true;  // 19 entries a leaf
  AddIndex(u"ByL", {{u"L"}});
  AddIndex(u"ByLDesc", {{u"L", true}});
  Create();
  const std::int32_t S = Session.SessionID;
  // Keys 1..30, each three times, key 13 sixty times more (several leaves), and eight NULLs. (The
  // keys' texts have no sign: a collation may pass over it.)
  std::vector<TWalkEntry> Entries;
  for (std::int32_t n = 0; n < 90; ++n) Entries.push_back({n / 3 + 1, n});
  for (std::int32_t n = 90; n < 150; ++n) Entries.push_back({13, n});
  for (std::int32_t n = 150; n < 158; ++n) Entries.push_back({std::nullopt, n});
  std::vector<std::size_t> Order(Entries.size());
  std::iota(Order.begin(), Order.end(), std::size_t(0));
  std::shuffle(Order.begin(), Order.end(), std::mt19937(11));
  for (const std::size_t e : Order) {
    auto R = Record(Entries[e].Key);
    Index(0)->InsertKey(S, R.data(), Rid(Entries[e].Rid));
    Index(1)->InsertKey(S, R.data(), Rid(Entries[e].Rid));
  }
  Table->Commit();

  std::vector<std::optional<std::int32_t>> Bounds = {std::nullopt};
  for (std::int32_t k = 0; k <= 31; ++k) Bounds.push_back(k);
  struct TOps {
    TMdbSearchCondition Low, High;
  };
  const TOps OpsCases[] = {{scGreaterEqual, scLowerEqual}, {scGreater, scLower}};
  for (const bool Descending : {false, true}) {
    TMdbBTreeIndex* I = Index(Descending ? 1 : 0);
    std::vector<TWalkEntry> Sorted = Entries;
    std::sort(Sorted.begin(), Sorted.end(), [&](const TWalkEntry& A, const TWalkEntry& B) {
      const std::int32_t c = WalkOrder(A.Key, B.Key, Descending);
      return c != 0 ? c < 0 : A.Rid < B.Rid;
    });
    for (std::size_t a = 0; a < Bounds.size(); ++a) {
      for (std::size_t b = 0; b < Bounds.size(); ++b) {
        // Low..High in the index's order.
        const auto& Low = Bounds[a];
        const auto& High = Bounds[b];
        if (WalkOrder(Low, High, Descending) > 0) continue;
        for (const TOps& Ops : OpsCases) {
          for (const bool Forward : {true, false}) {
            auto LowRec = Record(Low), HighRec = Record(High);
            TMdbScanSearchCondition L, H;
            L.Condition = Ops.Low;
            L.KeyRecordBuffer = LowRec.data();
            L.KeyFieldCount = 1;
            H.Condition = Ops.High;
            H.KeyRecordBuffer = HighRec.data();
            H.KeyFieldCount = 1;
            TMdbScanSearchCondition* Start = Forward ? &L : &H;
            TMdbScanSearchCondition* End = Forward ? &H : &L;
            std::vector<std::int32_t> Got, Want;
            for (const TWalkEntry& E : Sorted) {
              const std::int32_t cl = WalkOrder(E.Key, Low, Descending), ch = WalkOrder(E.Key, High, Descending);
              if ((Ops.Low == scGreater ? cl > 0 : cl >= 0) && (Ops.High == scLower ? ch < 0 : ch <= 0))
                Want.push_back(E.Rid);
            }
            if (!Forward) std::reverse(Want.begin(), Want.end());
            TMdbBTreeSearchInfo Info;
            TMdbRecordID Id;
            auto Buf = Record(0);
            for (bool Restart = true; I->FindRecord(S, Restart, Forward, Start, End, Buf.data(), Id, &Info); Restart = false)
              Got.push_back(Id.PageNo);
            EXPECT_EQ(Got, Want) << (Descending ? "descending" : "ascending") << " index, "
                                 << (Low ? std::to_string(*Low) : "NULL") << (Ops.Low == scGreater ? " < k " : " <= k ")
                                 << (High ? std::to_string(*High) : "NULL") << (Ops.High == scLower ? " >" : " >=")
                                 << (Forward ? " forward" : " backward");
          }
        }
      }
    }
    // An equality walk over the key of several leaves, and over the NULLs.
    for (const std::optional<std::int32_t> Key : {std::optional<std::int32_t>(13), std::optional<std::int32_t>()}) {
      for (const bool Forward : {true, false}) {
        auto KeyRec = Record(Key);
        TMdbScanSearchCondition Eq;
        Eq.Condition = scEqual;
        Eq.KeyRecordBuffer = KeyRec.data();
        Eq.KeyFieldCount = 1;
        std::vector<std::int32_t> Got, Want;
        for (const TWalkEntry& E : Sorted)
          if (WalkOrder(E.Key, Key, Descending) == 0) Want.push_back(E.Rid);
        if (!Forward) std::reverse(Want.begin(), Want.end());
        TMdbBTreeSearchInfo Info;
        TMdbRecordID Id;
        for (bool Restart = true; I->FindRecord(S, Restart, Forward, &Eq, nullptr, KeyRec.data(), Id, &Info); Restart = false)
          Got.push_back(Id.PageNo);
        EXPECT_EQ(Got, Want) << Descending << Forward << Key.has_value();
      }
    }
  }
}

// A walk over its session's pending keys (leaves of its own, split by them) whose change set is
// cancelled part way: the walk goes on over the committed entries beyond the last one it gave, each
// once and in order, none of the cancelled ones among them; a walk whose session's change set is
// applied part way goes on over the entries as they are then.
TEST_F(MdbBTreeTest, AWalkGoesOnWhenItsSessionsChangeSetEnds) {
  LongKeys = true;
  const std::int32_t S = Session.SessionID;
  struct Case {
    const char* What;
    bool Forward;
    bool Applied;
  };
  const Case Cases[] = {{"forward, cancelled", true, false},
                        {"backward, cancelled", false, false},
                        {"forward, applied", true, true},
                        {"backward, applied", false, true}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TMdbBTreeIndex* I = FreshIndexOnL();
    // Committed: even keys 0..118; pending: the odd keys between them.
    for (std::int32_t k = 0; k < 120; k += 2) I->InsertKey(S, Record(k).data(), Rid(k));
    Table->Commit();
    for (std::int32_t k = 1; k < 120; k += 2) I->InsertKey(S, Record(k).data(), Rid(k));
    auto KeyRec = Record(C.Forward ? 0 : 119);
    TMdbScanSearchCondition Start;
    Start.Condition = C.Forward ? scGreaterEqual : scLowerEqual;
    Start.KeyRecordBuffer = KeyRec.data();
    Start.KeyFieldCount = 1;
    TMdbBTreeSearchInfo Info;
    TMdbRecordID Id;
    std::vector<std::int32_t> Got;
    for (bool Restart = true; Got.size() < 40 && I->FindRecord(S, Restart, C.Forward, &Start, nullptr, KeyRec.data(), Id, &Info);
         Restart = false)
      Got.push_back(Id.PageNo);
    ASSERT_EQ(Got.size(), 40u);
    if (C.Applied) Table->Commit();
    else Table->CancelChanges();
    EXPECT_NO_THROW(while (I->FindRecord(S, false, C.Forward, &Start, nullptr, KeyRec.data(), Id, &Info))
                        Got.push_back(Id.PageNo));
    std::vector<std::int32_t> Want;
    for (std::int32_t k = 0; k < 120; ++k)
      if (k % 2 == 0 || C.Applied || (C.Forward ? k < 40 : k >= 80)) Want.push_back(k);
    if (!C.Forward) std::reverse(Want.begin(), Want.end());
    EXPECT_EQ(Got, Want);
  }
}

// A walk during which its session deletes the entries it has passed (a statement deleting the rows
// it reads, in a transaction: the leaves become the session's own copies and shrink or merge under
// the walk) still gives every entry of its range once, in order.
TEST_F(MdbBTreeTest, AWalkGivesEveryEntryWhileItsPassedEntriesAreDeleted) {
  LongKeys = true;
  AddIndex(u"ByL", {{u"L"}});
  const std::int32_t S = Session.SessionID;
  struct Case {
    const char* What;
    TMdbSearchCondition Op;
    std::int32_t Key;
    bool Forward;
    std::vector<std::int32_t> Want;  // keys, in walk order
  };
  // Keys 0..39, each three times.
  const auto Keys = [](std::int32_t From, std::int32_t To, bool Up) {
    std::vector<std::int32_t> K;
    for (std::int32_t k = From; k <= To; ++k)
      for (int t = 0; t < 3; ++t) K.push_back(k);
    if (!Up) std::reverse(K.begin(), K.end());
    return K;
  };
  const Case Cases[] = {
      {"keys from 5 up", scGreaterEqual, 5, true, Keys(5, 39, true)},
      {"keys below 30 down", scLower, 30, false, Keys(0, 29, false)},
      {"one key", scEqual, 7, true, Keys(7, 7, true)},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TMdbBTreeIndex* I = FreshIndexOnL();
    for (std::int32_t n = 0; n < 120; ++n) {
      auto R = Record(n / 3);
      I->InsertKey(S, R.data(), Rid(n));
    }
    Table->Commit();
    auto KeyRec = Record(C.Key);
    TMdbScanSearchCondition Start;
    Start.Condition = C.Op;
    Start.KeyRecordBuffer = KeyRec.data();
    Start.KeyFieldCount = 1;
    TMdbBTreeSearchInfo Info;
    TMdbRecordID Id;
    std::vector<std::int32_t> Got;
    for (bool Restart = true; I->FindRecord(S, Restart, C.Forward, &Start, nullptr, KeyRec.data(), Id, &Info);
         Restart = false) {
      Got.push_back(Id.PageNo / 3);
      auto R = Record(Id.PageNo / 3);
      I->DeleteKey(S, R.data(), Id);
    }
    EXPECT_EQ(Got, C.Want);
    I->CheckIntegrity(S);
  }
}
