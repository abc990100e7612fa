// The growth policy and the containers, the bit set's stream form with hostile input.
#include "engines/mdb/runtime/MdbContainers.h"

#include <algorithm>
#include <random>
#include <vector>

#include "engines/mdb/runtime/MdbStreams.h"
#include "MdbTestSupport.h"
#include "platform/classes/StringList.h"

namespace {

using MdbContainersTest = MdbRuntimeTest;

// Constructed with no items, a step of 10 and a cap of 100. The capacities recorded below show the
// step doubling (20, then +40, then +80) until it is held at 100 (240, 340, 440).
TEST(MdbContainers, IntegerArrayGrowthSteps) {
  TMdbIntegerArray A(0, 10, 100);
  std::vector<int> Allocations;
  for (int i = 0; i < 400; ++i) {
    const int Before = A.AllocItemCount;
    A.Append(i);
    // A capacity is recorded only when an Append changes it.
    if (A.AllocItemCount != Before) Allocations.push_back(A.AllocItemCount);
  }
  EXPECT_EQ(Allocations, (std::vector<int>{20, 60, 140, 240, 340, 440}));
  EXPECT_EQ(A.IndexOf(399), 399);
  // Add returns false for a value already held (5) and true when it appends a new one.
  EXPECT_FALSE(A.Add(5));
  EXPECT_TRUE(A.Add(1000));
  A.Delete(0);
  EXPECT_EQ(A.Items[0], 1);
  // Shrinking lags: a cut happens only when the surplus exceeds the shrink step, which then doubles.
  EXPECT_EQ(A.AllocItemCount, 400);
  // After the Delete, 400 items sit in 400 slots with a shrink step of 20. SetSize(395) leaves a
  // surplus of 5, so nothing is cut. SetSize(370) leaves 30, so capacity drops to 370 and the step
  // becomes 40. SetSize(350) then leaves 20, which is not above 40, so nothing is cut.
  EXPECT_EQ(A.deAllocBy(), 20);
  A.SetSize(395);
  EXPECT_EQ(A.AllocItemCount, 400);
  A.SetSize(370);
  EXPECT_EQ(A.AllocItemCount, 370);
  EXPECT_EQ(A.deAllocBy(), 40);
  A.SetSize(350);
  EXPECT_EQ(A.AllocItemCount, 370);
  // Sizing to zero releases every slot, whatever the shrink step.
  A.SetSize(0);
  EXPECT_EQ(A.AllocItemCount, 0);
  TMdbIntegerArray B(3, 10, 100);
  // B starts with room for 3; assigning from the emptied A leaves B with no items.
  B.Assign(&A);
  EXPECT_EQ(B.ItemCount, 0);
}

TEST(MdbContainers, ListIndexErrorsAndRelease) {
  TMdbList L(0, 4, 64);
  int Values[5];
  for (auto& v : Values) L.Add(&v);
  // Deleting index 2 of five shifts the later pointers down, so index 2 now holds Values[3].
  L.Delete(2);
  EXPECT_EQ(L.Count(), 4);
  EXPECT_EQ(L.Items(2), &Values[3]);
  // NativeCodeOf runs the lambda and returns the native error of the EMdbException it throws; the
  // tests treat -1 as no exception. Reading index 4 of four items gives 11611, writing at -1 gives
  // 11610 and deleting 9 gives 11612.
  EXPECT_EQ(NativeCodeOf([&] { L.Items(4); }), 11611);
  EXPECT_EQ(NativeCodeOf([&] { L.SetItems(-1, nullptr); }), 11610);
  EXPECT_EQ(NativeCodeOf([&] { L.Delete(9); }), 11612);
  try {
    L.SetCapacity(-1);
    FAIL();
  } catch (const EMdbException& E) {
    EXPECT_EQ(E.NativeError, 11613);
    EXPECT_EQ(E.Message(), u"Invalid capacity = $d - Native error: 11613");
  }
  L.Remove(&Values[0]);
  EXPECT_EQ(L.IndexOf(&Values[1]), 0);
  TMdbList One(0, 4, 64);
  One.Add(&Values[0]);
  // Deleting the only item also drops the capacity to zero.
  One.Delete(0);
  EXPECT_EQ(One.Count(), 0);
  EXPECT_EQ(One.Capacity(), 0);
}

TEST(MdbContainers, RecordIDCompareModes) {
  TMdbRecordIDArray A(0, 10, 1000);
  A.FInMemory = true;
  EXPECT_EQ(A.CompareRecordID({5, 1}, {5, 2}), 0);
  A.FInMemory = false;
  A.FTemporary = true;
  // In temporary mode {5,1} ranks above {9,0} although its page is lower, while the stored-table
  // order below ranks it lower, page first.
  EXPECT_EQ(A.CompareRecordID({5, 1}, {9, 0}), 1);
  EXPECT_EQ(A.CompareRecordID({-1, 0}, {1, 0}), 1);  // PageNo unsigned here
  A.FTemporary = false;
  EXPECT_EQ(A.CompareRecordID({5, 1}, {9, 0}), -1);
  EXPECT_EQ(A.CompareRecordID({-1, 0}, {1, 0}), -1);

  // In memory mode the linear search (10 items or fewer) tells ids apart by both fields.
  A.FInMemory = true;
  A.Append({7, 1});
  A.Append({7, 2});
  // Both ids share page 7, so only their second field tells them apart, and the search finds the
  // second one.
  EXPECT_EQ(A.FindRecordByID({7, 2}), 1);
}

TEST(MdbContainers, RecordIDSortAndSearch) {
  // Each order: stored tables (signed page, then item), temporary ones, in-memory ones (record numbers),
  // short lists and long ones (sorted another way).
  for (int Mode = 0; Mode < 6; ++Mode) {
    // Modes 0 to 2 use 500 ids and modes 3 to 5 use 100, so each of the three orders is tried on a
    // long list and a short one.
    const int Count = Mode < 3 ? 500 : 100;
    TMdbRecordIDArray A(0, 10, 1000);
    A.FTemporary = Mode % 3 == 1;
    A.FInMemory = Mode % 3 == 2;
    std::mt19937 Rng(5);
    // Each id goes in at a random position from 0 to ItemCount, so the list starts unsorted; pages
    // run from -500 to 499 and items from 0 to 3.
    for (int i = 0; i < Count; ++i) A.Insert(int(Rng() % (A.ItemCount + 1)), {int(Rng() % 1000) - 500, Word(Rng() % 4)});
    // FSorted is cleared so that Sort works on the list instead of taking it as already ordered.
    A.FSorted = false;
    A.Sort();
    for (int i = 1; i < A.ItemCount; ++i) EXPECT_LE(A.CompareRecordID(A.Items[i - 1], A.Items[i]), 0);
    // Sorted ids (a range in the records' order) stay as they are.
    const std::vector<TMdbRecordID> Once(A.Items.begin(), A.Items.begin() + A.ItemCount);
    A.Sort();
    EXPECT_TRUE(std::equal(Once.begin(), Once.end(), A.Items.begin()));
    // The search may land on a duplicate of the id, so the check compares the found id with the
    // sought one rather than comparing positions.
    for (int i = 0; i < A.ItemCount; i += 37) EXPECT_EQ(A.CompareRecordID(A.Items[A.FindRecordByID(A.Items[i])], A.Items[i]), 0);
    // Page 100000 lies outside the generated range of -500 to 499, so no id matches.
    EXPECT_EQ(A.FindRecordByID({100000, 0}), -1);
  }
}

TEST_F(MdbContainersTest, WideStringList) {
  TMdbWideStringList L;
  int Changes = 0;
  L.FOnChange = [&](TMdbWideStringList*) { ++Changes; };
  // Both CRLF and a lone CR end a line; Text writes each line back with CRLF, including the last
  // one.
  L.SetText(u"x\r\ny\rz");
  EXPECT_EQ(L.Count(), 3);
  EXPECT_EQ(L.Text(), u"x\r\ny\r\nz\r\n");
  // With duplicates refused, "y" is rejected with -1 while "Y" is taken, so the comparison tells
  // case apart.
  EXPECT_EQ(L.Add(u"y", true), -1);
  EXPECT_EQ(L.Add(u"Y", true), 3);
  // An index past the end reads as empty, and writing there is ignored instead of raising an
  // error.
  EXPECT_EQ(L.Strings(9), u"");
  L.SetStrings(9, u"ignored");
  EXPECT_FALSE(L.Unicode());
  L.SetStrings(0, u"\u4E00");
  EXPECT_TRUE(L.Unicode());
  EXPECT_EQ(Changes, 5);
  // The explicit length keeps the embedded NUL; it splits lines as LF does, giving b, A and c.
  // Sort then puts A before b.
  L.SetText(std::u16string_view(u"b\nA\0c", 5));
  L.Sort();
  EXPECT_EQ(L.Text(), u"A\r\nb\r\nc\r\n");

  TStringList Platform;
  Platform.Add(u"p1");
  Platform.Add(u"p2");
  TMdbWideStringList Copy;
  // Assign accepts a platform TStringList as well as another list of this kind; a null source
  // gives 11947 and any other TPersistent gives 11946.
  Copy.Assign(&Platform);
  EXPECT_EQ(Copy.Text(), u"p1\r\np2\r\n");
  Copy.Assign(&L);
  EXPECT_EQ(Copy.Text(), L.Text());
  EXPECT_EQ(NativeCodeOf([&] { Copy.Assign(nullptr); }), 11947);
  TPersistent Other;
  EXPECT_EQ(NativeCodeOf([&] { Copy.Assign(&Other); }), 11946);
  EXPECT_EQ(NativeCodeOf([&] { Copy.ExportToTstrings(nullptr); }), 12110);
  TStringList Out;
  Copy.ExportToTstrings(&Out);
  EXPECT_EQ(Out.Count(), 3);
}

TEST_F(MdbContainersTest, BitsArrayStreamForm) {
  TMdbBitsArray B;
  B.SetSize(9);
  B.SetBit(0, true);
  B.SetBit(8, true);
  // Setting an already set bit leaves the set-bit count at 2.
  B.SetBit(8, true);
  EXPECT_EQ(B.NonZeroBitCount(), 2);
  EXPECT_EQ(NativeCodeOf([&] { B.GetBit(9); }), 10394);
  EXPECT_EQ(NativeCodeOf([&] { B.SetBit(-1, true); }), 10395);
  std::int32_t At = -1;
  // Find searches from the start for the first bit equal to the value given, here the clear bit at
  // index 1.
  EXPECT_TRUE(B.Find(false, At));
  EXPECT_EQ(At, 1);
  TMdbMemoryStream S;
  B.SaveToStream(&S);
  const std::vector<Byte> Saved(static_cast<Byte*>(S.Buffer()), static_cast<Byte*>(S.Buffer()) + S.Size());
  // The stream holds the bit count, then the set-bit count, then the bit bytes: 9 bits take two
  // bytes.
  EXPECT_EQ(Saved, HexBytes("09000000 02000000 0101"));

  // Shrinking drops the bits beyond the count, so growing again reads zeros.
  B.SetSize(4);
  EXPECT_EQ(B.NonZeroBitCount(), 1);
  B.SetSize(16);
  EXPECT_FALSE(B.GetBit(8));
  EXPECT_EQ(B.NonZeroBitCount(), 1);

  TMdbBitsArray Loaded;
  // The position is reset because saving left it at the end. The load reads the form saved before
  // the resizes, so it gets 9 bits with bit 8 set.
  S.SetPosition(0);
  Loaded.LoadFromStream(&S);
  EXPECT_EQ(Loaded.Size(), 9);
  EXPECT_TRUE(Loaded.GetBit(8));
}

TEST_F(MdbContainersTest, BitsArrayRefusesDamagedStreams) {
  TMdbBitsArray Source;
  Source.SetSize(20);
  for (int i = 0; i < 20; i += 3) Source.SetBit(i, true);
  TMdbMemoryStream Good;
  Source.SaveToStream(&Good);
  // The good form: 20 bits with seven set (0, 3, ... 18), so 4 + 4 + 3 = 11 bytes.
  const std::vector<Byte> Bytes(static_cast<Byte*>(Good.Buffer()), static_cast<Byte*>(Good.Buffer()) + Good.Size());

  struct Case {
    std::vector<Byte> Data;
    int Code;
  };
  std::vector<Case> Cases = {
      {HexBytes("ffffffff 00000000"), 10401},            // negative bit count
      {HexBytes("09000000 05000000 ff"), 10402},         // bytes missing
      {HexBytes("ffffff7f 00000000"), 10402},            // a huge count with nothing behind it
      {HexBytes("09000000 03000000 0101"), 10426},       // set-bit count disagrees
      {HexBytes("09000000 0a000000 ffff"), 10426},       // more set bits than bits
  };
  for (std::size_t Cut = 0; Cut < Bytes.size(); ++Cut)
    Cases.push_back({std::vector<Byte>(Bytes.begin(), Bytes.begin() + Cut), Cut < 4 ? 10401 : Cut < 8 ? 10426 : 10402});
  for (const auto& C : Cases) {
    TMdbBitsArray Target;
    // A failed load must leave the target exactly as it was: 3 bits, with only bit 1 set.
    Target.SetSize(3);
    Target.SetBit(1, true);
    TMdbMemoryStream S;
    S.Write(C.Data.data(), Int64(C.Data.size()));
    S.SetPosition(0);
    // The data size is printed so that a failing truncation can be identified.
    EXPECT_EQ(NativeCodeOf([&] { Target.LoadFromStream(&S); }), C.Code) << C.Data.size();
    EXPECT_EQ(Target.Size(), 3);
    EXPECT_TRUE(Target.GetBit(1));
    EXPECT_EQ(Target.NonZeroBitCount(), 1);
  }
  // Random flips: either a clean load whose counts agree, or the site's code.
  std::mt19937 Rng(11);
  for (int Round = 0; Round < 300; ++Round) {
    std::vector<Byte> Data = Bytes;
    // One random bit of one byte is flipped, so any of the three header and body regions can be
    // damaged.
    Data[Rng() % Data.size()] ^= Byte(1u << (Rng() % 8));
    TMdbBitsArray Target;
    TMdbMemoryStream S;
    S.Write(Data.data(), Int64(Data.size()));
    S.SetPosition(0);
    const int Code = NativeCodeOf([&] { Target.LoadFromStream(&S); });
    if (Code == -1) {
      int Set = 0;
      // On a clean load the bits actually set must match the count the array reports.
      for (int i = 0; i < Target.Size(); ++i) Set += Target.GetBit(i);
      EXPECT_EQ(Set, Target.NonZeroBitCount());
    } else {
      EXPECT_TRUE(Code == 10401 || Code == 10426 || Code == 10402) << Code;
    }
  }
}

TEST(MdbContainers, BlockHeaderPositions) {
  TMdbCompressedStreamBlockHeadersArray A;
  // An empty array answers 0.
  EXPECT_EQ(A.FindPosition(50), 0);
  // Block starts run 100, 110, ... 340.
  for (Int64 i = 0; i < 25; ++i) A.AppendItem({}, 100 + i * 10);
  EXPECT_EQ(A.AllocItemCount, 60);
  EXPECT_EQ(A.FindPosition(0), 0);
  EXPECT_EQ(A.FindPosition(100), 0);
  // The answer is the last block starting at or before the position: 129 falls in the block at 120
  // (index 2) and 130 starts block 3. Positions before the first block give 0, and positions past
  // the last block give 24.
  EXPECT_EQ(A.FindPosition(129), 2);
  EXPECT_EQ(A.FindPosition(130), 3);
  EXPECT_EQ(A.FindPosition(100000), 24);
}

}  // namespace
