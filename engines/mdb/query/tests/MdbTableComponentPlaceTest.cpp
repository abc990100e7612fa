// Where a table component stands once another session changed rows around it: whichever way the
// component came to its row (Locate, GotoKey, a bookmark), Next and Prior go on from that row after
// another session deleted it, in every order the component can walk; a bookmark of a removed row is
// refused as a row not found; a search of a ranged component beside another session's open
// transaction finds its row or finds none. The other session runs on a thread of its own (an engine
// session's id is its thread's) and the two take turns, each job of the other handed over and waited
// for within a bound.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MdbQueryTestSupport.h"
#include "MdbTestClient.h"
#include "MdbThreadsTestSupport.h"
#include "platform/db/testing/VectorDataSet.h"

namespace {

using TClient = TMdbTestClient;

// A client on a thread of its own that runs the jobs it is handed, one at a time. Run waits for the
// job; one that does not end within the threads' bound ends the binary, naming the test, as a hung
// run of threads does. A job's failure is raised by Run.
class TOtherSession {
 public:
  TOtherSession() : FThread([this] { Serve(); }) {}
  ~TOtherSession() {
    {
      const std::lock_guard<std::mutex> G(FLock);
      FStop = true;
    }
    FChanged.notify_all();
    FThread.join();
  }
  TOtherSession(const TOtherSession&) = delete;
  TOtherSession& operator=(const TOtherSession&) = delete;

  void Run(std::function<void(TClient&)> Job) {
    std::unique_lock<std::mutex> G(FLock);
    FJob = std::move(Job);
    FDone = false;
    FChanged.notify_all();
    if (!FChanged.wait_for(G, kMdbThreadsBound, [&] { return FDone; })) {
      std::fprintf(stderr, "the other session's job did not end within %lld s\n",
                   static_cast<long long>(kMdbThreadsBound.count()));
      std::fflush(stderr);
      std::_Exit(3);
    }
    if (!FFailure.empty()) throw std::runtime_error(std::exchange(FFailure, std::string()));
  }
  int Exec(const std::string& SQL) {
    int Rows = 0;
    Run([&](TClient& C) { Rows = C.Exec(SQL); });
    return Rows;
  }

 private:
  void Serve() {
    std::unique_ptr<TClient> C;
    for (;;) {
      std::function<void(TClient&)> Job;
      {
        std::unique_lock<std::mutex> G(FLock);
        FChanged.wait(G, [&] { return FStop || FJob; });
        if (FStop) break;
        Job = std::move(FJob);
        FJob = nullptr;
      }
      std::string Failure;
      try {
        if (!C) C = std::make_unique<TClient>("Other");
        Job(*C);
      } catch (const Exception& E) {
        Failure = StringToUTF8(E.Message());
      } catch (const std::exception& E) {
        Failure = E.what();
      }
      const std::lock_guard<std::mutex> G(FLock);
      FFailure = Failure;
      FDone = true;
      FChanged.notify_all();
    }
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  std::function<void(TClient&)> FJob;  // guarded by FLock, as the three below
  bool FDone = false;
  bool FStop = false;
  std::string FFailure;
  std::thread FThread;  // last: it starts once the rest stands
};

// A table component that runs Hook once as it comes to a row otherwise than by a step: once its cursor
// went to a bookmark's record, or else just before it reads the record its cursor stands on (the read
// that ends a search, a refresh, a resync or a move by number). Another session's change then falls
// between the two, as it may on another thread.
class THookedTable : public TMdbTable {
 public:
  using TMdbTable::TMdbTable;
  std::function<void()> Hook;

 protected:
  void CursorGotoBookmark(TConstValueBuffer Bookmark) override {
    TMdbTable::CursorGotoBookmark(Bookmark);
    RunHook();
  }
  TFetchResult FetchRecord(TRecordBuffer Buffer, TFetchMode Mode, bool DoCheck) override {
    if (Mode == fmCurrent) RunHook();
    return TMdbTable::FetchRecord(Buffer, Mode, DoCheck);
  }

 private:
  void RunHook() {
    if (Hook) std::exchange(Hook, nullptr)();
  }
};

class MdbTableComponentPlaceTest : public MdbSqlTest {
 protected:
  // cur: id 1..9, v = 100 - 10 id (so that cur_v's order walks the ids backwards), k = id.
  static void MakeRows(TClient& C) {
    C.Exec("CREATE TABLE cur (id INTEGER PRIMARY KEY, k INTEGER, v INTEGER)");
    C.Exec("CREATE INDEX cur_v ON cur (v)");
    for (int Id = 1; Id <= 9; ++Id)
      C.Exec("INSERT INTO cur VALUES (" + std::to_string(Id) + ", " + std::to_string(Id) + ", " +
             std::to_string(100 - 10 * Id) + ")");
  }
  // A table component of the walking client on cur, open.
  template <class TTable = TMdbTable>
  static std::unique_ptr<TTable> OpenCur() {
    auto T = std::make_unique<TTable>(nullptr);
    T->SetSessionName("Walker");
    T->SetDatabaseName("MEMORY");
    T->SetTableName(u"cur");
    T->Open();
    return T;
  }
  static int Id(TMdbTable& T) { return T.FieldByName(u"id")->AsInteger(); }
  // A range of T's index (on id or on v) over the rows of ids 2..8.
  static void RangeOverTwoToEight(TMdbTable& T, const String& Fields) {
    const bool ById = Fields == u"id";
    T.SetRangeStart();
    T.FieldByName(Fields)->SetAsInteger(ById ? 2 : 20);
    T.SetRangeEnd();
    T.FieldByName(Fields)->SetAsInteger(ById ? 8 : 80);
    T.ApplyRange();
  }
};

// The component reaches row 5 by Locate, GotoKey or a bookmark, in the primary key's order, cur_v's or
// the records' order, within a range or a filter or not; another session deletes row 5; a step either
// way lands on the row beside it, and a step back on the row beside it on the other side.
TEST_F(MdbTableComponentPlaceTest, NextAndPriorGoOnFromARowAnotherSessionDeleted) {
  enum TWay { Locate, GotoKey, GotoBookmark };
  const struct {
    TWay Way;
    const char* Name;
  } Ways[] = {{Locate, "Locate"}, {GotoKey, "GotoKey"}, {GotoBookmark, "GotoBookmark"}};
  const struct {
    const char16_t* Fields;  // the component's index fields; empty: the records' order
    int Before, After;       // the rows beside row 5 in that order
    bool Ranged = false;     // id or v between those of ids 2 and 8
    const char16_t* Filter = u"";
  } Orders[] = {{u"id", 4, 6},       {u"v", 6, 4},       {u"", 4, 6},
                {u"id", 4, 6, true}, {u"v", 6, 4, true}, {u"", 4, 6, false, u"k > 1"}, {u"v", 6, 4, false, u"k < 9"}};
  for (const auto& W : Ways) {
    for (const auto& O : Orders) {
      if (W.Way == GotoKey && O.Fields[0] == 0) continue;
      for (const bool Forward : {true, false}) {
        SCOPED_TRACE(std::string(W.Name) + " in the order of '" + StringToUTF8(O.Fields) + "'" +
                     (O.Ranged ? " ranged" : "") + (O.Filter[0] != 0 ? " filtered" : "") + ", " +
                     (Forward ? "Next" : "Prior"));
        TClient Walker("Walker");
        TOtherSession Other;
        Other.Run(MakeRows);
        std::unique_ptr<TMdbTable> T = OpenCur();
        T->SetIndexFieldNames(O.Fields);
        if (O.Ranged) RangeOverTwoToEight(*T, O.Fields);
        if (O.Filter[0] != 0) {
          T->SetFilterText(O.Filter);
          T->SetFiltered(true);
        }
        TBookmark Five;
        for (T->First(); !T->Eof() && Id(*T) != 5; T->Next()) {
        }
        ASSERT_FALSE(T->Eof());
        Five = T->GetBookmark();
        T->First();
        switch (W.Way) {
          case Locate: ASSERT_TRUE(T->Locate(u"k", Variant(5), {})); break;
          case GotoKey:
            T->SetKey();
            T->FieldByName(O.Fields)->SetAsInteger(O.Fields == String(u"id") ? 5 : 50);
            ASSERT_TRUE(T->GotoKey());
            break;
          case GotoBookmark: T->GotoBookmark(Five); break;
        }
        ASSERT_EQ(Id(*T), 5);
        EXPECT_EQ(Other.Exec("DELETE FROM cur WHERE id = 5"), 1);
        std::vector<int> Met;
        EXPECT_NO_THROW({
          Forward ? T->Next() : T->Prior();
          Met.push_back(Id(*T));
          Forward ? T->Prior() : T->Next();
          Met.push_back(Id(*T));
        });
        EXPECT_EQ(Met, Forward ? std::vector<int>({O.After, O.Before}) : std::vector<int>({O.Before, O.After}));
        T.reset();
        Other.Exec("DROP TABLE cur");
      }
    }
  }
}

// A bookmark of a row another session deleted (committed, or within its open transaction, and then
// maybe a row added that may take its record slot) is refused as "Record not found", the component
// staying on its row, or shows a row the component shows, whose bookmark it is; whatever order, range
// or filter the component has. Either way the component walks on from there.
TEST_F(MdbTableComponentPlaceTest, ABookmarkOfARowAnotherSessionDeletedIsNotFound) {
  struct TRow {
    int Id, K, V;
  };
  const struct {
    const char* Name;
    const char16_t* Fields;
    bool Ranged;  // id or v between those of ids 2 and 8
    const char16_t* Filter;
    std::function<bool(const TRow&)> Shows;
  } Views[] = {
      {"records' order", u"", false, u"", [](const TRow&) { return true; }},
      {"primary key", u"id", false, u"", [](const TRow&) { return true; }},
      {"cur_v", u"v", false, u"", [](const TRow&) { return true; }},
      {"primary key range", u"id", true, u"", [](const TRow& R) { return R.Id >= 2 && R.Id <= 8; }},
      {"cur_v range", u"v", true, u"", [](const TRow& R) { return R.V >= 20 && R.V <= 80; }},
      {"filter", u"", false, u"k > 1", [](const TRow& R) { return R.K > 1; }},
      {"cur_v filter", u"v", false, u"k < 9", [](const TRow& R) { return R.K < 9; }},
  };
  const struct {
    const char* Name;
    bool Open;         // the changes within a transaction left open for the bookmark
    bool Deletes;      // row 5 is deleted first
    const char* Then;  // nullptr: nothing more
    TRow Added;        // the row Then leaves
    bool AsItMoves = false;  // made once the component's cursor went to the bookmark's record
  } Changes[] = {
      {"deleted", false, true, nullptr, {}},
      {"deleted as the cursor moves", false, true, nullptr, {}, true},
      {"deleted, open", true, true, nullptr, {}},
      {"deleted, another shown added", false, true, "INSERT INTO cur VALUES (50, 5, 55)", {50, 5, 55}},
      {"deleted, another hidden added", false, true, "INSERT INTO cur VALUES (60, 0, 1000)", {60, 0, 1000}},
      {"deleted, another shown added, open", true, true, "INSERT INTO cur VALUES (50, 5, 55)", {50, 5, 55}},
      {"deleted, another hidden added, open", true, true, "INSERT INTO cur VALUES (60, 0, 1000)", {60, 0, 1000}},
  };
  for (const auto& V : Views) {
    for (const auto& Change : Changes) {
      SCOPED_TRACE(std::string(V.Name) + ", " + Change.Name);
      TClient Walker("Walker");
      TOtherSession Other;
      Other.Run(MakeRows);
      std::vector<TRow> Rows;
      for (int Id = 1; Id <= 9; ++Id) Rows.push_back({Id, Id, 100 - 10 * Id});
      std::unique_ptr<THookedTable> T = OpenCur<THookedTable>();
      T->SetIndexFieldNames(V.Fields);
      if (V.Ranged) RangeOverTwoToEight(*T, V.Fields);
      if (V.Filter[0] != 0) {
        T->SetFilterText(V.Filter);
        T->SetFiltered(true);
      }
      for (T->First(); !T->Eof() && Id(*T) != 5; T->Next()) {
      }
      ASSERT_FALSE(T->Eof());
      const TBookmark Five = T->GetBookmark();
      T->First();
      const int Standing = Id(*T);
      const auto Make = [&] {
        if (Change.Open) Other.Exec("START TRANSACTION");
        if (Change.Deletes) {
          EXPECT_EQ(Other.Exec("DELETE FROM cur WHERE id = 5"), 1);
        }
        if (Change.Then != nullptr) Other.Exec(Change.Then);
      };
      if (Change.AsItMoves) T->Hook = Make;
      else Make();
      const std::string Refused = MessageOf([&] { T->GotoBookmark(Five); });
      if (!Refused.empty()) {
        EXPECT_NE(Refused.find("Record not found"), std::string::npos) << Refused;
        EXPECT_EQ(Id(*T), Standing);
      } else {
        // The row that holds the slot now, as the component shows it.
        EXPECT_EQ(T->CompareBookmarks(T->GetBookmark(), Five), 0);
        const TRow Shown{Id(*T), T->FieldByName(u"k")->AsInteger(), T->FieldByName(u"v")->AsInteger()};
        EXPECT_TRUE(V.Shows(Shown)) << Shown.Id;
        EXPECT_TRUE(Shown.Id == Change.Added.Id || (Change.Open && Shown.Id == 5)) << Shown.Id;
        if (Shown.Id == Change.Added.Id) {
          EXPECT_EQ(Shown.K, Change.Added.K);
        }
      }
      std::vector<int> Walked;
      EXPECT_NO_THROW(for (T->Next(); !T->Eof(); T->Next()) Walked.push_back(Id(*T)));
      if (Change.Open) Other.Exec("COMMIT");
      // Afterwards the component shows the rows as they stand, in its order.
      Rows.erase(Rows.begin() + 4);
      if (Change.Then != nullptr) Rows.push_back(Change.Added);
      std::erase_if(Rows, [&](const TRow& R) { return !V.Shows(R); });
      const String Fields(V.Fields);
      std::sort(Rows.begin(), Rows.end(), [&](const TRow& A, const TRow& B) { return Fields == u"v" ? A.V < B.V : A.Id < B.Id; });
      std::vector<int> Want, Shown;
      for (const TRow& R : Rows) Want.push_back(R.Id);
      EXPECT_NO_THROW(for (T->First(); !T->Eof(); T->Next()) Shown.push_back(Id(*T)));
      // The records' order is the slots': a row added may stand anywhere in it.
      if (Fields.empty()) std::sort(Shown.begin(), Shown.end());
      EXPECT_EQ(Shown, Want);
      T.reset();
      Other.Exec("DROP TABLE cur");
    }
  }
}

// Locate on a component ranged over the primary key (its rows listed when the range was applied)
// while another session's open transaction has added a row inside the range and one outside it, and
// once that transaction committed or rolled back: each search finds its row or finds none, a row found
// is the one asked for, and a row committed inside the range since is found.
TEST_F(MdbTableComponentPlaceTest, LocateInARangeBesideAnotherSessionsInsert) {
  for (const bool Commits : {true, false}) {
    SCOPED_TRACE(Commits ? "committed" : "rolled back");
    TClient Walker("Walker");
    TOtherSession Other;
    Other.Run([](TClient& C) {
      C.Exec("CREATE TABLE cur (id INTEGER PRIMARY KEY, k INTEGER, v INTEGER)");
      C.Exec("CREATE INDEX cur_v ON cur (v)");
      for (int Id = 2; Id <= 40; Id += 2)
        C.Exec("INSERT INTO cur VALUES (" + std::to_string(Id) + ", " + std::to_string(Id) + ", " + std::to_string(Id) + ")");
    });
    std::unique_ptr<TMdbTable> T = OpenCur();
    T->SetIndexFieldNames(u"id");
    T->SetRangeStart();
    T->FieldByName(u"id")->SetAsInteger(10);
    T->SetRangeEnd();
    T->FieldByName(u"id")->SetAsInteger(30);
    T->ApplyRange();
    ASSERT_EQ(T->RecordCount(), 11);
    Other.Run([](TClient& C) {
      C.Exec("START TRANSACTION");
      C.Exec("INSERT INTO cur VALUES (21, 21, 21)");
      C.Exec("INSERT INTO cur VALUES (41, 41, 41)");
    });
    for (const bool Open : {true, false}) {
      SCOPED_TRACE(Open ? "open" : "ended");
      if (!Open) Other.Exec(Commits ? "COMMIT" : "ROLLBACK");
      // Found: the row's id; 0: none; -1: the row or none.
      const int Added = Open ? -1 : (Commits ? 21 : 0);
      const struct {
        const char16_t* Field;
        int Value;
        int Found;
      } Searches[] = {{u"id", 20, 20}, {u"k", 20, 20},    {u"v", 22, 22},    {u"id", 10, 10}, {u"id", 30, 30},
                      {u"id", 8, 0},   {u"id", 32, 0},    {u"id", 41, 0},    {u"k", 41, 0},   {u"id", 21, Added},
                      {u"k", 21, Added}, {u"v", 21, Added}};
      for (const auto& S : Searches) {
        SCOPED_TRACE(StringToUTF8(S.Field) + " = " + std::to_string(S.Value));
        bool Found = false;
        EXPECT_NO_THROW(Found = T->Locate(S.Field, Variant(S.Value), {}));
        if (S.Found >= 0) {
          EXPECT_EQ(Found, S.Found > 0);
        }
        if (Found) {
          EXPECT_EQ(T->FieldByName(S.Field)->AsInteger(), S.Value);
          // A step on goes to the next row of the range.
          EXPECT_NO_THROW(T->Next());
          EXPECT_EQ(T->Eof() ? 0 : Id(*T), S.Value >= 30 ? 0 : S.Value % 2 != 0 ? S.Value + 1 : S.Value + 2);
        }
      }
    }
    EXPECT_EQ(T->RecordCount(), Commits ? 12 : 11);
    T.reset();
    Other.Exec("DROP TABLE cur");
  }
}

// Whichever way the component comes to a row without a step (a bookmark, Locate, Lookup, GotoKey,
// Refresh, Resync, RecNo, its master's move), under a range, a filter or both, once another session
// moved a row out of them by an UPDATE, removed it, or moved another row into them (committed, or in
// its transaction still open): the component never shows a row its range and filter do not take as
// the row stands. A bookmark of a row they no longer take is refused as one of a removed row ("Record
// not found", the component staying on its row), a search does not find it, a move by number or a
// refresh lands on a row they take, and a row moved in is found and gone to as a row added since. The
// change comes before the range or filter is applied, after it, or as the component goes to the row
// (once the door did its own work, before the component reads the row).
TEST_F(MdbTableComponentPlaceTest, NoDoorShowsARowItsRangeOrFilterNoLongerTakes) {
  struct TRow {
    int Id, N, K, V;
  };
  // Row i (1..9): id 10 i, n i (what the searches ask for; no change touches it), k 10 i, v 1000 - 100 i
  // (cur_v walks the rows backwards). Each view below takes rows 2..8.
  const auto MakeViewRows = [](TClient& C) {
    C.Exec("CREATE TABLE cur (id INTEGER PRIMARY KEY, n INTEGER, k INTEGER, v INTEGER)");
    C.Exec("CREATE INDEX cur_v ON cur (v)");
    for (int i = 1; i <= 9; ++i)
      C.Exec("INSERT INTO cur VALUES (" + std::to_string(10 * i) + ", " + std::to_string(i) + ", " +
             std::to_string(10 * i) + ", " + std::to_string(1000 - 100 * i) + ")");
  };
  const auto KeyOf = [](const TRow& R, const String& Fields) { return Fields == u"id" ? R.Id : R.V; };
  const auto Between15And85 = [](const TRow& R) { return R.K > 15 && R.K < 85; };
  const struct TView {
    const char* Name;
    const char16_t* Fields;  // the index; empty: the records' order
    int Low, High;           // the range over the index's values; none where Low > High
    const char16_t* Filter;  // a filter text
    bool Handler;            // OnFilterRecord takes k between 15 and 85
    std::function<bool(const TRow&)> Filtered;  // what the filter text and the handler take
  } Views[] = {
      {"primary key range", u"id", 20, 80, u"", false, [](const TRow&) { return true; }},
      {"cur_v range", u"v", 200, 800, u"", false, [](const TRow&) { return true; }},
      {"filter text in the records' order", u"", 1, 0, u"k > 15 AND k < 85", false, Between15And85},
      {"OnFilterRecord in cur_v's order", u"v", 1, 0, u"", true, Between15And85},
      {"cur_v range and filter text", u"v", 200, 900, u"k > 15", false, [](const TRow& R) { return R.K > 15; }},
      {"primary key range, filter text and OnFilterRecord", u"id", 10, 90, u"k < 85", true, Between15And85},
  };
  enum TKind { MovesOut, MovesIn, Removed };
  const struct {
    const char* Name;
    TKind Kind;
    bool Open;  // made within a transaction left open until the door has been used
  } Changes[] = {
      {"row 5 moved out", MovesOut, false}, {"row 5 moved out, open", MovesOut, true},
      {"row 9 moved in", MovesIn, false},   {"row 9 moved in, open", MovesIn, true},
      {"row 5 deleted", Removed, false},    {"row 5 deleted, open", Removed, true},
  };
  const auto ChangeSQL = [](TKind Kind) -> std::string {
    switch (Kind) {
      case MovesOut: return "UPDATE cur SET id = id + 1000, k = k + 1000, v = v + 10000 WHERE n = 5";
      case MovesIn: return "UPDATE cur SET id = 55, k = 55, v = 550 WHERE n = 9";
      case Removed: return "DELETE FROM cur WHERE n = 5";
    }
    return {};
  };
  enum TWhen { BeforeTheView, BeforeTheDoor, AsItGoes };
  const char* const WhenNames[] = {"before the range or filter", "before the door", "as the component goes"};
  enum TDoor { GotoBookmark, Locate, Lookup, GotoKey, Refresh, Resync, RecNo, MasterMove };
  const char* const DoorNames[] = {"GotoBookmark", "Locate", "Lookup", "GotoKey", "Refresh", "Resync", "RecNo",
                                   "the master's move"};
  TClient Walker("Walker");
  TOtherSession Other;
  // The rows as this session reads them outside a transaction, by n.
  const auto RowsNow = [&] {
    std::map<int, TRow> Rows;
    for (const std::string& Line : Walker.Select("SELECT id, n, k, v FROM cur")) {
      TRow R{};
      EXPECT_EQ(std::sscanf(Line.c_str(), "%d %d %d %d", &R.Id, &R.N, &R.K, &R.V), 4) << Line;
      Rows[R.N] = R;
    }
    return Rows;
  };
  for (const TView& V : Views) {
    const String Fields(V.Fields);
    for (const TDoor Door : {GotoBookmark, Locate, Lookup, GotoKey, Refresh, Resync, RecNo, MasterMove}) {
      // GotoKey needs an index; a master links through cur_v, in place of the view's range.
      if ((Door == GotoKey && Fields.empty()) || (Door == MasterMove && Fields != u"v")) continue;
      for (const auto& Change : Changes) {
        for (const TWhen When : {BeforeTheView, BeforeTheDoor, AsItGoes}) {
          // A row moved in is none the component could be going to yet; a lookup and a master's move
          // read no record they went to (the first searches and reads at once, the second walks).
          if (When == AsItGoes && (Change.Kind == MovesIn || Door == Lookup || Door == MasterMove)) continue;
          SCOPED_TRACE(std::string(V.Name) + ", " + DoorNames[Door] + ", " + Change.Name + " " + WhenNames[When]);
          const int Target = Change.Kind == MovesIn ? 9 : 5;
          const TRow TargetAfter = Change.Kind == MovesIn ? TRow{55, 9, 55, 550} : TRow{50, 5, 50, 500};
          Other.Run(MakeViewRows);
          // The master of a linked component: its field m is the key of the cur_v rows it shows.
          TVectorDataSet Master(nullptr);
          TDataSource MasterSource(nullptr);
          MasterSource.SetDataSet(&Master);
          int MasterKey = 0;
          std::unique_ptr<THookedTable> T = OpenCur<THookedTable>();
          const auto Read = [&] {
            return TRow{T->FieldByName(u"id")->AsInteger(), T->FieldByName(u"n")->AsInteger(),
                        T->FieldByName(u"k")->AsInteger(), T->FieldByName(u"v")->AsInteger()};
          };
          const auto Takes = [&](const TRow& R) {
            const int Key = KeyOf(R, Fields);
            if (Door == MasterMove) return Key == MasterKey && V.Filtered(R);
            return (V.Low > V.High || (Key >= V.Low && Key <= V.High)) && V.Filtered(R);
          };
          // The target's bookmark, taken before any range or filter.
          for (T->First(); !T->Eof() && Read().N != Target; T->Next()) {
          }
          ASSERT_FALSE(T->Eof());
          const TBookmark Mark = T->GetBookmark();
          const auto Make = [&] {
            if (Change.Open) Other.Exec("START TRANSACTION");
            EXPECT_EQ(Other.Exec(ChangeSQL(Change.Kind)), 1);
          };
          if (When == BeforeTheView) Make();
          T->SetIndexFieldNames(Fields);
          if (Door == MasterMove) {
            Master.FieldDefs().Add(u"m", ftInteger);
            Master.Open();
            for (const int M : {800, KeyOf(TargetAfter, Fields)}) {
              Master.Append();
              Master.FieldByName(u"m")->SetAsInteger(M);
              Master.Post();
            }
            Master.First();
            MasterKey = 800;
            T->SetMasterSource(&MasterSource);
            T->SetMasterFields(u"m");
          } else if (V.Low <= V.High) {
            T->SetRangeStart();
            T->FieldByName(Fields)->SetAsInteger(V.Low);
            T->SetRangeEnd();
            T->FieldByName(Fields)->SetAsInteger(V.High);
            T->ApplyRange();
          }
          if (V.Filter[0] != 0) T->SetFilterText(V.Filter);
          if (V.Handler) {
            T->SetOnFilterRecord([](TDataSet& D, bool& Accept) {
              const int K = D.FieldByName(u"k")->AsInteger();
              Accept = K > 15 && K < 85;
            });
          }
          if (V.Filter[0] != 0 || V.Handler) T->SetFiltered(true);
          T->First();
          // A refresh or a resync of the row the component stands on: the target while it shows it.
          if (Door == Refresh || Door == Resync) {
            for (; !T->Eof() && Read().N != Target; T->Next()) {
            }
            if (T->Eof()) T->First();
          }
          const int Standing = T->IsEmpty() ? 0 : Read().N;
          if (When == BeforeTheDoor) Make();
          if (When == AsItGoes) T->Hook = Make;
          bool Valid = false;
          if (Door == GotoBookmark && When != AsItGoes) Valid = T->BookmarkValid(Mark);
          bool Went = false;
          Variant Looked;
          const std::string Refused = MessageOf([&] {
            switch (Door) {
              case GotoBookmark:
                T->GotoBookmark(Mark);
                Went = true;
                break;
              case Locate: Went = T->Locate(u"n", Variant(Target), {}); break;
              case Lookup: Looked = T->Lookup(u"n", Variant(Target), u"id"); break;
              case GotoKey:
                T->SetKey();
                T->FieldByName(Fields)->SetAsInteger(KeyOf(TargetAfter, Fields));
                Went = T->GotoKey();
                break;
              case Refresh: T->Refresh(); break;
              case Resync: T->Resync(0); break;
              case RecNo: T->SetRecNo(4); break;
              case MasterMove:
                Master.Next();
                MasterKey = KeyOf(TargetAfter, Fields);
                break;
            }
          });
          EXPECT_FALSE(static_cast<bool>(T->Hook)) << "the change was not made";
          // Refused only as a row not found, and only by a door that goes to one row and reads it.
          if (!Refused.empty()) {
            EXPECT_NE(Refused.find("Record not found"), std::string::npos) << Refused;
            EXPECT_TRUE(Door == GotoBookmark || ((Door == Locate || Door == GotoKey) && When == AsItGoes)) << Refused;
          }
          // Whatever the component shows, its range and filter take as the row stands.
          TRow Shown{};
          if (!T->IsEmpty()) {
            Shown = Read();
            const std::map<int, TRow> Now = RowsNow();
            const auto It = Now.find(Shown.N);
            EXPECT_TRUE(It != Now.end()) << "row " << Shown.N << " is gone";
            if (It != Now.end()) {
              const TRow& R = It->second;
              EXPECT_TRUE(Shown.Id == R.Id && Shown.K == R.K && Shown.V == R.V) << "row " << Shown.N << " as it was";
              EXPECT_TRUE(Takes(R)) << "row " << Shown.N << " is shown";
            }
          }
          const bool Stayed = Door == Lookup || !Refused.empty() ||
                              ((Door == GotoBookmark || Door == Locate || Door == GotoKey) && !Went);
          if (Stayed) {
            EXPECT_EQ(Shown.N, Standing);
          }
          if (Door == GotoBookmark && When != AsItGoes) {
            EXPECT_EQ(Valid, Refused.empty());
          }
          if (Change.Kind == MovesIn) {
            // Found and gone to as a row added since; a search beside the open transaction may miss it
            // (it walks the keys as last committed), a bookmark reads the record itself.
            const bool Must = !Change.Open || Door == GotoBookmark;
            if (Door == Lookup) {
              if (Must || !VarIsNull(Looked)) {
                EXPECT_EQ(VarIsNull(Looked) ? 0 : Looked.AsInteger(), 55);
              }
            } else if (Door == GotoBookmark || Door == Locate || Door == GotoKey || Door == MasterMove) {
              if (Must || Shown.N == Target) {
                EXPECT_EQ(Shown.N, Target);
              }
            }
          } else {
            // Row 5 is not taken any more: nothing goes to it, nothing finds it.
            EXPECT_NE(Shown.N, Target);
            if (Door == Lookup) {
              EXPECT_TRUE(VarIsNull(Looked));
            }
            if (Door == GotoBookmark && When != AsItGoes) {
              EXPECT_NE(Refused.find("Record not found"), std::string::npos) << Refused;
            }
            if ((Door == Locate || Door == GotoKey) && When != AsItGoes) {
              EXPECT_TRUE(Refused.empty() && !Went) << Refused;
            }
          }
          EXPECT_NO_THROW(for (int Steps = 0; !T->Eof() && Steps < 20; ++Steps) T->Next());
          if (Change.Open) Other.Exec("COMMIT");
          // Afterwards a walk shows every row taken as it stands, once.
          std::vector<int> Want, Walked;
          for (const auto& [N, R] : RowsNow())
            if (Takes(R)) Want.push_back(N);
          EXPECT_NO_THROW(for (T->First(); !T->Eof(); T->Next()) Walked.push_back(Read().N));
          std::sort(Walked.begin(), Walked.end());
          EXPECT_EQ(Walked, Want);
          T.reset();
          Other.Exec("DROP TABLE cur");
        }
      }
    }
  }
}

}  // namespace
