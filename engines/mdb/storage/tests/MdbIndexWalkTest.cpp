// A cursor walking a memory table in an order of its own (an index, ascending, descending or over a
// text ignoring case; the records' order; a range of an index) while another session changes the
// table between two of its steps: the record it stands on goes (and its slot takes a new record), takes
// another key, or gets neighbours by the hundred (pages split) or loses them (pages merge). Each step
// is played by hand, one session after the other, so what the walker must meet next is known without
// any timing: the record that follows the entry it stood on (its key then, and its record id) among
// the records the table holds now, and from there every further one, each once, to the end.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engines/mdb/runtime/MdbVariant.h"
#include "engines/mdb/storage/MdbRecordCaches.h"
#include "engines/mdb/storage/tests/MdbMemoryTableFixture.h"

namespace {

enum class TOrder { ByK, ByKDown, ByTextIgnoringCase, Records, RangeOfK };
enum class TChange { ItsRowDeleted, ItsSlotTakenByAnother, ItsKeyMoved, RowsAddedBeside, RowsAroundDeleted,
                     ItsRowDeletedAndEqualKeysAdded };

const char* Name(TOrder O) {
  switch (O) {
    case TOrder::ByK: return "by k";
    case TOrder::ByKDown: return "by k descending";
    case TOrder::ByTextIgnoringCase: return "by text ignoring case";
    case TOrder::Records: return "in record order";
    case TOrder::RangeOfK: return "in a range of k";
  }
  return "?";
}

const char* Name(TChange C) {
  switch (C) {
    case TChange::ItsRowDeleted: return "its row deleted";
    case TChange::ItsSlotTakenByAnother: return "its slot taken by another row";
    case TChange::ItsKeyMoved: return "its key moved away";
    case TChange::RowsAddedBeside: return "rows added beside it";
    case TChange::RowsAroundDeleted: return "rows around it deleted";
    case TChange::ItsRowDeletedAndEqualKeysAdded: return "its row deleted, rows of its key added";
  }
  return "?";
}

// The range the range walks show.
constexpr std::int32_t kRangeLow = 1000, kRangeHigh = 5000;
// The key of the row the walker stands on when the other session changes the table.
constexpr std::int32_t kWalkerKey = 3050;

// A cursor of the fixture that walks in an index's order, or a range of it.
class TWalker : public TMemCursor {
 public:
  using TMemCursor::TMemCursor;
  void UseIndex(std::int32_t IndexID) { FIndexID = IndexID; }
  void UseRange(Byte* Low, Byte* High) {
    FRange = {Low, High, 1, 1, false, false};
    if (FRecordBitmap) FRecordBitmap->SetActive(false);
  }
  bool Step(bool Forward) { return GetRecordBuffer(Forward ? grmNext : grmPrior) == grrOK; }
  // A new row {Id, K, W}; its record id.
  TMdbRecordID Add(std::int32_t Id, std::int32_t K) {
    InternalInitRecord(FCurrentRecordBuffer, true);
    SetFieldData(0, &Id, FCurrentRecordBuffer);
    SetKey(K);
    TMdbCursor* Self = this;
    EXPECT_TRUE(LTable->InsertRecord(Self));
    return CurrentRecordID();
  }
  void SetKey(std::int32_t K) {
    SetFieldData(1, &K, FCurrentRecordBuffer);
    // The text's case follows K's last digit: rows of one key differ in case only.
    std::u16string W = (K % 2 == 0 ? u"k" : u"K") + std::u16string(7, u'0');
    for (std::int32_t v = K, i = 7; i >= 1 && v > 0; --i, v /= 10) W[static_cast<std::size_t>(i)] = static_cast<char16_t>(u'0' + v % 10);
    TMdbVariant V(bftWideVarchar);
    V.SetAsWideString(W);
    SetFieldValue(&V, 2, true, FCurrentRecordBuffer);
  }
  void Remove(const TMdbRecordID& Id) {
    GoToRecord(Id);
    ASSERT_EQ(GetRecordBuffer(grmCurrent), grrOK);
    ASSERT_TRUE(Delete());
  }
  void ChangeKey(const TMdbRecordID& Id, std::int32_t K) {
    GoToRecord(Id);
    ASSERT_EQ(GetRecordBuffer(grmCurrent), grrOK);
    Edit();
    SetKey(K);
    ASSERT_TRUE(Update());
  }
};

class MdbIndexWalkTest : public MdbMemoryTableTest {
 protected:
  // {Id, K, W WideString(8)} with the index Order walks: on K, on K descending or on W ignoring case.
  TMdbMemoryTableData* CreateWalked(TOrder Order) {
    TMdbFieldDefs F;
    AddField(F, u"Id", aftInteger);
    AddField(F, u"K", aftInteger);
    AddField(F, u"W", aftWideString, 8);
    TMdbIndexDefs I;
    switch (Order) {
      case TOrder::ByK:
      case TOrder::RangeOfK: AddIndex(I, u"Walked", u"K"); break;
      case TOrder::ByKDown: AddIndex(I, u"Walked", u"K")->GetIndexColumn(0).Descending = true; break;
      case TOrder::ByTextIgnoringCase: AddIndex(I, u"Walked", u"W")->GetIndexColumn(0).CaseInsensitive = true; break;
      case TOrder::Records: break;
    }
    return Create(u"Walked", F, &I);
  }
  TWalker* OpenWalker(TMdbMemoryTableData* T, TMdbBaseSession* S) {
    Cursors.push_back(std::make_unique<TWalker>(T, S));
    Cursors.back()->Open();
    return static_cast<TWalker*>(Cursors.back().get());
  }
  static std::int32_t IndexID(TMdbMemoryTableData* T, const char16_t* Name) {
    return T->IndexManager()->IndexDefs().GetIndexDefByName(Name)->ObjectID();
  }
};

}  // namespace

TEST_F(MdbIndexWalkTest, AStepFindsItsPlaceAgainAfterAnotherSessionsChanges) {
  const TOrder Orders[] = {TOrder::ByK, TOrder::ByKDown, TOrder::ByTextIgnoringCase, TOrder::Records, TOrder::RangeOfK};
  const TChange Changes[] = {TChange::ItsRowDeleted,     TChange::ItsSlotTakenByAnother, TChange::ItsKeyMoved,
                             TChange::RowsAddedBeside,   TChange::RowsAroundDeleted,     TChange::ItsRowDeletedAndEqualKeysAdded};
  for (const TOrder Order : Orders)
    for (const TChange Change : Changes)
      for (const bool Forward : {true, false}) {
        const std::string Case = std::string(Name(Order)) + ", " + Name(Change) + (Forward ? ", forward" : ", backward");
        SCOPED_TRACE(Case);
        CloseAll();
        Db = std::make_unique<TMdbMemoryDatabaseData>();
        TMdbMemoryTableData* T = CreateWalked(Order);
        TWalker* Writer = OpenWalker(T, &S2);
        TWalker* Walker = OpenWalker(T, &S1);
        // The rows' keys by slot, as the table holds them.
        std::map<std::int32_t, std::int32_t> KeyOf;
        std::int32_t NextId = 1;
        auto Add = [&](std::int32_t K) {
          const TMdbRecordID R = Writer->Add(NextId++, K);
          KeyOf[std::int32_t{R.PageNo}] = K;
          return R;
        };
        // Sixty rows 100 apart, then three hundred between them; the last one stands at kWalkerKey and
        // in the last slot (a slot a new row takes once this one is gone).
        for (std::int32_t i = 1; i <= 60; ++i) Add(100 * i);
        for (std::int32_t j = 0; j < 299; ++j) Add(100 * (1 + j % 59) + 1 + 2 * (j / 59));
        const TMdbRecordID Its = Add(kWalkerKey);
        const std::int32_t ItsSlot = Its.PageNo;

        TMdbRecordBuffer Low = Walker->AllocateKeyRecordBuffer(), High = Walker->AllocateKeyRecordBuffer();
        if (Order != TOrder::Records) Walker->UseIndex(IndexID(T, u"Walked"));
        if (Order == TOrder::RangeOfK) {
          Walker->InternalInitKeyBuffer(Low.get());
          Walker->InternalInitKeyBuffer(High.get());
          std::int32_t L = kRangeLow, H = kRangeHigh;
          Walker->SetFieldData(1, &L, Low.get());
          Walker->SetFieldData(1, &H, High.get());
          Walker->UseRange(Low.get(), High.get());
        }
        // The walker's order: by key (descending for ByKDown; the text follows K), then record id; the
        // records' order is the record id's alone.
        auto SortKey = [&](std::int32_t Slot) -> std::pair<std::int32_t, std::int32_t> {
          switch (Order) {
            case TOrder::Records: return {0, Slot};
            case TOrder::ByKDown: return {-KeyOf.at(Slot), Slot};
            default: return {KeyOf.at(Slot), Slot};
          }
        };
        // The walker comes to its row from the end it walks from; a range lists what it shows then.
        Forward ? Walker->InternalFirst() : Walker->InternalLast();
        std::set<std::int32_t> Listed;
        for (const auto& [Slot, K] : KeyOf)
          if (K >= kRangeLow && K <= kRangeHigh) Listed.insert(Slot);
        bool OnIt = false;
        for (int Steps = 0; Steps < 500 && !OnIt; ++Steps) {
          ASSERT_TRUE(Walker->Step(Forward));
          OnIt = Walker->CurrentRecordID() == Its;
        }
        ASSERT_TRUE(OnIt);
        const auto StoodAt = SortKey(ItsSlot);

        // The other session's change, committed.
        auto RemoveRow = [&](const TMdbRecordID& R) {
          Writer->Remove(R);
          KeyOf.erase(std::int32_t{R.PageNo});
        };
        switch (Change) {
          case TChange::ItsRowDeleted: RemoveRow(Its); break;
          case TChange::ItsSlotTakenByAnother:
            RemoveRow(Its);
            for (int n = 0; n < 3; ++n) Add(900000 + n);
            ASSERT_TRUE(KeyOf.count(ItsSlot));
            break;
          case TChange::ItsKeyMoved:
            Writer->ChangeKey(Its, 7);
            KeyOf[ItsSlot] = 7;
            break;
          case TChange::RowsAddedBeside:
            for (int n = 0; n < 240; ++n) Add(n % 3 == 0 ? kWalkerKey : kWalkerKey + (n % 3 == 1 ? -1 : 1) * (1 + n / 3));
            break;
          case TChange::RowsAroundDeleted: {
            std::vector<TMdbRecordID> Around;
            for (const auto& [Slot, K] : KeyOf)
              if (K % 100 != 0 && K > 2500 && K < 3600 && Slot != ItsSlot) Around.push_back({Slot, 0});
            for (const TMdbRecordID& R : Around) RemoveRow(R);
            break;
          }
          case TChange::ItsRowDeletedAndEqualKeysAdded:
            RemoveRow(Its);
            for (int n = 0; n < 200; ++n) Add(kWalkerKey);
            break;
        }

        // What the walker must meet from here: the rows beyond the entry it stood on, in its order.
        // A range shows the rows it listed that still stand in it (a row added meanwhile may be met
        // or not; none of the changes adds one inside the range beside a listed row's place).
        std::vector<std::pair<std::pair<std::int32_t, std::int32_t>, std::int32_t>> Beyond;
        for (const auto& [Slot, K] : KeyOf) {
          if (Order == TOrder::RangeOfK && (!Listed.count(Slot) || K < kRangeLow || K > kRangeHigh)) continue;
          const auto S = SortKey(Slot);
          if (Forward ? S > StoodAt : S < StoodAt) Beyond.push_back({S, Slot});
        }
        std::sort(Beyond.begin(), Beyond.end());
        if (!Forward) std::reverse(Beyond.begin(), Beyond.end());
        std::vector<std::int32_t> Expected;
        for (const auto& B : Beyond) Expected.push_back(B.second);
        std::vector<std::int32_t> Met;
        // Bounded: a walk that finds no end fails here instead of running on.
        while (Met.size() <= KeyOf.size() && Walker->Step(Forward)) {
          const std::int32_t Slot = Walker->CurrentRecordID().PageNo;
          Met.push_back(Slot);
          const auto Row = KeyOf.find(Slot);
          if (Row == KeyOf.end() || Walker->IntAt(1) != Row->second) {
            ADD_FAILURE() << "step " << Met.size() << " met slot " << Slot << " with k " << Walker->IntAt(1)
                          << ", no row the table holds";
            break;
          }
        }
        if (Order == TOrder::RangeOfK && Change == TChange::RowsAddedBeside) {
          // The rows added inside the range are not among the listed ones: those are what must come.
          std::vector<std::int32_t> ListedMet;
          for (std::int32_t Slot : Met)
            if (Listed.count(Slot)) ListedMet.push_back(Slot);
          EXPECT_EQ(ListedMet, Expected);
          EXPECT_EQ(std::set<std::int32_t>(Met.begin(), Met.end()).size(), Met.size());
        } else {
          EXPECT_EQ(Met, Expected);
        }
      }
}
