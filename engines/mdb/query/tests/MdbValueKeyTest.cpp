// The ordering-key hash against the comparison it stands in for: a hash table keyed by CompareHash
// must find what an ordered search by Compare finds.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engines/mdb/query/MdbValueKey.h"
#include "engines/mdb/runtime/tests/MdbTestSupport.h"

namespace {

using MdbValueKey = MdbRuntimeTest;
using TSetter = std::function<void(TMdbVariant&)>;

TSetter Int(std::int32_t X) { return [X](TMdbVariant& V) { V.SetAsInteger(X); }; }
TSetter Int64(std::int64_t X) { return [X](TMdbVariant& V) { V.SetAsInt64(X); }; }
TSetter Dbl(double X) { return [X](TMdbVariant& V) { V.SetAsDouble(X); }; }
TSetter Txt(std::string X) { return [X](TMdbVariant& V) { V.SetAsString(X); }; }
TSetter Wide(String X) { return [X](TMdbVariant& V) { V.SetAsWideString(X); }; }
TSetter Null(TMdbBaseFieldType T) { return [T](TMdbVariant& V) { V.SetNull(T); }; }
TSetter Stamp(std::int32_t D, std::int32_t T) { return [D, T](TMdbVariant& V) { V.SetAsMdbDateTime({D, T}); }; }
TSetter Raw(std::string Bytes, TMdbBaseFieldType T) {
  return [Bytes, T](TMdbVariant& V) { V.SetData(Bytes.data(), static_cast<std::int32_t>(Bytes.size()), T, true, false); };
}

// Values that compare equal hash equal; values that do not hash apart.
TEST_F(MdbValueKey, CompareHashAgreesWithCompare) {
  const std::string True1("\1\0", 2), True2("\2\0", 2), False0("\0\0", 2);
  struct Case {
    TSetter A, B;
    bool CaseInsensitive;
  };
  const Case Cases[] = {
      {Int(7), Int(7), false},
      {Int(7), Int(8), false},
      {Int(7), Int64(7), false},
      {Int(3), Dbl(3.0), false},
      {Dbl(-0.0), Dbl(0.0), false},
      {Dbl(std::nan("1")), Dbl(std::nan("2")), false},
      {Null(bftSignedInt32), Null(bftSignedInt32), false},
      {Null(bftSignedInt32), Int(0), false},
      {Txt("abc"), Txt("ABC"), false},
      {Txt("abc"), Txt("ABC"), true},
      {Txt("abc"), Wide(u"abc"), false},
      {Raw(std::string("abc\0zz", 6), bftVarchar), Raw(std::string("abc\0qq", 6), bftVarchar), false},
      {Wide(u"\u00e9"), Wide(u"e\u0301"), false},
      {Wide(u"\u00e9"), Wide(u"e"), false},
      {Wide(u"a\u0001b"), Wide(u"ab"), false},
      {Txt("a"), Txt("a "), false},
      {Raw(True1, bftLogical), Raw(True2, bftLogical), false},
      {Raw(True1, bftLogical), Raw(False0, bftLogical), false},
      {Stamp(10, 5), Stamp(10, 5), false},
      {Stamp(10, 5), Stamp(10, 6), false},
  };
  int Row = 0;
  for (const Case& C : Cases) {
    TMdbVariant A, B;
    C.A(A);
    C.B(B);
    const bool Equal = A.Compare(&B, false, C.CaseInsensitive, false) == cmprEqual;
    EXPECT_EQ(mdbsql::CompareHash(A, C.CaseInsensitive) == mdbsql::CompareHash(B, C.CaseInsensitive), Equal)
        << "case " << Row;
    ++Row;
  }
}

// The identity hash of a text is that of its characters, whichever width holds them: ASCII and
// non-ASCII text in an 8-bit and a wide value, raw slots with bytes after the terminator, and lengths
// around the four characters the hash takes at a time. Texts that differ spread over the hashes.
TEST_F(MdbValueKey, ValueHashOfATextIsThatOfItsCharacters) {
  struct Case {
    TSetter A, B;
  };
  const std::string Slot("abcde\0zz", 8), WideSlot("a\0b\0c\0d\0e\0\0\0z\0z\0", 16);
  const Case Cases[] = {
      {Txt(""), Wide(u"")},
      {Txt("a"), Wide(u"a")},
      {Txt("abcd"), Wide(u"abcd")},
      {Txt("abcde"), Wide(u"abcde")},
      {Txt("abcdefgh"), Wide(u"abcdefgh")},
      {Txt("x\xe9y"), nullptr},
      {Txt("\xb0\xa2\xb0\xd6z"), nullptr},
      {Raw(Slot, bftVarchar), Txt("abcde")},
      {Raw(WideSlot, bftWideVarchar), Txt("abcde")},
  };
  for (const Case& C : Cases) {
    TMdbVariant A, B;
    C.A(A);
    // Bytes beyond ASCII stand for what the code page makes of them: the wide text is that.
    if (C.B) C.B(B);
    else B.SetAsWideString(A.AsWideString());
    SCOPED_TRACE(StringToUTF8(A.AsWideString()));
    ASSERT_TRUE(mdbsql::SameValue(A, B));
    EXPECT_EQ(mdbsql::ValueHash(A), mdbsql::ValueHash(B));
  }
  std::set<std::uint64_t> Hashes;
  const int Count = 5000;
  for (int i = 0; i < Count; ++i) {
    TMdbVariant V;
    V.SetAsString("n" + std::to_string(i / 2) + (i % 2 != 0 ? " " : ""));
    Hashes.insert(mdbsql::ValueHash(V));
  }
  EXPECT_EQ(Hashes.size(), static_cast<std::size_t>(Count));
}

// The row index across its growth and its clearing: every row is found under its own hash, rows
// sharing a hash (or the bits of one the slots keep) are told apart by the caller's test, and a hash
// never added finds nothing.
TEST(MdbRowIndex, FindsEveryRowThroughGrowthAndClearing) {
  struct Case {
    std::size_t Rows;
    std::uint64_t (*HashOf)(std::size_t);
  };
  const Case Cases[] = {
      {1, [](std::size_t r) { return std::uint64_t{r}; }},
      {100000, [](std::size_t r) { return std::uint64_t{r} << 32; }},        // integers' bits: low half zero
      {5000, [](std::size_t r) { return std::uint64_t{r / 4}; }},           // four rows per hash
      {3000, [](std::size_t) { return std::uint64_t{0x9E3779B97F4A7C15}; }},  // one hash for all
  };
  mdbsql::TMdbRowIndex Index;
  for (const Case& C : Cases) {
    Index.Clear();
    EXPECT_EQ(Index.Find(C.HashOf(0), [](std::size_t) { return true; }), mdbsql::TMdbRowIndex::npos);
    for (std::size_t r = 0; r < C.Rows; ++r) Index.Add(C.HashOf(r), r);
    EXPECT_EQ(Index.Count(), C.Rows);
    std::size_t Missed = 0;
    for (std::size_t r = 0; r < C.Rows; ++r)
      if (Index.Find(C.HashOf(r), [r](std::size_t Row) { return Row == r; }) != r) ++Missed;
    EXPECT_EQ(Missed, 0u) << C.Rows;
    EXPECT_EQ(Index.Find(0xFFFFFFFFFFFFull, [](std::size_t) { return true; }), mdbsql::TMdbRowIndex::npos);
  }
}

// The bit set of a duplicate search against a std::set: every number it takes is new exactly once,
// ForEach lists them in order whichever way the span grew, a number beyond its reach is refused
// without a change, and a cleared set starts again anywhere.
TEST(MdbIntegerBitSet, TakesEachNumberOnceAndRefusesWhatItCannotReach) {
  using TSet = mdbsql::TMdbIntegerBitSet;
  struct Case {
    const char* Name;
    std::vector<long long> Numbers;
    long long Refused;  // a number Take must answer tkUnfit for afterwards
  };
  std::vector<long long> Up, Down, Both, Sparse;
  for (long long x = 0; x < 200000; x += 3) Up.push_back(x);
  for (long long x = 5000; x > -150000; x -= 2) Down.push_back(x);
  for (long long x = 0; x < 70000; ++x) Both.push_back(x % 2 ? 35000 + x / 2 : 35000 - x / 2);
  for (long long x = -64; x < 64 * 1024; x += 16) Sparse.push_back(x);
  const Case Cases[] = {
      {"upwards", Up, 1000000000},
      {"downwards past zero", Down, -100000000},
      {"both ways from the middle", Both, 1LL << 60},
      {"one in 16, across the first span", Sparse, 200000},
      {"the ends of 64 bits", {-(1LL << 60) + 1, -(1LL << 60) + 1}, (1LL << 60)},
  };
  TSet Bits;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Bits.Clear();
    std::set<long long> Expected;
    for (int Round = 0; Round < 2; ++Round)
      for (const long long N : C.Numbers)
        ASSERT_EQ(Bits.Take(N), Expected.insert(N).second ? TSet::tkAdded : TSet::tkKnown) << N;
    EXPECT_EQ(Bits.Take(C.Refused), TSet::tkUnfit);
    EXPECT_EQ(Bits.Count(), Expected.size());
    std::vector<long long> Listed;
    Bits.ForEach([&](long long N) { Listed.push_back(N); });
    EXPECT_EQ(Listed, std::vector<long long>(Expected.begin(), Expected.end()));
  }
}

}  // namespace
